// Display texts: number display by format code, display texts of every kind with their
// cache, texts of any length, width in the cell's font, spill extents, and several painters
// asking for the same cells' texts at once under the read lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/gpi/GpiTestSupport.h"
#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "formula/ErrorTag.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"

using namespace modeltest;
using vorn::test::gpi::Canvas;

namespace {

// Checks how cells turn their values into display text, how wide that text is and how many
// neighbouring columns it covers. Most tests work on a Sheet, whose cells are created and changed
// directly; the tests of row resets and of painters use a heap model and take its lock. Text,
// width and spill extent are kept with the cell, so a spill test sets the value first, then the
// width, and then computes the extent. A changed value drops what was kept, and the tests check
// that too.
constexpr uint32_t ALIGN_LEFT = 1u << 8, ALIGN_RIGHT = 2u << 8, ALIGN_CENTRE = 3u << 8;

// A model with helpers that act on it directly, without requests or locks. Creating a cell can
// move the other records of its row when the row grows, so a pointer kept across such a call may
// go stale.
struct Sheet {
  MModel m{nullptr};
  MCell* cell(int row, int col, int code = 0, uint32_t attributes = MFormat::DEFAULT_ATTRIBUTES) {
    MAddress a(row, col, 0);
    MCell* c = m.getOrCreateCell(&a, nullptr, 0);
    MFormat f;
    f.init();
    f.code = static_cast<uint16_t>(code);
    f.attributes = attributes;
    c->setFormat(static_cast<uint16_t>(m.addFormat(&f, nullptr, 0)));
    return c;
  }
  std::string display(MCell* c, int* isNumber = nullptr) {
    char buffer[MCell::DISPLAY_BUFFER];
    // The flag starts at -1, which is neither answer, so one left unset shows up in the caller's
    // check. The text may lie in the local buffer and is therefore copied before returning.
    int n = -1;
    std::string s = c->getDisplayText(&m, buffer, &n);
    if (isNumber != nullptr) *isNumber = n;
    return s;
  }
  std::string number(double v, int code) {
    char out[theFORMATBUFFER];
    // Filled with x and ended by hand, so a formatter that writes no terminator yields trailing x
    // characters instead of a lucky match.
    std::memset(out, 'x', sizeof out);
    out[sizeof out - 1] = '\0';
    m.formatNumber(v, code, out);
    return out;
  }
};

std::string tagOf(int code) {
  char tag[theSHORTERRORSIZE];
  getShortErrorString(code, tag);
  return tag;
}

TEST(MCellDisplay, NumbersAreShownByTheirFormatCode) {
  Sheet s;
  char date[theFORMATBUFFER], time[theFORMATBUFFER];
  // The expected date and time come from the formatters themselves, with the style number that the
  // codes carry: 0x631 ends in 0x31, which is 49, and 0x644 holds 4 below its 0x40 bit.
  formatDate(49, date, 36519);
  formatTime(4, time, 0.4375);
  // In the fixed styles the low digit gives the decimals: 0x202 shows 12.5 as 12.50 and 0x201
  // shows -3.456 as -3.5. A positive number in 0x442 ends in a space, while a negative one in
  // 0x440 stands in parentheses.
  const struct {
    double v;
    int code;
    std::string text;
  } cases[] = {
      {12.5, 0x000, "12.5"},         {12.5, 0x03F, "12.5"},         {12.5, 0x040, ""},
      {12.5, 0x080, ""},             {12.5, 0x0C0, ""},             {12.5, 0x1FF, ""},
      {12.5, 0x202, "12.50 "},       {-3.456, 0x201, "-3.5 "},      {1500, 0x243, "1.500e+03"},
      {0.05, 0x282, "5.00%"},        {12.5, 0x2C0, ""},             {12.5, 0x3FF, ""},
      {12.5, 0x402, "$12.50 "},      {12.5, 0x412, "12.50 "},       {1234.5, 0x442, "1,234.50 "},
      {-1234.5, 0x440, "(1,235)"},   {36519, 0x631, date},          {0.4375, 0x644, time},
      {12.5, 0x800, "12.5"},         {12.5, 0xFFF, "12.5"},         {12.5, 0x1000, "FormatError"},
      {12.5, 0x1234, "FormatError"},
      // General: twelve places at most, never past a double's fifteen digits.
      {0.1 + 0.2, 0x000, "0.3"},     {1.0 / 3.0, 0x000, "0.333333333333"},
      {123456789.123, 0x000, "123456789.123"},                        {1234567890123.0, 0x000, "1.23457E+12"},
  };
  for (const auto& k : cases) EXPECT_EQ(s.number(k.v, k.code), k.text) << std::hex << k.code;
  // By index: the format table's code.
  MCell* c = s.cell(0, 0, 0x202);
  char out[theFORMATBUFFER];
  s.m.formatNumberByIndex(c->getFormat(), 2, out);
  EXPECT_STREQ(out, "2.00 ");
}

TEST(MCellDisplay, DisplayTextsOfEveryKind) {
  Sheet s;
  // An array shows its first element: numbers holds 3.25 there, which 0x201 rounds to 3.3, and
  // none is never allocated, so it has no element to show.
  MValueArray numbers, texts, none;
  numbers.allocate(2, 2);
  numbers.setNumber(0, 0, 3.25, 0);
  texts.allocate(1, 1);
  texts.setString(0, 0, "inside");
  // The isNumber flag follows the stored value and not the text, so a hidden number still reports
  // 1 and a hidden label 0. In the text format a right-aligned label gets a double quote in front,
  // while a number gets no mark.
  const struct {
    const char* what;
    int code;
    uint32_t attributes;
    int kind;  // 0 error, 1 text, 2 number, 3..5 the arrays above
    const char* text;
    double number;
    std::string display;
    int isNumber;
  } cases[] = {
      {"label", 0, 0, 1, "abc", 0, "abc", 0},
      {"label, text format", 0x040, ALIGN_RIGHT, 1, "abc", 0, "\"abc", 0},
      {"number, text format", 0x040, 0, 2, nullptr, 12.5, "12.5", 1},
      {"label, hidden", 0x080, 0, 1, "abc", 0, "", 0},
      {"number, hidden", 0x080, 0, 2, nullptr, 12.5, "", 1},
      {"number, fixed", 0x202, 0, 2, nullptr, 12.5, "12.50 ", 1},
      {"zero, hide zero", 0x202, MFormat::HIDE_ZERO, 2, nullptr, 0, "", 1},
      {"tiny, hide zero", 0, MFormat::HIDE_ZERO, 2, nullptr, 1e-13, "", 1},
      {"two, hide zero", 0, MFormat::HIDE_ZERO, 2, nullptr, 2, "2", 1},
      {"error", 0, 0, 0, nullptr, 40, tagOf(40), 0},
      {"empty", 0x202, 0, 0, nullptr, 0, "", 0},
      {"array of numbers", 0x201, 0, 3, nullptr, 0, "3.3 ", 1},
      {"array of texts", 0, 0, 4, nullptr, 0, "inside", 0},
      {"array without elements", 0, 0, 5, nullptr, 0, "", 0},
      {"unknown code", 0x1001, 0, 2, nullptr, 1, "FormatError", 1},
      {"no-text code", 0x0C5, 0, 2, nullptr, 1, "", 1},
  };
  int row = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    MCell* c = s.cell(row++, 0, k.code, MFormat::PROTECTED | k.attributes);
    switch (k.kind) {
      // The number field carries the error code here; code 0 leaves the cell empty.
      case 0: c->setErrorValue(static_cast<int>(k.number)); break;
      case 1: c->setStringValue(k.text); break;
      case 2: c->setNumberValue(k.number); break;
      case 3: c->setValueArray(&numbers); break;
      case 4: c->setValueArray(&texts); break;
      default: c->setValueArray(&none); break;
    }
    int isNumber = -1;
    EXPECT_EQ(s.display(c, &isNumber), k.display);
    EXPECT_EQ(isNumber, k.isNumber);
    // Asked again: the same text (from the cache, where one is kept).
    EXPECT_EQ(s.display(c), k.display);
  }
}

