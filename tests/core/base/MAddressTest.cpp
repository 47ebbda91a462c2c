/*
 * Pins down the behaviour of a cell address: its text, wrapping arithmetic, merging with a base,
 * ordering, range tests, stream bytes and size classes. Row, column and layer count from zero, and
 * the flags share the 16-bit layer word with the layer number, so many cases check that arithmetic
 * on one leaves the other alone. Addresses are mostly built with cell() and printed with text().
 * The stream cases write an address, compare the bytes, then read them back into a different
 * address.
 */
#include "base/MAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "StreamBytes.h"
#include "base/MMemoryStream.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

MAddress cell(int row, int col, int layer, uint16_t flags = 0) {
  MAddress a(row, col, layer);
  // The flags are ORed in after construction because they live above the low 12 bits of the layer
  // word.
  a.layer = static_cast<uint16_t>(a.layer | flags);
  return a;
}

std::string text(const MAddress& a, int currentLayer) {
  // Room for the longest text, 15 characters, plus the terminator; the returned string is a copy
  // that outlives this buffer.
  char out[16];
  return a.toStr(out, currentLayer);
}

TEST(MAddress, LimitsAreExported) {
  EXPECT_EQ(theMAXROW, 32766);
  // Columns A to ZZZ number 26 + 676 + 17576 = 18278, so the last index is 18277. Layers A to ZZ
  // number 702 in the same way.
  EXPECT_EQ(theMAXCOL, 18277);
  EXPECT_EQ(theMAXLAYER, 701);
  EXPECT_EQ(sizeof(MAddress), 8u);
}

TEST(MAddress, TextForms) {
  // The layer prefix is left out only when the layer equals the current one and is not absolute;
  // -1 matches no layer and so forces it. Column 27 prints as AB and row 9 as 10.
  const uint16_t all = MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS;
  struct Case {
    MAddress a;
    int currentLayer;
    const char* expected;
  } cases[] = {
      {cell(0, 0, 0), 0, "A1"},
      {cell(0, 0, 0), -1, "[A]A1"},
      {cell(9, 27, 1), -1, "[B]AB10"},
      {cell(9, 27, 1), 1, "AB10"},
      {cell(9, 27, 1), 0, "[B]AB10"},
      {cell(9, 27, 1, all), 1, "[$B]$AB$10"},
      {cell(9, 27, 1, MAddress::ROW_ABS), 1, "AB$10"},
      {cell(9, 27, 1, MAddress::COL_ABS), 1, "$AB10"},
      // Limits: the last row, column and layer; beyond them the text is clamped.
      {cell(32766, 18277, 701), -1, "[ZZ]ZZZ32767"},
      {cell(40000, 0, 0), 0, "A32767"},
      {cell(-3, 0, 0), 0, "A1"},
      {cell(0, 30000, 0), 0, "ZZZ1"},
      {cell(0, 0, 800), -1, "[ZZ]A1"},
      // The longest text: 15 characters.
      {cell(32766, 18277, 701, all), -1, "[$ZZ]$ZZZ$32767"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.a, c.currentLayer), c.expected);
}

TEST(MAddress, OffsetWrapsEachPartWithinItsBits) {
  MAddress a = cell(0, 0, 0, MAddress::ROW_ABS);
  // Zero minus one fills each field: 24 bits of row, 16 of column and 12 of layer, without
  // borrowing from the flags.
  a.offset(-1, -1, -1);
  EXPECT_EQ(a.row, 0xFFFFFF);
  EXPECT_EQ(a.col, 0xFFFF);
  EXPECT_EQ(a.getLayer(), 0xFFF);
  EXPECT_TRUE(a.isRowAbs()) << "flags do not change";
  a.offset(1, 1, 1);
  EXPECT_EQ(a, cell(0, 0, 0, MAddress::ROW_ABS));

  // Row and layer are absolute and the column is relative, so offsetAbs and offsetRel must move
  // complementary parts.
  MAddress b = cell(5, 5, 5, MAddress::ROW_ABS | MAddress::LAYER_ABS);
  MAddress c = b;
  b.offsetAbs(1, 1, 1);
  EXPECT_EQ(b.row, 6);
  EXPECT_EQ(b.col, 5);
  EXPECT_EQ(b.getLayer(), 6);
  c.offsetRel(1, 1, 1);
  EXPECT_EQ(c.row, 5);
  EXPECT_EQ(c.col, 6);
  EXPECT_EQ(c.getLayer(), 5);
}

