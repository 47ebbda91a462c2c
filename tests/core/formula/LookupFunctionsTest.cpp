// The lookup and reference functions, evaluated from formula text: positions from 0 or 1 as
// each member counts them, references that never wrap, lookups that are case-sensitive and
// take the last smaller value in scan order, and references that stop an evaluation in the
// recalculation's check modes until their target is computed.
#include <gtest/gtest.h>

#include <string>

#include "EvalExpect.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class LookupFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    const char* names[] = {"ten", "twenty", "thirty"};
    for (int i = 0; i < 3; ++i) {
      m.store.number(0, i, 0, 10.0 * (i + 1));  // A1..A3
      m.store.text(0, i, 1, names[i]);          // B1..B3
    }
    m.store.text(0, 0, 2, "X");      // C1
    m.store.text(0, 0, 3, "found");  // D1
    const char* words[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 4; ++i) {
      m.store.number(0, 4, i, i + 1);  // A5..D5
      m.store.text(0, 5, i, words[i]);  // A6..D6
    }
    MValueArray& a = m.store.array(0, 7, 0);  // A8: {1,2}
    a.setNumber(0, 0, 1, 0);
    a.setNumber(0, 1, 2, 0);
    m.store.text(0, 7, 1, "array");  // B8
    // Duplicates (A10, A11) and a falling column (A13, A14).
    m.store.number(0, 9, 0, 7);
    m.store.text(0, 9, 1, "first");
    m.store.number(0, 10, 0, 7);
    m.store.text(0, 10, 1, "second");
    m.store.number(0, 12, 0, 5);
    m.store.text(0, 12, 1, "five");
    m.store.number(0, 13, 0, 3);
    m.store.text(0, 13, 1, "three");
    m.store.number(0, 32766, 0, 77);  // A32767, the last row
    m.store.number(1, 0, 0, 99);      // [B]A1
    // Distinct error codes in F1..F4, so the error order of several arguments shows.
    const int codes[] = {18, 22, 26, 27};
    for (int i = 0; i < 4; ++i) m.store.error(0, i, 5, codes[i]);
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
};

TEST_F(LookupFunctionsTest, ChooseAndElementCountFromZero) {
  const Case cases[] = {
      {"=CHOOSE(0,\"a\",\"b\")", txt("a")},
      {"=CHOOSE(2,\"a\",\"b\")", err(26)},
      {"=@CHOOSE(1.9,\"a\",\"b\")", txt("b")},
      {"=CHOOSE(-1,\"a\")", err(26)},
      {"=CHOOSE(1E300,\"a\")", err(26)},
      {"=CHOOSE(1,1/0,\"b\")", txt("b")},  // only the chosen value counts
      {"=ISREF(CHOOSE(0,A1,2))", num(1)},  // references stay references
      {"=CHOOSE(F1,\"a\")", err(18)},
      {"=ELEMENT({1,2;3,4},1,0)", num(3)},
      {"=ELEMENT({1,2;3,4},2,0)", err(28)},
      {"=@ELEMENT({1,2;3,4},0,-1)", err(28)},
      {"=ELEMENT({1,2;3,4},1E300,0)", err(28)},
      {"=ELEMENT({1,\"a\"},0,1)", txt("a")},
      {"=ELEMENT(A1..B2,0,1)", txt("ten")},  // B1
      {"=ELEMENT(F1,F2,F3)", err(26)},      // COL's, ROW's, MATRIX's
      {"=ELEMENT(F1,F2,0)", err(22)},
      {"=ELEMENT(F1,0,0)", err(18)},
  };
  check(cases, std::size(cases));
}

TEST_F(LookupFunctionsTest, IndexNeverWraps) {
  const Case cases[] = {
      {"=INDEX(A1..C3,1,1)", num(10)},
      {"=@INDEX(A1..C3,0,0)", num(10)},
      {"=INDEX(A1..C3,2,2)", txt("twenty")},  // row 2, column 2: B2
      {"=@INDEX(A1..C3,1,2)", txt("thirty")},  // column 1, row 2: B3
      {"=INDEX(A1..C3,4,1)", err(27)},
      {"=INDEX(A1..C3,0,1)", err(27)},
      {"=INDEX(A1..C3,1,1,2)", err(27)},  // another layer, outside the range
      {"=INDEX(A1,2,1)", num(20)},        // from a single cell: no range to stay in
      {"=INDEX(A1,1,1,2)", num(99)},      // [B]A1
      {"=INDEX(A32767,1,1)", num(77)},    // the last row is itself, not row 1
      {"=INDEX(A32767,2,1)", err(27)},
      {"=@INDEX(A1,0,-1)", err(27)},
      {"=INDEX(A1,1E300,1)", err(27)},
      {"=INDEX(A1,-1E300,1)", err(27)},
      {"=@INDEX(A1,18277,0)", err(0)},    // ZZZ1 exists and is empty
      {"=@INDEX(A1,18278,0)", err(27)},
      {"=INDEX(A1,1,1,703)", err(27)},
      {"=INDEX(5,1,1)", err(27)},
      // A range of several pairs: the target may lie in any of them.
      {"=INDEX(ADDRESS(\"A1..B2,D1..E2\"),1,4)", txt("found")},  // D1
      {"=INDEX(ADDRESS(\"A1..B2,D1..E2\"),1,3)", err(27)},       // C1, between them
      {"=INDEX(ADDRESS(\"A1..B2,D1..E2\"),1E300,1)", err(27)},
      {"=ISREF(INDEX(A1..C3,1,1))", num(1)},
      {"=INDEX(A1..C3,F1,F2,F3)", err(26)},  // the last argument's error first
      {"=INDEX(A1..C3,F1,F2)", err(22)},
      {"=INDEX(A1..C3,F1,1)", err(18)},
  };
  check(cases, std::size(cases));
}

