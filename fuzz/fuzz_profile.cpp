// Reads and writes keys of a profile file whose content, section, key and
// value come from the input. Layout of an input: section, key and value,
// each ended by a NUL byte, then the file's content.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ProfileFile.h"

namespace {

std::string_view NextField(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view field = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return field;
}

struct CProfileDir {
  std::string dir;
  std::string path;
  CProfileDir() {
    std::string templ = "/tmp/velkin-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ::abort();
    dir = templ;
    path = dir + "/velkin.INI";
  }
  ~CProfileDir() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
  void Write(std::string_view content) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      ::abort();
    }
    ::close(fd);
  }
};

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CProfileDir profile;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string section(NextField(rest));
  const std::string key(NextField(rest));
  const std::string value(NextField(rest));
  profile.Write(rest);

  (void)GetPrivateProfileString(section, key, "default", profile.path, 260);
  if (WritePrivateProfileString(section, key, value, profile.path)) {
    // A value that was written reads back as it was given.
    if (HasLineBreakOrNul(value)) ::abort();
    const std::string back = GetPrivateProfileString(section, key, "\x01", profile.path, value.size() + 1);
    if (back != value) ::abort();
    (void)DeletePrivateProfileKey(section, key, profile.path);
  }
  return 0;
}
