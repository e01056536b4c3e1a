/*
 * Shows which modules a program would load as a tree, with a list of the problems found, panes
 * about the selected module, and ways to save, copy, bundle or run. A worker thread builds the
 * session; when it ends, control comes back to the event loop and goes through OnRead,
 * FillModules, AddRows in batches and FinishShowing. Handlers test m_bShown and return early until
 * the view is complete, as the worker may still be writing the session before that. Rows carry an
 * index into the session's modules or problems in their item data, and that index ties the widgets
 * to the session. The bundle dialog uses the same background job to plan and copy.
 */
#include "shell/ProcessWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

#include "cli/ProcessSession.h"
#include "shell/QtServices.h"
#include "shell/RunDialog.h"

namespace {

// Not found: the module view's red. Found but to ship with the program
// (toolchain) or only of another machine: a colour of its own.
const QColor kRed(255, 0, 0);
const QColor kShip(176, 96, 0);

// In the module tree this holds an index into the view's modules, in the problem list an index
// into its problems. Rows that a run adds hold the largest 64-bit value, which fails the bounds
// checks made before use.
constexpr int kIndexRole = Qt::UserRole;
// True on a row that repeats a module which has its own row elsewhere. Such a row is not recorded
// in m_items.
constexpr int kLinkRole = Qt::UserRole + 1;

// The order matches the header labels given in the constructor. Loops run from colPath to
// colMachine and from 0 to colDelay, and the column a run adds comes right after colDelay, so a
// new column affects all of these.
enum EColumn { colName, colPath, colOrigin, colMachine, colDelay };

QString Shown(const std::string& text) { return ShownText(text); }

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back:
// "/a/b.exe" and "b.exe" both give "b.exe".
std::string FileNamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters stay as
// they are. Used on both sides of each module name comparison here.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only 1 takes the singular: "1 file", but "0 files" and "2 files".
QString Count(std::size_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  // A final line end adds no empty line, but empty lines inside the text are kept: "a\n\nb\n"
  // gives "a", "" and "b". SelectionText counts lines from the end and depends on this.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The settings suit a flat list; the module tree turns the root decoration back on for itself.
// With uniform row heights Qt need not measure each row, which matters with thousands of them.
QTreeWidget* MakeTree(QWidget* parent, const QStringList& headers) {
  auto* tree = new QTreeWidget(parent);
  tree->setHeaderLabels(headers);
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->header()->setStretchLastSection(true);
  return tree;
}

// A problem about a module to ship with the program, or one of another
// machine: shown in the colour of its own rather than red.
bool ShipsOrWrongMachine(const CProcessProblem& p) {
  return p.kind == "wrong-machine" || p.kind == "toolchain-only" || p.kind == "redistributable";
}

// An import by ordinal is shown by its number, so ordinal 12 gives "#12".
QString FunctionText(const CImportedFunction& f) {
  return f.byOrdinal ? QStringLiteral("#%1").arg(f.ordinal) : Shown(f.name);
}

}  // namespace

// ---------------------------------------------------------------------------

CBackgroundJob::CBackgroundJob(QObject* parent) : QObject(parent) {
  // The timer belongs to the thread that made the job, so the tick and done callbacks run there
  // and may touch widgets. The work itself runs on the other thread and may not.
  m_pTimer = new QTimer(this);
  m_pTimer->setInterval(20);
  connect(m_pTimer, &QTimer::timeout, this, &CBackgroundJob::Poll);
}

CBackgroundJob::~CBackgroundJob() {
  // The work holds what its owner gave it: it ends before they go.
  if (m_thread.joinable()) m_thread.join();
}

// Refuses a second job while one is running. The thread stays joinable until Poll has joined it,
// so a job whose work has ended but has not been polled yet still counts as running. An exception
// must not leave work, since that would end the program.
bool CBackgroundJob::Start(std::function<void()> work, std::function<void()> done) {
  if (m_thread.joinable()) return false;
  // Reset before the thread exists: done later, it could overwrite the true set by a very short
  // piece of work, and Poll would wait forever.
  m_bFinished = false;
  m_done = std::move(done);
  m_nPolls = 0;
  m_thread = std::thread([this, work = std::move(work)] {
    work();
    // Set last, so that once Poll sees it the join has next to nothing left to wait for.
    m_bFinished = true;
  });
  m_pTimer->start();
  return true;
}

void CBackgroundJob::Poll() {
  if (!m_bFinished) {
    // A tick every fifth poll: about every 100 ms.
    if (++m_nPolls % 5 == 0 && m_tick) m_tick();
    return;
  }
  // The timer stops and the thread is joined before done runs, so done sees everything the work
  // wrote and may itself start another job.
  m_pTimer->stop();
  m_thread.join();
  // The callback is moved out of the member first. If it calls Start, which assigns m_done, it
  // does not replace the function that is being run.
  if (auto done = std::exchange(m_done, {})) done();
}

// ---------------------------------------------------------------------------

CProcessWindow::CProcessWindow(const std::string& program, QWidget* parent)
    : QWidget(parent), m_strProgram(program), m_pSession(std::make_unique<CProcessSession>()) {
  setWindowTitle(QStringLiteral("Process - %1").arg(Shown(FileNamePart(program))));
  m_pJob = new CBackgroundJob(this);

  m_pVerdict = new QLabel(this);
  QFont bold = m_pVerdict->font();
  bold.setBold(true);
  m_pVerdict->setFont(bold);
  m_pVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_pVerdict->setWordWrap(true);

  m_pFilter = new QLineEdit(this);
  m_pFilter->setPlaceholderText(QStringLiteral("name or path"));
  m_pFilter->setClearButtonEnabled(true);
  auto* filterLabel = new QLabel(QStringLiteral("Fi&lter:"), this);
  filterLabel->setBuddy(m_pFilter);
  m_pOnlyProblems = new QCheckBox(QStringLiteral("Show only &problems"), this);
  m_pBundle = new QPushButton(QStringLiteral("&Bundle..."), this);
  // Stays off until FinishShowing, as does the Run button: both need a session that has been read.
  m_pBundle->setEnabled(false);
  m_pActionRow = new QHBoxLayout;
  m_pActionRow->addWidget(filterLabel);
  m_pActionRow->addWidget(m_pFilter, 1);
  m_pActionRow->addWidget(m_pOnlyProblems);
  m_pActionRow->addWidget(m_pBundle);
  m_pRun = new QPushButton(QStringLiteral("Run under &Wine..."), this);
  m_pRun->setEnabled(false);
  m_pActionRow->addWidget(m_pRun);

  m_pModules = MakeTree(this, {QStringLiteral("Module"), QStringLiteral("Path"), QStringLiteral("Origin"),
                               QStringLiteral("Machine"), QStringLiteral("Delay")});
  m_pModules->setRootIsDecorated(true);
  m_pModules->setTextElideMode(Qt::ElideMiddle);
  m_pModules->setAccessibleName(QStringLiteral("Modules"));
  m_pProblems = MakeTree(this, {QStringLiteral("Problem"), QStringLiteral("Needed by"), QStringLiteral("Detail")});
  m_pProblems->setAccessibleName(QStringLiteral("Problems"));

  m_pPanes = new QTabWidget(this);
  m_pWhy = new QPlainTextEdit(this);
  m_pWhy->setReadOnly(true);
  m_pWhy->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pWhy->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The distance is in pixels, so it is measured after the fixed font is set: a tab stop every
  // eight characters.
  m_pWhy->setTabStopDistance(8 * m_pWhy->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  m_pFunctions = MakeTree(this, {QStringLiteral("Importer"), QStringLiteral("Function"), QStringLiteral("Found")});
  m_pExports = MakeTree(this, {QStringLiteral("Ordinal"), QStringLiteral("Name"), QStringLiteral("Forwarded to")});
  m_pPanes->addTab(m_pWhy, QStringLiteral("Wh&y"));
  m_pPanes->addTab(m_pFunctions, QStringLiteral("F&unctions taken"));
  m_pPanes->addTab(m_pExports, QStringLiteral("E&xports"));

  auto* lower = new QSplitter(Qt::Horizontal, this);
  // The box keeps the label and the list together as one pane of the splitter.
  auto* problemsBox = new QWidget(lower);
  auto* problemsLayout = new QVBoxLayout(problemsBox);
  problemsLayout->setContentsMargins(0, 0, 0, 0);
  auto* problemsLabel = new QLabel(QStringLiteral("Pr&oblems:"), problemsBox);
  problemsLabel->setBuddy(m_pProblems);
  problemsLayout->addWidget(problemsLabel);
  problemsLayout->addWidget(m_pProblems);
  lower->addWidget(problemsBox);
  lower->addWidget(m_pPanes);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(m_pModules);
  split->addWidget(lower);
  // Extra height is shared three parts to the module tree and two to the lower panes.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pVerdict);
  layout->addLayout(m_pActionRow);
  layout->addWidget(split, 1);
  // Tab goes through the controls top to bottom.
  setTabOrder(m_pFilter, m_pOnlyProblems);
  setTabOrder(m_pOnlyProblems, m_pBundle);
  setTabOrder(m_pBundle, m_pRun);
  setTabOrder(m_pRun, m_pModules);
  setTabOrder(m_pModules, m_pProblems);
  setTabOrder(m_pProblems, m_pPanes);
  // Focus given to the window as a whole goes to the module tree.
  setFocusProxy(m_pModules);

  connect(m_pFilter, &QLineEdit::textChanged, this, &CProcessWindow::ApplyFilter);
  connect(m_pOnlyProblems, &QCheckBox::toggled, this, &CProcessWindow::ApplyFilter);
  connect(m_pBundle, &QPushButton::clicked, this, &CProcessWindow::OnBundle);
  connect(m_pRun, &QPushButton::clicked, this, &CProcessWindow::OnRunUnderWine);
  // The signal can also come while the tree is being cleared or filled. ShowPanes then finds
  // m_bShown false and leaves the panes empty.
  connect(m_pModules, &QTreeWidget::currentItemChanged, this, &CProcessWindow::ShowPanes);
  // Enter or a double-click on a link goes to the module's own item.
  connect(m_pModules, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr && IsLink(*item)) SelectModule(ModuleOf(*item));
  });
  connect(m_pProblems, &QTreeWidget::currentItemChanged, this, &CProcessWindow::ShowProblemModule);
  resize(720, 520);
  // Comes last because it writes to the label made above and starts the job.
  StartReading();
}

