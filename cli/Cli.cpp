#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/ApiSetSchema.h"
#include "core/Messages.h"
#include "platform/Limits.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "platform/WorkPool.h"
#include "search/SearchRoot.h"
#include "res/Version.h"

namespace {

// A directory as typed, made absolute against the working directory of now.
std::string AbsoluteDir(const std::string& dir) {
  std::string full;
  if (ResolveFullPath(dir, full)) return full;
  // ".." after something missing: nothing is there, and the text form finds
  // nothing either.
  return NormalizeAgainst(CurrentDirAnyLength(), dir);
}

// --color without a WHEN means always, as with the GNU tools: a bare
// --color is given its value here, so that it never takes the verb or a
// FILE as its WHEN. "--color WHEN" with a known WHEN stays as it was.
std::vector<std::string> WithColorDefaults(const std::vector<std::string>& args) {
  std::vector<std::string> given;
  given.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      given.insert(given.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const bool whenFollows =
        i + 1 < args.size() && (args[i + 1] == "auto" || args[i + 1] == "always" || args[i + 1] == "never");
    given.push_back(args[i] == "--color" && !whenFollows ? std::string("--color=always") : args[i]);
  }
  return given;
}

}  // namespace

void CCliContext::ApplyLocatorOptions() {
  // Relative directories mean the shell's working directory, which no open
  // of the run changes.
  std::vector<std::string> dirs;
  for (const std::string& dir : pathDirs) {
    if (!dir.empty()) dirs.push_back(AbsoluteDir(dir));
  }
  std::optional<std::vector<std::string>> velkinPath;
  if (const char* env = std::getenv("VELKIN_PATH"); env != nullptr) {
    velkinPath.emplace();
    std::string_view rest = env;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string entry(rest.substr(0, colon));
      if (!entry.empty()) velkinPath->push_back(AbsoluteDir(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  locator.SetExtraDirs(std::move(dirs));
  locator.SetVelkinPathDirs(std::move(velkinPath));
  // The folders the user added in the window, after VELKIN_PATH.
  locator.SetProfileDirs(noDefaultPath ? std::vector<std::string>{} : ReadSearchFolders());
  locator.SetUseDefaults(!noDefaultPath);
}

void AddLocatorOptions(CLI::App& verb, CCliContext& ctx) {
  verb.add_option("--path", ctx.pathDirs,
                  "Also look for modules in DIR, after the system folders and before VELKIN_PATH (repeatable)")
      ->type_name("DIR")
      ->expected(1)
      // One DIR per --path: the FILE arguments after it are not its.
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  verb.add_flag("--no-default-path", ctx.noDefaultPath,
                "Search only the file's directory, --path and VELKIN_PATH");
}

COpenContext CCliContext::OpenContext() {
  COpenContext open;
  open.locator = &locator;
  open.apisets = apisets;
  open.changeWorkingDir = false;
  open.services = &services;
  open.workingDir = &workingDir;
  return open;
}

bool CCliContext::Color() const {
  return ColorWanted(colorWhen, terminal);
}

std::string Red(const CCliContext& ctx, std::string_view text) {
  return Red(ctx.Color(), text);
}

void AddColorOption(CLI::App& app, CCliContext& ctx) {
  app.add_option("--color", ctx.colorWhen,
                 "When to mark not-found modules and problems in red (default auto: on a terminal, unless NO_COLOR is set; --color alone: always)")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->take_last();
}

void AddJobsOption(CLI::App& app, CCliContext& ctx) {
  app.add_option("--jobs", ctx.jobs,
                 "Work on N threads (default: one per processor); the results are the same for every N")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u))
      ->take_last();
}

void CCliMessages::ShowMessage(const std::string& text, EMessageIcon /*icon*/) {
  // The files the CLI names are reported from their open's outcome; this
  // shows the rest (a candidate of a search that could not be read) on one
  // line. A message that is the path and then lines of text becomes
  // "PATH: text"; any other is shown with its line breaks escaped.
  for (const char* pattern : {kMsgFileNotFound, kMsgPathTooLong, kMsgWorkingDirTooLong, kMsgWorkingDirUnreadable,
                              kMsgCannotEnterDir}) {
    std::string tail(pattern + 2);  // after "%1"
    if (const std::size_t at = tail.find("%L"); at != std::string::npos) {
      tail.replace(at, 2, std::to_string(kMaxPathChars));
    }
    if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) continue;
    std::string reason = tail.substr(1);
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    ReportFailure(m_ctx, text.substr(0, text.size() - tail.size()), reason);
    return;
  }
  m_ctx.err << Printable(text) << '\n';
}

bool AbsolutePath(const std::string& path, std::string& full) {
  return ResolveFullPath(path, full);
}

void ReportFailure(CCliContext& ctx, const std::string& path, const std::string& reason) {
  ReportFailure(ctx.err, path, reason);
}

void ReportFailure(std::ostream& err, const std::string& path, const std::string& reason) {
  err << (path.empty() ? std::string("\"\"") : Printable(path)) << ": " << Printable(reason) << '\n';
}