TEST(MCellDisplay, TheCacheIsKeptUntilTheCellChanges) {
  Sheet s;
  MCell* c = s.cell(0, 0, 0x202);
  c->setNumberValue(1);
  char buffer[MCell::DISPLAY_BUFFER];
  // With arguments the call formats and stores the text if needed; without them it returns what is
  // stored, or null. Equal pointers therefore show that the text was not built anew elsewhere.
  const char* first = c->getDisplayText(&s.m, buffer, nullptr);
  EXPECT_EQ(c->getDisplayText(), first) << "cached in the cell";
  EXPECT_NE(first, buffer);
  EXPECT_EQ(c->getDisplayText(&s.m, buffer, nullptr), first);
  // From here on the pointer in first must not be read, since the text behind it is dropped.
  c->setNumberValue(2);
  EXPECT_EQ(c->getDisplayText(), nullptr) << "a new value drops the cache";
  EXPECT_STREQ(c->getDisplayText(&s.m, buffer, nullptr), "2.00 ");
  // A label needs no formatting: its own text is shown, nothing is copied.
  MCell* l = s.cell(1, 0);
  l->setStringValue("plain");
  EXPECT_EQ(l->getDisplayText(&s.m, buffer, nullptr), l->getString());
  // The workbook's own copies.
  MAddress a(0, 0, 0), none(7, 7, 0);
  char* copy = s.m.getCellDisplayText(&a);
  EXPECT_STREQ(copy, "2.00 ");
  MFree(copy);
  EXPECT_EQ(s.m.getCellDisplayText(&none), nullptr);
}

