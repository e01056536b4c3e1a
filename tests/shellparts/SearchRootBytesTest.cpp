// The search root by its bytes: the chooser opens on a stored root whose
// path is not valid UTF-8 and stores it unchanged, and the chooser and
// `velkin-cli root DIR` store a directory in one form (every link
// resolved, as the working directory names it).
#include "shell/SearchRootDialog.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "cli/Cli.h"
#include "search/SearchRoot.h"
#include "platform/ProfileFile.h"
#include "tests/shellparts/SearchRootSupport.h"
#include "tests/support/TempTree.h"

namespace {

std::string Cwd() { return std::filesystem::current_path().string(); }

class SearchRootBytesTest : public ::testing::Test {
 protected:
  SearchRootBytesTest() : m_sandbox(m_config.Root()) {}
  std::string StoredRoot() const { return GetPrivateProfileString("Search", "Root", "<none>", ProfileFileName(), 260); }

  void RunCommand(const std::function<void(CSearchRootDlg&)>& act) { RunSearchRootCommand(act); }
  int RunRootVerb(const std::string& dir, std::string* err = nullptr) {
    std::ostringstream out, errors;
    const int status = RunCli({"root", dir}, out, errors);
    if (err != nullptr) *err = errors.str();
    return status;
  }

  CTempTree m_tree;
  CTempTree m_config;
  CCwdRestorer m_cwd;
  CSearchRootSandbox m_sandbox;
};

// A Latin-1 byte in the root's name: Qt reads it as U+FFFD, which names no
// directory.
TEST_F(SearchRootBytesTest, RootThatIsNotUtf8OpensAndIsStoredUnchanged) {
  const std::string root = m_tree.Dir("r\xE9pertoire");
  m_tree.Dir("r\xE9pertoire/inside");
  const std::string start = m_tree.Dir("start");
  std::filesystem::current_path(start);
  ASSERT_EQ(RunRootVerb(root), 0);
  ASSERT_EQ(StoredRoot(), root);
  LoadSearchRoot();
  ASSERT_EQ(SearchRoot(), root);
  {
    CSearchRootDlg dlg(SearchRoot().GetString());
    EXPECT_EQ(Cwd(), root);
    EXPECT_EQ(dlg.ShownBytes().toStdString(), root);
    EXPECT_EQ(dlg.directory().entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"inside"}))
        << "the dialog lists the root, not the directory the program started in";
  }

  std::filesystem::current_path(start);
  RunCommand([](CSearchRootDlg& dlg) { dlg.accept(); });
  EXPECT_EQ(SearchRoot(), root);
  EXPECT_EQ(StoredRoot(), root);
  EXPECT_EQ(Cwd(), root);

  // A move below it keeps the root's bytes in the new path.
  RunCommand([](CSearchRootDlg& dlg) {
    dlg.setDirectory(dlg.directory().absoluteFilePath(QStringLiteral("inside")));
    dlg.accept();
  });
  EXPECT_EQ(SearchRoot(), root + "/inside");
  EXPECT_EQ(StoredRoot(), root + "/inside");
}

// A working directory over the path limit is still the one on show (the
// root it can't be is refused when confirmed), and so is one that is not
// UTF-8.
TEST_F(SearchRootBytesTest, OpensOnAWorkingDirectoryOfAnyLengthOrBytes) {
  std::string rel = "w\xE9";
  while (m_tree.Root().size() + rel.size() < 300) rel += "/" + std::string(60, 'w');
  const std::string dir = m_tree.Dir(rel);
  std::filesystem::current_path(dir);
  CSearchRootDlg dlg(nullptr);
  EXPECT_EQ(dlg.ShownBytes().toStdString(), dir);
  CString chosen;
  dlg.GetChosenDir(chosen);
  EXPECT_TRUE(chosen.IsEmpty());
}

// Both roads store the directory a link leads to, by the name the working
// directory gives it; `..` after a link is the link's target's parent.
TEST_F(SearchRootBytesTest, ChooserAndCommandLineStoreOneForm) {
  const std::string real = m_tree.Dir("real/dir");
  const std::string link = m_tree.Link("via", real);
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"link", link, real},
      {"trailing separator", m_tree.Root() + "/real/dir/", real},
      {"dot-dot after the link", link + "/..", m_tree.Path("real")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::current_path(m_tree.Root());
    std::string err;
    ASSERT_EQ(RunRootVerb(c.typed, &err), 0) << err;
    const std::string fromCli = StoredRoot();

    SearchRoot() = CString(c.typed);
    RunCommand([](CSearchRootDlg& dlg) { dlg.accept(); });
    const std::string fromChooser = StoredRoot();
    EXPECT_EQ(fromCli, c.stored);
    EXPECT_EQ(fromChooser, c.stored);
  }
  EXPECT_EQ(RunRootVerb(m_tree.Path("real/none")), 2);
}

}  // namespace
