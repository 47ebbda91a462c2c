/*
 * Gives the DDE links a table of functions to create, query and destroy their windows, and passes
 * the DDE messages that reach such a window on to its link. A static object's constructor installs
 * the table, so the link side can work through function pointers. The four message handlers share
 * one forwarder, which also covers a window without a link.
 */
#include "views/MDDEClientWindow.h"

#include <new>

#include "pm/dos.h"

namespace {

MDDEClientWindow* createWindow(MDDEClientItem* link) {
  auto* window = new (std::nothrow) MDDEClientWindow(link);
  if (window == nullptr) return nullptr;
  window->setHWND(HWND_OBJECT);
  MRect rect;
  rect.set(0, 0, 20, 20);
  window->setUp(&rect, 0, 0);
  return window;
}

HWND windowHandle(MDDEClientWindow* window) { return window != nullptr ? window->getView() : NULLHANDLE; }

void destroyWindow(MDDEClientWindow* window) {
  if (window == nullptr) return;
  // The handle is fetched before cleanUp, so destroying the window does not depend on what cleanUp
  // leaves in the view.
  HWND hwnd = window->getView();
  window->cleanUp();
  if (hwnd != NULLHANDLE) WinDestroyWindow(hwnd);
  delete window;
}

const MDDEWindowOps kOps = {createWindow, windowHandle, destroyWindow};

// Installed when the core library is loaded, before any model can start a link.
struct Install {
  Install() { setDDEWindowOps(&kOps); }
} install;

}  // namespace

MDDEClientWindow::MDDEClientWindow(MDDEClientItem* l) : MView(nullptr, 0, NULLHANDLE), link(l) {}

MDDEClientWindow::~MDDEClientWindow() = default;

// Marks the message handled on both paths. A terminate message carries no record, hence the null
// test before the free.
MRESULT MDDEClientWindow::toLink(ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  handled = 1;
  if (link != nullptr) return link->conversationMessage(msg, mp1, mp2);
  // No link any more: the record is still this process's to free.
  if (mp2 != nullptr) DosFreeMem(mp2);
  return nullptr;
}

MRESULT MDDEClientWindow::winDDEAck(HWND, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return toLink(msg, mp1, mp2, handled);
}

MRESULT MDDEClientWindow::winDDEData(HWND, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return toLink(msg, mp1, mp2, handled);
}

MRESULT MDDEClientWindow::winDDEInitiateAck(HWND, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return toLink(msg, mp1, mp2, handled);
}

MRESULT MDDEClientWindow::winDDETerminate(HWND, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return toLink(msg, mp1, mp2, handled);
}
