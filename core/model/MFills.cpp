// The fill commands: fill down, right and from a base cell (copies of a source cell), and the
// smart fills, which make a series with the formula functions SAME and NEXT: one formula text
// is compiled once and its code copied into every target.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/MException.h"
#include "base/MMemory.h"
#include "formula/FormulaCompiler.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"

using moveSupport::Box;
using rangeSupport::Progress;

namespace {

// The start of the row's cells with the row stored at least to column lastCol (created
// when shorter); null when the row cannot be stored.  The writer lock is held.
MCell* rowThrough(MModel* m, int row, int layer, int lastCol, MJournal* journal) {
  if (m->store.rowCount(row, layer) <= lastCol) {
    MAddress a(row, lastCol, layer);
    if (m->getOrCreateCell(&a, journal, 1) == nullptr) return nullptr;
  }
  return m->rowFirstCell(row, layer);
}

// A source cell copied out of the store: the targets may lie in its own row, whose block
// moves when the row grows.
struct SourceCopy {
  explicit SourceCopy(const MCell* src) {
    cell.initEmpty();
    cell.copyFrom(src, nullptr);
    cell.address = src->address;
  }
  ~SourceCopy() { cell.free(nullptr); }
  SourceCopy(const SourceCopy&) = delete;
  SourceCopy& operator=(const SourceCopy&) = delete;
  MCell cell;
};

// Compiled code that every target takes a copy of.
class SharedCode {
 public:
  SharedCode() = default;
  ~SharedCode() {
    if (code != nullptr) MFree(code);
  }
  SharedCode(const SharedCode&) = delete;
  SharedCode& operator=(const SharedCode&) = delete;
  // Compiles text for the cell; false when it does not compile (then nothing is filled).
  bool compile(MModel* m, const char* text, const MAddress& at) {
    if (code != nullptr) MFree(code);
    code = compileFormula(m, text, at, 0, &length, nullptr, nullptr, nullptr);
    return code != nullptr;
  }
  uint8_t* copy() const {
    auto* c = static_cast<uint8_t*>(MMalloc(length));
    if (c != nullptr) std::memcpy(c, code, static_cast<size_t>(length));
    return c;
  }
  bool valid() const { return code != nullptr; }

 private:
  uint8_t* code = nullptr;
  int length = 0;
};

// "=SAME(<address, every part absolute, layer written>)" for a source with a formula.
void sameText(MModel* m, const MAddress& src, char* out, size_t size) {
  MAddress a(src.row, src.col, src.getLayer());
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  char text[64];
  m->addressToText(&a, text, sizeof text, -1);
  std::snprintf(out, size, "=SAME(%s)", text);
}

// "=NEXT(<address>)" with the address relative, written from layer baseLayer.
void nextText(MModel* m, const MAddress& at, int baseLayer, char* out, size_t size) {
  MAddress a(at.row, at.col, at.getLayer());
  char text[64];
  m->addressToText(&a, text, sizeof text, baseLayer);
  std::snprintf(out, size, "=NEXT(%s)", text);
}

// A target of a smart fill: journaled, given the code, the source's format when it has none.
void takeCode(MModel* m, MCell* t, const SharedCode& code, int sourceFormat, MChange* change, MJournal* journal) {
  rangeSupport::journalCell(m, journal, t);
  t->setFormulaCode(code.copy());
  if (t->getFormat() == 0 && sourceFormat != 0) {
    t->setFormat(static_cast<uint16_t>(sourceFormat));
  }
  rangeSupport::formatChanged(t);
  change->add(&t->address);
}

bool isBoxPair(const MRange* range, int i) {
  MAddress a, b;
  range->getItem(i, a, b);
  return !a.isEmpty() && !b.isEmpty() && !b.sameCell(a);
}

// The shared start of the fills: permission, the bound on new cells, progress and the
// creation of every cell ahead of time.  False when refused.
bool startFill(MModel* m, const MRange* range, MException* error, MJournal* journal, int64_t* cells) {
  if (range == nullptr || m->checkEditRange(range, error) != 0) return false;
  if (rangeSupport::checkCellCreation(m, range, error) != 0) return false;
  m->modified = 1;
  *cells = range->getTotalCells();
  rangeSupport::reserveJournal(journal, *cells, 28);
  if (*cells > 250) m->preCreateCells(range, journal);
  return true;
}

}  // namespace

