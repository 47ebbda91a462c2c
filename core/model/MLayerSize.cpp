// The layer size request (1019) and the replay of its journal element.
//
// A layer's extent is its row and column count: the views scroll within it and the cursor
// stops at its edge.  Entering a cell beyond the extent (and the range operations that reach
// past it) grow the layer through this worker, so it runs both as its own request and from
// inside other workers that already hold the writer lock (locked = 1).
//
// Journal element 3: i32 layer, i32 previous rows, i32 previous columns.
#include <cstdio>

#include "base/MChange.h"
#include "base/MException.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

namespace {

// Errors of the edit permission check (their texts are in the core string table).

// A count above the sheet's limit becomes the limit, as for every extent a layer stores.
int limitExtent(int n, int highestIndex) { return n > highestIndex ? highestIndex + 1 : n; }

void storeSize(MLayer* l, int rows, int cols) {
  l->rows = limitExtent(rows, theMAXROW);
  l->cols = limitExtent(cols, theMAXCOL);
}

// Element 3 with the layer's size as it is now, when a journal is given.
void writeSizeElement(MModel* model, MJournal* journal, int layer, const MLayer* l) {
  if (journal == nullptr) return;
  journal->beginElement(model, MModel::JOURNAL_LAYER_SIZE);
  journal->writeLong(static_cast<uint32_t>(layer));
  journal->writeLong(static_cast<uint32_t>(l->rows));
  journal->writeLong(static_cast<uint32_t>(l->cols));
  journal->endElement();
}

}  // namespace

void MModel::setLayerSize(int layer, int rows, int cols, int handled, MChange* change, MJournal* journal,
                          MException* error, int locked) {
  // The permission check runs whether or not the poster gave an error holder: a refused
  // request without one changes nothing and its error is dropped.  A read-only model
  // refuses before anything else is looked at.
  if (readOnly != 0) {
    if (error != nullptr) error->setError(MERR_MODEL_READ_ONLY, nullptr);
    return;
  }
  MLayer* l = layerWorkers::layerAt(this, layer);
  if (l == nullptr) {
    if (error != nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, "There is no layer %d", layer);
      error->setError(MERR_GENERAL, text);
    }
    return;
  }
  if (l->readOnly != 0) {
    if (error != nullptr) error->setError(MERR_LAYER_READ_ONLY, nullptr);
    return;
  }
  if (rows < 0 || cols < 0) {
    if (error != nullptr) {
      char text[80];
      std::snprintf(text, sizeof text, "A layer cannot have %d rows and %d columns", rows, cols);
      error->setError(MERR_GENERAL, text);
    }
    return;
  }

  writeSizeElement(this, journal, layer, l);
  if (change != nullptr) change->setAll();
  modified = 1;
  if (!locked) lock.writeLock();
  storeSize(l, rows, cols);
  if (!locked) lock.writeUnlock();

  if (locked) {
    // The caller holds the writer lock, and observers are never told under it (a size
    // notification also resets spills, which takes the lock).  The caller's own
    // notification follows once it released the lock; the journal still records that sizes
    // changed, so undo and redo tell the views.
    if (journal != nullptr) journal->addMask(CHANGED_SIZES);
    return;
  }
  notifyChange(handled, CHANGED_SIZES, change, journal);
}

void MModel::replayLayerSize(MJournal* in, MChange* change, MJournal* other) {
  int layer = static_cast<int32_t>(in->readLong());
  int rows = static_cast<int32_t>(in->readLong());
  int cols = static_cast<int32_t>(in->readLong());
  if (in->isError()) return;
  MLayer* l = layerWorkers::layerAt(this, layer);
  if (l == nullptr || rows < 0 || cols < 0) return;
  writeSizeElement(this, other, layer, l);
  lock.writeLock();
  storeSize(l, rows, cols);
  lock.writeUnlock();
  modified = 1;
  if (change != nullptr) change->setAll();
}
