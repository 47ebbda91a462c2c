// MSheetView: the mouse.  Button-1 selection of cells, rows, columns and the layer, text
// selection in the in-cell editor, frame clicks and frame resizing, column and row resizing,
// the releases, double clicks, the context menu, and dragging cells and frames with button 2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "draw/MGraphSettings.h"
#include "draw/MImage.h"
#include "formula/EditSupport.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

// Milliseconds between mouse repeats while a button is held (auto-scroll).
constexpr int MOUSE_REPEAT_MS = 150;
// Statement numbers for the script recorder, used when a button 2 drag of cells is dropped.
constexpr int STMT_COPY = 9035;
constexpr int STMT_PASTE = 9038;

// Writes the range as text relative to base. The buffer and its size go in by pointer, so the
// callee can put a larger block in their place; that is why it is on the heap, and why the pointer
// freed at the end is the one that comes back. When memory runs out the result is an empty string.
std::string rangeText(MVornModel* model, const MRange* range, const MAddress* base) {
  int size = 64;
  char* text = static_cast<char*>(MMalloc(static_cast<size_t>(size)));
  if (text == nullptr) return "";
  // The buffer starts as an empty string, so a call that writes nothing still leaves valid text to
  // copy.
  text[0] = '\0';
  model->getRangeText(range, base, &text, &size);
  std::string s = text;
  MFree(text);
  return s;
}

std::string addressText(MVornModel* model, const MAddress* a) {
  char text[64];
  model->addressToText(a, text, sizeof text, -1);
  return text;
}

bool sameCell(const MAddress& a, const MAddress& b) {
  return a.getRow() == b.getRow() && a.getCol() == b.getCol() && a.getLayer() == b.getLayer();
}

// Drops the fraction toward zero, so 12.9 becomes 12 and -0.5 becomes 0.
int truncInt(float v) { return static_cast<int>(v); }

}  // namespace

// ---- Small helpers ----

MAddress MSheetView::cellAt(float x, float y) {
  MPoint p{x, y};
  return model->addressFromPoint(&selection.anchor, &p, 1);
}

// Gives the selection that is on the screen now. While a track selection has a range it is the one
// drawn, otherwise it is the real selection. Callers copy the result before they change
// trackSelection, so that drawSelectionChange can compare old with new.
MSelection MSheetView::trackBase() const {
  return MSelection(!trackSelection.range.isEmpty() ? static_cast<const MSelection&>(trackSelection)
                                                    : static_cast<const MSelection&>(selection));
}

// Draws by inverting, so a second call with the same rectangle erases the first. Each caller must
// therefore keep the rectangle it last drew and pass exactly that one to remove it.
void MSheetView::drawOutline(const MRect* windowRect) {
  HWND w = getView();
  if (w == NULLHANDLE || windowRect == nullptr) return;
  MDraw d(w, theController != nullptr ? theController->useRGBColors() : 1, 0, 32.0f, 0);
  d.setInvertColor();
  d.rectFrame(windowRect, 0);
}

// Inverts a line one unit thick across the whole view at pos, which is in sheet units. Calling it
// again with the same pos removes the line. A paint passes its own draw object in given; otherwise
// a temporary one is made for the window.
void MSheetView::drawResizeLine(int pos, int column, MDraw* given) {
  HWND w = getView();
  if (w == NULLHANDLE && given == nullptr) return;
  MRect view;
  getViewRect(&view);
  MDraw* d = given;
  MDraw* own = nullptr;
  if (d == nullptr) {
    own = new MDraw(w, theController != nullptr ? theController->useRGBColors() : 1, 0,
                    viewScale == 1.0f ? 1.0f : 32.0f, 0);
    d = own;
  }
  // The flip, scale and clip below would otherwise stay on a draw object that belongs to the
  // caller, so the state is saved here and restored at the end.
  d->gsave();
  d->flip(view.height);
  d->scale(viewScale);
  MRect v = view;
  // The drawing is scaled by viewScale, so the view is divided by it first. At scale 2 a view 600
  // wide becomes 300, and the line still spans the window.
  v.scaleDown(viewScale);
  float line[4];
  if (column)
    line[0] = static_cast<float>(pos), line[1] = v.y, line[2] = 1, line[3] = v.height;
  else
    line[0] = v.x, line[1] = static_cast<float>(pos), line[2] = v.width, line[3] = 1;
  MRect clip{line[0], line[1], line[2], line[3]};
  d->clipRect(&clip);
  d->invertRectFrames(line, 1);
  d->grestore();
  // own is null when the caller gave the draw object, and deleting null does nothing.
  delete own;
}

// Asks for one ping that repeats the mouse move, so a drag held still outside the cells keeps
// scrolling. While a ping is pending further calls return at once, which keeps a burst of moves
// from queueing many repeats.
void MSheetView::armMouseRepeat(const MPoint* point, int flags) {
  if (theController == nullptr || point == nullptr || mouseRepeatPending) return;
  // The point travels in the ping's second word, x in the low half and y in the high half:
  // nothing on the heap that a closed window would leave behind.
  const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(point->x)))) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(point->y))) << 16);
  mouseRepeatPending = 1;
  repeatFlags = flags;
  theController->ping(MOUSE_REPEAT_MS, getView(), static_cast<int>(PING_MOUSE_REPEAT), static_cast<int>(packed));
}

// ---- Button 1 ----

