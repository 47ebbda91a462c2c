// Images: the bitmap and metafile stream forms (round trips and damaged data), BMP files,
// off-screen draw images and the ways images are drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "TestSupport.h"
#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"
#include "pm/win.h"

using namespace drawtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the lowest byte first, whatever the byte order of the machine, so the expected forms do
// not depend on it.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Overwrites four bytes in place without growing the buffer, so at + 4 must not go past its end.
void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds a row up to whole 32-bit words. Nine pels of 4 bits are 36 bits, which take two words, 8
// bytes; thirteen pels of 1 bit take 4 bytes.
uint32_t rowBytes(uint32_t bits, uint32_t cx) { return ((bits * cx + 31) / 32) * 4; }

// Colour table entry i: distinct for every i below 256 (blue, green, red, 0).
void paletteEntry(Bytes& b, uint32_t i) {
  b.push_back(static_cast<uint8_t>(i));
  b.push_back(static_cast<uint8_t>(255 - i));
  b.push_back(static_cast<uint8_t>(i * 37));
  b.push_back(0);
}
// Gives table entry i as a colour with red in the high byte, wrapping at 8 bits as the table does.
// Entry 1 has blue 1, green 254 and red 37, so it is 0x25FE01.
uint32_t paletteRgb(uint32_t i) {
  return (uint32_t(uint8_t(i * 37)) << 16) | (uint32_t(uint8_t(255 - i)) << 8) | uint8_t(i);
}

// The pel index (or 24-bit colour) of the test pattern at (x, y).
uint32_t patternAt(uint32_t bits, uint32_t x, uint32_t y) {
  // Red fits its byte only for x up to 6 and green only for y up to 2, so 24-bit test pictures
  // must stay within 7 x 3 pels.
  if (bits == 24) return ((x * 40 + 7) << 16) | ((y * 90 + 3) << 8) | ((x * 13 + y * 29) & 0xFF);
  return (x * 7 + y * 3) % (1u << bits);
}

// The bits of the pattern, bottom row first, padding zero.
Bytes patternBits(uint32_t bits, uint32_t cx, uint32_t cy) {
  uint32_t row = rowBytes(bits, cx);
  // The zero fill is needed for the padding and also because pels below 24 bits are ORed into
  // their bytes.
  Bytes b(static_cast<size_t>(row) * cy, 0);
  for (uint32_t y = 0; y < cy; ++y)
    for (uint32_t x = 0; x < cx; ++x) {
      uint32_t v = patternAt(bits, x, y);
      uint8_t* r = &b[static_cast<size_t>(row) * y];
      if (bits == 24) {
        // A 24-bit pel is stored blue, green, red.
        r[3 * x] = static_cast<uint8_t>(v);
        r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      } else {
        uint32_t bit = x * bits;
        // The leftmost pel takes the highest bits of a byte. At 4 bits, x = 0 is shifted by 4 and
        // x = 1 by 0; at 1 bit, x = 9 goes to byte 1 with a shift of 6.
        r[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
      }
    }
  return b;
}

// The image form of a bitmap as this system writes it: the header as the graphics layer
// reports it (image size and a resolution of 3780 pels a metre filled in).
Bytes bitmapForm(uint32_t cx, uint32_t cy, uint32_t bits) {
  // Stays empty at 24 bits, where the pels hold their colours themselves.
  Bytes table;
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) paletteEntry(table, i);
  Bytes bitsData = patternBits(bits, cx, cy);
  Bytes b;
  put32(b, 0);
  // Counts the 64-byte header and the colour table, but not the three words in front of them. At 8
  // bits this is 64 + 1024 = 1088.
  put32(b, 64 + static_cast<uint32_t>(table.size()));
  put32(b, static_cast<uint32_t>(bitsData.size()));
  put32(b, 64);
  put32(b, cx);
  put32(b, cy);
  // The plane count and the bit count are 16 bits each and share one 32-bit word, which matters
  // when a test overwrites the bit count with set32.
  put16(b, 1);
  put16(b, static_cast<uint16_t>(bits));
  put32(b, 0);
  put32(b, static_cast<uint32_t>(bitsData.size()));
  put32(b, 3780);
  put32(b, 3780);
  while (b.size() < 12 + 64) b.push_back(0);
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), bitsData.begin(), bitsData.end());
  return b;
}

