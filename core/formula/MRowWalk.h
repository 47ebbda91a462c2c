// MRowWalkView: the inline reads the formula engine asks of a model's own cell store.
//
// A model that keeps its cells in a store of its own lends it through
// MFormulaModel::getRowWalk, so that a reference costs one call and a range of 20,000 cells
// one call and a loop over the store's rows, rather than a call per cell.  Its answers are
// those of the model's own calls (findCell, getCellValue, isCellPending, forEachCell): the
// view is only the faster way to the same cells.  The store implements the view in its own
// layer; what the aggregates do with the cells stays here, in foldStoredRange, which the
// store instantiates for its own row and cell types.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "formula/CellInput.h"
#include "formula/MFormulaModel.h"

class MCell;

// The running totals of an aggregate over its cells.
struct MRangeTotals {
  // What a fold reports when the range holds a cell still pending in the recalculation.
  enum { PENDING = -1 };

  bool tracking = false;  // extremes, product, squares and deviations are kept
  double sum = 0.0;
  double count = 0.0;
  double sumSquares = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double product = 1.0;
  // Running mean and sum of squared deviations from it (Welford): exact 0 for equal values,
  // never negative.
  double mean = 0.0;
  double deviations = 0.0;

  void fold(double x) {
    count += 1.0;
    sum += x;
    if (!tracking) return;
    sumSquares += x * x;
    product *= x;
    if (count == 1.0 || x < minimum) minimum = x;
    if (count == 1.0 || x > maximum) maximum = x;
    double delta = x - mean;
    mean += delta / count;
    deviations += delta * (x - mean);
    if (deviations < 0.0) deviations = 0.0;
  }
};

class MRowWalkView {
 public:
  virtual ~MRowWalkView();

  // The cell record at a resolved address (flags ignored), its value into out; null when the
  // store has none (out is then left alone).
  virtual const MCell* readCell(const MAddress& at, MCellValue& out) const = 0;
  // Whether the cell record at the resolved address carries the pending flag (false when
  // there is no record).
  virtual bool isPendingAt(const MAddress& at) const = 0;
  // Whether a cell of the box (resolved and normalised) carries the pending flag.
  virtual bool anyPending(const MAddress& first, const MAddress& last) const = 0;
  // Calls visit for the value of every stored cell in the box, in forEachCell's order.
  typedef void (*ValueVisitor)(void* context, const MCellValue& value, int layer, int row, int column);
  virtual void walkValues(const MAddress& first, const MAddress& last, ValueVisitor visit,
                          void* context) const = 0;
  // The aggregates' fold of the box into totals (see foldStoredRange): an error code, 0, or
  // MRangeTotals::PENDING.
  virtual int foldNumbers(const MAddress& first, const MAddress& last, MRangeTotals& totals,
                          bool check) const = 0;
};

// The store's cells read inline by the aggregates' rules (those of a walk through the model's
// calls): numbers are folded; texts that read as numbers are folded; arrays and cells without
// value are not counted; an error code stops the fold.  A quick loop takes the plain numbers
// and empty records without a call, and every cell it stops at is handled here before the
// loop goes on behind it.  The sum, count and average kinds keep only sum and count.  With
// Check every cell is also tested for the pending flag; past an error code only a pending
// cell can still change the outcome, so the rest of the box is then searched for one.
//
// Store provides scanCells, peekCell and anyPending as the model's row store does, and
// Store::Cell the cell record with its kind and flag words.
namespace rowwalk {

template <typename Cell, bool Tracking, bool Check>
struct QuickFold {
  static constexpr uint16_t kTested = Check ? (Cell::KIND_MASK | Cell::RECALC_MARK) : Cell::KIND_MASK;
  MRangeTotals acc;
  // Without tracking the cells are counted in an integer, added to acc.count at the end (the
  // same value: counts stay far below 2^53), so that the loop's only floating-point work is
  // the one addition the sum needs.
  int64_t counted = 0;

  void fold(double x) {
    if constexpr (Tracking) {
      acc.fold(x);
    } else {
      ++counted;
      acc.sum += x;
    }
  }
  MRangeTotals result() const {
    MRangeTotals out = acc;
    out.count += static_cast<double>(counted);
    return out;
  }
  bool operator()(const Cell& c) {
    int tested = c.getFlags() & kTested;
    if (tested == Cell::KIND_NUMBER) [[likely]] {
      fold(c.getNumber());
      return true;
    }
    return tested == Cell::KIND_ERROR && c.getErrorCode() == 0;
  }
};

template <typename Store, bool Tracking, bool Check>
int foldStoredCells(const Store& store, const MAddress& a, const MAddress& b, MRangeTotals& acc) {
  using Cell = typename Store::Cell;
  QuickFold<Cell, Tracking, Check> quick{acc};
  int error = 0;
  typename Store::WalkPosition pos{a.getLayer(), a.row < 0 ? 0 : a.row, a.col};
  while (store.scanCells(pos, a, b, quick)) {
    const Cell* c = store.peekCell(MAddress(pos.row, pos.col, pos.layer));
    ++pos.col;
    if (Check && c->isRecalcMarked()) {
      error = MRangeTotals::PENDING;
      break;
    }
    if (c->getKind() == Cell::KIND_ERROR) {
      error = c->getErrorCode();
      if (Check && store.anyPending(a, b)) error = MRangeTotals::PENDING;
      break;
    }
    double x;
    if (c->getKind() == Cell::KIND_STRING && isNumber(c->getString(), &x)) quick.fold(x);
    // arrays are not counted
  }
  acc = quick.result();
  return error;
}

}  // namespace rowwalk

template <typename Store>
int foldStoredRange(const Store& store, const MAddress& a, const MAddress& b, MRangeTotals& acc, bool check) {
  using rowwalk::foldStoredCells;
  if (check)
    return acc.tracking ? foldStoredCells<Store, true, true>(store, a, b, acc)
                        : foldStoredCells<Store, false, true>(store, a, b, acc);
  return acc.tracking ? foldStoredCells<Store, true, false>(store, a, b, acc)
                      : foldStoredCells<Store, false, false>(store, a, b, acc);
}
