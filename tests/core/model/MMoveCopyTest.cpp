// Moving (request 1022) and copying (1028) blocks of cells, growing the workbook to hold an
// address, emptying a range, and deleting layers, on a started model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MoveTestSupport.h"
#include "base/MChange.h"
#include "formula/FormulaCode.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRefRewrite.h"
#include "model/MRequestArgs.h"

using namespace movetest;

namespace {

struct Cell {
  const char* where;
  const char* what;
  int format;
};

void fill(Sheet& s, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) s.set(c.where, c.what, c.format);
}

// Every record the whole-store walk visits (empty ones too) lies on an existing layer.
bool walkStaysOnLayers(Sheet& s) {
  s.m->lock.readLock();
  bool ok = true;
  for (MCell* c = s.m->firstCell(); c != nullptr; c = s.m->nextCell(c))
    if (c->address.getLayer() >= s.m->layerCount) ok = false;
  s.m->lock.readUnlock();
  return ok;
}

TEST(MMoveCopy, MovingABlockDownTakesItsFormulasAndTheReferencesToItAlong) {
  Sheet s;
  int f = s.addFormat(false);
  fill(s, {{"A1", "1", f}, {"A2", "=B1", 0}, {"A3", "=A1+A2", 0}, {"B1", "10", 0}, {"C1", "=SUM(A1:A3)", 0},
           {"D1", "=A1", 0}});
  std::string before = s.dump();
  ASSERT_EQ(s.offset(1022, "A1..A3", 1, 0), 0);
  // Rows are taken from the bottom up; A1 keeps only its format.  Inside the block A3's
  // reference to B1 still reads B1, A4 reads the moved cells; outside, the whole-block sum
  // and the single reference follow.
  const std::string moved = "A1=/1 B1=10 C1==SUM(A2:A4) D1==A2 A2=1/1 A3==B1 A4==A2+A3";
  EXPECT_EQ(s.show(), moved);
  std::string after = s.dump();
  for (int round = 0; round < 2; ++round) {
    s.undo();
    EXPECT_EQ(s.dump(), before) << "round " << round;
    s.redo();
    EXPECT_EQ(s.dump(), after) << "round " << round;
  }
  EXPECT_EQ(s.show(), moved);
}

