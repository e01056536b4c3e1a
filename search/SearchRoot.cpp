/*
 * Finds, reads and writes the folder where searches begin, with one copy in memory for the running
 * program, one in the profile, and a computed default to fall back on.
 */
#include "search/SearchRoot.h"

#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "platform/ProfileFile.h"

std::string ProfileFileName() { return ProfilePathFor(kProfileBaseName).value_or(std::string()); }

std::string DefaultSearchRoot() {
  if (const std::string prefix = DefaultPrefix(); !prefix.empty()) {
    const std::string windows = prefix + "/drive_c/windows";
    if (GetFileAttributes(windows) == kFileAttributeDirectory) return windows;
  }
  return HomeDirectory();
}

// Built empty at the first call, so it holds no root until LoadSearchRoot or StoreSearchRoot has
// run.
CString& SearchRoot() {
  static CString root;
  return root;
}

CString ReadSearchRoot() {
  const std::string profile = ProfileFileName();
  std::string fallback = DefaultSearchRoot();
  // Cut to the limit the profile read is given, so the default keeps to it without a profile too.
  if (fallback.size() > kMaxPathChars) fallback.resize(kMaxPathChars);
  return profile.empty() ? CString(std::move(fallback))
                         : CString(GetPrivateProfileString(kSectionSearch, kKeyRoot, fallback, profile, kMaxPathChars));
}

bool WriteSearchRoot(const CString& root) {
  const std::string profile = ProfileFileName();
  return !profile.empty() && WritePrivateProfileString(kSectionSearch, kKeyRoot, root.View(), profile);
}

void LoadSearchRoot() { SearchRoot() = ReadSearchRoot(); }

bool StoreSearchRoot(const CString& root) {
  SearchRoot() = root;
  return WriteSearchRoot(root);
}
