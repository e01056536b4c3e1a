// Turns an open executable file into the document's module record.

#include <cstring>
#include <vector>

#include "core/MappedImage.h"
#include "core/VelkinDoc.h"
#include "platform/File.h"

namespace {

constexpr std::uint64_t kNeHeaderSize = 64;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Reads exactly count bytes at offset; false when the file ends first.
bool ReadAt(CFile& file, std::uint64_t offset, void* buffer, unsigned count) {
  file.Seek(static_cast<std::int64_t>(offset));
  return file.Read(buffer, count) == count;
}

}  // namespace

bool CVelkinDoc::ReadModuleReferences(CFile& file) {
  CMappedImage image;
  if (!image.Map(file.m_hFile, file.GetLengthAtOpen())) {
    image.Unmap();
    return false;
  }
  m_nImageType = ImageSignature(image);
  bool result = false;
  if (m_nImageType == kSigPE) {
    result = ReadPe(image);
  } else if (m_nImageType == kSigNE) {
    m_eMachine = EImageMachine::i386;
    result = ReadNe(file);
  }
  image.Unmap();
  return result;
}

bool CVelkinDoc::ReadPe(CMappedImage& image) {
  m_eMachine = MachineFromPe(ImageMachine(image));
  CModuleLocator& locator = CModuleLocator::Instance();
  std::unique_ptr<char[]> block;
  if (ListImportModules(image, &block) > 0) {
    for (const char* name = block.get(); *name != '\0'; name += std::strlen(name) + 1) {
      m_mapModules[name] = locator.Locate(name, m_eMachine, WorkingDirHint());
    }
  }
  std::uint8_t header[kOptionalHeaderCopy];
  if (CopyOptionalHeader(image, header)) {
    m_nMajorVersion = Le16(header + 48);
    m_nMinorVersion = Le16(header + 50);
  }
  return true;
}

// A damaged NE file whose reads come up short: a header cut short counts as
// absent (the file is refused), a module reference table cut short keeps its
// complete entries, and a name whose length byte or characters lie past the
// end is left out. Nothing is read from outside the buffers.
bool CVelkinDoc::ReadNe(CFile& file) {
  std::uint8_t word[2];
  if (!ReadAt(file, 0x18, word, 2) || Le16(word) != 0x40) return true;
  if (!ReadAt(file, 0x3C, word, 2)) return false;
  const std::uint32_t h = Le16(word);

  std::uint8_t header[kNeHeaderSize];
  if (!ReadAt(file, h, header, kNeHeaderSize) || Le16(header) != kSigNE) return false;
  const std::uint16_t cmod = Le16(header + 30);
  const std::uint32_t modtab = h + Le16(header + 40);
  const std::uint32_t imptab = h + Le16(header + 42);

  std::vector<std::uint8_t> entries(2u * cmod);
  file.Seek(modtab);
  const unsigned got = cmod == 0 ? 0 : file.Read(entries.data(), static_cast<unsigned>(entries.size()));
  const unsigned complete = got / 2;

  CModuleLocator& locator = CModuleLocator::Instance();
  for (unsigned i = 0; i < complete; ++i) {
    const std::uint32_t at = imptab + Le16(&entries[2 * i]);
    std::uint8_t len = 0;
    if (!ReadAt(file, at, &len, 1)) continue;
    char name[256];
    if (file.Read(name, len) != len) continue;
    name[len] = '\0';
    std::string lookup(name, len);
    lookup += ".DLL";
    m_mapModules[std::string_view(name, len)] = locator.Locate(lookup, m_eMachine, WorkingDirHint());
  }
  m_nMajorVersion = header[63];
  m_nMinorVersion = header[62];
  return true;
}
