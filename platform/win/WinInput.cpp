// Input from the host turned into messages (WM_CHAR, buttons, clicks, double clicks,
// motion start and end, context menu), key state, system values and colours, alarms and
// message boxes, and the input test hooks.

#include "WinInternal.h"
#include "WinCtl.h"

#include <algorithm>
#include <cstdlib>

namespace vorn::wm {

HWND windowFromScreenPointLocked(POINTL p);
HWND windowFromTopPointLocked(Window* top, POINTL p);
bool isMenuWindow(HWND hwnd);

namespace {

void initSysValuesLocked() {
  State& s = st();
  static bool done = false;
  if (done) return;
  done = true;
  LONG* v = s.sysValues;
  v[SV_DBLCLKTIME] = 500;
  v[SV_CXDBLCLK] = 4;
  v[SV_CYDBLCLK] = 4;
  v[SV_CXSIZEBORDER] = 4;
  v[SV_CYSIZEBORDER] = 4;
  v[SV_ALARM] = 1;
  v[SV_CURSORRATE] = 500;
  v[SV_FIRSTSCROLLRATE] = 200;
  v[SV_SCROLLRATE] = 50;
  v[SV_WARNINGFREQ] = 1000;
  v[SV_NOTEFREQ] = 2000;
  v[SV_ERRORFREQ] = 200;
  v[SV_WARNINGDURATION] = 50;
  v[SV_NOTEDURATION] = 50;
  v[SV_ERRORDURATION] = 50;
  v[SV_CXVSCROLL] = 16;
  v[SV_CYHSCROLL] = 16;
  v[SV_CYVSCROLLARROW] = 16;
  v[SV_CXHSCROLLARROW] = 16;
  v[SV_CXBORDER] = 1;
  v[SV_CYBORDER] = 1;
  v[SV_CXDLGFRAME] = 3;
  v[SV_CYDLGFRAME] = 3;
  v[SV_CYTITLEBAR] = 20;
  v[SV_CYVSLIDER] = 16;
  v[SV_CXHSLIDER] = 16;
  v[SV_CXMINMAXBUTTON] = 20;
  v[SV_CYMINMAXBUTTON] = 20;
  v[SV_CYMENU] = 20;
  v[SV_CXICON] = 32;
  v[SV_CYICON] = 32;
  v[SV_CXPOINTER] = 32;
  v[SV_CYPOINTER] = 32;
  v[SV_CMOUSEBUTTONS] = 3;
  v[SV_POINTERLEVEL] = 0;
  v[SV_CTIMERS] = 1000;
  v[SV_MOUSEPRESENT] = 1;
  v[SV_CXBYTEALIGN] = 1;
  v[SV_CYBYTEALIGN] = 1;
  v[SV_INSERTMODE] = 1;
}

MPARAM mousePoint(POINTL p) {
  return MPFROM2SHORT(static_cast<SHORT>(p.x), static_cast<SHORT>(p.y));
}

struct PendingInput {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
};

}  // namespace

LONG sysValueLocked(LONG i) {
  initSysValuesLocked();
  return st().sysValues[i];
}

LONG sysValue(LONG i) {
  std::lock_guard<std::mutex> lk(st().mu);
  return sysValueLocked(i);
}

}  // namespace vorn::wm

using namespace vorn::wm;

