// Recalculation: requests 1006 (the whole workbook) and 1061 (the formula cells of a range).
//
// The model keeps a list of its formula cells (formulaList, formulaCount, formulaCapacity),
// rebuilt when formulaListDirty says that formulas were added, removed or replaced.  Its
// order follows the calculation mode:
//   0 by row        storage order (layer, row, column); `iterations` passes a request
//   1 by column     layer, column, row; `iterations` passes
//   2 natural       dependency order, found by evaluating while building; cells in a
//                   circular reference get error 34 and leave the list; one pass
//   3 natural with circular references: dependency order, then the cells of the circles in
//                   their last order; `iterations` passes
// A natural-order build evaluates every formula cell once, so the request that rebuilt the
// list runs no further pass; later requests walk the stored order without checks.
//
// The natural-order build walks the cells in storage order, computing each formula whose
// references are computed already.  A cell that waits is then computed depth first: when its
// evaluation stops at a cell still to be computed (the dependency check names that cell, or
// the box of a range that holds one), that cell is computed first, on an explicit stack that
// never holds a cell twice, so that a chain of any length and layout costs one evaluation per
// cell plus one per reference that had to wait.  A cell that waits, through others, on itself
// is in a circular reference; so is one that waits on such a cell.  Those are left to the
// ordering sweeps (which find nothing more to compute in them) and then, in mode 2, get error
// 34 and leave the list.
//
// Formula entry does not rebuild the list each time (natural order only): a new formula joins
// the end of the list, a replaced one keeps its place, a removed one leaves it.  Such a mend
// cannot break the order of the cells before it, but it can break the order at and after it
// (a new formula read by a cell listed before it, a replaced one that now reads cells listed
// after it), so the next pass checks those: the cells from the first mended position on are
// marked pending and every cell is evaluated with the pending test.  A cell that stops shows a
// broken order: the list is then built anew by the same request, whose results and change
// set are therefore those of a full build.  Moves, sorts, named ranges, file reading, a list
// holding circular references and bulk changes (more than kMaxMends formula changes between
// two recalculations) mark the list dirty as before.
//
// Automatic recalculation after typing evaluates what depends on the entries only (a
// recalculation asked for, by the user, a feed or a continuation, evaluates every formula).  The
// model notes each entered cell; any other request forgets the notes, and so does a
// recalculation that did not finish.  While every formula is up to date but for the entered
// cells, a natural-order recalculation of one pass evaluates, in list order, the formulas
// that read an entered cell (through an index of what each formula reads), the entered
// formulas themselves, the formulas whose inputs their references cannot tell (volatile and
// similar functions: always), and everything that reads those in turn.  Every other formula
// would compute the value it holds, so the results are those of a whole pass; the change set
// misses only error and array cells that a whole pass would name again unchanged.  The cells
// to evaluate carry the pending mark meanwhile, so that one reading a cell listed after it is
// stopped and the list built anew, as after a mend that does not hold.  When most of the
// list would be evaluated anyway the whole pass runs.
//
// Time slices.  Everything runs on the model thread with the write lock held, which readers
// (painters, the front end) need too.  After each cell: when a second (100 ticks) has passed,
// the lock is released, the controller hears the recalculation state, the thread yields and
// the lock is taken again; else when 0.4 seconds (40 ticks) have passed, the lock is released
// and the thread yields, and the walk may be interrupted: when another request waits in the
// queue (or the model is stopping), the list holds at least 400 cells and no more than 90 %
// of it is done, a continuation request 1006 is queued behind the waiting request and the
// pass ends, so that the waiting request is served in between.  Small lists and nearly
// finished passes are always completed: interrupting them would cost more than it saves.
//
// Ticks come from modelTickTime(), which tests replace through the model host table.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MRange.h"
#include "base/MThread.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRecalcDeps.h"
#include "model/MRequestArgs.h"

