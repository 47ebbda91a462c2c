// The row store: growth of row tables and blocks, the journal element of a creation, the
// walkers, the formula engine's bounded walk, the undo primitives and the run ends.
#include "model/MRowStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "formula/FormulaCode.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One journal element as the tests see it: the kind word and the raw payload bytes that follow it.
// The two longs written before the kind are not kept.
struct Element {
  uint32_t kind;
  Bytes payload;
};

// The journal's elements oldest first, each payload parsed by its kind (0 an address, 1 a
// cell record, 28 an address and a count), so that the elements' sizes come from the readers themselves.
std::vector<Element> elementsOf(MJournal& j) {
  std::vector<Element> out;
  // The raw pointer and the stream cover the same buffer, so a stream position is also an offset
  // from p. That is how each payload is cut out after its reader has moved the stream on.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(j.getBuffer());
  int len = j.getStreamLen();
  MMemoryStream in(j.getBuffer(), len);
  // An element starts with three 4-byte longs, 12 bytes in all, and the third is the kind. A tail
  // shorter than that ends the loop and then fails the position check after it.
  while (in.getPos() + 12 <= len) {
    in.readLong();
    in.readLong();
    Element e;
    e.kind = in.readLong();
    int from = in.getPos();
    if (e.kind == 0 || e.kind == 28) {
      MAddress a;
      a.read(&in);
      // The count belongs to the payload of kind 28. If it stayed unread, the next round would
      // take it for the start of another element.
      if (e.kind == 28) in.readLong();
    } else if (e.kind == 1) {
      MCell c;
      // The record is read into a scratch cell just to learn its length. It has to be a valid
      // empty cell first, and it is freed afterwards because reading may give it text or a
      // formula.
      c.initEmpty();
      c.readCurrent(&in, nullptr);
      c.free(nullptr);
    } else {
      ADD_FAILURE() << "unexpected element kind " << e.kind;
      // The length of an unknown kind cannot be worked out, so nothing behind it can be located
      // and parsing stops here.
      break;
    }
    EXPECT_EQ(in.getError(), 0);
    e.payload.assign(p + from, p + in.getPos());
    out.push_back(e);
  }
  EXPECT_EQ(in.getPos(), len);
  return out;
}

// Produces the bytes MAddress::write gives for an address, so the payload of a kind 0 element can
// be compared byte for byte without spelling out the format here.
Bytes addressBytes(const MAddress& a) {
  MMemoryStream s;
  a.write(&s);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.getBuffer());
  return Bytes(p, p + s.getStreamLen());
}

// The store is built with a pointer to the model, so the model has to be declared first: it is
// then constructed before the store and destroyed after it.
struct Fixture {
  MModel model{nullptr};
  MRowStore store{&model};
};

// Collects addresses, not cell pointers, so the result stays usable after rows grow or layers are
// freed. Empty cells that exist just because a column further right was created are listed too.
std::vector<MAddress> walkAll(MRowStore& s) {
  std::vector<MAddress> seen;
  for (MCell* c = s.firstCell(); c != nullptr; c = s.nextCell(c)) seen.push_back(c->address);
  return seen;
}

}  // namespace

TEST(MRowStore, FirstCreationBuildsTableAndRow) {
  Fixture f;
  MJournal j(&f.model, nullptr);
  MAddress a(0, 5, 0);
  // Cleared first, so that the later check for 1 can succeed only if the creation itself sets the
  // flag.
  f.model.modified = 0;
  MCell* c = f.store.getOrCreateCell(&a, &j, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->address, a);
  // A layer's first table reaches ten entries past the row asked for, so row 0 gives 0 + 10 = 10.
  EXPECT_EQ(f.store.rowTableLength(0), 10);
  // Creating column 5 also creates the columns to its left, which gives 6 cells for columns 0-5. A
  // first creation leaves no spare capacity.
  EXPECT_EQ(f.store.rowCount(0, 0), 6);
  EXPECT_EQ(f.store.rowCapacity(0, 0), 6);
  EXPECT_EQ(f.model.modified, 1);
  for (int col = 0; col <= 5; ++col) {
    const MCell* k = f.store.findCell(MAddress(0, col, 0));
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->isEmpty());
    EXPECT_EQ(k->address, MAddress(0, col, 0));
  }
  // Lookup never creates: a column past the row's count and a row without a block both give null.
  EXPECT_EQ(f.store.findCell(MAddress(0, 6, 0)), nullptr);
  EXPECT_EQ(f.store.findCell(MAddress(1, 0, 0)), nullptr);
  // One block: the header record, the cells of columns 0-5 side by side at 28 bytes each,
  // the trailer record.
  const MCell* first = f.store.findCell(MAddress(0, 0, 0));
  ASSERT_NE(first, nullptr);
  for (int col = 0; col <= 5; ++col)
    EXPECT_EQ(reinterpret_cast<const char*>(f.store.findCell(MAddress(0, col, 0))) -
                  reinterpret_cast<const char*>(first),
              28 * col)
        << col;
  // The records before and after the cells carry the row and layer of their row together with a
  // reserved column value. Index -1 and index 6, the count, therefore still lie inside the block.
  EXPECT_EQ(first[-1].address, MAddress(0, MCell::HEADER_COL, 0));
  EXPECT_EQ(first[6].address, MAddress(0, MCell::TRAILER_COL, 0));
  // Six cells came into being, but the journal holds a single element naming the requested cell.
  // The empty cells filled in to its left are not recorded.
  auto els = elementsOf(j);
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(els[0].kind, 0u);
  EXPECT_EQ(els[0].payload, addressBytes(a));
}

