// Paste (request 1026): the clip stream's private data or text into a target range.
//
// Private data may come from any program: it is checked whole (rising section ends inside
// the data, version 2 first, a source section, an end section, every record readable)
// before anything changes, and indexes outside the copied tables give format 0 or the
// default font.  Shape, edit permission (in the insert modes also of the block pushed
// aside) and the sheet's edge are checked before the first change, so a refused paste
// changes nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "draw/MFont.h"
#include "draw/MFrameSeam.h"
#include "draw/MFormat.h"
#include "model/MCell.h"
#include "model/MClipStream.h"
#include "model/MDDEClientItem.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"
#include "model/MMoveSupport.h"
#include "model/MRowStore.h"

namespace {

enum { TAG_VERSION = 1, TAG_END = 2, TAG_CELL = 3, TAG_FORMAT = 4, TAG_SOURCE = 6, TAG_FONT = 7, TAG_FRAME = 9 };
enum { ALL = 0, VALUES = 1, FORMATS = 2, TRANSPOSE = 3, INSERT_DOWN = 4, INSERT_RIGHT = 5, MOVE = 6, LINK = 7 };
constexpr int FIELD_CHARS = 1020;

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Source {
  bool priv = false;
  uint32_t identity = 0;
  uint32_t frame = 0;
  MRange range;
};

// The framing of the private data: 0 when sound, else 222.
int checkFraming(const char* data, int64_t n) {
  auto* d = reinterpret_cast<const unsigned char*>(data);
  int64_t p = 0;
  bool first = true;
  for (;;) {
    if (p + 5 > n) return MERR_UNKNOWN_FILE_TYPE;
    int tag = d[p];
    int64_t end = le32(d + p + 1);
    if (end < p + 5 || end > n) return MERR_UNKNOWN_FILE_TYPE;
    if (first && (tag != TAG_VERSION || end - p - 5 < 4 || le32(d + p + 5) != 2)) return MERR_UNKNOWN_FILE_TYPE;
    first = false;
    if (tag == TAG_END) return 0;
    p = end;
  }
}

// Reads every record once (the source section kept): 0 when all are readable, else 222.
int readSource(MModel* m, MClipStream* clip, Source* src) {
  int length = 0;
  const char* data = clip->getPrivate(length);
  if (checkFraming(data, length) != 0) return MERR_UNKNOWN_FILE_TYPE;
  auto* d = reinterpret_cast<const unsigned char*>(data);
  clip->readPrivate();
  bool sawSource = false;
  bool overran = false;
  for (;;) {
    // The framing was checked: the section's end lies inside the data.
    int64_t end = le32(d + clip->getPos() + 1);
    int tag = clip->setupRead();
    if (clip->getError() != 0) break;
    if (tag == TAG_END) break;
    switch (tag) {
      case TAG_SOURCE:
        src->identity = clip->readLong();
        src->frame = clip->readLong();
        if (src->frame == 0) {
          src->range._free();
          src->range.init(clip);
        }
        sawSource = true;
        break;
      case TAG_FORMAT: {
        MFormat f;
        f.init(clip);
        break;
      }
      case TAG_FONT: {
        MFont f;
        f.init(clip);
        break;
      }
      case TAG_CELL: {
        MCell c;
        c.initEmpty();
        c.read(clip, m);
        c.free(m);
        break;
      }
      default: break;
    }
    // A record that reads past its own section is damaged, whatever it read.
    if (clip->getError() != 0 || clip->getPos() > end) {
      overran = true;
      break;
    }
    clip->endRead();
  }
  clip->endReading();
  if (overran || clip->getError() != 0 || !sawSource) return MERR_UNKNOWN_FILE_TYPE;
  return 0;
}

// Rows and columns of a text: TAB ends a field, CR, LF, CR LF or LF CR a row.
void textShape(const char* t, int* rows, int* cols) {
  int r = 0, c = 1, widest = 0;
  bool pending = false;  // the row in progress holds something
  for (const char* p = t; *p != '\0'; ++p) {
    if (*p == '\t') {
      ++c;
      pending = true;
    } else if (*p == '\r' || *p == '\n') {
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
      widest = std::max(widest, c);
      ++r;
      c = 1;
      pending = false;
    } else {
      pending = true;
    }
  }
  if (pending) {
    widest = std::max(widest, c);
    ++r;
  }
  *rows = std::max(r, 1);
  *cols = std::max(widest, 1);
}

bool insideSheet(int row, int col, int layer) {
  return row >= 0 && row <= theMAXROW && col >= 0 && col <= theMAXCOL && layer >= 0 && layer <= theMAXLAYER;
}

MAddress wrapped(int rows, int cols, int layers) {
  return MAddress(static_cast<int>(static_cast<uint32_t>(rows) & 0xFFFFFFu), cols & 0xFFFF, layers & 0xFFF);
}

// The frame of the private data's frame section, read within that section; null when there
// is none, its kind is not known here or its record reaches past the section.
MFrame* readClipFrame(MModel* m, MClipStream* clip) {
  int length = 0;
  const char* data = clip->getPrivate(length);
  auto* d = reinterpret_cast<const unsigned char*>(data);
  clip->readPrivate();
  MFrame* frame = nullptr;
  for (;;) {
    int64_t end = le32(d + clip->getPos() + 1);
    int tag = clip->setupRead();
    if (clip->getError() != 0 || tag == TAG_END) break;
    if (tag == TAG_FRAME) {
      frame = MFrame::init(m, clip);
      if (frame != nullptr && (clip->getError() != 0 || clip->getPos() > end)) {
        delete frame;
        frame = nullptr;
      }
      break;
    }
    clip->endRead();
    if (clip->getError() != 0) break;
  }
  clip->endReading();
  return frame;
}

// The "Link" data names the source as three zero-terminated texts (application, topic,
// item), read within the data's size: a text cut off by the end is absent.
void pasteLink(MModel* m, const MRange* target, MClipStream* clip, int handled, MChange* change, MJournal* journal) {
  clip->readLink();
  int n = clip->getStreamLen();
  if (n <= 0) return;
  std::vector<char> data(static_cast<size_t>(n));
  if (clip->read(data.data(), n) != n) return;
  const char* parts[3] = {nullptr, nullptr, nullptr};
  size_t at = 0;
  for (auto& part : parts) {
    if (at >= data.size()) break;
    const void* zero = std::memchr(data.data() + at, 0, data.size() - at);
    if (zero == nullptr) break;
    part = data.data() + at;
    at = static_cast<size_t>(static_cast<const char*>(zero) - data.data()) + 1;
  }
  MDDEClientItem* link = m->makeDDEItem(nullptr, parts[0], parts[1], parts[2], target);
  if (link != nullptr) m->addDDEItem(link, handled, change, journal);
}

}  // namespace

