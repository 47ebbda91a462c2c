// The X11 host: every top-level window is an X window showing its backing image through
// cairo-xlib; keys (keysyms to virtual keys, Latin-1 to code page 850), buttons, motion,
// expose, configure, focus, close and iconify come back to the window manager.
//
// Only the thread that polls the host (the main thread's queue) reads events; calls from
// other threads are serialised by the host's own mutex.  Window manager callbacks are made
// without that mutex, so the lock order is always window manager first, then host.
//
// Losing the display (the server ends or the connection breaks) never ends the process
// inside an Xlib call, where the host's mutex may be held.  The host looks at the connection
// itself before it reads or writes (goneLocked), so that Xlib does not find the loss, and
// once it is gone makes no Xlib call on it again: windows keep their images, the rest does
// nothing.  Should Xlib find it first, it is told not to exit.  The thread that polls the
// host says so once and posts WM_QUIT to its own queue, so the program ends through its own
// shut-down.

#include "../win/WinInternal.h"
#include "pm/internal/surface.h"
#include "X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sstream>

namespace vorn::host {

namespace {

struct X11Window : HostWindow {
  ::Window xid = 0;
  cairo_surface_t* xsurf = nullptr;
  LONG x = 0, y = 0;
  bool mapped = false;
  bool wantFocus = false;
  bool iconic = false;     // as the window manager (WM_STATE) or we last said
  bool maximized = false;  // as _NET_WM_STATE or we last said
  LONG pointer = 0;        // the SPTR_* shape defined on it
};

USHORT keysymToVk(KeySym ks) {
  if (ks >= XK_F1 && ks <= XK_F24) return static_cast<USHORT>(VK_F1 + (ks - XK_F1));
  switch (ks) {
    case XK_BackSpace: return VK_BACKSPACE;
    case XK_Tab: return VK_TAB;
    case XK_ISO_Left_Tab: return VK_BACKTAB;
    case XK_Return: return VK_NEWLINE;
    case XK_KP_Enter: return VK_ENTER;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CTRL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VK_ALT;
    case XK_ISO_Level3_Shift: case XK_Mode_switch: return VK_ALTGRAF;
    case XK_Pause: return VK_PAUSE;
    case XK_Break: return VK_BREAK;
    case XK_Caps_Lock: return VK_CAPSLOCK;
    case XK_Escape: return VK_ESC;
    case XK_space: return VK_SPACE;
    case XK_Prior: case XK_KP_Prior: case XK_KP_9: return VK_PAGEUP;
    case XK_Next: case XK_KP_Next: case XK_KP_3: return VK_PAGEDOWN;
    case XK_End: case XK_KP_End: case XK_KP_1: return VK_END;
    case XK_Home: case XK_KP_Home: case XK_KP_7: return VK_HOME;
    case XK_Left: case XK_KP_Left: case XK_KP_4: return VK_LEFT;
    case XK_Up: case XK_KP_Up: case XK_KP_8: return VK_UP;
    case XK_Right: case XK_KP_Right: case XK_KP_6: return VK_RIGHT;
    case XK_Down: case XK_KP_Down: case XK_KP_2: return VK_DOWN;
    case XK_Print: return VK_PRINTSCRN;
    case XK_Insert: case XK_KP_Insert: case XK_KP_0: return VK_INSERT;
    case XK_Delete: case XK_KP_Delete: case XK_KP_Decimal: return VK_DELETE;
    case XK_Scroll_Lock: return VK_SCRLLOCK;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Sys_Req: return VK_SYSRQ;
    default: return 0;
  }
}

ULONG kcFromState(unsigned state) {
  ULONG kc = 0;
  if (state & ShiftMask) kc |= KC_SHIFT;
  if (state & ControlMask) kc |= KC_CTRL;
  if (state & Mod1Mask) kc |= KC_ALT;
  return kc;
}

// Modal message boxes: buttons of a style.
std::vector<std::pair<ULONG, const char*>> boxButtons(ULONG style) {
  switch (style & 0xF) {
    case MB_OKCANCEL: return {{MBID_OK, "OK"}, {MBID_CANCEL, "Cancel"}};
    case MB_RETRYCANCEL: return {{MBID_RETRY, "Retry"}, {MBID_CANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{MBID_ABORT, "Abort"}, {MBID_RETRY, "Retry"}, {MBID_IGNORE, "Ignore"}};
    case MB_YESNO: return {{MBID_YES, "Yes"}, {MBID_NO, "No"}};
    case MB_YESNOCANCEL: return {{MBID_YES, "Yes"}, {MBID_NO, "No"}, {MBID_CANCEL, "Cancel"}};
    case MB_CANCEL: return {{MBID_CANCEL, "Cancel"}};
    case MB_ENTER: return {{MBID_ENTER, "Enter"}};
    case MB_ENTERCANCEL: return {{MBID_ENTER, "Enter"}, {MBID_CANCEL, "Cancel"}};
    default: return {{MBID_OK, "OK"}};
  }
}

class X11Host : public Host {
 public:
  explicit X11Host(Display* d) : dpy_(d) {
    XSetIOErrorExitHandler(dpy_, &X11Host::connectionLost, &lost_);
    screen_ = DefaultScreen(dpy_);
    wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    wmState_ = XInternAtom(dpy_, "WM_STATE", False);
    netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    netWmState_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
    netMaxVert_ = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    netMaxHorz_ = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    xdndAware_ = XInternAtom(dpy_, "XdndAware", False);
    xdndEnter_ = XInternAtom(dpy_, "XdndEnter", False);
    xdndPosition_ = XInternAtom(dpy_, "XdndPosition", False);
    xdndStatus_ = XInternAtom(dpy_, "XdndStatus", False);
    xdndLeave_ = XInternAtom(dpy_, "XdndLeave", False);
    xdndDrop_ = XInternAtom(dpy_, "XdndDrop", False);
    xdndFinished_ = XInternAtom(dpy_, "XdndFinished", False);
    xdndTypeList_ = XInternAtom(dpy_, "XdndTypeList", False);
    xdndActionCopy_ = XInternAtom(dpy_, "XdndActionCopy", False);
    uriList_ = XInternAtom(dpy_, "text/uri-list", False);
  }

  void clipboardChanged() override { clip_.changed(); }
  bool clipboardForeignText(std::string* cp850, bool* foreign) override {
    return clip_.foreignText(cp850, foreign);
  }

  const char* name() const override { return "x11"; }

  SIZEL screenSize() override {
    std::lock_guard<std::mutex> lk(mu_);
    return SIZEL{DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
  }

  HostWindow* createWindow(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, bool popup) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto* w = new X11Window;
    w->hwnd = hwnd;
    w->cx = cx;
    w->cy = cy;
    w->x = x;
    w->y = y;
    w->popup = popup;
    w->image = resizeImage(nullptr, cx, cy);
    if (goneLocked()) return w;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | ExposureMask | StructureNotifyMask | FocusChangeMask |
                   PropertyChangeMask;
    a.override_redirect = popup ? True : False;
    a.background_pixel = WhitePixel(dpy_, screen_);
    a.bit_gravity = NorthWestGravity;
    LONG sh = DisplayHeight(dpy_, screen_);
    w->xid = XCreateWindow(dpy_, RootWindow(dpy_, screen_), x, sh - (y + cy), cx, cy, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWEventMask | CWOverrideRedirect | CWBackPixel | CWBitGravity, &a);
    XSetWMProtocols(dpy_, w->xid, &wmDelete_, 1);
    // Files may be dropped on it (XDND, version 5).
    long xdndVersion = 5;
    XChangeProperty(dpy_, w->xid, xdndAware_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&xdndVersion), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = sh - (y + cy);
    hints.width = cx;
    hints.height = cy;
    XSetWMNormalHints(dpy_, w->xid, &hints);
    w->xsurf = cairo_xlib_surface_create(dpy_, w->xid, DefaultVisual(dpy_, screen_), cx, cy);
    windows_[w->xid] = w;
    XFlush(dpy_);
    return w;
  }

  void destroyWindow(HostWindow* hw) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto* w = static_cast<X11Window*>(hw);
    windows_.erase(w->xid);
    if (goneLocked()) {
      // Its surface would free its server objects through the connection: it stays, the
      // host's, until the process ends.
      if (w->xsurf) abandoned_.push_back(w->xsurf);
    } else {
      cairo_surface_destroy(w->xsurf);
      XDestroyWindow(dpy_, w->xid);
      XFlush(dpy_);
    }
    cairo_surface_destroy(w->image);
    delete w;
  }

  void moveWindow(HostWindow* hw, LONG x, LONG y, LONG cx, LONG cy) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto* w = static_cast<X11Window*>(hw);
    cx = std::max<LONG>(cx, 1);
    cy = std::max<LONG>(cy, 1);
    if (cx != w->cx || cy != w->cy) {
      cairo_surface_t* img = resizeImage(w->image, cx, cy);
      cairo_surface_destroy(w->image);
      w->image = img;
      if (!goneLocked()) cairo_xlib_surface_set_size(w->xsurf, cx, cy);
    }
    bool changed = x != w->x || y != w->y || cx != w->cx || cy != w->cy;
    w->x = x;
    w->y = y;
    w->cx = cx;
    w->cy = cy;
    if (changed && !goneLocked()) {
      LONG sh = DisplayHeight(dpy_, screen_);
      XMoveResizeWindow(dpy_, w->xid, x, sh - (y + cy), cx, cy);
      XFlush(dpy_);
    }
  }