namespace {

constexpr uint32_t kSecondTicks = 100;
constexpr uint32_t kSliceTicks = 40;
// Lists shorter than this are never interrupted.
constexpr int kMinInterruptible = 400;
constexpr int kFirstCapacity = 256;
// The error of a cell in a circular reference ("Circular Reference").
constexpr int kErrCircular = 34;
// Formula changes mended into the list between two recalculations; past that the list is
// rebuilt (each mend searches the list, and one rebuild is cheaper for a bulk change).
constexpr int kMaxMends = 64;
// How far ahead a walk asks for the memory of the cells it will evaluate.
constexpr int kAheadCells = 8;
// Lists shorter than this are walked without asking ahead.
constexpr int kAheadFrom = 16384;

// Whether the tick has gone past the deadline (wrap-around safe).
inline bool passed(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

struct Deadlines {
  uint32_t second;
  uint32_t slice;
  void renew(uint32_t now) {
    second = now + kSecondTicks;
    slice = now + kSliceTicks;
  }
};

// The time slice after one cell; the caller holds the write lock, which is held again on
// return.  decide runs in the 0.4-second step with the lock released and answers whether the
// walk stops.
template <typename Decide>
inline bool timeSlice(MModel* model, Deadlines& d, Decide&& decide) {
  uint32_t now = modelTickTime();
  if (passed(now, d.second)) {
    model->lock.writeUnlock();
    modelHost::postRecalcState();
    releaseThread();
    model->lock.writeLock();
    d.renew(modelTickTime());
    return false;
  }
  if (passed(now, d.slice)) {
    model->lock.writeUnlock();
    bool stop = decide();
    releaseThread();
    model->lock.writeLock();
    d.slice = modelTickTime() + kSliceTicks;
    return stop;
  }
  return false;
}

// i / count > 0.9 without floating point.
inline bool mostlyDone(int i, int count) {
  return static_cast<int64_t>(i) * 10 > static_cast<int64_t>(count) * 9;
}

inline bool before(const MAddress& a, const MAddress& b) {
  if (a.getLayer() != b.getLayer()) return a.getLayer() < b.getLayer();
  if (a.getCol() != b.getCol()) return a.getCol() < b.getCol();
  return a.getRow() < b.getRow();
}

// Layer, then column, then row: a Shell sort whose gap starts at half the count and halves.
void sortByColumn(MAddress* list, int count) {
  for (int gap = count / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < count; ++i) {
      MAddress v = list[i];
      int j = i;
      for (; j >= gap && before(v, list[j - gap]); j -= gap) list[j] = list[j - gap];
      list[j] = v;
    }
  }
}

// The handled word of a recalculation's own notification.  Its values-changed bit would make
// the notification post another recalculation, and that one the next, for ever; the
// recalculation has just brought the values up to date, so the bit is dropped.
inline int notifyWord(int handled) { return handled == -1 ? -1 : (handled & ~MModel::CHANGED_VALUES); }

}  // namespace

// ---- The formula-cell list ----

namespace {

// Room for at least `need` entries; false when the list cannot grow (it is kept as it was).
bool reserveList(MModel* m, int need, bool byHalf) {
  if (need <= m->formulaCapacity && m->formulaList != nullptr) return true;
  int64_t cap = m->formulaCapacity > 0 ? m->formulaCapacity : kFirstCapacity;
  while (cap < need) cap = byHalf ? cap + cap / 2 + 1 : cap * 2;
  if (cap * static_cast<int64_t>(sizeof(MAddress)) > 0x7FFFFFFF) return false;
  void* grown = MRealloc(m->formulaList, static_cast<int>(cap * static_cast<int64_t>(sizeof(MAddress))));
  if (grown == nullptr) return false;
  m->formulaList = static_cast<MAddress*>(grown);
  m->formulaCapacity = static_cast<int32_t>(cap);
  return true;
}

// The entries past which a recalculation of dependents is not worth its bookkeeping.
constexpr size_t kMaxSeeds = 256;
// Lists from this length on are indexed for the second entry in a row, not the first.
constexpr int kIndexAtOnce = 4096;

MRecalcState& recalcStateOf(MModel* m) {
  if (m->recalcState == nullptr) m->recalcState = new MRecalcState();
  return *m->recalcState;
}

// The index as the formulas stand now, for the entered cells (the others are as indexed).
void refreshSeeds(MModel* m, MRecalcState& s) {
  if (!s.deps.isBuilt()) return;
  for (const MAddress& a : s.seeds) {
    MCell* c = m->store.findCell(a);
    if (c != nullptr && c->hasFormula()) s.deps.replace(a, c->getFormula());
    else s.deps.remove(a);
  }
}

// After a whole recalculation: every formula is up to date when it completed, and nothing is
// known when it did not.
void settled(MModel* m, bool completed) {
  MRecalcState& s = recalcStateOf(m);
  if (!completed) {
    s.forget();
    return;
  }
  refreshSeeds(m, s);
  s.seeds.clear();
  s.known = true;
}

void indexPositions(const MModel* m, MRecalcState& s) {
  s.positions.clear();
  s.positions.reserve(static_cast<size_t>(m->formulaCount));
  for (int i = 0; i < m->formulaCount; ++i) s.positions[MRecalcDeps::keyOf(m->formulaList[i])] = i;
}

// The list position of the formula, -1 when the positions do not know it or are out of date.
int positionOf(const MModel* m, const MRecalcState& s, uint64_t key) {
  auto it = s.positions.find(key);
  if (it == s.positions.end()) return -1;
  int p = it->second;
  return p < m->formulaCount && MRecalcDeps::keyOf(m->formulaList[p]) == key ? p : -1;
}

// Where the list holds the cell, searched from the end (a mend is mostly of a recent entry);
// -1 when it does not.
int listedAt(const MModel* m, const MAddress& a) {
  for (int i = m->formulaCount - 1; i >= 0; --i)
    if (m->formulaList[i].sameCell(a)) return i;
  return -1;
}

// What each cell that began to wait in the storage-order walk stopped at, when that was one
// cell: the depth-first step follows it instead of evaluating the waiting cell only to learn it
// again.  The notes are made in the walk's order, so they are kept in it: by layer and row,
// the notes of a row in one run of slots indexed by column (a wide gap between two noted
// cells of a row ends the row's noting, so that the run stays short).  Following a chain down
// or up a column then reads the notes nearly in order.  Records do not move during a build.
// A note is emptied when taken, so a cell follows its note once.
class StopNotes {
 public:
  void note(const MCell* waiter, MCell* stop) {
    const MAddress& a = waiter->address;
    const size_t layer = static_cast<size_t>(a.getLayer());
    const size_t row = static_cast<size_t>(a.getRow());
    const int col = a.getCol();
    if (rows_.size() <= layer) {
      rows_.resize(layer + 1);
      layerEnd_.resize(layer + 1, 0);
    }
    std::vector<Row>& rows = rows_[layer];
    const uint32_t size = static_cast<uint32_t>(slots_.size());
    if (rows.size() > row + 1 || (layer + 1 < rows_.size() && !rows_[layer + 1].empty())) {
      return;  // out of the walk's order: not noted (the cell is evaluated instead)
    }
    if (rows.size() < row + 1) {
      rows.resize(row + 1, Row{size, 0});
      rows[row].firstCol = static_cast<uint16_t>(col);
    } else {
      const int next = rows[row].firstCol + static_cast<int>(size - rows[row].begin);
      if (col < next || col - next > kMaxGap) return;
      slots_.resize(size + static_cast<uint32_t>(col - next), nullptr);
    }
    slots_.push_back(stop);
    layerEnd_[layer] = static_cast<uint32_t>(slots_.size());
  }
  // The cell the waiter stopped at, once; null when none was noted or it was taken.
  MCell* take(const MCell* waiter) {
    const MAddress& a = waiter->address;
    const size_t layer = static_cast<size_t>(a.getLayer());
    const size_t row = static_cast<size_t>(a.getRow());
    if (layer >= rows_.size() || row >= rows_[layer].size()) return nullptr;
    const std::vector<Row>& rows = rows_[layer];
    const uint32_t end = row + 1 < rows.size() ? rows[row + 1].begin : layerEnd_[layer];
    const int col = a.getCol() - rows[row].firstCol;
    if (col < 0 || rows[row].begin + static_cast<uint32_t>(col) >= end) return nullptr;
    MCell*& slot = slots_[rows[row].begin + static_cast<uint32_t>(col)];
    MCell* stop = slot;
    slot = nullptr;
    return stop;
  }

