/*
 * Holds a list of cell boxes, each a min and a max address, and edits, tests, moves and streams
 * them. An empty max marks a single cell, which several methods treat apart from a box. One pair
 * is stored in the object itself (inside); from two on, all pairs live in an allocated array, and
 * the count in the low 16 bits of word tells which form is in use. New pairs go in through
 * addRange, on which set, appendRange and copySelectedRanges are built.
 */
#include "base/MRange.h"

#include <cstring>
#include <initializer_list>

#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MStream.h"

namespace {
// Pair counts live in 16 bits, and the array doubles from 8, so no sound range holds a
// larger array.
const int kLargestCapacity = 0x10000;
const int kFirstArrayCapacity = 8;
}  // namespace

void MRange::init(const MAddress* a) {
  init();
  addRange(a);
}

void MRange::init(const MAddress* min, const MAddress* max) {
  init();
  addRange(min, max);
}

// Only the array form owns memory, so a range with a count of 0 or 1 is left as it is. Resetting
// the count to 0 keeps a second call from freeing the array again.
void MRange::_free() {
  if (getCount() >= 2) {
    MFree(array.pairs);
    setCount(0);
    inside.min.makeEmpty();
    inside.max.makeEmpty();
  }
}

void MRange::set(const MAddress* a) {
  MAddress none;
  set(a, &none);
}

void MRange::set(const MAddress* min, const MAddress* max) {
  makeEmpty();
  addRange(min, max);
}

void MRange::setAndSort(const MAddress* min, const MAddress* max) {
  MAddress a = *min, b = *max;
  sortAddresses(a, b);
  set(&a, &b);
}

void MRange::addRange(const MAddress* a) {
  MAddress none;
  addRange(a, &none);
}

// A pair that cannot be stored is dropped without a report, leaving the range unchanged. The
// addresses must not point into this range's own array, since growing it may move the pairs.
void MRange::addRange(const MAddress* min, const MAddress* max) {
  if (min->isEmpty() && max->isEmpty()) return;
  int n = getCount();
  if (n == 0) {
    inside.min = *min;
    inside.max = *max;
    setCount(1);
    return;
  }
  // The second pair takes the range from the inside form to the array form, so the first pair is
  // copied over before the count becomes 2.
  if (n == 1) {
    Pair* pairs = static_cast<Pair*>(MMalloc(kFirstArrayCapacity * static_cast<int>(sizeof(Pair))));
    if (pairs == nullptr) return;
    pairs[0] = inside;
    pairs[1].min = *min;
    pairs[1].max = *max;
    array.capacity = kFirstArrayCapacity;
    array.pairs = pairs;
    setCount(2);
    return;
  }
  if (n >= 0xFFFF) return;  // the count word is full
  if (!MGrowArray(array.pairs, array.capacity, n + 1)) return;
  array.pairs[n].min = *min;
  array.pairs[n].max = *max;
  setCount(n + 1);
}

void MRange::addAndSortRange(const MAddress* min, const MAddress* max) {
  MAddress a = *min, b = *max;
  sortAddresses(a, b);
  addRange(&a, &b);
}

void MRange::appendRange(const MRange* other) {
  // Take the count first: other may be this range.
  int n = other->getCount();
  for (int i = 0; i < n; ++i) {
    // A copy rather than a pointer, because addRange may move the pairs when other is this range.
    Pair p = *other->pairAt(i);
    addRange(&p.min, &p.max);
  }
}

void MRange::copySelectedRanges(const MRange* other, int first, int last) {
  if (other == this) {
    MRange copy(*other);
    copySelectedRanges(&copy, first, last);
    copy._free();
    return;
  }
  makeEmpty();
  // Both ends are inclusive and may lie outside the range: with 3 pairs, -2 to 9 copies pairs 0 to
  // 2.
  if (first < 0) first = 0;
  int n = other->getCount();
  for (int i = first; i <= last && i < n; ++i) {
    const Pair* p = other->pairAt(i);
    addRange(&p->min, &p->max);
  }
}

MRange& MRange::operator=(const MRange& other) {
  if (&other == this) return *this;
  _free();
  int n = other.getCount();
  if (n >= 2) {
    int cap = other.array.capacity;
    // The new array takes the source's capacity, but only its n live pairs are copied. If the
    // allocation fails the range ends up empty, since _free has already dropped its former
    // content.
    Pair* pairs = static_cast<Pair*>(MMalloc(cap * static_cast<int>(sizeof(Pair))));
    if (pairs == nullptr) {
      init();
      return *this;
    }
    std::memcpy(pairs, other.array.pairs, static_cast<size_t>(n) * sizeof(Pair));
    word = other.word;
    array.capacity = cap;
    array.pairs = pairs;
  } else {
    word = other.word;
    inside = other.inside;
  }
  return *this;
}