  void showWindow(HostWindow* hw, bool show, bool activate) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    auto* w = static_cast<X11Window*>(hw);
    if (show) {
      XMapRaised(dpy_, w->xid);
      // An open menu takes the pointer, so that a click anywhere reaches it (and closes it
      // when outside); the window manager layer routes the events by position.
      if (w->popup)
        XGrabPointer(dpy_, w->xid, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      if (activate && !w->popup) {
        if (w->mapped)
          XSetInputFocus(dpy_, w->xid, RevertToParent, CurrentTime);
        else
          w->wantFocus = true;
      }
    } else {
      if (w->popup) XUngrabPointer(dpy_, CurrentTime);
      XUnmapWindow(dpy_, w->xid);
    }
    XFlush(dpy_);
  }

  void setTitle(HostWindow* hw, const char* text) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    auto* w = static_cast<X11Window*>(hw);
    std::string cp = text ? text : "";
    std::string u = vorn::wm::cp850ToUtf8(cp);
    std::string latin1;
    for (unsigned char c : cp) {
      uint32_t code = vorn::wm::cp850ToUnicode(c);
      latin1 += code < 0x100 ? static_cast<char>(code) : '?';
    }
    XStoreName(dpy_, w->xid, latin1.c_str());
    XChangeProperty(dpy_, w->xid, netWmName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(u.data()), static_cast<int>(u.size()));
    XFlush(dpy_);
  }

