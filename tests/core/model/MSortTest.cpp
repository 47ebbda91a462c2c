// Sorting the rows or columns of a block (request 1067) and the replay of its reordering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MoveTestSupport.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"

using namespace movetest;

namespace {

struct Cell {
  const char* where;
  const char* what;
};

// Enters the cells in list order through the sheet; a later entry for the same address would be
// set after the earlier one.
void fill(Sheet& s, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) s.set(c.where, c.what);
}

// Posts request 1067 for the block. The number of keys comes from the keys vector, so dirs needs
// at least as many entries. Without a holder the result is always 0, whatever happened, and the
// caller has to look at the sheet to learn whether the sort was done.
int sort(Sheet& s, const MRange& r, int header, int byColumns, std::vector<int32_t> keys, std::vector<int32_t> dirs,
         bool holder = true) {
  auto* args = new MSortArgs(&r, header, byColumns, static_cast<int32_t>(keys.size()), keys.data(), dirs.data());
  if (!holder) {
    s.postQuiet(1067, args);
    return 0;
  }
  return s.post(1067, args);
}

// The same for a block given as text; the range is built here and freed once the error code has
// been saved.
int sort(Sheet& s, const char* where, int header, int byColumns, std::vector<int32_t> keys,
         std::vector<int32_t> dirs) {
  MRange r = block(where);
  int e = sort(s, r, header, byColumns, keys, dirs);
  r._free();
  return e;
}

TEST(MSort, RowsDescendingMoveWholeRecordsAndUndoToTheSameCells) {
  Sheet s;
  int f = s.addFormat(false);
  fill(s, {{"A1", "3"}, {"A2", "1"}, {"A3", "2"}, {"B1", "=A1"}, {"B2", "=A2"}, {"B3", "=A3"}, {"D1", "=A1"}});
  // A2 is entered a second time with a format, so the test can see the format travel with its
  // cell: it shows up as the "/1" of A3 after the sort.
  s.set("A2", "1", f);
  std::string before = s.dump();
  ASSERT_EQ(sort(s, "A1..B3", 0, 0, {0}, {-1}), 0);
  // Each row's cells travel together; the formulas keep their relative references, so each
  // still reads its own row.  D1, outside the block, is not rewritten.
  const std::string sorted = "A1=3 B1==A1 D1==A1 A2=2 B2==A2 A3=1/1 B3==A3";
  EXPECT_EQ(s.show(), sorted);
  std::string after = s.dump();
  // The second round replays what the first undo and redo journaled in their turn, so an inverse
  // that is only right once would show up here.
  for (int round = 0; round < 2; ++round) {
    s.undo();
    EXPECT_EQ(s.dump(), before) << round;
    s.redo();
    EXPECT_EQ(s.dump(), after) << round;
  }
}

TEST(MSort, JournalElementHoldsTheCornersAndEachOldRowsNewPlace) {
  modeltest::TestModel m;
  MSelection sel = modeltest::sheetSelection(0, 0);
  double values[] = {3, 1, 2};
  for (int r = 0; r < 3; ++r) {
    MAddress a(r + 1, 1, 0);  // B2..B4 under a header in B1
    m.getOrCreateCell(&a, nullptr, 0)->setNumberValue(values[r]);
  }
  MAddress b1(0, 1, 0), b4(3, 1, 0);
  // The flag is set on the first corner only so that the journal can be checked for a corner
  // without it.
  b1.setRowAbs(true);
  MRange r;
  r.init(&b1, &b4);
  int32_t key = 0, dir = -1;
  MJournal journal(&m, &sel);
  MException error;
  error._init();
  // With the header off, the sorted block is B2..B4. Key 0 is therefore column B: key offsets
  // count from the block's first column, not from the sheet's.
  m.sortRange(&r, 1, 0, 1, &key, &dir, -1, nullptr, &journal, &error);
  EXPECT_EQ(error.getErrorCode(), 0);

  journal.seek(0);
  EXPECT_EQ(journal.readLong(), 0xFFFFFFFFu);
  journal.readLong();
  // The element's kind, the same 24 that the damaged-element test passes to beginElement.
  EXPECT_EQ(journal.readLong(), 24u);
  MAddress first, last;
  first.read(&journal);
  last.read(&journal);
  EXPECT_TRUE(first == MAddress(1, 1, 0)) << "the header row is off and its row flag cleared";
  EXPECT_TRUE(last == b4);
  EXPECT_EQ(journal.readLong(), 0u) << "rows were sorted";
  ASSERT_EQ(journal.readLong(), 3u);
  std::vector<uint32_t> q;
  for (int i = 0; i < 3; ++i) q.push_back(journal.readLong());
  // Entry i is the new place of old row i, counted from the first row after the header.
  // Descending, 3, 1, 2 becomes 3, 2, 1, so old row 1 goes to place 2 and old row 2 to place 1.
  EXPECT_EQ(q, (std::vector<uint32_t>{0, 2, 1})) << "3 stays first, 1 goes last, 2 to the middle";
  EXPECT_FALSE(journal.isError());
  error._destroy();
  r._free();
  sel.free();
}

