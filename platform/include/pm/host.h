// The screen under the window manager, and the hooks tests use to drive it.
//
// A host shows top-level windows (children of HWND_DESKTOP) and feeds input back.  Every
// top-level window has a backing image (a cairo image surface, owned by the host) that its
// windows paint into; the host copies changed parts to the screen.  Two hosts exist:
//   headless  no display; the images stay in memory; tests inject input and read them back
//   x11       Xlib + cairo: one X window per top-level window
// VORN_HOST=headless|x11 chooses; without VORN_HOST the X11 host is used when DISPLAY is set.
#pragma once

#include "pm/types.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace vorn::host {

// One top-level window as the host sees it.  image is the backing image, cx x cy pels;
// row 0 of the image is the window's top edge (cairo orientation).
struct HostWindow {
  HWND hwnd = 0;
  LONG cx = 0;
  LONG cy = 0;
  cairo_surface_t* image = nullptr;
  bool popup = false;  // menus and other windows without decorations
  virtual ~HostWindow() = default;
};

// Raw input as a host reports it; the window manager turns it into messages (clicks,
// double clicks, motion start and end, context menu, WM_CHAR flags and key state).
struct KeyEvent {
  USHORT fs = 0;      // KC_* flags: KC_CHAR, KC_VIRTUALKEY, KC_SCANCODE, KC_KEYUP, KC_PREVDOWN,
                      // KC_SHIFT, KC_CTRL, KC_ALT
  USHORT ch = 0;      // code page 850 character (KC_CHAR)
  USHORT vk = 0;      // VK_* (KC_VIRTUALKEY)
  UCHAR scan = 0;     // hardware scan code (KC_SCANCODE)
  UCHAR repeat = 1;
};

enum class MouseAction { Move, Down, Up };

struct MouseEvent {
  MouseAction action = MouseAction::Move;
  int button = 0;   // 1-3 for Down/Up
  HWND top = 0;     // top-level window the host saw it in, or 0: find it from pt
  POINTL pt{0, 0};  // in top's coordinates (PM orientation), or screen coordinates when top is 0
  ULONG kc = 0;     // KC_SHIFT / KC_CTRL / KC_ALT held
};

class Host {
 public:
  virtual ~Host() = default;
  virtual const char* name() const = 0;
  virtual SIZEL screenSize() = 0;

  // Top-level windows; x, y are PM screen coordinates of the bottom-left corner.
  virtual HostWindow* createWindow(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, bool popup) = 0;
  virtual void destroyWindow(HostWindow* w) = 0;
  // New size: a new image of the new size keeps the old picture at the top-left corner.
  virtual void moveWindow(HostWindow* w, LONG x, LONG y, LONG cx, LONG cy) = 0;
  virtual void showWindow(HostWindow* w, bool show, bool activate) = 0;
  virtual void setTitle(HostWindow* w, const char* textCp850) = 0;
  virtual void setState(HostWindow* w, int state) = 0;  // -1 minimized, 0 normal, 1 maximized
  // The window's icon: cx x cy pels, rows top-down, 0xAARRGGBB (the X11 host sets
  // _NET_WM_ICON).  Hosts without icons ignore it.
  virtual void setIcon(HostWindow* /*w*/, LONG /*cx*/, LONG /*cy*/, const uint32_t* /*argb*/) {}
  // The pointer's shape over the window: one of the SPTR_* system pointers (pm/winctl.h).
  virtual void setPointer(HostWindow* /*w*/, LONG /*sptr*/) {}
  // Copies rect (PM coordinates inside the window) of the image to the screen.
  virtual void present(HostWindow* w, const RECTL& rect) = 0;

  // Event source polled by the thread that owns the host (-1: none), and draining it.
  virtual int eventFd() = 0;
  virtual void processEvents() = 0;

  virtual ULONG messageBox(HWND owner, const char* text, const char* caption, ULONG style) = 0;
  virtual void alarm(ULONG type) = 0;
  // A tone of DosBeep: the screen's bell; a host without one stays silent.
  virtual void beep(ULONG /*frequency*/, ULONG /*duration*/) {}

