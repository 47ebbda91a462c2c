#include "formula/MStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/MMemory.h"
#include "formula/MAddInValue.h"
#include "controller/VornAddIn.h"
#include "StandInModel.h"

namespace {

using vorn::test::StandInModel;

// An address relative to the formula cell used below (C3 of layer 0, or as given).
MAddress rel(int rows, int cols, int layers = 0) {
  // Row and column are offsets until an address is marked absolute. With the formula in C3, which
  // is row 2 and column 2 from zero, rel(-2, -2) reads A1 and rel(2, 2) reads E5.
  MAddress a(0, 0, 0);
  a.offset(rows, cols, layers);
  return a;
}

class Stack : public ::testing::Test {
 protected:
  Stack() : formula(2, 2, 0), stack(&formula, &model) {}

  void pushNumber(double v) {
    MValue x;
    // The -1 leaves the number unrounded; a count of decimals from 0 up would round it.
    x.setNumber(v, -1);
    // A failed ASSERT leaves just this helper, not the test that called it, so the test runs on
    // with a value missing.
    ASSERT_EQ(stack.push(x), 0);
  }
  void pushText(const char* t) {
    MValue x;
    x.setString(t);
    ASSERT_EQ(stack.push(x), 0);
  }
  void pushRef(MAddress a) {
    MValue x;
    x.setAddress(a);
    ASSERT_EQ(stack.push(x), 0);
  }
  void pushRange(MAddress a, MAddress b) {
    MRange r;
    r.set(&a, &b);
    MValue x;
    x.setRange(r);
    // The value must hold its own copy of the pairs, because r is released before x is pushed.
    r._free();
    ASSERT_EQ(stack.push(x), 0);
  }
  // Takes a finished range, such as a list of several pairs or an empty one; r stays with the
  // caller, who still has to free it.
  void pushRange(const MRange& r) {
    MValue x;
    x.setRange(r);
    ASSERT_EQ(stack.push(x), 0);
  }

  // The stack is given the addresses of the two members before it, so they are declared first:
  // they are then built before the stack and destroyed after it.
  MAddress formula;
  StandInModel model;
  MStack stack;
};

TEST_F(Stack, HoldsFiveHundredTwelveValuesAndRefusesTheNext) {
  for (int i = 0; i < MStack::theSTACKSIZE; ++i) pushNumber(i);
  EXPECT_EQ(stack.getDepth(), 512);
  EXPECT_FALSE(stack.overflowed());
  MValue extra;
  extra.setString("kept");
  // A full stack answers with the same code as an empty one; overflowed() is what tells the two
  // cases apart.
  EXPECT_EQ(stack.push(extra), MERR_STACK_UNDERFLOW);
  EXPECT_EQ(stack.getDepth(), 512);
  EXPECT_TRUE(stack.overflowed());
  // The refused value stays with the caller.
  ASSERT_EQ(extra.getKind(), MValue::TEXT);
  EXPECT_STREQ(extra.getString().getText(), "kept");
  double v = -1;
  EXPECT_EQ(stack.popNumber(v), 0);
  // The top is still the last accepted value, 511, so the refused push has not overwritten it.
  EXPECT_EQ(v, 511.0);
  stack.reset(&formula);
  EXPECT_EQ(stack.getDepth(), 0);
  EXPECT_FALSE(stack.overflowed());
}

TEST_F(Stack, EveryPopOfAnEmptyStackIsUnderflow) {
  MValue v;
  EXPECT_EQ(stack.pop(v), MERR_STACK_UNDERFLOW);
  EXPECT_EQ(v.getCode(), MERR_STACK_UNDERFLOW);
  // popValue returns no code, so it has to report through v. The number put in beforehand shows
  // that an old value is replaced by the error.
  v.setNumber(1, -1);
  stack.popValue(v, -1);
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), MERR_STACK_UNDERFLOW);
  double d = 5;
  EXPECT_EQ(stack.popNumber(d), MERR_STACK_UNDERFLOW);
  MString s;
  EXPECT_EQ(stack.popString(s), MERR_STACK_UNDERFLOW);
  MFree(s.getText());
  MValueArray a;
  EXPECT_EQ(stack.popArray(a), MERR_STACK_UNDERFLOW);
  MAddress ad;
  EXPECT_EQ(stack.popAddress(ad), MERR_STACK_UNDERFLOW);
  MRange r;
  EXPECT_EQ(stack.popRange(r), MERR_STACK_UNDERFLOW);
  EXPECT_EQ(stack.getDepth(), 0);
}

