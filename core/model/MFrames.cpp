// The workbook's floating frames: the list, the naming and ordering of new frames, the
// queries by name and by position, the hit test of a frame's handles, the changing requests
// (journaled as elements 16 added, 17 deleted and 18 changed), their replay, and the
// rendering of one frame into a bitmap block or metafile bytes for the clipboard.
//
// The list changes only on the model thread, under the writer lock; the journal element of a
// change is written before the lock is taken.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MStrings.h"
#include "draw/MDraw.h"
#include "draw/MFrameSeam.h"
#include "draw/MGraphSettings.h"
#include "draw/MImage.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerGeometry.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "pm/dev.h"
#include "pm/gpi.h"

namespace {

enum { NAME_FORMAT_ID = 9006, BITMAP_HEADER = 64 };
// The most pels a rendered bitmap block may hold (as the platform's bitmaps).
constexpr int64_t MAX_BLOCK = 256ll * 1024 * 1024;

constexpr int MASK_ADDED = MModel::CHANGED_DISPLAY | MModel::CHANGED_SIZES | MModel::CHANGED_FORMATS;
constexpr int MASK_CHANGED = MModel::CHANGED_DISPLAY;

void writeRecord(MJournal* journal, MModel* m, int kind, MFrame* f) {
  if (journal == nullptr) return;
  journal->beginElement(m, kind);
  f->write(journal);
  journal->endElement();
}

void writeName(MJournal* journal, MModel* m, const char* name) {
  if (journal == nullptr) return;
  journal->beginElement(m, MJournalKind::frameAdded);
  journal->writeString(name);
  journal->endElement();
}

// The first name "Graph01", "Graph02", ... that no frame has.
void freeName(MModel* m, char* out, size_t size) {
  char format[64];
  // Our own string table's text; anything but one number in it is not used as a format.
  if (MLoadCoreString(NAME_FORMAT_ID, format, static_cast<int>(sizeof format)) == 0 ||
      std::strstr(format, "%02d") == nullptr || std::strchr(std::strstr(format, "%02d") + 1, '%') != nullptr ||
      std::strchr(format, '%') != std::strstr(format, "%02d"))
    std::snprintf(format, sizeof format, "Graph%%02d");
  for (int n = 1;; ++n) {
    std::snprintf(out, size, format, n);
    if (m->findFrame(out) == nullptr) return;
  }
}

int highestOrder(MModel* m) {
  int hi = 0;
  for (int i = 0; i < m->frameCount; ++i)
    if (m->frames[i] != nullptr) hi = std::max(hi, m->frames[i]->getOrder());
  return hi;
}

// Appends under the writer lock (taken here unless the caller holds it); false when the list
// cannot grow.
bool append(MModel* m, MFrame* f, bool held = false) {
  MWriteLocked locked(m->lock, held);
  if (m->frameCount == m->frameCapacity) {
    int capacity = std::max(32, m->frameCapacity * 2);
    auto* grown = static_cast<MFrame**>(MRealloc(m->frames, static_cast<int>(sizeof(MFrame*)) * capacity));
    if (grown == nullptr) return false;
    m->frames = grown;
    m->frameCapacity = capacity;
  }
  m->frames[m->frameCount++] = f;
  return true;
}

// Names and orders a new frame, journals it and appends it (steps shared by every way a
// frame is added); place sets its place and content before it is appended.  The frame's
// name, or null when it could not be appended (the frame is then freed).
template <typename Place>
const char* addNamed(MModel* m, MFrame* f, int handled, MChange* change, MJournal* journal, Place place) {
  m->modified = 1;
  char name[64];
  freeName(m, name, sizeof name);
  int order = highestOrder(m) + 1;
  f->setName(name);
  f->setOrder(order);
  place(f);
  if (!append(m, f)) {
    delete f;
    return nullptr;
  }
  writeName(journal, m, f->getName());
  if (change != nullptr) change->setAll();
  m->notifyChange(handled, MASK_ADDED, change, journal);
  return f->getName();
}

void removeAt(MModel* m, int index) {
  m->lock.writeLock();
  MFrame* f = m->frames[index];
  std::memmove(&m->frames[index], &m->frames[index + 1],
               sizeof(MFrame*) * static_cast<size_t>(m->frameCount - index - 1));
  --m->frameCount;
  m->lock.writeUnlock();
  delete f;
}

void replaceAt(MModel* m, int index, MFrame* with) {
  m->lock.writeLock();
  MFrame* old = m->frames[index];
  m->frames[index] = with;
  m->lock.writeUnlock();
  delete old;
}

// A new frame read from a frame record in a stream (null for a kind not known).
MFrame* readFrame(MModel* m, MStream* s) {
  MFrame* f = MFrame::init(m, s);
  if (f != nullptr && s->isError()) {
    delete f;
    return nullptr;
  }
  return f;
}

// Which band along one axis: 0 low, 1 high, 2 middle, -1 none.
int band(float p, float start, float size) {
  if (start <= p && p < start + 6) return 0;
  if (start + size - 6 <= p && p < start + size) return 1;
  if (start + size / 2 - 3 <= p && p <= start + size / 2 + 3) return 2;
  return -1;
}

}  // namespace

