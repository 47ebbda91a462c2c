// The status bar on the headless host: pane layout, alignment texts, the message pane's
// progress states, key states by quarter, the busy indicator's frames, dropped fonts kept in
// the profile, and the indicator click that recalculates.
#include "MStatusBar.h"

#include "MWorkbookTestSupport.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "draw/MFormat.h"
#include "draw/MImage.h"

using namespace wbtest;

namespace {

class StatusBarTest : public BarTest {
 protected:
  void SetUp() override {
    BarTest::SetUp();
    bar = new MStatusBar(nullptr);
    bar->setHWND(app);
    MRect r;
    r.set(0, 0, 900, 32);
    bar->setUp(&r, 0, 0);
    pump(hab);
  }
  void TearDown() override {
    bar->cleanUp();
    if (HWND w = bar->getView()) WinDestroyWindow(w);
    delete bar;
    BarTest::TearDown();
  }
  MRect placeOf(MView* v) {
    SWP swp{};
    WinQueryWindowPos(v->getView(), &swp);
    MRect r;
    r.set(static_cast<float>(swp.x), static_cast<float>(swp.y), static_cast<float>(swp.cx),
          static_cast<float>(swp.cy));
    return r;
  }
  // Pels of the pane in pure blue (the progress bar).
  int bluePels(MView* pane) {
    MRect r = placeOf(pane);
    int n = 0;
    for (LONG y = 0; y < static_cast<LONG>(r.height); ++y)
      for (LONG x = 0; x < static_cast<LONG>(r.width); ++x) n += windowPixel(pane->getView(), x, y) == 0x0000FF;
    return n;
  }
  MStatusBar* bar = nullptr;
};

}  // namespace

TEST(StatusBarLayout, PanesSitWhereTheBarsWidthPutsThem) {
  struct Case {
    float width;
    float messageWidth;
  };
  for (Case c : {Case{900, 526}, Case{374, 0}, Case{300, -74}}) {
    MRect R, p[5];
    R.set(0, 0, c.width, 32);
    MStatusBar::paneRects(R, p);
    EXPECT_EQ(p[0].x, 4);
    EXPECT_EQ(p[0].width, 24);
    EXPECT_EQ(p[1].x, 35);
    EXPECT_EQ(p[1].width, c.messageWidth);
    EXPECT_EQ(p[2].x, c.width - 336);
    EXPECT_EQ(p[2].width, 130);
    EXPECT_EQ(p[3].x, c.width - 203);
    EXPECT_EQ(p[3].width, 55);
    EXPECT_EQ(p[4].x, c.width - 145);
    EXPECT_EQ(p[4].width, 141);
    for (int i = 1; i < 5; ++i) {
      EXPECT_EQ(p[i].y, 3);
      EXPECT_EQ(p[i].height, 26);
    }
  }
}

TEST(StatusBarLayout, AlignmentTextsOfBits8To10) {
  const struct {
    uint32_t bits;
    const char* text;
  } cases[] = {{0, "Smart"}, {1, "Left"}, {2, "Right"}, {3, "Center"}, {4, nullptr}, {5, nullptr}, {7, nullptr}};
  for (auto c : cases) {
    const char* t = MStatusBar::alignmentText((c.bits << 8) | 0x400800);
    if (c.text) {
      EXPECT_STREQ(t, c.text);
    } else {
      EXPECT_EQ(t, nullptr) << c.bits;
    }
  }
}

TEST_F(StatusBarTest, PanesAreLaidOutAcrossTheBar) {
  EXPECT_EQ(placeOf(bar->getBitmapPane()).x, 4);
  EXPECT_EQ(placeOf(bar->getMessagePane()).width, 526);
  EXPECT_EQ(placeOf(bar->getKeyStatePane()).x, 900 - 145);
  // A resize places them again.
  WinSetWindowPos(bar->getView(), HWND_TOP, 0, 0, 1000, 32, SWP_SIZE);
  pump(hab);
  EXPECT_EQ(placeOf(bar->getKeyStatePane()).x, 1000 - 145);
  EXPECT_EQ(placeOf(bar->getMessagePane()).width, 626);
}

