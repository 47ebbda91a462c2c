// The window manager: anchor blocks, message queues, windows, painting, input, timers,
// atoms, frame windows and menus.
//
// Coordinates are those of the system the rest of the code was written for: origin at the
// bottom-left corner of a window, y growing upwards.  A window belongs to the thread that
// created it and its procedure runs only on that thread.  Handles are 32-bit values from a
// handle table (index + generation + process slot); a stale handle is detected, never
// dereferenced.
#pragma once

#include "pm/res.h"
#include "pm/types.h"

// ---- Basic types ------------------------------------------------------------------------
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
typedef LHANDLE HENUM;
typedef LHANDLE HACCEL;
typedef LHANDLE HATOMTBL;
typedef USHORT ATOM;
typedef ULONG ERRORID;

struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
};
typedef QMSG* PQMSG;

// Window position record (WinSetMultWindowPos, WinQueryWindowPos, WM_FORMATFRAME ...).
struct SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
};
typedef SWP* PSWP;

struct CLASSINFO {
  ULONG flClassStyle;
  PFNWP pfnWindowProc;
  ULONG cbWindowData;
};
typedef CLASSINFO* PCLASSINFO;

// Menu item record of the MM_* messages.  hwndSubMenu is a window handle of a popup menu.
struct MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  ULONG_PTR hItem;
};
typedef MENUITEM* PMENUITEM;

// Accelerators: one table as WinCreateAccelTable takes it.
struct ACCEL {
  USHORT fs;
  USHORT key;
  USHORT cmd;
};
typedef ACCEL* PACCEL;
struct ACCELTABLE {
  USHORT cAccel;
  USHORT codepage;
  ACCEL aaccel[1];
};
typedef ACCELTABLE* PACCELTABLE;

// ---- Reserved window handles ------------------------------------------------------------
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)
#define HWND_THREADCAPTURE ((HWND)5)

// ---- Messages ---------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ADJUSTWINDOWPOS 0x0008
#define WM_CALCVALIDRECTS 0x0009
#define WM_SETWINDOWPARAMS 0x000A
#define WM_QUERYWINDOWPARAMS 0x000B
#define WM_HITTEST 0x000C
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_SETSELECTION 0x0010
#define WM_PPAINT 0x0011
#define WM_PSETFOCUS 0x0012
#define WM_PSYSCOLORCHANGE 0x0013
#define WM_PSIZE 0x0014
#define WM_PACTIVATE 0x0015
#define WM_PCONTROL 0x0016
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_SEM1 0x0025
#define WM_SEM2 0x0026
#define WM_SEM3 0x0027
#define WM_SEM4 0x0028
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_SYSCOLORCHANGE 0x002B
#define WM_SYSVALUECHANGED 0x002D
#define WM_APPTERMINATENOTIFY 0x002E
#define WM_PRESPARAMCHANGED 0x002F
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_DRAWITEM 0x0036
#define WM_MEASUREITEM 0x0037
#define WM_CONTROLPOINTER 0x0038
#define WM_QUERYDLGCODE 0x003A
#define WM_INITDLG 0x003B
#define WM_SUBSTITUTESTRING 0x003C
#define WM_MATCHMNEMONIC 0x003D
#define WM_SAVEAPPLICATION 0x003E
#define WM_FLASHWINDOW 0x0040
#define WM_FORMATFRAME 0x0041
#define WM_UPDATEFRAME 0x0042
#define WM_FOCUSCHANGE 0x0043
#define WM_SETBORDERSIZE 0x0044
#define WM_TRACKFRAME 0x0045
#define WM_MINMAXFRAME 0x0046
#define WM_SETICON 0x0047
#define WM_QUERYICON 0x0048
#define WM_SETACCELTABLE 0x0049
#define WM_QUERYACCELTABLE 0x004A
#define WM_TRANSLATEACCEL 0x004B
#define WM_QUERYTRACKINFO 0x004C
#define WM_QUERYBORDERSIZE 0x004D
#define WM_NEXTMENU 0x004E
#define WM_ERASEBACKGROUND 0x004F
#define WM_QUERYFRAMEINFO 0x0050
#define WM_QUERYFOCUSCHAIN 0x0051
#define WM_OWNERPOSCHANGE 0x0052
#define WM_CALCFRAMERECT 0x0053
#define WM_WINDOWPOSCHANGED 0x0055
#define WM_ADJUSTFRAMEPOS 0x0056
#define WM_QUERYFRAMECTLCOUNT 0x0059
#define WM_QUERYHELPINFO 0x005B
#define WM_SETHELPINFO 0x005C
#define WM_ERROR 0x005D
#define WM_REALIZEPALETTE 0x005E
#define WM_MOUSEFIRST 0x0070
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_BUTTON3DOWN 0x0077
#define WM_BUTTON3UP 0x0078
#define WM_BUTTON3DBLCLK 0x0079
#define WM_MOUSELAST 0x0079
#define WM_CHAR 0x007A
#define WM_VIOCHAR 0x007B
#define WM_JOURNALNOTIFY 0x007C
#define WM_CHORD 0x0410
#define WM_BUTTON1MOTIONSTART 0x0411
#define WM_BUTTON1MOTIONEND 0x0412
#define WM_BUTTON1CLICK 0x0413
#define WM_BUTTON2MOTIONSTART 0x0414
#define WM_BUTTON2MOTIONEND 0x0415
#define WM_BUTTON2CLICK 0x0416
#define WM_BUTTON3MOTIONSTART 0x0417
#define WM_BUTTON3MOTIONEND 0x0418
#define WM_BUTTON3CLICK 0x0419
#define WM_BEGINDRAG 0x0420
#define WM_ENDDRAG 0x0421
#define WM_SINGLESELECT 0x0422
#define WM_OPEN 0x0423
#define WM_CONTEXTMENU 0x0424
#define WM_CONTEXTHELP 0x0425
#define WM_TEXTEDIT 0x0426
#define WM_BEGINSELECT 0x0427
#define WM_ENDSELECT 0x0428
#define WM_USER 0x1000

