// MSheetView: the selection model.  Moving the current cell, replacing and extending the
// selection, layers, frames, scrolling a cell into view, repainting only what a selection
// change touched, and the statements recorded for the script recorder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

// How many rows or columns scrollToVisible steps the anchor before it jumps.
constexpr int SCROLL_STEPS = 200;

void resetSelection(MSelection& s) {
  s.free();
  s.init();
  s.current.makeEmpty();
}

bool sameCell(const MAddress& a, const MAddress& b) {
  return a.getRow() == b.getRow() && a.getCol() == b.getCol() && a.getLayer() == b.getLayer();
}

}  // namespace

// Doubles quotes so the text can stand inside a quoted script string: say "hi" becomes say ""hi"".
// A null pointer gives an empty string.
std::string MSheetView::doubleQuotes(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  return out;
}

// The resource text serves as the printf format and is freed here after use. Both lengths plus the
// terminator are enough for a template with one %s: 10 template characters and 5 of argument get
// 16 bytes, while the result takes 10 - 2 + 5 + 1 = 14.
void MSheetView::recordStatement(int templateId, const char* argument) {
  if (theController == nullptr) return;
  char* templ = theController->getCharRes(templateId);
  if (templ == nullptr) return;
  const char* arg = argument != nullptr ? argument : "";
  std::vector<char> buffer(std::strlen(templ) + std::strlen(arg) + 1);
  std::snprintf(buffer.data(), buffer.size(), templ, arg);
  MFree(templ);
  theController->recordScript(buffer.data());
}

void MSheetView::recordSelect(const char* text) { recordStatement(STMT_SELECT, doubleQuotes(text).c_str()); }

// Returns 1 when the move has to be dropped; a hidden row or a hidden column is enough. Without a
// model, or for a null or empty address, nothing counts as hidden and the result is 0.
int MSheetView::refuseHidden(const MAddress* address) {
  if (model == nullptr || address == nullptr || address->isEmpty()) return 0;
  if (model->isColHidden(address->getLayer(), address->getCol()) == 0 &&
      model->isRowHidden(address->getLayer(), address->getRow()) == 0)
    return 0;
  if (theController != nullptr) {
    MException e;
    e._init();
    e.setError(MERR_GOTO_HIDDEN, nullptr);
    theController->showError(&e);
    e._destroy();
  }
  return 1;
}

namespace {

// Raises maxRow and maxCol to the largest indexes met so far. A coordinate cut to the sheet limit
// also loses its absolute mark, and empty addresses leave the maxima alone.
void clampAddress(MAddress& a, int& maxRow, int& maxCol) {
  if (a.isEmpty()) return;
  if (a.getRow() > theMAXROW) {
    a.setRow(theMAXROW);
    a.setRowAbs(false);
  }
  if (a.getCol() > theMAXCOL) {
    a.setCol(theMAXCOL);
    a.setColAbs(false);
  }
  if (a.getRow() > maxRow) maxRow = a.getRow();
  if (a.getCol() > maxCol) maxCol = a.getCol();
}

}  // namespace

// Returns 0 only when enlarging the layer failed, and callers then abandon the move. Indexes start
// at 0, so a layer of 100 rows and 20 columns asked for row 120, column 5 becomes 121 by 20. Range
// corners count too, but only the layer of the address is enlarged.
int MSheetView::clampAndGrow(MAddress* address, MRange* range) {
  int maxRow = -1, maxCol = -1;
  clampAddress(*address, maxRow, maxCol);
  if (range != nullptr)
    for (int i = 0; i < range->getCount(); ++i) {
      MAddress a, b;
      range->getItem(i, a, b);
      clampAddress(a, maxRow, maxCol);
      clampAddress(b, maxRow, maxCol);
      range->setItem(i, &a, &b);
    }
  if (model == nullptr) return 1;
  int layer = address->getLayer();
  int rows = 0, cols = 0;
  model->getLayerSize(layer, &rows, &cols);
  if (maxRow < rows && maxCol < cols) return 1;
  MException e;
  e._init();
  model->setLayerSize(layer, maxRow + 1 > rows ? maxRow + 1 : rows, maxCol + 1 > cols ? maxCol + 1 : cols, 0,
                      &selection, &e);
  int ok = e.getErrorCode() == 0 ? 1 : 0;
  if (!ok && theController != nullptr) theController->showError(&e);
  e._destroy();
  return ok;
}

