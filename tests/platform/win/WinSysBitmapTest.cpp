// System bitmaps: sizes from the system values, the pictures' known pels read back from the
// bitmap's bits, errors; and the one last error a thread has for both families.

#include "pm/dev.h"
#include "pm/gpi.h"
#include "pm/win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The pels of a bitmap (bottom row first, 0xRRGGBB), read through its bits.
struct Pels {
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> v;
  uint32_t at(LONG x, LONG y) const { return v[static_cast<size_t>(y) * cx + x]; }
  bool black(LONG x, LONG y) const { return (at(x, y) & 0xE0E0E0) == 0; }
};

Pels readPels(HBITMAP bm) {
  Pels p;
  BITMAPINFOHEADER hdr{};
  hdr.cbFix = sizeof hdr;
  EXPECT_TRUE(GpiQueryBitmapParameters(bm, &hdr));
  p.cx = hdr.cx;
  p.cy = hdr.cy;
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  EXPECT_EQ(GpiSetBitmap(ps, bm), NULLHANDLE);
  std::vector<uint8_t> info(sizeof(BITMAPINFO2));
  auto* bi = reinterpret_cast<BITMAPINFO2*>(info.data());
  bi->cbFix = sizeof(BITMAPINFOHEADER2);
  bi->cx = p.cx;
  bi->cy = p.cy;
  bi->cPlanes = 1;
  bi->cBitCount = 24;
  size_t row = ((24 * static_cast<size_t>(p.cx) + 31) / 32) * 4;
  std::vector<uint8_t> bits(row * p.cy);
  EXPECT_EQ(GpiQueryBitmapBits(ps, 0, p.cy, bits.data(), bi), p.cy);
  GpiSetBitmap(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  p.v.resize(static_cast<size_t>(p.cx) * p.cy);
  for (LONG y = 0; y < p.cy; ++y)
    for (LONG x = 0; x < p.cx; ++x) {
      const uint8_t* q = &bits[row * y + 3 * x];
      p.v[static_cast<size_t>(y) * p.cx + x] = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
    }
  return p;
}

// Where the glyph's dark pels lie, relative to the bitmap's centre (x, y doubled), and
// how many there are.
struct Mass {
  long sx = 0, sy = 0, n = 0;
};
Mass darkMass(const Pels& p) {
  Mass m;
  for (LONG y = 0; y < p.cy; ++y)
    for (LONG x = 0; x < p.cx; ++x)
      if (p.black(x, y)) {
        m.sx += 2 * x - (p.cx - 1);
        m.sy += 2 * y - (p.cy - 1);
        m.n++;
      }
  return m;
}

LONG sv(LONG i) { return WinQuerySysValue(HWND_DESKTOP, i); }
LONG clr(LONG c) { return WinQuerySysColor(HWND_DESKTOP, c, 0) & 0xFFFFFF; }

class SysBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
  }
  void TearDown() override { WinTerminate(hab); }
  HAB hab = 0;
};

