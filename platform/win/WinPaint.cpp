// Update regions, WM_PAINT, presentation spaces on a window's part of its backing image,
// scrolling, and the layer's own drawing for frame controls and menus.

#include "WinInternal.h"
#include "pm/gpi.h"
#include "pm/internal/surface.h"

#include <cairo.h>

#include <algorithm>


namespace vorn::wm {

namespace {

// Created once on first use and never destroyed, so a PS or DC may keep pointing at it. It is a
// single pel, enough for calls that need a surface but whose drawing nobody will see.
cairo_surface_t* desktopSurface() {
  static cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  return s;
}

// Region rectangles count y upwards from the bottom edge while cairo counts rows down from the
// top, so each top edge becomes the starting row. In an image 100 high, a rectangle from y 10 to y
// 30 starts at row 70 and is 20 rows high. An empty region leaves an empty path, and clipping to
// that blocks all drawing.
void clipToRegion(cairo_t* cr, const Region& rgn, LONG imageHeight) {
  cairo_new_path(cr);
  for (const RECTL& r : rgn.rects())
    cairo_rectangle(cr, r.xLeft, imageHeight - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom);
  cairo_clip(cr);
}

}  // namespace

// Gives the part of a window not hidden by its parents' edges or by windows in front of it, in the
// window's own coordinates. It climbs the parent chain and stops at the top-level window, so
// overlap between top-level windows plays no part. It does not test whether the window itself is
// visible; callers that care ask isShowingLocked.
Region visibleRegionLocked(Window* w, bool clipChildren) {
  Region r;
  r.add(RECTL{0, 0, w->cx, w->cy});
  LONG ox = 0, oy = 0;
  Window* c = w;
  while (c && c->parent != HWND_DESKTOP && c->parent != HWND_OBJECT) {
    Window* p = lookupLocked(c->parent);
    if (!p) break;
    // ox and oy hold the window's origin in the coordinates of the parent now being examined.
    // Subtracting them brings a rectangle back to window coordinates: at offset (10, 5) in a 100
    // by 50 parent, the parent's limits become (-10, -5) to (90, 45).
    ox += c->x;
    oy += c->y;
    if (c->style & WS_CLIPSIBLINGS) {
      for (HWND sh : p->children) {
        // The children list runs from front to back, so only siblings listed before this window
        // can cover it, and the walk ends at its own entry.
        if (sh == c->hwnd) break;
        Window* sib = lookupLocked(sh);
        if (sib && (sib->style & WS_VISIBLE))
          r.subtract(RECTL{sib->x - ox, sib->y - oy, sib->x + sib->cx - ox, sib->y + sib->cy - oy});
      }
    }
    r.intersect(RECTL{-ox, -oy, p->cx - ox, p->cy - oy});
    c = p;
  }
  if (clipChildren && (w->style & WS_CLIPCHILDREN)) {
    for (HWND ch : w->children) {
      Window* k = lookupLocked(ch);
      if (k && (k->style & WS_VISIBLE)) r.subtract(RECTL{k->x, k->y, k->x + k->cx, k->y + k->cy});
    }
  }
  return r;
}

// Adds to the update region and wakes the window's queue; no message is sent from here. The region
// is in window coordinates and is cut to the window first, so a request wholly outside it neither
// wakes the queue nor reaches the children.
void invalidateLocked(Window* w, const Region& rgn, bool includeChildren) {
  Region r = rgn;
  r.intersect(RECTL{0, 0, w->cx, w->cy});
  if (r.empty()) return;
  w->update.add(r);
  wakeLocked(w->q);
  // A parent without WS_CLIPCHILDREN paints over its children, so they have to be repainted with
  // it even when the caller did not ask for that.
  if (includeChildren || !(w->style & WS_CLIPCHILDREN)) {
    for (HWND ch : w->children) {
      Window* k = lookupLocked(ch);
      if (!k || !(k->style & WS_VISIBLE)) continue;
      Region kr = r;
      kr.intersect(RECTL{k->x, k->y, k->x + k->cx, k->y + k->cy});
      // The child's share is moved into the child's coordinates before recursing. Invalidating (0,
      // 0) to (50, 50) with a 40 by 40 child at (30, 20) gives the overlap (30, 20) to (50, 50),
      // which the child receives as (0, 0) to (20, 30).
      kr.offset(-k->x, -k->y);
      invalidateLocked(k, kr, includeChildren);
    }
  }
}

// Hands the host one rectangle, the bounds of the region shifted by the window's origin in its
// top-level window. Pels between scattered parts are therefore presented too, which only shows
// again what the image already holds.
void presentLocked(Window* w, const Region& rgn) {
  State& s = st();
  Window* top = topLevelLocked(w);
  if (!top || !top->host || !s.host || rgn.empty() || !isShowingLocked(w)) return;
  RECTL wr = rectInTopLocked(w);
  RECTL b = rgn.bounds();
  b.xLeft += wr.xLeft;
  b.xRight += wr.xLeft;
  b.yBottom += wr.yBottom;
  b.yTop += wr.yBottom;
  s.host->present(top->host, b);
}

// An open window DC stores its position and clip, so both must be renewed whenever a window's
// place, visibility or covering changes. The scan over all slots is skipped while no DC is open.
void refreshDCsLocked() {
  State& s = st();
  if (s.openDCs == 0) return;
  for (size_t i = 1; i < s.slots.size(); ++i) {
    Window* w = s.slots[i].w;
    if (!w || !w->dc) continue;
    Window* top = topLevelLocked(w);
    if (w->destroying || !top || !top->host || !isShowingLocked(w)) {
      RECTL none{0, 0, w->cx, w->cy};
      // The handle stays valid while the window cannot be drawn on; it merely loses its surface
      // until a later refresh finds the window showing again.
      vornGpiUpdateSurfaceDC(w->dc, nullptr, &none, nullptr, 0);
      continue;
    }
    RECTL wr = rectInTopLocked(w);
    std::vector<RECTL> clip = visibleRegionLocked(w, true).rects();
    // An empty visible region goes over as one empty rectangle, because a count of zero is what
    // the desktop and measuring PS pass when they give no clip at all.
    if (clip.empty()) clip.push_back(RECTL{0, 0, 0, 0});
    vornGpiUpdateSurfaceDC(w->dc, top->host->image, &wr, clip.data(),
                           static_cast<ULONG>(clip.size()));
  }
}

// Switches the PS to RGB colours. Without it the rgb values given to the drawing helpers below
// would be taken as colour indexes.
void uiPrepare(HPS hps) { GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr); }

