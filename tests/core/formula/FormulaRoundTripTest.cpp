// Compile, print, compile again: a corpus of formulas (tests/core/formula/data/roundtrip.txt)
// covering every function, constant and operator of the tables, all precedences, absolute and
// relative references, ranges across layers, array constants and texts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FormulaTestModel.h"
#include "TestSupport.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"

namespace {

struct Entry {
  int line;
  std::string typed;
  std::string canonical;
};

std::vector<Entry> readCorpus() {
  std::ifstream in(vorn::test::sourcePath("core/formula/data/roundtrip.txt"));
  std::vector<Entry> entries;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("//", 0) == 0) continue;
    Entry e;
    e.line = n;
    size_t tab = line.find('\t');
    e.typed = line.substr(0, tab);
    e.canonical = tab == std::string::npos ? line : line.substr(tab + 1);
    entries.push_back(e);
  }
  return entries;
}

// The formula cell of the corpus: D5 on layer B.
const MAddress kCell(4, 3, 1);

std::vector<uint8_t> compile(FormulaTestModel& model, const std::string& text, int* error) {
  int length = 0;
  int start = 0;
  int end = 0;
  *error = 0;
  uint8_t* code =
      compileFormula(&model, text.c_str(), kCell, 0, &length, error, &start, &end);
  std::vector<uint8_t> bytes;
  if (code != nullptr) bytes.assign(code, code + length);
  MFree(code);
  return bytes;
}

std::string print(FormulaTestModel& model, const std::vector<uint8_t>& code) {
  char* buffer = nullptr;
  int capacity = 0;
  int ok = printFormula(&model, code.data(), &buffer, &capacity, kCell);
  std::string text = ok && buffer != nullptr ? buffer : "<failed>";
  MFree(buffer);
  return text;
}

void collectOpcodes(const std::vector<uint8_t>& code, std::set<int>& seen) {
  int limit = codeLength(code.data());
  int pos = 2;
  while (pos < limit) {
    int op = readCodeU16(code.data() + pos);
    seen.insert(op);
    int next = nextTokenPos(op, code.data(), pos + 2, limit);
    if (next < 0) return;
    pos = next;
  }
}

}  // namespace

TEST(FormulaRoundTrip, CorpusPrintsCanonicallyAndCompilesToTheSameCode) {
  sortFuncTables();
  FormulaTestModel model({"", "", "Sales"});
  std::vector<Entry> corpus = readCorpus();
  ASSERT_GE(corpus.size(), 200u);
  for (const Entry& e : corpus) {
    SCOPED_TRACE("line " + std::to_string(e.line) + ": " + e.typed);
    int error = 0;
    std::vector<uint8_t> first = compile(model, e.typed, &error);
    ASSERT_FALSE(first.empty()) << "error " << error;
    std::string printed = print(model, first);
    EXPECT_EQ(printed, e.canonical);
    std::vector<uint8_t> second = compile(model, printed, &error);
    EXPECT_EQ(second, first) << "error " << error;
    EXPECT_EQ(print(model, second), printed);
  }
}

TEST(FormulaRoundTrip, CorpusCoversEveryRowOfTheTables) {
  sortFuncTables();
  FormulaTestModel model({"", "", "Sales"});
  std::set<int> seen;
  for (const Entry& e : readCorpus()) {
    int error = 0;
    collectOpcodes(compile(model, e.typed, &error), seen);
  }
  struct {
    const char* name;
    MFunc* table;
    int count;
  } tables[] = {{"vornFuncs", vornFuncs, vornFuncsCnt},
                {"oprs", oprs, oprsCnt},
                {"cons", cons, consCnt},
                {"unaryOprs", unaryOprs, unaryOprsCnt}};
  for (auto& t : tables) {
    ASSERT_GT(t.count, 0);
    for (int i = 0; i < t.count; ++i)
      EXPECT_TRUE(seen.count(t.table[i].opcode)) << t.name << " " << t.table[i].name;
  }
}
