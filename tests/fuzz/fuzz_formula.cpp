// The formula compiler and printer: any text that compiles is printed, and the printed text
// must compile again to the same code (what the printer writes must mean what the code
// means).  Array constants are the one allowance: a ragged one prints padded with zeros and
// a negative zero in one prints as 0 (sameArray).
#include "FuzzSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FormulaTestModel.h"
#include "base/MMemory.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/MValueArray.h"

namespace {

// The formula cell: D5 on layer B; layer C is named Sales.
const MAddress kCell(4, 3, 1);

FormulaTestModel& model() {
  static FormulaTestModel m({"", "", "Sales"});
  return m;
}

bool compile(const std::string& text, std::vector<uint8_t>* code, int* errorOut = nullptr) {
  int length = 0, error = 0, start = 0, end = 0;
  uint8_t* c = compileFormula(&model(), text.c_str(), kCell, 0, &length, &error, &start, &end);
  if (errorOut != nullptr) *errorOut = error;
  if (c == nullptr) return false;
  code->assign(c, c + length);
  MFree(c);
  return true;
}

bool print(const std::vector<uint8_t>& code, std::string* text) {
  char* buffer = nullptr;
  int capacity = 0;
  int ok = printFormula(&model(), code.data(), &buffer, &capacity, kCell);
  if (ok && buffer != nullptr) *text = buffer;
  MFree(buffer);
  return ok != 0;
}

// Two array constants hold the same values, but that the printer pads a ragged array with
// zeros and writes a negative zero as 0 on purpose: an empty cell may have become the
// number 0, and zeros compare equal whatever their sign.
bool sameArray(const uint8_t* a, int la, const uint8_t* b, int lb) {
  MValueArray x, y;
  if (x.readCode(a, la) < 0 || y.readCode(b, lb) < 0) return false;
  if (x.getRows() != y.getRows() || x.getColumns() != y.getColumns()) return false;
  for (int r = 0; r < x.getRows(); ++r) {
    for (int c = 0; c < x.getColumns(); ++c) {
      const MValueArrayCell* p = x.cellAt(r, c);
      const MValueArrayCell* q = y.cellAt(r, c);
      if (p == nullptr || q == nullptr) return false;
      bool emptyToZero = p->type == MValueArrayCell::CODE && p->code == 0 &&
                         q->type == MValueArrayCell::NUMBER && q->number == 0.0;
      if (emptyToZero) continue;
      if (p->type != q->type) return false;
      if (p->type == MValueArrayCell::NUMBER && !(p->number == q->number)) return false;
      if (p->type == MValueArrayCell::CODE && p->code != q->code) return false;
      if (p->type == MValueArrayCell::TEXT &&
          (p->text.getByteLength() != q->text.getByteLength() ||
           std::memcmp(p->text.getText(), q->text.getText(), static_cast<size_t>(p->text.getByteLength())) != 0))
        return false;
    }
  }
  return true;
}

// The same tokens with the same operands; array constants as sameArray says.
bool sameCode(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() < 2 || b.size() < 2) return a == b;
  int la = codeLength(a.data()), lb = codeLength(b.data());
  int pa = 2, pb = 2;
  while (pa < la && pb < lb) {
    int op = readCodeU16(a.data() + pa);
    if (op != readCodeU16(b.data() + pb)) return false;
    int na = nextTokenPos(op, a.data(), pa + 2, la), nb = nextTokenPos(op, b.data(), pb + 2, lb);
    if (na < 0 || nb < 0) return false;
    if (op == theOP_ARRAY) {
      if (!sameArray(a.data() + pa + 2, la - pa - 2, b.data() + pb + 2, lb - pb - 2)) return false;
    } else if (na - pa != nb - pb || std::memcmp(a.data() + pa, b.data() + pb, static_cast<size_t>(na - pa)) != 0) {
      return false;
    }
    pa = na;
    pb = nb;
  }
  return pa == la && pb == lb;
}

// Whether the code holds an array constant with an empty cell (a ragged array as typed).
bool holdsRaggedArray(const std::vector<uint8_t>& code) {
  int limit = codeLength(code.data());
  for (int pos = 2; pos < limit;) {
    int op = readCodeU16(code.data() + pos);
    int next = nextTokenPos(op, code.data(), pos + 2, limit);
    if (next < 0) return false;
    if (op == theOP_ARRAY) {
      MValueArray a;
      if (a.readCode(code.data() + pos + 2, limit - pos - 2) >= 0) {
        for (int r = 0; r < a.getRows(); ++r)
          for (int c = 0; c < a.getColumns(); ++c) {
            const MValueArrayCell* cell = a.cellAt(r, c);
            if (cell != nullptr && cell->type == MValueArrayCell::CODE && cell->code == 0) return true;
          }
      }
    }
    pos = next;
  }
  return false;
}

vornfuzz::Seeds makeSeeds() {
  // The formulas of the compiler's round-trip corpus, as typed.
  vornfuzz::Seeds seeds;
  std::ifstream in(VORN_SOURCE_DIR "/tests/core/formula/data/roundtrip.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) == 0 || line.empty()) continue;
    seeds.push_back(line.substr(0, line.find('\t')));
  }
  return seeds;
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096 || std::memchr(data, 0, size) != nullptr) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> code;
  if (!compile(text, &code)) return 0;
  std::string printed;
  if (!print(code, &printed)) vornfuzz::broken("compiled code does not print");
  std::vector<uint8_t> again;
  int error = 0;
  if (!compile(printed, &again, &error)) {
    // The zeros a ragged array is padded with take more code than its empty cells: near the
    // code's size limit the padded text is too large to compile again.  That follows from
    // padding, which is kept.
    if (error == theERR_TOO_COMPLEX && holdsRaggedArray(code)) return 0;
    std::fprintf(stderr, "fuzz: printed %s\nfuzz: error %d\n", printed.c_str(), error);
    vornfuzz::broken("the printed formula does not compile");
  }
  if (!sameCode(code, again)) {
    std::fprintf(stderr, "fuzz: printed %s\n", printed.c_str());
    vornfuzz::broken("the printed formula compiles to other code");
  }
  return 0;
}
