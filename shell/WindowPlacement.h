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

// Window > Tile: the windows that are not minimised one above another, each
// the area's width, the active one at the top. When there are too many for
// each to keep a title bar and a line, they fill further columns.
void TileFrames(QMdiArea& area);

// Gives a new document window the frame's own system menu: Close (Ctrl+F4)
// and Next (Ctrl+F6), with a status prompt for each item; "Stay on Top" is
// not offered. The main frame's Ctrl+F6 and Ctrl+W act on the active window.
void SetUpFrameSystemMenu(QMdiArea& area, QMdiSubWindow& frame);

// The status prompt of the Window menu's entries.
inline constexpr const char* kMsgActivateWindow = "Activate this window";
inline constexpr const char* kMsgNextWindow = "Switch to the next document window";