// ---- Copies of a source cell ----

namespace {

// Fill down (down) or right: per box, the top cell of each column (left cell of each row) is
// copied into the other cells of its column (row).
void fillAlong(MModel* m, bool down, const MRange* range, int handled, MChange* change, MJournal* journal,
               MException* error) {
  int64_t n = 0;
  if (!startFill(m, range, error, journal, &n)) return;
  Progress progress(m, n, false);
  int64_t done = 0;
  m->lock.writeLock();
  for (int i = 0; i < range->getCount(); ++i) {
    Box b;
    if (!isBoxPair(range, i) || !moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      if (down) {
        // Row by row below the top row, each column from the top row's cell: the same copies
        // as column by column, in the order the rows are stored.
        MCell* top = rowThrough(m, b.r0, l, b.c1, journal);
        if (top == nullptr) continue;
        for (int r = b.r0 + 1; r <= b.r1; ++r) {
          MCell* row = rowThrough(m, r, l, b.c1, journal);
          if (row == nullptr) continue;
          top = m->rowFirstCell(b.r0, l);
          for (int c = b.c0; c <= b.c1; ++c) {
            MCell* t = row + c;
            rangeSupport::journalCell(m, journal, t);
            t->copyFrom(top + c, m);
            progress.step(++done, true);
            if ((done & 63) == 0) m->yieldWriteLock();
          }
        }
        MAddress first(b.r0 + 1, b.c0, l), last(b.r1, b.c1, l);
        if (b.r1 > b.r0) {
          change->add(&first);
          change->add(&last);
        }
      } else {
        for (int r = b.r0; r <= b.r1; ++r) {
          MCell* row = rowThrough(m, r, l, b.c1, journal);
          if (row == nullptr) continue;
          for (int c = b.c0 + 1; c <= b.c1; ++c) {
            MCell* t = row + c;
            rangeSupport::journalCell(m, journal, t);
            t->copyFrom(row + b.c0, m);
            progress.step(++done, true);
            if ((done & 63) == 0) m->yieldWriteLock();
          }
        }
        MAddress first(b.r0, b.c0 + 1, l), last(b.r1, b.c1, l);
        if (b.c1 > b.c0) {
          change->add(&first);
          change->add(&last);
        }
      }
    }
  }
  m->lock.writeUnlock();
  progress.finish();
  m->notifyChange(handled, MModel::CHANGED_FORMATS | MModel::CHANGED_CONTENTS | MModel::CHANGED_DISPLAY |
                               MModel::CHANGED_VALUES,
                  change, journal);
}

}  // namespace

void MModel::fillDown(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error) {
  fillAlong(this, true, range, handled, change, journal, error);
}

void MModel::fillRight(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error) {
  fillAlong(this, false, range, handled, change, journal, error);
}

void MModel::fillWithBase(const MAddress* base, const MRange* range, int handled, MChange* change,
                          MJournal* journal, MException* error) {
  if (base == nullptr) return;
  int64_t n = 0;
  if (!startFill(this, range, error, journal, &n)) return;
  Progress progress(this, n, false);
  MAddress at(base->row, base->col, base->getLayer());
  lock.writeLock();
  MCell* b = getOrCreateCell(&at, journal, 1);
  if (b == nullptr) {
    lock.writeUnlock();
    return;
  }
  SourceCopy source(b);
  rangeSupport::forEachRangeCell(this, range, journal, progress, [&](MCell* t, const Box&) {
    if (t->address.sameCell(at)) return;
    change->add(&t->address);
    rangeSupport::journalCell(this, journal, t);
    t->copyFrom(&source.cell, this);
  });
  lock.writeUnlock();
  progress.finish();
  notifyChange(handled, CHANGED_FORMATS | CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES, change, journal);
}

