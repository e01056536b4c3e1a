/*
 * Checks reading, writing and deleting keys in INI profiles, and the choice of the profile's path.
 * The tests that touch files work in a temporary tree, and the write tests mostly compare the
 * whole file byte by byte, so that a change to lines the call did not mean to touch shows up.
 * Writes and deletes go through a lock file beside the profile and return false, with the content
 * unchanged, when the lock, the names or the target are refused. Reads have no error result: a
 * missing file, section or key gives the caller's default.
 */
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/ProfileRoundTrip.h"
#include "tests/support/TempTree.h"

namespace {

// Opened in binary mode so that CR and LF are compared as they are on disk. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds the forms the reader must cope with: CRLF ends, blank lines between sections, blanks
// around "=", a quoted value and a commented-out key. Several tests build their expected text by
// searching for pieces of it, so changing a line here can break them.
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

// Gives the permission bits and 0 if stat fails. It follows links, so for a link this is the mode
// of the target.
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
  // Section and key match without regard to case or outer blanks, and one pair of quotes is taken
  // off the value. File3 is commented out and Width belongs to another section, so both give the
  // default.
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
  // The three bytes before "[A]" are a UTF-8 byte order mark. If they were not skipped, the first
  // section header would not be recognised.
  const std::string file = tree.File("app.ini",
                                     "\xEF\xBB\xBF[A]\nk=first\nk=second\n[a]\nk=third\nother=1\n[B]\nk=\"x\"\"\n");
  EXPECT_EQ(GetPrivateProfileString("a", "K", "", file, 259), "first");
  // The key exists in the second [a] only. Sections of the same name are not merged, so the search
  // ends with the first one.
  EXPECT_EQ(GetPrivateProfileString("A", "other", "none", file, 259), "none");
  EXPECT_EQ(GetPrivateProfileString("B", "k", "", file, 259), "x\"");  // one pair of quotes only
}

TEST(ProfileFileTest, ValueAndDefaultAreCut) {
  CTempTree tree;
  const std::string longValue(400, 'v');
  const std::string file = tree.File("app.ini", "[S]\nk=" + longValue + "\n");
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", file, 259), std::string(259, 'v'));
  // The limit applies to the default as well as to a stored value: 400 characters come back as
  // 259, and a limit of 0 gives an empty string.
  EXPECT_EQ(GetPrivateProfileString("S", "none", longValue, file, 259), std::string(259, 'v'));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", file, 0), "");
}

TEST(ProfileFileTest, WriteUpdatesInPlaceAndKeepsTheRest) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  // A mode that differs from the 0600 of a newly made profile, so that the check below can tell a
  // kept mode from a fresh one.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("recent FILE list", "file1", "/data/new.exe", file));
  std::string expected = kCrlfProfile;
  // 19 is the length of "File1=/data/app.exe". The line takes over the key as the caller spelled
  // it, while the section header keeps its old spelling.
  expected.replace(expected.find("File1=/data/app.exe"), 19, "file1=/data/new.exe");
  EXPECT_EQ(ReadAll(file), expected);
  EXPECT_EQ(ModeOf(file), 0640u);

  // A new key goes after the section's last non-blank line, in CRLF.
  ASSERT_TRUE(WritePrivateProfileString("Search", "Depth", "3", file));
  // The position found is the end of the "Root" line, before its CRLF. Inserting there leaves the
  // blank line between the new key and the next section.
  expected.replace(expected.find("\r\n\r\n[Recent"), 0, "\r\nDepth=3");
  EXPECT_EQ(ReadAll(file), expected);

  // A new section is appended at the end.
  ASSERT_TRUE(WritePrivateProfileString("Window", "X", "10", file));
  // A blank line sets the new section apart, and its line ends follow the CRLF of the file.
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
  // The last line had no newline, so one has to be added before the new key, or the result would
  // read "a=1b=2".
  EXPECT_EQ(ReadAll(file), "[S]\na=1\nb=2\n");
}

TEST(ProfileFileTest, CreatesFileAndDirectoriesPrivately) {
  CTempTree tree;
  // Neither folder on this path exists, so the write has to make both before the file.
  const std::string file = tree.Path("cfg/deeper/app.ini");
  ASSERT_TRUE(WritePrivateProfileString("Search", "Root", "/", file));
  EXPECT_EQ(ReadAll(file), "[Search]\nRoot=/\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(tree.Path("cfg")), 0700u);
}

// The reader drops outer blanks and one pair of quotes, so padded and quoted values come back
// whole only if the writer guards them. The empty value must come back as empty and not as the
// default, which shows that the key was stored.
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
  // Each entry would be read back as something else: a line break starts a new line, "=" in a key
  // ends the key early, "]" ends the section name early, and a key starting with "[" looks like a
  // header. Empty names are refused too.
  for (const CCase& c : {CCase{"Search", "Root", "x\r\n[Evil]"}, CCase{"Search", "Root", "x\nEvil=1"},
                         CCase{"Sea\nrch", "Root", "x"}, CCase{"Search", "Ro\rot", "x"},
                         CCase{"Search", "Root=1", "x"}, CCase{"Sea]rch", "Root", "x"},
                         CCase{"", "Root", "x"}, CCase{"Search", "", "x"}, CCase{"Search", "[Root", "x"}}) {
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, file)) << c.section << "/" << c.key;
  }
  // A refused call must not leave a partial change behind.
  EXPECT_EQ(ReadAll(file), kCrlfProfile);
}

