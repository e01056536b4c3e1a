// velkin-cli check [--json] [--strict] [--functions] FILE: whether FILE would
// load as installed, with every module of its process and every problem. A
// problem met only through delay loads is a warning: the program starts, and
// fails when the code that needs it runs; --strict fails on warnings too.

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"

namespace {

struct CCheckOptions {
  std::string file;
  std::string loadedBy;
  bool strict = false;
  bool functions = false;
  bool alteredSearchPath = false;
};

// Where each module of the view is imported: per module, the (importer,
// entry of its imports) pairs that load it, importers in the view's order
// and each importer's entries in table order. Made once, so that listing
// every module's importers reads every import once.
using ImportersOf = std::vector<std::vector<std::pair<std::size_t, std::size_t>>>;

ImportersOf FindImporters(const CProcessView& view) {
  ImportersOf importers(view.modules.size());
  for (std::size_t i = 0; i < view.modules.size(); ++i) {
    const CProcessModule& m = view.modules[i];
    for (std::size_t at = 0; at < m.imports.size(); ++at) {
      const std::size_t target = m.imports[at].second;
      if (target >= importers.size()) continue;
      // Names that differ only in case are one module, whose functions the
      // view keeps on the first entry: a later one would list none.
      auto& list = importers[target];
      bool again = false;
      for (auto e = list.rbegin(); e != list.rend() && e->first == i && !again; ++e) {
        again = m.importInfo[e->second].delay == m.importInfo[at].delay;
      }
      if (!again) list.emplace_back(i, at);
    }
  }
  return importers;
}

// Per module that imports functions from the one at index: its name, whether
// it delay-loads it, and each function with whether it was found.
nlohmann::json EdgesJson(const CProcessView& view, const ImportersOf& importers, std::size_t index) {
  nlohmann::json edges = nlohmann::json::array();
  for (const auto& [importer, at] : importers[index]) {
    const CProcessModule& m = view.modules[importer];
    const CProcessImport& info = m.importInfo[at];
    nlohmann::json functions = nlohmann::json::array();
    for (std::size_t f = 0; f < info.functions.size(); ++f) {
      nlohmann::json j = FunctionJson(info.functions[f]);
      j["found"] = f < info.found.size() && info.found[f];
      functions.push_back(std::move(j));
    }
    // needed_by is a list of names here too, as in every module object: the
    // one importer of this entry.
    nlohmann::json edge = {{"needed_by", nlohmann::json::array({m.name})},
                           {"delay", info.delay},
                           {"functions", std::move(functions)}};
    // Only a damaged table has it.
    if (info.truncated) edge["truncated"] = true;
    edges.push_back(std::move(edge));
  }
  return edges;
}

// The same in text, under the module's line: per importer "\t\tneeded by
// NAME" (" (delay)" when it delay-loads it), then per function
// "\t\t\tNAME (hint N)" or "\t\t\t#ORDINAL", with "  MISSING" after one
// that was not found, as imports --check marks it.
void WriteEdgesText(std::ostream& out, const CProcessView& view, const ImportersOf& importers, std::size_t index) {
  for (const auto& [importer, at] : importers[index]) {
    const CProcessModule& m = view.modules[importer];
    const CProcessImport& info = m.importInfo[at];
    out << "\t\tneeded by " << Printable(m.name) << (info.delay ? " (delay)" : "") << '\n';
    for (std::size_t f = 0; f < info.functions.size(); ++f) {
      const CImportedFunction& fn = info.functions[f];
      if (fn.byOrdinal) {
        out << "\t\t\t#" << fn.ordinal;
      } else {
        out << "\t\t\t" << Printable(fn.name) << " (hint " << fn.hint << ")";
      }
      out << (f < info.found.size() && info.found[f] ? "" : "  MISSING") << '\n';
    }
  }
}

int RunCheck(CCliContext& ctx, const CCheckOptions& opt) {
  ctx.ApplyLocatorOptions();
  CCliProcessParts parts(ctx);
  CProcessView view;
  const bool asLibrary = !opt.loadedBy.empty();
  if (opt.alteredSearchPath && !asLibrary) {
    ctx.err << "velkin-cli: --altered-search-path is for a DLL a program loads: give --loaded-by PROGRAM\n";
    return kExitUsage;
  }
  parts.alteredSearchPath = opt.alteredSearchPath;
  if (!BuildProcessForCli(ctx, asLibrary ? opt.loadedBy : opt.file, asLibrary ? opt.file : std::string(), view,
                          parts)) {
    // The error object list gives a file it cannot read.
    if (ctx.json) WriteJson(ctx.out, ErrorJson(parts.failedPath, parts.failedWhy));
    return ctx.Finish(kExitUnreadable);
  }
  CCheckReport how;
  how.json = ctx.json;
  how.color = ctx.Color();
  how.functions = opt.functions;
  how.asLibrary = asLibrary;
  WriteCheckReport(ctx.out, view, how);
  if (!view.Loads()) return ctx.Finish(kExitUnresolved);
  return ctx.Finish(opt.strict && view.AnyWarning() ? kExitUnresolved : kExitOk);
}

}  // namespace

