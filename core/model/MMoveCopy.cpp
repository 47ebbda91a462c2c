// Moving and copying blocks of cells by an offset, growing the workbook to hold an address,
// emptying the cells of a range, and deleting a layer (whose later layers' cells move down).
//
// Request 1022 (copyByOffset) moves cells: formulas inside the block are rewritten for the
// move and formulas elsewhere that point into the block follow it.  Request 1028 (moveRange)
// copies cells: the source stays and copied code keeps its relative references, which then
// count from the copy.  Both visit the block in an order in which no source cell is
// overwritten before it has gone: ascending when the destination comes before the source
// (layer, then row, then column), descending otherwise.  The pairs of a range go one after
// the other, in an order in which no pair's cells are overwritten by an earlier pair.
//
// Nothing is ever placed outside the sheet and no address wraps: the part of a block whose
// destination would leave the sheet must hold nothing (it is then left out of the operation),
// otherwise the whole operation is refused with MERR_BEYOND_SHEET before anything changes.
// Inserting rows or columns (a move of everything from a row or column to the sheet's end)
// so works as long as the cells pushed over the edge are empty.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MMoveSupport.h"
#include "model/MRefRewrite.h"
#include "model/MRowStore.h"

namespace moveSupport {

Delta decodeOffset(const MAddress* offset) {
  Delta d;
  // Each part holds a two's complement delta in its own width.
  int r = offset->row & 0xFFFFFF;
  d.rows = (r & 0x800000) != 0 ? r - 0x1000000 : r;
  d.cols = static_cast<int16_t>(offset->col);
  int l = offset->getLayer();
  d.layers = (l & 0x800) != 0 ? l - 0x1000 : l;
  return d;
}

bool pairBox(const MRange* range, int i, Box* out) {
  MAddress a, b;
  range->getItem(i, a, b);
  if (a.isEmpty()) return false;
  if (b.isEmpty()) b = a;
  // Parts outside the sheet hold no cells: clamp what can be clamped, in 64 bits so that
  // no garbage row overflows.
  int64_t r0 = std::min<int64_t>(a.row, b.row), r1 = std::max<int64_t>(a.row, b.row);
  out->l0 = std::min(a.getLayer(), b.getLayer());
  out->l1 = std::min(std::max(a.getLayer(), b.getLayer()), theMAXLAYER);
  out->c0 = std::min<int>(a.col, b.col);
  out->c1 = std::min<int>(std::max<int>(a.col, b.col), theMAXCOL);
  out->r0 = static_cast<int>(std::max<int64_t>(r0, 0));
  out->r1 = static_cast<int>(std::min<int64_t>(r1, theMAXROW));
  return out->l0 <= out->l1 && out->c0 <= out->c1 && out->r0 <= out->r1;
}

MRange boxRange(const Box& b) {
  MRange r;
  MAddress min(b.r0, b.c0, b.l0), max(b.r1, b.c1, b.l1);
  r.init(&min, &max);
  return r;
}

void addBox(MRange* r, const Box& b) {
  MAddress min(b.r0, b.c0, b.l0), max(b.r1, b.c1, b.l1);
  if (r->isEmpty()) r->init(&min, &max);
  else r->addRange(&min, &max);
}

void journalCell(MModel* model, MJournal* journal, const MCell* cell) {
  if (journal == nullptr) return;
  journal->beginElement(model, MRowStore::JOURNAL_CELL);
  cell->write(journal);
  journal->endElement();
}

bool anyHeldOutside(MModel* model, const Box& whole, const Box* kept) {
  for (int l = whole.l0; l <= whole.l1; ++l) {
    int rows = std::min(model->store.rowTableLength(l) - 1, whole.r1);
    for (int r = whole.r0; r <= rows; ++r) {
      int cols = std::min(model->store.rowCount(r, l) - 1, whole.c1);
      for (int c = whole.c0; c <= cols; ++c) {
        if (kept != nullptr && l >= kept->l0 && l <= kept->l1 && r >= kept->r0 && r <= kept->r1 && c >= kept->c0 &&
            c <= kept->c1)
          continue;
        const MCell* cell = model->findCell(MAddress(r, c, l));
        if (cell != nullptr && !cell->isEmpty()) return true;
      }
    }
  }
  return false;
}

}  // namespace moveSupport

using namespace moveSupport;

