// Positions and sizes, z-order, showing, enabling, focus, activation, capture, mapping of
// points, and the default window procedure.

#include "WinInternal.h"

#include <algorithm>

namespace vorn::wm {

namespace {

// Placement, visibility, z-order, focus and activation are changed here on one shared state
// guarded by st().mu. The changing functions edit under the mutex, release it and then send
// messages, because a handler may call back in and the mutex cannot be taken twice by one thread.
// Moves, sizes and showing meet in setWindowPosInternal, which goes on to activateInternal or
// activateNext when the active window has to change; activateInternal in turn ends in
// setFocusInternal. The fromHost flag marks changes that began on the host's side and decides what
// is passed back to it. Functions whose names end in Locked expect the caller to hold the mutex.
SIZEL screenSizeLocked() {
  State& s = st();
  return s.host ? s.host->screenSize() : SIZEL{1024, 768};
}

// Lists run from the topmost window down, so the first hit wins. The point is in the coordinates
// of the windows' parent and is shifted by each window's origin before its children are searched.
HWND hitTestLocked(const std::vector<HWND>& list, POINTL p, bool deep, bool enabledOnly) {
  for (HWND h : list) {
    Window* c = lookupLocked(h);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    // The right and top edges are outside: a window with x = 10 and cx = 5 covers 10 to 14, so
    // neighbours that touch do not both claim a point.
    if (p.x < c->x || p.y < c->y || p.x >= c->x + c->cx || p.y >= c->y + c->cy) continue;
    // A disabled window ends the search instead of letting the point through to what lies behind
    // it. The caller one level up then settles for the parent, while a disabled top-level window
    // gives 0.
    if (enabledOnly && (c->style & WS_DISABLED)) return 0;
    if (deep && !(c->style & WS_MINIMIZED)) {
      HWND d = hitTestLocked(c->children, POINTL{p.x - c->x, p.y - c->y}, true, enabledOnly);
      if (d) return d;
    }
    return h;
  }
  return 0;
}

void activateInternal(HWND hwnd, bool fromHost);

}  // namespace

void activateNext(HWND gone);

// Activity is kept per level: a top-level frame is compared with the global active window, an
// inner frame with its parent's activeFrame. An inner frame can therefore count as active while
// its top-level window does not.
bool frameActiveLocked(const Window* f) {
  if (!f) return false;
  if (f->parent == HWND_DESKTOP) return st().active == f->hwnd;
  const Window* p = lookupLocked(f->parent);
  return p && p->activeFrame == f->hwnd;
}

// The search starts with the window itself, so a frame is its own answer. It takes the mutex, so a
// caller must not be holding it.
HWND frameOf(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  for (Window* w = lookupLocked(hwnd); w; w = lookupLocked(w->parent))
    if (w->frame) return w->hwnd;
  return 0;
}

// The window under a screen point (PM orientation), the deepest enabled one.
HWND windowFromScreenPointLocked(POINTL p) {
  return hitTestLocked(st().desktopChildren, p, true, true);
}

// Points outside the top-level window, and points that hit no enabled child, still go to the
// top-level window, so the result is not 0.
HWND windowFromTopPointLocked(Window* top, POINTL p) {
  if (p.x < 0 || p.y < 0 || p.x >= top->cx || p.y >= top->cy) return top->hwnd;
  HWND d = hitTestLocked(top->children, p, true, true);
  return d ? d : top->hwnd;
}

// The change is made in one go under the mutex and compared with the old state; the host is told
// and areas are invalidated there too. WM_SHOW, WM_WINDOWPOSCHANGED and activation follow once the
// mutex is free. Minimise, maximise and restore exclude each other, in that order of precedence,
// and one that would change nothing falls through to a plain move and size.
BOOL setWindowPosInternal(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl,
                          bool fromHost) {
  State& s = st();
  // Element 0 is the new state and element 1 the old one. The array lives on the stack, which is
  // enough because WM_WINDOWPOSCHANGED is sent and not posted.
  SWP change[2]{};
  ULONG awp = 0;
  bool shown = false, hidden = false, created = false;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    created = w->created;
    // SWP holds cy before cx and y before x, so the values must be given in that order.
    SWP old{0, w->cy, w->cx, w->y, w->x, 0, hwnd, 0, 0};
    bool wasVisible = (w->style & WS_VISIBLE) != 0;
    bool wasMin = (w->style & WS_MINIMIZED) != 0, wasMax = (w->style & WS_MAXIMIZED) != 0;
    bool topLevel = w->parent == HWND_DESKTOP;
    // The other values are -1 for minimised, 0 for restored and 1 for maximised, the same signs
    // that hostState takes.
    int state = 2;  // unchanged
    // Position and size given with a minimise or maximise are where a restore goes back to.
    auto givenRestore = [&] {
      if (fl & SWP_MOVE) {
        w->restore.x = x;
        w->restore.y = y;
      }
      if (fl & SWP_SIZE) {
        w->restore.cx = std::max<LONG>(cx, 0);
        w->restore.cy = std::max<LONG>(cy, 0);
      }
    };
    if ((fl & SWP_MINIMIZE) && !wasMin) {
      // A maximised window already has its normal rectangle in restore. Saving again here would
      // replace it with the maximised size, and a later restore could not get back.
      if (!wasMax) w->restore = SWP{0, w->cy, w->cx, w->y, w->x, 0, hwnd, 0, 0};
      givenRestore();
      w->style = (w->style | WS_MINIMIZED) & ~WS_MAXIMIZED;
      if (!topLevel && w->frame && w->frame->icon) {
        // An inner frame with an icon becomes its icon, in a row along its parent's bottom.
        LONG side = sysValueLocked(SV_CXICON) + 8, n = 0;
        if (std::vector<HWND>* sibs = childListLocked(w->parent))
          for (HWND h : *sibs)
            if (Window* o = lookupLocked(h); o && o != w && (o->style & WS_MINIMIZED) && o->frame && o->frame->icon) ++n;
        // n counts the siblings that are already icons. With a side of 40 and two of them, the new
        // icon goes to 4 + 2 * 44 = 92.
        w->x = 4 + n * (side + 4);
        w->y = 4;
        w->cx = side;
        w->cy = side;
      }
      awp |= AWP_MINIMIZED;
      state = -1;
    } else if ((fl & SWP_MAXIMIZE) && !wasMax) {
      if (!wasMin) w->restore = SWP{0, w->cy, w->cx, w->y, w->x, 0, hwnd, 0, 0};
      givenRestore();
      w->style = (w->style | WS_MAXIMIZED) & ~WS_MINIMIZED;
      if (topLevel) {
        SIZEL sz = screenSizeLocked();
        w->x = 0;
        w->y = 0;
        w->cx = sz.cx;
        w->cy = sz.cy;
      } else if (Window* p = lookupLocked(w->parent)) {
        w->x = 0;
        w->y = 0;
        w->cx = p->cx;
        w->cy = p->cy;
      }
      awp |= AWP_MAXIMIZED;
      state = 1;
    } else if ((fl & SWP_RESTORE) && (wasMin || wasMax)) {
      // A restore takes all four values from the saved rectangle; a position or size passed along
      // with it is not used.
      w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
      w->x = w->restore.x;
      w->y = w->restore.y;
      w->cx = w->restore.cx;
      w->cy = w->restore.cy;
      awp |= AWP_RESTORED;
      state = 0;
    } else {
      if (fl & SWP_SIZE) {
        w->cx = std::max<LONG>(cx, 0);
        w->cy = std::max<LONG>(cy, 0);
      }
      if (fl & SWP_MOVE) {
        w->x = x;
        w->y = y;
      }
    }
    bool zorder = false;
    if (fl & SWP_ZORDER) {
      std::vector<HWND>* list = childListLocked(w->parent);
      // Placing a window behind itself is skipped: once it is taken out of the list, it could not
      // be found there as the reference.
      if (list && behind != hwnd) {
        std::vector<HWND> before = *list;
        list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
        auto it = list->begin();
        if (behind == HWND_BOTTOM) {
          it = list->end();
        } else if (behind != HWND_TOP && behind != 0) {
          // The window goes directly after the one named: C placed behind A turns A, B, C into A,
          // C, B. A handle that is not a sibling puts it on top.
          auto b = std::find(list->begin(), list->end(), behind);
          it = b == list->end() ? list->begin() : b + 1;
        }
        list->insert(it, hwnd);
        zorder = before != *list;
      }
    }
    // The two flags record real transitions, so showing a window that is already visible sends no
    // WM_SHOW.
    if ((fl & SWP_SHOW) && !wasVisible) {
      w->style |= WS_VISIBLE;
      shown = true;
    } else if ((fl & SWP_HIDE) && wasVisible) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    bool sized = w->cx != old.cx || w->cy != old.cy;
    bool moved = w->x != old.x || w->y != old.y;
    bool isVisible = (w->style & WS_VISIBLE) != 0;
    Region all;
    all.add(RECTL{0, 0, w->cx, w->cy});
    if (topLevel) {
      if (w->host && s.host) {
        if ((sized || moved) && !fromHost) s.host->moveWindow(w->host, w->x, w->y, w->cx, w->cy);
        if (sized && fromHost) s.host->moveWindow(w->host, w->x, w->y, w->cx, w->cy);
        if (state != 2 && !fromHost) s.host->setState(w->host, state);
        if ((shown || hidden) && !fromHost)
          s.host->showWindow(w->host, isVisible, isVisible && (fl & SWP_ACTIVATE));
      }
      if (sized || shown || state != 2) invalidateLocked(w, all, true);
    } else if (!(fl & SWP_NOREDRAW) &&
               (sized || moved || shown || hidden || zorder || state != 2)) {
      Window* p = lookupLocked(w->parent);
      if (p) {
        Region r;
        // The parent repaints both the old and the new place, so that what a moved or hidden
        // window uncovered is drawn again.
        if (wasVisible) r.add(RECTL{old.x, old.y, old.x + old.cx, old.y + old.cy});
        if (isVisible) r.add(RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy});
        invalidateLocked(p, r, true);
      }
      if (isVisible) invalidateLocked(w, all, true);
    }
    if (hidden && (s.focus == hwnd)) s.focus = 0;
    // The reported flags tell what really changed: a move to the same position loses SWP_MOVE,
    // while a maximise that alters the rectangle gains SWP_SIZE or SWP_MOVE though the caller gave
    // neither.
    ULONG eff = fl & ~(SWP_SIZE | SWP_MOVE);
    if (sized) eff |= SWP_SIZE;
    if (moved) eff |= SWP_MOVE;
    change[0] = SWP{eff, w->cy, w->cx, w->y, w->x, behind, hwnd, 0, 0};
    change[1] = old;
    refreshDCsLocked();
  }
  // A window still being created has its state changed but is sent no messages about it.
  if (created) {
    if (shown || hidden) WinSendMsg(hwnd, WM_SHOW, MPFROMLONG(shown ? TRUE : FALSE), 0);
    if (change[0].fl & (SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_HIDE | SWP_MINIMIZE |
                        SWP_MAXIMIZE | SWP_RESTORE))
      WinSendMsg(hwnd, WM_WINDOWPOSCHANGED, MPFROMP(change), MPFROMLONG(awp));
  }
  // Activation comes after the style has changed, because activateInternal asks the host to raise
  // only a window that has WS_VISIBLE.
  if (fl & SWP_ACTIVATE) activateInternal(hwnd, fromHost);
  if (hidden || (fl & SWP_MINIMIZE)) {
    bool wasActive;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      // The active window is read again here, since the handlers run above may have changed it.
      wasActive = s.active == hwnd;
    }
    if (wasActive) activateNext(hwnd);
  }
  return TRUE;
}

