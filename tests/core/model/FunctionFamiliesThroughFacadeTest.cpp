// The financial, matrix, database and special functions in a workbook driven through its
// facade with a started controller: one formula of each function recalculates to its value,
// RUNSCRIPT queues a workbook script only with the user's consent, and a changed feed value
// shows by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "formula/MAddInValue.h"
#include "model/MVornModel.h"
#include "pm/win.h"
#include "vornfeed.h"

namespace {

// The anchor and its message queue are made once, on the first call, and every later controller
// gets the same one; no TearDown ends them, so one fixture can follow another in the process.
HAB mainAnchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

// A controller that records the macro queue and answers the consent question as told.
class RecordingController : public MGController {
 public:
  // The base constructor reports through status, which the caller must keep alive for the call and
  // check before using the controller.
  RecordingController(int& status) : MGController("test", status, mainAnchor(), 1) {}
  void queueMacro(const char* text) override {
    std::lock_guard<std::mutex> l(lock);
    queued.push_back(text != nullptr ? text : "<none>");
  }
  // The question is counted whether it is granted or not, so a test can tell a remembered refusal
  // from a repeated one. The count and the answer are taken under one lock.
  int allowWorkbookCode(MVornModel*, const char*) override {
    std::lock_guard<std::mutex> l(lock);
    ++asked;
    return allow ? 1 : 0;
  }
  // Returns a copy made under the lock, so the caller can go through it while further macros are
  // being queued.
  std::vector<std::string> macros() {
    std::lock_guard<std::mutex> l(lock);
    return queued;
  }
  int timesAsked() {
    std::lock_guard<std::mutex> l(lock);
    return asked;
  }
  void setAllow(bool on) {
    std::lock_guard<std::mutex> l(lock);
    allow = on;
  }
  // Guards queued, asked and allow, which the test thread polls or sets while recalculation may be
  // calling the overrides; tests go through the accessors above instead of reading the fields.
  std::mutex lock;
  std::vector<std::string> queued;
  int asked = 0;
  bool allow = false;
};

// The facade accepts only a factory function, so the model it wraps is caught here on its way
// through. Each call overwrites the pointer.
MModel* g_made = nullptr;
MModel* makeRemembered(MVornModel* owner) { return g_made = new MModel(owner); }

class FamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting at -1 means a constructor that never writes the status fails the assertion below,
    // just as one that reports an error does.
    int status = -1;
    controller = new RecordingController(status);
    ASSERT_EQ(status, 0);
    // The controller is set up before the workbook, whose own setUp is handed it.
    controller->setUp();
    book = new MVornModel(&makeRemembered);
    // Taken right after construction, before another workbook could replace g_made. The fixture
    // uses this pointer but never deletes it; only the facade is deleted.
    inner = g_made;
    book->setUp(controller);
  }
  // Runs in the reverse order of SetUp: the workbook's cleanUp still needs the controller, so the
  // controller goes last.
  void TearDown() override {
    book->cleanUp(controller);
    delete book;
    controller->cleanUp();
    delete controller;
  }
  // Enters text as a user would, with the selection on the same cell. Row and column count from 0,
  // so type(4, 0, ...) fills A5. Only the entry's own error is checked here; computed values must
  // be awaited with eventually().
  void type(int row, int col, const char* text) {
    MAddress at(row, col, 0);
    MException err;
    err._init();
    MSelection sel = modeltest::sheetSelection(row, col);
    book->setCellText(&at, text, 0, 0, &err, &sel);
    EXPECT_EQ(err.getErrorCode(), 0) << text;
    sel.free();
    err._destroy();
  }
  // The cell's value as the facade hands it out: kind, number, text or code.
  struct Value {
    // The tests below rely on 1 for a text, 2 for a number and 3 for an array.
    int kind;
    double number;
    std::string text;
    int code;
  };
  Value valueAt(int row, int col) {
    MAddInValue v{};
    v.row = row;
    v.column = static_cast<uint16_t>(col);
    v.layer = 0;
    clearAddInValue(&v);
    book->getCellAddInValue(&v);
    // The text is copied into a std::string before freeAddInValue releases what v holds; a null
    // text becomes an empty one.
    Value out{v.kind, v.number, v.text != nullptr ? v.text : "", v.code};
    freeAddInValue(&v);
    return out;
  }
  // Waits for the recalculation that follows an entry.
  template <typename F>
  bool eventually(F done) {
    // The condition is tried before the first sleep, so a value that is already there costs no
    // wait. After 1000 tries with 10 ms pauses, at least ten seconds, it gives up and returns
    // false.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  RecordingController* controller = nullptr;
  MVornModel* book = nullptr;
  MModel* inner = nullptr;  // the facade's model, for the consent state a file reader sets
};

