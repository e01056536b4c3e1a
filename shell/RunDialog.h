#pragma once
// Run under Wine...: runs the process window's program under the
// compatibility layer with its loader's trace on, as `velkin-cli run` does,
// with arguments, a time limit and a Stop button. What loaded, and what
// failed to, goes back to the window beside the prediction.

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "search/WineRun.h"

class CBackgroundJob;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class CRunDialog : public QDialog {
  Q_OBJECT

 public:
  // view: the program's process view, kept by the caller while the dialog is.
  CRunDialog(const std::string& program, const CProcessView& view, QWidget* parent = nullptr);
  ~CRunDialog() override;

  QLineEdit* Arguments() const { return m_pArguments; }
  QSpinBox* Timeout() const { return m_pTimeout; }
  QPushButton* RunButton() const { return m_pRun; }
  QPushButton* StopButton() const { return m_pStop; }
  QPlainTextEdit* Output() const { return m_pOutput; }
  QLabel* Outcome() const { return m_pOutcome; }
  bool IsRunning() const;

  // The layer's loader to run with; "" (the default) as velkin-cli run
  // chooses it.
  void SetLoader(std::string loader) { m_strLoader = std::move(loader); }
  // Called on the window's thread with each run's result.
  void SetOnFinished(std::function<void(const CWineRunResult&)> done) { m_onFinished = std::move(done); }

  void OnRun();
  void OnStop();

 private:
  void FlushLines();

  std::string m_strProgram;
  const CProcessView& m_view;
  std::string m_strLoader;
  std::function<void(const CWineRunResult&)> m_onFinished;
  CBackgroundJob* m_pJob = nullptr;
  std::atomic<bool> m_bStop{false};
  // The program's standard error and the layer's other lines, passed from
  // the run's thread to the window's, at most kMaxShownLines of them.
  std::mutex m_linesLock;
  std::string m_pending;
  std::size_t m_nLines = 0;

  QLineEdit* m_pArguments = nullptr;
  QSpinBox* m_pTimeout = nullptr;
  QPushButton* m_pRun = nullptr;
  QPushButton* m_pStop = nullptr;
  QPlainTextEdit* m_pOutput = nullptr;
  QLabel* m_pOutcome = nullptr;
};
