/*
 * Answers where an item starts, which item lies at a point and which items a window shows, from a
 * sorted run array plus a default size. Two halving searches carry the queries: findNum looks by
 * item, findCoord by the cached starts, and the gaps between runs are worked out from the default
 * size. Edits find or insert the run, write the inverse operation when given a journal, then
 * recompute the starts; a caller that skips the last step must call recalcStarts before asking for
 * coordinates. doUndo performs such inverse operations and writes their own inverses into a second
 * journal.
 */
#include "model/MRuler.h"

#include <cstring>
#include <limits>

#include "base/MChange.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "model/MJournal.h"

namespace {
// Saturates where a plain cast would wrap: 3,000,000,000 becomes 2,147,483,647 and does not turn
// negative.
int clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

// Serves both the stream form and the journal's insert operation, so the field order and widths
// must match what MRun::init reads back.
void writeRunTo(MStream* s, const MRun& r) {
  s->writeLong(static_cast<uint32_t>(r.start));
  s->writeLong(static_cast<uint32_t>(r.item));
  s->writeShort(r.sizeWord);
  s->writeShort(r.extra);
}

constexpr int kMaxItem = MRuler::MAX_ITEM;
}  // namespace

// ---- MRun -------------------------------------------------------------------------------

void MRun::init() {
  start = 0;
  item = -1;
  sizeWord = DEFAULT_SIZE_WORD;
  extra = 0;
}

void MRun::init(MStream* s) {
  start = static_cast<int32_t>(s->readLong());
  item = static_cast<int32_t>(s->readLong());
  sizeWord = static_cast<uint16_t>(s->readUShort());
  extra = static_cast<uint16_t>(s->readUShort());
}

void MRun::write(MStream* s) const { writeRunTo(s, *this); }

void MRun::applySize(int value) {
  switch (value) {
    case HIDE:
      if (item != 0) sizeWord |= HIDDEN;
      break;
    case SHOW:
      sizeWord &= static_cast<uint16_t>(~HIDDEN);
      break;
    case BREAK_ON:
      sizeWord |= PAGE_BREAK;
      break;
    case BREAK_OFF:
      sizeWord &= static_cast<uint16_t>(~PAGE_BREAK);
      break;
    case TO_DEFAULT:
      // Only the low 14 bits are replaced. A hidden run of size 50 (0x4032) becomes 0x7FFF:
      // default size, still hidden.
      sizeWord = static_cast<uint16_t>((sizeWord & ~SIZE_MASK) | DEFAULT_SIZE_WORD);
      break;
    default:
      if (value >= 0) sizeWord = static_cast<uint16_t>((sizeWord & ~SIZE_MASK) | (value & SIZE_MASK));
      break;
  }
}

// ---- MRuler: life ---------------------------------------------------------------------

void MRuler::init(int size) {
  count = 0;
  capacity = FIRST_CAPACITY;
  defaultSize = size;
  runs = static_cast<MRun*>(MMalloc(capacity * static_cast<int>(sizeof(MRun))));
  if (runs == nullptr) capacity = 0;
  else runs[0].init();
}

void MRuler::init(MStream* s) {
  uint32_t n = s->readLong();
  uint32_t size = s->readLong();
  // The count is tested before memory is asked for, so a damaged one cannot cause a huge
  // allocation. With n at most 16,777,216 the 2 * n records below take at most 402,653,184 bytes,
  // which fits an int.
  if (s->isError() || n > static_cast<uint32_t>(kMaxItem) + 1 || !s->canRead(n, MRun::RECORD_BYTES) ||
      static_cast<int32_t>(size) < 0) {
    s->setDamaged();
    init(static_cast<int32_t>(size) < 0 ? 0 : static_cast<int>(size));
    return;
  }
  init(static_cast<int>(size));
  if (n == 0) return;
  // Twice the count leaves a slot for the sentinel even when n is 1, and spare room for later
  // inserts.
  MRun* grown = static_cast<MRun*>(MRealloc(runs, static_cast<int>(2 * n * sizeof(MRun))));
  if (grown == nullptr) {
    s->setDamaged();
    return;
  }
  runs = grown;
  capacity = static_cast<int32_t>(2 * n);
  int previous = -1;
  for (uint32_t i = 0; i < n; ++i) {
    runs[i].init(s);
    // The halving searches rely on strictly ascending items.
    if (s->isError() || runs[i].item <= previous || runs[i].item > kMaxItem) {
      s->setDamaged();
      // The runs read so far are dropped as a whole: slot 0 becomes the sentinel again.
      count = 0;
      runs[0].init();
      return;
    }
    previous = runs[i].item;
  }
  // Set only after the last record has passed the checks, because the searches trust the first
  // count runs to be sorted.
  count = static_cast<int32_t>(n);
  runs[count].init();
}