// ---- Queries ----

int MModel::findFrameIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < frameCount; ++i) {
    MFrame* f = frames[i];
    if (f != nullptr && f->getName() != nullptr && MStrCmpCI(f->getName(), name) == 0) return i;
  }
  return -1;
}

MFrame* MModel::findFrame(const char* name) {
  int i = findFrameIndex(name);
  return i >= 0 ? frames[i] : nullptr;
}

int MModel::frameAt(const MAddress* origin, const MPoint* point, char** name) {
  if (name != nullptr) *name = nullptr;
  if (origin == nullptr || point == nullptr) return 0;
  int layer = origin->getLayer();
  MLayer* l = layerWorkers::layerAt(this, layer);
  if (l == nullptr) return 0;
  LayerGeometry geometry(l);
  MPoint p{point->x + static_cast<float>(l->getColStart(0, origin->getCol())),
           point->y + static_cast<float>(l->getRowStart(0, origin->getRow()))};
  MFrame* found = nullptr;
  for (int i = 0; i < frameCount; ++i) {
    MFrame* f = frames[i];
    if (f == nullptr || !f->containsPoint(layer, &p, &geometry)) continue;
    if (found == nullptr || f->getOrder() > found->getOrder()) found = f;
  }
  if (found == nullptr) return 0;
  if (name != nullptr) *name = copyOfString(found->getName() != nullptr ? found->getName() : "");
  return 1;
}

int MModel::hasFrameWithRect(int layer, const MRect* rect) {
  if (rect == nullptr) return 0;
  MLayer* l = layerWorkers::layerAt(this, layer);
  LayerGeometry geometry(l);
  for (int i = 0; i < frameCount; ++i) {
    MFrame* f = frames[i];
    if (f == nullptr || f->getLayer() != layer) continue;
    MRect r;
    r.set(0, 0, 0, 0);
    f->getRealCoordinates(&r, &geometry);
    if (r == *rect) return 1;
  }
  return 0;
}

int MModel::hasFrameWithRectLocked(int layer, const MRect* rect) {
  MReadLocked held(lock);
  return hasFrameWithRect(layer, rect);
}

int MModel::getFrameRect(const MAddress* origin, const char* name, MRect* out) {
  if (origin == nullptr || out == nullptr) return 0;
  MReadLocked held(lock);
  MFrame* f = findFrame(name);
  if (f == nullptr || f->getLayer() != origin->getLayer()) return 0;
  MLayer* l = layerWorkers::layerAt(this, origin->getLayer());
  if (l == nullptr) return 0;
  LayerGeometry geometry(l);
  f->getCoordinatesFrom(out, &geometry, origin);
  return 1;
}

