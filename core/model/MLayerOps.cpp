/*
 * Connects the model to its layer array: a table of functions for creating and inspecting layers,
 * workers that change them, a replayer for journal elements, and read-only queries. A property
 * change first journals the old record, then stores the new value under the writer lock, and
 * notifies once the lock is released. Replay undoes an element and writes its inverse to a second
 * journal, which is how undo and redo feed each other. Layers are moved as plain bytes, so each
 * name and run array must have exactly one owning slot. Some queries take the reader lock
 * themselves; the others leave locking to the caller.
 */
#include "model/MLayerOps.h"

#include <cstring>

#include "base/MAddress.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MRect.h"
#include "base/MStrings.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MModel.h"

namespace {

// ---- what the model engine asks of its layers -------------------------------------------

MLayer* createLayers(MModel* model, int count, int capacity) {
  // At least one slot is allocated even for zero layers. Only the first count slots are
  // initialised; the spare ones stay raw until a layer is assigned to them.
  if (capacity < count) capacity = count;
  if (capacity < 1) capacity = 1;
  auto* layers = static_cast<MLayer*>(MMalloc(capacity * static_cast<int>(sizeof(MLayer))));
  if (layers == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) layers[i].init(model);
  return layers;
}

// count must cover only initialised layers, not the capacity, since spare slots hold no valid
// pointers.
void freeLayers(MLayer* layers, int count) {
  for (int i = 0; i < count; ++i) layers[i].free();
  MFree(layers);
}

// The caller receives its own copy, so it stays usable after the layer is renamed or freed.
char* copyName(const MLayer* layer) { return layer->name != nullptr ? copyOfString(layer->name) : nullptr; }

void getSize(const MLayer* layer, int* rows, int* cols) {
  *rows = layer->rows;
  *cols = layer->cols;
}

int isProtected(const MLayer* layer) { return layer->protection; }

// No range check, unlike layerAt; the index must already be known to be valid.
MLayer* at(MLayer* layers, int i) { return &layers[i]; }

// Filled by position, so the order here must match the members of MModelLayerOps.
const MModelLayerOps kOps = {createLayers, freeLayers, copyName, getSize, isProtected, at};

// Installed when the library loads, so every model builds real layers.
struct Install {
  Install() { setModelLayerOps(&kOps); }
} installed;

// Saves the whole record, whichever property is about to change, so it must run before the store:
// replay puts this record back. The index must already be checked.
void writeRecordElement(MModel* m, int layer, MJournal* journal) {
  if (journal == nullptr) return;
  journal->beginElement(m, layerWorkers::RECORD);
  journal->writeLong(static_cast<uint32_t>(layer));
  m->layers[layer].write(journal);
  journal->endElement();
}

// What a change of a layer property that views draw with tells them.
constexpr int kLayerLook = MModel::CHANGED_SIZES | MModel::CHANGED_FORMATS;

// Room for one more layer; false when the array could not grow.  Under the writer lock.
bool reserveLayer(MModel* m) {
  // Growing may move the array, so layer pointers taken before this call must not be used after
  // it.
  return MGrowArray(m->layers, m->layerCapacity, m->layerCount + 1, 4);
}

// The common tail of the property setters: element 13, modified, the store under the writer
// lock, the change flag and the notification.
template <typename Store>
void changeLayer(MModel* m, int layer, int handled, MChange* change, MJournal* journal, int mask, bool setAll,
                 Store store) {
  // Written before the store so the element holds the old value.
  writeRecordElement(m, layer, journal);
  m->modified = 1;
  {
    MWriteLocked guard(m->lock);
    store(m->layers[layer]);
  }
  if (setAll && change != nullptr) change->setAll();
  // Outside the guarded block, so the notification runs after this function has released the
  // writer lock.
  m->notifyChange(handled, mask, change, journal);
}

}  // namespace

