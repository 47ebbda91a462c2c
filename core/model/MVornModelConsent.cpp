// The facade's side of workbook-code consent: the front end reads what a workbook brought,
// records the user's answer and, on a yes, starts the stored links.
#include "model/MVornModel.h"

#include "base/MReadWriteLock.h"
#include "draw/MFrameSeam.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaOpcodes.h"
#include "model/MCell.h"
#include "model/MKeptRecords.h"
#include "model/MModel.h"

namespace {
// The workbook file's record of a DDE link, kept as read while no link object holds it.
constexpr int kStoredLinkRecord = 17;

bool isCodeFunction(int opcode) {
  return opcode == theFN_RUNSCRIPT || opcode == theFN_AT_RUNSCRIPT || opcode == theFN_SIGNAL ||
         opcode == theFN_AT_SIGNAL;
}

// Stops the walk at the first formula that would run a script or send a signal.
bool findCodeFormula(void* found, const MAddress&, const MCell* cell) {
  const uint8_t* code = cell != nullptr ? cell->getFormula() : nullptr;
  if (code == nullptr) return true;
  int limit = codeLength(code);
  for (int pos = 2; pos >= 0 && pos + 2 <= limit;) {
    int opcode = readCodeU16(code + pos);
    if (isCodeFunction(opcode)) {
      *static_cast<bool*>(found) = true;
      return false;
    }
    pos = nextTokenPos(opcode, code, pos + 2, limit);
  }
  return true;
}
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
  for (int i = 0; i < model->frameCount && model->frames != nullptr; ++i) {
    const char* script = model->frames[i] != nullptr ? model->frames[i]->getScript() : nullptr;
    if (script != nullptr && script[0] != '\0') kinds |= WORKBOOK_CODE_BUTTONS;
  }
  int layers = model->getLayerCount();
  bool found = false;
  if (layers > 0)
    model->forEachCell(MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, layers - 1), findCodeFormula, &found);
  if (found) kinds |= WORKBOOK_CODE_FORMULAS;
  return kinds;
}
