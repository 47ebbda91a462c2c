// The facade over a running model: its own bodies (named data, rectangles, layer names), the
// request cycle seen through it (answers, undo history, waiting), the add-in hooks and
// services, the seams it installs, and callers on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MVornModelTestSupport.h"
#include "TestSupport.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "../controller/TestAddIns.h"
#include "controller/VornAddIn.h"
#include "formula/MAddInValue.h"
#include "formula/MValue.h"
#include "model/MCell.h"
#include "pm/dos.h"
#include "pm/prf.h"
#include "pm/win.h"

using facadetest::RecordingModel;

namespace {

HAB mainAnchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

// A started facade over a real model, cleaned up and deleted at the end.
struct Book {
  explicit Book(MModel* (*make)(MVornModel*) = nullptr) {
    facade = make != nullptr ? new MVornModel(make) : new MVornModel();
    facade->setUp(theController);
  }
  ~Book() {
    facade->cleanUp(theController);
    delete facade;
  }
  MVornModel* operator->() { return facade; }
  MVornModel* facade;
};

// A controller for tests that need the add-in hooks or the main thread's pump.
struct Controller {
  explicit Controller(bool withHookAddIn = false) {
    PrfWriteProfileString(HINI_USERPROFILE, VORN_PROFILE_APPLICATION, nullptr, nullptr);
    if (withHookAddIn) setDefault("AddIn 1", hookPath().c_str(), VORN_PROFILE_APPLICATION);
    int status = -1;
    controller = new MGController("test", status, mainAnchor(), 1);
    EXPECT_EQ(status, 0);
    if (withHookAddIn) controller->setupAddIns();
  }
  ~Controller() {
    controller->cleanUp();
    delete controller;
    PrfWriteProfileString(HINI_USERPROFILE, VORN_PROFILE_APPLICATION, nullptr, nullptr);
  }
  static std::string hookPath() { return vorn::test::binPath("vorn_test_hookaddin.so"); }
  HookAddInState* hooks() {
    HMODULE m = NULLHANDLE;
    if (DosQueryModuleHandle(hookPath().c_str(), &m) != NO_ERROR) return nullptr;
    PFN fn = nullptr;
    if (DosQueryProcAddr(m, 0, "hookAddInState", &fn) != NO_ERROR) return nullptr;
    return reinterpret_cast<HookAddInStateFn>(fn)();
  }
  MGController* controller;
};

void freeTexts(char** a, int n) {
  for (int i = 0; i < n; ++i) MFree(a[i]);
  MFree(a);
}

std::string rectText(const MRect& r) {
  char b[96];
  std::snprintf(b, sizeof b, "%g,%g,%g,%g", static_cast<double>(r.x), static_cast<double>(r.y),
                static_cast<double>(r.width), static_cast<double>(r.height));
  return b;
}

// ---- Own bodies ----

TEST(MVornModel, NamedDataKeepsOneEntryPerNameWithoutRegardToCase) {
  Book book(&RecordingModel::make);
  RecordingModel* model = RecordingModel::last();
  book->setNamedData("Chart", 3, "abc");
  book->setNamedData("CHART", 5, "vwxyz");
  int length = -1;
  void* data = nullptr;
  ASSERT_EQ(book->getNamedData("chart", &length, &data), 1);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(data, "vwxyz", 5), 0);
  MFree(data);

  // A name never stored leaves the outputs alone.
  length = 77;
  data = &length;
  EXPECT_EQ(book->getNamedData("Other", &length, &data), 0);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(data, &length);

  // An empty block is still an entry.
  book->setNamedData("Empty", 0, nullptr);
  ASSERT_EQ(book->getNamedData("EMPTY", &length, &data), 1);
  EXPECT_EQ(length, 0);
  MFree(data);

  EXPECT_EQ(model->namedDataCount, 2);
  char* first = model->namedDataNames[0];
  EXPECT_STREQ(first, "Chart");  // the name as first written

  // Sixteen entries fill the first capacity; the seventeenth doubles it; every entry stays.
  for (int i = 0; i < 30; ++i) {
    std::string name = "n" + std::to_string(i);
    book->setNamedData(name.c_str(), 4, &i);
    EXPECT_EQ(model->namedDataCapacity, model->namedDataCount <= 16 ? 16 : 32) << model->namedDataCount;
  }
  for (int i = 0; i < 30; ++i) {
    std::string name = "N" + std::to_string(i);
    ASSERT_EQ(book->getNamedData(name.c_str(), &length, &data), 1) << name;
    int v = -1;
    std::memcpy(&v, data, 4);
    EXPECT_EQ(v, i);
    MFree(data);
  }
}