namespace {

// What one offset operation works on: the blocks that stay on the sheet after the move, the
// same blocks moved (the destination), and the deltas.
struct Plan {
  Delta d;
  MLocalRange moved;  // the source blocks, clipped to those whose destination is on the sheet
  MLocalRange dest;   // moved by the offset
  bool backward = false;
  int count = 0;  // blocks in moved
};

bool clipToSheet(const Box& b, const Delta& d, Box* out) {
  out->l0 = std::max(b.l0, -d.layers);
  // A workbook holds at most theMAXLAYER layers, so the highest layer index never exists:
  // a cell placed there could never be shown again.
  out->l1 = std::min(b.l1, theMAXLAYER - 1 - d.layers);
  out->r0 = std::max(b.r0, -d.rows);
  out->r1 = std::min(b.r1, theMAXROW - d.rows);
  out->c0 = std::max(b.c0, -d.cols);
  out->c1 = std::min(b.c1, theMAXCOL - d.cols);
  return out->l0 <= out->l1 && out->r0 <= out->r1 && out->c0 <= out->c1;
}

Box shifted(const Box& b, const Delta& d) {
  Box s;
  s.l0 = b.l0 + d.layers;
  s.l1 = b.l1 + d.layers;
  s.r0 = b.r0 + d.rows;
  s.r1 = b.r1 + d.rows;
  s.c0 = b.c0 + d.cols;
  s.c1 = b.c1 + d.cols;
  return s;
}

// Builds the plan; 0, or MERR_BEYOND_SHEET when a cell that holds something would leave
// the sheet.  Runs under the reader's view of the store (model thread).
int makePlan(MModel* model, const MRange* range, const MAddress* offset, Plan* plan) {
  plan->d = decodeOffset(offset);
  const Delta& d = plan->d;
  plan->backward = d.layers < 0 || (d.layers == 0 && (d.rows < 0 || (d.rows == 0 && d.cols < 0)));
  for (int i = 0; i < range->getCount(); ++i) {
    Box whole, kept;
    if (!pairBox(range, i, &whole)) continue;
    bool any = clipToSheet(whole, d, &kept);
    if (anyHeldOutside(model, whole, any ? &kept : nullptr)) return MERR_BEYOND_SHEET;
    if (!any) continue;
    addBox(&plan->moved, kept);
    addBox(&plan->dest, shifted(kept, d));
    plan->count++;
  }
  return 0;
}

// Error of a range whose pairs cannot be moved one after the other without losing a cell.

bool meet(const Box& a, const Box& b) {
  return a.l0 <= b.l1 && b.l0 <= a.l1 && a.r0 <= b.r1 && b.r0 <= a.r1 && a.c0 <= b.c1 && b.c0 <= a.c1;
}

// The pairs of a range are moved one after the other, so a pair whose cells another pair's
// destination covers has to go before that pair, whatever order the range lists them in.
// The blocks in an order that overwrites no cell before it has gone, or an empty list when
// there is none: pairs that wait on each other in a ring, or pairs of a move that overlap
// (their shared cells would move twice, the second time as empty cells).
std::vector<Box> pairOrder(const Plan& plan, bool copy) {
  std::vector<Box> boxes;
  for (int i = 0; i < plan.moved.getCount(); ++i) {
    Box b;
    if (pairBox(&plan.moved, i, &b)) boxes.push_back(b);
  }
  // Listed in the direction of the visit, the pairs mostly need no reordering and each
  // pick below takes the first pair still to go.
  std::stable_sort(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) {
    bool before = a.l0 != b.l0 ? a.l0 < b.l0 : (a.r0 != b.r0 ? a.r0 < b.r0 : a.c0 < b.c0);
    bool after = a.l0 != b.l0 ? a.l0 > b.l0 : (a.r0 != b.r0 ? a.r0 > b.r0 : a.c0 > b.c0);
    return plan.backward ? before : after;
  });
  const size_t n = boxes.size();
  if (!copy)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (meet(boxes[i], boxes[j])) return {};
  std::vector<Box> order;
  std::vector<bool> done(n, false);
  while (order.size() < n) {
    size_t next = n;
    for (size_t i = 0; i < n && next == n; ++i) {
      if (done[i]) continue;
      // Pair i may go now when its destination covers no cell of a pair still to go.
      bool overwrites = false;
      for (size_t j = 0; j < n && !overwrites; ++j)
        overwrites = j != i && !done[j] && meet(shifted(boxes[i], plan.d), boxes[j]);
      if (!overwrites) next = i;
    }
    if (next == n) return {};
    done[next] = true;
    order.push_back(boxes[next]);
  }
  return order;
}

