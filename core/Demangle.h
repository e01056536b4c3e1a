#pragma once
// Readable forms of decorated C++ names: the Microsoft scheme ("?foo@@YAXXZ")
// by LLVM's demangler, the one llvm-undname uses; the Itanium one
// ("_ZN3foo3barEv", and "__Z..." with the extra underscore of 32-bit x86
// names) by the C++ runtime's abi::__cxa_demangle, the decoder c++filt
// shares, which knows more of GCC's special names (transaction clones,
// ...) than LLVM's does.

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
