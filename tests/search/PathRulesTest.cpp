/*
 * Checks how paths are split, joined and made absolute, first as pure text and then against links
 * and directories on disk. SplitPath and JoinPath are tested as a pair, since joining the split
 * parts must give back the input. The length tests place names exactly at the limit and one
 * character past it, both for the path functions and for FindFiles. The remaining tests cover
 * "..", which must follow links as the kernel does, and whether a directory can be entered.
 */
#include "directory/PathRules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "directory/Directory.h"
#include "tests/support/TempTree.h"

namespace {

struct SplitCase {
  const char* name;
  const char* path;
  CPathParts parts;
};

// The directory keeps its last separator and the extension keeps its dot. The extension starts at
// the last dot after the last separator, so "/usr/lib/libc.so.6" gives "libc.so" and ".6", while
// the dot in "dir.d/file" belongs to the directory.
const SplitCase kSplitCases[] = {
    {"DriveDirNameExt", "C:\\WINDOWS\\SYSTEM\\COMMDLG.DLL", {"C:", "\\WINDOWS\\SYSTEM\\", "COMMDLG", ".DLL"}},
    {"LastDotStartsExt", "LIB.V2.DLL", {"", "", "LIB.V2", ".DLL"}},
    {"OnlyExt", ".EXE", {"", "", "", ".EXE"}},
    {"PosixPath", "/usr/lib/libc.so.6", {"", "/usr/lib/", "libc.so", ".6"}},
    {"DotInDirIsNotExt", "dir.d/file", {"", "dir.d/", "file", ""}},
    {"MixedSeparators", "a/b\\c.x", {"", "a/b\\", "c", ".x"}},
    {"DirOnly", "dir/", {"", "dir/", "", ""}},
    {"DriveOnly", "C:", {"C:", "", "", ""}},
    {"DriveRelative", "D:x.y", {"D:", "", "x", ".y"}},
    {"TrailingDot", "X.", {"", "", "X", "."}},
    {"Empty", "", {"", "", "", ""}},
};

class SplitPathTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsAndJoinsBack) {
  const SplitCase& c = GetParam();
  const CPathParts got = SplitPath(c.path);
  EXPECT_EQ(got.drive, c.parts.drive);
  EXPECT_EQ(got.dir, c.parts.dir);
  EXPECT_EQ(got.name, c.parts.name);
  EXPECT_EQ(got.ext, c.parts.ext);
  // Nothing is lost in splitting short paths: the separators and dots stay with their parts, so
  // joining has none to add.
  EXPECT_EQ(JoinPath(got), c.path);
}

