// Lotus worksheet readers and writers (see LotusFile.h).
#include "files/LotusFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStream.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "files/LotusFormula.h"
#include "files/MWorkbookFile.h"
#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MModelHost.h"

namespace lotus {

namespace {

// ---- Records ----

// One record: its type and the payload bytes that the file holds (fewer than the length
// word says when the file ends inside the record).
struct Record {
  // The little-endian first word of the header; the readers switch on it.
  int type = 0;
  // The length as the header states it. It can exceed body.size(), so bounds are taken from the
  // body and not from this value.
  int length = 0;
  int start = 0;
  // Reused from record to record: nextRecord resizes it in place, so a pointer into it is good
  // only until the next call with the same Record.
  std::vector<uint8_t> body;
};

// Reads the next record; false when no whole header is left.
bool nextRecord(MStream* s, Record& r) {
  // Returns true for a record with an empty or shortened payload too. The readers therefore test
  // the stream's error state in their loops and the cursor's ok flag after their reads.
  r.start = s->getPos();
  uint8_t head[4];
  // One to three stray bytes at the end of the stream count as the end of the file, not as an
  // error.
  if (s->getStreamLen() - r.start < 4 || s->read(head, 4) != 4) return false;
  r.type = head[0] | (head[1] << 8);
  r.length = head[2] | (head[3] << 8);
  // The length word is not taken at face value: with a length of 20 and 12 bytes left in the
  // stream, available is 12 and the body holds 12 bytes.
  int available = std::min(r.length, s->getStreamLen() - s->getPos());
  r.body.resize(static_cast<size_t>(std::max(available, 0)));
  // A failed payload read leaves an empty body, so no half-filled bytes are decoded; field reads
  // through a Cursor then yield 0.
  if (available > 0 && s->read(r.body.data(), available) != available) r.body.resize(0);
  return true;
}

// Bounded little-endian reads of a payload: a read past the end yields 0 and marks the
// cursor, so a short record is never over-read.
struct Cursor {
  // Borrowed from the record's body. The cursor must not be used once nextRecord has refilled that
  // record, since the resize may move the bytes.
  const uint8_t* p;
  int n;
  // Callers also move this directly to skip or rewind. Such a jump is not checked by itself; the
  // next bounded read past the end clears ok.
  int i = 0;
  // Sticky: once a read has failed it stays false, so one test after a series of reads covers the
  // whole series.
  bool ok = true;
  explicit Cursor(const Record& r) : p(r.body.data()), n(static_cast<int>(r.body.size())) {}
  // Tests for k more bytes without consuming them. After an earlier failure it answers false even
  // if k bytes would fit, which keeps fields from being read out of step.
  bool has(int k) {
    if (i + k > n) ok = false;
    return ok;
  }
  int u8() { return has(1) ? p[i++] : 0; }
  // On a short record nothing is consumed and 0 is returned, so a caller for which 0 is a valid
  // value must look at ok.
  int u16() {
    if (!has(2)) return 0;
    int v = p[i] | (p[i + 1] << 8);
    i += 2;
    return v;
  }
  // The cast carries the sign over: 0xFFFF becomes -1.
  int i16() { return static_cast<int16_t>(u16()); }
  // The low word comes first and is read in a statement of its own, which fixes the order of the
  // two reads. With two bytes left the result holds just the low word and ok is false.
  uint32_t u32() {
    uint32_t lo = static_cast<uint32_t>(u16());
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  double dbl() {
    if (!has(8)) return 0;
    double v = readCodeDouble(p + i);
    i += 8;
    return v;
  }
  double ext() {
    if (!has(10)) return 0;
    double v = readExtended(p + i);
    i += 10;
    return v;
  }
  // The text from here to its NUL or the record's end.
  std::string text() {
    // Running into the record's end is no failure here: ok stays as it was and the text so far is
    // returned, empty when the cursor already stands at the end.
    std::string s;
    while (i < n && p[i] != 0) s += static_cast<char>(p[i++]);
    // Steps over the NUL so that a field after the text, such as the size after a font's face,
    // starts at the right byte.
    if (i < n) ++i;
    return s;
  }
  // Can be negative after a direct move of i; the loops that use it compare with >= and so stop.
  int left() const { return n - i; }
};

// Record writing into a byte buffer, flushed to the stream as a whole.
struct Out {
  // Whole records gather here before they reach the stream, which is what allows end() to go back
  // and fill in a length.
  std::vector<uint8_t> b;
  // Index in b of the open record's length word. There is one mark, so records cannot nest, and
  // flush() must not run between begin() and end().
  size_t mark = 0;
  void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  // Keeps the low 16 bits, low byte first. Callers clamp values that could be larger before they
  // pass them.
  void u16(int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(static_cast<int>(v & 0xFFFF));
    u16(static_cast<int>(v >> 16));
  }
  void dbl(double v) {
    uint8_t t[8];
    writeCodeDouble(t, v);
    b.insert(b.end(), t, t + 8);
  }
  void ext(double v) {
    uint8_t t[10];
    writeExtended(t, v);
    b.insert(b.end(), t, t + 10);
  }
  void bytes(const void* d, size_t k) {
    auto* q = static_cast<const uint8_t*>(d);
    b.insert(b.end(), q, q + k);
  }
  void zeros(int k) { b.insert(b.end(), static_cast<size_t>(k), 0); }
  // Writes the type and a zero as a place for the length, which end() overwrites.
  void begin(int type) {
    u16(type);
    mark = b.size();
    u16(0);
  }
  // The length counts the bytes after the length word. For a record with one word of payload at
  // the start of the buffer, b.size() is 6 and mark is 2, so len is 6 - 2 - 2 = 2. The word has 16
  // bits, so a payload has to stay below 65536 bytes.
  void end() {
    size_t len = b.size() - mark - 2;
    b[mark] = static_cast<uint8_t>(len & 0xFF);
    b[mark + 1] = static_cast<uint8_t>((len >> 8) & 0xFF);
  }
  // A record without payload, as used for the end record 0x01.
  void record(int type) {
    begin(type);
    end();
  }
  // The buffer is emptied even if the stream has failed, so a writer that carries on after an
  // error does not pile up memory.
  void flush(MStream* s) {
    if (!b.empty() && !s->isError()) s->write(b.data(), static_cast<int>(b.size()));
    b.clear();
  }
};

// The first error wins: one already in e is kept. The read loops call this after each record they
// handle, and the error in e then ends the loop.
void copyStreamError(MStream* s, MException* e) {
  if (e != nullptr && e->getErrorCode() == 0 && s->isError()) e->setError(s->getError(), nullptr);
}

// Progress of a reader: the step is the stream length / 100, reported only for files of more
// than 1000 bytes.
struct Progress {
  // At least 1, so that an empty or tiny stream does not cause a division by zero in at().
  int step;
  // The part of the progress scale this reader fills: the two WK3 passes use 0 to 10 and 10 to 60.
  int low, high;
  int last = -1;
  Progress(MStream* s, int low, int high) : step(std::max(s->getStreamLen() / 100, 1)), low(low), high(high) {}
  void at(int position) {
    // The step is a truncated quotient, so a length of 1099 gives 10 and stays silent while 1100
    // gives 11 and reports.
    if (step <= 10) return;
    // The truncated step can push the quotient above 100: with 1199 bytes the step is 11 and the
    // end position gives 109, hence the cap.
    int percent = std::min(position / step, 100);
    // Maps the percentage into the range: with low 10 and high 60, 50 percent becomes 10 + 50 * 50
    // / 100 = 35.
    int scaled = low + (high - low) * percent / 100;
    // Many records fall within one percent; the host is called only when the number changes.
    if (scaled != last) {
      last = scaled;
      modelHost::setProgress(scaled);
    }
  }
};

// The formulas of one file that were not translated.
struct Untranslated {
  int count = 0;
  MAddress first;
  // The count before the increment is 0 just once, so first keeps the earliest formula in file
  // order or cell order.
  void note(const MAddress& at) {
    if (count++ == 0) first = at;
  }
  // Gives one warning for the whole file instead of one per formula, and none when everything was
  // translated.
  void report(MException* e) const {
    if (e == nullptr || count == 0) return;
    char where[32], text[96];
    MAddress a(first.getRow(), first.getCol(), first.getLayer());
    a.toStr(where, -1);
    std::snprintf(text, sizeof text, "%d formula%s, the first in %s", count, count == 1 ? "" : "s", where);
    e->addWarning(MERR_FORMULA_NOT_TRANSLATED, text);
  }
};

// What a writer left out or changed.
struct Losses {
  // beyond counts cells whose place or value the format cannot hold, cut counts texts that were
  // shortened.
  int beyond = 0, cut = 0;
  MAddress firstBeyond, firstCut;
  void noteBeyond(const MAddress& a) {
    if (beyond++ == 0) firstBeyond = a;
  }
  void noteCut(const MAddress& a) {
    if (cut++ == 0) firstCut = a;
  }
  // Shared by both kinds of loss. With n at 0 no warning is added, so the writers can call it
  // unconditionally at their end.
  static void add(MException* e, int code, int n, const MAddress& at, const char* what) {
    if (e == nullptr || n == 0) return;
    char where[32], text[200];
    MAddress a(at.getRow(), at.getCol(), at.getLayer());
    a.toStr(where, -1);
    std::snprintf(text, sizeof text, "%s: %d cell%s, the first %s", what, n, n == 1 ? "" : "s", where);
    e->addWarning(code, text);
  }
};

// Gives a decoded formula to the cell: true when it compiled.
bool setFormula(MModel* m, MCell* c, char* text) {
  // A null text is how a decoder reports a formula it could not translate.
  if (text == nullptr) return false;
  // Compile errors go to a local exception: one bad formula must not put an error in the reader's
  // exception, which would stop the read loop.
  MLocalException ignored;
  int ok = c->setFormulaText(text, m, &ignored);
  // Takes ownership of the text and releases it whether or not it compiled.
  MFree(text);
  return ok != 0;
}

// The lock is held; cells are made without journal.
MCell* cellAt(MModel* m, int row, int col, int layer) {
  // The one gate for addresses from a file: outside the model's limits there is no cell, so
  // callers test for null before they store.
  if (row < 0 || row > theMAXROW || col < 0 || col > theMAXCOL || layer < 0 || layer > theMAXLAYER) return nullptr;
  MAddress a(row, col, layer);
  // The layer number is compared first, because layers[layer] may be indexed only when that layer
  // exists. Extending before the cell is made keeps the cell inside its layer's rows and columns.
  if (layer >= m->layerCount || row >= m->layers[layer].rows || col >= m->layers[layer].cols)
    m->extendToAddress(&a, 1, -1, nullptr, nullptr, nullptr);
  MCell* c = m->getOrCreateCell(&a, nullptr, 1);
  if (c != nullptr) {
    c->setSpill(255, 255);
    // The readers go on to change the value or format, so a display text kept from before is
    // dropped here.
    c->freeDisplayText();
  }
  return c;
}

// The format index of a WK1 format byte (the lock is held and given up for a new format).
struct LotusFormats {
  // One slot for each possible format byte; -1 means not converted yet. Files repeat a few formats
  // over many cells, so the lock is seldom given up.
  int cache[256];
  LotusFormats() { std::fill(cache, cache + 256, -1); }
  // Must be called with the write lock held. The lock is free for a moment during a conversion, so
  // pointers into the model's tables should not be carried across this call.
  int of(MModel* m, int byte) {
    byte &= 0xFF;
    if (cache[byte] < 0) {
      m->lock.writeUnlock();
      cache[byte] = m->fromLotusFormat(byte, nullptr);
      m->lock.writeLock();
    }
    // A failed conversion shows as format 0, but the slot stays negative, so the next cell with
    // that byte tries again.
    return cache[byte] < 0 ? 0 : cache[byte];
  }
};

// The code of the formulas compiled so far, by their reuse keys (LotusFormula.h): a column of
// copied formulas compiles once and the others take a copy of its code.  Rows are stored
// across the columns, so the formulas of one row alternate between columns: the cache holds
// many, and starts again when it is full.
struct CompiledReuse {
  // Owns the code blocks; they come from MMalloc and go back through MFree in clear().
  std::unordered_map<std::string, uint8_t*> entries;
  // Filled by the decoder through a pointer. The decoder call is an argument of set(), so it has
  // finished before set() looks the key up, and the key belongs to the text passed along with it.
  std::string key;
  // Reaching this number of entries empties the whole cache; there is no eviction of single
  // entries.
  static constexpr size_t kMost = 4096;
  CompiledReuse() = default;
  // A copy would hold the same raw blocks and both destructors would free them, so copying is
  // ruled out.
  CompiledReuse(const CompiledReuse&) = delete;
  CompiledReuse& operator=(const CompiledReuse&) = delete;
  ~CompiledReuse() { clear(); }
  void clear() {
    for (auto& e : entries) MFree(e.second);
    entries.clear();
  }
  // Gives the decoded formula (text and its key) to the cell: true when it holds it.
  bool set(MModel* m, MCell* cell, char* text) {
    // Takes ownership of the text on both paths: a hit frees it here, a miss hands it to
    // setFormula, which frees it.
    if (text == nullptr) return false;
    auto found = entries.find(key);
    if (found != entries.end()) {
      // On a hit the text is not needed: equal keys stand for equal code, so parsing is skipped.
      MFree(text);
      int length = codeLength(found->second);
      // The cell gets a block of its own. Handing over the cached block would leave the cache and
      // the cell owning the same memory.
      auto* copy = static_cast<uint8_t*>(MMalloc(length));
      if (copy == nullptr) return false;
      std::memcpy(copy, found->second, static_cast<size_t>(length));
      // Has to be asked before the new code goes in, as afterwards the cell has a formula either
      // way; the model is told whether one was replaced.
      bool replaced = cell->hasFormula();
      cell->setFormulaCode(copy);
      // Success is judged by what the cell holds afterwards, so a refused code counts as a formula
      // that was not translated.
      if (!cell->hasFormula()) return false;
      m->noteFormulaSet(cell, replaced);
      return true;
    }
    if (!setFormula(m, cell, text)) return false;
    const uint8_t* compiled = cell->getFormula();
    // The cell took the text but holds no code: the formula counts as set and there is nothing to
    // cache.
    if (compiled == nullptr) return true;
    // Emptied before the insertion, so the map does not grow beyond kMost entries. The compiled
    // code is the cell's own and is not touched by this.
    if (entries.size() >= kMost) clear();
    int length = codeLength(compiled);
    auto* code = static_cast<uint8_t*>(MMalloc(length));
    // The cell already has its formula at this point; running out of memory for the cached copy
    // just costs a later recompile.
    if (code == nullptr) return true;
    std::memcpy(code, compiled, static_cast<size_t>(length));
    entries.emplace(key, code);
    return true;
  }
};

// A stored number.  One that is no finite number is never kept as a number: it is the mark
// of a text result (whose text record follows) or an error value 1-2-3 stored, so the cell
// gets the general error until a text record or a recalculation gives it its value.
void setCachedNumber(MCell* c, double v) {
  if (std::isfinite(v))
    c->setNumberValue(v);
  else
    c->setErrorValue(MERR_GENERAL);
}

}  // namespace

// ---- WKS and WK1 ----

void readWK1File(MModel* m, MStream* s, MException* error) {
  // A caller may pass no exception. The local one stands in, so the loop can still stop at an
  // error and the code below needs no null tests.
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  modelHost::setProgress(0);
  Progress progress(s, 0, 100);
  // Covers rows 0 to 8191. The version word 0x0404 narrows it to 0x7FF, rows 0 to 2047: a row word
  // of 0x2805 then gives row 5 where the wide mask gives 2053. The formula decoder gets the same
  // mask.
  int rowMask = 0x1FFF;
  Untranslated untranslated;
  LotusFormats formats;
  // The formula cell that a following 0x33 record may belong to. The next cell record clears it,
  // so a text result cannot reach a cell that is not the latest formula.
  MCell* lastFormula = nullptr;
  CompiledReuse reuse;
  s->seek(0);
  {
    // Held for the whole loop, apart from the moments when a new format is converted.
    MWriteLocked guard(m->lock);
    Record r;
    // nextRecord stands last in the condition, so nothing more is read once an error is known.
    while (!s->isError() && e->getErrorCode() == 0 && nextRecord(s, r)) {
      progress.at(s->getPos());
      Cursor c(r);
      MCell* cell = nullptr;
      // Tested outside the switch because a break inside it would leave only the switch and not
      // the loop.
      if (r.type == 0x01) break;
      switch (r.type) {
        case 0x00:
          // The version record comes first in the file, so the mask is settled before any cell
          // record uses it.
          if (c.u16() == 0x0404) rowMask = 0x7FF;
          break;
        case 0x02: {
          int v = c.u8();
          if (c.ok) m->autoRecalc = v != 0 ? 1 : 0;
          break;
        }
        case 0x06: {
          // The file stores column before row. The declarators are evaluated from left to right,
          // so the reads happen in that order; the calls could not be moved into one argument list
          // without losing it.
          int c1 = c.u16(), r1 = c.u16(), c2 = c.u16(), r2 = c.u16();
          // The active area (the used cells) grows layer 0 to hold it; it is no sheet size, so
          // it never shrinks the layer (column widths beyond the last used column stay).
          if (c.ok && c2 >= c1 && r2 >= r1 && c2 <= theMAXCOL && r2 <= theMAXROW && m->layerCount > 0) {
            // The far corner alone is enough to extend the layer, as rows and columns start at 0.
            MAddress last(r2, c2, 0);
            m->extendToAddress(&last, 1, -1, nullptr, nullptr, nullptr);
          }
          break;
        }
        case 0x08: {
          // Widths are characters in the file and tenths of a character in the model: 9 becomes
          // 90, and writeWK1File divides by 10 again.
          int col = c.u16(), w = c.u8();
          if (c.ok && col <= 255 && m->layerCount > 0) m->layers[0].setColSize(col, w * 10, nullptr, nullptr);
          break;
        }
        case 0x24: {
          int v = c.u8();
          if (c.ok && m->layerCount > 0) m->layers[0].protection = v != 0 ? 1 : 0;
          break;
        }
        case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x33: {
          // The cell records share this head: format byte, column word, row word. What follows
          // depends on the type.
          int format = c.u8();
          int col = c.u16() & 0xFF;
          int row = c.u16() & rowMask;
          // A head that is cut short drops the record; its zeros would otherwise name the cell in
          // row 0, column 0.
          if (!c.ok) break;
          if (r.type == 0x33) {
            // The text result of the formula cell just read.
            if (lastFormula != nullptr && lastFormula->address.getRow() == row && lastFormula->address.getCol() == col)
              lastFormula->setStringValue(c.text().c_str());
            // Cleared whether or not the address matched, so a second text record is ignored.
            lastFormula = nullptr;
            break;
          }
          cell = cellAt(m, row, col, 0);
          // Comes before the test of the new cell, so even a cell that could not be made ends the
          // pairing with the earlier formula.
          lastFormula = nullptr;
          if (cell == nullptr) break;
          if (r.type == 0x0D) {
            // Integers are signed 16-bit words: 0xFFFE is stored as -2.
            int v = c.i16();
            if (c.ok) cell->setNumberValue(v);
          } else if (r.type == 0x0E) {
            double v = c.dbl();
            if (c.ok) setCachedNumber(cell, v);
          } else if (r.type == 0x0F) {
            c.u8();  // the alignment prefix
            cell->setStringValue(c.text().c_str());
          } else if (r.type == 0x10) {
            double v = c.dbl();
            // The byte length of the formula code that follows.
            int n = c.u16();
            // Stored before the formula, so that a cell whose formula is not translated still
            // holds the file's result.
            if (c.ok) setCachedNumber(cell, v);
            // The decoder gets a raw pointer and a length, so the n bytes must be known to lie
            // within the payload first.
            if (c.ok && c.has(n)) {
              MAddress at(row, col, 0);
              if (!reuse.set(m, cell, decodeWK1Formula(m, c.p + c.i, n, at, rowMask, &reuse.key)))
                untranslated.note(at);
              // Set for an untranslated formula too: its text result then still reaches the cell
              // through the 0x33 record.
              lastFormula = cell;
            } else {
              untranslated.note(MAddress(row, col, 0));
            }
          }
          // Reached by each cell type handled here. For 0x0C, a blank cell, the format is all
          // there is to store.
          cell->setFormat(static_cast<uint16_t>(formats.of(m, format)));
          break;
        }
        default: break;
      }
      copyStreamError(s, e);
    }
    // Makes the model rebuild its list of formulas, since the cells were filled in directly during
    // the read.
    m->formulaListDirty = 1;
  }
  untranslated.report(e);
  modelHost::setProgress(100);
}

namespace {

// The cell's label text as the writers store it: for a formula its text result, else the
// edit text (with its prefix when withPrefix).  Empty when there is none.
std::string labelText(MModel* m, const MCell* c, bool withPrefix) {
  if (c->hasFormula()) return c->getString() != nullptr ? c->getString() : "";
  // The edit text arrives as a separate block; it is copied into the string before the block is
  // freed.
  char* t = nullptr;
  c->getEditText(m, &t, withPrefix ? 0 : 1);
  std::string s = t != nullptr ? t : "";
  MFree(t);
  return s;
}

}  // namespace

// Writes layer 0 in the order version, active area, settings, column widths, cells, end record.
// Cells that do not fit are counted and passed over, so the file is completed and the losses
// appear as warnings.
void writeWK1File(MModel* m, MStream* s, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  if (s->isError()) {
    copyStreamError(s, e);
    return;
  }
  Untranslated untranslated;
  Losses losses;
  Out o;
  {
    MReadLocked guard(m->lock);
    o.begin(0x00); o.u16(0x0406); o.end();
    // The active area: the used cells of layer 0 within the format's limits.
    int maxRow = 0, maxCol = 0;
    // A first walk over the cells, needed because the active area stands ahead of the cell
    // records. Cells come layer by layer, so the walk ends at the first cell of another layer.
    for (MCell* c = m->firstCellOfLayer(0); c != nullptr && c->address.getLayer() == 0; c = m->nextCell(c)) {
      if (c->isEmpty() || c->address.getRow() >= 8192 || c->address.getCol() >= 256) continue;
      maxRow = std::max(maxRow, c->address.getRow());
      maxCol = std::max(maxCol, static_cast<int>(c->address.getCol()));
    }
    // Column before row, as readWK1File expects. Without used cells the area is the single
    // position 0, 0.
    o.begin(0x06); o.u16(0); o.u16(0); o.u16(maxCol); o.u16(maxRow); o.end();
    // Any nonzero byte reads back as automatic.
    o.begin(0x02); o.u8(m->autoRecalc ? 0xFF : 0); o.end();
    o.begin(0x03); o.u8(0); o.end();  // natural order
    o.begin(0x24); o.u8(m->layerCount > 0 && m->layers[0].protection ? 1 : 0); o.end();
    if (m->layerCount > 0) {
      const MLayer& l = m->layers[0];
      int def = l.getDefaultColWidth();
      for (int col = 0; col < std::min(l.cols, 256); ++col) {
        int w = l.getColSize(col);
        // Only widths that differ from the layer's default get a record.
        if (w == def) continue;
        // Tenths of a character to whole ones, rounded down: 95 gives 9, and 2600 is capped at
        // 255. A width under 10 gives 0 and is written as 1, so a narrow column does not come back
        // with width 0.
        int chars = std::min(w / 10, 255);
        o.begin(0x08); o.u16(col); o.u8(chars == 0 ? 1 : chars); o.end();
      }
    }
    o.flush(s);
    // This walk covers the other layers too, so that their cells are counted as losses instead of
    // vanishing silently.
    for (MCell* c = m->firstCell(); c != nullptr && !s->isError(); c = m->nextCell(c)) {
      if (c->isEmpty()) continue;
      MAddress at(c->address.getRow(), c->address.getCol(), c->address.getLayer());
      if (at.getLayer() != 0 || at.getRow() >= 8192 || at.getCol() >= 256) {
        losses.noteBeyond(at);
        continue;
      }
      int format = m->toLotusFormat(c->getFormat());
      // Lets a formula that could not be encoded fall through to the value branch below, which
      // stores its last result as a plain cell.
      bool written = false;
      if (c->hasFormula()) {
        int n = 0;
        uint8_t* code = encodeWK1Formula(m, c, &n);
        // The code must have been produced and must stay under the length limit; otherwise the
        // formula counts as untranslated.
        if (code != nullptr && n < theLOTUS_MAX_CODE) {
          o.begin(0x10); o.u8(format); o.u16(at.getCol()); o.u16(at.getRow());
          // A formula without a numeric result stores 0.0 here. A text result follows in its own
          // record, an error result is not kept.
          o.dbl(c->getKind() == MCell::KIND_NUMBER ? c->getNumber() : 0.0);
          o.u16(n);
          o.bytes(code, static_cast<size_t>(n));
          o.end();
          if (c->getKind() == MCell::KIND_STRING) {
            std::string t = c->getString();
            // This record has no prefix character, so the 239 bytes belong to the text alone.
            if (t.size() > 239) {
              t.resize(239);
              losses.noteCut(at);
            }
            // Must follow its formula record directly: readWK1File gives the text to the formula
            // cell it read last.
            o.begin(0x33); o.u8(format); o.u16(at.getCol()); o.u16(at.getRow()); o.bytes(t.data(), t.size()); o.u8(0); o.end();
          }
          written = true;
        } else {
          untranslated.note(at);
        }
        // The encoder's block is released on both paths, also when the code was too long to use.
        MFree(code);
      }
      if (!written) {
        switch (c->getKind()) {
          case MCell::KIND_STRING: {
            std::string t = labelText(m, c, true);
            // A formula's text result has no label prefix of its own. Without this quote a reader
            // would take the first letter of the text as the alignment prefix.
            if (c->hasFormula()) t = "'" + t;
            // The prefix is counted here: a label of 300 characters keeps its prefix and the first
            // 238 characters.
            if (t.size() > 239) {
              t.resize(239);
              losses.noteCut(at);
            }
            o.begin(0x0F); o.u8(format); o.u16(at.getCol()); o.u16(at.getRow()); o.bytes(t.data(), t.size()); o.u8(0); o.end();
            break;
          }
          case MCell::KIND_NUMBER:
            o.begin(0x0E); o.u8(format); o.u16(at.getCol()); o.u16(at.getRow()); o.dbl(c->getNumber()); o.end();
            break;
          // Nothing is written for an array, not even its format; the cell shows up in the warning
          // instead.
          case MCell::KIND_ARRAY: losses.noteBeyond(at); break;
          default:
            // An error value has no WK1 form: the cell keeps only its format.
            if (c->getErrorCode() != 0) losses.noteBeyond(at);
            // Also the path of a cell that has a format and no value.
            o.begin(0x0C); o.u8(format); o.u16(at.getCol()); o.u16(at.getRow()); o.end();
            break;
        }
      }
      // Flushed between records only, because the open record's length word is found by its index
      // in the buffer.
      if (o.b.size() > 65536) o.flush(s);
    }
    o.record(0x01);
    o.flush(s);
  }
  s->setTypeEA("123 DOS Spreadsheet");
  untranslated.report(e);
  Losses::add(e, MERR_BEYOND_SHEET, losses.beyond, losses.firstBeyond, "Cells a WK1 worksheet cannot hold were left out or kept without value");
  Losses::add(e, MERR_LABEL_TRUNCATED, losses.cut, losses.firstCut, "Labels were cut to 239 characters");
  copyStreamError(s, e);
}

// ---- WK3 ----

namespace {

// Used in both directions: writeFM3Records picks the nearest entry for a colour, readWK4Formats
// turns an index back into a colour. The order of the entries is therefore part of the file
// format.
constexpr uint32_t kTextPalette[16] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                       0xFFFF00, 0xFFFFFF, 0x7F7F7F, 0x00007F, 0x007F00, 0x007F7F,
                                       0x7F0000, 0x7F007F, 0x7F7F00, 0x555555};
// Differs from the text palette in entries 0 and 7, where black and white are exchanged. Index 0
// thus means black text on a white ground, which the reader treats as the plain look.
constexpr uint32_t kBackPalette[16] = {0xFFFFFF, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                       0xFFFF00, 0x000000, 0x7F7F7F, 0x00007F, 0x007F00, 0x007F7F,
                                       0x7F0000, 0x7F007F, 0x7F7F00, 0x555555};

// The number format of a WK3 format word (b0-b3) applied to a copy of the default format.
// The number format, protection and alignment of a WK3 format word (b0-b3) applied to a
// copy of the default format; a style reference (b3 bit 6) is resolved by the caller.
void decodeFormatWord(const uint8_t* b, MFormat& f) {
  // Splits the first byte: bit 7 is protection, bits 4 to 6 the kind of format, the low four bits
  // the decimals or a subtype. 0xA3 gives a protected cell of kind 0x20 with d = 3, so the code is
  // 0x403.
  if (b[0] & 0x80) f.attributes |= MFormat::PROTECTED; else f.attributes &= ~MFormat::PROTECTED;
  int d = b[0] & 0x0F;
  switch (b[0] & 0x70) {
    case 0x00: f.code = static_cast<uint16_t>(0x200 + d); break;
    case 0x10: f.code = static_cast<uint16_t>(0x240 + d); break;
    case 0x20: f.code = static_cast<uint16_t>(0x400 + d); break;
    case 0x30: f.code = static_cast<uint16_t>(0x280 + d); break;
    case 0x40: f.code = static_cast<uint16_t>(0x440 + d); break;
    // This kind leaves the default format's code in place.
    case 0x60: break;
    default:
      // Kinds 0x50 and 0x70 end up here; the low four bits choose a format of their own instead of
      // a number of decimals.
      switch (d) {
        case 2: f.code = 0x603; break;
        case 3: f.code = 0x602; break;
        case 4: f.code = 0x604; break;
        case 5: f.code = 0x40; break;
        case 6: f.code = 0x80; break;
        case 7: f.code = 0x640; break;
        case 8: f.code = 0x641; break;
        case 9: case 10: f.code = 0x606; break;
        case 11: f.code = 0x642; break;
        case 12: f.code = 0x643; break;
        default: f.code = 0; break;
      }
  }
  // Alignment is taken over only if this bit is set; b[3] & 3 then moves to bits 8 and 9, so 2
  // becomes 0x200. Otherwise the default alignment stays.
  if (b[1] & 0x10) f.attributes = (f.attributes & ~MFormat::HALIGN) | ((static_cast<uint32_t>(b[3]) & 3) << 8);
}

// State shared by the two passes over one file. Pass 1 prepares layers, layer names and fonts and
// learns whether the file has styles; pass 2 relies on these when it reads cells and formats.
struct WK3Reader {
  MModel* m = nullptr;
  MStream* s = nullptr;
  MException* e = nullptr;
  bool wk4 = false;
  // Set in pass 1. It makes pass 2 read the style records, and it keeps readWK3File from looking
  // for a companion file.
  bool styles = false;
  // Name records carry no layer number: the first goes to layer 0, the next to layer 1 and so on.
  int nextName = 0;
  Untranslated untranslated;
  CompiledReuse reuse;
  // Font definitions of pass 1 (identifier, font index) and styles of pass 2 (number, format).
  std::vector<std::pair<int, int>> fonts;
  // Filled by styleRecord and read by styleFormat in the same pass, so a style has to stand before
  // the format records that refer to it.
  std::vector<std::pair<int, int>> styleFormats;
  void fontDefinition(Cursor& c);
  void styleRecord(Cursor& c);
  // For a number stored twice the first entry counts; -1 tells the caller that the file has no
  // such style.
  int styleFormat(int number) const {
    for (const auto& [n, index] : styleFormats)
      if (n == number) return index;
    return -1;
  }
  // Called with the write lock held, which is released while the format is added. Callers pass a
  // local copy and not a reference into the format table, since adding an entry may move the
  // table. A failure gives the default format 0.
  int formatIndex(const MFormat& f) {
    m->lock.writeUnlock();
    int i = m->addFormat(&f, nullptr, 0);
    m->lock.writeLock();
    return i < 0 ? 0 : i;
  }
  void pass1();
  void pass2();
  void cellRecord(const Record& r);
  void formatRecord(const Record& r);
};

// Record 0x1B subtype 1: five words (the subtype first), the fifth the length of what
// follows: six bytes, the identifier, two bytes, the face and its NUL, the size in tenths of
// a point.
void WK3Reader::fontDefinition(Cursor& c) {
  // The count includes the subtype word, which is why pass1 rewinds the cursor before the call.
  for (int k = 0; k < 5; ++k) c.u16();
  // Nine bytes are the six skipped, the identifier and the two skipped after it, so the direct
  // moves of i below stay inside the record.
  if (!c.has(9)) return;
  c.i += 6;
  int id = c.u8();
  c.i += 2;
  std::string face = c.text();
  int tenths = c.i16();
  // Entries without a face or a positive size are dropped, and at most 32 fonts are kept.
  if (!c.ok || face.empty() || tenths <= 0 || fonts.size() >= 32) return;
  MFont f;
  f.init();
  f.setName(face.c_str());
  // Tenths become whole points, rounded down: 125 gives 12. A size below one point becomes 1.
  f.setSize(std::max(tenths / 10, 1));
  int index = m->addFont(&f, nullptr, 1);
  if (index >= 0) fonts.emplace_back(id, index);
}

// Record 0x1B subtype 0 (after the subtype word): a style of the file, kept by its number.
void WK3Reader::styleRecord(Cursor& c) {
  // The fields are read in strict file order, including those not used, because each later
  // position depends on the ones before it.
  int number = c.u16();
  // Unchecked by itself: if the record is too short, the reads that follow clear ok and the style
  // is dropped further down.
  c.i += 16;  // four words and two long words not used
  int code = c.i16();
  c.u8();
  c.u8();  // decimals: the code carries them
  c.i += 5;
  int align = c.u8();
  uint32_t text = c.u32();
  c.u32();
  uint32_t back = c.u32();
  // The borders stand in the file in the order 3, 4, 1, 2; the array below puts them into the
  // model's order.
  uint32_t border3 = c.u32();
  c.u32();
  uint32_t border4 = c.u32(), border1 = c.u32(), border2 = c.u32();
  c.u8();
  int fontId = c.u16();
  int attributes = c.u8();
  c.u8();
  c.u8();
  int protection = c.u8();
  // One test is enough for the whole record, as ok stays false after the first short read. Nothing
  // has been changed in the model up to here.
  if (!c.ok) return;
  // Starts from the default format, so whatever the style leaves open keeps the default.
  MFormat f = *m->formatTable.get(0);
  // The hundreds are the kind and the rest is the decimals plus one: code 203 gives family 2 and k
  // = 3, hence 0x440 + 2 = 0x442.
  int family = code / 100, k = code % 100;
  // Outside 1 to 16 the sum would run into the codes of another kind, so those values take a fixed
  // code of the same kind instead.
  bool inRange = k >= 1 && k <= 16;
  // -1 leads to the default branch and leaves the default format's code alone.
  switch (code == -1 ? 0 : family) {
    case 1: f.code = static_cast<uint16_t>(inRange ? 0x240 + k - 1 : 0x243); break;
    case 2: f.code = static_cast<uint16_t>(inRange ? 0x440 + k - 1 : 0x442); break;
    case 3: f.code = static_cast<uint16_t>(inRange ? 0x400 + k - 1 : 0x402); break;
    case 4: f.code = static_cast<uint16_t>(inRange ? 0x280 + k - 1 : 0x282); break;
    case 5: f.code = 0; break;
    case 6: f.code = k == 1 ? 0x603 : k == 2 ? 0x602 : k == 3 ? 0x604 : 0x631; break;
    case 7: f.code = 0x631; break;
    default: break;
  }
  // All bits set stands for no colour of its own; otherwise the low 24 bits are the colour.
  if (text != 0xFFFFFFFFu) f.textColor.rgb = text & 0xFFFFFF;
  if (back != 0xFFFFFFFFu) {
    f.backColor.rgb = back & 0xFFFFFF;
    // The flag would let the layer's background show in place of the colour just set.
    f.attributes &= ~MFormat::LAYER_BACKGROUND;
  }
  if (align == 1 || align == 2 || align == 3)
    f.attributes = (f.attributes & ~MFormat::HALIGN) | (static_cast<uint32_t>(align == 1 ? 1 : align == 2 ? 3 : 2) << 8);
  // Two attribute bits belong to each side, in the order left, right, top, bottom: the top side
  // has i = 2, so its value 1 lands at 0x10.
  const uint32_t borders[4] = {border1, border2, border3, border4};
  MColor* colours[4] = {&f.leftColor, &f.rightColor, &f.topColor, &f.bottomColor};
  for (int i = 0; i < 4; ++i)
    if (borders[i] != 0xFFFFFFFFu) {
      f.attributes = (f.attributes & ~(3u << (2 * i))) | (1u << (2 * i));
      // A border that is present is drawn in black; the stored value just tells whether there is
      // one.
      colours[i]->rgb = 0x000000;
    }
  const MFont* base = m->fontTable.get(f.fontIndex);
  MFont font;
  // The default format's font is the base, so a style without a known font still carries its bold
  // and italic flags.
  if (base != nullptr) font = *base; else font.init();
  // Identifiers come from the font records of pass 1. The values 0 and 0xFFFF refer to no font; an
  // unknown identifier leaves the base font in place.
  if (fontId != 0 && fontId != 0xFFFF)
    for (const auto& [id, index] : fonts)
      if (id == fontId && m->fontTable.get(index) != nullptr) font = *m->fontTable.get(index);
  // 0xFF leaves bold and italic as the chosen font has them.
  if (attributes != 0xFF) {
    font.makeBold((attributes & 0x20) != 0);
    font.makeItalic((attributes & 0x01) != 0);
  }
  int fi = m->addFont(&font, nullptr, 1);
  if (fi >= 0) f.fontIndex = static_cast<uint16_t>(fi);
  // The file's meaning is inverted: 0 is protected, 1 and 0xFF are not. Other values keep the
  // default.
  if (protection == 0) f.attributes |= MFormat::PROTECTED;
  else if (protection == 1 || protection == 0xFF) f.attributes &= ~MFormat::PROTECTED;
  int index = formatIndex(f);
  styleFormats.emplace_back(number, index);
}

// Looks only at the part ahead of the cell formats and expects the stream at its start, where
// readWK3File has put it. Layers must exist before pass 2 stores cells, widths or names in them.
void WK3Reader::pass1() {
  Progress progress(s, 0, 10);
  Record r;
  while (!s->isError() && nextRecord(s, r)) {
    progress.at(s->getPos());
    Cursor c(r);
    // The first 0x13 record ends the pass; fonts and layer names are gathered from the records
    // before it.
    if (r.type == 0x01 || r.type == 0x13) break;
    if (r.type == 0x00) {
      // Ten bytes come before the last layer: version, a word, the first row, layer and column,
      // and the last row. This matches what writeWorksheet puts in its first record.
      c.u16();
      c.u16();
      c.u16(); c.u8(); c.u8();
      c.u16();
      int lastLayer = c.u8();
      if (c.ok) {
        // The count comes from the file, so it is held to the model's limit before the loop adds
        // layers.
        lastLayer = std::min(lastLayer, theMAXLAYER);
        while (m->layerCount <= lastLayer) {
          int before = m->layerCount;
          // addLayer runs without the lock; the same holds for the other model calls bracketed
          // like this.
          m->lock.writeUnlock();
          m->addLayer(-1, nullptr, nullptr, nullptr);
          m->lock.writeLock();
          // If no layer could be added the count stands still, and without this test the loop
          // would not end.
          if (m->layerCount == before) break;
        }
      }
    } else if (r.type == 0x1B) {
      int sub = c.u16();
      if (sub == 3) styles = true;
      if (sub == 1) {
        // The subtype word has been read already; fontDefinition counts from the start of the
        // payload.
        c.i = 0;
        fontDefinition(c);
      }
      if (sub == 14000) {
        c.u16();
        std::string name = c.text();
        // Surplus names are ignored, so a layer index is not used without its layer.
        if (c.ok && nextName < m->layerCount) {
          int layer = nextName++;
          m->lock.writeUnlock();
          m->setLayerName(layer, name.c_str(), -1, nullptr, nullptr);
          m->lock.writeLock();
        }
      }
    }
  }
  copyStreamError(s, e);
}

void WK3Reader::cellRecord(const Record& r) {
  Cursor c(r);
  // The file's order is row, layer, column, with the last two as single bytes.
  int row = c.u16(), layer = c.u8(), col = c.u8();
  if (!c.ok) return;
  MCell* cell = cellAt(m, row, col, layer);
  if (cell == nullptr) return;
  switch (r.type) {
    case 0x14: cell->setErrorValue(MERR_GENERAL); break;
    case 0x15: cell->setErrorValue(MERR_NOT_AVAILABLE); break;
    case 0x16: {
      int prefix = c.u8();
      cell->setStringValue(c.text().c_str());
      // Maps the prefix to the model's alignment: apostrophe and backslash to 1, double quote to
      // 2, caret to 3. alignmentPrefix is the reverse for writing. Other characters give their low
      // three bits.
      int align = prefix == '\'' || prefix == '\\' ? 1 : prefix == '"' ? 2 : prefix == '^' ? 3 : prefix & 7;
      if (prefix == ' ' || prefix == 0) align = 0;
      const MFormat* f = m->formatTable.get(cell->getFormat());
      int current = f != nullptr ? static_cast<int>((f->attributes & MFormat::HALIGN) >> 8) : 0;
      // "'" is the prefix of a label without an alignment of its own too (left is a label's
      // default): only a prefix that asks for another alignment changes the format.
      if (align == 1 && current == 0) align = 0;
      // A format is added only when the alignment really changes, which avoids giving up the lock
      // for ordinary labels.
      if (f != nullptr && current != align) {
        // Works on a copy because the table may move while the new format is added; f is not used
        // after that.
        MFormat g = *f;
        g.attributes = (g.attributes & ~MFormat::HALIGN) | (static_cast<uint32_t>(align) << 8);
        cell->setFormat(static_cast<uint16_t>(formatIndex(g)));
      }
      break;
    }
    case 0x17: {
      double v = c.ext();
      if (c.ok) setCachedNumber(cell, v);
      break;
    }
    case 0x18: {
      // A number packed into 16 bits, which unpackSmallNumber turns back into its value.
      int w = c.u16();
      if (c.ok) cell->setNumberValue(unpackSmallNumber(w));
      break;
    }
    case 0x19: {
      double v = c.ext();
      // Without the ten bytes of the result the position of the code is unknown, so neither value
      // nor formula is set.
      if (!c.ok) return;
      // The cached result is kept: a formula that is not translated still shows it.
      setCachedNumber(cell, v);
      MAddress at(row, col, layer);
      // There is no length word as in WK1: whatever remains of the record is the formula code.
      if (!reuse.set(m, cell, decodeWK3Formula(m, c.p + c.i, c.left(), at, &reuse.key))) untranslated.note(at);
      break;
    }
    default: break;
  }
}

// Subtype 0 holds the formats of one row as runs, subtype 2 repeats the formats of another row.
// Other subtypes are ignored.
void WK3Reader::formatRecord(const Record& r) {
  Cursor c(r);
  int layer = c.u8(), sub = c.u8();
  if (!c.ok) return;
  if (sub == 0) {
    int row = c.u16();
    if (!c.ok || layer >= m->layerCount || row > theMAXROW) return;
    int col = 0;
    // An entry is four bytes, with a fifth only when it repeats, so entries are found by walking
    // and cannot be indexed.
    while (c.left() >= 4 && col <= theMAXCOL) {
      uint8_t w[4] = {c.p[c.i], c.p[c.i + 1], c.p[c.i + 2], c.p[c.i + 3]};
      c.i += 4;
      int repeat = 0;
      // The count is of further columns: a repeat of 3 formats four columns in all.
      if (w[3] & 0x80) repeat = c.u8();
      int index = -1;
      if (w[3] & 0x40) {
        // A style reference: the style number's low byte is bits 22-29 of the word, its high
        // byte bits 14-21; a style the file does not hold leaves the default format.
        uint32_t word = w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24);
        // The number straddles the bytes: with w[2] = 0x40 and w[3] = 0x41 the word is 0x41400000;
        // shifted by 22 and masked it gives 5, shifted by 14 and masked it gives 0, so this is
        // style 5.
        int number = static_cast<int>(((word >> 22) & 0xFF) | (((word >> 14) & 0xFF) << 8));
        // Style formats were stored when their records were read earlier in this pass.
        index = styleFormat(number);
        if (index < 0) index = 0;
      } else {
        MFormat f = *m->formatTable.get(0);
        decodeFormatWord(w, f);
        index = formatIndex(f);
      }
      // The column limit is tested again here, since a repeat count may reach past the last
      // column.
      for (int k = 0; k <= repeat && col <= theMAXCOL; ++k, ++col) {
        MAddress a(row, col, layer);
        // Only cells that exist or get a format other than the default are stored.
        if (index == 0 && m->findCell(a) == nullptr) continue;
        MCell* cell = cellAt(m, row, col, layer);
        if (cell != nullptr) cell->setFormat(static_cast<uint16_t>(index));
      }
    }
  } else if (sub == 2) {
    // The words are the row to fill, the layer in the low twelve bits, and the row to copy from.
    int target = c.u16(), l = c.u16() & 0xFFF, source = c.u16();
    if (!c.ok || l >= m->layerCount || target > theMAXROW || source > theMAXROW) return;
    MAddress from(source, 0, l);
    MAddress end = m->endOfUsedRunRight(&from);
    // When the source row has no cell in column 0, last is -1 and nothing is copied.
    int last = m->findCell(from) == nullptr ? -1 : end.getCol();
    for (int col = 0; col <= last && col <= theMAXCOL; ++col) {
      MCell* src = m->findCell(MAddress(source, col, l));
      if (src == nullptr) continue;
      // The index is taken out before cellAt, which may extend the layer and create a cell; src is
      // not used afterwards.
      int index = src->getFormat();
      MCell* t = cellAt(m, target, col, l);
      if (t != nullptr) t->setFormat(static_cast<uint16_t>(index));
    }
  }
}

// Reads the file again from its start, now for contents. Records are applied in file order, so a
// later one overrides an earlier one for the same cell or column.
void WK3Reader::pass2() {
  Progress progress(s, 10, 60);
  s->seek(0);
  Record r;
  while (!s->isError() && e->getErrorCode() == 0 && nextRecord(s, r)) {
    progress.at(s->getPos());
    Cursor c(r);
    if (r.type == 0x01) break;
    switch (r.type) {
      // A password record ends the import: the error set here fails the loop's condition.
      case 0x02: e->setError(MERR_UNSUPPORTED_FORMAT, theLOTUS_PASSWORD_TEXT); break;
      case 0x03: {
        int a = c.u16(), b = c.u16(), n = c.u16();
        if (!c.ok) break;
        if (a == 0 || a == 1) m->autoRecalc = a;
        // Counts outside 1 to 50 leave the model's setting alone.
        if (n >= 1 && n <= 50) m->iterations = n;
        // The file's order 0 natural, 1 by column, 2 by row; natural order with more than one
        // iteration is our iterative mode.
        if (b >= 0 && b <= 2) m->calcMode = b == 0 && n > 1 ? 3 : 2 - b;
        break;
      }
      case 0x07: {
        // After the layer and three unused bytes come pairs of column and width, as many as fit in
        // the record.
        int layer = c.u8();
        c.u8();
        c.u16();
        if (!c.ok || layer >= m->layerCount) break;
        while (c.left() >= 2) {
          int col = c.u8(), w = c.u8();
          m->layers[layer].setColSize(col, w * 10, nullptr, nullptr);
        }
        break;
      }
      case 0x08: {
        // The same head as the width record, followed by one byte for each hidden column.
        int layer = c.u8();
        c.u8();
        c.u16();
        if (!c.ok || layer >= m->layerCount) break;
        while (c.left() >= 1) m->layers[layer].setColHidden(c.u8(), 1);
        break;
      }
      case 0x09: {
        // Only names whose first word is 0 are taken. The 16 bytes are checked before memcpy
        // copies them directly.
        if (c.u16() != 0 || !c.has(16)) break;
        // One byte longer than the field, so a name that fills its 16 bytes is still terminated.
        char name[17];
        std::memcpy(name, c.p + c.i, 16);
        name[16] = '\0';
        c.i += 16;
        int r1 = c.u16(), l1 = c.u8(), c1 = c.u8(), r2 = c.u16(), l2 = c.u8(), c2 = c.u8();
        if (!c.ok || name[0] == '\0' || r1 > theMAXROW || r2 > theMAXROW || l1 > theMAXLAYER || l2 > theMAXLAYER)
          break;
        MAddress a(r1, c1, l1), b(r2, c2, l2);
        MRange range;
        // The two corners may come in either order; sorting makes the range valid.
        range.setAndSort(&a, &b);
        m->lock.writeUnlock();
        m->defineLabel(name, &range, -1, nullptr, nullptr);
        m->lock.writeLock();
        // Released after defineLabel has used it, since the range holds storage of its own.
        range._free();
        break;
      }
      case 0x13: formatRecord(r); break;
      case 0x1B:
        // The subtype word is consumed by the test, and styleRecord expects the cursor just behind
        // it. Without the style marker from pass 1 the records are skipped.
        if (styles && c.u16() == 0) styleRecord(c);
        break;
      case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: cellRecord(r); break;
      case 0x1A: {
        // The text result of a formula cell.
        int row = c.u16(), layer = c.u8(), col = c.u8();
        std::string t = c.text();
        MCell* cell = c.ok ? m->findCell(MAddress(row, col, layer)) : nullptr;
        // The record names its cell, so it need not follow the formula directly. A cell without a
        // formula is left alone, which means that an untranslated one keeps the general error when
        // its cached number is a NaN.
        if (cell != nullptr && cell->hasFormula()) cell->setStringValue(t.c_str());
        break;
      }
      default: break;
    }
    copyStreamError(s, e);
  }
}

// Opens the companion: the name in the workbook's case, then in the other cases.
MFileStream* openCompanion(const char* fileName) {
  char name[4096];
  fm3Name(fileName, name, sizeof name);
  // An empty name means that fm3Name had no file name to work with or that the result did not fit.
  if (name[0] == '\0') return nullptr;
  size_t n = std::strlen(name);
  const char* variants[] = {nullptr, "FM3", "fm3", "Fm3", "fM3"};
  for (const char* v : variants) {
    // The name ends in a three-letter extension by construction, so its last three characters can
    // be overwritten in place.
    if (v != nullptr) std::memcpy(name + n - 3, v, 3);
    auto* s = new MFileStream(MFileStream::READING, name);
    // The open stream passes to the caller, who deletes it.
    if (!s->isError()) return s;
    delete s;
  }
  return nullptr;
}

}  // namespace