namespace vorn::host {

void inputKey(const KeyEvent& e) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  initSysValuesLocked();
  bool up = (e.fs & KC_KEYUP) != 0;
  USHORT fs = e.fs;
  // A shift key released with no other key in between is a lone key.
  bool shiftKey = e.vk == VK_SHIFT || e.vk == VK_CTRL || e.vk == VK_ALT || e.vk == VK_ALTGRAF;
  if (up && shiftKey && s.lastKeyPress && s.lastKeyVk == e.vk) fs |= KC_LONEKEY;
  s.lastKeyVk = e.vk;
  s.lastKeyPress = !up;
  if (e.vk && e.vk < 256) {
    if (up) {
      s.keyDown[e.vk] = false;
    } else {
      if (!s.keyDown[e.vk] || !(fs & KC_PREVDOWN)) {
        if (e.vk == VK_CAPSLOCK || e.vk == VK_NUMLOCK || e.vk == VK_SCRLLOCK)
          s.keyToggle[e.vk] = !s.keyToggle[e.vk];
        if (e.vk == VK_INSERT && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT)))
          s.sysValues[SV_INSERTMODE] = !s.sysValues[SV_INSERTMODE];
      }
      s.keyDown[e.vk] = true;
    }
  }
  if (e.vk != VK_SHIFT) s.keyDown[VK_SHIFT] = (fs & KC_SHIFT) != 0;
  if (e.vk != VK_CTRL) s.keyDown[VK_CTRL] = (fs & KC_CTRL) != 0;
  if (e.vk != VK_ALT) s.keyDown[VK_ALT] = (fs & KC_ALT) != 0;
  // The key goes to the window that has the focus when it is taken from the queue, not when
  // it arrives: keys typed while the program is busy (opening the window they are meant
  // for) reach that window, in order.  It waits in the queue of the focus window's thread
  // meanwhile, or of the thread it comes from (the one serving the screen) when nothing has
  // the focus yet.
  Window* w = lookupLocked(s.focus ? s.focus : s.active);
  Queue* q = w ? w->q : currentQueue();
  for (size_t i = 0; !q && i < s.queues.size(); ++i)
    if (s.queues[i]->pollsHost) q = s.queues[i];
  if (!q) return;
  ULONG m1 = fs | (static_cast<ULONG>(e.repeat) << 16) | (static_cast<ULONG>(e.scan) << 24);
  ULONG m2 = e.ch | (static_cast<ULONG>(e.vk) << 16);
  QMSG m{0, WM_CHAR, MPFROMLONG(m1), MPFROMLONG(m2), nowMs(), s.pointer, kRouteToFocus};
  q->input.push_back(m);
  wakeLocked(q);
}

void inputMouse(const MouseEvent& e) {
  State& s = st();
  std::vector<PendingInput> out;
  HWND activateTop = 0;
  bool dismiss = false;
  HWND target = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    initSysValuesLocked();
    POINTL screen = e.pt;
    Window* top = e.top ? lookupLocked(e.top) : nullptr;
    if (e.top && !top) return;
    if (top) {
      POINTL o = screenOriginLocked(top);
      screen.x += o.x;
      screen.y += o.y;
    }
    s.pointer = screen;
    if (s.capture && lookupLocked(s.capture)) {
      target = s.capture;
    } else if (top) {
      target = windowFromTopPointLocked(top, e.pt);
    } else {
      target = windowFromScreenPointLocked(screen);
    }
    Window* w = lookupLocked(target);
    if (!w) {
      if (e.action == MouseAction::Down) dismiss = true;
      target = 0;
    } else {
      POINTL o = screenOriginLocked(w);
      POINTL local{screen.x - o.x, screen.y - o.y};
      MPARAM mp2 = MPFROM2SHORT(HT_NORMAL, e.kc & (KC_SHIFT | KC_CTRL | KC_ALT));
      int b = std::clamp(e.button, 1, 3);
      State::Button& bs = s.buttons[b];
      ULONG base = b == 1 ? WM_BUTTON1DOWN : b == 2 ? WM_BUTTON2DOWN : WM_BUTTON3DOWN;
      ULONG motionBase = b == 1 ? WM_BUTTON1MOTIONSTART
                         : b == 2 ? WM_BUTTON2MOTIONSTART
                                  : WM_BUTTON3MOTIONSTART;
      switch (e.action) {
        case MouseAction::Move:
          out.push_back({target, WM_MOUSEMOVE, mousePoint(local), mp2});
          for (int i = 1; i <= 3; ++i) {
            State::Button& o2 = s.buttons[i];
            if (!o2.down || o2.moved) continue;
            if (std::abs(screen.x - o2.downPt.x) > s.sysValues[SV_CXDBLCLK] ||
                std::abs(screen.y - o2.downPt.y) > s.sysValues[SV_CYDBLCLK]) {
              o2.moved = true;
              ULONG ms = i == 1 ? WM_BUTTON1MOTIONSTART
                         : i == 2 ? WM_BUTTON2MOTIONSTART
                                  : WM_BUTTON3MOTIONSTART;
              out.push_back({target, ms, mousePoint(local), mp2});
            }
          }
          break;
        case MouseAction::Down: {
          auto now = Clock::now();
          auto limit = std::chrono::milliseconds(s.sysValues[SV_DBLCLKTIME]);
          bool dbl = !bs.lastWasDbl && bs.lastDownHwnd == target && now - bs.lastDown <= limit &&
                     std::abs(screen.x - bs.lastDownPt.x) <= s.sysValues[SV_CXDBLCLK] &&
                     std::abs(screen.y - bs.lastDownPt.y) <= s.sysValues[SV_CYDBLCLK];
          out.push_back({target, dbl ? base + 2 : base, mousePoint(local), mp2});
          // Buttons 1 and 2 held together make a chord, told once when the second goes down.
          if ((b == 1 && s.buttons[2].down) || (b == 2 && s.buttons[1].down))
            out.push_back({target, WM_CHORD, mousePoint(local), mp2});
          bs.lastWasDbl = dbl;
          bs.lastDown = now;
          bs.lastDownHwnd = target;
          bs.lastDownPt = screen;
          bs.down = true;
          bs.moved = false;
          bs.downPt = screen;
          bs.hwnd = target;
          s.keyDown[b] = true;
          Window* t = topLevelLocked(w);
          if (t && t->hwnd != s.active && !t->menu) activateTop = t->hwnd;
          if (!t || !t->menu) dismiss = true;
          break;
        }
        case MouseAction::Up:
          out.push_back({target, base + 1, mousePoint(local), mp2});
          if (bs.down) {
            if (bs.moved) {
              out.push_back({target, motionBase + 1, mousePoint(local), mp2});
            } else {
              out.push_back({target, motionBase + 2, mousePoint(local), mp2});
              if (b == 2)
                out.push_back({target, WM_CONTEXTMENU, mousePoint(local), MPFROM2SHORT(0, TRUE)});
            }
          }
          bs.down = false;
          s.keyDown[b] = false;
          break;
      }
    }
  }
  bool menus;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    menus = s.menusOpen;
  }
  if (dismiss && menus && !isMenuWindow(target)) dismissMenus(0);
  if (activateTop) WinSetActiveWindow(HWND_DESKTOP, activateTop);
  std::lock_guard<std::mutex> lk(s.mu);
  for (const PendingInput& p : out) {
    Window* w = lookupLocked(p.hwnd);
    if (!w) continue;
    QMSG m{p.hwnd, p.msg, p.mp1, p.mp2, nowMs(), s.pointer, 0};
    // The pointer's moves are not queued one by one: a move not yet taken is replaced by the
    // newer one, so a slow window sees where the pointer is, not where it was.
    auto& in = w->q->input;
    if (p.msg == WM_MOUSEMOVE && !in.empty() && in.back().msg == WM_MOUSEMOVE &&
        in.back().hwnd == p.hwnd)
      in.back() = m;
    else
      in.push_back(m);
    wakeLocked(w->q);
  }
}

}  // namespace vorn::host

