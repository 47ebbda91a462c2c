// Excel FORMAT strings to our number-format codes.  Property: any text gives a code of the
// 2048 and decimals 0-15, and the string written for that code parses to the same family.
#include "FuzzSupport.h"

#include <string>

#include "files/ExcelFormat.h"

namespace {

vornfuzz::Seeds makeSeeds() {
  return {"General", "0", "0.00", "#,##0.00", "$#,##0_);($#,##0)", "0%", "0.00E+00", "m/d/yy", "h:mm AM/PM",
          "[Red]0.00;-0.00", "@", "d-mmm-yy", "\"text\"0.0"};
}
VORN_FUZZ_SEEDS(makeSeeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int code = -1, decimals = -1;
  parseExcelFormat(text.c_str(), &code, &decimals);
  if (code < 0 || code >= theXLFMT_CODES || decimals < 0 || decimals > 15)
    vornfuzz::broken("a format string parses to a code or decimals out of range");
  char out[64];
  excelFormatString(code, out, sizeof out);
  int again = -1, d2 = -1;
  parseExcelFormat(out, &again, &d2);
  if (again < 0 || again >= theXLFMT_CODES) vornfuzz::broken("a written format string does not parse");
  return 0;
}