void fm3Name(const char* fileName, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  // The output is made empty first, so each early return below leaves a valid empty string;
  // callers test its first character.
  out[0] = '\0';
  if (fileName == nullptr || fileName[0] == '\0') return;
  std::string name(fileName);
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  std::string result;
  // A dot ahead of the last slash belongs to a directory: for "dir.v2/book" the result is
  // "dir.v2/book.FM3".
  if (dot == std::string::npos || dot < start) {
    result = name + ".FM3";
  } else {
    std::string ext = name.substr(dot + 1);
    // The new extension follows the case of the old one: "a.wk3" gives "a.fm3", "A.WK3" gives
    // "A.FM3". One capital is enough for capitals.
    bool lower = !ext.empty();
    for (char ch : ext)
      if (ch >= 'A' && ch <= 'Z') lower = false;
    // An extension without letters has no case to follow and takes capitals, so "a.123" gives
    // "a.FM3".
    bool anyLetter = false;
    for (char ch : ext)
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) anyLetter = true;
    result = name.substr(0, dot + 1) + (lower && anyLetter ? "fm3" : "FM3");
  }
  // A name that does not fit is given up, not shortened: a cut path would name another file.
  if (static_cast<int>(result.size()) + 1 > size) return;
  std::memcpy(out, result.c_str(), result.size() + 1);
}

