#pragma once
// Running velkin-cli in process for a test: the exit status and what it
// wrote to each stream.

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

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