int MSheetView::mouse1Down(const MPoint* point, int flagsIn, int& handled) {
  if (point == nullptr || model == nullptr) return 0;
  setFocus();
  int flags = flagsIn;
  trackingButton = 1;
  trackingCancelled = 0;
  pressPoint = *point;
  // While a formula is edited Ctrl is dropped, so a click points to one range instead of adding to
  // the selection. mouse1Up does the same to its flags.
  if (isEditingFormula()) flags &= ~MOD_CTRL;
  pressFlags = flags;
  // The anchor at the press is kept because the view can scroll during the drag; frameResizeRect
  // compares it with the anchor at that time.
  pressAnchor = selection.anchor;
  setCaptureOn(1);
  // From here on pressPoint is in sheet units, as lastMousePoint is, so the two can be subtracted.
  // Headings are still included in it; c is the same point without them.
  windowToSheetPoint(&pressPoint, nullptr);
  const MPoint c{pressPoint.x - rowHeadingWidth, pressPoint.y - colHeadingHeight};

  // A reference being pointed at from an earlier press is taken off the screen before this press
  // draws its own, or both would stay visible.
  if (pointing) {
    drawSelectionChange(&pointSelection, &selection, 0, nullptr, nullptr);
    resetPointSelection();
    pointing = 0;
    pointRefStart = -1;
    repaintEditor();
  }
  // pressedFrameName owns its string, so a name left from an earlier press is freed before a new
  // one can be stored.
  MFree(pressedFrameName);
  pressedFrameName = nullptr;

  if (inCellEditing && editString != nullptr) {
    MRect r;
    model->getCellRectClamped(&selection.anchor, &editAddress, &r);
    r.x += rowHeadingWidth;
    r.y += colHeadingHeight;
    // The cell rectangle has been moved by the headings, so it can be tested against pressPoint. A
    // text drag that is already active also takes presses outside the cell.
    if (r.pointIn(&pressPoint) || textDragActive) {
      editTextOrigin = truncInt(r.x);
      // charIndexAtX expects a distance from the left edge of the text: with the cell at x = 120,
      // a press at 150 asks for the character at 30. The anchor set here is the fixed end that
      // later moves extend from.
      editString->setAnchor(editString->charIndexAtX(truncInt(pressPoint.x) - editTextOrigin));
      textDragActive = 1;
      // A text drag runs on textDragActive alone. mouseMove tests that flag before it looks at
      // trackingActive.
      trackingActive = 0;
      mouseMode = 11;
      handled = 1;
      return 0;
    }
  }

  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  // The corner between the headings selects the whole layer.
  if (pressPoint.x < rowHeadingWidth && pressPoint.y < colHeadingHeight) {
    MLocalSelection old(trackBase());
    mouseMode = 3;
    handled = 1;
    trackingActive = 1;
    int rows = 0, cols = 0;
    model->getLayerSize(layer, &rows, &cols);
    // The last row and column are one less than the counts. An empty layer is treated as 1 by 1,
    // so last is then A1 and not row -1.
    MAddress a1(0, 0, layer), last(std::max(rows, 1) - 1, std::max(cols, 1) - 1, layer);
    trackSelection.free();
    trackSelection.init(&selection, 0);
    trackSelection.set(&a1);
    trackSelection.setAndSort(&a1, &last);
    drawSelectionChange(&old, &trackSelection, 0, nullptr, nullptr);
    scrollToVisible(&a1, 0);
    return 0;
  }
  if (pressPoint.x < rowHeadingWidth) {
    rowHeadingPress(pressPoint.x, pressPoint.y);
    handled = 1;
    return 0;
  }
  if (pressPoint.y < colHeadingHeight) {
    columnHeadingPress(pressPoint.x, pressPoint.y);
    handled = 1;
    return 0;
  }

  char* frame = nullptr;
  if (model->frameAt(&selection.anchor, &c, &frame) && frame != nullptr) {
    // frameAt hands over an allocated name. It is stored here without a copy and is now owned by
    // pressedFrameName.
    pressedFrameName = frame;
    handled = 1;
    trackingActive = 1;
    // A press on the frame that is already selected may grab a handle to resize it; a press on
    // another frame is a click on it.
    if (selection.isFrameSelected() && selection.frames != nullptr && selection.frames[0] != nullptr &&
        strcasecmp(selection.frames[0], pressedFrameName) == 0) {
      frameHandle = model->frameHitPart(pressedFrameName, &selection.anchor, &c);
      // No handle was hit, so there is nothing to drag: mode 0 makes the moves and the release do
      // nothing to the frame.
      if (frameHandle == -1) {
        mouseMode = 0;
        return 0;
      }
      model->getFrameRect(&selection.anchor, pressedFrameName, &frameStartRect);
      mouseMode = 8;
      lastMousePoint = pressPoint;
      // frameStartRect stays in sheet units as the base for the resize, while dragOutlineRect is
      // the window rectangle that is on the screen and must be inverted again to vanish.
      dragOutlineRect = frameStartRect;
      sheetToWindowRect(&dragOutlineRect, nullptr);
      drawOutline(&dragOutlineRect);
    } else {
      mouseMode = 6;
      // The click takes effect at the press. For mode 6 the release just resets the state.
      clickFrame(&selection.anchor, &c);
    }
    return 0;
  }

  mouseMode = 10;
  MAddress cell = cellAt(c.x, c.y);
  trackingActive = 1;
  handled = 1;
  setCaptureOn(1);
  // extendAnchor is the fixed end of the drag; mouseMove spans the range from here to the cell
  // under the pointer.
  extendAnchor = cell;
  if (selection.isFrameSelected()) {
    // Text being typed into a selected frame is stored first, while that frame is still selected
    // and its name can be asked for.
    if (isEditing()) {
      char* name = getSelectionName();
      model->setFrameText(name, editString->getText() != nullptr ? editString->getText() : "", 0, &selection);
      MFree(name);
      terminateEditing();
    }
    deselectFrames();
  }
  MLocalSelection old(trackBase());
  trackSelection.free();
  // Shift extends from the current cell to the clicked one and leaves the current cell where it
  // is. With the cursor in B2 a click on D5 selects B2 to D5, and B2 stays current.
  if ((flags & MOD_SHIFT) != 0) {
    extendAnchor = *getCurAdPtr();
    trackSelection.init(&old, 0);
    trackSelection.set(&old.current);
    trackSelection.setAndSort(&extendAnchor, &cell);
    trackSelection.current = old.current;
  } else if ((flags & MOD_CTRL) != 0) {
    // Ctrl adds the clicked cell to the ranges. If there is no range yet, the clicked cell alone
    // starts one.
    trackSelection.init(&selection, 1);
    if (selection.range.isEmpty())
      trackSelection.range.init(&cell);
    else
      trackSelection.range.addAndSortRange(&cell, &cell);
    trackSelection.current = cell;
  } else {
    // The clicked cell with a one-cell range (a click that points into a formula inserts
    // that cell's reference at the release).
    trackSelection.init(&selection, 0);
    trackSelection.set(&cell);
    trackSelection.range.init(&cell);
  }
  // The track selection must share the real selection's anchor, since both are drawn in the same
  // scrolled view.
  trackSelection.anchor = selection.anchor;
  drawSelectionChange(&old, &trackSelection, 0, nullptr, nullptr);
  scrollToVisible(&cell, 0);
  return 0;
}