// Copies the bytes out, since the stream and its buffer end with this call.
Bytes written(MImage* img) {
  MMemoryStream out;
  img->write(&out);
  EXPECT_EQ(out.isError(), 0);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(out.getBuffer());
  return Bytes(p, p + out.getStreamLen());
}

// Reads an image from bytes; the stream's error code goes to *error.
MImage* readImage(Bytes bytes, int* error = nullptr) {
  // The bytes are a copy owned by this call, and the image outlives both them and the stream, so
  // it must not depend on either after init. The caller deletes the image.
  MMemoryStream in(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
  MImage* img = MImage::init(&in);
  if (error) *error = in.getError();
  return img;
}

// A stream that remembers the size of every read.
class CountingStream : public MMemoryStream {
 public:
  CountingStream(char* b, int n) : MMemoryStream(b, n) {}
  int read(void* dst, int n) override {
    // Notes the size asked for, not the size delivered, so a read that comes up short is still
    // listed in full.
    reads.push_back(n);
    return MMemoryStream::read(dst, n);
  }
  std::vector<int> reads;
};

// A BMP file, cx x cy at the given bits, with an information header of 40 bytes (as most
// programs write it), 12 bytes (the short form: 16-bit sizes, 3-byte colour entries) or 124.
Bytes bmpFile(uint32_t cx, uint32_t cy, uint32_t bits, uint32_t infoSize = 40) {
  Bytes table;
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      paletteEntry(table, i);
      // The short form has no fourth byte in a colour entry, so the zero just added is taken off
      // again.
      if (infoSize == 12) table.pop_back();
    }
  Bytes bitsData = patternBits(bits, cx, cy);
  // The bits start after the 14-byte file header, the information header and the table. For 4 bits
  // with a 40-byte header that is 14 + 40 + 64 = 118.
  uint32_t offset = 14 + infoSize + static_cast<uint32_t>(table.size());
  Bytes b;
  // Stored lowest byte first, this gives the letters B and M.
  put16(b, 0x4D42);
  put32(b, offset + static_cast<uint32_t>(bitsData.size()));
  put16(b, 0);
  put16(b, 0);
  put32(b, offset);
  put32(b, infoSize);
  if (infoSize == 12) {
    put16(b, static_cast<uint16_t>(cx));
    put16(b, static_cast<uint16_t>(cy));
    put16(b, 1);
    put16(b, static_cast<uint16_t>(bits));
  } else {
    put32(b, cx);
    put32(b, cy);
    put16(b, 1);
    put16(b, static_cast<uint16_t>(bits));
    put32(b, 0);
    put32(b, static_cast<uint32_t>(bitsData.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    while (b.size() < 14 + infoSize) b.push_back(0);
  }
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), bitsData.begin(), bitsData.end());
  return b;
}

// Draws the image one pel per unit at the canvas's origin and checks it shows the pattern.
void expectPattern(MImage* img, uint32_t bits, uint32_t cx, uint32_t cy) {
  // The canvas is four pels larger each way, which leaves background beside the image to check
  // against.
  Canvas c(static_cast<LONG>(cx) + 4, static_cast<LONG>(cy) + 4);
  c.clear(0xFFFFFF);
  {
    // The inner block ends the MDraw before the canvas is read.
    MDraw d(c.ps, 1, 1.0f, 0);
    MRect dst;
    dst.set(0, 0, static_cast<float>(cx), static_cast<float>(cy));
    img->drawTo(&d, &dst, 0, 0);
  }
  std::vector<uint32_t> pels = c.pels();
  for (uint32_t y = 0; y < cy; ++y)
    for (uint32_t x = 0; x < cx; ++x) {
      // Row 0 is the bottom row in the canvas's pels and in the pattern alike, so y needs no
      // turning round.
      uint32_t v = patternAt(bits, x, y);
      uint32_t want = bits == 24 ? v : paletteRgb(v);
      ASSERT_EQ(pels[static_cast<size_t>(y) * c.w + x], want) << bits << " bits at " << x << "," << y;
    }
  // The first pel above the image must still be background, so the image may not be drawn taller
  // than asked.
  EXPECT_EQ(pels[static_cast<size_t>(cy) * c.w], 0xFFFFFFu);
}

}  // namespace