TEST(ProfileFileTest, WritesThroughSymlinkToItsTarget) {
  CTempTree tree;
  const std::string real = tree.File("real/app.ini", "[S]\nk=old\n");
  const std::string link = tree.Path("link.ini");
  ASSERT_EQ(::symlink("real/app.ini", link.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", link));
  struct stat st {};
  // lstat looks at the link itself. A write that put a new file in place under the link's name
  // would turn the link into a regular file and leave the target with the old value.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(real), "[S]\nk=new\n");
}

// Two processes writing keys of their own into one profile at once: each
// read-modify-write runs under the lock, so no key is lost.
TEST(ProfileFileTest, ConcurrentWritersLoseNoKeys) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", "[S]\nkeep=1\n");
  constexpr int kWrites = 150;
  pid_t children[2] = {-1, -1};
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The child counts failures and reports them through its exit status. It leaves by _exit, so
      // the parent's tree is not removed by the child's destructors and the test runner does not
      // go on in two processes.
      int failed = 0;
      for (int i = 0; i < kWrites; ++i) {
        // The first child writes A0 to A149 and the second B0 to B149, so no key is written by
        // both and a missing one means that a whole update was overwritten.
        const std::string key = std::string(1, static_cast<char>('A' + c)) + std::to_string(i);
        if (!WritePrivateProfileString("S", key, std::to_string(i), file)) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  // Both children must have ended before the file is read, or keys still to be written would count
  // as lost.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write reported failure";
  }
  int lost = 0;
  for (char c : {'A', 'B'}) {
    for (int i = 0; i < kWrites; ++i) {
      if (GetPrivateProfileString("S", std::string(1, c) + std::to_string(i), "", file, 259) != std::to_string(i)) {
        ++lost;
      }
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(GetPrivateProfileString("S", "keep", "", file, 259), "1");
}

// What a write through a link may touch: only an existing regular file of the
// writing user, whose mode is kept; never a directory along a dangling link.
struct CLinkCase {
  const char* name;
  const char* linkTarget;  // relative to the tree
  bool written;
};

// Makes the test framework print the case's name where it would otherwise dump the bytes of the
// struct.
void PrintTo(const CLinkCase& c, std::ostream* os) { *os << c.name; }

class ProfileLinkTest : public testing::TestWithParam<CLinkCase> {};

TEST_P(ProfileLinkTest, WritesOnlyToTheUsersOwnRegularFile) {
  const CLinkCase& c = GetParam();
  CTempTree tree;
  const std::string real = tree.File("real/app.ini", "[S]\nk=old\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  tree.Dir("real/dir.ini");
  // A link to a link: link.ini leads to hop.ini, which leads to app.ini in the same folder.
  tree.Link("real/hop.ini", "app.ini");
  const std::string link = tree.Link("link.ini", c.linkTarget);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "new", link), c.written);
  // The key does not exist, and deleting an absent key succeeds where the file may be written. So
  // the result matches that of the write, and the text checked below is not affected.
  EXPECT_EQ(DeletePrivateProfileKey("S", "other", link), c.written);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadAll(real), c.written ? "[S]\nk=new\n" : "[S]\nk=old\n");
  // Holds in the refused cases too, where the file was not the target at all.
  EXPECT_EQ(ModeOf(real), 0640u);
  EXPECT_FALSE(std::filesystem::exists(tree.Path("gone"))) << "no directory is made along a link";
}

const CLinkCase kLinkCases[] = {
    {"ToOwnFile", "real/app.ini", true},
    {"ThroughTwoLinks", "real/hop.ini", true},
    {"Dangling", "gone/deeper/app.ini", false},
    {"ToADirectory", "real/dir.ini", false},
};

INSTANTIATE_TEST_SUITE_P(Links, ProfileLinkTest, testing::ValuesIn(kLinkCases),
                         [](const auto& p) { return std::string(p.param.name); });

// As root, a profile of another user, linked or named directly: root's write
// would replace that user's file with a copy owned by root.
TEST(ProfileFileTest, AnotherUsersFileIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file for another user";
  CTempTree tree;
  const std::string real = tree.File("theirs.ini", "[S]\nk=old\n");
  // Any owner other than the user running the test would do; giving a file away is what needs
  // root.
  ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
  const std::string link = tree.Link("link.ini", real);
  for (const std::string& path : {link, real}) {
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "new", path)) << path;
    EXPECT_FALSE(DeletePrivateProfileKey("S", "k", path)) << path;
  }
  EXPECT_EQ(ReadAll(real), "[S]\nk=old\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The content alone would not tell, since a replaced file could hold the same text; the owner
  // shows that it is still the same user's file.
  EXPECT_EQ(st.st_uid, 65534u);
  // The user's own file is written as before.
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "new", tree.File("mine.ini", "[S]\nk=old\n")));
}