// ---- Key state and system values --------------------------------------------------------

LONG WinGetKeyState(HWND, LONG vkey) {
  if (vkey <= 0 || vkey >= 256) return 0;
  std::lock_guard<std::mutex> lk(st().mu);
  LONG r = 0;
  if (st().keyDown[vkey]) r |= 0x8000;
  if (st().keyToggle[vkey]) r |= 0x0001;
  return r;
}

LONG WinGetPhysKeyState(HWND hwnd, LONG sc) { return WinGetKeyState(hwnd, sc); }

LONG WinQuerySysValue(HWND, LONG i) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  initSysValuesLocked();
  if (i == SV_CXSCREEN || i == SV_CXFULLSCREEN) return s.host ? s.host->screenSize().cx : 1024;
  if (i == SV_CYSCREEN || i == SV_CYFULLSCREEN) return s.host ? s.host->screenSize().cy : 768;
  if (i < 0 || i >= SV_CSYSVALUES) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  return s.sysValues[i];
}

BOOL WinSetSysValue(HWND, LONG i, LONG v) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  initSysValuesLocked();
  if (i < 0 || i >= SV_CSYSVALUES || i == SV_CXSCREEN || i == SV_CYSCREEN) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  s.sysValues[i] = v;
  return TRUE;
}

LONG WinQuerySysColor(HWND, LONG clr, LONG) {
  static const LONG colors[] = {
      // from SYSCLR_SHADOWHILITEBGND (-50) up to SYSCLR_HELPHILITE (-10)
      0x808080,  // -50 shadow hilite background
      0xFFFFFF,  // -49 shadow hilite foreground
      0x000000,  // -48 shadow text
      0xFFFFFF,  // -47 entry field
      0x808080,  // -46 menu disabled text
      0xFFFFFF,  // -45 menu hilite
      0x000080,  // -44 menu hilite background
      0xFFFFFF,  // -43 page background
      0xFFFFFF,  // -42 field background
      0xFFFFFF,  // -41 button light
      0xCCCCCC,  // -40 button middle
      0x808080,  // -39 button dark
      0x000000,  // -38 button default
      0x808080,  // -37 title bottom
      0x808080,  // -36 shadow
      0x000000,  // -35 icon text
      0xCCCCCC,  // -34 dialog background
      0xFFFFFF,  // -33 hilite foreground
      0x000080,  // -32 hilite background
      0xCCCCCC,  // -31 inactive title text background
      0x000080,  // -30 active title text background
      0x000000,  // -29 inactive title text
      0xFFFFFF,  // -28 active title text
      0x000000,  // -27 output text
      0x000000,  // -26 window static text
      0xE0E0E0,  // -25 scroll bar
      0x408080,  // -24 background (desktop)
      0x000080,  // -23 active title
      0xCCCCCC,  // -22 inactive title
      0xCCCCCC,  // -21 menu
      0xFFFFFF,  // -20 window
      0x000000,  // -19 window frame
      0x000000,  // -18 menu text
      0x000000,  // -17 window text
      0xFFFFFF,  // -16 title text
      0xCCCCCC,  // -15 active border
      0xCCCCCC,  // -14 inactive border
      0xFFFFE0,  // -13 application workspace
      0xFFFFE0,  // -12 help background
      0x000000,  // -11 help text
      0x000080,  // -10 help hilite
  };
  if (clr < SYSCLR_SHADOWHILITEBGND || clr > SYSCLR_HELPHILITE) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  return colors[clr - SYSCLR_SHADOWHILITEBGND];
}

