// The special functions on the evaluator's stand-in workbook: the attributes of @CELL and
// CELLPOINTER, GETINPUT, FEED on the process's private feed table and on a services table of
// the test, SIGNAL through a pipe the test serves, RUNSCRIPT and the consent they both need.
#include "formula/SpecialFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EvalExpect.h"
#include "controller/MGController.h"
#include "formula/FormulaServices.h"
#include "pm/dos.h"
#include "vornfeed.h"

using namespace vorn::test;

namespace {

// The stand-in with the workbook reads of the special functions.
class SpecialStandIn : public EvalStandIn {
 public:
  const char* getFileName() const override { return fileName.c_str(); }
  // Looks the entry text up by the cell's address and hands out a copy, not the map's own
  // characters. A cell without an entry gives null, which GETINPUT turns into an empty text.
  char* getEditText(const MCell* c) const override {
    auto it = editTexts.find(c);
    return it == editTexts.end() ? nullptr : copyOfString(it->second.c_str());
  }
  // A cell without an entry has format 0, no alignment prefix and is protected, which is what the
  // expectations for A1 rest on.
  MCellFormatInfo getCellFormatInfo(const MCell* c) const override {
    auto it = formats.find(c);
    return it == formats.end() ? MCellFormatInfo{0, 0, true} : it->second;
  }
  // The width depends on the column so that a mixed-up column shows: C is column 2 and gives 74.
  int getColumnWidth(int layer, int column) const override { return layer == 0 ? 72 + column : 0; }
  MAddress getCurrentAddress() const override { return absolute(4, 3, 0); }  // D5
  // Counts the questions as well as answering them, so a test can show that a false condition
  // never asks for consent.
  int allowWorkbookCode() override {
    ++consentAsked;
    return allowed ? 1 : 0;
  }
  const char* getScriptTextByName(const char* name) override {
    auto it = scripts.find(name);
    return it == scripts.end() ? nullptr : it->second.c_str();
  }
  void noteFeedRead() override { ++feedReads; }

  // The two maps are keyed by cell address, so entries must be made through the same stored cell
  // the evaluator later passes in. The cast is needed because the evaluator sees the store's cells
  // as MCell.
  const MCell* at(int layer, int row, int col) { return reinterpret_cast<const MCell*>(&store.put(layer, row, col)); }

  std::string fileName = "/books/plan.vrn";
  std::map<const MCell*, std::string> editTexts;
  std::map<const MCell*, MCellFormatInfo> formats;
  std::map<std::string, std::string> scripts;
  bool allowed = true;
  int consentAsked = 0;
  int feedReads = 0;
};

struct Case {
  const char* text;
  Expected expected;
};

// Each test gets a fresh workbook with a small column A holding one cell of each kind. The
// function tables are sorted once, before the first formula of the suite is read.
class SpecialFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sortFuncTables(); }
  void SetUp() override {
    m.store.number(0, 0, 0, 1.5);      // A1
    m.store.text(0, 1, 0, "label");    // A2
    m.store.error(0, 2, 0, 18);        // A3
    m.store.noValue(0, 3, 0);          // A4: a record without value
    m.store.error(0, 5, 0, 0);         // A6: error code 0
    m.store.array(0, 6, 0).setNumber(0, 0, 3, 0);  // A7
    m.store.number(0, 4, 3, 9);        // D5, the current cell
  }
  // Puts the formula in Z100, away from the cells the tests read, and evaluates it there. If the
  // text is not accepted as a formula, evaluation is skipped and the cell is returned as it
  // stands. Each call uses the same cell, so the returned reference shows the newest result.
  const StandInModel::Cell& run(const char* text) {
    if (m.formula(0, 99, 25, text)) {
      EXPECT_EQ(m.eval(0, 99, 25, 0), 1) << text;
    }
    return m.cell(0, 99, 25);
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(holds(run(cases[i].text), cases[i].expected)) << cases[i].text;
  }
  SpecialStandIn m;
};