// WM_COMMAND sources (low word of mp2).
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_FONTDLG 4
#define CMDSRC_FILEDLG 5
#define CMDSRC_OTHER 0

// WM_SYSCOMMAND codes.
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_NEXT 0x8005
#define SC_APPMENU 0x8006
#define SC_SYSMENU 0x8007
#define SC_RESTORE 0x8008

// WM_WINDOWPOSCHANGED mp2 flags.
#define AWP_MINIMIZED 0x00010000
#define AWP_MAXIMIZED 0x00020000
#define AWP_RESTORED 0x00040000
#define AWP_ACTIVATE 0x00080000
#define AWP_DEACTIVATE 0x00100000

// WinPeekMsg options.
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000

// ---- Keyboard ---------------------------------------------------------------------------
// WM_CHAR: mp1 = flags (low word) | repeat count (byte 2) | scan code (byte 3);
//          mp2 = character (low word) | virtual key (high word).
#define KC_NONE 0x0000
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

#define CHARMSG_FS(mp1) ((USHORT)(ULONG_PTR)(mp1))
#define CHARMSG_REPEAT(mp1) ((UCHAR)(((ULONG_PTR)(mp1) >> 16) & 0xff))
#define CHARMSG_SCANCODE(mp1) ((UCHAR)(((ULONG_PTR)(mp1) >> 24) & 0xff))
#define CHARMSG_CHR(mp2) ((USHORT)(ULONG_PTR)(mp2))
#define CHARMSG_VKEY(mp2) ((USHORT)(((ULONG_PTR)(mp2) >> 16) & 0xffff))

// Virtual keys (VK_*) and accelerator flags (AF_*) come from pm/res.h.

// ---- Mouse ------------------------------------------------------------------------------
// Mouse messages: mp1 = x (low word) | y (high word), signed, in the window's coordinates;
// mp2 = hit-test result (low word) | KC_SHIFT/KC_CTRL/KC_ALT flags (high word).
// WM_CONTEXTMENU: mp1 = the point, mp2 high word = TRUE when the pointer gave it, FALSE
// when the keyboard did (Shift+F10: the point is the focus window's middle).
#define HT_NORMAL 0
#define HT_TRANSPARENT (-1)
#define HT_DISCARD (-2)
#define HT_ERROR (-3)

// ---- Window styles ----------------------------------------------------------------------
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_ANIMATE 0x00400000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL
#define WS_MULTISELECT 0x00040000UL

// Class styles.
#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
#define CS_CLIPCHILDREN 0x20000000UL
#define CS_CLIPSIBLINGS 0x10000000UL
#define CS_PARENTCLIP 0x08000000UL
#define CS_SAVEBITS 0x04000000UL
#define CS_SYNCPAINT 0x02000000UL

// Frame styles (low word of a frame's style).
#define FS_ICON 0x00000001UL
#define FS_ACCELTABLE 0x00000002UL
#define FS_SHELLPOSITION 0x00000004UL
#define FS_TASKLIST 0x00000008UL
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_NOMOVEWITHOWNER 0x00000020UL
#define FS_SYSMODAL 0x00000040UL
#define FS_DLGBORDER 0x00000080UL
#define FS_BORDER 0x00000100UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_MOUSEALIGN 0x00000400UL
#define FS_SIZEBORDER 0x00000800UL

// Frame creation flags.
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_SYSMODAL 0x00010000UL
#define FCF_SCREENALIGN 0x00020000UL
#define FCF_MOUSEALIGN 0x00040000UL
#define FCF_HIDEBUTTON 0x01000000UL
#define FCF_HIDEMAX 0x01000030UL
#define FCF_AUTOICON 0x40000000UL
#define FCF_STANDARD 0x0000CC3FUL

// Frame control ids.
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

// Window classes of the layer.
#define WC_FRAME ((PCSZ) "#1")
#define WC_COMBOBOX ((PCSZ) "#2")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_SCROLLBAR ((PCSZ) "#8")
#define WC_TITLEBAR ((PCSZ) "#9")

