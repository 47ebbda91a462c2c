/*
 * Checks the byte format of compiled formulas from both sides: what MCodeWriter emits, and what
 * the decoders and the token walk read back. A block is a little-endian length word that counts
 * itself, then tokens of a two-byte opcode and an operand whose size depends on the opcode. Most
 * tests write a block, compare its bytes or opcodes, and decode it again; others feed hand-made,
 * cut or random bytes to the bounded readers. Sizes and opcode numbers are spelled out as
 * literals, so a change of format shows up here.
 */
#include "formula/FormulaCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/MMemory.h"
#include "formula/MValueArray.h"

namespace {

// The finished block of a writer as bytes (the block is freed).
std::vector<uint8_t> finish(MCodeWriter& w) {
  // The bytes are copied before the block goes back through MFree. A refused block comes as null
  // with length 0 and fails the check, with the writer's error in the message.
  int n = 0;
  uint8_t* p = w.finish(&n);
  EXPECT_NE(p, nullptr) << "writer error " << w.error();
  std::vector<uint8_t> v(p, p + n);
  MFree(p);
  return v;
}

// Starting from 0,0,0 without absolute flags, the offsets become the address itself; negative ones
// wrap within their fields.
MAddress rel(int rows, int cols, int layers) {
  MAddress a(0, 0, 0);
  a.offset(rows, cols, layers);
  return a;
}

MAddress absolute(int row, int col, int layer) {
  MAddress a(row, col, layer);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

TEST(FormulaCode, TheNumberSevenCompilesToSixBytes) {
  MCodeWriter w;
  // 06 00 is the length 6, 82 01 is opcode 386 (0x0182), and 07 00 is the value as a 16-bit
  // integer.
  w.putNumber(7);
  EXPECT_EQ(finish(w), (std::vector<uint8_t>{0x06, 0x00, 0x82, 0x01, 0x07, 0x00}));
}

TEST(FormulaCode, NumberConstantsTakeTheNarrowestExactForm) {
  struct Case {
    double v;
    int kind;
    int opcode;
  } cases[] = {
      {7, 0, 386},           {32767, 0, 386},         {-32767, 0, 386},       {-32768, 1, 385},
      {40000, 1, 385},       {2147483647.0, 1, 385},  {-2147418112.0, 1, 385}, {-2147418113.0, 3, 0},
      {-2147483648.0, 2, 390}, {0.5, 2, 390},         {0.1, 3, 0},            {1e300, 3, 0},
      {2147483648.0, 2, 390}, {-0.0, 0, 386},
  };
  // The cases sit on the limits of each form. -32768 already needs the four-byte integer, and
  // -2147418113 fits neither that form nor single precision, so it takes the full double, while
  // -2147483648 is exact in single precision. For -0.0 the comparison cannot see the lost sign,
  // since -0.0 equals 0.
  for (const Case& c : cases) {
    EXPECT_EQ(numberConstantKind(c.v), c.kind) << c.v;
    uint8_t buf[8];
    int op = -1;
    int end = encodeNumberConstant(buf, 0, c.v, op);
    EXPECT_EQ(op, c.opcode) << c.v;
    EXPECT_EQ(end, c.kind == 0 ? 2 : c.kind == 3 ? 8 : 4) << c.v;
    EXPECT_EQ(decodeNumberConstant(buf, 0, op), c.v) << c.v;
  }
  // NaN stays out of the table because it compares unequal even to itself, so the decoding check
  // could not hold.
  EXPECT_EQ(numberConstantKind(std::numeric_limits<double>::quiet_NaN()), 3);
  EXPECT_EQ(numberConstantKind(3.4e38 * 10), 3);  // beyond single precision
}

TEST(FormulaCode, AddressFormsAndTheirBytes) {
  // Two rows above and one column left of the formula cell: form 0, bytes FE FF.
  MCodeWriter w;
  // The opcode bytes 85 01 are 389; the operand is one signed byte for the row and one for the
  // column.
  w.putAddress(rel(-2, -1, 0));
  EXPECT_EQ(finish(w), (std::vector<uint8_t>{0x06, 0x00, 0x85, 0x01, 0xFE, 0xFF}));

  struct Case {
    MAddress a;
    int form;
  } cases[] = {
      {rel(-2, -1, 0), 0},       {rel(126, -127, 0), 0},   {rel(-127, 3, 0), 0},
      {rel(127, 0, 0), 1},       {rel(-3, 0, 1), 1},       {rel(32766, -127, -127), 1},
      {rel(-32767, 126, 126), 1}, {rel(-32768, 0, 0), 4},  {rel(0, 127, 0), 4},
      {absolute(5, 3, 0), 2},    {absolute(65534, 254, 254), 2}, {absolute(5, 300, 0), 4},
      {absolute(65535, 0, 0), 4},
  };
  // Form 0 holds row and column offsets from -127 to 126 on the same layer. Form 1 widens the row
  // to -32767 to 32766 and adds a layer byte, but its column is still one byte, so a column offset
  // of 127 goes straight to form 4. Form 2 takes absolute rows up to 65534 and columns and layers
  // up to 254.
  for (const Case& c : cases) {
    int form = addressSizeClass(&c.a);
    EXPECT_EQ(form, c.form) << c.a.row << "," << c.a.col << "," << c.a.getLayer();
    uint8_t buf[8];
    // Encoding starts at 0, so the returned end position is also the operand's size.
    int end = encodeAddressOperand(buf, 0, form, c.a);
    EXPECT_EQ(end, addressFormSize(form));
    MAddress back;
    EXPECT_EQ(decodeAddressByOpcode(buf, 0, addressOpcode(form), back), end);
    EXPECT_EQ(back, c.a) << "form " << form;
  }
  // Form 3: row and column absolute, layer relative.
  MAddress mixed(9, 4, 0);
  mixed.setRowAbs(true);
  mixed.setColAbs(true);
  mixed.setLayer(0xFFF);  // layer offset -1
  ASSERT_EQ(addressSizeClass(&mixed), 3);
  uint8_t buf[8];
  encodeAddressOperand(buf, 0, 3, mixed);
  MAddress back;
  decodeAddressOperand(buf, 0, 3, back);
  EXPECT_EQ(back, mixed);
  EXPECT_EQ(back.layer & MAddress::FLAG_MASK, MAddress::ROW_ABS | MAddress::COL_ABS);
}

// A byte of FF is the offset -1 and must fill just its field: 24 bits for the row, 16 for the
// column and 12 for the layer, below the flag bits.
TEST(FormulaCode, DecodedOffsetsKeepTheFieldWidths) {
  const uint8_t form0[] = {0xFF, 0xFF};
  MAddress a;
  decodeAddressOperand(form0, 0, 0, a);
  EXPECT_EQ(a.row, 0xFFFFFF);
  EXPECT_EQ(a.col, 0xFFFF);
  EXPECT_EQ(a.layer, 0);
  const uint8_t form1[] = {0xFF, 0xFF, 0xFF, 0xFF};
  decodeAddressOperand(form1, 0, 1, a);
  EXPECT_EQ(a.row, 0xFFFFFF);
  EXPECT_EQ(a.col, 0xFFFF);
  EXPECT_EQ(a.layer, 0xFFF);
  // In form 2 the bytes are unsigned: 10 27 is row 10000 and FE is column 254, where form 0 would
  // read -2.
  const uint8_t form2[] = {0x10, 0x27, 0xFE, 0x07};
  decodeAddressOperand(form2, 0, 2, a);
  EXPECT_EQ(a.row, 10000);
  EXPECT_EQ(a.col, 254);
  EXPECT_EQ(a.getLayer(), 7);
  EXPECT_EQ(a.getFlags(), 0x7000);
  // An unknown form reads nothing.
  MAddress untouched(1, 2, 3);
  // Position 4 is the end of the array, so the unchanged position also shows that no byte was
  // consumed.
  EXPECT_EQ(decodeAddressOperand(form2, 4, 9, untouched), 4);
  EXPECT_EQ(untouched, MAddress(1, 2, 3));
}

TEST(FormulaCode, RangeOpcodesCoverEveryPairOfForms) {
  const int table[5][5] = {{392, 393, 394, 395, 412},
                           {396, 397, 398, 399, 413},
                           {400, 401, 402, 403, 414},
                           {404, 405, 406, 407, 415},
                           {408, 409, 410, 411, 66}};
  // With a second form below 4 the opcode is 392 + 4 * first + second, so forms 1 and 2 give 398.
  // A second form of 4 gives 412 + first, except that two of form 4 give 66.
  for (int f = 0; f < 5; ++f) {
    for (int s = 0; s < 5; ++s) {
      int op = rangeOpcode(f, s, -7);
      EXPECT_EQ(op, table[f][s]);
      int f2 = -1, s2 = -1;
      ASSERT_TRUE(rangeFormsOfOpcode(op, f2, s2));
      EXPECT_EQ(f2, f);
      EXPECT_EQ(s2, s);
      EXPECT_TRUE(isRangeOpcode(op));
    }
  }
  // The third argument comes back when a form lies outside 0 to 4.
  EXPECT_EQ(rangeOpcode(5, 0, -7), -7);
  EXPECT_EQ(rangeOpcode(0, -1, -7), -7);
  int f, s;
  EXPECT_FALSE(rangeFormsOfOpcode(391, f, s));
  EXPECT_EQ(addressOpcode(5), 0);
  EXPECT_EQ(addressFormOfOpcode(1), 0);

  // A form-0 corner and a form-4 corner: opcode 412 and 2 + 2 + 8 bytes.
  MCodeWriter w;
  MAddress first = rel(1, 1, 0), second = absolute(5, 300, 0);
  w.putRange(first, second);
  std::vector<uint8_t> code = finish(w);
  ASSERT_EQ(code.size(), 2u + 2 + 2 + 8);
  EXPECT_EQ(readCodeU16(code.data() + 2), 412);
  MAddress a, b;
  EXPECT_EQ(decodeRangeOperand(code.data(), 4, 412, a, b), 14);
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, second);
  // 389 is a single address, not a range, so the position stays at 4.
  EXPECT_EQ(decodeRangeOperand(code.data(), 4, 389, a, b), 4);
}

TEST(FormulaCode, TextConstantsArePaddedToAnEvenSize) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"ab", {0x08, 0x00, 0x0D, 0x00, 'a', 'b', 0, 0}},
      {"abc", {0x08, 0x00, 0x0D, 0x00, 'a', 'b', 'c', 0}},
      {"", {0x06, 0x00, 0x0D, 0x00, 0, 0}},
      {"a\"b", {0x08, 0x00, 0x0D, 0x00, 'a', '"', 'b', 0}},
  };
  // The NUL counts before padding: "ab" takes 3 bytes and is padded to 4, "abc" takes exactly 4,
  // and the empty text takes 2. A quote inside the text is stored once, not doubled.
  for (const Case& c : cases) {
    MCodeWriter w;
    w.putText(c.text);
    std::vector<uint8_t> code = finish(w);
    EXPECT_EQ(code, c.bytes) << c.text;
    // The walk has to skip the padding byte too, or the next opcode would be read from an odd
    // position.
    EXPECT_EQ(nextTokenPos(13, code.data(), 4, static_cast<int>(code.size())), static_cast<int>(code.size()));
  }
}

