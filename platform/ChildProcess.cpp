#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The environment the child gets: this process's, with setEnv's names
// replaced or added.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& setEnv) {
  std::vector<std::string> env;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& set : setEnv) replaced = replaced || nameOf(set) == nameOf(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Splits what the pipe gives into lines, each at most kMaxChildLine long.
class CLineSplitter {
 public:
  explicit CLineSplitter(const std::function<void(std::string_view)>& onLine) : m_onLine(onLine) {}
  void Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        Emit();
        continue;
      }
      m_line.push_back(data[i]);
      if (m_line.size() == kMaxChildLine) Emit();
    }
  }
  void Finish() {
    if (!m_line.empty()) Emit();
  }

 private:
  void Emit() {
    if (m_onLine) m_onLine(m_line);
    m_line.clear();
  }
  const std::function<void(std::string_view)>& m_onLine;
  std::string m_line;
};

// Hands the terminal's foreground to group, with SIGTTOU held back: taking
// it back happens while this process is in the background.
void SetForeground(pid_t group) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  (void)::tcsetpgrp(STDIN_FILENO, group);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Decode(int status, CChildOutcome& outcome) {
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
}

}  // namespace

CChildOutcome RunChild(const CChildRequest& request) {
  CChildOutcome outcome;
  if (request.argv.empty() || request.argv[0].empty()) {
    outcome.startError = "no program to run";
    return outcome;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.startError = std::strerror(errno);
    return outcome;
  }
  const int readEnd = fds[0];
  const int writeEnd = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTTIN, SIGTTOU, SIGTSTP, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = request.argv;
  std::vector<std::string> env = ChildEnvironment(request.setEnv);
  std::vector<char*> cArgv = CStrings(argv);
  std::vector<char*> cEnv = CStrings(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, cArgv[0], &actions, &attr, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(writeEnd);
  if (spawned != 0) {
    ::close(readEnd);
    outcome.startError = request.argv[0] + ": " + std::strerror(spawned);
    return outcome;
  }
  outcome.started = true;
  // Both sides set the group, so that it exists before the terminal is
  // handed to it whichever runs first.
  (void)::setpgid(pid, pid);
  const bool ownTerminal = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  if (ownTerminal) {
    SetForeground(pid);
    // A read of the terminal before the hand-over stopped it: go on.
    (void)::kill(-pid, SIGCONT);
  }

  CLineSplitter lines(request.onErrLine);
  char buffer[16384];
  const bool limited = request.timeoutSeconds > 0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limited ? request.timeoutSeconds : 0));
  Clock::time_point killAt{};
  bool pipeOpen = true;
  int status = 0;
  bool ended = false;
  while (!ended) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      ended = true;
      break;
    }
    if (got < 0 && errno != EINTR) break;
    const auto now = Clock::now();
    const bool asked = request.stop != nullptr && request.stop->load();
    if (!outcome.timedOut && !outcome.stopped && ((limited && now >= deadline) || asked)) {
      (asked ? outcome.stopped : outcome.timedOut) = true;
      (void)::kill(-pid, SIGTERM);
      killAt = now + std::chrono::seconds(2);
    }
    if ((outcome.timedOut || outcome.stopped) && now >= killAt) {
      (void)::kill(-pid, SIGKILL);
      killAt = now + std::chrono::hours(1);
    }
    if (!pipeOpen) {
      ::usleep(20000);
      continue;
    }
    pollfd p{readEnd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
    if (n > 0) {
      lines.Feed(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipeOpen = false;
    }
  }
  if (ended) Decode(status, outcome);
  // What the child wrote before it ended is in the pipe now; take it without
  // waiting for others that share the pipe, and no more than a bounded amount.
  if (pipeOpen) {
    (void)::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    std::size_t drained = 0;
    while (drained < (std::size_t{64} << 20)) {
      const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
      if (n > 0) {
        lines.Feed(buffer, static_cast<std::size_t>(n));
        drained += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  lines.Finish();
  ::close(readEnd);
  if (ownTerminal) SetForeground(::getpgrp());
  return outcome;
}
