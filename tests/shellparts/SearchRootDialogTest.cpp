// The search root chooser: it opens on the current root, a confirmed choice
// is the folder selected or on show and is written to the profile at once, a
// cancelled one changes nothing, and either way the working directory ends
// at the directory last shown.
#include "shell/SearchRootDialog.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "search/SearchRoot.h"
#include "core/Services.h"
#include "platform/Limits.h"
#include "platform/ProfileFile.h"
#include "tests/shellparts/SearchRootSupport.h"
#include "tests/support/TempTree.h"

namespace {

std::string Cwd() { return std::filesystem::current_path().string(); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A profile of our own, a search root and a working directory that are put
// back afterwards.
class SearchRootDialogTest : public ::testing::Test {
 protected:
  SearchRootDialogTest() : m_sandbox(m_tree.Dir("config")) {}

  std::string Profile() const { return ProfileFileName(); }
  bool ProfileWritten() const { return std::filesystem::exists(Profile()); }
  std::string StoredRoot() const { return GetPrivateProfileString("Search", "Root", "<none>", Profile(), 260); }

  void RunCommand(const std::function<void(CSearchRootDlg&)>& act) { RunSearchRootCommand(act); }

  CTempTree m_tree;
  CCwdRestorer m_cwd;
  CSearchRootSandbox m_sandbox;
};

TEST_F(SearchRootDialogTest, OpensOnTheSearchRootAndMakesItTheWorkingDirectory) {
  const std::string root = m_tree.Dir("root");
  const std::string start = m_tree.Dir("start");
  std::filesystem::current_path(start);
  {
    CSearchRootDlg dlg(root.c_str());
    EXPECT_EQ(Cwd(), root);
    EXPECT_EQ(dlg.directory().absolutePath(), Q(root));
    EXPECT_FALSE(dlg.m_bAccepted);
    EXPECT_TRUE(dlg.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dlg.fileMode(), QFileDialog::Directory);
  }
  // A root that does not exist, or none, leaves the working directory.
  std::filesystem::current_path(start);
  for (const char* initial : {"/no/such/velkin/dir", "", static_cast<const char*>(nullptr)}) {
    CSearchRootDlg dlg(initial);
    EXPECT_EQ(Cwd(), start);
    EXPECT_EQ(dlg.directory().absolutePath(), Q(start));
  }
}

TEST_F(SearchRootDialogTest, AcceptStoresTheDirectoryOnShow) {
  const std::string root = m_tree.Dir("root");
  const std::string other = m_tree.Dir("elsewhere/deeper");
  SearchRoot() = root;
  RunCommand([&](CSearchRootDlg& dlg) {
    dlg.setDirectory(Q(other));
    dlg.accept();
  });
  EXPECT_EQ(SearchRoot(), other);
  EXPECT_EQ(StoredRoot(), other);
  EXPECT_EQ(Cwd(), other);
}

TEST_F(SearchRootDialogTest, AcceptAtOnceStoresTheUnchangedRoot) {
  const std::string root = m_tree.Dir("root");
  // Reached through a link: the stored root is the working directory's form.
  const std::string link = m_tree.Link("via-link", root);
  SearchRoot() = link;
  ASSERT_FALSE(ProfileWritten());
  RunCommand([](CSearchRootDlg& dlg) { dlg.accept(); });
  EXPECT_EQ(SearchRoot(), root);
  EXPECT_EQ(StoredRoot(), root);
  EXPECT_EQ(Cwd(), root);
}

// Records the messages the command shows.
class CMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text, EMessageIcon icon) override {
    texts.push_back(text);
    icons.push_back(icon);
  }
  std::vector<std::string> texts;
  std::vector<EMessageIcon> icons;
};

