/*
 * Each mapping call drops the previous image's parsed headers and clears m_bCloseFile, so a caller
 * that wants Unmap to close the descriptor must set that flag after mapping.
 */
#include "core/MappedImage.h"

#include <unistd.h>

bool CMappedImage::Map(int fd) {
  m_pParsed.reset();
  m_bCloseFile = false;
  if (fd < 0) {
    m_hFile = 0;
    return false;
  }
  m_hFile = fd;
  return m_mapping.Map(fd);
}

bool CMappedImage::Map(int fd, std::uint64_t size) {
  m_pParsed.reset();
  m_bCloseFile = false;
  if (fd < 0) {
    m_hFile = 0;
    return false;
  }
  m_hFile = fd;
  return m_mapping.Map(fd, size);
}

bool CMappedImage::MapMemory(const std::uint8_t* data, std::uint64_t size) {
  m_pParsed.reset();
  m_bCloseFile = false;
  m_hFile = 0;
  return m_mapping.MapMemory(data, size);
}

void CMappedImage::Unmap() {
  m_pParsed.reset();
  if (!m_mapping.IsMapped()) return;
  m_mapping.Unmap();
  // In m_hFile 0 means no file, so descriptor 0 is never closed here.
  if (m_bCloseFile && m_hFile > 0) ::close(m_hFile);
  m_hFile = 0;
}