// ---- Smart fills ----

namespace {

// Smart fill down (down) or right: per box, layer and column (row), the top (left) cell is
// the source; below (right of) it every cell gets SAME of the source when it has a formula,
// else NEXT of its neighbour above (left).
void fillSmartAlong(MModel* m, bool down, const MRange* range, int handled, MChange* change, MJournal* journal,
                    MException* error) {
  int64_t n = 0;
  if (!startFill(m, range, error, journal, &n)) return;
  Progress progress(m, n, false);
  int64_t done = 0;
  char text[128];
  m->lock.writeLock();
  for (int i = 0; i < range->getCount(); ++i) {
    Box b;
    if (!isBoxPair(range, i) || !moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      // One code per line (column of a fill down, row of a fill right), compiled from the
      // line's first cell.
      const int lines = down ? b.c1 - b.c0 + 1 : b.r1 - b.r0 + 1;
      std::vector<SharedCode> codes(static_cast<size_t>(lines));
      std::vector<int> formats(static_cast<size_t>(lines), 0);
      for (int k = 0; k < lines; ++k) {
        int r0 = down ? b.r0 : b.r0 + k;
        int c0 = down ? b.c0 + k : b.c0;
        MCell* srcRow = rowThrough(m, r0, l, down ? c0 : b.c1, journal);
        if (srcRow == nullptr) continue;
        const MCell* src = srcRow + c0;
        MAddress srcAt(r0, c0, l);
        if (src->hasFormula()) {
          sameText(m, srcAt, text, sizeof text);
          codes[k].compile(m, text, srcAt);
        } else {
          nextText(m, srcAt, l, text, sizeof text);
          codes[k].compile(m, text, down ? MAddress(r0 + 1, c0, l) : MAddress(r0, c0 + 1, l));
        }
        formats[k] = src->getFormat();
      }
      if (down) {
        // Row by row below the top row, in the order the cells are stored.
        for (int r = b.r0 + 1; r <= b.r1; ++r) {
          MCell* row = rowThrough(m, r, l, b.c1, journal);
          if (row == nullptr) continue;
          for (int k = 0; k < lines; ++k) {
            if (!codes[k].valid()) continue;
            takeCode(m, row + b.c0 + k, codes[k], formats[k], change, journal);
            progress.step(++done, true);
            if ((done & 63) == 0 && m->yieldWriteLock()) row = m->rowFirstCell(r, l);
          }
        }
      } else {
        for (int k = 0; k < lines; ++k) {
          if (!codes[k].valid()) continue;
          const int r = b.r0 + k;
          MCell* row = rowThrough(m, r, l, b.c1, journal);
          if (row == nullptr) continue;
          for (int c = b.c0 + 1; c <= b.c1; ++c) {
            takeCode(m, row + c, codes[k], formats[k], change, journal);
            progress.step(++done, true);
            if ((done & 63) == 0 && m->yieldWriteLock()) row = m->rowFirstCell(r, l);
          }
        }
      }
    }
  }
  m->formulaListDirty = 1;
  m->lock.writeUnlock();
  progress.finish();
  m->notifyChange(handled, MModel::CHANGED_FORMATS | MModel::CHANGED_CONTENTS | MModel::CHANGED_DISPLAY |
                               MModel::CHANGED_VALUES,
                  change, journal);
}

int stepToward(int from, int to) { return from < to ? 1 : (from > to ? -1 : 0); }

}  // namespace

void MModel::fillSmartDown(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error) {
  fillSmartAlong(this, true, range, handled, change, journal, error);
}

void MModel::fillSmartRight(const MRange* range, int handled, MChange* change, MJournal* journal,
                            MException* error) {
  fillSmartAlong(this, false, range, handled, change, journal, error);
}

