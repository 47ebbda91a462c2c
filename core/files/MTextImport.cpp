// Request 1064: plain text into cells.  Each line becomes a row and each field (bytes up to
// the next control character) a cell, entered as if typed: numbers, dates, formulas and
// labels are recognised as in typing, formula errors are not reported.
//
// The import stops at the sheet's edge: fields beyond the last column are dropped, a row
// beyond the last row ends it, and warning 50 says so once.  A field longer than 1900
// characters is entered cut, with warning 48.  The text is UTF-8 when its first non-ASCII
// bytes are valid UTF-8 and code page 850 otherwise; UTF-8 is taken into the code page (a
// character the code page lacks becomes "?").
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MStream.h"
#include "model/MCell.h"
#include "base/MChange.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "files/MWorkbookFile.h"
#include "model/MModel.h"
#include "pm/cp850.h"

namespace {

constexpr int kLongestField = 1900;

// Length of the valid UTF-8 sequence at p (of n bytes left) and its code point; 0 when the
// bytes are no valid sequence.
int utf8Sequence(const unsigned char* p, size_t n, uint32_t* code) {
  unsigned char c = p[0];
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5) len = 0;
  if (len == 0 || static_cast<size_t>(len) > n) return 0;
  uint32_t u = c & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    u = (u << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are not valid.
  if ((len == 3 && u < 0x800) || (len == 4 && (u < 0x10000 || u > 0x10FFFF)) || (u >= 0xD800 && u <= 0xDFFF))
    return 0;
  *code = u;
  return len;
}

bool looksUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    if (p[i] < 0x80) continue;
    uint32_t u;
    return utf8Sequence(p + i, text.size() - i, &u) != 0;
  }
  return false;
}

// The text in code page 850.
std::string toCodePage(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t u = p[i];
    int len = 1;
    if (u >= 0x80) {
      len = utf8Sequence(p + i, text.size() - i, &u);
      if (len == 0) {
        // A stray byte in otherwise UTF-8 text.
        len = 1;
        u = '?';
      }
    }
    int b = vorn::cp850::fromUnicode(u);
    out += static_cast<char>(b >= 0 ? b : '?');
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace

void workbookFile::importText(MModel* m, MStream* s, const MAddress* start, int handled, MException* error, MChange* change,
                MJournal* journal) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  MChange localChange;
  MChange* ch = change != nullptr ? change : &localChange;
  m->modified = 1;
  std::string text;
  if (s != nullptr && e->getErrorCode() == 0 && start != nullptr && !s->atEnd()) {
    char buffer[8192];
    int n;
    while ((n = s->read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    if (looksUtf8(text)) text = toCodePage(text);
  }
  bool warnedEdge = false, warnedCut = false;
  int pendingEnd = 0;  // the line-end character that moved to the next row last, or 0
  MAddress at(start != nullptr ? start->row : 0, start != nullptr ? start->col : 0,
              start != nullptr ? start->getLayer() : 0);
  const int startCol = at.col;
  size_t pos = 0;
  const size_t end = text.size();
  while (pos < end && e->getErrorCode() == 0) {
    if (at.row > theMAXROW) {
      // Later rows end the import at the sheet's edge.
      if (!warnedEdge) e->addWarning(MERR_BEYOND_SHEET, nullptr);
      break;
    }
    bool inside = at.col <= theMAXCOL;
    if (inside && m->checkEditCell(&at, e) != 0) break;
    size_t from = pos;
    while (pos < end && static_cast<unsigned char>(text[pos]) >= 32) ++pos;
    size_t length = pos - from;
    bool atEnd = pos >= end;
    int terminator = atEnd ? -1 : static_cast<unsigned char>(text[pos]);
    if (!atEnd) ++pos;
    if (length > static_cast<size_t>(kLongestField)) {
      length = kLongestField;
      if (!warnedCut) e->addWarning(MERR_LABEL_TRUNCATED, nullptr);
      warnedCut = true;
    }
    if (!(length == 0 && pendingEnd != 0)) {
      if (!inside) {
        if (!warnedEdge) e->addWarning(MERR_BEYOND_SHEET, nullptr);
        warnedEdge = true;
      } else {
        std::string field = text.substr(from, length);
        m->lock.writeLock();
        bool existed = m->findCell(at) != nullptr;
        MCell* c = m->getOrCreateCell(&at, nullptr, 1);
        if (c != nullptr) {
          m->extendToAddress(&at, 1, handled, ch, journal, e);
          if (journal != nullptr) {
            if (!existed) {
              journal->beginElement(m, MRowStore::JOURNAL_CELL_CREATED);
              at.write(journal);
              journal->endElement();
            }
            journal->beginElement(m, MRowStore::JOURNAL_CELL);
            c->write(journal);
            journal->endElement();
          }
          int r = c->setFromText(field.c_str(), 0, m, nullptr, 0);
          if (r != MCell::ENTRY_DONE) {
            // The format the entry implies (alignment of a prefix, a number style).
            MFormat f = *modelTables::formatAt(m, c->getFormat());
            if (r < 0)
              f.attributes = (f.attributes & ~MFormat::HALIGN) | (static_cast<uint32_t>((r + 10) & 7) << 8);
            else
              f.code = static_cast<uint16_t>(r);
            int index = m->addFormat(&f, journal, 1);
            if (index >= 0) c->setFormat(static_cast<uint16_t>(index));
            c->freeDisplayText();
          }
          ch->add(&at);
        }
        m->lock.writeUnlock();
      }
    }
    if (atEnd) break;
    if (terminator == '\r' || terminator == '\n') {
      if (pendingEnd != 0 && pendingEnd != terminator) {
        pendingEnd = 0;
      } else {
        pendingEnd = terminator;
        at.col = static_cast<uint16_t>(startCol);
        at.row = at.row + 1;
      }
    } else {
      pendingEnd = 0;
      if (at.col <= theMAXCOL) at.col = static_cast<uint16_t>(at.col + 1);
    }
  }
  m->resetSpills();
  m->notifyChange(handled, MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY | MModel::CHANGED_CONTENTS, ch,
                  journal);
}
