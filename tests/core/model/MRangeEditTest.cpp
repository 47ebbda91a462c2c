// Range editing: clear, clear special, convert, apply format, the fills, the automatic
// aggregate, the bound on created cells, the edit permission of every worker, and undo and
// redo of each request to identical dumps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EditTestSupport.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MJournalKinds.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"

using namespace edittest;

namespace {

// Pairs a base cell with a range for the fills that start from a base. The result is allocated
// here and handed on to a post; no test deletes it. The local range has to be freed by hand after
// the arguments are built.
MMoveArgs* baseArgs(const char* base, const char* where) {
  MAddress b = at(base);
  MRange r = block(where);
  auto* a = new MMoveArgs(&b, &r);
  r._free();
  return a;
}

// The mask names the text colour alone, so a worker must ignore the other fields of this format,
// although init has filled them in. The test of applied formats relies on this when it expects the
// alignment to stay.
MFormatArgs* formatArgs(const char* where, uint32_t colour) {
  MFormat f;
  f.init();
  f.textColor.rgb = colour;
  f.setMask = MFormat::SET_TEXT_COLOR;
  MRange r = block(where);
  auto* a = new MFormatArgs(&r, &f);
  r._free();
  return a;
}

// ---- Clear and clear special ----

TEST(MRangeEdit, ClearEmptiesValuesFormulasAndFormatsInsideTheRangeOnly) {
  Book b;
  int f = b.m->addFormat(&b.formatOf("A1"), nullptr, 0);
  b.set("A1", "1", f);
  b.set("B2", "=A1");
  b.set("C3", "\"x\"");
  ASSERT_EQ(b.post(MRequest::clearRange, rangeArgs("A1..B2")), 0);
  EXPECT_EQ(b.show(), "C3=\"x\"");
}

// In the expected text a cell shows as its content and then "/" with its format number if that is
// not 0. So "B1==A1" is B1 holding the formula =A1, and "C1=/1" is a cell that lost its string but
// kept format 1. For kind 0 it is the other way round: "t" stays and "/1" goes.
TEST(MRangeEdit, ClearSpecialTakesOnlyItsKind) {
  struct Case {
    int kind;
    const char* left;
  } cases[] = {
      {1, "B1==A1 C1=/1"},              // values: formula cells untouched
      {2, "A1=5 C1=\"t\"/1 D1=7"},       // formulas: the formula cell empties
      {3, "A1=5 B1==A1 C1=/1 D1=7"},     // strings
      {4, "B1==A1 C1=\"t\"/1"},          // numbers
      {0, "A1=5 B1==A1 C1=\"t\" D1=7"},  // formats
  };
  for (const Case& c : cases) {
    Book b;
    MFormat g = b.formatOf("A1");
    // The changed colour makes this format differ from the one A1 has, so it gets an entry of its
    // own, number 1 in the expected texts.
    g.textColor.rgb = 0xFF;
    int f = b.m->addFormat(&g, nullptr, 0);
    b.set("A1", "5");
    b.set("B1", "=A1");
    b.set("C1", "\"t\"", f);
    b.set("D1", "7");
    ASSERT_EQ(b.post(MRequest::clearSpecial, rangeArgs("A1..D1", c.kind)), 0);
    EXPECT_EQ(b.show(), c.left) << "kind " << c.kind;
  }
}

// ---- Conversions ----

TEST(MRangeEdit, TextToNumbersTakesOnlyLabelsThatReadWhollyAsANumber) {
  Book b;
  b.set("A1", "\"12\"");
  b.set("A2", "\"abc\"");
  b.set("A3", "\"12abc\"");
  b.set("A4", "\"5%\"");
  // Conversion 1 turns labels into numbers. "12abc" starts with a number but does not end with it,
  // so it stays a label, while "5%" is read as 0.05.
  ASSERT_EQ(b.post(MRequest::convertCells, rangeArgs("A1..A4", 1)), 0);
  EXPECT_EQ(b.content("A1"), "12");
  EXPECT_EQ(b.content("A2"), "\"abc\"");
  EXPECT_EQ(b.content("A3"), "\"12abc\"");
  EXPECT_EQ(b.content("A4"), "0.05");
  // The parser's hint becomes the number format of the converted cell.
  EXPECT_NE(b.formatOf("A4").code, 0);
  EXPECT_EQ(b.formatOf("A1").code, 0);
}

TEST(MRangeEdit, NumbersToTextKeepWhatIsShownAndSkipNumbersShownEmpty) {
  Book b;
  b.set("A1", "2.5");
  MFormat hidden = b.formatOf("A2");
  hidden.attributes |= 0x80000;  // hide zero
  int f = b.m->addFormat(&hidden, nullptr, 0);
  b.set("A2", "0", f);
  // Conversion 2 stores the displayed text as a label. The 0 in A2 is displayed as nothing, so
  // converting it would lose the value.
  ASSERT_EQ(b.post(MRequest::convertCells, rangeArgs("A1..A2", 2)), 0);
  EXPECT_EQ(b.content("A1"), "\"2.5\"");
  EXPECT_EQ(b.content("A2"), "0") << "a number shown as nothing stays a number";
}

TEST(MRangeEdit, CaseConversionsAndFormulasToValues) {
  Book b;
  b.set("A1", "\"hello wORLD\"");
  b.set("B1", "=1+2");
  // Conversion 5 raises the first letter of each word and lowers the rest, so "wORLD" becomes
  // "World". Conversion 3, used next on the result, raises every letter.
  ASSERT_EQ(b.post(MRequest::convertCells, rangeArgs("A1", 5)), 0);
  EXPECT_EQ(b.content("A1"), "\"Hello World\"");
  ASSERT_EQ(b.post(MRequest::convertCells, rangeArgs("A1", 3)), 0);
  EXPECT_EQ(b.content("A1"), "\"HELLO WORLD\"");
  // B1 gets its result by hand, under the write lock, so that conversion 0 has a value to keep in
  // place of the formula without a recalculation first.
  b.m->lock.writeLock();
  b.m->findCell(at("B1"))->setNumberValue(3);
  b.m->lock.writeUnlock();
  ASSERT_EQ(b.post(MRequest::convertCells, rangeArgs("B1", 0)), 0);
  EXPECT_EQ(b.content("B1"), "3");
}

// ---- Apply a format ----

TEST(MRangeEdit, ApplyFormatMergesOnlyTheGivenPartAndSharesOneNewFormat) {
  Book b;
  MFormat right = b.formatOf("A1");
  // The alignment is a field inside the attributes that starts at bit 8. Its old bits are cleared
  // before 2 is put in, or the two values would mix.
  right.attributes = (right.attributes & ~MFormat::HALIGN) | (2u << 8);
  int f = b.m->addFormat(&right, nullptr, 0);
  b.set("A1", "1", f);
  b.set("A2", "2");
  // Counted after the right-aligned format was added, so the later difference covers only what the
  // request itself adds.
  int before = b.m->formatTable.count;
  ASSERT_EQ(b.post(MRequest::applyFormat, formatArgs("A1..A3", 0xABCDEF)), 0);
  EXPECT_EQ(b.formatOf("A1").textColor.rgb, 0xABCDEFu);
  EXPECT_EQ((b.formatOf("A1").attributes & MFormat::HALIGN) >> 8, 2u) << "the alignment stays";
  EXPECT_EQ(b.formatOf("A2").textColor.rgb, 0xABCDEFu);
  // A3 did not exist: it is created with the format; A2 and A3 share one new entry.
  EXPECT_EQ(b.m->findCell(at("A2"))->getFormat(), b.m->findCell(at("A3"))->getFormat());
  // One new entry is for A1, which joins the colour with its right alignment; the other is the one
  // A2 and A3 share.
  EXPECT_EQ(b.m->formatTable.count, before + 2);
}

// ---- Fills ----

TEST(MRangeEdit, FillDownCopiesTheTopCellSoRelativeReferencesFollow) {
  // The 9 in A2 shows that a fill overwrites what the range holds. The formula moves three rows
  // from A1 to A4, so B1 becomes B4.
  Book b;
  b.set("A1", "=B1*2");
  b.set("A2", "9");
  ASSERT_EQ(b.post(MRequest::fillDown, rangeArgs("A1..A4")), 0);
  EXPECT_EQ(b.content("A2"), "=B2*2");
  EXPECT_EQ(b.content("A4"), "=B4*2");
  b.set("C1", "\"r\"");
  // Each row is filled from its own first column. Row 1 takes "r" from C1, while row 2 starts from
  // the empty C2, so E2 has no content.
  ASSERT_EQ(b.post(MRequest::fillRight, rangeArgs("C1..E2")), 0);
  EXPECT_EQ(b.content("E1"), "\"r\"");
  EXPECT_EQ(b.content("E2"), "");
}

// References shift by the distance from the base, and the base keeps its own formula. C3 lies one
// row and one column from B2, so A1 becomes B2.
TEST(MRangeEdit, FillWithBaseCopiesTheBaseIntoEveryOtherCell) {
  Book b;
  b.set("B2", "=A1");
  ASSERT_EQ(b.post(MRequest::fillWithBase, baseArgs("B2", "B2..C3")), 0);
  EXPECT_EQ(b.content("B2"), "=A1");
  EXPECT_EQ(b.content("C3"), "=B2");
}

// A number source gives a chain in which each cell refers to the one before it: A3 names A2, not
// A1. A formula source gives SAME with an absolute address, so every filled cell names the source
// directly.
TEST(MRangeEdit, SmartFillsMakeTheSameAndNextForms) {
  struct Case {
    int code;
    const char* where;
    const char* source;
    std::vector<std::pair<const char*, const char*>> want;
  } cases[] = {
      {MRequest::fillSmartDown, "A1..A3", "1", {{"A2", "=NEXT(A1)"}, {"A3", "=NEXT(A2)"}}},
      {MRequest::fillSmartDown, "A1..A3", "=B1", {{"A2", "=SAME([$A]$A$1)"}, {"A3", "=SAME([$A]$A$1)"}}},
      {MRequest::fillSmartRight, "A1..C1", "1", {{"B1", "=NEXT(A1)"}, {"C1", "=NEXT(B1)"}}},
  };
  for (const Case& c : cases) {
    Book b;
    b.set("A1", c.source);
    ASSERT_EQ(b.post(c.code, rangeArgs(c.where)), 0);
    for (const auto& w : c.want) EXPECT_EQ(b.content(w.first), w.second) << c.code << " " << c.source;
  }
}

// The row decides first: a cell outside the base's row refers one row toward it, and only cells in
// that row refer sideways. So A1 names A2, which in turn names B2. In the single-cell case B5
// names its neighbour B4, though B4 is empty and the base is B2.
TEST(MRangeEdit, SmartFillWithBaseNamesTheNeighbourTowardTheBase) {
  Book b;
  b.set("B2", "7");
  ASSERT_EQ(b.post(MRequest::fillSmartWithBase, baseArgs("B2", "A1..C3")), 0);
  EXPECT_EQ(b.content("B1"), "=NEXT(B2)");  // above: refers below
  EXPECT_EQ(b.content("A2"), "=NEXT(B2)");  // left: refers right
  EXPECT_EQ(b.content("C2"), "=NEXT(B2)");  // right: refers left
  EXPECT_EQ(b.content("B3"), "=NEXT(B2)");  // below: refers above
  EXPECT_EQ(b.content("A1"), "=NEXT(A2)");  // a row above: the cell below it
  EXPECT_EQ(b.content("C3"), "=NEXT(C2)");
  // One cell: entered as typed, naming the next cell toward the base.
  Book one;
  one.set("B2", "7");
  ASSERT_EQ(one.post(MRequest::fillSmartWithBase, baseArgs("B2", "B5")), 0);
  EXPECT_EQ(one.content("B5"), "=NEXT(B4)");
}

// ---- Automatic aggregate ----

TEST(MRangeEdit, AggregateSumsTheRunAboveElseLeftElseNothing) {
  // Argument 0 gives SUM and 5 gives MAX. A4 has the run A1:A3 above it. Nothing lies above F5, so
  // the run D5:E5 to its left is taken. H9 has neither, and the request succeeds without creating
  // the cell.
  Book b;
  b.set("A1", "1");
  b.set("A2", "2");
  b.set("A3", "3");
  b.set("D5", "4");
  b.set("E5", "5");
  ASSERT_EQ(b.post(MRequest::insertAggregate, rangeArgs("A4", 0)), 0);
  EXPECT_EQ(b.content("A4"), "=SUM(A1:A3)");
  ASSERT_EQ(b.post(MRequest::insertAggregate, rangeArgs("F5", 5)), 0);
  EXPECT_EQ(b.content("F5"), "=MAX(D5:E5)");
  ASSERT_EQ(b.post(MRequest::insertAggregate, rangeArgs("H9", 0)), 0);
  EXPECT_EQ(b.content("H9"), "<none>");
}

// Row 3 of the box is empty, so it takes one sum for each column over the two rows above. Column C
// already holds values in rows 1 and 2, so no row sums are written there.
TEST(MRangeEdit, AggregateOverABoxFillsTheEmptyLastRow) {
  Book b;
  for (const char* c : {"A1", "B1", "C1", "A2", "B2", "C2"}) b.set(c, "1");
  ASSERT_EQ(b.post(MRequest::insertAggregate, rangeArgs("A1..C3", 0)), 0);
  EXPECT_EQ(b.content("A3"), "=SUM(A1:A2)");
  EXPECT_EQ(b.content("C3"), "=SUM(C1:C2)");
  EXPECT_EQ(b.content("C1"), "1") << "the full last column stays";
}

// ---- File name and layer protection ----

TEST(MRangeEdit, FileNameIsKeptAndMarksTheWorkbookNamed) {
  Book b;
  b.postQuiet(MRequest::setFileName, new MTextArgs("/tmp/book.vrn"));
  EXPECT_STREQ(b.m->getFileName(), "/tmp/book.vrn");
  EXPECT_EQ(b.m->named.load(), 1);
}

// Undoing one journal writes the opposite step into the second, and undoing that one acts as the
// redo. The last call passes no journal, so nothing further is recorded.
TEST(MRangeEdit, LayerProtectFlagJournalsAndUndoes) {
  Book b;
  MJournal journal(b.m, &b.sel);
  EXPECT_EQ(b.m->setLayerProtectFlag(0, 1, &journal, nullptr), 0);
  EXPECT_EQ(b.layer(0)->protection, 1);
  MJournal redo(b.m, &b.sel);
  MChange change;
  journal.undo(&change, &redo);
  EXPECT_EQ(b.layer(0)->protection, 0);
  redo.undo(&change, nullptr);
  EXPECT_EQ(b.layer(0)->protection, 1);
  b.m->readOnly = 1;
  // The read-only model refuses the change even when neither a journal nor an error holder is
  // passed, and the flag keeps its value.
  EXPECT_EQ(b.m->setLayerProtectFlag(0, 0, nullptr, nullptr), MERR_MODEL_READ_ONLY);
  EXPECT_EQ(b.layer(0)->protection, 1);
}

// ---- The bound on created cells ----

TEST(MRangeEdit, ARequestThatWouldCreateTooManyCellsIsRefusedBeforeAnyChange) {
  Book b;
  b.m->cellCreationLimit = 1000;
  std::string before = b.dump();
  // Rows are dense to their last column: one cell at column 999 would create 1000 of them.
  EXPECT_EQ(b.post(MRequest::applyFormat, formatArgs("ALL1..ALL2", 0xFF)), MERR_GENERAL);
  EXPECT_EQ(b.post(MRequest::fillDown, rangeArgs("A1..A1001")), MERR_GENERAL);
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  // The limit itself is allowed: 1,000 cells pass where 1,001 were refused above. The dump is
  // compared before this line because this fill does change the book.
  EXPECT_EQ(b.post(MRequest::fillDown, rangeArgs("A1..A1000")), 0);
}

TEST(MRangeEdit, BoldOnAWholeLayerIsRefusedAtOnce) {
  Book b;
  b.set("A1", "1");
  std::string before = b.dump();
  MAddress first(0, 0, 0), last(theMAXROW, theMAXCOL, 0);
  MRange whole;
  whole.init(&first, &last);
  MException error;
  error._init();
  // Posted directly with its own error holder, because the test reads the detail text as well as
  // the code. The holder has to stay alive until drain has returned and both have been checked.
  b.m->postRequest(MRequest::setFontStyle, new MRangeArgs(&whole, 1), 0, &b.sel, &error, nullptr, nullptr);
  b.m->drain();
  EXPECT_EQ(error.getErrorCode(), MERR_GENERAL);
  ASSERT_NE(error.getErrorDetail(), nullptr);
  EXPECT_NE(std::strstr(error.getErrorDetail(), "50000000"), nullptr) << error.getErrorDetail();
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  error._destroy();
  whole._free();
}

// ---- Permission: every worker, errors 33, 32 and 31, with and without a holder ----

struct Worker {
  const char* name;
  std::function<MRequestArgs*()> args;
  int code;
};

// One list serves both the refusal test and the undo test. An entry must therefore succeed on an
// open book and visibly change its dump, since the undo test fails a worker that changes nothing.
// Add a new worker here to have it covered by both.
std::vector<Worker> workers() {
  MFont font;
  // The applyFont entry captures this font by value. The entries are called after this function
  // has returned, when a reference to the local would no longer be valid.
  font.init("14.Courier");
  return {
      {"clearRange", [] { return rangeArgs("A1..B2"); }, MRequest::clearRange},
      {"clearSpecial", [] { return rangeArgs("A1..B2", 1); }, MRequest::clearSpecial},
      {"convertCells", [] { return rangeArgs("A1..B2", 3); }, MRequest::convertCells},
      {"insertAggregate", [] { return rangeArgs("B2", 0); }, MRequest::insertAggregate},
      {"applyFormat", [] { return formatArgs("A1..B2", 0xFF); }, MRequest::applyFormat},
      {"fillDown", [] { return rangeArgs("A1..B2"); }, MRequest::fillDown},
      {"fillRight", [] { return rangeArgs("A1..B2"); }, MRequest::fillRight},
      {"fillWithBase", [] { return baseArgs("A1", "A1..B2"); }, MRequest::fillWithBase},
      {"fillSmartDown", [] { return rangeArgs("A1..B2"); }, MRequest::fillSmartDown},
      {"fillSmartRight", [] { return rangeArgs("A1..B2"); }, MRequest::fillSmartRight},
      {"fillSmartWithBase", [] { return baseArgs("A1", "A1..B2"); }, MRequest::fillSmartWithBase},
      {"setColWidths", [] { return rangeArgs("A1..B2", 90); }, MRequest::setColWidths},
      {"setRowHeights", [] { return rangeArgs("A1..B2", 30); }, MRequest::setRowHeights},
      {"fitColWidths", [] { return rangeArgs("A1..B2"); }, MRequest::fitColWidths},
      {"fitRowHeights", [] { return rangeArgs("A1..B2"); }, MRequest::fitRowHeights},
      {"applyFont", [font] {
         MRange r = block("A1..B2");
         auto* a = new MFontRangeArgs(&font, &r);
         r._free();
         return a;
       }, MRequest::applyFont},
      {"setFontNameSize", [] {
         auto* a = new MTextRangeArgs();
         a->setText("Courier");
         a->first = 20;
         a->range = block("A1..B2");
         return a;
       }, MRequest::setFontNameSize},
      {"setFontStyle", [] { return rangeArgs("A1..B2", 1); }, MRequest::setFontStyle},
      {"setBorders", [] {
         MSelection s = modeltest::sheetSelection(0, 0);
         MAddress b2 = at("B2");
         s.range.addRange(&b2);
         auto* a = new MSelectionArgs(&s, 2 | (1 << 2));
         s.free();
         return a;
       }, MRequest::setBorders},
      {"replaceInCell", [] {
         auto* a = new MTextRangeArgs();
         a->setText("1");
         a->setSecondText("2");
         // This worker takes a single cell through the address, while findAndReplace below takes a
         // range. Both replace "1" with "2", which the sample books contain in A1.
         a->address = at("A1");
         return a;
       }, MRequest::replaceInCell},
      {"findAndReplace", [] {
         auto* a = new MTextRangeArgs();
         a->setText("1");
         a->setSecondText("2");
         a->range = block("A1..B2");
         return a;
       }, MRequest::findAndReplace},
  };
}

// Runs each worker against each of the three blocks, with and without an error holder. Each block
// is set on its own in a new book, so the code returned can only come from that block and no
// earlier run can hide a change.
TEST(MRangeEdit, EveryWorkerRefusedChangesNothingWithOrWithoutAnErrorHolder) {
  struct Refusal {
    const char* what;
    int code;
    std::function<void(Book&)> make;
  } refusals[] = {
      {"read-only model", MERR_MODEL_READ_ONLY, [](Book& b) { b.m->readOnly = 1; }},
      {"read-only layer", MERR_LAYER_READ_ONLY, [](Book& b) { b.layer(0)->readOnly = 1; }},
      {"protected cells", MERR_PROTECTED, [](Book& b) { b.layer(0)->protection = 1; }},
  };
  for (const Worker& w : workers()) {
    for (const Refusal& r : refusals) {
      for (bool holder : {true, false}) {
        Book b;
        b.set("A1", "1");
        b.set("A2", "\"abc\"");
        b.set("B1", "=A1");
        // The block is set after the cells are filled in, so that it cannot get in the way of
        // preparing the book, and before the dump, so that the block itself does not count as a
        // change.
        r.make(b);
        std::string before = b.dump();
        // The first column's width and the first row's height are compared directly too, since
        // several workers change sizes and not contents.
        int widthBefore = b.layer(0)->getColSize(0);
        int heightBefore = b.layer(0)->getRowSize(0);
        if (holder) {
          EXPECT_EQ(b.post(w.code, w.args()), r.code) << w.name << " " << r.what;
        } else {
          // Without a holder there is no code to read, so the unchanged book is the only evidence
          // of the refusal.
          b.postQuiet(w.code, w.args());
        }
        EXPECT_EQ(dumpDiff(b.dump(), before), "") << w.name << " " << r.what << (holder ? " with" : " without") << " holder";
        EXPECT_EQ(b.layer(0)->getColSize(0), widthBefore) << w.name;
        EXPECT_EQ(b.layer(0)->getRowSize(0), heightBefore) << w.name;
      }
    }
  }
}

// ---- Undo and redo to identical dumps ----

// ---- The journal of cells that held nothing ----

// Steps on the cells of a book with one journal: "j A1" journals the cell as a worker does
// before changing it (a cell holding nothing is noted for a run), "s A1 5" stores a number.
void runSteps(Book& b, MJournal& j, const std::vector<std::string>& steps) {
  for (const std::string& step : steps) {
    const char kind = step[0];
    std::string rest = step.substr(2);
    std::string where = rest.substr(0, rest.find(' '));
    MAddress a = at(where.c_str());
    b.m->lock.writeLock();
    // The cell is created for a "j" step too, so journalCell is given a cell that exists but holds
    // nothing, as it is when a worker is about to fill it.
    MCell* c = b.m->getOrCreateCell(&a, nullptr, 1);
    if (kind == 'j') rangeSupport::journalCell(b.m, &j, c);
    else c->setNumberValue(std::atof(rest.substr(rest.find(' ') + 1).c_str()));
    b.m->lock.writeUnlock();
  }
}

// A run covers neighbouring empty cells of one row in one layer. With B1 stored, journaling A1, B1
// and C1 gives a run, a whole cell and a second run: 3 elements. A format alone makes a cell count
// as stored. Journaling A1 again after it got a value adds a whole record, so undo passes back
// through that value before it empties the cell.
TEST(MRangeEdit, CellsThatHeldNothingJournalAsRunsKeptInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> before;  // cell, value (format 1 when "f")
    std::vector<std::string> steps;
    int elements;  // how many elements the journal holds
  };
  const std::vector<Case> cases = {
      {"a row of three is one element", {}, {"j A1", "j B1", "j C1", "s A1 1", "s B1 2", "s C1 3"}, 1},
      {"a cell journaled again once it holds a value", {}, {"j A1", "s A1 1", "j A1", "s A1 2"}, 2},
      {"noted twice while still empty", {}, {"j B2", "j B2", "j C2", "s B2 1", "s C2 1"}, 1},
      {"a gap, another row and another layer part runs",
       {},
       {"j A1", "j C1", "j A2", "j 2:A2", "s A1 1", "s C1 1", "s A2 1", "s 2:A2 1"},
       4},
      {"stored values and a format are recorded whole",
       {{"A1", "5"}, {"B1", "f"}},
       {"j A1", "j B1", "j C1", "j D1", "s A1 1", "s B1 2", "s C1 3", "s D1 4"},
       3},
      {"a run is cut by a stored cell and starts again", {{"B1", "7"}}, {"j A1", "j B1", "j C1", "s B1 1", "s C1 1"}, 3},
  };
  for (const Case& k : cases) {
    Book b;
    b.addLayer();
    for (const auto& [where, what] : k.before) {
      // An "f" stands for a cell without content that carries format 1.
      if (std::string(what) == "f") b.set(where, "", 1);
      else b.set(where, what);
    }
    const std::string before = b.dump();
    MJournal j(b.m, nullptr);
    runSteps(b, j, k.steps);
    const std::string after = b.dump();
    // Count the elements by walking the chain from the newest, as undo does.
    int count = 0;
    {
      // The walk uses a copy of the bytes, so seeking and reading do not move the position of the
      // journal that is undone afterwards.
      MJournal copy(b.m, nullptr);
      copy.write(j.getBuffer(), j.getStreamLen());
      int at = 0;
      while (at < j.getStreamLen()) {
        ++count;
        // An element has its kind at byte 8 and its data from byte 12. A created cell adds 4 bytes
        // for the address; a run adds 8, for the address and the count. A run at offset 0
        // therefore ends at 20, where the next element starts.
        copy.seek(at + 8);
        uint32_t kind = copy.readLong();
        if (kind == MJournalKind::cellCreated) at += 12 + 4;
        else if (kind == MJournalKind::emptyCellRun) at += 12 + 8;
        else if (kind == MJournalKind::cell) {
          // The record's length: read it back.
          MCell cell;
          cell.initEmpty();
          // A whole cell has no fixed length, so it is read in full and the position after it is
          // taken as the start of the next element.
          cell.readCurrent(&copy, b.m);
          cell.free(nullptr);
          at = copy.getPos();
        } else {
          ADD_FAILURE() << k.name << ": unexpected kind " << kind;
          // An unknown kind gives no length to step over, so the walk has to stop here or it would
          // loop on the same offset forever.
          break;
        }
      }
    }
    EXPECT_EQ(count, k.elements) << k.name;
    MJournal redo(b.m, nullptr);
    MChange change;
    j.undo(&change, &redo);
    EXPECT_EQ(dumpDiff(b.dump(), before), "") << k.name << " undo";
    redo.undo(&change, nullptr);
    EXPECT_EQ(dumpDiff(b.dump(), after), "") << k.name << " redo";
  }
}

