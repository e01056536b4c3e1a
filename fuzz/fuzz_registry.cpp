// The compatibility layer's DLL overrides: the input is registry text (a
// prefix's user.reg) up to the first NUL byte, then a WINEDLLOVERRIDES value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/WineLoadOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  CWineOverrides o;
  o.ParseRegistry(input.substr(0, nul));
  if (nul != std::string_view::npos) o.ParseEnvironment(input.substr(nul + 1));
  for (std::string_view name : {"zlib1.dll", "version.dll", "winex11.drv", ""}) {
    const CWineLoadOrder order = o.Lookup(name, "app.exe");
    // An order is one of the five the layer knows.
    if (order.order != "" && order.order != "native" && order.order != "builtin" &&
        order.order != "native,builtin" && order.order != "builtin,native") {
      std::abort();
    }
    if (order.source.empty()) std::abort();
  }
  return 0;
}
