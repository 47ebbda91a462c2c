/*
 * Draws one tab per page with a scroll arrow at each end, and turns mouse clicks into page
 * switches, scrolling or script runs. The names and counts are read from the model; layoutTabs
 * measures them from the first visible tab into the edge table, which hitTest and drawSelf then
 * share, so new names, a new font or a scroll needs a new layout first. A click only asks the
 * workbook window to select a page, and the current tab moves in selectTab. The display interest
 * is registered in setUp and dropped before the window or the bar goes.
 */
#include "MLayerTabBar.h"

#include <cstring>

#include "MWorkbookWindow.h"
#include "MWorkbookWindowSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "model/MInterest.h"
#include "model/MVornModel.h"

namespace {

MColor rgb(uint32_t v) {
  MColor c;
  c.init(v);
  return c;
}

MColor sysColor(LONG which) { return rgb(static_cast<uint32_t>(WinQuerySysColor(HWND_DESKTOP, which, 0)) & 0xFFFFFF); }

// The count must be the one the array was loaded with. The pointer is taken by reference and
// nulled, so a second call for the same array does nothing.
void freeTexts(char**& names, int count) {
  if (!names) return;
  for (int i = 0; i < count; ++i)
    if (names[i]) MFree(names[i]);
  MFree(names);
  names = nullptr;
}

}  // namespace

MLayerTabBar::MLayerTabBar(MView* parentView, MWorkbookWindow* window, MVornModel* m)
    : MView(parentView, MENU_ID, 0), model(m), workbookWindow(window) {
  for (int& e : edges) e = -1;
  if (model) {
    layerNames = model->getLayerNames(&layerCount);
    scriptNames = model->getScriptNames(&scriptCount);
  }
  MFont f;
  f.init("8. Helv");
  MLayerTabBar::setFont(&f);
}

MLayerTabBar::~MLayerTabBar() {
  // The names are freed while layerCount and scriptCount still describe the arrays. The interest
  // is withdrawn from the model before it is deleted, because the model was given its pointer.
  freeNames();
  dropInterest();
  delete interest;
  interest = nullptr;
}

// Several teardown paths end here: cleanUp, aboutToDestroy, winDestroy and the destructor.
// Clearing the flag lets the first one remove the interest and the later ones skip that step.
void MLayerTabBar::dropInterest() {
  if (interestRegistered && model && interest) model->removeInterest(interest);
  interestRegistered = 0;
  if (interest) wbsupport::dropPostedChanges(interest->getWindow());
}

// With 3 layers, the word 0x10001 (second script) becomes tab 1 + 3 = 4, and tabToWord(4, 3) gives
// 0x10001 back. The layer count must be the current one, since adding a layer shifts the script
// tabs.
int MLayerTabBar::wordToTab(int word, int layers) {
  return (word & 0x10000) ? (word & 0xFFFF) + layers : word;
}

int MLayerTabBar::tabToWord(int tab, int layers) { return tab < layers ? tab : ((tab - layers) | 0x10000); }

// The text belongs to the bar and dies with the next reloadNames, so callers must not keep or free
// it. An index outside the loaded pages gives null.
const char* MLayerTabBar::getTabName(int tab) const {
  if (tab < 0) return nullptr;
  if (tab < layerCount) return layerNames ? layerNames[tab] : nullptr;
  if (tab < layerCount + scriptCount) return scriptNames ? scriptNames[tab - layerCount] : nullptr;
  return nullptr;
}

