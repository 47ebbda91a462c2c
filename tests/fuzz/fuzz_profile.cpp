// The profile file's reader: a text that reads as sound is written back, read again and
// written again to the same bytes.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>

#include "pm/prf.h"

namespace {

bool reformat(const std::string& text, std::string* out) {
  PSZ block = nullptr;
  ULONG length = 0;
  if (!vornPrfReformat(text.data(), static_cast<ULONG>(text.size()), &block, &length)) return false;
  out->assign(block, length);
  std::free(block);
  return true;
}

vornfuzz::Seeds makeSeeds() {
  // Written by the profile's own writer.
  std::string written;
  const char text[] =
      "[PM_National]\n"
      "iCountry=\"1\"\n"
      "[vorn \\x5B2\\x5D]\n"
      "WORKBOOKCODE=\"1\"\n"
      "Window=data:\"\\x00\\x01\\x02\\xFF\"\n";
  vornfuzz::Seeds seeds;
  if (reformat(text, &written)) seeds.push_back(written);
  seeds.push_back(text);
  return seeds;
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string first;
  if (!reformat(text, &first)) return 0;
  std::string second;
  if (!reformat(first, &second)) vornfuzz::broken("a written profile reads as damaged");
  if (first != second) vornfuzz::broken("a profile written back reads again to other bytes");
  return 0;
}
