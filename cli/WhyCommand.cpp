// velkin-cli why FILE MODULE: every folder the search for MODULE tries, in
// order, with what each held.

#include <CLI/CLI.hpp>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/ImageProbe.h"
#include "directory/Directory.h"

namespace {

struct CWhyOptions {
  std::string file;
  std::string module;
};

const char* WhatName(CFolderTrial::EWhat what) {
  switch (what) {
    case CFolderTrial::EWhat::passedOver: return "passed over";
    case CFolderTrial::EWhat::taken: return "taken";
    case CFolderTrial::EWhat::shadowed: return "shadowed";
    case CFolderTrial::EWhat::standIn: return "held back";
    case CFolderTrial::EWhat::nothing: break;
  }
  return "nothing";
}

int RunWhy(CCliContext& ctx, const CWhyOptions& opt) {
  ctx.ApplyLocatorOptions();
  // The file's machine, kind and folder are wanted, not where its own
  // modules resolve: they are not looked up.
  COpenResult r = OpenArgument(ctx, opt.file, ctx.err, false);
  if (!r.doc) return kExitUnreadable;
  const std::string path = r.doc->m_strPath.Str();
  CResolveContext rc;
  if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(path.c_str())) rc.appDir = dir->Str();
  rc.machine = r.doc->m_eMachine;
  rc.importer = path.substr(path.rfind('/') + 1);
  rc.probe = &DefaultImageProbe();
  rc.apisets = ctx.apisets;
  rc.standInsLast = true;
  std::string name = opt.module;
  // An NE module names its modules without an extension.
  if (r.doc->m_nImageType == 0x454E && name.find('.') == std::string::npos) name += ".DLL";
  CModuleLocator& locator = ctx.locator;
  const CResolution resolved = locator.Resolve(name, rc);
  const std::vector<CFolderTrial> trials = locator.Trace(name, rc);
  if (ctx.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const CFolderTrial& t : trials) {
      nlohmann::json j = {{"dir", t.dir.path}, {"label", t.dir.label}, {"held", WhatName(t.what)}};
      if (!t.file.empty()) j["file"] = t.file;
      if (!t.why.empty()) j["why"] = t.why;
      list.push_back(std::move(j));
    }
    nlohmann::json out = {{"path", path},
                          {"module", opt.module},
                          {"resolved", resolved.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(resolved.path)},
                          {"origin", resolved.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(OriginName(resolved.origin))},
                          {"folders", std::move(list)}};
    if (!resolved.apisetHost.empty()) out["host"] = resolved.apisetHost;
    WriteJson(ctx.out, out);
  } else {
    ctx.out << "# " << Printable(opt.module) << " for " << Printable(path) << " (" << MachineName(rc.machine) << ")";
    if (!resolved.apisetHost.empty()) ctx.out << ", an API set hosted by " << Printable(resolved.apisetHost);
    ctx.out << ":\n";
    for (const CFolderTrial& t : trials) {
      ctx.out << Printable(t.dir.path) << "\t(" << t.dir.label << ")\t" << WhatName(t.what);
      if (!t.file.empty()) ctx.out << ": " << Printable(t.file);
      if (!t.why.empty()) ctx.out << " (" << t.why << ")";
      ctx.out << '\n';
    }
    if (resolved.path.empty()) ctx.out << Red(ctx, "not found") << '\n';
  }
  return resolved.path.empty() ? kExitUnresolved : kExitOk;
}

}  // namespace

void SetupWhy(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CWhyOptions>();
  CLI::App* verb = app.add_subcommand("why", "Show each folder tried for MODULE of FILE, in order, and what it held");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_option("MODULE", opt->module, "The module name, as FILE imports it")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunWhy(ctx, *opt); });
}
