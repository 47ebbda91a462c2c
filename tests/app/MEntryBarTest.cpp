// The entry bar with a workbook window on the headless host: the location width measured on
// its sample, texts that repaint only when they change, the location box's Go To, dropped
// fonts, and the edit line that goes with a change of workbook window.
#include "MEntryBar.h"

#include "MWorkbookTestSupport.h"
#include "MWorkbookWindow.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "draw/MDraw.h"
#include "views/MEditView.h"
#include "views/MVornView.h"

using namespace wbtest;

namespace {

// Copies the text and frees the original, so the caller must own the pointer and not use it again.
// Null becomes "<null>", which makes a failed comparison readable instead of constructing a string
// from null.
std::string take(char* t) {
  std::string s = t ? t : "<null>";
  if (t) MFree(t);
  return s;
}

// Works out the expected width independently of the bar. The cast comes after the 18 is added and
// drops the fraction: a text 80.6 wide gives 98.
int measured(const MFont& f, const char* text) {
  MDraw d(0, 0, 1.0f, 0);
  d.setFont(&f, 0);
  float h = 0, a = 0;
  return static_cast<int>(d.widthOf(text, &h, &a) + 18);
}

class EntryBarTest : public ModelTest {
 protected:
  // The bar and the workbook window are set up but not joined; each test calls setWorkbookWindow
  // itself, so the state without a window can be tested too.
  void SetUp() override {
    ModelTest::SetUp();
    bar = new MEntryBar(nullptr);
    bar->setHWND(app);
    MRect r;
    r.set(0, 260, 900, 32);
    bar->setUp(&r, 0, 0);
    window = new MWorkbookWindow(model);
    MRect wr;
    wr.set(10, 10, 500, 200);
    window->setUp(&wr, 0, 0);
    pump(hab);
  }
  // The bar lets go of the workbook window before that window closes. The frame handle is fetched
  // before closeNow(), because the window object is not touched after that call.
  void TearDown() override {
    bar->setWorkbookWindow(nullptr);
    bar->cleanUp();
    if (HWND w = bar->getView()) WinDestroyWindow(w);
    delete bar;
    HWND frame = window->getFrameWindow();
    window->closeNow();
    WinDestroyWindow(frame);
    ModelTest::TearDown();
  }
  // Tells whether the pending update area spans r from left to right, with one pixel of slack at
  // each end. For x 6 and width 80 it must reach from 7 or less to 85 or more. Height is not
  // compared, and a wider area also passes.
  bool invalidated(const MRect& r) {
    RECTL u{};
    if (!WinQueryUpdateRect(bar->getView(), &u)) return false;
    return u.xLeft <= static_cast<LONG>(r.x) + 1 && u.xRight >= static_cast<LONG>(r.x + r.width) - 1;
  }
  MEntryBar* bar = nullptr;
  MWorkbookWindow* window = nullptr;
};

}  // namespace

TEST(EntryBarSample, LayersGetTheWidestAddressScriptsOnlyTheirName) {
  EXPECT_EQ(take(MEntryBar::locationSample("Q4", 0)), "[Q4]WWW99999");
  EXPECT_EQ(take(MEntryBar::locationSample("Init", 1)), "[Init]");
}

TEST_F(EntryBarTest, LocationWidthIsTheSampleInTheLocationFontPlus18) {
  // 64 is the width before anything has been measured.
  EXPECT_EQ(bar->getLocationWidth(), 64);
  bar->updateLocationWidth();  // no workbook window: nothing
  EXPECT_EQ(bar->getLocationWidth(), 64);
  bar->setWorkbookWindow(window);
  bar->updateLocationWidth();
  EXPECT_EQ(bar->getLocationWidth(), measured(bar->getLocationFont(), "[A]WWW99999"));
  MRect loc;
  bar->getLocationRect(&loc);
  // The location box is inset by 6 on both sides, hence the 12 taken off its width. The contents
  // start at the full location width and stop 4 short of the right edge: with a location width of
  // 100 they are 796 wide.
  EXPECT_EQ(loc.x, 6);
  EXPECT_EQ(loc.width, static_cast<float>(bar->getLocationWidth() - 12));
  MRect c, v;
  v.set(0, 0, 900, 32);
  bar->getContentsRect(&c, &v);
  EXPECT_EQ(c.x, static_cast<float>(bar->getLocationWidth()));
  EXPECT_EQ(c.width, 900.0f - static_cast<float>(bar->getLocationWidth()) - 4);
  EXPECT_EQ(c.height, 24.0f);
}

