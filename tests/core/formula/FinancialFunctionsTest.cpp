// The financial functions: the members' edge cases, the searches that must always end, and
// some 50 values checked against python3's exact and high-precision arithmetic
// (data/financial_reference.py).
#include "formula/FinancialFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "EvalExpect.h"
#include "TestSupport.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class FinancialFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.error(0, 0, 0, 18);     // A1
    m.store.error(0, 1, 0, 41);     // A2
    m.store.text(0, 2, 0, "flow");  // A3
    m.store.number(0, 3, 0, -100);  // A4
    m.store.number(0, 4, 0, 110);   // A5
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
};

TEST_F(FinancialFunctionsTest, MembersAndTheirFailures) {
  const Case cases[] = {
      {"=@FV(100,0.1,2)", num(210)},          {"=FV(0.1,2,-100)", num(210)},
      {"=FV(0.1,2,100)", num(-210)},          {"=@FV(100,0,2)", err(14)},
      {"=@FV(100,-1,2)", err(14)},            {"=@PV(100,0,2)", err(40)},
      {"=@PV(100,-1.5,2)", err(14)},          {"=@PMT(1000,0,12)", err(40)},
      {"=@PMT(1000,0.1,0)", err(14)},         {"=PMT(0,12,1200)", num(-100)},
      {"=PMT(0.1,0,1200)", num(0)},           {"=@RATE(200,100,1)", num(1)},
      {"=@RATE(200,100,0)", err(14)},         {"=@RATE(200,0,3)", err(14)},
      {"=NPER(0,-100,1000)", num(10)},        {"=NPER(0.1,0,1000)", err(14)},
      {"=CTERM(0,200,100)", err(14)},         {"=@CTERM(0.1,-1,100)", err(14)},
      {"=CTERM(0.1,200,0)", err(14)},         {"=TERM(0,0.1,100)", err(14)},
      {"=@TERM(100,-0.1,100)", err(14)},      {"=@TERM(100,0,100)", err(40)},
      {"=SLN(1000,100,5)", num(180)},         {"=@SLN(1000,100,0)", err(14)},
      {"=SYD(1000,100,3,1)", num(450)},       {"=@SYD(1000,100,0.5,0.5)", err(25)},
      {"=SYD(1000,100,3,4)", err(25)},        {"=SYD(1000,-1,3,1)", err(25)},
      {"=NPV(0.1,110,121)", num(200)},        {"=@NPV(0.1,110,121)", num(200)},
      {"=DDB(1000,100,5,1)", num(400)},       {"=@DDB(1000,100,5,6)", err(25)},
      {"=DDB(1000,100,0.5,0.5)", err(25)},    {"=DDB(1000,-5,5,1)", err(25)},
      {"=DDB(1000,100,5,0.5)", num(0)},       {"=DDB(100,1000,5,2)", num(0)},
      // An argument's error is the result; of two, the later argument's.
      {"=PV(0.1,2,A1)", err(18)},             {"=RATE(A2,-100,A1)", err(18)},
      {"=@SYD(A1,100,3,1)", err(18)},         {"=NPV(0.1,110,A1)", err(18)},
      {"=NPV(A2,A1,121)", err(18)},           {"=IRR({-100,110},A1)", err(18)},
      {"=IRR(A1)", err(18)},                  {"=CALCRATE(1000,100,A2)", err(41)},
  };
  check(cases, std::size(cases));
}

