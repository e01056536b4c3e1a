// What a user of the frame sees: scroll bars that cover the drawn text and
// show the visible part, a failed open that changes nothing on screen, the
// recent files kept as soon as they change, new windows that never cover an
// open one's title, Tile one above another, the frame's own keys and system
// menu, a prompt for every menu item under the pointer, the caption, the
// dialogs where their templates place them, and a first placement inside
// the screen.

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "core/Messages.h"
#include "platform/ProfileFile.h"
#include "platform/StringArray.h"
#include "shell/DialogUnits.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"
#include "shell/WindowPlacement.h"

namespace shelltest {
namespace {

// LIBA.DLL is written for every test because it is the import Open gives a program by default; it
// lies in the same directory as the programs.
class FrameFaultsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    WritePe(m_tree.Path("LIBA.DLL"), {}, true);
  }
  // Writes a program, opens it and returns the view that is active once the events have run. A
  // failed open is recorded but does not stop the test, and the view is then whatever was active
  // before, so callers that use it check it first.
  CVelkinView* Open(const std::string& name, const std::vector<std::string>& imports = {"LIBA.DLL"}) {
    const std::string path = WritePe(m_tree.Path(name), imports);
    EXPECT_NE(m_app->OpenDocumentFile(path.c_str()), nullptr);
    QApplication::processEvents();
    return ActiveView();
  }
  // Gives null when the view's parent is not an MDI window, for instance when the view sits in
  // some other widget.
  static QMdiSubWindow* FrameOf(CVelkinView* view) { return qobject_cast<QMdiSubWindow*>(view->parentWidget()); }
  // Titles are compared with their ampersand, so callers pass "&File" and not "File". The list is
  // asked for anew on each call; null means no menu has that title.
  QMenu* Menu(const QString& title) {
    for (QMenu* menu : Frame().CurrentMenus()) {
      if (menu->title() == title) return menu;
    }
    return nullptr;
  }
  // Moves the pointer over item in its shown menu; the message pane's text.
  QString PromptOver(QMenu* menu, QAction* item) {
    // popup returns at once, where exec would block until the menu closed. The item's rectangle is
    // only dependable once the menu has been laid out and shown, hence the wait before it is asked
    // for.
    menu->popup(QPoint(0, 0));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QPoint at = menu->actionGeometry(item).center();
    QMouseEvent move(QEvent::MouseMove, at, menu->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The event goes straight to the menu, so the result does not depend on where the real pointer
    // is. The pane is read before the menu is hidden, as the prompt belongs to the open menu.
    QApplication::sendEvent(menu, &move);
    QApplication::processEvents();
    const QString text = Frame().MessagePaneText();
    menu->hide();
    return text;
  }
};

TEST_F(FrameFaultsTest, ScrollRangeIsTheDrawnTextAndThumbsShowTheVisiblePart) {
  Start();
  CVelkinView* view = Open("app.exe", {"LIBA.DLL", "GONE.DLL", "KERNEL32.dll"});
  ASSERT_NE(view, nullptr);
  // The widest drawn line: the title, a name, or an indented path.
  const QFontMetrics fm(view->font());
  int widest = fm.horizontalAdvance(ShownText(view->GetDocument().m_strPath.View()) + QStringLiteral(" (v4.00)"));
  // A path is drawn indented by five average characters, so it can be the widest line although its
  // text is shorter than another. With characters of 7 pixels, a path of 200 counts as 235 and
  // beats a name of 220.
  view->GetDocument().m_mapModules.ForEach([&](const CString& key, const CString& value) {
    widest = std::max({widest, fm.horizontalAdvance(ShownText(key.View())),
                       5 * fm.averageCharWidth() + fm.horizontalAdvance(ShownText(value.View()))});
  });
  EXPECT_EQ(view->TotalSize().width(), widest);

  // Maximised, the whole list fits: no scrolling into emptiness.
  FrameOf(view)->showMaximized();
  QApplication::processEvents();
  // Without room for the widest line the next two checks would say nothing about a needless scroll
  // range, so the test stops here.
  ASSERT_GE(view->viewport()->width(), widest);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());

