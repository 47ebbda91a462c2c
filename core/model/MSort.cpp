// Sorting the rows or columns of a block by key cells (request 1067), and the replay of the
// reordering it journals (element 24).
//
// A sort permutes whole cell records: formula, value, format, cached text and spills move
// together, and formulas are not rewritten, so their relative references count from the
// new place.  The journal element keeps, for each row (column) in its old order, its new
// index; replay puts every cell back through the inverse permutation and journals that
// inverse, so undo and redo are the same operation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MRange.h"
#include "model/MCell.h"
#include "model/MJournal.h"
#include "model/MJournalKinds.h"
#include "model/MModel.h"
#include "model/MMoveSupport.h"

using namespace moveSupport;

namespace {

constexpr int ELEMENT_REORDER = MJournalKind::reordering;

void writeReorder(MModel* model, MJournal* journal, const MAddress& first, const MAddress& last, int byColumns,
                  const std::vector<int32_t>& positions) {
  if (journal == nullptr) return;
  journal->beginElement(model, ELEMENT_REORDER);
  first.write(journal);
  last.write(journal);
  journal->writeLong(byColumns ? 1u : 0u);
  journal->writeLong(static_cast<uint32_t>(positions.size()));
  for (int32_t p : positions) journal->writeLong(static_cast<uint32_t>(p));
  journal->endElement();
}

// Moves, in every row (byColumns) or column of every layer of the block, the record at
// relative position i to relative position dest[i].  Every cell of the block is created
// first (not journaled: undoing the reorder needs the cells, not their creation).  Takes the
// writer lock, giving readers a turn at the time slices.
void permute(MModel* model, const Box& b, bool byColumns, const std::vector<int32_t>& dest) {
  int n = static_cast<int>(dest.size());
  std::vector<MCell> aside(static_cast<size_t>(n));
  model->lock.writeLock();
  for (int l = b.l0; l <= b.l1; ++l) {
    for (int r = b.r0; r <= b.r1; ++r) {
      MAddress last(r, b.c1, l);
      model->getOrCreateCell(&last, nullptr, 1);  // creates the row up to the block's last column
    }
    int lines = byColumns ? b.r1 - b.r0 + 1 : b.c1 - b.c0 + 1;
    for (int line = 0; line < lines; ++line) {
      model->yieldWriteLock();
      auto at = [&](int i) {
        return byColumns ? MAddress(b.r0 + line, b.c0 + i, l) : MAddress(b.r0 + i, b.c0 + line, l);
      };
      bool complete = true;
      for (int i = 0; i < n; ++i) {
        const MCell* c = model->findCell(at(i));
        if (c == nullptr) {
          complete = false;  // never: the cells were created above
          break;
        }
        std::memcpy(static_cast<void*>(&aside[static_cast<size_t>(i)]), c, sizeof(MCell));
      }
      if (!complete) continue;
      for (int i = 0; i < n; ++i) {
        MAddress to = at(dest[static_cast<size_t>(i)]);
        MCell* target = model->findCell(to);
        std::memcpy(static_cast<void*>(target), &aside[static_cast<size_t>(i)], sizeof(MCell));
        if (byColumns) {
          target->address.col = to.col;
          target->address.setColAbs(false);
        } else {
          target->address.row = to.row;
          target->address.setRowAbs(false);
        }
      }
    }
    // How far a label reaches depends on its row's neighbours, which have changed: the
    // block's rows are measured again when next drawn.
    for (int r = b.r0; r <= b.r1; ++r)
      for (MCell* c = model->rowFirstCell(r, l); c != nullptr && !c->isTrailer(); ++c)
        c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  }
  model->lock.writeUnlock();
}

// The error of a sort block that is not one real block within one layer, else 0.
int badShape(const MAddress& first, const MAddress& last) {
  if (last.isEmpty() || first.sameCell(last) || first.getLayer() != last.getLayer()) return MERR_BAD_SHAPE;
  return 0;
}

}  // namespace

