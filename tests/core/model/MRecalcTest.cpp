// Recalculation on a started model: the list order of each calculation mode, circular
// references, iterations, range recalculation, the uses-feed flag, and the time slices with
// injected ticks and a request waiting in the queue.
#include "model/MModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "base/MErrorCodes.h"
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
#include "model/MRequestCodes.h"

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

uint64_t cellKey(const MAddress& a) {
  return (static_cast<uint64_t>(a.getLayer()) << 48) | (static_cast<uint64_t>(a.getCol()) << 32) |
         static_cast<uint32_t>(a.getRow());
}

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

  // The evaluation seam: while counting, every evaluation is counted, and every one that
  // computed its cell is counted for that cell.
  int evaluateCell(MCell* cell, MStack* stack, MChange* change, int checkMode) override {
    int r = MModel::evaluateCell(cell, stack, change, checkMode);
    if (counting) {
      ++attempts;
      if (r != 0) ++computed[cellKey(cell->address)];
    }
    return r;
  }
  bool counting = false;
  long attempts = 0;
  std::map<uint64_t, int> computed;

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

// ---- The natural-order build over layouts ----

// A workbook as the test sees it: constants and formulas "=r1+r2+...+c" over other cells.
struct Node {
  MAddress at;
  bool formula;
  std::vector<int> refs;  // indexes of the cells read
  int c;                  // the constant, or the number a formula adds
};

struct Layout {
  std::string what;
  int layers = 1;
  std::vector<Node> nodes;
  // Formulas of one row lie far apart: the build may evaluate some of them once more.
  bool wide = false;

  int add(const MAddress& a, bool formula, std::vector<int> refs, int c) {
    nodes.push_back(Node{a, formula, std::move(refs), c});
    return static_cast<int>(nodes.size()) - 1;
  }
};

std::string refText(const MAddress& a, const MAddress& from) {
  std::string col;
  int c = a.getCol();
  if (c >= 26) col += static_cast<char>('A' + c / 26 - 1);
  col += static_cast<char>('A' + c % 26);
  std::string t = col + std::to_string(a.getRow() + 1);
  if (a.getLayer() != from.getLayer()) t = "[" + std::string(1, static_cast<char>('A' + a.getLayer())) + "]" + t;
  return t;
}

std::string formulaText(const Layout& l, const Node& n) {
  std::string t = "=";
  for (int r : n.refs) t += refText(l.nodes[static_cast<size_t>(r)].at, n.at) + "+";
  return t + std::to_string(n.c);
}

// The values a plain computation gives (Kahn's order over the formulas); a formula that is
// never reached waits on a circle, directly or through others.
struct Expected {
  std::vector<double> value;
  std::vector<bool> circular;
  long references = 0;
  int formulas = 0;
};

Expected expectedOf(const Layout& l) {
  size_t n = l.nodes.size();
  Expected e;
  e.value.assign(n, 0.0);
  e.circular.assign(n, false);
  std::vector<int> waits(n, 0);
  std::vector<std::vector<int>> readers(n);
  std::queue<int> ready;
  for (size_t i = 0; i < n; ++i) {
    const Node& k = l.nodes[i];
    if (!k.formula) {
      e.value[i] = k.c;
      continue;
    }
    ++e.formulas;
    e.references += static_cast<long>(k.refs.size());
    for (int r : k.refs)
      if (l.nodes[static_cast<size_t>(r)].formula) {
        ++waits[i];
        readers[static_cast<size_t>(r)].push_back(static_cast<int>(i));
      }
  }
  for (size_t i = 0; i < n; ++i)
    if (l.nodes[i].formula && waits[i] == 0) ready.push(static_cast<int>(i));
  std::vector<bool> done(n, false);
  while (!ready.empty()) {
    size_t i = static_cast<size_t>(ready.front());
    ready.pop();
    double v = 0.0;
    for (int r : l.nodes[i].refs) v += e.value[static_cast<size_t>(r)];
    e.value[i] = v + l.nodes[i].c;
    done[i] = true;
    for (int w : readers[i])
      if (--waits[static_cast<size_t>(w)] == 0) ready.push(w);
  }
  for (size_t i = 0; i < n; ++i) e.circular[i] = l.nodes[i].formula && !done[i];
  return e;
}