void MRange::getItem(int i, MAddress& min, MAddress& max) const {
  if (i < 0 || i >= getCount()) {
    min.makeEmpty();
    max.makeEmpty();
    return;
  }
  const Pair* p = pairAt(i);
  min = p->min;
  max = p->max;
}

void MRange::setItem(int i, const MAddress* min, const MAddress* max) {
  if (i < 0 || i >= getCount()) return;
  if (min->isEmpty() && max->isEmpty()) return;
  Pair* p = pairAt(i);
  p->min = *min;
  p->max = *max;
}

void MRange::sortRange() {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    if (!p->max.isEmpty()) sortAddresses(p->min, p->max);
  }
}

// Adds up the pairs one by one, so a cell covered by two pairs counts twice. Rows 2 to 4 and
// columns 1 to 2 on one layer give 3 * 2 * 1 = 6, and a further single cell makes 7. The pairs
// must be sorted, or a side's length comes out zero or negative.
int64_t MRange::getTotalCells() const {
  int64_t total = 0;
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    const Pair* p = pairAt(i);
    if (p->max.isEmpty()) {
      total += 1;
      continue;
    }
    int64_t rows = static_cast<int64_t>(p->max.row) - p->min.row + 1;
    int64_t cols = static_cast<int64_t>(p->max.col) - p->min.col + 1;
    int64_t layers = static_cast<int64_t>(p->max.getLayer()) - p->min.getLayer() + 1;
    total += rows * cols * layers;
  }
  return total;
}

int MRange::inRange(const MAddress* a) const {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    const Pair* p = pairAt(i);
    if (a->inRange(&p->min, &p->max)) return 1;
  }
  return 0;
}

// The first pair that holds the address wins. When none does, min and max keep their old values.
int MRange::inWhichRange(const MAddress* a, MAddress& min, MAddress& max) const {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    const Pair* p = pairAt(i);
    if (a->inRange(&p->min, &p->max)) {
      min = p->min;
      max = p->max;
      return i;
    }
  }
  return -1;
}

namespace {
bool onLowerEdge(const MAddress& min, const MAddress& max, const MAddress* a) {
  return !max.isEmpty() && a->row == max.row && min.col <= a->col && a->col <= max.col &&
         min.getLayer() <= a->getLayer() && a->getLayer() <= max.getLayer();
}
}  // namespace

int MRange::isAtLowerEdge(const MAddress* a) const {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    const Pair* p = pairAt(i);
    if (onLowerEdge(p->min, p->max, a)) return 1;
  }
  return 0;
}

// Extends only the first pair whose bottom row holds the address: for rows 2 to 5 and an address
// in row 5, max.row becomes 6 and the pair's index is returned. Single cells never qualify.
int MRange::growFrom(const MAddress* a) {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    if (onLowerEdge(p->min, p->max, a)) {
      p->max.row = static_cast<int32_t>((static_cast<uint32_t>(p->max.row) + 1) & 0xFFFFFFu);
      p->max.setRowAbs(false);
      return i;
    }
  }
  return -1;
}

namespace {
bool pairsMeet(MAddress aMin, MAddress aMax, MAddress bMin, MAddress bMax) {
  // The parameters are copies, so sorting them does not disturb the ranges being compared.
  sortAddresses(aMin, aMax);
  sortAddresses(bMin, bMax);
  bool aSingle = aMax.isEmpty(), bSingle = bMax.isEmpty();
  if (aSingle && bSingle) return !aMin.isEmpty() && !bMin.isEmpty() && aMin.sameCell(bMin);
  if (aSingle) return addressInBox(&bMin, &bMax, &aMin) != 0;
  if (bSingle) return addressInBox(&aMin, &aMax, &bMin) != 0;
  if (addressInBox(&aMin, &aMax, &bMin) || addressInBox(&aMin, &aMax, &bMax) ||
      addressInBox(&bMin, &bMax, &aMin) || addressInBox(&bMin, &bMax, &aMax))
    return true;
  // Crossing boxes: one runs past the other on both sides of some axis.
  if (bMin.row < aMin.row && bMax.row > aMax.row) {
    MAddress p = bMin;
    p.row = aMin.row;
    if (addressInBox(&aMin, &aMax, &p)) return true;
  }
  if (bMin.col < aMin.col && bMax.col > aMax.col) {
    MAddress p = bMin;
    p.col = aMin.col;
    if (addressInBox(&aMin, &aMax, &p)) return true;
  }
  if (bMin.getLayer() < aMin.getLayer() && bMax.getLayer() > aMax.getLayer()) {
    MAddress p = bMin;
    p.setLayer(aMin.getLayer());
    if (addressInBox(&aMin, &aMax, &p)) return true;
  }
  return false;
}
}  // namespace