void MRuler::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(count));
  s->writeLong(static_cast<uint32_t>(defaultSize));
  for (int i = 0; i < count; ++i) writeRunTo(s, runs[i]);
}

void MRuler::free() {
  MFree(runs);
  runs = nullptr;
  count = 0;
  capacity = 0;
}

// ---- MRuler: searches and geometry ------------------------------------------------------

int64_t MRuler::runSize(const MRun* run) const {
  // Hidden wins over the stored size, which stays in the word, so showing the run again brings its
  // former size back.
  if (run->isHidden()) return 0;
  int field = run->sizeWord & MRun::SIZE_MASK;
  return field == MRun::DEFAULT_SIZE_WORD ? defaultSize : field;
}

// Lower-bound search over the runs in use. The sentinel is never compared, only returned when no
// run qualifies, so callers test the index against count before they take the result as a real
// run.
MRun* MRuler::findNum(int item) const {
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (runs[mid].item < item) lo = mid + 1;
    else hi = mid;
  }
  return &runs[lo];
}

// Relies on up-to-date starts. With a single run at start 40 and size 50, coordinate 89 finds that
// run and 90 gives the sentinel, since a run's end is exclusive.
MRun* MRuler::findCoord(int c) const {
  if (c < 0) return &runs[0];
  // The first run that is not wholly before c.  A run of size 0 at c is not before it: a
  // point on a hidden block finds the block.
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    const MRun& r = runs[mid];
    bool before = r.start < c && r.start + runSize(&r) <= c;
    if (before) lo = mid + 1;
    else hi = mid;
  }
  return &runs[lo];
}

// Walks the runs once, adding the default-sized items of each gap. With default 20, item 2 of size
// 50 and item 5 hidden, item 2 starts at (2 + 1 - 1) * 20 = 40 and ends at 90, and item 5 starts
// at 90 + 2 * 20 = 130.
void MRuler::recalcStarts() {
  int64_t end = 0;
  int64_t previous = -1;
  for (int i = 0; i < count; ++i) {
    int64_t start = (runs[i].item - previous - 1) * static_cast<int64_t>(defaultSize) + end;
    // Only the cached value is clamped; the running end keeps the full 64-bit sum for the runs
    // that follow.
    runs[i].start = clamp32(start);
    end = start + runSize(&runs[i]);
    previous = runs[i].item;
  }
}

// Measures from the nearest useful run. With runs 2 (start 40, size 50) and 5 (start 130, hidden)
// and default 20: item 1 is 1 * 20 = 20, item 4 counts back from run 5 to 130 - 20 = 110, and item
// 7 counts on from the last run to 130 + 0 + 20 = 150.
int64_t MRuler::coord(int b) const {
  const int64_t def = defaultSize;
  MRun* r = findNum(b);
  if (count == 0 || r == &runs[0]) {
    // The sentinel's item is -1, so an equal item alone would let b = -1 match it in an empty
    // ruler; hence the test of count.
    if (r->item == b && count > 0) return r->start;
    return b * def;
  }
  if (r->item == b && indexOf(r) < count) return r->start;
  if (indexOf(r) == count) {
    const MRun& last = runs[count - 1];
    return last.start + runSize(&last) + (static_cast<int64_t>(b) - last.item - 1) * def;
  }
  return r->start - (static_cast<int64_t>(r->item) - b) * def;
}

int MRuler::sizeOf(int item) const {
  MRun* r = findNum(item);
  if (indexOf(r) < count && r->item == item) return clamp32(runSize(r));
  return defaultSize;
}

int MRuler::startOf(int from, int to) const {
  if (from == to) return 0;
  return clamp32(coord(to) - coord(from));
}