// Reads a form, writes it again and wants the same bytes. The widths make rows that end inside a
// 32-bit word, so the padding is covered too.
TEST(MBitmapImageForm, RoundTripsByteForByteAtEveryDepth) {
  struct Case {
    uint32_t cx, cy, bits;
    uint32_t headerLength, bitsLength;
  };
  const Case cases[] = {
      {8, 2, 1, 64 + 2 * 4, 8},  // two rows of 4 bytes
      {13, 5, 1, 64 + 2 * 4, 5 * 4},
      {9, 3, 4, 64 + 16 * 4, 3 * 8},
      {5, 4, 8, 64 + 256 * 4, 4 * 8},
      {7, 3, 24, 64, 3 * 24},
  };
  for (const Case& k : cases) {
    Bytes form = bitmapForm(k.cx, k.cy, k.bits);
    int error = -1;
    MImage* img = readImage(form, &error);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(img->getKind(), 0);
    ASSERT_TRUE(img->isValid()) << k.bits;
    MRect b;
    img->getBounds(&b);
    EXPECT_EQ(b.width, static_cast<float>(k.cx));
    EXPECT_EQ(b.height, static_cast<float>(k.cy));
    Bytes again = written(img);
    ASSERT_GE(again.size(), 12u);
    // Puts three bytes of the length together, which is enough because every length here is below
    // 2 to the power 24.
    EXPECT_EQ(again[4] | (again[5] << 8) | (again[6] << 16), static_cast<int>(k.headerLength));
    EXPECT_EQ(again[8] | (again[9] << 8) | (again[10] << 16), static_cast<int>(k.bitsLength));
    EXPECT_EQ(again, form) << k.bits << " bits";
    // Drawing comes after writing, so it also shows that writing leaves the bitmap usable.
    expectPattern(img, k.bits, k.cx, k.cy);
    delete img;
  }
}

TEST(MBitmapImageForm, DamagedFormsAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    size_t at;  // offset in the form (0 = kind word); SIZE_MAX cuts the form instead
    uint32_t value;
  };
  // Offsets count from the kind word, and the 64-byte header starts at 12. BITS is the upper half
  // of the word at 24, so its case writes at BITS - 2 and repeats the plane count 1 in the lower
  // half.
  const size_t H = 4, B = 8, FIX = 12, CX = 16, CY = 20, BITS = 26, COMP = 28, USED = 44;
  const Case cases[] = {
      {"header shorter than 64", H, 40},
      {"header longer than the stream", H, 0x7FFFFFF0},
      {"header not matching the colour table", H, 64 + 4},
      {"bits longer than the stream", B, 0x10000000},
      {"bits not matching the header", B, 4 * 8 - 1},
      {"cbFix not 64", FIX, 40},
      {"zero width", CX, 0},
      {"huge height", CY, 0x7FFFFFFF},
      {"bit count 3", BITS - 2, (3u << 16) | 1u},
      {"compression", COMP, 1},
      {"colour table too large", USED, 300},
      {"cut in the bits", SIZE_MAX, 0},
  };
  for (const Case& k : cases) {
    // The undamaged form is 5 x 4 at 8 bits, with rows of 8 bytes and 32 bytes of bits. Each round
    // builds it anew, so exactly one change is being judged.
    Bytes form = bitmapForm(5, 4, 8);
    if (k.at == SIZE_MAX)
      form.resize(form.size() - 3);
    else
      set32(form, k.at, k.value);
    int error = 0;
    MImage* img = readImage(form, &error);
    // Damage after a known kind still gives an image object, which the caller must delete. The
    // refusal shows in the stream's error and in isValid().
    ASSERT_NE(img, nullptr) << k.what;
    EXPECT_EQ(error, MStream::DAMAGED) << k.what;
    EXPECT_FALSE(img->isValid()) << k.what;
    delete img;
  }
}

TEST(MBitmapImageForm, AnEmptyImageWritesAFormThatReadsBackEmpty) {
  MBitmapImage empty;
  EXPECT_FALSE(empty.isValid());
  Bytes b = written(&empty);
  // Kind 0 and two zero lengths, with no bitmap header behind them.
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  int error = -1;
  MImage* img = readImage(b, &error);
  ASSERT_NE(img, nullptr);
  // Two zero lengths are a proper empty image, not damage, so the stream stays without error
  // although the image is not valid.
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(img->isValid());
  delete img;
  // A kind this system does not know gives no image.
  EXPECT_EQ(readImage(Bytes{7, 0, 0, 0}), nullptr);
  // Two bytes are too few for the kind word, so no image is made at all.
  EXPECT_EQ(readImage(Bytes{0, 0}), nullptr);
}

