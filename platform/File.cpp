#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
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

bool CFile::Open(const char* path, unsigned /*flags*/, CFileException* error) {
  Abort();
  m_strFileName = path ? path : "";
  auto fail = [&](CFileException::Cause cause, int err) {
    if (error) *error = CFileException(cause, err, m_strFileName);
    return false;
  };
  if (m_strFileName.empty()) return fail(CFileException::badPath, EINVAL);
  // The type is checked before anything is opened for reading: an O_PATH
  // descriptor runs no driver's open, so a device named like a module (a
  // pty, a watchdog, a tape) is refused without being touched.
  const int probe = ::open(m_strFileName.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) return fail(CFileException::OsErrorToCause(errno), errno);
  struct stat st {};
  if (::fstat(probe, &st) != 0) {
    const int err = errno;
    ::close(probe);
    return fail(CFileException::OsErrorToCause(err), err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(probe);
    return fail(CFileException::accessDenied, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(probe);
    return fail(CFileException::invalidFile, ENXIO);
  }
  // The regular file just checked is reopened through its descriptor, so a
  // name swapped for a device meanwhile cannot slip in; that is the very
  // file, so its open cannot wait. Without /proc the name is opened again;
  // O_NONBLOCK keeps even that from waiting on a FIFO, and the second look
  // below refuses whatever is not the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  bool byName = false;
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = ::open(m_strFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    byName = true;
  }
  if (fd < 0) {
    const int err = errno;
    ::close(probe);
    return fail(CFileException::OsErrorToCause(err), err);
  }
  ::close(probe);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(CFileException::OsErrorToCause(err), err);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return fail(CFileException::invalidFile, ENXIO);
  }
  // Reads block as usual from here on (a file under a mandatory lock would
  // otherwise answer EAGAIN).
  const int fl = byName ? ::fcntl(fd, F_GETFL) : 0;
  if (byName && (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) {
    const int err = errno;
    ::close(fd);
    return fail(CFileException::OsErrorToCause(err), err);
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
}
