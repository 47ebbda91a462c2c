/*
 * Carries out the parts of a formula value that own memory or consult the model. Setters let go of
 * the old payload before storing a new kind, so the kind field tells which payload member is in
 * use, and release relies on that. Copies duplicate texts and arrays, while grabs and moves hand
 * the storage over and leave the source empty. The reference setters store the address or range as
 * written, then resolve local copies against the formula cell to decide whether evaluation may go
 * on; when it may not, they first report the blocking cells to the model.
 */
#include "formula/MValue.h"

#include <cmath>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/MAddInValue.h"
#include "formula/MFormulaModel.h"
#include "formula/MRowWalk.h"

namespace {


struct PendingSearch {
  const MFormulaModel* model;
  bool found;
};

// Returns false at the first pending cell, because one is enough to hold the evaluation back.
bool findPending(void* context, const MAddress&, const MCell* cell) {
  auto* s = static_cast<PendingSearch*>(context);
  if (s->model->isCellPending(cell)) {
    s->found = true;
    return false;
  }
  return true;
}

// The order test is strict, so in modes 2 and 3 a formula that refers to its own cell is refused
// here, before any pending test. A missing cell looked up through findCell counts as not pending.
bool singleCellMayGoOn(const MAddress& resolved, const MAddress& formulaCell, const MFormulaModel* model,
                       int checkMode) {
  if (checkMode >= 2 && !comesBefore(resolved, formulaCell)) {
    model->notePendingReference(resolved, resolved);
    return false;
  }
  bool pending;
  if (const MRowWalkView* store = model->getRowWalk()) {
    pending = store->isPendingAt(resolved);
  } else {
    const MCell* c = model->findCell(resolved);
    pending = c != nullptr && model->isCellPending(c);
  }
  if (pending) model->notePendingReference(resolved, resolved);
  return !pending;
}

}  // namespace

// Layer outranks row and row outranks column: row 9 of layer 0 comes before row 0 of layer 1.
// Equal addresses give false.
bool comesBefore(const MAddress& a, const MAddress& b) {
  if (a.getLayer() != b.getLayer()) return a.getLayer() < b.getLayer();
  if (a.row != b.row) return a.row < b.row;
  return a.col < b.col;
}

MValue::MValue() : kind(ERROR), range(), code(0), number(0.0), text(), array(), address() {}

MValue::~MValue() { release(); }

// Only a range value holds pairs in its range field, only a text value its text and only an
// array value its cells; every other kind leaves them empty.
void MValue::releaseOwned() {
  if (kind == RANGE) range.makeEmpty();
  if (kind == TEXT) {
    MFree(text.getText());
    // Drops the pointer just freed, so that a later release cannot free it again.
    text = MString();
  }
  if (kind == ARRAY) array.clear();
}

void MValue::setError(int c) {
  release();
  code = c;
}

// The old text is freed before t is read, so t must not point into this value's own text.
void MValue::setString(const char* t) {
  release();
  kind = TEXT;
  text.init(t);
}

void MValue::grabString(MString& s) {
  release();
  kind = TEXT;
  text.initAndGrab(s);
}

void MValue::setRounded(double v, int places) {
  // Scaling for the places can overflow (or, for far negative places, underflow to 0/0);
  // rounding such a value would change nothing that can be represented.
  double r = MRound(v, places);
  // A result that is not finite leaves v unrounded. Rounding can also produce a tiny value or a
  // negative zero, as -0.004 may at 2 places; storing 0.0 keeps the rule for small magnitudes.
  if (std::isfinite(r)) v = (r > -1e-305 && r < 1e-305) ? 0.0 : r;
  number = v;
}

void MValue::setArray(const MValueArray& a) {
  // Without this test, release would clear the very array about to be copied.
  if (&a == &array) return;
  release();
  kind = ARRAY;
  array.copyFrom(a);
}

void MValue::grabArray(MValueArray& a) {
  if (&a == &array) return;
  release();
  kind = ARRAY;
  array.takeFrom(a);
}

void MValue::setSingleArray() {
  release();
  kind = ARRAY;
  array.allocateSingle();
}

// The address is passed by value, so release, which resets the address field, cannot wipe the
// source.
void MValue::setAddress(MAddress a) {
  release();
  kind = REFERENCE;
  address = a;
}

void MValue::setRange(const MRange& r) {
  if (&r == &range) return;
  MLocalRange copy(r);
  release();
  kind = RANGE;
  range = copy;
}