void uiFill(HPS hps, const RECTL& r, LONG rgb) {
  if (rectEmpty(r)) return;
  GpiSetColor(hps, rgb);
  // Rectangles exclude their right and top edges but GpiBox includes both corners, hence the minus
  // one: a rectangle from 0 to 10 fills pels 0 to 9.
  POINTL a{r.xLeft, r.yBottom}, b{r.xRight - 1, r.yTop - 1};
  GpiMove(hps, &a);
  GpiBox(hps, DRO_FILL, &b, 0, 0);
}

void uiFrame(HPS hps, const RECTL& r, LONG rgb) {
  if (rectEmpty(r)) return;
  GpiSetColor(hps, rgb);
  POINTL a{r.xLeft, r.yBottom}, b{r.xRight - 1, r.yTop - 1};
  GpiMove(hps, &a);
  GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
}

void uiLine(HPS hps, POINTL a, POINTL b, LONG rgb) {
  GpiSetColor(hps, rgb);
  GpiMove(hps, &a);
  GpiLine(hps, &b);
}

void uiText(HPS hps, LONG x, LONG baseline, const std::string& cp850, LONG rgb) {
  if (cp850.empty()) return;
  GpiSetColor(hps, rgb);
  POINTL p{x, baseline};
  // The Gpi call takes a pointer to non-const characters, so it gets a private copy of the
  // caller's string.
  std::string t = cp850;
  GpiCharStringAt(hps, &p, static_cast<LONG>(t.size()), t.data());
}

