// Frame windows and their controls, frame formatting with controls of the program's own,
// menus from the resource script (frame.rc), popup menus, accelerators.

#include "WinTestUtil.h"

using namespace wintest;

namespace {

constexpr ULONG kStd = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                       FCF_TASKLIST | FCF_ICON | FCF_MENU | FCF_SHELLPOSITION | FCF_ACCELTABLE;

class Frame : public WinTest {
 protected:
  HWND makeStd(HWND* client, ULONG fcf = kStd, HWND parent = HWND_DESKTOP) {
    ULONG fl = fcf;
    return WinCreateStdWindow(parent, 0, &fl, "Rec", "Title", 0, NULLHANDLE, 1000, client);
  }
  void clickItem(HWND menu, USHORT id) {
    RECTL r{};
    ASSERT_TRUE(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMRECT, MPFROM2SHORT(id, FALSE), &r)));
    ASSERT_TRUE(vornTestClickWindow(menu, (r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2, 1, 0));
    pump(hab);
  }
  std::vector<USHORT> commands(HWND h, ULONG msg = WM_COMMAND) {
    std::vector<USHORT> out;
    for (const Rec& r : recorded(h, msg)) out.push_back(SHORT1FROMMP(r.mp1));
    return out;
  }
};

TEST_F(Frame, StandardWindowHasItsControlsAndLaysOutTheClient) {
  HWND client;
  HWND frame = makeStd(&client);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(client, 0u);
  EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
  EXPECT_EQ(WinQueryWindow(client, QW_OWNER), frame);
  HWND menu = WinWindowFromID(frame, FID_MENU);
  ASSERT_NE(menu, 0u);
  EXPECT_NE(WinWindowFromID(frame, FID_TITLEBAR), 0u);
  EXPECT_NE(WinWindowFromID(frame, FID_SYSMENU), 0u);
  EXPECT_NE(WinWindowFromID(frame, FID_MINMAX), 0u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(frame, WM_QUERYFRAMECTLCOUNT, 0, 0)), 5u);
  char cls[8];
  WinQueryClassName(frame, sizeof cls, cls);
  EXPECT_STREQ(cls, "#1");
  EXPECT_FALSE(WinIsWindowVisible(frame));  // frame style 0 starts hidden
  ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 10, 10, 400, 300,
                              SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
  // A top-level frame is decorated by the host: the menu bar on top, the client below it.
  SWP c, m;
  WinQueryWindowPos(client, &c);
  WinQueryWindowPos(menu, &m);
  LONG cyMenu = WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.cx, 400);
  EXPECT_EQ(c.cy, 300 - cyMenu);
  EXPECT_EQ(m.y, 300 - cyMenu);
  EXPECT_EQ(m.cx, 400);
  EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(frame, FID_TITLEBAR)));
  auto sizes = recorded(client, WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(SHORT1FROMMP(sizes.back().mp2), 400);
  // The title is the frame's text.
  WinSetWindowText(frame, "New title");
  char t[32];
  WinQueryWindowText(WinWindowFromID(frame, FID_TITLEBAR), sizeof t, t);
  EXPECT_STREQ(t, "New title");
  // A frame inside a window draws its own title bar and border.
  HWND inner, innerClient;
  inner = makeStd(&innerClient, FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SYSMENU | FCF_MINBUTTON |
                                     FCF_MAXBUTTON, client);
  ASSERT_NE(inner, 0u);
  WinSetWindowPos(inner, HWND_TOP, 5, 5, 200, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  WinQueryWindowPos(innerClient, &c);
  LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
  LONG cyTitle = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
  EXPECT_EQ(c.x, b);
  EXPECT_EQ(c.y, b);
  EXPECT_EQ(c.cx, 200 - 2 * b);
  EXPECT_EQ(c.cy, 150 - 2 * b - cyTitle);
  EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(inner, FID_TITLEBAR)));
  RECTL r{0, 0, 200, 150};
  ASSERT_TRUE(WinCalcFrameRect(inner, &r, TRUE));
  EXPECT_EQ(r.xLeft, b);
  EXPECT_EQ(r.yTop, 150 - b - cyTitle);
  // Closing goes to the client, whose default posts WM_QUIT.
  WinPostMsg(frame, WM_CLOSE, 0, 0);
  QMSG q;
  int n = 0;
  while (WinGetMsg(hab, &q, 0, 0, 0) && ++n < 1000) WinDispatchMsg(hab, &q);
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_QUIT));
  EXPECT_EQ(recorded(client, WM_CLOSE).size(), 1u);
  // The minimize button of the inner frame reaches it as a system command.
  clearRecs();
  HWND minmax = WinWindowFromID(inner, FID_MINMAX);
  clickItem(minmax, SC_MINIMIZE);
  EXPECT_TRUE(WinQueryWindowULong(inner, QWL_STYLE) & WS_MINIMIZED);
}

