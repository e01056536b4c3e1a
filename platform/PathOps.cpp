#include "platform/PathOps.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Limits.h"

bool GetCurrentDir(std::string& out) {
  std::string dir = CurrentDirAnyLength();
  if (dir.empty() || dir.size() > kMaxPathChars) return false;
  out = std::move(dir);
  return true;
}

std::string CurrentDirAnyLength() {
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  return {};
}

bool SetCurrentDir(const std::string& dir) {
  if (dir.empty() || dir.size() > kMaxPathChars) return false;
  return ::chdir(dir.c_str()) == 0;
}

std::string DirectoryPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

bool CanEnterDir(const std::string& dir) {
  if (dir.empty() || dir.size() > kMaxPathChars) return false;
  // "dir/." names something only when dir is a directory, and is reached
  // only through a search of it: one call asks both, as chdir would.
  const std::string self = dir + "/.";
  return ::faccessat(AT_FDCWD, self.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string NormalizeAgainst(std::string_view base, std::string_view name) {
  std::string joined;
  if (!name.empty() && name.front() == '/') {
    joined.assign(name);
  } else {
    joined.assign(base);
    joined += '/';
    joined += name;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  // A name that ended with a separator keeps it (a directory given as such).
  if (!parts.empty() && !name.empty() && name.back() == '/') out += '/';
  // assign rather than = "/": GCC 12 sees a false overlap in the latter
  // when optimising.
  if (out.empty()) out.assign(1, '/');
  return out;
}

namespace {

// Whether an absolute name is its own full form: no empty, "." or ".."
// component, but for the empty one a single trailing separator leaves.
bool IsFullForm(std::string_view name) {
  if (name.empty() || name.front() != '/') return false;
  for (std::size_t start = 1; start < name.size();) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ResolveFullPath(std::string_view name, std::string& full) {
  // No file name holds a NUL; the system would see a shorter name.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  // Most names given (every one the searches and the locator make) are in
  // their full form already.
  if (IsFullForm(name)) {
    full.assign(name);
    return true;
  }
  std::string joined;
  if (name.front() != '/') {
    joined = CurrentDirAnyLength();
    if (joined.empty()) return false;
    joined += '/';
  }
  joined += name;

  // Components are taken as text, except that ".." asks the disk about the
  // directory before it: after a link, ".." leads to the parent of the link's
  // target, and after something that is not a directory, nowhere.
  std::string out;  // "" stands for the root
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      out += '/';
      out += part;
      continue;
    }
    if (out.empty()) continue;
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(out.c_str(), nullptr);
      if (real == nullptr) return false;
      out = real;
      std::free(real);
      if (out == "/") out.clear();
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
    out.resize(out.empty() ? 0 : out.rfind('/'));
  }
  // A name that ended with a separator keeps it (a directory given as such).
  if (!out.empty() && name.back() == '/') out += '/';
  if (out.empty()) out.assign(1, '/');
  full = std::move(out);
  return true;
}

bool GetFullPathName(std::string_view name, std::string& full, std::size_t* finalComponent) {
  std::string out;
  if (!ResolveFullPath(name, out) || out.size() > kMaxPathChars) return false;
  if (finalComponent != nullptr) {
    std::size_t end = out.size();
    if (end > 1 && out[end - 1] == '/') --end;
    const std::size_t slash = out.rfind('/', end - 1);
    *finalComponent = slash == std::string::npos ? 0 : slash + 1;
  }
  full = std::move(out);
  return true;
}

std::uint32_t GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return kInvalidFileAttributes;
  return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : 0x80u;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? std::string(pw->pw_dir) : std::string();
}

std::string DefaultPrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && prefix[0] != '\0') {
    std::string cwd;
    if (prefix[0] != '/' && !GetCurrentDir(cwd)) return {};
    return NormalizeAgainst(cwd, prefix);
  }
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + "/.wine";
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldCase(c);
  return out;
}
