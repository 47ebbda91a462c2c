// The row store: row tables, row blocks, walkers and the undo primitives of cells.
#include "model/MRowStore.h"

#include <cstring>

#include "base/MMemory.h"
#include "base/MRange.h"
#include "model/MJournal.h"
#include "model/MModel.h"

namespace {

// Records of a block of `capacity` cells: header, cells, trailer.
int blockBytes(int capacity) { return (capacity + 2) * static_cast<int>(sizeof(MCell)); }

// initAt sets up the record at column 0, then the column is replaced by the marker's. Row and
// layer stay real, which nextCell needs: it continues from the address of the trailer.
void initMarker(MCell* m, int row, int layer, uint16_t col) {
  m->initAt(row, 0, layer);
  m->address.col = col;
}

// The upper limits are included, so theMAXCOL itself is a valid column and a full row has
// theMAXCOL + 1 cells.
bool insideSheet(int row, int col, int layer) {
  return row >= 0 && row <= theMAXROW && col >= 0 && col <= theMAXCOL && layer >= 0 && layer <= theMAXLAYER;
}

}  // namespace

// Each layer starts without a row table; getOrCreateCell makes it on first use. A null table goes
// with length 0, and the lookups test just the length. The owner may be null, in which case the
// lock calls do nothing.
MRowStore::MRowStore(MModel* o) : owner(o) {
  for (int i = 0; i < LAYERS; ++i) {
    tables[i] = nullptr;
    tableLength[i] = 0;
  }
}

MRowStore::~MRowStore() { freeAll(); }

// Blocks are raw memory, so each cell must free what it holds before its block goes. The loop ends
// at the count and not at the capacity, because spare records were never initialised. Clearing the
// pointer and the length makes a second call harmless. No lock is taken here.
void MRowStore::freeLayer(int layer) {
  if (layer < 0 || layer >= LAYERS || tables[layer] == nullptr) return;
  for (int r = 0; r < tableLength[layer]; ++r) {
    MCell* b = tables[layer][r];
    if (b == nullptr) continue;
    int count = static_cast<int>(b[0].blockCount());
    for (int c = 1; c <= count; ++c) b[c].free(owner);
    MFree(b);
  }
  MFree(tables[layer]);
  tables[layer] = nullptr;
  tableLength[layer] = 0;
}

void MRowStore::freeAll() {
  for (int l = 0; l < LAYERS; ++l) freeLayer(l);
}

// A row past the end of the table gives null, just like a row inside it that has no block.
MCell* MRowStore::block(int row, int layer) const {
  if (layer < 0 || layer >= LAYERS || row < 0 || row >= tableLength[layer]) return nullptr;
  return tables[layer][row];
}

// Cell n of a row is record n + 1, after the header. A cell left of the last one exists even if
// nothing was put in it. The pointer goes stale when the row's block is reallocated.
MCell* MRowStore::findCell(const MAddress& at) {
  MCell* b = block(at.row, at.getLayer());
  if (b == nullptr || at.col >= b[0].blockCount()) return nullptr;
  return &b[1 + at.col];
}

const MCell* MRowStore::findCell(const MAddress& at) const {
  return const_cast<MRowStore*>(this)->findCell(at);
}

int MRowStore::rowCount(int row, int layer) const {
  MCell* b = block(row, layer);
  return b != nullptr ? static_cast<int>(b[0].blockCount()) : 0;
}

int MRowStore::rowCapacity(int row, int layer) const {
  MCell* b = block(row, layer);
  return b != nullptr ? static_cast<int>(b[0].blockCapacity()) : 0;
}

// Counts table pointers and whole blocks, spare capacity included: a block with room for 10 cells
// adds 12 records. What the cells themselves hold outside the block is not counted.
int64_t MRowStore::memoryBytes() const {
  int64_t total = 0;
  for (int l = 0; l < LAYERS; ++l) {
    if (tables[l] == nullptr) continue;
    total += static_cast<int64_t>(tableLength[l]) * static_cast<int64_t>(sizeof(MCell*));
    for (int r = 0; r < tableLength[l]; ++r)
      if (tables[l][r] != nullptr) total += blockBytes(static_cast<int>(tables[l][r][0].blockCapacity()));
  }
  return total;
}

void MRowStore::lockWrite() {
  if (owner != nullptr) owner->lock.writeLock();
}

void MRowStore::unlockWrite() {
  if (owner != nullptr) owner->lock.writeUnlock();
}

// preCreateCells calls this with the write lock held and between two rows, when tables and blocks
// are complete.
void MRowStore::yieldSlice() {
  if (owner != nullptr) owner->yieldWriteLock();
}