 private:
  static constexpr int kMaxGap = 64;
  struct Row {
    uint32_t begin;     // the row's first slot; its slots end where the next row's begin
    uint16_t firstCol;  // the column of that slot
  };
  std::vector<MCell*> slots_;
  std::vector<std::vector<Row>> rows_;  // per layer, up to the last noted row
  std::vector<uint32_t> layerEnd_;
};

// Whether each formula replaced in place since the last check reads only cells listed before
// it (or no formula at all); false when that cannot be told cheaply.
bool replacedInOrder(MModel* m, MRecalcState& s) {
  if (s.replaced.empty()) return true;
  constexpr int64_t kMaxBox = 4096;  // the cells of a range looked at, at most
  bool reindexed = false;
  auto position = [&](const MAddress& a) {
    int p = positionOf(m, s, MRecalcDeps::keyOf(a));
    if (p < 0 && !reindexed) {
      indexPositions(m, s);
      reindexed = true;
      p = positionOf(m, s, MRecalcDeps::keyOf(a));
    }
    return p;
  };
  std::vector<MRecalcDeps::Box> boxes;
  for (const MAddress& a : s.replaced) {
    const MCell* c = m->store.findCell(a);
    if (c == nullptr || !c->hasFormula()) continue;  // removed since: what is left is an order
    const int at = position(a);
    boxes.clear();
    if (at < 0 || !MRecalcDeps::readsOf(c->getFormula(), a, boxes)) return false;
    for (const MRecalcDeps::Box& b : boxes) {
      const int64_t cells = (static_cast<int64_t>(b.row1) - b.row0 + 1) * (b.col1 - b.col0 + 1) * (b.layer1 - b.layer0 + 1);
      if (cells <= 0 || cells > kMaxBox) return false;
      bool before = m->store.walkCells(MAddress(b.row0, b.col0, b.layer0), MAddress(b.row1, b.col1, b.layer1),
                                       [&](const MCell& r, int layer, int row, int col) {
                                         if (!r.hasFormula()) return true;
                                         int p = position(MAddress(row, col, layer));
                                         return p >= 0 && p < at;
                                       });
      if (!before) return false;
    }
  }
  return true;
}

// The natural-order build's second step: the cells of list entries done .. count - 1 wait
// (pending) for cells that the storage-order walk had not computed yet.  Each is computed
// depth first, what it waits for on an explicit stack: when its evaluation stops, every
// pending cell of the reference the check named is computed first.  The cells that wait on
// one another form a path (their records carry the path mark meanwhile); a cell that stops at
// one on the path closes a circle, and it and the path are left to the sweeps, as is every
// cell that stops at one left.  The list is then: the cells in the order they were computed,
// then the cells left (in their order before), which the sweeps take over.  Returns the new
// number of computed entries; after an interruption the list is left as it was (it is dirty
// and is built again).
template <typename Decide>
int orderWaiting(MModel* m, int done, int count, MStack& stack, MChange* change, Deadlines& d, Decide& decide,
                 const bool& interrupted, StopNotes& notes) {
  std::vector<MAddress> waiting(m->formulaList + done, m->formulaList + count);
  std::vector<MAddress> computed;
  computed.reserve(waiting.size());
  std::unordered_set<const MCell*> left;  // cells in (or waiting on) a circle: few
  auto isLeft = [&](const MCell* c) { return !left.empty() && left.count(c) != 0; };
  std::vector<MCell*> work;  // cells to compute, the next on top
  std::vector<MCell*> path;  // the cells on the path, in the order they began to wait
  auto leave = [&](MCell* c) {
    c->setOnRecalcPath(false);
    left.insert(c);
  };

  for (const MAddress& root : waiting) {
    // Every waiting cell is computed or left: the rest of the roots are done.
    if (interrupted || computed.size() + left.size() == waiting.size()) break;
    // Every waiting cell held a formula and its mark when it began to wait, and evaluating
    // changes no formula: the mark alone (in the record, not the side record) tells whether
    // it is still to be computed.
    MCell* r = m->store.findCell(root);
    if (r == nullptr || !r->isRecalcMarked() || isLeft(r)) continue;  // computed or left already
    work.push_back(r);
    while (!work.empty() && !interrupted) {
      MCell* t = work.back();
      if (!t->isRecalcMarked() || isLeft(t)) {
        work.pop_back();
        continue;
      }
      const bool onPath = t->isOnRecalcPath();
      // A cell that has not been followed yet and whose noted stop still waits would stop
      // there again (what it read before it was computed then and stays so): that stop is
      // followed without evaluating.
      MCell* noted = onPath ? nullptr : notes.take(t);
      if (noted != nullptr && !noted->isRecalcMarked()) noted = nullptr;
      bool ok = false;
      if (noted == nullptr) {
        m->pendingNoted = false;
        ok = m->evaluateCell(t, &stack, change, 1) != 0;
        timeSlice(m, d, decide);
      }
      if (ok) {
        t->setRecalcMark(false);
        computed.push_back(t->address);
        if (onPath) {
          t->setOnRecalcPath(false);
          path.pop_back();  // t is the last on the path: what it waited for is done
        }
        work.pop_back();
        continue;
      }
      // Every pending cell of the reference that stopped it is computed first.
      bool cycle = false, blocked = false;
      size_t pushed = work.size();
      auto consider = [&](MCell* p) {
        if (p == t || p->isOnRecalcPath()) cycle = true;
        else if (isLeft(p)) blocked = true;
        else work.push_back(p);
      };
      if (noted != nullptr) {
        consider(noted);
      } else if (m->pendingNoted) {
        if (m->pendingFirst.sameCell(m->pendingLast)) {
          MCell* p = m->store.findCell(m->pendingFirst);
          if (p != nullptr && p->isRecalcMarked()) consider(p);
        } else {
          m->store.walkCells(m->pendingFirst, m->pendingLast, [&](const MCell& c, int, int, int) {
            if (c.isRecalcMarked()) consider(const_cast<MCell*>(&c));
            return true;
          });
        }
      }
      // A stop that names no pending cell cannot be followed here: the sweeps decide.
      if (!cycle && !blocked && work.size() == pushed) blocked = true;
      if (cycle) {
        // Everything on the path waits on the cell that closed the circle.
        for (MCell* q : path) leave(q);
        path.clear();
        leave(t);
      } else if (blocked) {
        if (onPath) path.pop_back();
        leave(t);
      } else if (!onPath) {
        t->setOnRecalcPath(true);
        path.push_back(t);
      }
    }
  }
  // An interruption can leave cells on the path: the mark must not stay in the records.
  for (MCell* q : path) q->setOnRecalcPath(false);
  if (interrupted) return done;

  int k = done;
  for (const MAddress& a : computed) m->formulaList[k++] = a;
  int computedEnd = k;
  // What is left (in or waiting on a circle) keeps its order before, for the sweeps.
  if (!left.empty()) {
    for (const MAddress& a : waiting) {
      const MCell* c = m->store.findCell(a);
      if (c != nullptr && c->isRecalcMarked()) m->formulaList[k++] = a;
    }
  }
  return computedEnd;
}

}  // namespace