// A chain y(i) = y(i-1) + x(i) of n links in column blocks of `rows` rows (y in the odd
// columns, x beside), or spread over layers of `rows` rows each.
Layout chain(const std::string& what, int n, int rows, bool byLayer) {
  Layout l;
  l.what = what;
  int prev = -1;
  for (int i = 0; i < n; ++i) {
    int block = i / rows, row = i % rows;
    int layer = byLayer ? block : 0, col = byLayer ? 0 : 2 * block;
    if (byLayer) l.layers = block + 1;
    int x = l.add(MAddress(row, col, layer), false, {}, i % 7 + 1);
    std::vector<int> refs{x};
    if (prev >= 0) refs.insert(refs.begin(), prev);
    prev = l.add(MAddress(row, col + 1, layer), true, refs, 0);
  }
  return l;
}

Layout upward(int n) {
  Layout l;
  l.what = "upward chain";
  int below = -1;
  for (int i = n - 1; i >= 0; --i) {
    int x = l.add(MAddress(i, 0, 0), false, {}, i % 5 + 1);
    std::vector<int> refs{x};
    if (below >= 0) refs.insert(refs.begin(), below);
    below = l.add(MAddress(i, 1, 0), true, refs, 0);
  }
  return l;
}

// Two upward chains side by side, the second 104 columns to the right of the first.
Layout upwardPair(int n) {
  Layout l;
  l.what = "two upward chains far apart";
  l.wide = true;
  for (int col : {0, 104}) {
    int below = -1;
    for (int i = n - 1; i >= 0; --i) {
      int x = l.add(MAddress(i, col, 0), false, {}, i % 5 + 1);
      std::vector<int> refs{x};
      if (below >= 0) refs.insert(refs.begin(), below);
      below = l.add(MAddress(i, col + 1, 0), true, refs, 0);
    }
  }
  return l;
}

// n formulas in random storage order over a 100-column grid, each reading two formulas made
// before it (the first ones a constant).
Layout randomDag(int n) {
  Layout l;
  l.what = "random DAG";
  std::mt19937 rng(20261227);
  std::vector<int> slots(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) slots[static_cast<size_t>(i)] = i;
  std::shuffle(slots.begin(), slots.end(), rng);
  int k = l.add(MAddress(0, 0, 0), false, {}, 3);
  std::vector<int> made;
  for (int i = 0; i < n; ++i) {
    int s = slots[static_cast<size_t>(i)];
    MAddress a(1 + s / 100, s % 100, 0);
    std::vector<int> refs;
    for (int r = 0; r < 2; ++r)
      refs.push_back(made.empty() ? k : made[std::uniform_int_distribution<size_t>(0, made.size() - 1)(rng)]);
    made.push_back(l.add(a, true, refs, i % 3));
  }
  return l;
}

// A binary tree laid out root first: each formula reads its two children below it.
Layout tree(int n) {
  Layout l;
  l.what = "tree";
  for (int i = 0; i < n; ++i) l.add(MAddress(i, 1, 0), true, {}, 1);
  for (int i = 0; i < n; ++i) {
    for (int child : {2 * i + 1, 2 * i + 2})
      if (child < n) l.nodes[static_cast<size_t>(i)].refs.push_back(child);
  }
  return l;
}

// A chain down one column whose link `at` also reads the link five rows further down: the
// six links from `at` on form a circle, and every link after them waits on it.
Layout circleInChain(int n, int at) {
  Layout l = chain("circle inside a chain", n, n, false);
  // The chain's formulas are the odd nodes, link i at node 2i + 1.
  l.nodes[static_cast<size_t>(2 * at + 1)].refs.push_back(2 * (at + 5) + 1);
  return l;
}

