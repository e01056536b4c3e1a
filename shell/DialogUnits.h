#pragma once
// Dialog layouts are given in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down.

#include <QFontMetrics>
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
