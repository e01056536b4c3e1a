// CFolderWriter: files staged whole or not at all, names taken only when
// every file is whole, and a folder changed by someone else meanwhile left
// as that someone left it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/File.h"
#include "platform/FolderWriter.h"
#include "tests/support/TempTree.h"

namespace {

namespace fs = std::filesystem;

class FolderWriterTest : public testing::Test {
 protected:
  FolderWriterTest() : m_dist(m_tree.Dir("dist")) {}

  // Names in dist with what each holds ("-> target" for a link), sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(m_dist)) {
      const std::string name = e.path().filename().string();
      out.push_back(e.is_symlink()     ? name + " -> " + fs::read_symlink(e.path()).string()
                    : e.is_directory() ? name + "/"
                                       : name + "=" + Content(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Stages a file holding content under name.
  bool Stage(CFolderWriter& writer, const std::string& name, const std::string& content, bool replace,
             std::string& error) {
    CFile source;
    CFileException e;
    const std::string path = m_tree.File("src/" + name, content);
    if (!source.Open(path.c_str(), CFile::modeRead, &e)) {
      error = "source did not open";
      return false;
    }
    CFolderEntry entry;
    if (replace && !writer.Examine(name, entry, error)) return false;
    return writer.Stage(name, source, 0644, replace ? &entry : nullptr, error);
  }

  CTempTree m_tree;
  std::string m_dist;
};

TEST_F(FolderWriterTest, AFullDiskLeavesNothingAndSaysSo) {
  const std::string big(300000, 'b');
  std::size_t written = 0;
  CFolderWriter writer;
  // Short writes first (a file is still whole), then no room after 100000 bytes.
  writer.write = [&](int fd, const void* data, std::size_t size) -> long {
    if (written >= 100000) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min<std::size_t>({size, 4093, 100000 - written});
    const long w = static_cast<long>(::write(fd, data, n));
    if (w > 0) written += static_cast<std::size_t>(w);
    return w;
  };
  std::string error;
  ASSERT_TRUE(writer.Open(m_dist, false, error)) << error;
  ASSERT_TRUE(Stage(writer, "small.dll", std::string(5000, 's'), false, error)) << error;
  EXPECT_FALSE(Stage(writer, "big.dll", big, false, error));
  EXPECT_EQ(error, "No space left on device");
  // The staged file never took its name; what failed left no temporary.
  writer.Discard();
  EXPECT_EQ(Listing(), std::vector<std::string>{});
  {
    // A writer that goes with files staged takes them along.
    CFolderWriter dropped;
    ASSERT_TRUE(dropped.Open(m_dist, false, error)) << error;
    ASSERT_TRUE(Stage(dropped, "small.dll", "s", false, error)) << error;
    EXPECT_EQ(Listing().size(), 1u);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{});

  // With room, the short writes still make whole files.
  written = 0;
  ASSERT_TRUE(Stage(writer, "small.dll", std::string(5000, 's'), false, error)) << error;
  ASSERT_TRUE(Stage(writer, "other.dll", std::string(90000, 'o'), false, error)) << error;
  std::string failed;
  ASSERT_TRUE(writer.Commit(failed, error)) << error;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"other.dll=" + std::string(90000, 'o'),
                                                 "small.dll=" + std::string(5000, 's')}));
}

// Someone changes the folder just before a staged file takes its name: the
// commit fails, what it had put in place is taken out, what it replaced is
// put back, and what the other put there stays.
struct CRaceCase {
  const char* name;
  const char* meanwhile;  // at b: "create" a file, "link" to a file outside, "mkdir"
  bool aReplaces;         // a.dll replaces a file "old-a" there
  bool bReplaces;         // b.dll replaces a file "old-b" there
  std::vector<std::string> after;
};

class FolderWriterRaceTest : public FolderWriterTest, public testing::WithParamInterface<CRaceCase> {};

