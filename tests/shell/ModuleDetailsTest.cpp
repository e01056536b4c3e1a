// The Module Details command: when it is offered, and what its dialog shows
// for a selected module (functions the module found lacks in red), for a
// document with nothing selected (its exports and delay-loaded modules), for
// a module that was not found and for a 16-bit document.

#include <QCheckBox>
#include <QScreen>
#include <QTreeWidget>

#include "ShellTest.h"
#include "shell/ModuleDetailsDialog.h"
#include "platform/ModuleLocator.h"
#include "shell/Resources.h"

namespace shelltest {
namespace {

using velkin::imagegen::ExportDef;
using velkin::imagegen::Thunk;

// An empty name makes an export that can be reached by its ordinal only, and an empty forwarder an
// ordinary export.
ExportDef Exported(std::uint32_t ordinal, std::string name, std::string forwarder = {}) {
  ExportDef e;
  e.ordinal = ordinal;
  e.name = std::move(name);
  e.forwarder = std::move(forwarder);
  return e;
}

// A row copied out as plain values, since the tree's items do not outlive their dialog. The
// missing mark and the red colour are kept apart so that tests can check that they agree, and a
// module row can be red without being a missing function.
struct SRow {
  QStringList columns;
  bool child = false;  // under a delay-loaded module
  bool missing = false;
  bool red = false;
};

// What the dialog showed, taken while it was open.
struct SShown {
  // Stays false when no modal window came up or when it was some other dialog; the rest of the
  // fields are then empty.
  bool seen = false;
  QString title;
  QStringList info;
  QStringList facts;
  QStringList notes;
  // The tables' rows again after "Undecorate C++ names" was checked, and
  // after it was cleared.
  std::vector<SRow> undecoratedFunctions, redecoratedFunctions;
  std::vector<QStringList> undecoratedExports;
  bool functionsShown = false;
  std::vector<SRow> functions;
  bool exportsShown = false;
  std::vector<QStringList> exports;
  QSize size;
  QSize screen;
  bool modal = false;

  const SRow* Function(const QString& first) const {
    for (const SRow& row : functions) {
      if (row.columns.value(0) == first) return &row;
    }
    return nullptr;
  }
};

// The iterator visits a parent and then its children before the next parent, so the flat list
// keeps the order seen on screen: a delay-loaded module, its functions, then the next module.
std::vector<SRow> Rows(QTreeWidget* tree) {
  std::vector<SRow> rows;
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
    SRow row;
    for (int c = 0; c < tree->columnCount(); ++c) row.columns << (*it)->text(c);
    row.child = (*it)->parent() != nullptr;
    row.missing = CModuleDetailsDlg::IsMarkedMissing(**it);
    // Only the first column is looked at, and only pure red counts.
    row.red = (*it)->foreground(0).color() == QColor(Qt::red);
    rows.push_back(row);
  }
  return rows;
}

class ModuleDetailsTest : public ShellTest {
 protected:
  // Selects the view's first entry.
  void SelectFirst() {
    const int lh = ActiveView()->LineHeight();
    ActiveView()->SelectAt(QPoint(3, 2 * lh + lh / 2));
    // A fatal check in a helper leaves only the helper, so the test itself goes on after a failure
    // here.
    ASSERT_EQ(ActiveView()->Selection(), 0);
  }

  // Runs the command as its shortcut would and reads the dialog it opens.
  SShown RunDetails() {
    SShown shown;
    // The callback is set up before the command runs, because the command opens a modal dialog and
    // the test can reach it only from within. It fills shown by reference, which works as long as
    // this function has not returned.
    auto watch = OnNextModal([&shown](QWidget* modal) {
      auto* dialog = qobject_cast<CModuleDetailsDlg*>(modal);
      if (dialog == nullptr) return;
      shown.seen = true;
      shown.title = dialog->windowTitle();
      shown.info = dialog->InfoLines();
      shown.facts = dialog->FactLines();
      shown.notes = dialog->NoteLines();
      // isHidden tells whether the table itself was hidden, whatever the state of the windows
      // around it.
      shown.functionsShown = !dialog->Functions()->isHidden();
      shown.functions = Rows(dialog->Functions());
      shown.exportsShown = !dialog->Exports()->isHidden();
      for (const SRow& row : Rows(dialog->Exports())) shown.exports.push_back(row.columns);
      shown.size = dialog->size();
      shown.screen = dialog->screen()->availableGeometry().size();
      shown.modal = dialog->isModal();
      // The rows above were taken before this click, so they hold the names as decorated. The
      // second click clears the box again, and the functions are read a third time to show that
      // the change can be undone.
      dialog->Undecorate()->click();
      shown.undecoratedFunctions = Rows(dialog->Functions());
      for (const SRow& row : Rows(dialog->Exports())) shown.undecoratedExports.push_back(row.columns);
      dialog->Undecorate()->click();
      shown.redecoratedFunctions = Rows(dialog->Functions());
    });
    Frame().Action(ID_MODULE_DETAILS)->trigger();
    // Not fatal, so the caller gets an empty result when no dialog came up; that is why tests
    // check a table's size before they index its rows.
    EXPECT_TRUE(shown.seen);
    return shown;
  }