// Messages go out in a fixed order: the old window loses the focus, inner frames change, the
// top-level window is activated if asked, and the new window gains the focus. A handle of 0 takes
// the focus away from all windows.
BOOL setFocusInternal(HWND hwnd, bool activateFrame) {
  State& s = st();
  HWND old, newTop = 0;
  struct InnerChange {
    HWND frame, other;
    bool active;
  };
  std::vector<InnerChange> innerChanges;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* w = nullptr;
    if (hwnd) {
      w = lookupLocked(hwnd);
      if (!w) {
        setError(PMERR_INVALID_HWND);
        return FALSE;
      }
    }
    // The program cannot take the keyboard into a window whose frame is disabled behind a
    // modal dialog (a view rearranging itself on a change while an error box is up): the
    // dialog keeps it.
    if (w && activateFrame) {
      Window* t = topLevelLocked(w);
      if (t && (t->style & WS_DISABLED) && t->hwnd != s.active && lookupLocked(s.active)) return FALSE;
    }
    old = s.focus;
    // When the focus is already there, nothing further happens, not even the activation of the
    // top-level window.
    if (old == hwnd) return TRUE;
    s.focus = hwnd;
    if (w) {
      Window* t = topLevelLocked(w);
      if (t) newTop = t->hwnd;
      for (Window* a = w; a; a = lookupLocked(a->parent)) {
        if (!a->frame) continue;
        // Each frame on the way up remembers the window, so that activating any of them later can
        // give the keyboard back to it.
        a->frame->focusSave = hwnd;
        // A frame inside another window becomes the active one among its siblings: the one
        // that had it before is told, and both title bars show the change.
        Window* p = a->parent == HWND_DESKTOP ? nullptr : lookupLocked(a->parent);
        if (p && p->activeFrame != a->hwnd) {
          Window* before = lookupLocked(p->activeFrame);
          p->activeFrame = a->hwnd;
          // The changes are collected because messages cannot be sent under the mutex; the frame
          // that loses comes before the one that gains.
          if (before && !before->destroying) innerChanges.push_back({before->hwnd, a->hwnd, false});
          innerChanges.push_back({a->hwnd, before ? before->hwnd : 0, true});
        }
      }
    }
  }
  if (old && WinIsWindow(0, old)) WinSendMsg(old, WM_SETFOCUS, MPFROMLONG(hwnd), MPFROMLONG(FALSE));
  for (const InnerChange& c : innerChanges) {
    // A handler of an earlier message may have destroyed this frame.
    if (!WinIsWindow(0, c.frame)) continue;
    if (HWND title = WinWindowFromID(c.frame, FID_TITLEBAR)) WinInvalidateRect(title, nullptr, FALSE);
    WinInvalidateRect(c.frame, nullptr, FALSE);
    WinSendMsg(c.frame, WM_ACTIVATE, MPFROMLONG(c.active ? TRUE : FALSE), MPFROMLONG(c.other));
  }
  if (activateFrame && newTop) {
    bool differs;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      differs = s.active != newTop;
    }
    if (differs) {
      HWND prev;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        prev = s.active;
        // The new value is stored before either message goes out, so a handler that asks for the
        // active window gets the new one.
        s.active = newTop;
      }
      if (prev && WinIsWindow(0, prev))
        WinSendMsg(prev, WM_ACTIVATE, MPFROMLONG(FALSE), MPFROMLONG(newTop));
      WinSendMsg(newTop, WM_ACTIVATE, MPFROMLONG(TRUE), MPFROMLONG(prev));
    }
  }
  {
    std::lock_guard<std::mutex> lk(s.mu);
    // A handler may have moved the focus on in the meantime. The gaining message is then left out,
    // as this window no longer has the keyboard.
    if (s.focus != hwnd) return TRUE;
  }
  if (hwnd) WinSendMsg(hwnd, WM_SETFOCUS, MPFROMLONG(old), MPFROMLONG(TRUE));
  return TRUE;
}

