// The compatibility layer's loader trace: the input is the trace's text,
// read a line at a time as the run verb reads the layer's standard error,
// then set beside a small prediction. No prefix is given, so no path is
// looked up on disk.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "search/WineRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CWineTraceReader reader;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    reader.Line(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (reader.Loads().size() > kMaxTraceRecords || reader.Failures().size() > kMaxTraceRecords) std::abort();
  CProcessView view;
  view.modules.resize(3);
  view.modules[0].name = "app.exe";
  view.modules[1].name = "kernel32.dll";
  view.modules[2].name = "late.dll";
  view.modules[2].delay = true;
  const CRunReport report = ReportRun(reader, "/app.exe", "", &view);
  for (const CRunModule& m : report.modules) {
    if (m.cls.empty()) std::abort();
  }
  // Every escape takes at least the backslash, so the text never grows
  // past four bytes per input byte.
  std::size_t end = 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (UnescapeWineString(all, &end).size() > 4 * size) std::abort();
  if (end != std::string_view::npos && end > size) std::abort();
  return 0;
}
