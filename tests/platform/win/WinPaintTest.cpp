// Update regions and WM_PAINT, synchronous updates, disabled updating, scrolling the
// backing image, and snapshots.

#include "TestSupport.h"
#include "WinTestUtil.h"
#include "pm/dev.h"
#include "pm/gpi.h"

#include <cairo.h>

using namespace wintest;

namespace {

// Exercises painting from two sides: which WM_PAINT messages arrive with which update rectangle,
// and which pels of the backing image change. The window procedure logs its paints in one global
// list, so a test creates windows, pumps their first paints away, clears the list and only then
// does the thing it checks. Pixel tests lay down known colours with fill(), draw or scroll, and
// read back with pixel(). Both helpers take window coordinates with the origin at the bottom left.
struct PaintLog {
  HWND hwnd;
  RECTL rect;
};
std::vector<PaintLog> g_paints;

// The begin/end pair is what takes the update region off the window. Without it WM_PAINT would
// stay pending and pump(), which loops until no message is left, would not finish.
MRESULT paintProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    g_paints.push_back({hwnd, r});
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Fills a window's part of its backing image with one colour (as a PS would).
void fill(HWND hwnd, double r, double g, double b, const RECTL* part = nullptr) {
  cairo_surface_t* s;
  RECTL wr;
  // A failed assertion here leaves only fill(), not the calling test, which then goes on with the
  // image unchanged.
  ASSERT_TRUE(vornHostWindowSurface(hwnd, &s, &wr));
  LONG h = cairo_image_surface_get_height(s);
  // wr places the window inside the image, while part is relative to the window, so the window's
  // lower left corner is added to both corners of part.
  RECTL f = part ? RECTL{wr.xLeft + part->xLeft, wr.yBottom + part->yBottom, wr.xLeft + part->xRight,
                         wr.yBottom + part->yTop}
                 : wr;
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  // Cairo counts rows downwards from the top, so the box starts at h - yTop. A 40 by 30 child at
  // (20, 10) in an 80 high image has yTop 40 and covers rows 40 to 69.
  cairo_rectangle(cr, f.xLeft, h - f.yTop, f.xRight - f.xLeft, f.yTop - f.yBottom);
  cairo_fill(cr);
  cairo_destroy(cr);
  // The pixel helpers read the image memory directly, so pending drawing has to reach it first.
  cairo_surface_flush(s);
}

uint32_t pixel(HWND hwnd, LONG x, LONG y) { return windowPixel(hwnd, x, y); }

class Paint : public WinTest {
 protected:
  // The base set-up must run first because it creates the hab that the class registration needs.
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(WinRegisterClass(hab, "Paint", paintProc, 0, 8));
    g_paints.clear();
  }
  // The owner is 0 even for children, so only the parent links them. Pass style 0 to get a hidden
  // window.
  HWND make(HWND parent, LONG x, LONG y, LONG cx, LONG cy, ULONG style = WS_VISIBLE) {
    return WinCreateWindow(parent, "Paint", "", style, x, y, cx, cy, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  }
};

TEST_F(Paint, InvalidatedRectangleGivesOnePaintWithThatRectangle) {
  HWND top = make(HWND_DESKTOP, 0, 0, 200, 100);
  pump(hab);
  g_paints.clear();
  RECTL r{10, 20, 30, 40};
  ASSERT_TRUE(WinInvalidateRect(top, &r, FALSE));
  RECTL q;
  EXPECT_TRUE(WinQueryUpdateRect(top, &q));
  EXPECT_EQ(q.xLeft, 10);
  EXPECT_EQ(q.yTop, 40);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].rect.xLeft, 10);
  EXPECT_EQ(g_paints[0].rect.yBottom, 20);
  EXPECT_EQ(g_paints[0].rect.xRight, 30);
  EXPECT_EQ(g_paints[0].rect.yTop, 40);
  EXPECT_FALSE(WinQueryUpdateRect(top, &q));
  // Two overlapping invalidations still make one paint, of their bounding rectangle; parts
  // outside the window are dropped.
  g_paints.clear();
  // The bounding box is 0..500 by 0..60. Cut to the 200 by 100 window, it ends at x = 200 and y =
  // 60.
  RECTL a{0, 0, 50, 50}, b{40, 40, 500, 60};
  WinInvalidateRect(top, &a, FALSE);
  WinInvalidateRect(top, &b, FALSE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].rect.xRight, 200);
  EXPECT_EQ(g_paints[0].rect.yTop, 60);
  // Validating removes it.
  g_paints.clear();
  WinInvalidateRect(top, &a, FALSE);
  WinValidateRect(top, nullptr, FALSE);
  pump(hab);
  EXPECT_TRUE(g_paints.empty());
}

