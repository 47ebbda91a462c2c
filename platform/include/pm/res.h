// Resources: string tables, menu templates, accelerator tables, bitmaps, icons and dialog
// templates compiled into the
// module (shared library or program) that owns them.
//
// Resource scripts (*.rc) are compiled at build time by the resource compiler (tools/rc,
// CMake function vorn_add_resources).  The generated code registers the module's tables
// with this registry from a static initialiser, so the tables of a library become visible
// when the library is loaded and disappear when it is unloaded.  A module is named by its
// HMODULE (from DosQueryModuleHandle / DosQueryModFromEIP / DosLoadModule); NULLHANDLE names
// the main program.
//
// Texts in the tables are code page 850, NUL-terminated, as the rest of the system uses them.
//
// This header also holds the menu item styles and attributes (MIS_*, MIA_*), the
// accelerator flags (AF_*) and the virtual key codes (VK_*) that the templates carry, so the
// compiler, the registry and the window manager share one set of values.
#pragma once

#include "pm/types.h"

// ---- Menu item styles -------------------------------------------------------------------
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_MULTMENU 0x0020
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIS_STATIC 0x0100
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400
#define MIS_BREAKSEPARATOR 0x0800
#define MIS_GROUP 0x1000
#define MIS_SINGLE 0x2000

// ---- Menu item attributes ---------------------------------------------------------------
#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000

// ---- Accelerator flags ------------------------------------------------------------------
#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SCANCODE 0x0004
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
#define AF_LONEKEY 0x0040
#define AF_SYSCOMMAND 0x0100
#define AF_HELP 0x0200

// ---- Virtual key codes ------------------------------------------------------------------
#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B
#define VK_F13 0x2C
#define VK_F14 0x2D
#define VK_F15 0x2E
#define VK_F16 0x2F
#define VK_F17 0x30
#define VK_F18 0x31
#define VK_F19 0x32
#define VK_F20 0x33
#define VK_F21 0x34
#define VK_F22 0x35
#define VK_F23 0x36
#define VK_F24 0x37

// ---- Compiled tables --------------------------------------------------------------------

// One string of a string table.
struct VornResString {
  USHORT id;
  USHORT length;     // bytes of text, without the NUL
  const char* text;  // code page 850, NUL-terminated
};

struct VornMenuTemplate;

// One item of a menu template, in menu order.  A separator has MIS_SEPARATOR, no text and
// id 0 unless the script gave one; a submenu item has MIS_SUBMENU and points at its menu
// (whose id is the item's id).  Texts keep "~" before the mnemonic and "\t" before the
// accelerator text, for the menu window to interpret.
struct VornMenuItem {
  USHORT id;
  USHORT style;      // MIS_*
  USHORT attribute;  // MIA_*
  const char* text;  // code page 850; nullptr for a separator
  const VornMenuTemplate* submenu;
};

// A menu: a menu bar or a popup menu (the template is the same; the caller decides).
struct VornMenuTemplate {
  USHORT id;
  USHORT count;
  const VornMenuItem* items;
};

// One accelerator: flags AF_*, the key (a code page 850 character with AF_CHAR, a VK_*
// code with AF_VIRTUALKEY, a scan code with AF_SCANCODE) and the command it sends.
struct VornAccel {
  USHORT fs;
  USHORT key;
  USHORT cmd;
};

struct VornAccelTable {
  USHORT id;
  USHORT count;
  USHORT codepage;  // 850
  const VornAccel* accels;
};

// A bitmap: the bytes of a bitmap file as the script named it (checked by the compiler
// with vornBmpCheck, pm/bmpfile.h), file header included.
struct VornResBitmap {
  USHORT id;
  ULONG length;      // bytes of the file
  const BYTE* data;  // the whole file
};

// An icon: a bitmap file like VornResBitmap (checked the same way); the colour of its first
// pel (bottom-left) is transparent wherever it occurs.
struct VornResIcon {
  USHORT id;
  ULONG length;
  const BYTE* data;
};

