// MCell: one cell record of the workbook's cell store.
//
// A plain record without virtual operations, constructors or destructor: row blocks hold
// cells contiguously and move them with a byte copy when a row grows.  A record lives from
// the row store's getOrCreateCell until the store is freed; clearing empties it but never
// removes it.  A record outside a store (a saved copy read back from a journal) is set up
// with one of the init operations and released with free().
//
// Layout, 28 bytes, 4-byte aligned (measured by the static_assert below):
//   address      8  the cell's own layer, column and row
//   value        8  by kind: 0 an i32 error code (0 = empty), 1 an owned NUL-terminated
//                   text of at most 65535 bytes, 2 a double, 3 an owned MValueArray*;
//                   kept as two 32-bit words so the record needs only 4-byte alignment
//   flags        2  bits 0-2 kind, 0x08 recalculation mark, 0x10 recalculation path (only
//                   while a natural-order build runs), 0x20 cleared on init, 0x40
//                   formula present, bits 7-8 the width a number is stored with (both
//                   kept current when formula or number change, so write changes nothing)
//   format       2  index into the model's format table
//   extra        4  index of the cell's side slot (formula code and display text), 0 = none
//   text width   2  width of the display text in the cell's font, 0xFFFF = not measured
//   spill left/right 1+1  neighbouring columns a long label covers, 255 = not computed
// The formula code and the display text cache are rare compared with plain values, so they
// live in a process-wide table of side slots that only cells holding either one use; a
// numeric cell costs its 28 bytes and nothing else.  The side table is chunked and never
// moves, so a reader holding a model's read lock can follow a slot index while another
// model's thread allocates.
//
// Value and flags lie next to each other, so that a walk summing a column reads them from one
// cache line.
//
// Header and trailer records of a row block are MCell-sized records whose column word is
// HEADER_COL (63001) or TRAILER_COL (63002) and whose layer and row are the row's; the header
// keeps the block's count and capacity in its value words.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"

class MDraw;
class MException;
class MJournal;
class MModel;
class MRange;
class MStream;
class MValue;
class MValueArray;

class MCell {
 public:
  enum : uint16_t {
    KIND_MASK = 0x0007,
    RECALC_MARK = 0x0008,
    RECALC_PATH = 0x0010,
    INIT_CLEARED = 0x0020,
    HAS_FORMULA = 0x0040,
    WIDTH_SHIFT = 7,
    WIDTH_MASK = 0x0180
  };
  enum { KIND_ERROR = 0, KIND_STRING = 1, KIND_NUMBER = 2, KIND_ARRAY = 3 };
  enum : uint16_t { HEADER_COL = 63001, TRAILER_COL = 63002 };
  enum : uint16_t { UNMEASURED = 0xFFFF };
  enum : uint8_t { SPILL_UNKNOWN = 255 };
  // Error code of a number beyond +-1e305 ("Number too large").
  // Longest formula code (its own u16 length word included) a converted older formula may
  // have; a longer one is dropped.
  static constexpr int MAX_CONVERTED_CODE = 65000;

  MAddress address;

  // ---- Initialisation ----
  void init(const MAddress* a);
  void initAt(int row, int col, int layer);
  void initEmpty();
  void initCopy(const MAddress* a, const MCell* src);

