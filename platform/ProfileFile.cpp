#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/PathOps.h"

namespace {

// A profile file larger than this is not one of ours; it is neither read nor
// rewritten (rewriting would mean holding all of it in memory).
constexpr std::size_t kMaxProfileBytes = 16u * 1024u * 1024u;
// Links followed when resolving the file a profile path names.
constexpr int kMaxLinkHops = 40;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct CLine {
  std::size_t begin = 0;    // first byte of the line
  std::size_t end = 0;      // end of its text, before "\r\n" or "\n"
  std::size_t next = 0;     // first byte of the following line
  std::string_view text;    // the line's text, a leading BOM removed
};

enum class ELineKind { other, section, key };

struct CParsedLine {
  ELineKind kind = ELineKind::other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key's value, trimmed
};

std::vector<CLine> SplitLines(std::string_view data) {
  std::vector<CLine> lines;
  std::size_t pos = 0;
  while (pos < data.size()) {
    CLine line;
    line.begin = pos;
    const std::size_t nl = data.find('\n', pos);
    line.next = nl == std::string_view::npos ? data.size() : nl + 1;
    line.end = nl == std::string_view::npos ? data.size() : nl;
    // "\r\n" ends a line too; a carriage return without its line feed (at
    // the end of the file) is part of the text, so that a line written after
    // it cannot join it.
    if (nl != std::string_view::npos && line.end > line.begin && data[line.end - 1] == '\r') --line.end;
    line.text = data.substr(line.begin, line.end - line.begin);
    if (line.begin == 0 && line.text.substr(0, 3) == "\xEF\xBB\xBF") line.text.remove_prefix(3);
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

CParsedLine ParseLine(std::string_view text) {
  CParsedLine out;
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';') return out;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    const std::size_t close = inner.find(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    out.kind = ELineKind::section;
    out.name = Trim(inner);
    return out;
  }
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return out;
  out.kind = ELineKind::key;
  out.name = Trim(t.substr(0, eq));
  out.value = Trim(t.substr(eq + 1));
  return out;
}

// Where a key sits in a file: the index of its section's header and of its
// own line (npos when absent), and the last non-blank line of the section.
struct CKeyPlace {
  std::size_t section = std::string_view::npos;
  std::size_t key = std::string_view::npos;
  std::size_t lastInSection = std::string_view::npos;
};

CKeyPlace FindKey(const std::vector<CLine>& lines, std::string_view section, std::string_view key) {
  CKeyPlace place;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const CParsedLine parsed = ParseLine(lines[i].text);
    if (parsed.kind == ELineKind::section) {
      if (inSection) break;  // the first matching section is the one used
      inSection = EqualsNoCase(parsed.name, section);
      if (inSection) place.section = place.lastInSection = i;
      continue;
    }
    if (!inSection) continue;
    if (!Trim(lines[i].text).empty()) place.lastInSection = i;
    if (parsed.kind == ELineKind::key && EqualsNoCase(parsed.name, key)) {
      place.key = i;
      break;
    }
  }
  return place;
}

enum class EReadResult { ok, missing, failed };

EReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? EReadResult::missing : EReadResult::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxProfileBytes) {
    ::close(fd);
    return EReadResult::failed;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return EReadResult::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxProfileBytes) {
      ::close(fd);
      return EReadResult::failed;
    }
  }
  ::close(fd);
  return EReadResult::ok;
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to path lands in: links are followed to their target, so
// a linked profile stays linked. A write goes through a link only to an
// existing regular file (never to a target that does not exist, which would
// mean creating files and directories where the link points), and never
// replaces another user's file, linked or not (as root, that would hand the
// user a copy owned by root).
bool ResolveWriteTarget(const std::string& path, std::string& target) {
  std::string current = path;
  bool linked = false;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    const bool exists = ::lstat(current.c_str(), &st) == 0;
    if (!exists || !S_ISLNK(st.st_mode)) {
      if (linked && !exists) return false;
      if (exists && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) return false;
      target = current;
      return true;
    }
    linked = true;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(n));
    current = link.front() == '/' ? link : DirName(current) + "/" + link;
  }
  return false;
}

// Creates dir and its missing parents. A name that exists must be a
// directory (or a link to one); a dangling link is not followed.
bool MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (::lstat(dir.c_str(), &st) == 0) return false;  // a dangling link, or not reachable
  const std::string parent = DirName(dir);
  if (parent != dir && !MakeDirs(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Holds the lock file beside a profile, ".NAME.lock", for one
// read-modify-write, so that two programs writing at once lose neither's
// keys. The file itself can't be locked: each write replaces it by a rename.
// The lock file is left in place (removing it would let a third writer lock
// a new file while the second holds the old one).
class CProfileLock {
 public:
  explicit CProfileLock(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string lockPath = DirName(target) + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) +
                                 ".lock";
    // Only its owner may open it: anyone who can open a lock file can take
    // its lock and hold it, and every write would then fail. A lock file of
    // someone else's is refused for the same reason (they may hold it now);
    // one of ours left open to others by an older version is closed to them.
    m_fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (m_fd < 0) return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(m_fd, st.st_mode & 0700) != 0)) {
      Release();
      return;
    }
    // Another writer holds it for a few milliseconds; one that holds it
    // far longer is stuck, and the write is given up rather than hang.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_locked = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(kLockRetryMicroseconds);
    }
    Release();
  }
  ~CProfileLock() { Release(); }
  CProfileLock(const CProfileLock&) = delete;
  CProfileLock& operator=(const CProfileLock&) = delete;

  bool Locked() const { return m_locked; }

 private:
  static constexpr int kLockAttempts = 1000;
  static constexpr useconds_t kLockRetryMicroseconds = 10000;  // 10 s in all

  void Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
    m_fd = -1;
    m_locked = false;
  }

  int m_fd = -1;
  bool m_locked = false;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces target with content: written to a temporary file beside it,