  // lib.dll: Present (1), an export by ordinal only (2) and Fwd (3),
  // forwarded elsewhere.
  std::string WriteLib(const std::string& path) {
    PeImage lib = PeImage::Pe32();
    lib.Dll().ExportName("lib.dll");
    lib.Export(Exported(1, "Present"));
    lib.Export(Exported(2, ""));
    lib.Export(Exported(3, "Fwd", "OTHER.Thing"));
    // The path may lie in a directory that does not exist yet, such as libs, and the file could
    // not be written without it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, lib.Build());
    return path;
  }
};

TEST_F(ModuleDetailsTest, OfferedExactlyWhileADocumentIsActive) {
  Start();
  QAction* action = Frame().Action(ID_MODULE_DETAILS);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
  EXPECT_EQ(action->statusTip(), CommandPrompt(ID_MODULE_DETAILS));
  EXPECT_FALSE(action->statusTip().isEmpty());
  // The command state is worked out when asked for, while the action's enabled flag is a copy that
  // the frame refreshes. Both are checked, here and after the document is closed.
  EXPECT_FALSE(Frame().GetCommandState(ID_MODULE_DETAILS).bEnabled);
  EXPECT_FALSE(action->isEnabled());
  action->trigger();  // does nothing without a document
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  const std::string app = WritePe(m_tree.Path("app.exe"), {"GONE.DLL"});
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  EXPECT_TRUE(Frame().GetCommandState(ID_MODULE_DETAILS).bEnabled) << "nothing selected";
  EXPECT_TRUE(action->isEnabled());
  SelectFirst();
  EXPECT_TRUE(action->isEnabled()) << "an entry selected";

  m_app->Template()->CloseDocument(*Docs().front());
  // The state changes at once with the document; the action still holds the old answer until the
  // event loop has run.
  EXPECT_FALSE(Frame().GetCommandState(ID_MODULE_DETAILS).bEnabled);
  // The actions follow at the frame's next refresh, one pass of the event loop.
  QCoreApplication::processEvents();
  EXPECT_FALSE(action->isEnabled());
}

TEST_F(ModuleDetailsTest, CommandComesLastInTheViewMenu) {
  // The menus keep their order; the added commands (this one, then the
  // process window) come after everything else, past a separator.
  for (auto menu : {MainFrameMenu(), DocumentMenu()}) {
    for (const SPopup& popup : menu) {
      if (QString::fromLatin1(popup.pszTitle) != QStringLiteral("&View")) continue;
      // The checks below subtract up to 4 from an unsigned size, which would wrap round to a huge
      // index in a shorter menu, so this must stop the test first.
      ASSERT_GE(popup.items.size(), 4u);
      EXPECT_EQ(popup.items.back().nId, ID_PROCESS);
      EXPECT_EQ(popup.items[popup.items.size() - 2].nId, ID_MODULE_DETAILS);
      EXPECT_EQ(popup.items[popup.items.size() - 3].nId, ID_SEPARATOR);
      EXPECT_EQ(popup.items[popup.items.size() - 4].nId, ID_EXPLODE_REFERENCES);
    }
  }
}

TEST_F(ModuleDetailsTest, FunctionsTheModuleLacksAreRed) {
  const std::string lib = WriteLib(m_tree.Path("lib.dll"));
  PeImage app = PeImage::Pe32();
  // One thunk for each outcome: found by name, absent, found by ordinal 2, an ordinal past the
  // last export, a forwarded export and a name that differs only in case.
  app.ImportThunks("LIB.DLL", {Thunk::Name("Present", 7), Thunk::Name("Absent", 8), Thunk::Ordinal(2),
                               Thunk::Ordinal(9), Thunk::Name("Fwd"), Thunk::Name("present")});
  // The same module delay-loaded too: its functions are the document's as well.
  app.DelayImport("LIB.DLL", {Thunk::Name("Later")});
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  const SShown shown = RunDetails();

  EXPECT_EQ(shown.title, QStringLiteral("Module Details"));
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Module: LIB.DLL")));
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Path: ") + FromPath(lib))) << shown.info.join('|').toStdString();
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Found in: application (application folder)")));
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Machine: i386")));
  EXPECT_TRUE(shown.functionsShown);
  EXPECT_FALSE(shown.exportsShown);

  // What a row must show: its first column, whether it is marked as missing, and the text in its
  // state column.
  struct SExpect {
    const char* first;
    bool missing;
    const char* state;
  };
  // Names match with their case, as the loader matches them.
  const SExpect expected[] = {
      {"Present", false, ""},          {"Absent", true, "not exported"}, {"#2", false, ""},
      {"#9", true, "ordinal not exported"}, {"Fwd", false, "forwarded to OTHER.Thing"},
      {"present", true, "not exported"},    {"Later", true, "(delay) not exported"},
  };
  // The loop indexes both lists together, so a different length has to stop the test before it.
  ASSERT_EQ(shown.functions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const SRow& row = shown.functions[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(row.columns.value(0), QString::fromLatin1(expected[i].first)) << "in the lookup table's order";
    EXPECT_EQ(row.missing, expected[i].missing);
    // Colour and mark must agree in this table. Fwd counts as exported although no OTHER.dll was
    // written: the forwarder is shown, and the name's presence in lib.dll is enough.
    EXPECT_EQ(row.red, expected[i].missing);
    EXPECT_EQ(row.columns.value(2), QString::fromLatin1(expected[i].state));
  }
  EXPECT_EQ(shown.functions[0].columns.value(1), QStringLiteral("7")) << "the hint";
  EXPECT_EQ(shown.functions[2].columns.value(1), QString()) << "an ordinal has no hint";
  // The four are Absent, #9, present and Later; the delay-loaded function counts in both numbers,
  // six ordinary ones and one delayed making 7.
  EXPECT_TRUE(
      shown.notes.contains(QStringLiteral("Not exported by the module found (shown in red): 4 of 7 functions.")))
      << shown.notes.join('|').toStdString();
}

// A name is checked as the loader binds it, from its hint first: in this
// table out of order the loader's search misses "omega", its hint finds it.
TEST_F(ModuleDetailsTest, FunctionsAreFoundFromTheirHints) {
  PeImage lib = PeImage::Pe32();
  // Without this the names could not stay in the order given below, and the search would find
  // every one of them.
  lib.Dll().ExportNamesUnsorted();
  std::uint32_t ordinal = 0;
  for (const char* name : {"zeta", "omega", "mid", "alpha", "beta"}) lib.Export(Exported(++ordinal, name));
  WriteFile(m_tree.Path("lib.dll"), lib.Build());
  PeImage app = PeImage::Pe32();
  // The hint is an index into the name table. Hint 1 is omega itself. Hint 0 is zeta, so a binary
  // search follows: it starts at index 2, mid, and as omega sorts after it goes on to alpha and
  // beta, never looking at index 1.
  app.ImportThunks("LIB.DLL", {Thunk::Name("omega", 1), Thunk::Name("omega", 0)});
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  const SShown shown = RunDetails();
  ASSERT_EQ(shown.functions.size(), 2u);
  EXPECT_FALSE(shown.functions[0].missing);
  EXPECT_TRUE(shown.functions[1].missing);
}

TEST_F(ModuleDetailsTest, NothingSelectedShowsExportsAndDelayLoadedModules) {
  PeImage late = PeImage::Pe32();
  // Only Here is exported, so of the two functions lib.dll takes from this module Nope must come
  // out as missing.
  late.Dll().ExportName("late.dll").Export(Exported(1, "Here"));
  WriteFile(m_tree.Path("late.dll"), late.Build());
  PeImage lib = PeImage::Pe32();
  // With a base of 5 the ordinals differ from the table's indexes, so a list that showed 0, 1, 2
  // or 1, 2, 3 would fail.
  lib.Dll().ExportName("lib.dll").OrdinalBase(5);
  lib.Export(Exported(5, "Present"));
  lib.Export(Exported(6, ""));
  lib.Export(Exported(7, "Fwd", "api-ms-win-core-heap-l1-1-0.HeapAlloc"));
  lib.DelayImport("LATE.DLL", {Thunk::Name("Here"), Thunk::Name("Nope")});
  lib.DelayImport("GONE.DLL", {Thunk::Ordinal(3)}, false);
  WriteFile(m_tree.Path("lib.dll"), lib.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("lib.dll").c_str()), nullptr);
  // A negative selection means no entry is chosen, and the command then describes the document
  // itself.
  ASSERT_LT(ActiveView()->Selection(), 0);
  const SShown shown = RunDetails();

  EXPECT_TRUE(shown.info.contains(QStringLiteral("Module: ") + FromPath(m_tree.Path("lib.dll"))));
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Exported as: lib.dll")));
  ASSERT_TRUE(shown.exportsShown);
  const std::vector<QStringList> exports = {
      {"5", "Present", ""},
      {"6", "(by ordinal only)", ""},
      {"7", "Fwd", "api-ms-win-core-heap-l1-1-0.HeapAlloc"},
  };
  EXPECT_EQ(shown.exports, exports);

  // The delay-loaded modules, which the module list does not show, each
  // with where it resolves and its functions.
  ASSERT_TRUE(shown.functionsShown);
  // Two module rows and their functions, two for LATE.DLL and one for GONE.DLL, make five.
  ASSERT_EQ(shown.functions.size(), 5u);
  EXPECT_EQ(shown.functions[0].columns.value(0), QStringLiteral("LATE.DLL (delay)"));
  EXPECT_EQ(shown.functions[0].columns.value(1), FromPath(m_tree.Path("late.dll")));
  EXPECT_FALSE(shown.functions[0].red);
  EXPECT_TRUE(shown.functions[1].child);
  EXPECT_EQ(shown.functions[1].columns.value(0), QStringLiteral("Here"));
  EXPECT_FALSE(shown.functions[1].missing);
  EXPECT_EQ(shown.functions[2].columns.value(0), QStringLiteral("Nope"));
  EXPECT_TRUE(shown.functions[2].missing);
  EXPECT_TRUE(shown.functions[2].red);
  // The outer parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ(shown.functions[3].columns, (QStringList{"GONE.DLL (delay)", "not found", ""}));
  // The module row turns red because the file was not found, while its function below stays
  // unmarked: with no export table to look in, nothing can be said about it.
  EXPECT_TRUE(shown.functions[3].red);
  EXPECT_EQ(shown.functions[4].columns.value(0), QStringLiteral("#3"));
  EXPECT_FALSE(shown.functions[4].missing) << "a module not found is not checked";
  EXPECT_TRUE(shown.notes.contains(QStringLiteral("GONE.DLL was not found: its functions cannot be checked.")));
}

TEST_F(ModuleDetailsTest, OriginOfADirectoryOnTheSearchPath) {
  // The library lies beside the program's directory and not in it, so it can be found only through
  // the search path set below.
  const std::string lib = WriteLib(m_tree.Path("libs/lib.dll"));
  WritePe(m_tree.Path("bin/app.exe"), {"LIB.DLL"});
  // The locator is one object shared by the whole test program, so directories left in it would
  // change what later tests find.
  CModuleLocator::Instance().SetDirsForTesting({m_tree.Path("libs")});
  Start();
  // The result is kept in a variable and not asserted here, because an assertion would leave the
  // test before the directories are put back. The check comes after the reset.
  const bool opened = m_app->OpenDocumentFile(m_tree.Path("bin/app.exe").c_str()) != nullptr;
  SShown shown;
  if (opened) {
    SelectFirst();
    shown = RunDetails();
  }
  CModuleLocator::Instance().SetDirsForTesting({});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Path: ") + FromPath(lib)));
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Found in: user (test)"))) << shown.info.join('|').toStdString();
}

TEST_F(ModuleDetailsTest, ModuleNotFound) {
  PeImage app = PeImage::Pe32();
  // One import by name and one by ordinal, since both must stay unmarked when there is no module
  // to check them against.
  app.ImportThunks("GONE.DLL", {Thunk::Name("Anything"), Thunk::Ordinal(4)});
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  const SShown shown = RunDetails();
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Path: not found")));
  ASSERT_EQ(shown.functions.size(), 2u);
  // Neither mark nor colour may appear: a function that cannot be checked is not the same as one
  // the module lacks, and the note tells the reader why.
  for (const SRow& row : shown.functions) EXPECT_FALSE(row.missing || row.red);
  EXPECT_TRUE(shown.notes.contains(QStringLiteral("GONE.DLL was not found: its functions cannot be checked.")));
}

TEST_F(ModuleDetailsTest, SixteenBitDocumentHasNoFunctions) {
  NeImage ne;
  ne.Module("KERNEL");
  WriteFile(m_tree.Path("old.exe"), ne.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("old.exe").c_str()), nullptr);
  // An entry is selected first, so this dialog is about the module KERNEL; the second run below is
  // about the document, and each has a note of its own.
  SelectFirst();
  SShown shown = RunDetails();
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Module: KERNEL")));
  EXPECT_FALSE(shown.functionsShown);
  EXPECT_TRUE(
      shown.notes.contains(QStringLiteral("The functions a 16-bit (NE) module takes from its modules are not read.")));