  // Narrow and short: a page is what is in view.
  FrameOf(view)->showNormal();
  // Half the widest line is sure to need a horizontal bar, and four line heights leave little room
  // for the lines.
  FrameOf(view)->resize(widest / 2, 4 * view->LineHeight());
  QApplication::processEvents();
  EXPECT_EQ(view->horizontalScrollBar()->pageStep(), view->viewport()->width());
  EXPECT_EQ(view->verticalScrollBar()->pageStep(), view->viewport()->height());
  // The last scroll position brings the end of the widest line to the right edge. With a text of
  // 400 and a viewport of 180 the maximum is 220, and 220 + 180 is 400 again.
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), widest - view->viewport()->width());
}

TEST_F(FrameFaultsTest, FailedOpenChangesNothingOnScreen) {
  Start();
  CVelkinView* first = Open("first.exe");
  CVelkinView* second = Open("second.exe");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The window opened earlier is made active, so a failed open that falls back to the newest
  // window would be noticed.
  Frame().MdiArea()->setActiveSubWindow(FrameOf(first));
  QApplication::processEvents();
  const std::string text = m_tree.File("notes.txt", "just some text\n");
  // The spy is made after the switch above has settled, so it counts only activations that the
  // failed open causes, even ones that are undone before the active view is checked.
  QSignalSpy activations(Frame().MdiArea(), &QMdiArea::subWindowActivated);
  EXPECT_EQ(m_app->OpenDocumentFile(text.c_str()), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(activations.count(), 0);
  EXPECT_EQ(ActiveView(), first);
  EXPECT_EQ(WindowCount(), 2);
}

TEST_F(FrameFaultsTest, RecentFilesAreWrittenWhenTheyChange) {
  Start();
  const std::string path = WritePe(m_tree.Path("kept.exe"), {});
  ASSERT_NE(m_app->OpenDocumentFile(path.c_str()), nullptr);
  QApplication::processEvents();
  // No exit: a program killed now keeps the entry.
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File1", "<none>", ProfileFileName(), 1000), path);
}

TEST_F(FrameFaultsTest, NewWindowNeverCoversAnOpenWindowsTitle) {
  Start();
  std::vector<CVelkinView*> views;
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) views.push_back(Open(name));
  // Close the middle and the last, then open others: each lands where no
  // open window stands.
  const std::string reopened = views[1]->GetDocument().GetPathName().Str();
  // Two of the three windows go and the first stays, so a placement that merely counted open
  // windows could land on one that is still there.
  FrameOf(views[2])->close();
  FrameOf(views[1])->close();
  // processEvents does not run deletions put off with deleteLater, so they are sent by hand;
  // otherwise closed windows could still be counted below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  ASSERT_EQ(WindowCount(), 1);
  ASSERT_NE(m_app->OpenDocumentFile(reopened.c_str()), nullptr);
  QApplication::processEvents();
  Open("d.exe");
  std::vector<QPoint> corners;
  for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList()) {
    // Each corner is compared with the ones before it, which for three windows covers all three
    // pairs.
    for (const QPoint& other : corners) EXPECT_NE(window->pos(), other) << "one window over another";
    corners.push_back(window->pos());
  }
  EXPECT_EQ(corners.size(), 3u);
}

