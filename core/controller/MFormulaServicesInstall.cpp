// The controller's side of the formula services (formula/FormulaServices.h): the feed table,
// the pipe writer and the macro queue, installed when the core library loads.  The feed is
// read through the process's controller while one exists (it may be a front end's with a
// feed of its own), else from the feed table directly.
#include "base/MErrorCodes.h"
#include "controller/MGController.h"
#include "formula/FormulaServices.h"
#include "vornfeed.h"

namespace {

int realTimeValue(const char* key1, const char* key2, double* value) {
  if (MGController* c = theController) return c->getRealTimeValue(key1, key2, *value);
  return getRTFValue(key1, key2, value) ? 0 : MERR_FEED_NOT_FOUND;
}

void queueMacro(const char* text) {
  if (MGController* c = theController) c->queueMacro(text);
}

const MFormulaServices kServices = {realTimeValue, writePipeMessage, queueMacro};

[[maybe_unused]] const MFormulaServices* const g_installed = (setFormulaServices(&kServices), &kServices);

}  // namespace