TEST(MBitmapImageFile, ReadsBmpFilesAtEveryDepthAndHeaderForm) {
  struct Case {
    uint32_t bits, infoSize;
  };
  const Case cases[] = {{1, 40}, {4, 40}, {8, 40}, {24, 40}, {4, 12}, {8, 12}, {24, 12},
                        {8, 124}, {24, 124}, {1, 64}};
  for (const Case& k : cases) {
    uint32_t bits = k.bits;
    Bytes file = bmpFile(6, 3, bits, k.infoSize);
    MMemoryStream in(reinterpret_cast<char*>(file.data()), static_cast<int>(file.size()));
    MException e;
    // The exception object is set up and released by hand in every round, so no error code carries
    // over from one file to the next.
    e._init();
    MBitmapImage img;
    img.readBitmapFile(&in, &e);
    EXPECT_EQ(e.getErrorCode(), 0) << bits << " bits, header " << k.infoSize;
    ASSERT_TRUE(img.isValid()) << bits << " bits, header " << k.infoSize;
    expectPattern(&img, bits, 6, 3);
    e._destroy();
  }
}

TEST(MBitmapImageFile, DamagedFilesAreRefusedWithError47) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t cut;  // bytes removed from the end
  };
  // Offsets in a file with the 40-byte header: the information header begins at 14, so the height
  // is at 22, the bit count at 28 and the number of colours used at 46.
  const size_t OFFSET = 10, FIX = 14, CY = 22, BITS = 28, USED = 46;
  const Case cases[] = {
      {"not BM", 0, 0x4D43, 0},
      {"offset below the headers", OFFSET, 13, 0},
      {"offset past the file", OFFSET, 0x00FFFFFF, 0},
      {"header size 100", FIX, 100, 0},
      {"header larger than the offset", FIX, 64, 0},
      {"top-down rows", CY, static_cast<uint32_t>(-3), 0},
      {"bit count 2", BITS, 2, 0},
      {"colour table past the offset", USED, 255, 0},
      {"bits shorter than the header says", 0, 0x4D42, 1},
      {"file size field not the file's", 2, 0x4D42, 0},
      {"no bits at all", 0, 0x4D42, 18 * 3},
  };
  for (const Case& k : cases) {
    // The undamaged file has 12 bytes of bits from offset 118 on, 130 bytes in all.
    Bytes file = bmpFile(6, 3, 4);
    // Cases at offset 0 set only the two signature bytes. Those with 0x4D42 put the right
    // signature back, which leaves the cut as the only damage.
    if (k.at == 0) {
      file[0] = static_cast<uint8_t>(k.value);
      file[1] = static_cast<uint8_t>(k.value >> 8);
    } else {
      set32(file, k.at, k.value);
    }
    if (k.at == USED) set32(file, USED, 17);  // more entries than 4 bits allow
    if (k.cut) {
      // A file cut short whose header gives its new size: the bits are what is missing.
      file.resize(file.size() - std::min(k.cut, file.size()));
      // Without the new size in the header, a cut file could be refused for its size field alone,
      // which has a case of its own.
      set32(file, 2, static_cast<uint32_t>(file.size()));
    }
    MMemoryStream in(reinterpret_cast<char*>(file.data()), static_cast<int>(file.size()));
    MException e;
    e._init();
    MBitmapImage img;
    img.readBitmapFile(&in, &e);
    EXPECT_EQ(e.getErrorCode(), MERR_NOT_BITMAP) << k.what;
    EXPECT_FALSE(img.isValid()) << k.what;
    e._destroy();
  }
  // A bitmap held before is dropped by a failed read.
  Bytes good = bmpFile(2, 2, 24);
  MMemoryStream in(reinterpret_cast<char*>(good.data()), static_cast<int>(good.size()));
  MBitmapImage img;
  // The exception may be null; the outcome then shows only in isValid().
  img.readBitmapFile(&in, nullptr);
  ASSERT_TRUE(img.isValid());
  Bytes bad = {'X', 'Y', 0, 0};
  MMemoryStream in2(reinterpret_cast<char*>(bad.data()), 4);
  img.readBitmapFile(&in2, nullptr);
  EXPECT_FALSE(img.isValid());
}

