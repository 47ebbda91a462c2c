// Excel FORMAT strings: what the reader makes of them and what the writer writes.
#include "files/ExcelFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row pairs a format string with the two results of the parser, a code and a separate count
// of decimals. For number formats the low digit of the code does not follow the count: "0.00" and
// "#.000" both give 0x202, with 2 and 3 decimals. A longer run of places is capped at 15, the most
// that four bits can hold.
TEST(ExcelFormatParse, StringsAndTheirCodes) {
  struct Case {
    const char* format;
    int code;
    int decimals;
  };
  const Case cases[] = {
      {"General", theXLFMT_GENERAL, 0},
      {"general", theXLFMT_GENERAL, 0},
      {";;;", theXLFMT_HIDDEN, 0},
      {"@", theXLFMT_TEXT, 0},
      {"0", theXLFMT_FIXED, 0},
      {"#", theXLFMT_FIXED, 0},
      {"0_)", theXLFMT_FIXED, 0},
      {"#\\ ?/?", theXLFMT_GENERAL, 0},
      {"0.00", 0x202, 2},
      {"#.000", 0x202, 3},
      {"0.00%", 0x282, 2},
      {"0%", 0x282, 0},
      {"0.00E+00", 0x243, 2},
      {"#,##0", 0x442, 0},
      {"#,##0.00;[Red]-#,##0.00", 0x442, 2},
      {"$#,##0.00", 0x402, 2},
      {"\"$\"#,##0_);(\"$\"#,##0)", 0x402, 0},
      {"\\$0.00", 0x202, 2},  // an escaped "$" is a literal, not currency
      {"0.0000000000000000000", 0x202, 15},
      {"mm/dd/yy", 1536, 0},
      {"mm/dd", 1537, 0},
      {"mmm-yy", 1540, 0},
      {"d-mmm-yy", 1539, 0},
      {"d-mmm", 1585, 0},
      {"yyyy-mm-dd", 1585, 0},
      {"h:mm:ss AM/PM", 1600, 0},
      {"h:mm AM/PM", 1601, 0},
      {"h:mm:ss", 1602, 0},
      {"h:mm", 1603, 0},
      {"h:mm a/p", 1601, 0},
      {"", theXLFMT_GENERAL, 0},
  };
  for (const Case& c : cases) {
    // Both start at -1, which no row expects, so an output the parser leaves unset fails the
    // comparison.
    int code = -1, decimals = -1;
    parseExcelFormat(c.format, &code, &decimals);
    EXPECT_EQ(code, c.code) << c.format;
    EXPECT_EQ(decimals, c.decimals) << c.format;
  }
  // A null string must read as code 0, which the writer spells "General"; the decimals are not
  // checked here.
  int code = -1, decimals = -1;
  parseExcelFormat(nullptr, &code, &decimals);
  EXPECT_EQ(code, 0);
}

// Several codes share one spelling, such as 1536 and 1590 or 1600 and 1610, so only a chosen
// subset can make the round trip below.
TEST(ExcelFormatWrite, StringsForCodes) {
  const std::pair<int, const char*> cases[] = {
      {0, "General"},       {0x40, "@"},           {0x80, ";;;"},
      {0x200, "0"},         {0x202, "0.00"},       {0x245, "0.00000E+00"},
      {0x280, "0%"},        {0x282, "0.00%"},      {0x402, "$#.00"},
      {0x442, "#,##0.00"},  {1536, "MM/DD/YY"},    {1551, "MMM DD, YYYY"},
      {1577, "MM.DD.YY"},   {1590, "MM/DD/YY"},    {1600, "H:MM:SS AM/PM"},
      {1601, "H:MM AM/PM"}, {1602, "H:MM:SS"},     {1603, "H:MM"},
      {1610, "H:MM:SS AM/PM"},
  };
  for (const auto& c : cases) {
    char out[40];
    excelFormatString(c.first, out, sizeof out);
    EXPECT_STREQ(out, c.second) << std::hex << c.first;
  }
  // What the writer writes the reader places back on the same code.
  for (int code : {0x40, 0x80, 0x200, 0x202, 0x245, 0x282, 0x442, 1536, 1537, 1540, 1600, 1603}) {
    char out[40];
    excelFormatString(code, out, sizeof out);
    int back = -1, d = -1;
    parseExcelFormat(out, &back, &d);
    int fam = back & 0xE00;
    // The parser keeps the decimals out of the code, so they go back into the low four bits before
    // comparing: 0x245 writes "0.00000E+00", which reads as 0x243 with 5 decimals, and (0x243 &
    // ~0xF) | 5 is 0x245. Date and time codes have 0x600 under the mask and must match as they
    // are.
    if (fam == 0x200 || fam == 0x400) back = (back & ~0xF) | d;
    EXPECT_EQ(back, code) << out;
  }
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(ExcelFormatWrite, RecordsAndPositions) {
  std::vector<int> inUse(theXLFMT_CODES, 0);
  std::vector<int> map(theXLFMT_CODES, 0);
  inUse[0x202] = 3;
  inUse[0] = 1;
  std::vector<uint8_t> out;
  EXPECT_EQ(writeExcelFormatRecords(inUse.data(), true, out, map.data()), 0);
  // Lengths are low byte first and leave out the four header bytes: 10 is a zero word, a count
  // byte and the 7 letters of "General". The first record holds the number of formats, 2.
  std::vector<uint8_t> expect = bytes({0x56, 0, 2, 0, 2, 0,
                                       0x1E, 4, 10, 0, 0, 0, 7, 'G', 'e', 'n', 'e', 'r', 'a', 'l',
                                       0x1E, 4, 7, 0, 0, 0, 4, '0', '.', '0', '0'});
  EXPECT_EQ(out, expect);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[0x202], 1);
  // The map started as zeros, so -1 shows that the writer marks unused codes itself.
  EXPECT_EQ(map[0x203], -1);
  // BIFF3: no leading word.
  out.clear();
  writeExcelFormatRecords(inUse.data(), false, out, map.data());
  // Skips the 6-byte count record and takes 12 bytes, a 4-byte header and 8 of data.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + 18),
            bytes({0x1E, 0, 8, 0, 7, 'G', 'e', 'n', 'e', 'r', 'a', 'l'}));
}

TEST(ExcelFormatWrite, PastTheLimitCodesFallBackToGeneral) {
  std::vector<int> inUse(theXLFMT_CODES, 0);
  std::vector<int> map(theXLFMT_CODES, 0);
  // 300 codes, General not among them.
  int n = 0;
  for (int c = 1536; n < 300; ++c, ++n) inUse[c] = 1;
  std::vector<uint8_t> out;
  int dropped = writeExcelFormatRecords(inUse.data(), true, out, map.data());
  EXPECT_EQ(out[4] | (out[5] << 8), 256);
  // General takes one of the 256 records although it was not marked as used, which leaves 255 for
  // the 300 codes and drops 45.
  EXPECT_EQ(dropped, 300 - 255);
  // Every used code points at a written record, the dropped ones at General (position 0).
  for (int c = 0; c < theXLFMT_CODES; ++c) {
    if (!inUse[c]) continue;
    EXPECT_GE(map[c], 0);
    EXPECT_LT(map[c], 256);
  }
  EXPECT_EQ(map[1536], 1);
  EXPECT_EQ(map[1536 + 299], 0);
  EXPECT_EQ(map[0], 0);
  const uint8_t* first = out.data() + 6;
  // The text follows the 4-byte header, the leading word and the count byte, 7 bytes in all.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 7), 7), "General");
}

}  // namespace
