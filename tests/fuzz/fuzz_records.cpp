// The readers of stored records: the first byte of an input chooses the reader, the rest is
// the record.  Property: a record read without error is written back, read again without
// error and written again to the same bytes; a damaged one leaves the stream's error state
// set and nothing else (the sanitizers watch for every read or write out of bounds, leaks
// included).
#include "FuzzSupport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "base/MString.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "draw/MImage.h"
#include "draw/MFrameSeam.h"
#include "draw/MImageFrame.h"
#include "formula/MValueArray.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MRuler.h"

namespace {

// Sends one input through readWrite twice: the first pass turns the record into the writer's own
// form, and the second must reproduce that form exactly. Only the two outputs are compared, never
// the input, so a reader may accept bytes that its writer would lay out differently. The order of
// the values matters. They are the first byte of the seeds, and each _OLDER value directly follows
// its current form, because the second pass finds the current reader by subtracting one. makeSeeds
// builds valid records with the same write methods, each behind its reader's value.
enum Reader {
  ADDRESS, RANGE, SELECTION, RECT, STRING, STRING_OLDER, FRAMING, COLOR, FONT, FORMAT, IMAGE, IMAGE_FRAME,
  CELL, CELL_OLDER, LAYER, LAYER_OLDER, RULER, LABELS, VALUE_ARRAY, READER_COUNT
};

std::string bytesOf(MMemoryStream& s) { return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen())); }

