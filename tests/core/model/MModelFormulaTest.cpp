// The formula engine over the model's own row store: the inline reads and range walks that
// the model lends (getRowWalk) give exactly what the model's calls give, cell by cell and
// range by range, with pending flags and in every check mode.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaCompiler.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MValueArray.h"
#include "model/MCell.h"
#include "model/MRowStore.h"

using namespace modeltest;

namespace {

// The evaluator's side of a workbook over the model: reads go to the model, code and results
// to the store's cell records.  With lend the model's store is handed on for inline reads;
// without, every read is one of the model's calls.
class ModelEval : public MEvalModel {
 public:
  ModelEval(MModel* m, bool lend) : model(m), lend(lend) {}
  const MCell* findCell(const MAddress& at) const override { return model->findCell(at); }
  void getCellValue(const MCell* c, MCellValue& out) const override { model->getCellValue(c, out); }
  bool isCellPending(const MCell* c) const override { return model->isCellPending(c); }
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit, void* context) const override {
    return model->forEachCell(first, last, visit, context);
  }
  int getLayerCount() const override { return model->getLayerCount(); }
  const char* getLayerName(int layer) const override {
    return static_cast<const MFormulaModel*>(model)->getLayerName(layer);
  }
  const MRange* findLabelWithHint(const char* name, int hint, int* index) const override {
    return model->findLabelWithHint(name, hint, index);
  }
  const MRowWalkView* getRowWalk() const override { return lend ? model->getRowWalk() : nullptr; }
  const MAddress& getCellAddress(const MCell* c) const override { return c->address; }
  uint8_t* getFormulaCode(const MCell* c) const override { return const_cast<MCell*>(c)->getFormula(); }
  void setErrorValue(MCell* c, int v) override { c->setErrorValue(v); }
  void setStringValue(MCell* c, const char* t) override { c->setStringValue(t); }
  void setNumberValue(MCell* c, double v) override { c->setNumberValue(v); }
  void setValueArray(MCell* c, const MValueArray* a) override { c->setValueArray(a); }
  MVornModel* getFacade() const override { return nullptr; }

  MModel* model;
  bool lend;
};

// What an evaluation left: its result and the cell's value.
struct Outcome {
  int result = -1;
  int kind = -1;
  int code = 0;
  double number = 0.0;
  std::string text;
  std::string array;  // the array's text form
};

std::string describe(const Outcome& o) {
  return "result " + std::to_string(o.result) + " kind " + std::to_string(o.kind) + " code " +
         std::to_string(o.code) + " number " + std::to_string(o.number) + " text '" + o.text + "' array " + o.array;
}

class StoreWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sortFuncTables(); }

  void SetUp() override {
    text(0, 0, 0, "3");  // A1
    text(0, 1, 0, "x");  // A2
    number(0, 2, 0, 4);  // A3
    cell(0, 4, 0);       // A5: a record without value
    number(0, 8, 0, -1.5);  // A9 (rows 6-8 have no block)
    number(0, 0, 1, 1);     // B1
    cell(0, 1, 1)->setErrorValue(14);  // B2
    number(0, 2, 1, 2);     // B3
    MValueArray a;
    a.setNumber(0, 0, 100, 0);
    cell(0, 0, 2)->setValueArray(&a);  // C1 holds an array
    number(0, 2, 2, 6);                // C3
    number(0, 1, 4, 7);                // E2 (B2..D2 of row 2 are empty records)
    number(1, 0, 0, 10);               // layer B: A1 10, A2 "5", B2 20
    text(1, 1, 0, "5");
    number(1, 1, 1, 20);
  }

  MCell* cell(int layer, int row, int col) {
    MAddress at(row, col, layer);
    return m.getOrCreateCell(&at, nullptr, 0);
  }
  void number(int layer, int row, int col, double v) { cell(layer, row, col)->setNumberValue(v); }
  void text(int layer, int row, int col, const char* t) { cell(layer, row, col)->setStringValue(t); }

  // Puts the formula into Z100 of layer A.
  bool formula(const char* t) {
    MAddress at(99, 25, 0);
    int length = 0, error = 0, s = 0, e = 0;
    uint8_t* code = compileFormula(&m, t, at, 0, &length, &error, &s, &e);
    EXPECT_NE(code, nullptr) << t << " gives compiler error " << error;
    if (code == nullptr) return false;
    cell(0, 99, 25)->setFormulaCode(code);
    return true;
  }
  void code(MCodeWriter& w) {
    int length = 0;
    uint8_t* c = w.finish(&length);
    ASSERT_NE(c, nullptr);
    cell(0, 99, 25)->setFormulaCode(c);
  }

  Outcome evaluate(bool lend, int checkMode) {
    ModelEval eval(&m, lend);
    auto stack = std::make_unique<MStack>(nullptr, &eval);
    MCell* c = cell(0, 99, 25);
    c->setErrorValue(0);
    Outcome o;
    o.result = evaluateFormula(c, &eval, stack.get(), nullptr, checkMode);
    o.kind = c->getKind();
    if (o.kind == MCell::KIND_ERROR) o.code = c->getErrorCode();
    if (o.kind == MCell::KIND_NUMBER) o.number = c->getNumber();
    if (o.kind == MCell::KIND_STRING) o.text = c->getString();
    if (o.kind == MCell::KIND_ARRAY) {
      char* t = nullptr;
      int capacity = 0;
      c->getArray()->appendText(&t, &capacity);
      o.array = t != nullptr ? t : "";
      MFree(t);
    }
    return o;
  }

  // The outcome through the inline reads, after checking that the model's calls agree.
  Outcome both(int checkMode, const std::string& what) {
    Outcome slow = evaluate(false, checkMode);
    Outcome fast = evaluate(true, checkMode);
    EXPECT_EQ(describe(fast), describe(slow)) << what << " in check mode " << checkMode;
    return fast;
  }

  TestModel m;
};

TEST_F(StoreWalk, InlineReadsGiveWhatTheModelsCallsGive) {
  struct Case {
    const char* text;
    int kind;  // of the stored value
    double number;
    int code;
  } cases[] = {
      {"=SUM(A1:A3)", MCell::KIND_NUMBER, 7, 0},
      {"=COUNT(A3:A1)", MCell::KIND_NUMBER, 2, 0},
      {"=AVG(A1:A9)", MCell::KIND_NUMBER, (3 + 4 - 1.5) / 3, 0},
      {"=MIN(A1:A9)", MCell::KIND_NUMBER, -1.5, 0},
      {"=MAX(A3:C3)", MCell::KIND_NUMBER, 6, 0},
      {"=PROD(A1:A9)", MCell::KIND_NUMBER, -18, 0},
      {"=VARP(A1:A3)", MCell::KIND_NUMBER, 0.25, 0},
      {"=SUM(C1:E3)", MCell::KIND_NUMBER, 13, 0},  // the array cell is skipped
      {"=COUNT(D1:D9)", MCell::KIND_NUMBER, 0, 0},  // only empty records
      {"=SUM(A1:E9)", MCell::KIND_ERROR, 0, 14},
      {"=SUM(B1:B3)", MCell::KIND_ERROR, 0, 14},
      {"=SUM(B3:E99)", MCell::KIND_NUMBER, 8, 0},
      {"=A3*2+SIN(A3)", MCell::KIND_NUMBER, 8 + std::sin(4.0), 0},
      {"=A1+A2+A5+A7", MCell::KIND_NUMBER, 3, 0},  // "x", an empty record, a missing cell
      {"=B2+1", MCell::KIND_ERROR, 0, 14},
      {"=C1*2", MCell::KIND_NUMBER, 200, 0},
      {"=A1&A3&A7", MCell::KIND_STRING, 0, 0},
      {"=SUMPRODUCT(A1:A3,A1:A3)", MCell::KIND_NUMBER, 25, 0},
      {"=SUMPRODUCT(A1:C3,A1:C3)", MCell::KIND_ERROR, 0, 14},
      {"=A1:B3", MCell::KIND_ARRAY, 0, 0},  // flattened into the cell
      {"=A8", MCell::KIND_ERROR, 0, 0},
  };
  for (const Case& c : cases) {
    if (!formula(c.text)) continue;
    for (int mode : {0, 1, 2, 3}) {
      Outcome o = both(mode, c.text);
      EXPECT_EQ(o.result, 1) << c.text << " mode " << mode;
      EXPECT_EQ(o.kind, c.kind) << c.text;
      if (c.kind == MCell::KIND_NUMBER) {
        EXPECT_NEAR(o.number, c.number, 1e-12) << c.text;
      } else if (c.kind == MCell::KIND_ERROR) {
        EXPECT_EQ(o.code, c.code) << c.text;
      }
    }
  }
  formula("=A1&A3&A7");
  EXPECT_EQ(both(0, "concatenation").text, "34");
}

