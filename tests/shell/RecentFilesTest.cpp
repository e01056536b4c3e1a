// The recent-file list: what it keeps, how it merges names of one file, and
// what reaches the profile.

#include <QMessageBox>

#include <filesystem>
#include <string>
#include <vector>

#include "ShellTest.h"
#include "platform/Limits.h"
#include "platform/ProfileFile.h"
#include "shell/RecentFileList.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

using Entries = std::vector<std::string>;

std::string StoredKey(const std::string& profile, int n) {
  return GetPrivateProfileString("Recent File List", "File" + std::to_string(n), "<none>", profile, 1000);
}

// A path of exactly length bytes under dir.
std::string PathOfLength(const std::string& dir, std::size_t length) {
  std::string path = dir + "/";
  path += std::string(length - path.size(), 'p');
  return path;
}

// Paths the list can't keep whole are not added; the list stays as it was,
// in memory and in the profile.
struct CRefusedCase {
  const char* name;
  std::string path;
};

void PrintTo(const CRefusedCase& c, std::ostream* os) { *os << c.name; }

class RecentFileRefusedTest : public testing::TestWithParam<CRefusedCase> {};

TEST_P(RecentFileRefusedTest, ListStaysAsItWas) {
  CTempTree tree;
  const std::string profile = tree.Path("velkin.INI");
  CRecentFileList list;
  list.AddToRecentFileList("/d/a.exe");
  list.AddToRecentFileList("/d/b.exe");
  ASSERT_TRUE(list.WriteList(profile));
  list.AddToRecentFileList(GetParam().path);
  EXPECT_EQ(list.Entries(), (Entries{"/d/b.exe", "/d/a.exe"}));
  list.WriteList(profile);
  CRecentFileList back;
  back.ReadList(profile);
  EXPECT_EQ(back.Entries(), (Entries{"/d/b.exe", "/d/a.exe"})) << "no entry is left twice";
}

const CRefusedCase kRefusedCases[] = {
    {"OverThePathLimit", PathOfLength("/d", kMaxPathChars + 1)},
    {"LineFeed", "/d/two\nlines.exe"},
    {"CarriageReturn", "/d/two\rlines.exe"},
    {"Nul", std::string("/d/nul\0.exe", 11)},
    {"Empty", ""},
};

