/*
 * Ties a sheet view and two scroll bars to one model inside a single window. setUp builds the
 * window and its children and then registers for the model's changes; changedSize, resetView and
 * winUpdateSheet answer with layout, repainting and new bar settings. Scroll commands run the
 * other way: Axis picks the new first row or column, the sheet's anchor moves there, and
 * updateSpecScroller works out the bar again from that anchor. The child pointers are null before
 * setUp and after aboutToDestroy, so forwarding methods test for the sheet first. Teardown starts
 * with dropInterest, so the model stops posting before the children go.
 */
#include "views/MVornView.h"

#include <cstring>

#include "base/MAddress.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "draw/MGraphSettings.h"
#include "model/MInterest.h"
#include "model/MVornModel.h"
#include "views/MScrollView.h"
#include "views/MSheetView.h"
#include "pm/winctl.h"
#include "views/MViewSupport.h"

namespace {

// True for the messages whose first parameter is an MChange that the receiver must free. Other
// codes in the same range carry something else, such as the plain layer number in WM_USER + 8, and
// must not be deleted as a pointer.
bool isChangeMessage(ULONG msg) {
  return msg == WM_USER + 1 || msg == WM_USER + 3 || msg == WM_USER + 5 || msg == WM_USER + 6 ||
         msg == WM_USER + 11;
}

// A child's size never goes below 0, so a window shrunk to nothing still lays out.
float atLeastZero(float v) { return v < 0 ? 0 : v; }

}  // namespace

MVornView::MVornView(MView* parentView, MVornModel* m) : MView(parentView, 0, 0), model(m) {}

// Children that went through aboutToDestroy are already null here, so only those still held are
// deleted. The interest has to leave the model before it is freed, and interestRegistered keeps it
// from being removed twice when dropInterest ran earlier.
MVornView::~MVornView() {
  delete sheetView;
  delete vertScroller;
  delete horzScroller;
  if (interest != nullptr && interestRegistered != 0 && model != nullptr) model->removeInterest(interest);
  delete interest;
}

