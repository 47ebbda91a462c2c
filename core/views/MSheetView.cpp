// MSheetView: construction, destruction and the simple queries.  The selection, keys,
// editing, mouse, drops, painting and scrolling live in the other MSheetView*.cpp files.
#include "views/MSheetView.h"

#include <cstdlib>
#include <cstring>

#include "base/MMemory.h"
#include "draw/MImage.h"
#include "controller/MGController.h"
#include "model/MCellEditorOps.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MVornView.h"

namespace {

// What the model's painting of the edited cell reads of the editor (the model cannot see
// the view classes); installed with the first sheet view.
const MCellEditorOps editorOps = {
    [](MEditString* e) -> const char* { return e->getText(); },
    [](MEditString* e) { return e->getSelStart(); },
    [](MEditString* e) { return e->getSelEnd(); },
    [](MEditString* e) { return e->getFirstVisible(); },
    [](MEditString* e) { return e->isCaretShown(); },
    [](MEditString* e) { return e->getCaretRepaint(); },
    [](MEditString* e, MFont* out) { *out = *e->getFont(); },
    [](MEditString* e, MDraw* d, const MRect* box) { e->scrollToCaret(d, box); },
};

// The static initializer runs once per process, however many sheet views are built, and a table
// that is already installed is kept.
void installEditorOps() {
  static const bool installed = [] {
    if (cellEditorOps() == nullptr) setCellEditorOps(&editorOps);
    return true;
  }();
  (void)installed;
}

}  // namespace

MSheetView::MSheetView(MView* parent, MVornModel* m, MVornView* owner)
    : MView(parent, 0, owner != nullptr ? owner->getView() : NULLHANDLE), model(m), vornView(owner) {
  // These addresses and ranges start out empty so that none of them refers to a real cell before a
  // press, edit or resize sets it.
  trackSelection.current.makeEmpty();
  pointSelection.current.makeEmpty();
  pressAnchor.makeEmpty();
  editAddress.makeEmpty();
  extendAnchor.makeEmpty();
  resizeAddress.makeEmpty();
  installEditorOps();
  float zoom = 1.0f;
  if (theController != nullptr) theController->getDefaultZoom(&zoom);
  viewScale = saneZoom(zoom);
  // The model's heading sizes win; the class constants serve only a view built without a model.
  colHeadingHeight = static_cast<float>(model != nullptr ? model->getColHeaderHeight() : MVornModel::COL_HEADER_HEIGHT);
  rowHeadingWidth = static_cast<float>(model != nullptr ? model->getRowHeaderWidth() : MVornModel::ROW_HEADER_WIDTH);
}

MSheetView::~MSheetView() {
  // The owning workbook view is going (it is mid-destruction, so it is not asked): the
  // entry bar lets go of the edit string through the controller before it is deleted.
  if (editString != nullptr && theController != nullptr && theController->getEditView() != nullptr)
    theController->removeEdit();
  delete editString;
  editString = nullptr;
  delete dragImage;
  delete dragBackground;
  MFree(pressedFrameName);
  pressedFrameName = nullptr;
  // Destroys the menus that setUp fetched; slots that were not filled are null and skipped.
  for (HWND& menuWindow : popupMenus) {
    if (menuWindow != NULLHANDLE) WinDestroyWindow(menuWindow);
    menuWindow = NULLHANDLE;
  }
  // Null titles make this call free the old copies and install nothing.
  setColumnTitles(nullptr, -1);
}

void MSheetView::setUp(const MRect* rect, int style, int takeFocus) {
  MView::setUp(rect, style, takeFocus);
  // All ten slots are cleared but only the first four are filled below, so the rest stay null for
  // the destructor's test.
  for (HWND& menuWindow : popupMenus) menuWindow = NULLHANDLE;
  if (vornView != nullptr)
    for (int i = 0; i < 4; ++i) popupMenus[i] = vornView->getPopupMenu(i);
}

// Without a workbook view the answer is 0 and state is left untouched.
int MSheetView::canExecute(int command, int* state) {
  return vornView != nullptr ? vornView->canExecute(command, state) : 0;
}

// While a cell is being edited, the result is a copy of the whole edited text, not just its
// selected part. A null text gives an empty string, and a failed allocation gives null. The copy
// is an MMalloc block that the caller must release.
char* MSheetView::getSelectionContents() {
  if (editString != nullptr) {
    const char* text = editString->getText();
    size_t n = text != nullptr ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(MMalloc(n + 1));
    if (copy != nullptr) {
      if (n > 0) std::memcpy(copy, text, n);
      copy[n] = '\0';
    }
    return copy;
  }
  return selection.getSelectionContents(model);
}

