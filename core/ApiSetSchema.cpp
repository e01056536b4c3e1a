#include "core/ApiSetSchema.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/MappedImage.h"
#include "platform/File.h"
#include "platform/PathOps.h"

namespace {

constexpr std::string_view kSectionName = ".apiset";
constexpr std::string_view kSchemaFileName = "apisetschema.dll";
constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

// Version 6: the header {Version, Size, Flags, Count, EntryOffset,
// HashOffset, HashFactor}, namespace entries {Flags, NameOffset, NameLength,
// HashedLength, ValueOffset, ValueCount}, hash entries {Hash, Index} and
// value entries {Flags, NameOffset, NameLength, ValueOffset, ValueLength}.
constexpr std::uint64_t kV6HeaderSize = 28;
constexpr std::uint64_t kV6EntrySize = 24;
constexpr std::uint64_t kV6HashSize = 8;
constexpr std::uint64_t kV6ValueSize = 20;

// Version 2: the header {Version, Count}, entries {NameOffset, NameLength,
// DataOffset}; at DataOffset {Count} and values {NameOffset, NameLength,
// ValueOffset, ValueLength}. Version 4 puts Size and Flags into the header,
// Flags first and AliasOffset, AliasLength before DataOffset in an entry,
// Flags before Count at DataOffset and before each value.
struct CV2V4Layout {
  std::uint64_t headerSize;
  std::uint64_t countField;
  std::uint64_t entrySize;
  std::uint64_t entryName;  // NameOffset; NameLength follows it
  std::uint64_t entryData;
  std::uint64_t valuesHeader;  // from DataOffset to the first value
  std::uint64_t valuesCount;
  std::uint64_t valueSize;
  std::uint64_t valueName;  // NameOffset, NameLength, ValueOffset, ValueLength follow from here
};
constexpr CV2V4Layout kV2Layout{8, 4, 12, 0, 8, 4, 0, 16, 0};
constexpr CV2V4Layout kV4Layout{16, 12, 24, 4, 20, 8, 4, 20, 4};

bool StartsWithPrefix(std::string_view lower) {
  return lower.size() >= 4 && (lower.substr(0, 4) == "api-" || lower.substr(0, 4) == "ext-");
}

std::string_view WithoutDll(std::string_view lower) {
  if (lower.size() >= 4 && lower.substr(lower.size() - 4) == ".dll") lower.remove_suffix(4);
  return lower;
}

// Whether a UTF-16LE string of lenBytes bytes at off can be read: it lies
// wholly in the view, has an even length and is no longer than the cap.
bool NameFits(const CByteView& v, std::uint32_t off, std::uint32_t lenBytes) {
  return lenBytes == 0 || (lenBytes % 2 == 0 && lenBytes / 2 <= kMaxApiSetNameChars && v.Contains(off, lenBytes));
}

// The UTF-16LE string of lenBytes bytes at off, lower-cased when asked;
// nullopt when it does not fit or holds a character that is not printable
// ASCII.
std::optional<std::string> ReadName(const CByteView& v, std::uint32_t off, std::uint32_t lenBytes, bool lower) {
  if (lenBytes == 0) return std::string();
  std::uint8_t raw[2 * kMaxApiSetNameChars];
  if (!NameFits(v, off, lenBytes) || !v.Copy(off, raw, lenBytes)) return std::nullopt;
  std::string out;
  out.reserve(lenBytes / 2);
  for (std::uint32_t i = 0; i < lenBytes; i += 2) {
    if (raw[i + 1] != 0 || raw[i] < 0x20 || raw[i] > 0x7E) return std::nullopt;
    const char ch = static_cast<char>(raw[i]);
    out.push_back(lower ? FoldCase(ch) : ch);
  }
  return out;
}

// A host as a file name: a name with a folder or drive in it is no host.
std::optional<std::string> ReadHost(const CByteView& v, std::uint32_t off, std::uint32_t lenBytes) {
  auto host = ReadName(v, off, lenBytes, false);
  if (!host || host->empty() || host->find_first_of("/\\:") != std::string::npos || *host == "." ||
      *host == "..") {
    return std::nullopt;
  }
  return host;
}

// The count values of size bytes each at off, whose NameOffset, NameLength,
// ValueOffset and ValueLength follow from nameField. false when an importer
// name does not fit: the values can no longer be told apart (leaving that
// exception out would give its importer the default), so the whole set is
// left out. A value whose importer name is not ASCII names no module and is
// dropped; one whose host cannot be read has no host.
template <typename Value>
bool ReadValues(const CByteView& v, std::uint64_t off, std::uint64_t size, std::uint32_t count,
                std::uint64_t nameField, std::vector<Value>* out) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t at = off + size * k + nameField;
    const std::uint32_t nameOffset = *v.U32(at);
    const std::uint32_t nameLength = *v.U32(at + 4);
    if (!NameFits(v, nameOffset, nameLength)) return false;
    auto importer = ReadName(v, nameOffset, nameLength, true);
    if (!importer) continue;
    out->push_back({std::move(*importer), ReadHost(v, *v.U32(at + 8), *v.U32(at + 12))});
  }
  return true;
}

