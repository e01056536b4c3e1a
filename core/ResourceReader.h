#pragma once
// Readers of a PE image's resources: the walk of the resource directory, the
// version resource (VS_VERSIONINFO) and the manifest. Every byte is taken
// through the image's address reads and the bounds-checked view; a damaged
// directory, block or string counts as absent and never ends the walk of
// what else is readable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteView.h"

class CImageAddresses;

// Most directory entries one walk reads, over all its levels: a directory
// may claim 131 070 entries, and each of them a directory as large.
inline constexpr std::size_t kMaxResourceEntries = 4096;
// Most data entries one walk gives.
inline constexpr std::size_t kMaxResourceLeaves = 256;
inline constexpr std::uint32_t kResourceVersion = 16;
inline constexpr std::uint32_t kResourceManifest = 24;

// One resource: where its data lies and under which id and language. A
// resource named by a string instead of an id has named set and id 0.
struct CResourceLeaf {
  std::uint32_t id = 0;
  bool named = false;
  std::uint32_t language = 0;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct CResourceWalk {
  std::vector<CResourceLeaf> leaves;  // in directory order
  // Something of the directory could not be read, pointed outside it, or
  // pointed back at a directory already walked (a loop).
  bool damaged = false;
  // The walk stopped at kMaxResourceEntries or kMaxResourceLeaves.
  bool truncated = false;
};

// The resources of a numeric type (kResourceVersion, ...). The walk follows
// the directory's three levels (type, id, language) and no further; a
// directory reached a second time is not read again.
CResourceWalk FindResources(const CImageAddresses& image, std::uint32_t type);

// The version resource's fixed versions and string tables.
struct CVersionTable {
  std::string key;  // language and code page as written, "040904b0"
  std::vector<std::pair<std::string, std::string>> strings;  // name, value (UTF-8), in file order
};
struct CVersionInfo {
  std::optional<std::array<std::uint16_t, 4>> fileVersion;
  std::optional<std::array<std::uint16_t, 4>> productVersion;
  std::vector<CVersionTable> tables;
  // Translation of VarFileInfo: language and code page pairs.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  // Some block could not be read (cut short, or running past the block
  // that holds it); what came before it is kept.
  bool damaged = false;
};
// Longest version string value, in UTF-16 units.
inline constexpr std::size_t kMaxVersionStringUnits = 4096;
// Most string tables and strings per table read.
inline constexpr std::size_t kMaxVersionTables = 64;
inline constexpr std::size_t kMaxVersionStrings = 256;

// Parses one VS_VERSIONINFO block; nullopt when its first block is not one
// (no "VS_VERSION_INFO" key, or cut before it).
std::optional<CVersionInfo> ParseVersionInfo(const CByteView& block);
// The first version resource of the image, with the string tables of every
// other one (each language of it) added; nullopt when there is none.
std::optional<CVersionInfo> ReadVersionInfo(const CImageAddresses& image);

// The manifest, as text, and what it asks for.
struct CManifestDependency {
  std::string name;
  std::string version;
  std::string architecture;  // processorArchitecture
  std::string publicKeyToken;
  std::string type;
};
struct CManifestInfo {
  std::uint32_t id = 0;
  std::string text;        // UTF-8 (a UTF-16 manifest is decoded), at most kMaxManifestBytes
  bool truncated = false;  // the resource is longer than the cap, or the file ends first
  std::optional<std::string> executionLevel;  // requestedExecutionLevel level=
  std::optional<std::string> uiAccess;
  std::vector<CManifestDependency> dependencies;
};
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxManifestDependencies = 64;

// What a manifest's text asks for (the text is kept as given).
CManifestInfo ParseManifest(std::string text);
// The first manifest resource; nullopt when there is none.
std::optional<CManifestInfo> ReadManifest(const CImageAddresses& image);

// Appends the UTF-8 form of the UTF-16LE text of view [at, end), stopping at
// a NUL unit or after maxUnits units; a unit pair cut by end or a lone
// surrogate becomes U+FFFD. Returns the offset after the last unit read (and
// after the NUL when one ended the text).
std::uint64_t AppendUtf16(const CByteView& view, std::uint64_t at, std::uint64_t end, std::size_t maxUnits,
                          std::string& out, bool* ended = nullptr);
