#include "draw/MFrameSeam.h"

#include "base/MMemory.h"
#include "base/MStream.h"
#include "draw/MDraw.h"
#include "draw/MImageFrame.h"

MFrameGeometry::~MFrameGeometry() = default;

MFrame::MFrame(MModel* m) : model(m) { rect.set(0, 0, 0, 0); }

MFrame::MFrame(MModel* m, MStream* s) : model(m) {
  rect.set(0, 0, 0, 0);
  if (!s) return;
  anchor.read(s);
  rect.init(s);
  order = s->readLong();
  name = static_cast<char*>(s->readPtr());
  script = static_cast<char*>(s->readPtr());
}

MFrame::~MFrame() {
  if (name) MFree(name);
  if (script) MFree(script);
}

MFrame* MFrame::init(MModel* m, int kind) {
  if (kind == KIND_PICTURE) return new MImageFrame(m);
  return nullptr;
}

MFrame* MFrame::init(MModel* m, MStream* s) {
  if (!s) return nullptr;
  uint32_t kind = s->readLong();
  if (s->isError()) return nullptr;
  if (kind == KIND_PICTURE) return new MImageFrame(m, s);
  return nullptr;
}

void MFrame::write(MStream* s) {
  if (!s) return;
  s->writeLong(static_cast<uint32_t>(getSubclassNumber()));
  anchor.write(s);
  rect.write(s);
  s->writeLong(order);
  s->writeString(name);
  s->writeString(script);
}

int MFrame::getLayer() { return anchor.getLayer(); }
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
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) d->rectFill(xs[i] - 3, ys[j] - 3, 6, 6);
}

void MFrame::getRealCoordinates(MRect* out, MFrameGeometry* layer) {
  if (!out) return;
  *out = rect;
  if (!layer) return;
  if (layer->isColHidden(anchor.getCol()) || layer->isRowHidden(anchor.getRow())) {
    out->makeEmpty();
    return;
  }
  out->x += layer->getColStart(anchor.getCol());
  out->y += layer->getRowStart(anchor.getRow());
}

void MFrame::setName(const char* n) {
  if (name) MFree(name);
  name = n ? copyOfString(n) : nullptr;
}
const char* MFrame::getName() { return name; }
void MFrame::setRect(const MRect* r) {
  if (r) rect = *r;
}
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
