// The date, text, information and lookup functions over a real, started workbook model:
// 100,000 formula cells, each evaluated once per pass in storage order, as a recalculation
// runs them (without the recalculation's own list and time slices).
//   - =YEAR(A)+MONTH(A)+DAY(A)+HOUR(A) over date-time serials;
//   - =UPPER(MID(A,2,5))&LEFT(A,3) over 20-byte labels;
//   - =IF(ISNUMBER(A),A,ISERR(B));
//   - =VLOOKUP(k,$A$1..$B$10000,1) with random keys that match exactly (5,000 rows scanned
//     on average), beside 100,000 trivial formulas =k for the cost that is not the lookup's.
// The last two and the type tests are also measured through the model's recalculation
// request (...Recalc): the formula list already built, one request evaluates every formula
// once as a workbook recalculates, with the list's own walk (which asks for the records,
// side records and code of cells ahead) and its time slices.  The request runs on the
// model's thread while this one waits, so those timings are wall-clock times.
// Reports formulas per second.
//
// The figures depend on the heap layout and on the core: scripts/bench-each runs each
// benchmark in a process of its own on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/MMessage.h"
#include "formula/FormulaCompiler.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "model/MCell.h"
#include "base/MChange.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {

class BenchModel : public MModel {
 public:
  BenchModel() : MModel(nullptr) {}
  void setIterations(int, int, MChange*, MJournal*) override {}
};

constexpr int kFormulas = 100000;
constexpr int kRowsPerColumn = 20000;

// A started model; formula i lies in column firstCol + i / 20000, row i % 20000.
class Sheet {
 public:
  explicit Sheet(int firstCol) : firstCol(firstCol) {
    sortFuncTables();
    model.autoRecalc = 0;
    model.setUp(nullptr);
    done.hev = NULLHANDLE;
    DosCreateEventSem(nullptr, &done.hev, 0, FALSE);
  }
  ~Sheet() {
    model.cleanUp(nullptr);
    DosCloseEventSem(done.hev);
  }

  void number(int row, int col, double v) {
    MAddress a(row, col, 0);
    model.getOrCreateCell(&a, nullptr, 0)->setNumberValue(v);
  }
  void text(int row, int col, const std::string& t) {
    MAddress a(row, col, 0);
    model.getOrCreateCell(&a, nullptr, 0)->setStringValue(t.c_str());
  }
  template <typename Text>
  void formulas(Text formulaOf) {
    for (int i = 0; i < kFormulas; ++i) {
      MAddress b(i % kRowsPerColumn, firstCol + i / kRowsPerColumn, 0);
      std::string t = formulaOf(i);
      int length = 0, error = 0, s = 0, e = 0;
      uint8_t* code = compileFormula(&model, t.c_str(), b, 0, &length, &error, &s, &e);
      if (code == nullptr) {
        ok = false;
        continue;
      }
      model.getOrCreateCell(&b, nullptr, 0)->setFormulaCode(code);
    }
    // A creation may move the cells of its row: the list is taken once all exist.
    for (int i = 0; i < kFormulas; ++i)
      if (MCell* c = formulaCell(i); c != nullptr && c->hasFormula()) list.push_back(c);
    stack = std::make_unique<MStack>(nullptr, &model);
  }
  // Every formula once; false when one stopped.
  bool pass() {
    model.lock.writeLock();
    bool good = true;
    for (MCell* c : list)
      if (evaluateFormula(c, &model, stack.get(), &changes, 0) != 1) good = false;
    model.lock.writeUnlock();
    changes.reset();
    return good;
  }
  // One recalculation request, waited for (the first one builds the formula list).
  void recalc() {
    MAddress none;
    none.makeEmpty();
    done.signal(0);
    model.postMessage(new MMessage(0, 1006, new MAddressArgs(&none), nullptr, nullptr, &done), nullptr);
  }
  MCell* formulaCell(int i) { return model.findCell(MAddress(i % kRowsPerColumn, firstCol + i / kRowsPerColumn, 0)); }

  BenchModel model;
  std::unique_ptr<MStack> stack;
  MChange changes;
  std::vector<MCell*> list;
  MCondition done;
  int firstCol;
  bool ok = true;
};

// Item i's own data cells: column 0 (and 1) of row i % 20000, shifted right by two columns per
// 20,000 items, with the formulas in the columns after the last data column.
std::string ref(int col, int row) { return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1); }

