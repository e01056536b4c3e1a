// The desktop program: a second start hands its file to the running program
// and ends; otherwise the program starts on it.

#include <QApplication>
#include <QByteArrayList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/PathOps.h"
#include "shell/DisplayCheck.h"
#include "shell/SingleInstance.h"
#include "shell/VelkinApp.h"

namespace {

// The path the running program is handed: it has a working directory of its
// own, so a relative path is made absolute here. A path too long to be made
// absolute within the limit is still joined to the working directory, so
// that the program that opens it names the path it can't take.
QByteArray ForwardedPath(const QByteArray& path) {
  if (path.isEmpty() || path.startsWith('/')) return path;
  std::string full;
  if (GetFullPathName(path.toStdString(), full)) return QByteArray::fromStdString(full);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return path;
  return QByteArray(cwd.get()) + '/' + path;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The program takes no options: everything after its name is one path, so
  // Qt is not shown the arguments (it would take "-style" or "-platform" for
  // its own). Qt's settings still come from its environment variables. The
  // arguments stay the bytes they were given in: a file name need not be
  // text in any encoding.
  QByteArrayList arguments;
  for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
  // Without a display Qt would abort the process; the program says what is
  // missing and ends as any start that fails.
  const SDisplayCheck display = CheckDisplay(SDisplayEnv::FromProcess());
  if (!display.usable) {
    std::fprintf(stderr, "velkin: %s\n", display.problem.c_str());
    return 1;
  }
  if (!display.platform.empty()) ::setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("velkin"));

  auto instance = std::make_unique<CSingleInstance>();
  SAppOptions options;
  switch (instance->Start(ForwardedPath(arguments.join(' ')))) {
    case CSingleInstance::EStart::forwarded:
      return 0;
    case CSingleInstance::EStart::serving:
      options.pServing = std::move(instance);
      break;
    case CSingleInstance::EStart::alone:
      break;
  }
  CVelkinApp app(std::move(options));
  if (!app.InitInstance(arguments)) return 1;
  const int result = QApplication::exec();
  // A later start now finds nobody and serves itself, instead of handing its
  // file to a program that won't open it.
  app.StopServing();
  app.ExitInstance();
  return result;
}
