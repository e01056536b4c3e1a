#include "shell/MainFrame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>
#include <set>

#ifdef VELKIN_HAVE_X11
#include <QGuiApplication>
#include <X11/XKBlib.h>
#endif

#include "core/Messages.h"
#include "core/VelkinDoc.h"
#include "shell/DocTemplate.h"
#include "shell/ModuleDetailsDialog.h"
#include "shell/ProcessWindow.h"
#include "shell/QtServices.h"
#include "shell/RecentFileList.h"
#include "shell/Resources.h"
#include "shell/VelkinApp.h"
#include "shell/VelkinView.h"
#include "shell/WindowList.h"
#include "shell/WindowPlacement.h"

namespace {

// The toolbar images: 16 x 15 pixels each, side by side.
constexpr int kImageWidth = 16;
constexpr int kImageHeight = 15;

// UpdateActionStates copies bChecked only to checkable actions, so a command whose row reports a
// check state must also be listed here.
bool IsCheckable(int id) {
  return id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR || id == ID_EXPLODE_REFERENCES;
}

#ifdef VELKIN_HAVE_X11
// Whether a named keyboard indicator ("Caps Lock" ...) is lit; nullopt when
// the display cannot tell.
std::optional<bool> X11Indicator(const char* name) {
  // The interface is null when Qt runs on another platform plugin, such as Wayland, even in a
  // build with X11 support.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return std::nullopt;
  Display* display = x11->display();
  // True asks only for an atom that already exists: an indicator name unknown to the server gives
  // None, and the query adds no atom of its own.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return std::nullopt;
  Bool on = False;
  if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
  return on != False;
}
#endif

// The local file a dropped URL names, as the bytes of its path (empty for
// anything else). The path is taken percent-encoded and decoded byte by
// byte: a file name that is not UTF-8 keeps its bytes, where QUrl's own
// decoding would replace them.
QByteArray LocalFileBytes(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  // The fully encoded path is plain ASCII, so toLatin1 loses nothing. "%E9" becomes the single
  // byte 0xE9 although that is not valid UTF-8.
  QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
    path = "//" + host.toUtf8() + path;
  }
  return path;
}

}  // namespace

