// Bulk transfer with undo on: importing and exporting a 105 MB delimited text (32,767 rows of
// 250 fields, a tenth of them quoted texts holding commas), and storing and reading
// 1,000,000 cell records, and copying and pasting a block of 1,015,777 cells.  Peak memory (the process's maximum resident size) is reported.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "model/MClipStream.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/MRequestCodes.h"
#include "model/VornCellData.h"

namespace {

constexpr int ROWS = 32767;
constexpr int FIELDS = 250;

// Set when csvPath writes the file. main tests it first, because calling csvPath just to learn the
// name would create the file in a run that never needed it.
bool csvMade = false;

const std::string& csvPath() {
  // The static initializer writes the whole file on the first call; later calls only return the
  // path. The process id in the name keeps simultaneous runs apart.
  static const std::string path = [] {
    csvMade = true;
    std::string p = "/tmp/vorn-bench-" + std::to_string(getpid()) + ".csv";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::string line;
    for (int r = 0; r < ROWS; ++r) {
      line.clear();
      for (int c = 0; c < FIELDS; ++c) {
        if (c > 0) line += ',';
        // Columns 3, 13, up to 243 are texts, 25 of the 250. The quotes are needed because the
        // text holds a comma: row 2, column 13 reads "Name 2, part 13 and more".
        if (c % 10 == 3) {
          line += "\"Name " + std::to_string(r) + ", part " + std::to_string(c) + " and more\"";
        } else {
          // Row 1, column 2 gives 7919 + 209458 = 217377, cut to 17377, and so the field 17377.2.
          // The largest sum, about 285.6 million, fits an int.
          line += std::to_string((r * 7919 + c * 104729) % 100000) + "." + std::to_string(c % 100);
        }
      }
      line += "\r\n";
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

// Owns a started model and a selection of the single cell A1. The selection is released by hand in
// the destructor, so a Model must not be copied.
struct Model {
  Model() : m(new MModel(nullptr)) {
    m->setUp(nullptr);
    sel.init();
    MAddress a(0, 0, 0);
    sel.current.set(0, 0, 0);
    sel.range.init(&a);
  }
  ~Model() {
    sel.free();
    m->cleanUp(nullptr);
    delete m;
  }
  // Posted with the selection, so the request is journaled for undo.
  void post(int code, MRequestArgs* args, void* result = nullptr) {
    MLocalException error;
    m->postRequest(code, args, 0, &sel, &error, result, nullptr);
  }
  void importCsv() {
    // The stream is a local and the arguments only point to it, so the request must be done
    // reading when post returns.
    MFileStream in(1, csvPath().c_str());
    auto* args = new MStreamArgs();
    args->stream = &in;
    args->address = MAddress(0, 0, 0);
    args->first = 0x04;
    post(MRequest::importDelimited, args);
  }
  MModel* m;
  MSelection sel;
};

void reportPeak(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process and never
  // falls, so a benchmark that runs later also reports peaks reached by earlier ones.
  state.counters["peakMB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ImportCsv(benchmark::State& state) {
  // Called for its side effect: the file is written here, before timing starts.
  csvPath();
  for (auto _ : state) {
    state.PauseTiming();
    // On the heap, so that it can be deleted while the timer is paused; a local would be destroyed
    // with the timer running.
    auto* model = new Model();
    state.ResumeTiming();
    model->importCsv();
    state.PauseTiming();
    delete model;
    state.ResumeTiming();
  }
  reportPeak(state);
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportCsv(benchmark::State& state) {
  Model model;
  model.importCsv();
  std::string out = csvPath() + ".out";
  for (auto _ : state) {
    MFileStream file(2, out.c_str());
    auto* args = new MStreamArgs();
    args->stream = &file;
    // Both corners are inclusive, hence the last row and column are one less than the counts.
    MAddress a(0, 0, 0), b(ROWS - 1, FIELDS - 1, 0);
    args->range.init(&a, &b);
    args->setFirstText(",");
    args->setSecondText("\r\n");
    args->first = 0;
    // Posted without a selection, unlike Model::post, which passes one to have the request
    // journaled for undo.
    model.m->postRequest(MRequest::exportText, args, 0, nullptr, nullptr, nullptr, nullptr);
  }
  std::remove(out.c_str());
  reportPeak(state);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int RECORDS = 1000000;  // 1000 rows of 1000 columns

void BM_PutCellData(benchmark::State& state) {
  auto* cells = new VornCellData[RECORDS];
  for (int i = 0; i < RECORDS; ++i) {
    // Record 12345 goes to row 12, column 345 and holds 6172.5.
    MAddress a(i / 1000, i % 1000, 0);
    cells[i].setAddress(&a);
    cells[i].setNumberValue(i * 0.5);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto* model = new Model();
    state.ResumeTiming();
    model->post(MRequest::putCellData, new MValueArgs(cells, RECORDS, 0x02));
    state.PauseTiming();
    delete model;
    state.ResumeTiming();
  }
  // Every iteration posts this same array, so it can be released only after the loop.
  delete[] cells;
  state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_PutCellData)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetCellData(benchmark::State& state) {
  auto* cells = new VornCellData[RECORDS];
  for (int i = 0; i < RECORDS; ++i) {
    MAddress a(i / 1000, i % 1000, 0);
    cells[i].setAddress(&a);
    cells[i].setNumberValue(i * 0.5);
  }
  Model model;
  model.post(MRequest::putCellData, new MValueArgs(cells, RECORDS, 0x02));
  // The array goes right after the request returns, so the model must by then have taken what it
  // needs from it.
  delete[] cells;
  MAddress a(0, 0, 0), b(999, 999, 0);
  MRange r;
  r.init(&a, &b);
  for (auto _ : state) {
    MValueArgs result;
    model.m->postRequest(MRequest::getCellData, new MRangeArgs(&r, 0x08), -1, nullptr, nullptr, &result, nullptr);
    // The request leaves an array of records in result.value. The pointer is untyped, so it is
    // cast back before delete[]; without this each iteration would keep another million records.
    delete[] static_cast<VornCellData*>(result.value);
  }
  // Each request gets a pointer to the range, so it must stay intact until the loop ends.
  r._free();
  state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_GetCellData)->Unit(benchmark::kMillisecond)->Iterations(3);

// Copy and paste of 1,015,777 cells (1,007 rows of 1,009 columns) through a carrier stream.
constexpr int CLIP_ROWS = 1007, CLIP_COLS = 1009;

void fillClipBlock(Model& model) {
  auto* cells = new VornCellData[CLIP_ROWS * CLIP_COLS];
  for (int i = 0; i < CLIP_ROWS * CLIP_COLS; ++i) {
    // Cell 1013 lies in row 1, column 4 and is a text, as 1013 % 10 is 3; cell 1014 beside it
    // holds 253.5. The last one, 1016062, lies in row 1006, column 1008.
    MAddress a(i / CLIP_COLS, i % CLIP_COLS, 0);
    cells[i].setAddress(&a);
    if (i % 10 == 3) cells[i].setStringValue("text cell");
    else cells[i].setNumberValue(i * 0.25);
  }
  model.post(MRequest::putCellData, new MValueArgs(cells, CLIP_ROWS * CLIP_COLS, 0x02));
  delete[] cells;
}

// The local is deliberately not freed, as its range goes to the caller with the returned value.
// The caller must call free once, after the last request that uses it.
MSelection clipSelection() {
  MSelection s;
  s.init();
  MAddress a(0, 0, 0), b(CLIP_ROWS - 1, CLIP_COLS - 1, 0);
  s.current = a;
  s.range.init(&a, &b);
  return s;
}

void BM_CopyCells(benchmark::State& state) {
  Model model;
  fillClipBlock(model);
  MSelection sel = clipSelection();
  for (auto _ : state) {
    // A new carrier each time, so that no copy finds the data of the one before.
    MClipStream clip(MClipStream::Carrier{}, nullptr);
    model.m->postRequest(MRequest::copy, new MClipArgs(&sel, 0, &clip), 0, nullptr, nullptr, nullptr, nullptr);
  }
  sel.free();
  state.SetItemsProcessed(state.iterations() * CLIP_ROWS * CLIP_COLS);
}
BENCHMARK(BM_CopyCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// Pastes the copy's private data (range 0) or its text (range 1) into an empty workbook.
void BM_PasteCells(benchmark::State& state) {
  Model from;
  fillClipBlock(from);
  MSelection sel = clipSelection();
  MClipStream copied(MClipStream::Carrier{}, nullptr);
  // Copied once, outside the timing. All iterations paste from this same stream, so pasting must
  // leave it usable.
  from.m->postRequest(MRequest::copy, new MClipArgs(&sel, 0, &copied), 0, nullptr, nullptr, nullptr, nullptr);
  std::string text = copied.getText();
  MSelection at;
  at.init();
  MAddress a1(0, 0, 0);
  at.current = a1;
  at.range.init(&a1);
  for (auto _ : state) {
    state.PauseTiming();
    // Each paste gets its own empty model, so neither existing cells nor undo data from the
    // previous paste affect the time.
    auto* to = new Model();
    // Built from the text alone, so a paste from it has no private data to use and must take the
    // cells from text.
    MClipStream textOnly(MClipStream::Carrier{}, text.c_str());
    MClipStream* source = state.range(0) == 0 ? &copied : &textOnly;
    state.ResumeTiming();
    MLocalException error;
    to->m->postRequest(MRequest::paste, new MClipArgs(&at, 0, source), 0, &at, &error, nullptr, nullptr);
    state.PauseTiming();
    delete to;
    state.ResumeTiming();
  }
  sel.free();
  at.free();
  state.SetItemsProcessed(state.iterations() * CLIP_ROWS * CLIP_COLS);
}
BENCHMARK(BM_PasteCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The text file is made once per run and removed at the end.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the benchmarks, since import and export both read the file; BENCHMARK_MAIN would
  // leave no place for this step.
  if (csvMade) std::remove(csvPath().c_str());
  return 0;
}