TEST(MVornModel, RectanglesOfItemsRangesAndClampedCells) {
  Book book;
  int h = book->getRowHeight(0, 0);
  ASSERT_GT(h, 0);
  int w = book->getColWidth(0, 0);
  MAddress a1(0, 0, 0), b2(1, 1, 0), c3(2, 2, 0), d4(3, 3, 0);
  MRect r;
  r.set(9, 9, 9, 9);

  MRange none;
  none.init();
  book->getRangeRect(&a1, &none, &r);
  EXPECT_EQ(rectText(r), "0,0,0,0");

  // Two pairs: the first one's rectangle.
  MRange two;
  two.init(&b2, &c3);
  two.addRange(&a1, &d4);
  book->getRangeRect(&a1, &two, &r);
  EXPECT_EQ(rectText(r), rectText(MRect{static_cast<float>(w), static_cast<float>(h), 2.0f * w, 2.0f * h}));
  two._free();

  // An empty second address: the first cell alone.
  MAddress empty;
  book->getItemRect(&a1, &c3, &empty, &r);
  EXPECT_EQ(rectText(r), rectText(MRect{2.0f * w, 2.0f * h, static_cast<float>(w), static_cast<float>(h)}));

  // A second cell before the first is not normalised.
  book->getItemRect(&a1, &c3, &b2, &r);
  EXPECT_EQ(r.width, 0.0f);

  // Above and to the left of the origin: the origin cell.
  book->getCellRectClamped(&c3, &a1, &r);
  MRect origin;
  book->getItemRect(&c3, &c3, &empty, &origin);
  EXPECT_EQ(rectText(r), rectText(origin));
}

