/*
 * Tests the model from bare construction to its end on another thread. The first tests use a model
 * that is not started, whose methods run on the caller's thread; the later ones start it with
 * setUp, after which requests are queued and served by the model's own thread, and workers,
 * notifications and the undo stacks follow from there. Test classes override workers to record
 * calls or hold the thread up. Host and layer tables are process-wide, so a test that installs one
 * puts the previous table back after its model is gone. A started model needs cleanUp before it is
 * deleted.
 */
#include "model/MModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "model/MModelHost.h"

using namespace modeltest;

namespace {

// A model that is not started: its operations run directly on the test's thread.
TEST(MModel, ConstructionFillsTheFieldTable) {
  MModel m(nullptr);
  EXPECT_EQ(m.calcMode, 2);
  EXPECT_EQ(m.iterations, 1);
  EXPECT_EQ(m.autoRecalc, 1);
  EXPECT_EQ(m.formatTable.count, 1);
  EXPECT_EQ(m.formatTable.capacity, 64);
  EXPECT_EQ(m.fontTable.count, 2);
  EXPECT_EQ(m.fontTable.capacity, 32);
  // Two fonts exist from the start, and a font added later therefore gets index 2.
  EXPECT_TRUE(m.fontTable.entries[1].isBold());
  EXPECT_EQ(m.fontTable.entries[1].getSize(), 14);
  EXPECT_EQ(m.undoDepth, 10);
  // The stack has room for 25 entries more than the undo depth: 10 + 25 here, 4 + 25 = 29 in the
  // next test.
  EXPECT_EQ(m.undoStackCapacity, 35);
  EXPECT_EQ(m.layerCount, 1);
  // Room for four times the layers in use: 1 gives 4, and 701 gives 2804 in the next test.
  EXPECT_EQ(m.layerCapacity, 4);
  EXPECT_EQ(m.currentCell, MAddress(0, 0, 0));
  EXPECT_STREQ(m.currencyPrefix[0], "$");
  EXPECT_EQ(m.currencySepA[0], '.');
  EXPECT_EQ(m.windowScales[31], 1.0f);
  EXPECT_EQ(m.modified, 0);
}

// The host's 900 layers are cut to 701, the highest count, which makes 700 the last layer index.
// The undo depth of 4 is taken as it is.
TEST(MModel, ControllerDefaultsAreTakenAndTheLayerCountIsCut) {
  // Static, because the hook lambda captures nothing and could not reach plain locals.
  static int undo = 4, layerCount = 900;
  MModelHost host{};
  host.getDefaultUndoAndLayers = [](int* u, int* l) {
    *u = undo;
    *l = layerCount;
  };
  host.getCurrencyChars = [](int set, int part) -> const char* {
    static const char* texts[4] = {",", ".", "EUR ", " ct"};
    // Just set 2 gets texts. Set 0 then shows an empty prefix instead of the built-in "$", so an
    // empty answer from the host counts as an answer.
    return set == 2 ? texts[part] : "";
  };
  const MModelHost* old = setModelHost(&host);
  {
    MModel m(nullptr);
    EXPECT_EQ(m.undoDepth, 4);
    EXPECT_EQ(m.undoStackCapacity, 29);
    EXPECT_EQ(m.layerCount, 701);
    EXPECT_EQ(m.layerCapacity, 2804);
    EXPECT_EQ(m.currencySepA[2], ',');
    EXPECT_EQ(m.currencySepB[2], '.');
    EXPECT_STREQ(m.currencyPrefix[2], "EUR ");
    EXPECT_STREQ(m.currencySuffix[2], " ct");
    EXPECT_STREQ(m.currencyPrefix[0], "");
  }
  setModelHost(old);
}

// The base is the layer the text is read from: an address on that layer needs no prefix, and base
// -1 forces one. Rows are held to the sheet, so -5 prints as row 1 and 40000 as 32767. Letters
// count on after Z: column 18277 is ZZZ, the last of 26 + 676 + 17576 names, and layer 700 is ZY,
// from 26 * 26 + 24.
TEST(MModel, AddressToText) {
  MModel m(nullptr);
  struct Case {
    int row, col, layer, flags, base;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, 0, "A1"},
      {0, 0, 0, 0, -1, "[A]A1"},
      {9, 27, 1, 0, 0, "[B]AB10"},
      {-5, 0, 0, 0, 0, "A1"},
      {40000, 0, 0, 0, 0, "A32767"},
      {4, 2, 0, MAddress::ROW_ABS | MAddress::COL_ABS, 0, "$C$5"},
      {4, 2, 0, MAddress::LAYER_ABS | MAddress::ROW_ABS | MAddress::COL_ABS, 0, "[$A]$C$5"},
      {0, 18277, 700, 0, 0, "[ZY]ZZZ1"},
  };
  for (const Case& k : cases) {
    MAddress a(k.row, k.col, k.layer);
    // The absolute flags share the 16-bit layer word with the layer number, so they are or-ed in
    // after construction.
    a.layer = static_cast<uint16_t>(a.layer | k.flags);
    char out[64];
    m.addressToText(&a, out, sizeof out, k.base);
    EXPECT_STREQ(out, k.text);
  }
}

