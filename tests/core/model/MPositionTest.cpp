// The saved view state: its records, copies and the scaling of window rectangles.
#include <gtest/gtest.h>

#include "base/MMemoryStream.h"
#include "model/MPosition.h"

namespace {

// The string is built with an explicit length, so the zero bytes in a record survive and two
// records can be compared byte for byte.
std::string bytesOf(const MPosition& p, bool tabs) {
  MMemoryStream s;
  if (tabs)
    p.writeTabFonts(&s);
  else
    p.write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

TEST(MPosition, AFreshRecordWritesZeroCountRectanglesAndEmptySlots) {
  MPosition p;
  std::string rec = bytesOf(p, false);
  EXPECT_EQ(rec.substr(0, 36), std::string(36, '\0'));
  MSelection empty;
  MMemoryStream one;
  empty.write(&one);
  // After 36 zero bytes come 32 slots, each a 16-byte rectangle followed by an empty selection's
  // record. The selection is measured here instead of assumed, so the sum follows its format.
  EXPECT_EQ(rec.size(), 36 + 32 * (16 + static_cast<size_t>(one.getStreamLen())));
  empty.free();
  // The tab fonts are written for the count only, and the count is zero here.
  EXPECT_EQ(bytesOf(p, true), "");
  MFont f;
  int value = 0;
  ASSERT_TRUE(p.getTabInfo(31, &f, value));
  EXPECT_STREQ(f.getName(), " Helvetica") << "the space of \"8. Helvetica\" stays";
  EXPECT_EQ(f.getSize(), 8);
  EXPECT_EQ(value, 1);
}

// The scale is a whole number of 512ths, rounded down. From 3 to 1 it is 512 / 3 = 170, so 300
// becomes 170 * 300 / 512 = 99.61 and not 100. A base width of 0 leaves x and width unscaled,
// while y and height still halve.
TEST(MPosition, ScaledRectanglesInFixedPoint) {
  struct Case {
    float baseW, baseH, targetW, targetH;
    MRect stored, want;
  } cases[] = {
      {800, 600, 400, 300, {100, 100, 200, 200}, {50, 50, 100, 100}},
      {0, 600, 400, 300, {100, 100, 200, 200}, {100, 50, 200, 100}},
      {3, 3, 1, 1, {300, 300, 3, 3}, {170 * 300.0f / 512, 170 * 300.0f / 512, 170 * 3.0f / 512, 170 * 3.0f / 512}},
  };
  for (const Case& c : cases) {
    MPosition p;
    MRect base, target;
    base.set(0, 0, c.baseW, c.baseH);
    target.set(0, 0, c.targetW, c.targetH);
    p.setBaseRect(&base);
    p.setTargetRect(&target);
    p.setWindowRect(4, &c.stored);
    // A second argument of 1 asks for the scaled rectangle; 0 gives back the stored one, which
    // scaling must not alter.
    MRect got = p.getWindowRect(4, 1);
    EXPECT_FLOAT_EQ(got.x, c.want.x);
    EXPECT_FLOAT_EQ(got.y, c.want.y);
    EXPECT_FLOAT_EQ(got.width, c.want.width);
    EXPECT_FLOAT_EQ(got.height, c.want.height);
    EXPECT_TRUE(p.getWindowRect(4, 0) == c.stored);
  }
}

TEST(MPosition, TabFontsReadForTheCountOnlyAndSlotsOutsideAreRefused) {
  MPosition written;
  written.setCount(3);
  MFont f;
  f.init("11.Times");
  for (int i = 0; i < 3; ++i) written.setTabInfo(i, &f, 40 + i);
  std::string rec = bytesOf(written, false), tabs = bytesOf(written, true);
  MPosition read;
  MFont other;
  other.init("5.Courier");
  // Slot 3 is the first one past the written count of 3, so reading must leave this font and value
  // alone.
  read.setTabInfo(3, &other, 9);
  MMemoryStream in1(rec.data(), static_cast<int>(rec.size()));
  read.read(&in1);
  MMemoryStream in2(tabs.data(), static_cast<int>(tabs.size()));
  // The count comes from the main record, so that record has to be read before the tab fonts.
  read.readTabFonts(&in2);
  EXPECT_EQ(in2.isError(), 0);
  int value = 0;
  MFont got;
  read.getTabInfo(2, &got, value);
  EXPECT_STREQ(got.getName(), "Times");
  EXPECT_EQ(value, 42);
  read.getTabInfo(3, &got, value);
  EXPECT_STREQ(got.getName(), "Courier") << "slots beyond the count keep theirs";
  EXPECT_EQ(value, 9);

  // Slots outside 0-31 and counts outside 0-32.
  EXPECT_FALSE(read.getTabInfo(32, &got, value));
  EXPECT_EQ(read.getSelection(-1), nullptr);
  // The refused count leaves the earlier 3 in place; it is not cut down to 32.
  read.setCount(33);
  EXPECT_EQ(read.getCount(), 3);
  MRect r;
  r.set(1, 2, 3, 4);
  read.setWindowRect(32, &r);
  MRect zero;
  zero.set(0, 0, 0, 0);
  EXPECT_TRUE(read.getWindowRect(32, 0) == zero);

  // A copy is deep: changing the copy leaves the original.
  MPosition copy;
  copy.copyFrom(&written);
  MSelection sel;
  sel.init();
  sel.current.set(7, 7, 0);
  copy.setSelection(0, &sel);
  sel.free();
  EXPECT_EQ(written.getSelection(0)->current.getRow(), 0);
  EXPECT_EQ(bytesOf(copy, true), tabs);
}

}  // namespace
