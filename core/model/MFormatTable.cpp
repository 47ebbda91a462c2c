/*
 * Looks up, appends and replays the entries of the format and font tables. An add first runs the
 * table's own find and hands back the index of an equal entry; otherwise it appends a copy and
 * returns that index. Replay has two mirrored steps, one taking the last entry off and one putting
 * it back, and each writes the other's element so that the step can be reversed in turn. Init must
 * run first, since it sets up the array and the pinned count that the rest relies on. The
 * modelTables functions pick the model's table and pass in its lock.
 */
#include "model/MFormatTable.h"

#include <cstring>

#include "base/MChange.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MReadWriteLock.h"
#include "model/MJournal.h"
#include "model/MModel.h"

namespace {
bool sameColor(const MColor& a, const MColor& b) { return a.rgb == b.rgb && a.extra == b.extra; }

bool sameFormat(const MFormat& a, const MFormat& b) {
  return sameColor(a.textColor, b.textColor) && sameColor(a.backColor, b.backColor) &&
         sameColor(a.leftColor, b.leftColor) && sameColor(a.rightColor, b.rightColor) &&
         sameColor(a.topColor, b.topColor) && sameColor(a.bottomColor, b.bottomColor) && a.fontIndex == b.fontIndex &&
         a.code == b.code && a.attributes == b.attributes;
}

}  // namespace

// ---- what both tables share ---------------------------------------------------------------

template <typename T, typename Table>
bool MAppendTable<T, Table>::start(int32_t first) {
  capacity = first;
  entries = static_cast<T*>(MMalloc(capacity * static_cast<int>(sizeof(T))));
  count = 0;
  // Append hands the capacity to MGrowArray, so it must not claim room that was never allocated.
  if (entries == nullptr) capacity = 0;
  return entries != nullptr;
}

template <typename T, typename Table>
void MAppendTable<T, Table>::free() {
  MFree(entries);
  entries = nullptr;
  count = capacity = pinned = 0;
  // With count already 0, this resets the format table's cached match.
  static_cast<Table*>(this)->noteRemoved();
}

template <typename T, typename Table>
bool MAppendTable<T, Table>::append(const T* e) {
  if (!MGrowArray(entries, capacity, count + 1, 1)) return false;
  entries[count].init(e);
  // Runs before the increment, so count is still the index of the new entry.
  static_cast<Table*>(this)->noteAppended(count);
  ++count;
  return true;
}

template <typename T, typename Table>
int MAppendTable<T, Table>::add(const T* e, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked) {
  int found = static_cast<Table*>(this)->find(e);
  if (found >= 0) return found;
  {
    MWriteLocked guard(lock, locked != 0);
    if (!append(e)) return -1;
    // Count already includes the new entry: with 4 entries before, pinned becomes 5, which also
    // keeps the journaled entries below it, as replay can only remove from the end.
    if (journal == nullptr) pinned = count;
  }
  if (journal != nullptr) {
    journal->beginElement(model, Table::KIND_ADDED);
    journal->endElement();
  }
  return count - 1;
}

template <typename T, typename Table>
const T* MAppendTable<T, Table>::get(int index) const {
  if (index < 0 || index >= count) index = 0;
  return &entries[index];
}

template <typename T, typename Table>
void MAppendTable<T, Table>::replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock) {
  // The entries made at init always stay, and so does every entry something unjournaled may
  // hold.
  if (count <= Table::KEPT || count <= pinned) return;
  // The entry must be written out while it is still in the table; a kept entry returns above, so
  // it leaves no element in the other journal either.
  if (other != nullptr) {
    other->beginElement(model, Table::KIND_RESTORED);
    entries[count - 1].write(other);
    other->endElement();
  }
  MWriteLocked guard(lock, false);
  --count;
  // Called after the decrement because the format table compares its cached index with the new
  // count: going from 5 entries to 4, a cached 4 falls back to 0.
  static_cast<Table*>(this)->noteRemoved();
}

// Appends without trying find, so each successful replay adds exactly one entry at the end, and
// leaves pinned alone so that the entry can be taken off again.
template <typename T, typename Table>
void MAppendTable<T, Table>::replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock) {
  T e;
  e.init(static_cast<MStream*>(from));
  // A record that cannot be read leaves the table and the other journal as they were.
  if (from->isError()) return;
  {
    MWriteLocked guard(lock, false);
    if (!append(&e)) return;
  }
  if (other != nullptr) {
    other->beginElement(model, Table::KIND_ADDED);
    other->endElement();
  }
}

// The member bodies are defined here and not in the header, so both instances must be generated
// here for other sources to link to.
template class MAppendTable<MFormat, MFormatTable>;
template class MAppendTable<MFont, MFontTable>;

// ---- formats ------------------------------------------------------------------------------

void MFormatTable::init() {
  lastFound = 0;
  if (start(FIRST_CAPACITY)) {
    entries[0].init();
    count = 1;
  }
  // 1 after a normal start, 0 when the allocation failed.
  pinned = count;
}

// Repeated lookups of one format cost a single comparison, because both a hit and an append move
// lastFound; on a miss it stays put.
int MFormatTable::find(const MFormat* f) {
  if (lastFound < 0 || lastFound >= count) lastFound = 0;
  // An empty table also has lastFound 0, so the count is tested before that entry is read.
  if (count > 0 && sameFormat(entries[lastFound], *f)) return lastFound;
  for (int i = 0; i < count; ++i) {
    if (sameFormat(entries[i], *f)) {
      lastFound = i;
      return i;
    }
  }
  return -1;
}

// ---- fonts -------------------------------------------------------------------------------

void MFontTable::init(const MFont* defaultFont) {
  if (start(FIRST_CAPACITY)) {
    if (defaultFont != nullptr) entries[0].init(defaultFont);
    else entries[0].init();
    entries[1].init("14.Helvetica");
    entries[1].makeBold(1);
    count = 2;
  }
  pinned = count;
}

int MFontTable::find(const MFont* f) const {
  for (int i = 0; i < count; ++i)
    if (entries[i].size == f->size && std::strncmp(entries[i].face, f->face, MFont::FACE_SIZE) == 0) return i;
  return -1;
}

// ---- the model's tables ------------------------------------------------------------------

namespace modelTables {

int findFormat(MModel* m, const MFormat* f) { return m->formatTable.find(f); }

int addFormat(MModel* m, const MFormat* f, MJournal* journal, int locked) {
  return m->formatTable.add(f, m, journal, &m->lock, locked);
}

int findFont(MModel* m, const MFont* f) { return m->fontTable.find(f); }

int addFont(MModel* m, const MFont* f, MJournal* journal, int locked) {
  return m->fontTable.add(f, m, journal, &m->lock, locked);
}

const MFormat* formatAt(MModel* m, int index) { return m->formatTable.get(index); }

const MFont* fontAt(MModel* m, int index) { return m->fontTable.get(index); }

// The result tells only whether the kind was recognised: it is 1, and the change is marked, even
// when the replay kept a pinned entry or failed to read its record.
int replayElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  switch (kind) {
    case MFormatTable::KIND_ADDED:
      m->formatTable.replayAdded(m, other, &m->lock);
      break;
    case MFormatTable::KIND_RESTORED:
      m->formatTable.replayRestored(m, in, other, &m->lock);
      break;
    case MFontTable::KIND_ADDED:
      m->fontTable.replayAdded(m, other, &m->lock);
      break;
    case MFontTable::KIND_RESTORED:
      m->fontTable.replayRestored(m, in, other, &m->lock);
      break;
    default:
      return 0;
  }
  if (change != nullptr) change->setAll();
  return 1;
}

}  // namespace modelTables
