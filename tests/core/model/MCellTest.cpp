// The cell record: value rules, compare, moving values between records and the stream
// record in both forms.
#include "model/MCell.h"
#include "model/MModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "TestSupport.h"
#include "formula/FormulaCode.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the written part of the stream's buffer, so the result stays valid after the stream is
// gone.
Bytes bytesOf(MMemoryStream& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.getBuffer());
  return Bytes(p, p + s.getStreamLen());
}

// A record-owning cell that is released at the end of the test.
struct Cell {
  Cell() { c.initAt(0, 0, 0); }
  Cell(int row, int col, int layer) { c.initAt(row, col, layer); }
  // No model is passed, so a cell under test releases its text, formula and array without one. A
  // test must not free a pointer it has handed to the cell.
  ~Cell() { c.free(nullptr); }
  MCell* operator->() { return &c; }
  MCell* get() { return &c; }
  MCell c;
};

// Takes a non-const cell because writing a number also stores the chosen width in the cell's
// flags. A stream error is reported as a test failure, but the bytes written so far are still
// returned.
Bytes writeCell(MCell* c) {
  MMemoryStream out;
  c->write(&out);
  EXPECT_EQ(out.isError(), 0);
  return bytesOf(out);
}

// Reads one record; the stream's error code is returned.
int readCell(Bytes b, MCell* into, int variant = 0) {
  // The stream is set on the bytes of b, which is a parameter taken by value, so they outlive the
  // stream even when the caller passes a temporary.
  MMemoryStream in(reinterpret_cast<char*>(b.data()), static_cast<int>(b.size()));
  // Has to come before the read: 0 selects the current record form, 1 the older one with its wider
  // address and token heads.
  in.setFileVariant(variant);
  into->read(&in, nullptr);
  return in.getError();
}

// Low byte first, and negative values go out in two's complement: -32767 is 0x8001 and becomes 01
// 80.
void put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The bits are taken out with memcpy and sent lowest byte first by shifting, so the expected bytes
// do not depend on the host's byte order.
void putDouble(Bytes& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
void putFloat(Bytes& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(b, bits);
}

// Drops the length because compiled code carries it in its own first word, where codeLength finds
// it. The caller owns the buffer until it gives it to a cell through setFormulaCode.
uint8_t* codeOf(MCodeWriter& w) {
  int n = 0;
  return w.finish(&n);
}

}  // namespace

TEST(MCell, InitGivesAnEmptyRecordAtItsAddress) {
  Cell c(7, 3, 2);
  EXPECT_TRUE(c->isEmpty());
  EXPECT_EQ(c->address, MAddress(7, 3, 2));
  // 0xFFFF for the width and 255 for the spills mean "not measured yet". A number sets the spills
  // to 0 instead, as the range test below checks.
  EXPECT_EQ(c->getTextWidth(), 0xFFFF);
  EXPECT_EQ(c->getSpillLeft(), 255);
  EXPECT_EQ(c->getSpillRight(), 255);
  EXPECT_EQ(c->getFormula(), nullptr);
  c->setFormat(1);
  EXPECT_FALSE(c->isEmpty()) << "a format alone makes the cell used";
}

// Magnitudes of 1e306 become error 40 and magnitudes of 1e-306 become 0, while 1e305 and 1e-305
// are still stored exactly. Both signs are tried on the large and the tiny side.
TEST(MCell, NumberValueRangeRule) {
  struct Case {
    double in;
    int kind;
    double stored;
    int code;
  } cases[] = {
      {1e306, MCell::KIND_ERROR, 0, 40},   {-1e306, MCell::KIND_ERROR, 0, 40},
      {1e305, MCell::KIND_NUMBER, 1e305, 0}, {-1e305, MCell::KIND_NUMBER, -1e305, 0},
      {1e-306, MCell::KIND_NUMBER, 0.0, 0}, {-1e-306, MCell::KIND_NUMBER, 0.0, 0},
      {1e-305, MCell::KIND_NUMBER, 1e-305, 0}, {42.5, MCell::KIND_NUMBER, 42.5, 0},
  };
  for (const Case& k : cases) {
    Cell c;
    // Starting from text shows that the setter replaces a value of another kind, and that the
    // spills of 0 checked below come from the number, since a string leaves them at 255.
    c->setStringValue("was text");
    c->setNumberValue(k.in);
    EXPECT_EQ(c->getKind(), k.kind) << k.in;
    if (k.kind == MCell::KIND_NUMBER) EXPECT_EQ(c->getNumber(), k.stored) << k.in;
    else EXPECT_EQ(c->getErrorCode(), k.code) << k.in;
    EXPECT_EQ(c->getSpillLeft(), 0);
    EXPECT_EQ(c->getSpillRight(), 0);
  }
  // Not a number falls under neither limit of the range rule, so it is stored as it is and does
  // not turn into error 40.
  Cell nan;
  nan->setNumberValue(std::nan(""));
  EXPECT_EQ(nan->getKind(), MCell::KIND_NUMBER);
  EXPECT_TRUE(std::isnan(nan->getNumber()));
}

