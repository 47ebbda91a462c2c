// Sizes, fonts and borders over ranges: limits of widths and heights, fitting, font face,
// size and style, and the border modes.
#include <gtest/gtest.h>

#include <string>

#include "EditTestSupport.h"
#include "model/MRequestArgs.h"

using namespace edittest;

namespace {

// Builds the arguments for a font request. The tests pass a null face to set a size alone, and
// size 0 to set a face alone. The local range is freed here once it has been assigned to the
// arguments.
MTextRangeArgs* faceArgs(const char* face, int size, const char* where) {
  auto* a = new MTextRangeArgs();
  a->setText(face);
  a->first = size;
  MRange r = block(where);
  a->range = r;
  r._free();
  return a;
}

// Wraps a block and a packed border word in a selection. The low two bits of the word are the
// mode; from bit 2 on come three-bit codes for left, right, top and bottom, at shifts 2, 5, 8 and
// 11.
MSelectionArgs* borderArgs(const char* where, int word) {
  MSelection s;
  s.init();
  MRange r = block(where);
  MAddress first, last;
  r.getItem(0, first, last);
  // The current cell is the first corner of the block, so it lies inside the selected range.
  s.current = first;
  s.range = r;
  r._free();
  auto* a = new MSelectionArgs(&s, word);
  s.free();
  return a;
}

// The low byte holds two bits per side, so a cell with style 1 on the right and bottom gives 4 +
// 64 = 68.
int borders(Book& b, const char* where) { return static_cast<int>(b.formatOf(where).attributes & 0xFF); }

// Border bits of the sides: left 0-1, right 2-3, top 4-5, bottom 6-7.
constexpr int L = 1, R = 1 << 2, T = 1 << 4, B = 1 << 6;

TEST(MRangeFormats, WidthsAndHeightsAreCutToTheirLimits) {
  Book b;
  ASSERT_EQ(b.post(MRequest::setColWidths, rangeArgs("B1", 1000)), 0);
  ASSERT_EQ(b.post(MRequest::setRowHeights, rangeArgs("A3..A4", 500)), 0);
  EXPECT_EQ(b.layer(0)->getColSize(1), 600);
  EXPECT_EQ(b.layer(0)->getRowSize(2), 400);
  EXPECT_EQ(b.layer(0)->getRowSize(3), 400);
  // A width below the limit is stored as given and replaces the one that was cut to 600.
  ASSERT_EQ(b.post(MRequest::setColWidths, rangeArgs("B1", 55)), 0);
  EXPECT_EQ(b.layer(0)->getColSize(1), 55);
}

TEST(MRangeFormats, FittingEmptyColumnsAndRowsGivesTheDefaults) {
  Book b;
  int defaultWidth = 0, defaultHeight = 0;
  b.layer(0)->getDefaultSizes(&defaultWidth, &defaultHeight);
  // Sizes far from the defaults are set first, so the fit has to change them to pass.
  ASSERT_EQ(b.post(MRequest::setColWidths, rangeArgs("C1", 200)), 0);
  ASSERT_EQ(b.post(MRequest::setRowHeights, rangeArgs("A5", 200)), 0);
  ASSERT_EQ(b.post(MRequest::fitColWidths, rangeArgs("C1")), 0);
  ASSERT_EQ(b.post(MRequest::fitRowHeights, rangeArgs("A5")), 0);
  EXPECT_EQ(b.layer(0)->getColSize(2), defaultWidth);
  // The height of an empty row comes from its font: size plus 6, so a size 10 font would give 16.
  EXPECT_EQ(b.layer(0)->getRowSize(4), b.fontOf("A1").getSize() + 6);
}

TEST(MRangeFormats, FittingFollowsTheTextsAndLeavesWrappedColumnsAndHiddenRows) {
  Book b;
  b.set("A1", "\"a fairly long label for its column\"");
  b.set("A2", "\"x\"");
  ASSERT_EQ(b.post(MRequest::fitColWidths, rangeArgs("A1")), 0);
  int fitted = b.layer(0)->getColSize(0);
  EXPECT_GT(fitted, 60);
  // A column of wrapping cells only keeps its width.
  MFormat wrap = b.formatOf("C1");
  // The flag is added to a copy of the format, which reaches the cell through the index addFormat
  // returns.
  wrap.attributes |= MFormat::WRAP;
  int w = b.m->addFormat(&wrap, nullptr, 0);
  b.set("C1", "\"wrapped words in a narrow column\"", w);
  // 40 is too narrow for the text on one line, so a fit that did not skip wrapped cells would
  // widen the column.
  ASSERT_EQ(b.post(MRequest::setColWidths, rangeArgs("C1", 40)), 0);
  ASSERT_EQ(b.post(MRequest::fitColWidths, rangeArgs("C1")), 0);
  EXPECT_EQ(b.layer(0)->getColSize(2), 40);
  // The wrapped cell needs several lines; a hidden row keeps its height.
  ASSERT_EQ(b.post(MRequest::fitRowHeights, rangeArgs("C1")), 0);
  // More than two line heights means at least a third line; with a size 10 font the bound is 2 *
  // 16 = 32.
  EXPECT_GT(b.layer(0)->getRowSize(0), 2 * (b.fontOf("C1").getSize() + 6));
  b.set("A3", "\"big\"");
  ASSERT_EQ(b.post(MRequest::setRowHeights, rangeArgs("A3", 77)), 0);
  b.layer(0)->setRowHidden(2, 1);
  ASSERT_EQ(b.post(MRequest::fitRowHeights, rangeArgs("A2..A3")), 0);
  // The row is shown again before its height is read, so the 77 is checked on a visible row.
  b.layer(0)->setRowHidden(2, 0);
  EXPECT_EQ(b.layer(0)->getRowSize(2), 77);
}

// Style -1 steps the size down and -2 steps it up. The step is 1 at sizes 10 and 19 but 3 at 24,
// and size 4 goes no lower.
TEST(MRangeFormats, FontStyleSteps) {
  struct Case {
    int size;
    int style;
    int want;
  } cases[] = {{10, -1, 9}, {24, -1, 21}, {4, -1, 4}, {19, -2, 20}, {24, -2, 27}};
  // A new book per case keeps one case's size from being the start of the next.
  for (const Case& c : cases) {
    Book b;
    ASSERT_EQ(b.post(MRequest::setFontNameSize, faceArgs(nullptr, c.size, "A1")), 0);
    ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A1", c.style)), 0);
    EXPECT_EQ(b.fontOf("A1").getSize(), c.want) << c.size << " style " << c.style;
  }
}

// Styles are bits: 1 bold, 2 italic, 3 both. Nonzero styles are added to what the cell has, while
// 0 clears both.
TEST(MRangeFormats, BoldAddsWithoutTakingItalicAwayAndPlainTakesBoth) {
  Book b;
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A1", 3)), 0);
  ASSERT_TRUE(b.fontOf("A1").isBold());
  ASSERT_TRUE(b.fontOf("A1").isItalic());
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A1", 1)), 0);
  EXPECT_TRUE(b.fontOf("A1").isBold());
  EXPECT_TRUE(b.fontOf("A1").isItalic());
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A1", 0)), 0);
  EXPECT_FALSE(b.fontOf("A1").isBold());
  EXPECT_FALSE(b.fontOf("A1").isItalic());
}

// Neighbours of a row that held one format are journaled together; runs end at another old
// format, at the row's end and at a cell that does not change.
TEST(MRangeFormats, StylingCellsOfMixedFormatsUndoesAndRedoesCellByCell) {
  Book b;
  b.set("A1", "1");
  b.set("E3", "2");
  // Together with the next two requests this breaks up the rows: in row 1 the italic D1 parts
  // A1..C1 from E1, in row 2 B2..C2 is an italic run between plain cells, and in row 3 A3 is
  // already bold and will not change.
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("B2..C2", 2)), 0);
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("D1", 2)), 0);
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A3", 1)), 0);
  std::string before = b.dump();
  ASSERT_EQ(b.post(MRequest::setFontStyle, rangeArgs("A1..E3", 1)), 0);
  std::string after = b.dump();
  for (const char* cell : {"A1", "B2", "C2", "D1", "E1", "A3", "E3"}) EXPECT_TRUE(b.fontOf(cell).isBold()) << cell;
  for (const char* cell : {"B2", "C2", "D1"}) EXPECT_TRUE(b.fontOf(cell).isItalic()) << cell;
  EXPECT_FALSE(b.fontOf("A2").isItalic());
  // The second round shows that a redo leaves the journal able to undo the same cells again.
  for (int round = 0; round < 2; ++round) {
    b.undo();
    EXPECT_EQ(dumpDiff(b.dump(), before), "") << "undo " << round;
    EXPECT_TRUE(b.fontOf("A3").isBold()) << "bold before the request stays";
    EXPECT_FALSE(b.fontOf("A2").isBold());
    EXPECT_FALSE(b.fontOf("C2").isBold());
    b.redo();
    EXPECT_EQ(dumpDiff(b.dump(), after), "") << "redo " << round;
  }
}