CMainFrame::CMainFrame(CVelkinApp& app) : m_app(app) {
  setWindowTitle(LoadString(IDR_MAINFRAME));
  setWindowIcon(QIcon(QStringLiteral(":/velkin/app.png")));
  m_pArea = new QMdiArea(this);
  m_pArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_pArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(m_pArea);

  CreateActions();
  for (const SPopup& popup : MainFrameMenu()) m_mainMenus.push_back(BuildPopup(popup, false));
  for (const SPopup& popup : DocumentMenu()) m_documentMenus.push_back(BuildPopup(popup, true));
  CreateToolBar();
  CreateStatusBar();
  SetMenuSet(false);

  connect(m_pArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
  connect(m_app.Template(), &CDocTemplate::Changed, this, &CMainFrame::RequestCommandUI);
  connect(m_app.Template(), &CDocTemplate::Changed, this, &CMainFrame::CloseOrphanProcessWindows);
  // Each view's selection changes the search commands' state, at once: the
  // toolbar shows it, and only the states need refreshing.
  connect(m_app.Template(), &CDocTemplate::FrameCreated, this, [this](CVelkinView* view) {
    connect(view, &CVelkinView::SelectionChanged, this, &CMainFrame::UpdateActionStates);
    connect(view, &CVelkinView::SearchStarted, &m_app, &CVelkinApp::BeginSearch);
    connect(view, &CVelkinView::SearchEnded, &m_app, &CVelkinApp::EndSearch);
    // A document window asked to close during a search closes after it.
    if (QWidget* window = view->parentWidget()) window->installEventFilter(this);
    if (auto* window = qobject_cast<QMdiSubWindow*>(view->parentWidget()); window && window->systemMenu()) {
      WatchMenuPrompts(window->systemMenu());
    }
  });
  resize(760, 540);
  FitToScreen();
  UpdateCommandUI();
}

void CMainFrame::FitToScreen() {
  // The first placement fits the screen's available area, whatever the
  // scale: the title bar and borders the window manager adds are not known
  // before the window shows, so room is left for them.
  QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QSize decoration(16, 48);
  const QSize room = (available.size() - decoration).expandedTo(QSize(200, 150));
  if (size().width() <= room.width() && size().height() <= room.height()) return;
  resize(size().boundedTo(room));
  move(available.topLeft());
}

// The MDI area and its views are children, deleted by the base class after the CMainFrame members
// are gone. Disconnecting first keeps signals sent during that deletion from reaching slots that
// use those members.
CMainFrame::~CMainFrame() { Detach(); }

void CMainFrame::Detach() {
  disconnect(m_pArea, nullptr, this, nullptr);
  if (m_app.Template() != nullptr) disconnect(m_app.Template(), nullptr, this, nullptr);
  for (auto* view : m_pArea->findChildren<CVelkinView*>()) disconnect(view, nullptr, this, nullptr);
  // The child frames tell their state changes to the frame: one that closes
  // while the frame is taken apart must not reach it.
  for (QMdiSubWindow* window : m_pArea->subWindowList()) disconnect(window, nullptr, this, nullptr);
}

void CMainFrame::CreateActions() {
  // One action per command of the menus, the toolbar and the shortcuts.
  std::set<int> ids;
  for (auto menu : {MainFrameMenu(), DocumentMenu()}) {
    for (const SPopup& popup : menu) {
      for (const SMenuItem& item : popup.items) {
        if (item.nId != ID_SEPARATOR && item.nId != ID_FILE_MRU_FILE1) ids.insert(item.nId);
      }
    }
  }
  for (int id : ToolbarButtons()) {
    if (id != ID_SEPARATOR) ids.insert(id);
  }
  for (const SAccelerator& accel : AcceleratorTable()) ids.insert(accel.nId);

  for (int id : ids) {
    auto* action = new QAction(this);
    action->setData(id);
    action->setStatusTip(CommandPrompt(id));
    const QString tip = LoadString(id).section(QLatin1Char('\n'), 1, 1);
    if (!tip.isEmpty()) {
      action->setToolTip(tip);
      action->setIconText(tip);
    }
    action->setCheckable(IsCheckable(id));
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    addAction(action);  // the shortcuts work whichever menu is shown
    m_actions[id] = action;
  }
  // Menu texts: the first menu that names a command gives its text.
  for (auto menu : {DocumentMenu(), MainFrameMenu()}) {
    for (const SPopup& popup : menu) {
      for (const SMenuItem& item : popup.items) {
        if (item.pszText != nullptr && m_actions.count(item.nId)) {
          m_actions[item.nId]->setText(QString::fromLatin1(item.pszText));
        }
      }
    }
  }
  std::map<int, QList<QKeySequence>> keys;
  for (const SAccelerator& accel : AcceleratorTable()) keys[accel.nId].append(QKeySequence(accel.key));
  for (auto& [id, list] : keys) m_actions[id]->setShortcuts(list);

  // The frame's keys for its document windows: Ctrl+F6 for the next one,
  // and Ctrl+W beside each window's own Ctrl+F4 to close the active one.
  auto* nextWindow = new QAction(this);
  nextWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
  connect(nextWindow, &QAction::triggered, this, [this] { m_pArea->activateNextSubWindow(); });
  addAction(nextWindow);
  auto* closeWindow = new QAction(this);
  closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(closeWindow, &QAction::triggered, this, [this] {
    if (QMdiSubWindow* window = m_pArea->activeSubWindow()) window->close();
  });
  addAction(closeWindow);

  m_pRecentPlaceholder = new QAction(QStringLiteral("Recent File"), this);
  m_pRecentPlaceholder->setEnabled(false);
  for (int i = 0; i < CRecentFileList::kSize; ++i) {
    auto* action = new QAction(this);
    action->setStatusTip(CommandPrompt(ID_FILE_MRU_FILE1 + i));
    connect(action, &QAction::triggered, this, [this, i] { OnCommand(ID_FILE_MRU_FILE1 + i); });
    m_recentActions.push_back(action);
  }
}

QMenu* CMainFrame::BuildPopup(const SPopup& popup, bool isDocumentMenu) {
  auto* menu = new QMenu(QString::fromLatin1(popup.pszTitle), this);
  for (const SMenuItem& item : popup.items) {
    if (item.nId == ID_SEPARATOR) {
      menu->addSeparator();
    } else if (item.nId == ID_FILE_MRU_FILE1) {
      menu->addAction(m_pRecentPlaceholder);
      for (QAction* action : m_recentActions) menu->addAction(action);
    } else {
      menu->addAction(m_actions.at(item.nId));
    }
  }
  if (isDocumentMenu && popup.items.size() > 0 && popup.items.front().nId == ID_WINDOW_NEW) {
    m_pWindowMenu = menu;
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateWindowList);
  }
  // A menu always opens with the states as they are now, whatever refresh
  // is still waiting.
  connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
  WatchMenuPrompts(menu);
  return menu;
}

