// velkin-cli list [--json] FILE...

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "platform/ModuleLocator.h"

namespace {

struct CListOptions {
  std::vector<std::string> files;
};

int RunList(CCliContext& ctx, const CListOptions& opt) {
  ctx.ApplyLocatorOptions();
  // Nothing on disk is expected to change during one run: directory listings
  // are read once for all the files.
  CModuleLocator::Scope locatorScope(ctx.locator);
  int status = kExitOk;
  nlohmann::json all = nlohmann::json::array();
  // Every FILE is made absolute against the shell's working directory before
  // the first open.
  struct CFile {
    std::string given;
    std::string full;  // "" when the argument names nothing
  };
  std::vector<CFile> files;
  for (const std::string& given : opt.files) {
    CFile f{given, {}};
    if (!given.empty() && !AbsolutePath(given, f.full)) f.full.clear();
    files.push_back(std::move(f));
  }
  for (const CFile& f : files) {
    COpenResult r = f.full.empty() ? OpenArgument(ctx, f.given) : OpenForCli(ctx, f.full);
    if (!r.doc) {
      status = kExitUnreadable;
      if (ctx.json) all.push_back(ErrorJson(r.path, r.error));
      continue;
    }
    if (!AllResolved(*r.doc) && status == kExitOk) status = kExitUnresolved;
    if (ctx.json) {
      all.push_back(DocJsonWithOrigins(*r.doc, ctx.locator));
    } else {
      WriteDocTextWithOrigins(ctx.out, *r.doc, ctx.locator, ctx.Color());
    }
  }
  if (ctx.json) WriteJson(ctx.out, all);
  return status;
}

}  // namespace

void SetupList(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CListOptions>();
  CLI::App* verb = app.add_subcommand("list", "List the modules each FILE references and where each resolves");
  verb->add_option("FILE", opt->files, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print one JSON array");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunList(ctx, *opt); });
}
