/*
 * Keeps named ranges in two parallel arrays sorted by name, alongside the model functions that
 * change, replay and query them. Lookups halve the sorted names; define and remove slide both
 * arrays together, so one index means the same entry in each. A change is journaled before it is
 * made, and replayLabelElement turns such an element back into a remove or define that journals
 * its own inverse. The request workers hold the writer lock only around the list change and notify
 * the model after releasing it.
 */
#include "model/MLabelList.h"

#include <cstring>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "model/MJournal.h"
#include "model/MModel.h"

namespace {

// The list's arrays hold ranges as plain records: a range has no pointer into itself, so
// sliding entries moves their bytes and never copies pair arrays.
void moveRanges(MRange* dst, const MRange* src, int n) {
  // Source and target overlap when entries slide by one, hence memmove. The move also hands over
  // whatever the range owns, so the source slot must not be freed afterwards.
  if (n > 0) std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(MRange) * static_cast<size_t>(n));
}

void moveNames(char** dst, char* const* src, int n) {
  if (n > 0) std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(char*) * static_cast<size_t>(n));
}

// The largest capacity whose arrays stay within MMalloc's int sizes.
constexpr int kLargestCapacity = 0x7FFFFFFF / static_cast<int>(sizeof(MRange)) / 2;

// Must run while the entry still has its old name and range, since those are what undo puts back.
void journalDefinition(MJournal* journal, MModel* model, const char* name, const MRange* range) {
  if (journal == nullptr) return;
  journal->beginElement(model, MLabelList::ELEMENT_DEFINITION);
  journal->writeString(name);
  range->write(journal);
  journal->endElement();
}

// A stored name: u32 length counting the zero, then the text and its zero.  Anything no
// writer produces (no name, length 0, a zero inside, no zero at the end, a length past the
// data) is refused: null, with the stream marked damaged.
char* readName(MStream* s) {
  uint32_t n = s->readLong();
  if (s->isError()) return nullptr;
  // The length is checked against the remaining data before the allocation, so a damaged length
  // cannot ask for a huge block.
  if (n == 0 || n == 0xFFFFFFFFu || static_cast<int64_t>(n) > s->bytesLeft()) {
    s->setDamaged();
    return nullptr;
  }
  char* name = static_cast<char*>(MMalloc(static_cast<int>(n)));
  if (name == nullptr) {
    if (!s->isError()) s->getException()->setError(MERR_GENERAL, nullptr);
    return nullptr;
  }
  // The name AB is stored with n 3: its last byte is zero and its string length is 2, so it
  // passes. Four bytes holding A, zero, B, zero have string length 1 instead of 3 and are refused.
  if (s->read(name, static_cast<int>(n)) != static_cast<int>(n) || s->isError() || name[n - 1] != 0 ||
      MStrLen(name) != static_cast<int>(n) - 1) {
    MFree(name);
    s->setDamaged();
    return nullptr;
  }
  return name;
}

}  // namespace

MLabelList::MLabelList() : capacity(0), count(0), names(nullptr), ranges(nullptr) {
  names = static_cast<char**>(MMalloc(FIRST_CAPACITY * static_cast<int>(sizeof(char*))));
  // Slots from count on are raw memory; one becomes a range only when init or a byte move fills
  // it.
  ranges = static_cast<MRange*>(MMalloc(FIRST_CAPACITY * static_cast<int>(sizeof(MRange))));
  // Both arrays exist or neither does. After a failure capacity stays 0, and the first define
  // tries again through reserve.
  if (names != nullptr && ranges != nullptr) {
    capacity = FIRST_CAPACITY;
  } else {
    MFree(names);
    MFree(ranges);
    names = nullptr;
    ranges = nullptr;
  }
}

MLabelList::~MLabelList() {
  clear();
  MFree(names);
  MFree(ranges);
}

