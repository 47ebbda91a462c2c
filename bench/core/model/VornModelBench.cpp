// The facade's costs per call: a waiting request's round trip to the model's thread, a
// request posted without waiting, and queries under the read lock.
#include <benchmark/benchmark.h>

#include "base/MAddress.h"
#include "base/MMemory.h"
#include "model/MVornModel.h"

namespace {

struct Book {
  Book() { facade.setUp(nullptr); }
  ~Book() { facade.cleanUp(nullptr); }
  MVornModel facade;
};

// setLayerShowGrid: a recorded request that the caller waits for (no selection: undo off for
// the run so that no journal is kept).
void BM_WaitingRequest(benchmark::State& state) {
  Book book;
  book.facade.setUndoDepth(0);
  int on = 0;
  for (auto _ : state) book.facade.setLayerShowGrid(0, on ^= 1, -1, nullptr);
}
BENCHMARK(BM_WaitingRequest);

// Recalculation requests replace a queued one with the same handled word.
void BM_RecalcPost(benchmark::State& state) {
  Book book;
  MAddress a1(0, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(book.facade.recalc(&a1, 0));
}
BENCHMARK(BM_RecalcPost);

void BM_ReadLockedQuery(benchmark::State& state) {
  Book book;
  int col = 0;
  for (auto _ : state) benchmark::DoNotOptimize(book.facade.getColWidth(0, col++ & 31));
}
BENCHMARK(BM_ReadLockedQuery);

void BM_NamedDataRoundTrip(benchmark::State& state) {
  Book book;
  char block[64] = {};
  for (auto _ : state) {
    book.facade.setNamedData("Chart", sizeof block, block);
    int n = 0;
    void* d = nullptr;
    book.facade.getNamedData("CHART", &n, &d);
    MFree(d);
  }
}
BENCHMARK(BM_NamedDataRoundTrip);

}  // namespace

BENCHMARK_MAIN();
