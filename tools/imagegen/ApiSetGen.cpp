/*
 * Serialises a list of API-set definitions into the binary schema of version 6, 4 or 2, and can
 * wrap the result in a DLL image. Definitions pile up in the builder through chained calls, and
 * nothing is encoded or checked until Build. Build first reserves zeroed table space, then appends
 * strings behind it and patches their offsets into the tables, so space for a table must exist
 * before the strings that follow it. The layout helpers go the other way, finding version 6
 * records from offsets stored in the bytes.
 */
#include "tools/imagegen/ApiSetGen.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velkin::imagegen {

namespace {

constexpr std::uint32_t kV6HeaderSize = 28;
constexpr std::uint32_t kV6EntrySize = 24;
constexpr std::uint32_t kV6HashSize = 8;
constexpr std::uint32_t kV6ValueSize = 20;
constexpr std::uint32_t kSealed = 1;

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::uint32_t Size32(std::size_t v) {
  if (v > 0xFFFFFFFFu) throw std::length_error("schema larger than 4 GiB");
  return static_cast<std::uint32_t>(v);
}

// The strings, appended after the tables; each call returns its offset.
class StringArea {
 public:
  // Holds the buffer by reference and hands out offsets, not pointers, since each append may
  // reallocate it.
  explicit StringArea(Bytes& b) : m_b(b) {}
  // Offset and byte length of s stored as UTF-16LE; (0, 0) for "".
  std::pair<std::uint32_t, std::uint32_t> Add(const std::string& s) {
    // Zero padding after the text keeps the next item on a 4-byte boundary but is not counted in
    // the length: "abc" added at offset 152 takes 8 bytes and returns (152, 6).
    if (s.empty()) return {0, 0};
    const std::uint32_t off = Size32(m_b.size());
    for (const char c : s) {
      m_b.push_back(static_cast<std::uint8_t>(c));
      m_b.push_back(0);
    }
    while (m_b.size() % 4 != 0) m_b.push_back(0);
    return {off, Size32(s.size() * 2)};
  }

 private:
  Bytes& m_b;
};

// The prefix is matched in any case, but the rest keeps its spelling. A name shorter than four
// characters comes back unchanged.
std::string WithoutPrefix(const std::string& name) {
  const std::string lower = Lower(name.substr(0, 4));
  return lower == "api-" || lower == "ext-" ? name.substr(4) : name;
}

}  // namespace

// Appends without looking for an equal name, so setting a name twice gives two entries.
ApiSetBuilder& ApiSetBuilder::Set(std::string name, std::vector<ApiSetValue> values) {
  m_sets.push_back({std::move(name), std::move(values)});
  return *this;
}

ApiSetBuilder& ApiSetBuilder::Set(std::string name, std::string host) {
  return Set(std::move(name), std::vector<ApiSetValue>{{"", std::move(host)}});
}

ApiSetBuilder& ApiSetBuilder::HashFactor(std::uint32_t factor) {
  m_nHashFactor = factor;
  return *this;
}

// Arithmetic wraps modulo 2^32. With factor 31, "ab" gives 97 * 31 + 98 = 3105.
std::uint32_t ApiSetBuilder::Hash(const std::string& hashedName, std::uint32_t factor) {
  std::uint32_t hash = 0;
  for (const char c : hashedName) hash = hash * factor + static_cast<std::uint8_t>(c);
  return hash;
}

