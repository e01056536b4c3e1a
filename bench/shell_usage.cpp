// bench-shell-usage: times Locate Usage in the desktop program, from the
// command (what the menu item or toolbar button runs) to the results dialog
// shown and filled, and prints each run's milliseconds and their median.
//
//   bench-shell-usage DOC ROOT [--runs N]
//
// DOC is the module whose users are looked for, ROOT the search root. The
// program runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise, with a profile in a temporary directory of its own; it uses as
// many threads as the processors it may run on (limit them with taskset to
// compare with velkin-cli --jobs N on the same cores).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/WorkPool.h"
#include "search/SearchRoot.h"
#include "shell/MainFrame.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"
#include "shell/VelkinApp.h"

namespace {

// Notes the moment a results dialog is shown (it is filled before it shows)
// and closes it.
class CDialogWatch : public QObject {
 public:
  explicit CDialogWatch(QElapsedTimer& clock) : m_clock(clock) {}
  qint64 m_nShownAt = -1;
  int m_nLines = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<CSearchResultsDlg*>(watched)) {
        m_nShownAt = m_clock.elapsed();
        m_nLines = static_cast<int>(dialog->Lines().size());
        QTimer::singleShot(0, dialog, &QDialog::accept);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QElapsedTimer& m_clock;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-shell-usage DOC ROOT [--runs N]\n");
    return 64;
  }
  const std::string doc = argv[1];
  const std::string root = argv[2];
  int runs = 5;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  UseHeapForThreads();
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

  CVelkinApp app(SAppOptions{});
  if (!app.InitInstance(QStringList{})) return 1;
  if (app.OpenDocumentFile(doc.c_str()) == nullptr) {
    std::fprintf(stderr, "bench-shell-usage: %s did not open\n", doc.c_str());
    return 1;
  }
  SearchRoot() = CString(root);

  QElapsedTimer clock;
  CDialogWatch watch(clock);
  application.installEventFilter(&watch);
  std::vector<qint64> times;
  for (int run = 0; run < runs; ++run) {
    watch.m_nShownAt = -1;
    clock.start();
    app.MainFrame()->OnCommand(ID_LOCATE_USAGE);
    if (watch.m_nShownAt < 0) {
      std::fprintf(stderr, "bench-shell-usage: no results dialog (nothing found?)\n");
      return 1;
    }
    times.push_back(watch.m_nShownAt);
    std::printf("run %d: %lld ms, %d lines, %u threads\n", run + 1, static_cast<long long>(watch.m_nShownAt),
                watch.m_nLines, ProcessorCount());
  }
  std::sort(times.begin(), times.end());
  std::printf("median: %lld ms\n", static_cast<long long>(times[times.size() / 2]));
  app.ExitInstance();
  return 0;
}
