// A reference scene compared with a reviewed picture, and metafiles: recorded, turned into
// bytes, read back and played must draw what direct drawing draws; damaged bytes are refused.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "GpiTestSupport.h"
#include "TestSupport.h"

using vorn::test::gpi::Canvas;

namespace {

constexpr LONG kW = 200, kH = 150;

void font(HPS ps, const char* face, LONG id, LONG size) {
  FATTRS f{};
  f.usRecordLength = sizeof f;
  std::strncpy(f.szFacename, face, FACESIZE - 1);
  f.usCodePage = 850;
  f.fsFontUse = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE;
  GpiCreateLogFont(ps, nullptr, id, &f);
  GpiSetCharSet(ps, id);
  SIZEF box{MAKEFIXED(size, 0), MAKEFIXED(size, 0)};
  GpiSetCharBox(ps, &box);
}

// Lines, polygons, arcs, a thick stroked path and clipped text in two fonts.
void drawScene(HPS ps) {
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  // Background and a frame.
  GpiSetColor(ps, 0xF0F0E0);
  POINTL o{0, 0}, e{kW - 1, kH - 1};
  GpiMove(ps, &o);
  GpiBox(ps, DRO_FILL, &e, 0, 0);
  GpiSetColor(ps, 0x000000);
  GpiBox(ps, DRO_OUTLINE, &e, 0, 0);
  // A fan of lines.
  GpiSetColor(ps, 0x0000C0);
  for (LONG i = 0; i < 8; ++i) {
    POINTL a{10, 10}, b{10 + i * 10, 70 - i * 8};
    GpiMove(ps, &a);
    GpiLine(ps, &b);
  }
  // Two polygons in one call, winding, exclusive.
  GpiSetColor(ps, 0xC00000);
  POINTL start{100, 10};
  POINTL p1[] = {{140, 10}, {120, 50}};
  POINTL p2[] = {{150, 10}, {190, 10}, {190, 40}, {150, 40}};
  POLYGON pg[] = {{2, p1}, {4, p2}};
  GpiMove(ps, &start);
  GpiPolygons(ps, 2, pg, POLYGON_WINDING, POLYGON_EXCL);
  // Halftone box.
  GpiSetPattern(ps, PATSYM_HALFTONE);
  GpiSetColor(ps, 0x008000);
  POINTL h0{150, 45}, h1{190, 60};
  GpiMove(ps, &h0);
  GpiBox(ps, DRO_FILL, &h1, 0, 0);
  GpiSetPattern(ps, PATSYM_SOLID);
  // Arcs: a filled ellipse and a partial arc.
  ARCPARAMS ap{30, 15, 0, 0};
  GpiSetArcParams(ps, &ap);
  GpiSetColor(ps, 0x806000);
  POINTL c{60, 110};
  GpiMove(ps, &c);
  GpiFullArc(ps, DRO_OUTLINEFILL, MAKEFIXED(1, 0));
  ARCPARAMS round{1, 1, 0, 0};
  GpiSetArcParams(ps, &round);
  GpiSetColor(ps, 0x000000);
  POINTL pc{150, 100};
  GpiMove(ps, &pc);
  GpiPartialArc(ps, &pc, MAKEFIXED(25, 0), MAKEFIXED(30, 0), MAKEFIXED(240, 0));
  // A thick stroked path with round joins.
  GpiSetColor(ps, 0x6000A0);
  GpiSetLineWidthGeom(ps, 7);
  GpiSetLineJoin(ps, LINEJOIN_ROUND);
  GpiSetLineEnd(ps, LINEEND_ROUND);
  POINTL z0{20, 80}, z[] = {{50, 95}, {80, 80}, {95, 140}};
  GpiBeginPath(ps, 1);
  GpiMove(ps, &z0);
  GpiPolyLine(ps, 3, z);
  GpiEndPath(ps);
  GpiStrokePath(ps, 1, 0);
  // Clipped text in two fonts.
  GpiSavePS(ps);
  RECTL clip{100, 60, 190, 90};
  GpiIntersectClipRectangle(ps, &clip);
  GpiSetColor(ps, 0x000000);
  font(ps, "Helvetica", 1, 16);
  POINTL t1{95, 75};
  GpiCharStringAt(ps, &t1, 14, const_cast<char*>("Helvetica text"));
  font(ps, "Times New Roman", 2, 14);
  GpiSetColor(ps, 0x800000);
  POINTL t2{105, 62};
  GpiCharStringAt(ps, &t2, 13, const_cast<char*>("Times \x9C 12.50"));
  GpiRestorePS(ps, -1);
  // A marker row.
  GpiSetMarker(ps, MARKSYM_DIAMOND);
  GpiSetColor(ps, 0x0080FF);
  POINTL marks[] = {{110, 135}, {130, 135}, {150, 135}};
  GpiPolyMarker(ps, 3, marks);
  GpiSetCharSet(ps, 0);
  GpiDeleteSetId(ps, LCID_ALL);
}

// Pels of a PNG, bottom row first, 0xRRGGBB.
std::vector<uint32_t> readPng(const std::string& path, int* w, int* h) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  std::vector<uint32_t> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    *w = cairo_image_surface_get_width(s);
    *h = cairo_image_surface_get_height(s);
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = *h - 1; y >= 0; --y)
      for (int x = 0; x < *w; ++x) out.push_back(reinterpret_cast<const uint32_t*>(d + y * stride)[x] & 0xFFFFFF);
  }
  cairo_surface_destroy(s);
  return out;
}