// ---- Window words -----------------------------------------------------------------------
#define QWL_USER 0
#define QWS_ID (-1)
#define QWL_STYLE (-2)
#define QWP_PFNWP (-3)
#define QWL_HMQ (-4)
#define QWS_FLAGS (-8)
#define QWS_RESULT (-9)
#define QWS_XRESTORE (-10)
#define QWS_YRESTORE (-11)
#define QWS_CXRESTORE (-12)
#define QWS_CYRESTORE (-13)
#define QWS_XMINIMIZE (-14)
#define QWS_YMINIMIZE (-15)

// WinQueryWindow relations.
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_NEXTTOP 6
#define QW_PREVTOP 7
#define QW_FRAMEOWNER 8

// ---- Window positions -------------------------------------------------------------------
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_EXTSTATECHANGE 0x0200
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000
#define SWP_FOCUSACTIVATE 0x2000
#define SWP_FOCUSDEACTIVATE 0x4000
#define SWP_NOAUTOCLOSE 0x8000

// ---- Scrolling --------------------------------------------------------------------------
#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATERGN 0x0002

// The same region results as pm/gpi.h (identical definitions).
#define RGN_ERROR 0L
#define RGN_NULL 1L
#define RGN_RECT 2L
#define RGN_COMPLEX 3L

// ---- System values and colours ----------------------------------------------------------
#define SV_SWAPBUTTON 0
#define SV_DBLCLKTIME 1
#define SV_CXDBLCLK 2
#define SV_CYDBLCLK 3
#define SV_CXSIZEBORDER 4
#define SV_CYSIZEBORDER 5
#define SV_ALARM 6
#define SV_CURSORRATE 9
#define SV_FIRSTSCROLLRATE 10
#define SV_SCROLLRATE 11
#define SV_NUMBEREDLISTS 12
#define SV_WARNINGFREQ 13
#define SV_NOTEFREQ 14
#define SV_ERRORFREQ 15
#define SV_WARNINGDURATION 16
#define SV_NOTEDURATION 17
#define SV_ERRORDURATION 18
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXVSCROLL 22
#define SV_CYHSCROLL 23
#define SV_CYVSCROLLARROW 24
#define SV_CXHSCROLLARROW 25
#define SV_CXBORDER 26
#define SV_CYBORDER 27
#define SV_CXDLGFRAME 28
#define SV_CYDLGFRAME 29
#define SV_CYTITLEBAR 30
#define SV_CYVSLIDER 31
#define SV_CXHSLIDER 32
#define SV_CXMINMAXBUTTON 33
#define SV_CYMINMAXBUTTON 34
#define SV_CYMENU 35
#define SV_CXFULLSCREEN 36
#define SV_CYFULLSCREEN 37
#define SV_CXICON 38
#define SV_CYICON 39
#define SV_CXPOINTER 40
#define SV_CYPOINTER 41
#define SV_DEBUG 42
#define SV_CMOUSEBUTTONS 43
#define SV_CPOINTERBUTTONS 43
#define SV_POINTERLEVEL 44
#define SV_CURSORLEVEL 45
#define SV_TRACKRECTLEVEL 46
#define SV_CTIMERS 47
#define SV_MOUSEPRESENT 48
#define SV_CXBYTEALIGN 49
#define SV_CYBYTEALIGN 50
#define SV_CXALIGN 49
#define SV_CYALIGN 50
#define SV_INSERTMODE 56
#define SV_CSYSVALUES 64

#define SYSCLR_SHADOWHILITEBGND (-50L)
#define SYSCLR_SHADOWHILITEFGND (-49L)
#define SYSCLR_SHADOWTEXT (-48L)
#define SYSCLR_ENTRYFIELD (-47L)
#define SYSCLR_MENUDISABLEDTEXT (-46L)
#define SYSCLR_MENUHILITE (-45L)
#define SYSCLR_MENUHILITEBGND (-44L)
#define SYSCLR_PAGEBACKGROUND (-43L)
#define SYSCLR_FIELDBACKGROUND (-42L)
#define SYSCLR_BUTTONLIGHT (-41L)
#define SYSCLR_BUTTONMIDDLE (-40L)
#define SYSCLR_BUTTONDARK (-39L)
#define SYSCLR_BUTTONDEFAULT (-38L)
#define SYSCLR_TITLEBOTTOM (-37L)
#define SYSCLR_SHADOW (-36L)
#define SYSCLR_ICONTEXT (-35L)
#define SYSCLR_DIALOGBACKGROUND (-34L)
#define SYSCLR_HILITEFOREGROUND (-33L)
#define SYSCLR_HILITEBACKGROUND (-32L)
#define SYSCLR_INACTIVETITLETEXTBGND (-31L)
#define SYSCLR_ACTIVETITLETEXTBGND (-30L)
#define SYSCLR_INACTIVETITLETEXT (-29L)
#define SYSCLR_ACTIVETITLETEXT (-28L)
#define SYSCLR_OUTPUTTEXT (-27L)
#define SYSCLR_WINDOWSTATICTEXT (-26L)
#define SYSCLR_SCROLLBAR (-25L)
#define SYSCLR_BACKGROUND (-24L)
#define SYSCLR_ACTIVETITLE (-23L)
#define SYSCLR_INACTIVETITLE (-22L)
#define SYSCLR_MENU (-21L)
#define SYSCLR_WINDOW (-20L)
#define SYSCLR_WINDOWFRAME (-19L)
#define SYSCLR_MENUTEXT (-18L)
#define SYSCLR_WINDOWTEXT (-17L)
#define SYSCLR_TITLETEXT (-16L)
#define SYSCLR_ACTIVEBORDER (-15L)
#define SYSCLR_INACTIVEBORDER (-14L)
#define SYSCLR_APPWORKSPACE (-13L)
#define SYSCLR_HELPBACKGROUND (-12L)
#define SYSCLR_HELPTEXT (-11L)
#define SYSCLR_HELPHILITE (-10L)