TEST_F(FrameFaultsTest, TilePutsTheWindowsOneAboveAnotherAcrossTheArea) {
  Start();
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) Open(name);
  // Remembered before the command, because tiling must put this window at the top and must also
  // leave it active.
  QMdiSubWindow* active = Frame().MdiArea()->activeSubWindow();
  Frame().OnCommand(ID_WINDOW_TILE_HORZ);
  const QRect area = Frame().MdiArea()->viewport()->rect();
  std::vector<QRect> tiles;
  for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList()) tiles.push_back(window->geometry());
  // The window list is not in order from top to bottom, so the tiles are sorted before each is
  // compared with the one above it.
  std::sort(tiles.begin(), tiles.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  ASSERT_EQ(tiles.size(), 3u);
  int top = 0;
  for (const QRect& tile : tiles) {
    EXPECT_EQ(tile.left(), 0);
    EXPECT_EQ(tile.width(), area.width());
    EXPECT_EQ(tile.top(), top);
    // QRect's bottom is its last row, not the one after it: a tile at 0 that is 100 high has
    // bottom 99, and the next must start at 100. Ending exactly at the area's height shows there
    // is no gap or overlap.
    top = tile.bottom() + 1;
  }
  EXPECT_EQ(top, area.height());
  EXPECT_EQ(active->geometry().top(), 0) << "the active window at the top";
  EXPECT_EQ(Frame().MdiArea()->activeSubWindow(), active);
}

TEST_F(FrameFaultsTest, FrameKeysAndChildSystemMenu) {
  Start();
  CVelkinView* first = Open("a.exe");
  CVelkinView* second = Open("b.exe");
  ASSERT_EQ(ActiveView(), second);
  // Shortcuts need an active window and a focused widget, so both are set before any key is sent.
  Frame().activateWindow();
  second->setFocus();
  QApplication::processEvents();

  QMenu* system = FrameOf(second)->systemMenu();
  ASSERT_NE(system, nullptr);
  QStringList texts;
  for (QAction* item : system->actions()) {
    // Text and shortcut are joined with a bar so one search checks both. "&Close|Ctrl+F4" has a
    // real shortcut; "Nex&t\tCtrl+F6|" ends at the bar, so its key is only written in the label
    // and the action itself holds none.
    if (item->isVisible() && !item->isSeparator()) texts << item->text() + QLatin1Char('|') + item->shortcut().toString();
  }
  EXPECT_FALSE(texts.join(u' ').contains(QStringLiteral("Top"))) << texts.join(u' ').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("&Close|Ctrl+F4"))) << texts.join(u' ').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Nex&t\tCtrl+F6|"))) << texts.join(u' ').toStdString();

  // Ctrl+F6 goes to the next window, Ctrl+F4 closes the active one.
  QTest::keyClick(second, Qt::Key_F6, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(ActiveView(), first);
  QTest::keyClick(first, Qt::Key_F4, Qt::ControlModifier);
  QApplication::processEvents();
  // The closed window is deleted later, so the deletion is forced before the windows are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(ActiveView(), second);
  // Ctrl+W stays beside it.
  QTest::keyClick(second, Qt::Key_W, Qt::ControlModifier);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_EQ(WindowCount(), 0);
}

TEST_F(FrameFaultsTest, EveryMenuItemUnderThePointerShowsItsPrompt) {
  Start();
  Open("a.exe");
  Open("b.exe");
  struct SCase {
    const char* menu;
    int id;
    const char* prompt;
  };
  // Disabled items: nothing handles them, or no entry is selected.
  for (const SCase& c : {SCase{"&File", ID_FILE_NEW, "Create a new document"},
                         SCase{"&File", ID_FILE_SAVE, "Save the active document"},
                         SCase{"&Edit", ID_EDIT_UNDO, "Undo the last action"},
                         SCase{"&Edit", ID_EDIT_PASTE, "Insert Clipboard contents"},
                         SCase{"&Search", ID_LOCATE_DLL, "Search for files providing this DLL module"}}) {
    SCOPED_TRACE(c.prompt);
    QMenu* menu = Menu(QString::fromLatin1(c.menu));
    ASSERT_NE(menu, nullptr);
    // Sent by hand so that whatever prepares the menu has run before the enabled state is read;
    // the menu itself opens only in PromptOver.
    emit menu->aboutToShow();
    // The point of these cases is that a disabled item shows a prompt too, so an enabled one would
    // prove nothing and stops the test.
    ASSERT_FALSE(Frame().Action(c.id)->isEnabled());
    EXPECT_EQ(PromptOver(menu, Frame().Action(c.id)), QString::fromLatin1(c.prompt));
  }
  // The Window menu's entries.
  QMenu* window = Menu(QStringLiteral("&Window"));
  emit window->aboutToShow();
  // Two documents are open, so the last entry is the second window and its text starts with "&2 ".
  QAction* entry = window->actions().last();
  ASSERT_TRUE(entry->text().startsWith(QStringLiteral("&2 "))) << entry->text().toStdString();
  EXPECT_EQ(entry->statusTip(), QString::fromLatin1(kMsgActivateWindow));
  // The child window's system menu.
  QMenu* system = Frame().MdiArea()->activeSubWindow()->systemMenu();
  for (QAction* item : system->actions()) {
    if (item->isVisible() && !item->isSeparator()) {
      EXPECT_FALSE(item->statusTip().isEmpty()) << item->text().toStdString();
    }
  }
}