// Handles a press on either heading, with column choosing the axis. Near an edge it starts a
// resize (mode 4 or 5), elsewhere it selects whole rows or columns (mode 1 or 2). pressFlags must
// already be set, as Shift and Ctrl are read from it.
void MSheetView::headingPress(float x, float y, bool column) {
  mouseMode = column ? 2 : 1;
  trackingActive = 1;
  const float along = column ? x - rowHeadingWidth : y - colHeadingHeight;
  auto at = [&](float d) { return column ? cellAt(along + d, 0) : cellAt(0, along + d); };
  MAddress cell = at(0);
  auto index = [&](const MAddress& a) { return column ? a.getCol() : a.getRow(); };
  int edge = 0;
  // The edge is found by asking for the cell 2 units either side. If column A ends at 80, a press
  // at 79 finds B at 81, so edge is 1 and A is resized; a press at 81 finds A at 79, so edge is -1
  // and again A is resized.
  if (index(at(2)) != index(cell))
    edge = 1;
  else if (along - 2 >= 0 && index(at(-2)) != index(cell))
    edge = -1;
  setCaptureOn(1);
  // Sizes cannot be changed while a cell is edited in place. Mode -1 marks such a press, and
  // mouse1Up checks for it.
  if (edge != 0 && inCellEditing) {
    edge = 0;
    mouseMode = -1;
    headingDoubleClick = 0;
    return;
  }
  if (edge != 0) {
    // The resize line: the press within 2 units of the edge of the column (row) before it
    // or of this one.
    const int pos = truncInt(column ? x : y);
    drawResizeLine(pos, column ? 1 : 0, nullptr);
    mouseMode = column ? 5 : 4;
    // Start and line position are the same at first, so a release without a move leaves the size
    // as it was.
    resizeLinePos = resizeStartPos = pos;
    resizeAddress = cell;
    // The press was just past the edge, so the column or row to resize is the one before the
    // pressed cell.
    if (edge == -1) {
      if (column) {
        resizeAddress.setCol(cell.getCol() - 1);
        resizeAddress.setColAbs(false);
      } else {
        resizeAddress.setRow(cell.getRow() - 1);
        resizeAddress.setRowAbs(false);
      }
    }
    // Remembered for a double click on the same edge, which fits the size: 1 or -1 means a row, 2
    // or -2 a column, and 0 that no edge was hit.
    headingDoubleClick = column ? 2 * edge : edge;
    return;
  }
  extendAnchor = cell;
  MLocalSelection old(trackBase());
  int rows = 0, cols = 0;
  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  model->getLayerSize(layer, &rows, &cols);
  MAddress first = column ? MAddress(0, cell.getCol(), layer) : MAddress(cell.getRow(), 0, layer);
  MAddress last = column ? MAddress(std::max(rows, 1) - 1, cell.getCol(), layer)
                         : MAddress(cell.getRow(), std::max(cols, 1) - 1, layer);
  trackSelection.free();
  trackSelection.init(&old, 0);
  if ((pressFlags & MOD_SHIFT) != 0) {
    // With the cursor in column D, a Shift press on heading B gives corners in D and B, which sort
    // to B through D. The other axis is then set to the full layer again, so whole columns are
    // covered whichever way the corners lay.
    extendAnchor = *getCurAdPtr();
    MAddress from = column ? MAddress(0, extendAnchor.getCol(), layer) : MAddress(extendAnchor.getRow(), 0, layer);
    MLocalRange r;
    r.setAndSort(&from, &last);
    MAddress lo, hi;
    r.getItem(0, lo, hi);
    if (column) {
      lo.setRow(0);
      hi.setRow(std::max(rows, 1) - 1);
    } else {
      lo.setCol(0);
      hi.setCol(std::max(cols, 1) - 1);
    }
    trackSelection.range.makeEmpty();
    trackSelection.range.setAndSort(&lo, &hi);
  } else if ((pressFlags & MOD_CTRL) != 0) {
    trackSelection.range.addAndSortRange(&first, &last);
  } else {
    trackSelection.set(&first);
    trackSelection.setAndSort(&first, &last);
  }
  trackSelection.anchor = selection.anchor;
  drawSelectionChange(&old, &trackSelection, 0, nullptr, nullptr);
  scrollToVisible(&cell, 0);
  headingDoubleClick = 0;
}

void MSheetView::rowHeadingPress(float x, float y) { headingPress(x, y, false); }
void MSheetView::columnHeadingPress(float x, float y) { headingPress(x, y, true); }

// Carries on what the press started. Text drags and button 2 are dispatched first, then mouseMode
// picks the work for button 1. Nothing is committed here; only the screen, trackSelection and the
// drag positions change.
int MSheetView::mouseMove(const MPoint* point, int flags, int& handled) {
  if (point == nullptr || model == nullptr) return 0;
  // Armed on every move while a button is down, so scrolling goes on when the pointer rests.
  if (trackingButton != 0) armMouseRepeat(point, flags);
  lastMousePoint = *point;
  windowToSheetPoint(&lastMousePoint, nullptr);
  if (trackingButton == 1 && textDragActive && editString != nullptr) {
    int s0 = editString->getSelStart(), e0 = editString->getSelEnd();
    editString->extendTo(editString->charIndexAtX(truncInt(lastMousePoint.x) - editTextOrigin));
    // The cell is redrawn only when the text selection really changed; most small moves stay
    // within one character.
    if (editString->getSelStart() != s0 || editString->getSelEnd() != e0) drawEditCell();
    handled = 1;
    return 0;
  }
  if (trackingButton == 0) return reservedQuery();
  if (trackingButton == 2) return inCellEditing ? 0 : dragOutline(point, flags, handled);
  if (!trackingActive) return 0;
  switch (mouseMode) {
    case 4:
    case 5:
      if (inCellEditing) return 0;
      // The first call removes the old line and the second draws the new one. resizeLinePos must
      // change between them and not before.
      drawResizeLine(resizeLinePos, mouseMode == 5, nullptr);
      resizeLinePos = truncInt(mouseMode == 5 ? lastMousePoint.x : lastMousePoint.y);
      drawResizeLine(resizeLinePos, mouseMode == 5, nullptr);
      handled = 1;
      return 0;
    case 8: {
      if (inCellEditing) return 0;
      // The outline is erased before the scroll. Scrolling moves the pixels, and inverting at the
      // old place afterwards would leave marks.
      drawOutline(&dragOutlineRect);
      MAddress under = cellAt(lastMousePoint.x - rowHeadingWidth, lastMousePoint.y - colHeadingHeight);
      scrollToVisible(&under, 0);
      MRect r = frameResizeRect();
      sheetToWindowRect(&r, nullptr);
      dragOutlineRect = r;
      drawOutline(&dragOutlineRect);
      handled = 1;
      return 0;
    }
    case 6:
      handled = 1;
      return 0;
    case 1:
    case 2:
    case 10: {
      // A heading drag needs one coordinate only. In mode 1 the x value is left as it is, because
      // the column found is replaced below; mode 2 does the same with y.
      float x = lastMousePoint.x - (mouseMode == 1 ? 0 : rowHeadingWidth);
      float y = lastMousePoint.y - (mouseMode == 2 ? 0 : colHeadingHeight);
      if (x < 0) x = 0;
      if (y < 0) y = 0;
      MAddress cell = cellAt(x, y);
      MLocalSelection old(trackSelection);
      if (mouseMode == 10 && (pressFlags & MOD_CTRL) != 0) {
        // With Ctrl the drag reshapes the last rectangle of the range and leaves the others alone.
        int n = trackSelection.range.getCount();
        if (n == 0)
          trackSelection.range.addAndSortRange(&extendAnchor, &cell);
        else
          trackSelection.range.setItem(n - 1, &extendAnchor, &cell), trackSelection.range.sortRange();
      } else if (mouseMode == 10) {
        // setAndSort works on the whole selection, so the current cell is put back afterwards and
        // stays where the press set it.
        MAddress keep = trackSelection.current;
        trackSelection.setAndSort(&extendAnchor, &cell);
        trackSelection.current = keep;
      } else {
        int n = std::max(trackSelection.range.getCount(), 1);
        MAddress lo, hi;
        trackSelection.range.getItem(n - 1, lo, hi);
        // A single cell is held with an empty second corner, so it is widened to a proper pair
        // before the corners are changed.
        if (hi.isEmpty()) hi = lo;
        // Only the row numbers change, so the item keeps its full width. Dragging from row 3 to
        // row 7 gives 3 and 7; dragging up to row 1 gives 3 and 1, which setAndSortItem puts in
        // order.
        if (mouseMode == 1) {
          cell.setCol(extendAnchor.getCol());
          lo.setRow(extendAnchor.getRow());
          hi.setRow(cell.getRow());
        } else {
          cell.setRow(extendAnchor.getRow());
          lo.setCol(extendAnchor.getCol());
          hi.setCol(cell.getCol());
        }
        MAddress keep = trackSelection.current;
        trackSelection.setAndSortItem(n - 1, &lo, &hi);
        trackSelection.current = keep;
      }
      trackSelection.anchor = selection.anchor;
      drawSelectionChange(&old, &trackSelection, 0, nullptr, nullptr);
      scrollToVisible(&cell, 0);
      // scrollToVisible can move the real anchor, so it is copied once more for the next
      // comparison.
      trackSelection.anchor = selection.anchor;
      handled = 1;
      return 0;
    }
    default:
      return 0;
  }
}

