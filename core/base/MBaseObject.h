// MBaseObject: an active object, a thread of its own serving a queue of messages.
//
// Other threads hand it work with postMessage and, when the message carries a completion
// event, sleep until the object's thread has carried it out (thread 1 with a controller
// keeps pumping window messages meanwhile).  A message posted from the object's own thread
// runs at once, inside the call.  The thread has a window-manager message queue of its
// own, so windows it creates receive their messages; it serves them between requests.
// Stopping (cleanUp) queues the stop message: requests queued before it run first, those
// queued behind it still run while the thread drains the queue, and later posts are
// refused.
#pragma once

#include <cstdint>

#include "base/MCondition.h"
#include "base/MQueue.h"
#include "pm/types.h"

class MGController;
class MMessage;

class MBaseObject {
 public:
  MBaseObject();
  virtual ~MBaseObject();
  MBaseObject(const MBaseObject&) = delete;
  MBaseObject& operator=(const MBaseObject&) = delete;

  // Starts the object's thread and waits until it runs (unless called on that thread).
  virtual void setUp(MGController* controller);
  // Stops the thread and returns once it has drained its queue and left its loop.
  virtual void cleanUp(MGController* controller);
  // The thread body.
  virtual void run();
  // Carries the message out at once on the object's own thread (1); else queues it and
  // waits for its completion event when it has one: 1 when queued, 0 when the queue is
  // closed.  The object owns the message from here on, also when it is refused.
  virtual int postMessage(MMessage* message, MGController* controller);
  // As postMessage, cancelling queued repeats of the message (same code and int argument).
  virtual int postAndClearMessage(MMessage* message, MGController* controller);
  // Queues with repeat cancelling even on the object's own thread, so that the message runs
  // after the one in progress; waits when it has a completion event and was queued.
  virtual int enqueueAndClearMessage(MMessage* message, MGController* controller);
  // Write index minus read index of the queue: non-zero when messages wait.
  virtual int pendingMessages();
  // 1 when a queued message has a code other than code.
  virtual int hasOtherMessage(int code);
  // Code 1 closes the queue and ends the loop; other codes are ignored here.  Subclasses
  // handle their own codes and pass the rest on.
  virtual void nts_dispatchMessage(MMessage* message);
  // Called after every turn of the loop; does nothing here.
  virtual void idle();
  virtual MQueue* getQueue();

  // The object's thread number (0 before setUp, -1 when its thread could not start).
  int getThreadNum() const { return __atomic_load_n(&threadNum, __ATOMIC_ACQUIRE); }

 protected:
  int post(MMessage* message, MGController* controller, bool clearRepeats, bool inlineOnOwnThread);

  MQueue queue;
  MCondition startEvent;
  int32_t running;    // 1 while the loop runs; touched only by the object's thread
  int32_t threadNum;  // read from any thread, so always through atomic loads and stores
  HMQ hmq;            // the object's thread's window-manager queue
};

// The thread function of every active object: masks the floating-point exceptions, seeds
// the thread's random numbers from the time, then runs the object.
extern "C" void runBaseObject(void* object);
