#include "formula/Aggregates.h"

#include <memory>

#include "base/MMaskedMath.h"
#include "base/MRange.h"
#include "formula/CellInput.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MFormulaModel.h"
#include "formula/MStack.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"
#include "model/MRowStore.h"

namespace {

enum Kind {
  SUM,
  COUNT,
  AVERAGE,
  MAXIMUM,
  MINIMUM,
  PRODUCT,
  SUMSQ,
  VARP,
  STDEVP,
  VARS,
  STDEVS,
  SUMPRODUCT,
  NONE
};

Kind kindOf(int opcode) {
  switch (opcode) {
    case theFN_SUM: case theFN_AT_SUM: return SUM;
    case theFN_COUNT: case theFN_AT_COUNT: return COUNT;
    case theFN_AVE: case theFN_AVERAGE: case theFN_AVG:
    case theFN_AT_AVE: case theFN_AT_AVG: case theFN_AT_AVERAGE: return AVERAGE;
    case theFN_MAX: case theFN_AT_MAX: return MAXIMUM;
    case theFN_MIN: case theFN_AT_MIN: return MINIMUM;
    case theFN_PROD: case theFN_AT_PROD: case theFN_PRODUCT: return PRODUCT;
    case theFN_SUMSQ: case theFN_AT_SUMSQ: return SUMSQ;
    case theFN_VARP: case theFN_AT_VAR: return VARP;
    case theFN_STDEVP: case theFN_STDDEVP: case theFN_STD:
    case theFN_AT_STD: case theFN_AT_STDEV: case theFN_AT_STDDEV: return STDEVP;
    case theFN_VAR: case theFN_AT_VARS: return VARS;
    case theFN_STDDEV: case theFN_AT_STDS: case theFN_STDEV: return STDEVS;
    case theFN_SUMPRODUCT: case theFN_AT_SUMPRODUCT: return SUMPRODUCT;
    default: return NONE;
  }
}

struct Accumulator {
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

