#include "formula/Aggregates.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EvalExpect.h"
#include "formula/FormulaCode.h"
#include "formula/MStack.h"
#include "formula/MValue.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class AggregatesTest : public EvalFixture {
 protected:
  void SetUp() override {
    // A1 "3", A2 "x", A3 4: texts count when they read as numbers.
    m.store.text(0, 0, 0, "3");
    m.store.text(0, 1, 0, "x");
    m.store.number(0, 2, 0, 4);
    // B1 error 14 between numbers in B column: B2 2.
    m.store.number(0, 0, 1, 1);
    m.store.error(0, 1, 1, 14);
    m.store.number(0, 2, 1, 2);
    // C1 an array cell, C2 an empty-code cell, C3 6.
    m.store.array(0, 0, 2).setNumber(0, 0, 100, 0);
    m.store.error(0, 1, 2, 0);
    m.store.number(0, 2, 2, 6);
  }
};

TEST_F(AggregatesTest, CasesOverRangesArgumentsAndArrays) {
  const Case cases[] = {
      {"=SUM(A1:A3)", num(7)},
      {"=COUNT(A1:A3)", num(2)},
      {"=AVG(A1:A3)", num(3.5)},
      {"=SUM(A3:A1)", num(7)},
      {"=MIN(F1:F9)", num(0)},  // only empty cells
      {"=MAX(F1:F9)", num(0)},
      {"=PROD(F1:F9)", num(1)},
      {"=AVERAGE(F1:F9)", num(0)},
      {"=VARP(F1:F9)", num(0)},
      {"=SUM(B1:B3,5)", err(14)},
      {"=SUM(B1:B3)", err(14)},
      {"=SUM(B1,B3)", num(3)},
      {"=COUNT(C1:C3)", num(1)},  // arrays and empty codes are not counted
      {"=SUM(C1:C3)", num(6)},
      {"=COUNT(0,F1)", num(1)},   // a number argument always counts, an empty cell never
      {"=COUNT(\"12\",\"abc\")", num(1)},
      {"=SUM(\"12\",A1)", num(15)},  // a text cell through a reference
      {"=COUNT(A2)", num(0)},
      {"=SUM({1,2;3,\"4\"})", num(10)},
      {"=COUNT({1,\"x\";\"\",2})", num(2)},
      {"=MIN(3,-2,5)", num(-2)},
      {"=MAX(-3,-2)", num(-2)},  // the first number counts, even when negative
      {"=PROD(2,3,4)", num(24)},
      {"=PRODUCT(2,0.5)", num(1)},
      {"=SUMSQ(1,2,3)", num(14)},
      {"=STDEV(5)", num(0)},
      {"=VAR(2,4)", num(2)},
      {"=VARP(2,4)", num(1)},
      {"=STDEVP(2,4)", num(1)},
      {"=STDEV(2,4)", num(std::sqrt(2.0))},
      {"=VAR(2)", num(0)},
      {"=SUMPRODUCT({1,2;3,4},{5,6;7,8})", num(70)},
      {"=SUMPRODUCT({1,2;3,4},{5,6,7;8,9,10})", err(30)},
      {"=SUMPRODUCT({\"a\",2},{5,6})", num(12)},
      {"=SUMPRODUCT({\"3\",2},{5,6})", num(27)},
      {"=SUMPRODUCT(B1:B3,{1;1;1})", err(14)},
      {"=SUMPRODUCT(A1:A3,A1:A3)", num(25)},
      {"=SUM(9E304,9E304)", err(40)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

// The variance of equal values is 0: the difference of two large sums would make it a
// rounding error, negative under the square root (error 40) or far from 0.
TEST_F(AggregatesTest, VarianceOfEqualValuesIsZero) {
  const Case cases[] = {
      {"=STDEVP(0.1,0.1,0.1)", num(0)},
      {"=VARP(0.1,0.1,0.1)", num(0)},
      {"=STDEV(2.3,2.3,2.3,2.3,2.3,2.3,2.3)", num(0)},
      {"=VAR(100000000.1,100000000.1,100000000.1)", num(0)},
      {"=STD(0.7,0.7,0.7)", num(0)},
  };
  for (const Case& c : cases) {
    const auto& cell = run(c.text);
    ASSERT_EQ(cell.kind, MCellValue::NUMBER) << c.text << " code " << cell.code;
    EXPECT_EQ(cell.number, 0.0) << c.text;
  }
  // And it stays exact around a large mean.
  EXPECT_TRUE(holds(run("=VAR(100000001,100000003)"), num(2)));
}

TEST_F(AggregatesTest, EveryOpcodeOfTheFamily) {
  struct Row {
    int opcode;
    double result;  // over the arguments 2, 4, "x"
  } rows[] = {
      {39, 6},  {92, 6},  {27, 2},  {97, 2},  {25, 3},   {87, 3},   {88, 3},   {94, 3},  {95, 3},
      {96, 3},  {31, 4},  {101, 4}, {32, 2},  {102, 2},  {33, 8},   {93, 8},   {323, 8}, {89, 20},
      {109, 20}, {71, 1}, {103, 1}, {72, 1},  {73, 1},   {104, 1},  {105, 1},  {106, 1}, {107, 1},
      {311, 2}, {312, 2}, {306, std::sqrt(2.0)}, {307, std::sqrt(2.0)}, {308, std::sqrt(2.0)},
  };
  MStack& s = *m.stack;
  MAddress at(0, 0, 0);
  for (const Row& r : rows) {
    EXPECT_TRUE(isAggregateOpcode(r.opcode));
    s.reset(&at);
    MValue v;
    v.setNumber(2, -1);
    s.push(v);
    v.setNumber(4, -1);
    s.push(v);
    v.setString("x");
    s.push(v);
    evaluateAggregate(at, &s, r.opcode, 3, &m, -1);
    ASSERT_EQ(s.getDepth(), 1) << r.opcode;
    MValue out;
    s.pop(out);
    ASSERT_EQ(out.getKind(), MValue::NUMBER) << r.opcode;
    EXPECT_NEAR(out.getNumber(), r.result, 1e-12) << r.opcode;
  }
  EXPECT_TRUE(isAggregateOpcode(309));
  EXPECT_TRUE(isAggregateOpcode(310));
  EXPECT_FALSE(isAggregateOpcode(98));
  EXPECT_FALSE(isAggregateOpcode(1));
}

TEST_F(AggregatesTest, AnErrorTakesTheArgumentsPlace) {
  MStack& s = *m.stack;
  MAddress at(0, 0, 0);
  s.reset(&at);
  MValue v;
  v.setNumber(99, -1);
  s.push(v);  // below the call
  v.setNumber(1, -1);
  s.push(v);
  v.setNumber(2, -1);
  s.push(v);
  v.setError(14);
  s.push(v);  // the last argument: ends the call before the others are read
  evaluateAggregate(at, &s, 39, 3, &m, -1);
  ASSERT_EQ(s.getDepth(), 2);
  MValue out;
  s.pop(out);
  EXPECT_EQ(out.getKind(), MValue::ERROR);
  EXPECT_EQ(out.getCode(), 14);
  s.pop(out);
  EXPECT_EQ(out.getNumber(), 99);
  // Fewer values than arguments: stack underflow.
  s.reset(&at);
  v.setNumber(1, -1);
  s.push(v);
  evaluateAggregate(at, &s, 39, 3, &m, -1);
  ASSERT_EQ(s.getDepth(), 1);
  s.pop(out);
  EXPECT_EQ(out.getCode(), 12);
  s.reset(&at);
  evaluateAggregate(at, &s, 309, 2, &m, -1);
  s.pop(out);
  EXPECT_EQ(out.getCode(), 12);
}

TEST_F(AggregatesTest, RangesAcrossLayersAndReversedCorners) {
  m.store.number(1, 0, 0, 10);  // layer B: A1 10, B2 20
  m.store.number(1, 1, 1, 20);
  m.store.text(1, 1, 0, "5");
  MCodeWriter w;  // SUM of layer A..B, A1..B2, written with the far corner first
  w.putRange(absolute(1, 1, 1), absolute(0, 0, 0));
  w.putFunction(39, 1);
  // A1 "3", A2 "x", B1 1, B2 error 14: the error ends the call.
  EXPECT_TRUE(holds(runCode(w), err(14)));
  m.store.number(0, 1, 1, 2);
  MCodeWriter c;
  c.putRange(absolute(1, 1, 1), absolute(0, 0, 0));
  c.putFunction(27, 1);
  EXPECT_TRUE(holds(runCode(c), num(6)));  // "3", 1, 2 on A; 10, "5", 20 on B
  MCodeWriter s;
  s.putRange(absolute(0, 0, 1), absolute(1, 1, 1));
  s.putFunction(39, 1);
  EXPECT_TRUE(holds(runCode(s), num(35)));
  // A pair whose second corner is empty is its first cell.
  MRange r;
  MAddress empty;
  MAddress a3 = absolute(2, 0, 0);
  r.set(&a3, &empty);
  MStack& st = *m.stack;
  MAddress at(0, 0, 0);
  st.reset(&at);
  MValue v;
  v.setRange(r);
  st.push(v);
  r._free();
  evaluateAggregate(at, &st, 39, 1, &m, -1);
  MValue out;
  st.pop(out);
  EXPECT_EQ(out.getNumber(), 4);
}

}  // namespace
