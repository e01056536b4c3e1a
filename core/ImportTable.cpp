// Import lookup tables and delay-load descriptors, read at their RVAs through
// the image's section lookup.

#include "core/ImportTable.h"

#include <optional>

#include "core/ImageAddresses.h"
#include "core/MappedImage.h"

namespace {

constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kDelayImportDirectory = 13;
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kDelayDescriptorSize = 32;
constexpr std::uint32_t kDelayAttributesRva = 1;  // bit 0: the fields are RVAs, not VAs
constexpr std::uint64_t kOrdinalFlag32 = 0x80000000ull;
constexpr std::uint64_t kOrdinalFlag64 = 0x8000000000000000ull;
constexpr std::uint64_t kHintNameMask = 0x7FFFFFFFull;

// What is left of the file's shares of entries and of name bytes, taken
// from by every lookup table of the file in turn.
struct CFileShare {
  std::uint64_t entries = 0;
  std::uint64_t nameBytes = 0;
};

// The function entries of one lookup table at rva, ended by a zero entry, by
// one that cannot be read, by the cap or by the end of the file's share.
// toRva turns a hint/name pointer into an RVA (old delay descriptors hold VAs).
template <typename ToRva>
void ReadThunks(const CImageAddresses& image, std::uint64_t rva, CImportedModule& module, CFileShare& share,
                ToRva toRva) {
  const bool plus = image.IsPlus();
  const std::uint64_t width = plus ? 8 : 4;
  const std::uint64_t ordinalFlag = plus ? kOrdinalFlag64 : kOrdinalFlag32;
  CImageTableReader<8> wide(image, rva);
  CImageTableReader<4> narrow(image, rva);
  // Every entry read must come from the file, so no more are read than the
  // file could hold.
  for (std::uint64_t i = 0; i * width < image.FileSize(); ++i) {
    const std::optional<std::uint64_t> thunk = plus ? wide[i] : narrow[i];
    if (!thunk || *thunk == 0) return;
    if (module.functions.size() + module.unreadable >= kMaxImportedFunctions) {
      module.truncated = true;
      return;
    }
    if (share.entries == 0) {
      module.cappedByFile = true;
      return;
    }
    --share.entries;
    CImportedFunction f;
    if ((*thunk & ordinalFlag) != 0) {
      f.byOrdinal = true;
      f.ordinal = static_cast<std::uint16_t>(*thunk);
      module.functions.push_back(std::move(f));
      continue;
    }
    const std::optional<std::uint64_t> entry = toRva(*thunk & (plus ? ~kOrdinalFlag64 : kHintNameMask));
    const auto hint = entry ? image.U16(*entry) : std::nullopt;
    auto name = hint ? image.CStr(*entry + 2, kMaxFunctionNameChars) : std::nullopt;
    if (!name) {
      ++module.unreadable;
      continue;
    }
    if (name->size() > share.nameBytes) {
      share.entries = 0;  // nothing more is read from the file's tables
      module.cappedByFile = true;
      return;
    }
    share.nameBytes -= name->size();
    f.hint = *hint;
    f.name = std::move(*name);
    module.functions.push_back(std::move(f));
  }
}

void ReadDirectImports(const CImageAddresses& image, CFileShare& share, std::vector<CImportedModule>& out) {
  const auto dir = image.Directory(kImportDirectory);
  if (!dir) return;
  std::size_t taken = 0;
  for (std::uint64_t d = 0; taken < static_cast<std::size_t>(kMaxImportNames) &&
                            d * kImportDescriptorSize < image.FileSize();
       ++d) {
    const std::uint64_t at = dir->rva + kImportDescriptorSize * d;
    const auto nameRva = image.U32(at + 12);
    if (!nameRva || *nameRva == 0) break;
    bool cut = false;
    auto name = image.CStr(*nameRva, kMaxImportNameChars, &cut);
    if (!name || name->empty()) continue;
    ++taken;
    CImportedModule module;
    module.name = std::move(*name);
    module.cut = cut;
    // Older linkers leave OriginalFirstThunk 0; the FirstThunk array then
    // holds the same entries until the loader binds it.
    const std::uint32_t lookup = image.U32(at).value_or(0);
    const std::uint32_t table = lookup != 0 ? lookup : image.U32(at + 16).value_or(0);
    if (table != 0) {
      ReadThunks(image, table, module, share, [](std::uint64_t v) { return std::optional<std::uint64_t>(v); });
    }
    out.push_back(std::move(module));
  }
}

void ReadDelayImports(const CImageAddresses& image, CFileShare& share, std::vector<CImportedModule>& out) {
  const auto dir = image.Directory(kDelayImportDirectory);
  if (!dir) return;
  const std::uint64_t base = image.ImageBase();
  std::size_t taken = 0;
  for (std::uint64_t d = 0; taken < kMaxDelayModules && d * kDelayDescriptorSize < image.FileSize(); ++d) {
    const std::uint64_t at = dir->rva + kDelayDescriptorSize * d;
    const auto attributes = image.U32(at);
    const auto nameField = image.U32(at + 4);
    if (!attributes || !nameField || *nameField == 0) break;
    // The old form holds virtual addresses: less ImageBase they are RVAs.
    const bool rvas = (*attributes & kDelayAttributesRva) != 0;
    auto toRva = [rvas, base](std::uint64_t v) -> std::optional<std::uint64_t> {
      if (rvas) return v;
      if (v < base) return std::nullopt;
      return v - base;
    };
    const auto nameRva = toRva(*nameField);
    auto name = nameRva ? image.CStr(*nameRva, kMaxImportNameChars) : std::nullopt;
    if (!name || name->empty()) continue;
    ++taken;
    CImportedModule module;
    module.name = std::move(*name);
    module.delay = true;
    const std::uint32_t nameTable = image.U32(at + 16).value_or(0);
    const auto tableRva = nameTable != 0 ? toRva(nameTable) : std::nullopt;
    if (tableRva) ReadThunks(image, *tableRva, module, share, toRva);
    out.push_back(std::move(module));
  }
}

}  // namespace

std::vector<CImportedModule> ReadImports(const CMappedImage& image) {
  std::vector<CImportedModule> out;
  const CImageAddresses addresses(image);
  if (!addresses.IsPe()) return out;
  CFileShare share;
  share.entries = addresses.FileSize() / (addresses.IsPlus() ? 8 : 4);
  share.nameBytes = addresses.FileSize();
  ReadDirectImports(addresses, share, out);
  ReadDelayImports(addresses, share, out);
  return out;
}