void CMainFrame::WatchMenuPrompts(QMenu* menu) {
  // Qt shows the prompt of the enabled item under the pointer; the filter
  // shows a disabled item's too, and the pane goes back to idle when the
  // menu closes.
  menu->installEventFilter(this);
  menu->setMouseTracking(true);
  connect(menu, &QMenu::aboutToHide, this, [this] { statusBar()->clearMessage(); });
}

void CMainFrame::CreateToolBar() {
  m_pToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
  m_pToolBar->setObjectName(QStringLiteral("toolbar"));
  m_pToolBar->setMovable(false);
  m_pToolBar->setFloatable(false);
  m_pToolBar->setIconSize(QSize(kImageWidth, kImageHeight));
  m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_pToolBar->toggleViewAction()->setVisible(false);
  const QPixmap strip(QStringLiteral(":/velkin/toolbar.png"));
  int image = 0;
  for (int id : ToolbarButtons()) {
    if (id == ID_SEPARATOR) {
      m_pToolBar->addSeparator();
      continue;
    }
    QAction* action = m_actions.at(id);
    if (!strip.isNull()) {
      action->setIcon(QIcon(strip.copy(image * kImageWidth, 0, kImageWidth, kImageHeight)));
    }
    ++image;
    m_pToolBar->addAction(action);
  }
  // The process window's button, after the table's buttons.
  m_pToolBar->addSeparator();
  QAction* process = m_actions.at(ID_PROCESS);
  process->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  m_pToolBar->addAction(process);
  addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  m_pMessagePane = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE));
  // An ordinary widget is covered while showMessage has a text up and returns after clearMessage.
  // The permanent panes added below stay visible throughout.
  bar->addWidget(m_pMessagePane, 1);
  for (int id : StatusIndicators()) {
    if (id == ID_SEPARATOR) continue;
    // Each indicator is as wide as its text.
    auto* pane = new QLabel;
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setAlignment(Qt::AlignCenter);
    // The label is blank while its key is off, so the full text is kept as a property for
    // UpdateIndicators to put back.
    pane->setProperty("indicatorText", LoadString(id));
    // Fixed, so the bar does not shift as the text comes and goes. A text 30 pixels wide in a
    // frame of width 1 gives 30 + 2 + 8 = 40. The frame style has to be set before this, since
    // frameWidth depends on it.
    pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(LoadString(id)) + 2 * pane->frameWidth() + 8);
    bar->addPermanentWidget(pane);
    m_indicators.push_back(pane);
  }
  UpdateIndicators();
#ifdef VELKIN_HAVE_X11
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // A lock key can change without any event reaching this window, so the state is polled four
    // times a second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    timer->start(250);
  }
#endif
}

void CMainFrame::UpdateIndicators() {
  static const char* const kX11Names[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
  // Panes and names are matched by position, so the non-separator entries of StatusIndicators must
  // come in the order of kX11Names. A further pane would stay blank.
  for (std::size_t i = 0; i < m_indicators.size(); ++i) {
    bool on = false;
#ifdef VELKIN_HAVE_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb") && i < std::size(kX11Names)) {
      // An indicator the display cannot report on is shown as off.
      on = X11Indicator(kX11Names[i]).value_or(false);
    }
#else
    (void)kX11Names;
#endif
    m_indicators[i]->setText(on ? m_indicators[i]->property("indicatorText").toString() : QString());
  }
}

QAction* CMainFrame::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

std::vector<QMenu*> CMainFrame::CurrentMenus() const { return m_bDocumentMenus ? m_documentMenus : m_mainMenus; }

// A temporary message, such as a command prompt or the search progress, covers the idle pane and
// therefore comes first.
QString CMainFrame::MessagePaneText() const {
  const QString message = statusBar()->currentMessage();
  return message.isEmpty() ? m_pMessagePane->text() : message;
}