  double result(Kind kind) const {
    switch (kind) {
      case SUM: return sum;
      case COUNT: return count;
      case AVERAGE: return count == 0.0 ? 0.0 : sum / count;
      case MAXIMUM: return maximum;
      case MINIMUM: return minimum;
      case PRODUCT: return product;
      case SUMSQ: return sumSquares;
      case VARP: return count == 0.0 ? 0.0 : deviations / count;
      case STDEVP: return count == 0.0 ? 0.0 : my_masked_sqrt(deviations / count);
      case VARS: return count <= 1.0 ? 0.0 : deviations / (count - 1.0);
      case STDEVS: return count <= 1.0 ? 0.0 : my_masked_sqrt(deviations / (count - 1.0));
      default: return 0.0;
    }
  }
};

// What foldRange reports when the range holds a cell still pending in the recalculation.
constexpr int kPending = -1;

struct RangeWalk {
  const MFormulaModel* model;
  Accumulator* acc;
  int error;
  bool check;    // also look for pending cells
  bool pending;  // one was found
};

bool foldCell(void* context, const MAddress&, const MCell* cell) {
  auto* w = static_cast<RangeWalk*>(context);
  if (w->check) {
    if (w->model->isCellPending(cell)) {
      w->pending = true;
      return false;
    }
    if (w->error != 0) return true;  // only looking for pending cells now
  }
  MCellValue v;
  w->model->getCellValue(cell, v);
  switch (v.kind) {
    case MCellValue::CODE:
      if (v.code != 0) {
        w->error = v.code;
        return w->check;
      }
      return true;
    case MCellValue::TEXT: {
      double x = 0.0;
      if (isNumber(v.text, &x)) w->acc->fold(x);
      return true;
    }
    case MCellValue::NUMBER: w->acc->fold(v.number); return true;
    default: return true;  // arrays and cells without value are not counted
  }
}

// The quick part of a walk over the store: plain numbers are folded and empty records
// skipped without a call; any other cell stops the walk.  It works on its own copy of the
// accumulator, so that the loop keeps it in registers.
template <bool Tracking, bool Check>
struct QuickFold {
  static constexpr uint16_t kTested = Check ? (MCell::KIND_MASK | MCell::RECALC_MARK) : MCell::KIND_MASK;
  Accumulator acc;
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
  Accumulator result() const {
    Accumulator out = acc;
    out.count += static_cast<double>(counted);
    return out;
  }
  bool operator()(const MCell& c) {
    int tested = c.getFlags() & kTested;
    if (tested == MCell::KIND_NUMBER) [[likely]] {
      fold(c.getNumber());
      return true;
    }
    return tested == MCell::KIND_ERROR && c.getErrorCode() == 0;
  }
};

// The store's cells read inline, by the same rules as foldCell: the quick loop above, and
// every cell it stops at handled here before the loop goes on behind it.  The sum, count and
// average kinds keep only sum and count.  With Check every cell is also tested for the
// pending flag; past an error code only a pending cell can still change the outcome, so the
// rest of the box is then searched for one.
template <bool Tracking, bool Check>
int foldStoredCells(const MRowStore& store, const MAddress& a, const MAddress& b, Accumulator& acc) {
  QuickFold<Tracking, Check> quick{acc};
  int error = 0;
  MRowStore::WalkPosition pos{a.getLayer(), a.row < 0 ? 0 : a.row, a.col};
  while (store.scanCells(pos, a, b, quick)) {
    const MCell* c = store.peekCell(MAddress(pos.row, pos.col, pos.layer));
    ++pos.col;
    if (Check && c->isRecalcMarked()) {
      error = kPending;
      break;
    }
    if (c->getKind() == MCell::KIND_ERROR) {
      error = c->getErrorCode();
      if (Check && store.anyPending(a, b)) error = kPending;
      break;
    }
    double x;
    if (c->getKind() == MCell::KIND_STRING && isNumber(c->getString(), &x)) quick.fold(x);
    // arrays are not counted
  }
  acc = quick.result();
  return error;
}

int foldStored(const MRowStore& store, const MAddress& a, const MAddress& b, Accumulator& acc, bool check) {
  if (check)
    return acc.tracking ? foldStoredCells<true, true>(store, a, b, acc) : foldStoredCells<false, true>(store, a, b, acc);
  return acc.tracking ? foldStoredCells<true, false>(store, a, b, acc) : foldStoredCells<false, false>(store, a, b, acc);
}

bool pendingIn(const MFormulaModel* model, const MAddress& a, const MAddress& b) {
  if (const MRowStore* store = model->getRowStore()) return store->anyPending(a, b);
  Accumulator scratch;
  RangeWalk w{model, &scratch, 1, true, false};  // an error already met: pending cells only
  model->forEachCell(a, b, foldCell, &w);
  return w.pending;
}

// Every cell of every pair of the range; an error code other than 0, or 0.  With check a
// pending cell anywhere in the range gives kPending instead, whatever else the range holds.
int foldRange(const MRange& r, const MAddress& cell, const MFormulaModel* model, Accumulator& acc, bool check) {
  int n = r.getCount();
  int error = 0;
  for (int i = 0; i < n; ++i) {
    MAddress a, b;
    r.getItem(i, a, b);
    if (a.isEmpty()) continue;
    if (b.isEmpty()) b = a;
    a.doMerge(&cell);
    b.doMerge(&cell);
    sortAddresses(a, b);
    if (model == nullptr) continue;
    if (error != 0) {
      // Past an error only a pending cell can still change the outcome.
      if (pendingIn(model, a, b)) return kPending;
      continue;
    }
    int e;
    if (const MRowStore* store = model->getRowStore()) {
      e = foldStored(*store, a, b, acc, check);
    } else {
      RangeWalk w{model, &acc, 0, check, false};
      model->forEachCell(a, b, foldCell, &w);
      e = w.pending ? kPending : w.error;
    }
    if (e == kPending) return kPending;
    if (e != 0) {
      if (!check) return e;
      error = e;
    }
  }
  return error;
}

int foldArray(const MValueArray& a, Accumulator& acc) {
  for (int r = 0; r < a.getRows(); ++r) {
    for (int c = 0; c < a.getColumns(); ++c) {
      double x = 0.0;
      int isNum = 0;
      int err = a.numberAt(r, c, x, isNum);
      if (err != 0) return err;
      if (isNum) acc.fold(x);
    }
  }
  return 0;
}

void pushResult(MStack* stack, int error, double value, int places) {
  MValue v;
  if (error != 0) v.setError(error);
  else v.setNumber(value, places);
  stack->push(v);
}

void sumProduct(MStack* stack, int argCount, int places) {
  if (argCount <= 0) {
    pushResult(stack, 0, 0.0, places);
    return;
  }
  std::unique_ptr<MValueArray[]> arrays(new MValueArray[argCount]);
  int error = 0;
  for (int i = 0; i < argCount; ++i) {
    int err = stack->popArray(arrays[i]);
    if (err != 0 && error == 0) error = err;
  }
  if (error != 0) {
    pushResult(stack, error, 0.0, places);
    return;
  }
  int rows = arrays[0].getRows();
  int cols = arrays[0].getColumns();
  for (int i = 1; i < argCount; ++i) {
    if (arrays[i].getRows() != rows || arrays[i].getColumns() != cols) {
      pushResult(stack, 30, 0.0, places);
      return;
    }
  }
  double sum = 0.0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      double product = 1.0;
      for (int i = 0; i < argCount; ++i) {
        double x = 0.0;
        int isNum = 0;
        int err = arrays[i].numberAt(r, c, x, isNum);
        if (err != 0) {
          pushResult(stack, err, 0.0, places);
          return;
        }
        product *= x;
      }
      sum += product;
    }
  }
  pushResult(stack, 0, sum, places);
}

}  // namespace