TEST(MModel, RangeToTextJoinsPairsAndSkipsEmptyOnes) {
  MModel m(nullptr);
  MRange r;
  MAddress a1(0, 0, 0), a2(4, 1, 0), b(2, 2, 1), empty;
  r.init(&a1, &a2);
  r.addRange(&b);
  // The same cell a second time still adds an item, which gives the three items the next steps
  // rely on.
  r.addRange(&b);
  r.setItem(2, &empty, &b);  // an item whose first address is empty
  ASSERT_EQ(r.getCount(), 3);
  // The finished text takes 13 bytes with its terminator. Text and capacity go in by pointer
  // because growing may move the buffer, and the pointer freed below is the one handed back.
  int capacity = 8;  // small, so that the text has to grow
  char* text = static_cast<char*>(MMalloc(capacity));
  text[0] = 0;
  MAddress base(0, 0, 0);
  // The flags sit on the base and not on the printed addresses, so no "$" appears, and the base's
  // layer A still counts as the same layer: A1:B5 has no prefix.
  base.layer = static_cast<uint16_t>(base.layer | MAddress::LAYER_ABS | MAddress::ROW_ABS | MAddress::COL_ABS);
  m.rangeToText(&r, &base, &text, &capacity);
  // The last pair is empty: no text of its own, but the separator before it stays.
  EXPECT_STREQ(text, "A1:B5,[B]C3,");
  MFree(text);
  r._free();
}

// Letters run on after Z, so index 26 is AA and 27 is AB. Asking about a layer far beyond the
// count answers 0.
TEST(MModel, LayerNamesWithoutLayerObjectsAreTheLetters) {
  MModel m(nullptr);
  char* name = m.getLayerName(0);
  EXPECT_STREQ(name, "A");
  MFree(name);
  name = m.getLayerName(27);
  EXPECT_STREQ(name, "AB");
  MFree(name);
  EXPECT_EQ(m.isLayerProtected(5000), 0);
}

// A stand-in for the layer code: layer objects that only carry a name.
struct NamedLayer {
  const char* name;
};
// The entry without a name makes the model fall back to the letters for layer 0.
NamedLayer g_layers[3] = {{nullptr}, {"Budget"}, {"Q"}};

TEST(MModel, LayerNamesComeFromTheInstalledLayerCode) {
  // The entries are matched by position, so their order must follow the fields of MModelLayerOps.
  static const MModelLayerOps ops = {
      [](MModel*, int, int) { return reinterpret_cast<MLayer*>(g_layers); },
      [](MLayer*, int) {},
      [](const MLayer* l) {
        const char* n = reinterpret_cast<const NamedLayer*>(l)->name;
        // The name is copied because whoever calls getLayerName frees the result with MFree;
        // returning the literal itself would break that.
        return n != nullptr ? MRequestCopyText(n) : static_cast<char*>(nullptr);
      },
      [](const MLayer*, int* rows, int* cols) {
        *rows = 32;
        *cols = 16;
      },
      [](const MLayer* l) { return reinterpret_cast<const NamedLayer*>(l)->name != nullptr ? 1 : 0; },
      [](MLayer* all, int i) { return reinterpret_cast<MLayer*>(reinterpret_cast<NamedLayer*>(all) + i); },
  };
  MModelHost host{};
  host.getDefaultUndoAndLayers = [](int* u, int* l) {
    *u = 3;
    *l = 3;
  };
  const MModelHost* oldHost = setModelHost(&host);
  const MModelLayerOps* oldOps = setModelLayerOps(&ops);
  {
    // The model is destroyed inside this block, while the layer code and host it was built with
    // are still installed.
    MModel m(nullptr);
    // The flags matter as well as the base: layer 1 seen from layer 1 has no prefix, but an
    // absolute layer part brings it back as "[$Budget]".
    struct Case {
      int layer, flags, base;
      const char* text;
    } cases[] = {
        {1, MAddress::LAYER_ABS | MAddress::ROW_ABS | MAddress::COL_ABS, 1, "[$Budget]$C$5"},
        {1, 0, 0, "[Budget]C5"},
        {1, 0, 1, "C5"},
        {0, 0, -1, "[A]C5"},  // a layer without a name: its letters
        {5, 0, 0, "[F]C5"},   // beyond the layer count: letters as well
    };
    for (const Case& k : cases) {
      MAddress a(4, 2, k.layer);
      a.layer = static_cast<uint16_t>(a.layer | k.flags);
      char out[64];
      m.addressToText(&a, out, sizeof out, k.base);
      EXPECT_STREQ(out, k.text);
    }
    char* name = m.getLayerName(2);
    EXPECT_STREQ(name, "Q");
    MFree(name);
    int rows = 0, cols = 0;
    m.getLayerSize(1, &rows, &cols);
    EXPECT_EQ(rows, 32);
    EXPECT_EQ(cols, 16);
    EXPECT_EQ(m.isLayerProtected(1), 1);
    EXPECT_EQ(m.isLayerProtected(0), 0);
    // Three layers have the indexes 0 to 2. Index 3 must be turned away by the count, since the
    // array behind the layer code ends there too.
    EXPECT_EQ(m.isLayerProtected(3), 0);
  }
  setModelLayerOps(oldOps);
  setModelHost(oldHost);
}

