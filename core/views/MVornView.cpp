#include "views/MVornView.h"

#include <cstring>

#include "base/MMemory.h"
#include "controller/MGController.h"
#include "model/MInterest.h"
#include "model/MVornModel.h"
#include "views/MScrollView.h"

MVornView::MVornView(MView* parentView, MVornModel* m) : MView(parentView, 0, 0), model(m) {}

MVornView::~MVornView() {
  delete vertScroller;
  delete horzScroller;
  if (interest != nullptr && interestRegistered != 0 && model != nullptr) model->removeInterest(interest);
  delete interest;
}

void MVornView::setUp(const MRect*, int, int) {}
void MVornView::cleanUp() { MView::cleanUp(); }
void MVornView::aboutToDestroy() { MView::aboutToDestroy(); }
int MVornView::size(int, int, int, int, int&) { return 0; }
int MVornView::command(unsigned, int& handled) {
  handled = 1;
  return 0;
}
int MVornView::vertScroll(int, int, int, int& handled) {
  handled = 1;
  return 0;
}
int MVornView::horizScroll(int, int, int, int& handled) {
  handled = 1;
  return 0;
}
int MVornView::changedSize(MChange*) { return 0; }
int MVornView::resetView(MChange*) { return 0; }
void MVornView::contentsChanged(MChange*) {}
int MVornView::canExecute(int, int* state) {
  if (state != nullptr) *state = 0;
  return 0;
}
int MVornView::handleChar(int, int, int&) { return 0; }
int MVornView::winUpdateSheet(MChange*) { return 0; }
MRESULT MVornView::winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  return MView::winDestroy(hwnd, msg, mp1, mp2, handled);
}
void MVornView::arrangeViews() {}
MVornModel* MVornView::getModel() { return model; }
MAddress* MVornView::getCurAdPtr() { return nullptr; }
void MVornView::setCurAd(const MAddress*) {}
int MVornView::getCurLayer() { return 0; }
void MVornView::setCurRange(const MRange*) {}
void MVornView::setAddressAndRange(const MAddress*, const MRange*) {}
MSelection* MVornView::getCurSelection() { return nullptr; }
char* MVornView::getLayerName() { return nullptr; }
int MVornView::getLayerNumber() { return 0; }
int MVornView::canEditContents() { return 0; }
int MVornView::isScriptSelected() { return 0; }
int MVornView::isSheetSelected() { return 0; }
void MVornView::setLayer(int) {}
void MVornView::scrollToVisible(const MAddress*, int) {}
void MVornView::scrollFrom(int, int) {}
char* MVornView::getDirectory() { return nullptr; }
void MVornView::aboutToChangeToLayer(int, int) {}
void MVornView::updateScrollers() { updateSpecScroller(1, 1); }
void MVornView::updateSpecScroller(int, int) {}
void MVornView::select(const MSelection*) {}
void MVornView::setSelection(const MSelection*) {}
int MVornView::isEditingFormula() { return 0; }
int MVornView::isEditing() { return 0; }
MView* MVornView::getEditView() { return nullptr; }
MEditString* MVornView::getEditString() { return nullptr; }
void MVornView::terminateEditing() {}
void MVornView::removeEdit() {}
void MVornView::updateFormulaView() {}
void MVornView::updateStatusView() {}
void MVornView::resizeFormulaView() {}
void MVornView::setFormulaView(const char*) {}
int MVornView::handleKey(int, int) { return 0; }
void MVornView::copyFromEditView(MClipStream*) {}
void MVornView::cutFromEditView(MClipStream*) {}
void MVornView::pasteIntoEditView(MClipStream*) {}
char* MVornView::getSelectionName() { return nullptr; }
char* MVornView::getSelectionContents() { return nullptr; }
char* MVornView::getSelectionRange() { return nullptr; }
void MVornView::getSelectionFont(MFont*) {}
void MVornView::getSelectionFormat(MFormat*) {}
int MVornView::doesFrameExist(const char*) { return -1; }
char* MVornView::getFrameName(int) { return nullptr; }
MSheetView* MVornView::getSheetView() { return sheetView; }
void MVornView::newShape(int, const char*, int, int, int, int, int, int) {}
float MVornView::getViewScale() { return 1.0f; }
void MVornView::setViewScale(float) {}
void MVornView::insertTextAndSelectArgs(const char*) {}
void MVornView::insertOperator(const char*) {}
void MVornView::makeEditStr() {}
void MVornView::selectAll(int) {}
void MVornView::clear() {}
HWND MVornView::getPopupMenu(int) { return NULLHANDLE; }
void MVornView::scriptColorString(const char*, int) {}
void MVornView::scriptFormatString(const char*, int) {}
void MVornView::dropInterest() {}
