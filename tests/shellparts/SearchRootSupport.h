#pragma once
// What the search root tests share: a profile of their own and a search root
// that are put back afterwards, and the Set Search Root command run on a
// dialog that a test drives.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "search/SearchRoot.h"
#include "shell/SearchRootDialog.h"
#include "tests/support/TempTree.h"

// Points the profile at configDir and keeps the search root, both put back
// when the object goes.
class CSearchRootSandbox {
 public:
  explicit CSearchRootSandbox(const std::string& configDir) : m_config("XDG_CONFIG_HOME", configDir) {}
  ~CSearchRootSandbox() { SearchRoot() = m_savedRoot; }
  CSearchRootSandbox(const CSearchRootSandbox&) = delete;
  CSearchRootSandbox& operator=(const CSearchRootSandbox&) = delete;

 private:
  CString m_savedRoot = SearchRoot();
  CScopedEnv m_config;
};

// Runs the Set Search Root command; act is called on the dialog once it is
// on screen and must end it. Should the dialog stay open (or put up a
// message), it is ended so that the test fails instead of hanging.
inline void RunSearchRootCommand(const std::function<void(CSearchRootDlg&)>& act) {
  bool acted = false;
  auto finished = std::make_shared<bool>(false);
  std::function<void()> poll = [&] {
    if (auto* dlg = qobject_cast<CSearchRootDlg*>(QApplication::activeModalWidget())) {
      acted = true;
      act(*dlg);
    } else if (!*finished) {
      QTimer::singleShot(10, poll);
    }
  };
  QTimer::singleShot(0, poll);
  QTimer::singleShot(3000, qApp, [finished] {
    if (*finished) return;
    ADD_FAILURE() << "the dialog did not end";
    for (int i = 0; i < 5 && QApplication::activeModalWidget() != nullptr; ++i) {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->done(QDialog::Rejected);
      } else {
        QApplication::activeModalWidget()->close();
      }
    }
  });
  RunSetSearchRoot(nullptr);
  *finished = true;
  EXPECT_TRUE(acted);
}
