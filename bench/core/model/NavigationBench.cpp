// The navigation queries' hot paths: the cursor's data-edge jump along a long run and
// over a long gap (a column of the full sheet height, a row of the full sheet width), and
// the last cell and used area of a layer holding 1,000,000 cells.
#include <benchmark/benchmark.h>

#include "model/MCell.h"
#include "model/MModel.h"

namespace {

// A model whose layer 0 spans the whole sheet.
struct SheetModel {
  SheetModel() : model(nullptr) {
    model.setLayerSize(0, theMAXROW + 1, theMAXCOL + 1, -1, nullptr, nullptr, nullptr, 0);
  }
  void put(int row, int col) {
    MAddress a(row, col, 0);
    model.getOrCreateCell(&a, nullptr, 0)->setNumberValue(row + col);
  }
  MModel model;
};

// Column 0 filled from row 0 to the last row but one; mode 1 from the top walks the run.
void BM_FindDataEdgeDownOverLongRun(benchmark::State& state) {
  SheetModel s;
  for (int row = 0; row < theMAXROW; ++row) s.put(row, 0);
  MAddress from(0, 0, 0), out;
  for (auto _ : state) {
    s.model.findDataEdgeDown(1, &from, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * theMAXROW);
}
BENCHMARK(BM_FindDataEdgeDownOverLongRun)->Unit(benchmark::kMicrosecond);

// Column 1 holds only its top and its bottom cell: mode 0 from the top crosses the gap
// (column 0 is filled, so every row is stored and the walk cannot end early).
void BM_FindDataEdgeDownOverLongGap(benchmark::State& state) {
  SheetModel s;
  for (int row = 0; row < theMAXROW; ++row) s.put(row, 0);
  s.put(0, 1);
  s.put(theMAXROW - 1, 1);
  MAddress from(0, 1, 0), out;
  for (auto _ : state) {
    s.model.findDataEdgeDown(0, &from, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * theMAXROW);
}
BENCHMARK(BM_FindDataEdgeDownOverLongGap)->Unit(benchmark::kMicrosecond);

// Row 0 filled across the sheet's width; mode 1 from the left and right back again.
void BM_FindDataEdgeAcrossLongRow(benchmark::State& state) {
  SheetModel s;
  for (int col = 0; col < theMAXCOL; ++col) s.put(0, col);
  MAddress left(0, 0, 0), right(0, theMAXCOL - 1, 0), out;
  for (auto _ : state) {
    s.model.findDataEdgeRight(1, &left, &out);
    benchmark::DoNotOptimize(out);
    s.model.findDataEdgeLeft(1, &right, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 2 * theMAXCOL);
}
BENCHMARK(BM_FindDataEdgeAcrossLongRow)->Unit(benchmark::kMicrosecond);

constexpr int ROWS = 1000;
constexpr int COLS = 1000;  // 1,000,000 cells

void fillMillion(SheetModel& s) {
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) s.put(row, col);
}

void BM_GetUsedAreaMillionCells(benchmark::State& state) {
  SheetModel s;
  fillMillion(s);
  MAddress first, last;
  for (auto _ : state) {
    s.model.getUsedArea(0, &first, &last);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_GetUsedAreaMillionCells)->Unit(benchmark::kMillisecond);

// The worst case of the used area: every cell outside the box found so far, because the
// data runs down a diagonal of 1,000,000 stored cells (each row holds its cells up to the
// diagonal, only the last of them filled).
void BM_GetUsedAreaMillionCellsDiagonal(benchmark::State& state) {
  SheetModel s;
  constexpr int N = 1414;  // about 1,000,000 stored cells in rows of 1 to N cells
  for (int row = 0; row < N; ++row) s.put(row, row);
  MAddress first, last;
  for (auto _ : state) {
    s.model.getUsedArea(0, &first, &last);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(state.iterations() * N * (N + 1) / 2);
}
BENCHMARK(BM_GetUsedAreaMillionCellsDiagonal)->Unit(benchmark::kMillisecond);

void BM_GetLastCellMillionCells(benchmark::State& state) {
  SheetModel s;
  fillMillion(s);
  MAddress at;
  for (auto _ : state) {
    at = MAddress(0, 0, 0);
    s.model.getLastCell(&at);
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_GetLastCellMillionCells)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
