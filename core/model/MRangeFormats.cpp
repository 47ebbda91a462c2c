// Sizes, fonts and borders over ranges: column widths and row heights set (1034, 1035) or
// fitted to the cells (1077, 1076), a range's font (1033), face and size (1062), style (1063)
// and the borders of a selection (1059).
//
// Cell formats are shared records of the format table, so a change of font or borders builds
// the changed format, merges it into the table and points the cell at it.  Each distinct old
// format is worked out once per request, so that making a million cells bold costs a table
// lookup per cell.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/MException.h"
#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "model/MCellSupport.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"

using moveSupport::Box;
using rangeSupport::Progress;

namespace {

constexpr int kMaxRowHeight = 400;
constexpr int kMaxColWidth = 600;
constexpr int kMargin = 6;

// ---- Sizes ----

// Sets every row (column) of each pair to size, per layer under the writer lock.
void setSizes(MModel* m, bool rows, const MRange* range, int size, MChange* change, MJournal* journal) {
  for (int i = 0; i < range->getCount(); ++i) {
    Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      MLayer* layer = layerWorkers::layerAt(m, l);
      if (layer == nullptr) continue;
      m->lock.writeLock();
      // The ruler works out its starts once per pair.
      if (rows) {
        layer->setRowSizes(b.r0, b.r1, size, journal, change);
      } else {
        layer->setColSizes(b.c0, b.c1, size, journal, change);
      }
      m->lock.writeUnlock();
    }
  }
}

void sizeRequest(MModel* m, bool rows, const MRange* range, int size, int handled, MChange* change,
                 MJournal* journal, MException* error) {
  if (range == nullptr || m->checkEditRange(range, error) != 0) return;
  m->modified = 1;
  int limit = rows ? kMaxRowHeight : kMaxColWidth;
  if (size > limit) size = limit;
  setSizes(m, rows, range, size, change, journal);
  change->setAll();
  m->notifyChange(handled, MModel::CHANGED_FORMATS | MModel::CHANGED_SIZES, change, journal);
}

// The range a fit works on: the given one, or the selection's current cell.
MLocalRange fitRange(const MRange* range, const MSelection* selection) {
  MLocalRange r;
  if (range != nullptr && range->getCount() > 0) {
    r = MLocalRange(*range);
  } else if (selection != nullptr && !selection->current.isEmpty()) {
    r.init(&selection->current);
  }
  return r;
}

const MFont* fontOf(MModel* m, const MCell* c) {
  return modelTables::fontAt(m, cellSupport::formatOfCell(c, m)->fontIndex);
}

bool wraps(MModel* m, const MCell* c) { return (cellSupport::formatOfCell(c, m)->attributes & MFormat::WRAP) != 0; }

// ---- Fonts ----

// The index of the format `old` with its font changed by edit (MFont&), merged into the
// tables; old itself when the font does not change.
template <typename Edit>
int withFont(MModel* m, int old, MJournal* journal, Edit&& edit) {
  MFormat f = *modelTables::formatAt(m, old);
  MFont font = *modelTables::fontAt(m, f.fontIndex);
  edit(font);
  int fi = m->addFont(&font, journal, 1);
  if (fi < 0 || fi == f.fontIndex) return old;
  f.fontIndex = static_cast<uint16_t>(fi);
  int index = m->addFormat(&f, journal, 1);
  return index >= 0 ? index : old;
}

// Points every cell of the range at newIndex(old index, cell, box) (created, journaled as
// element 9 when the index changes); notifies formats and redisplay.
template <typename NewIndex>
void restyle(MModel* m, const MRange* range, int handled, MChange* change, MJournal* journal, int mask,
             NewIndex&& newIndex) {
  m->modified = 1;
  int64_t n = range->getTotalCells();
  Progress progress(m, n, false);
  rangeSupport::reserveJournal(journal, n, 20);
  if (n > 250) m->preCreateCells(range, journal);
  m->lock.writeLock();
  rangeSupport::FormatJournal formats(m, journal);
  rangeSupport::forEachRangeCell(m, range, journal, progress, [&](MCell* c, const Box& box) {
    int old = c->getFormat();
    int now = newIndex(old, c, box);
    if (now == old) return;
    formats.add(c);
    c->setFormat(static_cast<uint16_t>(now));
    rangeSupport::formatChanged(c);
    change->add(&c->address);
  });
  formats.flush();
  m->lock.writeUnlock();
  progress.finish();
  m->notifyChange(handled, mask, change, journal);
}