int MModel::buildFormulaList(const MAddress* start, int handled, MChange* change) {
  recalcStateOf(this).positions.clear();
  formulaListDirty = 0;
  formulaMendFrom = -1;
  formulaMends = 0;
  formulaCircular = 0;
  if (formulaList == nullptr && !reserveList(this, kFirstCapacity, false)) {
    formulaListDirty = 1;
    formulaCount = 0;
    return 2;
  }

  if (calcMode != 2 && calcMode != 3) {
    // Painters read cells meanwhile; the walk only reads, so the reader lock suffices.
    lock.readLock();
    int count = 0;
    for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c)) {
      if (!c->hasFormula()) continue;
      if (count == formulaCapacity && !reserveList(this, count + 1, false)) {
        formulaListDirty = 1;  // try again next time; the cells listed so far still calculate
        break;
      }
      formulaList[count++] = c->address;
    }
    lock.readUnlock();
    formulaCount = count;
    if (calcMode == 1 && count > 0) sortByColumn(formulaList, count);
    return 2;
  }

  // Natural order: evaluate in storage order with the dependency checks; a cell whose
  // references are all computed is done, the others wait (pending mark) for the sweeps.
  Deadlines d;
  d.renew(modelTickTime());
  MStack stack(&currentCell, this);
  lock.writeLock();
  int count = 0;
  int done = 0;
  bool interrupted = false;
  auto decide = [&]() -> bool {
    // The walk goes on after an interruption: the cells it evaluates stay computed, and the
    // continuation rebuilds the list from the start.
    if (!interrupted && count >= kMinInterruptible && (hasOtherMessage(MRequest::recalc) != 0 || running == 0)) {
      interrupted = true;
      formulaListDirty = 1;
      if (running != 0) enqueueAndClearMessage(new MMessage(handled, MRequest::recalc, new MAddressArgs(start)), nullptr);
    }
    return false;
  };

  // The records lie in storage order, but their side records and code blocks lie where they
  // were allocated: those are asked for a few cells ahead, so that their loads overlap the
  // evaluations in between instead of each stalling its own.
  StopNotes notes;
  MCell* sideAhead = store.firstCell();
  MCell* codeAhead = sideAhead;
  for (int k = 0; k < kAheadCells && sideAhead != nullptr; ++k) {
    sideAhead->prefetchSide();
    sideAhead = store.nextCell(sideAhead);
  }
  for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c)) {
    if (sideAhead != nullptr) {
      sideAhead->prefetchSide();
      sideAhead = store.nextCell(sideAhead);
    }
    if (codeAhead != nullptr) {
      codeAhead = store.nextCell(codeAhead);
      if (codeAhead != nullptr) codeAhead->prefetchFormula();
    }
    if (c->hasFormula()) {
      if (count == formulaCapacity && !reserveList(this, count + 1, true)) {
        // Out of room: what is listed is kept, and the next request tries again.
        formulaListDirty = 1;
        break;
      }
      pendingNoted = false;
      if (evaluateCell(c, &stack, change, 3) != 0) {
        c->setRecalcMark(false);
        formulaList[count] = formulaList[done];
        formulaList[done] = c->address;
        ++done;
      } else {
        c->setRecalcMark(true);
        formulaList[count] = c->address;
        if (pendingNoted && pendingFirst.sameCell(pendingLast)) {
          if (MCell* stop = store.findCell(pendingFirst)) {
            if (stop != c) notes.note(c, stop);
          }
        }
      }
      ++count;
    } else {
      c->setRecalcMark(false);
    }
    c->setOnRecalcPath(false);  // a record read from a file may carry any flag
    timeSlice(this, d, decide);
  }

  if (count == 0) {
    formulaCount = 0;
    lock.writeUnlock();
    return 3;
  }

  if (!interrupted && done < count) done = orderWaiting(this, done, count, stack, change, d, decide, interrupted, notes);

  // Sweeps: evaluate each waiting cell once its references are no longer pending; a cell that
  // still waits goes to the end.  They stop when a sweep computes nothing more.  After the
  // depth-first step only cells in circular references wait, so one sweep finds that.
  bool progress = true;
  while (progress && !interrupted) {
    int i = done;
    int j = count - 1;
    while (j >= i) {
      MCell* c = store.findCell(formulaList[i]);
      if (c == nullptr || !c->hasFormula() || evaluateCell(c, &stack, change, 1) != 0) {
        if (c != nullptr) c->setRecalcMark(false);
        ++i;
      } else {
        MAddress t = formulaList[i];
        formulaList[i] = formulaList[j];
        formulaList[j] = t;
        --j;
      }
      timeSlice(this, d, decide);
    }
    progress = i > done;
    done = i;
  }

  if (!interrupted) formulaCircular = count - done;
  if (!interrupted && calcMode == 2) {
    // What is left waits on itself: a circular reference.
    for (int k = done; k < count; ++k) {
      MCell* c = store.findCell(formulaList[k]);
      if (c != nullptr) {
        int previous = c->getKind() == MCell::KIND_ERROR ? c->getErrorCode() : 0;
        c->setErrorValue(kErrCircular);
        if (previous != kErrCircular && change != nullptr) change->add(&formulaList[k]);
        c->setRecalcMark(false);
      }
      timeSlice(this, d, decide);
    }
    count = done;
  } else {
    // The pending mark only means something during a build; it must not stay in the records
    // (they are written to files and journals as they are).
    for (int k = done; k < count; ++k)
      if (MCell* c = store.findCell(formulaList[k])) c->setRecalcMark(false);
  }
  formulaCount = count;
  lock.writeUnlock();
  return interrupted ? 1 : 3;
}