// The first row sets the table to its index plus 10, and later rows double it until they fit. With
// rows 5 and 100 the length goes 15, 30, 60, 120; with rows 30 and 40 it goes from 40 to 80. Row 9
// still fits the 10 entries made for row 0, while row 10 needs 20.
TEST(MRowStore, RowTablesGrowByDoubling) {
  struct Case {
    int first;
    int second;
    int length;
  } cases[] = {{0, 25, 40}, {0, 9, 10}, {0, 10, 20}, {0, 19, 20}, {30, 40, 80}, {5, 100, 120}};
  for (const Case& k : cases) {
    Fixture f;
    MAddress a(k.first, 0, 3), b(k.second, 0, 3);
    f.store.getOrCreateCell(&a, nullptr, 0);
    f.store.getOrCreateCell(&b, nullptr, 0);
    EXPECT_EQ(f.store.rowTableLength(3), k.length) << k.first << " then " << k.second;
    // Each layer has its own table, so rows made in layer 3 leave layer 0 without one.
    EXPECT_EQ(f.store.rowTableLength(0), 0);
  }
}

TEST(MRowStore, RowsGrowToExactlyTheColumnAndKeepTheirCells) {
  Fixture f;
  MAddress a(4, 7, 1);
  f.store.getOrCreateCell(&a, nullptr, 0)->setNumberValue(7);
  // The journal is made after the first cell, so it can hold only what the following calls record.
  MJournal j(&f.model, nullptr);
  MAddress inside(4, 3, 1);
  MCell* same = f.store.getOrCreateCell(&inside, &j, 0);
  EXPECT_EQ(same, f.store.findCell(inside));
  EXPECT_FALSE(j.hasElements()) << "an existing cell is no creation";
  EXPECT_EQ(f.store.rowCount(4, 1), 8);

  MAddress far(4, 300, 1);
  f.store.getOrCreateCell(&far, &j, 0)->setStringValue("end");
  // A jump far beyond the old end allocates just what is asked for: from 8 cells to 301, with no
  // spare. Spare room appears when a row grows in small steps, as the next test shows.
  EXPECT_EQ(f.store.rowCount(4, 1), 301);
  EXPECT_EQ(f.store.rowCapacity(4, 1), 301);
  // The cell is looked up again because growing may move the row to a new block, after which
  // pointers obtained earlier are no longer valid.
  EXPECT_EQ(f.store.findCell(a)->getNumber(), 7) << "the old cells moved with the block";
  EXPECT_STREQ(f.store.findCell(far)->getString(), "end");
  EXPECT_EQ(f.store.findCell(MAddress(4, 150, 1))->address, MAddress(4, 150, 1));
}

