/*
 * Runs the modal delimiter dialog and turns its check boxes into one option word. run resets the
 * result and blocks in WinDlgBox; asciiImportDlgProc passes each command to the object in served,
 * and dialogCommand sets options and accepted before run returns. The on-top setting is loaded by
 * the constructor and stored again by the destructor.
 */
#include "MAsciiImportDialog.h"

#include "base/MDefaults.h"
#include "controller/MGController.h"

namespace {

// The object the dialog procedure serves (one modal run at a time).
MAsciiImportDialog* served = nullptr;
// Set by OK: every other end of a run (Cancel, Esc, closing the dialog) imports nothing.
int accepted = 0;

struct Box {
  int id;
  int bit;
};
// Pairs each check box with its bit; bits are combined with OR, so tab and comma give 0x02 | 0x04
// = 0x06.
constexpr Box BOXES[5] = {{13003, MAsciiImportDialog::BLANK},
                          {13004, MAsciiImportDialog::TAB},
                          {13005, MAsciiImportDialog::SEMICOLON},
                          {13006, MAsciiImportDialog::COLON},
                          {13007, MAsciiImportDialog::COMMA}};

MRESULT asciiImportDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND && served) {
    int handled = 0;
    served->dialogCommand(SHORT1FROMMP(mp1), &handled, hwnd);
  } else if (msg == WM_INITDLG) {
    return 0;
  }
  // WM_COMMAND gets here too after dialogCommand: the default handling ends the dialog for
  // DID_CANCEL, which dialogCommand does not dismiss itself.
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

MAsciiImportDialog::MAsciiImportDialog() {
  onTop = getIntDefault("ASCIIONTOP", 1, VORN_PROFILE_APPLICATION) ? 1 : 0;
}

MAsciiImportDialog::~MAsciiImportDialog() {
  setIntDefault("ASCIIONTOP", onTop, VORN_PROFILE_APPLICATION);
  // Another object may have become the served one since; its pointer must stay.
  if (served == this) served = nullptr;
}

void MAsciiImportDialog::prepare() {
  served = this;
  if (getClientWindow()) WinSetWindowPtr(getClientWindow(), 0, this);
  MView::windowInProcess = nullptr;
  setWinProc(WinDefDlgProc);
}

int MAsciiImportDialog::run() {
  options = 0;
  accepted = 0;
  served = this;
  MView::windowInProcess = this;
  HWND owner = HWND_DESKTOP;
  if (onTop && theController && theController->getAppFrameWindow()) owner = theController->getAppFrameWindow();
  WinDlgBox(HWND_DESKTOP, owner, asciiImportDlgProc, NULLHANDLE, DIALOG_ID, nullptr);
  MView::windowInProcess = nullptr;
  // The result of WinDlgBox is not used; accepted alone decides. OK with no box checked therefore
  // returns 0, which differs from CANCELLED.
  if (!accepted) options = CANCELLED;
  return options;
}

int MAsciiImportDialog::dialogCommand(int id, int* handled, ULONG dialog) {
  if (handled) *handled = 1;
  if (id == ID_CANCEL || id == DID_CANCEL) {
    // "Cancel", and the system's cancel command (Esc): nothing is imported.
    options = CANCELLED;
    accepted = 0;
    if (id == ID_CANCEL) WinDismissDlg(dialog, 1);
  } else if (id == ID_OK) {
    // The boxes are read while the dialog still exists; once WinDlgBox has returned, its controls
    // are gone.
    readOptions(dialog);
    accepted = 1;
    WinDismissDlg(dialog, 2);
  }
  return 0;
}

int MAsciiImportDialog::readOptions(ULONG dialog) {
  options = 0;
  for (const Box& b : BOXES) {
    HWND box = getWindowFromControl(dialog, b.id);
    // A control that is not found counts as unchecked.
    if (box && SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, 0, 0))) options |= b.bit;
  }
  return 1;
}

// Clicks on the boxes need no action, since readOptions asks for their states at OK.
int MAsciiImportDialog::control(int, int, int& handled) {
  handled = 1;
  return 0;
}

MRESULT MAsciiImportDialog::winOther(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  setFrameWindow(hwnd);
  setClientWindow(hwnd);
  handled = 1;
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT MAsciiImportDialog::winInitDlg(HWND, ULONG, MPARAM, MPARAM, int& handled) {
  MView::windowInProcess = nullptr;
  setWinProc(WinDefDlgProc);
  if (getClientWindow()) WinSetWindowPtr(getClientWindow(), 0, this);
  handled = 1;
  return 0;
}

MRESULT MAsciiImportDialog::winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = MView::winDestroy(hwnd, msg, mp1, mp2, handled);
  // The base class still needs the object, so it goes first. After this line only the local r may
  // be used, and the object must have come from new.
  delete this;
  return r;
}
