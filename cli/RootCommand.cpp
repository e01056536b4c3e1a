// velkin-cli root [DIR]: shows the search root, or stores a new one.

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/SearchRoot.h"
#include "search/Directory.h"

namespace {

int RunRoot(CCliContext& ctx, const std::string& dir) {
  LoadSearchRoot();
  if (!dir.empty()) {
    // Stored as the chooser stores it: the full path of an existing directory.
    CDirectory cursor;
    if (!cursor.SetDir(dir.c_str())) {
      ctx.err << Printable(dir) << ": not a directory\n";
      return kExitUnreadable;
    }
    if (!StoreSearchRoot(cursor.GetDir())) {
      // Not stored: the root is not printed, as if it had been.
      ctx.err << Printable(ProfileFileName()) << ": the search root could not be written\n";
      return kExitUnreadable;
    }
  }
  ctx.out << Printable(SearchRoot().View()) << '\n';
  return kExitOk;
}

}  // namespace

void SetupRoot(CLI::App& app, CCliContext& ctx, int& status) {
  auto dir = std::make_shared<std::string>();
  CLI::App* verb = app.add_subcommand("root", "Print the search root; with DIR, store DIR as the new root");
  verb->add_option("DIR", *dir, "An existing directory");
  verb->callback([&ctx, &status, dir] { status = RunRoot(ctx, *dir); });
}
