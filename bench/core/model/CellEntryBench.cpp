// Typed text into cells (numbers, labels, formulas) and the display text the grid asks for,
// freshly formatted and from the cell's cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/MCell.h"
#include "model/MModel.h"

namespace {

constexpr int CELLS = 1000;

// One row of CELLS cells on a model that is not started.
std::vector<MCell*> row(MModel& model, int code) {
  MFormat f;
  f.init();
  f.code = static_cast<uint16_t>(code);
  int index = model.addFormat(&f, nullptr, 0);
  MAddress last(0, CELLS - 1, 0);
  model.getOrCreateCell(&last, nullptr, 0);
  std::vector<MCell*> cells;
  for (int c = 0; c < CELLS; ++c) {
    MCell* cell = model.findCell(MAddress(0, c, 0));
    cell->setFormat(static_cast<uint16_t>(index));
    cells.push_back(cell);
  }
  return cells;
}

std::vector<std::string> texts(const char* kind) {
  std::vector<std::string> out;
  for (int i = 0; i < CELLS; ++i) {
    std::string k = kind;
    if (k == "number") {
      out.push_back(std::to_string(i * 3.25));
    } else if (k == "label") {
      out.push_back("Item number " + std::to_string(i));
    } else {
      out.push_back("=A" + std::to_string(i + 2) + "*2+SUM(B1:B" + std::to_string(i + 10) + ")");
    }
  }
  return out;
}

void enter(benchmark::State& state, const char* kind) {
  MModel model(nullptr);
  std::vector<MCell*> cells = row(model, 0);
  std::vector<std::string> typed = texts(kind);
  for (auto _ : state)
    for (int i = 0; i < CELLS; ++i)
      benchmark::DoNotOptimize(cells[static_cast<size_t>(i)]->setFromText(typed[static_cast<size_t>(i)].c_str(), 1,
                                                                            &model, nullptr, 0));
  state.SetItemsProcessed(state.iterations() * CELLS);
}

void BM_SetFromTextNumbers(benchmark::State& state) { enter(state, "number"); }
void BM_SetFromTextLabels(benchmark::State& state) { enter(state, "label"); }
void BM_SetFromTextFormulas(benchmark::State& state) { enter(state, "formula"); }
BENCHMARK(BM_SetFromTextNumbers);
BENCHMARK(BM_SetFromTextLabels);
BENCHMARK(BM_SetFromTextFormulas);

// Display texts of numbers in a general, a fixed and a currency format, recomputed every
// time (the cache dropped first) or served from the cache.
void display(benchmark::State& state, int code, bool cached) {
  MModel model(nullptr);
  std::vector<MCell*> cells = row(model, code);
  for (int i = 0; i < CELLS; ++i) cells[static_cast<size_t>(i)]->setNumberValue(i * 1234.5678);
  char buffer[MCell::DISPLAY_BUFFER];
  for (auto _ : state) {
    for (MCell* c : cells) {
      if (!cached) c->freeDisplayText();
      benchmark::DoNotOptimize(c->getDisplayText(&model, buffer, nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * CELLS);
}

void BM_DisplayTextUncached(benchmark::State& state) { display(state, static_cast<int>(state.range(0)), false); }
void BM_DisplayTextCached(benchmark::State& state) { display(state, static_cast<int>(state.range(0)), true); }
BENCHMARK(BM_DisplayTextUncached)->Arg(0x000)->Arg(0x202)->Arg(0x402);
BENCHMARK(BM_DisplayTextCached)->Arg(0x000)->Arg(0x202)->Arg(0x402);

}  // namespace
BENCHMARK_MAIN();
