// Expected cell results for the evaluator's and aggregates' tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EvalStandIn.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"

namespace vorn::test {

// The kind selects which of number, code or text is compared; the other members are filler. The
// text is kept as a bare pointer, so the string must outlive the check, as a literal does.
struct Expected {
  enum Kind { NUMBER, ERROR, TEXT };
  Kind kind;
  double number;
  int code;
  const char* text;
};
inline Expected num(double v) { return {Expected::NUMBER, v, 0, nullptr}; }
inline Expected err(int code) { return {Expected::ERROR, 0.0, code, nullptr}; }
inline Expected txt(const char* t) { return {Expected::TEXT, 0.0, 0, t}; }

inline ::testing::AssertionResult holds(const StandInModel::Cell& c, const Expected& e) {
  switch (e.kind) {
    case Expected::NUMBER:
      if (c.kind != MCellValue::NUMBER)
        return ::testing::AssertionFailure() << "kind " << c.kind << " code " << c.code << ", not a number";
      // The tolerance grows with the expected value: 1e-9 around 0, about 2.1e-7 around 210.
      if (std::fabs(c.number - e.number) > 1e-9 * (1.0 + std::fabs(e.number)))
        return ::testing::AssertionFailure() << "number " << c.number << ", expected " << e.number;
      return ::testing::AssertionSuccess();
    case Expected::ERROR:
      if (c.kind != MCellValue::CODE || c.code != e.code)
        return ::testing::AssertionFailure() << "kind " << c.kind << " code " << c.code << " number "
                                             << c.number << ", expected error " << e.code;
      return ::testing::AssertionSuccess();
    case Expected::TEXT:
      if (c.kind != MCellValue::TEXT || c.text != e.text)
        return ::testing::AssertionFailure() << "kind " << c.kind << " text \"" << c.text << "\"";
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure();
}

// Evaluates formula text in a cell away from the data (Z100 of layer 0).
class EvalFixture : public ::testing::Test {
 protected:
  // Runs once, ahead of the suite's first formula. A derived fixture that declares its own
  // SetUpTestSuite hides this one and has to call it.
  static void SetUpTestSuite() { sortFuncTables(); }

  // Each run reuses the same cell, so read the returned reference before running the next formula.
  // Text that does not compile is already reported by formula(), and the cell then keeps its
  // earlier content.
  const StandInModel::Cell& run(const char* text, int mode = 0) {
    if (m.formula(0, 99, 25, text)) {
      int r = m.eval(0, 99, 25, mode);
      EXPECT_EQ(r, 1) << text;
    }
    return m.cell(0, 99, 25);
  }
  // A formula cell from hand-made code, evaluated at Z100.
  const StandInModel::Cell& runCode(MCodeWriter& w, int mode = 0) {
    int length = 0;
    uint8_t* code = w.finish(&length);
    EXPECT_NE(code, nullptr);
    m.setCode(0, 99, 25, code);
    EXPECT_EQ(m.eval(0, 99, 25, mode), 1);
    return m.cell(0, 99, 25);
  }

  EvalStandIn m;
};

// Row, column and layer count from 0: absolute(4, 1, 0) is B5 on the first layer.
inline MAddress absolute(int row, int col, int layer) {
  MAddress a(row, col, layer);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

}  // namespace vorn::test