// What popNumber and popString make of each kind of value, directly and through a reference.
TEST_F(Stack, NumberAndTextConversions) {
  // One cell of each kind goes into row 0, columns 0 to 6. Seen from C3, column c is rel(-2, c -
  // 2), so the array in column 5 is rel(-2, 3).
  model.text(0, 0, 0, "12");
  model.text(0, 0, 1, "abc");
  model.number(0, 0, 2, 2.5);
  model.error(0, 0, 3, 14);
  model.noValue(0, 0, 4);
  MValueArray& arr = model.array(0, 0, 5);
  arr.setString(0, 0, "7");
  MValueArray& err = model.array(0, 0, 6);
  // An integer in an array cell is an error code: popping this array as a number returns 18 and
  // gives 0.
  err.setInteger(0, 0, 18);
  struct Case {
    const char* what;
    MAddress ref;  // relative to C3
    double number;
    int numberErr;
    const char* text;
    int textErr;
  } cases[] = {
      {"text 12", rel(-2, -2), 12, 0, "12", 0},
      {"text abc", rel(-2, -1), 0, 0, "abc", 0},
      {"number", rel(-2, 0), 2.5, 0, "2.5", 0},
      {"error", rel(-2, 1), 0, 14, "", 14},
      {"no value", rel(-2, 2), 0, 0, "", 0},
      {"array", rel(-2, 3), 7, 0, "7", 0},
      {"array of a code", rel(-2, 4), 0, 18, "", 18},
      {"missing", rel(5, 5), 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    pushRef(c.ref);
    // The -1 is a value that no case expects, so a pop that leaves d untouched is noticed, also
    // where 0 is the right answer.
    double d = -1;
    EXPECT_EQ(stack.popNumber(d), c.numberErr) << c.what;
    EXPECT_EQ(d, c.number) << c.what;
    // The first pop has consumed the reference, so it is pushed again for the text.
    pushRef(c.ref);
    MString s;
    EXPECT_EQ(stack.popString(s), c.textErr) << c.what;
    EXPECT_STREQ(s.getText(), c.text) << c.what;
    MFree(s.getText());
    // The first corner of the first pair of a range reads the same.
    pushRange(c.ref, rel(6, 6));
    d = -1;
    EXPECT_EQ(stack.popNumber(d), c.numberErr) << c.what;
    EXPECT_EQ(d, c.number) << c.what;
  }
  pushText("3.5");
  double d;
  EXPECT_EQ(stack.popNumber(d), 0);
  EXPECT_EQ(d, 3.5);
  pushText("x");
  EXPECT_EQ(stack.popNumber(d), 0);
  // A text that is no number counts as 0 and is not an error.
  EXPECT_EQ(d, 0.0);
  pushNumber(0.25);
  MString s;
  EXPECT_EQ(stack.popString(s), 0);
  EXPECT_STREQ(s.getText(), "0.25");
  pushText("moved");
  EXPECT_EQ(stack.popString(s), 0);  // the old text is freed
  EXPECT_STREQ(s.getText(), "moved");
  MFree(s.getText());
  MValue e;
  e.setError(21);
  stack.push(e);
  EXPECT_EQ(stack.popNumber(d), 21);
  // Failed conversions take their value off the stack too, so nothing is left over.
  EXPECT_EQ(stack.getDepth(), 0);
}

TEST_F(Stack, PopValueReplacesReferencesByCellValues) {
  model.number(0, 0, 0, 1.23456);
  model.noValue(0, 0, 1);
  MValueArray& arr = model.array(0, 0, 2);
  arr.setNumber(1, 1, 4, 0);
  MValue v;
  pushRef(rel(-2, -2));
  // Two decimals are asked for, which makes 1.23456 into 1.23; the calls with -1 do not round.
  stack.popValue(v, 2);
  ASSERT_EQ(v.getKind(), MValue::NUMBER);
  EXPECT_EQ(v.getNumber(), 1.23);
  pushRef(rel(-2, -1));
  stack.popValue(v, -1);
  ASSERT_EQ(v.getKind(), MValue::REFERENCE);  // a cell without value: the reference as written
  EXPECT_EQ(v.getAddress(), rel(-2, -1));
  pushRef(rel(7, 7));
  stack.popValue(v, -1);
  // A missing cell differs from a cell without value: it gives an error value of code 0, not the
  // reference.
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), 0);
  pushRef(rel(-2, 0));
  stack.popValue(v, -1);
  ASSERT_EQ(v.getKind(), MValue::ARRAY);
  EXPECT_EQ(v.getArray().numberAt(1, 1), 4.0);
  arr.setNumber(1, 1, 5, 0);
  EXPECT_EQ(v.getArray().numberAt(1, 1), 4.0);  // a copy
  pushNumber(9);
  stack.popValue(v, -1);
  EXPECT_EQ(v.getNumber(), 9.0);
  MRange none;
  // A range without pairs has no cell to read and ends like a missing cell, as an error of code 0.
  pushRange(none);
  stack.popValue(v, -1);
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), 0);
}

