// Recalculation on a started model: the list order of each calculation mode, circular
// references, iterations, range recalculation, the uses-feed flag, and the time slices with
// injected ticks and a request waiting in the queue.
#include "model/MModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MString.h"
#include "formula/FormulaCompiler.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MValue.h"
#include "model/MCell.h"
#include "model/MInterest.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"

using modeltest::Event;

namespace {

// ---- Injected ticks ----

// Tick source of the model host: the tick advances by one every `perTick` reads.
std::atomic<uint32_t> g_tickReads{0};
std::atomic<uint32_t> g_perTick{1};
uint32_t injectedTicks() { return 5000 + g_tickReads.fetch_add(1) / g_perTick.load(); }

// Installs the injected ticks for a scope.
class InjectedTicks {
 public:
  // postRecalcState (may be null) hears the recalculation's state in place of a controller.
  explicit InjectedTicks(uint32_t perTick, void (*postRecalcState)() = nullptr) {
    g_tickReads = 0;
    g_perTick = perTick;
    host_.tickTime = &injectedTicks;
    host_.postRecalcState = postRecalcState;
    previous_ = setModelHost(&host_);
  }
  ~InjectedTicks() { setModelHost(previous_); }
  InjectedTicks(const InjectedTicks&) = delete;
  InjectedTicks& operator=(const InjectedTicks&) = delete;

 private:
  MModelHost host_{};
  const MModelHost* previous_;
};

// ---- A model whose workbook the test builds through the store ----

std::string name(const MAddress& a) {
  char t[16];
  std::snprintf(t, sizeof t, "%c%d", 'A' + a.getCol(), a.getRow() + 1);
  return t;
}

MAddress at(const char* ref) { return MAddress(std::atoi(ref + 1) - 1, ref[0] - 'A', 0); }

// Request 1015 blocks the model thread until the test opens the gate, so that the requests
// posted meanwhile are all queued when it goes on; request 1016 is "another request" and
// notes how far the recalculation had got when it ran.  Each recalculation request is
// counted when it ends.
class RecalcModel : public MModel {
 public:
  RecalcModel() : MModel(nullptr) { autoRecalc = 0; }

  // Stores a number, or compiles a formula into the cell; the caller holds the write lock.
  void put(const char* ref, const char* text) { putAt(at(ref), text); }
  void putAt(const MAddress& a, const char* text) {
    MCell* c = getOrCreateCell(&a, nullptr, 1);
    ASSERT_NE(c, nullptr);
    if (text[0] == '=') {
      int length = 0, error = 0, start = 0, end = 0;
      uint8_t* code = compileFormula(this, text, a, 0, &length, &error, &start, &end);
      ASSERT_NE(code, nullptr) << text << " error " << error;
      c->setFormulaCode(code);
      formulaListDirty = 1;
    } else {
      c->dropFormula(this);
      c->setNumberValue(std::atof(text));
    }
  }
  // The cell's value as text: a number, "#n" an error code, "-" no cell.
  std::string value(const char* ref) { return valueAt(at(ref)); }
  std::string valueAt(const MAddress& a) {
    lock.readLock();
    const MCell* c = MModel::findCell(a);
    std::string out = "-";
    if (c != nullptr) {
      char t[32];
      if (c->getKind() == MCell::KIND_NUMBER) std::snprintf(t, sizeof t, "%g", c->getNumber());
      else std::snprintf(t, sizeof t, "#%d", c->getErrorCode());
      out = t;
    }
    lock.readUnlock();
    return out;
  }
  std::string list() {
    std::string s;
    for (int i = 0; i < formulaCount; ++i) s += (i != 0 ? " " : "") + name(formulaList[i]);
    return s;
  }