void writePng(const std::vector<uint32_t>& pels, int w, int h, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(d + (h - 1 - y) * stride)[x] = 0xFF000000u | pels[y * w + x];
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

TEST(GpiScene, MatchesTheReviewedReferencePicture) {
  Canvas c(kW, kH);
  drawScene(c.ps);
  std::vector<uint32_t> got = c.pels();
  std::string ref = vorn::test::sourcePath("platform/gpi/scene-reference.png");
  if (getenv("VORN_WRITE_REFERENCE")) writePng(got, kW, kH, ref);
  int w = 0, h = 0;
  std::vector<uint32_t> want = readPng(ref, &w, &h);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  // Tolerance: shapes are drawn without anti-aliasing and must agree exactly except along
  // glyph edges, where rasteriser versions may differ: at most 1% of the pels may differ, by
  // at most 96 in a channel, and no pel may differ by more.
  int differing = 0;
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    int d = 0;
    for (int sh : {0, 8, 16})
      d = std::max(d, std::abs(int((got[i] >> sh) & 0xFF) - int((want[i] >> sh) & 0xFF)));
    if (d > 0) ++differing;
    worst = std::max(worst, d);
  }
  if (differing > 0) writePng(got, kW, kH, vorn::test::tempDir() + "/scene-got.png");
  EXPECT_LE(differing, kW * kH / 100);
  EXPECT_LE(worst, 96);
}

// Records the scene on a metafile DC and returns its handle.
HMF recordScene() {
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  drawScene(ps);
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  return DevCloseDC(dc);
}

// Bytes are moved in chunks, as the picture stream does it.
constexpr LONG kChunk = 256;

std::vector<uint8_t> bytesOf(HMF mf) {
  LONG len = GpiQueryMetaFileLength(mf);
  std::vector<uint8_t> b(len);
  for (LONG off = 0; off < len; off += kChunk)
    EXPECT_TRUE(GpiQueryMetaFileBits(mf, off, std::min<LONG>(kChunk, len - off), b.data() + off));
  return b;
}

HMF metafileFrom(const std::vector<uint8_t>& b) {
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  HMF mf = DevCloseDC(dc);  // an empty metafile to receive the bytes
  for (size_t off = 0; off < b.size(); off += kChunk)
    EXPECT_TRUE(GpiSetMetaFileBits(mf, static_cast<LONG>(off), static_cast<LONG>(std::min<size_t>(kChunk, b.size() - off)),
                                   const_cast<uint8_t*>(b.data() + off)));
  return mf;
}