TEST_F(Paint, ChildrenAreRepaintedUnlessTheParentClipsThem) {
  HWND top = make(HWND_DESKTOP, 0, 0, 200, 100);
  HWND child = make(top, 50, 10, 20, 20);
  pump(hab);
  g_paints.clear();
  // This lies wholly inside the child, whose origin is (50, 10), so the child should see it
  // starting at (55 - 50, 15 - 10) = (5, 5).
  RECTL r{55, 15, 60, 20};
  WinInvalidateRect(top, &r, FALSE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 2u);
  EXPECT_EQ(g_paints[0].hwnd, top);  // parents paint first
  EXPECT_EQ(g_paints[1].hwnd, child);
  EXPECT_EQ(g_paints[1].rect.xLeft, 5);
  EXPECT_EQ(g_paints[1].rect.yBottom, 5);
  WinSetWindowBits(top, QWL_STYLE, WS_CLIPCHILDREN, WS_CLIPCHILDREN);
  g_paints.clear();
  WinInvalidateRect(top, &r, FALSE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].hwnd, top);
  // The clipped child's area is not in the parent's paint rectangle.
  RECTL around{40, 0, 80, 50};
  g_paints.clear();
  // TRUE includes the children explicitly, so the child paints again although the parent still has
  // WS_CLIPCHILDREN.
  WinInvalidateRect(top, &around, TRUE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 2u);
}

TEST_F(Paint, UpdateWindowPaintsNowAndHiddenOrDisabledWindowsWait) {
  HWND top = make(HWND_DESKTOP, 0, 0, 100, 100);
  pump(hab);
  g_paints.clear();
  WinInvalidateRect(top, nullptr, FALSE);
  // There is no pump before the count is checked: the paint must have happened inside this call.
  ASSERT_TRUE(WinUpdateWindow(top));
  EXPECT_EQ(g_paints.size(), 1u);
  g_paints.clear();
  ASSERT_TRUE(WinEnableWindowUpdate(top, FALSE));
  WinInvalidateRect(top, nullptr, FALSE);
  pump(hab);
  EXPECT_TRUE(g_paints.empty());
  // Nothing is invalidated again after this, so the paint that follows must stem from the disabled
  // period or from the enabling itself.
  ASSERT_TRUE(WinEnableWindowUpdate(top, TRUE));
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].rect.xRight, 100);
  HWND hidden = make(HWND_DESKTOP, 0, 0, 50, 50, 0);
  g_paints.clear();
  WinInvalidateRect(hidden, nullptr, FALSE);
  pump(hab);
  EXPECT_TRUE(g_paints.empty());
  WinShowWindow(hidden, TRUE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].hwnd, hidden);
}

