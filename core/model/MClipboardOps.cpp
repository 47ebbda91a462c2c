// Copy (request 1025), cut (1024) and clearing the selection (1057): a range written to the
// clip stream as plain text, the private format, rich text and a link text.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MCell.h"
#include "model/MClipStream.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "draw/MFrameSeam.h"
#include "model/MMoveSupport.h"

namespace {

enum {
  TAG_VERSION = 1,
  TAG_END = 2,
  TAG_CELL = 3,
  TAG_FORMAT = 4,
  TAG_SOURCE = 6,
  TAG_FONT = 7,
  TAG_FRAME = 9,
  VERSION = 2
};

// The range a selection stands for: its blocks, or its current cell.
MRange selectionRange(const MSelection* s) {
  MRange r;
  if (s->range.getCount() > 0) {
    r = s->range;
  } else {
    r.init(&s->current);
  }
  return r;
}

// Text written in pieces, handed to the stream in large writes.
class Out {
 public:
  explicit Out(MClipStream* s) : stream(s) { text.reserve(1 << 16); }
  ~Out() { flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  void add(const char* p, size_t n) {
    text.append(p, n);
    if (text.size() >= (1 << 16)) flush();
  }
  void add(const char* p) { add(p, std::strlen(p)); }
  void add(char c) { add(&c, 1); }
  // The text with a backslash ahead of each backslash and brace.
  void addRTF(const char* p) {
    for (; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '{' || *p == '}') add('\\');
      add(*p);
    }
  }
  void flush() {
    if (!text.empty()) stream->write(text.data(), static_cast<int>(text.size()));
    text.clear();
  }

 private:
  MClipStream* stream;
  std::string text;
};

// Calls cell(c, last) for each cell position of the range in copy order (a single-cell pair
// is a row of one), with the stored cell or null, and rowEnd() after each row.
template <typename Cell, typename RowEnd>
void walkCopyOrder(MModel* m, const MRange* range, Cell cell, RowEnd rowEnd) {
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      for (int r = b.r0; r <= b.r1; ++r) {
        MCell* first = r < m->store.rowTableLength(l) ? m->rowFirstCell(r, l) : nullptr;
        int stored = first != nullptr ? m->store.rowCount(r, l) : 0;
        for (int c = b.c0; c <= b.c1; ++c) cell(c < stored ? &first[c] : nullptr, c == b.c1);
        rowEnd();
      }
    }
  }
}

}  // namespace

uint32_t MModel::clipIdentity(MModel* model) {
  static const uint32_t salt = [] {
    std::random_device device;
    uint32_t v = device();
    return v != 0 ? v : 0x5A17C0DEu;
  }();
  return MJournal::modelId(model) ^ salt;
}

void MModel::copy(const MSelection* selection, int, MClipStream* clip) {
  if (selection == nullptr || clip == nullptr) return;
  if (selection->isASpreadsheet()) {
    MRange r = selectionRange(selection);
    copyRange(&r, clip);
    r._free();
  } else if (selection->isFrameSelected() > 0) {
    copyFrame(selection->frames[0], clip);
  }
}

void MModel::copyFrame(const char* name, MClipStream* clip) {
  MFrame* frame = findFrame(name);
  if (frame == nullptr || clip == nullptr) return;
  clip->beginWrite();
  // Private data: version, the source with the frame flag, the frame's record, the end.
  clip->newBuffer();
  clip->setupWrite(TAG_VERSION);
  clip->writeLong(VERSION);
  clip->endWrite();
  clip->setupWrite(TAG_SOURCE);
  clip->writeLong(clipIdentity(this));
  clip->writeLong(1);
  clip->endWrite();
  clip->setupWrite(TAG_FRAME);
  frame->write(clip);
  clip->endWrite();
  clip->setupWrite(TAG_END);
  clip->endWrite();
  clip->endPrivate();
  clip->renderPictures(frame);
  // Link: application, topic (the file) and item (the frame's name).
  clip->newBuffer();
  clip->write("Vorn2", 6);
  const char* file = fileName != nullptr ? fileName : "";
  clip->write(file, static_cast<int>(std::strlen(file)) + 1);
  const char* item = frame->getName() != nullptr ? frame->getName() : "";
  clip->write(item, static_cast<int>(std::strlen(item)) + 1);
  clip->endLink();
}

