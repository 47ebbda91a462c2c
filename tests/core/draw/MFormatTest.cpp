/*
 * Checks a 60-byte format record in four ways: its defaults and byte layout, the number codes that
 * keywords give, and how one record is merged into another. Each test starts from fresh(), changes
 * a few fields, then calls write, setFormat or mergeFormat and looks at the fields afterwards. In
 * a merge the argument's setMask chooses what is taken, while the receiver's own mask plays no
 * part. The number code keeps its decimals in the lowest hex digit, which is why setting decimals
 * can change a code without changing its family.
 */
#include "draw/MFormat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/MMemoryStream.h"

namespace {

// Calls init() because the tests compare against its defaults, not against what construction
// leaves.
MFormat fresh() {
  MFormat f;
  f.init();
  return f;
}

TEST(MFormat, DefaultsAndTheSixtyByteForm) {
  MFormat f = fresh();
  // The size matters beyond storage: the comparisons below take 60 bytes straight from the object,
  // so they cover the whole record only at this size.
  EXPECT_EQ(sizeof(MFormat), 60u);
  EXPECT_EQ(f.textColor.rgb, 0u);
  EXPECT_EQ(f.backColor.rgb, 0xFFFFFFu);
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.attributes, 0x400800u);
  EXPECT_EQ(f.setMask, 0u);

  f.textColor.rgb = 0x112233;
  // Six colours of eight bytes fill bytes 0 to 47. bottomColor is the last, at 40, so its extra
  // word starts at 44.
  f.bottomColor.extra = 0x55;
  f.fontIndex = 0x0102;
  f.code = 0x0203;
  // Four different bytes make the order visible: the lowest, 0xD0, must come first at 56 and the
  // highest, 0xA0, last at 59.
  f.setMask = 0xA0B0C0D0;
  MMemoryStream out;
  f.write(&out);
  ASSERT_EQ(out.getStreamLen(), 60);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(out.getBuffer());
  EXPECT_EQ(b[0], 0x33);
  EXPECT_EQ(b[2], 0x11);
  EXPECT_EQ(b[8], 0xFF);
  EXPECT_EQ(b[11], 0x00);
  EXPECT_EQ(b[44], 0x55);
  EXPECT_EQ(b[48], 0x02);
  EXPECT_EQ(b[49], 0x01);
  EXPECT_EQ(b[50], 0x03);
  EXPECT_EQ(b[51], 0x02);
  // The default attributes 0x400800 appear lowest byte first as 00, 08, 40.
  EXPECT_EQ(b[52], 0x00);
  EXPECT_EQ(b[53], 0x08);
  EXPECT_EQ(b[54], 0x40);
  EXPECT_EQ(b[56], 0xD0);
  EXPECT_EQ(b[59], 0xA0);
  // The stream form is the record's own layout.
  EXPECT_EQ(std::memcmp(b, &f, 60), 0);

  MMemoryStream in(out.getBuffer(), 60);
  MFormat back;
  back.init(&in);
  EXPECT_EQ(std::memcmp(&back, &f, 60), 0);
  // One byte less than the record needs is reported as an error on the stream; what back then
  // holds is not checked.
  MMemoryStream shortIn(out.getBuffer(), 59);
  back.init(&shortIn);
  EXPECT_EQ(shortIn.isError(), MStream::DAMAGED);
}

