// The view base, standard windows and scroll-bar views: creation and positioning, popup
// menus enabled by canExecute, the saved window procedure, dialog items, frame flags,
// minimized and maximized states, and the 16-bit values of the scroll bar.
#include <gtest/gtest.h>

#include <cstring>

#include "ViewTestSupport.h"
#include "pm/dos.h"
#include "pm/winctl.h"
#include "views/MScrollView.h"
#include "views/MWindow.h"

using namespace viewtest;

namespace {

class ViewBaseTest : public ViewTest {};

ULONG beeps() {
  ULONG n = 0;
  VornQueryBeeps(&n, nullptr, nullptr);
  return n;
}

MRESULT plainProc(HWND h, ULONG m, MPARAM a, MPARAM b) { return WinDefWindowProc(h, m, a, b); }
MRESULT otherProc(HWND h, ULONG m, MPARAM a, MPARAM b) { return WinDefWindowProc(h, m, a, b); }

TEST_F(ViewBaseTest, SetUpCutsTheRectangleAndMinusOneXDoesNotActivate) {
  RecordingView* parent = new RecordingView;
  HWND top = bind(parent, 400, 300);
  WinShowWindow(top, TRUE);
  RecordingView* child = new RecordingView(parent, 0);
  MRect r{10.7f, 20.2f, 100.9f, 50.5f};
  child->setUp(&r, 0, 0);
  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(child->getView(), &swp));
  EXPECT_EQ(swp.x, 10);
  EXPECT_EQ(swp.y, 20);
  EXPECT_EQ(swp.cx, 100);
  EXPECT_EQ(swp.cy, 50);
  EXPECT_EQ(WinQueryWindow(child->getView(), QW_PARENT), top);
  MRect got{};
  child->getViewRect(&got);
  EXPECT_EQ(got.width, 100);
  EXPECT_EQ(got.height, 50);
  // Negative x: placed and shown, not activated.
  RecordingView* other = new RecordingView;
  HWND second = bind(other, 50, 50);
  WinSetActiveWindow(HWND_DESKTOP, top);
  MRect off{-1, 5, 30, 30};
  other->setViewPos(&off);
  EXPECT_TRUE(WinIsWindowVisible(second));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), top);
  // Taking the focus is posted and happens when the message is dispatched.
  RecordingView* focused = new RecordingView(parent, 0);
  focused->setUp(&r, 0, 1);
  EXPECT_NE(WinQueryFocus(HWND_DESKTOP), focused->getView());
  drain();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), focused->getView());
  // Nothing invalid: all -1.
  MRect inv{};
  focused->getInvalidRect(&inv);
  EXPECT_EQ(inv.x, -1);
  EXPECT_EQ(inv.width, -1);
}

TEST_F(ViewBaseTest, ASecondSavedProcedureIsRefusedWithSevenBeeps) {
  MView v(nullptr, 0, 0);
  EXPECT_EQ(v.getWinProc(), nullptr);
  v.setWinProc(plainProc);
  ULONG before = beeps();
  v.setWinProc(otherProc);
  EXPECT_EQ(beeps(), before + 7);
  EXPECT_EQ(v.getWinProc(), &plainProc);
}

