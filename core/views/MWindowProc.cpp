// The window procedures and the message dispatcher.
//
// The dispatcher routes by tables over the five dense message ranges, so a message costs a
// constant number of steps: each entry is a small function that calls the raw operation and,
// unless it handled the message, the cooked one with the decoded arguments.

#include "views/MWindowProc.h"

#include <array>

#include "base/MChange.h"
#include "base/MRect.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "pm/drg.h"
#include "pm/gpi.h"
#include "views/MView.h"
#include "views/MViewSupport.h"
#include "views/MWindow.h"

namespace {

using Handler = MRESULT (*)(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled);

// One table slot. A null handler sends the message to winOther; blocked marks messages that are
// swallowed while the controller blocks commands.
struct Entry {
  Handler handler = nullptr;
  bool blocked = false;
};

// Widens through intptr_t, so a negative value keeps its sign in a result of pointer size.
MRESULT fromInt(long v) { return reinterpret_cast<MRESULT>(static_cast<intptr_t>(v)); }

// A mouse point: two signed 16-bit halves of mp1, in the window's coordinates.
MPoint mousePoint(MPARAM mp1) {
  MPoint p;
  // Read as signed, because a captured mouse can be left of or below the window: a low half of
  // 0xFFFB gives -5.
  p.x = static_cast<float>(lowSigned(mp1));
  p.y = static_cast<float>(highSigned(mp1));
  return p;
}

// Mouse key flags from the keyboard control codes in the high word of mp2.
int mouseFlags(MPARAM mp2) {
  int kc = highWord(mp2);
  int f = 0;
  if (kc & KC_SHIFT) f |= KMOD_SHIFT;
  if (kc & KC_ALT) f |= KMOD_ALT;
  if (kc & KC_CTRL) f |= KMOD_CTRL;
  return f;
}

// Frame and client share one object, so the handle is what shows whether a message belongs to the
// view's own area.
bool isViewWindow(MView* v, HWND hwnd) { return hwnd == v->getView(); }

// The operation is a template argument, so each use becomes an ordinary function that fits the
// Handler type and needs no stored state.
template <MRESULT (MView::*Raw)(HWND, ULONG, MPARAM, MPARAM, int&)>
MRESULT rawOnly(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return (v->*Raw)(hwnd, msg, mp1, mp2, handled);
}

// The button messages: the cooked operation only for the view window; 1 when it handled.
template <MRESULT (MView::*Raw)(HWND, ULONG, MPARAM, MPARAM, int&),
          int (MView::*Cooked)(const MPoint*, int, int&)>
MRESULT button(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  // The raw operation sees the message for both windows and can end it by setting handled. The
  // cooked operation's own return value is ignored; its handled flag decides whether the result is
  // 1 or the raw one.
  MRESULT r = (v->*Raw)(hwnd, msg, mp1, mp2, handled);
  if (handled != 0 || !isViewWindow(v, hwnd)) return r;
  MPoint p = mousePoint(mp1);
  (v->*Cooked)(&p, mouseFlags(mp2), handled);
  return handled != 0 ? fromInt(1) : r;
}

template <MRESULT (MView::*Raw)(HWND, ULONG, MPARAM, MPARAM, int&), int (MView::*Cooked)(int&)>
MRESULT motion(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = (v->*Raw)(hwnd, msg, mp1, mp2, handled);
  if (handled != 0 || !isViewWindow(v, hwnd)) return r;
  (v->*Cooked)(handled);
  return handled != 0 ? fromInt(1) : r;
}

// Builds a handler from a raw operation and an expression. The expression may use v, hwnd, mp1,
// mp2 and handled by these names, and it is evaluated only if the raw operation left handled at 0.
// The lambda captures nothing, which lets it convert to a Handler. Unlike button, it does not test
// for the view window, so the frame's messages reach the cooked operation too.
#define RAW_THEN(rawOp, expr)                                           \
  [](MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) -> MRESULT { \
    MRESULT r = v->rawOp(hwnd, msg, mp1, mp2, handled);                 \
    if (handled != 0) return r;                                         \
    (void)mp1;                                                          \
    (void)mp2;                                                          \
    return fromInt(expr);                                               \
  }

MRESULT onPaint(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = v->winPaint(hwnd, msg, mp1, mp2, handled);
  if (handled != 0) return r;
  // Leaves handled at 0, so the replaced or default procedure paints the window.
  if (!isViewWindow(v, hwnd) || v->usesDrawSelf() == 0) return nullptr;
  handled = 1;
  RECTL update{0, 0, 0, 0};
  // Begin and end must stay paired: they mark the update region as painted, and without them the
  // system would keep sending WM_PAINT.
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &update);
  MGController* c = theController;
  int rgb = c != nullptr ? c->useRGBColors() : 0;
  // The colour table has to be switched to RGB before drawing starts, since MDraw is told through
  // rgb which kind of colours to use.
  if (rgb != 0) GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  MRect rect;
  rect.copyFromRECTLInc(&update);
  {
    // The inner block ends the MDraw before WinEndPaint releases the presentation space it draws
    // on.
    MDraw draw(hps, rgb, static_cast<float>(v->getDrawScale()), v->usesBufferedDraw());
    v->drawSelf(&draw, &rect);
  }
  WinEndPaint(hps);
  return nullptr;
}