// One of every token kind, walked the way every reader walks code.
TEST(FormulaCode, WalkingVisitsEveryTokenOfABlock) {
  MValueArray arr;
  arr.setNumber(0, 0, 1.5, 0);
  arr.setString(0, 1, "xyz");
  MCodeWriter w;
  w.putNumber(0.1);
  w.putNumber(70000);
  w.putNumber(0.25);
  w.putText("hello");
  w.putArray(arr);
  w.putErrorConstant(14);
  w.putLabel("SALES", 3);
  w.putAddIn("MYFUNC(", 2, 0);
  w.putAddress(rel(1, 1, 0));
  w.putAddress(absolute(1, 1, 1));
  w.putRange(rel(0, 0, 0), absolute(4, 400, 0));
  w.putUnary(9, true);
  w.putFunction(39, 3);   // SUM( carries its count
  w.putFunction(3, 1);    // SIN( does not
  w.putFunction(1, 2);    // +
  w.putOpcode(15);
  w.putFunction(500, 0);  // above 415: a count word
  std::vector<uint8_t> code = finish(w);
  // The constants and addresses show their chosen forms: 70000 needs the four-byte integer 385,
  // 0.25 is exact in single precision as 390, and column 400 pushes the range's second corner to
  // form 4, hence 412.
  const int expected[] = {0, 385, 390, 13, 16, 248, 305, 304, 389, 388, 412, 9, 39, 3, 1, 15, 500};
  std::vector<int> seen;
  int pos = 2, len = codeLength(code.data());
  EXPECT_EQ(len, static_cast<int>(code.size()));
  // nextTokenPos takes the position after the opcode and returns that of the next opcode, or -1 on
  // damage. The assertion stops the loop then, before -1 is used as an index.
  while (pos < len) {
    int op = readCodeU16(code.data() + pos);
    seen.push_back(op);
    pos = nextTokenPos(op, code.data(), pos + 2, len);
    ASSERT_GT(pos, 0);
    EXPECT_EQ(pos % 2, 0);
  }
  EXPECT_EQ(pos, len);
  EXPECT_EQ(seen, std::vector<int>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(checkFormulaCode(code.data(), len), 1);

  // Cutting the block anywhere inside a token is damage, never an over-read.
  for (int cut = 2; cut < len; ++cut) {
    // The length word is rewritten to match the cut, so only a broken token can make the check
    // fail. A cut at 2 leaves the length word alone, which is sound.
    std::vector<uint8_t> part(code.begin(), code.begin() + cut);
    writeCodeU16(part.data(), cut);
    bool boundary = false;
    for (int p = 2; p < len;) {
      if (p == cut) boundary = true;
      p = nextTokenPos(readCodeU16(code.data() + p), code.data(), p + 2, len);
    }
    EXPECT_EQ(checkFormulaCode(part.data(), cut), boundary ? 1 : 0) << "cut at " << cut;
  }
  EXPECT_EQ(checkFormulaCode(code.data(), len - 1), 0);  // length word beyond the block
  // A length of 1 is less than the length word itself takes.
  uint8_t tiny[2] = {1, 0};
  EXPECT_EQ(checkFormulaCode(tiny, 2), 0);
}

TEST(FormulaCode, OperandSizesByOpcode) {
  uint8_t zeros[16] = {};
  struct Case {
    int opcode;
    int size;
  } cases[] = {
      {0, 8},   {385, 4}, {386, 2}, {390, 4}, {248, 2}, {389, 2}, {387, 4}, {388, 4},
      {391, 4}, {18, 8},  {392, 4}, {397, 8}, {412, 10}, {66, 16}, {9, 2}, {11, 2},
      {65, 2},  {15, 0},  {14, 0},  {12, 2},  {39, 2},  {198, 2}, {346, 2}, {1, 0},
      {3, 0},   {58, 0},  {384, 0}, {416, 2}, {65535, 2},
  };
  // Each operand must be accepted at its exact size and refused with one byte less. Range sizes
  // are the sums of their corners: 412 takes 2 + 8 = 10 bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(nextTokenPos(c.opcode, zeros, 0, 16), c.size) << c.opcode;
    if (c.size > 0) {
      EXPECT_EQ(nextTokenPos(c.opcode, zeros, 0, c.size - 1), -1) << c.opcode;
    }
  }
  // Texts without their NUL, arrays whose cells run past the end.
  const uint8_t text[] = {'a', 'b', 'c'};
  EXPECT_EQ(nextTokenPos(13, text, 0, 3), -1);
  EXPECT_EQ(nextTokenPos(305, text, 0, 3), -1);
  // The header asks for 2 by 1 cells, more than the 11 bytes behind it hold.
  const uint8_t array[] = {2, 0, 1, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(nextTokenPos(16, array, 0, sizeof array), -1);
  // A zero count means no cells, so the array ends after its four header bytes although the other
  // count is 5.
  const uint8_t empty[] = {0, 0, 5, 0};
  EXPECT_EQ(nextTokenPos(16, empty, 0, sizeof empty), 4);
}

TEST(FormulaCode, CodeThatWouldPassTheLengthWordIsRefused) {
  MCodeWriter fits;
  // 32766 opcodes without operands plus the length word make 65534 bytes, the largest even size a
  // 16-bit length can state. One opcode more, as below, would make 65536.
  for (int i = 0; i < (65534 - 2) / 2; ++i) fits.putOpcode(15);
  int n = 0;
  uint8_t* p = fits.finish(&n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 65534);
  EXPECT_EQ(codeLength(p), 65534);
  EXPECT_EQ(checkFormulaCode(p, n), 1);
  MFree(p);

  MCodeWriter over;
  for (int i = 0; i < 65534 / 2; ++i) over.putOpcode(15);
  EXPECT_EQ(over.error(), theERR_CODE_TOO_LONG);
  over.putNumber(1);  // dropped
  // The error sticks: later tokens do not clear it, and finish gives neither a block nor a length.
  EXPECT_EQ(over.finish(&n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(over.error(), theERR_CODE_TOO_LONG);

  // One long text is refused whole, not cut short.
  std::vector<char> big(70000, 'x');
  big.back() = 0;
  MCodeWriter text;
  text.putText(big.data());
  EXPECT_EQ(text.finish(&n), nullptr);
  EXPECT_EQ(text.error(), theERR_CODE_TOO_LONG);
}

TEST(FormulaCode, AnEmptyAddressKeepsItsFlag) {
  MCodeWriter w;
  // A default address is the empty one. It takes the full eight-byte form under opcode 18, so the
  // block is 2 + 2 + 8 bytes; the target below starts as a real address to show that decoding
  // overwrites it.
  MAddress none;
  w.putAddress(none);
  std::vector<uint8_t> code = finish(w);
  ASSERT_EQ(code.size(), 12u);
  EXPECT_EQ(readCodeU16(code.data() + 2), 18);
  MAddress back(1, 1, 1);
  decodeAddressByOpcode(code.data(), 4, 18, back);
  EXPECT_TRUE(back.isEmpty());
}

TEST(FormulaCode, AnEmptyWriterGivesTheLengthWordAlone) {
  MCodeWriter w;
  EXPECT_EQ(finish(w), (std::vector<uint8_t>{0x02, 0x00}));
}

TEST(FormulaCode, UnaryOperandFormWord) {
  EXPECT_TRUE(unaryHasPlaceholder(0));
  EXPECT_TRUE(unaryHasPlaceholder(19999));
  EXPECT_FALSE(unaryHasPlaceholder(20000));
  MCodeWriter w;
  w.putUnary(65, false);
  std::vector<uint8_t> code = finish(w);
  // The form word follows the opcode at offset 4; values from 20000 on mean no placeholder.
  EXPECT_EQ(readCodeU16(code.data() + 2), 65);
  EXPECT_FALSE(unaryHasPlaceholder(readCodeU16(code.data() + 4)));
}

}  // namespace

namespace {

// Random bytes through every bounded reader: under the address sanitizer an over-read of the
// exactly sized buffers fails the test; sound verdicts must also walk to the end exactly.
TEST(FormulaCode, RandomBytesNeverReadPastTheBlock) {
  // The fixed seed makes each run use the same blocks, so a failure can be repeated. It must not
  // be 0, which these shifts would keep at 0.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Opcodes that matter to the readers, so that random blocks hold real tokens.
  const int ops[] = {0, 13, 14, 15, 16, 18, 66, 248, 304, 305, 385, 386, 389, 390, 392, 412, 9, 39, 1, 500};
  int sound = 0;
  for (int round = 0; round < 20000; ++round) {
    int size = 2 + static_cast<int>(next() % 60);
    std::vector<uint8_t> block(size);
    for (auto& b : block) b = static_cast<uint8_t>(next());
    // About a third of the words become known opcodes; the p + 1 bound keeps the two-byte write
    // inside blocks of odd size.
    for (int p = 2; p + 1 < size; p += 2)
      if (next() % 3 == 0) writeCodeU16(block.data() + p, ops[next() % (sizeof ops / sizeof ops[0])]);
    // Half of the blocks get a matching length word, since random bytes would rarely state their
    // own size.
    if (next() % 2) writeCodeU16(block.data(), size);
    if (checkFormulaCode(block.data(), size)) {
      ++sound;
      int len = codeLength(block.data()), pos = 2;
      while (pos < len) pos = nextTokenPos(readCodeU16(block.data() + pos), block.data(), pos + 2, len);
      EXPECT_EQ(pos, len);
    }
    MValueArray a;
    // The block is also read as an array operand from its first byte. The reader and the size
    // function must agree on the result, for malformed arrays too.
    int n = a.readCode(block.data(), size);
    EXPECT_EQ(n, arrayConstantSize(block.data(), 0, size));
  }
  // Without enough sound blocks the walk above would hardly be tested.
  EXPECT_GT(sound, 100);
}

}  // namespace