TEST(MCell, SettersKeepTheSpillRules) {
  Cell c;
  c->setNumberValue(1);
  c->setStringValue("long label");
  EXPECT_EQ(c->getSpillLeft(), 255) << "a string must be measured again";
  c->setErrorValue(7);
  EXPECT_EQ(c->getSpillRight(), 0);
  // The cell takes over the copied text, so the test does not free it. The number set two lines
  // later has to release it and forget the width of 12 along with it.
  c->setDisplayText(copyOfString("7"));
  c->setTextWidth(12);
  c->setNumberValue(3);
  EXPECT_EQ(c->getDisplayText(), nullptr) << "a new value drops the display cache";
  EXPECT_EQ(c->getTextWidth(), 0xFFFF);
}

// A missing cell sorts below an existing one. Text set against a number ranks like 0 here: below 5
// and equal to 0. An error ranks below 5 and equal to an empty cell, whatever its code.
TEST(MCell, CompareOrdersForSorting) {
  Cell n5, n5b, n7, sx, sy, err, empty, zero;
  n5->setNumberValue(5);
  // The sum is a different double from 5, but the gap of 1e-13 is under the tolerance of 1e-12, so
  // the two compare as equal.
  n5b->setNumberValue(5 + 1e-13);
  n7->setNumberValue(7);
  sx->setStringValue("x");
  // As a signed char 0xC4 is -60 and would sort before 'x' (120); as an unsigned byte it is 196
  // and sorts after it.
  sy->setStringValue("\xC4");  // above every ASCII letter as an unsigned byte
  err->setErrorValue(40);
  zero->setNumberValue(0);
  struct Case {
    MCell* a;
    MCell* b;
    int expected;
    const char* what;
  } cases[] = {
      {nullptr, nullptr, 0, "both null"},   {nullptr, n5.get(), -1, "a null"},
      {n5.get(), nullptr, 1, "b null"},     {n5.get(), sx.get(), 1, "number against string"},
      {sx.get(), n5.get(), -1, "string against positive number"},
      {sx.get(), zero.get(), 0, "string against 0"},
      {err.get(), empty.get(), 0, "error against empty"},
      {n5.get(), err.get(), 1, "number against error"},
      {err.get(), n5.get(), -1, "error against number"},
      {n5.get(), n7.get(), -1, "5 < 7"},    {n7.get(), n5.get(), 1, "7 > 5"},
      {n5.get(), n5b.get(), 0, "within 1e-12"},
      {sx.get(), sy.get(), -1, "unsigned bytes"}, {sy.get(), sx.get(), 1, "unsigned bytes, reversed"},
  };
  for (const Case& k : cases) EXPECT_EQ(MCell::compare(k.a, k.b), k.expected) << k.what;
}

// The value and the formula change owner, while the format is copied: both cells end with format
// 9. The source has to let go of the pointers, or both cells would free the same memory.
TEST(MCell, TakeFromMovesEverythingButTheFormat) {
  Cell src, dst;
  src->setStringValue("moved");
  // The pointers are noted before the move because the source no longer has them afterwards; equal
  // addresses then prove that nothing was duplicated.
  const char* text = src->getString();
  src->setFormat(9);
  MCodeWriter w;
  w.putNumber(1);
  src->setFormulaCode(codeOf(w));
  const uint8_t* code = src->getFormula();
  dst->takeFrom(src.get(), nullptr);
  EXPECT_EQ(dst->getString(), text) << "the text is taken over, not copied";
  EXPECT_EQ(dst->getFormula(), code);
  EXPECT_EQ(dst->getFormat(), 9);
  EXPECT_EQ(src->getFormat(), 9);
  // An error kind with code 0 is how a cell without a value is stored, so these two checks say
  // that the source is left without one.
  EXPECT_EQ(src->getKind(), MCell::KIND_ERROR);
  EXPECT_EQ(src->getErrorCode(), 0);
  EXPECT_EQ(src->getFormula(), nullptr);
}