int MRange::overlapRange(const MRange* other) const {
  int n = getCount(), m = other->getCount();
  for (int i = 0; i < n; ++i) {
    const Pair* a = pairAt(i);
    for (int j = 0; j < m; ++j) {
      const Pair* b = other->pairAt(j);
      if (pairsMeet(a->min, a->max, b->min, b->max)) return 1;
    }
  }
  return 0;
}

int MRange::isColInRange(int col, int layer) const {
  MRange whole;
  MAddress top(0, col, layer), bottom(0xFFFFFF, col, layer);
  whole.init(&top, &bottom);
  return overlapRange(&whole);
}

int MRange::isRowInRange(int row, int layer) const {
  MRange whole;
  MAddress left(row, 0, layer), right(row, 0xFFFF, layer);
  whole.init(&left, &right);
  return overlapRange(&whole);
}

int MRange::offset(int rows, int cols, int layers) {
  int n = getCount();
  if (n == 0) return 1;
  MAddress before = pairAt(0)->min;
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    p->min.offset(rows, cols, layers);
    if (!p->max.isEmpty()) p->max.offset(rows, cols, layers);
  }
  const MAddress& after = pairAt(0)->min;
  // The sign tells which way the first min moved, judged by layer, then row, then column. Going
  // from row 5, column 1 to row 4, column 9 gives -1, because the row decides first. No movement
  // gives 1.
  if (after.getLayer() < before.getLayer()) return -1;
  if (after.getLayer() == before.getLayer()) {
    if (after.row < before.row) return -1;
    if (after.row == before.row && after.col < before.col) return -1;
  }
  return 1;
}

int MRange::offsetBy(const MAddress* a) {
  if (getCount() == 0) return 1;
  const MAddress& min = pairAt(0)->min;
  // The distances are worked out before offset starts changing the address that min refers to.
  // With the first min at row 3 and a at row 10, the row distance is 7.
  return offset(a->row - min.row, a->col - min.col, a->getLayer() - min.getLayer());
}

void MRange::doMerge(const MAddress* base) {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    p->min.doMerge(base);
    p->max.doMerge(base);
    if (n >= 2) sortAddresses(p->min, p->max);
  }
}

// Packs the flags of the first min only: 1 for row, 2 for column, 4 for layer, so an absolute row
// and layer give 5. setAbs takes the same bits.
int MRange::getAbs() const {
  if (getCount() == 0) return 0;
  const MAddress& m = pairAt(0)->min;
  return (m.isRowAbs() ? 1 : 0) | (m.isColAbs() ? 2 : 0) | (m.isLayerAbs() ? 4 : 0);
}

void MRange::setAbs(int bits) {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    for (MAddress* a : {&p->min, &p->max}) {
      a->setRowAbs((bits & 1) != 0);
      a->setColAbs((bits & 2) != 0);
      a->setLayerAbs((bits & 4) != 0);
    }
  }
}

void MRange::makeAbs() {
  int n = getCount();
  for (int i = 0; i < n; ++i) {
    Pair* p = pairAt(i);
    p->min.setFlag(MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS, true);
    if (!p->max.isEmpty()) p->max.setFlag(MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS, true);
  }
}

// Pairs are compared by index, so the same boxes in a different order are unequal. Emptiness of
// max must match too, which keeps a single cell from equalling a box.
int MRange::operator==(const MRange& other) const {
  int n = getCount();
  if (n != other.getCount()) return 0;
  for (int i = 0; i < n; ++i) {
    const Pair* a = pairAt(i);
    const Pair* b = other.pairAt(i);
    if (!a->min.sameCell(b->min)) return 0;
    if (a->max.isEmpty() != b->max.isEmpty()) return 0;
    if (!a->max.isEmpty() && !a->max.sameCell(b->max)) return 0;
  }
  return 1;
}

