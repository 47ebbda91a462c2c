/*
 * Exercises a growable list of address pairs: storage, sorting, copying, cell queries, shifting,
 * absolute flags and the stream form. A pair is either a box with two corners or a single cell
 * whose second address is empty, and many checks turn on that difference. Tests build ranges
 * through a small self-freeing wrapper and mostly read pairs back by index, comparing both
 * addresses. They share no mutable state, so they can run in any order.
 */
#include "base/MRange.h"

#include <gtest/gtest.h>

#include "StreamBytes.h"
#include "base/MMemoryStream.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

// Indexes are zero-based, so at(0, 0) is the first cell of the first layer.
MAddress at(int row, int col, int layer = 0) { return MAddress(row, col, layer); }
// A default-built address is empty. As the second address of a pair it marks a single cell; as
// both addresses it means no pair at all.
const MAddress kNone;

// A range that frees itself, so a failing test does not leak.
struct Range : MRange {
  Range() = default;
  Range(MAddress a, MAddress b) { init(&a, &b); }
  explicit Range(MAddress a) { init(&a); }
  ~Range() { _free(); }
  // Returns the range itself so that calls can be chained, as in r.add(a1).add(c3).add(a1).
  Range& add(MAddress a, MAddress b) {
    addRange(&a, &b);
    return *this;
  }
  Range& add(MAddress a) {
    addRange(&a);
    return *this;
  }
};

// Works for missing pairs too: getItem yields two empty addresses for a bad index, so kNone, kNone
// is the expectation there.
void expectPair(const MRange& r, int i, MAddress min, MAddress max) {
  MAddress a, b;
  r.getItem(i, a, b);
  EXPECT_EQ(a, min) << "pair " << i;
  EXPECT_EQ(b, max) << "pair " << i;
}

TEST(MRange, AddingPairsGrowsInsideThenArrayThenDoubles) {
  Range r;
  r.add(at(0, 0), at(1, 1));
  EXPECT_EQ(r.getCount(), 1);
  EXPECT_EQ(r.getCapacity(), 1) << "the first pair lives inside the value";
  r.add(at(2, 2));
  EXPECT_EQ(r.getCount(), 2);
  EXPECT_EQ(r.getCapacity(), 8);
  r.add(at(3, 3), at(4, 4));
  expectPair(r, 0, at(0, 0), at(1, 1));
  expectPair(r, 1, at(2, 2), kNone);
  expectPair(r, 2, at(3, 3), at(4, 4));
  // Pairs 3 to 7 fill the array to exactly 8 without growing it; the ninth pair below then doubles
  // the capacity to 16.
  for (int i = 3; i < 8; ++i) r.add(at(i, 10));
  EXPECT_EQ(r.getCapacity(), 8);
  r.add(at(20, 20));
  EXPECT_EQ(r.getCount(), 9);
  EXPECT_EQ(r.getCapacity(), 16);
  expectPair(r, 8, at(20, 20), kNone);
  // Both empty: nothing is added.
  r.add(kNone, kNone);
  EXPECT_EQ(r.getCount(), 9);
  // Out of range indexes give empty addresses.
  expectPair(r, 9, kNone, kNone);
  expectPair(r, -1, kNone, kNone);
}

TEST(MRange, SetAndSortVersusSet) {
  Range r;
  MAddress c3 = at(2, 2), a1 = at(0, 0);
  r.setAndSort(&c3, &a1);
  expectPair(r, 0, a1, c3);
  // Plain set keeps the corners in the order given, even when the first lies below and right of
  // the second.
  r.set(&c3, &a1);
  expectPair(r, 0, c3, a1);
  r.set(&kNone, &kNone);
  EXPECT_TRUE(r.isEmpty());
  // set frees a grown array.
  r.add(a1).add(c3).add(a1);
  r.set(&a1);
  EXPECT_EQ(r.getCount(), 1);
  expectPair(r, 0, a1, kNone);
}

