// Dialogs and the standard controls: the dialog manager (templates laid out at load time,
// modal and modeless dialogs, keyboard interface), the control classes (buttons, statics,
// entry field, list box, combo box, spin button, multi-line edit, scroll bar, notebook) and
// the file dialog.  Included by pm/win.h.
//
// Controls draw through the graphics family in one light style, with the dialog's font
// (PP_FONTNAMESIZE, inherited from the dialog) and colours (PP_FOREGROUNDCOLOR,
// PP_BACKGROUNDCOLOR).  Messages and notifications carry their parameters as described per
// message; a notification is WM_CONTROL to the owner with mp1 = MPFROM2SHORT(id, code) and
// mp2 = the control's handle.
#pragma once

#include "pm/types.h"

#include <string>

typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#ifndef MRFROM2SHORT
#define MRFROM2SHORT(s1, s2) ((MRESULT)(ULONG_PTR)(((ULONG)(USHORT)(s1)) | ((ULONG)(USHORT)(s2) << 16)))
#endif

// ---- Classes ----------------------------------------------------------------------------
#define WC_SPINBUTTON ((PCSZ) "#32")
#define WC_MLE ((PCSZ) "#10")
#define WC_NOTEBOOK ((PCSZ) "#40")
// The class atom of the multi-line edit control, as its programs name it.
#define WC_MLE_ATOM 0xFFFF000AUL

// ---- Dialog ids and results -------------------------------------------------------------
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// ---- Dialog codes (WM_QUERYDLGCODE) -----------------------------------------------------
#define DLGC_ENTRYFIELD 0x0001
#define DLGC_BUTTON 0x0002
#define DLGC_RADIOBUTTON 0x0004
#define DLGC_STATIC 0x0008
#define DLGC_DEFAULT 0x0010
#define DLGC_PUSHBUTTON 0x0020
#define DLGC_CHECKBOX 0x0040
#define DLGC_SCROLLBAR 0x0080
#define DLGC_MENU 0x0100
#define DLGC_TABONCLICK 0x0200
#define DLGC_MLE 0x0400

// ---- Buttons ("#3") ---------------------------------------------------------------------
#define BS_PUSHBUTTON 0L
#define BS_CHECKBOX 1L
#define BS_AUTOCHECKBOX 2L
#define BS_RADIOBUTTON 3L
#define BS_AUTORADIOBUTTON 4L
#define BS_3STATE 5L
#define BS_AUTO3STATE 6L
#define BS_USERBUTTON 7L
#define BS_PRIMARYSTYLES 0x000FL
#define BS_HELP 0x0100L
#define BS_SYSCOMMAND 0x0200L
#define BS_DEFAULT 0x0400L
#define BS_NOPOINTERFOCUS 0x0800L
#define BS_NOBORDER 0x1000L
#define BS_NOCURSORSELECT 0x2000L
#define BS_AUTOSIZE 0x4000L

#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126

#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

// ---- Statics ("#5") ---------------------------------------------------------------------
#define SS_TEXT 0x0001L
#define SS_GROUPBOX 0x0002L
#define SS_ICON 0x0003L
#define SS_BITMAP 0x0004L
#define SS_FGNDRECT 0x0005L
#define SS_HALFTONERECT 0x0006L
#define SS_BKGNDRECT 0x0007L
#define SS_FGNDFRAME 0x0008L
#define SS_HALFTONEFRAME 0x0009L
#define SS_BKGNDFRAME 0x000AL
#define SS_SYSICON 0x000BL
#define SS_AUTOSIZE 0x0040L
#define SS_PRIMARYSTYLES 0x000FL