void MModel::copyRange(const MRange* range, MClipStream* clip) {
  if (range == nullptr || clip == nullptr || range->getCount() == 0) return;
  char* buffer = static_cast<char*>(MMalloc(MCell::DISPLAY_BUFFER));
  clip->beginWrite();

  // Plain text: display texts, TAB between the cells of a row, CR LF after it.
  clip->newBuffer();
  {
    Out out(clip);
    walkCopyOrder(
        this, range,
        [&](MCell* cell, bool last) {
          if (cell != nullptr) {
            int isNumber = 0;
            const char* text = cell->getDisplayText(this, buffer, &isNumber);
            size_t n = std::strlen(text);
            // A number's trailing space (room for a closing parenthesis) is not copied.
            if (isNumber && n > 0 && text[n - 1] == ' ') --n;
            out.add(text, n);
          }
          if (!last) out.add('\t');
        },
        [&] { out.add("\r\n"); });
    out.add('\0');
  }
  clip->endText();

  // Private data: version, source, the format and font tables, the cell records, the end.
  clip->newBuffer();
  clip->setupWrite(TAG_VERSION);
  clip->writeLong(VERSION);
  clip->endWrite();
  clip->setupWrite(TAG_SOURCE);
  clip->writeLong(clipIdentity(this));
  clip->writeLong(0);
  range->write(clip);
  clip->endWrite();
  for (int i = 0; i < formatTable.count; ++i) {
    clip->setupWrite(TAG_FORMAT);
    formatTable.get(i)->write(clip);
    clip->endWrite();
  }
  for (int i = 0; i < fontTable.count; ++i) {
    clip->setupWrite(TAG_FONT);
    fontTable.get(i)->write(clip);
    clip->endWrite();
  }
  {
    // Each record is made in a scratch stream and goes to the clip in one write, framed as
    // setupWrite and endWrite frame it (tag, then the record's end): a record is many small
    // fields, and a copy writes a million records.
    MMemoryStream record;
    for (MCell* c = firstCell(); c != nullptr && clip->getError() == 0; c = nextCell(c)) {
      if (!c->isInRange(range)) continue;
      record.seek(0);
      c->write(&record);
      const int n = record.getPos();
      clip->writeByte(TAG_CELL);
      clip->writeLong(static_cast<uint32_t>(clip->getPos() + 4 + n));
      clip->write(record.getBuffer(), n);
    }
  }
  clip->setupWrite(TAG_END);
  clip->endWrite();
  clip->endPrivate();

  // Rich text: the font table, then each cell with its font and size in half-points.
  clip->newBuffer();
  {
    Out out(clip);
    out.add("{\\rtf0\\pca{\\fonttbl");
    char head[160];
    std::vector<std::string> heads;
    for (int i = 0; i < fontTable.count; ++i) {
      std::snprintf(head, sizeof head, "\\f%d\\fswiss %s;", i, fontTable.get(i)->face);
      out.add(head);
    }
    out.add("}");
    walkCopyOrder(
        this, range,
        [&](MCell* cell, bool last) {
          if (cell != nullptr) {
            // The font and size of a format, worked out once per format index.
            const size_t index = cell->getFormat();
            if (index >= heads.size()) heads.resize(index + 1);
            std::string& h = heads[index];
            if (h.empty()) {
              const MFormat* f = modelTables::formatAt(this, cell->getFormat());
              std::snprintf(head, sizeof head, "\n\\f%d \\fs%d ", f->fontIndex,
                            2 * modelTables::fontAt(this, f->fontIndex)->size);
              h = head;
            }
            out.add(h.data(), h.size());
            out.addRTF(cell->getDisplayText(this, buffer, nullptr));
          }
          out.add(last ? "\\\r\n" : "\t");
        },
        [] {});
    out.add("}");
    out.add('\0');
  }
  clip->endRichText();

  // Link: application, topic (the file) and item (the range), each zero-terminated.
  if (named != 0) {
    clip->newBuffer();
    clip->write("Vorn2", 6);
    const char* file = fileName != nullptr ? fileName : "";
    clip->write(file, static_cast<int>(std::strlen(file)) + 1);
    int capacity = 256;
    char* item = static_cast<char*>(MMalloc(capacity));
    item[0] = '\0';
    MAddress base(0, 0, 0);
    rangeToText(range, &base, &item, &capacity);
    clip->write(item, static_cast<int>(std::strlen(item)) + 1);
    MFree(item);
    clip->endLink();
  }
  MFree(buffer);
}

void MModel::clearSelection(const MSelection* selection, MChange* change, MJournal* journal, int handled,
                            MException* error) {
  if (selection == nullptr) return;
  if (selection->isASpreadsheet()) {
    MRange r = selectionRange(selection);
    MLocalException local;
    if (checkEditRange(&r, error != nullptr ? error : &local) == 0) {
      modified = 1;
      clearRangeContents(&r, journal, 0);
      change->add(&r);
      notifyChange(handled, CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS | CHANGED_FORMATS, change, journal);
    }
    r._free();
  } else if (selection->isFrameSelected() > 0) {
    // The first selected frame goes (journal element 17).
    deleteFrame(selection->frames[0], change, journal, handled);
  }
}

void MModel::cut(const MSelection* selection, int mode, MClipStream* clip, int handled, MException* error,
                 MChange* change, MJournal* journal) {
  copy(selection, mode, clip);
  // Cells are emptied only when their copy was made: a copy that failed (the clipboard data
  // could not grow) must not lose them.
  if (clip != nullptr && clip->getError() != 0) {
    if (error != nullptr) error->setError(clip->getError(), clip->getException()->getErrorDetail());
    return;
  }
  clearSelection(selection, change, journal, -1, error);
  notifyChange(handled, CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS | CHANGED_FORMATS, change, journal);
}
