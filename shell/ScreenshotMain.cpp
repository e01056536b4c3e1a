// Opens the main window on two sample documents, selects an entry of one,
// and saves a picture of the window: velkin-screenshot OUT.png FILE...

#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdio>

#include "core/VelkinDoc.h"
#include "shell/DocTemplate.h"
#include "shell/MainFrame.h"
#include "shell/VelkinApp.h"
#include "shell/VelkinView.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QStringList arguments = QApplication::arguments();
  if (arguments.size() < 3) {
    std::fprintf(stderr, "usage: velkin-screenshot OUT.png FILE...\n");
    return 2;
  }
  const QString out = arguments.at(1);
  CVelkinApp app(SAppOptions{});
  if (!app.InitInstance(QStringList())) return 1;
  CMainFrame* frame = app.MainFrame();
  frame->resize(860, 560);
  for (int i = 2; i < arguments.size(); ++i) {
    if (app.OpenDocumentFile(arguments.at(i)) == nullptr) {
      std::fprintf(stderr, "velkin-screenshot: cannot open %s\n", qPrintable(arguments.at(i)));
      return 1;
    }
  }
  frame->MdiArea()->tileSubWindows();
  // Select the first entry of the first document's window.
  const QList<QMdiSubWindow*> windows = frame->MdiArea()->subWindowList(QMdiArea::CreationOrder);
  if (!windows.isEmpty()) {
    if (auto* view = qobject_cast<CVelkinView*>(windows.first()->widget())) {
      view->SelectAt(QPoint(4, 2 * view->LineHeight() + 2));
      frame->MdiArea()->setActiveSubWindow(windows.first());
    }
  }
  frame->UpdateCommandUI();
  int result = 0;
  QTimer::singleShot(500, [&] {
    // A few colours are all the window has: a palette keeps the file small.
    const QImage picture = frame->grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (!picture.save(out, nullptr, 0)) {
      std::fprintf(stderr, "velkin-screenshot: cannot write %s\n", qPrintable(out));
      result = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  return result;
}