MRESULT onChar(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = v->winChar(hwnd, msg, mp1, mp2, handled);
  // Runs after the key has been processed, whether it was handled or not.
  if (MGController* c = theController) c->checkKBDState();
  return r;
}

MRESULT onSetFocus(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = v->winSetFocus(hwnd, msg, mp1, mp2, handled);
  if (handled == 0)
    r = fromInt(v->focusChange(hwnd, LONGFROMMP(mp1), lowWord(mp2), handled));
  // mp2 is nonzero when the window gains the focus. The keyboard state may have changed while
  // another window had it, so it is checked again then.
  if (mp2 != nullptr)
    if (MGController* c = theController) c->checkKBDState();
  return r;
}

MRESULT onMouseMove(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = v->winMouseMove(hwnd, msg, mp1, mp2, handled);
  if (handled != 0) return r;
  MPoint p = mousePoint(mp1);
  // Alt is removed from the flags here, unlike for the button messages. There is also no test for
  // the view window.
  return fromInt(v->mouseMove(&p, mouseFlags(mp2) & ~KMOD_ALT, handled));
}

MRESULT onContextMenu(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  MRESULT r = v->winContextMenu(hwnd, msg, mp1, mp2, handled);
  if (handled != 0) return r;
  MPoint p = mousePoint(mp1);
  return fromInt(v->contextMenu(&p, handled));
}

MRESULT onDestroy(MView* v, HWND, ULONG, MPARAM, MPARAM, int& handled) {
  // The object may be gone after this call, so v must not be used again. appHandleWindowProc reads
  // the saved procedure beforehand for the same reason.
  v->aboutToDestroy();
  handled = 1;
  return nullptr;
}

// Display messages: the change set belongs to the receiver; the dispatcher frees it.
MRESULT onChange(MView* v, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, int& handled) {
  // The view methods only borrow the change set. It is deleted after the switch in every case,
  // also when the message came to a window other than the view, so a view method must not keep the
  // pointer.
  MChange* change = static_cast<MChange*>(mp1);
  switch (msg) {
    case WM_USER + 1:
      if (isViewWindow(v, hwnd)) v->winUpdateSheet(change);
      break;
    case WM_USER + 3:
      v->changedSize(change);
      break;
    case WM_USER + 5:
      if (isViewWindow(v, hwnd)) v->formatsChanged(change);
      break;
    case WM_USER + 6:
      v->contentsChanged(change);
      break;
    case WM_USER + 11:
      v->resetView(change);
      break;
    default:
      break;
  }
  delete change;
  handled = 1;
  return fromInt(1);
}

MRESULT onRemaximize(MView*, HWND hwnd, ULONG, MPARAM, MPARAM, int&) {
  // Updates are switched off so that the intermediate restored state does not appear on the
  // screen. They must be switched on again below even if no child was maximized.
  WinEnableWindowUpdate(hwnd, FALSE);
  bool found = false;
  HENUM e = WinBeginEnumWindows(hwnd);
  for (HWND child = WinGetNextWindow(e); child != NULLHANDLE; child = WinGetNextWindow(e)) {
    if (MWindow::isWindowMaximized(child) == 0) continue;
    // Restoring and maximizing again makes the child work out its maximized size anew.
    WinSetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE);
    WinSetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE);
    found = true;
  }
  // Releases the enumeration handle. handled stays as it was, so the message goes on to the next
  // procedure.
  WinEndEnumWindows(e);
  WinEnableWindowUpdate(hwnd, TRUE);
  if (found) WinUpdateWindow(hwnd);
  return nullptr;
}

