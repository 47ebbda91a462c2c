/*
 * Draws a picture floating over a sheet and carries it through the workbook stream. The frame owns
 * one image, which may be null. Writing puts the base frame's record first and the image after it,
 * and the stream constructor reads them back in that order.
 */
#include "draw/MImageFrame.h"

#include "base/MStream.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"

MImageFrame::MImageFrame(MModel* m) : MFrame(m) {}

MImageFrame::MImageFrame(MModel* m, MStream* s) : MFrame(m, s) {
  // A frame record that left the stream in error gives a frame without an image.
  if (s && !s->isError()) image = MImage::init(s);
}

MImageFrame::~MImageFrame() { delete image; }

void MImageFrame::write(MStream* s) {
  if (!s) return;
  MFrame::write(s);
  // Without an image the kind is written as -1, which MImage::init answers with null, so the frame
  // reads back empty.
  if (image)
    image->write(s);
  else
    s->writeLong(static_cast<uint32_t>(MImage::KIND_NONE));
}

int MImageFrame::getLayer() { return MFrame::getLayer(); }
int MImageFrame::getOrder() { return MFrame::getOrder(); }
void MImageFrame::setOrder(int o) { MFrame::setOrder(o); }
int MImageFrame::idleUpdate(int, MChange*) { return 0; }

int MImageFrame::draw(MDraw* d, int colStart, int rowStart, MFrameGeometry* layer, int, int, int,
                      int noDraw, int, int selected) {
  MRect r;
  getRealCoordinates(&r, layer);
  if (noDraw || !d) return 1;
  if (r.isEmpty()) return 1;  // the anchor's row or column is hidden
  float x = r.x - static_cast<float>(colStart);
  float y = r.y - static_cast<float>(rowStart);
  d->gsave();
  d->translate(x, y);
  // These two steps turn the y axis over: with y 50 and height 30, image y 0 lands at 80 and image
  // y 30 at 50.
  d->translate(0, r.height);
  d->scale(1, -1);
  MRect area;
  area.set(0, 0, r.width, r.height);
  d->clipRect(&area);
  if (image) image->draw(d, &area, &area);
  if (selected) drawHandles(d);
  d->grestore();
  return 1;
}

void MImageFrame::setImage(MImage* img) {
  // Setting the same image again must not delete it.
  if (img == image) return;
  delete image;
  image = img;
}

MImage* MImageFrame::lockImage() { return image; }
void MImageFrame::unlockImage() {}
int MImageFrame::hasImage() { return 0; }
void MImageFrame::noteChange(MChange*) {}
int MImageFrame::is3D() { return 0; }
int MImageFrame::isOpaque() { return 1; }
int MImageFrame::canSetFont() { return 0; }
int MImageFrame::canSetColor() { return 0; }
int MImageFrame::hasText() { return 0; }
char* MImageFrame::getText() { return nullptr; }
void MImageFrame::setText(const char*) {}
void MImageFrame::setColorAt(const MPoint*, MColor) {}
void MImageFrame::setFillColorAt(const MPoint*, MColor) {}
void MImageFrame::setFontAt(const MFont*, const MPoint*) {}
MModel* MImageFrame::getModel() { return MFrame::getModel(); }
int MImageFrame::getSubclassNumber() { return KIND_PICTURE; }
