// The chooser's Choose button: whatever is typed into the name field, the
// button stays enabled, and clicking it takes the directory on show.
#include "shell/SearchRootDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "search/SearchRoot.h"
#include "platform/ProfileFile.h"
#include "tests/shellparts/SearchRootSupport.h"
#include "tests/support/TempTree.h"

namespace {

// Types a text into the modal chooser, clicks its button and checks that the root is stored
// unchanged. RunSetSearchRoot blocks until the dialog ends, so the driving code is queued on a
// timer beforehand, runs inside the dialog's event loop and leaves its findings in locals that are
// checked afterwards.
class SearchRootButtonTest : public ::testing::TestWithParam<const char*> {
 protected:
  SearchRootButtonTest() : m_sandbox(m_tree.Dir("config")) {}

  // Built first, since m_sandbox needs its config directory, and destroyed last, after the root
  // and the working directory are put back.
  CTempTree m_tree;
  CCwdRestorer m_cwd;
  CSearchRootSandbox m_sandbox;
};

TEST_P(SearchRootButtonTest, ChooseStaysEnabledAndTakesTheDirectoryOnShow) {
  const std::string root = m_tree.Dir("root");
  m_tree.Dir("root/sub");
  m_tree.File("root/app.exe");
  SearchRoot() = root;
  std::filesystem::current_path(m_tree.Root());

  bool clicked = false;
  bool wasEnabled = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<CSearchRootDlg*>(QApplication::activeModalWidget());
    // A failed assertion leaves just this lambda; clicked then stays false and the later timer
    // ends the dialog.
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* box = dlg->findChild<QDialogButtonBox*>();
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(box, nullptr);
    QPushButton* choose = box->button(QDialogButtonBox::Open);
    if (choose == nullptr) choose = box->button(QDialogButtonBox::Save);
    ASSERT_NE(choose, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromLatin1(GetParam()));
    QApplication::processEvents();
    wasEnabled = choose->isEnabled();
    QTest::mouseClick(choose, Qt::LeftButton);
    clicked = true;
  });
  // Should the click not end the dialog, end it so that the test fails
  // instead of hanging.
  auto finished = std::make_shared<bool>(false);
  // The flag is shared by value because this timer can fire after the test has returned.
  QTimer::singleShot(3000, qApp, [finished] {
    if (*finished) return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(QDialog::Rejected);
  });
  RunSetSearchRoot(nullptr);
  *finished = true;
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(wasEnabled);
  EXPECT_EQ(SearchRoot(), root);
  // SearchRoot() held root before the dialog ran, so the profile entry is what tells an accepted
  // choice from a cancelled one.
  EXPECT_EQ(GetPrivateProfileString("Search", "Root", "<none>", ProfileFileName(), 260), root);
}

INSTANTIATE_TEST_SUITE_P(Typed, SearchRootButtonTest,
                         ::testing::Values("sub", "app.exe", "no-such/thing.dll", "/", "*.exe"),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

}  // namespace
