// The frame's command table: every command of the menus, the toolbar and
// the shortcuts has its rule, and each view's selection reaches the command
// states through exactly one connection, made with its window.

#include <QMenu>
#include <QTest>

#include <set>

#include "ShellTest.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

// Reads how many connections a view's selection signal has. QObject's count
// is protected: a derived class may name it, and the member pointer it gives
// is called on the view as a QObject, without casting the view to a type it
// is not.
class CViewPeek : public CVelkinView {
 public:
  static int SelectionReceivers(CVelkinView* view) {
    int (QObject::*receivers)(const char*) const = &CViewPeek::receivers;
    return (static_cast<const QObject*>(view)->*receivers)(SIGNAL(SelectionChanged()));
  }
};

class CommandTableTest : public ShellTest {};

TEST_F(CommandTableTest, EveryCommandHasItsRule) {
  const std::set<int> never = {ID_FILE_NEW,     ID_FILE_SAVE,  ID_FILE_SAVE_AS, ID_EDIT_CUT,
                               ID_EDIT_PASTE,   ID_EDIT_UNDO,  ID_NEXT_PANE,    ID_PREV_PANE};
  Start();
  const std::string app = WritePe(m_tree.Path("app.exe"), {"GONE.DLL"});
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  std::vector<int> ids;
  for (auto menu : {MainFrameMenu(), DocumentMenu()}) {
    for (const SPopup& popup : menu) {
      for (const SMenuItem& item : popup.items) ids.push_back(item.nId);
    }
  }
  for (int id : ToolbarButtons()) ids.push_back(id);
  for (const SAccelerator& accel : AcceleratorTable()) ids.push_back(accel.nId);
  for (int id : ids) {
    if (id == ID_SEPARATOR || id == ID_FILE_MRU_FILE1) continue;
    SCOPED_TRACE(id);
    ASSERT_NE(Frame().Action(id), nullptr);
    // With a document window active and nothing selected, only Locate DLL
    // and the commands nothing handles are unavailable.
    const bool expected = never.count(id) == 0 && id != ID_LOCATE_DLL;
    EXPECT_EQ(Frame().GetCommandState(id).bEnabled, expected);
    EXPECT_EQ(Frame().Action(id)->isEnabled(), expected);
  }
  // A command nothing handles does nothing when it is run.
  for (int id : never) Frame().OnCommand(id);
  EXPECT_EQ(WindowCount(), 1);
}

TEST_F(CommandTableTest, WithoutADocumentWindowOnlyTheFrameAndApplicationCommandsAreOffered) {
  const std::set<int> offered = {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_APP_EXIT,        ID_APP_ABOUT,
                                 ID_FILE_OPEN,    ID_FILE_PRINT_SETUP, ID_EXPLODE_REFERENCES};
  Start();
  ASSERT_TRUE(m_app->RecentFiles().Entries().empty());
  std::set<int> ids;
  for (auto menu : {MainFrameMenu(), DocumentMenu()}) {
    for (const SPopup& popup : menu) {
      for (const SMenuItem& item : popup.items) ids.insert(item.nId);
    }
  }
  for (int id : ToolbarButtons()) ids.insert(id);
  for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id) ids.insert(id);
  ids.erase(ID_SEPARATOR);
  for (int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Frame().GetCommandState(id).bEnabled, offered.count(id) != 0);
  }
  // A command that is not offered is not run when it is asked for.
  for (int id : {ID_WINDOW_NEW, ID_EDIT_COPY, ID_FILE_CLOSE}) Frame().OnCommand(id);
  EXPECT_EQ(WindowCount(), 0);
}

TEST_F(CommandTableTest, RecentFileEntriesShowTheirAmpersands) {
  const std::string app = WritePe(m_tree.Path("a&b.exe"), {});
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  QStringList texts;
  for (QAction* action : Frame().CurrentMenus().front()->actions()) {
    if (action->isVisible() && action->text().startsWith(QStringLiteral("&1 "))) texts << action->text();
  }
  // "&&" is a literal ampersand in a menu; a lone one would mark the next
  // character as the entry's mnemonic and vanish.
  EXPECT_EQ(texts, QStringList{QStringLiteral("&1 ") + FromPath(app).replace(QLatin1Char('&'), QStringLiteral("&&"))});
}

TEST_F(CommandTableTest, SelectionReachesTheCommandsThroughOneConnection) {
  Start();
  const std::string app = WritePe(m_tree.Path("app.exe"), {"GONE.DLL"});
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  CVelkinView* first = ActiveView();
  for (int i = 0; i < 3; ++i) Frame().UpdateCommandUI();
  Frame().OnCommand(ID_WINDOW_NEW);
  CVelkinView* second = ActiveView();
  ASSERT_NE(second, first);
  for (CVelkinView* view : {first, second}) EXPECT_EQ(CViewPeek::SelectionReceivers(view), 1);

  // A click in the new window changes the search commands at once.
  const int lh = second->LineHeight();
  QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, QPoint(3, 2 * lh + lh / 2));
  EXPECT_TRUE(Frame().Action(ID_LOCATE_DLL)->isEnabled());
  EXPECT_FALSE(Frame().Action(ID_LOCATE_USAGE)->isEnabled());
}

}  // namespace
}  // namespace shelltest