// One formula and what its cell must show. A NAN number selects the text comparison, so a numeric
// result that cannot be foretold needs a branch of its own in the test.
struct Row {
  const char* formula;
  double number;     // expected number, or NAN for a text
  const char* text;  // expected text (null: any non-empty text)
  // Largest absolute difference allowed; 0 asks for the exact number, and rows that expect a text
  // ignore it.
  double tolerance;
};

TEST_F(FamiliesTest, OneFormulaOfEachFunctionRecalculatesToItsValue) {
  // A rate of 0.1 balances these flows, since 110 / 1.1 = 100, which is what the IRR rows expect.
  type(0, 0, "-100");  // A1:A2 flows
  type(1, 0, "110");
  // For this diagonal matrix the square sums to 4 + 16 = 20 and the inverse to 0.5 + 0.25 = 0.75.
  type(0, 1, "2");  // B1:C2 = {2,0;0,4}
  type(0, 2, "0");
  type(1, 1, "0");
  type(1, 2, "4");
  type(0, 4, "Name");  // E1:F4 a table, G1:G2 its criteria
  type(0, 5, "Amount");
  type(1, 4, "ab");
  type(1, 5, "10");
  type(2, 4, "b");
  type(2, 5, "20");
  type(3, 4, "ac");
  type(3, 5, "30");
  type(0, 6, "name");
  // The pattern picks "ab" and "ac" but not "b", leaving amounts 10 and 30: sum 40, average 20,
  // product 300, sum of squares 1000. The criteria header "name" has to match "Name" despite its
  // case.
  type(1, 6, "a*");
  ASSERT_EQ(setRTFValue("BOOK", "K", 5.5), 1);
  // Amounts 10 and 30 lie 10 either side of their mean, so the squares add up to 200. Divided by n
  // - 1 = 1 that is the sample variance 200; divided by n = 2 it is the population variance 100,
  // with deviation 10.
  const double sd = std::sqrt(200.0);
  // Plain and @ forms differ in more than spelling. @FV takes the payment first and positive, FV
  // takes it last and negative, yet both give 100 * 1.1 + 100 = 210. The database functions count
  // the field from 1 in the plain form and from 0 in the @ form, so 2 and 1 both mean Amount. DVAR
  // is the sample variance while @DVAR is the population one.
  const Row rows[] = {
      {"=@FV(100,0.1,2)", 210, nullptr, 1e-9},
      {"=FV(0.1,2,-100)", 210, nullptr, 1e-9},
      {"=@PV(100,0.1,2)", 173.55371900826447, nullptr, 1e-9},
      {"=PV(0.1,2,-100)", 173.55371900826447, nullptr, 1e-9},
      {"=@PMT(1000,0.1,2)", 576.19047619047619, nullptr, 1e-9},
      {"=PMT(0,12,1200)", -100, nullptr, 1e-9},
      {"=@RATE(200,100,1)", 1, nullptr, 1e-12},
      {"=RATE(12,-100,1000)", 0.0292285, nullptr, 1e-7},
      {"=CALCRATE(1000,100,12)", 0.0292285, nullptr, 1e-7},
      {"=@CALCRATE(1000,100,12)", 0.0292285, nullptr, 1e-7},
      {"=NPER(0,-100,1000)", 10, nullptr, 1e-12},
      {"=@CTERM(0.1,200,100)", std::log(2.0) / std::log(1.1), nullptr, 1e-12},
      {"=CTERM(0.1,200,100)", std::log(2.0) / std::log(1.1), nullptr, 1e-12},
      {"=@TERM(100,0.1,1000)", std::log(2.0) / std::log(1.1), nullptr, 1e-12},
      {"=TERM(100,0.1,1000)", std::log(2.0) / std::log(1.1), nullptr, 1e-12},
      {"=NPV(0.1,110,121)", 200, nullptr, 1e-9},
      {"=@NPV(0.1,110,121)", 200, nullptr, 1e-9},
      {"=IRR(A1:A2)", 0.1, nullptr, 2e-6},
      {"=@IRR(0,A1:A2)", 0.1, nullptr, 2e-6},
      {"=SLN(1000,100,5)", 180, nullptr, 1e-12},
      {"=@SLN(1000,100,5)", 180, nullptr, 1e-12},
      {"=SYD(1000,100,3,1)", 450, nullptr, 1e-12},
      {"=@SYD(1000,100,3,1)", 450, nullptr, 1e-12},
      {"=DDB(1000,100,5,1)", 400, nullptr, 1e-12},
      {"=@DDB(1000,100,5,1)", 400, nullptr, 1e-12},
      {"=SUM(MULT(B1:C2,B1:C2))", 20, nullptr, 1e-12},
      {"=SUM(@MULT(B1:C2,B1:C2))", 20, nullptr, 1e-12},
      {"=SUM(MMULT(B1:C2,B1:C2))", 20, nullptr, 1e-12},
      {"=SUM(@MMULT(B1:C2,B1:C2))", 20, nullptr, 1e-12},
      {"=SUM(INVERT(B1:C2))", 0.75, nullptr, 1e-12},
      {"=SUM(@INVERT(B1:C2))", 0.75, nullptr, 1e-12},
      {"=SUM(MINVERSE(B1:C2))", 0.75, nullptr, 1e-12},
      {"=SUM(@MINVERSE(B1:C2))", 0.75, nullptr, 1e-12},
      {"=SUM(TRANSPOSE({1,2,3}))", 6, nullptr, 1e-12},
      {"=SUM(@TRANSPOSE({1,2,3}))", 6, nullptr, 1e-12},
      {"=SUM(REGRESS({1;2;3},{2;4;6}))", 2, nullptr, 1e-9},
      {"=SUM(@REGRESS({1;2;3},{2;4;6}))", 2, nullptr, 1e-9},
      {"=DSUM(E1:F4,2,G1:G2)", 40, nullptr, 1e-12},
      {"=@DSUM(E1:F4,1,G1:G2)", 40, nullptr, 1e-12},
      {"=DAVERAGE(E1:F4,2,G1:G2)", 20, nullptr, 1e-12},
      {"=@DAVERAGE(E1:F4,1,G1:G2)", 20, nullptr, 1e-12},
      {"=DAVE(E1:F4,2,G1:G2)", 20, nullptr, 1e-12},
      {"=@DAVE(E1:F4,1,G1:G2)", 20, nullptr, 1e-12},
      {"=DAVG(E1:F4,2,G1:G2)", 20, nullptr, 1e-12},
      {"=@DAVG(E1:F4,1,G1:G2)", 20, nullptr, 1e-12},
      {"=DCOUNT(E1:F4,2,G1:G2)", 2, nullptr, 1e-12},
      {"=@DCOUNT(E1:F4,1,G1:G2)", 2, nullptr, 1e-12},
      {"=DMAX(E1:F4,2,G1:G2)", 30, nullptr, 1e-12},
      {"=@DMAX(E1:F4,1,G1:G2)", 30, nullptr, 1e-12},
      {"=DMIN(E1:F4,2,G1:G2)", 10, nullptr, 1e-12},
      {"=@DMIN(E1:F4,1,G1:G2)", 10, nullptr, 1e-12},
      {"=DSTDEV(E1:F4,2,G1:G2)", sd, nullptr, 1e-12},
      {"=@DSTDEVS(E1:F4,1,G1:G2)", sd, nullptr, 1e-12},
      {"=@DSTDS(E1:F4,1,G1:G2)", sd, nullptr, 1e-12},
      {"=DSTDDEV(E1:F4,2,G1:G2)", sd, nullptr, 1e-12},
      {"=DSTDEVP(E1:F4,2,G1:G2)", 10, nullptr, 1e-12},
      {"=@DSTD(E1:F4,1,G1:G2)", 10, nullptr, 1e-12},
      {"=DSTDDEVP(E1:F4,2,G1:G2)", 10, nullptr, 1e-12},
      {"=DPROD(E1:F4,2,G1:G2)", 300, nullptr, 1e-12},
      {"=@DPROD(E1:F4,1,G1:G2)", 300, nullptr, 1e-12},
      {"=DPRODUCT(E1:F4,2,G1:G2)", 300, nullptr, 1e-12},
      {"=@DPRODUCT(E1:F4,1,G1:G2)", 300, nullptr, 1e-12},
      {"=DSUMSQ(E1:F4,2,G1:G2)", 1000, nullptr, 1e-12},
      {"=@DSUMSQ(E1:F4,1,G1:G2)", 1000, nullptr, 1e-12},
      {"=DVAR(E1:F4,2,G1:G2)", 200, nullptr, 1e-12},
      {"=@DVARS(E1:F4,1,G1:G2)", 200, nullptr, 1e-12},
      {"=DVARP(E1:F4,2,G1:G2)", 100, nullptr, 1e-12},
      {"=@DVAR(E1:F4,1,G1:G2)", 100, nullptr, 1e-12},
      {"=FEED(\"BOOK\",\"K\")", 5.5, nullptr, 0},
      {"=@FEED(\"BOOK\",\"K\")", 5.5, nullptr, 0},
      {"=SIGNAL(0,\"nopipe\",\"kept\")", NAN, "kept", 0},
      {"=@SIGNAL(0,\"nopipe\",\"kept\")", NAN, "kept", 0},
      {"=RUNSCRIPT(0,\"Script001\")", 0, nullptr, 0},
      {"=@RUNSCRIPT(0,\"Script001\")", 0, nullptr, 0},
      {"=GETINPUT(A1)", NAN, "-100", 0},
      {"=@GETINPUT(E2)", NAN, "'ab", 0},
      {"=@CELL(\"row\",A5)", 5, nullptr, 0},
      {"=CELL(\"width\",A5)", NAN, nullptr, 0},  // a number: checked below
      {"=UNAME", NAN, nullptr, 0},
      {"=@UNAME", NAN, nullptr, 0},
  };
  // The formulas start below and to the right of the inputs in A1:G4, so no entry overwrites a
  // value that another formula reads.
  const int firstRow = 10, column = 9;  // J11 down
  int n = 0;
  // All formulas are entered before any is checked. The position in rows decides the sheet row,
  // and the second loop counts again from 0 to find the same cells.
  for (const Row& r : rows) type(firstRow + n++, column, r.formula);
  n = 0;
  for (const Row& r : rows) {
    int row = firstRow + n++;
    // This row carries NAN although its result is a number, so it must be caught before the isnan
    // test; the text branch would wait for kind 1 in vain. The width itself is not fixed, only
    // that it is positive.
    if (std::strcmp(r.formula, "=CELL(\"width\",A5)") == 0) {
      ASSERT_TRUE(eventually([&] { return valueAt(row, column).kind == 2; })) << r.formula;
      EXPECT_GT(valueAt(row, column).number, 0) << r.formula;
      continue;
    }
    if (!std::isnan(r.number)) {
      // A formula that ends in an error or a text never reaches kind 2, so the wait runs out and
      // the message shows the kind and code it stopped at.
      ASSERT_TRUE(eventually([&] { return valueAt(row, column).kind == 2; }))
          << r.formula << " kind " << valueAt(row, column).kind << " code " << valueAt(row, column).code;
      EXPECT_NEAR(valueAt(row, column).number, r.number, r.tolerance) << r.formula;
    } else {
      ASSERT_TRUE(eventually([&] { return valueAt(row, column).kind == 1; }))
          << r.formula << " kind " << valueAt(row, column).kind << " code " << valueAt(row, column).code;
      // UNAME depends on the machine, so its rows give no text and only have to be non-empty.
      if (r.text != nullptr) EXPECT_EQ(valueAt(row, column).text, r.text) << r.formula;
      else EXPECT_FALSE(valueAt(row, column).text.empty()) << r.formula;
    }
  }
  // The workbook's current cell is where the last entry went.
  type(5, 10, "=CELLPOINTER(\"address\")");
  // Row 5 and column 10 counted from 0 are row 6 and column K.
  EXPECT_TRUE(eventually([&] { return valueAt(5, 10).text == "[$A]$K$6"; })) << valueAt(5, 10).text;
  type(6, 10, "=@CELLPOINTER(\"row\")");
  EXPECT_TRUE(eventually([&] { return valueAt(6, 10).kind == 2 && valueAt(6, 10).number == 7; }));
}