  void clearRange(const MRange*, MChange*, MJournal*, int, MException*) override {
    order.push_back("gate");
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return open_; });
  }
  void clearSpecial(const MRange*, int, MChange*, MJournal*, int, MException*) override {
    order.push_back("other");
    if (onOther) onOther();
  }
  void recalc(const MAddress* start, int handled, MChange* change) override {
    order.push_back("recalc");
    MModel::recalc(start, handled, change);
    std::lock_guard<std::mutex> g(m_);
    ++recalcs_;
    cv_.notify_all();
  }

  void closeGate() {
    std::lock_guard<std::mutex> g(m_);
    open_ = false;
  }
  void openGate() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (without posting anything) until n recalculation requests have ended.
  bool waitRecalcs(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(60), [&] { return recalcs_ >= n; });
  }
  int recalcs() {
    std::lock_guard<std::mutex> g(m_);
    return recalcs_;
  }
  // Posts request 1006 and waits for it (nothing else is queued meanwhile).
  void recalcNow(int handled = 0) {
    Event done;
    MAddress none;
    none.makeEmpty();
    postMessage(new MMessage(handled, 1006, new MAddressArgs(&none), nullptr, nullptr, &done.cond), nullptr);
  }
  void recalcRangeNow(const char* first, const char* last) {
    MRange r;
    MAddress a = at(first), b = at(last);
    r.init(&a, &b);
    auto* args = new MRangeArgs(&r);
    r._free();
    args->address.makeEmpty();
    Event done;
    postMessage(new MMessage(0, 1061, args, nullptr, nullptr, &done.cond), nullptr);
  }
  void post(int code, MRequestArgs* args) { postMessage(new MMessage(0, code, args), nullptr); }
  void drain() {
    Event done;
    postMessage(new MMessage(0, 2, &done.cond), nullptr);
  }

  std::vector<std::string> order;  // touched on the model thread; read after it is idle
  void (*onOther)() = nullptr;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int recalcs_ = 0;
};

struct Running {
  Running() : m(new RecalcModel()) { m->setUp(nullptr); }
  ~Running() {
    m->openGate();
    m->drain();
    m->cleanUp(nullptr);
    delete m;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  RecalcModel* m;
};

// Builds under the write lock from the test thread while the model thread is idle.
class Writing {
 public:
  explicit Writing(MModel* m) : m_(m) { m_->lock.writeLock(); }
  ~Writing() { m_->lock.writeUnlock(); }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  MModel* m_;
};

// Records the bounding box of layer 0 of every change set it is shown.
class BoxInterest : public MInterest {
 public:
  void redisplay(MChange* c) override {
    MAddress min, max;
    c->getItem(0, min, max);
    std::lock_guard<std::mutex> g(m);
    seen.push_back(min.isEmpty() ? std::string("none") : name(min) + ":" + name(max));
    delete c;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m);
    return std::move(seen);
  }

 private:
  std::mutex m;
  std::vector<std::string> seen;
};

// ---- Order of the calculation modes ----

// B1 needs A2, which comes after it by row and before it by column; A3 needs B2, which comes
// before it by row and after it by column.  A mode that walks against a dependency leaves
// the dependent cell one step behind.
TEST(MRecalc, EachModeOrdersTheListAndTheResultsFollowTheOrder) {
  struct Case {
    int mode, iterations;
    const char* b1;
    const char* a3;
    const char* list;
  } cases[] = {
      {0, 1, "1", "101", "B1 A2 B2 A3"},
      {0, 2, "11", "101", "B1 A2 B2 A3"},  // the second pass sees the first's A2
      {1, 1, "11", "1", "A2 A3 B1 B2"},
      {1, 2, "11", "101", "A2 A3 B1 B2"},
      {2, 1, "11", "101", "A2 B2 A3 B1"},  // B1 waits for A2 and is computed by the sweep
      {3, 1, "11", "101", "A2 B2 A3 B1"},
  };
  for (const Case& k : cases) {
    Running run;
    RecalcModel* m = run.m;
    {
      Writing w(m);
      m->calcMode = k.mode;
      m->iterations = k.iterations;
      m->put("A1", "1");
      m->put("B1", "=A2+1");
      m->put("A2", "=A1*10");
      m->put("B2", "=A1*100");
      m->put("A3", "=B2+1");
    }
    m->recalcNow();
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " iterations " + std::to_string(k.iterations));
    EXPECT_EQ(m->value("B1"), k.b1);
    EXPECT_EQ(m->value("A3"), k.a3);
    EXPECT_EQ(m->value("A2"), "10");
    EXPECT_EQ(m->value("B2"), "100");
    EXPECT_EQ(m->list(), k.list);
    EXPECT_EQ(m->formulaListDirty, 0);
    // The natural-order build marks nothing pending once it is over.
    m->lock.readLock();
    for (const char* ref : {"B1", "A2", "B2", "A3"}) EXPECT_FALSE(m->MModel::findCell(at(ref))->isRecalcMarked()) << ref;
    m->lock.readUnlock();

    // A later request walks the stored list: every mode is right after one more pass.
    m->recalcNow();
    EXPECT_EQ(m->value("B1"), "11");
    EXPECT_EQ(m->value("A3"), "101");
  }
}