// ---- Request 1006 ----

// The facade reads the current cell under the reader lock from other threads (a
// recalculation asked for without a start begins there), so it changes under the writer lock.
void MModel::setRecalcStart(const MAddress* start) {
  if (start == nullptr || start->isEmpty()) return;
  MWriteLocked held(lock);
  currentCell = *start;
}

void MModel::recalc(const MAddress* start, int handled, MChange* change) {
  setRecalcStart(start);
  int passes = calcMode == 2 ? 1 : iterations.load();
  // A formula that reads a feed sets it again.
  realTimeDataUsed.store(0, std::memory_order_relaxed);

  const MRecalcState& state = recalcStateOf(this);
  bool evaluate = true;
  // Whether every formula ends up computed: a completed natural-order build, or passes that
  // all ran to their end.
  bool whole = false;
  if (formulaListDirty != 0) {
    int built = buildFormulaList(start, handled, change);
    if (calcMode == 2 || calcMode == 3) --passes;
    whole = built == 3;
    // A completed natural-order build has evaluated every cell once: no further pass.
    if (built == 1 || built == 3 || passes <= 0) evaluate = false;
    if (built == 1) whole = false;
  } else if (recalcAutomatic && state.known && passes == 1 && formulaList != nullptr &&
             (calcMode == 2 || (calcMode == 3 && formulaCircular == 0)) &&
             recalcDependents(start, handled, change)) {
    notifyChange(notifyWord(handled), CHANGED_DISPLAY, change, nullptr);
    return;
  }

  bool broken = false;
  bool cut = false;
  if (evaluate && passes > 0) {
    whole = true;
    MStack stack(&currentCell, this);
    bool interruptible = true;
    bool last = false;
    for (int pass = 0; pass < passes && !last && !broken; ++pass) {
      lock.writeLock();
      Deadlines d;
      d.renew(modelTickTime());
      const int count = formulaCount;
      if (count < kMinInterruptible) interruptible = false;
      // After mends the pass checks the order: the entries from the first mended one on wait
      // (pending) until the pass reaches them, so a cell that reads one before is stopped.
      const bool checking = formulaMendFrom >= 0;
      const int from = checking ? formulaMendFrom : count;
      for (int k = from; k < count; ++k)
        if (MCell* c = store.findCell(formulaList[k])) c->setRecalcMark(c->hasFormula());
      int i = 0;
      auto decide = [&]() -> bool {
        if (mostlyDone(i, count)) interruptible = false;
        if (!interruptible || (hasOtherMessage(MRequest::recalc) == 0 && running != 0)) return false;
        if (running != 0) enqueueAndClearMessage(new MMessage(handled, MRequest::recalc, new MAddressArgs(start)), nullptr);
        last = true;
        return true;
      };
      bool stopped = false;
      // As in the build: the records, side records and code of the cells a few entries
      // ahead are asked for early (the list's order is not the order of memory).  A short
      // list stays in the caches from one pass to the next and does without.
      const int aheadEnd = count >= kAheadFrom ? count : 0;
      for (int k = 0; k < kAheadCells && k < aheadEnd; ++k) store.prefetchCell(formulaList[k]);
      for (; i < count; ++i) {
        if (i + kAheadCells < aheadEnd) store.prefetchCell(formulaList[i + kAheadCells]);
        if (i + kAheadCells / 2 < aheadEnd) {
          if (const MCell* a = store.findCell(formulaList[i + kAheadCells / 2])) {
            a->prefetchSide();
          }
        }
        if (i + 2 < aheadEnd) {
          if (const MCell* a = store.findCell(formulaList[i + 2])) a->prefetchFormula();
        }
        MCell* c = store.findCell(formulaList[i]);
        if (c == nullptr || !c->hasFormula()) continue;
        if (checking) {
          // A cell listed twice, or marked where it should not be, is no order to keep.
          if (c->isRecalcMarked() != (i >= from) || evaluateCell(c, &stack, change, 1) == 0) {
            broken = true;
            break;
          }
          c->setRecalcMark(false);
        } else {
          evaluateCell(c, &stack, change, 0);
        }
        if (timeSlice(this, d, decide)) {
          stopped = true;
          cut = true;
          break;
        }
      }
      if (checking) {
        for (int k = i > from ? i : from; k < count; ++k)
          if (MCell* c = store.findCell(formulaList[k])) c->setRecalcMark(false);
        if (broken) {
          formulaListDirty = 1;
        } else if (stopped && i + 1 < count) {
          // The entries up to i are checked; the continuation checks the rest.
          formulaMendFrom = i + 1 > from ? i + 1 : from;
        } else {
          formulaMendFrom = -1;
          formulaMends = 0;
        }
      }
      lock.writeUnlock();
    }
  }
  // A mended order that does not hold: the list is built now, as a dirty one would have been.
  // What the pass computed before it stopped was computed in a sound order, so the build
  // finds those cells unchanged and the change set is the one a build alone gives.
  if (broken) whole = buildFormulaList(start, handled, change) == 3;
  settled(this, whole && !cut);
  notifyChange(notifyWord(handled), CHANGED_DISPLAY, change, nullptr);
}