TEST(MRowStore, ARowFilledCellByCellGrowsInStepsAndKeepsItsCells) {
  Fixture f;
  int grown = 0, capacity = 0;
  for (int col = 0; col < 1000; ++col) {
    MAddress a(2, col, 0);
    MCell* c = f.store.getOrCreateCell(&a, nullptr, 0);
    ASSERT_NE(c, nullptr) << col;
    c->setNumberValue(col);
    // A change of capacity stands for a new block, so this counts how often the row was
    // reallocated.
    if (f.store.rowCapacity(2, 0) != capacity) {
      ++grown;
      capacity = f.store.rowCapacity(2, 0);
    }
    ASSERT_GE(capacity, col + 1);
  }
  EXPECT_EQ(f.store.rowCount(2, 0), 1000);
  // Growth by a quarter needs about 31 steps to get from 1 cell to 1000, since 1.25 to the 31st
  // power is roughly 1000. The limit of 40 leaves some room for rounding while the row is short.
  EXPECT_LT(grown, 40) << "a block a cell would grow 1000 times";
  EXPECT_LE(capacity, 1250) << "no more than a quarter spare";
  for (int col = 0; col < 1000; ++col) {
    const MCell* c = f.store.findCell(MAddress(2, col, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->address, MAddress(2, col, 0));
    EXPECT_EQ(c->getNumber(), col) << col;
  }
  // The trailer follows the last cell in use, at index rowCount, and not the end of the spare
  // capacity.
  EXPECT_EQ(f.store.findCell(MAddress(2, 0, 0))[1000].address, MAddress(2, MCell::TRAILER_COL, 0));
  EXPECT_EQ(walkAll(f.store).size(), 1000u);
}

TEST(MRowStore, CellsCreatedSideBySideShareOneJournalElement) {
  struct Case {
    const char* name;
    std::vector<MAddress> created;
    std::vector<uint32_t> kinds;
  };
  // A creation directly to the right of the last recorded one extends that element, which turns
  // from kind 0 (an address) into kind 28 (address and count). A gap or a new row starts another
  // element. Going right to left, column 5 already brings columns 0-5 into being, so the call for
  // column 4 finds its cell and records nothing: one element remains.
  const std::vector<Case> cases = {
      {"one cell", {MAddress(0, 3, 0)}, {0}},
      {"a row left to right", {MAddress(0, 3, 0), MAddress(0, 4, 0), MAddress(0, 5, 0)}, {28}},
      {"right to left: each creates its own", {MAddress(0, 5, 0), MAddress(0, 4, 0)}, {0}},
      {"a gap", {MAddress(0, 1, 0), MAddress(0, 3, 0)}, {0, 0}},
      {"two rows", {MAddress(0, 1, 0), MAddress(0, 2, 0), MAddress(1, 3, 0), MAddress(1, 4, 0)}, {28, 28}},
  };
  for (const Case& k : cases) {
    // Each case needs an empty store, because cells left over from an earlier case would no longer
    // count as creations.
    Fixture f;
    MJournal j(&f.model, nullptr);
    for (const MAddress& a : k.created) f.store.getOrCreateCell(&a, &j, 0);
    std::vector<uint32_t> kinds;
    for (const Element& e : elementsOf(j)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, k.kinds) << k.name;
  }
}

TEST(MRowStore, NothingIsStoredOutsideTheSheet) {
  Fixture f;
  MJournal j(&f.model, nullptr);
  // One step past each upper limit, a negative row, and the two reserved column values of the
  // header and trailer records. A refused address gives null and leaves neither a cell nor a
  // journal element.
  MAddress cases[] = {MAddress(theMAXROW + 1, 0, 0), MAddress(-1, 0, 0), MAddress(0, theMAXCOL + 1, 0),
                      MAddress(0, MCell::HEADER_COL, 0), MAddress(0, MCell::TRAILER_COL, 0),
                      MAddress(0, 0, theMAXLAYER + 1)};
  for (const MAddress& a : cases) EXPECT_EQ(f.store.getOrCreateCell(&a, &j, 0), nullptr);
  EXPECT_FALSE(j.hasElements());
  EXPECT_EQ(f.store.firstCell(), nullptr);
  // The limits are inclusive: the last row, column and layer can be stored, and that row then
  // holds theMAXCOL + 1 cells because columns count from 0.
  MAddress corner(theMAXROW, theMAXCOL, theMAXLAYER);
  ASSERT_NE(f.store.getOrCreateCell(&corner, nullptr, 0), nullptr);
  EXPECT_EQ(f.store.rowCount(theMAXROW, theMAXLAYER), theMAXCOL + 1);
}

TEST(MRowStore, WholeStoreWalkVisitsInStorageOrder) {
  Fixture f;
  // Made out of order on purpose. The walk has to sort by layer, then row, then column, and it
  // includes the cells filled in on the left: creating (9, 2, 2) also yields columns 0 and 1 of
  // that row.
  MAddress made[] = {MAddress(9, 2, 2), MAddress(0, 1, 0), MAddress(3, 0, 1), MAddress(0, 0, 701),
                     MAddress(40, 1, 0), MAddress(2, 0, 0)};
  for (const MAddress& a : made) f.store.getOrCreateCell(&a, nullptr, 0);
  std::vector<MAddress> expected = {
      MAddress(0, 0, 0), MAddress(0, 1, 0), MAddress(2, 0, 0), MAddress(40, 0, 0), MAddress(40, 1, 0),
      MAddress(3, 0, 1), MAddress(9, 0, 2), MAddress(9, 1, 2), MAddress(9, 2, 2),  MAddress(0, 0, 701)};
  EXPECT_EQ(walkAll(f.store), expected);

  EXPECT_EQ(f.store.firstCellOfLayer(1)->address, MAddress(3, 0, 1));
  EXPECT_EQ(f.store.firstCellOfLayer(3), nullptr);
  MAddress from(2, 0, 0);
  // Rows 3-39 have no block and are passed over. The layer-bound step gives null after the layer's
  // last row, while firstCellOfNextRow goes on into the next layer that has cells.
  EXPECT_EQ(f.store.firstCellOfNextRowInLayer(&from)->address, MAddress(40, 0, 0));
  MAddress last(40, 0, 0);
  EXPECT_EQ(f.store.firstCellOfNextRowInLayer(&last), nullptr);
  EXPECT_EQ(f.store.firstCellOfNextRow(&last)->address, MAddress(3, 0, 1));
  EXPECT_EQ(f.store.rowFirstCell(9, 2)->address, MAddress(9, 0, 2));
  // Asking for one particular row does not move on to a later one: row 8 has no block, so the
  // answer is null although row 9 exists.
  EXPECT_EQ(f.store.rowFirstCell(8, 2), nullptr);

  // The cell gets both a spill and a display text so that each reset can be shown to leave the
  // other alone. A reset spill reads as 255, not 0.
  f.store.findCell(MAddress(9, 1, 2))->setSpill(0, 0);
  f.store.findCell(MAddress(9, 1, 2))->setDisplayText(copyOfString("shown"));
  f.store.resetAllSpills();
  EXPECT_EQ(f.store.findCell(MAddress(9, 1, 2))->getSpillRight(), 255);
  EXPECT_STREQ(f.store.findCell(MAddress(9, 1, 2))->getDisplayText(), "shown");
  f.store.resetAllDisplayTexts();
  EXPECT_EQ(f.store.findCell(MAddress(9, 1, 2))->getDisplayText(), nullptr);

  f.store.freeLayer(0);
  // The first five expected addresses are those of layer 0, so what remains is the walk over the
  // untouched layers.
  expected.erase(expected.begin(), expected.begin() + 5);
  EXPECT_EQ(walkAll(f.store), expected) << "a freed layer leaves nothing behind";
  EXPECT_EQ(f.store.rowTableLength(0), 0);
}

TEST(MRowStore, ForEachCellVisitsOnlyStoredCellsOfTheBox) {
  Fixture f;
  MAddress made[] = {MAddress(1, 4, 0), MAddress(5, 1, 0), MAddress(3000, 2, 0), MAddress(2, 2, 1),
                     MAddress(2, 9, 2)};
  for (const MAddress& a : made) f.store.getOrCreateCell(&a, nullptr, 0);
  struct Seen {
    std::vector<MAddress> at;
    int stopAfter = -1;
  };
  // The lambda captures nothing, so it can be passed as a plain function pointer, and its state
  // travels through ctx. Returning false ends the walk, and forEachCell then returns false as
  // well.
  auto visit = [](void* ctx, const MAddress& at, const MCell* cell) -> bool {
    auto* s = static_cast<Seen*>(ctx);
    EXPECT_EQ(cell->address, at);
    s->at.push_back(at);
    return s->stopAfter < 0 || static_cast<int>(s->at.size()) < s->stopAfter;
  };
  Seen s;
  // Stored cells are clipped to the box. Row 1 holds columns 0-4 and contributes 1-3, row 5 ends
  // at column 1 and contributes one cell, and layer 2 lies outside.
  EXPECT_TRUE(f.store.forEachCell(MAddress(1, 1, 0), MAddress(theMAXROW, 3, 1), visit, &s));
  std::vector<MAddress> expected = {MAddress(1, 1, 0), MAddress(1, 2, 0), MAddress(1, 3, 0),
                                    MAddress(5, 1, 0), MAddress(3000, 1, 0), MAddress(3000, 2, 0),
                                    MAddress(2, 1, 1), MAddress(2, 2, 1)};
  EXPECT_EQ(s.at, expected);

  Seen stop;
  stop.stopAfter = 2;
  EXPECT_FALSE(f.store.forEachCell(MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, theMAXLAYER), visit, &stop));
  EXPECT_EQ(stop.at.size(), 2u);

  Seen none;
  // The box falls between the stored rows 5 and 3000. Finding nothing still counts as a complete
  // walk, so the result is true.
  EXPECT_TRUE(f.store.forEachCell(MAddress(6, 0, 0), MAddress(2999, theMAXCOL, 0), visit, &none));
  EXPECT_TRUE(none.at.empty());
}

