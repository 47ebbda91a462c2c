// The window procedures: decoding of keys and mouse messages, routing by message number,
// blocking, painting, the display messages and the end of an object.
#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "base/MChange.h"
#include <algorithm>

#include "pm/dos.h"
#include "pm/host.h"
#include "views/MWindow.h"

using namespace viewtest;

namespace {

// These tests send, post or inject window messages and compare the texts a RecordingView collects
// with the expected ones. Sent messages are handled before WinSendMsg returns, so their record can
// be read at once, while posted and injected input is seen only after drain() has dispatched the
// queue. The view's record grows through a test unless it is cleared, so later expectations often
// include earlier calls. The fixture's controller supplies the blocking switch and the counters,
// and its TearDown destroys the windows listed in the fixture. The two helpers here pack WM_CHAR's
// flags, character and virtual key.
MPARAM charMp1(USHORT fs) { return MPFROM2SHORT(fs, 0); }
MPARAM charMp2(USHORT ch, USHORT vk) { return MPFROM2SHORT(ch, vk); }

// One key message and the single call it should lead to; what is printed when the comparison
// fails, so a broken row can be found in the table.
struct KeyCase {
  const char* what;
  USHORT fs;
  USHORT ch;
  USHORT vk;
  const char* call;  // "" for no call
};

class WindowProcTest : public ViewTest {};

// The expected text is the code followed by the flags, which add up: Shift gives 1 and Ctrl 4.
// Ctrl+Home is therefore 12, or 4 + 8, and the keypad's 7 is 24, or 8 + 16. Shift on that same
// keypad key turns the character 55 into the Home code 18400 and drops the 16, leaving 1 + 8 = 9.
// A release is normally silent, but the first two rows show Enter and Newline releases that still
// make a call.
TEST_F(WindowProcTest, KeysDecodeToCodesAndFlags) {
  const KeyCase cases[] = {
      {"Shift+Enter released", KC_VIRTUALKEY | KC_KEYUP | KC_SHIFT, 0, VK_ENTER, "char 13 1"},
      {"Ctrl+Newline released", KC_VIRTUALKEY | KC_KEYUP | KC_CTRL, 0, VK_NEWLINE, "char 13 4"},
      {"plain release", KC_CHAR | KC_KEYUP, 'a', 0, ""},
      {"Alt+Home", KC_VIRTUALKEY | KC_ALT, 0, VK_HOME, ""},
      {"Ctrl+Home", KC_VIRTUALKEY | KC_CTRL, 0, VK_HOME, "char 18400 12"},
      {"keypad 7", KC_CHAR | KC_VIRTUALKEY, '7', VK_HOME, "char 55 24"},
      {"shifted keypad 7 is Home", KC_CHAR | KC_VIRTUALKEY | KC_SHIFT, '7', VK_HOME, "char 18400 9"},
      {"F1", KC_VIRTUALKEY, 0, VK_F1, "char 3866624 0"},
      {"F9", KC_VIRTUALKEY, 0, VK_F9, "char 4390912 0"},
      {"F10", KC_VIRTUALKEY, 0, VK_F10, ""},
      {"Backtab", KC_VIRTUALKEY, 0, VK_BACKTAB, "char 9 1"},
      {"Esc", KC_VIRTUALKEY, 0, VK_ESC, "char 283 0"},
      {"Shift alone", KC_VIRTUALKEY | KC_SHIFT, 0, VK_SHIFT, ""},
      {"Num Lock", KC_VIRTUALKEY, 0, VK_NUMLOCK, "char 1900544 0"},
      {"Enter with its character", KC_CHAR | KC_VIRTUALKEY, 13, VK_ENTER, "char 13 8"},
      {"Tab with its character", KC_CHAR | KC_VIRTUALKEY, 9, VK_TAB, "char 9 0"},
      {"keypad Delete", KC_CHAR | KC_VIRTUALKEY, '.', VK_DELETE, "char 46 24"},
      {"Shift+Delete", KC_CHAR | KC_VIRTUALKEY | KC_SHIFT, 0, VK_DELETE, "char 21472 9"},
      {"Delete key", KC_VIRTUALKEY, 0, VK_DELETE, "char 21472 8"},
      {"Alt+Delete", KC_VIRTUALKEY | KC_ALT, 0, VK_DELETE, ""},
      {"letter", KC_CHAR, 'b', 0, "char 98 0"},
      {"Ctrl+A", KC_CHAR | KC_CTRL, 1, 0, "char 1 4"},
      {"space with its key", KC_CHAR | KC_VIRTUALKEY, ' ', VK_SPACE, "char 32 0"},
  };
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  for (const KeyCase& k : cases) {
    // One view serves the whole table, so the record must be emptied or a row would also see the
    // calls of the rows before it.
    v->calls.clear();
    WinSendMsg(w, WM_CHAR, charMp1(k.fs), charMp2(k.ch, k.vk));
    std::vector<std::string> want;
    // An empty call leaves the expected list empty, so the row demands that the key makes no call
    // at all.
    if (k.call[0] != '\0') want.emplace_back(k.call);
    EXPECT_EQ(v->calls, want) << k.what;
  }
}

TEST_F(WindowProcTest, QueuedAutoRepeatsOfOneKeyCollapseButTypedCharactersDoNot) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  RecordingView* other = new RecordingView;
  HWND w2 = bind(other);
  // Empties the queue first, so that nothing left over from creating the two windows lies between
  // the keys posted below.
  drain();

