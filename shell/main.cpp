// The desktop program: a second start hands its file to the running program
// and ends; otherwise the program starts on it.

#include <QApplication>
#include <QDir>

#include "shell/SingleInstance.h"
#include "shell/VelkinApp.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velkin"));
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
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