// Text placement in static texts (the low byte of the style holds SS_*).
#define DT_LEFT 0x0000L
#define DT_QUERYEXTENT 0x0002L
#define DT_UNDERSCORE 0x0010L
#define DT_STRIKEOUT 0x0020L
#define DT_TEXTATTRS 0x0040L
#define DT_EXTERNALLEADING 0x0080L
#define DT_CENTER 0x0100L
#define DT_RIGHT 0x0200L
#define DT_TOP 0x0000L
#define DT_VCENTER 0x0400L
#define DT_BOTTOM 0x0800L
#define DT_HALFTONE 0x1000L
#define DT_MNEMONIC 0x2000L
#define DT_WORDBREAK 0x4000L
#define DT_ERASERECT 0x8000L

// ---- Entry field ("#6") -----------------------------------------------------------------
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_AUTOSCROLL 0x0004L
#define ES_MARGIN 0x0008L
#define ES_AUTOTAB 0x0010L
#define ES_READONLY 0x0020L
#define ES_COMMAND 0x0040L
#define ES_UNREADABLE 0x0080L
#define ES_AUTOSIZE 0x0200L

#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141     // MRFROM2SHORT(first, last)
#define EM_SETSEL 0x0142       // mp1 = MPFROM2SHORT(first, last)
#define EM_SETTEXTLIMIT 0x0143 // mp1 = the limit (default 32)
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147
#define EM_QUERYFIRSTCHAR 0x0148
#define EM_SETFIRSTCHAR 0x0149
#define EM_QUERYREADONLY 0x014A
#define EM_SETREADONLY 0x014B
#define EM_SETINSERTMODE 0x014C

#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020
#define EN_INSERTMODETOGGLE 0x0040

// ---- List box ("#7") --------------------------------------------------------------------
#define LS_MULTIPLESEL 0x0001L
#define LS_OWNERDRAW 0x0002L
#define LS_NOADJUSTPOS 0x0004L
#define LS_HORZSCROLL 0x0008L
#define LS_EXTENDEDSEL 0x0010L

#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

#define LSS_SUBSTRING 0x0001
#define LSS_PREFIX 0x0002
#define LSS_CASESENSITIVE 0x0004

#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161        // mp1 = index or LIT_*, mp2 = text; -> index
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163        // -> items left
#define LM_SELECTITEM 0x0164        // mp1 = index (LIT_NONE: none), mp2 = TRUE/FALSE
#define LM_QUERYSELECTION 0x0165    // mp1 = LIT_FIRST or the index after which to look
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168     // mp1 = MPFROM2SHORT(index, buffer size), mp2 = buffer
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SEARCHSTRING 0x016B      // mp1 = MPFROM2SHORT(LSS_*, start or LIT_FIRST), mp2 = text
#define LM_SETITEMHEIGHT 0x016C
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E

#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

// ---- Combo box ("#2") -------------------------------------------------------------------
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0004L

#define CBID_LIST 0x029A
#define CBID_EDIT 0x029B

#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172

#define CBN_EFCHANGE 1
#define CBN_EFSCROLL 2
#define CBN_MEMERROR 3
#define CBN_LBSELECT 4
#define CBN_LBSCROLL 5
#define CBN_SHOWLIST 6
#define CBN_ENTER 7

// ---- Spin button ("#32") ----------------------------------------------------------------
#define SPBS_ALLCHARACTERS 0x0000L
#define SPBS_NUMERICONLY 0x0001L
#define SPBS_READONLY 0x0002L
#define SPBS_MASTER 0x0010L
#define SPBS_SERVANT 0x0000L
#define SPBS_JUSTDEFAULT 0x0000L
#define SPBS_JUSTLEFT 0x0008L
#define SPBS_JUSTRIGHT 0x0004L
#define SPBS_JUSTCENTER 0x000CL
#define SPBS_NOBORDER 0x0020L
#define SPBS_FASTSPIN 0x0100L
#define SPBS_PADWITHZEROS 0x0080L

#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3

