#include "model/MFormatTable.h"

#include <cstring>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MReadWriteLock.h"
#include "model/MJournal.h"
#include "model/MModel.h"

namespace {
bool sameColor(const MColor& a, const MColor& b) { return a.rgb == b.rgb && a.extra == b.extra; }

bool sameFormat(const MFormat& a, const MFormat& b) {
  return sameColor(a.textColor, b.textColor) && sameColor(a.backColor, b.backColor) &&
         sameColor(a.leftColor, b.leftColor) && sameColor(a.rightColor, b.rightColor) &&
         sameColor(a.topColor, b.topColor) && sameColor(a.bottomColor, b.bottomColor) && a.fontIndex == b.fontIndex &&
         a.code == b.code && a.attributes == b.attributes;
}

template <typename T>
bool grow(T*& array, int32_t& capacity, int32_t count) {
  if (count < capacity) return true;
  int32_t bigger = capacity > 0 ? capacity * 2 : 1;
  T* moved = static_cast<T*>(MRealloc(array, bigger * static_cast<int>(sizeof(T))));
  if (moved == nullptr) return false;
  array = moved;
  capacity = bigger;
  return true;
}
}  // namespace

// ---- formats ------------------------------------------------------------------------------

void MFormatTable::init() {
  capacity = FIRST_CAPACITY;
  formats = static_cast<MFormat*>(MMalloc(capacity * static_cast<int>(sizeof(MFormat))));
  count = 0;
  lastFound = 0;
  if (formats == nullptr) {
    capacity = 0;
  } else {
    formats[0].init();
    count = 1;
  }
  pinned = count;
}

void MFormatTable::free() {
  MFree(formats);
  formats = nullptr;
  count = capacity = lastFound = pinned = 0;
}

int MFormatTable::find(const MFormat* f) {
  if (lastFound < 0 || lastFound >= count) lastFound = 0;
  if (count > 0 && sameFormat(formats[lastFound], *f)) return lastFound;
  for (int i = 0; i < count; ++i) {
    if (sameFormat(formats[i], *f)) {
      lastFound = i;
      return i;
    }
  }
  return -1;
}

bool MFormatTable::append(const MFormat* f) {
  if (!grow(formats, capacity, count)) return false;
  formats[count].init(f);
  lastFound = count;
  ++count;
  return true;
}

int MFormatTable::add(const MFormat* f, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked) {
  int found = find(f);
  if (found >= 0) return found;
  {
    MWriteLocked guard(lock, locked != 0);
    if (!append(f)) return -1;
    if (journal == nullptr) pinned = count;
  }
  if (journal != nullptr) {
    journal->beginElement(model, KIND_ADDED);
    journal->endElement();
  }
  return count - 1;
}

const MFormat* MFormatTable::get(int index) const {
  if (index < 0 || index >= count) index = 0;
  return &formats[index];
}

void MFormatTable::replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock) {
  // Format 0 always stays, and so does every entry something unjournaled may hold.
  if (count <= 1 || count <= pinned) return;
  if (other != nullptr) {
    other->beginElement(model, KIND_RESTORED);
    formats[count - 1].write(other);
    other->endElement();
  }
  MWriteLocked guard(lock, false);
  --count;
  if (lastFound >= count) lastFound = 0;
}

void MFormatTable::replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock) {
  MFormat f;
  f.init(static_cast<MStream*>(from));
  if (from->isError()) return;
  {
    MWriteLocked guard(lock, false);
    if (!append(&f)) return;
  }
  if (other != nullptr) {
    other->beginElement(model, KIND_ADDED);
    other->endElement();
  }
}

// ---- fonts -------------------------------------------------------------------------------

void MFontTable::init(const MFont* defaultFont) {
  capacity = FIRST_CAPACITY;
  fonts = static_cast<MFont*>(MMalloc(capacity * static_cast<int>(sizeof(MFont))));
  count = 0;
  if (fonts == nullptr) {
    capacity = 0;
  } else {
    if (defaultFont != nullptr) fonts[0].init(defaultFont);
    else fonts[0].init();
    fonts[1].init("14.Helvetica");
    fonts[1].makeBold(1);
    count = 2;
  }
  pinned = count;
}

void MFontTable::free() {
  MFree(fonts);
  fonts = nullptr;
  count = capacity = pinned = 0;
}

int MFontTable::find(const MFont* f) const {
  for (int i = 0; i < count; ++i)
    if (fonts[i].size == f->size && std::strncmp(fonts[i].face, f->face, MFont::FACE_SIZE) == 0) return i;
  return -1;
}

bool MFontTable::append(const MFont* f) {
  if (!grow(fonts, capacity, count)) return false;
  fonts[count].init(f);
  ++count;
  return true;
}

int MFontTable::add(const MFont* f, MModel* model, MJournal* journal, MReadWriteLock* lock, int locked) {
  int found = find(f);
  if (found >= 0) return found;
  MWriteLocked guard(lock, locked != 0);
  if (!grow(fonts, capacity, count)) return -1;
  if (journal != nullptr) {
    journal->beginElement(model, KIND_ADDED);
    journal->endElement();
  }
  append(f);
  if (journal == nullptr) pinned = count;
  return count - 1;
}

const MFont* MFontTable::get(int index) const {
  if (index < 0 || index >= count) index = 0;
  return &fonts[index];
}

void MFontTable::replayAdded(MModel* model, MJournal* other, MReadWriteLock* lock) {
  // Fonts 0 and 1 always stay, and so does every entry something unjournaled may hold.
  if (count <= 2 || count <= pinned) return;
  if (other != nullptr) {
    other->beginElement(model, KIND_RESTORED);
    fonts[count - 1].write(other);
    other->endElement();
  }
  MWriteLocked guard(lock, false);
  --count;
}

void MFontTable::replayRestored(MModel* model, MJournal* from, MJournal* other, MReadWriteLock* lock) {
  MFont f;
  f.init(static_cast<MStream*>(from));
  if (from->isError()) return;
  {
    MWriteLocked guard(lock, false);
    if (!append(&f)) return;
  }
  if (other != nullptr) {
    other->beginElement(model, KIND_ADDED);
    other->endElement();
  }
}

// ---- the model's tables ------------------------------------------------------------------

namespace modelTables {

int findFormat(MModel* m, const MFormat* f) { return m->formatTable.find(f); }

int addFormat(MModel* m, const MFormat* f, MJournal* journal, int locked) {
  return m->formatTable.add(f, m, journal, &m->lock, locked);
}

int findFont(MModel* m, const MFont* f) { return m->fontTable.find(f); }

int addFont(MModel* m, const MFont* f, MJournal* journal, int locked) {
  return m->fontTable.add(f, m, journal, &m->lock, locked);
}

const MFormat* formatAt(MModel* m, int index) { return m->formatTable.get(index); }

const MFont* fontAt(MModel* m, int index) { return m->fontTable.get(index); }

int replayElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  switch (kind) {
    case MFormatTable::KIND_ADDED:
      m->formatTable.replayAdded(m, other, &m->lock);
      break;
    case MFormatTable::KIND_RESTORED:
      m->formatTable.replayRestored(m, in, other, &m->lock);
      break;
    case MFontTable::KIND_ADDED:
      m->fontTable.replayAdded(m, other, &m->lock);
      break;
    case MFontTable::KIND_RESTORED:
      m->fontTable.replayRestored(m, in, other, &m->lock);
      break;
    default:
      return 0;
  }
  if (change != nullptr) change->setAll();
  return 1;
}

}  // namespace modelTables