namespace {
// One PS for measuring text, on a scratch pel; the graphics family serialises its calls.
HPS measurePS() {
  static HPS ps = [] {
    RECTL r{0, 0, 1, 1};
    return vornGpiCreateSurfacePS(desktopSurface(), &r, nullptr, 0);
  }();
  return ps;
}
}  // namespace

// Measures with the font of the shared measuring PS, which is never given another one, so the
// result fits only text drawn in that same default font. Empty text and a failed query both give
// 0.
LONG uiTextWidth(const std::string& cp850) {
  if (cp850.empty()) return 0;
  POINTL box[TXTBOX_COUNT];
  std::string t = cp850;
  if (!GpiQueryTextBox(measurePS(), static_cast<LONG>(t.size()), t.data(), TXTBOX_COUNT, box))
    return 0;
  // The concatenation point is where a following string would start, so the width includes the
  // spacing after the last character and not just its inked part.
  return box[TXTBOX_CONCAT].x;
}

LONG uiTextAscent() {
  FONTMETRICS fm;
  if (!GpiQueryFontMetrics(measurePS(), sizeof fm, &fm)) return 10;
  return fm.lMaxAscender;
}

}  // namespace vorn::wm

using namespace vorn::wm;

BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  // For the desktop, every top-level window is invalidated whole together with its children; the
  // rectangle and the children flag are ignored.
  if (hwnd == HWND_DESKTOP || hwnd == 0) {
    for (HWND h : s.desktopChildren) {
      Window* w = lookupLocked(h);
      if (!w) continue;
      Region r;
      r.add(RECTL{0, 0, w->cx, w->cy});
      invalidateLocked(w, r, true);
    }
    return TRUE;
  }
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  Region r;
  r.add(prcl ? *prcl : RECTL{0, 0, w->cx, w->cy});
  invalidateLocked(w, r, fIncludeChildren != 0);
  return TRUE;
}

namespace {
// The rectangle is translated into each child's coordinates on the way down. Unlike
// invalidateLocked it neither clips nor skips hidden children, since subtracting an area that is
// not in the region changes nothing.
void validateLocked(Window* w, const RECTL& r, bool children) {
  w->update.subtract(r);
  if (!children) return;
  for (HWND ch : w->children) {
    Window* k = lookupLocked(ch);
    if (k) validateLocked(k, RECTL{r.xLeft - k->x, r.yBottom - k->y, r.xRight - k->x, r.yTop - k->y},
                          true);
  }
}
}  // namespace

BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  validateLocked(w, prcl ? *prcl : RECTL{0, 0, w->cx, w->cy}, fIncludeChildren != 0);
  return TRUE;
}

BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  Region r = w->update;
  // The window may have shrunk since the region was collected, so parts now outside it are not
  // reported. The stored region itself stays as it is.
  r.intersect(RECTL{0, 0, w->cx, w->cy});
  if (prcl) *prcl = r.bounds();
  return r.empty() ? FALSE : TRUE;
}

