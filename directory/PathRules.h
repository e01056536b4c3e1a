#pragma once
// Splitting a Windows-style path into drive, directory, name and extension,
// and joining the parts again. Plain string functions: no file system access.

#include <string>
#include <string_view>

struct CPathParts {
  std::string drive;  // a letter and a colon, or empty
  std::string dir;    // up to and including the last separator, or empty
  std::string name;   // the file part before its last full stop
  std::string ext;    // the last full stop of the file part and what follows
};

// The drive is the first two characters when the second is ':'. The directory
// runs up to and including the last '\\' or '/'. The extension starts at the
// last '.' of the file part. Directory, name and extension are each cut to
// kMaxPartChars.
CPathParts SplitPath(std::string_view path);

// Drive letter and ':' (when there is a drive), the directory with a '/'
// added unless it is empty or already ends in a separator, the name, a '.'
// unless the extension is empty or already starts with one, the extension.
std::string JoinPath(const CPathParts& parts);
