// The checks of DDE blocks received from another process.  The first byte picks the block:
// even, a DDESTRUCT of exactly the remaining bytes; odd, a DDEINIT in its wire form.  A
// DDESTRUCT found sound has its item name and data read through (inside the block, the
// sanitizers watching); a DDEINIT read from the wire is written back with our writer and
// read again to the same names and context.
#include "FuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "WinInternal.h"
#include "pm/dos.h"

using namespace vorn::wm;

namespace {

std::string structBlock(const char* item, const std::string& data, USHORT format) {
  DDESTRUCT h{};
  size_t name = strlen(item) + 1;
  h.cbData = static_cast<ULONG>(data.size());
  h.usFormat = format;
  h.offszItemName = sizeof(DDESTRUCT);
  h.offabData = static_cast<USHORT>(sizeof(DDESTRUCT) + name);
  std::string b(reinterpret_cast<const char*>(&h), sizeof h);
  b.append(item, name);
  return b + data;
}

vornfuzz::Seeds makeSeeds() {
  CONVCONTEXT cc{sizeof(CONVCONTEXT), 1, 49, 850, 0, 0};
  return {std::string(1, '\0') + structBlock("R1C1", std::string("42\0", 3), 1),
          std::string(1, '\0') + structBlock("", "", 0),
          std::string(1, '\1') + ddeInitWire("Vorn", "Book1", nullptr),
          std::string(1, '\1') + ddeInitWire("Vorn", "System", &cc),
          std::string(1, '\1') + ddeInitWire("", "", nullptr)};
}

void checkStruct(const BYTE* p, size_t n) {
  if (!ddeStructSound(p, n)) return;
  DDESTRUCT h;
  memcpy(&h, p, sizeof h);
  size_t name = strlen(reinterpret_cast<const char*>(p + h.offszItemName));
  if (h.offszItemName + name >= n) vornfuzz::broken("a sound DDESTRUCT's item name runs past its block");
  unsigned sum = 0;
  for (ULONG i = 0; i < h.cbData; ++i) sum += p[h.offabData + i];
  (void)sum;
}

struct Freed {
  void operator()(DDEINIT* d) const { DosFreeMem(d); }
};

void checkInit(const BYTE* p, size_t n) {
  std::unique_ptr<DDEINIT, Freed> first(ddeInitFromWire(p, n));
  if (!first) return;
  const CONVCONTEXT* cc = DDEI_PCONVCONTEXT(first.get());
  std::string wire = ddeInitWire(first->pszAppName, first->pszTopic, cc);
  if (wire.empty()) vornfuzz::broken("a DDEINIT read from the wire cannot be written back");
  std::unique_ptr<DDEINIT, Freed> second(
      ddeInitFromWire(reinterpret_cast<const BYTE*>(wire.data()), wire.size()));
  if (!second) vornfuzz::broken("a DDEINIT written back reads as damaged");
  const CONVCONTEXT* cc2 = DDEI_PCONVCONTEXT(second.get());
  if (strcmp(first->pszAppName, second->pszAppName) != 0 || strcmp(first->pszTopic, second->pszTopic) != 0 ||
      !cc != !cc2 || (cc && memcmp(cc, cc2, sizeof *cc) != 0))
    vornfuzz::broken("a DDEINIT written back reads again to other names or context");
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  // The block as the receiver has it: exactly its own bytes, so that a read past it shows.
  size_t n = size - 1;
  std::unique_ptr<BYTE[]> block(new BYTE[n ? n : 1]);
  if (n) memcpy(block.get(), data + 1, n);
  if (data[0] & 1) checkInit(block.get(), n);
  else checkStruct(block.get(), n);
  return 0;
}