TEST(MMoveCopy, MoveCases) {
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    const char* from;
    int rows, cols, layers;
    int error;
    const char* after;  // null: as before
  } cases[] = {
      {"upward onto itself, from the top", {{"A2", "1", 0}, {"A3", "2", 0}, {"A4", "3", 0}}, "A2..A4", -1, 0, 0, 0,
       "A1=1 A2=2 A3=3"},
      {"leftward onto itself, from the left", {{"B1", "1", 0}, {"C1", "2", 0}, {"D1", "3", 0}}, "B1..D1", 0, -1, 0, 0,
       "A1=1 B1=2 C1=3"},
      {"empty sources empty the targets, formats kept", {{"B1", "5", 1}, {"B2", "=A9", 0}, {"D1", "4", 0}}, "A1..A2", 0,
       1, 0, 0, "B1=/1 D1=4"},
      {"a formula elsewhere follows A1 to C1", {{"A1", "7", 0}, {"E5", "=A1*2", 0}}, "A1", 0, 2, 0, 0,
       "C1=7 E5==C1*2"},
      {"relative reference moved with its target", {{"A1", "1", 0}, {"B1", "=A1", 0}}, "A1..B1", 0, 1, 0, 0,
       "B1=1 C1==B1"},
      {"relative reference moved alone", {{"A1", "1", 0}, {"B1", "=A1", 0}}, "B1", 0, 1, 0, 0, "A1=1 C1==A1"},
      {"absolute reference moved with its target", {{"A1", "1", 0}, {"B1", "=$A$1", 0}}, "A1..B1", 0, 1, 0, 0,
       "B1=1 C1==$B$1"},
      {"absolute reference moved alone", {{"A1", "1", 0}, {"B1", "=$A$1", 0}}, "B1", 0, 1, 0, 0, "A1=1 C1==$A$1"},
      {"a range follows only when wholly inside",
       {{"A1", "1", 0}, {"A2", "2", 0}, {"A3", "3", 0}, {"E1", "=SUM(A1:A3)", 0}, {"E2", "=SUM(A1:A2)", 0}}, "A1..A2",
       0, 1, 0, 0, "B1=1 E1==SUM(A1:A3) B2=2 E2==SUM(B1:B2) A3=3"},
      {"onto another layer, added for it", {{"B2", "4", 0}, {"C3", "=B2", 0}}, "B2", 0, 0, 1, 0, "C3==[B]B2 1:B2=4"},
      // Nothing leaves the sheet or wraps: such a move is refused before any change.
      {"below the last row", {{"A32767", "1", 0}}, "A32767", 1, 0, 0, MERR_BEYOND_SHEET, nullptr},
      {"above the first row", {{"A1", "1", 0}}, "A1..A2", -1, 0, 0, MERR_BEYOND_SHEET, nullptr},
      {"left of the first column", {{"A1", "1", 0}}, "A1", 0, -1, 0, MERR_BEYOND_SHEET, nullptr},
      {"onto the row-block marker column", {{"A1", "1", 0}}, "A1", 0, MCell::HEADER_COL, 0, MERR_BEYOND_SHEET,
       nullptr},
      {"past the last column", {{"ZZZ1", "1", 0}}, "ZZZ1", 0, 1, 0, MERR_BEYOND_SHEET, nullptr},
      {"before the first layer", {{"A1", "1", 0}}, "A1", 0, 0, -1, MERR_BEYOND_SHEET, nullptr},
      // A workbook never has a layer with the highest index, so nothing may land there.
      {"onto a layer no workbook can have", {{"A1", "1", 0}}, "A1", 0, 0, theMAXLAYER, MERR_BEYOND_SHEET, nullptr},
      {"a format alone counts as something", {{"A32767", "", 1}}, "A32767", 1, 0, 0, MERR_BEYOND_SHEET, nullptr},
      // Inserting a row: everything from row 5 to the sheet's end moves down; the empty last
      // row (a stored empty record here) is dropped instead of wrapping to row 0.
      {"empty cells pushed off the sheet are dropped", {{"A5", "1", 0}, {"A32767", "", 0}, {"F1", "=A5", 0}},
       "A5..B32767", 1, 0, 0, 0, "F1==A6 A6=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    s.addFormat(false);
    fill(s, c.cells);
    std::string before = s.dump(), shown = s.show();
    int undos = s.m->undoCount;
    EXPECT_EQ(s.offset(1022, c.from, c.rows, c.cols, c.layers), c.error);
    EXPECT_EQ(s.show(), c.after != nullptr ? c.after : shown);
    if (c.error != 0) {
      EXPECT_EQ(s.dump(), before);
      EXPECT_EQ(s.m->undoCount, undos) << "a refused move journals nothing";
      continue;
    }
    std::string after = s.dump();
    int layers = s.m->layerCount;
    s.undo();
    EXPECT_EQ(s.dump(), before);
    EXPECT_EQ(s.m->layerCount, 1) << "a layer the move added goes again";
    EXPECT_TRUE(walkStaysOnLayers(s)) << "undo leaves no record on a layer it took away";
    s.redo();
    EXPECT_EQ(s.dump(), after);
    EXPECT_EQ(s.m->layerCount, layers);
  }
}

TEST(MMoveCopy, EveryPairOfARangeMovesAndReferencesFollowEachPair) {
  Sheet s;
  fill(s, {{"A1", "1", 0}, {"C1", "3", 0}, {"C2", "4", 0}, {"E1", "=A1+SUM(C1:C2)", 0}});
  std::string before = s.dump();
  MRange r = block("A1");
  MAddress c1 = at("C1"), c2 = at("C2");
  r.addRange(&c1, &c2);
  MAddress delta(2, 0, 0);
  EXPECT_EQ(s.post(1022, new MMoveArgs(&delta, &r)), 0);
  r._free();
  EXPECT_EQ(s.show(), "E1==A3+SUM(C3:C4) A3=1 C3=3 C4=4");
  s.undo();
  EXPECT_EQ(s.dump(), before);
}

