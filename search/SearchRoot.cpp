/*
 * Keeps the search root and the user's search folders in the profile file, with one copy of the
 * root in memory for the running program. LoadSearchRoot fills that copy from the profile, or from
 * a default when nothing is stored, and StoreSearchRoot changes both. The folder functions hold no
 * state and go to the profile at each call. Without a profile path, reads give defaults or an
 * empty list and writes report false.
 */
#include "search/SearchRoot.h"

#include <algorithm>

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

CString& SearchRoot() {
  static CString root;
  return root;
}

CString ReadSearchRoot() {
  const std::string profile = ProfileFileName();
  std::string fallback = DefaultSearchRoot();
  // The default is cut to the limit the profile read is given, so both branches below keep to it.
  if (fallback.size() > kMaxPathChars) fallback.resize(kMaxPathChars);
  return profile.empty() ? CString(std::move(fallback))
                         : CString(GetPrivateProfileString(kSectionSearch, kKeyRoot, fallback, profile, kMaxPathChars));
}

bool WriteSearchRoot(const CString& root) {
  const std::string profile = ProfileFileName();
  return !profile.empty() && WritePrivateProfileString(kSectionSearch, kKeyRoot, root.View(), profile);
}

void LoadSearchRoot() { SearchRoot() = ReadSearchRoot(); }

std::vector<std::string> ReadSearchFolders() {
  std::vector<std::string> folders;
  const std::string profile = ProfileFileName();
  if (profile.empty()) return folders;
  for (int i = 1; i <= kMaxSearchFolders; ++i) {
    // One byte over the limit is read, so that a value cut to the limit is
    // told from one that fits.
    std::string value = GetPrivateProfileString(kSectionSearch, kKeyFolder + std::to_string(i), "", profile,
                                                kMaxPathChars + 1);
    // A gap does not end the list: with Folder2 missing, Folder3 is still read.
    if (value.empty() || value.size() > kMaxPathChars) continue;
    if (std::find(folders.begin(), folders.end(), value) == folders.end()) folders.push_back(std::move(value));
  }
  return folders;
}

bool WriteSearchFolders(const std::vector<std::string>& folders) {
  const std::string profile = ProfileFileName();
  if (profile.empty()) return false;
  bool ok = true;
  int written = 0;
  for (const std::string& folder : folders) {
    if (written == kMaxSearchFolders) {
      ok = false;
      break;
    }
    // Keys are numbered by what was written, not by position: "a", "", "b" become Folder1 and
    // Folder2, and the result is false.
    if (folder.empty() || folder.size() > kMaxPathChars ||
        !WritePrivateProfileString(kSectionSearch, kKeyFolder + std::to_string(written + 1), folder, profile)) {
      ok = false;
      continue;
    }
    ++written;
  }
  // Without this, a shorter list would leave the old list's last folders to be read back.
  for (int i = written + 1; i <= kMaxSearchFolders; ++i) {
    if (!DeletePrivateProfileKey(kSectionSearch, kKeyFolder + std::to_string(i), profile)) ok = false;
  }
  return ok;
}

bool StoreSearchRoot(const CString& root) {
  SearchRoot() = root;
  return WriteSearchRoot(root);
}
