// MChange: what one request changed, per layer the smallest block of cells holding every
// changed cell, plus a flag that marks the whole model as changed.
//
// Layers 0-15 live in the object itself; a change that reaches a higher layer moves every
// entry into a heap array that it owns.  An entry whose minimum corner is the empty address
// records nothing on its layer.  The layer of an address is the low 12 bits of its word, so
// a change can describe layers up to 4095.
#pragma once

#include <cstdint>

#include "base/MAddress.h"

class MRange;

class MChange {
 public:
  enum { INLINE_LAYERS = 16 };

  // Empty change (the same as reset()).
  MChange() : count(0), all(0), heap(nullptr) {}
  // A copy of other, with its own heap array when it needs one; a copy of none is empty.
  explicit MChange(const MChange* other);
  ~MChange();
  MChange(const MChange&) = delete;
  MChange& operator=(const MChange&) = delete;

  // count 0, whole-model flag 0, no heap array (a heap array held so far is freed).
  void reset();
  // Widens the entry of the address's layer to include the address.
  void add(const MAddress* address);
  // Each pair in order: its minimum, then its maximum unless that is empty.
  void add(const MRange* range);
  // The entry of the layer; both corners empty when the layer has no entry.
  void getItem(int layer, MAddress& min, MAddress& max) const;
  void setAll() { all = 1; }
  void setAllFlag(int value) { all = value; }
  int getAll() const { return all; }
  int getCount() const { return count; }
  // 1 when the heap array holds the entries (count above 16).
  int usesHeap() const { return heap != nullptr ? 1 : 0; }

 private:
  struct Entry {
    MAddress min;
    MAddress max;
  };
  Entry* entries() { return heap != nullptr ? heap : inlineEntries; }
  const Entry* entries() const { return heap != nullptr ? heap : inlineEntries; }
  // Grows to layer + 1 entries; false when the heap array could not be allocated.
  bool grow(int layer);

  int32_t count;
  int32_t all;
  Entry inlineEntries[INLINE_LAYERS];
  Entry* heap;
};
