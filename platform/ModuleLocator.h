#pragma once
// Finds the file that a module name refers to, as the loader would: first the
// process working directory, then a list of further directories. Names match
// without regard to letter case; the path returned is the file's real name.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class EImageMachine { unknown, i386, amd64, arm64 };

// Maps a PE file-header Machine value to the locator's machine.
EImageMachine MachineFromPe(std::uint16_t machine);

struct CLocatorDir {
  std::string path;
  std::string origin;  // where the directory came from: "cwd", "--path", "VELKIN_PATH", "prefix", "toolchain", "PATH", "test"
};

class CModuleLocator {
 public:
  // The process-wide locator.
  static CModuleLocator& Instance();

  // Directories given with --path, searched before VELKIN_PATH.
  void SetExtraDirs(std::vector<std::string> dirs);
  // When false, only the working directory, --path and VELKIN_PATH are searched.
  void SetUseDefaults(bool useDefaults);
  // Replaces every directory after the working directory (tests never depend
  // on this machine's directories). An empty optional restores normal lookup.
  void SetDirsForTesting(std::vector<std::string> dirs);
  void ClearDirsForTesting();

  // The search order for an image of the given machine, the working
  // directory first (as it is at the time of the call).
  std::vector<CLocatorDir> SearchPath(EImageMachine machine) const;

  // The full path of the file that name resolves to, or "" when none is found.
  // A name with a directory part is checked at that path only. A caller that
  // knows the working directory (it just made it so) may pass it, which
  // saves asking the system for every name.
  std::string Locate(std::string_view name, EImageMachine machine, const std::string* workingDir = nullptr);

  // While at least one scope lives, each directory is listed at most once and
  // each answer is remembered; the outermost scope's end forgets them.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  struct Impl;
  CModuleLocator();
  ~CModuleLocator();

 private:
  std::unique_ptr<Impl> m_pImpl;
};
