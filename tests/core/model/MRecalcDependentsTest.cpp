// Automatic recalculation after an entry: only what depends on the entered cells (and the
// formulas whose inputs cannot be told from their references) is evaluated, with the values a
// whole recalculation gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"
#include "model/MRequestCodes.h"

namespace {

using modeltest::Event;

std::string nameOf(const MAddress& a) {
  std::string s(1, static_cast<char>('A' + a.getCol()));
  return s + std::to_string(a.getRow() + 1);
}

MAddress cellAt(const std::string& name) {
  return MAddress(std::stoi(name.substr(1)) - 1, name[0] - 'A', 0);
}

// A model that counts the evaluations of each cell and notes each recalculation's change box
// (layer 0).  A reference model marks its list dirty before each recalculation, as the
// editing test of the list does: every time in mode 2; in mode 3 when its formulas changed.
class CountingModel : public MModel {
 public:
  explicit CountingModel(bool reference = false) : MModel(nullptr), reference_(reference) {}
  int evaluateCell(MCell* cell, MStack* stack, MChange* change, int checkMode) override {
    if (holdNext) {
      holdNext = false;
      std::unique_lock<std::mutex> g(gate_);
      held_ = true;
      gateCv_.notify_all();
      gateCv_.wait(g, [&] { return open_; });
    }
    ++evaluated[nameOf(cell->address)];
    if (checkMode == 3) built = true;
    return MModel::evaluateCell(cell, stack, change, checkMode);
  }
  // Another request: what the recalculation had done when it was let in.
  void clearSpecial(const MRange*, int, MChange*, MJournal*, int, MException*) override {
    order.push_back("other");
    if (onOther) onOther(this);
  }
  // The next evaluation waits, with the model's lock held, until the gate opens.
  void holdNextEvaluation() {
    std::lock_guard<std::mutex> g(gate_);
    open_ = false;
    held_ = false;
    holdNext = true;
  }
  void waitHeld() {
    std::unique_lock<std::mutex> g(gate_);
    gateCv_.wait(g, [&] { return held_; });
  }
  void openGate() {
    std::lock_guard<std::mutex> g(gate_);
    open_ = true;
    gateCv_.notify_all();
  }
  void recalc(const MAddress* start, int handled, MChange* change) override {
    order.push_back("recalc");
    if (reference_) {
      std::string now = formulas();
      if (calcMode == 2 || now != lastFormulas_) formulaListDirty = 1;
      lastFormulas_ = now;
    }
    MModel::recalc(start, handled, change);
    MAddress min, max;
    change->getItem(0, min, max);
    boxes.push_back({min, max});
    std::lock_guard<std::mutex> g(gate_);
    ++recalcs_;
    gateCv_.notify_all();
  }
  // Waits, posting nothing (a queued request would interrupt a long recalculation), until n
  // recalculations have ended in all.
  bool waitRecalcs(int n) {
    std::unique_lock<std::mutex> g(gate_);
    return gateCv_.wait_for(g, std::chrono::seconds(60), [&] { return recalcs_ >= n; });
  }
  int recalcs() {
    std::lock_guard<std::mutex> g(gate_);
    return recalcs_;
  }
  void post(int code, MRequestArgs* args) { postMessage(new MMessage(0, code, args), nullptr); }
  void drain() {
    Event done;
    postMessage(new MMessage(0, 2, &done.cond), nullptr);
  }
  void type(const std::string& cell, const std::string& text) {
    auto* args = new MTextRangeArgs();
    args->setText(text.c_str());
    args->address = cellAt(cell);
    post(MRequest::setCellText, args);
  }
  // The entry and the recalculation it posts (queued behind the first no-op).
  void typeAndWait(const std::string& cell, const std::string& text) {
    type(cell, text);
    drain();
    drain();
  }
  void recalcNow() {
    MAddress none;
    none.makeEmpty();
    post(MRequest::recalc, new MAddressArgs(&none));
    drain();
  }
  // The recalculation the model posts itself after a change, as if the last entry had.
  void automaticRecalc() {
    MAddress none;
    none.makeEmpty();
    post(MRequest::recalc, new MAutoRecalcArgs(&none));
    drain();
  }
  void setAuto(int on) {
    lock.writeLock();
    autoRecalc = on;
    lock.writeUnlock();
  }
  void reset() {
    evaluated.clear();
    built = false;
    boxes.clear();
  }
  // Every cell of the area: "-" no value, a number, "#n" an error, "k<kind>" another kind.
  std::vector<std::string> values(int rows, int cols) {
    std::vector<std::string> out;
    lock.readLock();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const MCell* cell = findCell(MAddress(r, c, 0));
        char t[40] = "-";
        if (cell == nullptr || cell->isEmpty()) {
          // no value (the store may keep records of empty cells beside others of its row)
        } else if (cell->getKind() == MCell::KIND_NUMBER) std::snprintf(t, sizeof t, "%.17g", cell->getNumber());
        else if (cell->getKind() == MCell::KIND_ERROR) std::snprintf(t, sizeof t, "#%d", cell->getErrorCode());
        else std::snprintf(t, sizeof t, "k%d", cell->getKind());
        out.push_back(t);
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
      out += nameOf(c->address) + (t != nullptr ? t : "") + " ";
      MFree(t);
    }
    return out;
  }
  std::set<std::string> formulaCells() {
    std::set<std::string> out;
    for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c))
      if (c->hasFormula()) out.insert(nameOf(c->address));
    return out;
  }

  std::map<std::string, int> evaluated;  // model thread; read after drain
  std::vector<std::string> order;
  void (*onOther)(CountingModel*) = nullptr;
  std::atomic<bool> holdNext{false};
  bool built = false;
  std::vector<std::pair<MAddress, MAddress>> boxes;

 private:
  bool reference_;
  std::string lastFormulas_;
  std::mutex gate_;
  std::condition_variable gateCv_;
  bool open_ = true, held_ = false;
  int recalcs_ = 0;
};

