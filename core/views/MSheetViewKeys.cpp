// MSheetView: the keyboard.  Where each key sends the cell cursor, when typing starts an
// entry and when an entry is committed, the End key's jumps, the keypad Enter, the keys on
// selected frames, and the statements that key actions record.
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

// Commands the workbook window fills a range with (from the base cell, smart).
constexpr int CMD_FILL_WITH_BASE = 5030;
constexpr int CMD_FILL_SMART_WITH_BASE = 5031;

}  // namespace

// handleChar asks this to decide whether a key moves the pointed cell or ends pointing. Tab and
// Enter are not among these keys, so they end it and go on to the editor.
int MSheetView::isCursorKey(int key) {
  switch (key) {
    case KEY_HOME: case KEY_UP: case KEY_PGUP: case KEY_LEFT:
    case KEY_RIGHT: case KEY_END: case KEY_DOWN: case KEY_PGDN:
      return 1;
    default:
      return 0;
  }
}

// The controller is told of each change, so its End flag stays in step with endMode.
void MSheetView::setEndMode(int on) {
  endMode = on;
  if (theController != nullptr) theController->setEndFlag(on);
}

void MSheetView::recordAddress(int templateId, const MAddress* a) {
  if (model == nullptr || a == nullptr) return;
  char text[64];
  model->addressToText(a, text, sizeof text, -1);
  recordStatement(templateId, text);
}

// Leaves the reference in the text and returns the keys to the cell cursor. pointRefStart of -1
// makes the next pointed reference a new insertion instead of a replacement of this one. Pointing
// may have scrolled away, so the edited cell is brought back into view.
void MSheetView::endPointing() {
  pointing = 0;
  resetPointSelection();
  pointRefStart = -1;
  update();
  scrollToVisible(&selection.current, 0);
}

// Sorts a key by state, and the order matters: End mode and mouse tracking first, then selected
// frames, pointing, Delete and Esc, and last the editor or the cell cursor. Each step relies on
// the earlier ones having returned.
int MSheetView::handleChar(int keyIn, int flags, int& handled) {
  handled = 1;
  int key = keyIn;
  const bool arrowOrHomeEnd = key == KEY_HOME || key == KEY_END || key == KEY_UP || key == KEY_DOWN ||
                              key == KEY_LEFT || key == KEY_RIGHT;
  // End mode waits for an arrow or Home, and End itself switches it off in moveByKey. Any other
  // key, Page Up included, cancels it here.
  if (endMode && !arrowOrHomeEnd) setEndMode(0);
  // While a mouse button is tracked the keyboard does nothing but let Esc mark the drag as
  // cancelled.
  if (trackingButton != 0 && key == KEY_ESC) trackingCancelled = 1;
  if (key == KEY_NUMLOCK || trackingButton != 0) return 0;

  if (selection.isFrameSelected()) {
    const bool editableText = canEditContents() != 0;
    // While a frame's text is being edited, Delete and Esc belong to the editor, so this block is
    // skipped.
    if (!(editableText && isEditing())) {
      if (key == KEY_DELETE) {
        recordStatement(STMT_CLEAR, "");
        MException e;
        e._init();
        if (model != nullptr) model->clearSelection(&selection, &selection, 0, &e);
        deselectFrames();
        if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
        e._destroy();
        return 0;
      }
      if (key == KEY_ESC) {
        // Recorded before the frames are deselected.
        recordFrameEscape();
        deselectFrames();
        return 0;
      }
      // A frame without editable text swallows the remaining keys. With editable text they go on
      // below, where typing can start an entry.
      if (!editableText) return 0;
    }
  }

  if (pointing && !isCursorKey(key)) endPointing();

  // Where the text can take a reference, a cursor key points at a cell instead of committing the
  // entry.
  if (isEditing() && isCursorKey(key) && (pointing || editString->canPointHere())) {
    pointByKey(key, flags);
    return 1;
  }

  if (!isEditing() && key == KEY_DELETE) {
    recordStatement(STMT_CLEAR, "");
    MException e;
    e._init();
    if (model != nullptr) model->clearSelection(&selection, &selection, 0, &e);
    if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
    e._destroy();
    return 1;
  }

  if (key == KEY_ESC) {
    if (isEditing()) {
      // Esc drops the entry without calling commitEntry, so the cell keeps its old contents.
      terminateEditing();
    } else if (selection.hasSelection()) {
      collapseSelection();
      char text[64];
      if (model != nullptr) {
        model->addressToText(&selection.current, text, sizeof text, -1);
        recordSelect(text);
      }
    }
    return 1;
  }

  if (!isEditing()) {
    // Up, Down, Tab and Enter are not in this list; they reach navigate through the
    // editGetDoSomething test below.
    if (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_HOME || key == KEY_END || key == KEY_PGUP ||
        key == KEY_PGDN)
      return navigate(key, flags);
    if (key == KEY_F2) {
      editCurrentWithCaretAtEnd();
      return 1;
    }
    if (key == 0) return 1;
    // With Ctrl held, only the two Ctrl+arrow codes and Enter go on; other Ctrl combinations and
    // all Alt ones must not start an entry.
    if ((flags & MOD_CTRL) != 0 && key != KEY_CTRL_LEFT && key != KEY_CTRL_RIGHT && key != KEY_ENTER) return 1;
    if ((flags & MOD_ALT) != 0) return 1;
    if (MEditString::editGetDoSomething(key, flags)) return navigate(key, flags);
    // The key starts an entry.
    newEditString("", 1);
    startEditing(0);
    // The edit starts empty and the key is then handed to it, so the first character typed is not
    // lost.
    editString->handleKey(key, flags);
    repaintEditor();
    return 1;
  }

  // 0 means that the editor used the key, and only the display needs refreshing. Any other result
  // means that the key leaves the entry, and navigate commits it.
  if (editString->handleKey(key, flags) == 0) {
    if (inCellEditing) {
      drawEditCell();
      if (editString->getIsEditing() && vornView != nullptr) {
        vornView->setFormulaView(editString->getText());
      }
    } else if (vornView != nullptr) {
      if (MView* edit = vornView->getEditView()) edit->update();
    }
    return 1;
  }
  return navigate(key, flags);
}

