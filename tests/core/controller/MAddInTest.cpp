// Add-ins: loading from the profile, hook dispatch, function add-ins, the service entry and
// unloading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "TestAddIns.h"
#include "TestSupport.h"
#include "base/MAddress.h"
#include "base/MDefaults.h"
#include "base/MRange.h"
#include "controller/MAddIn.h"
#include "formula/MStack.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"
#include "views/MView.h"
#include "pm/dos.h"

using ctrltest::ControllerTest;
using ctrltest::StandInModel;

namespace {

// Drives the add-in side of the controller with two real libraries and with hooks defined here.
// The fixture lists the libraries in the profile and lets setupAddIns load them; tests then
// dispatch hooks, call functions with an evaluation stack, or use the numbered services directly.
// g_order logs the local hooks as they run and g_result holds answers for some of them, both reset
// before each test. A front end class and a replaced model link give the services known values to
// return.
std::string hookPath() { return vorn::test::binPath("vorn_test_hookaddin.so"); }
std::string funcPath() { return vorn::test::binPath("vorn_test_funcaddin.so"); }

// Finds an export of a library that is already loaded and loads nothing itself. The test therefore
// sees the same globals as the controller's add-in. Null comes back if the library is not loaded
// or has no such export.
template <typename Fn>
Fn exportOf(const std::string& path, const char* name) {
  HMODULE m = NULLHANDLE;
  if (DosQueryModuleHandle(path.c_str(), &m) != NO_ERROR) return nullptr;
  PFN fn = nullptr;
  // Ordinal 0 makes the lookup go by name.
  if (DosQueryProcAddr(m, 0, name, &fn) != NO_ERROR) return nullptr;
  return reinterpret_cast<Fn>(fn);
}

// ---- Arguments on a real evaluation stack ----------------------------------------------

// A stack holding the given arguments in order (the first pushed first), as the evaluator
// leaves them for an add-in function.
struct Args {
  MStack stack{nullptr, nullptr};
  // Returning the object lets pushes be chained: text("left ").text("right") pushes "left " first,
  // so the function takes "right" off first.
  Args& number(double d) {
    MValue v;
    v.setNumber(d, -1);
    stack.push(v);
    return *this;
  }
  Args& text(const char* t) {
    MValue v;
    v.setString(t);
    stack.push(v);
    return *this;
  }
  Args& array(const MValueArray& a) {
    MValue v;
    v.setArray(a);
    stack.push(v);
    return *this;
  }
  // The one result the function left.
  bool result(MValue& out) {
    // Any depth but 1 fails without touching the stack: 0 means that no result was pushed, more
    // than 1 that arguments were left behind.
    if (stack.getDepth() != 1) return false;
    stack.pop(out);
    return true;
  }
  MStack* get() { return &stack; }
};

MAddInValue numberValue(double d) {
  // The braces zero the fields not set below, so a later release finds null pointers in them.
  MAddInValue v{};
  v.kind = VORN_ADDIN_NUMBER;
  v.number = d;
  return v;
}
MAddInValue textValue(const char* s) {
  MAddInValue v{};
  v.kind = VORN_ADDIN_TEXT;
  // The record owns its text and service 40 frees it, so a literal must be copied and not stored
  // directly.
  v.text = ctrltest::copyOf(s);
  return v;
}

// ---- Hooks registered by the test itself ------------------------------------------------

std::vector<std::string> g_order;
// Indexed by hook kind like the hook add-in's results: the menu hook reads entry 0, the save hook
// 3 and the entry hook 6. The other local hooks give fixed answers.
int g_result[7];

int testMenuA(int c, int) {
  g_order.push_back("A" + std::to_string(c));
  return g_result[0];
}
int testMenuB(int c, int) {
  g_order.push_back("B" + std::to_string(c));
  // This bit is absent from the other menu answers used here, so an ORed result shows whether this
  // hook took part.
  return 0x100;
}
int testSave(void*) {
  g_order.push_back("save");
  return g_result[3];
}
int testOpened(void*) {
  g_order.push_back("opened");
  return 5;
}
int testEntry(void*, int, int, int, const char* t) {
  g_order.push_back(std::string("entry ") + t);
  return g_result[6];
}
int testMessage(uint32_t, int m, intptr_t, intptr_t) {
  g_order.push_back("message " + std::to_string(m));
  return 0x20;
}

// A front end that answers the controller hooks the services reach.
class FrontEnd : public MGController {
 public:
  using MGController::MGController;
  MVornModel* getActiveModel() override { return active; }
  int openWorkbook(const char* name) override {
    opened = name;
    // The fixed answers 7, 9, 1234, 77 and 55 all differ, so a service that reaches the wrong hook
    // is noticed.
    return 7;
  }
  void selectRange(const char* range) override { selected = range; }
  int getCurrentCell(MAddress* cell) override {
    // The output stays untouched without a cell, which lets the test check that the service writes
    // nothing either.
    if (!hasCell) return 0;
    *cell = MAddress(41, 3, 2);
    return 1;
  }
  int getCurrentSelection(MRange* range) override {
    if (selection == 0) return 0;
    MAddress a(1, 2, 0), b(10, 4, 1), c(20, 5, 0);
    // A range set from one address has it as both corners, so the service reports 1, 2, 0 twice.
    if (selection == 1) range->set(&a);
    if (selection == 2) {
      range->set(&a, &b);
      // A second range is added to show that service 11 reports the first one, from (1, 2, 0) to
      // (10, 4, 1), and ignores the rest.
      range->addRange(&c);
    }
    // Claims success but leaves the range empty; the service has to notice this itself and answer
    // 0.
    if (selection == 3) return 1;  // a selection that holds no range
    return 1;
  }
  int newWorkbook() override { return 9; }
  HWND getAppMenuWindow() override { return 1234; }
  HWND getActiveWorkbookWindow() override { return 77; }
  HWND getMainFrameWindow() override { return 55; }
  MVornModel* active = nullptr;
  std::string opened, selected;
  bool hasCell = false;
  int selection = 0;
};

}  // namespace

class AddInTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    clearApplication(VORN_PROFILE_APPLICATION);
    g_order.clear();
    for (int& r : g_result) r = 0;
  }
  void TearDown() override {
    ControllerTest::TearDown();
    // Clearing comes after the base teardown, so that an entry written during it, such as a mark
    // from AddInFree, goes as well.
    clearApplication(VORN_PROFILE_APPLICATION);
  }
  // A controller with both test add-ins listed under "AddIn 1" and "AddIn 3".
  MGController* withAddIns() {
    // The entries must be in the profile before setupAddIns reads it. The numbers also fix the
    // registration order, hook library first, on which the dispatch tests rely. Number 2 is left
    // free to show that a gap does not end the search.
    setDefault("AddIn 1", hookPath().c_str(), VORN_PROFILE_APPLICATION);
    setDefault("AddIn 3", funcPath().c_str(), VORN_PROFILE_APPLICATION);
    MGController* c = makeController();
    c->setupAddIns();
    return c;
  }
};

TEST_F(AddInTest, ListedLibrariesLoadAndBadEntriesAreSkipped) {
  setDefault("AddIn 2", "/no/such/library.so", VORN_PROFILE_APPLICATION);
  setDefault("AddIn 4", "libm.so.6", VORN_PROFILE_APPLICATION);  // loads, but is no add-in
  setDefault("AddIn 101", "/no/such/second.so", VORN_PROFILE_APPLICATION);
  MGController* c = withAddIns();
  // Five entries are listed, but just the two real add-ins count; a bad entry between them does
  // not stop the loading.
  EXPECT_EQ(c->getAddInLibraryCount(), 2);
  auto state = exportOf<HookAddInStateFn>(hookPath(), "hookAddInState");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state()->initCalls, 1);
  HMODULE hookModule = NULLHANDLE;
  ASSERT_EQ(DosQueryModuleHandle(hookPath().c_str(), &hookModule), static_cast<APIRET>(NO_ERROR));
  // AddInInit must receive the system's handle of its own library, since it registers its hooks
  // under that value.
  EXPECT_EQ(state()->module, hookModule);
  // The hook add-in is one record, the function add-in another (its save hook).
  EXPECT_EQ(c->getAddInCount(), 2);
  EXPECT_EQ(c->getFuncAddInCount(), 3);
  // Twice was registered first, yet index 0 is Concat because the table is kept sorted by name.
  EXPECT_STREQ(c->getFuncAddInName(0), "Concat");
  EXPECT_STREQ(c->getFuncAddInFBName(0), "Join");
  EXPECT_STREQ(c->getFuncAddInFBPrototype(0), "Concat(a, b)");
  EXPECT_STREQ(c->getFuncAddInFBDescription(0), "Joins two texts");
  EXPECT_STREQ(c->getFuncAddInFBExample(0), "Concat(\"a\", \"b\")");
  const int* types = c->getFuncAddInFBMembers(0);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types[0], 1);
  EXPECT_EQ(types[1], 1);
  EXPECT_EQ(types[2], 0);
  // With three functions the valid indexes are 0 to 2. One past the end and -1 both give null.
  EXPECT_EQ(c->getFuncAddInName(3), nullptr);
  EXPECT_EQ(c->getFuncAddInFBMembers(-1), nullptr);
}

