// The entry point of the test programs that need no application object:
// every run gets a private home (see CPrivateHome), removed when it ends.
// Unlike gtest_main it prints no banner of its own.

#include <gtest/gtest.h>

#include "support/TempTree.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const CPrivateHome home;
  return RUN_ALL_TESTS();
}
