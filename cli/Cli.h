#pragma once
// velkin-cli, as a function, so tests can run it in-process.

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnresolved = 1;  // some module was not found / nothing found
inline constexpr int kExitUnreadable = 2;  // some file could not be opened or is not a module
inline constexpr int kExitUsage = 64;

// args excludes the program name.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