int MSheetView::usesDrawSelf() { return 1; }
// The choice depends only on whether the zoom is exactly 1: zooms of 0.5 and 2.0 both give 32.
double MSheetView::getDrawScale() { return viewScale == 1.0f ? 1.0 : 32.0; }
int MSheetView::usesBufferedDraw() { return 1; }

const MAddress* MSheetView::getCurAdPtr() { return selection.getCurrent(); }
const MRange* MSheetView::getCurRangePtr() { return selection.getRange(); }
// Returns a new object that the caller must delete. When no range is selected, it is built from
// the current cell, so callers need no separate case for a single cell.
MRange* MSheetView::copyCurRange() {
  MRange* r = new MRange();
  if (selection.range.isEmpty())
    r->init(&selection.current);
  else
    *r = selection.range;
  return r;
}
MVornView* MSheetView::getVornView() { return vornView; }
int MSheetView::reservedQuery() { return 0; }
int MSheetView::isEditing() { return editString != nullptr ? 1 : 0; }
char* MSheetView::getSelectionName() { return selection.getSelectionName(model); }
char* MSheetView::getSelectionRange() {
  int size = 0;
  return selection.getSelectionRange(model, size);
}
int MSheetView::getSelectionFont(MFont* font) { return selection.getSelectionFont(model, font); }
int MSheetView::getSelectionFormat(MFormat* format) { return selection.getSelectionFormat(model, format); }
// Hands out the live selection, not a copy; a change made through this pointer alters the view's
// state without any repaint.
MSelection* MSheetView::getCurSelection() { return &selection; }
int MSheetView::getCurLayer() { return selection.getLayer(); }
const MAddress* MSheetView::getAnchorAdPtr() { return selection.getAnchor(); }
int MSheetView::getAnchorColumn() { return selection.anchor.getCol(); }
int MSheetView::getAnchorRow() { return selection.anchor.getRow(); }
// Keeps the low 24 bits of the row, so 0x1000005 becomes 5 and -1 becomes 0xFFFFFF. The absolute
// mark is cleared because the anchor is a plain scroll position.
void MSheetView::setAnchorRow(int row) {
  selection.anchor.setRow(row & 0xFFFFFF);
  selection.anchor.setRowAbs(false);
}
// The column is stored as given, without the mask used for rows.
void MSheetView::setAnchorColumn(int column) {
  selection.anchor.setCol(column);
  selection.anchor.setColAbs(false);
}
int MSheetView::isSheetSelected() { return selection.isSheetLayer(); }
int MSheetView::isScriptSelected() { return selection.isScriptLayer(); }
const char* MSheetView::getLayerName() { return selection.getLayerName(model); }
int MSheetView::getLayerNumber() { return selection.getLayer(); }
int MSheetView::canEditContents() { return selection.canEditContents(model); }
float MSheetView::getViewScale() { return viewScale; }
// The scale is filtered as in the constructor, so getViewScale may return something other than the
// value passed. Nothing is repainted here.
void MSheetView::setViewScale(float scale) { viewScale = saneZoom(scale); }
// Replaces the titles with private copies, so the caller keeps its own array. The old copies are
// freed before the new titles are read, so the view's own array must not be passed back in.
void MSheetView::setColumnTitles(const char** titles, int count) {
  if (columnTitles != nullptr) {
    for (int i = 0; i < columnTitleCount; ++i) MFree(columnTitles[i]);
    MFree(columnTitles);
  }
  columnTitles = nullptr;
  // A count of -1 means no titles are set, which differs from 0, a list that is set but empty.
  columnTitleCount = -1;
  if (titles == nullptr || count < 0) return;
  // At least one slot is allocated, so an empty list still has a non-null array.
  columnTitles = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * (count > 0 ? count : 1)));
  if (columnTitles == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // A null title is stored as an empty string.
    const char* t = titles[i] != nullptr ? titles[i] : "";
    size_t n = std::strlen(t);
    columnTitles[i] = static_cast<char*>(MMalloc(static_cast<int>(n + 1)));
    // If a copy cannot be allocated its slot stays null, so readers of the titles must allow for
    // null entries.
    if (columnTitles[i] != nullptr) std::memcpy(columnTitles[i], t, n + 1);
  }
  // Set last, so a failed array allocation leaves the count at -1 and the view without titles.
  columnTitleCount = count;
}
// Only stores the size; nothing is invalidated, so the change shows when the view is next painted.
void MSheetView::setColumnHeadingHeight(int height) { colHeadingHeight = static_cast<float>(height); }
void MSheetView::setRowHeadingWidth(int width) { rowHeadingWidth = static_cast<float>(width); }
MEditString* MSheetView::getEditString() { return editString; }

