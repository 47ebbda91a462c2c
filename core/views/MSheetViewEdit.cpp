// MSheetView: entries.  Starting an edit in the cell or in the entry bar, committing it to
// the model or dropping it, operators and function templates, the editor's clipboard
// commands and the blinking caret.
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

// The movement steps go through this, so the same code moves the cell cursor in normal use and the
// pointed cell while a reference is being pointed at.
MSelection& MSheetView::working() {
  return pointing ? static_cast<MSelection&>(pointSelection) : static_cast<MSelection&>(selection);
}

// The old ranges are released before init sets the fields anew. The current cell is emptied as
// well, so that no earlier pointed cell is left behind.
void MSheetView::resetPointSelection() {
  pointSelection.free();
  pointSelection.init();
  pointSelection.current.makeEmpty();
}

void MSheetView::dropEditString() {
  if (editString == nullptr) return;
  // The entry bar's view may still show the edit string: it lets go of it first.
  if (vornView != nullptr && vornView->getEditView() != nullptr) vornView->removeEdit();
  delete editString;
  editString = nullptr;
}

// Replaces any edit in progress without committing it. The callers free text as soon as this
// returns. pointingFlag is 1 for an entry begun by typing and 0 when existing contents or a
// template are loaded.
void MSheetView::newEditString(const char* text, int pointingFlag) {
  dropEditString();
  editString = new MEditString(text != nullptr ? text : "", 0, 0, pointingFlag, model);
  editString->setModel(model);
  editString->rememberUndo();
}

void MSheetView::caretToEnd() {
  if (editString == nullptr) return;
  int n = editString->length();
  // An edit range of n to n selects nothing, so the next key adds to the text instead of replacing
  // it. For "=A1" both ends are 3.
  editString->setEditRange(n, n, 0);
  editString->setCaret(n);
}

void MSheetView::editCurrentWithCaretAtEnd() {
  // A frame's text is edited in the entry bar, with pointing off, so that cursor keys do not turn
  // into cell references.
  if (selection.isFrameSelected()) {
    char* text = getSelectionContents();
    newEditString(text != nullptr ? text : "", 0);
    MFree(text);
    editString->setPointingEnabled(0);
    caretToEnd();
    startEditing(1);
    return;
  }
  char* text = model != nullptr ? model->getCellEditText(&selection.current, 0) : nullptr;
  newEditString(text != nullptr ? text : "", 0);
  MFree(text);
  caretToEnd();
  startEditing(0);
}

// Expects newEditString to have run; without an edit string it does nothing. The edit opens in the
// cell only if the controller has in-cell editing on and the caller did not ask for the entry bar.
void MSheetView::startEditing(int toEntryBar) {
  if (editString == nullptr) return;
  if (theController != nullptr && theController->getInCellEdit() != 0 && toEntryBar == 0) {
    inCellEditing = 1;
    // The edited cell is remembered apart from the selection, because terminateEditing needs it to
    // know which row to repaint.
    editAddress = selection.current;
    editString->rememberUndo();
    drawEditCell();
    // One caret timer per edit: an edit restarted while a tick is pending starts no second
    // chain (the pending tick carries on).
    if (!caretTimerArmed) {
      caretTimerArmed = 1;
      theController->ping(caretInterval, getView(), -1, 0);
    }
  } else {
    inCellEditing = 0;
    if (theController != nullptr) theController->startEntryBarEdit(editString);
  }
}

// Closes the edit and throws its text away. Callers that want to keep the text call commitEntry
// first, as navigate does.
void MSheetView::terminateEditing() {
  // Built before editAddress is emptied below. It starts at the anchor column because the editor's
  // text may have covered more than its own cell.
  MAddress row = editAddress;
  row.setCol(getAnchorColumn());
  const bool wasInCell = inCellEditing != 0;
  dropEditString();
  if (wasInCell) {
    inCellEditing = 0;
    int rows = 0, cols = 0;
    if (model != nullptr) model->getLayerSize(row.getLayer(), &rows, &cols);
    // The row is repainted through the last column: a layer with 26 columns gives 25. A layer size
    // of 0 gives column 0 instead of -1.
    if (!row.isEmpty()) invalidateBox(row.getRow(), row.getCol(), row.getRow(), cols > 0 ? cols - 1 : 0, row.getLayer());
    editAddress.makeEmpty();
  }
  if (vornView != nullptr) vornView->updateFormulaView();
}

// Returns 1 when the edit may be closed, which includes having nothing to commit, and 0 when the
// model rejected the entry. After 0 the edit string is still there and the caller must keep it
// open.
int MSheetView::commitEntry() {
  if (editString == nullptr) return 1;
  const char* text = editString->getText();
  std::string entry = text != nullptr ? text : "";
  if (selection.isFrameSelected()) {
    // Frame text goes to the first selected frame. It records no statement here and cannot be
    // rejected.
    if (model != nullptr) model->setFrameText(selection.frames != nullptr ? selection.frames[0] : nullptr,
                                              entry.c_str(), 0, &selection);
    return 1;
  }
  // Recorded before the model is asked: a rejected entry is replayed as the user typed it.
  recordStatement(STMT_PUT_CELL_CONTENTS, ("\"" + doubleQuotes(entry.c_str()) + "\"").c_str());
  if (model == nullptr) return 1;
  MException e;
  e._init();
  model->setCellText(&selection.current, entry.c_str(), 0, 0, &e, &selection);
  int ok = 1;
  if (e.getErrorCode() != 0) {
    if (theController != nullptr) theController->showError(&e);
    // The part that the model complained about is selected, so that the user can type over it at
    // once.
    editString->setEditRange(e.errorStart, e.errorEnd, 0);
    ok = 0;
  }
  e._destroy();
  return ok;
}

