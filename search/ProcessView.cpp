#include "search/ProcessView.h"

#include <unordered_map>
#include <utility>

#include "core/Messages.h"
#include "core/Services.h"
#include "platform/PathOps.h"

bool CProcessView::AnyMissing() const {
  for (const CProcessProblem& p : problems) {
    if (p.kind == "not-found" || p.kind == "wrong-machine" || p.kind == "apiset-unhosted") return true;
  }
  return false;
}

bool CProcessView::AnyUnreadable() const {
  for (const CProcessProblem& p : problems) {
    if (p.kind == "unreadable") return true;
  }
  return false;
}

namespace {

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::unique_ptr<CVelkinDoc> QuietOpen(const std::string& path, std::string& error) {
  auto doc = std::make_unique<CVelkinDoc>();
  doc->m_bAddToRecentFiles = false;
  CServices quiet = Services();
  quiet.messages = nullptr;
  CServicesOverride scope(quiet);
  if (doc->OnOpenDocument(path.c_str())) return doc;
  error = doc->m_strOpenError.empty() ? std::string(kReasonFailedToOpen) : doc->m_strOpenError;
  return nullptr;
}

class CProcessBuilder {
 public:
  CProcessBuilder(const CProcessRequest& request, CProcessView& view) : m_req(request), m_view(view) {
    if (!m_req.open) m_open = QuietOpen;
  }

  // Opens the program or the library as a module of the process.
  bool AddByPath(const std::string& path, std::size_t loadedBy, std::string& error) {
    CProcessModule m;
    m.name = FileName(path);
    m.path = path;
    m.origin = loadedBy == CProcessModule::kNone ? EModuleOrigin::application : EModuleOrigin::user;
    m.loadedByPath = loadedBy != CProcessModule::kNone;
    m.firstNeededBy = loadedBy;
    if (loadedBy != CProcessModule::kNone) m.neededBy.push_back(m_view.modules[loadedBy].name);
    const std::size_t index = m_view.modules.size();
    m_view.modules.push_back(std::move(m));
    m_byName.emplace(ToLowerAscii(m_view.modules[index].name), index);
    if (!Open(index, &error)) return false;
    if (loadedBy == CProcessModule::kNone) {
      m_view.machine = m_view.modules[index].machine;
    } else if (m_view.modules[index].machine != m_view.machine) {
      CProcessModule& lib = m_view.modules[index];
      Problem(index, "wrong-machine",
              std::string("a ") + MachineName(lib.machine) + " module can't be loaded by a " +
                  MachineName(m_view.machine) + " program");
      return true;
    }
    Walk(index);
    return true;
  }

 private:
  const CProcessRequest& m_req;
  CProcessView& m_view;
  DocumentOpener m_open;
  std::unordered_map<std::string, std::size_t> m_byName;  // lower-cased name -> module

  const DocumentOpener& Opener() const { return m_req.open ? m_req.open : m_open; }

  bool Open(std::size_t index, std::string* error) {
    std::string why;
    std::unique_ptr<CVelkinDoc> doc = Opener()(m_view.modules[index].path, why);
    CProcessModule& m = m_view.modules[index];
    if (!doc) {
      m.openError = why;
      if (error != nullptr) *error = why;
      return false;
    }
    m.opened = true;
    m.machine = doc->m_eMachine;
    m.imageType = doc->m_nImageType;
    m.majorVersion = doc->m_nMajorVersion;
    m.minorVersion = doc->m_nMinorVersion;
    doc->m_mapModules.ForEach([&](const CString& key, const CString&) {
      m.imports.emplace_back(key.Str(), CProcessModule::kNone);
    });
    return true;
  }

  std::vector<std::string> Chain(std::size_t index) const {
    std::vector<std::string> chain;
    for (std::size_t at = m_view.modules[index].firstNeededBy; at != CProcessModule::kNone;
         at = m_view.modules[at].firstNeededBy) {
      chain.push_back(m_view.modules[at].name);
      if (chain.size() > m_view.modules.size()) break;
    }
    return chain;
  }

  void Problem(std::size_t index, const char* kind, std::string detail) {
    m_view.problems.push_back({kind, m_view.modules[index].name, std::move(detail), Chain(index)});
  }

