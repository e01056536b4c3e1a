#pragma once
// The process window: for one program, whether it loads and what stops it,
// as `velkin-cli check` tells it. A verdict line; the modules of its process
// as a tree in load order (each module once, where it first loads; a later
// reference is a dimmed link to it); the problems with their chains; and,
// for the selected module, each folder its search tried, the functions its
// importers take from it and its exports. The process is read on threads of
// its own while the window stays responsive; its text and JSON can be saved
// as the CLI prints them, and it can be bundled into a folder.

#include <QDialog>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CProcessSession;
class CRunDialog;
struct CWineRunResult;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// Runs work on a thread of its own and then done on the GUI thread, from
// the event loop; the GUI thread never waits for it but in the destructor.
class CBackgroundJob : public QObject {
  Q_OBJECT

 public:
  explicit CBackgroundJob(QObject* parent = nullptr);
  ~CBackgroundJob() override;
  // False when a job runs already.
  bool Start(std::function<void()> work, std::function<void()> done);
  bool IsRunning() const { return m_thread.joinable(); }
  // Called about every 100 ms while the work runs.
  void SetTick(std::function<void()> tick) { m_tick = std::move(tick); }

 private:
  void Poll();

  std::thread m_thread;
  std::atomic<bool> m_bFinished{false};
  std::function<void()> m_done;
  std::function<void()> m_tick;
  QTimer* m_pTimer = nullptr;
  int m_nPolls = 0;
};

class CProcessWindow : public QWidget {
  Q_OBJECT

 public:
  // Saves as: what check prints, check --json, tree, tree --json.
  enum class EFormat { checkText, checkJson, treeText, treeJson };

  // program: the absolute path of the program. The reading starts at once.
  explicit CProcessWindow(const std::string& program, QWidget* parent = nullptr);
  ~CProcessWindow() override;

  const std::string& Program() const { return m_strProgram; }
  bool IsReading() const;
  // The process as read; null while reading.
  const CProcessSession* Session() const;

  QLabel* Verdict() const { return m_pVerdict; }
  QTreeWidget* Modules() const { return m_pModules; }
  QTreeWidget* Problems() const { return m_pProblems; }
  QLineEdit* Filter() const { return m_pFilter; }
  QCheckBox* OnlyProblems() const { return m_pOnlyProblems; }
  QPlainTextEdit* Why() const { return m_pWhy; }
  QTreeWidget* Functions() const { return m_pFunctions; }
  QTreeWidget* Exports() const { return m_pExports; }
  QTabWidget* Panes() const { return m_pPanes; }
  QPushButton* BundleButton() const { return m_pBundle; }
  QPushButton* RunButton() const { return m_pRun; }
  // The row of buttons beside the filter, where further actions on the
  // program go.
  QHBoxLayout* ActionRow() const { return m_pActionRow; }

  // The module index of a tree item, and whether it is a link to the
  // module's own item.
  static std::size_t ModuleOf(const QTreeWidgetItem& item);
  static bool IsLink(const QTreeWidgetItem& item);
  // The item where module index first loads; null for none.
  QTreeWidgetItem* ItemOf(std::size_t index) const;
  // Selects module index's own item.
  void SelectModule(std::size_t index);

  // The window's content in a format, byte for byte what the verb prints.
  std::string Content(EFormat format) const;
  // Writes it to path; false (with why) when that fails.
  bool SaveTo(const QString& path, EFormat format, QString* why = nullptr);
  // File > Save As: asks for a file and a format.
  void OnFileSaveAs();
  // The text Edit > Copy puts on the clipboard: the selected problem or
  // module, as check prints it.
  QString SelectionText() const;
  void OnEditCopy();
  // Bundle...: the folder, the plan, the copy.
  void OnBundle();
  // Run under Wine...: after a confirmation (asked once per window: running
  // the program runs its code), the run dialog. Its results join the tree
  // and the problems.
  void OnRunUnderWine();
  // Asks whether to run the program; the default asks with a message box.
  void SetRunConfirmation(std::function<bool(const QString& question)> ask) { m_confirmRun = std::move(ask); }
  // The open run dialog, null before the first run is asked for.
  CRunDialog* RunDialog() const { return m_pRunDialog; }
  // Marks each module of the tree with what the run found: loaded (how, and
  // of which class) or not loaded; modules loaded only at run time are added
  // under an item of their own, and the run's failures join the problems.
  void ShowRun(const CWineRunResult& result);