// Closes any edit, then moves the cell cursor. The order is needed: commitEntry writes to
// selection.current, so the entry must be stored before the cursor leaves its cell.
int MSheetView::navigate(int key, int flags) {
  if (editString != nullptr && editString->getIsEditing()) {
    // A rejected entry keeps both the edit and the cursor where they are.
    if (!commitEntry()) {
      repaintEditor();
      return 1;
    }
    terminateEditing();
  } else if (editString != nullptr) {
    terminateEditing();
  }
  MAddress target = selection.current;
  // Enter with MOD_CURSOR moves according to the entry mode: 1 goes down, 3 goes right as Tab
  // does, and 2 goes right only inside a selection. In other modes the key stays Enter and the
  // cursor does not move.
  if (key == KEY_ENTER && (flags & MOD_CURSOR) != 0 && (flags & MOD_SHIFT) == 0) {
    int mode = theController != nullptr ? theController->getDefaultEntryMode() : 0;
    flags &= ~MOD_CURSOR;
    if (mode == 1)
      key = KEY_DOWN;
    else if (mode == 3 || (mode == 2 && selection.hasSelection()))
      key = KEY_TAB;
  }
  if (isCursorKey(key)) {
    moveByKey(&target, key, flags);
  } else if (key == KEY_TAB && (flags & MOD_SHIFT) != 0) {
    // Shift only gives Tab its direction here. Passed on, it would make arrowStep extend the
    // selection.
    stepLeft(&target, flags & ~MOD_SHIFT);
  } else if (key == KEY_TAB) {
    stepRight(&target, flags);
  } else if (key == KEY_LINEFEED) {
    stepDown(&target, flags);
  } else if (key == KEY_ENTER && (flags & MOD_SHIFT) != 0) {
    postCommand(CMD_FILL_SMART_WITH_BASE);
  } else if (key == KEY_ENTER && (flags & MOD_CTRL) != 0) {
    postCommand(CMD_FILL_WITH_BASE);
  }
  // Keys that leave the cursor where it is, such as End or a step against the first column, record
  // nothing.
  if (target != selection.current) recordAddress(STMT_SET_BASE_CELL, &target);
  setCurAd(&target, 1);
  return 1;
}