void MSheetView::repaintEditor() {
  if (editString == nullptr) return;
  if (inCellEditing) {
    drawEditCell();
    if (vornView != nullptr) vornView->setFormulaView(editString->getText());
  } else if (vornView != nullptr) {
    if (MView* edit = vornView->getEditView()) edit->update();
  }
}

void MSheetView::setCurAd(const MAddress* address, int) {
  if (address == nullptr) return;
  if (refuseHidden(address)) return;
  MAddress to = *address;
  if (!clampAndGrow(&to, nullptr)) return;
  MAddress before = selection.current;
  if (to.getLayer() == selection.current.getLayer() && selection.isSheetLayer()) {
    resetSelection(trackSelection);
    deselectFrames();
    // Drawing needs the old and the new state side by side, so the move is tried on a copy and the
    // selection itself changes only afterwards.
    MLocalSelection moved(selection);
    moved.setAdButNotRange(&to);
    drawSelectionChange(&selection, &moved, 0, nullptr, nullptr);
    selection.setAdButNotRange(&to);
  } else {
    selection.prime(to.getLayer(), &to);
    resetSelection(trackSelection);
    setLayer(to.getLayer());
    // Repaints here because setLayer() returns without doing anything when the layer is already
    // current or an entry is being edited.
    update();
  }
  scrollToVisible(&selection.current, 0);
  // With an entry open, the cell's address goes into the text unless pointing or trackingCancelled
  // is set. The early return keeps the edit view, which the lines below would remove.
  if (isEditing()) {
    if (!pointing && !trackingCancelled && model != nullptr) {
      char text[64];
      model->addressToText(&to, text, sizeof text, getCurLayer());
      editString->insertRefAtStart(text);
    }
    repaintEditor();
    scrollToVisible(&selection.current, 0);
    return;
  }
  if (vornView != nullptr && vornView->getEditView() != nullptr) vornView->removeEdit();
  if (!sameCell(before, selection.current) || before.isEmpty() != selection.current.isEmpty()) {
    if (theController != nullptr) theController->updateStatusView();
    if (vornView != nullptr) vornView->updateFormulaView();
  }
}

