// The facade's private helpers shared by its source files: the wait of one posted request.
#pragma once

#include "base/MCondition.h"

// The completion event of one waiting request: a private event semaphore, reset, closed when
// the wait object goes.  The poster keeps it (and the error holder and result record it hands
// the model) until the model has posted it.
struct MVornModelWait {
  MVornModelWait();
  ~MVornModelWait();
  MVornModelWait(const MVornModelWait&) = delete;
  MVornModelWait& operator=(const MVornModelWait&) = delete;

  bool valid() const { return cond.hev != NULLHANDLE; }
  // Returns once the model has posted the event (the request ran and the model is done with
  // the poster's records).  Call only for a request that was queued from another thread.
  void finish();

  MCondition cond;
};