QLabel* CMainFrame::IndicatorPane(int index) const {
  return index >= 0 && index < static_cast<int>(m_indicators.size()) ? m_indicators[static_cast<std::size_t>(index)]
                                                                      : nullptr;
}

void CMainFrame::SetMenuSet(bool documentMenus) {
  // The test for an empty menu bar lets the constructor's first call through: m_bDocumentMenus is
  // already false then, but no menu has been added yet.
  if (documentMenus == m_bDocumentMenus && !menuBar()->actions().isEmpty()) return;
  m_bDocumentMenus = documentMenus;
  // This only takes the popups off the bar. They are children of the frame, so they survive and
  // can be added again at the next switch.
  menuBar()->clear();
  for (QMenu* menu : CurrentMenus()) menuBar()->addMenu(menu);
}

// Null both when no document window is current and when the window holds a widget that is not a
// CVelkinView.
CVelkinView* CMainFrame::ActiveView() const {
  // activeSubWindow is null while a window outside the MDI area, such as a dialog, is active.
  // currentSubWindow still names the document window in that case, so it is asked first.
  QMdiSubWindow* current = m_pArea->currentSubWindow();
  if (current == nullptr) current = m_pArea->activeSubWindow();
  return current == nullptr ? nullptr : qobject_cast<CVelkinView*>(current->widget());
}

CVelkinDoc* CMainFrame::ActiveDocument() const {
  CVelkinView* view = ActiveView();
  return view == nullptr ? nullptr : &view->GetDocument();
}

CProcessWindow* CMainFrame::ActiveProcessWindow() const {
  QMdiSubWindow* current = m_pArea->currentSubWindow();
  if (current == nullptr) current = m_pArea->activeSubWindow();
  return current == nullptr ? nullptr : qobject_cast<CProcessWindow*>(current->widget());
}

CProcessWindow* CMainFrame::ProcessWindowOf(const CVelkinDoc& doc) const {
  const auto found = m_processWindows.find(&doc);
  if (found == m_processWindows.end() || !found->second) return nullptr;
  return qobject_cast<CProcessWindow*>(found->second->widget());
}

CProcessWindow* CMainFrame::ShowProcessWindow(CVelkinDoc& doc) {
  if (CProcessWindow* open = ProcessWindowOf(doc)) {
    auto* frame = qobject_cast<QMdiSubWindow*>(open->parentWidget());
    if (frame != nullptr) {
      if (frame->isMinimized()) frame->showNormal();
      m_pArea->setActiveSubWindow(frame);
    }
    return open;
  }
  auto* window = new CProcessWindow(doc.m_strPath.Str());
  QMdiSubWindow* frame = m_pArea->addSubWindow(window);
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setWindowIcon(windowIcon());
  m_processWindows[&doc] = frame;
  // Save As and Copy become available once the process is read.
  connect(window, &CProcessWindow::Ready, this, &CMainFrame::UpdateActionStates);
  frame->show();
  // The rest of the area from where it was placed: the window has much to
  // show.
  const QSize room = m_pArea->viewport()->size() - QSize(frame->x(), frame->y());
  frame->resize(std::max(frame->width(), room.width()), std::max(frame->height(), room.height()));
  m_pArea->setActiveSubWindow(frame);
  return window;
}

void CMainFrame::CloseOrphanProcessWindows() {
  const std::vector<CVelkinDoc*> docs = m_app.Template()->Documents();
  for (auto it = m_processWindows.begin(); it != m_processWindows.end();) {
    if (!it->second || std::find(docs.begin(), docs.end(), it->first) == docs.end()) {
      if (it->second) it->second->close();
      it = m_processWindows.erase(it);
    } else {
      ++it;
    }
  }
}

