// The lookups the formula compiler makes for every token of a formula: the function tables
// by longest prefix, and cell references read from text.
#include <benchmark/benchmark.h>

#include "base/MAddress.h"
#include "formula/CellRefText.h"
#include "formula/FuncTables.h"

namespace {

const char* const kTokens[] = {"SUM(A1..A9)", "@VLOOKUP(B2,R,2)", "sumproduct(x)", "IF(A1>0,1,2)",
                               "PIPELINE",    "DSTDDEVP(D,1,C)", "A1+B2",         "(1+2)"};

void BM_FindFunc(benchmark::State& state) {
  sortFuncTables();
  for (auto _ : state) {
    for (const char* t : kTokens) benchmark::DoNotOptimize(findFunc(t, vornFuncs, vornFuncsCnt));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kTokens / sizeof kTokens[0]));
}
BENCHMARK(BM_FindFunc);

const char* const kRefs[] = {"A1", "$B$7", "[C]ZZ100", "[$Q]$AB$32767", "C3:D9", "XYZ12345", "AB12)"};

void BM_ParseAddress(benchmark::State& state) {
  MAddress base(10, 10, 0), out;
  int length;
  for (auto _ : state) {
    for (const char* t : kRefs) benchmark::DoNotOptimize(parseAddress(nullptr, t, base, out, length));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kRefs / sizeof kRefs[0]));
}
BENCHMARK(BM_ParseAddress);

}  // namespace

BENCHMARK_MAIN();