TEST(MAddress, DoMergeResolvesRelativeParts) {
  // Each part holds -1 in its own width. Adding the base wraps: 0xFFFFFF + 20 becomes 19 in 24
  // bits, and 0xFFF + 2 becomes 1 in 12 bits, with no carry into the flags.
  MAddress ref;
  ref.layer = 0xFFF;
  ref.col = 0xFFFF;
  ref.row = 0xFFFFFF;
  MAddress base = cell(20, 10, 2);
  ref.doMerge(&base);
  EXPECT_EQ(ref, cell(19, 9, 1));

  MAddress abs = cell(3, 4, 5, MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS);
  MAddress before = abs;
  abs.doMerge(&base);
  EXPECT_EQ(abs, before);

  MAddress none;
  none.doMerge(&base);
  EXPECT_TRUE(none.isEmpty());
}

TEST(MAddress, SortAddressesMovesFlagsWithCoordinates) {
  MAddress a = cell(9, 1, 0, MAddress::ROW_ABS);
  MAddress b = cell(2, 4, 0);
  // Each coordinate is ordered on its own: the rows swap and take ROW_ABS along, while the columns
  // are already in order and stay.
  sortAddresses(a, b);
  EXPECT_EQ(a.row, 2);
  EXPECT_EQ(a.col, 1);
  EXPECT_EQ(b.row, 9);
  EXPECT_EQ(b.col, 4);
  EXPECT_FALSE(a.isRowAbs());
  EXPECT_TRUE(b.isRowAbs());

  // An empty address sorts last, so a single cell always ends up in the first argument.
  MAddress none, single = cell(1, 1, 1);
  sortAddresses(none, single);
  EXPECT_EQ(none, cell(1, 1, 1));
  EXPECT_TRUE(single.isEmpty());

  MAddress c = cell(5, 5, 5), empty;
  sortAddresses(c, empty);
  EXPECT_EQ(c, cell(5, 5, 5));
}

TEST(MAddress, InRange) {
  MAddress min = cell(1, 1, 0), max = cell(5, 5, 2), none;
  EXPECT_EQ(cell(3, 3, 1).inRange(&min, &max), 1);
  // Both corners belong to the range, here with the row and layer at max and the column at min.
  EXPECT_EQ(cell(5, 1, 2).inRange(&min, &max), 1);
  EXPECT_EQ(cell(6, 3, 1).inRange(&min, &max), 0);
  EXPECT_EQ(cell(3, 3, 3).inRange(&min, &max), 0);
  // An empty max is an equality test, flags ignored.
  EXPECT_EQ(cell(1, 1, 0, MAddress::ROW_ABS).inRange(&min, &none), 1);
  EXPECT_EQ(cell(1, 2, 0).inRange(&min, &none), 0);
  EXPECT_EQ(none.inRange(&min, &max), 0);
  EXPECT_EQ(cell(1, 1, 0).inRange(&none, &max), 0);
}

