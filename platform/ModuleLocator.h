#pragma once
// Finds the file that a module name refers to, as the Windows loader under
// the compatibility layer would: the application's folder, the system
// folder for the image's machine, windows\system and windows, the user's
// folders (--path, VELKIN_PATH, the profile's, WINEPATH), and last the cross toolchains'
// runtime folders. A file of another machine is passed over and the search
// goes on. Names match without regard to letter case; the path returned is
// the file's real name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ne: a 16-bit New Executable image (its folders are those of i386).
enum class EImageMachine { unknown, i386, amd64, arm64, ne };

// Maps a PE file-header Machine value to the locator's machine.
EImageMachine MachineFromPe(std::uint16_t machine);
const char* MachineName(EImageMachine machine);

// Where a resolved module came from.
// redistributable: a system folder's copy of a DLL that Windows does not
// ship (a Visual C++ runtime, a DirectX extra, zlib1.dll), taken when no
// later folder has the name (see CResolveContext::standInsLast).
// sxs: a file of a side-by-side assembly a manifest asked for.
enum class EModuleOrigin { none, application, system, user, toolchain, apiset, redistributable, sxs };
const char* OriginName(EModuleOrigin origin);

// The label of the user's own folders, kept in the profile.
inline constexpr const char* kLabelProfile = "profile";

struct CLocatorDir {
  std::string path;
  std::string label;  // "application folder", "system folder", "windows\system", "windows", "--path", ...
  EModuleOrigin origin = EModuleOrigin::none;
};

// What a candidate file is, read from its headers only.
struct CCandidateImage {
  enum class EKind { notImage, pe, ne };
  EKind kind = EKind::notImage;
  std::uint16_t peMachine = 0;  // the PE file header's Machine
  bool layerBuiltin = false;    // the compatibility layer's own builtin ("Wine builtin DLL" in the DOS stub)
};

// Reads a candidate's headers; the image reader above this layer provides it.
class IImageProbe {
 public:
  virtual ~IImageProbe() = default;
  virtual CCandidateImage Probe(const std::string& path) const = 0;
};

// Maps an API-set name (api-*, ext-*) to the name of its host module; none
// when the schema has no host for it.
class IApiSetResolver {
 public:
  virtual ~IApiSetResolver() = default;
  virtual std::optional<std::string> Host(std::string_view name, std::string_view importer) = 0;
  // Why the schema the last Host call met could not be read, as "PATH:
  // reason": no API set has a host then, for want of a schema rather than by
  // its answer. Empty when it was read, when there is none, or when Host was
  // not asked.
  virtual std::string SchemaProblem() { return {}; }
};

// Whether a module name is one of the compatibility layer's 16-bit builtins
// ("krnl386.exe16", "user.exe16", "commdlg.dll16"), which a 32-bit module of
// the layer may import: they are in its 32-bit install folder.
bool IsSixteenBitBuiltinName(std::string_view name);

// Whether a module name is an API-set name (begins with "api-" or "ext-").
bool IsApiSetName(std::string_view name);

// One lookup's circumstances.
struct CResolveContext {
  std::string appDir;  // the application's folder; "" for none
  EImageMachine machine = EImageMachine::unknown;
  std::string importer;                // the importing module's file name (API-set exceptions)
  const IImageProbe* probe = nullptr;  // without one, no candidate is passed over
  IApiSetResolver* apisets = nullptr;  // without one, an API-set name is looked for as a file
  // What Windows would load: a DLL Windows does not ship (Redistributables.h)
  // found in a system folder is the compatibility layer's stand-in or an
  // installer's copy, so the folders after the system folders are searched
  // for it first; only when none has it is the system folder's copy taken,
  // as origin redistributable. Off, the first folder holding it wins.
  bool standInsLast = false;
};

struct CPassedOver {
  std::string path;
  std::string why;
};

struct CResolution {
  std::string path;  // "" when nothing loadable was found
  EModuleOrigin origin = EModuleOrigin::none;
  std::vector<CPassedOver> passedOver;
  std::string builtinElsewhere;  // the system folder's builtin placeholder of the name, when it resolved elsewhere
  bool apiset = false;           // the name is an API-set name
  std::string apisetHost;        // its host's name, when the schema gave one
};

