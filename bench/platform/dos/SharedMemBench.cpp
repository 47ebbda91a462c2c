// Giveable blocks: made and freed by one process, the cost every DDE message and clipboard
// text pays before anything crosses, for a small block and for 1 MiB.
#include "pm/dos.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void BM_GiveableBlockMadeAndFreed(benchmark::State& state) {
  const ULONG size = static_cast<ULONG>(state.range(0));
  for (auto _ : state) {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR) {
      state.SkipWithError("no block");
      break;
    }
    static_cast<char*>(p)[0] = 1;
    DosFreeMem(p);
  }
}
BENCHMARK(BM_GiveableBlockMadeAndFreed)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("VORN_PREFIX")) {
    std::string prefix = "bench" + std::to_string(getpid()) + "-";
    setenv("VORN_PREFIX", prefix.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
