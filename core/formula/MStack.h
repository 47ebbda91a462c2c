// The value stack and working context of one formula evaluation.  The evaluator pushes
// operands and pops arguments through it; the pops turn references into the values of the
// referenced cells, read through the model (formula/MFormulaModel.h); add-in functions take
// their arguments from it and hand their results to it.
//
// The stack never grows: it holds at most theSTACKSIZE values, and a push beyond that is
// refused (error 12) rather than written past the slots.  Every pop on an empty stack
// returns error 12 ("Stack Underflow") without changing the depth.
//
// Used on one thread only (the model thread, under the model's lock).  An MStack takes about
// 48 KB, so callers on threads with small stacks create it on the heap.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"
#include "base/MRange.h"
#include "base/MString.h"
#include "formula/MDateTime.h"
#include "formula/MRowWalk.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"

class MFormulaModel;
struct MAddInValue;
struct MCellValue;

// A pop that finds the stack empty, and a push that finds it full, report
// MERR_STACK_UNDERFLOW; a range too large to become an array value MERR_BAD_SHAPE.

class MStack {
 public:
  enum { theSTACKSIZE = 512, theNESTINGDEPTH = 256 };

  // The formula cell (relative references resolve against it; null resolves against A1 of
  // layer 0) and the model the pops read.  now is taken here, once.
  MStack(const MAddress* cell, MFormulaModel* model);
  ~MStack();
  MStack(const MStack&) = delete;
  MStack& operator=(const MStack&) = delete;

  // Depth 0 and a new formula cell; the slots are overwritten by later pushes.  Clears the
  // overflow flag.
  void reset(const MAddress* cell);

  // The top slot takes over the value: 0.  A full stack refuses it: the value stays with the
  // caller, the overflow flag is set and the result is 12.
  int push(MValue& v);
  // A number through MValue::setNumber with the places, or an error code, written straight
  // into the next slot (no value is built and moved).  Full: the overflow flag and 12.
  int pushNumber(double v, int places) {
    if (depth >= theSTACKSIZE) return refuse();
    values[depth++].setNumber(v, places);
    return 0;
  }
  int pushError(int code) {
    if (depth >= theSTACKSIZE) return refuse();
    values[depth++].setError(code);
    return 0;
  }
  // The next slot, pushed, for the caller to set in place (it may hold an old value, which
  // the caller's setter releases); null when the stack is full (overflow flag set).
  MValue* pushSlot() {
    if (depth >= theSTACKSIZE) {
      refuse();
      return nullptr;
    }
    return &values[depth++];
  }
  // Pushes a cell of an array: code, text copy, or number through setNumber with the places.
  // Any other type pushes nothing (result 0).
  int pushArrayCell(const MValueArrayCell& cell, int places);

  // The top value as it is; empty: out becomes error 12 and the result is 12.
  int pop(MValue& out);
  // The top value with references replaced by the values of the cells: a cell reference by
  // the cell's value (error code 0 for a missing cell; the reference itself for a cell with
  // no value), a range by the array of its cells, one output row per sheet row per layer of
  // each pair.  An empty stack gives error 12, a range too large for an array error 46.
  void popValue(MValue& out, int places);
  // The next argument as a number; the result is an error code met on the way, or 0.
  int popNumber(double& out) {
    // A number on top is by far the most common argument; it owns nothing to release.
    if (depth > 0 && values[depth - 1].getKind() == MValue::NUMBER) {
      out = values[--depth].getNumber();
      return 0;
    }
    return popOtherNumber(out);
  }
  // As text (numbers in general form).  out is emptied first: its old text is freed.
  int popString(MString& out);
  // As an array (cleared to 1 x 1 first).
  int popArray(MValueArray& out);
  // The kind popValue would give (an MValue kind) and, for ERROR, the code (else 0); the
  // value itself is dropped.  A reference's cell is looked at where it lies, so no text or
  // array is copied only to have its kind tested; other values go through scratch, which is
  // released again.
  int popKind(MValue& scratch, int& code);
  // As an address as written (not resolved): texts, numbers and arrays give the empty address.
  int popAddress(MAddress& out);
  // As a range as written: texts, numbers and arrays give the empty range.
  int popRange(MRange& out);

  // Add-in services: the next argument into an add-in record (references resolved; what the
  // record held is freed first), and a record's value as the result (not changed).
  void popAddInValue(MAddInValue& out);
  int pushAddInValue(const MAddInValue& in);

  int getDepth() const { return depth; }
  // The top value (null when empty), for the evaluator to work on in place.
  MValue* top() { return depth > 0 ? &values[depth - 1] : nullptr; }
  const MAddress* getFormulaCell() const { return formulaCell; }
  MFormulaModel* getModel() const { return model; }
  // The model's store of inline reads (as the model gave it when the stack was made), or null.
  const MRowWalkView* getRowWalk() const { return store; }
  double getNow() const { return now; }
  bool overflowed() const { return overflow; }

  // The value of a resolved cell as the pops read it into out: error code 0 for a missing
  // cell; false, out untouched, for a cell with no value.  Exposed for the evaluator's
  // functions that read cells themselves.
  bool readCell(const MAddress& resolved, MValue& out, int places);
  // Flattens a range as popValue does: 0, error 46, or 12 never.
  int flattenRange(const MRange& r, MValueArray& out);

  // Working fields of the evaluator.
  MValue spare[2];
  // The value an evaluation's token builds before it is pushed; empty between tokens.  Kept
  // here so that an evaluation does not construct and destroy one of its own.
  MValue operand;
  MString texts[2];
  MValueArray arrays[2];
  MDateTime dateTime;
  MRange ranges[2];
  // Nested code: per level the code and the position to return to.
  const uint8_t* nestedCode[theNESTINGDEPTH];
  int nestedPosition[theNESTINGDEPTH];
  uint8_t evaluatorFlags[2];

 private:
  int popOtherNumber(double& out);
  // popString's work on a string without text: it is set unless the value gives none.
  int popStringInto(MString& out);
  int refuse() {
    overflow = true;
    return MERR_STACK_UNDERFLOW;
  }
  MAddress resolve(const MAddress& a) const;
  int numberOfCell(const MAddress& resolved, double& out);
  int stringOfCell(const MAddress& resolved, MString& out);

  // The value of the cell at the address, through the model's store when it lends one;
  // false when there is no cell record (out is then left alone).  Inline: every reference
  // an evaluation reads comes through here.
  bool cellValue(const MAddress& resolved, MCellValue& out) const {
    if (store != nullptr) return store->readCell(resolved, out) != nullptr;
    return modelCellValue(resolved, out);
  }
  bool modelCellValue(const MAddress& resolved, MCellValue& out) const;

  int depth;
  const MAddress* formulaCell;
  MFormulaModel* model;
  const MRowWalkView* store;  // the model's store for inline reads, or null
  double now;
  bool overflow;
  MValue values[theSTACKSIZE];
};
