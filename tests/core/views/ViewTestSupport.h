// Shared pieces of the view tests: the window manager of the test's main thread, a
// controller whose hooks a test can steer, and a view that records the calls it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "controller/MGController.h"
#include "pm/win.h"
#include "draw/MFont.h"
#include "views/MView.h"
#include "views/MWindowProc.h"

namespace viewtest {

// Gives the view tests a common setting: one anchor block and message queue for the thread, and a
// fresh controller for each test. A test binds a view to a window, sends it messages and reads
// back what the RecordingView noted as text, while fields of the TestController and the view steer
// the answers their overrides give. The anchor is made on first use and then shared, with the
// setup functions run before the window manager is initialised. Windows must be destroyed while
// the controller still runs, since a stopped one no longer passes WM_DESTROY to the view.
inline HAB mainAnchor() {
  static HAB hab = [] {
    MGController::setupFuncs();
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

// A controller with switchable hooks and a record of what reached them.
class TestController : public MGController {
 public:
  using MGController::MGController;
  int blocked = 0;
  int appActive = 1;
  int kbdChecks = 0;
  int addInCalls = 0;
  std::vector<std::string> scripts;
  std::vector<int> errors;
  std::vector<HWND> framesClosed;
  std::vector<std::pair<int, std::vector<int>>> pings;
  POINTL dropPoint{0, 0};
  HWND appFrame = NULLHANDLE;
  int isCommandBlocked() override { return blocked; }
  POINTL getDropPoint() override { return dropPoint; }
  HWND getAppFrameWindow() override { return appFrame; }
  int isAppActive() override { return appActive; }
  // Counts the call and still runs the real check, so the counting does not change the behaviour
  // under test.
  int checkKBDState() override {
    ++kbdChecks;
    return MGController::checkKBDState();
  }
  // Answers a fixed, recognisable value, so a test can tell that the message's result came from
  // here.
  int addInPMMessage(HWND, int, MPARAM, MPARAM) override {
    ++addInCalls;
    return 0x77;
  }
  void recordScript(const char* statement) override { scripts.emplace_back(statement); }
  void showError(MException* e) override {
    // A null exception or one with code 0 is not recorded, so errors holds only real codes.
    if (e != nullptr && e->getErrorCode() != 0) errors.push_back(e->getErrorCode());
  }
  void frameWindowClosed(HWND frame) override { framesClosed.push_back(frame); }
};

// A view that records its calls as short texts.
class RecordingView : public MView {
 public:
  explicit RecordingView(MView* parent = nullptr, int menuId = 0) : MView(parent, menuId, 0) {}
  std::vector<std::string> calls;
  int destroyed = 0;
  // Points at a counter owned by the test, which must outlive the view because the destructor
  // writes to it.
  int* destroyCount = nullptr;
  int drawSelfResult = 1;
  int drawsSelf = 0;
  std::vector<int> enabled;  // commands canExecute answers yes for

  ~RecordingView() override {
    if (destroyCount != nullptr) ++*destroyCount;
  }
  // The casts keep the text to whole numbers such as "-5,-7", whatever type the coordinates have.
  static std::string pt(const MPoint* p) {
    return std::to_string(static_cast<int>(p->x)) + "," + std::to_string(static_cast<int>(p->y));
  }
  void add(const std::string& s) { calls.push_back(s); }
  int handleChar(int code, int flags, int& handled) override {
    add("char " + std::to_string(code) + " " + std::to_string(flags));
    handled = 1;
    return 0;
  }
  int mouse1Down(const MPoint* p, int flags, int& handled) override {
    add("mouse1Down " + pt(p) + " " + std::to_string(flags));
    handled = 1;
    return 0;
  }
  // Leaves the handled flag alone, unlike mouse1Down, so a test can follow a message the view has
  // seen but not claimed.
  int mouse2Up(const MPoint* p, int flags, int&) override {
    add("mouse2Up " + pt(p) + " " + std::to_string(flags));
    return 0;
  }
  int mouseMove(const MPoint* p, int flags, int&) override {
    add("mouseMove " + pt(p) + " " + std::to_string(flags));
    return 0;
  }
  int contextMenu(const MPoint* p, int& handled) override {
    // With a menu set, the base class does the work and nothing is recorded; only a view without
    // one notes the point.
    if (menu != NULLHANDLE) return MView::contextMenu(p, handled);
    add("contextMenu " + pt(p));
    handled = 1;
    return 1;
  }
  int command(unsigned id, int& handled) override {
    add("command " + std::to_string(id));
    handled = 1;
    return 1;
  }
  int close(ULONG, int& handled) override {
    add("close");
    handled = 1;
    return 0;
  }
  int size(int a, int b, int c, int d, int&) override {
    add("size " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    return 0;
  }
  int vertScroll(int id, int pos, int cmd, int&) override {
    add("vscroll " + std::to_string(id) + " " + std::to_string(pos) + " " + std::to_string(cmd));
    return 0;
  }
  int winUpdateSheet(MChange*) override {
    add("updateSheet");
    return 0;
  }
  int changedSize(MChange*) override {
    add("changedSize");
    return 0;
  }
  int winPing(MPARAM mp1, MPARAM) override {
    // Turns the parameter back into the number the test packed into it, so MPFROMLONG(3) is
    // recorded as "ping 3".
    add("ping " + std::to_string(reinterpret_cast<intptr_t>(mp1)));
    return 5;
  }
  int comboButton(int& handled) override {
    add("comboButton");
    handled = 1;
    return 0;
  }
  MRESULT winOther(HWND, ULONG msg, MPARAM, MPARAM, int&) override {
    add("other " + std::to_string(msg));
    return nullptr;
  }
  // Records the raw operation apart from mouse2Up, which lets a test see which of the two levels a
  // message reached and in what order.
  MRESULT winButton2Up(HWND, ULONG, MPARAM, MPARAM, int&) override {
    add("winButton2Up");
    return nullptr;
  }
  int usesDrawSelf() override { return drawsSelf; }
  int drawSelf(MDraw*, const MRect* r) override {
    add("drawSelf " + std::to_string(static_cast<int>(r->width)) + "x" + std::to_string(static_cast<int>(r->height)));
    return drawSelfResult;
  }
  // Sets the state to 0 in either case and answers 1 only for commands listed in enabled, so an
  // empty list refuses every command.
  int canExecute(int id, int* state) override {
    *state = 0;
    for (int e : enabled)
      if (e == id) return 1;
    return 0;
  }
  void dropFont(MFont* f, int x, int y) override {
    add("dropFont " + std::to_string(f->getSize()) + "." + f->getName() + " " + std::to_string(x) + "," +
        std::to_string(y));
  }
  void dropBackgroundColor(MColor c, int x, int y) override {
    add("dropBackground " + std::to_string(c.rgb) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void aboutToDestroy() override {
    // Recorded before the base class runs, so the entry comes ahead of anything the base call
    // adds.
    add("aboutToDestroy");
    MView::aboutToDestroy();
  }
};

// A controller per test, on the main thread's anchor block.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = mainAnchor();
    ASSERT_NE(hab, NULLHANDLE);
    // Starts at a failing value, so a constructor that never sets the status is caught by the
    // assertion below.
    int status = -1;
    controller = new TestController("test", status, hab, 1);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    // A test may have destroyed some of its windows already, so each handle is checked first.
    for (HWND w : windows)
      if (WinIsWindow(hab, w)) WinDestroyWindow(w);
    // Delivers what the destruction left in the queue while the controller is still there to route
    // it.
    drain();
    // This can be the second call, as a test may stop the controller itself, so cleanUp has to
    // bear being repeated.
    controller->cleanUp();
    delete controller;
    controller = nullptr;
  }
  // A top-level window of the class "VornAW" bound to the view.
  HWND bind(MView* v, LONG cx = 200, LONG cy = 100) {
    HWND w = v->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, cx, cy, NULLHANDLE, HWND_TOP, 0);
    v->setView(w);
    windows.push_back(w);
    // Other kinds of view give a null pointer here and are simply left as they are.
    if (auto* r = dynamic_cast<RecordingView*>(v)) r->calls.clear();  // the creation's WM_SIZE
    return w;
  }
  // Dispatches everything queued for this thread.
  void drain() {
    // No window or message filter is set, and the loop goes on until the queue is empty, so
    // messages posted by a handler during the loop are dispatched too.
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
  HAB hab = NULLHANDLE;
  TestController* controller = nullptr;
  std::vector<HWND> windows;
};

}  // namespace viewtest
