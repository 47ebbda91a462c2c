// MRuler and MRun: the column widths or row heights of one layer.
//
// A ruler keeps only the items (columns or rows) whose size or flags differ from its default
// size, as runs sorted by item, each caching the coordinate at which its item starts.  Every
// other coordinate is worked out from the runs and the default size.  Behind the last run in
// use there is always a sentinel run (item -1, start 0, size word 0x3FFF, extra 0).
//
// The size word of a run: bits 0-13 the size, 0x3FFF meaning the ruler's default size; bit
// 14 hidden; bit 15 page break.  A hidden item has size 0.
//
// Stream form (little-endian): u32 count, u32 default size, then count runs of 12 bytes:
// i32 start, i32 item, u16 size word, u16 extra.
//
// Journal form of a size change (inside the row-or-column-sizes element, which the layer
// opens): u32 operation, then for 0 u32 item and u32 size word (set the word, creating the
// run); for 1 u32 item (remove the run); for 2 a run record (insert the run).
//
// Coordinates are worked out in 64 bits and answers are held to the 32-bit range, so no
// item number or default size a caller or a file gives can overflow them.
//
// A ruler is a plain record: init() makes it, free() releases its run array.  It is changed
// only on the model thread under the model's writer lock.
#pragma once

#include <cstdint>

class MChange;
class MJournal;
class MStream;

class MRun {
 public:
  enum : uint16_t { SIZE_MASK = 0x3FFF, DEFAULT_SIZE_WORD = 0x3FFF, HIDDEN = 0x4000, PAGE_BREAK = 0x8000 };
  // Size values of MRun::applySize and MRuler::setSize besides sizes of 0 or more.
  enum { TO_DEFAULT = -1, HIDE = -2, SHOW = -3, BREAK_ON = -4, BREAK_OFF = -5 };
  enum { RECORD_BYTES = 12 };

  int32_t start;
  int32_t item;
  uint16_t sizeWord;
  uint16_t extra;

  // The sentinel values.
  void init();
  void init(MStream* s);
  void write(MStream* s) const;
  // -2 hides (never item 0), -3 shows, -4 / -5 set and clear the page break, -1 back to the
  // default size, 0 or more the size (held to 14 bits); other values change nothing.  The
  // hidden and page-break bits survive size changes.
  void applySize(int value);

  int isHidden() const { return (sizeWord & HIDDEN) != 0; }
  int isPageBreak() const { return (sizeWord & PAGE_BREAK) != 0; }
};

static_assert(sizeof(MRun) == 12, "MRun is a 12-byte record");

class MRuler {
 public:
  enum { FIRST_CAPACITY = 32, FIRST_LIST_PAIRS = 256 };
  // The largest item a run may name (row numbers are 24-bit).
  enum { MAX_ITEM = 0xFFFFFF };
  // Operations inside the journal element of a size change.
  enum { OP_SET_WORD = 0, OP_DELETE = 1, OP_INSERT = 2 };

  int32_t count;
  int32_t capacity;
  int32_t defaultSize;
  MRun* runs;

  // No runs, room for 32.
  void init(int defaultSize);
  // Reads the ruler record.  Damaged data (a count the stream cannot hold, a negative default
  // size, items that are negative or not strictly ascending) leaves the stream in its damaged
  // state and the ruler without runs.
  void init(MStream* s);
  void write(MStream* s) const;
  void free();

  // The run of the item, else the first run with a larger item (the sentinel when none).
  MRun* findNum(int item) const;
  // The run whose span holds the coordinate, else the first run at or after it (a hidden run
  // that starts exactly there counts), the sentinel past the end; the first run for a
  // negative coordinate.
  MRun* findCoord(int coordinate) const;
  void recalcStarts();

  int sizeOf(int item) const;
  // Distance from the start of item `from` to the start of item `to` (negative when `to`
  // lies before `from`).
  int startOf(int from, int to) const;
  // The item at `offset` from the start of item `from`, stepping off hidden items.
  int itemFromPoint(int from, int offset) const;
  int isHidden(int item) const;
  int isPageBreak(int item) const;

  // The size (0 or more) or one of MRun's codes; journaled when a journal is given; sets the
  // change's whole-model flag.  Never removes a run.  Items outside 0..0xFFFFFF are ignored.
  // restart false leaves the cached starts stale: a caller setting many items calls
  // recalcStarts once after the last.
  void setSize(int item, int value, MJournal* journal, MChange* change, bool restart = true);
  // Not journaled (the file readers use them); hiding item 0 is refused.
  void setHidden(int item, int hide);
  void setPageBreak(int item, int on);
  void setDefaultSize(int size);

  // Undo primitives: each writes its inverse into the journal when one is given.
  void deleteItem(int item, MJournal* journal, MChange* change);
  void unDeleteItem(MJournal* from, MJournal* other, MChange* change);
  void setSizeWord(int item, uint16_t word, MJournal* journal, MChange* change);
  // Reads one operation from `from` (behind the element's header, layer and ruler number)
  // and performs it, writing the inverse into `other`.
  void doUndo(int kind, MJournal* from, MJournal* other, MChange* change);

  // The items a window shows: pairs (start offset from item `first`, item) for the items
  // first, first + 1, ... below `limit` of non-zero size that end at or after `from`, up to
  // and including the first that starts beyond `to`; when none qualifies, the item before
  // the walk's end.  A closing pair for the item after the last one examined follows the
  // counted pairs.  *list is a new MMalloc block the caller frees with MFree; a negative
  // `to` gives an empty list.
  void collectVisible(int from, int to, int first, int limit, int** list, int* n) const;

 private:
  int64_t coord(int item) const;
  int64_t runSize(const MRun* run) const;
  int indexOf(const MRun* run) const { return static_cast<int>(run - runs); }
  // Makes room for one more run (count + 1 below the capacity afterwards); false when the
  // array could not grow.
  bool reserveOne();
  // Inserts a fresh run for the item at its sorted place and returns it; null when the
  // array could not grow.
  MRun* insertRun(int item);
  // The item's own run, inserted when it has none, with the element that undoes the change
  // to come written to the journal (when given); null when the array could not grow.
  MRun* runToChange(int item, MJournal* journal);
};