namespace {

void activateInternal(HWND hwnd, bool fromHost) {
  State& s = st();
  HWND top = 0, prev = 0, focusTo = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* t = topLevelLocked(lookupLocked(hwnd));
    if (!t) return;
    // A disabled window (the owner of a modal dialog) is not brought over its dialog: a
    // child that repositions itself while the dialog is up must not hide the dialog.  When
    // the screen gives it the keyboard (a focus request of the program that arrives late),
    // the dialog it waits for takes it instead.
    if (t->style & WS_DISABLED) {
      if (!fromHost) return;
      Window* modal = nullptr;
      for (HWND h : s.desktopChildren) {
        // The list runs from the top, so the frontmost dialog is chosen. The owner is taken up to
        // its top-level window because a dialog may be owned by a child of it.
        Window* d = lookupLocked(h);
        if (d && d != t && !d->menu && !d->destroying && (d->style & WS_VISIBLE) && !(d->style & WS_DISABLED) &&
            topLevelLocked(lookupLocked(d->owner)) == t) {
          modal = d;
          break;
        }
      }
      if (!modal) return;
      t = modal;
      // The host activated the disabled window, not the dialog, so it now has to be told to raise
      // the dialog.
      fromHost = false;
    }
    top = t->hwnd;
    prev = s.active;
    // This comes before the test for an unchanged window, so activating the active window again
    // still raises it on the host.
    if (!fromHost && t->host && s.host && (t->style & WS_VISIBLE))
      s.host->showWindow(t->host, true, true);
    if (prev == top) return;
    s.active = top;
    focusTo = top;
    if (t->frame) {
      Window* f = lookupLocked(t->frame->focusSave);
      // The saved window is used only while it still exists inside this top-level window.
      // Otherwise the client gets the keyboard, and without a client the frame itself.
      if (f && (f->hwnd == top || topLevelLocked(f) == t)) {
        focusTo = f->hwnd;
      } else {
        for (HWND c : t->children) {
          Window* cw = lookupLocked(c);
          if (cw && cw->id == FID_CLIENT) focusTo = c;
        }
      }
    }
  }
  if (prev && WinIsWindow(0, prev)) WinSendMsg(prev, WM_ACTIVATE, MPFROMLONG(FALSE), MPFROMLONG(top));
  WinSendMsg(top, WM_ACTIVATE, MPFROMLONG(TRUE), MPFROMLONG(prev));
  // The activation is already done, so only the focus is moved.
  setFocusInternal(focusTo, false);
}

}  // namespace

