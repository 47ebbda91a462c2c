// The matrix algebra of MValueArray and the matrix functions that feed it.  Exact values of
// larger cases come from python3's fractions (FinancialFunctionsTest, data/
// financial_reference.py).
#include "formula/MatrixFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "EvalExpect.h"
#include "formula/MValueArray.h"

using namespace vorn::test;

namespace {

void fill(MValueArray& a, int rows, int cols, const std::vector<double>& v) {
  ASSERT_TRUE(a.allocate(rows, cols));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) a.setNumber(r, c, v[r * cols + c], 0);
}

::testing::AssertionResult arrayIs(const MValueArray& a, int rows, int cols, const std::vector<double>& v,
                                   double tolerance = 1e-12) {
  if (a.getRows() != rows || a.getColumns() != cols)
    return ::testing::AssertionFailure() << a.getRows() << " x " << a.getColumns();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (std::fabs(a.numberAt(r, c) - v[r * cols + c]) > tolerance)
        return ::testing::AssertionFailure() << "at " << r << "," << c << ": " << a.numberAt(r, c);
  return ::testing::AssertionSuccess();
}

TEST(MatrixAlgebra, ProductTransposeInverseAndRegression) {
  MValueArray a, b;
  fill(a, 2, 2, {1, 2, 3, 4});
  fill(b, 2, 1, {5, 6});
  EXPECT_EQ(a.multiply(b), 0);
  EXPECT_TRUE(arrayIs(a, 2, 1, {17, 39}));
  fill(a, 1, 2, {1, 2});
  fill(b, 1, 2, {1, 2});
  EXPECT_EQ(a.multiply(b), 23);
  EXPECT_TRUE(arrayIs(a, 1, 2, {1, 2}));  // unchanged

  fill(a, 2, 2, {4, 3, 6, 3});
  EXPECT_EQ(a.invert(), 0);
  EXPECT_TRUE(arrayIs(a, 2, 2, {-0.5, 0.5, 1, -2.0 / 3.0}));
  fill(a, 2, 2, {0, 1, 1, 0});
  EXPECT_EQ(a.invert(), 0);
  EXPECT_TRUE(arrayIs(a, 2, 2, {0, 1, 1, 0}));
  fill(a, 2, 2, {1, 2, 2, 4});
  EXPECT_EQ(a.invert(), 24);
  fill(a, 2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(a.invert(), 23);
  a.transpose();
  EXPECT_TRUE(arrayIs(a, 3, 2, {1, 4, 2, 5, 3, 6}));

  fill(a, 3, 2, {1, 1, 1, 2, 1, 3});
  fill(b, 3, 1, {2, 4, 6});
  EXPECT_EQ(a.regress(b), 0);
  EXPECT_TRUE(arrayIs(b, 2, 1, {0, 2}, 1e-12));
  fill(b, 2, 1, {2, 4});
  EXPECT_EQ(a.regress(b), 23);
}

TEST(MatrixAlgebra, DecompositionPivotsOnTheLastRowOfEqualMeritAndRefusesSingularOnes) {
  MValueArray a;
  fill(a, 2, 2, {1, 1, 1, -1});
  int index[3] = {-1, -1, -1};
  double parity = 0;
  EXPECT_EQ(luDecompose(a, index, &parity), 0);
  EXPECT_EQ(index[0], 1);
  EXPECT_EQ(parity, -1.0);
  double rhs[2] = {2, 0};  // x + y = 2, x - y = 0
  luBackSubstitute(a, index, rhs);
  EXPECT_DOUBLE_EQ(rhs[0], 1);
  EXPECT_DOUBLE_EQ(rhs[1], 1);

  // A row of zeros is singular before any elimination; so is a pivot that is only rounding
  // left over from an exact zero, while a merely ill-conditioned matrix still inverts.
  fill(a, 2, 2, {1, 2, 0, 0});
  EXPECT_EQ(luDecompose(a, index, &parity), 24);
  fill(a, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(a.invert(), 24);
  fill(a, 2, 2, {1, 2, 3, 6.000000001});
  EXPECT_EQ(a.invert(), 0);
  EXPECT_NEAR(a.numberAt(0, 0), 6.000000001 / 1e-9, 1e3);
}

// A x inverse(A) is the identity for random well-conditioned matrices of every size to 50.
TEST(MatrixAlgebra, ProductWithTheInverseIsTheIdentity) {
  std::mt19937 random(29);
  std::uniform_real_distribution<double> element(-1.0, 1.0);
  // The dominant entry of each row on the diagonal (no row exchanges), then shifted one
  // column to the right, so that every step of the elimination exchanges rows.
  for (int shift : {0, 1}) {
    for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 50}) {
      MValueArray a, inverse;
      ASSERT_TRUE(a.allocate(n, n));
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) a.setNumber(r, c, element(random) + (c == (r + shift) % n ? n : 0.0), 0);
      inverse.copyFrom(a);
      ASSERT_EQ(inverse.invert(), 0) << n;
      ASSERT_EQ(a.multiply(inverse), 0);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_NEAR(a.numberAt(r, c), r == c ? 1.0 : 0.0, 1e-9) << n << " shift " << shift;
    }
  }
}

