// The program's controller without its window: the progress throttle (injected ticks), the
// macro queue, untitled names and the workbook-code prompt.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MAppController.h"
#include "MAppNames.h"
#include "MAppWindow.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "draw/MFrameSeam.h"
#include "draw/MGraphSettings.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/prf.h"
#include "pm/win.h"

namespace {

HAB anchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

uint32_t g_tick = 0;
uint32_t injectedTick() { return g_tick; }

// Records the progress messages it would post to the application frame.
class RecordingController : public MAppController {
 public:
  using MAppController::MAppController;
  HWND getAppFrameWindow() override { return 4242; }
  MRESULT postMsg(HWND hwnd, int message, MPARAM mp1, MPARAM) override {
    if (hwnd == 4242 && message == static_cast<int>(VM_PROGRESS)) posted.push_back(static_cast<int>(LONGFROMMP(mp1)));
    return MRFROMLONG(1);
  }
  std::vector<int> posted;
};

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(anchor(), NULLHANDLE);
    MGController::setupFuncs();
    int status = 0;
    c = new RecordingController(nullptr, status, anchor(), 1);
    c->setTickSource(injectedTick);
    g_tick = 1000;
  }
  void TearDown() override {
    c->cleanUp();
    delete c;
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
  }
  RecordingController* c = nullptr;
};

TEST_F(AppControllerTest, ProgressIsThrottledButEndsAndStartsAlwaysGoOut) {
  struct Step {
    uint32_t tick;
    int percent;
  } steps[] = {
      {1000, 50},  // posted: the first below 100
      {1010, 50},  // the same percent again: nothing
      {1020, 60},  // within 35 ticks: nothing
      {1036, 70},  // 36 ticks later: posted
      {1037, 99},  // too soon: nothing
      {1038, 0},   // a new bar starts only on 0: always posted
      {1039, 100}, // the end: always
      {1040, 100}, // and again
  };
  for (const Step& s : steps) {
    g_tick = s.tick;
    c->setProgress(s.percent);
  }
  EXPECT_EQ(c->posted, (std::vector<int>{50, 70, 0, 100, 100}));
  c->posted.clear();
  g_tick = 2000;
  c->setProgressInRange(50, 100, 50);
  EXPECT_EQ(c->posted, (std::vector<int>{75}));
  // A counter that wrapped (the last tick later than now) posts at once.
  g_tick = 5;
  c->setProgress(20);
  EXPECT_EQ(c->posted.back(), 20);
}

TEST_F(AppControllerTest, TheQueueGrowsAndScriptsAreKeptFromRunning) {
  c->queueMacro(nullptr);
  c->queueMacro("");
  EXPECT_EQ(c->getQueueCount(), 0) << "empty texts are ignored";
  for (int i = 0; i < 65; ++i) c->queueMacro(("say " + std::to_string(i)).c_str());
  EXPECT_EQ(c->getQueueCount(), 65);
  EXPECT_EQ(c->getQueueCapacity(), 128);
  MException e;
  e._init();
  c->runMacros(nullptr, &e);
  EXPECT_EQ(c->getQueueCount(), 0) << "the queue is emptied";
  EXPECT_EQ(e.getErrorCode(), MERR_GENERAL) << "running scripts is not available yet";
  e._destroy();
  e._init();
  c->runMacros(nullptr, &e);
  EXPECT_EQ(e.getErrorCode(), 0) << "nothing queued, nothing to refuse";
  e._destroy();
}

TEST_F(AppControllerTest, UntitledNamesTakeTheFirstFreeNumber) {
  c->setUp();
  std::string dir;
  ASSERT_TRUE(appnames::currentDirectory(dir));
  auto open = [&](const std::string& name) {
    auto* m = new MVornModel();
    m->setUp(c);
    m->setFileName(name.c_str(), 0);
    m->setNamed(0);
    return m;
  };
  char name[4096];
  ASSERT_EQ(c->makeUntitledName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), dir + "/Blank1.vrn");
  MVornModel* one = open(name);
  ASSERT_EQ(c->makeUntitledName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), dir + "/Blank2.vrn");
  MVornModel* two = open(name);
  ASSERT_EQ(c->makeUntitledName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), dir + "/Blank3.vrn");
  one->cleanUp(c);
  delete one;
  ASSERT_EQ(c->makeUntitledName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), dir + "/Blank1.vrn") << "a closed one's number is free again";
  char tiny[8];
  EXPECT_EQ(c->makeUntitledName(tiny, sizeof tiny), 0) << "a name that does not fit is not cut";
  EXPECT_STREQ(tiny, "");
  two->cleanUp(c);
  delete two;
  EXPECT_EQ(c->waitForModels(5000), 1);
}

std::atomic<int> g_asked{0};
int g_answer = 0;
std::string g_what;
int answer(MVornModel*, const char*, const char* what) {
  ++g_asked;
  g_what = what != nullptr ? what : "";
  return g_answer;
}

