/*
 * Keeps a base and a target rectangle plus a fixed set of slots, each with a window rectangle, a
 * selection, a tab font and a tab value. The main record always carries the rectangles and
 * selections of all slots, while the tab-font record covers just the first count slots. So read
 * must run before readTabFonts, which takes its loop length from count. Selections are freed
 * before being filled again.
 */
#include "model/MPosition.h"

#include <cmath>
#include <cstring>

#include "base/MStream.h"

namespace {
MRect zeroRect() {
  MRect r;
  r.set(0, 0, 0, 0);
  return r;
}

// sx or sy of the fixed-point scaling: 512 for a zero base.
double scaleFactor(float target, float base) {
  if (base == 0) return 512.0;
  // Both steps drop fractions: target 100 over base 300 gives 51200 / 300 = 170, a little under a
  // third of 512.
  return std::trunc(std::trunc(static_cast<double>(target) * 512.0) / base);
}
}  // namespace

MPosition::MPosition() : count(0), baseRect(zeroRect()), targetRect(zeroRect()) {
  for (int i = 0; i < SLOTS; ++i) {
    windowRects[i] = zeroRect();
    // Each selection is initialised here because read, copyFrom, setSelection and the destructor
    // all call free() on it.
    selections[i].init();
    // "8. Helvetica" as the record has always held it: the face keeps its leading space,
    // which the font text parser would drop.
    tabFonts[i].init("8.Helvetica");
    std::memcpy(tabFonts[i].face, " Helvetica", sizeof " Helvetica");
    tabValues[i] = 1;
  }
}

MPosition::~MPosition() {
  for (MSelection& s : selections) s.free();
}

void MPosition::read(MStream* s) {
  // Asks for the count (4 bytes) and two rectangles (16 each) up front, so a short record is
  // refused before any member changes.
  if (!s->canRead(1, 4 + 16 + 16)) {
    s->setDamaged();
    return;
  }
  int32_t n = static_cast<int32_t>(s->readLong());
  // The count drives the 32-slot loops of the tab-font record and of the front end.
  if (n < 0 || n > SLOTS) {
    s->setDamaged();
    return;
  }
  count = n;
  baseRect.init(s);
  targetRect.init(s);
  for (int i = 0; i < SLOTS && !s->isError(); ++i) {
    windowRects[i].init(s);
    selections[i].free();
    selections[i].init(s);
  }
}

void MPosition::copyFrom(const MPosition* other) {
  if (other == nullptr || other == this) return;
  count = other->count;
  baseRect = other->baseRect;
  targetRect = other->targetRect;
  for (int i = 0; i < SLOTS; ++i) {
    windowRects[i] = other->windowRects[i];
    selections[i].free();
    selections[i].init(&other->selections[i], 1);
    // Slots at or past the other's count keep this object's own tab font and value, though their
    // rectangles and selections are replaced.
    if (i < other->count) {
      int value = 1;
      MFont font;
      if (other->getTabInfo(i, &font, value)) setTabInfo(i, &font, value);
    }
  }
}

void MPosition::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(count));
  baseRect.write(s);
  targetRect.write(s);
  for (int i = 0; i < SLOTS; ++i) {
    windowRects[i].write(s);
    selections[i].write(s);
  }
}

void MPosition::setBaseRect(const MRect* r) {
  if (r != nullptr) baseRect = *r;
}
MRect MPosition::getBaseRect() const { return baseRect; }
void MPosition::setTargetRect(const MRect* r) {
  if (r != nullptr) targetRect = *r;
}
MRect MPosition::getTargetRect() const { return targetRect; }

void MPosition::setCount(int n) {
  // A count outside 0 to SLOTS is ignored and the old one stays, which keeps the tab-font loops
  // inside the arrays.
  if (n >= 0 && n <= SLOTS) count = n;
}
int MPosition::getCount() const { return count; }

void MPosition::setWindowRect(int i, const MRect* r) {
  if (inSlots(i) && r != nullptr) windowRects[i] = *r;
}

// Scaling applies to the returned copy alone. With target width 300 and base width 200 the factor
// is 768, so an x of 10 comes back as 15; a zero base gives 512 and leaves that axis unchanged.
MRect MPosition::getWindowRect(int i, int scaled) const {
  if (!inSlots(i)) return zeroRect();
  MRect r = windowRects[i];
  if (!scaled) return r;
  double sx = scaleFactor(targetRect.width, baseRect.width);
  double sy = scaleFactor(targetRect.height, baseRect.height);
  r.x = static_cast<float>(r.x * sx / 512.0);
  r.width = static_cast<float>(r.width * sx / 512.0);
  r.y = static_cast<float>(r.y * sy / 512.0);
  r.height = static_cast<float>(r.height * sy / 512.0);
  return r;
}

void MPosition::setSelection(int i, const MSelection* s) {
  // The slot's own address can come back here from getSelection; freeing it first would destroy
  // the source of the copy.
  if (!inSlots(i) || s == nullptr || s == &selections[i]) return;
  selections[i].free();
  selections[i].init(s, 1);
}

// The pointer leads into this object, so changes through it alter the slot directly, and it must
// not outlive the object.
MSelection* MPosition::getSelection(int i) { return inSlots(i) ? &selections[i] : nullptr; }

void MPosition::setTabInfo(int i, const MFont* font, int value) {
  if (!inSlots(i)) return;
  // A null font changes the value alone.
  if (font != nullptr) tabFonts[i].init(font);
  tabValues[i] = value;
}

// For a bad index both outputs stay untouched, so callers must test the result; font may be null
// when just the value is wanted.
bool MPosition::getTabInfo(int i, MFont* font, int& value) const {
  if (!inSlots(i)) return false;
  if (font != nullptr) font->init(&tabFonts[i]);
  value = tabValues[i];
  return true;
}

void MPosition::readTabFonts(MStream* s) {
  for (int i = 0; i < count && !s->isError(); ++i) {
    tabFonts[i].init(s);
    // The font's length is consumed first, then the 4 bytes of the value are checked; on failure
    // the slot has its new font but its old value.
    if (!s->canRead(1, 4)) {
      s->setDamaged();
      return;
    }
    tabValues[i] = static_cast<int32_t>(s->readLong());
  }
}

void MPosition::writeTabFonts(MStream* s) const {
  for (int i = 0; i < count; ++i) {
    tabFonts[i].write(s);
    s->writeLong(static_cast<uint32_t>(tabValues[i]));
  }
}