TEST(MCellDisplay, TextsOfAnyLengthAreShownWhole) {
  Sheet s;
  std::string label(65535, 'q');
  MCell* c = s.cell(0, 0, 0x040, MFormat::PROTECTED | ALIGN_CENTRE);
  c->setStringValue(label.c_str());
  EXPECT_EQ(s.display(c), "^" + label) << "the text format shows the edit text, far past any buffer";
  MAddress a(0, 0, 0);
  char* copy = s.m.getCellDisplayText(&a);
  // The 65,535 characters and the centre mark in front make 65,536.
  EXPECT_EQ(std::strlen(copy), 65536u);
  MFree(copy);
  // A formula in a text-format cell shows its formula text.
  std::string formula = "=B1";
  // The sum runs from B1 to B1499 and is 7,887 characters long.
  for (int i = 2; i < 1500; ++i) formula += "+B" + std::to_string(i);
  MCell* f = s.cell(1, 0, 0x040);
  f->setFromText(formula.c_str(), 0, &s.m, nullptr, 0);
  ASSERT_TRUE(f->hasFormula());
  EXPECT_EQ(s.display(f), formula);
}

// ---- Width and spill ----

TEST(MCellDisplay, TextWidthIsMeasuredInTheCellsFont) {
  Sheet s;
  Canvas canvas(64, 64);
  MDraw draw(canvas.ps, 1, 1.0f, 0);
  MCell* narrow = s.cell(0, 0);
  narrow->setStringValue("ii");
  MCell* wide = s.cell(1, 0);
  wide->setStringValue("WWWWWW");
  MCell* bold = s.cell(2, 0);
  // A changed copy is added as a new format; writing to the table's entry would change the font of
  // other cells with the same index.
  MFormat f = *s.m.formatTable.get(bold->getFormat());
  f.fontIndex = 1;  // the 14-point bold face
  bold->setFormat(static_cast<uint16_t>(s.m.addFormat(&f, nullptr, 0)));
  bold->setStringValue("WWWWWW");
  for (MCell* c : {narrow, wide, bold}) {
    EXPECT_EQ(c->getTextWidth(), MCell::UNMEASURED);
    c->measureText(&s.m, &draw);
  }
  EXPECT_GT(narrow->getTextWidth(), 0);
  EXPECT_GT(wide->getTextWidth(), narrow->getTextWidth());
  EXPECT_GT(bold->getTextWidth(), wide->getTextWidth()) << "measured in the cell's own font";
  // The longest label is measured without reading past it; its width stays a width.
  MCell* longest = s.cell(3, 0);
  longest->setStringValue(std::string(65535, 'W').c_str());
  longest->measureText(&s.m, &draw);
  // The width must neither equal the UNMEASURED marker nor wrap round to a small number.
  EXPECT_NE(longest->getTextWidth(), MCell::UNMEASURED);
  EXPECT_GT(longest->getTextWidth(), wide->getTextWidth());
  // A changed value must be measured again.
  wide->setStringValue("W");
  EXPECT_EQ(wide->getTextWidth(), MCell::UNMEASURED);
}