TEST_F(Stack, RangesFlattenOneRowPerSheetRowPerLayer) {
  // A1:C2 with B2 missing.
  model.number(0, 0, 0, 1);
  model.number(0, 0, 1, 2);
  model.text(0, 0, 2, "c");
  model.number(0, 1, 0, 4);
  model.error(0, 1, 2, 14);
  MValue v;
  pushRange(rel(-2, -2), rel(-1, 0));
  stack.popValue(v, -1);
  ASSERT_EQ(v.getKind(), MValue::ARRAY);
  // This refers into v, so v must not be popped into again until w has been compared with it.
  const MValueArray& a = v.getArray();
  EXPECT_EQ(a.getRows(), 2);
  EXPECT_EQ(a.getColumns(), 3);
  EXPECT_EQ(a.numberAt(0, 1), 2.0);
  EXPECT_STREQ(a.cellAt(0, 2)->text.getText(), "c");
  // The missing B2 keeps its place in the result as a cleared cell, with type 0 and code 0, so its
  // neighbours do not move.
  EXPECT_EQ(a.cellAt(1, 1)->type, 0u);
  EXPECT_EQ(a.cellAt(1, 1)->code, 0);
  EXPECT_EQ(a.cellAt(1, 2)->code, 14);

  // Corners given in any order are normalised.
  pushRange(rel(-1, 0), rel(-2, -2));
  MValue w;
  stack.popValue(w, -1);
  EXPECT_TRUE(w.getArray().equals(a));

  // Two layers by two rows: four output rows, layers stacked below one another.
  model.number(1, 0, 0, 10);
  model.number(1, 1, 1, 11);
  // The output row is the layer times the rows per layer plus the row. The 11 in layer 1, row 1,
  // column 1 therefore lands in row 1 * 2 + 1 = 3, column 1.
  pushRange(rel(-2, -2), rel(-1, -1, 1));
  stack.popValue(v, -1);
  ASSERT_EQ(v.getKind(), MValue::ARRAY);
  EXPECT_EQ(v.getArray().getRows(), 4);
  EXPECT_EQ(v.getArray().getColumns(), 2);
  EXPECT_EQ(v.getArray().numberAt(0, 0), 1.0);
  EXPECT_EQ(v.getArray().numberAt(1, 0), 4.0);
  EXPECT_EQ(v.getArray().numberAt(2, 0), 10.0);
  EXPECT_EQ(v.getArray().numberAt(3, 1), 11.0);
}