TEST(MRangeFormats, AFaceTheCellsAlreadyHaveChangesAndJournalsNothing) {
  Book b;
  b.set("A1", "1");
  ASSERT_EQ(b.post(MRequest::setFontNameSize, faceArgs("Courier", 0, "A1..B2")), 0);
  std::string before = b.dump();
  // Counted after the first request, which did change the font, so only the repeated one could
  // raise it.
  int undoable = b.m->undoCount;
  ASSERT_EQ(b.post(MRequest::setFontNameSize, faceArgs("Courier", 0, "A1..B2")), 0);
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  EXPECT_EQ(b.m->undoCount.load(), undoable) << "nothing to undo";
  EXPECT_STREQ(b.fontOf("B2").getName(), "Courier");
}

TEST(MRangeFormats, BorderOutlineOfABlock) {
  Book b;
  // Mode 1 with code 1 draws the outline only: corners get two sides, edge cells such as C2 one,
  // and the inner C3 none.
  ASSERT_EQ(b.post(MRequest::setBorders, borderArgs("B2..D4", 1 | (1 << 2))), 0);
  EXPECT_EQ(borders(b, "B2"), L | T);
  EXPECT_EQ(borders(b, "C3"), 0);
  EXPECT_EQ(borders(b, "D4"), R | 1 << 6);
  EXPECT_EQ(borders(b, "C2"), T);
}

