// The Window menu at scale: nine windows and "More Windows...", the dialog
// of every window with its path and a filter, and windows of one title told
// apart by their folders.

#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/WindowList.h"

namespace shelltest {
namespace {

// Each case pairs the windows given with the names expected back, one per window in the same
// order. Windows sharing a title all take the same number of trailing folders, raised until their
// names differ; an ellipsis stands for the leading folders left out.
TEST(DistinctWindowNames, SharedTitlesTakeAsManyFoldersAsTellThemApart) {
  struct SCase {
    const char* name;
    std::vector<SWindowName> windows;
    std::vector<QString> names;
  };
  // In the third case one folder would give lib, lib and bin, so all three windows take two, even
  // the one in bin that was already distinct. Two folders reach the root there, so no ellipsis is
  // shown.
  const std::vector<SCase> cases = {
      {"distinct titles stay as they are",
       {{"a.dll", "/x/a.dll"}, {"b.dll", "/x/b.dll"}},
       {"a.dll", "b.dll"}},
      {"one folder tells them apart",
       {{"advapi32.dll", "/w/x86_64-windows/advapi32.dll"}, {"advapi32.dll", "/w/i386-windows/advapi32.dll"},
        {"kernel32.dll", "/w/i386-windows/kernel32.dll"}},
       {"advapi32.dll (\u2026/x86_64-windows)", "advapi32.dll (\u2026/i386-windows)", "kernel32.dll"}},
      {"the same last folder takes one more",
       {{"x.dll", "/a/lib/x.dll"}, {"x.dll", "/b/lib/x.dll"}, {"x.dll", "/b/bin/x.dll"}},
       {"x.dll (/a/lib)", "x.dll (/b/lib)", "x.dll (/b/bin)"}},
      {"deeper folders keep the ellipsis",
       {{"x.dll", "/r/a/lib/x.dll"}, {"x.dll", "/r/b/lib/x.dll"}},
       {"x.dll (\u2026/a/lib)", "x.dll (\u2026/b/lib)"}},
      {"a whole folder is shown from the root",
       {{"x.dll", "/lib/x.dll"}, {"x.dll", "/usr/lib/x.dll"}},
       {"x.dll (/lib)", "x.dll (/usr/lib)"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DistinctWindowNames(c.windows), c.names);
  }
}

// The fixture doesn't start the application itself: each test calls Start() before it uses the
// frame or opens a document.
class WindowListTest : public ShellTest {
 protected:
  QMenu* WindowMenu() {
    for (QMenu* menu : Frame().CurrentMenus()) {
      if (menu->title() == QStringLiteral("&Window")) return menu;
    }
    return nullptr;
  }
  // The Window menu's entries after its commands.
  QStringList Entries() {
    QMenu* menu = WindowMenu();
    // The menu is never popped up here, so the signal that opening it would send is emitted by
    // hand before the actions are read.
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction* action : menu->actions()) {
      // An action carrying data counts as a command; the window entries and More Windows carry
      // none.
      if (!action->isSeparator() && action->data().isNull()) entries << action->text();
    }
    return entries;
  }
  // Matches the whole text, ampersand included, and gives null when nothing matches. It doesn't
  // emit aboutToShow, so call Entries() first.
  QAction* Entry(const QString& text) {
    for (QAction* action : WindowMenu()->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }
  // File i is d<i>/m<i>.exe, so every title is distinct and the returned paths are in opening
  // order: paths[10] is m10.exe.
  std::vector<std::string> OpenMany(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(WritePe(m_tree.Path("d" + std::to_string(i) + "/m" + std::to_string(i) + ".exe"), {}));
      EXPECT_NE(m_app->OpenDocumentFile(paths.back().c_str()), nullptr);
    }
    QApplication::processEvents();
    return paths;
  }
};

TEST_F(WindowListTest, MenuListsNineThenMoreWindows) {
  Start();
  OpenMany(12);
  // The last opened is active: it takes the ninth place.
  QStringList expected;
  // Runs from "&1 m0.exe" to "&8 m7.exe"; m8 to m10 have no entry of their own.
  for (int i = 0; i < 8; ++i) expected << QStringLiteral("&%1 m%2.exe").arg(i + 1).arg(i);
  expected << QStringLiteral("&9 m11.exe") << QStringLiteral("&More Windows...");
  EXPECT_EQ(Entries(), expected);
  // Nine windows or fewer: no More Windows.
  for (int i = 0; i < 3; ++i) Frame().MdiArea()->currentSubWindow()->close();
  // processEvents() alone doesn't deliver deferred deletes posted outside a running event loop, so
  // they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  // 12 - 3 = 9 windows, the most the menu lists without the extra entry.
  EXPECT_EQ(Entries().size(), 9);
  EXPECT_FALSE(Entries().contains(QStringLiteral("&More Windows...")));
}

TEST_F(WindowListTest, MoreWindowsListsEveryWindowWithItsPathAndFilters) {
  Start();
  const std::vector<std::string> paths = OpenMany(12);
  // Called only to bring the menu up to date; its result isn't needed.
  Entries();
  QAction* more = Entry(QStringLiteral("&More Windows..."));
  ASSERT_NE(more, nullptr);
  QStringList all, filtered, paths0;
  // Set up before the trigger because the handler has to run while the modal dialog is open; its
  // accept() closes the dialog.
  auto seen = OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<CMoreWindowsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    all = dialog->VisibleNames();
    paths0 << dialog->List()->topLevelItem(0)->text(1);
    // The capital D also shows that the filter ignores case.
    dialog->Filter()->setText(QStringLiteral("D1"));  // m1, m10, m11 by their folders
    filtered = dialog->VisibleNames();
    dialog->Filter()->setText(QStringLiteral("m10"));
    ASSERT_NE(dialog->Selected(), nullptr);
    dialog->accept();
  });
  more->trigger();
  ASSERT_TRUE(*seen);
  ASSERT_EQ(all.size(), 12);
  EXPECT_EQ(all.front(), QStringLiteral("m0.exe"));
  EXPECT_EQ(paths0.front(), FromPath(paths[0]));
  EXPECT_EQ(filtered, QStringList({"m1.exe", "m10.exe", "m11.exe"}));
  // OK activated the window the filter left selected.
  ASSERT_NE(ActiveView(), nullptr);
  // m11.exe, opened last, was active before, so finding m10.exe here proves that the dialog
  // switched windows.
  EXPECT_EQ(ActiveView()->GetDocument().GetPathName().Str(), paths[10]);
}

TEST_F(WindowListTest, SameTitlesShowTheirFolders) {
  Start();
  // Both files lie in a folder named lib, so telling them apart takes one folder more: one/lib
  // against two/lib.
  const std::string a = WritePe(m_tree.Path("one/lib/advapi32.dll"), {}, true);
  const std::string b = WritePe(m_tree.Path("two/lib/advapi32.dll"), {}, true);
  ASSERT_NE(m_app->OpenDocumentFile(a.c_str()), nullptr);
  ASSERT_NE(m_app->OpenDocumentFile(b.c_str()), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(Entries(), QStringList({QStringLiteral("&1 advapi32.dll (\u2026/one/lib)"),
                                    QStringLiteral("&2 advapi32.dll (\u2026/two/lib)")}));
}

}  // namespace
}  // namespace shelltest