BOOL WinAlarm(HWND, ULONG rgfType) {
  vorn::host::Host* h;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    h = st().host;
  }
  if (!h || rgfType > WA_ERROR) return FALSE;
  h->alarm(rgfType);
  return TRUE;
}

ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG flStyle) {
  vorn::host::Host* h;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    h = st().host;
  }
  if (!h) {
    setError(PMERR_HOST_UNAVAILABLE);
    return MBID_ERROR;
  }
  // On a screen, with a queue to run it on, the box is one of the layer's dialogs; the
  // headless host answers for tests.
  if (std::string(h->name()) != "headless" && currentQueue())
    return ctl::dialogMessageBox(hwndOwner, pszText, pszCaption, flStyle);
  return h->messageBox(hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "", flStyle);
}

// ---- Test hooks -------------------------------------------------------------------------

void vornTestInjectKey(USHORT fs, USHORT ch, USHORT vk, UCHAR scan) {
  vorn::host::KeyEvent e;
  e.fs = fs;
  e.ch = ch;
  e.vk = vk;
  e.scan = scan;
  vorn::host::inputKey(e);
}

void vornTestTypeKey(USHORT ch, USHORT vk, UCHAR scan, ULONG modifiers) {
  USHORT fs = static_cast<USHORT>(modifiers & (KC_SHIFT | KC_CTRL | KC_ALT));
  if (ch) fs |= KC_CHAR;
  if (vk) fs |= KC_VIRTUALKEY;
  if (scan) fs |= KC_SCANCODE;
  vornTestInjectKey(fs, ch, vk, scan);
  vornTestInjectKey(fs | KC_KEYUP, ch, vk, scan);
}

void vornTestInjectMouse(vorn::host::MouseAction action, int button, LONG x, LONG y, ULONG kc) {
  vorn::host::MouseEvent e;
  e.action = action;
  e.button = button;
  e.pt = POINTL{x, y};
  e.kc = kc;
  vorn::host::inputMouse(e);
}

BOOL vornTestClickWindow(HWND hwnd, LONG x, LONG y, int button, ULONG kc) {
  POINTL p{x, y};
  if (!WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1)) return FALSE;
  vornTestInjectMouse(vorn::host::MouseAction::Move, 0, p.x, p.y, kc);
  vornTestInjectMouse(vorn::host::MouseAction::Down, button, p.x, p.y, kc);
  vornTestInjectMouse(vorn::host::MouseAction::Up, button, p.x, p.y, kc);
  return TRUE;
}

void vorn::host::hostSetToggle(LONG vk, bool on) {
  if (vk <= 0 || vk >= 256) return;
  std::lock_guard<std::mutex> lk(st().mu);
  st().keyToggle[vk] = on;
}

void vornTestSetKeyToggle(LONG vk, BOOL on) { vorn::host::hostSetToggle(vk, on != 0); }
