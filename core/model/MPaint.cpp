// The facade's painting passes over the cells: the floating frames of a layer, the opaque
// frames cut out of the clip before the cells are painted, and the one cell under in-place
// edit with its caret or selection.  They run on the painting thread and only read the model.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/MReadWriteLock.h"
#include "base/MSelection.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "draw/MFrameSeam.h"
#include "model/MCellEditorOps.h"
#include "model/MLayer.h"
#include "model/MLayerGeometry.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

namespace {

enum {
  PAINT_NOTHING = 0x10,
  LOCK_HELD = 0x100,
  FRAMES_FLAG = 0x400,
  SKIP_OPAQUE = 0x800,
  COUNT_ONLY = 0x1000
};

std::atomic<const MCellEditorOps*> editorOps{nullptr};

// The reader lock for the pass, unless the caller holds it.
class PassLock {
 public:
  PassLock(MReadWriteLock& l, int flags) : lock((flags & LOCK_HELD) ? nullptr : &l) {
    if (lock) lock->readLock();
  }
  ~PassLock() {
    if (lock) lock->readUnlock();
  }
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;

 private:
  MReadWriteLock* lock;
};

struct Placed {
  MFrame* frame;
  MRect rect;
};

// The frames of the layer whose rectangle relative to the origin meets the update, in list
// order; with opaqueOnly just the opaque ones.
void collect(MModel* m, int layer, LayerGeometry* geometry, const MAddress* origin, const MRect* update,
             bool opaqueOnly, std::vector<Placed>* out) {
  out->reserve(64);
  for (int i = 0; i < m->frameCount; ++i) {
    MFrame* f = m->frames[i];
    if (f == nullptr || f->getLayer() != layer) continue;
    if (opaqueOnly && !f->isOpaque()) continue;
    Placed p{f, {}};
    f->getCoordinatesFrom(&p.rect, geometry, origin);
    if (p.rect.doesIntersect(update)) out->push_back(p);
  }
}

}  // namespace

const MCellEditorOps* setCellEditorOps(const MCellEditorOps* ops) {
  return editorOps.exchange(ops, std::memory_order_acq_rel);
}

const MCellEditorOps* cellEditorOps() { return editorOps.load(std::memory_order_acquire); }

void MVornModel::drawFrames(MDraw* draw, const MRect* update, const MAddress* origin, const MSelection* selection,
                            int flags) {
  if ((flags & PAINT_NOTHING) || draw == nullptr || update == nullptr || origin == nullptr) return;
  PassLock held(model->lock, flags);
  int layer = origin->getLayer();
  MLayer* l = layerWorkers::layerAt(model, layer);
  if (l == nullptr || model->frameCount == 0) return;
  LayerGeometry geometry(l);
  int colStart = l->getColStart(0, origin->getCol());
  int rowStart = l->getRowStart(0, origin->getRow());

  std::vector<Placed> list;
  collect(model, layer, &geometry, origin, update, false, &list);
  if (list.empty()) return;
  // Lowest order first; of equal orders the one earlier in the list is drawn last, on top,
  // since it is the one the hit test picks (frameAt).
  std::reverse(list.begin(), list.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const Placed& a, const Placed& b) { return a.frame->getOrder() < b.frame->getOrder(); });

  int frameFlag = (flags & FRAMES_FLAG) ? -1 : 0;
  draw->gsave();
  draw->clipRect(update);
  for (size_t i = 0; i < list.size(); ++i) {
    MFrame* f = list[i].frame;
    if ((flags & SKIP_OPAQUE) && f->isOpaque()) continue;
    int selected = selection != nullptr && selection->isFrameSelected(f->getName()) ? 1 : 0;
    draw->gsave();
    // An opaque frame above is never painted over.
    for (size_t j = i + 1; j < list.size(); ++j)
      if (list[j].frame->isOpaque()) draw->clipExcludeRect(&list[j].rect);
    f->draw(draw, colStart, rowStart, &geometry, frameFlag, 0, 0, 0, 0, selected);
    draw->grestore();
  }
  draw->grestore();
}