// Runs layer requests through the real queue: 1031 adds a layer, 1051 names it, 1032 deletes one
// and 1007 undoes. The two recorded steps come back one at a time, newest first.
TEST(MModel, LayerRequestsAndTheirUndoGoToTheLayerCode) {
  auto* m = new TestModel();
  m->setUp(nullptr);
  MSelection sel = sheetSelection(0, 0);
  MException error;
  error._init();
  m->postRequest(1031, nullptr, 0x10, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(), 0);
  EXPECT_EQ(m->layerCount, 2);
  m->postRequest(1051, new MTextArgs("Costs", nullptr, 1), 0, &sel, nullptr, nullptr, nullptr);
  char* name = m->getLayerName(1);
  EXPECT_STREQ(name, "Costs");
  MFree(name);
  EXPECT_EQ(m->undoCount, 2);
  MFont font;
  font.init("9.Times");
  MRequestArgs index;
  // A value no table index can have, so the 2 read below must have been written by the request.
  index.first = -7;
  m->postRequest(1023, new MFontArgs(&font), 0, nullptr, nullptr, &index, nullptr);
  EXPECT_EQ(index.first, 2) << "a new font after the two every table starts with";
  EXPECT_EQ(m->findFont(&font), 2);
  EXPECT_EQ(m->undoCount, 2) << "the table form of the font request records nothing";
  // Undo takes the name back, then the layer.
  m->postRequest(1007, nullptr, 0, &sel, nullptr, nullptr, nullptr);
  name = m->getLayerName(1);
  EXPECT_STREQ(name, "B");
  MFree(name);
  EXPECT_EQ(m->layerCount, 2);
  m->postRequest(1007, nullptr, 0, &sel, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->layerCount, 1);
  // Undoing the layer and its name must not disturb the font table, because the font was added
  // without a journal entry.
  EXPECT_EQ(m->findFont(&font), 2) << "an unjournaled font stays";
  // Deleting a layer that does not exist changes nothing and reports nothing.
  m->postRequest(1032, new MRequestArgs(1), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(), 0);
  EXPECT_EQ(m->layerCount, 1);
  // The two undos above left two entries. A refused request that still opened a journal would have
  // emptied the redo stack.
  EXPECT_EQ(m->redoCount, 2) << "the refused request recorded nothing";
  error._destroy();
  sel.free();
  m->cleanUp(nullptr);
  delete m;
}

// Links have to end while the model's thread can still serve them, so cleanUp has that thread call
// endLinks rather than the thread cleanUp was called on.
TEST(MModel, LinksEndOnTheModelThreadBeforeItStops) {
  class Linked : public TestModel {
   public:
    void endLinks() override {
      endedOn = getMyThreadNum();
      modelThread = getThreadNum();
      MModel::endLinks();
    }
    int endedOn = 0, modelThread = 0;
  };
  auto* m = new Linked();
  m->setUp(nullptr);
  // Read before cleanUp, while the thread is still running, to compare with the one endLinks saw.
  int thread = m->getThreadNum();
  m->cleanUp(nullptr);
  EXPECT_EQ(m->endedOn, thread);
  EXPECT_NE(m->endedOn, getMyThreadNum());
  // After the stop nothing more is served: a later post is refused.
  EXPECT_EQ(m->postMessage(new MMessage(0, 1050, new MRequestArgs(3)), nullptr), 0);
  delete m;
}

// checkInterrupt lets a long worker notice that others are waiting. The overridden clearRange runs
// on the model thread and asks twice: once with an empty queue, and again after a second request
// has arrived.
TEST(MModel, CheckInterruptSeesWaitingRequests) {
  MModelHost host{};
  host.tickTime = [] { return 4242u; };
  const MModelHost* old = setModelHost(&host);
  class Probe : public TestModel {
   public:
    void clearRange(const MRange*, MChange*, MJournal*, int, MException*) override {
      idle = checkInterrupt();
      while (pendingMessages() == 0) releaseThread();
      busy = checkInterrupt();
    }
    std::atomic<int> idle{-1}, busy{-1};
  };
  auto* m = new Probe();
  m->setUp(nullptr);
  MSelection sel = sheetSelection(0, 0);
  std::thread first([&] { m->postRequest(1015, new MRangeArgs(), 0, &sel, nullptr, nullptr, nullptr); });
  while (m->idle == -1) releaseThread();
  // This post does not wait for its result, so it can sit in the queue while clearRange is still
  // running. That ends the worker's loop.
  m->postRequest(1006, new MAddressArgs(), -1, nullptr, nullptr, nullptr, nullptr);
  first.join();
  EXPECT_EQ(m->idle, 0);
  EXPECT_EQ(m->busy, 1);
  // The time of the last check comes from the host's clock, which stands still at 4242 here.
  EXPECT_EQ(m->lastInterruptCheck, 4242u);
  m->cleanUp(nullptr);
  delete m;
  sel.free();
  setModelHost(old);
}

// Atomic, since the test moves the clock while a reader thread is running, and global because the
// hook captures nothing.
std::atomic<uint32_t> g_ticks{1000};