void MSheetView::postCommand(int command) {
  if (theController == nullptr || vornView == nullptr) return;
  theController->postMsg(vornView->getView(), WM_COMMAND, MPFROMSHORT(command), 0);
}

// The steps start from working().current and use address for the result, so callers fill it with
// the current cell first; a step that cannot move leaves it so. Returns 0 for a key that is no
// movement.
int MSheetView::moveByKey(MAddress* address, int key, int flags) {
  if (address == nullptr) return 0;
  switch (key) {
    case KEY_LEFT: stepLeft(address, flags); break;
    case KEY_RIGHT: stepRight(address, flags); break;
    case KEY_UP: stepUp(address, flags); break;
    case KEY_DOWN: stepDown(address, flags); break;
    case KEY_PGUP: case KEY_PGDN: case KEY_CTRL_PGUP: case KEY_CTRL_PGDN: pageStep(address, key, flags); break;
    case KEY_HOME: homeStep(address, flags); break;
    case KEY_END: setEndMode(endMode ? 0 : 1); break;
    default: return 0;
  }
  return 1;
}

// ---- The movement steps ----

bool MSheetView::hiddenRow(int layer, int row) { return model != nullptr && model->isRowHidden(layer, row) != 0; }
// Without a model nothing counts as hidden, so the loops that skip hidden rows and columns stop at
// once.
bool MSheetView::hiddenCol(int layer, int col) { return model != nullptr && model->isColHidden(layer, col) != 0; }

// Shrinks a rectangle until its corners are visible: columns 2 to 5 with 2 and 5 hidden become 3
// to 4. Returns false if all its rows or all its columns are hidden. An empty hi stands for a
// single cell and is set to lo.
bool MSheetView::trimRect(MAddress& lo, MAddress& hi) {
  if (hi.isEmpty()) hi = lo;
  const int layer = lo.getLayer();
  int c0 = lo.getCol(), c1 = hi.getCol(), r0 = lo.getRow(), r1 = hi.getRow();
  while (hiddenCol(layer, c0) && c0 < c1) ++c0;
  // Once c0 is known to be visible, the loop from the other side must stop there at the latest, so
  // it needs no check of its own.
  if (hiddenCol(layer, c0)) return false;
  while (hiddenCol(layer, c1) && c1 > c0) --c1;
  while (hiddenRow(layer, r0) && r0 < r1) ++r0;
  if (hiddenRow(layer, r0)) return false;
  while (hiddenRow(layer, r1) && r1 > r0) --r1;
  lo.setCol(c0);
  lo.setRow(r0);
  hi.setCol(c1);
  hi.setRow(r1);
  return true;
}

// Finds where an End jump lands. The search is told whether it starts on a filled cell. Home takes
// the default branch, the layer's last cell. End mode lasts for one jump and is switched off at
// the end.
void MSheetView::endJump(int key, MAddress* address) {
  if (model == nullptr) return;
  const MSelection& s = working();
  MAddress from = s.current;
  int filled = model->isCellFilled(&from) ? 1 : 0;
  switch (key) {
    case KEY_LEFT: model->findDataEdgeLeft(filled, &from, address); break;
    case KEY_RIGHT: model->findDataEdgeRight(filled, &from, address); break;
    case KEY_UP: model->findDataEdgeUp(filled, &from, address); break;
    case KEY_DOWN: model->findDataEdgeDown(filled, &from, address); break;
    default:
      *address = from;
      model->getLastCell(address);
      // The jump must stay on the cursor's layer, whatever getLastCell put in the address.
      address->setLayer(from.getLayer());
      break;
  }
  setEndMode(0);
}

