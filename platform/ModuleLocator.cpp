#include "platform/ModuleLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/DirectoryList.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"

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
std::string WorkingDir() {
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  return {};
}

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
    case EImageMachine::unknown:
      return arch.size() == 4 && arch[0] == 'i' && arch[1] >= '3' && arch[1] <= '6' && arch.substr(2) == "86";
  }
  return false;
}

bool Is32Bit(EImageMachine machine) { return machine == EImageMachine::i386 || machine == EImageMachine::unknown; }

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

// The directories of the compatibility-layer prefix for an image of machine.
std::vector<std::string> PrefixDirs(EImageMachine machine) {
  std::string prefix = DefaultPrefix();
  if (prefix.empty()) return {};
  std::vector<std::string> out;
  if (!IsDir(prefix)) return out;
  const std::string windows = prefix + "/drive_c/windows";
  const std::string wow = windows + "/syswow64";
  const std::string system = windows + "/system32";
  if (Is32Bit(machine) && IsDir(wow)) {
    out.push_back(wow);
  } else if (IsDir(system)) {
    out.push_back(system);
  }
  if (IsDir(windows)) out.push_back(windows);
  return out;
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

struct CModuleLocator::Impl {
  std::vector<std::string> extraDirs;
  bool useDefaults = true;
  std::optional<std::vector<std::string>> testDirs;

  // Discovered machine directories, kept for the whole run. The key carries
  // the environment the discovery read, so a changed environment (tests) is
  // discovered afresh.
  std::map<std::string, std::vector<CLocatorDir>> defaultDirs;

  // Kept while a scope lives.
  int scopeDepth = 0;
  std::unordered_map<std::string, CListing> listings;
  std::unordered_map<std::string, std::string> answers;
  std::unordered_map<std::string, std::vector<CLocatorDir>> searchPaths;

  const std::vector<CLocatorDir>& DefaultDirs(EImageMachine machine) {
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
    for (std::string& dir : PrefixDirs(machine)) dirs.push_back({std::move(dir), "prefix"});
    std::vector<CArchDir> tool = DiscoverToolchainDirs(root.empty() ? std::string("/") : root);
    std::stable_partition(tool.begin(), tool.end(),
                          [machine](const CArchDir& d) { return ArchServes(d.arch, machine); });
    for (CArchDir& d : tool) dirs.push_back({std::move(d.path), "toolchain"});
    return defaultDirs.emplace(key, std::move(dirs)).first->second;
  }

  std::vector<CLocatorDir> BuildSearchPath(EImageMachine machine, const std::string& cwd) {
    std::vector<CLocatorDir> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view dir, const char* origin) {
      if (dir.empty()) return;
      std::string path = NormalDir(cwd, dir);
      if (seen.insert(path).second) out.push_back({std::move(path), origin});
    };
    if (!cwd.empty()) add(cwd, "cwd");
    if (testDirs) {
      for (const std::string& dir : *testDirs) out.push_back({dir, "test"});
      return out;
    }
    for (const std::string& dir : extraDirs) add(dir, "--path");
    for (const std::string& dir : SplitColons(EnvOr("VELKIN_PATH"))) add(dir, "VELKIN_PATH");
    if (!useDefaults) return out;
    for (const CLocatorDir& d : DefaultDirs(machine)) add(d.path, d.origin.c_str());
    for (const std::string& dir : SplitColons(EnvOr("PATH"))) add(dir, "PATH");
    return out;
  }

  const CListing& Listing(const std::string& dir) {
    const auto found = listings.find(dir);
    if (found != listings.end()) return found->second;
    return listings.emplace(dir, ListFiles(dir)).first->second;
  }

  std::string LocateUncached(std::string_view name, const std::string& cwd, EImageMachine machine) {
    if (name.find('\0') != std::string_view::npos) return {};
    if (name.find_first_of("/\\") != std::string_view::npos) {
      std::string path(name);
      std::replace(path.begin(), path.end(), '\\', '/');
      if (path.front() != '/' && cwd.empty()) return {};
      path = NormalizeAgainst(cwd.empty() ? std::string_view("/") : std::string_view(cwd), path);
      struct stat st {};
      if (path.size() > kMaxPathChars || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
      return path;
    }
    const std::string key = cwd + '\0' + std::to_string(static_cast<int>(machine));
    auto pathIt = searchPaths.find(key);
    if (pathIt == searchPaths.end()) pathIt = searchPaths.emplace(key, BuildSearchPath(machine, cwd)).first;
    const std::string lower = ToLowerAscii(name);
    for (const CLocatorDir& dir : pathIt->second) {
      const std::string* real = Listing(dir.path).Find(name, lower);
      if (real == nullptr) continue;
      std::string full = dir.path == "/" ? "/" + *real : dir.path + "/" + *real;
      if (full.size() <= kMaxPathChars) return full;
    }
    return {};
  }

  void Forget() {
    listings.clear();
    answers.clear();
    searchPaths.clear();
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

std::vector<CLocatorDir> CModuleLocator::SearchPath(EImageMachine machine) const {
  return m_pImpl->BuildSearchPath(machine, WorkingDir());
}

std::string CModuleLocator::Locate(std::string_view name, EImageMachine machine, const std::string* workingDir) {
  if (name.empty()) return {};
  // With no caller's scope alive, the listings last for this call only.
  struct CCallScope {
    Impl& impl;
    explicit CCallScope(Impl& i) : impl(i) { ++impl.scopeDepth; }
    ~CCallScope() {
      if (--impl.scopeDepth == 0) impl.Forget();
    }
  } callScope(*m_pImpl);
  const std::string cwd = workingDir != nullptr ? *workingDir : WorkingDir();
  // The name is kept as given: a path is checked with its exact case, and a
  // directory holding names that differ only by case answers each spelling.
  std::string key = cwd;
  key += '\0';
  key += std::to_string(static_cast<int>(machine));
  key += '\0';
  key += name;
  const auto found = m_pImpl->answers.find(key);
  if (found != m_pImpl->answers.end()) return found->second;
  std::string answer = m_pImpl->LocateUncached(name, cwd, machine);
  m_pImpl->answers.emplace(std::move(key), answer);
  return answer;
}

CModuleLocator::Scope::Scope() { ++Instance().m_pImpl->scopeDepth; }

CModuleLocator::Scope::~Scope() {
  Impl& impl = *Instance().m_pImpl;
  if (--impl.scopeDepth == 0) impl.Forget();
}
