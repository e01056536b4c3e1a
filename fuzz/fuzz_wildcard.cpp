// The wildcard matcher: the input is the pattern, a NUL byte, then the name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/DirectoryList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

  const bool match = WildcardMatch(pattern, name);
  // Every name matches "*", and a name matches itself.
  if (!WildcardMatch("*", name)) std::abort();
  if (name.find_first_of("*?") == std::string_view::npos && !WildcardMatch(name, name)) std::abort();
  // A pattern with a star in front matches whatever the pattern matched.
  if (match && !WildcardMatch(std::string("*") + std::string(pattern), name)) std::abort();
  return 0;
}