// Whether every formula can follow the move; the rewrites are only tried, nothing changes.
// A move must not stop half way, so a formula that cannot follow (damaged code, code that
// would grow too long) refuses the whole move before anything changed.
int tryRewrites(MModel* model, const Plan& plan) {
  for (MCell* c = model->firstCell(); c != nullptr; c = model->nextCell(c)) {
    const uint8_t* code = c->getFormula();
    if (code == nullptr) continue;
    uint8_t* fresh = nullptr;
    int length = 0, err = 0;
    if (plan.moved.inRange(&c->address))
      err = rewriteForMove(code, codeLength(code), c->address, &plan.moved, plan.d.rows, plan.d.cols, plan.d.layers,
                           &fresh, &length);
    else if (!plan.dest.inRange(&c->address))
      err = rewriteReferencesTo(code, codeLength(code), c->address, &plan.moved, plan.d.rows, plan.d.cols,
                                plan.d.layers, &fresh, &length);
    if (fresh != nullptr) MFree(fresh);
    if (err != 0) return err;
  }
  return 0;
}

// Visits the positions of one block in the safe order and moves (or copies) each cell.
// Holds the writer lock; extendToAddress gives it up around growth, yieldWriteLock at time
// slices.  Only positions where a source or a target cell is stored can change anything, so
// the visit is bounded by the stored rows and row lengths of both layers.
void runBlock(MModel* model, const Box& b, const Plan& plan, bool copy, MJournal* journal, MException* error,
              bool* grew) {
  const Delta& d = plan.d;
  MRowStore& store = model->store;
  int step = plan.backward ? 1 : -1;
  int lFirst = plan.backward ? b.l0 : b.l1, lEnd = plan.backward ? b.l1 + 1 : b.l0 - 1;
  for (int ls = lFirst; ls != lEnd; ls += step) {
    int lt = ls + d.layers;
    if (store.rowTableLength(ls) == 0 && store.rowTableLength(lt) == 0) continue;
    int rowTop = std::min(b.r1, std::max(store.rowTableLength(ls) - 1, store.rowTableLength(lt) - 1 - d.rows));
    if (rowTop < b.r0) continue;
    int rFirst = plan.backward ? b.r0 : rowTop, rEnd = plan.backward ? rowTop + 1 : b.r0 - 1;
    for (int r = rFirst; r != rEnd; r += step) {
      int colTop = std::min(b.c1, std::max(store.rowCount(r, ls) - 1, store.rowCount(r + d.rows, lt) - 1 - d.cols));
      if (colTop < b.c0) continue;
      int cFirst = plan.backward ? b.c0 : colTop, cEnd = plan.backward ? colTop + 1 : b.c0 - 1;
      for (int c = cFirst; c != cEnd; c += step) {
        MAddress sa(r, c, ls), ta(r + d.rows, c + d.cols, lt);
        MCell* s = store.findCell(sa);
        MCell* t = store.findCell(ta);
        bool held = s != nullptr && !s->isEmpty();
        bool changed = false;
        if (held && t == nullptr) {
          t = model->getOrCreateCell(&ta, journal, 1);
          s = store.findCell(sa);  // the row block may have moved
          if (t == nullptr) continue;  // never: the destination lies on the sheet
        }
        if (!held) {
          if (t != nullptr && !t->isEmpty()) {
            journalCell(model, journal, t);
            t->clearContents(model);
            changed = true;
          }
        } else if (copy) {
          journalCell(model, journal, t);
          t->copyFrom(s, model);
          changed = true;
        } else {
          journalCell(model, journal, s);
          journalCell(model, journal, t);
          // The code was tried before the move began, so this rewrite succeeds.
          s->rewriteForMove(&plan.moved, model, nullptr, d.rows, d.cols, d.layers);
          t->takeFrom(s, model);
          changed = true;
        }
        if (changed && model->extendToAddress(&ta, 0, -1, nullptr, journal, error)) *grew = true;
        model->yieldWriteLock();
      }
    }
  }
}

