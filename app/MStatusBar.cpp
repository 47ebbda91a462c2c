/*
 * Shows program state in a strip of five child panes: an animated picture, a message or progress
 * bar, a font name, an alignment and the keyboard states. The bar creates the panes in setUp,
 * places them through paneRects whenever it is sized and deletes them in cleanUp; its setters pass
 * values on only while the panes exist. A pane stores what it is given and invalidates the
 * affected area, and the painting follows later in its drawSelf. The text panes share one font,
 * bezel and baseline scheme, with each font kept in the profile under the pane's key.
 */
#include "MStatusBar.h"

#include <cstring>

#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "draw/MFormat.h"
#include "draw/MImage.h"

namespace {

constexpr const char* DEFAULT_FONT = "10.Helv";

MColor sysColor(LONG which) {
  MColor c;
  c.init(static_cast<uint32_t>(WinQuerySysColor(HWND_DESKTOP, which, 0)) & 0xFFFFFF);
  return c;
}

// The pane's view rectangle moved down by one pixel, as every pane and the bar draw it.
MRect lowered(MView* v) {
  MRect r;
  v->getViewRect(&r);
  r.y -= 1;
  return r;
}

}  // namespace

// ---- MStatusPane ---------------------------------------------------------------------------

MStatusPane::MStatusPane(MView* parentView, int menuId, ULONG owner) : MView(parentView, menuId, owner) {}
int MStatusPane::drawSelf(MDraw*, const MRect*) { return 0; }
int MStatusPane::usesDrawSelf() { return 1; }
int MStatusPane::usesBufferedDraw() { return 1; }

// ---- MStatusBitmapPane ---------------------------------------------------------------------

MStatusBitmapPane::MStatusBitmapPane(MView* parentView, int menuId, ULONG owner)
    : MStatusPane(parentView, menuId, owner) {
  // The frames are consecutive resources starting at FIRST_BITMAP. The pane owns the image objects
  // and deletes them in its destructor.
  for (int i = 0; i < FRAMES; ++i) {
    images[i] = new MBitmapImage();
    images[i]->loadResource(FIRST_BITMAP + i);
  }
}

MStatusBitmapPane::~MStatusBitmapPane() {
  for (MBitmapImage*& i : images) {
    delete i;
    i = nullptr;
  }
}

int MStatusBitmapPane::usesBufferedDraw() { return 0; }

int MStatusBitmapPane::drawSelf(MDraw* draw, const MRect*) {
  MRect r;
  getViewRect(&r);
  if (images[frameIndex]) images[frameIndex]->drawTo(draw, &r, 0, 0);
  return 1;
}

// The release is handed to the parent bar, which decides what it means. The point is relative to
// this pane, so the pane's position is added: with the pane at 4, 4 the point 10, 12 becomes 14,
// 16.
int MStatusBitmapPane::mouse1Up(const MPoint* point, int flags, int& handled) {
  handled = 1;
  if (!point || !parent) return 0;
  SWP swp{};
  if (!WinQueryWindowPos(getView(), &swp)) return 0;
  MPoint p = *point;
  p.x += static_cast<float>(swp.x);
  p.y += static_cast<float>(swp.y);
  return parent->mouse1Up(&p, flags, handled);
}

void MStatusBitmapPane::animateStep() {
  // The frame advances even without a window, and wraps from FRAMES - 1 to 0.
  frameIndex = (frameIndex + 1) % FRAMES;
  if (getView()) WinInvalidateRect(getView(), nullptr, FALSE);
}

// ---- MStatusTextPane -----------------------------------------------------------------------

MStatusTextPane::MStatusTextPane(MView* parentView, int menuId, const char* profileKey, ULONG owner)
    : MStatusPane(parentView, menuId, owner) {
  const char* k = profileKey && *profileKey ? profileKey : "FONTSTAT";
  std::strncpy(key, k, sizeof key - 1);
  // strncpy leaves no terminator when the key fills the buffer, so the last byte is set here; a
  // longer key is cut. dropFont stores under the same key.
  key[sizeof key - 1] = 0;
  char* stored = getDefault(key, DEFAULT_FONT, VORN_PROFILE_APPLICATION);
  paneFont.init(stored ? stored : DEFAULT_FONT);
  if (stored) MFree(stored);
  paneFont.makeBitmap();
}

MStatusTextPane::~MStatusTextPane() {
  if (text) MFree(text);
}

