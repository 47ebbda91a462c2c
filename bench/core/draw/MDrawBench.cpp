// Painting a screen of sheet cells through the drawing layer: 50 rows of 200 cells, each a
// background fill and a short text, drawn buffered into an off-screen bitmap and copied back
// to a full-screen window bitmap under one clip rectangle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "draw/MColor.h"
#include "draw/MDraw.h"
#include "draw/MDrawServices.h"
#include "draw/MFont.h"
#include "pm/dev.h"
#include "pm/gpi.h"

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr int kRows = 50, kCols = 200;

struct Surface {
  HDC dc;
  HPS ps;
  HBITMAP bm;
  Surface() {
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 h{};
    h.cbFix = sizeof h;
    h.cx = kWidth;
    h.cy = kHeight;
    h.cPlanes = 1;
    h.cBitCount = 24;
    bm = GpiCreateBitmap(ps, &h, 0, nullptr, nullptr);
    GpiSetBitmap(ps, bm);
    GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  }
  ~Surface() {
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
};

// The controller's part: the off-screen buffer with its lock and a font cache of one face.
class BufferServices : public MDrawServices {
 public:
  BufferServices() { setDrawServices(this); }
  ~BufferServices() override { setDrawServices(nullptr); }
  int getBufferRedraw() override { return 1; }
  HPS getBufferHPS() override {
    lock.lock();
    return buffer.ps;
  }
  void releaseBufferHPS() override { lock.unlock(); }
  void checkFontCache(const MFont* f) override {
    if (f->cacheNum == -1) f->setCacheNum(1);
  }

 private:
  Surface buffer;
  std::mutex lock;
};

// One screen of cells; buffered draws into the controller's buffer and copies it back.
void paintCells(benchmark::State& state, int buffered) {
  BufferServices services;
  Surface window;
  MFont font;
  font.init("8.Helvetica");
  char texts[kCols][8];
  for (int c = 0; c < kCols; ++c) std::snprintf(texts[c], sizeof texts[c], "%d", c * 7 % 1000);
  MColor fills[2];
  fills[0].init(0xFFFFFF);
  fills[1].init(0xE0E8F0);
  MColor ink;
  ink.init(0x000000);
  const float cw = static_cast<float>(kWidth) / kCols, ch = static_cast<float>(kHeight) / kRows;
  for (auto _ : state) {
    MDraw d(window.ps, 1, 1.0f, buffered);
    d.gsave();
    d.flip(static_cast<float>(kHeight));
    MRect all;
    all.set(0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight));
    d.clipRect(&all);
    d.setFont(&font, 1);
    for (int r = 0; r < kRows; ++r) {
      float y = r * ch;
      d.setColor(fills[r & 1]);
      for (int c = 0; c < kCols; ++c) d.rectFill(c * cw, y, cw - 1, ch - 1);
      d.setColor(ink);
      for (int c = 0; c < kCols; ++c) d.showAt(texts[c], c * cw + 1, y + ch - 5);
    }
    d.grestore();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void PaintFiftyByTwoHundredCellsBuffered(benchmark::State& state) { paintCells(state, 1); }
// The same drawing straight onto the window bitmap: the cost of the drawing itself, without
// the copy of the clipped area back from the buffer.
void PaintFiftyByTwoHundredCellsDirect(benchmark::State& state) { paintCells(state, 0); }
BENCHMARK(PaintFiftyByTwoHundredCellsBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintFiftyByTwoHundredCellsDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The pinned test faces, so the numbers do not depend on what the machine has installed.
  setenv("FONTCONFIG_FILE", VORN_BENCH_FONTS, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
