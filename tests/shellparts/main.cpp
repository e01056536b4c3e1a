// Test entry point: the dialogs and sockets need a running application
// object; no display is needed.
#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include "tests/support/TempTree.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A private runtime directory: Qt wants one, and nothing a test does
  // lands in the user's.
  const CTempTree runtime;
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Root()));
  // A private home: Qt's caches and anything a test writes stay out of the
  // user's.
  const CPrivateHome home;
  // Qt's own settings (the file dialogs' QtProject.conf) go to the first
  // configuration directory Qt sees and are written at the end: pinned to the
  // private home, not to the directory of whichever test came first.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(home.Root() + "/home/.config"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