// The lookups' scan of a line, inline over the store, against the walk through the model's
// calls: the same match, or the same last smaller number, for every key and line.
TEST_F(StoreWalk, LookupScansOfTheStoreGiveWhatTheModelsCallsGive) {
  MValueArray hundred;
  hundred.setNumber(0, 0, 100, 0);
  MValueArray other;
  other.setNumber(0, 0, 101, 0);
  auto number = [](double v) {
    MLookupKey k;
    k.kind = MLookupKey::NUMBER;
    k.number = v;
    return k;
  };
  auto text = [](const char* t) {
    MLookupKey k;
    k.kind = MLookupKey::TEXT;
    k.text = t;
    return k;
  };
  auto array = [](const MValueArray* a) {
    MLookupKey k;
    k.kind = MLookupKey::ARRAY;
    k.array = a;
    return k;
  };
  const MLookupKey keys[] = {number(3),    number(4),     number(2.5),    number(-1.5), number(-5),
                             number(1e300), number(4 + 1e-13), text("x"),   text("X"),    text("3"),
                             text("5"),    text(""),      array(&hundred), array(&other)};
  struct Line {
    MAddress first, last;
  } lines[] = {
      {MAddress(0, 0, 0), MAddress(9, 0, 0)},    // A1..A10, with rows that have no block
      {MAddress(0, 1, 0), MAddress(2, 1, 0)},    // B1..B3, an error cell between
      {MAddress(0, 2, 0), MAddress(2, 2, 0)},    // C1..C3, an array cell first
      {MAddress(0, 0, 0), MAddress(0, 4, 0)},    // A1..E1, a row
      {MAddress(1, 0, 0), MAddress(1, 9, 0)},    // A2..J2, empty records and a short block
      {MAddress(3, 0, 0), MAddress(32766, 0, 0)},  // from A4 to the last row
      {MAddress(0, 0, 0), MAddress(1, 0, 1)},    // [A]A1..[B]A2, two layers
      {MAddress(1, 1, 0), MAddress(1, 1, 1)},    // [A]B2..[B]B2
  };
  int matches = 0;
  for (const Line& line : lines) {
    for (const MLookupKey& key : keys) {
      MLookupResult inline_, called;
      m.scanLookupLine(line.first, line.last, key, inline_);
      m.MEvalModel::scanLookupLine(line.first, line.last, key, called);
      std::string what = "line from row " + std::to_string(line.first.row) + " col " + std::to_string(line.first.col) +
                         ", key kind " + std::to_string(key.kind) + " number " + std::to_string(key.number);
      EXPECT_EQ(inline_.found, called.found) << what;
      EXPECT_EQ(inline_.candidate, called.candidate) << what;
      if (called.found || called.candidate) {
        EXPECT_TRUE(inline_.at.sameCell(called.at)) << what;
        matches += called.found ? 1 : 0;
      }
    }
  }
  EXPECT_GT(matches, 5);  // the table holds matches, not only misses
}