// The inline walks see the same cells in the same order as forEachCell, for one column and
// for wider boxes, across layers and rows without blocks; the walk that stops goes on from
// the cell after the one it stopped at, wherever that is (inside a row, at a row's last
// cell, at a layer's last row).
TEST(MRowStore, InlineWalksVisitWhatForEachCellVisits) {
  Fixture f;
  MAddress made[] = {MAddress(0, 0, 0), MAddress(1, 4, 0), MAddress(5, 1, 0), MAddress(3000, 2, 0),
                     MAddress(2, 2, 1), MAddress(2, 9, 2),  MAddress(4, 0, 2), MAddress(7, 1, 3)};
  for (const MAddress& a : made) f.store.getOrCreateCell(&a, nullptr, 0);
  struct Box {
    MAddress first, last;
  } boxes[] = {
      {MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, theMAXLAYER)},
      {MAddress(0, 0, 0), MAddress(theMAXROW, 0, 3)},  // one column over four layers
      {MAddress(1, 1, 0), MAddress(5000, 1, 2)},
      {MAddress(1, 2, 0), MAddress(3000, 4, 1)},
      {MAddress(2, 9, 2), MAddress(2, 9, 2)},  // one cell
      {MAddress(6, 0, 0), MAddress(2999, theMAXCOL, 0)},  // no cell
  };
  auto visit = [](void* ctx, const MAddress& at, const MCell*) -> bool {
    static_cast<std::vector<MAddress>*>(ctx)->push_back(at);
    return true;
  };
  for (const Box& b : boxes) {
    std::vector<MAddress> expected;
    f.store.forEachCell(b.first, b.last, visit, &expected);
    std::vector<MAddress> walked;
    // The callback receives layer, row, column in that order, while MAddress takes row, column,
    // layer.
    EXPECT_TRUE(f.store.walkCells(b.first, b.last, [&](const MCell&, int l, int r, int c) {
      walked.push_back(MAddress(r, c, l));
      return true;
    }));
    EXPECT_EQ(walked, expected);
    // Stopping at every other cell, and at every cell.
    for (int every : {2, 1}) {
      std::vector<MAddress> scanned;
      int n = 0;
      // The position starts at the box's first corner and is kept across calls, so each scanCells
      // call continues where the last one left off.
      MRowStore::WalkPosition pos{b.first.getLayer(), b.first.row, b.first.col};
      auto take = [&](const MCell& c) {
        // The cell that stops the scan is not added here; the outer loop adds it from pos. With
        // every = 2 the two places take turns, and with every = 1 the outer loop adds them all, so
        // a cell lost or seen twice on resuming shows up in the comparison.
        if (++n % every == 0) return false;
        scanned.push_back(c.address);
        return true;
      };
      while (f.store.scanCells(pos, b.first, b.last, take)) {
        scanned.push_back(MAddress(pos.row, pos.col, pos.layer));
        // scanCells returned true with pos on the cell it stopped at, so the column has to move on
        // or the same cell would stop it again forever. The new column may lie past the row or the
        // box; the next call then goes on to a later row or returns false.
        ++pos.col;
      }
      EXPECT_EQ(scanned, expected) << "stopping at every " << every;
    }
  }
}

