// Damaged input for every reader of the value types: truncations, flipped bytes and random
// bytes must give an error state or sound values, never a read or write out of bounds
// (the sanitizers watch) and never a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "StreamBytes.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

// Reads every kind of value from the stream until it ends or fails.
void readEverything(MMemoryStream* s) {
  // A failed or exhausted read ends the loop through the stream's own state; the guard caps it at
  // 10000 values even if the position keeps moving.
  for (int guard = 0; guard < 10000 && !s->atEnd() && !s->isError(); ++guard) {
    int before = s->getPos();
    // The data itself picks the reader: a byte of 16 gives 16 % 9 = 7, so a record header is read
    // next.
    switch (s->readByte() % 9) {
      case 0: {
        MSelection sel;
        sel.init(s);
        sel.free();
        break;
      }
      case 1: {
        MRange r;
        r.init(s);
        r._free();
        break;
      }
      case 2: {
        MFont f;
        f.init(s);
        // strlen stays below FACE_SIZE only if the reader left a terminator inside the array, even
        // when the face was cut short.
        EXPECT_LT(std::strlen(f.face), static_cast<size_t>(MFont::FACE_SIZE));
        break;
      }
      case 3: {
        MFormat f;
        f.init(s);
        break;
      }
      case 4: {
        MAddress a;
        a.read(s);
        break;
      }
      case 5: {
        MRect r;
        r.init(s);
        break;
      }
      case 6: {
        // The caller owns the block readPtr returns, so it is freed here, as with readBlob16
        // below.
        MFree(s->readPtr());
        char buf[8];
        s->readString16(buf, sizeof buf);
        EXPECT_LT(std::strlen(buf), sizeof buf);
        break;
      }
      case 7: {
        int tag = s->setupRead();
        // Tag 2 is what setupRead gives for a record that does not fit the data, so there is no
        // open record to end.
        if (tag != 2) s->endRead();
        break;
      }
      default: {
        MFree(s->readBlob16());
        MColor c;
        c.read(s);
        break;
      }
    }
    if (s->getPos() == before) break;  // nothing consumed: stop rather than spin
  }
}

// Builds one record with tag 7 around a selection that has ranges, layers and a frame, then puts a
// font and a format after the record, so cuts can also fall outside it.
Bytes soundSelectionRecord() {
  MSelection s;
  MAddress a(3, 300, 2), b(70000, 4, 1);
  s.setAndSort(&a, &b);
  s.range.addRange(&b);
  s.range.addRange(&a, &b);
  s.setLayer(5, nullptr);
  s.setFrameSelection("Chart");
  s.setLayer(0x10002, nullptr);
  s.name = copyOfString("Script");
  MMemoryStream out;
  out.setupWrite(7);
  s.write(&out);
  out.endWrite();
  MFont f;
  f.init("10.Helvetica Bold");
  f.write(&out);
  MFormat fm;
  fm.init();
  fm.write(&out);
  s.free();
  return bytesOf(out);
}

TEST(DamagedStreams, EveryTruncationOfASoundRecord) {
  Bytes sound = soundSelectionRecord();
  // Bytes 1 to 4 hold the offset where the record ends, low byte first: 0x34 0x01 0x00 0x00 gives
  // 308. The cast keeps the top byte from being shifted into the sign bit of an int.
  size_t recordEnd = sound[1] | (sound[2] << 8) | (sound[3] << 16) | (static_cast<size_t>(sound[4]) << 24);
  for (size_t n = 0; n < sound.size(); ++n) {
    ReadStream in(Bytes(sound.begin(), sound.begin() + static_cast<long>(n)));
    EXPECT_EQ(in->setupRead(), n < recordEnd ? 2 : 7) << "cut at " << n;
    // Steps past the five header bytes, so the selection reader also runs on records that
    // setupRead refused.
    in->seek(5);
    MSelection sel;
    sel.init(in.get());
    if (n < recordEnd) {
      EXPECT_EQ(in->isError(), MStream::DAMAGED) << "cut at " << n;
      // After a failed read the counts must be zero, so that free does not walk entries that were
      // never filled.
      EXPECT_EQ(sel.nestedCount, 0);
      EXPECT_EQ(sel.frameCount, 0);
    } else {
      EXPECT_EQ(in->isError(), 0) << "cut at " << n;
    }
    sel.free();
    // A fresh stream is needed because the first one has moved on and may already be in the error
    // state.
    ReadStream again(Bytes(sound.begin(), sound.begin() + static_cast<long>(n)));
    readEverything(again.get());
  }
}

TEST(DamagedStreams, FlippedBytesOfASoundRecord) {
  Bytes sound = soundSelectionRecord();
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = sound;
    int flips = 1 + static_cast<int>(rng() % 4);
    // Flips one to four single bits; two flips may hit the same bit and cancel out.
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    ReadStream in(b);
    if (in->setupRead() == 7) {
      MSelection sel;
      sel.init(in.get());
      sel.free();
    }
    ReadStream again(b);
    readEverything(again.get());
  }
}

TEST(DamagedStreams, RandomBytes) {
  std::mt19937 rng(777);
  for (int round = 0; round < 3000; ++round) {
    // The length runs from 0 to 199, so the empty stream is covered too.
    Bytes b(rng() % 200);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    ReadStream in(b);
    readEverything(in.get());
  }
}

}  // namespace
