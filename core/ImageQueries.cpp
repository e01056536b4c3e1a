// Queries over the headers of a PE image. Every field is read through the
// bounds-checked view: a header, table or name that lies partly or wholly past
// the end of the file counts as absent.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ImageAddresses.h"
#include "core/MappedImage.h"

namespace {

constexpr std::uint64_t kLfanewOffset = 0x3C;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint64_t kMajorSubsystemVersion = 48;  // from the optional header's start
constexpr std::uint64_t kMinorSubsystemVersion = 50;
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kDescriptorName = 12;

// Where the two optional-header layouts differ.
struct CPeLayout {
  std::uint64_t numberOfRvaAndSizes;  // from the optional header's start
  std::uint64_t dataDirectory;
};
constexpr CPeLayout kPe32Layout{92, 96};
constexpr CPeLayout kPe32PlusLayout{108, 112};

struct CPeHeaders {
  std::uint64_t nt = 0;         // N
  std::uint64_t optional = 0;   // N + 24
  std::uint64_t sections = 0;   // N + 24 + SizeOfOptionalHeader
  std::uint32_t sectionCount = 0;
  std::optional<CPeLayout> layout;  // none when the headers hold no optional header's magic
};

std::optional<std::uint64_t> NtOffset(const CByteView& v) {
  const auto n = v.U32(kLfanewOffset);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<CPeHeaders> ReadHeaders(const CByteView& v) {
  const auto n = NtOffset(v);
  if (!n) return std::nullopt;
  const auto count = v.U16(*n + 6);
  const auto optSize = v.U16(*n + 20);
  if (!count || !optSize) return std::nullopt;
  CPeHeaders h;
  h.nt = *n;
  h.optional = *n + 24;
  h.sections = h.optional + *optSize;
  h.sectionCount = *count;
  // The PE32+ magic gives the wider layout; any other magic is read as PE32,
  // the directory count at the PE32 place, as the module table's reader
  // always read it.
  const auto magic = v.U16(h.optional);
  if (magic) h.layout = *magic == kMagicPe32Plus ? kPe32PlusLayout : kPe32Layout;
  return h;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct CSection {
  std::uint64_t begin;       // VirtualAddress
  std::uint64_t end;         // begin + VirtualSize, or + SizeOfRawData when VirtualSize is 0
  std::uint64_t backedEnd;   // where the bytes the file backs end: at most end
  std::uint64_t pointerToRawData;
};

// The bytes at an RVA as the loader maps them: first those the file backs,
// up to the end of the section's backed part, then zeros to the section's end.
struct CMappedBytes {
  CByteView file;             // may be empty
  bool cut = false;           // the file ends before the backed part does
  std::uint64_t zeros = 0;    // zero bytes after the file's (when not cut)
};

// The section table, sorted once into disjoint runs of addresses, each owned
// by the first section in table order that spans it, so that each lookup is
// a binary search however many sections the table holds.
class CSectionMap {
 public:
  CSectionMap(const CByteView& v, const CPeHeaders& h) : m_view(v) {
    m_sections.reserve(std::min<std::uint32_t>(h.sectionCount, 96));
    // The headers are read a batch at a time (most tables are one batch);
    // a batch that runs past the end of the file is read header by header.
    constexpr std::uint32_t kBatch = 32;
    std::uint8_t batch[kBatch * kSectionHeaderSize];
    std::uint32_t inBatch = 0;  // headers held in batch, from batchStart
    std::uint32_t batchStart = 0;
    for (std::uint32_t k = 0; k < h.sectionCount; ++k) {
      if (k >= batchStart + inBatch) {
        const std::uint64_t at = h.sections + std::uint64_t{kSectionHeaderSize} * k;
        batchStart = k;
        inBatch = std::min(kBatch, h.sectionCount - k);
        if (!v.Copy(at, batch, inBatch * kSectionHeaderSize)) {
          inBatch = 1;
          // The rest of the table lies past the end of the file.
          if (!v.Copy(at, batch, kSectionHeaderSize)) break;
        }
      }
      const std::uint8_t* raw = batch + (k - batchStart) * kSectionHeaderSize;
      const std::uint32_t virtualSize = Le32(raw + 8);
      const std::uint32_t rawSize = Le32(raw + 16);
      CSection s{};
      s.begin = Le32(raw + 12);
      s.end = s.begin + (virtualSize != 0 ? virtualSize : rawSize);
      s.backedEnd = std::min(s.end, s.begin + rawSize);
      s.pointerToRawData = Le32(raw + 20);
      m_sections.push_back(s);
    }
    BuildRuns();
  }

  std::optional<CMappedBytes> At(std::uint64_t rva) const {
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), rva,
                               [](std::uint64_t a, const CRun& r) { return a < r.begin; });
    if (it == m_runs.begin()) return std::nullopt;
    --it;
    if (rva >= it->end) return std::nullopt;
    const CSection& s = m_sections[it->section];
    CMappedBytes out;
    const std::uint64_t backedEnd = std::min(it->end, s.backedEnd);
    if (rva < backedEnd) {
      const std::uint64_t want = backedEnd - rva;
      const auto file = m_view.Slice(s.pointerToRawData + (rva - s.begin), want);
      if (!file) return std::nullopt;
      out.file = *file;
      out.cut = file->Size() < want;
    }
    out.zeros = it->end - std::max(rva, backedEnd);
    return out;
  }

  // The 32-bit value at rva; nullopt when a byte of it has no place in the
  // image or lies past the end of the file.
  std::optional<std::uint32_t> U32(std::uint64_t rva) const {
    const auto m = At(rva);
    if (!m) return std::nullopt;
    if (m->file.Size() >= 4) return m->file.U32(0);
    std::uint32_t value = 0;  // the field crosses the end of a backed part
    for (std::uint64_t i = 0; i < 4; ++i) {
      const auto b = Byte(rva + i);
      if (!b) return std::nullopt;
      value |= static_cast<std::uint32_t>(*b) << (8 * i);
    }
    return value;
  }

  // The width-byte (at most 8) little-endian value at rva, read as U32 is.
  std::optional<std::uint64_t> Le(std::uint64_t rva, unsigned width) const {
    const auto m = At(rva);
    if (!m) return std::nullopt;
    std::uint64_t value = 0;
    if (m->file.Size() >= width) {
      // One read for the whole field; the file may still fail to deliver it
      // (it shrank since it was opened).
      std::uint8_t bytes[8];
      if (width > sizeof bytes || !m->file.Copy(0, bytes, width)) return std::nullopt;
      for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
      return value;
    }
    for (unsigned i = 0; i < width; ++i) {
      const auto b = Byte(rva + i);
      if (!b) return std::nullopt;
      value |= static_cast<std::uint64_t>(*b) << (8 * i);
    }
    return value;
  }

  // The NUL-terminated string at rva. It must end within the section that
  // holds its first byte; the zeros after the backed part end it too.
  std::optional<std::string> CStr(std::uint64_t rva, std::size_t maxLen, bool* cut = nullptr) const {
    if (cut != nullptr) *cut = false;
    const auto m = At(rva);
    if (!m) return std::nullopt;
    return m->file.CStr(0, maxLen, !m->cut && m->zeros > 0, cut);
  }
  bool AppendCStr(std::uint64_t rva, std::size_t maxLen, std::string& out) const {
    const auto m = At(rva);
    return m && m->file.AppendCStr(0, maxLen, !m->cut && m->zeros > 0, out);
  }

 private:
  struct CRun {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t section;
  };

  std::optional<std::uint8_t> Byte(std::uint64_t rva) const {
    const auto m = At(rva);
    if (!m) return std::nullopt;
    if (m->file.Size() > 0) return m->file.U8(0);
    if (m->cut) return std::nullopt;
    return 0;
  }

  // Cuts the address space at every section boundary; each piece between two
  // cuts goes to the first section that spans it. A piece, once given, is
  // skipped by the later sections through the next-free links.
  void BuildRuns() {
    // Linkers write the table in address order without overlaps: then each
    // section is one run of its own, which is what the cutting below would
    // give, without its sort and its links.
    bool ordered = true;
    std::uint64_t lastEnd = 0;
    for (const CSection& s : m_sections) {
      if (s.end == s.begin) continue;
      if (s.begin < lastEnd) {
        ordered = false;
        break;
      }
      lastEnd = s.end;
    }
    if (ordered) {
      m_runs.reserve(m_sections.size());
      for (std::size_t k = 0; k < m_sections.size(); ++k) {
        const CSection& s = m_sections[k];
        if (s.end != s.begin) m_runs.push_back({s.begin, s.end, k});
      }
      return;
    }
    std::vector<std::uint64_t> cuts;
    for (const CSection& s : m_sections) {
      if (s.end == s.begin) continue;
      cuts.push_back(s.begin);
      cuts.push_back(s.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.size() < 2) return;
    const std::size_t pieces = cuts.size() - 1;
    constexpr std::size_t kFree = static_cast<std::size_t>(-1);
    std::vector<std::size_t> owner(pieces, kFree);
    std::vector<std::size_t> nextFree(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i) nextFree[i] = i;
    auto find = [&nextFree](std::size_t i) {
      std::size_t root = i;
      while (nextFree[root] != root) root = nextFree[root];
      while (nextFree[i] != root) {
        const std::size_t up = nextFree[i];
        nextFree[i] = root;
        i = up;
      }
      return root;
    };
    for (std::size_t k = 0; k < m_sections.size(); ++k) {
      const CSection& s = m_sections[k];
      if (s.end == s.begin) continue;
      const std::size_t first = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), s.begin) - cuts.begin());
      const std::size_t last = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), s.end) - cuts.begin());
      for (std::size_t i = find(first); i < last; i = find(i)) {
        owner[i] = k;
        nextFree[i] = i + 1;
      }
    }
    for (std::size_t i = 0; i < pieces; ++i) {
      if (owner[i] == kFree) continue;
      if (!m_runs.empty() && m_runs.back().section == owner[i] && m_runs.back().end == cuts[i]) {
        m_runs.back().end = cuts[i + 1];
      } else {
        m_runs.push_back({cuts[i], cuts[i + 1], owner[i]});
      }
    }
  }

  CByteView m_view;
  std::vector<CSection> m_sections;
  std::vector<CRun> m_runs;  // sorted, disjoint
};

