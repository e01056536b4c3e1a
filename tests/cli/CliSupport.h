#pragma once
// Running velkin-cli in process for a test: the exit status and what it
// wrote to each stream.

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

struct CRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline CRun RunVelkin(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// The same with the terminal that --color=auto goes by.
inline CRun RunVelkin(const std::vector<std::string>& args, const CCliTerminal& terminal) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err, terminal);
  return {status, out.str(), err.str()};
}

// A fake machine's environment: the prefix, the cross toolchain's root and
// the home folder in tree, the profile in config, and neither VELKIN_PATH nor
// WINEPATH set; all put back when the object goes.
class CFakeMachineEnv {
 public:
  CFakeMachineEnv(const CTempTree& tree, const CTempTree& config)
      : m_config("XDG_CONFIG_HOME", config.Root()),
        m_prefix("WINEPREFIX", tree.Dir("prefix")),
        m_sysroot("VELKIN_SYSROOT", tree.Dir("sysroot")),
        m_home("HOME", tree.Dir("home")),
        m_velkinPath("VELKIN_PATH", std::nullopt),
        m_winePath("WINEPATH", std::nullopt),
        m_wineOverrides("WINEDLLOVERRIDES", std::nullopt) {}

 private:
  CScopedEnv m_config, m_prefix, m_sysroot, m_home, m_velkinPath, m_winePath, m_wineOverrides;
};

enum class EBits { b32, b64, ne };

// Writes a module at rel in tree that imports Func from each of imports (an
// NE one names them bare); a DLL exports Func itself. Returns its path.
inline std::string WriteModule(const CTempTree& tree, const std::string& rel, EBits bits,
                               const std::vector<std::string>& imports, bool dll) {
  namespace ig = velkin::imagegen;
  const std::string path = tree.File(rel);
  if (bits == EBits::ne) {
    ig::NeImage image;
    for (const std::string& m : imports) image.Module(m);
    ig::WriteFile(path, image.Dll(dll).Build());
    return path;
  }
  auto image = bits == EBits::b32 ? ig::PeImage::Pe32() : ig::PeImage::Pe32Plus();
  for (const std::string& m : imports) image.Import(m);
  if (dll) image.Export({1, "Func"});  // what Import() takes from each module
  ig::WriteFile(path, image.Dll(dll).Build());
  return path;
}