TEST(MRange, SortingNormalisesBoxesButKeepsTheOrderOfPairs) {
  Range r;
  MAddress c3 = at(2, 2), a1 = at(0, 0), b5 = at(4, 1, 1), e1 = at(0, 4, 0);
  c3.setRowAbs(true);
  r.addAndSortRange(&c3, &a1);
  EXPECT_TRUE(c3.isRowAbs()) << "the arguments are not changed";
  EXPECT_EQ(c3.row, 2);
  // Plain add leaves this pair unsorted, which gives sortRange something to do.
  r.add(b5, e1);
  r.add(at(9, 9));
  expectPair(r, 1, b5, e1);
  r.sortRange();
  MAddress min, max;
  r.getItem(0, min, max);
  EXPECT_EQ(min.row, 0);
  EXPECT_EQ(max.row, 2);
  EXPECT_TRUE(max.isRowAbs()) << "the flag moved with its row";
  // Each axis is ordered on its own: rows 4 and 0, columns 1 and 4, layers 1 and 0 become corners
  // (0, 1, 0) and (4, 4, 1), neither of which was an original address.
  expectPair(r, 1, at(0, 1, 0), at(4, 4, 1));
  expectPair(r, 2, at(9, 9), kNone);
}

TEST(MRange, CopiesAreDeepAndSelectionsCopyASlice) {
  Range r;
  for (int i = 0; i < 10; ++i) r.add(at(i, i));
  Range copy;
  copy = r;
  EXPECT_EQ(copy.getCount(), 10);
  EXPECT_EQ(copy.getCapacity(), r.getCapacity());
  MAddress x = at(99, 99);
  // Overwriting the source after the copy would show through in copy if the two shared an array.
  r.setItem(0, &x, &kNone);
  expectPair(copy, 0, at(0, 0), kNone);

  Range slice;
  // The request reaches past the ten pairs, so only pairs 8 and 9 are copied.
  slice.copySelectedRanges(&copy, 8, 20);
  EXPECT_EQ(slice.getCount(), 2);
  expectPair(slice, 0, at(8, 8), kNone);
  // Source and target are the same object here, so the wanted pair must survive the replacement of
  // the target's contents.
  slice.copySelectedRanges(&slice, 1, 1);
  EXPECT_EQ(slice.getCount(), 1);
  expectPair(slice, 0, at(9, 9), kNone);

  Range both;
  both.appendRange(&slice);
  // Appending a range to itself must stop at the count it had beforehand: one pair becomes two.
  // The storage also has to grow while it is being read.
  both.appendRange(&both);
  EXPECT_EQ(both.getCount(), 2);
}

TEST(MRange, SetItemIgnoresBadIndexesAndEmptyPairs) {
  Range r(at(1, 1), at(2, 2));
  MAddress a = at(5, 5);
  // The range holds one pair, so index 1 is out of range and is ignored; setItem never appends.
  r.setItem(1, &a, &kNone);
  r.setItem(0, &kNone, &kNone);
  expectPair(r, 0, at(1, 1), at(2, 2));
  r.setItem(0, &a, &kNone);
  expectPair(r, 0, a, kNone);
}

TEST(MRange, TotalCells) {
  Range two(at(0, 0), at(1, 2));
  two.add(at(4, 3));
  // The box has 2 rows by 3 columns, 6 cells, and the single cell adds 1.
  EXPECT_EQ(two.getTotalCells(), 7);
  Range layers(at(0, 0, 0), at(1, 1, 2));
  // Layers multiply in: 2 rows by 2 columns by 3 layers.
  EXPECT_EQ(layers.getTotalCells(), 12);
  // Every cell of every layer: far beyond 32 bits.
  Range all(at(0, 0, 0), at(theMAXROW, theMAXCOL, theMAXLAYER));
  // The int64_t factor makes the whole expected product 64-bit; in 32-bit arithmetic it would
  // overflow.
  EXPECT_EQ(all.getTotalCells(), int64_t{32767} * 18278 * 702);
  Range empty;
  EXPECT_EQ(empty.getTotalCells(), 0);
}

TEST(MRange, MembershipQueries) {
  Range r(at(0, 0), at(2, 2));
  r.add(at(10, 10), at(12, 12));
  // min and max start at a cell that is in neither pair, so a write on a miss would be noticed.
  MAddress inside = at(11, 11), outside = at(5, 5), min = at(7, 7), max = at(7, 7);
  EXPECT_EQ(r.inRange(&inside), 1);
  EXPECT_EQ(r.inRange(&outside), 0);
  EXPECT_EQ(r.inWhichRange(&outside, min, max), -1);
  EXPECT_EQ(min, at(7, 7)) << "untouched when no pair holds the cell";
  // The result is the index of the pair that holds the cell, with its corners handed back through
  // min and max.
  EXPECT_EQ(r.inWhichRange(&inside, min, max), 1);
  EXPECT_EQ(min, at(10, 10));
  EXPECT_EQ(max, at(12, 12));
}

