// Internal pieces shared by the sources of the control-program family.
#pragma once

#include "pm/dos.h"

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::dos {

// An OS/2 return code for an errno value of a file or memory call.
APIRET fromErrno(int err);

// Start time of a process (clock ticks since boot, from /proc), 0 when it cannot be read.
// Together with the pid it names one process even after the pid is reused.
uint64_t processStartTime(pid_t pid);
uint64_t ownStartTime();
// This process's id without a system call each time (a forked child notes its own).
pid_t selfPid();
// The process (pid, start) still runs (start 0: any process with that pid).
bool processAlive(pid_t pid, uint64_t start);
// The same, also giving the start time it went by (0: unknown).
bool processAliveSince(pid_t pid, uint64_t start, uint64_t* seenStart);

// Milliseconds of a monotonic clock.
uint64_t monotonicMs();

// A deadline on CLOCK_MONOTONIC ms from now, for the pthread waits that take a clock.
struct timespec monotonicDeadline(ULONG ms);

// Handle tables: a handle is (tag << 24) | (generation << 16) | (index + 1), so a stale
// handle (slot reused: other generation) or one of another family (other tag) is refused.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(uint32_t tag, size_t capacity = 65535) : tag_(tag & 0xFF), cap_(capacity) {}

  // 0 when the table is full.
  ULONG add(std::shared_ptr<T> obj) {
    std::lock_guard<std::mutex> g(m_);
    size_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= cap_) return 0;
      i = slots_.size();
      slots_.push_back({});
    }
    Slot& s = slots_[i];
    s.gen = (s.gen + 1) & 0xFF;
    if (s.gen == 0) s.gen = 1;
    s.obj = std::move(obj);
    return (tag_ << 24) | (s.gen << 16) | ULONG(i + 1);
  }

  std::shared_ptr<T> get(ULONG h) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(h);
    return s ? s->obj : nullptr;
  }

  std::shared_ptr<T> remove(ULONG h) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(h);
    if (!s) return nullptr;
    std::shared_ptr<T> o = std::move(s->obj);
    s->obj.reset();
    free_.push_back((h & 0xFFFF) - 1);
    return o;
  }

  // Removes h only when pred(obj) holds, under the table lock.
  template <class P>
  std::shared_ptr<T> removeIf(ULONG h, P pred, bool* refused) {
    std::lock_guard<std::mutex> g(m_);
    *refused = false;
    Slot* s = find(h);
    if (!s) return nullptr;
    if (!pred(*s->obj)) {
      *refused = true;
      return s->obj;
    }
    std::shared_ptr<T> o = std::move(s->obj);
    s->obj.reset();
    free_.push_back((h & 0xFFFF) - 1);
    return o;
  }

 private:
  struct Slot {
    uint32_t gen = 0;
    std::shared_ptr<T> obj;
  };
  Slot* find(ULONG h) {
    if ((h >> 24) != tag_) return nullptr;
    size_t i = (h & 0xFFFF);
    if (i == 0 || i > slots_.size()) return nullptr;
    Slot& s = slots_[i - 1];
    if (!s.obj || s.gen != ((h >> 16) & 0xFF)) return nullptr;
    return &s;
  }
  std::mutex m_;
  uint32_t tag_;
  size_t cap_;
  std::vector<Slot> slots_;
  std::vector<size_t> free_;
};

// Handle tags of the families.
enum : uint32_t { kTagEvent = 0x45, kTagMutex = 0x4D, kTagFile = 0x46, kTagModule = 0x4C };

// ---- shared objects -----------------------------------------------------------------
// A POSIX shared-memory object with a header page of our own in front of the caller's
// bytes: a robust process-shared lock and a table of the processes that have it (or were
// given it).  It is published complete (made under a temporary name, then linked in place),
// and the last live process to leave removes it; processes that died are dropped from the
// table by whoever next takes the lock.
class SharedObject {
 public:
  using Init = void (*)(void* base, size_t cb, void* ctx);

  enum class Mode { OpenOnly, CreateOnly, OpenOrCreate };