// One step of the four arrows.  dir: 0 up, 1 down, 2 left, 3 right.
void MSheetView::arrowStep(MAddress* address, int flags, int dir, int depth) {
  // First the plain step or jump is worked out, as if there were no selection. If that would leave
  // the selection, the second half wraps the cursor round inside it.
  MSelection& s = working();
  const MAddress cur = s.current;
  const int layer = cur.getLayer();
  const bool vertical = dir < 2;
  const bool back = dir == 0 || dir == 2;
  bool jumped = false;
  if (endMode) {
    // The order of the keys matches the numbering of dir.
    static const int keys[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT};
    endJump(keys[dir], address);
    jumped = true;
  } else {
    int rows = 0, cols = 0;
    if (model != nullptr) model->getLayerSize(layer, &rows, &cols);
    int v = vertical ? cur.getRow() : cur.getCol();
    if (back) {
      if (v > 0) {
        int n = v - 1;
        while (n > 0 && (vertical ? hiddenRow(layer, n) : hiddenCol(layer, n))) --n;
        // The walk can stop at 0 with that row or column hidden too; then the cursor stays. From 3
        // with 2 and 1 hidden it goes to 0, and with 0 hidden as well it remains at 3.
        if (!(vertical ? hiddenRow(layer, n) : hiddenCol(layer, n))) v = n;
      }
    } else {
      int limit = vertical ? rows : cols;
      int n = v + 1;
      bool skipped = false;
      while (n < limit && (vertical ? hiddenRow(layer, n) : hiddenCol(layer, n))) {
        ++n;
        skipped = true;
      }
      // Hidden columns up to the last one leave the column where it is; past the last row
      // or column the layer grows.
      if (!vertical && skipped && n >= limit) n = v;
      v = n;
    }
    if (vertical) {
      address->setRow(v);
      address->setRowAbs(false);
    } else {
      address->setCol(v);
      address->setColAbs(false);
    }
  }
  // With Shift the selection itself changes, so there is no wrapping.
  if ((flags & MOD_SHIFT) != 0) {
    extendSelection(address);
    return;
  }
  if (!s.hasSelection()) return;
  const int curV = vertical ? cur.getRow() : cur.getCol();
  // A step that stays in the selection is done. At row or column 0 a backward step could not move,
  // so its address is still in range although the cursor has to wrap.
  if (!jumped && s.range.inRange(address) && !(back && curV == 0)) return;

  MAddress lo, hi;
  if (s.range.inWhichRange(&cur, lo, hi) < 0) return;
  if (!trimRect(lo, hi)) return;
  if (jumped) {
    // The jump stays inside the rectangle that holds the cursor.
    if (vertical) address->setRow(back ? lo.getRow() : hi.getRow()), address->setCol(cur.getCol());
    else address->setCol(back ? lo.getCol() : hi.getCol()), address->setRow(cur.getRow());
    return;
  }
  // The corner where the walk through this rectangle ends: top left going back, bottom right going
  // forward. From there the cursor moves on to another rectangle.
  const bool atEndCorner = back ? (cur.getRow() == lo.getRow() && cur.getCol() == lo.getCol())
                                : (cur.getRow() == hi.getRow() && cur.getCol() == hi.getCol());
  if (atEndCorner) {
    const int n = s.range.getCount();
    int index = 0;
    for (int i = 0; i < n; ++i) {
      MAddress a, b;
      s.range.getItem(i, a, b);
      if (b.isEmpty()) b = a;
      if (addressInBox(&a, &b, &cur)) {
        index = i;
        break;
      }
    }
    // Goes round the rectangles cyclically and passes over wholly hidden ones. With three, going
    // back from index 0 gives (0 - 1 + 3) % 3 = 2. The last try, k equal to n, is the starting
    // rectangle, so a single one wraps to its own opposite corner.
    for (int k = 1; k <= n; ++k) {
      int i = back ? (index - k + n) % n : (index + k) % n;
      MAddress a, b;
      s.range.getItem(i, a, b);
      if (!trimRect(a, b)) continue;
      *address = back ? b : a;
      break;
    }
  } else if (vertical) {
    // Past the rectangle's top (bottom) edge: its other edge, one column over.
    address->setRow(back ? hi.getRow() : lo.getRow());
    // With rows 1 to 3 and columns 1 to 2 selected, Down from row 3, column 1 goes to row 1,
    // column 2.
    address->setCol(back ? cur.getCol() - 1 : cur.getCol() + 1);
  } else {
    // The same with rows and columns exchanged: Right from the last column goes to the first
    // column, one row down.
    address->setCol(back ? hi.getCol() : lo.getCol());
    address->setRow(back ? cur.getRow() - 1 : cur.getRow() + 1);
  }
  // The absolute flags share the layer word, so they are masked out and the layer number is kept.
  address->layer = static_cast<uint16_t>(address->layer & ~(MAddress::ROW_ABS | MAddress::COL_ABS));
  // If the wrap lands on a hidden cell, the step is repeated from there in the same direction.
  // arrowStep reads its start from s.current, so that is lent the new address and put back
  // afterwards. The depth limit ends the recursion when nothing visible turns up.
  if (depth < 64 && (hiddenRow(layer, address->getRow()) || hiddenCol(layer, address->getCol()))) {
    MAddress keep = s.current;
    s.current = *address;
    arrowStep(address, flags, dir, depth + 1);
    s.current = keep;
  }
}

