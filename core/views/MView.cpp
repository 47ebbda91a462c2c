/*
 * Binds a view object to its Presentation Manager window and supplies the default behaviour that
 * derived views override. createWindow() exposes the object through windowInProcess while the
 * window is being made, then stores it in the window's user pointer, where code holding only the
 * handle can find it. cleanUp() and aboutToDestroy() clear that pointer and give a subclassed
 * window its earlier procedure back. Event handlers without work of their own return 0 and leave
 * the handled flag alone. Further helpers turn control ids into window messages and plain values.
 */
#include "views/MView.h"

#include <cstdio>
#include <cstring>

#include "base/MMemory.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "formula/CellInput.h"
#include "formula/EditSupport.h"
#include "pm/dos.h"
#include "pm/winctl.h"
#include "views/MViewSupport.h"
#include "views/MWindowProc.h"

// Set only while WinCreateWindow() runs, because that call sends messages before it returns the
// handle to which the object could be attached.
MView* MView::windowInProcess = nullptr;

// Asks for the module that contains this function's own address, so menus load from wherever the
// view code was linked, program or DLL. The lookup runs once; on failure the null handle means the
// program file.
HMODULE viewsModule() {
  static const HMODULE module = [] {
    HMODULE m = NULLHANDLE;
    if (DosQueryModFromEIP(&m, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(&viewsModule)) !=
        NO_ERROR)
      m = NULLHANDLE;
    return m;
  }();
  return module;
}

namespace {
// The views' dispatcher reaches the class procedure of "VornAW" through the controller's
// seam, installed when the core library is loaded.
const bool g_dispatchInstalled = [] {
  setViewDispatch(MhandleWindowProc);
  setViewCanExecute([](MView* view, int command, int* state) { return view->canExecute(command, state); });
  return true;
}();
}  // namespace

// No window is made here; setUp() does that later. The parent's window handle is read now, so a
// parent without a window leaves parentWindow null until it is set again.
MView::MView(MView* parentView, int menuId, ULONG owner) {
  (void)g_dispatchInstalled;
  parent = parentView;
  parentWindow = parentView != nullptr ? parentView->getView() : NULLHANDLE;
  if (menuId > 0) menu = WinLoadMenu(HWND_DESKTOP, viewsModule(), static_cast<ULONG>(menuId));
  ownerWindow = owner;
  format.init();
  font.init();
}

MView::~MView() {
  // The menu was loaded under the desktop, so destroying the view's window does not take it along
  // and it has to be destroyed here.
  if (menu != NULLHANDLE) WinDestroyWindow(menu);
}

void MView::setView(ULONG hwnd) { viewWindow = hwnd; }
// In this class the plain HWND accessors mean the parent's window; the view's own window is
// reached through setView() and getView().
void MView::setHWND(ULONG hwnd) { parentWindow = hwnd; }