TEST(ProfileFileTest, UnreadableFileIsNotReplaced) {
  CTempTree tree;
  const std::string dir = tree.Dir("a.ini");  // a directory where the file should be
  // What exists at the path cannot be read as a profile, so the write gives up and does not start
  // from an empty one.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", dir, 259), "d");
}

// Whoever can open the lock file can hold its lock, and every write then
// fails: it is the owner's alone, and one of ours left open to others is
// closed to them.
TEST(ProfileFileTest, LockFileIsOpenOnlyToItsOwner) {
  CTempTree tree;
  const std::string file = tree.Path("app.ini");
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "1", file));
  // The lock lies beside the profile, named with a leading dot and ".lock" at the end.
  EXPECT_EQ(ModeOf(tree.Path(".app.ini.lock")), 0600u);
  // Opens an existing lock file to other users; the next write has to narrow it again.
  ASSERT_EQ(::chmod(tree.Path(".app.ini.lock").c_str(), 0644), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", file));
  EXPECT_EQ(ModeOf(tree.Path(".app.ini.lock")), 0600u);
}

// A lock that cannot be taken: the write returns false and the profile keeps
// every byte.
TEST(ProfileFileTest, WriteWithoutItsLockLeavesTheFileAlone) {
  struct SCase {
    const char* name;
    // Spoils the lock path before the write. A plain function pointer is enough because the
    // lambdas capture nothing.
    void (*damage)(const std::string& lock);
  };
  const SCase cases[] = {
      {"DirectoryWhereTheLockGoes", [](const std::string& lock) { std::filesystem::create_directory(lock); }},
      {"LockFileOfAnotherUser",
       [](const std::string& lock) {
         std::ofstream{lock};
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       }},
  };
  for (const SCase& c : cases) {
    if (std::string_view(c.name) == "LockFileOfAnotherUser" && ::geteuid() != 0) continue;  // needs root to chown
    CTempTree tree;
    const std::string file = tree.File("app.ini", "[S]\nk=old\n");
    c.damage(tree.Path(".app.ini.lock"));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "new", file)) << c.name;
    // A section that is not there yet takes the path that appends to the file, which must respect
    // the lock as well.
    EXPECT_FALSE(WritePrivateProfileString("T", "other", "new", file)) << c.name;
    EXPECT_FALSE(DeletePrivateProfileKey("S", "k", file)) << c.name;
    EXPECT_EQ(ReadAll(file), "[S]\nk=old\n") << c.name;
  }
}

TEST(ProfileFileTest, DeleteRemovesOnlyTheKeyLine) {
  CTempTree tree;
  const std::string file = tree.File("app.ini", kCrlfProfile);
  ASSERT_TRUE(DeletePrivateProfileKey("Recent File List", "file2", file));
  std::string expected = kCrlfProfile;
  // The length covers the whole line, with its trailing blank and CRLF, so no empty line may be
  // left behind.
  expected.erase(expected.find("File2"), std::string("File2 = \"/data/with space.exe\" \r\n").size());
  EXPECT_EQ(ReadAll(file), expected);
  // Deleting a key that is already gone, or from a profile that does not exist, counts as success:
  // afterwards the key is absent, as asked.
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
    // A new tree for each input, so that a profile left by one replay cannot affect the next.
    CTempTree tree;
    // The check returns a description of what went wrong, so an empty string means that it passed.
    EXPECT_EQ(velkin::fuzz::CheckProfileRoundTrip(ReadAll(entry.path().string()), tree.Path("velkin.INI")), "")
        << entry.path().filename();
    ++replayed;
  }
  // Without this count an emptied folder would let the test pass with nothing replayed.
  EXPECT_GE(replayed, 3) << "the found inputs are missing from " << found;
}

TEST(ProfilePathForTest, UsesXdgConfigHomeThenHome) {
  {
    CScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    CScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ProfilePathFor("VELKIN"), "/xdg/conf/VELKIN.INI");
  }
  // An empty or relative XDG_CONFIG_HOME is treated as unset, and the path falls back to .config
  // below HOME.
  for (const char* ignored : {"", "relative/conf"}) {
    CScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    CScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ProfilePathFor("VELKIN"), "/home/u/.config/VELKIN.INI");
  }
  CScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  CScopedEnv home("HOME", std::nullopt);
  // With both variables unset the result depends on the account that runs the test. It may be
  // absent, so only the ending of a path that was found is checked.
  const std::optional<std::string> fromPasswd = ProfilePathFor("VELKIN");
  if (fromPasswd) {
    EXPECT_TRUE(fromPasswd->ends_with("/.config/VELKIN.INI"));
  }
}

}  // namespace