  void Judge(std::size_t index) {
    const CProcessModule& m = m_view.modules[index];
    if (m.path.empty()) {
      if (m.apiset && m.apisetHost.empty() && m.passedOver.empty()) {
        Problem(index, "apiset-unhosted", "the API-set schema names no host for it");
      } else if (!m.passedOver.empty()) {
        std::string detail = "only files of another machine:";
        for (const CPassedOver& p : m.passedOver) detail += " " + p.path + " (" + p.why + ")";
        Problem(index, "wrong-machine", std::move(detail));
      } else if (m.apiset) {
        Problem(index, "not-found", "its host " + m.apisetHost + " was not found");
      } else {
        Problem(index, "not-found", "not in any folder of the search path");
      }
    } else if (m.origin == EModuleOrigin::toolchain) {
      Problem(index, "toolchain-only", "found only in a toolchain folder: ship it with the program");
    }
  }

  // The module a name loads, made and resolved the first time it is met.
  std::size_t Need(const std::string& name, std::size_t importer, bool* isNew) {
    *isNew = false;
    const std::string key = ToLowerAscii(name);
    if (const auto found = m_byName.find(key); found != m_byName.end()) {
      m_view.modules[found->second].neededBy.push_back(m_view.modules[importer].name);
      return found->second;
    }
    CResolveContext ctx;
    ctx.appDir = DirName(m_view.modules.front().path);
    ctx.machine = m_view.machine;
    ctx.importer = m_view.modules[importer].name;
    ctx.probe = m_req.probe;
    ctx.apisets = m_req.apisets;
    CResolution r = m_req.locator->Resolve(name, ctx);

    CProcessModule m;
    m.name = name;
    m.path = r.path;
    m.origin = r.origin;
    m.neededBy.push_back(m_view.modules[importer].name);
    m.firstNeededBy = importer;
    m.passedOver = std::move(r.passedOver);
    m.builtinElsewhere = std::move(r.builtinElsewhere);
    m.apiset = r.apiset;
    m.apisetHost = r.apisetHost;
    const std::size_t index = m_view.modules.size();
    m_view.modules.push_back(std::move(m));
    m_byName.emplace(key, index);
    *isNew = true;
    return index;
  }

  // Depth-first in table order, with its own stack: a chain of any length
  // takes no stack of the caller's.
  void Walk(std::size_t start) {
    struct CFrame {
      std::size_t module;
      std::size_t next;
    };
    std::vector<CFrame> stack{{start, 0}};
    while (!stack.empty()) {
      CFrame& top = stack.back();
      CProcessModule& importer = m_view.modules[top.module];
      if (top.next >= importer.imports.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t at = top.next++;
      std::string lookup = importer.imports[at].first;
      if (importer.imageType == 0x454E) lookup += ".DLL";  // an NE module names its modules bare
      const std::size_t importerIndex = top.module;
      bool isNew = false;
      std::size_t index = Need(lookup, importerIndex, &isNew);
      m_view.modules[importerIndex].imports[at].second = index;
      if (!isNew) continue;
      CProcessModule& found = m_view.modules[index];
      if (found.apiset && !found.apisetHost.empty() && !found.path.empty()) {
        // The host is loaded under its own name, once, and walked as itself.
        bool hostNew = false;
        const std::size_t host = Need(found.apisetHost, importerIndex, &hostNew);
        if (!hostNew) continue;
        index = host;
      }
      Judge(index);
      if (m_view.modules[index].path.empty()) continue;
      if (!Open(index, nullptr)) {
        Problem(index, "unreadable", m_view.modules[index].openError);
        continue;
      }
      stack.push_back({index, 0});
    }
  }
};

}  // namespace

bool BuildProcessView(const CProcessRequest& request, CProcessView& view, std::string& error) {
  view = CProcessView{};
  CModuleLocator::Scope locatorScope;
  CProcessBuilder builder(request, view);
  if (!builder.AddByPath(request.program, CProcessModule::kNone, error)) return false;
  if (request.library.empty()) return true;
  // The program's closure is in the process already; what follows is the
  // library's.
  const std::size_t problemsBefore = view.problems.size();
  view.firstOfInterest = view.modules.size();
  const bool ok = builder.AddByPath(request.library, 0, error);
  view.problems.erase(view.problems.begin(), view.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore));
  return ok;
}
