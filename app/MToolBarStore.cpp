#include "MToolBarStore.h"

#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "draw/MImage.h"

namespace toolbar {

const DefaultButton DEFAULT_BUTTONS[] = {
    {3585, 2004, "Create a new file", 1},
    {3586, 2005, "Open a file", 1},
    {4867, 2010, "Save the current file", 1},
    {4871, 2008, "Open the print panel", 1},
    {4932, 2002, "Copy selection to the clipboard", 2},
    {4933, 2006, "Paste selection from the clipboard", 2},
    {5026, 2013, "Smart-fill from base to right", 3},
    {5027, 2014, "Smart-fill from base down", 3},
    {5473, 2012, "Auto-Sum", 3},
    {5185, 2000, "Make a range/cell bold", 4},
    {5186, 2003, "Make a range/cell italic", 4},
    {5382, 2001, "Apply underline borders to a range", 5},
    {5383, 2009, "Apply outline borders to a range", 5},
    {3848, 2007, "Application Preferences", 6},
    {3877, 2011, "Selection Manager", 6},
    {-1, 0, nullptr, 0},
};

const DefaultButton* findDefault(int command) {
  if (command == -1) return nullptr;
  for (const DefaultButton* d = DEFAULT_BUTTONS; d->command != -1; ++d)
    if (d->command == command) return d;
  return nullptr;
}

ButtonRecord::ButtonRecord() { reservedFormat.init(); }

ButtonRecord::~ButtonRecord() { clear(); }

void ButtonRecord::clear() {
  delete image;
  image = nullptr;
  if (hint) MFree(hint);
  hint = nullptr;
}

void writeButton(MStream* s, const ButtonRecord& r) {
  s->writeLong(static_cast<uint32_t>(r.command));
  s->writeLong(static_cast<uint32_t>(r.kind));
  if (r.kind != KIND_SEPARATOR) {
    if (r.image) {
      r.image->write(s);
    } else {
      // A picture button without a picture goes out as a bitmap that holds none.
      MBitmapImage none;
      none.write(s);
    }
    s->writeLong(r.reserved1);
    s->writeString(r.hint);
  }
  for (uint32_t w : r.frame) s->writeLong(w);
  s->writeLong(r.reserved2);
  r.reservedFormat.write(s);
}

int readButton(MStream* s, ButtonRecord* r) {
  r->clear();
  r->reservedFormat.init();
  if (!s->canRead(1, MIN_RECORD_BYTES)) {
    s->setDamaged();
    return 0;
  }
  r->command = static_cast<int>(s->readLong());
  uint32_t kind = s->readLong();
  if (kind != KIND_SEPARATOR && kind != KIND_PICTURE) {
    s->setDamaged();
    return 0;
  }
  r->kind = static_cast<int>(kind);
  if (r->kind == KIND_PICTURE) {
    r->image = MImage::init(s);
    if (s->isError() || !r->image) {
      // An image kind no reader knows, or an image the checked readers refused.
      s->setDamaged();
      r->clear();
      return 0;
    }
    if (!r->image->isValid()) {
      // Written from a button whose picture was missing: the button keeps no image.
      delete r->image;
      r->image = nullptr;
    }
    r->reserved1 = s->readLong();
    r->hint = static_cast<char*>(s->readPtr());
  }
  for (uint32_t& w : r->frame) w = s->readLong();
  r->reserved2 = s->readLong();
  r->reservedFormat.init(s);
  if (s->isError()) {
    r->clear();
    return 0;
  }
  return 1;
}

void writeHeader(MStream* s, const MFormat& format, int count) {
  s->writeString(TAG);
  format.write(s);
  s->writeLong(static_cast<uint32_t>(count < 0 ? 0 : count));
}

int readHeader(MStream* s, MFormat* format, int* count) {
  *count = 0;
  // The tag byte for byte: 11 bytes, "ToolBar1.0" and its zero.  A longer or shorter
  // block (one without the zero too) is another tag.
  char tag[16];
  int tagLength = s->readPtrInto(tag, sizeof tag);
  if (s->isError()) return -1;
  if (tagLength != 11 || MStrCmp(tag, TAG) != 0) return 0;
  format->init(s);
  uint32_t n = s->readLong();
  if (s->isError()) return -1;
  // Every record takes at least MIN_RECORD_BYTES: a count the bytes cannot hold is a lie.
  if (!s->canRead(static_cast<int64_t>(n), MIN_RECORD_BYTES)) {
    s->setDamaged();
    return -1;
  }
  *count = static_cast<int>(n);
  return 1;
}

int readToolBar(MStream* s, MFormat* format, std::vector<std::unique_ptr<ButtonRecord>>* buttons) {
  buttons->clear();
  int n = 0;
  int r = readHeader(s, format, &n);
  if (r != 1) return r;
  buttons->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto b = std::make_unique<ButtonRecord>();
    if (!readButton(s, b.get())) {
      buttons->clear();
      return -1;
    }
    buttons->push_back(std::move(b));
  }
  return 1;
}

}  // namespace toolbar