CProcessWindow::~CProcessWindow() {
  // The reading uses the session: it ends before the session goes.
  delete m_pJob;
  // IsReading tests this pointer for null, so from here on it answers false.
  m_pJob = nullptr;
  // The status bar belongs to the main window, so a progress message left there would stay after
  // this window has gone.
  StatusMessage({});
}

bool CProcessWindow::IsReading() const { return m_pJob != nullptr && m_pJob->IsRunning(); }

// Null until the view is complete, so a caller cannot reach a session the worker is still
// building. After a failed reading the session is returned too; its Built() tells the difference.
const CProcessSession* CProcessWindow::Session() const { return m_bShown ? m_pSession.get() : nullptr; }

// Climbs the parents to the nearest main window and uses its status bar; with no main window
// above, the message is dropped. An empty text clears the bar.
void CProcessWindow::StatusMessage(const QString& text) {
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* main = qobject_cast<QMainWindow*>(w)) {
      if (text.isEmpty()) {
        main->statusBar()->clearMessage();
      } else {
        main->statusBar()->showMessage(text);
      }
      return;
    }
  }
}

void CProcessWindow::StartReading() {
  m_bShown = false;
  m_nFilesRead = 0;
  m_pVerdict->setText(QStringLiteral("Reading the process of %1...").arg(Shown(m_strProgram)));
  // Set before Start, so that the first poll already has a tick to call.
  m_pJob->SetTick([this] { ShowProgress(); });
  // The worker gets a copy of the program's name and plain pointers to the session and the
  // counter. The pointers hold because the destructor deletes the job, and so joins the thread,
  // before these members go.
  CProcessSession* session = m_pSession.get();
  const std::string program = m_strProgram;
  std::atomic<std::size_t>* counter = &m_nFilesRead;
  m_pJob->Start([session, program, counter] { session->Build(program, counter); }, [this] { OnRead(); });
  // The first tick comes only after about 100 ms; this shows the message at once.
  ShowProgress();
}