TEST_F(LookupFunctionsTest, LookupsMatchExactlyOrTakeTheLastSmallerValue) {
  const Case cases[] = {
      {"=VLOOKUP(25,A1..B3,1)", txt("twenty")},  // 20 is the last smaller value
      {"=VLOOKUP(20,A1..B3,0)", num(20)},        // offset 0 is the matched cell
      {"=@VLOOKUP(20,A1..B3,1)", txt("twenty")},
      {"=VLOOKUP(35,A1..B3,1)", txt("thirty")},
      {"=VLOOKUP(5,A1..B3,1)", err(29)},         // nothing smaller
      {"=VLOOKUP(20,A1..B3,2)", err(29)},        // beyond the range's columns
      {"=VLOOKUP(20,A1..B3,-1)", err(29)},
      {"=VLOOKUP(20,A1..B3,1E300)", err(29)},
      {"=VLOOKUP(\"x\",C1..D1,1)", err(29)},     // case counts
      {"=VLOOKUP(\"X\",C1..D1,1)", txt("found")},
      {"=VLOOKUP(\"twenty\",B1..B3,0)", txt("twenty")},
      {"=VLOOKUP({1,2},A8..B8,1)", txt("array")},
      {"=VLOOKUP({1,3},A8..B8,1)", err(29)},
      {"=VLOOKUP(7,A10..B11,1)", txt("first")},  // the first match ends the scan
      {"=VLOOKUP(6,A13..B14,1)", txt("three")},  // the last smaller in scan order, not the largest
      {"=VLOOKUP(F9,A1..B3,1)", err(29)},        // an empty value matches nothing
      {"=VLOOKUP(20,5,1)", err(29)},             // no range
      {"=VLOOKUP(20,A1..B32767,1)", txt("twenty")},
      {"=HLOOKUP(2,A5..D6,1)", txt("two")},
      {"=@HLOOKUP(2.5,A5..D6,1)", txt("two")},
      {"=HLOOKUP(3,A5..D6,0)", num(3)},
      {"=HLOOKUP(3,A5..D6,2)", err(29)},
      {"=HLOOKUP(\"four\",A6..D6,0)", txt("four")},
      {"=ISREF(VLOOKUP(20,A1..B3,1))", num(1)},
      {"=VLOOKUP(F1,1/0,F3)", err(26)},  // ROW's, RANGE's, MATCH's
      {"=VLOOKUP(F1,1/0,1)", err(14)},
      {"=HLOOKUP(F1,A5..D6,1)", err(18)},
  };
  check(cases, std::size(cases));
}

TEST_F(LookupFunctionsTest, AddressesRunsAndExtents) {
  const Case cases[] = {
      {"=ADDRESS(\"B2\")", txt("twenty")},
      {"=@ADDRESS(\"$A$1\")", num(10)},
      {"=ADDRESS(\"[B]A1\")", num(99)},
      {"=ROWS(ADDRESS(\"A1..A3\"))", num(3)},
      {"=ROWS(ADDRESS(\"A1\"))", num(0)},  // one address: a cell reference
      {"=ISREF(@@(\"A1,B2\"))", num(1)},
      {"=@@(\"junk\")", err(17)},
      {"=@@(\"\")", err(17)},
      {"=ADDRESS(1,0)", num(20)},   // row and column indexes from 0: A2
      {"=@ADDRESS(0,0,1)", num(99)},
      {"=@@(32766,0)", num(77)},
      {"=@@(32767,0)", err(17)},
      {"=@@(-1,0)", err(17)},
      {"=@@(0,18278)", err(17)},
      {"=ADDRESS(0,0,702)", err(17)},
      {"=@@(0,1E300)", err(17)},
      {"=@@(F1,F2,F3)", err(18)},   // row first, then column, then layer
      {"=@@(0,F2,F3)", err(22)},
      {"=LASTROW(A1)", num(2)},
      {"=@LASTROW(A3)", num(2)},
      {"=LASTROW(A4)", num(5)},     // from an empty cell: the run below it
      {"=LASTCOL(A5)", num(3)},
      {"=@LASTCOL(D1)", num(3)},
      {"=LASTCOL(F1)", num(5)},     // a cell holding an error code is filled
      {"=LASTROW(F1+0)", err(18)},
      {"=LASTROW(\"A1\")", err(19)},
      {"=ROWS(A1)", num(0)},
      {"=ROWS(A1..A10)", num(10)},
      {"=@ROWS(A1..A32767)", num(32767)},  // counted, not wrapped
      {"=ROWS(A3..A1)", num(3)},
      {"=COLS(A1..C3)", num(3)},
      {"=@COLS(A1..ZZZ1)", num(18278)},
      {"=SHEETS(A1..C3)", num(1)},
      {"=@SHEETS([A]A1..[C]A1)", num(3)},
      {"=LAYERS([A]A1..[ZZ]A1)", num(702)},
      {"=@LAYERS(A1)", num(0)},
      {"=ROWS(5)", err(30)},
      {"=ROWS(1/0)", err(14)},
  };
  check(cases, std::size(cases));
}

