// Queries over the headers of a PE image. Every field is read through the
// bounds-checked view: a header, table or name that lies partly or wholly past
// the end of the file counts as absent.

#include <cstring>
#include <string>
#include <vector>

#include "core/MappedImage.h"

namespace {

constexpr std::uint64_t kLfanewOffset = 0x3C;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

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
  CPeLayout layout = kPe32Layout;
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
  const auto magic = v.U16(h.optional);
  h.layout = (magic && *magic == kMagicPe32Plus) ? kPe32PlusLayout : kPe32Layout;
  return h;
}

struct CSection {
  char name[8];
  std::uint32_t virtualAddress;
  std::uint32_t sizeOfRawData;
  std::uint32_t pointerToRawData;
};

std::optional<CSection> ReadSection(const CByteView& v, const CPeHeaders& h, std::uint32_t k) {
  std::uint8_t raw[kSectionHeaderSize];
  if (!v.Copy(h.sections + 40ull * k, raw, kSectionHeaderSize)) return std::nullopt;
  auto le32 = [&raw](std::size_t at) {
    return static_cast<std::uint32_t>(raw[at]) | (static_cast<std::uint32_t>(raw[at + 1]) << 8) |
           (static_cast<std::uint32_t>(raw[at + 2]) << 16) | (static_cast<std::uint32_t>(raw[at + 3]) << 24);
  };
  CSection s{};
  std::memcpy(s.name, raw, 8);
  s.virtualAddress = le32(12);
  s.sizeOfRawData = le32(16);
  s.pointerToRawData = le32(20);
  return s;
}

bool SectionHolds(const CSection& s, std::uint32_t rva) {
  return s.virtualAddress <= rva &&
         static_cast<std::uint64_t>(rva) < static_cast<std::uint64_t>(s.virtualAddress) + s.sizeOfRawData;
}

std::optional<std::uint64_t> RvaToOffsetIn(const CByteView& v, const CPeHeaders& h, std::uint32_t rva) {
  for (std::uint32_t k = 0; k < h.sectionCount; ++k) {
    const auto s = ReadSection(v, h, k);
    if (!s) break;  // the rest of the table lies past the end of the file
    if (SectionHolds(*s, rva)) {
      return static_cast<std::uint64_t>(s->pointerToRawData) + (rva - s->virtualAddress);
    }
  }
  return std::nullopt;
}

}  // namespace

int ImageSignature(const CMappedImage& image) {
  const CByteView v = image.View();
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

bool CopyOptionalHeader(const CMappedImage& image, std::uint8_t (&header)[kOptionalHeaderCopy]) {
  if (ImageSignature(image) != kSigPE) return false;
  const CByteView v = image.View();
  const auto n = NtOffset(v);
  return n && v.Copy(*n + 24, header, kOptionalHeaderCopy);
}

int SectionCount(const CMappedImage& image) {
  const auto h = ReadHeaders(image.View());
  return h ? static_cast<int>(h->sectionCount) : 0;
}

std::uint16_t ImageMachine(const CMappedImage& image) {
  const CByteView v = image.View();
  const auto n = NtOffset(v);
  if (!n) return 0;
  return v.U16(*n + 4).value_or(0);
}

std::optional<std::uint64_t> RvaToOffset(const CMappedImage& image, std::uint32_t rva) {
  const CByteView v = image.View();
  const auto h = ReadHeaders(v);
  if (!h) return std::nullopt;
  return RvaToOffsetIn(v, *h, rva);
}

std::optional<CByteView> DirectoryPointer(const CMappedImage& image, std::uint32_t index) {
  const CByteView v = image.View();
  const auto h = ReadHeaders(v);
  if (!h) return std::nullopt;
  const auto count = v.U32(h->optional + h->layout.numberOfRvaAndSizes);
  if (!count || *count <= index) return std::nullopt;
  const auto rva = v.U32(h->optional + h->layout.dataDirectory + 8ull * index);
  if (!rva) return std::nullopt;
  const auto off = RvaToOffsetIn(v, *h, *rva);
  if (!off) return std::nullopt;
  return v.From(*off);
}

bool FindSectionHeader(const CMappedImage& image, std::uint8_t (&header)[kSectionHeaderSize],
                       std::string_view name) {
  const CByteView v = image.View();
  const auto h = ReadHeaders(v);
  if (!h) return false;
  for (std::uint32_t k = 0; k < h->sectionCount; ++k) {
    std::uint8_t raw[kSectionHeaderSize];
    if (!v.Copy(h->sections + 40ull * k, raw, kSectionHeaderSize)) return false;
    const char* chars = reinterpret_cast<const char*>(raw);
    if (std::string_view(chars, strnlen(chars, 8)) == name) {
      std::memcpy(header, raw, kSectionHeaderSize);
      return true;
    }
  }
  return false;
}

int ListImportModules(const CMappedImage& image, std::unique_ptr<char[]>* block) {
  const CByteView v = image.View();
  const auto h = ReadHeaders(v);
  const auto dir = DirectoryPointer(image, 1);
  if (!h || !dir) return 0;

  // First pass: find the names, each through the section that holds its RVA,
  // and size the block. A descriptor past the end of the file ends the array
  // like the terminator would; a name that is absent or unterminated is
  // skipped, and so is an empty one (in the block it would end the list and
  // hide the names after it). At most kMaxImportNames descriptors are looked
  // at, so an array without a terminator cannot make the walk run on.
  constexpr std::size_t kMaxNameChars = 4096;
  std::vector<std::string> names;
  int count = 0;
  std::uint64_t total = 0;
  for (std::uint64_t d = 0; d < static_cast<std::uint64_t>(kMaxImportNames); ++d) {
    const std::uint64_t at = 20 * d + 12;
    const auto nameRva = dir->U32(at);
    if (!nameRva || *nameRva == 0) break;
    const auto off = RvaToOffsetIn(v, *h, *nameRva);
    if (!off) continue;
    const auto name = v.CStr(*off, kMaxNameChars);
    if (!name || name->empty()) continue;
    total += name->size() + 1;
    names.push_back(std::move(*name));
    ++count;
  }
  if (count == 0) return 0;

  // Second pass: one zero-filled block; the fill supplies the final NUL.
  auto out = std::make_unique<char[]>(static_cast<std::size_t>(total) + 1);
  std::memset(out.get(), 0, static_cast<std::size_t>(total) + 1);
  char* p = out.get();
  for (int i = 0; i < count; ++i) {
    std::memcpy(p, names[i].data(), names[i].size());
    p += names[i].size() + 1;
  }
  *block = std::move(out);
  return count;
}
