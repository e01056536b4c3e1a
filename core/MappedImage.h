#pragma once
// A read-only mapping of one open file, and the queries over the headers of a
// Portable Executable image that the module reader asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ByteView.h"
#include "platform/FileMapping.h"

inline constexpr int kSigNone = 0;
inline constexpr int kSigMZ = 0x5A4D;
inline constexpr int kSigNE = 0x454E;
inline constexpr int kSigLE = 0x454C;
inline constexpr int kSigPE = 0x4550;

// Most module names an import name block holds; names past it are dropped.
inline constexpr int kMaxImportNames = 1024;
inline constexpr std::size_t kOptionalHeaderCopy = 224;
inline constexpr std::size_t kSectionHeaderSize = 40;

class CMappedImage {
 public:
  CMappedImage() = default;
  CMappedImage(const CMappedImage&) = delete;
  CMappedImage& operator=(const CMappedImage&) = delete;

  // Maps the whole file behind an open descriptor (-1: nothing is mapped).
  // The descriptor stays its caller's.
  bool Map(int fd);
  // The same for a file whose size the caller knows (it has just opened it).
  bool Map(int fd, std::uint64_t size);
  void Unmap();
  bool IsMapped() const { return m_mapping.IsMapped(); }
  // The whole file, read on demand.
  CByteView View() const { return CByteView(&m_mapping, 0, m_mapping.Size()); }

  int m_hFile = 0;
  bool m_bCloseFile = false;

 private:
  mutable CFileMapping m_mapping;
};

int ImageSignature(const CMappedImage& image);
// Copies the first 224 bytes of the optional header of a PE image.
bool CopyOptionalHeader(const CMappedImage& image, std::uint8_t (&header)[kOptionalHeaderCopy]);
int SectionCount(const CMappedImage& image);
// The bytes of data directory index, from its first byte to the end of the
// file; nullopt when the directory is absent or lies in no section.
std::optional<CByteView> DirectoryPointer(const CMappedImage& image, std::uint32_t index);
bool FindSectionHeader(const CMappedImage& image, std::uint8_t (&header)[kSectionHeaderSize],
                       std::string_view name);
// The file offset of an RVA through the first section whose raw data holds it.
std::optional<std::uint64_t> RvaToOffset(const CMappedImage& image, std::uint32_t rva);
// The PE file header's Machine field; 0 when absent.
std::uint16_t ImageMachine(const CMappedImage& image);

// The names of the imported modules, each ended by a NUL, the list ended by
// an empty name; at most kMaxImportNames. Returns the number of names; the
// block is stored only when there is at least one.
int ListImportModules(const CMappedImage& image, std::unique_ptr<char[]>* block);