// The pairs of a range go one after the other, so a pair whose cells another pair's
// destination covers must go first whatever order the range lists them in; pairs that
// overlap would move their shared cells twice and are refused before anything changes.
TEST(MMoveCopy, PairsThatMeetAreTakenInAnOrderThatLosesNoCell) {
  struct Case {
    const char* what;
    int request;
    std::vector<const char*> pairs;
    int rows, cols;
    int error;
    const char* after;  // null: as before
  } cases[] = {
      {"move, the upper pair first", 1022, {"A1", "A2"}, 1, 0, 0, "C1==A3 A2=1 A3=2"},
      {"move, the lower pair first", 1022, {"A2", "A1"}, 1, 0, 0, "C1==A3 A2=1 A3=2"},
      {"move up, an empty pair listed first", 1022, {"A4", "A2..A3", "B3..B4"}, -1, 0, 0, "A1=2 C1==A1 A2=3 B2=5"},
      {"copy, the upper pair first", 1028, {"A1", "A2"}, 1, 0, 0, "A1=1 C1==A2 A2=1 A3=2"},
      {"copy right onto the next pair", 1028, {"A1..A2", "B1..B2"}, 0, 1, 0, "A1=1 B1=1 C1=7 A2=2 B2=2 C2=8"},
      {"move of overlapping pairs", 1022, {"A1..A2", "A2..A3"}, 1, 0, 46, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    if (c.cols == 0) {
      fill(s, {{"A1", "1", 0}, {"A2", "2", 0}, {"C1", "=A2", 0}});
      if (c.rows < 0) fill(s, {{"A3", "3", 0}, {"B3", "5", 0}});
    } else {
      fill(s, {{"A1", "1", 0}, {"A2", "2", 0}, {"B1", "7", 0}, {"B2", "8", 0}});
    }
    std::string before = s.dump(), shown = s.show();
    MRange r = block(c.pairs[0]);
    for (size_t i = 1; i < c.pairs.size(); ++i) {
      MRange more = block(c.pairs[i]);
      MAddress a, b;
      more.getItem(0, a, b);
      if (b.isEmpty()) r.addRange(&a);
      else r.addRange(&a, &b);
      more._free();
    }
    MAddress delta(c.rows & 0xFFFFFF, c.cols & 0xFFFF, 0);
    EXPECT_EQ(s.post(c.request, new MMoveArgs(&delta, &r)), c.error);
    r._free();
    EXPECT_EQ(s.show(), c.after != nullptr ? c.after : shown);
    s.undo();
    EXPECT_EQ(s.dump(), before);
  }
}

TEST(MMoveCopy, CopyingLeavesTheSourceAndCountsCopiedReferencesFromTheCopy) {
  Sheet s;
  fill(s, {{"A1", "1", 0}, {"A2", "2", 0}, {"A3", "=A1+A2", 0}, {"E1", "=A3", 0}, {"C2", "9", 0}});
  std::string before = s.dump();
  // Onto an overlapping block to the right: the copy of A lands in B before B is copied.
  ASSERT_EQ(s.offset(1028, "A1..B3", 0, 1), 0);
  // Nothing refers to the copies: E1 still reads A3.  B's empty cells emptied C's.
  EXPECT_EQ(s.show(), "A1=1 B1=1 E1==A3 A2=2 B2=2 A3==A1+A2 B3==B1+B2");
  std::string after = s.dump();
  s.undo();
  EXPECT_EQ(s.dump(), before);
  s.redo();
  EXPECT_EQ(s.dump(), after);

  Sheet t;
  fill(t, {{"A1", "1", 0}, {"A2", "2", 0}, {"A3", "=A1+A2", 0}});
  ASSERT_EQ(t.offset(1028, "A1..A3", 0, 3), 0);
  EXPECT_EQ(t.show(), "A1=1 D1=1 A2=2 D2=2 A3==A1+A2 D3==D1+D2");
}

TEST(MMoveCopy, EditPermissionStopsEveryOffsetOperationBeforeAnyChange) {
  struct Case {
    const char* what;
    int error;
  } cases[] = {{"read-only model", 33}, {"read-only layer", 32}, {"protected layer, locked cells", 31}};
  for (const Case& c : cases) {
    for (int code : {1022, 1028}) {
      for (bool holder : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + " request " + std::to_string(code) + (holder ? "" : " without holder"));
        Sheet s;
        fill(s, {{"A1", "1", 0}, {"B1", "2", 0}});
        std::string before = s.dump();
        if (c.error == 33) s.m->readOnly = 1;
        if (c.error == 32) s.layer(0)->readOnly = 1;
        if (c.error == 31) s.layer(0)->protection = 1;
        MRange r = block("A1");
        MAddress delta(1, 0, 0);
        if (holder) {
          EXPECT_EQ(s.post(code, new MMoveArgs(&delta, &r)), c.error);
        } else {
          s.postQuiet(code, new MMoveArgs(&delta, &r));
        }
        r._free();
        EXPECT_EQ(s.dump(), before);
      }
    }
  }

  // On a protected layer a move is allowed when every source and target cell exists unlocked.
  Sheet s;
  int open = s.addFormat(true);
  fill(s, {{"A1", "1", open}, {"A2", "", open}});
  s.layer(0)->protection = 1;
  EXPECT_EQ(s.offset(1022, "A1", 1, 0), 0);
  EXPECT_EQ(s.show(), "A1=/1 A2=1/1");
  EXPECT_EQ(s.offset(1022, "A2", 1, 0), 31) << "A3 was never created";
}