// Draws the change first and commits it last. With an entry open it returns before that commit:
// the range goes into the text as a reference instead. Address and range are clamped as local
// copies, so the caller's objects stay as passed.
void MSheetView::setAddressAndRange(const MAddress* address, const MRange* range, int) {
  if (address == nullptr) return;
  MLocalRange r;
  if (range != nullptr) r = *range;
  MAddress to = *address;
  if (!clampAndGrow(&to, &r)) return;
  if (refuseHidden(&to)) return;
  MSelection& target = pointing ? static_cast<MSelection&>(pointSelection) : static_cast<MSelection&>(selection);
  MLocalSelection temp(target);
  temp.setAddressAndRange(&to, &r);

  if (to.getLayer() == target.current.getLayer() || (pointing && target.isZapped())) {
    deselectFrames();
    // A live trackSelection is what the screen shows, so the difference must start from it instead
    // of from the target. It is then reset, and the next change is measured from the target again.
    if (trackSelection.isZapped()) {
      drawSelectionChange(&target, &temp, 0, nullptr, nullptr);
    } else {
      MSelection& shown = isEditing() ? static_cast<MSelection&>(selection) : static_cast<MSelection&>(temp);
      trackSelection.anchor = selection.anchor;
      drawSelectionChange(&trackSelection, &shown, 0, nullptr, nullptr);
      resetSelection(trackSelection);
    }
  } else {
    target.prime(to.getLayer(), &to, &r);
    resetSelection(trackSelection);
    setLayer(to.getLayer());
    update();
  }

  if (isEditing()) {
    if (pointing) {
      // The pointed selection is what the screen shows while pointing.
      MAddress keepAnchor = pointSelection.anchor;
      pointSelection.setAddressAndRange(&to, &r);
      pointSelection.anchor = keepAnchor;
    }
    MLocalRange ref(r);
    for (int i = 0; i < ref.getCount(); ++i) {
      MAddress a, b;
      ref.getItem(i, a, b);
      if (!b.isEmpty() && sameCell(a, b)) b.makeEmpty();
      a.layer = static_cast<uint16_t>(a.layer & (MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_MASK));
      if (!b.isEmpty())
        b.layer = static_cast<uint16_t>(b.layer & (MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_MASK));
      ref.setItem(i, &a, &b);
    }
    if (model != nullptr && !ref.isEmpty()) {
      MAddress a1(0, 0, getCurLayer() & MAddress::LAYER_MASK);
      int size = 64;
      char* text = static_cast<char*>(MMalloc(static_cast<size_t>(size)));
      text[0] = '\0';
      // The buffer and its size are passed by address and may be replaced by the call, so
      // afterwards the text is read and freed through the same variable.
      model->getRangeText(&ref, &a1, &text, &size);
      if (!pointing && !trackingCancelled) editString->insertRefAtStart(text);
      MFree(text);
    }
    if (!pointing) scrollToVisible(&selection.current, 0);
    repaintEditor();
    return;
  }

  // A lone one-corner item, or one whose corners both equal the current cell, is stored as an
  // empty range. extendSelection() relies on this: an empty range makes it take the current cell
  // as its fixed corner.
  if (r.getCount() == 1) {
    MAddress a, b;
    r.getItem(0, a, b);
    if (b.isEmpty() || (sameCell(a, b) && sameCell(a, to))) r.makeEmpty();
  }
  target.setAddressAndRange(&to, &r);
  scrollToVisible(&selection.current, 0);
  if (vornView != nullptr) {
    if (vornView->getEditView() != nullptr) vornView->removeEdit();
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

void MSheetView::setCurRange(const MRange* range) {
  if (range == nullptr || range->isEmpty()) return;
  MAddress a, b;
  range->getItem(0, a, b);
  setAddressAndRange(&a, range, 1);
}

void MSheetView::collapseSelection() {
  MAddress at = selection.current;
  MLocalRange none;
  setAddressAndRange(&at, &none, 1);
}

// extendAnchor is the corner that stays put, since the target becomes the current cell. From
// (2,2), extending to (5,4) stores (2,2) as the anchor; going on to (1,3) pairs (2,2) with (1,3)
// and sorts again. With several items only the last one changes.
void MSheetView::extendSelection(const MAddress* to) {
  if (to == nullptr) return;
  MSelection& s = pointing ? static_cast<MSelection&>(pointSelection) : static_cast<MSelection&>(selection);
  MLocalRange next;
  if (s.range.isEmpty()) {
    extendAnchor = s.current;
    next.setAndSort(&extendAnchor, to);
  } else {
    next = s.range;
    MAddress a = extendAnchor, b = *to;
    next.setItem(next.getCount() - 1, &a, &b);
    next.sortRange();
  }
  setAddressAndRange(to, &next, 1);
  if (!isEditingFormula()) {
    int size = 0;
    char* text = selection.getSelectionRange(model, size);
    recordSelect(text);
    MFree(text);
  }
}

// An ordinary entry is committed before the selection moves, and a failed commit leaves the
// selection as it is. A formula stays open, so the whole layer can go into it as a reference.
void MSheetView::selectAll(int record) {
  if (isEditing() && !isEditingFormula() && !trackingCancelled) {
    if (!commitEntry()) {
      invalidateCell(&editAddress);
      mouseMode = 0;
      return;
    }
    // Editing must be over before setCurRange(), because setAddressAndRange() returns before
    // storing the selection while an entry is open.
    terminateEditing();
  }
  int rows = 0, cols = 0;
  int layer = getCurLayer() & MAddress::LAYER_MASK;
  if (model != nullptr) model->getLayerSize(layer, &rows, &cols);
  if (rows < 1) rows = 1;
  if (cols < 1) cols = 1;
  MAddress a1(0, 0, layer), last(rows - 1, cols - 1, layer);
  MLocalRange all;
  all.init(&a1, &last);
  setCurRange(&all);
  if (record && !isEditingFormula() && model != nullptr) {
    int size = 64;
    char* text = static_cast<char*>(MMalloc(static_cast<size_t>(size)));
    text[0] = '\0';
    model->getRangeText(&all, &a1, &text, &size);
    recordSelect(text);
    MFree(text);
  }
}

void MSheetView::select(const MSelection* s) {
  if (s == nullptr) return;
  selection.prime(s->getLayer(), s);
  if (s->getLayer() != selection.getLayer()) {
    setLayer(s->getLayer());
  } else {
    if (vornView != nullptr) vornView->updateScrollers();
    scrollToVisible(&selection.current, 0);
    update();
  }
  if (vornView != nullptr) {
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

// Unlike setLayer(), this is not stopped by an equal layer or an open entry. The announcement
// comes first because it needs the old layer, which the new selection replaces.
void MSheetView::setSelection(const MSelection* s) {
  if (s == nullptr) return;
  if (vornView != nullptr) vornView->aboutToChangeToLayer(s->getLayer(), selection.getLayer());
  int word = s->getLayer();
  selection.free();
  selection.init(s, 1);
  selection.setLayer(word, model);
  if (vornView != nullptr) vornView->updateScrollers();
  scrollToVisible(&selection.current, 0);
  update();
  if (vornView != nullptr) {
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

void MSheetView::setLayer(int layer) {
  if (layer == selection.getLayer() || isEditing()) return;
  if (vornView != nullptr) vornView->aboutToChangeToLayer(layer, selection.getLayer());
  selection.setLayer(layer, model);
  // A value with bits above the low 16 skips the scrollers and the repaint but still refreshes the
  // formula and status views: 3 passes this test, 0x10003 does not.
  if ((layer & 0xFFFF0000) == 0) {
    if (vornView != nullptr) vornView->updateScrollers();
    update();
  }
  if (vornView != nullptr) {
    vornView->resizeFormulaView();
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

void MSheetView::selectFrame(const char* name) {
  if (name == nullptr) return;
  deselectFrames();
  selection.setFrameSelection(name);
  invalidateFrame(name);
  if (vornView != nullptr) {
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

void MSheetView::deselectFrames() {
  if (selection.isFrameSelected() == 0 || selection.frames == nullptr) return;
  // The name is copied before makeNoGraph() drops the frame selection it belongs to, because the
  // repaint still needs it.
  std::string first = selection.frames[0] != nullptr ? selection.frames[0] : "";
  selection.makeNoGraph();
  invalidateFrame(first.c_str());
  if (vornView != nullptr) {
    vornView->updateFormulaView();
    vornView->updateStatusView();
  }
}

// Moves the anchor, the first cell shown, no further than needed. A target before it becomes the
// anchor; for one beyond it the anchor advances until the far edge fits. With 20-unit rows and 100
// units visible, row 7 ends at 160 from anchor 0, then at 140, 120 and 100, so the anchor stops at
// 3.
void MSheetView::scrollToVisible(const MAddress* address, int force) {
  if (address == nullptr || address->isEmpty() || model == nullptr) return;
  const int oldRow = getAnchorRow(), oldCol = getAnchorColumn();
  if (force) {
    setAnchorRow(oldRow);
    setAnchorColumn(oldCol);
    scrollFrom(oldRow, oldCol);
    if (vornView != nullptr) vornView->updateScrollers();
    return;
  }
  MRect view;
  getViewRect(&view);
  float visibleW = view.width - rowHeadingWidth, visibleH = view.height - colHeadingHeight;
  // The window size is converted to sheet units before the headings come off: 800 at scale 2 with
  // a heading of 40 leaves 360. The second test avoids dividing by zero.
  if (viewScale != 1.0f && viewScale > 0) {
    visibleW = view.width / viewScale - rowHeadingWidth;
    visibleH = view.height / viewScale - colHeadingHeight;
  }
  int row = oldRow, col = oldCol;
  const MAddress target = *address;
  if (target.getRow() < row) {
    row = target.getRow();
  } else if (target.getRow() > row) {
    for (int step = 0;; ++step) {
      // Bounds the work for distant targets. On the way from anchor 0 to row 1000, the anchor has
      // reached 200 when the limit hits and then jumps to 1000.
      if (step >= SCROLL_STEPS) {
        row = target.getRow();
        break;
      }
      MAddress anchor(row, col, target.getLayer());
      MRect r;
      model->getCellRectClamped(&anchor, &target, &r);
      // The second test ends the loop for a cell taller than the view, which would not fit even as
      // the anchor.
      if (!(r.y + r.height > visibleH) || row == target.getRow()) break;
      ++row;
    }
  }
  if (row != oldRow) {
    setAnchorRow(row);
    scrollFrom(oldRow, oldCol);
    if (vornView != nullptr) vornView->updateSpecScroller(1, 0);
  }
  const int rowNow = getAnchorRow();
  if (target.getCol() < col) {
    col = target.getCol();
  } else if (target.getCol() > col) {
    for (int step = 0;; ++step) {
      if (step >= SCROLL_STEPS) {
        col = target.getCol();
        break;
      }
      MAddress anchor(rowNow, col, target.getLayer());
      MRect r;
      model->getCellRectClamped(&anchor, &target, &r);
      if (!(r.x + r.width > visibleW) || col == target.getCol()) break;
      ++col;
    }
  }
  if (col != oldCol) {
    setAnchorColumn(col);
    scrollFrom(rowNow, oldCol);
    if (vornView != nullptr) vornView->updateSpecScroller(0, 1);
  }
}

void MSheetView::redrawSelectionChange(const MSelection* oldSel, const MSelection* newSel) {
  if (oldSel == nullptr || newSel == nullptr) return;
  if (oldSel->isSheetLayer() && newSel->isSheetLayer() && oldSel->deltaOnlyRange(newSel))
    invalidateRangeDelta(oldSel->getRange(), newSel->getRange());
  else
    update();
}

void MSheetView::invalidateBox(int row0, int col0, int row1, int col1, int layer) {
  if (row0 > row1 || col0 > col1) return;
  MAddress a(row0, col0, layer), b(row1, col1, layer);
  MLocalRange r;
  if (row0 == row1 && col0 == col1)
    r.init(&a);
  else
    r.init(&a, &b);
  invalidateRange(&r);
}

// Repaints the cells whose selected state differs. Items are compared pairwise when the counts
// match; otherwise both ranges are repainted whole. The strip arithmetic takes the first corner as
// top left and the second as bottom right, so corners must already be sorted.
void MSheetView::invalidateRangeDelta(const MRange* o, const MRange* n) {
  if (o == nullptr || n == nullptr) return;
  if (o->isEmpty()) {
    invalidateRange(n);
    return;
  }
  if (n->isEmpty()) {
    invalidateRange(o);
    return;
  }
  if (o->getCount() > 1 || n->getCount() > 1) {
    if (o->getCount() == n->getCount()) {
      for (int i = 0; i < o->getCount(); ++i) {
        MAddress a1, a2, b1, b2;
        o->getItem(i, a1, a2);
        n->getItem(i, b1, b2);
        MLocalRange ro, rn;
        ro.init(&a1, &a2);
        rn.init(&b1, &b2);
        invalidateRangeDelta(&ro, &rn);
      }
    } else {
      invalidateRange(o);
      invalidateRange(n);
    }
    return;
  }
  MAddress a1, a2, b1, b2;
  o->getItem(0, a1, a2);
  n->getItem(0, b1, b2);
  if (a2.isEmpty()) {
    invalidateRange(n);
    if (!n->inRange(&a1)) invalidateCell(&a1);
    return;
  }
  if (b2.isEmpty()) {
    invalidateRange(o);
    if (!o->inRange(&b1)) invalidateCell(&b1);
    return;
  }
  const bool firstSame = sameCell(a1, b1), secondSame = sameCell(a2, b2);
  if (firstSame && secondSame) return;
  const int layer = a1.getLayer();
  if (!firstSame && !secondSame) {
    if (rangeContainsRange(o, n))
      invalidateRange(o);
    else if (rangeContainsRange(n, o))
      invalidateRange(n);
    else {
      invalidateRange(o);
      invalidateRange(n);
    }
    return;
  }
  // With the first corner shared, the difference lies right of and below the smaller extents. From
  // (1,1)-(4,3) to (1,1)-(6,5), columns 4 to 5 are repainted over rows 1 to 6, then rows 5 to 6
  // over columns 1 to 3, without overlap.
  if (firstSame) {
    int cLo = std::min(a2.getCol(), b2.getCol()) + 1, cHi = std::max(a2.getCol(), b2.getCol());
    int rLo = std::min(a2.getRow(), b2.getRow()) + 1, rHi = std::max(a2.getRow(), b2.getRow());
    if (a2.getRow() == b2.getRow()) {
      invalidateBox(a1.getRow(), cLo, a2.getRow(), cHi, layer);
    } else if (a2.getCol() == b2.getCol()) {
      invalidateBox(rLo, a1.getCol(), rHi, a2.getCol(), layer);
    } else {
      invalidateBox(a1.getRow(), cLo, rHi, cHi, layer);
      invalidateBox(rLo, a1.getCol(), rHi, cLo - 1, layer);
    }
    return;
  }
  // The first corner moved.
  int cLo = std::min(a1.getCol(), b1.getCol()), cHi = std::max(a1.getCol(), b1.getCol()) - 1;
  // The strips end one short of the larger corner, whose row and column belong to both ranges.
  // From (3,3)-(6,6) to (1,2)-(6,6), column 2 is repainted over rows 1 to 6 and rows 1 to 2 over
  // columns 3 to 6.
  int rLo = std::min(a1.getRow(), b1.getRow()), rHi = std::max(a1.getRow(), b1.getRow()) - 1;
  if (a1.getRow() == b1.getRow()) {
    invalidateBox(a1.getRow(), cLo, a2.getRow(), cHi, layer);
  } else if (a1.getCol() == b1.getCol()) {
    invalidateBox(rLo, a1.getCol(), rHi, a2.getCol(), layer);
  } else {
    invalidateBox(rLo, cLo, a2.getRow(), cHi, layer);
    invalidateBox(rLo, cHi + 1, rHi, a2.getCol(), layer);
  }
}

// Returns to the first cell when the current cell or the selection's anchor falls outside the
// layer. Indexes start at 0, so with 50 rows, row 50 is already outside. The view is scrolled back
// before the selection moves.
int MSheetView::changedSize(MChange*) {
  if (model == nullptr || !selection.isSheetLayer()) return 0;
  int rows = 0, cols = 0;
  int layer = getCurLayer() & MAddress::LAYER_MASK;
  model->getLayerSize(layer, &rows, &cols);
  const MAddress& c = selection.current;
  const MAddress& a = selection.anchor;
  if (c.getRow() < rows && c.getCol() < cols && a.getRow() < rows && a.getCol() < cols) return 0;
  MAddress a1(0, 0, layer);
  MLocalRange one;
  one.init(&a1);
  setAnchorRow(0);
  setAnchorColumn(0);
  setAddressAndRange(&a1, &one, 1);
  update();
  return 0;
}