  // objName: the full POSIX name ("/vorn-...").  cb: the caller's bytes (create).
  static APIRET attach(const std::string& objName, Mode mode, size_t cb, Init init, void* ctx,
                       std::shared_ptr<SharedObject>* out, bool* created);
  // Opens a giveable object as a receiver: only when a grant for this process is pending.
  static APIRET claim(const std::string& objName, std::shared_ptr<SharedObject>* out);

  ~SharedObject();

  void* data() const { return base_ + kHeaderSize; }
  size_t size() const { return size_; }
  size_t mappedSize() const { return mapped_ - kHeaderSize; }
  const std::string& name() const { return name_; }

  // Leaves the object (unmaps it); the last live process removes it.
  void detach();
  // Live processes in the table (after dropping dead ones), grants pending included.
  ULONG liveCount();
  // Adds a pending grant for pid.
  APIRET grant(pid_t pid);
  // True when this process alone holds the object (no other process maps it or has a grant
  // pending) and it is neither kept nor removed: then it can be made a new block of cb bytes
  // (the same whole pages), which it is, zeroed.
  bool takeBackAs(size_t cb);
  // A mapping kept after this process left the object: attached again when the object still
  // stands (neither removed nor kept) and a grant for this process is pending in it; its
  // size is read anew.
  bool reclaim();
  // Makes the object outlive every process (no table, no removal by the last to leave) and
  // gives it the new name; only dropKept removes it.
  APIRET keep(const std::string& newName);
  // Maps a kept object's bytes read-only; the process enters its table until it detaches.
  static APIRET openKept(const std::string& objName, std::shared_ptr<SharedObject>* out);
  // For the maker's own mapping of an object it kept (left, not unmapped): once no live
  // process maps it, the object becomes this process's again under newName, neither kept
  // nor removed (Made); while others still map it only its name goes (Dropped); Gone when
  // the name no longer stands for it.
  enum class Recycled { Made, Dropped, Gone };
  Recycled recycle(const std::string& newName);
  // Whether the object's name still stands for it.
  bool nameStands() const;
  // Makes the whole mapping inaccessible or readable and writable again.
  bool setAccessible(bool accessible);
  // Removes a kept object's name (mappings stay valid until unmapped).
  static APIRET dropKept(const std::string& objName);

  // Removes abandoned objects of this user (every process in their table is dead) and
  // temporaries left by dead creators.  Runs once per process.
  static void sweepOnce();

  static constexpr size_t kHeaderSize = 4096;

 private:
  SharedObject() = default;
  struct Header;
  static bool headerFits();
  Header* header() const { return reinterpret_cast<Header*>(base_); }
  static APIRET openExisting(const std::string& objName, Mode mode, bool claimGrant,
                             std::shared_ptr<SharedObject>* out, bool* retry);
  static APIRET createNew(const std::string& objName, size_t cb, Init init, void* ctx,
                          std::shared_ptr<SharedObject>* out, bool* exists);
  // The header lock, waited for at most kHeaderLockWaitMs; false when it cannot be had.
  static constexpr ULONG kHeaderLockWaitMs = 5000;
  bool lockHeader();
  // Removes the name of an object that is not a valid one of ours, when it is the user's own
  // and no process maps it; true when the name is free afterwards.
  static bool removeDamaged(const std::string& objName);
  void unlockHeader();
  void reapLocked();
  ULONG liveLocked();
  void removeNameLocked();

  std::string name_;
  unsigned char* base_ = nullptr;
  size_t mapped_ = 0;
  bool guarded_ = false;  // an inaccessible page follows the mapping (unmapped with it)
  size_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool attached_ = false;
};

// The shm folder where POSIX shared-memory objects live as files.
const char* shmDir();

// Internal object names: "/vorn-<uid>-<prefix>~<rest>" (rest not checked against the
// layer name rules: it comes from us).  false when the prefix is invalid.
bool internalShmName(const std::string& rest, std::string& out);

}  // namespace vorn::dos