TEST_F(ViewBaseTest, PopupMenusAreEnabledByCanExecuteAndShownInTheMiddle) {
  // Ids -1 and 0 load no menu: the context menu is then handled with nothing shown.
  for (int id : {-1, 0}) {
    MView v(nullptr, id, 0);
    EXPECT_EQ(v.getMenu(), NULLHANDLE);
    int handled = 0;
    EXPECT_EQ(v.contextMenu(nullptr, handled), 1);
    EXPECT_EQ(handled, 1);
  }
  RecordingView* v = new RecordingView(nullptr, 4608);
  ASSERT_NE(v->getMenu(), NULLHANDLE);
  HWND w = bind(v, 200, 100);
  WinShowWindow(w, TRUE);
  v->enabled = {5575, 4609};
  int handled = 0;
  EXPECT_EQ(v->contextMenu(nullptr, handled), 1);
  EXPECT_EQ(handled, 1);
  HWND menu = v->getMenu();
  auto disabled = [&](int id) {
    return (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
            MIA_DISABLED) != 0;
  };
  EXPECT_FALSE(disabled(5575));
  EXPECT_FALSE(disabled(4609));
  EXPECT_TRUE(disabled(5576));
  EXPECT_TRUE(disabled(5510));
  EXPECT_TRUE(WinIsWindowVisible(menu));
  POINTL p{0, 0};
  WinMapWindowPoints(menu, w, &p, 1);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 50);
  WinShowWindow(menu, FALSE);
  // Submenu items keep their state: the items of 4480's submenus are not touched.
  RecordingView* cells = new RecordingView(nullptr, 4480);
  HWND cw = bind(cells, 300, 300);
  WinShowWindow(cw, TRUE);
  cells->enabled = {4935};
  cells->contextMenu(nullptr, handled);
  HWND cm = cells->getMenu();
  EXPECT_FALSE((LONGFROMMR(WinSendMsg(cm, MM_QUERYITEMATTR, MPFROM2SHORT(5185, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                MIA_DISABLED) != 0);
  EXPECT_TRUE((LONGFROMMR(WinSendMsg(cm, MM_QUERYITEMATTR, MPFROM2SHORT(5156, TRUE), MPFROMSHORT(MIA_DISABLED))) &
               MIA_DISABLED) != 0);
  WinShowWindow(cm, FALSE);
}

TEST_F(ViewBaseTest, DroppedFontsAndColoursReachTheViewAtTheDropPoint) {
  RecordingView* frame = new RecordingView;
  HWND app = bind(frame, 400, 300);
  RecordingView* v = new RecordingView(frame, 0);
  MRect r{50, 60, 100, 100};
  v->setUp(&r, 0, 0);
  controller->appFrame = app;
  controller->dropPoint = POINTL{70, 90};
  v->calls.clear();
  WinSetPresParam(v->getView(), PP_FONTNAMESIZE, 8, const_cast<char*>("12.Helv"));
  ULONG blue = 0x0000FF;
  WinSetPresParam(v->getView(), PP_BACKGROUNDCOLOR, 4, &blue);
  // A font text longer than the 100 bytes read is cut there and still terminated.
  std::string longName = "10." + std::string(150, 'Q');
  WinSetPresParam(v->getView(), PP_FONTNAMESIZE, static_cast<ULONG>(longName.size() + 1), longName.data());
  ASSERT_EQ(v->calls.size(), 3u);
  EXPECT_EQ(v->calls[0], "dropFont 12.Helvetica 20,30");  // the MFont of "12.Helv"
  EXPECT_EQ(v->calls[1], "dropBackground 255 20,30");
  EXPECT_EQ(v->calls[2].rfind("dropFont 10.QQQ", 0), 0u) << v->calls[2];
  EXPECT_LE(v->calls[2].size(), std::string("dropFont ").size() + 100 + 6);
}

TEST_F(ViewBaseTest, DialogItemsReadAndWriteTheirControls) {
  RecordingView* v = new RecordingView;
  HWND w = bind(v, 200, 200);
  HWND entry = WinCreateWindow(w, WC_ENTRYFIELD, "hello world", WS_VISIBLE, 0, 0, 100, 20, w, HWND_TOP, 11,
                               nullptr, nullptr);
  ASSERT_NE(entry, NULLHANDLE);
  char small[6];
  EXPECT_EQ(v->getItemText(11, small, static_cast<int>(sizeof small)), 5);
  EXPECT_STREQ(small, "hello");
  v->setItemValue(11, 2.5);
  EXPECT_EQ(v->getItemValue(11), 2.5);
  v->setItemText(11, "abc");
  EXPECT_EQ(v->getItemValue(11), 0.0);
  v->setItemText(11, nullptr);
  char text[20];
  EXPECT_EQ(v->getItemText(11, text, static_cast<int>(sizeof text)), 0);
  EXPECT_STREQ(text, "");
  int ids[3] = {21, 22, 23};
  for (int i = 0; i < 3; ++i)
    WinCreateWindow(w, WC_BUTTON, "r", WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 30 + 20 * i, 50, 20, w, HWND_TOP,
                    static_cast<ULONG>(ids[i]), nullptr, nullptr);
  EXPECT_EQ(v->getRadioValue(3, ids), 0);
  v->setRadioValue(2, 3, ids);
  EXPECT_EQ(v->getRadioValue(3, ids), 2);
  EXPECT_EQ(v->getButtonValue(21), 0);
  int values[3] = {5, 7, 9};
  EXPECT_EQ(v->itemNumFromList(9, 3, values), 2);
  EXPECT_EQ(v->itemNumFromList(8, 3, values), 0);
}

TEST_F(ViewBaseTest, StandardWindowsFlagsStatesAndCleanUp) {
  MWindow* plain = new MWindow;
  HWND frame = plain->createWindow(HWND_DESKTOP, const_cast<char*>("Plain"), 0, 0, 0, 0, 0, 0, 0, -1);
  ASSERT_NE(frame, NULLHANDLE);
  windows.push_back(frame);
  EXPECT_EQ(WinWindowFromID(frame, FID_MENU), NULLHANDLE);
  EXPECT_NE(WinWindowFromID(frame, FID_TITLEBAR), NULLHANDLE);
  EXPECT_EQ(plain->getClientWindow(), WinWindowFromID(frame, FID_CLIENT));
  EXPECT_EQ(MWindow::isVornWindow(frame), 1);
  EXPECT_EQ(MWindow::isVornWindow(plain->getClientWindow()), 1);
  EXPECT_NE(plain->getWinProc(), nullptr);
  MRect r{10, 10, 200, 150};
  plain->setWindowPosition(&r, 0, 0, 0);
  EXPECT_FALSE(WinIsWindowVisible(frame));
  plain->setWindowPosition(&r, 1, 1, 1);
  EXPECT_TRUE(WinIsWindowVisible(frame));
  EXPECT_NE(MWindow::isWindowMaximized(plain->getClientWindow()), 0);
  EXPECT_EQ(MWindow::isWindowMinimized(plain->getClientWindow()), 0);
  plain->setWindowPosition(&r, 0, 1, -1);
  EXPECT_NE(MWindow::isWindowMinimized(frame), 0);
  EXPECT_NE(MWindow::isWindowMinimized(plain->getClientWindow()), 0);
  MWindow::restoreWindow(frame);
  EXPECT_EQ(MWindow::isWindowMinimized(frame), 0);
  // A window with identifier 0 counts as minimized whatever its style.
  RecordingView* idZero = new RecordingView;
  HWND z = bind(idZero);
  EXPECT_EQ(MWindow::isWindowMinimized(z), 1);
  plain->setWindowTitle("Renamed");
  char title[32];
  WinQueryWindowText(frame, sizeof title, title);
  EXPECT_STREQ(title, "Renamed");
  // Clean-up unbinds both windows and reports the frame.
  plain->cleanUp();
  EXPECT_EQ(MWindow::isVornWindow(frame), 0);
  EXPECT_EQ(controller->framesClosed, std::vector<HWND>({frame}));
  WinDestroyWindow(frame);
  delete plain;

  // An object without a frame: only the client's word is cleared, nothing reported.
  MWindow* bare = new MWindow;
  RecordingView tmp;
  HWND client = bind(&tmp);
  bare->setClientWindow(client);
  WinSetWindowPtr(client, 0, bare);
  bare->cleanUp();
  EXPECT_EQ(MWindow::isVornWindow(client), 0);
  EXPECT_EQ(controller->framesClosed.size(), 1u);
  delete bare;
  WinDestroyWindow(client);

  // A frame with resources of id 1000 carries a menu (the test program's resource 1000).
  MWindow* full = new MWindow;
  HWND f2 = full->createWindow(HWND_DESKTOP, const_cast<char*>("Full"), 0, 0, 0, 0, 0, 0, 0, 1000);
  windows.push_back(f2);
  ASSERT_NE(f2, NULLHANDLE);
  EXPECT_NE(WinWindowFromID(f2, FID_MENU), NULLHANDLE);
  // Destroying the still-bound frame ends the object.
  WinDestroyWindow(f2);
  EXPECT_FALSE(WinIsWindow(hab, f2));
}

TEST_F(ViewBaseTest, ScrollBarsKeepSixteenBitValuesAndPaintThemselves) {
  RecordingView* parent = new RecordingView;
  HWND top = bind(parent, 300, 300);
  WinShowWindow(top, TRUE);
  for (int orientation : {0, 2, -1, 1}) {
    MScrollView* s = new MScrollView(parent, orientation);
    MRect r{0.9f, 0, 200, 16};
    s->setUp(&r, 0, 0);
    HWND bar = s->getView();
    ASSERT_NE(bar, NULLHANDLE);
    EXPECT_FALSE(WinIsWindowVisible(bar));
    ULONG style = WinQueryWindowULong(bar, QWL_STYLE);
    EXPECT_EQ((style & SBS_VERT) != 0, orientation == 1) << orientation;
    // Only the low 16 bits of each value reach the control.
    s->setRange(0x10000, 0x10000 * 3 + 30000, 0x20000 + 20000);
    int first = -1, last = -1;
    s->getRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 30000);
    EXPECT_EQ(s->getPosition(), 20000);
    s->setPosition(100);
    EXPECT_EQ(s->getPosition(), 100);
    // The answers are read as unsigned halves: the control's -1 reads as 65535.
    s->setRange(0, 0xFFFF, 0);
    s->getRange(first, last);
    EXPECT_EQ(first, 65535);
    EXPECT_EQ(last, 0);
    s->setThumbSize(10, 0x10000 + 500);
    MRect show{0, 0, 200, 16};
    s->setViewPos(&show);
    EXPECT_TRUE(WinIsWindowVisible(bar));
  }
  drain();  // the bars paint themselves; drawSelf would fill grey and is never reached
}

}  // namespace