// Must stay in step with init(MStream*): the word, then nothing for an empty range, two addresses
// for one pair, or the capacity and the pairs for more.
void MRange::write(MStream* s) const {
  s->writeLong(word);
  int n = getCount();
  if (n == 1) {
    inside.min.write(s);
    inside.max.write(s);
  } else if (n >= 2) {
    s->writeLong(static_cast<uint32_t>(array.capacity));
    for (int i = 0; i < n; ++i) {
      array.pairs[i].min.write(s);
      array.pairs[i].max.write(s);
    }
  }
}

void MRange::init(MStream* s) {
  init();
  // Bounds are taken from where the range starts, so that pairs cannot lie past the
  // record that holds the range.
  int64_t left = s->bytesLeft();
  if (left < 4) {
    s->setDamaged();
    return;
  }
  uint32_t w = s->readLong();
  int n = static_cast<int>(w & 0xFFFF);
  if (n == 0) {
    word = w;
    return;
  }
  if (n == 1) {
    if (left < 4 + 8) {
      s->setDamaged();
      return;
    }
    // Read into a local first, so that a stream error leaves the range empty instead of half
    // filled.
    Pair p;
    p.min.read(s);
    p.max.read(s);
    if (s->isError()) return;
    word = w;
    inside = p;
    return;
  }
  // The capacity, then two addresses of at least 4 bytes per pair.
  if (left < 8 + 8 * static_cast<int64_t>(n)) {
    // Three pairs, for example, need at least 8 + 24 = 32 bytes. Checking this before the
    // allocation keeps a large count in a short record from claiming memory.
    s->setDamaged();
    return;
  }
  uint32_t stored = s->readLong();
  // Compared while unsigned, since a value above 0x7FFFFFFF would turn negative as an int and pass
  // the test.
  if (stored > static_cast<uint32_t>(kLargestCapacity)) {
    s->setDamaged();
    return;
  }
  int cap = static_cast<int>(stored);
  // A stored capacity below the count is raised to it, so that the loop below cannot write past
  // the array.
  if (cap < n) cap = n;
  Pair* pairs = static_cast<Pair*>(MMalloc(cap * static_cast<int>(sizeof(Pair))));
  if (pairs == nullptr) return;
  for (int i = 0; i < n; ++i) {
    pairs[i].min.read(s);
    pairs[i].max.read(s);
  }
  if (s->isError()) {
    MFree(pairs);
    return;
  }
  word = w;
  array.capacity = cap;
  array.pairs = pairs;
}

int addressInBox(const MAddress* min, const MAddress* max, const MAddress* a) {
  return min->row <= a->row && a->row <= max->row && min->col <= a->col && a->col <= max->col &&
                 min->getLayer() <= a->getLayer() && a->getLayer() <= max->getLayer()
             ? 1
             : 0;
}

// Returns 1 when b lies within a. With sorted pairs, having both corners of b inside a is enough.
// A single cell a can hold only that same single cell.
int pairInBox(const MAddress* aMin, const MAddress* aMax, const MAddress* bMin, const MAddress* bMax) {
  bool aSingle = aMax->isEmpty(), bSingle = bMax->isEmpty();
  if (aSingle && !bSingle) return 0;
  if (bSingle) {
    if (aSingle) return aMin->sameCell(*bMin) ? 1 : 0;
    return addressInBox(aMin, aMax, bMin);
  }
  return addressInBox(aMin, aMax, bMin) && addressInBox(aMin, aMax, bMax) ? 1 : 0;
}

int rangeContainsRange(const MRange* a, const MRange* b) {
  int n = a->getCount(), m = b->getCount();
  if (n == 0 || m == 0) return 0;
  MAddress aMin, aMax, bMin, bMax;
  if (n == 1 && m == 1) {
    a->getItem(0, aMin, aMax);
    b->getItem(0, bMin, bMax);
    return pairInBox(&aMin, &aMax, &bMin, &bMax);
  }
  for (int i = 0; i < n; ++i) {
    a->getItem(i, aMin, aMax);
    bool held = false;
    for (int j = 0; j < m && !held; ++j) {
      b->getItem(j, bMin, bMax);
      held = pairInBox(&aMin, &aMax, &bMin, &bMax) != 0;
    }
    if (!held) return 0;
  }
  return 1;
}