TEST(MMoveCopy, DeletingALayerMovesTheLaterLayersDownAndLeavesNothingOfIt) {
  Sheet s;
  ASSERT_EQ(s.post(1031, nullptr), 0);
  ASSERT_EQ(s.post(1031, nullptr), 0);
  ASSERT_EQ(s.m->layerCount, 3);
  int f = s.addFormat(false);
  fill(s, {{"A1", "=[C]A1+[B]A1", 0},
           {"1:A1", "5", 0},
           {"1:C3", "", f},  // a format where the next layer has nothing
           {"2:A1", "7", 0},
           {"2:B2", "\"x\"", 0},
           {"2:D4", "", f}});  // a format on the last layer, which the move leaves behind
  std::string before = s.dump();
  ASSERT_EQ(s.post(1032, new MRequestArgs(1)), 0);
  EXPECT_EQ(s.m->layerCount, 2);
  // The reference to the deleted layer now reads the layer that took its place.
  const std::string deleted = "A1==[B]A1+[B]A1 1:A1=7 1:B2=\"x\" 1:D4=/1";
  EXPECT_EQ(s.show(), deleted);
  EXPECT_TRUE(walkStaysOnLayers(s));
  std::string after = s.dump();
  s.undo();
  EXPECT_EQ(s.m->layerCount, 3);
  EXPECT_EQ(s.dump(), before);
  s.redo();
  EXPECT_EQ(s.m->layerCount, 2);
  EXPECT_EQ(s.dump(), after);
  EXPECT_EQ(s.show(), deleted);
  EXPECT_TRUE(walkStaysOnLayers(s)) << "redone, the deletion leaves no rows behind either";

  // A layer index at or beyond the count deletes nothing.
  EXPECT_EQ(s.post(1032, new MRequestArgs(2)), 0);
  EXPECT_EQ(s.m->layerCount, 2);
  EXPECT_EQ(s.dump(), after);
}