int MRuler::itemFromPoint(int from, int offset) const {
  // A zero default would divide by zero: items without runs then take no room, and the
  // division counts as if each took one unit.
  const int64_t def = defaultSize > 0 ? defaultSize : 1;
  int64_t t = coord(from) + offset;
  if (t < 0) return 0;
  int tc = clamp32(t);
  MRun* r = findCoord(tc);
  int ri = indexOf(r);
  int64_t item;
  if (ri == 0) {
    if (ri == count || r->start > t) item = t / def;
    else item = r->item;
  } else if (ri < count && r->start <= t) {
    item = r->item;
  } else {
    const MRun& p = runs[ri - 1];
    // The point lies in the gap behind run p. With p = item 2 (start 40, size 50), default 20 and
    // t = 115, this gives 3 + (115 - 50 - 40) / 20 = 4.
    item = p.item + 1 + (t - runSize(&p) - p.start) / def;
  }
  int result = clamp32(item);
  MRun* hit = findNum(result);
  int hi = indexOf(hit);
  if (hi < count && hit->item == result && hit->isHidden()) {
    // The block of consecutive hidden items around the hit.
    int first = hi;
    while (first > 0 && runs[first - 1].isHidden() && runs[first - 1].item == runs[first].item - 1) --first;
    // The direction depends on the run index, not the item number. When the hidden block begins at
    // the first run, the answer is the item after the block; otherwise it is the item before it.
    if (first == 0) {
      int last = hi;
      while (last + 1 < count && runs[last + 1].isHidden() && runs[last + 1].item == runs[last].item + 1) ++last;
      result = runs[last].item + 1;
    } else {
      result = runs[first].item - 1;
    }
  }
  return result < 0 ? 0 : result;
}

int MRuler::isHidden(int item) const {
  MRun* r = findNum(item);
  return indexOf(r) < count && r->item == item && r->isHidden();
}

int MRuler::isPageBreak(int item) const {
  MRun* r = findNum(item);
  return indexOf(r) < count && r->item == item && r->isPageBreak();
}

// ---- MRuler: changes ----------------------------------------------------------------

bool MRuler::reserveOne() {
  if (runs == nullptr) return false;
  // Room for the present runs, the new one and the sentinel.
  return MGrowArray(runs, capacity, count + 2);
}

MRun* MRuler::insertRun(int item) {
  if (!reserveOne()) return nullptr;
  // Searched only after the array has grown, since growing may move it and leave earlier run
  // pointers dangling.
  int at = indexOf(findNum(item));
  // The sentinel moves up with the later runs.
  std::memmove(&runs[at + 1], &runs[at], static_cast<size_t>(count - at + 1) * sizeof(MRun));
  runs[at].init();
  runs[at].item = item;
  ++count;
  return &runs[at];
}

// The inverse is written before the caller changes the word, because it must hold the old one. For
// a new run the insert comes first, so a failed insert leaves no journal entry. An inserted run
// has start 0 until recalcStarts.
MRun* MRuler::runToChange(int item, MJournal* journal) {
  MRun* r = findNum(item);
  if (indexOf(r) < count && r->item == item) {
    if (journal != nullptr) {
      journal->writeLong(OP_SET_WORD);
      journal->writeLong(static_cast<uint32_t>(item));
      journal->writeLong(r->sizeWord);
    }
    return r;
  }
  r = insertRun(item);
  if (r != nullptr && journal != nullptr) {
    journal->writeLong(OP_DELETE);
    journal->writeLong(static_cast<uint32_t>(item));
  }
  return r;
}

void MRuler::setSize(int item, int value, MJournal* journal, MChange* change, bool restart) {
  // A run outside the item range could not be read back from a file.
  if (item < 0 || item > kMaxItem) return;
  MRun* r = runToChange(item, journal);
  if (r == nullptr) return;
  r->applySize(value);
  if (restart) recalcStarts();
  if (change != nullptr) change->setAll();
}

void MRuler::setHidden(int item, int hide) { setSize(item, hide ? MRun::HIDE : MRun::SHOW, nullptr, nullptr); }

void MRuler::setPageBreak(int item, int on) {
  setSize(item, on ? MRun::BREAK_ON : MRun::BREAK_OFF, nullptr, nullptr);
}

// Gaps and runs marked with the default size both change width, so every cached start has to be
// worked out again.
void MRuler::setDefaultSize(int size) {
  defaultSize = size;
  recalcStarts();
}

void MRuler::setSizeWord(int item, uint16_t word, MJournal* journal, MChange* change) {
  if (item < 0 || item > kMaxItem) return;
  MRun* r = runToChange(item, journal);
  if (r == nullptr) return;
  // The word is replaced whole, so size, hidden bit and page break return together.
  r->sizeWord = word;
  recalcStarts();
  if (change != nullptr) change->setAll();
}

void MRuler::deleteItem(int item, MJournal* journal, MChange* change) {
  MRun* r = findNum(item);
  int at = indexOf(r);
  if (at >= count || r->item != item) return;
  // The record is saved before the move below overwrites its slot. A missing item has already
  // returned, leaving no entry.
  if (journal != nullptr) {
    journal->writeLong(OP_INSERT);
    writeRunTo(journal, *r);
  }
  // The later runs and the sentinel move down.
  std::memmove(&runs[at], &runs[at + 1], static_cast<size_t>(count - at) * sizeof(MRun));
  --count;
  recalcStarts();
  if (change != nullptr) change->setAll();
}