// ---- Recalculation of what depends on the entries ----

bool MModel::recalcDependents(const MAddress* start, int handled, MChange* change) {
  MRecalcState& s = recalcStateOf(this);
  lock.writeLock();
  if (!s.deps.isBuilt()) {
    // A single entry between other requests is recalculated whole; the index is built when
    // entries follow one another.  A short list is indexed at once: it costs next to nothing.
    if (!s.indexWanted && formulaCount >= kIndexAtOnce) {
      s.indexWanted = true;
      lock.writeUnlock();
      return false;
    }
    // Every formula, listed or not: one left out of the list in a circle may rejoin it when
    // another cell's entry ends the circle.
    s.deps.build([&](auto&& take) {
      for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c))
        if (c->hasFormula()) take(c->address, c->getFormula());
    });
  } else {
    refreshSeeds(this, s);
  }

  // What to evaluate: the entered formulas, the formulas that cannot tell their inputs, and
  // all that read any of those or an entered cell, however indirectly.  The search gives up
  // when it would cost about as much as evaluating everything.
  const size_t count = static_cast<size_t>(formulaCount);
  const size_t budget = 16 * (count + 64);
  size_t spent = 0;
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> work;
  auto reach = [&](uint64_t k) {
    if (seen.insert(k).second) work.push_back(k);
  };
  for (const MAddress& a : s.seeds) {
    const MCell* c = store.findCell(a);
    if (c != nullptr && c->hasFormula()) reach(MRecalcDeps::keyOf(a));
    else spent += s.deps.forEachReader(a, reach);
  }
  s.deps.forEachOpen(reach);
  while (!work.empty() && spent <= budget) {
    uint64_t k = work.back();
    work.pop_back();
    spent += s.deps.forEachReader(MRecalcDeps::addressOf(k), reach);
  }
  if (spent > budget || (count >= 64 && seen.size() * 4 > count * 3)) {
    lock.writeUnlock();
    return false;
  }

  // In list order, which is a dependency order.
  std::vector<int32_t> order;
  order.reserve(seen.size());
  bool reindexed = false;
  for (uint64_t k : seen) {
    int p = positionOf(this, s, k);
    if (p < 0 && !reindexed) {
      indexPositions(this, s);
      reindexed = true;
      p = positionOf(this, s, k);
    }
    if (p >= 0) order.push_back(p);  // else not listed: a whole pass leaves it too
  }
  std::sort(order.begin(), order.end());
  for (int32_t p : order)
    if (MCell* c = store.findCell(formulaList[p])) c->setRecalcMark(c->hasFormula());

  MStack stack(&currentCell, this);
  Deadlines d;
  d.renew(modelTickTime());
  const int n = static_cast<int>(order.size());
  bool interruptible = n >= kMinInterruptible;
  bool broken = false, stopped = false;
  int i = 0;
  auto decide = [&]() -> bool {
    if (mostlyDone(i, n)) interruptible = false;
    if (!interruptible || (hasOtherMessage(MRequest::recalc) == 0 && running != 0)) return false;
    if (running != 0) enqueueAndClearMessage(new MMessage(handled, MRequest::recalc, new MAddressArgs(start)), nullptr);
    return true;
  };
  for (; i < n; ++i) {
    MCell* c = store.findCell(formulaList[order[static_cast<size_t>(i)]]);
    if (c == nullptr || !c->hasFormula()) continue;
    // A cell that stops reads one still to be evaluated that the list puts after it.
    if (evaluateCell(c, &stack, change, 1) == 0) {
      broken = true;
      break;
    }
    c->setRecalcMark(false);
    if (timeSlice(this, d, decide)) {
      stopped = true;
      ++i;
      break;
    }
  }
  for (int k = i; k < n; ++k)
    if (MCell* c = store.findCell(formulaList[order[static_cast<size_t>(k)]])) c->setRecalcMark(false);
  lock.writeUnlock();

  if (broken) {
    // As after a mend that does not hold: the list is built now, by this request.
    formulaListDirty = 1;
    settled(this, buildFormulaList(start, handled, change) == 3);
  } else if (stopped) {
    s.forget();  // the continuation recalculates everything
  } else {
    s.seeds.clear();
    // Formulas added at the end of the list need no further check of the order when every
    // formula tells what it reads: the cells listed before such a formula that read it were
    // evaluated above while it waited, and would have stopped.  A formula replaced in place
    // keeps the order when what it reads now is listed before it (what reads it was listed
    // after it already).
    if (formulaMendFrom >= 0 && (!s.appended || !s.deps.anyOpen()) && replacedInOrder(this, s)) {
      formulaMendFrom = -1;
      formulaMends = 0;
    }
  }
  return true;
}