void MVornView::setUp(const MRect* r, int id, int sheetArg) {
  parentWindow = getParent() != nullptr ? getParent()->getView() : getHWND();
  long x = truncToLong(r->x), y = truncToLong(r->y), cx = truncToLong(r->width), cy = truncToLong(r->height);
  HWND w = createWindow(parentWindow, nullptr, 0, x, y, cx, cy, parentWindow, HWND_TOP, id);
  setView(w);
  // Size handling may run from here on while the children are still null; arrangeViews skips the
  // ones that do not exist yet.
  WinSetWindowPos(w, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
  // A placeholder that only gets the child windows created; arrangeViews below gives them their
  // real places.
  MRect provisional{20, 20, 16, 16};
  sheetView = new MSheetView(this, model, this);
  sheetView->setUp(&provisional, 0, sheetArg);
  vertScroller = new MScrollView(this, 1);
  vertScroller->setUp(&provisional, 0, 0);
  horzScroller = new MScrollView(this, 0);
  horzScroller->setUp(&provisional, 0, 0);
  arrangeViews();
  // Registration comes last, so that a change can only be posted once the window and all three
  // children exist. Without a window there is nothing to post to, and the interest stays null.
  if (model != nullptr && w != NULLHANDLE) {
    interest = new MDisplayInterest(w);
    interestWindow = w;
    model->addInterest(interest);
    interestRegistered = 1;
  }
}

// May be called repeatedly, as both cleanUp and aboutToDestroy do: the flag limits removal to
// once, and a second pass over the queue just takes what is left. The interest object itself lives
// on until the destructor.
void MVornView::dropInterest() {
  if (interest != nullptr && interestRegistered != 0 && model != nullptr) {
    model->removeInterest(interest);
    interestRegistered = 0;
  }
  // Nothing posts to the window any more; what it posted before is taken off the queue.
  if (interestWindow != NULLHANDLE && theHAB != NULLHANDLE) {
    QMSG q{};
    // Every message in the range is taken off the queue, but only those that own a change set have
    // their parameter freed.
    while (WinPeekMsg(theHAB, &q, interestWindow, WM_USER + 1, WM_USER + 11, PM_REMOVE))
      if (isChangeMessage(q.msg)) delete static_cast<MChange*>(q.mp1);
  }
}

void MVornView::cleanUp() {
  dropInterest();
  if (sheetView != nullptr) sheetView->cleanUp();
  if (vertScroller != nullptr) vertScroller->cleanUp();
  if (horzScroller != nullptr) horzScroller->cleanUp();
  MView::cleanUp();
}

// Each member is cleared before its child is told to go, so a call that comes back into this view
// during the child's teardown finds null, and the destructor does not delete that child again.
void MVornView::aboutToDestroy() {
  dropInterest();
  if (sheetView != nullptr) {
    MSheetView* s = sheetView;
    sheetView = nullptr;
    s->aboutToDestroy();
  }
  if (vertScroller != nullptr) {
    MScrollView* s = vertScroller;
    vertScroller = nullptr;
    s->aboutToDestroy();
  }
  if (horzScroller != nullptr) {
    MScrollView* s = horzScroller;
    horzScroller = nullptr;
    s->aboutToDestroy();
  }
  MView::aboutToDestroy();
}

// The sizes passed in are not used, because arrangeViews reads the current view rectangle itself.
int MVornView::size(int, int, int, int, int&) {
  arrangeViews();
  return 0;
}

// Places the children with y growing upwards, as Presentation Manager does: the horizontal bar
// takes the bottom 16 units over the full width, the vertical bar the right 16 above it, and the
// sheet the rest. A 400 by 300 view at 0,0 gives the sheet 0,16,384,284, the vertical bar
// 384,16,16,284 and the horizontal bar 0,0,400,16.
void MVornView::arrangeViews() {
  MRect v{};
  getViewRect(&v);
  if (sheetView != nullptr) {
    MRect r{v.x, 16, atLeastZero(v.width - 16), atLeastZero(v.height - 16)};
    sheetView->setViewPos(&r);
  }
  if (horzScroller != nullptr) {
    MRect r{v.x, v.y, atLeastZero(v.width), 16};
    horzScroller->setViewPos(&r);
  }
  if (vertScroller != nullptr) {
    MRect r{v.x + v.width - 16, 16, 16, atLeastZero(v.height - 16)};
    vertScroller->setViewPos(&r);
  }
  // A smaller sheet may no longer show the current cell, so it is scrolled back into view. This
  // can move the anchor, which is why callers update the bars after the layout.
  if (sheetView != nullptr && model != nullptr) sheetView->scrollToVisible(sheetView->getCurAdPtr(), 1);
}

// The order matters: the sheet takes in the change first, then the layout is redone, and the bars
// come last because they are computed from the resulting anchor and view size.
int MVornView::changedSize(MChange* change) {
  if (sheetView != nullptr) sheetView->changedSize(change);
  arrangeViews();
  if (sheetView != nullptr) sheetView->update();
  updateScrollers();
  return 0;
}

// Returns to the first layer with the first cell current and an empty range, then lays out,
// repaints and resets the bars in the same order as changedSize.
int MVornView::resetView(MChange*) {
  if (sheetView != nullptr) {
    sheetView->setLayer(0);
    MAddress a1(0, 0, 0);
    MLocalRange empty;
    sheetView->setAddressAndRange(&a1, &empty, 1);
  }
  arrangeViews();
  if (sheetView != nullptr) sheetView->update();
  updateScrollers();
  return 0;
}

void MVornView::contentsChanged(MChange*) {}

int MVornView::handleChar(int key, int flags, int& handled) {
  if (sheetView == nullptr) return 0;
  return sheetView->handleChar(key, flags, handled);
}

namespace {

// One scroll step along rows (vertical) or columns.
struct Axis {
  bool vertical;
  MVornModel* model;
  int layer;
  int last() const { return vertical ? model->lastVisibleRow(layer) : model->lastVisibleCol(layer); }
  bool hidden(int n) const { return vertical ? model->isRowHidden(layer, n) != 0 : model->isColHidden(layer, n) != 0; }
  // Turns a bar position into a row or column number. Positions count visible rows or columns
  // only, matching the visibleRowsBefore and visibleColsBefore values that updateSpecScroller
  // gives the bars.
  int ofVisibleIndex(int i) const {
    return vertical ? model->rowOfVisibleIndex(layer, i) : model->colOfVisibleIndex(layer, i);
  }
  int target(int c, int position, int cmd, MScrollView* bar) const;
};

// Where a scroll-bar command moves the first row or column c to; the line and page codes
// of the two bars are the same numbers.
int Axis::target(int c, int position, int cmd, MScrollView* bar) const {
  int end = last();
  int n = c;
  switch (cmd) {
    case SB_LINEUP:
      // Steps back over hidden entries: from 5 with 3 and 4 hidden, the result is 2. The search
      // stops at 0 whether or not 0 is hidden.
      n = c > 0 ? c - 1 : c;
      while (n > 0 && hidden(n)) --n;
      break;
    case SB_LINEDOWN:
      // Steps forward in the same way: from 5 with 6 and 7 hidden, the result is 8. A start at or
      // past the last visible entry gives that last entry.
      if (c < end) {
        n = c + 1;
        while (n < end && hidden(n)) ++n;
      } else {
        n = end;
      }
      break;
    case SB_PAGEUP:
    case SB_PAGEDOWN:
      // A page is 8 visible rows or columns. The bar is moved first and its position read back, so
      // the target follows the position the bar actually holds.
      bar->setPosition(bar->getPosition() + (cmd == SB_PAGEUP ? -8 : 8));
      n = ofVisibleIndex(bar->getPosition());
      break;
    case SB_SLIDERTRACK:
      n = ofVisibleIndex(position);
      // A dragged position is held between 0 and the last visible entry.
      if (n < 0) n = 0;
      if (n > end) n = end;
      break;
    // Other codes leave n equal to c, which the callers take as nothing to scroll.
    default:
      break;
  }
  return n;
}

}  // namespace

// Marks the message handled even when there is no sheet to scroll. The new anchor is stored before
// scrollFrom, which gets the old row, so the sheet knows both ends of the move.
int MVornView::vertScroll(int, int position, int cmd, int& handled) {
  handled = 1;
  if (sheetView == nullptr || model == nullptr) return 0;
  int c = sheetView->getAnchorRow();
  int n = Axis{true, model, getCurLayer()}.target(c, position, cmd, vertScroller);
  if (n != c) {
    sheetView->setAnchorRow(n);
    sheetView->scrollFrom(c, sheetView->getAnchorColumn());
    // During a drag the user is holding the slider, so the bar is not reset under the pointer;
    // after the other commands its thumb, range and position are worked out again.
    if (cmd != SB_SLIDERTRACK) updateSpecScroller(1, 0);
  }
  return 0;
}

// The column counterpart of vertScroll: here the old column goes to scrollFrom and the row stays
// as it is.
int MVornView::horizScroll(int, int position, int cmd, int& handled) {
  handled = 1;
  if (sheetView == nullptr || model == nullptr) return 0;
  int c = sheetView->getAnchorColumn();
  int n = Axis{false, model, getCurLayer()}.target(c, position, cmd, horzScroller);
  if (n != c) {
    sheetView->setAnchorColumn(n);
    sheetView->scrollFrom(sheetView->getAnchorRow(), c);
    if (cmd != SB_SLIDERTRACK) updateSpecScroller(0, 1);
  }
  return 0;
}

// Sets thumb size, range and position for the chosen bars, counted in visible rows and columns. It
// does nothing unless a sheet is selected, since the figures come from the sheet's anchor and
// cells.
void MVornView::updateSpecScroller(int vertical, int horizontal) {
  if (sheetView == nullptr || model == nullptr || isSheetSelected() == 0) return;
  int layer = getCurLayer();
  int visRows = 0, visCols = 0;
  model->getVisibleSize(layer, &visRows, &visCols);
  MAddress top = *sheetView->getAnchorAdPtr();
  MRect r{};
  sheetView->getViewRect(&r);
  // The view size is brought to unscaled model units before the headers, which are in those units,
  // are subtracted; what remains is the area that shows cells.
  r.scaleDown(sheetView->getViewScale());
  MPoint pt{r.width - static_cast<float>(model->getRowHeaderWidth()),
            r.height - static_cast<float>(model->getColHeaderHeight())};
  // The same corner is looked up twice with different flags. If both lookups give the same row or
  // column, the edge falls on it and it is counted as only partly shown.
  MAddress clamped = model->addressFromPoint(&top, &pt, 1);
  MAddress open = model->addressFromPoint(&top, &pt, 0);
  if (vertical != 0 && vertScroller != nullptr) {
    int count = 0;
    for (int row = top.getRow(); row <= clamped.getRow(); ++row)
      if (model->isRowHidden(layer, row) == 0) ++count;
    // With top row 10, edge row 19 and row 12 hidden, 9 rows are counted; if the edge falls on row
    // 19, 8 remain. With 100 visible rows the thumb is then 8 of 100 and the range 0 to 92.
    if (clamped.getRow() == open.getRow()) --count;
    // Happens when the only row in reach is itself hidden: 0 less 1 would give a negative thumb.
    if (count < 0) count = 0;
    vertScroller->setThumbSize(count, visRows);
    vertScroller->setRange(0, visRows - count, model->visibleRowsBefore(layer, top.getRow()));
  }
  if (horizontal != 0 && horzScroller != nullptr) {
    int count = 0;
    for (int col = top.getCol(); col <= clamped.getCol(); ++col)
      if (model->isColHidden(layer, col) == 0) ++count;
    if (clamped.getCol() == open.getCol()) --count;
    if (count < 0) count = 0;
    horzScroller->setThumbSize(count, visCols);
    horzScroller->setRange(0, visCols - count, model->visibleColsBefore(layer, top.getCol()));
  }
}

// Repaints the rows that a change touched on the current layer, or the whole sheet when the change
// covers everything. The change is not freed here.
int MVornView::winUpdateSheet(MChange* change) {
  if (sheetView == nullptr || model == nullptr || change == nullptr) return 0;
  MSelection* sel = sheetView->getCurSelection();
  if (sel == nullptr || sel->isSheetLayer() == 0) return 0;
  if (change->getAll() != 0) {
    sheetView->update();
    return 0;
  }
  int layer = getCurLayer();
  MAddress min, max;
  change->getItem(layer, min, max);
  if (sel->isFrameSelected() != 0 && sel->frames != nullptr && sel->frames[0] != nullptr) {
    MGraphSettings* settings = model->getFrameSettings(sel->frames[0]);
    // The settings are fetched only to learn whether the selected frame still exists, and are the
    // caller's to free. Null means the frame is gone, so the selection is dropped; this runs
    // before the empty test so that it also covers a change without cells on this layer.
    if (settings != nullptr) delete settings;
    else sheetView->deselectFrames();
  }
  if (min.isEmpty()) return 0;
  MAddress top = *sheetView->getAnchorAdPtr();
  MRect r{};
  sheetView->getViewRect(&r);
  r.scaleDown(sheetView->getViewScale());
  MPoint edge{r.width - static_cast<float>(model->getRowHeaderWidth()), 0};
  MAddress right = model->addressFromPoint(&top, &edge, 1);
  // The changed columns are ignored and the range spans the visible width: a change in B5:C7 while
  // columns A to H are shown repaints A5:H7.
  MAddress from(min.getRow(), top.getCol(), layer);
  MAddress to(max.getRow(), right.getCol(), layer);
  MLocalRange range;
  range.init(&from, &to);
  sheetView->invalidateRange(&range);
  return 0;
}

MVornModel* MVornView::getModel() { return model; }

// Expands to a complete return statement, so it must be the last statement of a method; value is
// the answer while there is no sheet view.
#define SHEET_OR(value, call) return sheetView != nullptr ? sheetView->call : value

const MAddress* MVornView::getCurAdPtr() { SHEET_OR(nullptr, getCurAdPtr()); }
void MVornView::setCurAd(const MAddress* a) {
  if (sheetView != nullptr) sheetView->setCurAd(a, 1);
}
int MVornView::getCurLayer() { SHEET_OR(0, getCurLayer()); }
void MVornView::setCurRange(const MRange* r) {
  if (sheetView != nullptr) sheetView->setCurRange(r);
}
void MVornView::setAddressAndRange(const MAddress* a, const MRange* r) {
  if (sheetView != nullptr) sheetView->setAddressAndRange(a, r, 1);
}
MSelection* MVornView::getCurSelection() { SHEET_OR(nullptr, getCurSelection()); }
const char* MVornView::getLayerName() { SHEET_OR(nullptr, getLayerName()); }
int MVornView::getLayerNumber() { SHEET_OR(0, getLayerNumber()); }
int MVornView::canEditContents() { SHEET_OR(0, canEditContents()); }
int MVornView::isScriptSelected() { SHEET_OR(0, isScriptSelected()); }
int MVornView::isSheetSelected() { SHEET_OR(0, isSheetSelected()); }
void MVornView::setLayer(int layer) {
  if (sheetView != nullptr) sheetView->setLayer(layer);
}
void MVornView::scrollToVisible(const MAddress* a, int flag) {
  if (sheetView != nullptr) sheetView->scrollToVisible(a, flag);
}
void MVornView::scrollFrom(int row, int column) {
  if (sheetView != nullptr) sheetView->scrollFrom(row, column);
}

// For "docs/plan/book" the last slash is at index 9, so the result is the 9 characters
// "docs/plan". A name without a slash, or with its only slash in front, gives an empty text. The
// result is null if the allocation fails.
char* MVornView::getDirectory() {
  char* name = model != nullptr ? model->getFileName() : nullptr;
  const char* n = name != nullptr ? name : "";
  const char* slash = std::strrchr(n, '/');
  int length = slash != nullptr ? static_cast<int>(slash - n) : 0;
  char* out = static_cast<char*>(MMalloc(length + 1));
  if (out != nullptr) {
    std::memcpy(out, n, static_cast<size_t>(length));
    out[length] = '\0';
  }
  // Freed only after the copy, because n and slash point into this text.
  MFree(name);
  return out;
}

// Sends the two numbers to this view's own window, so the work is done by the base's MPARAM form
// when the message arrives. Without a controller nothing is sent.
void MVornView::aboutToChangeToLayer(int a, int b) {
  if (MGController* c = theController)
    c->sendMsg(getHWND(), WM_USER + 8, MPFROMLONG(a), MPFROMLONG(b));
}

void MVornView::updateScrollers() { updateSpecScroller(1, 1); }
void MVornView::select(const MSelection* s) {
  if (sheetView != nullptr) sheetView->select(s);
}
void MVornView::setSelection(const MSelection* s) {
  if (sheetView != nullptr) sheetView->setSelection(s);
}
int MVornView::isEditingFormula() { SHEET_OR(0, isEditingFormula()); }
int MVornView::isEditing() { SHEET_OR(0, isEditing()); }

// The edit view belongs to the controller and not to the sheet, so this and the edit-line methods
// below go through theController and do nothing, or return null or 0, without one.
MView* MVornView::getEditView() {
  MGController* c = theController;
  return c != nullptr ? c->getEditView() : nullptr;
}

MEditString* MVornView::getEditString() { SHEET_OR(nullptr, getEditString()); }
void MVornView::terminateEditing() {
  if (sheetView != nullptr) sheetView->terminateEditing();
}
void MVornView::removeEdit() {
  if (MGController* c = theController) c->removeEdit();
}
void MVornView::updateFormulaView() {
  if (MGController* c = theController) c->updateFormulaView();
}
void MVornView::updateStatusView() {
  if (MGController* c = theController) c->updateStatusView();
}
void MVornView::resizeFormulaView() {
  if (MGController* c = theController) c->resizeFormulaView();
}
void MVornView::setFormulaView(const char* text) {
  if (MGController* c = theController) c->setFormulaView(text);
}
int MVornView::handleKey(int key, int flags) {
  MGController* c = theController;
  return c != nullptr ? c->handleKey(key, flags) : 0;
}
int MVornView::copyFromEditView(MClipStream* clip) { SHEET_OR(0, copyFromEditView(clip)); }
int MVornView::cutFromEditView(MClipStream* clip) { SHEET_OR(0, cutFromEditView(clip)); }
int MVornView::pasteIntoEditView(MClipStream* clip) { SHEET_OR(0, pasteIntoEditView(clip)); }
char* MVornView::getSelectionName() { SHEET_OR(nullptr, getSelectionName()); }
char* MVornView::getSelectionContents() { SHEET_OR(nullptr, getSelectionContents()); }
char* MVornView::getSelectionRange() { SHEET_OR(nullptr, getSelectionRange()); }
int MVornView::getSelectionFont(MFont* f) { SHEET_OR(0, getSelectionFont(f)); }
int MVornView::getSelectionFormat(MFormat* f) { SHEET_OR(0, getSelectionFormat(f)); }

// Returns the index of the first frame whose name matches, or -1; 0 therefore means found. The
// loop runs on after a match because every name in the array has to be freed.
int MVornView::doesFrameExist(const char* name) {
  if (model == nullptr || name == nullptr) return -1;
  int count = 0;
  char** names = model->getFrameNames(&count);
  int found = -1;
  for (int i = 0; i < count && names != nullptr; ++i) {
    if (found < 0 && names[i] != nullptr && MStrCmpCI(names[i], name) == 0) found = i;
    MFree(names[i]);
  }
  MFree(names);
  return found;
}

// The name at index i is kept out of the freeing and passes to the caller, who must free it. An
// index out of range frees all the names and returns null.
char* MVornView::getFrameName(int i) {
  if (model == nullptr) return nullptr;
  int count = 0;
  char** names = model->getFrameNames(&count);
  char* out = nullptr;
  for (int k = 0; k < count && names != nullptr; ++k) {
    if (k == i) out = names[k];
    else MFree(names[k]);
  }
  MFree(names);
  return out;
}

MSheetView* MVornView::getSheetView() { return sheetView; }
int MVornView::newShape(int kind, const char* name, int x, int y, int width, int height, int flags, int extra) {
  SHEET_OR(0, newShape(kind, name, x, y, width, height, flags, extra));
}
float MVornView::getViewScale() { SHEET_OR(1.0f, getViewScale()); }
void MVornView::setViewScale(float scale) {
  if (sheetView != nullptr) sheetView->setViewScale(scale);
}
void MVornView::insertTextAndSelectArgs(const char* text) {
  if (sheetView != nullptr) sheetView->insertTextAndSelectArgs(text);
}
void MVornView::insertOperator(const char* text) {
  if (sheetView != nullptr) sheetView->insertOperator(text);
}
void MVornView::makeEditStr() {
  if (sheetView != nullptr) sheetView->makeEditStr();
}
void MVornView::selectAll(int flag) {
  if (sheetView != nullptr) sheetView->selectAll(flag);
}

void MVornView::clear() {
  if (sheetView == nullptr || model == nullptr) return;
  MSelection* sel = sheetView->getCurSelection();
  // The exception record is local to this call: _init has to come before the model uses it and
  // _destroy after.
  MException e;
  e._init();
  model->clearSelection(sel, sel, 0, &e);
  e._destroy();
}

// Accepts kinds 0 to 3, the bounds of the table; others give a null handle. Each call loads
// another menu, separate from the base's own popup, which this class leaves at none.
HWND MVornView::getPopupMenu(int kind) {
  static const int ids[] = {4480, 4544, 4576, 4608};
  if (kind < 0 || kind > 3) return NULLHANDLE;
  return WinLoadMenu(HWND_DESKTOP, viewsModule(), static_cast<ULONG>(ids[kind]));
}