const std::vector<CMainFrame::SCommandRow>& CMainFrame::CommandTable() {
  // One row per command: the rule for its state and what it does. The
  // commands of the active view and its document are offered only while a
  // document window is active; a row without a handler is never available.
  using Frame = CMainFrame;
  auto never = [](const Frame&) { return SCommandState{}; };
  auto always = [](const Frame&) { return SCommandState{true, false}; };
  auto withView = [](const Frame& f) { return SCommandState{f.ActiveView() != nullptr, false}; };
  // A document window or a process window.
  auto withWindow = [](const Frame& f) {
    return SCommandState{f.ActiveView() != nullptr || f.ActiveProcessWindow() != nullptr, false};
  };
  // A process window whose process has been read.
  auto processRead = [](const Frame& f) {
    return f.ActiveProcessWindow() != nullptr && f.ActiveProcessWindow()->Session() != nullptr;
  };
  static const std::vector<SCommandRow> table = [&] {
    std::vector<SCommandRow> rows = {
        // nothing handles these
        {ID_FILE_NEW, never, nullptr},
        {ID_FILE_SAVE, never, nullptr},
        {ID_EDIT_CUT, never, nullptr},
        {ID_EDIT_PASTE, never, nullptr},
        {ID_EDIT_UNDO, never, nullptr},
        {ID_NEXT_PANE, never, nullptr},
        {ID_PREV_PANE, never, nullptr},
        // the active view
        {ID_LOCATE_DLL,
         [](const Frame& f) { return SCommandState{f.ActiveView() != nullptr && f.ActiveView()->IsLocateDllEnabled()}; },
         [](Frame& f) { f.ActiveView()->OnLocateDll(); }},
        {ID_LOCATE_USAGE,
         [](const Frame& f) {
           return SCommandState{f.ActiveView() != nullptr && f.ActiveView()->IsLocateUsageEnabled()};
         },
         [](Frame& f) { f.ActiveView()->OnLocateUsage(); }},
        {ID_FILE_PRINT, withView, [](Frame& f) { f.ActiveView()->OnFilePrint(f.m_app.Printer()); }},
        {ID_FILE_PRINT_PREVIEW, withView, [](Frame& f) { f.ActiveView()->OnFilePrintPreview(f.m_app.Printer()); }},
        // its document
        {ID_EDIT_COPY, [processRead](const Frame& f) { return SCommandState{f.ActiveView() != nullptr || processRead(f)}; },
         [](Frame& f) {
           if (f.ActiveView() != nullptr) {
             f.ActiveView()->GetDocument().OnEditCopy();
           } else {
             f.ActiveProcessWindow()->OnEditCopy();
           }
         }},
        // the process window
        {ID_FILE_SAVE_AS, [processRead](const Frame& f) { return SCommandState{processRead(f)}; },
         [](Frame& f) { f.ActiveProcessWindow()->OnFileSaveAs(); }},
        {ID_PROCESS, withWindow,
         [](Frame& f) {
           if (CVelkinDoc* doc = f.ActiveDocument()) f.ShowProcessWindow(*doc);
         }},
        {ID_FILE_CLOSE, withView, [](Frame& f) { f.m_app.Template()->CloseDocument(f.ActiveView()->GetDocument()); }},
        // the frame
        {ID_VIEW_TOOLBAR, [](const Frame& f) { return SCommandState{true, !f.m_pToolBar->isHidden()}; },
         [](Frame& f) { f.m_pToolBar->setVisible(f.m_pToolBar->isHidden()); }},
        {ID_VIEW_STATUS_BAR, [](const Frame& f) { return SCommandState{true, !f.statusBar()->isHidden()}; },
         [](Frame& f) { f.statusBar()->setVisible(f.statusBar()->isHidden()); }},
        {ID_WINDOW_NEW, withView, [](Frame& f) { f.m_app.Template()->NewWindow(f.ActiveView()->GetDocument()); }},
        {ID_WINDOW_CASCADE, withWindow, [](Frame& f) { CascadeFrames(*f.m_pArea); }},
        {ID_WINDOW_TILE_HORZ, withWindow, [](Frame& f) { TileFrames(*f.m_pArea); }},
        {ID_WINDOW_ARRANGE, withWindow, [](Frame& f) { f.ArrangeIcons(); }},
        {ID_APP_EXIT, always, [](Frame& f) { f.close(); }},
        // the application
        {ID_APP_ABOUT, always, [](Frame& f) { f.m_app.OnAppAbout(); }},
        {ID_EXPLODE_REFERENCES, [](const Frame& f) { return SCommandState{true, f.m_app.m_bExplode}; },
         [](Frame& f) { f.m_app.OnExplodeReferences(); }},
        {ID_FILE_OPEN, always, [](Frame& f) { f.m_app.OnFileOpen(); }},
        {ID_FILE_PRINT_SETUP, always, [](Frame& f) { f.m_app.OnFilePrintSetup(); }},
        {ID_SET_SEARCH_ROOT, withView, [](Frame& f) { f.m_app.OnSetSearchRoot(); }},
        {ID_SEARCH_FOLDERS, withView, [](Frame& f) { f.m_app.OnSearchFolders(*f.ActiveDocument()); }},
        {ID_MODULE_DETAILS, withView, [](Frame& f) { ShowModuleDetails(&f, *f.ActiveView()); }},
    };
    for (int i = 0; i <= ID_FILE_MRU_FILE4 - ID_FILE_MRU_FILE1; ++i) {
      rows.push_back({ID_FILE_MRU_FILE1 + i,
                      [i](const Frame& f) {
                        return SCommandState{i < static_cast<int>(f.m_app.RecentFiles().Entries().size()), false};
                      },
                      [i](Frame& f) { f.m_app.OnOpenRecentFile(i); }});
    }
    return rows;
  }();
  return table;
}

