#pragma once
// Readable forms of decorated C++ names, by LLVM's demangler: the Microsoft
// scheme ("?foo@@YAXXZ") and the Itanium one ("_ZN3foo3barEv", and "__Z..."
// with the extra underscore 32-bit x86 names carry).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Longest name handed to the demangler: the decoders recurse once per
// nesting level of a name, and a name from a file may nest as deep as it is
// long. Compilers cut their decorated names well short of this.
inline constexpr std::size_t kMaxDemangleChars = 4096;

// The readable form of name; nullopt when name is not decorated by either
// scheme, cannot be decoded, or is longer than kMaxDemangleChars.
std::optional<std::string> Demangle(std::string_view name);
