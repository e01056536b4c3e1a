#include "search/PathRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
  const char* name;
  const char* path;
  CPathParts parts;
};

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
  EXPECT_EQ(JoinPath(got), c.path);
}

INSTANTIATE_TEST_SUITE_P(PathRules, SplitPathTest, testing::ValuesIn(kSplitCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SplitPathLimits, PartsAreCutTo255) {
  const std::string longPart(300, 'a');
  const CPathParts dir = SplitPath(longPart + "/f.x");
  EXPECT_EQ(dir.dir, std::string(255, 'a'));
  EXPECT_EQ(dir.name, "f");

  const CPathParts name = SplitPath(longPart + ".x");
  EXPECT_EQ(name.name, std::string(255, 'a'));
  EXPECT_EQ(name.ext, ".x");

  const CPathParts ext = SplitPath("n." + longPart);
  EXPECT_EQ(ext.ext, "." + std::string(254, 'a'));
}

struct JoinCase {
  const char* name;
  CPathParts parts;
  const char* path;
};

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

}  // namespace
