// The arrangement of workbook windows and the Window menu's texts, as arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MAppWindow.h"

namespace {

TEST(AppArrange, CascadePositionsStartAgainAfterTheLastStep) {
  // Buttons 20 wide and 18 high, borders 4: dx 14, dy 22; a client 264 high holds 4 steps.
  MRect client;
  client.set(0, 0, 600, 264);
  std::vector<MRect> r;
  for (int n = 0; n < 12; ++n) r.push_back(arrange::cascadeRect(n, client, 20, 4, 18, 4));
  // Each window gives up the room of all four steps, 56 across and 88 down, which leaves 544 by
  // 176.
  const float w = 600 - 4 * 14, h = 264 - 4 * 22;
  // Four steps make five positions, 0 to 4, so windows 5 and 10 land on the first one again.
  for (int n : {0, 5, 10}) {
    EXPECT_FLOAT_EQ(r[n].x, 0) << n;
    // y counts upward from the bottom edge, so the top position has y = 264 - 176 = 88.
    EXPECT_FLOAT_EQ(r[n].y, 264 - h) << n << ": the top left";
  }
  // The last position ends flush with the client's corner: 56 + 544 = 600 on the right, 88 - 88 =
  // 0 at the bottom.
  EXPECT_FLOAT_EQ(r[4].x, 4 * 14);
  EXPECT_FLOAT_EQ(r[4].y, 264 - h - 4 * 22);
  for (const MRect& m : r) {
    EXPECT_FLOAT_EQ(m.width, w);
    EXPECT_FLOAT_EQ(m.height, h);
  }
}

TEST(AppArrange, TilingLeavesTheShareOfAMinimizedWindowEmpty) {
  // Three windows, one minimized: the two placed take the top (or left) two thirds.
  const RECTL client{0, 0, 900, 600};
  // The count of 3 includes the minimized window; slot 2, from y 0 up to 200, is left unused.
  arrange::Slot a = arrange::tileSlot(true, 0, 3, client), b = arrange::tileSlot(true, 1, 3, client);
  EXPECT_EQ(a.y, 400);
  EXPECT_EQ(b.y, 200);
  // A share is 600 / 3 = 200, and the slot is one less, which keeps a gap between neighbours.
  EXPECT_EQ(a.cy, 199);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.cx, 900);
  arrange::Slot c = arrange::tileSlot(false, 0, 3, client), d = arrange::tileSlot(false, 1, 3, client);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(d.x, 300);
  EXPECT_EQ(d.cx, 299);
  EXPECT_EQ(d.cy, 600);
  EXPECT_EQ(arrange::tileSlot(true, 0, 0, client).cx, 0) << "no windows, no slot";
}

TEST(AppArrange, WindowMenuTextsNumberOneToNineThenZeroAndDropTheCommonFolder) {
  // The prefix keeps its trailing slash, so cutting it off leaves the bare file name.
  const std::string prefix = arrange::windowPrefix("/home/u/books/a.vrn");
  EXPECT_EQ(prefix, "/home/u/books/");
  EXPECT_EQ(arrange::windowItemText(0, "/home/u/books/a.vrn", prefix), "~1 - a.vrn");
  EXPECT_EQ(arrange::windowItemText(1, "/home/u/books/b.vrn", prefix), "~2 - b.vrn");
  EXPECT_EQ(arrange::windowItemText(2, "/tmp/c.vrn", prefix), "~3 - /tmp/c.vrn");
  // The index counts from 0, so 9 is the tenth window and gets the digit 0 after the mnemonic
  // tilde.
  EXPECT_EQ(arrange::windowItemText(9, "/home/u/books/j.vrn", prefix), "~0 - j.vrn");
  EXPECT_EQ(arrange::windowPrefix("untitled"), "");
  EXPECT_EQ(arrange::windowItemText(0, "untitled", ""), "~1 - untitled");
}

}  // namespace