// The pointer stays valid for the rest of the program, because the static table does not change
// after it is built.
const CMainFrame::SCommandRow* CMainFrame::FindCommand(int id) {
  for (const SCommandRow& row : CommandTable()) {
    if (row.nId == id) return &row;
  }
  return nullptr;
}

SCommandState CMainFrame::GetCommandState(int id) const {
  const SCommandRow* row = FindCommand(id);
  // An id without a row gets the default state, so its action is greyed out and unchecked.
  return row == nullptr ? SCommandState{} : row->state(*this);
}

void CMainFrame::OnCommand(int id) {
  const SCommandRow* row = FindCommand(id);
  // The state is computed afresh, not read from the action, whose enabled flag can be out of date
  // while a queued refresh waits.
  if (row == nullptr || !row->handler || !row->state(*this).bEnabled) return;
  row->handler(*this);
  // The handler may have opened, closed or switched a document, so the actions are brought up to
  // date before control returns to the caller.
  UpdateCommandUI();
}

void CMainFrame::RequestCommandUI() {
  if (m_bUpdatePending) return;
  m_bUpdatePending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // An open under way (an explode walk repainting the window) refreshes
        // everything once when it ends.
        if (m_bUpdatePending && !m_app.IsOpening()) UpdateCommandUI();
      },
      Qt::QueuedConnection);
}

void CMainFrame::UpdateCommandUI() {
  m_bUpdatePending = false;
  SetMenuSet(ActiveView() != nullptr || ActiveProcessWindow() != nullptr);
  UpdateActionStates();
  UpdateRecentFiles();
  UpdateWindowList();
  UpdateTitle();
  emit CommandsUpdated();
}

void CMainFrame::UpdateActionStates() {
  for (auto& [id, action] : m_actions) {
    const SCommandState state = GetCommandState(id);
    action->setEnabled(state.bEnabled);
    // Qt flips a checkable action by itself when it is triggered. Writing the state back from the
    // table makes the mark follow the real setting.
    if (action->isCheckable()) action->setChecked(state.bChecked);
  }
}

void CMainFrame::UpdateRecentFiles() {
  const auto& entries = m_app.RecentFiles().Entries();
  m_pRecentPlaceholder->setVisible(entries.empty());
  for (std::size_t i = 0; i < m_recentActions.size(); ++i) {
    QAction* action = m_recentActions[i];
    const bool used = i < entries.size();
    action->setVisible(used);
    if (used) {
      // The menu shows a short name; the entry opened is the whole path.
      QString path = QString::fromStdString(CRecentFileList::MenuName(entries[i]));
      // Qt reads a single ampersand in a menu text as the shortcut marker: "R&D.dll" would show as
      // "RD.dll" without the doubling.
      path.replace(QLatin1Char('&'), QStringLiteral("&&"));
      // The first entry reads "&1 a.dll", so the digit is its menu key. The path is filled in
      // last, so a "%1" inside it is not taken for a placeholder.
      action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
    }
  }
}

