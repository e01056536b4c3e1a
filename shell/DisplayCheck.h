#pragma once
// Whether the desktop program can open a window, decided before the
// application object is made: Qt ends the process with an abort when its
// display plugin finds no display, so the program looks first and says in
// one line what is missing.

#include <optional>
#include <string>

// The environment the decision reads, passed in so that it can be tried
// with any values.
struct SDisplayEnv {
  std::optional<std::string> qtPlatform;      // QT_QPA_PLATFORM
  std::optional<std::string> display;         // DISPLAY
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> runtimeDir;      // XDG_RUNTIME_DIR

  static SDisplayEnv FromProcess();
};

struct SDisplayCheck {
  bool usable = false;
  // When not empty, the platform to hand Qt (QT_QPA_PLATFORM): the one
  // display that answered when Qt, left to itself, would try another.
  std::string platform;
  // Why no window can be opened: one line, without the program's name.
  std::string problem;
};

// Looks for a display Qt can use: an X server that accepts a connection
// (libxcb's own handshake, authorisation included), or a Wayland compositor
// listening on its socket. A platform that needs no display (offscreen,
// minimal, vnc and the like) is left to Qt.
SDisplayCheck CheckDisplay(const SDisplayEnv& env);
