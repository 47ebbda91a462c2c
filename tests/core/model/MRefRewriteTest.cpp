// Reference rewriting when cells move: formulas compiled from text, rewritten, then compared
// byte for byte with the code the compiler writes for the expected text at the cell where the
// formula ends up (the compiler writes every address in its smallest form, as the rewrite
// must), and printed for readable failures.
#include "model/MRefRewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../formula/FormulaTestModel.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"

namespace {

// A cell by row and column letters on layer A unless given: at("B1") is row 0, column 1.
MAddress at(const char* ref, int layer = 0) {
  int col = 0;
  const char* p = ref;
  while (*p >= 'A' && *p <= 'Z') col = col * 26 + (*p++ - 'A' + 1);
  int row = 0;
  while (*p >= '0' && *p <= '9') row = row * 10 + (*p++ - '0');
  return MAddress(row - 1, col - 1, layer);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A range of one or more pairs written "A1:A3" or "A1" (a single-cell pair), joined by ",".
struct Moved {
  MRange range;
  explicit Moved(const Pairs& pairs, int layer = 0) {
    range.init();
    for (const auto& [first, second] : pairs) {
      MAddress a = at(first.c_str(), layer);
      MAddress b = second.empty() ? MAddress() : at(second.c_str(), layer);
      range.addRange(&a, &b);
    }
  }
  ~Moved() { range._free(); }
  Moved(const Moved&) = delete;
  Moved& operator=(const Moved&) = delete;
};

enum Rule { FOR_MOVE, REFERENCES_TO };

struct Outcome {
  int error = -1;
  bool changed = false;
  std::vector<uint8_t> code;
};

class RefRewrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sortFuncTables(); }

  std::vector<uint8_t> compile(const std::string& text, const MAddress& cell) {
    int length = 0, error = 0, start = 0, end = 0;
    uint8_t* code = compileFormula(&model, text.c_str(), cell, 0, &length, &error, &start, &end);
    EXPECT_NE(code, nullptr) << text << " error " << error;
    std::vector<uint8_t> bytes;
    if (code != nullptr) bytes.assign(code, code + length);
    MFree(code);
    return bytes;
  }

  std::string print(const std::vector<uint8_t>& code, const MAddress& cell) {
    char* buffer = nullptr;
    int capacity = 0;
    int ok = printFormula(&model, code.data(), &buffer, &capacity, cell);
    std::string s = ok && buffer != nullptr ? buffer : "<damaged>";
    MFree(buffer);
    return s;
  }

  // Runs the rule on code held in a block of exactly `available` bytes, so that any read
  // beyond it is caught by the address sanitizer.
  static Outcome run(Rule rule, const uint8_t* bytes, int available, const MAddress& cell,
                     const MRange* moved, int rows, int cols, int layers) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[available > 0 ? available : 1]);
    std::copy(bytes, bytes + available, block.get());
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int length = -1;
    Outcome o;
    o.error = (rule == FOR_MOVE ? rewriteForMove : rewriteReferencesTo)(
        block.get(), available, cell, moved, rows, cols, layers, &out, &length);
    if (out != nullptr) {
      o.changed = true;
      EXPECT_EQ(length, readCodeU16(out));
      EXPECT_EQ(checkFormulaCode(out, length), 1);
      o.code.assign(out, out + length);
      MFree(out);
    } else {
      EXPECT_EQ(length, 0);
    }
    return o;
  }

  Outcome run(Rule rule, const std::vector<uint8_t>& code, const MAddress& cell,
              const MRange* moved, int rows, int cols, int layers) {
    return run(rule, code.data(), static_cast<int>(code.size()), cell, moved, rows, cols, layers);
  }

  FormulaTestModel model;
};

// One move of a formula cell, or of a block the formula refers to.
struct Case {
  const char* name;
  Rule rule;
  const char* formula;
  const char* cell;
  std::vector<std::pair<std::string, std::string>> moved;
  int rows, cols, layers;
  // The formula as it reads afterwards, at the cell's new place (FOR_MOVE) or where it stays;
  // null when the code must be kept (no new block).
  const char* expected;
};