TEST_F(StatusBarTest, AlignmentAndFontPanesShowTheSelection) {
  MFormat f;
  f.init();
  bar->setAlignment(&f);
  EXPECT_STREQ(bar->getAlignmentPane()->getText(), "Smart");
  f.attributes = (f.attributes & ~0x700u) | (3u << 8);
  bar->setAlignment(&f);
  EXPECT_STREQ(bar->getAlignmentPane()->getText(), "Center");
  f.attributes = (f.attributes & ~0x700u) | (5u << 8);
  bar->setAlignment(&f);
  EXPECT_STREQ(bar->getAlignmentPane()->getText(), "Center");
  MFont font;
  font.init("12.Times Bold");
  bar->setFontName(&font);
  EXPECT_STREQ(bar->getFontPane()->getText(), "12.Times Bold");
}

TEST_F(StatusBarTest, ProgressStartsOnlyAtZeroGrowsAndEndsWithTheMessage) {
  MStatusMessagePane* m = bar->getMessagePane();
  bar->setMessage("Working");
  bar->setProgress(5);  // only 0 starts a bar
  EXPECT_EQ(m->getProgress(), 100);
  EXPECT_STREQ(m->getText(), "Working");
  bar->setProgress(0);
  EXPECT_EQ(m->getProgress(), 0);
  EXPECT_EQ(m->getText(), nullptr);
  bar->setProgress(40);
  pump(hab);
  int at40 = bluePels(m);
  EXPECT_GT(at40, 0);
  bar->setProgress(99);
  pump(hab);
  int at99 = bluePels(m);
  EXPECT_GT(at99, at40);
  // 99 fills the whole inset width: (526 - 4) x (26 - 4).
  EXPECT_EQ(at99, 522 * 22);
  bar->setMessage("again");
  bar->setProgress(-1);
  EXPECT_EQ(m->getProgress(), 100);
  EXPECT_EQ(m->getText(), nullptr);
  pump(hab);
  EXPECT_EQ(bluePels(m), 0);
  // endProgress ends a bar, and leaves a message set while none runs.
  bar->setProgress(0);
  bar->endProgress();
  EXPECT_EQ(m->getProgress(), 100);
  bar->setMessage("The file has been successfully saved.");
  bar->endProgress();
  EXPECT_STREQ(m->getText(), "The file has been successfully saved.");
}

TEST_F(StatusBarTest, SameTextTwiceInvalidatesOnce) {
  MStatusMessagePane* m = bar->getMessagePane();
  pump(hab);
  bar->setMessage("No matches found.");
  RECTL r{};
  EXPECT_TRUE(WinQueryUpdateRect(m->getView(), &r));
  pump(hab);
  bar->setMessage("No matches found.");
  EXPECT_FALSE(WinQueryUpdateRect(m->getView(), &r));
  bar->setMessage(nullptr);
  EXPECT_TRUE(WinQueryUpdateRect(m->getView(), &r));
  pump(hab);
  bar->setMessage(nullptr);
  EXPECT_FALSE(WinQueryUpdateRect(m->getView(), &r));
}

TEST_F(StatusBarTest, KeyStatesInvalidateTheirQuartersAndDrawTheirLabels) {
  MKeyStatePane* k = bar->getKeyStatePane();
  // From no key on (the bar starts with the keyboard's own state).
  int none = 0;
  bar->setKeyStates(&none);
  pump(hab);
  int states = MStatusBar::KEY_INSERT | MStatusBar::KEY_CAPS;
  bar->setKeyStates(&states);
  RECTL r{};
  ASSERT_TRUE(WinQueryUpdateRect(k->getView(), &r));
  // Quarters 0 (INS) and 2 (CAP) of a 141-wide pane.
  EXPECT_EQ(r.xLeft, 0);
  EXPECT_GE(r.xRight, 105);
  pump(hab);
  auto dark = [&](LONG x0, LONG x1) {
    int n = 0;
    for (LONG y = 0; y < 26; ++y)
      for (LONG x = x0; x < x1; ++x) {
        uint32_t p = windowPixel(k->getView(), x, y);
        n += ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
      }
    return n;
  };
  EXPECT_GT(dark(4, 33), 0);    // INS
  EXPECT_EQ(dark(40, 68), 0);   // NUM off
  EXPECT_GT(dark(75, 103), 0);  // CAP
  EXPECT_EQ(dark(110, 137), 0); // END off
  // Only Scroll Lock: nothing shown.
  int scroll = MStatusBar::KEY_SCROLL;
  bar->setKeyStates(&scroll);
  pump(hab);
  EXPECT_EQ(dark(4, 137), 0);
}