TEST_F(Stack, RangeListsFlattenPairByPair) {
  model.number(0, 0, 0, 1);
  model.number(0, 4, 4, 5);
  MValueArray& arr = model.array(0, 9, 9);
  arr.setString(0, 0, "first");
  arr.setString(0, 1, "ignored");
  // From C3 these are A1, E5, a cell that the model lacks, and J10, which holds the array; none
  // stays empty.
  MAddress a1 = rel(-2, -2), e5 = rel(2, 2), missing = rel(20, 20), j10 = rel(7, 7), none;
  MRange r;
  r.set(&a1);            // single cell: (0, 0)
  r.addRange(&missing);  // single missing cell: a row of its own, left cleared
  r.addRange(&e5, &e5);  // a one-cell rectangle
  r.addRange(&none, &e5);  // skipped
  r.addRange(&j10);      // an array cell gives its first element
  pushRange(r);
  r._free();
  MValueArray out;
  EXPECT_EQ(stack.popArray(out), 0);
  // Five pairs give four rows: the one with an empty first corner adds none, while the missing
  // cell still takes up row 1.
  EXPECT_EQ(out.getRows(), 4);
  EXPECT_EQ(out.getColumns(), 1);
  EXPECT_EQ(out.numberAt(0, 0), 1.0);
  EXPECT_EQ(out.cellAt(1, 0)->code, 0);
  EXPECT_EQ(out.numberAt(2, 0), 5.0);
  EXPECT_STREQ(out.cellAt(3, 0)->text.getText(), "first");
}

TEST_F(Stack, HugeRangesAreRefusedNotAllocated) {
  MAddress a(0, 0, 0), b(theMAXROW, theMAXCOL, 2);
  // Absolute corners keep the formula cell from shifting the range, so it covers exactly the cells
  // named here. Three layers stacked below one another also triple the number of rows.
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  b.setRowAbs(true);
  b.setColAbs(true);
  b.setLayerAbs(true);
  pushRange(a, b);
  MValue v;
  stack.popValue(v, -1);
  EXPECT_EQ(v.getKind(), MValue::ERROR);
  EXPECT_EQ(v.getCode(), MERR_BAD_SHAPE);
  // The remainder is 7233, so this range has 7234 rows in a single layer, and it is the product
  // with the columns that goes over the limit.
  MAddress c(40000 % 32767, theMAXCOL, 0);
  c.setRowAbs(true);
  c.setColAbs(true);
  c.setLayerAbs(true);
  pushRange(a, c);  // fits 16-bit rows, too many cells
  MValueArray out;
  EXPECT_EQ(stack.popArray(out), MERR_BAD_SHAPE);
  EXPECT_FALSE(out.hasStorage());
}

TEST_F(Stack, PopArrayOfEachKind) {
  MValueArray out;
  pushText("t");
  EXPECT_EQ(stack.popArray(out), 0);
  EXPECT_STREQ(out.cellAt(0, 0)->text.getText(), "t");
  pushNumber(3);
  EXPECT_EQ(stack.popArray(out), 0);
  EXPECT_EQ(out.numberAt(0, 0), 3.0);
  MValue e;
  e.setError(18);
  stack.push(e);
  EXPECT_EQ(stack.popArray(out), 18);
  // An error comes back as the return code, and the 3 popped before is gone: out is again one by
  // one without storage.
  EXPECT_EQ(out.getRows(), 1);
  EXPECT_FALSE(out.hasStorage());
  model.error(0, 0, 0, 14);
  pushRef(rel(-2, -2));
  EXPECT_EQ(stack.popArray(out), 14);
  MValueArray& arr = model.array(0, 0, 1);
  arr.setNumber(2, 2, 8, 0);
  pushRef(rel(-2, -1));
  EXPECT_EQ(stack.popArray(out), 0);
  // Writing to (2, 2) has made the model's array three by three, and the whole array is popped,
  // not just its first element.
  EXPECT_EQ(out.getRows(), 3);
  EXPECT_EQ(out.numberAt(2, 2), 8.0);
  MValue av;
  av.setArray(arr);
  stack.push(av);
  MValueArray out2;
  EXPECT_EQ(stack.popArray(out2), 0);
  EXPECT_TRUE(out2.equals(arr));
}

