#pragma once
// Reads at addresses inside a PE image (RVAs), through the same section
// lookup the module reader uses: bytes as the loader maps the file, each one
// taken through the bounds-checked view. The headers and the section table
// come from the image's one parse, shared with its other queries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/ByteView.h"

class CMappedImage;

struct CDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

class CImageAddresses {
 public:
  explicit CImageAddresses(const CMappedImage& image);
  ~CImageAddresses();
  CImageAddresses(const CImageAddresses&) = delete;
  CImageAddresses& operator=(const CImageAddresses&) = delete;

  // A PE signature and an optional header of a known magic: only such an
  // image has data directories.
  bool IsPe() const;
  bool IsPlus() const;
  // The optional header's ImageBase; 0 when it lies past the end of the file.
  std::uint64_t ImageBase() const;
  std::uint64_t FileSize() const;
  // Data directory index; nullopt when the image has none or its RVA is 0.
  std::optional<CDataDirectory> Directory(std::uint32_t index) const;

  // Little-endian values at rva; nullopt when a byte of one has no place in
  // the image or lies past the end of the file.
  std::optional<std::uint16_t> U16(std::uint64_t rva) const;
  std::optional<std::uint32_t> U32(std::uint64_t rva) const;
  std::optional<std::uint64_t> U64(std::uint64_t rva) const;
  // The NUL-terminated string at rva of at most maxLen characters; it must
  // end within the section that holds its first byte. With cut given, a
  // longer one is its first maxLen characters, and *cut says so.
  std::optional<std::string> CStr(std::uint64_t rva, std::size_t maxLen, bool* cut = nullptr) const;
  // The same string appended to out; false, with out as it was, when there
  // is none.
  bool AppendCStr(std::uint64_t rva, std::size_t maxLen, std::string& out) const;
  // The file bytes the image holds from rva on in one piece, at most max of
  // them (a reader of a table takes a run of entries at once); empty when
  // rva has no place in the image or no bytes of the file. What lies past
  // them (zeros after a section's file bytes, the next section) is read
  // value by value.
  CByteView Backed(std::uint64_t rva, std::uint64_t max) const;

  struct CImpl;

 private:
  std::unique_ptr<CImpl> m_pImpl;
};

// Reads the entries of a table of Width-byte little-endian values at an RVA,
// a run at a time where the file holds the entries in one piece: one copy
// instead of an address lookup per entry. An entry outside such a run is
// read by itself, as the image's address reads read it, so the values are
// those U16, U32 and U64 give.
template <unsigned Width>
class CImageTableReader {
  static_assert(Width == 2 || Width == 4 || Width == 8);

 public:
  CImageTableReader(const CImageAddresses& a, std::uint64_t rva) : m_a(a), m_rva(rva) {}

  // Entry i; nullopt when a byte of it has no place in the image or the file.
  std::optional<std::uint64_t> operator[](std::uint64_t i) {
    if (i < m_first || i - m_first >= m_count) Fill(i);
    if (i >= m_first && i - m_first < m_count) {
      const std::uint8_t* p = m_run + (i - m_first) * Width;
      std::uint64_t value = 0;
      for (unsigned b = 0; b < Width; ++b) value |= static_cast<std::uint64_t>(p[b]) << (8 * b);
      return value;
    }
    const std::uint64_t at = m_rva + std::uint64_t{Width} * i;
    if constexpr (Width == 8) {
      return m_a.U64(at);
    } else if constexpr (Width == 4) {
      const auto v = m_a.U32(at);
      if (!v) return std::nullopt;
      return *v;
    } else {
      const auto v = m_a.U16(at);
      if (!v) return std::nullopt;
      return *v;
    }
  }

 private:
  static constexpr std::size_t kRun = 2048 / Width;

  void Fill(std::uint64_t i) {
    m_first = i;
    m_count = 0;
    const CByteView run = m_a.Backed(m_rva + std::uint64_t{Width} * i, kRun * Width);
    const std::size_t n = static_cast<std::size_t>(run.Size() / Width);
    if (n > 0 && run.Copy(0, m_run, n * Width)) m_count = n;
  }

  const CImageAddresses& m_a;
  std::uint64_t m_rva;
  std::uint64_t m_first = 0;
  std::size_t m_count = 0;  // entries held in m_run, from m_first
  std::uint8_t m_run[kRun * Width];
};
