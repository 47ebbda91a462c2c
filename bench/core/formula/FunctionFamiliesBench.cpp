// The financial, matrix, database and special functions over a real, started workbook model,
// every formula of a pass evaluated once as a recalculation runs them:
//   - 100,000 cells of =RATE(n,-100,pv), n and pv varying from cell to cell;
//   - MINVERSE of a 100 x 100 range;
//   - 100,000 DSUM cells over a 20-record table with the text pattern "A*";
//   - one DSUM over 32,766 records with a formula criterion;
//   - 100,000 =FEED cells.
// Reports formulas per second.  The program re-runs itself with a private prefix first, so
// that it never touches the feed table of a user's running programs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/MChange.h"
#include "formula/FormulaCompiler.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "vornfeed.h"

namespace {

// Times worksheet functions on real model cells. Each benchmark fills a Sheet with data and
// formulas, checks that everything compiled, then repeats pass(), which evaluates the listed
// formulas under the model's write lock. After the loop it inspects a result cell, so a function
// that yields an error is reported instead of timed as a success. main() restarts the program once
// with its own prefix before any benchmark runs.
class BenchModel : public MModel {
 public:
  BenchModel() : MModel(nullptr) {}
  void setIterations(int, int, MChange*, MJournal*) override {}
};

std::string columnName(int col) {
  std::string s;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}
std::string ref(int col, int row) { return columnName(col) + std::to_string(row + 1); }

// A started model whose cells the benchmark places; formula cells are evaluated in the order
// they were placed.
class Sheet {
 public:
  Sheet() {
    // The tables are sorted before formula() can compile anything, and the model is set up before
    // the first cell is placed.
    sortFuncTables();
    model.setUp(nullptr);
  }
  ~Sheet() { model.cleanUp(nullptr); }
  void number(int row, int col, double v) {
    MAddress a(row, col, 0);
    model.getOrCreateCell(&a, nullptr, 0)->setNumberValue(v);
  }
  void text(int row, int col, const char* t) {
    MAddress a(row, col, 0);
    model.getOrCreateCell(&a, nullptr, 0)->setStringValue(t);
  }
  // A formula cell, kept for the passes when evaluate is set (a criterion is not).
  void formula(int row, int col, const std::string& text, bool evaluate = true) {
    MAddress a(row, col, 0);
    int length = 0, error = 0, s = 0, e = 0;
    uint8_t* code = compileFormula(&model, text.c_str(), a, 0, &length, &error, &s, &e);
    if (code == nullptr) {
      // A failure is only noted here; the benchmarks test ok once, after placing their cells and
      // before timing.
      ok = false;
      return;
    }
    MCell* c = model.getOrCreateCell(&a, nullptr, 0);
    c->setFormulaCode(code);
    // The address is kept, not the cell pointer, because creating further cells may move existing
    // ones. Each pass looks the cell up again, and that lookup is part of the measured time.
    if (evaluate) formulas.push_back(a);
  }
  bool pass() {
    // Made on the first pass, so that one iteration also pays for it; later passes reuse it.
    if (stack == nullptr) stack = std::make_unique<MStack>(nullptr, &model);
    model.lock.writeLock();
    bool good = true;
    for (const MAddress& a : formulas)
      if (evaluateFormula(model.findCell(a), &model, stack.get(), &changes, 0) != 1) good = false;
    model.lock.writeUnlock();
    // Emptied after each pass so that recorded changes do not pile up over the iterations.
    changes.reset();
    return good;
  }
  MCell* cell(int row, int col) { return model.findCell(MAddress(row, col, 0)); }

  BenchModel model;
  // Declared after model and so destroyed before it, since the stack was given the model's
  // address.
  std::unique_ptr<MStack> stack;
  MChange changes;
  std::vector<MAddress> formulas;
  bool ok = true;
};

void report(benchmark::State& state, double formulas) {
  state.counters["formulas/s"] =
      benchmark::Counter(formulas * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int kRowsPerBlock = 20000;

void BM_Rate(benchmark::State& state) {
  Sheet sheet;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    // Blocks are three columns wide: n, pv and the formula. The last item, i = 99,999, falls in
    // row 19,999 of block 4, with its formula in column 14.
    int row = i % kRowsPerBlock, col = 3 * (i / kRowsPerBlock);
    // n runs from 12 to 59 and pv from 800 to 1099. Payments total at least 12 * 100 = 1200, more
    // than any pv, so a positive rate exists for each pair.
    sheet.number(row, col, 12 + i % 48);
    sheet.number(row, col + 1, 800 + i % 300);
    sheet.formula(row, col + 2, "=RATE(" + ref(col, row) + ",-100," + ref(col + 1, row) + ")");
  }
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state)
    if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  MCell* last = sheet.cell((n - 1) % kRowsPerBlock, 3 * ((n - 1) / kRowsPerBlock) + 2);
  if (last->getKind() != MCell::KIND_NUMBER) return state.SkipWithError("no rate");
  report(state, n);
}
BENCHMARK(BM_Rate)->Unit(benchmark::kMillisecond);

void BM_Minverse100(benchmark::State& state) {
  Sheet sheet;
  const int n = 100;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) sheet.number(r, c, (r == c ? n : 0.0) + std::sin(r * 7.0 + c * 3.0));
  // Sits in A102, clear of the range A1:CV100, and holds the whole inverse as one array value.
  sheet.formula(n + 1, 0, "=MINVERSE(A1:" + ref(n - 1, n - 1) + ")");
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state)
    if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  if (sheet.cell(n + 1, 0)->getKind() != MCell::KIND_ARRAY) return state.SkipWithError("no inverse");
  report(state, 1);
}
BENCHMARK(BM_Minverse100)->Unit(benchmark::kMicrosecond);

