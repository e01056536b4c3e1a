// The process window: its verdict, tree and problems on a program with every
// kind of problem, the panes of the selected module, the filter, Save As
// giving the CLI's bytes, the keyboard, and the bundle dialog's refusals.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <iterator>
#include <sstream>

#include "ShellTest.h"
#include "cli/Cli.h"
#include "cli/ProcessSession.h"
#include "shell/ProcessWindow.h"
#include "shell/Resources.h"
#include "shell/RunDialog.h"

namespace shelltest {
namespace {

using velkin::imagegen::ExportDef;
using velkin::imagegen::Thunk;

struct SCliRun {
  int status;
  std::string out;
  std::string err;
};
SCliRun Cli(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProcessWindowTest : public ShellTest {
 protected:
  // A private system: the compatibility layer's folder and a toolchain's
  // under a root of the test's own, no prefix, no VELKIN_PATH.
  void SetUp() override {
    ShellTest::SetUp();
    m_sysroot = std::make_unique<CScopedEnv>("VELKIN_SYSROOT", m_tree.Path("root"));
    m_prefix = std::make_unique<CScopedEnv>("WINEPREFIX", std::nullopt);
    m_home = std::make_unique<CScopedEnv>("HOME", m_tree.Path("home"));
    m_path = std::make_unique<CScopedEnv>("VELKIN_PATH", std::nullopt);
    m_winePath = std::make_unique<CScopedEnv>("WINEPATH", std::nullopt);
    std::filesystem::create_directories(m_tree.Path("home"));
    const std::string system = m_tree.Path("root/usr/lib/wine/i386-windows/");
    std::filesystem::create_directories(system);
    WriteFile(system + "kernel32.dll",
              PeImage::Pe32().Dll().ExportName("kernel32.dll").Export(ExportDef(1, "ExitProcess")).Build());
    const std::string toolchain = m_tree.Path("root/usr/i686-w64-mingw32/bin/");
    std::filesystem::create_directories(toolchain);
    WriteFile(toolchain + "libstdc++-6.dll", PeImage::Pe32().Dll().Export(ExportDef(1, "_ZdlPv")).Build());
  }
  void TearDown() override {
    ShellTest::TearDown();
    m_winePath.reset();
    m_path.reset();
    m_home.reset();
    m_prefix.reset();
    m_sysroot.reset();
  }

  // app.exe: broken.dll (not a module), liba.dll (which takes new_fn,
  // missing, and old_fn from libver.dll, and kernel32.dll), GONE.DLL
  // (nowhere), x64.dll (a PE32+ file), libstdc++-6.dll (in the toolchain
  // only), kernel32.dll, and LATER.DLL (nowhere) delay-loaded.
  std::string WriteProblems() {
    const std::string dir = m_tree.Path("app/");
    std::filesystem::create_directories(dir);
    WriteFile(dir + "libver.dll", PeImage::Pe32().Dll().ExportName("libver.dll").Export(ExportDef(1, "old_fn")).Build());
    WriteFile(dir + "liba.dll", PeImage::Pe32()
                                    .Dll()
                                    .Export(ExportDef(1, "a_fn"))
                                    .ImportThunks("libver.dll", {Thunk::Name("new_fn"), Thunk::Name("old_fn")})
                                    .Import("kernel32.dll", {"ExitProcess"})
                                    .Build());
    WriteFile(dir + "x64.dll", PeImage::Pe32Plus().Dll().Build());
    WriteFile(dir + "broken.dll", velkin::imagegen::Bytes{'M', 'Z', 'h', 'i'});
    PeImage app = PeImage::Pe32();
    app.Import("broken.dll", {"f"});
    app.Import("liba.dll", {"a_fn"});
    app.Import("GONE.DLL", {"gone_fn"});
    app.Import("x64.dll", {"f"});
    app.Import("libstdc++-6.dll", {"_ZdlPv"});
    app.Import("kernel32.dll", {"ExitProcess"});
    app.DelayImport("LATER.DLL", {Thunk::Name("later_fn")});
    WriteFile(dir + "app.exe", app.Build());
    return dir + "app.exe";
  }

  // clean.exe beside libc.dll, which it imports with kernel32.dll.
  std::string WriteClean() {
    const std::string dir = m_tree.Path("clean/");
    std::filesystem::create_directories(dir);
    WriteFile(dir + "libc.dll", PeImage::Pe32().Dll().Export(ExportDef(1, "c_fn")).Build());
    PeImage app = PeImage::Pe32();
    app.Import("libc.dll", {"c_fn"});
    app.Import("kernel32.dll", {"ExitProcess"});
    WriteFile(dir + "clean.exe", app.Build());
    return dir + "clean.exe";
  }

  // Opens program in a window, then its process window from the menu's
  // command, and waits for the reading to end.
  CProcessWindow* OpenProcess(const std::string& program) {
    if (m_app == nullptr) Start();
    EXPECT_NE(m_app->OpenDocumentFile(program.c_str()), nullptr);
    Frame().OnCommand(ID_PROCESS);
    CProcessWindow* window = Frame().ActiveProcessWindow();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitFor([window] { return window->Session() != nullptr; }, 20000));
    return window;
  }

  static std::vector<QTreeWidgetItem*> Items(QTreeWidget* tree) {
    std::vector<QTreeWidgetItem*> out;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
      out.push_back(item);
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
    return out;
  }
  static QStringList Shown(QTreeWidget* tree, int column = 0) {
    QStringList out;
    for (QTreeWidgetItem* item : Items(tree)) {
      if (!item->isHidden()) out << item->text(column);
    }
    return out;
  }
  static QTreeWidgetItem* Find(QTreeWidget* tree, const QString& name, bool link = false) {
    for (QTreeWidgetItem* item : Items(tree)) {
      if (item->text(0) == name && CProcessWindow::IsLink(*item) == link) return item;
    }
    return nullptr;
  }

  std::unique_ptr<CScopedEnv> m_sysroot, m_prefix, m_home, m_path, m_winePath;
};

TEST_F(ProcessWindowTest, ShowsTheVerdictTheTreeInLoadOrderAndTheProblems) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  const CProcessView& view = window->Session()->View();
  EXPECT_EQ(window->Verdict()->text(),
            FromPath(app) + QStringLiteral(" (i386): does not load: ") +
                QString::number(view.problems.size() - 1) + QStringLiteral(" problems; 1 warning"));

