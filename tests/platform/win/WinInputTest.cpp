// Input from the host: clicks reach the right window in its own coordinates, with the
// click, double click, motion and context menu messages; WM_CHAR flags; key state; system
// values and colours; timers; message boxes and alarms on the headless host.

#include "WinTestUtil.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace wintest;
using vorn::host::MouseAction;

namespace {

class Input : public WinTest {};

std::vector<ULONG> mouseMsgs(HWND h) {
  std::vector<ULONG> out;
  for (const Rec& r : recorded(h))
    if ((r.msg >= WM_MOUSEFIRST && r.msg <= WM_MOUSELAST) ||
        (r.msg >= WM_BUTTON1MOTIONSTART && r.msg <= WM_BUTTON3CLICK) || r.msg == WM_CONTEXTMENU)
      out.push_back(r.msg);
  return out;
}

TEST_F(Input, ClickReachesTheChildUnderThePointInItsCoordinates) {
  HWND top = makeTop(100, 100, 300, 200);
  HWND left = makeChild(top, 1, 0, 0, 150, 200);
  HWND right = makeChild(top, 2, 150, 0, 150, 200);
  HWND inner = makeChild(right, 3, 10, 10, 20, 20);
  pump(hab);
  clearRecs();
  // Screen point (100+150+40, 100+30) is in "right" at (40, 30), outside "inner".
  vornTestInjectMouse(MouseAction::Move, 0, 290, 130, 0);
  vornTestInjectMouse(MouseAction::Down, 1, 290, 130, KC_SHIFT);
  vornTestInjectMouse(MouseAction::Up, 1, 290, 130, 0);
  pump(hab);
  EXPECT_TRUE(mouseMsgs(left).empty());
  EXPECT_TRUE(mouseMsgs(inner).empty());
  EXPECT_EQ(mouseMsgs(right),
            (std::vector<ULONG>{WM_MOUSEMOVE, WM_BUTTON1DOWN, WM_BUTTON1UP, WM_BUTTON1CLICK}));
  auto down = recorded(right, WM_BUTTON1DOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMP(down[0].mp1)), 40);
  EXPECT_EQ(static_cast<SHORT>(SHORT2FROMMP(down[0].mp1)), 30);
  EXPECT_EQ(SHORT2FROMMP(down[0].mp2) & KC_SHIFT, KC_SHIFT);
  // The click activated the top-level window.
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), top);
  // The helper clicks in window coordinates.
  clearRecs();
  ASSERT_TRUE(vornTestClickWindow(inner, 5, 6, 1, 0));
  pump(hab);
  auto in = recorded(inner, WM_BUTTON1DOWN);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(in[0].mp1), 5);
  EXPECT_EQ(SHORT2FROMMP(in[0].mp1), 6);
}

TEST_F(Input, DoubleClickMotionAndContextMenu) {
  HWND top = makeTop(0, 0, 200, 200);
  pump(hab);
  clearRecs();
  vornTestInjectMouse(MouseAction::Down, 1, 10, 10, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 10, 10, 0);
  vornTestInjectMouse(MouseAction::Down, 1, 11, 10, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 11, 10, 0);
  pump(hab);
  EXPECT_EQ(mouseMsgs(top), (std::vector<ULONG>{WM_BUTTON1DOWN, WM_BUTTON1UP, WM_BUTTON1CLICK,
                                                WM_BUTTON1DBLCLK, WM_BUTTON1UP, WM_BUTTON1CLICK}));
  clearRecs();
  // A drag: motion start after the pointer moved beyond the double-click distance, motion
  // end instead of a click.
  vornTestInjectMouse(MouseAction::Down, 1, 50, 50, 0);
  vornTestInjectMouse(MouseAction::Move, 0, 52, 50, 0);
  vornTestInjectMouse(MouseAction::Move, 0, 70, 50, 0);
  vornTestInjectMouse(MouseAction::Move, 0, 80, 50, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 80, 50, 0);
  pump(hab);
  // Moves not yet taken are merged into the newest (52 and 70 become one at 70).
  EXPECT_EQ(mouseMsgs(top),
            (std::vector<ULONG>{WM_BUTTON1DOWN, WM_MOUSEMOVE, WM_BUTTON1MOTIONSTART, WM_MOUSEMOVE,
                                WM_BUTTON1UP, WM_BUTTON1MOTIONEND}));
  auto moves = recorded(top, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(moves[0].mp1), 70);
  EXPECT_EQ(SHORT1FROMMP(moves[1].mp1), 80);
  clearRecs();
  // The second button gives the context menu after its click.
  vornTestInjectMouse(MouseAction::Down, 2, 30, 40, 0);
  vornTestInjectMouse(MouseAction::Up, 2, 30, 40, 0);
  pump(hab);
  EXPECT_EQ(mouseMsgs(top), (std::vector<ULONG>{WM_BUTTON2DOWN, WM_BUTTON2UP, WM_BUTTON2CLICK,
                                                WM_CONTEXTMENU}));
  auto cm = recorded(top, WM_CONTEXTMENU);
  ASSERT_EQ(cm.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(cm[0].mp1), 30);
  EXPECT_EQ(SHORT2FROMMP(cm[0].mp1), 40);
  EXPECT_EQ(SHORT2FROMMP(cm[0].mp2), TRUE);
}

