#include "platform/File.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

CFileException::Cause CFileException::OsErrorToCause(int err) {
  switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return badPath;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return accessDenied;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EBUSY:
    case ETXTBSY: return sharingViolation;
    case EAGAIN: return lockViolation;
    case ENOSPC: return diskFull;
    case EIO: return hardIO;
    case ESPIPE: return badSeek;
    case EBADF:
    case ENXIO:
    case ENODEV: return invalidFile;
    default: return genericException;
  }
}

CFile::~CFile() { Abort(); }

CFile::CFile(CFile&& other) noexcept { *this = std::move(other); }

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this == &other) return *this;
  Abort();
  m_hFile = std::exchange(other.m_hFile, hFileNull);
  m_bFound = std::exchange(other.m_bFound, false);
  m_strFileName = std::move(other.m_strFileName);
  m_nLengthAtOpen = other.m_nLengthAtOpen;
  m_nFoundMode = other.m_nFoundMode;
  m_nFoundDev = other.m_nFoundDev;
  m_nFoundIno = other.m_nFoundIno;
  return *this;
}

void ReserveDescriptors(std::size_t count) {
  // A descriptor duplicated to the highest number wanted grows the table
  // to hold it; closing it leaves the table as large.
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  rlimit limit{};
  std::size_t top = static_cast<std::size_t>(any) + count;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && top >= limit.rlim_cur) {
    top = limit.rlim_cur > 0 ? static_cast<std::size_t>(limit.rlim_cur - 1) : 0;
  }
  if (top > static_cast<std::size_t>(any)) {
    const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(std::min<std::size_t>(top, 1 << 20)));
    if (high >= 0) ::close(high);
  }
  ::close(any);
}

bool CFile::Open(const char* path, unsigned /*flags*/, CFileException* error) {
  return Find(path, error) && OpenFound(error);
}

bool CFile::Fail(CFileException* error, CFileException::Cause cause, int err) {
  if (error) *error = CFileException(cause, err, m_strFileName);
  return false;
}

bool CFile::Find(const char* path, CFileException* error) {
  Abort();
  m_strFileName = path ? path : "";
  if (m_strFileName.empty()) return Fail(error, CFileException::badPath, EINVAL);
  // The name's status is read before anything is opened, so a device named
  // like a module (a pty, a watchdog, a tape) is never opened: its driver's
  // open could act, or wait.
  struct stat st {};
  if (::stat(m_strFileName.c_str(), &st) != 0) return Fail(error, CFileException::OsErrorToCause(errno), errno);
  m_bFound = true;
  m_nFoundMode = st.st_mode;
  m_nFoundDev = st.st_dev;
  m_nFoundIno = st.st_ino;
  m_nLengthAtOpen = static_cast<std::uint64_t>(st.st_size);
  return true;
}

namespace {

// Opens path following no symbolic link on the way: -1 with errno ELOOP when
// the path holds one, ENOSYS where the kernel has no openat2.
int OpenWithoutLinks(const char* path, int flags) {
  // A kernel that does not know the call is not asked again.
  static std::atomic<bool> s_unavailable{false};
  if (s_unavailable.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) s_unavailable.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

}  // namespace

int OpenJudgedFile(const char* path, int flags, std::uint64_t dev, std::uint64_t ino) {
  // Names still to walk, the next one last; a link's target is pushed in
  // front of what followed it.
  std::vector<std::string> rest;
  const auto push = [&rest](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t slash = text.find('/', at);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > at) parts.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  const std::string_view whole = path != nullptr ? path : "";
  if (whole.empty()) {
    errno = ENOENT;
    return -1;
  }
  push(whole);
  int dir = ::open(whole.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const auto fail = [&dir](int err, int also = -1) {
    if (also >= 0) ::close(also);
    ::close(dir);
    errno = err;
    return -1;
  };
  // As many links as the kernel follows in one name.
  constexpr int kMaxLinks = 40;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    // A descriptor for the name itself, link or not: no driver's open runs.
    const int at = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) return fail(errno);
    struct stat st {};
    if (::fstat(at, &st) != 0) return fail(errno, at);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(ELOOP, at);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(at, "", target.data(), target.size());
      ::close(at);
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return fail(n < 0 ? errno : ENAMETOOLONG);
      target.resize(static_cast<std::size_t>(n));
      if (target.front() == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        ::close(dir);
        dir = root;
      }
      push(target);
      continue;
    }
    if (!rest.empty()) {
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, at);
      ::close(dir);
      dir = at;
      continue;
    }
    // The last name: opened for reading only when it is the file judged,
    // and then through the directory just checked, refusing a link put in
    // its place since.
    const bool judged = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == dev &&
                        static_cast<std::uint64_t>(st.st_ino) == ino;
    ::close(at);
    if (!judged) return fail(ENXIO);
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW);
    const int err = errno;
    ::close(dir);
    errno = err;
    return fd;
  }
  return fail(ENXIO);  // the name led to a directory
}

