// MLabelList: the workbook's named ranges.
//
// Names are kept sorted without regard to case (MStrCmpCI: only A-Z fold), no two equal, each
// with its range.  Every stored range has all its absolute flags set whatever the caller
// passed.  Bit 16 of a range's count word (GROW) marks a range that grows by one row when
// data is entered on its bottom row; the list keeps and tests it, copies keep it.
//
// Stream form (the workbook's record 11): u32 count, then per name in list order the name as
// a string (u32 length counting the zero, the bytes, the zero) and the range's own record.
//
// Journal elements written here (see MJournal):
//   19 "name defined"    string name                 (a new name was defined)
//   20 "name definition" string name, MRange record  (a name was redefined or removed)
//
// Threads: the list is changed only on the model's thread under the model's writer lock;
// other threads read it under the reader lock.  The list itself takes no lock; the model
// functions at the end of this header do.
//
// ---- How the model uses it (one line each) ----
// MModel's constructor:        labels = new MLabelList();
// MModel's destructor:         delete labels;
// Workers (their "not available yet" defaults in MModelPending.cpp go):
//   void MModel::defineLabel(const char* name, const MRange* range, int handled, MChange* change,
//                            MJournal* journal)
//     { defineModelLabel(this, name, range, handled, change, journal); }
//   void MModel::deleteLabel(const char* name, int handled, MChange* change, MJournal* journal)
//     { deleteModelLabel(this, name, handled, change, journal); }
//   void MModel::extendLabelOnEntry(const MAddress* cell, const MRange* range, int handled,
//                                   MException* error, MChange* change, MJournal* journal)
//     { extendModelLabelOnEntry(this, cell, range, handled, error, change, journal); }
// MModel::replayElement, in its switch:
//   case 19: case 20: replayLabelElement(this, kind, in, change, other); return;
// The formula engine's seam (MFormulaModel; MModel derives from it, class MModel : public
// MBaseObject, public MFormulaModel, and this is its one definition of the lookup):
//   const MRange* findLabelWithHint(const char* name, int hint, int* index) const override
//     { return modelFindLabelWithHint(this, name, hint, index); }
// The other queries, when MModel offers them:
//   int getLabelCount()                              { return modelLabelCount(this); }
//   char* getLabelNameAt(int i, MRange* out)         { return modelLabelNameAt(this, i, out); }
//   const MRange* findLabel(const char* name)        { return modelFindLabel(this, name); }
//   char** getLabelNames(int* count)                 { return modelLabelNames(this, count); }
//   char* getLabelNameAtLocked(int i, MRange* out)   { return modelLabelNameAtLocked(this, i, out); }
//   int getLabelRange(const char* name, MRange* out) { return modelLabelRange(this, name, out); }
// The facade's edge test (the same three conditions request 1075 uses):
//   int MVornModel::isLabelEdge(const MAddress* cell, const MRange* range)
//     { return modelIsLabelEdge(<its MModel*>, cell, range); }
// The workbook's record 11, written and read inside the file's record framing (the reader
// holds the writer lock):
//   model->labels->write(stream);
//   if (!model->labels->read(stream)) -> the stream holds the error, the list is unchanged.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MRange.h"
#include "model/MJournalKinds.h"

class MChange;
class MException;
class MJournal;
class MModel;
class MStream;

class MLabelList {
 public:
  enum { FIRST_CAPACITY = 64 };
  // The grow-on-entry flag in a range's count word.
  static constexpr uint32_t GROW = 0x10000u;
  enum { ELEMENT_DEFINED = MJournalKind::nameDefined, ELEMENT_DEFINITION = MJournalKind::nameDefinition };

  MLabelList();
  ~MLabelList();
  MLabelList(const MLabelList&) = delete;
  MLabelList& operator=(const MLabelList&) = delete;