void MSheetView::stepUp(MAddress* a, int flags) { arrowStep(a, flags, 0, 0); }
void MSheetView::stepLeft(MAddress* a, int flags) { arrowStep(a, flags, 2, 0); }
void MSheetView::stepRight(MAddress* a, int flags) { arrowStep(a, flags, 3, 0); }

void MSheetView::stepDown(MAddress* a, int flags) {
  MSelection& s = working();
  // Stepping down out of a selection at a label's edge extends the label by an entry instead of
  // wrapping. Shift and End mode keep their usual meaning.
  if (!endMode && (flags & MOD_SHIFT) == 0 && s.hasSelection() && model != nullptr) {
    MAddress below = s.current;
    below.setRow(below.getRow() + 1);
    if (!s.range.inRange(&below) && model->isLabelEdge(&s.current, &s.range)) {
      MException e;
      e._init();
      model->extendLabelOnEntry(&s.current, &s.range, 0, &selection, &e);
      int failed = e.getErrorCode();
      if (failed != 0 && theController != nullptr) theController->showError(&e);
      e._destroy();
      // If the extension fails, the error has been shown and the plain step at the end takes over.
      if (failed == 0) {
        *a = below;
        a->setRowAbs(false);
        MLocalSelection grown(s);
        grown.range.growFrom(&s.current);
        // The difference is drawn from the old and the grown selection, so it has to come before
        // s.range is replaced.
        drawSelectionChange(&s, &grown, 0, nullptr, nullptr);
        s.range = grown.range;
        return;
      }
    }
  }
  arrowStep(a, flags, 1, 0);
}

void MSheetView::homeStep(MAddress* address, int flags) {
  MSelection& s = working();
  const int layer = s.current.getLayer();
  // End then Home goes to the bottom right of the selected rectangle that holds the cursor, or
  // without one to the layer's last cell through endJump. The first path does not use endJump, so
  // it switches End mode off itself.
  if (endMode) {
    MAddress lo, hi;
    if (s.hasSelection() && s.range.inWhichRange(&s.current, lo, hi) >= 0) {
      *address = hi.isEmpty() ? lo : hi;
      setEndMode(0);
    } else {
      endJump(KEY_HOME, address);
    }
    if ((flags & MOD_SHIFT) != 0) extendSelection(address);
    return;
  }
  MAddress a1(0, 0, layer);
  if ((flags & MOD_SHIFT) != 0) {
    *address = a1;
    // The first Shift+Home fixes the anchor at the cursor. With a selection already there the
    // earlier anchor is kept, so the range still runs from where it began.
    if (!s.hasSelection()) extendAnchor = s.current;
    MLocalRange r;
    r.setAndSort(&a1, &extendAnchor);
    setAddressAndRange(&a1, &r, 1);
    return;
  }
  // Ctrl or Alt with Home leaves the address unchanged.
  if ((flags & (MOD_ALT | MOD_CTRL)) != 0) return;
  if (s.hasSelection()) {
    MAddress lo, hi;
    // Home inside a selection goes to the first visible cell of its first rectangle, which need
    // not be the one that holds the cursor.
    s.range.getItem(0, lo, hi);
    *address = trimRect(lo, hi) ? lo : a1;
    return;
  }
  *address = a1;
}

