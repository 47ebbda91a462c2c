// Reading Lotus worksheets that our writer made: N = 200,000 points x(i) = ((7919 i mod 1000)
// + 1) / 8 in blocks of 4096 rows, block k with x in column 2k and y in 2k + 1; (a) y as the
// formula x*2+@SIN(x) (column absolute, row relative, stored value 0), read and
// recalculated; (d) x and y as 400,000 numbers, read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MReadWriteLock.h"
#include "files/LotusFile.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "base/MAddress.h"

namespace {

// Builds a worksheet in a model, writes it to a string through the given Lotus writer, then times
// reading that string into a new workbook. The finished file sits in a function-local static of
// each benchmark, so it is built once even when the library calls the function again to settle its
// iteration count. A timed iteration covers creating and destroying a Book and copying the bytes
// as well as the read and, for formulas, the recalculation.
constexpr int kN = 200000;
constexpr int kBlock = 4096;

MModel*& made() {
  static MModel* m = nullptr;
  return m;
}
MModel* makeModel(MVornModel* owner) {
  made() = new MModel(owner);
  return made();
}

struct Book {
  Book() : facade(new MVornModel(makeModel)), model(made()) { facade->setUp(nullptr); }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  // Must stay declared before model: members are initialized in declaration order, and made()
  // holds this book's model only after the facade's constructor has run makeModel.
  MVornModel* facade;
  MModel* model;
};

std::string columnLetters(int c) {
  std::string s;
  // Letters have no zero digit, hence the c - 1: column 27 becomes 28 and gives 'B', then 27 / 26
  // = 1 gives 'A', so "AB".
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

std::string build(bool formulas, void (*writer)(MModel*, MStream*, MException*)) {
  Book b;
  {
    MWriteLocked lock(b.model->lock);
    for (int i = 0; i < kN; ++i) {
      int k = i / kBlock, row = i % kBlock;
      // i = 1 gives (919 + 1) / 8 = 115. Values run from 0.125 to 125, and eighths are exact in
      // binary.
      double x = ((7919LL * i) % 1000 + 1) / 8.0;
      MAddress xa(row, 2 * k, 0), ya(row, 2 * k + 1, 0);
      b.model->extendToAddress(&ya, 1, -1, nullptr, nullptr, nullptr);
      b.model->getOrCreateCell(&xa, nullptr, 1)->setNumberValue(x);
      MCell* y = b.model->getOrCreateCell(&ya, nullptr, 1);
      if (formulas) {
        // This x is text and hides the number above; i = 4096 opens block 1 at row 0 and gives
        // "$C1".
        std::string x = "$" + columnLetters(2 * k) + std::to_string(row + 1);
        std::string f = "=" + x + "*2+@SIN(" + x + ")";
        y->setFormulaText(f.c_str(), b.model, nullptr);
        y->setNumberValue(0);
      } else {
        y->setNumberValue(x * 2 + std::sin(x));
      }
    }
  }
  MMemoryStream s;
  MLocalException e;
  // The write lock's scope has closed by now, so the writer is not called under it.
  writer(b.model, &s, &e);
  std::string file(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
  // For the whole-process figures (wbdump --recalc, the peers): the files go where asked.
  if (const char* dir = std::getenv("VORN_LOTUS_BENCH_OUT")) {
    static int n = 0;
    std::string name = std::string(dir) + "/bench" + std::to_string(n++) + (writer == lotus::writeWK1File ? ".wk1" : ".wk3");
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
  }
  return file;
}

void read(benchmark::State& state, const std::string& file, bool recalc) {
  for (auto _ : state) {
    Book b;
    // The stream gets a writable pointer, so it works on a copy and the static file stays as built
    // for later iterations.
    std::string copy = file;
    MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
    MLocalException e;
    b.facade->readFile(&s, 0, &e);
    if (recalc) b.facade->recalc(nullptr, 0);
    benchmark::DoNotOptimize(b.model->layerCount);
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_ReadWK1Formulas(benchmark::State& state) {
  static const std::string file = build(true, lotus::writeWK1File);
  read(state, file, true);
}
BENCHMARK(BM_ReadWK1Formulas)->Unit(benchmark::kMillisecond);

void BM_ReadWK1Numbers(benchmark::State& state) {
  static const std::string file = build(false, lotus::writeWK1File);
  read(state, file, false);
}
BENCHMARK(BM_ReadWK1Numbers)->Unit(benchmark::kMillisecond);

void BM_ReadWK3Formulas(benchmark::State& state) {
  static const std::string file = build(true, lotus::writeWK3File);
  read(state, file, true);
}
BENCHMARK(BM_ReadWK3Formulas)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