// What one folder of the search held for a name.
struct CFolderTrial {
  // standIn: a system folder's copy of a redistributable DLL, passed over
  // for a later folder's (see CResolveContext::standInsLast).
  enum class EWhat { nothing, passedOver, taken, shadowed, standIn };
  CLocatorDir dir;
  EWhat what = EWhat::nothing;
  std::string file;  // the file's path, when it held one
  std::string why;   // for a file passed over
};

// Lookups (Resolve, Trace, Locate, ApiSetSchemaFile, SearchPath) may run on
// several threads at once and share the listings and answers kept for a
// scope; the configuration (the Set... calls) is made before any lookup
// runs, and a scope that spans the lookups of several threads is held by
// the thread that started them.
class CModuleLocator {
 public:
  // The desktop program's locator, used by opens that are given none.
  static CModuleLocator& Instance();

  // Directories given with --path, searched after the system folders.
  void SetExtraDirs(std::vector<std::string> dirs);
  // VELKIN_PATH's directories as the caller read them (made absolute, say);
  // nullopt: the environment variable is read at each lookup.
  void SetVelkinPathDirs(std::optional<std::vector<std::string>> dirs);
  // The user's folders kept in the profile, searched after VELKIN_PATH
  // (labelled "profile"); left out, like every default, when defaults are
  // off.
  void SetProfileDirs(std::vector<std::string> dirs);
  // When false, only the application folder, --path and VELKIN_PATH are searched.
  void SetUseDefaults(bool useDefaults);
  // Replaces every directory after the application folder (tests never
  // depend on this machine's directories).
  void SetDirsForTesting(std::vector<std::string> dirs);
  void ClearDirsForTesting();

  // The search order for an image of the given machine whose application
  // folder is appDir ("" for none).
  std::vector<CLocatorDir> SearchPath(EImageMachine machine, const std::string& appDir) const;
  // The same with the working directory as the application folder.
  std::vector<CLocatorDir> SearchPath(EImageMachine machine) const;

  // Resolves a module name. A name with a directory part is checked at that
  // path only.
  CResolution Resolve(std::string_view name, const CResolveContext& ctx);
  // Where name resolves from, when Resolve would take path for it; nullopt
  // when it takes another file or none. (Resolve without the copy.)
  std::optional<EModuleOrigin> OriginIfResolvesTo(std::string_view name, const CResolveContext& ctx,
                                                  std::string_view path);
  // Every folder of the search for name, with what each held; the search
  // does not stop at the file taken.
  std::vector<CFolderTrial> Trace(std::string_view name, const CResolveContext& ctx);

  // The API-set schema the loader reads for an image of machine: the first
  // system folder's apisetschema.dll (the prefix's, else the installed
  // one); "" when there is none, and without the default folders.
  std::string ApiSetSchemaFile(EImageMachine machine);

  // The full path of the file that name resolves to, or "" when none is
  // found, with the working directory (or workingDir, when the caller knows
  // it) as the application folder.
  // With apisets, API-set names resolve to their host's file as for the
  // process view (importer names the importing module, for the schema's
  // exceptions).
  std::string Locate(std::string_view name, EImageMachine machine, const std::string* workingDir = nullptr,
                     const IImageProbe* probe = nullptr, IApiSetResolver* apisets = nullptr,
                     std::string_view importer = {});

  // What a probe of path finds, told by a caller that has read the file
  // already (a document's open), so that a lookup that meets the file later
  // in the scope need not read it again; kept only while a scope lives.
  void NoteProbe(const std::string& path, const CCandidateImage& image);

  // Whether dir is a directory the process may enter (CanEnterDir), asked
  // of the disk once while a scope lives.
  bool CanEnterDir(const std::string& dir);

  // While at least one scope lives, each directory is listed at most once and
  // each answer is remembered; the outermost scope's end forgets them. A
  // scope is kept by one locator (Instance() when none is named).
  class Scope {
   public:
    Scope();
    explicit Scope(CModuleLocator& locator);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CModuleLocator& m_locator;
  };

  struct Impl;
  CModuleLocator();
  ~CModuleLocator();

 private:
  std::unique_ptr<Impl> m_pImpl;
};