TEST(MAddress, StreamFormsByteForByte) {
  // The first byte picks the shape. 0x80 plus the layer has a one-byte column and two-byte row;
  // 0x40 plus the layer, up to 63, has a two-byte column. Zero starts the nine-byte shape, used
  // for larger values, flags and the empty address. Numbers go low byte first: column 300 is 0x2C
  // 0x01.
  struct Case {
    MAddress a;
    Bytes expected;
  } cases[] = {
      {cell(100, 5, 0), {0x80, 0x05, 0x64, 0x00}},
      {cell(65535, 255, 127), {0xFF, 0xFF, 0xFF, 0xFF}},
      {cell(100, 300, 0), {0x40, 0x2C, 0x01, 0x64, 0x00}},
      {cell(100, 256, 63), {0x7F, 0x00, 0x01, 0x64, 0x00}},
      {cell(100, 5, 200), {0x00, 0xC8, 0x00, 0x05, 0x00, 0x64, 0x00, 0x00, 0x00}},
      {cell(100, 300, 64), {0x00, 0x40, 0x00, 0x2C, 0x01, 0x64, 0x00, 0x00, 0x00}},
      {cell(65536, 0, 0), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {cell(1, 1, 1, MAddress::COL_ABS), {0x00, 0x01, 0x20, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {MAddress(), {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    MMemoryStream out;
    c.a.write(&out);
    EXPECT_EQ(bytesOf(out), c.expected);
    ReadStream in(c.expected);
    // Starts from other values, so a read that stores nothing cannot pass.
    MAddress back = cell(7, 7, 7);
    back.read(in.get());
    EXPECT_EQ(back, c.a);
    EXPECT_EQ(in->getPos(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(in->isError(), 0);
  }
}

TEST(MAddress, OlderFileVariantReadsTheFixedShape) {
  // This variant has no shape byte: four bytes of row, then the layer word 0x1003, which is layer
  // 3 with the row flag, then the column.
  ReadStream in(Bytes{0x0A, 0x00, 0x00, 0x00, 0x03, 0x10, 0x07, 0x00});
  in->setFileVariant(1);
  MAddress a;
  a.read(in.get());
  EXPECT_EQ(a.row, 10);
  EXPECT_EQ(a.getLayer(), 3);
  EXPECT_TRUE(a.isRowAbs());
  EXPECT_EQ(a.col, 7);
}

TEST(MAddress, DamagedFirstByteIsAnErrorAndReadsNothingMore) {
  // Values 1 to 63 have neither shape bit set and are not zero, so they name no shape.
  for (uint8_t first : {uint8_t{1}, uint8_t{0x20}, uint8_t{63}}) {
    ReadStream in(Bytes{first, 0x80, 0x01, 0x02, 0x00});
    MAddress a = cell(4, 4, 4);
    a.read(in.get());
    EXPECT_EQ(a, cell(4, 4, 4));
    EXPECT_EQ(in->isError(), MStream::DAMAGED);
    EXPECT_EQ(in->getPos(), 1);
  }
}

TEST(MAddress, TruncatedAddressIsAnError) {
  // The long shape needs eight bytes after the first and gets three. The target must keep its old
  // value, so nothing may be stored until the whole address has been read.
  ReadStream longShape(Bytes{0x00, 0x01, 0x00, 0x05});
  MAddress a = cell(4, 4, 4);
  a.read(longShape.get());
  EXPECT_EQ(longShape->isError(), MStream::DAMAGED);
  EXPECT_EQ(a, cell(4, 4, 4));

  ReadStream shortShape(Bytes{0x80, 0x01});
  a.read(shortShape.get());
  EXPECT_EQ(shortShape->isError(), MStream::DAMAGED);
  EXPECT_EQ(a, cell(4, 4, 4));
}

TEST(MAddress, SizeClasses) {
  // Negative offsets wrap within their fields, so the size class has to read relative parts as
  // signed.
  auto rel = [](int rows, int cols, int layers) {
    MAddress a(0, 0, 0);
    a.offset(rows, cols, layers);
    return a;
  };
  const uint16_t all = MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS;
  const uint16_t rowCol = MAddress::ROW_ABS | MAddress::COL_ABS;
  // Classes 0 and 1 are fully relative, with small and wider rows; 2 is fully absolute; 3 has
  // absolute row and column with a relative layer; 4 takes the rest. Layer 3969 is 4096 - 127, so
  // it counts as -127 and still fits class 3, while 127 does not.
  struct Case {
    MAddress a;
    int expected;
  } cases[] = {
      {rel(0, 0, 0), 0},          {rel(126, -127, 0), 0},     {rel(127, 0, 0), 1},
      {rel(200, 0, 0), 1},        {rel(-200, 5, -3), 1},      {rel(32766, 0, 0), 1},
      {rel(-32767, 0, 0), 1},     {rel(32767, 0, 0), 4},      {rel(40000, 0, 0), 4},
      {rel(0, 127, 0), 4},        {rel(0, 0, 127), 4},        {cell(65534, 254, 254, all), 2},
      {cell(65535, 0, 0, all), 4}, {cell(70000, 0, 0, all), 4}, {cell(0, 255, 0, all), 4},
      {cell(10, 10, 126, rowCol), 3}, {cell(10, 10, 3969, rowCol), 3}, {cell(10, 10, 127, rowCol), 4},
      {cell(10, 10, 0, MAddress::ROW_ABS), 4},
  };
  int i = 0;
  for (const Case& c : cases) EXPECT_EQ(addressSizeClass(&c.a), c.expected) << "case " << i++;
}

}  // namespace
