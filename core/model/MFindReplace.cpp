// Find (1082), replace in one cell (1080) and find and replace over a range (1081).
//
// The walk of find covers the block of the range's first pair, along rows or down columns,
// wrapping around; it looks at stored cells only, so its cost follows what the block holds.
// A start outside the block visits every cell of the block once and ends.  Find and replace
// is one pass in walk order: every non-overlapping occurrence in each matching cell is
// replaced, left to right, and the replacement is never searched again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "base/MChange.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"

using moveSupport::Box;

namespace {

enum {
  FIND_EDIT_TEXT = 0x01,
  FIND_ALSO_DISPLAY = 0x02,
  FIND_NUMBERS = 0x04,
  FIND_ALSO_TEXTS = 0x08,
  FIND_WHOLE_CELL = 0x10,
  FIND_MATCH_CASE = 0x20,
  FIND_START_CELL = 0x40
};

// What a cell is matched against.
struct Search {
  const char* text;
  int options;
  bool isNumber;
  double number;
};

Search makeSearch(const char* text, int options) {
  Search s{text != nullptr ? text : "", options, false, 0};
  int hint = 0, read = 0;
  double v = 0;
  // A search text that is no number finds no number.
  if (isItAnyTypeOfNumber(s.text, &v, &hint, &read) && static_cast<size_t>(read) == std::strlen(s.text)) {
    s.isNumber = true;
    s.number = v;
  }
  return s;
}

bool textMatches(const Search& s, const char* text) {
  return text != nullptr &&
         matchStrings(s.text, text, (s.options & FIND_WHOLE_CELL) != 0, (s.options & FIND_MATCH_CASE) != 0, nullptr,
                      nullptr) != 0;
}

// The tests of one cell in their order: number, edit text, display text.
bool cellMatches(MModel* m, MCell* c, const Search& s) {
  if ((s.options & FIND_NUMBERS) != 0) {
    if (s.isNumber && c->getKind() == MCell::KIND_NUMBER && std::fabs(c->getNumber() - s.number) <= 1e-12) return true;
    if ((s.options & FIND_ALSO_TEXTS) == 0) return false;
  }
  if ((s.options & FIND_EDIT_TEXT) != 0) {
    char* edit = nullptr;
    c->getEditText(m, &edit, 1);
    bool hit = textMatches(s, edit);
    if (edit != nullptr) MFree(edit);
    if (hit) return true;
    if ((s.options & FIND_ALSO_DISPLAY) == 0) return false;
  }
  char buffer[MCell::DISPLAY_BUFFER];
  return textMatches(s, c->getDisplayText(m, buffer, nullptr));
}

// The walk order over a block: a position's key grows along the walk (rows: layer, row,
// column; columns: layer, column, row).
struct Walk {
  Box b;
  bool byColumns;
  int64_t key(int l, int r, int c) const {
    return byColumns ? (static_cast<int64_t>(l) * 65536 + c) * 65536 + r : (static_cast<int64_t>(l) * 65536 + r) * 65536 + c;
  }
  int64_t key(const MAddress& a) const { return key(a.getLayer(), a.row, a.col); }
  bool contains(const MAddress& a) const {
    return a.getLayer() >= b.l0 && a.getLayer() <= b.l1 && a.row >= b.r0 && a.row <= b.r1 && a.col >= b.c0 &&
           a.col <= b.c1;
  }
};

// Calls visit(MCell*) for the stored cells of the block whose keys lie in [from, to], in walk
// order, until visit returns true; true when it did.
template <typename Visit>
bool scan(MModel* m, const Walk& w, int64_t from, int64_t to, Visit&& visit) {
  if (from > to) return false;
  const Box& b = w.b;
  if (!w.byColumns) {
    for (int l = b.l0; l <= b.l1; ++l) {
      int rows = std::min(m->store.rowTableLength(l) - 1, b.r1);
      for (int r = b.r0; r <= rows; ++r) {
        if (w.key(l, r, b.c1) < from) continue;
        if (w.key(l, r, b.c0) > to) return false;
        int count = m->store.rowCount(r, l);
        if (count <= b.c0) continue;
        MCell* row = m->rowFirstCell(r, l);
        int last = std::min(count - 1, b.c1);
        for (int c = b.c0; c <= last; ++c) {
          int64_t k = w.key(l, r, c);
          if (k < from) continue;
          if (k > to) return false;
          if (visit(row + c)) return true;
        }
      }
    }
    return false;
  }
  // Down columns: the stored cells of each layer, put in column order.
  for (int l = b.l0; l <= b.l1; ++l) {
    if (w.key(l, b.r1, b.c1) < from) continue;
    if (w.key(l, b.r0, b.c0) > to) return false;
    std::vector<MCell*> cells;
    int rows = std::min(m->store.rowTableLength(l) - 1, b.r1);
    for (int r = b.r0; r <= rows; ++r) {
      int count = m->store.rowCount(r, l);
      if (count <= b.c0) continue;
      MCell* row = m->rowFirstCell(r, l);
      int last = std::min(count - 1, b.c1);
      for (int c = b.c0; c <= last; ++c) cells.push_back(row + c);
    }
    std::sort(cells.begin(), cells.end(), [&](const MCell* x, const MCell* y) { return w.key(x->address) < w.key(y->address); });
    for (MCell* c : cells) {
      int64_t k = w.key(c->address);
      if (k < from) continue;
      if (k > to) return false;
      if (visit(c)) return true;
    }
  }
  return false;
}

// The block of the range's first pair; false for a single cell (nothing to walk).
bool firstBlock(const MRange* range, Box* out) {
  if (range == nullptr || range->getCount() == 0) return false;
  MAddress f, l;
  range->getItem(0, f, l);
  if (f.isEmpty() || l.isEmpty() || l.sameCell(f)) return false;
  return moveSupport::pairBox(range, 0, out);
}

// Every non-overlapping occurrence of the pattern replaced, left to right; the number of
// replacements in *count.
std::string replaceAll(const char* text, const char* pattern, const char* replacement, int options, int* count) {
  std::string out;
  *count = 0;
  const bool caseSensitive = (options & FIND_MATCH_CASE) != 0;
  if ((options & FIND_WHOLE_CELL) != 0) {
    if (matchStrings(pattern, text, 1, caseSensitive, nullptr, nullptr) != 0) {
      *count = 1;
      return replacement;
    }
    return text;
  }
  const char* p = text;
  while (*p != '\0') {
    int start = 0, end = 0;
    if (matchStrings(pattern, p, 0, caseSensitive, &start, &end) == 0) break;
    out.append(p, static_cast<size_t>(start));
    out.append(replacement);
    ++*count;
    if (end <= start) {
      // An empty match: keep one character and go on behind it.
      if (p[start] == '\0') {
        p += start;
        break;
      }
      out.push_back(p[start]);
      end = start + 1;
    }
    p += end;
  }
  out.append(p);
  return out;
}

}  // namespace

