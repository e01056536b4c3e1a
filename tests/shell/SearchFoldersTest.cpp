// Search > Search Folders: the loader's order for the active document, the
// user's folders added, removed and moved among it, kept in the profile and
// used by the opens that follow.

#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "platform/ModuleLocator.h"
#include "search/SearchRoot.h"
#include "shell/Resources.h"
#include "shell/SearchFoldersDialog.h"

namespace shelltest {
namespace {

// The locator's own order for these tests, on a fake machine: an empty
// prefix and toolchain root of the test's own, no VELKIN_PATH or WINEPATH.
class CDefaultOrder {
 public:
  explicit CDefaultOrder(const CTempTree& tree)
      : m_prefix("WINEPREFIX", tree.Dir("prefix")),
        m_sysroot("VELKIN_SYSROOT", tree.Dir("sysroot")),
        m_velkinPath("VELKIN_PATH", std::nullopt),
        m_winePath("WINEPATH", std::nullopt) {
    CModuleLocator::Instance().ClearDirsForTesting();
  }
  ~CDefaultOrder() {
    CModuleLocator::Instance().SetProfileDirs({});
    CModuleLocator::Instance().SetDirsForTesting({});
  }
  CDefaultOrder(const CDefaultOrder&) = delete;
  CDefaultOrder& operator=(const CDefaultOrder&) = delete;

 private:
  CScopedEnv m_prefix, m_sysroot, m_velkinPath, m_winePath;
};

class SearchFoldersTest : public ShellTest {
 protected:
  QStringList Lines(QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
};

TEST(SearchFoldersDialog, UserFoldersAreAddedRemovedAndMovedAmongTheLoadersOrder) {
  const std::vector<CLocatorDir> order = {{"/app", "application folder", EModuleOrigin::application},
                                          {"/sys", "system folder", EModuleOrigin::system},
                                          {"/extra", "--path", EModuleOrigin::user},
                                          {"/mine/a", kLabelProfile, EModuleOrigin::user},
                                          {"/tools", "toolchain", EModuleOrigin::toolchain}};
  CSearchFoldersDlg dialog(nullptr, order);
  EXPECT_EQ(dialog.Folders(), (std::vector<std::string>{"/mine/a"}));
  dialog.AddFolder("/mine/b");
  dialog.AddFolder("/mine/a");  // listed already
  EXPECT_EQ(dialog.Folders(), (std::vector<std::string>{"/mine/a", "/mine/b"}));
  // Added after the user's folders, before the toolchain's.
  EXPECT_EQ(dialog.List()->item(4)->text(), QStringLiteral("/mine/b  (profile)"));
  EXPECT_EQ(dialog.List()->item(5)->text(), QStringLiteral("/tools  (toolchain)"));
  dialog.List()->setCurrentRow(4);
  dialog.MoveSelected(-1);
  EXPECT_EQ(dialog.Folders(), (std::vector<std::string>{"/mine/b", "/mine/a"}));
  dialog.MoveSelected(-1);  // not above the loader's own folders
  EXPECT_EQ(dialog.List()->item(3)->text(), QStringLiteral("/mine/b  (profile)"));
  dialog.RemoveSelected();
  EXPECT_EQ(dialog.Folders(), (std::vector<std::string>{"/mine/a"}));
  // The loader's own folders can't be taken out.
  dialog.List()->setCurrentRow(1);
  dialog.RemoveSelected();
  EXPECT_EQ(dialog.List()->count(), 5);
}

TEST_F(SearchFoldersTest, ConfirmedFoldersAreKeptAndUsedByLaterOpens) {
  const CDefaultOrder order(m_tree);
  const std::string mine = m_tree.Dir("mine");
  WritePe(m_tree.Path("mine/VELKINMINE.DLL"), {}, true);
  const std::string app = WritePe(m_tree.Path("app/app.exe"), {"velkinmine.dll"});
  Start();
  CVelkinDoc* doc = m_app->OpenDocumentFile(app.c_str());
  ASSERT_NE(doc, nullptr);
  QApplication::processEvents();
  QStringList shown;
  auto seen = OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<CSearchFoldersDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    shown = Lines(dialog->List());
    dialog->AddFolder(mine);
    dialog->accept();
  });
  ASSERT_TRUE(Frame().GetCommandState(ID_SEARCH_FOLDERS).bEnabled);
  Frame().OnCommand(ID_SEARCH_FOLDERS);
  ASSERT_TRUE(*seen);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.front(), FromPath(m_tree.Path("app")) + QStringLiteral("  (application folder)"));
  EXPECT_FALSE(shown.join(u'|').contains(QStringLiteral("(profile)")));
  EXPECT_EQ(ReadSearchFolders(), std::vector<std::string>{mine});
  // The open document keeps its table; a new open finds the module there.
  EXPECT_TRUE(doc->m_mapModules["velkinmine.dll"].IsEmpty());
  const std::string other = WritePe(m_tree.Path("other/b.exe"), {"velkinmine.dll"});
  CVelkinDoc* second = m_app->OpenDocumentFile(other.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_mapModules["velkinmine.dll"].Str(), m_tree.Path("mine/VELKINMINE.DLL"));
  // The next start reads them back.
  Stop();
  Start();
  const auto dirs = CModuleLocator::Instance().SearchPath(EImageMachine::i386, m_tree.Path("app"));
  ASSERT_GE(dirs.size(), 2u);
  EXPECT_EQ(dirs.back().path, mine);
  EXPECT_EQ(dirs.back().label, kLabelProfile);
}

}  // namespace
}  // namespace shelltest
