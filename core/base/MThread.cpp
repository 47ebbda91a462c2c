/*
 * Wraps the DOS thread calls; a failed identity query gives 0, and only _beginthread's own result
 * tells a starter whether it worked.
 */
#include "base/MThread.h"

#include "pm/dos.h"

extern "C" {

void releaseThread(void) { DosSleep(1); }

void USleep(uint32_t milliseconds) { DosSleep(milliseconds); }

int forkThread(void (*fn)(void*), void* arg) {
  if (fn == nullptr) return -1;
  return _beginthread(fn, nullptr, VORN_THREAD_STACK, arg);
}

int getMyPID(void) {
  PPIB pib = nullptr;
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || pib == nullptr) return 0;
  return static_cast<int>(pib->pib_ulpid);
}

int getMyThreadNum(void) {
  PTIB tib = nullptr;
  // The thread number sits in a second block, hence the extra null check.
  if (DosGetInfoBlocks(&tib, nullptr) != NO_ERROR || tib == nullptr || tib->tib_ptib2 == nullptr)
    return 0;
  return static_cast<int>(tib->tib_ptib2->tib2_ultid);
}

}  // extern "C"
