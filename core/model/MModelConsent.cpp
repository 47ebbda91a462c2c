// The consent state of a workbook's own code.
//
// A workbook from elsewhere never runs code on its own: the reader marks it "not asked", and
// the first thing that would run its code (an open script, a RUNSCRIPT formula, a stored
// link) asks the front end through the model's host.  The answer is kept in the model for
// the session; a refusal keeps the code (scripts stay in the workbook) and is told once.
#include "model/MModel.h"

#include "base/MMemory.h"
#include "base/MThread.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"

void MModel::setCodeConsent(int state) {
  if (state != CODE_ALLOWED && state != CODE_NOT_ASKED && state != CODE_REFUSED) state = CODE_REFUSED;
  codeConsent.store(state, std::memory_order_release);
  codeRefusalTold.store(0, std::memory_order_release);
}

int MModel::allowWorkbookCode() {
  int state = codeConsent.load(std::memory_order_acquire);
  if (state == CODE_ALLOWED) return 1;
  if (state == CODE_REFUSED) return 0;
  // The file name changes on the model thread under the writer lock: the model thread reads
  // it as it is (a formula asks while the recalculation holds the lock), others take a copy.
  int yes;
  if (getThreadNum() > 0 && getMyThreadNum() == getThreadNum()) {
    yes = modelHost::allowWorkbookCode(owner, fileName) != 0 ? 1 : 0;
  } else {
    char* name;
    {
      MReadLocked held(lock);
      name = fileName != nullptr ? MRequestCopyText(fileName) : nullptr;
    }
    yes = modelHost::allowWorkbookCode(owner, name) != 0 ? 1 : 0;
    if (name != nullptr) MFree(name);
  }
  int expected = CODE_NOT_ASKED;
  // Two askers at once (the main thread and the model thread) keep the first answer.
  codeConsent.compare_exchange_strong(expected, yes ? CODE_ALLOWED : CODE_REFUSED, std::memory_order_acq_rel);
  return codeConsent.load(std::memory_order_acquire) == CODE_ALLOWED ? 1 : 0;
}

void MModel::tellCodeRefused() {
  int told = 0;
  if (!codeRefusalTold.compare_exchange_strong(told, 1, std::memory_order_acq_rel)) return;
  modelHost::showStatusText("The scripts of this workbook were not run: running its code was not allowed.");
}