// After the active window went away or was hidden: the next shown top-level window (not a
// menu) becomes active, as a user would expect.
void activateNext(HWND gone) {
  HWND next = 0;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    State& s = st();
    // Another live window has already become active, for example from a message handler, and keeps
    // its place.
    if (s.active != 0 && s.active != gone && lookupLocked(s.active)) return;
    // Clearing this first makes activateInternal see no previous window, so the one that went away
    // is sent no WM_ACTIVATE.
    s.active = 0;
    for (HWND h : s.desktopChildren) {
      Window* w = lookupLocked(h);
      if (h != gone && w && !w->menu && !w->destroying && (w->style & WS_VISIBLE) &&
          !(w->style & WS_MINIMIZED)) {
        next = h;
        break;
      }
    }
  }
  if (next) activateInternal(next, false);
}

}  // namespace vorn::wm

namespace vorn::host {

// Losing activation on the host's side changes nothing here; the state moves on when another
// window is activated.
void hostActivate(HWND top, bool active) {
  using namespace vorn::wm;
  if (active) {
    activateInternal(top, true);
  }
}

void hostConfigure(HWND top, LONG x, LONG y, LONG cx, LONG cy) {
  vorn::wm::setWindowPosInternal(top, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE, true);
}

void hostState(HWND top, int state) {
  ULONG fl = state < 0 ? SWP_MINIMIZE : state > 0 ? SWP_MAXIMIZE : SWP_RESTORE;
  vorn::wm::setWindowPosInternal(top, 0, 0, 0, 0, 0, fl, true);
}

// The message is posted, so the host does not wait while the window decides whether to close.
void hostClose(HWND top) { WinPostMsg(top, WM_CLOSE, 0, 0); }

}  // namespace vorn::host

