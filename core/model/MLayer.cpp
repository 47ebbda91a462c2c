/*
 * Builds, serialises, resizes and replays changes to one layer record, leaving item sizes and
 * hidden flags to two rulers. The stream forms of init and read share one record reader; they
 * differ in whether old contents are freed first and whether a read-only word is expected. The
 * size setters funnel into one routine that wraps a ruler change in a journal element, and doUndo
 * later consumes that same layout. The code does not lock the model around changes to the layer
 * itself, so that duty lies with the caller.
 */
#include "model/MLayer.h"

#include <cstring>

#include "base/MAddress.h"
#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "draw/MFont.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"

namespace {
// Row indexes run from 0 to theMAXROW, so the largest extent is theMAXROW + 1. A negative count
// becomes 0.
int limitRows(int64_t n) {
  if (n > theMAXROW) return theMAXROW + 1;
  return n < 0 ? 0 : static_cast<int>(n);
}
int limitCols(int64_t n) {
  if (n > theMAXCOL) return theMAXCOL + 1;
  return n < 0 ? 0 : static_cast<int>(n);
}

// Counts one hidden item per run and stops at the first run at or past n, so it depends on runs
// being in ascending item order with one item each.
int countHiddenBelow(const MRuler& r, int n) {
  int hidden = 0;
  for (int i = 0; i < r.count && r.runs[i].item < n; ++i)
    if (r.runs[i].isHidden()) ++hidden;
  return hidden;
}

// Item 0 is not tested: it is the fallback answer, also for an empty extent or when all later
// items are hidden.
int lastVisible(const MRuler& r, int extent) {
  for (int i = extent - 1; i > 0; --i)
    if (!r.isHidden(i)) return i;
  return 0;
}

// Walks forward n visible items from item 0, stopping at the last visible one. With items 1 and 2
// hidden in an extent of 10, n = 1 steps to item 1, skips to 3 and returns 3.
int ofVisibleIndex(const MRuler& r, int extent, int n) {
  int last = lastVisible(r, extent);
  if (n <= 0 || last <= 0) return 0;
  int item = 0;
  for (int k = 0; k < n && item < last; ++k) {
    ++item;
    while (item < last && r.isHidden(item)) ++item;
  }
  return item;
}
}  // namespace

// Overwrites the fields without freeing them, so the target may be raw memory; on a layer in use,
// call free() first or its name and runs leak.
void MLayer::init(MModel* owner) {
  color0.init(DEFAULT_BACKGROUND);
  color1.init(DEFAULT_GREY);
  color2.init(DEFAULT_GREY);
  color3.init(DEFAULT_GREY);
  model = owner;
  MFont bold;
  bold.init("14.Helvetica");
  bold.makeBold(1);
  font = 1;
  int fontSize = MFont::DEFAULT_SIZE;
  if (owner != nullptr) {
    // Only an append takes the writer lock; the caller must not hold it.
    int index = modelTables::addFont(owner, &bold, nullptr, 0);
    if (index >= 0) font = index;
    if (owner->fontTable.entries != nullptr && owner->fontTable.count > 0) fontSize = owner->fontTable.entries[0].size;
  }
  showGrid = 1;
  name = nullptr;
  protection = 0;
  readOnly = 0;
  colRuler.init(DEFAULT_COLUMN_WIDTH);
  rowRuler.init(fontSize + 6);
  // Preset so both values are defined even if the host leaves them untouched.
  int r = 32, c = 32;
  modelHost::getDefaultLayerSize(&r, &c);
  rows = limitRows(r);
  cols = limitCols(c);
}

void MLayer::init(MModel* owner, MStream* s) {
  model = owner;
  readRecord(s, true);
}

void MLayer::initOld(MModel* owner, MStream* s) {
  model = owner;
  readRecord(s, false);
}

// For a layer that already holds contents: unlike the stream init, it releases the name and runs
// before they are overwritten.
void MLayer::read(MStream* s) {
  free();
  readRecord(s, true);
}