std::uint32_t HashKey(std::string_view key, std::uint32_t factor) {
  std::uint32_t hash = 0;
  for (const char c : key) hash = hash * factor + static_cast<std::uint8_t>(c);
  return hash;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool CApiSetSchema::IsApiSetName(std::string_view name) {
  return StartsWithPrefix(ToLowerAscii(name.substr(0, std::min<std::size_t>(name.size(), 4))));
}

std::optional<CApiSetSchema> CApiSetSchema::FromSection(const CByteView& section, std::string* error) {
  const auto version = section.U32(0);
  if (!version) {
    SetError(error, "the API-set schema is shorter than its header");
    return std::nullopt;
  }
  if (*version == 6) return ReadV6(section, error);
  if (*version == 2 || *version == 4) return ReadV2V4(section, *version, error);
  SetError(error, "API-set schema version " + std::to_string(*version) + " is not supported");
  return std::nullopt;
}

std::optional<CApiSetSchema> CApiSetSchema::ReadV6(const CByteView& section, std::string* error) {
  if (!section.Contains(0, kV6HeaderSize)) {
    SetError(error, "the API-set schema is shorter than its header");
    return std::nullopt;
  }
  const std::uint32_t size = *section.U32(4);
  const std::uint32_t count = *section.U32(12);
  const std::uint32_t entryOffset = *section.U32(16);
  const std::uint32_t hashOffset = *section.U32(20);
  if (size < kV6HeaderSize || size > section.Size()) {
    SetError(error, "the API-set schema says it is " + std::to_string(size) + " bytes long; its section holds " +
                        std::to_string(section.Size()));
    return std::nullopt;
  }
  const CByteView v = *section.Slice(0, size);
  if (count > kMaxApiSetEntries) {
    SetError(error, "the API-set schema claims " + std::to_string(count) + " entries, more than " +
                        std::to_string(kMaxApiSetEntries));
    return std::nullopt;
  }
  if (!v.Contains(entryOffset, kV6EntrySize * count) || !v.Contains(hashOffset, kV6HashSize * count)) {
    SetError(error, "the API-set schema's tables lie past its end");
    return std::nullopt;
  }

  CApiSetSchema schema;
  schema.m_nVersion = 6;
  schema.m_nHashFactor = *v.U32(24);
  schema.m_slots.assign(count, kNoEntry);
  std::uint64_t totalValues = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = entryOffset + kV6EntrySize * i;
    const std::uint32_t nameOffset = *v.U32(e + 4);
    const std::uint32_t nameLength = *v.U32(e + 8);
    const std::uint32_t hashedLength = *v.U32(e + 12);
    const std::uint32_t valueOffset = *v.U32(e + 16);
    const std::uint32_t valueCount = *v.U32(e + 20);
    const auto name = ReadName(v, nameOffset, nameLength, true);
    if (!name || name->empty() || hashedLength % 2 != 0 || hashedLength > nameLength) continue;
    if (valueCount > kMaxApiSetValuesPerEntry || !v.Contains(valueOffset, kV6ValueSize * valueCount)) continue;
    totalValues += valueCount;
    if (totalValues > kMaxApiSetValues) {
      SetError(error, "the API-set schema holds more than " + std::to_string(kMaxApiSetValues) + " values");
      return std::nullopt;
    }
    CEntry entry;
    entry.key = name->substr(0, hashedLength / 2);
    if (!ReadValues(v, valueOffset, kV6ValueSize, valueCount, 4, &entry.values)) continue;
    schema.m_slots[i] = static_cast<std::uint32_t>(schema.m_entries.size());
    schema.m_entries.push_back(std::move(entry));
  }
  schema.m_hashes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t h = hashOffset + kV6HashSize * i;
    schema.m_hashes.push_back({*v.U32(h), *v.U32(h + 4)});
  }
  return schema;
}