#define SPBM_OVERRIDESETLIMITS 0x0200  // mp1 = upper, mp2 = lower
#define SPBM_QUERYLIMITS 0x0201        // mp1 = PLONG upper, mp2 = PLONG lower
#define SPBM_SETTEXTLIMIT 0x0202
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
#define SPBM_QUERYVALUE 0x0205         // mp1 = PLONG value, mp2 = MPFROM2SHORT(0, SPBQ_*)
#define SPBM_SETARRAY 0x0206
#define SPBM_SETLIMITS 0x0207          // mp1 = upper, mp2 = lower
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBM_SETMASTER 0x0209

#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D
#define SPBN_SETFOCUS 0x020E
#define SPBN_KILLFOCUS 0x020F

// ---- Scroll bar ("#8") ------------------------------------------------------------------
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBS_THUMBSIZE 0x0002L
#define SBS_AUTOTRACK 0x0004L
#define SBS_AUTOSIZE 0x2000L

#define SBM_SETSCROLLBAR 0x01A0  // mp1 = position, mp2 = MPFROM2SHORT(first, last)
#define SBM_SETPOS 0x01A1        // mp1 = position
#define SBM_QUERYPOS 0x01A2
#define SBM_QUERYRANGE 0x01A3    // -> MRFROM2SHORT(first, last)
#define SBM_SETTHUMBSIZE 0x01A6  // mp1 = MPFROM2SHORT(visible, total)
#define SBM_QUERYTHUMBSIZE 0x01A7  // -> MRFROM2SHORT(visible, total)

// WM_VSCROLL / WM_HSCROLL: mp1 = id, mp2 = MPFROM2SHORT(position, SB_*).
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_LINELEFT 1
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_PAGELEFT 3
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

// ---- Multi-line edit ("#10") ------------------------------------------------------------
#define MLS_WORDWRAP 0x0001L
#define MLS_BORDER 0x0002L
#define MLS_VSCROLL 0x0004L
#define MLS_HSCROLL 0x0008L
#define MLS_READONLY 0x0010L
#define MLS_IGNORETAB 0x0020L
#define MLS_DISABLEUNDO 0x0040L

#define MLFIE_CFTEXT 0
#define MLFIE_NOTRANS 1
#define MLFIE_WINFMT 2

#define MLM_SETTEXTLIMIT 0x01B0    // mp1 = limit in characters
#define MLM_QUERYTEXTLIMIT 0x01B1
#define MLM_QUERYREADONLY 0x01B8
#define MLM_SETREADONLY 0x01B9
#define MLM_QUERYCHANGED 0x01BA
#define MLM_SETCHANGED 0x01BB      // mp1 = the flag; -> the old flag
#define MLM_QUERYLINECOUNT 0x01BE
#define MLM_CHARFROMLINE 0x01BF
#define MLM_QUERYTEXTLENGTH 0x01C0 // -> characters, a line end counted once
#define MLM_QUERYFORMATTEXTLENGTH 0x01C1
#define MLM_SETIMPORTEXPORT 0x01C2 // mp1 = buffer, mp2 = its size in bytes
#define MLM_IMPORT 0x01C3          // mp1 = PLONG insertion point (advanced), mp2 = count
#define MLM_EXPORT 0x01C4          // mp1 = PLONG start (advanced), mp2 = PLONG count (left)
#define MLM_FORMAT 0x01C5
#define MLM_DELETE 0x01C6          // mp1 = start, mp2 = count
#define MLM_INSERT 0x01C7          // mp1 = text: replaces the selection
#define MLM_QUERYSEL 0x01CB        // mp1 = MLFQS_*
#define MLM_SETSEL 0x01CA          // mp1 = anchor, mp2 = cursor
#define MLM_CUT 0x01D8
#define MLM_COPY 0x01D9
#define MLM_PASTE 0x01DA
#define MLM_CLEAR 0x01DB
#define MLM_ENABLEREFRESH 0x01DC
#define MLM_DISABLEREFRESH 0x01DD

#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

#define MLN_OVERFLOW 0x0001
#define MLN_PIXHORZOVERFLOW 0x0002
#define MLN_PIXVERTOVERFLOW 0x0003
#define MLN_CHANGE 0x0004
#define MLN_SETFOCUS 0x0005
#define MLN_KILLFOCUS 0x0006
#define MLN_HSCROLL 0x0007
#define MLN_VSCROLL 0x0008

