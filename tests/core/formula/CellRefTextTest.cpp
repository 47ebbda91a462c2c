/*
 * Checks how reference texts such as "$B7", "[Sales]A1" or a comma list of ranges become addresses
 * relative to a base cell. A relative part is stored as its offset from the base, a part marked
 * with "$" as the index itself, so most expected values depend on the fixture's base and on the
 * order of its layers. The tests build up from column letters to single addresses, ranges, lists
 * and texts that must be one reference from end to end.
 */
#include "formula/CellRefText.h"

#include <gtest/gtest.h>

#include <string>

#include "base/MRange.h"
#include "StandInModel.h"

namespace {

using vorn::test::StandInModel;

class CellRefs : public ::testing::Test {
 protected:
  // The order matters: a layer's index is its position here, counted from 0. With the base on
  // layer 2, "Sales" at index 1 gives offset -1 and "SixteenCharsLong" at index 5 gives 3.
  CellRefs() {
    model.addLayer("Main");
    model.addLayer("Sales");
    model.addLayer("Q3");
    model.addLayer("AB");  // two letters: never reachable by name
    model.addLayer("A1");
    model.addLayer("SixteenCharsLong");
    model.addLayer("SeventeenCharLong");
  }

  // The offset of a relative field as a signed number.
  static int rowOff(const MAddress& a) { return (a.row << 8) >> 8; }
  // The cast reads the field as a signed 16-bit number, so a stored 0xFFFE comes out as -2.
  static int colOff(const MAddress& a) { return static_cast<int16_t>(a.col); }
  // Shifting by 20 moves bit 11 to the sign position and back, so a stored 0xFFE becomes -2
  // instead of 4094.
  static int layerOff(const MAddress& a) { return (a.getLayer() << 20) >> 20; }

