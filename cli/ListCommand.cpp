// velkin-cli list [--json] FILE...

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "platform/ModuleLocator.h"
#include "platform/WorkPool.h"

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
  // Each file is read, looked up and written out on its own, on as many
  // threads as --jobs allows; what it printed is passed on in FILE order.
  struct CResult {
    std::string text;
    std::string err;
    nlohmann::json json;
    int status = kExitOk;
  };
  // Work runs at most `window` files ahead of the output: their results
  // take turns in a ring of that many.
  const std::size_t window = std::size_t{16} * ctx.jobs;
  std::vector<CResult> results(std::min(window, files.size()));
  const bool color = ctx.Color();
  RunInOrder(
      ctx.jobs, files.size(),
      [&](std::size_t i) {
        const CFile& f = files[i];
        CResult& res = results[i % window];
        // Each thread keeps its two streams from file to file: making a
        // stream costs more than writing most files' text into one.
        thread_local std::ostringstream err;
        thread_local std::ostringstream out;
        err.str({});
        err.clear();
        COpenResult r = f.full.empty() ? OpenArgument(ctx, f.given, err) : OpenForCli(ctx, f.full, err);
        res.err = err.str();
        if (!r.doc) {
          res.status = kExitUnreadable;
          if (ctx.json) res.json = ErrorJson(r.path, r.error);
          return;
        }
        if (!AllResolved(*r.doc)) res.status = kExitUnresolved;
        if (ctx.json) {
          res.json = DocJsonWithOrigins(*r.doc, ctx.locator);
        } else {
          out.str({});
          out.clear();
          WriteDocTextWithOrigins(out, *r.doc, ctx.locator, color);
          res.text = out.str();
        }
      },
      [&](std::size_t i) {
        CResult& res = results[i % window];
        // (an empty write to stderr would still flush stdout, which it is tied to)
        if (!res.err.empty()) ctx.err << res.err;
        if (res.status == kExitUnreadable) {
          status = kExitUnreadable;
        } else if (res.status == kExitUnresolved && status == kExitOk) {
          status = kExitUnresolved;
        }
        if (ctx.json) {
          if (!res.json.is_null()) all.push_back(std::move(res.json));
        } else {
          ctx.out << res.text;
        }
        res = CResult{};
      },
      window);
  if (ctx.json) WriteJson(ctx.out, all);
  return ctx.Finish(status);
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
