// Excel formula tokens to and from compiled code: the maps, the token fixtures, what is not
// translated, and the calls whose numbering differs.
#include "files/ExcelFormula.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FuncTables.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kBiff4 = 0x406;
constexpr int kBiff3 = theEXCEL_BIFF3_FORMULA;

struct Names {
  std::vector<Bytes> formulas;
  std::vector<const uint8_t*> ptrs;
  std::vector<int> lengths;
  void add(const Bytes& f) {
    formulas.push_back(f);
    ptrs.clear();
    lengths.clear();
    for (const Bytes& b : formulas) {
      ptrs.push_back(b.data());
      lengths.push_back(static_cast<int>(b.size()));
    }
  }
};

// The compiled tokens (length word left out) of a decoded formula, or nothing on failure.
bool decode(const Bytes& tokens, Bytes& code, int type = kBiff4, const Names* names = nullptr,
            MAddress cell = MAddress(0, 0, 0)) {
  uint8_t* buf = nullptr;
  int used = 0, cap = 0;
  decodeExcelFormula(&buf, &used, &cap, tokens.data(), static_cast<int>(tokens.size()), type,
                     names ? static_cast<int>(names->formulas.size()) : 0, nullptr,
                     names ? names->ptrs.data() : nullptr, names ? names->lengths.data() : nullptr,
                     cell);
  bool ok = used >= 0;
  if (ok) {
    code.assign(buf, buf + used);
    EXPECT_GE(cap - used, 280);
  }
  MFree(buf);
  return ok;
}

