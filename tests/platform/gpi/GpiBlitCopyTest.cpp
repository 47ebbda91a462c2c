// Copies of pels (GpiBitBlt, GpiWCBitBlt with ROP_SRCCOPY) against a model of what a copy
// does: each target pel inside the target rectangle, the target's clip and its device takes
// the source pel that falls on it (nearest pel when stretched) if that pel lies on the source
// device, and keeps its own colour otherwise.  Plain copies take a row-wise path and the
// others the general raster-operation loop; both must agree with the model pel for pel, on
// memory bitmaps and on window surfaces of either 32-bit format.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GpiTestSupport.h"
#include "pm/internal/surface.h"

using vorn::test::gpi::Canvas;
using vorn::test::gpi::header;

namespace {

// Device pels, bottom row first, 0xRRGGBB.
struct Image {
  LONG w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(LONG x, LONG y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A colour different for every position of a picture smaller than 256 x 256: green gives y,
// then red gives x.
uint32_t pattern(LONG x, LONG y, uint32_t salt) {
  uint32_t r = (static_cast<uint32_t>(x) * 37 + static_cast<uint32_t>(y) * 11 + salt) & 0xFF;
  uint32_t g = (static_cast<uint32_t>(y) * 53 + 7 + salt) & 0xFF;
  uint32_t b = (static_cast<uint32_t>(x * y) + 3) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

// Fills a canvas through its bits (not through any drawing call).
void fill(Canvas& c, uint32_t salt) {
  size_t row = ((24 * static_cast<size_t>(c.w) + 31) / 32) * 4;
  std::vector<uint8_t> bits(row * c.h);
  for (LONG y = 0; y < c.h; ++y)
    for (LONG x = 0; x < c.w; ++x) {
      uint32_t v = pattern(x, y, salt);
      uint8_t* p = &bits[row * y + 3 * x];
      p[0] = v & 0xFF;
      p[1] = (v >> 8) & 0xFF;
      p[2] = (v >> 16) & 0xFF;
    }
  std::vector<uint8_t> info(sizeof(BITMAPINFO2));
  *reinterpret_cast<BITMAPINFOHEADER2*>(info.data()) = header(c.w, c.h);
  ASSERT_EQ(GpiSetBitmapBits(c.ps, 0, c.h, bits.data(), reinterpret_cast<BITMAPINFO2*>(info.data())), c.h);
}

Image read(const Canvas& c) { return {c.w, c.h, c.pels()}; }

// An image surface (PM orientation: surface pel (x, yUp) is row h - 1 - yUp).
struct Host {
  cairo_surface_t* s;
  LONG w, h;
  Host(cairo_format_t f, LONG width, LONG height, uint32_t salt, uint32_t alpha = 0xFF)
      : s(cairo_image_surface_create(f, width, height)), w(width), h(height) {
    cairo_surface_flush(s);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) *word(x, y) = (alpha << 24) | pattern(x, y, salt);
    cairo_surface_mark_dirty(s);
  }
  ~Host() { cairo_surface_destroy(s); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  uint32_t* word(LONG x, LONG yUp) {
    unsigned char* d = cairo_image_surface_get_data(s);
    return reinterpret_cast<uint32_t*>(d + static_cast<size_t>(h - 1 - yUp) * cairo_image_surface_get_stride(s)) + x;
  }
  Image all() {
    cairo_surface_flush(s);
    Image im{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) im.px[static_cast<size_t>(y) * w + x] = *word(x, y) & 0xFFFFFF;
    return im;
  }
  // The word as stored, alpha included.
  uint32_t raw(LONG x, LONG yUp) {
    cairo_surface_flush(s);
    return *word(x, yUp);
  }
};

bool inside(const RECTL& r, LONG x, LONG y) {
  return x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop;
}

// The expected target (device pels) after copying source rectangle sr onto target rectangle
// tr (both inclusive-exclusive, already normalised).  clip: rectangles of target device pels
// that may change (empty: the whole device); readable: the source pels that exist.
Image expectCopy(const Image& before, const Image& src, const RECTL& tr, const RECTL& sr,
                 const std::vector<RECTL>& clip, const RECTL& readable, LONG srcOx = 0, LONG srcOy = 0) {
  Image out = before;
  LONG tw = tr.xRight - tr.xLeft, th = tr.yTop - tr.yBottom;
  LONG sw = sr.xRight - sr.xLeft, shh = sr.yTop - sr.yBottom;
  if (tw <= 0 || th <= 0 || sw <= 0 || shh <= 0) return out;
  for (LONG y = 0; y < before.h; ++y)
    for (LONG x = 0; x < before.w; ++x) {
      if (!inside(tr, x, y)) continue;
      bool allowed = clip.empty();
      for (const RECTL& c : clip) allowed = allowed || inside(c, x, y);
      if (!allowed) continue;
      LONG sx = sr.xLeft + static_cast<LONG>((x - tr.xLeft + 0.5) * sw / tw);
      LONG sy = sr.yBottom + static_cast<LONG>((y - tr.yBottom + 0.5) * shh / th);
      if (!inside(readable, sx, sy)) continue;
      out.px[static_cast<size_t>(y) * before.w + x] = src.at(sx + srcOx, sy + srcOy);
    }
  return out;
}

// Compares two images and names the first few differing pels.
::testing::AssertionResult same(const Image& want, const Image& got) {
  if (want.w != got.w || want.h != got.h) return ::testing::AssertionFailure() << "size differs";
  int bad = 0;
  std::string where;
  for (LONG y = 0; y < want.h; ++y)
    for (LONG x = 0; x < want.w; ++x)
      if (want.at(x, y) != got.at(x, y) && bad++ < 4)
        where += " (" + std::to_string(x) + "," + std::to_string(y) + ") want " + std::to_string(want.at(x, y)) +
                 " got " + std::to_string(got.at(x, y));
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pels differ:" << where;
}

RECTL norm(POINTL a, POINTL b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void setClip(HPS ps, const std::vector<RECTL>& clip) {
  if (clip.empty()) {
    GpiSetClipRegion(ps, NULLHANDLE, nullptr);
    return;
  }
  std::vector<RECTL> r = clip;
  HRGN g = GpiCreateRegion(ps, static_cast<LONG>(r.size()), r.data());
  ASSERT_NE(g, NULLHANDLE);
  GpiSetClipRegion(ps, g, nullptr);
  GpiDestroyRegion(ps, g);
}

TEST(GpiBlitCopy, CopiesBetweenMemoryBitmapsMatchTheModel) {
  constexpr LONG kSw = 40, kSh = 30, kTw = 48, kTh = 36;
  struct Case {
    const char* name;
    LONG n;
    POINTL p[4];
    std::vector<RECTL> clip;
  } cases[] = {
      {"whole source", 3, {{0, 0}, {40, 30}, {0, 0}}, {}},
      {"part to an offset", 3, {{5, 7}, {25, 19}, {3, 4}}, {}},
      {"corners given reversed", 3, {{25, 19}, {5, 7}, {3, 4}}, {}},
      {"under a clip of two rectangles", 3, {{0, 0}, {48, 36}, {0, 0}}, {{0, 0, 10, 36}, {20, 5, 48, 20}}},
      {"source below and left of its bitmap", 3, {{2, 2}, {30, 30}, {-6, -4}}, {}},
      {"source past its top right", 3, {{0, 0}, {20, 20}, {30, 20}}, {}},
      {"target past every edge", 3, {{-5, -3}, {52, 40}, {0, 0}}, {}},
      {"target past the edges under a clip", 3, {{-5, -3}, {52, 40}, {-2, 0}}, {{-10, 10, 30, 50}}},
      {"source rectangle of the same size", 4, {{4, 4}, {24, 14}, {10, 10}, {30, 20}}, {}},
      {"stretched", 4, {{0, 0}, {40, 30}, {0, 0}, {20, 15}}, {}},
      {"shrunk under a clip", 4, {{0, 0}, {13, 11}, {0, 0}, {40, 30}}, {{2, 2, 9, 9}}},
      {"empty target", 3, {{5, 5}, {5, 9}, {0, 0}}, {}},
  };
  Canvas src(kSw, kSh), dst(kTw, kTh);
  fill(src, 0);
  const Image s = read(src);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fill(dst, 99);
    setClip(dst.ps, k.clip);
    const Image before = read(dst);
    POINTL p[4];
    std::memcpy(p, k.p, sizeof p);
    ASSERT_EQ(GpiBitBlt(dst.ps, src.ps, k.n, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    RECTL tr = norm(k.p[0], k.p[1]);
    RECTL sr = k.n == 4 ? norm(k.p[2], k.p[3])
                        : RECTL{k.p[2].x, k.p[2].y, k.p[2].x + (tr.xRight - tr.xLeft), k.p[2].y + (tr.yTop - tr.yBottom)};
    EXPECT_TRUE(same(expectCopy(before, s, tr, sr, k.clip, {0, 0, kSw, kSh}), read(dst)));
  }
}

TEST(GpiBlitCopy, ScrollWithinOneBitmapReadsBeforeItWrites) {
  // Source and target overlap in both directions; a copy that wrote before reading would
  // smear the first rows or columns it wrote over the rest.
  struct Case {
    const char* name;
    POINTL p[3];
    std::vector<RECTL> clip;
  } cases[] = {
      {"up and right", {{3, 2}, {48, 36}, {0, 0}}, {}},
      {"down and left", {{0, 0}, {45, 34}, {3, 2}}, {}},
      {"up under a clip of two bands", {{0, 1}, {48, 36}, {0, 0}}, {{0, 0, 48, 10}, {0, 20, 48, 30}}},
  };
  Canvas c(48, 36);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fill(c, 5);
    setClip(c.ps, k.clip);
    const Image before = read(c);
    POINTL p[3];
    std::memcpy(p, k.p, sizeof p);
    ASSERT_EQ(GpiBitBlt(c.ps, c.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    RECTL tr = norm(k.p[0], k.p[1]);
    RECTL sr{k.p[2].x, k.p[2].y, k.p[2].x + (tr.xRight - tr.xLeft), k.p[2].y + (tr.yTop - tr.yBottom)};
    EXPECT_TRUE(same(expectCopy(before, before, tr, sr, k.clip, {0, 0, 48, 36}), read(c)));
  }
}

TEST(GpiBlitCopy, CopiesOntoWindowSurfacesOfEitherFormat) {
  // A window of 48 x 36 at (6, 4) on a 64 x 50 image, of which two rectangles are visible;
  // pels outside the window and outside what is visible never change.
  const RECTL window{6, 4, 54, 40};
  const std::vector<RECTL> visible{{0, 0, 30, 36}, {30, 10, 48, 20}};
  Canvas src(40, 30);
  fill(src, 0);
  const Image s = read(src);
  for (cairo_format_t f : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32}) {
    SCOPED_TRACE(f == CAIRO_FORMAT_RGB24 ? "RGB24" : "ARGB32");
    for (LONG n : {3L, 4L}) {
      SCOPED_TRACE(n == 3 ? "copy" : "stretch");
      Host host(f, 64, 50, 77, 0x40);
      const Image before = host.all();
      HPS ps = vornGpiCreateSurfacePS(host.s, &window, visible.data(), static_cast<ULONG>(visible.size()));
      ASSERT_NE(ps, NULLHANDLE);
      POINTL p[4] = {{-2, 1}, {38, 31}, {0, 0}, {20, 15}};
      ASSERT_EQ(GpiBitBlt(ps, src.ps, n, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
      ASSERT_TRUE(vornGpiDestroySurfacePS(ps));
      // The model in surface pels: the target rectangle and the visible part moved by the
      // window origin, cut to the window.
      auto moved = [&](RECTL r) {
        return RECTL{std::max(window.xLeft, r.xLeft + window.xLeft), std::max(window.yBottom, r.yBottom + window.yBottom),
                     std::min(window.xRight, r.xRight + window.xLeft), std::min(window.yTop, r.yTop + window.yBottom)};
      };
      std::vector<RECTL> clip;
      for (const RECTL& v : visible) clip.push_back(moved(v));
      RECTL tr{p[0].x + window.xLeft, p[0].y + window.yBottom, p[1].x + window.xLeft, p[1].y + window.yBottom};
      RECTL sr = n == 4 ? RECTL{0, 0, 20, 15} : RECTL{0, 0, 40, 30};
      EXPECT_TRUE(same(expectCopy(before, s, tr, sr, clip, {0, 0, 40, 30}), host.all()));
      // Copied pels are opaque whatever the target's format.
      EXPECT_EQ(host.raw(window.xLeft + 1, window.yBottom + 2) >> 24, 0xFFu);
    }
  }
}

TEST(GpiBlitCopy, CopiesFromAWindowSurfaceTakeItsColoursOpaque) {
  // A half-transparent window image as the source: the colour words are copied and made
  // opaque; the source's window and image bound what can be read.
  Host host(CAIRO_FORMAT_ARGB32, 30, 20, 3, 0x80);
  const RECTL window{4, 2, 40, 30};  // reaches past the image's right and top
  HPS ps = vornGpiCreateSurfacePS(host.s, &window, nullptr, 0);
  ASSERT_NE(ps, NULLHANDLE);
  const Image whole = host.all();
  for (LONG n : {3L, 4L}) {
    SCOPED_TRACE(n == 3 ? "copy" : "stretch");
    Canvas dst(40, 32);
    fill(dst, 50);
    const Image before = read(dst);
    POINTL p[4] = {{0, 0}, {40, 32}, {-1, -1}, {19, 15}};
    ASSERT_EQ(GpiBitBlt(dst.ps, ps, n, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    // Source device pel (x, y) is image pel (x + 4, y + 2); the device ends at the image.
    RECTL readable{0, 0, 30 - 4, 20 - 2};
    RECTL sr = n == 4 ? RECTL{-1, -1, 19, 15} : RECTL{-1, -1, 39, 31};
    RECTL tr{0, 0, 40, 32};
    EXPECT_TRUE(same(expectCopy(before, whole, tr, sr, {}, readable, 4, 2), read(dst)));
  }
  // Onto another half-transparent image: the words written are opaque.
  for (LONG n : {3L, 4L}) {
    SCOPED_TRACE(n == 3 ? "copy onto ARGB32" : "stretch onto ARGB32");
    Host other(CAIRO_FORMAT_ARGB32, 16, 12, 9, 0x20);
    const RECTL all{0, 0, 16, 12};
    HPS to = vornGpiCreateSurfacePS(other.s, &all, nullptr, 0);
    ASSERT_NE(to, NULLHANDLE);
    POINTL p[4] = {{0, 0}, {16, 12}, {0, 0}, {8, 6}};
    ASSERT_EQ(GpiBitBlt(to, ps, n, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    ASSERT_TRUE(vornGpiDestroySurfacePS(to));
    EXPECT_EQ(other.raw(3, 2), 0xFF000000u | (n == 3 ? pattern(3 + 4, 2 + 2, 3) : pattern(1 + 4, 1 + 2, 3)));
    EXPECT_EQ(other.raw(15, 11) >> 24, 0xFFu);
  }
  ASSERT_TRUE(vornGpiDestroySurfacePS(ps));
}

TEST(GpiBlitCopy, CopiesFromABitmapFollowTheTargetTransform) {
  // GpiWCBitBlt takes the target in world coordinates: translated, scaled and turned
  // transforms give the target rectangle of the transformed corners.
  Canvas src(20, 20);
  fill(src, 11);
  const Image s = read(src);
  GpiSetBitmap(src.ps, NULLHANDLE);
  struct Case {
    const char* name;
    MATRIXLF m;
    LONG n;
    POINTL p[4];
    RECTL tr;  // device rectangle the world target becomes
  } cases[] = {
      {"translated", {65536, 0, 0, 0, 65536, 0, 5, 3, 1}, 4, {{0, 0}, {20, 10}, {0, 0}, {20, 10}}, {5, 3, 25, 13}},
      {"translated, three points", {65536, 0, 0, 0, 65536, 0, 2, 4, 1}, 3, {{0, 0}, {16, 12}, {3, 5}, {0, 0}}, {2, 4, 18, 16}},
      {"scaled by two", {131072, 0, 0, 0, 131072, 0, 0, 0, 1}, 4, {{0, 0}, {10, 8}, {0, 0}, {10, 8}}, {0, 0, 20, 16}},
      {"turned a quarter", {0, 65536, 0, -65536, 0, 0, 30, 0, 1}, 4, {{0, 0}, {12, 12}, {2, 2}, {14, 14}}, {18, 0, 30, 12}},
      {"source past the bitmap", {65536, 0, 0, 0, 65536, 0, 0, 0, 1}, 4, {{0, 0}, {30, 25}, {-4, -2}, {26, 23}}, {0, 0, 30, 25}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas dst(32, 28);
    fill(dst, 200);
    const Image before = read(dst);
    MATRIXLF m = k.m;
    ASSERT_TRUE(GpiSetModelTransformMatrix(dst.ps, 9, &m, TRANSFORM_REPLACE));
    POINTL p[4];
    std::memcpy(p, k.p, sizeof p);
    ASSERT_EQ(GpiWCBitBlt(dst.ps, src.bm, k.n, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    LONG tw = k.tr.xRight - k.tr.xLeft, th = k.tr.yTop - k.tr.yBottom;
    RECTL sr = k.n == 4 ? norm(k.p[2], k.p[3]) : RECTL{k.p[2].x, k.p[2].y, k.p[2].x + tw, k.p[2].y + th};
    EXPECT_TRUE(same(expectCopy(before, s, k.tr, sr, {}, {0, 0, 20, 20}), read(dst)));
  }
}

TEST(GpiBlitCopy, WindowSurfacesMustHaveFourBytesAPel) {
  // Pels of a window image are read and written as 32-bit words, so narrower formats are
  // refused rather than read past their rows.
  const RECTL window{0, 0, 16, 8};
  for (cairo_format_t f : {CAIRO_FORMAT_A8, CAIRO_FORMAT_RGB16_565, CAIRO_FORMAT_A1}) {
    cairo_surface_t* s = cairo_image_surface_create(f, 16, 8);
    EXPECT_EQ(vornGpiCreateSurfacePS(s, &window, nullptr, 0), NULLHANDLE);
    EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_PARAMETER));
    EXPECT_EQ(vornGpiCreateSurfaceDC(s, &window, nullptr, 0), NULLHANDLE);
    EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_PARAMETER));
    cairo_surface_destroy(s);
  }
  cairo_surface_t* ok = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 8);
  cairo_surface_t* narrow = cairo_image_surface_create(CAIRO_FORMAT_A8, 16, 8);
  HDC dc = vornGpiCreateSurfaceDC(ok, &window, nullptr, 0);
  ASSERT_NE(dc, NULLHANDLE);
  EXPECT_FALSE(vornGpiUpdateSurfaceDC(dc, narrow, &window, nullptr, 0));
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_PARAMETER));
  EXPECT_EQ(DevCloseDC(dc), DEV_OK);
  cairo_surface_destroy(narrow);
  cairo_surface_destroy(ok);
}

}  // namespace