LONG play(HPS ps, HMF mf) {
  LONG opts[PMF_OPTIONS_COUNT] = {0};
  opts[PMF_SUPPRESS] = SUP_NOSUPPRESS;
  LONG segs = 0;
  return GpiPlayMetaFile(ps, mf, PMF_OPTIONS_COUNT, opts, &segs, 0, nullptr);
}

TEST(GpiMetafile, RecordedBytesPlayedBackDrawTheSameAsDirectDrawing) {
  Canvas direct(kW, kH), played(kW, kH);
  drawScene(direct.ps);
  HMF mf = recordScene();
  ASSERT_NE(mf, NULLHANDLE);
  std::vector<uint8_t> bytes = bytesOf(mf);
  ASSERT_GT(bytes.size(), size_t(kChunk) * 3);  // moved in several chunks
  EXPECT_EQ(std::memcmp(bytes.data(), "VGMF", 4), 0);
  HMF copy = metafileFrom(bytes);
  EXPECT_EQ(GpiQueryMetaFileLength(copy), LONG(bytes.size()));
  ASSERT_EQ(play(played.ps, copy), GPI_OK);
  EXPECT_EQ(played.pels(), direct.pels());

  // The player's state is as before: colour, transform and fonts untouched.
  EXPECT_EQ(GpiQueryCharSet(played.ps), LCID_DEFAULT);
  EXPECT_EQ(GpiQueryColor(played.ps), CLR_DEFAULT);

  // Played under a translation, the picture moves with it.
  Canvas moved(kW + 20, kH + 10);
  MATRIXLF t{65536, 0, 0, 0, 65536, 0, 20, 10, 1};
  GpiSetModelTransformMatrix(moved.ps, 9, &t, TRANSFORM_REPLACE);
  ASSERT_EQ(play(moved.ps, copy), GPI_OK);
  EXPECT_EQ(moved.pel(20 + 10, 10 + 10), direct.pel(10, 10));
  EXPECT_EQ(moved.pel(20 + 160, 10 + 20), direct.pel(160, 20));

  // Through a file.
  std::string file = vorn::test::tempDir() + "/scene.met";
  ASSERT_TRUE(GpiSaveMetaFile(mf, file.c_str()));
  HMF loaded = GpiLoadMetaFile(0, file.c_str());
  ASSERT_NE(loaded, NULLHANDLE);
  EXPECT_EQ(bytesOf(loaded), bytes);
  // A suppressed play draws nothing.
  Canvas none(kW, kH);
  LONG opts[PMF_OPTIONS_COUNT] = {0};
  opts[PMF_SUPPRESS] = SUP_SUPPRESS;
  EXPECT_EQ(GpiPlayMetaFile(none.ps, loaded, PMF_OPTIONS_COUNT, opts, nullptr, 0, nullptr), GPI_OK);
  EXPECT_EQ(none.pel(100, 75), 0xFFFFFFu);
  EXPECT_TRUE(GpiDeleteMetaFile(loaded));
  EXPECT_TRUE(GpiDeleteMetaFile(copy));
  EXPECT_TRUE(GpiDeleteMetaFile(mf));
  EXPECT_EQ(GpiQueryMetaFileLength(mf), GPI_ALTERROR);
}

