// Reads each input's import, delay-load and export tables, and looks up
// every export by name and by ordinal as the missing-function check does.
// The bytes go through a file, as the readers see real images.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExportTable.h"
#include "core/ImportTable.h"
#include "core/MappedImage.h"

namespace {

struct CInputFile {
  std::string dir;
  std::string path;
  int fd = -1;

  CInputFile() {
    std::string templ = "/tmp/velkin-fuzz-tables-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ::abort();
    dir = templ;
    path = dir + "/image.dll";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
  }
  ~CInputFile() {
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }

  void Rewrite(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) ::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) ::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CInputFile file;
  file.Rewrite(data, size);
  CMappedImage image;
  if (!image.Map(file.fd)) return 0;
  const std::vector<CImportedModule> imports = ReadImports(image);
  const CExportTable exports = ReadExports(image);
  for (const CImportedModule& m : imports) {
    if (m.functions.size() > kMaxImportedFunctions) ::abort();
    for (const CImportedFunction& f : m.functions) {
      if (f.byOrdinal) {
        (void)exports.FindOrdinal(f.ordinal);
      } else if (f.name.size() > kMaxFunctionNameChars) {
        ::abort();
      } else {
        (void)exports.FindName(f.name);
      }
    }
  }
  if (exports.exports.size() > kMaxExports || exports.names.size() > kMaxExports) ::abort();
  for (const auto& [name, index] : exports.names) {
    if (index >= exports.exports.size()) ::abort();
    (void)exports.FindName(name);
  }
  for (const CExport& e : exports.exports) {
    if (exports.FindOrdinal(e.ordinal) == nullptr && std::is_sorted(exports.exports.begin(), exports.exports.end(),
                                                                     [](const CExport& a, const CExport& b) {
                                                                       return a.ordinal < b.ordinal;
                                                                     })) {
      ::abort();  // every export of a sorted table is found by its ordinal
    }
    if (e.forwarder) (void)ParseForwarder(*e.forwarder);
  }
  image.Unmap();
  return 0;
}
