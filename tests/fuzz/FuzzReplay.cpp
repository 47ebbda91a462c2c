// The main of a harness built without libFuzzer: runs every seed, then every file named on
// the command line (a folder stands for the files in it, in name order), through the
// harness once.  A broken property aborts, so ctest sees the failure and the input's name.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void runOne(const std::string& bytes, const std::string& name) {
  std::fprintf(stderr, "fuzz: %s (%zu bytes)\n", name.c_str(), bytes.size());
  // A copy in a block of exactly its size, so that the address sanitizer sees any read
  // past the input.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int runs = 0;
  int n = 0;
  for (const std::string& s : vornfuzz::seeds()) {
    runOne(s, "seed-" + std::to_string(n++));
    ++runs;
  }
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    std::filesystem::path p(argv[i]);
    // A harness whose reader never broke has no folder of regression inputs yet (git keeps
    // no empty folder): nothing to replay.
    if (!std::filesystem::exists(p)) continue;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", f.c_str());
        return 1;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      runOne(bytes, f.string());
      ++runs;
    }
  }
  std::printf("fuzz: %d inputs replayed\n", runs);
  return 0;
}
