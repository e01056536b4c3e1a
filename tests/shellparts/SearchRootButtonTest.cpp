// The chooser's Choose button: whatever is typed into the name field, the
// button stays enabled; clicking it goes to a typed folder or refuses
// anything else, and a second click with the field empty takes the folder
// on show.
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

struct SButtonCase;
class SearchRootButtonTest : public ::testing::TestWithParam<SButtonCase> {
 protected:
  SearchRootButtonTest() : m_sandbox(m_tree.Dir("config")) {}

  // Built first, since m_sandbox needs its config directory, and destroyed last, after the root
  // and the working directory are put back.
  CTempTree m_tree;
  CCwdRestorer m_cwd;
  CSearchRootSandbox m_sandbox;
};

struct SButtonCase {
  const char* typed;
  const char* stored;  // below the tree's root; "/" for the root directory
};

TEST_P(SearchRootButtonTest, ChooseStaysEnabledGoesToATypedFolderThenTakesIt) {
  const std::string root = m_tree.Dir("root");
  m_tree.Dir("root/sub");
  m_tree.File("root/app.exe");
  SearchRoot() = root;
  std::filesystem::current_path(m_tree.Root());
  const std::string wanted = std::string(GetParam().stored) == "/" ? "/" : m_tree.Path(GetParam().stored);

  bool clicked = false;
  bool wasEnabled = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<CSearchRootDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* box = dlg->findChild<QDialogButtonBox*>();
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(box, nullptr);
    QPushButton* choose = box->button(QDialogButtonBox::Open);
    if (choose == nullptr) choose = box->button(QDialogButtonBox::Save);
    ASSERT_NE(choose, nullptr);
    // Typed as a user types, into the field that has the focus.
    dlg->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromLatin1(GetParam().typed));
    QApplication::processEvents();
    wasEnabled = choose->isEnabled();
    QTest::mouseClick(choose, Qt::LeftButton);
    // What is left in the field is taken out, as a user would.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QApplication::processEvents();
    QTest::mouseClick(choose, Qt::LeftButton);
    clicked = true;
  });
  // Should the clicks not end the dialog, end it so that the test fails
  // instead of hanging.
  auto finished = std::make_shared<bool>(false);
  QTimer::singleShot(3000, qApp, [finished] {
    if (*finished) return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(QDialog::Rejected);
  });
  RunSetSearchRoot(nullptr);
  *finished = true;
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(wasEnabled);
  EXPECT_EQ(SearchRoot(), wanted);
  EXPECT_EQ(GetPrivateProfileString("Search", "Root", "<none>", ProfileFileName(), 260), wanted);
}

INSTANTIATE_TEST_SUITE_P(Typed, SearchRootButtonTest,
                         ::testing::Values(SButtonCase{"sub", "root/sub"}, SButtonCase{"app.exe", "root"},
                                           SButtonCase{"no-such/thing.dll", "root"}, SButtonCase{"/", "/"},
                                           SButtonCase{"*.exe", "root"}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

}  // namespace