  // Each module once, under the module that first loads it, in load order;
  // kernel32.dll again under the program as a link.
  QTreeWidget* tree = window->Modules();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* top = tree->topLevelItem(0);
  EXPECT_EQ(top->text(0), QStringLiteral("app.exe"));
  // The program's modules in the order of its module table, then the
  // delay-loaded one.
  QStringList table;
  Docs().front()->m_mapModules.ForEach([&](const CString& key, const CString&) { table << FromPath(key.Str()); });
  table << QStringLiteral("LATER.DLL");
  QStringList children;
  std::map<QString, QTreeWidgetItem*> child;
  for (int i = 0; i < top->childCount(); ++i) {
    children << top->child(i)->text(0);
    child[top->child(i)->text(0)] = top->child(i);
  }
  EXPECT_EQ(children, table);
  QTreeWidgetItem* liba = child[QStringLiteral("liba.dll")];
  ASSERT_NE(liba, nullptr);
  ASSERT_EQ(liba->childCount(), 2);
  QTreeWidgetItem* libver = liba->child(0)->text(0) == QStringLiteral("libver.dll") ? liba->child(0) : liba->child(1);
  QTreeWidgetItem* kernel32 = liba->child(0) == libver ? liba->child(1) : liba->child(0);
  EXPECT_EQ(libver->text(0), QStringLiteral("libver.dll"));
  // kernel32.dll loads first under liba.dll when liba.dll comes first, else
  // under the program; the other reference is a link to it.
  QTreeWidgetItem* ownKernel = child[QStringLiteral("kernel32.dll")];
  QTreeWidgetItem* linkKernel = kernel32;
  if (table.indexOf(QStringLiteral("liba.dll")) < table.indexOf(QStringLiteral("kernel32.dll"))) {
    std::swap(ownKernel, linkKernel);
  }
  EXPECT_FALSE(CProcessWindow::IsLink(*ownKernel));
  EXPECT_TRUE(CProcessWindow::IsLink(*linkKernel));
  EXPECT_EQ(CProcessWindow::ModuleOf(*linkKernel), CProcessWindow::ModuleOf(*ownKernel));
  EXPECT_EQ(linkKernel->childCount(), 0);
  EXPECT_EQ(child[QStringLiteral("LATER.DLL")]->text(4), QStringLiteral("delay"));
  EXPECT_EQ(child[QStringLiteral("liba.dll")]->text(4), QString());
  EXPECT_EQ(child[QStringLiteral("GONE.DLL")]->text(1), QStringLiteral("not found"));
  EXPECT_EQ(child[QStringLiteral("libstdc++-6.dll")]->text(2), QStringLiteral("toolchain"));
  EXPECT_EQ(ownKernel->text(2), QStringLiteral("system"));
  EXPECT_EQ(ownKernel->text(3), QStringLiteral("i386"));
  // Every module of the view has its own item.
  for (std::size_t i = 0; i < view.modules.size(); ++i) EXPECT_NE(window->ItemOf(i), nullptr) << i;

