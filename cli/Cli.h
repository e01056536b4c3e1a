#pragma once
// velkin-cli, as a function, so tests can run it in-process.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnresolved = 1;  // some module was not found / nothing found
inline constexpr int kExitUnreadable = 2;  // some file could not be opened or is not a module
inline constexpr int kExitUsage = 64;

// What --color=auto goes by: whether standard output is a terminal and the
// environment's say. main fills it from isatty(1), TERM and NO_COLOR; a test
// sets it.
struct CCliTerminal {
  bool outIsTerminal = false;
  std::string term;     // TERM; "dumb" takes colour away
  std::string noColor;  // NO_COLOR; any non-empty value takes colour away
};

// How a run ends once its results are written and checked.
enum class ECliEnd {
  returns,  // RunCli returns the status (tests, and callers that go on)
  exits,    // the process exits with the status there and then: what the run
            // holds (documents, caches, open files) goes with the process
            // instead of being taken apart piece by piece
};

// What a test puts in place of the system's for one run: the write that
// bundle's copies go through (::write when empty), and a call before each
// copy takes its name in DESTDIR.
struct CCliSeams {
  std::function<long(int fd, const void* data, std::size_t size)> write;
  std::function<void(const std::string& name)> beforeRename;
};

// args excludes the program name. Without a terminal, --color=auto prints
// no colour.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CCliTerminal& terminal,
           ECliEnd end = ECliEnd::returns, const CCliSeams* seams = nullptr);