// ---- System bitmaps ----------------------------------------------------------------------
// WinGetSysBitmap(HWND_DESKTOP, id) draws the picture of one of the layer's own controls into
// a new 24-bit bitmap (selected nowhere; the caller deletes it with GpiDeleteBitmap).  Sizes
// follow the system values: title-bar buttons SV_CXMINMAXBUTTON x SV_CYMINMAXBUTTON, arrows
// of a vertical scroll bar SV_CXVSCROLL x SV_CYVSCROLLARROW, of a horizontal one
// SV_CXHSCROLLARROW x SV_CYHSCROLL, the size box and the combo-box button SV_CXVSCROLL x
// SV_CYHSCROLL; the menu check mark is (SV_CYMENU - 4) square, and the check-box sheet has
// cells of that size: three columns (off, on, indeterminate) in two rows (check box on top,
// radio button below).  The DEP forms are pressed, the DIS forms disabled.
#define SBMP_MENUCHECK 6
#define SBMP_SIZEBOX 24
#define SBMP_SYSMENU 25
#define SBMP_MINBUTTON 26
#define SBMP_MAXBUTTON 27
#define SBMP_RESTOREBUTTON 28
#define SBMP_SYSMENUDEP 29
#define SBMP_MINBUTTONDEP 30
#define SBMP_MAXBUTTONDEP 31
#define SBMP_RESTOREBUTTONDEP 32
#define SBMP_SBUPARROW 35
#define SBMP_SBDNARROW 36
#define SBMP_SBLFARROW 37
#define SBMP_SBRGARROW 38
#define SBMP_SBUPARROWDEP 39
#define SBMP_SBDNARROWDEP 40
#define SBMP_SBLFARROWDEP 41
#define SBMP_SBRGARROWDEP 42
#define SBMP_SBUPARROWDIS 43
#define SBMP_SBDNARROWDIS 44
#define SBMP_SBLFARROWDIS 45
#define SBMP_SBRGARROWDIS 46
#define SBMP_COMBODOWN 47
#define SBMP_CHECKBOXES 48

// NULLHANDLE with PMERR_INVALID_HWND when hwndDesktop is not HWND_DESKTOP, with
// PMERR_PARAMETER_OUT_OF_RANGE for an id that names no system bitmap.
HBITMAP WinGetSysBitmap(HWND hwndDesktop, ULONG ibm);

// ---- Message boxes and alarms -----------------------------------------------------------
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_CUANOTIFICATION 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_CUAWARNING 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_CUACRITICAL 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_CUAWARNING
#define MB_INFORMATION MB_ICONASTERISK
#define MB_CRITICAL MB_CUACRITICAL
#define MB_ERROR MB_CRITICAL
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_HELP 0x2000
#define MB_MOVEABLE 0x4000

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xffff

#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2

// ---- Menus ------------------------------------------------------------------------------
#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_MEMERROR (-1)
#define MIT_ERROR (-1)
#define MIT_FIRST (-2)
#define MIT_LAST (-3)
#define MID_NONE MIT_NONE
#define MID_ERROR (-1)

// Menu item styles (MIS_*) and attributes (MIA_*) come from pm/res.h.

#define MS_ACTIONBAR 0x00000001UL
#define MS_TITLEBUTTON 0x00000002UL
#define MS_VERTICALFLIP 0x00000004UL
#define MS_CONDITIONALCASCADE 0x00000040UL

#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_REMOVEITEM 0x0188
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018a
#define MM_QUERYITEMTEXT 0x018b
#define MM_QUERYITEMTEXTLENGTH 0x018c
#define MM_SETITEMHANDLE 0x018d
#define MM_SETITEMTEXT 0x018e
#define MM_ITEMPOSITIONFROMID 0x018f
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_QUERYITEMATTR 0x0191
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193
#define MM_QUERYITEMRECT 0x0194