// The RVA of data directory index; nullopt when the image has none.
std::optional<std::uint32_t> DirectoryRva(const CByteView& v, const CPeHeaders& h, std::uint32_t index) {
  if (!h.layout) return std::nullopt;
  const auto count = v.U32(h.optional + h.layout->numberOfRvaAndSizes);
  if (!count || *count <= index) return std::nullopt;
  return v.U32(h.optional + h.layout->dataDirectory + 8ull * index);
}

int SignatureOf(const CByteView& v) {
  const auto magic = v.U16(0);
  if (!magic || *magic != kSigMZ) return kSigNone;
  const auto n = NtOffset(v);
  if (!n) return kSigMZ;
  const auto low = v.U16(*n);
  if (!low) return kSigMZ;
  if (*low == kSigNE || *low == kSigLE) return *low;
  const auto sig = v.U32(*n);
  if (sig && *sig == static_cast<std::uint32_t>(kSigPE)) return kSigPE;
  return kSigMZ;
}

}  // namespace

// One image's signature and headers, read when the image is parsed, and its
// section table, sorted when a query first needs it (a signature check needs
// none). Every query of the image answers from here.
struct CPeImage {
  explicit CPeImage(const CByteView& v) : view(v), signature(SignatureOf(v)), headers(ReadHeaders(v)) {}