  // The colours: red for not found, one colour for what ships or is of
  // another machine, dimmed links, the rest as the palette has it.
  const QColor red(255, 0, 0);
  EXPECT_EQ(child[QStringLiteral("GONE.DLL")]->foreground(0).color(), red);
  EXPECT_EQ(child[QStringLiteral("broken.dll")]->foreground(0).color(), red);  // found, not readable
  const QColor ship = child[QStringLiteral("libstdc++-6.dll")]->foreground(0).color();
  EXPECT_EQ(child[QStringLiteral("x64.dll")]->foreground(0).color(), ship);
  EXPECT_NE(ship, red);
  EXPECT_EQ(linkKernel->foreground(0).color(), window->palette().color(QPalette::Disabled, QPalette::Text));
  EXPECT_EQ(ownKernel->foreground(0).style(), Qt::NoBrush);

  // The problems, as check names them, each with its chain; choosing one
  // selects its module.
  QTreeWidget* problems = window->Problems();
  ASSERT_EQ(problems->topLevelItemCount(), static_cast<int>(view.problems.size()));
  QStringList kinds;
  for (int i = 0; i < problems->topLevelItemCount(); ++i) kinds << problems->topLevelItem(i)->text(0);
  for (const char* expected : {"not-found: GONE.DLL", "wrong-machine: x64.dll", "toolchain-only: libstdc++-6.dll",
                               "missing-function: new_fn in libver.dll", "warning: not-found: LATER.DLL"}) {
    EXPECT_TRUE(kinds.contains(QLatin1String(expected))) << expected << " in " << kinds.join(", ").toStdString();
  }
  for (int i = 0; i < problems->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = problems->topLevelItem(i);
    if (!item->text(0).contains(QStringLiteral("new_fn"))) continue;
    EXPECT_EQ(item->text(1), QStringLiteral("liba.dll <- app.exe"));
    problems->setCurrentItem(item);
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("libver.dll"));
    // Its importers' functions, the missing one marked; its exports.
    QStringList functions;
    for (QTreeWidgetItem* row : Items(window->Functions())) functions << row->text(1) + ":" + row->text(2);
    EXPECT_EQ(functions, QStringList({"new_fn:missing", "old_fn:found"}));
    EXPECT_EQ(Items(window->Functions()).front()->foreground(1).color(), red);
    EXPECT_EQ(Shown(window->Exports(), 1), QStringList({"old_fn"}));
  }
}

// Thousands of rows are made a batch per pass of the event loop; all of
// them are there when the window says it is ready.
TEST_F(ProcessWindowTest, EveryRowOfALargeProcessIsShown) {
  PeImage app = PeImage::Pe32();
  for (int i = 0; i < 700; ++i) app.Import("m" + std::to_string(i) + ".dll", {"f"});
  const std::string path = m_tree.Path("large/large.exe");
  std::filesystem::create_directories(m_tree.Path("large"));
  WriteFile(path, app.Build());
  CProcessWindow* window = OpenProcess(path);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->Modules()->topLevelItemCount(), 1);
  EXPECT_EQ(window->Modules()->topLevelItem(0)->childCount(), 700);
  EXPECT_EQ(window->Problems()->topLevelItemCount(), 700);
  for (std::size_t i = 0; i < window->Session()->View().modules.size(); ++i) ASSERT_NE(window->ItemOf(i), nullptr);
  window->Filter()->setText(QStringLiteral("m699."));
  EXPECT_EQ(Shown(window->Modules()), QStringList({"large.exe", "m699.dll"}));
}