// Returns the cell, making the table, the block and the cells to its left as needed. A cell that
// exists is returned at once, with no journal entry and no change to modified. Pass locked as
// nonzero when the write lock is already held. Creating a cell may move its row, so pointers to
// other cells of that row must be fetched again.
MCell* MRowStore::getOrCreateCell(const MAddress* at, MJournal* journal, int locked) {
  int layer = at->getLayer(), row = at->row, col = at->col;
  if (MCell* c = findCell(*at)) return c;
  // Nothing is ever stored outside the sheet, nor on the marker columns.
  if (!insideSheet(row, col, layer)) return nullptr;

  // Stored only when it changes: the flag is atomic, and a store of it for every one of a
  // million new cells costs more than the cells.  Only the model's thread writes it.
  if (owner != nullptr && owner->modified.load(std::memory_order_relaxed) != 1) owner->modified = 1;
  // Element 0 of the new cell; cells created side by side in a row share one element.
  if (journal != nullptr) journal->noteEmptyCell(owner != nullptr ? owner : journal->getModel(), MAddress(row, col, layer));
  if (!locked) lockWrite();

  // Row table.
  if (tableLength[layer] == 0) {
    // Leaves room for nine more rows: row 5 gives 15 entries, for rows 0 to 14. They are set to
    // null because block takes null to mean a row without cells.
    int n = row + 10;
    tables[layer] = static_cast<MCell**>(MMalloc(n * static_cast<int>(sizeof(MCell*))));
    for (int i = 0; i < n; ++i) tables[layer][i] = nullptr;
    tableLength[layer] = n;
  } else if (tableLength[layer] <= row) {
    int n = tableLength[layer];
    while (n <= row) n *= 2;
    // The length doubles until the row fits: 15 entries and row 40 give 30, then 60. The old
    // pointers are kept, so just the added ones are set to null.
    tables[layer] = static_cast<MCell**>(MRealloc(tables[layer], n * static_cast<int>(sizeof(MCell*))));
    for (int i = tableLength[layer]; i < n; ++i) tables[layer][i] = nullptr;
    tableLength[layer] = n;
  }

  // Row block.
  MCell* b = tables[layer][row];
  if (b == nullptr) {
    // A first block takes exactly what is asked for. Column 3 gives 4 cells in 6 records: header
    // at 0, cells at 1 to 4, trailer at 5.
    int n = col + 1;
    b = static_cast<MCell*>(MMalloc(blockBytes(n)));
    initMarker(&b[0], row, layer, MCell::HEADER_COL);
    for (int c = 0; c < n; ++c) b[1 + c].initAt(row, c, layer);
    b[0].setBlockWords(static_cast<uint32_t>(n), static_cast<uint32_t>(n));
  } else {
    int count = static_cast<int>(b[0].blockCount());
    int capacity = static_cast<int>(b[0].blockCapacity());
    if (capacity <= col) {
      // A row filled cell by cell (a paste, an import, records in order) grows by a quarter
      // at a time, not a cell at a time; a jump to a far column still takes just what it needs.
      const int step = capacity + capacity / 4;
      // With capacity 20, column 20 gives 25 and column 40 gives 41. With capacity 3 the quarter
      // rounds to 0, so column 3 gives 4 through the other side of the choice.
      capacity = col + 1 > step ? col + 1 : step;
      if (capacity > theMAXCOL + 1) capacity = theMAXCOL + 1 > col + 1 ? theMAXCOL + 1 : col + 1;
      b = static_cast<MCell*>(MRealloc(b, blockBytes(capacity)));
    }
    // The first record set here is the old trailer, which becomes an ordinary cell. findCell has
    // already failed, so count is at most col and no existing cell is overwritten.
    for (int c = count; c <= col; ++c) b[1 + c].initAt(row, c, layer);
    b[0].setBlockWords(static_cast<uint32_t>(col + 1), static_cast<uint32_t>(capacity));
  }
  // Has to follow setBlockWords, since it finds its place through the new count. Without a trailer
  // nextCell would run past the last cell.
  initMarker(&b[1 + b[0].blockCount()], row, layer, MCell::TRAILER_COL);
  // Stored again even for an old row, because MRealloc may have moved the block.
  tables[layer][row] = b;

  if (!locked) unlockWrite();
  return findCell(*at);
}

// Takes the write lock once for the whole range and then creates just the last column of each row,
// because that brings the cells to its left with it.
void MRowStore::preCreateCells(const MRange* range, MJournal* journal) {
  lockWrite();
  for (int i = 0; i < range->getCount(); ++i) {
    MAddress first, last;
    range->getItem(i, first, last);
    if (first.isEmpty()) continue;
    if (last.isEmpty() || last.sameCell(first)) {
      yieldSlice();
      getOrCreateCell(&first, journal, 1);
      continue;
    }
    // Puts the corners in order first; with the corners reversed, the loops below would not run.
    sortAddresses(first, last);
    for (int layer = first.getLayer(); layer <= last.getLayer(); ++layer) {
      // Goes from the bottom up so that the first row created sizes the row table for the rest:
      // with last row 99 a new table gets 109 entries at once and need not double.
      for (int row = last.row; row >= first.row; --row) {
        yieldSlice();
        MAddress a(row, last.col, layer);
        getOrCreateCell(&a, journal, 1);
      }
    }
  }
  unlockWrite();
}

