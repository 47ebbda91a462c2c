// The database functions: criteria of every kind over a small table, the statistics against
// the aggregates', and the arguments they refuse.
#include "formula/DatabaseFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "EvalExpect.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class DatabaseFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    const char* names[] = {"Apple", "Avocado", "banana", "bat", "bit", "bart"};
    const double amounts[] = {50, 150, 70, 5, 0, 200};
    const char* kinds[] = {"fruit", "fruit", "fruit", "animal", "tool", "animal"};
    m.store.text(0, 0, 0, "Name");
    m.store.text(0, 0, 1, "Amount");
    m.store.text(0, 0, 2, "Kind");
    for (int i = 0; i < 6; ++i) {
      m.store.text(0, i + 1, 0, names[i]);
      m.store.number(0, i + 1, 1, amounts[i]);
      m.store.text(0, i + 1, 2, kinds[i]);
    }
    m.store.text(0, 5, 1, "5");  // bit's amount is the text "5"
    m.store.text(0, 7, 0, "Aerr");
    m.store.error(0, 7, 1, 18);  // a record beyond A1:C7 whose amount is an error

    criteria(4, "name", "A*");     // E
    criteria(5, "NAME", "~A*");    // F
    criteria(6, "Name", "b?t");    // G
    criteria(7, "Name", "*");      // H
    m.store.text(0, 0, 8, "Amount");  // I: the number 5
    m.store.number(0, 1, 8, 5);
    criteria(9, "Colour", "x");    // J: no such field
    m.store.text(0, 0, 10, "Amount");  // K: a formula against the first record
    m.formula(0, 1, 10, "=B2>100");
    // L1:M3: Kind fruit or animal, and Amount over 60.
    m.store.text(0, 0, 11, "Kind");
    m.store.text(0, 1, 11, "fruit");
    m.store.text(0, 2, 11, "animal");
    m.store.text(0, 0, 12, "Amount");
    m.formula(0, 1, 12, "=B2>60");
    m.formula(0, 2, 12, "=B2>60");
    m.store.text(0, 0, 13, "Name");  // N: an empty criteria cell below
    m.store.text(0, 0, 14, "Name");  // O: the name row alone
    // P: a criterion that calls the database function over itself.
    m.store.text(0, 0, 15, "Amount");
    m.formula(0, 1, 15, "=DSUM($A$1:$C$7,2,$P$1:$P$2)>0");
  }
  void criteria(int column, const char* name, const char* pattern) {
    m.store.text(0, 0, column, name);
    m.store.text(0, 1, column, pattern);
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
};

TEST_F(DatabaseFunctionsTest, CriteriaOfEveryKind) {
  const Case cases[] = {
      {"=DSUM(A1:C7,2,E1:E2)", num(200)},   // starts with a capital A
      {"=DSUM(A1:C7,2,F1:F2)", num(280)},   // texts not starting with A ("5" read as 5)
      {"=DSUM(A1:C7,2,G1:G2)", num(10)},    // bat and bit, not bart
      {"=DCOUNT(A1:C7,1,G1:G2)", num(0)},   // names are no numbers
      {"=DSUM(A1:C7,2,H1:H2)", num(480)},
      {"=DCOUNT(A1:C7,2,I1:I2)", num(2)},   // 5 and the text "5"
      {"=DCOUNT(A1:C7,2,J1:J2)", num(0)},   // a criteria field the data lacks
      {"=DPROD(A1:C7,2,J1:J2)", num(1)},
      {"=DSUM(A1:C7,2,K1:K2)", num(350)},   // the formula moves down with the record
      {"=DSUM(A1:C7,2,L1:M3)", num(420)},   // a column's rows are alternatives, columns all hold
      {"=DCOUNT(A1:C7,2,N1:N2)", num(0)},   // an empty criteria cell accepts nothing
      {"=DCOUNT(A1:C7,2,O1)", num(6)},      // no criteria: every record
      {"=DCOUNT(A1:C7,2,O1:O1)", num(6)},
      {"=DSUM(A1:C7,2,E1:E32767)", num(200)},  // a whole column: its empty rows dropped
      {"=DSUM(A1:C8,2,E1:E2)", err(18)},    // a matching record's error
      {"=DSUM(A1:C8,2,G1:G2)", num(10)},    // ... only when it matches
  };
  check(cases, std::size(cases));
  // A tilde pattern accepts no number cell.
  m.store.number(0, 1, 0, 7);
  EXPECT_TRUE(holds(run("=DCOUNT(A1:C7,2,F1:F2)"), num(4)));
}