// ---- Dialog templates -------------------------------------------------------------------
// A template gives structure, not positions: controls sit in rows, columns, grids and group
// boxes, and the window manager lays them out when the dialog is loaded, from the metrics of
// the dialog's font (pm/winctl.h, WinLoadDlg).
#define VORN_DLG_CONTROL 0   // a control window
#define VORN_DLG_ROW 1       // children side by side, baselines aligned
#define VORN_DLG_COLUMN 2    // children one below the other, left edges aligned
#define VORN_DLG_GRID 3      // children fill rows of `columns` cells; columns share widths
#define VORN_DLG_GROUPBOX 4  // a group box control around a column of children

// No id given: static texts, frames and group boxes may go without one.
#define VORN_DLG_NOID 0xFFFF

struct VornDlgItem {
  USHORT kind;       // VORN_DLG_*
  USHORT id;         // control id (VORN_DLG_NOID for none; containers have none)
  const char* cls;   // window class ("#3", "#10", a registered name); nullptr for containers
  ULONG style;       // window and control style bits
  const char* text;  // code page 850, "~" before a mnemonic; "" when none
  USHORT columns;    // GRID: cells per row
  USHORT cx;         // requested width in average character widths (0: from the text)
  USHORT cy;         // requested height in lines (0: one line, or the control's own)
  USHORT limit;      // entry fields: the text limit (0: the control's default)
  USHORT count;      // children of a container
  const VornDlgItem* children;
};

struct VornDlgTemplate {
  USHORT id;
  ULONG style;       // frame window style (WS_*, FS_*)
  ULONG fcf;         // frame creation flags (FCF_TITLEBAR, FCF_SYSMENU ...)
  const char* title; // code page 850
  const char* font;  // presentation-parameter font ("10.Helvetica"), or nullptr: the default
  const VornDlgItem* root;  // a COLUMN holding the dialog's contents
};

// Everything one module's resource scripts define, each array sorted by id.  Written by the
// resource compiler; version lets the registry refuse tables of another layout.
#define VORN_RES_TABLES_VERSION 3
struct VornResTables {
  ULONG version;
  ULONG stringCount;
  const VornResString* strings;
  ULONG menuCount;
  const VornMenuTemplate* menus;
  ULONG accelCount;
  const VornAccelTable* accels;
  ULONG bitmapCount;
  const VornResBitmap* bitmaps;
  ULONG dialogCount;
  const VornDlgTemplate* dialogs;
  ULONG iconCount;
  const VornResIcon* icons;
};

// ---- Registry (called by generated code) ------------------------------------------------

// Registers the tables of the module that contains them (the module is found from the
// tables' own address).  A module may register several table sets; lookups search them in
// registration order.  Returns FALSE for null or wrong-version tables.
BOOL vornResRegister(const VornResTables* tables);
// Removes tables registered before (when their module is unloaded).
void vornResUnregister(const VornResTables* tables);
// The number of table sets registered now (for diagnostics and tests).
ULONG vornResQueryTableSets(void);

// ---- Lookup -----------------------------------------------------------------------------

// Copies string id of module hmod (NULLHANDLE: the main program) into buffer, truncated to
// cchMax - 1 bytes, always NUL-terminated when cchMax > 0.  Returns the number of bytes
// copied without the NUL; 0 when the string, the module or the buffer is missing.
LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ buffer);

// The menu template id of module hmod, or nullptr.  The pointer stays valid while the
// module stays loaded.
const VornMenuTemplate* vornResFindMenu(HMODULE hmod, ULONG id);

// The accelerator table id of module hmod, or nullptr.  Valid while the module is loaded.
const VornAccelTable* vornResFindAccelTable(HMODULE hmod, ULONG id);

// The bitmap id of module hmod (NULLHANDLE: the main program), or nullptr: its data and
// length are the bitmap file's bytes, valid while the module stays loaded.  GpiLoadBitmap
// (pm/gpi.h) makes a bitmap of it.
const VornResBitmap* vornResFindBitmap(HMODULE hmod, ULONG id);

// The dialog template or icon id of module hmod, or nullptr; valid while the module is loaded.
const VornDlgTemplate* vornResFindDialog(HMODULE hmod, ULONG id);
const VornResIcon* vornResFindIcon(HMODULE hmod, ULONG id);