void MSheetView::pointByKey(int key, int flags) {
  // Read before pointing is set. A fresh start takes the edited cell as its origin; otherwise
  // pointing goes on from the last pointed cell.
  const bool fresh = pointSelection.isZapped() || !pointing;
  pointing = 1;
  // A copy of what is highlighted now, needed to draw the change after the pointed cell has moved.
  MLocalSelection before(fresh ? static_cast<const MSelection&>(selection)
                               : static_cast<const MSelection&>(pointSelection));
  if (fresh) {
    pointSelection.free();
    pointSelection.init(&selection, 0);
    // The range is emptied because arrowStep would otherwise wrap the pointed cell inside the
    // user's selection.
    pointSelection.range.makeEmpty();
  }
  MAddress pointed = pointSelection.current;
  // The steps extend the working selection with Shift; here the range is built below.
  moveByKey(&pointed, key, flags & ~MOD_SHIFT);
  std::string ref;
  if (model == nullptr) return;
  // With Shift the reference becomes a range from the anchor, which is the last cell pointed at
  // without Shift, to the new cell. If the two are the same, a single cell is written.
  if ((flags & MOD_SHIFT) != 0 && pointed != extendAnchor && !extendAnchor.isEmpty()) {
    MLocalRange r;
    r.setAndSort(&extendAnchor, &pointed);
    MLocalSelection next(pointSelection);
    next.setAddressAndRange(&pointed, &r);
    drawSelectionChange(&before, &next, 0, nullptr, nullptr);
    pointSelection.setAddressAndRange(&pointed, &r);
    MAddress a1(0, 0, 0);
    int size = 64;
    // getRangeText gets the addresses of both the buffer and its size, so the buffer is on the
    // heap and is freed through text as it stands after the call.
    char* text = static_cast<char*>(MMalloc(static_cast<size_t>(size)));
    text[0] = '\0';
    model->getRangeText(&r, &a1, &text, &size);
    ref = text;
    MFree(text);
  } else {
    char text[64];
    pointed.toStr(text, selection.current.getLayer());
    ref = text;
    // Each single cell becomes the anchor for a later Shift.
    extendAnchor = pointed;
    MLocalSelection next(pointSelection);
    MLocalRange none;
    next.setAddressAndRange(&pointed, &none);
    if ((flags & MOD_SHIFT) == 0) drawSelectionChange(&before, &next, 0, nullptr, nullptr);
    pointSelection.setAddressAndRange(&pointed, &none);
  }
  scrollToVisible(&pointed, 0);
  // The first reference notes where it begins. Later ones select the previous reference, so that
  // the insertion replaces it: in "=A1", start 1 and length 2 select 1 to 3, and the next key
  // turns it into "=B1".
  if (pointRefStart == -1)
    pointRefStart = editString->getSelStart();
  else
    editString->setEditRange(pointRefStart, pointRefStart + pointRefLength, 0);
  editString->insertRefAtStart(ref.c_str());
  pointRefLength = static_cast<int>(ref.size());
  // The reference may have been joined with an operator: measure what went in.
  int end = editString->getSelStart();
  // If the reference began at 3 and the caret is now at 6, "B2" went in with one more character.
  // The length becomes 3, so the next key replaces all of it.
  if (end - pointRefStart > pointRefLength) pointRefLength = end - pointRefStart;
  repaintEditor();
}

// Records the cell selection that comes back into use when the frames are let go: the selected
// range, or the current cell if there is none.
void MSheetView::recordFrameEscape() {
  if (model == nullptr) return;
  MLocalRange r;
  if (selection.range.isEmpty())
    r.init(&selection.current);
  else
    r = selection.range;
  int size = 64;
  char* text = static_cast<char*>(MMalloc(static_cast<size_t>(size)));
  text[0] = '\0';
  model->getRangeText(&r, &selection.current, &text, &size);
  recordSelect(text);
  MFree(text);
  MAddress first, second;
  r.getItem(0, first, second);
  // The base cell gets its own statement only if it is not the first cell of the range.
  if (!(first == selection.current)) recordAddress(STMT_SET_BASE_CELL, &selection.current);
}
