/*
 * Builds the process view of a program named on the command line, and turns the view's modules,
 * problems and Wine load orders into text notes and JSON objects. The build hands the view
 * callbacks and pointers that reach into the caller's parts, so those parts must live at least as
 * long as the build. The note functions return an empty string when there is nothing to say, so
 * callers can append them without a test. The last two functions print one document's direct
 * imports instead, asking the locator again where each module came from.
 */
#include "cli/ProcessOutput.h"

#include "cli/Output.h"
#include "core/ImageProbe.h"

#include <cstdlib>
#include <sstream>

#include "platform/PathOps.h"

namespace {

// Where a module of a document came from, looked up again as its open did.
// How a document's modules are looked up when their origins are told: from
// the document's folder, for its machine.
CResolveContext OriginContext(const CVelkinDoc& doc) {
  const std::string& self = doc.m_strPath.Str();
  CResolveContext ctx;
  // "/opt/app/a.exe" gives "/opt/app"; "/a.exe" leaves nothing, and the next line puts the root
  // folder back.
  ctx.appDir = self.substr(0, self.rfind('/'));
  if (ctx.appDir.empty()) ctx.appDir.assign(1, '/');
  ctx.machine = doc.m_eMachine;
  ctx.probe = &DefaultImageProbe();
  return ctx;
}

// Asks the locator whether the name still leads to the path the document recorded. A module
// without a path has origin none; one whose lookup yields no origin for that path counts as user.
EModuleOrigin DocOrigin(CModuleLocator& locator, const CVelkinDoc& doc, const CResolveContext& ctx,
                        const std::string& name, const std::string& path) {
  if (path.empty()) return EModuleOrigin::none;
  // For image type 0x454E the name gets ".DLL" before the lookup, so "GDI" is asked for as
  // "GDI.DLL".
  return locator.OriginIfResolvesTo(doc.m_nImageType == 0x454E ? name + ".DLL" : name, ctx, path)
      .value_or(EModuleOrigin::user);
}

}  // namespace

bool BuildProcessForCli(CCliContext& ctx, const std::string& programGiven, const std::string& libraryGiven,
                        CProcessView& view, CCliProcessParts& parts, std::atomic<std::size_t>* filesRead) {
  std::string program;
  std::string library;
  // An empty argument, or one that can't be made absolute, still goes to OpenArgument: its result
  // supplies the path and reason kept in parts, and no build is tried.
  if (programGiven.empty() || !AbsolutePath(programGiven, program)) {
    const COpenResult r = OpenArgument(ctx, programGiven);
    parts.failedPath = r.path;
    parts.failedWhy = r.error;
    return false;
  }
  if (!libraryGiven.empty() && !AbsolutePath(libraryGiven, library)) {
    const COpenResult r = OpenArgument(ctx, libraryGiven);
    parts.failedPath = r.path;
    parts.failedWhy = r.error;
    return false;
  }
  CProcessRequest request;
  request.program = program;
  request.library = library;
  request.locator = &ctx.locator;
  request.apisets = ctx.apisets;
  CKeepingImageProbe& probe = parts.probe;
  request.probe = &probe;
  // The process view takes the names of a module's table and looks each up
  // itself, from the program's folder: the documents need no lookups. It
  // reads their import and export tables from the files the opens keep.
  request.open = [&ctx, &probe, &parts, filesRead](const std::string& path, std::string& error) {
    // Relaxed order is enough because the counter guards no other data. It counts attempts, before
    // the open: a file that fails while read ahead is counted again when the walk reopens it.
    if (filesRead != nullptr) filesRead->fetch_add(1, std::memory_order_relaxed);
    COpenResult r = OpenForCli(ctx, path, ctx.err, false, true, &probe);
    error = r.error;
    // The last failure before a failed build is the program's or the
    // library's own.
    if (!r.doc) {
      parts.failedPath = r.path;
      parts.failedWhy = r.error;
    }
    // r.doc is a member, not a local of its own, so a plain return would not move it.
    return std::move(r.doc);
  };
  // The same open for the threads that read the closure ahead, its report
  // dropped: a file that fails is opened, and reported, again in the walk's
  // order.
  request.sharedOpen = [&ctx, &probe, filesRead](const std::string& path, std::string& error) {
    if (filesRead != nullptr) filesRead->fetch_add(1, std::memory_order_relaxed);
    // Each call has its own stream, and parts is not captured: several threads may be in here at
    // once, and writes to ctx.err or to the failure strings would race.
    std::ostringstream dropped;
    COpenResult r = OpenForCli(ctx, path, dropped, false, true, &probe);
    error = r.error;
    return std::move(r.doc);
  };
  request.jobs = ctx.jobs;
  request.pool = &parts.pool;
  request.alteredSearchPath = parts.alteredSearchPath;
  // With the default folders left out, no overrides are read and request.wine is not set.
  if (!ctx.noDefaultPath) {
    parts.wine = CWineOverrides::Read(DefaultPrefix(), std::getenv("WINEDLLOVERRIDES"));
    // Overrides that could not all be read are only warned about; the build goes on with what was
    // read.
    if (!parts.wine.Error().empty()) {
      ctx.err << "velkin-cli: the DLL overrides were not all read: " << Printable(parts.wine.Error()) << '\n';
    }
    request.wine = &parts.wine;
  }
  // This text stays local: callers find the reason in parts.failedPath and parts.failedWhy, which
  // the open callback fills.
  std::string error;
  return BuildProcessView(request, view, error);
}

