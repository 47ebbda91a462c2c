// MQueue: the message queue of an active object, a circular array of message pointers that
// grows by doubling and never shrinks.
//
// Any thread may add; only the object's thread takes.  The spin word guards every field
// below it and is held only for the index work (and the growth step's allocation), never
// across a wait or a signal.  The queue is empty when the write index equals the read
// index and full when advancing the write index would make it equal the read index, so a
// queue of capacity n holds n - 1 messages before it grows.  Once the stop message has
// closed it, nothing more is queued.
#pragma once

#include <cstdint>

#include "base/MCondition.h"
#include "base/MThread.h"

class MMessage;

class MQueue {
 public:
  MQueue();
  // Deletes the messages still queued (they never ran).
  ~MQueue();
  MQueue(const MQueue&) = delete;
  MQueue& operator=(const MQueue&) = delete;

  // 1 after queueing; 0 when the queue is closed (or cannot grow), the message not queued.
  int addMessage(MMessage* message);
  // As addMessage, after cancelling (code 0) every queued message whose code and int
  // argument both equal the new one's.
  int addAndClearMessage(MMessage* message);
  // The oldest message, or null when none arrived within about 10 ms.
  MMessage* getNextMessage();
  // 1 when a queued message has a code other than code.
  int hasOtherMessage(int code);

  // Write index minus read index, read under the spin word (non-zero: messages wait).
  int pendingCount();
  // 1 when the queue holds no message.
  int isEmpty();
  // Sets the closed flag (the stop message).
  void close();

  int getCapacity();  // for tests and diagnostics

 private:
  int add(MMessage* message, bool clearRepeats);

  MSpinWord spin;
  MCondition available;
  int32_t closed;
  int32_t capacity;
  int32_t writeIndex;
  int32_t readIndex;
  MMessage** array;
};