Bytes u16(int v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
Bytes dbl(double v) {
  Bytes b(8);
  writeCodeDouble(b.data(), v);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An absolute range of our code (layer relative, as the reader makes it).
Bytes rangeCode(int r1, int c1, int r2, int c2) {
  MAddress a(r1, c1, 0), b(r2, c2, 0);
  for (MAddress* m : {&a, &b}) m->setRowAbs(true), m->setColAbs(true);
  uint8_t t[16];
  int n = encodeAddressOperand(t, 0, addressSizeClass(&a), a);
  n = encodeAddressOperand(t, n, addressSizeClass(&b), b);
  return cat({u16(rangeOpcode(addressSizeClass(&a), addressSizeClass(&b), 0)), Bytes(t, t + n)});
}
Bytes num(double v) { return cat({u16(theOP_DOUBLE), dbl(v)}); }
Bytes xnum(double v) { return cat({{0x1F}, dbl(v)}); }

// A code block of our own: the length word and the tokens.
Bytes block(const Bytes& tokens) { return cat({u16(static_cast<int>(tokens.size()) + 2), tokens}); }

Bytes encode(const Bytes& tokens, int type = kBiff4, MAddress cell = MAddress(0, 0, 0),
             std::vector<const char*> names = {}) {
  Bytes code = block(tokens);
  int n = -1;
  uint8_t* p = encodeExcelFormulaCode(code.data(), cell, type, names.data(),
                                      static_cast<int>(names.size()), &n);
  Bytes out;
  if (p) out.assign(p, p + n);
  else EXPECT_EQ(n, 0);
  MFree(p);
  return out;
}

TEST(ExcelFormulaMaps, EveryOpcodeHasOneRowAndLookupsFindIt) {
  EXPECT_EQ(excelFunctionMapCount, 282);
  EXPECT_EQ(excelOperatorMapCount, 14);
  sortFuncTables();
  std::set<int> seen;
  for (int i = 0; i < excelFunctionMapCount; ++i) {
    const MFormulaMapEntry& e = excelFunctionMap[i];
    EXPECT_TRUE(seen.insert(e.opcode).second) << e.name;
    EXPECT_EQ(findExcelFunctionRow(e.opcode), i) << e.name;
    // The row's spelling is the opcode's own.
    const MFunc* f = findFuncByOpcode(e.opcode, vornFuncs, vornFuncsCnt);
    if (!f) f = findFuncByOpcode(e.opcode, cons, consCnt);
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_STREQ(f->name, e.name);
  }
  EXPECT_EQ(excelFunctionMap[excelFunctionMapCount].name, nullptr);
  EXPECT_EQ(findExcelFunctionRow(theFN_FEED), -1);
  EXPECT_EQ(findExcelNumberRow(56), findExcelFunctionRow(theFN_PV));
  EXPECT_EQ(findExcelNumberRow(3), -1);
  EXPECT_EQ(findExcelOperatorRow(theOP_ANGLE_NOT_EQUAL), 13);
  EXPECT_EQ(findExcelOperatorRow(theOP_NOT_EQUAL), -1);
}

struct DecodeCase {
  const char* what;
  Bytes tokens;
  Bytes code;
  int type;
};

TEST(ExcelFormulaDecode, TokenFixtures) {
  // Relative addresses in form 0: s8 row offset, s8 column offset.
  const DecodeCase cases[] = {
      {"2.5 + 3", cat({xnum(2.5), {0x1E, 3, 0}, {0x03}}),
       cat({num(2.5), num(3), u16(theOP_ADD)}), kBiff4},
      {"SIN of one", cat({{0x1E, 1, 0}, {0x41, 0x0F, 0x00}}), cat({num(1), u16(theFN_SIN)}), kBiff4},
      {"SUM of two", cat({{0x1E, 1, 0}, {0x1E, 2, 0}, {0x42, 0x02, 0x04, 0x00}}),
       cat({num(1), num(2), u16(theFN_SUM), u16(2)}), kBiff4},
      {"SUM of two, BIFF3", cat({{0x1E, 1, 0}, {0x1E, 2, 0}, {0x22, 0x02, 0x04}}),
       cat({num(1), num(2), u16(theFN_SUM), u16(2)}), kBiff3},
      {"PV by 0x22", cat({xnum(1), xnum(2), xnum(3), {0x22, 3, 56, 0}}),
       cat({num(1), num(2), num(3), u16(theFN_PV), u16(3)}), kBiff4},
      {"integer 40000", {0x1E, 0x40, 0x9C}, num(40000), kBiff4},
      {"boolean", {0x1D, 1}, num(1), kBiff4},
      {"prefix minus and parenthesis", cat({{0x1E, 4, 0}, {0x13}, {0x15}}),
       cat({num(4), u16(theOP_NEGATE), u16(25000), u16(theOP_PAREN)}), kBiff4},
      {"text, odd and even lengths", cat({{0x17, 1, 'a'}, {0x17, 2, 'b', 'c'}, {0x08}}),
       cat({u16(theOP_TEXT), {'a', 0}, u16(theOP_TEXT), {'b', 'c', 0, 0}, u16(theOP_CONCAT)}), kBiff4},
      {"sum attribute", cat({{0x25, 0, 0, 3, 0, 0, 0}, {0x19, 0x10, 0, 0}}),
       cat({rangeCode(0, 0, 3, 0), u16(theFN_SUM), u16(1)}), kBiff4},
      {"choose attribute skipped by its table", cat({{0x1E, 1, 0}, {0x19, 0x04, 1, 0, 0, 0, 0, 0}}),
       num(1), kBiff4},
      {"error constant", {0x1C, 0x07}, cat({u16(theOP_ERROR), u16(MERR_GENERAL)}), kBiff4},
      {"lost reference is an error", {0x2A, 0, 0, 0}, cat({u16(theOP_ERROR), u16(MERR_GENERAL)}), kBiff4},
      {"lost area is an error", {0x6B, 0, 0, 0, 0, 0, 0}, cat({u16(theOP_ERROR), u16(MERR_GENERAL)}), kBiff4},
  };
  for (const DecodeCase& c : cases) {
    Bytes code;
    ASSERT_TRUE(decode(c.tokens, code, c.type)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(ExcelFormulaDecode, ReferencesAreOffsetsFromTheFormulaCell) {
  // Row word 0xC005: row 5, both relative; column 2; the formula at row 10, column 4.
  Bytes code;
  ASSERT_TRUE(decode({0x44, 0x05, 0xC0, 0x02}, code, kBiff4, nullptr, MAddress(10, 4, 0)));
  ASSERT_EQ(readCodeU16(code.data()), theOP_ADDRESS0);
  MAddress a;
  decodeAddressByOpcode(code.data(), 2, theOP_ADDRESS0, a);
  MAddress expect(0, 0, 0);
  expect.offset(-5, -2, 0);
  EXPECT_EQ(a, expect);
  // Absolute parts keep their index and flags; the layer stays relative.
  ASSERT_TRUE(decode({0x24, 0x05, 0x00, 0x02}, code, kBiff4, nullptr, MAddress(10, 4, 0)));
  MAddress b;
  decodeAddressByOpcode(code.data(), 2, readCodeU16(code.data()), b);
  EXPECT_TRUE(b.isRowAbs() && b.isColAbs() && !b.isLayerAbs());
  EXPECT_EQ(b.getRow(), 5);
  EXPECT_EQ(b.getCol(), 2);
  // The relative form holds offsets: column byte 0xFF from column 4 is column 3.
  ASSERT_TRUE(decode({0x2C, 0xFF, 0xFF, 0xFF}, code, kBiff4, nullptr, MAddress(10, 4, 0)));
  MAddress c;
  decodeAddressByOpcode(code.data(), 2, readCodeU16(code.data()), c);
  MAddress home(10, 4, 0);
  c.doMerge(&home);
  EXPECT_EQ(c.getCol(), 3);
  EXPECT_EQ(c.getRow(), (10 + 0x3FFF) & 0x3FFF);
}

TEST(ExcelFormulaDecode, NamesDecodeInPlaceAndChainsAreBounded) {
  Names names;
  names.add({0x25, 1, 0, 4, 0, 1, 2});  // B2:C5, absolute
  Bytes code;
  ASSERT_TRUE(decode(cat({{0x23, 1, 0}, Bytes(8, 0)}), code, kBiff4, &names));
  MAddress a, b;
  decodeRangeOperand(code.data(), 2, readCodeU16(code.data()), a, b);
  EXPECT_EQ(a.getRow(), 1);
  EXPECT_EQ(a.getCol(), 1);
  EXPECT_EQ(b.getRow(), 4);
  EXPECT_EQ(b.getCol(), 2);
  // A name defined through itself, an index past the names and index 0 are not translated.
  names.add(cat({{0x23, 2, 0}, Bytes(8, 0)}));
  EXPECT_FALSE(decode(cat({{0x23, 2, 0}, Bytes(8, 0)}), code, kBiff4, &names));
  EXPECT_FALSE(decode(cat({{0x23, 3, 0}, Bytes(8, 0)}), code, kBiff4, &names));
  EXPECT_FALSE(decode(cat({{0x23, 0, 0}, Bytes(8, 0)}), code, kBiff4, &names));
  // A chain of 16 names is fine, 17 is not.
  Names chain;
  chain.add({0x1E, 7, 0});
  for (int i = 2; i <= 17; ++i) chain.add(cat({{0x23, static_cast<uint8_t>(i - 1), 0}, Bytes(8, 0)}));
  EXPECT_TRUE(decode(cat({{0x23, 16, 0}, Bytes(8, 0)}), code, kBiff4, &chain));
  EXPECT_EQ(code, num(7));
  EXPECT_FALSE(decode(cat({{0x23, 17, 0}, Bytes(8, 0)}), code, kBiff4, &chain));
}

TEST(ExcelFormulaDecode, UntranslatableFormsFail) {
  const std::pair<const char*, Bytes> cases[] = {
      {"array constant", {0x20, 0, 0, 0, 0, 0, 0, 0}},
      {"another sheet", cat({{0x1A}, Bytes(10, 0), {0x24, 0, 0, 0}})},
      {"area error 0x27", {0x27, 0, 0, 0, 0}},
      {"fixed call of a variable function (PV)", cat({xnum(1), xnum(2), xnum(3), {0x21, 56, 0}})},
      {"unknown function number", {0x21, 3, 0}},
      {"count outside ours (LEFT of one)", cat({{0x17, 1, 'a'}, {0x42, 1, 115, 0}})},
      {"FIND called with no arguments", {0x42, 0, 124, 0}},
      {"TRUNC with digits", cat({xnum(1), xnum(2), {0x42, 2, 197, 0}})},
      {"INDEX with an area number", cat({{0x25, 0, 0, 3, 0, 0, 0}, xnum(1), xnum(1), xnum(1), {0x42, 4, 29, 0}})},
      {"ADDRESS", cat({xnum(1), xnum(1), {0x42, 2, 219, 0}})},
      {"INDIRECT of a layer's address", cat({{0x17, 4, 'A', ':', 'B', '3'}, {0x42, 1, 148, 0}})},
      {"INDIRECT of a range", cat({{0x17, 5, 'A', '1', ':', 'B', '2'}, {0x42, 1, 148, 0}})},
      {"INDIRECT past column IV", cat({{0x17, 3, 'I', 'W', '1'}, {0x42, 1, 148, 0}})},
      {"INDIRECT of a text from a cell", cat({{0x44, 0, 0xC0, 1}, {0x42, 1, 148, 0}})},
      {"INDIRECT in R1C1 style", cat({{0x17, 2, 'B', '3'}, {0x1E, 0, 0}, {0x42, 2, 148, 0}})},
      {"OFFSET from B1", cat({{0x24, 0, 0, 1}, xnum(1), xnum(1), {0x42, 3, 78, 0}})},
      {"OFFSET from a relative A1", cat({{0x24, 0, 0xC0, 0}, xnum(1), xnum(1), {0x42, 3, 78, 0}})},
      {"OFFSET with a height", cat({{0x24, 0, 0, 0}, xnum(1), xnum(1), xnum(2), {0x42, 4, 78, 0}})},
      {"OFFSET called with a fixed count", cat({{0x24, 0, 0, 0}, xnum(1), xnum(1), {0x41, 78, 0}})},
      {"intersection", cat({{0x24, 0, 0, 0}, {0x24, 0, 0, 0}, {0x0F}})},
      {"percent", cat({xnum(1), {0x14}})},
      {"number cut short", {0x1F, 0, 0, 0}},
      {"text running past the formula", {0x17, 5, 'a'}},
      {"area cut short", {0x25, 0, 0, 0}},
      {"choose table running past the formula", cat({xnum(1), {0x19, 0x04, 3, 0, 0, 0}})},
      {"BIFF4 function cut short", {0x41, 0x0F}},
      {"operator without operands", {0x03}},
      {"two values left", cat({xnum(1), xnum(2)})},
      {"text holding a NUL", {0x17, 1, 0}},
  };
  for (const auto& c : cases) {
    Bytes code;
    EXPECT_FALSE(decode(c.second, code)) << c.first;
  }
  Bytes code;
  EXPECT_FALSE(decode({}, code));
}

TEST(ExcelFormulaRewrite, CallsNumberedDifferentlyAreShiftedExactly) {
  // Excel's MID(text, 2, 3) is our MID(text, 1, 3); a start that is no constant gets "-1".
  Bytes code;
  ASSERT_TRUE(decode(cat({{0x17, 1, 'a'}, xnum(2), xnum(3), {0x41, 31, 0}}), code));
  EXPECT_EQ(code, cat({u16(theOP_TEXT), {'a', 0}, num(1), num(3), u16(theFN_MID)}));
  ASSERT_TRUE(decode(cat({{0x17, 1, 'a'}, {0x24, 0, 0, 1}, {0x24, 0, 0, 2}, {0x03}, xnum(3),
                          {0x41, 31, 0}}),
                     code));
  Bytes ref1, ref2;
  decode({0x24, 0, 0, 1}, ref1);
  decode({0x24, 0, 0, 2}, ref2);
  EXPECT_EQ(code, cat({u16(theOP_TEXT), {'a', 0}, ref1, ref2, u16(theOP_ADD), num(1),
                       u16(theOP_SUBTRACT), u16(theOP_PAREN), num(3), u16(theFN_MID)}));
  // A start of the form x + 1 loses its "+ 1" instead of gaining "- 1", and our x - 1 is
  // written as x: a start that is no constant goes round any number of times unchanged.
  Bytes midPlusOne = cat({{0x17, 1, 'a'}, {0x44, 0, 0, 1}, xnum(1), {0x03}, xnum(3), {0x41, 31, 0}});
  ASSERT_TRUE(decode(midPlusOne, code));
  EXPECT_EQ(code, cat({u16(theOP_TEXT), {'a', 0}, ref1, num(3), u16(theFN_MID)}));
  EXPECT_EQ(encode(code), midPlusOne);
  EXPECT_EQ(encode(cat({u16(theOP_TEXT), {'a', 0}, ref1, num(1), u16(theOP_SUBTRACT), num(3), u16(theFN_MID)})),
            cat({{0x17, 1, 'a'}, {0x44, 0, 0, 1}, xnum(3), {0x41, 31, 0}}));
  // A 1 that is not the whole right operand stays: (B1 + 1) * 2 is shifted as a product.
  Bytes product = cat({{0x17, 1, 'a'}, {0x24, 0, 0, 1}, xnum(1), {0x03}, xnum(2), {0x05}, xnum(3), {0x41, 31, 0}});
  ASSERT_TRUE(decode(product, code));
  EXPECT_EQ(code, cat({u16(theOP_TEXT), {'a', 0}, ref1, num(1), u16(theOP_ADD), num(2), u16(theOP_MULTIPLY),
                       num(1), u16(theOP_SUBTRACT), u16(theOP_PAREN), num(3), u16(theFN_MID)}));
  // FIND answers one more in Excel: (FIND(...)+1).
  ASSERT_TRUE(decode(cat({{0x17, 1, 'a'}, {0x17, 1, 'b'}, {0x42, 2, 124, 0}}), code));
  EXPECT_EQ(code, cat({u16(theOP_TEXT), {'a', 0}, u16(theOP_TEXT), {'b', 0}, u16(theFN_FIND),
                       u16(2), num(1), u16(theOP_ADD), u16(theOP_PAREN)}));

  // Writing: our CHOOSE(0, ...) is Excel's CHOOSE(1, ...); @INDEX(r, column, row) is
  // INDEX(r, row + 1, column + 1).
  Bytes range = rangeCode(0, 0, 3, 1);
  EXPECT_EQ(encode(cat({num(0), num(5), u16(theFN_CHOOSE), u16(2)})),
            cat({xnum(1), xnum(5), {0x42, 2, 100, 0}}));
  Bytes xrange = {0x25, 0, 0, 3, 0, 0, 1};
  EXPECT_EQ(encode(cat({range, num(1), num(2), u16(theFN_AT_INDEX), u16(3)})),
            cat({xrange, xnum(3), xnum(2), {0x42, 3, 29, 0}}));
  // Round trip: the Excel call reads back as INDEX( with the same 1-based row and column.
  ASSERT_TRUE(decode(cat({xrange, xnum(3), xnum(2), {0x42, 3, 29, 0}}), code));
  EXPECT_EQ(code, cat({range, num(3), num(2), u16(theFN_INDEX), u16(3)}));
  // @DSUM counts its field from 0, DSUM from 1; the order is the same.
  Bytes crit = rangeCode(5, 0, 6, 0);
  Bytes xcrit = {0x25, 5, 0, 6, 0, 0, 0};
  EXPECT_EQ(encode(cat({range, num(0), crit, u16(theFN_AT_DSUM)})),
            cat({xrange, xnum(1), xcrit, {0x41, 41, 0}}));
  ASSERT_TRUE(decode(cat({xrange, xnum(1), xcrit, {0x41, 41, 0}}), code));
  EXPECT_EQ(code, cat({range, num(1), crit, u16(theFN_DSUM)}));
  // The pair is undone where it meets itself, so that files and formulas go round unchanged:
  // Excel's (FIND(a, b)-1) reads as our FIND(a, b), our (FIND(a, b)+1) writes as FIND(a, b).
  Bytes findA = cat({{0x17, 1, 'a'}, {0x17, 1, 'b'}, {0x42, 2, 124, 0}});
  Bytes ourFind = cat({u16(theOP_TEXT), {'a', 0}, u16(theOP_TEXT), {'b', 0}, u16(theFN_FIND), u16(2)});
  ASSERT_TRUE(decode(cat({findA, {0x1E, 1, 0, 0x04, 0x15}}), code));
  EXPECT_EQ(code, ourFind);
  EXPECT_EQ(encode(cat({ourFind, num(1), u16(theOP_ADD), u16(theOP_PAREN)})), findA);
  EXPECT_EQ(encode(ourFind), cat({findA, xnum(1), {0x04}, {0x15}}));
  // Without the parenthesis the 1 is subtracted from Excel's answer, and the tokens go round.
  Bytes findMinusOne = cat({findA, {0x1E, 1, 0, 0x04}});
  ASSERT_TRUE(decode(findMinusOne, code));
  EXPECT_EQ(code, cat({ourFind, num(1), u16(theOP_ADD), u16(theOP_PAREN), num(1), u16(theOP_SUBTRACT)}));
  Bytes written = encode(code);
  ASSERT_TRUE(decode(written, code));
  EXPECT_EQ(encode(code), written);
  // And our FIND(a, b, 1) writes (FIND(a, b, 2) - 1).
  EXPECT_EQ(encode(cat({u16(theOP_TEXT), {'a', 0}, u16(theOP_TEXT), {'b', 0}, num(1),
                        u16(theFN_FIND), u16(3)})),
            cat({{0x17, 1, 'a'}, {0x17, 1, 'b'}, xnum(2), {0x42, 3, 124, 0}, xnum(1), {0x04},
                 {0x15}}));
}

TEST(ExcelFormulaEncode, TokenFixtures) {
  // Addresses are written at their place with relative flags, in the value class.
  MAddress rel(0, 0, 0);
  rel.offset(-1, 2, 0);
  uint8_t a[2];
  encodeAddressOperand(a, 0, 0, rel);
  EXPECT_EQ(encode(cat({u16(theOP_ADDRESS0), {a[0], a[1]}, num(2), u16(theOP_MULTIPLY)}), kBiff4,
                   MAddress(5, 1, 0)),
            cat({{0x44, 0x04, 0xC0, 0x03}, xnum(2), {0x05}}));
  // Excel's arity picks the token: INT( (TRUNC, variable there) writes 0x42 with one argument
  // and reads back as INT(; SIN( writes 0x41.
  Bytes truncTokens = cat({xnum(1.5), {0x42, 1, 197, 0}});
  EXPECT_EQ(encode(cat({num(1.5), u16(theFN_INT)})), truncTokens);
  Bytes code;
  ASSERT_TRUE(decode(truncTokens, code));
  EXPECT_EQ(code, cat({num(1.5), u16(theFN_INT)}));
  EXPECT_EQ(encode(cat({num(1), u16(theFN_SIN)}), kBiff3), cat({xnum(1), {0x41, 15}}));
  // Prefix minus with its placeholder operand: Excel sees one operand.
  EXPECT_EQ(encode(cat({num(0), num(4), u16(theOP_NEGATE), u16(0)})), cat({xnum(4), {0x13}}));
  // A named range by its place in the writer's list, case ignored.
  EXPECT_EQ(encode(cat({u16(theOP_LABEL), u16(0), {'t', 'w', 'o', 0}}), kBiff4, MAddress(0, 0, 0),
                   {"ONE", "TWO"}),
            cat({{0x23, 2, 0}, Bytes(8, 0)}));
}

TEST(ExcelFormulaEncode, WhatExcelCannotExpressIsNotWritten) {
  MAddress onLayer1(0, 0, 1);
  onLayer1.setRowAbs(true), onLayer1.setColAbs(true), onLayer1.setLayerAbs(true);
  uint8_t a[4];
  encodeAddressOperand(a, 0, 2, onLayer1);
  Bytes text251 = cat({u16(theOP_TEXT), Bytes(251, 'x'), {0}});
  Bytes text250 = cat({u16(theOP_TEXT), Bytes(250, 'x'), {0, 0}});
  MAddress far(16384, 0, 0);
  far.setRowAbs(true), far.setColAbs(true), far.setLayerAbs(true);
  uint8_t f[4];
  encodeAddressOperand(f, 0, 2, far);
  const std::pair<const char*, Bytes> cases[] = {
      {"layer 1", cat({u16(theOP_ADDRESS2), {a[0], a[1], a[2], a[3]}})},
      {"row past 16383", cat({u16(theOP_ADDRESS2), {f[0], f[1], f[2], f[3]}})},
      {"text of 251", text251},
      {"array constant", cat({u16(theOP_ARRAY), u16(1), u16(1), {0}, num(1)})},
      {"add-in", cat({u16(theOP_ADDIN), u16(0), u16(0), {'X', '(', 0, 0}})},
      {"name not in the list", cat({u16(theOP_LABEL), u16(0), {'n', 0}})},
      {"function with no Excel number", cat({u16(theOP_TEXT), {'a', 0}, u16(theOP_TEXT), {'b', 0},
                                             u16(theFN_FEED)})},
      {"@IRR over a block read column by column", cat({num(0.1), rangeCode(0, 0, 3, 1), u16(theFN_AT_IRR),
                                                         u16(2)})},
      {"@IRR of two flow arguments", cat({num(0.1), num(-5), num(6), u16(theFN_AT_IRR), u16(3)})},
      {"ADDRESS of a range text", cat({u16(theOP_TEXT), {'A', '1', '.', '.', 'B', '2', 0, 0}, u16(theFN_ADDRESS), u16(1)})},
      {"ADDRESS of a text past row 16384", cat({u16(theOP_TEXT), {'A', '1', '6', '3', '8', '5', 0, 0}, u16(theFN_ADDRESS), u16(1)})},
      {"ADDRESS of a lower-case text", cat({u16(theOP_TEXT), {'b', '3', 0, 0}, u16(theFN_ADDRESS), u16(1)})},
      {"@@ on layer 2", cat({num(1), num(1), num(1), u16(theFN_AT_AT), u16(3)})},
      {"@@ on a layer given by a reference", cat({num(1), num(1), rangeCode(0, 0, 0, 0), u16(theFN_AT_AT), u16(3)})},
      // Rates at which ours give an error and Excel's a value.
      {"@PV at rate 0", cat({num(100), num(0), num(10), u16(theFN_AT_PV)})},
      {"@FV at rate -1", cat({num(100), num(-1), num(10), u16(theFN_AT_FV)})},
      {"@PMT at rate -2", cat({num(100), num(-2), num(10), u16(theFN_AT_PMT)})},
      {"CTERM at rate 0", cat({num(0), num(200), num(100), u16(theFN_CTERM)})},
      {"TERM at a negative rate", cat({num(100), num(-0.1), num(2000), u16(theFN_TERM)})},
      {"INDEX with a layer", cat({rangeCode(0, 0, 3, 1), num(1), num(1), num(1),
                                  u16(theFN_INDEX), u16(4)})},
      {"#NOT#", cat({num(1), u16(theOP_NOT), u16(25000)})},
  };
  for (const auto& c : cases) EXPECT_TRUE(encode(c.second).empty()) << c.first;
  EXPECT_FALSE(encode(text250).empty());
  // A rate between -1 and 0 gives values on both sides; a rate from a cell is rewritten.
  EXPECT_FALSE(encode(cat({num(100), num(-0.5), num(10), u16(theFN_AT_PV)})).empty());
  Bytes rateCell;
  ASSERT_TRUE(decode({0x44, 0, 0xC0, 1}, rateCell));
  EXPECT_FALSE(encode(cat({num(100), rateCell, num(10), u16(theFN_AT_PMT)})).empty());
  // One byte holds the function number in BIFF3: SUMSQ (321) is BIFF4 only.
  Bytes sumsq = cat({num(1), u16(theFN_SUMSQ), u16(1)});
  EXPECT_TRUE(encode(sumsq, kBiff3).empty());
  EXPECT_EQ(encode(sumsq, kBiff4), cat({xnum(1), {0x42, 1, 0x41, 0x01}}));
}

// Our calls whose arguments Excel takes in another order or with other signs, written as
// the Excel call that computes the same value: one formula per rewrite, the tokens and
// what they read back as.
TEST(ExcelFormulaRewrite, ArgumentOrdersAndSignsAreRewritten) {
  Bytes range = rangeCode(0, 0, 0, 3);  // A1:D1, one row
  Bytes xrange = {0x25, 0, 0, 0, 0, 0, 3};
  Bytes ref = {0x44, 0, 0xC0, 1};  // B1 relative, from A1
  Bytes refCode;
  ASSERT_TRUE(decode(ref, refCode));
  struct Case {
    const char* what;
    Bytes ours;
    Bytes excel;
    Bytes readBack;  // our code of the Excel call
  };
  const Case cases[] = {
      {"@PV(100, 0.1, 10) is PV(0.1, 10, -100)", cat({num(100), num(0.1), num(10), u16(theFN_AT_PV)}),
       cat({xnum(0.1), xnum(10), xnum(-100), {0x42, 3, 56, 0}}),
       cat({num(0.1), num(10), num(-100), u16(theFN_PV), u16(3)})},
      {"@FV(B1, 0.1, 10) is FV(0.1, 10, -B1)", cat({refCode, num(0.1), num(10), u16(theFN_AT_FV)}),
       cat({xnum(0.1), xnum(10), ref, {0x13}, {0x42, 3, 57, 0}}),
       cat({num(0.1), num(10), refCode, u16(theOP_NEGATE), u16(25000), u16(theFN_FV), u16(3)})},
      {"@PMT(B1+1, 0.1, 10) is PMT(0.1, 10, -(B1+1))",
       cat({refCode, num(1), u16(theOP_ADD), num(0.1), num(10), u16(theFN_AT_PMT)}),
       cat({xnum(0.1), xnum(10), ref, xnum(1), {0x03, 0x15, 0x13}, {0x42, 3, 59, 0}}),
       cat({num(0.1), num(10), refCode, num(1), u16(theOP_ADD), u16(theOP_PAREN), u16(theOP_NEGATE), u16(25000),
            u16(theFN_PMT), u16(3)})},
      {"@RATE(200, 100, 5) is RATE(5, 0, -100, 200)", cat({num(200), num(100), num(5), u16(theFN_AT_RATE)}),
       cat({xnum(5), xnum(0), xnum(-100), xnum(200), {0x42, 4, 60, 0}}),
       cat({num(5), num(0), num(-100), num(200), u16(theFN_RATE), u16(4)})},
      {"CALCRATE(400, 100, 5) is RATE(5, 100, -400)", cat({num(400), num(100), num(5), u16(theFN_CALCRATE)}),
       cat({xnum(5), xnum(100), xnum(-400), {0x42, 3, 60, 0}}),
       cat({num(5), num(100), num(-400), u16(theFN_RATE), u16(3)})},
      {"CTERM(0.1, 200, 100) is NPER(0.1, 0, -100, 200)", cat({num(0.1), num(200), num(100), u16(theFN_CTERM)}),
       cat({xnum(0.1), xnum(0), xnum(-100), xnum(200), {0x42, 4, 58, 0}}),
       cat({num(0.1), num(0), num(-100), num(200), u16(theFN_NPER), u16(4)})},
      {"@TERM(100, 0.1, 2000) is NPER(0.1, -100, 0, 2000)", cat({num(100), num(0.1), num(2000), u16(theFN_AT_TERM)}),
       cat({xnum(0.1), xnum(-100), xnum(0), xnum(2000), {0x42, 4, 58, 0}}),
       cat({num(0.1), num(-100), num(0), num(2000), u16(theFN_NPER), u16(4)})},
      {"@IRR(0.1, A1:D1) is IRR(A1:D1, 0.1)", cat({num(0.1), range, u16(theFN_AT_IRR), u16(2)}),
       cat({xrange, xnum(0.1), {0x42, 2, 62, 0}}), cat({range, num(0.1), u16(theFN_IRR), u16(2)})},
      {"ELEMENT(A1:D1, 0, B1) is INDEX(A1:D1, 1, B1+1)", cat({range, num(0), refCode, u16(theFN_ELEMENT)}),
       cat({xrange, xnum(1), ref, xnum(1), {0x03}, {0x42, 3, 29, 0}}),
       cat({range, num(1), refCode, num(1), u16(theOP_ADD), u16(theFN_INDEX), u16(3)})},
  };
  // A reference from a 0-based row and column, @@, ADDRESS and @ADDRESS alike, is OFFSET
  // from $A$1, read back as ADDRESS.
  const Bytes offset = {0x42, 3, 78, 0};
  const Case references[] = {
      {"@@(2, 3) is OFFSET($A$1, 2, 3)", cat({num(2), num(3), u16(theFN_AT_AT), u16(2)}),
       cat({{0x24, 0, 0, 0}, xnum(2), xnum(3), offset}), cat({num(2), num(3), u16(theFN_ADDRESS), u16(2)})},
      {"ADDRESS(B1, 0) is OFFSET($A$1, B1, 0)", cat({refCode, num(0), u16(theFN_ADDRESS), u16(2)}),
       cat({{0x24, 0, 0, 0}, ref, xnum(0), offset}), cat({refCode, num(0), u16(theFN_ADDRESS), u16(2)})},
      {"ADDRESS(2, 3, 0) on the first layer", cat({num(2), num(3), num(0), u16(theFN_ADDRESS), u16(3)}),
       cat({{0x24, 0, 0, 0}, xnum(2), xnum(3), offset}), cat({num(2), num(3), u16(theFN_ADDRESS), u16(2)})},
      {"ADDRESS(\"B3\") is INDIRECT(\"B3\")", cat({u16(theOP_TEXT), {'B', '3', 0, 0}, u16(theFN_ADDRESS), u16(1)}),
       cat({{0x17, 2, 'B', '3'}, {0x42, 1, 148, 0}}), cat({u16(theOP_TEXT), {'B', '3', 0, 0}, u16(theFN_ADDRESS), u16(1)})},
      {"@@(\"$IV$16384\")", cat({u16(theOP_TEXT), {'$', 'I', 'V', '$', '1', '6', '3', '8', '4', 0}, u16(theFN_AT_AT), u16(1)}),
       cat({{0x17, 9, '$', 'I', 'V', '$', '1', '6', '3', '8', '4'}, {0x42, 1, 148, 0}}),
       cat({u16(theOP_TEXT), {'$', 'I', 'V', '$', '1', '6', '3', '8', '4', 0}, u16(theFN_ADDRESS), u16(1)})},
      {"@ADDRESS(1, 1) * 2", cat({num(1), num(1), u16(theFN_AT_ADDRESS), u16(2), num(2), u16(theOP_MULTIPLY)}),
       cat({{0x24, 0, 0, 0}, xnum(1), xnum(1), offset, xnum(2), {0x05}}),
       cat({num(1), num(1), u16(theFN_ADDRESS), u16(2), num(2), u16(theOP_MULTIPLY)})},
  };
  for (const Case& c : references) {
    EXPECT_EQ(encode(c.ours), c.excel) << c.what;
    Bytes code;
    ASSERT_TRUE(decode(c.excel, code)) << c.what;
    EXPECT_EQ(code, c.readBack) << c.what;
  }
  // BIFF3 holds the number in one byte.
  EXPECT_EQ(encode(references[0].ours, kBiff3), cat({{0x24, 0, 0, 0}, xnum(2), xnum(3), {0x42, 3, 78}}));
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.ours), c.excel) << c.what;
    Bytes code;
    ASSERT_TRUE(decode(c.excel, code)) << c.what;
    EXPECT_EQ(code, c.readBack) << c.what;
  }
}

// One call per function map row, with its fewest arguments (numbers): written as Excel
// tokens, read back and written again to the same tokens; the call read back is the first
// row of its Excel number (the rewrites give their Excel call).  The rows refused are those
// without an exact counterpart.
TEST(ExcelFormulaMaps, EveryRowWritesAndReadsBack) {
  sortFuncTables();
  std::set<std::string> refused;
  for (int i = 0; i < excelFunctionMapCount; ++i) {
    const MFormulaMapEntry& e = excelFunctionMap[i];
    const MFunc* f = findFuncByOpcode(e.opcode, vornFuncs, vornFuncsCnt);
    int argc = f ? f->minimum : 0;
    Bytes tokens;
    for (int k = 0; k < argc; ++k) tokens = cat({tokens, num(k + 1)});
    tokens = cat({tokens, u16(e.opcode)});
    if (hasArgCountWord(e.opcode)) tokens = cat({tokens, u16(argc)});
    Bytes excel = encode(tokens);
    if (excel.empty()) {
      refused.insert(e.name);
      continue;
    }
    Bytes code;
    ASSERT_TRUE(decode(excel, code)) << e.name;
    EXPECT_EQ(encode(code), excel) << e.name;
    // The last call read back is the first row of the number (FIND's adds one after it).
    int last = -1, first = excelFunctionMap[findExcelNumberRow(e.excel)].opcode;
    for (int pos = 0; pos >= 0 && pos < static_cast<int>(code.size());) {
      int op = readCodeU16(code.data() + pos);
      if (findExcelFunctionRow(op) >= 0) last = op;
      pos = nextTokenPos(op, code.data(), pos + 2, static_cast<int>(code.size()));
    }
    EXPECT_EQ(last, first) << e.name;
  }
  // @IRR is written only for flows in one row or column (a range here).
  EXPECT_EQ(refused, (std::set<std::string>{"ADDRESS(", "@ADDRESS(", "@@(", "COORD(", "@COORD(", "@IRR("}));
}

}  // namespace
