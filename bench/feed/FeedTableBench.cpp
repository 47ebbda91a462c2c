// Reading and writing the feed table when it is full (2500 pairs), from one thread and from
// four threads contending for the table's mutex.
//
// The program re-runs itself with a private prefix first, so that it never fills the table
// of a user's running programs.

#include <vornfeed.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPairs = 2500;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kPairs; ++i) v.push_back("KEY" + std::to_string(i * 7919 % 100000));
    return v;
  }();
  return k;
}

void fill() {
  static bool done = false;
  if (done) return;
  for (int i = 0; i < kPairs; ++i) setRTFValue(keys()[i].c_str(), "BID", i);
  done = true;
}

void BM_Get(benchmark::State& state) {
  if (state.thread_index() == 0) fill();
  const auto& k = keys();
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  double v;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getRTFValue(k[i % kPairs].c_str(), "bid", &v));
    i += 17;
  }
}
BENCHMARK(BM_Get)->Threads(1)->Threads(4)->UseRealTime();

// An update that changes the value (and so stamps the time).
void BM_SetChanged(benchmark::State& state) {
  if (state.thread_index() == 0) fill();
  const auto& k = keys();
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setRTFValue(k[i % kPairs].c_str(), "BID", x));
    i += 17;
    x += 1;
  }
}
BENCHMARK(BM_SetChanged)->Threads(1)->Threads(4)->UseRealTime();

// An update with the stored value: no change, no time stamp.
void BM_SetEqual(benchmark::State& state) {
  if (state.thread_index() == 0) fill();
  for (auto _ : state) benchmark::DoNotOptimize(setRTFValue("STEADY", "BID", 1.0));
}
BENCHMARK(BM_SetEqual)->Threads(1)->Threads(4)->UseRealTime();

void BM_ChangeTime(benchmark::State& state) {
  DATETIME t;
  for (auto _ : state) benchmark::DoNotOptimize(getRTFTime(&t));
}
BENCHMARK(BM_ChangeTime)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VORN_FEED_BENCH_PRIVATE") == nullptr) {
    std::string prefix = "bench" + std::to_string(getpid()) + "-";
    setenv("VORN_PREFIX", prefix.c_str(), 1);
    setenv("VORN_FEED_BENCH_PRIVATE", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("re-running with a private prefix");
    return 1;
  }
  DATETIME t;
  if (getRTFTime(&t) != 0) {
    std::fputs("the feed table is not available\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