// ---- Notebook ("#40") -------------------------------------------------------------------
#define BKS_BACKPAGESBR 0x0001L
#define BKS_BACKPAGESBL 0x0002L
#define BKS_BACKPAGESTR 0x0004L
#define BKS_BACKPAGESTL 0x0008L
#define BKS_MAJORTABRIGHT 0x0010L
#define BKS_MAJORTABLEFT 0x0020L
#define BKS_MAJORTABTOP 0x0040L
#define BKS_MAJORTABBOTTOM 0x0080L
#define BKS_SQUARETABS 0x0000L
#define BKS_ROUNDEDTABS 0x0100L
#define BKS_POLYGONTABS 0x0200L
#define BKS_SOLIDBIND 0x0000L
#define BKS_SPIRALBIND 0x0400L
#define BKS_STATUSTEXTLEFT 0x0000L
#define BKS_STATUSTEXTRIGHT 0x1000L
#define BKS_STATUSTEXTCENTER 0x2000L

#define BKA_FIRST 0x0004
#define BKA_LAST 0x0002
#define BKA_NEXT 0x0008
#define BKA_PREV 0x0010
#define BKA_TOP 0x0020
#define BKA_MAJORTAB 0x0001
#define BKA_MINORTAB 0x0002
#define BKA_MAJOR 0x0040
#define BKA_MINOR 0x0080
#define BKA_AUTOPAGESIZE 0x0100
#define BKA_STATUSTEXTON 0x0001

#define BKM_CALCPAGERECT 0x0353
#define BKM_DELETEPAGE 0x0354
#define BKM_INSERTPAGE 0x0355          // mp1 = page to insert after (0), mp2 = (BKA_* style, BKA_* order)
#define BKM_INVALIDATETABS 0x0356
#define BKM_TURNTOPAGE 0x0357
#define BKM_QUERYPAGECOUNT 0x0358
#define BKM_QUERYPAGEID 0x0359         // mp1 = page, mp2 = (BKA_FIRST ... BKA_TOP, kind)
#define BKM_QUERYPAGEDATA 0x035A
#define BKM_QUERYPAGEWINDOWHWND 0x035B
#define BKM_QUERYTABBITMAP 0x035C
#define BKM_QUERYTABTEXT 0x035D
#define BKM_SETDIMENSIONS 0x035E       // mp1 = (width, height), mp2 = BKA_MAJORTAB / BKA_MINORTAB
#define BKM_SETPAGEDATA 0x035F
#define BKM_SETPAGEWINDOWHWND 0x0360
#define BKM_SETSTATUSLINETEXT 0x0361
#define BKM_SETTABBITMAP 0x0362
#define BKM_SETTABTEXT 0x0363

#define BKA_ALL 0x0001  // BKM_DELETEPAGE: every page

// BKN_PAGESELECTED / BKN_PAGESELECTEDPENDING: mp2 points at this.
struct PAGESELECTNOTIFY {
  HWND hwndBook;
  ULONG ulPageIdCur;
  ULONG ulPageIdNew;
};
// BKM_QUERYTABTEXT: mp2 points at this; the text is copied, NUL-terminated, into at most
// textLen bytes; the result is the text's length.
struct BOOKTEXT {
  PSZ pString;
  ULONG textLen;
};

#define BKN_PAGESELECTED 130
#define BKN_NEWPAGESIZE 131
#define BKN_PAGEDELETED 133
#define BKN_PAGESELECTEDPENDING 136