std::optional<CApiSetSchema> CApiSetSchema::ReadV2V4(const CByteView& section, std::uint32_t version,
                                                     std::string* error) {
  const CV2V4Layout& l = version == 2 ? kV2Layout : kV4Layout;
  if (!section.Contains(0, l.headerSize)) {
    SetError(error, "the API-set schema is shorter than its header");
    return std::nullopt;
  }
  CByteView v = section;
  if (version == 4) {
    const std::uint32_t size = *section.U32(4);
    if (size < l.headerSize || size > section.Size()) {
      SetError(error, "the API-set schema says it is " + std::to_string(size) + " bytes long; its section holds " +
                          std::to_string(section.Size()));
      return std::nullopt;
    }
    v = *section.Slice(0, size);
  }
  const std::uint32_t count = *v.U32(l.countField);
  if (count > kMaxApiSetEntries) {
    SetError(error, "the API-set schema claims " + std::to_string(count) + " entries, more than " +
                        std::to_string(kMaxApiSetEntries));
    return std::nullopt;
  }
  if (!v.Contains(l.headerSize, l.entrySize * count)) {
    SetError(error, "the API-set schema's entries lie past its end");
    return std::nullopt;
  }

  CApiSetSchema schema;
  schema.m_nVersion = version;
  std::uint64_t totalValues = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = l.headerSize + l.entrySize * i;
    auto name = ReadName(v, *v.U32(e + l.entryName), *v.U32(e + l.entryName + 4), true);
    const std::uint32_t data = *v.U32(e + l.entryData);
    const auto valueCount = v.U32(std::uint64_t{data} + l.valuesCount);
    if (!valueCount || !name || name->empty()) continue;
    const std::uint64_t values = std::uint64_t{data} + l.valuesHeader;
    if (*valueCount > kMaxApiSetValuesPerEntry || !v.Contains(values, l.valueSize * *valueCount)) continue;
    totalValues += *valueCount;
    if (totalValues > kMaxApiSetValues) {
      SetError(error, "the API-set schema holds more than " + std::to_string(kMaxApiSetValues) + " values");
      return std::nullopt;
    }
    CEntry entry;
    // These versions keep the name without its prefix; a schema that keeps
    // it is read the same.
    entry.key = StartsWithPrefix(*name) ? name->substr(4) : std::move(*name);
    if (!ReadValues(v, values, l.valueSize, *valueCount, l.valueName, &entry.values)) continue;
    schema.m_entries.push_back(std::move(entry));
  }
  // The first of equal names wins, as in the schema's order.
  std::stable_sort(schema.m_entries.begin(), schema.m_entries.end(),
                   [](const CEntry& a, const CEntry& b) { return a.key < b.key; });
  return schema;
}

std::optional<CApiSetSchema> CApiSetSchema::FromImage(const CMappedImage& image, std::string* error) {
  if (ImageSignature(image) != kSigPE) {
    SetError(error, "not a PE image");
    return std::nullopt;
  }
  std::uint8_t header[kSectionHeaderSize];
  if (!FindSectionHeader(image, header, kSectionName)) {
    SetError(error, "the image has no .apiset section");
    return std::nullopt;
  }
  // The section's bytes as the file holds them: SizeOfRawData bytes from
  // PointerToRawData, fewer when VirtualSize says the section is shorter.
  const std::uint32_t virtualSize = Le32(header + 8);
  const std::uint32_t rawSize = Le32(header + 16);
  const std::uint32_t rawPointer = Le32(header + 20);
  const std::uint32_t length = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
  const auto section = image.View().Slice(rawPointer, length);
  if (!section) {
    SetError(error, "the .apiset section lies past the end of the file");
    return std::nullopt;
  }
  return FromSection(*section, error);
}

std::optional<CApiSetSchema> CApiSetSchema::FromFile(const std::string& path, std::string* error) {
  CFile file;
  CFileException e;
  if (!file.Open(path.c_str(), CFile::modeRead, &e)) {
    SetError(error, path + ": " + (e.m_lOsError != 0 ? std::strerror(e.m_lOsError) : "cannot be opened"));
    return std::nullopt;
  }
  CMappedImage image;
  if (!image.Map(file.m_hFile, file.GetLengthAtOpen())) {
    SetError(error, path + ": cannot be read");
    return std::nullopt;
  }
  std::string why;
  auto schema = FromImage(image, &why);
  if (!schema && image.ReadError() != 0) why = std::strerror(image.ReadError());
  image.Unmap();
  if (!schema) SetError(error, path + ": " + why);
  return schema;
}

const CApiSetSchema::CEntry* CApiSetSchema::Find(std::string_view key) const {
  if (m_nVersion != 6) {
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const CEntry& e, std::string_view k) { return e.key < k; });
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
  }
  // The loader's search: a binary search of the hash table, which the schema
  // keeps sorted by hash; the entry a matching hash leads to must have the
  // same hashed name, else the name is not in the schema.
  const std::uint32_t hash = HashKey(key, m_nHashFactor);
  std::size_t lo = 0;
  std::size_t hi = m_hashes.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (m_hashes[mid].hash < hash) {
      lo = mid + 1;
    } else if (m_hashes[mid].hash > hash) {
      hi = mid;
    } else {
      const std::uint32_t index = m_hashes[mid].index;
      if (index >= m_slots.size() || m_slots[index] == kNoEntry) return nullptr;
      const CEntry& entry = m_entries[m_slots[index]];
      return entry.key == key ? &entry : nullptr;
    }
  }
  return nullptr;
}