// Keywords match in either case. Decimals outside 0 to 15 become 0 and are not clamped, so FIXED
// with 15 gives 0x20F but with 16 or -1 gives 0x200. Date and time keywords ignore the decimals:
// DATE with 2 stays 0x60F.
TEST(MFormat, KeywordsAndDatePatterns) {
  struct Case {
    const char* keyword;
    int decimals;
    int code;
    int result;
  } cases[] = {
      {"GENERAL", 2, 0x000, 1},     {"text", 0, 0x040, 1},        {"HIDDEN", 0, 0x080, 1},
      {"fixed", 3, 0x203, 1},       {"FIXED", 15, 0x20F, 1},      {"FIXED", 16, 0x200, 1},
      {"FIXED", -1, 0x200, 1},      {"SCI", 2, 0x242, 1},         {"Scientific", 0, 0x240, 1},
      {"PERCENT", 20, 0x280, 1},    {"PERCENT", 2, 0x282, 1},     {"CURRENCY", 2, 0x402, 1},
      {"CURRENCY1", 0, 0x400, 1},   {"CURRENCY2", 4, 0x414, 1},   {"CURRENCY3", 1, 0x421, 1},
      {"CURRENCY4", 2, 0x432, 1},   {"THOUSANDS", 0, 0x430, 1},   {"PAREN", 3, 0x433, 1},
      {"COMMA", 2, 0x442, 1},       {"DATE", 2, 0x60F, 1},        {"TIME", 0, 1600, 1},
      {"HMS12", 0, 1600, 1},        {"HM12", 0, 1601, 1},         {"HMS24", 0, 1602, 1},
      {"HM24", 0, 1603, 1},         {"MM/DD/YY", 2, 1536, 1},     {"mon-dd", 0, 1550, 1},
      {"DD-MM-YY", 0, 1564, 1},     {"MMYYYY", 0, 1554, 1},       {"DD.MM.YY", 0, 1576, 1},
      {"MM.DD.YY", 0, 1577, 1},     {"DD/MM/YYYY", 0, 1566, 1},   {"YYMMDD", 0, 1555, 1},
      {"NOSUCH", 2, 0x000, 0},      {"", 2, 0x000, 0},            {nullptr, 2, 0x000, 0},
  };
  for (const Case& c : cases) {
    MFormat f = fresh();
    // Starts from a code that no case expects, so an unknown, empty or null keyword has to set the
    // code to 0 as well as return 0.
    f.code = 0x123;
    f.setMask = 0x77;
    EXPECT_EQ(f.setFormat(c.keyword, c.decimals), c.result) << (c.keyword ? c.keyword : "null");
    EXPECT_EQ(f.code, c.code) << (c.keyword ? c.keyword : "null") << " " << c.decimals;
    EXPECT_EQ(f.setMask, 0x77u);
  }
}

TEST(MFormat, MergeAppliesOnlyTheMaskedParts) {
  MFormat other = fresh();
  other.textColor.rgb = 0xFF0000;
  other.backColor.rgb = 0x00FF00;
  other.leftColor.rgb = 1;
  other.rightColor.rgb = 2;
  other.topColor.rgb = 3;
  other.bottomColor.rgb = 4;
  other.fontIndex = 9;
  other.code = 0x283;
  // Every bit is set except LAYER_BACKGROUND, which the defaults have set. Each attribute case can
  // therefore show its bits being copied, and the background case shows a bit being cleared.
  other.attributes = 0xFFFFFFFF & ~MFormat::LAYER_BACKGROUND;

  struct Case {
    uint32_t mask;
    uint32_t attrBits;  // the attribute bits that take other's values
  } cases[] = {
      {MFormat::SET_LEFT_BORDER, MFormat::LEFT_BORDER},     {MFormat::SET_RIGHT_BORDER, MFormat::RIGHT_BORDER},
      {MFormat::SET_TOP_BORDER, MFormat::TOP_BORDER},       {MFormat::SET_BOTTOM_BORDER, MFormat::BOTTOM_BORDER},
      {MFormat::SET_HALIGN, MFormat::HALIGN},               {MFormat::SET_PROTECTED, MFormat::PROTECTED},
      {MFormat::SET_INPUT_TYPE, MFormat::INPUT_TYPE},       {MFormat::SET_SPARE_FLAG, MFormat::SPARE_FLAG},
      {MFormat::SET_UNDERLINE, MFormat::UNDERLINE},         {MFormat::SET_WRAP, MFormat::WRAP},
      {MFormat::SET_HIDE_ZERO, MFormat::HIDE_ZERO},         {MFormat::SET_VALIGN, MFormat::VALIGN},
      {MFormat::SET_BACKGROUND, MFormat::LAYER_BACKGROUND},
  };
  for (const Case& c : cases) {
    MFormat f = fresh();
    // A non-zero mask on the receiver shows that the merge neither obeys it nor changes it.
    f.setMask = 0x5;
    other.setMask = c.mask;
    f.mergeFormat(other);
    // The masked bits are replaced, not added: the default's bits are cleared first and other's
    // put in, so a 0 in other also comes across.
    uint32_t expected = (0x400800u & ~c.attrBits) | (other.attributes & c.attrBits);
    EXPECT_EQ(f.attributes, expected) << std::hex << c.mask;
    EXPECT_EQ(f.setMask, 0x5u) << "the own mask stays";
    EXPECT_EQ(f.backColor.rgb, c.mask == MFormat::SET_BACKGROUND ? 0x00FF00u : 0xFFFFFFu);
    EXPECT_EQ(f.textColor.rgb, 0u);
    EXPECT_EQ(f.code, 0);
  }

  MFormat f = fresh();
  other.setMask = MFormat::SET_TEXT_COLOR | MFormat::SET_LEFT_COLOR | MFormat::SET_RIGHT_COLOR |
                  MFormat::SET_TOP_COLOR | MFormat::SET_BOTTOM_COLOR | MFormat::SET_FONT | MFormat::SET_CODE;
  f.mergeFormat(other);
  EXPECT_EQ(f.textColor.rgb, 0xFF0000u);
  EXPECT_EQ(f.leftColor.rgb, 1u);
  EXPECT_EQ(f.rightColor.rgb, 2u);
  EXPECT_EQ(f.topColor.rgb, 3u);
  EXPECT_EQ(f.bottomColor.rgb, 4u);
  EXPECT_EQ(f.fontIndex, 9);
  EXPECT_EQ(f.code, 0x283);
  EXPECT_EQ(f.attributes, 0x400800u);
  EXPECT_EQ(f.backColor.rgb, 0xFFFFFFu);
}