void readWK3File(MModel* m, MStream* s, MException* error, int wk4Mode) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  modelHost::setProgress(0);
  WK3Reader reader;
  reader.m = m;
  reader.s = s;
  reader.e = e;
  reader.wk4 = wk4Mode != 0;
  s->seek(0);
  {
    MWriteLocked guard(m->lock);
    reader.pass1();
    // Skipped after an error in pass 1, since the layers it should have prepared may be absent.
    if (e->getErrorCode() == 0 && !s->isError()) reader.pass2();
    m->formulaListDirty = 1;
  }
  reader.untranslated.report(e);
  // Formats come from one source: from the file's own styles if it has them, otherwise from the
  // companion. In WK4 mode the caller reads the format part itself from the same stream.
  if (!wk4Mode && !reader.styles && e->getErrorCode() == 0) {
    // Done after the block above has released the lock, because readWK4Formats takes the write
    // lock itself.
    MFileStream* fm3 = openCompanion(m->getFileName());
    if (fm3 == nullptr) {
      // Only a warning: the contents are complete and just the look is lost.
      e->addWarning(MERR_NO_FM3_FILE, nullptr);
    } else {
      readWK4Formats(m, fm3, e);
      delete fm3;
    }
  }
  modelHost::setProgress(100);
}

namespace {

struct Bounds {
  // The minima start high and the maxima at 0, so the first cell sets them both. Without cells the
  // minima stay above the maxima.
  int minRow = 0x7FFF, minLayer = 0xFF, minCol = 0xFF, maxRow = 0, maxLayer = 0, maxCol = 0;
};

Bounds cellBounds(MModel* m) {
  Bounds b;
  for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) {
    if (c->isEmpty()) continue;
    int r = c->address.getRow(), col = c->address.getCol(), l = c->address.getLayer();
    // Cells that the format cannot address are left out here as in the cell loop, so the stated
    // area matches the cells written.
    if (r >= 8192 || col >= 256 || l >= 256) continue;
    b.minRow = std::min(b.minRow, r);
    b.minLayer = std::min(b.minLayer, l);
    b.minCol = std::min(b.minCol, col);
    b.maxRow = std::max(b.maxRow, r);
    b.maxLayer = std::max(b.maxLayer, l);
    b.maxCol = std::max(b.maxCol, col);
  }
  return b;
}

