// System bitmaps: the pictures of the layer's own controls (title-bar buttons, scroll-bar
// arrows, the size box, check marks), drawn on request through the graphics family into a
// memory bitmap in the same flat style as the frames and menus: a button face with a light
// top-left and a dark bottom-right edge (swapped when pressed), a black glyph (grey when
// disabled, moved one pel right and down when pressed).

#include "WinInternal.h"
#include "pm/dev.h"
#include "pm/gpi.h"

#include <algorithm>
#include <vector>

namespace vorn::wm {
namespace {

LONG sysClr(LONG c) { return WinQuerySysColor(HWND_DESKTOP, c, 0); }

enum class Glyph { SysMenu, Min, Max, Restore, Up, Down, Left, Right, SizeBox, Combo };
enum class Look { Normal, Pressed, Disabled };

struct Canvas {
  HDC dc = NULLHANDLE;
  HPS ps = NULLHANDLE;
  HBITMAP bm = NULLHANDLE;
  LONG cx = 0, cy = 0;

  bool open(LONG w, LONG h) {
    cx = w;
    cy = h;
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    if (!dc) return false;
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    if (!ps) return false;
    BITMAPINFOHEADER2 hd{};
    hd.cbFix = sizeof hd;
    hd.cx = static_cast<ULONG>(w);
    hd.cy = static_cast<ULONG>(h);
    hd.cPlanes = 1;
    hd.cBitCount = 24;
    bm = GpiCreateBitmap(ps, &hd, 0, nullptr, nullptr);
    if (!bm || GpiSetBitmap(ps, bm) == HBM_ERROR) return false;
    return GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr) != FALSE;
  }
  // The bitmap, no longer selected, for the caller; everything else is released.
  HBITMAP finish(bool ok) {
    if (ps) {
      GpiSetBitmap(ps, NULLHANDLE);
      GpiDestroyPS(ps);
    }
    if (dc) DevCloseDC(dc);
    if (!ok && bm) {
      GpiDeleteBitmap(bm);
      bm = NULLHANDLE;
    }
    return bm;
  }