  StandInModel model;
  MAddress base{2, 2, 2};  // C3 on layer 2
};

TEST_F(CellRefs, LettersToIndex) {
  // Letters count in base 26 without a zero digit: "BA" is 2 * 26 + 1, less 1, so 52. Text that is
  // empty, holds another character or runs past the limit gives max + 1, as "AAA" with a limit of
  // 701 gives 702.
  struct Case {
    const char* letters;
    int max;
    int index;
  } cases[] = {
      {"A", 18277, 0},     {"Z", 18277, 25},   {"AA", 18277, 26},  {"az", 18277, 51},
      {"BA", 18277, 52},   {"ZZ", 18277, 701}, {"AAA", 18277, 702}, {"ZZZ", 18277, 18277},
      {"ZZ", 700, 701},    {"AAA", 701, 702},  {"A1", 18277, 18278}, {"", 18277, 18278},
      {"ZZZZZZZZZZZZZZ", 18277, 18278},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lettersToIndex(c.letters, static_cast<int>(std::string(c.letters).size()), c.max), c.index)
        << c.letters;
}

TEST_F(CellRefs, ReferencesBecomeOffsetsOrAbsoluteParts) {
  // Offsets are index minus base: in "$B7" row 7 has index 6, so 6 - 2 = 4 is stored, while the
  // absolute column keeps its index 1.
  struct Case {
    const char* text;
    int length;
    int row;  // offset, or the index when absolute
    int col;
    int layer;
    int flags;
  } cases[] = {
      {"A1", 2, -2, -2, 0, 0},
      {"c3", 2, 0, 0, 0, 0},
      {"$A$1", 4, 0, 0, 0, MAddress::ROW_ABS | MAddress::COL_ABS},
      {"$B7", 3, 4, 1, 0, MAddress::COL_ABS},
      {"B$7", 3, 6, -1, 0, MAddress::ROW_ABS},
      {"[$C]B2", 6, -1, -1, 2, MAddress::LAYER_ABS},
      {"[A]B2", 5, -1, -1, -2, 0},
      {"[$a]$b$2", 8, 1, 1, 0, MAddress::LAYER_ABS | MAddress::ROW_ABS | MAddress::COL_ABS},
      {"[Sales]A1", 9, -2, -2, -1, 0},
      {"[sALES]A1", 9, -2, -2, -1, 0},
      {"[$q3]D4", 7, 1, 1, 2, MAddress::LAYER_ABS},
      {"[AB]A1", 6, -2, -2, 25, 0},  // letters: layer 27, not the layer named AB (3)
      {"[ZZ]A1", 6, -2, -2, 699, 0},
      {"[a1]A1", 6, -2, -2, 2, 0},   // not letters: the layer named A1
      {"[SixteenCharsLong]A1", 20, -2, -2, 3, 0},
      {"ZZZ32767", 8, 32764, 18275, 0, 0},
      {"A1 ", 2, -2, -2, 0, 0},
      {"A1)", 2, -2, -2, 0, 0},
      {"A1:B2", 2, -2, -2, 0, 0},
      {"A1+1", 2, -2, -2, 0, 0},
      {"A0001", 5, -2, -2, 0, 0},
  };
  for (const Case& c : cases) {
    MAddress out;
    int length = -1;
    ASSERT_EQ(parseAddress(&model, c.text, base, out, length), 1) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
    EXPECT_EQ(out.getFlags(), c.flags) << c.text;
    // Only a relative field is sign-extended; an absolute one is compared as it is stored.
    EXPECT_EQ(out.isRowAbs() ? out.row : rowOff(out), c.row) << c.text;
    EXPECT_EQ(out.isColAbs() ? out.col : colOff(out), c.col) << c.text;
    EXPECT_EQ(out.isLayerAbs() ? out.getLayer() : layerOff(out), c.layer) << c.text;
    // Resolved against the base, the reference names the cell the text names.
    MAddress resolved = out;
    resolved.doMerge(&base);
    // Fails if any bit above the low 24 is left in the row once a negative offset has been added
    // to the base.
    EXPECT_EQ(resolved.row & 0xFFFFFF, resolved.row) << c.text;
  }
  // Resolving gives the cell itself.
  MAddress out;
  int length;
  // The offsets are row 6, column 1 and layer -1; added to the base 2, 2, 2 they give row 8,
  // column 3, layer 1.
  ASSERT_TRUE(parseAddress(&model, "[Sales]D9", base, out, length));
  out.doMerge(&base);
  EXPECT_TRUE(out.sameCell(MAddress(8, 3, 1)));
}

TEST_F(CellRefs, TextsThatAreNoReferences) {
  // "A32768" is one row past the last, and "A1x" fails because the character behind the digits
  // could continue a name. The 17-character layer exists in the model, yet its name is too long to
  // be matched.
  const char* cases[] = {
      "A0", "A32768", "AAAA1", "A1234567", "A1x", "A1_", "A1$", "A1?", "A1\\",
      "1A", "A", "$", "$$A1", "A$$1", "[A1", "[]A1", "[ZZZ]A1", "[Nowhere]A1",
      "[SeventeenCharLong]A1", "[$]A1", "[Sales] A1", "[Sales]", "", " A1", "ZZZZ1",
      "AAA99999999999",
  };
  for (const char* text : cases) {
    // A refused text must leave both outputs untouched, so they start with values that would show
    // any write.
    MAddress out(7, 7, 7);
    int length = 99;
    EXPECT_EQ(parseAddress(&model, text, base, out, length), 0) << text;
    EXPECT_EQ(out, MAddress(7, 7, 7)) << text;
    EXPECT_EQ(length, 99) << text;
  }
  MAddress out;
  int length;
  EXPECT_EQ(parseAddress(&model, nullptr, base, out, length), 0);
  // Without a model, names never match but letters still do.
  EXPECT_EQ(parseAddress(nullptr, "[Sales]A1", base, out, length), 0);
  EXPECT_EQ(parseAddress(nullptr, "[B]A1", base, out, length), 1);
}

TEST_F(CellRefs, Ranges) {
  MRange colon, dots;
  int n1 = 0, n2 = 0;
  ASSERT_EQ(parseRange(&model, "A1:B2", base, colon, n1), 1);
  ASSERT_EQ(parseRange(&model, "A1..B2", base, dots, n2), 1);
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(n2, 6);
  EXPECT_TRUE(colon == dots);

  // The second corner takes the first one's layer unless it has its own.
  MRange r;
  int n;
  // Layer index and absolute mark are both handed on to the second corner, but its "$" marks on
  // row and column do not reach back to the first.
  ASSERT_EQ(parseRange(&model, "[$Sales]A1:$B$2", base, r, n), 1);
  MAddress f, s;
  r.getItem(0, f, s);
  EXPECT_EQ(s.getLayer(), 1);
  EXPECT_TRUE(s.isLayerAbs());
  EXPECT_TRUE(s.isRowAbs());
  EXPECT_TRUE(s.isColAbs());
  EXPECT_FALSE(f.isRowAbs());
  ASSERT_EQ(parseRange(&model, "A1:[C]B2", base, r, n), 1);
  EXPECT_EQ(n, 8);
  r.getItem(0, f, s);
  EXPECT_EQ(layerOff(f), 0);
  EXPECT_EQ(layerOff(s), 0);  // layer C is the base's own layer 2
  // A layer on the second corner applies to that corner alone, so this range runs from layer 2 to
  // layer 0.
  ASSERT_EQ(parseRange(&model, "A1:[A]B2", base, r, n), 1);
  r.getItem(0, f, s);
  EXPECT_EQ(layerOff(f), 0);
  EXPECT_EQ(layerOff(s), -2);

  // parseRange insists on two complete corners and does not fall back to the first cell; single
  // cells are left to parseRangeOrAddress.
  EXPECT_EQ(parseRange(&model, "A1", base, r, n), 0);
  EXPECT_EQ(parseRange(&model, "A1:", base, r, n), 0);
  EXPECT_EQ(parseRange(&model, "A1.B2", base, r, n), 0);
  EXPECT_EQ(parseRange(&model, "A1:B2x", base, r, n), 0);

  ASSERT_EQ(parseRangeOrAddress(&model, "D4", base, r, n), 1);
  EXPECT_EQ(n, 2);
  // The range still held a pair from before, so a count of 1 shows that parsing replaces the
  // contents and does not append. A single cell is an item whose second corner is empty.
  EXPECT_EQ(r.getCount(), 1);
  r.getItem(0, f, s);
  EXPECT_TRUE(s.isEmpty());
  ASSERT_EQ(parseRangeOrAddress(&model, "D4..E5", base, r, n), 1);
  r.getItem(0, f, s);
  EXPECT_FALSE(s.isEmpty());
  EXPECT_EQ(parseRangeOrAddress(&model, "x", base, r, n), 0);
  // Ranges filled by the parsers are released by hand.
  colon._free();
  dots._free();
  r._free();
}

TEST_F(CellRefs, RangeLists) {
  MRange r;
  int n = -1;
  ASSERT_EQ(parseRangeList(&model, " A1:B2 , C5 ", base, r, n), 1);
  // Blanks around the items count as read, the last one included.
  EXPECT_EQ(n, 12);
  ASSERT_EQ(r.getCount(), 2);
  MAddress f, s;
  r.getItem(1, f, s);
  EXPECT_EQ(rowOff(f), 2);
  EXPECT_TRUE(s.isEmpty());

  // A tab passes as a blank, and the ";" ends the list without making it fail.
  ASSERT_EQ(parseRangeList(&model, "A1,B2:C3,[Sales]D4..E5,\tF6 ;rest", base, r, n), 1);
  EXPECT_EQ(r.getCount(), 4);
  EXPECT_EQ(n, 27);  // up to the end of the blank after F6
  r.getItem(2, f, s);
  EXPECT_EQ(layerOff(s), -1);

  // A comma with nothing behind it ends the list before the comma.
  ASSERT_EQ(parseRangeList(&model, "A1 , ", base, r, n), 1);
  EXPECT_EQ(r.getCount(), 1);
  EXPECT_EQ(n, 3);

  // Nothing read: 0, the length untouched, and the range emptied.
  n = 77;
  EXPECT_EQ(parseRangeList(&model, "  +A1", base, r, n), 0);
  EXPECT_EQ(n, 77);
  // The range held A1 from the call before. A failed parseAddress keeps its output, but a failed
  // list clears it.
  EXPECT_TRUE(r.isEmpty());

  // Many items move the pairs into the range's array.
  std::string many;
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) many.append(",");
    many.append("A").append(std::to_string(i));
  }
  ASSERT_EQ(parseRangeList(&model, many.c_str(), base, r, n), 1);
  EXPECT_EQ(r.getCount(), 40);
  // Nine references of two characters, 31 of three and 39 commas make 150.
  EXPECT_EQ(n, static_cast<int>(many.size()));
  r._free();
}

TEST_F(CellRefs, WholeTextReference) {
  MAddress out;
  EXPECT_EQ(isAddressText(&model, "[Q3]$D$4", base, out), 1);
  EXPECT_EQ(out.getFlags(), MAddress::ROW_ABS | MAddress::COL_ABS);
  // parseAddress would accept "D4" here and report length 2; this check also demands that nothing
  // follows, not even a blank.
  EXPECT_EQ(isAddressText(&model, "D4 ", base, out), 0);
  EXPECT_EQ(isAddressText(&model, "D4:E5", base, out), 0);
  EXPECT_EQ(isAddressText(&model, "", base, out), 0);
}

}  // namespace