TEST_F(Frame, InnerFrameMovesByItsTitleAndSizesByItsBorder) {
  HWND client;
  HWND outer = makeStd(&client, FCF_TITLEBAR);
  WinSetWindowPos(outer, HWND_TOP, 0, 0, 600, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  HWND inner, innerClient;
  inner = makeStd(&innerClient, FCF_TITLEBAR | FCF_SIZEBORDER, client);
  WinSetWindowPos(inner, HWND_TOP, 100, 100, 200, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  pump(hab);
  using vorn::host::MouseAction;
  auto drag = [&](HWND w, LONG x, LONG y, LONG dx, LONG dy) {
    POINTL p{x, y};
    WinMapWindowPoints(w, HWND_DESKTOP, &p, 1);
    vornTestInjectMouse(MouseAction::Move, 0, p.x, p.y, 0);
    vornTestInjectMouse(MouseAction::Down, 1, p.x, p.y, 0);
    pump(hab);
    vornTestInjectMouse(MouseAction::Move, 0, p.x + dx / 2, p.y + dy / 2, 0);
    pump(hab);
    vornTestInjectMouse(MouseAction::Move, 0, p.x + dx, p.y + dy, 0);
    vornTestInjectMouse(MouseAction::Up, 1, p.x + dx, p.y + dy, 0);
    pump(hab);
  };
  drag(WinWindowFromID(inner, FID_TITLEBAR), 50, 5, 30, -20);
  SWP s;
  WinQueryWindowPos(inner, &s);
  EXPECT_EQ(s.x, 130);
  EXPECT_EQ(s.y, 80);
  EXPECT_EQ(s.cx, 200);
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), 0u);
  // The right border widens it; the bottom-left corner moves two edges.
  drag(inner, 198, 70, 40, 0);
  WinQueryWindowPos(inner, &s);
  EXPECT_EQ(s.x, 130);
  EXPECT_EQ(s.cx, 240);
  EXPECT_EQ(s.cy, 150);
  drag(inner, 1, 1, -10, -10);
  WinQueryWindowPos(inner, &s);
  EXPECT_EQ(s.x, 120);
  EXPECT_EQ(s.y, 70);
  EXPECT_EQ(s.cx, 250);
  EXPECT_EQ(s.cy, 160);
  SWP c;
  WinQueryWindowPos(innerClient, &c);
  EXPECT_EQ(c.cx, 250 - 2 * WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER));
}

PFNWP g_innerFrameProc = nullptr;

MRESULT recordingFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> lk(recMu());
    recs().push_back(Rec{hwnd, msg, mp1, mp2});
  }
  return g_innerFrameProc(hwnd, msg, mp1, mp2);
}