// The label prefix of a format's alignment.  A label without an alignment of its own gets
// "'" (left, as labels stand by default): other readers take a blank prefix as part of the
// text.
int alignmentPrefix(const MFormat* f) {
  if (f == nullptr || (f->attributes & 0x400) != 0) return '\'';
  switch ((f->attributes & MFormat::HALIGN) >> 8) {
    case 2: return '"';
    case 3: return '^';
    default: return '\'';
  }
}

// The worksheet records of a WK3 file (version 0x1000) or of a WK4 file's worksheet part.
void writeWorksheet(MModel* m, MStream* s, MException* e, bool wk4) {
  // Cell formats are not written in this part, apart from the label's alignment prefix;
  // writeFM3Records stores the look of the cells.
  Untranslated untranslated;
  Losses losses;
  int longNames = 0, multiNames = 0;
  Out o;
  // Held to the end of the function, so bounds, settings and cells describe the same state of the
  // model.
  MReadLocked guard(m->lock);
  Bounds b = cellBounds(m);
  o.begin(0x00);
  o.u16(wk4 ? 0x1002 : 0x1000);
  o.u16(4);
  // Row, layer, column, the order used for addresses throughout this format.
  o.u16(b.minRow); o.u8(b.minLayer); o.u8(b.minCol);
  o.u16(b.maxRow); o.u8(b.maxLayer); o.u8(b.maxCol);
  o.u16(wk4 ? 29 : 0);
  o.u16(0);
  o.u8(1);
  o.u8(wk4 ? 10 : 2);
  o.zeros(8);
  o.end();
  int mode = m->calcMode;
  int iterations = m->iterations;
  o.begin(0x03);
  o.u16(m->autoRecalc ? 1 : 0);
  // The reverse of the rule in pass2: modes 0, 1 and 2 become 2, 1 and 0, and the iterative mode 3
  // is written as natural order, 0.
  o.u16(mode == 3 ? 0 : 2 - std::clamp(mode, 0, 2));
  // At least 2 for the iterative mode, because a reader tells it from plain natural order by a
  // count above 1.
  o.u16(mode == 3 ? std::max(iterations, 2) : iterations);
  o.end();
  o.begin(0x04);
  const uint8_t settings[] = {1, 0, 1, 0, 0, 0, 8, 0x0A, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  o.bytes(settings, sizeof settings);
  o.end();
  // A layer number is stored in one byte.
  int layers = std::min(static_cast<int>(m->layerCount), 256);
  for (int l = 0; l < layers; ++l) {
    const MLayer& layer = m->layers[l];
    int def = layer.getDefaultColWidth();
    // Gathers plain bytes, without a record of its own, so a layer where nothing differs gets no
    // record.
    Out w;
    for (int col = 0; col < std::min(layer.cols, 256); ++col) {
      // Hidden columns are left to the 0x08 record below.
      if (layer.isColHidden(col) || layer.getColSize(col) == def) continue;
      w.u8(col);
      w.u8(std::min(layer.getColSize(col) / 10, 255));
    }
    if (!w.b.empty()) {
      o.begin(0x07); o.u8(l); o.u8(0); o.u16(0); o.bytes(w.b.data(), w.b.size()); o.end();
    }
  }
  for (int l = 0; l < layers; ++l) {
    const MLayer& layer = m->layers[l];
    Out h;
    for (int col = 0; col < std::min(layer.cols, 256); ++col)
      if (layer.isColHidden(col)) h.u8(col);
    if (!h.b.empty()) {
      o.begin(0x08); o.u8(l); o.u8(0); o.u16(0); o.bytes(h.b.data(), h.b.size()); o.end();
    }
  }
  if (m->labels != nullptr) {
    for (int i = 0; i < m->labels->getCount(); ++i) {
      MRange r;
      const char* name = m->labels->getNameAt(i, &r);
      if (name == nullptr) continue;
      // Counted for a single warning at the end; the name itself is cut to 15 characters.
      if (std::strlen(name) > 15) ++longNames;
      if (r.getCount() > 1) ++multiNames;
      // Only the first part of a range with several parts is kept, which multiNames reports.
      MAddress lo, hi;
      if (r.getCount() > 0) r.getItem(0, lo, hi);
      // The corners have been copied to lo and hi, so the range can be released before they are
      // written.
      r._free();
      if (r.getCount() == 0 && lo.isEmpty()) continue;
      o.begin(0x09);
      o.u16(0);
      // Sixteen zeroed bytes of which at most 15 are filled, so the field always ends in a NUL.
      char field[16] = {};
      for (int k = 0; k < 15 && name[k] != '\0'; ++k)
        field[k] = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 'a' + 'A') : name[k];
      o.bytes(field, 16);
      // Corners beyond the format's limits are pulled to its edge, row 8191 and column or layer
      // 255, so the name is kept.
      o.u16(std::min(lo.getRow(), 8191)); o.u8(std::min(lo.getLayer(), 255)); o.u8(std::min(static_cast<int>(lo.getCol()), 255));
      o.u16(std::min(hi.getRow(), 8191)); o.u8(std::min(hi.getLayer(), 255)); o.u8(std::min(static_cast<int>(hi.getCol()), 255));
      o.end();
    }
  }
  // Stands after the settings and names: pass1 stops at the first 0x13 record.
  for (int l = 0; l < layers; ++l) {
    o.begin(0x13); o.u8(l); o.u8(1); o.u16(0); o.u32(0); o.u16(39); o.u16(0); o.end();
  }
  o.flush(s);
  for (MCell* c = m->firstCell(); c != nullptr && !s->isError(); c = m->nextCell(c)) {
    if (c->isEmpty()) continue;
    MAddress at(c->address.getRow(), c->address.getCol(), c->address.getLayer());
    if (at.getRow() >= 8192 || at.getCol() >= 256 || at.getLayer() >= 256) {
      losses.noteBeyond(at);
      continue;
    }
    // Writes the address head shared by the cell records, in the order in which cellRecord reads
    // it.
    auto address = [&]() {
      o.u16(at.getRow());
      o.u8(at.getLayer());
      o.u8(at.getCol());
    };
    bool written = false;
    if (c->hasFormula()) {
      int n = 0;
      uint8_t* code = encodeWK3Formula(m, c, &n);
      if (code != nullptr && n < theLOTUS_MAX_CODE) {
        o.begin(0x19);
        address();
        // The cached value: a number, or the NaN that marks a text result.
        o.ext(c->getKind() == MCell::KIND_NUMBER ? c->getNumber() : std::nan(""));
        // The code needs no length word, as it fills the rest of the record.
        o.bytes(code, static_cast<size_t>(n));
        o.end();
        if (c->getKind() == MCell::KIND_STRING) {
          std::string t = c->getString();
          // A text may have 511 bytes here against 239 in WK1.
          if (t.size() > 511) {
            t.resize(511);
            losses.noteCut(at);
          }
          o.begin(0x1A); address(); o.bytes(t.data(), t.size()); o.u8(0); o.end();
        }
        written = true;
      } else {
        untranslated.note(at);
      }
      MFree(code);
    }
    if (!written) {
      switch (c->getKind()) {
        case MCell::KIND_STRING: {
          // Taken without its prefix: this format stores the alignment in a byte of its own, which
          // does not count towards the 511.
          std::string t = labelText(m, c, false);
          if (t.size() > 511) {
            t.resize(511);
            losses.noteCut(at);
          }
          o.begin(0x16); address(); o.u8(alignmentPrefix(m->formatTable.get(c->getFormat()))); o.bytes(t.data(), t.size()); o.u8(0); o.end();
          break;
        }
        case MCell::KIND_NUMBER:
          o.begin(0x17); address(); o.ext(c->getNumber()); o.end();
          break;
        case MCell::KIND_ARRAY: losses.noteBeyond(at); break;
        default:
          // Two errors can be told apart in the file: not available has its own record, any other
          // becomes the general one. A cell with just a format writes nothing here.
          if (c->getErrorCode() == MERR_NOT_AVAILABLE) {
            o.begin(0x15); address(); o.end();
          } else if (c->getErrorCode() != 0) {
            o.begin(0x14); address(); o.end();
          }
          break;
      }
    }
    if (o.b.size() > 65536) o.flush(s);
  }
  o.record(0x01);
  o.flush(s);
  untranslated.report(e);
  if (longNames > 0) e->addWarning(MERR_LABEL_TRUNCATED, theWK3_NAME_TEXT);
  if (multiNames > 0) e->addWarning(MERR_RANGES_SAVED_AS_ONE, theWK3_RANGES_TEXT);
  if (losses.beyond > 0) e->addWarning(MERR_BEYOND_SHEET, theWK3_CELL_TEXT);
  Losses::add(e, MERR_LABEL_TRUNCATED, losses.cut, losses.firstCut, "Labels were cut to 511 characters");
}

}  // namespace