// Unchanged text returns early, which saves a repaint. That test also covers a caller passing the
// pane's own text, which would otherwise be freed before it is copied.
void MStatusTextPane::setText(const char* t) {
  if (!t && !text) return;
  if (t && text && MStrCmp(t, text) == 0) return;
  if (text) MFree(text);
  // The pane keeps its own copy, so callers may pass a local buffer, as setFontName does.
  text = copyOfString(t);
  MRect r;
  getViewRect(&r);
  r.insetRect(1, 1);
  invalidateRect(&r);
}

// Centres the text vertically, leaving out the font's internal leading. With y 1, height 20,
// ascent 12 and leading 2 the result is 1 + 2 + 10 / 2 = 8. The font must already be set on the
// draw.
float MStatusTextPane::baseline(MDraw* draw, const MRect& r) {
  return r.y + 2 + (r.height - draw->getAscent() + draw->getInternalLeading()) / 2;
}

// Sets the clip and paints the background for the derived panes, then returns the lowered
// rectangle so that their contents line up with the bezel.
MRect MStatusTextPane::drawBezel(MDraw* draw, const MRect* updateRect) {
  MRect r = lowered(this);
  if (updateRect) draw->clipRect(updateRect);
  draw->setColor(sysColor(SYSCLR_BUTTONMIDDLE));
  draw->bezelFill(&r, 0);
  return r;
}

int MStatusTextPane::drawSelf(MDraw* draw, const MRect* updateRect) {
  MRect r = drawBezel(draw, updateRect);
  if (!text) return 1;
  r.insetRect(1, 1);
  draw->setColor(sysColor(SYSCLR_MENUTEXT));
  draw->setFont(&paneFont, 0);
  float h = 0, adv = 0;
  float w = draw->widthOf(text, &h, &adv);
  // Text that fits is centred; longer text starts 4 from the left so that its beginning stays
  // readable. In a width of 128, text 100 wide starts at 14.
  float x = w <= r.width ? r.x + (r.width - w) / 2 : r.x + 4;
  draw->showAt(text, x, baseline(draw, r), &r);
  return 1;
}

void MStatusTextPane::dropFont(MFont* f, int, int) {
  if (!f) return;
  paneFont = *f;
  paneFont.makeBitmap();
  // The choice is written to the profile under the pane's key, where the constructor looks for it
  // the next time.
  char name[MFont::SYSTEM_NAME_SIZE];
  paneFont.getSystemName(name);
  setDefault(key, name, VORN_PROFILE_APPLICATION);
  update();
}

// ---- MKeyStatePane -------------------------------------------------------------------------

MKeyStatePane::MKeyStatePane(MView* parentView, int menuId, const char* profileKey, ULONG owner)
    : MStatusTextPane(parentView, menuId, profileKey, owner) {}

namespace {
struct KeyLabel {
  int bit;
  const char* label;
};
// The position in this table is also the position on screen: entry k is drawn in, and invalidated
// as, the k-th quarter of the pane.
constexpr KeyLabel KEY_LABELS[4] = {
    {MStatusBar::KEY_INSERT, "INS"}, {MStatusBar::KEY_NUM, "NUM"}, {MStatusBar::KEY_CAPS, "CAP"}, {MStatusBar::KEY_END, "END"}};
}  // namespace

int MKeyStatePane::drawSelf(MDraw* draw, const MRect* updateRect) {
  MRect r = drawBezel(draw, updateRect);
  draw->setFont(&paneFont, 0);
  draw->setColor(sysColor(SYSCLR_MENUTEXT));
  r.insetRect(1, 1);
  float q = r.width / 4;
  for (int k = 0; k < 4; ++k) {
    // A key that is off leaves its quarter blank, so the labels that are on never change place.
    if (!(keyStates & KEY_LABELS[k].bit)) continue;
    MRect cell;
    cell.set(r.x + static_cast<float>(k) * q, r.y, q, r.height);
    float h = 0, adv = 0;
    float w = draw->widthOf(KEY_LABELS[k].label, &h, &adv);
    draw->showAt(KEY_LABELS[k].label, cell.x + (cell.width - w) / 2, baseline(draw, cell), &cell);
  }
  return 1;
}

