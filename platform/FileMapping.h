#pragma once
// A read-only view of all of a file's bytes, made from a file that is already
// open. Empty files and anything that is not a regular file cannot be mapped.

#include <cstddef>
#include <cstdint>

class CFileMapping {
 public:
  CFileMapping() = default;
  ~CFileMapping() { Unmap(); }
  CFileMapping(const CFileMapping&) = delete;
  CFileMapping& operator=(const CFileMapping&) = delete;

  bool Map(int fd);
  void Unmap() noexcept;
  bool IsMapped() const { return m_pData != nullptr; }
  const std::uint8_t* Data() const { return m_pData; }
  std::uint64_t Size() const { return m_nSize; }

 private:
  const std::uint8_t* m_pData = nullptr;
  std::uint64_t m_nSize = 0;
};
