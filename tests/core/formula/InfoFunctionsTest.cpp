// The logical and information functions, evaluated from formula text: IF keeping references,
// the type tests passing errors through, the error tests, and what a formula reads of its
// own cell and workbook.
#include <gtest/gtest.h>

#include <string>

#include "EvalExpect.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class InfoFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.number(0, 0, 0, 5);      // A1
    m.store.text(0, 1, 0, "5");      // A2
    m.store.error(0, 2, 0, 14);      // A3
    m.store.error(0, 3, 0, 18);      // A4: "Not Available"
    MValueArray& a = m.store.array(0, 4, 0);  // A5
    a.setNumber(0, 0, 1, 0);
    m.formula(0, 5, 0, "=1+1");      // A6
    m.eval(0, 5, 0);
    m.store.noValue(0, 6, 0);        // A7: a record without value
    m.store.addLabel("Sales", MAddress(0, 0, 0), MAddress(9, 0, 0));
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
};

TEST_F(InfoFunctionsTest, ConditionsAndConstants) {
  const Case cases[] = {
      {"=IF(1,\"ok\")", txt("ok")},
      {"=IF(0,\"ok\")", err(0)},  // the empty value
      {"=IF(0,\"ok\",\"FAIL\")", txt("FAIL")},
      {"=@IF(-0.5,1,2)", num(1)},
      {"=IF(\"abc\",1,2)", num(2)},  // a text that reads as no number is 0
      {"=IF(A3,1,2)", err(14)},
      {"=IF(1,1/0,2)", err(14)},     // the chosen value as it is
      {"=IF(0,1/0,2)", num(2)},      // the other one does not matter
      {"=IFELSE(1,2,3)", num(2)},
      {"=@IFELSE(0,2,3)", num(3)},
      // The chosen value goes on unchanged: a reference is still one.
      {"=ISREF(IF(1,A1,2))", num(1)},
      {"=ROWS(IF(1,A1..A10,0))", num(10)},
      {"=IF(1,A3,0)", err(14)},
      {"=TRUE", num(1)},   {"=@TRUE", num(1)},   {"=TRUE()", num(1)},   {"=@TRUE()", num(1)},
      {"=FALSE", num(0)},  {"=@FALSE", num(0)},  {"=FALSE()", num(0)},  {"=@FALSE()", num(0)},
  };
  check(cases, std::size(cases));
}

TEST_F(InfoFunctionsTest, TypeTestsPassErrorsThrough) {
  const Case cases[] = {
      {"=ISNUMBER(A1)", num(1)},
      {"=ISNUMBER(A2)", num(0)},
      {"=@ISNUMBER(A3)", err(14)},
      {"=ISSTRING(A2)", num(1)},
      {"=@ISSTRING(\"\")", num(1)},
      {"=ISTEXT(A1)", num(0)},
      {"=ISTRING(\"x\")", num(1)},
      {"=@ISTRING(5)", num(0)},
      {"=@ISTEXT(A4)", err(18)},
      {"=ISARRAY(A5)", num(1)},
      {"=ISARRAY({1,2})", num(1)},
      {"=@ISARRAY(A1)", num(0)},
      {"=ISEMPTY(F9)", num(1)},   // no record at all
      {"=ISEMPTY(A7)", num(1)},   // a record without value
      {"=@ISEMPTY(A1)", num(0)},
      {"=ISBLANK(F9)", num(1)},
      {"=@ISBLANK(\"\")", num(0)},
      {"=ISBLANK(A3)", err(14)},
      {"=ISERROR(A3)", num(1)},
      {"=ISERR(A4)", num(1)},
      {"=@ISERROR(1)", num(0)},
      {"=@ISERR(1/0)", num(1)},
      {"=ISERR(F9)", num(0)},     // error code 0 is no error
      {"=ISNA(A4)", num(1)},
      {"=@ISNA(A3)", num(0)},
      {"=ISFORMULA(A6)", num(1)},
      {"=ISFORMULA(A1)", num(0)},
      {"=@ISFORMULA(F9)", num(0)},
      {"=ISFORMULA(A6..A7)", num(1)},  // the range's first cell
      {"=ISFORMULA(5)", err(19)},
      {"=ISFORMULA(1/0)", err(14)},
      {"=ISREF(A1)", num(1)},
      {"=@ISREF(A1..B2)", num(1)},
      {"=ISREF(5)", num(0)},
      {"=ISREF(1/0)", num(0)},
      {"=ISRANGE(A1)", num(1)},
      {"=ISRANGE(\"Sales\")", num(1)},
      {"=@ISRANGE(\"sales\")", num(1)},  // names ignore case
      {"=ISRANGE(\"nope\")", num(0)},
      {"=ISRANGE(5)", num(0)},
      {"=ISNAME(\"Sales\")", num(2)},
      {"=ISNAME(\"nope\")", num(1)},
      {"=@ISNAME(\"PF72-321\")", num(0)},
      {"=ISLABEL(\"Sales\")", num(2)},
      {"=@ISLABEL(\"1abc\")", num(0)},
      {"=ISNAME(\"\")", num(0)},
      {"=ISNAME(A3)", err(14)},
  };
  check(cases, std::size(cases));
}

