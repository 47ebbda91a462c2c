/*
 * Wraps a system scroll bar and keeps no copy of its position, range or thumb size: each getter
 * and setter is a message to the control. setUp must have created the window before these are
 * used. It also subclasses the control, and winPaint hands painting back to the procedure saved at
 * that point.
 */
#include "views/MScrollView.h"

#include "draw/MDraw.h"
#include "pm/winctl.h"
#include "views/MViewSupport.h"
#include "views/MWindowProc.h"

MScrollView::MScrollView(MView* parentView, int orient) : MView(parentView, 0, 0), orientation(orient) {}

MScrollView::~MScrollView() = default;

void MScrollView::setUp(const MRect* r, int, int) {
  ULONG style = (orientation == 1 ? SBS_VERT : SBS_HORZ) | SBS_THUMBSIZE | SBS_AUTOTRACK | SBS_AUTOSIZE;
  HWND w = WinCreateWindow(parentWindow, WC_SCROLLBAR, nullptr, style, truncToLong(r->x), truncToLong(r->y),
                           truncToLong(r->width), truncToLong(r->height), parentWindow, HWND_TOP, 0, nullptr,
                           nullptr);
  setView(w);
  if (w == NULLHANDLE) return;
  // The object pointer is stored before subclassing, so it is in place when the new procedure
  // receives its first message.
  WinSetWindowPtr(w, 0, this);
  setWinProc(WinSubclassWindow(w, appHandleWindowProc));
}

void MScrollView::cleanUp() { MView::cleanUp(); }

int MScrollView::drawSelf(MDraw* draw, const MRect* r) {
  draw->setColor(0xCCCCCC);
  draw->rectFill(r, 1);
  return 0;
}

MRESULT MScrollView::winPaint(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  handled = 1;
  PFNWP proc = getWinProc();
  return proc != nullptr ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int MScrollView::getPosition() {
  return static_cast<int>(LONGFROMMR(WinSendMsg(getView(), SBM_QUERYPOS, nullptr, nullptr)) & 0xFFFF);
}

void MScrollView::getRange(int& first, int& last) {
  // One reply carries both ends, the first in the low half and the last in the high half:
  // 0x00640001 gives 1 and 100.
  ULONG r = LONGFROMMR(WinSendMsg(getView(), SBM_QUERYRANGE, nullptr, nullptr));
  first = static_cast<int>(r & 0xFFFF);
  last = static_cast<int>((r >> 16) & 0xFFFF);
}

void MScrollView::getThumbSize(int& visible, int& total) {
  ULONG r = LONGFROMMR(WinSendMsg(getView(), SBM_QUERYTHUMBSIZE, nullptr, nullptr));
  visible = static_cast<int>(r & 0xFFFF);
  total = static_cast<int>((r >> 16) & 0xFFFF);
}

void MScrollView::setPosition(int position) {
  WinSendMsg(getView(), SBM_SETPOS, MPFROMSHORT(position), MPFROMLONG(1));
}

void MScrollView::setRange(int first, int last, int position) {
  // Position and range travel in one message, so the control never holds the new range with the
  // old position.
  WinSendMsg(getView(), SBM_SETSCROLLBAR, MPFROMSHORT(position), MPFROM2SHORT(first, last));
}

void MScrollView::setThumbSize(int visible, int total) {
  WinSendMsg(getView(), SBM_SETTHUMBSIZE, MPFROM2SHORT(visible, total), nullptr);
}