void MKeyStatePane::setKeyStates(const int* states) {
  if (!states) return;
  int now = *states;
  MRect r;
  getClientWindowViewRect(&r);
  float q = r.width / 4;
  for (int k = 0; k < 4; ++k) {
    int bit = KEY_LABELS[k].bit;
    // Only quarters whose bit changed are repainted. Going from KEY_INSERT alone to KEY_INSERT
    // with KEY_CAPS invalidates just the third one.
    if ((now & bit) == (keyStates & bit)) continue;
    MRect cell;
    cell.set(r.x + static_cast<float>(k) * q, r.y, q, r.height);
    invalidateRect(&cell);
  }
  // Stored after the loop, which needs the old states for its comparison.
  keyStates = now;
}

// ---- MStatusMessagePane --------------------------------------------------------------------

MStatusMessagePane::MStatusMessagePane(MView* parentView, int menuId, const char* profileKey, ULONG owner)
    : MStatusTextPane(parentView, menuId, profileKey, owner) {}

// A progress value from 0 to 99 means a running bar, which hides any text; other values show the
// text.
int MStatusMessagePane::drawSelf(MDraw* draw, const MRect* updateRect) {
  MRect r = drawBezel(draw, updateRect);
  if (progress >= 0 && progress <= 99) {
    r.insetRect(2, 2);
    // Dividing by 99 makes the last step fill the pane: at a width of 200, progress 50 gives 101
    // and progress 99 gives 200.
    r.width = static_cast<float>((static_cast<int>(r.width) * progress) / 99);
    MColor blue;
    blue.init(0x0000FF);
    draw->setColor(blue);
    draw->rectFill(&r, 1);
    return 1;
  }
  if (!text) return 1;
  r.insetRect(1, 1);
  draw->setColor(sysColor(SYSCLR_MENUTEXT));
  draw->setFont(&paneFont, 0);
  draw->showAt(text, r.x + 4, baseline(draw, r), &r);
  return 1;
}

// The value 100 means idle, and anything outside 0 to 99 is turned into it. After 0, 30, 100 a
// late 40 is therefore ignored until another 0 arrives.
void MStatusMessagePane::setProgress(int percent) {
  // Only 0 starts a progress bar.
  if (progress == 100 && percent != 0) return;
  // The old message is dropped for good, so the pane is empty when the bar ends until a new text
  // is set.
  if (text) MFree(text);
  text = nullptr;
  progress = percent >= 0 && percent <= 99 ? percent : 100;
  MRect r;
  getViewRect(&r);
  r.insetRect(1, 1);
  invalidateRect(&r);
}

void MStatusMessagePane::endProgress() {
  // Acts only while a bar is running; otherwise the message on display stays.
  if (progress >= 0 && progress < 100) setProgress(100);
}

// ---- MStatusBar ----------------------------------------------------------------------------

MStatusBar::MStatusBar(MView* parentView) : MView(parentView, 4704, 0) {}

MStatusBar::~MStatusBar() = default;

void MStatusBar::setUp(const MRect* rect, int style, int takeFocus) {
  // The bar's own window has to exist first, because its handle is passed to the panes as their
  // owner.
  MView::setUp(rect, style, takeFocus);
  ULONG owner = getHWND();
  MRect zero;
  zero.set(0, 0, 0, 0);
  bitmapPane = new MStatusBitmapPane(this, 4896, owner);
  fontPane = new MStatusTextPane(this, 4864, "FONTFONTV", owner);
  alignmentPane = new MStatusTextPane(this, 4880, "FONTALIGNV", owner);
  keyStatePane = new MKeyStatePane(this, 4704, "FONTKVIEW", owner);
  messagePane = new MStatusMessagePane(this, 4704, "FONTSTAT", owner);
  // The panes start with an empty rectangle and get their real places from layoutPanes at the end.
  for (MView* p : {static_cast<MView*>(bitmapPane), static_cast<MView*>(fontPane),
                   static_cast<MView*>(alignmentPane), static_cast<MView*>(keyStatePane),
                   static_cast<MView*>(messagePane)})
    p->setUp(&zero, 0, 0);
  // The keys' states are passed on only when they change: a bar made after the program last
  // looked (or before any key) would show none until then, Insert's mode among them.
  if (theController) {
    int states = theController->checkKBDState();
    keyStatePane->setKeyStates(&states);
  }
  layoutPanes();
}

void MStatusBar::cleanUp() {
  // Every pane is cleaned up before the first is deleted. The pointers are then nulled, so a later
  // setter or size message finds no pane to use.
  MView* panes[5] = {bitmapPane, fontPane, alignmentPane, keyStatePane, messagePane};
  for (MView* p : panes)
    if (p) p->cleanUp();
  for (MView* p : panes) delete p;
  bitmapPane = nullptr;
  fontPane = alignmentPane = nullptr;
  keyStatePane = nullptr;
  messagePane = nullptr;
  MView::cleanUp();
}

