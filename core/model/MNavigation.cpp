// Navigation and used-area queries: where a layer holds data.
//
// Read-only walks over the row store and the layer's rulers.  hasCell and isCellFilled take
// the reader lock themselves; the others run under the caller's reader lock (the facade
// takes it) or on the model thread, and never take a lock of their own.
//
// Filled and used are two different tests.  A cell is filled when it holds a formula or a
// value; its format does not count, so a cell that only carries borders stops no cursor
// and raises no last cell.  For the used area (what printing and the foreign writers must
// cover) a cell also counts when its format has a border or is not drawn on the layer's
// background.
#include "base/MAddress.h"
#include "base/MRect.h"
#include "draw/MFormat.h"
#include "draw/MFrameSeam.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MLayer.h"
#include "model/MLayerGeometry.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

namespace {

// A stored cell that holds a formula or a value; no cell record counts as not filled.
bool isFilled(const MCell* c) { return c != nullptr && cellSupport::isFilled(c); }

constexpr uint32_t BORDER_BITS = 0xFF;

bool isUsed(MModel* m, const MCell* c) {
  if (isFilled(c)) return true;
  uint32_t attributes = m->formatTable.get(c->getFormat())->attributes;
  return (attributes & BORDER_BITS) != 0 || (attributes & MFormat::LAYER_BACKGROUND) == 0;
}

// A from address the walks can start at: a real cell of an existing layer.
const MLayer* layerOfStart(MModel* m, const MAddress* from) {
  if (from == nullptr || from->isEmpty()) return nullptr;
  if (from->row < 0 || from->row > theMAXROW || from->col > theMAXCOL) return nullptr;
  return layerWorkers::layerAt(m, from->getLayer());
}

// One line of cells (a column walked along its rows, or a row along its columns) and the
// scan that the four data-edge queries share.
struct Line {
  MModel* model;
  const MLayer* layer;
  int layerIndex;
  bool vertical;  // along the rows of one column
  int fixed;      // that column, or the row of a horizontal line

  bool hidden(int i) const { return vertical ? layer->isRowHidden(i) != 0 : layer->isColHidden(i) != 0; }
  bool filled(int i) const {
    return isFilled(model->findCell(vertical ? MAddress(i, fixed, layerIndex) : MAddress(fixed, i, layerIndex)));
  }
  // The first index past which the store holds no cell of this line when walking forward.
  int endOfData() const {
    return vertical ? model->store.rowTableLength(layerIndex) : model->store.rowCount(fixed, layerIndex);
  }

  // Visits from + step, from + 2 step, ... up to `last` (inclusive), skipping hidden items.
  // Mode 0 stops at the first filled item.  Mode 1 passes over filled items and stops at the
  // last one before the first item that is not filled; when that item is the first one
  // visited (the data does not go on from the start), the scan goes on in mode 0 to the
  // next filled item.  -1 when the scan ran to `last` without a result.
  int scan(int mode, int from, int step, int last) const {
    int lastFilled = -1;
    bool first = true;
    int dataEnd = step > 0 ? endOfData() : -1;
    for (int i = from + step; step > 0 ? i <= last : i >= last; i += step) {
      if (hidden(i)) continue;
      if (step > 0 && i >= dataEnd) {
        // Nothing stored from here on: the first item that is not filled, and no filled
        // item follows it.
        return mode == 1 && !first ? lastFilled : -1;
      }
      bool f = filled(i);
      if (mode == 0) {
        if (f) return i;
      } else if (!f) {
        if (!first) return lastFilled;
        mode = 0;
      } else {
        lastFilled = i;
      }
      first = false;
    }
    return -1;
  }
};

enum Direction { DOWN, UP, LEFT, RIGHT };

void findDataEdge(MModel* m, Direction d, int mode, const MAddress* from, MAddress* result) {
  if (result == nullptr) return;
  const MLayer* l = layerOfStart(m, from);
  if (l == nullptr) {
    if (from != nullptr) *result = *from;
    else result->makeEmpty();
    return;
  }
  int layer = from->getLayer();
  bool vertical = d == DOWN || d == UP;
  Line line{m, l, layer, vertical, vertical ? from->col : from->row};
  int start = vertical ? from->row : from->col;
  int found;
  int edge;
  switch (d) {
    case DOWN:
      found = line.scan(mode, start, 1, l->rows - 1);
      edge = l->lastVisibleRow();
      break;
    case RIGHT:
      found = line.scan(mode, start, 1, l->cols - 1);
      edge = l->lastVisibleCol();
      break;
    default:
      // Up and left stop short of item 0, which is the edge either way.
      found = line.scan(mode, start, -1, 1);
      edge = 0;
      break;
  }
  if (found >= 0) {
    *result = vertical ? MAddress(found, from->col, layer) : MAddress(from->row, found, layer);
    return;
  }
  *result = *from;
  if (vertical) {
    result->setRow(edge);
    result->setRowAbs(false);
  } else {
    result->setCol(edge);
    result->setColAbs(false);
  }
}

struct Box {
  bool any = false;
  int minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
  bool holds(int row, int col) const { return any && row >= minRow && row <= maxRow && col >= minCol && col <= maxCol; }
  void add(int row, int col) {
    if (!any) {
      any = true;
      minRow = maxRow = row;
      minCol = maxCol = col;
      return;
    }
    if (row < minRow) minRow = row;
    if (row > maxRow) maxRow = row;
    if (col < minCol) minCol = col;
    if (col > maxCol) maxCol = col;
  }
};

}  // namespace