// Runs while the worker is still building, so it reads the atomic counter and nothing of the
// session.
void CProcessWindow::ShowProgress() {
  StatusMessage(QStringLiteral("Reading the process of %1: %2")
                    .arg(Shown(FileNamePart(m_strProgram)), Count(m_nFilesRead.load(), "file", "files")));
}

// Runs after the worker was joined. A failed reading ends here: m_bShown is set and Ready is sent,
// while the Built() tests keep the actions closed. A good one only sets the verdict and starts the
// rows; FinishShowing sets the flag and sends Ready once they are all in.
void CProcessWindow::OnRead() {
  StatusMessage({});
  const CProcessView& view = m_pSession->View();
  if (!m_pSession->Built()) {
    // The report ends in line ends, if any, that would show as blank lines in the label; they are
    // cut below.
    QString why = Shown(m_pSession->Reported());
    while (why.endsWith(QLatin1Char('\n'))) why.chop(1);
    m_pVerdict->setText(QStringLiteral("Can't be read: %1").arg(why));
    m_bShown = true;
    emit Ready();
    return;
  }
  std::size_t errors = 0;
  std::size_t warnings = 0;
  // The conditional picks one of the two counters itself, not its value, so the increment lands in
  // the right one. Two errors and one warning in a view that does not load end the verdict with
  // "does not load: 2 problems; 1 warning".
  for (const CProcessProblem& p : view.problems) ++(p.warning ? warnings : errors);
  // The program is the first module. SelectModule(0) and the index 0 test in ShowPanes rely on the
  // same order.
  const CProcessModule& program = view.modules.front();
  QString verdict = QStringLiteral("%1 (%2): ").arg(Shown(program.path), QLatin1String(MachineName(program.machine)));
  verdict += view.Loads() ? QStringLiteral("loads")
                          : QStringLiteral("does not load: ") + Count(errors, "problem", "problems");
  if (warnings > 0) verdict += QStringLiteral("; ") + Count(warnings, "warning", "warnings");
  m_pVerdict->setText(verdict);
  FillModules();
}

// Order matters: m_bShown must be set before ApplyFilter and SelectModule, since ApplyFilter and
// the ShowPanes that a selection sets off both return early without it. The filter is applied here
// because text may have been typed during the reading. Ready goes out last, when everything is in
// place.
void CProcessWindow::FinishShowing() {
  StatusMessage({});
  FillProblems();
  m_bShown = true;
  ApplyFilter();
  m_pBundle->setEnabled(true);
  m_pRun->setEnabled(m_pSession->Built());
  SelectModule(0);
  emit Ready();
}

// A row with no index stored reads as 0, which is the program. That is why rows that stand for no
// module of the view store an out-of-range number instead.
std::size_t CProcessWindow::ModuleOf(const QTreeWidgetItem& item) {
  return static_cast<std::size_t>(item.data(colName, kIndexRole).toULongLong());
}

bool CProcessWindow::IsLink(const QTreeWidgetItem& item) { return item.data(colName, kLinkRole).toBool(); }

// Null for an index out of range and for a module whose row has not been made yet; callers test
// for it.
QTreeWidgetItem* CProcessWindow::ItemOf(std::size_t index) const {
  return index < m_items.size() ? m_items[index] : nullptr;
}

void CProcessWindow::SelectModule(std::size_t index) {
  QTreeWidgetItem* item = ItemOf(index);
  if (item == nullptr) return;
  // Changing the current item also refills the panes, through the signal connected in the
  // constructor.
  m_pModules->setCurrentItem(item);
  m_pModules->scrollToItem(item);
}

