// velkin-cli why FILE MODULE: every folder the search for MODULE tries, in
// order, with what each held.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <optional>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "platform/PathOps.h"
#include "cli/ProcessOutput.h"
#include "core/ExportTable.h"
#include "core/ImageProbe.h"
#include "core/ImportTable.h"
#include "directory/Directory.h"
#include "search/SideBySide.h"

namespace {

// Explains how one module name is looked up on behalf of one program, as text or JSON. RunWhy
// opens the program, builds a resolve context from its machine, folder and file name, and hands it
// to TraceModule, which fills a CWhyAnswer with the result, the folder trials and the functions
// the found file lacks. RunWhy then lets a side-by-side assembly replace that result, so this step
// has to come after TraceModule. WriteWhyReport only formats the finished answer and looks nothing
// up, and the exit status follows from whether the final path is empty.
struct CWhyOptions {
  std::string file;
  std::string module;
};

// The words go into both the text lines and the "held" field of the JSON, so changing one changes
// output that scripts may read. The switch has no default: the nothing case breaks out to the last
// return, which also serves a value outside the enum.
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
  // When no folder can be derived, appDir keeps its default value and the lookup still runs.
  if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(path.c_str())) rc.appDir = dir->Str();
  rc.machine = r.doc->m_eMachine;
  // For "/opt/app/main.exe" this gives "main.exe". Without a slash rfind returns npos, and npos +
  // 1 wraps to 0, so the whole string is kept. TraceModule uses this bare name for the per-program
  // override lookup.
  rc.importer = path.substr(path.rfind('/') + 1);
  rc.probe = &DefaultImageProbe();
  rc.apisets = ctx.apisets;
  rc.standInsLast = true;
  // The lookup name is kept apart from opt.module because the import table is later matched by the
  // spelling the user gave: for an NE file "FOO" is searched as "FOO.DLL" but compared with the
  // table as "FOO".
  std::string name = opt.module;
  // An NE module names its modules without an extension.
  if (r.doc->m_nImageType == 0x454E && name.find('.') == std::string::npos) name += ".DLL";
  // Which file of the name the compatibility layer runs, where it has a
  // builtin of it: its overrides, unless the default folders are left out.
  std::optional<CWineOverrides> wine;
  if (!ctx.noDefaultPath) wine = CWineOverrides::Read(DefaultPrefix(), std::getenv("WINEDLLOVERRIDES"));
  CWhyAnswer answer = TraceModule(ctx.locator, rc, path, opt.module, name, wine ? &*wine : nullptr);
  // The file's own manifest (as the program's, or a DLL's id 2) comes first.
  if (r.doc->m_nImageType == kSigPE) {
    const bool dll = ImageIsDll(path);
    const CActivationContext sxs = BuildActivationContext(path, !dll, WinSxsDir(ctx.locator, rc.machine), rc.machine);
    std::string file;
    // Redirect also fills file, the path that becomes the result below.
    if (const CSxsAssembly* a = sxs.Redirect(name, &file)) {
      answer.sxs = true;
      answer.assembly = a->identity;
      answer.assemblyManifest = a->manifest;
      // Starting from an empty resolution drops everything the folder search had set, such as an
      // API-set host, which would otherwise be reported beside the assembly's file.
      answer.resolved = CResolution{};
      answer.resolved.path = file;
      answer.resolved.origin = EModuleOrigin::sxs;
      // The choice was worked out for the file the folder search took, which is no longer the
      // answer.
      answer.wineChoice = false;
    }
  }
  WriteWhyReport(ctx.out, answer, ctx.json, ctx.Color());
  // Missing functions do not change the status; a module that was found gives kExitOk even when
  // some are listed.
  return answer.resolved.path.empty() ? kExitUnresolved : kExitOk;
}

}  // namespace