TEST_F(Input, ButtonsOneAndTwoTogetherMakeOneChord) {
  HWND top = makeTop(0, 0, 200, 200);
  pump(hab);
  clearRecs();
  vornTestInjectMouse(MouseAction::Down, 1, 20, 30, KC_CTRL);
  vornTestInjectMouse(MouseAction::Down, 2, 20, 30, KC_CTRL);
  vornTestInjectMouse(MouseAction::Up, 2, 20, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 20, 30, 0);
  // Either order, but only while both are down; button 3 makes none.
  vornTestInjectMouse(MouseAction::Down, 2, 60, 30, 0);
  vornTestInjectMouse(MouseAction::Down, 1, 60, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 60, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 2, 60, 30, 0);
  vornTestInjectMouse(MouseAction::Down, 1, 100, 30, 0);
  vornTestInjectMouse(MouseAction::Down, 3, 100, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 3, 100, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 1, 100, 30, 0);
  vornTestInjectMouse(MouseAction::Down, 2, 140, 30, 0);
  vornTestInjectMouse(MouseAction::Up, 2, 140, 30, 0);
  pump(hab);
  auto chords = recorded(top, WM_CHORD);
  ASSERT_EQ(chords.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(chords[0].mp1), 20);
  EXPECT_EQ(SHORT2FROMMP(chords[0].mp1), 30);
  EXPECT_EQ(SHORT2FROMMP(chords[0].mp2) & KC_CTRL, KC_CTRL);
  EXPECT_EQ(SHORT1FROMMP(chords[1].mp1), 60);
}

TEST_F(Input, CaptureGetsMouseOutsideWithNegativeCoordinates) {
  HWND top = makeTop(100, 100, 200, 200);
  HWND c = makeChild(top, 1, 50, 50, 20, 20);
  pump(hab);
  WinSetCapture(HWND_DESKTOP, c);
  clearRecs();
  vornTestInjectMouse(MouseAction::Down, 1, 110, 120, 0);
  pump(hab);
  auto d = recorded(c, WM_BUTTON1DOWN);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMP(d[0].mp1)), -40);
  EXPECT_EQ(static_cast<SHORT>(SHORT2FROMMP(d[0].mp1)), -30);
  WinSetCapture(HWND_DESKTOP, 0);
  // Disabled windows get no mouse input.
  WinEnableWindow(c, FALSE);
  clearRecs();
  vornTestClickWindow(c, 1, 1, 1, 0);
  pump(hab);
  EXPECT_TRUE(mouseMsgs(c).empty());
}

