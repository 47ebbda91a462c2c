// Saving (sync included) and reopening a workbook of 1,000,000 cells: 800,000 numbers and
// 200,000 formulas like =A1*2+SIN(A1), 1000 rows of 1000 columns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MSelection.h"
#include "model/MVornModel.h"

namespace {

// Times saving and opening one large workbook file through the facade. fill() turns generated
// tab-separated text into cells, and both benchmarks then use the same per-process path and check
// the error code after each timed call. Opening needs a file to exist, so that benchmark saves its
// own before its timed loop and removes it at the end.
struct Book {
  Book() : facade(new MVornModel()) { facade->setUp(nullptr); }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  MVornModel* facade;
};

std::string path() {
  static std::string p = "/tmp/vorn-bench-" + std::to_string(getpid()) + ".vrn";
  return p;
}

// One import request fills the whole workbook.
void fill(Book& b) {
  std::string text;
  // The text comes to about 9.1 million characters, so these 9,437,184 bytes hold it without
  // regrowing.
  text.reserve(9 << 20);
  for (int r = 0; r < 1000; ++r) {
    for (int c = 0; c < 1000; ++c) {
      if (c > 0) text += '\t';
      if (c < 800)
        text += std::to_string(r * 1000 + c);
      else
        text += "=A" + std::to_string(r + 1) + "*2+SIN(A" + std::to_string(r + 1) + ")";
    }
    text += '\n';
  }
  MMemoryStream s(text.data(), static_cast<int>(text.size()));
  MAddress at(0, 0, 0);
  MSelection sel;
  sel.init();
  MLocalException err;
  b.facade->importText(&s, &at, 0, &sel, &err);
  sel.free();
}

void BM_SaveMillionCells(benchmark::State& state) {
  Book b;
  fill(b);
  b.facade->setFileName(path().c_str(), 0);
  for (auto _ : state) {
    MLocalException err;
    b.facade->saveFile(&err, nullptr);
    if (err.getErrorCode() != 0) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveMillionCells)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenMillionCells(benchmark::State& state) {
  {
    // This scope destroys the book that wrote the file, so its million cells are gone before the
    // first timed open.
    Book b;
    fill(b);
    b.facade->setFileName(path().c_str(), 0);
    MLocalException err;
    b.facade->saveFile(&err, nullptr);
  }
  for (auto _ : state) {
    state.PauseTiming();
    // On the heap, so that construction and destruction can both fall in paused stretches and the
    // timing covers the open alone.
    auto* b = new Book();
    state.ResumeTiming();
    MLocalException err;
    b->facade->openFile(path().c_str(), &err);
    if (err.getErrorCode() != 0) state.SkipWithError("open failed");
    state.PauseTiming();
    delete b;
    state.ResumeTiming();
  }
  std::remove(path().c_str());
}
BENCHMARK(BM_OpenMillionCells)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
