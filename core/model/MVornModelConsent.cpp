// The facade's side of workbook-code consent: the front end reads what a workbook brought,
// records the user's answer and, on a yes, starts the stored links.
#include "model/MVornModel.h"

#include "base/MReadWriteLock.h"
#include "model/MKeptRecords.h"
#include "model/MModel.h"

namespace {
// The workbook file's record of a DDE link, kept as read while no link object holds it.
constexpr int kStoredLinkRecord = 17;
}  // namespace

int MVornModel::getCodeConsent() { return model->getCodeConsent(); }

void MVornModel::setCodeConsent(int state) { model->setCodeConsent(state); }

int MVornModel::getWorkbookCodeKinds() {
  int kinds = 0;
  MReadLocked held(model->lock);
  int scripts = model->scriptCount.load();
  for (int i = 0; i < scripts && model->scriptFlags != nullptr; ++i)
    if ((model->scriptFlags[i] & 0x3) != 0) kinds |= WORKBOOK_CODE_SCRIPTS;
  if (model->linkCount.load() > 0 || (model->keptRecords != nullptr && model->keptRecords->has(kStoredLinkRecord)))
    kinds |= WORKBOOK_CODE_LINKS;
  return kinds;
}