TEST_F(Input, KeysGoToTheFocusWindowWithTheirFlags) {
  HWND top = makeTop(0, 0, 100, 100);
  HWND c = makeChild(top, 1, 0, 0, 50, 50);
  WinSetFocus(HWND_DESKTOP, c);
  pump(hab);
  clearRecs();
  vornTestTypeKey('a', 0, 0x1e, 0);
  vornTestTypeKey(0, VK_HOME, 0x47, KC_CTRL);
  pump(hab);
  auto chars = recorded(c, WM_CHAR);
  ASSERT_EQ(chars.size(), 4u);
  struct Want {
    USHORT fs, ch, vk;
    UCHAR scan;
  } want[] = {
      {KC_CHAR | KC_SCANCODE, 'a', 0, 0x1e},
      {KC_CHAR | KC_SCANCODE | KC_KEYUP, 'a', 0, 0x1e},
      {KC_VIRTUALKEY | KC_SCANCODE | KC_CTRL, 0, VK_HOME, 0x47},
      {KC_VIRTUALKEY | KC_SCANCODE | KC_CTRL | KC_KEYUP, 0, VK_HOME, 0x47},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CHARMSG_FS(chars[i].mp1), want[i].fs);
    EXPECT_EQ(CHARMSG_REPEAT(chars[i].mp1), 1u);
    EXPECT_EQ(CHARMSG_SCANCODE(chars[i].mp1), want[i].scan);
    EXPECT_EQ(CHARMSG_CHR(chars[i].mp2), want[i].ch);
    EXPECT_EQ(CHARMSG_VKEY(chars[i].mp2), want[i].vk);
  }
  // Unhandled keys go on to the owner (the default procedure).
  HWND owned = WinCreateWindow(top, "Rec", "", WS_VISIBLE, 0, 0, 5, 5, c, HWND_TOP, 9, nullptr,
                               nullptr);
  WinSetFocus(HWND_DESKTOP, owned);
  clearRecs();
  vornTestInjectKey(KC_CHAR, 'z', 0, 0);
  pump(hab);
  EXPECT_EQ(recorded(owned, WM_CHAR).size(), 1u);
  EXPECT_EQ(recorded(c, WM_CHAR).size(), 1u);
}

// A key goes to the window that has the focus when the key is taken from the queue, not when
// it was typed: keys typed ahead while the program is busy bringing up the window they are
// meant for reach it, in order.  With nothing focused or active they wait.
TEST_F(Input, KeysGoToTheWindowFocusedWhenTheyAreTaken) {
  HWND top = makeTop(0, 0, 100, 100);
  HWND c1 = makeChild(top, 1, 0, 0, 50, 50);
  HWND c2 = makeChild(top, 2, 50, 0, 50, 50);
  auto downs = [](HWND h) {
    std::string s;
    for (const Rec& r : recorded(h, WM_CHAR))
      if (!(CHARMSG_FS(r.mp1) & KC_KEYUP)) s += static_cast<char>(CHARMSG_CHR(r.mp2));
    return s;
  };
  WinSetFocus(HWND_DESKTOP, c1);
  pump(hab);
  clearRecs();
  vornTestTypeKey('a', 0, 0x1e, 0);
  vornTestTypeKey('b', 0, 0x30, 0);
  WinSetFocus(HWND_DESKTOP, c2);
  vornTestTypeKey('c', 0, 0x2e, 0);
  pump(hab);
  EXPECT_EQ(downs(c1), "");
  EXPECT_EQ(downs(c2), "abc");

  // Peeking without removing names the focus window and leaves the key in place.
  clearRecs();
  vornTestTypeKey('d', 0, 0x20, 0);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab, &q, c2, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  EXPECT_EQ(q.hwnd, c2);
  EXPECT_FALSE(WinPeekMsg(hab, &q, c1, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  // A filter that leaves keys out leaves them queued for later.
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, WM_CHAR + 1, WM_CHAR - 1, PM_REMOVE));
  WinSetFocus(HWND_DESKTOP, c1);
  pump(hab);
  EXPECT_EQ(downs(c1), "d");
  EXPECT_EQ(downs(c2), "");

  // Nothing focused and nothing active: the keys wait for a window to take them.
  WinSetFocus(HWND_DESKTOP, 0);
  WinShowWindow(top, FALSE);
  ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), 0u);
  clearRecs();
  vornTestTypeKey('e', 0, 0x12, 0);
  vornTestTypeKey('f', 0, 0x21, 0);
  pump(hab);
  EXPECT_TRUE(recorded(0, WM_CHAR).empty());
  WinShowWindow(top, TRUE);
  WinSetFocus(HWND_DESKTOP, c2);
  pump(hab);
  EXPECT_EQ(downs(c2), "ef");
}