// A1 = B1 + 1 with B1 = 2 (both formulas): the walk computes B1 and leaves A1 pending, the
// sweep computes A1, and the list becomes B1, A1.
TEST(MRecalc, NaturalOrderPutsAReferencedLaterCellFirst) {
  Running run;
  RecalcModel* m = run.m;
  {
    Writing w(m);
    m->put("A1", "=B1+1");
    m->put("B1", "=2");
  }
  m->recalcNow();
  EXPECT_EQ(m->value("A1"), "3");
  EXPECT_EQ(m->list(), "B1 A1");
}

// A1 and B1 refer to each other; C1 counts how often it is evaluated.
TEST(MRecalc, CircularReferencesGiveError34InMode2AndIterateInMode3) {
  struct Case {
    int mode, iterations;
    const char* first;   // A1, B1, C1 after the first request
    const char* second;  // after a second request
    const char* list;    // after the first
    const char* box;     // changed cells of the first request
  } cases[] = {
      {2, 3, "#34 #34 #34", "#34 #34 #34", "", "A1:C1"},
      // The build evaluates what it can; the circle stays in the list and is evaluated once
      // per iteration by the requests that follow.
      {3, 3, "#0 #0 #0", "#0 #0 3", "B1 C1 A1", "none"},
      {0, 3, "#0 #0 3", "#0 #0 6", "A1 B1 C1", "A1:C1"},
  };
  for (const Case& k : cases) {
    BoxInterest seen;  // outlives the model; removing the last observer would end the model
    Running run;
    RecalcModel* m = run.m;
    m->addInterest(&seen);
    {
      Writing w(m);
      m->calcMode = k.mode;
      m->iterations = k.iterations;
      m->put("A1", "=B1");
      m->put("B1", "=A1");
      m->put("C1", "=C1+1");
    }
    auto values = [&] { return m->value("A1") + " " + m->value("B1") + " " + m->value("C1"); };
    SCOPED_TRACE("mode " + std::to_string(k.mode));
    m->recalcNow();
    EXPECT_EQ(values(), k.first);
    EXPECT_EQ(m->list(), k.list);
    m->recalcNow();
    EXPECT_EQ(values(), k.second);
    std::vector<std::string> boxes = seen.take();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], k.box);
    if (k.mode == 2) {
      EXPECT_EQ(boxes[1], "none") << "nothing left to calculate";
      // A rebuild finds the cells already in error 34: they are not changed again.
      {
        Writing w(m);
        m->formulaListDirty = 1;
      }
      m->recalcNow();
      EXPECT_EQ(values(), "#34 #34 #34");
      EXPECT_EQ(seen.take(), std::vector<std::string>{"none"});
      // Breaking the circle brings the cells back.
      {
        Writing w(m);
        m->put("B1", "5");
        m->put("C1", "=7");
      }
      m->recalcNow();
      EXPECT_EQ(values(), "5 5 7");
    }
  }
}

// ---- Range recalculation ----

TEST(MRecalc, RangeRecalculationEvaluatesOnlyTheRangeUnlessTheListIsDirty) {
  Running run;
  RecalcModel* m = run.m;
  {
    Writing w(m);
    m->calcMode = 0;
    m->put("A1", "1");
    m->put("B1", "=A1*2");
    m->put("B2", "=A1*3");
    m->put("C1", "=A1*4");
  }
  // A dirty list: the whole workbook.
  m->recalcRangeNow("B1", "B1");
  EXPECT_EQ(m->value("B1") + " " + m->value("B2") + " " + m->value("C1"), "2 3 4");
  EXPECT_EQ(m->list(), "B1 C1 B2");
  // A clean list: only the range.
  {
    Writing w(m);
    m->put("A1", "10");
  }
  m->recalcRangeNow("B1", "B2");
  EXPECT_EQ(m->value("B1") + " " + m->value("B2") + " " + m->value("C1"), "20 30 4");
}

// A stand-in for the feed function: it reads no table, it only tells the model that a feed
// value was read, as the feed function does, and gives 7.
int feedStandIn(MEvalContext& context, int, int count) {
  for (int i = 0; i < count; ++i) {
    MValue v;
    context.stack->pop(v);
  }
  context.model->noteFeedRead();
  MValue seven;
  seven.setNumber(7, -1);
  context.stack->push(seven);
  return 1;
}

