// MRowStore: the sparse cell store of one workbook.
//
// For each of the 702 layers a row table (an array of row-block pointers indexed by row,
// null where a row has no block), and for each stored row one contiguous block:
//   header record | cells of columns 0 .. count-1 | trailer record | spare capacity
// all MCell-sized.  Header and trailer carry the row's layer and row with the column words
// MCell::HEADER_COL and MCell::TRAILER_COL, so a walk that reaches the trailer knows where
// to continue.  A row only grows, to exactly the column it needs; a row table starts with
// row + 10 entries and doubles until it holds the row.
//
// Lookups are three bounded indexings (layer, row, column).  Structural changes happen under
// the owning model's writer lock (taken here unless the caller says it holds it); readers on
// other threads hold the reader lock while they look cells up.  Pointers to cells stay valid
// until the next creation in the same row.
//
// Memory: a cell costs sizeof(MCell) = 28 bytes in its block; a row adds two marker records
// (56 bytes) and one 8-byte row-table entry.
//
// What MModel calls (the model keeps one MRowStore, `store`, built with itself as owner; the
// store frees every block when destroyed):
//   getOrCreateCell / findCell, the walkers, preCreateCells, the run ends, resetAllSpills
//   (from resetSpills), resetAllDisplayTexts, clearCreatedCell (replay of journal kind 0)
//   and restoreCell (replay of kind 1, the saved cell read with MCell::readCurrent), and
//   findCell / getCellValue / isCellPending / forEachCell for its MFormulaModel side.
// With a null owner (tests, scratch stores) no lock is taken and no model flag is set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MAddress.h"
#include "formula/MFormulaModel.h"
#include "formula/MRowWalk.h"
#include "model/MCell.h"
#include "model/MJournalKinds.h"

class MJournal;
class MModel;
class MRange;

class MRowStore final : public MRowWalkView {
 public:
  using Cell = MCell;
  enum { LAYERS = 702 };
  // Journal element kinds written by the store.
  enum { JOURNAL_CELL_CREATED = MJournalKind::cellCreated, JOURNAL_CELL = MJournalKind::cell };

  explicit MRowStore(MModel* owner);
  ~MRowStore() override;
  MRowStore(const MRowStore&) = delete;
  MRowStore& operator=(const MRowStore&) = delete;

  // Frees every cell, block and table.
  void freeAll();
  // Frees every cell of one layer and its table (the layer then has no stored rows).
  void freeLayer(int layer);

  // The cell at the address (flags ignored), or null when none is stored.
  MCell* findCell(const MAddress& at);
  const MCell* findCell(const MAddress& at) const;
  // A hint that the record at the address is read soon: its load is started (nothing else).
  void prefetchCell(const MAddress& at) const {
    if (const MCell* c = findCell(at)) __builtin_prefetch(c);
  }
  // The cell at the address, creating the row table, the row block and every cell of the
  // row up to the column when missing; a creation writes journal element 0 when a journal
  // is given.  locked = 1: the caller holds the owner's writer lock.  Null for an address
  // outside the sheet (layer above 701, row outside 0..theMAXROW, column above theMAXCOL).
  MCell* getOrCreateCell(const MAddress* at, MJournal* journal, int locked);
  // Creates every cell of the range bottom-up, rightmost cell of each row first, under the
  // writer lock, giving readers a time slice every 40 ticks.
  void preCreateCells(const MRange* range, MJournal* journal);

  // ---- Walkers ----
  MCell* rowFirstCell(int row, int layer);
  MCell* firstCellOfLayer(int layer);
  MCell* firstCellOfNextRowInLayer(const MAddress* at);
  MCell* firstCellOfNextRow(const MAddress* at);
  MCell* firstCell();
  // The whole-store walk's step: the next cell in the row, else the first cell of the next
  // stored row (later layers too); null at the end.
  MCell* nextCell(MCell* c);

  void resetAllSpills();
  void resetAllDisplayTexts();

  // ---- Run ends (see the header of each in the .cpp) ----
  MAddress endOfUsedRunRight(const MAddress* at) const;
  MAddress endOfDataRight(const MAddress* at) const;
  MAddress endOfDataDown(const MAddress* at) const;

  // ---- Undo primitives ----
  void clearCreatedCell(const MAddress* at, MJournal* journal);
  MCell* restoreCell(const MCell* saved, MJournal* journal);

  // ---- The formula engine's view ----
  static void getCellValue(const MCell* cell, MCellValue& out);
  static bool isCellPending(const MCell* cell) { return cell->isRecalcMarked(); }
  bool forEachCell(const MAddress& first, const MAddress& last, MFormulaModel::CellVisitor visit,
                   void* context) const;

  // ---- The formula engine's row-walk view (formula/MRowWalk.h) ----
  const MCell* readCell(const MAddress& at, MCellValue& out) const override;
  bool isPendingAt(const MAddress& at) const override;
  void walkValues(const MAddress& first, const MAddress& last, ValueVisitor visit,
                  void* context) const override;
  int foldNumbers(const MAddress& first, const MAddress& last, MRangeTotals& totals,
                  bool check) const override;

