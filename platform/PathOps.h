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
// The process working directory however long it is; "" when it cannot be read.
std::string CurrentDirAnyLength();
bool SetCurrentDir(const std::string& dir);
// Whether SetCurrentDir(dir) would succeed, asked without changing the
// working directory.
bool CanEnterDir(const std::string& dir);

// The absolute form of a name as the kernel resolves it, of any length: a
// relative name is taken against the working directory, "." components and
// repeated separators are dropped, and ".." leads to the parent of the
// directory before it as it is on disk (so "a/link/../x" is beside the
// link's target, not "a/x"); other components, links among them, are kept as
// written. False for an empty name, a name holding a NUL, an unreadable
// working directory, or a ".." after something that does not exist or is not
// a directory.
bool ResolveFullPath(std::string_view name, std::string& full);
// ResolveFullPath, limited to kMaxPathChars: false for a longer result.
// *finalComponent (optional) receives the index where the last component
// begins. The disk is consulted only for ".." components.
bool GetFullPathName(std::string_view name, std::string& full, std::size_t* finalComponent = nullptr);
// Normalises a name against an explicit base directory (absolute) by text
// alone: "." and repeated separators dropped, ".." removing the component
// before it. Only for names known to hold no link before a "..".
std::string NormalizeAgainst(std::string_view base, std::string_view name);
// The directory part of a path by text alone: "/" for a name at the top, ""
// for a bare name.
std::string DirectoryPart(std::string_view path);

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
