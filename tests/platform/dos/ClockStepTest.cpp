// Timed waits measure their timeout on a clock that the wall clock's steps do not move.
//
// This program stands in for the system's clock_gettime: CLOCK_REALTIME reads an hour behind
// the kernel's own wall clock, as after the clock was stepped back, while the monotonic
// clock is left alone.  A wait whose deadline were taken from the wall clock would then lie
// an hour in the past for the kernel and end at once.
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <thread>
#include <time.h>

namespace {
std::atomic<long> g_wallStep{0};  // seconds the wall clock reads behind
}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  using Real = int (*)(clockid_t, struct timespec*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  int rc = real(id, ts);
  if (rc == 0 && id == CLOCK_REALTIME) ts->tv_sec -= g_wallStep.load();
  return rc;
}

namespace {

using Steady = std::chrono::steady_clock;

// A thread that holds something until the holder goes out of scope.
struct Holder {
  std::promise<void> held, done;
  std::thread thread;
  Holder(std::function<void()> take, std::function<void()> give) {
    thread = std::thread([this, take, give] {
      take();
      held.set_value();
      done.get_future().wait();
      give();
    });
    held.get_future().wait();
  }
  ~Holder() {
    done.set_value();
    thread.join();
  }
};

}  // namespace

TEST(ClockStep, TimeoutsOfHeldMutexesLastTheirWholeTime) {
  // The table of timed waits on something another thread holds: each must time out after
  // its 300 ms, not at once.
  HMTX privateSem = 0, sharedSem = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &privateSem, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCreateMutexSem(nullptr, &sharedSem, DC_SEM_SHARED, FALSE), NO_ERROR);
  pthread_mutex_t callerMemory;
  ASSERT_EQ(VornSharedMutexInit(&callerMemory), NO_ERROR);
  struct Case {
    const char* what;
    std::function<void()> take, give;
    std::function<APIRET(ULONG)> tryFor;
  } cases[] = {
      {"private mutex semaphore", [&] { DosRequestMutexSem(privateSem, SEM_INDEFINITE_WAIT); },
       [&] { DosReleaseMutexSem(privateSem); }, [&](ULONG ms) { return DosRequestMutexSem(privateSem, ms); }},
      {"shared mutex semaphore", [&] { DosRequestMutexSem(sharedSem, SEM_INDEFINITE_WAIT); },
       [&] { DosReleaseMutexSem(sharedSem); }, [&](ULONG ms) { return DosRequestMutexSem(sharedSem, ms); }},
      {"mutex in caller memory", [&] { VornSharedMutexLock(&callerMemory, SEM_INDEFINITE_WAIT); },
       [&] { VornSharedMutexUnlock(&callerMemory); },
       [&](ULONG ms) { return VornSharedMutexLock(&callerMemory, ms); }},
  };
  g_wallStep = 3600;
  for (const Case& k : cases) {
    Holder holder(k.take, k.give);
    auto start = Steady::now();
    EXPECT_EQ(k.tryFor(300), ERROR_TIMEOUT) << k.what;
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(295)) << k.what;
  }
  g_wallStep = 0;
  // Once free, a timed request gets it at once.
  EXPECT_EQ(DosRequestMutexSem(privateSem, 300), NO_ERROR);
  DosReleaseMutexSem(privateSem);
  DosCloseMutexSem(privateSem);
  DosCloseMutexSem(sharedSem);
  VornSharedMutexDestroy(&callerMemory);
}

TEST(ClockStep, TimeoutsOfEventSemaphoresLastTheirWholeTime) {
  HEV ev = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &ev, 0, FALSE), NO_ERROR);
  g_wallStep = 3600;
  auto start = Steady::now();
  EXPECT_EQ(DosWaitEventSem(ev, 300), ERROR_TIMEOUT);
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(295));
  g_wallStep = 0;
  DosCloseEventSem(ev);
}
