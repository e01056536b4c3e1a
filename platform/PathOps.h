#pragma once
// Working-directory and full-path primitives. Paths are POSIX paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// The process working directory; false when it cannot be read or is longer
// than kMaxPathChars.
bool GetCurrentDir(std::string& out);
bool SetCurrentDir(const std::string& dir);

// The absolute, normalised form of a name, without consulting the disk:
// a relative name is resolved against the working directory, "." components
// are dropped, ".." removes the component before it, repeated separators
// collapse. *finalComponent (optional) receives the index where the last
// component begins. False for an empty name or a result over kMaxPathChars.
bool GetFullPathName(std::string_view name, std::string& full, std::size_t* finalComponent = nullptr);
// The same against an explicit base directory (absolute).
std::string NormalizeAgainst(std::string_view base, std::string_view name);

// Attributes of what exists at a path (links followed): kFileAttributeDirectory
// for a directory, 0x80 (normal) otherwise; kInvalidFileAttributes when
// nothing exists there.
std::uint32_t GetFileAttributes(const std::string& path);

// The user's home directory: $HOME, else the password database's entry; ""
// when neither is known.
std::string HomeDirectory();
// The default compatibility-layer prefix: $WINEPREFIX (made absolute), else
// ~/.wine; "" when no home is known. Whether it exists is not checked.
std::string DefaultPrefix();

// ASCII case folding, as Windows compares file names.
char FoldCase(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