  // One pixel from the top lies in the title line, and a click there clears the selection made
  // before. Without it the second run would show KERNEL again.
  ActiveView()->SelectAt(QPoint(3, 1));  // the title line: nothing selected
  ASSERT_LT(ActiveView()->Selection(), 0);
  shown = RunDetails();
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Machine: 16-bit Windows (NE)")));
  // The exports table is hidden, so an empty table cannot be mistaken for a module that exports
  // nothing.
  EXPECT_FALSE(shown.exportsShown);
  EXPECT_TRUE(shown.notes.contains(QStringLiteral("The exports and functions of a 16-bit (NE) module are not read.")));
}

TEST_F(ModuleDetailsTest, ModalAndWithinTheScreenHoweverLongTheList) {
  std::vector<Thunk> many;
  // Many rows push the dialog's height and long names its width, so both limits of the screen are
  // put to the test.
  for (int i = 0; i < 3000; ++i) many.push_back(Thunk::Name("Function_with_a_rather_long_name_" + std::to_string(i)));
  PeImage app = PeImage::Pe32();
  app.ImportThunks("GONE.DLL", many);
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  const SShown shown = RunDetails();
  EXPECT_TRUE(shown.modal);
  // Every row is there although the dialog is no taller than the screen, so the table scrolls and
  // does not cut the list short.
  EXPECT_EQ(shown.functions.size(), 3000u);
  EXPECT_LE(shown.size.width(), shown.screen.width());
  EXPECT_LE(shown.size.height(), shown.screen.height());
  // The other bound: a dialog that stayed small whatever its content would pass the two checks
  // above but not this one.
  EXPECT_GT(shown.size.height(), shown.screen.height() / 2) << "a long list takes the room there is";
}

