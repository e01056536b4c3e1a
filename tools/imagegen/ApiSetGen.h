// In-memory builder of API-set schemas, the contents of the .apiset section
// of apisetschema.dll, and of a DLL that holds one. Tests build schemas with
// it and then damage single fields through ApiSetLayout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/imagegen/ImageGen.h"

namespace velkin::imagegen {

// One value of an API set: the host DLL, for every importer (importer empty)
// or as an exception for the named importing module. An empty host is a
// value with no host (its ValueOffset and ValueLength are 0).
struct ApiSetValue {
  std::string importer;
  std::string host;
};

// Builder of a schema of version 6 (the default), 4 or 2. Names are given as
// the schema spells them, without ".dll" ("api-ms-win-crt-stdio-l1-1-0");
// versions 2 and 4 store them without their "api-"/"ext-" prefix, as those
// schemas do. Strings are stored as UTF-16LE, each character widened.
//
// Version 6 layout: the 28-byte header, the namespace entries (24 bytes each,
// in the order given), the hash entries (8 bytes each, sorted by hash as the
// loader's binary search needs), the value entries (20 bytes each, every
// entry's values together, in the order given), then the strings.
// Versions 2 and 4: the header, the entries, each entry's value array, the
// strings.
class ApiSetBuilder {
 public:
  explicit ApiSetBuilder(std::uint32_t version = 6) : m_nVersion(version) {}

  ApiSetBuilder& Set(std::string name, std::vector<ApiSetValue> values);
  // Shorthand for an API set whose only value is a default host.
  ApiSetBuilder& Set(std::string name, std::string host);
  // The factor of the schema's name hash (version 6; default 31).
  ApiSetBuilder& HashFactor(std::uint32_t factor);

  Bytes Build() const;

  // The hash version 6 gives a (lower-cased) hashed name.
  static std::uint32_t Hash(const std::string& hashedName, std::uint32_t factor);

 private:
  struct SetDef {
    std::string name;
    std::vector<ApiSetValue> values;
  };
  std::uint32_t m_nVersion;
  std::uint32_t m_nHashFactor = 31;
  std::vector<SetDef> m_sets;
};

// Offsets into a version 6 schema, read from the bytes as they are now.
struct ApiSetLayout {
  static std::uint32_t Entry(const Bytes& b, int i);
  static std::uint32_t HashEntry(const Bytes& b, int i);
  // Value k of entry i.
  static std::uint32_t Value(const Bytes& b, int i, int k);
};

// A DLL holding section as its ".apiset" section (PE32+ unless pe32Plus is
// false), as apisetschema.dll does.
Bytes ApiSetImage(const Bytes& section, bool pe32Plus = true);
// The file offset of the .apiset section's bytes in such an image.
std::uint32_t ApiSetSectionOffset(const Bytes& image);

}  // namespace velkin::imagegen
