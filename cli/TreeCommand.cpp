// velkin-cli tree FILE: the modules that load when FILE runs, as one
// process; with --documents, the whole dependency closure of FILE opened the
// way the desktop program's Explode References opens it, each module as its
// own document.

#include <CLI/CLI.hpp>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "core/Explode.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "platform/WorkPool.h"

namespace {

struct CTreeOptions {
  std::string file;
  bool flat = false;
  bool missing = false;
  bool documents = false;
};

// Keeps every document of the walk, in the order it was opened.
class CTreeHost : public IDocumentHost {
 public:
  explicit CTreeHost(CCliContext& ctx) : m_ctx(ctx) {}

  CVelkinDoc* OpenDocumentFile(const char* path) override {
    const std::string canonical = CanonicalDocumentPath(path);
    if (!m_tried.insert(canonical).second) return nullptr;
    COpenResult r;
    if (const auto ahead = m_ahead.find(path); ahead != m_ahead.end()) {
      r = std::move(ahead->second.result);
      if (!ahead->second.report.empty()) m_ctx.err << ahead->second.report;
      m_ahead.erase(ahead);
    } else {
      r = OpenForCli(m_ctx, path);
    }
    if (!r.doc) {
      m_bFailed = true;
      if (m_failedPath.empty()) {
        m_failedPath = r.path;
        m_failedWhy = r.error;
      }
      return nullptr;
    }
    m_open.insert(canonical);
    CVelkinDoc* doc = r.doc.get();
    m_docs.push_back(std::move(r.doc));
    ExplodeReferences(*this, *doc);
    return doc;
  }
  bool IsDocumentOpen(const char* path) const override { return m_open.count(CanonicalDocumentPath(path)) != 0; }

  // Opens the closure of file ahead on jobs threads, level by level: the
  // file, then every path its table resolved to, then theirs, each path
  // once. The walk then takes each open from here, failures included, and
  // writes a failure's report when it meets it, where its own open would.
  void ReadAhead(const std::string& file, unsigned jobs) {
    // Holds every path ever queued, so cycles end: with app.exe needing a and b, and a needing b
    // and c, the levels are app.exe, then a and b, then c alone.
    std::unordered_set<std::string> scheduled{file};
    std::vector<std::string> level{file};
    CWorkPool pool(jobs);
    while (!level.empty()) {
      // Sized before the tasks start: each writes only its own slot, so the slots need no lock.
      std::vector<COpened> opened(level.size());
      std::vector<std::string> next;
      RunInOrder(
          pool, level.size(),
          [&](std::size_t i) {
            // Each open reports into its own string, since threads writing straight to ctx.err
            // would mix their lines in no fixed order.
            std::ostringstream report;
            opened[i].result = OpenForCli(m_ctx, level[i], report);
            opened[i].report = std::move(report).str();
          },
          [&](std::size_t i) {
            // This second step changes next, scheduled and m_ahead without a lock, so it relies on
            // RunInOrder calling it for one index at a time. The table must be read before
            // opened[i] is moved away below.
            if (const CVelkinDoc* doc = opened[i].result.doc.get()) {
              doc->m_mapModules.ForEach([&](const CString&, const CString& value) {
                if (!value.IsEmpty() && scheduled.insert(value.Str()).second) next.push_back(value.Str());
              });
            }
            m_ahead.emplace(level[i], std::move(opened[i]));
          });
      level = std::move(next);
    }
  }

  const std::vector<std::unique_ptr<CVelkinDoc>>& Docs() const { return m_docs; }
  bool Failed() const { return m_bFailed; }
  // The first file that could not be read, and why.
  const std::string& FailedPath() const { return m_failedPath; }
  const std::string& FailedWhy() const { return m_failedWhy; }