void MModel::noteEnteredCell(const MAddress& cell) {
  MRecalcState& s = recalcStateOf(this);
  if (!s.known) return;
  if (s.seeds.size() >= kMaxSeeds) {
    s.forget();
    return;
  }
  s.seeds.push_back(MAddress(cell.getRow(), cell.getCol(), cell.getLayer()));
}

void MModel::noteRequestDone(int code) {
  if (code == MRequest::setCellText || code == MRequest::recalc || code == MRequest::recalcRange) return;
  if (recalcState != nullptr && (recalcState->known || recalcState->deps.isBuilt())) recalcState->forget();
}

// ---- Request 1061 ----

void MModel::recalcRange(const MAddress* start, const MRange* range, int handled, MChange* change) {
  setRecalcStart(start);
  // A mended list is checked by a whole pass first, as a dirty one is built.
  if (formulaListDirty != 0 || formulaMendFrom >= 0) {
    recalc(start, handled, change);
    return;
  }
  int passes = calcMode == 2 ? 1 : iterations.load();
  // The uses-feed flag is left as it is: formulas outside the range are not evaluated here,
  // so clearing it would lose the feed readers among them and stop live feed updates.
  if (passes > 0 && range != nullptr) {
    MStack stack(&currentCell, this);
    for (int pass = 0; pass < passes; ++pass) {
      lock.writeLock();
      Deadlines d;
      d.renew(modelTickTime());
      const int count = formulaCount;
      for (int i = 0; i < count; ++i) {
        if (range->inRange(&formulaList[i])) {
          MCell* c = store.findCell(formulaList[i]);
          if (c != nullptr && c->hasFormula()) evaluateCell(c, &stack, change, 0);
        }
        // A range is small work: never interrupted.
        timeSlice(this, d, [] { return false; });
      }
      lock.writeUnlock();
    }
  }
  notifyChange(notifyWord(handled), CHANGED_DISPLAY, change, nullptr);
}

