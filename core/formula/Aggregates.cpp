/*
 * Evaluates the aggregate functions by popping their arguments from the formula stack, folding
 * every number into one MRangeTotals and pushing a single result. The opcode is first reduced to a
 * Kind, which matters again only at the end, when the result is drawn from the totals. Ranges are
 * walked through the model's row walk when it has one, and cell by cell otherwise; both ways can
 * also look for cells still pending in the recalculation. SUMPRODUCT goes its own way, because it
 * needs all its arrays side by side. An error ends the folding, but the arguments left over are
 * still taken off the stack.
 */
#include "formula/Aggregates.h"

#include <memory>

#include "base/MMaskedMath.h"
#include "base/MRange.h"
#include "formula/CellInput.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MFormulaModel.h"
#include "formula/MRowWalk.h"
#include "formula/MStack.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"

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

// Similar names do not always mean the same statistic: theFN_VAR divides by n - 1 but theFN_AT_VAR
// by n, and theFN_STDEV is the sample form while theFN_AT_STDEV is the population form. Check both
// families before moving a case.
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

// Too few values give 0 instead of a division by zero: none for the average and the population
// forms, fewer than two for the sample forms. For 2, 4 and 6 the count is 3, the sum 12 and the
// deviations 8, so VARP is 8 / 3, VARS 8 / 2 = 4 and STDEVS 2.
double resultOf(const MRangeTotals& t, Kind kind) {
  switch (kind) {
    case SUM: return t.sum;
    case COUNT: return t.count;
    case AVERAGE: return t.count == 0.0 ? 0.0 : t.sum / t.count;
    case MAXIMUM: return t.maximum;
    case MINIMUM: return t.minimum;
    case PRODUCT: return t.product;
    case SUMSQ: return t.sumSquares;
    case VARP: return t.count == 0.0 ? 0.0 : t.deviations / t.count;
    case STDEVP: return t.count == 0.0 ? 0.0 : my_masked_sqrt(t.deviations / t.count);
    case VARS: return t.count <= 1.0 ? 0.0 : t.deviations / (t.count - 1.0);
    case STDEVS: return t.count <= 1.0 ? 0.0 : my_masked_sqrt(t.deviations / (t.count - 1.0));
    default: return 0.0;
  }
}

// What foldRange reports when the range holds a cell still pending in the recalculation.
constexpr int kPending = MRangeTotals::PENDING;

struct RangeWalk {
  const MFormulaModel* model;
  MRangeTotals* acc;
  int error;
  bool check;    // also look for pending cells
  bool pending;  // one was found
};

// Returns true to go on to the next cell and false to end the walk.
bool foldCell(void* context, const MAddress&, const MCell* cell) {
  auto* w = static_cast<RangeWalk*>(context);
  if (w->check) {
    // Pending is tested before the value is read, as the value of such a cell is not yet up to
    // date.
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
        // Without check the first error ends the walk. With check it goes on, since a pending cell
        // further on outranks the error; the test above then keeps later cells from being folded
        // or replacing the first code.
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

bool pendingIn(const MFormulaModel* model, const MAddress& a, const MAddress& b) {
  if (const MRowWalkView* store = model->getRowWalk()) return store->anyPending(a, b);
  MRangeTotals scratch;
  // The 1 is no real error code. Any value other than 0 makes foldCell skip the folding, so
  // scratch stays untouched.
  RangeWalk w{model, &scratch, 1, true, false};  // an error already met: pending cells only
  model->forEachCell(a, b, foldCell, &w);
  return w.pending;
}

// Every cell of every pair of the range; an error code other than 0, or 0.  With check a
// pending cell anywhere in the range gives kPending instead, whatever else the range holds.
int foldRange(const MRange& r, const MAddress& cell, const MFormulaModel* model, MRangeTotals& acc, bool check) {
  int n = r.getCount();
  int error = 0;
  for (int i = 0; i < n; ++i) {
    MAddress a, b;
    r.getItem(i, a, b);
    if (a.isEmpty()) continue;
    // A pair without a second corner is a single cell.
    if (b.isEmpty()) b = a;
    a.doMerge(&cell);
    b.doMerge(&cell);
    // Sorted only after both corners are resolved against the formula cell, because resolving can
    // change which of them comes first.
    sortAddresses(a, b);
    if (model == nullptr) continue;
    if (error != 0) {
      // Past an error only a pending cell can still change the outcome.
      if (pendingIn(model, a, b)) {
        // The model is told which pair held the pending cell before the evaluation is given up.
        model->notePendingReference(a, b);
        return kPending;
      }
      continue;
    }
    int e;
    if (const MRowWalkView* store = model->getRowWalk()) {
      e = store->foldNumbers(a, b, acc, check);
    } else {
      RangeWalk w{model, &acc, 0, check, false};
      model->forEachCell(a, b, foldCell, &w);
      e = w.pending ? kPending : w.error;
    }
    if (e == kPending) {
      model->notePendingReference(a, b);
      return kPending;
    }
    if (e != 0) {
      if (!check) return e;
      // The error is kept and the remaining pairs are still searched for pending cells, without
      // folding them.
      error = e;
    }
  }
  return error;
}

// Goes row by row and returns the first error it meets; elements that are not numbers are passed
// over.
int foldArray(const MValueArray& a, MRangeTotals& acc) {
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
  // The arguments come off the stack last first, so arrays[0] holds the last one. The order does
  // not matter for the shape test or for which elements are multiplied together.
  std::unique_ptr<MValueArray[]> arrays(new MValueArray[argCount]);
  int error = 0;
  for (int i = 0; i < argCount; ++i) {
    // Popping goes on after an error, so that all arguments leave the stack before the result is
    // pushed. The first error popped is the one reported.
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
    // All arrays must agree in rows and columns with arrays[0], since the loops below use its size
    // for every one of them.
    if (arrays[i].getRows() != rows || arrays[i].getColumns() != cols) {
      pushResult(stack, 30, 0.0, places);
      return;
    }
  }
  double sum = 0.0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // One product for each position, added up over all positions: {1,2,3} and {4,5,6} give 4 +
      // 10 + 18 = 32.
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
  MRangeTotals acc;
  // Sum, count and average need only the sum and the count; the other kinds draw on further
  // totals.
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
      // A scratch range owned by the stack, used again for each range argument and emptied after
      // use. It must be emptied before the return for a pending cell too.
      MRange& r = stack->ranges[0];
      error = stack->popRange(r);
      // Only the first argument popped was pushed without its check; ranges further down are
      // folded without one.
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
  // With an error set, the value computed from the partial totals is ignored.
  pushResult(stack, error, resultOf(acc, kind), places);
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

// SUMPRODUCT is left out because it takes its ranges as arrays through popArray and does not pass
// through foldRange, where the check is made.
bool aggregateChecksItsRange(int opcode) {
  Kind kind = kindOf(opcode);
  return kind != NONE && kind != SUMPRODUCT;
}