// Sends WM_PAINT directly instead of waiting for the queue. The lock is held only while looking
// for the next window: the procedure will call WinBeginPaint, which takes the same non-recursive
// mutex and would deadlock.
BOOL WinUpdateWindow(HWND hwnd) {
  State& s = st();
  size_t guard;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (!lookupLocked(hwnd)) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    // An upper limit on messages sent; with 10 slots it is 24.
    guard = s.slots.size() * 2 + 4;
  }
  // Paint the window and then its descendants, each as long as it has something to paint
  // (a procedure that never validates cannot make this loop forever).
  for (size_t i = 0; i < guard; ++i) {
    HWND next = 0;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      // The search starts again from the root before each message, because a procedure may have
      // destroyed, hidden or invalidated windows. It goes level by level, so parents are painted
      // before their children. A window that is not showing is dropped with its whole subtree, and
      // if the root is gone the search finds nothing and the loop ends.
      std::vector<HWND> todo{hwnd};
      while (!todo.empty() && !next) {
        Window* w = lookupLocked(todo.front());
        todo.erase(todo.begin());
        if (!w || !isShowingLocked(w)) continue;
        Region r = w->update;
        r.intersect(RECTL{0, 0, w->cx, w->cy});
        if (!r.empty()) next = w->hwnd;
        todo.insert(todo.end(), w->children.begin(), w->children.end());
      }
    }
    if (!next) break;
    WinSendMsg(next, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  bool wasDisabled = w->updateDisabled;
  w->updateDisabled = !fEnable;
  // Only a real change from disabled to enabled invalidates the window; enabling it twice does not
  // cause a second repaint.
  if (fEnable && wasDisabled) {
    Region r;
    r.add(RECTL{0, 0, w->cx, w->cy});
    invalidateLocked(w, r, true);
  }
  refreshDCsLocked();
  return TRUE;
}

BOOL WinIsWindowShowing(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  // Children are not subtracted here, so a window completely covered by its own children still
  // counts as showing.
  return w && isShowingLocked(w) && !visibleRegionLocked(w, false).empty() ? TRUE : FALSE;
}

namespace {

// A PS on the window's part of its top-level window's image, limited to drawn.  A window
// without an image (under HWND_OBJECT, or hidden from the host) draws into a scratch pel.
HPS makePSLocked(Window* w, const Region& drawn, bool fromBeginPaint) {
  State& s = st();
  Window* top = topLevelLocked(w);
  bool onImage = top && top->host;
  cairo_surface_t* surface = onImage ? top->host->image : desktopSurface();
  RECTL wr = onImage ? rectInTopLocked(w) : RECTL{0, 0, w->cx, w->cy};
  // Without an image the clip list is left empty and becomes one empty rectangle below, so drawing
  // calls succeed but mark nothing.
  std::vector<RECTL> clip = onImage ? drawn.rects() : std::vector<RECTL>{};
  if (clip.empty()) clip.push_back(RECTL{0, 0, 0, 0});
  HPS hps = vornGpiCreateSurfacePS(surface, &wr, clip.data(), static_cast<ULONG>(clip.size()));
  if (!hps) return 0;
  // The record keeps the drawn region so that finishPS knows what to present, and marks the PS as
  // one that must be destroyed there.
  s.paints[hps] = PaintRecord{w->hwnd, drawn, true, fromBeginPaint};
  return hps;
}

// Common end of WinEndPaint and WinReleasePS. A handle without a record is ignored, which makes a
// second release harmless. The record is copied before the erase because the erase invalidates the
// iterator.
void finishPS(HPS hps) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.paints.find(hps);
  if (it == s.paints.end()) return;
  PaintRecord rec = it->second;
  s.paints.erase(it);
  if (rec.ownsPS) vornGpiDestroySurfacePS(hps);
  // The window is looked up again by handle, since it may have been destroyed while the PS was in
  // use; the PS is still freed, but nothing is presented.
  Window* w = lookupLocked(rec.hwnd);
  if (w) presentLocked(w, rec.region);
}

}  // namespace

HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  Region paint = w->update;
  paint.intersect(RECTL{0, 0, w->cx, w->cy});
  // Cleared before the procedure draws, so anything invalidated during painting starts a new
  // update region and leads to another WM_PAINT. WinUpdateWindow also relies on this to see that a
  // window is done.
  w->update.clear();
  Region vis = visibleRegionLocked(w, true);
  Region drawn;
  // The intersection of two regions is built piece by piece: the update region is cut to each
  // visible rectangle and the results are joined.
  for (const RECTL& v : vis.rects()) {
    Region part = paint;
    part.intersect(v);
    drawn.add(part);
  }
  if (prclPaint) *prclPaint = drawn.bounds();
  if (hps) {
    // A PS supplied by the caller is recorded as not owned, so WinEndPaint presents the region but
    // leaves the PS alive.
    s.paints[hps] = PaintRecord{hwnd, drawn, false, true};
    return hps;
  }
  return makePSLocked(w, drawn, true);
}

BOOL WinEndPaint(HPS hps) {
  if (!hps) return FALSE;
  finishPS(hps);
  return TRUE;
}

HPS WinGetPS(HWND hwnd) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  if (hwnd == HWND_DESKTOP || hwnd == 0) {
    SIZEL sz = s.host ? s.host->screenSize() : SIZEL{1024, 768};
    RECTL wr{0, 0, sz.cx, sz.cy};
    HPS hps = vornGpiCreateSurfacePS(desktopSurface(), &wr, nullptr, 0);
    // The record has no window and an empty region, so releasing this PS destroys it and presents
    // nothing.
    if (hps) s.paints[hps] = PaintRecord{0, Region(), true, false};
    return hps;
  }
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  // Covers the whole visible part of the window and leaves the update region alone, so a pending
  // WM_PAINT stays pending.
  return makePSLocked(w, visibleRegionLocked(w, true), false);
}

BOOL WinReleasePS(HPS hps) {
  if (!hps) return FALSE;
  finishPS(hps);
  return TRUE;
}

// Moves pels within the area common to the window, the scroll rectangle and the clip rectangle,
// and reports what the move uncovered. Scrolling a fully visible 100 by 100 window by dy 10 moves
// the picture to (0, 10) to (100, 100) and exposes (0, 0) to (100, 10), for a result of RGN_RECT.
LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, const RECTL* prclScroll, const RECTL* prclClip,
                     HRGN, PRECTL prclUpdate, ULONG rgfsw) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return RGN_ERROR;
  }
  RECTL area{0, 0, w->cx, w->cy};
  if (prclScroll) area = rectIntersect(area, *prclScroll);
  if (prclClip) area = rectIntersect(area, *prclClip);
  Region vis = visibleRegionLocked(w, true);
  vis.intersect(area);
  Region moved = vis;
  moved.offset(dx, dy);
  moved.intersect(area);
  Region dest;
  // A pel is copied only if its source was visible and its target is visible too. Otherwise the
  // picture of a covering window would be dragged along or drawn over.
  for (const RECTL& v : vis.rects()) {
    Region part = moved;
    part.intersect(v);
    dest.add(part);
  }
  Window* top = topLevelLocked(w);
  if (top && top->host && !dest.empty()) {
    RECTL wr = rectInTopLocked(w);
    cairo_surface_t* img = top->host->image;
    cairo_surface_flush(img);
    // Source and target overlap in the same image, so the old picture is copied aside first;
    // reading and writing one surface could pick up pels that had already been moved.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, top->cx, top->cy);
    cairo_t* c1 = cairo_create(copy);
    cairo_set_source_surface(c1, img, 0, 0);
    cairo_set_operator(c1, CAIRO_OPERATOR_SOURCE);
    cairo_paint(c1);
    cairo_destroy(c1);
    cairo_t* cr = cairo_create(img);
    Region inTop = dest;
    inTop.offset(wr.xLeft, wr.yBottom);
    clipToRegion(cr, inTop, top->cy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // dy is positive upwards but cairo's y grows downwards, hence the changed sign.
    cairo_set_source_surface(cr, copy, dx, -dy);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(copy);
    cairo_surface_mark_dirty(img);
  }
  // Invalid parts inside the area move with the picture.
  Region pending = w->update;
  pending.intersect(area);
  // The old invalid parts are removed before the shifted ones are added, or the place they came
  // from would stay invalid as well. Parts outside the area stay where they are, and parts pushed
  // out of it are dropped.
  w->update.subtract(area);
  pending.offset(dx, dy);
  pending.intersect(area);
  w->update.add(pending);
  Region exposed;
  exposed.add(area);
  exposed.intersect(RECTL{0, 0, w->cx, w->cy});
  Region visArea = visibleRegionLocked(w, true);
  visArea.intersect(area);
  exposed = visArea;
  exposed.subtract(dest);
  // Without this flag nothing is invalidated, and the caller has to repaint from prclUpdate or the
  // return value.
  if (rgfsw & SW_INVALIDATERGN) invalidateLocked(w, exposed, false);
  if (rgfsw & SW_SCROLLCHILDREN) {
    refreshDCsLocked();
    for (HWND ch : w->children) {
      Window* k = lookupLocked(ch);
      if (!k) continue;
      RECTL kr{k->x, k->y, k->x + k->cx, k->y + k->cy};
      if (prclScroll && rectEmpty(rectIntersect(kr, area))) continue;
      k->x += dx;
      k->y += dy;
    }
  }
  if (prclUpdate) *prclUpdate = exposed.bounds();
  Region all;
  all.add(area);
  presentLocked(w, all);
  if (exposed.empty()) return RGN_NULL;
  return exposed.rects().size() == 1 ? RGN_RECT : RGN_COMPLEX;
}

