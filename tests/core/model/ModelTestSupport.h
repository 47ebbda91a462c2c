// Helpers of the model tests: a model whose test workers call notifyChange with a chosen
// mask, an observer that records what it was told, and a waiting poster.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMessage.h"
#include "base/MThread.h"
#include "model/MInterest.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace modeltest {

// An event semaphore for one waiting post.
struct Event {
  Event() {
    cond.hev = NULLHANDLE;
    DosCreateEventSem(nullptr, &cond.hev, 0, FALSE);
  }
  ~Event() { DosCloseEventSem(cond.hev); }
  MCondition cond;
};

// Records every notification as "<name> <layer-0 min row>" and deletes the change.
class RecordingInterest : public MInterest {
 public:
  void redisplay(MChange* c) override { note("redisplay", c); }
  void changedSize(MChange* c) override { note("changedSize", c); }
  void formatsChanged(MChange* c) override { note("formatsChanged", c); }
  void contentsChanged(MChange* c) override { note("contentsChanged", c); }
  void resetView(MChange* c) override { note("resetView", c); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m);
    auto out = std::move(seen);
    seen.clear();
    return out;
  }
  std::vector<const MChange*> pointers;

 private:
  void note(const char* what, MChange* c) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(what);
    pointers.push_back(c);
    delete c;
  }
  std::mutex m;
  std::vector<std::string> seen;
};

// A model whose clearSpecial worker adds the range to the change, journals element 4 when it
// has a journal (so the request leaves an undoable journal), and notifies with `what` as its
// mask.  recalc records its handled word; resetSpills counts.
class TestModel : public MModel {
 public:
  TestModel() : MModel(nullptr) {}
  void clearSpecial(const MRange* range, int what, MChange* change, MJournal* journal, int handled,
                    MException*) override {
    change->add(range);
    if (journal != nullptr) {
      journal->beginElement(this, 4);
      journal->writeLong(static_cast<uint32_t>(calcMode));
      journal->writeLong(static_cast<uint32_t>(iterations));
      journal->writeLong(static_cast<uint32_t>(autoRecalc));
      journal->writeLong(static_cast<uint32_t>(readOnly));
      journal->endElement();
    }
    for (int i = 0; i < repeatNotify; ++i) notifyChange(handled, what, change, journal);
    order.push_back("worker");
  }
  void recalc(const MAddress* start, int handled, MChange*) override {
    recalcs.push_back(handled);
    recalcStart = *start;
    order.push_back("recalc");
  }
  void resetSpills() override { ++spillResets; }

  // Posts clearSpecial with the mask and the handled word and waits for it.
  void change(int mask, int handled, const MSelection* selection = nullptr) {
    MRange r;
    MAddress a(3, 2, 0);
    r.init(&a);
    auto* args = new MRangeArgs(&r, mask);
    r._free();
    Event done;
    postMessage(new MMessage(handled, selection, 1016, args, nullptr, nullptr, &done.cond), nullptr);
  }
  // Waits until every queued request has run (a waiting no-op request at the end).
  void drain() {
    Event done;
    postMessage(new MMessage(0, 2, &done.cond), nullptr);
  }

  int repeatNotify = 1;
  std::vector<int> recalcs;
  MAddress recalcStart;
  std::vector<std::string> order;
  int spillResets = 0;
};

inline MSelection sheetSelection(int row, int col) {
  MSelection s;
  s.init();
  s.current.set(row, col, 0);
  MAddress a(row, col, 0);
  s.range.init(&a);
  return s;
}

}  // namespace modeltest
