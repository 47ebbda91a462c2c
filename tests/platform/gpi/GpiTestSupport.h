// Shared pieces of the graphics tests: a memory bitmap to draw on and a way to read its pels
// that does not go through the drawing code (the bitmap's bits as 24-bit rows).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pm/dev.h"
#include "pm/gpi.h"

namespace vorn::test::gpi {

// Pins Helvetica, Times and Courier to the Liberation faces before fontconfig starts.
inline bool pinFonts() {
  static const bool done = [] {
    setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
    return true;
  }();
  return done;
}

inline BITMAPINFOHEADER2 header(LONG cx, LONG cy, USHORT bits = 24) {
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  h.cx = cx;
  h.cy = cy;
  h.cPlanes = 1;
  h.cBitCount = bits;
  return h;
}

// A memory DC with a micro PS in pels (or twips) and a 24-bit bitmap selected into it.
struct Canvas {
  HDC dc = NULLHANDLE;
  HPS ps = NULLHANDLE;
  HBITMAP bm = NULLHANDLE;
  LONG w = 0, h = 0;

  Canvas(LONG width, LONG height, ULONG units = PU_PELS) : w(width), h(height) {
    pinFonts();
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, units | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 hd = header(w, h);
    bm = GpiCreateBitmap(ps, &hd, 0, nullptr, nullptr);
    GpiSetBitmap(ps, bm);
    GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  }
  ~Canvas() {
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // All pels, bottom row first, as 0xRRGGBB.
  std::vector<uint32_t> pels() const {
    std::vector<uint8_t> info(sizeof(BITMAPINFO2));
    BITMAPINFO2* bi = reinterpret_cast<BITMAPINFO2*>(info.data());
    *reinterpret_cast<BITMAPINFOHEADER2*>(bi) = header(w, h);
    size_t row = ((24 * static_cast<size_t>(w) + 31) / 32) * 4;
    std::vector<uint8_t> bits(row * h);
    EXPECT_EQ(GpiQueryBitmapBits(ps, 0, h, bits.data(), bi), h);
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const uint8_t* p = &bits[row * y + 3 * x];
        out[static_cast<size_t>(y) * w + x] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      }
    return out;
  }
  uint32_t pel(LONG x, LONG y) const { return pels()[static_cast<size_t>(y) * w + x]; }
  // Paints every pel; the colour, pattern and mix in force stay as they were.
  void clear(uint32_t rgb = 0xFFFFFF) {
    GpiSavePS(ps);
    GpiSetModelTransformMatrix(ps, 0, nullptr, TRANSFORM_REPLACE);
    GpiSetColor(ps, static_cast<LONG>(rgb));
    GpiSetPattern(ps, PATSYM_SOLID);
    GpiSetMix(ps, FM_OVERPAINT);
    POINTL a{0, 0}, b{w - 1, h - 1};
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
    GpiRestorePS(ps, -1);
  }
  // Writes the picture as a binary PPM (for looking at failures).
  void save(const std::string& path) const {
    std::vector<uint32_t> p = pels();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (LONG y = h - 1; y >= 0; --y)
      for (LONG x = 0; x < w; ++x) {
        uint32_t c = p[static_cast<size_t>(y) * w + x];
        uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        fwrite(rgb, 1, 3, f);
      }
    fclose(f);
  }
};

}  // namespace vorn::test::gpi