void MView::setUp(const MRect* r, int style, int takeFocus) {
  long x = truncToLong(r->x), y = truncToLong(r->y), cx = truncToLong(r->width), cy = truncToLong(r->height);
  HWND w = createWindow(parentWindow, nullptr, static_cast<ULONG>(style), x, y, cx, cy, parentWindow, HWND_TOP, 0);
  setView(w);
  WinSetWindowPos(w, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
  if (takeFocus != 0) WinPostMsg(w, WM_USER + 14, nullptr, nullptr);
}

// Gives a subclassed window its own procedure back when its object lets it go, so that
// the window's later messages (its WM_DESTROY among them, where a control frees its state)
// reach that procedure and not the default one.  Left alone when someone subclassed the
// window again since.
void MView::restoreWinProc(HWND w) {
  if (w == NULLHANDLE || savedWinProc == nullptr) return;
  // WinSubclassWindow() returns the procedure it replaces, so swapping is also the test. If a
  // later subclass turns up, it is put straight back on top.
  PFNWP current = WinSubclassWindow(w, savedWinProc);
  if (current != nullptr && current != appHandleWindowProc) WinSubclassWindow(w, current);
}

void MView::cleanUp() {
  if (getView() != NULLHANDLE) {
    WinSetWindowPtr(getView(), 0, nullptr);
    if (frameWindow == NULLHANDLE) restoreWinProc(getView());
  }
}

int MView::drawSelf(MDraw*, const MRect*) { return 1; }

void MView::setViewPos(const MRect* r) {
  if (viewWindow == NULLHANDLE) return;
  // SWP_ZORDER is left out, so HWND_TOP has no effect and the stacking order stays. A negative x
  // moves the window without activating it.
  ULONG fl = SWP_SIZE | SWP_MOVE | SWP_SHOW;
  if (r->x >= 0) fl |= SWP_ACTIVATE;
  WinSetWindowPos(viewWindow, HWND_TOP, truncToLong(r->x), truncToLong(r->y), truncToLong(r->width),
                  truncToLong(r->height), fl);
}

void MView::setParent(MView* p) {
  parent = p;
  parentWindow = p != nullptr ? p->getView() : NULLHANDLE;
}

void MView::setOwnerWindow(ULONG hwnd) { ownerWindow = hwnd; }
void MView::setFocus() { WinSetFocus(HWND_DESKTOP, viewWindow); }

// Turns a colour or font dropped on the window into a call of the matching drop method, with the
// drop point mapped from the application frame to the view. Other attributes are marked handled
// without any action.
MRESULT MView::winPresParamChanged(HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  MGController* c = theController;
  POINTL pt{0, 0};
  if (c != nullptr) pt = c->getDropPoint();
  HWND from = c != nullptr ? c->getAppFrameWindow() : NULLHANDLE;
  WinMapWindowPoints(from, getView(), &pt, 1);
  MPoint p;
  p.copyFromPOINTL(&pt);
  int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
  ULONG type = LONGFROMMP(mp1);
  ULONG found = 0;
  if (type == PP_FOREGROUNDCOLOR || type == PP_BACKGROUNDCOLOR) {
    ULONG rgb = 0;
    if (WinQueryPresParam(getView(), type, 0, &found, sizeof rgb, &rgb, 0) == 0) rgb = 0;
    MColor color;
    color.init(rgb);
    if (type == PP_FOREGROUNDCOLOR) dropForegroundColor(color, x, y);
    else dropBackgroundColor(color, x, y);
  } else if (type == PP_FONTNAMESIZE) {
    // The text is cut inside the 100 bytes it may take, so it is always terminated.
    char text[100];
    ULONG n = WinQueryPresParam(getView(), PP_FONTNAMESIZE, 0, &found, sizeof text - 1, text, 0);
    if (n >= sizeof text) n = sizeof text - 1;
    text[n] = '\0';
    MFont f;
    f.init(text);
    dropFont(&f, x, y);
  }
  return nullptr;
}

void MView::dropBackgroundColor(MColor, int, int) {}
void MView::dropForegroundColor(MColor, int, int) {}
void MView::dropFont(MFont*, int, int) {}
MView* MView::getParent() { return parent; }
ULONG MView::getHWND() { return parentWindow; }
void MView::setParentHWND(ULONG hwnd) { parentWindow = hwnd; }
int MView::getObjectMenu() { return 2500; }
MFont* MView::getFont() { return &font; }
MFormat* MView::getFormat() { return &format; }
void MView::setFont(const MFont* f) { font.init(f); }
void MView::setFormat(const MFormat* f) { format.init(f); }

void MView::invalidateRect(const MRect* r) {
  RECTL rc;
  r->copyToRECTLNorm(&rc);
  WinInvalidateRect(getView(), &rc, FALSE);
}

void MView::validateRect(const MRect* r) {
  RECTL rc;
  r->copyToRECTLNorm(&rc);
  WinValidateRect(getView(), &rc, FALSE);
}

// With nothing to repaint, or an empty update rectangle, the four fields become -1, so callers
// have to test for that before using the size.
void MView::getInvalidRect(MRect* out) {
  RECTL rc{0, 0, 0, 0};
  if (WinQueryUpdateRect(getView(), &rc) && (rc.xRight > rc.xLeft && rc.yTop > rc.yBottom)) {
    out->copyFromRECTLNorm(&rc);
    return;
  }
  out->x = out->y = out->width = out->height = -1;
}

ULONG MView::getView() { return viewWindow; }

// The object deletes itself, so it must have been created with new and must not be used after this
// call. The window pointers are cleared first so that messages arriving afterwards do not find it.
void MView::aboutToDestroy() {
  if (frameWindow != NULLHANDLE) WinSetWindowPtr(getFrameWindow(), 0, nullptr);
  if (viewWindow != NULLHANDLE) WinSetWindowPtr(viewWindow, 0, nullptr);
  restoreWinProc(frameWindow != NULLHANDLE ? frameWindow : viewWindow);
  delete this;
}

int MView::size(int, int, int, int, int&) { return 0; }
void MView::getViewRect(MRect* out) { getClientWindowViewRect(out); }

void MView::getClientWindowViewRect(MRect* out) {
  RECTL rc{0, 0, 0, 0};
  getClientWindowViewRectL(&rc);
  out->copyFromRECTLNorm(&rc);
}

int MView::activate(ULONG, int, int&) { return 0; }

// Passes the request on by posting WM_HELP with the id to the parent window; without a controller
// nothing is posted, yet the request still counts as handled.
int MView::MHelp(unsigned id, int& handled) {
  if (MGController* c = theController) c->postMsg(parentWindow, WM_HELP, MPFROMLONG(id), nullptr);
  handled = 1;
  return 0;
}

int MView::command(unsigned, int&) { return 0; }
int MView::comboButton(int&) { return 0; }

// Brings the enabled state of the top-level items up to date just before the menu opens. Submenu
// entries are passed over. The result is 1 even without a menu.
int MView::contextMenu(const MPoint* point, int& handled) {
  handled = 1;
  if (menu == NULLHANDLE) return 1;
  int count = static_cast<int>(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)));
  for (int pos = 0; pos < count; ++pos) {
    // The id comes back in the low 16 bits, so the cast to short is what makes 0xFFFF equal
    // MIT_ERROR, which is -1.
    int id = static_cast<short>(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(pos), nullptr)));
    if (id == MIT_ERROR) continue;
    MENUITEM item{};
    if (!WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&item))) continue;
    if ((item.afStyle & MIS_SUBMENU) != 0) continue;
    int state = 0;
    int enabled = 0;
    if (MGController* c = theController) enabled = c->isCommandEnabled(id, &state, this);
    else enabled = canExecute(id, &state);
    // Only the low word of the answer counts: 0x10000 disables the item, 1 enables it. The mask
    // leaves other attributes alone.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
               MPFROM2SHORT(MIA_DISABLED, (enabled & 0xFFFF) == 0 ? MIA_DISABLED : 0));
  }
  long x, y;
  if (point != nullptr) {
    x = truncToLong(point->x);
    y = truncToLong(point->y);
  } else {
    MRect r{};
    getViewRect(&r);
    x = truncToLong(r.width / 2);
    y = truncToLong(r.height / 2);
  }
  HWND owner = ownerWindow != NULLHANDLE ? ownerWindow : parentWindow;
  WinPopupMenu(getView(), owner, menu, x, y, MIT_NONE, PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
  return 1;
}

