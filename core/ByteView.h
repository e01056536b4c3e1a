#pragma once
// A non-owning, bounds-checked view of bytes taken from an untrusted file.
// Every read is checked once, here, in the form off <= size && len <= size - off;
// sums of offsets from the file are formed in 64 bits before they get here.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

class CByteView {
 public:
  CByteView() = default;
  CByteView(const std::uint8_t* data, std::uint64_t size) : m_pData(data), m_nSize(size) {}

  const std::uint8_t* Data() const { return m_pData; }
  std::uint64_t Size() const { return m_nSize; }

  bool Contains(std::uint64_t off, std::uint64_t len) const {
    return off <= m_nSize && len <= m_nSize - off;
  }

  std::optional<std::uint8_t> U8(std::uint64_t off) const {
    if (!Contains(off, 1)) return std::nullopt;
    return m_pData[off];
  }
  std::optional<std::uint16_t> U16(std::uint64_t off) const {
    if (!Contains(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(m_pData[off] | (m_pData[off + 1] << 8));
  }
  std::optional<std::uint32_t> U32(std::uint64_t off) const {
    if (!Contains(off, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(m_pData[off]) | (static_cast<std::uint32_t>(m_pData[off + 1]) << 8) |
           (static_cast<std::uint32_t>(m_pData[off + 2]) << 16) |
           (static_cast<std::uint32_t>(m_pData[off + 3]) << 24);
  }
  std::optional<CByteView> Sub(std::uint64_t off, std::uint64_t len) const {
    if (!Contains(off, len)) return std::nullopt;
    return CByteView(m_pData + off, len);
  }
  // The view from off to the end.
  std::optional<CByteView> From(std::uint64_t off) const {
    if (off > m_nSize) return std::nullopt;
    return CByteView(m_pData + off, m_nSize - off);
  }
  bool Copy(std::uint64_t off, void* out, std::size_t len) const {
    if (!Contains(off, len)) return false;
    std::memcpy(out, m_pData + off, len);
    return true;
  }
  // A NUL-terminated string at off of at most maxLen characters; nullopt when
  // no NUL follows within maxLen characters and the view (an unterminated
  // name counts as absent).
  std::optional<std::string_view> CStr(std::uint64_t off, std::size_t maxLen) const {
    if (off >= m_nSize) return std::nullopt;
    const std::uint64_t avail = m_nSize - off;
    const std::uint64_t scan = avail < static_cast<std::uint64_t>(maxLen) + 1 ? avail : maxLen + 1;
    const void* nul = std::memchr(m_pData + off, 0, static_cast<std::size_t>(scan));
    if (nul == nullptr) return std::nullopt;
    const auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (m_pData + off));
    return std::string_view(reinterpret_cast<const char*>(m_pData + off), len);
  }

 private:
  const std::uint8_t* m_pData = nullptr;
  std::uint64_t m_nSize = 0;
};
