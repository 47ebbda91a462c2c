// The window tree, window words and text, positions and sizes with their messages,
// z-order, show/hide, enable, focus and activation, capture, point mapping.

#include "WinTestUtil.h"

#include <cstring>

using namespace wintest;

namespace {

class Window : public WinTest {};

TEST_F(Window, TreeEnumerationIdsAndRelations) {
  HWND top = makeTop(10, 10, 200, 100);
  HWND a = makeChild(top, 11, 0, 0, 10, 10);
  HWND b = makeChild(top, 12, 20, 0, 10, 10);
  HWND c = WinCreateWindow(top, "Rec", "", WS_VISIBLE, 40, 0, 10, 10, top, HWND_BOTTOM, 13, nullptr,
                           nullptr);
  // Newest on top unless placed at the bottom.
  std::vector<HWND> order;
  HENUM e = WinBeginEnumWindows(top);
  for (HWND h; (h = WinGetNextWindow(e));) order.push_back(h);
  EXPECT_TRUE(WinEndEnumWindows(e));
  EXPECT_EQ(order, (std::vector<HWND>{b, a, c}));
  EXPECT_EQ(WinQueryWindow(top, QW_TOP), b);
  EXPECT_EQ(WinQueryWindow(top, QW_BOTTOM), c);
  EXPECT_EQ(WinQueryWindow(b, QW_NEXT), a);
  EXPECT_EQ(WinQueryWindow(a, QW_PREV), b);
  EXPECT_EQ(WinQueryWindow(a, QW_PARENT), top);
  EXPECT_EQ(WinQueryWindow(a, QW_OWNER), top);
  EXPECT_EQ(WinQueryWindow(top, QW_PARENT), HWND_DESKTOP);
  EXPECT_EQ(WinWindowFromID(top, 12), b);
  EXPECT_EQ(WinWindowFromID(top, 99), 0u);
  EXPECT_TRUE(WinIsChild(a, top));
  EXPECT_FALSE(WinIsChild(top, a));
  // Z-order changes through SWP_ZORDER.
  ASSERT_TRUE(WinSetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER));
  EXPECT_EQ(WinQueryWindow(top, QW_TOP), c);
  ASSERT_TRUE(WinSetWindowPos(c, a, 0, 0, 0, 0, SWP_ZORDER));
  EXPECT_EQ(WinQueryWindow(a, QW_NEXT), c);
  // Re-parenting and destroying with the parent.
  ASSERT_TRUE(WinSetParent(a, HWND_OBJECT, FALSE));
  EXPECT_EQ(WinQueryWindow(a, QW_PARENT), HWND_OBJECT);
  HWND loose = makeChild(top, 14, 0, 0, 1, 1);
  ASSERT_TRUE(WinSetParent(loose, HWND_OBJECT, FALSE));
  ASSERT_TRUE(WinSetOwner(loose, 0));
  EXPECT_FALSE(WinSetParent(top, b, FALSE));  // into its own child
  ASSERT_TRUE(WinDestroyWindow(top));
  EXPECT_FALSE(WinIsWindow(hab, b));
  EXPECT_FALSE(WinIsWindow(hab, c));
  EXPECT_FALSE(WinIsWindow(hab, a));  // still owned by top: goes with it
  EXPECT_TRUE(WinIsWindow(hab, loose));
  // Owned windows first, then the window itself before its children.
  std::vector<HWND> destroyed;
  for (const Rec& r : recorded(0, WM_DESTROY)) destroyed.push_back(r.hwnd);
  ASSERT_EQ(destroyed.size(), 4u);
  EXPECT_EQ(destroyed[0], a);
  EXPECT_EQ(destroyed[1], top);
}

