/*
 * Keeps the record that floating frames share and converts its rectangle between anchor-cell,
 * layer and frame-local coordinates. The two factories build the picture frame themselves and pass
 * other kinds to an installed table of function pointers. The stream factory consumes the kind
 * word first, so the stream constructor starts at the anchor and follows the order in which write
 * puts the parts out. The stored rectangle is relative to the anchor cell; hit tests add the
 * cell's start through MFrameGeometry before comparing. The short methods that do nothing or
 * return a constant are defaults for subclasses to override.
 */
#include "draw/MFrameSeam.h"

#include <atomic>

#include "base/MMemory.h"
#include "base/MStream.h"
#include "draw/MDraw.h"
#include "draw/MGraphSettings.h"
#include "draw/MImageFrame.h"

namespace {
// One table for the whole process. The exchange in setFrameKinds pairs with the acquire loads in
// the factories, so a thread that sees the pointer also sees the contents behind it. Only the
// pointer is kept, so the table must outlive its installation.
std::atomic<const MFrameKinds*> frameKinds{nullptr};
}

MFrameGeometry::~MFrameGeometry() = default;

// A frame not yet handed to a model carries a placeholder name; the model names it.
MFrame::MFrame(MModel* m) : model(m), name(copyOfString("Dogs")) { rect.set(0, 0, 0, 0); }

MFrame::MFrame(MModel* m, MStream* s) : model(m) {
  rect.set(0, 0, 0, 0);
  // Without a stream the frame stays empty and, unlike one built by the other constructor, has no
  // name.
  if (!s) return;
  anchor.read(s);
  rect.init(s);
  order = s->readLong();
  // The frame owns the blocks that readPtr returns: the destructor and the setters release them
  // with MFree.
  name = static_cast<char*>(s->readPtr());
  script = static_cast<char*>(s->readPtr());
}

MFrame::~MFrame() {
  if (name) MFree(name);
  if (script) MFree(script);
}

MFrame* MFrame::init(MModel* m, int kind) {
  if (kind == KIND_PICTURE) return new MImageFrame(m);
  const MFrameKinds* k = frameKinds.load(std::memory_order_acquire);
  return k != nullptr && k->make != nullptr ? k->make(m, kind) : nullptr;
}

// Handing back the former table lets a caller put it back later.
const MFrameKinds* MFrame::setFrameKinds(const MFrameKinds* kinds) {
  return frameKinds.exchange(kinds, std::memory_order_acq_rel);
}

MFrame* MFrame::init(MModel* m, MStream* s) {
  if (!s) return nullptr;
  uint32_t kind = s->readLong();
  // Checked before the dispatch, so that a value from a failed read does not choose a class.
  if (s->isError()) return nullptr;
  if (kind == KIND_PICTURE) return new MImageFrame(m, s);
  const MFrameKinds* k = frameKinds.load(std::memory_order_acquire);
  return k != nullptr && k->read != nullptr ? k->read(m, s, static_cast<int>(kind)) : nullptr;
}

void MFrame::write(MStream* s) {
  if (!s) return;
  // The kind must come first, because the stream factory reads it to choose the class that reads
  // the rest.
  s->writeLong(static_cast<uint32_t>(getSubclassNumber()));
  anchor.write(s);
  rect.write(s);
  s->writeLong(order);
  s->writeString(name);
  s->writeString(script);
}

int MFrame::getLayer() { return anchor.getLayer(); }

int MFrame::intersects(int layer, const MRect* r, MFrameGeometry* geometry) {
  if (r == nullptr || layer != getLayer()) return 0;
  MRect real;
  getRealCoordinates(&real, geometry);
  return real.doesIntersect(r);
}

int MFrame::containsPoint(int layer, const MPoint* p, MFrameGeometry* geometry) {
  if (p == nullptr || layer != getLayer()) return 0;
  MRect real;
  getRealCoordinates(&real, geometry);
  if (real.isEmpty()) return 0;
  // Both edges count: with x 10 and width 20, a point at 10 or at 30 is inside.
  return p->x >= real.x && p->x <= real.x + real.width && p->y >= real.y && p->y <= real.y + real.height ? 1 : 0;
}
int MFrame::getOrder() { return static_cast<int>(order); }
void MFrame::setOrder(int o) { order = static_cast<uint32_t>(o); }
int MFrame::idleUpdate(int, MChange*) { return 0; }
int MFrame::draw(MDraw*, int, int, MFrameGeometry*, int, int, int, int, int, int) { return 1; }

void MFrame::drawHandles(MDraw* d) {
  if (!d) return;
  MColor c;
  c.init(0x555555);
  d->setColor(c);
  float w = rect.width, h = rect.height;
  const float xs[3] = {0, w / 2, w};
  const float ys[3] = {0, h / 2, h};
  // Walks a 3 by 3 grid and skips its centre. Each square is centred on its grid point, so for
  // width 100 the left sides lie at -3, 47 and 97, and the outer handles reach 3 units beyond the
  // frame.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) d->rectFill(xs[i] - 3, ys[j] - 3, 6, 6);
}