  // ---- Inline reads ----
  // The view's calls are built on these, so that a range of 20,000 cells costs one call and
  // a loop over the row tables rather than a call per cell.
  // The cell at a resolved address (flags ignored) or null, as findCell.
  const MCell* peekCell(const MAddress& at) const {
    int layer = at.getLayer();
    if (layer >= LAYERS || at.row < 0 || at.row >= tableLength[layer]) return nullptr;
    const MCell* b = tables[layer][at.row];
    if (b == nullptr || at.col >= b[0].blockCount()) return nullptr;
    return &b[1 + at.col];
  }
  // Calls visit(const MCell& cell, int layer, int row, int col) for every stored cell in the
  // box, in forEachCell's order (first and last resolved and normalised); visit returns false
  // to stop the walk, which then returns false.
  template <typename Visit>
  bool walkCells(const MAddress& first, const MAddress& last, Visit&& visit) const {
    // The bounds in locals: visit may call out, and the box must not be read again from
    // memory for every row.
    const int lastLayer = last.getLayer() < LAYERS ? last.getLayer() : LAYERS - 1;
    const int firstRow = first.row < 0 ? 0 : first.row;
    const int firstCol = first.col;
    const int lastColWanted = last.col;
    const int lastRowWanted = last.row;
    for (int l = first.getLayer(); l <= lastLayer; ++l) {
      MCell* const* table = tables[l];
      const int lastRow = lastRowWanted < tableLength[l] ? lastRowWanted : tableLength[l] - 1;
      for (int r = firstRow; r <= lastRow; ++r) {
        const MCell* b = table[r];
        if (b == nullptr) continue;
        const int count = static_cast<int>(b[0].blockCount());
        const int lastCol = lastColWanted < count ? lastColWanted : count - 1;
        for (int c = firstCol; c <= lastCol; ++c)
          if (!visit(b[1 + c], l, r, c)) return false;
      }
    }
    return true;
  }
  // A walk of the same box and order that can stop at a cell and go on from it: take(const
  // MCell&) is called for the cells from pos on while it returns true.  When it returns false
  // pos is left on that cell and the result is true; at the end of the box the result is
  // false.  pos starts as the box's first cell (row at least 0); to go on past the cell it
  // stopped at, the caller adds 1 to pos.col.  Meant for a take that makes no calls, so that
  // the loop keeps its state in registers, with the rare cells handled by the caller.
  struct WalkPosition {
    int layer, row, col;
  };
  template <typename Take>
  bool scanCells(WalkPosition& pos, const MAddress& first, const MAddress& last, Take&& take) const {
    const int lastLayer = last.getLayer() < LAYERS ? last.getLayer() : LAYERS - 1;
    const int firstRow = first.row < 0 ? 0 : first.row;
    const int firstCol = first.col;
    const int lastColWanted = last.col;
    const int lastRowWanted = last.row;
    int l = pos.layer, r = pos.row, from = pos.col;
    for (; l <= lastLayer; ++l, r = firstRow, from = firstCol) {
      MCell* const* table = tables[l];
      const int lastRow = lastRowWanted < tableLength[l] ? lastRowWanted : tableLength[l] - 1;
      if (firstCol == lastColWanted) {
        // One column, the common case of a running total: one bounds test and one cell a row.
        if (from > firstCol) ++r;  // the caller went on past this row's cell
        const MCell* const* rowAt = table + r;
        if (firstCol == 0) {
          // Every row block holds at least one cell, so the first column needs no look at
          // the block's header: one cache line a row instead of up to two.
          for (; r <= lastRow; ++r, ++rowAt) {
            const MCell* b = *rowAt;
            if (b != nullptr && !take(b[1])) [[unlikely]] break;
          }
        } else {
          for (; r <= lastRow; ++r, ++rowAt) {
            const MCell* b = *rowAt;
            if (b != nullptr && firstCol < static_cast<int>(b[0].blockCount()) && !take(b[1 + firstCol])) [[unlikely]]
              break;
          }
        }
        if (r <= lastRow) {
          pos.layer = l;
          pos.row = r;
          pos.col = firstCol;
          return true;
        }
        continue;
      }
      for (; r <= lastRow; ++r, from = firstCol) {
        const MCell* b = table[r];
        if (b == nullptr) continue;
        const int count = static_cast<int>(b[0].blockCount());
        const int lastCol = lastColWanted < count ? lastColWanted : count - 1;
        for (int c = from; c <= lastCol; ++c) {
          if (!take(b[1 + c])) {
            pos.layer = l;
            pos.row = r;
            pos.col = c;
            return true;
          }
        }
      }
    }
    return false;
  }

  // Whether a cell of the box carries the recalculation's pending flag.
  bool anyPending(const MAddress& first, const MAddress& last) const override {
    return !walkCells(first, last, [](const MCell& c, int, int, int) { return !c.isRecalcMarked(); });
  }

  // ---- Inspection ----
  int rowTableLength(int layer) const { return layer >= 0 && layer < LAYERS ? tableLength[layer] : 0; }
  // Cells stored in the row (0 when none), and the block's capacity.
  int rowCount(int row, int layer) const;
  int rowCapacity(int row, int layer) const;
  // Bytes held by tables and blocks (cells' own texts, arrays and side slots not included).
  int64_t memoryBytes() const;

 private:
  MCell* block(int row, int layer) const;
  void lockWrite();
  void unlockWrite();
  void yieldSlice();
  static bool hasData(const MCell* c);

  MModel* owner;
  MCell** tables[LAYERS];
  int32_t tableLength[LAYERS];
};
