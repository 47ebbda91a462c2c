// The evaluator over a real, started workbook model: a column of numbers in A and formulas
// beside them in B, every formula of a pass evaluated once in storage order, as a
// recalculation runs them (without the recalculation's own list and time slices).
//   - SUM down the column, 1,000 and 20,000 cells;
//   - 200,000 independent formulas =A*2+SIN(A);
//   - a 200,000-long chain =B(n-1)+A(n);
//   - 20,000 expanding sums =SUM(A$1:An) (200 million cell visits a pass).
// Reports formulas per second (and cells per second for the sums).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "formula/FormulaCompiler.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MRowStore.h"

namespace {

class BenchModel : public MModel {
 public:
  BenchModel() : MModel(nullptr) {}
  void setIterations(int, int, MChange*, MJournal*) override {}
};

// A sheet holds 32767 rows, so long lists are laid out in pairs of columns of 20,000 rows:
// item i has its number (i + 1) in column 2p and its formula in column 2p + 1 of row
// i % 20000, p = i / 20000.
constexpr int kRowsPerPair = 20000;
int rowOf(int i) { return i % kRowsPerPair; }
int numberCol(int i) { return 2 * (i / kRowsPerPair); }
std::string name(int col, int row) { return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1); }
// The number and the formula cell of item i, as reference text.
std::string numberOf(int i) { return name(numberCol(i), rowOf(i)); }
std::string formulaCellOf(int i) { return name(numberCol(i) + 1, rowOf(i)); }

// A started model with `count` items.
class Sheet {
 public:
  template <typename Text>
  Sheet(int count, Text formulaOf) : count(count) {
    sortFuncTables();
    model.setUp(nullptr);
    for (int i = 0; i < count; ++i) {
      MAddress a(rowOf(i), numberCol(i), 0);
      model.getOrCreateCell(&a, nullptr, 0)->setNumberValue(i + 1);
    }
    for (int i = 0; i < count; ++i) {
      std::string text = formulaOf(i);
      if (text.empty()) continue;
      MAddress b(rowOf(i), numberCol(i) + 1, 0);
      int length = 0, error = 0, s = 0, e = 0;
      uint8_t* code = compileFormula(&model, text.c_str(), b, 0, &length, &error, &s, &e);
      if (code == nullptr) {
        ok = false;
        continue;
      }
      model.getOrCreateCell(&b, nullptr, 0)->setFormulaCode(code);
    }
    for (int i = 0; i < count; ++i) {
      MCell* c = model.findCell(MAddress(rowOf(i), numberCol(i) + 1, 0));
      if (c != nullptr && c->hasFormula()) formulas.push_back(c);
    }
    stack = std::make_unique<MStack>(nullptr, &model);
  }
  ~Sheet() { model.cleanUp(nullptr); }

  // Every formula once, in list order (pair by pair, top to bottom); false when one stopped.
  bool pass(int checkMode) {
    model.lock.writeLock();
    bool good = true;
    for (MCell* c : formulas)
      if (evaluateFormula(c, &model, stack.get(), &changes, checkMode) != 1) good = false;
    model.lock.writeUnlock();
    changes.reset();
    return good;
  }
  double valueAt(int i) { return model.findCell(MAddress(rowOf(i), numberCol(i) + 1, 0))->getNumber(); }

  BenchModel model;
  std::unique_ptr<MStack> stack;
  MChange changes;
  std::vector<MCell*> formulas;  // list order
  int count;
  bool ok = true;
};

void report(benchmark::State& state, double formulas, double cells) {
  state.counters["formulas/s"] =
      benchmark::Counter(formulas * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (cells > 0)
    state.counters["cells/s"] =
        benchmark::Counter(cells * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SumDownTheColumn(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Sheet sheet(n, [n](int r) { return r == 0 ? "=SUM(A$1:A$" + std::to_string(n) + ")" : std::string(); });
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state) {
    if (!sheet.pass(static_cast<int>(state.range(1)))) return state.SkipWithError("evaluation stopped");
  }
  if (sheet.valueAt(0) != 0.5 * n * (n + 1.0)) return state.SkipWithError("wrong sum");
  report(state, 1, n);
}
BENCHMARK(BM_SumDownTheColumn)->Args({1000, 0})->Args({20000, 0})->Args({20000, 1});

void BM_IndependentSines(benchmark::State& state) {
  Sheet sheet(200000, [](int i) { return "=" + numberOf(i) + "*2+SIN(" + numberOf(i) + ")"; });
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state) {
    if (!sheet.pass(static_cast<int>(state.range(0)))) return state.SkipWithError("evaluation stopped");
  }
  report(state, 200000, 0);
}
BENCHMARK(BM_IndependentSines)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Chain(benchmark::State& state) {
  Sheet sheet(200000, [](int i) {
    return i == 0 ? std::string("=A1") : "=" + formulaCellOf(i - 1) + "+" + numberOf(i);
  });
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state) {
    if (!sheet.pass(static_cast<int>(state.range(0)))) return state.SkipWithError("evaluation stopped");
  }
  if (sheet.valueAt(199999) != 0.5 * 200000.0 * 200001.0) return state.SkipWithError("wrong chain end");
  report(state, 200000, 0);
}
BENCHMARK(BM_Chain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExpandingSums(benchmark::State& state) {
  const int n = 20000;
  Sheet sheet(n, [](int r) { return "=SUM(A$1:A" + std::to_string(r + 1) + ")"; });
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state) {
    if (!sheet.pass(static_cast<int>(state.range(0)))) return state.SkipWithError("evaluation stopped");
  }
  if (sheet.valueAt(n - 1) != 0.5 * n * (n + 1.0)) return state.SkipWithError("wrong sum");
  report(state, n, 0.5 * n * (n + 1.0));
}
BENCHMARK(BM_ExpandingSums)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
