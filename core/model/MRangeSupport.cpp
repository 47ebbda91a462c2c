#include "model/MRangeSupport.h"

#include <cinttypes>
#include <cstdio>

#include "base/MException.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"

namespace rangeSupport {

Progress::Progress(MModel* m, int64_t cells, bool ranged)
    : model(m), hundredth(cells / 100), active(cells / 100 > 10), inRange(ranged), last(-1), next(0) {
  if (active) send(0, false);
  next = hundredth;
}

void Progress::send(int percent, bool locked) {
  last = percent;
  // The host is never called with the model's lock held.
  if (locked) model->lock.writeUnlock();
  if (inRange && percent < 100) {
    modelHost::setProgressInRange(10, 100, percent);
  } else {
    modelHost::setProgress(percent);
  }
  if (locked) model->lock.writeLock();
}

void Progress::advance(int64_t done, bool locked) {
  int64_t p = done / hundredth;
  if (p > 100) p = 100;
  next = (p + 1) * hundredth;
  if (p != last) send(static_cast<int>(p), locked);
}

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
        int have = model->store.rowCount(r, l);
        if (have <= b.c1) n += b.c1 + 1 - have;
      }
      if (n > stopAbove) return n;
    }
  }
  return n;
}

int checkCellCreation(MModel* model, const MRange* range, MException* error) {
  int64_t limit = model->cellCreationLimit;
  int64_t n = cellsToCreate(model, range, limit);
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
  journal->reserve(bytes < most ? bytes : most);
}

void journalCell(MModel* model, MJournal* journal, const MCell* cell) { moveSupport::journalCell(model, journal, cell); }

void journalFormat(MModel* model, MJournal* journal, const MCell* cell) {
  if (journal == nullptr) return;
  journal->beginElement(model, JOURNAL_CELL_FORMAT);
  MAddress a(cell->address.row, cell->address.col, cell->address.getLayer());
  const int l = a.getLayer();
  if (l < 128 && a.col < 256 && a.row >= 0 && a.row < 65536) {
    // The address's short stream form and the index in one write (the same bytes as
    // MAddress::write and writeLong): a request over many cells writes one element a cell.
    const uint32_t index = cell->getFormat();
    const uint8_t payload[8] = {static_cast<uint8_t>(0x80 | l),  static_cast<uint8_t>(a.col),
                                static_cast<uint8_t>(a.row),     static_cast<uint8_t>(a.row >> 8),
                                static_cast<uint8_t>(index),     static_cast<uint8_t>(index >> 8),
                                static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
    journal->write(payload, 8);
  } else {
    a.write(journal);
    journal->writeLong(cell->getFormat());
  }
  journal->endElement();
}

void replayFormat(MModel* model, MJournal* in, MChange* change, MJournal* other) {
  MAddress a;
  a.read(in);
  uint32_t index = in->readLong();
  if (in->isError()) return;
  // A damaged index never reaches a cell: every index a cell holds is a valid one.
  if (index >= static_cast<uint32_t>(model->formatTable.count)) return;
  model->lock.writeLock();
  MCell* c = model->findCell(a);
  if (c != nullptr) {
    journalFormat(model, other, c);
    c->setFormat(static_cast<uint16_t>(index));
    formatChanged(c);
  }
  model->lock.writeUnlock();
  if (c != nullptr && change != nullptr) change->add(&a);
}

}  // namespace rangeSupport