// Must name the same messages as the loop that registers onChange; dropChange uses it to decide
// whether mp1 is a change set that may be deleted.
bool isChangeMessage(ULONG msg) {
  return msg == WM_USER + 1 || msg == WM_USER + 3 || msg == WM_USER + 5 || msg == WM_USER + 6 ||
         msg == WM_USER + 11;
}

// Five arrays, one for each range of message numbers. Their sizes must agree with the bounds in
// slot(): 0x0410 to 0x0428, for example, is 0x19 entries.
struct Tables {
  std::array<Entry, 0x7D> system{};
  std::array<Entry, 0x11> dde{};
  std::array<Entry, 0x11> drag{};
  std::array<Entry, 0x19> input{};
  std::array<Entry, 0x0E> user{};

  // Returns the entry for a message, or null for a number outside the ranges. 0x0412 gives
  // input[2], while 0x0090 lies between two ranges and gives null. An entry found here can still
  // have no handler.
  Entry* slot(ULONG msg) {
    if (msg <= 0x007C) return &system[msg];
    if (msg >= 0x00A0 && msg <= 0x00B0) return &dde[msg - 0x00A0];
    if (msg >= 0x031F && msg <= 0x032F) return &drag[msg - 0x031F];
    if (msg >= 0x0410 && msg <= 0x0428) return &input[msg - 0x0410];
    if (msg >= 0x1001 && msg <= 0x100E) return &user[msg - 0x1001];
    return nullptr;
  }
  // Uses the slot without a null test, so a message may be registered only if it lies in one of
  // the five ranges; one outside them needs a new range in slot() first.
  void set(ULONG msg, Handler h, bool blocked = false) {
    Entry* e = slot(msg);
    e->handler = h;
    e->blocked = blocked;
  }
  Tables();
};

// Entries made this way keep blocked at false, so they run even while commands are blocked.
#define RAW(msg, op) set(msg, rawOnly<&MView::op>)

