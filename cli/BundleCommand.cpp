// velkin-cli bundle [--dry-run] [--force] FILE DESTDIR: copies FILE and every
// module of its process that is not the system's into DESTDIR, so that the
// program finds them all beside it.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "platform/PathOps.h"

namespace {

namespace fs = std::filesystem;

// Works out the whole process FILE would start, turns its modules into a list of copies, and only
// then touches the disk. SetupBundle fills the options from the command line, and its callback
// hands them to RunBundle, which applies the locator options before building the process because
// they decide where modules are found. SameContent settles whether a file already in DESTDIR
// counts as done or as a conflict.
struct CBundleOptions {
  std::string file;
  std::string dest;
  bool dryRun = false;
  bool force = false;
};

bool SameContent(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  // A size that cannot be read comes back as the largest uintmax_t, so one failure makes the sizes
  // differ and two leave ec set; either way the answer is false and the files count as different.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

struct CCopy {
  std::string from;
  std::string to;
};

int RunBundle(CCliContext& ctx, const CBundleOptions& opt) {
  ctx.ApplyLocatorOptions();
  std::string dest;
  if (opt.dest.empty()) {
    ReportFailure(ctx, opt.dest, "no destination folder");
    return kExitUsage;
  }
  dest = NormalizeAgainst(CurrentDirAnyLength(), opt.dest);
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  CCliProcessParts parts(ctx);
  CProcessView view;
  if (!BuildProcessForCli(ctx, opt.file, {}, view, parts)) return kExitUnreadable;
  if (view.AnyMissing() || view.AnyUnreadable()) {
    for (const CProcessProblem& p : view.problems) {
      if (p.kind == "toolchain-only") continue;
      ctx.err << p.kind << ": " << Printable(p.module) << "  needed by " << ChainText(p) << '\n';
    }
    ctx.err << "velkin-cli: nothing copied: a module is missing\n";
    return kExitUnresolved;
  }
  // The plan is made in full first: a conflict stops it before any copy.
  std::vector<CCopy> plan;
  // Lower-cased file names already taken: with /a/Foo.dll and /b/foo.DLL in the view, the first in
  // module order keeps the name and the second is passed over.
  std::set<std::string> targets;
  bool conflict = false;
  for (const CProcessModule& m : view.modules) {
    if (m.path.empty() || m.origin == EModuleOrigin::system || m.origin == EModuleOrigin::apiset) continue;
    const std::string name = m.path.substr(m.path.rfind('/') + 1);
    const std::string to = dest + "/" + name;
    if (!targets.insert(ToLowerAscii(name)).second) continue;
    std::error_code ec;
    if (fs::exists(to, ec)) {
      if (SameContent(m.path, to)) continue;  // in place already (DESTDIR is its folder, or a copy)
      if (!opt.force) {
        ReportFailure(ctx, to, "a different file is there already (--force replaces it)");
        // The loop goes on after a conflict, so that one run reports them all.
        conflict = true;
        continue;
      }
    }
    plan.push_back({m.path, to});
  }
  // Checked before DESTDIR is made, so a refused run leaves no new folder behind.
  if (conflict) {
    ctx.err << "velkin-cli: nothing copied\n";
    return kExitUnresolved;
  }
  if (!opt.dryRun) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) {
      ReportFailure(ctx, dest, ec.message());
      return kExitUnreadable;
    }
  }
  for (const CCopy& c : plan) {
    ctx.out << (opt.dryRun ? "would copy " : "copy ") << Printable(c.from) << " -> " << Printable(c.to) << '\n';
    if (opt.dryRun) continue;
    std::error_code ec;
    // With --force the plan can hold targets that exist, which copy_file would refuse without
    // overwrite_existing. A failure ends the run here, and the copies made before it stay.
    fs::copy_file(c.from, c.to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      ReportFailure(ctx, c.to, ec.message());
      return kExitUnreadable;
    }
  }
  return kExitOk;
}

}  // namespace

void SetupBundle(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CBundleOptions>();
  CLI::App* verb = app.add_subcommand(
      "bundle", "Copy FILE and every module of its process that is not the system's into DESTDIR");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_option("DESTDIR", opt->dest, "The folder to copy into (made when missing)")->required();
  verb->add_flag("--dry-run", opt->dryRun, "Print the copies without making them");
  verb->add_flag("--force", opt->force, "Replace a different file of the same name in DESTDIR");
  AddLocatorOptions(*verb, ctx);
  // The callback runs after this function has returned, so it shares ownership of opt; ctx and
  // status are held by reference and must outlive the parse.
  verb->callback([&ctx, &status, opt] { status = RunBundle(ctx, *opt); });
}