TEST(MRange, ContainmentTable) {
  MAddress b2 = at(1, 1), b2Again = at(1, 1);
  struct Case {
    Range a;
    Range b;
    int expected;
  };
  Case cases[] = {
      {Range(b2), Range(b2Again), 1},
      {Range(b2), Range(at(1, 1), at(2, 2)), 0},
      {Range(at(0, 0), at(3, 3)), Range(at(1, 1), at(2, 2)), 1},
      {Range(at(0, 0), at(3, 3)), Range(at(2, 2), at(4, 4)), 0},
      {Range(at(0, 0), at(3, 3)), Range(at(3, 3)), 1},
      {Range(), Range(b2), 0},
      {Range(b2), Range(), 0},
  };
  // Two pairs in a: each must hold some pair of b.
  cases[0].a.add(at(5, 5), at(6, 6));
  // The added box (5, 5) to (6, 6) holds the added cell (5, 6), so the first case still expects 1.
  cases[0].b.add(at(5, 6));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rangeContainsRange(&cases[i].a, &cases[i].b), cases[i].expected) << i;

  Range a(at(0, 0), at(3, 3));
  a.add(at(10, 10), at(11, 11));
  Range b(at(1, 1));
  // The test runs over the pairs of a, not of b: although b lies wholly inside the first pair of
  // a, the result is 0.
  EXPECT_EQ(rangeContainsRange(&a, &b), 0) << "the second pair of a holds nothing of b";
}

TEST(MRange, OverlapTable) {
  struct Case {
    Range a;
    Range b;
    int expected;
    const char* what;
  };
  Case cases[] = {
      {Range(at(5, 5), at(10, 10)), Range(at(0, 7), at(20, 8)), 1, "crossing rows"},
      {Range(at(5, 5), at(10, 10)), Range(at(7, 0), at(8, 20)), 1, "crossing columns"},
      {Range(at(0, 0), at(4, 4)), Range(at(0, 5), at(4, 9)), 0, "side by side"},
      {Range(at(0, 0), at(4, 4)), Range(at(4, 4), at(9, 9)), 1, "sharing a corner cell"},
      {Range(at(3, 3)), Range(at(3, 3)), 1, "same single cell"},
      {Range(at(3, 3)), Range(at(3, 4)), 0, "different single cells"},
      {Range(at(3, 3)), Range(at(0, 0), at(5, 5)), 1, "cell in box"},
      {Range(at(0, 0), at(5, 5)), Range(at(3, 3)), 1, "box holds cell"},
      {Range(at(10, 10), at(5, 5)), Range(at(6, 6)), 1, "unsorted pair is normalised first"},
      {Range(at(0, 0, 1), at(5, 5, 1)), Range(at(0, 0, 0), at(5, 5, 0)), 0, "other layer"},
      {Range(at(2, 2, 1), at(3, 3, 1)), Range(at(0, 0, 0), at(9, 9, 5)), 1, "deep box around"},
      {Range(), Range(at(1, 1)), 0, "empty range"},
  };
  // Overlap is symmetric, so each case is asked both ways round. Edges are inclusive: boxes
  // sharing cell (4, 4) overlap, while columns 0 to 4 and 5 to 9 do not.
  for (Case& c : cases) {
    EXPECT_EQ(c.a.overlapRange(&c.b), c.expected) << c.what;
    EXPECT_EQ(c.b.overlapRange(&c.a), c.expected) << c.what << " (reversed)";
  }
}

TEST(MRange, WholeRowAndColumnTests) {
  Range r(at(2, 3, 0), at(6, 5, 0));
  // A row is given with its layer only, so the columns of the box play no part: row 4 lies within
  // rows 2 to 6, but layer 1 is not covered.
  EXPECT_EQ(r.isRowInRange(4, 0), 1);
  EXPECT_EQ(r.isRowInRange(7, 0), 0);
  EXPECT_EQ(r.isRowInRange(4, 1), 0);
  EXPECT_EQ(r.isColInRange(5, 0), 1);
  EXPECT_EQ(r.isColInRange(6, 0), 0);
}