TEST_F(Paint, ScrollMovesPixelsAndReportsTheExposedRectangle) {
  HWND top = make(HWND_DESKTOP, 0, 0, 100, 50);
  pump(hab);
  RECTL left{0, 0, 50, 50};
  fill(top, 1, 1, 1);
  // The white fill covers the whole window, so red has to come second. The colours then meet
  // between x = 49 and x = 50.
  fill(top, 1, 0, 0, &left);
  ASSERT_EQ(pixel(top, 49, 10), 0xff0000u);
  ASSERT_EQ(pixel(top, 60, 10), 0xffffffu);
  RECTL upd;
  // Red at 0..50 moves to 20..70, which makes 69 its last column and leaves the strip 0..20
  // exposed.
  LONG rc = WinScrollWindow(top, 20, 0, nullptr, nullptr, 0, &upd, 0);
  EXPECT_EQ(rc, RGN_RECT);
  EXPECT_EQ(upd.xLeft, 0);
  EXPECT_EQ(upd.xRight, 20);
  EXPECT_EQ(upd.yBottom, 0);
  EXPECT_EQ(upd.yTop, 50);
  EXPECT_EQ(pixel(top, 69, 10), 0xff0000u);  // moved right by 20
  EXPECT_EQ(pixel(top, 70, 10), 0xffffffu);
  // Without SW_INVALIDATERGN nothing is invalidated; with it the strip is.
  RECTL q;
  EXPECT_FALSE(WinQueryUpdateRect(top, &q));
  RECTL part{0, 0, 100, 40};
  // A negative dy moves the content down, as y grows upwards. Only the part below y = 40 scrolls,
  // so the gap opens at 30..40 and not at the window's top edge.
  rc = WinScrollWindow(top, 0, -10, &part, nullptr, 0, &upd, SW_INVALIDATERGN);
  EXPECT_EQ(rc, RGN_RECT);
  EXPECT_EQ(upd.yBottom, 30);
  EXPECT_EQ(upd.yTop, 40);
  ASSERT_TRUE(WinQueryUpdateRect(top, &q));
  EXPECT_EQ(q.yBottom, 30);
  EXPECT_EQ(q.yTop, 40);
  EXPECT_EQ(WinScrollWindow(0x1234, 1, 1, nullptr, nullptr, 0, &upd, 0), RGN_ERROR);
}

TEST_F(Paint, SnapshotOfAChildIsItsOwnPart) {
  HWND top = make(HWND_DESKTOP, 0, 0, 120, 80);
  HWND child = make(top, 20, 10, 40, 30);
  pump(hab);
  fill(top, 1, 1, 1);
  // The parent's fill also covers the child's area, so the child must be filled after it.
  fill(child, 0, 0, 1);
  std::string path = vorn::test::tempDir() + "/child.png";
  ASSERT_TRUE(vornHostSnapshot(child, path.c_str()));
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 40);
  EXPECT_EQ(cairo_image_surface_get_height(png), 30);
  const unsigned char* d = cairo_image_surface_get_data(png);
  // The mask drops the top byte of the 32-bit pel, which holds no colour.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(d) & 0xffffff, 0x0000ffu);
  cairo_surface_destroy(png);
  std::string whole = vorn::test::tempDir() + "/top.png";
  ASSERT_TRUE(vornHostSnapshot(top, whole.c_str()));
  png = cairo_image_surface_create_from_png(whole.c_str());
  d = cairo_image_surface_get_data(png);
  int stride = cairo_image_surface_get_stride(png);
  // The child's bottom-left pel (20, 10) is row 80-1-10 of the picture.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(d + (80 - 1 - 10) * stride + 20 * 4) & 0xffffff,
            0x0000ffu);
  // Column 19 is just left of the child and must still show the parent's white.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(d + (80 - 1 - 10) * stride + 19 * 4) & 0xffffff,
            0xffffffu);
  cairo_surface_destroy(png);
  HWND obj = make(HWND_OBJECT, 0, 0, 10, 10);
  EXPECT_FALSE(vornHostSnapshot(obj, path.c_str()));
}

