/*
 * Checks how a formula value takes, hands over and releases its contents, and how it is exchanged
 * with the plain struct that add-ins use. The first tests drive the setters, copies and moves, and
 * look at the fields a change of kind should have emptied. The later ones place cells in a
 * StandInModel and resolve relative references from a formula cell, to see which cell is found and
 * whether evaluation may go on. The add-in tests fix the column-by-column element order in both
 * directions.
 */
#include "formula/MValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/MMemory.h"
#include "formula/MAddInValue.h"
#include "StandInModel.h"

namespace {

using vorn::test::StandInModel;

// Offsets an all-zero address, so negative steps are possible. The result is a distance from the
// formula cell: rel(-1, -1) seen from a formula at 5, 5 means the cell at 4, 4.
MAddress rel(int rows, int cols) {
  MAddress a(0, 0, 0);
  a.offset(rows, cols, 0);
  return a;
}

TEST(MValue, SetNumberLimits) {
  // The limit is inclusive: 1e305 is kept and 1.0000001e305 is an error, while magnitudes under
  // the small limit, such as 5e-306, become 0. A places value of -1 stores the number unrounded,
  // and halves round away from zero, so -2.5 at 0 places gives -3. The stored column is not
  // compared in ERROR rows.
  struct Case {
    double in;
    int places;
    int kind;
    double stored;
  } cases[] = {
      {1e305, -1, MValue::NUMBER, 1e305},
      {-1e305, -1, MValue::NUMBER, -1e305},
      {1.0000001e305, -1, MValue::ERROR, 0},
      {-1.0000001e305, -1, MValue::ERROR, 0},
      {std::nan(""), -1, MValue::ERROR, 0},
      {INFINITY, 2, MValue::ERROR, 0},
      {5e-306, 2, MValue::NUMBER, 0.0},
      {-5e-306, -1, MValue::NUMBER, 0.0},
      {1e-305, -1, MValue::NUMBER, 1e-305},
      {2.5, 0, MValue::NUMBER, 3.0},
      {-2.5, 0, MValue::NUMBER, -3.0},
      {1.23456, 2, MValue::NUMBER, 1.23},
      {1.23456, -1, MValue::NUMBER, 1.23456},
      {1e300, 10, MValue::NUMBER, 1e300},   // the scaling would overflow
      {-1e300, 20, MValue::NUMBER, -1e300},
      {123.0, -400, MValue::NUMBER, 123.0},  // the scale underflows to 0
  };
  for (const Case& c : cases) {
    MValue v;
    // Gives each case a text to replace, so the error path as well as the number path starts from
    // a value that already owns memory.
    v.setString("owned before");
    v.setNumber(c.in, c.places);
    ASSERT_EQ(v.getKind(), c.kind) << c.in;
    if (c.kind == MValue::ERROR) EXPECT_EQ(v.getCode(), MERR_NUMBER_TOO_LARGE) << c.in;
    else EXPECT_EQ(v.getNumber(), c.stored) << c.in;
  }
}

TEST(MValue, SettersReleaseWhatWasOwned) {
  MValue v;
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), 0);
  // A null pointer still makes a TEXT value, with an empty string that can be read rather than a
  // null one.
  v.setString(nullptr);
  EXPECT_EQ(v.getKind(), MValue::TEXT);
  EXPECT_STREQ(v.getString().getText(), "");
  MAddress a(1, 2, 0), b(3, 4, 0);
  MRange r;
  r.set(&a, &b);
  r.addRange(&a);
  v.setRange(r);
  // Freed before the value is read, so the count of 2 (the pair a to b, then a alone) can only
  // come from pairs the value holds for itself.
  r._free();
  EXPECT_EQ(v.getRange().getCount(), 2);
  v.setSingleArray();
  EXPECT_EQ(v.getKind(), MValue::ARRAY);
  EXPECT_TRUE(v.getRange().isEmpty());
  EXPECT_TRUE(v.getArray().hasStorage());
  v.setAddress(a);
  EXPECT_EQ(v.getKind(), MValue::REFERENCE);
  EXPECT_EQ(v.getAddress(), a);
  EXPECT_FALSE(v.getArray().hasStorage());
  v.setError(7);
  EXPECT_EQ(v.getCode(), 7);
}

