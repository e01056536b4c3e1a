#include "search/ProcessView.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/AssemblyManifest.h"
#include "core/ExportTable.h"
#include "core/ImageAddresses.h"
#include "core/ImageProbe.h"
#include "core/ImportTable.h"
#include "core/MappedImage.h"
#include "core/Messages.h"
#include "core/Services.h"
#include "platform/PathOps.h"
#include "platform/WorkPool.h"

bool CProcessView::AnyMissing() const {
  for (const CProcessProblem& p : problems) {
    if (p.kind == "not-found" || p.kind == "wrong-machine" || p.kind == "apiset-unhosted") return true;
  }
  return false;
}

bool HoldsBackStandIns(EModuleOrigin importer) {
  return importer != EModuleOrigin::system && importer != EModuleOrigin::apiset &&
         importer != EModuleOrigin::redistributable;
}

bool CProcessView::Loads() const {
  for (const CProcessProblem& p : problems) {
    if (!p.warning) return false;
  }
  return true;
}

bool CProcessView::AlreadyInProcess(std::size_t index) const {
  if (index < firstOfInterest || index >= modules.size()) return false;
  const CProcessModule& m = modules[index];
  if (!m.apiset || m.apisetHost.empty() || m.path.empty()) return false;
  for (std::size_t i = 0; i < firstOfInterest && i < modules.size(); ++i) {
    if (modules[i].path == m.path || EqualsNoCase(modules[i].name, m.apisetHost)) return true;
  }
  return false;
}

