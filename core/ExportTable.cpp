// The export directory, read at its RVA through the image's section lookup.

#include "core/ExportTable.h"

#include <algorithm>
#include <charconv>

#include "core/ImageAddresses.h"
#include "core/MappedImage.h"

namespace {

constexpr std::uint32_t kExportDirectory = 0;
constexpr std::uint64_t kExportName = 12;
constexpr std::uint64_t kExportBase = 16;
constexpr std::uint64_t kNumberOfFunctions = 20;
constexpr std::uint64_t kNumberOfNames = 24;
constexpr std::uint64_t kAddressOfFunctions = 28;
constexpr std::uint64_t kAddressOfNames = 32;
constexpr std::uint64_t kAddressOfNameOrdinals = 36;

}  // namespace

std::optional<CForwarder> ParseForwarder(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return std::nullopt;
  CForwarder f;
  f.module = std::string(text.substr(0, dot));
  const std::string_view target = text.substr(dot + 1);
  if (target.front() == '#') {
    std::uint32_t ordinal = 0;
    const char* first = target.data() + 1;
    const char* last = target.data() + target.size();
    const auto [end, ec] = std::from_chars(first, last, ordinal);
    if (first == last || ec != std::errc() || end != last || ordinal > 0xFFFF) return std::nullopt;
    f.ordinal = ordinal;
  } else {
    f.name = std::string(target);
  }
  return f;
}

const CExport* CExportTable::FindName(std::string_view wanted) const {
  // A plain binary search, which stays within the table however the file
  // ordered it; a name out of order is missed, as the loader misses it.
  std::size_t low = 0;
  std::size_t high = names.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = std::string_view(names[mid].first).compare(wanted);
    if (order == 0) return &exports[names[mid].second];
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

const CExport* CExportTable::FindOrdinal(std::uint32_t ordinal) const {
  auto it = std::lower_bound(exports.begin(), exports.end(), ordinal,
                             [](const CExport& e, std::uint32_t want) { return e.ordinal < want; });
  if (it == exports.end() || it->ordinal != ordinal) return nullptr;
  return &*it;
}

CExportTable ReadExports(const CMappedImage& image) {
  CExportTable table;
  const CImageAddresses a(image);
  if (!a.IsPe()) return table;
  const auto dir = a.Directory(kExportDirectory);
  if (!dir) return table;
  const auto base = a.U32(dir->rva + kExportBase);
  const auto functionCount = a.U32(dir->rva + kNumberOfFunctions);
  const auto nameCount = a.U32(dir->rva + kNumberOfNames);
  const auto functions = a.U32(dir->rva + kAddressOfFunctions);
  const auto names = a.U32(dir->rva + kAddressOfNames);
  const auto nameOrdinals = a.U32(dir->rva + kAddressOfNameOrdinals);
  if (!base || !functionCount || !nameCount || !functions || !names || !nameOrdinals) return table;
  table.present = true;
  table.ordinalBase = *base;
  if (const auto nameRva = a.U32(dir->rva + kExportName); nameRva && *nameRva != 0) {
    table.name = a.CStr(*nameRva, kMaxExportNameChars);
  }

  // Each table is read entry by entry up to its count, the cap, and what the
  // file could hold; an entry that cannot be read ends its table.
  const std::uint64_t fileSize = a.FileSize();
  const std::uint64_t slots = std::min<std::uint64_t>(*functionCount, kMaxExports);
  if (slots < *functionCount) table.truncated = true;
  const std::uint64_t dirEnd = static_cast<std::uint64_t>(dir->rva) + dir->size;
  // Where each address-table slot went in exports; kNone for an unused one.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slotIndex;
  for (std::uint64_t i = 0; i < slots && i * 4 < fileSize; ++i) {
    // Ordinals are 32-bit: the slots past the last one name nothing (and
    // exports stays in ordinal order).
    if (*base + i > 0xFFFFFFFFull) {
      table.truncated = true;
      break;
    }
    const auto rva = a.U32(*functions + 4 * i);
    if (!rva) {
      ++table.unreadable;
      break;
    }
    if (*rva == 0) {
      slotIndex.push_back(kNone);
      continue;
    }
    CExport e;
    e.ordinal = static_cast<std::uint32_t>(*base + i);
    // An address inside the export directory is a forwarder string.
    if (*rva >= dir->rva && *rva < dirEnd) {
      e.forwarder = a.CStr(*rva, kMaxExportNameChars);
      if (!e.forwarder) {
        ++table.unreadable;
        e.rva = *rva;
      }
    } else {
      e.rva = *rva;
    }
    slotIndex.push_back(table.exports.size());
    table.exports.push_back(std::move(e));
  }

  const std::uint64_t nameSlots = std::min<std::uint64_t>(*nameCount, kMaxExports);
  if (nameSlots < *nameCount) table.truncated = true;
  for (std::uint64_t i = 0; i < nameSlots && i * 4 < fileSize; ++i) {
    const auto nameRva = a.U32(*names + 4 * i);
    const auto index = a.U16(*nameOrdinals + 2 * i);
    if (!nameRva || !index) {
      ++table.unreadable;
      break;
    }
    auto name = a.CStr(*nameRva, kMaxExportNameChars);
    if (!name || *index >= slotIndex.size() || slotIndex[*index] == kNone) {
      ++table.unreadable;
      continue;
    }
    CExport& e = table.exports[slotIndex[*index]];
    if (!e.name) e.name = *name;
    table.names.emplace_back(std::move(*name), slotIndex[*index]);
  }
  return table;
}