// Works out the frame's rectangle for the current mouse position, relative to the current anchor.
// It can be called at any time during the drag, since it starts from frameStartRect each time and
// does not add up small steps.
MRect MSheetView::frameResizeRect() {
  MAddress a1(0, 0, selection.anchor.getLayer());
  MRect now, then;
  model->getCellRectClamped(&a1, &selection.anchor, &now);
  model->getCellRectClamped(&a1, &pressAnchor, &then);
  // The distance scrolled since the press, measured as the change of the anchor's position from
  // A1.
  const float sx = static_cast<float>(truncInt(now.x - then.x)), sy = static_cast<float>(truncInt(now.y - then.y));
  // The handle has moved by the mouse distance plus the scroll. After a scroll of 240 to the right
  // and a mouse move of 10, dx is 250. The rectangle is resized in the coordinates of the press
  // and then shifted back by 240 to suit the new view.
  const float dx = static_cast<float>(truncInt(sx + lastMousePoint.x - pressPoint.x));
  const float dy = static_cast<float>(truncInt(sy + lastMousePoint.y - pressPoint.y));
  MRect r = frameStartRect;
  r.resizeByHandle(frameHandle, dx, dy);
  r.x -= sx;
  r.y -= sy;
  return r;
}

// Removes the outline and, unless the drag was cancelled, stores the new rectangle in the frame's
// settings. The settings object from getFrameSettings belongs to this method and is deleted here.
void MSheetView::endFrameResize() {
  drawOutline(&dragOutlineRect);
  setCaptureOn(0);
  if (!trackingCancelled && pressedFrameName != nullptr) {
    if (MGraphSettings* s = model->getFrameSettings(pressedFrameName)) {
      MRect r = frameResizeRect();
      MAddress a1(0, 0, selection.anchor.getLayer());
      MRect origin;
      model->getCellRectClamped(&a1, &selection.anchor, &origin);
      // The settings hold the frame's rectangle from cell A1; the outline is from the anchor.
      MRect start = *s->getRect();
      MRect moved = start;
      moved.x += r.x - frameStartRect.x;
      moved.y += r.y - frameStartRect.y;
      moved.width = r.width;
      moved.height = r.height;
      s->clearFlags();
      s->setRect(&moved);
      model->setFrameSettings(pressedFrameName, s, 0, &selection);
      delete s;
    }
  }
  MFree(pressedFrameName);
  pressedFrameName = nullptr;
}

// Turns the track selection into the real one at the release. An open entry is committed first; if
// it is refused, the method returns with commitFailed set and the selection untouched, and
// mouse1Up puts the old selection back on the screen.
void MSheetView::finishCellSelection(int flags) {
  // A copy is used, so emptying or filling it below does not alter the track selection that is on
  // the screen.
  MLocalRange next(trackSelection.range);
  if ((pressFlags & MOD_CTRL) != 0 && next.isEmpty()) next.init(&trackSelection.current);
  if (isEditing() && !isEditingFormula()) {
    if (!trackingCancelled) {
      if (!commitEntry()) {
        invalidateCell(&editAddress);
        mouseMode = 0;
        commitFailed = 1;
        return;
      }
      terminateEditing();
    } else {
      // A cancelled drag during an entry goes back to the edited cell with no range, and the entry
      // stays open.
      next.makeEmpty();
      extendAnchor = editAddress;
    }
  }
  (void)flags;
  MAddress at = extendAnchor;
  setAddressAndRange(&at, &next, 1);
  // While a formula is edited the click points to a reference, so it is not recorded as a
  // selection.
  if (!isEditingFormula()) {
    int size = 0;
    char* text = selection.getSelectionRange(model, size);
    recordSelect(text);
    MFree(text);
    if (!next.isEmpty()) {
      MAddress a, b;
      next.getItem(0, a, b);
      // A range starts at its top left cell, which need not be the base cell. A drag from C5 up to
      // A1 records A1 to C5 and then C5 as the base cell.
      if (!sameCell(a, at)) recordAddress(STMT_SET_BASE_CELL, &at);
    }
  }
}