// Fills the tables once. The true at the end of a line marks what is held back while commands are
// blocked: keys, buttons, drags, commands, closing and quitting. Painting, sizing and focus
// changes go on, so a busy window stays up to date on the screen.
Tables::Tables() {
  set(WM_DESTROY, onDestroy);
  set(WM_SIZE, RAW_THEN(winSize, v->size(lowWord(mp1), highWord(mp1), lowWord(mp2), highWord(mp2), handled)));
  set(WM_ACTIVATE, RAW_THEN(winActivate, v->activate(LONGFROMMP(mp2), lowWord(mp1), handled)));
  set(WM_SETFOCUS, onSetFocus);
  set(WM_COMMAND, RAW_THEN(winCommand, v->command(static_cast<unsigned>(lowWord(mp1)), handled)), true);
  set(WM_SYSCOMMAND, RAW_THEN(winSysCommand, v->sysCommand(lowWord(mp1), lowWord(mp2), highWord(mp2), handled)));
  set(WM_HELP, RAW_THEN(winHelp, v->MHelp(static_cast<unsigned>(lowWord(mp1)), handled)));
  set(WM_PAINT, onPaint);
  set(WM_CLOSE, RAW_THEN(winClose, v->close(hwnd, handled)), true);
  set(WM_CONTROL, RAW_THEN(winControl, v->control(lowWord(mp1), highWord(mp1), handled)));
  set(WM_VSCROLL, RAW_THEN(winVScroll, v->vertScroll(lowWord(mp1), lowWord(mp2), highWord(mp2), handled)));
  set(WM_HSCROLL, RAW_THEN(winHScroll, v->horizScroll(lowWord(mp1), lowWord(mp2), highWord(mp2), handled)));
  set(WM_WINDOWPOSCHANGED,
      RAW_THEN(winWindowPosChanged, v->windowPosChanged(static_cast<int>((LONGFROMMP(mp2) >> 16) & 0x1F), handled)));
  set(WM_MOUSEMOVE, onMouseMove);
  set(WM_BUTTON1DOWN, button<&MView::winButton1Down, &MView::mouse1Down>, true);
  set(WM_BUTTON1UP, button<&MView::winButton1Up, &MView::mouse1Up>, true);
  set(WM_BUTTON1DBLCLK, button<&MView::winButton1DoubleClick, &MView::mouse1DoubleClick>, true);
  set(WM_BUTTON2DOWN, button<&MView::winButton2Down, &MView::mouse2Down>, true);
  set(WM_BUTTON2UP, button<&MView::winButton2Up, &MView::mouse2Up>, true);
  set(WM_BUTTON2DBLCLK, button<&MView::winButton2DoubleClick, &MView::mouse2DoubleClick>, true);
  set(WM_BUTTON3DOWN, button<&MView::winButton3Down, &MView::mouse3Down>, true);
  set(WM_BUTTON3UP, button<&MView::winButton3Up, &MView::mouse3Up>, true);
  set(WM_BUTTON3DBLCLK, button<&MView::winButton3DoubleClick, &MView::mouse3DoubleClick>, true);
  set(WM_CHAR, onChar, true);
  set(WM_CHORD, RAW_THEN(winChord, v->comboButton(handled)));
  set(WM_BUTTON1MOTIONSTART, motion<&MView::winButton1MotionStart, &MView::mouse1MotionStart>, true);
  set(WM_BUTTON1MOTIONEND, motion<&MView::winButton1MotionEnd, &MView::mouse1MotionEnd>, true);
  set(WM_BUTTON2MOTIONSTART, motion<&MView::winButton2MotionStart, &MView::mouse2MotionStart>, true);
  set(WM_BUTTON2MOTIONEND, motion<&MView::winButton2MotionEnd, &MView::mouse2MotionEnd>, true);
  set(WM_BUTTON1CLICK, button<&MView::winButton1Click, &MView::mouse1Click>, true);
  set(WM_BUTTON2CLICK, button<&MView::winButton2Click, &MView::mouse2Click>, true);
  set(WM_BUTTON3CLICK, button<&MView::winButton3Click, &MView::mouse3Click>, true);
  set(WM_CONTEXTMENU, onContextMenu);
  set(WM_QUIT, rawOnly<&MView::winQuit>, true);
  set(WM_BEGINDRAG, rawOnly<&MView::winBeginDrag>, true);
  set(WM_ENDDRAG, rawOnly<&MView::winEndDrag>, true);
  set(WM_BEGINSELECT, rawOnly<&MView::winBeginSelect>, true);
  set(WM_ENDSELECT, rawOnly<&MView::winEndSelect>, true);

  // From here on the messages have a raw operation and no cooked one. Their operation alone
  // decides, through handled, whether the next procedure still sees the message.
  RAW(WM_NULL, winNull);
  RAW(WM_CREATE, winCreate);
  RAW(WM_ENABLE, winEnable);
  RAW(WM_SHOW, winShow);
  RAW(WM_MOVE, winMove);
  RAW(WM_ADJUSTWINDOWPOS, winAdjustWindowPos);
  RAW(WM_CALCVALIDRECTS, winCalcValidRects);
  RAW(WM_SETWINDOWPARAMS, winSetWindowParams);
  RAW(WM_QUERYWINDOWPARAMS, winQueryWindowParams);
  RAW(WM_HITTEST, winHitTest);
  RAW(WM_SETSELECTION, winSetSelection);
  RAW(WM_PPAINT, winPPaint);
  RAW(WM_PSETFOCUS, winPSetFocus);
  RAW(WM_PSYSCOLORCHANGE, winPSysColorChange);
  RAW(WM_PSIZE, winPSize);
  RAW(WM_PACTIVATE, winPActivate);
  RAW(WM_PCONTROL, winPControl);
  RAW(WM_TIMER, winTimer);
  RAW(WM_SEM1, winSemaphore1);
  RAW(WM_SEM2, winSemaphore2);
  RAW(WM_SEM3, winSemaphore3);
  RAW(WM_SEM4, winSemaphore4);
  RAW(WM_SYSCOLORCHANGE, winSysColorChange);
  RAW(WM_SYSVALUECHANGED, winSysValueChanged);
  RAW(WM_APPTERMINATENOTIFY, winAppTerminateNotify);
  RAW(WM_PRESPARAMCHANGED, winPresParamChanged);
  RAW(WM_INITMENU, winInitMenu);
  RAW(WM_MENUSELECT, winMenuSelect);
  RAW(WM_MENUEND, winMenuEnd);
  RAW(WM_DRAWITEM, winDrawItem);
  RAW(WM_MEASUREITEM, winMeasureItem);
  RAW(WM_CONTROLPOINTER, winControlPointer);
  RAW(WM_QUERYDLGCODE, winQueryDlgCode);
  RAW(WM_INITDLG, winInitDlg);
  RAW(WM_SUBSTITUTESTRING, winSubstituteString);
  RAW(WM_MATCHMNEMONIC, winMatchMnemonic);
  RAW(WM_SAVEAPPLICATION, winSaveApplication);
  RAW(WM_FLASHWINDOW, winFlashWindow);
  RAW(WM_FORMATFRAME, winFormatFrame);
  RAW(WM_UPDATEFRAME, winUpdateFrame);
  RAW(WM_FOCUSCHANGE, winFocusChange);
  RAW(WM_SETBORDERSIZE, winSetBorderSize);
  RAW(WM_TRACKFRAME, winTrackFrame);
  RAW(WM_MINMAXFRAME, winMinMaxFrame);
  RAW(WM_SETICON, winSetIcon);
  RAW(WM_QUERYICON, winQueryIcon);
  RAW(WM_SETACCELTABLE, winSetAccelTable);
  RAW(WM_QUERYACCELTABLE, winQueryAccelTable);
  RAW(WM_TRANSLATEACCEL, winTranslateAccel);
  RAW(WM_QUERYTRACKINFO, winQueryTrackInfo);
  RAW(WM_NEXTMENU, winNextMenu);
  RAW(WM_ERASEBACKGROUND, winEraseBackground);
  RAW(WM_QUERYFRAMEINFO, winQueryFrameInfo);
  RAW(WM_QUERYFOCUSCHAIN, winQueryFocusChain);
  RAW(WM_CALCFRAMERECT, winCalcFrameRect);
  RAW(WM_QUERYFRAMECTLCOUNT, winQueryFrameCtlCount);
  RAW(WM_RENDERFMT, winRenderFmt);
  RAW(WM_RENDERALLFMTS, winRenderAllFmts);
  RAW(WM_DESTROYCLIPBOARD, winDestroyClipboard);
  RAW(WM_PAINTCLIPBOARD, winPaintClipboard);
  RAW(WM_SIZECLIPBOARD, winSizeClipboard);
  RAW(WM_HSCROLLCLIPBOARD, winHScrollClipboard);
  RAW(WM_VSCROLLCLIPBOARD, winVScrollClipboard);
  RAW(WM_DRAWCLIPBOARD, winDrawClipboard);
  RAW(WM_VIOCHAR, winVioChar);
  RAW(WM_JOURNALNOTIFY, winJournalNotify);
  RAW(WM_DDE_INITIATE, winDDEInitiate);
  RAW(WM_DDE_REQUEST, winDDERequest);
  RAW(WM_DDE_ACK, winDDEAck);
  RAW(WM_DDE_DATA, winDDEData);
  RAW(WM_DDE_ADVISE, winDDEAdvise);
  RAW(WM_DDE_UNADVISE, winDDEUnadvise);
  RAW(WM_DDE_POKE, winDDEPoke);
  RAW(WM_DDE_EXECUTE, winDDEExecute);
  RAW(WM_DDE_TERMINATE, winDDETerminate);
  RAW(WM_DDE_INITIATEACK, winDDEInitiateAck);
  RAW(WM_QUERYCONVERTPOS, winQueryConvertPos);
  RAW(DM_DISCARDOBJECT, winDiscardObject);
  RAW(DM_PRINTOBJECT, winPrintObject);
  RAW(DM_DRAGOVERNOTIFY, winDragOverNotify);
  RAW(DM_RENDERFILE, winRenderFile);
  RAW(DM_FILERENDERED, winFileRendered);
  RAW(DM_DRAGERROR, winDragError);
  RAW(DM_EMPHASIZETARGET, winEmphasizeTarget);
  RAW(DM_DRAGFILECOMPLETE, winDragFileComplete);
  RAW(DM_RENDERPREPARE, winRenderPrepare);
  RAW(DM_RENDERCOMPLETE, winRenderComplete);
  RAW(DM_RENDER, winRender);
  RAW(DM_ENDCONVERSATION, winEndConversation);
  RAW(DM_DROPHELP, winDropHelp);
  RAW(DM_DRAGLEAVE, winDragLeave);
  RAW(DM_DRAGOVER, winDragOver);
  RAW(DM_DROP, winDrop);
  RAW(WM_SINGLESELECT, winSingleSelect);
  RAW(WM_OPEN, winOpen);
  RAW(WM_CONTEXTHELP, winContextHelp);
  RAW(WM_TEXTEDIT, winTextEdit);

  // These five carry an allocated change set in mp1. A message added here also has to be added to
  // isChangeMessage and to the switch in onChange, or its change set is not freed when no object
  // receives it.
  for (ULONG m : {WM_USER + 1, WM_USER + 3, WM_USER + 5, WM_USER + 6, WM_USER + 11}) set(m, onChange);
  set(WM_USER + 2, [](MView* v, HWND, ULONG, MPARAM mp1, MPARAM mp2, int&) { return fromInt(v->winPing(mp1, mp2)); });
  set(WM_USER + 4, [](MView* v, HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
    v->showProgress(mp1);
    handled = 1;
    return MRESULT(nullptr);
  });
  set(WM_USER + 7, onRemaximize);
  set(WM_USER + 8, [](MView* v, HWND, ULONG, MPARAM mp1, MPARAM mp2, int&) {
    v->aboutToChangeToLayer(mp1, mp2);
    return MRESULT(nullptr);
  });
  set(WM_USER + 9, [](MView* v, HWND, ULONG, MPARAM, MPARAM, int& handled) {
    v->runPendingMacroCommand();
    handled = 1;
    return MRESULT(nullptr);
  });
  set(WM_USER + 12, [](MView* v, HWND, ULONG, MPARAM, MPARAM, int& handled) {
    v->openPendingFile(handled);
    return MRESULT(nullptr);
  });
  set(WM_USER + 13, [](MView* v, HWND, ULONG, MPARAM, MPARAM, int& handled) {
    v->animateStep();
    handled = 1;
    return MRESULT(nullptr);
  });
  set(WM_USER + 14, [](MView* v, HWND, ULONG, MPARAM, MPARAM, int& handled) {
    v->setFocus();
    handled = 1;
    return MRESULT(nullptr);
  });
}

