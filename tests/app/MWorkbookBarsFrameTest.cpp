// The bars inside the application frame on the headless host: the frame lays the entry bar,
// the tool bar and the status bar out across the client's whole width, above and below the
// client, after every change of the frame's size and of the bars shown.
#include <gtest/gtest.h>


#include "MAppController.h"
#include "MAppWindow.h"
#include "MEntryBar.h"
#include "MStatusBar.h"
#include "MToolBar.h"
#include "MWorkbookWindow.h"
#include "pm/prf.h"
#include "pm/win.h"

namespace {

const bool kFontsPinned = [] {
  setenv("VORN_HOST", "headless", 1);
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

class BarsInFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFontsPinned);
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
    hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    MGController::setupFuncs();
    int status = 0;
    controller = new MAppController(nullptr, status, hab, 1);
    controller->setUp();
    char arg0[] = "vorn2";
    args[0] = arg0;
    window = new MAppWindow(1, args);
    controller->setAppWindow(window);
    window->initApplication();
  }
  void TearDown() override {
    window->cleanUp();
    controller->cleanUp();
    controller->setAppWindow(nullptr);
    delete window;
    delete controller;
    WinTerminate(hab);
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
  }
  static SWP pos(HWND w) {
    SWP s{};
    WinQueryWindowPos(w, &s);
    return s;
  }
  HAB hab = NULLHANDLE;
  MAppController* controller = nullptr;
  MAppWindow* window = nullptr;
  char* args[2] = {nullptr, nullptr};
};

// Each frame size: the bars span the client's width and sit against it, entry bar on top,
// the tool bar under it, the status bar under the client.
TEST_F(BarsInFrameTest, TheBarsSpanTheClientAtEverySize) {
  HWND frame = window->getFrameWindow();
  HWND client = window->getClientWindow();
  HWND entry = window->getEntryBar()->getView();
  HWND tool = window->getToolBar()->getView();
  HWND status = window->getStatusBar()->getView();
  struct Case {
    LONG cx, cy;
  } cases[] = {{600, 420}, {900, 700}, {320, 240}};
  for (const Case& c : cases) {
    WinSetWindowPos(frame, NULLHANDLE, 0, 0, c.cx, c.cy, SWP_SIZE);
    SWP cl = pos(client), e = pos(entry), t = pos(tool), s = pos(status);
    SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy));
    ASSERT_GT(cl.cx, 0);
    for (const SWP* bar : {&e, &t, &s}) {
      EXPECT_EQ(bar->x, cl.x);
      EXPECT_EQ(bar->cx, cl.cx) << "a bar as wide as the client";
      EXPECT_NE(bar->fl & SWP_SHOW, 0u);
    }
    EXPECT_EQ(e.cy, 32);
    EXPECT_EQ(s.cy, 32);
    EXPECT_EQ(t.cy, window->getToolBar()->getHeight());
    EXPECT_EQ(t.y + t.cy, e.y) << "the tool bar under the entry bar";
    EXPECT_EQ(cl.y + cl.cy, t.y) << "the client under the tool bar";
    EXPECT_EQ(s.y + s.cy, cl.y) << "the status bar under the client";
    EXPECT_EQ(WinQueryWindow(entry, QW_PARENT), frame);
  }
}

// Closing a workbook window, with the program active or not, leaves neither the active
// window nor the entry bar's window pointing at it; the next workbook's bar updates (which
// read the entry bar's window) then run on the new window only.
TEST_F(BarsInFrameTest, AClosedWorkbookWindowIsLeftBehindByTheEntryBarAndTheActiveWindow) {
  MEntryBar* entry = window->getEntryBar();
  for (int active : {0, 1}) {
    SCOPED_TRACE(active ? "program active" : "program not active");
    WinSendMsg(window->getFrameWindow(), WM_ACTIVATE, MPFROMSHORT(active), nullptr);
    ASSERT_NE(window->newWorkbook(), nullptr);
    // The new window's frame is the client's top child; it is made the active one as its
    // activation would.
    HWND frame = WinQueryWindow(window->getClientWindow(), QW_TOP);
    auto* w = dynamic_cast<MWorkbookWindow*>(static_cast<MView*>(WinQueryWindowPtr(frame, 0)));
    ASSERT_NE(w, nullptr);
    window->setActiveWorkbookWindow(w);
    ASSERT_EQ(entry->getWorkbookWindow(), w);
    WinSendMsg(frame, WM_CLOSE, nullptr, nullptr);
    EXPECT_EQ(window->getActiveWorkbookWindow(), nullptr);
    EXPECT_EQ(entry->getWorkbookWindow(), nullptr);
    window->resizeFormulaView();
    window->updateFormulaView();
  }
}

}  // namespace
