// Mutex semaphores: private ones in the process, shared ones in the user's shared
// semaphore table; all robust.  Also the helper for a robust mutex in caller memory.
#include "internal.h"

#include <atomic>
#include <cerrno>
#ifdef VORN_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#include <cstring>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vorn::dos;

namespace {

// The caller's kernel thread id without a system call each time (it changes in a forked
// child, as the process id does).
thread_local pid_t t_tid = 0;
thread_local pid_t t_tidPid = 0;
pid_t kernelTid() {
  pid_t p = selfPid();
  if (t_tidPid != p) {
    t_tid = pid_t(syscall(SYS_gettid));
    t_tidPid = p;
  }
  return t_tid;
}

// The state of one mutex semaphore, private or in the shared table.
// Owner and nesting are written only by the owner, under the mutex, but read by anyone
// (is the caller the owner?), hence relaxed atomic access.
struct MutexCore {
  pthread_mutex_t m;
  int32_t ownerPid;
  int32_t ownerTid;  // kernel thread id
  uint32_t nest;
};

template <class T>
T ld(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
void st(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

void initCore(MutexCore* c, bool shared) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&c->m, &a);
  pthread_mutexattr_destroy(&a);
  st(c->ownerPid, 0);
  st(c->ownerTid, 0);
  st(c->nest, 0u);
}

int timedLock(pthread_mutex_t* m, ULONG timeout) {
  if (timeout == SEM_INDEFINITE_WAIT) return pthread_mutex_lock(m);
  if (timeout == SEM_IMMEDIATE_RETURN) return pthread_mutex_trylock(m);
  // The deadline lies on the monotonic clock: a step of the wall clock neither ends the wait
  // early nor stretches it.
  struct timespec ts = monotonicDeadline(timeout);
#ifdef VORN_TSAN
  // The thread sanitizer does not see a lock taken this way: it is told of it here (a lock
  // left by a dead owner counts as taken).
  __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
#endif
  int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
#ifdef VORN_TSAN
  unsigned taken = rc == 0 || rc == EOWNERDEAD ? 0u : unsigned(__tsan_mutex_try_lock_failed);
  __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | taken, 0);
#endif
  return rc;
}

APIRET requestCore(MutexCore* c, ULONG timeout) {
  int rc = timedLock(&c->m, timeout);
  APIRET result = NO_ERROR;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&c->m);
    st(c->nest, 0u);
    result = ERROR_SEM_OWNER_DIED;
  } else if (rc == ETIMEDOUT || rc == EBUSY) {
    return ERROR_TIMEOUT;
  } else if (rc != 0) {
    return ERROR_INVALID_HANDLE;
  }
  st(c->ownerPid, int32_t(selfPid()));
  st(c->ownerTid, int32_t(kernelTid()));
  st(c->nest, ld(c->nest) + 1);
  return result;
}

bool ownedByMe(const MutexCore* c) {
  return ld(c->nest) > 0 && ld(c->ownerPid) == selfPid() && ld(c->ownerTid) == kernelTid();
}

APIRET releaseCore(MutexCore* c) {
  if (!ownedByMe(c)) return ERROR_NOT_OWNER;
  uint32_t n = ld(c->nest) - 1;
  st(c->nest, n);
  if (n == 0) {
    st(c->ownerPid, 0);
    st(c->ownerTid, 0);
  }
  return pthread_mutex_unlock(&c->m) == 0 ? NO_ERROR : ERROR_NOT_OWNER;
}

// ---- private ----
struct PrivateMutex {
  MutexCore core;
  ULONG opens = 1;  // create and each open; changed under the handle table's lock
  PrivateMutex() { initCore(&core, false); }
  ~PrivateMutex() { pthread_mutex_destroy(&core.m); }
};

HandleTable<PrivateMutex>& privates() {
  static auto* t = new HandleTable<PrivateMutex>(kTagMutex);
  return *t;
}

// ---- shared table ----
constexpr uint32_t kTagShared = 0x53;
constexpr uint32_t kSlots = 512;
constexpr uint32_t kOpeners = 16;
constexpr size_t kNameMax = 100;

struct Opener {
  int32_t pid;
  uint32_t count;
  uint64_t start;
};

struct Slot {
  uint32_t gen;
  uint32_t used;
  char name[kNameMax + 1];  // "" for an unnamed semaphore
  MutexCore core;
  Opener openers[kOpeners];
};