// A path typed into the field and Enter: a folder is entered and the dialog
// stays on it; anything else is refused with a message and the dialog stays
// where it was. Choose then takes the folder on show.
TEST_F(SearchRootDialogTest, TypedFolderIsEnteredAndNonsenseRefused) {
  const std::string root = m_tree.Dir("root");
  m_tree.Dir("root/sub/deeper");
  m_tree.File("root/app.exe");
  struct SCase {
    const char* typed;
    std::string stays;  // the folder on show afterwards
    bool refused;
  };
  for (const SCase& c : {SCase{"sub", root + "/sub", false}, SCase{"sub/deeper", root + "/sub/deeper", false},
                         SCase{"/", "/", false}, SCase{"app.exe", root, true},
                         SCase{"no-such/thing.dll", root, true}, SCase{"*.exe", root, true}}) {
    SCOPED_TRACE(c.typed);
    SearchRoot() = root;
    std::filesystem::current_path(m_tree.Root());
    CMessages messages;
    CServicesOverride services(CServices{nullptr, &messages, nullptr, nullptr, nullptr});
    bool stillOpen = false;
    QString shown;
    RunCommand([&](CSearchRootDlg& dlg) {
      auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      // Typed as a user types, into the field that has the focus.
      dlg.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
      edit->setFocus();
      QTest::keyClicks(edit, QString::fromLatin1(c.typed));
      dlg.accept();
      stillOpen = dlg.isVisible();
      shown = dlg.directory().absolutePath();
      edit->clear();
      dlg.accept();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(shown, Q(c.stays));
    EXPECT_EQ(SearchRoot(), c.stays);
    EXPECT_EQ(StoredRoot(), c.stays);
    ASSERT_EQ(messages.texts.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_NE(messages.texts[0].find("not a folder"), std::string::npos) << messages.texts[0];
    }
  }
}

// A folder selected in the list with one click is the one Choose stores,
// not the folder on show around it.
TEST_F(SearchRootDialogTest, ChooseStoresTheSelectedFolder) {
  const std::string root = m_tree.Dir("root");
  const std::string sub = m_tree.Dir("root/picked");
  m_tree.Dir("root/other");
  SearchRoot() = root;
  RunCommand([&](CSearchRootDlg& dlg) {
    auto* view = dlg.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    // The listing is read on a thread of Qt's: wait for it.
    QModelIndex picked;
    for (int i = 0; i < 300 && !picked.isValid(); ++i) {
      QTest::qWait(10);
      picked = model->index(Q(sub));
      if (picked.isValid() && model->rowCount(picked.parent()) < 2) picked = QModelIndex();
    }
    ASSERT_TRUE(picked.isValid());
    view->setCurrentIndex(picked);
    view->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(dlg.SelectedFolder(), Q(sub));
    dlg.accept();
  });
  EXPECT_EQ(SearchRoot(), sub);
  EXPECT_EQ(StoredRoot(), sub);
}

TEST_F(SearchRootDialogTest, CancelChangesNothingButTheWorkingDirectory) {
  const std::string root = m_tree.Dir("root");
  const std::string other = m_tree.Dir("other");
  SearchRoot() = root;
  RunCommand([&](CSearchRootDlg& dlg) {
    dlg.setDirectory(Q(other));
    dlg.reject();
  });
  EXPECT_EQ(SearchRoot(), root);
  EXPECT_FALSE(ProfileWritten());
  EXPECT_EQ(Cwd(), other);

  // A profile already holding a root keeps it.
  ASSERT_TRUE(StoreSearchRoot(root));
  RunCommand([&](CSearchRootDlg& dlg) {
    dlg.setDirectory(Q(m_tree.Root()));
    dlg.close();
  });
  EXPECT_EQ(StoredRoot(), root);
  EXPECT_EQ(Cwd(), m_tree.Root());
}

TEST_F(SearchRootDialogTest, MissingRootOpensOnTheWorkingDirectory) {
  const std::string start = m_tree.Dir("start");
  std::filesystem::current_path(start);
  SearchRoot() = m_tree.Path("gone");
  RunCommand([](CSearchRootDlg& dlg) { dlg.accept(); });
  EXPECT_EQ(SearchRoot(), start);
  EXPECT_EQ(StoredRoot(), start);
}

// A directory under base whose full path is exactly length bytes long.
std::string DirOfLength(const CTempTree& tree, std::size_t length) {
  std::string rel;
  while (tree.Root().size() + 1 + rel.size() < length) {
    const std::size_t left = length - tree.Root().size() - 1 - rel.size();
    if (!rel.empty()) rel += '/';
    const std::size_t part = std::min<std::size_t>(left - (rel.empty() ? 0 : 1), 100);
    rel += std::string(part, 'd');
  }
  const std::string dir = tree.Dir(rel);
  EXPECT_EQ(dir.size(), length);
  return dir;
}

// A directory the root can't be set to is refused with a message naming it,
// and the root stays: storing whatever the working directory happened to be
// would put the search somewhere the user did not choose.
TEST_F(SearchRootDialogTest, DirectoryThatCannotBeTheRootIsRefusedVisibly) {
  struct Case {
    const char* name;
    std::string dir;
    bool stored;
    const char* says = "";  // what the message tells, when not stored
  };
  const std::string root = m_tree.Dir("root");
  const std::string closed = m_tree.Dir("closed");
  std::vector<Case> cases = {
      {"exactly at the path limit", DirOfLength(m_tree, kMaxPathChars), true},
      {"one over the path limit", DirOfLength(m_tree, kMaxPathChars + 1), false, "path is too long"},
      {"far over the path limit", DirOfLength(m_tree, kMaxPathChars + 150), false, "path is too long"},
  };
  if (::geteuid() != 0) cases.push_back({"not enterable", closed, false, "cannot be the search root"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StoreSearchRoot(root));
    std::filesystem::current_path(m_tree.Root());
    CMessages messages;
    CServicesOverride services(CServices{nullptr, &messages, nullptr, nullptr, nullptr});
    {
      const CScopedMode shut(closed, 0000);
      RunCommand([&](CSearchRootDlg& dlg) {
        dlg.setDirectory(Q(c.dir));
        dlg.accept();
      });
    }
    if (c.stored) {
      EXPECT_EQ(SearchRoot(), c.dir);
      EXPECT_EQ(StoredRoot(), c.dir);
      EXPECT_TRUE(messages.texts.empty());
      continue;
    }
    EXPECT_EQ(SearchRoot(), root);
    EXPECT_EQ(StoredRoot(), root);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0].rfind(c.dir + "\n", 0), 0u) << messages.texts[0];
    EXPECT_EQ(messages.icons[0], EMessageIcon::exclamation);
    EXPECT_NE(messages.texts[0].find(c.says), std::string::npos) << messages.texts[0];
  }
}

TEST_F(SearchRootDialogTest, GetChosenDirReportsTheDirectoryEvenWhenNotAccepted) {
  const std::string root = m_tree.Dir("root");
  const std::string other = m_tree.Dir("other");
  CSearchRootDlg dlg(root.c_str());
  dlg.setDirectory(Q(other));
  CString chosen;
  EXPECT_FALSE(dlg.GetChosenDir(chosen));
  EXPECT_EQ(chosen, other);
  EXPECT_EQ(Cwd(), other);
}

}  // namespace
