// The BIFF3 and BIFF4 worksheets of the shared corpus: every FORMULA record's tokens either
// decode to sound compiled code or are refused, and every FORMAT string parses to one of
// our codes.  The records are walked here with their lengths checked; the reader proper
// does the same with every other record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "files/ExcelFormat.h"
#include "files/ExcelFormula.h"
#include "formula/FormulaCode.h"

namespace {

namespace fs = std::filesystem;

fs::path corpusDir() {
  const char* env = std::getenv("VORN_EXCEL_CORPUS");
  return env ? fs::path(env) : fs::path("/work/shared/corpus/excel");
}

struct Record {
  int type;
  std::vector<uint8_t> body;
};

std::vector<Record> records(const std::vector<uint8_t>& d) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos + 4 <= d.size()) {
    int type = d[pos] | (d[pos + 1] << 8);
    size_t len = d[pos + 2] | (d[pos + 3] << 8);
    if (pos + 4 + len > d.size()) break;
    out.push_back({type, std::vector<uint8_t>(d.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                              d.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len))});
    pos += 4 + len;
  }
  return out;
}

TEST(ExcelCorpus, FormulasDecodeSoundlyAndFormatsParse) {
  fs::path dir = corpusDir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no Excel corpus at " << dir << " (set VORN_EXCEL_CORPUS)";
  int files = 0, formulas = 0, decoded = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 4 || d[0] != 0x09 || (d[1] != 0x02 && d[1] != 0x04)) continue;
    ++files;
    bool biff4 = d[1] == 0x04;
    std::vector<Record> recs = records(d);
    // NAME records (0x218 in both versions): byte 3 the name's length, bytes 4-5 its
    // formula's length, then the name and the formula.
    std::vector<std::vector<uint8_t>> nameTokens;
    for (const Record& r : recs) {
      if (r.type != 0x218 || r.body.size() < 6) continue;
      size_t nameLen = r.body[3], cce = r.body[4] | (r.body[5] << 8);
      if (6 + nameLen + cce > r.body.size()) cce = 0;
      nameTokens.emplace_back(r.body.begin() + static_cast<std::ptrdiff_t>(6 + nameLen),
                              r.body.begin() + static_cast<std::ptrdiff_t>(6 + nameLen + cce));
    }
    std::vector<const uint8_t*> namePtrs;
    std::vector<int> nameLens;
    for (const auto& n : nameTokens) {
      namePtrs.push_back(n.data());
      nameLens.push_back(static_cast<int>(n.size()));
    }
    int fileFormulas = 0, fileDecoded = 0;
    for (const Record& r : recs) {
      if ((r.type == 0x206 || r.type == 0x406) && r.body.size() >= 18) {
        // Row, column, XF, the cached result, flags, then the tokens' length and the tokens.
        int row = r.body[0] | (r.body[1] << 8), col = r.body[2] | (r.body[3] << 8);
        size_t cce = r.body[16] | (r.body[17] << 8);
        if (18 + cce > r.body.size()) continue;
        ++fileFormulas;
        uint8_t* code = nullptr;
        int used = 2, cap = 0;
        decodeExcelFormula(&code, &used, &cap, r.body.data() + 18, static_cast<int>(cce), r.type,
                           static_cast<int>(nameTokens.size()), nullptr, namePtrs.data(),
                           nameLens.data(), MAddress(row, col, 0));
        if (used >= 0) {
          ++fileDecoded;
          writeCodeU16(code, used);
          EXPECT_EQ(checkFormulaCode(code, used), 1) << entry.path().filename() << " row " << row;
        }
        MFree(code);
      }
      size_t off = biff4 ? 2 : 0;
      if (r.type == (biff4 ? 0x41E : 0x1E) && r.body.size() > off) {
        size_t len = r.body[off];
        if (off + 1 + len > r.body.size()) continue;
        std::string s(r.body.begin() + static_cast<std::ptrdiff_t>(off + 1),
                      r.body.begin() + static_cast<std::ptrdiff_t>(off + 1 + len));
        int code = -1, decimals = -1;
        parseExcelFormat(s.c_str(), &code, &decimals);
        EXPECT_TRUE(code >= 0 && code < theXLFMT_CODES && decimals >= 0 && decimals <= 15) << s;
      }
    }
    std::printf("%s: %d of %d formulas translated\n", entry.path().filename().c_str(), fileDecoded,
                fileFormulas);
    formulas += fileFormulas;
    decoded += fileDecoded;
  }
  EXPECT_GT(files, 0);
  // Most formulas of these files use only what the maps hold.
  EXPECT_GT(decoded, formulas / 2) << decoded << " of " << formulas;
}

}  // namespace
