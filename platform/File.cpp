#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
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
  m_hFound = std::exchange(other.m_hFound, hFileNull);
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
  // An O_PATH descriptor runs no driver's open: the name is looked up and
  // its type read before anything is opened for reading, so a device named
  // like a module (a pty, a watchdog, a tape) is never touched.
  m_hFound = ::open(m_strFileName.c_str(), O_PATH | O_CLOEXEC);
  if (m_hFound < 0) return Fail(error, CFileException::OsErrorToCause(errno), errno);
  struct stat st {};
  if (::fstat(m_hFound, &st) != 0) {
    const int err = errno;
    Abort();
    return Fail(error, CFileException::OsErrorToCause(err), err);
  }
  m_nFoundMode = st.st_mode;
  m_nFoundDev = st.st_dev;
  m_nFoundIno = st.st_ino;
  m_nLengthAtOpen = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool CFile::OpenFound(CFileException* error) {
  if (m_hFound < 0) return Fail(error, CFileException::badPath, EINVAL);
  const int probe = m_hFound;
  m_hFound = hFileNull;
  if (S_ISDIR(m_nFoundMode)) {
    ::close(probe);
    return Fail(error, CFileException::accessDenied, EISDIR);
  }
  if (!S_ISREG(m_nFoundMode)) {
    ::close(probe);
    return Fail(error, CFileException::invalidFile, ENXIO);
  }
  // The regular file just checked is reopened through its descriptor, so a
  // name swapped for a device meanwhile cannot slip in; that is the very
  // file, so its open cannot wait. Without /proc the name is opened again;
  // O_NONBLOCK keeps even that from waiting on a FIFO, and the second look
  // below refuses whatever is not the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  ::close(probe);
  if (fd >= 0) {
    // /proc hands back the very file the descriptor holds: its type and
    // identity are those just checked.
    m_hFile = fd;
    return true;
  }
  if (errno != ENOENT && errno != ENOTDIR) return Fail(error, CFileException::OsErrorToCause(errno), errno);
  fd = ::open(m_strFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(error, CFileException::OsErrorToCause(errno), errno);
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
  // otherwise answer EAGAIN).
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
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
  if (m_hFound >= 0) ::close(m_hFound);
  m_hFound = hFileNull;
}
