// The workbook's format and font tables.  Cells refer to formats by index, formats and layers
// to fonts by index; both tables only grow during a workbook's life, except that undo takes
// back the entries a journaled operation appended.
//
// Journal elements (no payload beyond what is listed):
//   5 format added      none; replay writes 6 with the last format, then removes it
//   6 format restored   the MFormat record; replay writes 5, then appends the format
//   7 font added        none; replay writes 8 with the last font, then removes it
//   8 font restored     the MFont record; replay writes 7, then appends the font
//
// An element of kind 5 or 7 names no entry: it means "the last one".  That is only true while
// nothing was appended without a journal since (the add-font request of a layer font is not
// journaled, nor are the fonts of new layers).  So each table remembers how many entries were
// present at its last unjournaled append; replay never removes one of those, because
// something outside the undo history may refer to it.  Such an entry simply stays.
//
// Stores take the model's writer lock (when given) unless the caller says it holds it.
// Everything else here runs on the model thread, or under the reader lock for lookups.
#pragma once

#include <cstdint>

#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MJournalKinds.h"

class MJournal;
class MModel;
class MReadWriteLock;

// What the two tables share: an array in the core allocator that only grows (doubling when
// full), journaled appends and their replay.  `Table` gives find (the lookup that add tries
// first), KIND_ADDED and KIND_RESTORED (its journal kinds), KEPT (the entries made at init,
// which replay never removes) and noteAppended/noteRemoved (for what it caches).
//
// An append stores the entry under the writer lock and writes the journal element after
// the lock is released: journaling allocates and takes the model registry's mutex, and the
// readers (views repainting) need not wait for either.
template <typename T, typename Table>
class MAppendTable {
 public:
  T* entries;
  int32_t count;
  int32_t capacity;
  // Entries below this index are never removed by replay.
  int32_t pinned;

  void free();
  // The index of the equal entry, or of the new copy appended.  The append journals
  // KIND_ADDED when a journal is given.  -1 only when the table could not grow.
  int add(const T* entry, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked);
  // The entry at the index; entry 0 for an index outside the table.
  const T* get(int index) const;

  // Replay of KIND_ADDED and KIND_RESTORED (their headers already read from `from`).
  void replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock);
  void replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock);

 protected:
  // An empty table with room for `first` entries; false (and no room) when that failed.
  bool start(int32_t first);
  bool append(const T* entry);
};

class MFormatTable : public MAppendTable<MFormat, MFormatTable> {
 public:
  enum { FIRST_CAPACITY = 64, KEPT = 1 };
  enum { KIND_ADDED = MJournalKind::formatAdded, KIND_RESTORED = MJournalKind::formatRestored };

  int32_t lastFound;

  // One default format (MFormat::init), room for 64.
  void init();

  // The index of an equal format (six colours, font index, number code and attribute word;
  // the set mask is not compared), trying the last match first; -1 when there is none.
  int find(const MFormat* format);

  void noteAppended(int index) { lastFound = index; }
  void noteRemoved() {
    if (lastFound >= count) lastFound = 0;
  }
};

class MFontTable : public MAppendTable<MFont, MFontTable> {
 public:
  enum { FIRST_CAPACITY = 32, KEPT = 2 };
  enum { KIND_ADDED = MJournalKind::fontAdded, KIND_RESTORED = MJournalKind::fontRestored };

  // Font 0 a copy of the given default font, font 1 "14.Helvetica" made bold; room for 32.
  void init(const MFont* defaultFont);

  // The index of a font with the same size and face name (byte for byte); -1 when none.
  int find(const MFont* font) const;

  void noteAppended(int) {}
  void noteRemoved() {}
};

class MChange;

// The table code over the model's two tables (MModel::formatTable, MModel::fontTable), for
// the model's findFormat/addFormat/findFont/addFont and its journal replay.
namespace modelTables {
int findFormat(MModel* model, const MFormat* format);
int addFormat(MModel* model, const MFormat* format, MJournal* journal, int locked);
int findFont(MModel* model, const MFont* font);
int addFont(MModel* model, const MFont* font, MJournal* journal, int locked);
// Format 0 (font 0) for an index outside the table.
const MFormat* formatAt(MModel* model, int index);
const MFont* fontAt(MModel* model, int index);
// Replays elements 5-8 (header read from `in`); 1 when the kind is one of them, else 0.
int replayElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);
}  // namespace modelTables
