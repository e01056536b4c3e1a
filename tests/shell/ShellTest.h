#pragma once
// What the GUI tests share: a started application in a private profile
// directory, fixture modules written with the image builder, and a way to
// answer the modal dialog that a command opens.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <ostream>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/SearchRoot.h"
#include "core/VelkinDoc.h"
#include "tools/imagegen/ImageGen.h"
#include "shell/DocTemplate.h"
#include "shell/MainFrame.h"
#include "shell/VelkinApp.h"
#include "shell/VelkinView.h"
#include "support/TempTree.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace shelltest {

// A double-click as the window system delivers it: a press and release,
// then the second press as a double-click event, then its release.
inline void DoubleClick(QWidget* widget, Qt::MouseButton button, const QPoint& point) {
  QTest::mouseClick(widget, button, {}, point);
  QTest::mouseDClick(widget, button, {}, point);
  QTest::mouseRelease(widget, button, {}, point);
}

using velkin::imagegen::NeImage;
using velkin::imagegen::PeImage;
using velkin::imagegen::WriteFile;

// A PE32 module importing the given modules, written to path.
inline std::string WritePe(const std::string& path, const std::vector<std::string>& imports, bool dll = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  PeImage image = PeImage::Pe32();
  image.Dll(dll);
  for (const std::string& module : imports) image.Import(module);
  WriteFile(path, image.Build());
  return path;
}

// Runs answer on the next modal dialog that opens (within a few seconds),
// then closes it if answer left it open. The watch ends when the returned
// object goes; *watch is true once a dialog was seen.
inline std::shared_ptr<bool> OnNextModal(std::function<void(QWidget*)> answer) {
  auto seen = std::make_shared<bool>(false);
  std::weak_ptr<bool> watch = seen;
  auto tries = std::make_shared<int>(0);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [watch, tries, answer, poll]() mutable {
    std::shared_ptr<bool> alive = watch.lock();
    if (!alive) {
      poll.reset();  // the watch is over: let the chain go
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      if (++*tries < 300) QTimer::singleShot(10, [poll] { (*poll)(); });
      return;
    }
    *alive = true;
    answer(modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) dialog->reject();
    poll.reset();
  };
  QTimer::singleShot(0, [poll] { (*poll)(); });
  return seen;
}

// A started program with its own profile directory and no socket.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config.Root()));
  }
  void TearDown() override {
    m_app.reset();
    qputenv("XDG_CONFIG_HOME", m_savedConfig);
  }

  CVelkinApp& Start(const QStringList& arguments = {}, SAppOptions options = {}) {
    m_app = std::make_unique<CVelkinApp>(std::move(options));
    EXPECT_TRUE(m_app->InitInstance(arguments));
    m_app->MainFrame()->resize(900, 700);
    return *m_app;
  }
  // Ends the program as Exit does (the profile is written) and drops it.
  void Stop() {
    m_app->ExitInstance();
    m_app.reset();
  }

  CMainFrame& Frame() { return *m_app->MainFrame(); }
  std::vector<CVelkinDoc*> Docs() { return m_app->Template()->Documents(); }
  std::vector<std::string> DocPaths() {
    std::vector<std::string> paths;
    for (CVelkinDoc* doc : Docs()) paths.push_back(doc->GetPathName().Str());
    return paths;
  }
  CVelkinView* ActiveView() { return Frame().ActiveView(); }
  int WindowCount() { return Frame().MdiArea()->subWindowList().size(); }

  CTempTree m_tree;
  CTempTree m_config;
  CCwdRestorer m_cwd;
  std::unique_ptr<CVelkinApp> m_app;
  QByteArray m_savedConfig;
};

}  // namespace shelltest