// The side-by-side case is handled here because only the module carries the assembly's name and
// version; other origins go to the overload below.
std::string OriginNote(const CProcessModule& m) {
  if (m.path.empty()) return {};
  if (m.origin == EModuleOrigin::sxs) {
    return " (sxs: " + Printable(m.assembly.name) + " " + Printable(m.assembly.version) + ")";
  }
  return OriginNote(m.origin);
}

std::string OriginNote(EModuleOrigin origin) {
  if (origin == EModuleOrigin::toolchain) return " (toolchain: ship it)";
  if (origin == EModuleOrigin::apiset) return " (apiset)";
  if (origin == EModuleOrigin::redistributable) return " (redistributable: not part of Windows)";
  return {};
}

std::string ProblemSubject(const CProcessProblem& p) {
  if (p.function.empty()) return Printable(p.module);
  return Printable(p.function) + " in " + Printable(p.module);
}

nlohmann::json FunctionJson(const CImportedFunction& f) {
  if (f.byOrdinal) return {{"ordinal", f.ordinal}};
  return {{"name", f.name}, {"hint", f.hint}};
}

// Without wineChoice the module's underWine is not looked at.
std::string UnderWineNote(const CProcessModule& m) {
  if (!m.wineChoice) return {};
  return UnderWineNote(m.path, m.underWine);
}

std::string UnderWineNote(const std::string& path, const CWineLoadOrder& order) {
  if (path.empty()) return {};
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is kept whole.
  const std::string file = path.substr(path.rfind('/') + 1);
  const std::string key = OverrideKey(file);
  // Names what decided the order, unless that was the default: source "S" with order "O" gives "S
  // says O; ".
  const std::string from =
      order.source == "default" ? std::string()
                                : order.source + " says " + (order.Disabled() ? "disabled" : order.order) + "; ";
  // Tested before BuiltinFirst, since a disabled name runs neither file.
  if (order.Disabled()) {
    return "under Wine: " + Printable(file) + " is disabled, it does not load (" + from + "DllOverrides " +
           Printable(key) + "=native to use this file)";
  }
  if (!order.BuiltinFirst()) return {};
  return "under Wine: builtin " + Printable(file) + " runs instead (" + from + "DllOverrides " + Printable(key) +
         "=native to use this file)";
}

nlohmann::json UnderWineJson(const CWineLoadOrder& order) {
  return {{"runs", order.Disabled() ? "none" : order.BuiltinFirst() ? "builtin" : "native"},
          {"order", order.order},
          {"source", order.source}};
}

std::string ChainText(const CProcessProblem& p) {
  std::string out;
  for (const std::string& name : p.chain) {
    if (!out.empty()) out += " <- ";
    out += Printable(name);
  }
  return out;
}

std::string ProblemLine(const CProcessProblem& p) {
  std::string line = p.warning ? "warning: " : "";
  // For kind "not-found", module "dep.dll", chain "liba.dll", "app.exe" and detail "D", the line
  // ends up as "not-found: dep.dll  needed by liba.dll <- app.exe: D".
  line += p.kind + ": " + ProblemSubject(p);
  // A problem of the program's own (its manifest) has no chain.
  if (p.chain.empty()) return line + ": " + Printable(p.detail);
  line += p.function.empty() ? "  needed by " : ", needed by ";
  return line + ChainText(p) + ": " + Printable(p.detail);
}