// Frames inside a window (a program's document windows): the one holding the focus, or the
// last of them that held it while the focus is elsewhere in the outer window, shows the one
// active title; each change reaches both frames as WM_ACTIVATE naming the other.
TEST_F(Frame, OneInnerFrameShowsActiveAndFollowsTheFocus) {
  HWND outerClient;
  HWND outer = makeStd(&outerClient, FCF_TITLEBAR);
  WinSetWindowPos(outer, HWND_TOP, 0, 0, 600, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  HWND frames[2], clients[2];
  for (int i = 0; i < 2; ++i) {
    frames[i] = makeStd(&clients[i], FCF_TITLEBAR | FCF_SIZEBORDER, outerClient);
    ASSERT_NE(frames[i], 0u);
    WinSetWindowPos(frames[i], HWND_TOP, 20 + 250 * i, 20, 220, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    PFNWP old = WinSubclassWindow(frames[i], recordingFrameProc);
    if (i == 0) g_innerFrameProc = old;
  }
  const uint32_t activeTitle = WinQuerySysColor(HWND_DESKTOP, SYSCLR_ACTIVETITLE, 0) & 0xffffff;
  const uint32_t inactiveTitle = WinQuerySysColor(HWND_DESKTOP, SYSCLR_INACTIVETITLE, 0) & 0xffffff;
  ASSERT_NE(activeTitle, inactiveTitle);
  auto titleShown = [&](int i) {
    pump(hab);
    return windowPixel(WinWindowFromID(frames[i], FID_TITLEBAR), 2, 2);
  };
  struct Step {
    HWND focus;
    int active;      // the frame that shows active
    int was;         // the one it took over from, -1: none or no change
  };
  const Step steps[] = {
      {clients[0], 0, -1},
      {clients[1], 1, 0},
      {outerClient, 1, -1},   // the focus left both: the last one stays the active one
      {clients[0], 0, 1},
      {WinWindowFromID(frames[1], FID_TITLEBAR), 1, 0},  // any window of a frame counts
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.active);
    clearRecs();
    ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, st.focus));
    EXPECT_EQ(titleShown(st.active), activeTitle);
    EXPECT_EQ(titleShown(1 - st.active), inactiveTitle);
    auto gained = recorded(frames[st.active], WM_ACTIVATE);
    auto lost = recorded(frames[1 - st.active], WM_ACTIVATE);
    if (st.was < 0 && st.focus == outerClient) {
      EXPECT_TRUE(gained.empty());
      EXPECT_TRUE(lost.empty());
      continue;
    }
    ASSERT_EQ(gained.size(), 1u);
    EXPECT_EQ(SHORT1FROMMP(gained[0].mp1), TRUE);
    EXPECT_EQ(LONGFROMMP(gained[0].mp2), st.was < 0 ? 0u : frames[st.was]);
    if (st.was >= 0) {
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_EQ(SHORT1FROMMP(lost[0].mp1), FALSE);
      EXPECT_EQ(LONGFROMMP(lost[0].mp2), frames[st.active]);
    }
  }
  // The outer frame stays the active window throughout.
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), outer);

  // Made active (brought up by the program, its title clicked), a frame takes the keyboard
  // back where it had it, or passes it to its client when it never had it.
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, frames[0]));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), clients[0]);
  EXPECT_EQ(titleShown(0), activeTitle);
  EXPECT_EQ(titleShown(1), inactiveTitle);
  HWND thirdClient;
  HWND third = makeStd(&thirdClient, FCF_TITLEBAR, outerClient);
  WinSetWindowPos(third, HWND_TOP, 20, 200, 220, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, third));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), thirdClient);
  EXPECT_EQ(titleShown(0), inactiveTitle);
}

PFNWP g_frameProc = nullptr;
HWND g_status = 0;

// A frame with a status bar of its own at the bottom of the client area.
MRESULT statusFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_QUERYFRAMECTLCOUNT)
    return MRFROMLONG(LONGFROMMR(g_frameProc(hwnd, msg, mp1, mp2)) + 1);
  if (msg == WM_FORMATFRAME) {
    auto* swp = static_cast<PSWP>(mp1);
    ULONG n = LONGFROMMR(g_frameProc(hwnd, msg, mp1, mp2));
    SWP& client = swp[n - 1];
    swp[n] = SWP{SWP_SIZE | SWP_MOVE | SWP_SHOW, 32, client.cx, client.y, client.x, HWND_TOP,
                 g_status, 0, 0};
    client.y += 32;
    client.cy -= 32;
    return MRFROMLONG(n + 1);
  }
  return g_frameProc(hwnd, msg, mp1, mp2);
}

TEST_F(Frame, ProgramAddsItsOwnFrameControl) {
  HWND client;
  HWND frame = makeStd(&client, FCF_TITLEBAR | FCF_SIZEBORDER);
  g_status = WinCreateWindow(frame, "Rec", "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, 77, nullptr,
                             nullptr);
  g_frameProc = WinSubclassWindow(frame, statusFrameProc);
  ASSERT_NE(g_frameProc, nullptr);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 300, 200, SWP_SIZE | SWP_SHOW);
  SWP s, c;
  WinQueryWindowPos(g_status, &s);
  WinQueryWindowPos(client, &c);
  EXPECT_EQ(s.y, 0);
  EXPECT_EQ(s.cy, 32);
  EXPECT_EQ(s.cx, 300);
  EXPECT_EQ(c.y, 32);
  EXPECT_EQ(c.cy, 200 - 32);
  // Reformatting by a size change of one pel and back keeps the layout.
  WinSetWindowPos(frame, 0, 0, 0, 301, 201, SWP_SIZE);
  WinSetWindowPos(frame, 0, 0, 0, 300, 200, SWP_SIZE);
  WinQueryWindowPos(client, &c);
  EXPECT_EQ(c.cy, 200 - 32);
}

