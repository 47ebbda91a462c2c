/*
 * Keeps a bounding block per layer for the addresses added to it. Adding looks up the entry by
 * layer number and first grows the table when the layer lies beyond count. Entries are reached
 * through entries(), which hides whether they sit in the object or on the heap; once on the heap
 * they stay there until reset.
 */
#include "base/MChange.h"

#include <cstring>

#include "base/MMemory.h"
#include "base/MRange.h"

MChange::MChange(const MChange* other) : count(0), all(0), heap(nullptr) {
  if (other == nullptr) return;
  all = other->all;
  if (other->heap != nullptr) {
    heap = static_cast<Entry*>(MMalloc(static_cast<int>(sizeof(Entry)) * other->count));
    if (heap == nullptr) return;  // out of memory: an empty change rather than a half copy
    std::memcpy(static_cast<void*>(heap), other->heap, sizeof(Entry) * other->count);
  } else {
    for (int i = 0; i < other->count; ++i) inlineEntries[i] = other->inlineEntries[i];
  }
  // Set last, so the early return above leaves count at 0 and no entry is claimed that was not
  // copied.
  count = other->count;
}

MChange::~MChange() {
  if (heap != nullptr) MFree(heap);
}

void MChange::reset() {
  if (heap != nullptr) MFree(heap);
  heap = nullptr;
  count = 0;
  all = 0;
}

// Called with a layer at or beyond count. Going from 2 entries to layer 17 allocates 18, copies
// entries 0 and 1, and empties 2 to 17.
bool MChange::grow(int layer) {
  int n = layer + 1;
  if (n <= INLINE_LAYERS && heap == nullptr) {
    for (int i = count; i < n; ++i) {
      inlineEntries[i].min.makeEmpty();
      inlineEntries[i].max.makeEmpty();
    }
  } else {
    Entry* grown = static_cast<Entry*>(
        heap == nullptr ? MMalloc(static_cast<int>(sizeof(Entry)) * n)
                        : MRealloc(heap, static_cast<int>(sizeof(Entry)) * n));
    if (grown == nullptr) return false;
    if (heap == nullptr) {
      for (int i = 0; i < count; ++i) grown[i] = inlineEntries[i];
    }
    // Allocated memory has had no constructor run, and add relies on isEmpty to recognise an
    // unused entry.
    for (int i = count; i < n; ++i) {
      grown[i].min.makeEmpty();
      grown[i].max.makeEmpty();
    }
    heap = grown;
  }
  count = n;
  return true;
}

void MChange::add(const MAddress* a) {
  if (a == nullptr) return;
  int layer = a->getLayer();
  if (layer >= count && !grow(layer)) return;
  Entry& e = entries()[layer];
  int32_t row = a->row;
  if (e.min.isEmpty()) {
    e.min = *a;
  } else {
    // Adding row 5, column 2 and then row 3, column 4 gives a minimum of row 3, column 2 and a
    // maximum of row 5, column 4. A part that moves loses its absolute flag.
    if (row < e.min.row) {
      e.min.row = static_cast<int32_t>(static_cast<uint32_t>(row) & 0xFFFFFFu);
      e.min.setRowAbs(false);
    }
    if (a->col < e.min.col) {
      e.min.col = a->col;
      e.min.setColAbs(false);
    }
  }
  if (e.max.isEmpty()) {
    e.max = *a;
  } else {
    if (row > e.max.row) {
      e.max.row = static_cast<int32_t>(static_cast<uint32_t>(row) & 0xFFFFFFu);
      e.max.setRowAbs(false);
    }
    if (a->col > e.max.col) {
      e.max.col = a->col;
      e.max.setColAbs(false);
    }
  }
}

void MChange::add(const MRange* range) {
  if (range == nullptr) return;
  int n = range->getCount();
  for (int i = 0; i < n; ++i) {
    MAddress min, max;
    range->getItem(i, min, max);
    // An address made empty reads as row 0, column 0 on layer 0, so adding it could stretch that
    // layer's block.
    if (min.isEmpty()) continue;
    add(&min);
    if (!max.isEmpty()) add(&max);
  }
}

void MChange::getItem(int layer, MAddress& min, MAddress& max) const {
  if (layer < 0 || layer >= count) {
    min.makeEmpty();
    max.makeEmpty();
    return;
  }
  min = entries()[layer].min;
  max = entries()[layer].max;
}