TEST_F(RefRewrite, BothRulesFollowTheMovedData) {
  const std::vector<Case> cases = {
      // The cell moves together with what it reads: a relative reference keeps its offset.
      {"relative, moved with its target", FOR_MOVE, "=A1", "B1", {{"A1", "B1"}}, 0, 1, 0, "=B1"},
      // The cell moves alone: the offset grows so that it still reads A1.
      {"relative, moved alone", FOR_MOVE, "=A1", "B1", {{"B1", ""}}, 0, 1, 0, "=A1"},
      {"absolute, moved with its target", FOR_MOVE, "=[$A]$A$1", "B1", {{"A1", "B1"}}, 0, 1, 0,
       "=[$A]$B$1"},
      {"absolute, moved alone", FOR_MOVE, "=[$A]$A$1", "B1", {{"B1", ""}}, 0, 1, 0, "=[$A]$A$1"},
      {"mixed, moved alone", FOR_MOVE, "=$A1+A$1", "B2", {{"B2", ""}}, 1, 0, 0, "=$A1+A$1"},
      {"mixed, moved with its targets", FOR_MOVE, "=$A1+A$1", "B2", {{"A1", "B2"}}, 1, 0, 0,
       "=$A2+A$2"},
      // A range: each corner on its own.
      {"range corners apart", FOR_MOVE, "=SUM(A1:A5)", "C1", {{"A1", "C1"}}, 1, 0, 0,
       "=SUM(A2:A5)"},
      {"range moved with its cell", FOR_MOVE, "=SUM(A1:A3)", "A4", {{"A1", "A4"}}, 2, 0, 0,
       "=SUM(A3:A5)"},
      // A formula with references counts as changed even when nothing about it moved.
      {"no part moved still rewritten", FOR_MOVE, "=[$A]$A$1", "B1", {{"B1", ""}}, 0, 0, 0,
       "=[$A]$A$1"},
      // Layers move as the other parts do.
      {"relative layer, moved alone", FOR_MOVE, "=[C]B1", "A1", {{"A1", ""}}, 0, 0, 1, "=[C]B1"},

      // The cell stays: references into the block follow it with every part.
      {"relative follows", REFERENCES_TO, "=A1*2", "C5", {{"A1", "A3"}}, 0, 2, 0, "=C1*2"},
      {"absolute follows", REFERENCES_TO, "=[$A]$A$2", "C5", {{"A1", "A3"}}, 3, 0, 0,
       "=[$A]$A$5"},
      {"outside the block stays", REFERENCES_TO, "=A4+B1", "C5", {{"A1", "A3"}}, 1, 0, 0, nullptr},
      {"range wholly inside follows", REFERENCES_TO, "=SUM(A1:A3)", "C5", {{"A1", "A3"}}, 1, 0,
       0, "=SUM(A2:A4)"},
      {"range partly inside stays", REFERENCES_TO, "=SUM(A1:A3)", "C5", {{"A1", "A2"}}, 1, 0, 0,
       nullptr},
      {"range inside the second pair", REFERENCES_TO, "=SUM(D1:D2)", "A9",
       {{"A1", "B2"}, {"D1", "E5"}}, 0, 3, 0, "=SUM(G1:G2)"},
      {"range of one cell on a one-cell block", REFERENCES_TO, "=SUM(B2:B2)", "A9",
       {{"B2", ""}}, 1, 1, 0, "=SUM(C3:C3)"},
      {"only the references inside follow", REFERENCES_TO, "=A1+A9+SUM(A2:A3)", "C5",
       {{"A1", "A3"}}, 0, 1, 0, "=B1+A9+SUM(B2:B3)"},
      {"same cell on another layer stays", REFERENCES_TO, "=[B]A1", "C5", {{"A1", "A3"}}, 1, 0,
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAddress cell = at(c.cell);
    Moved moved(c.moved);
    std::vector<uint8_t> code = compile(c.formula, cell);
    Outcome o = run(c.rule, code, cell, &moved.range, c.rows, c.cols, c.layers);
    ASSERT_EQ(o.error, 0);
    if (c.expected == nullptr) {
      EXPECT_FALSE(o.changed);
      continue;
    }
    ASSERT_TRUE(o.changed);
    MAddress place = cell;
    if (c.rule == FOR_MOVE) place.offset(c.rows, c.cols, c.layers);
    EXPECT_EQ(print(o.code, place), c.expected);
    EXPECT_EQ(o.code, compile(c.expected, place));
  }
}

// Every reference of a formula, resolved against the cell it is read from: its corners (the
// second empty for a single address) and flags.
struct Ref {
  MAddress first;
  MAddress second;
  bool isRange;
};

std::vector<Ref> referencesOf(const std::vector<uint8_t>& code, const MAddress& cell) {
  std::vector<Ref> refs;
  int length = static_cast<int>(code.size());
  for (int pos = 2; pos > 0 && pos < length;) {
    int op = readCodeU16(code.data() + pos);
    int end = nextTokenPos(op, code.data(), pos + 2, length);
    if (end < 0) break;
    Ref r{MAddress(), MAddress(), isRangeOpcode(op)};
    if (isAddressOpcode(op)) decodeAddressByOpcode(code.data(), pos + 2, op, r.first);
    if (r.isRange) decodeRangeOperand(code.data(), pos + 2, op, r.first, r.second);
    if (isAddressOpcode(op) || r.isRange) {
      r.first.doMerge(&cell);
      r.second.doMerge(&cell);
      refs.push_back(r);
    }
    pos = end;
  }
  return refs;
}

TEST_F(RefRewrite, MovedBlocksKeepEveryFormulaOnItsData) {
  // Random formulas on a small grid of three layers, blocks moved by random offsets that stay
  // on the sheet: afterwards every reference reads the data it read before, wherever that
  // data went.
  std::mt19937 random(20261221);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto cellIn = [&]() { return MAddress(pick(0, 12), pick(0, 8), pick(0, 2)); };
  // A reference from cell to target with random absolute parts.
  auto refTo = [&](const MAddress& cell, const MAddress& target) {
    MAddress a(0, 0, 0);
    bool rowAbs = pick(0, 1) != 0, colAbs = pick(0, 1) != 0, layerAbs = pick(0, 3) == 0;
    a.row = rowAbs ? target.row : static_cast<int32_t>((target.row - cell.row) & 0xFFFFFF);
    a.setCol(colAbs ? target.col : (target.col - cell.col) & 0xFFFF);
    a.setLayer(layerAbs ? target.getLayer() : (target.getLayer() - cell.getLayer()) & 0xFFF);
    a.setRowAbs(rowAbs);
    a.setColAbs(colAbs);
    a.setLayerAbs(layerAbs);
    return a;
  };
  int followed = 0, stayed = 0, moves = 0;
  for (int round = 0; round < 1000; ++round) {
    MAddress min = cellIn(), max = cellIn();
    sortAddresses(min, max);
    MRange block;
    block.init(&min, &max);
    int rows = pick(-6, 6), cols = pick(-4, 4), layers = pick(-1, 1);
    if (checkMoveDestination(&block, rows, cols, layers) != 0) {
      block._free();
      continue;
    }
    // Half of the cells and targets are drawn from the block itself.
    auto inBlock = [&]() {
      return MAddress(pick(min.row, max.row), pick(min.col, max.col),
                      pick(min.getLayer(), max.getLayer()));
    };
    auto anywhere = [&]() { return pick(0, 1) != 0 ? inBlock() : cellIn(); };
    MAddress cell = anywhere();
    MCodeWriter w;
    int count = pick(1, 4);
    for (int i = 0; i < count; ++i) {
      if (pick(0, 1) != 0)
        w.putAddress(refTo(cell, anywhere()));
      else
        w.putRange(refTo(cell, anywhere()), refTo(cell, anywhere()));
      w.putNumber(i);
    }
    int n = 0;
    uint8_t* raw = w.finish(&n);
    ASSERT_NE(raw, nullptr);
    std::vector<uint8_t> code(raw, raw + n);
    MFree(raw);

    bool inside = block.inRange(&cell) != 0;
    Outcome o = run(inside ? FOR_MOVE : REFERENCES_TO, code, cell, &block, rows, cols, layers);
    ASSERT_EQ(o.error, 0);
    MAddress place = cell;
    if (inside) place.offset(rows, cols, layers);
    std::vector<Ref> before = referencesOf(code, cell);
    std::vector<Ref> after = referencesOf(o.changed ? o.code : code, place);
    ASSERT_EQ(before.size(), after.size());
    if (inside) {
      EXPECT_TRUE(o.changed);
    }
    auto follow = [&](MAddress t) {
      t.offset(rows, cols, layers);
      return t;
    };
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " reference " << i);
      const Ref& b = before[i];
      const Ref& a = after[i];
      EXPECT_EQ(a.first.getFlags(), b.first.getFlags());
      EXPECT_EQ(a.second.getFlags(), b.second.getFlags());
      bool firstIn = block.inRange(&b.first) != 0;
      bool secondIn = b.isRange && block.inRange(&b.second) != 0;
      if (inside || !b.isRange) {
        // Each corner on its own.
        EXPECT_TRUE(a.first.sameCell(firstIn ? follow(b.first) : b.first));
        if (b.isRange) {
          EXPECT_TRUE(a.second.sameCell(secondIn ? follow(b.second) : b.second));
        }
        (firstIn ? followed : stayed)++;
      } else {
        // The whole range or nothing.
        bool whole = firstIn && secondIn;
        EXPECT_TRUE(a.first.sameCell(whole ? follow(b.first) : b.first));
        EXPECT_TRUE(a.second.sameCell(whole ? follow(b.second) : b.second));
        (whole ? followed : stayed)++;
      }
    }
    if (!inside) {
      bool any = false;
      for (const Ref& b : before)
        any = any || (b.isRange ? block.inRange(&b.first) && block.inRange(&b.second)
                                : block.inRange(&b.first));
      EXPECT_EQ(o.changed, any);
    }
    ++moves;
    block._free();
  }
  // The rounds met both outcomes often enough to mean something.
  EXPECT_GT(moves, 400);
  EXPECT_GT(followed, 300);
  EXPECT_GT(stayed, 300);
}

