// The views' hot paths: one message through the dispatcher (constant per message, whatever
// its number), and a typed key until the edit line's backing image shows it, for a short
// text and a million characters on a 1920-wide line.  Headless host.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "controller/MGController.h"
#include "pm/drg.h"
#include "pm/win.h"
#include "views/MEditString.h"
#include "views/MEditView.h"
#include "views/MView.h"
#include "views/MWindowProc.h"

namespace {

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

// A view whose key goes to an edit string shown by an edit line, as the sheet view drives
// the entry bar's edited text.
class KeyView : public MView {
 public:
  KeyView() : MView(nullptr, 0, 0) {}
  MEditString* text = nullptr;
  MEditView* line = nullptr;
  int handleChar(int code, int flags, int& handled) override {
    handled = 1;
    text->handleKey(code, flags & 7);
    line->update();
    return 0;
  }
};

void pump(HAB hab) {
  QMSG q;
  while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
}

void BM_Dispatch(benchmark::State& state) {
  Host& h = host();
  auto* v = new MView(nullptr, 0, 0);
  HWND w = v->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP, 0);
  const ULONG messages[] = {WM_NULL, WM_SIZE, WM_COMMAND, WM_MOUSEMOVE, DM_DRAGOVER, WM_CONTEXTMENU,
                            WM_USER + 2, WM_USER + 10, 0x2000};
  ULONG msg = messages[state.range(0)];
  for (auto _ : state) {
    int handled = 0;
    benchmark::DoNotOptimize(MhandleWindowProc(w, msg, nullptr, nullptr, handled));
  }
  WinDestroyWindow(w);
  (void)h;
}
BENCHMARK(BM_Dispatch)->DenseRange(0, 8);

void BM_TypedKeyShown(benchmark::State& state) {
  Host& h = host();
  auto* top = new MView(nullptr, 0, 0);
  HWND tw = top->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, 1920, 40, NULLHANDLE, HWND_TOP, 0);
  WinShowWindow(tw, TRUE);
  top->setView(tw);
  auto* line = new MEditView(top, 0, 0);
  MRect r{0, 8, 1920, 24};
  line->setUp(&r, 0, 0);
  std::string initial(static_cast<size_t>(state.range(0)), 'x');
  MEditString text(initial.c_str(), static_cast<int>(initial.size()), static_cast<int>(initial.size()), 0, nullptr);
  line->setEditString(&text);
  auto* keys = new KeyView;
  keys->text = &text;
  keys->line = line;
  HWND kw = keys->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 0);
  pump(h.hab);
  int n = 0;
  for (auto _ : state) {
    // A typed character and then Backspace, so the text keeps its length.
    USHORT ch = (n++ & 1) ? 8 : 'a';
    WinSendMsg(kw, WM_CHAR, MPFROM2SHORT(KC_CHAR, 0), MPFROM2SHORT(ch, 0));
    WinUpdateWindow(line->getView());  // painted into the backing image now
  }
  line->setEditString(nullptr);
  WinDestroyWindow(kw);
  WinDestroyWindow(tw);
}
BENCHMARK(BM_TypedKeyShown)->Arg(8)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
