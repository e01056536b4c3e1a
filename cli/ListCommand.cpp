// velkin-cli list [--json] FILE...

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "platform/ModuleLocator.h"

namespace {

struct CListOptions {
  std::vector<std::string> files;
};

int RunList(CCliContext& ctx, const CListOptions& opt) {
  ctx.ApplyLocatorOptions();
  // Nothing on disk is expected to change during one run: directory listings
  // are read once for all the files.
  CModuleLocator::Scope locatorScope;
  int status = kExitOk;
  nlohmann::json all = nlohmann::json::array();
  for (const std::string& given : opt.files) {
    const std::string path = AbsolutePath(given);
    COpenResult r = OpenForCli(ctx, path);
    if (!r.doc) {
      status = kExitUnreadable;
      if (ctx.json) all.push_back(ErrorJson(path, r.error));
      continue;
    }
    if (!AllResolved(*r.doc) && status == kExitOk) status = kExitUnresolved;
    if (ctx.json) {
      all.push_back(DocJson(*r.doc));
    } else {
      WriteDocText(ctx.out, *r.doc);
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
