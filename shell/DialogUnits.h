#pragma once
// Dialog layouts are given in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down.

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QMainWindow>
#include <QRect>
#include <QWidget>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QWidget& dialog) {
    const QFontMetrics fm(dialog.font());
    m_nBaseX = fm.averageCharWidth();
    m_nBaseY = fm.height();
  }
  int X(int du) const { return du * m_nBaseX / 4; }
  int Y(int du) const { return du * m_nBaseY / 8; }
  QRect Rect(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }
  QSize Size(int cx, int cy) const { return {X(cx), Y(cy)}; }

 private:
  int m_nBaseX;
  int m_nBaseY;
};

// Places a dialog at a point of its owner's client area, given in the
// dialog's units, as a dialog template's position is: the client area of a
// main window starts below its menu bar, that of a scrolling view inside its
// frame.
inline void PlaceInOwner(QWidget& dialog, const QWidget* owner, int x, int y) {
  if (owner == nullptr) return;
  QPoint origin(0, 0);
  if (auto* main = qobject_cast<const QMainWindow*>(owner); main != nullptr && main->menuWidget() != nullptr) {
    origin.setY(main->menuWidget()->geometry().bottom() + 1);
  }
  const QWidget* client = owner;
  if (auto* view = qobject_cast<const QAbstractScrollArea*>(owner)) client = view->viewport();
  const CDialogUnits du(dialog);
  dialog.move(client->mapToGlobal(origin + QPoint(du.X(x), du.Y(y))));
}
