/*
 * Compiles formula texts to postfix byte code and compares the result with blocks put together by
 * hand, where operands come first and the opcode that takes them follows. The fixture sorts the
 * function tables, compiles through one helper that copies the code and frees the buffer, and
 * prints through another, so some tests go from text to code and back. Other tests pin the error
 * number and span of refused texts, the limits on arguments, nesting and code size, and the shape
 * of the parse tree. References are mostly offsets, so compiling and printing must use the same
 * formula cell.
 */
#include "formula/FormulaCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FormulaTestModel.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"

namespace {

// Expected code, written byte by byte (independent of the code writer).
struct Bytes {
  std::vector<uint8_t> b;
  // Shifts fix the order as low byte first on any host, and the masks turn a negative value into
  // two's complement: -5 becomes FB FF.
  Bytes& u16(int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // Takes the double's bytes as they lie in memory, so here the host's byte order ends up in the
  // block, unlike in u16 and u32.
  Bytes& dbl(double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
    return *this;
  }
  Bytes& op(int v) { return u16(v); }
  // A small whole number is opcode 386 and a 16-bit value, so 7 is 82 01 07 00.
  Bytes& n(int v) { return op(386).u16(v); }
  // Form 0: row and column offsets from the formula cell.
  Bytes& a0(int rows, int cols) {
    // Just the low byte of each offset is kept, so -2 is written as FE and offsets must fit a
    // signed byte.
    op(389);
    b.push_back(static_cast<uint8_t>(rows));
    b.push_back(static_cast<uint8_t>(cols));
    return *this;
  }
  // The NUL and the padding keep the block at an even length: "foo(" has 4 characters and takes 6
  // bytes, while "Total" has 5 and needs the NUL alone to reach 6.
  Bytes& text(const char* t) {
    size_t n = std::strlen(t);
    b.insert(b.end(), t, t + n);
    b.push_back(0);
    if (n % 2 == 0) b.push_back(0);
    return *this;
  }
  // The length word counts itself, so an empty formula gives 2 and "=7" gives 6. It is added to a
  // copy, and the builder keeps the bare body.
  std::vector<uint8_t> block() const {
    Bytes out;
    out.u16(static_cast<int>(b.size()) + 2);
    out.b.insert(out.b.end(), b.begin(), b.end());
    return out.b;
  }
};

struct CodeCase {
  const char* text;
  Bytes expected;
};

// The -1 values would show a field that the compiler left unwritten. The code stays empty unless
// ok is set.
struct Result {
  std::vector<uint8_t> code;
  bool ok = false;
  int error = -1;
  int start = -1;
  int end = -1;
};

class FormulaCompiler : public ::testing::Test {
 protected:
  // Runs before each test, so the tables are in order before the first name is looked up.
  void SetUp() override { sortFuncTables(); }

  // A null pointer from the compiler means the text was refused; error, start and end then tell
  // why and where. With noPrefix at 0 the text must bring its own formula prefix, such as "=".
  Result compile(const std::string& text, MAddress cell = MAddress(2, 2, 0), int noPrefix = 0) {
    Result r;
    int length = -1;
    uint8_t* code = compileFormula(&model, text.c_str(), cell, noPrefix, &length, &r.error,
                                   &r.start, &r.end);
    if (code != nullptr) {
      r.ok = true;
      // The bytes are copied before the block is freed, so a Result can be kept, printed and
      // compared later.
      r.code.assign(code, code + length);
      // The length handed back and the length word inside the block must agree.
      EXPECT_EQ(length, readCodeU16(code));
      MFree(code);
    }
    return r;
  }
  // Offsets in the code are resolved against this cell, so it must be the one the code was
  // compiled for. A refused print gives "<failed>", which cannot be mistaken for a formula.
  std::string print(const Result& r, MAddress cell = MAddress(2, 2, 0)) {
    char* buffer = nullptr;
    int capacity = 0;
    int ok = printFormula(&model, r.code.data(), &buffer, &capacity, cell);
    std::string s = ok && buffer != nullptr ? buffer : "<failed>";
    MFree(buffer);
    return s;
  }

  // Relative references are seen from C3 on layer A: A1 is two rows up and two columns left
  // (FE FE), B1 two up and one left (FE FF).
  void expectCodes(const std::vector<CodeCase>& cases) {
    for (const CodeCase& c : cases) {
      Result r = compile(c.text);
      // A refused text ends this helper at once, but the test that called it goes on with its next
      // statement.
      ASSERT_TRUE(r.ok) << c.text << ": error " << r.error << " at " << r.start;
      EXPECT_EQ(r.code, c.expected.block()) << c.text;
    }
  }