COpenResult OpenForCli(CCliContext& ctx, const std::string& path) { return OpenForCli(ctx, path, ctx.err); }

COpenResult OpenForCli(CCliContext& ctx, const std::string& path, std::ostream& err, bool lookUpModules,
                       bool keepImage, const CKeepingImageProbe* probed) {
  COpenResult result;
  result.path = path;
  if (path.empty()) {
    result.error = kReasonEmptyName;
  } else if (path.front() != '/') {
    // Every FILE is made absolute before the first open.
    result.error = kReasonFileNotFound;
  } else {
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    // The outcome is reported below, once, on one line.
    CServices quiet = ctx.services;
    quiet.messages = nullptr;
    COpenContext context = ctx.OpenContext();
    context.services = &quiet;
    context.lookUpModules = lookUpModules;
    context.keepImage = keepImage;
    context.probed = probed;
    if (doc->Open(path.c_str(), context)) {
      result.doc = std::move(doc);
      return result;
    }
    result.path = doc->m_strPath.Str();
    result.error = doc->m_strOpenError.empty() ? std::string(kReasonFailedToOpen) : doc->m_strOpenError;
  }
  ReportFailure(err, result.path, result.error);
  return result;
}

COpenResult OpenArgument(CCliContext& ctx, const std::string& given) { return OpenArgument(ctx, given, ctx.err); }

COpenResult OpenArgument(CCliContext& ctx, const std::string& given, std::ostream& err, bool lookUpModules) {
  std::string full;
  if (given.empty() || !AbsolutePath(given, full)) {
    COpenResult result;
    result.path = given;
    result.error = given.empty() ? kReasonEmptyName : kReasonFileNotFound;
    ReportFailure(err, result.path, result.error);
    return result;
  }
  return OpenForCli(ctx, full, err, lookUpModules);
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunCli(args, out, err, CCliTerminal{});
}

int CCliContext::Finish(int status) {
  if (!m_bFinished) {
    m_bFinished = true;
    // A schema that could not be read leaves every API set without a host:
    // said once, whatever the verb.
    if (apisets != nullptr) {
      if (const std::string why = apisets->SchemaProblem(); !why.empty()) {
        err << "velkin-cli: the API-set schema could not be read, so no API set has a host: " << Printable(why)
            << '\n';
      }
    }
    // Results that did not reach their destination are a failure of the run.
    out.flush();
    if (!out) {
      err << "velkin-cli: the results could not be written to standard output\n";
      m_bOutFailed = true;
    }
  }
  if (m_bOutFailed) status = kExitUnreadable;
  if (end == ECliEnd::exits) {
    err.flush();
    std::_Exit(status);
  }
  return status;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CCliTerminal& terminal,
           ECliEnd end, const CCliSeams* seams) {
  CCliContext ctx(out, err);
  ctx.end = end;
  ctx.seams = seams;
  ctx.jobs = ProcessorCount();
  ctx.workingDir = CurrentDirAnyLength();
  ctx.terminal = terminal;
  // The API-set schema is the one this run's locator finds.
  CSystemApiSets apisets(&ctx.locator);
  ctx.apisets = &apisets;
  CCliMessages messages(ctx);
  ctx.services.messages = &messages;

  CLI::App app{"Lists the modules Windows executables reference and where each resolves.", "velkin-cli"};
  app.set_version_flag("--version", kVersionCliLine);
  app.require_subcommand(1);
  app.fallthrough(false);
  int status = kExitOk;
  SetupList(app, ctx, status);
  SetupPath(app, ctx, status);
  SetupSearches(app, ctx, status);
  SetupTree(app, ctx, status);
  SetupRoot(app, ctx, status);
  SetupImports(app, ctx, status);
  SetupExports(app, ctx, status);
  SetupCheck(app, ctx, status);
  SetupWhy(app, ctx, status);
  SetupBundle(app, ctx, status);
  SetupRun(app, ctx, status);
  SetupInfo(app, ctx, status);
  // --color is taken before the verb and after it.
  AddColorOption(app, ctx);
  for (CLI::App* verb : app.get_subcommands({})) AddColorOption(*verb, ctx);
  // --jobs likewise.
  AddJobsOption(app, ctx);
  for (CLI::App* verb : app.get_subcommands({})) AddJobsOption(*verb, ctx);

  // A usage error names the program, as every other message of it does.
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "velkin-cli: " + CLI::FailureMessage::simple(failed, e);
  });

  std::vector<std::string> given = WithColorDefaults(args);
  std::vector<std::string> reversed(given.rbegin(), given.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    if (code != 0) return kExitUsage;
    // --help and --version: what they print must arrive like any verb's
    // results.
    out.flush();
    if (!out) {
      err << "velkin-cli: the results could not be written to standard output\n";
      return kExitUnreadable;
    }
    return kExitOk;
  }
  return ctx.Finish(status);
}
