/*
 * Runs a program through RunUnderWine on a background job and shows its output and outcome. OnRun
 * fills the request and starts the job; the run's thread adds lines to m_pending under
 * m_linesLock, and FlushLines moves them to the text box on the window's thread, at each tick and
 * once more at the end. Stopping goes through m_bStop, which the run reads by pointer, so the
 * dialog's members must outlive the job.
 */
#include "shell/RunDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "shell/ProcessWindow.h"

namespace {

// Lines of the program's standard error shown; the rest are counted.
constexpr std::size_t kMaxShownLines = 2000;

// The order of the tests decides the wording: a run that was stopped or timed out says so,
// whatever exit status or signal it also carries.
QString OutcomeText(const CWineRunResult& r) {
  const CChildOutcome& o = r.outcome;
  if (!o.started) return QStringLiteral("%1 could not be started: %2").arg(QString::fromStdString(r.loader),
                                                                            QString::fromStdString(o.startError));
  QString text;
  if (o.stopped) {
    text = QStringLiteral("Stopped.");
  } else if (o.timedOut) {
    text = QStringLiteral("Stopped: the time limit passed.");
  } else if (o.exited) {
    text = QStringLiteral("Exit status %1.").arg(o.exitStatus);
  } else {
    text = QStringLiteral("Ended by signal %1.").arg(o.signal);
  }
  // Left out after a stop or a time-out, since such a run may have been cut short before the
  // program's load was traced.
  if (!r.report.programSeen && !o.timedOut && !o.stopped) {
    text += QStringLiteral(" The trace shows no load of the program: is %1 the layer's loader?")
                .arg(QString::fromStdString(r.loader));
  }
  std::size_t loaded = 0;
  // The report also lists modules that were predicted but did not load. Each comparison adds 1 or
  // 0, so 12 modules with 2 of that class count as 10.
  for (const CRunModule& m : r.report.modules) loaded += m.cls != "predicted-not-loaded";
  text += QStringLiteral(" %1 modules loaded, %2 failures.").arg(loaded).arg(r.report.failures.size());
  return text;
}

}  // namespace

CRunDialog::CRunDialog(const std::string& program, const CProcessView& view, QWidget* parent)
    : QDialog(parent), m_strProgram(program), m_view(view) {
  setWindowTitle(QStringLiteral("Run under Wine"));
  m_pJob = new CBackgroundJob(this);
  m_pArguments = new QLineEdit(this);
  m_pArguments->setPlaceholderText(QStringLiteral("the program's arguments"));
  m_pTimeout = new QSpinBox(this);
  m_pTimeout->setRange(0, 86400);
  m_pTimeout->setValue(30);
  m_pTimeout->setSuffix(QStringLiteral(" s"));
  // Shown in place of the minimum, so a value of 0 reads "no limit". The upper bound, 86400
  // seconds, is one day.
  m_pTimeout->setSpecialValueText(QStringLiteral("no limit"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Program:"), new QLabel(QString::fromStdString(program), this));
  form->addRow(QStringLiteral("&Arguments:"), m_pArguments);
  form->addRow(QStringLiteral("&Time limit:"), m_pTimeout);
  m_pOutput = new QPlainTextEdit(this);
  m_pOutput->setReadOnly(true);
  m_pOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pOutput->setPlaceholderText(QStringLiteral("The program's standard error shows here."));
  m_pOutcome = new QLabel(this);
  m_pOutcome->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(this);
  m_pRun = buttons->addButton(QStringLiteral("&Run"), QDialogButtonBox::ActionRole);
  m_pStop = buttons->addButton(QStringLiteral("&Stop"), QDialogButtonBox::ActionRole);
  m_pStop->setEnabled(false);
  buttons->addButton(QDialogButtonBox::Close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_pOutput, 1);
  layout->addWidget(m_pOutcome);
  layout->addWidget(buttons);
  connect(m_pRun, &QPushButton::clicked, this, &CRunDialog::OnRun);
  connect(m_pStop, &QPushButton::clicked, this, &CRunDialog::OnStop);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  m_pJob->SetTick([this] { FlushLines(); });
  resize(560, 360);
}

CRunDialog::~CRunDialog() {
  // A run still going is stopped, and ends before what it uses goes.
  m_bStop = true;
  // The job is a child of the dialog, and left to QObject it would be deleted only after m_bStop,
  // m_linesLock and m_pending are gone.
  delete m_pJob;
  m_pJob = nullptr;
}

bool CRunDialog::IsRunning() const { return m_pJob != nullptr && m_pJob->IsRunning(); }

void CRunDialog::FlushLines() {
  std::string text;
  {
    // The lock is held only for the swap, so the run's thread does not wait while the text box is
    // filled.
    std::lock_guard lock(m_linesLock);
    text.swap(m_pending);
  }
  if (text.empty()) return;
  // appendPlainText begins a new paragraph itself; keeping the last newline would leave a blank
  // line after each batch.
  if (text.back() == '\n') text.pop_back();
  m_pOutput->appendPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CRunDialog::OnRun() {
  // One run at a time, as runs would share the stop flag, the line count and the pending text. The
  // flag is cleared before the start, or an earlier Stop would end the new run too.
  if (IsRunning()) return;
  m_bStop = false;
  m_nLines = 0;
  m_pOutput->clear();
  m_pOutcome->setText(QStringLiteral("Running..."));
  m_pRun->setEnabled(false);
  m_pStop->setEnabled(true);
  CWineRunRequest request;
  request.program = m_strProgram;
  // Splits at spaces but keeps double-quoted parts together: -o "a b" gives the two arguments -o
  // and a b.
  for (const QString& arg : QProcess::splitCommand(m_pArguments->text())) request.args.push_back(arg.toStdString());
  request.timeoutSeconds = m_pTimeout->value();
  request.wine = m_strLoader;
  request.view = &m_view;
  request.stop = &m_bStop;
  request.onOtherLine = [this](std::string_view line) {
    std::lock_guard lock(m_linesLock);
    if (++m_nLines > kMaxShownLines) {
      if (m_nLines == kMaxShownLines + 1) m_pending += "(further lines are not shown)\n";
      return;
    }
    // Takes at most 4096 bytes of a line, which together with the line limit bounds the pending
    // text.
    m_pending.append(line.substr(0, 4096));
    m_pending += '\n';
  };
  // Shared by both functions below: the first fills it on the run's thread, the second reads it
  // after the run, when OnRun has long returned.
  auto result = std::make_shared<CWineRunResult>();
  m_pJob->Start([request, result] { *result = RunUnderWine(request); },
                [this, result] {
                  // Brings in lines that came after the last tick, before the outcome is shown.
                  FlushLines();
                  m_pRun->setEnabled(true);
                  m_pStop->setEnabled(false);
                  m_pOutcome->setText(OutcomeText(*result));
                  if (m_onFinished) m_onFinished(*result);
                });
}

void CRunDialog::OnStop() {
  // Only asks the run to end; the buttons and the final text change when the job's finish function
  // runs.
  m_bStop = true;
  m_pOutcome->setText(QStringLiteral("Stopping..."));
}