// The frame's rectangle relative to the origin cell is cut into bands 6 units deep at each
// edge and 7 units wide around the middle; the corners and edge middles are the handles:
//   y low:  x low 1, x high 2, x middle 3
//   y high: x low 4, x high 5, x middle 6
//   y middle: x low 7, x high 8
// anything else -1.  The low band is tried first, so a frame narrower than 12 units is
// all low band near its left edge.
int MModel::frameHitPart(const char* name, const MAddress* origin, const MPoint* point) {
  if (point == nullptr) return -1;
  MRect r;
  if (getFrameRect(origin, name, &r) == 0) return -1;
  int bx = band(point->x, r.x, r.width), by = band(point->y, r.y, r.height);
  static const int codes[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, -1}};
  if (bx < 0 || by < 0) return -1;
  return codes[by][bx];
}

MGraphSettings* MModel::getFrameSettings(const char* name) {
  MFrame* f = findFrame(name);
  if (f == nullptr) return nullptr;
  auto* s = new MGraphSettings();
  f->getSettings(s);
  return s;
}

int MModel::isTextFrame(const char* name) {
  MFrame* f = findFrame(name);
  return f != nullptr && f->hasText() != 0 ? 1 : 0;
}

// ---- Rendering for the clipboard ----

void* MModel::renderFrameBitmap(const char* name, int* size) {
  if (size != nullptr) *size = 0;
  MFrame* f = findFrame(name);
  if (f == nullptr) return nullptr;
  MImage* img = f->lockImage();
  if (img == nullptr) {
    f->unlockImage();
    return nullptr;
  }
  HPS hps = img->getHPS();
  HBITMAP hbm = hps != NULLHANDLE ? GpiSetBitmap(hps, NULLHANDLE) : NULLHANDLE;
  if (hbm == HBM_ERROR) hbm = NULLHANDLE;
  if (hps != NULLHANDLE) GpiSetBitmap(hps, hbm);
  void* block = nullptr;
  if (hbm != NULLHANDLE) {
    BITMAPINFOHEADER2 header{};
    header.cbFix = BITMAP_HEADER;
    if (GpiQueryBitmapInfoHeader(hbm, &header)) {
      int64_t bits = header.cBitCount, planes = header.cPlanes;
      int64_t cx = header.cx, cy = header.cy;
      // A table of 2^n entries for 1, 4 and 8 bits per pel; none for 24 and 32.
      int64_t table = bits == 1 ? 8 : bits == 4 ? 64 : bits == 8 ? 1024 : bits == 24 || bits == 32 ? 0 : -1;
      if (table >= 0 && planes >= 1 && cx > 0 && cy > 0) {
        int64_t row = ((bits * cx + 31) / 32) * 4;
        int64_t total = BITMAP_HEADER + table + planes * row * cy;
        if (total <= MAX_BLOCK && total <= INT_MAX) {
          block = MMalloc(static_cast<int>(total));
          if (block != nullptr) {
            std::memset(block, 0, static_cast<size_t>(total));
            std::memcpy(block, &header, std::min<size_t>(sizeof header, BITMAP_HEADER));
            auto* info = static_cast<BITMAPINFO2*>(block);
            info->cbFix = BITMAP_HEADER;
            LONG got = GpiQueryBitmapBits(hps, 0, static_cast<LONG>(cy),
                                          static_cast<PBYTE>(block) + BITMAP_HEADER + table, info);
            if (got != static_cast<LONG>(cy)) {
              MFree(block);
              block = nullptr;
            } else if (size != nullptr) {
              *size = static_cast<int>(total);
            }
          }
        }
      }
    }
  }
  f->unlockImage();
  return block;
}