bool CProcessView::AnyWarning() const {
  for (const CProcessProblem& p : problems) {
    if (p.warning) return true;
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

// Reads one table of a file from a view of its own; false when the file
// can't be viewed now (the document's open has checked it before).
template <typename F>
bool WithImage(const std::string& path, const F& read) {
  COpenedImage opened;
  if (!OpenImage(path, opened)) return false;
  read(opened.image);
  return true;
}

std::string FunctionText(const CImportedFunction& f) {
  return f.byOrdinal ? "#" + std::to_string(f.ordinal) : f.name;
}

// Opens a document that reports through the context's services (the
// process-wide ones when it names none), kept out of the recent files.
std::unique_ptr<CVelkinDoc> OpenDocument(const std::string& path, std::string& error, const COpenContext& context) {
  auto doc = std::make_unique<CVelkinDoc>();
  doc->m_bAddToRecentFiles = false;
  if (doc->Open(path.c_str(), context)) return doc;
  error = doc->m_strOpenError.empty() ? std::string(kReasonFailedToOpen) : doc->m_strOpenError;
  return nullptr;
}

std::unique_ptr<CVelkinDoc> QuietOpen(const std::string& path, std::string& error, const COpenContext& context) {
  CServices quiet = Services();
  quiet.messages = nullptr;
  CServicesOverride scope(quiet);
  return OpenDocument(path, error, context);
}

// What the walk takes from one module's file: its document's record and,
// for a PE image, its import tables (the module table leaves out the
// functions and the delay-loaded modules).
struct CModuleRead {
  bool opened = false;
  std::string error;  // why the file could not be read
  EImageMachine machine = EImageMachine::unknown;
  int imageType = 0;
  int majorVersion = 0;
  int minorVersion = 0;
  std::vector<std::string> names;       // the module table's, in its order
  std::vector<CImportedModule> tables;  // of a PE image, delay loads included
  // Its manifest resources of id 1 (a program's) and 2 (a DLL's own), read
  // from the image the open kept; unread: the walk reads them itself.
  bool manifestsRead = false;
  CEmbeddedManifest manifests[2];
};

// Opens a module's file and reads what the walk needs of it.
CModuleRead ReadModule(const DocumentOpener& open, const std::string& path) {
  CModuleRead read;
  std::unique_ptr<CVelkinDoc> doc = open(path, read.error);
  if (!doc) return read;
  read.opened = true;
  read.machine = doc->m_eMachine;
  read.imageType = doc->m_nImageType;
  read.majorVersion = doc->m_nMajorVersion;
  read.minorVersion = doc->m_nMinorVersion;
  doc->m_mapModules.ForEach([&](const CString& key, const CString&) { read.names.push_back(key.Str()); });
  if (read.imageType != kSigPE) return read;
  auto readTables = [&](const CMappedImage& image) { read.tables = ReadImports(image); };
  // An open that kept its image has the file open and its headers parsed.
  if (const CMappedImage* kept = doc->KeptImage()) {
    readTables(*kept);
    const CImageAddresses a(*kept);
    if (a.IsPe()) {
      for (std::uint32_t id : {1u, 2u}) {
        read.manifests[id - 1].text = ReadManifestResource(a, id, &read.manifests[id - 1].tooLong);
      }
      read.manifestsRead = true;
    }
  } else {
    WithImage(path, readTables);
  }
  return read;
}

// The name an import is looked up by: an NE module names its modules bare.
std::string LookupName(const std::string& name, int importerType) {
  return importerType == 0x454E ? name + ".DLL" : name;
}

// The closure read ahead on several threads, level by level: the program,
// then the modules its imports and delay loads resolve to, then theirs, each
// file once. The walk takes a module's reading from here instead of doing it
// itself, and does what is not here (a file that could not be read, a
// forwarder's target) as it always does.
class CReadAhead {
 public:
  // open must be safe to run on several threads at once.
  void Run(const CProcessRequest& request, const DocumentOpener& open, CWorkPool& pool);

  // Moves the reading of a file that opened out; false when there is none.
  bool TakeRead(const std::string& path, CModuleRead& read) {
    const auto found = m_byPath.find(path);
    if (found == m_byPath.end() || found->second.readTaken) return false;
    read = std::move(found->second.read);
    found->second.readTaken = true;
    return true;
  }

 private:
  struct CEntry {
    CModuleRead read;
    bool readTaken = false;
  };
  std::unordered_map<std::string, CEntry> m_byPath;
};

void CReadAhead::Run(const CProcessRequest& request, const DocumentOpener& open, CWorkPool& pool) {
  struct CItem {
    std::string path;
    std::string name;  // what the walk will call it: the importer its own imports are resolved for
    bool library = false;
    EModuleOrigin origin = EModuleOrigin::application;  // how it was found: whose its imports are
  };
  // What a worker made of one item.
  struct CDone {
    bool usable = false;  // the file opened and nothing failed on the way
    CEntry entry;
    CResolveContext context;                                 // how its imports are looked up
    std::vector<std::string> lookups;                        // the names it imports, as looked up
    bool failed = false;                                     // a lookup failed: nothing of it is kept
    struct CFound {
      std::string name;
      std::string path;
      EModuleOrigin origin;
    };
    std::vector<CFound> found;  // the modules its imports load
    std::vector<std::string> resolved;                       // the lower-cased names it resolved
  };
  const std::string appDir = DirectoryPart(request.program);
  EImageMachine machine = EImageMachine::unknown;
  // Both sets change only between levels, while no worker runs.
  std::unordered_set<std::string> scheduled{request.program};
  std::unordered_set<std::string> resolvedNames;
  std::vector<CItem> level{{request.program, FileName(request.program)}};
  for (bool first = true; !level.empty(); first = false) {
    std::vector<CDone> done(level.size());
    std::vector<CItem> next;
    std::vector<std::string> resolvedNow;
    // First the level's files are read, each on a worker; then every name
    // they import is looked up, each on a worker (a program importing
    // hundreds of modules is one file but hundreds of lookups); then what
    // was found is taken in the order one thread would take it.
    auto readFile = [&](std::size_t i) {
      CDone& d = done[i];
      try {
        d.entry.read = ReadModule(open, level[i].path);
        const CModuleRead& read = d.entry.read;
        if (!read.opened) return;
        d.usable = true;
        // The program's machine is the process's; a library of another
        // machine is not walked.
        const EImageMachine processMachine = first ? read.machine : machine;
        if (level[i].library && read.machine != processMachine) return;
        d.context.appDir = appDir;
        d.context.machine = processMachine;
        d.context.importer = level[i].name;
        d.context.probe = request.probe;
        d.context.apisets = request.apisets;
        d.context.standInsLast = HoldsBackStandIns(level[i].origin);
        for (const std::string& name : read.names) d.lookups.push_back(LookupName(name, read.imageType));
        for (const CImportedModule& t : read.tables) {
          if (t.delay) d.lookups.push_back(t.name);
        }
      } catch (...) {
        // Whatever failed is done again, and met as it would be, by the walk.
        d = CDone{};
      }
    };
    RunAll(pool, level.size(), readFile);

    struct CLookup {
      std::size_t item;
      const std::string* name;
      std::string key;
      CResolution found;
      bool failed = false;
    };
    std::vector<CLookup> lookups;
    for (std::size_t i = 0; i < done.size(); ++i) {
      for (const std::string& name : done[i].lookups) {
        std::string key = ToLowerAscii(name);
        if (resolvedNames.count(key) == 0) lookups.push_back({i, &name, std::move(key), {}, false});
      }
    }
    RunAll(pool, lookups.size(), [&](std::size_t j) {
      CLookup& l = lookups[j];
      try {
        l.found = request.locator->Resolve(*l.name, done[l.item].context);
      } catch (...) {
        l.failed = true;
      }
    });
    for (CLookup& l : lookups) {
      CDone& d = done[l.item];
      if (l.failed) d.failed = true;
      if (d.failed) continue;
      d.resolved.push_back(std::move(l.key));
      if (l.found.path.empty()) continue;
      // An API set's host is walked under the host's own name.
      d.found.push_back({l.found.apiset && !l.found.apisetHost.empty() ? l.found.apisetHost : *l.name,
                         l.found.path, l.found.origin});
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
      CDone& d = done[i];
      if (d.failed) d = CDone{};
      if (d.usable) m_byPath.emplace(level[i].path, std::move(d.entry));
      for (auto& f : d.found) {
        if (scheduled.insert(f.path).second) next.push_back({f.path, std::move(f.name), false, f.origin});
      }
      resolvedNow.insert(resolvedNow.end(), std::make_move_iterator(d.resolved.begin()),
                         std::make_move_iterator(d.resolved.end()));
      d = CDone{};
    }
    resolvedNames.insert(std::make_move_iterator(resolvedNow.begin()), std::make_move_iterator(resolvedNow.end()));
    if (first) {
      const auto program = m_byPath.find(request.program);
      if (program == m_byPath.end()) return;  // the walk stops at once
      machine = program->second.read.machine;
      if (!request.library.empty() && scheduled.insert(request.library).second) {
        next.push_back({request.library, FileName(request.library), true, EModuleOrigin::user});
      }
    }
    level = std::move(next);
  }
}

class CProcessBuilder {
 public:
  CProcessBuilder(const CProcessRequest& request, CProcessView& view) : m_req(request), m_view(view) {
    if (!m_req.open) {
      // The request's locator answers the documents' lookups too.
      // The walk looks each name up itself, from the program's folder: the
      // documents need their names only.
      COpenContext context;
      context.locator = m_req.locator;
      context.apisets = m_req.apisets;
      context.lookUpModules = false;
      context.keepImage = true;
      m_open = [context](const std::string& path, std::string& error) { return QuietOpen(path, error, context); };
    }
  }

  // The folder searched in place of the program's for what a library loaded
  // with the altered search path needs (LOAD_WITH_ALTERED_SEARCH_PATH).
  void SetLibraryDir(std::string dir) { m_libraryDir = std::move(dir); }

  // Where the walk takes what was read ahead; null: it reads everything itself.
  void SetReadAhead(CReadAhead* readAhead) { m_readAhead = readAhead; }
  // The threads the function check looks ahead on; null: none.
  void SetPool(CWorkPool* pool) { m_pool = pool; }

  // Opens the program or the library as a module of the process.
  bool AddByPath(const std::string& path, std::size_t loadedBy, std::string& error) {
    CProcessModule m;
    m.name = FileName(path);
    m.path = path;
    m.origin = loadedBy == CProcessModule::kNone ? EModuleOrigin::application : EModuleOrigin::user;
    m.loadedByPath = loadedBy != CProcessModule::kNone;
    m.firstNeededBy = loadedBy;
    const std::size_t index = m_view.modules.size();
    m_view.modules.push_back(std::move(m));
    if (loadedBy != CProcessModule::kNone) NeededBy(index, loadedBy);
    m_byName.emplace(ToLowerAscii(m_view.modules[index].name), index);
    if (!Open(index, &error)) return false;
    if (loadedBy == CProcessModule::kNone) {
      m_view.machine = m_view.modules[index].machine;
      m_winsxs = m_req.winsxs ? *m_req.winsxs : WinSxsDir(*m_req.locator, m_view.machine);
    } else if (m_view.modules[index].machine != m_view.machine) {
      CProcessModule& lib = m_view.modules[index];
      Problem(index, "wrong-machine",
              std::string("a ") + MachineName(lib.machine) + " module can't be loaded by a " +
                  MachineName(m_view.machine) + " program");
      return true;
    }
    ReadManifest(index);
    WalkAll(index);
    return true;
  }

 private:
  const CProcessRequest& m_req;
  CProcessView& m_view;
  bool m_bSchemaProblemTold = false;
  DocumentOpener m_open;
  std::string m_libraryDir;
  CReadAhead* m_readAhead = nullptr;
  CWorkPool* m_pool = nullptr;
  std::unordered_map<std::string, std::size_t> m_byName;  // lower-cased name -> module
  std::unordered_set<std::uint64_t> m_needs;  // (module << 32) | importer, for each name in neededBy
  std::string m_winsxs;
  // The activation contexts of the modules that have a manifest: the
  // program's (index 0) redirects the imports of every module, a DLL's own
  // those of its imports.
  std::unordered_map<std::size_t, CActivationContext> m_contexts;
  // The manifest resource of each module opened, where its read had it.
  std::unordered_map<std::size_t, CEmbeddedManifest> m_manifests;

  // Reads the manifest of a module just opened: the program's id 1 (or
  // PROGRAM.manifest), a DLL's id 2; what does not parse, or an assembly
  // found nowhere, is a problem.
  void ReadManifest(std::size_t index) {
    const CProcessModule& m = m_view.modules[index];
    if (m.imageType != kSigPE) return;
    const auto given = m_manifests.find(index);
    CActivationContext ctx =
        given != m_manifests.end()
            ? BuildActivationContext(m.path, index == 0, m_winsxs, m_view.machine, given->second)
            : BuildActivationContext(m.path, index == 0, m_winsxs, m_view.machine);
    if (given != m_manifests.end()) m_manifests.erase(given);
    if (ctx.Empty()) return;
    if (ctx.badManifest) {
      Problem(index, "bad-manifest",
              *ctx.badManifest +
                  (index == 0 ? "; Windows refuses to start the program (its side-by-side configuration is "
                                "incorrect); the compatibility layer ignores the manifest and starts it"
                              : "; Windows refuses to load the DLL; the compatibility layer ignores the manifest"));
      return;
    }
    for (const CAssemblyIdentity& id : ctx.notFound) {
      Problem(index, "sxs-not-found",
              "side-by-side assembly " + id.name + " " + id.version + " (" + AssemblyKey(id) +
                  ") is neither in winsxs nor a private assembly: Windows refuses to " +
                  (index == 0 ? "start the program" : "load the DLL") +
                  "; the compatibility layer goes on and loads its DLLs from the search path");
    }
    m_contexts.emplace(index, std::move(ctx));
  }

  // The file the activation contexts redirect name to, for an import of
  // importer: its own manifest's first, then the program's.
  const CSxsAssembly* Redirect(const std::string& name, std::size_t importer, std::string* path) const {
    for (const std::size_t owner : {importer, std::size_t{0}}) {
      const auto found = m_contexts.find(owner);
      if (found == m_contexts.end()) continue;
      if (const CSxsAssembly* a = found->second.Redirect(name, path)) return a;
    }
    return nullptr;
  }

  const DocumentOpener& Opener() const { return m_req.open ? m_req.open : m_open; }

  bool Open(std::size_t index, std::string* error) {
    CModuleRead read;
    if (m_readAhead == nullptr || !m_readAhead->TakeRead(m_view.modules[index].path, read)) {
      read = ReadModule(Opener(), m_view.modules[index].path);
    }
    CProcessModule& m = m_view.modules[index];
    if (!read.opened) {
      m.openError = read.error;
      if (error != nullptr) *error = read.error;
      return false;
    }
    m.opened = true;
    if (read.manifestsRead) m_manifests[index] = std::move(read.manifests[index == 0 ? 0 : 1]);
    m.machine = read.machine;
    m.imageType = read.imageType;
    m.majorVersion = read.majorVersion;
    m.minorVersion = read.minorVersion;
    for (std::string& name : read.names) {
      m.imports.emplace_back(std::move(name), CProcessModule::kNone);
      m.importInfo.emplace_back();
    }
    if (m.imageType != kSigPE) return true;
    // The functions of each module go to the first entry of its name in the
    // module table (a program importing hundreds of modules finds them by a
    // map of the names, a small one by looking along).
    const std::size_t named = m.imports.size();
    std::unordered_map<std::string, std::size_t> firstOf;
    if (named > 16) {
      for (std::size_t i = 0; i < named; ++i) firstOf.emplace(ToLowerAscii(m.imports[i].first), i);
    }
    auto entryOf = [&](const std::string& name) {
      if (named > 16) {
        const auto found = firstOf.find(ToLowerAscii(name));
        return found != firstOf.end() ? found->second : CProcessModule::kNone;
      }
      for (std::size_t i = 0; i < named; ++i) {
        if (EqualsNoCase(m.imports[i].first, name)) return i;
      }
      return CProcessModule::kNone;
    };
    // Then the delay-loaded modules, which the module table leaves out.
    for (CImportedModule& t : read.tables) {
      if (t.delay) {
        m.imports.emplace_back(t.name, CProcessModule::kNone);
        CProcessImport info;
        info.delay = true;
        info.functions = std::move(t.functions);
        info.truncated = t.truncated || t.cappedByFile;
        m.importInfo.push_back(std::move(info));
        continue;
      }
      const std::size_t i = entryOf(t.name);
      if (i == CProcessModule::kNone) continue;
      // Same-named tables are merged: together they hold no more than the
      // file's shares let its tables hold (see ReadImports).
      if (t.truncated || t.cappedByFile) m.importInfo[i].truncated = true;
      auto& into = m.importInfo[i].functions;
      if (into.empty()) {
        into = std::move(t.functions);
      } else {
        into.insert(into.end(), std::make_move_iterator(t.functions.begin()),
                    std::make_move_iterator(t.functions.end()));
      }
    }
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
    CProcessProblem p;
    p.kind = kind;
    p.module = m_view.modules[index].name;
    p.detail = std::move(detail);
    p.chain = Chain(index);
    p.warning = m_view.modules[index].delay;
    m_view.problems.push_back(std::move(p));
  }

  void Judge(std::size_t index) {
    const CProcessModule& m = m_view.modules[index];
    if (m.path.empty()) {
      if (m.apiset && m.apisetHost.empty() && m.passedOver.empty()) {
        const std::string schema = m_req.apisets != nullptr ? m_req.apisets->SchemaProblem() : std::string();
        if (schema.empty()) {
          Problem(index, "apiset-unhosted", "the API-set schema names no host for it");
          return;
        }
        // The schema could not be read: said once, with why, and each API
        // set is unhosted for that reason, not by the schema's answer.
        if (!m_bSchemaProblemTold) {
          m_bSchemaProblemTold = true;
          CProcessProblem p;
          p.kind = "apiset-schema-unreadable";
          p.module = "apisetschema.dll";
          p.detail = schema;
          p.chain = Chain(index);
          p.chain.insert(p.chain.begin(), m.name);
          p.warning = m.delay;
          m_view.problems.push_back(std::move(p));
        }
        Problem(index, "apiset-unhosted", "no host is known: the API-set schema could not be read");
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
      ToolchainAmbiguity(index);
    } else if (m.origin == EModuleOrigin::redistributable) {
      Problem(index, "redistributable",
              "not part of Windows: ship it or its installer (the compatibility layer runs " + m.path +
                  " meanwhile)");
    }
  }

  // A module found in one toolchain folder while another holds a different
  // file of its name (a compiler's posix and win32 thread flavours each have
  // their libstdc++-6.dll): which one the program was built against, the
  // files can't tell, so the choice is said, with how to make it.
  void ToolchainAmbiguity(std::size_t index) {
    const CProcessModule& m = m_view.modules[index];
    if (m.loadedByPath || m.firstNeededBy == CProcessModule::kNone) return;
    CResolveContext ctx;
    ctx.appDir = m_libraryDir.empty() ? DirectoryPart(m_view.modules.front().path) : m_libraryDir;
    ctx.machine = m_view.machine;
    ctx.importer = m_view.modules[m.firstNeededBy].name;
    ctx.probe = m_req.probe;
    ctx.standInsLast = HoldsBackStandIns(m_view.modules[m.firstNeededBy].origin);
    std::vector<std::string> others;
    for (const CFolderTrial& t : m_req.locator->Trace(m.name, ctx)) {
      if (t.what != CFolderTrial::EWhat::shadowed || t.dir.origin != EModuleOrigin::toolchain) continue;
      if (SameFileContent(t.file, m.path) != true) others.push_back(t.file);
    }
    if (others.empty()) return;
    // A module of the program's own that imports libwinpthread-1.dll shows it
    // was built with posix threads: a file of a posix folder (searched first)
    // is then the one it was built against.
    bool showsPosix = false;
    for (const CProcessModule& own : m_view.modules) {
      if (own.origin != EModuleOrigin::application && own.origin != EModuleOrigin::user) continue;
      for (const auto& [imported, at] : own.imports) showsPosix = showsPosix || EqualsNoCase(imported, "libwinpthread-1.dll");
    }
    if (showsPosix && m.path.find("-posix/") != std::string::npos) return;
    std::string detail = "the toolchain folders hold different files of this name: " + m.path + " (taken)";
    for (const std::string& o : others) detail += ", " + o;
    detail += "; give the folder of the one the program was built with first with --path";
    CProcessProblem p;
    p.kind = "toolchain-ambiguous";
    p.module = m.name;
    p.detail = std::move(detail);
    p.chain = Chain(index);
    p.warning = true;
    m_view.problems.push_back(std::move(p));
  }

  // The module a name loads, made and resolved the first time it is met.
  std::size_t Need(const std::string& name, std::size_t importer, bool* isNew) {
    *isNew = false;
    const std::string key = ToLowerAscii(name);
    if (const auto found = m_byName.find(key); found != m_byName.end()) {
      NeededBy(found->second, importer);
      return found->second;
    }
    CResolveContext ctx;
    ctx.appDir = m_libraryDir.empty() ? DirectoryPart(m_view.modules.front().path) : m_libraryDir;
    ctx.machine = m_view.machine;
    ctx.importer = m_view.modules[importer].name;
    ctx.probe = m_req.probe;
    ctx.apisets = m_req.apisets;
    ctx.standInsLast = HoldsBackStandIns(m_view.modules[importer].origin);
    CResolution r;
    std::string redirected;
    const CSxsAssembly* assembly = Redirect(name, importer, &redirected);
    if (assembly != nullptr) {
      r.path = redirected;
      r.origin = EModuleOrigin::sxs;
    } else {
      r = m_req.locator->Resolve(name, ctx);
    }

    CProcessModule m;
    m.name = name;
    m.path = r.path;
    m.origin = r.origin;
    if (assembly != nullptr) {
      m.assembly = assembly->identity;
      m.assemblyManifest = assembly->manifest;
    }
    m.firstNeededBy = importer;
    m.passedOver = std::move(r.passedOver);
    m.builtinElsewhere = std::move(r.builtinElsewhere);
    // A file found elsewhere that is itself one of the layer's builtins (its
    // install folder searched as the application folder) leaves no choice.
    if (!m.builtinElsewhere.empty() && m_req.wine != nullptr &&
        (m_req.probe == nullptr || !m_req.probe->Probe(m.path).layerBuiltin)) {
      m.wineChoice = true;
      m.underWine = m_req.wine->Lookup(m.path.substr(m.path.rfind('/') + 1),
                                       m_view.modules.front().path.substr(m_view.modules.front().path.rfind('/') + 1));
    }
    m.apiset = r.apiset;
    m.apisetHost = r.apisetHost;
    m.delay = m_delayPhase;
    const std::size_t index = m_view.modules.size();
    m_view.modules.push_back(std::move(m));
    m_byName.emplace(key, index);
    NeededBy(index, importer);
    *isNew = true;
    return index;
  }

  // Names importer among the modules that need module, once, in the order
  // they first need it: however many of its imports, delay loads and
  // forwarded functions lead there.
  void NeededBy(std::size_t module, std::size_t importer) {
    if (m_needs.insert((static_cast<std::uint64_t>(module) << 32) | importer).second) {
      m_view.modules[module].neededBy.push_back(m_view.modules[importer].name);
    }
  }

  // Depth-first in table order, with its own stack: a chain of any length
  // takes no stack of the caller's.
  // Outside the delay phase, delay-loaded modules are passed over: what
  // loads when the program starts comes first.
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
      if (importer.imports[at].second != CProcessModule::kNone) continue;
      if (importer.importInfo[at].delay && !m_delayPhase) continue;
      const std::string lookup = LookupName(importer.imports[at].first, importer.imageType);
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
      if (!Load(index)) continue;
      stack.push_back({index, 0});
    }
  }

  // Judges a module just met and reads it; false when there is nothing to walk.
  bool Load(std::size_t index) {
    Judge(index);
    if (m_view.modules[index].path.empty()) return false;
    if (!Open(index, nullptr)) {
      Problem(index, "unreadable", m_view.modules[index].openError);
      return false;
    }
    ReadManifest(index);
    return true;
  }

 public:
  // The modules that load when the program starts, then those its delay
  // loads bring in, each followed by the check of the functions taken.
  void WalkAll(std::size_t start) {
    m_delayPhase = false;
    Walk(start);
    CheckFunctions();
    m_delayPhase = true;
    for (std::size_t i = start; i < m_view.modules.size(); ++i) {
      if (m_view.modules[i].opened) Walk(i);
    }
    CheckFunctions();
  }

 private:
  const CExportTable& Exports(const std::string& path) {
    auto [at, isNew] = m_exports.try_emplace(path);
    if (isNew) {
      WithImage(path, [&](const CMappedImage& image) { at->second = ReadExports(image, EExportNames::indexOnly); });
    }
    return at->second;
  }

  // The export table of a module of the process, found by its index.
  const CExportTable& ExportsOf(std::size_t module) {
    if (m_exportsOf.size() <= module) m_exportsOf.resize(m_view.modules.size(), nullptr);
    if (m_exportsOf[module] == nullptr) m_exportsOf[module] = &Exports(m_view.modules[module].path);
    return *m_exportsOf[module];
  }

  // Whether the module loaded for target exports f itself, with no
  // forwarder: the answer for nearly every function, found without the
  // bookkeeping a forwarder chain needs.
  bool ExportedDirectly(std::size_t target, const CImportedFunction& f) {
    const std::size_t module = Host(target);
    const CProcessModule& m = m_view.modules[module];
    if (m.path.empty() || !m.opened) return false;
    return ExportsItself(ExportsOf(module), f);
  }

  // Whether table has an export for f that is not a forwarder.
  static bool ExportsItself(const CExportTable& table, const CImportedFunction& f) {
    const CExport* e = f.byOrdinal ? table.FindOrdinal(f.ordinal) : table.FindName(f.name, f.hint);
    return e != nullptr && !e->forwarder;
  }

  // The module a forwarder names, as an import of the forwarding module:
  // loaded into the process and walked like any module.
  std::size_t Forwarded(const std::string& module, std::size_t forwarding) {
    bool isNew = false;
    std::string name = module;
    if (name.find('.') == std::string::npos) name += ".dll";
    std::size_t index = Need(name, forwarding, &isNew);
    if (!isNew) return index;
    CProcessModule& found = m_view.modules[index];
    if (found.apiset && !found.apisetHost.empty() && !found.path.empty()) {
      bool hostNew = false;
      const std::size_t host = Need(found.apisetHost, forwarding, &hostNew);
      if (!hostNew) return index;
      if (Load(host)) Walk(host);
      return index;
    }
    if (Load(index)) Walk(index);
    return index;
  }

  // The module loaded for a name: an API set's host, else itself.
  std::size_t Host(std::size_t index) const {
    const CProcessModule& m = m_view.modules[index];
    if (m.apiset && !m.apisetHost.empty()) {
      if (const auto found = m_byName.find(ToLowerAscii(m.apisetHost)); found != m_byName.end()) return found->second;
    }
    return index;
  }

  // Whether a function is exported by the module, following forwarders; a
  // problem names what is missing at the end of a forwarder chain.
  bool Resolves(std::size_t importer, std::size_t target, const CImportedFunction& f, bool delay) {
    // A function of a module whose chain was followed to its end before is
    // found again without a table read: the modules its forwarders name are
    // loaded already, each needed by its forwarding module. (The hint is
    // part of the key: it may pick another entry of one name.)
    std::string key = std::to_string(Host(target));
    key += '\0';
    key += f.byOrdinal ? "#" + std::to_string(f.ordinal) : std::to_string(f.hint) + '\0' + f.name;
    if (m_forwardedFound.count(key) != 0) return true;
    // (module, function) pairs met, and the forwarders followed: a chain is
    // a few hops, and the text of its hops is put together only for a problem.
    std::vector<std::pair<std::string, std::string>> visited;
    std::vector<std::string_view> forwarders;
    const auto via = [&forwarders] {
      std::string text;
      for (std::string_view hop : forwarders) {
        text += text.empty() ? " (via " : ", ";
        text += hop;
      }
      return text;
    };
    std::size_t module = target;
    std::optional<std::string> name;
    std::optional<std::uint32_t> ordinal;
    if (f.byOrdinal) {
      ordinal = f.ordinal;
    } else {
      name = f.name;
    }
    for (std::size_t hop = 0;; ++hop) {
      module = Host(module);
      const CProcessModule& m = m_view.modules[module];
      // A module that is not there, or can't be read, is a problem of its own.
      if (m.path.empty() || !m.opened) return false;
      std::pair<std::string, std::string> here{ToLowerAscii(m.name), name ? *name : "#" + std::to_string(*ordinal)};
      if (std::find(visited.begin(), visited.end(), here) != visited.end()) {
        MissingFunction(importer, target, f, delay, "forwarded in a cycle" + via());
        return false;
      }
      visited.push_back(std::move(here));
      const CExportTable& table = ExportsOf(module);
      // The import's hint is for the module it names; a forwarder has none.
      const std::optional<std::uint32_t> hint =
          hop == 0 && !f.byOrdinal ? std::optional<std::uint32_t>(f.hint) : std::nullopt;
      const CExport* e = name ? table.FindName(*name, hint) : table.FindOrdinal(*ordinal);
      if (e == nullptr) {
        std::string detail = (name ? "not exported by " : "no such ordinal in ") + m.name;
        MissingFunction(importer, target, f, delay, detail + via());
        return false;
      }
      if (!e->forwarder) {
        m_forwardedFound.insert(std::move(key));
        return true;
      }
      std::optional<CForwarder> fwd = ParseForwarder(*e->forwarder);
      if (!fwd) {
        MissingFunction(importer, target, f, delay, "unreadable forwarder " + *e->forwarder + " in " + m.name);
        return false;
      }
      // (the tables stay where they are while the view is built: a loaded
      // module's table is added beside them)
      forwarders.push_back(*e->forwarder);
      if (forwarders.size() > kMaxForwarderHops) {
        // One forwarder more than followed: its module is not loaded.
        MissingFunction(importer, target, f, delay,
                        "forwarded more than " + std::to_string(kMaxForwarderHops) + " times" + via(),
                        "forwarder-too-long");
        return false;
      }
      const std::size_t next = Forwarded(fwd->module, module);
      name = std::move(fwd->name);
      ordinal = fwd->ordinal;
      module = next;
    }
  }

  // A function that does not resolve: missing-function or missing-ordinal
  // unless kind says otherwise.
  void MissingFunction(std::size_t importer, std::size_t target, const CImportedFunction& f, bool delay,
                       std::string detail, const char* kind = nullptr) {
    CProcessProblem p;
    p.kind = kind != nullptr ? kind : f.byOrdinal ? "missing-ordinal" : "missing-function";
    p.module = m_view.modules[target].name;
    p.function = FunctionText(f);
    if (detail.find(" (via ") != std::string::npos) detail += ")";
    p.detail = std::move(detail);
    p.chain.push_back(m_view.modules[importer].name);
    for (const std::string& up : Chain(importer)) p.chain.push_back(up);
    p.warning = delay || m_view.modules[importer].delay;
    m_view.problems.push_back(std::move(p));
  }

  // Every function of every resolved import not yet checked; forwarder
  // targets brought in on the way are checked in turn.
  // An import whose functions are still to be checked.
  struct CPendingImport {
    std::size_t module;
    std::size_t at;
    std::vector<char> direct;  // per function: exported directly (found ahead on the pool)
  };

  // With several jobs, which functions of the imports to check are exported
  // directly, each import on a worker: lookups in tables read already, which
  // change nothing. Forwarders are left to the check, on this thread.
  std::vector<CPendingImport> DirectAhead() {
    std::vector<CPendingImport> pending;
    if (m_pool == nullptr || m_pool->Jobs() <= 1) return pending;
    // The tables the workers look in, those of hosts some function is taken
    // from, each read once; those not read yet are read on the pool first.
    std::vector<std::size_t> hosts;
    std::unordered_set<std::string> toRead;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < m_view.modules.size(); ++i) {
      for (std::size_t at = 0; at < m_view.modules[i].imports.size(); ++at) {
        const std::size_t target = m_view.modules[i].imports[at].second;
        if (target == CProcessModule::kNone || m_view.modules[i].importInfo[at].checked) continue;
        pending.push_back({i, at, {}});
        if (m_view.modules[i].importInfo[at].functions.empty()) continue;
        const std::size_t host = Host(target);
        const CProcessModule& h = m_view.modules[host];
        if (h.path.empty() || !h.opened) continue;
        hosts.push_back(host);
        if (m_exports.count(h.path) == 0 && toRead.insert(h.path).second) paths.push_back(h.path);
      }
    }
    std::vector<CExportTable> tables(paths.size());
    RunAll(*m_pool, paths.size(), [&](std::size_t n) {
      WithImage(paths[n], [&](const CMappedImage& image) { tables[n] = ReadExports(image, EExportNames::indexOnly); });
    });
    for (std::size_t n = 0; n < paths.size(); ++n) m_exports.try_emplace(paths[n], std::move(tables[n]));
    for (std::size_t host : hosts) ExportsOf(host);
    m_exportsOf.resize(m_view.modules.size(), nullptr);
    RunAll(*m_pool, pending.size(), [&](std::size_t n) {
      CPendingImport& p = pending[n];
      const std::vector<CImportedFunction>& functions = m_view.modules[p.module].importInfo[p.at].functions;
      p.direct.resize(functions.size(), 0);
      const std::size_t host = Host(m_view.modules[p.module].imports[p.at].second);
      const CExportTable* table = m_exportsOf[host];
      if (table == nullptr) return;
      for (std::size_t k = 0; k < functions.size(); ++k) p.direct[k] = ExportsItself(*table, functions[k]);
    });
    return pending;
  }

  void CheckFunctions() {
    const std::vector<CPendingImport> ahead = DirectAhead();
    std::size_t next = 0;  // the first answer of ahead not yet taken
    for (std::size_t i = 0; i < m_view.modules.size(); ++i) {
      for (std::size_t at = 0; at < m_view.modules[i].imports.size(); ++at) {
        const std::size_t target = m_view.modules[i].imports[at].second;
        if (target == CProcessModule::kNone || m_view.modules[i].importInfo[at].checked) continue;
        m_view.modules[i].importInfo[at].checked = true;
        const std::size_t count = m_view.modules[i].importInfo[at].functions.size();
        const bool delay = m_view.modules[i].importInfo[at].delay;
        // Imports met here in the order they were listed ahead; those a
        // forwarder brings in meanwhile have no answers ahead.
        const std::vector<char>* direct = nullptr;
        if (next < ahead.size() && ahead[next].module == i && ahead[next].at == at) direct = &ahead[next++].direct;
        std::vector<bool> found;
        found.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
          if (direct != nullptr ? (*direct)[k] != 0
                                : ExportedDirectly(target, m_view.modules[i].importInfo[at].functions[k])) {
            found.push_back(true);
            continue;
          }
          // A forwarder may bring modules in, and the table moves: the
          // function is taken out first.
          const CImportedFunction f = m_view.modules[i].importInfo[at].functions[k];
          found.push_back(Resolves(i, target, f, delay));
        }
        m_view.modules[i].importInfo[at].found = std::move(found);
      }
    }
  }

  bool m_delayPhase = false;
  std::unordered_map<std::string, CExportTable> m_exports;  // per file, read once
  std::vector<const CExportTable*> m_exportsOf;             // per module, into m_exports
  // The functions whose forwarder chains were followed to an export, by the
  // module first asked and the function.
  std::unordered_set<std::string> m_forwardedFound;
};

}  // namespace

