#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/ProfileRoundTrip.h"
#include "tests/support/TempTree.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kCrlfProfile[] =
    "[Search]\r\n"
    "Root=C:\\\r\n"
    "\r\n"
    "[Recent File List]\r\n"
    "File1=/data/app.exe\r\n"
    "File2 = \"/data/with space.exe\" \r\n"
    "; File3=commented out\r\n"
    "\r\n"
    "[Settings]\r\n"
    "Width=640\r\n";

std::size_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ProfileFileTest, ReadsWithWindowsRules) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  struct CCase {
    const char* section;
    const char* key;
    const char* expected;
  };
  for (const CCase& c : {CCase{"Search", "Root", "C:\\"},
                         CCase{"recent file list", "FILE1", "/data/app.exe"},
                         CCase{"Recent File List", "File2", "/data/with space.exe"},
                         CCase{"  Settings ", " width", "640"},
                         CCase{"Recent File List", "File3", "dflt"},
                         CCase{"Recent File List", "Width", "dflt"},
                         CCase{"Missing", "Root", "dflt"}}) {
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", file, 259), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileString("Search", "Root", "x", tree.Path("missing.ini"), 259), "x");
}

TEST(ProfileFileTest, FirstSectionAndKeyWinAndBomSkipped) {
  CTempTree tree;
  const std::string file = tree.File("app.ini",
                                     "\xEF\xBB\xBF[A]\nk=first\nk=second\n[a]\nk=third\nother=1\n[B]\nk=\"x\"\"\n");
  EXPECT_EQ(GetPrivateProfileString("a", "K", "", file, 259), "first");
  EXPECT_EQ(GetPrivateProfileString("A", "other", "none", file, 259), "none");
  EXPECT_EQ(GetPrivateProfileString("B", "k", "", file, 259), "x\"");  // one pair of quotes only
}

TEST(ProfileFileTest, ValueAndDefaultAreCut) {
  CTempTree tree;
  const std::string longValue(400, 'v');
  const std::string file = tree.File("app.ini", "[S]\nk=" + longValue + "\n");
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", file, 259), std::string(259, 'v'));
  EXPECT_EQ(GetPrivateProfileString("S", "none", longValue, file, 259), std::string(259, 'v'));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", file, 0), "");
}

TEST(ProfileFileTest, WriteUpdatesInPlaceAndKeepsTheRest) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("recent FILE list", "file1", "/data/new.exe", file));
  std::string expected = kCrlfProfile;
  expected.replace(expected.find("File1=/data/app.exe"), 19, "file1=/data/new.exe");
  EXPECT_EQ(ReadAll(file), expected);
  EXPECT_EQ(ModeOf(file), 0640u);

  // A new key goes after the section's last non-blank line, in CRLF.
  ASSERT_TRUE(WritePrivateProfileString("Search", "Depth", "3", file));
  expected.replace(expected.find("\r\n\r\n[Recent"), 0, "\r\nDepth=3");
  EXPECT_EQ(ReadAll(file), expected);

  // A new section is appended at the end.
  ASSERT_TRUE(WritePrivateProfileString("Window", "X", "10", file));
  expected += "\r\n[Window]\r\nX=10\r\n";
  EXPECT_EQ(ReadAll(file), expected);

  EXPECT_EQ(GetPrivateProfileString("Search", "Depth", "", file, 259), "3");
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File1", "", file, 259), "/data/new.exe");
  EXPECT_EQ(GetPrivateProfileString("Settings", "Width", "", file, 259), "640");
}

TEST(ProfileFileTest, WriteIntoLfFileWithoutFinalNewline) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", "[S]\na=1");
  ASSERT_TRUE(WritePrivateProfileString("S", "b", "2", file));
  EXPECT_EQ(ReadAll(file), "[S]\na=1\nb=2\n");
}