// Works out the whole tree as plain rows first and leaves the widgets to AddRows. m_fill carries
// the rows, their items and the column widths from one pass to the next.
void CProcessWindow::FillModules() {
  const CProcessView& view = m_pSession->View();
  const std::size_t count = view.modules.size();
  m_pModules->clear();
  m_items.assign(count, nullptr);
  m_hasProblem.assign(count, false);
  m_fill = SFill{};
  m_fill.ship.assign(count, false);

  // Which modules a problem is about, and which only ship or are of another
  // machine.
  std::unordered_map<std::string, std::size_t> byName;
  // emplace keeps the first entry, so when two modules share a name, problems count for the
  // earlier one. ShowProblemModule takes the first match too.
  for (std::size_t i = 0; i < count; ++i) byName.emplace(Lower(view.modules[i].name), i);
  for (const CProcessProblem& p : view.problems) {
    const auto found = byName.find(Lower(p.module));
    if (found == byName.end()) continue;
    m_hasProblem[found->second] = true;
    if (ShipsOrWrongMachine(p)) m_fill.ship[found->second] = true;
  }
  // The origin alone is enough for the colour, even when no problem names the module.
  for (std::size_t i = 0; i < count; ++i) {
    const EModuleOrigin origin = view.modules[i].origin;
    if (origin == EModuleOrigin::toolchain || origin == EModuleOrigin::redistributable) m_fill.ship[i] = true;
  }

  // The rows first, as data: each module's own row sits under the module
  // that first needed it, at its first reference there; every other
  // reference is a link. The modules are in load order, so a module's
  // parent has its row already, and every row comes after its parent's.
  constexpr std::size_t kTop = CProcessModule::kNone;
  // For each module the number of its own row, or kTop while it has none. As a row's parent, kTop
  // means the top level.
  std::vector<std::size_t> ownRow(count, kTop);
  std::vector<SFillRow>& rows = m_fill.rows;
  // Say A needs B and C, and B needs C as well. The rows become A at depth 1, B and C under A at
  // depth 2, and a second C under B at depth 3, which is a link because C has its own row by then.
  rows.push_back({kTop, 0, view.modules[0].name, false, false, 1});
  ownRow[0] = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const CProcessModule& m = view.modules[p];
    const std::size_t parent = ownRow[p];
    // A module with no row by its turn gets one in the loop further down, and so do the modules it
    // was the first to need.
    if (parent == kTop) continue;
    for (std::size_t at = 0; at < m.imports.size(); ++at) {
      const std::size_t target = m.imports[at].second;
      if (target == CProcessModule::kNone || target >= count) continue;
      // Both tests are needed: the importer must be the one that first needed the module, and the
      // module must have no row yet. A second reference from the same importer therefore becomes a
      // link.
      const bool own = ownRow[target] == kTop && view.modules[target].firstNeededBy == p;
      // importInfo runs parallel to imports but is not taken to be as long; an entry without info
      // counts as not delayed.
      const bool delay = at < m.importInfo.size() && m.importInfo[at].delay;
      // Taken before the push, when the size is the number the new row is about to get.
      if (own) ownRow[target] = rows.size();
      // The name is the one in the importer's table, which may be spelled differently from the
      // module's own.
      rows.push_back({parent, target, m.imports[at].first, !own, delay, rows[parent].depth + 1});
    }
  }
  // A module no import table names (a library loaded by path) hangs under
  // the module that loaded it, or at the top.
  for (std::size_t i = 1; i < count; ++i) {
    if (ownRow[i] != kTop) continue;
    const std::size_t by = view.modules[i].firstNeededBy;
    // The top level is used when no module in range needed this one first, or when the one that
    // did has no row so far.
    const std::size_t parent = by < count ? ownRow[by] : kTop;
    ownRow[i] = rows.size();
    rows.push_back({parent, i, view.modules[i].name, false, view.modules[i].delay,
                    parent == kTop ? 1 : rows[parent].depth + 1});
  }
  // Runs parallel to the rows, so that a row finds its parent's item by number, even one made in
  // an earlier pass.
  m_fill.items.assign(rows.size(), nullptr);
  // Then the items, a batch per pass of the event loop: a program that
  // loads hundreds of modules has thousands of rows.
  AddRows();
}

// Each pass goes on from m_fill.next and makes at most 300 rows, so 700 rows take three passes:
// 300, 300 and 100. Events are handled between passes, while m_bShown is still false.
void CProcessWindow::AddRows() {
  const CProcessView& view = m_pSession->View();
  const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
  const QFontMetrics metrics(m_pModules->font());
  constexpr std::size_t kRowsPerPass = 300;
  const std::size_t end = std::min(m_fill.rows.size(), m_fill.next + kRowsPerPass);
  for (; m_fill.next < end; ++m_fill.next) {
    const SFillRow& row = m_fill.rows[m_fill.next];
    const CProcessModule& m = view.modules[row.module];
    // A parent's row has a lower number, so its item exists by now. kTop is no row number, which
    // makes the item a top-level one.
    QTreeWidgetItem* parent = row.parent < m_fill.items.size() ? m_fill.items[row.parent] : nullptr;
    auto* item = parent == nullptr ? new QTreeWidgetItem(m_pModules) : new QTreeWidgetItem(parent);
    m_fill.items[m_fill.next] = item;
    // Only own rows are recorded, so SelectModule lands on the module itself and not on a link.
    if (!row.link) m_items[row.module] = item;
    item->setText(colName, Shown(row.name));
    item->setText(colPath, m.path.empty() ? QStringLiteral("not found") : Shown(m.path));
    item->setToolTip(colPath, item->text(colPath));
    item->setText(colOrigin, m.path.empty() ? QString() : QLatin1String(OriginName(m.origin)));
    item->setText(colMachine, m.opened ? QLatin1String(MachineName(m.machine)) : QString());
    if (row.delay) item->setText(colDelay, QStringLiteral("delay"));
    item->setData(colName, kIndexRole, QVariant::fromValue<qulonglong>(row.module));
    item->setData(colName, kLinkRole, row.link);
    // The columns are sized from the longest text of each (the names with
    // their indentation), not by asking every item for its size.
    for (int c = colPath; c <= colMachine; ++c) {
      if (item->text(c).size() > m_fill.longest[c].size()) m_fill.longest[c] = item->text(c);
    }
    // The tree's indentation takes width as well: a name at depth 3 needs three steps of it
    // besides its text.
    m_fill.nameWidth = std::max(m_fill.nameWidth, metrics.horizontalAdvance(item->text(colName)) +
                                                      row.depth * m_pModules->indentation());
    // The first case that fits wins. A link stays dim whatever is wrong with its module, and a
    // module marked as shipping takes that colour even when it was not found.
    QColor colour;
    if (row.link) {
      colour = dim;
      item->setToolTip(colName, QStringLiteral("Loaded before: Enter goes to it"));
    } else if (m_fill.ship[row.module]) {
      colour = kShip;
    } else if (m.path.empty() || (!m.opened && !m.openError.empty())) {
      // not found, or found and not readable: nothing loads
      colour = kRed;
    }
    // A colour left unset is not valid, and the row then keeps the tree's normal text colour.
    if (colour.isValid()) {
      for (int c = 0; c <= colDelay; ++c) item->setForeground(c, colour);
    }
  }
  if (m_fill.next < m_fill.rows.size()) {
    StatusMessage(QStringLiteral("Showing the process of %1: %2 of %3 rows")
                      .arg(Shown(FileNamePart(m_strProgram)))
                      .arg(m_fill.next)
                      .arg(m_fill.rows.size()));
    // With this window as its context, the call is dropped if the window goes before the next
    // pass.
    QTimer::singleShot(0, this, &CProcessWindow::AddRows);
    return;
  }
  // Done once, after the last row, rather than again for each batch.
  m_pModules->expandAll();
  // Every column in view in a window of ordinary width: a long path is
  // cut in its middle (the whole path is in its tooltip).
  const int pad = 2 * metrics.averageCharWidth();
  m_pModules->setColumnWidth(colName, m_fill.nameWidth + pad);
  m_pModules->setColumnWidth(colPath, std::min(metrics.horizontalAdvance(m_fill.longest[colPath]) + pad,
                                               48 * metrics.averageCharWidth()));
  // The heading is measured too, so a column with short or empty texts does not cut its own title.
  for (int c = colOrigin; c <= colMachine; ++c) {
    m_pModules->setColumnWidth(c, std::max(metrics.horizontalAdvance(m_fill.longest[c]),
                                           metrics.horizontalAdvance(m_pModules->headerItem()->text(c))) +
                                      pad);
  }
  // Lets go of the rows and the working lists. m_items keeps the items that are needed later.
  m_fill = SFill{};
  FinishShowing();
}