#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON2DOWN 0x0010
#define PU_MOUSEBUTTON3DOWN 0x0018
#define PU_SELECTITEM 0x0020
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

// ---- Errors (WinGetLastError) -----------------------------------------------------------
#define PMERR_OK 0x0000
#define PMERR_INVALID_HWND 0x1001
#define PMERR_INVALID_HMQ 0x1002
#define PMERR_PARAMETER_OUT_OF_RANGE 0x1003
#define PMERR_INVALID_FLAG 0x1019
#define PMERR_NO_MSG_QUEUE 0x1036
#define PMERR_NOT_IN_A_PM_SESSION 0x1031
#define PMERR_MSG_QUEUE_ALREADY_EXISTS 0x100A
#define PMERR_INVALID_HAB 0x1034
#define PMERR_INVALID_PARAMETER 0x1208
#define PMERR_WINDOW_NOT_LOCKED 0x1029
#define PMERR_WRONG_THREAD 0x1040
#define PMERR_RESOURCE_NOT_FOUND 0x100F
#define PMERR_INVALID_ATOM_NAME 0x1016
#define PMERR_INVALID_INTEGER_ATOM 0x1017
#define PMERR_ATOM_NAME_NOT_FOUND 0x1018
#define PMERR_INVALID_HATOMTBL 0x1014
#define PMERR_ATOM_TABLE_FULL 0x1015
#define PMERR_CANNOT_SET_FOCUS 0x1009
#define PMERR_TIMER_LIMIT 0x1041
#define PMERR_INVALID_CLASS 0x1042
#define PMERR_HOST_UNAVAILABLE 0x1043
#define PMERR_NO_REPLY 0x1044  // another process's window did not answer a sent message in time

#define MAKEINTATOM(a) ((PCSZ)(ULONG_PTR)(USHORT)(a))

// ---- Anchor blocks and queues -----------------------------------------------------------
// Initialises the window manager for the calling thread.  The first call of the process
// also opens the host (VORN_HOST=headless|x11; x11 when DISPLAY is set and VORN_HOST is
// not); without a usable host it returns NULLHANDLE and WinGetLastError gives
// PMERR_HOST_UNAVAILABLE (the reason is written to stderr).
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
HMQ WinQueueFromID(HAB hab, PID pid, TID tid);
ERRORID WinGetLastError(HAB hab);
ULONG WinGetCurrentTime(HAB hab);

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                ULONG fl);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
// To a window of another process of the user: messages from WM_USER up, the DDE messages and
// the system messages whose parameters are values (others fail with PMERR_INVALID_PARAMETER);
// served while that window's thread pumps or waits in a send, the sender serving what is
// sent to it meanwhile.  0 with PMERR_INVALID_HWND when the process or window is gone, with
// PMERR_NO_REPLY when it gives no answer within 5 seconds (the message may still be served
// later; its result is then lost).
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinInSendMsg(HAB hab);
BOOL WinWaitMsg(HAB hab, ULONG msgFirst, ULONG msgLast);
ULONG WinQueryQueueStatus(HWND hwndDesktop);
// The code page of a queue's texts: always 850 in this system (0 for a bad queue).
ULONG WinQueryCp(HMQ hmq);

// ---- Classes and windows ----------------------------------------------------------------
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo);
LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
// A window of another process of the user is asked of that process (at most 5 seconds).
BOOL WinIsWindow(HAB hab, HWND hwnd);
HAB WinQueryAnchorBlock(HWND hwnd);
BOOL WinQueryWindowProcess(HWND hwnd, PPID ppid, PTID ptid);
HWND WinQueryDesktopWindow(HAB hab, HDC hdc);
HWND WinQueryObjectWindow(HWND hwndDesktop);

HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren);
BOOL WinIsChild(HWND hwnd, HWND hwndParent);
BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner);
HENUM WinBeginEnumWindows(HWND hwnd);
HWND WinGetNextWindow(HENUM henum);
BOOL WinEndEnumWindows(HENUM henum);

ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask);

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);

// ---- Positions, visibility, focus -------------------------------------------------------
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinSetMultWindowPos(HAB hab, PSWP pswp, ULONG cswp);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
HWND WinQueryFocus(HWND hwndDesktop);
BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
HWND WinQueryActiveWindow(HWND hwndDesktop);
BOOL WinSetCapture(HWND hwndDesktop, HWND hwnd);
HWND WinQueryCapture(HWND hwndDesktop);
BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);

// ---- Painting ---------------------------------------------------------------------------
BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl);
BOOL WinUpdateWindow(HWND hwnd);
BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowShowing(HWND hwnd);
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
// A device context on the window (GpiCreatePS with GPIA_ASSOC draws into the window's part
// of its backing image, wherever the window is at the time).  One per window; it draws
// nothing while the window is hidden and after it is destroyed; DevCloseDC closes it.
HDC WinOpenWindowDC(HWND hwnd);
HDC WinQueryWindowDC(HWND hwnd);
LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, const RECTL* prclScroll, const RECTL* prclClip,
                     HRGN hrgnUpdateRgn, PRECTL prclUpdate, ULONG rgfsw);

