// Small-block allocation and free through the pools against the system allocator, in the
// same run: a pair at a time (with and without a resident block), the allocate/free rhythm of
// reading records one by one, and a batch of mixed sizes freed in another order.  Run with
// --benchmark_filter; the 8-thread forms share the pools as the program's threads do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/MMemory.h"

namespace {

struct Pools {
  static void* alloc(int n) { return MMalloc(n); }
  static void release(void* p) { MFree(p); }
};

struct System {
  static void* alloc(int n) { return std::malloc(static_cast<size_t>(n)); }
  static void release(void* p) { std::free(p); }
};

// Mixed small sizes (classes 0 to 6), the same sequence for both allocators.
std::vector<int> sizes(size_t count, unsigned seed) {
  std::vector<int> out(count);
  unsigned x = seed * 2654435761u + 1;
  for (int& n : out) {
    x = x * 1103515245u + 12345u;
    n = 1 + static_cast<int>((x >> 8) % 500);
  }
  return out;
}

// One block allocated and freed at a time.  A resident block keeps the class's chunk
// committed, as the program's long-lived blocks do.
template <typename A>
void pair(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  void* resident = A::alloc(n);
  for (auto _ : state) {
    void* p = A::alloc(n);
    benchmark::DoNotOptimize(p);
    A::release(p);
  }
  A::release(resident);
  state.SetItemsProcessed(state.iterations());
}

// One block allocated and freed at a time with no other block of its class alive: the heap
// holds nothing between two iterations.
template <typename A>
void pairInEmptyHeap(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    void* p = A::alloc(n);
    benchmark::DoNotOptimize(p);
    A::release(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// Reading records one at a time: each record allocates a short text and a small value, and
// frees both before the next record is read.  Nothing stays alive between records.
template <typename A>
void alternatingRead(benchmark::State& state) {
  constexpr int kRecords = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      void* text = A::alloc(12 + (i & 7));
      benchmark::DoNotOptimize(text);
      A::release(text);
      void* value = A::alloc(48);
      benchmark::DoNotOptimize(value);
      A::release(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords * 2);
}

// 512 blocks of mixed sizes allocated, then freed in an interleaved order.
template <typename A>
void batch(benchmark::State& state) {
  std::vector<int> n = sizes(512, static_cast<unsigned>(state.thread_index()));
  std::vector<void*> blocks(n.size());
  for (auto _ : state) {
    for (size_t i = 0; i < n.size(); ++i) blocks[i] = A::alloc(n[i]);
    benchmark::DoNotOptimize(blocks.data());
    for (size_t i = 0; i < n.size(); i += 2) A::release(blocks[i]);
    for (size_t i = 1; i < n.size(); i += 2) A::release(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n.size()));
}

// The same batch in a heap that already holds live blocks of every class with free slots
// between them, as a program with open workbooks has: no chunk empties, none is committed.
template <typename A>
void batchInLiveHeap(benchmark::State& state) {
  std::vector<int> bg = sizes(4096, 1000u + static_cast<unsigned>(state.thread_index()));
  std::vector<void*> live(bg.size());
  for (size_t i = 0; i < bg.size(); ++i) live[i] = A::alloc(bg[i]);
  for (size_t i = 0; i < bg.size(); i += 2) A::release(live[i]);
  batch<A>(state);
  for (size_t i = 1; i < bg.size(); i += 2) A::release(live[i]);
}

void BM_Pair_Pools(benchmark::State& s) { pair<Pools>(s); }
void BM_Pair_System(benchmark::State& s) { pair<System>(s); }
void BM_PairEmpty_Pools(benchmark::State& s) { pairInEmptyHeap<Pools>(s); }
void BM_PairEmpty_System(benchmark::State& s) { pairInEmptyHeap<System>(s); }
void BM_AlternatingRead_Pools(benchmark::State& s) { alternatingRead<Pools>(s); }
void BM_AlternatingRead_System(benchmark::State& s) { alternatingRead<System>(s); }
void BM_Batch_Pools(benchmark::State& s) { batch<Pools>(s); }
void BM_Batch_System(benchmark::State& s) { batch<System>(s); }
void BM_BatchLive_Pools(benchmark::State& s) { batchInLiveHeap<Pools>(s); }
void BM_BatchLive_System(benchmark::State& s) { batchInLiveHeap<System>(s); }

BENCHMARK(BM_Pair_Pools)->Arg(8)->Arg(64)->Arg(1000);
BENCHMARK(BM_Pair_System)->Arg(8)->Arg(64)->Arg(1000);
BENCHMARK(BM_PairEmpty_Pools)->Arg(8)->Arg(64)->Arg(1000);
BENCHMARK(BM_PairEmpty_System)->Arg(8)->Arg(64)->Arg(1000);
BENCHMARK(BM_AlternatingRead_Pools);
BENCHMARK(BM_AlternatingRead_System);
BENCHMARK(BM_Batch_Pools);
BENCHMARK(BM_Batch_System);
BENCHMARK(BM_BatchLive_Pools);
BENCHMARK(BM_BatchLive_System);
BENCHMARK(BM_Pair_Pools)->Arg(64)->Threads(8)->UseRealTime();
BENCHMARK(BM_Pair_System)->Arg(64)->Threads(8)->UseRealTime();
BENCHMARK(BM_Batch_Pools)->Threads(8)->UseRealTime();
BENCHMARK(BM_Batch_System)->Threads(8)->UseRealTime();
BENCHMARK(BM_BatchLive_Pools)->Threads(8)->UseRealTime();
BENCHMARK(BM_BatchLive_System)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
