// Range editing: clear, clear special, convert, apply a format; the workbook's file name and
// a layer's protection flag; the replay of journal elements 2 (layer protection), 9 (a
// cell's format index), 27 (a run of format indexes) and 28 (a run of cells that held nothing).
//
// Every worker checks the edit permission of its range first and changes nothing when it is
// refused, whether or not the poster gave an error holder.  Clear, clear special and convert
// visit the stored cells of the range only, so their cost follows what is stored, not the
// size of the selection.
#include <cstring>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MString.h"
#include "formula/CellInput.h"
#include "model/MCellSupport.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"

using rangeSupport::Progress;

namespace {

// Journal element of a layer's protection flag: i32 layer, i32 previous flag.
constexpr int JOURNAL_LAYER_PROTECT = MJournalKind::layerProtection;

// Clear-special kinds and conversion kinds.
enum { CLEAR_FORMATS = 0, CLEAR_VALUES = 1, CLEAR_FORMULAS = 2, CLEAR_STRINGS = 3, CLEAR_NUMBERS = 4 };
enum {
  CONVERT_TO_VALUES = 0,
  CONVERT_TEXT_TO_NUMBERS = 1,
  CONVERT_NUMBERS_TO_TEXT = 2,
  CONVERT_UPPER = 3,
  CONVERT_LOWER = 4,
  CONVERT_PROPER = 5
};

// Calls visit(MCell*) for every stored cell of the range's pairs (no cell is created), with
// the writer lock held by the caller and a time slice between cells.  A cell in two pairs is
// visited twice; the workers here are idempotent per cell.
template <typename Visit>
int64_t forEachStoredCell(MModel* m, const MRange* range, Progress* progress, Visit&& visit) {
  int64_t done = 0;
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      int rows = m->store.rowTableLength(l) - 1;
      if (rows > b.r1) rows = b.r1;
      for (int r = b.r0; r <= rows; ++r) {
        int count = m->store.rowCount(r, l);
        if (count <= b.c0) continue;
        int last = count - 1 < b.c1 ? count - 1 : b.c1;
        MCell* row = m->rowFirstCell(r, l);
        for (int c = b.c0; c <= last; ++c) {
          visit(row + c);
          ++done;
          if (progress != nullptr) progress->step(done, true);
          // The clock is looked at every 64 cells (a slice is 40 ticks).
          if ((done & 63) == 0 && m->yieldWriteLock()) row = m->rowFirstCell(r, l);
        }
      }
    }
  }
  return done;
}

// Stored cells of the range, counted for progress of the walks over them.
int64_t storedCellsIn(MModel* m, const MRange* range) {
  int64_t n = 0;
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      int rows = m->store.rowTableLength(l) - 1;
      if (rows > b.r1) rows = b.r1;
      for (int r = b.r0; r <= rows; ++r) {
        int count = m->store.rowCount(r, l);
        if (count <= b.c0) continue;
        int last = count - 1 < b.c1 ? count - 1 : b.c1;
        n += last - b.c0 + 1;
      }
    }
  }
  return n;
}

bool holdsString(const MCell* c) { return !c->hasFormula() && c->getKind() == MCell::KIND_STRING; }
bool holdsNumber(const MCell* c) { return !c->hasFormula() && c->getKind() == MCell::KIND_NUMBER; }

}  // namespace

// ---- Clear and clear special ----

void MModel::clearRange(const MRange* range, MChange* change, MJournal* journal, int handled, MException* error) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  modified = 1;
  const int64_t stored = storedCellsIn(this, range);
  rangeSupport::reserveJournal(journal, stored, 28);
  Progress progress(this, stored, false);
  lock.writeLock();
  forEachStoredCell(this, range, &progress, [&](MCell* c) {
    // A cell without value, formula or format has nothing to clear or to restore.
    if (c->isEmpty()) return;
    rangeSupport::journalCell(this, journal, c);
    c->clear(this);
  });
  lock.writeUnlock();
  progress.finish();
  change->add(range);
  notifyChange(handled, CHANGED_FORMATS | CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES, change, journal);
}