TEST(MRowStore, ClearCreatedCellAndRestoreCellUndoEachOther) {
  Fixture f;
  MAddress a(2, 3, 0);
  MCell* c = f.store.getOrCreateCell(&a, nullptr, 0);
  // Text, format and formula are all set, so the undo record has to carry every one of them for
  // the restore to succeed.
  c->setStringValue("keep me");
  c->setFormat(4);
  MCodeWriter w;
  w.putNumber(1.5);
  int n = 0;
  c->setFormulaCode(w.finish(&n));

  MJournal undo(&f.model, nullptr);
  // Clearing first writes the whole old cell to the journal as a kind 1 record, then empties the
  // cell in place.
  f.store.clearCreatedCell(&a, &undo);
  c = f.store.findCell(a);
  ASSERT_NE(c, nullptr) << "clearing never removes a record";
  EXPECT_TRUE(c->isEmpty());
  EXPECT_EQ(c->address, a);
  auto els = elementsOf(undo);
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(els[0].kind, 1u);

  // Reads the recorded bytes back into a cell outside the store, which gives restoreCell the
  // content it needs to reverse the clearing.
  MMemoryStream in(reinterpret_cast<char*>(els[0].payload.data()), static_cast<int>(els[0].payload.size()));
  MCell saved;
  saved.initEmpty();
  saved.readCurrent(&in, nullptr);
  ASSERT_EQ(in.getError(), 0);
  EXPECT_EQ(saved.address, a);

  MJournal redo(&f.model, nullptr);
  MCell* back = f.store.restoreCell(&saved, &redo);
  // Freed before the restored cell is checked, so the checks would fail or read freed memory if
  // the store's cell still shared text or formula with it.
  saved.free(nullptr);
  ASSERT_EQ(back, f.store.findCell(a));
  EXPECT_STREQ(back->getString(), "keep me");
  EXPECT_EQ(back->getFormat(), 4);
  ASSERT_NE(back->getFormula(), nullptr);
  EXPECT_EQ(codeLength(back->getFormula()), n);
  els = elementsOf(redo);
  ASSERT_EQ(els.size(), 1u);
  // What restoreCell records depends on the cell it overwrites. An empty one needs no more than
  // its address, because undoing means clearing it; a used one is saved whole, as the next step
  // shows.
  EXPECT_EQ(els[0].kind, 0u) << "the cell was empty before the restore";
  EXPECT_EQ(els[0].payload, addressBytes(a));

  // Restoring over a used cell records it whole.
  MCell other;
  other.initAt(2, 3, 0);
  other.setNumberValue(9);
  MJournal again(&f.model, nullptr);
  f.store.restoreCell(&other, &again);
  other.free(nullptr);
  els = elementsOf(again);
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(els[0].kind, 1u);
  EXPECT_EQ(f.store.findCell(a)->getNumber(), 9);

  // A missing or empty cell is left alone.
  MJournal quiet(&f.model, nullptr);
  // Row 50 has no block at all, whereas (2, 0, 0) exists as an empty cell to the left of column 3.
  // Neither holds anything to undo, so nothing is recorded and no cell is created.
  MAddress missing(50, 0, 0), empty(2, 0, 0);
  f.store.clearCreatedCell(&missing, &quiet);
  f.store.clearCreatedCell(&empty, &quiet);
  EXPECT_FALSE(quiet.hasElements());
  EXPECT_EQ(f.store.findCell(missing), nullptr);
}