int MVornModel::excludeOpaqueFrames(MDraw* draw, const MRect* update, const MAddress* origin, int flags) {
  if ((flags & PAINT_NOTHING) || update == nullptr || origin == nullptr) return 0;
  PassLock held(model->lock, flags);
  int layer = origin->getLayer();
  MLayer* l = layerWorkers::layerAt(model, layer);
  if (l == nullptr || model->frameCount == 0) return 0;
  LayerGeometry geometry(l);
  std::vector<Placed> list;
  collect(model, layer, &geometry, origin, update, true, &list);
  if (!(flags & COUNT_ONLY) && draw != nullptr) {
    for (Placed& p : list) {
      MRect r = p.rect;
      // The part before the view's edge is cut off, not shifted.
      if (r.x < 0) {
        r.width += r.x;
        r.x = 0;
      }
      if (r.y < 0) {
        r.height += r.y;
        r.y = 0;
      }
      draw->clipExcludeRect(&r);
    }
  }
  return static_cast<int>(list.size());
}

void MVornModel::drawCell(MDraw* draw, const MAddress* origin, int flags, float dy, float dx, const MAddress* cell,
                          MEditString* edit) {
  if (draw == nullptr || origin == nullptr || cell == nullptr || edit == nullptr) return;
  if (cell->getRow() < origin->getRow() || cell->getCol() < origin->getCol()) return;
  const MCellEditorOps* ops = cellEditorOps();
  if (ops == nullptr) return;
  int noPaint = ops->noPaint(edit);
  PassLock held(model->lock, flags);

  MFormat format;
  MFont cellFont;
  format.init();
  cellFont.init();
  getCellFormatAndFont(cell, &format, &cellFont);
  MRect r;
  r.set(0, 0, 0, 0);
  model->getCellRect(origin, cell, &r);
  const MLayer* l = layerWorkers::layerAt(model, origin->getLayer());

  draw->gsave();
  draw->translate(dx, dy);
  MRect clip = r;
  clip.width -= 1;  // the right and bottom grid lines belong to the neighbours
  clip.height -= 1;
  draw->clipRect(&clip);
  draw->setFont(&cellFont, 1);

  const char* text = ops->text(edit);
  if (text == nullptr) text = "";
  if (!noPaint) {
    draw->gsave();
    draw->setColor(format.backColor);
    draw->rectFill(r.x, r.y, r.width, r.height);
    if (l != nullptr && l->showGrid) {
      draw->setColor(l->color2);
      draw->rectFill(r.x, r.y, r.width, 1);
      draw->rectFill(r.x, r.y, 1, r.height);
    }
    draw->setColor(format.textColor);
    MFont editFont;
    editFont.init();
    ops->font(edit, &editFont);
    ops->scrollToCaret(edit, draw, &r);
    draw->translate(0, static_cast<float>(editFont.size + 2));
    int first = ops->firstVisible(edit);
    int len = static_cast<int>(std::strlen(text));
    if (first < 0 || first > len) first = 0;
    draw->showAt(text + first, r.x + 4, r.y + 3 - draw->getDescent());
    draw->grestore();
  }

  // The caret or the selection, inverted so that painting it again takes it away.
  int len = static_cast<int>(std::strlen(text));
  int first = ops->firstVisible(edit);
  if (first < 0 || first > len) first = 0;
  int start = ops->selStart(edit), end = ops->selEnd(edit);
  if (start > end) std::swap(start, end);
  bool empty = start == end;
  auto widthTo = [&](int upTo) {
    upTo = std::min(upTo, len);
    if (upTo <= first) return 0.0f;
    float h = 0, overhang = 0;
    float w = draw->widthOf(text + first, upTo - first, &h, &overhang);
    return std::max(w, w - overhang);
  };
  bool caretBefore = start < first;
  float caretX = caretBefore ? 0.0f : widthTo(start);
  float width;
  if (noPaint || (empty && ops->caretShown(edit)))
    width = caretBefore ? 0.0f : 1.0f;
  else if (empty)
    width = 0;
  else
    width = widthTo(end) - caretX + 1;
  float y = r.y + 2;
  float height = std::min(draw->getFontHi(), r.y + r.height - 1 - y);
  if (width > 0 && height > 0) {
    float box[4] = {r.x + caretX + 4, y, width, height};
    draw->invertRects(box, 1);
  }
  draw->grestore();
}