std::optional<std::string> CApiSetSchema::Resolve(std::string_view importName, std::string_view importerName) const {
  if (importName.size() > kMaxApiSetNameChars + 4) return std::nullopt;
  const std::string lower = ToLowerAscii(importName);
  if (!StartsWithPrefix(lower)) return std::nullopt;
  std::string_view key = WithoutDll(lower);
  if (m_nVersion == 6) {
    key = key.substr(0, key.rfind('-'));  // the prefix holds a '-', so there is one
  } else {
    key.remove_prefix(4);
  }
  const CEntry* entry = Find(key);
  if (entry == nullptr) return std::nullopt;

  const std::string importer = ToLowerAscii(importerName);
  const CValue* fallback = nullptr;
  for (const CValue& value : entry->values) {
    if (value.importer.empty()) {
      if (fallback == nullptr) fallback = &value;
    } else if (!importer.empty() && value.importer == importer) {
      return value.host;
    }
  }
  if (fallback == nullptr) return std::nullopt;
  return fallback->host;
}

std::vector<std::string> InstalledApiSetSchemaDirs() {
  return {
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
      "/usr/lib/wine/x86_64-windows",
      "/usr/lib64/wine/x86_64-windows",
      "/usr/local/lib/wine/x86_64-windows",
      "/usr/lib/i386-linux-gnu/wine/i386-windows",
      "/usr/lib/wine/i386-windows",
      "/usr/lib32/wine/i386-windows",
      "/usr/local/lib/wine/i386-windows",
  };
}

namespace {

// dir/apisetschema.dll, its name matched in any case; the exact spelling first.
std::optional<std::string> SchemaIn(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path exact = dir / kSchemaFileName;
  if (std::filesystem::is_regular_file(exact, ec)) return exact.string();
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (EqualsNoCase(it->path().filename().string(), kSchemaFileName) &&
        std::filesystem::is_regular_file(it->path(), ec)) {
      return it->path().string();
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The schema files that exist, in the order they are looked for.
std::vector<std::string> SchemaFiles(const std::string& prefix, const std::vector<std::string>& installedDirs) {
  std::vector<std::string> files;
  if (!prefix.empty()) {
    if (auto found = SchemaIn(std::filesystem::path(prefix) / "drive_c" / "windows" / "system32")) {
      files.push_back(std::move(*found));
    }
  }
  for (const std::string& dir : installedDirs) {
    if (dir.empty()) continue;
    if (auto found = SchemaIn(dir)) files.push_back(std::move(*found));
  }
  return files;
}

}  // namespace

std::optional<std::string> FindApiSetSchemaFile(const std::string& prefix,
                                                const std::vector<std::string>& installedDirs) {
  auto files = SchemaFiles(prefix, installedDirs);
  if (files.empty()) return std::nullopt;
  return std::move(files.front());
}

std::optional<CApiSetSchema> LoadApiSetSchema(const std::string& prefix,
                                              const std::vector<std::string>& installedDirs, std::string* path,
                                              std::string* error) {
  std::string why = "no apisetschema.dll was found";
  for (const std::string& file : SchemaFiles(prefix, installedDirs)) {
    if (auto schema = CApiSetSchema::FromFile(file, &why)) {
      if (path != nullptr) *path = file;
      return schema;
    }
  }
  SetError(error, why);
  return std::nullopt;
}

std::optional<std::string> CSystemApiSets::Host(std::string_view name, std::string_view importer) {
  const std::unique_lock hold = Refresh();
  if (!m_schema) return std::nullopt;
  return m_schema->Resolve(name, importer);
}

std::string CSystemApiSets::SchemaProblem() {
  std::lock_guard hold(m_lock);
  return m_strProblem;
}

std::unique_lock<std::mutex> CSystemApiSets::Refresh() {
  std::string file;
  CModuleLocator& locator = m_pLocator != nullptr ? *m_pLocator : CModuleLocator::Instance();
  for (const EImageMachine machine : {EImageMachine::amd64, EImageMachine::i386}) {
    file = locator.ApiSetSchemaFile(machine);
    if (!file.empty()) break;
  }
  std::string stamp;
  if (!file.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto time = std::filesystem::last_write_time(file, ec);
    stamp = file + '\0' + std::to_string(size) + '\0' + std::to_string(time.time_since_epoch().count());
  }
  std::unique_lock hold(m_lock);
  if (stamp != m_strStamp) {
    m_strStamp = stamp;
    m_strProblem.clear();
    std::string why;
    m_schema = file.empty() ? std::nullopt : CApiSetSchema::FromFile(file, &why);
    if (!file.empty() && !m_schema) m_strProblem = file + ": " + why;
  }
  return hold;
}

IApiSetResolver& DefaultApiSets() {
  static CSystemApiSets apisets;
  return apisets;
}
