/*
 * Edits and paints one line of text held in a borrowed edit string. Mouse positions become
 * character indexes through findChar, which measures with the same font that drawSelf paints with.
 * A press sets the anchor and the dragging flag, moves extend the selection while that flag is
 * set, and ending the drag clears it and releases the capture. winPing is the clock: it repeats
 * the last move during a drag, otherwise blinks the caret, and asks for its own next ping.
 */
#include "views/MEditView.h"

#include <cstring>

#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "formula/EditSupport.h"
#include "views/MEditString.h"
#include "views/MViewSupport.h"

namespace {
// Measuring callback for MEditString::indexAtX; ctx must be an MDraw whose font is already set, as
// findChar does.
float drawWidth(void* ctx, const char* s, int count) {
  return static_cast<MDraw*>(ctx)->widthOf(s, count, nullptr, nullptr);
}

int rgbMode() {
  MGController* c = theController;
  return c != nullptr ? c->useRGBColors() : 0;
}
}  // namespace

MEditView::MEditView(MView* parentView, int menuId, unsigned long owner) : MView(parentView, menuId, owner) {
  font.init("12.Helvetica");
}

MEditView::~MEditView() = default;

void MEditView::setUp(const MRect* r, int style, int takeFocus) {
  MView::setUp(r, style, takeFocus);
  // Starts the ping chain; winPing requests each following ping itself.
  if (MGController* c = theController) c->ping(600, getView(), 0, 0);
}

void MEditView::cleanUp() {
  // The string belongs to someone else, so the pointer is dropped without a delete.
  editString = nullptr;
  MView::cleanUp();
}

void MEditView::setEditString(MEditString* s) { editString = s; }

void MEditView::setFont(const MFont* f) {
  font.init(f);
  MView::update();
}

int MEditView::findChar(int x) {
  if (editString == nullptr) return 0;
  MDraw draw(0UL, rgbMode(), 32.0f, 0);
  draw.setFont(&font, 0);
  return MEditString::indexAtX(editString->getText(), editString->getFirstVisible(), x, drawWidth, &draw);
}

void MEditView::scrollToVisible(int position) {
  if (editString == nullptr) return;
  MDraw draw(0UL, rgbMode(), 32.0f, 0);
  draw.setFont(&font, 0);
  // The caret must move first, because scrollToCaret works from the string's own caret.
  editString->setCaret(position);
  MRect r{};
  getViewRect(&r);
  editString->scrollToCaret(&draw, &r);
}

int MEditView::comboButton(int& handled) {
  if (editString != nullptr) {
    int n = editString->length();
    editString->selectRange(0, n, n);
  }
  // Ending the drag here keeps later mouse moves from changing the full selection just made.
  if (dragging != 0) {
    dragging = 0;
    setCaptureOn(0);
  }
  handled = 1;
  update();
  return 0;
}

MRESULT MEditView::winButton1DoubleClick(HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  if (editString == nullptr) return reinterpret_cast<MRESULT>(1);
  int x = lowSigned(mp1);
  int i = findChar(x);
  // Both ends start at the hit index, so the range is empty there if selectWord leaves them alone.
  int start = i, end = i;
  selectWord(editString->getText(), i, &start, &end);
  editString->setEditRange(start, end, 0);
  update();
  return reinterpret_cast<MRESULT>(1);
}

int MEditView::mouse1Down(const MPoint* point, int flags, int& handled) {
  MGController* c = theController;
  // The press is reported as unhandled while the application is inactive, yet the caret still
  // moves below.
  handled = (c == nullptr || c->isAppActive() != 0) ? 1 : 0;
  if (editString == nullptr) return 0;
  // Kept so that winPing can repeat the drag step even before a first mouse move arrives.
  lastPoint = *point;
  int i = findChar(static_cast<int>(point->x));
  editString->setAnchor(i);
  editString->setEditRange(i, i, 0);
  update();
  editString->setClickFlags(flags);
  dragging = 1;
  setCaptureOn(1);
  editString->collapseToAnchor();
  update();
  return 0;
}

int MEditView::mouseMove(const MPoint* point, int, int& handled) {
  if (dragging == 0 || editString == nullptr) return 0;
  // A null point is the repeat from winPing: the last position is measured again. Once
  // scrollToVisible has shifted the text, the same x can hit a further character, so a pointer
  // held still keeps selecting.
  if (point != nullptr) lastPoint = *point;
  dragIndex = findChar(static_cast<int>(lastPoint.x));
  editString->extendTo(dragIndex);
  update();
  scrollToVisible(dragIndex);
  handled = 1;
  return 0;
}