// Frees what the entries own but keeps the two arrays and the capacity; the destructor and read
// free the arrays themselves.
void MLabelList::clear() {
  for (int i = 0; i < count; ++i) {
    MFree(names[i]);
    ranges[i]._free();
  }
  count = 0;
}

bool MLabelList::reserve(int wanted) {
  if (wanted <= capacity) return true;
  if (wanted > kLargestCapacity) return false;
  // Doubles until the wanted size fits: a full list of 64 that needs 65 gets 128. Past half the
  // limit it jumps straight to the limit, so the doubling cannot overflow.
  int cap = capacity > 0 ? capacity : FIRST_CAPACITY;
  while (cap < wanted) cap = cap > kLargestCapacity / 2 ? kLargestCapacity : cap * 2;
  char** n = static_cast<char**>(MMalloc(cap * static_cast<int>(sizeof(char*))));
  MRange* r = static_cast<MRange*>(MMalloc(cap * static_cast<int>(sizeof(MRange))));
  if (n == nullptr || r == nullptr) {
    MFree(n);
    MFree(r);
    return false;
  }
  moveNames(n, names, count);
  moveRanges(r, ranges, count);
  // Only the old blocks go. The names and pair arrays they pointed to now belong to the new
  // blocks.
  MFree(names);
  MFree(ranges);
  names = n;
  ranges = r;
  capacity = cap;
  return true;
}

// Sorted order matters to the reader: read refuses a record whose names do not strictly ascend.
void MLabelList::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    s->writeString(names[i]);
    ranges[i].write(s);
  }
}

int MLabelList::read(MStream* s) {
  uint32_t stored = s->readLong();
  if (s->isError()) return 0;
  // Each entry takes at least a length word, the zero of its name and a range's count word.
  if (stored > static_cast<uint32_t>(kLargestCapacity / 2) || !s->canRead(stored, 9)) {
    s->setDamaged();
    return 0;
  }
  int n = static_cast<int>(stored);
  // Leaves room for later names: 32 entries get 64 slots and 33 get 66. The bound on stored above
  // keeps 2 * n within the largest capacity.
  int cap = n <= 32 ? FIRST_CAPACITY : 2 * n;
  char** newNames = static_cast<char**>(MMalloc(cap * static_cast<int>(sizeof(char*))));
  MRange* newRanges = static_cast<MRange*>(MMalloc(cap * static_cast<int>(sizeof(MRange))));
  // Counts the finished entries, so the cleanup after a failure frees exactly those.
  int got = 0;
  bool sound = newNames != nullptr && newRanges != nullptr;
  if (!sound && !s->isError()) s->getException()->setError(MERR_GENERAL, nullptr);
  while (sound && got < n) {
    char* name = readName(s);
    // The list must stay sorted for the halving search, so names out of order or equal to
    // their neighbour are damage too.
    if (name != nullptr && got > 0 && MStrCmpCI(newNames[got - 1], name) >= 0) {
      MFree(name);
      name = nullptr;
    }
    if (name == nullptr) {
      s->setDamaged();
      sound = false;
      break;
    }
    newRanges[got].init(s);
    if (s->isError()) {
      MFree(name);
      sound = false;
      break;
    }
    newNames[got] = name;
    ++got;
  }
  if (!sound) {
    for (int i = 0; i < got; ++i) {
      MFree(newNames[i]);
      newRanges[i]._free();
    }
    MFree(newNames);
    MFree(newRanges);
    return 0;
  }
  // The old list is given up only here, when every new entry has been read; all failures return
  // before this point.
  clear();
  MFree(names);
  MFree(ranges);
  names = newNames;
  ranges = newRanges;
  capacity = cap;
  count = n;
  return 1;
}

// Of five names, index 2 is compared first, and a smaller name goes on with indexes 0 to 1. An
// empty list starts with high at -1 and skips the loop.
int MLabelList::find(const char* name) const {
  if (name == nullptr) return -1;
  int low = 0, high = count - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int c = MStrCmpCI(name, names[mid]);
    if (c == 0) return mid;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return -1;
}

