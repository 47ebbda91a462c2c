// Shared pieces of the tests of the workbook window and the bars: the headless host with the
// pinned test fonts, a controller whose hooks record what the bars ask of the program, a
// frame standing for the application window, and helpers to pump and read pixels.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/MException.h"
#include "controller/MGController.h"
#include "model/MInterest.h"
#include "model/MModelHost.h"
#include "model/MVornModel.h"
#include "pm/host.h"
#include "pm/win.h"

namespace wbtest {

// The commands a window received, in order.
inline std::vector<int>& commandsSeen() {
  static std::vector<int> c;
  return c;
}

inline MRESULT commandRecorder(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    commandsSeen().push_back(SHORT1FROMMP(mp1));
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- Driving modal dialogs: one step per timer tick of a feeder window -----------------

// The steps, the next to run and the dialogs the feeder had to end itself because the steps
// did not (a failing expectation).
inline std::vector<std::function<void()>> gSteps;
inline size_t gNext = 0;
inline int gStuck = 0;

// The window procedure of the feeder: each timer tick runs the next step; once they are all
// run, a dialog still up that the last step went to is dismissed with 0xEEEE and counted.
inline MRESULT feederProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    static HWND lastDialog = NULLHANDLE;
    if (gNext < gSteps.size()) {
      lastDialog = WinQueryActiveWindow(HWND_DESKTOP);
      auto f = gSteps[gNext++];
      f();
    } else if (HWND a = WinQueryActiveWindow(HWND_DESKTOP); a && a == lastDialog) {
      ++gStuck;
      lastDialog = NULLHANDLE;
      WinDismissDlg(a, 0xEEEE);
    }
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline HWND dialog() { return WinQueryActiveWindow(HWND_DESKTOP); }

// Steps of the dialog tests, done on the dialog on show when their turn comes.
inline std::function<void()> key(USHORT vk) {
  return [vk] { vornTestTypeKey(0, vk, 0, 0); };
}
// A click in the middle of a control: a disabled button does nothing.
inline std::function<void()> click(ULONG id) {
  return [id] {
    HWND b = WinWindowFromID(dialog(), id);
    SWP swp{};
    WinQueryWindowPos(b, &swp);
    vornTestClickWindow(b, swp.cx / 2, swp.cy / 2, 1, 0);
  };
}
inline std::function<void()> selectLine(ULONG list, int line) {
  return [list, line] { WinSendDlgItemMsg(dialog(), list, LM_SELECTITEM, MPFROMSHORT(line), MPFROMSHORT(TRUE)); };
}

// The controller of the tests: the hooks the bars use answer from its fields.
class TestController : public MGController {
 public:
  TestController(int& status, HAB hab) : MGController("test", status, hab, 1) {}
  void showStatusText(const char* text) override {
    statusTexts.push_back(text ? text : "<null>");
  }
  int isCommandEnabled(int command, int* state, MView*) override {
    if (state) *state = 0;
    ++enablingQueries;
    return enabled.count(command) ? 1 : 0;
  }
  int isAppActive() override { return appActive; }
  HWND getAppFrameWindow() override { return appFrame; }
  HWND getAppClientWindow() override { return appFrame; }
  int addInAboutToClose(MVornModel*) override { return veto; }
  HWND getActiveWorkbookWindow() override { return activeWorkbook; }
  void showError(MException* e) override {
    if (e && e->getErrorCode()) {
      errors.push_back(e->getErrorCode());
      errorDetails.push_back(e->getErrorDetail() ? e->getErrorDetail() : "");
    }
  }
  void runMacros(const char* text, MException*) override { macros.push_back(text ? text : ""); }
  void recordScript(const char* statement) override { statements.push_back(statement ? statement : ""); }

  std::vector<std::string> statusTexts;
  std::set<int> enabled;
  int enablingQueries = 0;
  int appActive = 1;
  int veto = 0;
  HWND appFrame = NULLHANDLE;
  HWND activeWorkbook = NULLHANDLE;
  std::vector<int> errors;
  std::vector<std::string> errorDetails;
  std::vector<std::string> macros;
  std::vector<std::string> statements;
};

// Dispatches whatever is waiting, without blocking; a queue that another thread keeps
// filling is served for at most half a second per call.
inline int pump(HAB hab) {
  QMSG q;
  int n = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
    WinDispatchMsg(hab, &q);
    if ((++n & 63) == 0 && std::chrono::steady_clock::now() > until) break;
  }
  return n;
}

// The pixel at (x, y) of a window in its backing image, PM orientation, as 0xRRGGBB.
inline uint32_t windowPixel(HWND hwnd, LONG x, LONG y) {
  cairo_surface_t* s;
  RECTL wr;
  if (!vornHostWindowSurface(hwnd, &s, &wr)) return 0xdeadbeef;
  cairo_surface_flush(s);
  LONG h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  LONG px = wr.xLeft + x, py = h - 1 - (wr.yBottom + y);
  return *reinterpret_cast<const uint32_t*>(d + py * stride + px * 4) & 0xffffff;
}

// One anchor block and queue for the test program, the pinned fonts, a controller per test
// and a top-level window standing for the application frame.
class BarTest : public ::testing::Test {
 protected:
  static HAB anchor() {
    static HAB hab = [] {
      setenv("VORN_HOST", "headless", 1);
      setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
      HAB h = WinInitialize(0);
      WinCreateMsgQueue(h, 0);
      WinRegisterClass(h, "AppStandIn", commandRecorder, CS_CLIPCHILDREN | CS_SIZEREDRAW, 40);
      return h;
    }();
    return hab;
  }
  void SetUp() override {
    hab = anchor();
    int status = -1;
    controller = new TestController(status, hab);
    ASSERT_EQ(status, 0);
    app = WinCreateWindow(HWND_DESKTOP, "AppStandIn", "app", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 900, 300, 0,
                          HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(app, 0u);
    controller->appFrame = app;
    commandsSeen().clear();
  }
  void TearDown() override {
    pump(hab);
    WinDestroyWindow(app);
    pump(hab);
    controller->cleanUp();
    delete controller;
    controller = nullptr;
  }
  HAB hab = 0;
  HWND app = 0;
  TestController* controller = nullptr;
};

// Models that ended themselves (their last interest removed).
inline std::atomic<int>& modelsEnded() {
  static std::atomic<int> n{0};
  return n;
}
inline void countingDeleter(MVornModel* m) {
  delete m;
  modelsEnded().fetch_add(1);
}

// Waits for a condition, pumping the queue meanwhile; false after about five seconds.
inline bool eventually(HAB hab, const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    pump(hab);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A bar test with a running workbook model, kept alive by an interest of the test's own
// until the end, when the model is let go and ends itself.
class ModelTest : public BarTest {
 protected:
  void SetUp() override {
    BarTest::SetUp();
    model = new MVornModel();
    setOwnerDeleter(countingDeleter);
    model->setUp(theController);
    model->addInterest(&keeper);
  }
  void TearDown() override {
    pump(hab);
    int before = modelsEnded().load();
    model->removeInterest(&keeper);
    EXPECT_TRUE(eventually(hab, [&] { return modelsEnded().load() > before; })) << "the model did not end";
    model = nullptr;
    BarTest::TearDown();
  }
  MVornModel* model = nullptr;
  MInterest keeper;
};

}  // namespace wbtest