int MEditView::mouse1MotionStart(int& handled) {
  dragging = 1;
  handled = 1;
  setCaptureOn(1);
  if (editString != nullptr) editString->collapseToAnchor();
  update();
  return 0;
}

int MEditView::mouse1MotionEnd(int&) {
  dragging = 0;
  setCaptureOn(0);
  return 0;
}

int MEditView::mouse1Up(const MPoint*, int, int&) {
  if (dragging != 0) {
    dragging = 0;
    setCaptureOn(0);
  }
  return 0;
}

int MEditView::winPing(MPARAM, MPARAM) {
  MGController* c = theController;
  // During a drag the pings come every 100 units instead of 600, and the caret does not blink. The
  // first ping after the drag falls through to the slower pace again.
  if (dragging != 0) {
    int h = 0;
    mouseMove(nullptr, 0, h);
    if (c != nullptr) c->ping(100, getView(), 0, 0);
    return 1;
  }
  if (editString != nullptr && editString->getSelStart() == editString->getSelEnd() &&
      (c == nullptr || c->isCommandBlocked() == 0)) {
    // Hiding is unconditional but showing needs an active application, so a caret visible at
    // deactivation disappears on the next blink and stays hidden.
    if (caretVisible != 0) caretVisible = 0;
    else if (c == nullptr || c->isAppActive() != 0) caretVisible = 1;
    editString->setCaretRepaint(1);
    update();
  }
  if (c != nullptr) c->ping(600, getView(), 0, 0);
  return 1;
}

int MEditView::usesDrawSelf() { return 1; }
int MEditView::usesBufferedDraw() { return 1; }

int MEditView::drawSelf(MDraw* draw, const MRect* updateRect) {
  draw->setFont(&font, 0);
  MRect fill = *updateRect;
  // Extends the fill by one unit at the low y side while the other edge stays: y 10 and height 20
  // become 9 and 21, both ending at 30.
  fill.y -= 1;
  fill.height += 1;
  draw->clipRect(&fill);
  draw->setColor(0xFFFFFF);
  draw->rectFill(&fill, 1);
  if (editString == nullptr || editString->getText() == nullptr) return 1;
  MRect view{};
  getViewRect(&view);
  // Scrolling may change the first visible index, so it has to come before getFirstVisible is
  // read.
  editString->scrollToCaret(draw, &view);
  const char* t = editString->getText();
  int length = editString->length();
  int first = editString->getFirstVisible();
  if (first > length) first = length;
  float ascent = draw->getAscent();
  float leading = draw->getInternalLeading();
  // Centers the text by its ascent less the internal leading. With y 0, height 20, ascent 12 and
  // leading 2, the baseline is 1 + 10 * 0.5 = 6.
  float baseline = view.y + 1 + (view.height - ascent + leading) * 0.5f;
  // Only what can show is drawn: characters from the first visible one until the run
  // passes the right edge, so a long text costs what the line holds.
  int visible = 0;
  float w = 3.0f;
  // The character that crosses the edge is still counted. With a width of 100 and characters 10
  // wide, w runs from 3 to 103 and ten characters are drawn, the last one cut.
  while (first + visible < length && w < view.width) {
    w += draw->widthOf(t + first + visible, 1, nullptr, nullptr);
    ++visible;
  }
  draw->setColor(0x000000);
  if (visible > 0) draw->showAt(t + first, visible, 3.0f, baseline);
  int s = editString->getSelStart(), e = editString->getSelEnd();
  if (s == e) {
    int c = editString->getCaret();
    // A negative caret falls back to the selection start, and one past the end is cut to the
    // length.
    if (c < 0) c = s;
    if (c > length) c = length;
    if (caretVisible != 0 && c >= first && c - first <= visible + 1) {
      float other = 0.0f;
      float width = draw->widthOf(t + first, c - first, nullptr, &other);
      int wi = static_cast<int>(width), wo = static_cast<int>(other);
      int x = 3 + (wi > wo ? wi : wo);
      MRect bar{static_cast<float>(x), view.y + 1, 1.0f, view.height - 2};
      draw->rectFill(&bar, 1);
    }
  } else if (e > first) {
    // A selection that starts left of the visible text is inverted from the first visible
    // character. With s 2, e 8 and first 5, the bar starts at 3 and spans three characters.
    int from = s > first ? s : first;
    float x0 = 3 + draw->widthOf(t + first, from - first, nullptr, nullptr);
    float x1 = 3 + draw->widthOf(t + first, e - first, nullptr, nullptr);
    if (x1 > view.width) x1 = view.width;
    if (x0 < view.width) {
      float rect[4] = {x0, view.y + 1, x1 - x0, view.height - 2};
      draw->invertRects(rect, 1);
    }
  }
  return 1;
}