void MLayerTabBar::setUp(const MRect* rect, int style, int) {
  HWND parentHwnd = parent ? parent->getView() : getHWND();
  HWND w = createWindow(parentHwnd, nullptr, static_cast<ULONG>(style), static_cast<long>(rect->x),
                        static_cast<long>(rect->y), static_cast<long>(rect->width),
                        static_cast<long>(rect->height), parentHwnd, HWND_TOP, 0);
  setView(w);
  if (w)
    WinSetWindowPos(w, HWND_TOP, static_cast<LONG>(rect->x), static_cast<LONG>(rect->y),
                    static_cast<LONG>(rect->width), static_cast<LONG>(rect->height),
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
  // Both lists follow the values of ARROW_NORMAL, ARROW_PRESSED and ARROW_DISABLED, because
  // drawSelf uses the arrow state as the index into the images.
  const int left[3] = {SBMP_SBLFARROW, SBMP_SBLFARROWDEP, SBMP_SBLFARROWDIS};
  const int right[3] = {SBMP_SBRGARROW, SBMP_SBRGARROWDEP, SBMP_SBRGARROWDIS};
  for (int i = 0; i < 3; ++i) {
    leftImages[i].loadSystemRes(left[i]);
    rightImages[i].loadSystemRes(right[i]);
  }
  layoutTabs();
  updateArrows(1);
  refresh();
  // Registration comes last, when the window that the interest is built on exists and the first
  // layout is done. The flag prevents a second registration if setUp runs again.
  if (model && w && !interestRegistered) {
    if (!interest) interest = new MDisplayInterest(w);
    model->addInterest(interest);
    interestRegistered = 1;
  }
}

void MLayerTabBar::cleanUp() {
  dropInterest();
  MView::cleanUp();
}

void MLayerTabBar::aboutToDestroy() {
  dropInterest();
  MView::aboutToDestroy();
}

MRESULT MLayerTabBar::winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  // The window goes: the interest stops posting to it first.
  if (hwnd == getView()) dropInterest();
  return MView::winDestroy(hwnd, msg, mp1, mp2, handled);
}

void MLayerTabBar::refresh() {
  reloadNames();
  updateArrows(0);
}

void MLayerTabBar::freeNames() {
  freeTexts(layerNames, layerCount);
  freeTexts(scriptNames, scriptCount);
}

void MLayerTabBar::reloadNames() {
  // The old arrays must go before the counts are zeroed, as freeNames needs the counts to reach
  // each text.
  freeNames();
  layerCount = scriptCount = 0;
  if (model) {
    layerNames = model->getLayerNames(&layerCount);
    scriptNames = model->getScriptNames(&scriptCount);
    // Without an array its count is forced to 0, so that the layout makes no tabs that have no
    // name behind them.
    if (!layerNames) layerCount = 0;
    if (!scriptNames) scriptCount = 0;
  }
  layoutTabs();
}

// The height follows the font: a font 14 high gives 14 + 4 + 4 + 2 = 24. With a caller's draw, its
// own font is restored afterwards; with null, a temporary one does the measuring.
int MLayerTabBar::getBarHeight(MDraw* draw) {
  if (draw) {
    draw->gsave();
    draw->setFont(&font, 0);
    int h = static_cast<int>(draw->getFontHi());
    draw->grestore();
    return h + topMargin + bottomMargin + textGap;
  }
  MDraw measure(0, 0, 1.0f, 0);
  measure.setFont(&font, 0);
  return static_cast<int>(measure.getFontHi()) + topMargin + bottomMargin + textGap;
}

void MLayerTabBar::updateArrows(int noRedraw) {
  int total = layerCount + scriptCount;
  // A pressed arrow stays pressed through a recalculation unless there is nothing left to scroll
  // to. Both states depend on firstVisible and visibleTabs, so the layout has to be up to date.
  leftState = firstVisible == 0 ? ARROW_DISABLED : (leftState == ARROW_PRESSED ? ARROW_PRESSED : ARROW_NORMAL);
  rightState = firstVisible + visibleTabs >= total ? ARROW_DISABLED
                                                   : (rightState == ARROW_PRESSED ? ARROW_PRESSED : ARROW_NORMAL);
  if (!noRedraw) update();
}

// Example: h 24, width 200, descent 3 and five tabs 40 wide. Start is 20, limit 180 and the step
// 40 + 10 + 6 = 56, so the edges are 20, 76, 132 and 188. As 188 passes the limit, the third tab
// does not fit and the result is 2.
int MLayerTabBar::layoutEdges(int first, int total, float width, int h, int descent,
                              const std::function<int(int)>& widthOf, int out[EDGES]) {
  const int inset = 5;
  // The room kept at each end is the side of the square arrow, which drawSelf also computes as the
  // height less 4. The two must change together.
  int start = h - 4;
  int limit = static_cast<int>(width - static_cast<float>(start));
  for (int i = 0; i < EDGES; ++i) out[i] = -1;
  int k = 0;
  int x = start;
  // The last entry is the right edge of the last tab: at most EDGES - 1 tabs.
  while (first + k < total && x < limit && k < EDGES - 1) {
    out[k] = x;
    int w = widthOf(first + k);
    x = x + w + 2 * inset + 2 * descent;
    ++k;
  }
  out[k] = x;
  // On a bar too narrow for any tab the loop never runs and k - 1 would be -1, hence the floor of
  // 0 below.
  int visible = x > limit ? k - 1 : k;
  return visible < 0 ? 0 : visible;
}

