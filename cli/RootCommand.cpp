// velkin-cli root [DIR]: shows the search root, or stores a new one.

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "search/SearchRoot.h"
#include "platform/Limits.h"
#include "directory/Directory.h"

namespace {

int RunRoot(CCliContext& ctx, const std::string& dir) {
  CString stored = ReadSearchRoot();
  if (!dir.empty()) {
    // Stored as the chooser stores it: the directory as the working
    // directory names it once entered, every link resolved, and whole.
    CDirectory cursor;
    std::unique_ptr<char, decltype(&std::free)> resolved(nullptr, &std::free);
    if (cursor.SetDir(dir.c_str())) resolved.reset(::realpath(cursor.GetDir().GetString(), nullptr));
    if (resolved == nullptr) {
      ctx.err << Printable(dir) << ": not a directory\n";
      return kExitUnreadable;
    }
    const std::string root = resolved.get();
    if (root.size() > kMaxPathChars) {
      ctx.err << Printable(root) << ": the path is longer than " << kMaxPathChars
              << " characters and cannot be the search root\n";
      return kExitUnreadable;
    }
    stored = CString(root);
    if (!WriteSearchRoot(stored)) {
      // Not stored: the root is not printed, as if it had been.
      ctx.err << Printable(ProfileFileName()) << ": the search root could not be written\n";
      return kExitUnreadable;
    }
  }
  ctx.out << Printable(stored.View()) << '\n';
  return kExitOk;
}

}  // namespace

void SetupRoot(CLI::App& app, CCliContext& ctx, int& status) {
  auto dir = std::make_shared<std::string>();
  CLI::App* verb = app.add_subcommand("root", "Print the search root; with DIR, store DIR as the new root");
  verb->add_option("DIR", *dir, "An existing directory");
  verb->callback([&ctx, &status, dir] { status = RunRoot(ctx, *dir); });
}