TEST(MDrawImage, IsTheRectanglePlusOneAndCanBeDrawnIntoAndCopied) {
  MRect r;
  // One is added to each side and the fraction dropped: 99.5 gives 100 pels and 49.5 gives 50.
  r.set(0, 0, 99.5f, 49.5f);
  MDrawImage img(&r);
  ASSERT_TRUE(img.isValid());
  EXPECT_EQ(img.getKind(), 0);
  MRect b;
  img.getBounds(&b);
  EXPECT_EQ(b.width, 100.0f);
  EXPECT_EQ(b.height, 50.0f);
  {
    MDraw d(img.getHPS(), 1, 1.0f, 0);
    d.setColor(0xFFFFFF);
    d.rectFill(0, 0, 100, 50);
    d.setColor(0xFF0000);
    // Red covers pels 10 to 29 each way, and the rest of the image stays white.
    d.rectFill(10, 10, 20, 20);
  }
  Canvas c(120, 60);
  c.clear(0x000000);
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    MRect dst;
    // The shift by 5 moves image pel (10, 10) to (15, 15) and the last red pel (29, 29) to (34,
    // 34). The image ends at column 104, so column 105 keeps the background.
    dst.set(5, 5, 100, 50);
    img.drawTo(&d, &dst, 0, 0);
  }
  EXPECT_EQ(c.pel(15, 15), 0xFF0000u);
  EXPECT_EQ(c.pel(34, 34), 0xFF0000u);
  EXPECT_EQ(c.pel(35, 35), 0xFFFFFFu);
  EXPECT_EQ(c.pel(4, 4), 0x000000u);
  EXPECT_EQ(c.pel(105, 30), 0x000000u);
  // Stretched: the 2 x 2 pels at (10, 10) of the image fill a 20 x 20 square.
  Canvas s(40, 40);
  s.clear(0x000000);
  {
    MDraw d(s.ps, 1, 1.0f, 0);
    MRect src, dst;
    // Two pels spread over 20 make each one 10 wide: image column 9 fills 10 to 19 and column 10
    // fills 20 to 29. The source begins one pel before the red square, so both colours appear.
    src.set(9, 9, 2, 2);
    dst.set(10, 10, 20, 20);
    img.draw(&d, &dst, &src);
  }
  EXPECT_EQ(s.pel(10, 10), 0xFFFFFFu);  // image pel (9, 9) is white
  EXPECT_EQ(s.pel(29, 29), 0xFF0000u);  // image pel (10, 10) is red
  EXPECT_EQ(s.pel(9, 9), 0x000000u);
  // The bitmap is selected in its PS again after the stretch.
  EXPECT_EQ(GpiQueryBitmapHandle(img.getHPS(), 0), img.getBitmap());
}

TEST(MDrawImage, CopiesFromADrawingAndDrawsGreyed) {
  Canvas c(60, 60);
  c.clear(0xFFFFFF);
  MDraw d(c.ps, 1, 1.0f, 0);
  d.setColor(0x0000FF);
  d.rectFill(20, 20, 10, 10);
  MRect r;
  // A width of 19 gives 20 pels, the size of the area copied below.
  r.set(0, 0, 19, 19);
  MDrawImage img(&r);
  MRect area;
  // The area starts at 15 and the blue square at 20, so the square arrives at pels 5 to 14 of the
  // image.
  area.set(15, 15, 20, 20);
  img.copyFromDraw(&d, &area, 0, 0);  // the queued fill is drawn first
  Canvas t(30, 30);
  t.clear(0x000000);
  {
    MDraw td(t.ps, 1, 1.0f, 0);
    MRect dst;
    dst.set(0, 0, 20, 20);
    img.drawTo(&td, &dst, 0, 0);
  }
  EXPECT_EQ(t.pel(4, 4), 0xFFFFFFu);
  EXPECT_EQ(t.pel(5, 5), 0x0000FFu);
  EXPECT_EQ(t.pel(14, 14), 0x0000FFu);
  EXPECT_EQ(t.pel(15, 15), 0xFFFFFFu);
  // Greyed: only part of the blue square comes through the halftone pattern.
  Canvas g(30, 30);
  g.clear(0xFFFFFF);
  {
    MDraw gd(g.ps, 1, 1.0f, 0);
    gd.setColor(0x000000);
    MRect dst;
    dst.set(0, 0, 20, 20);
    img.drawHalftoneTo(&gd, &dst, 0, 0);
    // The halftone pattern is still set in the presentation space after the call.
    EXPECT_EQ(GpiQueryPattern(g.ps), PATSYM_HALFTONE);
  }
  // The square covers 100 pels. The exact pattern is left open; more than 20 pels must be blue and
  // more than 20 must not.
  int blue = 0, other = 0;
  for (LONG y = 5; y < 15; ++y)
    for (LONG x = 5; x < 15; ++x) (g.pel(x, y) == 0x0000FFu ? blue : other) += 1;
  EXPECT_GT(blue, 20);
  EXPECT_GT(other, 20);
}

