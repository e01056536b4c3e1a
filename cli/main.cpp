/*
 * Gathers the arguments, terminal state and environment of the process for RunCli, whose result
 * becomes the exit status.
 */
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/Cli.h"
#include "platform/WorkPool.h"

int main(int argc, char** argv) {
  // Must come before the first use of the standard streams.
  std::ios::sync_with_stdio(false);
  UseHeapForThreads();
  std::vector<std::string> args(argv + 1, argv + argc);
  CCliTerminal terminal;
  terminal.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  if (const char* term = std::getenv("TERM")) terminal.term = term;
  if (const char* noColor = std::getenv("NO_COLOR")) terminal.noColor = noColor;
  return RunCli(args, std::cout, std::cerr, terminal, ECliEnd::exits);
}
