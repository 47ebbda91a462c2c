// Compiling 100,000 formulas of mixed shape (operators, functions, ranges across layers,
// names, array constants, texts), and printing their code back as text.  The target is under
// 200 ms for each batch in a release build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "base/colCellStr.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"
#include "formula/MFormulaModel.h"

namespace {

// A model of three layers, the third named, writing references as the workbook model does.
class BenchModel : public MFormulaModel, public MReferenceText {
 public:
  // Measures turning formula text into code and code back into text, with no cell values involved:
  // the model reports every cell as empty and supplies only layer names and reference text. A
  // fixed list of shapes is filled with varying row numbers to make the batch. One benchmark
  // compiles the batch in its timed loop and frees the codes while the clock is paused; the other
  // compiles once beforehand and times the printing. Both sort the function tables before the
  // first compile and own the codes they receive.
  const MCell* findCell(const MAddress&) const override { return nullptr; }
  void getCellValue(const MCell*, MCellValue& out) const override { out = MCellValue(); }
  bool isCellPending(const MCell*) const override { return false; }
  bool forEachCell(const MAddress&, const MAddress&, CellVisitor, void*) const override {
    return true;
  }
  int getLayerCount() const override { return 3; }
  const char* getLayerName(int layer) const override { return layer == 2 ? "Sales" : ""; }
  const MRange* findLabelWithHint(const char*, int, int*) const override { return nullptr; }

  void addressToText(const MAddress* a, char* out, int, int baseLayer) override {
    char* p = out;
    int layer = a->getLayer();
    // The layer is left out only for a relative reference into the base layer. From base layer 1,
    // row 4 of column 0 prints as "A5" on layer 1 and as "[Sales]A5" on layer 2; a base of -1
    // forces the brackets.
    if (baseLayer == -1 || layer != baseLayer || a->isLayerAbs()) {
      *p++ = '[';
      if (a->isLayerAbs()) *p++ = '$';
      const char* name = getLayerName(layer);
      if (name[0] != 0) {
        while (*name) *p++ = *name++;
      } else {
        colCellStr(layer, p, theMAXLAYER);
        p += MStrLen(p);
      }
      *p++ = ']';
    }
    if (a->isColAbs()) *p++ = '$';
    colCellStr(a->getCol(), p, theMAXCOL);
    p += MStrLen(p);
    // A row outside the sheet is pulled to the nearest edge before 1 is added for the printed
    // number, so -3 prints as 1.
    int row = a->getRow();
    if (row < 0) row = 0;
    if (row > theMAXROW) row = theMAXROW;
    std::snprintf(p, 16, a->isRowAbs() ? "$%d" : "%d", row + 1);
  }

