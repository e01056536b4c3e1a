// The manifest reader: the input is a manifest's text, as a resource or a
// .manifest file holds it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/AssemblyManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CManifestParse p = ParseAssemblyManifest(text);
  // A refusal says why; what was read stays within the bounds.
  if (!p.ok && p.error.empty()) std::abort();
  if (p.manifest.dependencies.size() > kMaxAssemblyDependencies) std::abort();
  if (p.manifest.files.size() > kMaxAssemblyFiles) std::abort();
  if (!p.ok && (p.manifest.identity || !p.manifest.dependencies.empty() || !p.manifest.files.empty())) std::abort();
  return 0;
}
