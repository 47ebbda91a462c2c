// MSheetView: construction, destruction and the simple queries.  The selection, keys,
// editing, mouse, drops, painting and scrolling live in the other MSheetView*.cpp files.
// Until the view base class lands on this branch the file compiles to nothing.
#if __has_include("views/MView.h")
#include "views/MSheetView.h"

#include <cstdlib>
#include <cstring>

#include "base/MMemory.h"
#include "model/MVornModel.h"

MSheetView::MSheetView(MView* parent, MVornModel* m, MVornView* owner)
    : MView(parent, 0, NULLHANDLE), model(m), vornView(owner) {
  trackSelection.current.makeEmpty();
  pointSelection.current.makeEmpty();
  pressAnchor.makeEmpty();
  editAddress.makeEmpty();
  extendAnchor.makeEmpty();
  resizeAddress.makeEmpty();
  colHeadingHeight = static_cast<float>(MVornModel::COL_HEADER_HEIGHT);
  rowHeadingWidth = static_cast<float>(MVornModel::ROW_HEADER_WIDTH);
}

MSheetView::~MSheetView() {
  std::free(pressedFrameName);
  pressedFrameName = nullptr;
  for (HWND& m : popupMenus) {
    if (m != NULLHANDLE) WinDestroyWindow(m);
    m = NULLHANDLE;
  }
  setColumnTitles(nullptr, -1);
}

void MSheetView::setUp(const MRect* rect, int style, int takeFocus) { MView::setUp(rect, style, takeFocus); }

int MSheetView::drawSelf(MDraw*, const MRect*) { return 0; }
void MSheetView::dropBackgroundColor(MColor, int, int) {}
void MSheetView::dropForegroundColor(MColor, int, int) {}
void MSheetView::dropFont(MFont*, int, int) {}
int MSheetView::comboButton(int&) { return 0; }
int MSheetView::contextMenu(const MPoint*, int&) { return 0; }
int MSheetView::mouseMove(const MPoint*, int, int&) { return 0; }
int MSheetView::usesDrawSelf() { return 1; }
double MSheetView::getDrawScale() { return viewScale == 1.0f ? 1.0 : 32.0; }
int MSheetView::mouse1Down(const MPoint*, int, int&) { return 0; }
int MSheetView::mouse2Down(const MPoint*, int, int&) { return 0; }
int MSheetView::mouse1Up(const MPoint*, int, int&) { return 0; }
int MSheetView::mouse2Up(const MPoint*, int, int&) { return 0; }
int MSheetView::mouse1DoubleClick(const MPoint*, int, int&) { return 0; }
int MSheetView::mouse2MotionStart(int&) { return 0; }
int MSheetView::mouse2MotionEnd(int&) { return 0; }
int MSheetView::winPing(MPARAM, MPARAM) { return 0; }
int MSheetView::changedSize(MChange*) { return 0; }
int MSheetView::usesBufferedDraw() { return 1; }
int MSheetView::canExecute(int, int*) { return 0; }
int MSheetView::handleChar(int, int, int&) { return 0; }
MRESULT MSheetView::winDragOver(HWND, ULONG, MPARAM, MPARAM, int&) { return 0; }
MRESULT MSheetView::winDrop(HWND, ULONG, MPARAM, MPARAM, int&) { return 0; }