void MLayer::readOld(MStream* s) {
  free();
  readRecord(s, false);
}

// Does not check the stream for errors. The caller tests isError() afterwards and must still free
// the layer if it drops it.
void MLayer::readRecord(MStream* s, bool withReadOnly) {
  color0.read(s);
  color3.read(s);
  color1.read(s);
  color2.read(s);
  font = static_cast<int32_t>(s->readLong());
  showGrid = static_cast<int32_t>(s->readLong());
  name = static_cast<char*>(s->readPtr());
  protection = static_cast<int32_t>(s->readLong());
  // The cast restores the sign before limiting: a stored 0xFFFFFFFF reads as -1 and gives 0 rows,
  // not the maximum.
  rows = limitRows(static_cast<int32_t>(s->readLong()));
  cols = limitCols(static_cast<int32_t>(s->readLong()));
  readOnly = withReadOnly ? static_cast<int32_t>(s->readLong()) : 0;
  colRuler.init(s);
  rowRuler.init(s);
}

void MLayer::write(MStream* s) const {
  color0.write(s);
  color3.write(s);
  color1.write(s);
  color2.write(s);
  s->writeLong(static_cast<uint32_t>(font));
  s->writeLong(static_cast<uint32_t>(showGrid));
  s->writeString(name);
  s->writeLong(static_cast<uint32_t>(protection));
  s->writeLong(static_cast<uint32_t>(rows));
  s->writeLong(static_cast<uint32_t>(cols));
  // Written unconditionally, so the output must be read back with read() or the stream init, not
  // with the older-record forms.
  s->writeLong(static_cast<uint32_t>(readOnly));
  colRuler.write(s);
  rowRuler.write(s);
}

// Clearing the name keeps a second free() or a later setName() from releasing the same block
// twice. Colours, flags and extent keep their values.
void MLayer::free() {
  MFree(name);
  name = nullptr;
  colRuler.free();
  rowRuler.free();
}

int MLayer::getColSize(int col) const { return col < 0 || col >= cols ? 0 : colRuler.sizeOf(col); }

int MLayer::getRowSize(int row) const { return row < 0 || row >= rows ? 0 : rowRuler.sizeOf(row); }

// Only the end item is held to the extent; the start item goes to the ruler as given.
int MLayer::getColStart(int from, int to) const { return colRuler.startOf(from, to > cols ? cols : to); }

int MLayer::getRowStart(int from, int to) const { return rowRuler.startOf(from, to > rows ? rows : to); }

// Found by address, so a layer outside the array, such as a local one being built, also gets 0.
// The result alone does not prove that the layer is the first.
int MLayer::indexInModel() const {
  if (model == nullptr || model->layers == nullptr) return 0;
  const MLayer* first = model->layers;
  if (this < first || this >= first + model->layerCount) return 0;
  return static_cast<int>(this - first);
}

void MLayer::setSize(MRuler& ruler, int rulerNumber, int item, int size, MJournal* journal, MChange* change,
                     bool restart) {
  // The ruler ignores such items; an element without its operation must not be left behind.
  if (item < 0 || item > MRuler::MAX_ITEM) return;
  if (journal != nullptr) {
    journal->beginElement(model, SIZES_ELEMENT);
    journal->writeLong(static_cast<uint32_t>(indexInModel()));
    journal->writeLong(static_cast<uint32_t>(rulerNumber));
  }
  // Runs between beginElement and endElement so that what the ruler journals lands inside the
  // element, after the layer index and ruler number.
  ruler.setSize(item, size, journal, change, restart);
  if (journal != nullptr) journal->endElement();
}

// The range is cut to valid items first: -3 to 2 sets items 0, 1 and 2 and journals three
// elements. Passing false for restart leaves the starts stale during the loop, so the final
// recalcStarts is required.
void MLayer::setSizes(MRuler& ruler, int rulerNumber, int first, int last, int size, MJournal* journal,
                      MChange* change) {
  if (first < 0) first = 0;
  if (last > MRuler::MAX_ITEM) last = MRuler::MAX_ITEM;
  if (first > last) return;
  for (int item = first; item <= last; ++item) setSize(ruler, rulerNumber, item, size, journal, change, false);
  ruler.recalcStarts();
}

