// The application's own dialogs: the error box, About, Preferences and the file password.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MAppController.h"
#include "MAppWindow.h"
#include "base/MDefaults.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"
#include "formula/EditSupport.h"
#include "model/MPassword.h"
#include "model/MVornModel.h"
#include "pm/gpi.h"
#include "pm/hlp.h"
#include "pm/win.h"
#include "pm/winctl.h"

namespace {

// ---- The error box ----------------------------------------------------------------------

MRESULT errorBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // The text arrives as the last argument of WinDlgBox, which hands it on in mp2 of
      // WM_INITDLG.
      WinSetDlgItemText(hwnd, 3041, static_cast<const char*>(PVOIDFROMMP(mp2)));
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      // Only OK ends it; Esc (Cancel) and the rest are ignored.
      if (SHORT1FROMMP(mp1) == DID_OK) WinDismissDlg(hwnd, 1);
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

// Runs the box modally over the frame window, so the call returns only once the box is closed. A
// null text is shown as an empty string.
void MAppWindow::showErrorText(const char* text) {
  WinDlgBox(HWND_DESKTOP, frameWindow, errorBoxProc, NULLHANDLE, 3040, const_cast<char*>(text != nullptr ? text : ""));
}

// The message of the code, and the holder's detail (the file or item it concerns) after it.
void MAppWindow::showError(MException* error) {
  // Code 0 stands for no error, so a holder that was merely initialised shows nothing.
  if (error == nullptr || error->getErrorCode() == 0) return;
  // The text is the caller's to free; it is copied into shown first, and a null text becomes an
  // empty string.
  char* text = error->getErrorText();
  std::string shown = text != nullptr ? text : "";
  MFree(text);
  const char* detail = error->getErrorDetail();
  // The detail is added only when the message doesn't already contain it, so a file name built
  // into the text isn't shown twice.
  if (detail != nullptr && detail[0] != 0 && shown.find(detail) == std::string::npos) {
    shown += "\n\n";
    shown += detail;
  }
  showErrorText(shown.c_str());
}

// ---- About ------------------------------------------------------------------------------

namespace {

// State shared by aboutProc, which fills and empties it, and pictureProc, which draws from it.
// There is one instance, so only one About box can run at a time. The image is owned here;
// pictureProc holds the window procedure that was replaced.
struct AboutState {
  MBitmapImage* image = nullptr;
  float offset = 0;
  PFNWP pictureProc = nullptr;
};
AboutState g_about;

// Scrolls the picture by repainting in a loop: each WM_PAINT draws one step and requests a ping,
// and VM_PING invalidates the window, which brings the next WM_PAINT. Other messages go on to the
// control's original procedure.
MRESULT pictureProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL update{};
    HPS ps = WinBeginPaint(hwnd, NULLHANDLE, &update);
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    if (ps != NULLHANDLE) {
      MDraw draw(ps, 1, 1.0f, 0);
      float w = static_cast<float>(r.xRight - r.xLeft), h = static_cast<float>(r.yTop - r.yBottom);
      MRect bounds;
      bounds.set(0, 0, 0, 0);
      if (g_about.image != nullptr) g_about.image->getBounds(&bounds);
      float bw = bounds.width, bh = bounds.height;
      // Starts the scroll, and starts it again once it has run out. With an image 300 high in a
      // window 100 high, offset begins at 200, drops by 1 per paint and returns to 200 when it
      // reaches 0. An image no taller than the window gives 0 or less, so the value is recomputed
      // at each paint and the picture stands still.
      if (g_about.offset <= 0) g_about.offset = std::trunc(bh - h);
      MColor grey;
      grey.init(0xCCCCCC);
      draw.setColor(grey);
      float side = (w - bw) * 0.5f;
      // Grey strips fill the space beside an image narrower than the window: 200 against 120
      // leaves 40 on each side. The control's own painting is bypassed, so nothing else would
      // cover them. A wider image starts at x 0 instead.
      if (side > 0) {
        draw.rectFill(0, 0, side, h);
        draw.rectFill(w - side, 0, side, h);
      }
      if (g_about.image != nullptr) {
        float x = w > bw ? side : 0;
        MRect at;
        at.set(x, -g_about.offset, bw, bh);
        g_about.image->drawTo(&draw, &at, 0, 0);
      }
      g_about.offset -= 1;
    }
    if (ps != NULLHANDLE) WinEndPaint(ps);
    // Requested even when no presentation space was obtained; otherwise one failed paint would
    // stop the scrolling for good.
    if (theController != nullptr) theController->ping(50, hwnd, 0, 0);
    return nullptr;
  }
  if (msg == VM_PING) {
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return nullptr;
  }
  // The fallback covers messages that arrive before WinSubclassWindow has returned the old
  // procedure.
  return g_about.pictureProc != nullptr ? g_about.pictureProc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT aboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      char build[200];
      std::snprintf(build, sizeof build, "%s rev %d %s %s", theAppWindow->getVersionText(), theAppWindow->getRevision(),
                    __DATE__, __TIME__);
      WinSetDlgItemText(hwnd, 3002, build);
      // The returned procedure must be kept, since pictureProc passes on to it everything it
      // doesn't handle itself.
      g_about.pictureProc = WinSubclassWindow(WinWindowFromID(hwnd, 3001), pictureProc);
      g_about.image = new MBitmapImage();
      g_about.image->loadResource(1002);
      g_about.offset = 0;
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK) {
        WinDismissDlg(hwnd, 1);
        // The picture window still exists after WinDismissDlg, which only ends the modal loop. The
        // pointer is therefore cleared at once, and a late paint finds null and draws no image.
        delete g_about.image;
        g_about.image = nullptr;
      }
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void MAppWindow::showAbout() {
  WinDlgBox(HWND_DESKTOP, frameWindow, aboutProc, NULLHANDLE, 3000, nullptr);
  // Frees the image when the dialog ended by some way other than OK. After OK the pointer is
  // already null and the delete does nothing.
  delete g_about.image;
  g_about.image = nullptr;
}