TEST_F(LookupFunctionsTest, CoordinateTexts) {
  const Case cases[] = {
      {"=@COORD(1,1,1)", txt("[$A]$A$1")},
      {"=COORD(1,1,1)", txt("[$A]$A$1")},
      {"=COORD(5,3)", txt("[$A]$C$5")},  // the formula cell's layer
      {"=COORD(5,3,2,1)", txt("[$B]$C$5")},
      {"=COORD(5,3,1,2)", txt("[$A]C$5")},
      {"=COORD(5,3,1,3)", txt("[$A]$C5")},
      {"=COORD(5,3,1,4)", txt("[$A]C5")},
      {"=COORD(5,3,1,5)", txt("[A]$C$5")},
      {"=COORD(5,3,1,6)", txt("[A]C$5")},
      {"=COORD(5,3,1,7)", txt("[A]$C5")},
      {"=COORD(5,3,1,8.9)", txt("[A]C5")},
      {"=@COORD(2,3,5,8)", txt("[B]C5")},  // LAYER, COLUMN, ROW
      {"=COORD(1,1,1,9)", err(30)},
      {"=COORD(1,1,1,0)", err(30)},
      {"=COORD(0,1)", err(30)},
      {"=COORD(32766,18277)", txt("[$A]$ZZY$32766")},  // the largest parts taken
      {"=COORD(32767,1)", err(30)},
      {"=@COORD(702,1,1)", err(30)},
      {"=COORD(1E300,1)", err(30)},
      {"=COORD(F1,F2,F3,F4)", err(27)},  // type first, then in pop order
      {"=COORD(F1,F2,F3)", err(26)},
      {"=COORD(F1,F2)", err(22)},
      {"=@COORD(F1,F2,F3,F4)", err(27)},
      {"=@COORD(F1,F2,F3)", err(26)},
  };
  check(cases, std::size(cases));
}

// A formula evaluated in a check mode of the recalculation: 0 and nothing stored while the
// looked-up cell must come first, the value once it is computed.
TEST_F(LookupFunctionsTest, ReferencesMadeStopTheEvaluationUntilTheTargetIsComputed) {
  struct Pending {
    const char* text;
    int layer, row, col;  // the target, pending at first
    int mode;
    Expected value;
  };
  m.store.number(0, 200, 0, 1);  // A201..B201, after the formula cell in storage order
  m.store.number(0, 200, 1, 2);
  const Pending cases[] = {
      {"=INDEX(A1,2,2)", 0, 1, 1, 1, txt("twenty")},
      {"=VLOOKUP(20,A1..B3,1)", 0, 1, 1, 1, txt("twenty")},
      {"=HLOOKUP(2,A5..D6,1)", 0, 5, 1, 1, txt("two")},
      {"=@@(1,1)", 0, 1, 1, 1, txt("twenty")},
      {"=ADDRESS(\"B2\")", 0, 1, 1, 1, txt("twenty")},
      {"=CHOOSE(0,INDEX(A1,2,2))", 0, 1, 1, 1, txt("twenty")},
  };
  for (const Pending& c : cases) {
    StandInModel::Cell& target = m.store.put(c.layer, c.row, c.col);
    target.pending = true;
    ASSERT_TRUE(m.formula(0, 99, 25, c.text));
    int stores = m.stores;
    EXPECT_EQ(m.eval(0, 99, 25, c.mode), 0) << c.text;
    EXPECT_EQ(m.stores, stores) << c.text;
    EXPECT_EQ(m.cell(0, 99, 25).kind, MCellValue::NONE) << c.text;
    target.pending = false;
    EXPECT_EQ(m.eval(0, 99, 25, c.mode), 1) << c.text;
    EXPECT_TRUE(holds(m.cell(0, 99, 25), c.value)) << c.text;
  }
  // In mode 2 a range is only tested for pending cells; the single cell a lookup finds must
  // also come before the formula cell.
  ASSERT_TRUE(m.formula(0, 99, 25, "=VLOOKUP(1,A201..B201,1)"));
  EXPECT_EQ(m.eval(0, 99, 25, 2), 0);
  EXPECT_EQ(m.eval(0, 99, 25, 0), 1);
  EXPECT_TRUE(holds(m.cell(0, 99, 25), num(2)));
  // The formula's own cell never stops it.
  EXPECT_TRUE(holds(run("=ISREF(THISADDRESS)", 1), num(1)));
}

}  // namespace
