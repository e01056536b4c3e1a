// Reads each input as an API-set schema twice: as the bytes of an .apiset
// section, and as a whole apisetschema.dll image; then asks the schema a few
// names, as the module lookup would. The bytes go through a file in a
// private directory, since the view reads files.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ApiSetSchema.h"
#include "core/MappedImage.h"

namespace {

struct CSchemaFile {
  std::string dir;
  std::string path;
  int fd = -1;

  CSchemaFile() {
    std::string templ = "/tmp/velkin-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ::abort();
    dir = templ;
    path = dir + "/apisetschema.dll";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
  }
  ~CSchemaFile() {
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

void Ask(const CApiSetSchema& schema) {
  static const char* const kNames[] = {
      "api-ms-win-crt-stdio-l1-1-0.dll", "API-MS-WIN-CORE-SYNCH-L1-2-0", "api-ms-win-core-heap-l1-1-0.dll",
      "ext-ms-win-gdi-draw-l1-1-0.dll",  "api-",                         "kernel32.dll",
  };
  for (const char* name : kNames) {
    (void)schema.Resolve(name, "");
    (void)schema.Resolve(name, "kernel32.dll");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CSchemaFile file;
  file.Rewrite(data, size);
  CMappedImage image;
  if (!image.Map(file.fd, size)) return 0;
  std::string error;
  if (const auto schema = CApiSetSchema::FromSection(image.View(), &error)) Ask(*schema);
  if (const auto schema = CApiSetSchema::FromImage(image, &error)) Ask(*schema);
  image.Unmap();
  return 0;
}
