/*
 * Carries the bookkeeping around edits of many cells: progress reports to the host, a count of the
 * cells a range would add, and the journal elements that undo replays. Old format indexes leave
 * either singly through journalFormat or joined into runs by FormatJournal. The replay functions
 * read such an element back, limit it to cells still stored, change those under the writer lock,
 * write the inverse to a second journal and add to the MChange once the lock is released. Old
 * values are read from the cell itself, so journalling has to come before the modification.
 */
#include "model/MRangeSupport.h"

#include <cinttypes>
#include <cstdio>

#include "base/MException.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRowStore.h"

namespace rangeSupport {

// Progress starts at 1100 cells: 1099 / 100 is 10, which is not above 10. Below that active stays
// false, which also keeps advance() from dividing by a hundredth of zero.
Progress::Progress(MModel* m, int64_t cells, bool ranged)
    : model(m), hundredth(cells / 100), active(cells / 100 > 10), inRange(ranged), last(-1), next(0) {
  if (active) send(0, false);
  next = hundredth;
}

void Progress::send(int percent, bool locked) {
  last = percent;
  // The host is never called with the model's lock held.
  if (locked) model->lock.writeUnlock();
  // The final 100 goes through setProgress even for a ranged job.
  if (inRange && percent < 100) {
    modelHost::setProgressInRange(10, 100, percent);
  } else {
    modelHost::setProgress(percent);
  }
  if (locked) model->lock.writeLock();
}

// With 5000 cells hundredth is 50: done = 120 gives 2 percent and sets next to 150, so step()
// returns at once until then. The division rounds down, so 1199 cells (hundredth 11) would reach
// 109 without the cap at 100.
void Progress::advance(int64_t done, bool locked) {
  int64_t p = done / hundredth;
  if (p > 100) p = 100;
  next = (p + 1) * hundredth;
  if (p != last) send(static_cast<int>(p), locked);
}

// Sends the closing 100 unless advance() already reached it.
void Progress::finish() {
  if (active && last != 100) send(100, false);
}

int64_t cellsToCreate(MModel* model, const MRange* range, int64_t stopAbove) {
  int64_t n = 0;
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      for (int r = b.r0; r <= b.r1; ++r) {
        // Rows are stored without gaps from column 0, so a row with 3 cells and a box ending at
        // column 5 needs 5 + 1 - 3 = 3 more, even if the box itself starts at column 5.
        int have = model->store.rowCount(r, l);
        if (have <= b.c1) n += b.c1 + 1 - have;
      }
      // Tested once a row, so the result can pass stopAbove by part of a row's cells and is then
      // only a lower bound.
      if (n > stopAbove) return n;
    }
  }
  return n;
}

int checkCellCreation(MModel* model, const MRange* range, MException* error) {
  int64_t limit = model->cellCreationLimit;
  int64_t n = cellsToCreate(model, range, limit);
  // Exactly the limit is still allowed. Above it the count may have stopped early, hence "at
  // least" in the text.
  if (n <= limit) return 0;
  if (error != nullptr) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The range would create at least %" PRId64 " new cells; one change may create at most %" PRId64,
                  n, limit);
    error->setError(MERR_GENERAL, text);
  }
  return MERR_GENERAL;
}

void reserveJournal(MJournal* journal, int64_t cells, int bytesPerCell) {
  if (journal == nullptr || cells <= 0) return;
  int64_t bytes = cells * bytesPerCell;
  const int64_t most = int64_t{256} << 20;
  // 10,000,000 cells of 40 bytes ask for 400,000,000 bytes and are held to 268,435,456.
  journal->reserve(bytes < most ? bytes : most);
}

void journalCell(MModel* model, MJournal* journal, const MCell* cell) {
  if (journal == nullptr) return;
  if (cell->isEmpty()) {
    // Undo empties the cell again: its address is all the journal needs.
    journal->noteEmptyCell(model, cell->address);
    return;
  }
  moveSupport::journalCell(model, journal, cell);
}

