// One QApplication for all GUI tests.

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ModuleLocator.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  // Modules resolve only beside the files the tests make, never through
  // whatever this machine has installed.
  CModuleLocator::Instance().SetDirsForTesting({});
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
