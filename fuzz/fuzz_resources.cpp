// Reads each input's file facts, parses it as a version block and as
// manifest text, and demangles its first bytes (see ResourceChecks.h). The
// bytes are viewed straight from memory, through the same view as a file.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/ResourceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = velkin::fuzz::CheckResources(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_resources: %s\n", problem.c_str());
    ::abort();
  }
  return 0;
}