// Ends what mouse1Down started. Capture and tracking are switched off before the work, so a commit
// or an error message does not run with the mouse held.
int MSheetView::mouse1Up(const MPoint* point, int flagsIn, int& handled) {
  trackingButton = 0;
  setCaptureOn(0);
  handled = 1;
  trackingActive = 0;
  // A double click and comboButton have already done their work at the press; the release that
  // follows must not change the selection or the text again.
  if (ignoreNextUp) {
    ignoreNextUp = 0;
    mouseMode = 0;
    trackingCancelled = 0;
    return 0;
  }
  int flags = flagsIn;
  if (isEditingFormula()) flags &= ~MOD_CTRL;
  const int mode = mouseMode;
  bool keepCancel = false;
  commitFailed = 0;
  switch (mode) {
    case 0:
    case 6:
      keepCancel = true;
      break;
    case 1:
    case 2:
    case 10:
      finishCellSelection(flags);
      if (!trackSelection.isZapped()) {
        // The selection stayed (a refused entry): the screen shows it again.
        trackSelection.anchor = selection.anchor;
        drawSelectionChange(&trackSelection, &selection, 0, nullptr, nullptr);
        resetTrack();
      }
      // After a refused entry trackingCancelled is left as it is. The other finished modes clear
      // it at the end.
      if (commitFailed) keepCancel = true;
      break;
    case 3:
      // The track selection on the screen becomes the selection.
      selectAll(1);
      resetTrack();
      break;
    case 4:
      endRowResize();
      break;
    case 5:
      endColumnResize();
      break;
    case 8:
      endFrameResize();
      break;
    case 11:
      if (inCellEditing && textDragActive && editString != nullptr) {
        editString->extendTo(editString->charIndexAtX(truncInt(lastMousePoint.x) - editTextOrigin));
        drawEditCell();
        textDragActive = 0;
      }
      break;
    default:
      if (point != nullptr) {
        // A press that started nothing is made again at the release point.
        trackingButton = 1;
        trackingCancelled = 0;
        pressPoint = *point;
        pressFlags = flags;
        pressAnchor = selection.anchor;
        mouse1Down(point, flags, handled);
        // Mode -1 is a press on a heading edge during in-cell editing. Ending it here would come
        // back to this case and press again without end.
        if (mouseMode != -1) mouse1Up(point, flags, handled);
      }
      return 0;
  }
  mouseMode = 0;
  if (!keepCancel) trackingCancelled = 0;
  return 0;
}

// Empties the track selection. From then on trackBase gives the real selection.
void MSheetView::resetTrack() {
  trackSelection.free();
  trackSelection.init();
  trackSelection.current.makeEmpty();
}

// ---- Column and row resizing ----

void MSheetView::endResize(bool column) {
  drawResizeLine(resizeLinePos, column ? 1 : 0, nullptr);
  const int layer = selection.current.getLayer();
  MAddress at = resizeAddress;
  at.setLayer(layer);
  if (column) {
    at.setRow(0);
    // The address is made a plain relative one in the first row or column, which is enough to name
    // a whole column or row.
    at.setRowAbs(false);
  } else {
    at.setCol(0);
    at.setColAbs(false);
  }
  MRect r;
  model->getCellRectClamped(&at, &at, &r);
  // The far edge of the column is its width before the press. With a width of 80 and a press at
  // 200, start is 120; a release at 230 gives 110. The few units by which the press missed the
  // edge cancel out, because both positions carry them.
  const int start = truncInt(static_cast<float>(resizeStartPos) - (column ? r.width : r.height));
  const int size = resizeLinePos - start;
  resizeStartPos = start;
  if (size > 0 && !trackingCancelled) {
    MLocalRange range;
    // With Ctrl held, and the resized column or row inside the selection, the whole selection gets
    // the new size.
    const bool wholeSelection = (pressFlags & MOD_CTRL) != 0 &&
                                (column ? selection.range.isColInRange(at.getCol(), layer)
                                        : selection.range.isRowInRange(at.getRow(), layer)) != 0;
    if (wholeSelection)
      range = selection.range;
    else
      range.init(&at);
    MAddress a1(0, 0, layer);
    std::string text = rangeText(model, &range, &a1);
    const int current = column ? model->getColWidth(layer, at.getCol()) : model->getRowHeight(layer, at.getRow());
    MException e;
    e._init();
    // An unchanged size is neither recorded nor set, so a plain click on an edge leaves no trace
    // in the script.
    if (current != size) {
      // The fixed text takes 15 characters, a positive int up to 10, and the terminator 1, so 30
      // extra bytes are enough.
      std::vector<char> statement(text.size() + 30);
      std::snprintf(statement.data(), statement.size(), column ? "SIZECOL( %d, \"%s\" )" : "SIZEROW( %d, \"%s\" )",
                    size, text.c_str());
      if (theController != nullptr) theController->recordScript(statement.data());
      if (column)
        model->setColWidths(&range, size, getCurSelection(), 0, &e);
      else
        model->setRowHeights(&range, size, getCurSelection(), 0, &e);
    }
    if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
    e._destroy();
  }
  setCaptureOn(0);
}

void MSheetView::endColumnResize() { endResize(true); }
void MSheetView::endRowResize() { endResize(false); }

// ---- Double click, context menu, frames, shapes ----

int MSheetView::mouse1DoubleClick(const MPoint* point, int, int& handled) {
  if (point == nullptr || model == nullptr) return 0;
  if (isEditing()) {
    if (inCellEditing && editString != nullptr) {
      MPoint p = *point;
      windowToSheetPoint(&p, nullptr);
      const char* text = editString->getText();
      int at = editString->charIndexAtX(truncInt(p.x) - editTextOrigin);
      int s = at, e = at;
      selectWord(text != nullptr ? text : "", at, &s, &e);
      editString->setEditRange(s, e, 0);
      handled = 1;
      // Without this the release would extend the text selection to the pointer and lose the
      // selected word.
      ignoreNextUp = 1;
      drawEditCell();
    }
    return 0;
  }
  ignoreNextUp = 1;
  MPoint p = *point;
  windowToSheetPoint(&p, nullptr);
  p.x -= rowHeadingWidth;
  p.y -= colHeadingHeight;
  if (p.x >= 0 && p.y >= 0) {
    MAddress cell = model->addressFromPoint(&selection.anchor, &p, 1);
    char* frame = nullptr;
    if (model->frameAt(&selection.anchor, &p, &frame) && frame != nullptr) {
      MGraphSettings* s = model->getFrameSettings(frame);
      // A frame with a script is a button, so a double click does not open it for editing.
      const bool script = s != nullptr && s->getScript() != nullptr && s->getScript()[0] != '\0';
      delete s;
      if (!script && canEditContents()) {
        char* text = getSelectionContents();
        newEditString(text != nullptr ? text : "", 0);
        MFree(text);
        editString->setPointingEnabled(0);
        caretToEnd();
        startEditing(1);
      }
      MFree(frame);
      return 0;
    }
    setCurAd(&cell, 1);
    editAddress = selection.current;
    editCurrentWithCaretAtEnd();
    return 0;
  }
  if (headingDoubleClick != 0) {
    handled = 1;
    const int layer = getCurLayer() & MAddress::LAYER_MASK;
    MLocalRange range;
    // With Ctrl the fit covers the whole selection, otherwise just the column or row whose edge
    // was pressed.
    if ((pressFlags & MOD_CTRL) != 0 && selection.hasSelection())
      range = selection.range;
    else
      range.init(&resizeAddress);
    MAddress a1(0, 0, layer);
    std::string text = rangeText(model, &range, &a1);
    MException e;
    e._init();
    const bool rows = headingDoubleClick == 1 || headingDoubleClick == -1;
    if (rows)
      model->fitRowHeights(&range, 0, &selection, &e);
    else
      model->fitColWidths(&range, 0, &selection, &e);
    e._destroy();
    std::string statement = std::string(rows ? "SIZEROW( SMART, \"" : "SIZECOL( SMART, \"") + text + "\" )";
    if (theController != nullptr) theController->recordScript(statement.c_str());
    headingDoubleClick = 0;
    ignoreNextUp = 1;
  }
  return 0;
}

