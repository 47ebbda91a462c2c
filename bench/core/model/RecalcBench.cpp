// Recalculation alone, on workbooks built in the process (natural order, the default mode):
//   Independent  200,000 formulas =An*2+SIN(An) in column B over numbers in column A
//   Chain        a 200,000-long chain Bn = B(n-1)+An
//   Expanding    20,000 expanding sums Bn = SUM(A$1:An)
//   ChainBlocks  the 200,000-long chain on one layer in 8 column blocks of 25,000 rows (y in
//                columns B, D, ..., P, x beside it), as such a sheet is usually laid out
//   UpwardBlocks the same blocks with the chain running upward: y(i) = y(i+1) + x(i)
//   RandomDag    200,000 formulas in random storage order over 100 columns, each adding two
//                formulas made before it
// A layer has at most 32,767 rows, so the 200,000-row workbooks of the first three fill 8
// layers of 25,000 rows; the chain goes on from the last row of one layer to the first row of
// the next.
// Each is measured twice: a request that walks the list already built (Recalc), and a request
// that first builds the list in dependency order, evaluating every formula once on the way
// (Build).  items_per_second is formulas per second.  The work runs on the model's thread
// while this one waits, so the timings are wall-clock times.
//
// TypedIntoChain: 100 numbers typed one at a time, with automatic recalculation, into the x
// column of the last block of the 200,000-long chain in 8 blocks, each entry and its
// recalculation waited for, after a whole recalculation: the first entry builds the index
// of what the formulas read, each entry then evaluates the chain's links after it.
//
// Typed/N: N formulas =An*2+SIN(An) typed one at a time through the facade beside their
// numbers, each entry waited for, with automatic recalculation on (each entry is followed by
// a recalculation request); the time runs until the last recalculation has ended.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "base/MMessage.h"
#include "formula/FormulaCompiler.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "base/MException.h"
#include "model/MVornModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {

enum Kind { INDEPENDENT, CHAIN, EXPANDING, CHAIN_BLOCKS, UPWARD_BLOCKS, RANDOM_DAG };

constexpr int kLayerRows = 25000;
constexpr int kDagColumns = 100;

std::string colName(int c) {
  std::string s;
  if (c >= 26) s += static_cast<char>('A' + c / 26 - 1);
  s += static_cast<char>('A' + c % 26);
  return s;
}

// The random DAG: formula i stands at slot[i] (row 1 + slot / 100, column slot % 100, row 0
// holds the constant it starts from) and reads formulas first[i] and second[i], made before.
struct Dag {
  std::vector<int> slot, first, second;
  explicit Dag(int n) : slot(static_cast<size_t>(n)), first(static_cast<size_t>(n)), second(static_cast<size_t>(n)) {
    std::mt19937 rng(12345);
    for (int i = 0; i < n; ++i) slot[static_cast<size_t>(i)] = i;
    std::shuffle(slot.begin(), slot.end(), rng);
    for (int i = 1; i < n; ++i) {
      std::uniform_int_distribution<int> pick(0, i - 1);
      first[static_cast<size_t>(i)] = pick(rng);
      second[static_cast<size_t>(i)] = pick(rng);
    }
  }
  std::string at(int i) const {
    int s = slot[static_cast<size_t>(i)];
    return colName(s % kDagColumns) + std::to_string(2 + s / kDagColumns);
  }
};

// Where the formula of item n stands (and the number it reads, for the chains).
void placeOf(Kind kind, int n, int rows, MAddress& number, MAddress& formula, const Dag* dag) {
  switch (kind) {
    case CHAIN_BLOCKS:
    case UPWARD_BLOCKS: {
      int block = n / kLayerRows, row = n % kLayerRows;
      number = MAddress(row, 2 * block, 0);
      formula = MAddress(row, 2 * block + 1, 0);
      return;
    }
    case RANDOM_DAG: {
      int s = dag->slot[static_cast<size_t>(n)];
      number = MAddress(0, 0, 0);
      formula = MAddress(1 + s / kDagColumns, s % kDagColumns, 0);
      return;
    }
    default:
      number = MAddress(n % kLayerRows, 0, n / kLayerRows);
      formula = MAddress(n % kLayerRows, 1, n / kLayerRows);
      (void)rows;
      return;
  }
}

