#pragma once
// The Window menu's list of document windows at scale: the first nine, then
// "More Windows..." with a dialog of every window, its full path and a
// filter. Windows whose titles are the same (one module name in several
// folders) are told apart by as much of their folders as it takes.

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLineEdit;
class QMdiSubWindow;
class QTreeWidget;

// How many windows the Window menu lists before "More Windows...".
inline constexpr int kWindowMenuEntries = 9;
inline constexpr const char* kMsgMoreWindows = "Show every window, with its path and a filter";

struct SWindowName {
  QString title;      // the window's own title
  std::string path;   // the full path of its document
};

// The names the Window menu and the More Windows dialog show: each title,
// and for titles shared by windows of different files, the title followed
// by " (" the last folders of its path, as few as tell them all apart, ")",
// with "…/" before them when the folder is not given whole.
std::vector<QString> DistinctWindowNames(const std::vector<SWindowName>& windows);

// Every window with its name and full path, a filter that keeps the lines
// whose name or path holds its text (letter case aside), and OK (Enter, a
// double-click) that activates the selected one.
class CMoreWindowsDlg : public QDialog {
  Q_OBJECT

 public:
  CMoreWindowsDlg(QWidget* parent, const std::vector<QMdiSubWindow*>& windows, const std::vector<QString>& names,
                  const std::vector<std::string>& paths, QMdiSubWindow* current);

  QLineEdit* Filter() const { return m_pFilter; }
  QTreeWidget* List() const { return m_pList; }
  // The window of the selected line, or null.
  QMdiSubWindow* Selected() const;
  // The names on the lines the filter keeps, in list order.
  QStringList VisibleNames() const;

 private:
  void ApplyFilter(const QString& text);

  QLineEdit* m_pFilter;
  QTreeWidget* m_pList;
  std::vector<QMdiSubWindow*> m_windows;
};
