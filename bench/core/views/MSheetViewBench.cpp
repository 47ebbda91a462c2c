// The sheet view's hot paths on the headless host: a full repaint of a 1920 x 1080 view of
// filled cells (numbers, labels, formulas, formats), PgDn and the scroll bar's page (the
// moved pixels plus the uncovered strip) and a jump to a far cell (a whole repaint), those
// three in a window of the headless screen's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>
#include <thread>

#include "base/MException.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "draw/MDraw.h"
#include "pm/dev.h"
#include "pm/gpi.h"
#include "pm/host.h"
#include "pm/win.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
// The window the scrolling is measured in: the headless screen.
constexpr LONG kWindowW = 1024, kWindowH = 768;
constexpr int kRows = 400, kCols = 40;

struct Host {
  Host() {
    setenv("VORN_HOST", "headless", 0);
    MGController::setupFuncs();
    hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    int status = 0;
    controller = new MGController("bench", status, hab, 1);
  }
  HAB hab;
  MGController* controller;
};

Host& host() {
  static Host h;
  return h;
}

void pump(HAB hab) {
  QMSG q;
  while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
}

// A workbook of filled cells shown in a full-screen sheet view.
struct Sheet {
  MVornModel* model;
  MVornView* vorn;
  MSheetView* sheet;
  HWND window;
  explicit Sheet(bool full = false) {
    Host& h = host();
    static MModel* made = nullptr;
    model = new MVornModel([](MVornModel* owner) { return made = new MModel(owner); });
    model->setUp(theController);
    MSelection sel;
    MException e;
    e._init();
    model->setLayerSize(0, kRows + 40000, kCols, 0, &sel, &e);
    e._destroy();
    sel.free();
    // The cells are stored straight into the model (as a file reader does), under its lock.
    made->lock.writeLock();
    MFormat fixed;
    fixed.init();
    fixed.code = 0x202;
    const int fixedIndex = made->addFormat(&fixed, nullptr, 1);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        MAddress a(r, c, 0);
        MCell* cell = made->getOrCreateCell(&a, nullptr, 1);
        if (cell == nullptr) continue;
        switch ((r + c) % 4) {
          case 0: cell->setNumberValue(r * 1.25 + c); break;
          case 1: cell->setStringValue(("label " + std::to_string(r) + "-" + std::to_string(c)).c_str()); break;
          case 2: {
            std::string f = "=" + std::string(1, static_cast<char>('A' + c - 1)) + std::to_string(r + 1) + "*2";
            cell->setFormulaText(f.c_str(), made, nullptr);
            cell->setNumberValue(r * 2.5);
            break;
          }
          default: cell->setNumberValue(r * 1000 + c * 0.001); break;
        }
        if (c < 4) cell->setFormat(static_cast<uint16_t>(fixedIndex));
      }
    made->lock.writeUnlock();
    vorn = new MVornView(nullptr, model);
    sheet = new MSheetView(nullptr, model, vorn);
    window = sheet->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, full ? kWidth : kWindowW, full ? kHeight : kWindowH,
                                 NULLHANDLE, HWND_TOP, 0);
    sheet->setView(window);
    WinShowWindow(window, TRUE);
    repaintAll(h.hab);
    // VORN_BENCH_SHOT names a PNG file that gets the painted screen, to look at what is measured.
    if (const char* shot = std::getenv("VORN_BENCH_SHOT")) vornHostSnapshot(window, shot);
  }
  ~Sheet() {
    WinDestroyWindow(window);  // deletes the sheet view
    pump(host().hab);
    delete vorn;
    model->cleanUp(theController);
    delete model;
  }
  void repaintAll(HAB hab) {
    WinInvalidateRect(window, nullptr, FALSE);
    pump(hab);
    WinUpdateWindow(window);
  }
};