  void write(MStream* s) const;
  // Replaces the list with the stream's record.  A damaged record (a count or length past the
  // data, a missing name, names out of order or equal without regard to case) puts the
  // stream in its damaged state, leaves the list as it was and returns 0; else 1.
  int read(MStream* s);

  // Index of the name, or -1.
  int find(const char* name) const;
  // The hint when it is a valid index holding that name, else find.
  int findWithHint(const char* name, int hint) const;
  // The stored range (not a copy), or null.
  const MRange* getRange(const char* name) const;
  // The same, trying the hint first; *index (when given) receives the index, -1 when none.
  const MRange* getRangeWithHint(const char* name, int hint, int* index) const;

  // By index, 0 <= index < getCount(): the stored name; getNameAt also copies the range into
  // out (which the caller frees).
  const char* nameAt(int index) const { return names[index]; }
  const MRange* rangeAt(int index) const { return &ranges[index]; }
  const char* getNameAt(int index, MRange* out) const;
  // A new MMalloc array of MMalloc copies of every name in list order (a 4-byte block when
  // there are none), or null when memory ran out; the caller frees each name and the array.
  char** getNames(int* count) const;

  // Defines or redefines the name with a copy of the range (empty for null) and returns its
  // index; -1 for a null name or when memory ran out (nothing changed).  Journals element 20
  // with the old range for a redefinition, 19 for a new name.
  int define(const char* name, const MRange* range, MModel* model, MJournal* journal, MChange* change);
  // Removes the name, journaling element 20 with its range; -1 when there is no such name,
  // else the index it had.
  int remove(const char* name, MModel* model, MJournal* journal, MChange* change);

  // The first name (list order) whose range equals `range` pair by pair, carries GROW and
  // has `entry` on its bottom row, that row not being the sheet's last; -1 when none.
  int findGrowing(const MAddress* entry, const MRange* range) const;

  int getCount() const { return count; }
  int getCapacity() const { return capacity; }

 private:
  bool reserve(int wanted);
  void clear();

  int32_t capacity;
  int32_t count;
  char** names;
  MRange* ranges;
};

// ---- The model's named-range workers and queries (see the wiring above) ----

// Request 1041: under the writer lock defines the name, marks the formula list dirty and
// notifies with mask 0x11.
void defineModelLabel(MModel* model, const char* name, const MRange* range, int handled, MChange* change,
                      MJournal* journal);
// Request 1042: the same with remove; a name that does not exist still notifies.
void deleteModelLabel(MModel* model, const char* name, int handled, MChange* change, MJournal* journal);
// Request 1075: grows the grow-flagged named range equal to `range` whose bottom row holds
// `entry` by one row, moving the cells below it down one row first (MModel::copyByOffset,
// handled -1).  Error 30 and no change when no such range exists or it already reaches the
// last row of the sheet; when the move fails its error stays and the range is kept.
void extendModelLabelOnEntry(MModel* model, const MAddress* entry, const MRange* range, int handled,
                             MException* error, MChange* change, MJournal* journal);
// Replays elements 19 and 20 (header already read from `in`), writing the inverse into other
// when given; 1 when kind is one of them, else 0 (nothing read).
int replayLabelElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);

// Without a lock (the caller holds it or runs on the model's thread).
int modelLabelCount(const MModel* model);
// A new MMalloc copy of the name at index and a copy of its range into out.
char* modelLabelNameAt(const MModel* model, int index, MRange* out);
const MRange* modelFindLabelWithHint(const MModel* model, const char* name, int hint, int* index);
const MRange* modelFindLabel(const MModel* model, const char* name);
// Under the reader lock.
char** modelLabelNames(MModel* model, int* count);
char* modelLabelNameAtLocked(MModel* model, int index, MRange* out);
// 1 when request 1075 would grow a named range for this entry and range, else 0.
int modelIsLabelEdge(MModel* model, const MAddress* entry, const MRange* range);
// 1 and the range copied into out (which the caller frees), or 0 when there is no such name.
int modelLabelRange(MModel* model, const char* name, MRange* out);