TEST(MVornModel, LayerNamesUseLettersForUnnamedLayersAndNonexistentLayersAnswerPlainly) {
  Book book;
  MException err;
  err._init();
  book->addLayer(0, &err, nullptr);
  EXPECT_EQ(err.getErrorCode(), 0);
  book->setLayerName(0, "Costs", 0, nullptr);
  int n = 0;
  char** names = book->getLayerNames(&n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(names[0], "Costs");
  EXPECT_STREQ(names[1], "B");
  freeTexts(names, n);
  EXPECT_EQ(book->getColWidth(n, 0), -1);
  EXPECT_EQ(book->getRowHeight(n, 0), -1);
  EXPECT_EQ(book->getRowHeight(-1, 0), -1);
  EXPECT_EQ(book->isLayerProtected(n), 0);
  EXPECT_EQ(book->getLayerShowGrid(n), 0);
  err._destroy();
}

// ---- Requests through the facade ----

std::string editText(MVornModel* m, const MAddress& a) {
  char* t = m->getCellEditText(&a, 0);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

TEST(MVornModel, TypedEntriesHoldTheirFormulaAndUndoAndRedoTakeItAwayAndBack) {
  Book book;
  MAddress a1(0, 0, 0), b1(0, 1, 0), c1(0, 2, 0);
  MException err;
  err._init();
  const char* typed[3] = {"1", "2", "=A1+B1"};
  const MAddress* cells[3] = {&a1, &b1, &c1};
  for (int i = 0; i < 3; ++i) {
    MSelection sel = modeltest::sheetSelection(cells[i]->row, cells[i]->col);
    book->setCellText(cells[i], typed[i], 0, 0, &err, &sel);
    EXPECT_EQ(err.getErrorCode(), 0) << typed[i];
    sel.free();
  }
  EXPECT_EQ(editText(book.facade, a1), "1");
  EXPECT_EQ(editText(book.facade, c1), "=A1+B1");
  EXPECT_EQ(book->isCellFilled(&c1), 1);
  // The recalculation queued behind the entry has run once a later request returns (adding a
  // font leaves the undo history alone).
  MFont font;
  font.init("10.Helvetica");
  book->addFont(&font);
  char* shown = book->getCellDisplayText(&c1);
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown, "3");
  MFree(shown);

  MSelection sel = modeltest::sheetSelection(0, 2), restored;
  restored.init();
  EXPECT_EQ(book->undo(&sel, 0, &restored), 1);
  EXPECT_EQ(restored.current, c1);
  EXPECT_EQ(book->isCellFilled(&c1), 0);
  EXPECT_EQ(editText(book.facade, b1), "2");
  EXPECT_EQ(book->redo(&sel, 0, &restored), 1);
  EXPECT_EQ(editText(book.facade, c1), "=A1+B1");
  sel.free();
  restored.free();
  err._destroy();
}

// An entry posted without an error holder returns before it is made, and still goes through
// the model's edit-permission check: a protected layer keeps its cells.
TEST(MVornModel, EntryWithoutAnErrorHolderIsStillCheckedForPermission) {
  Book book;
  MAddress b2(1, 1, 0);
  book->setCellText(&b2, "5", 0, 0, nullptr, nullptr);
  book->setLayerShowGrid(0, 1, 0, nullptr);  // waits, so the entry ahead of it has been made
  EXPECT_EQ(editText(book.facade, b2), "5");
  book->setLayerProtection(0, 1, 0, nullptr);
  book->setCellText(&b2, "6", 0, 0, nullptr, nullptr);
  MAddress c3(2, 2, 0);
  book->setCellText(&c3, "7", 0, 0, nullptr, nullptr);
  // A waiting request behind them: both entries have been handled when it returns.
  MException err;
  err._init();
  book->setCellText(&c3, "8", 0, 0, &err, nullptr);
  EXPECT_EQ(err.getErrorCode(), 31);
  EXPECT_EQ(editText(book.facade, b2), "5");
  EXPECT_EQ(editText(book.facade, c3), "<none>");
  err._destroy();
}

TEST(MVornModel, UndoAndRedoCarryTheRecordedSelectionBack) {
  Book book;
  MSelection sel = modeltest::sheetSelection(7, 2), restored;
  restored.init();
  restored.current = MAddress(1, 1, 0);
  EXPECT_EQ(book->undo(&sel, 0, &restored), 0);
  EXPECT_EQ(restored.current, MAddress(1, 1, 0));  // nothing to undo: untouched

  book->setLayerName(0, "Costs", 0, &sel);
  ASSERT_EQ(book->getUndoCount(), 1);
  EXPECT_EQ(book->undo(&sel, 0, &restored), 1);
  EXPECT_EQ(restored.current, MAddress(7, 2, 0));
  char* name = book->getLayerName(0);
  EXPECT_STREQ(name, "A");
  MFree(name);
  EXPECT_EQ(book->getRedoCount(), 1);
  EXPECT_EQ(book->redo(&sel, 0, &restored), 1);
  name = book->getLayerName(0);
  EXPECT_STREQ(name, "Costs");
  MFree(name);
  sel.free();
  restored.free();
}

TEST(MVornModel, ReadingAFileEndsTheUndoHistoryWhileSavingAndCopyingKeepIt) {
  Book book;
  MSelection sel = modeltest::sheetSelection(0, 0);
  book->setLayerName(0, "Costs", 0, &sel);
  ASSERT_EQ(book->getUndoCount(), 1);
  MException err;
  err._init();
  book->saveFile(&err, nullptr);
  EXPECT_EQ(book->getUndoCount(), 1);
  book->copy(&sel, 0, nullptr);
  book->find("x", 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(book->getUndoCount(), 1);
  book->readFile(nullptr, 0, &err);
  EXPECT_EQ(book->getUndoCount(), 0);
  EXPECT_EQ(book->getRedoCount(), 0);
  err._destroy();
  sel.free();
}

// A model whose clear takes a while and then writes into the poster's error holder, and whose
// typed-value worker reports what it was given.
class SlowModel : public MModel {
 public:
  explicit SlowModel(MVornModel* owner) : MModel(owner) {}
  static MModel* make(MVornModel* owner) { return last = new SlowModel(owner); }
  static inline SlowModel* last = nullptr;
  void clearRange(const MRange*, MChange*, MJournal*, int, MException* error) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (error != nullptr) error->setError(77, "cleared late");
    finished = true;
  }
  void setTypedValue(const MAddress* cell, const MValue* value, int, MException* error, MChange*,
                     MJournal*) override {
    seenCell = *cell;
    seenNumber = value->getKind() == MValue::NUMBER ? value->getNumber() : -1;
    error->setError(61, nullptr);
  }
  std::atomic<bool> finished{false};
  MAddress seenCell;
  double seenNumber = 0;
};

int g_pumpCalls = 0;
int endAtOnce(MGController*) {
  ++g_pumpCalls;
  return 0;
}

// The main thread's pump may end a wait at once (the program is quitting): the poster must
// still not leave before the model is done writing into its records, whether the request was
// posted by the facade or by the model's own poster (code that posts without the facade).  The
// error holder is on the heap, so a late write after an early return shows under the address
// checker.
TEST(MVornModel, AWaitEndedByThePumpStillOutlastsTheRequest) {
  ASSERT_EQ(getMyThreadNum(), 1);
  Controller c;
  for (bool throughFacade : {true, false}) {
    SCOPED_TRACE(throughFacade ? "facade" : "model's poster");
    Book book(&SlowModel::make);
    MConditionPumpHook previous = setConditionPumpHook(endAtOnce);
    g_pumpCalls = 0;
    auto* err = new MException;
    err->_init();
    MRange r;
    MAddress a(0, 0, 0);
    r.init(&a);
    MSelection sel = modeltest::sheetSelection(0, 0);
    if (throughFacade) {
      book->clearRange(&r, nullptr, 0, err);
    } else {
      SlowModel::last->postRequest(1015, new MRangeArgs(&r), 0, &sel, err, nullptr, c.controller);
    }
    setConditionPumpHook(previous);
    EXPECT_GT(g_pumpCalls, 0);  // the pump did end the wait early
    EXPECT_TRUE(SlowModel::last->finished.load());
    EXPECT_EQ(err->getErrorCode(), 77);
    err->_destroy();
    delete err;
    sel.free();
    r._free();
  }
}

// The same for the stop: cleanUp returns only once the model has stopped, so that requests are
// refused from then on and the facade can be deleted.
TEST(MVornModel, ACleanUpWhoseWaitThePumpEndsStillStopsTheModel) {
  ASSERT_EQ(getMyThreadNum(), 1);
  Controller c;
  struct BusyModel : MModel {
    explicit BusyModel(MVornModel* owner) : MModel(owner) {}
    void recalc(const MAddress*, int, MChange*) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  auto* facade = new MVornModel([](MVornModel* owner) -> MModel* { return new BusyModel(owner); });
  facade->setUp(theController);
  EXPECT_EQ(facade->recalc(nullptr, 0), 1);  // keeps the model busy
  MConditionPumpHook previous = setConditionPumpHook(endAtOnce);
  g_pumpCalls = 0;
  facade->cleanUp(theController);
  setConditionPumpHook(previous);
  EXPECT_GT(g_pumpCalls, 0);
  EXPECT_EQ(facade->recalc(nullptr, 0), 0) << "the model still takes requests";
  delete facade;
}

TEST(MVornModel, TypedValuesFromAddInsReachTheirCellAndReportTheWorkersError) {
  Book book(&SlowModel::make);
  MAddInValue v{};
  clearAddInValue(&v);
  v.row = 0x7000004;  // bits above 24 are not part of the row
  v.column = 2;
  v.layer = 0x1000;  // nor above 12 of the layer
  v.kind = 2;
  v.number = 4.5;
  EXPECT_EQ(book->setTypedValue(&v, 0), 61);
  // The worker ran on the model's thread before the call returned.
  EXPECT_EQ(SlowModel::last->seenCell, MAddress(4, 2, 0));
  EXPECT_EQ(SlowModel::last->seenNumber, 4.5);
}

// A worker on the model's thread may call a waiting operation: the request runs at once,
// nested in the call, which returns without waiting.
class NestingModel : public MModel {
 public:
  explicit NestingModel(MVornModel* owner) : MModel(owner) {}
  static MModel* make(MVornModel* owner) { return new NestingModel(owner); }
  void fitColWidths(int, const MRange*, const MSelection*, MException*, MJournal*, MChange*) override {
    owner->setLayerName(0, "Inner", -1, nullptr);
    char* name = owner->getLayerName(0);
    nestedName = name != nullptr ? name : "";
    MFree(name);
  }
  std::string nestedName;
};

TEST(MVornModel, AWaitingOperationCalledOnTheModelsThreadRunsAtOnce) {
  Book book(&NestingModel::make);
  MException err;
  err._init();
  book->fitColWidths(nullptr, -1, nullptr, &err);
  char* name = book->getLayerName(0);
  EXPECT_STREQ(name, "Inner");
  MFree(name);
  err._destroy();
}

// A frame built on the caller's thread is handed to the model with its request, which owns
// it from then on, also when it cannot take it (the address checker reports a leak otherwise).
TEST(MVornModel, AFrameBuiltForTheModelBelongsToItEvenWhenRefused) {
  Book book;
  MAddress a1(0, 0, 0);
  MRect rect;
  rect.set(10, 10, 50, 40);
  book->addFrameOfKind(MFrame::KIND_PICTURE, &a1, &rect, 1, 0, 0, nullptr);
  int n = -1;
  char** names = book->getFrameNames(&n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(names[0], "Graph01");
  freeTexts(names, n);
  // A stopped model refuses the request without ever seeing the frame.
  book->cleanUp(nullptr);
  book->addFrameOfKind(MFrame::KIND_PICTURE, &a1, &rect, 1, 0, 0, nullptr);
}

// A link's target text is read as a cell reference from A1 of the first layer; a text that is
// no reference gives the link no cell.
TEST(MVornModel, ALinksTargetIsParsedFromA1) {
  Book book(&RecordingModel::make);
  RecordingModel* model = RecordingModel::last();
  const struct {
    const char* target;
    MAddress cell;
  } cases[] = {{"B3", MAddress(2, 1, 0)}, {"$D$10", MAddress(9, 3, 0)}, {"[B]C2", MAddress(1, 2, 1)},
               {"no cell", MAddress()}, {nullptr, MAddress()}};
  book->addLayer(0, nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target != nullptr ? c.target : "null");
    MException err;
    err._init();
    book->addDDEItem("Price", "Feed", "Quotes", "IBM", c.target, 0, nullptr, &err);
    EXPECT_EQ(model->ddeTexts, "Price|Feed|Quotes|IBM");
    if (c.cell.isEmpty()) {
      EXPECT_TRUE(model->ddeTarget.isEmpty());
    } else {
      EXPECT_EQ(model->ddeTarget.row, c.cell.row);
      EXPECT_EQ(model->ddeTarget.col, c.cell.col);
      EXPECT_EQ(model->ddeTarget.getLayer(), c.cell.getLayer());
    }
    err._destroy();
  }
}

// ---- Add-ins ----

TEST(MVornModel, AddInVetoesBlockSavingAndEntryWithTheirErrors) {
  Controller c(true);
  HookAddInState* hooks = c.hooks();
  ASSERT_NE(hooks, nullptr);
  Book book(&RecordingModel::make);
  RecordingModel* model = RecordingModel::last();
  for (int& r : hooks->results) r = 0;
  for (int& n : hooks->calls) n = 0;

  hooks->results[VORN_HOOK_SAVE] = 1;
  hooks->results[VORN_HOOK_ENTRY] = 1;
  MException err;
  err._init();
  book->saveFile(&err, nullptr);
  EXPECT_EQ(err.getErrorCode(), 51);
  err._destroy();
  err._init();
  MAddress b3(2, 1, 0);
  book->setCellText(&b3, "12", 0, 0, &err, nullptr);
  EXPECT_EQ(err.getErrorCode(), 52);
  // Without a receiver the refusal is silent; either way nothing reached the model.
  book->setCellText(&b3, "12", 0, 0, nullptr, nullptr);
  facadetest::drain(model);
  EXPECT_TRUE(model->take().empty());
  EXPECT_EQ(hooks->calls[VORN_HOOK_SAVE], 1);
  EXPECT_EQ(hooks->calls[VORN_HOOK_ENTRY], 2);
  // The hook is asked with the facade itself.
  EXPECT_EQ(hooks->lastArgs[VORN_HOOK_ENTRY][0], reinterpret_cast<intptr_t>(book.facade));

  // Allowed: the requests are posted.
  hooks->results[VORN_HOOK_SAVE] = 0;
  hooks->results[VORN_HOOK_ENTRY] = 0;
  err._destroy();
  err._init();
  book->saveFile(&err, nullptr);
  book->setCellText(&b3, "12", 0, 0, &err, nullptr);
  std::vector<facadetest::Seen> seen = model->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, 1000);
  EXPECT_EQ(seen[1].code, 1003);
  err._destroy();
}

TEST(MVornModel, TheOpenedHookFollowsOnlyASuccessfulOpen) {
  Controller c(true);
  HookAddInState* hooks = c.hooks();
  ASSERT_NE(hooks, nullptr);
  hooks->calls[VORN_HOOK_OPENED] = 0;
  {
    // Opening fails while the model cannot read files: no opened hook, with or without a
    // receiver.
    Book book;
    MException err;
    err._init();
    book->openFile("/no/such/book.vrn", &err);
    EXPECT_NE(err.getErrorCode(), 0);
    book->openFile("/no/such/book.vrn", nullptr);
    EXPECT_EQ(hooks->calls[VORN_HOOK_OPENED], 0);
    err._destroy();
  }
  {
    // A model whose open succeeds: the hook is told, also when the caller gave no receiver.
    Book book(&RecordingModel::make);
    book->openFile("/tmp/book.vrn", nullptr);
    EXPECT_EQ(hooks->calls[VORN_HOOK_OPENED], 1);
    EXPECT_EQ(hooks->lastArgs[VORN_HOOK_OPENED][0], reinterpret_cast<intptr_t>(book.facade));
    // A stopped model opens nothing, so no add-in is told.
    book->cleanUp(nullptr);
    book->openFile("/tmp/book.vrn", nullptr);
    EXPECT_EQ(hooks->calls[VORN_HOOK_OPENED], 1);
  }
}

// Workers that report errors of their own, so that the services' results show them.
class ReportingModel : public RecordingModel {
 public:
  explicit ReportingModel(MVornModel* owner) : RecordingModel(owner) {}
  static MModel* make(MVornModel* owner) { return last = new ReportingModel(owner); }
  static inline ReportingModel* last = nullptr;
  void setLayerSize(int, int, int, int, MChange*, MJournal*, MException* error, int) override {
    error->setError(81, nullptr);
  }
  void setColWidths(const MRange* r, int, int, MChange*, MJournal*, MException* error) override {
    MAddress a, b;
    r->getItem(0, a, b);
    error->setError(a == MAddress(0, 3, 0) ? 82 : 1, nullptr);
  }
  void setRowHeights(const MRange* r, int, int, MChange*, MJournal*, MException* error) override {
    MAddress a, b;
    r->getItem(0, a, b);
    error->setError(a == MAddress(3, 0, 0) ? 83 : 1, nullptr);
  }
  void setCellText(const MAddress*, const char*, int, int, MException* error, MChange*, MJournal*, int) override {
    error->setError(84, nullptr);
  }
  void saveFile(MException* error, const MRange*) override { error->setError(85, nullptr); }
};

// The add-in services that act on a workbook arrive at the facade: what the model saw of the
// request, the worker's error as the service's result, or what the query answered.
TEST(MVornModel, AddInServicesReachTheFacade) {
  Controller c;
  modeltest::RecordingInterest watcher;  // outlives the book, which keeps it registered
  Book book(&ReportingModel::make);
  RecordingModel* model = ReportingModel::last;
  auto m = VORN_ARG(book.facade);
  auto code = [&](std::vector<facadetest::Seen> s) { return s.size() == 1 ? s[0].code : -static_cast<int>(s.size()); };

  performAddInFunction(5, m, VORN_ARG("/tmp/a.vrn"), VORN_ARG(3));
  EXPECT_EQ(code(model->take()), 1002);
  // 4: the name only once the workbook was saved under it.
  // The worker keeps the name and marks the workbook named; not named, service 4 has none.
  model->named = 0;
  EXPECT_EQ(performAddInFunction(4, m), 0);
  model->named = 1;
  char* name = reinterpret_cast<char*>(performAddInFunction(4, m));
  EXPECT_STREQ(name, "/tmp/a.vrn");
  MFree(name);

  char* text = reinterpret_cast<char*>(performAddInFunction(7, m, VORN_ARG(2), VORN_ARG(1), VORN_ARG(0)));
  EXPECT_STREQ(text, "[$A]$B$3");
  MFree(text);
  text = reinterpret_cast<char*>(
      performAddInFunction(8, m, VORN_ARG(0), VORN_ARG(0), VORN_ARG(0), VORN_ARG(2), VORN_ARG(1), VORN_ARG(0)));
  EXPECT_STREQ(text, "[$A]$A$1:[$A]$B$3");
  MFree(text);

  // 12: a cell's value; a missing cell leaves the record alone.
  MAddress b3(2, 1, 0);
  model->getOrCreateCell(&b3, nullptr, 0)->setNumberValue(2.5);
  MAddInValue v{};
  clearAddInValue(&v);
  v.row = 2;
  v.column = 1;
  performAddInFunction(12, m, VORN_ARG(&v));
  EXPECT_EQ(v.kind, 2);
  EXPECT_EQ(v.number, 2.5);
  v.row = 40;
  v.number = 9;
  performAddInFunction(12, m, VORN_ARG(&v));
  EXPECT_EQ(v.number, 9);

  EXPECT_EQ(performAddInFunction(13, m, VORN_ARG(&v), VORN_ARG(0)), 0);
  EXPECT_EQ(code(model->take()), 1074);
  EXPECT_EQ(performAddInFunction(14, VORN_ARG(0), VORN_ARG(50), VORN_ARG(10), VORN_ARG(0), m), 81);
  EXPECT_EQ(code(model->take()), 1019);

  performAddInFunction(15, m, VORN_ARG("Chart"), VORN_ARG("xyz"), VORN_ARG(3));
  int length = 0;
  void* data = nullptr;
  EXPECT_EQ(performAddInFunction(16, m, VORN_ARG("CHART"), VORN_ARG(&length), VORN_ARG(&data)), 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(data, "xyz", 3), 0);
  MFree(data);
  EXPECT_EQ(performAddInFunction(16, m, VORN_ARG("none"), VORN_ARG(&length), VORN_ARG(&data)), 0);

  EXPECT_EQ(performAddInFunction(18, m, VORN_ARG(0), VORN_ARG(3), VORN_ARG(90), VORN_ARG(0)), 82);
  EXPECT_EQ(code(model->take()), 1034);
  EXPECT_EQ(performAddInFunction(19, m, VORN_ARG(0), VORN_ARG(3), VORN_ARG(30), VORN_ARG(0)), 83);
  EXPECT_EQ(code(model->take()), 1035);
  EXPECT_EQ(performAddInFunction(20, m, VORN_ARG(0), VORN_ARG(3)), 72);
  EXPECT_EQ(performAddInFunction(21, m, VORN_ARG(0), VORN_ARG(3)), book->getRowHeight(0, 3));
  int rows = 0, cols = 0;
  EXPECT_EQ(performAddInFunction(22, m, VORN_ARG(0), VORN_ARG(&rows), VORN_ARG(&cols)), 1);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(performAddInFunction(22, m, VORN_ARG(5), VORN_ARG(&rows), VORN_ARG(&cols)), 0);

  book->addInterest(&watcher);
  performAddInFunction(23, m);
  EXPECT_EQ(watcher.take(), std::vector<std::string>{"redisplay"});
  performAddInFunction(24, m);
  facadetest::drain(model);
  EXPECT_EQ(code(model->take()), 1006);

  EXPECT_EQ(performAddInFunction(25, m, VORN_ARG("7"), VORN_ARG(0), VORN_ARG(2), VORN_ARG(1), VORN_ARG(0)), 84);
  EXPECT_EQ(code(model->take()), 1003);
  // 26, 27: no cell, no text.
  MAddress d9(8, 3, 0);
  EXPECT_EQ(performAddInFunction(26, m, VORN_ARG(0), VORN_ARG(8), VORN_ARG(3)), 0);
  EXPECT_EQ(performAddInFunction(27, m, VORN_ARG(0), VORN_ARG(8), VORN_ARG(3)), 0);
  (void)d9;

  EXPECT_EQ(performAddInFunction(41, m), 1);
  performAddInFunction(42, m, VORN_ARG(0));
  EXPECT_EQ(code(model->take()), 1031);
  EXPECT_EQ(performAddInFunction(41, m), 2);
  EXPECT_EQ(performAddInFunction(43, m), 85);
  EXPECT_EQ(code(model->take()), 1000);

  int row = -1, col = -1, layer = -1;
  EXPECT_EQ(performAddInFunction(44, m, VORN_ARG("C4"), VORN_ARG(&row), VORN_ARG(&col), VORN_ARG(&layer)), 1);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(performAddInFunction(44, m, VORN_ARG("?x"), VORN_ARG(&row), VORN_ARG(&col), VORN_ARG(&layer)), 0);
  EXPECT_EQ(row + col + layer, 0);

  int p[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(performAddInFunction(45, m, VORN_ARG("A1:B2, C3"), VORN_ARG(1), VORN_ARG(&p[0]), VORN_ARG(&p[1]),
                                 VORN_ARG(&p[2]), VORN_ARG(&p[3]), VORN_ARG(&p[4]), VORN_ARG(&p[5])),
            2);
  EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{2, 2, 0, 2, 2, 0}));
  MAddress lo(4, 0, 0), hi(9, 1, 0);
  MRange sales;
  sales.init(&lo, &hi);
  book->defineLabel("Sales", &sales, 0, nullptr);
  sales._free();
  model->take();
  EXPECT_EQ(performAddInFunction(45, m, VORN_ARG("sales"), VORN_ARG(0), VORN_ARG(&p[0]), VORN_ARG(&p[1]),
                                 VORN_ARG(&p[2]), VORN_ARG(&p[3]), VORN_ARG(&p[4]), VORN_ARG(&p[5])),
            1);
  EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{4, 0, 0, 9, 1, 0}));
  model->take();
}

