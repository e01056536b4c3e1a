#pragma once
// Where document windows go in the MDI area: a new window is sized first
// (three quarters of the area, then fitted to its view), placed at the next
// staggered position from the top left, and shown in the state the area is
// in; Cascade overlaps the windows from the top left, each large enough to
// use.

class QMdiArea;
class QMdiSubWindow;

// Sizes, places and shows a new, still hidden document window, and makes it
// the active one. A maximised area stays maximised: the new window is
// maximised too and covers the area.
void ShowNewFrame(QMdiArea& area, QMdiSubWindow& frame);

// Window > Cascade: the windows that are not minimised overlap from the top
// left, each one title bar down and right of the one before, all of one size
// that keeps the last inside the area; the active window ends in front.
void CascadeFrames(QMdiArea& area);