TEST_F(AddInTest, HooksAreCombinedAsTheirKindsSay) {
  MGController* c = withAddIns();
  HookAddInState* s = exportOf<HookAddInStateFn>(hookPath(), "hookAddInState")();
  auto funcCalls = exportOf<FuncAddInCallsFn>(funcPath(), "funcAddInCalls");
  // Starts the counts at zero, so that the expected values of 1 below come from this test's own
  // dispatches.
  for (int& n : s->calls) n = 0;
  // The owners 0x100 and 0x200 are plain keys, not real modules. Hooks of one owner share a
  // record, and these records come after those of the two libraries.
  EXPECT_EQ(performAddInFunction(2, VORN_ARG(0x100), VORN_ARG(&testMenuA)), 1);
  EXPECT_EQ(performAddInFunction(2, VORN_ARG(0x200), VORN_ARG(&testMenuB)), 1);
  EXPECT_EQ(performAddInFunction(32, VORN_ARG(0x100), VORN_ARG(&testSave)), 1);
  EXPECT_EQ(performAddInFunction(33, VORN_ARG(0x100), VORN_ARG(&testOpened)), 1);
  EXPECT_EQ(performAddInFunction(35, VORN_ARG(0x200), VORN_ARG(&testEntry)), 1);
  EXPECT_EQ(performAddInFunction(36, VORN_ARG(0x200), VORN_ARG(&testMessage)), 1);

  // Menu and message hooks: every add-in, results ORed.
  s->results[0] = 0x1;
  g_result[0] = 0x4;
  // 0x1 from the library, 0x4 from testMenuA and 0x100 from testMenuB combine to 0x105.
  EXPECT_EQ(c->doAddInMenuFunction(27001, 1), 0x105);
  EXPECT_EQ(s->calls[0], 1);
  EXPECT_EQ(s->lastArgs[0][0], 27001);
  EXPECT_EQ(s->lastArgs[0][1], 1);
  EXPECT_EQ(g_order, std::vector<std::string>({"A27001", "B27001"}));
  s->results[1] = 0x3;
  // 0x3 from the library ORed with 0x20 from testMessage gives 0x23.
  EXPECT_EQ(c->addInPMMessage(42, WM_USER + 1001, reinterpret_cast<MPARAM>(7), nullptr), 0x23);
  EXPECT_EQ(s->lastArgs[1][0], 42);
  EXPECT_EQ(s->lastArgs[1][2], 7);

  // About to save: registration order, the first nonzero result vetoes and ends the walk.
  StandInModel book;
  g_order.clear();
  s->results[3] = 51;
  // The counter is compared with this value and not with a fixed number, because it is shared by
  // everything that runs in the function library.
  int before = funcCalls();
  EXPECT_EQ(c->addInAboutToSave(book.facade()), 51);
  EXPECT_EQ(funcCalls(), before);  // the function add-in's save hook was not reached
  EXPECT_TRUE(g_order.empty());
  s->results[3] = 0;
  g_result[3] = 9;
  // The hook library and the function library both answer 0, so the walk goes on to testSave,
  // whose 9 is returned. The function library's hook shows up as the extra 1000 in the counter.
  EXPECT_EQ(c->addInAboutToSave(book.facade()), 9);
  EXPECT_EQ(funcCalls(), before + 1000);
  EXPECT_EQ(g_order, std::vector<std::string>({"save"}));
  EXPECT_EQ(s->lastArgs[3][0], reinterpret_cast<intptr_t>(book.facade()));

  // Opened and double click: everybody, nothing of use comes back.
  g_order.clear();
  c->addInOpened(book.facade());
  EXPECT_EQ(s->calls[4], 1);
  EXPECT_EQ(g_order, std::vector<std::string>({"opened"}));
  MAddress cell(12, 3, 2);
  c->addInDoubleClick(book.facade(), &cell);
  // The hook gets layer, row, column after the model, while MAddress is built as row, column,
  // layer. The cell (12, 3, 2) therefore arrives as 2, 12, 3.
  EXPECT_EQ(s->lastArgs[2][1], 2);
  EXPECT_EQ(s->lastArgs[2][2], 12);
  EXPECT_EQ(s->lastArgs[2][3], 3);

  // Data entry: the hook add-in first, then ours.
  g_order.clear();
  s->results[6] = 0;
  g_result[6] = 52;
  EXPECT_EQ(c->addInDataAboutToBeEntered(book.facade(), &cell, "=1+2"), 52);
  EXPECT_EQ(g_order, std::vector<std::string>({"entry =1+2"}));
  // The hook library kept just the pointer, which is still readable because the text is a literal.
  EXPECT_STREQ(reinterpret_cast<const char*>(s->lastArgs[6][4]), "=1+2");
  s->results[6] = 1;
  g_order.clear();
  // The library's 1 ends the walk, so testEntry is not called and the log stays empty.
  EXPECT_EQ(c->addInDataAboutToBeEntered(book.facade(), &cell, "x"), 1);
  EXPECT_TRUE(g_order.empty());
  // Nobody objects to closing.
  EXPECT_EQ(c->addInAboutToClose(book.facade()), 0);
  EXPECT_EQ(s->calls[5], 1);
}

