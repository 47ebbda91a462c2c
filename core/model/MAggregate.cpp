// The automatic aggregate (request 1018): a SUM, AVE, ... formula over the run of numbers
// above or left of each target cell, entered as if typed.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MChange.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"

using moveSupport::Box;

namespace {

const char* const kPrefixes[] = {"=SUM(", "=AVE(", "=STDDEV(", "=VAR(", "=MIN(", "=MAX(", "=PROD(", "=SUMSQ("};

bool isNumberCell(MModel* m, int row, int col, int layer) {
  const MCell* c = m->findCell(MAddress(row, col, layer));
  return c != nullptr && c->getKind() == MCell::KIND_NUMBER;
}

bool isEmptyCell(MModel* m, int row, int col, int layer) {
  const MCell* c = m->findCell(MAddress(row, col, layer));
  return c == nullptr || (!c->hasFormula() && c->getKind() == MCell::KIND_ERROR && c->getErrorCode() == 0);
}

// A cell's address as the formula of `cell` names it: relative, without a layer prefix on
// the cell's own layer.
std::string addressFrom(MModel* m, int row, int col, int layer) {
  char text[64];
  MAddress a(row, col, layer);
  m->addressToText(&a, text, sizeof text, layer);
  return text;
}

class Aggregator {
 public:
  Aggregator(MModel* model, int function, MException* error, MChange* change, MJournal* journal)
      : m(model), prefix(kPrefixes[function]), err(error), change(change), journal(journal) {}

  // The run of numbers directly above (up) or left of the cell; false when there is none.
  bool enterRun(int row, int col, int layer, bool up) {
    int k = 0;
    if (up) {
      while (row - k - 1 >= 0 && isNumberCell(m, row - k - 1, col, layer)) ++k;
    } else {
      while (col - k - 1 >= 0 && isNumberCell(m, row, col - k - 1, layer)) ++k;
    }
    if (k == 0) return false;
    int farRow = up ? row - k : row, farCol = up ? col : col - k;
    int nearRow = up ? row - 1 : row, nearCol = up ? col : col - 1;
    enter(row, col, layer, farRow, farCol, k > 1, nearRow, nearCol);
    return true;
  }

  // The aggregate of the cells from (r0, c0) to (r1, c1) into the cell.
  void enter(int row, int col, int layer, int r0, int c0, bool block, int r1, int c1) {
    std::string text = prefix + addressFrom(m, r0, c0, layer);
    if (block) text += ":" + addressFrom(m, r1, c1, layer);
    text += ")";
    MAddress at(row, col, layer);
    m->setCellText(&at, text.c_str(), 0, -1, err, change, journal, 1);
  }

 private:
  MModel* m;
  std::string prefix;
  MException* err;
  MChange* change;
  MJournal* journal;
};

}  // namespace

void MModel::insertAggregate(const MRange* range, int function, MChange* change, MJournal* journal, int handled,
                             MException* error) {
  if (range == nullptr || checkEditRange(range, error) != 0) return;
  if (function < 0 || function >= static_cast<int>(sizeof kPrefixes / sizeof kPrefixes[0])) {
    if (error != nullptr) error->setError(MERR_INVALID_PARAMETER, "There is no such aggregate function");
    return;
  }
  // An entry refused half-way (a protected cell) keeps its error, and the permission check
  // of each later entry then refuses the rest.
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  Aggregator agg(this, function, err, change, journal);
  lock.writeLock();
  for (int i = 0; i < range->getCount(); ++i) {
    Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      if (b.r0 == b.r1 && b.c0 == b.c1) {
        if (!agg.enterRun(b.r0, b.c0, l, true)) agg.enterRun(b.r0, b.c0, l, false);
      } else if (b.r0 == b.r1) {
        for (int c = b.c0; c <= b.c1; ++c) agg.enterRun(b.r0, c, l, true);
      } else if (b.c0 == b.c1) {
        for (int r = b.r0; r <= b.r1; ++r) agg.enterRun(r, b.c0, l, false);
      } else {
        int emptyInLastCol = 0, emptyInLastRow = 0;
        for (int r = b.r0; r <= b.r1; ++r) emptyInLastCol += isEmptyCell(this, r, b.c1, l) ? 1 : 0;
        for (int c = b.c0; c <= b.c1; ++c) emptyInLastRow += isEmptyCell(this, b.r1, c, l) ? 1 : 0;
        int colShare = emptyInLastCol * 100 / (b.r1 - b.r0 + 1);
        int rowShare = emptyInLastRow * 100 / (b.c1 - b.c0 + 1);
        bool both = colShare == 100 && rowShare == 100;
        if (both || rowShare >= colShare) {
          for (int c = b.c0; c <= b.c1; ++c) agg.enter(b.r1, c, l, b.r0, c, b.r1 - 1 > b.r0, b.r1 - 1, c);
        }
        if (both || rowShare < colShare) {
          // Filled last, the corner ends with the aggregate of its row.
          for (int r = b.r0; r <= b.r1; ++r) agg.enter(r, b.c1, l, r, b.c0, b.c1 - 1 > b.c0, r, b.c1 - 1);
        }
      }
    }
  }
  lock.writeUnlock();
  notifyChange(handled, CHANGED_CONTENTS | CHANGED_DISPLAY | CHANGED_VALUES, change, journal);
}