TEST_P(FolderWriterRaceTest, TheFolderIsLeftAsTheOtherLeftIt) {
  const CRaceCase& c = GetParam();
  const std::string outside = m_tree.File("outside.txt", "precious");
  if (c.aReplaces) m_tree.File("dist/a.dll", "old-a");
  if (c.bReplaces) m_tree.File("dist/b.dll", "old-b");
  CFolderWriter writer;
  const std::string meanwhile = c.meanwhile;
  writer.beforeRename = [&](const std::string& name) {
    if (name != "b.dll") return;
    fs::remove(m_dist + "/b.dll");
    if (meanwhile == "create") m_tree.File("dist/b.dll", "theirs");
    if (meanwhile == "link") m_tree.Link("dist/b.dll", outside);
    if (meanwhile == "mkdir") m_tree.Dir("dist/b.dll");
  };
  std::string error;
  ASSERT_TRUE(writer.Open(m_dist, false, error)) << error;
  ASSERT_TRUE(Stage(writer, "a.dll", "new-a", c.aReplaces, error)) << error;
  ASSERT_TRUE(Stage(writer, "b.dll", "new-b", c.bReplaces, error)) << error;
  std::string failed;
  bool changed = false;
  EXPECT_FALSE(writer.Commit(failed, error, &changed));
  EXPECT_EQ(failed, "b.dll");
  EXPECT_TRUE(changed);
  std::vector<std::string> after = c.after;
  for (std::string& s : after) {
    if (s == "LINK") s = "b.dll -> " + outside;
  }
  EXPECT_EQ(Listing(), after);
  EXPECT_EQ(Content(outside), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Commit, FolderWriterRaceTest,
    testing::Values(CRaceCase{"NameTakenMeanwhile", "create", false, false, {"b.dll=theirs"}},
                    CRaceCase{"NameTakenAfterAReplace", "create", true, false, {"a.dll=old-a", "b.dll=theirs"}},
                    CRaceCase{"ReplacedFileSwappedForALink", "link", false, true, {"LINK"}},
                    CRaceCase{"ReplacedFileSwappedForADirectory", "mkdir", true, true, {"a.dll=old-a", "b.dll/"}}),
    [](const testing::TestParamInfo<CRaceCase>& param) { return std::string(param.param.name); });

TEST_F(FolderWriterTest, AReplacedFileGoesOnlyOnceEveryFileHasItsName) {
  m_tree.File("dist/a.dll", "old-a");
  CFolderWriter writer;
  std::vector<std::string> seen;
  writer.beforeRename = [&](const std::string& name) {
    if (name == "b.dll") seen = Listing();
  };
  std::string error;
  ASSERT_TRUE(writer.Open(m_dist, false, error)) << error;
  ASSERT_TRUE(Stage(writer, "a.dll", "new-a", true, error)) << error;
  ASSERT_TRUE(Stage(writer, "b.dll", "new-b", false, error)) << error;
  std::string failed;
  ASSERT_TRUE(writer.Commit(failed, error)) << error;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.dll=new-a", "b.dll=new-b"}));
  // Before b.dll took its name, a.dll was new and its old file was kept
  // aside (under a temporary name) to be put back; b.dll's copy waited too.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].rfind(".velkin-", 0), 0u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "a.dll=new-a"), seen.end());
}

TEST_F(FolderWriterTest, NoNameLeadsOutOfTheFolder) {
  CFolderWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(m_dist, false, error)) << error;
  CFile source;
  CFileException e;
  ASSERT_TRUE(source.Open(m_tree.File("src/x.dll", "x").c_str(), CFile::modeRead, &e));
  for (const std::string name : {"", ".", "..", "../up.dll", "sub/x.dll"}) {
    CFolderEntry entry;
    EXPECT_FALSE(writer.Examine(name, entry, error)) << name;
    EXPECT_FALSE(writer.Stage(name, source, 0644, nullptr, error)) << name;
  }
  std::string failed;
  EXPECT_TRUE(writer.Commit(failed, error));
  EXPECT_EQ(Listing(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(m_tree.Path("up.dll")));

  bool missing = false;
  EXPECT_FALSE(writer.Open(m_tree.Path("nowhere"), false, error, &missing));
  EXPECT_TRUE(missing);
  EXPECT_EQ(error, "No such file or directory");
  m_tree.File("plain", "x");
  EXPECT_FALSE(writer.Open(m_tree.Path("plain"), true, error, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(error, "Not a directory");
}

}  // namespace