using namespace vorn::wm;

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  return setWindowPosInternal(hwnd, hwndInsertBehind, x, y, cx, cy, fl, false);
}

// Entries are applied one by one and a failure does not stop the rest, so FALSE can mean that some
// windows have moved. Entries without a window are skipped.
BOOL WinSetMultWindowPos(HAB, PSWP pswp, ULONG cswp) {
  if (!pswp && cswp) return FALSE;
  BOOL ok = TRUE;
  for (ULONG i = 0; i < cswp; ++i) {
    const SWP& p = pswp[i];
    if (!p.hwnd) continue;
    if (!setWindowPosInternal(p.hwnd, p.hwndInsertBehind, p.x, p.y, p.cx, p.cy, p.fl, false))
      ok = FALSE;
  }
  return ok;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w || !pswp) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  ULONG fl = (w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
  if (w->style & WS_MINIMIZED) fl |= SWP_MINIMIZE;
  if (w->style & WS_MAXIMIZED) fl |= SWP_MAXIMIZE;
  HWND above = HWND_TOP;
  if (std::vector<HWND>* list = childListLocked(w->parent)) {
    auto it = std::find(list->begin(), list->end(), hwnd);
    // This is the window directly in front, so passing it back as hwndInsertBehind puts the window
    // into the same place again.
    if (it != list->end() && it != list->begin()) above = *(it - 1);
  }
  *pswp = SWP{fl, w->cy, w->cx, w->y, w->x, above, hwnd, 0, 0};
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
  if (!prcl) return FALSE;
  std::lock_guard<std::mutex> lk(st().mu);
  if (hwnd == HWND_DESKTOP) {
    SIZEL sz = st().host ? st().host->screenSize() : SIZEL{1024, 768};
    *prcl = RECTL{0, 0, sz.cx, sz.cy};
    return TRUE;
  }
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  *prcl = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

// Both handles are resolved before any point is touched, so a failure leaves the array as it was.
// The desktop and 0 both stand for screen coordinates.
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
  if (!prgptl || cwpt < 0) return FALSE;
  std::lock_guard<std::mutex> lk(st().mu);
  POINTL from{0, 0}, to{0, 0};
  if (hwndFrom != HWND_DESKTOP && hwndFrom != 0) {
    Window* w = lookupLocked(hwndFrom);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    from = screenOriginLocked(w);
  }
  if (hwndTo != HWND_DESKTOP && hwndTo != 0) {
    Window* w = lookupLocked(hwndTo);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    to = screenOriginLocked(w);
  }
  for (LONG i = 0; i < cwpt; ++i) {
    // With origins at 100,50 and 30,20, the point 5,5 becomes 75,35.
    prgptl[i].x += from.x - to.x;
    prgptl[i].y += from.y - to.y;
  }
  return TRUE;
}