void MLayer::setColSizes(int first, int last, int size, MJournal* journal, MChange* change) {
  setSizes(colRuler, COLUMN_RULER, first, last, size, journal, change);
}

void MLayer::setRowSizes(int first, int last, int size, MJournal* journal, MChange* change) {
  setSizes(rowRuler, ROW_RULER, first, last, size, journal, change);
}

void MLayer::setColSize(int col, int size, MJournal* journal, MChange* change) {
  setSize(colRuler, COLUMN_RULER, col, size, journal, change);
}

void MLayer::setRowSize(int row, int size, MJournal* journal, MChange* change) {
  setSize(rowRuler, ROW_RULER, row, size, journal, change);
}

void MLayer::setDefaultSizes(int colWidth, int rowHeight) {
  colRuler.setDefaultSize(colWidth);
  rowRuler.setDefaultSize(rowHeight);
}

void MLayer::getDefaultSizes(int* colWidth, int* rowHeight) const {
  if (colWidth != nullptr) *colWidth = colRuler.defaultSize;
  if (rowHeight != nullptr) *rowHeight = rowRuler.defaultSize;
}

void MLayer::setColor(int index, MColor color) {
  switch (index) {
    case 0: color0 = color; break;
    case 1: color1 = color; break;
    case 2: color2 = color; break;
    case 3: color3 = color; break;
    default: break;
  }
}

MColor MLayer::getColor(int index) const {
  switch (index) {
    case 1: return color1;
    case 2: return color2;
    case 3: return color3;
    default: return color0;
  }
}

void MLayer::setName(const char* text) {
  // Copied before the old name is freed, so text may point into the layer's current name.
  char* copy = text != nullptr && *text != '\0' ? copyOfString(text) : nullptr;
  MFree(name);
  name = copy;
}

// n counts items, hidden ones included, and is not held to the extent. With two hidden rows below
// 10, n = 10 gives 8.
int MLayer::visibleRowsBefore(int n) const { return n <= 0 ? 0 : n - countHiddenBelow(rowRuler, n); }

int MLayer::visibleColsBefore(int n) const { return n <= 0 ? 0 : n - countHiddenBelow(colRuler, n); }

int MLayer::rowOfVisibleIndex(int n) const { return ofVisibleIndex(rowRuler, rows, n); }

int MLayer::colOfVisibleIndex(int n) const { return ofVisibleIndex(colRuler, cols, n); }

int MLayer::lastVisibleRow() const { return lastVisible(rowRuler, rows); }

int MLayer::lastVisibleCol() const { return lastVisible(colRuler, cols); }

void MLayer::getVisibleSize(int* visibleRows, int* visibleCols) const {
  if (visibleRows != nullptr) *visibleRows = rows - countHiddenBelow(rowRuler, rows);
  if (visibleCols != nullptr) *visibleCols = cols - countHiddenBelow(colRuler, cols);
}

// The caller has already read the layer index, so the ruler number comes next. A failed read
// returns before anything is written to the other journal, leaving no half-made element there.
void MLayer::doUndo(int kind, MJournal* from, MJournal* other, MChange* change) {
  uint32_t which = from->readLong();
  if (from->isError()) return;
  // Any number other than COLUMN_RULER selects the rows, and the inverse element below is written
  // with the same choice.
  MRuler& ruler = which == COLUMN_RULER ? colRuler : rowRuler;
  if (other != nullptr) {
    other->beginElement(model, SIZES_ELEMENT);
    other->writeLong(static_cast<uint32_t>(indexInModel()));
    other->writeLong(which == COLUMN_RULER ? COLUMN_RULER : ROW_RULER);
  }
  ruler.doUndo(kind, from, other, change);
  if (other != nullptr) other->endElement();
}