TEST_F(SpecialFunctionsTest, CellAttributes) {
  // Gives A2 an alignment and takes its protection away, so "prefix" reads "^" and "protect" reads
  // 0, against an empty text and 1 for the untouched A1.
  m.formats[m.at(0, 1, 0)] = {0, 3, false};
  // Names are matched without regard to case, and both function spellings give the same. For
  // "type" a number, an error and an array count as "v", while a missing cell, a record without
  // value and error code 0 count as "b". A second argument that is no reference gives error 30,
  // but an error in the first argument is passed on.
  const Case cases[] = {
      {"=@CELL(\"row\",A5)", num(5)},          {"=@CELL(\"col\",D5)", num(4)},
      {"=CELL(\"ROW\",A5)", num(5)},           {"=@CELL(\"lay\",B2)", num(1)},
      {"=@CELL(\"type\",A1)", txt("v")},       {"=@CELL(\"type\",A2)", txt("l")},
      {"=@CELL(\"type\",A3)", txt("v")},       {"=@CELL(\"type\",A4)", txt("b")},
      {"=@CELL(\"type\",A6)", txt("b")},       {"=@CELL(\"type\",Z99)", txt("b")},
      {"=@CELL(\"type\",A7)", txt("v")},       {"=@CELL(\"contents\",A1)", num(1.5)},
      {"=@CELL(\"contents\",A2)", txt("label")}, {"=@CELL(\"contents\",A3)", err(18)},
      {"=@CELL(\"contents\",Z99)", err(0)},    {"=@CELL(\"color\",A1)", num(0)},
      {"=@CELL(\"filename\",A1)", txt("/books/plan.vrn")},
      {"=@CELL(\"width\",C1)", num(74)},       {"=@CELL(\"protect\",A1)", num(1)},
      {"=@CELL(\"protect\",A2)", num(0)},      {"=@CELL(\"prefix\",A2)", txt("^")},
      {"=@CELL(\"prefix\",A1)", txt("")},      {"=@CELL(\"address\",B3)", txt("[$A]$B$3")},
      {"=@CELL(\"row\",B7:C9)", num(7)},       // a range: its first corner
      {"=@CELL(\"what\",A1)", err(30)},        {"=@CELL(\"row\",5)", err(30)},
      {"=@CELL(\"row\",\"A1\")", err(30)},     {"=@CELL(A3,A1)", err(18)},
      // Without a cell, and CELLPOINTER: the workbook's current cell.
      {"=@CELL(\"row\")", num(5)},             {"=CELLPOINTER(\"col\")", num(4)},
      {"=@CELLPOINTER(\"contents\")", num(9)},
  };
  check(cases, std::size(cases));
}

TEST_F(SpecialFunctionsTest, FormatCodes) {
  // The texts follow the code in groups, with the number of places in the low bits: 0x202 is F2
  // and 0x20F is F15. More than fifteen places are shown as 15, as in 0x43F, whose low six bits
  // are 63. Codes outside the known groups read "G", so 0x40 is "T" but its neighbour 0x41 is "G".
  struct F {
    int code;
    const char* text;
  } formats[] = {
      {0, "G"},      {0x202, "F2"},  {0x20F, "F15"}, {0x243, "S3"},  {0x280, "P0"},  {0x401, "C1"},
      {0x43F, "C15"}, {0x442, ",2"}, {0x47F, ",15"}, {0x40, "T"},    {0x80, "H"},    {0x600, "D1"},
      {0x605, "D1"}, {0x640, "D6"},  {0x64A, "D6"},  {0x2C0, "G"},   {0x680, "G"},   {0x41, "G"},
  };
  for (const F& f : formats) {
    // Replaces the format of A1 on each round while its value stays the same.
    m.formats[m.at(0, 0, 0)] = {f.code, 0, true};
    EXPECT_TRUE(holds(run("=@CELL(\"format\",A1)"), txt(f.text))) << std::hex << f.code;
  }
  // A cell without record reads format 0 of the workbook.
  EXPECT_TRUE(holds(run("=@CELL(\"format\",Q40)"), txt("G")));
}