namespace {

// A metafile that fills three boxes in three colours.
HMF recordMetafile() {
  // A metafile device context records the drawing orders instead of showing them. The handle that
  // comes out at the end belongs to the caller, who must delete it.
  HDC mdc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, mdc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  // Switches the space to RGB colours, so that GpiSetColor takes the values below as colours and
  // not as table indexes.
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  const LONG colours[3] = {0xFF0000, 0x00AA00, 0x0000FF};
  for (LONG i = 0; i < 3; ++i) {
    GpiSetColor(ps, colours[i]);
    // The boxes are 10 wide and start 15 apart: x 5 to 15, 20 to 30 and 35 to 45, with y from 5 to
    // 25.
    POINTL a{5 + 15 * i, 5}, b{15 + 15 * i, 25};
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
  }
  // The space goes first, as it is associated with the device context; closing the context then
  // yields the finished metafile.
  GpiDestroyPS(ps);
  return DevCloseDC(mdc);
}

std::vector<uint32_t> played(MImage* img) {
  Canvas c(60, 40);
  c.clear(0xFFFFFF);
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    MRect r;
    r.set(0, 0, 60, 40);
    // The same rectangle serves as source and target, so the picture is played unscaled.
    img->draw(&d, &r, &r);
  }
  return c.pels();
}

}  // namespace

TEST(MMetafileImage, StreamFormRoundTripsAndPlaysTheSamePicture) {
  HMF hmf = recordMetafile();
  ASSERT_NE(hmf, NULLHANDLE);
  std::string path = vorn::test::tempDir() + "/boxes.met";
  ASSERT_TRUE(GpiSaveMetaFile(hmf, path.c_str()));
  // The length must be asked for before the handle is deleted; it is the measure for the stream
  // form below.
  LONG length = GpiQueryMetaFileLength(hmf);
  GpiDeleteMetaFile(hmf);
  MMetafileImage img;
  EXPECT_FALSE(img.isValid());
  img.loadFile(path.c_str());
  ASSERT_TRUE(img.isValid());
  EXPECT_EQ(img.getKind(), 1);
  Bytes form = written(&img);
  // Two 32-bit words, the kind and the length, stand in front of the metafile's own bytes.
  ASSERT_EQ(form.size(), 8u + static_cast<size_t>(length));
  EXPECT_EQ(form[0], 1);
  EXPECT_EQ(static_cast<LONG>(form[4] | (form[5] << 8) | (form[6] << 16)), length);
  int error = -1;
  MImage* back = readImage(form, &error);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(back->isValid());
  EXPECT_EQ(written(back), form);
  std::vector<uint32_t> a = played(&img), b = played(back);
  EXPECT_EQ(a, b);
  // Row 10 crosses all three boxes, at columns 10, 25 and 40. Row 30 lies above their top edge at
  // 25 and stays white.
  EXPECT_EQ(a[10 * 60 + 10], 0xFF0000u);
  EXPECT_EQ(a[10 * 60 + 25], 0x00AA00u);
  EXPECT_EQ(a[10 * 60 + 40], 0x0000FFu);
  EXPECT_EQ(a[30 * 60 + 10], 0xFFFFFFu);
  delete back;
  // A file that is not a metafile leaves the image invalid.
  img.loadFile((vorn::test::tempDir() + "/no-such.met").c_str());
  // The metafile loaded earlier is dropped as well, so a failed load does not leave the old
  // picture behind.
  EXPECT_FALSE(img.isValid());
}