TEST_F(AddInTest, WindowMessagesAboveTheAddInRangeReachTheMessageHooks) {
  // The controller has to exist before a hook can be registered, even though the message later
  // arrives through the window.
  MGController* c = makeController();
  performAddInFunction(36, VORN_ARG(0x200), VORN_ARG(&testMessage));
  // A window of the system, bound to its view object.
  HWND w = (new MView(nullptr, 0, 0))->createWindow(HWND_OBJECT, nullptr, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1);
  ASSERT_NE(w, NULLHANDLE);
  EXPECT_EQ(reinterpret_cast<intptr_t>(WinSendMsg(w, WM_USER + 1001, nullptr, nullptr)), 0x20);
  // WM_USER + 1000 lies just below the range passed to add-ins, so it gives 0, and the log below
  // holds the first message alone.
  EXPECT_EQ(reinterpret_cast<intptr_t>(WinSendMsg(w, WM_USER + 1000, nullptr, nullptr)), 0);
  EXPECT_EQ(g_order, std::vector<std::string>({"message " + std::to_string(WM_USER + 1001)}));
  WinDestroyWindow(w);
  (void)c;
}

TEST_F(AddInTest, RegisteringAgainReplacesTheOwnersHook) {
  MGController* c = makeController();
  performAddInFunction(2, VORN_ARG(0x100), VORN_ARG(&testMenuB));
  performAddInFunction(2, VORN_ARG(0x100), VORN_ARG(&testMenuA));
  // The second registration has the same owner and kind, so it takes the place of the first. Had
  // testMenuB stayed, the result below would contain 0x100 and not be 3.
  EXPECT_EQ(c->getAddInCount(), 1);
  g_result[0] = 3;
  EXPECT_EQ(c->doAddInMenuFunction(27500, 0), 3);
  EXPECT_EQ(g_order, std::vector<std::string>({"A27500"}));
  performAddInFunction(2, VORN_ARG(0x300), VORN_ARG(&testMenuB));
  EXPECT_EQ(c->getAddInCount(), 2);
  // A new owner gets its own record, and both hooks answer: 3 | 0x100 = 0x103.
  EXPECT_EQ(c->doAddInMenuFunction(27500, 0), 0x103);
  // A kind out of range registers nothing.
  c->registerAddIn(reinterpret_cast<void*>(0x400), reinterpret_cast<void*>(&testMenuA), 7);
  EXPECT_EQ(c->getAddInCount(), 2);
}