// The hint is checked by comparing the name, so an index made stale by an insertion or removal
// costs one comparison and then a normal search.
int MLabelList::findWithHint(const char* name, int hint) const {
  if (name != nullptr && hint >= 0 && hint < count && MStrCmpCI(name, names[hint]) == 0) return hint;
  return find(name);
}

// The result points into the ranges array, so it must not be kept across a define, remove or read,
// which may move or free the entry.
const MRange* MLabelList::getRange(const char* name) const {
  int i = find(name);
  return i < 0 ? nullptr : &ranges[i];
}

const MRange* MLabelList::getRangeWithHint(const char* name, int hint, int* index) const {
  int i = findWithHint(name, hint);
  if (index != nullptr) *index = i;
  return i < 0 ? nullptr : &ranges[i];
}

const char* MLabelList::getNameAt(int index, MRange* out) const {
  if (out != nullptr) {
    out->init();
    *out = ranges[index];
  }
  return names[index];
}

char** MLabelList::getNames(int* n) const {
  // An empty list still gets a block, so a null result can only mean that memory ran out.
  int bytes = count > 0 ? count * static_cast<int>(sizeof(char*)) : 4;
  char** out = static_cast<char**>(MMalloc(bytes));
  if (out == nullptr) {
    if (n != nullptr) *n = 0;
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    out[i] = copyOfString(names[i]);
    if (out[i] == nullptr) {
      // The copies made so far, 0 to i - 1, are released, so the caller gets all names or none.
      for (int k = 0; k < i; ++k) MFree(out[k]);
      MFree(out);
      if (n != nullptr) *n = 0;
      return nullptr;
    }
  }
  if (n != nullptr) *n = count;
  return out;
}

// Whatever can fail, such as growing the arrays or copying the name and range, comes before the
// journal entry and the change. A result of -1 therefore leaves no element behind and the entries
// as they were.
int MLabelList::define(const char* name, const MRange* range, MModel* model, MJournal* journal, MChange*) {
  if (name == nullptr) return -1;
  int at = find(name);
  if (at >= 0) {
    // Copied before the old range is freed, because the caller's range may be the very entry being
    // replaced.
    MRange copy;
    if (range != nullptr) {
      copy = *range;
      // A multi-pair copy that could not get its array comes back empty.
      if (copy.getCount() != range->getCount()) return -1;
    }
    // The stored spelling is journaled and stays in the list: redefining Sales as SALES changes
    // only the range.
    journalDefinition(journal, model, names[at], &ranges[at]);
    ranges[at]._free();
    // The slot takes over the copy's pair array, so the copy is not freed.
    moveRanges(&ranges[at], &copy, 1);
    ranges[at].makeAbs();
    return at;
  }
  if (count == capacity && !reserve(count + 1)) return -1;
  char* own = copyOfString(name);
  if (own == nullptr) return -1;
  MRange copy;
  if (range != nullptr) {
    copy = *range;
    if (copy.getCount() != range->getCount()) {
      MFree(own);
      return -1;
    }
  }
  if (journal != nullptr) {
    journal->beginElement(model, ELEMENT_DEFINED);
    journal->writeString(name);
    journal->endElement();
  }
  // Inserting B into A, C, D walks pos from 3 down to 1, then slides two entries up. No equal name
  // can turn up, since find has just failed.
  int pos = count;
  while (pos > 0 && MStrCmpCI(names[pos - 1], name) > 0) --pos;
  moveNames(&names[pos + 1], &names[pos], count - pos);
  moveRanges(&ranges[pos + 1], &ranges[pos], count - pos);
  ++count;
  names[pos] = own;
  moveRanges(&ranges[pos], &copy, 1);
  ranges[pos].makeAbs();
  return pos;
}

