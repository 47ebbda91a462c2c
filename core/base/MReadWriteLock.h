// MReadWriteLock: the readers/writer lock every workbook model embeds.
//
// Spin words and counts: the guard protects the counts; the writer gate is held by the writer
// for its whole write and passed through by each arriving reader.  Readers never wait for
// readers and a writer waits until the last reader has left.  A writer that is waiting turns
// new readers away until it has had its turn: views repaint all the time, and without that a
// stream of readers could keep the model's thread out of its own workbook for good.  A
// thread's nested read locks still pass (it holds the lock the writer waits for, so turning
// it away would deadlock); each thread keeps a small table of the locks it reads.  The lock
// is not re-entrant otherwise: a thread holding the write lock must not take it again in
// either mode, and a reader must not take the write lock.
#pragma once

#include <cstdint>

#include "base/MThread.h"

class MReadWriteLock {
 public:
  MReadWriteLock() : guard_(0), writerGate_(0), readers_(0), writers_(0), waitingWriters_(0) {}
  ~MReadWriteLock() {
    guard_ = 0;
    writerGate_ = 0;
  }
  MReadWriteLock(const MReadWriteLock&) = delete;
  MReadWriteLock& operator=(const MReadWriteLock&) = delete;

  void readLock();
  void readUnlock();
  void writeLock();
  void writeUnlock();

 private:
  MSpinWord guard_;
  MSpinWord writerGate_;
  int32_t readers_;
  int32_t writers_;
  int32_t waitingWriters_;
};

// The read side of a lock held for a scope, so that every way out of the scope releases it.
class MReadLocked {
 public:
  explicit MReadLocked(MReadWriteLock& lock) : lock_(lock) { lock_.readLock(); }
  ~MReadLocked() { lock_.readUnlock(); }
  MReadLocked(const MReadLocked&) = delete;
  MReadLocked& operator=(const MReadLocked&) = delete;

 private:
  MReadWriteLock& lock_;
};

// The write side held for a scope; with held true (or no lock) the scope neither takes nor
// releases it, for callers that already hold it.
class MWriteLocked {
 public:
  explicit MWriteLocked(MReadWriteLock& lock, bool held = false) : MWriteLocked(&lock, held) {}
  MWriteLocked(MReadWriteLock* lock, bool held) : lock_(held ? nullptr : lock) {
    if (lock_ != nullptr) lock_->writeLock();
  }
  ~MWriteLocked() {
    if (lock_ != nullptr) lock_->writeUnlock();
  }
  MWriteLocked(const MWriteLocked&) = delete;
  MWriteLocked& operator=(const MWriteLocked&) = delete;

 private:
  MReadWriteLock* lock_;
};