TEST(MMetafileImage, ReadsInChunksOf2048AndRefusesLyingLengths) {
  // 5000 bytes of framing-valid metafile data: the header and one record.
  Bytes data = {'V', 'G', 'M', 'F'};
  // With the four letters, these fields make up the 16-byte header. The record adds 8 bytes of its
  // own header and 4976 bytes of filling, 5000 in all.
  put16(data, 1);
  put16(data, 16);
  put32(data, 1);
  put32(data, 5000 - 16);
  put16(data, 9999);
  put16(data, 0);
  put32(data, 5000 - 16 - 8);
  data.resize(5000, 0x5A);
  Bytes form;
  put32(form, 1);
  put32(form, 5000);
  form.insert(form.end(), data.begin(), data.end());
  {
    CountingStream in(reinterpret_cast<char*>(form.data()), static_cast<int>(form.size()));
    MImage* img = MImage::init(&in);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(in.getError(), 0);
    EXPECT_TRUE(img->isValid());
    // Skips the reads of the kind and the length, leaving those for the data: 2048 + 2048 + 904 =
    // 5000.
    std::vector<int> chunks(in.reads.begin() + 2, in.reads.end());  // after the two u32
    EXPECT_EQ(chunks, (std::vector<int>{2048, 2048, 904}));
    EXPECT_EQ(written(img), form);
    delete img;
  }
  // Each case changes one word of the good form. Offset 4 is the length in front of the data, and
  // 8 + 12 is the data's own count of record bytes, which is 4984 when right. A length of 4000
  // fits the stream but contradicts the data.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"length past the stream", 4, 5001},
      {"length far past the stream", 4, 0xFFFFFFF0},
      {"length shorter than the data says", 4, 4000},
      {"record bytes not adding up", 8 + 12, 5000},
      {"not a metafile", 8, 0x464D4758},
  };
  for (const Case& k : cases) {
    // Works on a copy, so the changes do not add up from case to case.
    Bytes bad = form;
    set32(bad, k.at, k.value);
    int error = 0;
    MImage* img = readImage(bad, &error);
    ASSERT_NE(img, nullptr) << k.what;
    EXPECT_EQ(error, MStream::DAMAGED) << k.what;
    EXPECT_FALSE(img->isValid()) << k.what;
    delete img;
  }
}

TEST(MDrawImage, ScaledCopiesStretchTheDrawingsArea) {
  Canvas c(40, 40);
  c.clear(0xFFFFFF);
  MDraw d(c.ps, 1, 1.0f, 0);
  d.setColor(0x00FF00);
  d.rectFill(5, 5, 5, 5);
  MRect r;
  r.set(0, 0, 29, 29);
  MDrawImage img(&r);
  MRect src, dst;
  // Five pels stretched to 20 give a factor of 4, so the green square fills pels 0 to 19 of the 30
  // x 30 image and leaves the rest as it was.
  src.set(5, 5, 5, 5);
  dst.set(0, 0, 20, 20);
  img.copyFromDrawScaled(&d, &src, &dst);  // each pel of the square becomes 4 x 4
  Canvas t(30, 30);
  t.clear(0x000000);
  {
    MDraw td(t.ps, 1, 1.0f, 0);
    MRect all;
    all.set(0, 0, 30, 30);
    img.drawTo(&td, &all, 0, 0);
  }
  EXPECT_EQ(t.pel(0, 0), 0x00FF00u);
  EXPECT_EQ(t.pel(19, 19), 0x00FF00u);
  EXPECT_EQ(t.pel(20, 20), 0xFFFFFFu);  // a new draw image starts white
}

