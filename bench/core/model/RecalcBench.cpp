// Recalculation alone, on workbooks built in the process (natural order, the default mode):
//   Independent  200,000 formulas =An*2+SIN(An) in column B over numbers in column A
//   Chain        a 200,000-long chain Bn = B(n-1)+An
//   Expanding    20,000 expanding sums Bn = SUM(A$1:An)
// A layer has at most 32,767 rows, so the 200,000-row workbooks fill 8 layers of 25,000 rows;
// the chain goes on from the last row of one layer to the first row of the next.
// Each is measured twice: a request that walks the list already built (Recalc), and a request
// that first builds the list in dependency order, evaluating every formula once on the way
// (Build).  items_per_second is formulas per second.  The work runs on the model's thread
// while this one waits, so the timings are wall-clock times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "base/MMemory.h"
#include "base/MMessage.h"
#include "formula/FormulaCompiler.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {

enum Kind { INDEPENDENT, CHAIN, EXPANDING };

constexpr int kLayerRows = 25000;

const char* formulaFor(Kind kind, int layer, int row, char* text, size_t size) {
  switch (kind) {
    case INDEPENDENT: std::snprintf(text, size, "=A%d*2+SIN(A%d)", row + 1, row + 1); break;
    case CHAIN:
      if (row > 0) std::snprintf(text, size, "=B%d+A%d", row, row + 1);
      else if (layer > 0) std::snprintf(text, size, "=[%c]B%d+A1", 'A' + layer - 1, kLayerRows);
      else std::snprintf(text, size, "=A1");
      break;
    case EXPANDING: std::snprintf(text, size, "=SUM(A$1:A%d)", row + 1); break;
  }
  return text;
}

// A started model holding the workbook; automatic recalculation off, so only the measured
// requests recalculate.
class Workbook {
 public:
  Workbook(Kind kind, int rows) : model(nullptr), rows_(rows) {
    model.autoRecalc = 0;
    model.setUp(nullptr);
    done_.hev = NULLHANDLE;
    DosCreateEventSem(nullptr, &done_.hev, 0, FALSE);
    int layers = (rows + kLayerRows - 1) / kLayerRows;
    for (int i = 1; i < layers; ++i) model.postRequest(1031, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    model.lock.writeLock();
    char text[64];
    uint8_t* shared = nullptr;  // the relative code of the independent formulas is one for all rows
    for (int n = 0; n < rows && ok_; ++n) {
      int layer = n / kLayerRows, row = n % kLayerRows;
      MAddress a(row, 0, layer), b(row, 1, layer);
      MCell* number = model.getOrCreateCell(&a, nullptr, 1);
      MCell* formula = model.getOrCreateCell(&b, nullptr, 1);
      if (number == nullptr || formula == nullptr || model.getLayerCount() < layers) {
        ok_ = false;
        break;
      }
      number->setNumberValue((row % 100) * 0.25 + 1);
      int length = 0, error = 0, start = 0, end = 0;
      uint8_t* code = nullptr;
      if (kind == INDEPENDENT && shared != nullptr) {
        code = static_cast<uint8_t*>(MMalloc(length = *reinterpret_cast<uint16_t*>(shared)));
        std::memcpy(code, shared, static_cast<size_t>(length));
      } else {
        code = compileFormula(&model, formulaFor(kind, layer, row, text, sizeof text), b, 0, &length, &error, &start,
                              &end);
      }
      if (code == nullptr) {
        ok_ = false;
        break;
      }
      if (kind == INDEPENDENT && shared == nullptr) {
        shared = static_cast<uint8_t*>(MMalloc(length));
        std::memcpy(shared, code, static_cast<size_t>(length));
      }
      formula->setFormulaCode(code);
    }
    if (shared != nullptr) MFree(shared);
    model.formulaListDirty = 1;
    model.lock.writeUnlock();
  }
  ~Workbook() {
    model.cleanUp(nullptr);
    DosCloseEventSem(done_.hev);
  }

  // One request 1006, waited for; nothing else is queued meanwhile.
  void recalc() {
    MAddress none;
    none.makeEmpty();
    done_.signal(0);  // the event stays posted from the last request until reset
    model.postMessage(new MMessage(0, 1006, new MAddressArgs(&none), nullptr, nullptr, &done_), nullptr);
  }
  void markDirty() {
    model.lock.writeLock();
    model.formulaListDirty = 1;
    model.lock.writeUnlock();
  }
  // The workbook compiled and its last formula holds a number (an error would mean that a
  // function it uses is missing, and the timing would measure nothing).
  const char* problem() {
    if (!ok_) return "the workbook could not be built";
    model.lock.readLock();
    const MCell* c = model.findCell(MAddress((rows_ - 1) % kLayerRows, 1, (rows_ - 1) / kLayerRows));
    bool number = c != nullptr && c->getKind() == MCell::KIND_NUMBER;
    model.lock.readUnlock();
    return number ? nullptr : "the formulas evaluate to an error (a function they use is not available)";
  }

  MModel model;

 private:
  int rows_;
  bool ok_ = true;
  MCondition done_;
};

void run(benchmark::State& state, Kind kind, int rows, bool build) {
  Workbook book(kind, rows);
  book.recalc();  // builds the list
  if (const char* why = book.problem()) {
    state.SkipWithError(why);
    return;
  }
  for (auto _ : state) {
    if (build) {
      state.PauseTiming();
      book.markDirty();
      state.ResumeTiming();
    }
    book.recalc();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_RecalcIndependent(benchmark::State& s) { run(s, INDEPENDENT, 200000, false); }
void BM_RecalcChain(benchmark::State& s) { run(s, CHAIN, 200000, false); }
void BM_RecalcExpanding(benchmark::State& s) { run(s, EXPANDING, 20000, false); }
void BM_BuildIndependent(benchmark::State& s) { run(s, INDEPENDENT, 200000, true); }
void BM_BuildChain(benchmark::State& s) { run(s, CHAIN, 200000, true); }
void BM_BuildExpanding(benchmark::State& s) { run(s, EXPANDING, 20000, true); }

BENCHMARK(BM_RecalcIndependent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcExpanding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildIndependent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildExpanding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