void CProcessWindow::FillProblems() {
  const CProcessView& view = m_pSession->View();
  m_pProblems->clear();
  for (std::size_t i = 0; i < view.problems.size(); ++i) {
    const CProcessProblem& p = view.problems[i];
    QString subject = Shown(p.module);
    // A problem about a function reads "Foo in bar.dll"; one about a module as a whole has just
    // the module's name.
    if (!p.function.empty()) subject = Shown(p.function) + QStringLiteral(" in ") + subject;
    QString chain;
    for (std::size_t c = 0; c < p.chain.size(); ++c) {
      if (c > 0) chain += QStringLiteral(" <- ");
      chain += Shown(p.chain[c]);
    }
    auto* item = new QTreeWidgetItem(m_pProblems);
    item->setText(0, QString::fromLatin1(p.warning ? "warning: " : "") + QString::fromStdString(p.kind) +
                         QStringLiteral(": ") + subject);
    item->setText(1, chain);
    item->setText(2, Shown(p.detail));
    // The problem's number, from which ShowProblemModule finds the module and SelectionText the
    // line to copy.
    item->setData(0, kIndexRole, QVariant::fromValue<qulonglong>(i));
    // A warning keeps the normal colour, even when its kind would otherwise get one.
    const QColor colour = p.warning ? QColor() : ShipsOrWrongMachine(p) ? kShip : kRed;
    if (colour.isValid()) {
      for (int c = 0; c < 3; ++c) item->setForeground(c, colour);
    }
  }
  for (int c = 0; c < 2; ++c) m_pProblems->resizeColumnToContents(c);
  // ShowRun adds its rows after these, and removes rows from this number on before it shows
  // another run.
  m_nProblemRows = m_pProblems->topLevelItemCount();
}

void CProcessWindow::ApplyFilter() {
  if (!m_bShown || !m_pSession->Built()) return;
  const QString wanted = m_pFilter->text().trimmed();
  const bool onlyProblems = m_pOnlyProblems->isChecked();
  // An item shows when it matches or when one of its children shows.
  std::function<bool(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* item) {
    bool childShown = false;
    // The call comes before the "or" on purpose. The other way round, the first child shown would
    // end the calls, and its later siblings would keep their visibility from the previous filter.
    for (int i = 0; i < item->childCount(); ++i) childShown = apply(item->child(i)) || childShown;
    const std::size_t index = ModuleOf(*item);
    // An empty filter matches everything; otherwise the name or the path must contain the text, in
    // any case.
    bool match = wanted.isEmpty() || item->text(colName).contains(wanted, Qt::CaseInsensitive) ||
                 item->text(colPath).contains(wanted, Qt::CaseInsensitive);
    // Narrows the text match further. Rows that a run added have an index beyond the list, so this
    // hides them.
    if (onlyProblems && (index >= m_hasProblem.size() || !m_hasProblem[index])) match = false;
    const bool shown = match || childShown;
    item->setHidden(!shown);
    return shown;
  };
  for (int i = 0; i < m_pModules->topLevelItemCount(); ++i) apply(m_pModules->topLevelItem(i));
  // Hiding or showing rows above moves the current one, so it is brought back into view.
  if (QTreeWidgetItem* current = m_pModules->currentItem(); current != nullptr && !current->isHidden()) {
    m_pModules->scrollToItem(current);
  }
}

void CProcessWindow::ShowProblemModule() {
  QTreeWidgetItem* item = m_pProblems->currentItem();
  if (item == nullptr || !m_bShown) return;
  const CProcessView& view = m_pSession->View();
  const std::size_t i = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
  // Rows added by a run carry a number past the end, so choosing one leaves the module selection
  // as it is.
  if (i >= view.problems.size()) return;
  const std::string wanted = Lower(view.problems[i].module);
  for (std::size_t m = 0; m < view.modules.size(); ++m) {
    if (Lower(view.modules[m].name) == wanted) {
      SelectModule(m);
      return;
    }
  }
}