bool BuildProcessView(const CProcessRequest& request, CProcessView& view, std::string& error) {
  view = CProcessView{};
  CModuleLocator::Scope locatorScope(request.locator != nullptr ? *request.locator : CModuleLocator::Instance());
  CProcessBuilder builder(request, view);
  CReadAhead readAhead;
  // One set of threads for the read ahead's steps and the function check.
  std::optional<CWorkPool> ownPool;
  CWorkPool& pool = request.pool != nullptr ? *request.pool : ownPool.emplace(request.jobs);
  builder.SetPool(&pool);
  if (request.jobs > 1 && request.locator != nullptr) {
    // What the workers' opens report through: the services with no message
    // box and no busy indicator, which belong to the calling thread.
    CServices workerServices = Services();
    workerServices.messages = nullptr;
    workerServices.busy = nullptr;
    DocumentOpener sharedOpen = request.sharedOpen;
    if (!request.open) {
      COpenContext context;
      context.locator = request.locator;
      context.apisets = request.apisets;
      context.changeWorkingDir = false;  // the working directory is the whole process's
      context.services = &workerServices;
      context.lookUpModules = false;
      context.keepImage = true;
      sharedOpen = [context](const std::string& path, std::string& why) { return OpenDocument(path, why, context); };
    }
    if (sharedOpen) {
      readAhead.Run(request, sharedOpen, pool);
      builder.SetReadAhead(&readAhead);
    }
  }
  if (!builder.AddByPath(request.program, CProcessModule::kNone, error)) return false;
  if (request.library.empty()) return true;
  // The program's closure is in the process already; what follows is the
  // library's.
  const std::size_t problemsBefore = view.problems.size();
  view.firstOfInterest = view.modules.size();
  if (request.alteredSearchPath) builder.SetLibraryDir(DirectoryPart(request.library));
  const bool ok = builder.AddByPath(request.library, 0, error);
  view.problems.erase(view.problems.begin(), view.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore));
  return ok;
}