// Keys for a window of another thread move to that thread's queue, in order.
TEST_F(Input, KeysFollowTheFocusToAWindowOfAnotherThread) {
  HWND top = makeTop(0, 0, 100, 100);
  HWND c1 = makeChild(top, 1, 0, 0, 50, 50);
  WinSetFocus(HWND_DESKTOP, c1);
  pump(hab);
  std::promise<HWND> made;
  std::promise<std::string> typed;
  std::promise<void> finished;
  std::thread other([&] {
    HAB h = WinInitialize(0);
    HMQ q = WinCreateMsgQueue(h, 0);
    HWND w = WinCreateWindow(HWND_DESKTOP, "Rec", "other", WS_VISIBLE, 200, 0, 50, 50, 0, HWND_TOP, 7, nullptr,
                             nullptr);
    made.set_value(w);
    std::string got;
    QMSG m;
    while (got.size() < 2 && WinGetMsg(h, &m, 0, 0, 0)) {
      if (m.msg == WM_CHAR && m.hwnd == w && !(CHARMSG_FS(m.mp1) & KC_KEYUP))
        got += static_cast<char>(CHARMSG_CHR(m.mp2));
      WinDispatchMsg(h, &m);
    }
    typed.set_value(got);
    WinDestroyWindow(w);
    WinDestroyMsgQueue(q);
    WinTerminate(h);
    finished.set_value();
  });
  HWND w = made.get_future().get();
  clearRecs();
  vornTestTypeKey('x', 0, 0x2d, 0);
  vornTestTypeKey('y', 0, 0x15, 0);
  WinSetFocus(HWND_DESKTOP, w);
  std::future<std::string> result = typed.get_future();
  // This thread's next look at its queue hands them over.
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) pump(hab);
  EXPECT_EQ(result.get(), "xy");
  EXPECT_TRUE(recorded(c1, WM_CHAR).empty());
  // Its window going activates this thread's: served here until the thread has ended.
  std::future<void> done = finished.get_future();
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) pump(hab);
  other.join();
}

TEST_F(Input, ShiftReleasedAloneIsALoneKey) {
  HWND top = makeTop(0, 0, 100, 100);
  WinSetFocus(HWND_DESKTOP, top);
  pump(hab);
  clearRecs();
  vornTestInjectKey(KC_VIRTUALKEY | KC_SCANCODE | KC_SHIFT, 0, VK_SHIFT, 0x2a);
  vornTestInjectKey(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP, 0, VK_SHIFT, 0x2a);
  vornTestInjectKey(KC_VIRTUALKEY | KC_SCANCODE | KC_SHIFT, 0, VK_SHIFT, 0x2a);
  vornTestTypeKey('A', 0, 0x1e, KC_SHIFT);
  vornTestInjectKey(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP, 0, VK_SHIFT, 0x2a);
  pump(hab);
  auto chars = recorded(top, WM_CHAR);
  ASSERT_EQ(chars.size(), 6u);
  EXPECT_TRUE(CHARMSG_FS(chars[1].mp1) & KC_LONEKEY);
  EXPECT_FALSE(CHARMSG_FS(chars[5].mp1) & KC_LONEKEY);  // "A" came in between
  for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_FALSE(CHARMSG_FS(chars[i].mp1) & KC_LONEKEY) << i;
}

TEST_F(Input, KeyStateTogglesAndInsertMode) {
  LONG ins = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
  vornTestTypeKey(0, VK_INSERT, 0x52, 0);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), !ins);
  vornTestTypeKey(0, VK_INSERT, 0x52, KC_SHIFT);  // Shift+Insert pastes, no toggle
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), !ins);
  LONG caps = WinGetKeyState(HWND_DESKTOP, VK_CAPSLOCK) & 1;
  vornTestTypeKey(0, VK_CAPSLOCK, 0x3a, 0);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_CAPSLOCK) & 1, !caps);
  vornTestSetKeyToggle(VK_NUMLOCK, TRUE);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_NUMLOCK) & 1, 1);
  vornTestSetKeyToggle(VK_NUMLOCK, FALSE);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_NUMLOCK) & 1, 0);
  vornTestInjectKey(KC_VIRTUALKEY | KC_SHIFT, 0, VK_SHIFT, 0x2a);
  EXPECT_TRUE(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000);
  vornTestInjectKey(KC_VIRTUALKEY | KC_KEYUP, 0, VK_SHIFT, 0x2a);
  EXPECT_FALSE(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, 999), 0);
}

