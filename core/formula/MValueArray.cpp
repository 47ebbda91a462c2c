/*
 * Implements a growable grid of typed cells that owns the texts in it. The setters get their
 * target from writableCell, which calls growTo when the cell does not exist yet; growTo and
 * reserve replace the storage through setCapacities. Readers go through cellAt and treat its null
 * as an empty code cell, so a grid without storage behaves like one of cleared cells. Since zero
 * bytes are a valid cleared cell, cells are moved and cleared as raw bytes, and whoever does so
 * must leave each text with exactly one owner. readCode and read discard the old content, check
 * the counts, allocate the whole shape and then fill the cells directly.
 */
#include "formula/MValueArray.h"

#include <cmath>
#include <cstring>

#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/FormulaCode.h"
#include "formula/NumberFormat.h"

// Dividing the largest request by the cell size keeps the byte count of a permitted array within
// MMEM_MAX_REQUEST.
const int theMAXARRAYCELLS = MMEM_MAX_REQUEST / static_cast<int>(sizeof(MValueArrayCell));

namespace {

// The largest count the 16-bit row and column fields can hold.
const int kMaxSide = 0xFFFF;

// Zero bytes mean type CODE with payload 0. A text held in the cells is not freed, so callers must
// have released it or moved it elsewhere.
void zeroCells(MValueArrayCell* p, int64_t n) {
  std::memset(static_cast<void*>(p), 0, static_cast<size_t>(n) * sizeof(MValueArrayCell));
}

// An empty request also gives null, so allocate must handle a zero area itself rather than take it
// for a memory failure. The bound is tested before the byte count is narrowed to int.
MValueArrayCell* newCells(int64_t n) {
  if (n <= 0 || n > theMAXARRAYCELLS) return nullptr;
  auto* p = static_cast<MValueArrayCell*>(MMalloc(static_cast<int>(n * static_cast<int64_t>(sizeof(MValueArrayCell)))));
  if (p != nullptr) zeroCells(p, n);
  return p;
}

// A doubled capacity that exceeds index, starting from at least 1 (an array read with 0 rows
// or columns has capacity 0, from which doubling would never get anywhere).
int grownCapacity(int capacity, int index) {
  int c = capacity < 1 ? 1 : capacity;
  while (c <= index) c *= 2;
  // From capacity 4, index 9 gives 8, then 16. From 32768, index 40000 gives 65536, cut to 65535
  // to fit the field; that still exceeds the index because growTo refuses indexes from 65535 up.
  return c > kMaxSide ? kMaxSide : c;
}

// Appends n bytes of text to a growable buffer; false when it cannot grow.
bool appendBytes(char** buffer, int* capacity, const char* text, int n) {
  checkSize(buffer, n, capacity);
  // The end is found by looking for the NUL, so the buffer must be terminated on entry. It is
  // measured after checkSize, which may replace *buffer.
  int used = MStrLen(*buffer);
  // The extra byte is for the NUL: 10 bytes held and 5 added need a capacity of 16.
  if (used + n + 1 > *capacity) return false;
  std::memcpy(*buffer + used, text, static_cast<size_t>(n));
  (*buffer)[used + n] = 0;
  return true;
}

bool appendText(char** buffer, int* capacity, const char* text) {
  return appendBytes(buffer, capacity, text, MStrLen(text));
}

}  // namespace

MValueArray::MValueArray() : cells(nullptr), rows(1), columns(1), rowCapacity(1), columnCapacity(1) {}

MValueArray::~MValueArray() { clear(); }

// Zeroing after the free turns the cell back into an empty code cell, so a later release does not
// free the same text again.
void MValueArray::releaseCell(MValueArrayCell& c) {
  if (c.type == MValueArrayCell::TEXT) MFree(c.text.getText());
  zeroCells(&c, 1);
}

void MValueArray::clear() {
  if (cells != nullptr) {
    // The size can be 1 x 1 or larger only in name when there is no storage, hence the test above;
    // the loops stay within both the size and the capacity. Cells beyond the used size are cleared
    // and hold no text.
    for (int r = 0; r < rows && r < rowCapacity; ++r)
      for (int c = 0; c < columns && c < columnCapacity; ++c) releaseCell(cells[r * columnCapacity + c]);
    MFree(cells);
  }
  cells = nullptr;
  rows = columns = rowCapacity = columnCapacity = 1;
}