void MModel::sortRange(const MRange* range, int header, int byColumns, int keyCount, const int32_t* keys,
                       const int32_t* directions, int handled, MChange* change, MJournal* journal,
                       MException* error) {
  if (range == nullptr) return;
  if (checkEditRange(range, error) != 0) return;
  if (keyCount <= 0 || keys == nullptr || directions == nullptr) return;
  MLocalException local;
  MException* e = error != nullptr ? error : &local;
  MAddress first, last;
  if (range->getCount() == 1) range->getItem(0, first, last);
  int err = range->getCount() != 1 || first.isEmpty() ? MERR_BAD_SHAPE : badShape(first, last);
  if (err == 0) {
    sortAddresses(first, last);
    if (header) {
      if (byColumns) {
        first.col = static_cast<uint16_t>(first.col + 1);
        first.setColAbs(false);
      } else {
        first.row += 1;
        first.setRowAbs(false);
      }
      err = badShape(first, last);
    }
  }
  if (err != 0) {
    e->setError(err, nullptr);
    return;
  }
  Box b;
  b.l0 = b.l1 = first.getLayer();
  b.r0 = first.row;
  b.r1 = std::min(last.row, theMAXROW);
  b.c0 = first.col;
  b.c1 = std::min<int>(last.col, theMAXCOL);
  // A layer the workbook does not have holds nothing to sort; creating the block's cells
  // there would leave records where no layer is.
  if (b.r0 < 0 || b.l0 >= layerCount) return;
  int n = byColumns ? b.c1 - b.c0 + 1 : b.r1 - b.r0 + 1;
  if (n < 2 || b.r1 < b.r0 || b.c1 < b.c0) return;

  // Key cells: record i, key k.  Key offsets count from the block's first column (row).
  std::vector<const MCell*> key(static_cast<size_t>(n) * static_cast<size_t>(keyCount), nullptr);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < keyCount; ++k) {
      int64_t row = byColumns ? static_cast<int64_t>(b.r0) + keys[k] : b.r0 + i;
      int64_t col = byColumns ? b.c0 + i : static_cast<int64_t>(b.c0) + keys[k];
      if (row < 0 || row > theMAXROW || col < 0 || col > theMAXCOL) continue;
      key[static_cast<size_t>(i) * static_cast<size_t>(keyCount) + static_cast<size_t>(k)] =
          findCell(MAddress(static_cast<int>(row), static_cast<int>(col), b.l0));
    }
  auto keyOf = [&](int record, int k) {
    return key[static_cast<size_t>(record) * static_cast<size_t>(keyCount) + static_cast<size_t>(k)];
  };

  // Shell sort of the record indexes; records equal on every key are never swapped directly.
  std::vector<int32_t> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = i;
  for (int gap = n / 2; gap > 0; gap /= 2)
    for (int i = gap; i < n; ++i)
      for (int j = i - gap; j >= 0; j -= gap) {
        int c = 0, k = 0;
        for (; k < keyCount; ++k) {
          c = MCell::compare(keyOf(p[static_cast<size_t>(j)], k), keyOf(p[static_cast<size_t>(j + gap)], k));
          if (c != 0) break;
        }
        if (c == 0 || c != directions[k]) break;
        std::swap(p[static_cast<size_t>(j)], p[static_cast<size_t>(j + gap)]);
      }
  std::vector<int32_t> q(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) q[static_cast<size_t>(p[static_cast<size_t>(i)])] = i;

  writeReorder(this, journal, first, last, byColumns, q);
  modified = 1;
  // Formulas change places: the recalculation order is built again.
  formulaListDirty = 1;
  permute(this, b, byColumns != 0, q);
  if (change != nullptr) {
    change->add(&first);
    change->add(&last);
  }
  notifyChange(handled, CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS, change, journal);
}

int MModel::replayReorder(int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind != ELEMENT_REORDER) return 0;
  MAddress first, last;
  first.read(in);
  last.read(in);
  bool byColumns = in->readLong() != 0;
  uint32_t count = in->readLong();
  if (in->isError() || first.isEmpty() || last.isEmpty() || count > 0x10000) return 1;
  Box b;
  b.l0 = std::min(first.getLayer(), last.getLayer());
  b.l1 = std::max(first.getLayer(), last.getLayer());
  b.r0 = std::min(first.row, last.row);
  b.r1 = std::max(first.row, last.row);
  b.c0 = std::min<int>(first.col, last.col);
  b.c1 = std::max<int>(first.col, last.col);
  int n = byColumns ? b.c1 - b.c0 + 1 : b.r1 - b.r0 + 1;
  // A damaged element (a block off the sheet, positions that are not a permutation of the
  // block's rows or columns) restores nothing.
  if (b.r0 < 0 || b.r1 > theMAXROW || b.c1 > theMAXCOL || b.l1 > theMAXLAYER || static_cast<uint32_t>(n) != count)
    return 1;
  std::vector<int32_t> positions(count), inverse(count, -1);
  for (uint32_t k = 0; k < count; ++k) positions[k] = static_cast<int32_t>(in->readLong());
  if (in->isError()) return 1;
  for (uint32_t k = 0; k < count; ++k) {
    int32_t at = positions[k];
    if (at < 0 || static_cast<uint32_t>(at) >= count || inverse[static_cast<size_t>(at)] != -1) return 1;
    inverse[static_cast<size_t>(at)] = static_cast<int32_t>(k);
  }
  // The cell now at positions[k] goes back to k.
  writeReorder(this, other, first, last, byColumns, inverse);
  permute(this, b, byColumns, inverse);
  formulaListDirty = 1;
  if (change != nullptr) {
    MRange block = boxRange(b);
    change->add(&block);
    block._free();
  }
  return 1;
}
