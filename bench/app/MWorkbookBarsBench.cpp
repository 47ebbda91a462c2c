// The bars' hot paths on the headless host with the pinned fonts: the entry bar and the
// status bar following a cursor move (their texts and the repaint, 1920 wide), the tab
// layout of 702 tabs, and one enabling refresh of the tool bar.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>

#include "MEntryBar.h"
#include "MLayerTabBar.h"
#include "MStatusBar.h"
#include "MToolBar.h"
#include "MWorkbookWindow.h"
#include "base/MException.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "draw/MFormat.h"
#include "model/MInterest.h"
#include "model/MVornModel.h"
#include "pm/host.h"
#include "pm/win.h"

namespace {

// Stands in for the application's controller: odd command numbers are enabled, even ones are not,
// and the state is 0 for both, so a refresh meets both answers. Both window getters give the one
// test window, which is NULLHANDLE until World fills it in.
class BenchController : public MGController {
 public:
  BenchController(int& status, HAB hab) : MGController("bench", status, hab, 1) {}
  int isCommandEnabled(int command, int* state, MView*) override {
    if (state) *state = 0;
    return (command & 1) != 0;
  }
  HWND getAppFrameWindow() override { return app; }
  HWND getAppClientWindow() override { return app; }
  HWND app = NULLHANDLE;
};

// What the bar benchmarks share, made once by world() and kept until the process ends. The
// environment is set before WinInitialize and replaces values already there, so a run keeps to the
// headless host and the pinned fonts.
struct World {
  HAB hab = 0;
  BenchController* controller = nullptr;
  HWND app = 0;
  World() {
    setenv("VORN_HOST", "headless", 1);
    setenv("FONTCONFIG_FILE", VORN_BENCH_FONTS, 1);
    hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    int status = 0;
    controller = new BenchController(status, hab);
    app = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "app", WS_VISIBLE, 0, 0, 1920, 400, 0, HWND_TOP, 1, nullptr,
                          nullptr);
    controller->app = app;
  }
  void pump() {
    // Peeking does not wait: the loop ends as soon as the queue is empty.
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_CursorMoveBarsUpdate(benchmark::State& state) {
  World& w = world();
  MEntryBar entry(nullptr);
  entry.setHWND(w.app);
  MRect r;
  r.set(0, 360, 1920, 32);
  entry.setUp(&r, 0, 0);
  MStatusBar status(nullptr);
  status.setHWND(w.app);
  r.set(0, 0, 1920, 32);
  status.setUp(&r, 0, 0);
  w.pump();
  const char* places[2] = {"B3", "B4"};
  const char* contents[2] = {"=B2*2", "12"};
  MFont fonts[2];
  fonts[0].init("10.Helvetica");
  fonts[1].init("12.Times Bold");
  MFormat formats[2];
  formats[0].init();
  formats[1].init();
  // Clears the three bits of 0x700 and sets 0x300 in their place, leaving the other attributes
  // alone, so the two formats differ for setAlignment.
  formats[1].attributes = (formats[1].attributes & ~0x700u) | 0x300u;
  int i = 0;
  for (auto _ : state) {
    entry.setLocationText(places[i]);
    entry.setContentsText(contents[i]);
    status.setFontName(&fonts[i]);
    status.setAlignment(&formats[i]);
    // Painting is forced here, inside the iteration, so the repaint is part of the time; the pump
    // then takes what the calls posted, so no messages pile up.
    WinUpdateWindow(entry.getView());
    WinUpdateWindow(status.getView());
    w.pump();
    // Flips between 0 and 1, so each round shows other texts than the one before and has something
    // to change.
    i ^= 1;
  }
  status.cleanUp();
  entry.cleanUp();
  WinDestroyWindow(status.getView());
  WinDestroyWindow(entry.getView());
  w.pump();
}
BENCHMARK(BM_CursorMoveBarsUpdate)->Unit(benchmark::kMicrosecond);

void BM_TabLayout702(benchmark::State& state) {
  World& w = world();
  auto* model = new MVornModel();
  model->setUp(w.controller);
  MInterest keeper;
  // Registered before the bar exists and removed after it is gone, so the model has an interest
  // throughout.
  model->addInterest(&keeper);
  MSelection s;
  s.init();
  MAddress a1(0, 0, 0);
  s.range.init(&a1);
  // Runs 700 times, for i from 1 to 700; the script added below gives one more tab.
  for (int i = 1; i < 701; ++i) {
    MLocalException e;
    model->addLayer(0, &e, &s);
  }
  model->setScript("Last", "", -1, 0, &s);
  s.free();
  {
    MLayerTabBar bar(nullptr, nullptr, model);
    bar.setHWND(w.app);
    MRect r;
    r.set(0, 100, 1920, 30);
    bar.setUp(&r, 0, 0);
    w.pump();
    int first = 0;
    for (auto _ : state) {
      bar.selectTab(first);  // lays the tabs out from another first tab each time
      // 97 and 700 share no factor, so all positions from 0 to 699 come up before one repeats: 0,
      // 97 and so on to 679, then 776 % 700 = 76.
      first = (first + 97) % 700;
      benchmark::DoNotOptimize(bar.getVisibleTabs());
    }
    state.counters["tabs"] = bar.getLayerCount() + bar.getScriptCount();
    bar.cleanUp();
    WinDestroyWindow(bar.getView());
  }
  w.pump();
  model->removeInterest(&keeper);
}
BENCHMARK(BM_TabLayout702)->Unit(benchmark::kMicrosecond);

void BM_ToolBarRefresh(benchmark::State& state) {
  World& w = world();
  MToolBar bar(nullptr);
  bar.setHWND(w.app);
  MRect r;
  r.set(0, 300, 1920, 32);
  bar.setUp(&r, 0, 0);
  bar.setDefaultButtons();
  w.pump();
  // The controller's answer depends on the command number alone, so from the second refresh on no
  // answer differs from the last.
  for (auto _ : state) benchmark::DoNotOptimize(bar.refreshButtons());
  bar.cleanUp();
  WinDestroyWindow(bar.getView());
  w.pump();
}
BENCHMARK(BM_ToolBarRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
