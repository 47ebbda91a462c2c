/*
 * Checks a change record that keeps one bounding block, a minimum and a maximum corner, for each
 * layer up to the highest one touched. Addresses and ranges go in through add, which widens the
 * block of their layer, and getItem hands the two corners back; a pair of default addresses stands
 * for a layer with no block. Entries move to an allocated array once a high layer arrives, so
 * copying, growing and reset are checked against that storage too.
 */
#include "base/MChange.h"

#include <gtest/gtest.h>

#include "base/MRange.h"

namespace {

MAddress at(int row, int col, int layer) { return MAddress(row, col, layer); }

void expectEntry(const MChange& c, int layer, MAddress min, MAddress max) {
  MAddress a, b;
  c.getItem(layer, a, b);
  EXPECT_EQ(a, min) << "layer " << layer;
  EXPECT_EQ(b, max) << "layer " << layer;
}

TEST(MChange, FirstAddressMakesItsLayerAndEmptiesTheLowerOnes) {
  MChange c;
  MAddress a = at(7, 3, 4);
  c.add(&a);
  // The count is the highest layer plus one, so layer 4 alone gives 5 and layers 0 to 3 exist as
  // blank entries.
  EXPECT_EQ(c.getCount(), 5);
  expectEntry(c, 4, a, a);
  for (int l = 0; l < 4; ++l) expectEntry(c, l, MAddress(), MAddress());
  // Beyond the count: two empty corners, not a failure.
  expectEntry(c, 5, MAddress(), MAddress());
  expectEntry(c, 4000, MAddress(), MAddress());
  expectEntry(c, -1, MAddress(), MAddress());
}

TEST(MChange, EntryIsTheBoundingBlock) {
  struct Case {
    // Two addresses go in and the expected corners follow. In the first case (5,2) and (1,9) give
    // (1,2) to (5,9), so neither corner is an address that was added: row and column are widened
    // separately.
    int r1, c1, r2, c2;
    int minR, minC, maxR, maxC;
  } cases[] = {
      {5, 2, 1, 9, 1, 2, 5, 9},
      {1, 9, 5, 2, 1, 2, 5, 9},
      {3, 3, 3, 3, 3, 3, 3, 3},
      // Columns compare unsigned: 60000 is the largest.
      {0, 60000, 0, 1, 0, 1, 0, 60000},
      // Rows compare signed.
      {-2, 0, 4, 0, -2 & 0xFFFFFF, 0, 4, 0},
  };
  for (const Case& k : cases) {
    MChange c;
    MAddress a = at(k.r1, k.c1, 2), b = at(k.r2, k.c2, 2);
    c.add(&a);
    c.add(&b);
    MAddress min, max;
    c.getItem(2, min, max);
    EXPECT_EQ(min.getCol(), k.minC);
    EXPECT_EQ(max.getCol(), k.maxC);
    EXPECT_EQ(max.getRow(), k.maxR);
    if (k.r1 >= 0) {
      EXPECT_EQ(min.getRow(), k.minR);
    } else {
      EXPECT_EQ(min.getRow(), -2);  // the first address is copied as given
    }
  }
}

TEST(MChange, ReplacedCornerPartsLoseTheirAbsoluteFlags) {
  MChange c;
  MAddress a = at(5, 5, 1);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  c.add(&a);
  // Row 2 is below 5, so the minimum takes the new row and its flag. Column 5 only ties, which
  // replaces nothing, and the maximum keeps all of the first address.
  MAddress b = at(2, 5, 1);  // lowers the row only
  c.add(&b);
  MAddress min, max;
  c.getItem(1, min, max);
  EXPECT_FALSE(min.isRowAbs());
  EXPECT_TRUE(min.isColAbs());
  EXPECT_TRUE(min.isLayerAbs());
  EXPECT_TRUE(max.isRowAbs());
  EXPECT_TRUE(max.isColAbs());
}

TEST(MChange, HighLayerMovesEntriesToTheHeapAndCopiesOwnTheirArray) {
  MChange c;
  for (int l = 0; l < 3; ++l) {
    MAddress a = at(l, l, l);
    c.add(&a);
  }
  EXPECT_FALSE(c.usesHeap());
  // Jumping from layer 2 to layer 20 has to carry the three existing entries over and blank layers
  // 3 to 19 in between.
  MAddress far = at(9, 8, 20);
  c.add(&far);
  EXPECT_TRUE(c.usesHeap());
  EXPECT_EQ(c.getCount(), 21);
  for (int l = 0; l < 3; ++l) expectEntry(c, l, at(l, l, l), at(l, l, l));
  for (int l = 3; l < 20; ++l) expectEntry(c, l, MAddress(), MAddress());
  expectEntry(c, 20, far, far);

  auto* copy = new MChange(&c);
  EXPECT_TRUE(copy->usesHeap());
  MAddress more = at(100, 100, 20);
  copy->add(&more);
  expectEntry(c, 20, far, far);  // the original is untouched
  MAddress higher = at(1, 1, 30);
  copy->add(&higher);  // grows the copy's own heap array
  EXPECT_EQ(copy->getCount(), 31);
  EXPECT_EQ(c.getCount(), 21);
  delete copy;
  expectEntry(c, 0, at(0, 0, 0), at(0, 0, 0));

  MChange none(static_cast<const MChange*>(nullptr));
  EXPECT_EQ(none.getCount(), 0);
  c.reset();
  EXPECT_EQ(c.getCount(), 0);
  EXPECT_FALSE(c.usesHeap());
}

TEST(MChange, RangeAddsMinimaAndNonEmptyMaxima) {
  MRange r;
  MAddress single = at(4, 4, 0);
  r.init(&single);
  MAddress b1 = at(10, 1, 0), b2 = at(12, 2, 0);
  r.addRange(&b1, &b2);
  MChange c;
  c.add(&r);
  // The minima (4,4) and (10,1) give (4,1). The maximum (12,2) raises the row to 12, but column 4
  // of the single cell stays the largest.
  expectEntry(c, 0, at(4, 1, 0), at(12, 4, 0));
  r._free();

  // Single cells only: just their minimum corners.
  MRange singles;
  MAddress s1 = at(3, 3, 1), s2 = at(6, 2, 1);
  singles.init(&s1);
  singles.addRange(&s2);
  MChange d;
  d.add(&singles);
  expectEntry(d, 1, at(3, 2, 1), at(6, 3, 1));
  singles._free();

  MRange empty;
  MChange e;
  e.add(&empty);
  EXPECT_EQ(e.getCount(), 0);
}

TEST(MChange, WholeModelFlagIsCopied) {
  MChange c;
  c.setAll();
  MChange copy(&c);
  EXPECT_EQ(copy.getAll(), 1);
  c.setAllFlag(0);
  EXPECT_EQ(c.getAll(), 0);
}

}  // namespace