TEST(MMoveCopy, DeletingTheLastLayerLeavesNoCellForALayerAddedLater) {
  Sheet s;
  ASSERT_EQ(s.post(1031, nullptr), 0);
  int f = s.addFormat(false);
  fill(s, {{"B1", "2", 0}, {"1:A1", "3", f}, {"1:B5", "", f}, {"1:C2", "=A1", 0}});
  std::string before = s.dump();
  ASSERT_EQ(s.post(1032, new MRequestArgs(1)), 0);
  EXPECT_EQ(s.m->layerCount, 1);
  EXPECT_EQ(s.show(), "B1=2");
  EXPECT_TRUE(walkStaysOnLayers(s)) << "the deleted layer's rows are gone";
  ASSERT_EQ(s.post(1031, nullptr), 0);
  EXPECT_EQ(s.m->layerCount, 2);
  EXPECT_EQ(s.show(), "B1=2") << "the new layer starts empty";
  s.undo();  // the addition
  s.undo();  // the deletion
  EXPECT_EQ(s.m->layerCount, 2);
  EXPECT_EQ(s.dump(), before);
  s.redo();
  EXPECT_EQ(s.m->layerCount, 1);
  EXPECT_EQ(s.show(), "B1=2");
  EXPECT_TRUE(walkStaysOnLayers(s));
}

