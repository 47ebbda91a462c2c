/*
 * Pins down the four token tables (functions, operators, constants and prefix operators) and the
 * lookups over them. The fixture sorts the tables before each test. Sorting a table also counts
 * its rows and fills in the name lengths, so whatever reads a count or length depends on that
 * step. Row checks walk the tables through one shared list, while the lookup tests call findFunc
 * and findFuncByOpcode with known texts and opcodes. Row counts and opcode gaps are written as
 * exact numbers, so adding or removing a row means updating them here.
 */
#include "formula/FuncTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/MStrings.h"
#include "formula/FormulaCode.h"

namespace {

struct Table {
  const char* what;
  MFunc* rows;
  // A pointer, so the count is read when a test runs, after SetUp has sorted; a copy would keep
  // whatever the count was at static initialisation.
  const int* count;
};

const Table kTables[] = {{"vornFuncs", vornFuncs, &vornFuncsCnt},
                         {"oprs", oprs, &oprsCnt},
                         {"cons", cons, &consCnt},
                         {"unaryOprs", unaryOprs, &unaryOprsCnt}};

class FuncTables : public ::testing::Test {
 protected:
  void SetUp() override { sortFuncTables(); }
};

TEST_F(FuncTables, RowCountsAndTerminatorRows) {
  EXPECT_EQ(vornFuncsCnt, 303);
  EXPECT_EQ(oprsCnt, 27);
  EXPECT_EQ(consCnt, 42);
  EXPECT_EQ(unaryOprsCnt, 3);
  for (const Table& t : kTables) {
    // Reads one row past the count, so each array must hold a terminator row that its count leaves
    // out.
    EXPECT_EQ(t.rows[*t.count].name, nullptr) << t.what;
    EXPECT_EQ(t.rows[*t.count].opcode, -1) << t.what;
  }
}

TEST_F(FuncTables, EveryOpcodeWithARowHasExactlyOne) {
  // Counted over all four tables together, so an opcode used once in two different tables fails as
  // well.
  std::map<int, int> rowsOf;
  for (const Table& t : kTables)
    for (int i = 0; i < *t.count; ++i) ++rowsOf[t.rows[i].opcode];
  // The opcodes without a row: ten single ones and the 31 from 385 to 415. That leaves 416 - 41 =
  // 375 opcodes, which matches the row counts 303 + 27 + 42 + 3.
  auto noRow = [](int op) {
    return op == 0 || (op >= 13 && op <= 16) || op == 18 || op == 66 || op == 248 || op == 304 ||
           op == 305 || op >= 385;
  };
  for (int op = 0; op <= 415; ++op) {
    int n = rowsOf.count(op) ? rowsOf[op] : 0;
    EXPECT_EQ(n, noRow(op) ? 0 : 1) << "opcode " << op;
  }
  // The loop above looks only at 0 to 415, so a row with an opcode outside that range would
  // otherwise go unnoticed.
  for (const auto& [op, n] : rowsOf) EXPECT_TRUE(op >= 0 && op <= 415) << "stray opcode " << op;
}

TEST_F(FuncTables, RowsAreSortedIgnoringCase) {
  for (const Table& t : kTables) {
    // Strictly less, so two names that differ only in case fail here too.
    for (int i = 1; i < *t.count; ++i)
      EXPECT_LT(MStrCmpCI(t.rows[i - 1].name, t.rows[i].name), 0)
          << t.what << ": " << t.rows[i - 1].name << " / " << t.rows[i].name;
    for (int i = 0; i < *t.count; ++i)
      EXPECT_EQ(t.rows[i].nameLength, static_cast<int>(std::strlen(t.rows[i].name))) << t.rows[i].name;
  }
  // "@" sorts before letters.
  int at = -1, plain = -1;
  for (int i = 0; i < vornFuncsCnt; ++i) {
    if (std::strcmp(vornFuncs[i].name, "@ABS(") == 0) at = i;
    if (std::strcmp(vornFuncs[i].name, "ABS(") == 0) plain = i;
  }
  ASSERT_GE(at, 0);
  ASSERT_GE(plain, 0);
  EXPECT_LT(at, plain);
}

// The argument templates, counts and name shapes agree with one another in every row, so a
// mistyped row shows up here.
TEST_F(FuncTables, TemplatesAgreeWithCountsAndNames) {
  // In a template a capital letter is a required argument, a small one an optional argument, and
  // brackets mark a repeating part. "NNn" would need minimum 2 and maximum 3; with brackets the
  // maximum is 64 however many letters there are.
  for (int i = 0; i < vornFuncsCnt; ++i) {
    const MFunc& f = vornFuncs[i];
    int required = 0, letters = 0;
    bool repeats = std::strchr(f.arguments, '[') != nullptr;
    for (const char* p = f.arguments; *p; ++p) {
      if (*p == '[' || *p == ']') continue;
      ASSERT_NE(std::strchr("NSARPnsarp", *p), nullptr) << f.name;
      ++letters;
      if (*p >= 'A' && *p <= 'Z') ++required;
    }
    EXPECT_EQ(f.minimum, required) << f.name;
    EXPECT_EQ(f.maximum, repeats ? 64 : letters) << f.name;
    // The opening parenthesis belongs to the function's name, which is why findFunc finds nothing
    // for "SUM" or "SUM (A1)".
    EXPECT_EQ(f.name[f.nameLength - 1], '(') << f.name;
    EXPECT_EQ(std::strlen(f.result), 1u) << f.name;
    // A function whose count varies carries its count in the code.
    if (f.minimum != f.maximum) {
      EXPECT_TRUE(hasArgCountWord(f.opcode)) << f.name;
    }
  }
  // Operator rows use the same fields differently: minimum holds the precedence, not an argument
  // count, and maximum stays 0. The two template letters stand for the left and right operands.
  for (int i = 0; i < oprsCnt; ++i) {
    EXPECT_EQ(std::strlen(oprs[i].arguments), 2u) << oprs[i].name;
    EXPECT_EQ(oprs[i].maximum, 0) << oprs[i].name;
    int p = oprs[i].minimum;
    EXPECT_TRUE(p == 1 || p == 2 || p == 4 || p == 5 || p == 6) << oprs[i].name;
  }
  for (int i = 0; i < unaryOprsCnt; ++i) EXPECT_EQ(unaryOprs[i].minimum, thePREC_PREFIX);
  for (int i = 0; i < consCnt; ++i) {
    EXPECT_STREQ(cons[i].arguments, "") << cons[i].name;
    EXPECT_EQ(cons[i].minimum, 0);
    EXPECT_EQ(cons[i].maximum, 0);
  }
}

// The text only has to begin with a name, and what follows is not looked at: "PIX" yields PI.
// Where several names fit, the longest wins, so "<=1" gives "<=" and not "<".
TEST_F(FuncTables, FindFuncTakesTheLongestCaseInsensitivePrefix) {
  struct Case {
    const char* text;
    MFunc* table;
    int count;
    const char* expected;  // null: nothing found
  } cases[] = {
      {"sum(A1)", vornFuncs, vornFuncsCnt, "SUM("},
      {"SUM (A1)", vornFuncs, vornFuncsCnt, nullptr},
      {"SUM", vornFuncs, vornFuncsCnt, nullptr},
      {"@sum(1,2)", vornFuncs, vornFuncsCnt, "@SUM("},
      {"@@(\"A1\")", vornFuncs, vornFuncsCnt, "@@("},
      {"SUMSQ(A1)", vornFuncs, vornFuncsCnt, "SUMSQ("},
      {"SUMPRODUCT(A1)", vornFuncs, vornFuncsCnt, "SUMPRODUCT("},
      {"(1+2)", vornFuncs, vornFuncsCnt, "("},
      {"TRUE()", cons, consCnt, "TRUE()"},
      {"TRUE", cons, consCnt, "TRUE"},
      {"PIX", cons, consCnt, "PI"},
      {"pi()*2", cons, consCnt, "PI()"},
      {"@now", cons, consCnt, "@NOW"},
      {"<=1", oprs, oprsCnt, "<="},
      {"<1", oprs, oprsCnt, "<"},
      {"<>1", oprs, oprsCnt, "<>"},
      {"<and>1", oprs, oprsCnt, "<AND>"},
      {"\\=1", oprs, oprsCnt, "\\="},
      {"||x", oprs, oprsCnt, "||"},
      {"#not#1", unaryOprs, unaryOprsCnt, "#NOT#"},
      {"", vornFuncs, vornFuncsCnt, nullptr},
  };
  for (const Case& c : cases) {
    MFunc* f = findFunc(c.text, c.table, c.count);
    if (c.expected == nullptr) {
      EXPECT_EQ(f, nullptr) << c.text << " found " << (f ? f->name : "");
    } else {
      ASSERT_NE(f, nullptr) << c.text;
      EXPECT_STREQ(f->name, c.expected) << c.text;
    }
  }
  EXPECT_EQ(findFunc(nullptr, vornFuncs, vornFuncsCnt), nullptr);
  MFunc* sum = findFunc("sum(A1)", vornFuncs, vornFuncsCnt);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->nameLength, 4);
  EXPECT_EQ(sum->opcode, 39);
}

