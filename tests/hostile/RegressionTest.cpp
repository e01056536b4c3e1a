// Faults the fuzzers found, one test each, named after the fault.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ProfileFile.h"
#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file ending in a lone carriage return: the new key was put after it as if
// the line were ended, joined the last line, and could not be read back.
TEST(FuzzRegression, ProfileKeyAfterAFinalCarriageReturnGetsItsOwnLine) {
  CTempTree tree;
  const std::string ini = tree.File("velkin.INI", "[Recent File List]\r\nFile1=\"a\"\r\r");
  const std::string file1 = GetPrivateProfileString("Recent File List", "File1", "", ini, 260);
  ASSERT_TRUE(WritePrivateProfileString("Recent File List", "File2", " spaced ", ini));
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File2", "", ini, 260), " spaced ");
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File1", "", ini, 260), file1);
  EXPECT_EQ(ReadAll(ini).substr(0, 33), "[Recent File List]\r\nFile1=\"a\"\r\r\r\n");
}

}  // namespace