void MRuler::unDeleteItem(MJournal* from, MJournal* other, MChange* change) {
  MRun run;
  run.init(from);
  if (from->isError() || run.item < 0 || run.item > kMaxItem) return;
  MRun* existing = findNum(run.item);
  if (indexOf(existing) < count && existing->item == run.item) {
    // The run came back by another way: take its stored word, keep the order.
    setSizeWord(run.item, run.sizeWord, other, change);
    return;
  }
  if (!reserveOne()) return;
  // The run takes the sentinel's slot, a new sentinel is set behind it, and swaps carry the run
  // down to its place: items 2, 5, 3 become 2, 3, 5. The start read from the record is replaced by
  // recalcStarts.
  runs[count] = run;
  if (other != nullptr) {
    other->writeLong(OP_DELETE);
    other->writeLong(static_cast<uint32_t>(run.item));
  }
  ++count;
  runs[count].init();
  for (int i = count - 1; i > 0 && runs[i - 1].item > runs[i].item; --i) {
    MRun t = runs[i - 1];
    runs[i - 1] = runs[i];
    runs[i] = t;
  }
  recalcStarts();
  if (change != nullptr) change->setAll();
}

// The operands read here must match what runToChange and deleteItem write, including the size word
// stored as a full 32-bit value. Set-word is undone by set-word or delete, delete by insert, and
// insert by delete or set-word.
void MRuler::doUndo(int, MJournal* from, MJournal* other, MChange* change) {
  uint32_t op = from->readLong();
  if (from->isError()) return;
  switch (op) {
    case OP_SET_WORD: {
      int item = static_cast<int>(from->readLong());
      uint16_t word = static_cast<uint16_t>(from->readLong());
      if (from->isError() || item < 0 || item > kMaxItem) return;
      setSizeWord(item, word, other, change);
      break;
    }
    case OP_DELETE: {
      int item = static_cast<int>(from->readLong());
      if (from->isError()) return;
      deleteItem(item, other, change);
      break;
    }
    case OP_INSERT:
      unDeleteItem(from, other, change);
      break;
    default:
      break;
  }
}

// ---- MRuler: visible items ------------------------------------------------------------

void MRuler::collectVisible(int from, int to, int first, int limit, int** list, int* n) const {
  // Counted in pairs, so the block holds twice as many ints. The list is handed out before the
  // early returns, so the caller has a block to free even when the count is 0.
  int room = FIRST_LIST_PAIRS;
  int* pairs = static_cast<int*>(MMalloc(room * 2 * static_cast<int>(sizeof(int))));
  *list = pairs;
  *n = 0;
  if (pairs == nullptr || to < 0) return;
  if (from < 0) from = 0;
  int used = 0;
  auto append = [&](int64_t offset, int item) -> bool {
    if (used == room) {
      // Doubles the room: 256 pairs are 512 ints, and room * 4 asks for 1024. The block may move,
      // which is why *list is set again at the end.
      int* bigger = static_cast<int*>(MRealloc(pairs, room * 4 * static_cast<int>(sizeof(int))));
      if (bigger == nullptr) return false;
      pairs = bigger;
      room *= 2;
    }
    pairs[2 * used] = clamp32(offset);
    pairs[2 * used + 1] = item;
    ++used;
    return true;
  };
  const int64_t base = coord(first);
  int64_t s = 0;  // start of item i, relative to item `first`
  int i = first;
  bool ok = true;
  while (i < limit) {
    int64_t size = sizeOf(i);
    int64_t start = s;
    s += size;
    ++i;
    // With default 20, item 2 of size 50, first 0, from 30 and to 100, item 0 ends at 20 and is
    // passed over; items 1, 2 and 3 are taken at 20, 40 and 90, and item 4 at 110 is the first
    // beyond `to` and ends the walk. The closing pair is then (130, 5).
    if (size != 0 && start + size >= from) {
      if (!(ok = append(start, i - 1))) break;
      if (start > to) break;
    }
  }
  int m = i;
  int counted = used;
  if (ok && counted == 0) {
    // Reached when the walk found nothing to show, for instance when the items are all hidden; the
    // caller still gets one pair.
    ok = append(coord(m - 1) - base, m - 1);
    counted = used;
  }
  // The closing pair is stored but not counted.
  if (ok) ok = append(coord(m) - base, m);
  *list = pairs;
  *n = counted;
}