namespace layerWorkers {

// Returns null for a null model, a missing array or an index out of range, and the callers use
// that as their validity test. The pointer goes stale when the array grows or layers shift.
MLayer* layerAt(MModel* m, int layer) {
  if (m == nullptr || m->layers == nullptr || layer < 0 || layer >= m->layerCount) return nullptr;
  return &m->layers[layer];
}

void addLayer(MModel* m, int handled, MException* error, MChange* change, MJournal* journal) {
  // A full model is left untouched, and no error is set.
  if (m->layerCount >= theMAXLAYER) return;
  if (change != nullptr) change->setAll();
  m->modified = 1;
  int index = m->layerCount;
  // Made outside the lock: it asks the controller for the extent, and the controller is
  // never called with the model's lock held.
  MLayer fresh;
  fresh.init(m);
  {
    MWriteLocked guard(m->lock);
    if (!reserveLayer(m)) {
      // The layer never reached the array, so its name and runs are still owned here and must be
      // released.
      fresh.free();
      if (error != nullptr) error->setError(MERR_GENERAL, "No memory for a new layer");
      return;
    }
    // The layer is whole before the count shows it to readers.
    m->layers[index] = fresh;
    ++m->layerCount;
  }
  if (journal != nullptr) {
    // The index is enough: undoing an addition removes that layer, and replay saves its full
    // record at that point.
    journal->beginElement(m, ADDED);
    journal->writeLong(static_cast<uint32_t>(index));
    journal->endElement();
  }
  m->notifyChange(handled, MModel::CHANGED_SIZES, change, journal);
}

// Null or empty text passes as length 0 and removes the name. Any other length outside
// SHORTEST_NAME to LONGEST_NAME is ignored before anything is journaled or changed.
void setLayerName(MModel* m, int layer, const char* text, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  int n = text != nullptr ? MStrLen(text) : 0;
  if (n != 0 && (n < SHORTEST_NAME || n > LONGEST_NAME)) return;
  changeLayer(m, layer, handled, change, journal, MModel::CHANGED_SIZES, true, [&](MLayer& l) { l.setName(text); });
}

void setLayerFont(MModel* m, int layer, const MFont* font, int handled, MException* error, MChange* change,
                  MJournal* journal) {
  if (layerAt(m, layer) == nullptr || font == nullptr) return;
  m->modified = 1;
  // What request 1023 does when posted from the model's own thread: not journaled.
  int index = modelTables::addFont(m, font, nullptr, 0);
  // The layer has not been touched yet, so on failure it keeps its old font index and no record is
  // journaled.
  if (index < 0) {
    if (error != nullptr) error->setError(MERR_GENERAL, "No memory for the font table");
    return;
  }
  changeLayer(m, layer, handled, change, journal, kLayerLook, true, [&](MLayer& l) { l.font = index; });
}

void setLayerColor(MModel* m, int layer, MColor color, int which, int handled, MException*, MChange* change,
                   MJournal* journal) {
  // The range is tested here because setColor ignores a bad index silently, while changeLayer
  // would still journal and notify.
  if (layerAt(m, layer) == nullptr || which < 0 || which > 3) return;
  changeLayer(m, layer, handled, change, journal, kLayerLook, true, [&](MLayer& l) { l.setColor(which, color); });
}

void setLayerProtection(MModel* m, int layer, int on, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  // Mask 0 and no setAll: the change is journaled and notified, but carries no size or format
  // flags.
  changeLayer(m, layer, handled, change, journal, 0, false, [&](MLayer& l) { l.protection = on; });
}

void setLayerShowGrid(MModel* m, int layer, int on, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  changeLayer(m, layer, handled, change, journal, kLayerLook, true, [&](MLayer& l) { l.showGrid = on; });
}

void setLayerDefaultSizes(MModel* m, int layer, int width, int height, int handled, MChange* change,
                          MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  changeLayer(m, layer, handled, change, journal, kLayerLook, true,
              [&](MLayer& l) { l.setDefaultSizes(width, height); });
}

// Returns 1 for a kind handled here, even when its data is bad and nothing changes, and 0 only for
// a kind that belongs elsewhere. The kind names what was originally done, so each case performs
// the opposite.
int replayElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  switch (kind) {
    case ADDED: {
      int index = static_cast<int>(in->readLong());
      if (in->isError() || layerAt(m, index) == nullptr) return 1;
      // The full record must be saved before the layer is freed, as it is all that a later replay
      // has to rebuild it from.
      if (other != nullptr) {
        other->beginElement(m, DELETED);
        other->writeLong(static_cast<uint32_t>(index));
        m->layers[index].write(other);
        other->endElement();
      }
      {
        MWriteLocked guard(m->lock);
        m->layers[index].free();
        // Closes the gap: with 5 layers and index 1, 5 - 1 - 1 = 3 layers move down. The old last
        // slot keeps a byte copy of a moved layer, so it must not be freed; lowering the count
        // hides it.
        std::memmove(&m->layers[index], &m->layers[index + 1],
                     static_cast<size_t>(m->layerCount - index - 1) * sizeof(MLayer));
        --m->layerCount;
      }
      m->modified = 1;
      if (change != nullptr) change->setAll();
      return 1;
    }
    case RECORD: {
      int index = static_cast<int>(in->readLong());
      if (in->isError() || layerAt(m, index) == nullptr) return 1;
      MLayer restored;
      // Read completely into a local layer first, so a damaged record leaves the existing layer as
      // it was.
      restored.init(m, in);
      if (in->isError()) {
        restored.free();
        return 1;
      }
      // Journals the current state before it is replaced, which makes the replay itself
      // reversible.
      writeRecordElement(m, index, other);
      {
        MWriteLocked guard(m->lock);
        m->layers[index].free();
        // A plain copy that hands the name and runs to the array, so restored must not be freed
        // afterwards.
        m->layers[index] = restored;
      }
      m->modified = 1;
      if (change != nullptr) change->setAll();
      return 1;
    }
    case DELETED: {
      int index = static_cast<int>(in->readLong());
      if (in->isError() || index < 0 || m->layerCount >= theMAXLAYER) return 1;
      // An index past the end becomes an append, so the move below never leaves a hole. The
      // inverse element records this adjusted index.
      if (index > m->layerCount) index = m->layerCount;
      MLayer restored;
      restored.init(m, in);
      if (in->isError()) {
        restored.free();
        return 1;
      }
      {
        MWriteLocked guard(m->lock);
        if (!reserveLayer(m)) {
          restored.free();
          return 1;
        }
        // Opens a slot: with 4 layers and index 1, 4 - 1 = 3 layers move up. The slot's old
        // contents now belong to its neighbour, so it is overwritten without being freed.
        std::memmove(&m->layers[index + 1], &m->layers[index],
                     static_cast<size_t>(m->layerCount - index) * sizeof(MLayer));
        m->layers[index] = restored;
        ++m->layerCount;
      }
      if (other != nullptr) {
        other->beginElement(m, ADDED);
        other->writeLong(static_cast<uint32_t>(index));
        other->endElement();
      }
      m->modified = 1;
      if (change != nullptr) change->setAll();
      return 1;
    }
    case SIZES: {
      int index = static_cast<int>(in->readLong());
      MLayer* l = in->isError() ? nullptr : layerAt(m, index);
      if (l == nullptr) return 1;
      // Held across the whole replay, because the ruler is changed and the inverse journaled in
      // one call.
      MWriteLocked guard(m->lock);
      // Only the layer index has been consumed; doUndo expects the ruler number next.
      l->doUndo(kind, in, other, change);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace layerWorkers

namespace layerQueries {

using layerWorkers::layerAt;

// Takes no lock, like the other queries down to addressFromPoint. A caller off the model's thread
// must hold the reader lock, or the array may move while it is in use.
void getVisibleSize(MModel* m, int layer, int* rows, int* cols) {
  if (const MLayer* l = layerAt(m, layer)) {
    l->getVisibleSize(rows, cols);
    return;
  }
  if (rows != nullptr) *rows = 0;
  if (cols != nullptr) *cols = 0;
}

int colOfVisibleIndex(MModel* m, int layer, int n) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->colOfVisibleIndex(n) : 0;
}

int rowOfVisibleIndex(MModel* m, int layer, int n) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->rowOfVisibleIndex(n) : 0;
}

int lastVisibleRow(MModel* m, int layer) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->lastVisibleRow() : 0;
}

int lastVisibleCol(MModel* m, int layer) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->lastVisibleCol() : 0;
}