TEST(MRecalc, TheNaturalOrderBuildComputesEveryLayoutOnceInADependencyOrder) {
  std::vector<Layout> layouts = {
      chain("one column", 4000, 4000, false), chain("2 column blocks", 4000, 2000, false),
      chain("8 column blocks", 4000, 500, false), chain("8 layers", 4000, 500, true),
      upward(4000), upwardPair(2000), randomDag(10000), tree(4095), circleInChain(3000, 1500),
  };
  for (const Layout& l : layouts) {
    Expected e = expectedOf(l);
    for (int mode : {2, 3}) {
      SCOPED_TRACE(l.what + ", mode " + std::to_string(mode));
      Running run;
      RecalcModel* m = run.m;
      for (int i = 1; i < l.layers; ++i) m->postRequest(MRequest::addLayer, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
      m->drain();
      ASSERT_GE(m->getLayerCount(), l.layers);
      {
        Writing w(m);
        m->calcMode = mode;
        m->iterations = 1;
        for (const Node& k : l.nodes) {
          std::string text = k.formula ? formulaText(l, k) : std::to_string(k.c);
          m->putAt(k.at, text.c_str());
        }
        m->counting = true;
      }
      m->recalcNow();
      m->counting = false;

      // Values, circles and how often each formula was computed.
      m->lock.readLock();
      int wrong = 0, badCount = 0;
      std::vector<std::string> circular;
      for (size_t i = 0; i < l.nodes.size(); ++i) {
        const Node& k = l.nodes[i];
        if (!k.formula) continue;
        const MCell* c = m->MModel::findCell(k.at);
        ASSERT_NE(c, nullptr);
        int times = m->computed.count(cellKey(k.at)) != 0 ? m->computed[cellKey(k.at)] : 0;
        if (e.circular[i]) {
          if (times != 0) ++badCount;
          if (mode == 2 && (c->getKind() != MCell::KIND_ERROR || c->getErrorCode() != MERR_CIRCULAR)) ++wrong;
        } else {
          if (times != 1) ++badCount;
          if (c->getKind() != MCell::KIND_NUMBER || c->getNumber() != e.value[i]) ++wrong;
        }
        if (c->getKind() == MCell::KIND_ERROR && c->getErrorCode() == MERR_CIRCULAR) circular.push_back(refText(k.at, MAddress()));
        EXPECT_FALSE(c->isRecalcMarked());
      }
      m->lock.readUnlock();
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(badCount, 0) << "each computable formula is computed exactly once by the build";
      int circles = static_cast<int>(std::count(e.circular.begin(), e.circular.end(), true));
      EXPECT_EQ(static_cast<int>(circular.size()), mode == 2 ? circles : 0);
      // Linear work: an evaluation that stops does so at a reference still to be computed,
      // and that reference is computed before the cell is tried again.
      EXPECT_LE(m->attempts, 2L * e.formulas + e.references);
      // A formula that reads one other formula and stops at it when the storage-order walk
      // reaches it is not evaluated again until that formula is computed: at most twice.
      bool oneEach = circles == 0 && !l.wide;
      for (const Node& k : l.nodes) {
        int read = 0;
        for (int r : k.refs) read += l.nodes[static_cast<size_t>(r)].formula ? 1 : 0;
        if (k.formula && read > 1) oneEach = false;
      }
      if (oneEach) {
        EXPECT_LE(m->attempts, 2L * e.formulas);
      }

      // The list: every formula that is not circular, each after the formulas it reads; in
      // mode 3 the circular ones after all the others.
      std::map<uint64_t, int> position;
      for (int i = 0; i < m->formulaCount; ++i) position[cellKey(m->formulaList[i])] = i;
      EXPECT_EQ(m->formulaCount, mode == 2 ? e.formulas - circles : e.formulas);
      int misplaced = 0;
      for (size_t i = 0; i < l.nodes.size(); ++i) {
        const Node& k = l.nodes[i];
        if (!k.formula) continue;
        auto p = position.find(cellKey(k.at));
        if (p == position.end()) {
          if (!(mode == 2 && e.circular[i])) ++misplaced;
          continue;
        }
        if (e.circular[i]) {
          if (p->second < e.formulas - circles) ++misplaced;
          continue;
        }
        for (int r : k.refs) {
          const Node& read = l.nodes[static_cast<size_t>(r)];
          if (read.formula && position[cellKey(read.at)] >= p->second) ++misplaced;
        }
      }
      EXPECT_EQ(misplaced, 0);
    }
  }
}

// ---- Formula entry mends the list ----

// A started model that follows every request with automatic recalculation; each
// recalculation's change set (its box on layer 0) is noted.  A reference model marks its list
// dirty before a recalculation: every time (mode 2), or whenever its formulas differ from
// those of the last one (mode 3, whose build leaves circular cells as they are while a pass
// evaluates them, so that only a build where a formula changed is comparable).
class EditModel : public MModel {
 public:
  explicit EditModel(bool reference) : MModel(nullptr), rebuild(reference) {}
  void recalc(const MAddress* start, int handled, MChange* change) override {
    if (rebuild) {
      std::string now = formulas();
      if (calcMode == 2 || now != lastFormulas) formulaListDirty = 1;
      lastFormulas = now;
    }
    bool mended = formulaListDirty == 0 && formulaMendFrom >= 0;
    MModel::recalc(start, handled, change);
    if (mended) ++(building ? mendsBroken : mendsKept);
    MAddress min, max;
    change->getItem(0, min, max);
    changes.push_back(min.isEmpty() ? std::string("none") : refText(min, MAddress()) + ":" + refText(max, MAddress()));
    building = false;
  }
  // A build evaluates with the storage-order check (3); a pass never does.
  int evaluateCell(MCell* cell, MStack* stack, MChange* change, int checkMode) override {
    if (checkMode == 3) building = true;
    return MModel::evaluateCell(cell, stack, change, checkMode);
  }
  void post(int code, MRequestArgs* args) { postMessage(new MMessage(0, code, args), nullptr); }
  void drain() {
    Event done;
    postMessage(new MMessage(0, 2, &done.cond), nullptr);
  }
  // Every cell of the area as text: "-" no record, a number, "#n" an error code.
  std::string values(int rows, int cols) {
    std::string out;
    lock.readLock();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const MCell* cell = MModel::findCell(MAddress(r, c, 0));
        char t[40] = "-";
        if (cell != nullptr && cell->getKind() == MCell::KIND_NUMBER) std::snprintf(t, sizeof t, "%.17g", cell->getNumber());
        else if (cell != nullptr && cell->getKind() == MCell::KIND_ERROR) std::snprintf(t, sizeof t, "#%d", cell->getErrorCode());
        else if (cell != nullptr) std::snprintf(t, sizeof t, "k%d", cell->getKind());
        out += t;
        out += ' ';
      }
    lock.readUnlock();
    return out;
  }
  std::string formulas() {
    std::string out;
    for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c)) {
      if (!c->hasFormula()) continue;
      char* t = nullptr;
      c->getEditText(this, &t, 0);
      out += refText(c->address, MAddress()) + (t != nullptr ? t : "") + " ";
      MFree(t);
    }
    return out;
  }
  bool rebuild;
  std::string lastFormulas;
  bool building = false;
  // Recalculations after mends: the check held, or it failed and the list was built.
  int mendsKept = 0, mendsBroken = 0;
  std::vector<std::string> changes;  // touched on the model thread, read after drain
};

