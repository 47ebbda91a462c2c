// Evaluating compiled formulas over and over on one reused stack: arithmetic on a few
// references, a comparison, a sum over a 1,000-cell column, a named range, and a SAME chain.
// Reports formulas per second.  Recalculation of whole workbooks is measured where the model
// builds them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "formula/FuncTables.h"
#include "formula/FormulaCompiler.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MValueArray.h"


namespace {

// One layer of rows x 8 columns of cells, all holding numbers, plus formula cells.
class GridModel : public MEvalModel {
 public:
  // Evaluates a compiled formula repeatedly against a small in-memory grid that stands behind the
  // evaluator's model interface. GridModel hands out its own Cell records disguised as MCell
  // pointers, and its overrides cast them back to read operands and store results. The benchmarks
  // sort the function tables, compile formulas into cells, then loop over evaluateFormula with one
  // stack and one change record. Compiled code belongs to the cell that holds it and is released
  // by the model's destructor.
  struct Cell {
    MAddress at;
    int kind = MCellValue::NUMBER;
    int code = 0;
    double number = 0.0;
    std::string text;
    uint8_t* formula = nullptr;
  };
  enum { COLS = 8 };

  explicit GridModel(int rows) : rows_(rows), cells_(static_cast<size_t>(rows) * COLS) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < COLS; ++c) {
        Cell& x = at(r, c);
        x.at = MAddress(r, c, 0);
        // Operands can be worked out by hand: A1 is 0, B1 is 0.5, C1 is 1, and A1000 is 999.
        x.number = r + c * 0.5;
      }
    // The label spans B1 to B1000, fixed in row, column and layer, so it names the same cells from
    // any formula. Its values average 499.5 + 0.5 = 500. The end row is a constant and matches the
    // 1000 rows both callers ask for.
    MAddress first(0, 1, 0), last(999, 1, 0);
    for (MAddress* a : {&first, &last}) {
      a->setRowAbs(true);
      a->setColAbs(true);
      a->setLayerAbs(true);
    }
    label_.init(&first, &last);
  }
  ~GridModel() override {
    for (Cell& c : cells_) MFree(c.formula);
    label_._free();
  }

  Cell& at(int r, int c) { return cells_[static_cast<size_t>(r) * COLS + c]; }
  // What lies behind this pointer is a Cell, so it may go only to code that reaches cells through
  // the model's methods. It stays valid because cells_ is not resized after construction.
  MCell* cellAt(int r, int c) { return reinterpret_cast<MCell*>(&at(r, c)); }
  bool setFormula(int r, int c, const char* text) {
    int length = 0, error = 0, s = 0, e = 0;
    // Compiled before the old code is freed, so a text that fails to compile leaves the cell's
    // present formula in place.
    uint8_t* code = compileFormula(this, text, MAddress(r, c, 0), 0, &length, &error, &s, &e);
    if (code == nullptr) return false;
    MFree(at(r, c).formula);
    at(r, c).formula = code;
    return true;
  }

  const MCell* findCell(const MAddress& a) const override {
    if (a.getLayer() != 0 || a.row < 0 || a.row >= rows_ || a.col >= COLS) return nullptr;
    return reinterpret_cast<const MCell*>(&cells_[static_cast<size_t>(a.row) * COLS + a.col]);
  }
  void getCellValue(const MCell* cell, MCellValue& out) const override {
    const Cell* c = reinterpret_cast<const Cell*>(cell);
    out = MCellValue();
    out.kind = c->kind;
    out.code = c->code;
    out.number = c->number;
    // Borrowed from the cell's string: the pointer holds until that cell's text is next changed.
    out.text = c->text.c_str();
  }
  bool isCellPending(const MCell*) const override { return false; }
  // Visits row by row, with the end clamped to the grid. A false return means that the visitor
  // stopped the walk; a range starting on a later layer has nothing to visit and still counts as
  // complete.
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit,
                   void* context) const override {
    if (first.getLayer() > 0) return true;
    int lastRow = last.row < rows_ - 1 ? last.row : rows_ - 1;
    int lastCol = last.col < COLS - 1 ? last.col : COLS - 1;
    for (int r = first.row; r <= lastRow; ++r)
      for (int c = first.col; c <= lastCol; ++c) {
        const Cell& x = cells_[static_cast<size_t>(r) * COLS + c];
        if (!visit(context, x.at, reinterpret_cast<const MCell*>(&x))) return false;
      }
    return true;
  }
  int getLayerCount() const override { return 1; }
  const char* getLayerName(int) const override { return ""; }
  const MRange* findLabelWithHint(const char* name, int, int* index) const override {
    // The comparison ignores case, and this is the one name the model knows. The index is optional
    // and is written only on a match.
    if (MStrCmpCI(name, "column") != 0) return nullptr;
    if (index != nullptr) *index = 0;
    return &label_;
  }
  const MAddress& getCellAddress(const MCell* cell) const override {
    return reinterpret_cast<const Cell*>(cell)->at;
  }
  uint8_t* getFormulaCode(const MCell* cell) const override {
    return reinterpret_cast<const Cell*>(cell)->formula;
  }
  void setErrorValue(MCell* cell, int code) override {
    Cell* c = reinterpret_cast<Cell*>(cell);
    c->kind = MCellValue::CODE;
    // The number field keeps its former value; kind tells readers which field counts.
    c->code = code;
  }
  void setStringValue(MCell* cell, const char* text) override {
    Cell* c = reinterpret_cast<Cell*>(cell);
    c->kind = MCellValue::TEXT;
    c->text = text;
  }
  void setNumberValue(MCell* cell, double v) override {
    Cell* c = reinterpret_cast<Cell*>(cell);
    c->kind = MCellValue::NUMBER;
    c->number = v;
  }
  // Array results are not kept: the cell takes code 30 in their place.
  void setValueArray(MCell* cell, const MValueArray*) override { setErrorValue(cell, 30); }
  MVornModel* getFacade() const override { return nullptr; }

 private:
  int rows_;
  std::vector<Cell> cells_;
  MRange label_;
};