void* MModel::renderFrameMetafile(const char* name, int* size) {
  if (size != nullptr) *size = 0;
  MFrame* f = findFrame(name);
  if (f == nullptr) return nullptr;
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = nullptr;
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (dc == NULLHANDLE) return nullptr;
  MFrameGeometry* geometry = nullptr;
  MModel* owner = f->getModel() != nullptr ? f->getModel() : this;
  LayerGeometry layerGeometry(layerWorkers::layerAt(owner, f->getLayer()));
  geometry = &layerGeometry;
  MRect r;
  r.set(0, 0, 0, 0);
  f->getRealCoordinates(&r, geometry);
  int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
  LONG cx = static_cast<LONG>(r.width), cy = static_cast<LONG>(r.height + 1);
  SIZEL sz{std::max<LONG>(cx, 1), std::max<LONG>(cy, 1)};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIA_ASSOC);
  if (ps == NULLHANDLE) {
    HMF none = DevCloseDC(dc);
    if (none != NULLHANDLE) GpiDeleteMetaFile(none);
    return nullptr;
  }
  {
    MDraw d(ps, 0, 1.0f, 0);
    d.flip(r.height);
    f->draw(&d, x, y, geometry, -1, 0, 0, 0, 0, 0);
    d.rectFill(0, 0, 0, 0);  // hands on what the drawing still holds
  }
  GpiAssociate(ps, NULLHANDLE);
  HMF mf = DevCloseDC(dc);
  GpiDestroyPS(ps);
  if (mf == NULLHANDLE) return nullptr;
  LONG length = GpiQueryMetaFileLength(mf);
  void* block = length > 0 ? MMalloc(static_cast<int>(length)) : nullptr;
  if (block != nullptr && !GpiQueryMetaFileBits(mf, 0, length, static_cast<PBYTE>(block))) {
    MFree(block);
    block = nullptr;
  }
  GpiDeleteMetaFile(mf);
  if (block != nullptr && size != nullptr) *size = static_cast<int>(length);
  return block;
}

// ---- Changing operations (the model thread) ----

const char* MModel::addFrame(const MPoint*, const MAddress* anchor, MFrame* frame, int handled, MChange* change,
                             MJournal* journal) {
  if (frame == nullptr) return nullptr;
  return addNamed(this, frame, handled, change, journal, [&](MFrame* f) {
    if (anchor != nullptr) f->setAnchor(anchor);
  });
}

const char* MModel::newPictureFrame(const MPoint* at, const MAddress* anchor, MImage* picture, int handled,
                                    MChange* change, MJournal* journal) {
  MFrame* frame = MFrame::init(this, MFrame::KIND_PICTURE);
  if (frame == nullptr) return nullptr;
  return addNamed(this, frame, handled, change, journal, [&](MFrame* f) {
    MRect rect;
    rect.set(0, 0, 0, 0);
    if (picture != nullptr) picture->getBounds(&rect);
    if (at != nullptr) {
      rect.x = at->x;
      rect.y = at->y;
    }
    f->setRect(&rect);
    if (anchor != nullptr) f->setAnchor(anchor);
    f->setImage(picture);
  });
}

const char* MModel::newFrame(const MRect* rect, const MAddress* anchor, const MRange* range, int kind, int handled,
                             MChange* change, MJournal* journal) {
  // A kind the factory does not know changes nothing.
  MFrame* frame = MFrame::init(this, kind);
  if (frame == nullptr) return nullptr;
  return addNamed(this, frame, handled, change, journal, [&](MFrame* f) {
    if (rect != nullptr) f->setRect(rect);
    if (anchor != nullptr) f->setAnchor(anchor);
    f->setRange(range);
  });
}

void MModel::changeFrameKind(const char* name, int kind, int handled, MChange* change, MJournal* journal) {
  int i = findFrameIndex(name);
  if (i < 0) return;
  // A kind the factory does not know changes nothing.
  MFrame* made = MFrame::init(this, kind);
  if (made == nullptr) return;
  MFrame* f = frames[i];
  modified = 1;
  writeRecord(journal, this, MJournalKind::frameChanged, f);
  MGraphSettings s;
  f->getSettings(&s);
  made->setSettings(&s);
  replaceAt(this, i, made);
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_CHANGED, change, journal);
}