// Reads the record with the reader into a fresh object, writes that object to `out`, frees
// it; false when the read left an error.  The older forms are written in the current form.
bool readWrite(int reader, const std::string& record, std::string* out) {
  // The stream reads from a string of this call's own, declared before it and so destroyed after
  // it. The caller's record stays as it was, whatever the stream does with its buffer.
  std::string copy = record;
  MMemoryStream in(copy.data(), static_cast<int>(copy.size()));
  // Two of the older forms are chosen by the stream's variant. LAYER_OLDER is not among them: it
  // has its own entry point, initOld, further down.
  if (reader == STRING_OLDER || reader == CELL_OLDER) in.setFileVariant(1);
  MMemoryStream w;
  // Each case writes only after a read without error, but releases its object either way, since a
  // read that fails halfway may already have allocated memory and a leak counts as a failure.
  switch (reader) {
    case ADDRESS: {
      MAddress a;
      a.read(&in);
      if (!in.isError()) a.write(&w);
      break;
    }
    case RANGE: {
      MRange r;
      r.init(&in);
      if (!in.isError()) r.write(&w);
      r._free();
      break;
    }
    case SELECTION: {
      MSelection s;
      s.init(&in);
      if (!in.isError()) s.write(&w);
      s.free();
      break;
    }
    case RECT: {
      MRect r;
      r.init(&in);
      if (!in.isError()) r.write(&w);
      break;
    }
    case STRING:
    case STRING_OLDER: {
      MString s;
      s.init(&in);
      if (!in.isError()) s.write(&w);
      MFree(s.getText());
      break;
    }
    case FRAMING: {
      // Records inside records: each pointer block and counted text is bounded by the
      // record that holds it.
      int tag = in.setupRead();
      if (tag == 2 && !in.isError()) break;
      w.setupWrite(tag);
      // The loop takes at most 64 items, so it ends whatever the record holds. Items beyond that
      // are not copied to w, so the written record has no more than 64 and the second pass meets
      // the same limit without losing any.
      for (int guard = 0; guard < 64 && !in.isError() && in.bytesLeft() > 0; ++guard) {
        int kind = in.readByte();
        // The kind byte is copied as it was read, not reduced to 0, 1 or 2. Kind 200, for example,
        // takes the last branch as a long and must still be 200 when read again.
        w.writeByte(kind);
        if (kind == 0) {
          void* p = in.readPtr();
          // writeString gets no length, unlike writeBlob16 below, so the block is handled as text
          // here. An error leaves w with a kind byte and no content, which does no harm because w
          // is dropped when the read has failed.
          if (!in.isError()) w.writeString(static_cast<char*>(p));
          MFree(p);
        } else if (kind == 1) {
          int n = 0;
          void* p = in.readBlob16(&n);
          if (!in.isError()) w.writeBlob16(p, n);
          MFree(p);
        } else {
          w.writeLong(in.readLong());
        }
      }
      in.endRead();
      w.endWrite();
      break;
    }
    case COLOR: {
      MColor c;
      c.read(&in);
      if (!in.isError()) c.write(&w);
      break;
    }
    case FONT: {
      MFont f;
      f.init(&in);
      if (!in.isError()) f.write(&w);
      break;
    }
    case FORMAT: {
      MFormat f;
      f.init(&in);
      if (!in.isError()) f.write(&w);
      break;
    }
    case IMAGE: {
      MImage* image = MImage::init(&in);
      // On the first pass this false means the input is skipped; on the second it is reported,
      // because a written image must be recognised again.
      if (image == nullptr) return false;  // a kind that is no image: nothing was read
      if (!in.isError()) image->write(&w);
      delete image;
      break;
    }
    case IMAGE_FRAME: {
      // The frame's kind word, the frame record, then its image.
      MFrame* f = MFrame::init(nullptr, &in);
      if (f == nullptr) return false;  // another kind: nothing read
      if (!in.isError()) f->write(&w);
      delete f;
      break;
    }
    case CELL:
    case CELL_OLDER: {
      MCell c;
      c.initAt(0, 0, 0);
      c.read(&in, nullptr);
      if (!in.isError()) c.write(&w);
      c.free(nullptr);
      break;
    }
    case LAYER:
    case LAYER_OLDER: {
      MLayer l;
      if (reader == LAYER) l.init(nullptr, &in); else l.initOld(nullptr, &in);
      if (!in.isError()) l.write(&w);
      l.free();
      break;
    }
    case RULER: {
      MRuler r;
      r.init(&in);
      if (!in.isError()) r.write(&w);
      r.free();
      break;
    }
    case LABELS: {
      MLabelList l;
      l.read(&in);
      if (!in.isError()) l.write(&w);
      break;
    }
    case VALUE_ARRAY: {
      MValueArray a;
      a.read(&in);
      if (!in.isError()) a.write(&w);
      break;
    }
    default: break;
  }
  // The one place where a failed read is turned into false for the cases that break out of the
  // switch. It must come before w is looked at, as w is then empty or incomplete.
  if (in.isError()) return false;
  if (w.isError()) vornfuzz::broken("a record read without error cannot be written");
  *out = bytesOf(w);
  return true;
}

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  // Puts the reader's value in front of the record as one byte. The values stay below
  // READER_COUNT, so the remainder taken by the entry point gives the same reader back.
  auto add = [&](int reader, MMemoryStream& s) { seeds.push_back(std::string(1, static_cast<char>(reader)) + bytesOf(s)); };
  // Row, column and layer count from zero: a is KO8 on layer C. b has far larger indexes, so the
  // seeds hold both small and large values.
  MAddress a(7, 300, 2), b(32766, 18277, 701);
  a.setRowAbs(true);
  { MMemoryStream s; a.write(&s); add(ADDRESS, s); }
  // Used for the RANGE seed and again for the two labels further down, so it is freed only just
  // before the seeds are returned.
  MRange r;
  r.init(&a, &b);
  r.addRange(&a);
  { MMemoryStream s; r.write(&s); add(RANGE, s); }
  {
    MSelection sel;
    sel.init();
    sel.setAndSort(&a, &b);
    sel.range.addRange(&b);
    sel.setFrameSelection("Chart");
    sel.name = copyOfString("Script");
    MMemoryStream s;
    sel.write(&s);
    add(SELECTION, s);
    sel.free();
  }
  { MRect rect; rect.set(1.5f, 2, 300, 40); MMemoryStream s; rect.write(&s); add(RECT, s); }
  { MString t; t.init("Quarterly \"sales\""); MMemoryStream s; t.write(&s); add(STRING, s); add(STRING_OLDER, s); MFree(t.getText()); }
  {
    MMemoryStream s;
    // Any tag but 2 gets past the early exit in the FRAMING case. The three items have kinds 0, 1
    // and 2, so reading this seed takes each branch of the loop once.
    s.setupWrite(7);
    s.writeByte(0);
    s.writeString("inner text");
    s.writeByte(1);
    s.writeBlob16("blob", 4);
    s.writeByte(2);
    s.writeLong(0x12345678);
    s.endWrite();
    add(FRAMING, s);
  }
  { MColor c{}; MMemoryStream s; c.write(&s); add(COLOR, s); }
  { MFont f; f.init("12.Times New Roman Bold"); MMemoryStream s; f.write(&s); add(FONT, s); }
  { MFormat f; f.init(); MMemoryStream s; f.write(&s); add(FORMAT, s); }
  {
    MCell c;
    c.initAt(4, 2, 1);
    c.setStringValue("text");
    MMemoryStream s;
    c.write(&s);
    add(CELL, s);
    c.free(nullptr);
    // The same cell object is used again for a number; it was freed first so that the text it held
    // is not lost.
    c.initAt(5, 3, 0);
    c.setNumberValue(1234.5);
    MMemoryStream n;
    c.write(&n);
    add(CELL, n);
    c.free(nullptr);
  }
  {
    MLayer l;
    l.init(nullptr);
    l.setName("Quarter 1");
    l.setColSize(3, 200, nullptr, nullptr);
    l.setRowSize(12, 40, nullptr, nullptr);
    MMemoryStream s;
    l.write(&s);
    add(LAYER, s);
    MMemoryStream ruler;
    // The ruler belongs to the layer, so it has to be written before l.free(). The column size set
    // above gives it something to store.
    l.colRuler.write(&ruler);
    add(RULER, ruler);
    l.free();
  }
  {
    MLabelList labels;
    labels.define("TOTAL", &r, nullptr, nullptr, nullptr);
    labels.define("Rates", &r, nullptr, nullptr, nullptr);
    MMemoryStream s;
    labels.write(&s);
    add(LABELS, s);
  }
  {
    MValueArray v;
    // Three of the four cells are set, each with a different type; (1, 1) stays as allocate left
    // it.
    v.allocate(2, 2);
    v.setNumber(0, 0, 1.25, 0);
    v.setString(0, 1, "x");
    v.setInteger(1, 0, -7);
    MMemoryStream s;
    v.write(&s);
    add(VALUE_ARRAY, s);
  }
  {
    // A picture read from a BMP file, alone and in a picture frame.
    std::string file = vornfuzz::bmpFile(6, 4, 8);
    MMemoryStream in(file.data(), static_cast<int>(file.size()));
    auto* image = new MBitmapImage;
    MException error;
    error._init();
    image->readBitmapFile(&in, &error);
    error._destroy();
    MMemoryStream s;
    image->write(&s);
    add(IMAGE, s);
    MImageFrame frame(nullptr);
    // The image is on the heap and nothing here deletes it after this call: it is the frame's from
    // now on. Its own seed has been written before that.
    frame.setImage(image);
    MMemoryStream f;
    frame.write(&f);
    add(IMAGE_FRAME, f);
  }
  r._free();
  return seeds;
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to choose a reader with, and size - 1 would wrap round. The upper
  // limit of 1 MiB also keeps the length well within the int the stream takes.
  if (size < 1 || size > (1 << 20)) return 0;
  // Every byte value gives a reader: with 19 of them, 4 and 23 both mean STRING, and 255 means
  // FONT.
  int reader = data[0] % READER_COUNT;
  std::string record(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string first;
  // A refused record is a normal outcome, not a failure; only what was accepted has to survive the
  // second pass.
  if (!readWrite(reader, record, &first)) return 0;
  std::string second;
  // The first pass wrote the current form, so an older reader is replaced by the one before it:
  // CELL_OLDER, 13, becomes CELL, 12.
  if (!readWrite(reader == STRING_OLDER || reader == CELL_OLDER || reader == LAYER_OLDER ? reader - 1 : reader, first, &second))
    vornfuzz::broken("what a reader wrote back is refused when read again");
  if (first != second) {
    // Ends at the first differing byte, or at the shorter length when one output is the start of
    // the other: "abcd" against "abxd" gives 2, against "ab" also 2.
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    std::fprintf(stderr, "fuzz: reader %d wrote %zu bytes, then %zu; they differ from byte %zu\n", reader,
                 first.size(), second.size(), at);
    vornfuzz::broken("a record written back reads again to other bytes");
  }
  return 0;
}