TEST_F(Window, WindowWordsTextAndClass) {
  HWND h = makeTop(0, 0, 50, 50, 0);
  int object = 5;
  ASSERT_TRUE(WinSetWindowPtr(h, QWL_USER, &object));
  EXPECT_EQ(WinQueryWindowPtr(h, QWL_USER), &object);
  ASSERT_TRUE(WinSetWindowULong(h, 36, 0xdeadbeef));
  EXPECT_EQ(WinQueryWindowULong(h, 36), 0xdeadbeefu);
  EXPECT_FALSE(WinSetWindowULong(h, 37, 1));  // past the 40 bytes
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_PARAMETER_OUT_OF_RANGE));
  EXPECT_EQ(WinQueryWindowUShort(h, QWS_ID), 1u);
  EXPECT_TRUE(WinSetWindowUShort(h, QWS_ID, 77));
  EXPECT_EQ(WinQueryWindowUShort(h, QWS_ID), 77u);
  EXPECT_TRUE(WinSetWindowBits(h, QWL_STYLE, WS_DISABLED, WS_DISABLED));
  EXPECT_FALSE(WinIsWindowEnabled(h));
  EXPECT_TRUE(WinSetWindowText(h, "Hello"));
  char buf[4];
  EXPECT_EQ(WinQueryWindowText(h, sizeof buf, buf), 3);
  EXPECT_STREQ(buf, "Hel");
  EXPECT_EQ(WinQueryWindowTextLength(h), 5);
  char cls[16];
  EXPECT_EQ(WinQueryClassName(h, sizeof cls, cls), 3);
  EXPECT_STREQ(cls, "Rec");
  // Subclassing returns the old procedure and the new one gets the messages.
  static int seen = 0;
  auto sub = [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
    if (msg == WM_USER + 9) {
      ++seen;
      return MRFROMLONG(9);
    }
    return recordingProc(hwnd, msg, mp1, mp2);
  };
  PFNWP old = WinSubclassWindow(h, sub);
  EXPECT_EQ(old, &recordingProc);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(h, WM_USER + 9, 0, 0)), 9u);
  EXPECT_EQ(seen, 1);
}

TEST_F(Window, PresentationParametersAreSetInheritedAndAnnounced) {
  HWND top = makeTop(0, 0, 100, 100);
  HWND c = makeChild(top, 1, 0, 0, 10, 10);
  LONG red = 0xFF0000;
  ASSERT_TRUE(WinSetPresParam(top, PP_BACKGROUNDCOLOR, sizeof red, &red));
  auto changed = recorded(top, WM_PRESPARAMCHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(LONGFROMMP(changed[0].mp1), static_cast<ULONG>(PP_BACKGROUNDCOLOR));
  LONG got = 0;
  ULONG id = 0;
  // The child has none of its own: inherited from the parent (its owner here) ...
  EXPECT_EQ(WinQueryPresParam(c, PP_FOREGROUNDCOLOR, PP_BACKGROUNDCOLOR, &id, sizeof got, &got, 0),
            4u);
  EXPECT_EQ(id, static_cast<ULONG>(PP_BACKGROUNDCOLOR));
  EXPECT_EQ(got, red);
  // ... but not when asked for its own only.
  EXPECT_EQ(WinQueryPresParam(c, PP_BACKGROUNDCOLOR, 0, &id, sizeof got, &got, QPF_NOINHERIT), 0u);
  const char font[] = "12.Helvetica";
  ASSERT_TRUE(WinSetPresParam(c, PP_FONTNAMESIZE, sizeof font, const_cast<char*>(font)));
  char buf[5];
  EXPECT_EQ(WinQueryPresParam(c, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, 0), 5u);  // cut
  EXPECT_EQ(memcmp(buf, "12.He", 5), 0);
  EXPECT_TRUE(WinRemovePresParam(top, PP_BACKGROUNDCOLOR));
  EXPECT_FALSE(WinRemovePresParam(top, PP_BACKGROUNDCOLOR));
  EXPECT_EQ(WinQueryPresParam(c, PP_BACKGROUNDCOLOR, 0, &id, sizeof got, &got, 0), 0u);
  EXPECT_FALSE(WinSetPresParam(0x5555, PP_FONTNAMESIZE, 1, buf));
  EXPECT_FALSE(WinSetPresParam(top, PP_FONTNAMESIZE, 4, nullptr));
}

TEST_F(Window, PositionsSizesAndTheirMessages) {
  HWND top = makeTop(100, 100, 300, 200);
  HWND c = makeChild(top, 5, 10, 20, 30, 40);
  clearRecs();
  ASSERT_TRUE(WinSetWindowPos(c, 0, 15, 25, 60, 70, SWP_MOVE | SWP_SIZE));
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(c, &swp));
  EXPECT_EQ(swp.x, 15);
  EXPECT_EQ(swp.y, 25);
  EXPECT_EQ(swp.cx, 60);
  EXPECT_EQ(swp.cy, 70);
  EXPECT_TRUE(swp.fl & SWP_SHOW);
  auto sizes = recorded(c, WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(sizes[0].mp1), 30);
  EXPECT_EQ(SHORT2FROMMP(sizes[0].mp1), 40);
  EXPECT_EQ(SHORT1FROMMP(sizes[0].mp2), 60);
  EXPECT_EQ(SHORT2FROMMP(sizes[0].mp2), 70);
  EXPECT_EQ(recorded(c, WM_WINDOWPOSCHANGED).size(), 1u);
  // Only moving sends no WM_SIZE; a no-op sends nothing.
  clearRecs();
  WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_MOVE);
  WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_MOVE);
  EXPECT_EQ(recorded(c, WM_SIZE).size(), 0u);
  EXPECT_EQ(recorded(c, WM_WINDOWPOSCHANGED).size(), 1u);
  // Several at once.
  HWND d = makeChild(top, 6, 0, 0, 1, 1);
  SWP many[2] = {{SWP_SIZE, 5, 6, 0, 0, 0, c, 0, 0}, {SWP_MOVE, 0, 0, 7, 8, 0, d, 0, 0}};
  ASSERT_TRUE(WinSetMultWindowPos(hab, many, 2));
  WinQueryWindowPos(c, &swp);
  EXPECT_EQ(swp.cx, 6);
  EXPECT_EQ(swp.cy, 5);
  WinQueryWindowPos(d, &swp);
  EXPECT_EQ(swp.x, 8);
  EXPECT_EQ(swp.y, 7);
  // Maximize fills the parent, restore brings back the old place, and the flags say so.
  clearRecs();
  ASSERT_TRUE(WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_MAXIMIZE));
  WinQueryWindowPos(c, &swp);
  EXPECT_EQ(swp.cx, 300);
  EXPECT_EQ(swp.cy, 200);
  EXPECT_TRUE(WinQueryWindowULong(c, QWL_STYLE) & WS_MAXIMIZED);
  auto ch = recorded(c, WM_WINDOWPOSCHANGED);
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(LONGFROMMP(ch[0].mp2) & AWP_MAXIMIZED, static_cast<ULONG>(AWP_MAXIMIZED));
  ASSERT_TRUE(WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_RESTORE));
  WinQueryWindowPos(c, &swp);
  EXPECT_EQ(swp.cx, 6);
  EXPECT_EQ(swp.x, 0);
  EXPECT_EQ(WinQueryWindowUShort(c, QWS_CXRESTORE), 6u);
  ASSERT_TRUE(WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_MINIMIZE));
  EXPECT_TRUE(WinQueryWindowULong(c, QWL_STYLE) & WS_MINIMIZED);
  // Maximised with a place given: the place is where restoring goes.
  ASSERT_TRUE(WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_RESTORE));
  ASSERT_TRUE(WinSetWindowPos(c, 0, 11, 12, 13, 14, SWP_MOVE | SWP_SIZE | SWP_MAXIMIZE));
  WinQueryWindowPos(c, &swp);
  EXPECT_EQ(swp.cx, 300);
  ASSERT_TRUE(WinSetWindowPos(c, 0, 0, 0, 0, 0, SWP_RESTORE));
  WinQueryWindowPos(c, &swp);
  EXPECT_EQ(swp.x, 11);
  EXPECT_EQ(swp.y, 12);
  EXPECT_EQ(swp.cx, 13);
  EXPECT_EQ(swp.cy, 14);
  EXPECT_FALSE(WinSetWindowPos(0x7777, 0, 0, 0, 0, 0, SWP_MOVE));
}

