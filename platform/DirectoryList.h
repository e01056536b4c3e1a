#pragma once
// Listing one directory, with the wildcard rules of Windows file search.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CDirEntry {
  std::string name;     // as the file system gives it
  bool isDir = false;   // a directory, or a link to one
  bool isLink = false;  // the entry itself is a symbolic link
  bool isFile = false;  // a regular file, or a link to one: the only kind ever opened as an image
};

// Windows wildcard match, letters compared without regard to (ASCII) case:
// "*" any run of characters (none included), "?" exactly one character, and a
// final ".*" also matches a name that has no extension ("KERNEL32.*" matches
// "KERNEL32"); "*.*" and "*" match every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Appends to out every entry of dir whose name matches pattern, in the order
// the file system lists them ("." and ".." included where they match).
// Returns false, appending nothing, when dir cannot be opened or read.
bool ListDirectory(const std::string& dir, std::string_view pattern, std::vector<CDirEntry>& out);

struct CDirIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator<(const CDirIdentity& a, const CDirIdentity& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  }
};
// The same, also giving the identity of the directory that was listed (taken
// from the open directory itself, so it names what was read).
bool ListDirectory(const std::string& dir, std::string_view pattern, std::vector<CDirEntry>& out,
                   CDirIdentity* identity);
