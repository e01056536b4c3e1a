#include "shell/RecentFileList.h"

#include <algorithm>

#include "core/Explode.h"
#include "platform/Limits.h"
#include "platform/ProfileFile.h"

namespace {

constexpr const char* kSectionRecent = "Recent File List";

std::string EntryKey(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

bool CRecentFileList::CanKeep(const std::string& path) {
  return !path.empty() && path.size() <= kMaxPathChars &&
         path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void CRecentFileList::AddToRecentFileList(const std::string& path) {
  if (!CanKeep(path)) return;
  auto same = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const std::string& entry) { return IsSameDocument(entry, path); });
  if (same != m_entries.end()) m_entries.erase(same);
  m_entries.insert(m_entries.begin(), path);
  if (m_entries.size() > kSize) m_entries.resize(kSize);
}

void CRecentFileList::Remove(int index) {
  if (index >= 0 && index < static_cast<int>(m_entries.size())) m_entries.erase(m_entries.begin() + index);
}

void CRecentFileList::ReadList(const std::string& profile) {
  m_entries.clear();
  if (profile.empty()) return;
  for (int i = 0; i < kSize; ++i) {
    // One byte over the limit is read, so that a value cut to the limit (a
    // path to some other file) is told from one that fits.
    std::string value = GetPrivateProfileString(kSectionRecent, EntryKey(i), "", profile, kMaxPathChars + 1);
    if (!CanKeep(value) || std::find(m_entries.begin(), m_entries.end(), value) != m_entries.end()) continue;
    m_entries.push_back(std::move(value));
  }
}

bool CRecentFileList::WriteList(const std::string& profile) const {
  if (profile.empty()) return false;
  bool ok = true;
  int written = 0;
  for (const std::string& entry : m_entries) {
    if (CanKeep(entry) && WritePrivateProfileString(kSectionRecent, EntryKey(written), entry, profile)) {
      ++written;
    } else {
      ok = false;
    }
  }
  for (int i = written; i < kSize; ++i) {
    if (!DeletePrivateProfileKey(kSectionRecent, EntryKey(i), profile)) ok = false;
  }
  return ok;
}