struct Started {
  explicit Started(bool reference = false) : m(new CountingModel(reference)) {
    m->setUp(nullptr);
    m->lock.writeLock();
    m->calcMode = 2;
    m->iterations = 1;
    m->autoRecalc = 1;
    m->lock.writeUnlock();
  }
  ~Started() {
    m->drain();
    m->cleanUp(nullptr);
    delete m;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  CountingModel* m;
};

// The values the model holds equal those a fresh natural-order build gives (the build
// changes nothing).
void expectWholeAgrees(CountingModel* m, int rows, int cols, const std::string& what) {
  std::vector<std::string> before = m->values(rows, cols);
  m->lock.writeLock();
  m->formulaListDirty = 1;
  m->lock.writeUnlock();
  m->recalcNow();
  EXPECT_EQ(before, m->values(rows, cols)) << what;
}

// A small sheet: constants A1:A5, B(i) = A(i)*2, a sum over them and a cell reading the sum,
// a reference built from text (E1) and a cell reading that, and H1 reading the empty I1.
void buildSheet(CountingModel* m) {
  for (int i = 1; i <= 5; ++i) {
    m->typeAndWait("A" + std::to_string(i), std::to_string(i));
    m->typeAndWait("B" + std::to_string(i), "=A" + std::to_string(i) + "*2");
  }
  m->typeAndWait("C1", "=SUM(B1:B5)");
  m->typeAndWait("D1", "=C1+1");
  m->typeAndWait("E1", "=@@(\"A3\")+0");
  m->typeAndWait("F1", "=E1*10");
  m->typeAndWait("H1", "=I1+1");
  // A whole recalculation after the sheet's own entries, so each case starts from the same
  // known state.
  m->typeAndWait("G9", "0");
}

TEST(MRecalcDependents, AnEntryEvaluatesWhatReadsItAndTheFormulasThatCannotTellTheirInputs) {
  struct Case {
    const char* cell;
    const char* text;
    std::set<std::string> evaluated;  // each once
    const char* cellToCheck;
    const char* value;
  };
  const std::vector<Case> cases = {
      // A constant read by a formula: it, the sum over it, what reads the sum, and the
      // formulas that cannot tell their inputs (E1) with what reads those (F1).
      {"A3", "7", {"B3", "C1", "D1", "E1", "F1"}, "D1", "39"},
      // A cell nothing reads.
      {"G8", "1", {"E1", "F1"}, "F1", "30"},
      // A new formula that nothing reads.
      {"B7", "=A1+A2", {"B7", "E1", "F1"}, "B7", "3"},
      // A formula replaced in place, read through the sum.
      {"B2", "=A2*3", {"B2", "C1", "D1", "E1", "F1"}, "D1", "33"},
      // A formula taken away: what read it is evaluated, it is not.
      {"B4", "10", {"C1", "D1", "E1", "F1"}, "D1", "33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + " " + c.text);
    Started s;
    buildSheet(s.m);
    s.m->reset();
    s.m->typeAndWait(c.cell, c.text);
    std::map<std::string, int> want;
    for (const std::string& n : c.evaluated) want[n] = 1;
    EXPECT_EQ(want, s.m->evaluated);
    EXPECT_FALSE(s.m->built);
    std::vector<std::string> v = s.m->values(10, 9);
    MAddress at = cellAt(c.cellToCheck);
    EXPECT_EQ(c.value, v[static_cast<size_t>(at.getRow() * 9 + at.getCol())]);
    expectWholeAgrees(s.m, 10, 9, "after the entry");
  }
}

TEST(MRecalcDependents, WholeRecalculationsWhereTheEntriesDoNotTellWhatChanged) {
  // Each way: what is done after the sheet is built, and whether every formula is evaluated.
  struct Case {
    const char* what;
    void (*act)(CountingModel*);
    bool whole;
  };
  const std::vector<Case> cases = {
      {"a request other than an entry (a move of an empty cell)",
       [](CountingModel* m) {
         MAddress a(20, 8, 0), offset(1, 0, 0);
         MLocalRange r;
         r.init(&a, &a);
         m->post(MRequest::moveRange, new MMoveArgs(&offset, &r));
         m->drain();
         m->drain();
       },
       true},
      {"a formula entered where a formula listed before it reads it (the order no longer holds)",
       [](CountingModel* m) { m->typeAndWait("I1", "=D1*2"); }, true},
      {"entries without automatic recalculation, then a recalculation asked for",
       [](CountingModel* m) {
         m->setAuto(0);
         m->typeAndWait("A1", "9");
         m->typeAndWait("A5", "8");
         m->setAuto(1);
         m->recalcNow();
       },
       true},
      {"a recalculation asked for after an entry's own",
       [](CountingModel* m) {
         m->typeAndWait("A1", "9");
         m->recalcNow();
       },
       true},
      // Entries posted in a row: the automatic recalculation each posts replaces the one
      // still queued, so one or a few recalculations evaluate what reads either entry.
      {"entries in quick succession",
       [](CountingModel* m) {
         m->type("A1", "9");
         m->type("A5", "8");
         m->drain();
         m->drain();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    buildSheet(s.m);
    s.m->reset();
    c.act(s.m);
    std::set<std::string> seen;
    for (const auto& e : s.m->evaluated) seen.insert(e.first);
    if (c.whole) {
      EXPECT_EQ(s.m->formulaCells(), seen);
    } else {
      EXPECT_EQ((std::set<std::string>{"B1", "B5", "C1", "D1", "E1", "F1"}), seen);
    }
    expectWholeAgrees(s.m, 10, 9, c.what);
  }
}

TEST(MRecalcDependents, ALongListIsIndexedForTheSecondEntryInARow) {
  constexpr int kRows = 5000;
  Started s;
  s.m->setAuto(0);
  for (int r = 1; r <= kRows; ++r) {
    s.m->type("A" + std::to_string(r), std::to_string(r % 10));
    s.m->type("B" + std::to_string(r), "=A" + std::to_string(r) + "*2");
  }
  s.m->drain();
  s.m->setAuto(1);
  s.m->recalcNow();
  // The first entry after another request recalculates everything; the next ones evaluate
  // what reads them.
  const std::vector<std::pair<std::string, size_t>> steps = {{"A7", kRows}, {"A8", 1}, {"A9", 1}};
  int value = 3;
  for (const auto& [cell, count] : steps) {
    SCOPED_TRACE(cell);
    s.m->reset();
    s.m->typeAndWait(cell, std::to_string(value));
    EXPECT_EQ(count, s.m->evaluated.size());
    std::vector<std::string> v = s.m->values(10, 2);
    EXPECT_EQ(std::to_string(2 * value), v[static_cast<size_t>((cellAt(cell).getRow()) * 2 + 1)]);
    ++value;
  }
}

// A chain B(i) = B(i-1) + A(i) down 100 rows and D100 = A1 (listed after B50: the build
// lists in storage order what it can).  A formula replaced in place keeps its place in the list: the list needs no
// later check when what the formula reads now is listed before it, and keeps its mend (a
// whole pass checks it) when that cannot be told or does not hold.
TEST(MRecalcDependents, FormulasReplacedInPlaceKeepTheListWhileWhatTheyReadIsListedBefore) {
  auto sheet = [](CountingModel* m) {
    m->setAuto(0);
    for (int r = 1; r <= 100; ++r) {
      m->type("A" + std::to_string(r), std::to_string(r % 7 + 1));
      m->type("B" + std::to_string(r), r == 1 ? std::string("=A1") : "=B" + std::to_string(r - 1) + "+A" + std::to_string(r));
    }
    m->type("D100", "=A1");
    m->drain();
    m->setAuto(1);
    m->recalcNow();
  };
  auto mended = [](CountingModel* m) {
    m->lock.readLock();
    bool on = m->formulaMendFrom >= 0 || m->formulaListDirty != 0;
    m->lock.readUnlock();
    return on;
  };
  struct Case {
    const char* text;  // entered into B50
    bool keepsMend;    // the list still waits for a check afterwards
    bool rebuilds;     // the recalculation after the entry builds the list
  };
  const std::vector<Case> cases = {
      {"=B49+A50*2", false, false},
      {"=SUM(B1:B49)+A50", false, false},
      {"=A50", false, false},
      // D100 is listed after B50 but does not depend on it: it is not evaluated, so nothing
      // stops, and the order no longer holds.
      {"=B49+D100", true, false},
      // What a reference built from text reads cannot be told.
      {"=@@(\"B49\")+A50", true, false},
      // B60 depends on B50 and is listed after it: the recalculation stops and builds.
      {"=B60+1", false, true},
      {"=SUM(B40:B60)", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Started s;
    sheet(s.m);
    s.m->reset();
    s.m->typeAndWait("B50", c.text);
    EXPECT_EQ(c.rebuilds, s.m->built);
    EXPECT_EQ(c.keepsMend, mended(s.m));
    expectWholeAgrees(s.m, 100, 4, "after the entry");
  }

  // Many replacements in a row, each reading what is listed before it: no build at all, and
  // each evaluates the links from the entered one on.
  Started s;
  sheet(s.m);
  s.m->typeAndWait("A1", "3");  // indexes what the formulas read
  for (int i = 0; i < 200; ++i) {
    const int row = 2 + i % 99;
    SCOPED_TRACE(row);
    s.m->reset();
    s.m->typeAndWait("B" + std::to_string(row),
                     "=B" + std::to_string(row - 1) + "+A" + std::to_string(row) + "*" + std::to_string(i % 3 + 1));
    EXPECT_FALSE(s.m->built);
    EXPECT_FALSE(mended(s.m));
    // The links from the entered one on, unless that is most of the list (then all).
    const size_t links = static_cast<size_t>(101 - row);
    EXPECT_EQ(links * 4 > 101 * 3 ? 101 : links, s.m->evaluated.size());
  }
  expectWholeAgrees(s.m, 100, 4, "after the replacements");
}

// Requests that write many cells run as one request on the model thread and are followed by
// one recalculation, never one per cell.
TEST(MRecalcDependents, ARequestThatWritesManyCellsIsFollowedByOneRecalculation) {
  constexpr int kRows = 300;
  auto range = [](const char* a, const char* b) {
    MLocalRange r;
    MAddress first = cellAt(a), last = cellAt(b);
    r.init(&first, &last);
    return r;
  };
  struct Case {
    const char* what;
    void (*post)(CountingModel*, MLocalRange (*)(const char*, const char*));
    const char* cell;  // a cell the request wrote, and its value after it
    const char* value;
  };
  const std::vector<Case> cases = {
      {"fill down a formula", [](CountingModel* m, MLocalRange (*r)(const char*, const char*)) {
         MLocalRange box = r("B1", "B300");
         m->post(MRequest::fillDown, new MRangeArgs(&box));
       }, "B300", "2"},
      {"sort", [](CountingModel* m, MLocalRange (*r)(const char*, const char*)) {
         MLocalRange box = r("A1", "A300");
         int32_t key = 0, direction = 1;
         m->post(MRequest::sortRange, new MSortArgs(&box, 0, 0, 1, &key, &direction));
       }, "A300", "12"},
      {"move", [](CountingModel* m, MLocalRange (*r)(const char*, const char*)) {
         MLocalRange box = r("A1", "B300");
         MAddress offset(0, 3, 0);
         m->post(MRequest::moveRange, new MMoveArgs(&offset, &box));
       }, "E1", "2"},
      {"copy", [](CountingModel* m, MLocalRange (*r)(const char*, const char*)) {
         MLocalRange box = r("A1", "B300");
         MAddress offset(0, 3, 0);
         m->post(MRequest::copyByOffset, new MMoveArgs(&offset, &box));
       }, "E1", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    s.m->setAuto(0);
    for (int r = 1; r <= kRows; ++r) s.m->type("A" + std::to_string(r), std::to_string(r % 13));
    s.m->type("B1", "=A1*2");
    s.m->type("C1", "=SUM(B1:B300)+SUM(E1:E300)");
    s.m->drain();
    s.m->setAuto(1);
    s.m->recalcNow();
    const int before = s.m->recalcs();
    c.post(s.m, range);
    s.m->drain();
    s.m->drain();  // behind the recalculation the request posted
    EXPECT_EQ(before + 1, s.m->recalcs());
    std::vector<std::string> v = s.m->values(kRows, 6);
    MAddress at = cellAt(c.cell);
    EXPECT_EQ(c.value, v[static_cast<size_t>(at.getRow() * 6 + at.getCol())]);
    expectWholeAgrees(s.m, kRows, 6, c.what);
  }
}

// Ticks that advance by one with every read, so that the 0.4-second mark (40 ticks) comes
// after a few dozen cells.
std::atomic<uint32_t> g_ticks{0};
uint32_t steppingTicks() { return 7000 + g_ticks.fetch_add(1); }

int g_chainRows = 0;
std::atomic<int> g_linksAtOther{-1};
// Links of the chain B(r) = B(r-1) + A(r) that hold their value (from the entered row on).
int linksRight(CountingModel* m, int rows) {
  std::vector<std::string> v = m->values(rows, 2);
  int right = 0;
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    sum += std::stod(v[static_cast<size_t>(r * 2)]);
    if (v[static_cast<size_t>(r * 2 + 1)] == std::to_string(static_cast<long long>(sum))) ++right;
  }
  return right;
}

// An entry read by many formulas, with another request waiting: the recalculation of its
// dependents is interrupted at the first 0.4-second mark like a whole pass, the waiting
// request runs, and the continuation, a whole recalculation, ends with every value right.
TEST(MRecalcDependents, ARecalculationOfDependentsIsInterruptedForAWaitingRequest) {
  constexpr int kRows = 1500;
  Started s;
  s.m->setAuto(0);
  s.m->type("A1", "1");
  s.m->type("B1", "=A1");
  for (int r = 2; r <= kRows; ++r) {
    s.m->type("A" + std::to_string(r), "1");
    s.m->type("B" + std::to_string(r), "=B" + std::to_string(r - 1) + "+A" + std::to_string(r));
  }
  s.m->drain();
  s.m->setAuto(1);
  s.m->recalcNow();
  ASSERT_EQ(kRows, linksRight(s.m, kRows));
  s.m->typeAndWait("A2", "1");  // the list is indexed: the next entry is recalculated alone
  s.m->order.clear();
  s.m->reset();

  g_chainRows = kRows;
  g_linksAtOther = -1;
  s.m->onOther = [](CountingModel* m) {
    // On the model thread, between the interrupted recalculation and its continuation.
    g_linksAtOther = linksRight(m, g_chainRows);
  };
  MModelHost host{};
  host.tickTime = &steppingTicks;
  g_ticks = 0;
  const MModelHost* previous = setModelHost(&host);
  // Row 501 on: 1,000 links to evaluate, two thirds of the list.
  const int before = s.m->recalcs();
  s.m->holdNextEvaluation();
  s.m->type("A501", "5");
  s.m->waitHeld();
  s.m->post(MRequest::clearSpecial, new MRangeArgs());
  s.m->openGate();
  ASSERT_TRUE(s.m->waitRecalcs(before + 2));
  s.m->drain();  // nothing is running any more
  setModelHost(previous);

  EXPECT_EQ((std::vector<std::string>{"recalc", "other", "recalc"}), s.m->order);
  int atOther = g_linksAtOther;
  EXPECT_GE(atOther, 500);
  EXPECT_LT(atOther, kRows);
  EXPECT_EQ(kRows, linksRight(s.m, kRows));
  // The continuation evaluated every formula.
  EXPECT_EQ(s.m->formulaCells().size(), s.m->evaluated.size());
}

// Random entries of constants and formulas (sums, references built from text, circles now
// and then), one by one and in batches with one automatic recalculation at their end: after every step the values
// are those of a model that builds its list anew for every recalculation, and the change box
// holds every cell whose value changed and lies within the reference's (which also names
// error cells it evaluated again unchanged).
TEST(MRecalcDependents, RandomEntriesGiveWhatAWholeRecalculationGives) {
  constexpr int kRows = 12, kCols = 6, kSteps = 1500;
  for (int mode : {2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Started mine(false), ref(true);
    for (CountingModel* m : {mine.m, ref.m}) {
      m->lock.writeLock();
      m->calcMode = mode;
      m->lock.writeUnlock();
    }
    std::mt19937 rng(static_cast<unsigned>(90210 + mode));
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto cell = [&]() { return nameOf(MAddress(pick(kRows), pick(kCols), 0)); };
    auto entry = [&]() {
      std::string at = cell();
      int row = cellAt(at).getRow();
      auto ref = [&]() { return row == 0 || pick(20) == 0 ? cell() : nameOf(MAddress(pick(row), pick(kCols), 0)); };
      std::string text;
      switch (pick(12)) {
        case 0: case 1: text = "=" + ref() + "+" + ref() + "*2+1"; break;
        case 2: case 3: text = "=SUM(" + ref() + ":" + ref() + ")+1"; break;
        case 4: text = "=@@(\"" + ref() + "\")+1"; break;
        case 5: text = "=" + ref() + "+@@(\"" + ref() + "\")"; break;
        default: text = std::to_string(pick(9)); break;
      }
      return std::make_pair(at, text);
    };
    int mismatches = 0, partial = 0, whole = 0;
    std::vector<std::string> last = mine.m->values(kRows, kCols);
    for (int step = 0; step < kSteps && mismatches < 5; ++step) {
      mine.m->reset();
      ref.m->reset();
      std::string did;
      std::set<std::string> entered;
      if (pick(30) == 0) {
        std::vector<std::pair<std::string, std::string>> batch;
        for (int n = 1 + pick(12); n > 0; --n) {
          batch.push_back(entry());
          entered.insert(batch.back().first);
        }
        did = "a batch of " + std::to_string(batch.size());
        for (CountingModel* m : {mine.m, ref.m}) {
          m->setAuto(0);
          for (const auto& e : batch) m->type(e.first, e.second);
          m->drain();
          m->setAuto(1);
          m->automaticRecalc();
        }
      } else {
        auto e = entry();
        did = e.first + " " + e.second;
        entered.insert(e.first);
        for (CountingModel* m : {mine.m, ref.m}) m->typeAndWait(e.first, e.second);
      }
      std::vector<std::string> got = mine.m->values(kRows, kCols), want = ref.m->values(kRows, kCols);
      // The boxes of the step's recalculations (one, or a few for a batch), joined.
      auto joined = [](const std::vector<std::pair<MAddress, MAddress>>& boxes, MAddress& lo, MAddress& hi) {
        lo.makeEmpty();
        hi.makeEmpty();
        for (const auto& [l, h] : boxes) {
          if (l.isEmpty()) continue;
          if (lo.isEmpty()) {
            lo = l;
            hi = h;
            continue;
          }
          lo = MAddress(std::min(lo.getRow(), l.getRow()), std::min(lo.getCol(), l.getCol()), 0);
          hi = MAddress(std::max(hi.getRow(), h.getRow()), std::max(hi.getCol(), h.getCol()), 0);
        }
      };
      bool ok = got == want && !mine.m->boxes.empty() && !ref.m->boxes.empty();
      if (ok) {
        MAddress lo, hi, rlo, rhi;
        joined(mine.m->boxes, lo, hi);
        joined(ref.m->boxes, rlo, rhi);
        auto inside = [](const MAddress& a, const MAddress& l, const MAddress& h) {
          return !l.isEmpty() && a.getRow() >= l.getRow() && a.getRow() <= h.getRow() && a.getCol() >= l.getCol() &&
                 a.getCol() <= h.getCol();
        };
        ok = lo.isEmpty() || (inside(lo, rlo, rhi) && inside(hi, rlo, rhi));
        // Every cell the recalculation changed (the entered ones changed by their entry).
        for (int i = 0; ok && i < kRows * kCols; ++i) {
          MAddress a(i / kCols, i % kCols, 0);
          if (got[static_cast<size_t>(i)] == last[static_cast<size_t>(i)] || entered.count(nameOf(a)) != 0) continue;
          ok = inside(a, lo, hi);
        }
      }
      // A step that left a formula unevaluated went the way of the dependents alone.
      if (mine.m->evaluated.size() < mine.m->formulaCells().size()) ++partial;
      else ++whole;
      if (!ok) {
        ++mismatches;
        std::string g, w;
        for (const auto& t : got) g += t + " ";
        for (const auto& t : want) w += t + " ";
        ADD_FAILURE() << "step " << step << " (" << did << "):\n mine " << g << "\n ref  " << w << "\n"
                      << mine.m->formulas();
      }
      last = got;
    }
    // Both ways were taken many times.
    EXPECT_GT(partial, kSteps / 10);
    EXPECT_GT(whole, kSteps / 10);
    std::printf("mode %d: %d recalculations of dependents, %d whole\n", mode, partial, whole);
  }
}

}  // namespace