// ---- Recalculation ----

// A model held busy by a request that waits on a gate.
class GatedModel : public RecordingModel {
 public:
  explicit GatedModel(MVornModel* owner) : RecordingModel(owner) {}
  static MModel* make(MVornModel* owner) { return last = new GatedModel(owner); }
  static inline GatedModel* last = nullptr;
  void fitRowHeights(int, const MRange*, const MSelection*, MException*, MJournal*, MChange*) override {
    entered = true;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void recalc(const MAddress* start, int handled, MChange*) override {
    std::lock_guard<std::mutex> g(m);
    starts.push_back(*start);
    handledWords.push_back(handled);
  }
  std::atomic<bool> entered{false}, open{false};
  std::mutex m;
  std::vector<MAddress> starts;
  std::vector<int> handledWords;
};

TEST(MVornModel, RecalcStartsAtTheCurrentCellAndARepeatReplacesTheQueuedOne) {
  Book book(&GatedModel::make);
  GatedModel* model = GatedModel::last;
  MSelection sel = modeltest::sheetSelection(7, 2);
  book->setLayerShowGrid(0, 1, -1, &sel);  // makes C8 the current cell
  MException err;
  err._init();
  std::thread busy([&] { book->fitRowHeights(nullptr, -1, nullptr, &err); });
  while (!model->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread other([&] {
    EXPECT_EQ(book->recalc(nullptr, 5), 1);
    EXPECT_EQ(book->recalc(nullptr, 5), 1);
    EXPECT_EQ(book->recalc(nullptr, 6), 1);
  });
  other.join();
  model->open = true;
  busy.join();
  facadetest::drain(model);
  {
    std::lock_guard<std::mutex> g(model->m);
    EXPECT_EQ(model->handledWords, (std::vector<int>{5, 6}));
    ASSERT_EQ(model->starts.size(), 2u);
    EXPECT_EQ(model->starts[0], MAddress(7, 2, 0));
  }
  err._destroy();
  sel.free();
}

// ---- Seams ----

TEST(MVornModel, TheLastObserverLeavingDeletesTheFacadeAndItsModel) {
  int before = facadetest::recordingModelsAlive();
  auto* facade = new MVornModel(&RecordingModel::make);
  facade->setUp(nullptr);
  modeltest::RecordingInterest view;
  facade->addInterest(&view);
  EXPECT_EQ(facadetest::recordingModelsAlive(), before + 1);
  facade->removeInterest(&view);  // returns at once; the facade is gone shortly after
  for (int i = 0; i < 5000 && facadetest::recordingModelsAlive() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(facadetest::recordingModelsAlive(), before);
}

// Deleting a facade whose model still runs stops the model first, so that its thread does
// not serve requests from a freed queue.
TEST(MVornModel, DeletingARunningFacadeStopsItsModelFirst) {
  // The model is still inside a recalculation (posted without waiting) when the facade goes.
  struct BusyModel : MModel {
    explicit BusyModel(MVornModel* owner) : MModel(owner) {}
    void recalc(const MAddress*, int, MChange*) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++recalcs;
    }
    int recalcs = 0;
  };
  auto* facade = new MVornModel([](MVornModel* owner) -> MModel* { return new BusyModel(owner); });
  facade->setUp(nullptr);
  EXPECT_EQ(facade->recalc(nullptr, 0), 1);
  delete facade;
}

TEST(MVornModel, ASelectionSwitchedToAScriptLayerAsksTheFacadeForItsName) {
  Book book;
  MSelection s;
  s.init();
  s.setLayer(MSelection::SCRIPT_LAYER | 3, book.facade);
  // A workbook without scripts names none: the empty text, not "no answer".
  ASSERT_NE(s.name, nullptr);
  EXPECT_STREQ(s.name, "");
  s.free();
}

// ---- Threads ----

// The main thread posts while pumping its window messages; worker threads post and query at
// the same time.  Every request is carried out once and the queries see consistent state.
TEST(MVornModel, CallersOnThePumpingMainThreadAndOnWorkerThreadsAllGetServed) {
  ASSERT_EQ(getMyThreadNum(), 1);
  Controller c;
  Book book;
  constexpr int kThreads = 4, kRounds = 40;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = "k" + std::to_string(t);
        book->setNamedData(key.c_str(), 4, &i);
        int n = 0;
        void* d = nullptr;
        if (book->getNamedData(key.c_str(), &n, &d) == 1) {
          int v = -1;
          std::memcpy(&v, d, 4);
          EXPECT_EQ(v, i);
          MFree(d);
        }
        MSelection sel = modeltest::sheetSelection(i, t);
        book->setLayerShowGrid(0, i & 1, 0, &sel);
        sel.free();
        int names = 0;
        freeTexts(book->getLayerNames(&names), names);
        EXPECT_EQ(book->getColWidth(0, i % 8), 72);
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    book->setLayerName(0, i % 2 == 0 ? "Even" : "Odd", 0, nullptr);
    char* name = book->getLayerName(0);
    EXPECT_STREQ(name, i % 2 == 0 ? "Even" : "Odd");
    MFree(name);
  }
  for (auto& w : workers) w.join();
  char* name = book->getLayerName(0);
  EXPECT_STREQ(name, "Odd");
  MFree(name);
  for (int t = 0; t < kThreads; ++t) {
    std::string key = "K" + std::to_string(t);
    int n = 0, v = -1;
    void* d = nullptr;
    ASSERT_EQ(book->getNamedData(key.c_str(), &n, &d), 1);
    std::memcpy(&v, d, 4);
    EXPECT_EQ(v, kRounds - 1);
    MFree(d);
  }
}

}  // namespace
