// GpiLoadBitmap: bitmap files compiled into this program (bitmaps/program.rc) and into a
// library it loads (bitmaps/library.rc), read back pel by pel.  The pel formulas are those
// that bitmaps/make_bitmaps.py wrote the files with.

#include "GpiTestSupport.h"

#include "pm/dos.h"
#include "pm/res.h"
#include "pm/win.h"

#include <cstring>
#include <functional>

namespace {

using vorn::test::gpi::header;

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

uint32_t mono1(LONG x, LONG y) {
  return (x + 2 * y) % 3 == 0 ? rgb(10, 220, 90) : rgb(200, 30, 40);
}
uint32_t pal4(LONG x, LONG y) {
  uint32_t i = static_cast<uint32_t>((3 * x + 5 * y) % 16);
  return rgb(16 * i, 255 - 16 * i, 8 * i);
}
uint32_t pal8(LONG x, LONG y) {
  uint32_t i = static_cast<uint32_t>((x + y) % 6);
  return rgb(40 * i, 7 * i, 250 - 30 * i);
}
uint32_t rgb24(LONG x, LONG y) {
  return rgb(50 * static_cast<uint32_t>(x), 80 * static_cast<uint32_t>(y) + 10,
             200 - 20 * static_cast<uint32_t>(x));
}
uint32_t lib8(LONG x, LONG y) {
  uint32_t i = static_cast<uint32_t>(40 * x + 100 * y + 7);
  return rgb(i, 255 - i, i / 2);
}

// A memory DC and micro PS to load bitmaps with and read them through.
struct Loader {
  HDC dc = NULLHANDLE;
  HPS ps = NULLHANDLE;
  Loader() {
    dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL sz{0, 0};
    ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  }
  ~Loader() {
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Rows of the bitmap selected in the PS in the given format, bottom row first; the
  // colour table (for 1, 4, 8 bits) goes to table.
  std::vector<uint8_t> bits(LONG cx, LONG cy, USHORT bitCount, std::vector<RGB2>* table = nullptr) {
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2));
    BITMAPINFOHEADER2 h = header(cx, cy, bitCount);
    std::memcpy(info.data(), &h, sizeof h);
    size_t row = ((static_cast<size_t>(bitCount) * cx + 31) / 32) * 4;
    std::vector<uint8_t> out(row * cy);
    EXPECT_EQ(GpiQueryBitmapBits(ps, 0, cy, out.data(), reinterpret_cast<BITMAPINFO2*>(info.data())), cy);
    if (table != nullptr && bitCount <= 8) {
      table->resize(1u << bitCount);
      std::memcpy(table->data(), info.data() + sizeof h, table->size() * sizeof(RGB2));
    }
    return out;
  }

  // Checks the size, the format and every pel (as 24-bit RGB) of a bitmap.
  void expectPels(HBITMAP bm, LONG cx, LONG cy, USHORT bitCount,
                  const std::function<uint32_t(LONG, LONG)>& expected, const std::string& what) {
    BITMAPINFOHEADER p{};
    ASSERT_TRUE(GpiQueryBitmapParameters(bm, &p)) << what;
    EXPECT_EQ(p.cx, cx) << what;
    EXPECT_EQ(p.cy, cy) << what;
    EXPECT_EQ(p.cPlanes, 1) << what;
    EXPECT_EQ(p.cBitCount, bitCount) << what;
    if (p.cx != cx || p.cy != cy) return;
    ASSERT_EQ(GpiSetBitmap(ps, bm), NULLHANDLE) << what;
    std::vector<uint8_t> b = bits(cx, cy, 24);
    size_t row = ((24 * static_cast<size_t>(cx) + 31) / 32) * 4;
    for (LONG y = 0; y < cy; ++y)
      for (LONG x = 0; x < cx; ++x) {
        const uint8_t* q = &b[row * y + 3 * x];
        uint32_t got = rgb(q[2], q[1], q[0]);
        EXPECT_EQ(got, expected(x, y)) << what << " pel (" << x << ", " << y << ")";
      }
    EXPECT_EQ(GpiSetBitmap(ps, NULLHANDLE), bm) << what;
  }
};

