/*
 * Implements a standard window as one object attached to two system windows, the frame and its
 * client, through window pointer 0. createWindow announces the object in windowInProcess, so that
 * the window procedure can attach it while the system is still creating the windows, and then
 * subclasses the frame. From there messages reach the object through appHandleWindowProc. cleanUp
 * undoes this in reverse and tells the controller last. The static functions work on a bare handle
 * and need no object.
 */
#include "views/MWindow.h"

#include "controller/MGController.h"
#include "views/MViewSupport.h"
#include "views/MWindowProc.h"

MWindow::MWindow() : MView(nullptr, -1, 0) {}

MWindow::~MWindow() = default;

void MWindow::setUp(const MRect*, int, int) {}

void MWindow::cleanUp() {
  if (frameWindow != NULLHANDLE) {
    // The pointer is removed first, so a message arriving from here on no longer finds this
    // object.
    WinSetWindowPtr(frameWindow, 0, nullptr);
    restoreWinProc(frameWindow);
  }
  if (viewWindow != NULLHANDLE) WinSetWindowPtr(viewWindow, 0, nullptr);
  if (frameWindow != NULLHANDLE)
    if (MGController* c = theController) c->frameWindowClosed(frameWindow);
}

int MWindow::drawSelf(MDraw*, const MRect*) { return 1; }

void MWindow::setFocus() { WinSetFocus(HWND_DESKTOP, getView()); }

void MWindow::invalidateRect(const MRect* r) {
  RECTL rc;
  r->copyToRECTLNorm(&rc);
  WinInvalidateRect(getClientWindow(), &rc, FALSE);
}

int MWindow::MHelp(unsigned, int&) { return 0; }

void MWindow::update() {
  // The frame may already have been destroyed by the system, hence the WinIsWindow test.
  if (frameWindow != NULLHANDLE && WinIsWindow(theHAB, frameWindow)) WinInvalidateRect(frameWindow, nullptr, FALSE);
}

ULONG MWindow::createWindow(ULONG parentHwnd, char* title, ULONG clientStyle, long, long, long, long, ULONG, ULONG,
                            int id) {
  // Must be set before the call below, because WM_CREATE arrives during it, when no handle is
  // known yet. It is cleared afterwards so that windows created later are not attached to this
  // object.
  windowInProcess = this;
  ULONG flags = id == -1 ? FLAGS_PLAIN : FLAGS_MENU;
  ULONG resource = id == -1 ? 1000 : static_cast<ULONG>(id);
  HWND client = NULLHANDLE;
  HWND frame = WinCreateStdWindow(parentHwnd, 0, &flags, "VornAW", title, clientStyle, NULLHANDLE, resource, &client);
  setClientWindow(client);
  windowInProcess = nullptr;
  setFrameWindow(frame);
  if (frame != NULLHANDLE) WinSetWindowPtr(frame, 0, this);
  if (client != NULLHANDLE) WinSetWindowPtr(client, 0, this);
  // Comes last, since the new procedure looks for the object in the window pointer. The replaced
  // procedure is kept for the messages the object leaves unhandled.
  if (frame != NULLHANDLE) setWinProc(WinSubclassWindow(frame, appHandleWindowProc));
  return frame;
}

void MWindow::makeActive() {
  if (frameWindow != NULLHANDLE) WinSetActiveWindow(HWND_DESKTOP, frameWindow);
}

void MWindow::updateWindow() { WinUpdateWindow(getClientWindow()); }

void MWindow::setWindowPosition(const MRect* r, int zOrder, int show, int state) {
  // Without SWP_ZORDER the HWND_TOP below has no effect.
  ULONG fl = SWP_MOVE | SWP_SIZE;
  if (zOrder != 0) fl |= SWP_ZORDER;
  if (show != 0) fl |= SWP_SHOW | SWP_ACTIVATE;
  if (state == 1) fl |= SWP_MAXIMIZE;
  if (state == -1) fl |= SWP_MINIMIZE;
  WinSetWindowPos(frameWindow, HWND_TOP, truncToLong(r->x), truncToLong(r->y), truncToLong(r->width),
                  truncToLong(r->height), fl);
}

void MWindow::setWindowTitle(const char* title) { WinSetWindowText(frameWindow, title); }

int MWindow::isVornWindow(ULONG hwnd) { return WinQueryWindowPtr(hwnd, 0) != nullptr ? 1 : 0; }

void MWindow::restoreWindow(ULONG hwnd) { WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE); }

int MWindow::isWindowMinimized(ULONG hwnd) {
  USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
  // A window id of 0 is reported as minimized.
  if (id == 0) return 1;
  // The minimized state is kept in the frame's style, so a client handle is exchanged for its
  // parent.
  if (id == FID_CLIENT) hwnd = WinQueryWindow(hwnd, QW_PARENT);
  return (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_MINIMIZED) != 0 ? 1 : 0;
}

int MWindow::isWindowMaximized(ULONG hwnd) {
  if (WinQueryWindowUShort(hwnd, QWS_ID) == FID_CLIENT) hwnd = WinQueryWindow(hwnd, QW_PARENT);
  return (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_MAXIMIZED) != 0 ? 1 : 0;
}