TEST_F(ProcessWindowTest, WhyPaneIsWhatWhyPrints) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  for (const char* module : {"GONE.DLL", "x64.dll", "libstdc++-6.dll"}) {
    SCOPED_TRACE(module);
    QTreeWidgetItem* item = Find(window->Modules(), QLatin1String(module));
    ASSERT_NE(item, nullptr);
    window->Modules()->setCurrentItem(item);
    EXPECT_EQ(window->Why()->toPlainText().toStdString(), Cli({"why", app, module}).out);
  }
}

TEST_F(ProcessWindowTest, SaveAsWritesTheCliBytes) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(Frame().GetCommandState(ID_FILE_SAVE_AS).bEnabled);
  struct SCase {
    CProcessWindow::EFormat format;
    std::vector<std::string> args;
  };
  const SCase cases[] = {
      {CProcessWindow::EFormat::checkText, {"check", app}},
      {CProcessWindow::EFormat::checkJson, {"check", "--json", app}},
      {CProcessWindow::EFormat::treeText, {"tree", app}},
      {CProcessWindow::EFormat::treeJson, {"tree", "--json", app}},
  };
  int n = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string path = m_tree.Path("saved" + std::to_string(n++));
    ASSERT_TRUE(window->SaveTo(FromPath(path), c.format));
    const std::string expected = Cli(c.args).out;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ReadAll(path), expected);
  }
  // A file that can't be written says why and leaves nothing behind.
  QString why;
  EXPECT_FALSE(window->SaveTo(FromPath(m_tree.Path("nowhere/x.txt")), CProcessWindow::EFormat::checkText, &why));
  EXPECT_FALSE(why.isEmpty());

  // Edit > Copy: the selected module's line, and then the selected
  // problem's, as check prints them.
  window->SelectModule(CProcessWindow::ModuleOf(*Find(window->Modules(), QStringLiteral("GONE.DLL"))));
  window->Modules()->setFocus();
  Frame().OnCommand(ID_EDIT_COPY);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("\tGONE.DLL => not found\n"));
  window->Problems()->setFocus();
  window->Problems()->setCurrentItem(window->Problems()->topLevelItem(0));
  Frame().OnCommand(ID_EDIT_COPY);
  const std::string check = Cli({"check", app}).out;
  const std::string firstProblem = QApplication::clipboard()->text().toStdString();
  EXPECT_NE(check.find("\n" + firstProblem), std::string::npos) << firstProblem;
  EXPECT_NE(firstProblem.find(": "), std::string::npos);
}

