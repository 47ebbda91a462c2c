// Request 1065: delimited text read into the cells of a layer.
//
// The text is read in chunks with one character of look-ahead, so a pipe works and memory
// does not grow with the file.  It is UTF-8 (a byte-order mark skipped) when its first
// non-ASCII bytes form valid UTF-8, else code page 850 as older files are; what code page
// 850 cannot hold becomes '?'.  Quotes follow the usual delimited-text rules: inside a
// quoted section a doubled quote is one quote, separators are kept, and a tab or a line
// break becomes one blank.  Fields are bounded (65,535 bytes, the sheet's edge, a NUL
// ends the text); what was cut, dropped or replaced is reported once at the end, after
// every field was entered, because an error on the holder refuses the entries after it:
// fields beyond the edge as error 50, the others as warnings.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MStream.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"
#include "model/MModelHost.h"
#include "model/MRowStore.h"
#include "pm/cp850.h"

namespace {

enum { KEEP_SIZE = 0x1000, KEEP_COLS = 0x2000, KEEP_ROWS = 0x4000 };
constexpr int MAX_FIELD = 65535;
constexpr int CTRL_Z = 0x1A;

// Offsets of the character sets in MModel::importSeparators.
enum { FIELD_SETS = 0, ROW_SETS = 16, IGNORED_SETS = 32, BLANK_SETS = 48 };

// Code page 850 byte of each code point below 0x2600 (-1 none); built once.
const std::array<int16_t, 0x2600>& reverseTable() {
  static const std::array<int16_t, 0x2600> table = [] {
    std::array<int16_t, 0x2600> t;
    t.fill(-1);
    for (int i = 0; i < 0x80; ++i) t[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    for (int i = 0; i < 128; ++i) t[vorn::cp850::kHigh[i]] = static_cast<int16_t>(0x80 + i);
    return t;
  }();
  return table;
}

// Bytes of the stream, decoded to code page 850 characters.
class Source {
 public:
  explicit Source(MStream* s) : stream(s) {}

  // The next character (0-255), or -1 at the end of the text.
  int next() {
    if (lookahead != NONE) {
      int c = lookahead;
      lookahead = NONE;
      return c;
    }
    return decode();
  }
  // The character next() will return, without taking it.
  int peek() {
    if (lookahead == NONE) lookahead = decode();
    return lookahead;
  }
  int64_t bytesRead() const { return consumed; }
  int64_t replaced = 0;  // characters that became '?'

 private:
  enum { NONE = -2, UNDECIDED = 0, UTF8 = 1, CP850 = 2 };

  // Makes n bytes available from pos on when the stream has them; false when it has not.
  bool ensure(int n) {
    if (fill - pos >= n) return true;
    if (atEnd) return false;
    std::memmove(buf, buf + pos, static_cast<size_t>(fill - pos));
    fill -= pos;
    pos = 0;
    while (fill < n && !atEnd) {
      int got = stream->read(buf + fill, static_cast<int>(sizeof buf) - fill);
      if (got <= 0) {
        atEnd = true;
        break;
      }
      fill += got;
    }
    return fill - pos >= n;
  }
  int byteAt(int k) const { return static_cast<unsigned char>(buf[pos + k]); }
  void take(int n) {
    pos += n;
    consumed += n;
  }

  // Length of a valid UTF-8 sequence at pos with its code point, or 0 when it is not one.
  int utf8At(uint32_t* cp) {
    int b = byteAt(0);
    int n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? (b <= 0xEF ? 3 : 0) : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (n == 0 || !ensure(n)) return 0;
    b = byteAt(0);
    uint32_t u = static_cast<uint32_t>(b) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (int k = 1; k < n; ++k) {
      int c = byteAt(k);
      if ((c & 0xC0) != 0x80) return 0;
      u = (u << 6) | static_cast<uint32_t>(c & 0x3F);
    }
    if ((n == 3 && u < 0x800) || (n == 4 && (u < 0x10000 || u > 0x10FFFF)) || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    *cp = u;
    return n;
  }

  int decode() {
    if (!ensure(1)) return -1;
    if (start) {
      start = false;
      if (ensure(3) && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
        take(3);
        mode = UTF8;
        if (!ensure(1)) return -1;
      }
    }
    int b = byteAt(0);
    if (b < 0x80 || mode == CP850) {
      take(1);
      return b;
    }
    uint32_t u = 0;
    int n = utf8At(&u);
    if (mode == UNDECIDED) mode = n > 0 ? UTF8 : CP850;
    if (mode == CP850) {
      take(1);
      return b;
    }
    if (n == 0) {
      take(1);
      ++replaced;
      return '?';
    }
    take(n);
    int c = u < 0x2600 ? reverseTable()[u] : -1;
    if (c < 0) {
      ++replaced;
      return '?';
    }
    return c;
  }

  MStream* stream;
  char buf[65536];
  int pos = 0, fill = 0;
  bool atEnd = false, start = true;
  int mode = UNDECIDED;
  int lookahead = NONE;
  int64_t consumed = 0;
};

// out holds 64 bytes.
void addressText(MModel* m, int layer, int row, int col, char* out) {
  MAddress a(row, col, layer);
  m->addressToText(&a, out, 64, layer);
}

}  // namespace

void MModel::setImportSeparators(int flags) {
  std::memset(importSeparators, 0, sizeof importSeparators);
  char* field = importSeparators + FIELD_SETS;
  if ((flags & 0x80) != 0) *field++ = ':';
  if ((flags & 0x01) != 0) *field++ = ' ';
  if ((flags & 0x02) != 0) *field++ = '\t';
  if ((flags & 0x04) != 0) *field++ = ',';
  if ((flags & 0x08) != 0) *field++ = ';';
  std::memcpy(importSeparators + ROW_SETS, "\r\n", 2);
  char* ignored = importSeparators + IGNORED_SETS;
  if ((flags & 0x02) == 0) *ignored++ = '\t';
  *ignored = CTRL_Z;
  importSeparators[BLANK_SETS] = ' ';
  importQuote = '"';
}

void MModel::importDelimited(MStream* stream, const MAddress* start, int flags, int handled, MException* error,
                             MChange* change, MJournal* journal) {
  if (stream == nullptr || start == nullptr) return;
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  setImportSeparators(flags);
  const char* fieldSeps = importSeparators + FIELD_SETS;
  const char* ignored = importSeparators + IGNORED_SETS;
  const char blank = importSeparators[BLANK_SETS];
  const char quote = importQuote;
  // The class of every character, looked up once per character of the text.
  enum : uint8_t { PLAIN = 0, SEPARATOR = 1, IGNORED = 2 };
  uint8_t kind[256] = {};
  for (const char* p = ignored; *p != '\0'; ++p) kind[static_cast<unsigned char>(*p)] = IGNORED;
  for (const char* p = fieldSeps; *p != '\0'; ++p) kind[static_cast<unsigned char>(*p)] = SEPARATOR;

  const int layer = start->getLayer();
  const int startCol = start->col;
  if (layer >= layerCount || start->row < 0 || start->row > theMAXROW || start->col > theMAXCOL) {
    err->setError(MERR_BEYOND_SHEET, nullptr);
    return;
  }
  Source src(stream);
  if (src.peek() < 0) return;
  int64_t length = stream->getStreamLen();
  int64_t divisor = length / 100 > 0 ? length / 100 : 1;
  int lastPercent = 0;
  modelHost::setProgress(0);
  modified = 1;

  int row = start->row, col = startCol;
  int maxRow = -1, maxCol = -1;  // the furthest cell entered
  int64_t cut = 0, dropped = 0;
  int cutRow = 0, cutCol = 0, dropRow = 0, dropCol = 0, replacedRow = -1, replacedCol = 0;
  bool stoppedAtNul = false, fieldCut = false;
  std::string field;
  field.reserve(2048);

  lock.writeLock();
  auto enter = [&]() {
    if (field.empty()) return;
    if (row > theMAXROW || col > theMAXCOL) {
      if (dropped++ == 0) dropRow = row, dropCol = col;
    } else {
      MAddress at(row, col, layer);
      if (checkEditCell(&at, err) == 0) {
        MCell* cell = getOrCreateCell(&at, journal, 1);
        if (cell != nullptr) {
          rangeSupport::journalCell(this, journal, cell);
          // Literal entry: numbers are recognised, no formulas or error tags, prefix
          // characters kept.
          int r = cell->setFromText(field.c_str(), 1, this, err, 1);
          if (r > 0 && err->getErrorCode() == 0) {
            MFormat f = *modelTables::formatAt(this, cell->getFormat());
            f.code = static_cast<uint16_t>(r);
            int index = addFormat(&f, journal, 1);
            if (index >= 0) cell->setFormat(static_cast<uint16_t>(index));
            cell->freeDisplayText();
          }
          change->add(&at);
          if (row > maxRow) maxRow = row;
          if (col > maxCol) maxCol = col;
        }
      }
      yieldWriteLock();
    }
    field.clear();
    fieldCut = false;
    int percent = static_cast<int>(src.bytesRead() / divisor);
    if (percent != lastPercent && percent <= 100) {
      lastPercent = percent;
      // The progress hook may reach other threads: never called under the lock.
      lock.writeUnlock();
      modelHost::setProgress(percent);
      lock.writeLock();
    }
  };
  auto append = [&](int c) {
    if (src.replaced > 0 && replacedRow < 0) replacedRow = row, replacedCol = col;
    if (static_cast<int>(field.size()) >= MAX_FIELD) {
      if (!fieldCut && cut++ == 0) cutRow = row, cutCol = col;
      fieldCut = true;
      return;
    }
    field += static_cast<char>(c);
  };

  bool afterCR = false;
  int previous = -1;
  for (int c = src.next(); c >= 0; c = src.next()) {
    if (c == 0) {
      stoppedAtNul = true;
      break;
    }
    if (afterCR && c == '\n') {
      afterCR = false;
      previous = c;
      continue;
    }
    afterCR = false;
    // A run of the same blank counts as one.
    if (c == blank && previous == blank) continue;
    previous = c;
    if (c == quote) {
      // A quoted section: up to the closing quote; a doubled quote is one quote.
      for (;;) {
        int q = src.next();
        if (q < 0) break;
        if (q == 0) {
          stoppedAtNul = true;
          break;
        }
        if (q == quote) {
          if (src.peek() != quote) break;
          src.next();
          append(quote);
        } else if (q == '\r') {
          if (src.peek() == '\n') src.next();
          append(' ');
        } else if (q == '\n' || q == '\t') {
          append(' ');
        } else if (q != CTRL_Z) {
          append(q);
        }
      }
      if (stoppedAtNul) break;
      previous = quote;
      continue;
    }
    if (kind[c] == IGNORED) continue;
    if (kind[c] == SEPARATOR) {
      enter();
      if (col <= theMAXCOL) ++col;
      continue;
    }
    if (c == '\r' || c == '\n') {
      enter();
      if (row <= theMAXROW) ++row;
      col = startCol;
      afterCR = c == '\r';
      continue;
    }
    append(c);
  }
  enter();

  int oldRows = 0, oldCols = 0;
  getLayerSize(layer, &oldRows, &oldCols);
  int rows = oldRows, cols = oldCols;
  if ((flags & (KEEP_SIZE | KEEP_ROWS)) == 0 && maxRow + 1 > rows) rows = maxRow + 1;
  if ((flags & (KEEP_SIZE | KEEP_COLS)) == 0 && maxCol + 1 > cols) cols = maxCol + 1;
  int mask = CHANGED_ALL;
  if (rows != oldRows || cols != oldCols) setLayerSize(layer, rows, cols, -1, change, journal, nullptr, 1);
  lock.writeUnlock();

  // One report of each thing that could not be read as it stood: fields beyond the sheet's
  // edge are an error (unless an entry error is already on the holder), the rest warnings.
  char cell[64];
  char text[200];
  if (dropped > 0 && err->getErrorCode() == 0) {
    addressText(this, layer, dropRow, dropCol, cell);
    std::snprintf(text, sizeof text, "%lld fields lay beyond the sheet's edge and were dropped, the first at %s",
                  static_cast<long long>(dropped), cell);
    err->setError(MERR_BEYOND_SHEET, text);
  }
  if (cut > 0) {
    addressText(this, layer, cutRow, cutCol, cell);
    std::snprintf(text, sizeof text, "%lld fields were longer than %d bytes and were cut, the first at %s",
                  static_cast<long long>(cut), MAX_FIELD, cell);
    err->addWarning(MERR_LABEL_TRUNCATED, text);
  }
  if (src.replaced > 0) {
    addressText(this, layer, replacedRow < 0 ? row : replacedRow, replacedCol, cell);
    std::snprintf(text, sizeof text, "%lld characters could not be read and became '?', the first at %s",
                  static_cast<long long>(src.replaced), cell);
    err->addWarning(MERR_WRONG_INPUT, text);
  }
  if (stoppedAtNul) {
    std::snprintf(text, sizeof text, "The text stops at a zero byte after %lld bytes; the rest was not read",
                  static_cast<long long>(src.bytesRead() - 1));
    err->addWarning(MERR_GENERAL, text);
  }
  resetSpills();
  notifyChange(handled, mask, change, journal);
}