// Recalc: through the recalculation request instead of the evaluator's calls.
void run(benchmark::State& state, Sheet& sheet, bool recalc = false) {
  if (!sheet.ok) return state.SkipWithError("formula does not compile");
  if (recalc) {
    sheet.model.lock.writeLock();
    sheet.model.formulaListDirty = 1;
    sheet.model.lock.writeUnlock();
    sheet.recalc();  // builds the list
    for (auto _ : state) sheet.recalc();
  } else {
    for (auto _ : state)
      if (!sheet.pass()) return state.SkipWithError("evaluation stopped");
  }
  state.counters["formulas/s"] =
      benchmark::Counter(static_cast<double>(kFormulas) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_DateParts(benchmark::State& state) {
  Sheet sheet(5);
  for (int i = 0; i < kRowsPerColumn; ++i) sheet.number(i, 0, 36526.0 + i * 1.37);
  sheet.formulas([](int i) {
    std::string a = ref(0, i % kRowsPerColumn);
    return "=YEAR(" + a + ")+MONTH(" + a + ")+DAY(" + a + ")+HOUR(" + a + ")";
  });
  run(state, sheet);
  if (sheet.formulaCell(0)->getNumber() != 2000 + 1 + 1 + 0) state.SkipWithError("wrong date parts");
}
BENCHMARK(BM_DateParts)->Unit(benchmark::kMillisecond);

void BM_TextParts(benchmark::State& state) {
  Sheet sheet(5);
  for (int i = 0; i < kRowsPerColumn; ++i) {
    std::string label = "label" + std::to_string(1000000000 + i) + "abcde";  // 20 bytes
    sheet.text(i, 0, label);
  }
  sheet.formulas([](int i) {
    std::string a = ref(0, i % kRowsPerColumn);
    return "=UPPER(MID(" + a + ",2,5))&LEFT(" + a + ",3)";
  });
  run(state, sheet);
  const char* t = sheet.formulaCell(0)->getString();
  if (t == nullptr || std::string(t) != "BEL10lab") state.SkipWithError("wrong text");
}
BENCHMARK(BM_TextParts)->Unit(benchmark::kMillisecond);

template <bool Recalc>
void typeTests(benchmark::State& state) {
  Sheet sheet(5);
  for (int i = 0; i < kRowsPerColumn; ++i) {
    if (i % 2 == 0) sheet.number(i, 0, i);
    else sheet.text(i, 0, "x");
    sheet.number(i, 1, 1);
  }
  sheet.formulas([](int i) {
    int r = i % kRowsPerColumn;
    return "=IF(ISNUMBER(" + ref(0, r) + ")," + ref(0, r) + ",ISERR(" + ref(1, r) + "))";
  });
  run(state, sheet, Recalc);
  if (Recalc) {
    // The requests evaluate the formulas again: a changed number is followed.
    sheet.number(2, 0, 4);
    sheet.recalc();
    sheet.number(2, 0, 2);
    if (sheet.formulaCell(2)->getNumber() != 4) state.SkipWithError("the recalculation did not evaluate");
    sheet.recalc();
  }
  // Row 2 holds the number 2, row 3 a text beside the number 1 (ISERR gives 0).
  const MCell* two = sheet.formulaCell(2);
  const MCell* three = sheet.formulaCell(3);
  if (two->getKind() != MCell::KIND_NUMBER || two->getNumber() != 2 || three->getKind() != MCell::KIND_NUMBER ||
      three->getNumber() != 0)
    state.SkipWithError("wrong type tests");
}

void BM_ConditionOfTypeTests(benchmark::State& state) { typeTests<false>(state); }
BENCHMARK(BM_ConditionOfTypeTests)->Unit(benchmark::kMillisecond);
void BM_ConditionOfTypeTestsRecalc(benchmark::State& state) { typeTests<true>(state); }
BENCHMARK(BM_ConditionOfTypeTestsRecalc)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kTableRows = 10000;

template <bool Lookup, bool Recalc = false>
void lookups(benchmark::State& state) {
  Sheet sheet(3);
  for (int i = 0; i < kTableRows; ++i) {
    sheet.number(i, 0, i + 1);
    sheet.number(i, 1, 2.0 * (i + 1));
  }
  std::mt19937 random(20261227);
  std::vector<int> keys(kFormulas);
  for (int& k : keys) k = static_cast<int>(random() % kTableRows) + 1;
  sheet.formulas([&](int i) {
    std::string k = std::to_string(keys[static_cast<size_t>(i)]);
    return Lookup ? "=VLOOKUP(" + k + ",$A$1..$B$10000,1)" : "=" + k;
  });
  run(state, sheet, Recalc);
  double want = Lookup ? 2.0 * keys[0] : keys[0];
  if (sheet.formulaCell(0)->getNumber() != want) state.SkipWithError("wrong lookup");
}

void BM_TrivialFormulas(benchmark::State& state) { lookups<false>(state); }
BENCHMARK(BM_TrivialFormulas)->Unit(benchmark::kMillisecond);

void BM_ExactLookups(benchmark::State& state) { lookups<true>(state); }
BENCHMARK(BM_ExactLookups)->Unit(benchmark::kMillisecond);

void BM_TrivialFormulasRecalc(benchmark::State& state) { lookups<false, true>(state); }
BENCHMARK(BM_TrivialFormulasRecalc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExactLookupsRecalc(benchmark::State& state) { lookups<true, true>(state); }
BENCHMARK(BM_ExactLookupsRecalc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
