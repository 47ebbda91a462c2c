// Excel formula tokens to compiled code.  Property: tokens that decode give sound code
// (checkFormulaCode), which the encoder either writes as tokens that decode again to the
// same code or refuses.  The input's first byte picks BIFF3 or BIFF4; two names are
// defined: the first a named range (referred to by name), the second an expression through
// the first (its tokens decode in place).
#include "FuzzSupport.h"

#include <cstring>
#include <vector>

#include "base/MMemory.h"
#include "files/ExcelFormula.h"
#include "formula/FormulaCode.h"

namespace {

const MAddress kCell(9, 4, 0);
const uint8_t kName1[] = {0x25, 0x01, 0x00, 0x04, 0x00, 0x01, 0x02};  // B2:C5
const uint8_t kName2[] = {0x23, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x1E, 0x02, 0x00, 0x05};  // name 1 * 2
const char* const kNames[] = {"ONE", "TWO"};
const char* const kRangeNames[] = {"ONE", nullptr};
const uint8_t* const kNameFormulas[] = {kName1, kName2};
const int kNameLengths[] = {sizeof kName1, sizeof kName2};

bool decode(const uint8_t* t, int n, int type, std::vector<uint8_t>& out) {
  int capacity = 32, used = 2;
  auto* code = static_cast<uint8_t*>(MMalloc(capacity));
  decodeExcelFormula(&code, &used, &capacity, t, n, type, 2, kRangeNames, kNameFormulas, kNameLengths, kCell);
  bool ok = used > 2 && used <= 0xFFFF;
  if (ok) {
    writeCodeU16(code, used);
    out.assign(code, code + used);
  }
  MFree(code);
  return ok;
}

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  const std::vector<std::vector<uint8_t>> tokens = {
      {0x1F, 0, 0, 0, 0, 0, 0, 4, 0x40, 0x1E, 3, 0, 0x03},  // 2.5 + 3
      {0x44, 0x05, 0xC0, 0x02, 0x41, 0x0F, 0x00},            // SIN(relative reference)
      {0x25, 1, 0, 4, 0, 1, 2, 0x42, 0x01, 0x04, 0x00},      // SUM(B2:C5)
      {0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},                  // name 2
      {0x17, 3, 'a', 'b', 'c', 0x42, 1, 0x20, 0},            // LEN("abc")
  };
  for (int biff4 = 0; biff4 < 2; ++biff4)
    for (const auto& t : tokens) {
      std::string s(1, static_cast<char>(biff4));
      s.append(t.begin(), t.end());
      seeds.push_back(s);
    }
  return seeds;
}
VORN_FUZZ_SEEDS(makeSeeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  int type = (data[0] & 1) ? 0x406 : theEXCEL_BIFF3_FORMULA;
  std::vector<uint8_t> code;
  if (!decode(data + 1, static_cast<int>(size - 1), type, code)) return 0;
  if (!checkFormulaCode(code.data(), static_cast<int>(code.size())))
    vornfuzz::broken("decoded tokens give code that does not hold together");
  int length = 0;
  uint8_t* tokens = encodeExcelFormulaCode(code.data(), kCell, type, kNames, 2, &length);
  if (tokens != nullptr) {
    std::vector<uint8_t> again;
    if (!decode(tokens, length, type, again)) vornfuzz::broken("encoded tokens do not decode");
    int length2 = 0;
    uint8_t* tokens2 = encodeExcelFormulaCode(again.data(), kCell, type, kNames, 2, &length2);
    if (tokens2 == nullptr || length2 != length || std::memcmp(tokens, tokens2, static_cast<size_t>(length)) != 0)
      vornfuzz::broken("encoded tokens decode to code that encodes otherwise");
    MFree(tokens2);
  }
  MFree(tokens);
  return 0;
}