TEST_F(FrameFaultsTest, CaptionNamesTheDocumentAndTheWindowOnlyWhenMaximised) {
  Start();
  CVelkinView* view = Open("LIBX.dll");
  // A second window on the same document gives the active one the number 2. The normal caption
  // leaves that number out, and only the maximised one shows it, as ":2" inside brackets.
  m_app->Template()->NewWindow(view->GetDocument());
  QApplication::processEvents();
  const QString app = QString::fromLatin1(kAppName);
  EXPECT_EQ(Frame().windowTitle(), app + QStringLiteral(" - LIBX.dll"));
  Frame().MdiArea()->activeSubWindow()->showMaximized();
  QApplication::processEvents();
  // The caption is refreshed by a direct call, so the check does not wait for the frame's own
  // refresh.
  Frame().UpdateCommandUI();
  EXPECT_EQ(Frame().windowTitle(), app + QStringLiteral(" - [LIBX.dll:2]"));
}

TEST_F(FrameFaultsTest, DialogsOpenWhereTheirTemplatesPlaceThem) {
  Start();
  // Away from the screen's corner, so that a position not measured from the frame would come out
  // different.
  Frame().move(40, 30);
  CVelkinView* view = Open("a.exe");
  ASSERT_NE(view, nullptr);
  QPoint about;
  QPoint aboutWanted;
  auto seen = OnNextModal([&](QWidget* modal) {
    about = modal->pos();
    const CDialogUnits du(*modal);
    // The template's place is in dialog units, which depend on the dialog's font, so they are
    // converted with the dialog that is open. They count from the first row below the menu bar,
    // hence the bottom row plus one.
    aboutWanted = Frame().mapToGlobal(QPoint(du.X(34), Frame().menuWidget()->geometry().bottom() + 1 + du.Y(22)));
  });
  Frame().OnCommand(ID_APP_ABOUT);
  ASSERT_TRUE(*seen);
  EXPECT_EQ(about, aboutWanted);

  CStringArray paths;
  paths.Add("/x/one.dll");
  CSearchResultsDlg results(view, &paths);
  // The dialog is never shown here: its place is already set when the constructor returns, at the
  // top left of the view's visible part.
  EXPECT_EQ(results.pos(), view->viewport()->mapToGlobal(QPoint(0, 0)));
}

// Also run with QT_SCALE_FACTOR=2, where the window's default size is larger
// than the screen.
TEST_F(FrameFaultsTest, FirstPlacementFitsTheScreen) {
  // Built by hand with default options and an empty argument list, so the frame takes its own
  // first size and place.
  m_app = std::make_unique<CVelkinApp>(SAppOptions{});
  ASSERT_TRUE(m_app->InitInstance(QStringList{}));
  QScreen* screen = Frame().screen();
  ASSERT_NE(screen, nullptr);
  // The available part leaves out panels and docks, so fitting here is stricter than fitting on
  // the whole screen.
  const QRect available = screen->availableGeometry();
  EXPECT_TRUE(available.contains(QRect(Frame().pos(), Frame().size())))
      << Frame().width() << "x" << Frame().height() << " on " << available.width() << "x" << available.height();
}

}  // namespace
}  // namespace shelltest
