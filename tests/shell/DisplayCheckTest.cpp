// Whether the desktop program finds a display before it makes its
// application object: a Wayland compositor is a socket someone listens on,
// an X server one that completes libxcb's handshake; what is missing is
// told in one line that points to velkin-cli.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/DisplayCheck.h"
#include "support/TempTree.h"

namespace {

// A Unix socket at path, listening (a compositor's) or bound and closed (one
// left behind by a compositor that ended).
class CSocketFile {
 public:
  // A constructor cannot use the ASSERT macros, since they return from the function, so a failed
  // bind or listen is recorded as a plain failure and the object is still built.
  CSocketFile(const std::string& path, bool listening) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, and the braces above zeroed the address, so the
    // path always ends in a zero; a longer path is cut off.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The bind alone creates the file at path. A listening socket lets a client's connect succeed
    // from its queue, so no test thread has to accept anything.
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(m_fd, 4) != 0)) {
      ADD_FAILURE() << "no socket at " << path;
    }
    // Closing a Unix socket does not remove its file, so the path stays behind with nobody
    // answering. Setting -1 keeps the destructor from closing the same number again, which by then
    // could belong to another file.
    if (!listening) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~CSocketFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor twice, so the object stays where it was made.
  CSocketFile(const CSocketFile&) = delete;
  CSocketFile& operator=(const CSocketFile&) = delete;

 private:
  int m_fd = -1;
};

// One environment and the answer wanted for it. An empty optional is a variable that is not set,
// an empty string one that is set to nothing; both must read as not set in the message.
struct SCase {
  const char* what;
  std::optional<std::string> platform;  // QT_QPA_PLATFORM
  std::optional<std::string> display;
  std::optional<std::string> wayland;   // "@" stands for the runtime directory
  bool usable;
  // Not empty only where QT_QPA_PLATFORM is unset and a Wayland socket answers; a platform the
  // user named is left alone.
  std::string platformToSet;
  std::vector<std::string> said;        // parts of the one line of the problem
};

TEST(DisplayCheck, FindsADisplayOrSaysWhatIsMissing) {
  const CTempTree runtime;
  // Both sockets are declared after the directory, so they are closed before it goes, and the live
  // one listens through the whole loop.
  const CSocketFile live(runtime.Path("wayland-live"), true);
  const CSocketFile stale(runtime.Path("wayland-stale"), false);
  runtime.File("wayland-file", "not a socket");
  // No X server listens on display 65000; libxcb tries its socket and gives up.
  const std::string noX = ":65000";
  const std::string cli = "; velkin-cli works without a display";

  // Where Wayland is asked for by name without WAYLAND_DISPLAY, the message must name wayland-0,
  // the usual default. In a list of platforms one that works is enough: xcb fails in
  // "xcb:nograb;wayland", yet the case is usable.
  const std::vector<SCase> cases = {
      {"no variable at all", std::nullopt, std::nullopt, std::nullopt, false, "",
       {"no display to open a window on: DISPLAY is not set, WAYLAND_DISPLAY is not set" + cli}},
      {"empty variables", std::string(), std::string(), std::string(), false, "",
       {"DISPLAY is not set, WAYLAND_DISPLAY is not set" + cli}},
      {"offscreen draws without a display", std::string("offscreen"), std::nullopt, std::nullopt, true, "", {}},
      {"minimal too", std::string("minimal"), std::nullopt, std::nullopt, true, "", {}},
      {"a stale X display", std::nullopt, noX, std::nullopt, false, "", {noX, "WAYLAND_DISPLAY is not set", cli}},
      {"a Wayland compositor, no X: Qt is told to take Wayland", std::nullopt, std::nullopt,
       std::string("wayland-live"), true, "wayland", {}},
      {"the same with a stale X display", std::nullopt, noX, std::string("wayland-live"), true, "wayland", {}},
      {"an absolute Wayland socket path", std::nullopt, std::nullopt, std::string("@/wayland-live"), true,
       "wayland", {}},
      {"a socket nobody listens on", std::nullopt, std::nullopt, std::string("wayland-stale"), false, "",
       {"DISPLAY is not set, the Wayland display \"wayland-stale\" does not answer (nothing listens at " +
            runtime.Path("wayland-stale") + ")" + cli}},
      {"a file that is no socket", std::nullopt, std::nullopt, std::string("wayland-file"), false, "",
       {"\"wayland-file\" does not answer", cli}},
      {"no such socket", std::nullopt, std::nullopt, std::string("wayland-9"), false, "", {"\"wayland-9\"", cli}},
      {"Wayland asked for by name", std::string("wayland"), std::nullopt, std::string("wayland-live"), true, "", {}},
      {"X asked for by name, only Wayland there", std::string("xcb"), std::nullopt, std::string("wayland-live"),
       false, "", {"DISPLAY is not set (QT_QPA_PLATFORM=xcb)" + cli}},
      {"a list with options, Wayland there", std::string("xcb:nograb;wayland"), std::nullopt,
       std::string("wayland-live"), true, "", {}},
      {"Wayland asked for, none there", std::string("wayland-egl"), std::nullopt, std::nullopt, false, "",
       {"\"wayland-0\" does not answer", "(QT_QPA_PLATFORM=wayland-egl)" + cli}},
  };
  for (const SCase& c : cases) {
    SDisplayEnv env{c.platform, c.display, std::nullopt, runtime.Root()};
    // A search from the end limited to position 0 asks only whether the text starts with "@". For
    // "@/wayland-live" the rest, "/wayland-live", is put after the runtime directory and gives an
    // absolute path; other names stay relative.
    if (c.wayland) env.waylandDisplay = c.wayland->rfind('@', 0) == 0 ? runtime.Root() + c.wayland->substr(1) : *c.wayland;
    const SDisplayCheck got = CheckDisplay(env);
    EXPECT_EQ(got.usable, c.usable) << c.what << ": " << got.problem;
    EXPECT_EQ(got.platform, c.platformToSet) << c.what;
    if (c.usable) {
      EXPECT_EQ(got.problem, "") << c.what;
      continue;
    }
    EXPECT_EQ(got.problem.find('\n'), std::string::npos) << c.what;
    // The find must give 0, so the line begins with these words instead of merely holding them.
    EXPECT_EQ(got.problem.rfind("no display to open a window on: ", 0), 0u) << c.what << ": " << got.problem;
    for (const std::string& part : c.said) EXPECT_NE(got.problem.find(part), std::string::npos) << c.what << ": " << got.problem;
  }
}

// A relative socket name is looked up in the runtime directory, so without one there is no path to
// try, and the message has to name that variable.
TEST(DisplayCheck, AWaylandNameWithoutARuntimeDirectoryIsNoDisplay) {
  const SDisplayCheck got = CheckDisplay({std::nullopt, std::nullopt, std::string("wayland-0"), std::nullopt});
  EXPECT_FALSE(got.usable);
  EXPECT_NE(got.problem.find("XDG_RUNTIME_DIR"), std::string::npos) << got.problem;
}

}  // namespace