void MModel::clearSpecial(const MRange* range, int kind, MChange* change, MJournal* journal, int handled,
                          MException* error) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  modified = 1;
  Progress progress(this, storedCellsIn(this, range), false);
  lock.writeLock();
  forEachStoredCell(this, range, &progress, [&](MCell* c) {
    bool touch = false;
    switch (kind) {
      case CLEAR_FORMATS: touch = c->getFormat() != 0; break;
      case CLEAR_VALUES: touch = !c->hasFormula() && cellSupport::isFilled(c); break;
      case CLEAR_FORMULAS: touch = c->hasFormula(); break;
      case CLEAR_STRINGS: touch = holdsString(c); break;
      case CLEAR_NUMBERS: touch = holdsNumber(c); break;
      default: break;
    }
    if (!touch) return;
    change->add(&c->address);
    rangeSupport::journalCell(this, journal, c);
    if (kind == CLEAR_FORMATS) {
      c->setFormat(0);
      rangeSupport::formatChanged(c);
    } else {
      c->clearContents(this);
    }
  });
  lock.writeUnlock();
  progress.finish();
  notifyChange(handled,
               kind == CLEAR_FORMATS ? CHANGED_FORMATS | CHANGED_DISPLAY
                                     : CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES,
               change, journal);
}

// ---- Conversions ----

void MModel::convertCells(const MRange* range, int kind, MChange* change, MJournal* journal, int handled,
                          MException* error) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  modified = 1;
  bool formatsChanged = false;
  Progress progress(this, storedCellsIn(this, range), false);
  lock.writeLock();
  forEachStoredCell(this, range, &progress, [&](MCell* c) {
    switch (kind) {
      case CONVERT_TO_VALUES: {
        if (!c->hasFormula()) return;
        change->add(&c->address);
        rangeSupport::journalCell(this, journal, c);
        c->dropFormula(this);
        return;
      }
      case CONVERT_TEXT_TO_NUMBERS: {
        if (!holdsString(c)) return;
        // Only a label that reads wholly as a number becomes one: "12abc" and "abc" stay.
        const char* text = c->getString();
        double value = 0;
        int hint = 0, read = 0;
        if (!isItAnyTypeOfNumber(text, &value, &hint, &read) || static_cast<size_t>(read) != std::strlen(text))
          return;
        change->add(&c->address);
        rangeSupport::journalCell(this, journal, c);
        c->setNumberValue(value);
        const MFormat* f = modelTables::formatAt(this, c->getFormat());
        if (f->code != hint) {
          MFormat g = *f;
          g.code = static_cast<uint16_t>(hint);
          int index = addFormat(&g, journal, 1);
          if (index >= 0 && index != c->getFormat()) {
            c->setFormat(static_cast<uint16_t>(index));
            formatsChanged = true;
          }
        }
        rangeSupport::formatChanged(c);
        return;
      }
      case CONVERT_NUMBERS_TO_TEXT: {
        if (!holdsNumber(c)) return;
        char buffer[MCell::DISPLAY_BUFFER];
        const char* shown = c->getDisplayText(this, buffer, nullptr);
        // A number that shows nothing, or only that its format failed, has no text to keep.
        if (shown == nullptr || *shown == '\0' || std::strcmp(shown, "FormatError") == 0) return;
        char* text = MRequestCopyText(shown);
        change->add(&c->address);
        rangeSupport::journalCell(this, journal, c);
        c->setStringGrab(&text);
        rangeSupport::formatChanged(c);
        return;
      }
      case CONVERT_UPPER:
      case CONVERT_LOWER:
      case CONVERT_PROPER: {
        if (!holdsString(c)) return;
        MString s;
        s.init(c->getString());
        if (kind == CONVERT_UPPER) s.convertToUpper();
        else if (kind == CONVERT_LOWER) s.convertToLower();
        else s.convertToProper();
        char* text = s.getText();
        if (std::strcmp(text, c->getString()) == 0) {
          MFree(text);
          return;
        }
        change->add(&c->address);
        rangeSupport::journalCell(this, journal, c);
        c->setStringGrab(&text);
        rangeSupport::formatChanged(c);
        return;
      }
      default: return;
    }
  });
  lock.writeUnlock();
  progress.finish();
  int mask = CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES;
  if (formatsChanged) mask |= CHANGED_FORMATS;
  notifyChange(handled, mask, change, journal);
}