TEST_F(Window, ShowHideEnableAndTheirMessages) {
  HWND top = makeTop(0, 0, 100, 100);
  HWND c = makeChild(top, 5, 0, 0, 10, 10, 0);
  EXPECT_FALSE(WinIsWindowVisible(c));
  ASSERT_TRUE(WinShowWindow(c, TRUE));
  EXPECT_TRUE(WinIsWindowVisible(c));
  ASSERT_TRUE(WinShowWindow(top, FALSE));
  EXPECT_FALSE(WinIsWindowVisible(c));  // a hidden parent hides it
  auto shows = recorded(c, WM_SHOW);
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(LONGFROMMP(shows[0].mp1), static_cast<ULONG>(TRUE));
  EXPECT_TRUE(WinEnableWindow(c, FALSE));
  EXPECT_FALSE(WinIsWindowEnabled(c));
  EXPECT_TRUE(WinEnableWindow(c, TRUE));
  auto en = recorded(c, WM_ENABLE);
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(LONGFROMMP(en[0].mp1), static_cast<ULONG>(FALSE));
}

TEST_F(Window, FocusAndActivationMessages) {
  HWND f1 = makeTop(0, 0, 100, 100);
  HWND c1 = makeChild(f1, 1, 0, 0, 50, 50);
  HWND f2 = makeTop(200, 0, 100, 100);
  HWND c2 = makeChild(f2, 1, 0, 0, 50, 50);
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, c1));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f1);
  clearRecs();
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, c2));
  // The old focus hears it lost the focus to c2; the frames exchange WM_ACTIVATE; c2 gains.
  auto lost = recorded(c1, WM_SETFOCUS);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(LONGFROMMP(lost[0].mp1), c2);
  EXPECT_EQ(SHORT1FROMMP(lost[0].mp2), FALSE);
  auto deact = recorded(f1, WM_ACTIVATE);
  ASSERT_EQ(deact.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(deact[0].mp1), FALSE);
  auto act = recorded(f2, WM_ACTIVATE);
  ASSERT_EQ(act.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(act[0].mp1), TRUE);
  EXPECT_EQ(LONGFROMMP(act[0].mp2), f1);
  auto gained = recorded(c2, WM_SETFOCUS);
  ASSERT_EQ(gained.size(), 1u);
  EXPECT_EQ(LONGFROMMP(gained[0].mp1), c1);
  EXPECT_EQ(SHORT1FROMMP(gained[0].mp2), TRUE);
  std::vector<ULONG> order;
  for (const Rec& r : recorded(0))
    if (r.msg == WM_SETFOCUS || r.msg == WM_ACTIVATE) order.push_back(r.msg);
  EXPECT_EQ(order, (std::vector<ULONG>{WM_SETFOCUS, WM_ACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  // Destroying the focus window leaves no focus behind.
  WinDestroyWindow(c2);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), 0u);
  EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, c2));
  // When the active window goes, the next shown one becomes active.
  HWND f3 = makeTop(400, 0, 50, 50, 0);  // hidden: never chosen
  clearRecs();
  WinDestroyWindow(f2);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f1);
  auto again = recorded(f1, WM_ACTIVATE);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(again[0].mp1), TRUE);
  WinShowWindow(f1, FALSE);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), 0u);
  EXPECT_TRUE(recorded(f3, WM_ACTIVATE).empty());
}