// A writer gives way once more than 40 ticks have passed since it last did. Counted from 1000,
// tick 1040 is exactly 40 and does not yield, while 1041 does. The count then restarts there: 1081
// is 40 later and holds on, 1082 yields.
TEST(MModel, WriteLockTimeSliceAfterFortyTicks) {
  MModelHost host{};
  host.tickTime = [] { return g_ticks.load(); };
  const MModelHost* old = setModelHost(&host);
  {
    MModel m(nullptr);
    m.lock.writeLock();
    std::atomic<int> readerIn{0};
    // Blocks while the write lock is held and gets in at one of the yields or at the final unlock;
    // the test does not depend on which.
    std::thread reader([&] {
      m.lock.readLock();
      readerIn = 1;
      m.lock.readUnlock();
    });
    struct Step {
      uint32_t tick;
      int yielded;
    } steps[] = {{1000, 0}, {1040, 0}, {1041, 1}, {1050, 0}, {1081, 0}, {1082, 1}};
    for (const Step& k : steps) {
      g_ticks = k.tick;
      EXPECT_EQ(m.yieldWriteLock(), k.yielded) << k.tick;
    }
    EXPECT_EQ(m.lastYield, 1082u);
    // Unlocked before the join, since a reader that had not got in yet would otherwise wait for
    // ever.
    m.lock.writeUnlock();
    reader.join();
    EXPECT_EQ(readerIn.load(), 1);
  }
  setModelHost(old);
}

// ---- The running model ----

class RunningModel : public ::testing::Test {
 protected:
  // Each test gets a started model with one observer that records the broadcasts it hears.
  void SetUp() override {
    model = new TestModel();
    model->setUp(nullptr);
    model->addInterest(&observer);
  }
  // cleanUp stops the model's thread first; deleting the object under a running thread would pull
  // it away from the workers.
  void TearDown() override {
    model->cleanUp(nullptr);
    delete model;
  }
  TestModel* model;
  RecordingInterest observer;
};