  const CSectionMap& Sections() const {
    if (!sections) sections.emplace(view, *headers);
    return *sections;
  }

  CByteView view;
  int signature;
  std::optional<CPeHeaders> headers;
  mutable std::optional<CSectionMap> sections;
};

const std::shared_ptr<const CPeImage>& CMappedImage::Parsed() const {
  if (!m_pParsed) m_pParsed = std::make_shared<const CPeImage>(View());
  return m_pParsed;
}

int ImageSignature(const CMappedImage& image) { return image.Parsed()->signature; }

CSubsystemVersion SubsystemVersion(const CMappedImage& image) {
  const CPeImage& pe = *image.Parsed();
  if (pe.signature != kSigPE) return {};
  const auto n = NtOffset(pe.view);
  if (!n) return {};
  const std::uint64_t optional = *n + 24;
  return {pe.view.U16(optional + kMajorSubsystemVersion), pe.view.U16(optional + kMinorSubsystemVersion)};
}

int SectionCount(const CMappedImage& image) {
  const CPeImage& pe = *image.Parsed();
  return pe.headers ? static_cast<int>(pe.headers->sectionCount) : 0;
}

std::uint16_t ImageMachine(const CMappedImage& image) {
  const CPeImage& pe = *image.Parsed();
  const auto n = NtOffset(pe.view);
  if (!n) return 0;
  return pe.view.U16(*n + 4).value_or(0);
}