void CMainFrame::UpdateWindowList() {
  if (m_pWindowMenu == nullptr) return;
  for (QAction* action : m_windowActions) {
    m_pWindowMenu->removeAction(action);
    delete action;
  }
  m_windowActions.clear();
  const std::vector<QMdiSubWindow*> windows = ListedWindows();
  if (windows.empty()) return;
  QMdiSubWindow* current = m_pArea->currentSubWindow();
  // The first nine windows; the active one takes the ninth place when it
  // comes later. The rest are reached through More Windows.
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < windows.size() && shown.size() < kWindowMenuEntries; ++i) shown.push_back(i);
  if (windows.size() > kWindowMenuEntries) {
    const auto at = std::find(windows.begin(), windows.end(), current);
    if (at != windows.end() && static_cast<std::size_t>(at - windows.begin()) >= kWindowMenuEntries) {
      shown.back() = static_cast<std::size_t>(at - windows.begin());
    }
  }
  // Names are told apart over the windows listed here only: those of the
  // dialog are worked out when it opens.
  std::vector<SWindowName> named;
  for (std::size_t i : shown) named.push_back(NameOf(windows[i]));
  const std::vector<QString> names = DistinctWindowNames(named);
  m_windowActions.push_back(m_pWindowMenu->addSeparator());
  for (std::size_t n = 0; n < shown.size(); ++n) {
    QMdiSubWindow* window = windows[shown[n]];
    QString title = names[n];
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = m_pWindowMenu->addAction(QStringLiteral("&%1 %2").arg(n + 1).arg(title));
    action->setStatusTip(QString::fromLatin1(kMsgActivateWindow));
    // Only the active window carries a check mark; the others show none,
    // not an empty box.
    action->setCheckable(window == current);
    action->setChecked(window == current);
    connect(action, &QAction::triggered, this, [this, window] { ActivateWindow(window); });
    m_windowActions.push_back(action);
  }
  if (windows.size() > kWindowMenuEntries) {
    QAction* more = m_pWindowMenu->addAction(QStringLiteral("&More Windows..."));
    more->setStatusTip(QString::fromLatin1(kMsgMoreWindows));
    connect(more, &QAction::triggered, this, &CMainFrame::OnMoreWindows);
    m_windowActions.push_back(more);
  }
}

std::vector<QMdiSubWindow*> CMainFrame::ListedWindows() const {
  std::vector<QMdiSubWindow*> windows;
  for (QMdiSubWindow* window : m_pArea->subWindowList(QMdiArea::CreationOrder)) {
    if (window->isVisible() || window->isMinimized()) windows.push_back(window);
  }
  return windows;
}

SWindowName CMainFrame::NameOf(QMdiSubWindow* window) const {
  const CVelkinDoc* doc = m_app.Template()->DocumentOf(window);
  return {window->windowTitle(), doc != nullptr ? doc->GetPathName().Str() : std::string()};
}

void CMainFrame::ActivateWindow(QMdiSubWindow* window) {
  if (window->isMinimized()) window->showNormal();
  m_pArea->setActiveSubWindow(window);
}

void CMainFrame::OnMoreWindows() {
  const std::vector<QMdiSubWindow*> windows = ListedWindows();
  std::vector<SWindowName> named;
  std::vector<std::string> paths;
  for (QMdiSubWindow* window : windows) {
    named.push_back(NameOf(window));
    paths.push_back(named.back().path);
  }
  CMoreWindowsDlg dialog(this, windows, DistinctWindowNames(named), paths, m_pArea->currentSubWindow());
  if (dialog.exec() != QDialog::Accepted) return;
  // A window closed while the dialog was up is not there to activate.
  QMdiSubWindow* chosen = dialog.Selected();
  if (chosen != nullptr && m_pArea->subWindowList().contains(chosen)) ActivateWindow(chosen);
}

void CMainFrame::UpdateTitle() {
  QString title = LoadString(IDR_MAINFRAME);
  QMdiSubWindow* current = m_pArea->currentSubWindow();
  if (current != nullptr && ActiveView() != nullptr) {
    // The document's title; a maximised document window, whose own caption
    // is hidden, shows the window's title ("LIBA.dll:2") in brackets.
    title += current->isMaximized() ? QStringLiteral(" - [%1]").arg(current->windowTitle())
                                    : QStringLiteral(" - ") + ShownText(ActiveDocument()->GetTitle().View());
  } else if (current != nullptr && ActiveProcessWindow() != nullptr) {
    // A process window has no document of its own: its caption stands for
    // one.
    title += current->isMaximized() ? QStringLiteral(" - [%1]").arg(current->windowTitle())
                                    : QStringLiteral(" - ") + current->windowTitle();
  }
  if (windowTitle() != title) setWindowTitle(title);
}

