// The frame that the range workers share (clear, clear special, convert, apply format, the
// fills, fonts and borders over ranges): progress for large ranges, the bound on the cells a
// request may create, the per-cell journal elements and the walk over every cell of a range.
// Internal to the model.
#pragma once

#include <cstdint>
#include <vector>

#include "base/MRange.h"
#include "model/MCell.h"
#include "model/MJournalKinds.h"
#include "model/MMoveSupport.h"

class MChange;
class MException;
class MJournal;
class MModel;

namespace rangeSupport {

// Journal element of a cell's previous format index: the address, then a u32 index.
constexpr int JOURNAL_CELL_FORMAT = MJournalKind::cellFormat;

// Progress of a range of n cells: shown only when n / 100 is above 10; percentages go out
// only when they change (0 at the start, 100 at the end).  Sent through the model's host,
// never with the model's lock held: a caller holding the writer lock passes locked = true
// and the lock is given back around the report.
class Progress {
 public:
  // inRange: the part from 10 to 100 of a longer job (setProgressInRange).
  Progress(MModel* model, int64_t cells, bool inRange);
  void step(int64_t done, bool locked) {
    if (active && done >= next) advance(done, locked);
  }
  void finish();

 private:
  void send(int percent, bool locked);
  void advance(int64_t done, bool locked);
  MModel* model;
  int64_t hundredth;
  bool active;
  bool inRange;
  int last;
  int64_t next;  // the count of cells done at which the percentage changes next
};

// Cells the range would add to the store: a row is stored dense up to its last column, so
// a box adds, per row, the columns from the row's stored end to the box's last column.
// Counting stops once it passes stopAbove.
int64_t cellsToCreate(MModel* model, const MRange* range, int64_t stopAbove);
// 0 when the range may create its cells; otherwise the error (MERR_GENERAL with a text that
// names the counts) is set on error when given and returned.  The bound is the model's
// cellCreationLimit.
int checkCellCreation(MModel* model, const MRange* range, MException* error);

// Room in the journal for about cells elements of bytesPerCell each, made in one growth (held
// to 256 MB; the journal still grows past it as needed).
void reserveJournal(MJournal* journal, int64_t cells, int bytesPerCell);

// Element 1 (the cell's record; a cell that holds nothing is noted for a run of element 28)
// and element 9 (its address and format index).
void journalCell(MModel* model, MJournal* journal, const MCell* cell);
void journalFormat(MModel* model, MJournal* journal, const MCell* cell);
// Replays element 9: the inverse to other, the old index back, the cell added to change.
void replayFormat(MModel* model, MJournal* in, MChange* change, MJournal* other);

// Element 27: the old format index of cells side by side in one row that all held it.
constexpr int JOURNAL_CELL_FORMAT_RUN = MJournalKind::cellFormatRun;

// Journals the format indexes of many cells: neighbours in a row holding the same index go
// out as one element 27, a cell on its own as element 9.  A million cells made bold thus
// write one element a row, not one a cell.  Cells are added before their format changes;
// flush() writes the open run (call it before the journal is read or handed on).
class FormatJournal {
 public:
  FormatJournal(MModel* model, MJournal* journal) : model(model), journal(journal) {}
  ~FormatJournal() { flush(); }
  FormatJournal(const FormatJournal&) = delete;
  FormatJournal& operator=(const FormatJournal&) = delete;
  void add(const MCell* cell);
  void flush();

 private:
  MModel* model;
  MJournal* journal;
  // The run: count cells from (row, col) of layer, all holding index.
  int layer = 0;
  int row = 0;
  int col = 0;
  int count = 0;
  uint32_t index = 0;
};
// Replays element 27: every cell of the run still stored gets the old index back, and the
// inverse goes to other.
void replayFormatRun(MModel* model, MJournal* in, MChange* change, MJournal* other);
// Replays element 28: every cell of the run still stored is emptied, and the record of each
// that held something goes to other.
void replayEmptyRun(MModel* model, MJournal* in, MChange* change, MJournal* other);

// A cell whose format changed shows differently: no spill, no cached text.
inline void formatChanged(MCell* c) {
  c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  c->freeDisplayText();
}

// The cells of a range in request order (per pair: a single cell, or a box by layer, row and
// column), created as needed; the writer lock is held by the caller.  visit(MCell*, const
// moveSupport::Box&) is called for each; between cells the lock is given a time slice and the
// progress advanced.
template <typename Visit>
void forEachRangeCell(MModel* model, const MRange* range, MJournal* journal, Progress& progress, Visit&& visit);

// Old format index -> new format index, for workers whose new format depends on the old one
// alone: each distinct old format is worked out once.
class FormatMemo {
 public:
  // -1 when the old index has not been worked out.
  int find(int old) const { return old < static_cast<int>(map.size()) ? map[old] : -1; }
  void keep(int old, int now) {
    if (old >= static_cast<int>(map.size())) map.resize(static_cast<size_t>(old) + 1, -1);
    map[old] = now;
  }

 private:
  std::vector<int> map;
};

}  // namespace rangeSupport

// Replays journal elements 2 (layer protection flag), 9 (a cell's format index), 27 (format
// indexes of a run of cells) and 28 (a run of cells that held nothing); 1 when the kind is one
// of them.  Elements 10, 11 and 21 (scripts) and 22 and 23 (page setup and
// currency sets) replay through their own code below.
int replayRangeEditElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);
int replayScriptElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);
int replaySettingsElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);

// ---- Template bodies ----

#include "model/MModel.h"

template <typename Visit>
void rangeSupport::forEachRangeCell(MModel* model, const MRange* range, MJournal* journal, Progress& progress,
                                    Visit&& visit) {
  int64_t done = 0;
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      for (int r = b.r0; r <= b.r1; ++r) {
        // One creation per row: the row grows to the box's last column at once, and its
        // cells then lie side by side.
        MAddress lastOfRow(r, b.c1, l);
        if (model->store.rowCount(r, l) <= b.c1 && model->getOrCreateCell(&lastOfRow, journal, 1) == nullptr) continue;
        MCell* row = model->rowFirstCell(r, l);
        if (row == nullptr) continue;
        for (int c = b.c0; c <= b.c1; ++c) {
          visit(row + c, b);
          ++done;
          progress.step(done, true);
          // The clock is looked at every 64 cells: a slice is 40 ticks long, and a cell takes
          // well under a microsecond.
          if ((done & 63) == 0 && model->yieldWriteLock()) row = model->rowFirstCell(r, l);
        }
      }
    }
  }
}