TEST_F(AddInTest, FunctionAddInsAreSortedAndFoundWithoutRegardToCase) {
  MGController* c = makeController();
  // Eleven types before the 0, two more than are kept.
  const int many[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
  // testMenuA merely supplies an address here; the registered functions are not called in this
  // test.
  c->registerFunctionAddIn("beta", "b", "beta()", "", "", many, reinterpret_cast<void*>(&testMenuA));
  c->registerFunctionAddIn("Alpha", "a", "Alpha()", "", "", nullptr, reinterpret_cast<void*>(&testMenuA));
  performAddInFunction(28, VORN_ARG("gamma"), VORN_ARG("g"), VORN_ARG("gamma()"), VORN_ARG(""), VORN_ARG(""),
                       VORN_ARG(nullptr), VORN_ARG(&testMenuA));
  ASSERT_EQ(c->getFuncAddInCount(), 3);
  EXPECT_STREQ(c->getFuncAddInName(0), "Alpha");
  EXPECT_STREQ(c->getFuncAddInName(1), "beta");
  EXPECT_STREQ(c->getFuncAddInName(2), "gamma");
  // The second argument is a guess at the index. A wrong guess, a right one, one beyond the table
  // and -1 all lead to the same answer as a search by name.
  EXPECT_EQ(c->findFuncAddIns("ALPHA", 2), 0);
  EXPECT_EQ(c->findFuncAddIns("GAMMA", 2), 2);
  EXPECT_EQ(c->findFuncAddIns("Beta", 99), 1);
  EXPECT_EQ(c->findFuncAddIns("delta", -1), -1);
  EXPECT_EQ(c->findFuncAddIns("", -1), -1);
  // The first registration of a name stays.
  c->registerFunctionAddIn("BETA", "other", "BETA(x)", "", "", nullptr, nullptr);
  // "BETA" equals "beta" when case is ignored, so nothing is added and the old prototype stays.
  EXPECT_EQ(c->getFuncAddInCount(), 3);
  EXPECT_STREQ(c->getFuncAddInFBPrototype(1), "beta()");
  // At most nine argument types, the list ends with 0.
  const int* types = c->getFuncAddInFBMembers(1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(types[i], i + 1);
  EXPECT_EQ(types[9], 0);
  // A null type list is stored as an empty one, so a reader finds the ending 0 and not a null
  // pointer.
  EXPECT_EQ(c->getFuncAddInFBMembers(0)[0], 0);
  // More than the first capacity.
  for (int i = 0; i < 40; ++i)
    c->registerFunctionAddIn(("f" + std::to_string(i)).c_str(), "", "", "", "", nullptr, nullptr);
  // The 3 functions from above and 40 new ones make 43.
  EXPECT_EQ(c->getFuncAddInCount(), 43);
  // Strictly less, so the check covers duplicates as well as the order after growing.
  for (int i = 1; i < 43; ++i) EXPECT_LT(MStrCmpCI(c->getFuncAddInName(i - 1), c->getFuncAddInName(i)), 0);
  EXPECT_EQ(MStrCmp(c->getFuncAddInName(c->findFuncAddIns("F17", -1)), "f17"), 0);
}

TEST_F(AddInTest, FunctionAddInRoundTripsValuesThroughTheServiceEntry) {
  MGController* c = withAddIns();
  StandInModel book;
  int twice = c->findFuncAddIns("twice", -1);
  ASSERT_GE(twice, 0);
  {
    Args call;
    call.number(21);
    // The answer is the index of the function that ran, while its value comes back on the stack:
    // 21 becomes 42.
    EXPECT_EQ(c->performAddInFunction("TWICE", 1, -1, call.get(), book.facade()), twice);
    MValue r;
    ASSERT_TRUE(call.result(r));
    ASSERT_EQ(r.getKind(), MValue::NUMBER);
    EXPECT_EQ(r.getNumber(), 42);
  }
  {
    Args call;
    call.text("ab");
    // Here the known index is passed as the guess, where the call above passed -1.
    EXPECT_EQ(c->performAddInFunction("Twice", 1, twice, call.get(), book.facade()), twice);
    MValue r;
    ASSERT_TRUE(call.result(r));
    ASSERT_EQ(r.getKind(), MValue::TEXT);
    EXPECT_STREQ(r.getString().getText(), "abab");
  }
  {
    // A 2 x 2 array: (0,0) 1, (0,1) "x", (1,0) error 14, (1,1) 2.5.
    MValueArray a;
    ASSERT_TRUE(a.allocate(2, 2));
    a.setNumber(0, 0, 1, 0);
    a.setString(0, 1, "x");
    // An integer cell carries an error code, so it must come back as 14 and not doubled to 28.
    a.setInteger(1, 0, 14);
    a.setNumber(1, 1, 2.5, 0);
    Args call;
    call.array(a);
    c->performAddInFunction("twice", 1, -1, call.get(), book.facade());
    MValue r;
    ASSERT_TRUE(call.result(r));
    ASSERT_EQ(r.getKind(), MValue::ARRAY);
    const MValueArray& out = r.getArray();
    ASSERT_EQ(out.getRows(), 2);
    ASSERT_EQ(out.getColumns(), 2);
    EXPECT_EQ(out.cellAt(0, 0)->type, static_cast<uint32_t>(MValueArrayCell::NUMBER));
    EXPECT_EQ(out.cellAt(0, 0)->number, 2);
    ASSERT_EQ(out.cellAt(0, 1)->type, static_cast<uint32_t>(MValueArrayCell::TEXT));
    EXPECT_STREQ(out.cellAt(0, 1)->text.getText(), "xx");
    EXPECT_EQ(out.cellAt(1, 0)->type, static_cast<uint32_t>(MValueArrayCell::CODE));
    EXPECT_EQ(out.cellAt(1, 0)->code, 14);
    EXPECT_EQ(out.cellAt(1, 1)->number, 5);
  }
  {
    Args call;
    call.text("left ").text("right");
    // "left " is pushed first and taken off last; the joined text shows that the add-in puts the
    // arguments back in order.
    c->performAddInFunction("concat", 2, -1, call.get(), book.facade());
    MValue r;
    ASSERT_TRUE(call.result(r));
    ASSERT_EQ(r.getKind(), MValue::TEXT);
    EXPECT_STREQ(r.getString().getText(), "left right");
  }
  {
    Args call;
    call.number(1).text("b");
    c->performAddInFunction("concat", 2, -1, call.get(), book.facade());
    MValue r;
    ASSERT_TRUE(call.result(r));
    EXPECT_EQ(r.getKind(), MValue::ERROR);
    EXPECT_EQ(r.getCode(), 43);
  }
  Args none;
  // An unknown name gives -1 and pushes nothing, so the caller must not expect a result on the
  // stack.
  EXPECT_EQ(c->performAddInFunction("NoSuchFunction", 0, -1, none.get(), book.facade()), -1);
  EXPECT_EQ(none.stack.getDepth(), 0);
}

TEST_F(AddInTest, ValueRecordServices) {
  makeController();
  MAddInValue v = textValue("owned");
  v.row = 5;
  v.column = 6;
  v.layer = 7;
  v.number = 3.5;
  // Releasing frees the text and sets the pointer to null but leaves the kind. The record can thus
  // be filled again, as the array below does.
  EXPECT_EQ(performAddInFunction(40, VORN_ARG(&v)), 0);
  EXPECT_EQ(v.text, nullptr);
  EXPECT_EQ(v.kind, VORN_ADDIN_TEXT);
  v.kind = VORN_ADDIN_ARRAY;
  v.rows = 1;
  v.columns = 2;
  // The block must come from MMalloc because service 40 frees it together with the texts of its
  // elements.
  v.elements = static_cast<MAddInValue*>(MMalloc(2 * sizeof(MAddInValue)));
  v.elements[0] = textValue("element texts go with the block");
  v.elements[1] = numberValue(1);
  EXPECT_EQ(performAddInFunction(40, VORN_ARG(&v)), 0);
  EXPECT_EQ(v.elements, nullptr);
  v.code = 9;
  // Preparing a record resets kind, code, rows and columns. A number from earlier use remains, so
  // a reader has to go by the kind.
  EXPECT_EQ(performAddInFunction(39, VORN_ARG(&v)), 0);
  EXPECT_EQ(v.kind, VORN_ADDIN_ERROR);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.rows, 0);
  EXPECT_EQ(v.columns, 0);
  // The address and the number stay.
  EXPECT_EQ(v.row, 5);
  EXPECT_EQ(v.column, 6);
  EXPECT_EQ(v.layer, 7);
  EXPECT_EQ(v.number, 3.5);

  // An argument from an empty stack is error 12; what the record held is freed first.
  Args empty;
  MAddInValue arg = textValue("old");
  // Because the old content is freed first, a record must be prepared or validly filled before it
  // goes to service 29; stray pointers in it would be freed.
  performAddInFunction(29, VORN_ARG(empty.get()), VORN_ARG(0), VORN_ARG(&arg));
  EXPECT_EQ(arg.kind, VORN_ADDIN_ERROR);
  EXPECT_EQ(arg.code, 12);
  EXPECT_EQ(arg.text, nullptr);
  // A result pushed through service 30 reaches the stack unchanged in the record.
  MAddInValue result = textValue("result");
  performAddInFunction(30, VORN_ARG(empty.get()), VORN_ARG(0), VORN_ARG(&result));
  EXPECT_STREQ(result.text, "result");
  MValue top;
  // A depth of exactly 1 also shows that the failed read above left nothing on the stack.
  ASSERT_TRUE(empty.result(top));
  EXPECT_STREQ(top.getString().getText(), "result");
  // The record still owns its text after the push, so it is released here.
  performAddInFunction(40, VORN_ARG(&result));
}

TEST_F(AddInTest, ServiceCodesThatAskTheFrontEnd) {
  int status = -1;
  // Built by hand and not with makeController, because the services must reach the overrides of
  // FrontEnd.
  auto* c = new FrontEnd("test", status, hab, 1);
  controller = c;
  StandInModel book;
  c->active = book.facade();
  EXPECT_EQ(performAddInFunction(46), 200);
  // 47, -1 and 0 are not served and answer 0.
  EXPECT_EQ(performAddInFunction(47), 0);
  EXPECT_EQ(performAddInFunction(-1), 0);
  EXPECT_EQ(performAddInFunction(0), 0);
  EXPECT_EQ(performAddInFunction(1), 1234);
  EXPECT_EQ(performAddInFunction(3), reinterpret_cast<intptr_t>(book.facade()));
  EXPECT_EQ(performAddInFunction(6, VORN_ARG("/work/open.vrn")), 7);
  EXPECT_EQ(c->opened, "/work/open.vrn");
  // selectRange returns nothing, so the service answers 0 even when it worked; the recorded text
  // is the proof.
  EXPECT_EQ(performAddInFunction(9, VORN_ARG("A1..B2")), 0);
  EXPECT_EQ(c->selected, "A1..B2");
  EXPECT_EQ(performAddInFunction(17), 9);
  EXPECT_EQ(performAddInFunction(37), 77);
  EXPECT_EQ(performAddInFunction(38), 55);

  int row = -1, col = -1, layer = -1;
  EXPECT_EQ(performAddInFunction(10, VORN_ARG(&row), VORN_ARG(&col), VORN_ARG(&layer)), 0);
  EXPECT_EQ(row, -1);  // nothing written without a current cell
  c->hasCell = true;
  EXPECT_EQ(performAddInFunction(10, VORN_ARG(&row), VORN_ARG(&col), VORN_ARG(&layer)), 1);
  EXPECT_EQ(row, 41);
  EXPECT_EQ(col, 3);
  EXPECT_EQ(layer, 2);

  struct Case {
    int selection;
    intptr_t result;
    // Expected outputs are row, column, layer of the first corner and then of the second. A value
    // of -1 means that the service must not write there.
    int out[6];
  } cases[] = {{0, 0, {-1, -1, -1, -1, -1, -1}},
               {3, 0, {-1, -1, -1, -1, -1, -1}},
               {1, 1, {1, 2, 0, 1, 2, 0}},
               {2, 1, {1, 2, 0, 10, 4, 1}}};
  for (const Case& k : cases) {
    c->selection = k.selection;
    // Reset for each case, so a value left from the previous selection cannot pass for a fresh
    // one.
    int o[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(performAddInFunction(11, VORN_ARG(&o[0]), VORN_ARG(&o[1]), VORN_ARG(&o[2]), VORN_ARG(&o[3]),
                                   VORN_ARG(&o[4]), VORN_ARG(&o[5])),
              k.result)
        << k.selection;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i], k.out[i]) << k.selection << " " << i;
  }
}