TEST_F(StoreWalk, RangesAcrossLayersWalkEveryLayer) {
  struct Case {
    MAddress first, second;
    int opcode;
    int kind;
    double number;
  };
  auto at = [](int row, int col, int layer) {
    MAddress a(row, col, layer);
    a.setRowAbs(true);
    a.setColAbs(true);
    a.setLayerAbs(true);
    return a;
  };
  const Case cases[] = {
      {at(1, 1, 1), at(0, 0, 0), 39, MCell::KIND_ERROR, 14},  // far corner first; B2 holds 14
      {at(0, 0, 0), at(0, 2, 1), 27, MCell::KIND_NUMBER, 3},  // A1 "3", B1 1 on A; A1 10 on B
      {at(0, 0, 1), at(1, 1, 1), 39, MCell::KIND_NUMBER, 35},
      {at(0, 0, 1), at(1, 1, 5), 39, MCell::KIND_NUMBER, 35},  // layers without rows
  };
  for (const Case& c : cases) {
    MCodeWriter w;
    w.putRange(c.first, c.second);
    w.putFunction(c.opcode, 1);
    code(w);
    for (int mode : {0, 1}) {
      Outcome o = both(mode, "layers");
      EXPECT_EQ(o.kind, c.kind);
      if (c.kind == MCell::KIND_NUMBER) {
        EXPECT_EQ(o.number, c.number);
      } else if (c.kind == MCell::KIND_ERROR) {
        EXPECT_EQ(o.code, static_cast<int>(c.number));
      }
    }
  }
}

// A pending cell inside a range or behind a reference stops the evaluation in check modes 1
// to 3, and mode 3 also stops at a range that reaches past the formula cell.
TEST_F(StoreWalk, PendingCellsStopTheEvaluation) {
  cell(0, 2, 0)->setRecalcMark(true);  // A3
  struct Case {
    const char* text;
    int mode;
    int result;
  } cases[] = {
      {"=SUM(A1:A9)", 0, 1}, {"=SUM(A1:A9)", 1, 0}, {"=SUM(A1:A9)", 2, 0}, {"=SUM(A1:A9)", 3, 0},
      {"=SUM(A4:A9)", 1, 1}, {"=SUM(A4:A9)", 3, 1}, {"=A3+1", 1, 0},       {"=A2+1", 1, 1},
      {"=SUM(A4:Z200)", 3, 0},  // reaches past Z100
      {"=SUM(A4:Z200)", 2, 1},
      // The range holds an error (B2) before the pending cell: the stop wins.
      {"=SUM(A1:C3)", 1, 0},
      {"=COUNT(A1:A9)+SUM(B1:B1)", 1, 0},
      {"=SUMPRODUCT(A1:A3,A1:A3)", 2, 0},
      {"=SUM(A4:A9)+SUM(A1:A9)", 1, 0},
      {"=SUM(A1:A9,A4:A9)", 1, 0},
  };
  for (const Case& c : cases) {
    if (!formula(c.text)) continue;
    Outcome o = both(c.mode, c.text);
    EXPECT_EQ(o.result, c.result) << c.text << " mode " << c.mode;
    if (c.result == 0) {
      EXPECT_EQ(o.kind, MCell::KIND_ERROR) << "nothing stored by " << c.text;
    }
  }
  // Code no compiler writes: a sum without arguments right behind a range does not read the
  // range, which is checked all the same before the addition takes it.
  for (int firstRow : {0, 3}) {
    MCodeWriter w;
    MAddress first(firstRow, 0, 0), last(8, 0, 0);
    for (MAddress* a : {&first, &last}) {
      a->setRowAbs(true);
      a->setColAbs(true);
      a->setLayerAbs(true);
    }
    w.putRange(first, last);
    w.putFunction(39, 0);
    w.putFunction(1, 2);
    code(w);
    EXPECT_EQ(both(1, "a range and SUM()").result, firstRow == 0 ? 0 : 1) << firstRow;
  }
}

}  // namespace