void MModel::frameToFront(const char* name, int direction, int handled, MChange* change, MJournal* journal) {
  MFrame* f = findFrame(name);
  if (f == nullptr) return;
  modified = 1;
  writeRecord(journal, this, MJournalKind::frameChanged, f);
  int hi = 0, lo = 0;
  for (int i = 0; i < frameCount; ++i) {
    if (frames[i] == nullptr) continue;
    hi = std::max(hi, frames[i]->getOrder());
    lo = std::min(lo, frames[i]->getOrder());
  }
  lock.writeLock();
  f->setOrder(direction < 0 ? lo - 1 : hi + 1);
  lock.writeUnlock();
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_CHANGED, change, journal);
}

void MModel::setFrameSettings(const char* name, const MGraphSettings* settings, int handled, MChange* change,
                              MJournal* journal) {
  MFrame* f = findFrame(name);
  if (f == nullptr || settings == nullptr) return;
  modified = 1;
  writeRecord(journal, this, MJournalKind::frameChanged, f);
  lock.writeLock();
  f->setSettings(settings);
  lock.writeUnlock();
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_CHANGED, change, journal);
}

void MModel::setFrameText(const char* name, const char* text, int handled, const MSelection*, MChange* change,
                          MJournal* journal) {
  MFrame* f = findFrame(name);
  if (f == nullptr || f->hasText() == 0) return;
  writeRecord(journal, this, MJournalKind::frameChanged, f);
  lock.writeLock();
  f->setText(text);
  lock.writeUnlock();
  // Marked here, on the model thread: a request posted under the writer lock would wait on
  // itself.
  modified = 1;
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_CHANGED, change, journal);
}

namespace {

// The colour, fill and font commands: the frame decides which of its parts the point (in
// its own coordinates) selects.
template <typename Apply>
void changeAtPoint(MModel* m, const char* name, const MAddress* origin, const MPoint* point, bool font, int handled,
                   MChange* change, MJournal* journal, Apply apply) {
  MFrame* f = m->findFrame(name);
  if (f == nullptr) return;
  if ((font ? f->canSetFont() : f->canSetColor()) == 0) return;
  writeRecord(journal, m, MJournalKind::frameChanged, f);
  MPoint q{0, 0};
  MPoint p = point != nullptr ? *point : MPoint{0, 0};
  LayerGeometry geometry(layerWorkers::layerAt(m, origin != nullptr ? origin->getLayer() : f->getLayer()));
  f->toFramePoint(&q, &p, origin, &geometry);
  m->lock.writeLock();
  apply(f, &q);
  m->lock.writeUnlock();
  // A frame's colours and fonts are kept in the file: the workbook has changed.
  m->modified = 1;
  if (change != nullptr) change->setAll();
  m->notifyChange(handled, MASK_CHANGED, change, journal);
}

}  // namespace

void MModel::setFrameColor(MColor colour, const char* name, const MAddress* origin, const MPoint* point, int handled,
                           MChange* change, MJournal* journal) {
  changeAtPoint(this, name, origin, point, false, handled, change, journal,
                [&](MFrame* f, const MPoint* q) { f->setColorAt(q, colour); });
}

void MModel::setFrameFillColor(MColor colour, const char* name, const MAddress* origin, const MPoint* point,
                               int handled, MChange* change, MJournal* journal) {
  changeAtPoint(this, name, origin, point, false, handled, change, journal,
                [&](MFrame* f, const MPoint* q) { f->setFillColorAt(q, colour); });
}

void MModel::setFrameFont(const MFont* font, const char* name, const MAddress* origin, const MPoint* point,
                          int handled, MChange* change, MJournal* journal) {
  if (font == nullptr) return;
  changeAtPoint(this, name, origin, point, true, handled, change, journal,
                [&](MFrame* f, const MPoint* q) { f->setFontAt(font, q); });
}

