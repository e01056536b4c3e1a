#pragma once
// Windows paths of a compatibility-layer prefix as the Unix paths they name.

#include <string>
#include <string_view>

// windowsPath ("C:\windows\system32\x.dll", "\??\Z:\srv\a.dll", forward
// slashes too) as a Unix path: the drive through the prefix's dosdevices
// link (a folder of that name where it is not a link), each component below
// it matched without regard to letter case as the layer matches it (the
// name on disk when one matches, as written when none does), "." and ".."
// taken by text. "" when the path has no drive letter or the prefix has no
// such drive. A Unix path ("/...") is returned as it is.
std::string UnixPathOfWindowsPath(const std::string& prefix, std::string_view windowsPath);