TEST_F(FuncTables, FindFuncByOpcode) {
  MFunc* f = findFuncByOpcode(44, oprs, oprsCnt);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "=");
  f = findFuncByOpcode(9, unaryOprs, unaryOprsCnt);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "-");
  // The search stays within the table passed in: 9 is the prefix minus, so the binary operators do
  // not have it.
  EXPECT_EQ(findFuncByOpcode(9, oprs, oprsCnt), nullptr);
  EXPECT_EQ(findFuncByOpcode(13, vornFuncs, vornFuncsCnt), nullptr);
  f = findFuncByOpcode(198, vornFuncs, vornFuncsCnt);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "SYD(");
  EXPECT_STREQ(f->arguments, "NNNN");
}

TEST_F(FuncTables, CategoryMembership) {
  MFunc* average = findFunc("AVERAGE(", vornFuncs, vornFuncsCnt);
  MFunc* ave = findFunc("AVE(", vornFuncs, vornFuncsCnt);
  MFunc* fixed = findFunc("FIXED(", vornFuncs, vornFuncsCnt);
  ASSERT_TRUE(average && ave && fixed);
  EXPECT_TRUE(average->isMember(15));
  EXPECT_FALSE(ave->isMember(15));
  EXPECT_TRUE(ave->isMember(7));
  EXPECT_TRUE(ave->isMember(10));
  EXPECT_TRUE(fixed->isMember(4));
  EXPECT_FALSE(fixed->isMember(0));
  // A category list holding just 0 makes the row a member of nothing, not even of category 0,
  // although that one has the name "All".
  MFunc none{"X(", 1, "", "N", 0, 0, 0, {0}};
  EXPECT_FALSE(none.isMember(1));
  EXPECT_FALSE(none.isMember(0));
  // Scripting and AddIn have names but no rows.
  for (int i = 0; i < vornFuncsCnt; ++i) {
    EXPECT_FALSE(vornFuncs[i].isMember(9)) << vornFuncs[i].name;
    EXPECT_FALSE(vornFuncs[i].isMember(14)) << vornFuncs[i].name;
  }
}