namespace {

// Element 9 of the cell at a that held index.
void writeFormatElement(MModel* model, MJournal* journal, const MAddress& a, uint32_t index) {
  journal->beginElement(model, JOURNAL_CELL_FORMAT);
  const int l = a.getLayer();
  // The short form has 7 bits for the layer beside the 0x80 mark, one byte for the column and two
  // for the row, low byte first. Layer 2, column 3, row 300, index 5 gives 82 03 2C 01 05 00 00 00
  // in hex. replayFormat reads this with MAddress::read and readLong, so both branches must stay
  // readable that way.
  if (l < 128 && a.col < 256 && a.row >= 0 && a.row < 65536) {
    // The address's short stream form and the index in one write (the same bytes as
    // MAddress::write and writeLong): a request over many cells writes one element a cell.
    const uint8_t payload[8] = {static_cast<uint8_t>(0x80 | l),  static_cast<uint8_t>(a.col),
                                static_cast<uint8_t>(a.row),     static_cast<uint8_t>(a.row >> 8),
                                static_cast<uint8_t>(index),     static_cast<uint8_t>(index >> 8),
                                static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
    journal->write(payload, 8);
  } else {
    a.write(journal);
    journal->writeLong(index);
  }
  journal->endElement();
}

}  // namespace

void journalFormat(MModel* model, MJournal* journal, const MCell* cell) {
  if (journal == nullptr) return;
  MAddress a(cell->address.row, cell->address.col, cell->address.getLayer());
  writeFormatElement(model, journal, a, cell->getFormat());
}

void FormatJournal::add(const MCell* cell) {
  if (journal == nullptr) return;
  const uint32_t now = cell->getFormat();
  const MAddress& a = cell->address;
  // Only the next column to the right extends a run: one holding columns 4 to 6 takes column 7
  // with the same row, layer and index. Anything else, including the same cell again, closes it
  // and opens a new one.
  if (count > 0 && now == index && a.row == row && a.getLayer() == layer && a.col == col + count) {
    ++count;
    return;
  }
  flush();
  layer = a.getLayer();
  row = a.row;
  col = a.col;
  index = now;
  count = 1;
}

void FormatJournal::flush() {
  if (count == 0) return;
  const int n = count;
  // Reset before writing, so a second flush, such as the destructor's, writes nothing. With a null
  // journal add() never counts a cell, so flush() returns before using it.
  count = 0;
  MAddress a(row, col, layer);
  if (n == 1) {
    // A cell on its own keeps the single element.
    writeFormatElement(model, journal, a, index);
    return;
  }
  journal->beginElement(model, JOURNAL_CELL_FORMAT_RUN);
  if (layer < 128 && col < 256 && row >= 0 && row < 65536) {
    // The address's short stream form (as MAddress::write), n and the index in one write.
    const uint32_t count32 = static_cast<uint32_t>(n);
    const uint8_t payload[12] = {static_cast<uint8_t>(0x80 | layer), static_cast<uint8_t>(col),
                                 static_cast<uint8_t>(row),          static_cast<uint8_t>(row >> 8),
                                 static_cast<uint8_t>(count32),      static_cast<uint8_t>(count32 >> 8),
                                 static_cast<uint8_t>(count32 >> 16), static_cast<uint8_t>(count32 >> 24),
                                 static_cast<uint8_t>(index),        static_cast<uint8_t>(index >> 8),
                                 static_cast<uint8_t>(index >> 16),  static_cast<uint8_t>(index >> 24)};
    journal->write(payload, 12);
  } else {
    a.write(journal);
    journal->writeLong(static_cast<uint32_t>(n));
    journal->writeLong(index);
  }
  journal->endElement();
}

void replayFormatRun(MModel* model, MJournal* in, MChange* change, MJournal* other) {
  MAddress a;
  a.read(in);
  uint32_t n = in->readLong();
  uint32_t index = in->readLong();
  // Checked after the whole element is read and before any of its values is used.
  if (in->isError()) return;
  if (index >= static_cast<uint32_t>(model->formatTable.count)) return;
  // A damaged count never walks past the row's stored cells.
  model->lock.writeLock();
  const int stored = model->store.rowCount(a.row, a.getLayer());
  MCell* row = stored > 0 ? model->rowFirstCell(a.row, a.getLayer()) : nullptr;
  int from = a.col;
  // Summed in 64 bits because n can be any u32. Column 3 with n = 10 in a row of 8 stored cells
  // ends at 8, so columns 3 to 7 are restored.
  int64_t to = static_cast<int64_t>(a.col) + n;
  if (to > stored) to = stored;
  if (row == nullptr || from < 0 || from >= to) {
    model->lock.writeUnlock();
    return;
  }
  {
    // The block ends this object's life while the writer lock is still held, and its destructor
    // writes the last open run to other.
    FormatJournal inverse(model, other);
    for (int c = from; c < to; ++c) {
      MCell* cell = row + c;
      // Must precede setFormat, as add() reads the index the cell holds now.
      inverse.add(cell);
      cell->setFormat(static_cast<uint16_t>(index));
      formatChanged(cell);
    }
  }
  model->lock.writeUnlock();
  if (change != nullptr) {
    for (int c = from; c < to; ++c) {
      MAddress at(a.row, c, a.getLayer());
      change->add(&at);
    }
  }
}

void replayEmptyRun(MModel* model, MJournal* in, MChange* change, MJournal* other) {
  MAddress a;
  a.read(in);
  uint32_t n = in->readLong();
  if (in->isError()) return;
  model->lock.writeLock();
  // A damaged count never walks past the row's stored cells.
  const int stored = model->store.rowCount(a.row, a.getLayer());
  MCell* row = stored > 0 ? model->rowFirstCell(a.row, a.getLayer()) : nullptr;
  const int from = a.col;
  int64_t to = static_cast<int64_t>(a.col) + n;
  if (to > stored) to = stored;
  if (row == nullptr || from < 0 || from >= to) {
    model->lock.writeUnlock();
    return;
  }
  for (int c = from; c < to; ++c) {
    MCell* cell = row + c;
    // Cells already empty need no inverse, so other receives records only for those that lose
    // something.
    if (cell->isEmpty()) continue;
    if (other != nullptr) {
      other->beginElement(model, MRowStore::JOURNAL_CELL);
      // The record has to be written before clear() discards the content.
      cell->write(other);
      other->endElement();
    }
    cell->clear(model);
  }
  model->lock.writeUnlock();
  if (change != nullptr) {
    // to is exclusive, hence to - 1. The whole span is reported as one range, including cells that
    // were empty already.
    MAddress first(a.row, from, a.getLayer()), last(a.row, static_cast<int>(to - 1), a.getLayer());
    MLocalRange r;
    r.init(&first, &last);
    change->add(&r);
  }
}

void replayFormat(MModel* model, MJournal* in, MChange* change, MJournal* other) {
  MAddress a;
  a.read(in);
  uint32_t index = in->readLong();
  if (in->isError()) return;
  // A damaged index never reaches a cell: every index a cell holds is a valid one.
  if (index >= static_cast<uint32_t>(model->formatTable.count)) return;
  model->lock.writeLock();
  // The cell is looked up, not created: one no longer stored is skipped and not reported as
  // changed.
  MCell* c = model->findCell(a);
  if (c != nullptr) {
    journalFormat(model, other, c);
    c->setFormat(static_cast<uint16_t>(index));
    formatChanged(c);
  }
  model->lock.writeUnlock();
  // With the lock released, c serves only as a sign that a cell was found; the change is recorded
  // by address.
  if (c != nullptr && change != nullptr) change->add(&a);
}

}  // namespace rangeSupport