  void setIcon(HostWindow* hw, LONG cx, LONG cy, const uint32_t* argb) override {
    if (cx <= 0 || cy <= 0 || !argb) return;
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    auto* w = static_cast<X11Window*>(hw);
    // Format 32 properties are arrays of long, whatever its size.
    std::vector<unsigned long> data;
    data.reserve(2 + static_cast<size_t>(cx) * static_cast<size_t>(cy));
    data.push_back(static_cast<unsigned long>(cx));
    data.push_back(static_cast<unsigned long>(cy));
    for (LONG i = 0; i < cx * cy; ++i) data.push_back(argb[i]);
    Atom icon = XInternAtom(dpy_, "_NET_WM_ICON", False);
    XChangeProperty(dpy_, w->xid, icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(dpy_);
  }

  void setPointer(HostWindow* hw, LONG sptr) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    auto* w = static_cast<X11Window*>(hw);
    if (w->pointer == sptr) return;
    w->pointer = sptr;
    unsigned shape;
    switch (sptr) {
      case 2: shape = XC_xterm; break;              // SPTR_TEXT
      case 5: shape = XC_bottom_right_corner; break;  // SPTR_SIZENWSE
      case 6: shape = XC_bottom_left_corner; break;   // SPTR_SIZENESW
      case 7: shape = XC_sb_h_double_arrow; break;  // SPTR_SIZEWE
      case 8: shape = XC_sb_v_double_arrow; break;  // SPTR_SIZENS
      case 9: shape = XC_fleur; break;              // SPTR_MOVE
      default: shape = XC_left_ptr; break;
    }
    auto it = cursors_.find(shape);
    if (it == cursors_.end()) it = cursors_.emplace(shape, XCreateFontCursor(dpy_, shape)).first;
    XDefineCursor(dpy_, w->xid, it->second);
    XFlush(dpy_);
  }