// ---- Clipboard under the text controls ------------------------------------------------
// EM_CUT, EM_COPY, EM_PASTE of the entry field and MLM_CUT, MLM_COPY, MLM_PASTE of the
// multi-line edit (and their keys: Ctrl+X or Shift+Delete, Ctrl+C or Ctrl+Insert, Ctrl+V or
// Shift+Insert) reach the clipboard through these two functions (code page 850 text; the
// MLE passes CR LF line ends).  They are the platform clipboard's CF_TEXT until replaced;
// both null puts the platform clipboard back.  EM_CLEAR / MLM_CLEAR need no clipboard.
typedef BOOL (*PFNVORNCLIPPUT)(HWND hwndControl, const std::string& text);
typedef BOOL (*PFNVORNCLIPGET)(HWND hwndControl, std::string* text);  // FALSE: no text there
void vornSetControlClipboard(PFNVORNCLIPPUT put, PFNVORNCLIPGET get);

// ---- Dialog manager ---------------------------------------------------------------------
// Loads dialog template idDlg of module hmod (NULLHANDLE: the program), lays it out from
// the font (the template's, the owner's PP_FONTNAMESIZE, or "10.Helvetica"), creates the
// frame (hidden) under hwndParent, owned by hwndOwner, and its controls in template order,
// then sends WM_INITDLG(mp1 = the first tab stop, mp2 = pCreateParams).  An answer FALSE
// gives the focus to the first tab stop (or the default button); TRUE keeps the focus the
// procedure set.  The dialog shows when its template has WS_VISIBLE.  pfnDlgProc null:
// WinDefDlgProc.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
// Runs the dialog modally: shows it, disables its owner's frame, serves messages until
// WinDismissDlg, enables the owner again and returns the dismiss result.  The dialog stays
// (hidden); the caller destroys it.  A dialog destroyed meanwhile ends the loop with
// DID_ERROR.
ULONG WinProcessDlg(HWND hwndDlg);
// WinLoadDlg, WinProcessDlg and WinDestroyWindow.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
// Ends the modal loop with usResult and hides the dialog (a modeless one is only hidden).
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
// The default dialog procedure: WM_COMMAND dismisses with the command id; WM_CLOSE sends
// WM_COMMAND DID_CANCEL; the keyboard interface (Tab, arrows, Enter, Esc, mnemonics).
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// Control helpers.
HWND WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code);
#define EDI_FIRSTTABITEM 0
#define EDI_LASTTABITEM 1
#define EDI_NEXTTABITEM 2
#define EDI_PREVTABITEM 3
#define EDI_FIRSTGROUPITEM 4
#define EDI_LASTGROUPITEM 5
#define EDI_NEXTGROUPITEM 6
#define EDI_PREVGROUPITEM 7
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText);
BOOL WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned);
BOOL WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned);

// ---- File dialog ------------------------------------------------------------------------
// Our own: a folder list, a file list, a name field and a type box, over full Linux paths.
#define FDS_CENTER 0x00000001UL
#define FDS_CUSTOM 0x00000002UL
#define FDS_FILTERUNION 0x00000004UL
#define FDS_HELPBUTTON 0x00000008UL
#define FDS_APPLYBUTTON 0x00000020UL
#define FDS_PRELOAD_VOLINFO 0x00000040UL
#define FDS_MODELESS 0x00000080UL
#define FDS_INCLUDE_EAS 0x00000080UL
#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL
#define FDS_MULTIPLESEL 0x00000400UL
#define FDS_ENABLEFILELB 0x00000800UL

#define FDS_SUCCESSFUL 0
#define FDS_ERR_DEALLOCATE_MEMORY 1
#define FDS_ERR_FILTER_TRUNC 2
#define FDS_ERR_INVALID_DIALOG 3
#define FDS_ERR_INVALID_DRIVE 4
#define FDS_ERR_INVALID_FILTER 5
#define FDS_ERR_INVALID_PATHFILE 6
#define FDS_ERR_OUT_OF_MEMORY 7
#define FDS_ERR_PATH_TOO_LONG 8
#define FDS_ERR_TOO_MANY_FILE_TYPES 9
#define FDS_ERR_INVALID_VERSION 10