// Loads the current contents into the entry bar. An edit already in progress is left alone, since
// newEditString would discard what was typed.
void MSheetView::makeEditStr() {
  if (isEditing()) return;
  char* text = nullptr;
  if (selection.isFrameSelected())
    text = getSelectionContents();
  else if (model != nullptr)
    text = model->getCellEditText(&selection.current, 0);
  newEditString(text != nullptr ? text : "", 0);
  MFree(text);
  startEditing(1);
}

void MSheetView::insertOperator(const char* op) {
  if (op == nullptr) return;
  if (isEditing()) {
    // An operator at the very start has to turn the entry into a formula: "+" goes in as "=+" at
    // position 0, but as plain "+" at position 3.
    if (editString->getSelStart() == 0)
      editString->insertAtStart(("=" + std::string(op)).c_str());
    else
      editString->insertAtStart(op);
  } else {
    newEditString(("=" + std::string(op)).c_str(), 0);
    caretToEnd();
    startEditing(0);
  }
  repaintEditor();
  setFocus();
}

void MSheetView::insertTextAndSelectArgs(const char* text) {
  if (text == nullptr) return;
  int p = 0;
  if (isEditing()) {
    p = editString->getSelStart();
    if (p == 0) {
      editString->insertAtStart(("=" + std::string(text)).c_str());
      // The text now begins after the "=", so the search for its arguments has to start at 1.
      p = 1;
    } else {
      editString->insertRefAtStart(text);
    }
  } else {
    newEditString(("=" + std::string(text)).c_str(), 0);
    caretToEnd();
    startEditing(0);
    p = 0;
  }
  editString->selectArguments(p, static_cast<int>(std::strlen(text)));
  repaintEditor();
}

// As in the two methods below, 0 means that no edit is open and nothing was done.
int MSheetView::copyFromEditView(MClipStream* clip) {
  if (editString == nullptr) return 0;
  editString->copyToClip(clip);
  return 1;
}

int MSheetView::cutFromEditView(MClipStream* clip) {
  if (editString == nullptr) return 0;
  // The copy comes first, since removeSelection takes away the text that is to be copied.
  copyFromEditView(clip);
  editString->removeSelection();
  if (inCellEditing) drawEditCell();
  return 1;
}

int MSheetView::pasteIntoEditView(MClipStream* clip) {
  if (editString == nullptr) return 0;
  editString->pasteFromClip(clip);
  if (inCellEditing) drawEditCell();
  return 1;
}

int MSheetView::isEditingFormula() { return editString != nullptr ? editString->isEditingFormula() : 0; }

// Receives the view's own timed messages. mp1 tells them apart: -1 is the caret tick started by
// startEditing, PING_MOUSE_REPEAT a held mouse button.
int MSheetView::winPing(MPARAM mp1, MPARAM mp2) {
  const long kind = static_cast<long>(reinterpret_cast<intptr_t>(mp1));
  if (kind == -1) {
    // Cleared before the early return, so a tick that finds the edit closed ends the chain and the
    // next edit can start a new one.
    caretTimerArmed = 0;
    if (!inCellEditing || editString == nullptr) return 0;
    if (trackingButton == 1 && textDragActive) {
      caretInterval = CARET_INTERVAL_SELECTING;
      int before = editString->getSelEnd(), beforeStart = editString->getSelStart();
      // During a text drag the tick extends the selection to the character under the pointer,
      // measured from where the text begins: pointer x 150 with origin 100 looks up x 50. It
      // redraws only if the selection changed.
      editString->extendTo(editString->charIndexAtX(static_cast<int>(lastMousePoint.x) - editTextOrigin));
      if (editString->getSelEnd() != before || editString->getSelStart() != beforeStart) drawEditCell();
    } else if (!editString->hasSelection()) {
      caretInterval = CARET_INTERVAL;
      editString->setCaretShown(editString->isCaretShown() ? 0 : 1);
      // The repaint flag is up only during this draw, so that other draws of the edit cell are not
      // taken for a blink.
      editString->setCaretRepaint(1);
      drawEditCell();
      editString->setCaretRepaint(0);
    }
    if (theController != nullptr) {
      caretTimerArmed = 1;
      theController->ping(caretInterval, getView(), -1, 0);
    }
    return 0;
  }
  // A mouse repeat: the point travels packed in mp2 (x in the low half, y in the high half).
  if (kind == PING_MOUSE_REPEAT) {
    mouseRepeatPending = 0;
    if (trackingButton == 0) return 0;
    const uintptr_t packed = reinterpret_cast<uintptr_t>(mp2);
    // Each half is read as a signed 16-bit number, because the pointer can be left of or above the
    // window: 0xFFFB is -5, not 65531.
    MPoint p{static_cast<float>(static_cast<int16_t>(packed & 0xFFFF)),
             static_cast<float>(static_cast<int16_t>((packed >> 16) & 0xFFFF))};
    MPoint sheet = p;
    windowToSheetPoint(&sheet, nullptr);
    // The move is repeated only while the pointer rests where it was last seen. If it has moved
    // since, this tick is out of date and does nothing.
    if (sheet.x == lastMousePoint.x && sheet.y == lastMousePoint.y) {
      int handled = 0;
      mouseMove(&p, repeatFlags, handled);
    }
  }
  return 0;
}