  // The layer with index 2 is named Sales, so [Sales] and the letter form [c] lead to the same
  // layer.
  FormulaTestModel model{{"", "", "Sales"}};
};

// The span counts characters from 0 and leaves out its end: for "=SUM()" 1 to 5 covers "SUM(".
// Equal values mark a position, not a stretch of text.
struct ErrorCase {
  const char* text;
  int error;
  int start;
  int end;
};


}  // namespace

TEST_F(FormulaCompiler, CodeOfTheBasicForms) {
  Bytes array2x2;
  // An array holds its row and column counts, then its cells row by row, with tag 2 in front of a
  // number.
  array2x2.op(16).u16(2).u16(2);
  for (int v : {1, 2, 3, 4}) array2x2.u32(2).dbl(v);
  Bytes ragged;
  ragged.op(16).u16(2).u16(2);
  for (int v : {1, 2, 3}) ragged.u32(2).dbl(v);
  // Three values are given for a 2 by 2 array, so the fourth cell is eight zero bytes. That
  // differs from a stored number 0, which would have tag 2 and a double.
  ragged.u32(0).u32(0);
  Bytes mixed;
  // Tag 1 marks a text cell; "ab" is followed by its NUL and one padding byte.
  mixed.op(16).u16(1).u16(2).u32(2).dbl(1).u32(1);
  mixed.b.insert(mixed.b.end(), {'a', 'b', 0, 0});

  // An empty argument becomes 0 if another follows, so SUM(A1,,B1) has a count of 3, but nothing
  // is added behind a last comma, so SUM(A1,) has 1. Parentheses and calls still open at the end
  // of the text are closed there. The spelling of a constant decides its opcode: PI is 253 and
  // PI() is 259.
  std::vector<CodeCase> cases = {
      {"=7", Bytes().n(7)},
      {"=1+2*3", Bytes().n(1).n(2).n(3).op(19).op(1)},
      {"=(1+2)*3", Bytes().n(1).n(2).op(1).op(58).n(3).op(19)},
      {"=2^3^2", Bytes().n(2).n(3).op(48).n(2).op(48)},  // (2^3)^2
      {"=1-2-3", Bytes().n(1).n(2).op(2).n(3).op(2)},
      {"=1<2+3", Bytes().n(1).n(2).n(3).op(1).op(22)},
      {"=1#AND#2<3", Bytes().n(1).n(2).n(3).op(22).op(50)},
      {"=-A1", Bytes().n(0).a0(-2, -2).op(2)},
      {"=-5", Bytes().n(-5)},
      {"=+A1", Bytes().n(0).a0(-2, -2).op(1)},
      {"=-A1*2", Bytes().n(0).a0(-2, -2).n(2).op(19).op(2)},
      {"=#NOT#A1", Bytes().n(0).a0(-2, -2).op(65).u16(0)},
      {"=SUM(A1,,B1)", Bytes().a0(-2, -2).n(0).a0(-2, -1).op(39).u16(3)},
      {"=SUM(A1,)", Bytes().a0(-2, -2).op(39).u16(1)},
      {"=SUM(,A1)", Bytes().n(0).a0(-2, -2).op(39).u16(2)},
      {"=ABS(A1)", Bytes().a0(-2, -2).op(24)},
      {"=IF(A1,1)", Bytes().a0(-2, -2).n(1).op(12).u16(2)},
      {"=SYD(1,2,3,4)", Bytes().n(1).n(2).n(3).n(4).op(198).u16(4)},
      {"=PI()", Bytes().op(259)},
      {"=PI", Bytes().op(253)},
      {"=pi*2", Bytes().op(253).n(2).op(19)},
      {"=TRUE()", Bytes().op(260)},
      {"=@NOW", Bytes().op(237)},
      {"={1,2;3,4}", array2x2},
      {"={1,2;3}", ragged},
      {"={1,\"ab\"}", mixed},
      {"=foo(1,2)", Bytes().n(1).n(2).op(304).u16(2).u16(0).text("foo(")},
      {"=foo()", Bytes().op(304).u16(0).u16(0).text("foo(")},
      {"=Total", Bytes().op(305).u16(0).text("Total")},
      {"=\"a\"\"b\"", Bytes().op(13).text("a\"\"b")},
      {"=\"a\\\"b\"", Bytes().op(13).text("a\\\"b")},
      {"=\"\"", Bytes().op(13).text("")},
      {"=!/0", Bytes().op(248).u16(14)},
      {"=!rtf", Bytes().op(248).u16(13)},
      {"=$A$1", Bytes().op(391).u16(0).u16(0)},  // layer relative: form 3
      {"=A1:B1", Bytes().op(392).u16(0xFEFE).u16(0xFFFE)},
      {"=", Bytes()},
      {"= 1 +\t2", Bytes().n(1).n(2).op(1)},
      {"=(1", Bytes().n(1).op(58)},
      {"=SUM(1,2", Bytes().n(1).n(2).op(39).u16(2)},
  };
  expectCodes(cases);
}

// A prefix operator behind + - & * / ^ (or another prefix operator) takes its operand alone
// and is written in its one-operand form (operand-form word 20000); behind comparisons and
// logical operators the 0 is inserted as first in a formula.
TEST_F(FormulaCompiler, PrefixOperatorsBindToTheirOperand) {
  // In A1*-B1^2 the code runs A1, B1, minus (9), 2, power (48), times (19), so the minus is
  // applied before the power. Signs in front of a number fold into it: three minuses before 5 give
  // -5. In -#NOT#5 the #NOT# stands between sign and number, so nothing folds and both operators
  // are written.
  std::vector<CodeCase> cases = {
      {"=A1*-B1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(19)},
      {"=2^-A1", Bytes().n(2).a0(-2, -2).op(9).u16(20000).op(48)},
      {"=1/-A1", Bytes().n(1).a0(-2, -2).op(9).u16(20000).op(23)},
      {"=A1--B1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(2)},
      {"=A1&-B1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(5)},
      {"=A1+-B1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(1)},
      {"=A1*+B1", Bytes().a0(-2, -2).a0(-2, -1).op(11).u16(20000).op(19)},
      {"=A1*#NOT#B1", Bytes().a0(-2, -2).a0(-2, -1).op(65).u16(20000).op(19)},
      {"=A1*--B1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(9).u16(20000).op(19)},
      // The prefix operator binds tighter than "^": A1*((-B1)^2) and (A1^(-B1))^2.
      {"=A1*-B1^2", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).n(2).op(48).op(19)},
      {"=A1^-B1^2", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(48).n(2).op(48)},
      {"=A1*-B1+1", Bytes().a0(-2, -2).a0(-2, -1).op(9).u16(20000).op(19).n(1).op(1)},
      // A signed number stays a number, also with blanks or more signs before its digits.
      {"=A1*-5", Bytes().a0(-2, -2).n(-5).op(19)},
      {"=A1*- 5", Bytes().a0(-2, -2).n(-5).op(19)},
      {"=A1*--5", Bytes().a0(-2, -2).n(5).op(19)},
      {"=A1*-+5", Bytes().a0(-2, -2).n(-5).op(19)},
      {"=A1*---5", Bytes().a0(-2, -2).n(-5).op(19)},
      {"=A1*-#NOT#5", Bytes().a0(-2, -2).n(5).op(65).u16(20000).op(9).u16(20000).op(19)},
      // Behind comparisons and logical operators: A1<(0-B1).
      {"=A1<-B1", Bytes().a0(-2, -2).n(0).a0(-2, -1).op(2).op(22)},
      {"=A1#AND#-B1", Bytes().a0(-2, -2).n(0).a0(-2, -1).op(2).op(50)},
      {"=A1=-B1*2", Bytes().a0(-2, -2).n(0).a0(-2, -1).n(2).op(19).op(2).op(44)},
      {"=1<#NOT#A1", Bytes().n(1).n(0).a0(-2, -2).op(65).u16(0).op(22)},
      // Inside a function's argument list as at the start.
      {"=SUM(-A1)", Bytes().n(0).a0(-2, -2).op(2).op(39).u16(1)},
  };
  expectCodes(cases);
  // Printed back as typed.
  for (const char* text : {"=A1*-B1", "=2^-A1", "=A1--B1", "=A1*#NOT#B1", "=A1*--B1"})
    EXPECT_EQ(print(compile(text)), text);
  // These come back in another spelling: the blank is gone once the sign is part of the number,
  // and the 0 inserted before a minus is a normal operand of the subtraction, so it is printed.
  EXPECT_EQ(print(compile("=A1*- 5")), "=A1*-5");
  EXPECT_EQ(print(compile("=-A1")), "=0-A1");
  EXPECT_EQ(print(compile("=A1<-B1")), "=A1<0-B1");
}

// Cell references and names that only begin with a constant's name are references and names.
TEST_F(FormulaCompiler, NamesThatBeginWithAConstant) {
  // Seen from A1 on layer A, relative offsets equal the column and row indexes themselves.
  MAddress a1(0, 0, 0);
  // Opcode 18 is the wide form, with a 16-bit column and a 32-bit row, for offsets beyond a signed
  // byte. Column PI is 16*26+9 = 425, so its index is 424.
  auto addressCode = [](int col, int row) {
    return Bytes().op(18).u16(0).u16(col).u32(static_cast<uint32_t>(row));
  };
  struct Case {
    const char* text;
    Bytes expected;
  } cases[] = {
      {"=PI1", addressCode(424, 0)},    // column PI
      {"=NOW7", addressCode(9876, 6)},  // column NOW
      {"=TODAY_SALES", Bytes().op(305).u16(0).text("TODAY_SALES")},
      {"=TODAY_SALES(1)", Bytes().n(1).op(304).u16(1).u16(0).text("TODAY_SALES(")},
      {"=PIE", Bytes().op(305).u16(0).text("PIE")},
      {"=TRUE1", Bytes().op(305).u16(0).text("TRUE1")},
      {"=NOW", Bytes().op(236)},
      {"=NOW()", Bytes().op(238)},
      {"=PI()", Bytes().op(259)},
      {"=TRUE+1", Bytes().op(254).n(1).op(1)},
  };
  for (const Case& c : cases) {
    Result r = compile(c.text, a1);
    ASSERT_TRUE(r.ok) << c.text << ": error " << r.error;
    EXPECT_EQ(r.code, c.expected.block()) << c.text;
  }
  // Both range ends begin with the constant's name and must still be read as cells. The ".." typed
  // here is printed as ":".
  Result range = compile("=SUM(PI1..PI3)", a1);
  ASSERT_TRUE(range.ok);
  EXPECT_EQ(print(range, a1), "=SUM(PI1:PI3)");
}

TEST_F(FormulaCompiler, ReferencesAndLayers) {
  // In the word 0x0200 the low byte is column offset 0 and the high byte layer offset 2, which
  // leads from layer A to Sales.
  MAddress a1(0, 0, 0);
  struct Case {
    const char* text;
    Bytes expected;
  } cases[] = {
      // Form 1 for another layer: s16 row, s8 column, s8 layer offsets.
      {"=[Sales]A1", Bytes().op(387).u16(0).u16(0x0200)},
      {"=[c]A1", Bytes().op(387).u16(0).u16(0x0200)},
      {"=[$A]$A$1", Bytes().op(388).u16(0).u16(0)},
      // Row and column absolute, layer relative: form 3.
      {"=$B$2", Bytes().op(391).u16(1).u16(0x0001)},
      {"=A1..B2", Bytes().op(392).u16(0).u16(0x0101)},
      {"=A1:[C]B2", Bytes().op(393).u16(0).u16(1).u16(0x0201)},
  };
  for (const Case& c : cases) {
    Result r = compile(c.text, a1);
    ASSERT_TRUE(r.ok) << c.text << ": error " << r.error;
    EXPECT_EQ(r.code, c.expected.block()) << c.text;
  }
  // A layer typed by its letter is printed by its name if it has one, and the column letter comes
  // back in upper case. An absolute layer is printed even when it is the formula's own.
  EXPECT_EQ(print(compile("=[c]a1", a1), a1), "=[Sales]A1");
  EXPECT_EQ(print(compile("=[$A]A1", a1), a1), "=[$A]A1");
}

TEST_F(FormulaCompiler, ErrorsAndTheirSpans) {
  // For too few or too many arguments the span covers the function name with its parenthesis, and
  // for a missing operand it covers the last operator: in "=A1*-" that is the minus at 4. A number
  // too large for a double is marked whole, with its sign, so "=-1e999" gives 1 to 7.
  std::vector<ErrorCase> cases = {
      {"=SUM()", 21, 1, 5},
      {"=IF(1)", 21, 1, 4},
      {"=ABS(1,2)", 21, 1, 5},
      {"={1,A1}", 11, 4, 6},
      {"={SUM(1)}", 11, 2, 6},
      {"={}", 1, 2, 2},
      {"={", 11, 0, 0},
      {"=IF(A1;1)", 9, 6, 7},
      {"=SUM(1;2)", 9, 6, 7},
      {"=1+", 21, 2, 3},
      {"=1#AND#", 21, 2, 7},
      {"=A1*-", 21, 4, 5},
      {"=1 2", 2, 3, 3},
      {"=A1 B1", 2, 4, 4},
      {"A1+1", 3, 0, 0},
      {"", 3, 0, 0},
      {"=)", 4, 1, 2},
      {"=1)", 4, 2, 3},
      {"={1,2)", 4, 5, 6},
      {"=1]", 5, 2, 3},
      {"=1,2", 7, 2, 3},
      {"=(1),2", 7, 4, 5},
      {"=1}", 8, 2, 3},
      {"=SUM(1}", 8, 6, 7},
      {"=SUM(1)}", 8, 7, 8},
      {"=1;2", 9, 2, 3},
      {"=#", 1, 1, 1},
      {"=\"abc", 1, 1, 1},
      {"=1+*2", 1, 3, 3},
      {"=SUM (A1)", 2, 5, 5},
      {"=1+1E+400", 40, 3, 9},
      {"=-1e999", 40, 1, 7},
  };
  for (const ErrorCase& c : cases) {
    Result r = compile(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.start, c.start) << c.text;
    EXPECT_EQ(r.end, c.end) << c.text;
  }
}

TEST_F(FormulaCompiler, ArgumentCountBounds) {
  auto sumOf = [](int n) {
    std::string s = "=SUM(";
    for (int i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + ")";
  };
  // SUM( takes 64 arguments at most; the next one gives the same error number as a missing
  // argument.
  EXPECT_TRUE(compile(sumOf(64)).ok);
  Result r = compile(sumOf(65));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 21);
  // An add-in call has no bounds of its own but the count of links that is followed.
  auto addIn = [](int n) {
    std::string s = "=ext(";
    for (int i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + ")";
  };
  // Two arguments share one link, so n arguments need n-1 links and the limit plus one is the
  // largest count that passes.
  Result most = compile(addIn(theMAXARGLINKS + 1));
  ASSERT_TRUE(most.ok);
  // The code ends with the count word, a second word and "ext(" in 6 bytes, so the count lies
  // 2+2+6 = 10 bytes before the end.
  EXPECT_EQ(readCodeU16(most.code.data() + most.code.size() - 10), theMAXARGLINKS + 1);
  Result beyond = compile(addIn(theMAXARGLINKS + 2));
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.error, 21);
  EXPECT_EQ(beyond.start, 1);
}

// A ")" right behind a function or add-in call that has just been closed closes the call
// around it, even when the inner call has no arguments.
TEST_F(FormulaCompiler, ClosingAfterAnEmptyCall) {
  // The empty foo() still leaves one value, which ABS( takes as its argument; the -1 then belongs
  // to the whole call, as the order 304, 24, 1, 2 shows.
  Result r = compile("=ABS(foo())-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, Bytes().op(304).u16(0).u16(0).text("foo(").op(24).n(1).op(2).block());
  EXPECT_EQ(print(r), "=ABS(foo())-1");
  Result nested = compile("=SUM(ABS(bar()),1)*2");
  ASSERT_TRUE(nested.ok);
  EXPECT_EQ(print(nested), "=SUM(ABS(bar()),1)*2");
}

TEST_F(FormulaCompiler, WithoutPrefix) {
  Result r = compile("A1+1", MAddress(2, 2, 0), 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, Bytes().a0(-2, -2).n(1).op(1).block());
  // Without "=" the positions move down by one, so the "+" is at 1 here and at 2 in "=1+".
  Result e = compile("1+", MAddress(2, 2, 0), 1);
  EXPECT_EQ(e.error, 21);
  EXPECT_EQ(e.start, 1);
  // "+", "-" and "@" start a formula and stay part of it.
  EXPECT_EQ(compile("-5").code, Bytes().n(-5).block());
  // SUM( typed with "@" has opcode 92, not the 39 it has without it.
  EXPECT_EQ(compile("@SUM(1)").code, Bytes().n(1).op(92).u16(1).block());
}

// Deep nesting never reaches the thread's stack; what the evaluator's stack cannot hold or the
// length word cannot describe is refused with error 10.
TEST_F(FormulaCompiler, NestingIsBounded) {
  // Nothing closes the parentheses in the text; the compiler adds all 600 closings, and the
  // printed text shows them. Nested parentheses keep one value pending, so the evaluator's stack
  // is not the limit here.
  std::string parens = "=" + std::string(600, '(') + "1";
  Result deep = compile(parens);
  ASSERT_TRUE(deep.ok);
  EXPECT_EQ(print(deep), parens + std::string(600, ')'));

  // Each parenthesis costs a two-byte opcode, so 40000 of them need 80000 bytes, more than the
  // 65535 a 16-bit length word can hold.
  Result tooLong = compile("=" + std::string(40000, '(') + "1");
  EXPECT_FALSE(tooLong.ok);
  EXPECT_EQ(tooLong.error, theERR_TOO_COMPLEX);

  // Every "1+(" leaves its 1 waiting until the inner part is done, so n levels and the last 1 need
  // n+1 places on the stack.
  auto rightNested = [](int n) {
    std::string s = "=";
    for (int i = 0; i < n; ++i) s += "1+(";
    return s + "1";
  };
  Result fits = compile(rightNested(theMAXFORMULASTACK - 1));
  ASSERT_TRUE(fits.ok) << fits.error;
  EXPECT_NE(print(fits), "<failed>");
  Result over = compile(rightNested(theMAXFORMULASTACK));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, theERR_TOO_COMPLEX);

  // The same operator grouped to the left never has more than two values pending, so 5000 terms
  // pass where nesting to the right would not.
  std::string chain = "=1";
  for (int i = 0; i < 5000; ++i) chain += "+A1";
  Result left = compile(chain);
  ASSERT_TRUE(left.ok);
  EXPECT_EQ(print(left), chain);
}

TEST_F(FormulaCompiler, ParseTreeOfTheParser) {
  int error = 0;
  int start = 0;
  int end = 0;
  MFormulaNode* root = parseFormula(&model, "=SUM(A1,2)*3", MAddress(2, 2, 0), 0, &error, &start,
                                    &end);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, MFormulaNode::ROOT);
  const MFormulaNode* times = root->right;
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(times->kind, MFormulaNode::OPERATOR);
  EXPECT_EQ(times->opcode(), 19);
  EXPECT_EQ(times->precedence(), 5);
  // Positions count from the "=" at 0, which puts "*" at 10 in this text.
  EXPECT_EQ(times->start, 10);
  EXPECT_EQ(times->end, 11);
  const MFormulaNode* sum = times->left;
  EXPECT_EQ(sum->kind, MFormulaNode::FUNCTION);
  EXPECT_EQ(sum->precedence(), 0);
  EXPECT_EQ(sum->start, 1);
  EXPECT_EQ(sum->end, 5);
  // Arguments hang on the function's right side: the link holds A1 on its left and, as this is the
  // last link, the 2 itself on its right.
  EXPECT_EQ(sum->right->kind, MFormulaNode::ARG_LINK);
  EXPECT_EQ(sum->right->left->kind, MFormulaNode::ADDRESS);
  EXPECT_EQ(sum->right->right->kind, MFormulaNode::NUMBER);
  EXPECT_EQ(times->right->number, 3.0);
  // The caller owns the tree and frees it from the root. The refused text below returns null and
  // leaves nothing to free.
  MFormulaNode::freeTree(root);

  EXPECT_EQ(parseFormula(&model, "=1 2", MAddress(), 0, &error, &start, &end), nullptr);
  EXPECT_EQ(error, 2);
}

// A row shorter than the others leaves its missing cells cleared; a cleared cell is shown as
// 0, which compiles to the number 0: the text is stable from then on.
TEST_F(FormulaCompiler, RaggedArrayPrintsItsClearedCellsAsZero) {
  Result ragged = compile("={1,2;3}");
  ASSERT_TRUE(ragged.ok);
  EXPECT_EQ(print(ragged), "={1,2;3,0}");
  Result again = compile(print(ragged));
  ASSERT_TRUE(again.ok);
  // The printed 0 is compiled as a number cell with tag 2, so the code changes once while the text
  // stays the same.
  EXPECT_NE(again.code, ragged.code);
  EXPECT_EQ(print(again), "={1,2;3,0}");
}
