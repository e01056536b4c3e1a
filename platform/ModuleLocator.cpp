#include "platform/ModuleLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/DirectoryList.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "platform/Redistributables.h"
#include "platform/WinePaths.h"

namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string EnvOr(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::move(fallback);
}

// The process working directory, however long it is ("" when unreadable).
std::string WorkingDir() { return CurrentDirAnyLength(); }

// A directory name made absolute and normalised, without a trailing '/'.
std::string NormalDir(const std::string& cwd, std::string_view dir) {
  std::string out = NormalizeAgainst(cwd.empty() ? std::string_view("/") : std::string_view(cwd), dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> SplitColons(const std::string& list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const std::size_t colon = list.find(':', pos);
    const std::size_t end = colon == std::string::npos ? list.size() : colon;
    if (end > pos) out.push_back(list.substr(pos, end - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return out;
}

// Sub-directories of dir whose names match pattern, sorted by name so the
// discovered order does not depend on the file system.
std::vector<std::string> SubDirs(const std::string& dir, std::string_view pattern) {
  std::vector<CDirEntry> entries;
  std::vector<std::string> out;
  if (!ListDirectory(dir, pattern, entries)) return out;
  for (const CDirEntry& e : entries) {
    if (e.isDir && e.name != "." && e.name != "..") out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A compiler version directory name: "12", "10.2.1", "12-posix", "12-win32".
struct CGccVersionDir {
  std::vector<std::uint64_t> version;
  int flavour = 0;  // 0 posix, 1 win32, 2 plain
  std::string name;
};

std::optional<CGccVersionDir> ParseGccVersionDir(const std::string& name) {
  CGccVersionDir out;
  out.name = name;
  std::string_view v = name;
  if (v.ends_with("-posix")) {
    v.remove_suffix(6);
    out.flavour = 0;
  } else if (v.ends_with("-win32")) {
    v.remove_suffix(6);
    out.flavour = 1;
  } else {
    out.flavour = 2;
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t part = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.') {
      if (digits == 0) return std::nullopt;
      out.version.push_back(part);
      part = 0;
      digits = 0;
    } else if (v[i] >= '0' && v[i] <= '9') {
      if (++digits > 18) return std::nullopt;
      part = part * 10 + static_cast<std::uint64_t>(v[i] - '0');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The architecture a directory serves, as its first name part ("x86_64" of
// "x86_64-w64-mingw32" or "x86_64-windows").
std::string ArchOf(std::string_view name) { return std::string(name.substr(0, name.find('-'))); }

bool ArchServes(std::string_view arch, EImageMachine machine) {
  switch (machine) {
    case EImageMachine::amd64:
      return arch == "x86_64" || arch == "amd64";
    case EImageMachine::arm64:
      return arch == "aarch64" || arch == "arm64";
    case EImageMachine::i386:
    case EImageMachine::ne:
    case EImageMachine::unknown:
      return arch.size() == 4 && arch[0] == 'i' && arch[1] >= '3' && arch[1] <= '6' && arch.substr(2) == "86";
  }
  return false;
}

bool Is32Bit(EImageMachine machine) {
  return machine == EImageMachine::i386 || machine == EImageMachine::ne || machine == EImageMachine::unknown;
}

struct CArchDir {
  std::string arch;
  std::string path;
};

// The DLL directories of the cross toolchains and of the compatibility layer
// found under root, in discovery order.
std::vector<CArchDir> DiscoverToolchainDirs(const std::string& root) {
  std::vector<CArchDir> out;
  const std::string usr = NormalDir("/", root + "/usr");
  auto addIfDir = [&out](const std::string& arch, const std::string& path) {
    if (IsDir(path)) out.push_back({arch, path});
  };
  for (const std::string& triplet : SubDirs(usr, "*-w64-mingw32")) {
    const std::string arch = ArchOf(triplet);
    addIfDir(arch, usr + "/" + triplet + "/bin");
    addIfDir(arch, usr + "/" + triplet + "/lib");
    const std::string gccDir = usr + "/lib/gcc/" + triplet;
    std::vector<CGccVersionDir> versions;
    for (const std::string& name : SubDirs(gccDir, "*")) {
      if (std::optional<CGccVersionDir> v = ParseGccVersionDir(name)) versions.push_back(std::move(*v));
    }
    std::sort(versions.begin(), versions.end(), [](const CGccVersionDir& a, const CGccVersionDir& b) {
      if (a.version != b.version) return a.version > b.version;
      return a.flavour < b.flavour;
    });
    for (const CGccVersionDir& v : versions) out.push_back({arch, gccDir + "/" + v.name});
  }
  std::vector<std::string> wineRoots;
  for (const std::string& multiarch : SubDirs(usr + "/lib", "*")) {
    if (multiarch != "wine" && IsDir(usr + "/lib/" + multiarch + "/wine")) {
      wineRoots.push_back(usr + "/lib/" + multiarch + "/wine");
    }
  }
  wineRoots.push_back(usr + "/lib/wine");
  for (const std::string& wineRoot : wineRoots) {
    for (const std::string& name : SubDirs(wineRoot, "*-windows")) out.push_back({ArchOf(name), wineRoot + "/" + name});
  }
  return out;
}

// The prefix's windows folder, "" when there is no prefix.
std::string PrefixWindows() {
  const std::string prefix = DefaultPrefix();
  if (prefix.empty()) return {};
  const std::string windows = prefix + "/drive_c/windows";
  return IsDir(windows) ? windows : std::string();
}

// The system folders of the prefix for an image of machine: system32 (or
// syswow64 for a 32-bit image when the prefix has it), windows\system, windows.
void AddPrefixDirs(const std::string& windows, EImageMachine machine, std::vector<CLocatorDir>& out) {
  const std::string wow = windows + "/syswow64";
  const std::string system = windows + "/system32";
  if (Is32Bit(machine) && IsDir(wow)) {
    out.push_back({wow, "system folder", EModuleOrigin::system});
  } else if (IsDir(system)) {
    out.push_back({system, "system folder", EModuleOrigin::system});
  }
  if (IsDir(windows + "/system")) out.push_back({windows + "/system", "windows\\system", EModuleOrigin::system});
  out.push_back({windows, "windows", EModuleOrigin::system});
}

// WINEPATH's entries as folders: a Windows path has its drive mapped
// through the prefix's dosdevices links; a Unix path is taken as it is.
std::vector<std::string> WinePathDirs(const std::string& winePath) {
  std::vector<std::string> out;
  const std::string prefix = DefaultPrefix();
  std::size_t pos = 0;
  while (pos <= winePath.size()) {
    const std::size_t semi = winePath.find(';', pos);
    const std::size_t end = semi == std::string::npos ? winePath.size() : semi;
    std::string entry = winePath.substr(pos, end - pos);
    pos = end + 1;
    if (!entry.empty() && entry.front() == '/') {
      out.push_back(entry);
    } else if (std::string dir = UnixPathOfWindowsPath(prefix, entry); !dir.empty()) {
      out.push_back(std::move(dir));
    }
    if (semi == std::string::npos) break;
  }
  return out;
}

std::string WhyPassedOver(const CCandidateImage& c, EImageMachine machine) {
  if (c.kind == CCandidateImage::EKind::ne) return std::string("NE image, not ") + MachineName(machine);
  if (machine == EImageMachine::ne) return "PE image, not NE";
  const EImageMachine theirs = MachineFromPe(c.peMachine);
  if (theirs != EImageMachine::unknown) return std::string("machine ") + MachineName(theirs) + ", not " + MachineName(machine);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", c.peMachine);
  return std::string("machine ") + hex + ", not " + MachineName(machine);
}

// Whether a candidate can be loaded into an image of machine. A file that
// is not an image at all is not judged here: the open that follows says so.
bool MachineFits(const CCandidateImage& c, EImageMachine machine) {
  if (machine == EImageMachine::unknown || c.kind == CCandidateImage::EKind::notImage) return true;
  if (machine == EImageMachine::ne) return c.kind == CCandidateImage::EKind::ne;
  return c.kind == CCandidateImage::EKind::pe && MachineFromPe(c.peMachine) == machine;
}

// One directory's regular files (links to them included): lower-cased name
// to the name on disk, the first listed where several differ only by case.
struct CListing {
  bool ok = false;
  std::unordered_map<std::string, std::string> byLowerName;
  std::unordered_set<std::string> caseVariants;  // every name sharing its folded form with another

  const std::string* Find(std::string_view name, const std::string& lower) const {
    const auto it = byLowerName.find(lower);
    if (it == byLowerName.end()) return nullptr;
    if (it->second != name && !caseVariants.empty()) {
      const auto exact = caseVariants.find(std::string(name));
      if (exact != caseVariants.end()) return &*exact;
    }
    return &it->second;
  }
};

// A cache that lookups on several threads share. Each entry is made once,
// by the first thread that asks for it and outside the cache's locks; a
// thread asking for an entry being made waits for it rather than making it
// again (a directory listing is the costly case). Keys are spread over
// several locks so that threads asking for different keys seldom meet. An
// entry, once in, stays where it is until Clear, so references handed out
// stay good until then.
template <typename Value>
class CSharedCache {
 public:
  template <typename Make>
  const Value& Get(const std::string& key, const Make& make) {
    CShard& shard = m_shards[std::hash<std::string>{}(key) % kShards];
    CEntry* entry = nullptr;
    bool mine = false;
    {
      std::shared_lock read(shard.lock);
      const auto found = shard.map.find(key);
      if (found != shard.map.end()) entry = &found->second;
    }
    if (entry == nullptr) {
      std::unique_lock write(shard.lock);
      const auto [at, inserted] = shard.map.try_emplace(key);
      entry = &at->second;
      mine = inserted;
    }
    if (mine) {
      // Whatever make throws (it only allocates), the entry is marked made,
      // so that no thread waits for it for ever.
      struct CMarkMade {
        CEntry& entry;
        ~CMarkMade() {
          entry.made.store(1);
          if (entry.waited.load() != 0) entry.made.notify_all();
        }
      } mark{*entry};
      entry->value = make();
    } else if (entry->made.load() == 0) {
      // Told to wake only when someone waits: most entries are never waited
      // for, and their making then costs no system call.
      entry->waited.store(1);
      entry->made.wait(0);
    }
    return entry->value;
  }
  // Drops every entry while keep() is false, checked under each part's
  // lock: a lookup that began meanwhile keeps the rest.
  template <typename Keep>
  void Clear(const Keep& keep) {
    for (CShard& shard : m_shards) {
      std::unique_lock write(shard.lock);
      if (keep()) return;
      shard.map.clear();
    }
  }

 private:
  static constexpr std::size_t kShards = 64;
  struct CEntry {
    // 32-bit, so that a wait is on the entry's own address.
    std::atomic<int> made{0};
    std::atomic<int> waited{0};
    Value value;
  };
  struct CShard {
    std::shared_mutex lock;
    std::unordered_map<std::string, CEntry> map;
  };
  std::array<CShard, kShards> m_shards;
};

CListing ListFiles(const std::string& dir) {
  CListing listing;
  std::vector<CDirEntry> entries;
  if (!ListDirectory(dir, "*", entries)) return listing;
  listing.ok = true;
  listing.byLowerName.reserve(entries.size());
  for (const CDirEntry& e : entries) {
    // Only a regular file can be an image: a directory, a dangling link, and
    // above all a device, FIFO or socket (whose mere open may act) never
    // count as found.
    if (!e.isFile) continue;
    std::string lower = ToLowerAscii(e.name);
    const auto [it, inserted] = listing.byLowerName.try_emplace(std::move(lower), e.name);
    if (!inserted) {
      listing.caseVariants.insert(it->second);
      listing.caseVariants.insert(e.name);
    }
  }
  return listing;
}

}  // namespace

EImageMachine MachineFromPe(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return EImageMachine::i386;
    case 0x8664:
      return EImageMachine::amd64;
    case 0xAA64:
      return EImageMachine::arm64;
    default:
      return EImageMachine::unknown;
  }
}

const char* MachineName(EImageMachine machine) {
  switch (machine) {
    case EImageMachine::i386: return "i386";
    case EImageMachine::amd64: return "amd64";
    case EImageMachine::arm64: return "arm64";
    case EImageMachine::ne: return "ne";
    case EImageMachine::unknown: break;
  }
  return "unknown";
}

const char* OriginName(EModuleOrigin origin) {
  switch (origin) {
    case EModuleOrigin::application: return "application";
    case EModuleOrigin::system: return "system";
    case EModuleOrigin::user: return "user";
    case EModuleOrigin::toolchain: return "toolchain";
    case EModuleOrigin::apiset: return "apiset";
    case EModuleOrigin::redistributable: return "redistributable";
    case EModuleOrigin::sxs: return "sxs";
    case EModuleOrigin::none: break;
  }
  return "none";
}

bool IsSixteenBitBuiltinName(std::string_view name) {
  const std::string lower = ToLowerAscii(name);
  for (std::string_view ext : {".exe16", ".dll16", ".drv16", ".mod16", ".vxd16"}) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  }
  return false;
}

bool IsApiSetName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string head = ToLowerAscii(name.substr(0, 4));
  return head == "api-" || head == "ext-";
}

struct CModuleLocator::Impl {
  std::vector<std::string> extraDirs;
  std::optional<std::vector<std::string>> velkinPathDirs;
  std::vector<std::string> profileDirs;
  bool useDefaults = true;
  std::optional<std::vector<std::string>> testDirs;

  // Discovered machine directories, kept for the whole run. The key carries
  // the environment the discovery read, so a changed environment (tests) is
  // discovered afresh. Entries are never removed, so a reference to one
  // stays good.
  std::mutex defaultDirsLock;
  std::map<std::string, std::vector<CLocatorDir>> defaultDirs;
  // The compatibility layer's 32-bit install folders, where its 16-bit
  // builtins (krnl386.exe16, ...) are, per system root.
  std::map<std::string, std::vector<CLocatorDir>> sixteenBitDirs;

  // Kept while a scope lives, shared by the lookups of every thread; the
  // work of an entry (a directory listing, a probe) is done outside the
  // caches' locks.
  std::atomic<int> scopeDepth{0};
  CSharedCache<CListing> listings;
  CSharedCache<std::string> answers;
  CSharedCache<CResolution> resolutions;
  CSharedCache<bool> enterable;
  CSharedCache<std::vector<CLocatorDir>> searchPaths;
  CSharedCache<CCandidateImage> probes;

  const CResolution& CachedResolution(std::string_view name, const CResolveContext& ctx);

  // The system folders and the toolchains' folders for machine.
  const std::vector<CLocatorDir>& DefaultDirs(EImageMachine machine) {
    // Discovery reads a few directories once per run: one thread does it
    // while the others wait.
    std::lock_guard discovery(defaultDirsLock);
    const std::string root = EnvOr("VELKIN_SYSROOT", "/");
    std::string key;
    key += static_cast<char>('0' + static_cast<int>(machine));
    for (const std::string& part : {root, EnvOr("WINEPREFIX"), EnvOr("HOME")}) {
      key += '\0';
      key += part;
    }
    const auto found = defaultDirs.find(key);
    if (found != defaultDirs.end()) return found->second;

    std::vector<CLocatorDir> dirs;
    const std::vector<CArchDir> discovered = DiscoverToolchainDirs(root.empty() ? std::string("/") : root);
    const std::string windows = PrefixWindows();
    if (!windows.empty()) {
      AddPrefixDirs(windows, machine, dirs);
    } else {
      // No prefix: the compatibility layer's installed DLLs for the machine.
      for (const CArchDir& d : discovered) {
        if (d.path.ends_with("-windows") && ArchServes(d.arch, machine)) {
          dirs.push_back({d.path, "installed DLL folder", EModuleOrigin::system});
        }
      }
    }
    for (const CArchDir& d : discovered) {
      if (!d.path.ends_with("-windows") && ArchServes(d.arch, machine)) {
        dirs.push_back({d.path, "toolchain", EModuleOrigin::toolchain});
      }
    }
    return defaultDirs.emplace(key, std::move(dirs)).first->second;
  }

  const std::vector<CLocatorDir>& SixteenBitDirs() {
    std::lock_guard discovery(defaultDirsLock);
    const std::string root = EnvOr("VELKIN_SYSROOT", "/");
    if (const auto found = sixteenBitDirs.find(root); found != sixteenBitDirs.end()) return found->second;
    std::vector<CLocatorDir> dirs;
    for (const CArchDir& d : DiscoverToolchainDirs(root)) {
      if (d.path.ends_with("-windows") && ArchServes(d.arch, EImageMachine::i386)) {
        dirs.push_back({d.path, "16-bit builtins", EModuleOrigin::system});
      }
    }
    return sixteenBitDirs.emplace(root, std::move(dirs)).first->second;
  }

  std::vector<CLocatorDir> BuildSearchPath(EImageMachine machine, const std::string& appDir) {
    std::vector<CLocatorDir> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view dir, const char* label, EModuleOrigin origin) {
      if (dir.empty()) return;
      std::string path = NormalDir(appDir, dir);
      if (seen.insert(path).second) out.push_back({std::move(path), label, origin});
    };
    if (!appDir.empty()) add(appDir, "application folder", EModuleOrigin::application);
    if (testDirs) {
      for (const std::string& dir : *testDirs) out.push_back({dir, "test", EModuleOrigin::user});
      return out;
    }
    const std::vector<CLocatorDir>* defaults = useDefaults ? &DefaultDirs(machine) : nullptr;
    if (defaults != nullptr) {
      for (const CLocatorDir& d : *defaults) {
        if (d.origin == EModuleOrigin::system) add(d.path, d.label.c_str(), d.origin);
      }
    }
    for (const std::string& dir : extraDirs) add(dir, "--path", EModuleOrigin::user);
    for (const std::string& dir : velkinPathDirs ? *velkinPathDirs : SplitColons(EnvOr("VELKIN_PATH"))) {
      add(dir, "VELKIN_PATH", EModuleOrigin::user);
    }
    if (defaults == nullptr) return out;
    for (const std::string& dir : profileDirs) add(dir, kLabelProfile, EModuleOrigin::user);
    for (const std::string& dir : WinePathDirs(EnvOr("WINEPATH"))) add(dir, "WINEPATH", EModuleOrigin::user);
    for (const CLocatorDir& d : *defaults) {
      if (d.origin == EModuleOrigin::toolchain) add(d.path, d.label.c_str(), d.origin);
    }
    return out;
  }

  const std::vector<CLocatorDir>& PathFor(EImageMachine machine, const std::string& appDir) {
    const std::string key = appDir + '\0' + std::to_string(static_cast<int>(machine));
    return searchPaths.Get(key, [&] { return BuildSearchPath(machine, appDir); });
  }

  const CListing& Listing(const std::string& dir) {
    return listings.Get(dir, [&] { return ListFiles(dir); });
  }

  const CCandidateImage& Probe(const IImageProbe& probe, const std::string& path) {
    return probes.Get(path, [&] { return probe.Probe(path); });
  }

  // A name with a directory part: that file only, when it is a regular file.
  std::string CheckPath(std::string_view name, const std::string& appDir) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() != '/' && appDir.empty()) return {};
    path = NormalizeAgainst(appDir.empty() ? std::string_view("/") : std::string_view(appDir), path);
    struct stat st {};
    if (path.size() > kMaxPathChars || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
  }

  // Walks the search path for a plain file name. With trials, every folder
  // is recorded and the walk goes to the end; without, it stops at the file
  // taken.
  CResolution Search(std::string_view name, const CResolveContext& ctx, std::vector<CFolderTrial>* trials) {
    CResolution r;
    const std::string lower = ToLowerAscii(name);
    bool taken = false;
    // A redistributable DLL's copy in a system folder, held back until the
    // later folders are searched (standInsLast).
    const bool deferStandIn = ctx.standInsLast && IsRedistributable(lower);
    std::string standIn;
    std::size_t standInTrial = 0;
    for (const CLocatorDir& dir : PathFor(ctx.machine, ctx.appDir)) {
      CFolderTrial trial{dir, CFolderTrial::EWhat::nothing, {}, {}};
      const std::string* real = Listing(dir.path).Find(name, lower);
      std::string full;
      if (real != nullptr) full = dir.path == "/" ? "/" + *real : dir.path + "/" + *real;
      if (real == nullptr || full.size() > kMaxPathChars) {
        if (trials != nullptr) trials->push_back(std::move(trial));
        continue;
      }
      trial.file = full;
      if (taken) {
        trial.what = CFolderTrial::EWhat::shadowed;
      } else if (ctx.probe != nullptr && !MachineFits(Probe(*ctx.probe, full), ctx.machine)) {
        trial.what = CFolderTrial::EWhat::passedOver;
        trial.why = WhyPassedOver(Probe(*ctx.probe, full), ctx.machine);
        r.passedOver.push_back({full, trial.why});
      } else if (deferStandIn && dir.origin == EModuleOrigin::system) {
        trial.what = CFolderTrial::EWhat::standIn;
        trial.why = "not part of Windows";
        if (standIn.empty()) {
          standIn = full;
          standInTrial = trials != nullptr ? trials->size() : 0;
        }
      } else {
        trial.what = CFolderTrial::EWhat::taken;
        r.path = full;
        r.origin = dir.origin;
        taken = true;
      }
      if (trials != nullptr) {
        trials->push_back(std::move(trial));
      } else if (taken) {
        break;
      }
    }
    if (!taken && !standIn.empty()) {
      // No folder after the system folders has it: the system folder's copy
      // is what runs here, and what Windows would lack.
      r.path = standIn;
      r.origin = EModuleOrigin::redistributable;
      taken = true;
      if (trials != nullptr) {
        (*trials)[standInTrial].what = CFolderTrial::EWhat::taken;
        for (std::size_t i = standInTrial + 1; i < trials->size(); ++i) {
          if ((*trials)[i].what == CFolderTrial::EWhat::standIn) (*trials)[i].what = CFolderTrial::EWhat::shadowed;
        }
      }
    }
    if (taken && r.origin != EModuleOrigin::system && r.origin != EModuleOrigin::redistributable &&
        ctx.probe != nullptr) {
      // The layer runs its own builtin of a name before a file found
      // elsewhere: its placeholder in the system folder says so.
      for (const CLocatorDir& dir : PathFor(ctx.machine, ctx.appDir)) {
        if (dir.origin != EModuleOrigin::system) continue;
        if (const std::string* real = Listing(dir.path).Find(name, lower)) {
          const std::string full = dir.path + "/" + *real;
          if (Probe(*ctx.probe, full).layerBuiltin) r.builtinElsewhere = full;
          break;
        }
      }
    }
    return r;
  }

  CResolution ResolveUncached(std::string_view name, const CResolveContext& ctx, std::vector<CFolderTrial>* trials) {
    CResolution r;
    if (name.empty() || name.find('\0') != std::string_view::npos) return r;
    if (name.find_first_of("/\\") != std::string_view::npos) {
      r.path = CheckPath(name, ctx.appDir);
      if (!r.path.empty()) r.origin = EModuleOrigin::user;
      return r;
    }
    if (IsApiSetName(name)) {
      r.apiset = true;
      if (ctx.apisets != nullptr) {
        if (std::optional<std::string> host = ctx.apisets->Host(name, ctx.importer); host && !host->empty()) {
          CResolveContext hostCtx = ctx;
          hostCtx.apisets = nullptr;
          CResolution h = Search(*host, hostCtx, trials);
          h.apiset = true;
          h.apisetHost = *host;
          if (!h.path.empty()) h.origin = EModuleOrigin::apiset;
          return h;
        }
      }
    }
    CResolution found = Search(name, ctx, trials);
    found.apiset = r.apiset;
    if (found.path.empty() && IsSixteenBitBuiltinName(name) && useDefaults && !testDirs &&
        (ctx.machine == EImageMachine::i386 || ctx.machine == EImageMachine::unknown)) {
      // The layer's 16-bit builtins lie in its 32-bit install folder only,
      // never in a prefix: a 32-bit module that imports one gets it there.
      const std::string lower = ToLowerAscii(name);
      for (const CLocatorDir& dir : SixteenBitDirs()) {
        const std::string* real = Listing(dir.path).Find(name, lower);
        CFolderTrial trial{dir, CFolderTrial::EWhat::nothing, {}, {}};
        if (real != nullptr && found.path.empty()) {
          found.path = dir.path + "/" + *real;
          found.origin = EModuleOrigin::system;
          trial.what = CFolderTrial::EWhat::taken;
          trial.file = found.path;
        } else if (real != nullptr) {
          trial.what = CFolderTrial::EWhat::shadowed;
          trial.file = dir.path + "/" + *real;
        }
        if (trials != nullptr) trials->push_back(std::move(trial));
      }
    }
    return found;
  }

  // Drops the caches unless keep() says a lookup has begun; configuration
  // changes and the end of the outermost scope call it.
  template <typename Keep>
  void Forget(const Keep& keep) {
    listings.Clear(keep);
    answers.Clear(keep);
    resolutions.Clear(keep);
    enterable.Clear(keep);
    searchPaths.Clear(keep);
    probes.Clear(keep);
  }
  void Forget() {
    Forget([] { return false; });
  }
};

CModuleLocator::CModuleLocator() : m_pImpl(std::make_unique<Impl>()) {}
CModuleLocator::~CModuleLocator() = default;

CModuleLocator& CModuleLocator::Instance() {
  static CModuleLocator instance;
  return instance;
}

void CModuleLocator::SetExtraDirs(std::vector<std::string> dirs) {
  m_pImpl->extraDirs = std::move(dirs);
  m_pImpl->Forget();
}

void CModuleLocator::SetVelkinPathDirs(std::optional<std::vector<std::string>> dirs) {
  m_pImpl->velkinPathDirs = std::move(dirs);
  m_pImpl->Forget();
}

void CModuleLocator::SetProfileDirs(std::vector<std::string> dirs) {
  m_pImpl->profileDirs = std::move(dirs);
  m_pImpl->Forget();
}

void CModuleLocator::SetUseDefaults(bool useDefaults) {
  m_pImpl->useDefaults = useDefaults;
  m_pImpl->Forget();
}

void CModuleLocator::SetDirsForTesting(std::vector<std::string> dirs) {
  m_pImpl->testDirs = std::move(dirs);
  m_pImpl->Forget();
}

void CModuleLocator::ClearDirsForTesting() {
  m_pImpl->testDirs.reset();
  m_pImpl->Forget();
}

std::vector<CLocatorDir> CModuleLocator::SearchPath(EImageMachine machine, const std::string& appDir) const {
  return m_pImpl->BuildSearchPath(machine, appDir);
}

std::vector<CLocatorDir> CModuleLocator::SearchPath(EImageMachine machine) const {
  return SearchPath(machine, WorkingDir());
}

namespace {

// Ends a scope: the last one to end drops the caches, unless another has
// begun meanwhile (on another thread).
void LeaveScope(CModuleLocator::Impl& impl) {
  if (--impl.scopeDepth != 0) return;
  impl.Forget([&impl] { return impl.scopeDepth.load() != 0; });
}

// With no caller's scope alive, the listings last for one call only.
struct CCallScope {
  CModuleLocator::Impl& impl;
  explicit CCallScope(CModuleLocator::Impl& i) : impl(i) { ++impl.scopeDepth; }
  ~CCallScope() { LeaveScope(impl); }
};

}  // namespace

// The cached resolution of name in ctx; valid while a scope lives.
const CResolution& CModuleLocator::Impl::CachedResolution(std::string_view name, const CResolveContext& ctx) {
  // The answer depends on the folder, the machine, whether candidates are
  // probed and, for an API-set name, on the schema and the importer. (Each
  // thread builds its keys in one buffer.)
  thread_local std::string key;
  key = ctx.appDir;
  key += '\0';
  key += std::to_string(static_cast<int>(ctx.machine));
  key += '\0';
  key += std::to_string(reinterpret_cast<std::uintptr_t>(ctx.probe));
  if (ctx.standInsLast) key += "\2";
  if (ctx.apisets != nullptr && IsApiSetName(name)) {
    key += '\1';
    key += std::to_string(reinterpret_cast<std::uintptr_t>(ctx.apisets));
    key += '\0';
    key += ctx.importer;
  }
  key += '\0';
  key += name;
  return resolutions.Get(key, [&] { return ResolveUncached(name, ctx, nullptr); });
}

CResolution CModuleLocator::Resolve(std::string_view name, const CResolveContext& ctx) {
  CCallScope callScope(*m_pImpl);
  return m_pImpl->CachedResolution(name, ctx);
}

std::optional<EModuleOrigin> CModuleLocator::OriginIfResolvesTo(std::string_view name, const CResolveContext& ctx,
                                                               std::string_view path) {
  CCallScope callScope(*m_pImpl);
  const CResolution& r = m_pImpl->CachedResolution(name, ctx);
  if (r.path != path) return std::nullopt;
  return r.origin;
}

std::vector<CFolderTrial> CModuleLocator::Trace(std::string_view name, const CResolveContext& ctx) {
  CCallScope callScope(*m_pImpl);
  std::vector<CFolderTrial> trials;
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return trials;
  m_pImpl->ResolveUncached(name, ctx, &trials);
  return trials;
}

void CModuleLocator::NoteProbe(const std::string& path, const CCandidateImage& image) {
  // Outside a scope there is nothing to keep it in.
  if (m_pImpl->scopeDepth.load() == 0) return;
  m_pImpl->probes.Get(path, [&] { return image; });
}

bool CModuleLocator::CanEnterDir(const std::string& dir) {
  CCallScope callScope(*m_pImpl);
  return m_pImpl->enterable.Get(dir, [&] { return ::CanEnterDir(dir); });
}

std::string CModuleLocator::ApiSetSchemaFile(EImageMachine machine) {
  CCallScope callScope(*m_pImpl);
  // The schema lies in a system folder: none is searched in a test's own
  // folder list or without the default folders.
  if (m_pImpl->testDirs || !m_pImpl->useDefaults) return {};
  for (const CLocatorDir& dir : m_pImpl->DefaultDirs(machine)) {
    if (dir.origin != EModuleOrigin::system) continue;
    if (const std::string* real = m_pImpl->Listing(dir.path).Find("apisetschema.dll", "apisetschema.dll")) {
      return dir.path + "/" + *real;
    }
  }
  return {};
}

std::string CModuleLocator::Locate(std::string_view name, EImageMachine machine, const std::string* workingDir,
                                   const IImageProbe* probe, IApiSetResolver* apisets, std::string_view importer) {
  if (name.empty()) return {};
  CCallScope callScope(*m_pImpl);
  std::string cwd;
  const std::string& appDir = workingDir != nullptr ? *workingDir : (cwd = WorkingDir());
  const bool apiset = apisets != nullptr && IsApiSetName(name);
  // The name is kept as given: a path is checked with its exact case, and a
  // directory holding names that differ only by case answers each spelling.
  thread_local std::string key;
  key = appDir;
  key += '\0';
  key += std::to_string(static_cast<int>(machine));
  key += probe != nullptr ? '\1' : '\0';
  if (apiset) {
    // An API set's host may differ by importer (the schema's exceptions).
    key += '\2';
    key += importer;
    key += '\0';
  }
  key += name;
  // The lookup's circumstances are written out only for an answer not known yet.
  return m_pImpl->answers.Get(key, [&] {
    CResolveContext ctx;
    ctx.appDir = appDir;
    ctx.machine = machine;
    ctx.probe = probe;
    if (apiset) {
      ctx.apisets = apisets;
      ctx.importer = std::string(importer);
    }
    return m_pImpl->ResolveUncached(name, ctx, nullptr).path;
  });
}

CModuleLocator::Scope::Scope() : Scope(Instance()) {}

CModuleLocator::Scope::Scope(CModuleLocator& locator) : m_locator(locator) { ++m_locator.m_pImpl->scopeDepth; }

CModuleLocator::Scope::~Scope() { LeaveScope(*m_locator.m_pImpl); }