  // ---- Queries ----
  int getKind() const { return flags & KIND_MASK; }
  bool isEmpty() const;
  bool isInRange(const MRange* r) const;
  int isProtected(const MModel* model) const;
  bool isHeader() const { return address.col == HEADER_COL; }
  bool isTrailer() const { return address.col == TRAILER_COL; }
  bool isMarker() const { return isHeader() || isTrailer(); }
  bool hasFormula() const;
  int getErrorCode() const { return static_cast<int32_t>(value[0]); }
  double getNumber() const {
    double d;
    std::memcpy(&d, value, sizeof d);
    return d;
  }
  // Kind 1: the text (never null for that kind); else null.
  const char* getString() const { return getKind() == KIND_STRING ? static_cast<const char*>(ptrValue()) : nullptr; }
  // Kind 3: the array; else null.
  const MValueArray* getArray() const {
    return getKind() == KIND_ARRAY ? static_cast<const MValueArray*>(ptrValue()) : nullptr;
  }
  // The compiled code (first word its total length), null for a constant.
  const uint8_t* getFormula() const;
  uint8_t* getFormula();
  // Hints for a walk that will evaluate this cell soon: start loading its side record, and
  // (once that is near) its compiled code.  They read the record only, never fault, and
  // change nothing.
  void prefetchSide() const;
  void prefetchFormula() const;
  const char* getDisplayText() const;
  uint16_t getFlags() const { return flags; }
  void setFlags(uint16_t f) { flags = f; }
  uint16_t getFormat() const { return format; }
  void setFormat(uint16_t f) { format = f; }
  // Text width and spill bytes are derived state that painters fill while holding only the
  // model's read lock, so every access is a (relaxed) atomic one: racing painters store the
  // same values and nobody reads a torn or unsynchronised byte.
  uint16_t getTextWidth() const { return __atomic_load_n(&textWidth, __ATOMIC_RELAXED); }
  void setTextWidth(uint16_t w) { __atomic_store_n(&textWidth, w, __ATOMIC_RELAXED); }
  uint8_t getSpillLeft() const { return __atomic_load_n(&spillLeft, __ATOMIC_RELAXED); }
  uint8_t getSpillRight() const { return __atomic_load_n(&spillRight, __ATOMIC_RELAXED); }
  void setSpill(uint8_t left, uint8_t right) {
    __atomic_store_n(&spillLeft, left, __ATOMIC_RELAXED);
    __atomic_store_n(&spillRight, right, __ATOMIC_RELAXED);
  }
  void setSpillLeft(uint8_t left) { __atomic_store_n(&spillLeft, left, __ATOMIC_RELAXED); }
  void setSpillRight(uint8_t right) { __atomic_store_n(&spillRight, right, __ATOMIC_RELAXED); }
  bool isRecalcMarked() const { return (flags & RECALC_MARK) != 0; }
  // Set only while the natural-order build computes what a waiting cell waits for: the cell
  // is on the path of cells that wait on one another.
  bool isOnRecalcPath() const { return (flags & RECALC_PATH) != 0; }
  void setOnRecalcPath(bool on) { flags = static_cast<uint16_t>(on ? (flags | RECALC_PATH) : (flags & ~RECALC_PATH)); }
  void setRecalcMark(bool on) { flags = static_cast<uint16_t>(on ? (flags | RECALC_MARK) : (flags & ~RECALC_MARK)); }

  // ---- Derived state ----
  // Writer side (the model's write lock held, or a cell no reader can see): drops the cache.
  void freeDisplayText();
  // Writer side: takes over an MMalloc text as the display text cache (null frees it).
  void setDisplayText(char* text);
  // Reader side (several painters under the read lock): offers an MMalloc text as the cache.
  // The first text published wins; a later one is freed.  Returns the cached text, or null
  // when no side slot could be had (text then stays the caller's).
  const char* publishDisplayText(char* text);

  // ---- Cell entry and display text (MCellEntry.cpp, MCellDisplay.cpp) ----
  // Results of setFromText besides a number-format hint (>= 0): nothing further to do, and
  // the label prefixes that disagree with the cell's alignment.
  enum { ENTRY_DONE = -1, ENTRY_APOSTROPHE = -10, ENTRY_QUOTE = -8, ENTRY_CARET = -7 };
  // Size of the buffer getDisplayText callers give.
  static constexpr int DISPLAY_BUFFER = 2000;
  // Classifies typed text by the cell's input type and stores it (number, error code,
  // formula or label).  literal 1 takes the text as it is (no error tag, no formula, no
  // prefix stripping).  The model may be null (default format, no formulas or tags).
  int setFromText(const char* text, int checkPrefix, MModel* model, MException* error, int literal);
  // Compiles the text for this cell: 1 when the code was taken (old formula dropped), 0 when
  // compiling failed (the error and its span set on error when given; the cell is untouched).
  int setFormulaText(const char* text, MModel* model, MException* error);
  // A new MMalloc text for editing into *out: the formula, the label behind its alignment
  // prefix (raw 1: without it), the number or the error tag.
  void getEditText(MModel* model, char** out, int raw) const;
  // The display text, cached in the cell (also when called under the read lock).  buffer
  // holds DISPLAY_BUFFER bytes; the result is the cached text, or the buffer when the cache
  // could not be set.  isNumber (may be null) gets 1 for a number or an array whose first
  // element is one.
  const char* getDisplayText(MModel* model, char* buffer, int* isNumber);
  // Stores the display text's width in the cell's font.
  void measureText(MModel* model, MDraw* draw);
  // Computes the spill extents while they are unknown (255).
  void computeSpill(MModel* model, MDraw* draw);

