// Help: a help instance reads a help library of our own and shows its panels in a small
// viewer with Contents, Index and Back.
//
// A help library is a UTF-8 text file:
//   VORNHELP 1                      first line
//   :title Vorn Help                the library's title (optional)
//   :panel 3848 Preferences         a panel: its resource id (1-65535) and title
//   :index Preferences              index entries of the panel above (any number)
//   Text lines of the panel.  A blank line ends a paragraph.  [[3849|A link]] shows
//   "A link" and leads to panel 3849.
// Lines starting "::" are text starting ":".  A library that breaks these rules (an unknown
// directive, text before the first panel, an id twice or out of range, a link to a missing
// panel, a character code page 850 lacks, a line over 4096 bytes, a file over 4 MiB) is
// refused as a whole.
// Panels listed in Contents are all panels in library order; the Index lists the entries
// sorted.  There are no help tables: HELPINIT names none, and WM_HELP is the program's.
#pragma once

#include "pm/win.h"

#include <string>

#define HM_MSG_BASE 0x0220
#define HM_DISMISS_WINDOW 0x0221
#define HM_DISPLAY_HELP 0x0222       // mp1 = panel id, mp2 = HM_RESOURCEID; 0: shown
#define HM_EXT_HELP 0x0223
#define HM_GENERAL_HELP 0x0224
#define HM_DISPLAY_HELP_FOR_HELP HM_DISPLAY_HELP
#define HM_HELP_CONTENTS 0x0225
#define HM_HELP_INDEX 0x0226
#define HM_KEYS_HELP 0x0227          // asks the associated window HM_QUERY_KEYS_HELP for a panel
#define HM_QUERY_KEYS_HELP 0x0228
#define HM_ERROR 0x0229
#define HM_SET_HELP_LIBRARY_NAME 0x022A

#define HM_RESOURCEID 0
#define HM_PANELNAME 1

#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001

// ulReturnCode of WinCreateHelpInstance and answers of HM_DISPLAY_HELP.
#define HMERR_NO_ERROR 0
#define HMERR_NO_HELP_AVAILABLE 0x1001   // no such panel
#define HMERR_LOAD_LIBRARY 0x1002        // the library is missing or refused
#define HMERR_INVALID_INIT 0x1003        // HELPINIT of another size, or a help table named
#define HMERR_NOT_ASSOCIATED 0x1004

// Set cb to sizeof(HELPINIT) of this build (the layout holds pointers).
struct HELPINIT {
  ULONG cb;
  ULONG ulReturnCode;
  PSZ pszTutorialName;             // not supported: ignored
  PVOID phtHelpTable;              // must be null or resource 0 (0xFFFF0000): no help tables
  HMODULE hmodHelpTableModule;
  HMODULE hmodAccelActionBarModule;
  ULONG idAccelTable;
  ULONG idActionBar;
  PSZ pszHelpWindowTitle;
  ULONG fShowPanelId;              // CMIC_*
  PSZ pszHelpLibraryName;          // a path, or a name looked up in VORN_HELP_PATH (':'-separated)
};
typedef HELPINIT* PHELPINIT;

// The instance is a window receiving the HM_* messages; 0 when the library cannot be read
// (ulReturnCode says why).
HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
// Associates the instance with a frame (0: ends the association).
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
HWND WinQueryHelpInstance(HWND hwndApp);

// Checks a library's bytes as WinCreateHelpInstance does: TRUE when it would be read;
// otherwise *error says why (with the line).  For tests and for the build.
BOOL vornHelpCheckLibrary(const char* bytes, ULONG cb, std::string* error);
// The viewer of an instance (a frame; its text window has id 1 and holds the shown panel's
// text), or 0 before it was first shown.
HWND vornHelpViewer(HWND hwndHelpInstance);