void MModel::fillSmartWithBase(const MAddress* base, const MRange* range, int handled, MChange* change,
                               MJournal* journal, MException* error) {
  if (base == nullptr || range == nullptr || range->getCount() == 0) return;
  // Only the pair that holds the base is filled (the first when none does).
  MAddress pairMin, pairMax;
  if (range->inWhichRange(base, pairMin, pairMax) < 0) range->getItem(0, pairMin, pairMax);
  MLocalRange pair;
  if (pairMax.isEmpty()) {
    pair.init(&pairMin);
  } else {
    pair.init(&pairMin, &pairMax);
  }
  int64_t n = 0;
  if (!startFill(this, &pair, error, journal, &n)) return;
  Progress progress(this, n, true);
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  const MAddress at(base->row, base->col, base->getLayer());
  char text[128];
  lock.writeLock();
  MCell* b = getOrCreateCell(&at, journal, 1);
  if (b == nullptr) {
    lock.writeUnlock();
    return;
  }
  const bool formulaBase = b->hasFormula();
  const int baseFormat = b->getFormat();

  if (pairMax.isEmpty() || pairMax.sameCell(pairMin)) {
    // One cell: its text is entered as if typed.
    MAddress cell(pairMin.row, pairMin.col, pairMin.getLayer());
    if (!cell.sameCell(at)) {
      if (formulaBase) {
        sameText(this, at, text, sizeof text);
      } else {
        MAddress toward = cell;
        if (cell.row == at.row && cell.col == at.col) {
          toward.setLayer(cell.getLayer() + stepToward(cell.getLayer(), at.getLayer()));
        } else if (cell.row == at.row) {
          toward.setCol(cell.col + stepToward(cell.col, at.col));
        } else {
          toward.setRow(cell.row + stepToward(cell.row, at.row));
        }
        nextText(this, toward, at.getLayer(), text, sizeof text);
      }
      setCellText(&cell, text, 0, -1, err, change, journal, 1);
      MCell* c = findCell(cell);
      if (err->getErrorCode() == 0 && c != nullptr && c->getFormat() == 0 && baseFormat != 0) {
        rangeSupport::journalFormat(this, journal, c);
        c->setFormat(static_cast<uint16_t>(baseFormat));
        rangeSupport::formatChanged(c);
      }
    }
  } else {
    // A box: one code for every cell, or one for each side of the base.
    SharedCode same, above, left, right, below;
    if (formulaBase) {
      sameText(this, at, text, sizeof text);
      same.compile(this, text, at);
    } else {
      nextText(this, at, at.getLayer(), text, sizeof text);
      if (at.row > 0) above.compile(this, text, MAddress(at.row - 1, at.col, at.getLayer()));
      if (at.col > 0) left.compile(this, text, MAddress(at.row, at.col - 1, at.getLayer()));
      if (at.col < theMAXCOL) right.compile(this, text, MAddress(at.row, at.col + 1, at.getLayer()));
      if (at.row < theMAXROW) below.compile(this, text, MAddress(at.row + 1, at.col, at.getLayer()));
    }
    rangeSupport::forEachRangeCell(this, &pair, journal, progress, [&](MCell* t, const Box&) {
      const MAddress& a = t->address;
      if (a.sameCell(at)) return;
      const SharedCode* code = &same;
      if (!formulaBase) {
        if (a.row < at.row) code = &above;
        else if (a.row > at.row) code = &below;
        else if (a.col < at.col) code = &left;
        else if (a.col > at.col) code = &right;
        else return;  // the base's row and column on another layer: no side of the base
      }
      if (code->valid()) takeCode(this, t, *code, baseFormat, change, journal);
    });
  }
  formulaListDirty = 1;
  lock.writeUnlock();
  progress.finish();
  if (err->getErrorCode() != 0 && err != error) return;
  notifyChange(handled, CHANGED_FORMATS | CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES, change, journal);
}
