// Message queue hot paths: a post and get on one thread, and a send to a window of another
// thread that pumps its queue (the target is under 20 microseconds per round trip).

#include "pm/win.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Returning mp1 hands the sender's own value back as the result, with no other work to distort the
// timing.
MRESULT echoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER) return mp1;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Setup {
  Setup() {
    setenv("VORN_HOST", "headless", 0);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    // The owner thread in BM_CrossThreadSend creates an Echo window without registering the class,
    // so setup() must run before that thread starts.
    WinRegisterClass(hab, "Echo", echoProc, 0, 0);
  }
  HAB hab;
  HMQ hmq;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_PostGetRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  HWND h = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  QMSG q;
  for (auto _ : state) {
    WinPostMsg(h, WM_USER, MPFROMLONG(1), 0);
    // The message was posted just before on this same thread, so the get finds it waiting and does
    // not block.
    WinGetMsg(s.hab, &q, 0, 0, 0);
    benchmark::DoNotOptimize(WinDispatchMsg(s.hab, &q));
  }
  WinDestroyWindow(h);
}
BENCHMARK(BM_PostGetRoundTrip);

void BM_CrossThreadSend(benchmark::State& state) {
  Setup& s = setup();
  std::atomic<HWND> target{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HWND h =
        WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    // Publishes the window to the benchmark thread, which spins until target is non-zero and so
    // never sends to a null handle.
    target = h;
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    WinDestroyWindow(h);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  });
  while (!target) std::this_thread::yield();
  HWND h = target;
  for (auto _ : state) benchmark::DoNotOptimize(WinSendMsg(h, WM_USER, MPFROMLONG(7), 0));
  // WM_QUIT makes the owner's WinGetMsg return false, which ends its loop. Without it the join
  // would wait for ever.
  WinPostMsg(h, WM_QUIT, 0, 0);
  owner.join();
  (void)s;
  (void)stop;
}
// The sender mostly waits for the owner thread, so its CPU time alone would understate a round
// trip.
BENCHMARK(BM_CrossThreadSend)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