// The run starts at B2, so even a count of 4 reaches D2. Larger counts must end with the row: A1
// and A3 stay whatever the number. The redo has to bring back both B2 and D2, because the next
// count uses the same book.
TEST(MRangeEdit, ARunWithADamagedCountEmptiesOnlyTheRowsStoredCells) {
  Book b;
  b.set("A1", "1");
  b.set("B2", "2");
  b.set("D2", "4");
  b.set("A3", "3");
  for (uint32_t n : {4u, 1000000u, 0xFFFFFFFFu}) {
    MJournal j(b.m, nullptr);
    // Writes the element by hand in the order undo reads it: the kind, the address of the first
    // cell, then the count.
    j.beginElement(b.m, MJournalKind::emptyCellRun);
    MAddress from = at("B2");
    from.write(&j);
    j.writeLong(n);
    j.endElement();
    // A run on a row that stores nothing.
    j.beginElement(b.m, MJournalKind::emptyCellRun);
    MAddress none = at("A50");
    none.write(&j);
    j.writeLong(n);
    j.endElement();
    MJournal redo(b.m, nullptr);
    MChange change;
    j.undo(&change, &redo);
    EXPECT_EQ(b.show(), "A1=1 A3=3") << n;
    redo.undo(&change, nullptr);
    EXPECT_EQ(b.show(), "A1=1 B2=2 D2=4 A3=3") << n;
  }
}