  void fill(LONG x0, LONG y0, LONG x1, LONG y1, LONG rgb) {  // inclusive-exclusive
    if (x1 <= x0 || y1 <= y0) return;
    GpiSetColor(ps, rgb);
    POINTL a{x0, y0}, b{x1 - 1, y1 - 1};
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
  }
  void polygon(std::vector<POINTL> pts, LONG rgb, LONG dx, LONG dy) {
    for (POINTL& p : pts) {
      p.x += dx;
      p.y += dy;
    }
    GpiSetColor(ps, rgb);
    GpiMove(ps, &pts[0]);
    POLYGON pg{static_cast<ULONG>(pts.size() - 1), pts.data() + 1};
    GpiPolygons(ps, 1, &pg, POLYGON_BOUNDARY | POLYGON_ALTERNATE, POLYGON_INCL);
  }
  // A raised (or, pressed, sunken) button face over the whole bitmap.
  void button(bool pressed) {
    fill(0, 0, cx, cy, sysClr(SYSCLR_BUTTONMIDDLE));
    LONG light = sysClr(pressed ? SYSCLR_BUTTONDARK : SYSCLR_BUTTONLIGHT);
    LONG dark = sysClr(pressed ? SYSCLR_BUTTONLIGHT : SYSCLR_BUTTONDARK);
    fill(0, cy - 1, cx, cy, light);  // top
    fill(0, 0, 1, cy, light);        // left
    fill(0, 0, cx, 1, dark);         // bottom
    fill(cx - 1, 0, cx, cy, dark);   // right
  }
};

void drawGlyph(Canvas& c, Glyph g, Look look) {
  LONG fg = look == Look::Disabled ? sysClr(SYSCLR_BUTTONDARK) : 0x000000;
  LONG dx = look == Look::Pressed ? 1 : 0, dy = look == Look::Pressed ? -1 : 0;
  LONG w = c.cx, h = c.cy;
  LONG mx = std::max<LONG>(w / 4, 2), my = std::max<LONG>(h / 4, 2);
  LONG l = mx, r = w - 1 - mx, b = my, t = h - 1 - my;
  LONG midX = (w - 1) / 2, midY = (h - 1) / 2;
  switch (g) {
    case Glyph::Up:
      c.polygon({{l, b}, {r, b}, {midX, t}}, fg, dx, dy);
      break;
    case Glyph::Down:
    case Glyph::Combo:
      c.polygon({{l, t}, {r, t}, {midX, b}}, fg, dx, dy);
      break;
    case Glyph::Left:
      c.polygon({{r, b}, {r, t}, {l, midY}}, fg, dx, dy);
      break;
    case Glyph::Right:
      c.polygon({{l, b}, {l, t}, {r, midY}}, fg, dx, dy);
      break;
    case Glyph::Min:  // a short bar at the bottom
      c.fill(l + dx, b + dy, r + 1 + dx, b + 3 + dy, fg);
      break;
    case Glyph::Max:  // a window outline with a thick top edge
      c.fill(l + dx, t - 2 + dy, r + 1 + dx, t + 1 + dy, fg);
      c.fill(l + dx, b + dy, r + 1 + dx, b + 1 + dy, fg);
      c.fill(l + dx, b + dy, l + 1 + dx, t + 1 + dy, fg);
      c.fill(r + dx, b + dy, r + 1 + dx, t + 1 + dy, fg);
      break;
    case Glyph::Restore: {  // two overlapping smaller windows
      LONG s = (r - l) * 2 / 3;
      for (LONG o : {0L, 1L}) {
        LONG x0 = l + (o ? r - l - s : 0) + dx, y0 = b + (o ? r - l - s : 0) + dy;
        LONG x1 = x0 + s, y1 = y0 + s;
        if (o) c.fill(x0, y0, x1 + 1, y1 + 1, sysClr(SYSCLR_BUTTONMIDDLE));
        c.fill(x0, y1 - 1, x1 + 1, y1 + 1, fg);
        c.fill(x0, y0, x1 + 1, y0 + 1, fg);
        c.fill(x0, y0, x0 + 1, y1 + 1, fg);
        c.fill(x1, y0, x1 + 1, y1 + 1, fg);
      }
      break;
    }
    case Glyph::SysMenu:  // a horizontal bar across the middle
      c.fill(l + dx, midY - 1 + dy, r + 1 + dx, midY + 2 + dy, fg);
      break;
    case Glyph::SizeBox:  // three diagonal ridges toward the bottom-right corner
      for (LONG k = 1; k <= 3; ++k) {
        LONG o = k * (w - 2) / 4;
        for (LONG i = 0; i <= o; ++i) {
          LONG x = w - 2 - o + i, y = 1 + i;
          c.fill(x, y, x + 1, y + 1, sysClr(SYSCLR_BUTTONDARK));
        }
      }
      break;
  }
}

HBITMAP drawButton(LONG w, LONG h, Glyph g, Look look) {
  Canvas c;
  bool ok = c.open(w, h);
  if (ok) {
    if (g == Glyph::SizeBox)
      c.fill(0, 0, w, h, sysClr(SYSCLR_BUTTONMIDDLE));
    else
      c.button(look == Look::Pressed);
    drawGlyph(c, g, look);
  }
  return c.finish(ok);
}

void drawCheckMark(Canvas& c, LONG x0, LONG y0, LONG s, LONG rgb) {
  // A tick: down from the left third to the bottom middle, then up to the top right.
  LONG ax = x0 + s / 5, ay = y0 + s / 2;
  LONG bx = x0 + s * 2 / 5, by = y0 + s / 5;
  LONG cxp = x0 + s * 4 / 5, cyp = y0 + s * 4 / 5;
  c.polygon({{ax, ay + 1}, {ax + 1, ay + 2}, {bx, by + 2}, {cxp, cyp + 1}, {cxp, cyp - 1},
             {bx, by}},
            rgb, 0, 0);
}

HBITMAP drawMenuCheck(LONG s) {
  Canvas c;
  bool ok = c.open(s, s);
  if (ok) {
    c.fill(0, 0, s, s, sysClr(SYSCLR_MENU));
    drawCheckMark(c, 0, 0, s, sysClr(SYSCLR_MENUTEXT));
  }
  return c.finish(ok);
}

HBITMAP drawCheckBoxes(LONG s) {
  Canvas c;
  bool ok = c.open(3 * s, 2 * s);
  if (ok) {
    c.fill(0, 0, 3 * s, 2 * s, sysClr(SYSCLR_DIALOGBACKGROUND));
    LONG dark = sysClr(SYSCLR_BUTTONDARK), field = sysClr(SYSCLR_ENTRYFIELD);
    for (int col = 0; col < 3; ++col) {
      LONG x0 = col * s;
      // Check box, top row: a framed white square with a tick or (indeterminate) a grey block.
      LONG y0 = s;
      c.fill(x0 + 1, y0 + 1, x0 + s - 1, y0 + s - 1, dark);
      c.fill(x0 + 2, y0 + 2, x0 + s - 2, y0 + s - 2, field);
      if (col == 1) drawCheckMark(c, x0 + 1, y0 + 1, s - 2, 0x000000);
      if (col == 2) c.fill(x0 + 4, y0 + 4, x0 + s - 4, y0 + s - 4, dark);
      // Radio button, bottom row: a ringed disc with a dot when chosen.
      POINTL centre{x0 + s / 2, s / 2};
      ARCPARAMS ap{1, 1, 0, 0};
      GpiSetArcParams(c.ps, &ap);
      GpiMove(c.ps, &centre);
      GpiSetColor(c.ps, dark);
      GpiFullArc(c.ps, DRO_FILL, MAKEFIXED(s / 2 - 1, 0));
      GpiSetColor(c.ps, field);
      GpiFullArc(c.ps, DRO_FILL, MAKEFIXED(s / 2 - 2, 0));
      if (col != 0) {
        GpiSetColor(c.ps, col == 1 ? 0x000000 : dark);
        GpiFullArc(c.ps, DRO_FILL, MAKEFIXED(std::max<LONG>(s / 5, 1), 0));
      }
    }
  }
  return c.finish(ok);
}

}  // namespace
}  // namespace vorn::wm