// ---- Preferences ------------------------------------------------------------------------

namespace {

// Dialog field ids of the currency texts. The settings keep the same texts in one flat run indexed
// row * 4 + part, so field 12339 (row 2, part 1) is text 9.
const int kCurrencyFields[4][4] = {
    // decimal, thousands, prefix, suffix: the table's parts, per row
    {12332, 12337, 12322, 12327},
    {12333, 12338, 12323, 12328},
    {12334, 12339, 12324, 12329},
    {12335, 12340, 12325, 12330},
};
const char* const kSizes[] = {"6", "8", "10", "12", "14", "18", "24", "36", "48"};
// The entries must have the form that preferencesProc builds with "%d%%"; otherwise selectText
// would not find the current zoom and would add it a second time.
const char* const kZooms[] = {"25%", "50%", "100%", "150%", "200%", "300%", "500%", "1000%"};
// The position in this list is the value stored in defEnt, so reordering the entries would change
// the meaning of saved settings.
const char* const kEnter[] = {"Nothing", "Down", "Tab in Range", "Tab"};

void setCheck(HWND dlg, int id, int on) { WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr); }
int getCheck(HWND dlg, int id) { return LONGFROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, nullptr, nullptr)) != 0; }

// Sets the limits first and then a value forced into them: 0 with limits 4 to 100 shows 4. The
// message takes the high limit before the low one.
void setSpin(HWND dlg, int id, int low, int high, int value) {
  WinSendDlgItemMsg(dlg, id, SPBM_SETLIMITS, MPFROMLONG(high), MPFROMLONG(low));
  if (value > high) value = high;
  if (value < low) value = low;
  WinSendDlgItemMsg(dlg, id, SPBM_SETCURRENTVALUE, MPFROMLONG(value), nullptr);
}

// The zero buffer length makes the control store a number through the pointer rather than copy
// text. When the query fails the fallback is returned, so callers pass the current setting to keep
// it.
int getSpin(HWND dlg, int id, int fallback) {
  LONG v = fallback;
  if (!WinSendDlgItemMsg(dlg, id, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, 0))) return fallback;
  return static_cast<int>(v);
}

// Returns the index of the new item, or a negative value when the list could not take it, which
// selectIndex then ignores.
int insertText(HWND dlg, int id, LONG where, const char* text) {
  return static_cast<int>(LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_INSERTITEM, MPFROMLONG(where), MPFROMP(text))));
}

int findText(HWND dlg, int id, const char* text) {
  return static_cast<int>(
      LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST), MPFROMP(text))));
}

void selectIndex(HWND dlg, int id, int index) {
  if (index >= 0) WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
}