TEST_F(InfoFunctionsTest, TheFormulasOwnCell) {
  struct At {
    int layer, row, col;
    const char* text;
    Expected expected;
  };
  m.store.addLayer("First");
  m.store.addLayer("Second");
  const At cases[] = {
      {0, 0, 0, "=THISROW", num(0)},
      {0, 4, 2, "=THISCOL", num(2)},
      {0, 4, 2, "=@THISROW", num(4)},
      {1, 7, 3, "=THISLAYER", num(1)},
      {1, 7, 3, "=@THISCOL", num(3)},
      {1, 7, 3, "=@THISLAYER", num(1)},
      {0, 0, 0, "=ISREF(THISADDRESS)", num(1)},
      {0, 0, 0, "=ROWS(@THISADDRESS)", num(0)},
      {0, 4, 2, "=@COORD(1,3,5)=\"[$First]$C$5\"", num(1)},
  };
  for (const At& c : cases) {
    ASSERT_TRUE(m.formula(c.layer, c.row, c.col, c.text));
    EXPECT_EQ(m.eval(c.layer, c.row, c.col), 1) << c.text;
    EXPECT_TRUE(holds(m.cell(c.layer, c.row, c.col), c.expected)) << c.text;
  }
}

TEST_F(InfoFunctionsTest, CurrentValueIsTheValueBeforeThisEvaluation) {
  // A fresh cell has no value: the empty value, which counts as 0, and the stack stays
  // balanced.
  ASSERT_TRUE(m.formula(0, 20, 0, "=CURRENTVALUE+1"));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(m.eval(0, 20, 0), 1);
    EXPECT_TRUE(holds(m.cell(0, 20, 0), num(i))) << i;
    EXPECT_EQ(m.stack->getDepth(), 0);
  }
  // A previous error is cleared before the evaluation runs: it reads as the empty value.
  m.store.error(0, 20, 0, 14);
  EXPECT_EQ(m.eval(0, 20, 0), 1);
  EXPECT_TRUE(holds(m.cell(0, 20, 0), num(1)));

  ASSERT_TRUE(m.formula(0, 21, 0, "=@CURRENTVALUE&\"x\""));
  EXPECT_EQ(m.eval(0, 21, 0), 1);
  EXPECT_TRUE(holds(m.cell(0, 21, 0), txt("x")));
  EXPECT_EQ(m.eval(0, 21, 0), 1);
  EXPECT_TRUE(holds(m.cell(0, 21, 0), txt("xx")));
  EXPECT_TRUE(holds(run("=ISEMPTY(CURRENTVALUE)"), num(1)));
}

TEST_F(InfoFunctionsTest, FileAndPathNames) {
  const struct {
    const char* file;
    const char* fileName;
    const char* pathName;
  } cases[] = {
      {"/home/ann/books/plan.vwb", "plan.vwb", "/home/ann/books/plan.vwb"},
      {"plan.vwb", "plan.vwb", "plan.vwb"},
      {"/home/ann/", "", "/home/ann/"},
      {"", "", ""},  // an unnamed workbook
  };
  for (const auto& c : cases) {
    m.fileName = c.file;
    EXPECT_TRUE(holds(run("=FILENAME"), txt(c.fileName))) << c.file;
    EXPECT_TRUE(holds(run("=@FILENAME"), txt(c.fileName))) << c.file;
    EXPECT_TRUE(holds(run("=PATHNAME"), txt(c.pathName))) << c.file;
    EXPECT_TRUE(holds(run("=@PATHNAME"), txt(c.pathName))) << c.file;
  }
}

}  // namespace