struct Table {
  pthread_mutex_t lock;  // guards the slots' bookkeeping (not the semaphores themselves)
  Slot slots[kSlots];
};

void initTable(void* base, size_t, void*) {
  Table* t = static_cast<Table*>(base);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&t->lock, &a);
  pthread_mutexattr_destroy(&a);
}

std::mutex g_tableMutex;
std::shared_ptr<SharedObject>& g_tableObj = *new std::shared_ptr<SharedObject>;  // never unmapped
pid_t g_tablePid = 0;

// At exit the process leaves the table's list of users (the mapping stays, for threads
// that still run), so that the last process to end removes it.
struct LeaveTableAtExit {
  ~LeaveTableAtExit() {
    std::lock_guard<std::mutex> g(g_tableMutex);
    if (g_tableObj && g_tablePid == getpid()) g_tableObj->detach();
  }
} g_leaveAtExit;

// The user's table, attached once per process (a forked child attaches its own).
Table* table(APIRET* rc) {
  std::lock_guard<std::mutex> g(g_tableMutex);
  if (g_tableObj && g_tablePid == getpid()) return static_cast<Table*>(g_tableObj->data());
  std::string name;
  if (!internalShmName("sem32", name)) {
    *rc = ERROR_INVALID_NAME;
    return nullptr;
  }
  std::shared_ptr<SharedObject> obj;
  *rc = SharedObject::attach(name, SharedObject::Mode::OpenOrCreate, sizeof(Table), initTable, nullptr, &obj,
                             nullptr);
  if (*rc != NO_ERROR) return nullptr;
  if (obj->size() < sizeof(Table)) {
    *rc = ERROR_INVALID_DATA;
    return nullptr;
  }
  g_tableObj = obj;
  g_tablePid = getpid();
  return static_cast<Table*>(obj->data());
}

struct TableLock {
  Table* t;
  explicit TableLock(Table* table) : t(table) {
    if (pthread_mutex_lock(&t->lock) == EOWNERDEAD) pthread_mutex_consistent(&t->lock);
  }
  ~TableLock() { pthread_mutex_unlock(&t->lock); }
};

// Drops openers that died; a slot nobody has open any more is freed.
void reapSlot(Slot& s) {
  for (uint32_t i = 0; i < kOpeners; i++) {
    Opener& o = s.openers[i];
    if (o.count && !processAlive(o.pid, o.start)) o = Opener{0, 0, 0};
  }
  bool any = false;
  for (uint32_t i = 0; i < kOpeners; i++) any = any || s.openers[i].count;
  if (!any && s.used) {
    pthread_mutex_destroy(&s.core.m);
    s.used = 0;
    s.name[0] = 0;
  }
}

APIRET addOpener(Slot& s) {
  pid_t me = getpid();
  for (uint32_t i = 0; i < kOpeners; i++) {
    if (s.openers[i].count && s.openers[i].pid == me) {
      s.openers[i].count++;
      return NO_ERROR;
    }
  }
  for (uint32_t i = 0; i < kOpeners; i++) {
    if (!s.openers[i].count) {
      s.openers[i] = Opener{int32_t(me), 1, ownStartTime()};
      return NO_ERROR;
    }
  }
  return ERROR_TOO_MANY_HANDLES;
}

HMTX sharedHandle(uint32_t index, uint32_t gen) { return (kTagShared << 24) | ((gen & 0xFF) << 16) | (index + 1); }

// The slot of a shared handle (table locked by the caller), or null.
Slot* slotOf(Table* t, HMTX h) {
  if ((h >> 24) != kTagShared) return nullptr;
  uint32_t i = (h & 0xFFFF);
  if (i == 0 || i > kSlots) return nullptr;
  Slot& s = t->slots[i - 1];
  if (!s.used || (s.gen & 0xFF) != ((h >> 16) & 0xFF)) return nullptr;
  return &s;
}

bool isShared(HMTX h) { return (h >> 24) == kTagShared; }