namespace {

// The model side of a few services, answered by the stand-in.
struct BookData {
  int layers = 2;
  std::vector<std::string> named = {"blob"};
};
// The link's functions are plain pointers, so the lambdas below cannot capture anything and read
// their data from here.
BookData g_book;

}  // namespace

TEST_F(AddInTest, ModelServicesCheckWhatTheControllerChecks) {
  makeController();
  MModelLink link = *ctrltest::standInLink();
  link.getLayerCount = [](MVornModel*) { return g_book.layers; };
  link.getLayerSize = [](MVornModel*, int layer, int* rows, int* cols) {
    *rows = 100 + layer;
    *cols = 10 + layer;
  };
  link.getNamedData = [](MVornModel*, const char* name, int* length) -> const void* {
    if (MStrCmpCI(name, "blob") != 0) return nullptr;
    *length = 5;
    return "bytes";
  };
  link.rangePairs = [](MVornModel*, const char* text, int index, int out[6]) {
    if (std::strcmp(text, "three") != 0) return 0;
    // Each index gives its own six values: index 2 yields 20 to 25.
    for (int i = 0; i < 6; ++i) out[i] = index * 10 + i;
    return 3;
  };
  link.parseAddress = [](MVornModel*, const char* text, int* row, int* col, int* layer) {
    *row = 4;
    *col = 2;
    *layer = 0;
    // The address is written even when the text is refused, which is what the check of service 44
    // depends on.
    return std::strcmp(text, "C5") == 0 ? 1 : 0;
  };
  setModelLink(&link);
  StandInModel book;
  book.fileName = "/work/untitled.vrn";
  intptr_t m = VORN_ARG(book.facade());

  // 4: the file name only of a workbook saved under it.
  EXPECT_EQ(performAddInFunction(4, m), 0);
  book.named = 1;
  char* name = reinterpret_cast<char*>(performAddInFunction(4, m));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "/work/untitled.vrn");
  // The name is the caller's own copy and has to be freed with MFree.
  MFree(name);

  // 22: a layer index below the count.
  int rows = -1, cols = -1;
  // With two layers the valid indexes are 0 and 1, so 2 is refused and the outputs stay as they
  // were.
  EXPECT_EQ(performAddInFunction(22, m, VORN_ARG(2), VORN_ARG(&rows), VORN_ARG(&cols)), 0);
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(performAddInFunction(22, m, VORN_ARG(-1), VORN_ARG(&rows), VORN_ARG(&cols)), 0);
  EXPECT_EQ(performAddInFunction(22, m, VORN_ARG(1), VORN_ARG(&rows), VORN_ARG(&cols)), 1);
  // Layer 1 has 100 + 1 rows and 10 + 1 columns.
  EXPECT_EQ(rows, 101);
  EXPECT_EQ(cols, 11);
  EXPECT_EQ(performAddInFunction(41, m), 2);

  // 16: a copy of the named block with room to spare.
  int length = -1;
  void* data = nullptr;
  EXPECT_EQ(performAddInFunction(16, m, VORN_ARG("BLOB"), VORN_ARG(&length), VORN_ARG(&data)), 1);
  EXPECT_EQ(length, 5);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "bytes", 5), 0);
  MFree(data);
  // Cleared so that the check after the failed call cannot pass or fail on the freed pointer.
  data = nullptr;
  EXPECT_EQ(performAddInFunction(16, m, VORN_ARG("other"), VORN_ARG(&length), VORN_ARG(&data)), 0);
  EXPECT_EQ(data, nullptr);

  // 44: the outputs are written whatever the answer.
  int r = -1, c = -1, l = -1;
  EXPECT_EQ(performAddInFunction(44, m, VORN_ARG("C5"), VORN_ARG(&r), VORN_ARG(&c), VORN_ARG(&l)), 1);
  EXPECT_EQ(r, 4);
  r = -1;
  EXPECT_EQ(performAddInFunction(44, m, VORN_ARG("?"), VORN_ARG(&r), VORN_ARG(&c), VORN_ARG(&l)), 0);
  EXPECT_EQ(r, 4);

  // 45: pair `index` of a three-range list.
  int o[6] = {-1, -1, -1, -1, -1, -1};
  auto pair = [&](const char* text, int index) {
    return performAddInFunction(45, m, VORN_ARG(text), VORN_ARG(index), VORN_ARG(&o[0]), VORN_ARG(&o[1]),
                                VORN_ARG(&o[2]), VORN_ARG(&o[3]), VORN_ARG(&o[4]), VORN_ARG(&o[5]));
  };
  // Index 3 is one past the last of three ranges: the answer is 0 and nothing is written.
  EXPECT_EQ(pair("three", 3), 0);
  EXPECT_EQ(o[0], -1);
  // The return value is the number of ranges in the text, not the index asked for.
  EXPECT_EQ(pair("three", 2), 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i], 20 + i);
  EXPECT_EQ(pair("nothing", 0), 0);

  // Without the facade's table the model services do nothing.
  setModelLink(nullptr);
  EXPECT_EQ(performAddInFunction(41, m), 0);
  EXPECT_EQ(performAddInFunction(4, m), 0);
}