// Unlike takeFrom, this leaves the source intact, so formula and array must be equal in content
// but sit at different addresses; each cell frees its own when the test ends.
TEST(MCell, CopyFromDuplicatesValueAndFormula) {
  Cell src, dst;
  MValueArray arr;
  arr.setNumber(1, 2, 4.5, 0);
  src->setValueArray(&arr);
  src->setFormat(3);
  MCodeWriter w;
  w.putNumber(2);
  w.putNumber(3);
  w.putFunction(theOP_ADD, 2);
  src->setFormulaCode(codeOf(w));
  // Gives the target a value of its own, which the copy has to replace.
  dst->setStringValue("old");
  dst->copyFrom(src.get(), nullptr);
  ASSERT_NE(dst->getFormula(), nullptr);
  EXPECT_NE(dst->getFormula(), src->getFormula());
  EXPECT_EQ(std::memcmp(dst->getFormula(), src->getFormula(), static_cast<size_t>(codeLength(src->getFormula()))), 0);
  ASSERT_NE(dst->getArray(), nullptr);
  EXPECT_NE(dst->getArray(), src->getArray());
  EXPECT_TRUE(dst->getArray()->equals(*src->getArray()));
  EXPECT_EQ(dst->getFormat(), 3);
  EXPECT_EQ(dst->address, MAddress(0, 0, 0));
}

// The writer picks a form that holds the number exactly: width 0 is a 16-bit integer, 1 a 32-bit
// integer, 2 a float and 3 a double. So 40000 no longer fits width 0, 0.5 is exact as a float, and
// 0.1 needs the double. The two values near -2147450000 would fit 32 bits but lie below the range
// written as integers; -2147450112 is a multiple of 128 and so exact as a float, -2147450000 is
// not.
TEST(MCellStream, NumberWidthsAreByteExact) {
  struct Case {
    double v;
    int width;
    Bytes value;
  } cases[] = {
      {3.0, 0, {3, 0}},
      {-32767.0, 0, {0x01, 0x80}},
      {40000.0, 1, {0x40, 0x9C, 0, 0}},
      {-2147418112.0, 1, {0x00, 0x00, 0x01, 0x80}},
      {-2147450112.0, 2, {}},
      {-2147450000.0, 3, {}},
      {0.5, 2, {}},
      {0.1, 3, {}},
  };
  for (Case& k : cases) {
    // An empty value in the table stands for bytes worked out here from the number, as a float for
    // width 2 and as a double for width 3.
    if (k.value.empty()) {
      if (k.width == 2) putFloat(k.value, static_cast<float>(k.v));
      else putDouble(k.value, k.v);
    }
    Cell c(2, 1, 0);
    c->setFormat(5);
    c->setNumberValue(k.v);
    Bytes expected = {0x80, 0x01, 0x02, 0x00};  // layer 0, column 1, row 2
    // The width sits in bits 7 and 8 of the flags word, above the kind. A number of width 3 gives
    // 2 + 384 = 0x182, written as 82 01.
    put16(expected, MCell::KIND_NUMBER | (k.width << 7));
    put16(expected, 5);
    expected.insert(expected.end(), k.value.begin(), k.value.end());
    Bytes got = writeCell(c.get());
    EXPECT_EQ(got, expected) << k.v;
    EXPECT_EQ((c->getFlags() >> 7) & 3, k.width) << "the record holds the width it is written with";

    // Starts at A1 with format 0, so the address and format checked below can come from nowhere
    // but the record.
    Cell back;
    EXPECT_EQ(readCell(got, back.get()), 0);
    EXPECT_EQ(back->getKind(), MCell::KIND_NUMBER);
    EXPECT_EQ(back->getNumber(), k.v);
    EXPECT_EQ(back->getFormat(), 5);
    EXPECT_EQ(back->address, MAddress(2, 1, 0));
  }
}