void evaluateRepeatedly(benchmark::State& state, const char* text) {
  sortFuncTables();
  GridModel model(1000);
  // The formula sits in the last column, of rows 10 and on.
  const int col = GridModel::COLS - 1;
  // H11 lies outside columns A to C, which the measured formulas read, so neither the stored
  // result nor the -1 written after each round alters an operand.
  if (!model.setFormula(10, col, text)) {
    state.SkipWithError("formula does not compile");
    return;
  }
  // Created before the loop, so its allocation is not part of the measured time.
  auto stack = std::make_unique<MStack>(nullptr, &model);
  MChange changes;
  MCell* cell = model.cellAt(10, col);
  for (auto _ : state) {
    int r = evaluateFormula(cell, &model, stack.get(), &changes, 0);
    benchmark::DoNotOptimize(r);
    // Make the next store a change, as a recalculation after an edit would.
    model.at(10, col).number = -1;
  }
  // kIsRate divides the count by the elapsed time; one iteration is one formula here.
  state.counters["formulas/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_Arithmetic(benchmark::State& s) { evaluateRepeatedly(s, "=A1*2+B1-C1/4"); }
// A5 + 1 is 5 and B5 is 4.5, so the comparison holds and its result is then joined with a text.
void BM_Comparison(benchmark::State& s) { evaluateRepeatedly(s, "=(A5+1>B5)&\"x\""); }
void BM_Sum1000(benchmark::State& s) { evaluateRepeatedly(s, "=SUM($A$1:$A$1000)"); }
void BM_NamedRangeAverage(benchmark::State& s) { evaluateRepeatedly(s, "=AVG(column)"); }
void BM_Stdev1000(benchmark::State& s) { evaluateRepeatedly(s, "=STDEV($C$1:$C$1000)"); }

void BM_SameChain(benchmark::State& state) {
  sortFuncTables();
  GridModel model(1000);
  // F1 = SAME($F$2)+1, ..., F100 = 1: 100 nested levels per evaluation.
  for (int r = 0; r < 99; ++r) {
    // r counts from 0 and the text from 1, so r + 2 names the row below: r = 98 writes F99, which
    // refers to F100.
    std::string t = "=SAME($F$" + std::to_string(r + 2) + ")+1";
    if (!model.setFormula(r, 5, t.c_str())) {
      state.SkipWithError("chain does not compile");
      return;
    }
  }
  model.setFormula(99, 5, "=1");
  auto stack = std::make_unique<MStack>(nullptr, &model);
  MChange changes;
  for (auto _ : state) {
    // Only F1 is asked for; the rest of the chain is reached through its nested references.
    int r = evaluateFormula(model.cellAt(0, 5), &model, stack.get(), &changes, 0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["formulas/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Arithmetic);
BENCHMARK(BM_Comparison);
BENCHMARK(BM_Sum1000);
BENCHMARK(BM_NamedRangeAverage);
BENCHMARK(BM_Stdev1000);
BENCHMARK(BM_SameChain);
BENCHMARK_MAIN();
