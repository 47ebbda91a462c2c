// MCondition: an event one thread waits on and another signals.
//
// The object that embeds an MCondition creates the semaphore itself (private, reset, with
// DosCreateEventSem) and closes it with DosCloseEventSem; MCondition has no constructor or
// destructor of its own, and the address of a plain event-semaphore handle may stand for an
// MCondition.
//
// A wait on thread 1 with a controller never blocks the user interface: it waits in 1 ms
// slices and runs the pump hook (the controller's message pump) between them.
#pragma once

#include "pm/dos.h"

class MGController;

// The pump hook: dispatches pending window messages while thread 1 waits; 0 ends the wait.
// The controller installs its own; the default pumps nothing and lets the wait go on.
typedef int (*MConditionPumpHook)(MGController* controller);

// Installs the hook (null restores the default) and returns the previous one.
MConditionPumpHook setConditionPumpHook(MConditionPumpHook hook);

// Results of MCondition::wait besides the semaphore wait's own codes (NO_ERROR when posted,
// ERROR_TIMEOUT, ERROR_INTERRUPT, ERROR_INVALID_HANDLE ...).
enum {
  MCONDITION_POSTED = NO_ERROR,
  MCONDITION_ENDED_BY_PUMP = 0x10000  // the pump hook returned 0 before any post
};

class MCondition {
 public:
  // on non-zero: posts the semaphore unless it is posted already, so repeated signals leave
  // one post.  on 0: resets it when it is posted.
  void signal(int on);

  // Waits until the semaphore is posted.  Without a controller, or off thread 1, one wait of
  // `timeout` ms (SEM_INDEFINITE_WAIT: no limit).  On thread 1 with a controller, 1 ms
  // slices with the pump hook between them until a post, an interrupt, or the hook
  // returning 0 (MCONDITION_ENDED_BY_PUMP); the timeout is not used then.  Returns what
  // ended the wait.
  ULONG wait(MGController* controller, unsigned long timeout);

  HEV hev;
};
