// Excel formula tokens to compiled code and back: the per-formula cost of reading and
// writing a worksheet's formulas (the reader decodes every FORMULA record).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/MMemory.h"
#include "files/ExcelFormula.h"
#include "formula/FormulaCode.h"

namespace {

// SUM(A1:A10)*2+B3-IF(C4>0,C4,1): references, an area, a variable call, a fixed-count
// comparison and arithmetic.
const std::vector<uint8_t> kTokens = {
    0x25, 0x00, 0xC0, 0x09, 0xC0, 0x00, 0x00,  // A1:A10, relative
    0x42, 0x01, 0x04, 0x00,                    // SUM of one
    0x1E, 0x02, 0x00, 0x05,                    // * 2
    0x44, 0x02, 0xC0, 0x01, 0x03,              // + B3
    0x44, 0x03, 0xC0, 0x02, 0x1E, 0x00, 0x00, 0x0D,  // C4 > 0
    0x44, 0x03, 0xC0, 0x02, 0x1E, 0x01, 0x00,        // C4, 1
    0x42, 0x03, 0x01, 0x00, 0x04};                   // IF of three, -

void BM_DecodeExcelFormula(benchmark::State& state) {
  uint8_t* code = nullptr;
  int cap = 0;
  int row = 0;
  for (auto _ : state) {
    int used = 2;
    decodeExcelFormula(&code, &used, &cap, kTokens.data(), static_cast<int>(kTokens.size()), 0x406,
                       0, nullptr, nullptr, nullptr, MAddress(20 + (row++ & 0x3FFF), 4, 0));
    benchmark::DoNotOptimize(used);
  }
  MFree(code);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeExcelFormula);

void BM_EncodeExcelFormula(benchmark::State& state) {
  uint8_t* code = nullptr;
  int cap = 0, used = 2;
  decodeExcelFormula(&code, &used, &cap, kTokens.data(), static_cast<int>(kTokens.size()), 0x406, 0,
                     nullptr, nullptr, nullptr, MAddress(20, 4, 0));
  if (used < 0) {
    state.SkipWithError("the formula did not decode");
    return;
  }
  writeCodeU16(code, used);
  for (auto _ : state) {
    int n = 0;
    uint8_t* t = encodeExcelFormulaCode(code, MAddress(20, 4, 0), 0x406, nullptr, 0, &n);
    if (!t) {
      state.SkipWithError("the formula did not encode");
      break;
    }
    benchmark::DoNotOptimize(t);
    MFree(t);
  }
  MFree(code);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeExcelFormula);

}  // namespace

BENCHMARK_MAIN();