// A label of the given width (in units; columns are 72 wide) in row 0.
MCell* label(Sheet& s, int col, int width, uint32_t align = 0, int code = 0) {
  MCell* c = s.cell(0, col, code, MFormat::PROTECTED | align);
  c->setStringValue("label");
  // The width comes after the text because setting a value puts it back to UNMEASURED.
  c->setTextWidth(static_cast<uint16_t>(width));
  return c;
}

// Gives the columns covered to the left and right. No drawing is passed, so the label needs its
// width set before.
std::pair<int, int> spill(Sheet& s, MCell* c) {
  c->computeSpill(&s.m, nullptr);
  return {c->getSpillLeft(), c->getSpillRight()};
}

TEST(MCellDisplay, SpillExtentsFollowAlignmentAndNeighbours) {
  using P = std::pair<int, int>;
  {
    Sheet s;  // three columns wide in B, C empty, D filled: one column right
    // D is created first: the row then already reaches its last column, and adding B does not move
    // D's record.
    MCell* d = label(s, 3, 216, ALIGN_RIGHT);
    MCell* b = label(s, 1, 216);
    EXPECT_EQ(spill(s, b), P(0, 1));
    // D spilling left into C: B, computed first, keeps the column.
    EXPECT_EQ(spill(s, d), P(0, 0));
    EXPECT_EQ(b->getSpillRight(), 1);
  }
  {
    Sheet s;  // the other order: D first takes C, B is cut
    MCell* d = label(s, 3, 216, ALIGN_RIGHT);
    MCell* b = label(s, 1, 216);
    EXPECT_EQ(spill(s, d), P(1, 0));
    EXPECT_EQ(spill(s, b), P(0, 0));
    EXPECT_EQ(d->getSpillLeft(), 1);
  }
  {
    Sheet s;  // a computed extent that reaches into a new neighbour is cut back
    MCell* b = label(s, 1, 300);
    // 300 units are four whole columns of 72 and a part of a fifth, so four columns beyond B are
    // covered.
    EXPECT_EQ(spill(s, b), P(0, 4));
    MCell* d = label(s, 3, 216, ALIGN_RIGHT);
    b = s.m.findCell(MAddress(0, 1, 0));  // the row grew: its records moved
    // Computing D also rewrites B's stored extent, from 4 down to 1, so that it ends at C.
    EXPECT_EQ(spill(s, d), P(0, 0));
    EXPECT_EQ(b->getSpillRight(), 1);
  }
  // The counts follow from 72-unit columns: 200 units need two more columns, and centred they
  // leave 128 over, 64 on each side, which touches one column each way. A text of exactly 72
  // already takes another column. Extents stop at the sheet's start and, for the very long text,
  // at 254 columns, where 40000 units would reach 555.
  const struct {
    const char* what;
    int col, width;
    uint32_t align;
    int code;
    P expect;
  } alone[] = {
      {"fits its column", 5, 60, 0, 0, {0, 0}},
      {"exactly its column", 5, 72, 0, 0, {0, 1}},
      {"smart", 5, 200, 0, 0, {0, 2}},
      {"left", 5, 200, ALIGN_LEFT, 0, {0, 2}},
      {"right", 5, 200, ALIGN_RIGHT, 0, {2, 0}},
      {"centre", 5, 200, ALIGN_CENTRE, 0, {1, 1}},
      {"right in column A", 0, 200, ALIGN_RIGHT, 0, {0, 0}},
      {"right, not past the sheet's start", 2, 1000, ALIGN_RIGHT, 0, {2, 0}},
      {"very long", 5, 40000, 0, 0, {0, 254}},
      {"last column", theMAXCOL, 400, 0, 0, {0, 0}},
      {"alignment 4", 5, 200, 4u << 8, 0, {0, 0}},
      {"wrapped", 5, 200, MFormat::WRAP, 0, {0, 0}},
      {"hidden format", 5, 200, 0, 0x080, {0, 0}},
  };
  for (const auto& k : alone) {
    Sheet s;
    MCell* c = label(s, k.col, k.width, k.align, k.code);
    EXPECT_EQ(spill(s, c), k.expect) << k.what;
  }
  // Only labels spill; a computed extent is not computed again.
  Sheet s;
  s.cell(0, 8);  // the row's last record first: the pointers below stay valid
  MCell* n = label(s, 1, 400);
  n->setNumberValue(5);
  // Set to unknown so that computeSpill has to decide; a known extent would be kept as it is.
  n->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  EXPECT_EQ(spill(s, n), P(0, 0));
  MCell* l = label(s, 4, 400);
  // 400 units would reach five columns, so a result of 7 shows that the stored extent was kept.
  l->setSpill(0, 7);
  EXPECT_EQ(spill(s, l), P(0, 7));
  // An unmeasured label is measured first with the drawing given.
  Canvas canvas(64, 64);
  MDraw draw(canvas.ps, 1, 1.0f, 0);
  MCell* m = s.cell(0, 8);
  m->setStringValue(std::string(60, 'W').c_str());
  m->computeSpill(&s.m, &draw);
  EXPECT_NE(m->getTextWidth(), MCell::UNMEASURED);
  EXPECT_GT(m->getSpillRight(), 0);
}