// ---- Presentation parameters ----------------------------------------------------------
// Attributes a window (and, unless asked otherwise, its children and owned windows) draws
// with; a change sends WM_PRESPARAMCHANGED(mp1 = the id) to the window.
#define PP_FOREGROUNDCOLOR 1L
#define PP_FOREGROUNDCOLORINDEX 2L
#define PP_BACKGROUNDCOLOR 3L
#define PP_BACKGROUNDCOLORINDEX 4L
#define PP_HILITEFOREGROUNDCOLOR 5L
#define PP_HILITEBACKGROUNDCOLOR 7L
#define PP_DISABLEDFOREGROUNDCOLOR 9L
#define PP_DISABLEDBACKGROUNDCOLOR 11L
#define PP_BORDERCOLOR 13L
#define PP_FONTNAMESIZE 15L
#define PP_FONTHANDLE 16L
#define PP_RESERVED 17L
#define PP_ACTIVECOLOR 18L
#define PP_INACTIVECOLOR 20L
#define PP_USER 0x8000L

#define QPF_NOINHERIT 0x0001     // only the window's own, not its parent's or owner's
#define QPF_ID1COLORINDEX 0x0002
#define QPF_ID2COLORINDEX 0x0004
#define QPF_PURERGBCOLOR 0x0008
#define QPF_VALIDFLAGS 0x000F

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Copies the first of id1 or id2 found (0: none asked) into pbBuf; *pulId names which.
// Looks at the window, then its owner and parents unless QPF_NOINHERIT.  Returns the bytes
// copied (0 when none is set).
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                        ULONG fs);
BOOL WinRemovePresParam(HWND hwnd, ULONG id);

// ---- Input and system values ------------------------------------------------------------
LONG WinGetKeyState(HWND hwndDesktop, LONG vkey);
LONG WinGetPhysKeyState(HWND hwndDesktop, LONG sc);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue);
LONG WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved);
BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// ---- Timers -----------------------------------------------------------------------------
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// ---- Atoms ------------------------------------------------------------------------------
// The system atom table is shared by every process of the user: the same string gives the
// same atom everywhere.  String atoms are 0xC000-0xFFFF; "#n" and MAKEINTATOM(n) give the
// integer atom n (1-0xBFFF).  Names compare case-insensitively (A-Z) and are at most 255
// bytes.
HATOMTBL WinQuerySystemAtomTable(void);
HATOMTBL WinCreateAtomTable(ULONG cbInitial, ULONG cBuckets);
HATOMTBL WinDestroyAtomTable(HATOMTBL hAtomTbl);
ATOM WinAddAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM WinFindAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM WinDeleteAtom(HATOMTBL hAtomTbl, ATOM atom);
ULONG WinQueryAtomUsage(HATOMTBL hAtomTbl, ATOM atom);
ULONG WinQueryAtomLength(HATOMTBL hAtomTbl, ATOM atom);
ULONG WinQueryAtomName(HATOMTBL hAtomTbl, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax);

// ---- Message box ------------------------------------------------------------------------
// Modal: returns MBID_*.  On the headless host the answer comes from the test hook
// (pm/host.h) and the texts are recorded.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);

// ---- Frame windows ----------------------------------------------------------------------
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient);
BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);
// The number of frame controls and their layout: the frame procedure answers
// WM_QUERYFRAMECTLCOUNT with the count of its own controls and WM_FORMATFRAME(mp1 = SWP
// array, mp2 = PRECTL client area or NULL) by filling the array, the client last, and
// returning the number of entries.  A subclassed frame adds its own controls after calling
// the old procedure.
BOOL WinFormatFrame(HWND hwndFrame, PRECTL prclFrame, PSWP pswp, ULONG cswpMax, PRECTL prclClient);

// ---- Menus and accelerators -------------------------------------------------------------
// Creates an empty menu window (a menu bar with MS_ACTIONBAR, else a popup).
HWND WinCreateMenu(HWND hwndParent, PVOID lpmt);
HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem,
                  ULONG fs);
HACCEL WinCreateAccelTable(HAB hab, PACCELTABLE pAccelTable);
HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable);
BOOL WinDestroyAccelTable(HACCEL haccel);
BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame);
HACCEL WinQueryAccelTable(HAB hab, HWND hwndFrame);
BOOL WinTranslateAccel(HAB hab, HWND hwnd, HACCEL haccel, PQMSG pqmsg);

// WM_CREATE mp2.
struct CREATESTRUCT {
  PVOID pPresParams;
  PVOID pCtlData;
  ULONG id;
  HWND hwndInsertBehind;
  HWND hwndOwner;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  ULONG flStyle;
  PCSZ pszText;
  PCSZ pszClass;
  HWND hwndParent;
};
typedef CREATESTRUCT* PCREATESTRUCT;