TEST_F(Frame, MenuBarFromTheResourceScriptSendsCommands) {
  HWND client;
  HWND frame = makeStd(&client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  pump(hab);
  HWND bar = WinWindowFromID(frame, FID_MENU);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEMCOUNT, 0, 0)), 2u);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar, MM_ITEMIDFROMPOSITION, MPFROMSHORT(1), 0)), 300);
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(bar, MM_ITEMIDFROMPOSITION, MPFROMSHORT(5), 0))),
            MIT_ERROR);
  MENUITEM mi{};
  ASSERT_TRUE(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(200, FALSE), &mi)));
  EXPECT_TRUE(mi.afStyle & MIS_SUBMENU);
  HWND file = mi.hwndSubMenu;
  ASSERT_NE(file, 0u);
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(201, FALSE), &mi)));
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(211, TRUE), &mi)));
  char text[32];
  EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEMTEXT, MPFROM2SHORT(201, 32), text)), 11u);
  EXPECT_STREQ(text, "~New\tCtrl+N");
  EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(202, TRUE),
                                  MPFROMSHORT(MIA_DISABLED))),
            static_cast<ULONG>(MIA_DISABLED));
  // A command on the bar itself.
  clearRecs();
  clickItem(bar, 300);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{300}));
  auto cmd = recorded(client, WM_COMMAND);
  EXPECT_EQ(SHORT1FROMMP(cmd[0].mp2), CMDSRC_MENU);
  // Opening File tells the owner first, then a click on New sends its command.
  clearRecs();
  clickItem(bar, 200);
  EXPECT_EQ(commands(client, WM_INITMENU), (std::vector<USHORT>{200}));
  EXPECT_EQ(LONGFROMMP(recorded(client, WM_INITMENU)[0].mp2), file);
  EXPECT_TRUE(WinIsWindowVisible(file));
  clickItem(file, 201);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{201}));
  EXPECT_EQ(commands(client, WM_MENUSELECT), (std::vector<USHORT>{201}));
  EXPECT_FALSE(WinIsWindowVisible(file));
  EXPECT_EQ(recorded(client, WM_MENUEND).size(), 1u);
  // A disabled item sends nothing; the item can be enabled.
  clearRecs();
  clickItem(bar, 200);
  clickItem(file, 202);
  EXPECT_TRUE(commands(client).empty());
  WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(202, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
  clickItem(file, 202);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{202}));
  // A click outside an open menu closes it without a command.
  clearRecs();
  clickItem(bar, 200);
  ASSERT_TRUE(WinIsWindowVisible(file));
  vornTestClickWindow(client, 300, 50, 1, 0);
  pump(hab);
  EXPECT_FALSE(WinIsWindowVisible(file));
  EXPECT_TRUE(commands(client).empty());
}

TEST_F(Frame, AcceleratorsTurnKeysIntoCommands) {
  HWND client;
  HWND frame = makeStd(&client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 400, 300, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
  ASSERT_NE(WinQueryAccelTable(hab, frame), 0u);
  WinSetFocus(HWND_DESKTOP, client);
  pump(hab);
  clearRecs();
  vornTestTypeKey('n', 0, 0x31, KC_CTRL);
  vornTestTypeKey(0, VK_F4, 0x3e, KC_ALT);
  vornTestTypeKey('o', 0, 0x18, KC_CTRL);  // its menu item is disabled
  vornTestTypeKey('n', 0, 0x31, 0);        // no accelerator without Ctrl
  pump(hab);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{201, 203}));
  auto cmd = recorded(client, WM_COMMAND);
  ASSERT_EQ(cmd.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(cmd[0].mp2), CMDSRC_ACCELERATOR);
  // Key releases and the plain "n" arrive as WM_CHAR.
  std::vector<USHORT> downs;
  for (const Rec& r : recorded(client, WM_CHAR))
    if (!(CHARMSG_FS(r.mp1) & KC_KEYUP)) downs.push_back(CHARMSG_CHR(r.mp2));
  EXPECT_EQ(downs, (std::vector<USHORT>{'n'}));
  // A table made by the program.
  ACCELTABLE t{1, 850, {{AF_VIRTUALKEY, VK_F9, 555}}};
  HACCEL h = WinCreateAccelTable(hab, &t);
  ASSERT_TRUE(WinSetAccelTable(hab, h, frame));
  clearRecs();
  vornTestTypeKey(0, VK_F9, 0x43, 0);
  pump(hab);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{555}));
  EXPECT_TRUE(WinDestroyAccelTable(h));
  EXPECT_EQ(WinLoadAccelTable(hab, NULLHANDLE, 4242), 0u);
}