MRESULT gpiPaintProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    // EXPECT is used because an ASSERT can't return from a function that has a result.
    EXPECT_NE(hps, 0u);
    // Fill the whole window blue: only the update rectangle may change.
    GpiSetColor(hps, CLR_BLUE);
    // The box is far larger than the 40 by 30 child, so whatever stays unpainted shows the
    // clipping at work.
    POINTL a{0, 0}, b{1000, 1000};
    GpiMove(hps, &a);
    GpiBox(hps, DRO_FILL, &b, 0, 0);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Paint, BeginPaintGivesAPresentationSpaceClippedToTheUpdateRegion) {
  ASSERT_TRUE(WinRegisterClass(hab, "GpiPaint", gpiPaintProc, 0, 0));
  HWND top = make(HWND_DESKTOP, 0, 0, 100, 80);
  HWND child = WinCreateWindow(top, "GpiPaint", "", WS_VISIBLE, 30, 20, 40, 30, 0, HWND_TOP, 2,
                               nullptr, nullptr);
  pump(hab);
  // The first paint has already turned the child blue. Whitening both windows makes sure that blue
  // found later comes from the second paint.
  fill(top, 1, 1, 1);
  fill(child, 1, 1, 1);
  // Right and top edges are exclusive: (9, 9) is painted, (10, 10) is not.
  RECTL r{5, 5, 10, 10};
  WinInvalidateRect(child, &r, FALSE);
  pump(hab);
  EXPECT_EQ(pixel(child, 5, 5), 0x0000ffu);
  EXPECT_EQ(pixel(child, 9, 9), 0x0000ffu);
  EXPECT_EQ(pixel(child, 10, 10), 0xffffffu);
  EXPECT_EQ(pixel(child, 4, 5), 0xffffffu);
  EXPECT_EQ(pixel(top, 29, 25), 0xffffffu);  // never outside the window
  // WinGetPS covers the window's visible part.
  HPS ps = WinGetPS(child);
  ASSERT_NE(ps, 0u);
  GpiSetColor(ps, CLR_RED);
  POINTL a{0, 0}, b{1000, 1000};
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
  EXPECT_TRUE(WinReleasePS(ps));
  EXPECT_EQ(pixel(child, 39, 29), 0xff0000u);
  EXPECT_EQ(pixel(top, 70, 20), 0xffffffu);
  EXPECT_FALSE(WinReleasePS(0));
}

TEST_F(Paint, WindowDeviceContextFollowsTheWindow) {
  HWND top = make(HWND_DESKTOP, 0, 0, 100, 80);
  HWND child = make(top, 10, 10, 20, 20);
  pump(hab);
  fill(top, 1, 1, 1);
  HDC dc = WinOpenWindowDC(child);
  ASSERT_NE(dc, 0u);
  EXPECT_EQ(WinOpenWindowDC(child), dc);
  EXPECT_EQ(WinQueryWindowDC(child), dc);
  SIZEL zero{0, 0};
  // This one presentation space is kept through the move and the hiding below, so later drawing
  // shows whether its device context keeps up with the window.
  HPS ps = GpiCreatePS(hab, dc, &zero, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps, 0u);
  auto paintAll = [&](LONG clr) {
    GpiSetColor(ps, clr);
    POINTL a{0, 0}, b{1000, 1000};
    // GpiBox takes the current position as its first corner, so it is set anew for each box.
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
  };
  paintAll(CLR_BLUE);
  EXPECT_EQ(pixel(top, 10, 10), 0x0000ffu);
  EXPECT_EQ(pixel(top, 29, 29), 0x0000ffu);
  EXPECT_EQ(pixel(top, 30, 30), 0xffffffu);
  // Moved, it draws at the new place only.
  WinSetWindowPos(child, 0, 50, 40, 0, 0, SWP_MOVE);
  // Wiping the old blue lets the check at (10, 10) prove that nothing was drawn at the former
  // place.
  fill(top, 1, 1, 1);
  paintAll(CLR_RED);
  EXPECT_EQ(pixel(top, 50, 40), 0xff0000u);
  EXPECT_EQ(pixel(top, 10, 10), 0xffffffu);
  // Hidden, it draws nothing.
  WinShowWindow(child, FALSE);
  fill(top, 1, 1, 1);
  paintAll(CLR_BLUE);
  EXPECT_EQ(pixel(top, 55, 45), 0xffffffu);
  // The presentation space goes first, since it is associated with the device context closed next.
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  EXPECT_EQ(WinOpenWindowDC(0x4242), 0u);
}

TEST_F(Paint, ResizedTopLevelRepaintsWhole) {
  HWND top = make(HWND_DESKTOP, 0, 0, 50, 50);
  pump(hab);
  g_paints.clear();
  // Only SWP_SIZE is given, so the position is ignored. The class has no CS_SIZEREDRAW, so the
  // full repaint can't come from that style.
  WinSetWindowPos(top, 0, 0, 0, 80, 60, SWP_SIZE);
  pump(hab);
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].rect.xRight, 80);
  EXPECT_EQ(g_paints[0].rect.yTop, 60);
  cairo_surface_t* s;
  ASSERT_TRUE(vornHostWindowSurface(top, &s, nullptr));
  EXPECT_EQ(cairo_image_surface_get_width(s), 80);
  EXPECT_EQ(cairo_image_surface_get_height(s), 60);
}

}  // namespace