  // Three typed "o" are three calls: "book" keeps its letters.
  for (int i = 0; i < 3; ++i) WinPostMsg(w, WM_CHAR, charMp1(KC_CHAR), charMp2('o', 0));
  drain();
  EXPECT_EQ(v->calls, std::vector<std::string>(3, "char 111 0"));

  // Three auto-repeated Down keys queued behind each other are one call.
  v->calls.clear();
  // KC_PREVDOWN marks the key as already down, which is what tells a repeat from a fresh press.
  // The messages are posted, not sent, because they can only be merged while they wait in the
  // queue together.
  for (int i = 0; i < 3; ++i) WinPostMsg(w, WM_CHAR, charMp1(KC_VIRTUALKEY | KC_PREVDOWN), charMp2(0, VK_DOWN));
  drain();
  EXPECT_EQ(v->calls, std::vector<std::string>({"char 20704 8"}));

  // A repeat meant for another window stays.
  v->calls.clear();
  WinPostMsg(w, WM_CHAR, charMp1(KC_VIRTUALKEY | KC_PREVDOWN), charMp2(0, VK_DOWN));
  WinPostMsg(w2, WM_CHAR, charMp1(KC_VIRTUALKEY | KC_PREVDOWN), charMp2(0, VK_DOWN));
  drain();
  // Each window gets its own call: the repeat for w2 is neither swallowed by the one for w nor
  // delivered to the wrong view.
  EXPECT_EQ(v->calls.size(), 1u);
  EXPECT_EQ(other->calls, std::vector<std::string>({"char 20704 8"}));
}

TEST_F(WindowProcTest, MousePointsAreSignedAndMoveFlagsLeaveAltOut) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  // Coordinates travel as 16-bit halves, so -5 arrives as 65531 if it is read unsigned. The
  // modifiers sit in the high half of the second parameter: Shift 1, Alt 2 and Ctrl 4 make 7 for
  // the button, and without Alt the move gets 5.
  WinSendMsg(w, WM_BUTTON1DOWN, MPFROM2SHORT(-5, -7), MPFROM2SHORT(0, KC_SHIFT | KC_ALT | KC_CTRL));
  WinSendMsg(w, WM_MOUSEMOVE, MPFROM2SHORT(3, 4), MPFROM2SHORT(0, KC_SHIFT | KC_ALT | KC_CTRL));
  WinSendMsg(w, WM_CONTEXTMENU, MPFROM2SHORT(-2, 9), nullptr);
  EXPECT_EQ(v->calls, std::vector<std::string>({"mouse1Down -5,-7 7", "mouseMove 3,4 5", "contextMenu -2,9"}));
  // A handled button message answers 1.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_BUTTON1DOWN, MPFROM2SHORT(1, 1), nullptr)), 1u);
  // Unhandled: the raw result (0) and the default processing.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_BUTTON2UP, MPFROM2SHORT(1, 1), nullptr)), 0u);
  // Only the last entry is compared, since the raw winButton2Up is recorded just before mouse2Up.
  EXPECT_EQ(v->calls.back(), "mouse2Up 1,1 0");
}