 private:
  CCliContext& m_ctx;
  std::set<std::string> m_open;
  std::set<std::string> m_tried;
  std::vector<std::unique_ptr<CVelkinDoc>> m_docs;
  // An open made ahead, with what it reported.
  struct COpened {
    COpenResult result;
    std::string report;
  };
  std::unordered_map<std::string, COpened> m_ahead;  // by the path asked for
  bool m_bFailed = false;
  std::string m_failedPath;
  std::string m_failedWhy;
};

struct CMissing {
  std::string name;  // the first spelling met
  std::vector<std::string> referencedBy;
};

int RunDocumentTree(CCliContext& ctx, const CTreeOptions& opt) {
  ctx.ApplyLocatorOptions();
  CModuleLocator::Scope locatorScope(ctx.locator);
  CTreeHost host(ctx);
  std::string file;
  if (opt.file.empty() || !AbsolutePath(opt.file, file)) {
    const COpenResult r = OpenArgument(ctx, opt.file);
    if (ctx.json) WriteJson(ctx.out, nlohmann::json::array({ErrorJson(r.path, r.error)}));
    return ctx.Finish(kExitUnreadable);
  }
  if (ctx.jobs > 1) host.ReadAhead(file, ctx.jobs);
  if (host.OpenDocumentFile(file.c_str()) == nullptr) {
    if (ctx.json) WriteJson(ctx.out, nlohmann::json::array({ErrorJson(host.FailedPath(), host.FailedWhy())}));
    return ctx.Finish(kExitUnreadable);
  }

  // Every resolved path once, as it was found, and every missing name with
  // its users. Two names that reach one file through a link are two paths:
  // a copy of the closure needs both names.
  std::vector<std::string> resolved;
  std::set<std::string> seen;
  std::vector<CMissing> missing;
  std::map<std::string, std::size_t> missingIndex;  // lower-cased name -> index
  for (const auto& doc : host.Docs()) {
    doc->m_mapModules.ForEach([&](const CString& key, const CString& value) {
      if (!value.IsEmpty()) {
        if (seen.insert(value.Str()).second) resolved.push_back(value.Str());
        return;
      }
      auto [it, added] = missingIndex.emplace(ToLowerAscii(key.View()), missing.size());
      if (added) missing.push_back({key.Str(), {}});
      missing[it->second].referencedBy.push_back(doc->m_strPath.Str());
    });
  }

  if (opt.missing) {
    if (ctx.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const CMissing& m : missing) list.push_back({{"name", m.name}, {"referenced_by", m.referencedBy}});
      WriteJson(ctx.out, list);
    } else {
      for (const CMissing& m : missing) {
        std::string line = Printable(m.name);
        for (const std::string& by : m.referencedBy) line += '\t' + Printable(by);
        ctx.out << Red(ctx, line) << '\n';
      }
    }
  } else if (opt.flat) {
    if (ctx.json) {
      WriteJson(ctx.out, resolved);
    } else {
      for (const std::string& p : resolved) ctx.out << Printable(p) << '\n';
    }
  } else if (ctx.json) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& doc : host.Docs()) all.push_back(DocJsonWithOrigins(*doc, ctx.locator));
    WriteJson(ctx.out, all);
  } else {
    for (const auto& doc : host.Docs()) WriteDocTextWithOrigins(ctx.out, *doc, ctx.locator, ctx.Color());
  }
  if (host.Failed()) return ctx.Finish(kExitUnreadable);
  return ctx.Finish(missing.empty() ? kExitOk : kExitUnresolved);
}

}  // namespace

