/*
 * Prints formula code as text and compares it with the expected formula. Intact code is built
 * token by token with the code writer, while damaged code and unknown opcodes are written as raw
 * bytes. The printer keeps pending pieces of text on a stack: operands push one, and operators and
 * calls join the topmost ones. The tests also cover the buffer, which the caller owns and the
 * printer appends to and enlarges, and which must keep its text when code is refused. Expression
 * trees held in a node array go through a printer of their own.
 */
#include "formula/FormulaPrinter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReferenceTextStandIn.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"
#include "formula/MExprNode.h"
#include "formula/MValueArray.h"

namespace {

// A relative reference from the formula cell.
MAddress offset(int rows, int cols, int layers = 0) {
  MAddress a(rows, cols, layers);
  // A negative row would otherwise have its sign bits set above the low 24 bits; with the mask -4
  // becomes FFFFFC.
  a.row &= 0xFFFFFF;
  return a;
}

MAddress absolute(int row, int col, int layer) {
  MAddress a(row, col, layer);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

struct Code {
  std::vector<uint8_t> bytes;
};

// Code written token by token.
Code build(const std::function<void(MCodeWriter&)>& tokens) {
  MCodeWriter w;
  // The caller's function writes the tokens in postfix order; the length word is put in front by
  // the writer, not by the tokens.
  tokens(w);
  int n = 0;
  uint8_t* p = w.finish(&n);
  Code c;
  // The bytes are copied so that the writer's block can be freed here. If finish returns null, the
  // code stays empty.
  if (p != nullptr) c.bytes.assign(p, p + n);
  MFree(p);
  return c;
}

// Raw bytes with the length word in front.
Code raw(std::vector<uint8_t> body) {
  Code c;
  // The length word counts its own two bytes, so a body of 10 bytes gets 0C 00 in front.
  int n = static_cast<int>(body.size()) + 2;
  c.bytes.resize(body.size() + 2);
  c.bytes[0] = static_cast<uint8_t>(n & 0xFF);
  c.bytes[1] = static_cast<uint8_t>(n >> 8);
  std::copy(body.begin(), body.end(), c.bytes.begin() + 2);
  return c;
}

class FormulaPrinter : public ::testing::Test {
 protected:
  // The tables must be in order before opcodes are printed and before fn looks a name up.
  void SetUp() override { sortFuncTables(); }

  // The printed text, or "<failed>" with the buffer checked to be left as it was.
  std::string print(const Code& code, const MAddress& cell = MAddress(0, 0, 0),
                    MReferenceText* m = nullptr, bool withModel = true) {
    // A null model is replaced by the fixture's, so a test that wants none must also pass
    // withModel as false.
    if (withModel && m == nullptr) m = &model;
    char* buffer = nullptr;
    int capacity = 0;
    int ok = printFormula(m, code.bytes.data(), &buffer, &capacity, cell);
    std::string text = buffer != nullptr ? buffer : "";
    MFree(buffer);
    // What the buffer held is put into the failure text, so "<failed:>" proves that nothing was
    // written before the refusal.
    return ok ? text : "<failed:" + text + ">";
  }

  ReferenceTextStandIn model{{"", "", "Sales"}};
};

const MFunc* fn(const char* name) { return findFunc(name, vornFuncs, vornFuncsCnt); }

}  // namespace

TEST_F(FormulaPrinter, OperatorsAndFunctionsInOrder) {
  // The tokens stand in the order of evaluation. For SUM(A1,B1*2) three operands are pushed, 19
  // joins the upper two into B1*2, and 39 with a count of 2 takes A1 and that product.
  struct Case {
    const char* expected;
    std::function<void(MCodeWriter&)> tokens;
  } cases[] = {
      {"=SUM(A1,B1*2)",
       [](MCodeWriter& w) {
         w.putAddress(offset(0, 0));
         w.putAddress(offset(0, 1));
         w.putNumber(2);
         w.putFunction(19, 0);
         w.putFunction(39, 2);
       }},
      {"=(1+2)*3",
       [](MCodeWriter& w) {
         w.putNumber(1);
         w.putNumber(2);
         w.putFunction(1, 0);
         // Parentheses are an opcode of their own that wraps the topmost piece; this is what keeps
         // 1+2 together in front of the "*".
         w.putFunction(58, 1);
         w.putNumber(3);
         w.putFunction(19, 0);
       }},
      {"=1+2*3",
       [](MCodeWriter& w) {
         w.putNumber(1);
         w.putNumber(2);
         w.putNumber(3);
         w.putFunction(19, 0);
         w.putFunction(1, 0);
       }},
      // The placeholder of a prefix minus typed first is an operand of the binary minus.
      {"=0-A1",
       [](MCodeWriter& w) {
         w.putNumber(0);
         w.putAddress(offset(0, 0));
         w.putFunction(2, 0);
       }},
      // A prefix operator's placeholder is dropped.
      {"=#NOT#A1",
       [](MCodeWriter& w) {
         w.putNumber(0);
         w.putAddress(offset(0, 0));
         // With true the operator takes two pieces, the operand and the 0 below it, so that 0 must
         // have been pushed first.
         w.putUnary(65, true);
       }},
      {"=A1*-B1",
       [](MCodeWriter& w) {
         w.putAddress(offset(0, 0));
         w.putAddress(offset(0, 1));
         // With false there is no placeholder: the minus takes B1 alone and leaves A1 for the "*".
         w.putUnary(9, false);
         w.putFunction(19, 0);
       }},
      {"=2^+A1",
       [](MCodeWriter& w) {
         w.putNumber(2);
         w.putAddress(offset(0, 0));
         w.putUnary(11, false);
         w.putFunction(48, 0);
       }},
      // Fixed counts come from the table; SYD( carries its word all the same.
      {"=ABS(A1)+SYD(1,2,3,4)",
       [](MCodeWriter& w) {
         w.putAddress(offset(0, 0));
         w.putFunction(24, 1);
         w.putNumber(1);
         w.putNumber(2);
         w.putNumber(3);
         w.putNumber(4);
         w.putFunction(198, 4);
         w.putFunction(1, 0);
       }},
      {"=IF(A1,2,3)",
       [](MCodeWriter& w) {
         w.putAddress(offset(0, 0));
         w.putNumber(2);
         w.putNumber(3);
         w.putFunction(12, 3);
       }},
      {"=PI()*TRUE", [](MCodeWriter& w) {
         // A constant is a bare opcode without a count word, and PI with its empty parentheses has
         // a number of its own.
         w.putOpcode(259);
         w.putOpcode(254);
         w.putFunction(19, 0);
       }},
      {"=foo(1,\"x\")&bar()&Total",
       [](MCodeWriter& w) {
         w.putNumber(1);
         w.putText("x");
         // The name includes its opening parenthesis. The count of 2 takes the 1 and "x", while
         // bar( with a count of 0 takes nothing and adds a piece.
         w.putAddIn("foo(", 2, 0);
         w.putAddIn("bar(", 0, 0);
         w.putFunction(5, 0);
         // The second argument, 3 here, leaves no trace in the printed text.
         w.putLabel("Total", 3);
         w.putFunction(5, 0);
       }},
      {"=", [](MCodeWriter&) {}},
  };
  for (const Case& c : cases) EXPECT_EQ(print(build(c.tokens)), c.expected);
}

TEST_F(FormulaPrinter, ConstantsAsStored) {
  // The doubled quotes are already in the stored text, so the printer must not double them again.
  // Error constants are stored by number: 14 gives !/0 and 13 gives !RTF.
  struct Case {
    const char* expected;
    std::function<void(MCodeWriter&)> tokens;
  } cases[] = {
      {"=0.5", [](MCodeWriter& w) { w.putNumber(0.5); }},
      {"=0.1", [](MCodeWriter& w) { w.putNumber(0.1); }},
      {"=40000", [](MCodeWriter& w) { w.putNumber(40000); }},
      {"=-5", [](MCodeWriter& w) { w.putNumber(-5); }},
      {"=1E+20", [](MCodeWriter& w) { w.putNumber(1e20); }},
      // Texts are shown between quotes exactly as held.
      {"=\"a\"\"b\"", [](MCodeWriter& w) { w.putText("a\"\"b"); }},
      {"=\"\"", [](MCodeWriter& w) { w.putText(""); }},
      {"=!/0", [](MCodeWriter& w) { w.putErrorConstant(14); }},
      {"=!RTF+1",
       [](MCodeWriter& w) {
         w.putErrorConstant(13);
         w.putNumber(1);
         w.putFunction(1, 0);
       }},
      {"={1,\"a\";2,3}",
       [](MCodeWriter& w) {
         // Cells are addressed by row and column from 0; a comma parts the columns and a semicolon
         // the rows.
         MValueArray a;
         a.setNumber(0, 0, 1, 0);
         a.setString(0, 1, "a");
         a.setNumber(1, 0, 2, 0);
         a.setNumber(1, 1, 3, 0);
         w.putArray(a);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(print(build(c.tokens)), c.expected);
}

TEST_F(FormulaPrinter, ReferencesResolvedAgainstTheCell) {
  // With this cell a row offset of -4 and a column offset of -2 lead to A1. A layer offset of -1
  // leads to layer A, and 1 leads to index 2, which is Sales.
  MAddress cell(4, 2, 1);  // C5 on layer B
  struct Case {
    const char* expected;
    std::function<void(MCodeWriter&)> tokens;
  } cases[] = {
      {"=C5+A1",
       [](MCodeWriter& w) {
         w.putAddress(offset(0, 0));
         w.putAddress(offset(-4, -2));
         w.putFunction(1, 0);
       }},
      // Another layer is named by its letters or its name; an absolute layer always is.
      {"=[A]C5", [](MCodeWriter& w) { w.putAddress(offset(0, 0, -1)); }},
      {"=[Sales]C5", [](MCodeWriter& w) { w.putAddress(offset(0, 0, 1)); }},
      {"=[$B]$A$1", [](MCodeWriter& w) { w.putAddress(absolute(0, 0, 1)); }},
      {"=SUM(A1:C5)",
       [](MCodeWriter& w) {
         w.putRange(offset(-4, -2), offset(0, 0));
         w.putFunction(39, 1);
       }},
      {"=SUM(C5:[Sales]D6)",
       [](MCodeWriter& w) {
         // A layer offset of 1 on the second corner puts [Sales] before that corner alone; the
         // first is on the formula's own layer and has no prefix.
         w.putRange(offset(0, 0), offset(1, 1, 1));
         w.putFunction(39, 1);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(print(build(c.tokens), cell), c.expected);
}

TEST_F(FormulaPrinter, OpcodesWithoutRowsAddNothing) {
  // A1, then an opcode above the tables with its count word, then the no-operation opcode.
  Code c = raw({0x85, 0x01, 0x00, 0x00, 0xF4, 0x01, 0x02, 0x00, 0x0F, 0x00});
  // Opcode 500 (F4 01) is skipped together with its count word. The count of 2 takes no pieces,
  // since just A1 is pending and it is still printed.
  EXPECT_EQ(print(c), "=A1");
}

TEST_F(FormulaPrinter, AppendsToTheTextHeld) {
  Code c = build([](MCodeWriter& w) { w.putNumber(7); });
  // The block must come from MMalloc, as the printer may replace it and change the capacity. That
  // is why both are passed by address.
  int capacity = 8;
  char* buffer = static_cast<char*>(MMalloc(capacity));
  std::snprintf(buffer, capacity, "x");
  ASSERT_EQ(printFormula(&model, c.bytes.data(), &buffer, &capacity, MAddress(0, 0, 0)), 1);
  EXPECT_STREQ(buffer, "x=7");
  EXPECT_GE(capacity, 8);
  MFree(buffer);
}

TEST_F(FormulaPrinter, LongFormulasGrowTheBuffer) {
  Code c = build([](MCodeWriter& w) {
    // The buffer starts at capacity 0. One hundred terms take 9*3+90*4+5 = 392 characters, so the
    // 3000 terms and "=1" need 11762.
    w.putNumber(1);
    for (int i = 0; i < 3000; ++i) {
      w.putAddress(offset(i % 100, 3));
      w.putFunction(1, 0);
    }
  });
  std::string expected = "=1";
  for (int i = 0; i < 3000; ++i) expected += "+D" + std::to_string(i % 100 + 1);
  EXPECT_EQ(print(c), expected);
}

TEST_F(FormulaPrinter, DamagedCodeIsRefused) {
  std::vector<Code> damaged = {
      raw({0x0D, 0x00, 'a', 'b'}),              // a text without its NUL
      raw({0x82, 0x01, 0x01}),                  // an i16 cut short
      raw({0x82, 0x01, 0x01, 0x00, 0x01, 0x00}),  // "+" with one operand
      raw({0x82, 0x01, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00}),  // "-" without its placeholder
      raw({0x82, 0x01, 0x01, 0x00, 0x27, 0x00, 0x02, 0x00}),  // SUM( of two, one pushed
      raw({0x30, 0x01, 0x01, 0x00, 0x00, 0x00, 'f', '(', 0, 0}),  // add-in of one, none pushed
      raw({0x01}),                              // half an opcode
  };
  for (const Code& c : damaged) {
    // A fresh buffer for each code, so that text left by one case cannot hide a change made by
    // another.
    int capacity = 16;
    char* buffer = static_cast<char*>(MMalloc(capacity));
    std::snprintf(buffer, capacity, "keep");
    EXPECT_EQ(printFormula(&model, c.bytes.data(), &buffer, &capacity, MAddress(0, 0, 0)), 0);
    // A refusal may come after some pieces have been read, yet the text held before the call must
    // be unchanged.
    EXPECT_STREQ(buffer, "keep");
    MFree(buffer);
  }
}

TEST_F(FormulaPrinter, PendingStackIsBounded) {
  // The numbers are pushed before the first "+", so n pieces are pending at once and n-1 operators
  // then join them. Joining starts at the top, but the text still reads from left to right.
  auto numbers = [](int n) {
    return build([n](MCodeWriter& w) {
      for (int i = 0; i < n; ++i) w.putNumber(i % 10);
      for (int i = 1; i < n; ++i) w.putFunction(1, 0);
    });
  };
  std::string full = print(numbers(theMAXPRINTSTACK));
  EXPECT_EQ(full.substr(0, 8), "=0+1+2+3");
  EXPECT_EQ(print(numbers(theMAXPRINTSTACK + 1)), "<failed:>");
}

TEST_F(FormulaPrinter, ReferencesNeedAModel) {
  // The printer needs the model to put a reference into words; a plain number is printed without
  // one.
  Code refs = build([](MCodeWriter& w) { w.putAddress(offset(0, 0)); });
  EXPECT_EQ(print(refs, MAddress(0, 0, 0), nullptr, false), "<failed:>");
  Code plain = build([](MCodeWriter& w) { w.putNumber(3); });
  EXPECT_EQ(print(plain, MAddress(0, 0, 0), nullptr, false), "=3");
}

TEST_F(FormulaPrinter, TreesOfTheDecodersConstructors) {
  MExprNode* nodes = nullptr;
  int capacity = 0;
  // The index asked for must be usable afterwards, so 200 needs more than the 64 nodes of the
  // first call. Nodes name their children by index, with -1 for none.
  ASSERT_TRUE(growExprNodes(&nodes, 9, capacity));
  EXPECT_EQ(capacity, 64);
  ASSERT_TRUE(growExprNodes(&nodes, 200, capacity));
  EXPECT_EQ(capacity, 256);
  EXPECT_EQ(nodes[200].kind, MExprNode::NUMBER);
  EXPECT_EQ(nodes[200].left, -1);
  EXPECT_EQ(nodes[200].right, -1);

  // SUM(A1,"t",1.5)*-PI, then a foreign operator over two error constants.
  nodes[0].initAddress(offset(0, 0));
  nodes[1].initString("t");
  nodes[2].initNumber(1.5);
  // The arguments of SUM( form a chain: node 4 holds A1 and leads to node 3, which holds "t" on
  // its left and 1.5, the last argument, on its right.
  nodes[3].initArgLink(1);
  nodes[3].setRight(2);
  nodes[4].initArgLink(0);
  nodes[4].setRight(3);
  nodes[5].initFunction(fn("SUM("), 4);
  nodes[6].initConstant(findFunc("PI", cons, consCnt));
  // The unary minus over PI is the right operand of the "*" in node 8, whose left operand is the
  // SUM( call.
  nodes[7].initUnary(findFunc("-", unaryOprs, unaryOprsCnt), 6);
  nodes[8].initBinary(findFunc("*", oprs, oprsCnt), 5, 7);
  nodes[9].initError(14);
  nodes[10].initError(18);
  nodes[11].initOp(7, 9, 10);
  nodes[12].initParens(11);
  nodes[13].initAddIn("ext(", 1, 12);
  nodes[14].initRangePair(offset(0, 0), offset(1, 1));
  MRange r;
  MAddress a1 = offset(0, 0);
  MAddress b2 = offset(1, 1);
  r.init(&a1, &b2);
  nodes[16].initRange(r);
  // The range is freed before node 16 is printed, so the node must not rely on storage that
  // belongs to r.
  r._free();
  nodes[17].initLabel("Total");

  // Prints the tree below one root, without the "=" that printFormula puts in front. A root of -1
  // is an empty tree and gives an empty text.
  auto text = [&](int root) {
    char* buffer = nullptr;
    int cap = 0;
    int ok = printExprTree(&model, nodes, root, &buffer, &cap, MAddress(0, 0, 0));
    std::string s = buffer != nullptr ? buffer : "";
    MFree(buffer);
    return ok ? s : "<failed>";
  };
  EXPECT_EQ(text(8), "SUM(A1,\"t\",1.5)*-PI");
  EXPECT_EQ(text(13), "ext(!/0!NA)");  // foreign operators add no text of their own
  EXPECT_EQ(text(14), "");
  EXPECT_EQ(text(16), "A1:B2");
  EXPECT_EQ(text(17), "Total");
  EXPECT_EQ(text(-1), "");
  // The capacity goes along so that the whole array is covered, with the nodes that were never set
  // up by hand.
  freeExprNodes(nodes, capacity);
}

// Stored code comes from files: damaged bytes inside a block (its length word within the
// block) are printed or refused, never read past the block.
TEST_F(FormulaPrinter, MutatedCodeIsPrintedOrRefused) {
  // SUM( takes three pieces: the ext( call, which has taken the range, the label and 0.1, then the
  // array and the negated error. The address and "abc" stay below them and are not printed.
  Code base = build([](MCodeWriter& w) {
    w.putAddress(offset(1, 2));
    w.putText("abc");
    w.putRange(offset(0, 0), offset(3, 3, 1));
    w.putLabel("Name", 0);
    w.putNumber(0.1);
    w.putAddIn("ext(", 3, 0);
    MValueArray a;
    a.setNumber(0, 0, 1, 0);
    a.setString(0, 1, "xy");
    w.putArray(a);
    w.putErrorConstant(14);
    w.putUnary(9, false);
    w.putFunction(39, 3);
  });
  // Only the top of the pending entries is printed.
  ASSERT_EQ(print(base), "=SUM(ext(A1:[B]D4,Name,0.1),{1,\"xy\"},-!/0)");
  // A fixed seed and arithmetic that wraps at 32 bits give the same damage on every run, so a
  // failing round can be repeated.
  uint32_t x = 99;
  int printed = 0;
  for (int round = 0; round < 5000; ++round) {
    Code c = base;
    for (int k = 0; k < 3; ++k) {
      x = x * 1103515245u + 12345u;
      // Positions start at 2, so the random writes leave the length word alone; it is set
      // separately below.
      size_t at = 2 + (x >> 16) % (c.bytes.size() - 2);
      x = x * 1103515245u + 12345u;
      c.bytes[at] = static_cast<uint8_t>(x >> 16);
    }
    x = x * 1103515245u + 12345u;
    // The length lies between 2, an empty formula, and the full size of the block, so it often
    // cuts a token in two.
    int length = 2 + static_cast<int>((x >> 16) % (c.bytes.size() - 1));
    c.bytes[0] = static_cast<uint8_t>(length & 0xFF);
    c.bytes[1] = static_cast<uint8_t>(length >> 8);
    // Only the block's own bytes exist for the printer.
    c.bytes.resize(static_cast<size_t>(length));
    c.bytes.shrink_to_fit();
    // Just the start of the text is compared, because a failure text can go on with what the
    // buffer held.
    if (print(c).rfind("<failed", 0) != 0) ++printed;
  }
  // Guards against a printer that refuses everything, which would pass the rounds above without
  // testing any output.
  EXPECT_GT(printed, 0);
}