std::optional<std::uint64_t> RvaToOffset(const CMappedImage& image, std::uint32_t rva) {
  const CPeImage& pe = *image.Parsed();
  if (!pe.headers) return std::nullopt;
  const auto m = pe.Sections().At(rva);
  if (!m || m->file.Size() == 0) return std::nullopt;
  return m->file.Offset();
}

std::optional<CByteView> DirectoryPointer(const CMappedImage& image, std::uint32_t index) {
  const CPeImage& pe = *image.Parsed();
  if (!pe.headers) return std::nullopt;
  const auto rva = DirectoryRva(pe.view, *pe.headers, index);
  if (!rva) return std::nullopt;
  const auto m = pe.Sections().At(*rva);
  if (!m || m->file.Size() == 0) return std::nullopt;
  return m->file;
}

bool FindSectionHeader(const CMappedImage& image, std::uint8_t (&header)[kSectionHeaderSize],
                       std::string_view name) {
  const CPeImage& pe = *image.Parsed();
  if (!pe.headers) return false;
  const CByteView& v = pe.view;
  const CPeHeaders* h = &*pe.headers;
  for (std::uint32_t k = 0; k < h->sectionCount; ++k) {
    std::uint8_t raw[kSectionHeaderSize];
    if (!v.Copy(h->sections + kSectionHeaderSize * k, raw, kSectionHeaderSize)) return false;
    const char* chars = reinterpret_cast<const char*>(raw);
    if (std::string_view(chars, strnlen(chars, 8)) == name) {
      std::memcpy(header, raw, kSectionHeaderSize);
      return true;
    }
  }
  return false;
}

std::vector<std::string> ImportModuleNames(const CMappedImage& image) {
  const CPeImage& pe = *image.Parsed();
  if (!pe.headers) return {};
  const CByteView& v = pe.view;
  const auto dir = DirectoryRva(v, *pe.headers, 1);
  if (!dir || *dir == 0) return {};
  const CSectionMap& sections = pe.Sections();

  // Walk the descriptors as the loader sees them, each read at its RVA. The
  // walk ends at the first descriptor whose Name is 0 (the zeros past a
  // section's backed part are such a one), at one that has no place in the
  // image or in the file, or at the name cap. A name that is absent,
  // unterminated or too long is skipped, and so is an empty one; skipped
  // names take no place under the cap. Every descriptor that goes on must
  // come from the file, so no more are read than the file could hold. The
  // directory's Size is not read: loaders do not read it either, and
  // working images leave it 0.
  std::vector<std::string> names;
  for (std::uint64_t d = 0; names.size() < static_cast<std::size_t>(kMaxImportNames) &&
                            d * kImportDescriptorSize < v.Size();
       ++d) {
    const auto nameRva = sections.U32(*dir + kImportDescriptorSize * d + kDescriptorName);
    if (!nameRva || *nameRva == 0) break;
    // A name longer than the cap is kept cut at it: its module is still an
    // entry of the table, one that no file can be.
    bool cut = false;
    auto name = sections.CStr(*nameRva, kMaxImportNameChars, &cut);
    if (!name || name->empty()) continue;
    names.push_back(std::move(*name));
  }
  return names;
}

