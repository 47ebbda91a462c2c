// Range editing over 1,015,777 cells (31 columns by 32,767 rows) with undo on: every worker
// writes its journal, whose size is reported as the counter journal_MB.  The workers run on
// the benchmark's thread as the model's own thread would run them.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/MRange.h"
#include "base/MSelection.h"
#include "formula/FormulaCompiler.h"
#include "formula/FuncTables.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"

namespace {

constexpr int kRows = 32767;
constexpr int kCols = 31;

// Says what a new model holds: the Top kinds fill row 0 alone, Numbers and Labels fill the whole
// block, and Nothing leaves the cells of row 0 without content.
enum class Fill { Nothing, TopNumbers, TopFormulas, Numbers, Labels };

// Sorts the function tables before any formula is compiled, and holds the write lock for as long
// as cells are created and filled.
std::unique_ptr<MModel> makeModel(Fill fill) {
  sortFuncTables();
  auto m = std::make_unique<MModel>(nullptr);
  m->lock.writeLock();
  for (int c = 0; c < kCols; ++c) {
    MAddress top(0, c, 0);
    MCell* cell = m->getOrCreateCell(&top, nullptr, 1);
    if (fill == Fill::TopNumbers) cell->setNumberValue(c + 1);
    if (fill == Fill::TopFormulas) {
      int length = 0;
      // Column A gets a constant because =A1*2+1 there would read itself. The other 30 columns all
      // read A1, and the reference is relative, so filled down to row 2 it reads A2.
      cell->setFormulaCode(compileFormula(m.get(), c == 0 ? "=1" : "=A1*2+1", top, 0, &length, nullptr, nullptr, nullptr));
    }
  }
  if (fill == Fill::Numbers || fill == Fill::Labels) {
    for (int r = 0; r < kRows; ++r) {
      MAddress last(r, kCols - 1, 0);
      // Creating the last column's cell first makes the row reach its full width, so the cells can
      // then be indexed from the first one. The row pointer is fetched afterwards because growing
      // a row may move its cells.
      m->getOrCreateCell(&last, nullptr, 1);
      MCell* row = m->rowFirstCell(r, 0);
      for (int c = 0; c < kCols; ++c) {
        // Every cell gets a different number, counting on from row to row: row 1 starts at 31 and
        // the last cell holds 1,015,776.
        if (fill == Fill::Numbers) row[c].setNumberValue(r * 31 + c);
        else row[c].setStringValue("abc text");
      }
    }
  }
  m->lock.writeUnlock();
  return m;
}

// Both corners are inclusive, hence the minus one. The caller must release the range with _free.
MRange wholeBlock() {
  MAddress first(0, 0, 0), last(kRows - 1, kCols - 1, 0);
  MRange r;
  r.init(&first, &last);
  return r;
}

// Runs work(model, range, change, journal) on a new model per iteration (set up outside the
// timing) and reports the journal's size.
template <typename Work>
void runEdit(benchmark::State& state, Fill fill, Work&& work) {
  // The range and the selection serve all iterations, and each journal is given the selection's
  // address, so both are freed only after the loop.
  MRange range = wholeBlock();
  MSelection sel;
  sel.init();
  double journalBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<MModel> m = makeModel(fill);
    auto* journal = new MJournal(m.get(), &sel);
    MChange change;
    state.ResumeTiming();
    work(m.get(), &range, &change, journal);
    state.PauseTiming();
    // The length has to be read before the journal is deleted, and the journal goes before the
    // model it was built on. Each iteration overwrites the value, so the counter shows the last
    // one.
    journalBytes = journal->getStreamLen();
    delete journal;
    m.reset();
    state.ResumeTiming();
  }
  state.counters["journal_MB"] = journalBytes / 1e6;
  state.counters["cells"] = static_cast<double>(range.getTotalCells());
  range._free();
  sel.free();
}

