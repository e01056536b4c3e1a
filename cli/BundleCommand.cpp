// velkin-cli bundle [--dry-run] [--force] FILE DESTDIR: copies FILE and every
// module of its process that is not the system's into DESTDIR, so that the
// program finds them all beside it.
//
// The copy is planned in full before anything is written, and refused
// (nothing copied) when the program would not load from DESTDIR: a problem
// of error severity, a module that is not there to copy, an import whose
// name says where it is (a folder or a drive), a path longer than the
// program can open, or something in DESTDIR that is in the way. The copies
// then go through a CFolderWriter: DESTDIR opened once, nothing in it reached
// through a link, every file written whole under a temporary name before
// any takes its own.

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <system_error>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "platform/File.h"
#include "platform/FolderWriter.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"

namespace {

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

struct CCopy {
  std::string from;  // the module's file
  std::string name;  // its name in DESTDIR
  std::string to;    // DESTDIR/name, as printed
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  CFolderEntry there;  // what DESTDIR held under name when planned
};

// Whether an imported name says where the file is: a folder part or a drive.
// The loader takes such a module from there, never from beside the program.
bool NamesAPlace(const std::string& name) {
  return name.find_first_of("\\/") != std::string::npos ||
         (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])) != 0);
}

// Whether a problem (but toolchain-only: the module the bundle ships) stops
// the bundle. A module met only through delay loads that is not there (or
// not readable) can't be copied; a function missing only through a delay
// load is a warning, as check has it.
// A toolchain ambiguity is said and stops nothing: the file taken is
// shipped.
bool Stops(const CProcessProblem& p) {
  if (p.kind == "toolchain-ambiguous") return false;
  return !p.warning || p.function.empty();
}

std::string OpenFailureText(const CFileException& e) {
  if (e.m_cause == CFileException::invalidFile) return "not a regular file";
  if (e.m_cause == CFileException::accessDenied && e.m_lOsError == EISDIR) return "a directory, not a file";
  return std::generic_category().message(e.m_lOsError != 0 ? e.m_lOsError : EIO);
}

// Opens a module's file through the project's open (a FIFO or a device is
// refused, never waited on); false with the failure reported.
bool OpenSource(CCliContext& ctx, const std::string& path, CFile& file, struct stat& st) {
  CFileException e;
  if (!file.Open(path.c_str(), CFile::modeRead, &e)) {
    ReportFailure(ctx, path, OpenFailureText(e));
    return false;
  }
  if (::fstat(file.m_hFile, &st) != 0) {
    ReportFailure(ctx, path, std::generic_category().message(errno));
    return false;
  }
  return true;
}

// The refusals the process itself gives: false after saying why on stderr.
// Warnings that do not stop the copy are said too.
bool ProcessCanBeBundled(CCliContext& ctx, const CProcessView& view) {
  bool missing = false;
  bool problem = false;
  bool placed = false;
  for (const CProcessModule& m : view.modules) {
    if (m.loadedByPath || !NamesAPlace(m.name)) continue;
    CProcessProblem p;
    p.module = m.name;
    for (std::size_t at = m.firstNeededBy; at != CProcessModule::kNone && p.chain.size() <= view.modules.size();
         at = view.modules[at].firstNeededBy) {
      p.chain.push_back(view.modules[at].name);
    }
    ctx.err << Printable(m.name) << "  needed by " << ChainText(p)
            << ": the name holds a folder or a drive; the program loads it from there, not from beside it\n";
    placed = true;
  }
  for (const CProcessProblem& p : view.problems) {
    if (p.kind == "toolchain-only") continue;
    ctx.err << ProblemLine(p) << '\n';
    if (!Stops(p)) continue;
    if (p.function.empty()) {
      missing = true;
    } else {
      problem = true;
    }
  }
  if (!missing && !problem && !placed) return true;
  ctx.err << "velkin-cli: nothing copied: "
          << (missing   ? "a module is missing"
              : problem ? "the program would not load"
                        : "a module is loaded from a folder of its own")
          << '\n';
  return false;
}

int RunBundle(CCliContext& ctx, const CBundleOptions& opt) {
  ctx.ApplyLocatorOptions();
  std::string dest;
  if (const int status = BundleDestination(ctx, opt.dest, dest); status != kExitOk) return status;
  CCliProcessParts parts(ctx);
  CProcessView view;
  if (!BuildProcessForCli(ctx, opt.file, {}, view, parts)) return kExitUnreadable;
  return BundleProcess(ctx, view, dest, opt.dryRun, opt.force);
}

}  // namespace

int BundleDestination(CCliContext& ctx, const std::string& given, std::string& dest) {
  if (given.empty()) {
    ReportFailure(ctx, given, "no destination folder");
    return kExitUsage;
  }
  if (!ResolveFullPath(given, dest)) {
    ReportFailure(ctx, given, "the destination folder's path leads nowhere");
    return kExitUnreadable;
  }
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  return kExitOk;
}

