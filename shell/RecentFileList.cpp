#include "shell/RecentFileList.h"

#include <algorithm>

#include "core/Explode.h"
#include "platform/Limits.h"
#include "platform/ProfileFile.h"

namespace {

constexpr const char* kSectionRecent = "Recent File List";

std::string EntryKey(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

void CRecentFileList::AddToRecentFileList(const std::string& path) {
  if (path.empty()) return;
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
    std::string value = GetPrivateProfileString(kSectionRecent, EntryKey(i), "", profile, kMaxPathChars);
    if (!value.empty()) m_entries.push_back(std::move(value));
  }
}

void CRecentFileList::WriteList(const std::string& profile) const {
  if (profile.empty()) return;
  for (int i = 0; i < kSize; ++i) {
    if (i < static_cast<int>(m_entries.size())) {
      WritePrivateProfileString(kSectionRecent, EntryKey(i), m_entries[static_cast<std::size_t>(i)], profile);
    } else {
      DeletePrivateProfileKey(kSectionRecent, EntryKey(i), profile);
    }
  }
}
