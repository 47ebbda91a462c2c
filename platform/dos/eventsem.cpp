// Event semaphores: a post count, waits with a timeout that an interrupt can end.
#include "internal.h"
#include "threadstate.h"

#include <chrono>
#include <condition_variable>

using namespace vorn::dos;

namespace {

// The mutex guards the counts and the closed flag. Callers hold the semaphore through a shared
// pointer, so it outlives its removal from the table while a call still uses it.
struct EventSem {
  std::mutex m;
  std::condition_variable cv;
  ULONG posts = 0;
  ULONG waiters = 0;
  bool closed = false;  // closed while a caller was on its way into a wait
};

HandleTable<EventSem>& events() {
  // Never deleted, so threads still running at process exit do not lose the table to a static
  // destructor.
  static auto* t = new HandleTable<EventSem>(kTagEvent);
  return *t;
}

constexpr ULONG kMaxPosts = 0xFFFF;

}  // namespace

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
  if (!phev) return ERROR_INVALID_PARAMETER;
  if (pszName || (flAttr & DC_SEM_SHARED)) return ERROR_NOT_SUPPORTED;
  if (flAttr & ~ULONG(DC_SEM_SHARED)) return ERROR_INVALID_PARAMETER;
  auto sem = std::make_shared<EventSem>();
  sem->posts = fState ? 1 : 0;
  HEV h = events().add(sem);
  if (h == 0) return ERROR_TOO_MANY_SEMAPHORES;
  *phev = h;
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
  auto sem = events().get(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  APIRET rc = NO_ERROR;
  {
    std::lock_guard<std::mutex> g(sem->m);
    if (sem->posts >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
    // A post on a posted semaphore still counts: the first gives NO_ERROR and count 1, the second
    // ERROR_ALREADY_POSTED and count 2.
    if (sem->posts > 0) rc = ERROR_ALREADY_POSTED;
    sem->posts++;
  }
  // Wakes every waiter, since a wait does not use up a post.
  sem->cv.notify_all();
  return rc;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
  auto sem = events().get(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(sem->m);
  ULONG was = sem->posts;
  sem->posts = 0;
  if (pulPostCt) *pulPostCt = was;
  return was == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt) {
  if (!pulPostCt) return ERROR_INVALID_PARAMETER;
  auto sem = events().get(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(sem->m);
  *pulPostCt = sem->posts;
  return NO_ERROR;
}

// Leaves the post count as it is, so later waits also return at once until DosResetEventSem sets
// it to zero.
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  auto sem = events().get(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  if (takeInterrupt()) return ERROR_INTERRUPT;
  {
    std::lock_guard<std::mutex> g(sem->m);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    if (sem->posts > 0) return NO_ERROR;
    if (ulTimeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  }
  // Registered before the lock is taken again. The loop tests the interrupt flag under that lock
  // before it sleeps, so an interrupt set in between is still noticed.
  setCurrentWait(sem, &sem->m, &sem->cv);
  APIRET rc;
  {
    ThreadState& me = currentThread();
    // One fixed end time for the whole wait, so wakeups without a post do not lengthen it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeout);
    std::unique_lock<std::mutex> g(sem->m);
    sem->waiters++;
    for (;;) {
      if (sem->closed) {
        rc = ERROR_INVALID_HANDLE;
        break;
      }
      if (me.interrupt.exchange(false)) {
        rc = ERROR_INTERRUPT;
        break;
      }
      if (sem->posts > 0) {
        rc = NO_ERROR;
        break;
      }
      if (ulTimeout == SEM_INDEFINITE_WAIT) {
        sem->cv.wait(g);
      } else if (sem->cv.wait_until(g, deadline) == std::cv_status::timeout) {
        // A post may arrive just as the time runs out; it wins over the timeout.
        rc = sem->posts > 0 ? NO_ERROR : ERROR_TIMEOUT;
        break;
      }
    }
    sem->waiters--;
  }
  setCurrentWait(nullptr, nullptr, nullptr);
  return rc;
}

APIRET DosCloseEventSem(HEV hev) {
  bool busy = false;
  auto sem = events().removeIf(
      hev,
      [](EventSem& s) {
        // The waiter count is tested and closed is set under one lock. A thread that already
        // fetched the semaphore but is not yet counted therefore finds closed set and returns
        // ERROR_INVALID_HANDLE instead of sleeping on a semaphore no handle reaches.
        std::lock_guard<std::mutex> g(s.m);
        if (s.waiters != 0) return false;
        s.closed = true;
        return true;
      },
      &busy);
  if (busy) return ERROR_SEM_BUSY;
  if (!sem) return ERROR_INVALID_HANDLE;
  return NO_ERROR;
}
