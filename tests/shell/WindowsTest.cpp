// Document windows as they are sized and placed: a fitted window shows
// every line, new windows are staggered inside the area, a window opened
// while another is maximised covers the area, Cascade leaves windows of a
// usable size, and the Window menu marks the active window only.

#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "ShellTest.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

// Opens small generated modules in the running frame and measures the document windows against the
// MDI area. SetUp writes LIBA.DLL and waits for the frame to be exposed; a test then goes through
// Open to a view, from the view to its window with FrameOf, and compares that window with
// AreaRect. Moves and resizes settle through the event loop, so events are processed between a
// change and the geometry reads that depend on it.
class WindowsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    WritePe(m_tree.Path("LIBA.DLL"), {}, true);
    Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
  }
  // A small module of its own name importing imports.
  CVelkinView* Open(const std::string& name, const std::vector<std::string>& imports) {
    const std::string path = WritePe(m_tree.Path(name), imports);
    EXPECT_NE(m_app->OpenDocumentFile(path.c_str()), nullptr);
    QApplication::processEvents();
    return ActiveView();
  }
  QMdiSubWindow* FrameOf(CVelkinView* view) { return qobject_cast<QMdiSubWindow*>(view->parentWidget()); }
  // A subwindow's geometry is relative to this viewport, so the two rectangles compare without
  // mapping.
  QRect AreaRect() { return Frame().MdiArea()->viewport()->rect(); }
  void ExpectInsideArea(QMdiSubWindow* window) {
    // Touching an edge counts as inside: in an area 300 wide, a window 300 wide passes at x 0 and
    // fails at x 1.
    EXPECT_TRUE(AreaRect().contains(window->geometry()))
        << "window " << window->geometry().x() << "," << window->geometry().y() << " "
        << window->width() << "x" << window->height() << " area " << AreaRect().width() << "x"
        << AreaRect().height();
  }
  void ExpectNoAreaScrollBars() {
    EXPECT_EQ(Frame().MdiArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(Frame().MdiArea()->verticalScrollBar()->maximum(), 0);
  }
};

TEST_F(WindowsTest, FittedWindowShowsEveryLine) {
  struct SCase {
    const char* name;
    std::vector<std::string> imports;
  };
  for (const SCase& c : {SCase{"three.exe", {"LIBA.DLL", "KERNEL32.dll", "GONE.DLL"}}, SCase{"one.exe", {"LIBA.DLL"}},
                         SCase{"none.exe", {}}}) {
    SCOPED_TRACE(c.name);
    CVelkinView* view = Open(c.name, c.imports);
    ASSERT_NE(view, nullptr);
    const QSize total = view->TotalSize();
    // The height has a floor and a ceiling: for content 120 high and a scroll bar 15 high, a
    // viewport of 120 to 135 passes.
    EXPECT_GE(view->viewport()->height(), total.height()) << "the last line is hidden";
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(view->viewport()->height(), total.height() + view->horizontalScrollBar()->height())
        << "shrunk to the content";
    ExpectInsideArea(FrameOf(view));
  }
}

TEST_F(WindowsTest, NewWindowsAreStaggeredInsideTheArea) {
  QPoint previous(-1, -1);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    CVelkinView* view = Open("doc" + std::to_string(i) + ".exe", {"LIBA.DLL"});
    ASSERT_NE(view, nullptr);
    QMdiSubWindow* window = FrameOf(view);
    ExpectInsideArea(window);
    const QPoint at = window->pos();
    if (i == 0) {
      EXPECT_EQ(at, QPoint(0, 0));
    } else {
      // Down and right of the one before, or back at the top left.
      EXPECT_TRUE((at.x() > previous.x() && at.y() > previous.y()) || at == QPoint(0, 0));
    }
    // Also updated after a return to the top left, so the stagger is measured afresh from there.
    previous = at;
  }
  ExpectNoAreaScrollBars();
}

TEST_F(WindowsTest, WindowOpenedWhileMaximisedCoversTheArea) {
  CVelkinView* first = Open("first.exe", {"LIBA.DLL"});
  ASSERT_NE(first, nullptr);
  FrameOf(first)->showMaximized();
  QApplication::processEvents();
  CVelkinView* second = Open("second.exe", {"LIBA.DLL", "GONE.DLL"});
  ASSERT_NE(second, nullptr);
  // Had the open added no window, the active view could still be the maximised first one, and the
  // checks below would pass on it.
  ASSERT_NE(second, first);
  QMdiSubWindow* window = FrameOf(second);
  EXPECT_TRUE(window->isMaximized());
  EXPECT_EQ(window->geometry(), AreaRect());
  EXPECT_EQ(Frame().MdiArea()->activeSubWindow(), window);
  // Restored, it has the fitted size, inside the area.
  window->showNormal();
  QApplication::processEvents();
  EXPECT_GE(second->viewport()->height(), second->TotalSize().height());
  ExpectInsideArea(window);
}

TEST_F(WindowsTest, CascadeLeavesWindowsOfAUsableSize) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(Open("c" + std::to_string(i) + ".exe", {"LIBA.DLL"}), nullptr);
  Frame().OnCommand(ID_WINDOW_CASCADE);
  QApplication::processEvents();
  const QRect area = AreaRect();
  std::vector<QPoint> corners;
  for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList()) {
    ExpectInsideArea(window);
    EXPECT_GE(window->width(), area.width() / 2);
    EXPECT_GE(window->height(), area.height() / 2);
    corners.push_back(window->pos());
  }
  // The list need not come in cascade order, so the corners are sorted by y; each must then lie
  // strictly right of and below the last, as in (0,0), (25,25), (50,50).
  std::sort(corners.begin(), corners.end(), [](QPoint a, QPoint b) { return a.y() < b.y(); });
  for (std::size_t i = 1; i < corners.size(); ++i) {
    EXPECT_GT(corners[i].x(), corners[i - 1].x());
    EXPECT_GT(corners[i].y(), corners[i - 1].y());
  }
  ExpectNoAreaScrollBars();
}

TEST_F(WindowsTest, WindowMenuChecksTheActiveWindowOnly) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(Open("w" + std::to_string(i) + ".exe", {"LIBA.DLL"}), nullptr);
  QMenu* windowMenu = nullptr;
  for (QMenu* menu : Frame().CurrentMenus()) {
    if (menu->title() == QStringLiteral("&Window")) windowMenu = menu;
  }
  ASSERT_NE(windowMenu, nullptr);
  Frame().UpdateCommandUI();
  QStringList checked, checkable;
  for (QAction* action : windowMenu->actions()) {
    // Document entries start with & and a digit from 1 to 9: "&3 w2.exe" is kept, while a text
    // like "&Cascade" is skipped because C sorts after 9. A separator's empty text fails the first
    // test, so at(1) is not reached.
    if (!action->text().startsWith(QLatin1Char('&')) || action->text().at(1) < QLatin1Char('1') ||
        action->text().at(1) > QLatin1Char('9')) {
      continue;
    }
    if (action->isCheckable()) checkable << action->text();
    if (action->isChecked()) checked << action->text();
  }
  // The window opened last is the active one; w2 is the third, hence the 3.
  EXPECT_EQ(checked, QStringList({QStringLiteral("&3 w2.exe")}));
  EXPECT_EQ(checkable, checked) << "no empty check boxes for the other windows";
}

}  // namespace
}  // namespace shelltest