void MModel::find(const char* text, int options, int byColumns, const MRange* range, const MAddress* start,
                  MAddress* found) {
  if (found == nullptr) return;
  found->makeEmpty();
  Walk w;
  w.byColumns = byColumns != 0;
  if (!firstBlock(range, &w.b)) return;
  const Search s = makeSearch(text, options);
  const MAddress first(w.b.r0, w.b.c0, w.b.l0);
  const int64_t firstKey = w.key(first), lastKey = w.key(w.b.l1, w.b.r1, w.b.c1);
  const bool withStart = (options & FIND_START_CELL) != 0;
  MCell* hit = nullptr;
  auto test = [&](MCell* c) {
    if (!cellMatches(this, c, s)) return false;
    hit = c;
    return true;
  };
  MReadLocked held(lock);
  MAddress at = start != nullptr ? MAddress(start->row, start->col, start->getLayer()) : MAddress();
  if (start == nullptr || start->isEmpty() || !w.contains(at)) {
    // From the block's first cell; a start outside the block visits every cell once.
    bool outside = start != nullptr && !start->isEmpty() && !w.contains(at);
    scan(this, w, (withStart || outside) ? firstKey : firstKey + 1, lastKey, test);
  } else {
    int64_t k = w.key(at);
    if (!scan(this, w, withStart ? k : k + 1, lastKey, test)) scan(this, w, firstKey, k - 1, test);
  }
  if (hit != nullptr) *found = MAddress(hit->address.row, hit->address.col, hit->address.getLayer());
}

void MModel::replaceInCell(const char* text, const char* replacement, int options, int handled,
                           const MAddress* cell, MException* error, MChange* change, MJournal* journal) {
  if (cell == nullptr || text == nullptr) return;
  char* edit = getCellEditText(cell, 0);
  if (edit == nullptr) {
    if (error != nullptr) error->setError(MERR_REPLACE_NOT_FOUND, nullptr);
    return;
  }
  int start = 0;
  bool found = matchStrings(text, edit, 0, (options & FIND_MATCH_CASE) != 0, &start, nullptr) != 0;
  if (!found) {
    // Nothing to replace: no entry, no journal, nothing marked modified.
    MFree(edit);
    return;
  }
  char* changed = MStrSubstitute(edit, text, replacement != nullptr ? replacement : "", (options & FIND_MATCH_CASE) != 0);
  MFree(edit);
  if (changed == nullptr) return;
  setCellText(cell, changed, 0, handled, error, change, journal, 0);
  MFree(changed);
}

int MModel::findAndReplace(const char* text, const char* replacement, int options, int handled, const MRange* range,
                           MException* error, MChange* change, MJournal* journal) {
  if (text == nullptr || range == nullptr) return 0;
  if (replacement == nullptr) replacement = "";
  // A range that may not be changed is refused before anything is searched or told.
  if (checkEditRange(range, error) != 0) return 0;
  Walk w;
  w.byColumns = false;
  std::vector<MAddress> matches;
  if (firstBlock(range, &w.b)) {
    const Search s = makeSearch(text, options);
    MReadLocked held(lock);
    scan(this, w, w.key(w.b.l0, w.b.r0, w.b.c0), w.key(w.b.l1, w.b.r1, w.b.c1), [&](MCell* c) {
      if (cellMatches(this, c, s)) matches.push_back(MAddress(c->address.row, c->address.col, c->address.getLayer()));
      return false;
    });
  }
  if (matches.empty()) {
    modelHost::showStatusText("No matches found.");
    return 0;
  }
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  int replaced = 0;
  char status[64];
  for (const MAddress& at : matches) {
    char* edit = getCellEditText(&at, 0);
    if (edit == nullptr) continue;
    int count = 0;
    std::string changed = replaceAll(edit, text, replacement, options, &count);
    MFree(edit);
    if (count == 0) continue;
    setCellText(&at, changed.c_str(), 0, -1, err, change, journal, 0);
    // A refused entry (a protected cell) stops the pass; what was replaced stays.
    if (err->getErrorCode() != 0) break;
    ++replaced;
    if (replaced % 100 == 0) {
      std::snprintf(status, sizeof status, "Number of replacements: %d", replaced);
      modelHost::showStatusText(status);
    }
  }
  std::snprintf(status, sizeof status, "Number of replacements: %d", replaced);
  modelHost::showStatusText(status);
  if (replaced == 0) return 0;
  // The entries told nobody: one notification for them all, with the recalculation that
  // typed entries queue.
  notifyChange(handled, CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES, change, journal);
  return replaced;
}