void MModel::paste(const MSelection* selection, int mode, MClipStream* clip, int handled, MException* error,
                   MChange* change, MJournal* journal) {
  if (selection == nullptr || clip == nullptr || !selection->isSheetLayer()) return;
  MRange target;
  if (selection->range.getCount() > 0) {
    target = selection->range;
  } else {
    target.init(&selection->current);
  }
  pasteClip(&target, mode, clip, handled, error, change, journal);
  target._free();
}

void MModel::pasteClip(const MRange* target, int mode, MClipStream* clip, int handled, MException* error,
                       MChange* change, MJournal* journal) {
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  if (target == nullptr || clip == nullptr) return;
  if (mode == LINK) {
    // Paste Link: a DDE client link to the copied source.  Without "Link" data nothing
    // happens.
    if (clip->hasLink()) pasteLink(this, target, clip, handled, change, journal);
    return;
  }
  MAddress tmin, tmax;
  if (target->getCount() > 0) target->getItem(0, tmin, tmax);
  int rows0 = 0, cols0 = 0;
  getLayerSize(tmin.getLayer(), &rows0, &cols0);
  int mask = CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS | CHANGED_FORMATS;

  // The source.
  Source src;
  const char* text = nullptr;
  if (clip->hasPrivate()) {
    src.priv = true;
    if (readSource(this, clip, &src) != 0) {
      err->setError(MERR_UNKNOWN_FILE_TYPE, nullptr);
      src.range._free();
      return;
    }
    if (src.frame != 0) {
      src.range._free();
      // A frame of a kind not known here, or a damaged record, pastes nothing.
      MFrame* frame = readClipFrame(this, clip);
      if (frame == nullptr) {
        err->setError(MERR_UNKNOWN_FILE_TYPE, nullptr);
        return;
      }
      pasteFrame(frame, &tmin, handled, change, journal);
      return;
    }
  } else if ((text = clip->getText()) != nullptr) {
    int rows = 1, cols = 1;
    textShape(text, &rows, &cols);
    MAddress a(0, 0, 0), b(rows - 1, cols - 1, 0);
    src.range.init(&a, &b);
  } else {
    err->setError(MERR_CLIP_NO_FORMAT, nullptr);
    return;
  }
  bool sameModel = src.priv && src.identity == clipIdentity(this);

  // Shapes.
  auto fail = [&](int code) {
    err->setError(code, nullptr);
    src.range._free();
  };
  if (target->getCount() == 0 || src.range.getCount() == 0) return fail(MERR_CLIP_SHAPE);
  MAddress smin, smax;
  src.range.getItem(0, smin, smax);
  bool tOne = target->getCount() == 1;
  bool tSingle = tOne && (tmax.isEmpty() || tmax.sameCell(tmin));
  bool sOne = src.range.getCount() == 1;
  bool sSingle = sOne && (smax.isEmpty() || smax.sameCell(smin));
  if (tmax.isEmpty()) tmax = tmin;
  if (smax.isEmpty()) smax = smin;
  tmin = MAddress(std::min(tmin.row, tmax.row), std::min(tmin.col, tmax.col), std::min(tmin.getLayer(), tmax.getLayer()));
  tmax = MAddress(std::max(tmin.row, tmax.row), std::max(tmin.col, tmax.col), std::max(tmin.getLayer(), tmax.getLayer()));
  MAddress s0(std::min(smin.row, smax.row), std::min(smin.col, smax.col), std::min(smin.getLayer(), smax.getLayer()));
  MAddress s1(std::max(smin.row, smax.row), std::max(smin.col, smax.col), std::max(smin.getLayer(), smax.getLayer()));
  smin = s0;
  smax = s1;
  switch (mode) {
    case FORMATS:
      if (!src.priv) return fail(MERR_CLIP_SPECIAL_PASTE);
      [[fallthrough]];
    case ALL:
    case VALUES:
      if (!tSingle && !(tOne && sOne)) return fail(MERR_CLIP_SHAPE);
      break;
    case TRANSPOSE:
      if (!src.priv) return fail(MERR_CLIP_NEEDS_OWN_FORMAT);
      if (!(sOne && !sSingle && tSingle)) return fail(MERR_CLIP_SHAPE);
      break;
    case INSERT_DOWN:
    case INSERT_RIGHT:
      if (!(sOne && tOne) || (sSingle && tSingle)) return fail(MERR_CLIP_SHAPE);
      break;
    case MOVE:
      if (!sameModel) return fail(MERR_MOVE_OTHER_MODEL);
      if (!tSingle) return fail(MERR_CLIP_SHAPE);
      break;
    default: return fail(MERR_CLIP_SHAPE);
  }
  if (mode == TRANSPOSE)
    smax = MAddress(smin.row + (smax.col - smin.col), smin.col + (smax.row - smin.row), smax.getLayer());
  int dRows = tmin.row - smin.row, dCols = tmin.col - smin.col, dLayers = tmin.getLayer() - smin.getLayer();
  // The destination, which must lie inside the sheet.
  MAddress dmin = tmin, dmax = tmax;
  if (tSingle) dmax = MAddress(smax.row + dRows, smax.col + dCols, smax.getLayer() + dLayers);
  if (!insideSheet(dmax.row, dmax.col, dmax.getLayer())) return fail(MERR_BEYOND_SHEET);
  MRange dest;
  dest.init(&dmin, &dmax);
  auto failDest = [&](int code) {
    if (code != 0) err->setError(code, nullptr);
    dest._free();
    src.range._free();
  };

  if (mode == MOVE) {
    MAddress off = wrapped(dRows, dCols, dLayers);
    copyByOffset(&src.range, &off, change, journal, -1, err, 0, 0);
    failDest(0);
    if (err->getErrorCode() == 0) notifyChange(handled, mask, change, journal);
    return;
  }
  if (checkEditRange(&dest, err) != 0) return failDest(0);
  if (mode == INSERT_DOWN || mode == INSERT_RIGHT) {
    bool down = mode == INSERT_DOWN;
    int height = dmax.row - dmin.row + 1, width = dmax.col - dmin.col + 1;
    MAddress far = down ? MAddress(theMAXROW, dmax.col, dmax.getLayer()) : MAddress(dmax.row, theMAXCOL, dmax.getLayer());
    MRange pushed;
    pushed.init(&dmin, &far);
    // The cells pushed aside must be changeable and stay inside the sheet.
    moveSupport::Box whole{dmin.getLayer(), far.getLayer(), dmin.row, far.row, dmin.col, far.col};
    moveSupport::Box kept = whole;
    if (down) kept.r1 -= height;
    else kept.c1 -= width;
    int code = checkEditRange(&pushed, err);
    if (code == 0 && moveSupport::anyHeldOutside(this, whole, &kept)) code = MERR_BEYOND_SHEET;
    if (code == 0) {
      MAddress off = down ? MAddress(height, 0, 0) : MAddress(0, width, 0);
      copyByOffset(&pushed, &off, change, journal, -1, err, 0, 0);
      code = err->getErrorCode();
    }
    pushed._free();
    if (code != 0) {
      if (err->getErrorCode() == 0) err->setError(code, nullptr);
      return failDest(0);
    }
  }

  modified = 1;
  change->add(&dest);
  if (mode == FORMATS) preCreateCells(&dest, journal);
  else clearRangeContents(&dest, journal, 0);

  bool tiling = tOne && !tSingle && sOne && mode != TRANSPOSE;
  int sRows = smax.row - smin.row + 1, sCols = smax.col - smin.col + 1, sLayers = smax.getLayer() - smin.getLayer() + 1;
  if (mode == TRANSPOSE) {
    sRows = smax.row - smin.row + 1;
    sCols = smax.col - smin.col + 1;
  }
  bool grew = false;
  int64_t written = 0;
  lock.writeLock();
  // The size of the layer last grown to: an address inside it needs no growth (the layer
  // only grows while the paste runs).
  int sizedLayer = -1, sizedRows = 0, sizedCols = 0;
  auto writeAt = [&](const MAddress& a, const MCell& from) {
    if (a.getLayer() != sizedLayer || a.row >= sizedRows || a.col >= sizedCols) {
      if (extendToAddress(&a, 1, handled, change, journal, err) != 0) grew = true;
      sizedLayer = a.getLayer();
      getLayerSize(sizedLayer, &sizedRows, &sizedCols);
    }
    MCell* t = getOrCreateCell(&a, journal, 1);
    if (t == nullptr) return;
    rangeSupport::journalCell(this, journal, t);
    switch (mode) {
      case VALUES: t->copyValue(&from, this); break;
      case TRANSPOSE:
        t->copyValue(&from, this);
        t->setFormat(from.getFormat());
        break;
      case FORMATS: t->setFormat(from.getFormat()); break;
      default: t->copyFrom(&from, this); break;
    }
    t->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
    t->freeDisplayText();
    // The clock is looked at every 64 cells (a slice is 40 ticks; a cell takes far less).
    if ((++written & 63) == 0) yieldWriteLock();
  };
  auto place = [&](MCell& cell) {
    int cr = cell.address.row, cc = cell.address.col, cl = cell.address.getLayer();
    if (tiling) {
      int dr = cr - smin.row, dc = cc - smin.col, dl = cl - smin.getLayer();
      if (dr < 0 || dc < 0 || dl < 0) return;
      for (int l = tmin.getLayer() + dl; l <= tmax.getLayer(); l += sLayers)
        for (int r = tmin.row + dr; r <= tmax.row; r += sRows)
          for (int c = tmin.col + dc; c <= tmax.col; c += sCols) writeAt(MAddress(r, c, l), cell);
      return;
    }
    MAddress a = mode == TRANSPOSE ? MAddress(tmin.row + (cc - smin.col), tmin.col + (cr - smin.row), cl + dLayers)
                                   : MAddress(cr + dRows, cc + dCols, cl + dLayers);
    if (dest.inRange(&a)) writeAt(a, cell);
  };

  if (src.priv) {
    std::vector<MFormat> formats;
    std::vector<MFont> fonts;
    formats.reserve(64);
    fonts.reserve(64);
    clip->readPrivate();
    for (;;) {
      int tag = clip->setupRead();
      if (tag == TAG_END || clip->getError() != 0) break;
      if (tag == TAG_FORMAT) {
        MFormat f;
        f.init(clip);
        formats.push_back(f);
      } else if (tag == TAG_FONT) {
        MFont f;
        f.init(clip);
        fonts.push_back(f);
      } else if (tag == TAG_CELL) {
        MCell cell;
        cell.initEmpty();
        cell.read(clip, this);
        size_t fi = cell.getFormat();
        MFormat f = fi < formats.size() ? formats[fi] : *modelTables::formatAt(this, 0);
        MFont font;
        if (f.fontIndex < fonts.size()) {
          font = fonts[f.fontIndex];
        } else {
          font.init();
        }
        int fontIndex = addFont(&font, journal, 1);
        if (fontIndex >= 0) f.fontIndex = static_cast<uint16_t>(fontIndex);
        int index = addFormat(&f, journal, 1);
        cell.setFormat(static_cast<uint16_t>(index >= 0 ? index : 0));
        cell.setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
        cell.freeDisplayText();
        place(cell);
        cell.free(this);
      }
      clip->endRead();
    }
    clip->endReading();
  } else {
    char field[FIELD_CHARS + 4];
    int row = 0, col = 0;
    const char* p = text;
    for (;;) {
      int n = 0;
      while (*p != '\0' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n < FIELD_CHARS) field[n++] = *p;
        ++p;
      }
      field[n] = '\0';
      bool atEnd = *p == '\0';
      // A text's last row without a row end, or an empty text, still yields its field.
      if (!(atEnd && n == 0 && col == 0 && row > 0)) {
        MCell cell;
        cell.initAt(row, col, 0);
        int hint = cell.setFromText(field, 0, nullptr, nullptr, 0);
        if (hint > 0) {
          MFormat f = *modelTables::formatAt(this, 0);
          f.code = static_cast<uint16_t>(hint);
          int index = addFormat(&f, journal, 1);
          cell.setFormat(static_cast<uint16_t>(index >= 0 ? index : 0));
        }
        place(cell);
        cell.free(this);
      }
      if (atEnd) break;
      if (*p == '\t') {
        ++col;
        ++p;
      } else {
        if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
        ++p;
        ++row;
        col = 0;
      }
    }
  }
  lock.writeUnlock();
  int rows1 = 0, cols1 = 0;
  getLayerSize(tmin.getLayer(), &rows1, &cols1);
  if (grew || rows1 != rows0 || cols1 != cols0) mask |= CHANGED_SIZES;
  failDest(0);
  notifyChange(handled, mask, change, journal);
}