TEST_F(Stack, PopAddressAndRangeKeepReferencesAsWritten) {
  // Starts out filled, so that the pop of a text is seen to clear it.
  MAddress ad(1, 1, 1);
  pushText("A1");
  EXPECT_EQ(stack.popAddress(ad), 0);
  EXPECT_TRUE(ad.isEmpty());
  EXPECT_EQ(ad.row, 0);
  EXPECT_EQ(ad.col, 0);
  pushRef(rel(-1, -1));
  EXPECT_EQ(stack.popAddress(ad), 0);
  // The offsets come back as they were pushed; they are not turned into the position B2.
  EXPECT_EQ(ad, rel(-1, -1));
  pushRange(rel(1, 1), rel(2, 2));
  EXPECT_EQ(stack.popAddress(ad), 0);
  EXPECT_EQ(ad, rel(1, 1));
  MAddress kept(4, 4, 0);
  MRange none;
  pushRange(none);
  // An empty range leaves the caller's address alone, whereas a text, as above, clears it. Both
  // return 0.
  EXPECT_EQ(stack.popAddress(kept), 0);
  EXPECT_EQ(kept, MAddress(4, 4, 0));
  MValue e;
  e.setError(19);
  stack.push(e);
  EXPECT_EQ(stack.popAddress(kept), 19);

  MRange r;
  pushRef(rel(3, 3));
  EXPECT_EQ(stack.popRange(r), 0);
  ASSERT_EQ(r.getCount(), 1);
  MAddress f, s;
  r.getItem(0, f, s);
  EXPECT_EQ(f, rel(3, 3));
  // A single reference becomes one pair whose second corner is empty, which sets it apart from a
  // rectangle of one cell.
  EXPECT_TRUE(s.isEmpty());
  pushRange(rel(1, 1), rel(2, 2));
  EXPECT_EQ(stack.popRange(r), 0);
  r.getItem(0, f, s);
  EXPECT_EQ(s, rel(2, 2));
  pushNumber(1);
  EXPECT_EQ(stack.popRange(r), 0);
  // A number has no address, so the pop succeeds and empties r of the pair from the pop before.
  EXPECT_TRUE(r.isEmpty());
  r._free();
}

TEST_F(Stack, AddInValuesInAndOut) {
  // Push a 2 x 2 array: one value, depth + 1.
  MAddInValue e[4];
  std::memset(e, 0, sizeof e);
  for (int i = 0; i < 4; ++i) {
    // The kinds used here are 0 for a code, 1 for a text, 2 for a number and 3 for an array of
    // further records.
    e[i].kind = 2;
    e[i].number = i;
  }
  MAddInValue in;
  std::memset(&in, 0, sizeof in);
  in.kind = 3;
  in.rows = 2;
  in.columns = 2;
  in.elements = e;
  EXPECT_EQ(stack.pushAddInValue(in), 0);
  EXPECT_EQ(stack.getDepth(), 1);
  ASSERT_EQ(stack.top()->getKind(), MValue::ARRAY);
  EXPECT_EQ(stack.top()->getArray().numberAt(1, 0), 1.0);  // element 1 is (1, 0)
  // Elements run down the columns: index = column * rows + row, so element 2 of this 2 x 2 array
  // is row 0, column 1.
  EXPECT_EQ(stack.top()->getArray().numberAt(0, 1), 2.0);

  MAddInValue out;
  std::memset(&out, 0, sizeof out);
  // The record must be in a valid empty state first, because popAddInValue frees what it holds
  // before filling it.
  clearAddInValue(&out);
  stack.popAddInValue(out);
  EXPECT_EQ(out.kind, 3);
  ASSERT_NE(out.elements, nullptr);
  EXPECT_EQ(out.elements[2].number, 2.0);
  EXPECT_EQ(stack.getDepth(), 0);

  // A reference is resolved; the record's old contents are freed first.
  model.text(0, 0, 0, "cell text");
  pushRef(rel(-2, -2));
  stack.popAddInValue(out);
  EXPECT_EQ(out.kind, 1);
  EXPECT_STREQ(out.text, "cell text");
  EXPECT_EQ(out.elements, nullptr);
  in.kind = 2;
  // The push accepts this number; the limit shows on the way out, where the record becomes a code
  // instead.
  in.number = 5e305;
  stack.pushAddInValue(in);
  stack.popAddInValue(out);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.code, MERR_NUMBER_TOO_LARGE);
  EXPECT_EQ(out.text, nullptr);
  model.noValue(0, 0, 1);
  pushRef(rel(-2, -1));
  stack.popAddInValue(out);
  EXPECT_EQ(out.kind, 0);
  // A record has no kind for references, so a cell without value arrives as code 0, where popValue
  // would keep the reference.
  EXPECT_EQ(out.code, 0);
  stack.popAddInValue(out);  // empty stack
  EXPECT_EQ(out.code, MERR_STACK_UNDERFLOW);
  in.kind = 7;
  // An unknown kind is reported as success but pushes nothing, so callers cannot conclude from 0
  // that the depth has grown.
  EXPECT_EQ(stack.pushAddInValue(in), 0);
  EXPECT_EQ(stack.getDepth(), 0);
  freeAddInValue(&out);
}