TEST_F(WindowProcTest, FrameMessagesReachOnlyTheRawOperations) {
  // An object bound to two windows: the frame's mouse messages are raw only.
  RecordingView* v = new RecordingView;
  HWND client = bind(v);
  HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "", 0, 0, 0, 50, 50, NULLHANDLE, HWND_TOP, 7, nullptr, nullptr);
  ASSERT_NE(frame, NULLHANDLE);
  windows.push_back(frame);
  WinSetWindowPtr(frame, 0, v);
  v->setFrameWindow(frame);
  // The subclassing call returns the frame's previous procedure, which the view keeps.
  v->setWinProc(WinSubclassWindow(frame, appHandleWindowProc));
  WinSendMsg(frame, WM_BUTTON2UP, MPFROM2SHORT(1, 2), nullptr);
  EXPECT_EQ(v->calls, std::vector<std::string>({"winButton2Up"}));
  WinSendMsg(client, WM_BUTTON2UP, MPFROM2SHORT(1, 2), nullptr);
  EXPECT_EQ(v->calls, std::vector<std::string>({"winButton2Up", "winButton2Up", "mouse2Up 1,2 0"}));
  // The client window was listed first and is destroyed first in TearDown, which ends the view.
  // Without this reset the frame would still point at the deleted object when its own turn comes.
  WinSetWindowPtr(frame, 0, nullptr);
}

TEST_F(WindowProcTest, NumbersOutsideTheTablesGoToTheAddInsOrToWinOther) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  // 0x13E9 is answered by the add-in hook, whose 0x77 comes back as the result. Its neighbour
  // 0x13E8, which is 5096, goes to winOther instead, so the pair marks a border of the add-in
  // range.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w, 0x13E9, nullptr, nullptr)), 0x77u);
  EXPECT_EQ(controller->addInCalls, 1);
  WinSendMsg(w, 0x13E8, nullptr, nullptr);
  WinSendMsg(w, WM_USER + 10, nullptr, nullptr);
  WinSendMsg(w, 0x0200, nullptr, nullptr);
  EXPECT_EQ(controller->addInCalls, 1);
  EXPECT_EQ(v->calls, std::vector<std::string>({"other 5096", "other 4106", "other 512"}));
  // WM_USER+2 gives the ping's own result and leaves the flag alone; WM_CHORD reaches
  // comboButton.
  int handled = 0;
  // The procedure is called directly because WinSendMsg returns only the result and would hide the
  // handled flag.
  EXPECT_EQ(LONGFROMMR(MhandleWindowProc(w, WM_USER + 2, MPFROMLONG(3), nullptr, handled)), 5u);
  EXPECT_EQ(handled, 0);
  WinSendMsg(w, WM_CHORD, nullptr, nullptr);
  WinSendMsg(w, WM_SIZE, MPFROM2SHORT(10, 20), MPFROM2SHORT(30, 40));
  // 40000 does not fit a signed short and would turn into -25536, so this shows that the scroll
  // position is read unsigned.
  WinSendMsg(w, WM_VSCROLL, MPFROMSHORT(9), MPFROM2SHORT(40000, 5));
  // Skips the three "other" entries already compared above.
  EXPECT_EQ(std::vector<std::string>(v->calls.begin() + 3, v->calls.end()),
            std::vector<std::string>({"ping 3", "comboButton", "size 10 20 30 40", "vscroll 9 40000 5"}));
}