TEST_F(SysBitmap, ScrollArrowsPointTheirWayInTheSizeOfTheScrollBars) {
  // up, down, left, right: where the arrow's mass lies (the base is wider than the tip, so an
  // arrow pointing left has its dark pels right of the centre).
  struct Case {
    ULONG id;
    bool vertical;
    int signX, signY;  // expected sign of the mass offset
    bool pressed, disabled;
  } cases[] = {
      {SBMP_SBUPARROW, true, 0, -1, false, false},
      {SBMP_SBDNARROW, true, 0, 1, false, false},
      {SBMP_SBLFARROW, false, 1, 0, false, false},
      {SBMP_SBRGARROW, false, -1, 0, false, false},
      {SBMP_SBLFARROWDEP, false, 1, 0, true, false},
      {SBMP_SBRGARROWDEP, false, -1, 0, true, false},
      {SBMP_SBUPARROWDEP, true, 0, -1, true, false},
      {SBMP_SBLFARROWDIS, false, 0, 0, false, true},
      {SBMP_SBRGARROWDIS, false, 0, 0, false, true},
      {SBMP_SBDNARROWDIS, true, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HBITMAP bm = WinGetSysBitmap(HWND_DESKTOP, c.id);
    ASSERT_NE(bm, NULLHANDLE);
    Pels p = readPels(bm);
    EXPECT_EQ(p.cx, c.vertical ? sv(SV_CXVSCROLL) : sv(SV_CXHSCROLLARROW));
    EXPECT_EQ(p.cy, c.vertical ? sv(SV_CYVSCROLLARROW) : sv(SV_CYHSCROLL));
    // The button's edges: light top-left and dark bottom-right, swapped when pressed.
    LONG light = clr(SYSCLR_BUTTONLIGHT), dark = clr(SYSCLR_BUTTONDARK);
    EXPECT_EQ(p.at(0, p.cy - 1), c.pressed ? dark : light);
    EXPECT_EQ(p.at(p.cx - 1, 0), c.pressed ? light : dark);
    EXPECT_EQ(p.at(1, 1), clr(SYSCLR_BUTTONMIDDLE));
    Mass m = darkMass(p);
    if (c.disabled) {
      // A grey glyph, no black at all, its centre in grey.
      EXPECT_EQ(m.n, 0);
      EXPECT_EQ(p.at(p.cx / 2, p.cy / 2), dark);
      continue;
    }
    ASSERT_GT(m.n, 10);
    EXPECT_TRUE(p.black((p.cx - 1) / 2, (p.cy - 1) / 2));
    auto sign = [](long v, long n) { return v > n / 2 ? 1 : v < -n / 2 ? -1 : 0; };
    if (!c.pressed) {
      EXPECT_EQ(sign(m.sx, m.n), c.signX);
      EXPECT_EQ(sign(m.sy, m.n), c.signY);
    }
    EXPECT_TRUE(GpiDeleteBitmap(bm));
  }
}

TEST_F(SysBitmap, PressedGlyphMovesOnePelRightAndDown) {
  HBITMAP a = WinGetSysBitmap(HWND_DESKTOP, SBMP_SBUPARROW);
  HBITMAP b = WinGetSysBitmap(HWND_DESKTOP, SBMP_SBUPARROWDEP);
  ASSERT_NE(a, NULLHANDLE);
  ASSERT_NE(b, NULLHANDLE);
  Pels pa = readPels(a), pb = readPels(b);
  int compared = 0;
  for (LONG y = 2; y < pa.cy - 2; ++y)
    for (LONG x = 2; x < pa.cx - 2; ++x) {
      EXPECT_EQ(pa.black(x, y), pb.black(x + 1, y - 1)) << x << "," << y;
      compared += pa.black(x, y);
    }
  EXPECT_GT(compared, 10);
  GpiDeleteBitmap(a);
  GpiDeleteBitmap(b);
}

TEST_F(SysBitmap, TitleButtonsSizeBoxAndCheckMarks) {
  struct Case {
    ULONG id;
    LONG cx, cy;
  } cases[] = {
      {SBMP_SYSMENU, sv(SV_CXMINMAXBUTTON), sv(SV_CYMINMAXBUTTON)},
      {SBMP_MINBUTTON, sv(SV_CXMINMAXBUTTON), sv(SV_CYMINMAXBUTTON)},
      {SBMP_MAXBUTTON, sv(SV_CXMINMAXBUTTON), sv(SV_CYMINMAXBUTTON)},
      {SBMP_RESTOREBUTTON, sv(SV_CXMINMAXBUTTON), sv(SV_CYMINMAXBUTTON)},
      {SBMP_MAXBUTTONDEP, sv(SV_CXMINMAXBUTTON), sv(SV_CYMINMAXBUTTON)},
      {SBMP_SIZEBOX, sv(SV_CXVSCROLL), sv(SV_CYHSCROLL)},
      {SBMP_COMBODOWN, sv(SV_CXVSCROLL), sv(SV_CYHSCROLL)},
      {SBMP_MENUCHECK, sv(SV_CYMENU) - 4, sv(SV_CYMENU) - 4},
      {SBMP_CHECKBOXES, 3 * (sv(SV_CYMENU) - 4), 2 * (sv(SV_CYMENU) - 4)},
  };
  std::vector<std::vector<uint32_t>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HBITMAP bm = WinGetSysBitmap(HWND_DESKTOP, c.id);
    ASSERT_NE(bm, NULLHANDLE);
    Pels p = readPels(bm);
    EXPECT_EQ(p.cx, c.cx);
    EXPECT_EQ(p.cy, c.cy);
    // Each draws something of its own: no two are alike.
    for (const auto& other : seen) EXPECT_NE(other, p.v);
    seen.push_back(p.v);
    if (c.id == SBMP_MINBUTTON) {
      // The bar sits in the lower part: black there, none above the middle.
      EXPECT_TRUE(p.black(p.cx / 2, p.cy / 4 + 1));
      for (LONG y = p.cy / 2; y < p.cy; ++y) EXPECT_FALSE(p.black(p.cx / 2, y)) << y;
    }
    if (c.id == SBMP_MAXBUTTON) {
      EXPECT_TRUE(p.black(p.cx / 2, p.cy - 1 - p.cy / 4));  // the thick top edge
      EXPECT_FALSE(p.black(p.cx / 2, p.cy / 2));            // hollow inside
    }
    if (c.id == SBMP_CHECKBOXES) {
      LONG s = c.cx / 3;
      // Top row: the empty box is white inside, the ticked one has black inside.
      auto blackIn = [&](LONG col, LONG row) {
        int n = 0;
        for (LONG y = row * s + 3; y < row * s + s - 3; ++y)
          for (LONG x = col * s + 3; x < col * s + s - 3; ++x) n += p.black(x, y);
        return n;
      };
      EXPECT_EQ(p.at(s / 2, s + s / 2), clr(SYSCLR_ENTRYFIELD));
      EXPECT_EQ(blackIn(0, 1), 0);
      EXPECT_GT(blackIn(1, 1), 3);
      EXPECT_EQ(blackIn(2, 1), 0);  // indeterminate: grey, not black
      EXPECT_EQ(p.at(2 * s + s / 2, s + s / 2), clr(SYSCLR_BUTTONDARK));
      // Bottom row: radio buttons, a black dot in the middle of the chosen one.
      EXPECT_EQ(p.at(s / 2, s / 2), clr(SYSCLR_ENTRYFIELD));
      EXPECT_TRUE(p.black(s + s / 2, s / 2));
    }
    GpiDeleteBitmap(bm);
  }
}