TEST_F(ProcessWindowTest, FilterKeepsMatchesAndTheirAncestors) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  QTreeWidget* tree = window->Modules();
  struct SCase {
    const char* filter;
    bool onlyProblems;
    QStringList shown;
  };
  const SCase cases[] = {
      {"", false, {"app.exe", "broken.dll", "liba.dll", "libver.dll", "kernel32.dll", "GONE.DLL", "x64.dll",
                   "libstdc++-6.dll", "kernel32.dll", "LATER.DLL"}},
      {"LIBVER", false, {"app.exe", "liba.dll", "libver.dll"}},
      // by path: the toolchain's folder
      {"i686-w64", false, {"app.exe", "libstdc++-6.dll"}},
      {"not found", false, {"app.exe", "GONE.DLL", "x64.dll", "LATER.DLL"}},
      {"", true, {"app.exe", "broken.dll", "liba.dll", "libver.dll", "GONE.DLL", "x64.dll", "libstdc++-6.dll",
                  "LATER.DLL"}},
      {"lib", true, {"app.exe", "liba.dll", "libver.dll", "libstdc++-6.dll"}},
      {"nothing like it", false, {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + (c.onlyProblems ? " (problems)" : ""));
    window->Filter()->setText(QLatin1String(c.filter));
    window->OnlyProblems()->setChecked(c.onlyProblems);
    QStringList shown = Shown(tree);
    QStringList expected = c.shown;
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(ProcessWindowTest, KeyboardReachesEverything) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  QTreeWidget* tree = window->Modules();
  tree->setFocus();
  // The program is selected first; Down walks the tree.
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("app.exe"));
  QTest::keyClick(tree, Qt::Key_Down);
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
  // Enter on a link goes to the module's own item.
  QTreeWidgetItem* link = Find(tree, QStringLiteral("kernel32.dll"), true);
  ASSERT_NE(link, nullptr);
  tree->setCurrentItem(link);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(tree->currentItem(), Find(tree, QStringLiteral("kernel32.dll")));
  // Every control has a mnemonic (none taken from the menu bar's) or Tab
  // reaches it.
  Frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
  QTest::keyClick(window, Qt::Key_L, Qt::AltModifier);
  EXPECT_TRUE(window->Filter()->hasFocus());
  QTest::keyClick(window, Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(window->Problems()->hasFocus());
  QTest::keyClick(window, Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(window->Panes()->currentWidget(), window->Exports());
  // A button's mnemonic clicks it after a moment.
  QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([window] { return window->OnlyProblems()->isChecked(); }, 5000));
  EXPECT_EQ(Shown(window->Modules()).size(), 8);
  QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([window] { return !window->OnlyProblems()->isChecked(); }, 5000));
  window->Filter()->setFocus();
  QStringList reached;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached << QApplication::focusWidget()->metaObject()->className();
  }
  EXPECT_TRUE(reached.contains(QStringLiteral("QPushButton")));
  EXPECT_TRUE(reached.contains(QStringLiteral("QTabWidget")) || reached.contains(QStringLiteral("QTabBar")));
  EXPECT_GE(reached.count(QStringLiteral("QTreeWidget")), 2);
}

TEST_F(ProcessWindowTest, OneWindowPerDocumentClosedWithIt) {
  const std::string app = WriteProblems();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(WindowCount(), 2);
  // From the document's window again: the same process window, activated.
  Frame().MdiArea()->setActiveSubWindow(Frame().MdiArea()->subWindowList().front());
  ASSERT_NE(ActiveView(), nullptr);
  Frame().OnCommand(ID_PROCESS);
  EXPECT_EQ(Frame().ActiveProcessWindow(), window);
  EXPECT_EQ(WindowCount(), 2);
  // The document menus stay, Locate DLL is not offered, the caption names
  // the window.
  EXPECT_EQ(Frame().CurrentMenus().size(), DocumentMenu().size());
  EXPECT_FALSE(Frame().GetCommandState(ID_LOCATE_DLL).bEnabled);
  EXPECT_TRUE(Frame().windowTitle().endsWith(QStringLiteral(" - Process - app.exe"))) << Frame().windowTitle().toStdString();
  // Closing the document closes it.
  Frame().MdiArea()->setActiveSubWindow(Frame().MdiArea()->subWindowList().front());
  Frame().OnCommand(ID_FILE_CLOSE);
  EXPECT_TRUE(QTest::qWaitFor([this] { return WindowCount() == 0; }, 5000));
}

TEST_F(ProcessWindowTest, AnUnreadableProgramSaysWhy) {
  Start();
  const std::string app = WriteProblems();
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  Frame().OnCommand(ID_PROCESS);
  CProcessWindow* window = Frame().ActiveProcessWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([window] { return window->Session() != nullptr; }, 20000));
  // Read again after the file went bad: a window of its own on the same
  // path tells why.
  WriteFile(app, velkin::imagegen::Bytes{'M', 'Z'});
  CProcessWindow other(app);
  ASSERT_TRUE(QTest::qWaitFor([&other] { return other.Session() != nullptr; }, 20000));
  EXPECT_TRUE(other.Verdict()->text().startsWith(QStringLiteral("Can't be read: "))) << other.Verdict()->text().toStdString();
  EXPECT_TRUE(other.Verdict()->text().contains(FromPath(app)));
  EXPECT_EQ(other.Modules()->topLevelItemCount(), 0);
  EXPECT_FALSE(other.BundleButton()->isEnabled());
}

