#include "shell/DisplayCheck.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool Set(const std::optional<std::string>& v) { return v && !v->empty(); }

// Whether an X server at display accepts a connection. libxcb is loaded at
// run time: it is what Qt's X plugin connects with, so where it is missing
// Qt cannot use X either. The empty string says yes; anything else says why
// not.
std::string XProblem(const std::string& display) {
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return "the X library libxcb.so.1 is not installed";
  auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
  std::string problem;
  if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
    problem = "the X library libxcb.so.1 lacks xcb_connect";
  } else {
    void* connection = connect(display.c_str(), nullptr);
    // xcb_connect never returns null: a failed connection is an object in
    // an error state, freed like any other.
    if (connection == nullptr || hasError(connection) != 0) {
      problem = "the X display \"" + display + "\" does not answer";
    }
    if (connection != nullptr) disconnect(connection);
  }
  ::dlclose(lib);
  return problem;
}

// Whether a Wayland compositor listens at name (relative to the runtime
// directory unless absolute), as the Wayland client library finds it.
std::string WaylandProblem(const std::string& name, const std::optional<std::string>& runtimeDir) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    if (!Set(runtimeDir)) return "the Wayland display \"" + name + "\" has no XDG_RUNTIME_DIR to be in";
    path = *runtimeDir + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "the Wayland socket path " + path + " is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket could be made to reach the Wayland display";
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (answered) return {};
  return "the Wayland display \"" + name + "\" does not answer (nothing listens at " + path + ")";
}

// The platform names QT_QPA_PLATFORM lists ("wayland;xcb", "xcb:option"),
// without their options.
std::vector<std::string> Platforms(const std::string& value) {
  std::vector<std::string> names;
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    item = item.substr(0, item.find(':'));
    if (!item.empty()) names.emplace_back(item);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

bool IsWayland(const std::string& platform) { return platform.rfind("wayland", 0) == 0; }

}  // namespace

SDisplayEnv SDisplayEnv::FromProcess() {
  return {Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY"), Env("XDG_RUNTIME_DIR")};
}

SDisplayCheck CheckDisplay(const SDisplayEnv& env) {
  SDisplayCheck result;
  const bool chosen = Set(env.qtPlatform);
  const std::vector<std::string> platforms = chosen ? Platforms(*env.qtPlatform) : std::vector<std::string>{};
  bool wantX = !chosen;
  bool wantWayland = !chosen;
  for (const std::string& p : platforms) {
    if (p == "xcb") {
      wantX = true;
    } else if (IsWayland(p)) {
      wantWayland = true;
    } else {
      // A platform that draws without a display server (or one this check
      // does not know): Qt decides.
      result.usable = true;
      return result;
    }
  }

  std::vector<std::string> problems;
  bool xAnswers = false;
  if (wantX) {
    if (!Set(env.display)) {
      problems.emplace_back("DISPLAY is not set");
    } else {
      std::string why = XProblem(*env.display);
      xAnswers = why.empty();
      if (!xAnswers) problems.push_back(std::move(why));
    }
  }
  bool waylandAnswers = false;
  if (wantWayland) {
    // Left to itself Qt takes Wayland only where WAYLAND_DISPLAY names it;
    // asked for Wayland by name, the client library's default applies.
    if (!Set(env.waylandDisplay) && !chosen) {
      problems.emplace_back("WAYLAND_DISPLAY is not set");
    } else {
      std::string why = WaylandProblem(Set(env.waylandDisplay) ? *env.waylandDisplay : "wayland-0", env.runtimeDir);
      waylandAnswers = why.empty();
      if (!waylandAnswers) problems.push_back(std::move(why));
    }
  }

  if (xAnswers || waylandAnswers) {
    result.usable = true;
    // Qt left to itself may try X alone; when only Wayland answers, it is
    // named.
    if (!chosen && !xAnswers) result.platform = "wayland";
    return result;
  }
  result.problem = "no display to open a window on: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) result.problem += ", ";
    result.problem += problems[i];
  }
  if (chosen) result.problem += " (QT_QPA_PLATFORM=" + *env.qtPlatform + ")";
  result.problem += "; velkin-cli works without a display";
  return result;
}