struct Case {
  ULONG id;
  LONG cx, cy;
  USHORT bits;
  uint32_t (*pel)(LONG, LONG);
};
const Case kProgramBitmaps[] = {
    {1, 5, 3, 1, mono1},   // full header, 2-entry table
    {4, 5, 3, 4, pal4},    // short header with 3-byte entries
    {8, 5, 3, 8, pal8},    // table of 6 of the 256 possible entries
    {24, 5, 3, 24, rgb24}, // no table
    {124, 5, 3, 24, rgb24},  // the longest header
    {16, 5, 3, 1, mono1},    // the shortest long header
};

TEST(GpiLoadBitmap, EachFormatAtItsNaturalSize) {
  Loader l;
  for (const Case& c : kProgramBitmaps) {
    const std::string what = "bitmap " + std::to_string(c.id);
    HBITMAP bm = GpiLoadBitmap(l.ps, NULLHANDLE, c.id, 0, 0);
    ASSERT_NE(bm, NULLHANDLE) << what << " error " << GpiQueryLastError();
    l.expectPels(bm, c.cx, c.cy, c.bits, c.pel, what);
    EXPECT_TRUE(GpiDeleteBitmap(bm)) << what;
  }
}

TEST(GpiLoadBitmap, IndexedBitmapsKeepTheFileIndicesAndColourTable) {
  Loader l;
  HBITMAP bm = GpiLoadBitmap(l.ps, NULLHANDLE, 8, 0, 0);
  ASSERT_NE(bm, NULLHANDLE);
  ASSERT_EQ(GpiSetBitmap(l.ps, bm), NULLHANDLE);
  std::vector<RGB2> table;
  std::vector<uint8_t> b = l.bits(5, 3, 8, &table);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 5; ++x) EXPECT_EQ(b[8 * y + x], (x + y) % 6) << x << ", " << y;
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(rgb(table[i].bRed, table[i].bGreen, table[i].bBlue), rgb(40 * i, 7 * i, 250 - 30 * i)) << i;
  GpiSetBitmap(l.ps, NULLHANDLE);
  GpiDeleteBitmap(bm);

  bm = GpiLoadBitmap(l.ps, NULLHANDLE, 1, 0, 0);
  ASSERT_NE(bm, NULLHANDLE);
  ASSERT_EQ(GpiSetBitmap(l.ps, bm), NULLHANDLE);
  b = l.bits(5, 3, 1, &table);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 5; ++x)
      EXPECT_EQ((b[4 * y] >> (7 - x)) & 1, (x + 2 * y) % 3 == 0 ? 1 : 0) << x << ", " << y;
  EXPECT_EQ(rgb(table[0].bRed, table[0].bGreen, table[0].bBlue), rgb(200, 30, 40));
  EXPECT_EQ(rgb(table[1].bRed, table[1].bGreen, table[1].bBlue), rgb(10, 220, 90));
  GpiSetBitmap(l.ps, NULLHANDLE);
  GpiDeleteBitmap(bm);
}

TEST(GpiLoadBitmap, StretchesToTheAskedSize) {
  struct Stretch {
    ULONG id;
    LONG width, height;  // asked
    LONG cx, cy;         // natural
    USHORT bits;
    uint32_t (*pel)(LONG, LONG);
  };
  const Stretch cases[] = {
      {24, 10, 6, 5, 3, 24, rgb24},  // doubled both ways
      {24, 10, 0, 5, 3, 24, rgb24},  // only the width; the height stays
      {4, 0, 9, 5, 3, 4, pal4},      // only the height
      {8, 2, 1, 5, 3, 8, pal8},      // shrunk
      {24, 5, 3, 5, 3, 24, rgb24},   // the natural size asked for
  };
  Loader l;
  for (const Stretch& c : cases) {
    const std::string what = "bitmap " + std::to_string(c.id) + " at " + std::to_string(c.width) +
                             " x " + std::to_string(c.height);
    HBITMAP bm = GpiLoadBitmap(l.ps, NULLHANDLE, c.id, c.width, c.height);
    ASSERT_NE(bm, NULLHANDLE) << what << " error " << GpiQueryLastError();
    LONG w = c.width ? c.width : c.cx, h = c.height ? c.height : c.cy;
    // Each pel is the natural pel nearest to its centre.
    auto expected = [&](LONG x, LONG y) {
      return c.pel(static_cast<LONG>((x + 0.5) * c.cx / w), static_cast<LONG>((y + 0.5) * c.cy / h));
    };
    l.expectPels(bm, w, h, c.bits, expected, what);
    GpiDeleteBitmap(bm);
  }
}