// Selects the text, inserting it in sorted place when the list lacks it.
void selectText(HWND dlg, int id, const char* text) {
  int i = findText(dlg, id, text);
  if (i < 0) i = insertText(dlg, id, LIT_SORTASCENDING, text);
  selectIndex(dlg, id, i);
}

std::string itemText(HWND dlg, int id) {
  // Text beyond the buffer is cut off, and the empty initial value is what a failed query returns.
  char buffer[1100] = "";
  WinQueryDlgItemText(dlg, id, sizeof buffer, buffer);
  return buffer;
}

// Rows 0 and 3 can be edited only while box 12352 is unchecked; rows 1 and 2 are left alone. It
// reads the box itself, so it must run after the box has been set.
void enableSystemRows(HWND dlg) {
  BOOL on = getCheck(dlg, 12352) ? FALSE : TRUE;
  for (int part = 0; part < 4; ++part) {
    WinEnableWindow(WinWindowFromID(dlg, kCurrencyFields[0][part]), on);
    WinEnableWindow(WinWindowFromID(dlg, kCurrencyFields[3][part]), on);
  }
}

void fillFonts(HWND dlg) {
  WinSendDlgItemMsg(dlg, 12341, LM_DELETEALL, nullptr, nullptr);
  HPS ps = WinGetPS(HWND_DESKTOP);
  LONG wanted = 0;
  // Asking for zero fonts returns how many there are; the second call then fetches them and sets
  // wanted to the number delivered. The loop runs on wanted, so a failed count, which is negative,
  // leaves the list empty.
  LONG total = GpiQueryFonts(ps, QF_PUBLIC, nullptr, &wanted, sizeof(FONTMETRICS), nullptr);
  std::vector<FONTMETRICS> metrics(static_cast<size_t>(total > 0 ? total : 0));
  wanted = total;
  if (total > 0) GpiQueryFonts(ps, QF_PUBLIC, nullptr, &wanted, sizeof(FONTMETRICS), metrics.data());
  WinReleasePS(ps);
  bool first = true;
  for (LONG i = 0; i < wanted; ++i) {
    MFont f;
    f.init();
    f.setName(metrics[static_cast<size_t>(i)].szFamilyname);
    if (first) {
      insertText(dlg, 12341, LIT_END, f.getName());
      // The first name needs no search because the list was just emptied. Later ones are looked up
      // first, since a family is reported once for each of its faces. The lookup uses the name as
      // MFont holds it, the same form that is inserted.
      first = false;
    } else if (findText(dlg, 12341, f.getName()) < 0) {
      insertText(dlg, 12341, LIT_SORTASCENDING, f.getName());
    }
  }
}

