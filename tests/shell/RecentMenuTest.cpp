// How the File menu names recent files: short names built from the path,
// while the entry that opens stays the whole path.

#include <QMenu>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "platform/Limits.h"
#include "shell/RecentFileList.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

// Checks how CRecentFileList::MenuName shortens a path to a bound, first on a table of paths and
// then in the File menu of the running frame. Lengths are counted in characters of the decoded
// text, so the three bytes of this ellipsis count as one. The menu test opens a file and closes it
// again, which puts its path in the recent list and leaves no document open, and then opens it
// through the menu command.
const std::string kEllipsis = "\xE2\x80\xA6";

// Decodes before counting: "abcd", the ellipsis and ".exe" are 11 bytes but 9 characters, just
// within a bound of 9.
std::size_t Chars(const std::string& utf8) {
  return static_cast<std::size_t>(QString::fromStdString(utf8).size());
}

struct SMenuNameCase {
  const char* name;
  std::string path;
  std::size_t max;
  std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SMenuNameCase& c, std::ostream* os) { *os << c.name; }

class MenuNameTest : public ::testing::TestWithParam<SMenuNameCase> {};

TEST_P(MenuNameTest, ShortensInTheMiddle) {
  const SMenuNameCase& c = GetParam();
  const std::string shown = CRecentFileList::MenuName(c.path, c.max);
  EXPECT_EQ(shown, c.expected);
  EXPECT_LE(Chars(shown), c.max);
}

// 289 characters: six directories of 45 and a 12-character file name
// that is not UTF-8.
std::string LongPath() {
  // Six times 46, slash included, is 276, and the slash and name add 13.
  std::string path;
  for (char dir : {'a', 'b', 'c', 'd', 'e', 'f'}) path += "/" + std::string(45, dir);
  path += "/caf\xE9-app.exe";
  return path;
}

// HeadAndTailInTurn fills its bound exactly: 8 characters of head, the ellipsis and 12 of tail
// make 21. The long path takes 15 at a bound of 48, as one more directory would make 61; at 110 it
// has room for one directory at each end, 107 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuNameTest,
    ::testing::Values(
        SMenuNameCase{"FitsAsItIs", "/home/u/app.exe", 48, "/home/u/app.exe"},
        SMenuNameCase{"ExactlyTheBound", "/home/u/dir/app.exe", 19, "/home/u/dir/app.exe"},
        SMenuNameCase{"HeadAndTailInTurn", "/home/u/projects/win32/dir/app.exe", 21,
                      "/home/u/" + kEllipsis + "/dir/app.exe"},
        SMenuNameCase{"OnlyTheTailFits", "/averylongname/dir/app.exe", 16, "/" + kEllipsis + "/dir/app.exe"},
        SMenuNameCase{"OnlyTheNameFits", "/home/u/app.exe", 10, "/" + kEllipsis + "/app.exe"},
        SMenuNameCase{"NameLongerThanTheBound", "/d/abcdefghijklmnop.exe", 9, "abcd" + kEllipsis + ".exe"},
        SMenuNameCase{"Path289Chars", LongPath(), 48,
                      "/" + kEllipsis + "/caf\xC3\xA9-app.exe"},
        SMenuNameCase{"Path289CharsWiderBound", LongPath(), 110,
                      "/" + std::string(45, 'a') + "/" + kEllipsis + "/" + std::string(45, 'f') + "/caf\xC3\xA9-app.exe"},
        SMenuNameCase{"ControlsEscaped", "/tmp/a\nb.exe", 48, "/tmp/a\\x0Ab.exe"}),
    [](const ::testing::TestParamInfo<SMenuNameCase>& p) { return std::string(p.param.name); });

// The menu shows the short name of an entry at the path limit; choosing it
// opens the whole path.
TEST_F(ShellTest, RecentFileMenuShowsShortNamesAndOpensTheWholePath) {
  // Directories of 30 letters are added until about 40 characters are left, so no single name
  // grows too long for the file system.
  std::string rel = "deep";
  while (m_tree.Root().size() + 1 + rel.size() + 1 + 40 < kMaxPathChars) rel += "/" + std::string(30, 'q');
  std::string path = m_tree.Path(rel) + "/";
  // Fills the rest up to the limit, leaving 4 characters for the extension.
  path += std::string(kMaxPathChars - path.size() - 4, 'n') + ".exe";
  ASSERT_EQ(path.size(), kMaxPathChars);
  WritePe(path, {});
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(path.c_str()), nullptr);
  for (CVelkinDoc* doc : Docs()) m_app->Template()->CloseDocument(*doc);
  ASSERT_EQ(m_app->RecentFiles().Entries(), std::vector<std::string>{path});
  Frame().UpdateCommandUI();

  QString text;
  for (QAction* action : Frame().CurrentMenus().front()->actions()) {
    if (action->isVisible() && action->text().startsWith(QStringLiteral("&1 "))) text = action->text();
  }
  ASSERT_FALSE(text.isEmpty());
  // Drops the "&1 " in front, which is not part of the name that the bound applies to.
  const QString shown = text.mid(3);
  EXPECT_LE(static_cast<std::size_t>(shown.size()), CRecentFileList::kMenuNameChars) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromStdString(kEllipsis))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("nnn.exe"))) << shown.toStdString();

  // Had the command used the shortened text, no such file would exist; the document's path shows
  // that the stored entry was used.
  Frame().OnCommand(ID_FILE_MRU_FILE1);
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path});
}

}  // namespace
}  // namespace shelltest
