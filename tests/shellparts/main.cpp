// Test entry point: the dialogs and sockets need a running application
// object; no display is needed.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/TempTree.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A private runtime directory: Qt wants one, and nothing a test does
  // lands in the user's.
  const CTempTree runtime;
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Root()));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