TEST(MRowStore, PreCreateCellsFillsEveryRowOnce) {
  Fixture f;
  MRange r;
  // The first box spans rows 10-14 and columns 2-6 in two layers. The range then gets a single
  // cell in layer 3 as a second part.
  MAddress min(10, 2, 0), max(14, 6, 1), single(100, 1, 3);
  r.init(&min, &max);
  r.addRange(&single);
  MJournal j(&f.model, nullptr);
  f.store.preCreateCells(&r, &j);
  for (int layer = 0; layer <= 1; ++layer)
    for (int row = 10; row <= 14; ++row) {
      // Only the rightmost column, 6, needs asking for: it brings in columns 0-6, so the row gets
      // its 7 cells in one allocation without spare.
      EXPECT_EQ(f.store.rowCount(row, layer), 7);
      EXPECT_EQ(f.store.rowCapacity(row, layer), 7);
    }
  // Row 14 comes first and makes the table 14 + 10 = 24 long, enough for the rows above it.
  // Starting from row 10 would have given 20.
  EXPECT_EQ(f.store.rowTableLength(0), 24) << "bottom-up: the table grows once, from row 14";
  EXPECT_EQ(f.store.rowCount(100, 3), 2);
  EXPECT_EQ(f.store.rowCount(9, 0), 0);
  auto els = elementsOf(j);
  // Five rows in each of two layers make 10 elements, and the single cell makes the eleventh.
  EXPECT_EQ(els.size(), 11u) << "one creation per row and one for the single cell";
  EXPECT_EQ(els[0].payload, addressBytes(MAddress(14, 6, 0)));
  r._free();
}