  // The program minimises, maximises or restores: tell the window manager (without one the
  // window manager layer has already resized the window itself).
  void setState(HostWindow* hw, int state) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    auto* w = static_cast<X11Window*>(hw);
    if (state < 0) {
      w->iconic = true;
      XIconifyWindow(dpy_, w->xid, screen_);
    } else {
      if (w->iconic) XMapRaised(dpy_, w->xid);
      w->iconic = false;
      bool max = state > 0;
      if (max != w->maximized) {
        w->maximized = max;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w->xid;
        ev.xclient.message_type = netWmState_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = max ? 1 : 0;  // add / remove
        ev.xclient.data.l[1] = static_cast<long>(netMaxVert_);
        ev.xclient.data.l[2] = static_cast<long>(netMaxHorz_);
        XSendEvent(dpy_, RootWindow(dpy_, screen_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      }
    }
    XFlush(dpy_);
  }

  void present(HostWindow* hw, const RECTL& r) override {
    std::lock_guard<std::mutex> lk(mu_);
    presentLocked(static_cast<X11Window*>(hw), r);
  }

  // A lost connection is not polled (it would always be readable).
  int eventFd() override { return lost_.load() ? -1 : ConnectionNumber(dpy_); }

  void processEvents() override {
    std::vector<XEvent> events;
    {
      std::lock_guard<std::mutex> lk(mu_);
      while (!goneLocked() && XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        // Auto-repeat comes as release + press at the same time: keep only the press,
        // marked as a repeat.
        if (ev.type == KeyRelease && XEventsQueued(dpy_, QueuedAfterReading)) {
          XEvent next;
          XPeekEvent(dpy_, &next);
          if (next.type == KeyPress && next.xkey.time == ev.xkey.time &&
              next.xkey.keycode == ev.xkey.keycode) {
            XNextEvent(dpy_, &next);
            next.xkey.send_event = 2;  // our mark: key was down already
            events.push_back(next);
            continue;
          }
        }
        events.push_back(ev);
      }
    }
    for (XEvent& ev : events) handle(ev);
    if (lost_.load() && !quitPosted_) {
      quitPosted_ = true;
      fprintf(stderr, "vorn: lost the connection to the display '%s'; ending\n", displayName_.c_str());
      WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
    }
  }

  // Xlib calls it once the connection is broken, instead of ending the process.
  static void connectionLost(Display*, void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
  }

  ULONG messageBox(HWND, const char* text, const char* caption, ULONG style) override {
    std::lock_guard<std::mutex> lk(mu_);
    return runBox(text, caption, style);
  }

  void alarm(ULONG) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    XBell(dpy_, 0);
    XFlush(dpy_);
  }
  // The server's bell at its own pitch: its pitch and length are the user's settings, shared
  // by every program of the screen, and are not changed for one tone.
  void beep(ULONG, ULONG) override { alarm(0); }