// The fills are called directly on the model and not posted, so that the test owns the journal and
// can measure it.
TEST(MRangeEdit, FillsIntoEmptyCellsWriteLessThanAnElementACell) {
  using Fill = void (MModel::*)(const MRange*, int, MChange*, MJournal*, MException*);
  const std::vector<std::pair<const char*, Fill>> fills = {
      {"fill down", &MModel::fillDown}, {"smart fill down", &MModel::fillSmartDown},
      {"fill right", &MModel::fillRight}, {"smart fill right", &MModel::fillSmartRight}};
  for (const auto& [what, fill] : fills) {
    Book b;
    // The first three cells are the sources for filling down, and A1 to A3 those for filling
    // right, so one book serves all four fills.
    for (const char* top : {"A1", "B1", "C1", "A2", "A3"}) b.set(top, "1");
    const std::string before = b.dump();
    MRange r = block("A1..C300");
    MJournal j(b.m, nullptr);
    MChange change;
    (b.m->*fill)(&r, -1, &change, &j, nullptr);
    r._free();
    const std::string after = b.dump();
    EXPECT_NE(after, before) << what;
    // 900 cells, nearly all of them empty before: a run a row, not an element a cell.
    EXPECT_LT(j.getStreamLen(), 900 * 16) << what;
    MJournal redo(b.m, nullptr);
    j.undo(&change, &redo);
    EXPECT_EQ(dumpDiff(b.dump(), before), "") << what;
    redo.undo(&change, nullptr);
    EXPECT_EQ(dumpDiff(b.dump(), after), "") << what;
  }
}

TEST(MRangeEdit, EveryRequestUndoesAndRedoesToIdenticalDumps) {
  for (const Worker& w : workers()) {
    Book b;
    b.set("A1", "1");
    // This text gives several workers something to change: small letters for the conversion to
    // capitals and a "1" for the replacement.
    b.set("A2", "\"abc 1\"");
    b.set("B1", "=A1");
    // C5 lies outside the ranges the workers are given, so a request or an undo that reaches too
    // far shows up in the dump.
    b.set("C5", "4");
    // Recalculated before the first dump, so that B1 already has its result and a later
    // calculation does not appear as a difference.
    b.recalc();
    std::string before = b.dump();
    ASSERT_EQ(b.post(w.code, w.args()), 0) << w.name;
    std::string after = b.dump();
    EXPECT_NE(dumpDiff(after, before), "") << w.name << " changed nothing";
    // The second round shows that undo and redo each leave behind what the other needs, and not
    // just once.
    for (int round = 0; round < 2; ++round) {
      b.undo();
      EXPECT_EQ(dumpDiff(b.dump(), before), "") << w.name << " undo " << round;
      b.redo();
      EXPECT_EQ(dumpDiff(b.dump(), after), "") << w.name << " redo " << round;
    }
  }
}

}  // namespace