void MLayerTabBar::layoutTabs() {
  int total = layerCount + scriptCount;
  // A page removed elsewhere may leave the first tab beyond the last one.
  if (firstVisible > total - 1) firstVisible = total > 0 ? total - 1 : 0;
  if (firstVisible < 0) firstVisible = 0;
  MDraw draw(0, 0, 1.0f, 0);
  // Every tab is measured in bold, the wider style used for the current one, so that switching
  // pages does not move the edges.
  MFont bold = font;
  bold.makeBold(1);
  MRect R;
  getViewRect(&R);
  int h = getBarHeight(&draw);
  draw.setFont(&bold, 0);
  int d = static_cast<int>(draw.getDescent());
  visibleTabs = layoutEdges(firstVisible, total, R.width, h, d,
                            [&](int t) {
                              // A missing name counts as width 0 but still takes an edge entry,
                              // which keeps entry k matched to tab firstVisible + k.
                              const char* name = getTabName(t);
                              float fh = 0, adv = 0;
                              return name ? static_cast<int>(draw.widthOf(name, &fh, &adv)) : 0;
                            },
                            edges);
}

// Answers a combined tab index, or one of the two negative arrow codes. The arrow zones are a full
// bar height wide, slightly more than the drawn arrows.
int MLayerTabBar::hitTest(int x) {
  int h = getBarHeight(nullptr);
  MRect R;
  getViewRect(&R);
  if (x < h) return HIT_LEFT;
  if (static_cast<float>(x) > R.width - static_cast<float>(h)) return HIT_RIGHT;
  int k = 0;
  while (k < visibleTabs && edges[k] < x) ++k;
  // The loop stops at the first edge not left of x, so the tab hit is the one before it. With
  // edges 20, 76, 132 and two visible tabs, x = 100 stops at k = 2 and gives firstVisible + 1.
  if (k < visibleTabs || (k == visibleTabs && k < EDGES && edges[k] > x)) return firstVisible + k - 1;
  // Blank space after the last whole tab counts as the current tab, so a click there selects the
  // page already shown.
  return currentTab;
}

// Takes a layer word, not a tab index. A tab left of the visible range, or beyond it, becomes the
// first visible one; otherwise the scroll position stays.
void MLayerTabBar::selectTab(int layerWord) {
  int t = wordToTab(layerWord, layerCount);
  if (t < firstVisible || t > firstVisible + visibleTabs) firstVisible = t;
  currentTab = t;
  // The names are read again because the page may have just been added or renamed. This also
  // redoes the layout, which updateArrows relies on.
  reloadNames();
  updateArrows(1);
  update();
}

void MLayerTabBar::setFont(const MFont* f) {
  if (!f) return;
  font = *f;
  font.makeBitmap();
  if (workbookWindow) workbookWindow->arrangeViews(-1);
}

void MLayerTabBar::dropFont(MFont* f, int, int) {
  if (!f) return;
  MFont plain = *f;
  // Bold is reserved for marking the current tab and is derived from this font when drawing, so a
  // dropped font loses its own style first.
  plain.makePlain(0);
  plain.makeBitmap();
  setFont(&plain);
  if (workbookWindow) workbookWindow->arrangeViews(-1);
}

int MLayerTabBar::size(int, int, int, int, int&) {
  refresh();
  return 0;
}

int MLayerTabBar::usesDrawSelf() { return 1; }
int MLayerTabBar::usesBufferedDraw() { return 1; }

