// The matrix functions of the formula language: MULT and MMULT (product), INVERT and MINVERSE
// (inverse), TRANSPOSE and REGRESS (least-squares coefficients with an intercept), in both
// spellings.  The arithmetic is MValueArray's (formula/MatrixAlgebra.cpp); here the arguments
// are popped and checked and the result pushed as an array.
//
// An element holding an error code other than 0 makes that code the result, as in the
// aggregates; a result element that is NaN or beyond +-1e305 makes it error 40, so no array
// value carries a number that no cell could.  Work that would hold the model's lock for
// seconds is refused with error 23: a product beyond 10^9 multiply-adds, an inverse or a
// regression beyond 1000 unknowns.
#include "formula/MatrixFunctions.h"

#include <cmath>
#include <cstdint>

#include "base/MErrorCodes.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MValueArray.h"

namespace {

constexpr double kMaxMultiplyAdds = 1e9;
constexpr int kMaxUnknowns = 1000;

// The first error code other than 0 among the elements, or 0.
int elementError(const MValueArray& a) {
  for (int r = 0; r < a.getRows(); ++r) {
    for (int c = 0; c < a.getColumns(); ++c) {
      const MValueArrayCell* cell = a.cellAt(r, c);
      if (cell != nullptr && cell->type == MValueArrayCell::CODE && cell->code != 0) return cell->code;
    }
  }
  return 0;
}

// 40 when a number element is NaN or beyond +-1e305.
int resultError(const MValueArray& a) {
  for (int r = 0; r < a.getRows(); ++r) {
    for (int c = 0; c < a.getColumns(); ++c) {
      const MValueArrayCell* cell = a.cellAt(r, c);
      if (cell == nullptr || cell->type != MValueArrayCell::NUMBER) continue;
      double x = cell->number;
      if (std::isnan(x) || x > 1e305 || x < -1e305) return MERR_NUMBER_TOO_LARGE;
    }
  }
  return 0;
}

void pushArrayOrError(MStack* s, int error, MValueArray& a) {
  if (error == 0) error = resultError(a);
  if (error != 0) {
    a.clear();
    s->pushError(error);
    return;
  }
  if (MValue* slot = s->pushSlot()) slot->grabArray(a);
  a.clear();
}

// Drops arguments beyond the expected count (from the top), so that one result takes the
// place of all of them.
void dropExtra(MStack* s, int argCount, int expected) {
  for (int i = argCount; i > expected; --i) {
    MValue dropped;
    s->pop(dropped);
  }
}

int product(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  dropExtra(s, argCount, 2);
  MValueArray& a = s->arrays[0];
  MValueArray& b = s->arrays[1];
  int error = argCount >= 2 ? s->popArray(b) : 0;
  int e1 = s->popArray(a);
  if (error == 0) error = e1;
  if (error == 0) error = elementError(b);
  if (error == 0) error = elementError(a);
  if (error == 0 && static_cast<double>(a.getRows()) * a.getColumns() * b.getColumns() > kMaxMultiplyAdds)
    error = MERR_MATRIX_SIZE;
  if (error == 0) error = a.multiply(b);
  b.clear();
  pushArrayOrError(s, error, a);
  return 1;
}

int inverse(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  dropExtra(s, argCount, 1);
  MValueArray& a = s->arrays[0];
  int error = s->popArray(a);
  if (error == 0) error = elementError(a);
  if (error == 0 && a.getRows() > kMaxUnknowns) error = MERR_MATRIX_SIZE;
  if (error == 0) error = a.invert();
  pushArrayOrError(s, error, a);
  return 1;
}

int transpose(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  dropExtra(s, argCount, 1);
  MValueArray& a = s->arrays[0];
  int error = s->popArray(a);
  if (error == 0) a.transpose();
  pushArrayOrError(s, error, a);
  return 1;
}

int regress(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  dropExtra(s, argCount, 2);
  MValueArray& x = s->arrays[0];
  MValueArray& y = s->arrays[1];
  int error = argCount >= 2 ? s->popArray(y) : 0;
  int e1 = s->popArray(x);
  if (error == 0) error = e1;
  if (error == 0) error = elementError(y);
  if (error == 0) error = elementError(x);
  if (error == 0) {
    // The intercept's column of ones before the first column of X.
    if (!x.insertColumn(0)) error = MERR_MATRIX_SIZE;
    for (int r = 0; error == 0 && r < x.getRows(); ++r) x.setNumber(r, 0, 1.0, 0);
  }
  if (error == 0) {
    double p = x.getColumns();
    if (p > kMaxUnknowns || static_cast<double>(x.getRows()) * p * (p + y.getColumns()) > kMaxMultiplyAdds)
      error = MERR_MATRIX_SIZE;
  }
  if (error == 0) error = x.regress(y);
  x.clear();
  pushArrayOrError(s, error, y);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_MULT, product},           {theFN_AT_MULT, product},         {theFN_MMULT, product},
    {theFN_AT_MMULT, product},       {theFN_INVERT, inverse},          {theFN_AT_INVERT, inverse},
    {theFN_MINVERSE, inverse},       {theFN_AT_MINVERSE, inverse},     {theFN_TRANSPOSE, transpose},
    {theFN_AT_TRANSPOSE, transpose}, {theFN_REGRESS, regress},         {theFN_AT_REGRESS, regress},
};

[[maybe_unused]] const bool g_registered = registerMatrixFunctions();

}  // namespace

bool registerMatrixFunctions() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}