TEST(MRowStore, RunEnds) {
  Fixture f;
  for (int col = 0; col <= 4; ++col) {
    MAddress a(0, col, 0);
    f.store.getOrCreateCell(&a, nullptr, 0);
  }
  f.store.findCell(MAddress(0, 1, 0))->setNumberValue(1);
  f.store.findCell(MAddress(0, 2, 0))->setFormat(3);  // used, but holds no data
  f.store.findCell(MAddress(0, 3, 0))->setStringValue("x");
  MAddress start(0, 0, 0);
  start.setColAbs(true);
  // From column 0 the run passes 1, 2 and 3 and stops before the empty column 4. The data run
  // stops at 1, because column 2 has only a format. The absolute flag of the start is not carried
  // into the result.
  MAddress used = f.store.endOfUsedRunRight(&start);
  EXPECT_EQ(used.col, 3);
  EXPECT_FALSE(used.isColAbs());
  EXPECT_EQ(f.store.endOfDataRight(&start).col, 1);
  MAddress atEnd(0, 4, 0);
  EXPECT_EQ(f.store.endOfUsedRunRight(&atEnd).col, 4) << "no next record: the start itself";

  for (int row = 1; row <= 3; ++row) {
    MAddress a(row, 1, 0);
    f.store.getOrCreateCell(&a, nullptr, 0)->setNumberValue(row);
  }
  MAddress top(0, 1, 0);
  top.setRowAbs(true);
  MAddress down = f.store.endOfDataDown(&top);
  // Rows 1-3 have data in column 1 and row 4 has no block, so the run ends at row 3, again without
  // the absolute flag.
  EXPECT_EQ(down.row, 3);
  EXPECT_FALSE(down.isRowAbs());

  // The last index is never reached by a step.
  for (int col = theMAXCOL - 2; col <= theMAXCOL; ++col) {
    MAddress a(5, col, 0);
    f.store.getOrCreateCell(&a, nullptr, 0)->setNumberValue(1);
  }
  MAddress nearEnd(5, theMAXCOL - 2, 0);
  // The last column holds data too, yet the run stops one short of it.
  EXPECT_EQ(f.store.endOfDataRight(&nearEnd).col, theMAXCOL - 1);
}

TEST(MRowStore, ValuesForTheFormulaEngine) {
  Fixture f;
  MAddress a(0, 0, 0), b(0, 1, 0), c(0, 2, 0);
  // Creating column 2 also creates columns 0 and 1, so the lookups of a and b below find cells.
  f.store.getOrCreateCell(&c, nullptr, 0);
  f.store.findCell(a)->setNumberValue(2.5);
  f.store.findCell(b)->setStringValue("t");
  f.store.findCell(c)->setErrorValue(40);
  f.store.findCell(c)->setRecalcMark(true);
  MCellValue v;
  MRowStore::getCellValue(f.store.findCell(a), v);
  EXPECT_EQ(v.kind, MCellValue::NUMBER);
  EXPECT_EQ(v.number, 2.5);
  MRowStore::getCellValue(f.store.findCell(b), v);
  EXPECT_EQ(v.kind, MCellValue::TEXT);
  EXPECT_STREQ(v.text, "t");
  MRowStore::getCellValue(f.store.findCell(c), v);
  // An error value reaches the formula engine as kind CODE with its number in code. The
  // recalculation mark does not alter that value; isCellPending reports it separately.
  EXPECT_EQ(v.kind, MCellValue::CODE);
  EXPECT_EQ(v.code, 40);
  EXPECT_TRUE(MRowStore::isCellPending(f.store.findCell(c)));
  EXPECT_FALSE(MRowStore::isCellPending(f.store.findCell(a)));
}