TEST_F(SpecialFunctionsTest, GetInputOfEveryKindOfCell) {
  m.editTexts[m.at(0, 0, 0)] = "1.5";
  m.editTexts[m.at(0, 1, 0)] = "'label";
  m.formula(0, 10, 0, "=A1*2");
  m.editTexts[m.at(0, 10, 0)] = "=A1*2";
  // An argument that is not a reference gives error 19 here, where CELL gives 30. The text "A1"
  // counts as a text, not as a reference.
  const Case cases[] = {
      {"=GETINPUT(A1)", txt("1.5")},     {"=@GETINPUT(A2)", txt("'label")},
      {"=GETINPUT(A11)", txt("=A1*2")},  {"=GETINPUT(Z99)", txt("")},
      {"=GETINPUT(5)", err(19)},         {"=@GETINPUT(\"A1\")", err(19)},
      {"=GETINPUT(A3)", txt("")},        // the stand-in has no entry text for it
  };
  check(cases, std::size(cases));
}

TEST_F(SpecialFunctionsTest, IdentificationText) {
  const StandInModel::Cell& c = run("=UNAME");
  // Stops the test unless the result is a text, because the text field is read next. The wording
  // is left open, since only an empty text would be wrong.
  ASSERT_EQ(c.kind, MCellValue::TEXT);
  EXPECT_FALSE(c.text.empty());
  EXPECT_TRUE(holds(run("=@UNAME"), txt(c.text.c_str())));
}

// The library's own services read this process's private feed table (VORN_PREFIX).
TEST_F(SpecialFunctionsTest, FeedReadsTheFeedTable) {
  ASSERT_EQ(setRTFValue("PRICE", "ACME", 12.25), 1);
  EXPECT_TRUE(holds(run("=FEED(\"PRICE\",\"ACME\")"), num(12.25)));
  EXPECT_EQ(m.feedReads, 1);
  // The same pair gets a new value, and the next evaluation must show it, so the first result may
  // not be kept.
  ASSERT_EQ(setRTFValue("PRICE", "ACME", 13.5), 1);
  EXPECT_TRUE(holds(run("=@FEED(\"PRICE\",\"ACME\")"), num(13.5)));
  // A missing pair is 13, and the workbook still counts as reading the feed.
  EXPECT_TRUE(holds(run("=FEED(\"PRICE\",\"NONE\")"), err(13)));
  // Two pairs found and one missing make three reads.
  EXPECT_EQ(m.feedReads, 3);
  EXPECT_TRUE(holds(run("=FEED(A3,1/0)"), err(14)));  // the second argument's error first
  // An error in an argument ends the function before the feed is read, so the count does not move.
  EXPECT_EQ(m.feedReads, 3);
}

// A services table of the test: the pipe writer waits until released, the macro queue
// records what it is handed.
struct Recorder {
  // The services are plain function pointers without a context argument, so the static functions
  // find the test's recorder through this pointer. It must be set while a writer can still run.
  static Recorder* current;
  // Guards the lists, the null count and the release flag, which the writer threads and the test
  // share.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::string> queued;
  int nullQueued = 0;

  // Notes the message first and then blocks, so a held writer can already be counted by the test.
  // Waiting gives up the lock, which lets further writers enter and be held beside it. Once
  // released, later writers pass straight through.
  static int write(const char* pipe, const char* message) {
    Recorder* r = current;
    std::unique_lock<std::mutex> l(r->lock);
    r->sent.emplace_back(pipe, message);
    r->changed.notify_all();
    r->changed.wait(l, [r] { return r->release; });
    return 0;
  }
  static void queue(const char* text) {
    Recorder* r = current;
    std::lock_guard<std::mutex> l(r->lock);
    // Null is what arrives when the workbook has no script of that name. It is counted apart,
    // because a string cannot be built from it.
    if (text == nullptr) ++r->nullQueued;
    else r->queued.emplace_back(text);
  }
};
Recorder* Recorder::current = nullptr;

