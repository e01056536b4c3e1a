/*
 * Builds PE images whose tables refer many times to the same few bytes. Each builder has PeImage
 * lay out a valid small image, then patches the built bytes in place, so RVAs are turned into file
 * offsets only after Build. The import and name-export builders first reserve a ".shared" section
 * sized for their tables, while the forwarder builder rewrites the address table already there.
 * Zero counts are refused with an exception before anything is built.
 */
#include "tools/imagegen/SharedTables.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velkin::imagegen {

namespace {

// Where the shared bytes go: the first address after .text, before the
// sections the builder adds itself.
constexpr std::uint32_t kSharedRva = 0x2000;

// Rounds up in 64 bits and checks the limit before narrowing, so a large product cannot wrap into
// a small size. For example, 0x201 aligned to 0x200 gives 0x400.
std::uint32_t AlignUp(std::uint64_t v, std::uint32_t a) {
  const std::uint64_t up = (v + a - 1) / a * a;
  if (up > 0x7FFFFFFFu) throw std::length_error("shared tables larger than 2 GiB");
  return static_cast<std::uint32_t>(up);
}

}  // namespace

// Padding never cuts the digits, and 'F' is no decimal digit, so different numbers keep different
// names: 1 and 11 at two characters give "1F" and "11".
std::string SharedName(std::uint32_t i, std::size_t chars) {
  std::string name = std::to_string(i);
  if (name.size() < chars) name.append(chars - name.size(), 'F');
  return name;
}

Bytes SharedImports(const SharedImportsDef& def) {
  if (def.names == 0 || def.entries == 0) throw std::invalid_argument("shared imports need an entry and a name");
  const std::uint32_t width = def.plus ? 8 : 4;
  // The extra entry is the table's terminator; the loop below leaves it unwritten.
  const std::uint32_t tableSize = AlignUp((std::uint64_t{def.entries} + 1) * width, 2);
  // Two hint bytes, the longest name and its NUL, kept even: 16 characters need 19 bytes, so 20.
  const std::uint32_t entrySize = AlignUp(2 + std::max(def.nameChars, SharedName(def.names - 1, 0).size()) + 1, 2);
  const std::uint32_t written = def.byOrdinal ? 0 : def.names;  // hint/name entries
  const std::uint32_t rawSize = AlignUp(tableSize + std::uint64_t{written} * entrySize, 0x200);
  PeImage image = def.plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  image.Section(".shared", kSharedRva, rawSize);
  for (int d = 0; d < def.descriptors; ++d) {
    image.Import(def.oneModule ? std::string("shared.dll") : "m" + std::to_string(d) + ".dll", {});
  }
  Bytes b = image.Build();
  const std::uint32_t shared = PeLayout::RvaToOffset(b, kSharedRva);
  for (std::uint32_t n = 0; n < written; ++n) {
    const std::uint32_t at = shared + tableSize + n * entrySize;
    PutU16(b, at, static_cast<std::uint16_t>(n));
    PutBytes(b, at + 2, SharedName(n, def.nameChars));
  }
  for (std::uint32_t i = 0; i < def.entries; ++i) {
    const std::uint64_t ordinalFlag = def.plus ? 0x8000000000000000ull : 0x80000000ull;
    // The modulo keeps ordinals within 1 to 0xFFFF: entry 65535 starts again at 1.
    const std::uint64_t value = def.byOrdinal ? ordinalFlag | ((i % 0xFFFF) + 1)
                                              : kSharedRva + tableSize + (i % def.names) * entrySize;
    if (def.plus) {
      PutU64(b, shared + std::size_t{i} * width, value);
    } else {
      PutU32(b, shared + std::size_t{i} * width, static_cast<std::uint32_t>(value));
    }
  }
  // The descriptor's first field is the RVA of its lookup table.
  for (int d = 0; d < def.descriptors; ++d) PutU32(b, PeLayout::ImportDescriptor(b, d), kSharedRva);
  return b;
}

Bytes SharedNameExports(const std::string& dllName, std::uint32_t count, std::size_t nameChars,
                        std::uint32_t spread) {
  if (count == 0 || spread == 0) throw std::invalid_argument("shared exports need an export and a spread");
  // Six bytes per export: a 4-byte name pointer and a 2-byte ordinal index.
  const std::uint32_t rawSize = AlignUp(std::uint64_t{count} * 6, 0x200);
  PeImage image = PeImage::Pe32().Dll().ExportName(dllName).Section(".shared", kSharedRva, rawSize);
  image.Export({1, SharedName(0, nameChars)});
  for (std::uint32_t ordinal = 2; ordinal <= count; ++ordinal) image.Export({ordinal});
  Bytes b = image.Build();
  const std::uint32_t dir = PeLayout::Directory(b, 0);
  // Must be read before AddressOfNames is overwritten below, as it follows the builder's own table
  // to the single name.
  const std::uint32_t nameRva = GetU32(b, PeLayout::RvaToOffset(b, GetU32(b, dir + 32)));
  const std::uint32_t shared = PeLayout::RvaToOffset(b, kSharedRva);
  const std::uint32_t ordinals = count * 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    PutU32(b, shared + 4 * i, nameRva + i % spread);
    PutU16(b, shared + ordinals + 2 * i, static_cast<std::uint16_t>(i));
  }
  PutU32(b, dir + 24, count);                    // NumberOfNames
  PutU32(b, dir + 32, kSharedRva);               // AddressOfNames
  PutU32(b, dir + 36, kSharedRva + ordinals);    // AddressOfNameOrdinals
  return b;
}

Bytes SharedForwarderExports(const std::string& dllName, std::uint32_t count, std::size_t chars) {
  if (count == 0) throw std::invalid_argument("shared forwarders need an export");
  // "MOD." takes four of the characters, so 10 gives "MOD.0FFFFF"; 4 or fewer give "MOD.0".
  const std::string forwarder = "MOD." + SharedName(0, chars > 4 ? chars - 4 : 1);
  PeImage image = PeImage::Pe32().Dll().ExportName(dllName);
  image.Export({1, "", 0, forwarder});
  for (std::uint32_t ordinal = 2; ordinal <= count; ++ordinal) image.Export({ordinal});
  Bytes b = image.Build();
  const std::uint32_t dir = PeLayout::Directory(b, 0);
  const std::uint32_t table = PeLayout::RvaToOffset(b, GetU32(b, dir + 28));
  const std::uint32_t first = GetU32(b, table);
  // Entry 0 already holds the forwarder string's RVA, so copying it makes every export a
  // forwarder.
  for (std::uint32_t i = 1; i < count; ++i) PutU32(b, table + 4 * i, first);
  return b;
}

}  // namespace velkin::imagegen
