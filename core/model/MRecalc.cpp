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
#include <cstring>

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
#include "model/MRequestArgs.h"

namespace {

constexpr uint32_t kSecondTicks = 100;
constexpr uint32_t kSliceTicks = 40;
// Lists shorter than this are never interrupted.
constexpr int kMinInterruptible = 400;
constexpr int kFirstCapacity = 256;
// The error of a cell in a circular reference ("Circular Reference").
constexpr int kErrCircular = 34;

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

}  // namespace

int MModel::buildFormulaList(const MAddress* start, int handled, MChange* change) {
  formulaListDirty = 0;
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

  for (MCell* c = store.firstCell(); c != nullptr; c = store.nextCell(c)) {
    if (c->hasFormula()) {
      if (count == formulaCapacity && !reserveList(this, count + 1, true)) {
        // Out of room: what is listed is kept, and the next request tries again.
        formulaListDirty = 1;
        break;
      }
      if (evaluateFormula(c, this, &stack, change, 3) != 0) {
        c->setRecalcMark(false);
        formulaList[count] = formulaList[done];
        formulaList[done] = c->address;
        ++done;
      } else {
        c->setRecalcMark(true);
        formulaList[count] = c->address;
      }
      ++count;
    } else {
      c->setRecalcMark(false);
    }
    timeSlice(this, d, decide);
  }

  if (count == 0) {
    formulaCount = 0;
    lock.writeUnlock();
    return 3;
  }

  // Sweeps: evaluate each waiting cell once its references are no longer pending; a cell that
  // still waits goes to the end.  They stop when a sweep computes nothing more.
  bool progress = true;
  while (progress && !interrupted) {
    int i = done;
    int j = count - 1;
    while (j >= i) {
      MCell* c = store.findCell(formulaList[i]);
      if (c == nullptr || !c->hasFormula() || evaluateFormula(c, this, &stack, change, 1) != 0) {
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

void MModel::recalc(const MAddress* start, int handled, MChange* change) {
  if (start != nullptr && !start->isEmpty()) currentCell = *start;
  int passes = calcMode == 2 ? 1 : iterations.load();
  // A formula that reads a feed sets it again.
  realTimeDataUsed.store(0, std::memory_order_relaxed);

  bool evaluate = true;
  if (formulaListDirty != 0) {
    int built = buildFormulaList(start, handled, change);
    if (calcMode == 2 || calcMode == 3) --passes;
    // A completed natural-order build has evaluated every cell once: no further pass.
    if (built == 1 || built == 3 || passes <= 0) evaluate = false;
  }

  if (evaluate && passes > 0) {
    MStack stack(&currentCell, this);
    bool interruptible = true;
    bool last = false;
    for (int pass = 0; pass < passes && !last; ++pass) {
      lock.writeLock();
      Deadlines d;
      d.renew(modelTickTime());
      const int count = formulaCount;
      if (count < kMinInterruptible) interruptible = false;
      int i = 0;
      auto decide = [&]() -> bool {
        if (mostlyDone(i, count)) interruptible = false;
        if (!interruptible || (hasOtherMessage(MRequest::recalc) == 0 && running != 0)) return false;
        if (running != 0) enqueueAndClearMessage(new MMessage(handled, MRequest::recalc, new MAddressArgs(start)), nullptr);
        last = true;
        return true;
      };
      for (; i < count; ++i) {
        MCell* c = store.findCell(formulaList[i]);
        if (c == nullptr || !c->hasFormula()) continue;
        evaluateFormula(c, this, &stack, change, 0);
        if (timeSlice(this, d, decide)) break;
      }
      lock.writeUnlock();
    }
  }
  notifyChange(notifyWord(handled), CHANGED_DISPLAY, change, nullptr);
}

// ---- Request 1061 ----

void MModel::recalcRange(const MAddress* start, const MRange* range, int handled, MChange* change) {
  if (start != nullptr && !start->isEmpty()) currentCell = *start;
  if (formulaListDirty != 0) {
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
          if (c != nullptr && c->hasFormula()) evaluateFormula(c, this, &stack, change, 0);
        }
        // A range is small work: never interrupted.
        timeSlice(this, d, [] { return false; });
      }
      lock.writeUnlock();
    }
  }
  notifyChange(notifyWord(handled), CHANGED_DISPLAY, change, nullptr);
}