// ---- Apply a format ----

void MModel::applyFormat(const MRange* range, const MFormat* format, int handled, MChange* change,
                         MJournal* journal, MException* error) {
  if (range == nullptr || format == nullptr || checkEditRange(range, error) != 0) return;
  if (rangeSupport::checkCellCreation(this, range, error) != 0) return;
  modified = 1;
  int64_t n = range->getTotalCells();
  Progress progress(this, n, true);
  rangeSupport::reserveJournal(journal, n, 20);
  if (n > 250) preCreateCells(range, journal);
  rangeSupport::FormatMemo memo;
  lock.writeLock();
  rangeSupport::FormatJournal formats(this, journal);
  rangeSupport::forEachRangeCell(this, range, journal, progress, [&](MCell* c, const moveSupport::Box&) {
    int old = c->getFormat();
    int now = memo.find(old);
    if (now < 0) {
      MFormat merged = *modelTables::formatAt(this, old);
      merged.mergeFormat(*format);
      now = addFormat(&merged, journal, 1);
      if (now < 0) now = old;  // the table could not grow: the cell keeps its format
      memo.keep(old, now);
    }
    if (now == old) return;
    formats.add(c);
    c->setFormat(static_cast<uint16_t>(now));
    rangeSupport::formatChanged(c);
    change->add(&c->address);
  });
  formats.flush();
  lock.writeUnlock();
  progress.finish();
  notifyChange(handled, CHANGED_FORMATS | CHANGED_DISPLAY, change, journal);
}

// ---- File name and layer protection ----

void MModel::setFileName(const char* name, int handled) {
  char* copy = name != nullptr ? MRequestCopyText(name) : nullptr;
  lock.writeLock();
  if (fileName != nullptr) MFree(fileName);
  fileName = copy;
  lock.writeUnlock();
  setNamed(1);
  MChange none;
  notifyChange(handled, CHANGED_SIZES, &none, nullptr);
}

int MModel::setLayerProtectFlag(int layer, int flag, MJournal* journal, MException* error) {
  int code = 0;
  MLayer* l = layerWorkers::layerAt(this, layer);
  if (readOnly != 0) code = MERR_MODEL_READ_ONLY;
  else if (l != nullptr && l->readOnly != 0) code = MERR_LAYER_READ_ONLY;
  if (code != 0) {
    if (error != nullptr) error->setError(code, nullptr);
    return code;
  }
  if (l == nullptr) return 0;
  if (journal != nullptr) {
    journal->beginElement(this, JOURNAL_LAYER_PROTECT);
    journal->writeLong(static_cast<uint32_t>(layer));
    journal->writeLong(static_cast<uint32_t>(l->protection));
    journal->endElement();
  }
  modified = 1;
  lock.writeLock();
  l->protection = flag;
  lock.writeUnlock();
  return 0;
}

// ---- Replay of elements 2, 9, 27 and 28 ----

int replayRangeEditElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind == rangeSupport::JOURNAL_CELL_FORMAT) {
    rangeSupport::replayFormat(m, in, change, other);
    return 1;
  }
  if (kind == rangeSupport::JOURNAL_CELL_FORMAT_RUN) {
    rangeSupport::replayFormatRun(m, in, change, other);
    return 1;
  }
  if (kind == MJournalKind::emptyCellRun) {
    rangeSupport::replayEmptyRun(m, in, change, other);
    return 1;
  }
  if (kind != JOURNAL_LAYER_PROTECT) return 0;
  int layer = static_cast<int32_t>(in->readLong());
  int flag = static_cast<int32_t>(in->readLong());
  if (in->isError()) return 1;
  MLayer* l = layerWorkers::layerAt(m, layer);
  if (l == nullptr) return 1;
  if (other != nullptr) {
    other->beginElement(m, JOURNAL_LAYER_PROTECT);
    other->writeLong(static_cast<uint32_t>(layer));
    other->writeLong(static_cast<uint32_t>(l->protection));
    other->endElement();
  }
  m->lock.writeLock();
  l->protection = flag;
  m->lock.writeUnlock();
  m->modified = 1;
  if (change != nullptr) change->setAll();
  return 1;
}