// Picks one of four menus: 1 for row headings, 2 for column headings, 3 for a frame, and 0 for the
// corner, the cells or a missing point.
int MSheetView::contextMenu(const MPoint* point, int& handled) {
  int which = 0;
  if (point != nullptr && model != nullptr) {
    MPoint p = *point;
    windowToSheetPoint(&p, nullptr);
    if (p.x < rowHeadingWidth && p.y < colHeadingHeight) {
      which = 0;
    } else if (p.x < rowHeadingWidth) {
      which = 1;
    } else if (p.y < colHeadingHeight) {
      which = 2;
    } else {
      MPoint c{p.x - rowHeadingWidth, p.y - colHeadingHeight};
      char* frame = nullptr;
      if (model->frameAt(&selection.anchor, &c, &frame) && frame != nullptr) which = 3;
      MFree(frame);
    }
  }
  lastContextMenu = which;
  // The base class opens whatever is in menu, so the chosen one is put there for the call and the
  // view's own is restored after it.
  HWND own = menu;
  menu = popupMenus[which];
  MView::contextMenu(point, handled);
  menu = own;
  return 1;
}

// Selects the frame or runs its script. It uses pressedFrameName and frees it at the end, so the
// caller must have set it. If no frame is found at the point, it returns early and leaves the name
// as it was.
void MSheetView::clickFrame(const MAddress* anchor, const MPoint* point) {
  char* name = nullptr;
  if (!model->frameAt(anchor, point, &name) || name == nullptr) return;
  recordSelect(name);
  if (pressedFrameName != nullptr && std::strcmp(name, pressedFrameName) == 0) {
    if (MGraphSettings* s = model->getFrameSettings(name)) {
      const char* script = s->getScript();
      // Ctrl selects a frame even if it has a script; otherwise a click would run the script and
      // such a frame could not be selected with the mouse.
      if ((pressFlags & MOD_CTRL) != 0) {
        selectFrame(pressedFrameName);
      } else if (script != nullptr && script[0] != '\0') {
        // A frame with a script works as a button; its script is workbook code, run only
        // when the user allowed code of this workbook.
        char* file = model->getFileName();
        if (theController != nullptr && theController->allowWorkbookCode(model, file) != 0) {
          char* text = model->loadScriptText(script);
          if (text != nullptr) theController->queueMacro(text);
          MFree(text);
        }
        MFree(file);
        // The script was queued or refused, and no drag follows, so the mouse is let go here.
        setCaptureOn(0);
      } else {
        selectFrame(pressedFrameName);
      }
      delete s;
    }
  }
  MFree(name);
  MFree(pressedFrameName);
  pressedFrameName = nullptr;
}

// Adds a frame of the given kind, placed relative to an anchor cell. Without a usable anchor text
// the view's current anchor is taken.
int MSheetView::newShape(int kind, const char* anchorText, int x, int y, int width, int height, int a, int b) {
  if (model == nullptr) return 0;
  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  MAddress a1(0, 0, layer), anchor;
  int length = 0;
  int ok = anchorText != nullptr ? model->parseAddress(anchorText, &a1, &anchor, &length) : 0;
  // The address must use up the whole text. For "B2 x" the parsed length is shorter than the
  // string, so the text is rejected.
  if (!ok || anchorText == nullptr || length != static_cast<int>(std::strlen(anchorText))) anchor = selection.anchor;
  anchor.setLayer(layer);
  // The flags share one field with the layer number. They make the anchor fully absolute, and
  // clearing NO_ADDRESS marks it as a real address.
  anchor.layer = static_cast<uint16_t>(anchor.layer | MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS);
  anchor.layer = static_cast<uint16_t>(anchor.layer & ~MAddress::NO_ADDRESS);
  MRect r{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height)};
  model->addFrameOfKind(kind, &anchor, &r, a, b, 0, &selection);
  return 1;
}

int MSheetView::comboButton(int& handled) {
  if (!inCellEditing || editString == nullptr) return 0;
  handled = 1;
  editString->selectRange(0, editString->length(), editString->getSelStart());
  drawEditCell();
  // The release that belongs to this press must not extend the text selection just made.
  ignoreNextUp = 1;
  textDragActive = 0;
  trackingActive = 0;
  return 0;
}

// ---- Button 2 ----

int MSheetView::mouse2Down(const MPoint* point, int flags, int&) {
  trackingButton = 2;
  trackingCancelled = 0;
  if (point != nullptr) pressPoint = *point;
  pressFlags = flags;
  pressAnchor = selection.anchor;
  return 0;
}

int MSheetView::mouse2Up(const MPoint*, int, int& handled) {
  trackingButton = 0;
  // Without a drag there is nothing to drop, and a plain click with button 2 ends here.
  if (trackingActive) mouse2MotionEnd(handled);
  trackingCancelled = 0;
  return 0;
}

// The pointers are set to null because dragOutline, showDragPicture and redrawTracking take null
// to mean that there is no picture.
void MSheetView::dropDragImages() {
  delete dragImage;
  dragImage = nullptr;
  delete dragBackground;
  dragBackground = nullptr;
}

// Gives the window rectangle the dragged range would cover with its first cell at the given one.
// For B2 to C3 dragged to D5 the shift is 3 rows and 2 columns, which gives D5 to E6.
MRect MSheetView::dragWindowRect(const MAddress& at) {
  MLocalRange moved(dragRange);
  MAddress first, second;
  moved.getItem(0, first, second);
  MAddress delta(at.getRow() - first.getRow(), at.getCol() - first.getCol(), 0);
  moved.offset(delta.getRow(), delta.getCol(), 0);
  MRect r;
  model->getRangeRect(&selection.anchor, &moved, &r);
  sheetToWindowRect(&r, nullptr);
  // The picture may have been cut to the height of the view. Window y grows upward, so raising y
  // by the difference keeps the top edge: heights of 500 and 400 raise it by 100.
  if (r.height > dragImageRect.height) {
    r.y += r.height - dragImageRect.height;
    r.height = dragImageRect.height;
  }
  return r;
}

// Saves what is under the rectangle, then draws the picture over it. In the other order the saved
// background would contain the picture and could not erase it.
void MSheetView::showDragPicture(MDraw* window) {
  if (dragImage == nullptr || dragBackground == nullptr) return;
  MRect save = dragOutlineRect;
  dragBackground->copyFromDraw(window, &save, 0, 0);
  // When the rectangle is lower than the picture, the lower part of the picture is skipped so that
  // its top shows: 60 against 100 starts at 40.
  const int sy = dragOutlineRect.height < dragImageRect.height
                     ? truncInt(dragImageRect.height - dragOutlineRect.height)
                     : 0;
  dragImage->drawTo(window, &dragOutlineRect, 0, sy);
}

