// The Lotus readers and formula decoders on outside bytes.  The input's first byte picks the
// reader (WK1, WK3, WK4 worksheet and formats, the FM3 and WK4 format records alone, the
// multi-sheet variant) or decoder (WK1, WK3, multi-sheet); the rest is the file or the code.
// Property: nothing is read or written out of bounds, nothing leaks, and a decoded formula
// is a text that starts with "=".
#include <cstring>

#include "FuzzSupport.h"
#include "FuzzWorkbook.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "files/LotusFile.h"
#include "files/LotusFormula.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

namespace {

std::string u16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string rec(int type, const std::string& body) { return u16(type) + u16(static_cast<int>(body.size())) + body; }

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  std::string cell = std::string(1, '\x02') + u16(1) + u16(2);
  seeds.push_back(std::string(1, '\0') + rec(0, u16(0x0406)) + rec(0x0E, cell + std::string(8, '\0')) +
                  rec(0x10, cell + std::string(8, '\0') + u16(4) + std::string("\x05\x02\x00\x03", 4)) + rec(1, ""));
  seeds.push_back(std::string(1, '\x01') + rec(0, u16(0x1000) + u16(4) + std::string(22, '\0')) +
                  rec(0x16, u16(0) + std::string("\x00\x00'ab\x00", 6)) + rec(1, ""));
  seeds.push_back(std::string(1, '\x03') + rec(174, std::string("\x00Times\x00", 7)) + rec(177, u16(10)) +
                  rec(195, u16(0) + std::string(32, '\0')) + rec(197, u16(0) + std::string("\x0c\x00\x08\x01\x02\x01\x03", 7)) +
                  rec(1, ""));
  seeds.push_back(std::string(1, '\x04') + rec(0, u16(0x1001)) + rec(0xCA, "") +
                  rec(0x0D, std::string("\x01\x00", 2) + u16(3) + u16(8) + u16(5)) + rec(1, ""));
  seeds.push_back(std::string("\x05\x01\xFF\xBF\x00\x00\x05\x02\x00\x09\x50\x02\x03", 13));
  seeds.push_back(std::string("\x06\x02\x3f\x01\x00\x00\x00\x02\x00\x00\x01\x50\x01\x03", 14));
  seeds.push_back(std::string("\x07\x01\x08\x03\x00\x00\x00\x01\xFF\x3F", 10));
  return seeds;
}
VORN_FUZZ_SEEDS(makeSeeds);

MModel*& made() {
  static MModel* m = nullptr;
  return m;
}
MModel* makeModel(MVornModel* owner) {
  made() = new MModel(owner);
  return made();
}

void checkText(char* t) {
  if (t != nullptr && t[0] != '=') vornfuzz::broken("a decoded formula without its \"=\"");
  MFree(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0] % 8;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto* code = reinterpret_cast<const uint8_t*>(rest.data());
  int n = static_cast<int>(rest.size());
  MAddress cell(5, 3, 0);
  if (pick == 5) return checkText(lotus::decodeWK1Formula(nullptr, code, n, cell, 0x1FFF)), 0;
  if (pick == 6) return checkText(lotus::decodeWK3Formula(nullptr, code, n, cell)), 0;
  if (pick == 7) return checkText(lotus::decodeLotus1001Formula(nullptr, code, n, n > 0 ? code[0] : 0, cell)), 0;
  MVornModel* facade = new MVornModel(makeModel);
  facade->setUp(nullptr);
  MModel* m = made();
  {
    MMemoryStream s(rest.data(), n);
    MLocalException e;
    switch (pick) {
      case 0: lotus::readWK1File(m, &s, &e); break;
      case 1: lotus::readWK3File(m, &s, &e, 0); break;
      case 2:
        lotus::readWK3File(m, &s, &e, 1);
        if (e.getErrorCode() == 0) lotus::readWK4Formats(m, &s, &e);
        break;
      case 3: lotus::readWK4Formats(m, &s, &e); break;
      default: lotus::readLotus1001File(m, &s, &e); break;
    }
  }
  facade->cleanUp(nullptr);
  delete facade;
  return 0;
}
