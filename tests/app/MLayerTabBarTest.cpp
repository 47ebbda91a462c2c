// The layer tab bar: its edge layout (never past its 100 edges, 702 layers scrolled with the
// arrows), the hit test, page words, tab selection and scrolling, clicks, and renames made
// through the model that reach its tabs through its display interest.
#include "MLayerTabBar.h"

#include <chrono>
#include <thread>

#include "MWorkbookTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "model/MVornModel.h"

using namespace wbtest;

namespace {

MSelection a1() {
  MSelection s;
  s.init();
  s.current.set(0, 0, 0);
  MAddress a(0, 0, 0);
  s.range.init(&a);
  return s;
}

class TabBarTest : public ModelTest {
 protected:
  void TearDown() override {
    if (bar) {
      bar->cleanUp();
      if (HWND w = bar->getView()) WinDestroyWindow(w);
      delete bar;
    }
    ModelTest::TearDown();
  }
  void makeBar(float width) {
    bar = new MLayerTabBar(nullptr, nullptr, model);
    bar->setHWND(app);
    MRect r;
    r.set(0, 0, width, 30);
    bar->setUp(&r, 0, 0);
    pump(hab);
  }
  void addLayers(int n) {
    MSelection s = a1();
    for (int i = 0; i < n; ++i) {
      MLocalException e;
      model->addLayer(0, &e, &s);
      ASSERT_EQ(e.getErrorCode(), 0);
    }
    s.free();
  }
  void addScript(const char* name) {
    MSelection s = a1();
    model->setScript(name, "say 1", -1, 0, &s);
    s.free();
  }
  // Waits until the bar's display interest has brought the model's change in.
  bool settles(const std::function<bool()>& done) { return eventually(hab, done); }
  MLayerTabBar* bar = nullptr;
};

}  // namespace

TEST(TabLayout, EdgesFollowTheNameWidthsAndNeverPassTheTable) {
  struct Case {
    const char* what;
    int first, total;
    float width;
    int nameWidth;
    int visible;
    int lastEdgeIndex;
  };
  // h 20: the first edge is at 16, limit = width - 16; each tab is w + 10 + 2d (d 3) wide.
  const Case cases[] = {
      {"three fit", 0, 3, 400, 20, 3, 3},
      {"the last is cut", 0, 20, 200, 20, 4, 5},
      {"702 narrow tabs: 99 at most", 0, 702, 100000, 4, 99, 99},
      {"from the 700th", 700, 702, 400, 20, 2, 2},
      {"none", 0, 0, 400, 20, 0, 0},
      {"a bar too narrow for any", 0, 5, 20, 20, 0, 0},
  };
  for (const Case& c : cases) {
    int edges[MLayerTabBar::EDGES + 4];
    for (int& e : edges) e = 12345;
    int visible = MLayerTabBar::layoutEdges(c.first, c.total, c.width, 20, 3, [&](int) { return c.nameWidth; }, edges);
    EXPECT_EQ(visible, c.visible) << c.what;
    EXPECT_EQ(edges[0], 16) << c.what;
    for (int k = 1; k <= c.lastEdgeIndex; ++k) EXPECT_EQ(edges[k] - edges[k - 1], c.nameWidth + 16) << c.what << k;
    for (int k = c.lastEdgeIndex + 1; k < MLayerTabBar::EDGES; ++k) EXPECT_EQ(edges[k], -1) << c.what << k;
    // Nothing beyond the table's 100 entries was touched.
    for (int k = MLayerTabBar::EDGES; k < MLayerTabBar::EDGES + 4; ++k) EXPECT_EQ(edges[k], 12345) << c.what;
  }
}

TEST(TabLayout, PageWordsAndTabIndices) {
  // 3 layers, 2 scripts.
  EXPECT_EQ(MLayerTabBar::wordToTab(2, 3), 2);
  EXPECT_EQ(MLayerTabBar::wordToTab(0x10000, 3), 3);
  EXPECT_EQ(MLayerTabBar::wordToTab(0x10001, 3), 4);
  EXPECT_EQ(MLayerTabBar::tabToWord(3, 3), 0x10000);
  EXPECT_EQ(MLayerTabBar::tabToWord(4, 3), 0x10001);
  EXPECT_EQ(MLayerTabBar::tabToWord(1, 3), 1);
}

