// The path rules and the full-path operations on arbitrary text. The first
// byte chooses the base directory of NormalizeAgainst; the rest is the name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "directory/PathRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kBases[] = {"/", "/tmp", "/a/b/c", "/x/"};
  const std::string_view base = kBases[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const CPathParts parts = SplitPath(text);
  if (parts.dir.size() > kMaxPartChars || parts.name.size() > kMaxPartChars || parts.ext.size() > kMaxPartChars) {
    std::abort();
  }
  const std::string joined = JoinPath(parts);
  // Splitting what was joined gives the same parts back.
  const CPathParts again = SplitPath(joined);
  if (again.drive != parts.drive || again.name != parts.name || again.ext != parts.ext) std::abort();

  const std::string normal = NormalizeAgainst(base, text);
  if (normal.empty() || normal.front() != '/') std::abort();
  if (normal.find("//") != std::string::npos) std::abort();
  // Normalising is idempotent.
  if (NormalizeAgainst("/", normal) != normal) std::abort();

  std::string full;
  std::size_t finalComponent = 0;
  if (GetFullPathName(text, full, &finalComponent)) {
    if (full.size() > kMaxPathChars || finalComponent > full.size()) std::abort();
  }
  return 0;
}