// Disabled windows are found here too, unlike in the lookups for the pointer. The point is
// relative to hwnd, and a spot inside it that hits no child gives hwnd itself.
HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren) {
  if (!pptl) return 0;
  std::lock_guard<std::mutex> lk(st().mu);
  if (hwnd == HWND_DESKTOP) {
    HWND h = hitTestLocked(st().desktopChildren, *pptl, fChildren, false);
    return h ? h : HWND_DESKTOP;
  }
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  if (pptl->x < 0 || pptl->y < 0 || pptl->x >= w->cx || pptl->y >= w->cy) return 0;
  HWND h = hitTestLocked(w->children, *pptl, fChildren, false);
  return h ? h : hwnd;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  return setWindowPosInternal(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE, false);
}

// A window counts as visible only when all its ancestors up to the desktop have the style too;
// anything below HWND_OBJECT does not.
BOOL WinIsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  for (Window* w = lookupLocked(hwnd); w; w = lookupLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (w->parent == HWND_DESKTOP) return TRUE;
    if (w->parent == HWND_OBJECT) return FALSE;
  }
  return FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  bool changed;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    bool was = !(w->style & WS_DISABLED);
    changed = was != (fEnable != 0);
    if (fEnable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  if (changed) WinSendMsg(hwnd, WM_ENABLE, MPFROMLONG(fEnable ? TRUE : FALSE), 0);
  return TRUE;
}

// Only the window's own style is looked at, so a child of a disabled frame can still be reported
// as enabled.
BOOL WinIsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwndSetFocus) {
  if (hwndSetFocus == HWND_DESKTOP) hwndSetFocus = 0;
  return setFocusInternal(hwndSetFocus, true);
}

