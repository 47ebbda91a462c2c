/*
 * Checks the conversion of a zero-based column index to letters, including its clamping to a
 * maximum and the limit on what it writes.
 */
#include "base/colCellStr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string letters(int index, int max) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  colCellStr(index, out, max);
  EXPECT_LE(std::strlen(out), 3u) << "index " << index;
  return out;
}

TEST(ColCellStr, LettersAtTheClassBoundaries) {
  // The indexes sit where the letter count changes: 26 one-letter names end at 25, 676 two-letter
  // names at 701, and 17576 three-letter names at 18277.
  struct Case {
    int index;
    int max;
    const char* expected;
  } cases[] = {
      {0, 18277, "A"},      {25, 18277, "Z"},     {26, 18277, "AA"},   {51, 18277, "AZ"},
      {52, 18277, "BA"},    {701, 18277, "ZZ"},   {702, 18277, "AAA"}, {703, 18277, "AAB"},
      {18277, 18277, "ZZZ"}, {27, 701, "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(letters(c.index, c.max), c.expected) << c.index;
}

TEST(ColCellStr, ClampsToZeroAndMax) {
  EXPECT_EQ(letters(-5, 18277), "A");
  EXPECT_EQ(letters(20000, 18277), "ZZZ");
  EXPECT_EQ(letters(800, 701), "ZZ");
  EXPECT_EQ(letters(5, -3), "A");
}

TEST(ColCellStr, NeverWritesMoreThanFourBytes) {
  // A max beyond what three letters can name still gives three letters.
  char out[8];
  std::memset(out, 'x', sizeof out);
  colCellStr(1000000, out, 2000000);
  EXPECT_STREQ(out, "ZZZ");
  // Three letters and the terminator fill bytes 0 to 3.
  EXPECT_EQ(out[4], 'x');
}

}  // namespace