// The uses-feed flag follows the formulas of a whole recalculation, and a range
// recalculation leaves it alone: clearing it there would stop the feed watcher from
// recalculating a workbook whose feed formulas lie outside the range.
TEST(MRecalc, UsesFeedFlagFollowsWholeRecalculationsAndSurvivesRangeRecalculation) {
  ASSERT_TRUE(setEvalFunction(17, &feedStandIn));
  Running run;
  RecalcModel* m = run.m;
  {
    Writing w(m);
    m->calcMode = 0;
    m->put("A1", "=FEED(\"IBM\",\"LAST\")");
    m->put("B1", "=A1+1");
    m->put("B2", "=5");
  }
  m->recalcNow();
  EXPECT_EQ(m->value("B1"), "8");
  EXPECT_EQ(m->usesRealTimeData(), 1);
  m->recalcRangeNow("B1", "B2");  // the feed formula is outside
  EXPECT_EQ(m->usesRealTimeData(), 1);
  m->recalcRangeNow("A1", "A1");
  EXPECT_EQ(m->usesRealTimeData(), 1);
  {
    Writing w(m);
    m->put("A1", "3");
  }
  m->recalcNow();
  EXPECT_EQ(m->value("B1"), "4");
  EXPECT_EQ(m->usesRealTimeData(), 0) << "no formula reads a feed any more";
  setEvalFunction(17, nullptr);
}

// With automatic recalculation on, a recalculation request whose handled word carries the
// values-changed bit must not post itself again through its own notification.
TEST(MRecalc, ARecalculationDoesNotRequestAnotherOne) {
  Running run;
  RecalcModel* m = run.m;
  {
    Writing w(m);
    m->autoRecalc = 1;
    m->put("A1", "=1+1");
  }
  m->recalcNow(MModel::CHANGED_VALUES);
  m->drain();
  m->drain();
  EXPECT_EQ(m->recalcs(), 1);
  EXPECT_EQ(m->value("A1"), "2");
}

// ---- Time slices ----

// n rows of A = row number, B = A * 2; after a first recalculation the A values change, so
// a B cell shows whether the next recalculation reached it.
void fillRows(RecalcModel* m, int n, int mode) {
  Writing w(m);
  m->calcMode = mode;
  char text[32];
  for (int r = 0; r < n; ++r) {
    std::snprintf(text, sizeof text, "%d", r + 1);
    m->putAt(MAddress(r, 0, 0), text);
    std::snprintf(text, sizeof text, "=A%d*2", r + 1);
    m->putAt(MAddress(r, 1, 0), text);
  }
}

void changeRows(RecalcModel* m, int n) {
  Writing w(m);
  for (int r = 0; r < n; ++r) m->MModel::findCell(MAddress(r, 0, 0))->setNumberValue(r + 1001);
}

// Rows whose B cell holds the changed value.
int updatedRows(RecalcModel* m, int n) {
  int k = 0;
  for (int r = 0; r < n; ++r) {
    const MCell* c = m->MModel::findCell(MAddress(r, 1, 0));
    if (c != nullptr && c->getKind() == MCell::KIND_NUMBER && c->getNumber() == 2.0 * (r + 1001)) ++k;
  }
  return k;
}

RecalcModel* g_observed = nullptr;
int g_rows = 0;
std::atomic<int> g_updatedAtOther{-1};
std::atomic<int> g_dirtyAtOther{-1};
void noteProgress() {
  g_updatedAtOther = updatedRows(g_observed, g_rows);
  g_dirtyAtOther = g_observed->formulaListDirty;
}