// The shared frame of both offset operations.
void offsetCells(MModel* model, const MRange* range, const MAddress* offset, MChange* change, MJournal* journal,
                 int handled, MException* error, bool copy) {
  if (range == nullptr || offset == nullptr || range->isEmpty()) return;
  Plan plan;
  plan.moved.init();
  plan.dest.init();
  MLocalException local;
  MException* e = error != nullptr ? error : &local;
  // Permission first, then whether the destination fits the sheet, then whether every
  // formula can follow: nothing changes unless all of them pass.
  int err = model->checkEditRange(range, e) != 0 ? -1 : makePlan(model, range, offset, &plan);
  const bool moves = plan.d.rows != 0 || plan.d.cols != 0 || plan.d.layers != 0;
  std::vector<Box> order;
  if (err == 0 && plan.count > 0 && moves) {
    order = pairOrder(plan, copy);
    if (order.empty()) err = MERR_BAD_SHAPE;
  }
  if (err > 0) {
    e->setError(err, nullptr);
  } else if (err == 0 && plan.count > 0 && model->checkEditRange(&plan.dest, e) == 0 && moves) {
    if (!copy) err = tryRewrites(model, plan);
    if (err != 0) {
      e->setError(err, nullptr);
    } else {
      model->modified = 1;
      model->formulaListDirty = 1;
      bool grew = false;
      model->lock.writeLock();
      for (const Box& b : order) runBlock(model, b, plan, copy, journal, e, &grew);
      if (!copy) {
        // Formulas elsewhere follow the cells they read.
        for (MCell* c = model->firstCell(); c != nullptr; c = model->nextCell(c)) {
          if (!c->hasFormula() || plan.dest.inRange(&c->address)) continue;
          c->rewriteReferencesTo(&plan.moved, model, journal, plan.d.rows, plan.d.cols, plan.d.layers);
          model->yieldWriteLock();
        }
      }
      model->lock.writeUnlock();
      if (change != nullptr) {
        change->add(&plan.dest);
        if (!copy) change->add(range);
      }
      model->notifyChange(handled, grew ? MModel::CHANGED_ALL : MModel::CHANGED_ALL & ~MModel::CHANGED_SIZES, change, journal);
    }
  }
}

}  // namespace

void MModel::copyByOffset(const MRange* range, const MAddress* offset, MChange* change, MJournal* journal,
                          int handled, MException* error, int, int) {
  offsetCells(this, range, offset, change, journal, handled, error, false);
}

void MModel::moveRange(const MRange* range, const MAddress* offset, MChange* change, MJournal* journal, int handled,
                       MException* error) {
  offsetCells(this, range, offset, change, journal, handled, error, true);
}

// Deleting a layer: the cells of every later layer move down one layer (references
// follow), and nothing of the deleted layer stays behind: its own cells are emptied
// (formats too) before the move, and what the move leaves on the old last layer (the
// formats that stay with moved-out cells) is emptied and its rows freed afterwards, so a
// layer added later starts empty and whole-store walks meet nothing beyond the last layer.
// Every emptied cell is journaled, so undo and redo restore the same cells.
void MModel::deleteLayer(int layer, int handled, MException* error, MChange* change, MJournal* journal) {
  if (layer < 0 || layer >= layerCount) return;
  MLocalException local;
  MException* e = error != nullptr ? error : &local;
  modelHost::setProgress(0);
  MAddress from(0, 0, layer + 1), to(theMAXROW, theMAXCOL, theMAXLAYER), all(0, 0, layer);
  MAddress down(0, 0, -1);
  MLocalRange later, touched;
  later.init(&from, &to);
  touched.init(&all, &to);
  // Everything that can refuse the move is asked before the first change.
  Plan plan;
  plan.moved.init();
  plan.dest.init();
  int err = checkEditRange(&touched, e) != 0 ? -1 : 0;
  if (err == 0 && layer + 1 <= theMAXLAYER) err = makePlan(this, &later, &down, &plan);
  if (err == 0 && plan.count > 0) err = tryRewrites(this, plan);
  if (err == 0) {
    auto emptyLayer = [&](int l) {
      for (MCell* c = firstCellOfLayer(l); c != nullptr && c->address.getLayer() == l; c = nextCell(c)) {
        if (c->isEmpty()) continue;
        journalCell(this, journal, c);
        c->clear(this);
        yieldWriteLock();
      }
    };
    modified = 1;
    lock.writeLock();
    emptyLayer(layer);
    lock.writeUnlock();
    if (plan.count > 0) copyByOffset(&later, &down, change, journal, -1, e, 0, 0);
    modelHost::setProgress(80);
    if (e->getErrorCode() == 0) {
      lock.writeLock();
      for (int l = layerCount - 1; l < MRowStore::LAYERS; ++l) emptyLayer(l);
      lock.writeUnlock();
      if (journal != nullptr) {
        journal->beginElement(this, layerWorkers::DELETED);
        journal->writeLong(static_cast<uint32_t>(layer));
        layers[layer].write(journal);
        journal->endElement();
      }
      lock.writeLock();
      layers[layer].free();
      std::memmove(static_cast<void*>(&layers[layer]), &layers[layer + 1],
                   static_cast<size_t>(layerCount - layer - 1) * sizeof(MLayer));
      --layerCount;
      lock.writeUnlock();
      dropRowsBeyondLayers();
      modified = 1;
      formulaListDirty = 1;
      if (change != nullptr) change->setAll();
      modelHost::setProgress(100);
      notifyChange(handled, CHANGED_RESET | CHANGED_VALUES, change, journal);
    }
  } else if (err > 0) {
    e->setError(err, nullptr);
  }
  modelHost::setProgress(100);
}

