/*
 * Keeps a page setup and moves it between objects and streams. The spare text and the part texts
 * are heap blocks the object owns, or null, and a copy keeps null apart from empty. Copying and
 * reading both release the old texts before taking new ones. The record has no field tags, so
 * write and read must go through the fields in the same order.
 */
#include "draw/MPrintHead.h"

#include "base/MMemory.h"
#include "base/MStream.h"

namespace {
char* copyOrNull(const char* t) { return t != nullptr ? copyOfString(t) : nullptr; }
}  // namespace

MPrintHead::MPrintHead()
    : spare(copyOfString("")), layer(0), grid(0), headings(1), reserved(0), scale(100.0f), pageOrder(0),
      landscape(0) {
  for (char*& t : texts) t = copyOfString("");
  printRange.init();
  // 72 points make one inch.
  for (int32_t& m : margins) m = 72;
  for (MFont& f : fonts) f.init();
}

MPrintHead::~MPrintHead() {
  freeTexts();
  printRange._free();
}

void MPrintHead::freeTexts() {
  if (spare != nullptr) MFree(spare);
  // Nulled so that a second call cannot free the same block.
  spare = nullptr;
  for (char*& t : texts) {
    if (t != nullptr) MFree(t);
    t = nullptr;
  }
}

void MPrintHead::copyFrom(const MPrintHead* o) {
  // Copying from itself would free the texts before they were read.
  if (o == nullptr || o == this) return;
  freeTexts();
  spare = copyOrNull(o->spare);
  for (int i = 0; i < PARTS; ++i) texts[i] = copyOrNull(o->texts[i]);
  printRange = o->printRange;
  layer = o->layer;
  grid = o->grid;
  headings = o->headings;
  reserved = o->reserved;
  scale = o->scale;
  pageOrder = o->pageOrder;
  landscape = o->landscape;
  for (int i = 0; i < SIDES; ++i) margins[i] = o->margins[i];
  for (int i = 0; i < PARTS; ++i) fonts[i] = o->fonts[i];
}

void MPrintHead::write(MStream* s) const {
  auto text = [&](const char* t) {
    if (t == nullptr) {
      s->writePtr(nullptr, 0);
    } else {
      s->writeString(t);
    }
  };
  text(spare);
  for (const char* t : texts) text(t);
  printRange.write(s);
  s->writeLong(static_cast<uint32_t>(layer));
  s->writeLong(static_cast<uint32_t>(grid));
  // Reserved goes before headings here, unlike in the class; read follows this order.
  s->writeLong(static_cast<uint32_t>(reserved));
  s->writeLong(static_cast<uint32_t>(headings));
  s->writeLong(static_cast<uint32_t>(pageOrder));
  // The cast cuts the fraction: a scale of 87.5 is stored as 87 and reads back as 87.0.
  s->writeLong(static_cast<uint32_t>(static_cast<int32_t>(scale)));
  s->writeLong(static_cast<uint32_t>(landscape));
  for (int32_t m : margins) s->writeLong(static_cast<uint32_t>(m));
  for (const MFont& f : fonts) f.write(s);
}

void MPrintHead::read(MStream* s) {
  freeTexts();
  printRange._free();
  // The blocks readPtr returns become the object's own, and freeTexts later releases them with
  // MFree.
  spare = static_cast<char*>(s->readPtr());
  for (char*& t : texts) t = static_cast<char*>(s->readPtr());
  printRange.init(s);
  layer = static_cast<int32_t>(s->readLong());
  grid = static_cast<int32_t>(s->readLong());
  reserved = static_cast<int32_t>(s->readLong());
  headings = static_cast<int32_t>(s->readLong());
  pageOrder = static_cast<int32_t>(s->readLong());
  scale = static_cast<float>(static_cast<int32_t>(s->readLong()));
  landscape = static_cast<int32_t>(s->readLong());
  for (int32_t& m : margins) m = static_cast<int32_t>(s->readLong());
  for (MFont& f : fonts) f.init(s);
}

void MPrintHead::setPrintRange(const MRange* range) {
  printRange.makeEmpty();
  if (range != nullptr) printRange = *range;
}

int MPrintHead::getMargin(int side) const { return side >= 0 && side < SIDES ? margins[side] : 0; }

void MPrintHead::setMargin(int side, int points) {
  if (side >= 0 && side < SIDES) margins[side] = points;
}

const char* MPrintHead::getText(int part) const { return part >= 0 && part < PARTS ? texts[part] : nullptr; }

void MPrintHead::setText(int part, const char* text) {
  if (part < 0 || part >= PARTS) return;
  if (texts[part] != nullptr) MFree(texts[part]);
  texts[part] = copyOrNull(text);
}

// The result is never null, so callers can change it without a check; with a part out of range
// they change part 0's font.
MFont* MPrintHead::getFont(int part) { return &fonts[part >= 0 && part < PARTS ? part : 0]; }