// The old content goes first, so it is lost even when the request is refused.
bool MValueArray::allocate(int r, int c) {
  clear();
  if (r < 0 || c < 0 || r > kMaxSide || c > kMaxSide) return false;
  // Computed in 64 bits: 65535 x 65535 is 4294836225, more than an int holds.
  int64_t n = static_cast<int64_t>(r) * c;
  if (n > theMAXARRAYCELLS) return false;
  // A shape such as 0 x 5 is valid: the counts are recorded and cells stays null.
  if (n > 0) {
    cells = newCells(n);
    if (cells == nullptr) return false;
  }
  rows = rowCapacity = static_cast<uint16_t>(r);
  columns = columnCapacity = static_cast<uint16_t>(c);
  return true;
}

void MValueArray::copyFrom(const MValueArray& other) {
  // Without this test allocate would clear the source before it was read.
  if (&other == this) return;
  if (!allocate(other.rows, other.columns)) return;
  // A source without storage still passes on its shape; the cells here are already cleared.
  if (cells == nullptr || other.cells == nullptr) return;
  // Straight from storage to storage: the fresh cells are cleared and of this very shape, so
  // nothing needs releasing or growing; only texts are duplicated.
  int ur = rows < other.rowCapacity ? rows : other.rowCapacity;
  int uc = columns < other.columnCapacity ? columns : other.columnCapacity;
  for (int r = 0; r < ur; ++r) {
    const MValueArrayCell* from = other.cells + r * other.columnCapacity;
    MValueArrayCell* to = cells + r * columnCapacity;
    for (int c = 0; c < uc; ++c) {
      if (from[c].type == MValueArrayCell::TEXT) {
        to[c].type = MValueArrayCell::TEXT;
        to[c].text.init(&from[c].text);
      } else {
        to[c].type = from[c].type;
        // The 8 bytes of the double also cover the smaller code in the same union, so one byte
        // copy serves both types and keeps the bits of a number.
        std::memcpy(static_cast<void*>(&to[c].number), &from[c].number, sizeof to[c].number);
      }
    }
  }
}

void MValueArray::takeFrom(MValueArray& other) {
  if (&other == this) return;
  clear();
  cells = other.cells;
  rows = other.rows;
  columns = other.columns;
  rowCapacity = other.rowCapacity;
  columnCapacity = other.columnCapacity;
  // Both arrays would otherwise free the same cells and texts.
  other.cells = nullptr;
  other.rows = other.columns = 0;
}

// Moves the used cells into fresh storage of the given capacities (never below the used
// size).
bool MValueArray::setCapacities(int rc, int cc) {
  // Raising a capacity to the used size keeps cells from being cut off. If that takes the product
  // past the cell limit, newCells returns null and the old storage stays as it was.
  if (rc < rows) rc = rows;
  if (cc < columns) cc = columns;
  MValueArrayCell* fresh = newCells(static_cast<int64_t>(rc) * cc);
  if (fresh == nullptr) return false;
  if (cells != nullptr) {
    int ur = rows < rowCapacity ? rows : rowCapacity, uc = columns < columnCapacity ? columns : columnCapacity;
    for (int r = 0; r < ur; ++r)
      std::memcpy(static_cast<void*>(fresh + r * cc), cells + r * columnCapacity,
                  static_cast<size_t>(uc) * sizeof(MValueArrayCell));
    // Only the block is freed: the byte copy has handed the texts to the fresh cells, so
    // releaseCell must not run on the old ones.
    MFree(cells);
  }
  cells = fresh;
  rowCapacity = static_cast<uint16_t>(rc);
  columnCapacity = static_cast<uint16_t>(cc);
  return true;
}

bool MValueArray::growTo(int row, int column) {
  // The last valid index is 65534, because index + 1 must fit the 16-bit count.
  if (row < 0 || column < 0 || row >= kMaxSide || column >= kMaxSide) return false;
  if (cells == nullptr || row >= rowCapacity || column >= columnCapacity) {
    // A dimension that already fits keeps its capacity. Writing (0, 5) to a fresh array gives row
    // capacity 1 and column capacity 8, with a size of 1 x 6.
    int rc = row < rowCapacity && cells != nullptr ? rowCapacity : grownCapacity(rowCapacity, row);
    int cc = column < columnCapacity && cells != nullptr ? columnCapacity : grownCapacity(columnCapacity, column);
    if (static_cast<int64_t>(rc) * cc > theMAXARRAYCELLS) {
      // Doubling overshoots the bound: try the exact size.
      rc = row < rowCapacity && cells != nullptr ? rowCapacity : row + 1;
      cc = column < columnCapacity && cells != nullptr ? columnCapacity : column + 1;
    }
    if (!setCapacities(rc, cc)) return false;
  }
  // The size changes only once the storage is there, so a failed growth leaves the array as it
  // was. It never shrinks here.
  if (rows < row + 1) rows = static_cast<uint16_t>(row + 1);
  if (columns < column + 1) columns = static_cast<uint16_t>(column + 1);
  return true;
}

