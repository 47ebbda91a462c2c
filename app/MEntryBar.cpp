/*
 * Paints a location field and, to its right, a contents field, and puts an edit view over the
 * contents while a cell is edited. The text setters keep their own copies and invalidate one
 * field; drawSelf paints from those copies. locationWidth divides the bar, so layout, hit tests
 * and font drops all depend on it. A click in the contents asks the workbook window for an edit
 * string, which comes back through startEdit; endEdit or a change of window removes the edit view
 * again.
 */
#include "MEntryBar.h"

#include <string>

#include "MAppWindow.h"
#include "MWorkbookWindow.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "model/MVornModel.h"
#include "views/MEditView.h"
#include "views/MVornView.h"

namespace {

constexpr const char* DEFAULT_FONT = "10.Helv";

MColor sysColor(LONG which) {
  MColor c;
  c.init(static_cast<uint32_t>(WinQuerySysColor(HWND_DESKTOP, which, 0)) & 0xFFFFFF);
  return c;
}

// The stored name is a block this function must free, once init has read it; without one,
// DEFAULT_FONT is used.
void readFont(MFont& f, const char* key) {
  char* stored = getDefault(key, DEFAULT_FONT, VORN_PROFILE_APPLICATION);
  f.init(stored ? stored : DEFAULT_FONT);
  if (stored) MFree(stored);
  f.makeBitmap();
}

void writeFont(const MFont& f, const char* key) {
  char name[MFont::SYSTEM_NAME_SIZE];
  f.getSystemName(name);
  setDefault(key, name, VORN_PROFILE_APPLICATION);
}

// Centres the text by its ascent without the internal leading, then lifts it by 2. With height 22,
// ascent 12 and leading 2, the baseline is 2 + (22 - 12 + 2) / 2 = 8 above r.y.
float baseline(MDraw* draw, const MRect& r) {
  return r.y + 2 + (r.height - draw->getAscent() + draw->getInternalLeading()) / 2;
}

}  // namespace

MEntryBar::MEntryBar(MView* parentView) : MView(parentView, MENU_ID, 0) {
  readFont(contentsFont, "FONTFORM");
  readFont(locationFont, "FONTLOCA");
}

MEntryBar::~MEntryBar() {
  // The bar owns the edit view and both text copies, but not the workbook window or the formula
  // builder.
  delete editView;
  if (locationText) MFree(locationText);
  if (contentsText) MFree(contentsText);
}

void MEntryBar::cleanUp() {
  if (editView) editView->cleanUp();
  MView::cleanUp();
}

int MEntryBar::usesDrawSelf() { return 1; }
int MEntryBar::usesBufferedDraw() { return 1; }
int MEntryBar::setState(int) { return 0; }
MEditView* MEntryBar::getEditView() { return editView; }
void MEntryBar::setFormulaBuilder(MFormulaBuilder* builder) { formulaBuilder = builder; }

void MEntryBar::getLocationRect(MRect* out) {
  out->set(4, 3, static_cast<float>(locationWidth - 8), 24);
  out->insetRect(2, 2);
}

// Only the width and height of the view rectangle count. With locationWidth 100 and a view of 600
// by 30, the field starts at x 100, y 3 and is 496 wide and 22 high. A null viewRect means the
// current view.
void MEntryBar::getContentsRect(MRect* out, const MRect* viewRect) {
  MRect v;
  if (viewRect)
    v = *viewRect;
  else
    getViewRect(&v);
  out->set(static_cast<float>(locationWidth), 3, v.width - static_cast<float>(locationWidth) - 4, v.height - 8);
}

void MEntryBar::setWorkbookWindow(MWorkbookWindow* window) {
  if (window != workbookWindow && editView) {
    // The edit line goes with its window; the edit string stays with the sheet view.
    HWND w = editView->getView();
    // The window handle is fetched before cleanUp because it is needed afterwards: clean up,
    // destroy the window, then delete the object. endEdit keeps the same order.
    editView->cleanUp();
    if (w) WinDestroyWindow(w);
    delete editView;
    editView = nullptr;
  }
  workbookWindow = window;
  update();
}

// Unchanged text returns early, so repeated calls cause no repaint; otherwise only the location
// field is invalidated.
void MEntryBar::setLocationText(const char* text) {
  if (!text && !locationText) return;
  if (text && locationText && MStrCmp(text, locationText) == 0) return;
  if (locationText) MFree(locationText);
  locationText = copyOfString(text);
  MRect r;
  getLocationRect(&r);
  invalidateRect(&r);
}

void MEntryBar::setContentsText(const char* text) {
  if (!text && !contentsText) return;
  if (text && contentsText && MStrCmp(text, contentsText) == 0) return;
  if (contentsText) MFree(contentsText);
  contentsText = copyOfString(text);
  MRect r;
  getContentsRect(&r, nullptr);
  invalidateRect(&r);
}

// Builds the text whose width the location field must hold. For a layer named A it is
// "[A]WWW99999", which leaves room for a long cell address after the name; a script gets just
// "[A]". The caller frees the result.
char* MEntryBar::locationSample(const char* name, int script) {
  std::string s = "[";
  s += name ? name : "";
  s += script ? "]" : "]WWW99999";
  return copyOfString(s.c_str());
}

