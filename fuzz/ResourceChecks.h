#pragma once
// What the resource harness checks of one input, shared with the test that
// replays the inputs it found: the file facts (the resource directory walk,
// the version resource, the manifest, the CLR header, the debug and
// certificate directories), the input itself as a version block and as
// manifest text, and its first bytes demangled as a name. Returns "" when
// every bound held, else what broke.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Demangle.h"
#include "core/FileFacts.h"
#include "core/ImageAddresses.h"
#include "core/MappedImage.h"
#include "core/ResourceReader.h"

namespace velkin::fuzz {

inline std::string CheckVersionBounds(const CVersionInfo& v) {
  if (v.tables.size() > kMaxVersionTables || v.translations.size() > kMaxVersionTables) return "too many tables";
  for (const CVersionTable& t : v.tables) {
    if (t.strings.size() > kMaxVersionStrings) return "too many strings";
    // Each UTF-16 unit gives at most three bytes of UTF-8 (a pair, four).
    for (const auto& [name, value] : t.strings) {
      if (value.size() > 3 * kMaxVersionStringUnits) return "a string over its cap";
    }
  }
  return {};
}

inline std::string CheckResources(const std::uint8_t* data, std::size_t size) {
  CMappedImage image;
  if (!image.MapMemory(data, size)) return {};
  std::string problem;
  const CFileFacts facts = ReadFileFacts(image);
  if (facts.version) problem = CheckVersionBounds(*facts.version);
  if (facts.manifest && facts.manifest->text.size() > 3 * kMaxManifestBytes) problem = "a manifest over its cap";
  if (facts.manifest && facts.manifest->dependencies.size() > kMaxManifestDependencies) problem = "too many dependencies";
  {
    const CImageAddresses a(image);
    for (const std::uint32_t type : {kResourceVersion, kResourceManifest, 3u}) {
      if (FindResources(a, type).leaves.size() > kMaxResourceLeaves) problem = "too many resources";
    }
  }
  if (const auto v = ParseVersionInfo(image.View()); v && problem.empty()) problem = CheckVersionBounds(*v);
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxManifestBytes ? size : kMaxManifestBytes);
  if (ParseManifest(text).dependencies.size() > kMaxManifestDependencies) problem = "too many dependencies";
  (void)Demangle(std::string(text, 0, text.size() < 512 ? text.size() : 512));
  image.Unmap();
  return problem;
}

}  // namespace velkin::fuzz
