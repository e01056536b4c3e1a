// velkin-cli imports [--json] [--check] FILE...

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "core/Demangle.h"
#include "core/ImportTable.h"
#include "platform/PathOps.h"

namespace {

struct CImportsOptions {
  std::vector<std::string> files;
  bool check = false;
  bool demangle = false;
};

// Whether each function of each module was found in the module FILE's
// process loads for it, FILE being the program; empty without --check.
using FoundFlags = std::vector<std::vector<bool>>;

// A function taken by name, with its hint: the hint may bind one name to
// another entry of it, as the loader takes the name at the hint first.
struct CNamedFunction {
  std::string_view name;
  std::uint16_t hint;
  bool operator==(const CNamedFunction&) const = default;
};
struct CNamedFunctionHash {
  std::size_t operator()(const CNamedFunction& f) const {
    return std::hash<std::string_view>()(f.name) * 31 + f.hint;
  }
};

// What the process found for the functions the program takes from one
// module (a function taken twice is found when either is), by name and
// hint and by ordinal.
struct CFoundFunctions {
  std::unordered_map<CNamedFunction, bool, CNamedFunctionHash> byName;
  std::unordered_map<std::uint16_t, bool> byOrdinal;
};

// A module of the program's imports: its lower-cased name, after a mark of
// whether it is delay-loaded.
std::string ModuleKey(bool delay, const std::string& name) { return (delay ? "d" : "i") + ToLowerAscii(name); }

FoundFlags CheckFunctions(CCliContext& ctx, const std::string& path, const std::vector<CImportedModule>& modules) {
  FoundFlags flags;
  CCliProcessParts parts(ctx);
  CProcessView view;
  const bool built = BuildProcessForCli(ctx, path, {}, view, parts);
  // Each function looked up by its name, not against every other: a module
  // taking tens of thousands of functions is read once.
  std::unordered_map<std::string, CFoundFunctions> byModule;
  if (built) {
    const CProcessModule& root = view.modules.front();
    for (std::size_t at = 0; at < root.imports.size(); ++at) {
      const CProcessImport& info = root.importInfo[at];
      CFoundFunctions& found = byModule[ModuleKey(info.delay, root.imports[at].first)];
      for (std::size_t g = 0; g < info.functions.size() && g < info.found.size(); ++g) {
        const CImportedFunction& f = info.functions[g];
        bool& slot = f.byOrdinal ? found.byOrdinal[f.ordinal] : found.byName[{f.name, f.hint}];
        slot = slot || info.found[g];
      }
    }
  }
  for (const CImportedModule& m : modules) {
    std::vector<bool>& found = flags.emplace_back(m.functions.size(), false);
    const auto known = byModule.find(ModuleKey(m.delay, m.name));
    if (known == byModule.end()) continue;
    for (std::size_t f = 0; f < m.functions.size(); ++f) {
      const CImportedFunction& fn = m.functions[f];
      if (fn.byOrdinal) {
        const auto it = known->second.byOrdinal.find(fn.ordinal);
        found[f] = it != known->second.byOrdinal.end() && it->second;
      } else {
        const auto it = known->second.byName.find({fn.name, fn.hint});
        found[f] = it != known->second.byName.end() && it->second;
      }
    }
  }
  return flags;
}

nlohmann::json ImportsJson(const std::string& path, const std::vector<CImportedModule>& modules,
                           const FoundFlags& flags, bool demangle) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const CImportedModule& m = modules[i];
    nlohmann::json functions = nlohmann::json::array();
    for (std::size_t f = 0; f < m.functions.size(); ++f) {
      nlohmann::json j = FunctionJson(m.functions[f]);
      if (demangle && !m.functions[f].byOrdinal) {
        const auto readable = Demangle(m.functions[f].name);
        j["demangled"] = readable ? nlohmann::json(*readable) : nlohmann::json(nullptr);
      }
      if (!flags.empty()) j["found"] = bool(flags[i][f]);
      functions.push_back(std::move(j));
    }
    nlohmann::json module = {{"name", m.name}, {"delay", m.delay}, {"functions", std::move(functions)}};
    // Only a damaged table has these.
    if (m.unreadable != 0) module["unreadable"] = m.unreadable;
    if (m.truncated || m.cappedByFile) module["truncated"] = true;
    if (m.cut) module["cut"] = true;
    list.push_back(std::move(module));
  }
  return {{"path", path}, {"modules", std::move(list)}};
}

// "PATH", then per module "\tNAME" (" (delay)" after a delay-loaded one) and
// per function "\t\tNAME (hint N)" or "\t\t#ORDINAL", with "  MISSING" after
// one the module lacks (--check).
void WriteImportsText(std::ostream& out, const std::string& path, const std::vector<CImportedModule>& modules,
                      const FoundFlags& flags, bool demangle) {
  out << Printable(path) << '\n';
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const CImportedModule& m = modules[i];
    out << '\t' << Printable(m.name) << (m.delay ? " (delay)" : "") << '\n';
    for (std::size_t fi = 0; fi < m.functions.size(); ++fi) {
      const CImportedFunction& f = m.functions[fi];
      if (f.byOrdinal) {
        out << "\t\t#" << f.ordinal;
      } else {
        const std::string shown = demangle ? Demangle(f.name).value_or(f.name) : f.name;
        out << "\t\t" << Printable(shown) << " (hint " << f.hint << ")";
      }
      out << (!flags.empty() && !flags[i][fi] ? "  MISSING" : "") << '\n';
    }
    if (m.unreadable != 0) out << "\t\t(" << m.unreadable << " entries could not be read)\n";
    if (m.truncated) out << "\t\t(more entries than " << kMaxImportedFunctions << "; the rest were not read)\n";
    if (m.cappedByFile) out << "\t\t(more entries or bytes of names than the file holds; the rest were not read)\n";
  }
}

int RunImports(CCliContext& ctx, const CImportsOptions& opt) {
  // With --check each file's process is built in turn (each build uses the
  // threads itself, and reports on stderr as it goes). A function marked
  // MISSING fails the run, as a module not found fails list.
  bool missing = false;
  return ReportEachImage(
      ctx, opt.files,
      [&](const std::string& path, const CMappedImage& image, std::ostream& out) -> nlohmann::json {
        const std::vector<CImportedModule> modules = ReadImports(image);
        const FoundFlags flags = opt.check ? CheckFunctions(ctx, path, modules) : FoundFlags();
        for (const std::vector<bool>& module : flags) {
          if (std::find(module.begin(), module.end(), false) != module.end()) missing = true;
        }
        if (ctx.json) return ImportsJson(path, modules, flags, opt.demangle);
        WriteImportsText(out, path, modules, flags, opt.demangle);
        return nullptr;
      },
      !opt.check, &missing);
}

}  // namespace

void SetupImports(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CImportsOptions>();
  CLI::App* verb = app.add_subcommand("imports", "List the functions each FILE takes from each module it imports");
  verb->add_option("FILE", opt->files, "PE32 or PE32+ file")->required();
  verb->add_flag("--json", ctx.json, "Print one JSON array");
  verb->add_flag("--check", opt->check,
                 "Mark each function that the module it resolves to, FILE being the program, does not export");
  verb->add_flag("--demangle", opt->demangle,
                 "Show decorated C++ names (MSVC and Itanium) in readable form; JSON adds \"demangled\" beside \"name\"");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunImports(ctx, *opt); });
}