TEST(MMoveCopy, ExtendingToAnAddressGrowsLayersAndTheirSizeUpToTheLimits) {
  struct Case {
    const char* what;
    MAddress address;
    int result;
    int layers;      // layer count after
    int rows, cols;  // the address's layer's size after (when it exists)
  } cases[] = {
      {"inside the layer", MAddress(5, 5, 0), 0, 1, 32, 32},
      {"empty address", MAddress(), 0, 1, 32, 32},
      {"beyond the last row of the sheet", MAddress(theMAXROW + 1, 0, 0), 0, 1, 32, 32},
      {"beyond the last column of the sheet", MAddress(0, theMAXCOL + 1, 0), 0, 1, 32, 32},
      {"below the layer", MAddress(40, 2, 0), 1, 1, 41, 32},
      {"right of the layer", MAddress(2, 50, 0), 1, 1, 32, 51},
      {"on the layer one past the last", MAddress(0, 0, 1), 1, 2, 32, 32},
      {"on the last row of a new layer", MAddress(theMAXROW, 0, 2), 1, 3, theMAXROW + 1, 32},
      {"on layer 701: layers up to the limit, the address unfitted", MAddress(0, 0, theMAXLAYER), 1, theMAXLAYER, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modeltest::TestModel m;
    MSelection sel = modeltest::sheetSelection(0, 0);
    auto* journal = new MJournal(&m, &sel);
    MException error;
    error._init();
    m.lock.writeLock();
    EXPECT_EQ(m.extendToAddress(&c.address, 0, -1, nullptr, journal, &error), c.result);
    m.lock.writeUnlock();
    EXPECT_EQ(error.getErrorCode(), 0);
    EXPECT_EQ(m.layerCount, c.layers);
    int rows = 0, cols = 0;
    m.getLayerSize(c.address.getLayer(), &rows, &cols);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(cols, c.cols);
    // The growth is journaled: undone, the workbook is as it was.
    MChange change;
    journal->undo(&change, nullptr);
    EXPECT_EQ(m.layerCount, 1);
    m.getLayerSize(0, &rows, &cols);
    EXPECT_EQ(rows * 1000 + cols, 32 * 1000 + 32);
    delete journal;
    error._destroy();
    sel.free();
  }
}

TEST(MMoveCopy, ClearingRangeContentsEmptiesValuesAndFormulasKeepingFormats) {
  Sheet s;
  int f = s.addFormat(false);
  fill(s, {{"A1", "1", f}, {"A2", "=B1", 0}, {"A3", "", f}, {"B1", "2", 0}, {"C1", "\"t\"", 0}, {"D4", "4", 0}});
  std::string before = s.dump();
  MRange r = block("A1..A3");
  MAddress c1 = at("C1"), d9 = at("D9");
  r.addRange(&c1);
  r.addRange(&d9);  // a cell never stored
  auto* journal = new MJournal(s.m, &s.sel);
  s.m->clearRangeContents(&r, journal, 0);
  EXPECT_EQ(s.show(), "A1=/1 B1=2 A3=/1 D4=4");
  MChange change;
  auto* redo = new MJournal(s.m, &s.sel);
  journal->undo(&change, redo);
  EXPECT_EQ(s.dump(), before);
  delete journal;
  delete redo;
  r._free();
}

TEST(MMoveCopy, EachOperationTellsTheViewsByItsMask) {
  struct Case {
    const char* what;
    int code;
    const char* from;
    int rows;
    std::vector<std::string> told;
  } cases[] = {
      // 0x11011: recalculation, redisplay, contents and formats.
      {"move", 1022, "A1..A2", 1, {"redisplay", "contentsChanged", "formatsChanged"}},
      {"copy", 1028, "A1..A2", 1, {"redisplay", "contentsChanged", "formatsChanged"}},
      // 0x11111 once the layer had to grow: the size change covers everything.
      {"move past the layer's last row", 1022, "A1..A2", 40, {"changedSize"}},
      // 0x1011: recalculation, redisplay, contents.
      {"sort", 1067, "A1..A2", 0, {"redisplay", "contentsChanged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    fill(s, {{"A1", "1", 0}, {"A2", "2", 0}});
    modeltest::RecordingInterest seen;
    s.m->addInterest(&seen);
    if (c.code == 1067) {
      MRange r = block(c.from);
      int32_t key = 0, down = -1;
      EXPECT_EQ(s.post(1067, new MSortArgs(&r, 0, 0, 1, &key, &down)), 0);
      r._free();
    } else {
      EXPECT_EQ(s.offset(c.code, c.from, c.rows, 0), 0);
    }
    s.m->drain();
    EXPECT_EQ(seen.take(), c.told);
    EXPECT_EQ(s.m->recalcs.size(), 1u) << "a recalculation queued behind the change";
  }
}

TEST(MMoveCopy, AMoveThatOneFormulaCannotFollowIsRefusedWhole) {
  Sheet s;
  fill(s, {{"A1", "1", 0}, {"C1", "=A1", 0}});
  // A formula whose address token runs past its own length word: it cannot be rewritten.
  s.m->lock.writeLock();
  MAddress d5 = at("D5");
  MCell* bad = s.m->getOrCreateCell(&d5, nullptr, 1);
  auto* code = static_cast<uint8_t*>(MMalloc(6));
  uint8_t bytes[6] = {6, 0, theOP_ADDRESS4 & 0xFF, theOP_ADDRESS4 >> 8, 0, 0};
  std::memcpy(code, bytes, sizeof bytes);
  bad->setFormulaCode(code);
  s.m->lock.writeUnlock();
  std::string before = s.dump();
  EXPECT_EQ(s.offset(1022, "A1", 1, 0), theERR_DAMAGED_FORMULA);
  EXPECT_EQ(s.dump(), before) << "neither the cell nor C1's reference moved";
  EXPECT_EQ(s.offset(1028, "A1", 1, 0), 0) << "a copy rewrites nothing, so it goes ahead";
}

// The cell members journal and replace the code only when the formula changed, and always
// drop what was worked out for the old formula (display text, spills).
TEST(MMoveCopy, CellRewriteMembersJournalOnlyChangedFormulas) {
  modeltest::TestModel m;
  MSelection sel = modeltest::sheetSelection(0, 0);
  sortFuncTables();
  MRange moved = block("A1..A3");
  struct Case {
    const char* what;
    const char* cell;
    const char* formula;
    bool forMove;
    bool journaled;
  } cases[] = {
      {"no references, in the block", "A2", "=1+2", true, false},
      {"no references, elsewhere", "E2", "=1+2", false, false},
      {"a reference inside the moving block counts as changed", "A3", "=A1", true, true},
      {"a reference into the block follows it", "E1", "=A2", false, true},
      {"a reference beside the block stays", "E1", "=B2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MAddress a = at(c.cell);
    MCell* cell = m.getOrCreateCell(&a, nullptr, 0);
    int length = 0, error = 0, start = 0, end = 0;
    cell->setFormulaCode(compileFormula(&m, c.formula, a, 0, &length, &error, &start, &end));
    cell->setDisplayText(static_cast<char*>(MMalloc(4)));
    cell->setSpill(0, 0);
    const uint8_t* old = cell->getFormula();
    std::string oldBytes(reinterpret_cast<const char*>(old), static_cast<size_t>(codeLength(old)));
    MJournal journal(&m, &sel);
    m.formulaListDirty = 0;
    int err = c.forMove ? cell->rewriteForMove(&moved, &m, &journal, 1, 0, 0)
                        : cell->rewriteReferencesTo(&moved, &m, &journal, 1, 0, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(journal.hasElements() != 0, c.journaled);
    EXPECT_EQ(m.formulaListDirty != 0, c.journaled);
    EXPECT_EQ(cell->getDisplayText(), nullptr);
    EXPECT_EQ(cell->getSpillLeft(), MCell::SPILL_UNKNOWN);
    if (!c.journaled) {
      EXPECT_EQ(cell->getFormula(), old) << "the old code is kept";
      continue;
    }
    // The element holds the cell as it was: replayed, the old code is back.
    MChange change;
    journal.undo(&change, nullptr);
    const uint8_t* back = m.findCell(a)->getFormula();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), static_cast<size_t>(codeLength(back))), oldBytes);
  }
  moved._free();
  sel.free();
}

std::atomic<uint32_t> g_ticks{0};
// Every look at the clock finds it 30 ticks later: a time slice is due at every second look.
uint32_t steppingTicks() { return g_ticks.fetch_add(30) + 30; }

// Painters read cells under the read lock while the long workers give the lock up at their
// time slices: the readers see whole records (values and formula code) at every point.
TEST(MMoveCopy, ReadersWalkTheStoreWhileBlocksMoveSortAndLayersGo) {
  MModelHost host{};
  host.tickTime = steppingTicks;
  const MModelHost* old = setModelHost(&host);
  {
    Sheet s;
    ASSERT_EQ(s.post(1031, nullptr), 0);
    for (int r = 1; r <= 60; ++r) {
      s.set(("A" + std::to_string(r)).c_str(), std::to_string(61 - r).c_str());
      s.set(("B" + std::to_string(r)).c_str(), ("=A" + std::to_string(r) + "*2").c_str());
      s.set(("1:C" + std::to_string(r)).c_str(), std::to_string(r).c_str());
    }
    s.set("E1", "=SUM(A1:B60)");
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread reader([&] {
      while (!done) {
        s.m->lock.readLock();
        double total = 0;
        for (MCell* c = s.m->firstCell(); c != nullptr; c = s.m->nextCell(c)) {
          if (c->getKind() == MCell::KIND_NUMBER) total += c->getNumber();
          if (const uint8_t* code = c->getFormula()) total += codeLength(code);
        }
        s.m->lock.readUnlock();
        if (total >= 0) ++walks;
        // A painter paints now and then; the lock lets a writer in only between readers.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    EXPECT_EQ(s.offset(1022, "A1..B60", 2, 0), 0);
    EXPECT_EQ(s.offset(1028, "A3..B62", 0, 3), 0);
    MRange r = block("A3..B62");
    int32_t key = 0, up = 1;
    EXPECT_EQ(s.post(1067, new MSortArgs(&r, 0, 0, 1, &key, &up)), 0);
    r._free();
    EXPECT_EQ(s.post(1032, new MRequestArgs(0)), 0);
    done = true;
    reader.join();
    EXPECT_GT(walks.load(), 0);
    EXPECT_GT(s.m->lastYield, 40u) << "the workers gave readers time slices";
    // Layer 1 is layer 0 now, with its column C as it was; the rest went with layer 0.
    EXPECT_EQ(s.show().substr(0, 11), "C1=1 C2=2 C");
    EXPECT_EQ(s.m->layerCount, 1);
  }
  setModelHost(old);
}

}  // namespace