TEST_F(AppControllerTest, WorkbookCodeIsAskedOnceOnTheMainThreadPerFile) {
  c->setUp();
  c->setConsentAsker(answer);
  struct Case {
    const char* what;
    int setting;  // WORKBOOKCODE
    int answer;
    int asked;
    int state;
  } cases[] = {
      {"yes", 1, 1, 1, MModel::CODE_ALLOWED},
      {"no", 1, 0, 1, MModel::CODE_REFUSED},
      {"never: nobody is asked", 0, 1, 0, MModel::CODE_REFUSED},
  };
  int n = 0;
  for (const Case& k : cases) {
    g_asked = 0;
    g_answer = k.answer;
    c->setWorkbookCodeSetting(k.setting);
    auto* m = new MVornModel();
    m->setUp(c);
    std::string file = "/books/code" + std::to_string(n++) + ".vrn";
    m->setFileName(file.c_str(), 0);
    m->setScript("Start", "say 'hi'", -1, 0, nullptr);
    m->setScriptFlags("Start", 1, 0, nullptr);
    m->setCodeConsent(MModel::CODE_NOT_ASKED);
    EXPECT_EQ(c->askWorkbookCode(m, nullptr), k.answer && k.setting ? 1 : 0) << k.what;
    EXPECT_EQ(g_asked.load(), k.asked) << k.what;
    EXPECT_EQ(m->getCodeConsent(), k.state) << k.what;
    if (k.asked) {
      EXPECT_EQ(g_what, "open or close scripts") << "the box says what would run";
    }
    // Asked again (the model's own hook): the answer holds, nobody is asked twice.
    EXPECT_EQ(c->allowWorkbookCode(m, file.c_str()), k.answer && k.setting ? 1 : 0) << k.what;
    EXPECT_EQ(g_asked.load(), k.asked) << k.what;
    m->cleanUp(c);
    delete m;
  }
  // A workbook without code is not asked about.
  g_asked = 0;
  c->setWorkbookCodeSetting(1);
  auto* plain = new MVornModel();
  plain->setUp(c);
  plain->setCodeConsent(MModel::CODE_NOT_ASKED);
  EXPECT_EQ(c->askWorkbookCode(plain, nullptr), 1);
  EXPECT_EQ(g_asked.load(), 0);
  plain->cleanUp(c);
  delete plain;
  // Off the main thread nobody is prompted: not asked counts as no.
  int offThread = -1;
  std::thread([&] { offThread = c->allowWorkbookCode(nullptr, "/books/elsewhere.vrn"); }).join();
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(g_asked.load(), 0);
  EXPECT_EQ(c->waitForModels(5000), 1);
}

}  // namespace

MModel* g_kept = nullptr;
MModel* keepModel(MVornModel* owner) {
  g_kept = new MModel(owner);
  return g_kept;
}

// Whatever code a file brought is asked about, and the box names it: open or close scripts,
// RUNSCRIPT or SIGNAL formulas, scripts behind frame buttons.  Code that runs nothing by
// itself (a script no event starts, a formula that only names RUNSCRIPT in a text) is not.
TEST_F(AppControllerTest, EachKindOfWorkbookCodeIsAskedAboutAndNamed) {
  c->setUp();
  c->setConsentAsker(answer);
  c->setWorkbookCodeSetting(1);
  g_answer = 0;
  struct Case {
    const char* what;
    const char* formula;  // into A1, or null
    int scriptFlags;      // of a script "Start", -1 for none
    int frame;            // 0 none, 1 a frame without a script, 2 one with the script "Start"
    const char* named;    // what the box names, or null when nobody is asked
  } cases[] = {
      {"open script", nullptr, 1, 0, "open or close scripts"},
      {"RUNSCRIPT formula", "=RUNSCRIPT(0,\"Start\")", 0, 0, "RUNSCRIPT or SIGNAL formulas"},
      {"@RUNSCRIPT in a larger formula", "=1+@RUNSCRIPT(0,\"Start\")*2", 0, 0, "RUNSCRIPT or SIGNAL formulas"},
      {"SIGNAL formula", "=SIGNAL(1,\"p\",\"t\")", -1, 0, "RUNSCRIPT or SIGNAL formulas"},
      {"frame button", nullptr, 0, 2, "scripts behind frame buttons"},
      {"all three", "=@SIGNAL(1,\"p\",\"t\")", 2, 2,
       "open or close scripts, RUNSCRIPT or SIGNAL formulas and scripts behind frame buttons"},
      {"a script nothing starts", nullptr, 0, 0, nullptr},
      {"RUNSCRIPT only as text", "=\"RUNSCRIPT(0,\"\"Start\"\")\"", 0, 0, nullptr},
      {"a frame without a script", nullptr, -1, 1, nullptr},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_asked = 0;
    g_what.clear();
    auto* m = new MVornModel(&keepModel);
    m->setUp(c);
    std::string file = "/books/kinds" + std::to_string(n++) + ".vrn";
    m->setFileName(file.c_str(), 0);
    if (k.scriptFlags >= 0) {
      m->setScript("Start", "say 'hi'", -1, 0, nullptr);
      m->setScriptFlags("Start", k.scriptFlags, 0, nullptr);
    }
    if (k.formula != nullptr) {
      MAddress a1(0, 0, 0);
      MException e;
      e._init();
      m->setCellText(&a1, k.formula, 0, 0, &e, nullptr);
      EXPECT_EQ(e.getErrorCode(), 0);
      e._destroy();
    }
    if (k.frame != 0) {
      MAddress anchor(0, 0, 0);
      MPoint at{10, 10};
      char* name = m->addFrame(&at, &anchor, MFrame::init(g_kept, MFrame::KIND_PICTURE), 0, nullptr);
      ASSERT_NE(name, nullptr);
      if (k.frame == 2) {
        MGraphSettings s;  // only the script is set, so only the script changes
        s.setScript("Start");
        m->setFrameSettings(name, &s, 0, nullptr);
      }
      MFree(name);
    }
    m->setCodeConsent(MModel::CODE_NOT_ASKED);
    EXPECT_EQ(c->askWorkbookCode(m, nullptr), k.named == nullptr ? 1 : 0);
    EXPECT_EQ(g_asked.load(), k.named == nullptr ? 0 : 1);
    if (k.named != nullptr) {
      EXPECT_EQ(g_what, k.named);
      EXPECT_EQ(m->getCodeConsent(), MModel::CODE_REFUSED);
    }
    m->cleanUp(c);
    delete m;
  }
  EXPECT_EQ(c->waitForModels(5000), 1);
}