INSTANTIATE_TEST_SUITE_P(RecentFiles, RecentFileRefusedTest, testing::ValuesIn(kRefusedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A path of exactly the limit, bytes that are not UTF-8 and blanks at the
// ends all come back as they went in.
TEST(RecentFileListTest, KeptPathsReadBackByteForByte) {
  CTempTree tree;
  const std::string profile = tree.Path("velkin.INI");
  const Entries paths = {PathOfLength("/d", kMaxPathChars), "/d/caf\xE9.exe", " /d/padded.exe ", "/d/\"q\".exe"};
  CRecentFileList list;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) list.AddToRecentFileList(*it);
  ASSERT_EQ(list.Entries(), paths);
  ASSERT_TRUE(list.WriteList(profile));
  CRecentFileList back;
  back.ReadList(profile);
  EXPECT_EQ(back.Entries(), paths);
}

// The list holds exactly its size: one more file drops the oldest, in memory
// and in the profile.
TEST(RecentFileListTest, HoldsItsSizeAndDropsTheOldest) {
  CTempTree tree;
  const std::string profile = tree.Path("velkin.INI");
  CRecentFileList list;
  Entries newestFirst;
  for (int i = 0; i <= CRecentFileList::kSize; ++i) {
    const std::string path = "/d/" + std::to_string(i) + ".exe";
    list.AddToRecentFileList(path);
    newestFirst.insert(newestFirst.begin(), path);
    if (i + 1 < CRecentFileList::kSize) continue;
    newestFirst.resize(CRecentFileList::kSize);
    EXPECT_EQ(list.Entries(), newestFirst) << i + 1 << " files opened";
  }
  ASSERT_EQ(CRecentFileList::kSize, 4);
  EXPECT_EQ(list.Entries(), (Entries{"/d/4.exe", "/d/3.exe", "/d/2.exe", "/d/1.exe"}));
  ASSERT_TRUE(list.WriteList(profile));
  EXPECT_EQ(StoredKey(profile, 5), "<none>");
  CRecentFileList back;
  back.ReadList(profile);
  EXPECT_EQ(back.Entries(), list.Entries());
}

// A list none of whose entries could be written says so, although the keys
// after them were removed (there were none to remove).
TEST(RecentFileListTest, WriteThatDidNotHappenIsReported) {
  CTempTree tree;
  tree.Link("gone", tree.Path("nowhere"));  // the profile's directory can't be made
  CRecentFileList list;
  list.AddToRecentFileList("/d/a.exe");
  EXPECT_FALSE(list.WriteList(tree.Path("gone/velkin.INI")));
}

// A value the list did not write: one over the limit (reading it cut would
// name another file) and a duplicate are left out.
TEST(RecentFileListTest, ReadSkipsCutAndRepeatedValues) {
  CTempTree tree;
  const std::string tooLong = PathOfLength("/d", kMaxPathChars + 1);
  const std::string profile = tree.File("velkin.INI", "[Recent File List]\nFile1=/d/b.exe\nFile2=" + tooLong +
                                                          "\nFile3=/d/b.exe\nFile4=/d/a.exe\n");
  CRecentFileList list;
  list.ReadList(profile);
  EXPECT_EQ(list.Entries(), (Entries{"/d/b.exe", "/d/a.exe"}));
}

using RecentFilesAppTest = ShellTest;

// Another name of a listed file (a link to it) merges with its entry, which
// moves to the top under the new name; two files, so nothing falls off the
// end.
TEST_F(RecentFilesAppTest, LinkToAListedFileMergesWithItsEntry) {
  const std::string a = WritePe(m_tree.Path("a.exe"), {});
  const std::string b = WritePe(m_tree.Path("b.exe"), {});
  const std::string link = m_tree.Link("link.exe", a);
  Start();
  m_app->OpenDocumentFile(a.c_str());
  m_app->OpenDocumentFile(b.c_str());
  for (CVelkinDoc* doc : Docs()) m_app->Template()->CloseDocument(*doc);
  m_app->OpenDocumentFile(link.c_str());
  EXPECT_EQ(m_app->RecentFiles().Entries(), (Entries{link, b}));
  Stop();
  const std::string profile = ProfileFileName();
  EXPECT_EQ(StoredKey(profile, 1), link);
  EXPECT_EQ(StoredKey(profile, 2), b);
  EXPECT_EQ(StoredKey(profile, 3), "<none>");
}

// An entry that no longer opens leaves the list, and its key leaves the
// profile at exit (the entries after it move up).
TEST_F(RecentFilesAppTest, FailingEntryIsRemovedAndItsKeyDeletedAtExit) {
  const std::string a = WritePe(m_tree.Path("a.exe"), {});
  const std::string b = WritePe(m_tree.Path("b.exe"), {});
  const std::string c = WritePe(m_tree.Path("c.exe"), {});
  Start();
  for (const std::string& path : {a, b, c}) m_app->OpenDocumentFile(path.c_str());
  Stop();
  const std::string profile = ProfileFileName();
  ASSERT_EQ(StoredKey(profile, 3), a);

  std::filesystem::remove(b);
  Start();
  ASSERT_EQ(m_app->RecentFiles().Entries(), (Entries{c, b, a}));
  auto seen = OnNextModal([](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) box->accept();
  });
  Frame().OnCommand(ID_FILE_MRU_FILE1 + 1);
  EXPECT_TRUE(*seen) << "the failure was shown";
  EXPECT_EQ(m_app->RecentFiles().Entries(), (Entries{c, a}));
  Stop();
  EXPECT_EQ(StoredKey(profile, 1), c);
  EXPECT_EQ(StoredKey(profile, 2), a);
  EXPECT_EQ(StoredKey(profile, 3), "<none>") << "the stale key is deleted";
}

}  // namespace
}  // namespace shelltest