TEST(MRange, LowerEdgeAndGrowth) {
  Range r(at(0, 0), at(0, 0));
  r.add(at(1, 2), at(5, 4));
  MAddress max = at(5, 4);
  // The flag is set on purpose, to show below that growing the pair clears it.
  max.setRowAbs(true);
  MAddress min = at(1, 2);
  r.setItem(1, &min, &max);
  MAddress bottom = at(5, 3), below = at(6, 3), outsideCols = at(5, 5);
  EXPECT_EQ(r.isAtLowerEdge(&bottom), 1);
  EXPECT_EQ(r.isAtLowerEdge(&below), 0);
  EXPECT_EQ(r.isAtLowerEdge(&outsideCols), 0);
  EXPECT_EQ(r.growFrom(&below), -1);
  // The cell lies on the bottom row of pair 1, within columns 2 to 4, so that index is returned
  // and the pair's last row moves from 5 to 6. A cell already below the edge gives -1.
  EXPECT_EQ(r.growFrom(&bottom), 1);
  MAddress a, b;
  r.getItem(1, a, b);
  EXPECT_EQ(b.row, 6);
  EXPECT_FALSE(b.isRowAbs());
  // A single cell is no box.
  Range single(at(3, 3));
  MAddress c = at(3, 3);
  EXPECT_EQ(single.growFrom(&c), -1);
}

// The layer offset decides the sign first, then rows, then columns: {-1, 0, 1} gives 1 and {5, -1,
// 0} gives 1. No movement counts as 1.
TEST(MRange, OffsetReturnsDirection) {
  struct Case {
    int rows, cols, layers, expected;
  } cases[] = {
      {-1, 0, 0, -1}, {1, 0, 0, 1}, {0, 0, 0, 1}, {0, -1, 0, -1}, {5, -1, 0, 1}, {-1, 0, 1, 1}, {3, 3, -1, -1},
  };
  for (const Case& c : cases) {
    Range r(at(1, 1, 1), at(2, 2, 1));
    EXPECT_EQ(r.offset(c.rows, c.cols, c.layers), c.expected) << c.rows << "," << c.cols << "," << c.layers;
    expectPair(r, 0, at(1 + c.rows, 1 + c.cols, 1 + c.layers), at(2 + c.rows, 2 + c.cols, 1 + c.layers));
  }
  Range single(at(1, 1));
  // The empty second address must not be shifted, or the single cell would turn into a box.
  single.offset(1, 1, 0);
  expectPair(single, 0, at(2, 2), kNone);
  Range empty;
  EXPECT_EQ(empty.offset(-1, -1, 0), 1);
  EXPECT_TRUE(empty.isEmpty());

  Range r(at(3, 3), at(4, 4));
  r.add(at(10, 10));
  MAddress target = at(0, 1);
  // The first corner of pair 0 lands on the target: (3, 3) to (0, 1) is -3 rows and -2 columns.
  // Every pair moves by that much, so (10, 10) becomes (7, 8).
  EXPECT_EQ(r.offsetBy(&target), -1);
  expectPair(r, 0, at(0, 1), at(1, 2));
  expectPair(r, 1, at(7, 8), kNone);
}

TEST(MRange, DoMergeSortsOnlyMultiPairRanges) {
  MAddress base = at(10, 10);
  MAddress up;
  up.layer = 0;
  up.col = 0;
  // Adding this to row 10 wraps round in 24 bits and gives row 9.
  up.row = 0xFFFFFF;  // one row up
  MAddress down = at(2, 0);
  Range one(down, up);
  one.doMerge(&base);
  // Adding the base to (2, 0) gives (12, 10), and the lone pair keeps its corners in that unsorted
  // order. With a second pair present, the same corners come out sorted.
  expectPair(one, 0, at(12, 10), at(9, 10));
  Range two(down, up);
  two.add(at(0, 0));
  two.doMerge(&base);
  expectPair(two, 0, at(9, 10), at(12, 10));
  expectPair(two, 1, at(10, 10), kNone);
}