TEST(MValue, MoveAndAssign) {
  MValue src;
  MValueArray arr;
  arr.setString(1, 1, "deep");
  src.setArray(arr);
  // Altering the array after it was set shows that the value holds its own cells: "deep" has to
  // survive in both the copy and the moved value.
  arr.setString(1, 1, "changed");
  MValue copy;
  copy.assign(src);
  MValue moved;
  moved.moveFrom(src);
  EXPECT_EQ(src.getKind(), MValue::ERROR);
  EXPECT_EQ(src.getCode(), 0);
  EXPECT_FALSE(src.getArray().hasStorage());
  ASSERT_EQ(moved.getKind(), MValue::ARRAY);
  EXPECT_STREQ(moved.getArray().cellAt(1, 1)->text.getText(), "deep");
  // Read after src was emptied by the move, so assign must have duplicated the array instead of
  // sharing it.
  EXPECT_STREQ(copy.getArray().cellAt(1, 1)->text.getText(), "deep");

  MValue t;
  t.setString("text");
  MValue t2;
  t2.assign(t);
  t.setString("other");
  EXPECT_STREQ(t2.getString().getText(), "text");
  MString s;
  s.init("grabbed");
  t.grabString(s);
  EXPECT_STREQ(t.getString().getText(), "grabbed");
  // The test frees the text of s by hand while t lives on, so the two must not hold the same
  // buffer at this point.
  MFree(s.getText());

  MValue n;
  n.setNumber(2.5, -1);
  MValue n2;
  n2.assign(n);
  EXPECT_EQ(n2.getNumber(), 2.5);
  MAddress a(3, 3, 0);
  MRange r;
  r.set(&a);
  MValue rv;
  rv.setRange(r);
  r._free();
  MValue rm;
  rm.moveFrom(rv);
  EXPECT_EQ(rm.getRange().getCount(), 1);
  EXPECT_TRUE(rv.getRange().isEmpty());
}

// Every kind moved onto a value of every kind: the target holds exactly the source's value,
// the source is left empty, and nothing owned is leaked or freed twice (the sanitizer
// builds see to that).
TEST(MValue, MovesBetweenEveryPairOfKinds) {
  MAddress a(1, 2, 0), b(3, 4, 0), c(7, 7, 1);
  // Builds one sample value of the requested kind. The array and range are made from locals, so
  // the value has to keep its own copy once the case ends.
  auto make = [&](MValue& v, int kind) {
    switch (kind) {
      case MValue::ERROR: v.setError(14); break;
      case MValue::TEXT: v.setString("words"); break;
      case MValue::NUMBER: v.setNumber(2.5, -1); break;
      case MValue::ARRAY: {
        MValueArray arr;
        arr.setString(1, 2, "cell");
        v.setArray(arr);
        break;
      }
      case MValue::REFERENCE: v.setAddress(c); break;
      default: {  // three pairs: the pairs live on the heap
        MRange r;
        r.set(&a, &b);
        r.addRange(&c);
        r.addRange(&b, &c);
        v.setRange(r);
        r._free();
        break;
      }
    }
  };
  // Counting from ERROR to RANGE relies on the kinds being consecutive integers. A new kind
  // between them would fall into the default case of make and fail the kind check below.
  for (int from = MValue::ERROR; from <= MValue::RANGE; ++from) {
    for (int onto = MValue::ERROR; onto <= MValue::RANGE; ++onto) {
      MValue src, dst;
      make(src, from);
      make(dst, onto);
      dst.moveFrom(src);
      EXPECT_EQ(src.getKind(), MValue::ERROR) << from << " onto " << onto;
      EXPECT_EQ(src.getCode(), 0);
      EXPECT_TRUE(src.getRange().isEmpty());
      EXPECT_EQ(src.getString().getText(), nullptr);
      EXPECT_FALSE(src.getArray().hasStorage());
      // Stops the test on a wrong kind, because the switch below reads the field belonging to that
      // kind, and cellAt is dereferenced without a null check.
      ASSERT_EQ(dst.getKind(), from) << from << " onto " << onto;
      switch (from) {
        case MValue::ERROR: EXPECT_EQ(dst.getCode(), 14); break;
        case MValue::TEXT: EXPECT_STREQ(dst.getString().getText(), "words"); break;
        case MValue::NUMBER: EXPECT_EQ(dst.getNumber(), 2.5); break;
        case MValue::ARRAY: EXPECT_STREQ(dst.getArray().cellAt(1, 2)->text.getText(), "cell"); break;
        case MValue::REFERENCE: EXPECT_EQ(dst.getAddress(), c); break;
        default: EXPECT_EQ(dst.getRange().getCount(), 3); break;
      }
      // Nothing of the target's old value is left in the fields the new kind does not use.
      EXPECT_TRUE(from == MValue::RANGE || dst.getRange().isEmpty()) << from << " onto " << onto;
      EXPECT_TRUE(from == MValue::TEXT || dst.getString().getText() == nullptr) << from << " onto " << onto;
      EXPECT_TRUE(from == MValue::ARRAY || !dst.getArray().hasStorage()) << from << " onto " << onto;
    }
  }
}