bool MValueArray::reserve(int r, int c) {
  if (r < 1 || c < 1 || r > kMaxSide || c > kMaxSide) return false;
  if (cells != nullptr && r <= rowCapacity && c <= columnCapacity) return true;
  // Both capacities are set anew: with 8 x 4 capacities and 2 x 2 used, reserve(3, 10) gives 3 x
  // 10.
  return setCapacities(r, c);
}

// The pointer holds only until the storage is next replaced, so callers use it at once.
MValueArrayCell* MValueArray::writableCell(int row, int column) {
  if (cells == nullptr || row >= rows || column >= columns || row >= rowCapacity || column >= columnCapacity) {
    if (!growTo(row, column)) return nullptr;
  }
  // A negative index passes the upper-bound tests above, so growTo may not have been there to
  // refuse it.
  if (row < 0 || column < 0) return nullptr;
  return &cells[row * columnCapacity + column];
}

bool MValueArray::setCell(int row, int column, const MValueArrayCell& cell) {
  // Copy first: the source may be a cell of this array, which growing moves.
  MValueArrayCell copy;
  zeroCells(&copy, 1);
  copy.type = cell.type;
  if (cell.type == MValueArrayCell::TEXT) {
    copy.text.init(&cell.text);
  } else {
    std::memcpy(static_cast<void*>(&copy.number), &cell.number, sizeof copy.number);
  }
  MValueArrayCell* dst = writableCell(row, column);
  if (dst == nullptr) {
    // The cell type has no destructor, so a duplicate that found no place must be freed by hand.
    if (copy.type == MValueArrayCell::TEXT) MFree(copy.text.getText());
    return false;
  }
  // The old text goes only after the copy has its own, so a cell can be set from itself. The
  // assignment then hands the copy's text to the array.
  releaseCell(*dst);
  *dst = copy;
  return true;
}

bool MValueArray::setInteger(int row, int column, int v) {
  MValueArrayCell* dst = writableCell(row, column);
  if (dst == nullptr) return false;
  releaseCell(*dst);
  // The value is a code, not a number: numberAt without outputs reads this cell as 0.0, and the
  // text form shows 0.
  dst->type = MValueArrayCell::CODE;
  dst->code = v;
  return true;
}

bool MValueArray::setNumber(int row, int column, double v, int clamp) {
  if (clamp) {
    // NaN needs its own test because every ordering comparison with it is false. Infinities end up
    // at the limits below.
    if (std::isnan(v) || std::fabs(v) < 1e-20) v = 0.0;
    else if (v > 1e32) v = 1e32;
    else if (v < -1e32) v = -1e32;
  }
  MValueArrayCell* dst = writableCell(row, column);
  if (dst == nullptr) return false;
  releaseCell(*dst);
  dst->type = MValueArrayCell::NUMBER;
  dst->number = v;
  return true;
}

bool MValueArray::setString(int row, int column, const char* text) {
  MValueArrayCell* dst = writableCell(row, column);
  if (dst == nullptr) return false;
  releaseCell(*dst);
  dst->type = MValueArrayCell::TEXT;
  dst->text.init(text);
  return true;
}

double MValueArray::numberAt(int row, int column) const {
  const MValueArrayCell* c = cellAt(row, column);
  if (c == nullptr) return 0.0;
  if (c->type == MValueArrayCell::NUMBER) return c->number;
  if (c->type == MValueArrayCell::TEXT) {
    double v = 0.0;
    return isNumber(c->text.getText(), &v) ? v : 0.0;
  }
  return 0.0;
}

int MValueArray::numberAt(int row, int column, double& out, int& isNum) const {
  out = 0.0;
  isNum = 0;
  const MValueArrayCell* c = cellAt(row, column);
  if (c == nullptr) return 0;
  switch (c->type) {
    // An empty cell, code 0, gives the same answer as a cell outside the array: result 0, out 0.0
    // and isNum 0.
    case MValueArrayCell::CODE: return c->code;
    case MValueArrayCell::TEXT: {
      double v = 0.0;
      isNum = isNumber(c->text.getText(), &v) ? 1 : 0;
      out = isNum ? v : 0.0;
      return 0;
    }
    case MValueArrayCell::NUMBER:
      out = c->number;
      isNum = 1;
      return 0;
    default: return 0;
  }
}