TEST_F(ModuleDetailsTest, NamesAndPathsFollowTheDisplayRule) {
  PeImage app = PeImage::Pe32();
  // Two kinds of unusual byte: 0x1B is a control character and is shown as the text \x1B, while
  // 0x85 is the ellipsis in Windows-1252 and is shown as that character.
  app.ImportThunks("BAD\x1b.DLL", {Thunk::Name("f\x85n")});
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  const SShown shown = RunDetails();
  EXPECT_TRUE(shown.info.contains(QStringLiteral("Module: BAD\\x1B.DLL"))) << shown.info.join('|').toStdString();
  ASSERT_EQ(shown.functions.size(), 1u);
  EXPECT_EQ(shown.functions[0].columns.value(0), QStringLiteral("f\u2026n"));
}

// What the file is, version first, for the selected entry's file and for
// the document; the check box shows C++ names readably and back.
TEST_F(ModuleDetailsTest, FileFactsAndUndecoratedNames) {
  // The library carries a version resource and the program below does not, so one test sees both
  // forms of the first fact line.
  PeImage lib = PeImage::Pe32Plus();
  lib.Dll()
      .ExportName("lib.dll")
      .Resource(16, 1, 0x409,
                velkin::imagegen::VersionInfo({3, 1, 0, 2}, {3, 1, 0, 0},
                                              {{"040904b0", {{"FileDescription", "Sample library"}}}}))
      .DllCharacteristics(0x0140);
  lib.Export(Exported(1, "?foo@@YAXXZ"));
  lib.Export(Exported(2, "plain"));
  WriteFile(m_tree.Path("lib.dll"), lib.Build());
  PeImage app = PeImage::Pe32Plus();
  // The three imports cover the cases of the check box: a decorated C++ name, a plain name and an
  // ordinal that has no name to change.
  app.ImportThunks("LIB.DLL", {Thunk::Name("?foo@@YAXXZ"), Thunk::Name("plain"), Thunk::Ordinal(2)})
      .SubsystemKind(3)
      .DosText("Wine builtin DLL");
  WriteFile(m_tree.Path("app.exe"), app.Build());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("app.exe").c_str()), nullptr);
  SelectFirst();
  SShown shown = RunDetails();
  // The next three checks index the list, so it must hold at least that many lines. Their order
  // matters too: the versions come before the strings of the resource.
  ASSERT_GE(shown.facts.size(), 3);
  EXPECT_EQ(shown.facts[0], QStringLiteral("File version: 3.1.0.2"));
  EXPECT_EQ(shown.facts[1], QStringLiteral("Product version: 3.1.0.0"));
  EXPECT_EQ(shown.facts[2], QStringLiteral("FileDescription: Sample library"));
  EXPECT_TRUE(shown.facts.contains(QStringLiteral("Kind: PE32+ DLL, gui subsystem 4.00")))
      << shown.facts.join('|').toStdString();
  // The value 0x0140 set above is 0x0040 plus 0x0100, the flags for a movable base address and for
  // memory that is not executable, shown as aslr and nx.
  EXPECT_TRUE(shown.facts.contains(QStringLiteral("DLL characteristics: aslr nx")));
  ASSERT_EQ(shown.functions.size(), 3u);
  EXPECT_EQ(shown.functions[0].columns.value(0), QStringLiteral("?foo@@YAXXZ"));
  // Only the C++ name changes. A name without decoration and an ordinal must come through the
  // check box as they were.
  EXPECT_EQ(shown.undecoratedFunctions[0].columns.value(0), QStringLiteral("void __cdecl foo(void)"));
  EXPECT_EQ(shown.undecoratedFunctions[1].columns.value(0), QStringLiteral("plain"));
  EXPECT_EQ(shown.undecoratedFunctions[2].columns.value(0), QStringLiteral("#2"));
  // Clearing the box has to bring back the decorated name itself, the one the import table holds.
  EXPECT_EQ(shown.redecoratedFunctions[0].columns.value(0), QStringLiteral("?foo@@YAXXZ"));

  // The document itself: its facts, and its exports undecorated.
  ActiveView()->SelectAt(QPoint(3, 1));
  // With no entry selected the second run describes app.exe, so its facts differ from those of
  // lib.dll above.
  ASSERT_LT(ActiveView()->Selection(), 0);
  shown = RunDetails();
  EXPECT_EQ(shown.facts.value(0), QStringLiteral("Version: none"));
  EXPECT_TRUE(shown.facts.contains(QStringLiteral("Kind: PE32+ program, console subsystem 4.00")));
  // This line comes from the text put in the program's DOS stub above, not from its name or
  // location.
  EXPECT_TRUE(shown.facts.contains(QStringLiteral("A builtin DLL of the compatibility layer")));

  // Opening a second document makes it the active one with nothing selected, so the next run lists
  // the exports of lib.dll.
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("lib.dll").c_str()), nullptr);
  shown = RunDetails();
  ASSERT_EQ(shown.exports.size(), 2u);
  // In the exports table column 0 is the ordinal and column 1 the name, unlike the functions
  // table, where the name comes first.
  EXPECT_EQ(shown.exports[0].value(1), QStringLiteral("?foo@@YAXXZ"));
  EXPECT_EQ(shown.undecoratedExports[0].value(1), QStringLiteral("void __cdecl foo(void)"));
  EXPECT_EQ(shown.undecoratedExports[1].value(1), QStringLiteral("plain"));
}

}  // namespace
}  // namespace shelltest