const char* formulaFor(Kind kind, int n, int rows, char* text, size_t size, const Dag* dag) {
  int layer = n / kLayerRows, row = n % kLayerRows;
  switch (kind) {
    case INDEPENDENT: std::snprintf(text, size, "=A%d*2+SIN(A%d)", row + 1, row + 1); break;
    case CHAIN:
      if (row > 0) std::snprintf(text, size, "=B%d+A%d", row, row + 1);
      else if (layer > 0) std::snprintf(text, size, "=[%c]B%d+A1", 'A' + layer - 1, kLayerRows);
      else std::snprintf(text, size, "=A1");
      break;
    case EXPANDING: std::snprintf(text, size, "=SUM(A$1:A%d)", row + 1); break;
    case CHAIN_BLOCKS:
    case UPWARD_BLOCKS: {
      // The link read: the one before (downward) or after (upward) in the chain.
      int other = kind == CHAIN_BLOCKS ? n - 1 : n + 1;
      std::string x = colName(2 * layer) + std::to_string(row + 1);
      if (other < 0 || other >= rows) {
        std::snprintf(text, size, "=%s", x.c_str());
      } else {
        std::string y = colName(2 * (other / kLayerRows) + 1) + std::to_string(other % kLayerRows + 1);
        std::snprintf(text, size, "=%s+%s", y.c_str(), x.c_str());
      }
      break;
    }
    case RANDOM_DAG:
      if (n == 0) std::snprintf(text, size, "=A1+1");
      else
        std::snprintf(text, size, "=(%s+%s)/2+1", dag->at(dag->first[static_cast<size_t>(n)]).c_str(),
                      dag->at(dag->second[static_cast<size_t>(n)]).c_str());
      break;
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
    if (kind == RANDOM_DAG) dag_ = new Dag(rows);
    bool oneLayer = kind == CHAIN_BLOCKS || kind == UPWARD_BLOCKS || kind == RANDOM_DAG;
    int layers = oneLayer ? 1 : (rows + kLayerRows - 1) / kLayerRows;
    for (int i = 1; i < layers; ++i) model.postRequest(1031, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    model.lock.writeLock();
    char text[96];
    uint8_t* shared = nullptr;  // the relative code of the independent formulas is one for all rows
    for (int n = 0; n < rows && ok_; ++n) {
      MAddress a, b;
      placeOf(kind, n, rows, a, b, dag_);
      lastFormula_ = b;
      // Creating a cell may grow its row and move the row's records: both are looked up
      // again once both exist.
      model.getOrCreateCell(&a, nullptr, 1);
      model.getOrCreateCell(&b, nullptr, 1);
      MCell* number = model.findCell(a);
      MCell* formula = model.findCell(b);
      if (number == nullptr || formula == nullptr || model.getLayerCount() < layers) {
        ok_ = false;
        break;
      }
      number->setNumberValue((n % 100) * 0.25 + 1);
      int length = 0, error = 0, start = 0, end = 0;
      uint8_t* code = nullptr;
      if (kind == INDEPENDENT && shared != nullptr) {
        code = static_cast<uint8_t*>(MMalloc(length = *reinterpret_cast<uint16_t*>(shared)));
        std::memcpy(code, shared, static_cast<size_t>(length));
      } else {
        code = compileFormula(&model, formulaFor(kind, n, rows, text, sizeof text, dag_), b, 0, &length, &error,
                              &start, &end);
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
    delete dag_;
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
    const MCell* c = model.findCell(lastFormula_);
    bool number = c != nullptr && c->getKind() == MCell::KIND_NUMBER;
    model.lock.readUnlock();
    return number ? nullptr : "the formulas evaluate to an error (a function they use is not available)";
  }

  // An entry and the recalculation it posts, both waited for.
  void enter(const MAddress& at, const char* text) {
    auto* args = new MTextRangeArgs();
    args->setText(text);
    args->address = at;
    done_.signal(0);
    model.postMessage(new MMessage(0, MRequest::setCellText, args, nullptr, nullptr, &done_), nullptr);
    done_.signal(0);
    model.postMessage(new MMessage(0, 2, &done_), nullptr);  // queued behind the recalculation
  }
  // Any request but an entry: the next recalculation is a whole one and the index of what
  // the formulas read is built again.
  void forgetEntries() {
    done_.signal(0);
    model.postMessage(new MMessage(0, MRequest::setModified, nullptr, nullptr, nullptr, &done_), nullptr);
  }
  void setAutoRecalc(int on) {
    model.lock.writeLock();
    model.autoRecalc = on;
    model.lock.writeUnlock();
  }

  MModel model;

 private:
  int rows_;
  bool ok_ = true;
  Dag* dag_ = nullptr;
  MAddress lastFormula_;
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

void BM_RecalcChainBlocks(benchmark::State& s) { run(s, CHAIN_BLOCKS, 200000, false); }
void BM_RecalcUpwardBlocks(benchmark::State& s) { run(s, UPWARD_BLOCKS, 200000, false); }
void BM_RecalcRandomDag(benchmark::State& s) { run(s, RANDOM_DAG, 200000, false); }
void BM_BuildChainBlocks(benchmark::State& s) { run(s, CHAIN_BLOCKS, 200000, true); }
void BM_BuildUpwardBlocks(benchmark::State& s) { run(s, UPWARD_BLOCKS, 200000, true); }
void BM_BuildRandomDag(benchmark::State& s) { run(s, RANDOM_DAG, 200000, true); }

void BM_TypedIntoChain(benchmark::State& state) {
  constexpr int kEntries = 100;
  Workbook book(CHAIN_BLOCKS, 200000);
  book.recalc();
  if (const char* why = book.problem()) {
    state.SkipWithError(why);
    return;
  }
  book.setAutoRecalc(1);
  char text[32];
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.forgetEntries();
    book.recalc();  // whole
    ++round;
    state.ResumeTiming();
    for (int i = 0; i < kEntries; ++i) {
      // x of the last block (column O), rows 24,801 to 24,900: the chain runs on 100 to 200
      // links after each.
      MAddress at(24800 + i, 14, 0);
      std::snprintf(text, sizeof text, "%d", round + i);
      book.enter(at, text);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// Formulas typed one at a time through the facade (see the top of the file).
void BM_Typed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* book = new MVornModel();
    book->setUp(nullptr);
    book->setUndoDepth(0);
    char text[64];
    for (int r = 0; r < n; ++r) {
      MAddress a(r, 0, 0);
      std::snprintf(text, sizeof text, "%d", r % 100 + 1);
      MLocalException e;
      book->setCellText(&a, text, 0, 0, &e, nullptr);
    }
    book->setLayerShowGrid(0, 0, -1, nullptr);  // waits behind the last recalculation
    state.ResumeTiming();
    for (int r = 0; r < n; ++r) {
      MAddress b(r, 1, 0);
      std::snprintf(text, sizeof text, "=A%d*2+SIN(A%d)", r + 1, r + 1);
      MLocalException e;
      book->setCellText(&b, text, 0, 0, &e, nullptr);
      if (e.getErrorCode() != 0) state.SkipWithError("an entry was refused");
    }
    book->setLayerShowGrid(0, 1, -1, nullptr);  // waits behind the last recalculation
    state.PauseTiming();
    book->cleanUp(nullptr);
    delete book;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RecalcChainBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcUpwardBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcRandomDag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildChainBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildUpwardBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildRandomDag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TypedIntoChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Typed)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RecalcIndependent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecalcExpanding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildIndependent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildExpanding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