// Style -1 (smaller) and -2 (larger).
int smaller(int size) { return size <= 4 ? size : (size < 20 ? size - 1 : size - size / 8); }
int larger(int size) { return size < 20 ? size + 1 : size + size / 8; }

// ---- Borders ----

// Sides in the attribute word: two bits each, left 0-1, right 2-3, top 4-5, bottom 6-7.
enum { LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3 };

int sideStyle(uint32_t attributes, int side) { return static_cast<int>((attributes >> (2 * side)) & 3); }

void setSide(MFormat& f, int side, int style) {
  f.attributes = (f.attributes & ~(3u << (2 * side))) | (static_cast<uint32_t>(style & 3) << (2 * side));
  static const uint32_t borderBits[4] = {MFormat::SET_LEFT_BORDER, MFormat::SET_RIGHT_BORDER,
                                          MFormat::SET_TOP_BORDER, MFormat::SET_BOTTOM_BORDER};
  static const uint32_t colourBits[4] = {MFormat::SET_LEFT_COLOR, MFormat::SET_RIGHT_COLOR, MFormat::SET_TOP_COLOR,
                                          MFormat::SET_BOTTOM_COLOR};
  f.setMask |= borderBits[side];
  if (style != 0) {
    MColor colour = f.textColor;
    switch (side) {
      case LEFT: f.leftColor = colour; break;
      case RIGHT: f.rightColor = colour; break;
      case TOP: f.topColor = colour; break;
      default: f.bottomColor = colour; break;
    }
    f.setMask |= colourBits[side];
  }
}

// Mode 0: each side by its own code: 0-3 set, 4 leave, 5-7 set code - 4 where a border is.
void applyCodes(MFormat& f, const int codes[4]) {
  for (int side = 0; side < 4; ++side) {
    int c = codes[side];
    if (c == 4) continue;
    if (c >= 5) {
      if (sideStyle(f.attributes, side) == 0) continue;
      c -= 4;
    }
    setSide(f, side, c);
  }
}

// Which sides a cell of a block gets in modes 1 (outline) and 2 (every line).
unsigned blockSides(int mode, const MAddress& a, const Box& b, bool single) {
  unsigned sides = 0;
  if (single) return 0xF;
  if (mode == 1) {
    if (a.row == b.r0) sides |= 1u << TOP;
    if (a.row == b.r1) sides |= 1u << BOTTOM;
    if (a.col == b.c0) sides |= 1u << LEFT;
    if (a.col == b.c1) sides |= 1u << RIGHT;
  } else {
    sides = (1u << RIGHT) | (1u << BOTTOM);
    if (a.col == b.c0) sides |= 1u << LEFT;
    if (a.row == b.r0) sides |= 1u << TOP;
  }
  return sides;
}

}  // namespace

// ---- Widths and heights ----

void MModel::setColWidths(const MRange* range, int width, int handled, MChange* change, MJournal* journal,
                          MException* error) {
  sizeRequest(this, false, range, width, handled, change, journal, error);
}

void MModel::setRowHeights(const MRange* range, int height, int handled, MChange* change, MJournal* journal,
                           MException* error) {
  sizeRequest(this, true, range, height, handled, change, journal, error);
}