 private:
  // True once the connection is gone.  The server's end closing shows as the end of the
  // stream (or a hang-up) on its socket before Xlib reads it; Xlib's own finding sets it too.
  bool goneLocked() {
    if (lost_.load()) return true;
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    bool gone = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (!gone && (p.revents & POLLIN)) {
      char c;
      ssize_t n = recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (gone) lost_.store(true);
    return gone;
  }

  void presentLocked(X11Window* w, const RECTL& r) {
    if (goneLocked()) return;
    cairo_surface_flush(w->image);
    cairo_t* cr = cairo_create(w->xsurf);
    cairo_set_source_surface(cr, w->image, 0, 0);
    cairo_rectangle(cr, r.xLeft, w->cy - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(w->xsurf);
    XFlush(dpy_);
    if (presentTrace()) tracePresent(w, r);
  }

  // VORN_PRESENT_TRACE=1 logs each present to stderr with the monotonic time it reached the
  // server (the start-time harness reads it): "vorn-present <ns> <xid> <x> <y> <cx> <cy>
  // <width> <height>", the rectangle in X coordinates (y down), then the window's size.
  // Off unless set.
  static bool presentTrace() {
    static const bool on = [] {
      const char* v = getenv("VORN_PRESENT_TRACE");
      return v != nullptr && v[0] == '1';
    }();
    return on;
  }
  void tracePresent(X11Window* w, const RECTL& r) {
    XSync(dpy_, False);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "vorn-present %lld %lu %ld %ld %ld %ld %ld %ld\n",
            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, static_cast<unsigned long>(w->xid),
            static_cast<long>(r.xLeft), static_cast<long>(w->cy - r.yTop), static_cast<long>(r.xRight - r.xLeft),
            static_cast<long>(r.yTop - r.yBottom), static_cast<long>(w->cx), static_cast<long>(w->cy));
  }

  X11Window* find(::Window xid) {
    auto it = windows_.find(xid);
    return it == windows_.end() ? nullptr : it->second;
  }

  void handle(XEvent& ev) {
    HWND hwnd = 0;
    LONG cy = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (goneLocked()) return;
      X11Window* w = find(ev.xany.window);
      if (!w) return;
      hwnd = w->hwnd;
      cy = w->cy;
      switch (ev.type) {
        case Expose:
          presentLocked(w, RECTL{ev.xexpose.x, cy - ev.xexpose.y - ev.xexpose.height,
                                 ev.xexpose.x + ev.xexpose.width, cy - ev.xexpose.y});
          return;
        case MapNotify:
          w->mapped = true;
          if (w->wantFocus) {
            XSetInputFocus(dpy_, w->xid, RevertToParent, CurrentTime);
            w->wantFocus = false;
            XFlush(dpy_);
          }
          return;
        case UnmapNotify:
          w->mapped = false;
          return;
        default:
          break;
      }
    }
    switch (ev.type) {
      case ConfigureNotify: {
        LONG x, y, ncx = ev.xconfigure.width, ncy = ev.xconfigure.height;
        bool changed;
        {
          std::lock_guard<std::mutex> lk(mu_);
          X11Window* w = find(ev.xany.window);
          if (!w) return;
          int rx = 0, ry = 0;
          ::Window child;
          XTranslateCoordinates(dpy_, w->xid, RootWindow(dpy_, screen_), 0, 0, &rx, &ry, &child);
          LONG sh = DisplayHeight(dpy_, screen_);
          x = rx;
          y = sh - (ry + ncy);
          changed = ncx != w->cx || ncy != w->cy || x != w->x || y != w->y;
        }
        if (changed) hostConfigure(hwnd, x, y, ncx, ncy);
        return;
      }
      case ClientMessage:
        if (dnd(ev.xclient)) return;
        if (static_cast<Atom>(ev.xclient.message_type) == wmProtocols_ &&
            static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete_)
          hostClose(hwnd);
        return;
      case FocusIn:
        if (ev.xfocus.mode == NotifyNormal || ev.xfocus.mode == NotifyWhileGrabbed)
          hostActivate(hwnd, true);
        return;
      case PropertyNotify: {
        // The window manager minimised, maximised or restored the window.
        int report = 2;
        {
          std::lock_guard<std::mutex> lk(mu_);
          X11Window* w = find(ev.xany.window);
          if (!w) return;
          if (ev.xproperty.atom == wmState_) {
            int state = readWmStateLocked(w->xid);
            if (state == IconicState && !w->iconic) {
              w->iconic = true;
              report = -1;
            } else if (state == NormalState && w->iconic) {
              w->iconic = false;
              report = w->maximized ? 1 : 0;
            }
          } else if (ev.xproperty.atom == netWmState_) {
            bool max = readMaximizedLocked(w->xid);
            if (max != w->maximized) {
              w->maximized = max;
              report = max ? 1 : 0;
            }
          }
        }
        if (report != 2) hostState(hwnd, report);
        return;
      }
      case KeyPress:
      case KeyRelease:
        key(ev.xkey, ev.type == KeyRelease);
        return;
      case ButtonPress:
      case ButtonRelease: {
        int b = ev.xbutton.button == 1 ? 1 : ev.xbutton.button == 3 ? 2 : ev.xbutton.button == 2 ? 3 : 0;
        if (!b) return;
        MouseEvent m;
        m.action = ev.type == ButtonPress ? MouseAction::Down : MouseAction::Up;
        m.button = b;
        m.top = hwnd;
        m.pt = POINTL{ev.xbutton.x, cy - 1 - ev.xbutton.y};
        m.kc = kcFromState(ev.xbutton.state);
        inputMouse(m);
        return;
      }
      case MotionNotify: {
        MouseEvent m;
        m.action = MouseAction::Move;
        m.top = hwnd;
        m.pt = POINTL{ev.xmotion.x, cy - 1 - ev.xmotion.y};
        m.kc = kcFromState(ev.xmotion.state);
        inputMouse(m);
        return;
      }
      default:
        return;
    }
  }

