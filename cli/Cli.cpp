#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/Messages.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "res/Version.h"

void CCliContext::ApplyLocatorOptions() const {
  CModuleLocator& locator = CModuleLocator::Instance();
  locator.SetExtraDirs(pathDirs);
  locator.SetUseDefaults(!noDefaultPath);
}

void AddLocatorOptions(CLI::App& verb, CCliContext& ctx) {
  verb.add_option("--path", ctx.pathDirs,
                  "Also look for modules in DIR, before VELKIN_PATH and the default directories (repeatable)")
      ->type_name("DIR")
      ->take_last()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  verb.add_flag("--no-default-path", ctx.noDefaultPath,
                "Search only the file's directory, --path and VELKIN_PATH");
}

void CCliMessages::ShowMessage(const std::string& text, EMessageIcon /*icon*/) {
  m_ctx.lastMessage = text;
  m_ctx.err << Printable(text, true) << '\n';
}

std::string AbsolutePath(const std::string& path) {
  std::string cwd;
  if (!path.empty() && path.front() != '/' && !GetCurrentDir(cwd)) return path;
  return NormalizeAgainst(cwd, path);
}

COpenResult OpenForCli(CCliContext& ctx, const std::string& path) {
  COpenResult result;
  auto doc = std::make_unique<CVelkinDoc>();
  doc->m_bAddToRecentFiles = false;
  ctx.lastMessage.clear();
  if (doc->OnOpenDocument(path.c_str())) {
    result.doc = std::move(doc);
  } else if (ctx.lastMessage.empty()) {
    result.error = kMsgNotAModule;
    ctx.err << Printable(path) << ": " << kMsgNotAModule << '\n';
  } else {
    result.error = ctx.lastMessage;
  }
  return result;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CCliContext ctx{out, err, {}, false, false, {}};
  CCliMessages messages(ctx);
  CServices services;
  services.messages = &messages;
  CServicesOverride servicesScope(services);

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

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return status;
}