bool isAggregateOpcode(int opcode) { return kindOf(opcode) != NONE; }

namespace {

// The family's one operation; checkTop: the argument on top is a range whose pending check
// is left to this walk.  False when that range holds a pending cell (nothing is pushed then).
bool aggregate(const MAddress& cell, MStack* stack, int opcode, int argCount, const MFormulaModel* model,
               int places, bool checkTop) {
  Kind kind = kindOf(opcode);
  if (kind == SUMPRODUCT) {
    sumProduct(stack, argCount, places);
    return true;
  }
  Accumulator acc;
  acc.tracking = kind != SUM && kind != COUNT && kind != AVERAGE;
  int error = 0;
  int popped = 0;
  for (; popped < argCount && error == 0; ++popped) {
    const MValue* top = stack->top();
    int topKind = top != nullptr ? top->getKind() : -1;
    if (topKind == MValue::NUMBER) {
      double x = 0.0;
      error = stack->popNumber(x);
      if (error == 0) acc.fold(x);
    } else if (topKind == MValue::RANGE) {
      MRange& r = stack->ranges[0];
      error = stack->popRange(r);
      if (error == 0) error = foldRange(r, cell, model, acc, checkTop && popped == 0);
      r.makeEmpty();
      if (error == kPending) return false;
    } else {
      MValueArray& a = stack->arrays[0];
      error = stack->popArray(a);
      if (error == 0) error = foldArray(a, acc);
      a.clear();
    }
  }
  // The arguments behind the one that ended the call are dropped, so that the result takes
  // exactly their place on the stack.
  for (int i = popped; i < argCount && stack->getDepth() > 0; ++i) {
    MValue dropped;
    stack->pop(dropped);
  }
  pushResult(stack, error, acc.result(kind), places);
  return true;
}

}  // namespace

void evaluateAggregate(const MAddress& cell, MStack* stack, int opcode, int argCount,
                       const MFormulaModel* model, int places) {
  aggregate(cell, stack, opcode, argCount, model, places, false);
}

bool evaluateAggregateCheckingTop(const MAddress& cell, MStack* stack, int opcode, int argCount,
                                  const MFormulaModel* model, int places) {
  return aggregate(cell, stack, opcode, argCount, model, places, true);
}

bool aggregateChecksItsRange(int opcode) {
  Kind kind = kindOf(opcode);
  return kind != NONE && kind != SUMPRODUCT;
}