  // Appends to the text already in *buffer, which must therefore be terminated on entry. Buffer
  // and capacity go by pointer so that the size checks can enlarge the block and the caller sees
  // the new one.
  void rangeToText(const MRange* range, const MAddress* base, char** buffer,
                   int* capacity) override {
    for (int i = 0; i < range->getCount(); ++i) {
      MAddress first;
      MAddress second;
      range->getItem(i, first, second);
      if (first.isEmpty()) continue;
      char text[256];
      // Relative parts are resolved against the base cell first, since addressToText prints the
      // coordinates as it finds them.
      first.doMerge(base);
      addressToText(&first, text, sizeof text, base->getLayer());
      checkSizeChar(buffer, text, capacity);
      MStrCat(*buffer, text);
      if (!second.isEmpty()) {
        second.doMerge(base);
        // Written one place in, leaving text[0] for the colon. The first corner has already been
        // appended, so its text may be overwritten.
        addressToText(&second, text + 1, sizeof text - 1, base->getLayer());
        text[0] = ':';
        checkSizeChar(buffer, text, capacity);
        MStrCat(*buffer, text);
      }
      if (i + 1 < range->getCount()) {
        checkSize(buffer, 1, capacity);
        MStrCat(*buffer, ",");
      }
    }
  }
};

// Row 10, column D of the second layer. References to [A] and [Sales] thus point to other layers
// and exercise the bracketed form.
const MAddress kCell(9, 3, 1);

std::vector<std::string> mixedFormulas(int count) {
  const char* shapes[] = {
      "=A%d+B%d*3",
      "=SUM(A%d:D%d)/COUNT(A1:A%d)",
      "=IF(A%d>0,\"yes\",\"no\")&B%d",
      "=ROUND(A%d*1.05,2)-$C$%d",
      "=[Sales]A%d-[A]B%d^2",
      "=AVG(A%d,B%d,C%d,0.5)",
      "={1,2;3,%d}",
      "=Total%d*PI",
      "=DATE(2024,1,%d)-TODAY",
      "=A%d*-B%d+#NOT#C%d",
      "=ext(A%d,\"key\",%d)",
      "=(A%d+B%d)*(C%d-D%d)/E%d",
      "=VLOOKUP(A%d,$A$1:$D$%d,2)",
      "=!NA",
      "=MID(\"text %d\",1,3)",
      "=SUMPRODUCT(A1:A%d,B1:B%d)",
  };
  const int n = sizeof shapes / sizeof shapes[0];
  std::vector<std::string> out;
  out.reserve(count);
  char text[256];
  for (int i = 0; i < count; ++i) {
    // 7 and 900 share no factor, so r passes through all of 1 to 900 before repeating: 1, 8, 15
    // and so on.
    int r = 1 + (i * 7) % 900;
    // Shapes use from none to five of the arguments, and printf ignores the surplus. i = 0 gives
    // "=A1+B2*3"; i = 1 has r = 8 and gives "=SUM(A8:D9)/COUNT(A1:A10)".
    std::snprintf(text, sizeof text, shapes[i % n], r, r + 1, r + 2, r + 3, r + 4);
    out.emplace_back(text);
  }
  return out;
}

constexpr int kFormulas = 100000;

// One live block in every small size class keeps the class's chunk committed, as the
// program's long-lived blocks (cells, texts, formats) do; without it every short-lived block
// of an otherwise empty class would map and unmap a chunk.
class ResidentBlocks {
 public:
  ResidentBlocks() {
    for (int size : {8, 16, 32, 64, 128, 256, 512, 1024, 2032, 4080, 8176, 16368, 32744})
      blocks.push_back(MMalloc(size));
  }
  ~ResidentBlocks() {
    for (void* b : blocks) MFree(b);
  }

 private:
  std::vector<void*> blocks;
};

void compileMixed(benchmark::State& state) {
  sortFuncTables();
  ResidentBlocks resident;
  BenchModel model;
  std::vector<std::string> texts = mixedFormulas(kFormulas);
  // The codes stay alive through the batch, as they do in the cells that own them.
  std::vector<uint8_t*> codes;
  // Room for a whole batch up front keeps vector growth out of the timed loop; clear() later
  // retains that room.
  codes.reserve(kFormulas);
  for (auto _ : state) {
    for (const std::string& t : texts) {
      int length = 0;
      int error = 0;
      int start = 0;
      int end = 0;
      uint8_t* code = compileFormula(&model, t.c_str(), kCell, 0, &length, &error, &start, &end);
      if (code == nullptr) {
        state.SkipWithError(("does not compile: " + t).c_str());
        // Frees just this batch's codes; those of earlier batches went at the end of their own
        // iteration.
        for (uint8_t* c : codes) MFree(c);
        return;
      }
      codes.push_back(code);
    }
    state.PauseTiming();
    for (uint8_t* c : codes) MFree(c);
    codes.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFormulas);
}
BENCHMARK(compileMixed)->Unit(benchmark::kMillisecond);

void printMixed(benchmark::State& state) {
  sortFuncTables();
  ResidentBlocks resident;
  BenchModel model;
  std::vector<uint8_t*> codes;
  for (const std::string& t : mixedFormulas(kFormulas)) {
    int length = 0;
    int error = 0;
    int start = 0;
    int end = 0;
    uint8_t* code = compileFormula(&model, t.c_str(), kCell, 0, &length, &error, &start, &end);
    if (code == nullptr) {
      state.SkipWithError(("does not compile: " + t).c_str());
      for (uint8_t* c : codes) MFree(c);
      return;
    }
    codes.push_back(code);
  }
  int capacity = 256;
  // Comes from MMalloc and is freed through the same variable, because printing may replace the
  // block. Once enlarged, it serves the remaining formulas.
  char* buffer = static_cast<char*>(MMalloc(capacity));
  for (auto _ : state) {
    for (uint8_t* code : codes) {
      // Text is appended, so without this reset each formula would follow the previous one and the
      // buffer would keep growing.
      buffer[0] = 0;
      printFormula(&model, code, &buffer, &capacity, kCell);
      benchmark::DoNotOptimize(buffer);
    }
  }
  MFree(buffer);
  for (uint8_t* c : codes) MFree(c);
  state.SetItemsProcessed(state.iterations() * kFormulas);
}
BENCHMARK(printMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