// These defaults leave handled as the caller set it; an override that deals with an event must set
// it itself.
int MView::control(int, int, int&) { return 0; }
int MView::mouseMove(const MPoint*, int, int&) { return 0; }
int MView::focusChange(ULONG, ULONG, int, int&) { return 0; }
int MView::sysCommand(int, int, int, int&) { return 0; }
int MView::close(ULONG, int&) { return 0; }
int MView::usesDrawSelf() { return 0; }
double MView::getDrawScale() { return 1.0; }
int MView::mouse1Down(const MPoint*, int, int&) { return 0; }
int MView::mouse2Down(const MPoint*, int, int&) { return 0; }
int MView::mouse3Down(const MPoint*, int, int&) { return 0; }
int MView::mouse1Up(const MPoint*, int, int&) { return 0; }
int MView::mouse2Up(const MPoint*, int, int&) { return 0; }
int MView::mouse3Up(const MPoint*, int, int&) { return 0; }
int MView::mouse1Click(const MPoint*, int, int&) { return 0; }
int MView::mouse2Click(const MPoint*, int, int&) { return 0; }
int MView::mouse3Click(const MPoint*, int, int&) { return 0; }
int MView::mouse1DoubleClick(const MPoint*, int, int&) { return 0; }
int MView::mouse2DoubleClick(const MPoint*, int, int&) { return 0; }
int MView::mouse3DoubleClick(const MPoint*, int, int&) { return 0; }
int MView::mouse1MotionStart(int&) { return 0; }
int MView::mouse1MotionEnd(int&) { return 0; }
int MView::mouse2MotionStart(int&) { return 0; }
int MView::mouse2MotionEnd(int&) { return 0; }
int MView::vertScroll(int, int, int, int&) { return 0; }
int MView::horizScroll(int, int, int, int&) { return 0; }
int MView::windowPosChanged(int, int&) { return 0; }
int MView::winPing(MPARAM, MPARAM) { return 0; }
int MView::changedSize(MChange*) { return 0; }
int MView::resetView(MChange*) { return 0; }
void MView::showProgress(MPARAM) {}
int MView::usesBufferedDraw() { return 0; }
void MView::aboutToChangeToLayer(MPARAM, MPARAM) {}
void MView::openPendingFile(int&) {}
void MView::formatsChanged(MChange*) {}
void MView::contentsChanged(MChange*) {}

