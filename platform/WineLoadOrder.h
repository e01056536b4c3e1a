#pragma once
// Which file the compatibility layer runs for a module name it has a
// builtin of: its load order, from WINEDLLOVERRIDES, then the program's own
// overrides in the prefix's registry (AppDefaults\<program>\DllOverrides),
// then the prefix's DllOverrides, then the layer's default. Wine 8 runs its
// builtin by default even where a native file of the name lies beside the
// program (found by experiment: a zlib1.dll, version.dll and msvcp140.dll
// beside a program each ran as "builtin" with no override, and as "native"
// with "n" or "n,b").

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

struct CWineLoadOrder {
  // The order as the layer tries it: "builtin,native", "native,builtin",
  // "builtin", "native", or "" when the module is disabled.
  std::string order;
  // Where it comes from: "default", "WINEDLLOVERRIDES", "DllOverrides" or
  // "AppDefaults\PROGRAM\DllOverrides".
  std::string source;
  bool BuiltinFirst() const { return order.starts_with("builtin"); }
  bool Disabled() const { return order.empty(); }
};

inline constexpr std::size_t kMaxRegistryLine = 16 * 1024;
inline constexpr std::size_t kMaxRegistryBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxOverrides = 10000;

class CWineOverrides {
 public:
  // The prefix's user.reg and the environment's WINEDLLOVERRIDES (null: not
  // set). A registry that can't be read leaves Error() saying why; the
  // overrides read so far still count.
  static CWineOverrides Read(const std::string& prefix, const char* envOverrides);

  // user.reg's text: sections "[Software\\Wine\\DllOverrides]" and
  // "[Software\\Wine\\AppDefaults\\PROGRAM\\DllOverrides]", values
  // "NAME"="ORDER". Lines past kMaxRegistryLine and entries past
  // kMaxOverrides are left out.
  void ParseRegistry(std::string_view text);
  // "name1,name2=n,b;name3=b;name4=" as WINEDLLOVERRIDES has it.
  void ParseEnvironment(std::string_view value);

  // The order for module (a file name, "zlib1.dll") in program (its file
  // name, "app.exe").
  CWineLoadOrder Lookup(std::string_view module, std::string_view program) const;

  const std::string& Error() const { return m_error; }

 private:
  std::unordered_map<std::string, std::string> m_env;     // key -> order
  std::unordered_map<std::string, std::string> m_global;  // key -> order
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> m_app;  // program -> key -> order
  std::size_t m_count = 0;
  std::string m_error;
};

// An override's key as the layer compares it: lower case, without a leading
// '*' and without ".dll" (other extensions are kept: "winex11.drv").
std::string OverrideKey(std::string_view name);
// An order as the layer reads it: each comma-separated word by its first
// letter, 'n' native and 'b' builtin ("n,b", "native,builtin"); anything
// else, or nothing, disables the module.
std::string ParseLoadOrder(std::string_view text);
