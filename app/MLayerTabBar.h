// MLayerTabBar: the strip along the bottom of a workbook window with one tab per page of the
// workbook, the sheet layers first and then the scripts.  The tabs hang from a line in the
// style of notebook tabs, the current page's tab bold and joined to the sheet above it; two
// arrows at the ends scroll through more tabs than fit.  Clicks switch pages (Alt also opens
// the Selection Manager at "Page Settings"); the names come from the model, whose changes
// arrive through the bar's own display interest.
//
// Tabs are numbered by one combined index: layers 0 to n - 1, then scripts n to n + s - 1.
// Pages are layer words: a layer by its index, a script by 0x10000 plus its index.
//
// The table of tab edges has 100 entries: at most 99 tabs are laid out at a time, the last
// entry written being the right edge of the last one.  With 702 layers the arrows scroll.
//
// Main thread only.
#pragma once

#include <functional>

#include "draw/MImage.h"
#include "views/MView.h"

class MDisplayInterest;
class MException;
class MVornModel;
class MWorkbookWindow;

class MLayerTabBar : public MView {
 public:
  static constexpr int EDGES = 100;
  static constexpr int MENU_ID = 4640;
  enum { ARROW_NORMAL = 0, ARROW_PRESSED = 1, ARROW_DISABLED = 2 };
  enum { HIT_LEFT = -1, HIT_RIGHT = -2 };

  MLayerTabBar(MView* parent, MWorkbookWindow* window, MVornModel* model);
  ~MLayerTabBar() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void dropFont(MFont* font, int x, int y) override;
  void setFont(const MFont* font) override;
  void aboutToDestroy() override;
  int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled) override;
  int usesDrawSelf() override;
  int mouse1Down(const MPoint* point, int flags, int& handled) override;
  int mouse1Up(const MPoint* point, int flags, int& handled) override;
  int mouse1Click(const MPoint* point, int flags, int& handled) override;
  int mouse1DoubleClick(const MPoint* point, int flags, int& handled) override;
  int changedSize(MChange* change) override;
  int resetView(MChange* change) override;
  int usesBufferedDraw() override;
  MRESULT winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  virtual void refresh();
  virtual void selectTab(int layerWord);
  virtual void reloadNames();
  virtual int getBarHeight(MDraw* draw);
  virtual void updateArrows(int noRedraw);
  virtual void freeNames();
  virtual int hitTest(int x);
  virtual void layoutTabs();

  // Layer word <-> combined tab index, for n layers.
  static int wordToTab(int word, int layers);
  static int tabToWord(int tab, int layers);

  // The layout of the edges: from tab `first` of `total`, on a bar `width` wide whose height
  // is h, tab t being widthOf(t) wide (truncated) with the font's descent d.  Fills all 100
  // edges and returns the number of tabs that fit completely.
  static int layoutEdges(int first, int total, float width, int h, int descent,
                         const std::function<int(int)>& widthOf, int edges[EDGES]);

  int getCurrentTab() const { return currentTab; }
  int getFirstVisibleTab() const { return firstVisible; }
  int getVisibleTabs() const { return visibleTabs; }
  int getLayerCount() const { return layerCount; }
  int getScriptCount() const { return scriptCount; }
  int getLeftArrowState() const { return leftState; }
  int getRightArrowState() const { return rightState; }
  const int* getEdges() const { return edges; }
  const char* getTabName(int tab) const;

 private:
  void dropInterest();
  void runScript(int scriptIndex, MException* error);
  void scroll(int by);

  MVornModel* model = nullptr;
  MWorkbookWindow* workbookWindow = nullptr;
  MDisplayInterest* interest = nullptr;
  int interestRegistered = 0;
  MBitmapImage leftImages[3];
  MBitmapImage rightImages[3];
  int currentTab = 0;
  int layerCount = 0;
  int scriptCount = 0;
  char** scriptNames = nullptr;
  char** layerNames = nullptr;
  MPoint pressPoint{0, 0};
  int pressFlags = 0;
  int firstVisible = 0;
  int leftState = ARROW_NORMAL;
  int rightState = ARROW_NORMAL;
  int topMargin = 4;
  int textGap = 2;
  int textInset = 5;
  int bottomMargin = 4;
  int arrowCaptured = 0;
  int visibleTabs = 0;
  int edges[EDGES];
};
