// The logical and information functions of the formula language: IF and IFELSE, TRUE and
// FALSE, the type and error tests, and what a formula can learn of its own cell and
// workbook (row, column, layer, address, current value, file name).
//
// Truth is a number: 0 is false, anything else true; results are 1 and 0.  The type tests
// pass an argument's error code through as their result; the error tests look at it.
#include <cstring>

#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"

namespace {

// "Not Available".
constexpr int kNotAvailable = 18;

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
  MValue& v = s->spare[0];
  s->popValue(v, -1);
  int kind = v.getKind();
  if (kind == MValue::ERROR && v.getCode() != 0) {
    s->pushError(v.getCode());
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
  v.release();
  return 1;
}

template <bool OnlyNotAvailable>
int errorTest(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->popValue(v, -1);
  bool is = v.getKind() == MValue::ERROR && (OnlyNotAvailable ? v.getCode() == kNotAvailable : v.getCode() != 0);
  v.release();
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
    s->pushError(theERR_NEED_REFERENCE);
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
    {12, choose},                {98, choose},                {99, choose},
    {290, choose},               {254, constant<1>},          {257, constant<1>},
    {260, constant<1>},          {263, constant<1>},          {255, constant<0>},
    {258, constant<0>},          {261, constant<0>},          {264, constant<0>},
    {80, typeTest<IS_TEXT>},     {178, typeTest<IS_TEXT>},    {184, typeTest<IS_TEXT>},
    {218, typeTest<IS_TEXT>},    {219, typeTest<IS_TEXT>},    {292, typeTest<IS_TEXT>},
    {81, typeTest<IS_NUMBER>},   {183, typeTest<IS_NUMBER>},  {82, typeTest<IS_ARRAY>},
    {291, typeTest<IS_ARRAY>},   {78, typeTest<IS_EMPTY>},    {211, typeTest<IS_EMPTY>},
    {319, typeTest<IS_EMPTY>},   {351, typeTest<IS_EMPTY>},   {84, errorTest<false>},
    {151, errorTest<false>},     {152, errorTest<false>},     {153, errorTest<false>},
    {83, errorTest<true>},       {154, errorTest<true>},      {79, isFormula},
    {212, isFormula},            {155, isRef},                {156, isRef},
    {326, isRange},              {328, isRange},              {327, isName},
    {329, isName},               {342, isName},               {343, isName},
    {267, thisPart<ROW>},        {274, thisPart<ROW>},        {268, thisPart<COL>},
    {275, thisPart<COL>},        {269, thisPart<LAYER>},      {276, thisPart<LAYER>},
    {270, thisAddress},          {278, thisAddress},          {271, currentValue},
    {277, currentValue},         {265, fileName<false>},      {272, fileName<false>},
    {266, fileName<true>},       {273, fileName<true>},
};

bool registerAll() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
