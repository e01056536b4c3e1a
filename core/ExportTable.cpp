// The export directory, read at its RVA through the image's section lookup.

#include "core/ExportTable.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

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

std::uint64_t NameKey(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < name.size()) key |= static_cast<unsigned char>(name[i]);
  }
  return key;
}

const CExport* CExportTable::FindName(std::string_view wanted, std::optional<std::uint32_t> hint) const {
  const auto exportOf = [this](const CName& n) -> const CExport* {
    return n.index == CName::kNothing ? nullptr : &exports[n.index];
  };
  // The name at the hint is taken when it is the one wanted, whatever it
  // refers to: the loader searches no further.
  if (hint && *hint < names.size()) {
    const CName& n = names[*hint];
    if (n.readable && Name(n) == wanted) return exportOf(n);
  }
  // The loader's binary search, step for step: the middle of the places
  // left, rounded down, each name compared byte by byte, so that a table
  // out of order gives what it gives the loader. Most steps are decided by
  // the names' first eight bytes.
  const std::uint64_t wantedKey = NameKey(wanted);
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(names.size()) - 1;
  while (low <= high) {
    const std::int64_t mid = (low + high) / 2;
    const CName& n = names[static_cast<std::size_t>(mid)];
    if (!n.readable) return nullptr;  // where the loader cannot read on
    const int order = n.key != wantedKey ? (n.key < wantedKey ? -1 : 1) : Name(n).compare(wanted);
    if (order == 0) return exportOf(n);
    if (order > 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

const CExport* CExportTable::FindOrdinal(std::uint32_t ordinal) const {
  // Slots in 32 bits, as the loader subtracts the base; exports are in slot
  // order.
  const std::uint32_t slot = ordinal - ordinalBase;
  const auto slotOf = [this](const CExport& e) { return static_cast<std::uint32_t>(e.ordinal - ordinalBase); };
  auto it = std::lower_bound(exports.begin(), exports.end(), slot,
                             [&](const CExport& e, std::uint32_t want) { return slotOf(e) < want; });
  if (it == exports.end() || slotOf(*it) != slot) return nullptr;
  return &*it;
}

CExportTable ReadExports(const CMappedImage& image, EExportNames entryNames) {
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
  CImageTableReader<4> functionRvas(a, *functions);
  // Room for every slot the file could hold, so that entries are not moved
  // as the tables grow (a count far past the file's size reserves no more).
  const std::uint64_t slotRoom = std::min<std::uint64_t>(slots, fileSize / 4);
  slotIndex.reserve(slotRoom);
  table.exports.reserve(slotRoom);
  // Bytes of the forwarder strings kept: each entry keeps its own, so slots
  // that share one string would cost its length each.
  std::uint64_t forwarderBytes = 0;
  for (std::uint64_t i = 0; i < slots && i * 4 < fileSize; ++i) {
    const std::optional<std::uint64_t> rva = functionRvas[i];  // four bytes: below 2^32
    if (!rva) {
      ++table.unreadable;
      break;
    }
    if (*rva == 0) {
      slotIndex.push_back(kNone);
      continue;
    }
    CExport e;
    e.ordinal = static_cast<std::uint32_t>(*base + i);  // modulo 2^32, as the loader adds
    // An address inside the export directory is a forwarder string.
    if (*rva >= dir->rva && *rva < dirEnd) {
      e.forwarder = a.CStr(*rva, kMaxExportNameChars);
      if (!e.forwarder) {
        ++table.unreadable;
        e.rva = static_cast<std::uint32_t>(*rva);
      } else if (forwarderBytes + e.forwarder->size() > fileSize) {
        table.cappedByFile = true;  // the slots from here on are not read
        break;
      } else {
        forwarderBytes += e.forwarder->size();
      }
    } else {
      e.rva = static_cast<std::uint32_t>(*rva);
    }
    slotIndex.push_back(table.exports.size());
    table.exports.push_back(std::move(e));
  }

  const std::uint64_t nameSlots = std::min<std::uint64_t>(*nameCount, kMaxExports);
  if (nameSlots < *nameCount) table.truncated = true;
  table.names.reserve(std::min<std::uint64_t>(nameSlots, fileSize / 4));
  CImageTableReader<4> nameRvas(a, *names);
  CImageTableReader<2> nameIndexes(a, *nameOrdinals);
  // A name is read once per address, however many pointers share it. Sound
  // tables give every name an address of its own, so the addresses are only
  // kept once the text would pass the file's size: from then on a name met
  // before is taken from the place that read it, and a new one that does not
  // fit ends the table.
  std::vector<std::uint32_t> addressOf;  // per place of names, until byAddress is made
  std::unordered_map<std::uint32_t, std::size_t> byAddress;  // name address -> the first place of it
  bool interning = false;
  auto startInterning = [&] {
    interning = true;
    byAddress.reserve(addressOf.size());
    for (std::size_t k = 0; k < addressOf.size(); ++k) byAddress.emplace(addressOf[k], k);
    addressOf = {};
  };
  // Bytes of the names given to entries so far, against the same cap.
  std::uint64_t entryNameBytes = 0;
  for (std::uint64_t i = 0; i < nameSlots && i * 4 < fileSize; ++i) {
    const auto nameRva = nameRvas[i];
    const auto index = nameIndexes[i];
    if (!nameRva || !index) {
      ++table.unreadable;
      break;
    }
    // Every place of the table keeps an entry, so that the loader's search
    // steps on the names it steps on; a place whose address was met before
    // takes that place's name without reading it again.
    CExportTable::CName n;
    const auto met = interning ? byAddress.find(*nameRva) : byAddress.end();
    if (met != byAddress.end()) {
      n = table.names[met->second];
    } else {
      const std::size_t offset = table.nameText.size();
      if (!a.AppendCStr(*nameRva, kMaxExportNameChars, table.nameText)) {
        n.readable = false;
      } else if (table.nameText.size() > fileSize) {
        table.nameText.resize(offset);
        if (!interning) startInterning();
        const auto again = byAddress.find(*nameRva);
        if (again == byAddress.end()) {
          table.cappedByFile = true;
          break;
        }
        n = table.names[again->second];
      } else {
        const std::string_view text(table.nameText.data() + offset, table.nameText.size() - offset);
        n.offset = static_cast<std::uint32_t>(offset);
        n.length = static_cast<std::uint32_t>(text.size());
        n.key = NameKey(text);
      }
      if (interning) byAddress.emplace(*nameRva, table.names.size());
    }
    if (!interning) addressOf.push_back(*nameRva);
    n.index = CExportTable::CName::kNothing;
    CExportTable::CName& placed = table.names.emplace_back(n);
    if (!placed.readable) {
      ++table.unreadable;
      continue;
    }
    if (*index >= slotIndex.size() || slotIndex[*index] == kNone) {
      ++table.unreadable;  // a name for an unused slot or none: found, it binds nothing
      continue;
    }
    placed.index = slotIndex[*index];
    CExport& e = table.exports[placed.index];
    if (!e.name && entryNames == EExportNames::onEntries && !table.cappedByFile) {
      if (entryNameBytes + placed.length <= fileSize) {
        e.name = std::string(table.Name(placed));
        entryNameBytes += placed.length;
      } else {
        // The rest of the entries go without their names.
        table.cappedByFile = true;
      }
    }
  }
  return table;
}
