#pragma once
// The main window: an MDI frame with the toolbar at the top and the status
// bar at the bottom. Its menus, shortcuts and bars are built from the
// resource tables; every command has one row in the command table, which
// gives its enabled and checked state and what it does.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

#include "core/Services.h"

class CProcessWindow;
class CVelkinApp;
class CVelkinDoc;
class CVelkinView;
class QLabel;
class QMdiArea;
struct SWindowName;
class QMenu;
class QToolBar;

struct SCommandState {
  bool bEnabled = false;
  bool bChecked = false;
};

class CMainFrame : public QMainWindow, public ISearchProgress {
  Q_OBJECT

 public:
  explicit CMainFrame(CVelkinApp& app);
  ~CMainFrame() override;

  QMdiArea* MdiArea() const { return m_pArea; }
  QToolBar* ToolBar() const { return m_pToolBar; }
  // The action of a command id (menus, toolbar and shortcuts share it).
  QAction* Action(int id) const;
  // The popups of the menu bar as it is now.
  std::vector<QMenu*> CurrentMenus() const;
  QString MessagePaneText() const;
  QLabel* IndicatorPane(int index) const;

  // The active document window's view and document, or null.
  CVelkinView* ActiveView() const;
  CVelkinDoc* ActiveDocument() const;
  // The active process window, or null.
  CProcessWindow* ActiveProcessWindow() const;
  // The process window of a document's program, made (and its reading
  // started) when it has none; activated.
  CProcessWindow* ShowProcessWindow(CVelkinDoc& doc);
  // The document's process window, or null.
  CProcessWindow* ProcessWindowOf(const CVelkinDoc& doc) const;

  SCommandState GetCommandState(int id) const;
  // Runs a command the way a menu item, button or shortcut would; a
  // disabled command does nothing.
  void OnCommand(int id);
  // Refreshes every command's state, the menu bar, the recent files, the
  // window list and the caption, at once.
  void UpdateCommandUI();
  // The same on the next pass of the event loop; any number of requests
  // before it make one refresh (an explode walk opens hundreds of windows),
  // and an UpdateCommandUI in between answers them.
  void RequestCommandUI();
  // Stops following the document windows; the program is ending.
  void Detach();

  void OnSearchProgress(int directories, int candidates) override;
  void OnSearchDone(int directories, int candidates) override;
  // An explode walk's progress in the message pane; the window is painted
  // again at most every tenth of a second, with no user input taken.
  void OnExplodeProgress(int opened, int pending);
  // Puts the message pane back to its idle text.
  void ClearProgress();
  // Closes the windows whose close was asked for during a search, then the
  // main window if that was asked for; true when the main window closed.
  bool CloseKeptWindows();

 signals:
  // The command states and menus were refreshed.
  void CommandsUpdated();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct SCommandRow {
    int nId;
    std::function<SCommandState(const CMainFrame&)> state;
    std::function<void(CMainFrame&)> handler;  // empty: nothing handles it
  };
  static const std::vector<SCommandRow>& CommandTable();
  static const SCommandRow* FindCommand(int id);

  void FitToScreen();
  void WatchMenuPrompts(QMenu* menu);
  void CreateActions();
  QMenu* BuildPopup(const struct SPopup& popup, bool isDocumentMenu);
  void CreateToolBar();
  void CreateStatusBar();
  void SetMenuSet(bool documentMenus);
  void UpdateActionStates();
  void UpdateRecentFiles();
  void UpdateWindowList();
  // The document windows the Window menu lists, in creation order.
  std::vector<QMdiSubWindow*> ListedWindows() const;
  SWindowName NameOf(QMdiSubWindow* window) const;
  void ActivateWindow(QMdiSubWindow* window);
  void OnMoreWindows();
  void UpdateTitle();
  void UpdateIndicators();
  void ArrangeIcons();
  void OnSubWindowActivated(QMdiSubWindow* window);
  // Closes the process windows of documents that have closed.
  void CloseOrphanProcessWindows();

  CVelkinApp& m_app;
  QMdiArea* m_pArea = nullptr;
  QToolBar* m_pToolBar = nullptr;
  QLabel* m_pMessagePane = nullptr;
  std::vector<QLabel*> m_indicators;
  std::map<int, QAction*> m_actions;
  std::vector<QMenu*> m_mainMenus;
  std::vector<QMenu*> m_documentMenus;
  bool m_bDocumentMenus = false;
  QAction* m_pRecentPlaceholder = nullptr;
  std::vector<QAction*> m_recentActions;
  QMenu* m_pWindowMenu = nullptr;
  std::vector<QAction*> m_windowActions;
  QElapsedTimer m_progressClock;
  bool m_bUpdatePending = false;
  // Closes asked for while a search ran.
  std::vector<QPointer<QMdiSubWindow>> m_keptCloses;
  bool m_bCloseKept = false;
  // One process window per document.
  std::map<const CVelkinDoc*, QPointer<QMdiSubWindow>> m_processWindows;
};