// While a modal dialog is up its disabled owner cannot take the keyboard back: not by the
// program setting the focus into it (a view rearranging itself on a change), and not by the
// screen activating it (a late focus request): the dialog keeps it, or takes it.
TEST_F(Window, ADisabledOwnerDoesNotTakeTheKeyboardFromItsModalDialog) {
  HWND owner = makeTop(0, 0, 300, 200);
  HWND view = makeChild(owner, 1, 0, 0, 50, 50);
  HWND dialog = WinCreateWindow(HWND_DESKTOP, "Rec", "dialog", WS_VISIBLE, 50, 50, 100, 80, owner, HWND_TOP, 2,
                                nullptr, nullptr);
  HWND button = makeChild(dialog, 3, 0, 0, 20, 20);
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, view));
  WinEnableWindow(owner, FALSE);
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, button));
  ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dialog);

  EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, view));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), button);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dialog);

  WinSetFocus(HWND_DESKTOP, dialog);  // the dialog's own windows still take it
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dialog);
  WinSetFocus(HWND_DESKTOP, button);
  vorn::host::hostActivate(owner, true);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dialog);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), button);

  // The screen activating the owner while the dialog is hidden changes nothing.
  WinShowWindow(dialog, FALSE);
  vorn::host::hostActivate(owner, true);
  EXPECT_NE(WinQueryActiveWindow(HWND_DESKTOP), owner);

  // Once enabled again, the owner takes it as before.
  WinEnableWindow(owner, TRUE);
  EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, view));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), owner);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), view);
}

TEST_F(Window, CaptureAndMappingInBottomLeftCoordinates) {
  HWND top = makeTop(100, 50, 300, 200);
  HWND c = makeChild(top, 1, 10, 20, 50, 50);
  HWND g = makeChild(c, 2, 5, 5, 10, 10);
  POINTL p[2] = {{0, 0}, {3, 4}};
  ASSERT_TRUE(WinMapWindowPoints(g, HWND_DESKTOP, p, 2));
  EXPECT_EQ(p[0].x, 100 + 10 + 5);
  EXPECT_EQ(p[0].y, 50 + 20 + 5);
  EXPECT_EQ(p[1].x, 118);
  EXPECT_EQ(p[1].y, 79);
  ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, c, p, 1));
  EXPECT_EQ(p[0].x, 5);
  EXPECT_EQ(p[0].y, 5);
  POINTL in{7, 8};
  EXPECT_EQ(WinWindowFromPoint(c, &in, TRUE), g);
  POINTL out{40, 40};
  EXPECT_EQ(WinWindowFromPoint(c, &out, TRUE), c);
  POINTL outside{400, 40};
  EXPECT_EQ(WinWindowFromPoint(c, &outside, TRUE), 0u);
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(c, &r));
  EXPECT_EQ(r.xRight, 50);
  EXPECT_EQ(r.yTop, 50);
  EXPECT_TRUE(WinSetCapture(HWND_DESKTOP, g));
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), g);
  EXPECT_TRUE(WinSetCapture(HWND_DESKTOP, 0));
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), 0u);
}

}  // namespace