// Built when the first message is dispatched and kept for the life of the program.
Tables& tables() {
  static Tables t;
  return t;
}

// A display message that reaches no object still carries a change set nobody else frees.
void dropChange(ULONG msg, MPARAM mp1) {
  if (isChangeMessage(msg)) delete static_cast<MChange*>(mp1);
}

}  // namespace

// Finds the object behind a window and routes the message to it: first by the tables, then to the
// controller for high user messages, otherwise to winOther. handled is not reset here, so the
// caller has to pass it in as 0. A result with handled still 0 means that the caller should go on
// to the next procedure.
MRESULT MhandleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  // A window being destroyed no longer counts as a window, but its WM_DESTROY must still
  // reach the object so that the object ends.
  if (msg != WM_DESTROY && !WinIsWindow(theHAB, hwnd)) return nullptr;
  MGController* c = theController;
  // Before the controller runs and after it has stopped, no view is called.
  if (c == nullptr || c->isRunning() == 0) {
    dropChange(msg, mp1);
    return nullptr;
  }
  if ((msg == WM_CREATE || msg == WM_INITDLG) && MView::windowInProcess != nullptr) {
    // The first message of a new window attaches the object that is being created. Later messages
    // find it through window pointer 0, so this must come before the lookup below.
    WinSetWindowPtr(hwnd, 0, MView::windowInProcess);
    handled = 1;
    return nullptr;
  }
  MView* v = static_cast<MView*>(WinQueryWindowPtr(hwnd, 0));
  // The window has no object yet or no longer; cleanUp, for one, clears the pointer.
  if (v == nullptr) {
    dropChange(msg, mp1);
    return nullptr;
  }
  Entry* e = tables().slot(msg);
  if (e != nullptr && e->handler != nullptr) {
    if (e->blocked && c->isCommandBlocked() != 0) {
      // Marked as handled so that the default procedure does not act on the message either. For a
      // key, the keyboard state is still checked, as onChar would have done.
      handled = 1;
      if (msg == WM_CHAR) c->checkKBDState();
      return nullptr;
    }
    return e->handler(v, hwnd, msg, mp1, mp2, handled);
  }
  // With WM_USER at 0x1000, this takes messages from 0x13E9 upwards. They go to the controller and
  // count as handled whatever it returns.
  if (msg > WM_USER + 1000) {
    handled = 1;
    return fromInt(c->addInPMMessage(hwnd, static_cast<int>(msg), mp1, mp2));
  }
  return v->winOther(hwnd, msg, mp1, mp2, handled);
}

