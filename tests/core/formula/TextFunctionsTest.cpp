// The text functions, evaluated from formula text: the Parts' cases, clamped counts and
// positions (however large), the order in which several arguments report their errors, and
// numbers turned into text.
#include <gtest/gtest.h>

#include <string>

#include "EvalExpect.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class TextFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.text(0, 0, 0, "abcdef");     // A1
    m.store.number(0, 1, 0, 5);          // A2
    m.store.error(0, 2, 0, 14);          // A3
    m.store.text(0, 3, 0, "a\tb\nc");    // A4
    m.store.text(0, 4, 0, "\xC8x");      // A5: a byte above 127
    // Distinct error codes in B1..B4, so the error order of several arguments shows.
    const int codes[] = {18, 22, 26, 27};
    for (int i = 0; i < 4; ++i) m.store.error(0, i, 1, codes[i]);
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
};

TEST_F(TextFunctionsTest, LengthRepetitionAndComparison) {
  const Case cases[] = {
      {"=LENGTH(\"abc\")", num(3)},
      {"=LEN(\"\")", num(0)},
      {"=@LENGTH(A1)", num(6)},
      {"=@LEN(A2)", num(1)},        // the number as its text "5"
      {"=LEN(1/3)", num(14)},       // "0.333333333333"
      {"=LEN(F9)", num(0)},         // an empty cell is the empty text
      {"=LENGTH(A3)", err(14)},
      {"=REPT(\"ab\",2.9)", txt("abab")},
      {"=REPEAT(\"ab\",1)", txt("ab")},
      {"=@REPT(\"ab\",0)", err(0)},  // the empty value
      {"=@REPEAT(\"ab\",-1E300)", err(0)},
      // The work and the result are bounded by the 65535-byte rule, not by the count.
      {"=REPT(\"\",1E300)", txt("")},
      {"=LEN(REPT(\"ab\",1E300))", num(65535)},
      {"=LEN(REPT(\"abc\",30000))", num(65535)},
      {"=RIGHT(REPT(\"ab\",40000),2)", txt("ba")},  // cut inside a copy
      {"=REPT(B1,B2)", err(22)},                     // NUMBER's error first
      {"=REPT(B1,2)", err(18)},
      {"=EXACT(\"A\",\"a\")", num(0)},
      {"=\"A\"=\"a\"", num(1)},   // the comparison ignores case
      {"=@EXACT(A1,\"abcdef\")", num(1)},
      {"=EXACT(\"ab\",\"ab \")", num(0)},
      {"=EXACT(5,5)", num(0)},    // only texts are exactly equal
      {"=EXACT(B1,B2)", err(22)},
  };
  check(cases, std::size(cases));
}

TEST_F(TextFunctionsTest, PartsOfTextsCountFromZero) {
  const Case cases[] = {
      {"=LEFT(\"abc\",5)", txt("abc")},
      {"=LEFT(\"abc\",1.9)", txt("a")},
      {"=LEFT(\"abc\",1E300)", txt("abc")},
      {"=@LEFT(\"abc\",-1)", txt("")},
      {"=RIGHT(\"abc\",2)", txt("bc")},
      {"=RIGHT(\"abc\",-1)", txt("")},
      {"=@RIGHT(\"abc\",1E300)", txt("abc")},
      {"=LEFT(B1,B2)", err(22)},
      {"=MID(\"You tremble carcass?\",4,7)", txt("tremble")},
      {"=MID(\"abcde\",3,10)", txt("de")},
      {"=@MID(\"abc\",-1E300,2)", txt("ab")},
      {"=MID(\"abc\",1E300,2)", txt("")},
      {"=MID(\"abc\",1,-5)", txt("")},
      {"=MID(\"abc\",1,1E300)", txt("bc")},
      {"=MID(B1,B2,B3)", err(26)},  // LENGTH's, then START's, then STRING's
      {"=MID(B1,B2,1)", err(22)},
      {"=MID(B1,0,1)", err(18)},
      {"=FIND(\"horse\",\"A horse, a horse, my kingdom for a horse.\",7)", num(11)},
      {"=FIND(\"love\",\"Looking for love in all the wrong places\",15)", err(22)},
      {"=FIND(\"love\",\"Looking for love in all the wrong places\")", num(12)},
      {"=@FIND(\"c\",\"abc\")", num(2)},
      {"=FIND(\"A\",\"abc\")", err(22)},  // case counts
      {"=FIND(\"a\",\"abc\",1E300)", err(22)},
      {"=FIND(\"a\",\"abc\",-1E300)", num(0)},
      {"=FIND(\"\",\"abc\",2)", num(2)},
      {"=FIND(\"abcd\",\"abc\")", err(22)},
      {"=FIND(B1,B2,B3)", err(26)},
      {"=FIND(B1,B2)", err(22)},
      {"=REPLACE(\"abcdef\",2,2,\"XY\")", txt("abXYef")},
      {"=@REPLACE(\"abc\",10,0,\"Z\")", txt("abcZ")},  // beyond the end: appended
      {"=REPLACE(\"abc\",1,-1,\"Z\")", txt("aZbc")},
      {"=REPLACE(\"abc\",-1E300,1E300,\"Z\")", txt("Z")},
      {"=REPLACE(B1,B2,B3,B4)", err(27)},  // NEWSTRING's, LENGTH's, START's, STRING's
      {"=REPLACE(B1,B2,B3,\"x\")", err(26)},
      {"=REPLACE(B1,B2,0,\"x\")", err(22)},
      {"=REPLACE(B1,0,0,\"x\")", err(18)},
  };
  check(cases, std::size(cases));
}