// Fills the controls from the settings and the stored defaults, and hands them to applyPreferences
// on OK. Cancel dismisses without applying, so nothing may be written to the settings while the
// dialog is open.
MRESULT preferencesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MAppSettings& s = theAppWindow->getSettings();
  switch (msg) {
    case WM_INITDLG: {
      char* rgb = getDefault("USERGB", "1", MAppSettings::APP);
      long v = 1;
      // A missing or unreadable value counts as 1, and any number other than 0 checks the box.
      setCheck(hwnd, 12304, rgb != nullptr && MAppSettings::parseInt(rgb, &v) ? v != 0 : 1);
      MFree(rgb);
      setCheck(hwnd, 12345, MAppSettings::readInt("MakeBackup", 1, 0, 1));
      setCheck(hwnd, 12347, s.mgrOnTop);
      setCheck(hwnd, 12348, s.useEA);
      setCheck(hwnd, 12352, s.useCurSys);
      setCheck(hwnd, 12355, s.inCellEdit);
      setCheck(hwnd, 12356, s.bufferRedraw);
      setCheck(hwnd, 12351, MAppSettings::readInt("THREADPRINT", 0, 0, 1));
      char* autoload = getDefault("AUTOLOAD", "autoload.vrn", MAppSettings::APP);
      WinSetDlgItemText(hwnd, 12342, autoload != nullptr ? autoload : "");
      MFree(autoload);
      for (int row = 0; row < 4; ++row)
        for (int part = 0; part < 4; ++part) WinSetDlgItemText(hwnd, kCurrencyFields[row][part], s.getCurrencyText(row * 4 + part));
      setSpin(hwnd, 12313, 0, MAppSettings::MAX_UNDO, s.defUndo);
      setSpin(hwnd, 12310, 1, MAppSettings::maxLayers(), s.defLay);
      setSpin(hwnd, 12306, 4, MAppSettings::maxRows(), s.defRow);
      setSpin(hwnd, 12308, 4, MAppSettings::maxCols(), s.defCol);
      for (const char* t : kEnter) insertText(hwnd, 12346, LIT_END, t);
      selectIndex(hwnd, 12346, s.defEnt);
      for (const char* t : kZooms) insertText(hwnd, 12354, LIT_END, t);
      char zoom[32];
      // A zoom of 1.5 becomes "150%", which is in the list; 0.75 becomes "75%", which is not, so
      // selectText inserts it.
      std::snprintf(zoom, sizeof zoom, "%d%%", static_cast<int>(std::trunc(static_cast<double>(s.defZoom) * 100.0)));
      selectText(hwnd, 12354, zoom);
      for (const char* t : kSizes) insertText(hwnd, 12353, LIT_END, t);
      char size[16];
      std::snprintf(size, sizeof size, "%d", s.defFont.getSize());
      // Set as plain text, so a size outside kSizes is shown without being added to the list.
      WinSetDlgItemText(hwnd, 12353, size);
      fillFonts(hwnd);
      // Must follow fillFonts, which empties the list. A default face that isn't installed is
      // added, so it can still be shown and kept.
      selectText(hwnd, 12341, s.defFont.getName());
      enableSystemRows(hwnd);
      return MRFROMLONG(FALSE);
    }
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == 12352) enableSystemRows(hwnd);
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          // The values are read from the controls, so this has to come before the dialog is
          // dismissed.
          theAppWindow->applyPreferences(hwnd);
          WinDismissDlg(hwnd, 1);
          return nullptr;
        case DID_CANCEL:
          WinDismissDlg(hwnd, 2);
          return nullptr;
        case 12350: {
          HWND help = theAppWindow->getHelpInstance();
          // The help manager answers 0 on success. A missing help instance is treated as a failure
          // with 1, and both cases end in a beep.
          MRESULT r = help != NULLHANDLE ? WinSendMsg(help, HM_DISPLAY_HELP, MPFROMLONG(3848), MPFROMSHORT(HM_RESOURCEID))
                                         : MRFROMLONG(1);
          if (LONGFROMMR(r) != 0) MBeep(300, 300);
          return nullptr;
        }
        default:
          return nullptr;
      }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void MAppWindow::showPreferences() {
  WinDlgBox(HWND_DESKTOP, frameWindow, preferencesProc, NULLHANDLE, 12300, nullptr);
}

// Copies the controls back into the settings. USERGB, MakeBackup, AUTOLOAD and THREADPRINT are
// also stored as defaults on the spot; the other values are only placed in settings here, and
// update() is called after the last of them.
void MAppWindow::applyPreferences(HWND dlg) {
  setIntDefault("USERGB", getCheck(dlg, 12304), MAppSettings::APP);
  settings.makeBackup = getCheck(dlg, 12345);
  setIntDefault("MakeBackup", settings.makeBackup, MAppSettings::APP);
  setDefault("AUTOLOAD", itemText(dlg, 12342).c_str(), MAppSettings::APP);
  for (int row = 0; row < 4; ++row)
    for (int part = 0; part < 4; ++part)
      settings.setCurrencyText(row * 4 + part, itemText(dlg, kCurrencyFields[row][part]).c_str());
  settings.useEA = getCheck(dlg, 12348);
  settings.useCurSys = getCheck(dlg, 12352);
  settings.inCellEdit = getCheck(dlg, 12355);
  setIntDefault("THREADPRINT", getCheck(dlg, 12351), MAppSettings::APP);
  settings.bufferRedraw = getCheck(dlg, 12356);
  settings.mgrOnTop = getCheck(dlg, 12347);
  settings.defLay = getSpin(dlg, 12310, settings.defLay);
  settings.defRow = getSpin(dlg, 12306, settings.defRow);
  settings.defCol = getSpin(dlg, 12308, settings.defCol);
  settings.defUndo = getSpin(dlg, 12313, settings.defUndo);
  // Without a selection the list answers LIT_NONE, which is -1 in 16 bits. The cast to SHORT keeps
  // it negative instead of 65535, and the range check then leaves defEnt as it was.
  auto selected = static_cast<int>(
      static_cast<SHORT>(SHORT1FROMMR(WinSendDlgItemMsg(dlg, 12346, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr))));
  if (selected >= 0 && selected <= 3) settings.defEnt = selected;
  std::string face = itemText(dlg, 12341);
  // The name is cut to 200 bytes, and an empty field keeps the present face.
  if (face.size() > 200) face.resize(200);
  if (!face.empty()) settings.defFont.setName(face.c_str());
  long size = 12;
  // Text that is not a number keeps the present size; numbers below 4 are raised, so "2" gives 4.
  if (!MAppSettings::parseInt(itemText(dlg, 12353).c_str(), &size)) size = settings.defFont.getSize();
  settings.defFont.setSize(size < 4 ? 4 : static_cast<int>(size));
  long zoom = 100;
  std::string zoomText = itemText(dlg, 12354);
  // The percent sign is optional: "150%" and "150" both give 1.5. Anything unreadable or outside
  // 25 to 1000, such as "10%", leaves the zoom unchanged.
  if (!zoomText.empty() && zoomText.back() == '%') zoomText.pop_back();
  if (MAppSettings::parseInt(zoomText.c_str(), &zoom) && zoom >= 25 && zoom <= 1000)
    settings.defZoom = static_cast<float>(zoom) / 100.0f;
  update();
}