TEST_F(RefRewrite, LayerMovesFollowAcrossLayers) {
  // A block on layer B moves to layer C; a formula on layer A reads into it.
  MAddress cell = at("C5", 0);
  Moved moved(Pairs{{"A1", "B2"}}, 1);
  Outcome o = run(REFERENCES_TO, compile("=[B]A1+[B]$B$2+B2", cell), cell, &moved.range, 0, 0, 1);
  ASSERT_EQ(o.error, 0);
  ASSERT_TRUE(o.changed);
  EXPECT_EQ(print(o.code, cell), "=[C]A1+[C]$B$2+B2");

  // A formula inside that block moves with it: its relative layer offset to layer A grows.
  MAddress inside = at("A1", 1);
  Outcome m = run(FOR_MOVE, compile("=[A]C5+B2", inside), inside, &moved.range, 0, 0, 1);
  ASSERT_EQ(m.error, 0);
  MAddress place = inside;
  place.offset(0, 0, 1);
  EXPECT_EQ(print(m.code, place), "=[A]C5+B2");
  EXPECT_EQ(m.code, compile("=[A]C5+B2", place));
}

TEST_F(RefRewrite, AddressesTakeTheirNewSmallestForm) {
  // A1 reads B1 one column to the right (the two-byte form); moved 300 rows down alone, the
  // row offset -300 needs the four-byte relative form.
  MAddress a1 = at("A1");
  Moved alone(Pairs{{"A1", ""}});
  std::vector<uint8_t> code = compile("=B1", a1);
  ASSERT_EQ(readCodeU16(code.data() + 2), theOP_ADDRESS0);
  Outcome grown = run(FOR_MOVE, code, a1, &alone.range, 300, 0, 0);
  ASSERT_EQ(grown.error, 0);
  ASSERT_EQ(grown.code.size(), code.size() + 2);
  EXPECT_EQ(readCodeU16(grown.code.data() + 2), theOP_ADDRESS1);
  EXPECT_EQ(print(grown.code, at("A301")), "=B1");

  // And back: from A301, moved up again, the offset fits the two-byte form once more.
  Outcome shrunk = run(FOR_MOVE, grown.code, at("A301"), &alone.range, -300, 0, 0);
  ASSERT_EQ(shrunk.error, 0);
  EXPECT_EQ(shrunk.code, code);

  // Offsets given in the part widths mean the same as signed ones.
  Outcome wide = run(FOR_MOVE, grown.code, at("A301"), &alone.range, 0xFFFFFF - 299, 0, 0);
  EXPECT_EQ(wide.code, code);
}

