#include "model/MRuler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "TestSupport.h"
#include "model/MJournal.h"

namespace {

// A ruler that frees itself.
struct Ruler {
  MRuler r;
  explicit Ruler(int def) { r.init(def); }
  ~Ruler() { r.free(); }
  MRuler* operator->() { return &r; }
};

std::string recordOf(const MRuler& r) {
  MMemoryStream s;
  r.write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

void expectSentinel(const MRuler& r) {
  EXPECT_EQ(r.runs[r.count].item, -1);
  EXPECT_EQ(r.runs[r.count].start, 0);
  EXPECT_EQ(r.runs[r.count].sizeWord, 0x3FFF);
  EXPECT_EQ(r.runs[r.count].extra, 0);
}

std::vector<std::pair<int, int>> collect(const MRuler& r, int from, int to, int first, int limit, int* closingStart,
                                         int* closingItem) {
  int* list = nullptr;
  int n = -1;
  r.collectVisible(from, to, first, limit, &list, &n);
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) out.emplace_back(list[2 * i], list[2 * i + 1]);
  if (closingStart != nullptr) *closingStart = list[2 * n];
  if (closingItem != nullptr) *closingItem = list[2 * n + 1];
  MFree(list);
  return out;
}

TEST(MRunTest, ApplySizeCodes) {
  struct Case {
    int item;
    uint16_t before;
    int value;
    uint16_t after;
  } cases[] = {
      {3, 0x3FFF, 50, 50},                 // a size
      {3, 0x4000 | 50, 60, 0x4000 | 60},   // hidden bit survives a size
      {3, 0x8000 | 50, -1, 0x8000 | 0x3FFF},  // page break survives back-to-default
      {3, 0x3FFF, 0x7FFF, 0x3FFF},         // held to 14 bits
      {3, 20, -2, 0x4000 | 20},            // hide
      {0, 20, -2, 20},                     // item 0 is never hidden
      {3, 0x4000 | 20, -3, 20},            // show
      {3, 20, -4, 0x8000 | 20},            // break on
      {3, 0x8000 | 20, -5, 20},            // break off
      {3, 20, -6, 20},                     // unknown codes change nothing
  };
  for (const Case& c : cases) {
    MRun run;
    run.init();
    run.item = c.item;
    run.sizeWord = c.before;
    run.applySize(c.value);
    EXPECT_EQ(run.sizeWord, c.after) << "value " << c.value << " item " << c.item;
  }
}

TEST(MRulerTest, RulerWithoutRuns) {
  Ruler r(72);
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->capacity, 32);
  expectSentinel(r.r);
  EXPECT_EQ(r->startOf(0, 10), 720);
  EXPECT_EQ(r->startOf(10, 0), -720);
  EXPECT_EQ(r->startOf(4, 4), 0);
  EXPECT_EQ(r->itemFromPoint(0, 720), 10);
  EXPECT_EQ(r->itemFromPoint(0, 719), 9);
  EXPECT_EQ(r->itemFromPoint(2, 0), 2);
  EXPECT_EQ(r->itemFromPoint(2, -1000), 0);
  EXPECT_EQ(r->sizeOf(17), 72);
  EXPECT_EQ(r->findNum(5), &r->runs[0]);
  EXPECT_EQ(r->findCoord(100), &r->runs[0]);
}

TEST(MRulerTest, ResizedItemMovesLaterStarts) {
  Ruler r(72);
  MChange change;
  r->setSize(3, 100, nullptr, &change);
  EXPECT_EQ(change.getAll(), 1);
  EXPECT_EQ(r->startOf(0, 5), 72 * 4 + 100);
  EXPECT_EQ(r->startOf(0, 3), 216);
  EXPECT_EQ(r->startOf(0, 4), 316);
  EXPECT_EQ(r->startOf(5, 4), -72);
  EXPECT_EQ(r->sizeOf(3), 100);
  EXPECT_EQ(r->sizeOf(2), 72);
  // Points on both sides of the wide item, and measured from a later item.
  EXPECT_EQ(r->itemFromPoint(0, 215), 2);
  EXPECT_EQ(r->itemFromPoint(0, 216), 3);
  EXPECT_EQ(r->itemFromPoint(0, 315), 3);
  EXPECT_EQ(r->itemFromPoint(0, 316), 4);
  EXPECT_EQ(r->itemFromPoint(0, 388 + 72 * 10), 15);
  EXPECT_EQ(r->itemFromPoint(5, -1), 4);
  EXPECT_EQ(r->itemFromPoint(5, -73), 3);
  // findNum: the run, else the next larger one, else the sentinel.
  EXPECT_EQ(r->findNum(3)->item, 3);
  EXPECT_EQ(r->findNum(1)->item, 3);
  EXPECT_EQ(r->findNum(4)->item, -1);
  EXPECT_EQ(r->findCoord(-5)->item, 3);
  EXPECT_EQ(r->findCoord(250)->item, 3);
  EXPECT_EQ(r->findCoord(400)->item, -1);
}

