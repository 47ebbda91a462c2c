// The workbook reader behind request 1079 (the sniffer and the own format's reader) on a
// memory stream.  Property: a file read without error writes a file that reads again
// without error and writes again to the same bytes; a damaged one is refused with an error
// (the sanitizers watch every read and write, leaks included).  The rewritten file has its
// automatic recalculation turned off first, so that volatile formulas (RAND) keep their
// values between the two writes.
#include "FuzzSupport.h"
#include "FuzzWorkbook.h"

namespace {

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  {
    vornfuzz::Workbook w;
    seeds.push_back(w.write());
  }
  {
    vornfuzz::Workbook w;
    w.type(0, 0, "1");
    w.type(0, 1, "100000");
    w.type(0, 2, "0.5");
    w.type(1, 0, "text");
    w.type(1, 1, "=A1*2+SIN(A1)");
    w.type(2, 0, "=1/0");
    w.type(9, 3, "12%");
    seeds.push_back(w.write());
  }
  return seeds;
}
VORN_FUZZ_SEEDS(makeSeeds);

// Our own writer's file with the calculation record's automatic-recalculation word set to 0.
std::string withoutAutoRecalc(std::string file) {
  size_t at = 8;
  while (at + 5 <= file.size()) {
    int tag = static_cast<unsigned char>(file[at]);
    uint32_t end = 0;
    for (int i = 0; i < 4; ++i) end |= static_cast<uint32_t>(static_cast<unsigned char>(file[at + 1 + i])) << (8 * i);
    if (tag == 13 && at + 5 + 12 <= file.size()) {
      for (int i = 0; i < 4; ++i) file[at + 5 + 8 + i] = 0;
      break;
    }
    if (end <= at || tag == 2) break;
    at = end;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string first;
  {
    vornfuzz::Workbook w;
    if (w.read(input) != 0) return 0;
    first = withoutAutoRecalc(w.write());
  }
  vornfuzz::Workbook again;
  if (again.read(first) != 0) vornfuzz::broken("a written workbook does not read back");
  if (again.write() != first) vornfuzz::broken("a workbook read back writes other bytes");
  return 0;
}