void WriteCheckReport(std::ostream& out, const CProcessView& view, const CCheckReport& how) {
  const bool asLibrary = how.asLibrary;
  const std::size_t first = asLibrary ? view.firstOfInterest : 0;
  const CProcessModule& subject = view.modules[first];
  if (how.json) {
    nlohmann::json modules = nlohmann::json::array();
    const ImportersOf importers = how.functions ? FindImporters(view) : ImportersOf();
    for (std::size_t i = first + 1; i < view.modules.size(); ++i) {
      if (view.AlreadyInProcess(i)) continue;
      nlohmann::json m = ModuleJson(view.modules[i]);
      if (how.functions) m["functions"] = EdgesJson(view, importers, i);
      modules.push_back(std::move(m));
    }
    nlohmann::json problems = nlohmann::json::array();
    for (const CProcessProblem& p : view.problems) problems.push_back(ProblemJson(p));
    nlohmann::json j = {{"path", subject.path},
                        {"machine", MachineName(subject.machine)},
                        {"loads", view.Loads()},
                        {"modules", std::move(modules)},
                        {"problems", std::move(problems)}};
    if (asLibrary) j["loaded_by"] = view.modules.front().path;
    WriteJson(out, j);
  } else {
    out << Printable(subject.path) << " (" << MachineName(subject.machine) << ")";
    if (asLibrary) out << " loaded by " << Printable(view.modules.front().path);
    out << ": " << (view.Loads() ? "loads" : "does not load") << '\n';
    const ImportersOf importers = how.functions ? FindImporters(view) : ImportersOf();
    for (std::size_t i = first + 1; i < view.modules.size(); ++i) {
      if (view.AlreadyInProcess(i)) continue;
      const CProcessModule& m = view.modules[i];
      if (m.path.empty()) {
        out << '\t' << Red(how.color, Printable(m.name) + " => not found");
      } else {
        out << '\t' << Printable(m.name) << " => " << Printable(m.path) << " (" << OriginName(m.origin);
        if (m.origin == EModuleOrigin::sxs) {
          out << ": " << Printable(m.assembly.name) << " " << Printable(m.assembly.version);
        }
        out << ")";
      }
      out << (m.delay ? " (delay)" : "") << '\n';
      if (how.functions) WriteEdgesText(out, view, importers, i);
    }
    for (const CProcessProblem& p : view.problems) out << Red(how.color, ProblemLine(p)) << '\n';
    const bool functionMissing = std::any_of(view.problems.begin(), view.problems.end(), [](const CProcessProblem& p) {
      return !p.warning && (p.kind == "missing-function" || p.kind == "missing-ordinal");
    });
    if (functionMissing) {
      out << "a function is missing: Windows refuses to start the program; Wine starts it and stops it when the "
             "function is called\n";
    }
    for (std::size_t i = first + 1; i < view.modules.size(); ++i) {
      const std::string note = UnderWineNote(view.modules[i]);
      if (!note.empty()) out << Printable(view.modules[i].name) << ": " << note << '\n';
    }
  }
}

void SetupCheck(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CCheckOptions>();
  CLI::App* verb = app.add_subcommand("check", "Tell whether FILE would load as installed, and what stops it");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  verb->add_option("--loaded-by", opt->loadedBy, "Check FILE as a DLL that PROGRAM loads by path at run time")
      ->type_name("PROGRAM");
  verb->add_flag("--altered-search-path", opt->alteredSearchPath,
                 "With --loaded-by, FILE's folder is searched for its imports instead of PROGRAM's "
                 "(LOAD_WITH_ALTERED_SEARCH_PATH, as Node.js loads addons)");
  verb->add_flag("--strict", opt->strict, "Fail on warnings too: problems met only through delay loads");
  verb->add_flag("--functions", opt->functions, "List the functions each importer takes from each module, each marked when it was not found");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunCheck(ctx, *opt); });
}