TEST(MValue, FromAddInValueReadsElementsColumnByColumn) {
  MAddInValue e[6];
  std::memset(e, 0, sizeof e);
  // 2 rows x 3 columns: element (r, c) at c * 2 + r.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) {
      // The value spells out its position: row 1, column 1 is stored at index 3 as 11.
      e[c * 2 + r].kind = 2;
      e[c * 2 + r].number = 10 * r + c;
    }
  // Index 5 is row 1, column 2, and index 4 below is row 0, column 2, so the last column mixes a
  // text and an error.
  e[5].kind = 1;
  char t[] = "txt";
  e[5].text = t;
  e[4].kind = 0;
  e[4].code = 14;
  MAddInValue in;
  std::memset(&in, 0, sizeof in);
  in.kind = 3;
  in.rows = 2;
  in.columns = 3;
  in.elements = e;
  MValue v;
  v.setFromAddInValue(in);
  ASSERT_EQ(v.getKind(), MValue::ARRAY);
  const MValueArray& a = v.getArray();
  EXPECT_EQ(a.getRows(), 2);
  EXPECT_EQ(a.getColumns(), 3);
  // Tells the two orders apart: index 2 holds 1, whereas reading row by row would take index 1,
  // which holds 10.
  EXPECT_EQ(a.numberAt(0, 1), 1.0);
  EXPECT_EQ(a.numberAt(1, 1), 11.0);
  EXPECT_EQ(a.cellAt(0, 2)->code, 14);
  EXPECT_STREQ(a.cellAt(1, 2)->text.getText(), "txt");

  // The rows, columns and elements of the array are still set, so kind alone must decide what is
  // read. The number is also held to the 1e305 limit.
  in.kind = 2;
  in.number = 2e305;
  v.setFromAddInValue(in);
  EXPECT_EQ(v.getCode(), MERR_NUMBER_TOO_LARGE);
  in.kind = 0;
  in.code = 18;
  v.setFromAddInValue(in);
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), 18);
}

TEST(MValue, CellOfReferencesAndRanges) {
  StandInModel m;
  m.number(0, 4, 4, 1);
  MAddress formula(5, 5, 0);
  MValue v;
  v.setAddress(rel(-1, -1));
  EXPECT_NE(v.cell(formula, &m), nullptr);
  // From the formula at 5, 5 this is row 3, column 4, where the model has no cell, so the result
  // is null.
  v.setAddress(rel(-2, -1));
  EXPECT_EQ(v.cell(formula, &m), nullptr);
  MAddress a = rel(-1, -1), b = rel(3, 3);
  MRange r;
  r.set(&a, &b);
  v.setRange(r);
  r._free();
  EXPECT_NE(v.cell(formula, &m), nullptr);
  // A range without pairs has no cell to offer and must give null, as a plain number does below.
  MRange none;
  v.setRange(none);
  EXPECT_EQ(v.cell(formula, &m), nullptr);
  v.setNumber(1, -1);
  EXPECT_EQ(v.cell(formula, &m), nullptr);
}

