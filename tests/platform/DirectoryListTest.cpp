/*
 * Checks the two halves of directory listing: matching a name against a wildcard pattern, and
 * reading a real directory into entries that tell directories, links and regular files apart. The
 * matcher is driven by a table of cases plus one pattern built to punish backtracking. The listing
 * tests build a temporary tree, call ListDirectory on it and look entries up by name, because the
 * order of a directory listing is not fixed. They also pin down that results are appended to the
 * caller's vector and that a link to a directory yields that directory's identity.
 */
#include "platform/DirectoryList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/support/TempTree.h"

namespace {

struct CWildcardCase {
  const char* name;
  const char* pattern;
  const char* text;
  bool matches;
};

// Case is ignored throughout. A final ".*" also matches a name without an extension, so
// "KERNEL32.*" takes "kernel32", but only that last part may be missing: "a.b.*" does not take
// "a". The two empty-pattern rows show that an empty pattern matches nothing but an empty name.
const CWildcardCase kWildcardCases[] = {
    {"StarMatchesAll", "*", "anything.dll", true},
    {"StarMatchesEmpty", "*", "", true},
    {"StarDotStarWithExtension", "*.*", "a.b", true},
    {"StarDotStarWithoutExtension", "*.*", "README", true},
    {"FinalDotStarNoExtension", "KERNEL32.*", "kernel32", true},
    {"FinalDotStarWithExtension", "KERNEL32.*", "Kernel32.Dll", true},
    {"FinalDotStarOtherName", "KERNEL32.*", "kernel3", false},
    {"DotStarNotForNameWithOtherExtension", "a.b.*", "a", false},
    {"ExtensionCaseInsensitive", "*.EXE", "a.exe", true},
    {"ExtensionMustEnd", "*.EXE", "a.exe1", false},
    {"ExtensionNeedsDot", "*.EXE", "aexe", false},
    {"ExtensionLongerThanName", "*.dll", "dll", false},
    {"ExtensionIsTheWholeName", "*.dll", ".DLL", true},
    {"QuestionOneChar", "?", "a", true},
    {"QuestionNotZeroChars", "?", "", false},
    {"QuestionNotTwoChars", "?", "ab", false},
    {"QuestionsInside", "A?C.d?l", "abc.DLL", true},
    {"MixedCaseLiteral", "UsEr32.DlL", "user32.dll", true},
    {"LiteralDiffers", "user32.dll", "user33.dll", false},
    {"StarInMiddle", "msvc*.dll", "MSVCRT.DLL", true},
    {"StarNeedsSuffix", "msvc*.dll", "msvcrt.exe", false},
    {"BacktrackingLongRun", "*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"BacktrackingFound", "*a*a*a*a*b", "xaxaxaxaxab", true},
    {"EmptyPatternEmptyName", "", "", true},
    {"EmptyPatternName", "", "a", false},
};

class WildcardMatchTest : public testing::TestWithParam<CWildcardCase> {};

TEST_P(WildcardMatchTest, Matches) {
  const CWildcardCase& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

// The case name becomes the test's suffix, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WildcardMatchTest, testing::ValuesIn(kWildcardCases),
                         [](const testing::TestParamInfo<CWildcardCase>& i) { return i.param.name; });

// The 200 groups need at least 400 of the 5000 letters, so they can be laid over the name in a
// vast number of ways. All of them fail, because the name has no "b" for the end of the pattern.
TEST(WildcardMatchSpeedTest, LongPathologicalPatternIsFast) {
  // An exponential matcher would not finish this in the test's lifetime.
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a?";
  pattern += "b";
  const std::string name(5000, 'a');
  EXPECT_FALSE(WildcardMatch(pattern, name));
}

// A set drops order and duplicates, so a test that cares about either has to look at the vector
// itself.
std::set<std::string> Names(const std::vector<CDirEntry>& entries) {
  std::set<std::string> out;
  for (const CDirEntry& e : entries) out.insert(e.name);
  return out;
}

// The pointer goes into entries and is good only until that vector changes. It is null when no
// entry has the name.
const CDirEntry* FindEntry(const std::vector<CDirEntry>& entries, const std::string& name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const CDirEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(ListDirectoryTest, ListsEntriesWithKinds) {
  CTempTree tree;
  tree.File("one.dll");
  tree.File("Two.DLL");
  tree.File("notes.txt");
  tree.Dir("sub.dll");
  // A relative link target is resolved from the directory that holds the link, so these work
  // whatever the current directory is.
  ASSERT_EQ(::symlink("sub.dll", tree.Path("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("one.dll", tree.Path("linkfile").c_str()), 0);
  ASSERT_EQ(::symlink("missing", tree.Path("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", tree.Path("linkfifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", tree.Path("linkdev").c_str()), 0);

  std::vector<CDirEntry> all;
  ASSERT_TRUE(ListDirectory(tree.Root(), "*", all));
  // "." and ".." are part of the listing, so a caller that descends into directories has to skip
  // them itself.
  EXPECT_EQ(Names(all), (std::set<std::string>{".", "..", "one.dll", "Two.DLL", "notes.txt", "sub.dll", "linkdir",
                                               "linkfile", "dangling", "fifo", "linkfifo", "linkdev"}));
  struct CKind {
    const char* name;
    bool isDir;
    bool isLink;
    bool isFile;
  };
  // isLink describes the entry itself, while isDir and isFile describe what a link leads to. So
  // linkdir is both a link and a directory, dangling is a link and nothing else, and a FIFO or
  // device is neither directory nor file.
  for (const CKind& k : {CKind{".", true, false, false}, CKind{"one.dll", false, false, true},
                         CKind{"sub.dll", true, false, false}, CKind{"linkdir", true, true, false},
                         CKind{"linkfile", false, true, true}, CKind{"dangling", false, true, false},
                         CKind{"fifo", false, false, false}, CKind{"linkfifo", false, true, false},
                         CKind{"linkdev", false, true, false}}) {
    const CDirEntry* e = FindEntry(all, k.name);
    // Has to be an ASSERT, since the lines below dereference e.
    ASSERT_NE(e, nullptr) << k.name;
    EXPECT_EQ(e->isDir, k.isDir) << k.name;
    EXPECT_EQ(e->isLink, k.isLink) << k.name;
    EXPECT_EQ(e->isFile, k.isFile) << k.name;
  }
}

TEST(ListDirectoryTest, PatternFiltersAndAppends) {
  CTempTree tree;
  tree.File("one.dll");
  tree.File("Two.DLL");
  tree.File("notes.txt");
  // An entry put in beforehand shows whether the call appends or starts the vector afresh.
  std::vector<CDirEntry> out{CDirEntry{"kept", false, false}};
  ASSERT_TRUE(ListDirectory(tree.Root(), "*.dll", out));
  EXPECT_EQ(Names(out), (std::set<std::string>{"kept", "one.dll", "Two.DLL"}));
  EXPECT_EQ(out.front().name, "kept");
}

// A missing path, a plain file and an empty path must each return false and leave the entry
// already there alone.
TEST(ListDirectoryTest, MissingOrNonDirectoryFailsAndAppendsNothing) {
  CTempTree tree;
  const std::string file = tree.File("plain");
  std::vector<CDirEntry> out{CDirEntry{"kept", false, false}};
  EXPECT_FALSE(ListDirectory(tree.Path("missing"), "*", out));
  EXPECT_FALSE(ListDirectory(file, "*", out));
  EXPECT_FALSE(ListDirectory("", "*", out));
  ASSERT_EQ(out.size(), 1u);
}

// Device and inode together identify a directory whatever path led to it, which is how a tree walk
// can tell that it has been somewhere before. The root is listed as well, to show that the
// identity does differ between directories.
TEST(ListDirectoryIdentity, SameDirectoryThroughALinkHasTheSameIdentity) {
  CTempTree tree;
  const std::string dir = tree.Dir("d");
  ASSERT_EQ(::symlink("d", tree.Path("l").c_str()), 0);
  std::vector<CDirEntry> out;
  CDirIdentity viaDir, viaLink, root, missing;
  ASSERT_TRUE(ListDirectory(dir, "*", out, &viaDir));
  ASSERT_TRUE(ListDirectory(tree.Path("l"), "*", out, &viaLink));
  ASSERT_TRUE(ListDirectory(tree.Root(), "*", out, &root));
  EXPECT_EQ(viaDir.dev, viaLink.dev);
  EXPECT_EQ(viaDir.ino, viaLink.ino);
  EXPECT_NE(viaDir.ino, root.ino);
  // Failure is reported the same way when the caller asks for an identity.
  EXPECT_FALSE(ListDirectory(tree.Path("missing"), "*", out, &missing));
  EXPECT_FALSE(ListDirectory(tree.File("f"), "*", out, &missing));
}

}  // namespace
