// A list of cell blocks: pairs of addresses (min, max), each a box of rows, columns and
// layers, or a single cell when max is empty.  One pair lives inside the value; from the
// second pair on the pairs live in an MMalloc array.  No destructor: an owner done with a
// range calls _free().
#pragma once

#include <cstdint>

#include "base/MAddress.h"

class MStream;

class MRange {
 public:
  // An empty range.  The copy is deep (as operator=); like every range it must be _free()d.
  MRange() : word(0), inside() {}
  MRange(const MRange& other) : word(0), inside() { *this = other; }

  // The storage is uninitialised until one of the init operations runs.
  void init() { word = 0; inside.min.makeEmpty(); inside.max.makeEmpty(); }
  void init(const MAddress* a);
  void init(const MAddress* min, const MAddress* max);
  void init(MStream* s);
  void write(MStream* s) const;
  void _free();

  void set(const MAddress* a);
  void set(const MAddress* min, const MAddress* max);
  void setAndSort(const MAddress* min, const MAddress* max);
  void addRange(const MAddress* min, const MAddress* max);
  void addRange(const MAddress* a);
  void addAndSortRange(const MAddress* min, const MAddress* max);
  void appendRange(const MRange* other);
  void copySelectedRanges(const MRange* other, int first, int last);
  MRange& operator=(const MRange& other);
  // Empties the range, freeing its array.
  void makeEmpty() { _free(); word &= 0xFFFF0000u; inside.min.makeEmpty(); inside.max.makeEmpty(); }

  int getCount() const { return static_cast<int>(word & 0xFFFF); }
  bool isEmpty() const { return getCount() == 0; }
  uint32_t getWord() const { return word; }
  int getCapacity() const { return getCount() >= 2 ? array.capacity : 1; }

  void getItem(int i, MAddress& min, MAddress& max) const;
  void setItem(int i, const MAddress* min, const MAddress* max);
  void sortRange();
  // 64-bit: a full multi-layer range holds more cells than an int can count.
  int64_t getTotalCells() const;
  int inRange(const MAddress* a) const;
  int inWhichRange(const MAddress* a, MAddress& min, MAddress& max) const;
  int isAtLowerEdge(const MAddress* a) const;
  int growFrom(const MAddress* a);
  int overlapRange(const MRange* other) const;
  int isColInRange(int col, int layer) const;
  int isRowInRange(int row, int layer) const;
  int offset(int rows, int cols, int layers);
  int offsetBy(const MAddress* a);
  void doMerge(const MAddress* base);
  int getAbs() const;
  void setAbs(int bits);
  void makeAbs();
  int operator==(const MRange& other) const;

 private:
  struct Pair {
    MAddress min;
    MAddress max;
  };
  struct Array {
    int32_t capacity;
    Pair* pairs;
  };

  Pair* pairAt(int i) { return getCount() >= 2 ? &array.pairs[i] : &inside; }
  const Pair* pairAt(int i) const { return getCount() >= 2 ? &array.pairs[i] : &inside; }
  void setCount(int n) { word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(n) & 0xFFFF); }

  uint32_t word;
  union {
    Pair inside;
    Array array;
  };
};

// A range owned by the scope it is declared in: freed on every way out of it (an early
// return among them).  Everything else is MRange's; _free() before the end is harmless.
class MLocalRange : public MRange {
 public:
  MLocalRange() = default;
  MLocalRange(const MLocalRange& other) = default;
  explicit MLocalRange(const MRange& other) : MRange(other) {}
  using MRange::operator=;
  MLocalRange& operator=(const MLocalRange& other) = default;
  ~MLocalRange() { _free(); }
};

int addressInBox(const MAddress* min, const MAddress* max, const MAddress* a);
int pairInBox(const MAddress* aMin, const MAddress* aMax, const MAddress* bMin, const MAddress* bMax);
int rangeContainsRange(const MRange* a, const MRange* b);