int ListImportModules(const CMappedImage& image, std::unique_ptr<char[]>* block) {
  const std::vector<std::string> names = ImportModuleNames(image);
  if (names.empty()) return 0;
  std::size_t total = 0;
  for (const std::string& name : names) total += name.size() + 1;
  // One zero-filled block; the fill supplies the final NUL.
  auto out = std::make_unique<char[]>(total + 1);
  std::memset(out.get(), 0, total + 1);
  char* p = out.get();
  for (const std::string& name : names) {
    std::memcpy(p, name.data(), name.size());
    p += name.size() + 1;
  }
  *block = std::move(out);
  return static_cast<int>(names.size());
}

struct CImageAddresses::CImpl {
  explicit CImpl(std::shared_ptr<const CPeImage> parsed)
      : pe(std::move(parsed)), view(pe->view), headers(*pe->headers), sections(pe->Sections()) {}
  std::shared_ptr<const CPeImage> pe;
  const CByteView& view;
  const CPeHeaders& headers;
  const CSectionMap& sections;
};

CImageAddresses::CImageAddresses(const CMappedImage& image) {
  const std::shared_ptr<const CPeImage>& pe = image.Parsed();
  if (pe->signature != kSigPE || !pe->headers || !pe->headers->layout) return;
  m_pImpl = std::make_unique<CImpl>(pe);
}

CImageAddresses::~CImageAddresses() = default;

bool CImageAddresses::IsPe() const { return m_pImpl != nullptr; }

bool CImageAddresses::IsPlus() const {
  return m_pImpl && m_pImpl->headers.layout->dataDirectory == kPe32PlusLayout.dataDirectory;
}

std::uint64_t CImageAddresses::ImageBase() const {
  if (!m_pImpl) return 0;
  const CByteView& v = m_pImpl->view;
  const std::uint64_t opt = m_pImpl->headers.optional;
  if (IsPlus()) {
    const auto low = v.U32(opt + 24);
    const auto high = v.U32(opt + 28);
    return low && high ? (static_cast<std::uint64_t>(*high) << 32) | *low : 0;
  }
  return v.U32(opt + 28).value_or(0);
}

std::uint64_t CImageAddresses::FileSize() const { return m_pImpl ? m_pImpl->view.Size() : 0; }

std::optional<CDataDirectory> CImageAddresses::Directory(std::uint32_t index) const {
  if (!m_pImpl) return std::nullopt;
  const auto rva = DirectoryRva(m_pImpl->view, m_pImpl->headers, index);
  if (!rva || *rva == 0) return std::nullopt;
  const auto size = m_pImpl->view.U32(m_pImpl->headers.optional + m_pImpl->headers.layout->dataDirectory + 8ull * index + 4);
  return CDataDirectory{*rva, size.value_or(0)};
}

std::optional<std::uint16_t> CImageAddresses::U16(std::uint64_t rva) const {
  if (!m_pImpl) return std::nullopt;
  const auto v = m_pImpl->sections.Le(rva, 2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint32_t> CImageAddresses::U32(std::uint64_t rva) const {
  if (!m_pImpl) return std::nullopt;
  return m_pImpl->sections.U32(rva);
}

std::optional<std::uint64_t> CImageAddresses::U64(std::uint64_t rva) const {
  if (!m_pImpl) return std::nullopt;
  return m_pImpl->sections.Le(rva, 8);
}

std::optional<std::string> CImageAddresses::CStr(std::uint64_t rva, std::size_t maxLen, bool* cut) const {
  if (cut != nullptr) *cut = false;
  if (!m_pImpl) return std::nullopt;
  return m_pImpl->sections.CStr(rva, maxLen, cut);
}

bool CImageAddresses::AppendCStr(std::uint64_t rva, std::size_t maxLen, std::string& out) const {
  return m_pImpl && m_pImpl->sections.AppendCStr(rva, maxLen, out);
}

CByteView CImageAddresses::Backed(std::uint64_t rva, std::uint64_t max) const {
  if (!m_pImpl) return {};
  const auto m = m_pImpl->sections.At(rva);
  if (!m) return {};
  return m->file.Slice(0, max).value_or(CByteView{});
}