int MLayerTabBar::mouse1Down(const MPoint* point, int flags, int&) {
  if (!point) return 0;
  pressPoint = *point;
  // The click handler ignores its own flags and uses these, so Shift or Ctrl counts as it was when
  // the button went down.
  pressFlags = flags;
  int hit = hitTest(static_cast<int>(point->x));
  int* state = hit == HIT_LEFT ? &leftState : hit == HIT_RIGHT ? &rightState : nullptr;
  if (state && *state != ARROW_DISABLED) {
    *state = ARROW_PRESSED;
    // Capture brings the release to this bar even when the pointer has left it. The press only
    // changes the picture; the scrolling is done in mouse1Click.
    setCaptureOn(1);
    arrowCaptured = 1;
    update();
  }
  return 0;
}

int MLayerTabBar::mouse1Up(const MPoint*, int, int&) {
  if (arrowCaptured) {
    setCaptureOn(0);
    if (leftState == ARROW_PRESSED)
      leftState = ARROW_NORMAL;
    else if (rightState == ARROW_PRESSED)
      rightState = ARROW_NORMAL;
    update();
  }
  return 0;
}

void MLayerTabBar::scroll(int by) {
  firstVisible += by;
  // The layout comes first: it brings firstVisible back into range and recounts the visible tabs,
  // from which the arrow states follow.
  layoutTabs();
  updateArrows(0);
  update();
}

// Takes an index among the scripts alone, not a combined tab index.
void MLayerTabBar::runScript(int scriptIndex, MException* error) {
  if (!model || !theController) return;
  // The run loads its text from the model by name, so edits still in the open script page have to
  // be stored there first.
  if (workbookWindow) workbookWindow->saveScriptText();
  char* name = model->getScriptName(scriptIndex);
  wbsupport::runNamedScript(model, name, error);
  if (name) MFree(name);
}

int MLayerTabBar::mouse1Click(const MPoint* point, int, int& handled) {
  handled = 1;
  if (!point) return 0;
  int t = hitTest(static_cast<int>(point->x));
  int total = layerCount + scriptCount;
  // The arrow codes are negative and fall through to the scrolling below.
  if (t >= 0 && t < total) {
    int word = tabToWord(t, layerCount);
    if ((word & 0x10000) && (pressFlags & (1 | 4))) {
      // Shift or Ctrl on a script tab runs the script; the page stays.  The run reports its
      // own errors (the controller shows them).
      MLocalException error;
      runScript(word & 0xFFFF, &error);
      return 0;
    }
    // Alt would also open the Selection Manager at "Page Settings"; until that window
    // exists an Alt-click only selects.
    if (workbookWindow) workbookWindow->selectLayer(word);
    return 0;
  }
  if (t == HIT_LEFT && leftState != ARROW_DISABLED)
    scroll(-1);
  else if (t == HIT_RIGHT && rightState != ARROW_DISABLED)
    scroll(1);
  return 0;
}

int MLayerTabBar::mouse1DoubleClick(const MPoint* point, int, int& handled) {
  handled = 1;
  if (!point) return 0;
  int t = hitTest(static_cast<int>(point->x));
  // Only script tabs react, and the tab index less layerCount is the script's own index.
  if (t >= layerCount && t < layerCount + scriptCount) {
    MLocalException error;
    runScript(t - layerCount, &error);
    if (theController) theController->showError(&error);
  }
  return 0;
}

int MLayerTabBar::changedSize(MChange*) {
  refresh();
  update();
  return 0;
}

int MLayerTabBar::resetView(MChange*) {
  if (workbookWindow) {
    MRange r;
    MAddress a1(0, 0, 0);
    r.set(&a1);
    workbookWindow->selectRange(&r);
  }
  reloadNames();
  update();
  return 0;
}