class BundleDialogTest : public ProcessWindowTest {
 protected:
  std::string Run(CBundleDialog& dialog, bool plan) {
    plan ? dialog.OnPlan() : dialog.OnCopy();
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.IsRunning(); }, 20000));
    return dialog.Output()->toPlainText().toStdString();
  }
};

TEST_F(BundleDialogTest, RefusesAsBundleDoesAndCopiesThePlan) {
  // A program with a missing module: refused, as bundle refuses it.
  {
    const std::string app = WriteProblems();
    CProcessWindow* window = OpenProcess(app);
    ASSERT_NE(window, nullptr);
    CBundleDialog dialog(*const_cast<CProcessSession*>(window->Session()), window);
    dialog.Folder()->setText(FromPath(m_tree.Path("out1")));
    const SCliRun cli = Cli({"bundle", "--dry-run", app, m_tree.Path("out1")});
    EXPECT_EQ(Run(dialog, true), cli.out + cli.err);
    EXPECT_NE(cli.err.find("nothing copied: a module is missing"), std::string::npos);
    EXPECT_TRUE(dialog.Outcome()->text().startsWith(QStringLiteral("Refused")));
    EXPECT_FALSE(dialog.CopyButton()->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(m_tree.Path("out1")));
  }
  // A clean program: the plan, then the copy; a different file of the
  // same name is refused until Replace is ticked.
  const std::string clean = WriteClean();
  CProcessWindow* window = OpenProcess(clean);
  ASSERT_NE(window, nullptr);
  const std::string out = m_tree.Path("out2");
  std::filesystem::create_directories(out);
  WriteFile(out + "/libc.dll", velkin::imagegen::Bytes{'x'});
  CBundleDialog dialog(*const_cast<CProcessSession*>(window->Session()), window);
  dialog.Folder()->setText(FromPath(out));
  const std::string refused = Run(dialog, true);
  EXPECT_NE(refused.find("a different file is there already"), std::string::npos) << refused;
  EXPECT_FALSE(dialog.CopyButton()->isEnabled());
  dialog.Force()->setChecked(true);
  const std::string plan = Run(dialog, true);
  EXPECT_EQ(plan, Cli({"bundle", "--dry-run", "--force", clean, out}).out);
  EXPECT_NE(plan.find("would copy "), std::string::npos);
  ASSERT_TRUE(dialog.CopyButton()->isEnabled());
  EXPECT_EQ(ReadAll(out + "/libc.dll"), "x");  // the plan copies nothing
  const std::string copied = Run(dialog, false);
  EXPECT_NE(copied.find("copy "), std::string::npos);
  EXPECT_EQ(dialog.Outcome()->text(), QStringLiteral("Copied."));
  EXPECT_EQ(ReadAll(out + "/libc.dll"), ReadAll(m_tree.Path("clean/libc.dll")));
  EXPECT_EQ(ReadAll(out + "/clean.exe"), ReadAll(clean));
  // Everything in place: nothing to copy.
  dialog.Force()->setChecked(false);
  EXPECT_EQ(Run(dialog, true), "");
  EXPECT_FALSE(dialog.CopyButton()->isEnabled());
}