void MEntryBar::updateLocationWidth() {
  if (!workbookWindow) return;
  MVornModel* model = workbookWindow->getModel();
  if (!model) return;
  // Bit 0x10000 marks a script and the low 16 bits are its index: 0x10002 is script 2, while 2 is
  // layer 2.
  int page = workbookWindow->getLayerNumber();
  int script = (page & 0x10000) != 0;
  char* name = script ? model->getScriptName(page & 0xFFFF) : model->getLayerName(page & 0xFFFF);
  char* sample = locationSample(name, script);
  if (name) MFree(name);
  int width = locationWidth;
  {
    MDraw measure(0, 0, 1.0f, 0);
    measure.setFont(&locationFont, 0);
    float h = 0, adv = 0;
    // The 18 extra units cover the field's margins, as the box drawn is 8 narrower than
    // locationWidth.
    width = static_cast<int>(measure.widthOf(sample, &h, &adv) + 18);
  }
  MFree(sample);
  // A changed width moves the contents field as well, so the whole bar is repainted.
  if (width != locationWidth) {
    locationWidth = width;
    update();
  }
}

int MEntryBar::drawSelf(MDraw* draw, const MRect* updateRect) {
  if (updateRect) draw->clipRect(updateRect);
  draw->setFont(&locationFont, 0);
  MRect v;
  getViewRect(&v);
  // Moves only the background fill; getContentsRect below ignores the position of v.
  v.y -= 1;
  draw->setColor(sysColor(SYSCLR_BUTTONMIDDLE));
  draw->buttonFill(&v, 0);
  MRect box;
  box.set(4, 3, static_cast<float>(locationWidth - 8), 24);
  draw->bezelFill(&box, 0);
  if (workbookWindow && locationText) {
    draw->setFont(&locationFont, 0);
    draw->setColor(sysColor(SYSCLR_MENUTEXT));
    box.insetRect(1, 1);
    float h = 0, adv = 0;
    float w = draw->widthOf(locationText, &h, &adv);
    draw->showAt(locationText, box.x + (box.width - w) / 2, baseline(draw, box), &box);
  }
  MRect c;
  getContentsRect(&c, &v);
  draw->setColor(sysColor(SYSCLR_BUTTONMIDDLE));
  draw->bezelFill(&c, 0);
  // While an edit view is open it shows the contents itself, so the stored text is not painted.
  if (workbookWindow && !editView && contentsText) {
    draw->setFont(&contentsFont, 0);
    draw->setColor(sysColor(SYSCLR_MENUTEXT));
    c.insetRect(1, 1);
    draw->showAt(contentsText, c.x + 4, baseline(draw, c), &c);
  }
  return 1;
}

// A second call while an edit view is open does nothing; endEdit must come first. The view is
// created and given its font and string before setUp places it inside the field's bevel.
void MEntryBar::startEdit(MEditString* edit) {
  if (editView) return;
  MRect r;
  getContentsRect(&r, nullptr);
  r.insetRect(2, 2);
  r.y += 1;
  editView = new MEditView(this, MENU_ID, getHWND());
  editView->setFont(&contentsFont);
  editView->setEditString(edit);
  editView->setUp(&r, 0, 0);
}

void MEntryBar::endEdit() {
  if (!editView) return;
  HWND w = editView->getView();
  editView->cleanUp();
  if (w) WinDestroyWindow(w);
  delete editView;
  editView = nullptr;
  // Repaints the bar so that drawSelf shows contentsText again where the edit view was.
  update();
}

// Only the edit view has to be moved, because the painted fields work out their rectangles at each
// draw.
int MEntryBar::size(int, int, int, int, int&) {
  if (editView) {
    MRect r;
    getContentsRect(&r, nullptr);
    r.insetRect(2, 2);
    editView->setViewPos(&r);
  }
  return 0;
}

int MEntryBar::mouse1Down(const MPoint* point, int flags, int& handled) {
  // Every refusal here and below leaves handled untouched; a click during an edit never starts
  // another one.
  if (!point || editView || !workbookWindow || workbookWindow->isEditing()) return 0;
  MRect r;
  getContentsRect(&r, nullptr);
  r.insetRect(2, 2);
  if (!r.pointIn(point) || !workbookWindow->canEditContents()) return 0;
  // The sheet view makes the edit string and hands it to the bar (startEntryBarEdit).
  workbookWindow->makeEditStr();
  // editView was null above and is set only if makeEditStr led to startEdit, so it is tested
  // again. The press is then passed on relative to the field's corner, so that the same click also
  // acts in the new edit view.
  if (editView && editView->getView()) {
    short x = static_cast<short>(static_cast<int>(point->x - r.x));
    short y = static_cast<short>(static_cast<int>(point->y - r.y));
    WinSendMsg(editView->getView(), WM_BUTTON1DOWN, MPFROM2SHORT(x, y), MPFROMLONG(flags));
  }
  handled = 1;
  return 0;
}

// A click within the location box opens the go-to dialog of the active workbook window; the bar's
// own window serves only when there is no application window.
int MEntryBar::mouse1Click(const MPoint* point, int, int&) {
  if (!point) return 0;
  if (point->x >= 4 && point->x <= static_cast<float>(locationWidth - 8) && point->y >= 4 && point->y <= 28) {
    MWorkbookWindow* active = theAppWindow ? theAppWindow->getActiveWorkbookWindow() : workbookWindow;
    if (active) active->showGotoDialog();
  }
  return 0;
}

MRESULT MEntryBar::winChord(HWND, ULONG, MPARAM, MPARAM, int& handled) {
  handled = 1;
  return 0;
}

// The drop position picks the field: left of locationWidth is the location, the rest the contents.
// The choice is stored at once, and only the location font calls for measuring the width again.
void MEntryBar::dropFont(MFont* f, int x, int) {
  if (!f) return;
  if (x < locationWidth) {
    locationFont = *f;
    writeFont(locationFont, "FONTLOCA");
    locationFont.makeBitmap();
    updateLocationWidth();
  } else {
    contentsFont = *f;
    writeFont(contentsFont, "FONTFORM");
    contentsFont.makeBitmap();
  }
  update();
}
