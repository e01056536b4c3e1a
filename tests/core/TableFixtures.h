#pragma once
// Helpers shared by the import and export table tests.

#include <functional>
#include <string>

#include "tests/core/Fixtures.h"

// Views successive prefixes of one image, from the whole image down to
// nothing, and calls check with each viewed prefix (an empty one cannot be
// viewed, as an empty file cannot be).
inline void ForEachPrefix(const ig::Bytes& bytes, std::size_t step,
                          const std::function<void(std::size_t, const CMappedImage&)>& check) {
  for (std::size_t len = bytes.size();; len = len > step ? len - step : 0) {
    const ig::Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    CMappedImage image;
    image.MapMemory(prefix.data(), prefix.size());
    check(len, image);
    image.Unmap();
    if (len == 0) break;
  }
}