void CMainFrame::ArrangeIcons() {
  // Minimised windows in a row along the bottom of the client area.
  int x = 0;
  const int bottom = m_pArea->viewport()->height();
  for (QMdiSubWindow* window : m_pArea->subWindowList(QMdiArea::CreationOrder)) {
    if (!window->isMinimized()) continue;
    // Positions are relative to the viewport. In a viewport 400 high, windows of 160 x 30 land at
    // y = 370 with x = 0, 160, 320.
    window->move(x, bottom - window->height());
    x += window->width();
  }
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
  if (window != nullptr) {
    // A window is activated many times in its life. UniqueConnection keeps one connection per
    // window, where a plain connect would add another UpdateTitle call at each activation.
    connect(window, &QMdiSubWindow::windowStateChanged, this, &CMainFrame::UpdateTitle, Qt::UniqueConnection);
  }
  RequestCommandUI();
}

void CMainFrame::OnSearchProgress(int directories, int candidates) {
  // The text always holds the latest counts; painting it (and the rest of
  // the window) is what costs, so that happens at most every 100 ms.
  statusBar()->showMessage(QStringLiteral("Searching: %1 directories, %2 files").arg(directories).arg(candidates));
  // An invalid clock means this is the first report since ClearProgress, which is painted at once.
  if (m_progressClock.isValid() && m_progressClock.elapsed() < 100) return;
  m_progressClock.start();
  // Keys and clicks stay queued, but timers, paints and queued calls such as the RequestCommandUI
  // refresh do run in here, in the middle of the search.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CMainFrame::OnSearchDone(int, int) { ClearProgress(); }

void CMainFrame::OnExplodeProgress(int opened, int pending) {
  if (m_progressClock.isValid() && m_progressClock.elapsed() < 100) return;
  if (!m_progressClock.isValid()) {
    m_progressClock.start();
    return;  // a short walk shows nothing
  }
  m_progressClock.start();
  statusBar()->showMessage(
      QStringLiteral("Opening referenced modules: %1 opened, %2 to look at").arg(opened).arg(pending));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CMainFrame::ClearProgress() {
  // Lets the first report of the next search paint without waiting out the 100 ms.
  m_progressClock.invalidate();
  statusBar()->clearMessage();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only if the drag was accepted here, so a drag without URLs is refused
  // from the start.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  activateWindow();
  raise();
  // Each file opens, with its explode walk, before the next.
  for (const QUrl& url : urls) {
    const QByteArray path = LocalFileBytes(url);
    // URLs that are not local files come back empty and are skipped. The bytes go on unchanged,
    // without a detour through QString.
    if (!path.isEmpty()) m_app.OpenDocumentFile(path.constData());
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_app.IsSearching()) {
    // The search's window must outlive it: the close waits for its end.
    m_bCloseKept = true;
    event->ignore();
    return;
  }
  // Reached only by a close that goes through, so the application is not told of one that was put
  // off.
  m_app.OnFrameClosing();
  event->accept();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove) {
    if (auto* menu = qobject_cast<QMenu*>(watched)) {
      QAction* item = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      if (item != nullptr && !item->isSeparator() && !item->isEnabled()) statusBar()->showMessage(item->statusTip());
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (event->type() == QEvent::Close && m_app.IsSearching()) {
    if (auto* window = qobject_cast<QMdiSubWindow*>(watched)) {
      if (std::find(m_keptCloses.begin(), m_keptCloses.end(), window) == m_keptCloses.end()) {
        m_keptCloses.emplace_back(window);
      }
      event->ignore();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::CloseKeptWindows() {
  // The list is emptied before any window closes, so a close that is put off again goes into the
  // fresh list and does not alter the one being walked. Call this only once IsSearching is false;
  // otherwise each close would just be recorded again.
  const std::vector<QPointer<QMdiSubWindow>> windows = std::exchange(m_keptCloses, {});
  for (const QPointer<QMdiSubWindow>& window : windows) {
    if (window) window->close();
  }
  if (!std::exchange(m_bCloseKept, false)) return false;
  close();
  // closeEvent can still refuse, so the result comes from whether the frame is hidden, not from
  // having asked.
  return !isVisible();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The lock keys may have changed while another window had the keyboard.
  if (event->type() == QEvent::ActivationChange) UpdateIndicators();
}
