// Both searches from the view against a generated tree: the sorted results
// dialog, and the "No Files Found" box.

#include <QClipboard>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "ShellTest.h"
#include "core/Messages.h"
#include "platform/StringArray.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"

namespace shelltest {
namespace {

class SearchTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Users of ZLIB1.DLL in several directories; names chosen so that the
    // walk's order and the sorted order differ.
    WritePe(m_tree.Path("ZLIB1.DLL"), {}, true);
    m_strApp = WritePe(m_tree.Path("zeta.exe"), {"ZLIB1.DLL", "UNKNOWN.DLL"});
    WritePe(m_tree.Path("deep/er/alpha.exe"), {"zlib1.dll"});
    WritePe(m_tree.Path("deep/Beta.dll"), {"ZLIB1.DLL"}, true);
    WritePe(m_tree.Path("deep/unrelated.exe"), {"OTHER.DLL"});
    WritePe(m_tree.Path("deep/er/ZLIB1.DLL"), {}, true);
    Start();
    SearchRoot() = CString(m_tree.Root());
    ASSERT_NE(m_app->OpenDocumentFile(m_strApp.c_str()), nullptr);
  }

  // Runs a command and returns the lines of the results dialog it shows, or
  // "<box>text" for a message box.
  QStringList Run(int id) {
    QStringList lines;
    auto seen = OnNextModal([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<CSearchResultsDlg*>(modal)) {
        lines = dialog->Lines();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("DLL Search Results"));
        // OK is the default button and closes the dialog.
        auto* ok = dialog->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        ok->click();
        EXPECT_FALSE(dialog->isVisible());
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        lines << QStringLiteral("<box>") + box->text();
        EXPECT_EQ(box->windowTitle(), QString::fromLatin1(kAppName));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        box->accept();
      }
    });
    Frame().OnCommand(id);
    EXPECT_TRUE(*seen);
    return lines;
  }
  QString P(const char* rel) { return FromPath(m_tree.Path(rel)); }
  int IndexOf(const char* module) {
    int index = 0, found = -1;
    ActiveView()->GetDocument().m_mapModules.ForEach([&](const CString& key, const CString&) {
      if (key == module) found = index;
      ++index;
    });
    return found;
  }
  void Select(int index) {
    const int lh = ActiveView()->LineHeight();
    QTest::mouseClick(ActiveView()->viewport(), Qt::LeftButton, {}, QPoint(2, 2 * lh * (index + 1) + 1));
  }

  std::string m_strApp;
};

TEST_F(SearchTest, LocateUsageListsUsersSorted) {
  // Opening zeta.exe's own module name: users of "zeta" — none.
  EXPECT_EQ(Run(ID_LOCATE_USAGE), QStringList({QStringLiteral("<box>No Files Found")}));

  // From ZLIB1.DLL's own window the users are found, shown sorted without
  // regard to case.
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("ZLIB1.DLL").c_str()), nullptr);
  EXPECT_EQ(Run(ID_LOCATE_USAGE), QStringList({P("deep/Beta.dll"), P("deep/er/alpha.exe"), P("zeta.exe")}));
  EXPECT_EQ(m_app->RecentFiles().Entries().front(), m_tree.Path("ZLIB1.DLL")) << "candidates stay out of the list";
}

TEST_F(SearchTest, LocateDllListsProvidersOrSaysNoneFound) {
  Select(IndexOf("ZLIB1.DLL"));
  EXPECT_EQ(Run(ID_LOCATE_DLL), QStringList({P("deep/er/ZLIB1.DLL"), P("ZLIB1.DLL")}));
  Select(IndexOf("UNKNOWN.DLL"));
  EXPECT_EQ(Run(ID_LOCATE_DLL), QStringList({QStringLiteral("<box>No Files Found")}));
  EXPECT_EQ(ActiveView()->Selection(), IndexOf("UNKNOWN.DLL")) << "the selection stays";
}

TEST(SearchResultsDialog, SortsWithoutRegardToCaseAndShowsTheFileNameOfLongLines) {
  CStringArray list;
  // Lines equal but for case keep the search's order.
  for (const char* path : {"/e/same.DLL", "/c/z.dll", "/a/x.dll", "/E/Same.dll", "/B/y.dll",
                           "/d/one-very-long-path-that-does-not-fit-the-box-at-all.dll", "/e/SAME.dll"}) {
    list.Add(path);
  }
  CSearchResultsDlg dialog(nullptr, &list);
  EXPECT_EQ(dialog.Lines(),
            QStringList({"/a/x.dll", "/B/y.dll", "/c/z.dll", "/d/one-very-long-path-that-does-not-fit-the-box-at-all.dll",
                         "/e/same.DLL", "/E/Same.dll", "/e/SAME.dll"}));
  // A line too wide is shortened in its middle: its end, the file name,
  // shows.
  EXPECT_EQ(dialog.ResultList()->textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(list.GetSize(), 7) << "the caller's list is left alone";
}

// A double-click on a line opens its file in a window of its own; Copy and
// Ctrl+C put the selected paths on the clipboard, one per line, in the
// list's order.
TEST_F(SearchTest, ResultLinesOpenOnDoubleClickAndCopy) {
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("ZLIB1.DLL").c_str()), nullptr);
  QString copied;
  QString copiedByKey;
  auto seen = OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<CSearchResultsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    QListWidget* list = dialog->ResultList();
    ASSERT_EQ(list->count(), 3);
    list->item(2)->setSelected(true);
    list->item(0)->setSelected(true);
    QGuiApplication::clipboard()->clear();
    dialog->CopyButton()->click();
    copied = QGuiApplication::clipboard()->text();
    QGuiApplication::clipboard()->clear();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    copiedByKey = QGuiApplication::clipboard()->text();
    // A double-click on the first line.
    const QRect line = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for the other lines";
    dialog->accept();
  });
  Frame().OnCommand(ID_LOCATE_USAGE);
  ASSERT_TRUE(*seen);
  EXPECT_EQ(copied, P("deep/Beta.dll") + QLatin1Char('\n') + P("zeta.exe") + QLatin1Char('\n'));
  EXPECT_EQ(copiedByKey, copied);
  EXPECT_TRUE(m_app->IsDocumentOpen(m_tree.Path("deep/Beta.dll").c_str()));
}

}  // namespace
}  // namespace shelltest