// A bar made while the keys are already in a state shows it at once: the keys' states are
// passed on only when they change, and nothing changes for a bar made later.
TEST_F(StatusBarTest, ANewBarShowsTheKeysAsItFindsThem) {
  struct Case {
    BOOL caps;
    LONG insert;
    int want;
  };
  const Case cases[] = {
      {FALSE, 1, MStatusBar::KEY_INSERT},
      {TRUE, 1, MStatusBar::KEY_INSERT | MStatusBar::KEY_CAPS},
      {TRUE, 0, MStatusBar::KEY_CAPS},
      {FALSE, 0, 0},
  };
  LONG insertBefore = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
  for (const Case& c : cases) {
    vornTestSetKeyToggle(VK_CAPSLOCK, c.caps);
    WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, c.insert);
    // The program has looked already: the state is not new to it.
    if (theController) theController->checkKBDState();
    MStatusBar other(nullptr);
    other.setHWND(app);
    MRect r;
    r.set(0, 40, 900, 32);
    other.setUp(&r, 0, 0);
    pump(hab);
    EXPECT_EQ(other.getKeyStatePane()->getKeyStates() & ~MStatusBar::KEY_END, c.want) << c.caps << c.insert;
    other.cleanUp();
    if (HWND w = other.getView()) WinDestroyWindow(w);
  }
  vornTestSetKeyToggle(VK_CAPSLOCK, FALSE);
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, insertBefore);
}

TEST_F(StatusBarTest, TheIndicatorCyclesThroughNineBitmaps) {
  MStatusBitmapPane* p = bar->getBitmapPane();
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(p->getImage(i), nullptr);
    EXPECT_TRUE(p->getImage(i)->isValid()) << "bitmap " << 2050 + i;
  }
  pump(hab);
  uint32_t first = windowPixel(p->getView(), 12, 19);
  bar->animateStep();
  EXPECT_EQ(p->getFrameIndex(), 1);
  pump(hab);
  EXPECT_NE(windowPixel(p->getView(), 12, 19), first);
  for (int i = 0; i < 8; ++i) bar->animateStep();
  EXPECT_EQ(p->getFrameIndex(), 0);
  pump(hab);
  EXPECT_EQ(windowPixel(p->getView(), 12, 19), first);
}

TEST_F(StatusBarTest, ADroppedFontIsKeptUnderThePanesKey) {
  MFont f;
  f.init("14.Courier");
  bar->getFontPane()->dropFont(&f, 3, 3);
  char* stored = getDefault("FONTFONTV", "none", VORN_PROFILE_APPLICATION);
  EXPECT_STREQ(stored, "14.Courier");
  MFree(stored);
  EXPECT_EQ(bar->getFontPane()->getPaneFont().getSize(), 14);
  // The message pane keeps its own key.
  EXPECT_STREQ(bar->getMessagePane()->getKey(), "FONTSTAT");
  MStatusTextPane plain(nullptr, 0, "", 0);
  EXPECT_STREQ(plain.getKey(), "FONTSTAT");
}

TEST_F(StatusBarTest, AClickOnTheIndicatorRecalculatesTheActiveWorkbook) {
  HWND workbook = WinCreateWindow(HWND_DESKTOP, "AppStandIn", "wb", 0, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr,
                                  nullptr);
  // Without an active workbook window nothing is posted.
  ASSERT_TRUE(vornTestClickWindow(bar->getBitmapPane()->getView(), 10, 10, 1, 0));
  pump(hab);
  EXPECT_TRUE(commandsSeen().empty());
  controller->activeWorkbook = workbook;
  ASSERT_TRUE(vornTestClickWindow(bar->getBitmapPane()->getView(), 10, 10, 1, 0));
  pump(hab);
  ASSERT_EQ(commandsSeen().size(), 1u);
  EXPECT_EQ(commandsSeen()[0], 5155);
  // On the bar itself right of x = 32: nothing.
  commandsSeen().clear();
  MPoint far{40, 10};
  int handled = 0;
  bar->mouse1Up(&far, 0, handled);
  pump(hab);
  EXPECT_TRUE(commandsSeen().empty());
  WinDestroyWindow(workbook);
}
