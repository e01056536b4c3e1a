// The desktop program: a second start hands its file to the running program
// and ends; otherwise the program starts on it.

#include <QApplication>
#include <QDir>
#include <QFile>

#include "shell/SingleInstance.h"
#include "shell/VelkinApp.h"

int main(int argc, char* argv[]) {
  // The program takes no options: everything after its name is one path, so
  // Qt is not shown the arguments (it would take "-style" or "-platform" for
  // its own). Qt's settings still come from its environment variables.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("velkin"));
  const QString commandLine = arguments.join(QLatin1Char(' '));
  // The running program has its own working directory: hand it a full path.
  if (!commandLine.isEmpty() &&
      CSingleInstance::ForwardToRunning(QDir::cleanPath(QDir::current().absoluteFilePath(commandLine)))) {
    return 0;
  }

  CVelkinApp app(SAppOptions{CSingleInstance::DefaultServerName()});
  if (!app.InitInstance(arguments)) return 1;
  const int result = QApplication::exec();
  app.ExitInstance();
  return result;
}
