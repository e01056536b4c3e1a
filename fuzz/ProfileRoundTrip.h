#pragma once
// The promises of the profile writer, checked on one input. Shared by the
// profile fuzzer and by the test that replays every input it ever found.
// Layout of an input: section, key and value, each ended by a NUL byte, then
// the file's content.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PathOps.h"
#include "platform/ProfileFile.h"

namespace velkin::fuzz {

inline std::string_view NextField(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view field = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return field;
}

inline bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

inline bool WriteContent(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = content.empty() || ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names of keys the content may hold (the text before "=" on its lines); a
// few, so that each run stays fast.
inline std::vector<std::string> OtherKeys(std::string_view content) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < content.size() && names.size() < 8) {
    std::size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) nl = content.size();
    const std::string_view line = content.substr(pos, nl - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) names.emplace_back(line.substr(0, eq));
    pos = nl + 1;
  }
  return names;
}

// Writes the input's content to path, then writes and deletes its key. ""
// when every promise held, else what broke: a value that was written must
// read back as given, and no other key of the section may change.
inline std::string CheckProfileRoundTrip(std::string_view input, const std::string& path) {
  std::string_view rest = input;
  const std::string section(NextField(rest));
  const std::string key(NextField(rest));
  const std::string value(NextField(rest));
  if (!WriteContent(path, rest)) return "the content could not be written";

  std::vector<std::string> others;
  for (std::string& name : OtherKeys(rest)) {
    if (!EqualsNoCase(TrimBlanks(name), TrimBlanks(key))) others.push_back(std::move(name));  // not the key itself
  }
  std::vector<std::string> before;
  for (const std::string& name : others) before.push_back(GetPrivateProfileString(section, name, "\x01", path, 260));
  auto othersKept = [&] {
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (GetPrivateProfileString(section, others[i], "\x01", path, 260) != before[i]) return false;
    }
    return true;
  };

  (void)GetPrivateProfileString(section, key, "default", path, 260);
  if (!WritePrivateProfileString(section, key, value, path)) return "";
  if (HasLineBreakOrNul(value)) return "a value with a line break was written";
  if (GetPrivateProfileString(section, key, "\x01", path, value.size() + 1) != value) {
    return "the value written does not read back";
  }
  if (!othersKept()) return "writing a key changed another key";
  (void)DeletePrivateProfileKey(section, key, path);
  if (!othersKept()) return "deleting a key changed another key";
  return "";
}

}  // namespace velkin::fuzz
