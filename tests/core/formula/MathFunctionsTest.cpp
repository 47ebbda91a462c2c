#include "formula/MathFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EvalExpect.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"
#include "pm/dos.h"

using namespace vorn::test;

namespace {

constexpr double kPi = 3.141592653589793;

struct Case {
  const char* text;
  Expected expected;
};

class MathFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.number(0, 0, 0, 0.5);   // A1
    m.store.text(0, 1, 0, "16");    // A2
    m.store.text(0, 2, 0, "abc");   // A3
    m.store.error(0, 3, 0, 14);     // A4
    m.store.number(0, 4, 0, -2.7);  // A5
  }
};

TEST_F(MathFunctionsTest, OneArgumentFunctions) {
  const Case cases[] = {
      {"=SIN(0)", num(0)},
      {"=SIN(PI/2)", num(1)},
      {"=SIN(A1)", num(std::sin(0.5))},
      {"=COS(0)", num(1)},
      {"=COS(F9)", num(1)},  // an empty cell is 0
      {"=TAN(PI/4)", num(1)},
      {"=ASIN(1)", num(kPi / 2)},
      {"=ASIN(-1.0001)", err(40)},
      {"=ASIN(2)", err(40)},
      {"=ACOS(-1)", num(kPi)},
      {"=ACOS(1.5)", err(40)},
      {"=ATAN(1)", num(kPi / 4)},
      {"=SINH(1)", num(std::sinh(1.0))},
      {"=SINH(-1000)", err(40)},
      {"=EXP(1)", num(std::exp(1.0))},
      {"=EXP(1000)", err(40)},
      {"=EXP(-1000)", num(0)},  // too small to hold: 0, not a number too large
      {"=LOG(1000)", num(3)},
      {"=LOG10(0.01)", num(-2)},
      {"=LOG(-1)", err(40)},
      {"=LN(1)", num(0)},
      {"=LN(EXP(2))", num(2)},
      {"=LN(0)", err(40)},
      {"=SQRT(A2)", num(4)},    // a text cell that reads as a number
      {"=SQRT(\"abc\")", num(0)},  // a text that does not counts as 0
      {"=SQRT(-1)", err(40)},
      {"=ABS(-3)", num(3)},
      {"=ABS(A5)", num(2.7)},
      {"=SGN(0)", num(0)},
      {"=SGN(-5)", num(-1)},
      {"=SIGN(0.001)", num(1)},
      {"=INT(-2.7)", num(-2)},
      {"=INT(2.999)", num(2)},
      {"=INT(3E9+0.5)", num(3e9)},  // beyond the integer range: truncated as it is
      {"=INT(-3E9-0.5)", num(-3e9)},
      {"=FRAC(A5)", num(-0.7)},
      {"=FRAC(2.75)", num(0.75)},
      {"=RADTODEG(PI)", num(180)},
      {"=DEGREES(PI/2)", num(90)},
      {"=DEGTORAD(180)", num(kPi)},
      {"=RADIANS(90)", num(kPi / 2)},
      {"=NOT(0)", num(1)},
      {"=NOT(-0.5)", num(0)},
      {"=NOT(\"0\")", num(1)},
      {"=NOT(A3)", num(1)},
      // Errors of the argument take the result's place.
      {"=SIN(1/0)", err(14)},
      {"=ABS(A4)", err(14)},
      {"=NOT(SQRT(-4))", err(40)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

TEST_F(MathFunctionsTest, TwoArgumentFunctionsAndConstants) {
  const Case cases[] = {
      {"=ATAN2(0,2)", num(kPi / 2)},
      {"=RADTODEG(ATAN2(0,2))", num(90)},
      {"=ATAN2(2,0)", num(0)},
      {"=ATAN2(-1,0)", num(kPi)},
      {"=ATAN2(1,-1)", num(-kPi / 4)},
      {"=ATAN2(0,0)", err(40)},
      {"=MOD(7,3)", num(1)},
      {"=MOD(-7,3)", num(-1)},
      {"=MOD(7,-3)", num(-1)},
      {"=MOD(-7,-3)", num(1)},
      {"=MOD(5.5,2)", num(1)},
      {"=MOD(0.3,0.1)", num(0)},
      {"=MOD(1E300,7)", num(0)},  // the quotient has no fraction left at that size
      {"=MOD(1,0)", err(14)},
      {"=DIV(7,2)", num(3)},
      {"=DIV(-7,2)", num(-3)},
      {"=DIV(7,-2)", num(-3)},
      {"=DIV(-1E10,1)", num(-1e10)},
      {"=DIV(0.3,0.1)", num(3)},
      {"=DIV(1,0)", err(14)},
      {"=DIV(1E300,1E-300)", err(40)},
      {"=ROOT(8,3)", num(2)},
      {"=ROOT(16,0.5)", num(256)},
      {"=ROOT(-8,3)", err(14)},
      {"=ROOT(0,2)", err(14)},
      {"=ROOT(2,0)", err(40)},
      {"=ROOT(1E-300,0.001)", num(0)},  // too small to hold: 0
      {"=ROOT(1E300,0.001)", err(40)},
      {"=ROUND(2.5,0)", num(3)},
      {"=ROUND(-2.5,0)", num(-3)},
      {"=ROUND(1234,-2)", num(1200)},
      {"=ROUND(1.25,1.9)", num(1.3)},  // the precision is truncated toward zero
      {"=ROUND(1.25,-0.9)", num(1)},
      // Precisions beyond what a double holds: no overflow of the scale on the way.
      {"=ROUND(1E300,20)", num(1e300)},
      {"=ROUND(2.5,400)", num(2.5)},
      {"=ROUND(2.5,1E10)", num(2.5)},
      {"=ROUND(1E300,-400)", num(0)},
      {"=ROUND(123456,-1E10)", num(0)},
      {"=PI", num(kPi)},
      {"=PI()*2", num(2 * kPi)},
      // The second argument's error is reported first, then the first's.
      {"=MOD(SQRT(-1),1/0)", err(14)},
      {"=ATAN2(A4,\"x\")", err(14)},
      {"=ROUND(SQRT(-1),2)", err(40)},
      {"=ROOT(A1,A4)", err(14)},
      {"=DIV(A4,0)", err(14)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

// Huge arguments give finite results or error 40; no NaN, infinity or negative zero is ever
// stored.
TEST_F(MathFunctionsTest, HugeArgumentsNeverLeakNaNOrNegativeZero) {
  const char* texts[] = {"=SIN(1E300)", "=COS(-1E305)", "=TAN(1E300)", "=ATAN(1E305)",
                         "=SINH(1E305)", "=EXP(1E305)", "=EXP(-1E305)", "=LN(1E305)",
                         "=SQRT(1E305)", "=INT(1E305)", "=FRAC(1E305)", "=RADTODEG(1E305)",
                         "=DEGTORAD(1E-300)", "=MOD(1E305,1E-300)", "=DIV(-1E305,3)",
                         "=ROOT(1E305,1E-300)", "=ROUND(-1E305,300)", "=ATAN2(1E-300,-1E305)",
                         "=INT(-0.5)", "=MOD(-6,3)", "=DIV(-1,2)", "=ROUND(-0.4,0)",
                         "=SIN(-1E-300)", "=FRAC(-3)"};
  for (const char* t : texts) {
    const StandInModel::Cell& c = run(t);
    if (c.kind == MCellValue::NUMBER) {
      EXPECT_TRUE(std::isfinite(c.number)) << t;
      EXPECT_LE(std::fabs(c.number), 1e305) << t;
      EXPECT_FALSE(c.number == 0.0 && std::signbit(c.number)) << t << " stores -0";
    } else {
      EXPECT_TRUE(holds(c, err(40))) << t;
    }
  }
  EXPECT_TRUE(holds(run("=SIN(1E300)"), num(std::sin(1e300))));
  EXPECT_TRUE(holds(run("=EXP(1E305)"), err(40)));
}

// Every spelling of each function runs the same function as its first spelling: each opcode
// of the family has its handler.
TEST_F(MathFunctionsTest, EverySpellingHasItsHandler) {
  struct Family {
    std::vector<int> opcodes;
    const char* arguments;
  };
  const Family families[] = {
      {{3, 91}, "0.5"},           {{26, 125}, "0.5"},         {{69, 70}, "0.5"},
      {{126, 127}, "0.5"},        {{128, 129}, "0.5"},        {{130, 131}, "0.5"},
      {{302, 303}, "0.5"},        {{28, 122}, "0.5"},         {{119, 120, 121}, "0.5"},
      {{123, 124}, "0.5"},        {{38, 115}, "0.5"},         {{24, 108}, "-0.5"},
      {{37, 110, 111, 112}, "-0.5"}, {{30, 114}, "-2.5"},     {{29, 159}, "-2.5"},
      {{34, 213, 322, 347}, "0.5"}, {{64, 214, 324, 348}, "0.5"}, {{10, 100}, "0"},
      {{132, 133}, "1,2"},        {{59, 116}, "7,-3"},        {{117, 118}, "7,-2"},
      {{35, 204}, "8,3"},         {{36, 113}, "2.345,2"},     {{253, 256, 259, 262}, ""},
  };
  MFunc* tables[] = {vornFuncs, cons};
  const int counts[] = {vornFuncsCnt, consCnt};
  for (const Family& f : families) {
    double first = 0.0;
    for (size_t i = 0; i < f.opcodes.size(); ++i) {
      const MFunc* row = nullptr;
      for (int t = 0; t < 2 && row == nullptr; ++t) row = findFuncByOpcode(f.opcodes[i], tables[t], counts[t]);
      ASSERT_NE(row, nullptr) << f.opcodes[i];
      std::string name = row->name;
      std::string text = "=" + name + (name.back() == '(' ? std::string(f.arguments) + ")" : "");
      const StandInModel::Cell& c = run(text.c_str());
      ASSERT_EQ(c.kind, MCellValue::NUMBER) << text << " code " << c.code;
      if (i == 0) first = c.number;
      else EXPECT_EQ(c.number, first) << text;
    }
  }
}

TEST_F(MathFunctionsTest, RandomNumbersAreSteppedFractionsOfOne) {
  const int opcodes[] = {6, 7, 249, 250, 251, 252, 293, 294};
  std::set<double> seen;
  for (int op : opcodes) {
    const MFunc* row = findFuncByOpcode(op, cons, consCnt);
    if (row == nullptr) row = findFuncByOpcode(op, vornFuncs, vornFuncsCnt);
    ASSERT_NE(row, nullptr) << op;
    std::string text = std::string("=") + row->name;
    for (int k = 0; k < 50; ++k) {
      const StandInModel::Cell& c = run(text.c_str());
      ASSERT_EQ(c.kind, MCellValue::NUMBER) << text;
      EXPECT_GE(c.number, 0.0) << text;
      EXPECT_LT(c.number, 1.0) << text;
      EXPECT_EQ(c.number * 32768.0, std::floor(c.number * 32768.0)) << text;
      seen.insert(c.number);
    }
  }
  // 400 draws of a 32768-step generator are not stuck on a few values.
  EXPECT_GT(seen.size(), 300u);
}

// Several model threads draw at once; each draw is a whole step of the generator.
TEST(MathFunctions, RandomNumbersFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 5000; ++i) {
        double r = nextRandomNumber();
        if (!(r >= 0.0 && r < 1.0) || r * 32768.0 != std::floor(r * 32768.0)) ++bad[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

// Functions that find fewer values on the stack than they take give error 12.
TEST_F(MathFunctionsTest, MissingArgumentsGiveStackUnderflow) {
  {
    MCodeWriter w;
    w.putFunction(3, 1);  // SIN with nothing pushed
    EXPECT_TRUE(holds(runCode(w), err(12)));
  }
  {
    MCodeWriter w;
    w.putNumber(7);
    w.putFunction(59, 2);  // MOD with one value
    EXPECT_TRUE(holds(runCode(w), err(12)));
  }
  EXPECT_EQ(m.stack->getDepth(), 0);
}

// A caller that left the floating-point unit with exceptions unmasked and another rounding
// mode (as an add-in may) gets the same results, no trap, and its own state back.
TEST_F(MathFunctionsTest, ResultsDoNotDependOnTheCallersFloatingPointState) {
  const Case cases[] = {
      {"=LN(0)", err(40)},          {"=ASIN(2)", err(40)},   {"=LOG(-1)", err(40)},
      {"=EXP(1000)", err(40)},      {"=SINH(1000)", err(40)}, {"=SIN(0.5)", num(std::sin(0.5))},
      {"=2^0.5", num(std::sqrt(2.0))}, {"=EXP(1)", num(std::exp(1.0))},
  };
  // Checked first in the default state, where the shortcut runs the library directly.
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
  VORNFPSTATE saved;
  VornFpSave(&saved);
  // Invalid operation, zero divide and overflow unmasked; rounding toward zero.
  USHORT word = VornFpControl(0x0C00, 0x0C0D);
  for (const Case& c : cases) {
    const StandInModel::Cell& r = run(c.text);
    EXPECT_TRUE(holds(r, c.expected)) << c.text;
    EXPECT_EQ(VornFpControl(0, 0), word) << c.text << " changed the caller's state";
  }
  VornFpRestore(&saved);
}

// Powers too small to represent are 0, as every tiny result; overflows and domain errors
// stay error 40.
TEST_F(MathFunctionsTest, PowersTooSmallToHoldAreZero) {
  const Case cases[] = {
      {"=10^-400", num(0)},     {"=0.5^2000", num(0)},   {"=(-0.5)^2001", num(0)},
      {"=2^-1074", num(0)},     {"=10^400", err(40)},    {"=(-10)^401", err(40)},
      {"=(-8)^(1/3)", err(40)}, {"=0^-1", err(40)},      {"=0^2", num(0)},
      {"=10^-300", num(1e-300)}, {"=0.5^-2000", err(40)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

TEST(MathFunctions, RegisteringAgainIsHarmless) { EXPECT_TRUE(registerMathFunctions()); }

}  // namespace
