// The layer's record of one thread.
#pragma once

#include "internal.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorn::dos {

struct ThreadState {
  TID tid = 0;
  TIB tib{};
  TIB2 tib2{};
  uint32_t randState = 1;  // an unseeded generator starts as if seeded with 1
  std::atomic<bool> interrupt{false};
  // The semaphore wait in progress (guarded by m), so that an interrupt can wake it.
  std::mutex m;
  std::shared_ptr<void> waitKeep;
  std::mutex* waitMutex = nullptr;
  std::condition_variable* waitCv = nullptr;
};

ThreadState& currentThread();
std::shared_ptr<ThreadState> threadByNumber(TID tid);
// Registers (or with null pointers clears) the wait of the calling thread.  Never call it
// while holding the wait's mutex.
void setCurrentWait(std::shared_ptr<void> keep, std::mutex* m, std::condition_variable* cv);
bool takeInterrupt();

}  // namespace vorn::dos
