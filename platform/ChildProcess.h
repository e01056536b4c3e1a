#pragma once
// Runs another program as a child of this one: standard input and output
// shared with this process, standard error read back through a pipe of its
// own, line by line, and the child in a process group of its own, so that
// stopping it after a time limit ends what it started there and nothing else.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CChildOutcome {
  bool started = false;
  std::string startError;  // why it could not be started, when !started
  bool exited = false;     // it ended by itself with exitStatus
  int exitStatus = 0;
  int signal = 0;          // the signal that ended it, when !exited
  bool timedOut = false;   // stopped because the time limit passed
  bool stopped = false;    // stopped because the caller asked
};

struct CChildRequest {
  std::vector<std::string> argv;       // argv[0] is looked up in PATH when it holds no '/'
  std::vector<std::string> setEnv;     // "NAME=value" pairs that replace or add to the environment
  double timeoutSeconds = 30;          // <= 0: no limit
  // Each line the child writes to its standard error, without its line end.
  // A line longer than kMaxChildLine is given in pieces of that size.
  std::function<void(std::string_view line)> onErrLine;
  // Set (from any thread) to stop the child's process group as the time
  // limit does; null: never asked.
  const std::atomic<bool>* stop = nullptr;
};

inline constexpr std::size_t kMaxChildLine = 64 * 1024;

// Starts the program, hands it the terminal when this process has it in the
// foreground, reads its standard error until it ends (or, after the time
// limit, stops its process group: SIGTERM, then SIGKILL two seconds later),
// then takes the terminal back. What is still in the pipe when the child has
// ended is read without waiting: programs the child started elsewhere may
// hold the pipe open long after it.
CChildOutcome RunChild(const CChildRequest& request);