TEST(MRulerTest, BackToDefaultKeepsTheRun) {
  Ruler r(72);
  r->setSize(3, 100, nullptr, nullptr);
  r->setSize(3, MRun::TO_DEFAULT, nullptr, nullptr);
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->runs[0].item, 3);
  EXPECT_EQ(r->runs[0].sizeWord, 0x3FFF);
  EXPECT_EQ(r->sizeOf(3), 72);
  EXPECT_EQ(r->startOf(0, 5), 360);
  // A default-size run follows a new default.
  r->setDefaultSize(20);
  EXPECT_EQ(r->sizeOf(3), 20);
  EXPECT_EQ(r->startOf(0, 5), 100);
}

TEST(MRulerTest, HidingAndPageBreaks) {
  Ruler r(72);
  r->setHidden(0, 1);
  EXPECT_EQ(r->isHidden(0), 0);
  EXPECT_EQ(r->sizeOf(0), 72);
  r->setHidden(3, 1);
  EXPECT_EQ(r->isHidden(3), 1);
  EXPECT_EQ(r->sizeOf(3), 0);
  EXPECT_EQ(r->startOf(0, 4), 216);
  r->setSize(3, 40, nullptr, nullptr);
  EXPECT_EQ(r->isHidden(3), 1);
  EXPECT_EQ(r->sizeOf(3), 0);
  r->setHidden(3, 0);
  EXPECT_EQ(r->sizeOf(3), 40);
  r->setPageBreak(4, 1);
  EXPECT_EQ(r->isPageBreak(4), 1);
  EXPECT_EQ(r->isPageBreak(3), 0);
  EXPECT_EQ(r->isPageBreak(9), 0);
  EXPECT_EQ(r->sizeOf(4), 72);
  r->setPageBreak(4, 0);
  EXPECT_EQ(r->isPageBreak(4), 0);
}

TEST(MRulerTest, PointOnHiddenBlock) {
  struct Case {
    const char* what;
    bool resizeItem1;
    int offset;
    int item;
  } cases[] = {
      // Item 1 is 50 wide, items 3 and 4 hidden at 194: the visible item before the block.
      {"on a block after other runs", true, 194, 2},
      {"just before the block", true, 193, 2},
      {"just after the block", true, 195, 5},
      // Without the run of item 1 the block starts with the first run: the item after it.
      {"on a block at the first run", false, 216, 5},
      {"before a block at the first run", false, 215, 2},
  };
  for (const Case& c : cases) {
    Ruler r(72);
    if (c.resizeItem1) r->setSize(1, 50, nullptr, nullptr);
    r->setHidden(3, 1);
    r->setHidden(4, 1);
    EXPECT_EQ(r->itemFromPoint(0, c.offset), c.item) << c.what;
  }
  Ruler r(72);
  r->setSize(1, 50, nullptr, nullptr);
  r->setHidden(3, 1);
  r->setHidden(4, 1);
  EXPECT_EQ(r->startOf(0, 5), 194);
  EXPECT_EQ(r->startOf(0, 3), 194);
  EXPECT_EQ(r->startOf(0, 6), 266);
}

TEST(MRulerTest, RunArrayGrowsAndStaysSorted) {
  Ruler r(10);
  // Descending order forces every insertion to the front.
  for (int item = 80; item >= 1; item -= 2) r->setSize(item, 20, nullptr, nullptr);
  EXPECT_EQ(r->count, 40);
  EXPECT_EQ(r->capacity, 64);
  expectSentinel(r.r);
  for (int i = 1; i < r->count; ++i) EXPECT_LT(r->runs[i - 1].item, r->runs[i].item);
  // Items 0..99: 40 of 20, 60 of 10.
  EXPECT_EQ(r->startOf(0, 100), 40 * 20 + 60 * 10);
  int expected = 0;
  for (int item = 0; item < 100; ++item) {
    ASSERT_EQ(r->startOf(0, item), expected) << item;
    ASSERT_EQ(r->itemFromPoint(0, expected), item) << item;
    expected += r->sizeOf(item);
  }
}