class RecordedServicesTest : public SpecialFunctionsTest {
 protected:
  // The recorder is made current before the services are installed, so a call through them finds
  // it.
  void SetUp() override {
    SpecialFunctionsTest::SetUp();
    Recorder::current = &recorder;
    previous = setFormulaServices(&services);
  }
  // The order matters: held writers are released and waited for while the recorder and the
  // services are still in place, and only then are both taken away. Otherwise a late writer would
  // look for a recorder that is gone.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> l(recorder.lock);
      recorder.release = true;
    }
    recorder.changed.notify_all();
    waitFor([] { return runningSignalWriters() == 0; });
    setFormulaServices(previous);
    Recorder::current = nullptr;
  }
  // Polls the condition for up to twenty seconds and tells whether it came true, so a hung writer
  // fails a test instead of blocking it for good. The steady clock is not moved by changes to the
  // system time.
  template <typename F>
  static bool waitFor(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  Recorder recorder;
  // The first entry stays null, since the tests on this fixture use only SIGNAL and RUNSCRIPT,
  // which are served by the other two.
  MFormulaServices services{nullptr, Recorder::write, Recorder::queue};
  const MFormulaServices* previous = nullptr;
};

TEST_F(RecordedServicesTest, RunScriptQueuesTheNamedScriptOnlyWithConsent) {
  m.scripts["Script001"] = "say 'hello'";
  EXPECT_TRUE(holds(run("=RUNSCRIPT(0,\"Script001\")"), num(0)));
  // The condition counts as true from 1E-12 in magnitude, not from any value other than zero:
  // 9.9E-13 queues nothing, while 1E-12 and -3 both do. The function returns the condition's value
  // in either case.
  EXPECT_TRUE(holds(run("=RUNSCRIPT(9.9E-13,\"Script001\")"), num(9.9e-13)));
  EXPECT_TRUE(recorder.queued.empty());
  EXPECT_EQ(m.consentAsked, 0);  // a false condition asks nobody
  EXPECT_TRUE(holds(run("=RUNSCRIPT(1E-12,\"script001\")"), num(1e-12)));
  EXPECT_TRUE(holds(run("=@RUNSCRIPT(-3,\"Script001\")"), num(-3)));
  EXPECT_TRUE(holds(run("=RUNSCRIPT(1,\"NoSuchScript\")"), num(1)));
  // The stand-in looks names up exactly: "script001" and "NoSuchScript" hand over null.
  ASSERT_EQ(recorder.queued.size(), 1u);
  EXPECT_EQ(recorder.queued.back(), "say 'hello'");
  EXPECT_EQ(recorder.nullQueued, 2);
  // Without consent the formula still gives its value, but neither a script nor a null reaches the
  // queue.
  m.allowed = false;
  EXPECT_TRUE(holds(run("=RUNSCRIPT(1,\"Script001\")"), num(1)));
  EXPECT_EQ(recorder.queued.size(), 1u);
  EXPECT_EQ(recorder.nullQueued, 2);
  EXPECT_TRUE(holds(run("=RUNSCRIPT(A3,1/0)"), err(14)));  // SCRIPT's error first
}

