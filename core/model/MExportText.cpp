// Request 1085: a range written as delimited text.
//
// The text is UTF-8 (the cells hold code page 850) and quoted as delimited-text readers
// expect: a quoted field doubles its inner quotes, and a text that holds the separator, a
// quote, CR or LF is always quoted, so every field reads back as written.  Numbers are the
// shortest text that reads back as the same number.
#include <charconv>
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStream.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MMoveSupport.h"
#include "pm/cp850.h"

namespace {

enum { QUOTE_ALL = 0x01, QUOTE_STRINGS = 0x02, NUMBERS_AS_SHOWN = 0x04 };

bool needsQuotes(const char* text, const char* separator) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\r' || *p == '\n') return true;
    if (std::strchr(separator, *p) != nullptr) return true;
  }
  return false;
}

void appendQuoted(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"') out += '"';
    vorn::cp850::appendUtf8(p, 1, out);
  }
  out += '"';
}

}  // namespace

void MModel::exportText(MStream* stream, MException* error, const MRange* range, const char* separator,
                        const char* lineEnd, int flags) {
  if (stream == nullptr || range == nullptr) return;
  if (separator == nullptr) separator = "";
  if (lineEnd == nullptr) lineEnd = "";
  std::string sep, end;
  vorn::cp850::appendUtf8(separator, std::strlen(separator), sep);
  vorn::cp850::appendUtf8(lineEnd, std::strlen(lineEnd), end);
  char* buffer = static_cast<char*>(MMalloc(MCell::DISPLAY_BUFFER));
  std::string line;
  for (int i = 0; i < range->getCount() && stream->getError() == 0; ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1 && stream->getError() == 0; ++l) {
      for (int r = b.r0; r <= b.r1 && stream->getError() == 0; ++r) {
        line.clear();
        MCell* first = r < store.rowTableLength(l) ? rowFirstCell(r, l) : nullptr;
        int stored = first != nullptr ? store.rowCount(r, l) : 0;
        for (int c = b.c0; c <= b.c1; ++c) {
          MCell* cell = c < stored ? &first[c] : nullptr;
          const char* text = "";
          char number[32];
          bool isString = false;
          if (cell != nullptr && !cell->isEmpty()) {
            if (cell->getKind() == MCell::KIND_NUMBER && (flags & NUMBERS_AS_SHOWN) == 0) {
              auto res = std::to_chars(number, number + sizeof number - 1, cell->getNumber());
              *res.ptr = '\0';
              text = number;
            } else {
              text = cell->getDisplayText(this, buffer, nullptr);
              isString = cell->getKind() == MCell::KIND_STRING;
            }
          }
          bool quote = (flags & QUOTE_ALL) != 0 || (isString && (flags & QUOTE_STRINGS) != 0) ||
                       needsQuotes(text, separator);
          if (quote) {
            appendQuoted(line, text);
          } else {
            vorn::cp850::appendUtf8(text, std::strlen(text), line);
          }
          if (c < b.c1) line += sep;
        }
        line += end;
        stream->write(line.data(), static_cast<int>(line.size()));
      }
    }
  }
  MFree(buffer);
  int code = stream->getError();
  if (code != 0 && error != nullptr) error->setError(code, nullptr);
}