TEST(MRulerTest, RecordRoundTripsByteEqual) {
  Ruler r(72);
  r->setSize(3, 100, nullptr, nullptr);
  r->setHidden(5, 1);
  r->setPageBreak(9, 1);
  r->setSize(12, MRun::TO_DEFAULT, nullptr, nullptr);
  r->runs[1].extra = 0xBEEF;
  std::string first = recordOf(r.r);
  ASSERT_EQ(first.size(), 8u + 4 * 12);

  MMemoryStream in(first.data(), static_cast<int>(first.size()));
  MRuler back;
  back.init(&in);
  EXPECT_EQ(in.isError(), 0);
  EXPECT_EQ(back.count, 4);
  EXPECT_EQ(back.capacity, 8);
  EXPECT_EQ(back.defaultSize, 72);
  expectSentinel(back);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back.runs[i].start, r->runs[i].start);
    EXPECT_EQ(back.runs[i].item, r->runs[i].item);
    EXPECT_EQ(back.runs[i].sizeWord, r->runs[i].sizeWord);
    EXPECT_EQ(back.runs[i].extra, r->runs[i].extra);
  }
  EXPECT_EQ(recordOf(back), first);
  // A read ruler grows like a new one.
  for (int item = 20; item < 30; ++item) back.setSize(item, 5, nullptr, nullptr);
  EXPECT_EQ(back.count, 14);
  expectSentinel(back);
  back.free();

  Ruler empty(30);
  std::string none = recordOf(empty.r);
  MMemoryStream in2(none.data(), static_cast<int>(none.size()));
  MRuler back2;
  back2.init(&in2);
  EXPECT_EQ(back2.capacity, 32);
  EXPECT_EQ(back2.count, 0);
  EXPECT_EQ(back2.defaultSize, 30);
  back2.free();
}

// records/ruler-wrong-starts: a ruler record (default 72; item 3 of 100, item 5 of 40)
// whose cached run starts are garbage.  Trusted, every coordinate behind the runs was wrong
// (startOf(0, 7) gave about -2000000000); the starts are worked out from the runs.
TEST(MRulerTest, StoredRunStartsAreWorkedOutAgain) {
  std::string record = vorn::test::regressionInput("records", "ruler-wrong-starts", true);
  ASSERT_EQ(record.size(), 8u + 2 * 12);
  MMemoryStream in(record.data(), static_cast<int>(record.size()));
  MRuler read;
  read.init(&in);
  EXPECT_EQ(in.isError(), 0);
  Ruler sound(72);
  sound->setSize(3, 100, nullptr, nullptr);
  sound->setSize(5, 40, nullptr, nullptr);
  struct Case {
    int from, to, start;
  } cases[] = {{0, 3, 216}, {0, 5, 388}, {0, 7, 500}, {4, 7, 184}, {0, 1000, 72 * 998 + 140}};
  for (const Case& c : cases) {
    EXPECT_EQ(read.startOf(c.from, c.to), c.start) << c.from << ".." << c.to;
    EXPECT_EQ(sound->startOf(c.from, c.to), c.start) << c.from << ".." << c.to;
  }
  // Written back, the record carries the sound starts.
  EXPECT_EQ(recordOf(read), recordOf(sound.r));
  read.free();
}

TEST(MRulerTest, DamagedRecordsAreRefused) {
  auto le = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto run = [&](std::string& s, int start, int item) {
    le(s, static_cast<uint32_t>(start));
    le(s, static_cast<uint32_t>(item));
    s.append("\xFF\x3F\x00\x00", 4);
  };
  std::string shortRuns;  // says 3 runs, holds 1
  le(shortRuns, 3);
  le(shortRuns, 72);
  run(shortRuns, 0, 1);
  std::string huge;  // a count no stream could hold
  le(huge, 0xFFFFFFF0u);
  le(huge, 72);
  std::string unsorted;
  le(unsorted, 2);
  le(unsorted, 72);
  run(unsorted, 0, 5);
  run(unsorted, 0, 2);
  std::string negativeItem;
  le(negativeItem, 1);
  le(negativeItem, 72);
  run(negativeItem, 0, -4);
  std::string negativeDefault;
  le(negativeDefault, 0);
  le(negativeDefault, 0xFFFFFFFFu);
  std::string truncated("\x01\x00", 2);
  for (std::string* data : {&shortRuns, &huge, &unsorted, &negativeItem, &negativeDefault, &truncated}) {
    MMemoryStream in(data->data(), static_cast<int>(data->size()));
    MRuler r;
    r.init(&in);
    EXPECT_EQ(in.getError(), MStream::DAMAGED);
    EXPECT_EQ(r.count, 0);
    ASSERT_NE(r.runs, nullptr);
    expectSentinel(r);
    EXPECT_GE(r.defaultSize, 0);
    r.free();
  }
}

