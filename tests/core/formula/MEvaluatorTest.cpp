#include "formula/MEvaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EvalExpect.h"
#include "formula/FinancialFunctions.h"
#include "controller/MGController.h"
#include "controller/VornAddIn.h"
#include "formula/FormulaCode.h"
#include "formula/MValue.h"
#include "pm/win.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class EvaluatorTest : public EvalFixture {};

TEST_F(EvaluatorTest, OperatorsAndTheirErrors) {
  m.store.error(0, 0, 0, 14);   // A1: error 14
  m.store.error(0, 0, 1, 40);   // B1: error 40
  m.store.text(0, 0, 2, "12");  // C1: a text that reads as a number
  m.store.text(0, 0, 3, "x");   // D1: a text that does not
  m.store.number(0, 0, 4, 0.5); // E1
  const Case cases[] = {
      {"=1+2", num(3)},
      {"=5-7", num(-2)},
      {"=3*4", num(12)},
      {"=1/4", num(0.25)},
      {"=1/0", err(14)},
      {"=2^10", num(1024)},
      {"=1E200^2", err(40)},
      {"=(-8)^(1/3)", err(40)},
      {"=-3", num(-3)},
      {"=+4", num(4)},
      {"=2*-3", num(-6)},
      {"=#NOT#0", num(1)},
      {"=#NOT#5", num(0)},
      {"=1&&0", num(0)},
      {"=2#AND#3", num(1)},
      {"=0<AND>1", num(0)},
      {"=0||0", num(0)},
      {"=0#OR#2", num(1)},
      {"=1<OR>1", num(1)},
      {"=1^^1", num(0)},
      {"=1#XOR#0", num(1)},
      {"=0<XOR>0", num(0)},
      {"=\"ab\"&\"cd\"", txt("abcd")},
      {"=\"n\"&12", txt("n12")},
      {"=C1+1", num(13)},
      {"=D1+1", num(1)},
      {"=E1*4", num(2)},
      {"=Z1+1", num(1)},  // an empty cell counts as 0
      // Errors: the right operand's first, a prefix operator only its own.
      {"=A1+1", err(14)},
      {"=A1+B1", err(40)},
      {"=B1-A1", err(14)},
      {"=A1&B1", err(40)},
      {"=-A1", err(14)},
      {"=A1=B1", err(40)},
      {"=1/0+A1", err(14)},
      {"=1E300*1E300", err(40)},
      {"=1E-300*1E-300", num(0)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

// Each pair is compared both ways: swapping the operands of = and <> changes nothing, and
// swapping turns < into >.
TEST_F(EvaluatorTest, ComparisonsAreSymmetricAndConsistent) {
  m.store.text(0, 0, 1, "abc");  // B1
  m.store.number(0, 0, 2, 5);    // C1
  m.store.text(0, 0, 3, "");     // D1: the empty text
  struct Pair {
    const char* left;
    const char* right;
    int eq, ne, lt, gt;  // left = right, left <> right, left < right, left > right
  } pairs[] = {
      {"1", "1", 1, 0, 0, 0},
      {"1", "1+1E-13", 1, 0, 0, 0},  // within the tolerance: only equal
      {"1", "1+1E-11", 0, 1, 1, 0},
      {"1", "2", 0, 1, 1, 0},
      {"-1", "A1", 0, 1, 1, 0},
      {"0", "A1", 1, 0, 0, 0},  // an empty cell counts as 0 on either side
      {"\"\"", "A1", 1, 0, 0, 0},
      {"D1", "A1", 1, 0, 0, 0},
      {"A1", "Z9", 1, 0, 0, 0},  // two empty operands
      {"\"abc\"", "A1", 0, 1, 0, 1},
      {"5", "\"5\"", 0, 1, 0, 1},  // the text counts as 0 against a number
      {"0", "\"abc\"", 1, 0, 0, 0},
      {"\"abc\"", "5", 0, 1, 1, 0},
      {"B1", "C1", 0, 1, 1, 0},
      {"\"abc\"", "\"ABC\"", 1, 0, 0, 0},
      {"\"abc\"", "\"abd\"", 0, 1, 1, 0},
      {"B1", "\"ABC\"", 1, 0, 0, 0},
      {"{1,2}", "{1,2}", 1, 0, 0, 0},
      {"{1,2}", "{1,3}", 0, 1, 0, 0},
      {"{1,2}", "1", 0, 1, 0, 0},  // an array against a non-array is only unequal
      {"{1,2}", "A1", 0, 1, 0, 0},
      {"{1,2}", "\"a\"", 0, 1, 0, 0},
  };
  // A reference directly before a backslash reads as a name, hence the parentheses there.
  for (const Pair& p : pairs) {
    std::string l = p.left, r = p.right;
    struct {
      std::string text;
      int expected;
    } checks[] = {
        {"=" + l + "=" + r, p.eq},  {"=" + r + "=" + l, p.eq},  {"=" + l + "<>" + r, p.ne},
        {"=" + r + "<>" + l, p.ne}, {"=" + l + "<" + r, p.lt},  {"=" + r + ">" + l, p.lt},
        {"=" + l + ">" + r, p.gt},  {"=" + r + "<" + l, p.gt},  {"=" + l + "!=" + r, p.ne},
        {"=(" + l + ")\\=" + r, p.ne}, {"=" + l + "<=" + r, p.lt | p.eq}, {"=" + l + "=<" + r, p.lt | p.eq},
        {"=(" + l + ")\\>" + r, p.lt | p.eq}, {"=" + l + ">=" + r, p.gt | p.eq},
        {"=" + l + "=>" + r, p.gt | p.eq}, {"=(" + l + ")\\<" + r, p.gt | p.eq},
    };
    for (const auto& c : checks) EXPECT_TRUE(holds(run(c.text.c_str()), num(c.expected))) << c.text;
  }
}

TEST_F(EvaluatorTest, CompareValuesOfNumbersWithinToleranceIsOnlyEqual) {
  MValue a, b;
  a.setNumber(1.0, -1);
  b.setNumber(1.0 + 5e-13, -1);
  const int ops[] = {21, 22, 44, 45, 46, 47, 286, 299, 300, 301, 383, 384};
  const int expected[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(compareValues(ops[i], a, b), expected[i]) << ops[i];
    EXPECT_EQ(compareValues(ops[i], b, a), expected[i]) << ops[i];
  }
}

TEST_F(EvaluatorTest, ResultsAreStoredOnlyWhenTheyChange) {
  m.store.noValue(0, 0, 1);  // B1: a cell record without value
  EXPECT_TRUE(holds(run("=A1"), err(0)));   // no record: the empty value
  EXPECT_TRUE(holds(run("=B1"), err(30)));  // a record without value
  ASSERT_TRUE(m.formula(0, 5, 5, "=\"abc\""));
  EXPECT_EQ(m.eval(0, 5, 5), 1);
  int stores = m.stores;
  m.changes.reset();
  EXPECT_EQ(m.eval(0, 5, 5), 1);  // the same text again: nothing stored, no change
  EXPECT_EQ(m.stores, stores);
  MAddress min, max;
  m.changes.getItem(0, min, max);
  EXPECT_TRUE(min.isEmpty());
  ASSERT_TRUE(m.formula(0, 5, 5, "=\"ABC\""));  // byte for byte, not ignoring case
  EXPECT_EQ(m.eval(0, 5, 5), 1);
  EXPECT_EQ(m.stores, stores + 1);
  m.changes.getItem(0, min, max);
  EXPECT_TRUE(min.sameCell(MAddress(5, 5, 0)));

  ASSERT_TRUE(m.formula(0, 6, 6, "=2.5"));
  EXPECT_EQ(m.eval(0, 6, 6), 1);
  stores = m.stores;
  EXPECT_EQ(m.eval(0, 6, 6), 1);
  EXPECT_EQ(m.stores, stores);
  // Errors and arrays are stored, and recorded as changes, every time.
  ASSERT_TRUE(m.formula(0, 7, 7, "=1/0"));
  EXPECT_EQ(m.eval(0, 7, 7), 1);
  m.changes.reset();
  EXPECT_EQ(m.eval(0, 7, 7), 1);
  EXPECT_TRUE(holds(m.cell(0, 7, 7), err(14)));
  m.changes.getItem(0, min, max);
  EXPECT_TRUE(min.sameCell(MAddress(7, 7, 0)));
  const auto& a = run("={1,\"x\";3,4}");
  ASSERT_EQ(a.kind, MCellValue::ARRAY);
  EXPECT_EQ(a.array->getRows(), 2);
  EXPECT_EQ(a.array->getColumns(), 2);
  EXPECT_DOUBLE_EQ(a.array->numberAt(1, 1), 4.0);
  // A range result becomes the array of its cells.
  m.store.number(0, 0, 0, 1);
  m.store.number(0, 1, 0, 2);
  const auto& r = run("=A1:A2");
  ASSERT_EQ(r.kind, MCellValue::ARRAY);
  EXPECT_EQ(r.array->getRows(), 2);
  EXPECT_DOUBLE_EQ(r.array->numberAt(1, 0), 2.0);
}

TEST_F(EvaluatorTest, SumOfTwoEnteredCells) {
  m.store.number(0, 0, 0, 1);
  m.store.number(0, 0, 1, 2);
  ASSERT_TRUE(m.formula(0, 0, 2, "=A1+B1"));
  EXPECT_EQ(m.eval(0, 0, 2), 1);
  EXPECT_TRUE(holds(m.cell(0, 0, 2), num(3)));
}

TEST_F(EvaluatorTest, DependencyCheckStopsWithoutStoring) {
  ASSERT_TRUE(m.formula(0, 0, 2, "=7"));  // C1, a formula with no value yet
  ASSERT_TRUE(m.formula(0, 0, 1, "=C1"));  // B1
  int stores = m.stores;
  EXPECT_EQ(m.eval(0, 0, 1, 2), 0);  // C1 does not come before B1
  EXPECT_EQ(m.stores, stores);
  EXPECT_EQ(m.cell(0, 0, 1).kind, MCellValue::NONE);
  EXPECT_EQ(m.eval(0, 0, 1, 0), 1);  // no check: C1 has no value yet
  EXPECT_TRUE(holds(m.cell(0, 0, 1), err(30)));

  // An old error is kept when the evaluation stops.
  m.store.error(0, 0, 1, 14);
  EXPECT_EQ(m.eval(0, 0, 1, 2), 0);
  EXPECT_TRUE(holds(m.cell(0, 0, 1), err(14)));

  // SAME evaluates the referenced formula through its code.
  ASSERT_TRUE(m.formula(0, 0, 1, "=SAME(C1)"));
  EXPECT_EQ(m.eval(0, 0, 1, 2), 1);
  EXPECT_TRUE(holds(m.cell(0, 0, 1), num(7)));

  // Mode 1: a pending cell stops, a computed one does not.
  m.store.number(0, 5, 0, 3);  // A6
  ASSERT_TRUE(m.formula(0, 6, 0, "=A6*2"));
  m.store.put(0, 5, 0).pending = true;
  EXPECT_EQ(m.eval(0, 6, 0, 1), 0);
  m.store.put(0, 5, 0).pending = false;
  EXPECT_EQ(m.eval(0, 6, 0, 1), 1);
  EXPECT_TRUE(holds(m.cell(0, 6, 0), num(6)));
  // A range with a pending cell stops too.
  ASSERT_TRUE(m.formula(0, 7, 0, "=SUM(A1:A6)"));
  m.store.put(0, 5, 0).pending = true;
  EXPECT_EQ(m.eval(0, 7, 0, 1), 0);
}

TEST_F(EvaluatorTest, SameRunsOtherCodeInTheFormulaCellsContext) {
  m.store.number(0, 0, 1, 1);      // B1
  m.store.number(0, 4, 4, 10);     // E5
  ASSERT_TRUE(m.formula(0, 0, 0, "=B1*2"));  // A1: the cell to its right, doubled
  ASSERT_TRUE(m.formula(0, 4, 3, "=SAME(A1)"));  // D5 runs it: E5 * 2
  EXPECT_EQ(m.eval(0, 4, 3), 1);
  EXPECT_TRUE(holds(m.cell(0, 4, 3), num(20)));
  EXPECT_TRUE(holds(run("=SAME(E5)"), err(20)));    // a constant cell
  EXPECT_TRUE(holds(run("=SAME(Q77)"), err(20)));   // no cell
  EXPECT_TRUE(holds(run("=1+SAME(A1:B2)"), num(1 + 2 * 0)));  // the first corner, from Z100
  // A relative reference to itself nests until the limit.
  ASSERT_TRUE(m.formula(0, 9, 9, "=SAME(J10)"));
  EXPECT_EQ(m.eval(0, 9, 9), 1);
  EXPECT_TRUE(holds(m.cell(0, 9, 9), err(20)));

  MCodeWriter e;
  e.putErrorConstant(7);
  e.putFunction(85, 1);
  EXPECT_TRUE(holds(runCode(e), err(7)));
  MCodeWriter n;
  n.putNumber(5);
  n.putFunction(86, 1);
  EXPECT_TRUE(holds(runCode(n), err(19)));
}

// A chain of cells, each SAME of the next; the last holds 42.
void buildChain(EvalStandIn& m, int nested, const char* wrap) {
  for (int k = 0; k < nested; ++k) {
    std::string ref = "$B$" + std::to_string(k + 2);
    std::string text = std::string("=") + wrap + "SAME(" + ref + ")";
    for (const char* p = wrap; *p; ++p)
      if (*p == '(') text += ")";
    ASSERT_TRUE(m.formula(0, k, 1, text.c_str()));
  }
  ASSERT_TRUE(m.formula(0, nested, 1, "=42"));
}

TEST_F(EvaluatorTest, SameNestsTo255Levels) {
  buildChain(m, 255, "");
  EXPECT_EQ(m.eval(0, 0, 1), 1);
  EXPECT_TRUE(holds(m.cell(0, 0, 1), num(42)));
  EvalStandIn deeper;
  buildChain(deeper, 256, "");
  EXPECT_EQ(deeper.eval(0, 0, 1), 1);
  EXPECT_TRUE(holds(deeper.cell(0, 0, 1), err(20)));
}

TEST_F(EvaluatorTest, NestedCodeThatFillsTheStackGivesError12) {
  // Each level leaves three values waiting for the one below it.
  buildChain(m, 100, "1+(1+(1+(");
  EXPECT_EQ(m.eval(0, 0, 1), 1);
  EXPECT_TRUE(holds(m.cell(0, 0, 1), num(342)));
  EvalStandIn deeper;
  buildChain(deeper, 200, "1+(1+(1+(");
  EXPECT_EQ(deeper.eval(0, 0, 1), 1);
  EXPECT_TRUE(holds(deeper.cell(0, 0, 1), err(12)));
}

TEST_F(EvaluatorTest, TokensThatEndOrDoNothing) {
  MCodeWriter w;  // 5, no-op, parenthesis, end: the end of code at level 1
  w.putNumber(5);
  w.putOpcode(15);
  w.putOpcode(58);
  w.putOpcode(14);
  w.putNumber(6);
  EXPECT_TRUE(holds(runCode(w), num(5)));
  MCodeWriter h;  // an opcode above 415 ends at once
  h.putNumber(8);
  h.putFunction(416, 0);
  h.putNumber(9);
  EXPECT_TRUE(holds(runCode(h), num(8)));
  MCodeWriter t;  // constants of every width
  t.putNumber(0.5);
  t.putNumber(100000);
  t.putOpcode(1);
  t.putNumber(-7);
  t.putOpcode(1);
  t.putNumber(1e100);
  t.putOpcode(1);
  EXPECT_TRUE(holds(runCode(t), num(1e100 + 100000 - 6.5)));
  MCodeWriter u;  // nothing on the stack at the end
  EXPECT_TRUE(holds(runCode(u), err(12)));
  MCodeWriter o;  // an operator without operands
  o.putOpcode(1);
  EXPECT_TRUE(holds(runCode(o), err(12)));
  // Nested code ended by opcode 14 returns behind the SAME.
  MCodeWriter inner;
  inner.putNumber(3);
  inner.putOpcode(14);
  inner.putNumber(4);
  int length = 0;
  m.setCode(0, 0, 0, inner.finish(&length));
  EXPECT_TRUE(holds(run("=SAME($A$1)*10"), num(30)));
}

TEST_F(EvaluatorTest, DamagedCodeGivesAGeneralError) {
  // A text operand without its NUL inside the block.
  uint8_t* code = static_cast<uint8_t*>(MMalloc(8));
  const uint8_t bytes[] = {8, 0, 13, 0, 'a', 'b', 'c', 'd'};
  std::memcpy(code, bytes, 8);
  m.setCode(0, 99, 25, code);
  EXPECT_EQ(m.eval(0, 99, 25), 1);
  EXPECT_TRUE(holds(m.cell(0, 99, 25), err(30)));
}

TEST_F(EvaluatorTest, NamedRangesAndTheirCachedIndex) {
  m.store.number(0, 0, 2, 4);  // C1
  m.store.number(0, 1, 2, 6);  // C2
  m.store.addLabel("alpha", absolute(0, 2, 0), absolute(0, 2, 0));
  m.store.addLabel("total", absolute(0, 2, 0), absolute(1, 2, 0));
  MAddress empty;
  m.store.addLabel("zed", absolute(1, 2, 0), empty);
  ASSERT_TRUE(m.formula(0, 5, 5, "=SUM(total)+alpha+zed"));
  EXPECT_EQ(m.eval(0, 5, 5), 1);
  EXPECT_TRUE(holds(m.cell(0, 5, 5), num(20)));
  // The index found was written into the code; the next evaluation hints with it.
  const uint8_t* code = m.codeOf(0, 5, 5);
  int pos = 2;
  std::vector<int> hints;
  while (pos < codeLength(code)) {
    int op = readCodeU16(code + pos);
    if (op == theOP_LABEL) hints.push_back(readCodeU16(code + pos + 2));
    pos = nextTokenPos(op, code, pos + 2, codeLength(code));
    ASSERT_GT(pos, 0);
  }
  EXPECT_EQ(hints, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(m.eval(0, 5, 5), 1);
  EXPECT_EQ(m.lastHint, 2);
  EXPECT_TRUE(holds(m.cell(0, 5, 5), num(20)));
  // A single-cell name is a reference (SAME takes it); a missing name gives 41.
  EXPECT_TRUE(holds(run("=nothere+1"), err(41)));
  ASSERT_TRUE(m.formula(0, 0, 2, "=99"));
  EXPECT_TRUE(holds(run("=SAME(alpha)"), num(99)));
  // A name over a pending cell stops the evaluation.
  m.store.put(0, 1, 2).pending = true;
  ASSERT_TRUE(m.formula(0, 9, 9, "=zed"));
  EXPECT_EQ(m.eval(0, 9, 9, 1), 0);
}

TEST_F(EvaluatorTest, AddInMissGivesError42AndDropsItsArguments) {
  ASSERT_EQ(theController, nullptr);
  EXPECT_TRUE(holds(run("=nosuch(1,2)"), err(42)));
  EXPECT_EQ(m.stack->getDepth(), 0);
  EXPECT_TRUE(holds(run("=1+nosuch()"), err(42)));
}

TEST_F(EvaluatorTest, FunctionsOfOtherFamiliesPlugIn) {
  // Opcode 42 is not one of the evaluator's own (its family installs it); without a handler
  // it is a general error.
  ASSERT_TRUE(setEvalFunction(42, nullptr));
  EXPECT_FALSE(setEvalFunction(1, nullptr));
  EXPECT_FALSE(setEvalFunction(39, nullptr));
  EXPECT_FALSE(setEvalFunction(85, nullptr));
  EXPECT_FALSE(setEvalFunction(416, nullptr));
  const MFunc* f = findFuncByOpcode(42, vornFuncs, vornFuncsCnt);
  ASSERT_NE(f, nullptr);
  std::string call = std::string("=") + f->name + "1,2)";
  EXPECT_TRUE(holds(run(call.c_str()), err(30)));
  EXPECT_EQ(m.stack->getDepth(), 0);
  ASSERT_TRUE(setEvalFunction(42, [](MEvalContext& c, int, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
      double x = 0.0;
      c.stack->popNumber(x);
      sum += x;
    }
    MValue v;
    v.setNumber(sum * 100, -1);
    c.stack->push(v);
    return 1;
  }));
  EXPECT_TRUE(holds(run(call.c_str()), num(300)));
  // The family's own handler back, for the tests that follow.
  EXPECT_TRUE(registerFinancialFunctions());
}

// Code that is not what the compiler writes (random tokens and operand bytes in a block of
// exactly its length word) is run without reading past the block, whatever it holds.
TEST_F(EvaluatorTest, ArbitraryCodeStaysInsideItsBlock) {
  m.store.number(0, 0, 0, 1);
  m.store.text(0, 1, 0, "2");
  m.store.error(0, 2, 0, 14);
  ASSERT_TRUE(m.formula(0, 3, 0, "=SAME(A1)+1"));
  m.store.addLabel("name", absolute(0, 0, 0), absolute(2, 0, 0));
  std::mt19937 random(12345);
  const int interesting[] = {0, 1, 5, 9, 13, 14, 16, 18, 21, 23, 39, 44, 48, 65, 66, 85, 86,
                             248, 304, 305, 309, 385, 386, 387, 388, 389, 390, 391, 392, 415, 416};
  for (int round = 0; round < 20000; ++round) {
    int n = 2 + static_cast<int>(random() % 40);
    // An exact heap block, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    uint8_t* code = block.get();
    writeCodeU16(code, n);
    for (int i = 2; i < n; ++i) code[i] = static_cast<uint8_t>(random());
    // Put opcodes with operands at even offsets now and then.
    for (int i = 2; i + 1 < n; i += 2)
      if (random() % 3 == 0) writeCodeU16(code + i, interesting[random() % std::size(interesting)]);
    m.lendCode(0, 99, 25, code);
    int r = m.eval(0, 99, 25, static_cast<int>(random() % 4));
    m.lendCode(0, 99, 25, nullptr);
    ASSERT_TRUE(r == 0 || r == 1);
  }
}

// Evaluations on different model threads share only the evaluator's tables, built on first
// use by whichever thread comes first.
TEST(EvaluatorThreads, ModelsEvaluateOnTheirOwnThreadsAtOnce) {
  sortFuncTables();
  auto work = [](int seed, double* out) {
    EvalStandIn m;
    for (int r = 0; r < 50; ++r) m.store.number(0, r, 0, r + seed);
    if (!m.formula(0, 0, 1, "=SUM(A1:A50)*2-AVG(A1:A50)+(A1<A2)+nosuch(1)*0")) return;
    if (!m.formula(0, 1, 1, "=SUM(A1:A50)*2-AVG(A1:A50)+(A1<A2)")) return;
    for (int i = 0; i < 200; ++i) m.eval(0, 1, 1);
    m.eval(0, 0, 1);
    *out = m.cell(0, 1, 1).number + (m.cell(0, 0, 1).code == 42 ? 0.5 : 0.0);
  };
  double a = 0, b = 0;
  std::thread t1(work, 0, &a);
  std::thread t2(work, 100, &b);
  t1.join();
  t2.join();
  // SUM 1225 + 50 seed, AVG 24.5 + seed.
  EXPECT_DOUBLE_EQ(a, 2450 - 24.5 + 1 + 0.5);
  EXPECT_DOUBLE_EQ(b, 2 * (1225 + 5000) - 124.5 + 1 + 0.5);
}

// ---- Add-in functions through the controller ----------------------------------------------

void tripleEntry(int count, void* stack, void* model) {
  MAddInValue arg, result;
  performAddInFunction(39, VORN_ARG(&arg));
  performAddInFunction(39, VORN_ARG(&result));
  for (int i = 0; i < count; ++i) performAddInFunction(29, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&arg));
  result.kind = 2;
  result.number = arg.kind == 2 ? arg.number * 3 : -1;
  if (model != reinterpret_cast<void*>(0x1234)) result.number = -2;
  performAddInFunction(30, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&result));
  performAddInFunction(40, VORN_ARG(&arg));
}

// Leaves nothing on the stack and takes nothing.
void silentEntry(int, void*, void*) {}

TEST_F(EvaluatorTest, AddInFunctionsRunThroughTheController) {
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  int status = -1;
  auto* controller = new MGController("evaluator test", status, hab, 1);
  ASSERT_EQ(status, 0);
  controller->registerFunctionAddIn("Triple", "Triple", "Triple(x)", "", "", nullptr,
                                    reinterpret_cast<void*>(&tripleEntry));
  controller->registerFunctionAddIn("Silent", "Silent", "Silent()", "", "", nullptr,
                                    reinterpret_cast<void*>(&silentEntry));
  m.facade = reinterpret_cast<MVornModel*>(0x1234);
  m.store.number(0, 0, 0, 7);
  ASSERT_TRUE(m.formula(0, 5, 5, "=1+TRIPLE(A1)"));
  uint8_t* code = m.codeOf(0, 5, 5);
  // Code: length, A1, 1 ... the add-in token behind the reference and the number.
  int pos = 2;
  int indexAt = -1;
  while (pos < codeLength(code)) {
    int op = readCodeU16(code + pos);
    if (op == theOP_ADDIN) indexAt = pos + 4;
    pos = nextTokenPos(op, code, pos + 2, codeLength(code));
  }
  ASSERT_GT(indexAt, 0);
  writeCodeU16(code + indexAt, 9);  // a stale index: the lookup falls back to the name
  EXPECT_EQ(m.eval(0, 5, 5), 1);
  EXPECT_TRUE(holds(m.cell(0, 5, 5), num(22)));
  EXPECT_EQ(readCodeU16(code + indexAt), 1);  // "Triple" sorts after "Silent"
  EXPECT_EQ(m.stack->getDepth(), 0);
  EXPECT_TRUE(holds(run("=5+Silent()"), err(30)));
  EXPECT_TRUE(holds(run("=Missing(1)"), err(42)));
  controller->cleanUp();
  delete controller;
}

}  // namespace