INSTANTIATE_TEST_SUITE_P(PathRules, SplitPathTest, testing::ValuesIn(kSplitCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each part is cut on its own, and a long one does not disturb the parts after it. The
// 300-character directory loses its closing separator along with the rest of its tail.
TEST(SplitPathLimits, PartsAreCutTo255) {
  const std::string longPart(300, 'a');
  const CPathParts dir = SplitPath(longPart + "/f.x");
  EXPECT_EQ(dir.dir, std::string(255, 'a'));
  EXPECT_EQ(dir.name, "f");

  const CPathParts name = SplitPath(longPart + ".x");
  EXPECT_EQ(name.name, std::string(255, 'a'));
  EXPECT_EQ(name.ext, ".x");

  const CPathParts ext = SplitPath("n." + longPart);
  // The dot counts towards the 255 characters, which leaves room for 254 letters.
  EXPECT_EQ(ext.ext, "." + std::string(254, 'a'));
}

struct JoinCase {
  const char* name;
  CPathParts parts;
  const char* path;
};

// Joining supplies what is missing and doubles nothing: a separator after "/usr/lib" and a dot
// before "so" are added, while "SYSTEM\\" and ".DRV" stay as they are. Only the first character of
// the drive is used, so "Dx" gives "D:".
const JoinCase kJoinCases[] = {
    {"SeparatorAdded", {"", "/usr/lib", "libc", "so"}, "/usr/lib/libc.so"},
    {"OnlyDriveLetterKept", {"Dx", "", "a", ".b"}, "D:a.b"},
    {"Wildcards", {"", "", "*", "*"}, "*.*"},
    {"BackslashDirKept", {"", "SYSTEM\\", "*", ".DRV"}, "SYSTEM\\*.DRV"},
    {"NoNameNoExt", {"", "dir", "", ""}, "dir/"},
    {"Empty", {"", "", "", ""}, ""},
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) { EXPECT_EQ(JoinPath(GetParam().parts), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(PathRules, JoinPathTest, testing::ValuesIn(kJoinCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A directory under the tree whose full path has exactly `length` characters
// (components of at most 100 characters).
std::string DirOfLength(const CTempTree& tree, std::size_t length) {
  // The requested length must exceed the root's by at least two, one character for the separator
  // and one for a name.
  std::string rel;
  std::size_t size = tree.Root().size();
  while (size < length) {
    // The 1 taken off is the separator. With 102 characters still to add, part is 100 and one
    // character would be left over, enough for a separator but not for a name. So take becomes 98,
    // and the next round adds the remaining 3 with a name of two.
    const std::size_t part = std::min<std::size_t>(100, length - size - 1);
    // A component of one character would leave nothing for the next one.
    const std::size_t take = (length - size - 1 - part == 1) ? part - 2 : part;
    rel += (rel.empty() ? "" : "/") + std::string(take, 'd');
    size += 1 + take;
  }
  return tree.Dir(rel);
}

TEST(PathLimit, FullPathsOfExactlyTheLimitAreKeptAndOneMoreIsRefused) {
  CTempTree tree;
  CCwdRestorer cwd;
  std::filesystem::current_path(tree.Root());
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    // Root, separator and filler add up to exactly kMaxPathChars, so one more "n" is the smallest
    // name that is too long.
    const std::string atLimit = tree.Root() + "/" + std::string(kMaxPathChars - tree.Root().size() - 1, 'n');
    const std::string overLimit = atLimit + "n";
    // The relative form is far shorter than the limit, which shows that the resolved path is
    // measured and not the text given.
    const std::string given = relative ? atLimit.substr(tree.Root().size() + 1) : atLimit;
    std::string full;
    std::size_t finalComponent = 0;
    ASSERT_TRUE(GetFullPathName(given, full, &finalComponent));
    EXPECT_EQ(full, atLimit);
    EXPECT_EQ(finalComponent, tree.Root().size() + 1);
    EXPECT_FALSE(GetFullPathName(relative ? overLimit.substr(tree.Root().size() + 1) : overLimit, full));
    EXPECT_EQ(full, atLimit);  // untouched by the refusal
    // ResolveFullPath does not apply this limit; the refusal above belongs to GetFullPathName.
    EXPECT_TRUE(ResolveFullPath(overLimit, full));
    EXPECT_EQ(full, overLimit);
  }
  // A NUL would make the system see a shorter name.
  std::string full;
  // The explicit length is needed because a string_view made from the bare literal would end at
  // the NUL and hold only "/tmp", a valid name.
  EXPECT_FALSE(GetFullPathName(std::string_view("/tmp\0/x", 8), full));
  EXPECT_FALSE(GetFullPathName("", full));
}

// The offset is that of the last name even when a separator follows it: "lib" starts at 5 in
// "/usr/lib/". In "/" there is no name, and the offset is the end of the string.
TEST(FullPathName, TheFinalComponentOfADirectoryGivenAsSuchIsItsName) {
  std::string full;
  std::size_t finalComponent = 0;
  ASSERT_TRUE(GetFullPathName("/usr/lib/", full, &finalComponent));
  EXPECT_EQ(full, "/usr/lib/");
  EXPECT_EQ(finalComponent, 5u);
  ASSERT_TRUE(GetFullPathName("/", full, &finalComponent));
  EXPECT_EQ(finalComponent, 1u);
}

TEST(PathLimit, FindFilesListsAnEntryPathOfExactlyTheLimitAndNotOneMore) {
  CTempTree tree;
  const std::string name = "/x.dll";
  // The name includes its separator, so the directory is made six characters shorter than the
  // limit, and the next one five.
  const std::string atLimit = DirOfLength(tree, kMaxPathChars - name.size());
  const std::string overLimit = DirOfLength(tree, kMaxPathChars - name.size() + 1);
  ASSERT_EQ(atLimit.size() + name.size(), kMaxPathChars);
  ASSERT_EQ(overLimit.size() + name.size(), kMaxPathChars + 1);
  // The tree takes paths below its root, so the root and the separator after it are cut off again.
  tree.File(atLimit.substr(tree.Root().size() + 1) + name);
  tree.File(overLimit.substr(tree.Root().size() + 1) + name);

  CDirectory cursor;
  CStringArray found;
  // A full path without wildcards serves as the pattern and matches just that file, so the limit
  // alone decides between one result and none.
  cursor.FindFiles((atLimit + name).c_str(), 0, &found);
  ASSERT_EQ(found.GetSize(), 1);
  EXPECT_EQ(found[0], CString(atLimit + name));

  CStringArray refused;
  cursor.FindFiles((overLimit + name).c_str(), 0, &refused);
  EXPECT_TRUE(refused.IsEmpty());
}

// Absolute names without "..": their full form is a matter of text alone,
// and a name already in it comes back as it is.
TEST(ResolveFullPath, TextualFormsOfAbsoluteNames) {
  // Repeated separators become one and "." components disappear. A trailing separator survives, as
  // in "/a/b/./", but none is added for "/a/.". Names that merely begin with dots, such as "..b"
  // or "...", are ordinary.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.dll", "/a/b.dll"},   {"/a/b/", "/a/b/"},         {"/", "/"},
      {"//", "/"},                {"/a//b", "/a/b"},          {"/a/./b", "/a/b"},
      {"/a/.", "/a"},             {"/./", "/"},               {"/a/b//", "/a/b/"},
      {"/.hidden/x", "/.hidden/x"}, {"/a/..b/c.", "/a/..b/c."}, {"/a/.../b", "/a/.../b"},
      {"//a", "/a"},              {"/a/b/./", "/a/b/"},
  };
  for (const auto& [given, expected] : cases) {
    // Filled beforehand, to show that the result replaces the old text and is not appended to it.
    std::string full = "left over";
    ASSERT_TRUE(ResolveFullPath(given, full)) << given;
    EXPECT_EQ(full, expected) << given;
  }
}

struct CDotDotCase {
  const char* name;
  const char* given;     // under the tree
  const char* expected;  // under the tree; null: refused
};

// In the tree: real/inner/, real/x.exe, a/x.exe, a/link -> real/inner,
// a/up -> .. (relative), a/file.
const CDotDotCase kDotDotCases[] = {
    {"AfterALinkIsBesideItsTarget", "a/link/../x.exe", "real/x.exe"},
    {"AfterARelativeLink", "a/up/a/link/../x.exe", "real/x.exe"},
    {"AfterADirectoryIsTextual", "real/inner/../x.exe", "real/x.exe"},
    {"LinksWithoutDotDotAreKept", "a/link/./y.exe", "a/link/y.exe"},
    {"TwiceAfterALink", "a/link/../../a/x.exe", "a/x.exe"},
    {"TrailingSeparatorKept", "a/link/../inner/", "real/inner/"},
    {"AfterAFileIsRefused", "a/file/../x.exe", nullptr},
    {"AfterSomethingMissingIsRefused", "a/gone/../x.exe", nullptr},
};

class DotDotTest : public testing::TestWithParam<CDotDotCase> {};

// Dropping "link/.." as text would turn a/link/../x.exe into a/x.exe. The link leads to
// real/inner, whose parent is real, so the right answer is real/x.exe. Both files exist, which
// means a wrong resolution would name a real but different file.
TEST_P(DotDotTest, ResolvesAsTheKernelDoes) {
  CTempTree tree;
  tree.Dir("real/inner");
  tree.File("real/x.exe");
  tree.File("a/x.exe");
  tree.File("a/file");
  tree.Link("a/link", tree.Path("real/inner"));
  // A relative target is resolved from the directory holding the link, so a/up is the root of the
  // tree.
  tree.Link("a/up", "..");
  const CDotDotCase& c = GetParam();
  std::string full;
  std::string limited;
  // Where ".." follows a file or something missing there is no directory to climb from, and all
  // three functions refuse.
  if (c.expected == nullptr) {
    EXPECT_FALSE(ResolveFullPath(tree.Path(c.given), full)) << full;
    EXPECT_FALSE(GetFullPathName(tree.Path(c.given), limited));
    EXPECT_EQ(CDirectory::DirectoryOf(tree.Path(c.given).c_str()), nullptr);
    return;
  }
  // The last component need not exist: there is no y.exe in the tree, and the name resolves all
  // the same.
  ASSERT_TRUE(ResolveFullPath(tree.Path(c.given), full));
  EXPECT_EQ(full, tree.Path(c.expected));
  ASSERT_TRUE(GetFullPathName(tree.Path(c.given), limited));
  EXPECT_EQ(limited, full);
}

INSTANTIATE_TEST_SUITE_P(PathOps, DotDotTest, testing::ValuesIn(kDotDotCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DotDot, DirectoryOfAFileReachedThroughALinkAndDotDot) {
  CTempTree tree;
  tree.Dir("real/inner");
  tree.File("real/x.exe");
  tree.File("a/x.exe");
  tree.Link("a/link", tree.Path("real/inner"));
  // The link must be resolved before the directory is taken; cutting the text would answer with a,
  // which also holds an x.exe.
  const std::unique_ptr<CString> dir = CDirectory::DirectoryOf(tree.Path("a/link/../x.exe").c_str());
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(*dir, CString(tree.Path("real")));
}

TEST(EnterDir, OnlyADirectoryThatCanBeSearchedCanBeEntered) {
  CTempTree tree;
  const std::string dir = tree.Dir("d");
  const std::string program = tree.File("prog");
  // With its execute bits set, the file would pass a check of that permission alone, so only a
  // test for being a directory can refuse it.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string closed = tree.Dir("closed");
  // Read and write without the execute bit: the owner may list the names but may not enter.
  ASSERT_EQ(::chmod(closed.c_str(), 0600), 0);
  EXPECT_TRUE(CanEnterDir(dir));
  EXPECT_TRUE(CanEnterDir(dir + "/"));
  EXPECT_TRUE(CanEnterDir(tree.Link("link", dir)));
  EXPECT_TRUE(CanEnterDir("/"));
  EXPECT_FALSE(CanEnterDir(program));  // executable, but no directory
  EXPECT_FALSE(CanEnterDir(tree.Link("to-prog", program)));
  EXPECT_FALSE(CanEnterDir(tree.Path("missing")));
  EXPECT_FALSE(CanEnterDir(""));
  // Search permission is what entering takes; root has it everywhere.
  if (::geteuid() != 0) {
    EXPECT_FALSE(CanEnterDir(closed));
  }
  ::chmod(closed.c_str(), 0700);
}

}  // namespace
