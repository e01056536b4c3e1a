#pragma once
// A read-only view of one open file (or of bytes in memory), and the queries
// over the headers of a Portable Executable image that the module reader
// asks. The headers are parsed once per mapping and every query answers
// from that parse.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteView.h"
#include "platform/FileMapping.h"

inline constexpr int kSigNone = 0;
inline constexpr int kSigMZ = 0x5A4D;
inline constexpr int kSigNE = 0x454E;
inline constexpr int kSigLE = 0x454C;
inline constexpr int kSigPE = 0x4550;

// Most module names an import name block holds; names past it are dropped.
inline constexpr int kMaxImportNames = 1024;
// Longest module name taken from an import descriptor; a longer one is left out.
inline constexpr std::size_t kMaxImportNameChars = 4096;
inline constexpr std::size_t kSectionHeaderSize = 40;

// The headers and section table of one viewed image, parsed once and shared
// by every query of that image (defined with the queries).
struct CPeImage;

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
  // Views bytes in memory instead of a file; they must outlive the mapping.
  bool MapMemory(const std::uint8_t* data, std::uint64_t size);
  void Unmap();
  bool IsMapped() const { return m_mapping.IsMapped(); }
  // The errno of the first read of the file that failed; 0 when none did.
  int ReadError() const { return m_mapping.ReadError(); }
  // The whole file, read on demand.
  CByteView View() const { return CByteView(&m_mapping, 0, m_mapping.Size()); }
  // The image's parsed headers, made on the first query after the image
  // was mapped and kept until it is unmapped.
  const std::shared_ptr<const CPeImage>& Parsed() const;

  int m_hFile = 0;
  bool m_bCloseFile = false;

 private:
  mutable CFileMapping m_mapping;
  mutable std::shared_ptr<const CPeImage> m_pParsed;
};

int ImageSignature(const CMappedImage& image);
int SectionCount(const CMappedImage& image);

// The optional header's MajorSubsystemVersion and MinorSubsystemVersion, each
// nullopt when it lies past the end of the file. Both layouts keep them at the
// same place, so they are read whatever the header's magic says.
struct CSubsystemVersion {
  std::optional<std::uint16_t> major;
  std::optional<std::uint16_t> minor;
};
CSubsystemVersion SubsystemVersion(const CMappedImage& image);

// Addresses inside the image (RVAs) are found as the loader maps the file: a
// section spans VirtualSize bytes from its VirtualAddress (SizeOfRawData bytes
// when VirtualSize is 0), and of that span the file backs only the first
// SizeOfRawData bytes; the rest is zeros. Where two sections claim an address
// the earlier in the table wins (the loader refuses such an image, so no
// mapping is right; this one keeps what the table says first). An address in
// no section, or in a backed part that lies past the end of the file, has no
// bytes. An optional header whose magic is PE32+ (0x20B) has the PE32+
// layout; one with any other magic, PE32's (0x10B) or one no loader runs, is
// read as PE32.

// The file bytes of data directory index, from its first byte to the end of
// what the file backs of its section; nullopt when the directory is absent,
// lies in no section or in the section's zero-filled part.
std::optional<CByteView> DirectoryPointer(const CMappedImage& image, std::uint32_t index);
bool FindSectionHeader(const CMappedImage& image, std::uint8_t (&header)[kSectionHeaderSize],
                       std::string_view name);
// The file offset that backs an RVA; nullopt when no file byte does.
std::optional<std::uint64_t> RvaToOffset(const CMappedImage& image, std::uint32_t rva);
// The PE file header's Machine field; 0 when absent.
std::uint16_t ImageMachine(const CMappedImage& image);

// The names of the imported modules, each ended by a NUL, the list ended by
// an empty name; at most kMaxImportNames. Returns the number of names; the
// block is stored only when there is at least one.
int ListImportModules(const CMappedImage& image, std::unique_ptr<char[]>* block);
// The same names, in the same order and under the same cap, as strings.
std::vector<std::string> ImportModuleNames(const CMappedImage& image);