void CProcessWindow::ShowPanes() {
  // Cleared before the checks, so that an early return leaves empty panes and not those of the
  // module selected before.
  m_pWhy->clear();
  m_pFunctions->clear();
  m_pExports->clear();
  QTreeWidgetItem* item = m_pModules->currentItem();
  if (item == nullptr || !m_bShown || !m_pSession->Built()) return;
  const CProcessView& view = m_pSession->View();
  const std::size_t index = ModuleOf(*item);
  if (index >= view.modules.size()) return;
  const CProcessModule& m = view.modules[index];

  // No search took place for these, so there is no search report to ask for.
  if (index == 0 || m.loadedByPath) {
    m_pWhy->setPlainText(QStringLiteral("%1 is loaded by its path: no folder is searched.\n").arg(Shown(m.path)));
  } else {
    m_pWhy->setPlainText(QString::fromStdString(m_pSession->WhyReport(index, false)));
  }

  // What each importer takes from it.
  for (const CProcessModule& importer : view.modules) {
    for (std::size_t at = 0; at < importer.imports.size() && at < importer.importInfo.size(); ++at) {
      // The comparison is by module index, so a link shows the same importers as the module's own
      // row.
      if (importer.imports[at].second != index) continue;
      const CProcessImport& info = importer.importInfo[at];
      for (std::size_t f = 0; f < info.functions.size(); ++f) {
        auto* row = new QTreeWidgetItem(m_pFunctions);
        row->setText(0, Shown(importer.name) + (info.delay ? QStringLiteral(" (delay)") : QString()));
        row->setText(1, FunctionText(info.functions[f]));
        // A function past the end of the found list counts as not found; the result is only shown
        // when the import was checked at all.
        const bool found = f < info.found.size() && info.found[f];
        if (!info.checked) {
          row->setText(2, QStringLiteral("not checked"));
        } else {
          row->setText(2, found ? QStringLiteral("found") : QStringLiteral("missing"));
          if (!found) {
            for (int c = 0; c < 3; ++c) row->setForeground(c, kRed);
          }
        }
      }
    }
  }
  for (int c = 0; c < 2; ++c) m_pFunctions->resizeColumnToContents(c);

  // A module without an export table to show leaves the pane empty. Within a table, an export
  // known only by its ordinal has an empty name.
  if (const std::optional<CExportTable> table = m_pSession->Exports(index)) {
    for (const CExport& e : table->exports) {
      auto* row = new QTreeWidgetItem(m_pExports);
      row->setText(0, QString::number(e.ordinal));
      row->setText(1, e.name ? Shown(*e.name) : QString());
      row->setText(2, e.forwarder ? Shown(*e.forwarder) : QString());
    }
    for (int c = 0; c < 2; ++c) m_pExports->resizeColumnToContents(c);
  }
}

std::string CProcessWindow::Content(EFormat format) const {
  // Before the view is complete the session may still be changing on the worker, so the text is
  // empty then.
  if (!m_bShown) return {};
  switch (format) {
    case EFormat::checkText: return m_pSession->CheckReport(false);
    case EFormat::checkJson: return m_pSession->CheckReport(true);
    case EFormat::treeText: return m_pSession->TreeReport(false);
    case EFormat::treeJson: return m_pSession->TreeReport(true);
  }
  return {};
}

bool CProcessWindow::SaveTo(const QString& path, EFormat format, QString* why) {
  // QSaveFile writes to a temporary file and puts it in place of the target on commit, so a
  // failure on the way leaves an existing file as it was.
  QSaveFile file(path);
  const std::string bytes = Content(format);
  // The steps run in order and stop at the first that fails; a short write counts as a failure
  // too. The error text is passed on only if the caller gave somewhere to put it.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    if (why != nullptr) *why = file.errorString();
    return false;
  }
  return true;
}

void CProcessWindow::OnFileSaveAs() {
  if (!m_bShown || !m_pSession->Built()) return;
  struct SFilter {
    const char* text;
    EFormat format;
  };
  static const SFilter kFilters[] = {
      {"Text, as check prints it (*.txt)", EFormat::checkText},
      {"JSON, as check --json prints it (*.json)", EFormat::checkJson},
      {"Tree text, as tree prints it (*.txt)", EFormat::treeText},
      {"Tree JSON, as tree --json prints it (*.json)", EFormat::treeJson},
  };
  QStringList filters;
  for (const SFilter& f : kFilters) filters << QLatin1String(f.text);
  QString chosen;
  // Cuts at the first dot: "setup.exe" suggests "setup.txt", and "a.b.exe" suggests "a.txt".
  const QString base = QString::fromStdString(FileNamePart(m_strProgram)).section(QLatin1Char('.'), 0, 0);
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), base + QStringLiteral(".txt"),
                                                    filters.join(QStringLiteral(";;")), &chosen);
  if (path.isEmpty()) return;
  // The dialog reports the chosen filter by its text, so each text in the table must be different.
  // If none matches, the plain check text is written.
  EFormat format = EFormat::checkText;
  for (const SFilter& f : kFilters) {
    if (chosen == QLatin1String(f.text)) format = f.format;
  }
  QString why;
  if (!SaveTo(path, format, &why)) AppMessageBox(this, QStringLiteral("%1\n%2").arg(path, why), true);
}

QString CProcessWindow::SelectionText() const {
  if (!m_bShown || !m_pSession->Built()) return {};
  // The lines of check's text: the program's line, one per module after
  // it, then one per problem.
  const std::vector<std::string> lines = Lines(m_pSession->CheckReport(false));
  const CProcessView& view = m_pSession->View();
  const QWidget* focus = QApplication::focusWidget();
  // The problem list goes first when it has the focus, or when the focus is in neither list and no
  // module is selected.
  const bool problemFirst = focus == m_pProblems || (focus != m_pModules && m_pModules->currentItem() == nullptr);
  if (problemFirst && m_pProblems->currentItem() != nullptr) {
    const std::size_t i = static_cast<std::size_t>(m_pProblems->currentItem()->data(0, kIndexRole).toULongLong());
    const std::size_t line = lines.size() - view.problems.size() + i;
    if (i < view.problems.size() && line < lines.size()) return QString::fromStdString(lines[line]) + '\n';
  }
  if (QTreeWidgetItem* item = m_pModules->currentItem()) {
    // Module lines start at the top with the program, so a module's index is also its line number.
    // A problem row added by a run falls through to here as well.
    const std::size_t index = ModuleOf(*item);
    if (index < view.modules.size() && index < lines.size()) return QString::fromStdString(lines[index]) + '\n';
  }
  return {};
}