  // The clipboard bridge to the screen's own clipboard (none on the headless host).
  // clipboardChanged: the clipboard of our processes changed; serve it to the screen's
  // programs.  clipboardForeignText: when another program of the screen owns the screen's
  // clipboard, its text converted to code page 850 (with its zero) in *cp850, true; false
  // when there is none, it is ours, or it was refused (too large, no text).  *foreign tells
  // whether another program owns it, whatever became of its text.
  virtual void clipboardChanged() {}
  virtual bool clipboardForeignText(std::string* cp850, bool* foreign) {
    (void)cp850;
    *foreign = false;
    return false;
  }
};

// Shared helper: a new image of cx x cy filled white, keeping old's picture at the top-left.
cairo_surface_t* resizeImage(cairo_surface_t* old, LONG cx, LONG cy);

Host* createHeadlessHost();
// nullptr (and a reason in *error) when the display cannot be opened.
Host* createX11Host(std::string* error);

// Entry points of the window manager that hosts call.
void inputKey(const KeyEvent& e);
void inputMouse(const MouseEvent& e);
void hostClose(HWND top);
void hostConfigure(HWND top, LONG x, LONG y, LONG cx, LONG cy);
void hostActivate(HWND top, bool active);
void hostState(HWND top, int state);
// The keyboard's lock toggles (VK_CAPSLOCK, VK_NUMLOCK, VK_SCRLLOCK) as the host knows them.
void hostSetToggle(LONG vk, bool on);

}  // namespace vorn::host

// ---- Test hooks -------------------------------------------------------------------------

// Name of the host in use ("headless", "x11"), or "" before WinInitialize.
const char* vornHostName();

// Input as the host would report it: one key event (fs with or without KC_KEYUP) ...
void vornTestInjectKey(USHORT fs, USHORT ch, USHORT vk, UCHAR scan);
// ... a key pressed and released (modifiers: KC_SHIFT / KC_CTRL / KC_ALT), the WM_CHAR
// flags a keyboard gives for it (KC_CHAR for ch != 0, KC_VIRTUALKEY for vk != 0,
// KC_SCANCODE for scan != 0) ...
void vornTestTypeKey(USHORT ch, USHORT vk, UCHAR scan, ULONG modifiers);
// ... mouse events at a point in screen coordinates (PM orientation) ...
void vornTestInjectMouse(vorn::host::MouseAction action, int button, LONG x, LONG y, ULONG kc);
// ... and a click (down + up of button) at a point of a window, in its own coordinates.
BOOL vornTestClickWindow(HWND hwnd, LONG x, LONG y, int button, ULONG kc);

// Key toggles (VK_CAPSLOCK, VK_NUMLOCK, VK_SCRLLOCK) as the keyboard would set them.
void vornTestSetKeyToggle(LONG vk, BOOL on);

// Message boxes on the headless host: the answer of the following boxes (0: the default
// button of each box), and the boxes shown so far.
struct VornMessageBoxRecord {
  std::string text;
  std::string caption;
  ULONG style = 0;
  ULONG answer = 0;
};
void vornTestSetMessageBoxAnswer(ULONG mbid);
std::vector<VornMessageBoxRecord> vornTestMessageBoxes();
void vornTestClearMessageBoxes();

// The system pointer (SPTR_*) last set over a window on the headless host (0: none yet).
LONG vornTestPointerShape();

// Alarms (WinAlarm) sounded so far on the headless host, by type.
std::vector<ULONG> vornTestAlarms();

// The backing image of the top-level window holding hwnd and hwnd's rectangle in it (PM
// orientation, origin at the image's bottom-left corner).  FALSE for a window that is not
// under HWND_DESKTOP.
BOOL vornHostWindowSurface(HWND hwnd, cairo_surface_t** surface, PRECTL rectInSurface);
// Writes hwnd's part of its backing image to a PNG file.
BOOL vornHostSnapshot(HWND hwnd, const char* pngPath);
