// The helpers every test leans on to leave nothing behind: a temporary tree
// goes away whole even with parts a test made unreadable, a mode set for a
// test is put back, and the test programs run in a home of their own.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace {

TEST(TestSupport, ATempTreeWithUnreadablePartsIsRemovedByItsOwner) {
  // Root removes anything: the tree is made and dropped by an ordinary user.
  const int status = RunUnprivileged([] {
    std::string root;
    {
      const CTempTree tree;
      root = tree.Root();
      tree.File("locked/deeper/SECRET.EXE", "x");
      tree.File("open/X.DLL", "x");
      tree.Link("open/to-locked", tree.Path("locked"));
      if (::chmod(tree.Path("locked/deeper").c_str(), 0) != 0) return 10;
      if (::chmod(tree.Path("locked").c_str(), 0) != 0) return 11;
      if (::chmod(tree.Path("open").c_str(), 0500) != 0) return 12;
    }
    return std::filesystem::exists(root) ? 13 : 0;
  });
  if (status == -1) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(status, 0) << "10-12: chmod, 13: the tree is still there";
}

TEST(TestSupport, AScopedModeIsPutBack) {
  const CTempTree tree;
  const std::string dir = tree.Dir("d");
  ASSERT_EQ(::chmod(dir.c_str(), 0751), 0);
  {
    const CScopedMode shut(dir, 0);
    EXPECT_TRUE(shut.Set());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_FALSE(CScopedMode(tree.Path("missing"), 0).Set());
}

TEST(TestSupport, TheTestsRunInAPrivateHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string temp = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(std::string(home).rfind(temp, 0), 0u) << home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* dir = std::getenv(name);
    ASSERT_NE(dir, nullptr) << name;
    EXPECT_EQ(std::string(dir).rfind(home, 0), 0u) << name << "=" << dir;
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << name;
  }
  // A nested one puts everything back and leaves nothing.
  std::string inner;
  {
    const CPrivateHome nested;
    inner = nested.Root();
    EXPECT_EQ(std::string(std::getenv("HOME")), inner + "/home");
  }
  EXPECT_EQ(std::string(std::getenv("HOME")), home);
  EXPECT_FALSE(std::filesystem::exists(inner));
}

}  // namespace