TEST_F(FamiliesTest, RunScriptQueuesAScriptOnlyWithConsent) {
  MException err;
  err._init();
  // A script as the workbook holds it (the script requests are another part's).
  inner->scriptNames[0] = MRequestCopyText("Script001");
  // The script table is filled directly, before the first formula is entered, so no RUNSCRIPT runs
  // against a half-filled entry.
  inner->scriptTexts[0] = MRequestCopyText("say 'hi'");
  inner->scriptFlags[0] = 0;
  inner->scriptCount = 1;
  // A new workbook is the user's own: its code runs without asking.
  type(0, 0, "=RUNSCRIPT(1,\"Script001\")");
  ASSERT_TRUE(eventually([&] { return valueAt(0, 0).kind == 2; }));
  EXPECT_EQ(valueAt(0, 0).number, 1);
  // The cell's value and the queued text are awaited separately, so neither has to come first.
  ASSERT_TRUE(eventually([&] { return controller->macros().size() == 1u; }));
  EXPECT_EQ(controller->macros()[0], "say 'hi'");
  EXPECT_EQ(controller->timesAsked(), 0);

  // A workbook from elsewhere asks once; refused, nothing is queued, now or later.
  inner->setCodeConsent(MModel::CODE_NOT_ASKED);
  type(1, 0, "=RUNSCRIPT(2,\"Script001\")");
  ASSERT_TRUE(eventually([&] { return valueAt(1, 0).kind == 2; }));
  // A refusal does not show in the cell: RUNSCRIPT still yields its first argument.
  EXPECT_EQ(valueAt(1, 0).number, 2);
  type(2, 0, "=RUNSCRIPT(3,\"Script001\")");
  ASSERT_TRUE(eventually([&] { return valueAt(2, 0).kind == 2; }));
  // Two formulas ran but only one question was put, because the first answer moved the consent to
  // CODE_REFUSED.
  EXPECT_EQ(controller->timesAsked(), 1);
  EXPECT_EQ(inner->getCodeConsent(), MModel::CODE_REFUSED);
  // Allowed, the text is queued.
  inner->setCodeConsent(MModel::CODE_NOT_ASKED);
  // The answer has to change before the next entry, since that entry is what raises the question
  // again.
  controller->setAllow(true);
  type(3, 0, "=RUNSCRIPT(4,\"Script001\")");
  // The text from the first formula is still in the queue, so three entries mean that at least two
  // were added after it. The count is a lower bound, not an exact number.
  ASSERT_TRUE(eventually([&] { return controller->macros().size() >= 3u; }));
  std::vector<std::string> m = controller->macros();
  EXPECT_EQ(m.back(), "say 'hi'");
  err._destroy();
}