 signals:
  // The process has been read and is shown.
  void Ready();

 private:
  void StartReading();
  void ShowProgress();
  void OnRead();
  void FillModules();
  void AddRows();
  void FinishShowing();
  void FillProblems();
  void ApplyFilter();
  void ShowPanes();
  void ShowProblemModule();
  void StatusMessage(const QString& text);

  std::string m_strProgram;
  std::unique_ptr<CProcessSession> m_pSession;
  std::atomic<std::size_t> m_nFilesRead{0};
  CBackgroundJob* m_pJob = nullptr;
  bool m_bShown = false;  // read, and every item made

  QLabel* m_pVerdict = nullptr;
  QLineEdit* m_pFilter = nullptr;
  QCheckBox* m_pOnlyProblems = nullptr;
  QPushButton* m_pBundle = nullptr;
  QPushButton* m_pRun = nullptr;
  CRunDialog* m_pRunDialog = nullptr;
  bool m_bRunConfirmed = false;
  std::function<bool(const QString&)> m_confirmRun;
  QTreeWidgetItem* m_pRunTimeItem = nullptr;  // the run's own modules, under the tree
  int m_nProblemRows = 0;                      // the view's problems, before the run's
  QHBoxLayout* m_pActionRow = nullptr;
  QTreeWidget* m_pModules = nullptr;
  QTreeWidget* m_pProblems = nullptr;
  QTabWidget* m_pPanes = nullptr;
  QPlainTextEdit* m_pWhy = nullptr;
  QTreeWidget* m_pFunctions = nullptr;
  QTreeWidget* m_pExports = nullptr;
  std::vector<QTreeWidgetItem*> m_items;  // by module index: its own item
  std::vector<bool> m_hasProblem;         // by module index
  // The tree's rows while they are being made.
  struct SFillRow {
    std::size_t parent;  // row index; none for a top-level row
    std::size_t module;
    std::string name;    // as the parent imports it
    bool link;
    bool delay;
    int depth;
  };
  struct SFill {
    std::vector<SFillRow> rows;
    std::vector<QTreeWidgetItem*> items;  // by row
    std::vector<bool> ship;               // by module: shown in the colour of what ships
    std::size_t next = 0;
    QString longest[5];
    int nameWidth = 0;
  };
  SFill m_fill;
};

// Bundle...: a folder, the plan as bundle --dry-run prints it, then the
// copy, with bundle's refusals shown as it prints them.
class CBundleDialog : public QDialog {
  Q_OBJECT

 public:
  CBundleDialog(CProcessSession& session, QWidget* parent = nullptr);
  ~CBundleDialog() override;

  QLineEdit* Folder() const { return m_pFolder; }
  QCheckBox* Force() const { return m_pForce; }
  QPushButton* PlanButton() const { return m_pPlan; }
  QPushButton* CopyButton() const { return m_pCopy; }
  QPlainTextEdit* Output() const { return m_pOutput; }
  QLabel* Outcome() const { return m_pOutcome; }
  bool IsRunning() const { return m_pJob->IsRunning(); }

  // Shows the plan for the folder (a dry run); Copy then makes it.
  void OnPlan();
  void OnCopy();

 private:
  void Run(bool dryRun);
  void OnBrowse();

  CProcessSession& m_session;
  CBackgroundJob* m_pJob = nullptr;
  QLineEdit* m_pFolder = nullptr;
  QCheckBox* m_pForce = nullptr;
  QPushButton* m_pPlan = nullptr;
  QPushButton* m_pCopy = nullptr;
  QPlainTextEdit* m_pOutput = nullptr;
  QLabel* m_pOutcome = nullptr;
  QString m_plannedFor;  // the folder and force the last plan was made for
};