APIRET semName(PCSZ psz, std::string& out) {
  size_t n = strnlen(psz, 512);
  static const char kHead[] = "\\SEM32\\";
  if (n < sizeof kHead) return ERROR_INVALID_NAME;
  for (size_t i = 0; i < sizeof kHead - 1; i++) {
    char c = psz[i];
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != kHead[i]) return ERROR_INVALID_NAME;
  }
  out.assign(psz + sizeof kHead - 1, n - (sizeof kHead - 1));
  if (out.size() > kNameMax) return ERROR_FILENAME_EXCED_RANGE;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return ERROR_INVALID_NAME;
  }
  return NO_ERROR;
}

// Shared semaphores this process has open, so that requests and releases need not take
// the table's lock (the slot stays while the process has it open).
std::mutex g_openMutex;
std::map<HMTX, MutexCore*>& openCores() {
  static auto* m = new std::map<HMTX, MutexCore*>;
  return *m;
}
pid_t g_openPid = 0;

MutexCore* cachedCore(HMTX h) {
  std::lock_guard<std::mutex> g(g_openMutex);
  if (g_openPid != selfPid()) {
    openCores().clear();  // a forked child opens for itself
    g_openPid = selfPid();
  }
  auto it = openCores().find(h);
  return it == openCores().end() ? nullptr : it->second;
}

void forgetCore(HMTX h) {
  std::lock_guard<std::mutex> g(g_openMutex);
  openCores().erase(h);
}

// Runs fn on the core of a shared semaphore this process has open, with the table unlocked.
template <class F>
APIRET withShared(HMTX h, F fn) {
  if (MutexCore* c = cachedCore(h)) return fn(c);
  APIRET rc = NO_ERROR;
  Table* t = table(&rc);
  if (!t) return rc;
  MutexCore* core = nullptr;
  {
    TableLock g(t);
    Slot* s = slotOf(t, h);
    if (!s) return ERROR_INVALID_HANDLE;
    bool open = false;
    for (uint32_t i = 0; i < kOpeners; i++) open = open || (s->openers[i].count && s->openers[i].pid == getpid());
    if (!open) return ERROR_INVALID_HANDLE;
    core = &s->core;
    std::lock_guard<std::mutex> c(g_openMutex);
    openCores()[h] = core;
  }
  return fn(core);
}

}  // namespace

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState) {
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  if (flAttr & ~ULONG(DC_SEM_SHARED)) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (pszName) {
    APIRET rc = semName(pszName, name);
    if (rc != NO_ERROR) return rc;
  }
  if (!pszName && !(flAttr & DC_SEM_SHARED)) {
    auto m = std::make_shared<PrivateMutex>();
    if (fState) requestCore(&m->core, SEM_INDEFINITE_WAIT);
    HMTX h = privates().add(m);
    if (!h) return ERROR_TOO_MANY_SEMAPHORES;
    *phmtx = h;
    return NO_ERROR;
  }
  APIRET rc = NO_ERROR;
  Table* t = table(&rc);
  if (!t) return rc;
  HMTX h = 0;
  {
    TableLock g(t);
    Slot* free = nullptr;
    uint32_t index = 0;
    for (uint32_t pass = 0; pass < 2 && !free; pass++) {
      for (uint32_t i = 0; i < kSlots; i++) {
        Slot& s = t->slots[i];
        if (pass == 1 && s.used) reapSlot(s);
        if (s.used && !name.empty() && name == s.name) return ERROR_DUPLICATE_NAME;
        if (!s.used && !free) {
          free = &s;
          index = i;
        }
      }
    }
    if (!free) return ERROR_TOO_MANY_SEMAPHORES;
    free->gen = (free->gen + 1) & 0xFF;
    if (free->gen == 0) free->gen = 1;
    free->used = 1;
    std::memset(free->name, 0, sizeof free->name);
    std::memcpy(free->name, name.data(), name.size());
    std::memset(free->openers, 0, sizeof free->openers);
    initCore(&free->core, true);
    addOpener(*free);
    h = sharedHandle(index, free->gen);
  }
  if (fState) withShared(h, [](MutexCore* c) { return requestCore(c, SEM_INDEFINITE_WAIT); });
  *phmtx = h;
  return NO_ERROR;
}

APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) {
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (pszName) {
    APIRET rc = semName(pszName, name);
    if (rc != NO_ERROR) return rc;
  } else if (!isShared(*phmtx)) {
    // A private semaphore opened again in its own process: one more close needed.
    bool refused = false;
    auto m = privates().removeIf(
        *phmtx,
        [](PrivateMutex& p) {
          p.opens++;
          return false;
        },
        &refused);
    return m ? NO_ERROR : ERROR_INVALID_HANDLE;
  }
  APIRET rc = NO_ERROR;
  Table* t = table(&rc);
  if (!t) return rc;
  TableLock g(t);
  Slot* s = nullptr;
  HMTX h = 0;
  if (pszName) {
    for (uint32_t i = 0; i < kSlots && !s; i++) {
      Slot& c = t->slots[i];
      if (c.used && name == c.name) {
        reapSlot(c);
        if (c.used) {
          s = &c;
          h = sharedHandle(i, c.gen);
        }
      }
    }
    if (!s) return ERROR_SEM_NOT_FOUND;
  } else {
    s = slotOf(t, *phmtx);
    if (s) reapSlot(*s);
    if (!s || !s->used) return ERROR_INVALID_HANDLE;
    h = *phmtx;
  }
  rc = addOpener(*s);
  if (rc != NO_ERROR) return rc;
  *phmtx = h;
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  if (!isShared(hmtx)) {
    auto m = privates().get(hmtx);
    if (!m) return ERROR_INVALID_HANDLE;
    return requestCore(&m->core, ulTimeout);
  }
  return withShared(hmtx, [ulTimeout](MutexCore* c) { return requestCore(c, ulTimeout); });
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  if (!isShared(hmtx)) {
    auto m = privates().get(hmtx);
    if (!m) return ERROR_INVALID_HANDLE;
    return releaseCore(&m->core);
  }
  return withShared(hmtx, [](MutexCore* c) { return releaseCore(c); });
}

APIRET DosCloseMutexSem(HMTX hmtx) {
  if (!isShared(hmtx)) {
    bool kept = false, busy = false;
    auto m = privates().removeIf(
        hmtx,
        [&busy](PrivateMutex& p) {
          if (ld(p.core.nest) != 0) {
            busy = true;
            return false;
          }
          return --p.opens == 0;
        },
        &kept);
    if (busy) return ERROR_SEM_BUSY;
    return m ? NO_ERROR : ERROR_INVALID_HANDLE;
  }
  APIRET rc = NO_ERROR;
  Table* t = table(&rc);
  if (!t) return rc;
  TableLock g(t);
  Slot* s = slotOf(t, hmtx);
  if (!s) return ERROR_INVALID_HANDLE;
  pid_t me = getpid();
  for (uint32_t i = 0; i < kOpeners; i++) {
    Opener& o = s->openers[i];
    if (o.count && o.pid == me) {
      if (ld(s->core.nest) > 0 && ld(s->core.ownerPid) == me) return ERROR_SEM_BUSY;
      if (--o.count == 0) {
        o = Opener{0, 0, 0};
        forgetCore(hmtx);
      }
      reapSlot(*s);
      return NO_ERROR;
    }
  }
  return ERROR_INVALID_HANDLE;
}

APIRET VornSharedMutexInit(pthread_mutex_t* m) {
  if (!m) return ERROR_INVALID_PARAMETER;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  int rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc == 0 ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
}

APIRET VornSharedMutexLock(pthread_mutex_t* m, ULONG ulTimeout) {
  if (!m) return ERROR_INVALID_PARAMETER;
  int rc = timedLock(m, ulTimeout);
  switch (rc) {
    case 0: return NO_ERROR;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      return ERROR_SEM_OWNER_DIED;
    case ETIMEDOUT:
    case EBUSY: return ERROR_TIMEOUT;
    case EDEADLK: return ERROR_NOT_OWNER;
    default: return ERROR_INVALID_HANDLE;
  }
}

APIRET VornSharedMutexUnlock(pthread_mutex_t* m) {
  if (!m) return ERROR_INVALID_PARAMETER;
  // Asked before unlocking (glibc keeps the owner's thread id in the mutex), so that a
  // wrong unlock is only an error code, also for the thread sanitizer.
  if ((__atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED) & 0x3FFFFFFF) != kernelTid()) return ERROR_NOT_OWNER;
  return pthread_mutex_unlock(m) == 0 ? NO_ERROR : ERROR_NOT_OWNER;
}

APIRET VornSharedMutexDestroy(pthread_mutex_t* m) {
  if (!m) return ERROR_INVALID_PARAMETER;
  return pthread_mutex_destroy(m) == 0 ? NO_ERROR : ERROR_SEM_BUSY;
}