TEST_F(RefRewrite, EveryOtherOperandIsCopiedUnchanged) {
  // Texts of both paddings, numbers of every width, an array constant, a named range, an
  // add-in call, prefix operators and functions with argument counts around the references.
  const char* before =
      "=IF(A1>1,\"ab\"&\"abc\",SUM(A1:A2,1,100000,0.5,0.1,{1,\"x\";2,3}))+-B1+myname+"
      "Myaddin(A2,\"q\")";
  const char* after =
      "=IF(A4>1,\"ab\"&\"abc\",SUM(A4:A5,1,100000,0.5,0.1,{1,\"x\";2,3}))+-B1+myname+"
      "Myaddin(A5,\"q\")";
  MAddress cell = at("F9");
  Moved moved(Pairs{{"A1", "A2"}});
  std::vector<uint8_t> code = compile(before, cell);
  // The code holds every kind of operand that is copied through.
  std::vector<int> opcodes;
  for (int pos = 2; pos > 0 && pos < static_cast<int>(code.size());) {
    int op = readCodeU16(code.data() + pos);
    opcodes.push_back(op);
    pos = nextTokenPos(op, code.data(), pos + 2, static_cast<int>(code.size()));
  }
  for (int op : {theOP_TEXT, theOP_ARRAY, theOP_LABEL, theOP_ADDIN, theOP_INT16, theOP_INT32,
                 theOP_SINGLE, theOP_DOUBLE, theOP_NEGATE})
    EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), op), opcodes.end()) << op;
  Outcome o = run(REFERENCES_TO, code, cell, &moved.range, 3, 0, 0);
  ASSERT_EQ(o.error, 0);
  ASSERT_TRUE(o.changed);
  EXPECT_EQ(print(o.code, cell), after);
  EXPECT_EQ(o.code, compile(after, cell));
}