// An array result belongs to its cell: recalculated after an input changes, the cell holds
// the new inverse (the old one released), and a second formula reading it sees the same.
TEST_F(FamiliesTest, AnArrayResultFollowsItsInputs) {
  type(0, 1, "2");  // B1:C2 = {2,0;0,4}
  type(0, 2, "0");
  type(1, 1, "0");
  type(1, 2, "4");
  type(4, 0, "=MINVERSE(B1:C2)");
  type(5, 0, "=SUM(A5)");
  // Copies the array's numbers out before v is freed. A cell that holds no array yet gives an
  // empty vector, which equals none of the expected ones, so eventually() keeps waiting.
  auto elements = [&](int row, int col) {
    std::vector<double> out;
    MAddInValue v{};
    v.row = row;
    v.column = static_cast<uint16_t>(col);
    v.layer = 0;
    clearAddInValue(&v);
    book->getCellAddInValue(&v);
    if (v.kind == 3 && v.elements != nullptr)
      for (int i = 0; i < v.rows * v.columns; ++i) out.push_back(v.elements[i].number);
    freeAddInValue(&v);
    return out;
  };
  // The inputs are powers of two, so their inverses are exact in binary and the vectors can be
  // compared with == and no tolerance.
  const std::vector<double> first = {0.5, 0, 0, 0.25};  // column by column
  ASSERT_TRUE(eventually([&] { return elements(4, 0) == first; }));
  type(0, 1, "1");
  const std::vector<double> second = {1, 0, 0, 0.25};
  EXPECT_TRUE(eventually([&] { return elements(4, 0) == second; }));
  // C2 goes from 4 to 8, so its inverse halves to 0.125, and the sum in A6 must follow to 1 +
  // 0.125 = 1.125.
  type(1, 2, "8");
  const std::vector<double> third = {1, 0, 0, 0.125};
  EXPECT_TRUE(eventually([&] { return elements(4, 0) == third; }));
  EXPECT_TRUE(eventually([&] { return valueAt(5, 0).kind == 2 && valueAt(5, 0).number == 1.125; }))
      << valueAt(5, 0).number;
}

TEST_F(FamiliesTest, AChangedFeedValueShowsByItself) {
  ASSERT_EQ(setRTFValue("QUOTE", "X", 1.0), 1);
  type(0, 0, "=FEED(\"QUOTE\",\"X\")*2");
  ASSERT_TRUE(eventually([&] { return valueAt(0, 0).kind == 2 && valueAt(0, 0).number == 2.0; }));
  // No cell is entered after this, so the change from 2 to 21 * 2 = 42 can only come from the feed
  // value itself.
  ASSERT_EQ(setRTFValue("QUOTE", "X", 21.0), 1);
  EXPECT_TRUE(eventually([&] { return valueAt(0, 0).number == 42.0; })) << valueAt(0, 0).number;
}

}  // namespace