  // ---- Values and formulas; model may be null (then the formula list is not marked) ----
  void dropFormula(MModel* model);
  void resetValue();
  void setErrorValue(int code);
  void setStringValue(const char* text);
  // Takes over the string's text (the string is left without one).
  void setStringGrab(char** text);
  void setNumberValue(double v);
  void setValueArray(const MValueArray* a);
  // The same taking over the array's storage (the array is left without cells).
  void takeValueArray(MValueArray& a);
  // Kinds 0-3 of an evaluator value; other kinds give error 0.
  void setFromValue(const MValue* v);
  // Takes over an MMalloc code block whose first word is its total length (null: none).
  void setFormulaCode(uint8_t* code);
  void copyValue(const MCell* src, MModel* model);
  void copyFrom(const MCell* src, MModel* model);
  void takeFrom(MCell* src, MModel* model);
  void clearContents(MModel* model);
  void clear(MModel* model);
  void free(MModel* model);
  int moveBy(MModel* model, int rows, int cols, int layers);
  int offsetBy(const MAddress* delta, MModel* model);

  static int compare(const MCell* a, const MCell* b);

  // ---- References when a block of cells moves (bodies in MCellMove.cpp) ----
  // For a cell inside the moved block, called while it still stands at its old address, and
  // for every other cell with a formula.  Both do nothing (0) without a formula; otherwise
  // they drop the display text and spills and, when the formula changed, journal the cell as
  // it was (element 1, when a journal is given), put the new code in place and mark the
  // formula list dirty.  A non-zero result is the error that kept the formula as it was
  // (damaged code, code that would grow too long, a reference that would leave the sheet).
  int rewriteForMove(const MRange* moved, MModel* model, MJournal* journal, int rows, int cols, int layers);
  int rewriteReferencesTo(const MRange* moved, MModel* model, MJournal* journal, int rows, int cols,
                          int layers);

  // ---- Stream record ----
  // Bit 6 and, for a number, bits 7-8 of the written flag word are those the record holds:
  // the operations that set a formula or a number keep them current.
  void write(MStream* s) const;
  // The current form, or the older one when the stream's file-variant switch is 1.  The
  // record must be initialised (its old contents are freed first).  A damaged record (a
  // formula length below 2, code whose tokens run past it, a value kind no writer produces,
  // a value cut short) puts the stream in its damaged state and leaves the cell empty.
  void read(MStream* s, MModel* model);
  // The current form regardless of the switch (journal elements of kind 1).
  void readCurrent(MStream* s, MModel* model);

  // Header words of a row block (internal to the row store).
  uint32_t blockCount() const { return value[0]; }
  uint32_t blockCapacity() const { return value[1]; }
  void setBlockWords(uint32_t count, uint32_t capacity) { value[0] = count; value[1] = capacity; }

 private:
  void* ptrValue() const {
    void* p;
    std::memcpy(&p, value, sizeof p);
    return p;
  }
  void setPtrValue(const void* p) { std::memcpy(value, &p, sizeof p); }
  void setNumberRaw(double d) { std::memcpy(value, &d, sizeof d); }
  void setKind(int k) { flags = static_cast<uint16_t>((flags & ~KIND_MASK) | (k & KIND_MASK)); }
  void releaseExtraIfUnused();
  uint16_t recordFlags() const;
  void syncNumberWidth();
  void readOlder(MStream* s, MModel* model);
  void readArrayValue(MStream* s);

  uint32_t value[2];
  uint16_t flags;
  uint16_t format;
  uint32_t extra;
  uint16_t textWidth;
  uint8_t spillLeft;
  uint8_t spillRight;
};

static_assert(sizeof(MCell) == 28, "MCell is a 28-byte record");
static_assert(alignof(MCell) == 4, "MCell needs only 4-byte alignment");

// The width class a number is stored with (0 i16, 1 i32, 2 float, 3 double).
int cellNumberWidth(double v);

// Converts a formula in the older compiled form (u32 total length, 8-byte token heads) into
// the current code form.  Returns a new MMalloc block, or null when the old code is damaged
// or the converted code would pass MCell::MAX_CONVERTED_CODE bytes (*tooLong set then).
uint8_t* convertOlderFormula(const uint8_t* old, int oldLength, int* tooLong);

// Side slots in use (for tests and the memory benchmark) and their bytes in all.
int cellSideSlotsInUse();
int64_t cellSideTableBytes();
