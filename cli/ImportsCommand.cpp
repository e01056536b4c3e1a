// velkin-cli imports [--json] FILE...

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/ImportTable.h"

namespace {

struct CImportsOptions {
  std::vector<std::string> files;
};

nlohmann::json ImportsJson(const std::string& path, const std::vector<CImportedModule>& modules) {
  nlohmann::json list = nlohmann::json::array();
  for (const CImportedModule& m : modules) {
    nlohmann::json functions = nlohmann::json::array();
    for (const CImportedFunction& f : m.functions) {
      if (f.byOrdinal) {
        functions.push_back({{"ordinal", f.ordinal}});
      } else {
        functions.push_back({{"name", f.name}, {"hint", f.hint}});
      }
    }
    nlohmann::json module = {{"name", m.name}, {"delay", m.delay}, {"functions", std::move(functions)}};
    // Only a damaged table has these.
    if (m.unreadable != 0) module["unreadable"] = m.unreadable;
    if (m.truncated) module["truncated"] = true;
    list.push_back(std::move(module));
  }
  return {{"path", path}, {"modules", std::move(list)}};
}

// "PATH", then per module "\tNAME" (" (delay)" after a delay-loaded one) and
// per function "\t\tNAME (hint N)" or "\t\t#ORDINAL".
void WriteImportsText(std::ostream& out, const std::string& path, const std::vector<CImportedModule>& modules) {
  out << Printable(path) << '\n';
  for (const CImportedModule& m : modules) {
    out << '\t' << Printable(m.name) << (m.delay ? " (delay)" : "") << '\n';
    for (const CImportedFunction& f : m.functions) {
      if (f.byOrdinal) {
        out << "\t\t#" << f.ordinal << '\n';
      } else {
        out << "\t\t" << Printable(f.name) << " (hint " << f.hint << ")\n";
      }
    }
    if (m.unreadable != 0) out << "\t\t(" << m.unreadable << " entries could not be read)\n";
    if (m.truncated) out << "\t\t(more entries than " << kMaxImportedFunctions << "; the rest were not read)\n";
  }
}

int RunImports(CCliContext& ctx, const CImportsOptions& opt) {
  int status = kExitOk;
  nlohmann::json all = nlohmann::json::array();
  ForEachImageArgument(ctx, opt.files, [&](COpenResult& r, const CMappedImage* image) {
    if (image == nullptr) {
      status = kExitUnreadable;
      if (ctx.json) all.push_back(ErrorJson(r.path, r.error));
      return;
    }
    const std::string path = r.doc->m_strPath.Str();
    const std::vector<CImportedModule> modules = ReadImports(*image);
    if (ctx.json) {
      all.push_back(ImportsJson(path, modules));
    } else {
      WriteImportsText(ctx.out, path, modules);
    }
  });
  if (ctx.json) WriteJson(ctx.out, all);
  return status;
}

}  // namespace

void SetupImports(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CImportsOptions>();
  CLI::App* verb = app.add_subcommand("imports", "List the functions each FILE takes from each module it imports");
  verb->add_option("FILE", opt->files, "PE32 or PE32+ file")->required();
  verb->add_flag("--json", ctx.json, "Print one JSON array");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunImports(ctx, *opt); });
}