// Row 0 supplies the formulas for the 32,766 rows below it, whose cells do not exist yet when
// timing starts.
void BM_FillDownFormulas(benchmark::State& state) {
  runEdit(state, Fill::TopFormulas, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    m->fillDown(r, -1, c, j, nullptr);
  });
}
// The fixed count stops the library from choosing its own, which matters because each iteration
// also builds a model outside the timing.
BENCHMARK(BM_FillDownFormulas)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmartFillNumbers(benchmark::State& state) {
  runEdit(state, Fill::TopNumbers, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    m->fillSmartDown(r, -1, c, j, nullptr);
  });
}
BENCHMARK(BM_SmartFillNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

// Starts from a full block, so each of the cells has a number to lose.
void BM_Clear(benchmark::State& state) {
  runEdit(state, Fill::Numbers, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    m->clearRange(r, c, j, -1, nullptr);
  });
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Bold(benchmark::State& state) {
  runEdit(state, Fill::Numbers, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    m->setFontStyle(1, r, -1, nullptr, c, j);
  });
}
BENCHMARK(BM_Bold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FontSize(benchmark::State& state) {
  runEdit(state, Fill::Numbers, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    m->setFontNameSize(nullptr, 14, r, -1, nullptr, c, j);
  });
}
BENCHMARK(BM_FontSize)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every label contains abc exactly once, so every cell is changed. This needs the new model per
// iteration: a second pass would find only "xyz text".
void BM_ReplaceAll(benchmark::State& state) {
  runEdit(state, Fill::Labels, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    benchmark::DoNotOptimize(m->findAndReplace("abc", "xyz", 0, -1, r, nullptr, c, j));
  });
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// The range names the 31 columns through row 0 alone, so the block passed in is not used. Building
// and freeing it falls inside the timing, but is tiny beside the work.
void BM_FitColumnWidths(benchmark::State& state) {
  runEdit(state, Fill::Labels, [](MModel* m, MRange* r, MChange* c, MJournal* j) {
    MAddress first(0, 0, 0), last(0, kCols - 1, 0);
    MRange cols;
    cols.init(&first, &last);
    m->fitColWidths(-1, &cols, nullptr, nullptr, j, c);
    cols._free();
    (void)r;
  });
}
BENCHMARK(BM_FitColumnWidths)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FitRowHeights(benchmark::State& state) {
  runEdit(state, Fill::Labels, [](MModel* m, MRange*, MChange* c, MJournal* j) {
    MAddress first(0, 0, 0), last(kRows - 1, 0, 0);
    MRange rows;
    rows.init(&first, &last);
    m->fitRowHeights(-1, &rows, nullptr, nullptr, j, c);
    rows._free();
  });
}
BENCHMARK(BM_FitRowHeights)->Unit(benchmark::kMillisecond)->Iterations(3);

// Needs no cell contents, so the model has only the cells of row 0, while the range spans all
// 32,767 rows through column 0.
void BM_SetRowHeights(benchmark::State& state) {
  runEdit(state, Fill::Nothing, [](MModel* m, MRange*, MChange* c, MJournal* j) {
    MAddress first(0, 0, 0), last(kRows - 1, 0, 0);
    MRange rows;
    rows.init(&first, &last);
    m->setRowHeights(&rows, 20, -1, c, j, nullptr);
    rows._free();
  });
}
BENCHMARK(BM_SetRowHeights)->Unit(benchmark::kMillisecond)->Iterations(3);

// Find reads; the model stays (its display texts are cached after the first walk, as after
// the first paint).
void BM_FindWithoutMatch(benchmark::State& state) {
  std::unique_ptr<MModel> m = makeModel(Fill::Numbers);
  MRange range = wholeBlock();
  MAddress found;
  // One walk ahead of timing: it formats every number once, as the first paint does.
  m->find("no such text", 0, 0, &range, nullptr, &found);
  // The cells hold only numbers, so the text cannot match and each search has to go through the
  // whole block.
  for (auto _ : state) {
    m->find("no such text", 0, 0, &range, nullptr, &found);
    benchmark::DoNotOptimize(found);
  }
  range._free();
}
BENCHMARK(BM_FindWithoutMatch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