TEST_F(EntryBarTest, SameTextTwiceRepaintsOnce) {
  pump(hab);
  MRect loc;
  bar->getLocationRect(&loc);
  bar->setLocationText("B3");
  EXPECT_TRUE(invalidated(loc));
  // The first change must be painted before the text is set again, or its update area would still
  // be pending and look like a second repaint.
  pump(hab);
  bar->setLocationText("B3");
  EXPECT_FALSE(invalidated(loc));
  bar->setContentsText(nullptr);
  RECTL u{};
  EXPECT_FALSE(WinQueryUpdateRect(bar->getView(), &u));  // null after null
  bar->setContentsText("=B2*2");
  EXPECT_TRUE(WinQueryUpdateRect(bar->getView(), &u));
  EXPECT_STREQ(bar->getContentsText(), "=B2*2");
}

TEST_F(EntryBarTest, TheLocationBoxOpensGoTo) {
  bar->setWorkbookWindow(window);
  bar->updateLocationWidth();
  struct Case {
    float x, y;
    bool opens;
  };
  // The points probe the edges of the box: 8 left of the location width is still inside, y 28 hits
  // while 29 misses, and x 3 lies in the left margin. The last point falls on the contents.
  const Case cases[] = {{10, 10, true},
                        {static_cast<float>(bar->getLocationWidth() - 8), 28, true},
                        {10, 29, false},
                        {3, 10, false},
                        {static_cast<float>(bar->getLocationWidth() + 20), 10, false}};
  // Go To runs modally: a timer answers it with Esc and notes that it was up.
  static int opened;
  static HWND feederWindow;
  // A window procedure is a plain function and cannot capture locals, so the counter it raises is
  // static. It runs from within mouse1Click, while Go To waits for messages.
  struct Feeder {
    static MRESULT proc(HWND h, ULONG m, MPARAM a, MPARAM b) {
      if (m == WM_TIMER) {
        HWND active = WinQueryActiveWindow(HWND_DESKTOP);
        char title[80] = {};
        if (active) WinQueryWindowText(active, sizeof title, title);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. With no active window the title stays empty and nothing is dismissed.
        if (std::string(title).rfind("Goto", 0) == 0) {
          ++opened;
          WinDismissDlg(active, 2);
        }
        return 0;
      }
      return WinDefWindowProc(h, m, a, b);
    }
  };
  WinRegisterClass(hab, "GotoFeeder", Feeder::proc, 0, 0);
  feederWindow = WinCreateWindow(HWND_OBJECT, "GotoFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
  WinStartTimer(hab, feederWindow, 1, 1);
  for (const Case& c : cases) {
    opened = 0;
    MPoint p{c.x, c.y};
    int handled = 0;
    // Returns only after Go To has been dismissed, so the count is final when it is checked.
    bar->mouse1Click(&p, 0, handled);
    EXPECT_EQ(opened, c.opens ? 1 : 0) << c.x << "," << c.y;
  }
  WinStopTimer(hab, feederWindow, 1);
  WinDestroyWindow(feederWindow);
}

TEST_F(EntryBarTest, DroppedFontsGoToThePartTheyFellOn) {
  bar->setWorkbookWindow(window);
  bar->updateLocationWidth();
  int before = bar->getLocationWidth();
  MFont big;
  big.init("18.Times");
  // x 5 is left of the box itself, which starts at 6, yet the drop still counts for the location.
  bar->dropFont(&big, 5, 10);
  EXPECT_EQ(bar->getLocationFont().getSize(), 18);
  EXPECT_EQ(bar->getContentsFont().getSize(), 10);
  EXPECT_NE(bar->getLocationWidth(), before);
  // The "-" fallback would show up here if the font had not been saved.
  EXPECT_EQ(take(getDefault("FONTLOCA", "-", VORN_PROFILE_APPLICATION)), "18.Times");
  MFont small;
  small.init("9.Courier");
  // The location width is read again because the first drop changed it; the value in before would
  // no longer mark where the contents begin.
  bar->dropFont(&small, bar->getLocationWidth() + 50, 10);
  EXPECT_EQ(bar->getContentsFont().getSize(), 9);
  EXPECT_EQ(bar->getLocationFont().getSize(), 18);
  EXPECT_EQ(take(getDefault("FONTFORM", "-", VORN_PROFILE_APPLICATION)), "9.Courier");
}

TEST_F(EntryBarTest, AnotherWorkbookWindowEndsTheEditLine) {
  bar->setWorkbookWindow(window);
  MEditString* edit = window->getSheetView()->getEditString();
  bar->startEdit(edit);
  ASSERT_NE(bar->getEditView(), nullptr);
  // The handle is kept because the edit view is gone after the change of window, and only the
  // handle can then show that its window was destroyed.
  HWND line = bar->getEditView()->getView();
  ASSERT_TRUE(WinIsWindow(hab, line));
  bar->startEdit(edit);  // one at a time
  // A single detach must remove the line even though startEdit was called twice.
  bar->setWorkbookWindow(nullptr);
  EXPECT_EQ(bar->getEditView(), nullptr);
  EXPECT_FALSE(WinIsWindow(hab, line));
}