int WriteTreeReport(std::ostream& out, const CProcessView& view, const CTreeReport& how) {
  const int status = view.AnyUnreadable() ? kExitUnreadable : view.AnyMissing() ? kExitUnresolved : kExitOk;

  if (how.missing) {
    if (how.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const CProcessProblem& p : view.problems) list.push_back(ProblemJson(p));
      WriteJson(out, list);
    } else {
      // Each problem as check prints it.
      for (const CProcessProblem& p : view.problems) out << Red(how.color, ProblemLine(p)) << '\n';
    }
    // Every problem it printed that stops the program fails the run, as in
    // check: a toolchain DLL to ship as much as a missing module.
    return status == kExitOk && !view.Loads() ? kExitUnresolved : status;
  }
  if (how.flat) {
    // Each loaded path once, as it was found: two names that reach one file
    // through a link are two lines, since a copy needs both names.
    std::vector<std::string> resolved;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < view.modules.size(); ++i) {
      const std::string& p = view.modules[i].path;
      if (!p.empty() && seen.insert(p).second) resolved.push_back(p);
    }
    if (how.json) {
      WriteJson(out, resolved);
    } else {
      for (const std::string& p : resolved) out << Printable(p) << '\n';
    }
    return status;
  }
  if (how.json) {
    nlohmann::json all = nlohmann::json::array();
    for (const CProcessModule& m : view.modules) {
      if (!m.opened) continue;
      nlohmann::json modules = nlohmann::json::array();
      for (std::size_t at = 0; at < m.imports.size(); ++at) {
        const auto& [name, index] = m.imports[at];
        if (index == CProcessModule::kNone) continue;
        const CProcessModule& target = view.modules[index];
        modules.push_back({{"name", name},
                           {"path", target.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(target.path)},
                           {"origin", target.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(OriginName(target.origin))},
                           {"machine", target.opened ? nlohmann::json(MachineName(target.machine)) : nlohmann::json(nullptr)},
                           {"needed_by", target.neededBy},
                           {"delay", m.importInfo[at].delay}});
      }
      all.push_back({{"path", m.path},
                     {"image_type", ImageTypeName(m.imageType)},
                     {"signature", m.imageType},
                     {"version", {{"major", m.majorVersion}, {"minor", m.minorVersion}}},
                     {"modules", std::move(modules)}});
    }
    WriteJson(out, all);
    return status;
  }
  for (const CProcessModule& m : view.modules) {
    if (!m.opened) continue;
    WriteFileLine(out, m.path, m.majorVersion, m.minorVersion);
    for (std::size_t at = 0; at < m.imports.size(); ++at) {
      const auto& [name, index] = m.imports[at];
      if (index == CProcessModule::kNone) continue;
      const CProcessModule& target = view.modules[index];
      const char* delay = m.importInfo[at].delay ? " (delay)" : "";
      if (target.path.empty()) {
        out << '\t' << Red(how.color, Printable(name) + " => not found") << delay << '\n';
      } else {
        out << '\t';
        WritePrintable(out, name);
        out << " => ";
        WritePrintable(out, target.path);
        out << OriginNote(target) << delay << '\n';
      }
    }
  }
  return status;
}

namespace {

int RunProcessTree(CCliContext& ctx, const CTreeOptions& opt) {
  ctx.ApplyLocatorOptions();
  CCliProcessParts parts(ctx);
  CProcessView view;
  if (!BuildProcessForCli(ctx, opt.file, {}, view, parts)) {
    // The array list gives, holding the error object of the file.
    if (ctx.json) WriteJson(ctx.out, nlohmann::json::array({ErrorJson(parts.failedPath, parts.failedWhy)}));
    return ctx.Finish(kExitUnreadable);
  }
  CTreeReport how;
  how.json = ctx.json;
  how.color = ctx.Color();
  how.flat = opt.flat;
  how.missing = opt.missing;
  return ctx.Finish(WriteTreeReport(ctx.out, view, how));
}

int RunTree(CCliContext& ctx, const CTreeOptions& opt) {
  return opt.documents ? RunDocumentTree(ctx, opt) : RunProcessTree(ctx, opt);
}

}  // namespace

void SetupTree(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CTreeOptions>();
  CLI::App* verb = app.add_subcommand("tree", "Show the modules that load when FILE runs, depth-first, each name once");
  verb->add_option("FILE", opt->file, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print JSON");
  auto* flat = verb->add_flag("--flat", opt->flat, "Print each resolved path of the closure once, one per line");
  // CLI11 rejects --missing together with --flat; --documents may go with either.
  verb->add_flag("--missing", opt->missing, "Print only the problems, each with the chain of modules that needs it")
      ->excludes(flat);
  verb->add_flag("--documents", opt->documents,
                 "Open each module as its own document, its imports looked for from its own folder");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunTree(ctx, *opt); });
}
