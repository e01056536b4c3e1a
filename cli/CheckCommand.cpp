// velkin-cli check [--json] FILE: whether FILE would load as installed, with
// every module of its process and every problem.

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"

namespace {

struct CCheckOptions {
  std::string file;
  std::string loadedBy;
};

int RunCheck(CCliContext& ctx, const CCheckOptions& opt) {
  ctx.ApplyLocatorOptions();
  CProcessView view;
  const bool asLibrary = !opt.loadedBy.empty();
  if (!BuildProcessForCli(ctx, asLibrary ? opt.loadedBy : opt.file, asLibrary ? opt.file : std::string(), view)) {
    return kExitUnreadable;
  }
  const std::size_t first = asLibrary ? view.firstOfInterest : 0;
  const CProcessModule& subject = view.modules[first];
  if (ctx.json) {
    nlohmann::json modules = nlohmann::json::array();
    for (std::size_t i = first + 1; i < view.modules.size(); ++i) modules.push_back(ModuleJson(view.modules[i]));
    nlohmann::json problems = nlohmann::json::array();
    for (const CProcessProblem& p : view.problems) problems.push_back(ProblemJson(p));
    nlohmann::json out = {{"path", subject.path},
                          {"machine", MachineName(subject.machine)},
                          {"loads", view.Loads()},
                          {"modules", std::move(modules)},
                          {"problems", std::move(problems)}};
    if (asLibrary) out["loaded_by"] = view.modules.front().path;
    WriteJson(ctx.out, out);
  } else {
    ctx.out << Printable(subject.path) << " (" << MachineName(subject.machine) << ")";
    if (asLibrary) ctx.out << " loaded by " << Printable(view.modules.front().path);
    ctx.out << ": " << (view.Loads() ? "loads" : "does not load") << '\n';
    for (std::size_t i = first + 1; i < view.modules.size(); ++i) {
      const CProcessModule& m = view.modules[i];
      if (m.path.empty()) {
        ctx.out << '\t' << Red(ctx, Printable(m.name) + " => not found") << '\n';
      } else {
        ctx.out << '\t' << Printable(m.name) << " => " << Printable(m.path) << " (" << OriginName(m.origin) << ")\n";
      }
    }
    for (const CProcessProblem& p : view.problems) {
      ctx.out << Red(ctx, p.kind + ": " + Printable(p.module) + "  needed by " + ChainText(p) + ": " +
                              Printable(p.detail))
              << '\n';
    }
  }
  return view.Loads() ? kExitOk : kExitUnresolved;
}

}  // namespace

void SetupCheck(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CCheckOptions>();
  CLI::App* verb = app.add_subcommand("check", "Tell whether FILE would load as installed, and what stops it");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  verb->add_option("--loaded-by", opt->loadedBy, "Check FILE as a DLL that PROGRAM loads by path at run time")
      ->type_name("PROGRAM");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunCheck(ctx, *opt); });
}