int MLabelList::remove(const char* name, MModel* model, MJournal* journal, MChange*) {
  int at = find(name);
  if (at < 0) return -1;
  journalDefinition(journal, model, names[at], &ranges[at]);
  MFree(names[at]);
  ranges[at]._free();
  // Removing index 1 of 4 slides two entries down; removing the last slides none.
  moveNames(&names[at], &names[at + 1], count - at - 1);
  moveRanges(&ranges[at], &ranges[at + 1], count - at - 1);
  --count;
  return at;
}

int MLabelList::findGrowing(const MAddress* entry, const MRange* range) const {
  if (entry == nullptr || range == nullptr) return -1;
  // Goes through every entry because the order is by name and says nothing about ranges. GROW is
  // tested on the stored range, not on the caller's.
  for (int i = 0; i < count; ++i) {
    const MRange& r = ranges[i];
    // A bottom row on the sheet's last row has no row below it to take in.
    if ((r.getWord() & GROW) != 0 && r == *range && r.isAtLowerEdge(entry) && entry->row < theMAXROW) return i;
  }
  return -1;
}

// ---- Model workers and queries ----

void defineModelLabel(MModel* model, const char* name, const MRange* range, int handled, MChange* change,
                      MJournal* journal) {
  if (model->labels != nullptr) {
    model->lock.writeLock();
    model->labels->define(name, range, model, journal, change);
    model->lock.writeUnlock();
  }
  // Reached whatever define returned, so a definition that failed also marks the formulas dirty
  // and notifies.
  model->formulaListDirty = 1;
  model->notifyChange(handled, MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY, change, journal);
}

// Undo rests on the element that remove writes: replaying it defines the name again with its old
// range.
void deleteModelLabel(MModel* model, const char* name, int handled, MChange* change, MJournal* journal) {
  if (model->labels != nullptr) {
    model->lock.writeLock();
    model->labels->remove(name, model, journal, change);
    model->lock.writeUnlock();
  }
  model->formulaListDirty = 1;
  model->notifyChange(handled, MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY, change, journal);
}

void extendModelLabelOnEntry(MModel* model, const MAddress* entry, const MRange* range, int handled,
                             MException* error, MChange* change, MJournal* journal) {
  MLocalException local;
  // The move's outcome is read from this object further down, so a local one stands in when the
  // caller passes none.
  MException* err = error != nullptr ? error : &local;
  MLabelList* list = model->labels;
  // Only the model's thread changes the list, so it reads it here without the lock.
  int at = list != nullptr ? list->findGrowing(entry, range) : -1;
  MLocalRange grown;
  int pair = -1;
  MAddress min, max;
  if (at >= 0) {
    // Growth is tried on a copy; the stored range stays as it is until the cells have moved.
    grown = *list->rangeAt(at);
    pair = grown.growFrom(entry);
    // Takes the corners from the stored range, so max.row is still the bottom row before growth.
    list->rangeAt(at)->getItem(pair, min, max);
  }
  // Covers both no matching range and no pair that could grow. Nothing has changed yet, so it
  // returns without notifying.
  if (pair < 0) {
    err->setError(MERR_GENERAL, nullptr);
    return;
  }
  // Everything below the pair, across its columns and layers, moves down one row.
  MAddress from(max.row + 1, min.col, min.getLayer());
  MAddress to(theMAXROW, max.col, max.getLayer());
  from.setRowAbs(false);
  to.setRowAbs(false);
  MLocalRange block;
  block.init(&from, &to);
  // A distance rather than a place: one row down, same column and layer. For a pair on rows 2 to
  // 5, the block from row 6 moves to row 7 and the range becomes rows 2 to 6.
  MAddress offset(1, 0, 0);
  model->copyByOffset(&block, &offset, change, journal, -1, err, 0, 0);
  // The name is redefined only after the move succeeded. Its element follows those the move
  // journals, so undo restores the range first and the cells after it.
  if (err->getErrorCode() == 0) {
    change->add(&grown);
    model->lock.writeLock();
    // The name exists, so define takes its redefinition path, which never frees the stored string
    // passed in here.
    list->define(list->nameAt(at), &grown, model, journal, change);
    model->lock.writeUnlock();
    model->formulaListDirty = 1;
  }
  // Also reached when the move failed, with the error left in err.
  model->notifyChange(handled, MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY | MModel::CHANGED_CONTENTS, change,
                      journal);
}

