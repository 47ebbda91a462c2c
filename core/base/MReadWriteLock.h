// MReadWriteLock: the readers/writer lock every workbook model embeds.
//
// Two spin words and two counts: the guard protects the counts; the writer gate is held by
// the writer for its whole write and passed through by each arriving reader.  Readers never
// wait for readers, a writer waits until the last reader has left, and there is no writer
// preference.  Read locks of one thread nest; the lock is not re-entrant otherwise: a thread
// holding the write lock must not take it again in either mode, and a reader must not take
// the write lock.
#pragma once

#include <cstdint>

#include "base/MThread.h"

class MReadWriteLock {
 public:
  MReadWriteLock() : guard_(0), writerGate_(0), readers_(0), writers_(0) {}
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
};
