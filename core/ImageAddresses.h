#pragma once
// Reads at addresses inside a PE image (RVAs), through the same section
// lookup the module reader uses: bytes as the loader maps the file, each one
// taken through the bounds-checked view. The headers and the section table
// come from the image's one parse, shared with its other queries.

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
  // end within the section that holds its first byte.
  std::optional<std::string> CStr(std::uint64_t rva, std::size_t maxLen) const;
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