// Undoing a new name removes it and writes an element 20 with its range into other; redo then
// finds no such name, defines it and writes an element 19. A foreign kind returns before anything
// is read, so the stream position is untouched.
int replayLabelElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind != MLabelList::ELEMENT_DEFINED && kind != MLabelList::ELEMENT_DEFINITION) return 0;
  char* name = static_cast<char*>(in->readPtr());
  MLocalRange range;
  if (kind == MLabelList::ELEMENT_DEFINITION) range.init(in);
  // A damaged element restores nothing.
  if (name != nullptr && !in->isError() && model->labels != nullptr) {
    model->lock.writeLock();
    if (kind == MLabelList::ELEMENT_DEFINED)
      model->labels->remove(name, model, other, change);
    else
      model->labels->define(name, &range, model, other, change);
    model->lock.writeUnlock();
    model->formulaListDirty = 1;
  }
  // The string read from the journal belongs to this function; define stores a copy of its own.
  MFree(name);
  return 1;
}

int modelLabelCount(const MModel* model) { return model->labels != nullptr ? model->labels->getCount() : 0; }

// The list must exist and the index must be in range, as neither is checked here.
char* modelLabelNameAt(const MModel* model, int index, MRange* out) {
  return copyOfString(model->labels->getNameAt(index, out));
}

const MRange* modelFindLabelWithHint(const MModel* model, const char* name, int hint, int* index) {
  if (model->labels == nullptr) {
    // A result of -1 can be passed back as the next hint, since findWithHint ignores negative
    // ones.
    if (index != nullptr) *index = -1;
    return nullptr;
  }
  return model->labels->getRangeWithHint(name, hint, index);
}

const MRange* modelFindLabel(const MModel* model, const char* name) {
  return model->labels != nullptr ? model->labels->getRange(name) : nullptr;
}

// The names are copied while the reader lock is held, so the result stays usable after the list
// changes.
char** modelLabelNames(MModel* model, int* count) {
  model->lock.readLock();
  char** out = nullptr;
  if (model->labels != nullptr) {
    out = model->labels->getNames(count);
  } else {
    // Matches what getNames returns for an empty list, so callers need no separate case for a
    // model without one.
    out = static_cast<char**>(MMalloc(4));
    if (count != nullptr) *count = 0;
  }
  model->lock.readUnlock();
  return out;
}

char* modelLabelNameAtLocked(MModel* model, int index, MRange* out) {
  model->lock.readLock();
  char* name = modelLabelNameAt(model, index, out);
  model->lock.readUnlock();
  return name;
}

int modelLabelRange(MModel* model, const char* name, MRange* out) {
  model->lock.readLock();
  const MRange* r = modelFindLabel(model, name);
  if (r != nullptr) {
    out->init();
    *out = *r;
  }
  // After this the entry may change, so r is only compared with null below; the range itself was
  // copied under the lock. Without a match out is left untouched.
  model->lock.readUnlock();
  return r != nullptr ? 1 : 0;
}

// Asks the same findGrowing that extendModelLabelOnEntry starts with, so both agree on the range
// as long as the list does not change in between.
int modelIsLabelEdge(MModel* model, const MAddress* entry, const MRange* range) {
  model->lock.readLock();
  int found = model->labels != nullptr && model->labels->findGrowing(entry, range) >= 0 ? 1 : 0;
  model->lock.readUnlock();
  return found;
}