MRESULT appHandleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MView* v = static_cast<MView*>(WinQueryWindowPtr(hwnd, 0));
  // Read before the dispatch, because WM_DESTROY can end the object and v may not be dereferenced
  // afterwards.
  PFNWP saved = v != nullptr ? v->getWinProc() : nullptr;
  int handled = 0;
  MRESULT r = MhandleWindowProc(hwnd, msg, mp1, mp2, handled);
  // The replaced procedure still sees its window go, though the object has ended: a control
  // or frame frees its own state there.
  if (msg == WM_DESTROY && saved != nullptr) return saved(hwnd, msg, mp1, mp2);
  if (handled != 0) return r;
  // The replaced procedure gets what the object left unhandled, so a subclassed frame or control
  // keeps its normal behaviour. v is only compared with null here.
  if (v != nullptr && saved != nullptr) return saved(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- Key decoding (the base winChar) ----------------------------------------------------

namespace {

// Translates the cursor keys. 0 means that the key is not one of them, which winChar uses directly
// as the condition of its branches.
int navigationCode(int vk) {
  switch (vk) {
    case VK_HOME: return VKEY_HOME;
    case VK_UP: return VKEY_UP;
    case VK_PAGEUP: return VKEY_PAGEUP;
    case VK_LEFT: return VKEY_LEFT;
    case VK_RIGHT: return VKEY_RIGHT;
    case VK_END: return VKEY_END;
    case VK_DOWN: return VKEY_DOWN;
    case VK_PAGEDOWN: return VKEY_PAGEDOWN;
    default: return 0;
  }
}

// Collapses the auto-repeats of a held non-character key that queued up behind this one
// (the same key to the same window, each marked as a repeat).  Typed characters are never
// dropped, nor keys meant for another window.
void dropQueuedRepeats(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  USHORT fs = SHORT1FROMMP(mp1);
  // Goes on only for a key that was already down, carries no character and is not being released.
  if ((fs & KC_PREVDOWN) == 0 || (fs & KC_CHAR) != 0 || (fs & KC_KEYUP) != 0) return;
  if (theHAB == NULLHANDLE) return;
  QMSG q{};
  // Looks at the next key without removing it, so that a different key stays in the queue and the
  // order of typing is kept. With ten repeats of the down arrow waiting, all ten are removed and
  // the present message moves the cursor once.
  while (WinPeekMsg(theHAB, &q, NULLHANDLE, WM_CHAR, WM_CHAR, PM_NOREMOVE)) {
    if (q.hwnd != hwnd || SHORT1FROMMP(q.mp1) != fs || LONGFROMMP(q.mp2) != LONGFROMMP(mp2)) break;
    // Leaves the loop if the removal fails; otherwise the same message would be found again and
    // again.
    if (!WinPeekMsg(theHAB, &q, NULLHANDLE, WM_CHAR, WM_CHAR, PM_REMOVE)) break;
  }
}

}  // namespace

// Turns a WM_CHAR into a code with modifier flags for handleChar. Keys that have both a character
// and a virtual key, such as those of the keypad, are told apart by flags. A key that yields no
// code returns with handled unchanged, so the next procedure can use it.
MRESULT MView::winChar(HWND hwnd, ULONG, MPARAM mp1, MPARAM mp2, int& handled) {
  dropQueuedRepeats(hwnd, mp1, mp2);
  int fs = lowWord(mp1);
  // The two halves of mp2 have a meaning only when the matching flag is set, so the other one is
  // forced to 0.
  int vk = (fs & KC_VIRTUALKEY) ? highWord(mp2) : 0;
  int ch = (fs & KC_CHAR) ? (lowWord(mp2) & 0xFF) : 0;
  int flags = 0;
  if (fs & KC_SHIFT) flags |= KMOD_SHIFT;
  if (fs & KC_ALT) flags |= KMOD_ALT;
  if (fs & KC_CTRL) flags |= KMOD_CTRL;

  // Enter pressed without a character, as can happen with Ctrl, matches no branch below and is
  // ignored. Its release is therefore rewritten as a typed character 13: the key-up flag goes, so
  // the next test lets it pass, and the character branch at the end returns 13.
  if ((fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_ENTER || vk == VK_NEWLINE) &&
      (fs & (KC_SHIFT | KC_CTRL))) {
    ch = 13;
    vk = 0;
    fs = (fs & ~(KC_KEYUP | KC_VIRTUALKEY)) | KC_CHAR;
  }
  // Other releases do nothing, so a key acts once, when it goes down.
  if (fs & KC_KEYUP) return nullptr;

  int code = 0;
  if ((fs & KC_CHAR) && (fs & KC_VIRTUALKEY)) {
    // A character from '*' to '9' that also has a virtual key, such as a keypad 5. The code is the
    // character itself, and the two flags let handleChar use it as text or as a navigation key.
    // With Shift down this is skipped, and the virtual key decides.
    if (ch >= '*' && ch <= '9' && (flags & KMOD_SHIFT) == 0) {
      flags |= KMOD_NAVIGATION | KMOD_CHARKEY;
      code = ch;
    } else if (vk == VK_TAB) {
      code = VKEY_TAB;
    } else if (vk == VK_NEWLINE) {
      code = VKEY_ENTER;
    } else if (vk == VK_ENTER) {
      code = VKEY_ENTER;
      // Both Enter keys give the same code; this flag marks the keypad one.
      flags |= KMOD_NAVIGATION;
    } else if (int nav = navigationCode(vk)) {
      code = nav;
      flags |= KMOD_NAVIGATION;
    } else if (vk == VK_INSERT || vk == VK_DELETE) {
      code = vk == VK_INSERT ? VKEY_INSERT : VKEY_DELETE;
      // Without Shift, the keypad's Insert and Delete are also marked as character keys; with
      // Shift they are navigation keys alone.
      flags |= (flags & KMOD_SHIFT) ? KMOD_NAVIGATION : (KMOD_NAVIGATION | KMOD_CHARKEY);
    } else {
      code = ch;
    }
  } else if (fs & KC_VIRTUALKEY) {
    if (vk == VK_BACKTAB) {
      code = VKEY_TAB;
      // The system reports Shift and Tab as a key of its own; it is turned back into Tab with the
      // Shift flag.
      flags |= KMOD_SHIFT;
    } else if (vk == VK_ESC) {
      code = VKEY_ESC;
    } else if (int nav = navigationCode(vk)) {
      // Alt with a cursor key is left to the next procedure. Insert and Delete below do the same.
      if (flags & KMOD_ALT) return nullptr;
      code = nav;
      flags |= KMOD_NAVIGATION;
    } else if (vk == VK_INSERT || vk == VK_DELETE) {
      if (flags & KMOD_ALT) return nullptr;
      code = vk == VK_INSERT ? VKEY_INSERT : VKEY_DELETE;
      flags |= KMOD_NAVIGATION;
    } else if (vk == VK_NUMLOCK) {
      code = VKEY_NUMLOCK;
    } else if (vk >= VK_F1 && vk <= VK_F9) {
      // Relies on the virtual keys F1 to F9 being consecutive: F1 gives 0x3B0000 and F2 gives
      // 0x3C0000. Higher function keys keep code 0 and are passed on.
      code = (0x3B + (vk - VK_F1)) << 16;
    }
  } else if (fs & KC_CHAR) {
    code = ch;
  }
  if (code == 0) return nullptr;
  // handleChar sets handled, and that decides whether the key goes any further.
  return fromInt(handleChar(code, flags, handled));
}
