// The model's hot paths: widening a change set cell by cell, broadcasting a change to the
// observers, and one waiting request round trip to the model's thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/MChange.h"
#include "base/MMessage.h"
#include "model/MInterest.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {

// Each iteration starts from an empty change, so its construction and destruction are timed too.
// With an argument of 1 all 1,000 addresses lie on layer 0; with 16, row 17 goes to column 17 of
// layer 1.
void BM_ChangeAddCells(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    MChange change;
    for (int row = 0; row < 1000; ++row) {
      MAddress a(row, row % 50, row % layers);
      change.add(&a);
    }
    benchmark::DoNotOptimize(change.getCount());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ChangeAddCells)->Arg(1)->Arg(16)->Arg(40);

class Sink : public MInterest {
 public:
  // The receiver owns the change it is handed, so it must be a heap object of its own, not the
  // broadcaster's stack change.
  void redisplay(MChange* c) override { delete c; }
};

void BM_BroadcastToObservers(benchmark::State& state) {
  MInterestList list;
  // Sized once and not grown afterwards, because the list is given the addresses of the elements.
  std::vector<Sink> sinks(static_cast<size_t>(state.range(0)));
  for (auto& s : sinks) list.add(&s);
  MChange change;
  MAddress a(5, 5, 0);
  change.add(&a);
  for (auto _ : state) list.redisplay(&change);
}
BENCHMARK(BM_BroadcastToObservers)->Arg(1)->Arg(8);

class Quiet : public MModel {
 public:
  Quiet() : MModel(nullptr) {}
  void setIterations(int, int, MChange*, MJournal*) override {}
};

void BM_RequestRoundTrip(benchmark::State& state) {
  Quiet model;
  model.setUp(nullptr);
  MCondition done;
  done.hev = NULLHANDLE;
  DosCreateEventSem(nullptr, &done.hev, 0, FALSE);
  for (auto _ : state) {
    model.postMessage(new MMessage(-1, 1050, new MRequestArgs(1), nullptr, nullptr, &done), nullptr);
    // Resets the event, which stays posted after a reply; otherwise the next wait would end at
    // once.
    done.signal(0);
  }
  DosCloseEventSem(done.hev);
  model.cleanUp(nullptr);
}
BENCHMARK(BM_RequestRoundTrip);

}  // namespace

BENCHMARK_MAIN();