TEST(MRange, AbsoluteFlags) {
  Range r(at(1, 1), at(2, 2));
  r.add(at(3, 3));
  EXPECT_EQ(r.getAbs(), 0);
  r.setAbs(1 | 4);
  EXPECT_EQ(r.getAbs(), 5);
  // setAbs replaces the flags instead of adding to them: after 5, setting 2 gives 2, not 7.
  r.setAbs(2);
  EXPECT_EQ(r.getAbs(), 2);
  r.makeAbs();
  EXPECT_EQ(r.getAbs(), 7);
  MAddress a, b;
  r.getItem(1, a, b);
  EXPECT_TRUE(b.isEmpty()) << "an empty max stays empty";
  EXPECT_FALSE(b.isRowAbs());
  Range empty;
  EXPECT_EQ(empty.getAbs(), 0);
}

TEST(MRange, EqualityIgnoresFlags) {
  Range plain(at(0, 0), at(1, 1));
  Range abs(at(0, 0), at(1, 1));
  abs.makeAbs();
  // Flags differ but positions match, so the ranges are equal. A different number of pairs makes
  // them unequal, as the last check shows.
  EXPECT_EQ(plain == abs, 1);
  Range single(at(0, 0));
  Range box(at(0, 0), at(0, 0));
  EXPECT_EQ(single == box, 0) << "a single cell matches only a single cell";
  Range more(at(0, 0), at(1, 1));
  more.add(at(5, 5));
  EXPECT_EQ(plain == more, 0);
}

TEST(MRange, StreamFormByteForByte) {
  Range two(at(0, 0), at(1, 1));
  two.add(at(2, 2), at(3, 3));
  MMemoryStream out;
  two.write(&out);
  Bytes expected = {0x02, 0, 0, 0, 0x08, 0, 0, 0,             //
                    0x80, 0, 0, 0, 0x80, 1, 1, 0, 0x80, 2, 2, 0, 0x80, 3, 3, 0};
  EXPECT_EQ(bytesOf(out), expected);
  // Reading starts from the literal bytes, not from the writer's output, so the reader is checked
  // against the fixed form by itself.
  ReadStream in(expected);
  Range back;
  back.init(in.get());
  EXPECT_EQ(back == two, 1);
  EXPECT_EQ(back.getCapacity(), 8);
  EXPECT_EQ(in->isError(), 0);

  Range empty;
  MMemoryStream out0;
  empty.write(&out0);
  EXPECT_EQ(bytesOf(out0), (Bytes{0, 0, 0, 0}));

  Range one(at(1, 1));
  MMemoryStream out1;
  one.write(&out1);
  Bytes oneBytes = {1, 0, 0, 0, 0x80, 1, 1, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(out1), oneBytes);
  ReadStream in1(oneBytes);
  Range back1;
  back1.init(in1.get());
  // The missing second address survives the trip, so a single cell doesn't come back as a box.
  expectPair(back1, 0, at(1, 1), kNone);
}

TEST(MRange, ReaderTakesAtLeastTheCountAsCapacity) {
  Bytes b = {0x03, 0, 0, 0, 0x01, 0, 0, 0};
  // Three pairs need six addresses, whatever capacity the stream claims.
  for (int i = 0; i < 6; ++i) b.insert(b.end(), {0x80, static_cast<uint8_t>(i), 0, 0});
  ReadStream in(b);
  Range r;
  r.init(in.get());
  EXPECT_EQ(r.getCount(), 3);
  // Only a lower bound is checked, because the reader may choose a larger capacity than the count.
  EXPECT_GE(r.getCapacity(), 3);
  MAddress x = at(9, 9);
  r.add(x);  // must not write past a too-small array
  expectPair(r, 3, x, kNone);
}

TEST(MRange, DamagedCountsAreErrors) {
  struct Case {
    Bytes bytes;
    const char* what;
  } cases[] = {
      {{0xFF, 0xFF, 0, 0, 8, 0, 0, 0, 0x80, 0, 0, 0}, "count beyond the stream"},
      {{0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0},
       "absurd capacity"},
      {{0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x80, 0, 0, 0}, "bad address byte"},
      {{0x02, 0}, "truncated word"},
  };
  for (const Case& c : cases) {
    ReadStream in(c.bytes);
    Range r;
    // A failed read must leave the range empty and in a state that the wrapper's destructor can
    // still free.
    r.init(in.get());
    EXPECT_EQ(in->isError(), MStream::DAMAGED) << c.what;
    EXPECT_TRUE(r.isEmpty()) << c.what;
  }
}

}  // namespace