// Readers look cells up under the model's read lock while the model thread creates rows;
// a row block never moves under a reader.
TEST(MRowStore, ReadersUnderTheReadLockSeeConsistentRows) {
  Fixture f;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // The lock is held over both the lookup and the use of the pointer, since the pointer is
      // good only while no writer can move the row.
      f.model.lock.readLock();
      for (int row = 0; row < 50; ++row) {
        const MCell* c = f.store.findCell(MAddress(row, 0, 0));
        if (c != nullptr) {
          EXPECT_EQ(c->address, MAddress(row, 0, 0));
        }
      }
      f.model.lock.readUnlock();
    }
  });
  for (int row = 0; row < 50; ++row)
    for (int col = 0; col < 40; col += 7) {
      // Columns 0, 7, 14, 21, 28 and 35 make each row grow several times while the reader runs.
      // The last of them leaves 36 cells. This thread takes no lock around the call.
      MAddress a(row, col, 0);
      f.store.getOrCreateCell(&a, nullptr, 0);
    }
  done = true;
  reader.join();
  EXPECT_EQ(f.store.rowCount(49, 0), 36);
}

namespace {
std::atomic<uint32_t> g_ticks{0};
// Every look at the clock finds it 30 ticks later: a slice is due at every second look.
uint32_t steppingTicks() { return g_ticks.fetch_add(30) + 30; }
}  // namespace

TEST(MRowStore, PreCreateCellsGivesReadersTimeSlices) {
  MModelHost host{};
  host.tickTime = steppingTicks;
  // The model host is global, so the old one is put back at the end. The inner block makes sure
  // the fixture is gone before that happens.
  const MModelHost* old = setModelHost(&host);
  {
    Fixture f;
    f.model.lastYield = 0;
    g_ticks = 0;
    MRange r;
    MAddress min(0, 0, 0), max(9, 3, 0);
    r.init(&min, &max);
    f.store.preCreateCells(&r, nullptr);
    r._free();
    // The clock reads 30 at the first look and 60 at the second. A value above 40 therefore shows
    // that the yield did not come at the first look.
    EXPECT_GT(f.model.lastYield, 40u) << "the slice was taken and its tick recorded";
    EXPECT_EQ(f.store.rowCount(0, 0), 4);
    // The writer lock was released at the end: a reader gets in.
    f.model.lock.readLock();
    f.model.lock.readUnlock();
  }
  setModelHost(old);
}

TEST(MCellProtection, ReadsTheLockedBitOfTheCellsFormat) {
  MModel m(nullptr);
  MCell c;
  c.initAt(0, 0, 0);
  // The expected value is taken from the table itself, so the check holds whatever the default
  // format says about the bit 0x800.
  EXPECT_EQ(c.isProtected(&m), (m.formatTable.entries[0].attributes & 0x800) != 0 ? 1 : 0);
  m.formatTable.entries[0].attributes |= 0x800;
  EXPECT_EQ(c.isProtected(&m), 1);
  c.setFormat(static_cast<uint16_t>(m.formatTable.count + 5));  // outside the table: format 0 stands in
  EXPECT_EQ(c.isProtected(&m), 1);
  m.formatTable.entries[0].attributes &= ~0x800u;
  EXPECT_EQ(c.isProtected(&m), 0);
  // Without a model there is no format table to consult, and the cell counts as unprotected.
  EXPECT_EQ(c.isProtected(nullptr), 0);
  c.free(nullptr);
}

// The undo record of a cell is written before the writer lock is taken, while painters may be
// reading the cell under the read lock: writing the record must not change the cell.
TEST(MRowStore, JournalRecordsAreWrittenWhileReadersLook) {
  Fixture f;
  MAddress a(3, 3, 0);
  // Created before the painter starts, so its lookup never gives null.
  f.store.getOrCreateCell(&a, nullptr, 0);
  std::atomic<bool> done{false};
  std::thread painter([&] {
    while (!done.load()) {
      f.model.lock.readLock();
      const MCell* c = f.store.findCell(a);
      // The number is copied out under the lock, and the check after the unlock no longer touches
      // the cell.
      double v = c->getKind() == MCell::KIND_NUMBER ? c->getNumber() : 0;
      f.model.lock.readUnlock();
      EXPECT_GE(v, 0.0);
    }
  });
  MJournal j(&f.model, nullptr);
  for (int i = 0; i < 300; ++i) {
    // The cell has to be filled again each round, because clearing an empty cell records nothing.
    // The lock is released before clearCreatedCell, which takes the writer lock itself.
    f.model.lock.writeLock();
    f.store.findCell(a)->setNumberValue(i + 0.1);
    f.model.lock.writeUnlock();
    f.store.clearCreatedCell(&a, &j);
  }
  done = true;
  painter.join();
  // One whole record per round: clearings of the same cell are not merged the way neighbouring
  // creations are.
  EXPECT_EQ(elementsOf(j).size(), 300u);
}