struct Case {
  const char* text;
  Expected expected;
};

class MatrixFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.number(0, 0, 0, 2);   // A1:B2 = {2,0;0,4}
    m.store.number(0, 1, 1, 4);
    m.store.number(0, 0, 1, 0);
    m.store.text(0, 1, 0, "0");
    m.store.error(0, 0, 3, 18);   // D1
    m.store.number(0, 1, 3, 1);   // D2
  }
};

TEST_F(MatrixFunctionsTest, EverySpellingPushesItsArray) {
  for (const char* f : {"MULT", "@MULT", "MMULT", "@MMULT"}) {
    const StandInModel::Cell& c = run(("=" + std::string(f) + "({1,2,3;4,5,6},{1,0;0,1;1,1})").c_str());
    ASSERT_EQ(c.kind, MCellValue::ARRAY) << f;
    EXPECT_TRUE(arrayIs(*c.array, 2, 2, {4, 5, 10, 11})) << f;
  }
  for (const char* f : {"INVERT", "@INVERT", "MINVERSE", "@MINVERSE"}) {
    const StandInModel::Cell& c = run(("=" + std::string(f) + "(A1:B2)").c_str());
    ASSERT_EQ(c.kind, MCellValue::ARRAY) << f;
    EXPECT_TRUE(arrayIs(*c.array, 2, 2, {0.5, 0, 0, 0.25})) << f;
  }
  for (const char* f : {"TRANSPOSE", "@TRANSPOSE"}) {
    const StandInModel::Cell& c = run(("=" + std::string(f) + "({1,\"a\",3})").c_str());
    ASSERT_EQ(c.kind, MCellValue::ARRAY) << f;
    ASSERT_EQ(c.array->getRows(), 3);
    EXPECT_EQ(c.array->cellAt(1, 0)->type, static_cast<uint32_t>(MValueArrayCell::TEXT));
  }
  for (const char* f : {"REGRESS", "@REGRESS"}) {
    const StandInModel::Cell& c = run(("=" + std::string(f) + "({1;2;3},{2;4;6})").c_str());
    ASSERT_EQ(c.kind, MCellValue::ARRAY) << f;
    EXPECT_TRUE(arrayIs(*c.array, 2, 1, {0, 2}, 1e-12)) << f;
  }
}

TEST_F(MatrixFunctionsTest, ErrorsOfShapesElementsAndSizes) {
  const Case cases[] = {
      {"=MMULT({1,2,3;4,5,6},{1,2,3;4,5,6})", err(23)},
      {"=MINVERSE({1,2;2,4})", err(24)},
      {"=MINVERSE({1,2,3;4,5,6;7,8,9})", err(24)},
      {"=INVERT({1,2,3})", err(23)},
      {"=REGRESS({1;2;3},{1;2})", err(23)},
      {"=REGRESS({1;1;1},{1;2;3})", err(24)},
      // No number too large in an array; an element's error code is the result.
      {"=MMULT({1E200},{1E200})", err(40)},
      {"=MINVERSE({1E-310,0;0,1})", err(24)},
      {"=MMULT(D1:D2,{1,2})", err(18)},
      {"=MINVERSE(D1:D2)", err(18)},
      {"=REGRESS(D1:D2,{1;2})", err(18)},
      {"=MMULT({1},A9)", num(0)},  // an empty cell reads as 0, a 1 x 1 product
      // Arguments: the second's error first.
      {"=MMULT(1/0,D1)", err(18)},
  };
  for (const Case& c : cases) {
    const StandInModel::Cell& r = run(c.text);
    if (c.expected.kind == Expected::NUMBER) {
      ASSERT_EQ(r.kind, MCellValue::ARRAY) << c.text;
      EXPECT_EQ(r.array->numberAt(0, 0), c.expected.number) << c.text;
    } else {
      EXPECT_TRUE(holds(r, c.expected)) << c.text;
    }
  }
}

// Work that would hold the model's lock for seconds is refused at once.
TEST_F(MatrixFunctionsTest, HugeOperandsAreRefusedAtOnce) {
  m.store.number(0, 3100, 1100, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(holds(run("=MINVERSE(A2001:AQJ3101)"), err(23)));  // 1101 x 1128
  EXPECT_TRUE(holds(run("=MINVERSE(A2001:ALM3001)"), err(23)));  // 1001 x 1001
  EXPECT_TRUE(holds(run("=MMULT(A2001:AQJ3101,A2001:AQJ3128)"), err(23)));
  EXPECT_TRUE(holds(run("=REGRESS(A2001:ALL3101,A2001:A3101)"), err(23)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
