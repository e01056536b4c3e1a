#pragma once
// The program's resources as data: command ids, the string table (window
// titles and command prompts), the two menus, the accelerator table, the
// toolbar button table and the status-bar indicator table. The frame builds
// its menus, bars and shortcuts from these tables.

#include <QKeySequence>
#include <QString>

#include <span>

// Command and resource ids.
enum : int {
  ID_SEPARATOR = 0,
  IDR_MAINFRAME = 2,
  IDR_EXEHDRTYPE = 3,
  ID_LOCATE_DLL = 32768,
  ID_SET_SEARCH_ROOT = 32769,
  ID_LOCATE_USAGE = 32770,
  ID_EXPLODE_REFERENCES = 32771,
  ID_MODULE_DETAILS = 32772,
  ID_SEARCH_FOLDERS = 32785,
  ID_PROCESS = 32773,
  // The File Open dialog's first filter: every kind of Windows module.
  IDS_MODULES_FILTER = 32790,
  AFX_IDS_APP_TITLE = 57344,
  AFX_IDS_IDLEMESSAGE = 57345,
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_CLOSE = 57602,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_PRINT_SETUP = 57606,
  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_PREVIEW = 57608,
  ID_FILE_MRU_FILE1 = 57616,
  ID_FILE_MRU_FILE4 = 57619,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_WINDOW_NEW = 57648,
  ID_WINDOW_ARRANGE = 57649,
  ID_WINDOW_CASCADE = 57650,
  ID_WINDOW_TILE_HORZ = 57651,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  AFX_IDS_OPENFILE = 61440,
  AFX_IDS_ALLFILTER = 61442,
};

// One row of the string table.
struct SStringEntry {
  int nId;
  const char* pszText;
};
std::span<const SStringEntry> StringTable();
// The string with the given id; empty when the table has none.
QString LoadString(int id);
// The first line of a command's string: its status-bar prompt.
QString CommandPrompt(int id);

// A menu item: nId 0 is a separator line. The text carries the mnemonic
// ("&") and, after a tab, the accelerator shown at the right.
struct SMenuItem {
  int nId;
  const char* pszText;
};
struct SPopup {
  const char* pszTitle;
  std::span<const SMenuItem> items;
};
// Menu 2, shown while no document window is open, and menu 3, shown while a
// document window is active.
std::span<const SPopup> MainFrameMenu();
std::span<const SPopup> DocumentMenu();

struct SAccelerator {
  QKeyCombination key;
  int nId;
};
std::span<const SAccelerator> AcceleratorTable();

// The 13 toolbar slots (ID_SEPARATOR makes a gap); the other slots take the
// toolbar images in order.
std::span<const int> ToolbarButtons();
// The 4 status-bar panes: the message pane, then CAP, NUM and SCRL.
std::span<const int> StatusIndicators();

// The About box's texts (its version line is kVersionAboutLine in res/Version.h).
inline constexpr const char* kAboutCaption = "About VELKIN";
inline constexpr const char* kAboutAuthors = "The VELKIN developers\nInspecting Windows modules";