// Starts a button 2 drag of a row, a column, a frame or cells. A frame is dragged as an outline.
// The others get a picture and a saved background, and extendAnchor then holds the cell where the
// first cell of the range will land.
int MSheetView::mouse2MotionStart(int& handled) {
  // Starting twice would convert pressPoint a second time and lose the images in use.
  if (trackingActive) {
    handled = 1;
    return 0;
  }
  if (model == nullptr) return 0;
  setCaptureOn(1);
  windowToSheetPoint(&pressPoint, nullptr);
  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  int rows = 0, cols = 0;
  model->getLayerSize(layer, &rows, &cols);
  if (pressPoint.x < rowHeadingWidth && pressPoint.y < colHeadingHeight) {
    handled = 1;
    return 0;
  }
  dragRange.makeEmpty();
  // A heading drags its whole row or column, from the first cell to the last one of the layer.
  if (pressPoint.x < rowHeadingWidth || pressPoint.y < colHeadingHeight) {
    const bool row = pressPoint.x < rowHeadingWidth;
    mouseMode = row ? 1 : 2;
    handled = 1;
    trackingActive = 1;
    MAddress cell = row ? cellAt(0, pressPoint.y - colHeadingHeight) : cellAt(pressPoint.x - rowHeadingWidth, 0);
    if (row)
      cell.setCol(0);
    else
      cell.setRow(0);
    extendAnchor = cell;
    MAddress a = cell, b = cell;
    if (row)
      b.setCol(std::max(cols, 1) - 1);
    else
      b.setRow(std::max(rows, 1) - 1);
    dragRange.init(&a, &b);
  } else {
    mouseMode = 10;
    MPoint c{pressPoint.x - rowHeadingWidth, pressPoint.y - colHeadingHeight};
    char* frame = nullptr;
    if (model->frameAt(&selection.anchor, &c, &frame) && frame != nullptr) {
      MFree(pressedFrameName);
      pressedFrameName = frame;
      mouseMode = 7;
      lastMousePoint = pressPoint;
      trackingActive = 1;
      handled = 1;
      MRect r;
      model->getFrameRect(&selection.anchor, frame, &r);
      sheetToWindowRect(&r, nullptr);
      // For a frame dragOutlineRect keeps the starting place, and dragImageRect is the outline on
      // the screen.
      dragImageRect = dragOutlineRect = r;
      drawOutline(&dragImageRect);
      return 0;
    }
    MAddress cell = cellAt(c.x, c.y);
    extendAnchor = cell;
    trackingActive = 1;
    handled = 1;
    // A press inside the selection drags all of it; elsewhere just the pressed cell is dragged.
    if (selection.hasSelection() && selection.range.inRange(&cell))
      selection.fillRange(&dragRange);
    else
      dragRange.init(&cell);
    dragRange.sortRange();
  }
  // The picture of the first rectangle, drawn once.
  MAddress a, b;
  dragRange.getItem(0, a, b);
  if (b.isEmpty()) b = a;
  MRect size;
  model->getItemRect(&a, &a, &b, &size);
  size.x = size.y = 0;
  MRect picture = size;
  picture.scaleUp(viewScale);
  MRect view;
  getViewRect(&view);
  // The picture is limited to the size of the view, so dragging a whole column does not ask for a
  // bitmap of the full column height.
  picture.width = std::min(picture.width, view.width);
  picture.height = std::min(picture.height, view.height);
  dropDragImages();
  dragImage = new MDrawImage(&picture);
  dragBackground = new MDrawImage(&picture);
  // Must be set before dragWindowRect is called below, since that limits its result to this
  // height.
  dragImageRect = picture;
  {
    // This draw object works on the image's own presentation space, and the block ends its life
    // before the image is drawn to the window.
    MDraw d(static_cast<unsigned long>(dragImage->getHPS()), 1, viewScale == 1.0f ? 1.0f : 32.0f, 0);
    d.flip(picture.height);
    d.scale(viewScale);
    MRect whole{0, 0, size.width, size.height};
    MRect update = view;
    update.scaleDown(viewScale);
    model->drawCells(&d, &whole, &update, &a, nullptr, 0x1f, nullptr, colHeadingHeight, rowHeadingWidth,
                     columnTitleCount, const_cast<const char**>(columnTitles), inCellEditing ? &editAddress : nullptr,
                     editString, 0, 0);
  }
  dragOutlineRect = dragWindowRect(extendAnchor);
  if (HWND w = getView()) {
    MDraw d(w, 1, 0, 1.0f, 0);
    showDragPicture(&d);
  }
  return 0;
}

// Moves the picture to the cell under the pointer. The steps must keep their order: restore the
// background, scroll, compute the new place, save the background there and draw.
int MSheetView::dragOutline(const MPoint* point, int, int& handled) {
  if (point == nullptr || model == nullptr) return 0;
  if (mouseMode == 7) return dragFrameOutline(point);
  if (!trackingActive || dragImage == nullptr) return 0;
  MPoint p = *point;
  windowToSheetPoint(&p, nullptr);
  if (mouseMode != 1) p.x -= rowHeadingWidth;
  if (mouseMode != 2) p.y -= colHeadingHeight;
  if (p.x < 0) p.x = 0;
  if (p.y < 0) p.y = 0;
  handled = 1;
  MAddress cell = cellAt(p.x, p.y);
  // A dragged row stays in its column and a dragged column in its row, so the range moves along
  // one axis only.
  if (mouseMode == 1) cell.setCol(extendAnchor.getCol());
  if (mouseMode == 2) cell.setRow(extendAnchor.getRow());
  // Within the same cell the picture would land in the same place, so redrawing it would just
  // flicker.
  if (!cell.isEmpty() && !extendAnchor.isEmpty() && sameCell(cell, extendAnchor)) return 0;
  HWND w = getView();
  if (w == NULLHANDLE) return 0;
  {
    MDraw d(w, 1, 0, 1.0f, 0);
    dragBackground->drawTo(&d, &dragOutlineRect, 0, 0);
  }
  extendAnchor = cell;
  scrollToVisible(&cell, 0);
  dragOutlineRect = dragWindowRect(extendAnchor);
  MDraw d(w, 1, 0, 1.0f, 0);
  showDragPicture(&d);
  return 1;
}

