// Reads each input as an API-set schema twice: as the bytes of an .apiset
// section, and as a whole apisetschema.dll image; then asks the schema a few
// names, as the module lookup would. The bytes are viewed straight from
// memory.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ApiSetSchema.h"
#include "core/MappedImage.h"

namespace {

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
  CMappedImage image;
  if (!image.MapMemory(data, size)) return 0;
  std::string error;
  if (const auto schema = CApiSetSchema::FromSection(image.View(), &error)) Ask(*schema);
  if (const auto schema = CApiSetSchema::FromImage(image, &error)) Ask(*schema);
  image.Unmap();
  return 0;
}
