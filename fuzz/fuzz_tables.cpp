// Reads each input's import, delay-load and export tables, and looks up
// every export by name and by ordinal as the missing-function check does.
// The bytes are viewed straight from memory, through the same view as a file.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ExportTable.h"
#include "core/ImportTable.h"
#include "core/MappedImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CMappedImage image;
  if (!image.MapMemory(data, size)) return 0;
  const std::vector<CImportedModule> imports = ReadImports(image);
  const CExportTable exports = ReadExports(image);
  // All tables together keep no more entries than the file could hold and
  // no more bytes of names than it has, however they share them.
  std::uint64_t entries = 0;
  std::uint64_t nameBytes = 0;
  for (const CImportedModule& m : imports) {
    if (m.functions.size() > kMaxImportedFunctions) ::abort();
    entries += m.functions.size() + m.unreadable;
    for (const CImportedFunction& f : m.functions) {
      nameBytes += f.name.size();
      if (f.byOrdinal) {
        (void)exports.FindOrdinal(f.ordinal);
      } else if (f.name.size() > kMaxFunctionNameChars) {
        ::abort();
      } else {
        (void)exports.FindName(f.name, f.hint);
      }
    }
  }
  if (entries > size / 4 || nameBytes > size) ::abort();
  if (exports.exports.size() > kMaxExports || exports.names.size() > kMaxExports) ::abort();
  if (exports.nameText.size() > size) ::abort();
  std::uint64_t carried = 0;
  std::uint64_t forwarded = 0;
  for (const CExport& e : exports.exports) {
    carried += e.name ? e.name->size() : 0;
    forwarded += e.forwarder ? e.forwarder->size() : 0;
  }
  if (carried > size || forwarded > size) ::abort();
  // The table read for lookups only finds what the whole one finds.
  const CExportTable lookups = ReadExports(image, EExportNames::indexOnly);
  if (lookups.names.size() != exports.names.size() || lookups.exports.size() != exports.exports.size()) ::abort();
  for (const CExportTable::CName& n : exports.names) {
    if (n.index != CExportTable::CName::kNothing && n.index >= exports.exports.size()) ::abort();
    if (std::uint64_t{n.offset} + n.length > exports.nameText.size()) ::abort();
    if (!n.readable) continue;
    const std::string_view name = exports.Name(n);
    if (n.key != NameKey(name)) ::abort();
    const CExport* whole = exports.FindName(name);
    const CExport* bare = lookups.FindName(name);
    if ((whole == nullptr) != (bare == nullptr) || (whole != nullptr && whole->ordinal != bare->ordinal)) ::abort();
  }
  for (const CExport& e : exports.exports) {
    if (exports.FindOrdinal(e.ordinal) != &e) ::abort();  // every export is found by its ordinal, whatever the base
    if (e.forwarder) (void)ParseForwarder(*e.forwarder);
  }
  image.Unmap();
  return 0;
}