TEST_F(DatabaseFunctionsTest, FieldNumbersAndArgumentsThatAreNoRange) {
  const Case cases[] = {
      {"=@DSUM(A1:C7,1,E1:E2)", num(200)},  // "@" names count fields from 0
      {"=DSUM(A1:C7,2.9,E1:E2)", num(200)},  // truncated
      {"=DSUM(A1:C7,0,E1:E2)", err(29)},
      {"=DSUM(A1:C7,4,E1:E2)", err(29)},
      {"=@DSUM(A1:C7,3,E1:E2)", err(29)},
      {"=@DSUM(A1:C7,-1,E1:E2)", err(29)},
      {"=DSUM(5,1,E1:E2)", err(29)},
      {"=DSUM(A1:C7,1,\"E1:E2\")", err(29)},
      {"=DCOUNT(A1,1,O1)", num(0)},          // a data range without records
      {"=DSUM(A1:C7,1/0,E1:E2)", err(14)},
  };
  check(cases, std::size(cases));
}

TEST_F(DatabaseFunctionsTest, StatisticsEqualTheAggregates) {
  const char* pairs[][2] = {
      {"DSUM", "SUM"},       {"DAVERAGE", "AVERAGE"}, {"DAVG", "AVG"},     {"DCOUNT", "COUNT"},
      {"DMAX", "MAX"},       {"DMIN", "MIN"},         {"DPROD", "PROD"},   {"DPRODUCT", "PRODUCT"},
      {"DSUMSQ", "SUMSQ"},   {"DVAR", "VAR"},         {"DVARP", "VARP"},   {"DSTDEV", "STDEV"},
      {"DSTDEVP", "STDEVP"}, {"DSTDDEV", "STDDEV"},   {"DSTDDEVP", "STDDEVP"},
  };
  for (const auto& p : pairs) {
    std::string db = std::string("=") + p[0] + "(A1:C7,2,H1:H2)";
    std::string agg = std::string("=") + p[1] + "(B2:B7)";
    const StandInModel::Cell& a = run(agg.c_str());
    ASSERT_EQ(a.kind, MCellValue::NUMBER) << agg;
    double expected = a.number;
    EXPECT_TRUE(holds(run(db.c_str()), num(expected))) << db;
  }
  const Case cases[] = {
      {"=@DAVG(A1:C7,1,J1:J2)", num(0)},     {"=DSTDEV(A1:C7,2,E1:E1)", num(std::sqrt(
                                                   (50 * 50 + 150 * 150 + 70 * 70 + 25 + 25 + 200 * 200 -
                                                    6 * 80.0 * 80.0) / 5.0))},
      {"=DSTDEV(A1:C7,2,K1:K2)", num(std::sqrt(2 * 25.0 * 25.0))},
      {"=@DSTDS(A1:C7,1,G1:G2)", num(0)},    {"=DMAX(A1:C7,2,J1:J2)", num(0)},
      {"=DVAR(A1:C7,2,I1:I2)", num(0)},      {"=@DVARS(A1:C7,1,I1:I2)", num(0)},
  };
  check(cases, std::size(cases));
}

TEST_F(DatabaseFunctionsTest, FormulaCriteriaNestOnlySoDeep) {
  EXPECT_TRUE(holds(run("=DSUM(A1:C7,2,P1:P2)"), err(34)));
  // The limit leaves nothing behind: the next call runs as usual.
  EXPECT_TRUE(holds(run("=DSUM(A1:C7,2,K1:K2)"), num(350)));
}

TEST(CriteriaPatterns, WildcardsNegationAndCase) {
  struct P {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"A*", "Apple", true},  {"A*", "apple", false}, {"b?t", "bat", true}, {"b?t", "bart", false},
      {"b?t", "bt", false},   {"*", "", true},        {"", "", true},       {"", "x", false},
      {"~A*", "Apple", false}, {"~A*", "Bee", true},  {"abc", "abc", true}, {"abc", "abcd", false},
      {"a*c", "abc", true},  // "*" accepts the rest, whatever follows it in the pattern
  };
  for (const P& p : cases) EXPECT_EQ(patternMatches(p.pattern, p.text), p.match) << p.pattern << " " << p.text;
}

}  // namespace