TEST(MCellStream, ErrorsStringsAndFormulasRoundTrip) {
  Cell err;
  // 40000 is 0x9C40, written as 40 9C. Read back as a signed 16-bit number it is 40000 - 65536 =
  // -25536.
  err->setErrorValue(40000);
  Bytes b = writeCell(err.get());
  EXPECT_EQ(b, (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x9C}));
  Cell errBack;
  readCell(b, errBack.get());
  EXPECT_EQ(errBack->getErrorCode(), 40000 - 65536) << "the code is kept in 16 bits";

  Cell text;
  text->setStringValue("ab");
  b = writeCell(text.get());
  // The value of a string is a 16-bit length followed by the letters, without a terminator; the
  // reader has to add one.
  EXPECT_EQ(b, (Bytes{0x80, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'a', 'b'}));
  Cell textBack;
  readCell(b, textBack.get());
  EXPECT_STREQ(textBack->getString(), "ab");

  Cell f;
  MCodeWriter w;
  w.putAddress(MAddress(1, 0, 0));
  w.putNumber(2.25);
  w.putFunction(theOP_ADD, 2);
  f->setFormulaCode(codeOf(w));
  // Setting a value after the formula must keep the formula, as a recalculation needs; both are
  // expected in the record.
  f->setNumberValue(7);
  f->setRecalcMark(true);
  b = writeCell(f.get());
  int codeLen = codeLength(f->getFormula());
  // Address 4 bytes, flags 2, format 2, then the code, then 2 for the value, since 7 fits a 16-bit
  // integer.
  ASSERT_EQ(static_cast<int>(b.size()), 4 + 2 + 2 + codeLen + 2);
  EXPECT_EQ(b[4] & 0x40, 0x40) << "bit 6 says a formula follows";
  EXPECT_EQ(std::memcmp(b.data() + 8, f->getFormula(), static_cast<size_t>(codeLen)), 0);
  Cell fBack;
  EXPECT_EQ(readCell(b, fBack.get()), 0);
  ASSERT_NE(fBack->getFormula(), nullptr);
  EXPECT_EQ(std::memcmp(fBack->getFormula(), f->getFormula(), static_cast<size_t>(codeLen)), 0);
  // Comparing the whole flags word also checks that the recalculation mark set above survives the
  // trip.
  EXPECT_EQ(fBack->getFlags(), f->getFlags());
  EXPECT_EQ(fBack->getNumber(), 7);

  Cell a;
  MValueArray arr;
  arr.setString(0, 1, "in");
  arr.setNumber(1, 0, -3, 0);
  a->setValueArray(&arr);
  b = writeCell(a.get());
  Cell aBack;
  EXPECT_EQ(readCell(b, aBack.get()), 0);
  ASSERT_NE(aBack->getArray(), nullptr);
  EXPECT_TRUE(aBack->getArray()->equals(arr));
}

TEST(MCellStream, DamagedRecordsAreRefused) {
  // A formula record: address A1, flags kind 2 + formula, format 0, then code.
  auto withCode = [](Bytes code) {
    Bytes b = {0x80, 0, 0, 0};
    put16(b, 0x42);
    put16(b, 0);
    // The code's first word is its total length, counting itself. In {4, 0, 0, 0} the length word
    // and the opcode use up all 4 bytes, which leaves none for the operand.
    b.insert(b.end(), code.begin(), code.end());
    // A complete value of 1 follows the code, so what is wrong with these records is the formula
    // and not a missing value.
    b.push_back(1);
    b.push_back(0);
    return b;
  };
  struct Case {
    Bytes bytes;
    const char* what;
  } cases[] = {
      {withCode({0, 0}), "formula length 0"},
      {withCode({1, 0}), "formula length 1"},
      {withCode({4, 0, 0, 0}), "number opcode whose operand runs past the length"},
      {withCode({6, 0, 13, 0, 'a', 'b'}), "text without its terminator"},
      {withCode({40, 0, 0, 0}), "length beyond the record"},
      {{0x80, 0, 0, 0, 5, 0, 0, 0, 0, 0}, "value kind 5"},
      {{0x80, 0, 0, 0, 2, 0, 0, 0, 1}, "number cut short"},
      {{0x80, 0, 0, 0, 1, 0, 0, 0, 9, 0, 'a'}, "string cut short"},
  };
  for (const Case& k : cases) {
    Cell c(3, 3, 0);
    // The old text must be gone after a refused read: the cell ends up empty, holding neither its
    // former value nor half of the damaged record.
    c->setStringValue("before");
    EXPECT_NE(readCell(k.bytes, c.get()), 0) << k.what;
    EXPECT_EQ(c->getFormula(), nullptr) << k.what;
    EXPECT_TRUE(c->isEmpty()) << k.what;
  }
}