TEST_F(Frame, ShiftF10AsksTheFocusWindowForItsContextMenuBeforeAccelerators) {
  HWND client;
  HWND frame = makeStd(&client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 400, 300, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
  ACCELTABLE t{1, 850, {{AF_VIRTUALKEY | AF_SHIFT, VK_F10, 2500}}};
  HACCEL h = WinCreateAccelTable(hab, &t);
  ASSERT_TRUE(WinSetAccelTable(hab, h, frame));
  WinSetFocus(HWND_DESKTOP, client);
  pump(hab);
  clearRecs();
  vornTestTypeKey(0, VK_F10, 0x44, KC_SHIFT);
  vornTestTypeKey(0, VK_F10, 0x44, KC_CTRL | KC_SHIFT);  // not Shift+F10 alone
  pump(hab);
  std::vector<Rec> menus = recorded(client, WM_CONTEXTMENU);
  ASSERT_EQ(menus.size(), 1u);
  SWP c;
  WinQueryWindowPos(client, &c);
  EXPECT_EQ(SHORT1FROMMP(menus[0].mp1), c.cx / 2);
  EXPECT_EQ(SHORT2FROMMP(menus[0].mp1), c.cy / 2);
  EXPECT_EQ(SHORT2FROMMP(menus[0].mp2), FALSE);  // from the keyboard, not the pointer
  EXPECT_TRUE(commands(client).empty());
  WinDestroyAccelTable(h);
}

TEST_F(Frame, IconShowsInTheSystemMenuButtonAndWhenMinimized) {
  HWND top = makeTop(0, 0, 400, 300);
  HWND client;
  HWND inner = makeStd(&client, FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_ICON, top);
  ASSERT_NE(inner, 0u);
  WinSetWindowPos(inner, 0, 10, 10, 240, 160, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  EXPECT_NE(LONGFROMMR(WinSendMsg(inner, WM_QUERYICON, 0, 0)), 0u);
  pump(hab);
  HWND sys = WinWindowFromID(inner, FID_SYSMENU);
  SWP b;
  ASSERT_TRUE(WinQueryWindowPos(sys, &b));
  // The icon's blue square in the middle, its red ring, and its white (transparent) edge
  // leaves the button's own face.
  EXPECT_EQ(windowPixel(sys, b.cx / 2, b.cy / 2), 0x0000ffu);
  EXPECT_EQ(windowPixel(sys, b.cx / 2, 3 + (b.cy - 6) / 10), 0xdc0000u);
  EXPECT_NE(windowPixel(sys, 2, b.cy / 2), 0xffffffu);
  // Minimized, the frame shows its icon.
  WinSetWindowPos(inner, 0, 0, 0, 0, 0, SWP_MINIMIZE);
  pump(hab);
  SWP m;
  WinQueryWindowPos(inner, &m);
  EXPECT_EQ(windowPixel(inner, m.cx / 2, m.cy / 2), 0x0000ffu);
  EXPECT_LT(m.cx, 100);  // an icon's size, not the window's
  EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(inner, FID_TITLEBAR)));
  WinSetWindowPos(inner, 0, 0, 0, 0, 0, SWP_RESTORE);
  WinQueryWindowPos(inner, &m);
  EXPECT_EQ(m.cx, 240);
  EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(inner, FID_TITLEBAR)));
  // Without FCF_ICON, no icon.
  HWND plain = makeStd(&client, FCF_TITLEBAR | FCF_SYSMENU, top);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(plain, WM_QUERYICON, 0, 0)), 0u);
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 4242), 0u);
}