void MView::update() {
  HWND w = getView();
  if (w != NULLHANDLE && WinIsWindow(theHAB, w)) WinInvalidateRect(w, nullptr, FALSE);
}

int MView::canExecute(int, int* state) {
  if (state != nullptr) *state = 0;
  return 0;
}

int MView::handleChar(int, int, int&) { return 0; }
void MView::animateStep() {}
int MView::winUpdateSheet(MChange*) { return 0; }
void MView::runPendingMacroCommand() {}

void MView::enableDialogWindow(ULONG dialog, ULONG id, int enable) {
  WinEnableWindow(WinWindowFromID(dialog, id), enable != 0 ? TRUE : FALSE);
}

ULONG MView::getFrameWindow() { return frameWindow; }
ULONG MView::getClientWindow() { return viewWindow; }

void MView::getFrameRect(MRect* out) {
  RECTL rc{0, 0, 0, 0};
  getFrameRectL(&rc);
  out->copyFromRECTLNorm(&rc);
}

void MView::getClientRect(MRect* out) { getClientWindowViewRect(out); }
void MView::setFrameWindow(ULONG hwnd) { frameWindow = hwnd; }
void MView::setClientWindow(ULONG hwnd) { viewWindow = hwnd; }

// The position is relative to the frame's parent, whereas getClientWindowViewRectL() puts the
// origin at 0,0. If the query fails, the zeroed SWP gives an empty rectangle.
BOOL MView::getFrameRectL(RECTL* out) {
  SWP swp{};
  BOOL ok = WinQueryWindowPos(frameWindow, &swp);
  out->xLeft = swp.x;
  out->yBottom = swp.y;
  out->xRight = swp.x + swp.cx;
  out->yTop = swp.y + swp.cy;
  return ok;
}

void MView::setCaptureOn(int on) { WinSetCapture(HWND_DESKTOP, on != 0 ? getView() : NULLHANDLE); }

BOOL MView::getClientWindowViewRectL(RECTL* out) {
  SWP swp{};
  BOOL ok = WinQueryWindowPos(viewWindow, &swp);
  out->xLeft = 0;
  out->yBottom = 0;
  out->xRight = swp.cx;
  out->yTop = swp.cy;
  return ok;
}

BOOL MView::getClientRectL(RECTL* out) { return getClientWindowViewRectL(out); }

ULONG MView::createWindow(ULONG parentHwnd, char* title, ULONG style, long x, long y, long cx, long cy,
                          ULONG owner, ULONG insertBehind, int) {
  windowInProcess = this;
  HWND w = WinCreateWindow(parentHwnd, "VornAW", title, style, x, y, cx, cy, owner, insertBehind, 0, nullptr,
                           nullptr);
  windowInProcess = nullptr;
  if (w != NULLHANDLE) WinSetWindowPtr(w, 0, this);
  return w;
}

PFNWP MView::getWinProc() { return savedWinProc; }

// Only the first procedure is kept, because restoreWinProc() has to give back the one from before
// subclassing. A second call beeps and changes nothing.
void MView::setWinProc(PFNWP proc) {
  if (savedWinProc != nullptr) {
    for (int i = 0; i < 7; ++i) MBeep(300, 300);
    return;
  }
  savedWinProc = proc;
}

// The size includes the terminator. With size 10 and a 25-character text, n becomes 9, the query
// may write 10 bytes and text[9] ends the string. The result is the number of characters stored.
int MView::getItemText(int id, char* text, int size) {
  if (text == nullptr || size <= 0) return 0;
  HWND control = WinWindowFromID(getView(), static_cast<ULONG>(id));
  LONG n = WinQueryWindowTextLength(control);
  if (n > size - 1) n = size - 1;
  if (n < 0) n = 0;
  LONG got = n > 0 ? WinQueryWindowText(control, n + 1, text) : 0;
  if (got < 0) got = 0;
  if (got > n) got = n;
  text[got] = '\0';
  return static_cast<int>(got);
}