TEST_F(TextFunctionsTest, CodesCaseAndBlanks) {
  const Case cases[] = {
      {"=CHAR(65)", txt("A")},
      {"=@CHAR(0)", txt("")},
      {"=CHAR(321)", txt("A")},   // the low 8 bits
      {"=CHAR(-191)", txt("A")},
      {"=CHAR(65.9)", txt("A")},
      {"=CHAR(1E300)", txt("")},  // defined for any magnitude (its low bits are 0)
      {"=CODE(CHAR(1E300+65))", num(0)},
      {"=CODE(\"A\")", num(65)},
      {"=@CODE(\"\")", num(0)},
      {"=CODE(A5)", num(200)},    // bytes read unsigned
      {"=CODE(CHAR(200))", num(200)},
      {"=CODE(B1)", err(18)},
      {"=CLEAN(A4)", txt("abc")},  // tabs and line feeds go
      {"=CODE(@CLEAN(A5))", num(200)},  // bytes above 127 stay
      {"=LEN(CLEAN(A5))", num(2)},
      {"=UPPER(\"aBc1\")", txt("ABC1")},
      {"=@UPPER(5)", txt("5")},
      {"=LOWER(\"aBC\")", txt("abc")},
      {"=PROPER(\"hello wORLD\")", txt("Hello World")},
      {"=@PROPER(\"o'neil\")", txt("O'Neil")},
      {"=TRIM(\"  a   b  \")", txt("a b")},
      {"=@TRIM(\"\")", txt("")},
      {"=UPPER(A3)", err(14)},
  };
  check(cases, std::size(cases));
}

TEST_F(TextFunctionsTest, NumbersAndTexts) {
  std::string big(100, '0');
  big[0] = '1';  // 1E99 in full
  const std::string fixedBig = big + ".00";
  const std::string negativeBig = "-" + big;
  std::string grouped = "1";
  for (int i = 0; i < 33; ++i) grouped += ",000";
  const std::string dollarBig = "$" + grouped + ".00";
  const Case cases[] = {
      {"=VALUE(\"12.5\")", num(12.5)},
      {"=NUMBER(\"abc\")", num(0)},
      {"=@VALUE(A2)", num(5)},
      {"=@NUMBER(\"1E3\")", num(1000)},
      {"=VALUE(B1)", err(18)},
      {"=N(5)", num(5)},
      {"=@N(\"x\")", num(0)},
      {"=N(A1)", num(0)},
      {"=N(A3)", err(14)},
      {"=S(\"x\")", txt("x")},
      {"=@S(5)", txt("")},
      {"=S(A1)", txt("abcdef")},
      {"=S(B1)", err(18)},
      // No alignment blank is left on the texts.
      {"=FIXED(123.456,4)", txt("123.4560")},
      {"=FIXED(123.456,-1)", txt("123")},
      {"=FIXED(123.456)", txt("123")},
      {"=@FIXED(0.5)", txt("1")},
      {"=STRING(-3.456,2)", txt("-3.46")},
      {"=@STRING(2.5,20)", txt("2.500000000000000")},  // at most 15 places
      {"=TEXT(1234567.891,2)", txt("1234567.89")},
      {"=@TEXT(-0.001,2)", txt("-0.00")},
      // Past the formatter's 100 digits: the digits in full.
      {"=FIXED(1E99,2)", txt(fixedBig.c_str())},
      {"=FIXED(-1E99)", txt(negativeBig.c_str())},
      {"=FIXED(123456789012.5,5)", txt("123456789012.50000")},
      {"=FIXED(12345678.123456789,8)", txt("12345678.12345679")},
      {"=FIXED(99999999999999.99,1)", txt("100000000000000.0")},
      {"=FIXED(B1,B2)", err(22)},  // the places' error first
      {"=DOLLAR(1234.5)", txt("$1,234.50")},
      {"=DOLLAR(-5)", txt("($5.00)")},
      {"=@DOLLAR(1234.5,0)", txt("$1,235")},
      {"=DOLLAR(1E99)", txt(dollarBig.c_str())},
      {"=DOLLAR(B1,B2)", err(22)},
      {"=NEXT(5)", num(6)},
      {"=NEXT(F9)", num(1)},  // an empty cell counts as 0
      {"=@NEXT(\"Q4 1999\")", txt("Q1 2000")},
      {"=NEXT(\"item9\")", txt("item10")},
      {"=NEXT({1,2})", err(30)},
      {"=NEXT(B1)", err(18)},
      // Numbers become texts in the general style.
      {"=\"x\"&1/3", txt("x0.333333333333")},
      {"=\"x\"&(0.1+0.2)", txt("x0.3")},
      {"=A2&\"\"", txt("5")},
  };
  check(cases, std::size(cases));
}

TEST_F(TextFunctionsTest, DollarUsesTheWorkbooksFirstCurrencySet) {
  m.currency = {"", " EUR", '.', ','};
  EXPECT_TRUE(holds(run("=DOLLAR(1234.5)"), txt("1.234,50 EUR")));
  EXPECT_TRUE(holds(run("=DOLLAR(-1234.5,1)"), txt("(1.234,5 EUR)")));
  EXPECT_EQ(m.lastCurrencySet, 0);
}

}  // namespace
