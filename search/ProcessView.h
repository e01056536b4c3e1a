#pragma once
// The modules that load when a program runs, as the loader loads them: one
// process, the root program's folder as the application folder for every
// module, each module name loaded once (without regard to case; an API-set
// name counts as its host), the first resolution of a name winning.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ImportTable.h"
#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"
#include "platform/WineLoadOrder.h"
#include "search/SideBySide.h"

// Most forwarders followed for one imported function: a chain with one more
// is a problem of its own (forwarder-too-long), and the module that one
// names is not loaded.
inline constexpr std::size_t kMaxForwarderHops = 32;

// One module a module imports, beside its entry in CProcessModule::imports.
struct CProcessImport {
  bool delay = false;                         // from the delay-load directory
  std::vector<CImportedFunction> functions;   // in table order
  std::vector<bool> found;                    // per function, once checked
  bool checked = false;
  // Some table of it was not read to its end (see CImportedModule).
  bool truncated = false;
};

struct CProcessModule {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string name;  // as first imported; the file's name for a module loaded by path
  std::string path;  // "" when nothing loadable was found
  EModuleOrigin origin = EModuleOrigin::none;
  EImageMachine machine = EImageMachine::unknown;  // of the file, once opened
  std::vector<std::string> neededBy;               // the importers' names, each once, in the order first met
  std::size_t firstNeededBy = kNone;               // index of the module that needed it first
  std::vector<CPassedOver> passedOver;
  std::string builtinElsewhere;
  // Where the compatibility layer has a builtin of the name and the file
  // found is another (builtinElsewhere set, overrides given): its load order
  // for the name in this program, which says whether that file or the
  // builtin runs under the layer.
  bool wineChoice = false;
  CWineLoadOrder underWine;
  bool apiset = false;
  std::string apisetHost;
  // Origin sxs: the side-by-side assembly whose file it is, and where that
  // assembly's manifest was read.
  CAssemblyIdentity assembly;
  std::string assemblyManifest;
  bool opened = false;   // the file was read; its imports are below
  bool loadedByPath = false;
  std::string openError;  // why the file could not be read
  int imageType = 0;
  int majorVersion = 0;
  int minorVersion = 0;
  // Its imports in table order, each with the module it loads.
  std::vector<std::pair<std::string, std::size_t>> imports;
  std::vector<CProcessImport> importInfo;  // one per entry of imports
  // Loaded only through delay loads: the program starts without it.
  bool delay = false;
};

struct CProcessProblem {
  // not-found, wrong-machine, toolchain-only, redistributable,
  // apiset-unhosted, unreadable, missing-function, missing-ordinal,
  // forwarder-too-long, bad-manifest, sxs-not-found; toolchain-ambiguous (always a warning); apiset-schema-unreadable once, for the schema file
  // (its detail "PATH: why"), when no API set could have a host because the
  // schema was refused
  std::string kind;
  std::string module;
  std::string function;  // "new_fn" or "#12" for a missing function, else ""
  // A problem met only through delay loads: the program starts, and fails
  // when the code that needs it runs.
  bool warning = false;
  std::string detail;
  std::vector<std::string> chain;  // the module that needs it first, its own first user, ..., the program
};

struct CProcessView {
  std::vector<CProcessModule> modules;  // the program first, then in load order
  std::vector<CProcessProblem> problems;
  EImageMachine machine = EImageMachine::unknown;
  std::size_t firstOfInterest = 0;  // where the modules the problems are about begin (check --loaded-by)
  // Whether the program starts: no problem but warnings.
  bool Loads() const;
  bool AnyWarning() const;
  // Whether the module at index, met while the library of check --loaded-by
  // loads, is an API set whose host the program's closure already holds:
  // no new module of the process.
  bool AlreadyInProcess(std::size_t index) const;
  // Whether a problem means that a module is missing (not merely to ship).
  bool AnyMissing() const;
  bool AnyUnreadable() const;
};

// Whether what a module of this origin imports is looked for as Windows
// would load it for the program: a redistributable DLL's copy in a system
// folder held back for a later folder's (CResolveContext::standInsLast). The
// system's own modules, and a system folder's stand-in, import what the
// compatibility layer gives them (its user32.dll imports zlib1.dll, which
// Windows' does not): their imports are the system's business.
bool HoldsBackStandIns(EModuleOrigin importer);

// Opens a document; null with a reason when it cannot be read.
using DocumentOpener = std::function<std::unique_ptr<CVelkinDoc>(const std::string& path, std::string& error)>;

class CWorkPool;

struct CProcessRequest {
  std::string program;  // absolute path of the program that runs
  std::string library;  // absolute path of a DLL the program loads by path, or ""
  CModuleLocator* locator = nullptr;
  IApiSetResolver* apisets = nullptr;
  const IImageProbe* probe = nullptr;
  DocumentOpener open;  // the quiet open of the document when empty
  // With jobs > 1 the closure is read ahead level by level on that many
  // threads (each module's document, import and export tables); the walk
  // then takes what it needs from what was read, so the view is the same
  // whatever the number. 1: everything on the calling thread, nothing read
  // ahead.
  unsigned jobs = 1;
  // The open the read-ahead runs on several threads at once when open is
  // set: it must give the document open gives and write nothing that is
  // shared (no report of a failure). A file it cannot open is left to open,
  // on the calling thread, in the walk's order, so whatever open reports
  // comes when and as it does with one job. Empty while open is set: nothing
  // is read ahead. With neither, the read-ahead opens quietly through the
  // request's locator, the working directory left alone.
  DocumentOpener sharedOpen;
  // The threads to work on when jobs > 1 (a caller's pool, kept after the
  // build); none: the build starts its own for its length.
  CWorkPool* pool = nullptr;
  // The compatibility layer's DLL overrides, for which file of a name it has
  // a builtin of runs under it; none: not told.
  const CWineOverrides* wine = nullptr;
  // The library is loaded as LoadLibraryEx with LOAD_WITH_ALTERED_SEARCH_PATH
  // loads it (as Node.js loads an addon): the library's own folder is
  // searched in place of the program's for what it needs.
  bool alteredSearchPath = false;
  // The winsxs folder side-by-side assemblies are looked for in; none: the
  // one beside the locator's windows folder.
  std::optional<std::string> winsxs;
};

// Fills view; false (with error) when the program (or the library) itself
// cannot be read.
bool BuildProcessView(const CProcessRequest& request, CProcessView& view, std::string& error);
