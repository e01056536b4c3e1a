// velkin-cli path FILE: the directories a FILE's modules are looked for in.

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "platform/ModuleLocator.h"
#include "directory/Directory.h"

namespace {

int RunPath(CCliContext& ctx, const std::string& given) {
  ctx.ApplyLocatorOptions();
  // Only the file's machine and folder are wanted: its modules are not
  // looked up (a program importing hundreds of them would probe each).
  COpenResult r = OpenArgument(ctx, given, ctx.err, false);
  if (!r.doc) return kExitUnreadable;
  const std::string path = r.doc->m_strPath.Str();
  // The file's directory is its application folder.
  std::string appDir;
  if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(path.c_str())) appDir = dir->Str();
  const auto dirs = ctx.locator.SearchPath(r.doc->m_eMachine, appDir);
  if (ctx.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const CLocatorDir& d : dirs) list.push_back({{"dir", d.path}, {"label", d.label}, {"origin", OriginName(d.origin)}});
    WriteJson(ctx.out, {{"path", path}, {"machine", MachineName(r.doc->m_eMachine)}, {"search_path", list}});
    return kExitOk;
  }
  ctx.out << "# modules of " << Printable(path) << " (" << MachineName(r.doc->m_eMachine) << ") are looked for in:\n";
  for (const CLocatorDir& d : dirs) ctx.out << Printable(d.path) << "\t(" << d.label << ")\n";
  return kExitOk;
}

}  // namespace

void SetupPath(CLI::App& app, CCliContext& ctx, int& status) {
  auto file = std::make_shared<std::string>();
  CLI::App* verb = app.add_subcommand("path", "Show the directories, in order, where FILE's modules are looked for");
  verb->add_option("FILE", *file, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, file] { status = RunPath(ctx, *file); });
}