void MModel::fitColWidths(int handled, const MRange* given, const MSelection* selection, MException* error,
                          MJournal* journal, MChange* change) {
  MLocalRange range = fitRange(given, selection);
  if (range.getCount() == 0 || checkEditRange(&range, error) != 0) return;
  modified = 1;
  MDraw draw(0, 1, 32.0f, 0);
  for (int i = 0; i < range.getCount(); ++i) {
    Box b;
    if (!moveSupport::pairBox(&range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      MLayer* layer = layerWorkers::layerAt(this, l);
      if (layer == nullptr) continue;
      // The widest text of each column of the pair over the whole layer, measured once per
      // cell (the width is kept in the cell): one walk over the stored rows.
      int cols = b.c1 - b.c0 + 1;
      std::vector<int> widest(static_cast<size_t>(cols), 0);
      lock.writeLock();
      int rows = store.rowTableLength(l);
      for (int r = 0; r < rows; ++r) {
        int count = store.rowCount(r, l);
        if (count <= b.c0) continue;
        MCell* row = rowFirstCell(r, l);
        int last = std::min(count - 1, b.c1);
        for (int c = b.c0; c <= last; ++c) {
          MCell* cell = row + c;
          int w;
          if (wraps(this, cell)) {
            w = layer->getColSize(c) - kMargin;
          } else {
            if (cell->getTextWidth() == MCell::UNMEASURED) cell->measureText(this, &draw);
            w = cell->getTextWidth();
          }
          if (w > widest[static_cast<size_t>(c - b.c0)]) widest[static_cast<size_t>(c - b.c0)] = w;
        }
        yieldWriteLock();
      }
      lock.writeUnlock();
      int defaultWidth = layer->getDefaultColWidth();
      for (int c = b.c0; c <= b.c1; ++c) {
        if (isColHidden(l, c)) continue;
        int w = widest[static_cast<size_t>(c - b.c0)];
        int width = w > 0 ? w + kMargin : defaultWidth;
        MAddress at(0, c, l);
        MLocalRange one;
        one.init(&at);
        setColWidths(&one, width, -1, change, journal, error);
      }
    }
  }
  change->setAll();
  notifyChange(handled, CHANGED_FORMATS | CHANGED_SIZES, change, journal);
}

void MModel::fitRowHeights(int handled, const MRange* given, const MSelection* selection, MException* error,
                           MJournal* journal, MChange* change) {
  MLocalRange range = fitRange(given, selection);
  if (range.getCount() == 0 || checkEditRange(&range, error) != 0) return;
  modified = 1;
  MDraw draw(0, 1, 32.0f, 0);
  const int emptyHeight = modelTables::fontAt(this, modelTables::formatAt(this, 0)->fontIndex)->getSize() + kMargin;
  char* buffer = static_cast<char*>(MMalloc(MCell::DISPLAY_BUFFER));
  for (int i = 0; i < range.getCount(); ++i) {
    Box b;
    if (!moveSupport::pairBox(&range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      MLayer* layer = layerWorkers::layerAt(this, l);
      if (layer == nullptr) continue;
      // Rows of one height in a run are set as one pair: the ruler then starts once.
      int runStart = -1, runHeight = 0;
      auto flush = [&](int endRow) {
        if (runStart < 0) return;
        MAddress first(runStart, 0, l), last(endRow, 0, l);
        MLocalRange rows;
        rows.init(&first, &last);
        setRowHeights(&rows, runHeight, -1, change, journal, error);
        runStart = -1;
      };
      for (int r = b.r0; r <= b.r1; ++r) {
        if (isRowHidden(l, r)) {
          flush(r - 1);
          continue;
        }
        int tallest = 0;
        lock.writeLock();
        int count = store.rowCount(r, l);
        MCell* row = rowFirstCell(r, l);
        for (int c = 0; c < count; ++c) {
          MCell* cell = row + c;
          const MFont* font = fontOf(this, cell);
          int h;
          if (!wraps(this, cell)) {
            h = font->getSize();
          } else {
            const MFormat* f = cellSupport::formatOfCell(cell, this);
            const char* text = cell->getDisplayText(this, buffer, nullptr);
            MRect box;
            box.x = 0;
            box.y = 0;
            box.width = static_cast<float>(layer->getColSize(c));
            box.height = 0;
            float lines = 0;
            draw.setFont(font, 0);
            int hAlign = static_cast<int>((f->attributes >> 8) & 7);
            int vAlign = static_cast<int>((f->attributes >> 20) & 3);
            draw.spillTextInto(text, &box, hAlign, vAlign, 0, &lines, 1.1f);
            h = static_cast<int>(static_cast<float>(font->getSize() + kMargin) * lines);
          }
          if (h > tallest) tallest = h;
        }
        lock.writeUnlock();
        int height = tallest > 0 ? tallest + kMargin : emptyHeight;
        if (runStart >= 0 && height != runHeight) flush(r - 1);
        if (runStart < 0) {
          runStart = r;
          runHeight = height;
        }
      }
      flush(b.r1);
    }
  }
  MFree(buffer);
  change->setAll();
  notifyChange(handled, CHANGED_FORMATS | CHANGED_SIZES, change, journal);
}

// ---- Fonts ----

void MModel::applyFont(const MRange* range, const MFont* font, int handled, MChange* change, MJournal* journal,
                       MException* error) {
  if (range == nullptr || font == nullptr || checkEditRange(range, error) != 0) return;
  if (rangeSupport::checkCellCreation(this, range, error) != 0) return;
  int index = addFont(font, journal, 0);
  if (index < 0) return;
  MFormat part;
  part.init();
  part.fontIndex = static_cast<uint16_t>(index);
  part.setMask = MFormat::SET_FONT;
  applyFormat(range, &part, handled, change, journal, error);
}

void MModel::setFontNameSize(const char* face, int size, const MRange* range, int handled, MException* error,
                             MChange* change, MJournal* journal) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  if (rangeSupport::checkCellCreation(this, range, error) != 0) return;
  rangeSupport::FormatMemo memo;
  restyle(this, range, handled, change, journal, CHANGED_FORMATS | CHANGED_DISPLAY,
          [&](int old, MCell*, const Box&) {
            int now = memo.find(old);
            if (now >= 0) return now;
            now = withFont(this, old, journal, [&](MFont& f) {
              if (face != nullptr) f.setName(face);
              if (size > 0) f.setSize(size);
            });
            memo.keep(old, now);
            return now;
          });
}

void MModel::setFontStyle(int style, const MRange* range, int handled, MException* error, MChange* change,
                          MJournal* journal) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  if (rangeSupport::checkCellCreation(this, range, error) != 0) return;
  rangeSupport::FormatMemo memo;
  restyle(this, range, handled, change, journal, CHANGED_FORMATS | CHANGED_DISPLAY,
          [&](int old, MCell*, const Box&) {
            int now = memo.find(old);
            if (now >= 0) return now;
            now = withFont(this, old, journal, [&](MFont& f) {
              if (style == 0) {
                f.makePlain(0);
              } else if (style > 0) {
                if ((style & 1) != 0) f.makeBold(1);
                if ((style & 2) != 0) f.makeItalic(1);
              } else if (style == -1) {
                f.setSize(smaller(f.getSize()));
              } else if (style == -2) {
                f.setSize(larger(f.getSize()));
              }
            });
            memo.keep(old, now);
            return now;
          });
}