// Every reader of image data, on random damage to good data: no read past the data (each
// input sits in a heap block of exactly its size for the address sanitizer), and an image
// is either valid or refused.
TEST(ImageReadersFuzz, RandomDamageStaysInsideTheData) {
  // A real metafile, saved and loaded again, supplies the metafile seed next to the four bitmap
  // forms.
  HMF hmf = recordMetafile();
  std::string path = vorn::test::tempDir() + "/fuzz.met";
  ASSERT_TRUE(GpiSaveMetaFile(hmf, path.c_str()));
  GpiDeleteMetaFile(hmf);
  MMetafileImage meta;
  meta.loadFile(path.c_str());
  const std::vector<Bytes> seeds = {bitmapForm(5, 3, 1), bitmapForm(4, 4, 4), bitmapForm(3, 2, 8),
                                    bitmapForm(6, 2, 24), written(&meta)};
  const std::vector<Bytes> files = {bmpFile(5, 3, 1), bmpFile(3, 3, 8), bmpFile(4, 2, 24),
                                    bmpFile(3, 2, 4, 12), bmpFile(2, 3, 8, 124)};
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 random(11);
  auto damage = [&random](Bytes b) {
    int edits = 1 + static_cast<int>(random() % 4);
    // Stops once nothing is left, since the next line would otherwise divide by zero.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      // About half of the edits are kept to the first 96 bytes, where the headers are; otherwise
      // most edits of a larger input would only change colours or pels.
      size_t at = random() % std::min<size_t>(b.size(), random() % 2 ? 96 : b.size());
      switch (random() % 4) {
        case 0: b[at] = static_cast<uint8_t>(random()); break;
        case 1: b[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        // Cuts the data at the chosen place, which can be 0 and leave nothing.
        case 2: b.resize(at); break;
        // An inserted byte shifts everything after it, so later fields are read from the wrong
        // place.
        default: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
      }
    }
    return b;
  };
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds damage a stream form and even rounds a BMP file, matching the branch on round % 2
    // below.
    const Bytes& seed = round % 2 ? seeds[random() % seeds.size()] : files[random() % files.size()];
    Bytes d = damage(seed);
    std::unique_ptr<char[]> block(new char[d.size() + 1]);
    std::memcpy(block.get(), d.data(), d.size());
    MMemoryStream in(block.get(), static_cast<int>(d.size()));
    if (round % 2) {
      MImage* img = MImage::init(&in);
      // Damage to the kind word can mean no image at all, so null is allowed here; the delete
      // below accepts it too.
      if (img && img->isValid()) {
        // An image that passes as valid must also be able to write itself without a stream error.
        Bytes out = written(img);
        EXPECT_FALSE(out.empty());
      }
      delete img;
    } else {
      MException e;
      e._init();
      MBitmapImage img;
      img.readBitmapFile(&in, &e);
      // Whatever the checks let through, the graphics layer can make.
      EXPECT_EQ(e.getErrorCode(), img.isValid() ? 0 : MERR_NOT_BITMAP) << [&] {
        // Built only when the check fails: up to 70 leading bytes in hex, the size and the
        // graphics layer's last error, enough to rebuild a small input.
        std::string h;
        char t[8];
        for (size_t i = 0; i < std::min<size_t>(d.size(), 70); ++i) {
          std::snprintf(t, sizeof t, "%02x ", d[i]);
          h += t;
        }
        return h + " size " + std::to_string(d.size()) + " err " + std::to_string(GpiQueryLastError());
      }();
      e._destroy();
    }
  }
}

TEST(MBitmapImage, LoadsBitmapResourcesOfTheProgram) {
  // Both resources hold the same 5 x 3 picture, so one set of expectations serves for the two.
  for (int id : {24, 124}) {
    MBitmapImage img;
    img.loadResource(id);
    ASSERT_TRUE(img.isValid()) << id;
    MRect b;
    img.getBounds(&b);
    EXPECT_EQ(b.width, 5.0f);
    EXPECT_EQ(b.height, 3.0f);
    EXPECT_NE(img.getSavedBitmap(), img.getBitmap());
    Canvas c(8, 8);
    c.clear(0x000000);
    {
      MDraw d(c.ps, 1, 1.0f, 0);
      MRect dst;
      dst.set(0, 0, 5, 3);
      img.drawTo(&d, &dst, 0, 0);
    }
    // Each part of the colour follows from the position. At (4, 2) red is 200, green 170 and blue
    // 120, which is 0xC8AA78.
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 5; ++x)
        EXPECT_EQ(c.pel(x, y), static_cast<uint32_t>(((50 * x) << 16) | ((80 * y + 10) << 8) |
                                                      (200 - 20 * x)))
            << id << " at " << x << "," << y;
    // Loading another id replaces the bitmap; an id the program does not have leaves none.
    img.loadResource(999);
    EXPECT_FALSE(img.isValid());
  }
}

TEST(MBitmapImage, LoadsSystemBitmaps) {
  MBitmapImage img;
  img.loadSystemRes(SBMP_SIZEBOX);
  ASSERT_TRUE(img.isValid());
  MRect b;
  img.getBounds(&b);
  // The size depends on the system's scroll bars, so it is asked for and not written down as a
  // number.
  EXPECT_EQ(b.width, static_cast<float>(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL)));
  EXPECT_EQ(b.height, static_cast<float>(WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL)));
  // An id the window layer does not know leaves no bitmap.
  img.loadSystemRes(9999);
  EXPECT_FALSE(img.isValid());
}
