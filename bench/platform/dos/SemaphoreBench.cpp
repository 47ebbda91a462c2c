// Event semaphore round trips between two threads, and mutex semaphore lock/unlock with a
// second process contending for the same shared mutex.
#include "pm/dos.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Ping-pong: the benchmark thread posts "ping" and waits for "pong" from a partner thread.
void BM_EventSemRoundTrip(benchmark::State& state) {
  HEV ping = 0, pong = 0;
  DosCreateEventSem(nullptr, &ping, 0, FALSE);
  DosCreateEventSem(nullptr, &pong, 0, FALSE);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      DosWaitEventSem(ping, SEM_INDEFINITE_WAIT);
      DosResetEventSem(ping, nullptr);
      if (stop) break;
      DosPostEventSem(pong);
    }
  });
  for (auto _ : state) {
    DosPostEventSem(ping);
    DosWaitEventSem(pong, SEM_INDEFINITE_WAIT);
    DosResetEventSem(pong, nullptr);
  }
  stop = true;
  DosPostEventSem(ping);
  partner.join();
  DosCloseEventSem(ping);
  DosCloseEventSem(pong);
}
BENCHMARK(BM_EventSemRoundTrip)->UseRealTime();

// Uncontended request/release of a shared mutex semaphore.
void BM_SharedMutexUncontended(benchmark::State& state) {
  HMTX h = 0;
  DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, FALSE);
  for (auto _ : state) {
    DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    DosReleaseMutexSem(h);
  }
  DosCloseMutexSem(h);
}
BENCHMARK(BM_SharedMutexUncontended);

// The same with a forked process that requests and releases it in a loop.
void BM_SharedMutexAcrossProcesses(benchmark::State& state) {
  HMTX h = 0;
  DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, FALSE);
  pid_t child = fork();
  if (child == 0) {
    HMTX mine = h;
    if (DosOpenMutexSem(nullptr, &mine) != NO_ERROR) _exit(1);
    for (;;) {
      DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT);
      DosReleaseMutexSem(mine);
    }
  }
  for (auto _ : state) {
    DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    DosReleaseMutexSem(h);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  DosCloseMutexSem(h);
}
BENCHMARK(BM_SharedMutexAcrossProcesses)->UseRealTime();

// The robust mutex helper in a named shared block, contended by another process.
void BM_RobustMutexInSharedMemoryAcrossProcesses(benchmark::State& state) {
  PVOID p = nullptr;
  VornGetOrAllocSharedMem(&p, "\\sharemem\\BENCHMTX", 4096, PAG_READ | PAG_WRITE,
                          [](PVOID base, ULONG, PVOID) { VornSharedMutexInit(static_cast<pthread_mutex_t*>(base)); },
                          nullptr, nullptr);
  auto* m = static_cast<pthread_mutex_t*>(p);
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      VornSharedMutexLock(m, SEM_INDEFINITE_WAIT);
      VornSharedMutexUnlock(m);
    }
  }
  for (auto _ : state) {
    VornSharedMutexLock(m, SEM_INDEFINITE_WAIT);
    VornSharedMutexUnlock(m);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  DosFreeMem(p);
}
BENCHMARK(BM_RobustMutexInSharedMemoryAcrossProcesses)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