void MFrame::getRealCoordinates(MRect* out, MFrameGeometry* layer) {
  if (!out) return;
  *out = rect;
  if (!layer) return;
  // A frame anchored at the layer's first cell is never taken as hidden here.
  if (anchor.getCol() == 0 && anchor.getRow() == 0) return;
  if (layer->isColHidden(anchor.getCol()) || layer->isRowHidden(anchor.getRow())) {
    out->makeEmpty();
    return;
  }
  // A rectangle x of 5 in a column starting at 120 becomes 125.
  out->x += layer->getColStart(anchor.getCol());
  out->y += layer->getRowStart(anchor.getRow());
}

void MFrame::getCoordinatesFrom(MRect* out, MFrameGeometry* layer, const MAddress* origin) {
  if (!out) return;
  *out = rect;
  if (!layer) return;
  // The first cell gets no exception here, unlike in getRealCoordinates: a frame anchored there is
  // emptied too when its row or column is hidden.
  if (layer->isColHidden(anchor.getCol()) || layer->isRowHidden(anchor.getRow())) {
    out->makeEmpty();
    return;
  }
  int oc = origin ? origin->getCol() : 0, orow = origin ? origin->getRow() : 0;
  // With the anchor column at 300, the origin column at 120 and a rectangle x of 5, the result is
  // 185. A null origin counts as the first cell.
  out->x += layer->getColStart(anchor.getCol()) - layer->getColStart(oc);
  out->y += layer->getRowStart(anchor.getRow()) - layer->getRowStart(orow);
}

void MFrame::toFramePoint(MPoint* out, const MPoint* p, const MAddress* origin, MFrameGeometry* layer) {
  if (!out) return;
  if (!p) {
    out->x = out->y = 0;
    return;
  }
  float ox = 0, oy = 0, ax = 0, ay = 0;
  if (layer) {
    if (origin) {
      ox = layer->getColStart(origin->getCol());
      oy = layer->getRowStart(origin->getRow());
    }
    ax = layer->getColStart(anchor.getCol());
    ay = layer->getRowStart(anchor.getRow());
  }
  // Adding the origin start gives layer coordinates; subtracting the anchor start and the
  // rectangle's corner makes them frame-local.
  out->x = (p->x + ox - ax) - rect.x;
  // Flips the axis: with both cells the same, rectangle y 10 and height 50, a point at y 10 gives
  // 50 and one at y 60 gives 0.
  out->y = rect.height - ((p->y + oy - ay) - rect.y);
}

void MFrame::setRange(const MRange*) {}
const MRange* MFrame::getRange() { return nullptr; }

void MFrame::getSettings(MGraphSettings* s) {
  if (!s) return;
  s->setKind(getSubclassNumber());
  s->setAnchor(&anchor);
  s->setRect(&rect);
  s->setOrder(getOrder());
  s->setName(name);
  s->setScript(script);
}

// The kind is not applied, since it follows from the object's class. Anchor and rectangle are
// assigned directly, while order, name and script go through the virtual setters, so a subclass
// override sees only those three.
void MFrame::setSettings(const MGraphSettings* s) {
  if (!s) return;
  if (s->has(MGraphSettings::HAS_ANCHOR)) anchor = *s->getAnchor();
  if (s->has(MGraphSettings::HAS_RECT)) rect = *s->getRect();
  if (s->has(MGraphSettings::HAS_ORDER)) setOrder(s->getOrder());
  if (s->has(MGraphSettings::HAS_NAME)) setName(s->getName());
  if (s->has(MGraphSettings::HAS_SCRIPT)) setScript(s->getScript());
}

void MFrame::setName(const char* n) {
  // The old text is released before n is copied, so n must be separate storage.
  if (name) MFree(name);
  name = n ? copyOfString(n) : nullptr;
}
const char* MFrame::getName() { return name; }
void MFrame::setRect(const MRect* r) {
  if (r) rect = *r;
}
// Gives the live rectangle, so writing through the pointer moves or resizes the frame.
MRect* MFrame::getRect() { return &rect; }
void MFrame::setAnchor(const MAddress* a) {
  if (a) anchor = *a;
}
const MAddress* MFrame::getAnchor() { return &anchor; }
void MFrame::setImage(MImage*) {}
MImage* MFrame::lockImage() { return nullptr; }
void MFrame::unlockImage() {}
int MFrame::hasImage() { return 0; }
void MFrame::setScript(const char* s) {
  if (script) MFree(script);
  script = s ? copyOfString(s) : nullptr;
}
const char* MFrame::getScript() { return script; }
void MFrame::noteChange(MChange*) {}
int MFrame::is3D() { return 0; }
int MFrame::isOpaque() { return 0; }
int MFrame::canSetFont() { return 1; }
int MFrame::canSetColor() { return 1; }
int MFrame::hasText() { return 0; }
char* MFrame::getText() { return nullptr; }
void MFrame::setText(const char*) {}
void MFrame::setColorAt(const MPoint*, MColor) {}
void MFrame::setFillColorAt(const MPoint*, MColor) {}
void MFrame::setFontAt(const MFont*, const MPoint*) {}
MModel* MFrame::getModel() { return model; }
