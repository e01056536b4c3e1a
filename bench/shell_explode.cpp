// bench-shell-explode: times opening a program with Explode References on in
// the desktop program, from the open to the last window shown and the menus
// refreshed, and prints each run's milliseconds, the windows opened and the
// median. Each run starts with no window open.
//
//   bench-shell-explode PROGRAM [--runs N]
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise,
// with a profile in a temporary directory of its own.

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/DocTemplate.h"
#include "shell/MainFrame.h"
#include "shell/Resources.h"
#include "shell/VelkinApp.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-shell-explode PROGRAM [--runs N]\n");
    return 64;
  }
  const std::string program = argv[1];
  int runs = 5;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

  CVelkinApp app(SAppOptions{});
  if (!app.InitInstance(QStringList{})) return 1;
  app.MainFrame()->resize(1280, 1000);
  app.MainFrame()->OnCommand(ID_EXPLODE_REFERENCES);
  std::vector<qint64> times;
  for (int run = 0; run < runs; ++run) {
    for (CVelkinDoc* doc : app.Template()->Documents()) app.Template()->CloseDocument(*doc);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    if (app.OpenDocumentFile(program.c_str()) == nullptr) {
      std::fprintf(stderr, "bench-shell-explode: %s did not open\n", program.c_str());
      return 1;
    }
    QApplication::processEvents();
    times.push_back(clock.elapsed());
    std::printf("run %d: %lld ms, %lld windows\n", run + 1, static_cast<long long>(times.back()),
                static_cast<long long>(app.MainFrame()->MdiArea()->subWindowList().size()));
  }
  std::sort(times.begin(), times.end());
  std::printf("median: %lld ms\n", static_cast<long long>(times[times.size() / 2]));
  return 0;
}