// Values are thread * 1000 + position, so 3049 is the last post of thread 3. Dividing by 1000
// finds the poster, and the remainder must rise for each poster; how the four mix is left open.
TEST_F(RunningModel, RequestsRunOnTheModelThreadInOrder) {
  struct Order : public TestModel {};
  std::atomic<int> wrongThread{0};
  std::vector<int> seen;
  std::mutex seenLock;
  class Recorder : public TestModel {
   public:
    // Takes the count as it was posted. The base method would hold it to 1-256 and destroy the
    // poster's number.
    void setIterations(int count, int, MChange*, MJournal*) override {
      if (getMyThreadNum() != getThreadNum()) ++*wrong;
      std::lock_guard<std::mutex> g(*lock);
      out->push_back(count);
    }
    std::atomic<int>* wrong;
    std::mutex* lock;
    std::vector<int>* out;
  };
  auto* r = new Recorder();
  r->wrong = &wrongThread;
  r->lock = &seenLock;
  r->out = &seen;
  r->setUp(nullptr);
  // Each of four threads posts its own ascending sequence; per poster the order holds.
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([r, t] {
      for (int i = 0; i < 50; ++i) {
        // With a completion condition the post returns after the request has run, so a thread's
        // next post cannot overtake it.
        Event done;
        r->postMessage(new MMessage(-1, 1050, new MRequestArgs(t * 1000 + i), nullptr, nullptr, &done.cond), nullptr);
      }
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(wrongThread.load(), 0);
  ASSERT_EQ(seen.size(), 200u);
  int last[4] = {-1, -1, -1, -1};
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  r->cleanUp(nullptr);
  delete r;
}

// The model's thread cannot wait for its own queue, so a request it posts itself is carried out on
// the spot, inside the running one.
TEST_F(RunningModel, RequestPostedFromTheModelThreadRunsInsideTheCall) {
  class Nested : public TestModel {
   public:
    void setIterations(int count, int handled, MChange* c, MJournal* j) override {
      if (count == 1) {
        // No completion event and still done when postMessage returns.
        postMessage(new MMessage(-1, 1050, new MRequestArgs(2)), nullptr);
        innerDoneBeforeReturn = iterations == 2;
        return;
      }
      // The inner request, with count 2, goes to the base method. That stores the value the outer
      // call checks right after its post.
      MModel::setIterations(count, handled, c, j);
    }
    bool innerDoneBeforeReturn = false;
  };
  auto* n = new Nested();
  n->setUp(nullptr);
  Event done;
  n->postMessage(new MMessage(-1, 1050, new MRequestArgs(1), nullptr, nullptr, &done.cond), nullptr);
  EXPECT_TRUE(n->innerDoneBeforeReturn);
  n->cleanUp(nullptr);
  delete n;
}

// The mask says what changed and the handled word what the poster has already done, so a bit in
// both is mostly left out: 0x10 against 0x10 gives no broadcast, and 0x1 against 0x11 drops the
// recalculation. The exception is 0x1000, which is broadcast when it comes from the poster. 0x100
// stands in for the plain redisplay, as 0x110 tells of the size alone. A handled word of -1
// silences everything.
TEST_F(RunningModel, NotificationMaskTable) {
  struct Case {
    int handled, mask;
    std::vector<std::string> broadcasts;
    int spillResets;
    int recalcs;
  } cases[] = {
      {0, 0x10, {"redisplay"}, 0, 0},
      {0x10, 0x10, {}, 0, 0},                                // the poster already repainted
      {0x1000, 0x10, {"redisplay", "contentsChanged"}, 0, 0},  // the poster's own bit goes out
      {0, 0x110, {"changedSize"}, 2, 0},
      {0, 0x10000, {"formatsChanged"}, 1, 0},
      {0, 0x111010, {"redisplay", "contentsChanged", "formatsChanged", "resetView"}, 1, 0},
      {0x100000, 0, {}, 0, 0},  // the reset bit comes from the worker alone
      {-1, 0x11111, {}, 0, 0},  // silent: nothing at all, no recalculation
      {0, 0x11, {"redisplay"}, 0, 1},
      {0x1, 0x11, {"redisplay"}, 0, 0},
  };
  for (const Case& k : cases) {
    model->spillResets = 0;
    model->recalcs.clear();
    model->change(k.mask, k.handled);
    // Waits for the queue to empty, because a recalculation is a request of its own that runs
    // after the change has returned.
    model->drain();
    EXPECT_EQ(observer.take(), k.broadcasts) << std::hex << k.handled << " " << k.mask;
    EXPECT_EQ(model->spillResets, k.spillResets) << std::hex << k.handled << " " << k.mask;
    EXPECT_EQ(static_cast<int>(model->recalcs.size()), k.recalcs) << std::hex << k.handled << " " << k.mask;
  }
}

// The worker notifies three times with the recalculation bit, and the selection sits at row 7,
// column 4. One recalculation must remain: repeats replace the waiting one, so a busy sheet is not
// calculated over and over.
TEST_F(RunningModel, RecalculationIsQueuedBehindTheChangeAndRepeatsAreCancelled) {
  MSelection sel = sheetSelection(7, 4);
  model->repeatNotify = 3;
  model->order.clear();
  model->change(0x1, 0x20, &sel);
  model->drain();
  // Three notifications queued three recalculations with the same handled word; the later
  // ones cancelled the earlier, and the one left ran after the worker.
  ASSERT_EQ(model->order, (std::vector<std::string>{"worker", "recalc"}));
  ASSERT_EQ(model->recalcs, (std::vector<int>{0x20}));
  EXPECT_EQ(model->recalcStart, MAddress(7, 4, 0)) << "the recalculation starts at the current cell";
  sel.free();

  // Automatic recalculation off: nothing is queued; turning it on does not recalculate.
  model->repeatNotify = 1;
  model->recalcs.clear();
  Event d1;
  model->postMessage(new MMessage(-1, 1048, new MRequestArgs(0), nullptr, nullptr, &d1.cond), nullptr);
  // The change still carries the recalculation bit, but nothing is queued while the setting is
  // off. Switching it on afterwards does not make up for it.
  model->change(0x1, 0);
  Event d2;
  model->postMessage(new MMessage(-1, 1048, new MRequestArgs(1), nullptr, nullptr, &d2.cond), nullptr);
  model->drain();
  EXPECT_TRUE(model->recalcs.empty());
}

// Request 1007 undoes and 1008 redoes, moving a journal between the two stacks. The depth bounds
// the undo stack, so the oldest entry goes when a fourth change arrives at depth 3.
TEST_F(RunningModel, UndoStacksFollowDepthNewCommandsAndRedo) {
  MSelection sel = sheetSelection(1, 1);
  model->setUndoDepth(3);
  for (int i = 0; i < 4; ++i) model->change(0x10, 0, &sel);
  EXPECT_EQ(model->undoCount, 3);
  EXPECT_EQ(model->redoCount, 0);

  // Undo: the result record says so and carries the journal's selection.
  MSelectionArgs result;
  Event d1;
  model->postMessage(new MMessage(0, &sel, 1007, nullptr, nullptr, &result, &d1.cond), nullptr);
  // A first value of 1 reports that something was undone, and the selection tells the caller where
  // to put the cursor.
  EXPECT_EQ(result.first, 1);
  EXPECT_EQ(result.selection.current, MAddress(1, 1, 0));
  EXPECT_EQ(model->undoCount, 2);
  EXPECT_EQ(model->redoCount, 1);
  // The undo notified like the undone change (its accumulated mask).
  model->drain();
  observer.take();

  // Redo keeps the redo stack it does not use and pushes onto the undo stack.
  MSelectionArgs again;
  Event d2;
  model->postMessage(new MMessage(0, &sel, 1008, nullptr, nullptr, &again, &d2.cond), nullptr);
  EXPECT_EQ(again.first, 1);
  EXPECT_EQ(model->undoCount, 3);
  // The redo used up the one entry the undo had moved over.
  EXPECT_EQ(model->redoCount, 0);

  Event d3;
  model->postMessage(new MMessage(0, &sel, 1007, nullptr, nullptr, nullptr, &d3.cond), nullptr);
  EXPECT_EQ(model->redoCount, 1);
  // A new change empties the redo stack.
  model->change(0x10, 0, &sel);
  EXPECT_EQ(model->redoCount, 0);
  // The stack went from 3 to 2 by the undo and back to 3 with the new change.
  EXPECT_EQ(model->undoCount, 3);

  // A request that records nothing (protection of a layer beyond the count) leaves no journal.
  Event d4;
  model->postMessage(new MMessage(0, &sel, 1045, new MRequestArgs(9, 1), nullptr, nullptr, &d4.cond), nullptr);
  EXPECT_EQ(model->undoCount, 3);

  // Lowering the depth below the stack's count deletes the whole stack.
  Event d5;
  // This request has no argument record: the new depth of 2 travels where others carry the handled
  // word. With three entries on the stack nothing is trimmed to fit; the count goes to 0.
  model->postMessage(new MMessage(2, 1044, nullptr, nullptr, nullptr, &d5.cond), nullptr);
  EXPECT_EQ(model->undoCount, 0);
  EXPECT_EQ(model->undoDepth, 2);
  EXPECT_EQ(model->modified, 1);
  sel.free();
}

// Undo and redo on empty stacks still fill in the result: 0 for nothing done and a selection like
// a fresh one, so the caller has no old values to act on.
TEST_F(RunningModel, EmptyStacksUndoNothing) {
  MSelection sel = sheetSelection(0, 0);
  for (int code : {1007, 1008}) {
    MSelectionArgs result;
    // Neither valid answer, so a request that left the record alone would be noticed.
    result.first = 77;
    Event d;
    model->postMessage(new MMessage(0, &sel, code, nullptr, nullptr, &result, &d.cond), nullptr);
    EXPECT_EQ(result.first, 0);
    MSelection fresh;
    EXPECT_EQ(result.selection.current, fresh.current);
    EXPECT_TRUE(result.selection.range.isEmpty());
  }
  EXPECT_EQ(model->undoCount, 0);
  EXPECT_EQ(model->redoCount, 0);
  sel.free();
}

TEST_F(RunningModel, RecordedRequestsWithoutSelectionEndTheHistoryButReadOnlyOnesDoNot) {
  MSelection sel = sheetSelection(2, 2);
  // Puts one entry on each stack from any state: a change without a selection empties both, two
  // recorded changes give two undo entries, and one undo moves one of them across.
  auto fill = [&] {
    model->change(0x10, 0, nullptr);  // starts from empty stacks
    model->change(0x10, 0, &sel);
    model->change(0x10, 0, &sel);
    Event d;
    model->postMessage(new MMessage(0, &sel, 1007, nullptr, nullptr, nullptr, &d.cond), nullptr);
    ASSERT_EQ(model->undoCount, 1);
    ASSERT_EQ(model->redoCount, 1);
  };
  // Read-only requests: copy, write to a stream, find, read cell data, export.
  for (int code : {1025, 1078, 1082, 1084, 1085}) {
    fill();
    // Each request is handed the argument class it expects, because a wrong class is refused
    // before any worker runs and the test would prove nothing.
    MRequestArgs* args = code == 1025 ? static_cast<MRequestArgs*>(new MClipArgs())
                         : code == 1082 ? static_cast<MRequestArgs*>(new MTextRangeArgs())
                         : code == 1084 ? static_cast<MRequestArgs*>(new MRangeArgs())
                                        : static_cast<MRequestArgs*>(new MStreamArgs());
    model->postRequest(code, args, -1, &sel, nullptr, nullptr, nullptr);
    model->drain();
    EXPECT_EQ(model->undoCount, 1) << code;
    EXPECT_EQ(model->redoCount, 1) << code;
  }
  // Reading a file into the model still ends the history, and so does any recorded request
  // that comes without a selection.
  fill();
  MException error;
  error._init();
  // A selection comes along, and still both stacks are emptied: the old journals describe a
  // workbook that the read replaces.
  model->postRequest(1079, new MStreamArgs(), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(model->undoCount, 0);
  EXPECT_EQ(model->redoCount, 0);
  error._destroy();
  fill();
  model->change(0x10, 0, nullptr);
  EXPECT_EQ(model->undoCount, 0);
  EXPECT_EQ(model->redoCount, 0);
  sel.free();
}

// Each new value differs from the default, 1 for recalculation, 2 for the mode and 1 for the
// iterations, so that undo and redo have a visible effect.
TEST_F(RunningModel, CalculationSettingsUndoAndRedo) {
  MSelection sel = sheetSelection(0, 0);
  struct Case {
    int code;
    // A pointer to a member lets one loop check three different fields.
    MField MModel::*field;
    int value;
  } cases[] = {
      {1048, &MModel::autoRecalc, 0},
      {1049, &MModel::calcMode, 5},
      {1050, &MModel::iterations, 40},
  };
  for (const Case& k : cases) {
    int before = model->*k.field;
    model->postRequest(k.code, new MRequestArgs(k.value), -1, &sel, nullptr, nullptr, nullptr);
    EXPECT_EQ((model->*k.field).load(), k.value) << k.code;
    model->postRequest(1007, nullptr, -1, &sel, nullptr, nullptr, nullptr);
    EXPECT_EQ((model->*k.field).load(), before) << k.code;
    model->postRequest(1008, nullptr, -1, &sel, nullptr, nullptr, nullptr);
    EXPECT_EQ((model->*k.field).load(), k.value) << k.code;
  }
  EXPECT_EQ(model->formulaListDirty, 1);
  // An iteration count outside 1-256 is held to it.
  for (auto [asked, kept] : {std::pair{100000, 256}, {0, 1}, {-5, 1}, {256, 256}}) {
    model->postRequest(1050, new MRequestArgs(asked), -1, &sel, nullptr, nullptr, nullptr);
    EXPECT_EQ(model->iterations.load(), kept) << asked;
  }
  sel.free();
}

TEST_F(RunningModel, ObserversCanReadTheModelWhileTheyAreTold) {
  // A view reads the model when it hears of a change; a worker or an undo that still held
  // the write lock would hang here.
  class Reader : public MInterest {
   public:
    void redisplay(MChange* c) override {
      model->lock.readLock();
      seenMode = model->calcMode;
      model->lock.readUnlock();
      // The change handed to an observer is the observer's to delete.
      delete c;
    }
    MModel* model = nullptr;
    int seenMode = -1;
  };
  Reader reader;
  reader.model = model;
  model->addInterest(&reader);
  MSelection sel = sheetSelection(0, 0);
  // The handled word is 0, so the redisplay really goes out and the observer hears of it before
  // the call returns.
  model->postRequest(1049, new MRequestArgs(7), 0, &sel, nullptr, nullptr, nullptr);
  EXPECT_EQ(reader.seenMode, 7);
  model->postRequest(1007, nullptr, 0, &sel, nullptr, nullptr, nullptr);
  EXPECT_EQ(reader.seenMode, 2);
  model->drain();
  // The reader is a local of this test and must leave the list before it goes out of scope, while
  // the model lives on until TearDown.
  model->removeInterest(&reader);
  observer.take();
  sel.free();
}

// Both refusals arrive through the caller's error holder. The first names the worker that could
// not answer; the second comes from the class check, which keeps a worker from reading fields the
// record does not have.
TEST_F(RunningModel, WorkerNotBuiltAnswersWithAnError) {
  MException error;
  error._init();
  MSelection sel = sheetSelection(0, 0);
  model->postRequest(1054, new MPrintHeadArgs(), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(), MERR_GENERAL);
  ASSERT_NE(error.getErrorDetail(), nullptr);
  EXPECT_NE(std::strstr(error.getErrorDetail(), "printPages"), nullptr);
  error._destroy();
  // A record of the wrong class reaches no worker either.
  MException wrong;
  wrong._init();
  model->postRequest(1005, new MRequestArgs(), 0, &sel, &wrong, nullptr, nullptr);
  EXPECT_EQ(wrong.getErrorCode(), MERR_INVALID_PARAMETER);
  wrong._destroy();
  sel.free();
}

// Holds the model's thread inside clearRange, then posts five requests. They must return at once,
// because nothing can run until the gate opens, and afterwards they run in the order they were
// posted.
TEST_F(RunningModel, NonWaitingRequestsReturnBeforeTheyRun) {
  class Gated : public TestModel {
   public:
    void clearRange(const MRange*, MChange*, MJournal*, int, MException*) override {
      entered = true;
      while (!open.load()) releaseThread();
    }
    std::atomic<bool> entered{false};
    void recalc(const MAddress*, int, MChange*) override { ran.push_back(1006); }
    void recalcRange(const MAddress*, const MRange*, int, MChange*) override { ran.push_back(1061); }
    void duplicateFrame(const char*, const MPoint*, const char*, int, const MSelection*, MChange*,
                        MJournal*) override {
      ran.push_back(1072);
    }
    void setCellText(const MAddress*, const char*, int, int, MException*, MChange*, MJournal*, int) override {
      ran.push_back(1003);
    }
    std::atomic<bool> open{false};
    // Has no lock of its own: the test reads it while the model's thread is held up or after the
    // queue has drained.
    std::vector<int> ran;
  };
  auto* g = new Gated();
  g->setUp(nullptr);
  MSelection sel = sheetSelection(0, 0);
  std::thread blocker([&] { g->postRequest(1015, new MRangeArgs(), 0, &sel, nullptr, nullptr, nullptr); });
  while (!g->entered.load()) releaseThread();  // the blocker is running
  g->postRequest(1006, new MAddressArgs(), 0, nullptr, nullptr, nullptr, nullptr);
  g->postRequest(1061, new MRangeArgs(), 0, nullptr, nullptr, nullptr, nullptr);
  // The depth request leaves no entry in the list above, so its effect is read from undoDepth:
  // still 10 at the gate, 5 after the drain.
  g->postRequest(1044, nullptr, 5, nullptr, nullptr, nullptr, nullptr);
  g->postRequest(1072, new MFrameCopyArgs(), 0, &sel, nullptr, nullptr, nullptr);
  g->postRequest(1003, new MTextRangeArgs(), 0, &sel, nullptr, nullptr, nullptr);
  // All five returned while the model was still held up by the first request.
  EXPECT_TRUE(g->ran.empty());
  EXPECT_EQ(g->undoDepth, 10);
  g->open = true;
  blocker.join();
  g->drain();
  EXPECT_EQ(g->ran, (std::vector<int>{1006, 1061, 1072, 1003}));
  // The 5 was posted as the third argument of request 1044, the place of the handled word.
  EXPECT_EQ(g->undoDepth, 5);
  // With an error holder request 1003 waits: it has run when the call returns.
  MException error;
  error._init();
  // An error can be handed back only after the work is done, so this post has to wait. The fifth
  // entry in the list is there as soon as it returns.
  g->postRequest(1003, new MTextRangeArgs(), 0, &sel, &error, nullptr, nullptr);
  EXPECT_EQ(g->ran.size(), 5u);
  error._destroy();
  sel.free();
  g->cleanUp(nullptr);
  delete g;
}

// Pass 1 is tried first, and a refresh there ends the turn, so the thread gets back to waiting
// requests quickly. One refresh gives the passes 1, then 1 and 0 on the next turn.
TEST_F(RunningModel, IdleRefreshesAtMostOneFramePerTurn) {
  class Frames : public TestModel {
   public:
    int idleFrames(int pass, MChange* change) override {
      std::lock_guard<std::mutex> g(m);
      passes.push_back(pass);
      if (pass == 1 && refreshes > 0) {
        --refreshes;
        MAddress a(11, 0, 0);
        // The refreshed frame is reported through the change, which then goes out as one
        // redisplay.
        change->add(&a);
        return 1;
      }
      return 0;
    }
    std::mutex m;
    std::vector<int> passes;
    int refreshes = 0;
  };
  auto* f = new Frames();
  RecordingInterest seen;
  f->addInterest(&seen);
  {
    std::lock_guard<std::mutex> g(f->m);
    // Set before the thread starts, so the very first idle turn finds it.
    f->refreshes = 1;
  }
  f->setUp(nullptr);
  // Idle turns come every few milliseconds while no request waits.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The idle turns append on the model's thread, so even the size is read under the lock.
  auto count = [&] {
    std::lock_guard<std::mutex> g(f->m);
    return f->passes.size();
  };
  while (count() < 3 && std::chrono::steady_clock::now() < deadline) releaseThread();
  {
    std::lock_guard<std::mutex> g(f->m);
    // The turn with a refresh stops after pass 1; later turns try pass 1 and then pass 0.
    EXPECT_GE(f->passes.size(), 3u);
    if (f->passes.size() >= 3) {
      EXPECT_EQ(f->passes[0], 1);
      EXPECT_EQ(f->passes[1], 1);
      EXPECT_EQ(f->passes[2], 0);
    }
  }
  // By the third pass the turn that refreshed is over and its broadcast has been sent.
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"redisplay"}));
  // The facade's redisplay-all: one broadcast of a whole-model change.
  f->redisplayAll();
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"redisplay"}));
  f->cleanUp(nullptr);
  delete f;
}

