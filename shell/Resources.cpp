/*
 * Keeps the user-interface tables as constant arrays and hands them out as spans, which copy
 * nothing and stay valid as long as the program runs. Menus, accelerators, toolbar and indicators
 * name a command by its number alone, and the same number finds its text in the string table.
 * LoadString searches that table and CommandPrompt cuts the prompt out of what it finds. A new
 * command therefore needs a string row as well as its place in a menu or bar, or its prompt comes
 * back empty.
 */
#include "shell/Resources.h"

#include <array>

#include "core/Messages.h"

namespace {

// An id should have one row: LoadString stops at the first match, so a later row with the same id
// is never reached. In a command's text the part before the newline is the prompt and the part
// after it a short name. The IDR_EXEHDRTYPE text begins with a newline, so its first field is
// empty. The four recent-file ids, 57616 to 57619, have a row each, as many as CRecentFileList
// keeps.
const SStringEntry kStrings[] = {
    {IDR_MAINFRAME, kAppName},
    {IDR_EXEHDRTYPE, "\nexehdr\nEXEHDR Document\nEXE Files (*.exe)\n.exe\nexehdrFileType\nEXEHDR File Type"},
    {ID_LOCATE_DLL, "Search for files providing this DLL module"},
    {ID_SET_SEARCH_ROOT, "Specify the drive and directory to begin searches"},
    {ID_LOCATE_USAGE, "Search for DLL's and applications using this DLL"},
    {ID_EXPLODE_REFERENCES, "Toggle Open/Do Not Open Referenced DLL's"},
    {ID_MODULE_DETAILS, "Show the functions taken from the selected module, or this module's exports\nModule Details"},
    {ID_PROCESS, "Show whether the program loads: its process, its problems and why\nProcess"},
    {ID_SEARCH_FOLDERS, "Show the folders modules are looked for in, and add your own\nSearch Folders"},
    {AFX_IDS_APP_TITLE, kAppName},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_CLOSE, "Close the active document\nClose"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
    {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
    {ID_FILE_PRINT, "Print the active document\nPrint"},
    {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
    {ID_FILE_MRU_FILE1, "Open this document"},
    {ID_FILE_MRU_FILE1 + 1, "Open this document"},
    {ID_FILE_MRU_FILE1 + 2, "Open this document"},
    {ID_FILE_MRU_FILE4, "Open this document"},
    {ID_EDIT_COPY, "Copy the window contents to  the Clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_WINDOW_NEW, "Open another window for the active document\nNew Window"},
    {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
    {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
    {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
    {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    {AFX_IDS_OPENFILE, "File Open"},
    {AFX_IDS_ALLFILTER, "All Files (*.*)"},
    {IDS_MODULES_FILTER, "Windows modules (*.exe *.dll *.ocx *.sys *.drv *.cpl *.scr *.efi)"},
};

// One row, ID_FILE_MRU_FILE1, stands for the recent files; the ids after it have prompts in the
// string table but no row here.
const SMenuItem kMainFile[] = {
    {ID_FILE_NEW, "&New\tCtrl+N"},
    {ID_FILE_OPEN, "&Open...\tCtrl+O"},
    {ID_SEPARATOR, nullptr},
    {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
    {ID_SEPARATOR, nullptr},
    {ID_FILE_MRU_FILE1, "Recent File"},
    {ID_SEPARATOR, nullptr},
    {ID_APP_EXIT, "E&xit"},
};
// Both menus point at this array, so a change here shows in both. The key after the tab is only
// text: the key itself is bound in kAccelerators, and the two must be changed together.
const SMenuItem kView[] = {
    {ID_VIEW_TOOLBAR, "&Toolbar"},
    {ID_VIEW_STATUS_BAR, "&Status Bar"},
    {ID_SEPARATOR, nullptr},
    {ID_EXPLODE_REFERENCES, "Explode References"},
    {ID_SEPARATOR, nullptr},
    {ID_MODULE_DETAILS, "Module &Details...\tCtrl+D"},
    {ID_PROCESS, "&Process...\tCtrl+L"},
};
const SMenuItem kHelp[] = {
    {ID_APP_ABOUT, "&About VELKIN..."},
};
const SMenuItem kDocFile[] = {
    {ID_FILE_NEW, "&New\tCtrl+N"},
    {ID_FILE_OPEN, "&Open...\tCtrl+O"},
    {ID_FILE_CLOSE, "&Close"},
    {ID_FILE_SAVE, "&Save\tCtrl+S"},
    {ID_FILE_SAVE_AS, "Save &As..."},
    {ID_SEPARATOR, nullptr},
    {ID_FILE_PRINT, "&Print...\tCtrl+P"},
    {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
    {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
    {ID_SEPARATOR, nullptr},
    {ID_FILE_MRU_FILE1, "Recent File"},
    {ID_SEPARATOR, nullptr},
    {ID_APP_EXIT, "E&xit"},
};
// Only one key is shown per command, though kAccelerators gives these further ones, such as
// Alt+Backspace for Undo.
const SMenuItem kDocEdit[] = {
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
    {ID_SEPARATOR, nullptr},
    {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
};
const SMenuItem kDocSearch[] = {
    {ID_LOCATE_DLL, "&Locate DLL ..."},
    {ID_LOCATE_USAGE, "Locate Usage ..."},
    {ID_SEPARATOR, nullptr},
    {ID_SET_SEARCH_ROOT, "&Set Search Root ..."},
    {ID_SEARCH_FOLDERS, "Search &Folders ..."},
};
const SMenuItem kDocWindow[] = {
    {ID_WINDOW_NEW, "&New Window"},
    {ID_WINDOW_CASCADE, "&Cascade"},
    {ID_WINDOW_TILE_HORZ, "&Tile"},
    {ID_WINDOW_ARRANGE, "&Arrange Icons"},
};

// Each popup holds a span over an item array above, not a copy, so those arrays must be declared
// first and live as long as the menus.
const SPopup kMenu2[] = {
    {"&File", kMainFile},
    {"&View", kView},
    {"&Help", kHelp},
};
const SPopup kMenu3[] = {
    {"&File", kDocFile}, {"&Edit", kDocEdit},     {"&View", kView},
    {"&Search", kDocSearch}, {"&Window", kDocWindow}, {"&Help", kHelp},
};

// A command may have several rows: Ctrl+X and Shift+Delete both give ID_EDIT_CUT. A modifier
// joined to a key by | is already a QKeyCombination; F6 has no modifier, so it is built from the
// key alone.
const SAccelerator kAccelerators[] = {
    {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},
    {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},
    {Qt::CTRL | Qt::Key_P, ID_FILE_PRINT},
    {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},
    {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
    {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO},
    {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},
    {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE},
    {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
    {Qt::CTRL | Qt::Key_D, ID_MODULE_DETAILS},
    {Qt::CTRL | Qt::Key_L, ID_PROCESS},
};

// Three of the 13 slots are gaps, which leaves ten buttons. Gaps use up no image: ID_EDIT_CUT is
// the fifth slot but takes the fourth image. A button put in the middle therefore shifts the
// images of those after it. The size is fixed, so a shorter list would be filled up with zeros,
// which are separators.
constexpr std::array<int, 13> kToolbar = {
    ID_FILE_NEW,   ID_FILE_OPEN,  ID_FILE_SAVE,   ID_SEPARATOR,    ID_EDIT_CUT,   ID_EDIT_COPY, ID_EDIT_PASTE,
    ID_SEPARATOR,  ID_LOCATE_DLL, ID_LOCATE_USAGE, ID_SEPARATOR,   ID_FILE_PRINT, ID_APP_ABOUT,
};
constexpr std::array<int, 4> kIndicators = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};

}  // namespace

std::span<const SStringEntry> StringTable() { return kStrings; }

// A plain scan from the top. An id without a row, ID_SEPARATOR among them, gives an empty string
// and no error.
QString LoadString(int id) {
  for (const SStringEntry& e : kStrings) {
    // Each byte becomes one character, so the table's texts must stay within Latin-1.
    if (e.nId == id) return QString::fromLatin1(e.pszText);
  }
  return {};
}

// ID_FILE_SAVE gives "Save the active document" and drops "Save". A text without a newline, such
// as "Ready", comes back whole, and an unknown id gives an empty string.
QString CommandPrompt(int id) { return LoadString(id).section(QLatin1Char('\n'), 0, 0); }

std::span<const SPopup> MainFrameMenu() { return kMenu2; }
std::span<const SPopup> DocumentMenu() { return kMenu3; }
std::span<const SAccelerator> AcceleratorTable() { return kAccelerators; }
std::span<const int> ToolbarButtons() { return kToolbar; }
std::span<const int> StatusIndicators() { return kIndicators; }
