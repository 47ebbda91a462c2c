// Hot paths of sheet painting: many rectangle fills and many short texts into a full-screen
// memory bitmap (1920 x 1080).  Each benchmark iteration draws 10,000 of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "pm/dev.h"
#include "pm/gpi.h"

namespace {

struct Screen {
  HDC dc;
  HPS ps;
  HBITMAP bm;
  Screen() {
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 h{};
    h.cbFix = sizeof h;
    h.cx = 1920;
    h.cy = 1080;
    h.cPlanes = 1;
    h.cBitCount = 24;
    bm = GpiCreateBitmap(ps, &h, 0, nullptr, nullptr);
    GpiSetBitmap(ps, bm);
    GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  }
  ~Screen() {
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
};

// Cells of 64 x 18 pels, filled 64 rectangles per call as the drawing layer batches them.
void FillTenThousandRectangles(benchmark::State& state) {
  Screen s;
  POINTL pts[64][4];
  POLYGON pg[64];
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < 10000; i += 64) {
      int k = 0;
      for (; k < 64 && i + k < 10000; ++k) {
        int cell = i + k;
        LONG x = (cell % 30) * 64, y = (cell / 30 % 60) * 18;
        pts[k][0] = {x, y};
        pts[k][1] = {x, y + 17};
        pts[k][2] = {x + 63, y + 17};
        pts[k][3] = {x + 63, y};
        pg[k] = {4, pts[k]};
      }
      GpiSetColor(s.ps, 0x102030 * (i / 64 % 7 + 1));
      GpiMove(s.ps, &pts[0][0]);
      GpiPolygons(s.ps, k, pg, POLYGON_WINDING, POLYGON_EXCL);
      n += k;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(FillTenThousandRectangles)->Unit(benchmark::kMillisecond);

// Short texts (a cell value each) at their own positions.
void DrawTenThousandShortTexts(benchmark::State& state) {
  Screen s;
  FATTRS f{};
  f.usRecordLength = sizeof f;
  std::strcpy(f.szFacename, "Helvetica");
  f.usCodePage = 850;
  f.fsFontUse = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE;
  GpiCreateLogFont(s.ps, nullptr, 1, &f);
  GpiSetCharSet(s.ps, 1);
  SIZEF box{MAKEFIXED(12, 0), MAKEFIXED(12, 0)};
  GpiSetCharBox(s.ps, &box);
  GpiSetColor(s.ps, 0);
  char text[10000][12];
  for (int i = 0; i < 10000; ++i) std::snprintf(text[i], sizeof text[i], "%d.%02d", i * 7, i % 100);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      POINTL p{(i % 30) * 64 + 2, (i / 30 % 60) * 18 + 4};
      GpiCharStringPosAt(s.ps, &p, nullptr, CHS_LEAVEPOS, static_cast<LONG>(std::strlen(text[i])), text[i], nullptr);
    }
  }
}
BENCHMARK(DrawTenThousandShortTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