std::vector<std::string> g_hostCalls;

// setUp enters the model in the host's list and cleanUp takes it out again, once each.
TEST(MModelEnd, TheModelJoinsAndLeavesTheControllersList) {
  MModelHost host{};
  host.addModel = [](MVornModel*) {
    g_hostCalls.push_back("add");
    return 1;
  };
  host.removeModel = [](MVornModel*) { g_hostCalls.push_back("remove"); };
  const MModelHost* old = setModelHost(&host);
  auto* m = new TestModel();
  // The two hooks above do not look at the pointer, so what it points at makes no difference here.
  m->owner = reinterpret_cast<MVornModel*>(m);
  m->setUp(nullptr);
  EXPECT_EQ(g_hostCalls, (std::vector<std::string>{"add"}));
  m->cleanUp(nullptr);
  delete m;
  EXPECT_EQ(g_hostCalls, (std::vector<std::string>{"add", "remove"}));
  setModelHost(old);
}

// ---- The end of a model ----

std::atomic<int> g_deleted{0};

// Removing the last observer ends the model, but the caller is not kept waiting for a busy model
// thread. The deletion happens elsewhere, after the running request is through.
TEST(MModelEnd, LastInterestRemovedReturnsAtOnceAndTheModelGoesLater) {
  // The model's end runs on a thread of its own that may still be leaving the hook when the
  // test returns, so the table outlives the test.
  static MModelHost host{};
  g_deleted = 0;
  // Counts after the delete, so a 1 tells the test that the destructor has finished.
  host.deleteOwner = [](MVornModel*, MModel* model) {
    delete model;
    ++g_deleted;
  };
  const MModelHost* old = setModelHost(&host);
  class Slow : public TestModel {
   public:
    void clearRange(const MRange*, MChange*, MJournal*, int, MException*) override {
      *entered = true;
      while (!open->load()) releaseThread();
    }
    // Both flags belong to the test and not to the model, because the hook deletes the model while
    // the test goes on.
    std::atomic<bool>* open;
    std::atomic<bool>* entered;
  };
  std::atomic<bool> open{false}, entered{false};
  auto* m = new Slow();
  m->open = &open;
  m->entered = &entered;
  // A stand-in owner pointer: the host's deleteOwner receives it.
  m->owner = reinterpret_cast<MVornModel*>(m);
  m->setUp(nullptr);
  RecordingInterest a, b;
  m->addInterest(&a);
  m->addInterest(&b);
  MSelection sel = sheetSelection(0, 0);
  std::thread busy([&] { m->postRequest(1015, new MRangeArgs(), 0, &sel, nullptr, nullptr, nullptr); });
  while (!entered.load()) releaseThread();
  // The other observer is still registered, so this removal ends nothing.
  m->removeInterest(&a);
  EXPECT_EQ(g_deleted.load(), 0);
  m->removeInterest(&b);  // returns although the model's thread is busy
  EXPECT_EQ(g_deleted.load(), 0);
  m->removeInterest(&b);  // a repeated removal does not end the model a second time
  // Lets the running request finish. Until then the model must not be deleted, since its thread is
  // inside a method of the object.
  open = true;
  busy.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_deleted.load() == 0 && std::chrono::steady_clock::now() < deadline) releaseThread();
  // Exactly one, although an observer was removed three times. The loop above gives up after 20
  // seconds, so a model that never goes fails here instead of hanging the test.
  EXPECT_EQ(g_deleted.load(), 1);
  // The deletion thread may still be returning from the hook.
  USleep(50);
  setModelHost(old);
  sel.free();
}

}  // namespace