Bytes ApiSetBuilder::Build() const {
  Bytes b;
  const std::uint32_t n = Size32(m_sets.size());
  StringArea strings(b);
  if (m_nVersion == 6) {
    std::size_t valueTotal = 0;
    for (const SetDef& s : m_sets) valueTotal += s.values.size();
    const std::uint32_t entries = kV6HeaderSize;
    const std::uint32_t hashes = entries + kV6EntrySize * n;
    const std::uint32_t values = hashes + kV6HashSize * n;
    // All fixed-size tables are reserved before any string is added. With 2 sets and 3 values in
    // total, entries start at 28, hashes at 76, values at 92 and strings at 152.
    b.resize(values + kV6ValueSize * valueTotal, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hashTable;
    std::uint32_t nextValue = values;
    for (std::uint32_t i = 0; i < n; ++i) {
      const SetDef& s = m_sets[i];
      const std::size_t dash = s.name.rfind('-');
      // The hash covers the name up to its last dash, or all of it when there is none.
      // "api-ms-win-crt-stdio-l1-1-0" has 27 characters, of which 25 are hashed, so the entry
      // records 54 bytes of name and 50 hashed bytes.
      const std::uint32_t hashedChars = Size32(dash == std::string::npos ? s.name.size() : dash);
      const auto [nameOff, nameLen] = strings.Add(s.name);
      const std::uint32_t e = entries + kV6EntrySize * i;
      PutU32(b, e, kSealed);
      PutU32(b, e + 4, nameOff);
      PutU32(b, e + 8, nameLen);
      PutU32(b, e + 12, hashedChars * 2);
      // nextValue runs on across entries, so it marks the start of this entry's values only until
      // the loop below advances it.
      PutU32(b, e + 16, s.values.empty() ? 0 : nextValue);
      PutU32(b, e + 20, Size32(s.values.size()));
      for (const ApiSetValue& v : s.values) {
        const auto [importerOff, importerLen] = strings.Add(v.importer);
        const auto [hostOff, hostLen] = strings.Add(v.host);
        PutU32(b, nextValue + 4, importerOff);
        PutU32(b, nextValue + 8, importerLen);
        PutU32(b, nextValue + 12, hostOff);
        PutU32(b, nextValue + 16, hostLen);
        nextValue += kV6ValueSize;
      }
      // Lower-cased for the hash only; the stored name keeps its case. The index i ties the hash
      // to its entry once sorting has moved it.
      hashTable.emplace_back(Hash(Lower(s.name.substr(0, hashedChars)), m_nHashFactor), i);
    }
    // Stable, so entries with equal hashes stay in the order they were given.
    std::stable_sort(hashTable.begin(), hashTable.end(),
                     [](const auto& a, const auto& c) { return a.first < c.first; });
    for (std::uint32_t i = 0; i < n; ++i) {
      PutU32(b, hashes + kV6HashSize * i, hashTable[i].first);
      PutU32(b, hashes + kV6HashSize * i + 4, hashTable[i].second);
    }
    PutU32(b, 0, 6);
    // The total size is known only now, after the last string has been appended.
    PutU32(b, 4, Size32(b.size()));
    PutU32(b, 8, 0);
    PutU32(b, 12, n);
    PutU32(b, 16, entries);
    PutU32(b, 20, hashes);
    PutU32(b, 24, m_nHashFactor);
    return b;
  }
  // Version 6 has returned by now, so an unsupported version given to the constructor is first
  // reported here.
  if (m_nVersion != 2 && m_nVersion != 4) throw std::invalid_argument("schema versions are 2, 4 and 6");

  const bool v4 = m_nVersion == 4;
  const std::uint32_t headerSize = v4 ? 16 : 8;
  const std::uint32_t entrySize = v4 ? 24 : 12;
  const std::uint32_t arrayHeader = v4 ? 8 : 4;
  const std::uint32_t valueSize = v4 ? 20 : 16;
  const std::uint32_t field = v4 ? 4 : 0;  // the leading Flags of an entry and a value
  b.resize(headerSize + entrySize * n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const SetDef& s = m_sets[i];
    // The array is placed at the current end and reserved before the name is added, so this
    // entry's strings land behind it.
    const std::uint32_t array = Size32(b.size());
    b.resize(array + arrayHeader + valueSize * s.values.size(), 0);
    PutU32(b, array + (v4 ? 4 : 0), Size32(s.values.size()));
    const auto [nameOff, nameLen] = strings.Add(WithoutPrefix(s.name));
    const std::uint32_t e = headerSize + entrySize * i;
    PutU32(b, e + field, nameOff);
    PutU32(b, e + field + 4, nameLen);
    PutU32(b, e + (v4 ? 20 : 8), array);
    for (std::size_t k = 0; k < s.values.size(); ++k) {
      const ApiSetValue& v = s.values[k];
      const auto [importerOff, importerLen] = strings.Add(v.importer);
      const auto [hostOff, hostLen] = strings.Add(v.host);
      // Points past the value's leading flags where it has them: for k = 1 this is array + 32 in
      // version 4 and array + 20 in version 2.
      const std::uint32_t at = array + arrayHeader + valueSize * Size32(k) + field;
      PutU32(b, at, importerOff);
      PutU32(b, at + 4, importerLen);
      PutU32(b, at + 8, hostOff);
      PutU32(b, at + 12, hostLen);
    }
  }
  PutU32(b, 0, m_nVersion);
  if (v4) {
    PutU32(b, 4, Size32(b.size()));
    PutU32(b, 12, n);
  } else {
    PutU32(b, 4, n);
  }
  return b;
}

std::uint32_t ApiSetLayout::Entry(const Bytes& b, int i) {
  return GetU32(b, 16) + kV6EntrySize * static_cast<std::uint32_t>(i);
}

std::uint32_t ApiSetLayout::HashEntry(const Bytes& b, int i) {
  return GetU32(b, 20) + kV6HashSize * static_cast<std::uint32_t>(i);
}

// Follows the value offset stored in the entry, so a changed offset moves the result. k must be
// below the entry's value count; an entry without values stores offset 0.
std::uint32_t ApiSetLayout::Value(const Bytes& b, int i, int k) {
  return GetU32(b, Entry(b, i) + 16) + kV6ValueSize * static_cast<std::uint32_t>(k);
}

Bytes ApiSetImage(const Bytes& section, bool pe32Plus) {
  PeImage pe = pe32Plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  Bytes b = pe.Dll().Section(".apiset", 0x2000, Size32(section.size())).Build();
  // The section is found by name in the finished image, as its file position is settled only by
  // Build.
  if (!section.empty()) std::copy(section.begin(), section.end(), b.begin() + ApiSetSectionOffset(b));
  return b;
}

std::uint32_t ApiSetSectionOffset(const Bytes& image) {
  const int count = GetU16(image, PeLayout::FileHeader(image) + 2);
  for (int k = 0; k < count; ++k) {
    const std::uint32_t h = PeLayout::SectionHeader(image, k);
    // Compares the 8-byte name field as two 32-bit words, including the closing zero, so a longer
    // name that merely starts with ".apiset" does not match.
    if (GetU32(image, h) == GetU32(Bytes{'.', 'a', 'p', 'i'}, 0) &&
        GetU32(image, h + 4) == GetU32(Bytes{'s', 'e', 't', 0}, 0)) {
      // Offset 20 of a PE section header is PointerToRawData, a file offset rather than a virtual
      // address.
      return GetU32(image, h + 20);
    }
  }
  throw std::runtime_error("the image has no .apiset section");
}

}  // namespace velkin::imagegen
