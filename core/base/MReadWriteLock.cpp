#include "base/MReadWriteLock.h"

namespace {

// The read locks the calling thread holds, by lock, with their nesting depth.  A thread
// reads more than a few models at once only in odd cases; when the table is full the
// reader is simply not turned away by a waiting writer (a writer may then wait longer, but
// nothing can deadlock).
struct HeldReads {
  enum { SLOTS = 16 };
  const MReadWriteLock* lock[SLOTS];
  int32_t depth[SLOTS];
};
thread_local HeldReads held{};

// The slot holding the lock (*free untouched), or -1 with *free the first free slot (-1 when
// the table is full).
int heldSlot(const MReadWriteLock* lock, int* free = nullptr) {
  int firstFree = -1;
  for (int i = 0; i < HeldReads::SLOTS; ++i) {
    if (held.depth[i] == 0) {
      if (firstFree < 0) firstFree = i;
    } else if (held.lock[i] == lock) {
      return i;
    }
  }
  if (free != nullptr) *free = firstFree;
  return -1;
}

}  // namespace

void MReadWriteLock::readLock() {
  int slot = -1;
  int nested = heldSlot(this, &slot);
  if (nested >= 0) {
    // Nested: the thread already keeps any writer out, so it neither waits nor is turned away.
    ++held.depth[nested];
    takeSpinWord(&guard_);
    ++readers_;
    releaseSpinWord(&guard_);
    return;
  }
  takeSpinWord(&writerGate_);
  takeSpinWord(&guard_);
  while (writers_ != 0 || (waitingWriters_ != 0 && slot >= 0)) {
    releaseSpinWord(&guard_);
    releaseSpinWord(&writerGate_);
    releaseThread();
    takeSpinWord(&writerGate_);
    takeSpinWord(&guard_);
  }
  ++readers_;
  releaseSpinWord(&guard_);
  releaseSpinWord(&writerGate_);
  if (slot >= 0) {
    held.lock[slot] = this;
    held.depth[slot] = 1;
  }
}

void MReadWriteLock::readUnlock() {
  int slot = heldSlot(this);
  if (slot >= 0 && --held.depth[slot] == 0) held.lock[slot] = nullptr;
  takeSpinWord(&guard_);
  --readers_;
  releaseSpinWord(&guard_);
}

void MReadWriteLock::writeLock() {
  takeSpinWord(&guard_);
  ++waitingWriters_;
  while (readers_ != 0 || writers_ != 0) {
    releaseSpinWord(&guard_);
    releaseThread();
    takeSpinWord(&guard_);
  }
  --waitingWriters_;
  ++writers_;
  releaseSpinWord(&guard_);
  takeSpinWord(&writerGate_);
}

void MReadWriteLock::writeUnlock() {
  takeSpinWord(&guard_);
  --writers_;
  releaseSpinWord(&guard_);
  releaseSpinWord(&writerGate_);
}
