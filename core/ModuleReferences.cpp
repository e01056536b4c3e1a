// Turns an open executable file into the document's module record.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ApiSetSchema.h"
#include "core/ImageProbe.h"
#include "core/MappedImage.h"
#include "core/VelkinDoc.h"
#include "platform/File.h"

namespace {

constexpr std::uint64_t kNeHeaderSize = 64;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The queries take bytes they cannot read for absent ones; a read that
// failed (rather than found the end of the file) is raised here as the file
// file reads raise it.
void ThrowOnReadError(const CMappedImage& image) {
  if (const int err = image.ReadError()) throw CFileException(CFileException::OsErrorToCause(err), err);
}

struct CUnmapOnExit {
  CMappedImage& image;
  ~CUnmapOnExit() { image.Unmap(); }
};

}  // namespace

IApiSetResolver& CVelkinDoc::ApiSets() const { return m_pApiSets != nullptr ? *m_pApiSets : DefaultApiSets(); }

bool CVelkinDoc::ReadModuleReferences(CFile& file) {
  CMappedImage image;
  CUnmapOnExit unmap{image};
  if (!image.Map(file.m_hFile, file.GetLengthAtOpen())) return false;
  return ReadModuleReferences(image);
}

bool CVelkinDoc::ReadModuleReferences(CMappedImage& image) {
  if (!image.IsMapped()) return false;
  const int type = ImageSignature(image);
  ThrowOnReadError(image);
  m_nImageType = type;
  // The file may be a module of another file opened in this scope: what its
  // probe would find is known now. (An open that looks nothing up is one of
  // many whose names alone are wanted: nothing asks for it.)
  if (m_pLocator != nullptr && m_bLookUpModules && !m_strPath.IsEmpty()) {
    const CCandidateImage probe = ProbeImage(image);
    // A read that failed here fails again, and is reported, where the
    // reader needs it.
    if (image.ReadError() == 0) m_pLocator->NoteProbe(m_strPath.Str(), probe);
  }
  if (m_nImageType == kSigPE) return ReadPe(image);
  if (m_nImageType == kSigNE) {
    m_eMachine = EImageMachine::ne;
    return ReadNe(image);
  }
  return false;
}

// Everything is read before the record is filled, so that a read error
// leaves the record as it was.
bool CVelkinDoc::ReadPe(CMappedImage& image) {
  const EImageMachine machine = MachineFromPe(ImageMachine(image));
  const std::vector<std::string> names = ImportModuleNames(image);
  const CSubsystemVersion version = SubsystemVersion(image);
  ThrowOnReadError(image);

  m_eMachine = machine;
  CModuleLocator& locator = Locator();
  // API-set names resolve to their host's file; the schema's exceptions are
  // chosen by the importing module's file name.
  const std::string_view path = m_strPath.View();
  const std::size_t slash = path.find_last_of('/');
  const std::string_view importer = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const std::string& name : names) {
    m_mapModules[name] = m_bLookUpModules ? locator.Locate(name, m_eMachine, WorkingDirHint(), &DefaultImageProbe(),
                                                           &ApiSets(), importer)
                                          : std::string();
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
//
// Everything is read before the record is filled, as for a PE image.
bool CVelkinDoc::ReadNe(CMappedImage& image) {
  const CByteView v = image.View();
  const auto expectedHeader = v.U16(0x18);
  ThrowOnReadError(image);
  if (!expectedHeader || *expectedHeader != 0x40) return true;
  const auto h = v.U16(0x3C);
  ThrowOnReadError(image);
  if (!h) return false;

  std::uint8_t header[kNeHeaderSize];
  const bool whole = v.Copy(*h, header, kNeHeaderSize);
  ThrowOnReadError(image);
  if (!whole || Le16(header) != kSigNE) return false;
  const std::uint16_t cmod = Le16(header + 30);
  const std::uint64_t modtab = std::uint64_t{*h} + Le16(header + 40);
  const std::uint64_t imptab = std::uint64_t{*h} + Le16(header + 42);

  // The entries the file holds of the module reference table.
  const std::uint64_t entryBytes = 2ull * cmod;
  const std::uint64_t held = v.Contains(modtab, 0) ? std::min(entryBytes, v.Size() - modtab) : 0;
  const std::uint64_t complete = held / 2;

  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(complete));
  for (std::uint64_t i = 0; i < complete; ++i) {
    const auto entry = v.U16(modtab + 2 * i);
    if (!entry) break;
    const std::uint64_t at = imptab + *entry;
    const auto len = v.U8(at);
    if (!len) continue;
    char name[256];
    if (!v.Copy(at + 1, name, *len)) continue;
    const std::string_view key(name, strnlen(name, *len));
    if (key.empty()) continue;
    keys.emplace_back(key);
  }
  ThrowOnReadError(image);

  CModuleLocator& locator = Locator();
  for (const std::string& key : keys) {
    m_mapModules[key] =
        m_bLookUpModules ? locator.Locate(key + ".DLL", m_eMachine, WorkingDirHint(), &DefaultImageProbe()) : std::string();
  }
  m_nMajorVersion = header[63];
  m_nMinorVersion = header[62];
  return true;
}
