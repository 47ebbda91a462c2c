// The logical and information functions of the formula language: IF and IFELSE, TRUE and
// FALSE, the type and error tests, and what a formula can learn of its own cell and
// workbook (row, column, layer, address, current value, file name).
//
// Truth is a number: 0 is false, anything else true; results are 1 and 0.  The type tests
// pass an argument's error code through as their result; the error tests look at it.
#include <cstring>

#include "base/MErrorCodes.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"

namespace {


int choose(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  MValue& falseValue = s->spare[1];
  MValue& trueValue = s->spare[0];
  falseValue.release();
  if (argCount >= 3) s->pop(falseValue);
  s->pop(trueValue);
  double condition = 0.0;
  if (int e = s->popNumber(condition)) {
    s->pushError(e);
  } else {
    // A NaN condition counts as true, as every number but 0 does.  The chosen value goes on
    // as it is: a reference stays a reference for the function that receives it.
    s->push(condition != 0.0 ? trueValue : falseValue);
  }
  trueValue.release();
  falseValue.release();
  return 1;
}

template <int V>
int constant(MEvalContext& c, int, int) {
  c.stack->pushNumber(V, -1);
  return 1;
}

enum Test { IS_TEXT, IS_NUMBER, IS_ARRAY, IS_EMPTY };

template <Test T>
int typeTest(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  int code = 0;
  int kind = s->popKind(s->spare[0], code);
  if (kind == MValue::ERROR && code != 0) {
    s->pushError(code);
  } else {
    bool is = false;
    switch (T) {
      case IS_TEXT: is = kind == MValue::TEXT; break;
      case IS_NUMBER: is = kind == MValue::NUMBER; break;
      case IS_ARRAY: is = kind == MValue::ARRAY; break;
      // A cell record that holds no value reads back as its reference: empty too.
      case IS_EMPTY: is = kind == MValue::ERROR || kind == MValue::REFERENCE; break;
    }
    s->pushNumber(is ? 1 : 0, -1);
  }
  return 1;
}

template <bool OnlyNotAvailable>
int errorTest(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  int code = 0;
  bool is = s->popKind(s->spare[0], code) == MValue::ERROR &&
            (OnlyNotAvailable ? code == MERR_NOT_AVAILABLE : code != 0);
  s->pushNumber(is ? 1 : 0, -1);
  return 1;
}

bool isReference(const MValue& v) { return v.getKind() == MValue::REFERENCE || v.getKind() == MValue::RANGE; }

int isFormula(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->pop(v);
  if (v.getKind() == MValue::ERROR && v.getCode() != 0) {
    s->pushError(v.getCode());
  } else if (!isReference(v)) {
    s->pushError(MERR_NEED_REFERENCE);
  } else {
    const MCell* cell = v.cell(*c.cell, c.model);
    s->pushNumber(cell != nullptr && c.model->getFormulaCode(cell) != nullptr ? 1 : 0, -1);
  }
  v.release();
  return 1;
}

int isRef(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->pop(v);
  bool is = isReference(v);
  v.release();
  s->pushNumber(is ? 1 : 0, -1);
  return 1;
}

bool labelExists(const MEvalModel* model, const char* name) {
  int index = -1;
  return model->findLabelWithHint(name, -1, &index) != nullptr;
}

int isRange(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->pop(v);
  bool is = isReference(v) ||
            (v.getKind() == MValue::TEXT && v.getString().getText() != nullptr && labelExists(c.model, v.getString().getText()));
  v.release();
  s->pushNumber(is ? 1 : 0, -1);
  return 1;
}

int isName(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  if (int e = s->popString(t)) return s->pushError(e), 1;
  const char* name = t.getText() != nullptr ? t.getText() : "";
  int used = 0;
  int result = 0;
  if (isLabel(name, &used) && used == MStrLen(name)) result = labelExists(c.model, name) ? 2 : 1;
  s->pushNumber(result, -1);
  return 1;
}

enum Part { ROW, COL, LAYER };

template <Part P>
int thisPart(MEvalContext& c, int, int) {
  const MAddress& a = *c.cell;
  c.stack->pushNumber(P == ROW ? a.getRow() : P == COL ? a.getCol() : a.getLayer(), -1);
  return 1;
}

int thisAddress(MEvalContext& c, int, int) {
  MAddress a(c.cell->getRow(), c.cell->getCol(), c.cell->getLayer());
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  // Mode 0: the formula's own cell never stops its evaluation.
  if (MValue* slot = c.stack->pushSlot()) slot->setCellRef(a, *c.cell, c.model, 0);
  return 1;
}

int currentValue(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  const MCell* own = c.model->findCell(*c.cell);
  MCellValue v;
  if (own != nullptr) c.model->getCellValue(own, v);
  MValue* slot = s->pushSlot();
  if (slot == nullptr) return 1;
  switch (v.kind) {
    case MCellValue::TEXT: slot->setString(v.text); break;
    case MCellValue::NUMBER: slot->setNumber(v.number, -1); break;
    case MCellValue::ARRAY:
      if (v.array != nullptr) slot->setArray(*v.array);
      else slot->setError(0);
      break;
    case MCellValue::CODE: slot->setError(v.code); break;
    default: slot->setError(0); break;  // no value yet: the empty value
  }
  return 1;
}

template <bool Whole>
int fileName(MEvalContext& c, int, int) {
  const char* name = c.model->getFileName();
  if (name == nullptr) name = "";
  if (!Whole) {
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) name = slash + 1;
  }
  if (MValue* slot = c.stack->pushSlot()) slot->setString(name);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_IF, choose}, {theFN_AT_IF, choose}, {theFN_IFELSE, choose}, {theFN_AT_IFELSE, choose},
    {theFN_TRUE, constant<1>}, {theFN_AT_TRUE, constant<1>}, {theFN_TRUE_CALL, constant<1>},
    {theFN_AT_TRUE_CALL, constant<1>}, {theFN_FALSE, constant<0>}, {theFN_AT_FALSE, constant<0>},
    {theFN_FALSE_CALL, constant<0>}, {theFN_AT_FALSE_CALL, constant<0>},
    {theFN_ISSTRING, typeTest<IS_TEXT>}, {theFN_AT_ISSTRING, typeTest<IS_TEXT>},
    {theFN_ISTEXT, typeTest<IS_TEXT>}, {theFN_ISTRING, typeTest<IS_TEXT>},
    {theFN_AT_ISTRING, typeTest<IS_TEXT>}, {theFN_AT_ISTEXT, typeTest<IS_TEXT>},
    {theFN_ISNUMBER, typeTest<IS_NUMBER>}, {theFN_AT_ISNUMBER, typeTest<IS_NUMBER>},
    {theFN_ISARRAY, typeTest<IS_ARRAY>}, {theFN_AT_ISARRAY, typeTest<IS_ARRAY>},
    {theFN_ISEMPTY, typeTest<IS_EMPTY>}, {theFN_AT_ISEMPTY, typeTest<IS_EMPTY>},
    {theFN_ISBLANK, typeTest<IS_EMPTY>}, {theFN_AT_ISBLANK, typeTest<IS_EMPTY>},
    {theFN_ISERROR, errorTest<false>}, {theFN_ISERR, errorTest<false>},
    {theFN_AT_ISERROR, errorTest<false>}, {theFN_AT_ISERR, errorTest<false>},
    {theFN_ISNA, errorTest<true>}, {theFN_AT_ISNA, errorTest<true>}, {theFN_ISFORMULA, isFormula},
    {theFN_AT_ISFORMULA, isFormula}, {theFN_ISREF, isRef}, {theFN_AT_ISREF, isRef},
    {theFN_AT_ISRANGE, isRange}, {theFN_ISRANGE, isRange}, {theFN_AT_ISNAME, isName},
    {theFN_ISNAME, isName}, {theFN_AT_ISLABEL, isName}, {theFN_ISLABEL, isName},
    {theFN_THISROW, thisPart<ROW>}, {theFN_AT_THISROW, thisPart<ROW>},
    {theFN_THISCOL, thisPart<COL>}, {theFN_AT_THISCOL, thisPart<COL>},
    {theFN_THISLAYER, thisPart<LAYER>}, {theFN_AT_THISLAYER, thisPart<LAYER>},
    {theFN_THISADDRESS, thisAddress}, {theFN_AT_THISADDRESS, thisAddress},
    {theFN_CURRENTVALUE, currentValue}, {theFN_AT_CURRENTVALUE, currentValue},
    {theFN_FILENAME, fileName<false>}, {theFN_AT_FILENAME, fileName<false>},
    {theFN_PATHNAME, fileName<true>}, {theFN_AT_PATHNAME, fileName<true>},
};

bool registerAll() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
