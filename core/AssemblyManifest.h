#pragma once
// An application or assembly manifest read with an XML parser (expat): the
// assembly's own identity, the assemblies it depends on and the files it
// holds. What the loader takes from a manifest for side-by-side lookups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CImageAddresses;

// An assemblyIdentity element's attributes, as written ("" when absent).
struct CAssemblyIdentity {
  std::string type;
  std::string name;
  std::string version;
  std::string architecture;  // processorArchitecture
  std::string publicKeyToken;
  std::string language;
};

struct CAssemblyManifest {
  std::optional<CAssemblyIdentity> identity;     // assembly/assemblyIdentity
  std::vector<CAssemblyIdentity> dependencies;   // dependency/dependentAssembly/assemblyIdentity
  std::vector<std::string> files;                // assembly/file name=, in document order
};

// Longest manifest read, in bytes; a longer one is refused.
inline constexpr std::size_t kMaxAssemblyManifestBytes = 256 * 1024;
// Most dependencies and files kept of one manifest, and the deepest nesting.
inline constexpr std::size_t kMaxAssemblyDependencies = 64;
inline constexpr std::size_t kMaxAssemblyFiles = 512;
inline constexpr std::size_t kMaxManifestDepth = 64;

struct CManifestParse {
  bool ok = false;
  std::string error;  // why it did not parse: "line 3: mismatched tag"
  CAssemblyManifest manifest;
};

// Parses a manifest's text (UTF-8, or UTF-16 with its byte-order mark). An
// element's namespace prefix ("asmv1:assembly") is ignored. A document
// type declaration with entities is refused.
CManifestParse ParseAssemblyManifest(std::string_view text);

// The text of the image's manifest resource of the given id (1: a
// program's, 2: a DLL's own), in its first language; UTF-16 is decoded,
// a UTF-8 byte-order mark and the NULs after the text are dropped. nullopt
// when there is none or it is longer than kMaxAssemblyManifestBytes
// (tooLong then set).
std::optional<std::string> ReadManifestResource(const CImageAddresses& image, std::uint32_t id,
                                                bool* tooLong = nullptr);