HWND WinQueryFocus(HWND) {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().focus;
}

BOOL WinSetActiveWindow(HWND, HWND hwnd) {
  if (!WinIsWindow(0, hwnd)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  activateInternal(hwnd, false);
  // A frame inside another window that is made active (brought up by the program, its title
  // clicked) takes the keyboard: back to the window of it that had it last, else the frame
  // itself, which passes it on.
  HWND to = 0;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    if (w && w->frame && w->parent != HWND_DESKTOP) {
      to = hwnd;
      // The climb shows whether the saved window still lies inside this frame. If its handle is
      // dead the loop does not run, and the frame itself stays the target.
      for (Window* f = lookupLocked(w->frame->focusSave); f; f = lookupLocked(f->parent))
        if (f->parent == hwnd) to = w->frame->focusSave;
    }
  }
  if (to) setFocusInternal(to, true);
  return TRUE;
}

HWND WinQueryActiveWindow(HWND) {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().active;
}

BOOL WinSetCapture(HWND, HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  if (hwnd == HWND_DESKTOP || hwnd == 0) {
    st().capture = 0;
    return TRUE;
  }
  if (!lookupLocked(hwnd)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  st().capture = hwnd;
  return TRUE;
}

HWND WinQueryCapture(HWND) {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().capture;
}

BOOL WinQueryPointerPos(HWND, PPOINTL pptl) {
  if (!pptl) return FALSE;
  std::lock_guard<std::mutex> lk(st().mu);
  *pptl = st().pointer;
  return TRUE;
}

// ---- Default window procedure -----------------------------------------------------------

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return 0;
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      WinEndPaint(hps);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* p = static_cast<PSWP>(mp1);
      if (!p) return 0;
      // WM_SIZE carries the old size first and then the new one. A window procedure that handles
      // WM_WINDOWPOSCHANGED without passing it on here does not get WM_SIZE or WM_MOVE from it.
      if (p[0].cx != p[1].cx || p[0].cy != p[1].cy)
        WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(p[1].cx, p[1].cy), MPFROM2SHORT(p[0].cx, p[0].cy));
      if (p[0].x != p[1].x || p[0].y != p[1].y) {
        bool notify;
        {
          std::lock_guard<std::mutex> lk(st().mu);
          Window* w = lookupLocked(hwnd);
          notify = w && (w->cls->style & CS_MOVENOTIFY);
        }
        if (notify) WinSendMsg(hwnd, WM_MOVE, 0, 0);
      }
      return 0;
    }
    case WM_CHAR:
    case WM_TRANSLATEACCEL:
    case WM_CONTEXTMENU:
    case WM_HELP: {
      // The message follows owners, not parents. An owner that also leaves it to this procedure
      // hands it to its own owner, until one answers or there is none.
      HWND owner = WinQueryWindow(hwnd, QW_OWNER);
      if (owner) return WinSendMsg(owner, msg, mp1, mp2);
      return 0;
    }
    case WM_SYSCOMMAND: {
      // A command given to a title bar or another child acts on the nearest frame around it;
      // without a frame it acts on the window itself.
      HWND f = frameOf(hwnd);
      if (!f) f = hwnd;
      switch (SHORT1FROMMP(mp1)) {
        case SC_CLOSE: WinPostMsg(f, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MINIMIZE); break;
        case SC_MAXIMIZE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MAXIMIZE); break;
        case SC_RESTORE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_RESTORE); break;
        default: break;
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      WinSetPointer(HWND_DESKTOP, SPTR_ARROW);  // windows that want another set theirs
      return MRFROMLONG(TRUE);
    case WM_MENUSELECT:
      return MRFROMLONG(TRUE);
    case WM_HITTEST:
      return MRFROMLONG(WinIsWindowEnabled(hwnd) ? HT_NORMAL : static_cast<ULONG>(HT_ERROR));
    case WM_CONTROLPOINTER:
      // mp2 is handed back unchanged, so the pointer proposed by the sender stays in use.
      return mp2;
    case WM_QUERYFRAMECTLCOUNT:
    case WM_FORMATFRAME:
      return 0;
    default:
      return 0;
  }
}
