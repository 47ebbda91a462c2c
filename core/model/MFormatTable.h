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

class MJournal;
class MModel;
class MReadWriteLock;

class MFormatTable {
 public:
  enum { FIRST_CAPACITY = 64 };
  enum { KIND_ADDED = 5, KIND_RESTORED = 6 };

  MFormat* formats;
  int32_t count;
  int32_t capacity;
  int32_t lastFound;
  // Entries below this index are never removed by replay.
  int32_t pinned;

  // One default format (MFormat::init), room for 64.
  void init();
  void free();

  // The index of an equal format (six colours, font index, number code and attribute word;
  // the set mask is not compared), trying the last match first; -1 when there is none.
  int find(const MFormat* format);
  // The index of the equal format, or of the new copy appended.  The append journals kind 5
  // when a journal is given.  -1 only when the table could not grow.
  int add(const MFormat* format, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked);
  // The format at the index; format 0 for an index outside the table.
  const MFormat* get(int index) const;

  // Replay of kinds 5 and 6 (their headers already read from `from`).
  void replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock);
  void replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock);

 private:
  bool append(const MFormat* format);
};

class MFontTable {
 public:
  enum { FIRST_CAPACITY = 32 };
  enum { KIND_ADDED = 7, KIND_RESTORED = 8 };

  MFont* fonts;
  int32_t count;
  int32_t capacity;
  int32_t pinned;

  // Font 0 a copy of the given default font, font 1 "14.Helvetica" made bold; room for 32.
  void init(const MFont* defaultFont);
  void free();

  // The index of a font with the same size and face name (byte for byte); -1 when none.
  int find(const MFont* font) const;
  // The index of the equal font, or of the new copy appended (journaled as kind 7 when a
  // journal is given).  -1 only when the table could not grow.
  int add(const MFont* font, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked);
  // The font at the index; font 0 for an index outside the table.
  const MFont* get(int index) const;

  void replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock);
  void replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock);

 private:
  bool append(const MFont* font);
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