bool MValueArray::equals(const MValueArray& other) const {
  if (rows != other.rows || columns != other.columns) return false;
  // Stands in for cells without storage, so a fresh 1 x 1 array equals an allocated one that was
  // never written.
  MValueArrayCell empty;
  zeroCells(&empty, 1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const MValueArrayCell* a = cellAt(r, c);
      const MValueArrayCell* b = other.cellAt(r, c);
      if (a == nullptr) a = &empty;
      if (b == nullptr) b = &empty;
      if (a->type != b->type) return false;
      switch (a->type) {
        case MValueArrayCell::CODE:
          if (a->code != b->code) return false;
          break;
        case MValueArrayCell::TEXT:
          if (MStrCmpCI(a->text.getText(), b->text.getText()) != 0) return false;
          break;
        case MValueArrayCell::NUMBER:
          // NaN differs from itself, so an array holding one does not even equal itself.
          if (a->number != b->number) return false;
          break;
        default: break;
      }
    }
  }
  return true;
}

bool MValueArray::insertColumn(int at) {
  if (columns >= kMaxSide) return false;
  int oldColumns = columns;
  if (at < 0) at = 0;
  if (at > oldColumns) at = oldColumns;
  // growTo would be asked for row -1 here and refuse.
  if (rows == 0) {
    // No cells to move: only the width changes.
    return allocate(0, oldColumns + 1);
  }
  // The index oldColumns is one past the last column, so this widens the array by one. It may
  // replace the storage, so row pointers are taken afterwards.
  if (!growTo(rows - 1, oldColumns)) return false;
  for (int r = 0; r < rows; ++r) {
    MValueArrayCell* row = cells + r * columnCapacity;
    // The ranges overlap, which memcpy does not allow. With 3 columns and at = 1, cells 1 and 2
    // move to 2 and 3.
    std::memmove(static_cast<void*>(row + at + 1), row + at,
                 static_cast<size_t>(oldColumns - at) * sizeof(MValueArrayCell));
    // Zeroed, not released: the text pointer left here now belongs to the cell on the right.
    zeroCells(row + at, 1);
  }
  return true;
}

bool MValueArray::appendText(char** buffer, int* capacity) const {
  if (*buffer == nullptr) {
    *capacity = 64;
    *buffer = static_cast<char*>(MMalloc(*capacity));
    if (*buffer == nullptr) {
      *capacity = 0;
      return false;
    }
    (*buffer)[0] = 0;
  }
  // The leading :: reaches the helper above; the plain name would find this member function
  // instead.
  if (!::appendText(buffer, capacity, "{")) return false;
  char number[theFORMATBUFFER];
  for (int r = 0; r < rows; ++r) {
    if (r > 0 && !::appendText(buffer, capacity, ";")) return false;
    for (int c = 0; c < columns; ++c) {
      if (c > 0 && !::appendText(buffer, capacity, ",")) return false;
      const MValueArrayCell* cell = cellAt(r, c);
      bool ok = true;
      if (cell != nullptr && cell->type == MValueArrayCell::TEXT) {
        ok = ::appendText(buffer, capacity, "\"") &&
             appendBytes(buffer, capacity, cell->text.getText(), cell->text.getByteLength()) &&
             ::appendText(buffer, capacity, "\"");
      } else if (cell != nullptr && cell->type == MValueArrayCell::NUMBER) {
        formatFormulaNumber(cell->number, number);
        ok = ::appendText(buffer, capacity, number);
      } else {
        // Missing cells and code cells alike become 0, whatever the code, so an error code does
        // not survive in the text form.
        ok = ::appendText(buffer, capacity, "0");
      }
      if (!ok) return false;
    }
  }
  return ::appendText(buffer, capacity, "}");
}