int visibleRowsBefore(MModel* m, int layer, int n) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->visibleRowsBefore(n) : 0;
}

int visibleColsBefore(MModel* m, int layer, int n) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->visibleColsBefore(n) : 0;
}

int isColHidden(MModel* m, int layer, int col) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->isColHidden(col) : 0;
}

int isRowHidden(MModel* m, int layer, int row) {
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->isRowHidden(row) : 0;
}

// The position is measured from the start of the origin cell, and the layer comes from origin, not
// from cell. With columns 72 wide, none hidden, origin column 2 and cell column 5 give x = 3 * 72
// = 216 and width 72.
void getCellRect(MModel* m, const MAddress* origin, const MAddress* cell, MRect* out) {
  const MLayer* l = layerAt(m, origin->getLayer());
  if (l == nullptr) {
    out->set(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  out->set(static_cast<float>(l->getColStart(origin->getCol(), cell->getCol())),
           static_cast<float>(l->getRowStart(origin->getRow(), cell->getRow())),
           static_cast<float>(l->getColSize(cell->getCol())), static_cast<float>(l->getRowSize(cell->getRow())));
}

MAddress addressFromPoint(MModel* m, const MAddress* origin, const MPoint* point, int clamp) {
  MAddress result(0, 0, origin->getLayer());
  const MLayer* l = layerAt(m, origin->getLayer());
  if (l == nullptr) return result;
  // Truncated toward zero, held to the int range.
  auto toInt = [](float v) -> int {
    // Only NaN differs from itself, and it becomes 0.
    if (!(v == v)) return 0;
    // Converting a float outside the int range is undefined in C++. 2147483520 is the largest
    // float below 2^31, so it converts exactly.
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483520.0f) return -2147483520;
    return static_cast<int>(v);
  };
  // Copied from origin so the result keeps its layer; row, column and absolute flags are replaced
  // below.
  result = *origin;
  int row = l->getRowFromPoint(origin->getRow(), toInt(point->y));
  int col = l->getColFromPoint(origin->getCol(), toInt(point->x));
  // Only the far edge is limited, to the last visible row and column. Without clamp the ruler's
  // answer may lie past the extent.
  if (clamp) {
    int lastRow = l->lastVisibleRow();
    int lastCol = l->lastVisibleCol();
    if (row > lastRow) row = lastRow;
    if (col > lastCol) col = lastCol;
  }
  result.setRow(row);
  result.setCol(col);
  result.setRowAbs(false);
  result.setColAbs(false);
  return result;
}

// -1 means there is no such layer, while 0 is what a column outside the extent gives.
int getColWidth(MModel* m, int layer, int col) {
  MReadLocked guard(m->lock);
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->getColSize(col) : -1;
}

// The lock is taken before the layer lookup, since the array itself may be replaced by a writer.
int isColHiddenLocked(MModel* m, int layer, int col) {
  MReadLocked guard(m->lock);
  return isColHidden(m, layer, col);
}

// Either output pointer may be null, and both sizes are 0 when the layer does not exist.
void getDefaultSizes(MModel* m, int layer, int* width, int* height) {
  MReadLocked guard(m->lock);
  if (const MLayer* l = layerAt(m, layer)) {
    l->getDefaultSizes(width, height);
    return;
  }
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
}

int getLayerShowGridLocked(MModel* m, int layer) {
  MReadLocked guard(m->lock);
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->showGrid : 0;
}

// A missing layer reads as unprotected, so 0 does not show that the layer exists.
int isLayerProtectedLocked(MModel* m, int layer) {
  MReadLocked guard(m->lock);
  const MLayer* l = layerAt(m, layer);
  return l != nullptr ? l->protection : 0;
}

}  // namespace layerQueries