void CProcessWindow::OnEditCopy() {
  const QString text = SelectionText();
  // With nothing to copy, the clipboard keeps what it had.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void CProcessWindow::OnBundle() {
  if (!m_bShown || !m_pSession->Built()) return;
  // The dialog works on this window's session by reference; exec returns only once it is closed,
  // so the session stays in place throughout.
  CBundleDialog dialog(*m_pSession, this);
  dialog.exec();
}

// ---------------------------------------------------------------------------

CBundleDialog::CBundleDialog(CProcessSession& session, QWidget* parent) : QDialog(parent), m_session(session) {
  setWindowTitle(QStringLiteral("Bundle"));
  m_pJob = new CBackgroundJob(this);
  m_pFolder = new QLineEdit(this);
  auto* browse = new QPushButton(QStringLiteral("Bro&wse..."), this);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(m_pFolder, 1);
  folderRow->addWidget(browse);
  m_pForce = new QCheckBox(QStringLiteral("&Replace a different file of the same name"), this);
  m_pOutput = new QPlainTextEdit(this);
  m_pOutput->setReadOnly(true);
  m_pOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m_pOutcome = new QLabel(QStringLiteral("Choose the folder to copy the program and its modules into."), this);
  m_pOutcome->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(this);
  m_pPlan = buttons->addButton(QStringLiteral("Show &Plan"), QDialogButtonBox::ActionRole);
  m_pCopy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  // Turned on only by a plan that has something to copy, so that a copy follows a plan.
  m_pCopy->setEnabled(false);
  // Enter in the dialog shows the plan rather than copying.
  m_pPlan->setDefault(true);

  auto* form = new QFormLayout;
  auto* folderLabel = new QLabel(QStringLiteral("&Folder:"), this);
  folderLabel->setBuddy(m_pFolder);
  form->addRow(folderLabel, folderRow);
  form->addRow(QString(), m_pForce);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_pOutput, 1);
  layout->addWidget(m_pOutcome);
  layout->addWidget(buttons);
  resize(640, 360);

  connect(browse, &QPushButton::clicked, this, &CBundleDialog::OnBrowse);
  connect(m_pPlan, &QPushButton::clicked, this, &CBundleDialog::OnPlan);
  connect(m_pCopy, &QPushButton::clicked, this, &CBundleDialog::OnCopy);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A plan holds for the folder and the choice it was made for.
  auto stale = [this] { m_pCopy->setEnabled(false); };
  connect(m_pFolder, &QLineEdit::textChanged, this, stale);
  connect(m_pForce, &QCheckBox::toggled, this, stale);
}

// The job is a child object and goes with the dialog. Its destructor waits for work still running,
// so closing during a copy waits for the copy to end, and the done callback is not called.
CBundleDialog::~CBundleDialog() = default;

void CBundleDialog::OnBrowse() {
  const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Bundle Into"), m_pFolder->text());
  // An empty answer means the choice was cancelled, and the folder entered before stays.
  if (!dir.isEmpty()) m_pFolder->setText(dir);
}

void CBundleDialog::OnPlan() { Run(true); }

void CBundleDialog::OnCopy() { Run(false); }

// Planning and copying take the same path through the session and differ only in dryRun. The
// buttons are off while the work runs.
void CBundleDialog::Run(bool dryRun) {
  // The path goes to the session as bytes in the encoding of file names, not as display text.
  const std::string dest = QFile::encodeName(m_pFolder->text()).toStdString();
  if (dest.empty()) {
    m_pOutcome->setText(QStringLiteral("Choose a folder first."));
    return;
  }
  if (m_pJob->IsRunning()) return;
  m_pPlan->setEnabled(false);
  m_pCopy->setEnabled(false);
  m_pOutcome->setText(dryRun ? QStringLiteral("Planning...") : QStringLiteral("Copying..."));
  // Shared by both callbacks: the worker fills it, and done reads it after the thread was joined.
  // It lives as long as either of them needs it.
  auto outcome = std::make_shared<CProcessSession::CBundleOutcome>();
  // Read here because the worker must not touch widgets.
  const bool force = m_pForce->isChecked();
  CProcessSession* session = &m_session;
  m_pJob->Start([session, outcome, dest, dryRun, force] { *outcome = session->Bundle(dest, dryRun, force); },
                [this, outcome, dryRun] {
                  m_pPlan->setEnabled(true);
                  QString text = QString::fromStdString(outcome->out) + QString::fromStdString(outcome->err);
                  m_pOutput->setPlainText(text);
                  // Messages come in err, the copies in out, so an empty out means there was
                  // nothing to copy.
                  const bool nothing = outcome->out.empty();
                  if (outcome->status != 0) {
                    m_pOutcome->setText(dryRun ? QStringLiteral("Refused: nothing would be copied.")
                                               : QStringLiteral("Failed: see the messages above."));
                  } else if (dryRun) {
                    m_pOutcome->setText(nothing ? QStringLiteral("Everything is in place already: nothing to copy.")
                                                : QStringLiteral("The plan: Copy makes these copies."));
                    // The only place that turns Copy on. After a copy it stays off until another
                    // plan is made.
                    m_pCopy->setEnabled(!nothing);
                  } else {
                    m_pOutcome->setText(nothing ? QStringLiteral("Nothing needed copying.")
                                                : QStringLiteral("Copied."));
                  }
                });
}

