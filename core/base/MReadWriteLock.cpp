#include "base/MReadWriteLock.h"

void MReadWriteLock::readLock() {
  takeSpinWord(&writerGate_);
  takeSpinWord(&guard_);
  while (writers_ != 0) {
    releaseSpinWord(&guard_);
    releaseSpinWord(&writerGate_);
    releaseThread();
    takeSpinWord(&writerGate_);
    takeSpinWord(&guard_);
  }
  ++readers_;
  releaseSpinWord(&guard_);
  releaseSpinWord(&writerGate_);
}

void MReadWriteLock::readUnlock() {
  takeSpinWord(&guard_);
  --readers_;
  releaseSpinWord(&guard_);
}

void MReadWriteLock::writeLock() {
  takeSpinWord(&guard_);
  while (readers_ != 0 || writers_ != 0) {
    releaseSpinWord(&guard_);
    releaseThread();
    takeSpinWord(&guard_);
  }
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
