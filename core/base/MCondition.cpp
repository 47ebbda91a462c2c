/*
 * Wraps an event semaphore so that thread 1 can keep pumping through an installable hook while it
 * waits, whereas other threads simply block.
 */
#include "base/MCondition.h"

#include "base/MThread.h"

namespace {

int neutralPump(MGController*) { return 1; }

MConditionPumpHook g_pumpHook;

}  // namespace

// Never returns null, so the result can be called or installed again as it is.
MConditionPumpHook setConditionPumpHook(MConditionPumpHook hook) {
  MConditionPumpHook old = __atomic_exchange_n(&g_pumpHook, hook, __ATOMIC_ACQ_REL);
  return old != nullptr ? old : neutralPump;
}

void MCondition::signal(int on) {
  ULONG count = 0;
  if (DosQueryEventSem(hev, &count) != NO_ERROR) return;
  if (on) {
    if (count == 0) DosPostEventSem(hev);
  } else if (count > 0) {
    DosResetEventSem(hev, &count);
  }
}

ULONG MCondition::wait(MGController* controller, unsigned long timeout) {
  if (controller == nullptr || getMyThreadNum() != 1) {
    ULONG ms = timeout > 0xFFFFFFFFul ? SEM_INDEFINITE_WAIT : static_cast<ULONG>(timeout);
    return DosWaitEventSem(hev, ms);
  }
  for (;;) {
    // One-millisecond slices let the hook run between waits; a hook returning 0 gives up with the
    // event perhaps still unset.
    ULONG rc = DosWaitEventSem(hev, 1);
    if (rc != ERROR_TIMEOUT) return rc;
    MConditionPumpHook hook = __atomic_load_n(&g_pumpHook, __ATOMIC_ACQUIRE);
    if ((hook != nullptr ? hook : neutralPump)(controller) == 0) return MCONDITION_ENDED_BY_PUMP;
  }
}
