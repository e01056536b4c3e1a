/*
 * Serves short byte runs from an open file or from caller memory. Mapping only records the source;
 * a file's bytes are read when a request misses the cached windows, and pread then refills one of
 * them. The descriptor is neither duplicated nor closed here, so it must stay open while mapped.
 */
#include "platform/FileMapping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool CFileMapping::Map(int fd) {
  Unmap();
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return Map(fd, static_cast<std::uint64_t>(st.st_size));
}

bool CFileMapping::Map(int fd, std::uint64_t size) {
  Unmap();
  if (fd < 0 || size == 0) return false;
  m_fd = fd;
  m_nSize = size;
  m_bMapped = true;
  return true;
}

bool CFileMapping::MapMemory(const std::uint8_t* data, std::uint64_t size) {
  Unmap();
  if (data == nullptr || size == 0) return false;
  m_pMemory = data;
  m_nSize = size;
  m_bMapped = true;
  return true;
}

void CFileMapping::Unmap() noexcept {
  m_fd = -1;
  m_pMemory = nullptr;
  m_nSize = 0;
  m_bMapped = false;
  m_nReadError = 0;
  // Zero length marks a window empty, so bytes of the previous source cannot answer for the next
  // one.
  for (CWindow& w : m_windows) w.length = 0;
  m_pLast = nullptr;
}

const std::uint8_t* CFileMapping::GetSlow(std::uint64_t off, std::size_t len) {
  // Comparing len with m_nSize - off, after off is known to be in range, avoids the wraparound
  // that off + len could suffer.
  if (!m_bMapped || len > kMaxGet || off > m_nSize || len > m_nSize - off) return nullptr;
  if (m_pMemory != nullptr) return m_pMemory + off;
  ++m_nClock;
  CWindow* victim = &m_windows[0];
  for (CWindow& w : m_windows) {
    if (w.length != 0 && off >= w.start && off - w.start + len <= w.length) {
      w.lastUse = m_nClock;
      m_pLast = &w;
      return w.bytes + (off - w.start);
    }
    if (w.length == 0 || w.lastUse < victim->lastUse) victim = &w;
  }

  // Load a window that starts at the page holding off: that one page, or
  // two when the bytes run into the next (copying less is what makes a few
  // small reads cheaper than mapping the file).
  const std::uint64_t start = off - off % kPage;
  // Offset 5000 with len 100 needs 904 + 100 bytes from 4096, so one page; offset 8190 with len 4
  // needs 4094 + 4 = 4098, so two.
  const std::size_t span = off % kPage + len > kPage ? kWindowBytes : kPage;
  const std::uint64_t avail = m_nSize - start;
  const std::size_t want = avail < span ? static_cast<std::size_t>(avail) : span;
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(m_fd, victim->bytes + got, want - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && m_nReadError == 0) m_nReadError = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  victim->start = start;
  victim->length = got;
  victim->lastUse = m_nClock;
  m_pLast = got != 0 ? victim : nullptr;
  // After a short read the window keeps what arrived, but a request reaching past it gets null.
  if (off - start + len > got) return nullptr;
  return victim->bytes + (off - start);
}