// Writes the fonts first, then for each layer a record naming it and one record per row. Cells
// refer to fonts and colours by small indexes, so the tables must stand ahead of the rows.
void writeFM3Records(MModel* m, MStream* s) {
  Out o;
  MReadLocked guard(m->lock);
  // At least 1, so that the last layer's number written below does not become negative.
  int layers = std::max(static_cast<int>(m->layerCount), 1);
  o.begin(0x00);
  o.u16(0x8007); o.u16(0); o.u8(0); o.u8(0); o.u16(0); o.u8(0xFF); o.u8(std::min(layers - 1, 255));
  o.u16(0x1FFF); o.u16(0); o.u16(0); o.u8(1); o.u8(0); o.zeros(8);
  o.end();
  o.begin(150); o.u8(0); o.end();
  o.begin(153); o.u8(0xFF); o.end();
  o.begin(163); o.u8(0xFF); o.end();
  // A cell has three bits for its font, hence eight slots.
  int u = std::min(static_cast<int>(m->fontTable.count), 8);
  int sizes[8];
  for (int slot = 0; slot < 8; ++slot) {
    const MFont* f = slot < u ? m->fontTable.get(slot) : nullptr;
    // Slots without a font of the model are filled with Helvetica at 12, so the table has eight
    // entries in any case.
    std::string face = f != nullptr ? f->getName() : "Helvetica";
    if (face.size() > 15) face.resize(15);
    sizes[slot] = f != nullptr ? std::clamp(static_cast<int>(f->getSize()), 1, 0xFFFF) : 12;
    o.begin(174); o.u8(slot); o.bytes(face.data(), face.size()); o.u8(0); o.end();
  }
  o.begin(175); for (int v : sizes) o.u16(v); o.end();
  o.begin(176); for (int k = 0; k < 8; ++k) o.u16(0x00FF); o.end();
  o.begin(177); for (int v : sizes) o.u16(v); o.end();
  o.begin(184); o.u8(1); o.u8(1); o.end();
  o.begin(185);
  o.u32(0xFFFFFFFF); o.u32(0); o.u32(0xFFFF00FF); o.u32(0); o.u32(0xFFFF00FF); o.u32(0);
  o.u16(8500); o.u16(11000); for (int k = 0; k < 4; ++k) o.u16(1000);
  o.u8(0); o.zeros(32); o.u16(0x0100); o.u16(0); o.u16(1); o.u16(100); o.u16(0);
  o.end();
  o.begin(186); o.u8(0); o.end();
  o.begin(187); o.u8(0); o.end();
  MColor text[16], back[16];
  for (int k = 0; k < 16; ++k) {
    text[k].rgb = kTextPalette[k];
    text[k].extra = 0;
    back[k].rgb = kBackPalette[k];
    back[k].extra = 0;
  }
  for (int l = 0; l < std::min(static_cast<int>(m->layerCount), 256); ++l) {
    o.begin(195); o.u16(l); o.zeros(32); o.end();
    o.begin(196); o.u16(0); o.u16(92); o.end();
    MAddress first, last;
    m->getUsedArea(l, &first, &last);
    int lastRow = std::min(last.getRow(), 8191);
    for (int row = 0; row <= lastRow; ++row) {
      // The last column worth writing in this row; -1 when there is none. Columns above 253 are
      // left out so that the closing entry still has room for the rest of the row.
      int lastCol = -1;
      for (MCell* c = m->rowFirstCell(row, l); c != nullptr && c->address.getRow() == row && c->address.getLayer() == l;
           c = m->nextCell(c))
        if (!c->isMarker() && c->address.getCol() <= 253) lastCol = std::max(lastCol, static_cast<int>(c->address.getCol()));
      o.begin(197);
      o.u16(row);
      // The height is one byte; taller rows are stored as 255.
      o.u8(std::min(m->layers[l].getRowSize(row), 255));
      o.u8(0);
      int entries = 0;
      // One entry of five bytes per column, without using the repeat count, even where neighbours
      // look alike.
      for (int col = 0; col <= lastCol; ++col, ++entries) {
        MAddress a(row, col, l);
        MCell* c = m->findCell(a);
        if (c == nullptr) {
          // 0xFF marks a position without a cell; readWK4Formats steps over it and creates none.
          o.u8(0xFF); o.u8(0); o.u8(0); o.u8(0); o.u8(0);
          continue;
        }
        const MFormat* f = m->formatTable.get(c->getFormat());
        // Fonts past the eighth fall back to slot 0. Bold and italic are still taken from the real
        // font, since they are separate bits.
        int font = f != nullptr && f->fontIndex <= 7 ? f->fontIndex : 0;
        const MFont* ft = m->fontTable.get(f != nullptr ? f->fontIndex : 0);
        // Slot 2 in bold and italic gives 0x02 | 0x08 | 0x10 = 0x1A.
        int fb = font | (ft != nullptr && ft->isBold() ? 0x08 : 0) | (ft != nullptr && ft->isItalic() ? 0x10 : 0);
        int borders = 0;
        if (f != nullptr) {
          if (f->attributes & MFormat::LEFT_BORDER) borders |= 0x01;
          if (f->attributes & MFormat::RIGHT_BORDER) borders |= 0x04;
          if (f->attributes & MFormat::TOP_BORDER) borders |= 0x10;
          if (f->attributes & MFormat::BOTTOM_BORDER) borders |= 0x40;
        }
        o.u8(fb);
        o.u8(f != nullptr ? f->textColor.nearestIndex(text, 16) : 0);
        o.u8(f != nullptr ? f->backColor.nearestIndex(back, 16) : 0);
        o.u8(borders);
        o.u8(0);
      }
      // A plain entry for the remaining columns. Its count is of further columns: after 3 entries
      // the repeat is 252, so it covers 253 columns and the row has 256 in all.
      if (entries < 255) {
        o.u8(0); o.u8(0); o.u8(0); o.u8(0); o.u8(255 - entries);
      }
      o.end();
      if (o.b.size() > 65536) o.flush(s);
    }
  }
  o.begin(205); o.u16(100); o.end();
  o.begin(206); o.u8(1); o.end();
  o.begin(207); o.u8(1); o.end();
  o.begin(208); o.u8(1); o.end();
  o.record(0x01);
  o.flush(s);
}