void MModel::dropRowsBeyondLayers() {
  lock.writeLock();
  for (int l = std::max(layerCount.load(), 0); l < MRowStore::LAYERS; ++l) {
    if (store.rowTableLength(l) == 0) continue;
    bool holds = false;
    for (MCell* c = firstCellOfLayer(l); c != nullptr && c->address.getLayer() == l && !holds; c = nextCell(c))
      holds = !c->isEmpty();
    if (!holds) store.freeLayer(l);
  }
  lock.writeUnlock();
}

int MModel::extendToAddress(const MAddress* at, int keepLock, int handled, MChange* change, MJournal* journal,
                            MException* error) {
  if (at == nullptr || at->isEmpty() || at->getLayer() > theMAXLAYER || at->row < 0 || at->row > theMAXROW ||
      at->col > theMAXCOL)
    return 0;
  MLocalException local;
  MException* e = error != nullptr ? error : &local;
  int layer = at->getLayer();
  bool grew = false;
  // Adding a layer takes the writer lock itself, so it is given up around each addition
  // whatever keepLock says (the lock is not re-entrant).
  while (e->getErrorCode() == 0 && layer >= layerCount && layerCount < theMAXLAYER) {
    int before = layerCount;
    lock.writeUnlock();
    addLayer(-1, e, change, journal);
    lock.writeLock();
    if (layerCount == before) break;
    grew = true;
  }
  if (e->getErrorCode() == 0 && layer < layerCount) {
    int rows = 0, cols = 0;
    getLayerSize(layer, &rows, &cols);
    if (at->row >= rows || at->col >= cols) {
      int newRows = std::max(rows, at->row + 1), newCols = std::max(cols, at->col + 1);
      if (!keepLock) lock.writeUnlock();
      setLayerSize(layer, newRows, newCols, -1, change, journal, e, keepLock ? 1 : 0);
      if (!keepLock) lock.writeLock();
      getLayerSize(layer, &rows, &cols);
      if (rows >= newRows && cols >= newCols) grew = true;
    }
  }
  if (grew && !keepLock && handled != -1) {
    lock.writeUnlock();
    notifyChange(handled, CHANGED_SIZES, change, journal);
    lock.writeLock();
  }
  return grew ? 1 : 0;
}

void MModel::clearRangeContents(const MRange* range, MJournal* journal, int locked) {
  if (range == nullptr) return;
  if (!locked) lock.writeLock();
  for (int i = 0; i < range->getCount(); ++i) {
    Box b;
    if (!pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      int rows = std::min(store.rowTableLength(l) - 1, b.r1);
      for (int r = b.r0; r <= rows; ++r) {
        int cols = std::min(store.rowCount(r, l) - 1, b.c1);
        for (int c = b.c0; c <= cols; ++c) {
          MCell* cell = store.findCell(MAddress(r, c, l));
          if (cell != nullptr && cellSupport::isFilled(cell)) {
            journalCell(this, journal, cell);
            cell->clearContents(this);
          }
          yieldWriteLock();
        }
      }
    }
    yieldWriteLock();
  }
  if (!locked) lock.writeUnlock();
}