TEST(MCellDisplay, EnteringTextOrAValueResetsTheSpillsOfItsRow) {
  MModel* model = new TestModel();
  model->setUp(nullptr);
  MSelection sel = sheetSelection(0, 0);
  auto enter = [&](int row, int col, const char* text) {
    auto* args = new MTextRangeArgs();
    args->address = MAddress(row, col, 0);
    args->setText(text);
    MException e;
    e._init();
    model->postRequest(1003, args, 0, &sel, &e, nullptr, nullptr);
    EXPECT_EQ(e.getErrorCode(), 0);
    e._destroy();
  };
  enter(0, 0, "a rather long label that spills");
  enter(0, 5, "x");
  enter(1, 0, "other row");
  // Known extents of 0 go into both rows, so that a reset to SPILL_UNKNOWN can be seen. The lock
  // is released before the next entry is posted.
  model->lock.writeLock();
  for (int row = 0; row < 2; ++row)
    for (MCell* c = model->rowFirstCell(row, 0); !c->isTrailer(); ++c) c->setSpill(0, 0);
  model->lock.writeUnlock();
  enter(0, 3, "y");
  model->lock.readLock();
  for (MCell* c = model->rowFirstCell(0, 0); !c->isTrailer(); ++c)
    EXPECT_EQ(c->getSpillRight(), MCell::SPILL_UNKNOWN) << "column " << c->address.col;
  EXPECT_EQ(model->rowFirstCell(1, 0)->getSpillRight(), 0) << "another row keeps its extents";
  model->lock.readUnlock();
  // A typed value is a new neighbour just as typed text is: the label beside it no longer
  // covers its column.
  enter(2, 0, "wide");
  model->lock.writeLock();
  MCell* wide = model->findCell(MAddress(2, 0, 0));
  wide->setTextWidth(200);
  wide->computeSpill(model, nullptr);
  EXPECT_GT(wide->getSpillRight(), 0);
  model->lock.writeUnlock();
  MValue v;
  v.setNumber(42, -1);
  auto* typed = new MTypedValueArgs();
  typed->address = MAddress(2, 1, 0);
  // Only the address of v is stored, so v has to outlive the request's use of it.
  typed->value = &v;
  MException e;
  e._init();
  model->postRequest(1074, typed, 0, &sel, &e, nullptr, nullptr);
  EXPECT_EQ(e.getErrorCode(), 0);
  e._destroy();
  model->lock.readLock();
  // Looked up again, as adding B3 can move the row's records. The entry must also have reset the
  // extent, or computeSpill would keep the old one.
  wide = model->findCell(MAddress(2, 0, 0));
  wide->computeSpill(model, nullptr);
  EXPECT_EQ(wide->getSpillRight(), 0) << "B3 holds a number now";
  model->lock.readUnlock();
  sel.free();
  model->cleanUp(nullptr);
  delete model;
}

