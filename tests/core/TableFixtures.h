#pragma once
// Helpers shared by the import and export table tests.

#include <functional>
#include <string>

#include "tests/core/Fixtures.h"

// Maps successive prefixes of one image through one file, from the whole
// image down to nothing, and calls check with each mapped prefix.
inline void ForEachPrefix(const ig::Bytes& bytes, std::size_t step,
                          const std::function<void(std::size_t, const CMappedImage&)>& check) {
  CTempTree tree;
  const std::string path = tree.Path("prefix.bin");
  for (std::size_t len = bytes.size();; len = len > step ? len - step : 0) {
    ig::WriteFile(path, ig::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len)));
    CFile file;
    CFileException e;
    if (file.Open(path.c_str(), CFile::modeRead, &e)) {
      CMappedImage image;
      image.Map(file.m_hFile);
      check(len, image);
      image.Unmap();
    }
    if (len == 0) break;
  }
}
