// velkin-cli exports [--json] FILE...

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/Demangle.h"
#include "core/ExportTable.h"

namespace {

// Lists the export table of each file given, as text or as one JSON array. SetupExports binds the
// command line to an options object and a callback; the callback runs RunExports, which hands
// ReportEachImage a function to call for each file that opened. That function reads the table and
// passes it to the JSON or the text writer. It may run on several threads at once, so it keeps the
// table local and only reads the shared context and options.
struct CExportsOptions {
  std::vector<std::string> files;
  bool demangle = false;
};

nlohmann::json OrNull(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// The name as shown: its readable form with --demangle when it is a
// decorated C++ name.
std::string ShownName(const std::string& name, bool demangle) {
  if (!demangle) return name;
  return Demangle(name).value_or(name);
}

nlohmann::json ExportsJson(const std::string& path, const CExportTable& t, bool demangle) {
  nlohmann::json list = nlohmann::json::array();
  for (const CExport& e : t.exports) {
    nlohmann::json j = {{"ordinal", e.ordinal},
                        {"name", OrNull(e.name)},
                        {"rva", e.rva ? nlohmann::json(*e.rva) : nlohmann::json(nullptr)},
                        {"forwarder", OrNull(e.forwarder)}};
    // Null for an export without a name and for a name Demangle gives no form for; the text output
    // shows the raw name in the latter case.
    if (demangle) j["demangled"] = OrNull(e.name ? Demangle(*e.name) : std::nullopt);
    list.push_back(std::move(j));
  }
  nlohmann::json j = {{"path", path},
                      {"name", OrNull(t.name)},
                      {"ordinal_base", t.present ? nlohmann::json(t.ordinalBase) : nlohmann::json(nullptr)},
                      {"exports", std::move(list)}};
  if (t.unreadable != 0) j["unreadable"] = t.unreadable;
  // JSON has one flag for both limits; the text output tells them apart.
  if (t.truncated || t.cappedByFile) j["truncated"] = true;
  return j;
}

// "PATH (NAME, ordinal base N)" or "PATH (no exports)", then one line per
// export: "\tORDINAL\tNAME\t0xRVA" or "\tORDINAL\tNAME\t-> FORWARDER", "-" for
// an export without a name.
void WriteExportsText(std::ostream& out, const std::string& path, const CExportTable& t, bool demangle) {
  out << Printable(path);
  if (!t.present) {
    out << " (no exports)\n";
    return;
  }
  out << " (" << (t.name ? Printable(*t.name) : std::string("no name")) << ", ordinal base " << t.ordinalBase << ")\n";
  for (const CExport& e : t.exports) {
    // Demangling comes before Printable, since escaping first could change the decorated name.
    out << '\t' << e.ordinal << '\t' << (e.name ? Printable(ShownName(*e.name, demangle)) : std::string("-")) << '\t';
    // The forwarder wins when an export has an RVA too; with neither, the column stays empty.
    if (e.forwarder) {
      out << "-> " << Printable(*e.forwarder);
    } else if (e.rva) {
      char hex[16];
      // At most "0x", eight digits and the terminator, 11 of the 16 bytes: 0x1A30 gives
      // 0x00001A30.
      std::snprintf(hex, sizeof hex, "0x%08X", *e.rva);
      out << hex;
    }
    out << '\n';
  }
  if (t.unreadable != 0) out << "\t(" << t.unreadable << " entries could not be read)\n";
  if (t.truncated) out << "\t(more entries than " << kMaxExports << "; the rest were not read)\n";
  if (t.cappedByFile) out << "\t(more bytes of names or forwarders than the file holds; the rest were not read)\n";
}

int RunExports(CCliContext& ctx, const CExportsOptions& opt) {
  return ReportEachImage(
      ctx, opt.files,
      [&](const std::string& path, const CMappedImage& image, std::ostream& out) -> nlohmann::json {
        const CExportTable table = ReadExports(image);
        if (ctx.json) return ExportsJson(path, table, opt.demangle);
        WriteExportsText(out, path, table, opt.demangle);
        // Becomes a null JSON value, which ReportEachImage leaves out of its array; the text has
        // gone to out.
        return nullptr;
      },
      true);
}

}  // namespace

void SetupExports(CLI::App& app, CCliContext& ctx, int& status) {
  // Shared with the callback, because parsing fills the options only after this function has
  // returned.
  auto opt = std::make_shared<CExportsOptions>();
  CLI::App* verb = app.add_subcommand("exports", "List the ordinal, name and forwarder of each export of each FILE");
  verb->add_option("FILE", opt->files, "PE32 or PE32+ file")->required();
  verb->add_flag("--json", ctx.json, "Print one JSON array");
  verb->add_flag("--demangle", opt->demangle,
                 "Show decorated C++ names (MSVC and Itanium) in readable form; JSON adds \"demangled\" beside \"name\"");
  AddLocatorOptions(*verb, ctx);
  // Runs inside app.parse; with ECliEnd::exits the process ends in Finish, before status is
  // assigned.
  verb->callback([&ctx, &status, opt] { status = RunExports(ctx, *opt); });
}