TEST(MRangeFormats, BorderCodesPerSide) {
  Book b;
  // Mode 0: left 1, right 4 (unchanged), top 6 (only where a border is), bottom 6.
  ASSERT_EQ(b.post(MRequest::setBorders, borderArgs("A1", 0 | (1 << 2) | (4 << 5) | (0 << 8) | (1 << 11))), 0);
  EXPECT_EQ(borders(b, "A1"), L | B);
  // Code 4 keeps the left border at 1, and code 6 turns the bottom from 1 into 2, giving 1 + 2 *
  // 64 = 129.
  ASSERT_EQ(b.post(MRequest::setBorders, borderArgs("A1", 0 | (4 << 2) | (4 << 5) | (6 << 8) | (6 << 11))), 0);
  EXPECT_EQ(borders(b, "A1"), L | (2 << 6)) << "code 6 leaves a side without a border, makes style 1 into 2";
  // Every line of a block: right and bottom everywhere, left on the first column, top on the
  // first row.
  ASSERT_EQ(b.post(MRequest::setBorders, borderArgs("C1..D2", 2 | (3 << 2))), 0);
  EXPECT_EQ(borders(b, "C1"), 3 * (L | R | T | B));
  // D2 has no left or top bits of its own, since those lines are the right of C2 and the bottom of
  // D1.
  EXPECT_EQ(borders(b, "D2"), 3 * (R | B));
  // Mode 3 changes nothing; a selection off the sheet layers is error 44.
  std::string before = b.dump();
  ASSERT_EQ(b.post(MRequest::setBorders, borderArgs("A1..D4", 3)), 0);
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  MSelectionArgs* off = borderArgs("A1", 1 | (1 << 2));
  // The layer word is changed only after the arguments are built, so the range itself stays a
  // valid A1.
  off->selection.layerWord = 0x10000;
  EXPECT_EQ(b.post(MRequest::setBorders, off), MERR_NOT_SHEET_TYPE);
}

}  // namespace
