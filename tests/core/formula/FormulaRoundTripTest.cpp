// Compile, print, compile again: a corpus of formulas (tests/core/formula/data/roundtrip.txt)
// covering every function, constant and operator of the tables, all precedences, absolute and
// relative references, ranges across layers, array constants and texts.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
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

// The regression inputs of the formula harness (tests/fuzz/regress/formula): formulas whose
// printed text, without a blank, read back as other tokens ("1<OR>2" is the logical OR, and
// "_\\" a name), and one whose operand a misplaced prefix operator dropped.
TEST(FormulaRoundTrip, PrintedTextNeverMergesTokens) {
  sortFuncTables();
  FormulaTestModel model({"", "", "Sales"});
  struct Case {
    const char* input;
    const char* printed;
  } cases[] = {
      {"lt-or-gt", "=1<OR >2"},
      {"lt-and-gt", "=1<AND >2"},
      {"lt-xor-gt", "=1<XOR >2"},
      {"name-backslash-gt", "=_ \\>1"},
      {"lower-case-operator-split", "=T<Or >=1<OR >W"},  // operators read in any case
      {"reference-backslash-operator", "=_A \\>0=\\ =0>__\\Q9 \\>__^Q9 \\>1"},
      {"tiny-negative-number", "=-2E-301"},  // the display's 0 for tiny values is no formula text
      {"empty-argument-behind-sign", "=DATE(2.5,B$2,$C$3,[Sales]D4=1/0,300000*2)"},  // a signed empty argument
  };
  for (const Case& c : cases) {
    std::string text = vorn::test::regressionInput("formula", c.input);
    SCOPED_TRACE(std::string(c.input) + ": " + text);
    int error = 0;
    std::vector<uint8_t> first = compile(model, text, &error);
    ASSERT_FALSE(first.empty()) << "error " << error;
    std::string printed = print(model, first);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(compile(model, printed, &error), first) << "error " << error;
  }
  // A prefix operator behind an operand is a missing operator (error 2 where it stands), not
  // an operator that drops the operand.
  std::string dropped = vorn::test::regressionInput("formula", "operand-not-operand");
  ASSERT_EQ(dropped, "=A1#NOT#B1");
  int error = 0;
  EXPECT_TRUE(compile(model, dropped, &error).empty());
  EXPECT_EQ(error, 2);
  for (const char* sound : {"=#NOT#A1", "=1<#NOT#A1", "=-A1", "=A1- -B1"}) {
    std::vector<uint8_t> code = compile(model, sound, &error);
    EXPECT_FALSE(code.empty()) << sound << ": error " << error;
  }
  // What the printer changes on purpose: a ragged array is padded with zeros and a negative
  // zero prints as 0; entered again, each is the same value.
  struct Kept {
    const char* input;
    const char* printed;
  } kept[] = {{"ragged-array", "={1,0;2,3}"}, {"negative-zero-array", "={0}"}};
  for (const Kept& k : kept) {
    std::vector<uint8_t> code = compile(model, vorn::test::regressionInput("formula", k.input), &error);
    ASSERT_FALSE(code.empty()) << k.input;
    EXPECT_EQ(print(model, code), k.printed);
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

// Model threads of several workbooks compile and print at the same time; the tables' lookup
// indexes and the error tags are shared by all of them.
TEST(FormulaRoundTrip, ThreadsCompileAndPrintTogether) {
  std::vector<Entry> corpus = readCorpus();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&corpus, &mismatches, t] {
      FormulaTestModel model({"", "", "Sales"});
      for (size_t i = static_cast<size_t>(t); i < corpus.size(); i += 2) {
        int error = 0;
        std::vector<uint8_t> code = compile(model, corpus[i].typed, &error);
        if (code.empty() || print(model, code) != corpus[i].canonical) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Random texts made of formula pieces: the compiler never fails other than by an error code,
// and whatever compiles prints as a text that compiles to code printing the same text again.
TEST(FormulaRoundTrip, RandomPiecesCompileOrFailCleanly) {
  sortFuncTables();
  FormulaTestModel model({"", "", "Sales"});
  const char* pieces[] = {"A1",  "B2",   "$C$3", "[Sales]", "[$A]", "1",     "2.5",  "-",
                          "+",   "*",    "/",    "^",       "&",    "<",     "=",    "<>",
                          "#NOT#", "#AND#", "(",  ")",       ",",    ";",     "{",    "}",
                          "\"x\"", "SUM(", "IF(", "PI",      "foo(", "Total", " ",    "!NA",
                          ":",   "..",   "]",    "@ABS(",   "TRUE()", "-5",  "\"",   "%"};
  const int n = sizeof pieces / sizeof pieces[0];
  uint32_t x = 12345;
  int compiled = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string text = "=";
    x = x * 1103515245u + 12345u;
    int count = 1 + static_cast<int>((x >> 16) % 8);
    for (int i = 0; i < count; ++i) {
      x = x * 1103515245u + 12345u;
      text += pieces[(x >> 16) % n];
    }
    SCOPED_TRACE(text);
    int length = 0;
    int error = 0;
    int start = -1;
    int end = -1;
    uint8_t* code = compileFormula(&model, text.c_str(), kCell, 0, &length, &error, &start, &end);
    if (code == nullptr) {
      EXPECT_TRUE((error >= 1 && error <= 11) || error == 21) << error;
      EXPECT_GE(start, 0);
      EXPECT_LE(start, end);
      EXPECT_LE(end, static_cast<int>(text.size()));
      continue;
    }
    ++compiled;
    std::vector<uint8_t> bytes(code, code + length);
    MFree(code);
    std::string printed = print(model, bytes);
    ASSERT_NE(printed, "<failed>");
    std::vector<uint8_t> again = compile(model, printed, &error);
    ASSERT_FALSE(again.empty()) << printed << ": error " << error;
    EXPECT_EQ(print(model, again), printed);
  }
  EXPECT_GT(compiled, 3000);
}