TEST_F(TabBarTest, ThreeLayersAndTwoScriptsGiveFiveTabs) {
  addLayers(2);
  addScript("Init");
  addScript("Close");
  makeBar(600);
  EXPECT_EQ(bar->getLayerCount(), 3);
  EXPECT_EQ(bar->getScriptCount(), 2);
  EXPECT_EQ(bar->getVisibleTabs(), 5);
  EXPECT_STREQ(bar->getTabName(0), "A");
  EXPECT_STREQ(bar->getTabName(3), "Init");
  bar->selectTab(0x10001);
  EXPECT_EQ(bar->getCurrentTab(), 4);
  // The hit test: arrows at both ends (h wide), tabs by their left edges, the current tab
  // right of the last one.
  int h = bar->getBarHeight(nullptr);
  EXPECT_EQ(bar->hitTest(0), MLayerTabBar::HIT_LEFT);
  EXPECT_EQ(bar->hitTest(h - 1), MLayerTabBar::HIT_LEFT);  // the 4 pels right of the image too
  EXPECT_EQ(bar->hitTest(599), MLayerTabBar::HIT_RIGHT);
  const int* e = bar->getEdges();
  EXPECT_EQ(bar->hitTest(e[0] + 2 < h ? h : e[0] + 2), 0);
  EXPECT_EQ(bar->hitTest(e[3] + 2), 3);
  EXPECT_EQ(bar->hitTest(e[5] + 20), 4);  // past the last tab: the current one
  // Arrows: the left one disabled at the first tab, the right one when the last fits.
  EXPECT_EQ(bar->getLeftArrowState(), MLayerTabBar::ARROW_DISABLED);
  EXPECT_EQ(bar->getRightArrowState(), MLayerTabBar::ARROW_DISABLED);
}

TEST_F(TabBarTest, SevenHundredTwoTabsScrollWithTheArrows) {
  // The most a workbook holds: 701 layers, and a script after them.
  addLayers(700);
  addScript("Last");
  ASSERT_EQ(model->getLayerCount(), 701);
  makeBar(800);
  int visible = bar->getVisibleTabs();
  ASSERT_GT(visible, 0);
  ASSERT_LT(visible, 702);
  EXPECT_EQ(bar->getRightArrowState(), MLayerTabBar::ARROW_NORMAL);
  int handled = 0;
  MPoint right{795, 10};
  bar->mouse1Down(&right, 0, handled);
  EXPECT_EQ(bar->getRightArrowState(), MLayerTabBar::ARROW_PRESSED);
  bar->mouse1Up(&right, 0, handled);
  bar->mouse1Click(&right, 0, handled);
  EXPECT_EQ(bar->getFirstVisibleTab(), 1);
  EXPECT_EQ(bar->getLeftArrowState(), MLayerTabBar::ARROW_NORMAL);
  // Selecting the last tab scrolls it into view; the right arrow is then disabled.
  bar->selectTab(0x10000);
  EXPECT_EQ(bar->getFirstVisibleTab(), 701);
  EXPECT_EQ(bar->getRightArrowState(), MLayerTabBar::ARROW_DISABLED);
  // A tab right of the visible ones becomes the first; one at first + visible does not.
  bar->selectTab(0);
  int v = bar->getVisibleTabs();
  bar->selectTab(v);
  EXPECT_EQ(bar->getFirstVisibleTab(), 0);
  bar->selectTab(v + 1);
  EXPECT_EQ(bar->getFirstVisibleTab(), v + 1);
  // A press on a disabled arrow does nothing.
  bar->selectTab(0);
  MPoint left{2, 10};
  bar->mouse1Down(&left, 0, handled);
  EXPECT_EQ(bar->getLeftArrowState(), MLayerTabBar::ARROW_DISABLED);
  bar->mouse1Click(&left, 0, handled);
  EXPECT_EQ(bar->getFirstVisibleTab(), 0);
}

TEST_F(TabBarTest, ARenameThroughTheModelRepaintsItsTab) {
  addLayers(1);
  makeBar(600);
  MSelection s = a1();
  model->setLayerName(1, "Sales", 0, &s);
  s.free();
  ASSERT_TRUE(settles([&] { return bar->getTabName(1) && std::string(bar->getTabName(1)) == "Sales"; }));
  // A layer added elsewhere shows too.
  addLayers(1);
  ASSERT_TRUE(settles([&] { return bar->getLayerCount() == 3; }));
}

TEST_F(TabBarTest, DroppingABoldFontLeavesAPlainOne) {
  makeBar(600);
  MFont big;
  big.init("20.Helvetica Bold");
  bar->dropFont(&big, 10, 10);
  EXPECT_FALSE(bar->getFont()->isBold());
  EXPECT_EQ(bar->getFont()->getSize(), 20);
}

TEST_F(TabBarTest, DrawsTheCurrentTabJoinedToTheSheet) {
  addLayers(2);
  makeBar(600);
  bar->selectTab(1);
  pump(hab);
  // Under the current tab the line the tabs hang from is open; under the others it is black.
  const int* e = bar->getEdges();
  int top = 30 - 4;  // y = 4 from the top edge (the drawing's y axis runs downward)
  EXPECT_EQ(windowPixel(bar->getView(), e[0] + 6, top), 0x000000u);
  EXPECT_EQ(windowPixel(bar->getView(), e[0] + 6, top + 1), 0x808080u);
  EXPECT_EQ(windowPixel(bar->getView(), e[1] + 8, top), 0xCCCCCCu);
  EXPECT_EQ(windowPixel(bar->getView(), e[1] + 8, top + 1), 0xCCCCCCu);
}
