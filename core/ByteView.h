#pragma once
// A bounds-checked view of bytes taken from an untrusted file. Every read is
// checked once, here, in the form off <= size && len <= size - off; sums of
// offsets from the file are formed in 64 bits before they get here. Values
// are assembled from little-endian bytes; nothing is cast onto the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/FileMapping.h"

class CByteView {
 public:
  CByteView() = default;
  // The bytes [base, base + size) of the source.
  CByteView(CFileMapping* source, std::uint64_t base, std::uint64_t size)
      : m_pSource(source), m_nBase(base), m_nSize(size) {}

  std::uint64_t Size() const { return m_nSize; }
  // Where the view starts in its source.
  std::uint64_t Offset() const { return m_nBase; }

  bool Contains(std::uint64_t off, std::uint64_t len) const {
    return off <= m_nSize && len <= m_nSize - off;
  }

  std::optional<std::uint8_t> U8(std::uint64_t off) const {
    const std::uint8_t* p = Get(off, 1);
    if (p == nullptr) return std::nullopt;
    return p[0];
  }
  std::optional<std::uint16_t> U16(std::uint64_t off) const {
    const std::uint8_t* p = Get(off, 2);
    if (p == nullptr) return std::nullopt;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::optional<std::uint32_t> U32(std::uint64_t off) const {
    const std::uint8_t* p = Get(off, 4);
    if (p == nullptr) return std::nullopt;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  // The view from off to the end.
  std::optional<CByteView> From(std::uint64_t off) const {
    if (off > m_nSize) return std::nullopt;
    return CByteView(m_pSource, m_nBase + off, m_nSize - off);
  }
  // The view of at most len bytes from off: fewer when the view ends first.
  std::optional<CByteView> Slice(std::uint64_t off, std::uint64_t len) const {
    if (off > m_nSize) return std::nullopt;
    return CByteView(m_pSource, m_nBase + off, len < m_nSize - off ? len : m_nSize - off);
  }
  bool Copy(std::uint64_t off, void* out, std::size_t len) const {
    if (!Contains(off, len)) return false;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (len > 0) {
      const std::size_t chunk = len < CFileMapping::kMaxGet ? len : CFileMapping::kMaxGet;
      const std::uint8_t* p = Get(off, chunk);
      if (p == nullptr) return false;
      std::memcpy(dst, p, chunk);
      dst += chunk;
      off += chunk;
      len -= chunk;
    }
    return true;
  }
  // A NUL-terminated string at off of at most maxLen characters; nullopt when
  // no NUL follows within maxLen characters and the view (an unterminated
  // name counts as absent). With endsAtViewEnd the end of the view ends the
  // string as a NUL would (the bytes after it are known to be zeros).
  std::optional<std::string> CStr(std::uint64_t off, std::size_t maxLen, bool endsAtViewEnd = false,
                                  bool* cut = nullptr) const {
    std::string out;
    if (!AppendCStr(off, maxLen, endsAtViewEnd, out, cut)) return std::nullopt;
    return out;
  }
  // The same string appended to out; false, with out as it was, when there
  // is none.
  // With cut given, a string that runs on past maxLen bytes is taken as its
  // first maxLen bytes, and *cut is set; otherwise *cut is cleared.
  bool AppendCStr(std::uint64_t off, std::size_t maxLen, bool endsAtViewEnd, std::string& out,
                  bool* cut = nullptr) const {
    if (cut != nullptr) *cut = false;
    if (off > m_nSize) return false;
    const std::size_t start = out.size();
    while (off < m_nSize && out.size() - start <= maxLen) {
      const std::uint64_t left = m_nSize - off;
      std::size_t chunk = CFileMapping::kMaxGet - static_cast<std::size_t>((m_nBase + off) % CFileMapping::kPage);
      if (chunk > left) chunk = static_cast<std::size_t>(left);
      const std::uint8_t* p = Get(off, chunk);
      if (p == nullptr) break;
      const void* nul = std::memchr(p, 0, chunk);
      const std::size_t take = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : chunk;
      out.append(reinterpret_cast<const char*>(p), take);
      if (nul != nullptr) {
        if (out.size() - start <= maxLen) return true;
        break;
      }
      off += chunk;
    }
    if (endsAtViewEnd && off == m_nSize && out.size() - start <= maxLen) return true;
    if (cut != nullptr && out.size() - start > maxLen) {
      out.resize(start + maxLen);
      *cut = true;
      return true;
    }
    out.resize(start);
    return false;
  }

 private:
  const std::uint8_t* Get(std::uint64_t off, std::size_t len) const {
    if (m_pSource == nullptr || !Contains(off, len)) return nullptr;
    return m_pSource->Get(m_nBase + off, len);
  }

  CFileMapping* m_pSource = nullptr;
  std::uint64_t m_nBase = 0;
  std::uint64_t m_nSize = 0;
};