TEST_F(RefRewrite, FormulasWithoutReferencesKeepTheirCode) {
  MAddress cell = at("B2");
  Moved moved(Pairs{{"A1", "C3"}});
  std::vector<uint8_t> code = compile("=1+2*PI-\"x\"", cell);
  for (Rule rule : {FOR_MOVE, REFERENCES_TO}) {
    Outcome o = run(rule, code, cell, &moved.range, 1, 1, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_FALSE(o.changed);
  }
  // A cell without a formula: nothing to do.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  int length = -1;
  EXPECT_EQ(rewriteForMove(nullptr, 0, cell, &moved.range, 1, 0, 0, &out, &length), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(RefRewrite, ReferencesNeverLeaveTheSheet) {
  struct Refusal {
    const char* name;
    Rule rule;
    const char* formula;
    MAddress cell;
    std::vector<std::pair<std::string, std::string>> moved;
    int rows, cols, layers;
  };
  const std::vector<Refusal> cases = {
      {"above row 1", REFERENCES_TO, "=A1", at("C5"), {{"A1", "A3"}}, -1, 0, 0},
      {"left of column A", REFERENCES_TO, "=$A$2", at("C5"), {{"A1", "A3"}}, 0, -1, 0},
      {"below the last row", REFERENCES_TO, "=A3", at("C5"), {{"A1", "A3"}}, theMAXROW, 0, 0},
      // Every column past the last one, the row-block marker columns 63001 and 63002 included.
      {"past the last column", REFERENCES_TO, "=SUM(A1:A3)", at("C5"), {{"A1", "A3"}}, 0,
       theMAXCOL + 1, 0},
      {"a column offset that would wrap", REFERENCES_TO, "=A1", at("C5"), {{"A1", "A3"}}, 0,
       0xFFFF, 0},
      {"past the last layer", REFERENCES_TO, "=A1", at("C5"), {{"A1", "A3"}}, 0, 0, theMAXLAYER + 1},
      {"before layer A", REFERENCES_TO, "=A1", at("C5"), {{"A1", "A3"}}, 0, 0, -1},
      {"the cell itself leaves", FOR_MOVE, "=Z9", at("A1"), {{"A1", ""}}, -1, 0, 0},
      {"a target moving with it leaves", FOR_MOVE, "=$A$1", at("B1"), {{"A1", "B1"}}, 0, -1, 0},
      {"one range corner leaves", FOR_MOVE, "=SUM(A1:B2)", at("D4"), {{"A1", "A1"}, {"D4", ""}},
       0, -1, 0},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Moved moved(c.moved);
    std::vector<uint8_t> code = compile(c.formula, c.cell);
    Outcome o = run(c.rule, code, c.cell, &moved.range, c.rows, c.cols, c.layers);
    EXPECT_EQ(o.error, MERR_BEYOND_SHEET);
    EXPECT_FALSE(o.changed);
  }

  // The edges themselves are on the sheet.
  MAddress cell = at("C5");
  Moved first(Pairs{{"A1", "A1"}});
  Outcome toEdge = run(REFERENCES_TO, compile("=A1", cell), cell, &first.range, theMAXROW,
                       theMAXCOL, theMAXLAYER);
  ASSERT_EQ(toEdge.error, 0);
  MAddress corner(theMAXROW, theMAXCOL, theMAXLAYER);
  MAddress rel = corner;
  rel.offset(-cell.row, -cell.col, 0);
  MCodeWriter w;
  w.putAddress(rel);
  int n = 0;
  uint8_t* expected = w.finish(&n);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(toEdge.code, std::vector<uint8_t>(expected, expected + n));
  MFree(expected);
}

TEST_F(RefRewrite, CheckMoveDestination) {
  struct Dest {
    std::vector<std::pair<std::string, std::string>> pairs;
    int rows, cols, layers;
    int expected;
  };
  const std::vector<Dest> cases = {
      {{{"A1", "A3"}}, 1, 0, 0, 0},
      {{{"A1", "A3"}}, -1, 0, 0, MERR_BEYOND_SHEET},
      {{{"A1", "A3"}}, 0xFFFFFF, 0, 0, MERR_BEYOND_SHEET},  // -1 in the row width
      {{{"A1", "A3"}}, theMAXROW - 2, 0, 0, 0},
      {{{"A1", "A3"}}, theMAXROW - 1, 0, 0, MERR_BEYOND_SHEET},
      {{{"A1", ""}}, 0, theMAXCOL, theMAXLAYER, 0},
      {{{"B1", ""}}, 0, theMAXCOL, 0, MERR_BEYOND_SHEET},
      {{{"A1", ""}}, 0, 0, theMAXLAYER + 1, MERR_BEYOND_SHEET},
      {{{"A1", "A1"}, {"C3", "D4"}}, 0, theMAXCOL - 2, 0, MERR_BEYOND_SHEET},
      {{{"A1", "A1"}, {"C3", "D4"}}, 0, theMAXCOL - 3, 0, 0},
      // Corners given the wrong way round are the same block.
      {{{"A3", "A1"}}, -1, 0, 0, MERR_BEYOND_SHEET},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Moved moved(cases[i].pairs);
    EXPECT_EQ(checkMoveDestination(&moved.range, cases[i].rows, cases[i].cols, cases[i].layers),
              cases[i].expected);
  }
  EXPECT_EQ(checkMoveDestination(nullptr, -5, 0, 0), 0);
}

TEST_F(RefRewrite, DamagedCodeIsRefusedWithoutReadingPastIt) {
  MAddress cell = at("C5");
  Moved moved(Pairs{{"A1", "A3"}});
  std::vector<uint8_t> sound = compile(
      "=SUM(A1:A2,{1,\"abc\";2,3},\"text\",1.5,B1)+myname+Myaddin(A2)-(A1)", cell);
  ASSERT_EQ(checkFormulaCode(sound.data(), static_cast<int>(sound.size())), 1);

  // Every shorter length word, in a block cut to that length: refused exactly when the code
  // checker refuses it, and never read beyond the block.
  for (int len = 0; len <= static_cast<int>(sound.size()); ++len) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> cut(sound.begin(), sound.begin() + len);
    if (len >= 2) writeCodeU16(cut.data(), len);
    bool soundCut = len >= 2 && checkFormulaCode(cut.data(), len) == 1;
    for (Rule rule : {FOR_MOVE, REFERENCES_TO}) {
      Outcome o = run(rule, cut.data(), len, cell, &moved.range, 1, 0, 0);
      if (soundCut) {
        EXPECT_EQ(o.error, 0);
      } else {
        EXPECT_EQ(o.error, theERR_DAMAGED_FORMULA);
        EXPECT_FALSE(o.changed);
      }
    }
  }

  // A length word beyond the block, below 2, and tokens cut short by the length word.
  const std::vector<std::vector<uint8_t>> damaged = {
      {0x08, 0x00, 0x85, 0x01},                          // length 8 in a 4-byte block
      {0x01, 0x00},                                      // length 1
      {0x00, 0x00},                                      // length 0
      {0x06, 0x00, 0x12, 0x00, 0x00, 0x00},              // form-4 address with 2 of 8 bytes
      {0x06, 0x00, 0x42, 0x00, 0x00, 0x00},              // range with 2 of 16 bytes
      {0x08, 0x00, 0x0D, 0x00, 'a', 'b', 'c', 'd'},      // text without its NUL
      {0x07, 0x00, 0x85, 0x01, 0x00, 0x00, 0x00},        // an odd byte left over
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    for (Rule rule : {FOR_MOVE, REFERENCES_TO}) {
      Outcome o = run(rule, damaged[i].data(), static_cast<int>(damaged[i].size()), cell,
                      &moved.range, 1, 0, 0);
      EXPECT_EQ(o.error, theERR_DAMAGED_FORMULA);
      EXPECT_FALSE(o.changed);
    }
  }
}

TEST_F(RefRewrite, CodeThatWouldGrowTooLongIsRefused) {
  // Near the length limit with two-byte addresses: moved far away alone, each address needs
  // the four-byte form and the code no longer fits its length word.
  MCodeWriter w;
  MAddress right(0, 1, 0);  // one column to the right
  int tokens = 0;
  while (w.length() + 4 <= theMAXCODELENGTH) {
    w.putAddress(right);
    ++tokens;
  }
  int n = 0;
  uint8_t* code = w.finish(&n);
  ASSERT_NE(code, nullptr);
  ASSERT_GT(tokens, 1000);
  MAddress cell = at("A1");
  Moved alone(Pairs{{"A1", ""}});
  Outcome o = run(FOR_MOVE, code, n, cell, &alone.range, 1000, 0, 0);
  EXPECT_EQ(o.error, theERR_CODE_TOO_LONG);
  EXPECT_FALSE(o.changed);
  // A short move keeps the form and passes.
  Outcome near = run(FOR_MOVE, code, n, cell, &alone.range, 100, 0, 0);
  EXPECT_EQ(near.error, 0);
  EXPECT_EQ(static_cast<int>(near.code.size()), n);
  MFree(code);
}

}  // namespace
