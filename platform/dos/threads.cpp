// Threads: small thread numbers, the thread start, waiting for a thread, sleeping, the
// information blocks, interrupts of semaphore waits and the per-thread random generator.
#include "internal.h"
#include "threadstate.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace vorn::dos {

namespace {

#if defined(VORN_ASAN) || defined(VORN_TSAN)
// Sanitizers keep shadow state and larger frames on the stack.
constexpr size_t kStack = 4u << 20;
#else
constexpr size_t kStack = VORN_THREAD_STACK;
#endif

// Number n is in use while slots[n].state is not Free; its generation grows with each use
// so that a waiter can tell "ended" from "ended and reused".
struct NumberTable {
  enum State { Free, Running };
  struct Slot {
    State state = Free;
    uint64_t gen = 0;
    std::shared_ptr<ThreadState> ts;
  };
  std::mutex m;
  std::condition_variable ended;
  std::vector<Slot> slots{1};  // slot 0 unused

  TID take(const std::shared_ptr<ThreadState>& ts) {
    std::lock_guard<std::mutex> g(m);
    size_t n = 1;
    while (n < slots.size() && slots[n].state != Free) n++;
    if (n == slots.size()) slots.push_back({});
    slots[n].state = Running;
    slots[n].gen++;
    slots[n].ts = ts;
    return TID(n);
  }

  void give(TID n) {
    {
      std::lock_guard<std::mutex> g(m);
      if (n == 0 || n >= slots.size()) return;
      slots[n].state = Free;
      slots[n].ts.reset();
    }
    ended.notify_all();
  }
};

NumberTable& numbers() {
  static NumberTable* t = new NumberTable;  // lives until the very end: threads may outlive statics
  return *t;
}

// The per-thread record.  For threads the layer did not start it is made on first use and
// gives its number back when the thread ends.
struct Local {
  std::shared_ptr<ThreadState> ts;
  bool ownsNumber = false;
  ~Local() {
    if (ts && ownsNumber) numbers().give(ts->tid);
  }
};
thread_local Local t_local;

// Written before other threads exist: at load and in a forked child.
PIB g_pib;
void fillPib() {
  g_pib.pib_ulpid = PID(getpid());
  g_pib.pib_ulppid = PID(getppid());
  g_pib.pib_hmte = NULLHANDLE;
}

ThreadState& self() {
  if (!t_local.ts) {
    auto ts = std::make_shared<ThreadState>();
    ts->tid = numbers().take(ts);
    ts->tib2.tib2_ultid = ts->tid;
    ts->tib.tib_ptib2 = &ts->tib2;
    ts->tib.tib_ordinal = ts->tid;
    t_local.ts = ts;
    t_local.ownsNumber = true;
  }
  return *t_local.ts;
}

// The thread that loads the layer (the main thread for a program linked with it) is 1.
// A forked child has only the thread that forked: the other numbers are free there.
void forkPrepare() { numbers().m.lock(); }
void forkParent() { numbers().m.unlock(); }
void forkChild() {
  NumberTable& t = numbers();
  TID me = t_local.ts ? t_local.ts->tid : 0;
  for (size_t n = 1; n < t.slots.size(); n++) {
    if (n != me) {
      t.slots[n].state = NumberTable::Free;
      t.slots[n].ts.reset();
    }
  }
  fillPib();
  t.m.unlock();
}

__attribute__((constructor)) void claimFirstNumber() {
  fillPib();
  (void)self();
  pthread_atfork(forkPrepare, forkParent, forkChild);
}

struct Start {
  void (*fn)(void*);
  void* arg;
  std::shared_ptr<ThreadState> ts;
};

void* trampoline(void* p) {
  Start* s = static_cast<Start*>(p);
  void (*fn)(void*) = s->fn;
  void* arg = s->arg;
  t_local.ts = s->ts;
  t_local.ownsNumber = true;  // given back by Local's destructor when the thread ends
  delete s;
  errno = 0;
  fn(arg);
  return nullptr;
}

int startThread(void (*fn)(void*), void* arg, size_t stack) {
  if (!fn) return -1;
  auto ts = std::make_shared<ThreadState>();
  TID tid = numbers().take(ts);
  ts->tid = tid;
  ts->tib2.tib2_ultid = tid;
  ts->tib.tib_ptib2 = &ts->tib2;
  ts->tib.tib_ordinal = tid;
  Start* s = new Start{fn, arg, ts};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t want = stack < kStack ? kStack : (stack + page - 1) / page * page;
  pthread_attr_setstacksize(&attr, want);
  pthread_t th;
  int rc = pthread_create(&th, &attr, trampoline, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete s;
    numbers().give(tid);
    return -1;
  }
  return int(tid);
}

struct CreateThreadArg {
  PFNTHREAD fn;
  ULONG_PTR arg;
};
void runCreateThread(void* p) {
  CreateThreadArg a = *static_cast<CreateThreadArg*>(p);
  delete static_cast<CreateThreadArg*>(p);
  a.fn(a.arg);
}

}  // namespace

