#pragma once
// A read-only view of all of a file's bytes, made from a file that is already
// open. The bytes are read on demand with pread into a few cached windows:
// for the handful of header fields the module reader needs that is much
// cheaper than mapping the whole file, and a huge or sparse file costs no
// more than a small one. Empty files and anything that is not a regular file
// cannot be viewed. The same view can instead be given bytes already in
// memory (a buffer its caller keeps alive), with the same bounds and the same
// answers, for callers whose bytes never were a file.

#include <cstddef>
#include <cstdint>

class CFileMapping {
 public:
  static constexpr std::size_t kPage = 4096;
  // The longest run of bytes one Get returns.
  static constexpr std::size_t kMaxGet = kPage;

  CFileMapping() = default;
  CFileMapping(const CFileMapping&) = delete;
  CFileMapping& operator=(const CFileMapping&) = delete;

  bool Map(int fd);
  // The same for a regular file whose size the caller has just read.
  bool Map(int fd, std::uint64_t size);
  // Views size bytes at data, which must outlive the mapping; an empty
  // buffer cannot be viewed, as an empty file cannot.
  bool MapMemory(const std::uint8_t* data, std::uint64_t size);
  void Unmap() noexcept;
  bool IsMapped() const { return m_bMapped; }
  std::uint64_t Size() const { return m_nSize; }

  // len (at most kMaxGet) contiguous bytes at off, valid until the next Get;
  // null when they lie outside the file or the file cannot deliver them (it
  // shrank since it was opened, or a read failed).
  const std::uint8_t* Get(std::uint64_t off, std::size_t len) {
    // Most reads fall in the window the last one used.
    if (m_pLast != nullptr && len <= kMaxGet && off >= m_pLast->start && off - m_pLast->start <= m_pLast->length &&
        len <= m_pLast->length - (off - m_pLast->start)) {
      m_pLast->lastUse = ++m_nClock;
      return m_pLast->bytes + (off - m_pLast->start);
    }
    return GetSlow(off, len);
  }
  // The errno of the first read that failed since the file was mapped; 0
  // when none did. A file that ends early is no read error: its missing
  // bytes are simply absent.
  int ReadError() const { return m_nReadError; }

 private:
  const std::uint8_t* GetSlow(std::uint64_t off, std::size_t len);

  static constexpr std::size_t kWindowBytes = 2 * kPage;  // any kMaxGet run fits one window
  static constexpr int kWindows = 4;
  struct CWindow {
    std::uint64_t start = 0;
    std::size_t length = 0;  // 0: empty
    std::uint64_t lastUse = 0;
    std::uint8_t bytes[kWindowBytes];
  };

  int m_fd = -1;
  const std::uint8_t* m_pMemory = nullptr;  // set for a memory source
  std::uint64_t m_nSize = 0;
  bool m_bMapped = false;
  int m_nReadError = 0;
  std::uint64_t m_nClock = 0;
  CWindow m_windows[kWindows];
  CWindow* m_pLast = nullptr;  // the window the last read used
};