void MView::setItemText(int id, const char* text) {
  WinSetWindowText(WinWindowFromID(getView(), static_cast<ULONG>(id)), text != nullptr ? text : "");
}

// Text that is not a number gives 0, so the caller cannot tell it from an entered zero.
double MView::getItemValue(int id) {
  char text[100];
  getItemText(id, text, static_cast<int>(sizeof text));
  double v = 0.0;
  if (!isNumber(text, &v)) v = 0.0;
  return v;
}

void MView::setItemValue(int id, double value) {
  char text[64];
  // %g keeps six significant digits: 1234567 is shown as 1.23457e+06, so reading the item back can
  // give a different number.
  std::snprintf(text, sizeof text, "%g", value);
  setItemText(id, text);
}

int MView::getButtonValue(int id) {
  return static_cast<int>(LONGFROMMR(WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), BM_QUERYCHECK, nullptr, nullptr)));
}

void MView::setButtonValue(int id, int value) {
  WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), BM_SETCHECK, MPFROMSHORT(value), nullptr);
}

// A buffer length of 0 in the second parameter asks for the number itself, written to v; if the
// message fails, v stays 0.
int MView::getSpinValue(int id) {
  LONG v = 0;
  WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, 0));
  return static_cast<int>(v);
}

void MView::setSpinValue(int id, int value) {
  WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), SPBM_SETCURRENTVALUE, MPFROMLONG(value), nullptr);
}

// With nothing selected the list answers 0xFFFF, which the cast to short turns into LIT_NONE, -1.
int MView::getSelectValue(int id) {
  return static_cast<short>(LONGFROMMR(
      WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)));
}

void MView::setSelectValue(int id, int index) {
  WinSendMsg(WinWindowFromID(getView(), static_cast<ULONG>(id)), LM_SELECTITEM, MPFROMSHORT(index), MPFROMLONG(TRUE));
}

// Returns the position in ids, not the id. No checked button also gives 0, the same as the first.
int MView::getRadioValue(int count, const int* ids) {
  for (int i = 0; i < count; ++i)
    if (getButtonValue(ids[i]) != 0) return i;
  return 0;
}

// Writes only to buttons whose state differs. A value of which outside 0 to count - 1 unchecks all
// of them.
void MView::setRadioValue(int which, int count, const int* ids) {
  for (int i = 0; i < count; ++i) {
    int want = i == which ? 1 : 0;
    if (getButtonValue(ids[i]) != want) setButtonValue(ids[i], want);
  }
}

// A missing value gives 0, like a match in first place: in 10, 20, 30, both 10 and 99 give 0.
int MView::itemNumFromList(int value, int count, const int* values) {
  for (int i = 0; i < count; ++i)
    if (values[i] == value) return i;
  return 0;
}

ULONG MView::getWindowFromControl(ULONG dialog, int id) { return WinWindowFromID(dialog, static_cast<ULONG>(id)); }

int MView::getListItem(ULONG list) {
  return static_cast<short>(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)));
}

void MView::setListItem(ULONG list, int index) { WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(index), MPFROMLONG(TRUE)); }

// The text buffer must hold 32 bytes, terminator included, since that limit is passed with the
// message; longer item text is cut.
int MView::getListItemText(ULONG list, char* text) {
  int n = static_cast<int>(LONGFROMMR(
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(getListItem(list), 32), MPFROMP(text))));
  return n;
}

// The raw message operations of the base: unhandled, result 0; winChar, winPresParamChanged
// and winDestroy have their own bodies.
#define VORN_DEFINE_RAW_OP(name) \
  MRESULT MView::name(HWND, ULONG, MPARAM, MPARAM, int&) { return nullptr; }
VORN_RAW_OPS_A(VORN_DEFINE_RAW_OP)
VORN_RAW_OPS_B1(VORN_DEFINE_RAW_OP)
VORN_RAW_OPS_B2(VORN_DEFINE_RAW_OP)
VORN_RAW_OPS_B3(VORN_DEFINE_RAW_OP)
VORN_RAW_OPS_C(VORN_DEFINE_RAW_OP)

MRESULT MView::winDestroy(HWND hwnd, ULONG, MPARAM, MPARAM, int& handled) {
  if (hwnd == viewWindow) viewWindow = NULLHANDLE;
  if (hwnd == frameWindow) frameWindow = NULLHANDLE;
  handled = 1;
  return nullptr;
}