  bool readMaximizedLocked(::Window xid) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool vert = false, horz = false;
    if (XGetWindowProperty(dpy_, xid, netWmState_, 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < n; ++i) {
        if (atoms[i] == netMaxVert_) vert = true;
        if (atoms[i] == netMaxHorz_) horz = true;
      }
    }
    if (data) XFree(data);
    return vert && horz;
  }

  int readWmStateLocked(::Window xid) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    int state = -1;
    if (XGetWindowProperty(dpy_, xid, wmState_, 0, 2, False, wmState_, &type, &format, &n, &after,
                           &data) == Success &&
        data && n >= 1 && format == 32)
      state = static_cast<int>(reinterpret_cast<long*>(data)[0]);
    if (data) XFree(data);
    return state;
  }

  void key(XKeyEvent& xk, bool up) {
    KeySym ks = 0;
    char buf[16];
    bool repeat = xk.send_event == 2;
    xk.send_event = False;
    int n;
    {
      std::lock_guard<std::mutex> lk(mu_);
      n = XLookupString(&xk, buf, sizeof buf, &ks, nullptr);
    }
    // The state of an event is the one before it.  A lock is turned off on the release of its
    // key, so that release still reports it on: the press already toggled it, and that stands.
    if (!(up && ks == XK_Caps_Lock)) hostSetToggle(VK_CAPSLOCK, (xk.state & LockMask) != 0);
    if (!(up && ks == XK_Num_Lock)) hostSetToggle(VK_NUMLOCK, (xk.state & Mod2Mask) != 0);
    KeyEvent e;
    e.vk = keysymToVk(ks);
    unsigned kc = xk.keycode >= 8 ? xk.keycode - 8 : 0;
    e.scan = static_cast<UCHAR>(kc < 256 ? kc : 0);
    uint32_t code = 0;
    if ((xk.state & ControlMask) && ks >= 0x20 && ks <= 0x7e) {
      code = static_cast<uint32_t>(ks);  // Ctrl+letter reports the letter
    } else if (n == 1) {
      code = static_cast<unsigned char>(buf[0]);
    } else if ((ks & 0xff000000) == 0x01000000) {
      code = static_cast<uint32_t>(ks & 0x00ffffff);
    } else if (n == 0 && ks >= 0xa0 && ks <= 0xff) {
      code = static_cast<uint32_t>(ks);
    }
    if (code) e.ch = vorn::wm::unicodeToCp850(code);
    // Navigation keys without NumLock give no character.
    if (e.ch == 0x7f) e.ch = 0;
    e.fs = static_cast<USHORT>(kcFromState(xk.state));
    // A modifier key reports itself held on press and not on release.
    if (e.vk == VK_SHIFT) e.fs = static_cast<USHORT>(up ? e.fs & ~KC_SHIFT : e.fs | KC_SHIFT);
    if (e.vk == VK_CTRL) e.fs = static_cast<USHORT>(up ? e.fs & ~KC_CTRL : e.fs | KC_CTRL);
    if (e.vk == VK_ALT) e.fs = static_cast<USHORT>(up ? e.fs & ~KC_ALT : e.fs | KC_ALT);
    if (e.ch) e.fs |= KC_CHAR;
    if (e.vk) e.fs |= KC_VIRTUALKEY;
    if (e.scan) e.fs |= KC_SCANCODE;
    if (up) e.fs |= KC_KEYUP;
    if (repeat) e.fs |= KC_PREVDOWN;
    if (!e.ch && !e.vk && !e.scan) return;
    inputKey(e);
  }

  // A modal box of its own: the rest of the program waits; its other windows still repaint.
  ULONG runBox(const char* text, const char* caption, ULONG style) {
    auto buttons = boxButtons(style);
    ULONG defIdx = std::min<ULONG>((style >> 8) & 3, static_cast<ULONG>(buttons.size()) - 1);
    ULONG cancel = 0;
    for (auto& b : buttons)
      if (b.first == MBID_CANCEL) cancel = MBID_CANCEL;
    // Without a display nobody can answer: the box is cancelled (or takes its default).
    const ULONG unanswered = cancel ? cancel : buttons[defIdx].first;
    if (goneLocked()) return unanswered;
    using namespace vorn::wm;
    // Drawn through the graphics family into an image like any window, then shown.
    std::vector<std::string> lines;
    {
      std::stringstream ss(text);
      std::string l;
      while (std::getline(ss, l)) lines.push_back(l);
      if (lines.empty()) lines.push_back("");
    }
    LONG tw = 0;
    for (auto& l : lines) tw = std::max(tw, uiTextWidth(l));
    const int bw = 72, bh = 24, gap = 10, lineH = 18;
    int cx = std::max<int>(static_cast<int>(tw) + 40,
                           static_cast<int>(buttons.size()) * (bw + gap) + gap);
    int cy = static_cast<int>(lines.size()) * lineH + 30 + bh + 20;
    int sw = DisplayWidth(dpy_, screen_), sh = DisplayHeight(dpy_, screen_);
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ExposureMask |
                   StructureNotifyMask;
    a.background_pixel = WhitePixel(dpy_, screen_);
    ::Window xid = XCreateWindow(dpy_, RootWindow(dpy_, screen_), (sw - cx) / 2, (sh - cy) / 2,
                                 cx, cy, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask | CWBackPixel, &a);
    XSetWMProtocols(dpy_, xid, &wmDelete_, 1);
    std::string latin1;
    for (unsigned char c : std::string(caption)) {
      uint32_t code = cp850ToUnicode(c);
      latin1 += code < 0x100 ? static_cast<char>(code) : '?';
    }
    std::string utf8 = cp850ToUtf8(caption);
    XStoreName(dpy_, xid, latin1.c_str());
    XChangeProperty(dpy_, xid, netWmName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    cairo_surface_t* surf = cairo_xlib_surface_create(dpy_, xid, DefaultVisual(dpy_, screen_), cx, cy);
    cairo_surface_t* img = resizeImage(nullptr, cx, cy);
    XMapRaised(dpy_, xid);
    // Button i's rectangle, PM orientation.
    auto buttonRect = [&](size_t i) {
      int total = static_cast<int>(buttons.size()) * bw + (static_cast<int>(buttons.size()) - 1) * gap;
      LONG x = (cx - total) / 2 + static_cast<int>(i) * (bw + gap);
      return RECTL{x, 12, x + bw, 12 + bh};
    };
    {
      RECTL all{0, 0, cx, cy};
      HPS hps = vornGpiCreateSurfacePS(img, &all, nullptr, 0);
      if (hps) {
        uiPrepare(hps);
        uiFill(hps, all, WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0));
        LONG fg = WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0);
        for (size_t i = 0; i < lines.size(); ++i)
          uiText(hps, 20, cy - 26 - lineH * static_cast<LONG>(i), lines[i], fg);
        for (size_t i = 0; i < buttons.size(); ++i) {
          RECTL r = buttonRect(i);
          uiFill(hps, r, WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONMIDDLE, 0));
          uiFrame(hps, r, fg);
          if (i == defIdx) uiFrame(hps, RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1}, fg);
          LONG w = uiTextWidth(buttons[i].second);
          uiText(hps, r.xLeft + (bw - w) / 2, r.yBottom + bh / 2 - uiTextAscent() / 2 + 1,
                 buttons[i].second, fg);
        }
        vornGpiDestroySurfacePS(hps);
      }
    }
    auto draw = [&] {
      cairo_surface_flush(img);
      cairo_t* cr = cairo_create(surf);
      cairo_set_source_surface(cr, img, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(surf);
      XFlush(dpy_);
    };
    ULONG result = 0;
    KeySym pressed = NoSymbol;
    while (!result) {
      // XNextEvent would wait for ever, or read an empty queue, once the connection is gone.
      if (goneLocked() || !XPending(dpy_)) {
        if (goneLocked()) {
          result = unanswered;
          break;
        }
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.xany.window != xid) {
        if (ev.type == Expose) {
          if (X11Window* w = find(ev.xany.window))
            presentLocked(w, RECTL{0, 0, w->cx, w->cy});
        }
        continue;  // the box is modal: other input is dropped
      }
      switch (ev.type) {
        case Expose: draw(); break;
        case MapNotify: XSetInputFocus(dpy_, xid, RevertToParent, CurrentTime); break;
        case ButtonPress:
          for (size_t i = 0; i < buttons.size(); ++i) {
            RECTL r = buttonRect(i);
            LONG py = cy - 1 - ev.xbutton.y;
            if (ev.xbutton.x >= r.xLeft && ev.xbutton.x < r.xRight && py >= r.yBottom &&
                py < r.yTop)
              result = buttons[i].first;
          }
          break;
        case KeyPress:
          pressed = XLookupKeysym(&ev.xkey, 0);
          break;
        case KeyRelease: {
          // Answer on the release of the key that was pressed here, so that its release
          // does not land in whatever window comes next.
          KeySym ks = XLookupKeysym(&ev.xkey, 0);
          if (ks != pressed) break;
          if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_space) result = buttons[defIdx].first;
          if (ks == XK_Escape && cancel) result = cancel;
          break;
        }
        case ClientMessage:
          if (static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete_)
            result = cancel ? cancel : buttons[defIdx].first;
          break;
        default: break;
      }
    }
    cairo_surface_destroy(surf);
    cairo_surface_destroy(img);
    XDestroyWindow(dpy_, xid);
    XFlush(dpy_);
    return result;
  }

  std::mutex mu_;
  std::map<unsigned, Cursor> cursors_;  // font cursors by shape, made once
  Display* dpy_;
  std::atomic<bool> lost_{false};
  std::vector<cairo_surface_t*> abandoned_;  // surfaces of windows destroyed after the loss
  bool quitPosted_ = false;  // the polling thread's own
  std::string displayName_ = DisplayString(dpy_);
  int screen_;
  Atom wmProtocols_, wmDelete_, wmState_, netWmName_, utf8_, netWmState_, netMaxVert_,
      netMaxHorz_;
  std::map<::Window, X11Window*> windows_;
  X11Clipboard clip_;

  // ---- Files dropped by other programs (XDND, inbound only) ----
  Atom xdndAware_, xdndEnter_, xdndPosition_, xdndStatus_, xdndLeave_, xdndDrop_, xdndFinished_,
      xdndTypeList_, xdndActionCopy_, uriList_;
  ::Window dndSource_ = 0;
  bool dndOffersUris_ = false;
  bool dndAsked_ = false;  // the file list was fetched (at the first position)
  bool dndActive_ = false; // and the window manager took it as a drag

  void dndReply(::Window to, Atom type, long l1, long l2, long l4, ::Window self) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(self);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[4] = l4;
    std::lock_guard<std::mutex> lk(mu_);
    if (goneLocked()) return;
    XSendEvent(dpy_, to, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  void dndReset() {
    dndSource_ = 0;
    dndOffersUris_ = dndAsked_ = dndActive_ = false;
  }

  // An XDND message to one of our windows; false for any other client message.
  bool dnd(const XClientMessageEvent& m) {
    Atom t = static_cast<Atom>(m.message_type);
    ::Window self = m.window;
    ::Window source = static_cast<::Window>(m.data.l[0]);
    if (t == xdndEnter_) {
      if (dndActive_) vorn::wm::dndLeave();
      dndReset();
      dndSource_ = source;
      std::vector<Atom> types;
      if (m.data.l[1] & 1) {
        std::lock_guard<std::mutex> lk(mu_);
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, source, xdndTypeList_, 0, 1024, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success && data && format == 32) {
          const auto* a = reinterpret_cast<const Atom*>(data);
          types.assign(a, a + count);
        }
        if (data) XFree(data);
      } else {
        for (int i = 2; i < 5; ++i) types.push_back(static_cast<Atom>(m.data.l[i]));
      }
      dndOffersUris_ = std::find(types.begin(), types.end(), uriList_) != types.end();
      return true;
    }
    if (t == xdndPosition_) {
      if (source != dndSource_) return true;
      if (!dndAsked_) {
        dndAsked_ = true;
        std::string list;
        std::vector<std::string> paths;
        if (dndOffersUris_ &&
            clip_.convert("XdndSelection", "text/uri-list", static_cast<unsigned long>(m.data.l[3]),
                          &list) &&
            uriListToPaths(list, &paths))
          dndActive_ = vorn::wm::dndEnter(paths);
      }
      bool accept = false;
      if (dndActive_) {
        LONG sh;
        {
          std::lock_guard<std::mutex> lk(mu_);
          sh = DisplayHeight(dpy_, screen_);
        }
        long xy = m.data.l[2];
        POINTL pt{static_cast<LONG>((xy >> 16) & 0xffff), sh - 1 - static_cast<LONG>(xy & 0xffff)};
        accept = SHORT1FROMMR(vorn::wm::dndOver(pt)) == 1;  // DOR_DROP
      }
      // Bit 1: send every position, the answer may change inside the window.
      dndReply(source, xdndStatus_, (accept ? 1 : 0) | 2, 0, accept ? long(xdndActionCopy_) : 0, self);
      return true;
    }
    if (t == xdndLeave_) {
      if (source == dndSource_ && dndActive_) vorn::wm::dndLeave();
      if (source == dndSource_) dndReset();
      return true;
    }
    if (t == xdndDrop_) {
      if (source != dndSource_) return true;
      bool accepted = dndActive_ && vorn::wm::dndDrop();
      dndReset();
      dndReply(source, xdndFinished_, accepted ? 1 : 0, accepted ? long(xdndActionCopy_) : 0, 0,
               self);
      return true;
    }
    return false;
  }
};

// Xlib's own handler for a broken connection prints its diagnosis; the host says it once in
// its own words (processEvents).
int quietIoError(Display*) { return 0; }

}  // namespace

Host* createX11Host(std::string* error) {
  XInitThreads();
  XSetIOErrorHandler(quietIoError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* disp = getenv("DISPLAY");
    if (error) *error = std::string("cannot open display '") + (disp ? disp : "") + "'";
    return nullptr;
  }
  return new X11Host(d);
}

}  // namespace vorn::host