// WinCreateStdWindow passes this to the frame as its control data.
struct FRAMECDATA {
  USHORT cb;
  ULONG flCreateFlags;
  HMODULE hmodResources;
  USHORT idResources;
};
typedef FRAMECDATA* PFRAMECDATA;

// ---- Clipboard ----------------------------------------------------------------------------
// One clipboard for all the user's processes of this system.  WinOpenClipbrd opens it for
// the calling thread, exclusively across those processes: it waits while another thread
// has it open, takes it at once from a holder whose thread or process has ended, and fails
// (PMERR_CLIPBOARD_BUSY) after waiting 10 seconds.  Data is set and read only while it is
// open.  By pointer (CFI_POINTER), the data is a giveable block (DosAllocSharedMem without
// a name); the clipboard takes it over (the setter's address is no longer valid) and a
// reader gets a read-only mapping of it, valid until its WinCloseClipbrd, whose exact size
// VornQuerySharedMemSize gives.  CF_TEXT must hold its terminating zero.  By handle
// (CFI_HANDLE), a CF_BITMAP, CF_DSPBITMAP or CF_METAFILE handle is taken over (the setter's
// handle is deleted), kept as bytes, and a reader gets a handle of its own process that the
// clipboard owns (valid until the contents change); other formats keep the value as given.
// Registered formats are atoms of the system atom table ("Rich Text Format" ...).
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DSPTEXT 3
#define CF_DSPBITMAP 4
#define CF_METAFILE 5
#define CF_DSPMETAFILE 6
#define CFI_OWNERFREE 0x0001
#define CFI_OWNERDISPLAY 0x0002
#define CFI_HANDLE 0x0200
#define CFI_POINTER 0x0400
// Sent (posted to another process's window) to the owner and the viewer.
#define WM_RENDERFMT 0x0060
#define WM_RENDERALLFMTS 0x0061
#define WM_DESTROYCLIPBOARD 0x0062
#define WM_PAINTCLIPBOARD 0x0063
#define WM_SIZECLIPBOARD 0x0064
#define WM_HSCROLLCLIPBOARD 0x0065
#define WM_VSCROLLCLIPBOARD 0x0066
#define WM_DRAWCLIPBOARD 0x0067
#define PMERR_CLIPBOARD_BUSY 0x1045
#define PMERR_CLIPBOARD_NOT_OPEN 0x1046
#define PMERR_INVALID_CLIPBOARD_DATA 0x1047

BOOL WinOpenClipbrd(HAB hab);
BOOL WinCloseClipbrd(HAB hab);
// Empties it (open): its blocks and handles go; the owner is sent WM_DESTROYCLIPBOARD.
BOOL WinEmptyClipbrd(HAB hab);
// Replaces the format's data (open).  FALSE with PMERR_INVALID_CLIPBOARD_DATA for a block
// that is not giveable, a CF_TEXT without its zero, a handle that names no bitmap/metafile.
BOOL WinSetClipbrdData(HAB hab, ULONG_PTR ulData, ULONG fmt, ULONG rgfFmtInfo);
// The data of a format (open), 0 when it is absent.
ULONG_PTR WinQueryClipbrdData(HAB hab, ULONG fmt);
BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);
// The format after fmt (0: the first); 0 after the last.
ULONG WinEnumClipbrdFmts(HAB hab, ULONG fmt);
BOOL WinSetClipbrdOwner(HAB hab, HWND hwnd);
HWND WinQueryClipbrdOwner(HAB hab);
// The viewer is sent WM_DRAWCLIPBOARD after each change (at WinCloseClipbrd).
BOOL WinSetClipbrdViewer(HAB hab, HWND hwnd);
HWND WinQueryClipbrdViewer(HAB hab);
// Test hook: how long WinOpenClipbrd waits for a live holder (milliseconds; 10000 normally).
void vornTestSetClipboardWait(ULONG ms);

// ---- Dynamic data exchange ----------------------------------------------------------------
// Between windows of one process and of the user's processes of this system.  Data travels
// only through these calls: a WM_DDE_* message with a non-null mp2 posted or sent plainly to
// another process's window fails (PMERR_INVALID_PARAMETER).  A receiver gets its DDESTRUCT
// as a block mapped in its own process (VornQuerySharedMemSize its size) and frees it with
// DosFreeMem; blocks from another process are checked against their exact size first (a bad
// one is freed and its message dropped), and a message whose mp1 is not a window of the
// sending process is dropped.
#define WM_DDE_FIRST 0x00A0
#define WM_DDE_INITIATE 0x00A0
#define WM_DDE_REQUEST 0x00A1
#define WM_DDE_ACK 0x00A2
#define WM_DDE_DATA 0x00A3
#define WM_DDE_ADVISE 0x00A4
#define WM_DDE_UNADVISE 0x00A5
#define WM_DDE_POKE 0x00A6
#define WM_DDE_EXECUTE 0x00A7
#define WM_DDE_TERMINATE 0x00A8
#define WM_DDE_INITIATEACK 0x00A9
#define WM_DDE_LAST 0x00AF
#define WM_QUERYCONVERTPOS 0x00B0

