// The application window's hot paths: a turn of the busy pump with nothing due (long
// operations call it very often) and WM_INITMENU of the Range menu (every item asked for
// its enabling each time the menu opens).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "MAppController.h"
#include "MAppWindow.h"
#include "pm/win.h"

namespace {

struct App {
  App() {
    setenv("VORN_HOST", "headless", 0);
    hab = WinInitialize(0);
    MGController::setupFuncs();
    int status = 0;
    controller = new MAppController(nullptr, status, hab, 1);
    controller->setUp();
    window = new MAppWindow(1, argv);
    controller->setAppWindow(window);
    window->initApplication();
    // An untitled workbook, active, so that the menu asks its window about every document
    // command.
    window->openFirstFiles();
  }
  ~App() {
    controller->setAllModelsToSaved();
    int handled = 0;
    window->close(window->getClientWindow(), handled);
    window->cleanUp();
    controller->cleanUp();
    controller->setAppWindow(nullptr);
    delete window;
    delete controller;
    WinTerminate(hab);
  }
  HAB hab;
  MAppController* controller;
  MAppWindow* window;
  char name[6] = "vorn2";
  char* argv[2] = {name, nullptr};
};

App& app() {
  static App a;
  return a;
}

void BM_BusyPumpTurnWithNothingDue(benchmark::State& state) {
  App& a = app();
  // The first turn empties the queue and sets the next full turn 9 ticks ahead; the turns
  // measured fall inside those ticks, as the calls of a long operation do.
  a.controller->pumpMessages();
  for (auto _ : state) benchmark::DoNotOptimize(a.controller->pumpMessages());
  a.window->restorePendingTitle();
}
BENCHMARK(BM_BusyPumpTurnWithNothingDue);

void BM_InitMenuOfTheRangeMenu(benchmark::State& state) {
  App& a = app();
  HWND bar = a.window->getMenuWindow();
  MENUITEM sub{};
  WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(3872, TRUE), MPFROMP(&sub));
  MPARAM menu = MPFROMP(reinterpret_cast<void*>(static_cast<uintptr_t>(sub.hwndSubMenu)));
  for (auto _ : state)
    benchmark::DoNotOptimize(WinSendMsg(a.window->getFrameWindow(), WM_INITMENU, MPFROMSHORT(3872), menu));
}
BENCHMARK(BM_InitMenuOfTheRangeMenu)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