TEST_F(AddInTest, UnloadingRemovesTheLibrariesRegistrationsAndWaitsForRunningCalls) {
  MGController* c = withAddIns();
  performAddInFunction(2, VORN_ARG(0x100), VORN_ARG(&testMenuA));
  c->registerFunctionAddIn("Local", "", "", "", "", nullptr, reinterpret_cast<void*>(&testMenuA));
  // One record each for the two libraries and for owner 0x100. The fourth function below is
  // "Local", which belongs to no library and must survive.
  ASSERT_EQ(c->getAddInCount(), 3);
  ASSERT_EQ(c->getFuncAddInCount(), 4);

  // A function of the library is still running when the library goes.
  Args slowCall;
  auto funcCalls = exportOf<FuncAddInCallsFn>(funcPath(), "funcAddInCalls");
  ASSERT_NE(funcCalls, nullptr);
  // Taken before the thread starts; the loop below waits for a change, which proves that the call
  // has entered the library.
  int before = funcCalls();
  std::thread caller([&] {
    StandInModel book;
    c->performAddInFunction("slow", 0, -1, slowCall.get(), book.facade());
  });
  while (funcCalls() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c->cleanUp();
  // It finished before the library was unloaded.
  EXPECT_EQ(slowCall.stack.getDepth(), 1);
  caller.join();

  EXPECT_EQ(c->getAddInLibraryCount(), 0);
  // What remains is the record of owner 0x100, which no library owned.
  EXPECT_EQ(c->getAddInCount(), 1);
  EXPECT_EQ(c->getFuncAddInCount(), 1);
  EXPECT_STREQ(c->getFuncAddInName(0), "Local");
  // Calling the hooks now reaches only what is left.
  g_order.clear();
  StandInModel book;
  EXPECT_EQ(c->addInAboutToSave(book.facade()), 0);
  // The 0 alone would not show that testMenuA ran, since its answer is 0 here; the log below does.
  EXPECT_EQ(c->doAddInMenuFunction(27002, 0), 0);
  EXPECT_EQ(g_order, std::vector<std::string>({"A27002"}));
  // The marks were written by AddInFree in each library, so they show that both were told before
  // being unloaded.
  char* freed = queryDefault(HOOK_ADDIN_FREED_KEY);
  EXPECT_STREQ(freed, "yes");
  MFree(freed);
  freed = queryDefault(FUNC_ADDIN_FREED_KEY);
  EXPECT_STREQ(freed, "yes");
  MFree(freed);
}