int BundleProcess(CCliContext& ctx, const CProcessView& view, const std::string& dest, bool dryRun, bool force) {
  if (!ProcessCanBeBundled(ctx, view)) return kExitUnresolved;

  // The plan, made in full first: whatever stops it stops it before any copy.
  std::vector<CCopy> plan;
  std::map<std::string, std::string> targets;  // lower-cased name -> the file it takes
  bool refused = false;
  for (const CProcessModule& m : view.modules) {
    // A redistributable found only in a system folder is the compatibility
    // layer's stand-in (or an installer's copy): not a file to ship. A
    // side-by-side assembly is the system's (winsxs) or already beside the
    // program in its own layout (a private one).
    if (m.path.empty() || m.origin == EModuleOrigin::system || m.origin == EModuleOrigin::apiset ||
        m.origin == EModuleOrigin::redistributable || m.origin == EModuleOrigin::sxs) {
      continue;
    }
    CCopy c;
    c.from = m.path;
    c.name = m.path.substr(m.path.rfind('/') + 1);
    c.to = dest == "/" ? "/" + c.name : dest + "/" + c.name;
    // Each module's name is its own, in any letter case; two files that
    // would take one name in DESTDIR can't both be beside the program.
    const auto [first, isNew] = targets.emplace(ToLowerAscii(c.name), c.from);
    if (!isNew) {
      if (first->second == c.from) continue;
      ReportFailure(ctx, c.to, "two modules would take this name: " + first->second + " and " + c.from);
      refused = true;
      continue;
    }
    if (c.to.size() > kMaxPathChars) {
      ReportFailure(ctx, c.to, "the path is longer than " + std::to_string(kMaxPathChars) +
                                   " characters: the program could not load it from there");
      refused = true;
      continue;
    }
    plan.push_back(std::move(c));
  }
  if (refused) {
    ctx.err << "velkin-cli: nothing copied\n";
    return kExitUnresolved;
  }

  CFolderWriter writer;
  if (ctx.seams != nullptr && ctx.seams->write) writer.write = ctx.seams->write;
  if (ctx.seams != nullptr) writer.beforeRename = ctx.seams->beforeRename;
  std::string error;
  bool missing = false;
  if (!writer.Open(dest, false, error, &missing) && !missing) {
    ReportFailure(ctx, dest, error);
    return kExitUnreadable;
  }
  std::vector<CCopy> copies;
  for (CCopy& c : plan) {
    CFile source;
    struct stat st {};
    if (!OpenSource(ctx, c.from, source, st)) return kExitUnreadable;
    c.dev = static_cast<std::uint64_t>(st.st_dev);
    c.ino = static_cast<std::uint64_t>(st.st_ino);
    if (!missing && !writer.Examine(c.name, c.there, error)) {
      ReportFailure(ctx, c.to, error);
      return kExitUnreadable;
    }
    switch (c.there.kind) {
      case CFolderEntry::EKind::none:
        copies.push_back(c);
        continue;
      case CFolderEntry::EKind::file: {
        bool same = false;
        if (!writer.SameContent(c.name, c.there, source, same, error)) {
          ReportFailure(ctx, c.to, error);
          return kExitUnreadable;
        }
        if (same) continue;  // in place already (DESTDIR is its folder, or a copy)
        if (force) {
          copies.push_back(c);
        } else {
          ReportFailure(ctx, c.to, "a different file is there already (--force replaces it)");
          refused = true;
        }
        continue;
      }
      default:
        // Only a regular file is ever replaced: no link is written through
        // or replaced, nor anything else that is no file.
        ReportFailure(ctx, c.to, std::string(FolderEntryKindText(c.there.kind)) +
                                     " is there, not a file: nothing replaces it");
        refused = true;
        continue;
    }
  }
  if (refused) {
    ctx.err << "velkin-cli: nothing copied\n";
    return kExitUnresolved;
  }
  if (dryRun) {
    for (const CCopy& c : copies) ctx.out << "would copy " << Printable(c.from) << " -> " << Printable(c.to) << '\n';
    return kExitOk;
  }
  if (copies.empty()) return kExitOk;
  if (!writer.IsOpen() && !writer.Open(dest, true, error)) {
    ReportFailure(ctx, dest, error);
    return kExitUnreadable;
  }
  // From here a failure leaves DESTDIR as it was, and a DESTDIR made for
  // the copy is taken away again.
  auto nothingCopied = [&](int status) {
    writer.RemoveMadeFolders();
    ctx.err << "velkin-cli: nothing copied\n";
    return status;
  };
  for (const CCopy& c : copies) {
    CFile source;
    struct stat st {};
    if (!OpenSource(ctx, c.from, source, st)) return nothingCopied(kExitUnreadable);
    if (static_cast<std::uint64_t>(st.st_dev) != c.dev || static_cast<std::uint64_t>(st.st_ino) != c.ino) {
      ReportFailure(ctx, c.from, "the file was replaced while the copy was planned");
      return nothingCopied(kExitUnresolved);
    }
    const bool replace = c.there.kind == CFolderEntry::EKind::file;
    // The permission bits go with the copy, without setuid and setgid: a
    // copy made by root of a user's program runs as whoever starts it.
    if (!writer.Stage(c.name, source, static_cast<unsigned>(st.st_mode), replace ? &c.there : nullptr, error)) {
      ReportFailure(ctx, c.to, error);
      return nothingCopied(kExitUnreadable);
    }
  }
  std::string failedName;
  bool changed = false;
  if (!writer.Commit(failedName, error, &changed)) {
    ReportFailure(ctx, dest == "/" ? "/" + failedName : dest + "/" + failedName, error);
    return nothingCopied(changed ? kExitUnresolved : kExitUnreadable);
  }
  for (const CCopy& c : copies) ctx.out << "copy " << Printable(c.from) << " -> " << Printable(c.to) << '\n';
  return kExitOk;
}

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