using namespace vorn::wm;

HBITMAP WinGetSysBitmap(HWND hwndDesktop, ULONG id) {
  if (hwndDesktop != HWND_DESKTOP) {
    setError(PMERR_INVALID_HWND);
    return NULLHANDLE;
  }
  LONG bx = WinQuerySysValue(HWND_DESKTOP, SV_CXMINMAXBUTTON);
  LONG by = WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON);
  LONG vx = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
  LONG vy = WinQuerySysValue(HWND_DESKTOP, SV_CYVSCROLLARROW);
  LONG hx = WinQuerySysValue(HWND_DESKTOP, SV_CXHSCROLLARROW);
  LONG hy = WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL);
  LONG check = std::max<LONG>(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU) - 4, 8);
  HBITMAP bm = NULLHANDLE;
  switch (id) {
    case SBMP_MENUCHECK: bm = drawMenuCheck(check); break;
    case SBMP_CHECKBOXES: bm = drawCheckBoxes(check); break;
    case SBMP_SIZEBOX: bm = drawButton(vx, hy, Glyph::SizeBox, Look::Normal); break;
    case SBMP_COMBODOWN: bm = drawButton(vx, hy, Glyph::Combo, Look::Normal); break;
    case SBMP_SYSMENU: bm = drawButton(bx, by, Glyph::SysMenu, Look::Normal); break;
    case SBMP_MINBUTTON: bm = drawButton(bx, by, Glyph::Min, Look::Normal); break;
    case SBMP_MAXBUTTON: bm = drawButton(bx, by, Glyph::Max, Look::Normal); break;
    case SBMP_RESTOREBUTTON: bm = drawButton(bx, by, Glyph::Restore, Look::Normal); break;
    case SBMP_SYSMENUDEP: bm = drawButton(bx, by, Glyph::SysMenu, Look::Pressed); break;
    case SBMP_MINBUTTONDEP: bm = drawButton(bx, by, Glyph::Min, Look::Pressed); break;
    case SBMP_MAXBUTTONDEP: bm = drawButton(bx, by, Glyph::Max, Look::Pressed); break;
    case SBMP_RESTOREBUTTONDEP: bm = drawButton(bx, by, Glyph::Restore, Look::Pressed); break;
    default:
      if (id >= SBMP_SBUPARROW && id <= SBMP_SBRGARROWDIS) {
        // Four arrows (up, down, left, right) in three looks (normal, pressed, disabled).
        ULONG k = id - SBMP_SBUPARROW;
        static const Glyph dirs[4] = {Glyph::Up, Glyph::Down, Glyph::Left, Glyph::Right};
        static const Look looks[3] = {Look::Normal, Look::Pressed, Look::Disabled};
        Glyph g = dirs[k % 4];
        bool vertical = g == Glyph::Up || g == Glyph::Down;
        bm = drawButton(vertical ? vx : hx, vertical ? vy : hy, g, looks[k / 4]);
        break;
      }
      setError(PMERR_PARAMETER_OUT_OF_RANGE);
      return NULLHANDLE;
  }
  // A failure of the graphics family keeps its own error code (WinGetLastError reports it).
  return bm;
}
