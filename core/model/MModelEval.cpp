// The evaluator's side of the inner model: where a formula cell's code is, how its result is
// stored, and the facade that add-in functions receive.
//
// The evaluator runs on the model thread under the write lock (the recalculation holds it),
// so the cell records may change here.  Results go through the cell record's own setters,
// which keep its flag word right: the value's kind bits, the number's stored width, the
// formula bit and the recalculation mark are left as the record needs them, and the cached
// display text and measured width are dropped because the value they showed is gone.
#include <cmath>

#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MRowStore.h"

const MAddress& MModel::getCellAddress(const MCell* cell) const { return cell->address; }

// The side slot's code block: the evaluator updates the cached lookup indexes in place.
uint8_t* MModel::getFormulaCode(const MCell* cell) const { return const_cast<MCell*>(cell)->getFormula(); }

void MModel::setErrorValue(MCell* cell, int code) { cell->setErrorValue(code); }

void MModel::setStringValue(MCell* cell, const char* text) { cell->setStringValue(text); }

void MModel::setNumberValue(MCell* cell, double value) { cell->setNumberValue(value); }

void MModel::setValueArray(MCell* cell, const MValueArray* array) { cell->setValueArray(array); }

void MModel::takeValueArray(MCell* cell, MValueArray& array) { cell->takeValueArray(array); }

MVornModel* MModel::getFacade() const { return owner; }

// Number cells, the common key and cells of a lookup table, are taken straight from the
// record; the other kinds through the store's value reader.
void MModel::scanLookupLine(const MAddress& first, const MAddress& last, const MLookupKey& key,
                            MLookupResult& out) const {
  if (key.kind == MLookupKey::NUMBER) {
    // The match first, in a loop that keeps nothing but its position; only a line without one
    // is walked again for its last smaller number.
    const double k = key.number;
    MRowStore::WalkPosition pos{first.getLayer(), first.row < 0 ? 0 : first.row, first.col};
    if (store.scanCells(pos, first, last, [k](const MCell& c) {
          return c.getKind() != MCell::KIND_NUMBER || !(std::fabs(c.getNumber() - k) < theLOOKUP_TOLERANCE);
        })) {
      out.match(pos.layer, pos.row, pos.col);
      return;
    }
    store.walkCells(first, last, [&](const MCell& c, int l, int r, int col) {
      return c.getKind() != MCell::KIND_NUMBER || out.offerNumber(key, c.getNumber(), l, r, col);
    });
    return;
  }
  store.walkCells(first, last, [&](const MCell& c, int l, int r, int col) {
    if (c.getKind() == MCell::KIND_NUMBER) return true;
    MCellValue v;
    MRowStore::getCellValue(&c, v);
    return out.offer(key, v, l, r, col);
  });
}

// Set from the model thread while the controller's feed watcher may read it.
void MModel::noteFeedRead() { realTimeDataUsed.store(1, std::memory_order_relaxed); }