TEST_F(Stack, PushArrayCell) {
  MValueArray a;
  a.setString(0, 0, "x");
  a.setNumber(0, 1, 1.256, 0);
  a.setInteger(0, 2, 15);
  stack.pushArrayCell(*a.cellAt(0, 0), -1);
  // The second argument is the number of decimals: 1.256 is pushed as 1.3.
  stack.pushArrayCell(*a.cellAt(0, 1), 1);
  stack.pushArrayCell(*a.cellAt(0, 2), -1);
  MValueArrayCell odd;
  odd.type = 9;
  stack.pushArrayCell(odd, -1);
  // Four calls leave three values, since the cell of unknown type 9 is passed over.
  ASSERT_EQ(stack.getDepth(), 3);
  MValue v;
  stack.pop(v);
  EXPECT_EQ(v.getCode(), 15);
  stack.pop(v);
  EXPECT_EQ(v.getNumber(), 1.3);
  stack.pop(v);
  EXPECT_STREQ(v.getString().getText(), "x");
}

TEST(StackContext, NowIsTakenOnceAndFormulaCellMayBeNull) {
  StandInModel model;
  model.number(0, 1, 1, 6);
  MStack s(nullptr, &model);
  double now = s.getNow();
  EXPECT_GT(now, 36526.0);  // after 2000
  EXPECT_EQ(s.getNow(), now);
  MValue v;
  v.setAddress(MAddress(1, 1, 0));  // relative to A1
  // Without a formula cell the offsets count from A1, so (1, 1) reads B2, which holds the 6.
  s.push(v);
  double d;
  EXPECT_EQ(s.popNumber(d), 0);
  EXPECT_EQ(d, 6.0);
  MStack noModel(nullptr, nullptr);
  v.setAddress(MAddress(1, 1, 0));
  noModel.push(v);
  // Without a model a reference reads like a missing cell: 0 and no error.
  EXPECT_EQ(noModel.popNumber(d), 0);
  EXPECT_EQ(d, 0.0);
}

}  // namespace

namespace {

// Add-in services 29 and 30 take arguments from the stack and give results to it.
TEST(StackAddInServices, ArgumentsAndResultsGoThroughTheServiceEntry) {
  StandInModel model;
  model.number(0, 0, 0, 42);
  // The formula stands in B1, so rel(0, -1) below is A1 with its 42.
  MAddress formula(0, 1, 0);
  MStack stack(&formula, &model);
  MValue ref;
  ref.setAddress(rel(0, -1));
  stack.push(ref);
  MAddInValue v;
  std::memset(&v, 0, sizeof v);
  // Service 39 readies the record before 29 fills it; 40 at the end releases its contents and sets
  // the text to null.
  performAddInFunction(39, VORN_ARG(&v));
  performAddInFunction(29, VORN_ARG(&stack), VORN_ARG(0), VORN_ARG(&v));
  EXPECT_EQ(v.kind, VORN_ADDIN_NUMBER);
  EXPECT_EQ(v.number, 42.0);
  EXPECT_EQ(stack.getDepth(), 0);
  v.kind = VORN_ADDIN_TEXT;
  // The text has to be a heap copy, since the record owns it and service 40 frees it.
  v.text = copyOfString("result");
  performAddInFunction(30, VORN_ARG(&stack), VORN_ARG(0), VORN_ARG(&v));
  ASSERT_EQ(stack.getDepth(), 1);
  EXPECT_STREQ(stack.top()->getString().getText(), "result");
  EXPECT_STREQ(v.text, "result");  // the record is not changed
  performAddInFunction(40, VORN_ARG(&v));
  EXPECT_EQ(v.text, nullptr);
}

}  // namespace