HDC WinOpenWindowDC(HWND hwnd) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  // A window has at most one DC; opening it again returns the same handle and leaves the count
  // unchanged.
  if (w->dc) return w->dc;
  Window* top = topLevelLocked(w);
  bool onImage = top && top->host;
  RECTL wr = onImage ? rectInTopLocked(w) : RECTL{0, 0, w->cx, w->cy};
  std::vector<RECTL> clip = onImage ? visibleRegionLocked(w, true).rects() : std::vector<RECTL>{};
  if (clip.empty()) clip.push_back(RECTL{0, 0, 0, 0});
  w->dc = vornGpiCreateSurfaceDC(onImage ? top->host->image : desktopSurface(), &wr, clip.data(),
                                 static_cast<ULONG>(clip.size()));
  if (w->dc) {
    // This count is what makes refreshDCsLocked do its scan, so it must go up before the call.
    s.openDCs++;
    refreshDCsLocked();
  }
  return w->dc;
}

HDC WinQueryWindowDC(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  return w ? w->dc : 0;
}

// ---- Test access to the backing images --------------------------------------------------

BOOL vornHostWindowSurface(HWND hwnd, cairo_surface_t** surface, PRECTL rectInSurface) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  Window* top = w ? topLevelLocked(w) : nullptr;
  if (!top || !top->host) return FALSE;
  if (surface) *surface = top->host->image;
  if (rectInSurface) *rectInSurface = rectInTopLocked(w);
  return TRUE;
}

BOOL vornHostSnapshot(HWND hwnd, const char* pngPath) {
  if (!pngPath) return FALSE;
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  Window* top = w ? topLevelLocked(w) : nullptr;
  if (!top || !top->host || w->cx <= 0 || w->cy <= 0) return FALSE;
  RECTL wr = rectInTopLocked(w);
  cairo_surface_t* img = top->host->image;
  cairo_surface_flush(img);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w->cx, w->cy);
  cairo_t* cr = cairo_create(out);
  // Moves the window's top left corner to the origin of the output. In a top-level window 200
  // high, a window whose top is at y 150 starts at row 50, so the source is shifted up by 50.
  cairo_set_source_surface(cr, img, -wr.xLeft, -(top->cy - wr.yTop));
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_status_t rc = cairo_surface_write_to_png(out, pngPath);
  cairo_surface_destroy(out);
  return rc == CAIRO_STATUS_SUCCESS ? TRUE : FALSE;
}
