// Seeds and reports of the harnesses.  LLVMFuzzerInitialize writes the seeds into the folder
// VORN_FUZZ_WRITE_SEEDS names and ends the program, so that scripts/fuzz can start libFuzzer
// on a corpus made by our own writers.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vornfuzz {
namespace {
// Null-initialised before any dynamic initialisation, so a harness's static SeedRegistration can
// fill it whatever the order of the source files. It holds one maker; a later registration
// replaces it.
SeedMaker g_maker = nullptr;
}  // namespace

SeedRegistration::SeedRegistration(SeedMaker maker) { g_maker = maker; }

// Runs the maker afresh on each call.
Seeds seeds() { return g_maker != nullptr ? g_maker() : Seeds{}; }

void broken(const char* property) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", property);
  std::abort();
}

std::string bmpFile(uint32_t cx, uint32_t cy, uint16_t bits) {
  auto put32 = [](std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  uint32_t entries = bits <= 8 ? (1u << bits) : 0;
  // Rows are padded to whole 32-bit words: 5 pels at 24 bits are 120 bits, so (120 + 31) / 32 * 4
  // = 16 bytes.
  uint32_t row = (bits * cx + 31) / 32 * 4;
  // File header, info header, then four bytes per colour: at 8 bits, 54 + 1024 = 1078.
  uint32_t offset = 14 + 40 + 4 * entries;
  std::string b = "BM";
  put32(b, offset + row * cy);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, cx);
  put32(b, cy);
  b += std::string{1, 0, static_cast<char>(bits), 0};
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    // Spreads the greys evenly from 0 to 255; at 4 bits the step is 17.
    char g = static_cast<char>(i * 255 / (entries - 1));
    b += std::string{g, g, g, 0};
  }
  for (uint32_t i = 0; i < row * cy; ++i) b.push_back(static_cast<char>(i * 37));
  return b;
}

}  // namespace vornfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VORN_FUZZ_WRITE_SEEDS");
  // Unset or empty: return, so that the harness runs as usual.
  if (dir == nullptr || *dir == 0) return 0;
  vornfuzz::Seeds all = vornfuzz::seeds();
  int n = 0;
  for (const std::string& s : all) {
    // Numbered from 0 in the maker's order, matching the names the replay prints.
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