namespace {

// The functions program takes from module (as its tables name it) that the
// export table of file lacks. Nothing when either can't be read.
std::vector<CImportedFunction> MissingFrom(const std::string& program, const std::string& module,
                                           const std::string& file) {
  std::vector<CImportedFunction> missing;
  COpenedImage prog, lib;
  // An unresolved module arrives as an empty path and ends here too, so an empty result does not
  // prove that every function is there.
  if (file.empty() || !OpenImage(program, prog) || !OpenImage(file, lib)) return missing;
  const CExportTable exports = ReadExports(lib.image, EExportNames::indexOnly);
  // The loop goes on after a match, so when the table names the module more than once the
  // functions of each entry are checked.
  for (const CImportedModule& m : ReadImports(prog.image)) {
    if (!EqualsNoCase(m.name, module)) continue;
    for (const CImportedFunction& f : m.functions) {
      const CExport* e = f.byOrdinal ? exports.FindOrdinal(f.ordinal) : exports.FindName(f.name, f.hint);
      if (e == nullptr) missing.push_back(f);
    }
  }
  return missing;
}

std::string FunctionName(const CImportedFunction& f) {
  return f.byOrdinal ? "#" + std::to_string(f.ordinal) : f.name;
}

// "new_fn, old_fn and 3 more"
std::string NameList(const std::vector<std::string>& names) {
  // With seven names the first five are printed, followed by " and 2 more"; with exactly five
  // nothing is added.
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += Printable(names[i]);
  }
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

}  // namespace

CWhyAnswer TraceModule(CModuleLocator& locator, const CResolveContext& rc, const std::string& path,
                       const std::string& module, const std::string& lookupName, const CWineOverrides* wine) {
  CWhyAnswer answer;
  answer.path = path;
  answer.module = module;
  answer.machine = rc.machine;
  // Resolve and Trace get the same name and context, so that the result and the list of folders
  // describe the same search.
  answer.resolved = locator.Resolve(lookupName, rc);
  answer.trials = locator.Trace(lookupName, rc);
  const CResolution& r = answer.resolved;
  // A missing function: does a file the search passed by export it?
  const std::vector<CImportedFunction> missing = MissingFrom(path, module, r.path);
  for (const CImportedFunction& f : missing) answer.missing.push_back(FunctionName(f));
  if (!missing.empty()) {
    for (CFolderTrial& t : answer.trials) {
      // Only these two kinds are files that were found but not used, so only they can be offered
      // as an alternative to the file taken.
      if (t.what != CFolderTrial::EWhat::shadowed && t.what != CFolderTrial::EWhat::standIn) continue;
      COpenedImage other;
      if (!OpenImage(t.file, other)) continue;
      const CExportTable exports = ReadExports(other.image, EExportNames::indexOnly);
      std::vector<std::string> has;
      for (const CImportedFunction& f : missing) {
        if ((f.byOrdinal ? exports.FindOrdinal(f.ordinal) : exports.FindName(f.name, f.hint)) != nullptr) {
          has.push_back(FunctionName(f));
        }
      }
      if (has.empty()) continue;
      // The trial may already carry a reason from the search; it is kept, and the export note
      // follows after "; ".
      if (!t.why.empty()) t.why += "; ";
      t.why += "exports " + NameList(has) + ", which the file taken lacks";
    }
  }
  // This applies only when a builtin exists elsewhere and the file taken is not itself one.
  // Without a probe that cannot be checked, and the file counts as not builtin.
  if (wine != nullptr && !r.builtinElsewhere.empty() && (rc.probe == nullptr || !rc.probe->Probe(r.path).layerBuiltin)) {
    answer.wineChoice = true;
    answer.underWine = wine->Lookup(r.path.substr(r.path.rfind('/') + 1), rc.importer);
  }
  // The schema's problem is asked for only when the name is an API set that got no host, the one
  // case where it can explain the result.
  if (answer.resolved.apiset && answer.resolved.apisetHost.empty() && rc.apisets != nullptr) {
    answer.schemaProblem = rc.apisets->SchemaProblem();
  }
  return answer;
}

