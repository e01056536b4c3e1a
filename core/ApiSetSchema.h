#pragma once
// The API-set schema: the table, held in the .apiset section of
// apisetschema.dll, through which the loader maps virtual module names such
// as api-ms-win-crt-stdio-l1-1-0.dll to the DLL that hosts them
// (ucrtbase.dll). Schema version 6 (current Windows and the compatibility
// layer) is read, and versions 2 and 4 of older Windows.
//
// The schema is read once, through the bounds-checked view, into tables of
// its own; it keeps no reference to the file. A schema whose header or tables
// do not fit its section is refused with a message; an entry whose name or
// values do not fit is left out (it never matches), and so is a name that is
// not ASCII.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteView.h"
#include "platform/ModuleLocator.h"

class CMappedImage;

// Most API sets one schema may hold (current Windows has about two thousand).
inline constexpr std::uint32_t kMaxApiSetEntries = 0x10000;
// Most values (the default host and its exceptions) one API set may hold.
inline constexpr std::uint32_t kMaxApiSetValuesPerEntry = 256;
// Most values the whole schema may hold (current Windows has about three
// thousand); it bounds what a small damaged file, whose sets all share one
// long value array, can make the reader hold.
inline constexpr std::uint32_t kMaxApiSetValues = 0x8000;
// Longest name or host, in UTF-16 units.
inline constexpr std::uint32_t kMaxApiSetNameChars = 260;

class CApiSetSchema {
 public:
  // Reads a schema from the bytes of an .apiset section (offsets in the
  // schema count from the section's first byte). nullopt, with the reason in
  // *error when given, for a schema that cannot be read.
  static std::optional<CApiSetSchema> FromSection(const CByteView& section, std::string* error = nullptr);
  // The same for a PE image (PE32 or PE32+) holding an .apiset section.
  static std::optional<CApiSetSchema> FromImage(const CMappedImage& image, std::string* error = nullptr);
  // The same for the file at path (apisetschema.dll).
  static std::optional<CApiSetSchema> FromFile(const std::string& path, std::string* error = nullptr);

  // Whether the loader looks a module name up in the schema: it begins with
  // "api-" or "ext-", in any case.
  static bool IsApiSetName(std::string_view name);

  // The host DLL of the API set importName (with or without ".dll", in any
  // case) as seen from the module importerName (its file name, such as
  // "kernel32.dll"; empty for none). The API set is matched on its hashed
  // part, the name without its last "-N" revision, as the loader matches it
  // (versions 2 and 4: on the whole name without its "api-"/"ext-" prefix).
  // An exception value naming the importer, case-insensitively, wins over
  // the default (the value with no importer name). nullopt when the name is
  // no API-set name, is not in the schema, or has no host.
  std::optional<std::string> Resolve(std::string_view importName, std::string_view importerName = {}) const;

  std::uint32_t Version() const { return m_nVersion; }
  // The API sets read (those left out as damaged are not counted).
  std::size_t EntryCount() const { return m_entries.size(); }

 private:
  struct CValue {
    std::string importer;  // lower case; empty for the default
    std::optional<std::string> host;  // as the schema spells it; nullopt when empty or unusable
  };
  struct CEntry {
    std::string key;  // lower case: the hashed part (6) or the name without its prefix (2, 4)
    std::vector<CValue> values;
  };
  struct CHash {
    std::uint32_t hash;
    std::uint32_t index;  // into m_slots
  };

  static std::optional<CApiSetSchema> ReadV2V4(const CByteView& v, std::uint32_t version, std::string* error);
  static std::optional<CApiSetSchema> ReadV6(const CByteView& v, std::string* error);
  const CEntry* Find(std::string_view key) const;

  std::uint32_t m_nVersion = 0;
  std::uint32_t m_nHashFactor = 0;
  std::vector<CEntry> m_entries;
  // Version 6: the schema's hash table, as read, and per entry index of the
  // schema the place of that entry in m_entries (kNoEntry when left out).
  std::vector<CHash> m_hashes;
  std::vector<std::uint32_t> m_slots;
  // Versions 2 and 4: m_entries sorted by key.
};

// The compatibility layer's installed DLL folders that may hold
// apisetschema.dll, 64-bit first.
std::vector<std::string> InstalledApiSetSchemaDirs();

// The schema file for a prefix: <prefix>/drive_c/windows/system32/
// apisetschema.dll when it exists, else the first installedDirs/
// apisetschema.dll that does; the file name matches in any case. An empty
// prefix is skipped. nullopt when none exists.
std::optional<std::string> FindApiSetSchemaFile(const std::string& prefix,
                                                const std::vector<std::string>& installedDirs);

// The first schema of those files that can be read, in the same order: a
// damaged or foreign file in the prefix gives way to the installed one. Its
// file goes to *path; nullopt, with the last file's reason (or that none was
// found) in *error, when none can be read.
std::optional<CApiSetSchema> LoadApiSetSchema(const std::string& prefix,
                                              const std::vector<std::string>& installedDirs,
                                              std::string* path = nullptr, std::string* error = nullptr);

// Resolves API-set names through the schema in the system folder the module
// locator searches (the prefix's, else the compatibility layer's installed
// one; the 64-bit folder first, as both hold the same schema), read the first
// time a name asks and again only when that file changes.
class CSystemApiSets : public IApiSetResolver {
 public:
  // The schema is the one locator finds (Instance() when none is given).
  explicit CSystemApiSets(CModuleLocator* locator = nullptr) : m_pLocator(locator) {}
  std::optional<std::string> Host(std::string_view name, std::string_view importer) override;
  std::string SchemaProblem() override;

 private:
  // Reads the schema again when its file is another or has changed; returns
  // holding m_lock.
  std::unique_lock<std::mutex> Refresh();

  // Host may be asked from several threads at once: the schema is read and
  // replaced under this lock.
  std::mutex m_lock;
  std::string m_strStamp;  // the file read, with its size and time; "" for none
  std::optional<CApiSetSchema> m_schema;
  std::string m_strProblem;  // "PATH: reason" when the file found was refused
  CModuleLocator* m_pLocator;
};

// The resolver document opens use.
IApiSetResolver& DefaultApiSets();
