// The painting passes over the cells: drawFrames followed by excludeOpaqueFrames on a
// 1920 x 1080 update with 2,000 frames on the layer of which 50 are visible (frames that
// draw nothing, so the figure is the passes' own cost), and drawCell of the cell under edit.
#include <benchmark/benchmark.h>

#include <string>

#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MFrameSeam.h"
#include "model/MCellEditorOps.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/dev.h"
#include "pm/gpi.h"

namespace {

// Both passes can call this frame without any drawing cost. Only its opacity varies, so the
// exclusion pass meets both kinds.
class QuietFrame : public MFrame {
 public:
  QuietFrame(MModel* m, bool opaque) : MFrame(m), opaque(opaque) {}
  int draw(MDraw*, int, int, MFrameGeometry*, int, int, int, int, int, int) override { return 1; }
  int isOpaque() override { return opaque ? 1 : 0; }
  int canSetFont() override { return 0; }
  int canSetColor() override { return 0; }
  int getSubclassNumber() override { return 900; }
  bool opaque;
};

// Hands the model from the make callback to Book, since the facade's constructor takes only a
// function pointer. It remembers just the latest model.
MModel*& made() {
  static MModel* m = nullptr;
  return m;
}
MModel* make(MVornModel* owner) {
  made() = new MModel(owner);
  return made();
}

// A memory bitmap of the size with a PS on it.
struct Surface {
  // The order matters: the PS is associated with the memory DC, and the bitmap must be selected
  // into the PS before anything can be drawn on it. The colour table is then switched to direct
  // RGB values.
  Surface(LONG w, LONG h) {
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 hd{};
    hd.cbFix = sizeof hd;
    hd.cx = static_cast<ULONG>(w);
    hd.cy = static_cast<ULONG>(h);
    hd.cPlanes = 1;
    hd.cBitCount = 24;
    bm = GpiCreateBitmap(ps, &hd, 0, nullptr, nullptr);
    GpiSetBitmap(ps, bm);
    GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  }
  // Undoes the constructor in reverse. A bitmap still selected into a PS cannot be deleted, so it
  // is deselected first.
  ~Surface() {
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
  HDC dc;
  HPS ps;
  HBITMAP bm;
};

struct Book {
  // Relies on facade being declared before model: constructing the facade runs make, and only then
  // does made() return this book's model.
  Book() : facade(new MVornModel(&make)), model(made()) {}
  ~Book() { delete facade; }
  MVornModel* facade;
  MModel* model;
};

void BM_DrawFramesAndExcludeOpaque(benchmark::State& state) {
  Book b;
  MModel* m = b.model;
  const int total = 2000, visible = 50;
  // Makes room for all 2,000 pointers at once, as the loop below stores into the array directly.
  // The capacity must be updated with it, and frameCount must not pass it.
  m->frames = static_cast<MFrame**>(MRealloc(m->frames, static_cast<int>(sizeof(MFrame*)) * total));
  m->frameCapacity = total;
  MAddress a1(0, 0, 0);
  for (int i = 0; i < total; ++i) {
    // Even indexes are opaque. The visible frames are those at multiples of 40, so all 50 of them
    // are opaque; frame 40, for example, lands at x 1480, y 120.
    auto* f = new QuietFrame(m, i % 2 == 0);
    f->setAnchor(&a1);
    MRect r;
    // The visible ones spread over the update, the others far right of it.
    if (i % (total / visible) == 0)
      r.set(static_cast<float>((i * 37) % 1800), static_cast<float>((i * 53) % 1000), 120, 80);
    else
      r.set(4000.0f + static_cast<float>(i), 100, 50, 50);
    f->setRect(&r);
    // Gives 97 different orders, so array order is not stacking order and about 20 frames share
    // each value.
    f->setOrder(i % 97);
    m->frames[m->frameCount++] = f;
  }
  Surface s(1920, 1080);
  MDraw d(s.ps, 1, 1.0f, 0);
  d.flip(1080);
  MRect update;
  update.set(0, 0, 1920, 1080);
  int counted = 0;
  for (auto _ : state) {
    b.facade->drawFrames(&d, &update, &a1, nullptr, 0);
    // Saving and restoring the drawing state keeps one iteration's exclusions from carrying over
    // into the next.
    d.gsave();
    counted = b.facade->excludeOpaqueFrames(&d, &update, &a1, 0);
    d.grestore();
    benchmark::DoNotOptimize(counted);
  }
  state.counters["opaque_visible"] = counted;
}
BENCHMARK(BM_DrawFramesAndExcludeOpaque)->Unit(benchmark::kMicrosecond);

struct Editor {
  std::string text = "Quarterly figures 2026";
  int start = 3, end = 11;
};
// The MEditString pointer is only a handle to an Editor, so it must be used through the table
// below and not dereferenced as a real edit string.
Editor* ed(MEditString* e) { return reinterpret_cast<Editor*>(e); }
const MCellEditorOps kOps = {
    [](MEditString* e) { return ed(e)->text.c_str(); },
    [](MEditString* e) { return ed(e)->start; },
    [](MEditString* e) { return ed(e)->end; },
    [](MEditString*) { return 0; },
    [](MEditString*) { return 1; },
    [](MEditString*) { return 0; },
    [](MEditString*, MFont* out) { out->init("10.Helvetica"); },
    [](MEditString*, MDraw*, const MRect*) {},
};

// The operations table is set globally, so it is installed before the first draw and removed at
// the end, while the editor still exists.
void BM_DrawCell(benchmark::State& state) {
  setCellEditorOps(&kOps);
  Book b;
  Surface s(800, 400);
  MDraw d(s.ps, 1, 1.0f, 0);
  d.flip(400);
  Editor e;
  MAddress origin(0, 0, 0), cell(3, 2, 0);
  for (auto _ : state) b.facade->drawCell(&d, &origin, 0, 0, 0, &cell, reinterpret_cast<MEditString*>(&e));
  setCellEditorOps(nullptr);
}
BENCHMARK(BM_DrawCell)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