void MValueArray::writeCode(MCodeWriter& out) const {
  out.putU16(rows);
  out.putU16(columns);
  uint8_t word[8];
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const MValueArrayCell* cell = cellAt(r, c);
      // A missing cell is written as code 0, so the reader finds a full grid.
      uint32_t type = cell != nullptr ? cell->type : static_cast<uint32_t>(MValueArrayCell::CODE);
      out.putI32(static_cast<int32_t>(type));
      if (type == MValueArrayCell::TEXT) {
        int len = cell->text.getByteLength();
        int n = len + 1;
        // Gives the bytes that bring n up to a multiple of 4: n = 1, 2, 3, 4 gives 3, 2, 1, 0. For
        // "ab", n is 3 and pad is 1, 4 bytes in all.
        int pad = ((n & 2) ^ (2 * (n & 1))) | (n & 1);
        out.putBytes(cell->text.getText(), len);
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        // The first zero is the NUL. With pad at most 3, the 4 zeros suffice.
        out.putBytes(zeros, 1 + pad);
      } else if (type == MValueArrayCell::NUMBER) {
        writeCodeDouble(word, cell->number);
        out.putBytes(word, 8);
      } else {
        out.putI32(cell != nullptr ? cell->code : 0);
      }
    }
  }
}

int MValueArray::readCode(const uint8_t* code, int limit) {
  clear();
  if (code == nullptr) return -1;
  // Measure first: every operand is then known to lie within limit.
  int size = arrayConstantSize(code, 0, limit);
  if (size < 0 || !allocate(readCodeU16(code), readCodeU16(code + 2))) {
    clear();
    return -1;
  }
  // Cells start after the two 16-bit counts. With no rows or no columns the loops do not run and
  // the result is 4.
  int p = 4;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      uint32_t type = static_cast<uint32_t>(readCodeI32(code + p));
      p += 4;
      MValueArrayCell* cell = &cells[i * columnCapacity + j];
      if (type == MValueArrayCell::CODE) {
        cell->code = readCodeI32(code + p);
        p += 4;
      } else if (type == MValueArrayCell::TEXT) {
        const char* text = reinterpret_cast<const char*>(code + p);
        cell->type = type;
        cell->text.init(text);
        // Rounds text and NUL up to a multiple of 4, matching the padding of writeCode: "abcd"
        // takes 5 bytes and p moves by 8.
        p += (MStrLen(text) + 1 + 3) & ~3;
      } else if (type == MValueArrayCell::NUMBER) {
        cell->type = type;
        cell->number = readCodeDouble(code + p);
        p += 8;
      }
      // Any other type stays cleared and takes no bytes.
    }
  }
  return p;
}

void MValueArray::write(MStream* s) const {
  s->writeLong(rows);
  s->writeLong(columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const MValueArrayCell* cell = cellAt(r, c);
      uint32_t type = cell != nullptr ? cell->type : static_cast<uint32_t>(MValueArrayCell::CODE);
      s->writeShort(static_cast<int>(type));
      if (type == MValueArrayCell::TEXT) {
        cell->text.write(s);
      } else if (type == MValueArrayCell::NUMBER) {
        s->writeDouble(cell->number);
      } else {
        s->writeLong(static_cast<uint32_t>(cell != nullptr ? cell->code : 0));
      }
    }
  }
}

bool MValueArray::read(MStream* s) {
  clear();
  // Kept unsigned until checked, so a huge count fails the limit instead of turning negative.
  uint32_t r = s->readLong(), c = s->readLong();
  if (s->isError()) return false;
  // Every cell takes at least its type word and a 2-byte length or a 4-byte value.
  if (r > static_cast<uint32_t>(kMaxSide) || c > static_cast<uint32_t>(kMaxSide) ||
      !s->canRead(static_cast<int64_t>(r) * c, 4) || !allocate(static_cast<int>(r), static_cast<int>(c))) {
    clear();
    s->setDamaged();
    return false;
  }
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      MValueArrayCell* cell = &cells[i * columnCapacity + j];
      int type = s->readUShort();
      if (type == MValueArrayCell::CODE) {
        cell->code = static_cast<int32_t>(s->readLong());
      } else if (type == MValueArrayCell::TEXT) {
        cell->text.init(s);
        // releaseCell goes by the type, so it must be set before the error check below, where
        // clear frees the texts read so far.
        cell->type = MValueArrayCell::TEXT;
      } else if (type == MValueArrayCell::NUMBER) {
        cell->number = s->readDouble();
        cell->type = MValueArrayCell::NUMBER;
      } else {
        // Stricter than readCode, which leaves a cell of unknown type cleared and goes on.
        s->setDamaged();
      }
      if (s->isError()) {
        clear();
        return false;
      }
    }
  }
  return true;
}