namespace {

// Older compiled code: u32 total length, then 8-byte token heads.
struct OldCode {
  Bytes b{0, 0, 0, 0};
  void head(int opcode, int extra) {
    // Every head is 8 bytes: the opcode, the extra word and four zero bytes. Operand bytes are
    // appended by the caller.
    put16(b, opcode);
    put16(b, extra);
    put32(b, 0);
  }
  void address(const MAddress& a) {
    // The fields go out as they stand, without the getters, because an address may carry absolute
    // marks that the conversion has to keep.
    put16(b, a.layer);
    put16(b, a.col);
    put32(b, static_cast<uint32_t>(a.row));
  }
  // Puts the total length into the four bytes reserved at the front, counting those four as well.
  // It works on a copy, so a test can go on appending to b.
  Bytes done() {
    Bytes out = b;
    uint32_t n = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    return out;
  }
};

// The older address form: u32 row, u16 layer word, u16 column (A1 here).
Bytes olderRecord(const Bytes& oldCode, double v) {
  Bytes r = {0, 0, 0, 0, 0, 0, 0, 0};
  put16(r, 2 | 4);  // kind 2 with bit 2, which the reader drops
  put16(r, 6);
  if (oldCode.empty()) {
    // All ones means that there is no block, and no bytes follow it; otherwise the count is
    // followed by that many bytes. The cached text below uses the same scheme.
    put32(r, 0xFFFFFFFFu);
  } else {
    put32(r, static_cast<uint32_t>(oldCode.size()));
    r.insert(r.end(), oldCode.begin(), oldCode.end());
  }
  put32(r, 3);  // cached text, discarded
  r.insert(r.end(), {'x', 'y', 'z'});
  // The older form has no width bits to choose from here; the number is a full 8-byte double.
  putDouble(r, v);
  return r;
}

}  // namespace

// Builds the same formula twice, once in older tokens and once with the current writer, and
// expects the conversion to give the writer's bytes exactly.
TEST(MCellStream, OlderFormConverts) {
  MAddress ref(4, 2, 0);
  ref.setRowAbs(true);
  ref.setColAbs(true);
  MAddress first(0, 0, 0), last(9, 1, 0);
  OldCode old;
  old.head(theOP_ADDRESS4, 0);
  old.address(ref);
  old.head(theOP_DOUBLE, 0);
  putDouble(old.b, 2.5);
  old.head(theOP_TEXT, 4);  // "hi" advances by the extra word, 4 bytes
  old.b.insert(old.b.end(), {'h', 'i', 0, 0});
  old.head(theOP_RANGE44, 0);
  put32(old.b, 1);
  old.address(first);
  old.address(last);
  old.head(theOP_LABEL, 4);
  old.b.insert(old.b.end(), {'t', 'a', 'x', 0});
  old.head(theOP_ADDIN, 2);  // name "f(" : 3 bytes with NUL, rounded to 4
  old.b.insert(old.b.end(), {'f', '(', 0, 0});
  old.head(theOP_ADD, 0);
  old.head(theOP_END_NESTED, 0);
  // If the converter ran on past the end token, the result would be longer than expected and the
  // length check below would fail.
  old.head(theOP_ADD, 0);  // behind the end: not converted

  MCodeWriter w;
  w.putAddress(ref);
  // Spelled out instead of using putNumber, so that the expected code holds the 8-byte operand of
  // the older token whatever form putNumber would pick for 2.5.
  w.putOpcode(theOP_DOUBLE);
  uint8_t d[8];
  writeCodeDouble(d, 2.5);
  w.putBytes(d, 8);
  w.putText("hi");
  w.putRange(first, last);
  w.putLabel("tax", 0);
  w.putAddIn("f(", 2, 0);
  w.putFunction(theOP_ADD, 2);
  int expectedLen = 0;
  uint8_t* expected = w.finish(&expectedLen);
  ASSERT_NE(expected, nullptr);

  Cell c;
  ASSERT_EQ(readCell(olderRecord(old.done(), 8.75), c.get(), 1), 0);
  EXPECT_EQ(c->getKind(), MCell::KIND_NUMBER);
  EXPECT_EQ(c->getNumber(), 8.75);
  EXPECT_EQ(c->getFormat(), 6);
  ASSERT_NE(c->getFormula(), nullptr);
  ASSERT_EQ(codeLength(c->getFormula()), expectedLen);
  EXPECT_EQ(std::memcmp(c->getFormula(), expected, static_cast<size_t>(expectedLen)), 0);
  // This buffer was not given to a cell, so the test has to free it.
  MFree(expected);

  // Written back, the record is in the current form and reads back the same.
  Bytes now = writeCell(c.get());
  Cell back;
  EXPECT_EQ(readCell(now, back.get()), 0);
  EXPECT_EQ(std::memcmp(back->getFormula(), c->getFormula(), static_cast<size_t>(expectedLen)), 0);
}