#define DDE_FACK 0x0001
#define DDE_FBUSY 0x0002
#define DDE_FNODATA 0x0004
#define DDE_FACKREQ 0x0008
#define DDE_FRESPONSE 0x0010
#define DDE_NOTPROCESSED 0x0020
#define DDEFMT_TEXT 0x0001
#define DDEPM_RETRY 0x0001
#define DDEPM_NOFREE 0x0002
#define DDECTXT_CASESENSITIVE 0x0001

// The data block: 12 bytes of header, the item name with its zero at offszItemName, the
// cbData bytes at offabData.
struct DDESTRUCT {
  ULONG cbData;
  USHORT fsStatus;
  USHORT usFormat;
  USHORT offszItemName;
  USHORT offabData;
};
typedef DDESTRUCT* PDDESTRUCT;
static_assert(sizeof(DDESTRUCT) == 12, "the data block's header");
#define DDES_PSZITEMNAME(p) ((PSZ)((PBYTE)(p) + (p)->offszItemName))
#define DDES_PABDATA(p) ((PBYTE)(p) + (p)->offabData)

struct CONVCONTEXT {
  ULONG cb;
  ULONG fsContext;
  ULONG idCountry;
  ULONG usCodepage;
  ULONG usLangID;
  ULONG usSubLangID;
};
typedef CONVCONTEXT* PCONVCONTEXT;
static_assert(sizeof(CONVCONTEXT) == 24, "the conversation context");

// WM_DDE_INITIATE and WM_DDE_INITIATEACK mp2: a block of the receiving process holding the
// names and (offConvContext from the block's start, 0: none) the context.
struct DDEINIT {
  ULONG cb;
  PSZ pszAppName;
  PSZ pszTopic;
  ULONG offConvContext;
};
typedef DDEINIT* PDDEINIT;
#define DDEI_PCONVCONTEXT(p) ((p)->offConvContext ? (PCONVCONTEXT)((PBYTE)(p) + (p)->offConvContext) : (PCONVCONTEXT)0)

// Sends WM_DDE_INITIATE (mp1 the client) to every top-level window of the user's processes
// of this system (a frame hands it to its client); the DDEINIT of each send is freed after
// it.  A process that does not answer costs at most one send's bound (5 seconds).
BOOL WinDdeInitiate(HWND hwndClient, PCSZ pszAppName, PCSZ pszTopicName, PCONVCONTEXT pcctxt);
// Sends WM_DDE_INITIATEACK (mp1 the server) to the client with a DDEINIT that becomes the
// client's (it frees it).
MRESULT WinDdeRespond(HWND hwndClient, HWND hwndServer, PCSZ pszAppName, PCSZ pszTopicName,
                      PCONVCONTEXT pcctxt);
// Posts the message (mp1 hwndFrom) with the block (a giveable DosAllocSharedMem block, or
// null), which goes to the partner; the sender's mapping is freed, also when the post fails
// (PMERR_INVALID_HWND when the partner is gone).  DDEPM_RETRY retries a full queue for a
// second.
BOOL WinDdePostMsg(HWND hwndTo, HWND hwndFrom, ULONG wm, PDDESTRUCT pddest, ULONG flOptions);
// Test hook: posts a block to another process's window as WinDdePostMsg does, but without
// the sender's own checks (for tests of what a receiver refuses).
BOOL vornTestDdePostUnchecked(HWND hwndTo, HWND hwndFrom, ULONG wm, PVOID block);
// ... and sends WM_DDE_INITIATE to another process's window with a block in the form its
// names cross in (u32 size, u32 offsets of the application, the topic and the context, then
// the texts and the context), unchecked; TRUE when the receiver served it.
BOOL vornTestDdeInitiateUnchecked(HWND hwndTo, HWND hwndFrom, PVOID wire);

// ---- Workplace objects: the colour and font palettes --------------------------------------
// WinQueryObject knows "<WP_CLRPAL>" (the colour palette) and "<WP_FNTPAL>" (the font
// palette); any other id ("<WP_LORESCLRPAL>" too) names no object (0).  Opening one shows its
// window (made on the calling thread, which must have a queue).  A colour dragged with
// button 1 from the palette and let go over a window of this process: the window's
// top-level frame is sent WM_HITTEST (mp1: the point in the frame's coordinates), then the
// window gets PP_BACKGROUNDCOLOR (with Ctrl held: PP_FOREGROUNDCOLOR), 4 bytes 0x00RRGGBB,
// through WinSetPresParam; a font the same way as PP_FONTNAMESIZE ("12.Helvetica" and its
// zero).
typedef LHANDLE HOBJECT;
#define OPEN_DEFAULT 0
HOBJECT WinQueryObject(PCSZ pszObjectID);
BOOL WinOpenObject(HOBJECT hObject, ULONG ulView, BOOL fFlag);
// The setup string "OPEN=DEFAULT" (among others, separated by ";") opens the object.
BOOL WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString);

#include "pm/winctl.h"