struct Started {
  explicit Started(bool rebuild) : m(new EditModel(rebuild)) { m->setUp(nullptr); }
  ~Started() {
    m->drain();
    m->cleanUp(nullptr);
    delete m;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  EditModel* m;
};

// One step of the random edits below, the same for both models.
struct Edit {
  int code;  // an entry, a copy, a move or a sort
  MAddress a, b;
  std::string text;
  int dr, dc;
  int32_t direction;

  void postTo(EditModel* m) const {
    MLocalRange r;
    r.init(&a, &b);
    if (code == MRequest::setCellText) {
      auto* args = new MTextRangeArgs();
      args->setText(text.c_str());
      args->address = a;
      m->post(MRequest::setCellText, args);
    } else if (code == MRequest::sortRange) {
      int32_t key = 0;
      m->post(MRequest::sortRange, new MSortArgs(&r, 0, 0, 1, &key, &direction));
    } else {
      MAddress offset(dr, dc, 0);
      m->post(code, new MMoveArgs(&offset, &r));
    }
  }
  std::string what() const {
    if (code == MRequest::setCellText) return refText(a, MAddress()) + " " + text;
    return code == MRequest::sortRange ? "sort" : code == MRequest::moveRange ? "move" : "copy";
  }
};

void setAutoRecalc(EditModel* m, int on) {
  m->lock.writeLock();
  m->autoRecalc = on;
  m->lock.writeUnlock();
}

// Random entries, replacements, removals, moves, copies and sorts on a small sheet whose
// formulas read one another (circles included), one by one with automatic recalculation, and
// now and then a batch of entries with one recalculation at its end (so that several mends,
// or more than a bulk change may mend, wait for one check): after every step the mended list
// gives the values and the change set that a full build gives.
TEST(MRecalc, MendedListsGiveWhatAFullBuildGivesOverRandomEdits) {
  constexpr int kRows = 8, kCols = 5, kSteps = 2000;
  for (int mode : {2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Started mended(false), full(true);
    for (EditModel* m : {mended.m, full.m}) {
      m->lock.writeLock();
      m->calcMode = mode;
      m->iterations = 1;
      m->autoRecalc = 1;
      m->lock.writeUnlock();
    }
    std::mt19937 rng(static_cast<unsigned>(4711 + mode));
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto cell = [&]() { return MAddress(pick(kRows), pick(kCols), 0); };
    // A random edit; entriesOnly: a formula or a constant typed.
    auto makeEdit = [&](bool entriesOnly) {
      Edit e{MRequest::setCellText, cell(), cell(), "", pick(3) - 1, pick(3) - 1, pick(2)};
      // Formulas mostly read rows above them (upward and downward in the list alike); now
      // and then anywhere, which makes circles.
      auto ref = [&]() {
        if (e.a.row == 0 || pick(10) == 0) return refText(cell(), MAddress());
        return refText(MAddress(pick(e.a.row), pick(kCols), 0), MAddress());
      };
      int what = pick(entriesOnly ? 15 : 20);
      if (what < 9) {
        int form = pick(4);
        if (form == 0) e.text = "=" + ref() + "+" + ref() + "*2+1";
        else if (form == 1) e.text = "=SUM(" + ref() + ":" + ref() + ")+1";
        else if (form == 2) e.text = "=" + ref() + "+1";
        else e.text = "=" + std::to_string(pick(9));
      } else if (what < 15) {
        e.text = std::to_string(pick(9));
      } else if (what < 17) {
        e.code = pick(2) == 0 ? MRequest::moveRange : MRequest::copyByOffset;
      } else {
        e.code = MRequest::sortRange;
      }
      return e;
    };
    int mismatches = 0, batches = 0;
    for (int step = 0; step < kSteps && mismatches < 5; ++step) {
      size_t recalcsBefore = mended.m->changes.size();
      std::string did;
      if (pick(25) == 0) {
        ++batches;
        std::vector<Edit> batch;
        for (int n = 1 + pick(100); n > 0; --n) batch.push_back(makeEdit(true));
        did = "a batch of " + std::to_string(batch.size()) + " entries";
        for (EditModel* m : {mended.m, full.m}) {
          setAutoRecalc(m, 0);
          for (const Edit& e : batch) e.postTo(m);
          m->drain();
          setAutoRecalc(m, 1);
          MAddress none;
          none.makeEmpty();
          m->post(MRequest::recalc, new MAddressArgs(&none));
          m->drain();
        }
      } else {
        Edit e = makeEdit(false);
        did = e.what();
        for (EditModel* m : {mended.m, full.m}) {
          e.postTo(m);
          // The recalculation that the request posts is queued behind the first drain's no-op.
          m->drain();
          m->drain();
        }
      }
      // An entry, a move, a copy or a sort of a whole block is one request with (at most) one
      // recalculation at its end.
      EXPECT_LE(mended.m->changes.size(), recalcsBefore + 1) << did;
      std::string got = mended.m->values(kRows + 2, kCols + 2), want = full.m->values(kRows + 2, kCols + 2);
      if (got != want || mended.m->changes != full.m->changes) {
        ++mismatches;
        ADD_FAILURE() << "step " << step << " (" << did << "):\n mended " << got << "\n full   " << want
                      << "\n changes " << (mended.m->changes.empty() ? "" : mended.m->changes.back()) << " / "
                      << (full.m->changes.empty() ? "" : full.m->changes.back());
      }
    }
    EXPECT_GT(batches, 0);
    EXPECT_EQ(mended.m->changes.size(), full.m->changes.size());
    // Both ways out of a mend were taken: a check that held, and one that found the order
    // broken and built the list.
    EXPECT_GT(mended.m->mendsKept, 0);
    EXPECT_GT(mended.m->mendsBroken, 0);
    std::printf("mode %d: %d of %zu recalculations checked mends that held, %d rebuilt after a mend\n", mode,
                mended.m->mendsKept, mended.m->changes.size(), mended.m->mendsBroken);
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

// A chain of 800 links in 8 column blocks of 100 rows: the storage-order walk computes the
// first block, the depth-first step the others.  With the first 0.4-second mark inside that
// step and another request waiting, the build is interrupted there: the waiting request runs
// with the list dirty and no record marked, and the continuation builds the list again.
RecalcModel* g_chain = nullptr;
std::atomic<int> g_linksAtOther{-1};
std::atomic<int> g_markedAtOther{-1};

int chainLinksUpdated(RecalcModel* m) {
  int updated = 0;
  double y = 0.0;
  for (int i = 0; i < 800; ++i) {
    y += 1000 + i;
    const MCell* c = m->MModel::findCell(MAddress(i % 100, 2 * (i / 100) + 1, 0));
    if (c != nullptr && c->getKind() == MCell::KIND_NUMBER && c->getNumber() == y) ++updated;
  }
  return updated;
}

void noteChainAtOther() {
  g_linksAtOther = chainLinksUpdated(g_chain);
  g_dirtyAtOther = g_chain->formulaListDirty;
  int marked = 0;
  for (MCell* c = g_chain->store.firstCell(); c != nullptr; c = g_chain->store.nextCell(c))
    if (c->isRecalcMarked() || c->isOnRecalcPath()) ++marked;
  g_markedAtOther = marked;
}

TEST(MRecalc, ABuildInterruptedWhileComputingWaitingCellsIsBuiltAgainByItsContinuation) {
  Running run;
  RecalcModel* m = run.m;
  {
    Writing w(m);
    char text[48];
    for (int i = 0; i < 800; ++i) {
      int row = i % 100, block = i / 100;
      m->putAt(MAddress(row, 2 * block, 0), "1");
      std::string x = refText(MAddress(row, 2 * block, 0), MAddress());
      if (i == 0) {
        std::snprintf(text, sizeof text, "=%s", x.c_str());
      } else {
        std::string y = refText(MAddress((i - 1) % 100, 2 * ((i - 1) / 100) + 1, 0), MAddress());
        std::snprintf(text, sizeof text, "=%s+%s", y.c_str(), x.c_str());
      }
      m->putAt(MAddress(row, 2 * block + 1, 0), text);
    }
  }
  m->recalcNow();
  {
    Writing w(m);
    for (int i = 0; i < 800; ++i) m->MModel::findCell(MAddress(i % 100, 2 * (i / 100), 0))->setNumberValue(1000 + i);
    m->formulaListDirty = 1;
  }
  g_chain = m;
  m->onOther = &noteChainAtOther;
  {
    // One tick every 50 reads: the walk over the 1,600 cells reads the tick 1,600 times, so
    // the first 0.4-second mark (40 ticks) falls in the depth-first step.
    InjectedTicks ticks(50);
    m->closeGate();
    m->post(1015, new MRangeArgs());
    m->post(MRequest::recalc, new MAddressArgs(nullptr));
    m->post(1016, new MRangeArgs());
    m->openGate();
    ASSERT_TRUE(m->waitRecalcs(3));
    m->drain();
  }
  m->onOther = nullptr;
  EXPECT_EQ(m->order, (std::vector<std::string>{"recalc", "gate", "recalc", "other", "recalc"}));
  EXPECT_EQ(g_dirtyAtOther, 1);
  EXPECT_EQ(g_markedAtOther, 0) << "no pending or path mark stays in the records";
  int atOther = g_linksAtOther;
  EXPECT_GT(atOther, 100) << "the walk's block and some of the depth-first step were done";
  EXPECT_LT(atOther, 800) << "the step stopped at the interruption";
  m->lock.readLock();
  EXPECT_EQ(chainLinksUpdated(m), 800);
  m->lock.readUnlock();
  EXPECT_EQ(m->formulaListDirty, 0);
  EXPECT_EQ(m->formulaCount, 800);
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