// records/cell-older-opcode-N: older cell records whose formula holds one opcode that
// takes a 4-byte operand in the current form (an i32 or single number, a compact address,
// a range), which the older token has no room for.  Converted without it, the cell loaded
// and the record it was saved as was refused when read back: such code is not converted.
TEST(MCellStream, OlderFormulasThatCannotBeConvertedWholeAreRefused) {
  for (int opcode : {385, 387, 390, 392}) {
    std::string input = vorn::test::regressionInput("records", "cell-older-opcode-" + std::to_string(opcode), true);
    ASSERT_FALSE(input.empty()) << opcode;
    Cell c;
    EXPECT_EQ(readCell(Bytes(input.begin(), input.end()), c.get(), 1), MStream::DAMAGED) << opcode;
    EXPECT_EQ(c->getFormula(), nullptr) << opcode;
    // Whatever a reader keeps, the record it is saved as reads back.
    Bytes saved = writeCell(c.get());
    // An error-free read here shows that a refused record leaves a cell that can still be saved
    // and loaded.
    Cell back;
    EXPECT_EQ(readCell(saved, back.get()), 0) << opcode;
  }
  // An opcode whose current form takes a u16 operand keeps the extra word as that operand.
  OldCode old;
  old.head(theOP_INT16, 42);
  Cell c;
  ASSERT_EQ(readCell(olderRecord(old.done(), 1.5), c.get(), 1), 0);
  ASSERT_NE(c->getFormula(), nullptr);
  // In current code the length is at offset 0, the first opcode at offset 2 and its operand at
  // offset 4.
  EXPECT_EQ(readCodeU16(c->getFormula() + 2), theOP_INT16);
  EXPECT_EQ(readCodeI16(c->getFormula() + 4), 42);
  Bytes saved = writeCell(c.get());
  Cell back;
  EXPECT_EQ(readCell(saved, back.get()), 0);
}

// records/cell-column-63001 and its neighbours: cell records at the row store's marker
// columns or beyond the sheet.  Kept, a marker cell's text was never freed (the row store
// skips marker cells when it frees them).
TEST(MCellStream, CellsOffTheSheetAreDamagedRecords) {
  for (const char* name : {"cell-column-63001", "cell-column-63002", "cell-column-18278", "cell-row-32767",
                           "cell-layer-702"}) {
    std::string input = vorn::test::regressionInput("records", name, true);
    ASSERT_FALSE(input.empty()) << name;
    Cell c;
    EXPECT_EQ(readCell(Bytes(input.begin(), input.end()), c.get()), MStream::DAMAGED) << name;
    EXPECT_TRUE(c->isEmpty()) << name;
    // The refused address must not stay behind either: a cell that still looked like a marker
    // would be skipped when the row store frees its cells.
    EXPECT_FALSE(c->isMarker()) << name;
  }
  // The sheet's last cell reads as it stands.
  Cell last(theMAXROW, theMAXCOL, theMAXLAYER);
  // The limits themselves are valid, so a bounds check in the reader must refuse what lies beyond
  // them and not the last row, column or layer.
  last->setStringValue("end");
  Cell back;
  EXPECT_EQ(readCell(writeCell(last.get()), back.get()), 0);
  EXPECT_STREQ(back->getString(), "end");
  EXPECT_EQ(back->address.getCol(), theMAXCOL);
}

TEST(MCellStream, OlderFormulaTooLongIsDroppedAndTheValueKept) {
  OldCode old;
  // In the current form each token takes 2 + 8 = 10 bytes, so 9000 of them need 90000, more than
  // the 16-bit length word can express. The record itself is sound, so the read reports no error
  // and loses just the formula.
  for (int i = 0; i < 9000; ++i) {
    old.head(theOP_DOUBLE, 0);
    putDouble(old.b, i);
  }
  Cell c;
  EXPECT_EQ(readCell(olderRecord(old.done(), 1.5), c.get(), 1), 0);
  EXPECT_EQ(c->getFormula(), nullptr);
  EXPECT_EQ(c->getNumber(), 1.5);
}

