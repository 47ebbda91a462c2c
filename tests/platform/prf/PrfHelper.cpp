// Helper process of the profile tests.
//   write APP KEY TEXT      writes a text; exit 0 on success
//   read APP KEY            prints the text; exit 0, or 3 when missing
//   dump APP KEY            prints the value's bytes in hex; exit 0, or 3 when missing
//   crash APP KEY TEXT      writes, but is killed after the new file is complete and
//                           before it replaces the old one
//   many PREFIX N           writes keys PREFIX-0 .. PREFIX-(N-1) of application "Many",
//                           one write each; exit 0 when every write succeeded

#include "pm/prf.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
void killSelf(const char*) { std::raise(SIGKILL); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "write" && argc == 5) return PrfWriteProfileString(HINI_USERPROFILE, argv[2], argv[3], argv[4]) ? 0 : 1;
  if (cmd == "crash" && argc == 5) {
    vornPrfSetWriteHook(killSelf);
    PrfWriteProfileString(HINI_USERPROFILE, argv[2], argv[3], argv[4]);
    return 1;  // not reached when the hook ran
  }
  if ((cmd == "read" || cmd == "dump") && argc == 4) {
    ULONG size = 0;
    if (!PrfQueryProfileSize(HINI_USERPROFILE, argv[2], argv[3], &size)) return 3;
    std::vector<unsigned char> data(size + 1);
    ULONG got = size;
    if (!PrfQueryProfileData(HINI_USERPROFILE, argv[2], argv[3], data.data(), &got) || got != size) return 1;
    if (cmd == "read") {
      std::fputs(reinterpret_cast<const char*>(data.data()), stdout);
    } else {
      for (ULONG i = 0; i < got; ++i) std::printf("%02x", data[i]);
    }
    return 0;
  }
  if (cmd == "many" && argc == 4) {
    int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
      std::string key = std::string(argv[2]) + "-" + std::to_string(i);
      if (!PrfWriteProfileString(HINI_USERPROFILE, "Many", key.c_str(), std::to_string(i).c_str())) return 1;
    }
    return 0;
  }
  return 2;
}