const MAddress* MSheetView::getCurAdPtr() { return selection.getCurrent(); }
void MSheetView::setCurAd(const MAddress*, int) {}
void MSheetView::setAddressAndRange(const MAddress*, const MRange*, int) {}
void MSheetView::invalidateCell(const MAddress*) {}
void MSheetView::invalidateRange(const MRange*) {}
void MSheetView::redrawSelectionChange(const MSelection*, const MSelection*) {}
void MSheetView::invalidateRangeDelta(const MRange*, const MRange*) {}
void MSheetView::invertCursor(const MAddress*, int, MDraw*, MRect*) {}
void MSheetView::invertCell(const MAddress*, int, MDraw*, MRect*) {}
void MSheetView::invertRange(const MRange*, int, MDraw*, MRect*) {}
void MSheetView::invertRangeChange(const MRange*, const MRange*, int, MDraw*, MRect*) {}
void MSheetView::drawSelectionChange(const MSelection*, const MSelection*, int, MDraw*, MRect*) {}
const MRange* MSheetView::getCurRangePtr() { return selection.getRange(); }
MRange* MSheetView::copyCurRange() {
  MRange* r = new MRange();
  if (selection.range.isEmpty())
    r->init(&selection.current);
  else
    *r = selection.range;
  return r;
}
MVornView* MSheetView::getVornView() { return vornView; }
void MSheetView::windowToSheetPoint(MPoint*) {}
void MSheetView::sheetToWindowRect(MRect*) {}
void MSheetView::windowToSheetRect(MRect*) {}
int MSheetView::dragOutline(const MPoint*, int, int&) { return 0; }
int MSheetView::reservedQuery() { return 0; }
void MSheetView::collapseSelection() {}
int MSheetView::isEditingFormula() { return 0; }
int MSheetView::isEditing() { return editString != nullptr ? 1 : 0; }
char* MSheetView::getSelectionContents() { return selection.getSelectionContents(model); }
char* MSheetView::getSelectionName() { return selection.getSelectionName(model); }
char* MSheetView::getSelectionRange() {
  int size = 0;
  return selection.getSelectionRange(model, size);
}
int MSheetView::getSelectionFont(MFont* font) { return selection.getSelectionFont(model, font); }
int MSheetView::getSelectionFormat(MFormat* format) { return selection.getSelectionFormat(model, format); }
void MSheetView::setCurRange(const MRange*) {}
void MSheetView::select(const MSelection*) {}
void MSheetView::setSelection(const MSelection*) {}
void MSheetView::selectAll(int) {}
void MSheetView::selectFrame(const char*) {}
void MSheetView::deselectFrames() {}
MSelection* MSheetView::getCurSelection() { return &selection; }
void MSheetView::scrollToVisible(const MAddress*, int) {}
void MSheetView::setLayer(int) {}
int MSheetView::getCurLayer() { return selection.getLayer(); }
const MAddress* MSheetView::getAnchorAdPtr() { return selection.getAnchor(); }
int MSheetView::getAnchorColumn() { return selection.anchor.getCol(); }
int MSheetView::getAnchorRow() { return selection.anchor.getRow(); }
void MSheetView::setAnchorRow(int row) {
  selection.anchor.setRow(row & 0xFFFFFF);
  selection.anchor.setRowAbs(false);
}
void MSheetView::setAnchorColumn(int column) {
  selection.anchor.setCol(column);
  selection.anchor.setColAbs(false);
}
int MSheetView::isSheetSelected() { return selection.isSheetLayer(); }
int MSheetView::isScriptSelected() { return selection.isScriptLayer(); }
void MSheetView::scrollFrom(int, int) {}
const char* MSheetView::getLayerName() { return selection.getLayerName(model); }
int MSheetView::getLayerNumber() { return selection.getLayer(); }
int MSheetView::canEditContents() { return selection.canEditContents(model); }
int MSheetView::newShape(int, const char*, int, int, int, int, int, int) { return 0; }
float MSheetView::getViewScale() { return viewScale; }
void MSheetView::setViewScale(float scale) { viewScale = scale; }
void MSheetView::extendSelection(const MAddress*) {}
void MSheetView::setColumnTitles(const char** titles, int count) {
  if (columnTitles != nullptr) {
    for (int i = 0; i < columnTitleCount; ++i) std::free(columnTitles[i]);
    std::free(columnTitles);
  }
  columnTitles = nullptr;
  columnTitleCount = -1;
  if (titles == nullptr || count < 0) return;
  columnTitles = static_cast<char**>(std::calloc(count > 0 ? count : 1, sizeof(char*)));
  for (int i = 0; i < count; ++i) columnTitles[i] = strdup(titles[i] != nullptr ? titles[i] : "");
  columnTitleCount = count;
}
void MSheetView::setColumnHeadingHeight(int height) { colHeadingHeight = static_cast<float>(height); }
void MSheetView::setRowHeadingWidth(int width) { rowHeadingWidth = static_cast<float>(width); }
void MSheetView::drawEditCell() {}
void MSheetView::insertTextAndSelectArgs(const char*) {}
void MSheetView::insertOperator(const char*) {}
MEditString* MSheetView::getEditString() { return editString; }
void MSheetView::startEditing(int) {}
void MSheetView::terminateEditing() {}
void MSheetView::makeEditStr() {}
int MSheetView::copyFromEditView(MClipStream*) { return 0; }
int MSheetView::cutFromEditView(MClipStream*) { return 0; }
int MSheetView::pasteIntoEditView(MClipStream*) { return 0; }
int MSheetView::isCursorKey(int) { return 0; }
int MSheetView::moveByKey(MAddress*, int, int) { return 0; }

int MSheetView::clampAndGrow(MAddress*, MRange*) { return 1; }
int MSheetView::refuseHidden(const MAddress*) { return 0; }
void MSheetView::recordStatement(int, const char*) {}

#endif
