#include "model/MLayerOps.h"

#include <cstring>

#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "model/MChange.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MModel.h"

namespace {

// ---- what the model engine asks of its layers -------------------------------------------

MLayer* createLayers(MModel* model, int count, int capacity) {
  // Called once by every model's construction: its tables start with nothing to keep.
  modelTables::modelCreated(model);
  if (capacity < count) capacity = count;
  if (capacity < 1) capacity = 1;
  auto* layers = static_cast<MLayer*>(MMalloc(capacity * static_cast<int>(sizeof(MLayer))));
  if (layers == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) layers[i].init(model);
  return layers;
}

void freeLayers(MLayer* layers, int count) {
  if (count > 0 && layers[0].model != nullptr) modelTables::modelDestroyed(layers[0].model);
  for (int i = 0; i < count; ++i) layers[i].free();
  MFree(layers);
}

char* copyName(const MLayer* layer) { return layer->name != nullptr ? copyOfString(layer->name) : nullptr; }

void getSize(const MLayer* layer, int* rows, int* cols) {
  *rows = layer->rows;
  *cols = layer->cols;
}

int isProtected(const MLayer* layer) { return layer->protection; }

MLayer* at(MLayer* layers, int i) { return &layers[i]; }

const MModelLayerOps kOps = {createLayers, freeLayers, copyName, getSize, isProtected, at};

// Installed when the library loads, so every model builds real layers.
struct Install {
  Install() { setModelLayerOps(&kOps); }
} installed;

class WriteLock {
 public:
  explicit WriteLock(MModel* m) : m_(m) { m_->lock.writeLock(); }
  ~WriteLock() { m_->lock.writeUnlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  MModel* m_;
};

void writeRecordElement(MModel* m, int layer, MJournal* journal) {
  if (journal == nullptr) return;
  journal->beginElement(m, layerWorkers::RECORD);
  journal->writeLong(static_cast<uint32_t>(layer));
  m->layers[layer].write(journal);
  journal->endElement();
}

// Room for one more layer; false when the array could not grow.  Under the writer lock.
bool reserveLayer(MModel* m) {
  if (m->layers != nullptr && m->layerCount < m->layerCapacity) return true;
  int grown = m->layerCapacity > 0 ? m->layerCapacity * 2 : 4;
  auto* bigger = static_cast<MLayer*>(MRealloc(m->layers, grown * static_cast<int>(sizeof(MLayer))));
  if (bigger == nullptr) return false;
  m->layers = bigger;
  m->layerCapacity = grown;
  return true;
}

// The common tail of the property setters: element 13, modified, the store under the writer
// lock, the change flag and the notification.
template <typename Store>
void changeLayer(MModel* m, int layer, int handled, MChange* change, MJournal* journal, int mask, bool setAll,
                 Store store) {
  writeRecordElement(m, layer, journal);
  m->modified = 1;
  {
    WriteLock guard(m);
    store(m->layers[layer]);
  }
  if (setAll && change != nullptr) change->setAll();
  m->notifyChange(handled, mask, change, journal);
}

}  // namespace

namespace layerWorkers {

MLayer* layerAt(MModel* m, int layer) {
  if (m == nullptr || m->layers == nullptr || layer < 0 || layer >= m->layerCount) return nullptr;
  return &m->layers[layer];
}

void addLayer(MModel* m, int handled, MException* error, MChange* change, MJournal* journal) {
  if (m->layerCount >= theMAXLAYER) return;
  if (change != nullptr) change->setAll();
  m->modified = 1;
  int index = m->layerCount;
  {
    WriteLock guard(m);
    if (!reserveLayer(m)) {
      if (error != nullptr) error->setError(MERR_GENERAL, "No memory for a new layer");
      return;
    }
    // The layer is whole before the count shows it to readers.
    m->layers[index].init(m);
    ++m->layerCount;
  }
  if (journal != nullptr) {
    journal->beginElement(m, ADDED);
    journal->writeLong(static_cast<uint32_t>(index));
    journal->endElement();
  }
  m->notifyChange(handled, 0x100, change, journal);
}

void setLayerName(MModel* m, int layer, const char* text, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  int n = text != nullptr ? MStrLen(text) : 0;
  if (n != 0 && (n < SHORTEST_NAME || n > LONGEST_NAME)) return;
  changeLayer(m, layer, handled, change, journal, 0x100, true, [&](MLayer& l) { l.setName(text); });
}

void setLayerFont(MModel* m, int layer, const MFont* font, int handled, MException* error, MChange* change,
                  MJournal* journal) {
  if (layerAt(m, layer) == nullptr || font == nullptr) return;
  m->modified = 1;
  // What request 1023 does when posted from the model's own thread: not journaled.
  int index = modelTables::addFont(m, font, nullptr, 0);
  if (index < 0) {
    if (error != nullptr) error->setError(MERR_GENERAL, "No memory for the font table");
    return;
  }
  changeLayer(m, layer, handled, change, journal, 0x10100, true, [&](MLayer& l) { l.font = index; });
}

void setLayerColor(MModel* m, int layer, MColor color, int which, int handled, MException*, MChange* change,
                   MJournal* journal) {
  if (layerAt(m, layer) == nullptr || which < 0 || which > 3) return;
  changeLayer(m, layer, handled, change, journal, 0x10100, true, [&](MLayer& l) { l.setColor(which, color); });
}

void setLayerProtection(MModel* m, int layer, int on, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  changeLayer(m, layer, handled, change, journal, 0, false, [&](MLayer& l) { l.protection = on; });
}

void setLayerShowGrid(MModel* m, int layer, int on, int handled, MChange* change, MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  changeLayer(m, layer, handled, change, journal, 0x10100, true, [&](MLayer& l) { l.showGrid = on; });
}

void setLayerDefaultSizes(MModel* m, int layer, int width, int height, int handled, MChange* change,
                          MJournal* journal) {
  if (layerAt(m, layer) == nullptr) return;
  changeLayer(m, layer, handled, change, journal, 0x10100, true,
              [&](MLayer& l) { l.setDefaultSizes(width, height); });
}

int replayElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  switch (kind) {
    case ADDED: {
      int index = static_cast<int>(in->readLong());
      if (in->isError() || layerAt(m, index) == nullptr) return 1;
      if (other != nullptr) {
        other->beginElement(m, DELETED);
        other->writeLong(static_cast<uint32_t>(index));
        m->layers[index].write(other);
        other->endElement();
      }
      {
        WriteLock guard(m);
        m->layers[index].free();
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
      restored.init(m, in);
      if (in->isError()) {
        restored.free();
        return 1;
      }
      writeRecordElement(m, index, other);
      {
        WriteLock guard(m);
        m->layers[index].free();
        m->layers[index] = restored;
      }
      m->modified = 1;
      if (change != nullptr) change->setAll();
      return 1;
    }
    case DELETED: {
      int index = static_cast<int>(in->readLong());
      if (in->isError() || index < 0 || m->layerCount >= theMAXLAYER) return 1;
      if (index > m->layerCount) index = m->layerCount;
      MLayer restored;
      restored.init(m, in);
      if (in->isError()) {
        restored.free();
        return 1;
      }
      {
        WriteLock guard(m);
        if (!reserveLayer(m)) {
          restored.free();
          return 1;
        }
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
      WriteLock guard(m);
      l->doUndo(kind, in, other, change);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace layerWorkers
