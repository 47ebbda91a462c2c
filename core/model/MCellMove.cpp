// The cell members that make a formula follow a block of cells that moves: they run the code
// rewrite (MRefRewrite) on the cell's own code and, when something changed, put the new code
// in place.
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRefRewrite.h"
#include "model/MRowStore.h"

namespace {

using RewriteFn = int (*)(const uint8_t*, int, const MAddress&, const MRange*, int, int, int, uint8_t**, int*);

int rewriteCell(MCell* cell, RewriteFn rewrite, const MRange* moved, MModel* model, MJournal* journal, int rows,
                int cols, int layers) {
  const uint8_t* code = cell->getFormula();
  if (code == nullptr) return 0;
  // The text shown and the columns it spills over belong to the old formula's value and
  // place; both are worked out again on demand.
  cell->freeDisplayText();
  cell->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  uint8_t* fresh = nullptr;
  int length = 0;
  // The store only takes code whose length word covers its tokens, so the word is the extent.
  int err = rewrite(code, codeLength(code), cell->address, moved, rows, cols, layers, &fresh, &length);
  if (err != 0 || fresh == nullptr) {
    if (fresh != nullptr) MFree(fresh);
    return err;
  }
  if (journal != nullptr) {
    journal->beginElement(model != nullptr ? model : journal->getModel(), MRowStore::JOURNAL_CELL);
    cell->write(journal);
    journal->endElement();
  }
  // setFormulaCode keeps the value, flags and format: only the code changes.
  cell->setFormulaCode(fresh);
  if (model != nullptr) model->formulaListDirty = 1;
  return 0;
}

}  // namespace

int MCell::rewriteForMove(const MRange* moved, MModel* model, MJournal* journal, int rows, int cols, int layers) {
  return rewriteCell(this, ::rewriteForMove, moved, model, journal, rows, cols, layers);
}

int MCell::rewriteReferencesTo(const MRange* moved, MModel* model, MJournal* journal, int rows, int cols,
                               int layers) {
  return rewriteCell(this, ::rewriteReferencesTo, moved, model, journal, rows, cols, layers);
}
