// Running a child program: its standard error read back a line at a time,
// its status, a program that can't be started, and the caller's stop.

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ChildProcess, GivesEachLineOfStandardErrorAndTheStatus) {
  std::vector<std::string> lines;
  CChildRequest request;
  // printf ends "last" without a newline, so the variable's value, echoed next, lands on the same
  // line. That shows setEnv reached the child and that a line can span two writes.
  request.argv = {"sh", "-c", "printf 'one\\ntwo\\n\\nlast' >&2; echo \"$VELKIN_CHILD_TEST\" >&2; exit 7"};
  request.setEnv = {"VELKIN_CHILD_TEST=set"};
  request.onErrLine = [&](std::string_view line) { lines.emplace_back(line); };
  const CChildOutcome o = RunChild(request);
  EXPECT_TRUE(o.started);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exitStatus, 7);
  // The empty string comes from the doubled newline: blank lines are reported, not skipped.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "lastset"}));
}

TEST(ChildProcess, ALongLineComesInBoundedPieces) {
  std::vector<std::size_t> sizes;
  CChildRequest request;
  // No newline is ever written, so the first piece is cut at kMaxChildLine and the 10 bytes left
  // over arrive when the stream ends.
  request.argv = {"sh", "-c", "head -c " + std::to_string(kMaxChildLine + 10) + " /dev/zero | tr '\\0' x >&2"};
  request.onErrLine = [&](std::string_view line) { sizes.push_back(line.size()); };
  RunChild(request);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxChildLine, 10}));
}

TEST(ChildProcess, AProgramThatIsNotThereIsNotStarted) {
  CChildRequest request;
  request.argv = {"velkin-no-such-program-here"};
  const CChildOutcome o = RunChild(request);
  EXPECT_FALSE(o.started);
  // The message has to name the program; its other wording is left open.
  EXPECT_NE(o.startError.find("velkin-no-such-program-here"), std::string::npos) << o.startError;
}

TEST(ChildProcess, TheCallersStopEndsTheGroup) {
  std::atomic<bool> stop{false};
  CChildRequest request;
  request.argv = {"sh", "-c", "echo started >&2; sleep 30"};
  request.stop = &stop;
  request.onErrLine = [&](std::string_view line) {
    // Setting the flag from the callback means the shell is already running when the stop comes,
    // with no timing guess.
    if (line == "started") stop = true;
  };
  const CChildOutcome o = RunChild(request);
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.timedOut);
  // Death by a signal is not an exit, so exitStatus says nothing here.
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.signal, SIGTERM);
}

}  // namespace