// The headless screen is 1024 x 768, so a 1920 x 1080 window is only partly visible: the
// full repaint is measured as the paint handler runs it (drawSelf with the whole window as
// the update area) into a 1920 x 1080 memory bitmap.
struct Canvas {
  HDC dc;
  HPS ps;
  HBITMAP bm;
  Canvas() {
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
  ~Canvas() {
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
};

void BM_FullRepaint1920x1080(benchmark::State& state) {
  Sheet s(true);
  Canvas canvas;
  MRect all{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)};
  for (auto _ : state) {
    MDraw d(canvas.ps, 1, 1.0f, 0);
    s.sheet->drawSelf(&d, &all);
  }
  if (const char* shot = std::getenv("VORN_BENCH_SHOT")) {
    // The memory bitmap as a PPM next to the window's PNG.
    std::string path = std::string(shot) + ".ppm";
    std::vector<uint8_t> info(sizeof(BITMAPINFO2));
    BITMAPINFO2* bi = reinterpret_cast<BITMAPINFO2*>(info.data());
    bi->cbFix = sizeof(BITMAPINFOHEADER2);
    bi->cx = kWidth;
    bi->cy = kHeight;
    bi->cPlanes = 1;
    bi->cBitCount = 24;
    size_t row = ((24 * static_cast<size_t>(kWidth) + 31) / 32) * 4;
    std::vector<uint8_t> bits(row * kHeight);
    GpiQueryBitmapBits(canvas.ps, 0, kHeight, bits.data(), bi);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fprintf(f, "P6\n%ld %ld\n255\n", static_cast<long>(kWidth), static_cast<long>(kHeight));
      for (LONG y = kHeight - 1; y >= 0; --y)
        for (LONG x = 0; x < kWidth; ++x) {
          const uint8_t* p = &bits[row * y + 3 * x];
          uint8_t rgb[3] = {p[2], p[1], p[0]};
          std::fwrite(rgb, 1, 3, f);
        }
      std::fclose(f);
    }
  }
}
BENCHMARK(BM_FullRepaint1920x1080)->Unit(benchmark::kMillisecond);

// PgDn: the cursor a page down, the anchor follows, the picture moves and only the strip
// that comes into view is painted.
void BM_PageDown(benchmark::State& state) {
  Sheet s;
  int handled = 0;
  for (auto _ : state) {
    s.sheet->handleChar(MSheetView::KEY_PGDN, MSheetView::MOD_CURSOR, handled);
    pump(host().hab);
    WinUpdateWindow(s.window);
    state.PauseTiming();
    if (s.sheet->getCurAdPtr()->getRow() > kRows - 60) {
      MAddress a1(0, 0, 0);
      s.sheet->setCurAd(&a1, 1);
      s.repaintAll(host().hab);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);

// The scroll bar's page: the anchor moves by most of a view (as the workbook view's page
// does), the pixels that stay are moved and the rest painted.
void BM_ScrollBarPage(benchmark::State& state) {
  Sheet s;
  const int page = 40;
  for (auto _ : state) {
    int from = s.sheet->getAnchorRow();
    int to = from + page > kRows - 60 ? 0 : from + page;
    s.sheet->setAnchorRow(to);
    s.sheet->scrollFrom(from, s.sheet->getAnchorColumn());
    pump(host().hab);
    WinUpdateWindow(s.window);
  }
}
BENCHMARK(BM_ScrollBarPage)->Unit(benchmark::kMillisecond);

// A jump to a far cell and back: each a whole repaint.
void BM_JumpToAFarCell(benchmark::State& state) {
  Sheet s;
  MAddress far(30000, 20, 0), near(5, 2, 0);
  bool away = false;
  for (auto _ : state) {
    s.sheet->setCurAd(away ? &near : &far, 1);
    away = !away;
    pump(host().hab);
    WinUpdateWindow(s.window);
  }
}
BENCHMARK(BM_JumpToAFarCell)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("FONTCONFIG_FILE", VORN_BENCH_FONTS, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