void writeWK3File(MModel* m, MStream* s, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  // A failed workbook stream skips the worksheet, but its error still reaches e below.
  if (!s->isError()) {
    modelHost::setProgress(0);
    writeWorksheet(m, s, e, false);
    modelHost::setProgress(100);
  }
  copyStreamError(s, e);
  char name[4096];
  // The companion's name comes from the model's file name, so the model must already know where it
  // is being saved.
  fm3Name(m->getFileName(), name, sizeof name);
  if (name[0] == '\0') {
    e->addWarning(MERR_NO_FM3_FILE, nullptr);
    return;
  }
  // The companion replaces the old one as the workbook does: never half written.
  MLocalException companion;
  // The callback has no captures and gets the model through its context pointer.
  auto write = [](MStream* out, void* context, MException*) { writeFM3Records(static_cast<MModel*>(context), out); };
  // A failure here is downgraded to a warning with the companion's name, because the worksheet has
  // been written by then.
  if (!workbookFile::safeSave(name, 0, write, m, &companion)) e->addWarning(MERR_NO_FM3_FILE, name);
}

// ---- WK4 ----

void writeWK4Trailer(MModel*, int worksheetLength, int formatLength, MStream* s) {
  if (s->isError()) return;
  Out o;
  // Offsets in the trailer count from the start of the stream, not from the trailer.
  int base = s->getPos();
  // The position of the next byte, counting those still in the buffer. It holds as long as nothing
  // is flushed before the end.
  auto pos = [&]() { return static_cast<uint32_t>(base + static_cast<int>(o.b.size())); };
  uint32_t n[4];
  const char* names[4] = {"FM3", "FM3 Property", "WK3", "WK3 Property"};
  // With base 1000 the names start at 1000, 1004, 1017 and 1021 and end at 1034; the padding below
  // brings B to 1036.
  for (int k = 0; k < 4; ++k) {
    n[k] = pos();
    o.bytes(names[k], std::strlen(names[k]) + 1);
  }
  while (pos() % 4 != 0) o.u8(0);
  uint32_t B = pos();
  uint32_t W = static_cast<uint32_t>(worksheetLength), F = static_cast<uint32_t>(formatLength);
  static const uint8_t p0[] = {0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00,
                               0x00, 0x00, 0x0d, 0x06, 0x00, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,
                               0x0d, 0x00, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p1[] = {0xf0, 0x00, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x05, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x06, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
                               0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                               0x02, 0x00, 0x01, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
  static const uint8_t p2[] = {0x01, 0x01, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x15,
                               0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p3[] = {0x0d, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00,
                               0x17, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p4[] = {0x04, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x04, 0x00, 0x01,
                               0x00, 0x05, 0x00, 0x01, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p5[] = {0x01, 0x04, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x15,
                               0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p6[] = {0x0d, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01, 0x00,
                               0x17, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x05};
  static const uint8_t p7[] = {0x04, 0x00, 0x00, 0x00, 0x18, 0xa4, 0x43, 0x4d, 0xa5, 0x48, 0x64,
                               0x72, 0xd7, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
  // The variable fields are placed by the sizes of the fixed parts, so a byte lost from one of the
  // tables would shift the offsets after it; this stops the build instead.
  static_assert(sizeof p0 == 47 && sizeof p1 == 59 && sizeof p2 == 19 && sizeof p3 == 18 && sizeof p4 == 23 &&
                    sizeof p5 == 19 && sizeof p6 == 18 && sizeof p7 == 21,
                "the trailer block's fixed parts");
  size_t blockStart = o.b.size();
  // The fixed parts alternate with the offsets and lengths. The name offsets go in from last to
  // first, n[3] down to n[0].
  o.bytes(p0, sizeof p0); o.u32(B);
  o.bytes(p1, sizeof p1); o.u32(W);
  o.bytes(p2, sizeof p2); o.u32(n[3]);
  o.bytes(p3, sizeof p3); o.u32(n[2]);
  o.bytes(p4, sizeof p4); o.u32(W); o.u32(F);
  o.bytes(p5, sizeof p5); o.u32(n[1]);
  o.bytes(p6, sizeof p6); o.u32(n[0]);
  o.bytes(p7, sizeof p7); o.u32(B);
  const uint8_t tail[] = {0xf0, 0x00, 0x00, 0x00};
  o.bytes(tail, 4);
  (void)blockStart;
  o.flush(s);
}

void writeWK4File(MModel* m, MStream* s, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  if (s->isError()) {
    copyStreamError(s, e);
    return;
  }
  modelHost::setProgress(0);
  // The lengths in the trailer are measured as differences of stream positions. This works because
  // both writers flush their buffers before they return.
  int start = s->getPos();
  writeWorksheet(m, s, e, true);
  modelHost::setProgress(100);
  int W = s->getPos() - start;
  copyStreamError(s, e);
  int before = s->getPos();
  // Follows the worksheet without a gap: the reader goes on from the worksheet's end record.
  writeFM3Records(m, s);
  int F = s->getPos() - before;
  writeWK4Trailer(m, W, F, s);
  copyStreamError(s, e);
}

// Starts at the stream's current position and does not rewind. In a WK4 file that is just behind
// the worksheet's end record, in a companion file the beginning.
void readWK4Formats(MModel* m, MStream* s, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  modelHost::setProgress(0);
  Progress progress(s, 0, 100);
  // Face names in the order of their records; the position serves as the slot number.
  std::vector<std::string> names;
  // The model font of each slot, -1 until the size record has been read. Faces and sizes come in
  // separate records, and the names have to come first.
  int slotFont[8];
  std::fill(slotFont, slotFont + 8, -1);
  // Row records before the first valid layer record are ignored, because layer is still -1.
  int layer = -1, rows = 0, cols = 0;
  MColor text[16], back[16];
  for (int k = 0; k < 16; ++k) {
    text[k].rgb = kTextPalette[k];
    text[k].extra = 0;
    back[k].rgb = kBackPalette[k];
    back[k].extra = 0;
  }
  {
    MWriteLocked guard(m->lock);
    Record r;
    while (!s->isError() && e->getErrorCode() == 0 && nextRecord(s, r)) {
      progress.at(s->getPos());
      Cursor c(r);
      if (r.type == 1) break;
      switch (r.type) {
        case 174: {
          c.u8();
          std::string name = c.text();
          if (name.size() > 15) name.resize(15);
          if (c.ok && names.size() < 16) names.push_back(name);
          break;
        }
        case 177:
          for (int slot = 0; slot < 8 && slot < static_cast<int>(names.size()); ++slot) {
            // Read before the tests below, so a slot that is skipped still uses up its word and
            // the later sizes stay with their names.
            int size = c.u16();
            if (!c.ok || names[static_cast<size_t>(slot)].empty() || size <= 0 || size > 999) continue;
            MFont f;
            // The font is described by a string such as "12.Helvetica", with size and face joined
            // by a dot.
            f.init((std::to_string(size) + "." + names[static_cast<size_t>(slot)]).c_str());
            slotFont[slot] = m->addFont(&f, nullptr, 1);
          }
          break;
        case 195: {
          int l = c.u16();
          layer = c.ok && l < m->layerCount ? l : -1;
          if (layer >= 0) {
            // Taken as limits for the row records: formats are applied within the layer's present
            // size and do not enlarge it.
            rows = m->layers[layer].rows;
            cols = m->layers[layer].cols;
          }
          break;
        }
        case 197: {
          if (layer < 0) break;
          int row = c.i16(), height = c.u8();
          c.u8();
          if (!c.ok || row < 0 || row >= rows) break;
          // A height of 0 leaves the row as it is.
          if (height > 0) m->layers[layer].setRowSize(row, height, nullptr, nullptr);
          int col = 0;
          while (c.left() >= 5 && col < cols) {
            // The masks keep the colour numbers within the 16 palette entries.
            int fb = c.u8(), tc = c.u8() & 15, bc = c.u8() & 15, borders = c.u8(), repeat = c.u8();
            // A position without a cell, and an entry that asks for nothing but the default
            // look, create no cell.
            bool plain = fb == 0 && tc == 0 && bc == 0 && borders == 0;
            if (fb == 0xFF || plain) {
              // Moves over the column itself and its repeats, so a plain entry with repeat 252
              // ends the row without touching a cell.
              col += 1 + repeat;
              continue;
            }
            MCell* cell = cellAt(m, row, col, layer);
            if (cell == nullptr) break;
            const MFormat* current = m->formatTable.get(cell->getFormat());
            // Builds on the cell's present format, so the number format and alignment from the
            // worksheet part survive.
            MFormat f = current != nullptr ? *current : *m->formatTable.get(0);
            f.textColor = text[tc];
            f.backColor = back[bc];
            f.attributes &= ~MFormat::LAYER_BACKGROUND;
            // Records which properties the format sets itself.
            f.setMask |= MFormat::SET_TEXT_COLOR | MFormat::SET_BACKGROUND;
            if (borders & 0x01) { f.attributes = (f.attributes & ~MFormat::LEFT_BORDER) | 0x1; f.setMask |= MFormat::SET_LEFT_BORDER; }
            if (borders & 0x04) { f.attributes = (f.attributes & ~MFormat::RIGHT_BORDER) | 0x4; f.setMask |= MFormat::SET_RIGHT_BORDER; }
            if (borders & 0x10) { f.attributes = (f.attributes & ~MFormat::TOP_BORDER) | 0x10; f.setMask |= MFormat::SET_TOP_BORDER; }
            if (borders & 0x40) { f.attributes = (f.attributes & ~MFormat::BOTTOM_BORDER) | 0x40; f.setMask |= MFormat::SET_BOTTOM_BORDER; }
            int base = slotFont[fb & 7];
            const MFont* bf = base >= 0 ? m->fontTable.get(base) : nullptr;
            if (bf != nullptr) {
              // The slot's font is left unchanged; a variant with this cell's bold and italic is
              // added and its index used.
              MFont font = *bf;
              font.makeBold((fb & 0x08) != 0);
              font.makeItalic((fb & 0x10) != 0);
              int fi = m->addFont(&font, nullptr, 1);
              if (fi >= 0) f.fontIndex = static_cast<uint16_t>(fi);
            }
            // The font and format pointers from above are not used after this point, where the
            // tables may change.
            m->lock.writeUnlock();
            int index = m->addFormat(&f, nullptr, 0);
            m->lock.writeLock();
            if (index >= 0) cell->setFormat(static_cast<uint16_t>(index));
            ++col;
            // The same format index serves the repeated columns, so the format is added once for
            // the whole run.
            for (int k = 0; k < repeat && col < cols; ++k, ++col) {
              MCell* more = cellAt(m, row, col, layer);
              if (more != nullptr && index >= 0) more->setFormat(static_cast<uint16_t>(index));
            }
          }
          break;
        }
        default: break;
      }
      copyStreamError(s, e);
    }
  }
  modelHost::setProgress(100);
}

// ---- Multi-sheet files (BOF 0x1001) ----

void readLotus1001File(MModel* m, MStream* s, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  // Indexed by the upper four bits of a style's colour byte.
  static const uint32_t kPalette[16] = {0xFFFFFF, 0xCCCCCC, 0x555555, 0x000000, 0xFF0000, 0x00FF00,
                                        0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFF00FF, 0x00FF00,
                                        0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF};
  // One code for each of the kinds 1 to 5; the low four bits are replaced by the style's own
  // decimals.
  static const int kCodes[5] = {0x202, 0x243, 0x402, 0x282, 0x442};
  modelHost::setProgress(0);
  Untranslated untranslated;
  Progress progress(s, 30, 100);
  {
    MWriteLocked guard(m->lock);
    // The sheet is -1 until the first sheet record; records before it count for layer 0.
    int sheet = -1, maxRow = 0, maxCol = 0;
    // Tells the first style from the later ones: the first empties the format table, the others
    // append to it.
    bool styled = false;
    int formatsBefore = m->formatTable.count;
    s->seek(0);
    Record r;
    while (!s->isError() && e->getErrorCode() == 0 && nextRecord(s, r)) {
      progress.at(s->getPos());
      Cursor c(r);
      int layer = sheet < 0 ? 0 : sheet;
      if (r.type == 0x01) break;
      switch (r.type) {
        case 0xCA:
          // Sheets take layers 0, 1, 2 ...; a layer is added only when the model has too few.
          if (sheet + 1 > theMAXLAYER) break;
          ++sheet;
          // The used size is counted for each sheet separately.
          maxRow = maxCol = 0;
          while (m->layerCount <= sheet) {
            int before = m->layerCount;
            m->lock.writeUnlock();
            m->addLayer(-1, nullptr, nullptr, nullptr);
            m->lock.writeLock();
            if (m->layerCount == before) break;
          }
          break;
        case 0xCB:
          // Fits the layer to the cells read so far for this sheet: with the last cell in row 9
          // and column 3 it gets 10 rows and 4 columns.
          if (layer < m->layerCount)
            m->setLayerSize(layer, maxRow + 1, maxCol + 1, -1, nullptr, nullptr, nullptr, 1);
          break;
        case 0xCC: {
          std::string name(reinterpret_cast<const char*>(r.body.data()), r.body.size());
          // The payload may or may not end in a NUL; this cuts the name at the first one.
          name = name.c_str();
          if (layer < m->layerCount) {
            m->lock.writeUnlock();
            m->setLayerName(layer, name.c_str(), -1, nullptr, nullptr);
            m->lock.writeLock();
          }
          break;
        }
        case 0xCE: {
          int fmt = c.u8(), align = c.u8(), bg = c.u8(), fg = c.u8();
          if (!c.ok) break;
          if (!styled) {
            // The file's styles replace the model's formats.
            styled = true;
            formatsBefore = 0;
            // Cells refer to styles by their position, so the first style of the file has to
            // become entry 0.
            m->formatTable.count = 0;
            m->formatTable.lastFound = 0;
          }
          MFormat f;
          f.init();
          f.code = 0x202;
          // The upper four bits are the kind, the lower the decimals: 0x25 gives 0x240 with 5, so
          // 0x245. A lower part of 10 means none, so 0x2A gives 0x240.
          int hi = fmt >> 4, lo = fmt & 15;
          if (hi >= 1 && hi <= 5) {
            f.code = static_cast<uint16_t>((kCodes[hi - 1] & ~0xF) | (lo == 10 ? 0 : lo));
          } else if (fmt == 0x68) {
            f.code = 0x631;
          }
          // The alignment is in the top three bits: 0x60 gives 3, which is stored as 0x200.
          switch (align >> 5) {
            case 2: f.attributes = (f.attributes & ~MFormat::HALIGN) | 0x100; break;
            case 3: f.attributes = (f.attributes & ~MFormat::HALIGN) | 0x200; break;
            case 4: f.attributes = (f.attributes & ~MFormat::HALIGN) | 0x300; break;
            case 0: case 1: f.attributes &= ~MFormat::HALIGN; break;
            default: break;
          }
          f.backColor.rgb = kPalette[bg >> 4];
          f.textColor.rgb = kPalette[fg >> 4];
          f.attributes &= ~MFormat::LAYER_BACKGROUND;
          f.fontIndex = 0;
          // Appended directly, not through addFormat, so a duplicate style keeps its place and the
          // numbering of the file holds. The limit keeps the index within a cell's 16 bits.
          if (m->formatTable.count < 65535 && MGrowArray(m->formatTable.entries, m->formatTable.capacity, m->formatTable.count + 1)) {
            m->formatTable.entries[m->formatTable.count] = f;
            m->formatTable.count = m->formatTable.count + 1;
          }
          break;
        }
        case 0xD6: case 0xD7: case 0xD8: case 0xD9: {
          // The top bit of the size is masked off; the rest is divided by 20 for the model, so 300
          // becomes 15.
          int item = c.i16(), size = c.u16() & 0x7FFF;
          if (!c.ok || item < 0 || layer >= m->layerCount) break;
          // The two lower types set row heights, the two upper ones column widths.
          if (r.type <= 0xD7) {
            if (item <= theMAXROW) m->layers[layer].setRowSize(item, size / 20, nullptr, nullptr);
          } else if (item <= theMAXCOL) {
            m->layers[layer].setColSize(item, size / 20, nullptr, nullptr);
          }
          break;
        }
        case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: {
          int col = c.u8();
          c.u8();
          int row = c.i16();
          int word = c.u16();
          if (!c.ok || row < 0) break;  // negative rows have no cell
          MCell* cell = cellAt(m, row, col, layer);
          if (cell == nullptr) break;
          // Raised only for cells that were really made, as the sheet's size is taken from these
          // values.
          maxRow = std::max(maxRow, row);
          maxCol = std::max(maxCol, col);
          // The style number starts at bit 3 and counts from 1: a word of 0x18 gives 3 and so
          // entry 2. The numbers 0 and 1 both lead to entry 0, as does one beyond the table.
          int index = word >> 3;
          if (index > 0) index -= 1;
          if (index < 0 || index >= m->formatTable.count) index = 0;
          cell->setFormat(static_cast<uint16_t>(index));
          if (r.type == 0x0D) {
            int v = c.i16();
            if (c.ok) cell->setNumberValue(v);
          } else if (r.type == 0x0E) {
            double v = c.dbl();
            if (c.ok) setCachedNumber(cell, v);
          } else if (r.type == 0x0F) {
            c.u8();
            cell->setStringValue(c.text().c_str());
          } else if (r.type == 0x10) {
            double v = c.dbl();
            c.u16();
            // The length of the code, then a value for the references, which the decoder takes
            // along with the code.
            int n = c.u16(), refs = c.u16();
            if (c.ok) setCachedNumber(cell, v);
            MAddress at(row, col, layer);
            // The tests run from left to right, so the decoder is called only when the code lies
            // within the record. Formulas compile one by one here, without the reuse cache.
            if (!c.ok || !c.has(n) ||
                !setFormula(m, cell, decodeLotus1001Formula(m, c.p + c.i, n, refs, at)))
              untranslated.note(at);
          }
          break;
        }
        default: break;
      }
      copyStreamError(s, e);
    }
    // Entry 0 has to exist: it is the default that cells and other code fall back to.
    if (m->formatTable.count == 0) {
      m->formatTable.entries[0].init();
      m->formatTable.count = 1;
    }
    (void)formatsBefore;
    m->formulaListDirty = 1;
  }
  untranslated.report(e);
  modelHost::setProgress(100);
}

namespace {

// These functions adapt the readers and writers to the signatures that workbookFile calls; the
// arguments without a name are not used.
void readWK1Entry(MModel* m, MStream* s, const unsigned char*, int, MException* e) { readWK1File(m, s, e); }
void readWK3Entry(MModel* m, MStream* s, const unsigned char*, int, MException* e) { readWK3File(m, s, e, 0); }
// The order matters: the first call makes the cells and leaves the stream at the format part, the
// second adds the look. After an error the formats are not read.
void readWK4Entry(MModel* m, MStream* s, const unsigned char*, int, MException* e) {
  readWK3File(m, s, e, 1);
  if (e->getErrorCode() == 0) readWK4Formats(m, s, e);
}
void read1001Entry(MModel* m, MStream* s, const unsigned char*, int, MException* e) { readLotus1001File(m, s, e); }
void writeWK1Entry(MModel* m, MStream* s, MException* e, const MRange*) { writeWK1File(m, s, e); }
void writeWK3Entry(MModel* m, MStream* s, MException* e, const MRange*) { writeWK3File(m, s, e); }
void writeWK4Entry(MModel* m, MStream* s, MException* e, const MRange*) { writeWK4File(m, s, e); }

struct Install {
  // Runs during static initialisation through the object declared below, so the formats are
  // registered just by linking this code into the program; nothing calls it by name.
  Install() {
    workbookFile::setReader(workbookFile::LOTUS_WK1, readWK1Entry);
    workbookFile::setReader(workbookFile::LOTUS_WK3, readWK3Entry);
    workbookFile::setReader(workbookFile::LOTUS_WK4, readWK4Entry);
    workbookFile::setReader(workbookFile::LOTUS_1001, read1001Entry);
    // The writers are registered by number: 1 is WK1, 2 is WK3 and 3 is WK4. The 0x1001 files get
    // a reader and no writer.
    workbookFile::setWriter(1, writeWK1Entry);
    workbookFile::setWriter(2, writeWK3Entry);
    workbookFile::setWriter(3, writeWK4Entry);
  }
} installed;

}  // namespace

}  // namespace lotus