int MStatusBar::usesDrawSelf() { return 1; }
int MStatusBar::usesBufferedDraw() { return 0; }

int MStatusBar::drawSelf(MDraw* draw, const MRect* updateRect) {
  MRect r = lowered(this);
  if (updateRect) draw->clipRect(updateRect);
  draw->setColor(sysColor(SYSCLR_BUTTONMIDDLE));
  draw->buttonFill(&r, 0);
  return 1;
}

// For a bar 640 by 32 at 0, 0 the keys start at 495, the alignment at 437, the font at 304 and the
// message at 35 with width 266. That leaves gaps of 3 between them.
void MStatusBar::paneRects(const MRect& R, MRect out[5]) {
  MRect r = R;
  r.insetRect(3, 3);
  MRect& indicator = out[0];
  MRect& message = out[1];
  MRect& font = out[2];
  MRect& alignment = out[3];
  MRect& keys = out[4];
  keys.set(r.x + r.width - 142, r.y, 141, r.height);
  alignment.set(keys.x - 58, r.y, 55, r.height);
  font.set(alignment.x - 133, r.y, 130, r.height);
  // The 374 sums up the fixed widths, margins and gaps beside the message, so changing another
  // pane's width means changing it too. The message pane takes all the extra width of a wider bar.
  message.set(R.x + 3 + 32, r.y, R.width - 374, r.height);
  indicator.set(4, 4, 24, 24);
}

void MStatusBar::layoutPanes() {
  // The picture pane stands for all five, since they are created and deleted together.
  if (!bitmapPane) return;
  MRect R;
  getViewRect(&R);
  MRect rects[5];
  paneRects(R, rects);
  // The rectangles come in paneRects' order, which differs from the order in which setUp creates
  // the panes.
  bitmapPane->setViewPos(&rects[0]);
  messagePane->setViewPos(&rects[1]);
  fontPane->setViewPos(&rects[2]);
  alignmentPane->setViewPos(&rects[3]);
  keyStatePane->setViewPos(&rects[4]);
}

MRESULT MStatusBar::winSize(HWND, ULONG, MPARAM, MPARAM, int& handled) {
  layoutPanes();
  handled = 1;
  return 0;
}

int MStatusBar::mouse1Up(const MPoint* point, int, int& handled) {
  handled = 1;
  // Only the 32 by 32 corner around the picture reacts. Clicks on the picture itself arrive
  // through its pane, already converted to the bar's coordinates.
  if (!point || point->x >= 32 || point->y >= 32 || !theController) return 0;
  HWND workbook = theController->getActiveWorkbookWindow();
  // The command is posted, not sent, so the mouse handler returns before the workbook window acts
  // on it.
  if (workbook) WinPostMsg(workbook, WM_COMMAND, MPFROMSHORT(RECALCULATE), 0);
  return 0;
}

void MStatusBar::animateStep() {
  if (bitmapPane) bitmapPane->animateStep();
}

void MStatusBar::setMessage(const char* t) {
  if (messagePane) messagePane->setText(t);
}

void MStatusBar::setProgress(int percent) {
  if (messagePane) messagePane->setProgress(percent);
}

void MStatusBar::endProgress() {
  if (messagePane) messagePane->endProgress();
}

void MStatusBar::setFontName(const MFont* f) {
  if (!fontPane || !f) return;
  char name[MFont::SYSTEM_NAME_SIZE];
  f->getSystemName(name);
  fontPane->setText(name);
}

// The alignment sits in bits 8 to 10: 0x0300 gives 3 and thus "Center". Values from 4 to 7 give
// null, and setAlignment then leaves the previous text in place.
const char* MStatusBar::alignmentText(uint32_t attributes) {
  switch ((attributes >> 8) & 7) {
    case 0:
      return "Smart";
    case 1:
      return "Left";
    case 2:
      return "Right";
    case 3:
      return "Center";
    default:
      return nullptr;
  }
}

void MStatusBar::setAlignment(const MFormat* f) {
  if (!alignmentPane || !f) return;
  const char* t = alignmentText(f->attributes);
  if (t) alignmentPane->setText(t);
}

void MStatusBar::setKeyStates(const int* states) {
  if (keyStatePane) keyStatePane->setKeyStates(states);
}