int MModel::hasCell(const MAddress* at) {
  if (at == nullptr) return 0;
  lock.readLock();
  int found = store.findCell(*at) != nullptr ? 1 : 0;
  lock.readUnlock();
  return found;
}

int MModel::isCellFilled(const MAddress* at) {
  if (at == nullptr) return 0;
  lock.readLock();
  int filled = isFilled(store.findCell(*at)) ? 1 : 0;
  lock.readUnlock();
  return filled;
}

void MModel::findDataEdgeDown(int mode, const MAddress* from, MAddress* result) {
  findDataEdge(this, DOWN, mode, from, result);
}
void MModel::findDataEdgeUp(int mode, const MAddress* from, MAddress* result) {
  findDataEdge(this, UP, mode, from, result);
}
void MModel::findDataEdgeLeft(int mode, const MAddress* from, MAddress* result) {
  findDataEdge(this, LEFT, mode, from, result);
}
void MModel::findDataEdgeRight(int mode, const MAddress* from, MAddress* result) {
  findDataEdge(this, RIGHT, mode, from, result);
}

void MModel::getLastCell(MAddress* at) {
  if (at == nullptr) return;
  int layer = at->getLayer();
  int lastRow = 0, lastCol = 0;
  if (const MLayer* l = layerWorkers::layerAt(this, layer)) {
    int rowsStored = store.rowTableLength(layer);
    for (int r = 0; r < rowsStored; ++r) {
      const MCell* cells = store.rowFirstCell(r, layer);
      if (cells == nullptr || l->isRowHidden(r)) continue;
      // From the right: the first filled cell in a shown column is the row's last one.
      for (int c = store.rowCount(r, layer) - 1; c >= 0; --c) {
        if (!isFilled(&cells[c]) || l->isColHidden(c)) continue;
        lastRow = r;  // rows are walked in order
        if (c > lastCol) lastCol = c;
        break;
      }
    }
  }
  at->setRow(lastRow);
  at->setCol(lastCol);
  at->setRowAbs(false);
  at->setColAbs(false);
}

void MModel::getUsedArea(int layer, MAddress* first, MAddress* last) {
  Box box;
  const MLayer* l = layerWorkers::layerAt(this, layer);
  if (l != nullptr) {
    int rowsStored = store.rowTableLength(layer);
    for (int r = 0; r < rowsStored; ++r) {
      const MCell* cells = store.rowFirstCell(r, layer);
      if (cells == nullptr) continue;
      int n = store.rowCount(r, layer);
      for (int c = 0; c < n; ++c) {
        if (box.holds(r, c)) {
          c = box.maxCol;  // the rest of the box's span in this row is inside too
          continue;
        }
        if (isUsed(this, &cells[c])) box.add(r, c);
      }
    }
    LayerGeometry geometry(l);
    MAddress origin(0, 0, layer);
    for (int i = 0; i < frameCount; ++i) {
      MFrame* f = frames[i];
      if (f == nullptr || f->getLayer() != layer) continue;
      MRect rect;
      f->getRealCoordinates(&rect, &geometry);
      // A frame anchored in a hidden row or column is not shown and covers nothing.
      if (rect.isEmpty()) continue;
      MPoint topLeft{rect.x, rect.y};
      MPoint bottomRight{rect.x + rect.width, rect.y + rect.height};
      MAddress a = addressFromPoint(&origin, &topLeft, 1);
      MAddress b = addressFromPoint(&origin, &bottomRight, 1);
      box.add(a.row, a.col);
      box.add(b.row, b.col);
    }
  }
  if (first != nullptr) *first = MAddress(box.minRow, box.minCol, layer);
  if (last != nullptr) *last = MAddress(box.maxRow, box.maxCol, layer);
}