// ---- The file password ------------------------------------------------------------------

namespace {

// What one run of the dialog asks for (one dialog at a time, on the main thread).
struct PasswordRun {
  int mode = 0;  // 0 check, 1 new, 2 verify
  MVornModel* model = nullptr;
  MException* error = nullptr;
  std::string entered;  // the text typed, wiped after use
};
// runPassword sets the mode and the pointers for each run and clears the pointers afterwards. The
// entered text outlives the run, because changeFilePassword reads it and must wipe it.
PasswordRun g_password;

void wipe(std::string& s) {
  // Overwrites the characters before clear(), which would only reset the length and leave them in
  // memory. explicit_bzero is used because a plain memset could be optimised away.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Takes the typed text out of the field and leaves the field empty.
std::string takeEntered(HWND dlg) {
  // Holds the 128 characters that WM_INITDLG allows in the field, plus the terminator.
  char buffer[130];
  WinQueryDlgItemText(dlg, 12501, sizeof buffer, buffer);
  std::string text = buffer;
  explicit_bzero(buffer, sizeof buffer);
  WinSetDlgItemText(dlg, 12501, "");
  return text;
}

// Ends the dialog with 0 for an accepted entry, 1 for a wrong password (mode 0 only), 2 for cancel
// and 3 when the password was removed. The callers' loops depend on these codes.
MRESULT passwordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PasswordRun& run = g_password;
  switch (msg) {
    case WM_INITDLG: {
      WinSetDlgItemText(hwnd, 12501, "");
      WinSendDlgItemMsg(hwnd, 12501, EM_SETTEXTLIMIT, MPFROMSHORT(128), nullptr);
      int prompt = run.mode == 0 ? 9009 : run.mode == 1 ? 9010 : 9011;
      char* text = theController != nullptr ? theController->getCharRes(prompt) : nullptr;
      WinSetDlgItemText(hwnd, 12502, text != nullptr ? text : "");
      MFree(text);
      // Removal is offered only when a new password is being set and the model already has one.
      bool canDelete = run.mode == 1 && run.model != nullptr && run.model->getPassword()->hasPassword() != 0;
      WinEnableWindow(WinWindowFromID(hwnd, 12504), canDelete ? TRUE : FALSE);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 12501));
      // TRUE tells the dialog manager that the focus was set here; with FALSE it would move it to
      // its own choice.
      return MRFROMLONG(TRUE);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
          wipe(run.entered);
          run.entered = takeEntered(hwnd);
          if (run.mode == 0) {
            // In mode 0 the check is made here and the text wiped before the dialog ends, so the
            // caller gets only the result. Modes 1 and 2 leave the text in entered for
            // changeFilePassword to compare.
            int right = run.model != nullptr && run.model->getPassword()->checkPassword(run.entered.c_str()) != 0;
            wipe(run.entered);
            WinDismissDlg(hwnd, right ? 0 : 1);
          } else {
            WinDismissDlg(hwnd, 0);
          }
          return nullptr;
        }
        case DID_CANCEL:
          wipe(run.entered);
          WinSetDlgItemText(hwnd, 12501, "");
          // An error already in the holder is kept; cancelling sets one only when the code is
          // still 0.
          if (run.error != nullptr && run.error->getErrorCode() == 0) run.error->setError(MERR_BAD_PASSWORD, nullptr);
          WinDismissDlg(hwnd, 2);
          return nullptr;
        case 12503:
          if (theAppWindow != nullptr) theAppWindow->showHelpPanel(12503);
          return nullptr;
        case 12504: {
          char* text = theController != nullptr ? theController->getCharRes(9013) : nullptr;
          char* title = theController != nullptr ? theController->getCharRes(9012) : nullptr;
          ULONG answer = WinMessageBox(HWND_DESKTOP, hwnd, text, title, 0, MB_YESNO | MB_ICONQUESTION);
          MFree(text);
          MFree(title);
          if (answer == MBID_YES && run.model != nullptr) {
            run.model->getPassword()->setWord(0);
            run.model->getPassword()->setPassword(nullptr);
            WinDismissDlg(hwnd, 3);
          }
          return nullptr;
        }
        default:
          return nullptr;
      }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

