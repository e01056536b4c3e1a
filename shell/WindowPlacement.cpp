#include "shell/WindowPlacement.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QVariant>

#include <algorithm>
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

  // Then the place: the next step down and right, back at the top left when
  // the window would not fit there.
  const int step = StaggerStep(frame);
  int slot = area.property(kNextSlot).toInt();
  QPoint at(slot * step, slot * step);
  if (slot > 0 && !Fits(client, at, frame.size())) {
    slot = 0;
    at = QPoint(0, 0);
  }
  area.setProperty(kNextSlot, slot + 1);
  frame.move(at);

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