// The controls of the file dialog.
#define DID_FILE_DIALOG 256
#define DID_FILENAME_TXT 257
#define DID_FILENAME_ED 258
#define DID_FILTER_TXT 261
#define DID_FILTER_CB 262
#define DID_DIRECTORY_TXT 263
#define DID_DIRECTORY_LB 264
#define DID_FILES_TXT 265
#define DID_FILES_LB 266
#define DID_FOLDER_ST 267

#define VORN_FILEDLG_MAXPATH 4096
// Set cbSize to sizeof(FILEDLG) of this build (the layout holds pointers); another size is
// refused (FDS_ERR_INVALID_VERSION).
struct FILEDLG {
  ULONG cbSize;
  ULONG fl;                  // FDS_*
  ULONG ulUser;
  LONG lReturn;              // DID_OK or DID_CANCEL
  LONG lSRC;                 // FDS_SUCCESSFUL or FDS_ERR_*
  PSZ pszTitle;
  PSZ pszOKButton;
  PFNWP pfnDlgProc;          // not supported: must be null
  PSZ pszIType;              // in: the initial type name; out: the chosen one (null: all files)
  PSZ* papszITypeList;       // type names, ending with a null pointer
  PSZ pszIDrive;             // no drives here: ignored
  PSZ* papszIDriveList;
  HMODULE hMod;
  CHAR szFullFile[VORN_FILEDLG_MAXPATH];  // in: folder and pattern or name; out: the first name
  PSZ* papszFQFilename;      // FDS_MULTIPLESEL: every chosen name, free with WinFreeFileDlgList
  ULONG ulFQFCount;
  USHORT usDlgId;
  SHORT x, y;
  SHORT sEAType;             // out: index of the chosen type in papszITypeList, -1: all files
  // Per type (parallel to papszITypeList), the file extensions its reader takes,
  // comma-separated without dots ("vrn" or "wk1,wks"), or null.  A file listed under a type
  // has that type in its .TYPE extended attribute, or has no .TYPE attribute at all and one
  // of these extensions (attributes rarely survive a download or a copy).
  PCSZ* papszITypeExtensions;
};
typedef FILEDLG* PFILEDLG;

// Runs the file dialog modally; returns a nonzero handle value when it ran (see lReturn),
// 0 when it could not (lSRC says why).
HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
BOOL WinFreeFileDlgList(PSZ* papszFQFilename);

// ---- Icons ------------------------------------------------------------------------------
// An ICON resource as a pointer handle (a frame with FCF_ICON loads its resources' icon and
// sends itself WM_SETICON with it; WM_QUERYICON answers it).
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres);
BOOL WinDestroyPointer(HPOINTER hptr);

// Pointer shapes: only the system pointers the layer needs (arrow, text, sizing, moving).
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_SIZENWSE 5
#define SPTR_SIZENESW 6
#define SPTR_SIZEWE 7
#define SPTR_SIZENS 8
#define SPTR_MOVE 9
// The handle of a system pointer (its SPTR_* number), 0 for one not offered.
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fCopy);
// Shows the pointer over the window under it (WinDefWindowProc sets the arrow at each
// WM_MOUSEMOVE; text controls set SPTR_TEXT, sizing borders a sizing pointer).
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptr);

// The window manager's own dialog font ("10.Helvetica").
#define VORN_DIALOG_FONT "10.Helvetica"

// Test hook: the laid-out rectangle (dialog client coordinates, PM orientation) and baseline
// (-1: no text line) of each control of a loaded dialog, in template order.
struct VornDlgLayoutItem {
  HWND hwnd;
  USHORT id;
  RECTL rect;
  LONG baseline;    // y of the text baseline in dialog coordinates, or -1
  LONG textWidth;   // width of the control's text in the dialog font (0: none)
  LONG textLeft;    // x where the control's text starts, dialog coordinates
  LONG ascent;      // the dialog font's ascender and descender
  LONG descent;
};
ULONG vornDlgQueryLayout(HWND hwndDlg, VornDlgLayoutItem* items, ULONG cMax);
