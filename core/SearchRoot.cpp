/*
 * Keeps the search root in one process-wide string, loaded from the profile file or a default and
 * written back on store.
 */
#include "core/SearchRoot.h"

#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "platform/ProfileFile.h"

// Empty means no profile path; load and store both test for it.
std::string ProfileFileName() { return ProfilePathFor(kProfileBaseName).value_or(std::string()); }

std::string DefaultSearchRoot() {
  if (const std::string prefix = DefaultPrefix(); !prefix.empty()) {
    const std::string windows = prefix + "/drive_c/windows";
    if (GetFileAttributes(windows) == kFileAttributeDirectory) return windows;
  }
  return HomeDirectory();
}

CString& SearchRoot() {
  // Empty until LoadSearchRoot or StoreSearchRoot runs.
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
  // Set before the write, so a false return still leaves the new root in use.
  SearchRoot() = root;
  const std::string profile = ProfileFileName();
  return !profile.empty() && WritePrivateProfileString(kSectionSearch, kKeyRoot, root.View(), profile);
}