ULONG runPassword(HWND owner, int mode, MVornModel* model, MException* error) {
  g_password.mode = mode;
  g_password.model = model;
  g_password.error = error;
  ULONG r = WinDlgBox(HWND_DESKTOP, owner, passwordProc, NULLHANDLE, 10116, nullptr);
  g_password.model = nullptr;
  g_password.error = nullptr;
  return r;
}

}  // namespace

// Asks until the password is right (1) or the dialog ends in another way (0). Wrong tries are
// reported through a holder of their own, so the caller's error stays untouched by them.
int MAppWindow::askFilePassword(MVornModel* model, MException* error) {
  for (;;) {
    ULONG r = runPassword(frameWindow, 0, model, error);
    if (r == 0) return 1;
    if (r != 1) return 0;  // cancelled: error 224 stays in the holder
    MException wrong;
    wrong._init();
    wrong.setError(MERR_BAD_PASSWORD, nullptr);
    showError(&wrong);
    wrong._destroy();
  }
}

// A new password is set only when the two entries agree; cancelling changes nothing.
int MAppWindow::changeFilePassword(MVornModel* model, MException* error) {
  if (model == nullptr) return 0;
  MException local;
  local._init();
  // From here on error is never null, so the loop and the lambda can use it without checks.
  if (error == nullptr) error = &local;
  // Tells the user that nothing was changed and resets the holder, because cancelling the dialog
  // put an error in it that the caller should not see.
  auto unchanged = [&] {
    char* text = theController != nullptr ? theController->getCharRes(9015) : nullptr;
    char* title = theController != nullptr ? theController->getCharRes(9014) : nullptr;
    WinMessageBox(HWND_DESKTOP, frameWindow, text, title, 0, MB_OK);
    MFree(text);
    MFree(title);
    error->_destroy();
    error->_init();
  };
  int result = 0;
  for (;;) {
    ULONG first = runPassword(frameWindow, 1, model, error);
    if (first == 3) {
      // Removed: the workbook changed.
      model->setModified(1);
      result = 1;
      break;
    }
    if (first != 0) {
      wipe(g_password.entered);
      unchanged();
      break;
    }
    // Copied out because the second run replaces entered. Each way out of the loop from here wipes
    // this copy.
    std::string proposed = g_password.entered;
    wipe(g_password.entered);
    ULONG second = runPassword(frameWindow, 2, model, error);
    if (second != 0) {
      wipe(proposed);
      wipe(g_password.entered);
      unchanged();
      break;
    }
    bool same = proposed == g_password.entered;
    wipe(g_password.entered);
    if (same) {
      // Noted before proposed is wiped, since it would look empty afterwards. Two empty entries
      // agree as well, and then setWord gets 0 instead of 1.
      const bool none = proposed.empty();
      int ok = model->getPassword()->setPassword(proposed.c_str());
      wipe(proposed);
      // When setPassword fails, the word and the modified mark stay as they are and the result is
      // 0.
      if (ok != 0) {
        model->getPassword()->setWord(none ? 0 : 1);
        model->setModified(1);
        result = 1;
      }
      break;
    }
    wipe(proposed);
    // After differing entries the user starts over with the first prompt. The holder is reset once
    // the message was shown, since passwordProc records a cancel only in a holder whose code is 0.
    error->setError(MERR_PASSWORDS_DIFFER, nullptr);
    showError(error);
    error->_destroy();
    error->_init();
  }
  // Released only here, because error may point to it throughout the loop; every way out of the
  // loop is therefore a break and not a return.
  local._destroy();
  return result;
}