TEST_F(Input, SystemValuesAndColours) {
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1024);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 768);
  EXPECT_GT(WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER), 0);
  EXPECT_GT(WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON), 0);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, 9999), 0);
  EXPECT_TRUE(WinSetSysValue(HWND_DESKTOP, SV_DBLCLKTIME, 300));
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_DBLCLKTIME), 300);
  EXPECT_FALSE(WinSetSysValue(HWND_DESKTOP, SV_CXSCREEN, 5));
  WinSetSysValue(HWND_DESKTOP, SV_DBLCLKTIME, 500);
  // The three button shades go from light to dark.
  LONG light = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONLIGHT, 0);
  LONG mid = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONMIDDLE, 0);
  LONG dark = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONDARK, 0);
  EXPECT_GT(light & 0xff, mid & 0xff);
  EXPECT_GT(mid & 0xff, dark & 0xff);
  EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOW, 0), 0xFFFFFF);
  EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_MENUTEXT, 0), 0x000000);
  EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, -60, 0), 0);
}

TEST_F(Input, TimerFiresAboutOnTimeUntilStopped) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WinStartTimer(hab, h, 5, 50), 5u);
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_TIMER));
  EXPECT_EQ(q.hwnd, h);
  EXPECT_EQ(LONGFROMMP(q.mp1), 5u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(45));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  // It repeats; a waiting timer gives one message however long it waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  int n = 0;
  while (WinPeekMsg(hab, &q, 0, WM_TIMER, WM_TIMER, PM_REMOVE)) ++n;
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(WinStopTimer(hab, h, 5));
  EXPECT_FALSE(WinStopTimer(hab, h, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A timer without a window gets an id of its own and a message to the queue.
  ULONG id = WinStartTimer(hab, 0, 0, 1);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_TIMER));
  EXPECT_EQ(LONGFROMMP(q.mp1), id);
  EXPECT_TRUE(WinStopTimer(hab, 0, id));
  // Timers go with their window.
  WinStartTimer(hab, h, 6, 1);
  WinDestroyWindow(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(WinStartTimer(hab, h, 6, 1), 0u);
}

TEST_F(Input, MessageBoxAnswersAndRecordsOnTheHeadlessHost) {
  ASSERT_STREQ(vornHostName(), "headless");
  vornTestClearMessageBoxes();
  vornTestSetMessageBoxAnswer(0);
  struct {
    ULONG style;
    ULONG answer;
  } defaults[] = {
      {MB_OK | MB_ICONEXCLAMATION, MBID_OK},
      {MB_YESNO, MBID_YES},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, MBID_CANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, MBID_CANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, MBID_RETRY},
  };
  for (auto& d : defaults)
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "text", "title", 0, d.style), d.answer);
  vornTestSetMessageBoxAnswer(MBID_NO);
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Sure?", "Severe Error", 1, MB_YESNO),
            static_cast<ULONG>(MBID_NO));
  auto boxes = vornTestMessageBoxes();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes.back().text, "Sure?");
  EXPECT_EQ(boxes.back().caption, "Severe Error");
  EXPECT_EQ(boxes.back().style, static_cast<ULONG>(MB_YESNO));
  vornTestSetMessageBoxAnswer(0);
  size_t before = vornTestAlarms().size();
  EXPECT_TRUE(WinAlarm(HWND_DESKTOP, WA_ERROR));
  EXPECT_FALSE(WinAlarm(HWND_DESKTOP, 17));
  auto alarms = vornTestAlarms();
  ASSERT_EQ(alarms.size(), before + 1);
  EXPECT_EQ(alarms.back(), static_cast<ULONG>(WA_ERROR));
}

}  // namespace
