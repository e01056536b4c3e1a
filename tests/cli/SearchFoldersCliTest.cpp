// The search folders the user keeps in the profile (the window's Search
// Folders): velkin-cli searches them after --path and VELKIN_PATH, labels
// them "profile" in path and why, and leaves them out with
// --no-default-path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/SearchRoot.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"

namespace {

// Tests run velkin-cli against a fake machine, except the last, which calls the profile's read and
// write functions directly. The program imports KERNEL32.dll, present in the system folder, and
// libp.dll, which the fixture places only in the second stored folder, so libp.dll resolves only
// if the stored folders are searched.
class SearchFoldersCliTest : public testing::Test {
 protected:
  SearchFoldersCliTest() : m_env(tree, config) {
    WriteModule(tree, "prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    m_app = WriteModule(tree, "app/app.exe", EBits::b64, {"KERNEL32.dll", "libp.dll"}, false);
    WriteModule(tree, "mine/second/LIBP.dll", EBits::b64, {}, true);
    // The order matters: mine/first holds no DLL, so why must report it as "nothing" before it
    // reaches mine/second. A constructor cannot use ASSERT_TRUE, which returns from the function,
    // hence EXPECT_TRUE.
    EXPECT_TRUE(WriteSearchFolders({P("mine/first"), P("mine/second")}));
    tree.Dir("mine/first");
  }
  std::string P(const std::string& rel) const { return tree.Path(rel); }

  // Both trees come before m_env, whose constructor takes them; members are destroyed in reverse,
  // so m_env goes while they still exist.
  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
  std::string m_app;
};

TEST_F(SearchFoldersCliTest, PathListsThemAfterPathAndVelkinPath) {
  const CScopedEnv velkinPath("VELKIN_PATH", P("env"));
  const CRun r = RunVelkin({"path", "--path", P("extra"), m_app});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so an extra, missing or reordered folder fails the test.
  EXPECT_EQ(r.out, "# modules of " + m_app + " (amd64) are looked for in:\n" + P("app") +
                       "\t(application folder)\n" + P("prefix/drive_c/windows/system32") + "\t(system folder)\n" +
                       P("prefix/drive_c/windows") + "\t(windows)\n" + P("extra") + "\t(--path)\n" + P("env") +
                       "\t(VELKIN_PATH)\n" + P("mine/first") + "\t(profile)\n" + P("mine/second") + "\t(profile)\n");
}

TEST_F(SearchFoldersCliTest, ModulesResolveThereAndWhyNamesTheFolder) {
  const CRun list = RunVelkin({"list", m_app});
  // The left side keeps the import's spelling, libp.dll, and the right side the file's, LIBP.dll:
  // the match ignores case.
  EXPECT_NE(list.out.find("\tlibp.dll => " + P("mine/second/LIBP.dll") + "\n"), std::string::npos) << list.out;
  const CRun why = RunVelkin({"why", m_app, "libp.dll"});
  EXPECT_NE(why.out.find(P("mine/first") + "\t(profile)\tnothing\n"), std::string::npos) << why.out;
  EXPECT_NE(why.out.find(P("mine/second") + "\t(profile)\ttaken: " + P("mine/second/LIBP.dll") + "\n"),
            std::string::npos)
      << why.out;
}

TEST_F(SearchFoldersCliTest, NoDefaultPathLeavesThemOut) {
  const CRun path = RunVelkin({"path", "--no-default-path", m_app});
  EXPECT_EQ(path.out.find("(profile)"), std::string::npos) << path.out;
  const CRun list = RunVelkin({"list", "--no-default-path", m_app});
  EXPECT_NE(list.out.find("\tlibp.dll => not found\n"), std::string::npos) << list.out;
}

TEST(SearchFolders, ProfileKeepsThemInOrderAndDropsTheRest) {
  CTempTree config;
  const CScopedEnv home("XDG_CONFIG_HOME", config.Root());
  EXPECT_TRUE(WriteSearchFolders({"/a", "/b", "/c"}));
  EXPECT_EQ(ReadSearchFolders(), (std::vector<std::string>{"/a", "/b", "/c"}));
  // Fewer: the keys after them go; the search root beside them stays.
  ASSERT_TRUE(WriteSearchRoot(CString("/root")));
  // Were the third key left behind, the next read would give /c, /a, /c.
  EXPECT_TRUE(WriteSearchFolders({"/c", "/a"}));
  EXPECT_EQ(ReadSearchFolders(), (std::vector<std::string>{"/c", "/a"}));
  EXPECT_EQ(ReadSearchRoot(), CString("/root"));
  EXPECT_TRUE(WriteSearchFolders({}));
  EXPECT_TRUE(ReadSearchFolders().empty());
}

}  // namespace
