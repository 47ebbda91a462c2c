// The library's exports and its per-process attach and detach.
//
// The shared object holds the 160024 bytes of the table and, after them, the
// process-shared robust mutex that guards them: the header's 4-byte mutex word cannot hold
// a mutex, so it holds the mutex's offset in the object instead, for other programs that
// read the block.  The object is made and initialised (header, creation time, mutex) in one
// step of the platform layer, so no process ever sees it half made.
//
// A loaded library cannot refuse its load from a constructor: when the object can be
// neither found nor made, the library stays loaded without a table and every export
// reports absence or failure.

#include "FeedTable.h"

#include <vornfeed.h>

#include <pm/dos.h>

#include <atomic>
#include <cstring>

namespace vornfeed {
namespace {

constexpr char kBlockName[] = "\\sharemem\\vornfeed";
// How long attaching waits for the table's mutex.
constexpr ULONG kAttachWaitMs = 5000;

// The whole shared object.  The mutex sits right after the table, 8-aligned.
struct SharedObject {
  unsigned char table[kBlockSize];
  pthread_mutex_t mutex;
};
static_assert(offsetof(SharedObject, mutex) == kBlockSize);
constexpr uint32_t kMutexToken = static_cast<uint32_t>(offsetof(SharedObject, mutex));

// The one pointer each process keeps (null: no table), and the number of export calls of
// this process that are using it.  Unloading first closes the door (no call enters any
// more), waits for the calls under way and only then unmaps the block, so that a thread
// still calling while the process ends (or the library is unloaded) never touches memory
// that is gone.
std::atomic<SharedObject*> g_object{nullptr};
constexpr int kClosing = 1 << 30;
std::atomic<int> g_users{0};

// One export call's use of the block; object() is null when there is no table.
class Use {
 public:
  Use() {
    int v = g_users.load();
    do {
      if (v & kClosing) return;
    } while (!g_users.compare_exchange_weak(v, v + 1));
    entered_ = true;
    object_ = g_object.load();
  }
  ~Use() {
    if (entered_) g_users.fetch_sub(1);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  SharedObject* object() const { return object_; }

 private:
  bool entered_ = false;
  SharedObject* object_ = nullptr;
};

void now(uint8_t* out) {
  DATETIME dt;
  std::memset(&dt, 0, sizeof dt);
  DosGetDateTime(&dt);
  std::memcpy(out, &dt, kTimeBytes);
}

void stamp(void*, uint8_t* out) { now(out); }

// Runs on the new object before any other process can see it.
void initialiseObject(PVOID base, ULONG, PVOID) {
  SharedObject* o = static_cast<SharedObject*>(base);
  uint8_t t[kTimeBytes];
  now(t);
  FeedTable table(o->table);
  table.initialise(t);
  table.header()->mutexHandle = kMutexToken;
  VornSharedMutexInit(&o->mutex);
}

// Holds the table's mutex for a scope.  When the last holder died holding it, what it was
// doing to the table is undone or completed before anyone uses the table.
class Locked {
 public:
  explicit Locked(SharedObject* o, ULONG timeout = SEM_INDEFINITE_WAIT) : o_(o) {
    APIRET rc = VornSharedMutexLock(&o_->mutex, timeout);
    held_ = rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED;
    if (rc == ERROR_SEM_OWNER_DIED) FeedTable(o_->table).repair();
  }
  ~Locked() {
    // The guard only ever releases what it took, so the platform's owner check before an
    // unlock (a system call to learn the thread id, which costs more than a whole lookup
    // here) is left out: the mutex is a plain process-shared robust pthread mutex.
    if (held_) pthread_mutex_unlock(&o_->mutex);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool held() const { return held_; }

 private:
  SharedObject* o_;
  bool held_;
};

// The attach count in the header: the processes alive that have the object mapped, so that
// a process that died without detaching drops out of it at the next attach or detach.
void recountAttached(SharedObject* o, int leaving) {
  ULONG live = 0;
  if (VornQuerySharedMemAttach(o, &live) != NO_ERROR) return;
  FeedTable(o->table).header()->attachCount = static_cast<int32_t>(live) - leaving;
}

__attribute__((constructor)) void attach() {
  PVOID base = nullptr;
  BOOL created = FALSE;
  APIRET rc = VornGetOrAllocSharedMem(&base, kBlockName, sizeof(SharedObject),
                                      PAG_COMMIT | PAG_READ | PAG_WRITE, initialiseObject,
                                      nullptr, &created);
  if (rc != NO_ERROR || base == nullptr) return;  // no table: the exports report absence
  ULONG size = sizeof(SharedObject), flags = 0;
  if (DosQueryMem(base, &size, &flags) != NO_ERROR || size < sizeof(SharedObject)) {
    // An object of that name too small to be ours: never touch it.
    DosFreeMem(base);
    return;
  }
  SharedObject* o = static_cast<SharedObject*>(base);
  {
    // Attaching runs before the program's main: a mutex that no live thread gives up (an
    // object another program damaged) must not hang the program.  After the bounded wait
    // the table is not available, as for a damaged object.
    Locked lock(o, kAttachWaitMs);
    if (!lock.held()) {
      DosFreeMem(base);
      return;
    }
    recountAttached(o, 0);
  }
  g_object.store(o);
}

__attribute__((destructor)) void detach() {
  SharedObject* o = g_object.load();
  if (o == nullptr) return;
  // New calls see no table; calls under way finish first (a call waits at most for the
  // mutex, which even a holder that dies gives up).
  g_users.fetch_or(kClosing);
  while ((g_users.load() & ~kClosing) != 0) DosSleep(1);
  g_object.store(nullptr);
  {
    Locked lock(o);
    if (lock.held()) recountAttached(o, 1);
  }
  // The platform layer removes the object with the last process that frees it.  The mutex
  // needs no destroying: it is plain memory of the object, and another process may be
  // attaching to it at this very moment.
  DosFreeMem(o);
}

}  // namespace
}  // namespace vornfeed

using vornfeed::FeedTable;
using vornfeed::Use;
using vornfeed::Locked;

extern "C" {

int getRTFValue(const char* key1, const char* key2, double* value) {
  if (key1 == nullptr || key2 == nullptr || value == nullptr) return 0;
  Use use;
  if (use.object() == nullptr) return 0;
  Locked lock(use.object());
  if (!lock.held()) return 0;
  return FeedTable(use.object()->table).getValue(key1, key2, value);
}

int setRTFValue(const char* key1, const char* key2, double value) {
  if (key1 == nullptr || key2 == nullptr) return 0;
  Use use;
  if (use.object() == nullptr) return 0;
  Locked lock(use.object());
  if (!lock.held()) return 0;
  // The clock is read under the mutex, so the stamps of racing writers stay in order.
  return FeedTable(use.object()->table).setValue(key1, key2, value, vornfeed::stamp, nullptr);
}

int getRTFTime(DATETIME* time) {
  if (time == nullptr) return 1;
  Use use;
  if (use.object() == nullptr) return 1;
  Locked lock(use.object());
  if (!lock.held()) return 1;
  std::memcpy(time, FeedTable(use.object()->table).header()->time, vornfeed::kTimeBytes);
  return 0;
}

int RTFVersion(void) { return 1; }

}