TEST_F(Frame, MenuBarWorksFromTheKeyboard) {
  HWND client;
  HWND frame = makeStd(&client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 400, 300, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
  WinSetFocus(HWND_DESKTOP, client);
  HWND bar = WinWindowFromID(frame, FID_MENU);
  MENUITEM mi{};
  WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(200, FALSE), &mi);
  HWND file = mi.hwndSubMenu;
  pump(hab);
  clearRecs();
  // Alt+F opens File with its first item chosen; Down skips the disabled Open and the
  // separator; Enter on Exit.
  vornTestTypeKey('f', 0, 0x21, KC_ALT);
  pump(hab);
  EXPECT_TRUE(WinIsWindowVisible(file));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), file);
  EXPECT_EQ(commands(client, WM_INITMENU), (std::vector<USHORT>{200}));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(file, MM_QUERYSELITEMID, 0, 0)), 201);
  vornTestTypeKey(0, VK_DOWN, 0x50, 0);
  pump(hab);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(file, MM_QUERYSELITEMID, 0, 0)), 210);
  vornTestTypeKey(0, VK_DOWN, 0x50, 0);
  vornTestTypeKey(0, VK_NEWLINE, 0x1c, 0);
  pump(hab);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{203}));
  EXPECT_FALSE(WinIsWindowVisible(file));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
  // F10 opens the first menu; Escape closes it and gives the focus back; Alt+G is a command
  // on the bar itself; the Alt key strokes never reach the client as characters.
  clearRecs();
  vornTestTypeKey(0, VK_F10, 0x44, 0);
  pump(hab);
  EXPECT_TRUE(WinIsWindowVisible(file));
  vornTestTypeKey(0, VK_ESC, 0x01, 0);
  pump(hab);
  EXPECT_FALSE(WinIsWindowVisible(file));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
  vornTestTypeKey('g', 0, 0x22, KC_ALT);
  pump(hab);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{300}));
  for (const Rec& r : recorded(client, WM_CHAR))
    EXPECT_FALSE(!(CHARMSG_FS(r.mp1) & KC_KEYUP) && CHARMSG_CHR(r.mp2) == 'g');
}

TEST_F(Frame, PopupMenuSendsTheChosenCommandToItsOwner) {
  HWND client;
  HWND frame = makeStd(&client);
  WinSetWindowPos(frame, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  HWND popup = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 4480);
  ASSERT_NE(popup, 0u);
  EXPECT_EQ(WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 4999), 0u);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_RESOURCE_NOT_FOUND));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(popup, MM_QUERYITEMCOUNT, 0, 0)), 3u);
  EXPECT_FALSE(WinIsWindowVisible(popup));
  pump(hab);
  clearRecs();
  ASSERT_TRUE(WinPopupMenu(client, client, popup, 50, 60, MIT_NONE,
                           PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD));
  EXPECT_TRUE(WinIsWindowVisible(popup));
  EXPECT_EQ(recorded(client, WM_INITMENU).size(), 1u);
  // The menu's bottom-left corner is at the point given.
  POINTL p{0, 0};
  WinMapWindowPoints(popup, client, &p, 1);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 60);
  clickItem(popup, 403);  // disabled: nothing, stays open
  EXPECT_TRUE(WinIsWindowVisible(popup));
  clickItem(popup, 402);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{402}));
  EXPECT_FALSE(WinIsWindowVisible(popup));
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), 0u);
  // The keyboard works it too: down twice and Enter chooses the second item.
  clearRecs();
  WinPopupMenu(client, client, popup, 10, 10, MIT_NONE, PU_KEYBOARD | PU_MOUSEBUTTON1);
  vornTestTypeKey(0, VK_DOWN, 0x50, 0);
  vornTestTypeKey(0, VK_DOWN, 0x50, 0);
  vornTestTypeKey(0, VK_NEWLINE, 0x1c, 0);
  pump(hab);
  EXPECT_EQ(commands(client), (std::vector<USHORT>{402}));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
  EXPECT_FALSE(WinPopupMenu(client, client, client, 0, 0, MIT_NONE, 0));
}

}  // namespace