// Only the lowest hex digit is exchanged, as when 0x412 with 7 decimals becomes 0x417. With both
// masks the code is copied before the decimals: 0x000 is taken as general, then becomes fixed with
// 0 decimals, 0x200.
TEST(MFormat, MergeDecimals) {
  struct Case {
    uint16_t mine;
    uint16_t others;
    uint32_t mask;
    uint16_t expected;
  } cases[] = {
      {0x000, 0x004, MFormat::SET_DECIMALS, 0x204},                      // general becomes fixed
      {1536, 0x004, MFormat::SET_DECIMALS, 1536},                        // a date keeps its code
      {0x412, 0x207, MFormat::SET_DECIMALS, 0x417},                      // currency takes decimals
      {0x280, 0x003, MFormat::SET_DECIMALS, 0x283},                      // percent is of the fixed family
      {0x040, 0x003, MFormat::SET_DECIMALS, 0x040},                      // text is not
      {0x000, 0x415, MFormat::SET_CODE | MFormat::SET_DECIMALS, 0x415},  // whole code first
      {0x203, 0x600, MFormat::SET_CODE | MFormat::SET_DECIMALS, 0x600},
      {0x000, 0x000, MFormat::SET_CODE | MFormat::SET_DECIMALS, 0x200},
  };
  for (const Case& c : cases) {
    MFormat f = fresh();
    f.code = c.mine;
    MFormat other = fresh();
    other.code = c.others;
    other.setMask = c.mask;
    f.mergeFormat(other);
    EXPECT_EQ(f.code, c.expected) << std::hex << c.mine << " " << c.others;
  }
}

// The colour and the layer bit travel together under SET_BACKGROUND. The first merge brings a
// colour and clears the bit; the second brings the default white and sets it again.
TEST(MFormat, MergeBackgroundSetsOrClearsTheLayerBit) {
  MFormat f = fresh();
  MFormat own = fresh();
  own.backColor.rgb = 0x123456;
  own.attributes &= ~MFormat::LAYER_BACKGROUND;
  own.setMask = MFormat::SET_BACKGROUND;
  f.mergeFormat(own);
  EXPECT_EQ(f.backColor.rgb, 0x123456u);
  EXPECT_EQ(f.attributes & MFormat::LAYER_BACKGROUND, 0u);
  MFormat layer = fresh();
  layer.setMask = MFormat::SET_BACKGROUND;
  f.mergeFormat(layer);
  EXPECT_EQ(f.backColor.rgb, 0xFFFFFFu);
  EXPECT_NE(f.attributes & MFormat::LAYER_BACKGROUND, 0u);
}

}  // namespace
