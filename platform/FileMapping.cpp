#include "platform/FileMapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

bool CFileMapping::Map(int fd) {
  Unmap();
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > SIZE_MAX) return false;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  m_pData = static_cast<const std::uint8_t*>(p);
  m_nSize = size;
  return true;
}

void CFileMapping::Unmap() noexcept {
  if (m_pData != nullptr) {
    ::munmap(const_cast<std::uint8_t*>(m_pData), static_cast<std::size_t>(m_nSize));
  }
  m_pData = nullptr;
  m_nSize = 0;
}
