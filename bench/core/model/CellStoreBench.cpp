// The cell store's hot paths: filling a million numeric cells (and 200,000 formula cells),
// walking every stored cell, and what a cell costs in memory.
#include <benchmark/benchmark.h>

#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MRowStore.h"

namespace {

constexpr int ROWS = 1000;
constexpr int COLS = 1000;  // 1,000,000 numeric cells
constexpr int FORMULA_ROWS = 200;
constexpr int FORMULA_COLS = 1000;  // 200,000 formula cells, on layer 1

// Fills row by row with columns ascending. Row 3, column 4 gets 3 * 0.5 + 4 = 5.5.
void fillNumbers(MRowStore& store) {
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      MAddress a(row, col, 0);
      store.getOrCreateCell(&a, nullptr, 0)->setNumberValue(row * 0.5 + col);
    }
}

void fillFormulas(MRowStore& store) {
  for (int row = 0; row < FORMULA_ROWS; ++row)
    for (int col = 0; col < FORMULA_COLS; ++col) {
      MAddress a(row, col, 1);
      MCell* c = store.getOrCreateCell(&a, nullptr, 0);
      // The code is written operands first, operator last: address, number, then the addition with
      // its operand count of 2. The address is an offset, so the same code serves each column.
      MCodeWriter w;  // the cell to the left plus 1
      MAddress left(0, -1, 0);
      w.putAddress(left);
      w.putNumber(1);
      w.putFunction(theOP_ADD, 2);
      int n = 0;
      c->setFormulaCode(w.finish(&n));
      // The value is stored by hand, as nothing is evaluated here. It agrees with the formula from
      // column 1 on: the left neighbour holds col - 1, and adding 1 gives col.
      c->setNumberValue(col);
    }
}

void BM_FillMillionNumericCells(benchmark::State& state) {
  MModel model(nullptr);
  double bytesPerCell = 0;
  for (auto _ : state) {
    // A new store for each iteration makes every fill start from nothing; the model is shared,
    // since the cells go into the store.
    MRowStore store(&model);
    fillNumbers(store);
    // The size has to be read while the cells still exist, before freeAll. The cast makes the
    // division fractional.
    bytesPerCell = static_cast<double>(store.memoryBytes()) / (ROWS * COLS);
    // Releasing the cells is kept out of the measured fill time.
    state.PauseTiming();
    store.freeAll();
    state.ResumeTiming();
  }
  state.counters["bytes_per_cell"] = bytesPerCell;
  state.counters["sizeof_MCell"] = sizeof(MCell);
  state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_FillMillionNumericCells)->Unit(benchmark::kMillisecond);

void BM_FillFormulaCells(benchmark::State& state) {
  MModel model(nullptr);
  double bytesPerCell = 0;
  for (auto _ : state) {
    MRowStore store(&model);
    fillFormulas(store);
    int codeBytes = 0;
    // Code blocks differ from the store's own memory, so their lengths are added up by walking the
    // cells; cells without a formula are passed over.
    for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c))
      if (c->getFormula() != nullptr) codeBytes += codeLength(c->getFormula());
    // Store bytes, one 16-byte side slot per formula and the code blocks themselves
    // (allocator bookkeeping not counted).
    int64_t slots = static_cast<int64_t>(cellSideSlotsInUse()) * 16;
    // With one slot per formula, the slots come to 200,000 * 16 = 3,200,000 bytes, which adds 16
    // bytes to the figure per cell.
    bytesPerCell = static_cast<double>(store.memoryBytes() + slots + codeBytes) / (FORMULA_ROWS * FORMULA_COLS);
    state.PauseTiming();
    store.freeAll();
    state.ResumeTiming();
  }
  state.counters["bytes_per_formula_cell"] = bytesPerCell;
  state.SetItemsProcessed(state.iterations() * FORMULA_ROWS * FORMULA_COLS);
}
BENCHMARK(BM_FillFormulaCells)->Unit(benchmark::kMillisecond);

void BM_WalkMillionCells(benchmark::State& state) {
  MModel model(nullptr);
  MRowStore store(&model);
  // Filled once before the loop, so the time is that of the walk alone; the walk changes nothing
  // and can be repeated on the same store.
  fillNumbers(store);
  for (auto _ : state) {
    double sum = 0;
    for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c)) sum += c->getNumber();
    // Without a use of the sum the compiler could drop the reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_WalkMillionCells)->Unit(benchmark::kMillisecond);

void BM_FindCell(benchmark::State& state) {
  MModel model(nullptr);
  MRowStore store(&model);
  fillNumbers(store);
  int i = 0;
  for (auto _ : state) {
    // The multipliers scatter the lookups: the first three ask for (0, 0), (919, 729) and (838,
    // 458), so one lookup is not simply the neighbour of the one before.
    const MCell* c = store.findCell(MAddress((i * 7919) % ROWS, (i * 104729) % COLS, 0));
    benchmark::DoNotOptimize(c);
    ++i;
  }
}
BENCHMARK(BM_FindCell);

}  // namespace

BENCHMARK_MAIN();