void WriteWhyReport(std::ostream& out, const CWhyAnswer& answer, bool json, bool color) {
  const CResolution& resolved = answer.resolved;
  const std::vector<CFolderTrial>& trials = answer.trials;
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const CFolderTrial& t : trials) {
      // In JSON "file" and "why" are left out when empty, while "resolved" and "origin" below are
      // always present and become null when nothing was found.
      nlohmann::json j = {{"dir", t.dir.path}, {"label", t.dir.label}, {"held", WhatName(t.what)}};
      if (!t.file.empty()) j["file"] = t.file;
      if (!t.why.empty()) j["why"] = t.why;
      list.push_back(std::move(j));
    }
    nlohmann::json j = {{"path", answer.path},
                        {"module", answer.module},
                        {"resolved", resolved.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(resolved.path)},
                        {"origin", resolved.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(OriginName(resolved.origin))},
                        {"folders", std::move(list)}};
    if (!resolved.apisetHost.empty()) j["host"] = resolved.apisetHost;
    if (answer.wineChoice) j["under_wine"] = UnderWineJson(answer.underWine);
    if (!answer.missing.empty()) j["missing_functions"] = answer.missing;
    if (!answer.schemaProblem.empty()) j["apiset_schema_error"] = answer.schemaProblem;
    if (answer.sxs) {
      j["assembly"] = {{"name", answer.assembly.name},
                       {"version", answer.assembly.version},
                       {"architecture", answer.assembly.architecture},
                       {"public_key_token", answer.assembly.publicKeyToken},
                       {"language", answer.assembly.language},
                       {"manifest", answer.assemblyManifest}};
    }
    WriteJson(out, j);
  } else {
    out << "# " << Printable(answer.module) << " for " << Printable(answer.path) << " (" << MachineName(answer.machine) << ")";
    if (!resolved.apisetHost.empty()) out << ", an API set hosted by " << Printable(resolved.apisetHost);
    if (!answer.schemaProblem.empty()) {
      out << ", an API set, but the API-set schema could not be read: " << Printable(answer.schemaProblem);
    }
    out << ":\n";
    if (answer.sxs) {
      out << "side-by-side assembly " << Printable(answer.assembly.name) << " " << Printable(answer.assembly.version)
          << " (" << Printable(AssemblyKey(answer.assembly)) << ", manifest " << Printable(answer.assemblyManifest)
          << ")\ttaken: " << Printable(resolved.path) << "\n";
    }
    // The folders are listed even when an assembly was taken above; they show what the search
    // without the manifest met.
    for (const CFolderTrial& t : trials) {
      out << Printable(t.dir.path) << "\t(" << t.dir.label << ")\t" << WhatName(t.what);
      if (!t.file.empty()) out << ": " << Printable(t.file);
      if (!t.why.empty()) out << " (" << t.why << ")";
      out << '\n';
    }
    if (resolved.path.empty()) out << Red(color, "not found") << '\n';
    if (!answer.missing.empty()) {
      out << "the file taken lacks " << NameList(answer.missing)
          << ": Windows refuses to start the program; Wine starts it and stops it when one is called\n";
    }
    if (answer.wineChoice) {
      // The note can be empty, and then no line is printed.
      if (const std::string note = UnderWineNote(resolved.path, answer.underWine); !note.empty()) out << note << '\n';
    }
  }
}

void SetupWhy(CLI::App& app, CCliContext& ctx, int& status) {
  // The callback runs during parsing, after this function has returned, so it holds opt by shared
  // pointer. It holds ctx and status by reference, so both must outlive the parse.
  auto opt = std::make_shared<CWhyOptions>();
  CLI::App* verb = app.add_subcommand("why", "Show each folder tried for MODULE of FILE, in order, and what it held");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_option("MODULE", opt->module, "The module name, as FILE imports it")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunWhy(ctx, *opt); });
}
