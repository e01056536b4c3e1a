#include "shell/WindowPlacement.h"

#include <QMdiArea>
#include <QAction>
#include <QFontMetrics>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStyle>
#include <QVariant>

#include <algorithm>
#include <set>
#include <vector>

#include "shell/VelkinView.h"

namespace {

// The next staggered slot is kept on the area, as the window system keeps
// its next default position.
constexpr const char* kNextSlot = "velkinNextSlot";

// One step of the stagger: a title bar's height plus the window's border.
int StaggerStep(const QMdiSubWindow& frame) {
  const int titleBar = frame.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &frame);
  const int border = frame.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &frame);
  return std::max(8, titleBar + border);
}

bool Fits(const QRect& area, const QPoint& at, const QSize& size) {
  return at.x() + size.width() <= area.width() && at.y() + size.height() <= area.height();
}

}  // namespace

void ShowNewFrame(QMdiArea& area, QMdiSubWindow& frame) {
  QMdiSubWindow* current = area.currentSubWindow();
  const bool maximised = current != nullptr && current != &frame && current->isMaximized();

  // Size first: three quarters of the area, then shrunk to the view.
  const QRect client = area.viewport()->rect();
  frame.resize(std::max(200, client.width() * 3 / 4), std::max(150, client.height() * 3 / 4));
  if (auto* view = qobject_cast<CVelkinView*>(frame.widget())) view->OnUpdate();

  // Then the place: the first step down and right from the top left that no
  // open window stands at, so a window never covers another's title; when
  // every slot that fits is taken, the next one in turn.
  const int step = StaggerStep(frame);
  std::set<int> taken;
  for (QMdiSubWindow* window : area.subWindowList()) {
    if (window == &frame || !window->isVisible() || window->isMinimized()) continue;
    const QPoint pos = window->pos();
    if (pos.x() == pos.y() && pos.x() % step == 0) taken.insert(pos.x() / step);
  }
  int slot = 0;
  while (taken.count(slot) != 0 && (slot == 0 || Fits(client, QPoint(slot * step, slot * step), frame.size()))) {
    ++slot;
  }
  if (slot > 0 && !Fits(client, QPoint(slot * step, slot * step), frame.size())) {
    slot = area.property(kNextSlot).toInt();
    if (slot > 0 && !Fits(client, QPoint(slot * step, slot * step), frame.size())) slot = 0;
  }
  area.setProperty(kNextSlot, slot + 1);
  frame.move(slot * step, slot * step);
  // The MDI area places each window it is given by the least overlap with
  // every window it knows to have been moved, which makes each new window
  // cost as much as all before it (an explode walk of hundreds of windows
  // would take seconds): the windows are placed here, and the area is not
  // told they were.
  frame.setAttribute(Qt::WA_Moved, false);

  // Then show, in the state the area is in.
  if (maximised) {
    frame.showMaximized();
  } else {
    frame.show();
  }
  area.setActiveSubWindow(&frame);
}

void CascadeFrames(QMdiArea& area) {
  QMdiSubWindow* active = area.activeSubWindow();
  std::vector<QMdiSubWindow*> windows;
  for (QMdiSubWindow* window : area.subWindowList(QMdiArea::CreationOrder)) {
    if (window->isVisible() && !window->isMinimized() && window != active) windows.push_back(window);
  }
  if (active != nullptr && active->isVisible() && !active->isMinimized()) windows.push_back(active);
  if (windows.empty()) return;

  const QRect client = area.viewport()->rect();
  const int step = StaggerStep(*windows.front());
  // As many in one run as keep each window at least half the area in both
  // directions; further windows start a new run at the top left.
  const int room = std::min(client.width(), client.height()) / 2;
  const int perRun = std::clamp(room / step + 1, 1, static_cast<int>(windows.size()));
  const QSize size(client.width() - (perRun - 1) * step, client.height() - (perRun - 1) * step);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    QMdiSubWindow* window = windows[i];
    if (window->isMaximized()) window->showNormal();
    const int slot = static_cast<int>(i) % perRun;
    window->setGeometry(QRect(QPoint(slot * step, slot * step), size));
    window->raise();
  }
  area.setProperty(kNextSlot, 0);
  if (active != nullptr) area.setActiveSubWindow(active);
}

void TileFrames(QMdiArea& area) {
  QMdiSubWindow* active = area.activeSubWindow();
  std::vector<QMdiSubWindow*> windows;
  if (active != nullptr && active->isVisible() && !active->isMinimized()) windows.push_back(active);
  for (QMdiSubWindow* window : area.subWindowList(QMdiArea::CreationOrder)) {
    if (window->isVisible() && !window->isMinimized() && window != active) windows.push_back(window);
  }
  if (windows.empty()) return;
  const QRect client = area.viewport()->rect();
  const int count = static_cast<int>(windows.size());
  const int least = StaggerStep(*windows.front()) + 2 * QFontMetrics(windows.front()->font()).height();
  const int perColumn = std::clamp(client.height() / std::max(1, least), 1, count);
  const int columns = (count + perColumn - 1) / perColumn;
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* window = windows[static_cast<std::size_t>(i)];
    if (window->isMaximized()) window->showNormal();
    const int column = i / perColumn;
    const int row = i % perColumn;
    const int inColumn = std::min(perColumn, count - column * perColumn);
    const int left = client.width() * column / columns;
    const int right = client.width() * (column + 1) / columns;
    const int top = client.height() * row / inColumn;
    const int bottom = client.height() * (row + 1) / inColumn;
    window->setGeometry(QRect(left, top, right - left, bottom - top));
  }
  area.setProperty(kNextSlot, 0);
  if (active != nullptr) area.setActiveSubWindow(active);
}

void SetUpFrameSystemMenu(QMdiArea& area, QMdiSubWindow& frame) {
  QMenu* menu = frame.systemMenu();
  if (menu == nullptr) return;
  // Qt's items, known by their place in the menu: Restore, Move, Size,
  // Minimize, Maximize, Stay on Top, a separator, Close.
  const QList<QAction*> items = menu->actions();
  const char* const prompts[] = {"Restore the window to normal size",
                                 "Change the window position",
                                 "Change the window size",
                                 "Reduce the window to an icon",
                                 "Enlarge the window to full size",
                                 nullptr,
                                 nullptr,
                                 "Close the active window"};
  QAction* close = nullptr;
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = items[i];
    if (i == 5 && !item->isSeparator()) {
      item->setVisible(false);  // Stay on Top
      continue;
    }
    if (i < static_cast<int>(std::size(prompts)) && prompts[i] != nullptr) item->setStatusTip(QString::fromLatin1(prompts[i]));
    if (i == 7) close = item;
  }
  // One shortcut per window, as Qt gives it: Ctrl+F4 on Close. Ctrl+W and
  // Ctrl+F6 belong to the main frame (CMainFrame), so hundreds of windows
  // do not each carry them; the menu shows Ctrl+F6 beside Next.
  if (close != nullptr) close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
  auto* next = new QAction(QStringLiteral("Nex&t\tCtrl+F6"), &frame);
  next->setStatusTip(QString::fromLatin1(kMsgNextWindow));
  QObject::connect(next, &QAction::triggered, &area, [&area] { area.activateNextSubWindow(); });
  menu->addSeparator();
  menu->addAction(next);
}