TEST(GpiMetafile, BlitsIntoAMetafileAreKept) {
  Canvas src(4, 4), direct(16, 16), played(16, 16);
  src.clear(0x00FF00);
  POINTL p[] = {{2, 2}, {6, 6}, {0, 0}};
  GpiBitBlt(direct.ps, src.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE);
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_EQ(GpiBitBlt(ps, src.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(GpiBitBlt(ps, src.ps, 3, p, ROP_SRCINVERT, BBO_IGNORE), GPI_ERROR);  // reads the target
  GpiDestroyPS(ps);
  HMF mf = DevCloseDC(dc);
  ASSERT_EQ(play(played.ps, mf), GPI_OK);
  EXPECT_EQ(played.pels(), direct.pels());
  EXPECT_EQ(played.pel(3, 3), 0x00FF00u);
  GpiDeleteMetaFile(mf);
}

// Little-endian helpers to damage a metafile image on purpose.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

TEST(GpiMetafile, DamagedBytesAreRefusedWithoutReadingPastThem) {
  HMF mf = recordScene();
  std::vector<uint8_t> good = bytesOf(mf);
  GpiDeleteMetaFile(mf);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"header only, half", std::vector<uint8_t>(good.begin(), good.begin() + 8)});
  {
    auto b = good;
    b[0] = 'X';
    cases.push_back({"bad magic", b});
  }
  {
    auto b = good;
    b[4] = 9;
    cases.push_back({"unknown version", b});
  }
  {
    auto b = good;
    put32(b, 8, get32(b, 8) + 1);
    cases.push_back({"one record more than present", b});
  }
  {
    auto b = good;
    put32(b, 12, get32(b, 12) + 100);
    cases.push_back({"records length lies", b});
  }
  {
    auto b = good;
    put32(b, 16 + 4, 0x7FFFFFF0u);  // first record claims a huge payload
    cases.push_back({"record length lies", b});
  }
  {
    // A well-framed record whose inner count lies: a polyline of a billion points.
    std::vector<uint8_t> b(good.begin(), good.begin() + 16);
    put32(b, 8, 1);
    put32(b, 12, 8 + 12);
    std::vector<uint8_t> rec = {12, 0, 0, 0, 12, 0, 0, 0, 0, 0xCA, 0x9A, 0x3B, 1, 0, 0, 0, 2, 0, 0, 0};
    b.insert(b.end(), rec.begin(), rec.end());
    cases.push_back({"inner count lies", b});
  }
  {
    std::vector<uint8_t> b(good.begin(), good.begin() + 16);
    put32(b, 8, 1);
    put32(b, 12, 8);
    std::vector<uint8_t> rec = {0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rec.begin(), rec.end());
    cases.push_back({"unknown call", b});
  }
  Canvas c(kW, kH);
  for (const Case& k : cases) {
    HMF bad = metafileFrom(k.bytes);
    EXPECT_EQ(play(c.ps, bad), GPI_ERROR) << k.what;
    EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_METAFILE)) << k.what;
    GpiDeleteMetaFile(bad);
    std::string file = vorn::test::tempDir() + "/bad.met";
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(k.bytes.data(), 1, k.bytes.size(), f);
    fclose(f);
    if (std::string(k.what) != "inner count lies" && std::string(k.what) != "unknown call") {
      EXPECT_EQ(GpiLoadMetaFile(0, file.c_str()), NULLHANDLE) << k.what;
      EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_METAFILE)) << k.what;
    }
  }
  EXPECT_EQ(GpiLoadMetaFile(0, (vorn::test::tempDir() + "/missing.met").c_str()), NULLHANDLE);
  // Every truncation and random damage is refused or played safely (the sanitizers watch).
  for (size_t n = 1; n < good.size(); n += 7) {
    HMF bad = metafileFrom(std::vector<uint8_t>(good.begin(), good.begin() + n));
    EXPECT_EQ(play(c.ps, bad), GPI_ERROR) << n;
    GpiDeleteMetaFile(bad);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    auto b = good;
    for (int k = 0; k < 4; ++k) b[16 + rng() % (b.size() - 16)] = static_cast<uint8_t>(rng());
    HMF bad = metafileFrom(b);
    LONG r = play(c.ps, bad);
    EXPECT_TRUE(r == GPI_OK || r == GPI_ERROR);
    GpiDeleteMetaFile(bad);
  }
  // Reading bits past the end fails.
  HMF small = metafileFrom(good);
  std::vector<uint8_t> buf(16);
  EXPECT_FALSE(GpiQueryMetaFileBits(small, static_cast<LONG>(good.size()) - 4, 16, buf.data()));
  GpiDeleteMetaFile(small);
}

}  // namespace