TEST(MRulerTest, ItemsOutsideTheRangeAreIgnored) {
  Ruler r(72);
  MChange change;
  for (int item : {-1, -100, 0x1000000}) {
    r->setSize(item, 50, nullptr, &change);
    r->setHidden(item, 1);
    r->setSizeWord(item, 20, nullptr, &change);
  }
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(change.getAll(), 0);
  // What is kept can always be read back.
  r->setSize(0xFFFFFF, 50, nullptr, nullptr);
  std::string rec = recordOf(r.r);
  MMemoryStream in(rec.data(), static_cast<int>(rec.size()));
  MRuler back;
  back.init(&in);
  EXPECT_EQ(in.isError(), 0);
  EXPECT_EQ(back.count, 1);
  back.free();
}

TEST(MRulerTest, ZeroDefaultAndFarItemsDoNotFault) {
  Ruler r(0);
  r->setSize(2, 10, nullptr, nullptr);
  EXPECT_EQ(r->startOf(0, 5), 10);
  EXPECT_GE(r->itemFromPoint(0, 5), 0);
  Ruler wide(16383);
  EXPECT_EQ(wide->startOf(0, 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(wide->itemFromPoint(0x7FFFFFF0, 0x7FFFFFFF), 0x7FFFFFFF);
}

TEST(MRulerTest, CollectVisible) {
  Ruler r(72);
  r->setHidden(2, 1);
  int cs = 0, ci = 0;
  auto list = collect(r.r, 0, 200, 0, 10, &cs, &ci);
  std::vector<std::pair<int, int>> want = {{0, 0}, {72, 1}, {144, 3}, {216, 4}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(cs, 288);
  EXPECT_EQ(ci, 5);

  // A negative `from` counts as 0.
  EXPECT_EQ(collect(r.r, -50, 200, 0, 10, nullptr, nullptr), want);

  // Offsets are relative to item `first`; items ending before `from` are left out.
  list = collect(r.r, 80, 100, 3, 10, &cs, &ci);
  want = {{72, 4}, {144, 5}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(cs, 216);
  EXPECT_EQ(ci, 6);

  // The walk ends at the limit.
  list = collect(r.r, 0, 10000, 7, 10, &cs, &ci);
  want = {{0, 7}, {72, 8}, {144, 9}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(cs, 216);
  EXPECT_EQ(ci, 10);

  // A window beyond the last item: the item before the walk's end, then the closing pair.
  list = collect(r.r, 10000, 10500, 0, 10, &cs, &ci);
  want = {{576, 9}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(cs, 648);
  EXPECT_EQ(ci, 10);

  // Nothing examined: the item before `first`.
  list = collect(r.r, 0, 100, 10, 10, &cs, &ci);
  want = {{-72, 9}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(cs, 0);
  EXPECT_EQ(ci, 10);

  // A negative `to` gives an empty list.
  int* raw = nullptr;
  int n = -1;
  r->collectVisible(0, -1, 0, 10, &raw, &n);
  EXPECT_EQ(n, 0);
  MFree(raw);
}

TEST(MRulerTest, CollectVisibleListGrows) {
  Ruler r(3);
  int cs = 0, ci = 0;
  auto list = collect(r.r, 0, 1000000, 0, 1000, &cs, &ci);
  ASSERT_EQ(list.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(list[i].first, 3 * i);
    ASSERT_EQ(list[i].second, i);
  }
  EXPECT_EQ(cs, 3000);
  EXPECT_EQ(ci, 1000);
}

// One ruler operation written into a fresh journal, then read back by doUndo.
struct OpJournal {
  MSelection none;
  MJournal journal{nullptr, &none};
};

void replay(MRuler& r, MJournal& from, MJournal* other, MChange* change) {
  from.seek(0);
  r.doUndo(15, &from, other, change);
}

uint32_t u32At(MJournal& j, int offset) {
  uint32_t v = 0;
  std::memcpy(&v, j.getBuffer() + offset, 4);
  return v;
}

TEST(MRulerTest, SizeChangesJournalTheirInverse) {
  Ruler r(72);
  std::string before = recordOf(r.r);

  // A new run journals operation 1 with the item.
  OpJournal created;
  r->setSize(3, 100, &created.journal, nullptr);
  ASSERT_EQ(created.journal.getStreamLen(), 8);
  EXPECT_EQ(u32At(created.journal, 0), 1u);
  EXPECT_EQ(u32At(created.journal, 4), 3u);
  std::string after = recordOf(r.r);

  // Replaying it removes the run and journals operation 2 with the run record.
  OpJournal redo;
  MChange change;
  replay(r.r, created.journal, &redo.journal, &change);
  EXPECT_EQ(change.getAll(), 1);
  EXPECT_EQ(recordOf(r.r), before);
  ASSERT_EQ(redo.journal.getStreamLen(), 16);
  EXPECT_EQ(u32At(redo.journal, 0), 2u);

  // Replaying that puts the run back, journaling operation 1 again.
  OpJournal undoAgain;
  replay(r.r, redo.journal, &undoAgain.journal, nullptr);
  EXPECT_EQ(recordOf(r.r), after);
  EXPECT_EQ(u32At(undoAgain.journal, 0), 1u);
  EXPECT_EQ(u32At(undoAgain.journal, 4), 3u);

  // A change of an existing run journals operation 0 with the old word.
  OpJournal changed;
  r->setSize(3, MRun::HIDE, &changed.journal, nullptr);
  ASSERT_EQ(changed.journal.getStreamLen(), 12);
  EXPECT_EQ(u32At(changed.journal, 0), 0u);
  EXPECT_EQ(u32At(changed.journal, 4), 3u);
  EXPECT_EQ(u32At(changed.journal, 8), 100u);
  std::string hidden = recordOf(r.r);
  OpJournal inverse;
  replay(r.r, changed.journal, &inverse.journal, nullptr);
  EXPECT_EQ(recordOf(r.r), after);
  EXPECT_EQ(u32At(inverse.journal, 0), 0u);
  EXPECT_EQ(u32At(inverse.journal, 8), 0x4000u | 100u);
  OpJournal again;
  replay(r.r, inverse.journal, &again.journal, nullptr);
  EXPECT_EQ(recordOf(r.r), hidden);
}

TEST(MRulerTest, UndeletedRunReturnsToItsPlace) {
  Ruler r(72);
  for (int item : {2, 5, 9}) r->setSize(item, 10 + item, nullptr, nullptr);
  std::string full = recordOf(r.r);
  for (int item : {2, 5, 9}) {
    OpJournal removed;
    r->deleteItem(item, &removed.journal, nullptr);
    EXPECT_EQ(r->count, 2);
    expectSentinel(r.r);
    OpJournal back;
    replay(r.r, removed.journal, &back.journal, nullptr);
    EXPECT_EQ(recordOf(r.r), full) << item;
    expectSentinel(r.r);
  }
  // Removing an item without a run changes and journals nothing.
  OpJournal nothing;
  r->deleteItem(4, &nothing.journal, nullptr);
  EXPECT_EQ(nothing.journal.getStreamLen(), 0);
  EXPECT_EQ(recordOf(r.r), full);
  // setSizeWord creates a missing run and journals its removal.
  OpJournal made;
  r->setSizeWord(7, 0x8000 | 30, &made.journal, nullptr);
  EXPECT_EQ(r->isPageBreak(7), 1);
  EXPECT_EQ(r->sizeOf(7), 30);
  EXPECT_EQ(u32At(made.journal, 0), 1u);
  replay(r.r, made.journal, nullptr, nullptr);
  EXPECT_EQ(recordOf(r.r), full);
}

TEST(MRulerTest, ShortJournalChangesNothing) {
  Ruler r(72);
  r->setSize(2, 10, nullptr, nullptr);
  std::string before = recordOf(r.r);
  for (uint32_t op : {0u, 1u, 2u, 7u}) {
    OpJournal j;
    j.journal.writeLong(op);
    replay(r.r, j.journal, nullptr, nullptr);
    EXPECT_EQ(recordOf(r.r), before) << op;
  }
}

}  // namespace
