// Moving, copying and sorting a large block: 100,000 cells (10,000 rows of 10 columns), with
// a column of formulas that read their row, and a formula outside the block summing it.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/MRange.h"
#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MModel.h"

namespace {

constexpr int ROWS = 10000;
constexpr int COLS = 10;  // the last column holds formulas

uint8_t* leftPlusOne() {
  MCodeWriter w;  // the cell to the left plus 1
  MAddress left(0, -1, 0);
  w.putAddress(left);
  w.putNumber(1);
  w.putFunction(theOP_ADD, 2);
  int n = 0;
  return w.finish(&n);
}

void fill(MModel& m) {
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      MAddress a(row, col, 0);
      MCell* c = m.getOrCreateCell(&a, nullptr, 0);
      // Scrambled keys so the sort has work to do.
      c->setNumberValue(static_cast<double>((row * 7919) % ROWS) + col);
      if (col == COLS - 1) c->setFormulaCode(leftPlusOne());
    }
  // Outside the block: a reference to its first cell, which must follow every move.
  MAddress outside(0, COLS + 2, 0);
  MCell* c = m.getOrCreateCell(&outside, nullptr, 0);
  MCodeWriter w;
  MAddress first(0, 0, 0);
  first.layer |= MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS;
  w.putAddress(first);
  int n = 0;
  c->setFormulaCode(w.finish(&n));
}

MRange blockAt(int firstRow) {
  MRange r;
  MAddress a(firstRow, 0, 0), b(firstRow + ROWS - 1, COLS - 1, 0);
  r.init(&a, &b);
  return r;
}

// Moves the block down one row and back up again per iteration (two moves).
void BM_MoveBlock(benchmark::State& state) {
  MModel m(nullptr);
  fill(m);
  MAddress down(1, 0, 0), up(0xFFFFFF, 0, 0);
  for (auto _ : state) {
    MRange r = blockAt(0);
    m.copyByOffset(&r, &down, nullptr, nullptr, -1, nullptr, 0, 0);
    r._free();
    r = blockAt(1);
    m.copyByOffset(&r, &up, nullptr, nullptr, -1, nullptr, 0, 0);
    r._free();
  }
  state.SetItemsProcessed(state.iterations() * 2 * ROWS * COLS);
}
BENCHMARK(BM_MoveBlock)->Unit(benchmark::kMillisecond);

// Copies the block one column past its right edge, over the previous copy.
void BM_CopyBlock(benchmark::State& state) {
  MModel m(nullptr);
  fill(m);
  MAddress right(0, COLS + 5, 0);
  for (auto _ : state) {
    MRange r = blockAt(0);
    m.moveRange(&r, &right, nullptr, nullptr, -1, nullptr);
    r._free();
  }
  state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_CopyBlock)->Unit(benchmark::kMillisecond);

// Sorts the block's rows by the first column, ascending then descending (two sorts).
void BM_SortRows(benchmark::State& state) {
  MModel m(nullptr);
  fill(m);
  int32_t key = 0, up = 1, down = -1;
  for (auto _ : state) {
    MRange r = blockAt(0);
    m.sortRange(&r, 0, 0, 1, &key, &up, -1, nullptr, nullptr, nullptr);
    m.sortRange(&r, 0, 0, 1, &key, &down, -1, nullptr, nullptr, nullptr);
    r._free();
  }
  state.SetItemsProcessed(state.iterations() * 2 * ROWS * COLS);
}
BENCHMARK(BM_SortRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