void CProcessWindow::OnRunUnderWine() {
  if (!m_bShown || !m_pSession->Built()) return;
  // Asked once per window: after a yes, later runs skip the question, while a no leaves it to be
  // asked again. A callback in m_confirmRun, when set, answers in place of the message box.
  if (!m_bRunConfirmed) {
    const QString question =
        QStringLiteral("Running %1 under Wine runs its code, with your rights, in your Wine prefix.\n\nRun it?")
            .arg(Shown(m_strProgram));
    const bool yes = m_confirmRun ? m_confirmRun(question)
                                  : QMessageBox::question(this, QStringLiteral("Run under Wine"), question) ==
                                        QMessageBox::Yes;
    if (!yes) return;
    m_bRunConfirmed = true;
  }
  // Made at the first run and kept, with this window as its parent, so opening it again shows the
  // same dialog.
  if (m_pRunDialog == nullptr) {
    m_pRunDialog = new CRunDialog(m_strProgram, m_pSession->View(), this);
    m_pRunDialog->SetOnFinished([this](const CWineRunResult& result) { ShowRun(result); });
  }
  m_pRunDialog->show();
  m_pRunDialog->raise();
}

void CProcessWindow::ShowRun(const CWineRunResult& result) {
  if (!m_bShown || !m_pSession->Built()) return;
  const CProcessView& view = m_pSession->View();
  // With the 5 columns made at the start, 5 <= 5 gives column 5, which is added below. On later
  // runs there are 6 columns, and 6 - 1 gives the same column 5.
  const int runColumn = m_pModules->columnCount() <= colDelay + 1 ? colDelay + 1 : m_pModules->columnCount() - 1;
  if (m_pModules->columnCount() <= runColumn) {
    m_pModules->setColumnCount(runColumn + 1);
    m_pModules->headerItem()->setText(runColumn, QStringLiteral("Run"));
  }
  // A previous run's marks and rows go first.
  for (QTreeWidgetItem* item : m_items) {
    if (item != nullptr) item->setText(runColumn, {});
  }
  // Deleting the item takes it out of the tree along with the rows under it; on a first run the
  // pointer is null and nothing happens.
  delete m_pRunTimeItem;
  m_pRunTimeItem = nullptr;
  while (m_pProblems->topLevelItemCount() > m_nProblemRows) delete m_pProblems->takeTopLevelItem(m_nProblemRows);

  // Each module of the view by the names it goes by.
  std::unordered_map<std::string, std::size_t> byName;
  // A module may be reported under its own name, its API set host or the name of its file, so all
  // three lead to it. The first entry for a name stays, so a later module does not take it over.
  for (std::size_t i = 0; i < view.modules.size(); ++i) {
    const CProcessModule& m = view.modules[i];
    byName.emplace(Lower(m.name), i);
    if (!m.apisetHost.empty()) byName.emplace(Lower(m.apisetHost), i);
    if (!m.path.empty()) byName.emplace(Lower(FileNamePart(m.path)), i);
  }
  for (const CRunModule& r : result.report.modules) {
    const QString mark = r.cls == "predicted-not-loaded"
                             ? QStringLiteral("not loaded")
                             : QStringLiteral("%1, %2").arg(QString::fromStdString(r.cls),
                                                            QLatin1String(r.builtin ? "builtin" : "native"));
    const auto known = byName.find(Lower(r.name));
    QTreeWidgetItem* item = known != byName.end() ? ItemOf(known->second) : nullptr;
    // A module loaded at run time gets a row in the group below even when its name is known; the
    // others found in the tree are marked on their own row.
    if (item != nullptr && r.cls != "run-time") {
      item->setText(runColumn, mark);
      continue;
    }
    // It was not loaded and has no row in the tree to mark, so there is nothing to show.
    if (r.cls == "predicted-not-loaded") continue;
    // Made for the first module that needs it, so a run without such modules adds no empty group.
    if (m_pRunTimeItem == nullptr) {
      m_pRunTimeItem = new QTreeWidgetItem(m_pModules);
      m_pRunTimeItem->setText(colName, QStringLiteral("Loaded at run time"));
      // Past every module of the view: selecting it shows no module's panes.
      m_pRunTimeItem->setData(colName, kIndexRole, QVariant::fromValue<qulonglong>(~qulonglong{0}));
    }
    auto* row = new QTreeWidgetItem(m_pRunTimeItem);
    row->setText(colName, Shown(r.name));
    row->setText(colPath, Shown(r.path.empty() ? r.windowsPath : r.path));
    row->setText(runColumn, mark);
    row->setData(colName, kIndexRole, QVariant::fromValue<qulonglong>(~qulonglong{0}));
  }
  if (m_pRunTimeItem != nullptr) m_pRunTimeItem->setExpanded(true);

  for (const CRunFailure& f : result.report.failures) {
    QString subject = Shown(f.module);
    if (!f.function.empty()) subject = Shown(f.function) + QStringLiteral(" in ") + subject;
    auto* item = new QTreeWidgetItem(m_pProblems);
    item->setText(0, QStringLiteral("run: %1: %2").arg(QString::fromStdString(f.kind), subject));
    item->setText(1, Shown(f.importer));
    item->setText(2, QStringLiteral("reported by the compatibility layer's loader"));
    // No problem of the view has this number, so the row selects no module.
    item->setData(0, kIndexRole, QVariant::fromValue<qulonglong>(~qulonglong{0}));
    // A load-failed row keeps the normal colour; the other kinds are red like missing modules.
    if (f.kind != "load-failed") {
      for (int c = 0; c < 3; ++c) item->setForeground(c, kRed);
    }
  }
}