TEST(MCellStream, OlderDamagedFormulaIsRefused) {
  OldCode old;
  old.head(theOP_DOUBLE, 0);
  // The length written by done() is right, 4 + 8 + 3 = 15; the fault is that the token needs 8
  // bytes and 3 are left.
  old.b.insert(old.b.end(), {1, 2, 3});  // the double runs past the code
  Cell c;
  EXPECT_NE(readCell(olderRecord(old.done(), 1.5), c.get(), 1), 0);
  EXPECT_EQ(c->getFormula(), nullptr);
  // A pointer block longer than the stream.
  Bytes r = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  // Announces 5000 bytes of formula where the record ends, so the reader has to check the count
  // against what the stream still holds.
  put32(r, 5000);
  EXPECT_NE(readCell(r, c.get(), 1), 0);
  EXPECT_TRUE(c->isEmpty());
}

// The row has 24 bits, the column 16 and the layer 12. Moving back by one from 0 wraps to the
// largest value of that field, and the other two fields must not change through a borrow.
TEST(MCell, MoveByWrapsEachPartInItsField) {
  struct Case {
    MAddress from;
    int rows, cols, layers;
    MAddress to;
  } cases[] = {
      {MAddress(5, 5, 5), 1, 2, 3, MAddress(6, 7, 8)},
      {MAddress(0, 0, 0), -1, 0, 0, MAddress(0xFFFFFF, 0, 0)},
      {MAddress(0, 0, 0), 0, -1, 0, MAddress(0, 0xFFFF, 0)},
      {MAddress(0, 0, 0), 0, 0, -1, MAddress(0, 0, 0xFFF)},
  };
  for (const Case& k : cases) {
    Cell c(k.from.row, k.from.col, k.from.getLayer());
    c->setStringValue("label");
    // Measured spills are set first so that the reset to 255 can be seen: a label has to be
    // measured again at its new place, while its text stays.
    c->setSpill(2, 3);
    EXPECT_EQ(c->moveBy(nullptr, k.rows, k.cols, k.layers), 1);
    EXPECT_EQ(c->address, k.to);
    EXPECT_EQ(c->getSpillLeft(), 255);
    EXPECT_STREQ(c->getString(), "label");
  }
}

TEST(MCell, LongLabelsKeepSixteenBitsAndRoundTrip) {
  std::string longest(65535, 'q');
  std::string tooLong(70000, 'r');
  Cell a, b;
  a->setStringValue(longest.c_str());
  b->setStringValue(tooLong.c_str());
  // Longer text is cut to the first 65535 bytes. Letting the length wrap instead would leave 70000
  // - 65536 = 4464.
  EXPECT_EQ(std::strlen(b->getString()), 65535u) << "the record's length word holds no more";
  Bytes rec = writeCell(a.get());
  ASSERT_EQ(rec.size(), 4u + 2 + 2 + 2 + 65535);
  Cell back;
  EXPECT_EQ(readCell(rec, back.get()), 0);
  EXPECT_EQ(std::string(back->getString()), longest);
}

// Cells of different models on different threads take side slots at the same time.
TEST(MCell, SideSlotsOfSeveralThreads) {
  auto work = [](int seed, bool* ok) {
    std::vector<MCell> cells(500);
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].initAt(static_cast<int>(i), seed, 0);
      MCodeWriter w;
      // Each cell gets its own number, for instance 3499 for seed 3 and index 499. The ranges of
      // the threads do not overlap, so a slot handed out twice shows up as a wrong number.
      w.putNumber(seed * 1000.0 + static_cast<double>(i));
      int n = 0;
      cells[i].setFormulaCode(w.finish(&n));
      cells[i].setDisplayText(copyOfString("x"));
    }
    *ok = true;
    for (size_t i = 0; i < cells.size(); ++i) {
      const uint8_t* code = cells[i].getFormula();
      // Reads the constant back from its operand at offset 4, using the opcode at offset 2 to tell
      // which number form it has.
      if (code == nullptr || decodeNumberConstant(code, 4, readCodeU16(code + 2)) != seed * 1000.0 + static_cast<double>(i))
        *ok = false;
      // These are plain cells without the releasing wrapper, so their slots have to be given back
      // by hand before the vector goes.
      cells[i].free(nullptr);
    }
  };
  // The count is shared by all threads, so it is compared with its value before the start and not
  // with 0.
  int before = cellSideSlotsInUse();
  bool ok[4] = {false, false, false, false};
  std::vector<std::thread> threads;
  // Each thread writes its own element of ok, and the elements are read after the joins, so they
  // need no lock.
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t, &ok[t]);
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(cellSideSlotsInUse(), before) << "every slot was given back";
}