// ---- Walkers ----

MCell* MRowStore::rowFirstCell(int row, int layer) {
  // With a count of 0, record 1 would be the trailer, so such a row counts as having no first
  // cell.
  MCell* b = block(row, layer);
  return b != nullptr && b[0].blockCount() > 0 ? &b[1] : nullptr;
}

// Just the row and layer of the address matter, so a trailer's address works as well as a cell's.
MCell* MRowStore::firstCellOfNextRowInLayer(const MAddress* at) {
  int layer = at->getLayer();
  if (layer >= LAYERS) return nullptr;
  for (int r = at->row + 1; r < tableLength[layer]; ++r)
    if (MCell* c = rowFirstCell(r, layer)) return c;
  return nullptr;
}

MCell* MRowStore::firstCellOfLayer(int layer) {
  if (layer < 0 || layer >= LAYERS) return nullptr;
  for (int r = 0; r < tableLength[layer]; ++r)
    if (MCell* c = rowFirstCell(r, layer)) return c;
  return nullptr;
}

// Finishes the current layer before it tries the next ones, which gives the walk its order:
// column, then row, then layer.
MCell* MRowStore::firstCellOfNextRow(const MAddress* at) {
  if (MCell* c = firstCellOfNextRowInLayer(at)) return c;
  for (int l = at->getLayer() + 1; l < LAYERS; ++l)
    if (MCell* c = firstCellOfLayer(l)) return c;
  return nullptr;
}

MCell* MRowStore::firstCell() {
  for (int l = 0; l < LAYERS; ++l)
    if (MCell* c = firstCellOfLayer(l)) return c;
  return nullptr;
}

// c must be a real cell and not a trailer. Existing cells without content are visited too, and
// null marks the end of the store.
MCell* MRowStore::nextCell(MCell* c) {
  MCell* n = c + 1;
  return n->isTrailer() ? firstCellOfNextRow(&n->address) : n;
}

void MRowStore::resetAllSpills() {
  for (MCell* c = firstCell(); c != nullptr; c = nextCell(c)) c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
}

// Resets the spill values as well, because they go with the text that is freed. Takes no lock
// itself.
void MRowStore::resetAllDisplayTexts() {
  for (MCell* c = firstCell(); c != nullptr; c = nextCell(c)) {
    c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
    c->freeDisplayText();
  }
}

// ---- Run ends ----

bool MRowStore::hasData(const MCell* c) {
  return c->hasFormula() || c->getKind() != MCell::KIND_ERROR || c->getErrorCode() != 0;
}

// Steps right while the next cell exists and is used (formula, value or a format other than
// 0); the column part of the result is relative.  The scan never steps onto theMAXCOL.
MAddress MRowStore::endOfUsedRunRight(const MAddress* at) const {
  MAddress r = *at;
  int col = at->col;
  // The starting cell is never tested, so the result is at least the start. A missing cell ends
  // the run just as an empty one does.
  while (col + 1 < theMAXCOL) {
    const MCell* c = findCell(MAddress(at->row, col + 1, at->getLayer()));
    if (c == nullptr || c->isEmpty()) break;
    ++col;
  }
  r.col = static_cast<uint16_t>(col);
  r.setColAbs(false);
  return r;
}

// As endOfUsedRunRight, counting only formula and value.
MAddress MRowStore::endOfDataRight(const MAddress* at) const {
  MAddress r = *at;
  int col = at->col;
  while (col + 1 < theMAXCOL) {
    const MCell* c = findCell(MAddress(at->row, col + 1, at->getLayer()));
    if (c == nullptr || !hasData(c)) break;
    ++col;
  }
  r.col = static_cast<uint16_t>(col);
  r.setColAbs(false);
  return r;
}

// Steps down while the cell below holds a formula or value; never steps onto theMAXROW.
MAddress MRowStore::endOfDataDown(const MAddress* at) const {
  MAddress r = *at;
  int row = at->row;
  // With data in rows 5, 6 and 7 and none in row 8, a start at row 5 gives row 7. A shorter row
  // below has no cell in this column and ends the run.
  while (row + 1 < theMAXROW) {
    const MCell* c = findCell(MAddress(row + 1, at->col, at->getLayer()));
    if (c == nullptr || !hasData(c)) break;
    ++row;
  }
  r.row = row;
  r.setRowAbs(false);
  return r;
}

// ---- Undo primitives ----