int MLayerTabBar::drawSelf(MDraw* draw, const MRect* updateRect) {
  MRect R;
  getViewRect(&R);
  // After the flip y grows downward, so the tabs hang from the line at topMargin. The arrows
  // further down flip back for their bitmaps.
  draw->flip(R.height);
  if (updateRect) draw->clipRect(updateRect);
  MFont plain = font;
  MFont bold = font;
  bold.makeBold(1);
  draw->setFont(&plain, 1);
  draw->setColor(rgb(0xCCCCCC));
  draw->rectFill(&R, 1);
  int a = static_cast<int>(draw->getFontHi() - draw->getDescent());
  int top = topMargin;
  int yText = top + a + textGap;
  // Both stay 0 when the current tab is scrolled out of sight; the lines drawn last then cross the
  // whole bar without a gap.
  int curE = 0, curX2 = 0;
  for (int k = 0; k < visibleTabs && k < EDGES - 1; ++k) {
    int t = firstVisible + k;
    const char* name = getTabName(t);
    if (!name) continue;
    int e = edges[k];
    // The width is taken in bold to agree with layoutTabs, before the plain font is chosen for
    // tabs other than the current one.
    draw->setFont(&bold, 1);
    float fh = 0, adv = 0;
    int w = static_cast<int>(draw->widthOf(name, &fh, &adv));
    if (t != currentTab) draw->setFont(&plain, 1);
    int d = static_cast<int>(draw->getDescent());
    int xa = static_cast<int>(static_cast<float>(e + d));
    // With e = 20, d = 3 and w = 40, xa is 23, x1 is 73 and x2 is 76, the next edge in the table.
    // That holds only while textInset equals the inset in layoutEdges.
    int x1 = xa + w + 2 * textInset;
    int x2 = x1 + d;
    int yBottom = yText + d;
    draw->setColor(rgb(0));
    draw->beginPath();
    draw->moveTo(static_cast<float>(e), static_cast<float>(top));
    draw->lineTo(static_cast<float>(e), static_cast<float>(yText));
    draw->lineTo(static_cast<float>(xa), static_cast<float>(yBottom));
    draw->lineTo(static_cast<float>(x1), static_cast<float>(yBottom));
    draw->lineTo(static_cast<float>(x2), static_cast<float>(yText));
    draw->lineTo(static_cast<float>(x2), static_cast<float>(top));
    draw->endPath();
    draw->stroke();
    draw->setColor(sysColor(SYSCLR_BUTTONLIGHT));
    draw->rectFill(static_cast<float>(e + 1), static_cast<float>(top), 2, static_cast<float>(yText - top));
    draw->setColor(sysColor(SYSCLR_BUTTONDARK));
    draw->beginPath();
    draw->moveTo(static_cast<float>(e + 1), static_cast<float>(yText));
    draw->lineTo(static_cast<float>(xa), static_cast<float>(yBottom - 1));
    draw->lineTo(static_cast<float>(x1), static_cast<float>(yBottom - 1));
    draw->lineTo(static_cast<float>(x2 - 1), static_cast<float>(yText));
    draw->lineTo(static_cast<float>(x2 - 1), static_cast<float>(top));
    draw->endPath();
    draw->stroke();
    draw->setColor(sysColor(SYSCLR_MENUTEXT));
    draw->showAt(name, static_cast<float>(xa + textInset), static_cast<float>(yText - 2));
    if (t == currentTab) {
      curE = e;
      curX2 = x2;
    }
  }
  int h = getBarHeight(draw);
  int side = h - 4;
  // The saved state confines the second flip to the arrows; the closing lines need the flipped
  // coordinates again.
  draw->gsave();
  draw->flip(R.height);
  MRect src, dst;
  MBitmapImage* l = &leftImages[leftState < 0 || leftState > 2 ? 0 : leftState];
  MBitmapImage* r = &rightImages[rightState < 0 || rightState > 2 ? 0 : rightState];
  l->getBounds(&src);
  dst.set(0, 0, static_cast<float>(side), static_cast<float>(side));
  if (l->isValid()) draw->drawBitmap(l, &src, &dst);
  r->getBounds(&src);
  dst.set(R.width - static_cast<float>(side), 0, static_cast<float>(side), static_cast<float>(side));
  if (r->isValid()) draw->drawBitmap(r, &src, &dst);
  draw->grestore();
  float right = R.x + R.width;
  draw->setColor(rgb(0));
  // The line leaves out the span from curE to curX2, which opens the current tab towards the sheet
  // above.
  draw->line(0, static_cast<float>(top), static_cast<float>(curE), static_cast<float>(top), 1);
  draw->line(static_cast<float>(curX2), static_cast<float>(top), right, static_cast<float>(top), 1);
  draw->setColor(sysColor(SYSCLR_BUTTONDARK));
  draw->line(0, static_cast<float>(top - 1), static_cast<float>(curE), static_cast<float>(top - 1), 1);
  draw->line(static_cast<float>(curX2 - 1), static_cast<float>(top - 1), right, static_cast<float>(top - 1), 1);
  return 1;
}
