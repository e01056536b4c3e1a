#include "shell/RecentFileList.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/DisplayText.h"
#include "core/Explode.h"
#include "platform/Limits.h"
#include "platform/ProfileFile.h"

namespace {

constexpr const char* kSectionRecent = "Recent File List";

std::string EntryKey(int index) { return "File" + std::to_string(index + 1); }

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, one character

// Characters in UTF-8 text: the bytes that begin one.
std::size_t Chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first (or last) count characters of UTF-8 text.
std::string_view CharsFrom(std::string_view text, std::size_t count, bool fromEnd) {
  std::size_t seen = 0;
  if (!fromEnd) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
    }
    return text;
  }
  for (std::size_t i = text.size(); i-- > 0;) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++seen == count) return text.substr(i);
  }
  return text;
}


}  // namespace

bool CRecentFileList::CanKeep(const std::string& path) {
  return !path.empty() && path.size() <= kMaxPathChars &&
         path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string CRecentFileList::MenuName(const std::string& path, std::size_t maxChars) {
  // The display rule never makes a '/' and keeps every '/' there is, so the
  // shown text splits into the path's own components.
  const std::string shown = DisplayText(path);
  if (Chars(shown) <= maxChars) return shown;
  const std::size_t slash = shown.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(shown)
                                                           : std::string_view(shown).substr(slash + 1);
  const std::size_t ellipsis = 1;
  if (slash == std::string::npos || Chars(name) + ellipsis + 1 > maxChars) {
    const std::size_t keep = maxChars > ellipsis ? maxChars - ellipsis : 0;
    const std::size_t head = (keep + 1) / 2;
    return std::string(CharsFrom(name, head, false)) + std::string(kEllipsis) +
           std::string(CharsFrom(name, keep - head, true));
  }
  // The directories: "/a/b/c" gives "", "a", "b", "c" (the first is the
  // root's empty name).
  std::vector<std::string_view> dirs;
  for (std::size_t at = 0;;) {
    const std::size_t next = shown.find('/', at);
    if (next >= slash) {
      dirs.push_back(std::string_view(shown).substr(at, slash - at));
      break;
    }
    dirs.push_back(std::string_view(shown).substr(at, next - at));
    at = next + 1;
  }
  // "HEAD/…/TAIL/name": each directory kept costs its characters and a '/'.
  std::size_t used = Chars(name) + ellipsis + 1;
  std::size_t head = 0, tail = 0;
  bool fromHead = true;
  for (bool grew = true; grew && head + tail < dirs.size();) {
    grew = false;
    for (int side = 0; side < 2 && !grew; ++side, fromHead = !fromHead) {
      const std::string_view dir = fromHead ? dirs[head] : dirs[dirs.size() - 1 - tail];
      if (used + Chars(dir) + 1 > maxChars) continue;
      used += Chars(dir) + 1;
      (fromHead ? head : tail)++;
      grew = true;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < head; ++i) out += std::string(dirs[i]) + '/';
  out += kEllipsis;
  out += '/';
  for (std::size_t i = dirs.size() - tail; i < dirs.size(); ++i) out += std::string(dirs[i]) + '/';
  out += name;
  return out;
}

void CRecentFileList::AddToRecentFileList(const std::string& path) {
  if (!CanKeep(path)) return;
  if (!m_entries.empty() && m_entries.front() == path) return;  // already at the head
  auto same = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const std::string& entry) { return IsSameDocument(entry, path); });
  if (same != m_entries.end()) m_entries.erase(same);
  m_entries.insert(m_entries.begin(), path);
  if (m_entries.size() > kSize) m_entries.resize(kSize);
  if (m_onChanged) m_onChanged();
}

void CRecentFileList::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
  m_entries.erase(m_entries.begin() + index);
  if (m_onChanged) m_onChanged();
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
