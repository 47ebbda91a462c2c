// Whole Excel BIFF4 worksheets written by our writer, read back: 409,600 numbers (25 columns
// of 16384 rows), and 16384 rows of a number and 13 formulas like =A1*2+SIN(A1) (212,992
// formulas) read and recalculated.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "files/ExcelFile.h"
#include "model/MModel.h"
#include "model/MRowStore.h"
#include "model/MVornModel.h"

namespace {

// Carries the model out of the factory, since the facade's constructor takes only a function. The
// next Book overwrites it, so it is read straight after construction.
MModel* made = nullptr;
MModel* makeModel(MVornModel* owner) {
  made = new MModel(owner);
  return made;
}

struct Book {
  Book() : facade(new MVornModel(makeModel)), model(made) { facade->setUp(nullptr); }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  // The order of these two members matters: they are initialised as declared, and model copies
  // what the factory stored while facade was being built. Swapped, model would get null or the
  // previous book's model.
  MVornModel* facade;
  MModel* model;
};

constexpr int kRows = 16384;

// Builds tab-separated text, imports it into a book and returns that book written as BIFF4. For r
// = 1, the numbers form has 28.5 at c = 3; the formulas form has 25.5 at c = 0 and =A2*2+SIN(A2)
// at c = 2.
std::string worksheet(bool formulas) {
  Book b;
  std::string text;
  text.reserve(16 << 20);
  for (int r = 0; r < kRows; ++r) {
    std::string row = std::to_string(r + 1);
    for (int c = 0; c < (formulas ? 14 : 25); ++c) {
      if (c > 0) text += '\t';
      if (!formulas || c == 0)
        text += std::to_string(r * 25 + c) + ".5";
      else
        text += "=A" + row + "*" + std::to_string(c) + "+SIN(A" + row + ")";
    }
    text += '\n';
  }
  MMemoryStream in(text.data(), static_cast<int>(text.size()));
  MAddress at(0, 0, 0);
  MSelection sel;
  sel.init();
  MLocalException err;
  b.facade->importText(&in, &at, 0, &sel, &err);
  sel.free();
  b.model->saveType = theEXCEL_SAVE_BIFF4;
  MMemoryStream out;
  {
    // Held only while the writer walks the model, and released at the end of the block.
    MReadLocked lock(b.model->lock);
    writeExcelFile(b.model, &out, &err);
  }
  // Copied with its length, since the bytes are binary and may hold zeros, and because the stream
  // and the book go when the function returns.
  std::string bytes(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
  // VORN_BENCH_KEEP=FOLDER keeps the worksheets, for timing a whole process on them
  // (tools/wbdump --recalc).
  if (const char* keep = std::getenv("VORN_BENCH_KEEP")) {
    std::string name = std::string(keep) + (formulas ? "/excel-formulas.xls" : "/excel-numbers.xls");
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return bytes;
}

void readInto(Book& b, std::string& bytes, benchmark::State& state) {
  MMemoryStream s(bytes.data(), static_cast<int>(bytes.size()));
  MLocalException err;
  b.facade->readFile(&s, 0, &err);
  // Marks the run as failed but does not leave the caller, which still goes on to delete its book.
  if (err.getErrorCode() != 0) state.SkipWithError("read failed");
}

void BM_ReadExcelNumbers(benchmark::State& state) {
  std::string bytes = worksheet(false);
  for (auto _ : state) {
    state.PauseTiming();
    // Made on the heap so that both building and deleting it fall in the paused stretches; only
    // the read is timed.
    auto* b = new Book();
    state.ResumeTiming();
    readInto(*b, bytes, state);
    state.PauseTiming();
    delete b;
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadExcelNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadAndRecalcExcelFormulas(benchmark::State& state) {
  std::string bytes = worksheet(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto* b = new Book();
    state.ResumeTiming();
    readInto(*b, bytes, state);
    // Until the recalculation posted after the read (and its continuations) has run.
    // A request that waits runs after every request posted before it: a one-cell write.
    MAddress start(0, 0, 0);
    MRange one;
    one.init(&start);
    // Ends at the first round that finds the work done, and after 10000 rounds in any case.
    for (int round = 0; round < 10000; ++round) {
      b->facade->recalc(&start, 0);
      MMemoryStream sink;
      b->facade->writeNativeFile(&sink, nullptr, &one);
      // Taken anew each round and released at its end, so it is not held while the next round's
      // requests run.
      MReadLocked lock(b->model->lock);
      // Both must hold: the formula list is no longer dirty, and no cell from the first address to
      // the last one possible is still pending.
      if (b->model->formulaListDirty == 0 &&
          !b->model->store.anyPending(MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, theMAXLAYER)))
        break;
    }
    one._free();
    state.PauseTiming();
    delete b;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadAndRecalcExcelFormulas)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