void MModel::duplicateFrame(const char* name, const MPoint* at, const char*, int handled, const MSelection*,
                            MChange* change, MJournal* journal) {
  MFrame* f = findFrame(name);
  if (f == nullptr) return;
  MMemoryStream s;
  f->write(&s);
  s.seek(0);
  MFrame* copy = readFrame(this, &s);
  if (copy == nullptr) return;
  MRect rect = *copy->getRect();
  if (at != nullptr) {
    rect.x = at->x;
    rect.y = at->y;
  }
  copy->setRect(&rect);
  MAddress anchor = *copy->getAnchor();
  addFrame(at, &anchor, copy, handled, change, journal);
}

int MModel::appendFrame(MFrame* frame, int locked) {
  return frame != nullptr && append(this, frame, locked != 0) ? 1 : 0;
}

void MModel::pasteFrame(MFrame* frame, const MAddress* anchor, int handled, MChange* change, MJournal* journal) {
  if (frame == nullptr) return;
  frame->setOrder(highestOrder(this) + 1);
  if (anchor != nullptr) frame->setAnchor(anchor);
  MRect rect = *frame->getRect();
  rect.x = 20;
  rect.y = 20;
  frame->setRect(&rect);
  modified = 1;
  if (frame->getName() == nullptr || findFrame(frame->getName()) != nullptr) {
    char name[64];
    freeName(this, name, sizeof name);
    frame->setName(name);
  }
  if (!append(this, frame)) {
    delete frame;
    return;
  }
  writeName(journal, this, frame->getName());
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_ADDED, change, journal);
}

void MModel::deleteFrame(const char* name, MChange* change, MJournal* journal, int handled) {
  int i = findFrameIndex(name);
  if (i < 0) return;
  writeRecord(journal, this, MJournalKind::frameDeleted, frames[i]);
  modified = 1;
  removeAt(this, i);
  if (change != nullptr) change->setAll();
  notifyChange(handled, MASK_CHANGED, change, journal);
}

// ---- Replay ----

int MModel::replayFrameElement(int kind, MJournal* in, MChange* change, MJournal* other) {
  switch (kind) {
    case MJournalKind::frameAdded: {
      // The undone request added the frame: take it away (its record goes to other).
      char* name = static_cast<char*>(in->readPtr());
      if (!in->isError() && name != nullptr) deleteFrame(name, change, other, -1);
      if (name != nullptr) MFree(name);
      return 1;
    }
    case MJournalKind::frameDeleted: {
      // The frame as it was before it was removed: back at the end of the list under its
      // own name and order.
      MFrame* f = readFrame(this, in);
      if (f == nullptr) return 1;
      if (!append(this, f)) {
        delete f;
        return 1;
      }
      modified = 1;
      writeName(other, this, f->getName());
      if (change != nullptr) change->setAll();
      return 1;
    }
    case MJournalKind::frameChanged: {
      // The frame as it was before the change replaces the one of that name.
      MFrame* f = readFrame(this, in);
      if (f == nullptr) return 1;
      int i = findFrameIndex(f->getName());
      if (i < 0) {
        delete f;
        return 1;
      }
      writeRecord(other, this, MJournalKind::frameChanged, frames[i]);
      replaceAt(this, i, f);
      modified = 1;
      if (change != nullptr) change->setAll();
      return 1;
    }
    default:
      return 0;
  }
}

// ---- Frames and the model's cycle ----

void MModel::noteFrames(MChange* change) {
  for (int i = 0; i < frameCount; ++i)
    if (frames[i] != nullptr) frames[i]->noteChange(change);
}

int MModel::idleFrames(int pass, MChange* change) {
  for (int i = 0; i < frameCount; ++i) {
    if (pendingMessages() != 0) return 0;
    if (frames[i] != nullptr && frames[i]->idleUpdate(pass, change) != 0) return 1;
  }
  return 0;
}