// ---- Borders ----

void MModel::setBorders(const MSelection* selection, int word, int handled, MChange* change, MJournal* journal,
                        MException* error) {
  if (selection == nullptr) return;
  if (!selection->isSheetLayer()) {
    if (error != nullptr) error->setError(MERR_NOT_SHEET_TYPE, nullptr);
    return;
  }
  MLocalRange range;
  selection->fillRange(&range);
  if (checkEditRange(&range, error) != 0) return;
  if (rangeSupport::checkCellCreation(this, &range, error) != 0) return;
  const int mode = word & 3;
  if (mode == 3) return;
  const int a = (word >> 2) & 7;
  const int codes[4] = {a, (word >> 5) & 7, (word >> 8) & 7, (word >> 11) & 7};
  const int style = a & 3;
  // The new format depends on the old one and on where the cell lies in its block.
  std::unordered_map<uint32_t, int> memo;
  restyle(this, &range, handled, change, journal, CHANGED_DISPLAY, [&](int old, MCell* c, const Box& b) {
    bool single = b.r0 == b.r1 && b.c0 == b.c1;
    unsigned sides = mode == 0 ? 0x10 : blockSides(mode, c->address, b, single);
    uint32_t key = (static_cast<uint32_t>(old) << 5) | sides;
    auto it = memo.find(key);
    if (it != memo.end()) return it->second;
    MFormat f = *modelTables::formatAt(this, old);
    if (mode == 0) {
      applyCodes(f, codes);
    } else {
      for (int side = 0; side < 4; ++side)
        if ((sides & (1u << side)) != 0) setSide(f, side, style);
    }
    int now = addFormat(&f, journal, 1);
    if (now < 0) now = old;
    memo.emplace(key, now);
    return now;
  });
}