TEST(MValue, DependencyCheckOfSingleCells) {
  StandInModel m;
  m.number(0, 2, 2, 1);         // C3, before the formula cell
  m.number(0, 5, 1, 2);         // B6, after it
  m.put(0, 3, 0).pending = true;  // A4, before it but pending
  MAddress formula(4, 4, 0);    // E5
  // The cases separate the modes: 0 accepts even a pending cell, 1 refuses only pending ones, and
  // 2 also refuses a cell that does not come before the formula. Order goes by row, then column,
  // and the formula's own cell does not count as before it.
  struct Case {
    MAddress ref;
    int mode;
    bool goesOn;
  } cases[] = {
      {rel(-2, -2), 0, true},  {rel(-2, -2), 1, true}, {rel(-2, -2), 2, true}, {rel(-2, -2), 3, true},
      {rel(1, -3), 1, true},   {rel(1, -3), 2, false}, {rel(1, -3), 3, false},
      {rel(-1, -4), 1, false}, {rel(-1, -4), 2, false}, {rel(-1, -4), 0, true},
      {rel(0, 0), 2, false},   {rel(0, -1), 2, true},  {rel(0, 1), 2, false},
      {rel(-4, 10), 3, true},  // an earlier row comes first whatever its column
  };
  for (const Case& c : cases) {
    MValue v;
    EXPECT_EQ(v.setCellRef(c.ref, formula, &m, c.mode), c.goesOn) << c.ref.row << "," << c.ref.col << " mode " << c.mode;
    EXPECT_EQ(v.getKind(), MValue::REFERENCE);
    EXPECT_EQ(v.getAddress(), c.ref);  // kept as written
  }
  // Another layer orders by layer first.
  MAddress onLayer1(0, 0, 1);
  // Row 30, column 30 lies past the formula's 0, 0 in both directions, so only the lower layer can
  // put it first.
  MAddress back = rel(30, 30);
  back.setLayer(0xFFF);  // one layer down
  MValue v;
  EXPECT_TRUE(v.setCellRef(back, onLayer1, &m, 3));
}

TEST(MValue, DependencyCheckOfRanges) {
  StandInModel m;
  m.number(0, 0, 0, 1);
  m.number(0, 1, 1, 1);
  MAddress formula(9, 9, 0);
  MAddress a = rel(-9, -9), b = rel(-8, -8);  // A1:B2, before J10
  MRange r;
  r.set(&a, &b);
  MValue v;
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 3));
  m.put(0, 1, 1).pending = true;
  EXPECT_FALSE(v.setRangeRef(r, formula, &m, 1));
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 0));
  m.put(0, 1, 1).pending = false;
  // A rectangle reaching past the formula cell: only mode 3 tests the corners.
  MAddress far = rel(5, 5);
  // The far corner resolves to row 14, column 14, so the rectangle also covers the formula cell at
  // 9, 9.
  r.set(&a, &far);
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 2));
  EXPECT_FALSE(v.setRangeRef(r, formula, &m, 3));
  // A pending cell outside the rectangle does not matter; one inside does, in every mode.
  m.put(0, 20, 20).pending = true;
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 1));
  // This is exactly the far corner, so the rectangle's bounds are inclusive.
  m.put(0, 14, 14).pending = true;
  EXPECT_FALSE(v.setRangeRef(r, formula, &m, 1));
  // A single-cell pair gets the single-cell tests; a pair with an empty first corner is skipped.
  MAddress after = rel(1, 0), none;
  r.set(&after);
  // Row 10 comes after the formula's row 9, so mode 2 refuses it here, though it let the larger
  // rectangle above pass.
  EXPECT_FALSE(v.setRangeRef(r, formula, &m, 2));
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 1));
  r.set(&none, &after);
  EXPECT_TRUE(v.setRangeRef(r, formula, &m, 3));
  EXPECT_EQ(v.getKind(), MValue::RANGE);
  r._free();
}

TEST(AddInValue, FromArrayIsColumnByColumnAndFreesWhole) {
  MValueArray a;
  a.setNumber(0, 0, 1, 0);
  a.setString(1, 0, "below");
  a.setInteger(0, 1, 7);
  MAddInValue v;
  std::memset(&v, 0, sizeof v);
  // Set beforehand to show that neither filling nor clearing the struct touches row.
  v.row = 3;
  ASSERT_TRUE(setAddInValueFromArray(&v, &a));
  EXPECT_EQ(v.kind, 3);
  EXPECT_EQ(v.rows, 2);
  EXPECT_EQ(v.columns, 2);
  EXPECT_EQ(v.row, 3);
  EXPECT_EQ(v.elements[0].kind, 2);
  EXPECT_EQ(v.elements[1].kind, 1);
  EXPECT_STREQ(v.elements[1].text, "below");
  // An integer cell arrives as kind 0 with its value in code, and the cell at 1, 1 that was never
  // set arrives as kind 0 with code 0.
  EXPECT_EQ(v.elements[2].kind, 0);
  EXPECT_EQ(v.elements[2].code, 7);
  EXPECT_EQ(v.elements[3].kind, 0);
  EXPECT_EQ(v.elements[3].code, 0);
  freeAddInValue(&v);
  EXPECT_EQ(v.elements, nullptr);
  clearAddInValue(&v);
  EXPECT_EQ(v.kind, 0);
  EXPECT_EQ(v.rows, 0);
  EXPECT_EQ(v.row, 3);
}

}  // namespace