// With another request queued behind the recalculation, a list of at least 400 cells is
// interrupted at the first 0.4-second mark (40 ticks), unless more than 90 % is done; the
// waiting request runs, then the continuation finishes the work with the same result.
TEST(MRecalc, ALongListIsInterruptedForAWaitingRequestAndContinued) {
  struct Case {
    int rows, mode, perTick;
    bool dirty;        // the list is rebuilt by this request (natural order)
    bool interrupted;
    const char* why;
  } cases[] = {
      {10000, 0, 1, false, true, "first 0.4 s mark, 0.4 % done"},
      {10000, 1, 200, false, true, "first mark at 82 % done"},
      {10000, 0, 230, false, false, "first mark after 90 % done"},
      {300, 0, 1, false, false, "a short list, though it takes several seconds"},
      {10000, 2, 1, true, true, "the natural-order build"},
      {300, 2, 1, true, false, "a short natural-order build"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Running run;
    RecalcModel* m = run.m;
    fillRows(m, k.rows, k.mode);
    m->recalcNow();
    ASSERT_EQ(m->formulaListDirty, 0);
    changeRows(m, k.rows);
    if (k.dirty) {
      Writing w(m);
      m->formulaListDirty = 1;
    }
    g_observed = m;
    g_rows = k.rows;
    g_updatedAtOther = -1;
    m->onOther = &noteProgress;

    {
      InjectedTicks ticks(static_cast<uint32_t>(k.perTick));
      m->closeGate();
      m->post(1015, new MRangeArgs());
      MAddress cell(4, 1, 0);
      m->post(1006, new MAddressArgs(&cell));
      m->post(1016, new MRangeArgs());
      m->openGate();
      ASSERT_TRUE(m->waitRecalcs(k.interrupted ? 3 : 2));
      // Nothing is posted while a recalculation could still be running.
      m->drain();
    }
    std::vector<std::string> expect = {"recalc", "gate", "recalc", "other"};
    if (k.interrupted) expect.push_back("recalc");
    EXPECT_EQ(m->order, expect);
    EXPECT_EQ(m->recalcs(), k.interrupted ? 3 : 2);
    EXPECT_EQ(m->currentCell, MAddress(4, 1, 0)) << "the continuation carries the cell";
    m->lock.readLock();
    EXPECT_EQ(updatedRows(m, k.rows), k.rows) << "the continued work ends where one pass would";
    m->lock.readUnlock();
    EXPECT_EQ(m->formulaListDirty, 0);
    EXPECT_EQ(m->formulaCount, k.rows);
    int seen = g_updatedAtOther;
    if (!k.interrupted) {
      EXPECT_EQ(seen, k.rows);
    } else if (k.dirty) {
      // An interrupted build walks on (every cell is evaluated once) but leaves the list
      // dirty, so the continuation builds it again.
      EXPECT_EQ(seen, k.rows);
      EXPECT_EQ(g_dirtyAtOther, 1);
    } else {
      EXPECT_GT(seen, 0);
      EXPECT_LT(seen, k.rows * 9 / 10 + 1);
    }
    m->onOther = nullptr;
  }
}

}  // namespace

namespace {

// ---- The recalculation-state hook ----

// A recalculation-state hook (the host table's entry) that asks a reader thread to take the
// model's read lock: a reader gets in only when the recalculation released the write lock for
// the hook.
class StateHook {
 public:
  static void post() { current->heard(); }
  void heard() {
    std::unique_lock<std::mutex> g(m);
    ++calls;
    asked = true;
    cv.notify_all();
    if (cv.wait_for(g, std::chrono::seconds(5), [&] { return !asked; })) ++readerGotIn;
  }
  // The reader: serves each request of the hook until stopped.
  void serve(MModel* model) {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      cv.wait(g, [&] { return asked || stop; });
      if (stop) return;
      g.unlock();
      model->lock.readLock();
      model->lock.readUnlock();
      g.lock();
      asked = false;
      cv.notify_all();
    }
  }
  void finish() {
    std::lock_guard<std::mutex> g(m);
    stop = true;
    cv.notify_all();
  }
  static StateHook* current;
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, stop = false;
  int calls = 0, readerGotIn = 0;
};
StateHook* StateHook::current = nullptr;

// Every second of recalculation (100 ticks) the host hears the state, and the write lock is
// released meanwhile so that a reader can get in.  No controller is needed: the model asks
// its host table.
TEST(MRecalc, TheStateHookRunsEverySecondWithTheLockReleased) {
  StateHook hook;
  StateHook::current = &hook;
  {
    Running run;
    RecalcModel* m = run.m;
    fillRows(m, 2000, 0);
    m->recalcNow();
    std::thread reader([&] { hook.serve(m); });
    {
      InjectedTicks ticks(1, &StateHook::post);  // one tick per cell: 2,000 cells take 20 seconds
      m->recalcNow();
    }
    hook.finish();
    reader.join();
    EXPECT_GE(hook.calls, 18);
    EXPECT_LE(hook.calls, 21);
    EXPECT_EQ(hook.readerGotIn, hook.calls);
  }
  StateHook::current = nullptr;
}

}  // namespace