nlohmann::json ProblemJson(const CProcessProblem& p) {
  nlohmann::json j = {{"kind", p.kind},
                      {"module", p.module},
                      {"detail", p.detail},
                      {"chain", p.chain},
                      {"severity", p.warning ? "warning" : "error"}};
  // The key is left out, not null, when the problem concerns the module as a whole.
  if (!p.function.empty()) j["function"] = p.function;
  return j;
}

nlohmann::json ModuleJson(const CProcessModule& m) {
  nlohmann::json passed = nlohmann::json::array();
  for (const CPassedOver& p : m.passedOver) passed.push_back({{"path", p.path}, {"why", p.why}});
  // Path and origin are null together when no file was found. Machine depends on opened instead,
  // so a file that was found but not opened has a path and a null machine.
  nlohmann::json j = {{"name", m.name},
                      {"path", m.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(m.path)},
                      {"origin", m.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(OriginName(m.origin))},
                      {"machine", m.opened ? nlohmann::json(MachineName(m.machine)) : nlohmann::json(nullptr)},
                      {"needed_by", m.neededBy},
                      {"passed_over", std::move(passed)},
                      {"delay", m.delay}};
  // The keys from here on are present only when they apply, so a reader must test for them.
  if (m.apiset && !m.apisetHost.empty()) j["host"] = m.apisetHost;
  if (!m.builtinElsewhere.empty()) j["builtin_elsewhere"] = m.builtinElsewhere;
  if (m.wineChoice) j["under_wine"] = UnderWineJson(m.underWine);
  if (m.origin == EModuleOrigin::sxs) j["assembly"] = AssemblyJson(m);
  return j;
}

nlohmann::json AssemblyJson(const CProcessModule& m) {
  return {{"name", m.assembly.name},
          {"version", m.assembly.version},
          {"architecture", m.assembly.architecture},
          {"public_key_token", m.assembly.publicKeyToken},
          {"language", m.assembly.language},
          {"manifest", m.assemblyManifest}};
}

nlohmann::json DocJsonWithOrigins(const CVelkinDoc& doc, CModuleLocator& locator) {
  nlohmann::json j = DocJson(doc);
  const CResolveContext ctx = OriginContext(doc);
  for (auto& m : j["modules"]) {
    // A null can't be read as a string (get would throw), so a module that was not found becomes
    // an empty path, which DocOrigin maps to none.
    const std::string path = m["path"].is_null() ? std::string() : m["path"].get<std::string>();
    const EModuleOrigin origin = DocOrigin(locator, doc, ctx, m["name"].get<std::string>(), path);
    m["origin"] = origin == EModuleOrigin::none ? nlohmann::json(nullptr) : nlohmann::json(OriginName(origin));
    // The fields of check's module object that a table of direct imports
    // knows: the found file's machine, read from its headers, and delay,
    // false for every module of this table.
    nlohmann::json machine = nullptr;
    // A found file that the probe takes for neither PE nor NE keeps a null machine.
    if (!path.empty()) {
      const CCandidateImage found = CImageProbe().Probe(path);
      if (found.kind == CCandidateImage::EKind::pe) machine = MachineName(MachineFromPe(found.peMachine));
      if (found.kind == CCandidateImage::EKind::ne) machine = MachineName(EImageMachine::ne);
    }
    m["machine"] = std::move(machine);
    m["delay"] = false;
  }
  return j;
}

void WriteDocTextWithOrigins(std::ostream& out, const CVelkinDoc& doc, CModuleLocator& locator, bool color) {
  const auto [major, minor] = doc.GetVersion();
  WriteFileLine(out, doc.m_strPath.View(), major, minor);
  const CResolveContext ctx = OriginContext(doc);
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    // An empty value marks a module that was not found. Returning here ends only this entry's
    // turn, and DocOrigin below gets a path that is not empty.
    if (value.IsEmpty()) {
      out << '\t' << Red(color, Printable(key.View()) + " => not found") << '\n';
      return;
    }
    out << '\t';
    WritePrintable(out, key.View());
    out << " => ";
    WritePrintable(out, value.View());
    out << OriginNote(DocOrigin(locator, doc, ctx, key.Str(), value.Str())) << '\n';
  });
}
