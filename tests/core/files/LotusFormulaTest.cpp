// Lotus formula translation: the tables, byte fixtures of the decoders and encoders, and
// formulas carried there and back (or refused, with the value kept).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "base/MMemory.h"
#include "files/LotusFormula.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"

using namespace filetest;
using namespace lotus;

namespace {

std::string text(char* t) {
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

// Building from integers keeps zero bytes inside the code; a plain string literal passed as a C
// string would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// The mask sets how many rows offsets wrap within: 0x1FFF gives 8192 rows, 0x7FF gives 2048. With
// 0x7FF, row index 4 plus offset 0x7FF is 2051, which masks to 3, so the reference prints as row
// 4.
std::string wk1(const std::string& code, MAddress cell = MAddress(0, 0, 0), int mask = 0x1FFF) {
  return text(decodeWK1Formula(nullptr, reinterpret_cast<const uint8_t*>(code.data()), static_cast<int>(code.size()),
                               cell, mask));
}
std::string wk3(const std::string& code, MAddress cell = MAddress(0, 0, 0)) {
  return text(decodeWK3Formula(nullptr, reinterpret_cast<const uint8_t*>(code.data()), static_cast<int>(code.size()),
                               cell));
}

}  // namespace

TEST(LotusTables, RowCountsClosingRowsAndFirstRowWins) {
  const struct { Family f; int rows; } counts[] = {{WK1, 258}, {WK3, 279}, {MULTI, 274}};
  for (const auto& c : counts) {
    int rows = 0;
    const MFormulaMapEntry* t = formulaTable(c.f, &rows);
    EXPECT_EQ(rows, c.rows);
    // The last two rows are closing rows: one without a name, then the add-in row with count 99.
    // Code that walks the function rows has to stop before both, as the loop below does.
    EXPECT_EQ(t[rows - 2].name, nullptr);
    EXPECT_STREQ(t[rows - 1].name, "@ADDIN(");
    EXPECT_EQ(t[rows - 1].count, 99);
    // Every own opcode of a row is one of ours (the tables' opcodes are stored numbers).
    sortFuncTables();
    for (int i = 0; i < rows - 2; ++i) EXPECT_GE(t[i].count, -2) << i;
  }
  EXPECT_STREQ(findForeignRow(WK3, 33)->name, "@ABS(");
  // Own opcodes 24 and 108 both map to Lotus opcode 33, so the way back is ambiguous. The lookup
  // by Lotus opcode returns the first matching row, which is why 33 is spelled "@ABS(" whichever
  // own function was written.
  EXPECT_EQ(formulaTable(WK3, nullptr)[findOwnRow(WK3, 24)].foreign, 33);
  EXPECT_EQ(formulaTable(WK3, nullptr)[findOwnRow(WK3, 108)].foreign, 33);
  EXPECT_STREQ(findForeignRow(MULTI, 18)->name, "<");
  EXPECT_EQ(findForeignRow(WK1, 250), nullptr);
}

TEST(LotusDecode, ByteFixtures) {
  struct Case {
    const char* what;
    std::string code;
    MAddress cell;
    const char* want;
  };
  // Code is postfix. Opcode 1 takes a column word, then a row word, low byte first, with bit 15
  // marking a relative part; 5 takes a 16-bit integer and 3 ends the code. In the parentheses
  // case, 2 and 3 are pushed, 9 adds them, 4 wraps the sum, then 4 is pushed and 11 multiplies.
  // Function 80 carries an argument count byte, while 59 has a fixed count and carries none.
  const Case cases[] = {
      // Column offset -1 from B5, row 0 absolute.
      {"relative column", bytes({1, 0xFF, 0x80, 0x00, 0x00, 3}), MAddress(4, 1, 0), "=A$1"},
      {"relative row back one", bytes({1, 0x00, 0x00, 0xFF, 0xBF, 3}), MAddress(4, 1, 0), "=$A4"},
      {"range and sum", bytes({2, 0, 0, 0, 0, 1, 0, 2, 0, 80, 1, 3}), MAddress(9, 9, 0), "=@SUM($A$1:$B$3)"},
      {"integer, binary and parentheses", bytes({5, 2, 0, 5, 3, 0, 9, 4, 5, 4, 0, 11, 3}), MAddress(0, 0, 0), "=(2+3)*4"},
      {"unary minus without closing", bytes({1, 0, 0, 0, 0, 8, 3}), MAddress(0, 0, 0), "=-$A$1"},
      {"text", bytes({6, 'a', 'b', 0, 3}), MAddress(0, 0, 0), "=\"ab\""},
      {"count byte 0", bytes({80, 0, 3}), MAddress(0, 0, 0), "=@SUM()"},
      {"fixed count", bytes({5, 2, 0, 5, 4, 0, 5, 6, 0, 59, 3}), MAddress(0, 0, 0), "=@IF(2,4,6)"},
      {"error tag", bytes({31, 3}), MAddress(0, 0, 0), "=!NA"},
      {"opcode without a row", bytes({5, 2, 0, 250, 1, 3}), MAddress(0, 0, 0), "<none>"},
      {"text with a quote", bytes({6, 'a', '"', 0, 3}), MAddress(0, 0, 0), "<none>"},
      {"text with a control byte", bytes({6, 'a', 10, 0, 3}), MAddress(0, 0, 0), "<none>"},
      {"stack underflow", bytes({5, 2, 0, 9, 3}), MAddress(0, 0, 0), "<none>"},
      {"two values left", bytes({5, 2, 0, 5, 2, 0, 3}), MAddress(0, 0, 0), "<none>"},
      {"no end opcode", bytes({5, 2, 0}), MAddress(0, 0, 0), "<none>"},
      {"number cut short", bytes({0, 1, 2, 3}), MAddress(0, 0, 0), "<none>"},
      {"text without NUL", bytes({6, 'a', 'b'}), MAddress(0, 0, 0), "<none>"},
      // Relative rows wrap within the file's rows, as 1-2-3 resolves them.
      {"row offset wraps", bytes({1, 0, 0x80, 0xFF, 0xBF, 3}), MAddress(0, 0, 0), "=A8192"},
  };
  // In the wrapping case the cell is in row index 0 and the offset is -1; masked with 0x1FFF that
  // gives 8191, printed as row 8192.
  for (const Case& c : cases) EXPECT_EQ(wk1(c.code, c.cell), c.want) << c.what;
  // A WKS file masks rows to 11 bits.
  EXPECT_EQ(wk1(bytes({1, 0, 0x80, 0xFF, 0x87, 3}), MAddress(4, 0, 0), 0x7FF), "=A4");
  std::string deep;
  // Each 5, 1, 0 pushes one value and no operator takes any off, so the decoder would have to hold
  // 201 values at once.
  for (int i = 0; i < 201; ++i) deep += bytes({5, 1, 0});
  EXPECT_EQ(wk1(deep + bytes({3})), "<none>") << "stack overflow";
}

TEST(LotusDecode, WK3Fixtures) {
  uint8_t ten[10];
  writeExtended(ten, 2.5);
  // The explicit length of 10 matters because the extended number contains zero bytes.
  std::string number = bytes({0}) + std::string(reinterpret_cast<char*>(ten), 10);
  struct Case {
    const char* what;
    std::string code;
    const char* want;
  };
  // A reference here is a flag byte, a row word, a layer byte and a column byte. In a packed
  // number with bit 0 clear, the word is twice the integer: 0x000A gives 5. With bit 0 set it is
  // scaled instead, as in 0x0025 for 0.1. Names that would read as a reference or an expression in
  // the decoded text are refused.
  const Case cases[] = {
      {"extended number", number + bytes({3}), "=2.5"},
      {"relative reference on the next layer", bytes({1, 7, 2, 0, 1, 1, 3}), "=[B]B3"},
      {"absolute reference", bytes({1, 0, 2, 0, 0, 1, 3}), "=[$A]$B$3"},
      {"packed number", bytes({5, 0x0A, 0x00, 3}), "=5"},
      {"packed with factor", bytes({5, 0x25, 0x00, 3}), "=0.1"},
      {"named range", bytes({7, 'S', 'A', 'L', 'E', 'S', 0, 3}), "=SALES"},
      {"name with a dollar", bytes({8, '$', 'T', 'O', 'T', 0, 3}), "=TOT"},
      {"name in another file", bytes({8, '<', '<', 'x', '>', '>', 'T', 0, 3}), "<none>"},
      {"name that reads as a reference", bytes({7, 'A', '1', 0, 3}), "<none>"},
      {"name with an operator", bytes({7, 'A', '+', 'B', 0, 3}), "<none>"},
      {"opcode 12", bytes({12, 1, 2, 3}), "<none>"},
      {"opcode 122", bytes({122, 3}), "<none>"},
      {"first row spells", bytes({5, 4, 0, 33, 3}), "=@ABS(2)"},
      {"opcode without a row", bytes({5, 4, 0, 200, 3}), "<none>"},
      {"NA", bytes({31, 3}), "=!NA"},
  };
  // The cell is A2, yet stored row 2 still prints as row 3. WK3 coordinates are therefore
  // positions, not offsets, and flag 7 only drops the dollar signs.
  for (const Case& c : cases) EXPECT_EQ(wk3(c.code, MAddress(1, 0, 0)), c.want) << c.what;
  // The comma operator makes the write finish before the buffer is read. Equality is exact, since
  // ten bytes hold more precision than a double.
  for (double v : {0.0, 1.0, -3.75, 1e300, 1e-300, 0.1, 123456789.123})
    EXPECT_EQ(readExtended((writeExtended(ten, v), ten)), v) << v;
  // NaN compares unequal to itself, so it needs its own check.
  EXPECT_TRUE(std::isnan(readExtended((writeExtended(ten, std::nan("")), ten))));
}

TEST(LotusDecode, MultiSheetFixtures) {
  // Code: operand opcodes, then the end; the reference area behind it.
  auto decode = [](const std::string& code, int refOffset, MAddress cell) {
    // refOffset is where the reference area starts, counted from the start of the code. Opcode 1
    // has no operand bytes here and takes its reference from that area.
    return text(decodeLotus1001Formula(nullptr, reinterpret_cast<const uint8_t*>(code.data()),
                                       static_cast<int>(code.size()), refOffset, cell));
  };
  // Relative row -1, absolute column 1 and layer 0: B(row-1).
  std::string ref = bytes({0, 0, 0, 1, 0xFF, 0x3F});
  // The operand code is 6 bytes long, so the area starts at 6. Its last word, 0x3FFF, is -1 in 14
  // bits: from row index 5 that gives index 4, printed as B5.
  EXPECT_EQ(decode(bytes({1, 5, 2, 0, 18, 3}) + ref, 6, MAddress(5, 0, 0)), "=[$A]$B5<2");
  EXPECT_EQ(decode(bytes({1, 8, 3}) + ref, 3, MAddress(5, 0, 0)), "=-[$A]$B5");
  EXPECT_EQ(decode(bytes({5, 2, 0, 29, 1, 3}), 6, MAddress(0, 0, 0)), "<none>") << "opcode 29";
  EXPECT_EQ(decode(bytes({5, 2, 0, 250, 1, 3}), 6, MAddress(0, 0, 0)), "<none>");
  // Offset 2 is already the end of the bytes, so opcode 1 finds no reference to read.
  EXPECT_EQ(decode(bytes({1, 3}), 2, MAddress(0, 0, 0)), "<none>") << "reference area missing";
  EXPECT_EQ(decode(bytes({5, 2, 0, 26}), 4, MAddress(0, 0, 0)), "=2") << "end opcode 26";
}

namespace {

struct Translation {
  const char* formula;
  // False means the encoder must refuse the formula and return null, not write something close to
  // it.
  bool wk1;
  bool wk3;
  // The spelling a decoded formula prints when the Lotus opcode's first row spells the same
  // function otherwise.
  const char* spelled = nullptr;
};

// Types the formula into B3 of layer 0 (or of the layer of the cell given) and runs it
// through an encoder and the matching decoder.
std::string roundTrip(Book& b, const char* formula, Family family, int* length = nullptr) {
  MAddress at(2, 1, 0);
  type(b, at, formula);
  MModel* m = b.model;
  // The lock is taken after typing and held to the end, because the cell pointer is used by the
  // encoder.
  MReadLocked lock(m->lock);
  MCell* c = m->findCell(at);
  // A separate marker keeps input that never became a formula apart from one the encoder refused.
  if (c == nullptr || !c->hasFormula()) return "<not a formula>";
  int n = 0;
  uint8_t* code = family == WK1 ? encodeWK1Formula(m, c, &n) : encodeWK3Formula(m, c, &n);
  if (length) *length = n;
  if (code == nullptr) return "<none>";
  std::string out = family == WK1 ? text(decodeWK1Formula(m, code, n, at, 0x1FFF)) : text(decodeWK3Formula(m, code, n, at));
  MFree(code);
  return out;
}

// Gives the program's own spelling of the formula, which is what a faithful round trip should
// print. It uses the same cell as roundTrip, so each call replaces what the other typed.
std::string normalised(Book& b, const char* formula) {
  MAddress at(2, 1, 0);
  type(b, at, formula);
  char* t = b.model->getCellEditText(&at, 0);
  std::string s = t != nullptr ? t : "";
  MFree(t);
  return s;
}

}  // namespace

TEST(LotusEncode, FormulasThereAndBack) {
  Book b;
  // The second layer has to exist for the case that refers to [B].
  b.model->addLayer(-1, nullptr, nullptr, nullptr);
  {
    MRange r;
    // SALES covers A1:B2; WK1 output spells this range out as $A$1:$B$2.
    MAddress lo(0, 0, 0), hi(1, 1, 0);
    r.set(&lo, &hi);
    b.model->defineLabel("SALES", &r, -1, nullptr, nullptr);
    r._free();
  }
  const Translation cases[] = {
      {"=A1+2*$C$4", true, true},
      {"=@SUM(A1:B2)/@COUNT(A1:B2)", true, true},
      {"=-A1", true, true},
      {"=(A1+1)^2", true, true},
      {"=@IF(A1>1,\"yes\",\"no\")", true, true},
      {"=@ROUND(1.25,1)&\"x\"", true, true},
      {"=@PI*0.1", true, true},
      {"=@SUM(A1,2,3,4,5)", true, true},
      {"=@ABS(A1)", true, true},
      {"=ABS(A1)", true, true, "=@ABS(A1)"},
      {"=A1#AND#B1", true, true},
      {"=[B]A1", false, true},               // a layer reference: none in WK1
      {"=IF(A1,2)", false, false},           // a fixed-count row, two arguments
      {"=INDEX(A1:B2,0,0)", false, false},   // 0-based here, 1-based in Lotus
      {"=PMT(0.1,10,1000)", false, false},   // WK3 PMT( takes another order, WK1 has none
      {"=RATE(10,100,1000)", false, false},  // another function
      {"=IRR(0.1,A1:A3)", false, false},
      {"=DSUM(A1:B3,1,C1:C2)", false, false},
      {"=VAR(A1:A3)", false, true, "=@VARS(A1:A3)"},  // WK1 has only the population one
      {"=STDEV(A1:A3)", false, true, "=@STDS(A1:A3)"},
      {"=@VAR(A1:A3)", true, true},
      {"=SALES", true, true},
  };
  for (const Translation& t : cases) {
    std::string want = t.spelled != nullptr ? t.spelled : normalised(b, t.formula);
    std::string one = roundTrip(b, t.formula, WK1);
    std::string three = roundTrip(b, t.formula, WK3);
    if (std::string(t.formula) == "=SALES") {
      // WK1 has no names: the name's cells go in.
      EXPECT_EQ(one, "=$A$1:$B$2");
      EXPECT_EQ(three, "=SALES");
      continue;
    }
    // Refusals are checked as strictly as successes, so a formula that starts to translate
    // unexpectedly fails here too.
    if (t.wk1) EXPECT_EQ(one, want) << t.formula; else EXPECT_EQ(one, "<none>") << t.formula;
    if (t.wk3) EXPECT_EQ(three, want) << t.formula; else EXPECT_EQ(three, "<none>") << t.formula;
  }
  // A 240-byte text goes, a 241-byte one does not.
  std::string ok = "=\"" + std::string(240, 'x') + "\"", tooLong = "=\"" + std::string(241, 'x') + "\"";
  EXPECT_NE(roundTrip(b, ok.c_str(), WK1), "<none>");
  EXPECT_EQ(roundTrip(b, tooLong.c_str(), WK1), "<none>");
  EXPECT_EQ(roundTrip(b, tooLong.c_str(), WK3), "<none>");
  // Code past 2048 bytes is no formula.
  std::string big = "=1";
  // Each "+1.5" takes 10 bytes in WK1: an opcode, eight bytes of double and the operator. 300 of
  // them make about 3000 bytes, well past the limit.
  for (int i = 0; i < 300; ++i) big += "+1.5";
  EXPECT_EQ(roundTrip(b, big.c_str(), WK1), "<none>");
  // An array constant has no Lotus form.
  EXPECT_EQ(roundTrip(b, "=@SUM({1,2})", WK1), normalised(b, "=@SUM({1,2})") == "" ? "<not a formula>" : "<none>");
}

TEST(LotusEncode, WK1RelativeWordsAndNumbersExact) {
  Book b;
  MAddress at(2, 1, 0);  // B3
  // From B3, A2 is one column left and one row up, so both words must hold -1.
  type(b, at, "=A2+0.1");
  MReadLocked lock(b.model->lock);
  int n = 0;
  uint8_t* code = encodeWK1Formula(b.model, b.model->findCell(at), &n);
  ASSERT_NE(code, nullptr);
  // 1, column word: bit 15 and -1 in 14 bits; row word: bit 15 and -1.
  std::string got(reinterpret_cast<char*>(code), static_cast<size_t>(n));
  EXPECT_EQ(got.substr(0, 5), bytes({1, 0xFF, 0xBF, 0xFF, 0xBF}));
  EXPECT_EQ(static_cast<unsigned char>(got.back()), 3);
  // Bytes 0 to 4 are the reference and byte 5 is the number's opcode, so the double starts at 6.
  EXPECT_EQ(readCodeDouble(code + 6), 0.1);
  MFree(code);
}

TEST(LotusDecode, NumbersReadBackAsTheSameDouble) {
  Book b;
  MAddress at(0, 0, 0);
  // These values need many digits to survive as text; the last is 2^52 + 1, where losing the final
  // digit gives a different double.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e-5, 123456789.123456789, 1e-300, 6.02214076e23, 4503599627370497.0}) {
    // The eight zero bytes reserve room for the double, which the next line writes over them,
    // after the opcode.
    std::string code = bytes({0}) + std::string(8, '\0') + bytes({3});
    writeCodeDouble(reinterpret_cast<uint8_t*>(code.data()) + 1, v);
    std::string text = wk1(code, at);
    ASSERT_NE(text, "<none>") << v;
    type(b, at, text.c_str());
    // The lock ends with each pass, before the next value is typed.
    MReadLocked lock(b.model->lock);
    const uint8_t* compiled = b.model->findCell(at)->getFormula();
    ASSERT_NE(compiled, nullptr) << text;
    // In the compiled formula the constant's opcode is a 16-bit word at offset 2 and its value
    // starts at 4.
    int op = readCodeU16(compiled + 2);
    EXPECT_EQ(decodeNumberConstant(compiled, 4, op), v) << text;
  }
}
