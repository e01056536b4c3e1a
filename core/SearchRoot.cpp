#include "core/SearchRoot.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "platform/ProfileFile.h"

namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

std::string ProfileFileName() { return ProfilePathFor(kProfileBaseName).value_or(std::string()); }

std::string DefaultSearchRoot() {
  std::string prefix;
  if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && p[0] == '/') {
    prefix = p;
  } else if (std::string home = HomeDir(); !home.empty()) {
    prefix = home + "/.wine";
  }
  if (!prefix.empty()) {
    const std::string windows = prefix + "/drive_c/windows";
    if (GetFileAttributes(windows) == kFileAttributeDirectory) return windows;
  }
  return HomeDir();
}

CString& SearchRoot() {
  static CString root;
  return root;
}

void LoadSearchRoot() {
  const std::string profile = ProfileFileName();
  std::string fallback = DefaultSearchRoot();
  if (fallback.size() > kMaxPathChars) fallback.resize(kMaxPathChars);
  SearchRoot() = profile.empty() ? fallback
                                 : GetPrivateProfileString(kSectionSearch, kKeyRoot, fallback, profile, kMaxPathChars);
}

bool StoreSearchRoot(const CString& root) {
  SearchRoot() = root;
  const std::string profile = ProfileFileName();
  return !profile.empty() && WritePrivateProfileString(kSectionSearch, kKeyRoot, root.View(), profile);
}