// flushed, then renamed over it, so a crash leaves the old or the new file.
bool ReplaceFile(const std::string& target, std::string_view content) {
  const std::string dir = DirName(target);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const std::size_t slash = target.rfind('/');
  std::string tmp = dir + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  const mode_t mode = existed ? (old.st_mode & 07777) : 0600;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Names that can be written so that reading finds them again.
bool IsWritableSection(std::string_view section) {
  return !Trim(section).empty() && !HasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
  const std::string_view t = Trim(key);
  return !t.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos && t.front() != '[' &&
         t.front() != ';';
}

// The text after "key=": a value that reading would change (surrounding
// blanks, enclosing quotes) is quoted so it reads back as written.
std::string ValueText(std::string_view value) {
  const bool trimmed = Trim(value).size() != value.size();
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (!trimmed && !quoted) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

std::string_view LineEnding(std::string_view data) {
  const std::size_t nl = data.find('\n');
  return nl != std::string_view::npos && nl > 0 && data[nl - 1] == '\r' ? "\r\n" : "\n";
}

// The line break that ends an unfinished line whose text is text. After a
// bare carriage return a "\n" alone would make the pair a CRLF, and the line
// would lose its last byte (a value "1\r" would read "1", an unfinished
// "[Name\r" would become the header of section Name); "\r\n" keeps it.
std::string_view EndOfUnfinishedLine(std::string_view text, std::string_view eol) {
  return !text.empty() && text.back() == '\r' ? "\r\n" : eol;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& file,
                                    std::size_t maxChars) {
  std::string data;
  if (ReadWholeFile(file, data) == EReadResult::ok) {
    const std::vector<CLine> lines = SplitLines(data);
    const CKeyPlace place = FindKey(lines, Trim(section), Trim(key));
    if (place.key != std::string_view::npos) {
      std::string_view value = ParseLine(lines[place.key].text).value;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value.substr(0, maxChars));
    }
  }
  return std::string(defaultValue.substr(0, maxChars));
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file) {
  if (file.empty() || !IsWritableSection(section) || !IsWritableKey(key) || HasLineBreakOrNul(value)) return false;
  std::string target;
  if (!ResolveWriteTarget(file, target) || !MakeDirs(DirName(target))) return false;
  const CProfileLock lock(target);
  if (!lock.Locked()) return false;
  std::string data;
  if (ReadWholeFile(target, data) == EReadResult::failed) return false;

  const std::string_view eol = LineEnding(data);
  const std::string keyLine = std::string(Trim(key)) + "=" + ValueText(value);
  const std::vector<CLine> lines = SplitLines(data);
  const CKeyPlace place = FindKey(lines, Trim(section), Trim(key));
  std::string out;
  if (place.key != std::string_view::npos) {
    const CLine& line = lines[place.key];
    const std::size_t bomLength = line.text.size() < line.end - line.begin ? 3 : 0;
    out = data.substr(0, line.begin + bomLength) + keyLine + data.substr(line.end);
  } else if (place.section != std::string_view::npos) {
    const CLine& last = lines[place.lastInSection];
    const bool terminated = last.next > last.end;
    std::string insert = keyLine + std::string(eol);
    if (!terminated) insert.insert(0, EndOfUnfinishedLine(data.substr(0, last.next), eol));
    out = data.substr(0, last.next) + insert + data.substr(last.next);
  } else {
    out = data;
    if (!out.empty() && out.back() != '\n') out += EndOfUnfinishedLine(out, eol);
    if (!lines.empty() && !Trim(lines.back().text).empty()) out += eol;  // a blank line between sections
    out += "[" + std::string(Trim(section)) + "]" + std::string(eol) + keyLine + std::string(eol);
  }
  return ReplaceFile(target, out);
}

bool DeletePrivateProfileKey(std::string_view section, std::string_view key, const std::string& file) {
  if (file.empty()) return false;
  std::string target;
  if (!ResolveWriteTarget(file, target)) return false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) return true;  // nothing to remove
  const CProfileLock lock(target);
  if (!lock.Locked()) return false;
  std::string data;
  const EReadResult read = ReadWholeFile(target, data);
  if (read == EReadResult::missing) return true;
  if (read == EReadResult::failed) return false;
  const std::vector<CLine> lines = SplitLines(data);
  const CKeyPlace place = FindKey(lines, Trim(section), Trim(key));
  if (place.key == std::string_view::npos) return true;
  const CLine& line = lines[place.key];
  const std::size_t bomLength = line.text.size() < line.end - line.begin ? 3 : 0;
  return ReplaceFile(target, data.substr(0, line.begin + bomLength) + data.substr(line.next));
}

std::optional<std::string> ProfilePathFor(std::string_view baseName) {
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else {
    const std::string home = HomeDirectory();
    if (home.empty()) return std::nullopt;
    dir = home + "/.config";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return dir + "/" + std::string(baseName) + ".INI";
}