void MRowStore::clearCreatedCell(const MAddress* at, MJournal* journal) {
  // The cell is emptied but stays in its block, so the row does not get shorter. Its old content
  // goes to the journal before clear destroys it.
  MCell* c = findCell(*at);
  if (c == nullptr || c->isEmpty()) return;
  if (journal != nullptr) {
    journal->beginElement(owner != nullptr ? owner : journal->getModel(), JOURNAL_CELL);
    c->write(journal);
    journal->endElement();
  }
  lockWrite();
  c->clear(owner);
  unlockWrite();
}

// Overwrites a cell with a saved record and journals what was there first, so that the step can
// itself be reversed. Returns null for an address outside the sheet.
MCell* MRowStore::restoreCell(const MCell* saved, MJournal* journal) {
  lockWrite();
  MCell* c = getOrCreateCell(&saved->address, journal, 1);
  if (c == nullptr) {
    unlockWrite();
    return nullptr;
  }
  if (journal != nullptr) {
    MModel* m = owner != nullptr ? owner : journal->getModel();
    if (!c->isEmpty()) {
      journal->beginElement(m, JOURNAL_CELL);
      c->write(journal);
      journal->endElement();
    } else {
      // Element 0, or a run of them for neighbours restored one after another.
      journal->noteEmptyCell(m, c->address);
    }
  }
  // The record must go on naming its own place in the block, so its address is put back after the
  // copy.
  MAddress keep = c->address;
  c->copyFrom(saved, owner);
  c->address = keep;
  unlockWrite();
  return c;
}

// ---- The formula engine's view ----

namespace {

// The value of a cell record as the formula engine sees it.
inline void valueOf(const MCell* cell, MCellValue& out) {
  // Resets out first, so that nothing from an earlier cell remains. An empty cell reads as CODE
  // with code 0, since its kind is KIND_ERROR.
  out = MCellValue();
  switch (cell->getKind()) {
    case MCell::KIND_ERROR:
      out.kind = MCellValue::CODE;
      out.code = cell->getErrorCode();
      break;
    case MCell::KIND_STRING:
      out.kind = MCellValue::TEXT;
      out.text = cell->getString();
      break;
    case MCell::KIND_NUMBER:
      out.kind = MCellValue::NUMBER;
      out.number = cell->getNumber();
      break;
    case MCell::KIND_ARRAY:
      out.kind = MCellValue::ARRAY;
      out.array = cell->getArray();
      break;
    default: break;
  }
}

}  // namespace

void MRowStore::getCellValue(const MCell* cell, MCellValue& out) { valueOf(cell, out); }

// A missing cell gives null and leaves out as it was, so test the return value before using out.
const MCell* MRowStore::readCell(const MAddress& at, MCellValue& out) const {
  const MCell* c = peekCell(at);
  if (c != nullptr) valueOf(c, out);
  return c;
}

bool MRowStore::isPendingAt(const MAddress& at) const {
  const MCell* c = peekCell(at);
  return c != nullptr && c->isRecalcMarked();
}

// The visitor cannot stop the walk, since the lambda returns true each time. v lives for one call,
// so its address must not be kept.
void MRowStore::walkValues(const MAddress& first, const MAddress& last, ValueVisitor visit,
                           void* context) const {
  walkCells(first, last, [&](const MCell& c, int l, int r, int k) {
    MCellValue v;
    valueOf(&c, v);
    visit(context, v, l, r, k);
    return true;
  });
}

int MRowStore::foldNumbers(const MAddress& first, const MAddress& last, MRangeTotals& totals,
                           bool check) const {
  return foldStoredRange(*this, first, last, totals, check);
}

// Cuts the range down to what is stored: with 4 cells in a row and last column 10, it stops at
// column 3. A layer without a table has length 0, so its last row is -1 and the loop does not run.
// The corners must already be in order. False means that the visitor stopped the walk; an empty
// area gives true.
bool MRowStore::forEachCell(const MAddress& first, const MAddress& last, MFormulaModel::CellVisitor visit,
                            void* context) const {
  int lastLayer = last.getLayer() < LAYERS ? last.getLayer() : LAYERS - 1;
  for (int l = first.getLayer(); l <= lastLayer; ++l) {
    int lastRow = last.row < tableLength[l] ? last.row : tableLength[l] - 1;
    for (int r = first.row < 0 ? 0 : first.row; r <= lastRow; ++r) {
      const MCell* b = tables[l][r];
      if (b == nullptr) continue;
      int count = static_cast<int>(b[0].blockCount());
      int lastCol = last.col < count ? last.col : count - 1;
      for (int c = first.col; c <= lastCol; ++c) {
        const MCell* cell = &b[1 + c];
        if (!visit(context, MAddress(r, c, l), cell)) return false;
      }
    }
  }
  return true;
}