TEST_F(WindowProcTest, BlockedMessagesAreSwallowedAndTheKeyboardCheckStillRuns) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  controller->blocked = 1;
  // Taken as a starting value because creating the window may already have run the check; only the
  // difference counts.
  int checks = controller->kbdChecks;
  WinSendMsg(w, WM_COMMAND, MPFROMSHORT(4931), nullptr);
  WinSendMsg(w, WM_CLOSE, nullptr, nullptr);
  WinSendMsg(w, WM_CHAR, charMp1(KC_CHAR), charMp2('x', 0));
  WinSendMsg(w, WM_BUTTON1DOWN, MPFROM2SHORT(1, 1), nullptr);
  EXPECT_TRUE(v->calls.empty());
  EXPECT_EQ(controller->kbdChecks, checks + 1);
  WinSendMsg(w, WM_SIZE, MPFROM2SHORT(1, 2), MPFROM2SHORT(3, 4));  // not blocked
  controller->blocked = 0;
  WinSendMsg(w, WM_COMMAND, MPFROMSHORT(4931), nullptr);
  WinSendMsg(w, WM_CHAR, charMp1(KC_CHAR), charMp2('x', 0));
  EXPECT_EQ(v->calls, std::vector<std::string>({"size 1 2 3 4", "command 4931", "char 120 0"}));
  EXPECT_EQ(controller->kbdChecks, checks + 2);
}

TEST_F(WindowProcTest, PaintingCallsDrawSelfOnlyForViewsThatDrawThemselves) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v, 40, 30);
  WinShowWindow(w, TRUE);
  drain();
  EXPECT_TRUE(v->calls.empty());
  v->drawsSelf = 1;
  // The window has already been painted once, so it must be invalidated before the new drawsSelf
  // value can show; the null rectangle covers the whole window.
  WinInvalidateRect(w, nullptr, FALSE);
  drain();
  // The update rectangle, one larger each way (inclusive edges).
  EXPECT_EQ(v->calls, std::vector<std::string>({"drawSelf 41x31"}));
}

TEST_F(WindowProcTest, DestroyEndsTheObjectOnceAndLaterMessagesFindNoObject) {
  int ends = 0;
  RecordingView* v = new RecordingView;
  // The counter lives in the test, not in the view, because the view is gone by the time it is
  // read.
  v->destroyCount = &ends;
  HWND w = bind(v);
  WinDestroyWindow(w);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(WinIsWindow(hab, w));
}

TEST_F(WindowProcTest, ChangeSetsAreFreedOnEveryPath) {
  // Run under AddressSanitizer: any path that loses a change set is a reported leak.
  RecordingView* v = new RecordingView;
  HWND w = bind(v);
  // Each message hands over a new change set that the receiving side must free, and each answers
  // 1. WM_USER + 2 is left out because its parameter is the ping's plain value, not a change set.
  for (ULONG m : {WM_USER + 1, WM_USER + 3, WM_USER + 5, WM_USER + 6, WM_USER + 11})
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, m, MPFROMP(new MChange), nullptr)), 1u);
  EXPECT_EQ(v->calls, std::vector<std::string>({"updateSheet", "changedSize"}));
  // No object bound.
  HWND bare = WinCreateWindow(HWND_DESKTOP, "VornAW", "", 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
  windows.push_back(bare);
  WinSendMsg(bare, WM_USER + 6, MPFROMP(new MChange), nullptr);
  // The controller stopped.
  controller->cleanUp();
  WinSendMsg(w, WM_USER + 1, MPFROMP(new MChange), nullptr);
  // Still the two calls from the loop: neither the window without an object nor the stopped
  // controller let a change through.
  EXPECT_EQ(v->calls.size(), 2u);
  // With the controller stopped nothing reaches the object any more, WM_DESTROY included.
  WinSetWindowPtr(w, 0, nullptr);
  delete v;
}

TEST_F(WindowProcTest, TheChordMessageIsSentForBothButtonsDown) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v, 60, 60);
  WinShowWindow(w, TRUE);
  drain();
  vornTestInjectMouse(vorn::host::MouseAction::Down, 1, 10, 10, 0);
  vornTestInjectMouse(vorn::host::MouseAction::Down, 2, 10, 10, 0);
  drain();
  vornTestInjectMouse(vorn::host::MouseAction::Up, 2, 10, 10, 0);
  vornTestInjectMouse(vorn::host::MouseAction::Up, 1, 10, 10, 0);
  drain();
  // Counts just this entry, because the single button messages may leave records of their own.
  EXPECT_EQ(std::count(v->calls.begin(), v->calls.end(), "comboButton"), 1);
}

}  // namespace