void BM_DsumTextPattern(benchmark::State& state) {
  Sheet sheet;
  sheet.text(0, 0, "Name");
  sheet.text(0, 1, "Amount");
  const char* names[] = {"Apple", "Banana", "Avocado", "Cherry", "Apricot"};
  for (int i = 0; i < 20; ++i) {
    sheet.text(i + 1, 0, names[i % 5]);
    sheet.number(i + 1, 1, i + 1);
  }
  sheet.text(0, 3, "Name");
  sheet.text(1, 3, "A*");
  const int n = 100000;
  for (int i = 0; i < n; ++i)
    sheet.formula(i % kRowsPerBlock, 5 + i / kRowsPerBlock, "=DSUM($A$1:$B$21,2,$D$1:$D$2)");
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state)
    if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  // "A*" matches Apple, Avocado and Apricot, whose amounts are 1, 3, 5, then 6, 8, 10, then 11,
  // 13, 15, then 16, 18, 20: together 126.
  if (sheet.cell(0, 5)->getNumber() != 126) return state.SkipWithError("wrong sum");
  report(state, n);
}
BENCHMARK(BM_DsumTextPattern)->Unit(benchmark::kMillisecond);

void BM_DsumFormulaCriterion(benchmark::State& state) {
  Sheet sheet;
  sheet.text(0, 0, "Name");
  sheet.text(0, 1, "Amount");
  const int records = 32766;
  for (int i = 0; i < records; ++i) sheet.number(i + 1, 1, i % 200);
  sheet.text(0, 3, "Amount");
  // B2 is the first record, and the relative reference lets the test move down the records. The
  // cell is a criterion, so it is left out of the passes.
  sheet.formula(1, 3, "=B2>100", false);
  sheet.formula(0, 5, "=DSUM(A1:B32767,2,D1:D2)");
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state)
    if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  if (sheet.cell(0, 5)->getKind() != MCell::KIND_NUMBER || sheet.cell(0, 5)->getNumber() <= 0)
    return state.SkipWithError("wrong sum");
  report(state, 1);
}
BENCHMARK(BM_DsumFormulaCriterion)->Unit(benchmark::kMillisecond);

void BM_Feed(benchmark::State& state) {
  // Stored before the formulas are evaluated, since they read this entry; 12.5 is exact in binary,
  // so the final check can compare for equality.
  if (setRTFValue("BENCH", "PRICE", 12.5) != 1) return state.SkipWithError("no feed table");
  Sheet sheet;
  const int n = 100000;
  for (int i = 0; i < n; ++i) sheet.formula(i % kRowsPerBlock, i / kRowsPerBlock, "=FEED(\"BENCH\",\"PRICE\")");
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  for (auto _ : state)
    if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  if (sheet.cell(0, 0)->getNumber() != 12.5) return state.SkipWithError("wrong value");
  report(state, n);
}
BENCHMARK(BM_Feed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The variable marks the second run and stops the program from restarting forever.
  if (std::getenv("VORN_FUNCTIONS_BENCH_PRIVATE") == nullptr) {
    std::string prefix = "bench" + std::to_string(getpid()) + "-";
    setenv("VORN_PREFIX", prefix.c_str(), 1);
    setenv("VORN_FUNCTIONS_BENCH_PRIVATE", "1", 1);
    // The new image inherits the environment, so the prefix is set before any of its code runs,
    // static initializers included. The arguments pass through unchanged, keeping the benchmark
    // options. execv returns only on failure, which is why the lines after it report an error.
    execv("/proc/self/exe", argv);
    std::perror("re-running with a private prefix");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