TEST(ProfileFileTest, CreatesFileAndDirectoriesPrivately) {
  CTempTree tree;
  const std::string file = tree.Path("cfg/deeper/app.ini");
  ASSERT_TRUE(WritePrivateProfileString("Search", "Root", "/", file));
  EXPECT_EQ(ReadAll(file), "[Search]\nRoot=/\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(tree.Path("cfg")), 0700u);
}

TEST(ProfileFileTest, ValuesReadBackAsWritten) {
  CTempTree tree;
  const std::string file = tree.Path("app.ini");
  for (const char* value : {"plain", "  padded  ", "\"quoted\"", "", "a=b;c"}) {
    ASSERT_TRUE(WritePrivateProfileString("S", "k", value, file)) << value;
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", file, 259), value);
  }
}

TEST(ProfileFileTest, RefusesNamesAndValuesThatWouldForgeLines) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  struct CCase {
    const char* section;
    const char* key;
    const char* value;
  };
  for (const CCase& c : {CCase{"Search", "Root", "x\r\n[Evil]"}, CCase{"Search", "Root", "x\nEvil=1"},
                         CCase{"Sea\nrch", "Root", "x"}, CCase{"Search", "Ro\rot", "x"},
                         CCase{"Search", "Root=1", "x"}, CCase{"Sea]rch", "Root", "x"},
                         CCase{"", "Root", "x"}, CCase{"Search", "", "x"}, CCase{"Search", "[Root", "x"}}) {
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, file)) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ReadAll(file), kCrlfProfile);
}

TEST(ProfileFileTest, WritesThroughSymlinkToItsTarget) {
  CTempTree tree;
  const std::string real = tree.File("real/app.ini", "[S]\nk=old\n");
  const std::string link = tree.Path("link.ini");
  ASSERT_EQ(::symlink("real/app.ini", link.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", link));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(real), "[S]\nk=new\n");
}

TEST(ProfileFileTest, UnreadableFileIsNotReplaced) {
  CTempTree tree;
  const std::string dir = tree.Dir("a.ini");  // a directory where the file should be
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", dir, 259), "d");
}

TEST(ProfileFileTest, DeleteRemovesOnlyTheKeyLine) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  ASSERT_TRUE(DeletePrivateProfileKey("Recent File List", "file2", file));
  std::string expected = kCrlfProfile;
  expected.erase(expected.find("File2"), std::string("File2 = \"/data/with space.exe\" \r\n").size());
  EXPECT_EQ(ReadAll(file), expected);
  EXPECT_TRUE(DeletePrivateProfileKey("Recent File List", "file2", file));
  EXPECT_TRUE(DeletePrivateProfileKey("S", "k", tree.Path("missing.ini")));
  EXPECT_EQ(ReadAll(file), expected);
}

// Every input the profile fuzzer ever found, replayed with the fuzzer's own
// checks (add new ones to fuzz/found/profile).
TEST(ProfileFileTest, FoundInputsKeepTheirPromises) {
  const std::filesystem::path found = std::filesystem::path(VELKIN_SOURCE_DIR) / "fuzz/found/profile";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(found)) {
    if (!entry.is_regular_file()) continue;
    CTempTree tree;
    EXPECT_EQ(velkin::fuzz::CheckProfileRoundTrip(ReadAll(entry.path().string()), tree.Path("velkin.INI")), "")
        << entry.path().filename();
    ++replayed;
  }
  EXPECT_GE(replayed, 3) << "the found inputs are missing from " << found;
}

TEST(ProfilePathForTest, UsesXdgConfigHomeThenHome) {
  {
    CScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    CScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ProfilePathFor("VELKIN"), "/xdg/conf/VELKIN.INI");
  }
  for (const char* ignored : {"", "relative/conf"}) {
    CScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    CScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ProfilePathFor("VELKIN"), "/home/u/.config/VELKIN.INI");
  }
  CScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  CScopedEnv home("HOME", std::nullopt);
  const std::optional<std::string> fromPasswd = ProfilePathFor("VELKIN");
  if (fromPasswd) {
    EXPECT_TRUE(fromPasswd->ends_with("/.config/VELKIN.INI"));
  }
}

}  // namespace