TEST_F(SysBitmap, UnknownIdsAndOtherWindowsAreRefused) {
  for (ULONG id : {0UL, 1UL, 33UL, 34UL, 49UL, 1000UL, 0xFFFFFFFFUL}) {
    EXPECT_EQ(WinGetSysBitmap(HWND_DESKTOP, id), NULLHANDLE) << id;
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_PARAMETER_OUT_OF_RANGE)) << id;
  }
  EXPECT_EQ(WinGetSysBitmap(HWND_OBJECT, SBMP_SBLFARROW), NULLHANDLE);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
  // Each call gives a bitmap of its own.
  HBITMAP a = WinGetSysBitmap(HWND_DESKTOP, SBMP_SBLFARROW);
  HBITMAP b = WinGetSysBitmap(HWND_DESKTOP, SBMP_SBLFARROW);
  EXPECT_NE(a, b);
  EXPECT_TRUE(GpiDeleteBitmap(a));
  EXPECT_TRUE(GpiDeleteBitmap(b));
  EXPECT_EQ(WinGetLastError(hab), 0u);
}

TEST_F(SysBitmap, OneLastErrorPerThreadForBothFamilies) {
  // A graphics failure is what WinGetLastError reports, once.
  EXPECT_FALSE(GpiDeleteBitmap(0x12345));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INV_HBITMAP));
  EXPECT_EQ(WinGetLastError(hab), 0u);
  EXPECT_EQ(GpiQueryLastError(), 0u);
  // The later of a window error and a graphics error is the one reported, in either order.
  EXPECT_FALSE(WinShowWindow(0x7777, TRUE));
  EXPECT_FALSE(GpiDestroyPS(0x4444));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INV_HPS));
  EXPECT_EQ(WinGetLastError(hab), 0u);
  EXPECT_FALSE(GpiDestroyPS(0x4444));
  EXPECT_FALSE(WinShowWindow(0x7777, TRUE));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
  EXPECT_EQ(WinGetLastError(hab), 0u);
  // Per thread: another thread's graphics failure is not this thread's error.
  std::thread([] { GpiDestroyPS(0x4444); }).join();
  EXPECT_EQ(WinGetLastError(hab), 0u);
  ERRORID other = 0;
  std::thread([&] {
    GpiDestroyPS(0x4444);
    other = WinGetLastError(0);
  }).join();
  EXPECT_EQ(other, static_cast<ERRORID>(PMERR_INV_HPS));
}

}  // namespace