// A stand-in for the compatibility layer's loader: it writes a trace that
// loads the program, libc.dll and plug.dll, fails to load extra.dll, says a
// line of its own and the arguments it got, and exits 5.
std::string StandInLoader(const CTempTree& tree, const std::string& program, const std::string& behaviour) {
  std::string win = "Z:";
  for (char c : program) win += c == '/' ? std::string("\\\\") : std::string(1, c);
  const std::string dll = win.substr(0, win.rfind("\\\\")) + "\\\\libc.dll";
  const std::string script = tree.File("wine-" + behaviour,
      "#!/bin/sh\n" +
      (behaviour == "hang" ? std::string("sleep 30\n")
                           : "cat >&2 <<'EOF'\n"
                             "0020:0024:trace:loaddll:build_module Loaded L\"" + win + "\" at 1: native\n"
                             "0020:0024:trace:loaddll:build_module Loaded L\"" + dll + "\" at 2: native\n"
                             "0020:0024:trace:loaddll:build_module Loaded L\"C:\\\\windows\\\\system32\\\\plug.dll\" at 3: builtin\n"
                             "0020:0024:warn:module:load_dll Failed to load module L\"extra.dll\"; status=c0000135\n"
                             "EOF\n"
                             "shift\n"
                             "echo \"args: $*\" >&2\n"
                             "exit 5\n"));
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST_F(ProcessWindowTest, RunUnderWineAsksOnceThenMarksWhatLoaded) {
  const std::string app = WriteClean();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->RunButton()->isEnabled());
  int asked = 0;
  bool answer = false;
  window->SetRunConfirmation([&](const QString&) {
    ++asked;
    return answer;
  });
  // Refused: nothing runs, and it is asked again next time.
  window->OnRunUnderWine();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(window->RunDialog(), nullptr);
  answer = true;
  window->OnRunUnderWine();
  window->OnRunUnderWine();
  EXPECT_EQ(asked, 2);
  CRunDialog* dialog = window->RunDialog();
  ASSERT_NE(dialog, nullptr);

  dialog->SetLoader(StandInLoader(m_tree, app, "trace"));
  dialog->Arguments()->setText(QStringLiteral("one \"two words\""));
  dialog->OnRun();
  ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->IsRunning(); }, 20000));
  EXPECT_NE(dialog->Output()->toPlainText().indexOf(QStringLiteral("args: one two words")), -1)
      << dialog->Output()->toPlainText().toStdString();
  // The loader's own lines are the report's, not the output's.
  EXPECT_EQ(dialog->Output()->toPlainText().indexOf(QStringLiteral("loaddll")), -1);
  EXPECT_NE(dialog->Outcome()->text().indexOf(QStringLiteral("Exit status 5.")), -1)
      << dialog->Outcome()->text().toStdString();

  QTreeWidget* modules = window->Modules();
  const int run = modules->columnCount() - 1;
  EXPECT_EQ(modules->headerItem()->text(run), QStringLiteral("Run"));
  std::map<QString, QString> marks;
  for (QTreeWidgetItem* item : Items(modules)) marks[item->text(0)] = item->text(run);
  EXPECT_EQ(marks[QStringLiteral("libc.dll")], QStringLiteral("static, native"));
  EXPECT_EQ(marks[QStringLiteral("kernel32.dll")], QStringLiteral("not loaded"));
  EXPECT_EQ(marks[QStringLiteral("plug.dll")], QStringLiteral("run-time, builtin"));
  bool underRunTime = false;
  for (QTreeWidgetItem* item : Items(modules)) {
    if (item->text(0) == QStringLiteral("plug.dll")) {
      underRunTime = item->parent() != nullptr && item->parent()->text(0) == QStringLiteral("Loaded at run time");
    }
  }
  EXPECT_TRUE(underRunTime);
  bool failure = false;
  for (QTreeWidgetItem* item : Items(window->Problems())) {
    failure = failure || item->text(0) == QStringLiteral("run: load-failed: extra.dll");
  }
  EXPECT_TRUE(failure);

  // A second run replaces the first's rows rather than adding to them.
  dialog->OnRun();
  ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->IsRunning(); }, 20000));
  int plugRows = 0;
  for (QTreeWidgetItem* item : Items(modules)) plugRows += item->text(0) == QStringLiteral("plug.dll");
  EXPECT_EQ(plugRows, 1);
}

TEST_F(ProcessWindowTest, StopEndsARunningProgram) {
  const std::string app = WriteClean();
  CProcessWindow* window = OpenProcess(app);
  ASSERT_NE(window, nullptr);
  window->SetRunConfirmation([](const QString&) { return true; });
  window->OnRunUnderWine();
  CRunDialog* dialog = window->RunDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->SetLoader(StandInLoader(m_tree, app, "hang"));
  dialog->OnRun();
  EXPECT_TRUE(dialog->IsRunning());
  EXPECT_TRUE(dialog->StopButton()->isEnabled());
  dialog->OnStop();
  ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->IsRunning(); }, 20000));
  EXPECT_TRUE(dialog->Outcome()->text().startsWith(QStringLiteral("Stopped.")))
      << dialog->Outcome()->text().toStdString();
  EXPECT_TRUE(dialog->RunButton()->isEnabled());
}

}  // namespace
}  // namespace shelltest
