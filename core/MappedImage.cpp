#include "core/MappedImage.h"

#include <unistd.h>

bool CMappedImage::Map(int fd) {
  m_bCloseFile = false;
  if (fd < 0) {
    m_hFile = 0;
    return false;
  }
  m_hFile = fd;
  if (!m_mapping.Map(fd)) return false;
  m_pView = m_mapping.Data();
  m_nSize = m_mapping.Size();
  return true;
}

void CMappedImage::Unmap() {
  if (m_pView == nullptr) return;
  m_mapping.Unmap();
  if (m_bCloseFile && m_hFile > 0) ::close(m_hFile);
  m_pView = nullptr;
  m_nSize = 0;
  m_hFile = 0;
}
