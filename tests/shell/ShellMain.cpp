// One QApplication for all GUI tests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include "platform/ModuleLocator.h"
#include "support/TempTree.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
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
  QApplication application(argc, argv);
  // Modules resolve only beside the files the tests make, never through
  // whatever this machine has installed.
  CModuleLocator::Instance().SetDirsForTesting({});
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
