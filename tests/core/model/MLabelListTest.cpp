/*
 * Checks the list of named ranges at three levels: the bare list, the model functions that change
 * it with a journal, and numbered requests posted to a running model. describe turns a list into
 * readable text and dump into its exact record bytes; comparing dumps is how the undo and
 * damaged-record tests show that the list is what it was. LabelModel notes block moves before
 * running them, which lets the growth tests check both the range and the cells under it. Ranges,
 * selections and copied names are released by hand, and a running model is drained and cleaned up
 * before its deletion.
 */
#include "model/MLabelList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MStrings.h"
#include "model/MCell.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"

using namespace modeltest;

namespace {

constexpr int ABS = MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS;

MRange box(int r0, int c0, int r1, int c1, int layer = 0) {
  MRange r;
  MAddress a(r0, c0, layer), b(r1, c1, layer);
  r.init(&a, &b);
  return r;
}

// The same range with the grow-on-entry flag: nothing but a stored record sets it.
void setGrow(MRange* r) {
  MMemoryStream out;
  r->write(&out);
  std::vector<char> bytes(out.getBuffer(), out.getBuffer() + out.getStreamLen());
  // A range record opens with two bytes of pair count and two of flags, so byte 2 holds the low
  // flag bits; one pair with the flag reads 1, 0, 1, 0. The range is then freed before init fills
  // it again from the edited record.
  bytes[2] |= 1;
  MMemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
  r->_free();
  r->init(&in);
}

std::string text(const MAddress& a) {
  return "r" + std::to_string(a.row) + "c" + std::to_string(a.col) + (a.getLayer() ? "l" + std::to_string(a.getLayer()) : "");
}

// "name=pair,pair[+]" for every name in list order, "+" for the grow flag, "!" when some
// address lacks an absolute flag.
std::string describe(const MLabelList& l) {
  std::string s;
  for (int i = 0; i < l.getCount(); ++i) {
    const MRange* r = l.rangeAt(i);
    if (!s.empty()) s += " ";
    s += std::string(l.nameAt(i)) + "=";
    bool allAbs = true;
    for (int p = 0; p < r->getCount(); ++p) {
      MAddress a, b;
      r->getItem(p, a, b);
      if (p > 0) s += ",";
      s += text(a);
      if ((a.getFlags() & ABS) != ABS) allAbs = false;
      // A pair made from one address has an empty second corner and prints as r2c3, while box(3,
      // 3, 3, 3) sets both corners and prints as r3c3:r3c3.
      if (!b.isEmpty()) {
        s += ":" + text(b);
        if ((b.getFlags() & ABS) != ABS) allAbs = false;
      }
    }
    if (r->getWord() & MLabelList::GROW) s += "+";
    if (!allAbs) s += "!";
  }
  return s;
}

std::string dump(const MLabelList& l) {
  MMemoryStream out;
  l.write(&out);
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

// The model with its own named-range workers and replay; its copyByOffset notes each call
// and then runs the model's own move, so the cells below a growing range really move.
class LabelModel : public TestModel {
 public:
  // Only the first pair is noted, and the note is made before the base class runs, so a move the
  // model refuses still shows up in moves. A corner with an absolute row would add " rowabs",
  // which no expected string contains: the block to move has to be given in relative rows.
  void copyByOffset(const MRange* range, const MAddress* offset, MChange* change, MJournal* journal, int handled,
                    MException* error, int extra1, int extra2) override {
    MAddress a, b;
    range->getItem(0, a, b);
    std::string rowAbs = (a.getFlags() & MAddress::ROW_ABS) || (b.getFlags() & MAddress::ROW_ABS) ? " rowabs" : "";
    moves.push_back(text(a) + ":" + text(b) + rowAbs + " by " + text(*offset) + " handled " +
                    std::to_string(handled) + " " + std::to_string(extra1) + std::to_string(extra2));
    moved = a;
    movedTo = b;
    MModel::copyByOffset(range, offset, change, journal, handled, error, extra1, extra2);
  }
  // Whether the last block moved held the cell.
  bool movedCell(int row, int col) const {
    return !moves.empty() && row >= moved.row && row <= movedTo.row && col >= moved.col && col <= movedTo.col;
  }

  std::vector<std::string> moves;
  MAddress moved, movedTo;
};

// The value of a stored number cell, or -1 when the cell holds none.
double numberAt(MModel* m, int row, int col, int layer = 0) {
  const MCell* c = m->findCell(MAddress(row, col, layer));
  return c != nullptr && c->getKind() == MCell::KIND_NUMBER ? c->getNumber() : -1;
}

void putNumber(MModel* m, int row, int col, int layer, double v) {
  MAddress a(row, col, layer);
  m->lock.writeLock();
  m->getOrCreateCell(&a, nullptr, 1)->setNumberValue(v);
  m->lock.writeUnlock();
}

TEST(MLabelList, NamesSortWithoutRegardToCaseFoldingOnlyAToZ) {
  MLabelList l;
  MRange r = box(0, 0, 1, 1);
  // Defining b, A, c gives A, b, c.  '[' lies between 'Z' and 'a': folded to upper case it
  // sorts after every letter, so a lower-case fold would get the order wrong.  Bytes above
  // 127 are not folded: 0xC4 and 0xE4 are two names.
  const char* defined[] = {"b", "A", "c", "[x", "\xE4", "\xC4", "_"};
  // The nulls stand where the journal test passes a model and a journal, so the list changes with
  // nothing recorded. The result is the name's index in sorted order, or -1 for a null name.
  for (const char* n : defined) EXPECT_GE(l.define(n, &r, nullptr, nullptr, nullptr), 0) << n;
  std::vector<std::string> order;
  for (int i = 0; i < l.getCount(); ++i) order.push_back(l.nameAt(i));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "b", "c", "[x", "_", "\xC4", "\xE4"}));

  struct Case {
    const char* name;
    int index;
  } cases[] = {{"B", 1}, {"a", 0}, {"C", 2}, {"[X", 3}, {"\xC4", 5}, {"\xE4", 6}, {"d", -1}, {"", -1}, {"bb", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(l.find(c.name), c.index) << c.name;
    EXPECT_EQ(l.getRange(c.name) != nullptr, c.index >= 0) << c.name;
  }
  EXPECT_EQ(l.find(nullptr), -1);

  // Redefining "a" replaces A's range; the stored name stays "A".
  MRange other = box(4, 4, 6, 6);
  EXPECT_EQ(l.define("a", &other, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(l.getCount(), 7);
  EXPECT_STREQ(l.nameAt(0), "A");
  // Equal although the stored corners are absolute and those of other are not, so == does not look
  // at the absolute flags.
  EXPECT_TRUE(*l.getRange("A") == other);
  r._free();
  other._free();
}

TEST(MLabelList, ManyNamesInAnyOrderStaySortedAndGrowTheArrays) {
  MLabelList l;
  EXPECT_EQ(l.getCapacity(), 64);
  std::vector<std::string> names;
  // 37 and 150 share no factor, so the products run through every number from 0 to 149 once: N0,
  // N37, N74, N111, N148, N35 and so on. Inserts therefore land all over the list, not just at its
  // end.
  for (int i = 0; i < 150; ++i) names.push_back("N" + std::to_string((i * 37) % 150));
  for (size_t i = 0; i < names.size(); ++i) {
    MAddress a(static_cast<int>(i), 0, 0);
    MRange r;
    r.init(&a);
    l.define(names[i].c_str(), &r, nullptr, nullptr, nullptr);
    r._free();
  }
  EXPECT_EQ(l.getCount(), 150);
  // 150 names outgrow 64 and 128 places; doubling from 64 ends at 256.
  EXPECT_EQ(l.getCapacity(), 256);
  for (int i = 1; i < l.getCount(); ++i) EXPECT_LT(MStrCmpCI(l.nameAt(i - 1), l.nameAt(i)), 0);
  // Every name still finds the range it was given, in lower case too.
  for (size_t i = 0; i < names.size(); ++i) {
    std::string lower = names[i];
    lower[0] = 'n';
    const MRange* r = l.getRange(lower.c_str());
    ASSERT_NE(r, nullptr) << lower;
    MAddress a, b;
    r->getItem(0, a, b);
    EXPECT_EQ(a.row, static_cast<int>(i));
  }
  // Removing every other name keeps the rest findable.
  for (size_t i = 0; i < names.size(); i += 2) EXPECT_GE(l.remove(names[i].c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(l.remove(names[0].c_str(), nullptr, nullptr, nullptr), -1);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(l.find(names[i].c_str()) >= 0, i % 2 == 1) << names[i];

  int n = -1;
  // getNames hands over the array and the strings in it: their pointers differ from the stored
  // ones, so both levels are freed here with MFree. Removing the even places left 75 of the 150
  // names.
  char** copies = l.getNames(&n);
  ASSERT_EQ(n, 75);
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(copies[i], l.nameAt(i));
    EXPECT_NE(copies[i], l.nameAt(i));
    MFree(copies[i]);
  }
  MFree(copies);
}

TEST(MLabelList, StoredRangesAreAbsoluteAndCopiesKeepTheGrowFlag) {
  MLabelList l;
  MRange two = box(0, 0, 4, 0);
  MAddress c(2, 3, 1);
  two.addRange(&c);
  setGrow(&two);
  EXPECT_EQ(l.define("list", &two, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(describe(l), "list=r0c0:r4c0,r2c3l1+");
  // Given range untouched (no flags added to the caller's copy).
  MAddress a, b;
  two.getItem(0, a, b);
  EXPECT_EQ(a.getFlags() & ABS, 0);

  MRange copy;
  EXPECT_STREQ(l.getNameAt(0, &copy), "list");
  EXPECT_TRUE(copy == two);
  EXPECT_NE(copy.getWord() & MLabelList::GROW, 0u);
  copy._free();

  // A name defined without a range holds an empty one; a redefinition without one empties it.
  EXPECT_EQ(l.define("empty", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(l.getRange("empty")->isEmpty());
  EXPECT_EQ(l.define("LIST", nullptr, nullptr, nullptr, nullptr), 1);
  // Both names are kept with no pairs. The old "+" is gone too: redefining without a range drops
  // the grow flag along with the cells, while the stored spelling stays "list".
  EXPECT_EQ(describe(l), "empty= list=");
  EXPECT_EQ(l.define(nullptr, &two, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(l.remove("nothing", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(l.getCount(), 2);
  two._free();
}

TEST(MLabelList, HintIsUsedOnlyWhenItHoldsTheName) {
  LabelModel m;
  MRange r = box(0, 0, 1, 1), s = box(5, 5, 5, 5);
  m.labels->define("Alpha", &r, nullptr, nullptr, nullptr);
  m.labels->define("beta", &s, nullptr, nullptr, nullptr);
  struct Case {
    const char* name;
    int hint;
    int index;
  } cases[] = {
      {"BETA", 1, 1},     // right hint
      {"beta", 0, 1},     // hint holds another name
      {"beta", -1, 1},    // no hint
      {"beta", 2, 1},     // hint past the end
      {"beta", 99999, 1},
      {"alpha", 1, 0},
      {"gamma", 0, -1},   // no such name, whatever the hint
      {"gamma", 1, -1},
  };
  for (const Case& c : cases) {
    int index = 1234;
    const MRange* found = modelFindLabelWithHint(&m, c.name, c.hint, &index);
    EXPECT_EQ(index, c.index) << c.name << " " << c.hint;
    // Compares pointers: the lookup returns the list's own range, which the caller must not free.
    // modelLabelNameAtLocked and modelLabelRange below fill in a range that the caller does free.
    EXPECT_EQ(found, c.index < 0 ? nullptr : m.labels->rangeAt(c.index)) << c.name;
    EXPECT_EQ(m.labels->findWithHint(c.name, c.hint), c.index);
  }
  EXPECT_EQ(modelFindLabel(&m, "ALPHA"), m.labels->rangeAt(0));
  EXPECT_EQ(modelLabelCount(&m), 2);
  MRange out;
  char* name = modelLabelNameAtLocked(&m, 1, &out);
  EXPECT_STREQ(name, "beta");
  EXPECT_TRUE(out == s);
  MFree(name);
  out._free();
  EXPECT_EQ(modelLabelRange(&m, "Beta", &out), 1);
  EXPECT_TRUE(out == s);
  out._free();
  EXPECT_EQ(modelLabelRange(&m, "gamma", &out), 0);
  r._free();
  s._free();
}

// Each operation, undone, gives back the record dump from before it; redone, the dump after.
TEST(MLabelList, UndoAndRedoRestoreIdenticalRecords) {
  LabelModel m;
  MRange a = box(0, 0, 4, 0);
  setGrow(&a);
  MAddress extra(9, 9, 2);
  a.addRange(&extra);
  MRange b = box(1, 1, 2, 2), c = box(7, 0, 7, 3);
  m.labels->define("A", &a, nullptr, nullptr, nullptr);
  m.labels->define("b", &b, nullptr, nullptr, nullptr);

  // Each step starts from the same list, A and b as defined above, because the step before it ends
  // with an undo; that is why "redefine" shows no c.
  struct Step {
    const char* what;
    bool remove;
    const char* name;
    const MRange* range;
    const char* after;
  } steps[] = {
      {"define new", false, "c", &c, "A=r0c0:r4c0,r9c9l2+ b=r1c1:r2c2 c=r7c0:r7c3"},
      {"redefine", false, "B", &c, "A=r0c0:r4c0,r9c9l2+ b=r7c0:r7c3"},
      {"redefine empty", false, "a", nullptr, "A= b=r1c1:r2c2"},
      {"delete", true, "a", nullptr, "b=r1c1:r2c2"},
      {"delete missing", true, "zz", nullptr, "A=r0c0:r4c0,r9c9l2+ b=r1c1:r2c2"},
  };
  MSelection sel = sheetSelection(0, 0);
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    std::string before = dump(*m.labels);
    MChange change;
    auto* forward = new MJournal(&m, &sel);
    if (st.remove)
      deleteModelLabel(&m, st.name, -1, &change, forward);
    else
      defineModelLabel(&m, st.name, st.range, -1, &change, forward);
    EXPECT_EQ(describe(*m.labels), st.after);
    std::string after = dump(*m.labels);
    // A define leaves an element in each of these steps, a delete only when it removed something.
    // For "delete missing" both dumps match and remove is set, so the journal has to be empty.
    EXPECT_EQ(forward->hasElements() != 0, before != after || !st.remove);

    auto* redo = new MJournal(&m, &sel);
    // The journals form a chain: undoing forward fills redo, undoing redo fills again, and undoing
    // again returns to the start. The third step matters because it checks the inverse written by
    // a redo, not just the one written while undoing the first change.
    forward->undo(&change, redo);
    EXPECT_EQ(dump(*m.labels), before);
    auto* again = new MJournal(&m, &sel);
    redo->undo(&change, again);
    EXPECT_EQ(dump(*m.labels), after);
    again->undo(&change, nullptr);
    EXPECT_EQ(dump(*m.labels), before);
    delete forward;
    delete redo;
    delete again;
  }
  sel.free();
  a._free();
  b._free();
  c._free();
}

TEST(MLabelList, DefineDeleteUndoRedoThroughTheRunningModel) {
  auto* m = new LabelModel();
  m->setUp(nullptr);
  MSelection sel = sheetSelection(2, 2);
  MRange r = box(0, 0, 2, 1), s = box(3, 3, 3, 3);
  // The args are handed to the model and the test does not delete them. The five requests define
  // b, A and c, redefine b through "B", and delete A through "a"; the undo results below walk back
  // through these in reverse.
  m->postRequest(1041, new MLabelArgs(&r, "b"), 0, &sel, nullptr, nullptr, nullptr);
  m->postRequest(1041, new MLabelArgs(&r, "A"), 0, &sel, nullptr, nullptr, nullptr);
  m->postRequest(1041, new MLabelArgs(&s, "c"), 0, &sel, nullptr, nullptr, nullptr);
  m->postRequest(1041, new MLabelArgs(&s, "B"), 0, &sel, nullptr, nullptr, nullptr);
  m->postRequest(1042, new MTextArgs("a"), 0, &sel, nullptr, nullptr, nullptr);
  // Recalculations are queued, so the queue is emptied before recalcs is counted.
  m->drain();
  EXPECT_EQ(describe(*m->labels), "b=r3c3:r3c3 c=r3c3:r3c3");
  EXPECT_EQ(m->undoCount, 5);
  // Every change queued a recalculation (mask 0x11).
  EXPECT_EQ(m->recalcs.size(), 5u);
  // Deleting a name that does not exist changes nothing, records nothing, and still notifies.
  m->postRequest(1042, new MTextArgs("zz"), 0, &sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(m->undoCount, 5);
  EXPECT_EQ(m->recalcs.size(), 6u);

  // The first undo brings A back and the last leaves no names. Had the delete of "zz" been
  // recorded, the first undo would have changed nothing and the later texts would come one step
  // late.
  const char* back[] = {"A=r0c0:r2c1 b=r3c3:r3c3 c=r3c3:r3c3", "A=r0c0:r2c1 b=r0c0:r2c1 c=r3c3:r3c3",
                        "A=r0c0:r2c1 b=r0c0:r2c1", "b=r0c0:r2c1", ""};
  for (const char* expect : back) {
    m->postRequest(1007, nullptr, 0, &sel, nullptr, nullptr, nullptr);
    EXPECT_EQ(describe(*m->labels), expect);
  }
  for (int i = 0; i < 5; ++i) m->postRequest(1008, nullptr, 0, &sel, nullptr, nullptr, nullptr);
  EXPECT_EQ(describe(*m->labels), "b=r3c3:r3c3 c=r3c3:r3c3");
  m->drain();
  sel.free();
  r._free();
  s._free();
  m->cleanUp(nullptr);
  delete m;
}

// An entry on the bottom row of a pair, in one of its columns, lengthens that pair by a row if a
// name holds the given range with the grow flag and a row is left below. For A1:A5 the bottom is
// row 4 counted from zero, so the block from r5 to r32766 is moved down by one and the range then
// ends at r5. An entry that does not qualify gives error 30 and moves nothing.
TEST(MLabelList, EnteringOnTheBottomRowGrowsTheRange) {
  MRange column = box(0, 0, 4, 0);  // A1:A5
  MRange twoPairs = box(0, 0, 4, 0);
  MAddress c1(0, 2, 0), c3(2, 2, 0);
  twoPairs.addRange(&c1, &c3);     // A1:A5,C1:C3
  MRange toEnd = box(0, 1, theMAXROW, 1);
  MRange wide = box(0, 0, 4, 2, 1);  // [B]A1:C5

  struct Case {
    const char* what;
    const MRange* named;
    bool grow;
    const MRange* given;  // null: the named range itself
    MAddress entry;
    int failMove;
    int error;
    const char* move;  // the copyByOffset call, empty for none
    const char* after;
  } cases[] = {
      {"A5 grows A1:A5", &column, true, nullptr, MAddress(4, 0, 0), 0, 0,
       "r5c0:r32766c0 by r1c0 handled -1 00", "L=r0c0:r5c0+"},
      {"A6 is below it", &column, true, nullptr, MAddress(5, 0, 0), 0, 30, "", "L=r0c0:r4c0+"},
      {"A3 is inside", &column, true, nullptr, MAddress(2, 0, 0), 0, 30, "", "L=r0c0:r4c0+"},
      {"B5 is beside it", &column, true, nullptr, MAddress(4, 1, 0), 0, 30, "", "L=r0c0:r4c0+"},
      {"no grow flag", &column, false, nullptr, MAddress(4, 0, 0), 0, 30, "", "L=r0c0:r4c0"},
      {"another range given", &column, true, &twoPairs, MAddress(4, 0, 0), 0, 30, "", "L=r0c0:r4c0+"},
      {"second pair grows", &twoPairs, true, nullptr, MAddress(2, 2, 0), 0, 0,
       "r3c2:r32766c2 by r1c0 handled -1 00", "L=r0c0:r4c0,r0c2:r3c2+"},
      {"layer and columns", &wide, true, nullptr, MAddress(4, 1, 1), 0, 0,
       "r5c0l1:r32766c2l1 by r1c0 handled -1 00", "L=r0c0l1:r5c2l1+"},
      {"move fails", &column, true, nullptr, MAddress(4, 0, 0), 31, 31,
       "r5c0:r32766c0 by r1c0 handled -1 00", "L=r0c0:r4c0+"},
      {"last row of the sheet", &toEnd, true, nullptr, MAddress(theMAXROW, 1, 0), 0, 30, "", "L=r0c1:r32766c1+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LabelModel m;
    // A protected layer refuses the move: the cells below the range were never created.
    if (c.failMove != 0) m.layers[0].protection = 1;
    // A number below the range moves down with everything else when the range grows.
    putNumber(&m, 7, 0, c.entry.getLayer(), 42);
    // A copy, so that setGrow marks this case's range only; column serves several cases, one of
    // which needs it without the flag.
    MRange named = *c.named;
    if (c.grow) setGrow(&named);
    m.labels->define("L", &named, nullptr, nullptr, nullptr);
    std::string before = dump(*m.labels);
    const MRange* given = c.given != nullptr ? c.given : &named;
    // The facade's edge test agrees with the request on whether the entry grows a range.
    EXPECT_EQ(modelIsLabelEdge(&m, &c.entry, given), c.error == 0 || c.failMove != 0 ? 1 : 0);
    MException error;
    error._init();
    MChange change;
    MSelection sel = sheetSelection(0, 0);
    auto* journal = new MJournal(&m, &sel);
    extendModelLabelOnEntry(&m, &c.entry, given, -1, &error, &change, journal);
    // The "move fails" case passes the edge test above, and its 31 comes from the move itself. The
    // range must then keep its old end and the journal stay empty, as if nothing had been tried.
    EXPECT_EQ(error.getErrorCode(), c.error);
    EXPECT_EQ(m.moves, std::vector<std::string>(c.move[0] ? 1 : 0, c.move));
    EXPECT_EQ(describe(*m.labels), c.after);
    // 42 goes to row 8 only if the request succeeded and the block covered column 0. Growing C1:C3
    // moves column 2 alone, so 42 stays in row 7 there. A refused move is noted as covering the
    // cell too, which is why the error counts as well.
    EXPECT_EQ(numberAt(&m, c.error == 0 && m.movedCell(7, 0) ? 8 : 7, 0, c.entry.getLayer()), 42);
    if (c.error == 0) {
      // The grown range joined the change, and undo gives the old range back.
      MAddress min, max;
      change.getItem(c.entry.getLayer(), min, max);
      EXPECT_FALSE(min.isEmpty());
      journal->undo(&change, nullptr);
      EXPECT_EQ(dump(*m.labels), before);
    } else {
      EXPECT_EQ(journal->hasElements(), 0);
    }
    delete journal;
    sel.free();
    error._destroy();
    named._free();
  }
  column._free();
  twoPairs._free();
  toEnd._free();
  wide._free();
}

TEST(MLabelList, GrowOnEntryThroughTheRunningModel) {
  auto* m = new LabelModel();
  m->setUp(nullptr);
  MSelection sel = sheetSelection(4, 0);
  MRange list = box(0, 0, 4, 0);
  setGrow(&list);
  m->postRequest(1041, new MLabelArgs(&list, "List"), 0, &sel, nullptr, nullptr, nullptr);

  putNumber(m, 7, 0, 0, 42);  // A8, below the range
  MException error;
  error._init();
  MAddress a6(5, 0, 0), a5(4, 0, 0);
  m->postRequest(1075, new MMoveArgs(&a6, &list), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(), MERR_GENERAL);
  EXPECT_EQ(describe(*m->labels), "List=r0c0:r4c0+");
  error._destroy();
  error._init();
  m->postRequest(1075, new MMoveArgs(&a5, &list), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(), 0);
  EXPECT_EQ(describe(*m->labels), "List=r0c0:r5c0+");
  EXPECT_EQ(m->moves, (std::vector<std::string>{"r5c0:r32766c0 by r1c0 handled -1 00"}));
  EXPECT_EQ(numberAt(m, 8, 0), 42) << "the cells below moved down a row";
  // The old range no longer matches: the view passes the grown one next time.
  m->postRequest(1007, nullptr, 0, &sel, nullptr, nullptr, nullptr);
  EXPECT_EQ(describe(*m->labels), "List=r0c0:r4c0+");
  // One undo step takes back both halves of the growth, the longer range and the shifted cells. 42
  // is in row 7 again and row 8 holds no number, which numberAt gives as -1.
  EXPECT_EQ(numberAt(m, 7, 0), 42);
  EXPECT_EQ(numberAt(m, 8, 0), -1);
  m->drain();
  error._destroy();
  sel.free();
  list._free();
  m->cleanUp(nullptr);
  delete m;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(MLabelList, StreamFormIsByteExactAndReadsBack) {
  MLabelList l;
  MAddress c3(2, 2, 0);
  MRange one;
  one.init(&c3);
  MRange grow = box(0, 0, 1, 1);
  setGrow(&grow);
  l.define("b", &grow, nullptr, nullptr, nullptr);
  l.define("A", &one, nullptr, nullptr, nullptr);
  // A comes first although b was defined first, as the record follows list order. A name's length
  // counts its final zero, and a pair takes two 9-byte addresses even if the second corner is
  // empty, so both entries are 4 + 2 + 4 + 18 = 28 bytes and the whole is 60.
  std::string expect = bytes({2, 0, 0, 0,                                   // count
                              2, 0, 0, 0, 'A', 0,                           // "A"
                              1, 0, 0, 0,                                   // one pair
                              0, 0x00, 0x70, 2, 0, 2, 0, 0, 0,              // $C$3 (all flags)
                              0, 0x00, 0x80, 0, 0, 0, 0, 0, 0,              // no second corner
                              2, 0, 0, 0, 'b', 0,                           // "b"
                              1, 0, 1, 0,                                   // one pair, grow flag
                              0, 0x00, 0x70, 0, 0, 0, 0, 0, 0,              // $A$1
                              0, 0x00, 0x70, 1, 0, 1, 0, 0, 0});            // $B$2
  EXPECT_EQ(dump(l), expect);

  MLabelList back;
  MMemoryStream in(expect.data(), static_cast<int>(expect.size()));
  EXPECT_EQ(back.read(&in), 1);
  EXPECT_EQ(in.isError(), 0);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(dump(back), expect);
  EXPECT_EQ(describe(back), "A=r2c2 b=r0c0:r1c1+");
  EXPECT_EQ(back.find("B"), 1);

  // Room after reading: 64 up to 32 names, twice the count above that.
  for (int n : {0, 10, 32, 33, 40}) {
    MLabelList many;
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "N%03d", i);
      many.define(name, &one, nullptr, nullptr, nullptr);
    }
    std::string rec = dump(many);
    MLabelList read;
    MMemoryStream s(rec.data(), static_cast<int>(rec.size()));
    ASSERT_EQ(read.read(&s), 1) << n;
    EXPECT_EQ(read.getCapacity(), n <= 32 ? 64 : 2 * n) << n;
    EXPECT_EQ(dump(read), rec);
  }
  one._free();
  grow._free();
}

TEST(MLabelList, DamagedRecordsAreRefusedAndTheListKept) {
  MLabelList good;
  MRange r = box(0, 0, 1, 1), two = box(0, 0, 1, 1);
  MAddress x(5, 5, 0);
  two.addRange(&x);
  good.define("A", &r, nullptr, nullptr, nullptr);
  good.define("b", &two, nullptr, nullptr, nullptr);
  const std::string whole = dump(good);

  std::string nameRange = bytes({1, 0, 0, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0});
  auto entry = [&](const std::string& name) {
    std::string s = bytes({static_cast<int>(name.size() + 1), 0, 0, 0}) + name;
    s.push_back('\0');
    return s + nameRange;
  };
  // The list keeps its names in strictly rising order with case folded, and a record is held to
  // the same rule: b before A fails, and so do a and A together. A length of 0 fails too, since
  // even an empty name would need its zero.
  struct Case {
    const char* what;
    std::string record;
  } cases[] = {
      {"count past the data", bytes({3, 0, 0, 0}) + whole.substr(4)},
      {"huge count", bytes({0xFF, 0xFF, 0xFF, 0x7F}) + whole.substr(4)},
      {"no name", bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) + nameRange},
      {"name length 0", bytes({1, 0, 0, 0, 0, 0, 0, 0}) + nameRange},
      {"name length past the data", bytes({1, 0, 0, 0, 0x40, 0, 0, 0, 'A', 0})},
      {"name without its zero", bytes({1, 0, 0, 0, 2, 0, 0, 0, 'A', 'B'}) + nameRange},
      {"zero inside the name", bytes({1, 0, 0, 0, 3, 0, 0, 0, 'A', 0, 0}) + nameRange},
      {"names out of order", bytes({2, 0, 0, 0}) + entry("b") + entry("A")},
      {"equal names", bytes({2, 0, 0, 0}) + entry("a") + entry("A")},
      {"bad address byte", bytes({1, 0, 0, 0}) + entry("A").substr(0, 10) + bytes({1, 0, 0, 0, 7, 0, 0, 0, 0})},
  };
  // whole is 4 + 28 + 46 = 78 bytes, the second entry being longer by a pair, so the loop below
  // adds 78 cuts, from an empty record to one that lacks its last byte.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Every cut of a sound record is damaged too.
  for (size_t n = 0; n < whole.size(); ++n) all.push_back({"cut", whole.substr(0, n)});

  MRange keep = box(9, 9, 9, 9);
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.record.size()));
    MLabelList l;
    l.define("Kept", &keep, nullptr, nullptr, nullptr);
    std::string before = dump(l);
    std::string data = c.record;
    MMemoryStream in(data.data(), static_cast<int>(data.size()));
    // A failed read is all or nothing: it returns 0, sets the stream's error and leaves the old
    // list byte for byte, even when the first entries of the record were sound. Replacing names
    // while still reading would fail on the longer cuts.
    EXPECT_EQ(l.read(&in), 0);
    EXPECT_NE(in.isError(), 0);
    EXPECT_EQ(dump(l), before);
  }
  // Sanity of the pieces: the same entries in order read fine.
  std::string sound = bytes({2, 0, 0, 0}) + entry("A") + entry("b");
  MLabelList l;
  MMemoryStream in(sound.data(), static_cast<int>(sound.size()));
  EXPECT_EQ(l.read(&in), 1);
  EXPECT_EQ(describe(l), "A=r0c0 b=r0c0");
  r._free();
  two._free();
  keep._free();
}

}  // namespace

namespace {

// Journal elements as the list writes them, and replay of elements whose payload is damaged.
TEST(MLabelList, JournalElementsAndDamagedReplay) {
  LabelModel m;
  MSelection sel = sheetSelection(0, 0);
  MRange r = box(1, 1, 1, 1);
  {
    MJournal j(&m, &sel);
    m.labels->define("Nm", &r, &m, &j, nullptr);  // new: element 19 with the name
    m.labels->define("NM", nullptr, &m, &j, nullptr);  // redefinition: 20 with the old range
    std::string all(j.getBuffer(), static_cast<size_t>(j.getStreamLen()));
    uint32_t id = MJournal::modelId(&m);
    auto u32 = [](uint32_t v) { return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); };
    MMemoryStream rec;
    r.write(&rec);
    MRange stored = r;
    stored.makeAbs();
    MMemoryStream absRec;
    stored.write(&absRec);
    stored._free();
    // The first element is 12 + 7 = 19 bytes, and the second points back to its start at 0. Both
    // carry the name as "Nm": the redefinition was given "NM", but the stored spelling is what
    // gets recorded.
    std::string expect = u32(0xFFFFFFFFu) + u32(id) + u32(19) + bytes({3, 0, 0, 0, 'N', 'm', 0});
    expect += u32(0) + u32(id) + u32(20) + bytes({3, 0, 0, 0, 'N', 'm', 0}) +
              std::string(absRec.getBuffer(), static_cast<size_t>(absRec.getStreamLen()));
    EXPECT_EQ(all, expect);
  }
  struct Case {
    const char* what;
    int kind;
    std::string payload;
  } cases[] = {
      {"19 without a name", 19, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"19 cut short", 19, bytes({9, 0, 0, 0, 'N'})},
      {"20 without its range", 20, bytes({3, 0, 0, 0, 'N', 'm', 0})},
      {"20 with a damaged range", 20, bytes({3, 0, 0, 0, 'N', 'm', 0, 1, 0, 0, 0, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The journal above was dropped without an undo, so Nm is still defined, with an empty range.
    // The payloads of kind 20 therefore name an existing entry, and a replay that acted before it
    // had read the whole range would change the list.
    std::string before = dump(*m.labels);
    MJournal j(&m, &sel);
    j.beginElement(&m, c.kind);
    j.write(c.payload.data(), static_cast<int>(c.payload.size()));
    j.endElement();
    MJournal other(&m, &sel);
    MChange change;
    j.undo(&change, &other);
    EXPECT_EQ(dump(*m.labels), before);
    // A damaged element must leave no inverse behind, or a redo would apply a change that never
    // took place.
    EXPECT_EQ(other.hasElements(), 0);
  }
  // Kinds that are not the list's are left to the rest of the model, unread.
  MJournal j(&m, &sel);
  MChange change;
  // 0 tells the caller that the kind is not the list's; the position has to stay where it was so
  // that another handler can read the payload from its start.
  EXPECT_EQ(replayLabelElement(&m, 18, &j, &change, nullptr), 0);
  EXPECT_EQ(j.getPos(), 0);
  r._free();
  sel.free();
}

// Window threads read through the locked queries while the model thread changes the list.
TEST(MLabelList, LockedQueriesReadWhileTheModelDefines) {
  auto* m = new LabelModel();
  m->setUp(nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int n = -1;
      char** names = modelLabelNames(m, &n);
      for (int i = 0; i < n; ++i) {
        MRange out;
        // A name seen a moment ago may be gone, never half-stored.
        if (modelLabelRange(m, names[i], &out)) {
          MAddress a, b;
          out.getItem(0, a, b);
          // Each name is R followed by its row, so skipping the first character gives the row the
          // range must start in; a mismatch would mean that name and range do not belong together.
          if (std::to_string(a.row) != names[i] + 1) ++bad;
          out._free();
        }
        MFree(names[i]);
      }
      if (names != nullptr) MFree(names);
      if (modelIsLabelEdge(m, nullptr, nullptr) != 0) ++bad;
    }
  });
  MSelection sel = sheetSelection(0, 0);
  for (int i = 0; i < 300; ++i) {
    MAddress a(i, 0, 0);
    MRange r;
    r.init(&a);
    std::string name = "R" + std::to_string(i);
    // r is freed and name goes out of scope soon after the post, possibly before the request has
    // run, so the args must not depend on either.
    m->postRequest(1041, new MLabelArgs(&r, name.c_str()), -1, &sel, nullptr, nullptr, nullptr);
    if (i % 3 == 0) m->postRequest(1042, new MTextArgs(name.c_str()), -1, &sel, nullptr, nullptr, nullptr);
    r._free();
  }
  // The drain comes before stop so that the reader keeps querying through the last change, and the
  // join comes before cleanUp because the reader uses m.
  m->drain();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // Every third of the 300 names, from R0 to R297, was removed again: 100 gone, 200 left.
  EXPECT_EQ(modelLabelCount(m), 200);
  sel.free();
  m->cleanUp(nullptr);
  delete m;
}

}  // namespace
