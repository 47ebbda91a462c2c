// Text import (request 1064) on a memory stream: any bytes, at a start cell chosen by the
// first four bytes (near the sheet's edges too).  Property: the import ends without a fault
// (the sanitizers watch every read and write) and the workbook still writes and reads back.
#include "FuzzSupport.h"
#include "FuzzWorkbook.h"

#include "base/MAddress.h"

namespace {

vornfuzz::Seeds makeSeeds() {
  return {std::string("\0\0\0\0", 4) + "1\t2\r\n3\t=A1+B1\n\rlabel\t\t'x",
          std::string("\xFF\x7F\x00\x00", 4) + "a\tb\tc\nd\ne",
          std::string("\x00\x00\xFF\x47", 4) + "caf\xC3\xA9\t\x82\x82\n" + std::string(2500, 'y')};
}
VORN_FUZZ_SEEDS(makeSeeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Row and column from the first bytes, pushed towards the edges of the sheet.
  int row = (data[0] | (data[1] << 8)) % (theMAXROW + 1);
  int col = (data[2] | (data[3] << 8)) % (theMAXCOL + 1);
  std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  vornfuzz::Workbook w;
  MMemoryStream s(text.data(), static_cast<int>(text.size()));
  MAddress at(row, col, 0);
  MSelection sel;
  sel.init();
  sel.current = at;
  MLocalException err;
  w.facade->importText(&s, &at, 0, &sel, &err);
  sel.free();
  std::string file = w.write();
  vornfuzz::Workbook again;
  if (again.read(file) != 0) vornfuzz::broken("an imported workbook does not read back");
  return 0;
}