TEST(GpiLoadBitmap, FailuresSetTheError) {
  Loader l;
  GpiQueryLastError();
  struct Bad {
    HPS ps;
    ULONG id;
    LONG width, height;
    ERRORID error;
  };
  const Bad cases[] = {
      {l.ps, 2, 0, 0, PMERR_RESOURCE_NOT_FOUND},       // a string of the program, not a bitmap
      {l.ps, 0, 0, 0, PMERR_RESOURCE_NOT_FOUND},
      {l.ps, 70000, 0, 0, PMERR_RESOURCE_NOT_FOUND},
      {l.ps, 24, -1, 0, PMERR_INV_PARAMETER},
      {l.ps, 24, 0, -3, PMERR_INV_PARAMETER},
      {l.ps, 24, 40000, 3, PMERR_INV_BITMAP_DIMENSION},  // stretched beyond the limits
      {l.ps + 999, 24, 0, 0, PMERR_INV_HPS},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(GpiLoadBitmap(c.ps, NULLHANDLE, c.id, c.width, c.height), NULLHANDLE) << c.id;
    EXPECT_EQ(GpiQueryLastError(), c.error) << "id " << c.id << " " << c.width << " x " << c.height;
  }
  char text[32];
  EXPECT_GT(WinLoadString(0, NULLHANDLE, 2, sizeof text, text), 0);
}

// Tables registered by hand hold whatever they were given: the bytes are checked again, and
// a bad file fails without reading past its end.
TEST(GpiLoadBitmap, RefusesABadFileInTablesRegisteredByHand) {
  static const BYTE cutShort[30] = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0};
  static const BYTE noSignature[2] = {'X', 'Y'};
  static const VornResBitmap bitmaps[] = {{900, sizeof cutShort, cutShort},
                                          {901, sizeof noSignature, noSignature}};
  static const VornResTables tables = {VORN_RES_TABLES_VERSION, 0, nullptr, 0, nullptr, 0, nullptr,
                                       2, bitmaps, 0, nullptr, 0, nullptr};
  ASSERT_TRUE(vornResRegister(&tables));
  Loader l;
  for (ULONG id : {900u, 901u}) {
    EXPECT_EQ(GpiLoadBitmap(l.ps, NULLHANDLE, id, 0, 0), NULLHANDLE) << id;
    EXPECT_EQ(GpiQueryLastError(), ERRORID(PMERR_INV_INFO_TABLE)) << id;
  }
  vornResUnregister(&tables);
  EXPECT_EQ(GpiLoadBitmap(l.ps, NULLHANDLE, 900, 0, 0), NULLHANDLE);
  EXPECT_EQ(GpiQueryLastError(), ERRORID(PMERR_RESOURCE_NOT_FOUND));
}

TEST(GpiLoadBitmap, FromALibraryByItsModuleHandle) {
  char failure[256] = "";
  HMODULE lib = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(failure, sizeof failure, VORN_TEST_BITMAPLIB, &lib), ULONG(NO_ERROR)) << failure;
  Loader l;
  HBITMAP bm = GpiLoadBitmap(l.ps, lib, 1, 0, 0);
  ASSERT_NE(bm, NULLHANDLE) << GpiQueryLastError();
  l.expectPels(bm, 3, 2, 8, lib8, "library bitmap 1");
  GpiDeleteBitmap(bm);
  // The same id of the program is the program's own.
  bm = GpiLoadBitmap(l.ps, NULLHANDLE, 1, 0, 0);
  ASSERT_NE(bm, NULLHANDLE);
  l.expectPels(bm, 5, 3, 1, mono1, "program bitmap 1");
  GpiDeleteBitmap(bm);
  // Ids only the program has are not found in the library.
  EXPECT_EQ(GpiLoadBitmap(l.ps, lib, 24, 0, 0), NULLHANDLE);
  EXPECT_EQ(GpiQueryLastError(), ERRORID(PMERR_RESOURCE_NOT_FOUND));
  ASSERT_EQ(DosFreeModule(lib), ULONG(NO_ERROR));
  // Once unloaded, its handle names nothing.
  EXPECT_EQ(GpiLoadBitmap(l.ps, lib, 1, 0, 0), NULLHANDLE);
  EXPECT_EQ(GpiQueryLastError(), ERRORID(PMERR_RESOURCE_NOT_FOUND));
}

}  // namespace