// ---- Mends of the list, the evaluation seam ----

namespace {

// A list that was built (a new model has none yet), in natural order, without circles.
bool mayMend(const MModel* m) {
  return m->formulaListDirty == 0 && m->formulaList != nullptr && (m->calcMode == 2 || m->calcMode == 3) &&
         m->formulaCircular == 0 && m->formulaMends < kMaxMends;
}

}  // namespace

void MModel::noteFormulaSet(const MCell* cell, bool replaced) {
  if (formulaListDirty != 0) return;
  if (!mayMend(this)) {
    formulaListDirty = 1;
    return;
  }
  ++formulaMends;
  MRecalcState& s = recalcStateOf(this);
  if (formulaMendFrom < 0) {
    s.replaced.clear();
    s.appended = false;
  }
  if (replaced) s.replaced.push_back(cell->address);
  else s.appended = true;
  int at;
  if (replaced) {
    at = listedAt(this, cell->address);  // keeps its place
  } else if (reserveList(this, formulaCount + 1, true)) {
    at = formulaCount++;
    formulaList[at] = cell->address;
    if (!s.positions.empty()) s.positions[MRecalcDeps::keyOf(cell->address)] = at;
  } else {
    at = -1;
  }
  if (at < 0) {
    formulaListDirty = 1;
    return;
  }
  if (formulaMendFrom < 0 || at < formulaMendFrom) formulaMendFrom = at;
}

void MModel::noteFormulaDropped(const MCell* cell) {
  if (formulaListDirty != 0) return;
  if (!mayMend(this)) {
    formulaListDirty = 1;
    return;
  }
  ++formulaMends;
  int at = listedAt(this, cell->address);
  if (at < 0) {
    formulaListDirty = 1;
    return;
  }
  // What is left of an order is an order.
  std::memmove(formulaList + at, formulaList + at + 1, static_cast<size_t>(formulaCount - at - 1) * sizeof(MAddress));
  --formulaCount;
  if (formulaMendFrom > at) --formulaMendFrom;
}

int MModel::evaluateCell(MCell* cell, MStack* stack, MChange* change, int checkMode) {
  return evaluateFormula(cell, this, stack, change, checkMode);
}

void MModel::notePendingReference(const MAddress& first, const MAddress& last) const {
  pendingFirst = first;
  pendingLast = last;
  pendingNoted = true;
}