TEST_F(RecordedServicesTest, SignalSendsOnlyWithConsentAndASafeNameAndLimitsItsWriters) {
  // SIGNAL returns its message whether or not it is sent, so the results alone cannot tell. The
  // recorder and the writer count show what happened.
  EXPECT_TRUE(holds(run("=SIGNAL(0,\"feedpipe\",\"not sent\")"), txt("not sent")));
  m.allowed = false;
  EXPECT_TRUE(holds(run("=SIGNAL(1,\"feedpipe\",\"no consent\")"), txt("no consent")));
  m.allowed = true;
  EXPECT_TRUE(holds(run("=@SIGNAL(1,\"../x\",\"bad name\")"), txt("bad name")));
  EXPECT_EQ(runningSignalWriters(), 0);
  {
    std::lock_guard<std::mutex> l(recorder.lock);
    EXPECT_TRUE(recorder.sent.empty());
  }
  // Eight writers held in the pipe: a ninth and tenth message are dropped.
  for (int i = 0; i < 10; ++i) {
    // Each of the ten messages has its own text, so the result shows that the formula gives its
    // own message even when the writer limit drops it.
    std::string f = "=SIGNAL(1,\"feedpipe\",\"m" + std::to_string(i) + "\")";
    EXPECT_TRUE(holds(run(f.c_str()), txt(("m" + std::to_string(i)).c_str())));
  }
  // The writers run on their own threads, so the test waits until eight have arrived before it
  // looks at the count.
  ASSERT_TRUE(waitFor([this] {
    std::lock_guard<std::mutex> l(recorder.lock);
    return recorder.sent.size() == 8u;
  }));
  EXPECT_EQ(runningSignalWriters(), 8);
  {
    std::lock_guard<std::mutex> l(recorder.lock);
    recorder.release = true;
  }
  recorder.changed.notify_all();
  ASSERT_TRUE(waitFor([] { return runningSignalWriters() == 0; }));
  std::lock_guard<std::mutex> l(recorder.lock);
  // Still eight after all writers have ended: the two dropped messages are not kept and sent
  // later.
  EXPECT_EQ(recorder.sent.size(), 8u);
  EXPECT_EQ(recorder.sent[0].first, "feedpipe");
  EXPECT_TRUE(holds(run("=SIGNAL(A3,1/0,\"x\")"), err(18)));  // BOOLEAN's error first
}

// Through the library's own services: one 256-byte record on a pipe the test serves.
TEST_F(SpecialFunctionsTest, SignalWritesOneRecordToARealPipe) {
  HAB hab = WinInitialize(0);
  int status = -1;
  MGController* controller = new MGController("test", status, hab, 1);  // the pipe writer runs while it does
  ASSERT_EQ(status, 0);
  HPIPE pipe = 0;
  // The pipe has to exist before the formula writes to it. Message mode makes one read return one
  // whole record, so the size checked below is that of a single write.
  ASSERT_EQ(DosCreateNPipe("\\pipe\\signal-test", &pipe, NP_ACCESS_INBOUND,
                           NP_WAIT | NP_TYPE_MESSAGE | NP_READMODE_MESSAGE | 1, 1024, 1024, 0),
            static_cast<APIRET>(NO_ERROR));
  std::vector<char> message;
  // Serves one client and one message. If connecting or reading fails, the vector stays empty and
  // the size check after the join reports it.
  std::thread server([&] {
    if (DosConnectNPipe(pipe) != NO_ERROR) return;
    char buffer[1024];
    ULONG n = 0;
    if (DosRead(pipe, buffer, sizeof buffer, &n) == NO_ERROR) message.assign(buffer, buffer + n);
    DosDisConnectNPipe(pipe);
  });
  // Evaluated first on purpose: if a false condition did send, this text would be the one the
  // server reads.
  EXPECT_TRUE(holds(run("=SIGNAL(0,\"signal-test\",\"quiet\")"), txt("quiet")));
  EXPECT_TRUE(holds(run("=SIGNAL(1,\"signal-test\",\"price changed\")"), txt("price changed")));
  // Waits until the record has been read. The vector belongs to the server thread until then.
  server.join();
  // The record has its full length although the text has only 13 characters, and the text inside
  // it ends with a NUL.
  ASSERT_EQ(message.size(), 256u);
  EXPECT_STREQ(message.data(), "price changed");  // the quiet one never arrived first
  // The writer may still be finishing after its record was read, so the test gives it up to twenty
  // seconds before the pipe and the controller go away.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (runningSignalWriters() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  // Taken down in the reverse of the order in which they were set up: the pipe, the controller,
  // then the anchor block.
  DosClose(pipe);
  controller->cleanUp();
  delete controller;
  WinTerminate(hab);
}

}  // namespace
