// The help library reader: any bytes, given as exactly their own block so that a read past
// the end shows, are read without harm; a refusal says why, an acceptance says nothing.
#include "FuzzSupport.h"

#include <cstring>
#include <memory>
#include <string>

#include "pm/win.h"
#include "pm/hlp.h"

namespace {

vornfuzz::Seeds makeSeeds() {
  return {"VORNHELP 1\n"
          ":title Vorn Help\n"
          ":panel 1 Contents\n"
          ":index contents\n"
          "Start with [[2|cells]] or [[3|formulas]].\n"
          "\n"
          "::colon at the start\n"
          ":panel 2 Cells\n"
          ":index cells\n"
          "A cell holds a value. Back to [[1|the start]].\n"
          ":panel 3 F\xC3\xB6rmulas\r\n"
          "\xC3\xBC and \xC2\xA3 are in code page 850.\r\n"};
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (5u << 20)) return 0;
  std::unique_ptr<char[]> exact(new char[size ? size : 1]);
  if (size) memcpy(exact.get(), data, size);
  std::string error;
  BOOL ok = vornHelpCheckLibrary(exact.get(), static_cast<ULONG>(size), &error);
  if (!ok && error.empty()) vornfuzz::broken("a library is refused without a reason");
  if (ok && !error.empty()) vornfuzz::broken("a library is accepted with an error");
  return 0;
}