TEST_F(FuncTables, CategoryNames) {
  EXPECT_STREQ(funcCategoryName(0), "All");
  EXPECT_STREQ(funcCategoryName(1), "Database/lookup");
  EXPECT_STREQ(funcCategoryName(13), "Type conversion");
  EXPECT_STREQ(funcCategoryName(14), "AddIn");
  // Category 15 has members, AVERAGE among them, but no name, so callers must expect null for a
  // number inside the range as well as beyond its ends.
  EXPECT_EQ(funcCategoryName(15), nullptr);
  EXPECT_STREQ(funcCategoryName(16), "Special");
  EXPECT_EQ(funcCategoryName(17), nullptr);
  EXPECT_EQ(funcCategoryName(-1), nullptr);
}

// Runs without the fixture, on its own rows. The count starts at -1 and the lengths at 0, so
// correct values can only come from sortFuncs, which stops at the null name. "A(" comes before
// "aa(" because the parenthesis sorts before letters.
TEST(SortFuncs, CountsFillsLengthsAndSortsASmallTable) {
  MFunc rows[] = {{"b(", 2, "N", "N", 1, 1, 0, {1}},
                  {"A(", 1, "N", "N", 1, 1, 0, {1}},
                  {"@C(", 3, "N", "N", 1, 1, 0, {1}},
                  {"aa(", 4, "N", "N", 1, 1, 0, {1}},
                  {nullptr, -1, nullptr, nullptr, 0, 0, 0, {0}}};
  int count = -1;
  sortFuncs(rows, count);
  EXPECT_EQ(count, 4);
  const char* order[] = {"@C(", "A(", "aa(", "b("};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(rows[i].name, order[i]);
    EXPECT_EQ(rows[i].nameLength, static_cast<int>(std::strlen(order[i])));
  }
  EXPECT_EQ(rows[4].name, nullptr);
  // The rows moved whole.
  EXPECT_EQ(rows[0].opcode, 3);
  EXPECT_EQ(findFunc("AA(1)", rows, count)->opcode, 4);
}

}  // namespace
