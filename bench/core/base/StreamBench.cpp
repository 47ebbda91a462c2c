// Writing and reading framed records of small values, the shape of workbook and journal
// traffic: through a memory stream and through a file stream with its cache window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"

namespace {

const int kRecords = 10000;

// Each record has tag 10 and holds an address, a double, a string and a range. readRecords takes
// them in this same order, so a change here needs the same change there.
void writeRecords(MStream* s) {
  MAddress a(0, 0, 0), b(10, 3, 0);
  MRange r;
  r.init(&a, &b);
  for (int i = 0; i < kRecords; ++i) {
    s->setupWrite(10);
    a.row = i;
    a.write(s);
    s->writeDouble(i * 1.5);
    s->writeString("cell text");
    r.write(s);
    s->endWrite();
  }
}

void readRecords(MStream* s) {
  MAddress a;
  MRange r;
  // The end of the stream ends the loop, as would a record with another tag.
  while (s->setupRead() == 10) {
    a.read(s);
    benchmark::DoNotOptimize(s->readDouble());
    // The string comes back as a block that the caller owns; it is freed at once, so memory does
    // not grow with the records.
    MFree(s->readPtr());
    r.init(s);
    r._free();
    s->endRead();
  }
}

void BM_MemoryStreamWrite(benchmark::State& state) {
  for (auto _ : state) {
    MMemoryStream s;
    writeRecords(&s);
    benchmark::DoNotOptimize(s.getStreamLen());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MemoryStreamWrite);

void BM_MemoryStreamRead(benchmark::State& state) {
  MMemoryStream out;
  writeRecords(&out);
  for (auto _ : state) {
    // A new reader for each iteration, because the last one has been read to its end.
    MMemoryStream in(out.getBuffer(), out.getStreamLen());
    readRecords(&in);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MemoryStreamRead);

// The process number in the name keeps two runs at the same time off each other's file.
std::string benchFile() { return "/tmp/vorn-stream-bench-" + std::to_string(getpid()); }

void BM_FileStreamWrite(benchmark::State& state) {
  std::string p = benchFile();
  for (auto _ : state) {
    MFileStream s(2, p.c_str());
    writeRecords(&s);
    // Closing is inside the loop so that writing out what the cache still holds is timed too.
    benchmark::DoNotOptimize(s.close());
  }
  std::remove(p.c_str());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FileStreamWrite);

void BM_FileStreamRead(benchmark::State& state) {
  std::string p = benchFile();
  {
    MFileStream s(2, p.c_str());
    writeRecords(&s);
    // Closed before the timed loop opens the same file for reading.
    s.close();
  }
  for (auto _ : state) {
    MFileStream s(1, p.c_str());
    readRecords(&s);
  }
  std::remove(p.c_str());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FileStreamRead);

}  // namespace

BENCHMARK_MAIN();
