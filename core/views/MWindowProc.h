// The window procedures of the system's windows.
//
// handleWindowProc (controller/MViewDispatch.h) is the class procedure of "VornAW";
// appHandleWindowProc replaces the procedure of the windows the system subclasses (frames of
// standard windows, scroll bars, the front end's dialogs); both call MhandleWindowProc, the
// dispatcher, which turns each message into calls of the object in window word 0.
#pragma once

#include "controller/MViewDispatch.h"
#include "pm/types.h"
#include "pm/win.h"

MRESULT appHandleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT MhandleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled);

// Key codes handed to handleChar and to the edited text.
enum : int {
  VKEY_TAB = 9,
  VKEY_ENTER = 13,
  VKEY_ESC = 0x011B,
  VKEY_HOME = 0x47E0,
  VKEY_UP = 0x48E0,
  VKEY_PAGEUP = 0x49E0,
  VKEY_LEFT = 0x4BE0,
  VKEY_RIGHT = 0x4DE0,
  VKEY_END = 0x4FE0,
  VKEY_DOWN = 0x50E0,
  VKEY_PAGEDOWN = 0x51E0,
  VKEY_INSERT = 0x52E0,
  VKEY_DELETE = 0x53E0,
  VKEY_NUMLOCK = 0x1D0000,
  VKEY_F1 = 0x3B0000,
  VKEY_F2 = 0x3C0000,
  VKEY_F4 = 0x3E0000,
  VKEY_F9 = 0x430000
};

// Modifier flags handed with a key code or a mouse message.
enum : int {
  KMOD_SHIFT = 1,
  KMOD_ALT = 2,
  KMOD_CTRL = 4,
  KMOD_NAVIGATION = 8,  // a cursor or editing key
  KMOD_CHARKEY = 16     // a character key that also reported a virtual key (with 8)
};
