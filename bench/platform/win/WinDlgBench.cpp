// Dialogs and controls: a dialog of fifty controls loaded, laid out and painted (headless),
// 1,000 sorted list box insertions, a 31,000-character MLE import read back as window text.

#include "pm/win.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Setup {
  Setup() {
    // The overwrite argument is 0, so a VORN_HOST already present in the environment wins over
    // headless.
    setenv("VORN_HOST", "headless", 0);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  HAB hab;
  HMQ hmq;
};

// The static is built on the first call, so one anchor block and message queue serve all three
// benchmarks.
Setup& setup() {
  static Setup s;
  return s;
}

// Depth first: a window is updated before its children, and its enumeration stays open while they
// are painted.
void paintAll(HWND h) {
  WinUpdateWindow(h);
  HENUM e = WinBeginEnumWindows(h);
  while (HWND c = WinGetNextWindow(e)) paintAll(c);
  WinEndEnumWindows(e);
}

void BM_LoadLayOutAndPaintFiftyControls(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    HWND d = WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, 500, nullptr);
    WinShowWindow(d, TRUE);
    paintAll(d);
    // Destroying inside the timed loop keeps dialogs from piling up, and its cost is part of the
    // measured time.
    WinDestroyWindow(d);
  }
}
BENCHMARK(BM_LoadLayOutAndPaintFiftyControls)->Unit(benchmark::kMillisecond);

void BM_ThousandSortedListInserts(benchmark::State& state) {
  setup();
  // The fixed seed gives the same names in the same order on each run, so timings stay comparable.
  // Duplicate names can occur.
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("Item " + std::to_string(rng() % 100000));
  HWND top = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 300, 300, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND list = WinCreateWindow(top, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 200, 200, top, HWND_TOP, 2, nullptr, nullptr);
  for (auto _ : state) {
    for (const std::string& n : names)
      WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(n.c_str()));
    // Emptying the list is kept out of the timing. Without it, each pass would insert into a list
    // 1,000 items longer than the last.
    state.PauseTiming();
    WinSendMsg(list, LM_DELETEALL, 0, 0);
    state.ResumeTiming();
  }
  WinDestroyWindow(top);
}
BENCHMARK(BM_ThousandSortedListInserts)->Unit(benchmark::kMillisecond);

void BM_MleImportAndReadBack31000(benchmark::State& state) {
  setup();
  std::string text;
  while (text.size() < 31000) text += "LET A1 = SUM(B1:B20) * 2 + the rest of a script line\r\n";
  // The line is 54 characters, so the loop stops at 575 lines (31,050 characters) and this cuts
  // the last one to its first four.
  text.resize(31000);
  HWND top = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 300, 300, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND mle = WinCreateWindow(top, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL, 0, 0, 280, 280, top, HWND_TOP,
                             2, nullptr, nullptr);
  WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG(31000), 0);
  std::vector<char> back(2 * 31000 + 20);
  for (auto _ : state) {
    // The text limit equals the import size, so the previous pass's text must go first or the
    // import would find no room.
    LONG n = static_cast<LONG>(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)));
    WinSendMsg(mle, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(n));
    // Names the buffer that MLM_IMPORT reads from, so it has to come before the import.
    WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(text.data()), MPFROMLONG(text.size()));
    // The import takes its insertion point by address and advances it, so it is set back to 0 on
    // each pass.
    LONG at = 0;
    WinSendMsg(mle, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(text.size()));
    benchmark::DoNotOptimize(WinQueryWindowText(mle, static_cast<LONG>(back.size()), back.data()));
  }
  WinDestroyWindow(top);
}
BENCHMARK(BM_MleImportAndReadBack31000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