// Expects this value to be released already, as moveFrom does. Each payload must end with a single
// owner, so the source's member is emptied once it is taken.
void MValue::moveOwned(MValue& other) {
  kind = other.kind;
  code = other.code;
  number = other.number;
  address = other.address;
  if (other.kind == TEXT) {
    text = other.text;
    other.text = MString();
  } else if (other.kind == ARRAY) {
    array.takeFrom(other.array);
    other.array.clear();
  } else if (other.kind == RANGE) {
    range = other.range;
    other.range.makeEmpty();
  }
  // With the kind changed first, release just resets the plain fields and skips releaseOwned for a
  // payload that is already gone.
  other.kind = ERROR;
  other.release();
}

void MValue::assign(const MValue& other) {
  if (&other == this) return;
  switch (other.kind) {
    case TEXT: setString(other.text.getText()); break;
    case NUMBER:
      release();
      kind = NUMBER;
      number = other.number;
      break;
    case ARRAY: setArray(other.array); break;
    case REFERENCE: setAddress(other.address); break;
    case RANGE: setRange(other.range); break;
    default: setError(other.code); break;
  }
}

void MValue::setFromAddInValue(const MAddInValue& v) {
  switch (v.kind) {
    case 1: setString(v.text); break;
    case 2: setNumber(v.number, -1); break;
    case 3: {
      MValueArray a;
      if (!a.allocate(v.rows, v.columns)) {
        setError(MERR_BAD_SHAPE);
        return;
      }
      // Without elements the array stays as allocate left it, and so does a cell whose element has
      // a kind other than 0, 1 or 2.
      if (v.elements != nullptr) {
        for (int c = 0; c < v.columns; ++c) {
          for (int r = 0; r < v.rows; ++r) {
            // Elements lie column by column: with 3 rows, row 1 of column 2 is element 2 * 3 + 1 =
            // 7.
            const MAddInValue& e = v.elements[c * v.rows + r];
            if (e.kind == 0) a.setInteger(r, c, e.code);
            else if (e.kind == 1) a.setString(r, c, e.text);
            else if (e.kind == 2) a.setNumber(r, c, e.number, 0);
          }
        }
      }
      grabArray(a);
      break;
    }
    default: setError(v.code); break;
  }
}

bool MValue::setCellRef(MAddress ref, const MAddress& formulaCell, const MFormulaModel* model, int checkMode) {
  setAddress(ref);
  if (checkMode == 0 || model == nullptr) return true;
  // Only the parameter is resolved; the stored address keeps its relative parts.
  ref.doMerge(&formulaCell);
  return singleCellMayGoOn(ref, formulaCell, model, checkMode);
}

bool MValue::setRangeRef(const MRange& r, const MAddress& formulaCell, const MFormulaModel* model, int checkMode) {
  setRange(r);
  if (checkMode == 0 || model == nullptr) return true;
  int n = range.getCount();
  for (int i = 0; i < n; ++i) {
    MAddress a, b;
    range.getItem(i, a, b);
    if (a.isEmpty()) continue;
    a.doMerge(&formulaCell);
    // A pair without a second corner is a single cell and follows the stricter rules, including
    // the order test in mode 2.
    if (b.isEmpty()) {
      if (!singleCellMayGoOn(a, formulaCell, model, checkMode)) return false;
      continue;
    }
    b.doMerge(&formulaCell);
    if (checkMode == 3 && (!comesBefore(a, formulaCell) || !comesBefore(b, formulaCell))) {
      sortAddresses(a, b);
      model->notePendingReference(a, b);
      return false;
    }
    sortAddresses(a, b);
    // The store answers for the whole rectangle at once, so the walk over its cells below is
    // needed only without one.
    if (const MRowWalkView* store = model->getRowWalk()) {
      if (store->anyPending(a, b)) {
        model->notePendingReference(a, b);
        return false;
      }
      continue;
    }
    PendingSearch s{model, false};
    model->forEachCell(a, b, findPending, &s);
    if (s.found) {
      model->notePendingReference(a, b);
      return false;
    }
  }
  return true;
}

const MCell* MValue::cell(const MAddress& formulaCell, const MFormulaModel* model) const {
  if (model == nullptr) return nullptr;
  MAddress a;
  if (kind == REFERENCE) {
    a = address;
  } else if (kind == RANGE) {
    // Checked first, because an empty range has no pair 0 to fetch.
    if (range.isEmpty()) return nullptr;
    MAddress second;
    range.getItem(0, a, second);
  } else {
    return nullptr;
  }
  if (a.isEmpty()) return nullptr;
  a.doMerge(&formulaCell);
  return model->findCell(a);
}