bool CFile::ReopenThroughProc(int& fd, CFileException* error) {
  fd = hFileNull;
  // An O_PATH descriptor runs no driver's open; /proc hands back the very
  // file it holds, so its type and identity are those checked here.
  const int probe = ::open(m_strFileName.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) return Fail(error, CFileException::OsErrorToCause(errno), errno);
  struct stat st {};
  if (::fstat(probe, &st) != 0) {
    const int err = errno;
    ::close(probe);
    return Fail(error, CFileException::OsErrorToCause(err), err);
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != m_nFoundDev || st.st_ino != m_nFoundIno) {
    ::close(probe);
    return Fail(error, CFileException::invalidFile, ENXIO);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  const int err = errno;
  ::close(probe);
  if (fd >= 0) {
    m_nLengthAtOpen = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  if (err != ENOENT && err != ENOTDIR) return Fail(error, CFileException::OsErrorToCause(err), err);
  return true;
}

bool CFile::OpenFound(CFileException* error) {
  if (!m_bFound) return Fail(error, CFileException::badPath, EINVAL);
  m_bFound = false;
  if (!S_ISREG(m_nFoundMode)) {
    Fail(error, S_ISDIR(m_nFoundMode) ? CFileException::accessDenied : CFileException::invalidFile,
         S_ISDIR(m_nFoundMode) ? EISDIR : ENXIO);
    if (error) error->m_nFileType = m_nFoundMode & S_IFMT;
    return false;
  }
  // The name is opened again and must lead to the very file Find judged:
  // one descriptor, where a reopen through /proc takes two and a walk of
  // /proc that threads queue for. Opened through real directories only,
  // with no link anywhere on the way, the name leads to what Find saw or to
  // what someone put in its place since: a FIFO, which O_NONBLOCK keeps from
  // waiting, or another file; the status below refuses both. Nobody
  // unprivileged can put a device there (no device node can be made or
  // hard-linked by them, and mounts they make open none), so none is opened.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = OpenWithoutLinks(m_strFileName.c_str(), kFlags);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
      return Fail(error, CFileException::OsErrorToCause(errno), errno);
    }
    // A link on the way (it could be swapped for one to a device) or no
    // openat2: the file is reopened through a descriptor that opens nothing.
    if (!ReopenThroughProc(fd, error)) return false;
    if (fd >= 0) {
      m_hFile = fd;
      return true;
    }
    // Without /proc the name is walked, each folder and link looked at
    // without opening it, and the file opened only once it is seen to be
    // the one judged (checked again below).
    fd = OpenJudgedFile(m_strFileName.c_str(), kFlags, m_nFoundDev, m_nFoundIno);
    if (fd < 0) {
      const int err = errno;
      return Fail(error, err == ENXIO ? CFileException::invalidFile : CFileException::OsErrorToCause(err), err);
    }
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(error, CFileException::OsErrorToCause(err), err);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != m_nFoundDev || opened.st_ino != m_nFoundIno) {
    ::close(fd);
    return Fail(error, CFileException::invalidFile, ENXIO);
  }
  // Reads block as usual from here on (a file under a mandatory lock would
  // otherwise answer EAGAIN); O_NONBLOCK is the only status flag set.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(error, CFileException::OsErrorToCause(err), err);
  }
  m_hFile = fd;
  m_nLengthAtOpen = static_cast<std::uint64_t>(opened.st_size);
  return true;
}

unsigned CFile::Read(void* buffer, unsigned count) {
  unsigned done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(m_hFile, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CFileException(CFileException::OsErrorToCause(errno), errno, m_strFileName);
    }
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return done;
}

std::uint64_t CFile::Seek(std::int64_t offset) {
  const off_t r = ::lseek(m_hFile, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) throw CFileException(CFileException::badSeek, errno, m_strFileName);
  return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetLength() const {
  struct stat st {};
  if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Close() {
  if (m_hFile < 0) return;
  const int fd = m_hFile;
  m_hFile = hFileNull;
  if (::close(fd) != 0 && errno != EINTR) {
    throw CFileException(CFileException::OsErrorToCause(errno), errno, m_strFileName);
  }
}

void CFile::Abort() noexcept {
  if (m_hFile >= 0) ::close(m_hFile);
  m_hFile = hFileNull;
  m_bFound = false;
}

std::optional<bool> SameFileContent(const std::string& a, const std::string& b) {
  CFile fa, fb;
  CFileException ea, eb;
  if (!fa.Open(a.c_str(), CFile::modeRead, &ea) || !fb.Open(b.c_str(), CFile::modeRead, &eb)) return std::nullopt;
  if (fa.GetLengthAtOpen() != fb.GetLengthAtOpen()) return false;
  try {
    std::vector<char> ba(65536), bb(65536);
    for (;;) {
      const unsigned na = fa.Read(ba.data(), static_cast<unsigned>(ba.size()));
      const unsigned nb = fb.Read(bb.data(), static_cast<unsigned>(bb.size()));
      if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
      if (na == 0) return true;
    }
  } catch (const CFileException&) {
    return std::nullopt;
  }
}
