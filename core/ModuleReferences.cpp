// Turns an open executable file into the document's module record.

#include <cstring>
#include <vector>

#include "core/ApiSetSchema.h"
#include "core/ImageProbe.h"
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

// The queries take bytes they cannot read for absent ones; a read that
// failed (rather than found the end of the file) is raised here as the file
// reads of the NE reader raise it.
void ThrowOnReadError(const CMappedImage& image) {
  if (const int err = image.ReadError()) throw CFileException(CFileException::OsErrorToCause(err), err);
}

struct CUnmapOnExit {
  CMappedImage& image;
  ~CUnmapOnExit() { image.Unmap(); }
};

}  // namespace

bool CVelkinDoc::ReadModuleReferences(CFile& file) {
  CMappedImage image;
  CUnmapOnExit unmap{image};
  if (!image.Map(file.m_hFile, file.GetLengthAtOpen())) return false;
  const int type = ImageSignature(image);
  ThrowOnReadError(image);
  m_nImageType = type;
  if (m_nImageType == kSigPE) return ReadPe(image);
  if (m_nImageType == kSigNE) {
    m_eMachine = EImageMachine::ne;
    return ReadNe(file);
  }
  return false;
}

// Everything is read before the record is filled, so that a read error
// leaves the record as it was.
bool CVelkinDoc::ReadPe(CMappedImage& image) {
  const EImageMachine machine = MachineFromPe(ImageMachine(image));
  std::unique_ptr<char[]> block;
  const int count = ListImportModules(image, &block);
  const CSubsystemVersion version = SubsystemVersion(image);
  ThrowOnReadError(image);

  m_eMachine = machine;
  CModuleLocator& locator = CModuleLocator::Instance();
  // API-set names resolve to their host's file; the schema's exceptions are
  // chosen by the importing module's file name.
  const std::string_view path = m_strPath.View();
  const std::size_t slash = path.find_last_of('/');
  const std::string_view importer = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (count > 0) {
    for (const char* name = block.get(); *name != '\0'; name += std::strlen(name) + 1) {
      m_mapModules[name] =
          locator.Locate(name, m_eMachine, WorkingDirHint(), &DefaultImageProbe(), &DefaultApiSets(), importer);
    }
  }
  // Each half of the pair that lies inside the file is shown.
  if (version.major) m_nMajorVersion = *version.major;
  if (version.minor) m_nMinorVersion = *version.minor;
  return true;
}

// A damaged NE file whose reads come up short: a header cut short counts as
// absent (the file is refused), a module reference table cut short keeps its
// complete entries, and a name whose length byte or characters lie past the
// end is left out. Nothing is read from outside the buffers. A name ends at
// its first NUL, as the C strings that carry it do; an empty one is left out,
// as the PE reader leaves it out.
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
    const std::string_view key(name, strnlen(name, len));
    if (key.empty()) continue;
    std::string lookup(key);
    lookup += ".DLL";
    m_mapModules[key] = locator.Locate(lookup, m_eMachine, WorkingDirHint(), &DefaultImageProbe());
  }
  m_nMajorVersion = header[63];
  m_nMinorVersion = header[62];
  return true;
}