// ---- Several painters ----

TEST(MCellDisplay, PaintersShareTheCacheUnderTheReadLock) {
  MModel* model = new MModel(nullptr);
  const int rows = 40, cols = 6;
  model->lock.writeLock();
  // Columns 0 to 4 hold numbers in two alternating formats and column 5 a label, so the painters
  // meet both formatted texts and a text that needs no formatting.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      MAddress a(r, c, 0);
      MCell* cell = model->getOrCreateCell(&a, nullptr, 1);
      MFormat f;
      f.init();
      f.code = static_cast<uint16_t>(c % 2 == 0 ? 0x202 : 0x442);
      cell->setFormat(static_cast<uint16_t>(model->addFormat(&f, nullptr, 1)));
      if (c == cols - 1) {
        cell->setStringValue("a label wider than its column");
        cell->setTextWidth(400);
      } else {
        cell->setNumberValue(r * 1000.5 + c);
      }
    }
  model->lock.writeUnlock();
  std::vector<std::string> expected;
  {
    char buffer[MCell::DISPLAY_BUFFER];
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        char out[theFORMATBUFFER];
        if (c == cols - 1) {
          expected.push_back("a label wider than its column");
        } else {
          // Expected texts come from formatNumber and not from the cells, which leaves the caches
          // unfilled for the first round. The text of row r and column c ends up at r * cols + c.
          model->formatNumber(r * 1000.5 + c, c % 2 == 0 ? 0x202 : 0x442, out);
          expected.push_back(out);
        }
      }
    (void)buffer;
  }
  std::atomic<int> wrong{0};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> painters;
    for (int t = 0; t < 4; ++t)
      painters.emplace_back([&, t] {
        char buffer[MCell::DISPLAY_BUFFER];
        model->lock.readLock();
        for (int i = 0; i < rows * cols; ++i) {
          // Painters start seven cells apart and wrap round, so each visits all 240 cells in a
          // shifted order; painter 3 starts at cell 21, which is row 3, column 3.
          int k = (i + t * 7) % (rows * cols);
          MCell* cell = model->findCell(MAddress(k / cols, k % cols, 0));
          const char* text = cell->getDisplayText(model, buffer, nullptr);
          if (expected[static_cast<size_t>(k)] != text) wrong++;
          // Spills are computed under the read lock too, so several painters may work on the same
          // cell's extent at once.
          cell->computeSpill(model, nullptr);
        }
        model->lock.readUnlock();
      });
    for (auto& p : painters) p.join();
    // The writer drops every cache between rounds, as a change of layout would.
    model->lock.writeLock();
    model->resetAllDisplayTexts();
    // The widths are set again after the reset because the painters pass no drawing to measure
    // with.
    for (int r = 0; r < rows; ++r) model->findCell(MAddress(r, cols - 1, 0))->setTextWidth(400);
    model->lock.writeUnlock();
  }
  EXPECT_EQ(wrong.load(), 0);
  delete model;
}

}  // namespace