TEST_F(FinancialFunctionsTest, FlowsAreReadRowByRowOrColumnByColumnSkippingTexts) {
  const double rowWise = 1 / 1.1 + 2 / 1.21 + 3 / 1.331 + 4 / 1.4641;
  const double columnWise = 1 / 1.1 + 3 / 1.21 + 2 / 1.331 + 4 / 1.4641;
  const Case cases[] = {
      {"=NPV(0.1,{1,2;3,4})", num(rowWise)},
      {"=@NPV(0.1,{1,2;3,4})", num(columnWise)},
      {"=NPV(0.1,{1,\"x\",2},A3,{3;4})", num(rowWise)},
      {"=NPV(0.1,A3)", num(0)},
      {"=IRR(A4:A5)", num(0.1)},
      {"=@IRR(0,A3:A5)", num(0.1)},
      {"=@IRR(5,{-100;110})", num(0.1)},
      {"=@IRR(0,{-100,110})", num(0.1)},
      // A text element is skipped, not read as a flow of 0.
      {"=IRR({-100,\"x\",110})", num(0.1)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const StandInModel::Cell& c = run(cases[i].text);
    ASSERT_EQ(c.kind, MCellValue::NUMBER) << cases[i].text << " code " << c.code;
    // The rates stop within 0.0001 of a zero present value: about 1e-6 in the rate here.
    EXPECT_NEAR(c.number, cases[i].expected.number, 2e-6) << cases[i].text;
  }
}

// The internal rate of return's bisection keeps the sign change between its ends, ends in
// every case, and copes with present values that overflow near a rate of -1.
TEST_F(FinancialFunctionsTest, InternalRateOfReturnAlwaysEnds) {
  EXPECT_TRUE(holds(run("=IRR({100,100})"), err(16)));
  EXPECT_TRUE(holds(run("=IRR({-100,-1})"), err(16)));
  EXPECT_TRUE(holds(run("=@IRR(0.1,{1,2,3})"), err(16)));
  EXPECT_TRUE(holds(run("=IRR({0})"), num(-0.995)));
  // No interval narrower than the doubles allow: its rate, not an endless loop.
  EXPECT_TRUE(holds(run("=IRR({-1E15,1.1E15})"), num(0.1)));
  const StandInModel::Cell& up = run("=IRR({100,-110})");
  ASSERT_EQ(up.kind, MCellValue::NUMBER);
  EXPECT_NEAR(up.number, 0.1, 2e-6);
  // 2 after 200 periods of nothing: near -0.995 the last flow is 2 x 200^200, beyond any
  // double, and its sign decides.
  std::string flows = "=IRR({-1";
  for (int i = 0; i < 199; ++i) flows += ",0";
  flows += ",2})";
  const StandInModel::Cell& far = run(flows.c_str());
  ASSERT_EQ(far.kind, MCellValue::NUMBER) << far.code;
  EXPECT_NEAR(far.number, std::pow(2.0, 1.0 / 200.0) - 1.0, 1e-6);
  int failed = 0;
  double none[1] = {0};
  processIrrData(none, 0, 0.1, &failed);
  EXPECT_EQ(failed, 1);
}

TEST_F(FinancialFunctionsTest, RateSearchesFromTheGuessInBothDirections) {
  // The classic search gives what it always gave.
  const StandInModel::Cell& loan = run("=RATE(12,-100,1000)");
  ASSERT_EQ(loan.kind, MCellValue::NUMBER);
  EXPECT_NEAR(loan.number, 0.0292285, 1e-7);
  // A savings plan has no present value to measure the tolerance by.
  const StandInModel::Cell& plan = run("=RATE(10,-100,0,1200)");
  ASSERT_EQ(plan.kind, MCellValue::NUMBER) << plan.code;
  EXPECT_NEAR(plan.number, 0.03989, 1e-5);
  // A guess far off on either side still finds it.
  const StandInModel::Cell& high = run("=RATE(12,-100,1000,0,0,5)");
  ASSERT_EQ(high.kind, MCellValue::NUMBER);
  EXPECT_NEAR(high.number, 0.0292285, 1e-7);
  const StandInModel::Cell& low = run("=RATE(12,-100,1000,0,0,-0.9)");
  ASSERT_EQ(low.kind, MCellValue::NUMBER);
  EXPECT_NEAR(low.number, 0.0292285, 1e-7);
  // Payments that can never repay the loan have no rate.
  EXPECT_TRUE(holds(run("=RATE(12,100,1000)"), err(15)));
  // A guess at or below -1 starts the bracketing from 0.
  const StandInModel::Cell& below = run("=RATE(12,-100,1000,0,0,-7)");
  ASSERT_EQ(below.kind, MCellValue::NUMBER) << below.code;
  EXPECT_NEAR(below.number, 0.0292285, 1e-7);
  // CALCRATE keeps its own search: the annuity rate, or 15 for a negative present value.
  const StandInModel::Cell& calc = run("=@CALCRATE(1000,100,12)");
  ASSERT_EQ(calc.kind, MCellValue::NUMBER);
  EXPECT_NEAR(calc.number, 0.0292285, 1e-7);
  EXPECT_TRUE(holds(run("=CALCRATE(-1000,100,12)"), err(15)));
}

TEST_F(FinancialFunctionsTest, DepreciationParametersAndLongLives) {
  // Closed form: a life of 10^15 periods takes no time.
  auto start = std::chrono::steady_clock::now();
  const StandInModel::Cell& c = run("=DDB(1000,100,1E15,1E15)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(c.kind, MCellValue::NUMBER) << c.code;
  EXPECT_NEAR(c.number, 1000 * std::exp(-2.0) * 2e-15, 1e-15);
  const Case cases[] = {
      {"=DDB(1000,100,5,1,0)", err(25)}, {"=DDB(1000,100,5,1,-2)", err(25)},
      {"=SYD(1000,100,3,0)", err(25)},   {"=SYD(1000,100,3,-1)", err(25)},
      {"=DDB(1000,100,1,1,3)", num(900)},  // factor beyond the life: all in the first period
      {"=DDB(1000,100,2,2,3)", num(0)},
  };
  check(cases, std::size(cases));
}

struct Reference {
  std::string formula;
  double value;
  double tolerance;
};

std::vector<Reference> references(std::vector<std::string>* matrixLines) {
  std::string command = "python3 " + sourcePath("core/formula/data/financial_reference.py");
  std::vector<Reference> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  char line[8192];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    if (s.rfind("M\t", 0) == 0) {
      if (matrixLines != nullptr) matrixLines->push_back(s.substr(2));
      continue;
    }
    std::istringstream in(s);
    Reference r;
    if (std::getline(in, r.formula, '\t') && in >> r.value >> r.tolerance) rows.push_back(r);
  }
  pclose(pipe);
  return rows;
}

TEST_F(FinancialFunctionsTest, ValuesAgreeWithPythonsArithmetic) {
  std::vector<Reference> rows = references(nullptr);
  ASSERT_GE(rows.size(), 50u) << "python3 is needed (scripts/packages/base.txt)";
  for (const Reference& r : rows) {
    const StandInModel::Cell& c = run(r.formula.c_str());
    ASSERT_EQ(c.kind, MCellValue::NUMBER) << r.formula << " code " << c.code;
    EXPECT_NEAR(c.number, r.value, r.tolerance) << r.formula;
  }
}

// Matrix values against the exact fractions of the same script.
TEST_F(FinancialFunctionsTest, MatrixValuesAgreeWithExactFractions) {
  std::vector<std::string> lines;
  references(&lines);
  ASSERT_GE(lines.size(), 10u);
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string formula;
    int rows = 0, cols = 0;
    ASSERT_TRUE(std::getline(in, formula, '\t') && in >> rows >> cols);
    const StandInModel::Cell& c = run(formula.c_str());
    ASSERT_EQ(c.kind, MCellValue::ARRAY) << formula << " code " << c.code;
    ASSERT_EQ(c.array->getRows(), rows) << formula;
    ASSERT_EQ(c.array->getColumns(), cols) << formula;
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        double expected = 0;
        in >> expected;
        EXPECT_NEAR(c.array->numberAt(i, j), expected, 1e-9 * (1.0 + std::fabs(expected)))
            << formula << " at " << i << "," << j;
      }
    }
  }
}

}  // namespace