int MSheetView::dragFrameOutline(const MPoint* point) {
  lastMousePoint = *point;
  windowToSheetPoint(&lastMousePoint, nullptr);
  // Erased before the scroll, for the same reason as in the frame resize of mouseMove.
  drawOutline(&dragImageRect);
  MAddress under = cellAt(std::max(0.0f, lastMousePoint.x - rowHeadingWidth),
                          std::max(0.0f, lastMousePoint.y - colHeadingHeight));
  scrollToVisible(&under, 0);
  dragImageRect = dragOutlineRect;
  // The mouse distance is in sheet units and the outline in window units. At scale 2 a move of 10
  // right and 5 down adds 20 to x and takes 10 from y, as window y grows upward.
  dragImageRect.x += (lastMousePoint.x - pressPoint.x) * viewScale;
  dragImageRect.y -= (lastMousePoint.y - pressPoint.y) * viewScale;
  drawOutline(&dragImageRect);
  return 1;
}

// Drops the frame or the cells at the release. The screen is restored first, then the model is
// changed if the drag was not cancelled, and at last the drag state is cleared.
int MSheetView::mouse2MotionEnd(int& handled) {
  if (model == nullptr) return 0;
  if (mouseMode == 7) {
    drawOutline(&dragImageRect);
    setCaptureOn(0);
    trackingActive = 0;
    if (!trackingCancelled && pressedFrameName != nullptr) {
      if (MGraphSettings* s = model->getFrameSettings(pressedFrameName)) {
        MAddress a1(0, 0, pressAnchor.getLayer());
        MRect now, then;
        model->getCellRectClamped(&a1, &selection.anchor, &now);
        model->getCellRectClamped(&a1, &pressAnchor, &then);
        MRect r = *s->getRect();
        // The frame moves by the mouse distance plus what was scrolled since the press: 30 by the
        // mouse and 80 by scrolling give 110.
        r.x += lastMousePoint.x - pressPoint.x + now.x - then.x;
        r.y += lastMousePoint.y - pressPoint.y + now.y - then.y;
        s->clearFlags();
        s->setRect(&r);
        // Any modifier held at the press makes a copy at the new place and leaves the frame itself
        // alone.
        if (pressFlags != 0) {
          MPoint at{r.x, r.y};
          model->duplicateFrame(pressedFrameName, &at, "Copy", 0, &selection);
        } else {
          model->setFrameSettings(pressedFrameName, s, 0, &selection);
        }
        delete s;
      }
    }
    MFree(pressedFrameName);
    pressedFrameName = nullptr;
    mouseMode = 0;
    handled = 1;
    return 0;
  }
  if (!trackingActive || dragRange.isEmpty()) {
    mouseMode = 0;
    return 0;
  }
  handled = 1;
  MAddress first, second;
  dragRange.getItem(0, first, second);
  // The target is the same set of rectangles, shifted so that the first cell lands on
  // extendAnchor. It becomes the selection after the drop.
  MLocalRange target(dragRange);
  target.offset(extendAnchor.getRow() - first.getRow(), extendAnchor.getCol() - first.getCol(), 0);
  setCaptureOn(0);
  if (HWND w = getView()) {
    if (dragBackground != nullptr) {
      MDraw d(w, 1, 0, 1.0f, 0);
      // The background must go back before dropDragImages deletes it.
      dragBackground->drawTo(&d, &dragOutlineRect, 0, 0);
    }
  }
  trackingActive = 0;
  dropDragImages();
  // A drop on the starting cell, or a cancelled drag, leaves the model alone and scrolls back to
  // the range.
  if (!sameCell(extendAnchor, first) && !trackingCancelled) {
    MAddress offset(extendAnchor.getRow() - first.getRow(), extendAnchor.getCol() - first.getCol(),
                    extendAnchor.getLayer() - first.getLayer());
    // A difference of layers can be negative and would then reach into the flag bits of the field,
    // so it is cut to the bits of the layer number.
    offset.layer = static_cast<uint16_t>(offset.layer & MAddress::LAYER_MASK);
    MAddress moved = offset;
    moved.doMerge(getCurSelection()->getCurrent());
    std::string selText = addressText(model, &moved);
    MException e;
    e._init();
    recordStatement(STMT_COPY, "");
    recordStatement(STMT_SELECT, selText.c_str());
    if ((pressFlags & MOD_CTRL) != 0) {
      recordStatement(STMT_PASTE, "");
      model->moveRange(&dragRange, &offset, 0, &e, getCurSelection());
    } else {
      recordStatement(STMT_PASTE, "\"MOVE\"");
      model->copyByOffset(&dragRange, &offset, 0, &e, getCurSelection());
    }
    MAddress at = extendAnchor;
    setAddressAndRange(&at, &target, 1);
    if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
    e._destroy();
  } else {
    scrollToVisible(&first, 0);
  }
  dragRange.makeEmpty();
  mouseMode = 0;
  return 0;
}

// ---- A paint during tracking ----

void MSheetView::redrawTracking(MDraw* draw, const MRect* update) {
  if (!trackingActive || draw == nullptr) return;
  if ((mouseMode == 4 || mouseMode == 5) && !inCellEditing) {
    drawResizeLine(resizeLinePos, mouseMode == 5, draw);
  } else if (mouseMode == 8 || mouseMode == 7) {
    // The outline on the screen is in dragOutlineRect for a resize and in dragImageRect for a
    // moved frame.
    const MRect* r = mouseMode == 8 ? &dragOutlineRect : &dragImageRect;
    draw->gsave();
    draw->setInvertColor();
    draw->rectFrame(r, 0);
    draw->grestore();
  } else if (dragImage != nullptr && dragBackground != nullptr && update != nullptr) {
    // The repainted part under the picture is fresh grid: it becomes the saved background
    // there, and the picture is drawn over it again.
    MRect part = dragOutlineRect;
    part.intersectWith(update);
    // The paint did not touch the picture, so both it and its saved background are still right.
    if (part.isEmpty() || part.width <= 0 || part.height <= 0) return;
    draw->_flushRect();
    // GpiBitBlt takes two target corners and then the source corner. With the picture at 100, 50
    // and a part of 40 by 20 at 120, 60, the target in the background runs from 20, 10 to 60, 30
    // and the source starts at 120, 60.
    POINTL p[3] = {{static_cast<LONG>(part.x - dragOutlineRect.x), static_cast<LONG>(part.y - dragOutlineRect.y)},
                   {static_cast<LONG>(part.x - dragOutlineRect.x + part.width),
                    static_cast<LONG>(part.y - dragOutlineRect.y + part.height)},
                   {static_cast<LONG>(part.x), static_cast<LONG>(part.y)}};
    GpiBitBlt(dragBackground->getHPS(), draw->getHPS(), 3, p, ROP_SRCCOPY, BBO_IGNORE);
    const int sy = dragOutlineRect.height < dragImageRect.height
                       ? truncInt(dragImageRect.height - dragOutlineRect.height)
                       : 0;
    dragImage->drawTo(draw, &dragOutlineRect, 0, sy);
  }
}
