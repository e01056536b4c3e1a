#pragma once
// The exports of an image: the export directory's DLL name, ordinal base and
// entries, with forwarders. Read only when asked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CMappedImage;

// Most entries read from the export address table and from the name pointer
// table; the rest are dropped.
inline constexpr std::size_t kMaxExports = 65536;
// Longest export name, DLL name or forwarder string; a longer one is unreadable.
inline constexpr std::size_t kMaxExportNameChars = 4096;

struct CExport {
  std::uint32_t ordinal = 0;
  std::optional<std::string> name;       // the first name that refers to it
  std::optional<std::uint32_t> rva;      // none for a forwarder
  std::optional<std::string> forwarder;  // "MODULE.Function" or "MODULE.#12"
};

struct CExportTable {
  bool present = false;  // the image has an export directory that could be read
  std::optional<std::string> name;
  std::uint32_t ordinalBase = 0;
  // In the address table's order, unused slots left out. An entry's ordinal
  // is the base plus its slot, modulo 2^32 as the loader computes it: past
  // 0xFFFFFFFF the ordinals go on from 0.
  std::vector<CExport> exports;
  // Entries of either table that could not be read or refer to nothing.
  std::size_t unreadable = 0;
  bool truncated = false;  // a table went on past kMaxExports entries
  // The names or the forwarder strings took more bytes than the file has:
  // the address table's slots or the name pointers past that point were not
  // read, or (entries that carry their names) the entries named after it
  // carry none. Each name is read once however many pointers share it, and
  // a sound table keeps each string once, so it never comes near.
  bool cappedByFile = false;

  // The export the loader binds an import of a name to: first the name at
  // the import's hint (its index in the name pointer table), then the
  // loader's binary search over the table (which a linker sorts by byte
  // value; an unsorted table is searched all the same, and may miss). Null
  // when it finds none, when the name it finds refers to no export, and when
  // the search meets a name it cannot read. Letter case counts, as it does
  // for the loader.
  const CExport* FindName(std::string_view wanted, std::optional<std::uint32_t> hint = std::nullopt) const;
  // The export at the ordinal's slot (the ordinal less the base, modulo
  // 2^32).
  const CExport* FindOrdinal(std::uint32_t ordinal) const;

  // The name pointer table in its own order, one entry per place read: each
  // name's place in nameText and the index in exports of the entry it names.
  struct CName {
    static constexpr std::size_t kNothing = static_cast<std::size_t>(-1);
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::size_t index = kNothing;  // kNothing: an unused slot or none at all
    // The first eight bytes, the first the highest, zeros past the end: two
    // names whose keys differ are in the keys' order (see NameKey).
    std::uint64_t key = 0;
    bool readable = true;  // false: the string could not be read (offset and length 0)
  };
  std::vector<CName> names;
  std::string nameText;  // the names one after another, each address's once
  std::string_view Name(const CName& n) const { return std::string_view(nameText.data() + n.offset, n.length); }
};

// A name's first eight bytes as one number, the first byte the highest and
// zeros past its end: where the keys of two names differ, they order as the
// names do byte by byte.
std::uint64_t NameKey(std::string_view name);

// A forwarder string split at its last dot: the module (without ".dll") and
// either a function name or, after '#', an ordinal.
struct CForwarder {
  std::string module;
  std::optional<std::string> name;
  std::optional<std::uint32_t> ordinal;
};
std::optional<CForwarder> ParseForwarder(std::string_view text);

// Whether the entries carry their names (CExport::name) or only the name
// index has them (FindName and names work the same either way): a reader
// that only looks names up spares a copy of each.
enum class EExportNames { onEntries, indexOnly };

// Nothing (present false) for an image that is not PE32 or PE32+ or has no
// export directory.
CExportTable ReadExports(const CMappedImage& image, EExportNames names = EExportNames::onEntries);