ThreadState& currentThread() { return self(); }

std::shared_ptr<ThreadState> threadByNumber(TID tid) {
  NumberTable& t = numbers();
  std::lock_guard<std::mutex> g(t.m);
  if (tid == 0 || tid >= t.slots.size() || t.slots[tid].state == NumberTable::Free) return nullptr;
  return t.slots[tid].ts;
}

void setCurrentWait(std::shared_ptr<void> keep, std::mutex* m, std::condition_variable* cv) {
  ThreadState& ts = self();
  std::lock_guard<std::mutex> g(ts.m);
  ts.waitKeep = std::move(keep);
  ts.waitMutex = m;
  ts.waitCv = cv;
}

bool takeInterrupt() {
  ThreadState& ts = self();
  return ts.interrupt.exchange(false);
}

}  // namespace vorn::dos

using namespace vorn::dos;

int _beginthread(void (*start)(void*), void* stack, unsigned stackSize, void* arg) {
  if (stack) return -1;
  return startThread(start, arg, stackSize);
}

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG_PTR arg, ULONG flags, ULONG cbStack) {
  if (!ptid || !pfn) return ERROR_INVALID_PARAMETER;
  if (flags & CREATE_SUSPENDED) return ERROR_INVALID_PARAMETER;
  auto* a = new CreateThreadArg{pfn, arg};
  int tid = startThread(runCreateThread, a, cbStack);
  if (tid < 0) {
    delete a;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *ptid = TID(tid);
  return NO_ERROR;
}

APIRET DosWaitThread(PTID ptid, ULONG option) {
  if (!ptid) return ERROR_INVALID_PARAMETER;
  if (option != DCWW_WAIT && option != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
  TID tid = *ptid;
  TID me = self().tid;
  if (tid == 0 || tid == 1 || tid == me) return ERROR_INVALID_THREADID;
  NumberTable& t = numbers();
  std::unique_lock<std::mutex> g(t.m);
  if (tid >= t.slots.size() || t.slots[tid].state == NumberTable::Free) return ERROR_INVALID_THREADID;
  if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
  uint64_t gen = t.slots[tid].gen;
  t.ended.wait(g, [&] { return t.slots[tid].state == NumberTable::Free || t.slots[tid].gen != gen; });
  return NO_ERROR;
}

APIRET DosSleep(ULONG ms) {
  if (ms == 0) {
    sched_yield();
    return NO_ERROR;
  }
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = long(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
  ThreadState& ts = self();
  if (pptib) *pptib = &ts.tib;
  if (pppib) *pppib = &g_pib;
  return NO_ERROR;
}

TID VornQueryThreadNumber(void) { return self().tid; }

PID VornQueryProcessId(void) { return PID(getpid()); }

APIRET VornInterruptThread(TID tid) {
  std::shared_ptr<ThreadState> ts = threadByNumber(tid);
  if (!ts) return ERROR_INVALID_THREADID;
  std::lock_guard<std::mutex> g(ts->m);
  if (ts->waitMutex) {
    std::lock_guard<std::mutex> w(*ts->waitMutex);
    ts->interrupt = true;
    ts->waitCv->notify_all();
  } else {
    ts->interrupt = true;
  }
  return NO_ERROR;
}

int VornRand(void) {
  ThreadState& ts = self();
  ts.randState = ts.randState * 1103515245u + 12345u;
  return int((ts.randState / 65536u) % 32768u);
}

void VornSRand(unsigned seed) { self().randState = seed; }
