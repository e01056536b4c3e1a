// The command states, the menus, the Window menu and the caption are
// refreshed once per pass of the event loop, however many documents an
// open brings, and are right whenever a menu is shown.

#include <QMenu>
#include <QSignalSpy>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "core/Messages.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

constexpr int kChain = 40;

class CommandUpdateTest : public ShellTest {
 protected:
  // m0.exe imports m1.dll, which imports m2.dll, and so on.
  void SetUp() override {
    ShellTest::SetUp();
    for (int i = 0; i < kChain; ++i) {
      std::vector<std::string> imports;
      if (i + 1 < kChain) imports.push_back("M" + std::to_string(i + 1) + ".DLL");
      WritePe(m_tree.Path("M" + std::to_string(i) + (i == 0 ? ".EXE" : ".DLL")), imports, i != 0);
    }
  }
  QMenu* Menu(const QString& title) {
    for (QMenu* menu : Frame().CurrentMenus()) {
      if (menu->title() == title) return menu;
    }
    return nullptr;
  }
  QStringList WindowEntries() {
    QStringList entries;
    for (QAction* action : Menu(QStringLiteral("&Window"))->actions()) {
      if (!action->isSeparator() && action->data().isNull()) entries << action->text();
    }
    return entries;
  }
};

TEST_F(CommandUpdateTest, ExplodeWalkRefreshesOnceAndLeavesTheStatesRight) {
  Start();
  Frame().OnCommand(ID_EXPLODE_REFERENCES);
  QSignalSpy refreshes(&Frame(), &CMainFrame::CommandsUpdated);
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("M0.EXE").c_str()), nullptr);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(WindowCount(), kChain);
  EXPECT_LE(refreshes.count(), 2) << "one refresh for the walk, not several per document";

  // The states are those of the documents now open.
  const QString active = Frame().MdiArea()->currentSubWindow()->windowTitle();
  EXPECT_EQ(Frame().windowTitle(), QString::fromLatin1(kAppName) + QStringLiteral(" - ") + active);
  EXPECT_TRUE(Frame().Action(ID_LOCATE_USAGE)->isEnabled());
  EXPECT_FALSE(Frame().Action(ID_LOCATE_DLL)->isEnabled());
  const QStringList entries = WindowEntries();
  // Nine windows, then More Windows for the rest.
  ASSERT_EQ(entries.size(), 10);
  EXPECT_EQ(entries.back(), QStringLiteral("&More Windows..."));
  EXPECT_EQ(entries.front(), QStringLiteral("&1 M0.EXE"));
}

// Changes that reach the frame by signals (windows made, activated, closed
// by their close box) are refreshed together on the next pass of the event
// loop, and at once when a menu opens before that. A selection changes the
// search commands at once.
TEST_F(CommandUpdateTest, ChangesAreRefreshedByTheNextPassOrWhenAMenuOpens) {
  Start();
  CVelkinDoc* doc = m_app->OpenDocumentFile(m_tree.Path("M1.DLL").c_str());
  ASSERT_NE(doc, nullptr);
  QSignalSpy refreshes(&Frame(), &CMainFrame::CommandsUpdated);
  for (int i = 0; i < 3; ++i) m_app->Template()->NewWindow(*doc);
  EXPECT_EQ(refreshes.count(), 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(refreshes.count(), 1);
  EXPECT_EQ(WindowEntries().size(), 4);
  // The caption names the document, not the window ("M1.DLL:4").
  EXPECT_EQ(Frame().windowTitle(), QString::fromLatin1(kAppName) + QStringLiteral(" - M1.DLL"));

  CVelkinView* view = ActiveView();
  ASSERT_NE(view, nullptr);
  view->SelectAt(QPoint(3, 2 * view->LineHeight() + 2));
  EXPECT_TRUE(Frame().Action(ID_LOCATE_DLL)->isEnabled());
  EXPECT_FALSE(Frame().Action(ID_LOCATE_USAGE)->isEnabled());

  // A window closed by its close box, and the Window menu opened before the
  // event loop runs again.
  Frame().MdiArea()->currentSubWindow()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  emit Menu(QStringLiteral("&Window"))->aboutToShow();
  EXPECT_EQ(WindowEntries().size(), 3);
  EXPECT_EQ(Frame().windowTitle(), QString::fromLatin1(kAppName) + QStringLiteral(" - M1.DLL"));

  // The last window closed the same way: the menus without a document.
  m_app->Template()->CloseDocument(*doc);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(Docs().empty());
  EXPECT_EQ(Frame().windowTitle(), QString::fromLatin1(kAppName));
  EXPECT_FALSE(Frame().Action(ID_FILE_CLOSE)->isEnabled());
  EXPECT_EQ(Menu(QStringLiteral("&Window")), nullptr);
}

}  // namespace
}  // namespace shelltest