// Error 46 is for a range that is not one block of several cells; a proper block with nothing to
// order returns 0 without a change. The header is taken off before this is judged: A1:A2 loses A1
// and leaves a single cell, which is 46, while A1:B2 leaves A2:B2, one row of two cells, which is
// 0.
TEST(MSort, ShapesThatAreNotOneBlockFailAndTooFewRecordsDoNothing) {
  MAddress a1 = at("A1"), b2 = at("B2"), c3 = at("C3"), layerB2 = at("1:B2");
  struct Case {
    const char* what;
    std::vector<std::pair<MAddress, MAddress>> pairs;
    int header, byColumns, keys;
    int error;
  } cases[] = {
      {"two pairs", {{a1, b2}, {c3, MAddress()}}, 0, 0, 1, 46},
      {"a single cell", {{a1, MAddress()}}, 0, 0, 1, 46},
      {"both corners the same cell", {{b2, b2}}, 0, 0, 1, 46},
      {"corners on different layers", {{a1, layerB2}}, 0, 0, 1, 46},
      {"A1:A2 with a header leaves one cell", {{a1, at("A2")}}, 1, 0, 1, 46},
      {"A1:B1 by columns with a header leaves one cell", {{a1, at("B1")}}, 1, 1, 1, 46},
      {"A1:B2 with a header leaves one row", {{a1, b2}}, 1, 0, 1, 0},
      {"one row sorted by rows", {{a1, at("B1")}}, 0, 0, 1, 0},
      {"no keys", {{a1, b2}}, 0, 0, 0, 0},
      {"a block on a layer the workbook does not have", {{at("5:A1"), at("5:B2")}}, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    ASSERT_EQ(s.post(1031, nullptr), 0);
    fill(s, {{"A1", "2"}, {"A2", "1"}, {"B1", "9"}, {"B2", "8"}});
    std::string before = s.dump();
    int undos = s.m->undoCount;
    MRange r;
    r.init();
    // The first pair starts the range, as a single cell if its second address is empty; any later
    // pair is added to it.
    for (auto& p : c.pairs) {
      if (r.isEmpty()) p.second.isEmpty() ? r.init(&p.first) : r.init(&p.first, &p.second);
      else r.addRange(&p.first, &p.second);
    }
    // Every key is offset 0, ascending. The case without keys passes empty vectors.
    std::vector<int32_t> keys(static_cast<size_t>(c.keys), 0), dirs(static_cast<size_t>(c.keys), 1);
    EXPECT_EQ(sort(s, r, c.header, c.byColumns, keys, dirs), c.error);
    EXPECT_EQ(s.dump(), before);
    EXPECT_EQ(s.m->undoCount, undos) << "nothing is journaled";
    s.m->lock.readLock();
    // Walks every cell under the read lock, which is released before the range is freed. The case
    // on layer 5 is the one that could leave records behind.
    for (MCell* cell = s.m->firstCell(); cell != nullptr; cell = s.m->nextCell(cell))
      EXPECT_LT(cell->address.getLayer(), s.m->layerCount) << "no record where no layer is";
    s.m->lock.readUnlock();
    r._free();
  }
}

// How far a label spills depends on its row's neighbours, which a sort changes: a label
// that covered an empty cell in its old row must not go on covering a filled one in its new
// row.
TEST(MSort, SortedLabelsSpillAgainAmongTheirNewNeighbours) {
  modeltest::TestModel m;
  auto label = [&](const char* where, const char* text, int width) {
    MAddress a = at(where);
    MCell* c = m.getOrCreateCell(&a, nullptr, 0);
    c->setStringValue(text);
    c->setTextWidth(static_cast<uint16_t>(width));
    return c;
  };
  MAddress b2 = at("B2");
  m.getOrCreateCell(&b2, nullptr, 0)->setNumberValue(5);
  label("A2", "a", 10);
  MCell* wide = label("A1", "b", 200);  // wider than its column; B1 and C1 are empty
  // Spilling is computed before the sort so that the label really carries an extent that its new
  // row makes wrong.
  wide->computeSpill(&m, nullptr);
  ASSERT_GT(wide->getSpillRight(), 0);
  MRange r = block("A1..A2");
  // Ascending, "a" moves up to A1 and "b" down to A2. Column B is outside the block, so the 5
  // stays in B2 and ends up beside the wide label.
  int32_t key = 0, dir = 1;
  MException error;
  error._init();
  m.sortRange(&r, 0, 0, 1, &key, &dir, -1, nullptr, nullptr, &error);
  ASSERT_EQ(error.getErrorCode(), 0);
  MCell* moved = m.findCell(at("A2"));
  ASSERT_STREQ(moved->getString(), "b");
  moved->computeSpill(&m, nullptr);
  EXPECT_EQ(moved->getSpillRight(), 0) << "B2 beside it holds a number now";
  MCell* stays = m.findCell(at("A1"));
  stays->computeSpill(&m, nullptr);
  EXPECT_EQ(stays->getSpillRight(), 0);
  error._destroy();
  r._free();
}

// In the first case the key is column C, which holds 3, nothing and 1, so the rows come out as r2,
// r3, r1. In the column case A is the header, and B1, C1, D1 hold 3, 1, 2: the columns come out as
// C, D, B, and row 2 follows them as c1, d2, b3.
TEST(MSort, KeysDirectionsMissingCellsAndColumns) {
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    const char* where;
    int header, byColumns;
    std::vector<int32_t> keys, dirs;
    const char* after;
  } cases[] = {
      {"a row without a key cell sorts first ascending",
       {{"A1", "\"r1\""}, {"C1", "3"}, {"A2", "\"r2\""}, {"A3", "\"r3\""}, {"C3", "1"}}, "A1..C3", 0, 0, {2}, {1},
       "A1=\"r2\" A2=\"r3\" C2=1 A3=\"r1\" C3=3"},
      {"a second key breaks ties, descending",
       {{"A1", "1"}, {"B1", "\"b\""}, {"A2", "1"}, {"B2", "\"a\""}, {"A3", "0"}, {"B3", "\"z\""}}, "A1..B3", 0, 0,
       {0, 1}, {1, -1}, "A1=0 B1=\"z\" A2=1 B2=\"b\" A3=1 B3=\"a\""},
      // A text counts as 0 against a number; an empty cell sorts before both.
      {"empties, then texts, then positive numbers ascending",
       {{"A1", "5"}, {"A2", "\"x\""}, {"A3", ""}, {"B3", "\"row3\""}}, "A1..B3", 0, 0, {0}, {1},
       "B1=\"row3\" A2=\"x\" A3=5"},
      {"columns after a header column, by the first row",
       {{"A1", "\"h\""}, {"B1", "3"}, {"C1", "1"}, {"D1", "2"}, {"B2", "\"b3\""}, {"C2", "\"c1\""}, {"D2", "\"d2\""}},
       "A1..D2", 1, 1, {0}, {1}, "A1=\"h\" B1=1 C1=2 D1=3 B2=\"c1\" C2=\"d2\" D2=\"b3\""},
      {"a key offset outside the sheet reads no cells: nothing moves",
       {{"A1", "2"}, {"A2", "1"}}, "A1..A2", 0, 0, {-5}, {1}, "A1=2 A2=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    fill(s, c.cells);
    std::string before = s.dump();
    EXPECT_EQ(sort(s, c.where, c.header, c.byColumns, c.keys, c.dirs), 0);
    EXPECT_EQ(s.show(), c.after);
    std::string after = s.dump();
    s.undo();
    EXPECT_EQ(s.dump(), before);
    s.redo();
    EXPECT_EQ(s.dump(), after);
  }
}

TEST(MSort, EditPermissionRefusesTheSortWithOrWithoutAnErrorHolder) {
  for (bool holder : {true, false}) {
    SCOPED_TRACE(holder ? "holder" : "no holder");
    Sheet s;
    fill(s, {{"A1", "2"}, {"A2", "1"}});
    // Set straight on the layer and only after the cells have been filled in, so that the sort is
    // the one edit made while the layer is read-only.
    s.layer(0)->readOnly = 1;
    std::string before = s.dump();
    MRange r = block("A1..A2");
    int e = sort(s, r, 0, 0, {0}, {1}, holder);
    // Without a holder the 0 comes from the helper and proves nothing; the unchanged dump is what
    // shows the refusal.
    EXPECT_EQ(e, holder ? 32 : 0);
    EXPECT_EQ(s.dump(), before);
    r._free();
  }
}

// The block A1..A3 has three rows, so only an order of 0, 1 and 2 with each used once is valid.
// With 0, 0, 1 two rows would land on the first place and none on the last.
TEST(MSort, DamagedReorderElementsRestoreNothing) {
  struct Case {
    const char* what;
    uint32_t count;
    std::vector<uint32_t> positions;
  } cases[] = {
      {"positions repeat", 3, {0, 0, 1}},
      {"a position beyond the block", 3, {0, 1, 3}},
      {"count differs from the block", 2, {1, 0}},
      {"cut short", 3, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    fill(s, {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}});
    std::string before = s.dump();
    MJournal journal(s.m, &s.sel);
    // Writes the element by hand in the layout that the sort journals: both corners, 0 for rows,
    // the count, then the places. The cut-short case announces three places but writes two, so the
    // element ends too early.
    journal.beginElement(s.m, 24);
    at("A1").write(&journal);
    at("A3").write(&journal);
    journal.writeLong(0);
    journal.writeLong(c.count);
    for (uint32_t p : c.positions) journal.writeLong(p);
    journal.endElement();
    MChange change;
    journal.undo(&change, nullptr);
    EXPECT_EQ(s.dump(), before);
  }
}

}  // namespace
