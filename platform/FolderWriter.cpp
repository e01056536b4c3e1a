#include "platform/FolderWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/File.h"

namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// One name in the folder: nothing that walks out of it or up from it.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

CFolderEntry::EKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return CFolderEntry::EKind::file;
  if (S_ISLNK(mode)) return CFolderEntry::EKind::link;
  if (S_ISDIR(mode)) return CFolderEntry::EKind::directory;
  if (S_ISFIFO(mode)) return CFolderEntry::EKind::fifo;
  if (S_ISSOCK(mode)) return CFolderEntry::EKind::socket;
  return CFolderEntry::EKind::device;
}

// Whether name in dir is the very file dev/ino, its link not followed.
bool IsEntry(int dir, const std::string& name, std::uint64_t dev, std::uint64_t ino) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == dev && static_cast<std::uint64_t>(st.st_ino) == ino;
}

// Whether name in dir is a regular file, its link not followed.
bool IsRegularFile(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Reads up to count bytes, fewer only at the end; -1 with errno on an error.
long ReadFull(int fd, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

int RenameNoReplace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link is made only where the name
  // is free, as well.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

}  // namespace

const char* FolderEntryKindText(CFolderEntry::EKind kind) {
  switch (kind) {
    case CFolderEntry::EKind::none: return "nothing";
    case CFolderEntry::EKind::file: return "a file";
    case CFolderEntry::EKind::link: return "a symbolic link";
    case CFolderEntry::EKind::directory: return "a directory";
    case CFolderEntry::EKind::fifo: return "a FIFO";
    case CFolderEntry::EKind::socket: return "a socket";
    case CFolderEntry::EKind::device: return "a device";
  }
  return "something";
}

CFolderWriter::CFolderWriter()
    : write([](int fd, const void* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }) {
  std::random_device seed;
  m_nextTemp = (static_cast<std::uint64_t>(seed()) << 32) ^ seed();
}

CFolderWriter::~CFolderWriter() {
  Discard();
  if (m_dir >= 0) ::close(m_dir);
}

bool CFolderWriter::Open(const std::string& dir, bool create, std::string& error, bool* missing) {
  if (missing != nullptr) *missing = false;
  Discard();
  if (m_dir >= 0) ::close(m_dir);
  m_dir = -1;
  // The folder the caller named, links on its way followed: its name is the
  // caller's to choose. What is in it is never reached through a link.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(dir.c_str(), kFlags);
  m_made.clear();
  if (fd < 0 && errno == ENOENT && create) {
    // The folders about to be made, deepest first, to be taken away again
    // by RemoveMadeFolders.
    std::error_code ec;
    for (std::filesystem::path p(dir); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
      if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) break;
      m_made.push_back(p.string());
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    fd = ::open(dir.c_str(), kFlags);
  }
  if (fd < 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    error = ErrnoText(errno);
    return false;
  }
  m_dir = fd;
  m_path = dir;
  return true;
}

bool CFolderWriter::Examine(const std::string& name, CFolderEntry& entry, std::string& error) const {
  entry = CFolderEntry{};
  if (!IsPlainName(name)) {
    error = "not a name of a file in the folder";
    return false;
  }
  struct stat st {};
  if (::fstatat(m_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = ErrnoText(errno);
    return false;
  }
  entry.kind = KindOf(st.st_mode);
  entry.dev = static_cast<std::uint64_t>(st.st_dev);
  entry.ino = static_cast<std::uint64_t>(st.st_ino);
  entry.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool CFolderWriter::SameContent(const std::string& name, const CFolderEntry& entry, CFile& source, bool& same,
                                std::string& error) const {
  same = false;
  struct stat from {};
  if (::fstat(source.m_hFile, &from) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  if (static_cast<std::uint64_t>(from.st_dev) == entry.dev && static_cast<std::uint64_t>(from.st_ino) == entry.ino) {
    same = true;  // the folder holds the source itself
    return true;
  }
  if (entry.kind != CFolderEntry::EKind::file || static_cast<std::uint64_t>(from.st_size) != entry.size) return true;
  if (!IsPlainName(name)) {
    error = "not a name of a file in the folder";
    return false;
  }
  // O_NONBLOCK: a FIFO put there since it was examined is not waited for,
  // and refused below.
  const int fd = ::openat(m_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText(errno);
    return false;
  }
  struct stat there {};
  if (::fstat(fd, &there) != 0 || !S_ISREG(there.st_mode) || static_cast<std::uint64_t>(there.st_dev) != entry.dev ||
      static_cast<std::uint64_t>(there.st_ino) != entry.ino) {
    ::close(fd);
    return true;  // changed since: not the same
  }
  const auto a = std::make_unique<char[]>(kCopyChunk);
  const auto b = std::make_unique<char[]>(kCopyChunk);
  bool ok = true;
  try {
    source.Seek(0);
    for (;;) {
      const unsigned n = source.Read(a.get(), static_cast<unsigned>(kCopyChunk));
      const long m = ReadFull(fd, b.get(), kCopyChunk);
      if (m < 0) {
        error = ErrnoText(errno);
        ok = false;
        break;
      }
      if (static_cast<long>(n) != m || std::memcmp(a.get(), b.get(), n) != 0) break;
      if (n < kCopyChunk) {
        same = true;
        break;
      }
    }
  } catch (const CFileException& e) {
    error = ErrnoText(e.m_lOsError);
    ok = false;
  }
  ::close(fd);
  return ok;
}

int CFolderWriter::CreateTemp(std::string& temp, std::string& error) {
  // A name nobody has: anything already there (a link among others) makes
  // the create fail, and the next name is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".velkin-%016llx.tmp", static_cast<unsigned long long>(m_nextTemp++));
    const int fd = ::openat(m_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      temp = name;
      return fd;
    }
    if (errno != EEXIST) {
      error = ErrnoText(errno);
      return -1;
    }
  }
  error = ErrnoText(EEXIST);
  return -1;
}

bool CFolderWriter::Stage(const std::string& name, CFile& source, unsigned mode, const CFolderEntry* replacing,
                          std::string& error) {
  if (m_dir < 0 || !IsPlainName(name)) {
    error = m_dir < 0 ? ErrnoText(EBADF) : "not a name of a file in the folder";
    return false;
  }
  if (replacing != nullptr && replacing->kind != CFolderEntry::EKind::file) {
    error = std::string(FolderEntryKindText(replacing->kind)) + " is there, not a file";
    return false;
  }
  CStaged staged;
  staged.name = name;
  const int fd = CreateTemp(staged.temp, error);
  if (fd < 0) return false;
  int err = 0;
  const auto buffer = std::make_unique<char[]>(kCopyChunk);
  try {
    source.Seek(0);
    for (;;) {
      const unsigned n = source.Read(buffer.get(), static_cast<unsigned>(kCopyChunk));
      std::size_t done = 0;
      while (done < n && err == 0) {
        const long w = write(fd, buffer.get() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          err = w < 0 ? errno : EIO;
        } else {
          done += static_cast<std::size_t>(w);
        }
      }
      if (err != 0 || n < kCopyChunk) break;
    }
  } catch (const CFileException& e) {
    err = e.m_lOsError != 0 ? e.m_lOsError : EIO;
  }
  // The copy is readable by others only once it is whole.
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) err = errno;
  struct stat st {};
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  // A file system that writes late (NFS) tells of a full disk on close.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlinkat(m_dir, staged.temp.c_str(), 0);
    error = ErrnoText(err);
    return false;
  }
  staged.dev = static_cast<std::uint64_t>(st.st_dev);
  staged.ino = static_cast<std::uint64_t>(st.st_ino);
  staged.replace = replacing != nullptr;
  m_staged.push_back(std::move(staged));
  return true;
}

bool CFolderWriter::Commit(std::string& failedName, std::string& error, bool* changed) {
  if (changed != nullptr) *changed = false;
  auto fail = [&](std::size_t undo, const CStaged& s, int err, bool byOthers) {
    failedName = s.name;
    error = byOthers ? (err == EEXIST ? "something was put there meanwhile" : "it was changed meanwhile")
                     : ErrnoText(err);
    if (changed != nullptr) *changed = byOthers;
    Undo(undo);
    Discard();
    return false;
  };
  for (std::size_t i = 0; i < m_staged.size(); ++i) {
    CStaged& s = m_staged[i];
    if (beforeRename) beforeRename(s.name);
    if (!IsEntry(m_dir, s.temp, s.dev, s.ino)) return fail(i, s, ENOENT, true);
    if (!s.replace) {
      if (RenameNoReplace(m_dir, s.temp, s.name) != 0) return fail(i, s, errno, errno == EEXIST);
      s.placed = true;
      continue;
    }
    // The file to replace is swapped with the copy in one step, and then
    // checked: what was swapped out is a regular file, or it is swapped
    // back. Whatever else was put there meanwhile (a link, a directory) is
    // never replaced, or written through. (Which regular file it is can't be
    // told for sure: a file made in the place of one removed may get its
    // number.)
    if (::renameat2(m_dir, s.temp.c_str(), m_dir, s.name.c_str(), RENAME_EXCHANGE) == 0) {
      s.placed = true;
      s.exchanged = true;
      if (!IsRegularFile(m_dir, s.temp)) return fail(i + 1, s, 0, true);
      continue;
    }
    if (errno == ENOENT) return fail(i, s, ENOENT, true);
    if (errno != EINVAL && errno != ENOSYS) return fail(i, s, errno, false);
    // A file system that can't swap: checked, then replaced; a replaced file
    // can't be put back.
    if (!IsRegularFile(m_dir, s.name)) return fail(i, s, 0, true);
    if (::renameat(m_dir, s.temp.c_str(), m_dir, s.name.c_str()) != 0) return fail(i, s, errno, false);
    s.placed = true;
  }
  // Every file has its name: the replaced ones go.
  for (const CStaged& s : m_staged) {
    if (s.exchanged) ::unlinkat(m_dir, s.temp.c_str(), 0);
  }
  m_staged.clear();
  return true;
}

void CFolderWriter::Undo(std::size_t count) noexcept {
  for (std::size_t j = count; j-- > 0;) {
    CStaged& s = m_staged[j];
    if (s.exchanged) {
      // The replaced file takes its name back; the copy is under temp again.
      if (::renameat2(m_dir, s.temp.c_str(), m_dir, s.name.c_str(), RENAME_EXCHANGE) == 0) {
        s.exchanged = false;
        s.placed = false;
      }
    } else if (s.placed && !s.replace) {
      if (IsEntry(m_dir, s.name, s.dev, s.ino)) ::unlinkat(m_dir, s.name.c_str(), 0);
      s.placed = false;
    }
  }
}

void CFolderWriter::RemoveMadeFolders() noexcept {
  Discard();
  if (m_dir >= 0) ::close(m_dir);
  m_dir = -1;
  // A folder that holds anything (someone else's file) stays, and so do
  // those above it.
  for (const std::string& made : m_made) {
    if (::rmdir(made.c_str()) != 0) break;
  }
  m_made.clear();
}

void CFolderWriter::Discard() noexcept {
  for (const CStaged& s : m_staged) {
    if (!s.placed && IsEntry(m_dir, s.temp, s.dev, s.ino)) ::unlinkat(m_dir, s.temp.c_str(), 0);
  }
  m_staged.clear();
}