TEST(MCellStream, OlderValueForms) {
  auto record = [](int kind, const Bytes& value) {
    Bytes r = {3, 0, 0, 0, 0, 0, 2, 0};  // row 3, layer word 0, column 2
    put16(r, kind);
    put16(r, 1);
    put32(r, 0xFFFFFFFFu);  // no formula
    put32(r, 0xFFFFFFFFu);  // no cached text
    r.insert(r.end(), value.begin(), value.end());
    return r;
  };
  Cell text;
  ASSERT_EQ(readCell(record(1, {3, 0, 3, 0, 'a', 'b', 'c', 0}), text.get(), 1), 0);
  EXPECT_STREQ(text->getString(), "abc");
  EXPECT_EQ(text->address, MAddress(3, 2, 0));
  EXPECT_EQ(text->getFormat(), 1);

  Cell err;
  Bytes code;
  // Does not fit 16 bits: cut down as in the current form, it would come back as 4464.
  put32(code, 70000);
  ASSERT_EQ(readCell(record(0, code), err.get(), 1), 0);
  EXPECT_EQ(err->getErrorCode(), 70000) << "the older form keeps all 32 bits";

  Cell cut;
  // The text claims 9 bytes and has one, so the read must fail and leave no partial label.
  EXPECT_NE(readCell(record(1, {9, 0, 9, 0, 'a'}), cut.get(), 1), 0);
  EXPECT_TRUE(cut->isEmpty());
}

TEST(MCell, SetFromValueAndClearing) {
  MValue v;
  Cell c;
  c->setFormat(2);
  v.setString("from the stack");
  c->setFromValue(&v);
  EXPECT_STREQ(c->getString(), "from the stack");
  v.setNumber(1e306, -1);  // the evaluator already turns it into error 40
  c->setFromValue(&v);
  EXPECT_EQ(c->getKind(), MCell::KIND_ERROR);
  EXPECT_EQ(c->getErrorCode(), 40);
  v.setNumber(2.5, -1);
  c->setFromValue(&v);
  EXPECT_EQ(c->getNumber(), 2.5);
  MValueArray arr;
  arr.setInteger(0, 0, 4);
  v.setArray(arr);
  c->setFromValue(&v);
  ASSERT_NE(c->getArray(), nullptr);
  EXPECT_TRUE(c->getArray()->equals(arr));
  v.setAddress(MAddress(1, 1, 0));
  // The cell still holds the array at this point. The reference has to replace it with an error,
  // not leave the earlier value standing.
  c->setFromValue(&v);
  EXPECT_EQ(c->getKind(), MCell::KIND_ERROR) << "a reference is no cell value";

  MCodeWriter w;
  w.putNumber(1);
  int n = 0;
  c->setFormulaCode(w.finish(&n));
  c->setNumberValue(1);
  // Removes the formula and the value together. The format that remains is why the cell still
  // counts as used; clear() below removes that too and keeps just the address.
  c->clearContents(nullptr);
  EXPECT_EQ(c->getFormula(), nullptr);
  EXPECT_EQ(c->getErrorCode(), 0);
  EXPECT_EQ(c->getFormat(), 2) << "clearing contents keeps the format";
  EXPECT_FALSE(c->isEmpty());
  c->clear(nullptr);
  EXPECT_TRUE(c->isEmpty());
  EXPECT_EQ(c->address, MAddress(0, 0, 0));
}

TEST(MCell, FormulaChangesMarkTheFormulaListDirty) {
  MModel m(nullptr);
  Cell c;
  MCodeWriter w;
  w.putNumber(3);
  int n = 0;
  c->setFormulaCode(w.finish(&n));
  // Saved while the cell has its formula; the bytes serve below to load a formula into a cell with
  // a model.
  Bytes rec = writeCell(c.get());

  // The flag is reset before each step, so every check sees the effect of that one call.
  m.formulaListDirty = 0;
  Cell plain;
  plain->dropFormula(&m);
  EXPECT_EQ(m.formulaListDirty, 0) << "no formula, nothing to rebuild";

  // The stream is built here because readCell passes no model, and without one there is no list to
  // mark.
  MMemoryStream in(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()));
  Cell back;
  back->read(&in, &m);
  EXPECT_EQ(m.formulaListDirty, 1);
  m.formulaListDirty = 0;
  back->dropFormula(&m);
  EXPECT_EQ(m.formulaListDirty, 1);
  m.formulaListDirty = 0;
  // The formula was dropped just above, so this shows that a move marks the list even for a cell
  // without one.
  back->moveBy(&m, 1, 0, 0);
  EXPECT_EQ(m.formulaListDirty, 1);
}
