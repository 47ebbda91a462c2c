// Seeds and reports of the harnesses.  LLVMFuzzerInitialize writes the seeds into the folder
// VORN_FUZZ_WRITE_SEEDS names and ends the program, so that scripts/fuzz can start libFuzzer
// on a corpus made by our own writers.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vornfuzz {
namespace {
SeedMaker g_maker = nullptr;
}  // namespace

SeedRegistration::SeedRegistration(SeedMaker maker) { g_maker = maker; }

Seeds seeds() { return g_maker != nullptr ? g_maker() : Seeds{}; }

void broken(const char* property) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", property);
  std::abort();
}

}  // namespace vornfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VORN_FUZZ_WRITE_SEEDS");
  if (dir == nullptr || *dir == 0) return 0;
  vornfuzz::Seeds all = vornfuzz::seeds();
  int n = 0;
  for (const std::string& s : all) {
    std::string path = std::string(dir) + "/seed-" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
      std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
      std::exit(1);
    }
    std::fclose(f);
  }
  std::printf("fuzz: %d seeds written to %s\n", n, dir);
  std::exit(0);
}
