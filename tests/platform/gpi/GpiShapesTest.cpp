// Presentation spaces on memory bitmaps: shapes, mixes, patterns, clipping, regions, blits,
// transforms, saved state, bitmaps and handle checks.  Pels are read back from the bitmap's
// bits, not through the drawing code.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "GpiTestSupport.h"
#include "pm/internal/surface.h"

using vorn::test::gpi::Canvas;
using vorn::test::gpi::header;

namespace {

// These are 0xRRGGBB values, used both as the argument of GpiSetColor and as the expected pel.
// That double use holds while the presentation space is in RGB mode. The tests that build a
// surface PS switch to that mode themselves before setting one of these colours, and after
// GpiResetPS a colour number is an index instead.
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF, kBlack = 0;

// The return values are dropped here, so a failed call shows up as a wrong pel in the test that
// called it. Both corners belong to the box, so equal corners such as (30, 30) and (30, 30) fill a
// single pel.
void box(HPS ps, LONG x0, LONG y0, LONG x1, LONG y1, LONG control = DRO_FILL) {
  POINTL a{x0, y0}, b{x1, y1};
  GpiMove(ps, &a);
  GpiBox(ps, control, &b, 0, 0);
}

TEST(GpiShapes, FilledPolygonsCoverInsideAndBoundaryOnly) {
  Canvas c(64, 64);
  c.clear();
  GpiSetColor(c.ps, kRed);
  POINTL start{10, 10};
  POINTL tri[] = {{50, 10}, {30, 40}};
  // The current position supplies the first vertex and the figure closes by itself, so a triangle
  // needs a count of just 2.
  POLYGON pg{2, tri};
  GpiMove(c.ps, &start);
  ASSERT_EQ(GpiPolygons(c.ps, 1, &pg, POLYGON_ALTERNATE, POLYGON_INCL), GPI_OK);
  // At y = 39 the two slanted edges are less than two pels apart, so (30, 39) tests the narrow tip
  // below the apex (30, 40). The points (10, 40) and (50, 40) are the upper corners of the
  // bounding box and would turn red if the box were filled instead of the triangle.
  struct { LONG x, y; uint32_t want; } cases[] = {
      {30, 20, kRed}, {30, 39, kRed},  {10, 10, kRed},   {50, 10, kRed},  // inside, vertices
      {10, 40, kWhite}, {50, 40, kWhite}, {30, 9, kWhite}, {5, 5, kWhite}, {30, 42, kWhite}};
  for (auto& k : cases) EXPECT_EQ(c.pel(k.x, k.y), k.want) << k.x << "," << k.y;
}

TEST(GpiShapes, ExclusivePolygonsCoverExactlyTheirPelsAndFollowTheFillRule) {
  Canvas c(64, 64);
  c.clear();
  GpiSetColor(c.ps, kBlue);
  // Two overlapping squares drawn in the same direction, in one call.
  POINTL a[] = {{10, 10}, {10, 30}, {30, 30}, {30, 10}};
  POINTL b[] = {{20, 20}, {20, 40}, {40, 40}, {40, 20}};
  // The list of the first square repeats the current position as its first point, which adds an
  // edge of no length. The second square takes its start from its own list.
  POLYGON pg[] = {{4, a}, {4, b}};
  GpiMove(c.ps, &a[0]);
  ASSERT_EQ(GpiPolygons(c.ps, 2, pg, POLYGON_ALTERNATE, POLYGON_EXCL), GPI_OK);
  // Without the boundary a square from 10 to 30 covers pels 10 to 29, which is 20 by 20. The
  // checks at 30 would fail if POLYGON_EXCL were treated like POLYGON_INCL.
  EXPECT_EQ(c.pel(10, 10), kBlue);
  EXPECT_EQ(c.pel(29, 29) , kWhite);  // overlap is outside under the alternate rule
  EXPECT_EQ(c.pel(15, 15), kBlue);
  EXPECT_EQ(c.pel(30, 15), kWhite);  // right edge excluded
  EXPECT_EQ(c.pel(15, 30), kWhite);  // top edge excluded
  EXPECT_EQ(c.pel(39, 39), kBlue);
  EXPECT_EQ(c.pel(40, 39), kWhite);

  c.clear();
  GpiMove(c.ps, &a[0]);
  // Both squares go up their left side first, so their turns add up to two in the overlap and
  // count as inside. Reversing the point order of one square would bring the sum there to zero and
  // leave the overlap white.
  ASSERT_EQ(GpiPolygons(c.ps, 2, pg, POLYGON_WINDING, POLYGON_EXCL), GPI_OK);
  EXPECT_EQ(c.pel(25, 25), kBlue);  // winding fills the overlap
  EXPECT_EQ(c.pel(35, 15), kWhite);
}

TEST(GpiShapes, BoxOutlineHasItsEdgesAndFillIncludesBothCorners) {
  Canvas c(32, 32);
  c.clear();
  GpiSetColor(c.ps, kBlack);
  box(c.ps, 5, 5, 15, 12, DRO_OUTLINE);
  // The first list holds the four corners and a point on each side. The second holds the interior,
  // a point beyond each side and (6, 6), which would go black if the edges were two pels thick.
  for (auto p : std::vector<POINTL>{{5, 5}, {15, 5}, {5, 12}, {15, 12}, {10, 5}, {10, 12}, {5, 8}, {15, 8}})
    EXPECT_EQ(c.pel(p.x, p.y), kBlack) << p.x << "," << p.y;
  for (auto p : std::vector<POINTL>{{10, 8}, {4, 5}, {16, 12}, {10, 13}, {10, 4}, {6, 6}})
    EXPECT_EQ(c.pel(p.x, p.y), kWhite) << p.x << "," << p.y;

  c.clear();
  box(c.ps, 15, 12, 5, 5, DRO_FILL);  // corners given in either order
  EXPECT_EQ(c.pel(5, 5), kBlack);
  EXPECT_EQ(c.pel(15, 12), kBlack);
  EXPECT_EQ(c.pel(16, 12), kWhite);
  EXPECT_EQ(c.pel(15, 13), kWhite);
  EXPECT_EQ(c.pel(4, 4), kWhite);
}

TEST(GpiShapes, LinesIncludeBothEndsAndCurrentPositionFollows) {
  Canvas c(32, 16);
  c.clear();
  GpiSetColor(c.ps, kRed);
  POINTL a{2, 3}, b{12, 3};
  GpiMove(c.ps, &a);
  ASSERT_EQ(GpiLine(c.ps, &b), GPI_OK);
  for (LONG x = 2; x <= 12; ++x) EXPECT_EQ(c.pel(x, 3), kRed) << x;
  EXPECT_EQ(c.pel(1, 3), kWhite);
  EXPECT_EQ(c.pel(13, 3), kWhite);
  EXPECT_EQ(c.pel(7, 4), kWhite);
  POINTL cur;
  GpiQueryCurrentPosition(c.ps, &cur);
  EXPECT_EQ(cur.x, 12);
  // The polyline has no start point of its own. It continues from (12, 3), where GpiLine left the
  // current position, and so the pel (12, 7) on the upright part gets drawn.
  POINTL more[] = {{12, 10}, {20, 10}};
  ASSERT_EQ(GpiPolyLine(c.ps, 2, more), GPI_OK);
  EXPECT_EQ(c.pel(12, 7), kRed);
  EXPECT_EQ(c.pel(20, 10), kRed);
}

TEST(GpiShapes, ClipRectanglesLimitDrawing) {
  Canvas c(40, 40);
  c.clear();
  // The right and top values of a clip rectangle are exclusive, unlike the second corner of
  // GpiBox. This one lets through pels 10 to 19 in both directions.
  RECTL r{10, 10, 20, 20};
  EXPECT_EQ(GpiIntersectClipRectangle(c.ps, &r), RGN_RECT);
  GpiSetColor(c.ps, kRed);
  box(c.ps, 0, 0, 39, 39);
  EXPECT_EQ(c.pel(10, 10), kRed);
  EXPECT_EQ(c.pel(19, 19), kRed);
  EXPECT_EQ(c.pel(20, 15), kWhite);
  EXPECT_EQ(c.pel(15, 20), kWhite);
  EXPECT_EQ(c.pel(9, 15), kWhite);
  // The hole takes away pels 12 and 13 in each direction, so (14, 14) can still be drawn.
  // Excluding narrows the clip already in force: (25, 25) stays white because the earlier
  // rectangle still applies.
  RECTL hole{12, 12, 14, 14};
  EXPECT_EQ(GpiExcludeClipRectangle(c.ps, &hole), RGN_COMPLEX);
  GpiSetColor(c.ps, kBlue);
  box(c.ps, 0, 0, 39, 39);
  EXPECT_EQ(c.pel(12, 12), kRed);  // excluded: keeps the earlier colour
  EXPECT_EQ(c.pel(13, 13), kRed);
  EXPECT_EQ(c.pel(14, 14), kBlue);
  EXPECT_EQ(c.pel(25, 25), kWhite);
  // The clip box is the rectangle around the whole clip region, so the hole does not change its
  // bounds. The return value is what tells that the region is no longer a plain rectangle.
  RECTL bound;
  EXPECT_EQ(GpiQueryClipBox(c.ps, &bound), RGN_COMPLEX);
  EXPECT_EQ(bound.xLeft, 10);
  EXPECT_EQ(bound.yTop, 20);
  // Removing the clip region lets drawing reach everywhere again.
  EXPECT_EQ(GpiSetClipRegion(c.ps, NULLHANDLE, nullptr), RGN_RECT);
  box(c.ps, 30, 30, 30, 30);
  EXPECT_EQ(c.pel(30, 30), kBlue);
}

TEST(GpiShapes, RegionsCombineAndQueryWithACap) {
  Canvas c(100, 100);
  RECTL a{0, 0, 10, 10}, b{20, 0, 30, 10}, d{0, 50, 5, 60};
  HRGN r1 = GpiCreateRegion(c.ps, 1, &a);
  HRGN r2 = GpiCreateRegion(c.ps, 1, &b);
  HRGN r3 = GpiCreateRegion(c.ps, 1, &d);
  ASSERT_NE(r1, NULLHANDLE);
  // The destination is also one of the sources, so r1 collects the other regions step by step.
  // After the second call it holds three separate rectangles.
  EXPECT_EQ(GpiCombineRegion(c.ps, r1, r1, r2, CRGN_OR), RGN_COMPLEX);
  EXPECT_EQ(GpiCombineRegion(c.ps, r1, r1, r3, CRGN_OR), RGN_COMPLEX);
  // With no output array the query gives the number of rectangles and the bounding box, which lets
  // a caller size its buffer first. The fields are the first rectangle wanted, counted from 1,
  // then the room in the array, the number returned and the order.
  RGNRECT ctl{1, 0, 0, RECTDIR_LFRT_BOTTOP};
  RECTL bound;
  ASSERT_TRUE(GpiQueryRegionRects(c.ps, r1, &bound, &ctl, nullptr));
  EXPECT_EQ(ctl.crcReturned, 3u);
  EXPECT_EQ(bound.xRight, 30);
  EXPECT_EQ(bound.yTop, 60);
  RECTL out[3];
  // The fill value marks untouched memory: four bytes of 0x7E read as the LONG 0x7E7E7E7E, which
  // none of the region's rectangles contains.
  std::memset(out, 0x7E, sizeof out);
  ctl = {1, 2, 0, RECTDIR_LFRT_BOTTOP};  // a cap of 2
  ASSERT_TRUE(GpiQueryRegionRects(c.ps, r1, nullptr, &ctl, out));
  EXPECT_EQ(ctl.crcReturned, 2u);
  EXPECT_EQ(out[0].xLeft, 0);
  EXPECT_EQ(out[1].xLeft, 20);
  EXPECT_EQ(out[2].xLeft, 0x7E7E7E7E);  // nothing written past the cap
  // From the top down the order is the rectangle at y = 50, then the two at y = 0. Starting at the
  // second one leaves two to return although there is room for five, and the first of them has
  // yBottom 0.
  ctl = {2, 5, 0, RECTDIR_LFRT_TOPBOT};
  ASSERT_TRUE(GpiQueryRegionRects(c.ps, r1, nullptr, &ctl, out));
  EXPECT_EQ(ctl.crcReturned, 2u);
  EXPECT_EQ(out[0].yBottom, 0);
  // Used as the clip region.
  c.clear();
  GpiSetClipRegion(c.ps, r1, nullptr);
  GpiSetColor(c.ps, kRed);
  box(c.ps, 0, 0, 99, 99);
  EXPECT_EQ(c.pel(5, 5), kRed);
  EXPECT_EQ(c.pel(15, 5), kWhite);
  EXPECT_EQ(c.pel(2, 55), kRed);
  // This handle is not r1: destroying it is refused, while r1 can be destroyed below even though
  // it was used to set the clip region.
  HRGN clip = GpiQueryClipRegion(c.ps);
  ASSERT_NE(clip, NULLHANDLE);
  EXPECT_FALSE(GpiDestroyRegion(c.ps, clip));  // owned by the PS
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_REGION_IS_CLIP_RGN));
  EXPECT_TRUE(GpiDestroyRegion(c.ps, r1));
  EXPECT_TRUE(GpiDestroyRegion(c.ps, r2));
  EXPECT_TRUE(GpiDestroyRegion(c.ps, r3));
  EXPECT_FALSE(GpiDestroyRegion(c.ps, r1));  // stale
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_HRGN));
}

TEST(GpiShapes, InvertingTwiceRestoresThePicture) {
  Canvas c(40, 30);
  c.clear();
  GpiSetColor(c.ps, 0x123456);
  box(c.ps, 0, 0, 19, 29);
  GpiSetColor(c.ps, 0xA0B0C0);
  box(c.ps, 20, 0, 39, 29);
  std::vector<uint32_t> before = c.pels();
  GpiSetMix(c.ps, FM_INVERT);
  // The outline and the interior meet along the edge, and each pel may be inverted just once. If
  // the edge were inverted by both steps it would return to its old colour, and the comparison
  // below would fail for x = 5 or y = 5. The box also spans both coloured halves.
  box(c.ps, 5, 5, 30, 20, DRO_OUTLINEFILL);
  std::vector<uint32_t> once = c.pels();
  for (LONG y = 0; y < 30; ++y)
    for (LONG x = 0; x < 40; ++x) {
      bool inside = x >= 5 && x <= 30 && y >= 5 && y <= 20;
      uint32_t b = before[y * 40 + x];
      // The mask drops the top byte that the complement sets. For the left half, 0x123456 must
      // become 0xEDCBA9.
      ASSERT_EQ(once[y * 40 + x], inside ? (~b & 0xFFFFFF) : b) << x << "," << y;
    }
  box(c.ps, 5, 5, 30, 20, DRO_OUTLINEFILL);
  EXPECT_EQ(c.pels(), before);
  // An inclusive polygon under the invert mix inverts each pel once, boundary included.
  POINTL s{2, 2};
  POINTL q[] = {{2, 25}, {35, 25}, {35, 2}};
  POLYGON pg{3, q};
  GpiMove(c.ps, &s);
  GpiPolygons(c.ps, 1, &pg, 0, POLYGON_INCL);
  GpiMove(c.ps, &s);
  GpiPolygons(c.ps, 1, &pg, 0, POLYGON_INCL);
  EXPECT_EQ(c.pels(), before);
}

TEST(GpiShapes, HalftonePatternFillsEveryOtherPel) {
  Canvas c(16, 16);
  c.clear();
  ASSERT_TRUE(GpiSetPattern(c.ps, PATSYM_HALFTONE));
  GpiSetColor(c.ps, kBlack);
  box(c.ps, 0, 0, 15, 15);
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(c.pel(x, y), ((x + y) % 2 == 0) ? kBlack : kWhite) << x << "," << y;
  // A refused pattern number sets an error code as well as returning false.
  EXPECT_FALSE(GpiSetPattern(c.ps, 99));
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_PATTERN_ATTR));
}

TEST(GpiShapes, EachPolygonBatchFillsOnlyItsOwnPolygons) {
  // Batches of different sizes one after the other, one with an empty polygon in the middle:
  // nothing of an earlier batch may be drawn again.
  Canvas c(40, 20);
  c.clear();
  GpiSetColor(c.ps, kRed);
  POINTL a[] = {{9, 0}, {9, 9}, {0, 9}}, b[] = {{10, 0}, {19, 0}, {19, 9}, {10, 9}},
         d[] = {{20, 0}, {29, 0}, {29, 9}, {20, 9}};
  // The first batch is the larger one, with three polygons and eleven listed points. Lists kept
  // from it and not cut back would show in the smaller batch that follows.
  POLYGON three[] = {{3, a}, {4, b}, {4, d}};
  POINTL origin{0, 0};
  GpiMove(c.ps, &origin);
  ASSERT_EQ(GpiPolygons(c.ps, 3, three, POLYGON_WINDING, POLYGON_INCL), GPI_OK);
  EXPECT_EQ(c.pel(25, 5), kRed);
  c.clear();
  GpiSetColor(c.ps, kBlue);
  // Together with the start point, e describes the same square as f, in the same direction.
  // POLYGON_WINDING therefore keeps (35, 15) filled, where the alternate rule would cancel the two
  // out.
  POINTL e[] = {{39, 10}, {39, 19}, {30, 19}}, f[] = {{30, 10}, {39, 10}, {39, 19}, {30, 19}};
  // An entry with a count of 0 and a null pointer has to be skipped without reading its points,
  // and the entry after it must still be drawn.
  POLYGON two[] = {{3, e}, {0, nullptr}, {4, f}};
  POINTL start{30, 10};
  GpiMove(c.ps, &start);
  ASSERT_EQ(GpiPolygons(c.ps, 3, two, POLYGON_WINDING, POLYGON_INCL), GPI_OK);
  // The points at (5, 5), (15, 5) and (25, 5) lie where the first batch was. The canvas was
  // cleared in between, so a blue pel there would mean that old polygons were drawn again in the
  // new colour.
  struct { LONG x, y; uint32_t want; } cases[] = {
      {35, 15, kBlue}, {5, 5, kWhite}, {15, 5, kWhite}, {25, 5, kWhite}, {35, 5, kWhite}, {15, 15, kWhite}};
  for (auto& k : cases) EXPECT_EQ(c.pel(k.x, k.y), k.want) << k.x << "," << k.y;
}

TEST(GpiShapes, BlitsCopyStretchAndMergeWithThePattern) {
  Canvas src(8, 4), dst(32, 16);
  src.clear(kRed);
  GpiSetColor(src.ps, kBlue);
  box(src.ps, 0, 0, 3, 3);  // left half blue, right half red
  dst.clear();
  // The points are the lower left and upper right of the target, then the lower left of the
  // source. The upper right is exclusive, so the target is pels 10 to 17 by 5 to 8, the size of
  // the source. Source column 3 is the last blue one and lands on x = 13.
  POINTL p[] = {{10, 5}, {18, 9}, {0, 0}};
  ASSERT_EQ(GpiBitBlt(dst.ps, src.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(dst.pel(10, 5), kBlue);
  EXPECT_EQ(dst.pel(13, 8), kBlue);
  EXPECT_EQ(dst.pel(14, 5), kRed);
  EXPECT_EQ(dst.pel(17, 8), kRed);
  EXPECT_EQ(dst.pel(18, 5), kWhite);
  EXPECT_EQ(dst.pel(10, 9), kWhite);
  EXPECT_EQ(dst.pel(9, 5), kWhite);

  // Stretched by two from the bitmap itself (world coordinates of the target).
  GpiSetBitmap(src.ps, NULLHANDLE);
  dst.clear();
  // A fourth point gives the source a size of its own, here 8 by 4 into 16 by 8. Each source pel
  // becomes a 2 by 2 block, so the blue columns 0 to 3 cover target columns 0 to 7.
  POINTL q[] = {{0, 0}, {16, 8}, {0, 0}, {8, 4}};
  ASSERT_EQ(GpiWCBitBlt(dst.ps, src.bm, 4, q, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(dst.pel(7, 7), kBlue);
  EXPECT_EQ(dst.pel(8, 0), kRed);
  EXPECT_EQ(dst.pel(15, 7), kRed);
  EXPECT_EQ(dst.pel(16, 0), kWhite);
  // A source rectangle larger than the bitmap: the bitmap at its natural size, the rest of the
  // target left as it was.
  dst.clear(kBlack);
  // Target and source rectangles are both 20 by 10, so the scale is one. The bitmap fills just
  // columns 0 to 7 and rows 0 to 3, and the black set before the blit shows that the rest is not
  // written.
  POINTL big[] = {{0, 0}, {20, 10}, {0, 0}, {20, 10}};
  ASSERT_EQ(GpiWCBitBlt(dst.ps, src.bm, 4, big, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(dst.pel(0, 0), kBlue);
  EXPECT_EQ(dst.pel(7, 3), kRed);
  EXPECT_EQ(dst.pel(8, 0), kBlack);
  EXPECT_EQ(dst.pel(0, 4), kBlack);
  // The bitmap goes back into its PS because the GpiBitBlt calls below name src.ps, not the
  // bitmap, as their source.
  GpiSetBitmap(src.ps, src.bm);

  // MERGECOPY with a black halftone pattern: source where the pattern is white, black else.
  dst.clear();
  GpiSetPattern(dst.ps, PATSYM_HALFTONE);
  GpiSetColor(dst.ps, kBlack);
  GpiSetBackColor(dst.ps, kWhite);
  POINTL m[] = {{0, 0}, {8, 4}, {0, 0}};
  // MERGECOPY combines source and pattern with a bitwise AND. At (1, 0) the sum of the coordinates
  // is odd, so the pattern gives the white background and the blue source survives; at (0, 0) it
  // gives black and the result is 0. A background colour other than white would mask bits of the
  // source.
  ASSERT_EQ(GpiBitBlt(dst.ps, src.ps, 3, m, ROP_MERGECOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(dst.pel(0, 0), kBlack);
  EXPECT_EQ(dst.pel(1, 0), kBlue);
  EXPECT_EQ(dst.pel(5, 0), kRed);
  EXPECT_EQ(dst.pel(6, 0), kBlack);

  // Clipping applies to blits too; bad counts fail.
  dst.clear();
  // The clip covers pels 0 and 1 while the blit aims at x = 10 and beyond. A blit that is clipped
  // away completely still counts as a success.
  RECTL cr{0, 0, 2, 2};
  GpiIntersectClipRectangle(dst.ps, &cr);
  GpiSetPattern(dst.ps, PATSYM_SOLID);
  ASSERT_EQ(GpiBitBlt(dst.ps, src.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(dst.pel(10, 5), kWhite);
  // Two points leave no source position, so a mix that reads a source refuses them. Two are enough
  // for a mix such as ROP_DSTINVERT, which reads none.
  EXPECT_EQ(GpiBitBlt(dst.ps, src.ps, 2, p, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_LENGTH_OR_COUNT));
}

TEST(GpiShapes, ModelTransformIsStoredExactlyAndApplied) {
  Canvas c(64, 64);
  // The fractions are uneven on purpose, for example 1 + 12345/65536. The query must return the
  // same bytes, so a conversion that rounds on the way in or out would be caught.
  MATRIXLF m{MAKEFIXED(1, 12345), 7, 0, -3, MAKEFIXED(-2, 1), 0, 17, -99, 1};
  ASSERT_TRUE(GpiSetModelTransformMatrix(c.ps, 9, &m, TRANSFORM_REPLACE));
  MATRIXLF back{};
  ASSERT_TRUE(GpiQueryModelTransformMatrix(c.ps, 9, &back));
  EXPECT_EQ(std::memcmp(&m, &back, sizeof m), 0);
  // The last column of the matrix has to be 0, 0, 1, with the 1 as a plain integer and not a
  // fixed-point value.
  m.lM33 = 2;
  EXPECT_FALSE(GpiSetModelTransformMatrix(c.ps, 9, &m, TRANSFORM_REPLACE));

  // Translate by (10, 20) then scale by 2 applied first: (1, 1) lands on (12, 22).
  MATRIXLF t{65536, 0, 0, 0, 65536, 0, 10, 20, 1};
  MATRIXLF s{2 * 65536, 0, 0, 0, 2 * 65536, 0, 0, 0, 1};
  GpiSetModelTransformMatrix(c.ps, 9, &t, TRANSFORM_REPLACE);
  // The order matters: if the translation came first, (1, 1) would go to (11, 21) and then to (22,
  // 42).
  GpiSetModelTransformMatrix(c.ps, 9, &s, TRANSFORM_PREEMPT);
  POINTL p{1, 1};
  GpiConvert(c.ps, CVTC_WORLD, CVTC_DEVICE, 1, &p);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 22);
  c.clear();
  GpiSetColor(c.ps, kRed);
  POINTL one{1, 1};
  GpiSetPel(c.ps, &one);
  EXPECT_EQ(c.pel(12, 22), kRed);
  // TRANSFORM_ADD applies the given one after: scale then translate gives (2 + 10, 2 + 20) too
  // when added in the other order.
  GpiSetModelTransformMatrix(c.ps, 9, &s, TRANSFORM_REPLACE);
  GpiSetModelTransformMatrix(c.ps, 9, &t, TRANSFORM_ADD);
  // GpiConvert overwrites the points it is given, so the input must be set again before the next
  // conversion.
  p = {1, 1};
  GpiConvert(c.ps, CVTC_WORLD, CVTC_DEVICE, 1, &p);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 22);
  // Going back uses the inverse of the matrix: (12 - 10) / 2 = 1 and (22 - 20) / 2 = 1.
  GpiConvert(c.ps, CVTC_DEVICE, CVTC_WORLD, 1, &p);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 1);

  // In twips the page stage sits between: 15 twips a pel at 96 pels per inch.
  Canvas tw(8, 8, PU_TWIPS);
  GpiSetModelTransformMatrix(tw.ps, 9, &s, TRANSFORM_REPLACE);
  POINTL q{150, 300};
  // World to page applies just the model transform, so 150 doubles to 300 and the result is still
  // in twips. The next call divides by 15 to reach pels: 300 gives 20 and 600 gives 40.
  GpiConvert(tw.ps, CVTC_WORLD, CVTC_PAGE, 1, &q);
  EXPECT_EQ(q.x, 300);
  EXPECT_EQ(q.y, 600);
  GpiConvert(tw.ps, CVTC_PAGE, CVTC_DEVICE, 1, &q);
  EXPECT_EQ(q.x, 20);
  EXPECT_EQ(q.y, 40);
  EXPECT_FALSE(GpiConvert(tw.ps, 99, CVTC_DEVICE, 1, &q));
}

TEST(GpiShapes, SaveRestoreAndResetBringBackState) {
  Canvas c(8, 8);
  GpiSetColor(c.ps, kRed);
  LONG level = GpiSavePS(c.ps);
  EXPECT_EQ(level, 1);
  GpiSetColor(c.ps, kBlue);
  MATRIXLF t{65536, 0, 0, 0, 65536, 0, 5, 5, 1};
  GpiSetModelTransformMatrix(c.ps, 9, &t, TRANSFORM_REPLACE);
  RECTL r{0, 0, 1, 1};
  GpiIntersectClipRectangle(c.ps, &r);
  EXPECT_EQ(GpiSavePS(c.ps), 2);
  GpiSetMix(c.ps, FM_INVERT);
  // The value -1 goes back to the most recent save and uses it up. The first restore undoes just
  // the mix, because blue, the translation and the clip were set before the second save. The next
  // one brings back red, the untranslated matrix and the full clip width of 8.
  ASSERT_TRUE(GpiRestorePS(c.ps, -1));
  EXPECT_EQ(GpiQueryMix(c.ps), FM_DEFAULT);
  EXPECT_EQ(GpiQueryColor(c.ps), LONG(kBlue));
  ASSERT_TRUE(GpiRestorePS(c.ps, -1));
  EXPECT_EQ(GpiQueryColor(c.ps), LONG(kRed));
  MATRIXLF back{};
  GpiQueryModelTransformMatrix(c.ps, 9, &back);
  EXPECT_EQ(back.lM31, 0);
  RECTL bound;
  EXPECT_EQ(GpiQueryClipBox(c.ps, &bound), RGN_RECT);
  EXPECT_EQ(bound.xRight, 8);
  EXPECT_FALSE(GpiRestorePS(c.ps, -1));  // nothing saved any more
  GpiSetColor(c.ps, kBlue);
  ASSERT_TRUE(GpiResetPS(c.ps, GRES_ALL));
  EXPECT_EQ(GpiQueryColor(c.ps), CLR_DEFAULT);
  // Reset also leaves RGB mode: index mode with the default table again.
  EXPECT_EQ(GpiQueryColorIndex(c.ps, 0, 0x0000FF), CLR_BLUE);
  EXPECT_EQ(GpiQueryColorIndex(c.ps, 0, 0xCCCCCC), CLR_PALEGRAY);
  EXPECT_EQ(GpiQueryColorIndex(c.ps, 0, 0x123456), GPI_ALTERROR);
  EXPECT_FALSE(GpiSetColor(c.ps, 200));  // no such index
  EXPECT_TRUE(GpiSetColor(c.ps, CLR_RED));
  // The argument is a colour index by now, not an RGB value, because the reset ended RGB mode. The
  // default table turns CLR_RED into 0xFF0000.
  c.clear(CLR_RED);
  EXPECT_EQ(c.pel(3, 3), kRed);
}

TEST(GpiShapes, LogicalColourTablesInIndexMode) {
  Canvas c(8, 8);
  GpiCreateLogColorTable(c.ps, LCOL_RESET, LCOLF_DEFAULT, 0, 0, nullptr);  // back to index mode
  LONG consec[] = {0x112233, 0x445566};
  // Consecutive colours start at the given index, so 16 becomes 0x112233 and 17 becomes 0x445566.
  // Without LCOL_RESET the other entries stay as they are, which is why CLR_DARKBLUE still has its
  // default value below.
  ASSERT_TRUE(GpiCreateLogColorTable(c.ps, 0, LCOLF_CONSECRGB, 16, 2, consec));
  LONG pairs[] = {3, 0x778899, 40, 0xABCDEF};
  // The count is the number of LONGs, not of pairs: 4 here for two entries, each an index followed
  // by its colour. This explains why an odd count is refused.
  ASSERT_TRUE(GpiCreateLogColorTable(c.ps, 0, LCOLF_INDRGB, 0, 4, pairs));
  EXPECT_EQ(GpiQueryColorIndex(c.ps, 0, 0x445566), 17);
  EXPECT_EQ(GpiQueryColorIndex(c.ps, 0, 0xABCDEF), 40);
  EXPECT_EQ(GpiQueryRGBColor(c.ps, 0, 3), 0x778899);
  EXPECT_EQ(GpiQueryRGBColor(c.ps, 0, CLR_DARKBLUE), 0x000080);
  ASSERT_TRUE(GpiSetColor(c.ps, 16));
  POINTL a{0, 0}, b{3, 3};
  GpiMove(c.ps, &a);
  GpiBox(c.ps, DRO_FILL, &b, 0, 0);
  EXPECT_EQ(c.pel(1, 1), 0x112233u);
  POINTL q{1, 1};
  EXPECT_EQ(GpiQueryPel(c.ps, &q), 16);  // the index of that colour
  POINTL r{6, 6};
  // This test draws nothing at (6, 6), so it accepts an index as well as the answer that no entry
  // has that colour.
  LONG other = GpiQueryPel(c.ps, &r);
  EXPECT_TRUE(other == CLR_NOINDEX || other >= 0);
  LONG badIndex[] = {300, 1};
  EXPECT_FALSE(GpiCreateLogColorTable(c.ps, 0, LCOLF_INDRGB, 0, 2, badIndex));
  // Two colours from index 255 on would need index 256, so the range is checked with the count
  // added and not by the start alone.
  EXPECT_FALSE(GpiCreateLogColorTable(c.ps, 0, LCOLF_CONSECRGB, 255, 2, consec));
  EXPECT_FALSE(GpiCreateLogColorTable(c.ps, 0, LCOLF_INDRGB, 0, 3, pairs));  // odd count
}

// The halftone has to be counted from the lower left pel of the window. That pel is column 7, row
// 24 in cairo's top-down image, an odd sum, so a pattern anchored at the image corner would come
// out with black and white swapped.
TEST(GpiSurface, PatternsLineUpWithTheWindowWhereverItIs) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  RECTL window{7, 5, 27, 25};  // odd origin
  HPS ps = vornGpiCreateSurfacePS(s, &window, nullptr, 0);
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  // A new cairo image starts out as zeros, which is black. The white fill is needed to tell pels
  // the pattern leaves light from pels that were never drawn.
  GpiSetColor(ps, 0xFFFFFF);
  POINTL a{0, 0}, b{19, 19};
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
  GpiSetColor(ps, 0);
  GpiSetPattern(ps, PATSYM_HALFTONE);
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
  for (LONG y = 0; y < 20; ++y)
    for (LONG x = 0; x < 20; ++x) {
      POINTL p{x, y};
      ASSERT_EQ(GpiQueryPel(ps, &p), ((x + y) % 2 == 0) ? 0 : 0xFFFFFF) << x << "," << y;
    }
  vornGpiDestroySurfacePS(ps);
  cairo_surface_destroy(s);
}

TEST(GpiShapes, ArcsAndThickPaths) {
  Canvas c(100, 100);
  c.clear();
  GpiSetColor(c.ps, kBlack);
  POINTL ctr{50, 50};
  GpiMove(c.ps, &ctr);
  // These parameters describe a circle of radius 10, and the multiplier of each arc call scales
  // it. With 2 the outline passes through (70, 50); with 1 the filled disc ends near x = 60, so
  // (62, 50) stays white.
  ARCPARAMS ap{10, 10, 0, 0};
  GpiSetArcParams(c.ps, &ap);
  ASSERT_EQ(GpiFullArc(c.ps, DRO_OUTLINE, MAKEFIXED(2, 0)), GPI_OK);
  EXPECT_EQ(c.pel(70, 50), kBlack);
  EXPECT_EQ(c.pel(50, 70), kBlack);
  EXPECT_EQ(c.pel(30, 50), kBlack);
  EXPECT_EQ(c.pel(50, 50), kWhite);
  EXPECT_EQ(c.pel(72, 50), kWhite);
  ASSERT_EQ(GpiFullArc(c.ps, DRO_FILL, MAKEFIXED(1, 0)), GPI_OK);
  EXPECT_EQ(c.pel(50, 50), kBlack);
  EXPECT_EQ(c.pel(56, 50), kBlack);
  EXPECT_EQ(c.pel(62, 50), kWhite);

  // A partial arc: line from the current position to the start, then a quarter circle.
  c.clear();
  POINTL from{50, 50};
  GpiMove(c.ps, &from);
  ASSERT_EQ(GpiPartialArc(c.ps, &ctr, MAKEFIXED(2, 0), MAKEFIXED(0, 0), MAKEFIXED(90, 0)), GPI_OK);
  EXPECT_EQ(c.pel(60, 50), kBlack);  // on the line to the start
  EXPECT_EQ(c.pel(64, 64), kBlack);  // on the arc at 45 degrees (20 / sqrt 2 = 14.1)
  // This is the mirror image of the point at 45 degrees. It lies outside the sweep from 0 to 90
  // degrees, so a full circle would be noticed here.
  EXPECT_EQ(c.pel(36, 64), kWhite);
  POINTL cur;
  GpiQueryCurrentPosition(c.ps, &cur);
  // The current position ends where the arc does, at 90 degrees: (50, 50 + 20).
  EXPECT_EQ(cur.x, 50);
  EXPECT_EQ(cur.y, 70);

  // A thick stroked path with round ends.
  c.clear();
  // A width of 9 reaches 4.5 to each side of y = 20, so 16 and 24 are covered and 27 is not. The
  // round end reaches equally far left of x = 20, to 15.5.
  GpiSetLineWidthGeom(c.ps, 9);
  GpiSetLineEnd(c.ps, LINEEND_ROUND);
  POINTL a{20, 20}, b{80, 20};
  GpiMove(c.ps, &a);
  ASSERT_TRUE(GpiBeginPath(c.ps, 1));
  GpiLine(c.ps, &b);
  ASSERT_TRUE(GpiEndPath(c.ps));
  EXPECT_EQ(c.pel(50, 20), kWhite);  // nothing drawn before the stroke
  ASSERT_EQ(GpiStrokePath(c.ps, 1, 0), GPI_OK);
  EXPECT_EQ(c.pel(50, 24), kBlack);
  EXPECT_EQ(c.pel(50, 16), kBlack);
  EXPECT_EQ(c.pel(50, 27), kWhite);
  EXPECT_EQ(c.pel(16, 20), kBlack);  // round end beyond the start
  EXPECT_EQ(c.pel(12, 20), kWhite);
  EXPECT_EQ(GpiStrokePath(c.ps, 1, 0), GPI_ERROR);  // the path was used up

  // A filled path under the alternate rule.
  c.clear();
  // The same path number can be used again, since the stroke above consumed the earlier path. Both
  // boxes go into one path as outlines, so a point between them is enclosed once and filled, and
  // the centre is enclosed twice and left out.
  GpiBeginPath(c.ps, 1);
  POINTL o0{10, 10}, o1{90, 90}, i0{30, 30}, i1{70, 70};
  GpiMove(c.ps, &o0);
  GpiBox(c.ps, DRO_OUTLINE, &o1, 0, 0);
  GpiMove(c.ps, &i0);
  GpiBox(c.ps, DRO_OUTLINE, &i1, 0, 0);
  GpiEndPath(c.ps);
  ASSERT_EQ(GpiFillPath(c.ps, 1, FPATH_ALTERNATE), GPI_OK);
  EXPECT_EQ(c.pel(20, 20), kBlack);
  EXPECT_EQ(c.pel(50, 50), kWhite);
  EXPECT_EQ(c.pel(95, 95), kWhite);
}

TEST(GpiShapes, MarkersAreCentredInTheirBox) {
  Canvas c(40, 40);
  c.clear();
  GpiSetColor(c.ps, kRed);
  GpiSetMarker(c.ps, MARKSYM_SOLIDSQUARE);
  // A box of 10 by 10 around (20, 20) runs from about 15 to 25, so 16 and 24 are inside and 27 is
  // outside.
  SIZEF box{MAKEFIXED(10, 0), MAKEFIXED(10, 0)};
  GpiSetMarkerBox(c.ps, &box);
  POINTL p{20, 20};
  ASSERT_EQ(GpiMarker(c.ps, &p), GPI_OK);
  EXPECT_EQ(c.pel(20, 20), kRed);
  EXPECT_EQ(c.pel(24, 24), kRed);
  EXPECT_EQ(c.pel(16, 16), kRed);
  EXPECT_EQ(c.pel(27, 20), kWhite);
  EXPECT_FALSE(GpiSetMarker(c.ps, 33));
}

TEST(GpiBitmaps, ImpossibleHeadersAreRejected) {
  Canvas c(4, 4);
  struct Case {
    const char* what;
    BITMAPINFOHEADER2 h;
  };
  // The header starts from a valid 1 by 1 one and the cases then depart from valid values mainly
  // in the respect they are named after, so a failure points to the check that is missing.
  auto h = [](ULONG cbFix, ULONG cx, ULONG cy, USHORT planes, USHORT bits, ULONG clr = 0, ULONG comp = 0) {
    BITMAPINFOHEADER2 x = header(1, 1);
    x.cbFix = cbFix;
    x.cx = cx;
    x.cy = cy;
    x.cPlanes = planes;
    x.cBitCount = bits;
    x.cclrUsed = clr;
    x.ulCompression = comp;
    return x;
  };
  Case cases[] = {
      {"zero width", h(64, 0, 10, 1, 24)},          {"zero height", h(64, 10, 0, 1, 24)},
      {"too wide", h(64, 100000, 1, 1, 24)},        {"too many pels", h(64, 30000, 30000, 1, 24)},
      {"negative as unsigned", h(64, 0xFFFFFFF0u, 4, 1, 8)},
      {"short header", h(8, 4, 4, 1, 24)},          {"long header", h(200, 4, 4, 1, 24)},
      {"bad bit count", h(64, 4, 4, 1, 3)},         {"no planes", h(64, 4, 4, 0, 8)},
      {"colour table too big", h(64, 4, 4, 1, 8, 300)}, {"compressed", h(64, 4, 4, 1, 8, 0, 1)},
  };
  for (auto& k : cases) {
    EXPECT_EQ(GpiCreateBitmap(c.ps, &k.h, 0, nullptr, nullptr), NULLHANDLE) << k.what;
    // Reading the last error also clears it, so a nonzero value here belongs to this case and not
    // to an earlier one.
    EXPECT_NE(GpiQueryLastError(), 0u) << k.what;
  }
  BITMAPINFOHEADER2 ok = header(4, 4);
  EXPECT_EQ(GpiCreateBitmap(c.ps, &ok, CBM_INIT, nullptr, nullptr), NULLHANDLE);  // init without bits
}

TEST(GpiBitmaps, RandomHeadersNeverCrashAndAcceptedOnesAreWhatTheySay) {
  Canvas c(4, 4);
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(11);
  const ULONG fixes[] = {0, 8, 12, 16, 20, 36, 40, 64, 65, 1000};
  const USHORT bitCounts[] = {0, 1, 2, 4, 8, 16, 24, 32, 33};
  const ULONG sides[] = {0, 1, 3, 17, 64, 300, 32767, 32768, 0x7FFFFFFF, 0xFFFFFFFF};
  // There is room for the 64-byte header and a full table of 256 four-byte entries. The table
  // keeps the random fill byte, since just the header is copied over it.
  std::vector<uint8_t> info(64 + 256 * 4);
  std::vector<uint8_t> bits;
  int accepted = 0;
  for (int i = 0; i < 2000; ++i) {
    std::fill(info.begin(), info.end(), static_cast<uint8_t>(rng()));
    BITMAPINFOHEADER2 h{};
    h.cbFix = fixes[rng() % 10];
    h.cx = sides[rng() % 10];
    h.cy = sides[rng() % 10];
    h.cPlanes = static_cast<USHORT>(rng() % 3);
    h.cBitCount = bitCounts[rng() % 9];
    h.ulCompression = rng() % 8 == 0 ? 1 : 0;
    h.cclrUsed = rng() % 4 == 0 ? rng() % 600 : 0;
    std::memcpy(info.data(), &h, sizeof h);
    bool init = rng() % 2 == 0;
    // Each row is rounded up to a multiple of 32 bits. Three pels of 24 bits are 72 bits, which
    // take 3 units of 32 bits or 12 bytes.
    uint64_t need = ((uint64_t(h.cBitCount) * h.cPlanes * h.cx + 31) / 32) * 4 * h.cy;
    // The caller's buffer must be real: sized from the header (the short form lays its fields
    // out differently, so it is created without bits here).
    if (init && (need > (1u << 22) || h.cbFix == 12)) init = false;
    // The extra byte keeps the buffer from being empty when the header gives a size of 0, so
    // data() can be passed. Without CBM_INIT a single byte is supplied, whatever the size of the
    // bitmap, so the call must not read the bits then.
    bits.assign(init ? need + 1 : 1, 0x5A);
    HBITMAP b = GpiCreateBitmap(c.ps, &h, init ? CBM_INIT : 0, bits.data(),
                                reinterpret_cast<PBITMAPINFO2>(info.data()));
    if (b == NULLHANDLE) {
      EXPECT_NE(GpiQueryLastError(), 0u);
      continue;
    }
    ++accepted;
    BITMAPINFOHEADER pr{};
    ASSERT_TRUE(GpiQueryBitmapParameters(b, &pr));
    // With a length of 12 the width and height are read as 16-bit fields at other offsets, so they
    // do not match h.cx and h.cy.
    if (h.cbFix != 12) {
      EXPECT_EQ(pr.cx, h.cx);
      EXPECT_EQ(pr.cy, h.cy);
    }
    EXPECT_TRUE(GpiDeleteBitmap(b));
  }
  // Without this the test would also pass if each header were refused.
  EXPECT_GT(accepted, 10);
}

TEST(GpiBitmaps, BitsRoundTripInEachFormat) {
  Canvas c(4, 4);
  // 8 x 2 at one bit: two rows of four bytes; the table is black and white.
  std::vector<uint8_t> info(sizeof(BITMAPINFO2) + 255 * sizeof(RGB2));
  // BITMAPINFO2 already contains one table entry, so the 255 added ones make 256. The 8-bit part
  // below uses the same buffer and needs them.
  BITMAPINFO2* bi = reinterpret_cast<BITMAPINFO2*>(info.data());
  *reinterpret_cast<BITMAPINFOHEADER2*>(bi) = header(8, 2, 1);
  bi->argbColor[0] = {0, 0, 0, 0};
  bi->argbColor[1] = {255, 255, 255, 0};
  uint8_t bits1[8] = {0xA5, 0, 0, 0, 0x0F, 0, 0, 0};
  BITMAPINFOHEADER2 h1 = header(8, 2, 1);
  HBITMAP b1 = GpiCreateBitmap(c.ps, &h1, CBM_INIT, bits1, bi);
  ASSERT_NE(b1, NULLHANDLE);
  BITMAPINFOHEADER2 q{};
  q.cbFix = sizeof q;
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(b1, &q));
  EXPECT_EQ(q.cx, 8u);
  EXPECT_EQ(q.cBitCount, 1);
  HBITMAP old = GpiSetBitmap(c.ps, b1);
  EXPECT_EQ(old, c.bm);
  uint8_t back[8];
  // The fill differs from the expected bytes, so the query must write all eight of them. The
  // comparison includes the three padding bytes of each row, which have to come back as zero.
  std::memset(back, 0x55, sizeof back);
  EXPECT_EQ(GpiQueryBitmapBits(c.ps, 0, 2, back, bi), 2);
  EXPECT_EQ(std::memcmp(back, bits1, 8), 0);
  EXPECT_EQ(bi->argbColor[1].bRed, 255);
  EXPECT_FALSE(GpiDeleteBitmap(b1));  // selected
  GpiSetBitmap(c.ps, c.bm);
  EXPECT_TRUE(GpiDeleteBitmap(b1));

  // 8 bits with a table of its own: indices and table come back unchanged.
  *reinterpret_cast<BITMAPINFOHEADER2*>(bi) = header(3, 2, 8);
  for (int i = 0; i < 256; ++i) bi->argbColor[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
  // Three pels take three bytes and one of padding, so the second row starts at index 4 with 128.
  uint8_t bits8[8] = {0, 7, 255, 0, 128, 3, 9, 0};
  BITMAPINFOHEADER2 h8 = header(3, 2, 8);
  HBITMAP b8 = GpiCreateBitmap(c.ps, &h8, CBM_INIT, bits8, bi);
  ASSERT_NE(b8, NULLHANDLE);
  GpiSetBitmap(c.ps, b8);
  // Just the table is cleared: the header in front of it still tells the query which format is
  // wanted. Entry 7 must then come from the bitmap, with green 255 - 7 = 248.
  std::memset(bi->argbColor, 0, 256 * sizeof(RGB2));
  uint8_t back8[8] = {};
  EXPECT_EQ(GpiQueryBitmapBits(c.ps, 0, 2, back8, bi), 2);
  EXPECT_EQ(back8[0], 0);
  EXPECT_EQ(back8[1], 7);
  EXPECT_EQ(back8[2], 255);
  EXPECT_EQ(back8[4], 128);
  EXPECT_EQ(back8[6], 9);
  EXPECT_EQ(bi->argbColor[7].bGreen, 248);
  BITMAPINFOHEADER pr{};
  ASSERT_TRUE(GpiQueryBitmapParameters(b8, &pr));
  EXPECT_EQ(pr.cx, 3);
  EXPECT_EQ(pr.cBitCount, 8);
  GpiSetBitmap(c.ps, c.bm);
  GpiDeleteBitmap(b8);

  // Formats come in pairs of planes and bits per pel, so two LONGs hold one format: 1 plane with
  // 24 bits.
  LONG formats[2];
  ASSERT_TRUE(GpiQueryDeviceBitmapFormats(c.ps, 2, formats));
  EXPECT_EQ(formats[0], 1);
  EXPECT_EQ(formats[1], 24);
}

TEST(GpiBitmaps, ShortHeadersAndBmpFileHeadersAreRead) {
  Canvas c(4, 4);
  // The 12-byte header with a 3-byte colour table: 4 bits per pel, 3 x 1.
  uint8_t shortInfo[12 + 16 * 3] = {};
  BITMAPINFOHEADER sh{12, 3, 1, 1, 4};
  std::memcpy(shortInfo, &sh, 12);
  // The bytes are stored as blue, green, red. Entry n of the short table starts at 12 + 3 * n, so
  // red is entry 1 at offset 15 and green is entry 2 at offset 18.
  RGB red{0, 0, 255}, green{0, 255, 0};
  std::memcpy(shortInfo + 12 + 1 * 3, &red, 3);
  std::memcpy(shortInfo + 12 + 2 * 3, &green, 3);
  uint8_t bits[4] = {0x12, 0x10, 0, 0};  // pels 1, 2, 1
  HBITMAP b = GpiCreateBitmap(c.ps, reinterpret_cast<PBITMAPINFOHEADER2>(shortInfo), CBM_INIT, bits,
                              reinterpret_cast<PBITMAPINFO2>(shortInfo));
  ASSERT_NE(b, NULLHANDLE);
  GpiSetBitmap(c.ps, b);
  POINTL p0{0, 0}, p1{1, 0}, p2{2, 0};
  EXPECT_EQ(GpiQueryPel(c.ps, &p0), 0xFF0000);
  EXPECT_EQ(GpiQueryPel(c.ps, &p1), 0x00FF00);
  EXPECT_EQ(GpiQueryPel(c.ps, &p2), 0xFF0000);
  uint8_t back[4] = {};
  // Just the header is filled in. Its length of 12 makes the query write three-byte table entries,
  // and entry 1 is checked at the matching offset.
  uint8_t backInfo[12 + 16 * 3] = {};
  std::memcpy(backInfo, &sh, 12);
  EXPECT_EQ(GpiQueryBitmapBits(c.ps, 0, 1, back, reinterpret_cast<PBITMAPINFO2>(backInfo)), 1);
  EXPECT_EQ(std::memcmp(back, bits, 2), 0);
  EXPECT_EQ(std::memcmp(backInfo + 12 + 3, &red, 3), 0);
  GpiSetBitmap(c.ps, c.bm);
  GpiDeleteBitmap(b);

  // A BMP file's 40-byte information header and its 4-byte table, as read from the file;
  // a top-down BMP (negative height) is an impossible size here and is refused.
  uint8_t bmp[40 + 2 * 4] = {};
  uint32_t v[] = {40, 2, 2};
  std::memcpy(bmp, v, sizeof v);
  uint16_t planesBits[] = {1, 1};
  std::memcpy(bmp + 12, planesBits, 4);
  bmp[40 + 4 + 0] = 255;  // entry 1 is blue
  // The first row is the bottom one and the highest bit is the leftmost pel. 0x40 gives 0, 1 for y
  // = 0 and 0x80 gives 1, 0 for y = 1, so the blue pels are (1, 0) and (0, 1).
  uint8_t rows[8] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  HBITMAP fromBmp = GpiCreateBitmap(c.ps, reinterpret_cast<PBITMAPINFOHEADER2>(bmp), CBM_INIT, rows,
                                    reinterpret_cast<PBITMAPINFO2>(bmp));
  ASSERT_NE(fromBmp, NULLHANDLE);
  GpiSetBitmap(c.ps, fromBmp);
  POINTL q0{0, 0}, q1{1, 0}, q2{0, 1};
  EXPECT_EQ(GpiQueryPel(c.ps, &q0), 0);
  EXPECT_EQ(GpiQueryPel(c.ps, &q1), 0x0000FF);
  EXPECT_EQ(GpiQueryPel(c.ps, &q2), 0x0000FF);
  GpiSetBitmap(c.ps, c.bm);
  GpiDeleteBitmap(fromBmp);
  // The height is an unsigned field at offset 8, where -2 reads as 4294967294.
  int32_t negative = -2;
  std::memcpy(bmp + 8, &negative, 4);
  EXPECT_EQ(GpiCreateBitmap(c.ps, reinterpret_cast<PBITMAPINFOHEADER2>(bmp), CBM_INIT, rows,
                            reinterpret_cast<PBITMAPINFO2>(bmp)),
            NULLHANDLE);
}

TEST(GpiHandles, StaleAndForgedHandlesFail) {
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps, NULLHANDLE);
  // A second PS cannot be associated with the same DC.
  EXPECT_EQ(GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC), NULLHANDLE);
  // This drops the error left by the refused GpiCreatePS before the next checks.
  GpiQueryLastError();
  EXPECT_TRUE(GpiDestroyPS(ps));
  EXPECT_FALSE(GpiSetColor(ps, CLR_RED));
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_HPS));
  // Destroying the first PS has freed the device context, so the same association that was refused
  // above works now.
  HPS ps2 = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps2, NULLHANDLE);
  EXPECT_NE(ps2, ps);  // the slot is reused with a new generation
  EXPECT_FALSE(GpiSetColor(ps, CLR_RED));
  EXPECT_FALSE(GpiSetColor(0x1234, CLR_RED));
  // A handle carries its kind as well as its slot, so a live handle of the wrong kind is refused
  // too.
  EXPECT_EQ(GpiSetBitmap(ps2, dc), HBM_ERROR);  // a DC handle is not a bitmap
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_HBITMAP));
  EXPECT_EQ(GpiQueryLastError(), 0u);  // queried errors are cleared
  GpiDestroyPS(ps2);
  EXPECT_EQ(DevCloseDC(dc), DEV_OK);
  EXPECT_EQ(DevCloseDC(dc), DEV_ERROR);
}

TEST(GpiSurface, WindowPresentationSpaceDrawsOnItsPartOfTheHostSurface) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 80);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  RECTL window{10, 20, 60, 70};     // 50 x 50 in surface pels, PM orientation
  // Visible rectangles count from the window's own corner, not from the surface. Columns 0 to 24
  // of a window at x = 10 are surface columns 10 to 34.
  RECTL visible[] = {{0, 0, 25, 50}};  // left half of the window
  HPS ps = vornGpiCreateSurfacePS(s, &window, visible, 1);
  ASSERT_NE(ps, NULLHANDLE);
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  GpiSetColor(ps, kRed);
  POINTL a{0, 0}, b{49, 49};
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
  EXPECT_FALSE(GpiDestroyPS(ps));  // released through the seam only
  ASSERT_TRUE(vornGpiDestroySurfacePS(ps));
  cairo_surface_flush(s);
  auto pel = [&](int x, int yUp) {  // surface pel in PM orientation
    unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Cairo stores the top row first while the tests count from the bottom. With 80 rows, yUp = 20
    // is row 59 in memory.
    return reinterpret_cast<uint32_t*>(d + (79 - yUp) * stride)[x] & 0xFFFFFF;
  };
  EXPECT_EQ(pel(10, 20), kRed);   // window origin
  EXPECT_EQ(pel(34, 69), kRed);   // last visible column, top row
  EXPECT_EQ(pel(35, 40), kWhite); // right half is not visible
  EXPECT_EQ(pel(9, 20), kWhite);
  EXPECT_EQ(pel(10, 19), kWhite);
  EXPECT_EQ(pel(10, 70), kWhite);
  cairo_surface_destroy(s);
}

TEST(GpiSurface, DrawingNeverReachesPastTheImage) {
  // A window rectangle larger than the image it is on (as for a scratch surface).
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
  RECTL window{-2, -1, 1000, 700};
  HPS ps = vornGpiCreateSurfacePS(s, &window, nullptr, 0);
  ASSERT_NE(ps, NULLHANDLE);
  cairo_surface_destroy(s);  // the PS keeps its own reference
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  GpiSetColor(ps, kRed);
  POINTL a{0, 0}, b{999, 699};
  GpiMove(ps, &a);
  EXPECT_EQ(GpiBox(ps, DRO_FILL, &b, 0, 0), GPI_OK);
  Canvas src(50, 50);
  POINTL p[] = {{0, 0}, {50, 50}, {0, 0}};
  EXPECT_EQ(GpiBitBlt(ps, src.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  // The mix changes the target without a source, so there is no source handle and no third point.
  POINTL q[] = {{0, 0}, {800, 600}};
  EXPECT_EQ(GpiBitBlt(ps, NULLHANDLE, 2, q, ROP_DSTINVERT, BBO_IGNORE), GPI_OK);
  POINTL far{500, 500};
  EXPECT_EQ(GpiQueryPel(ps, &far), GPI_ALTERROR);
  // The image covers window pels x 2..5, y 1..3.
  POINTL near{3, 2};
  // Red fill, white blit and inversion follow one another here and end in black. Had the blit been
  // skipped, the inverted red would give 0x00FFFF.
  EXPECT_EQ(GpiQueryPel(ps, &near), LONG(~kWhite & 0xFFFFFF));  // white blit, inverted
  POINTL left{1, 2};
  EXPECT_EQ(GpiQueryPel(ps, &left), GPI_ALTERROR);
  // The clip box is cut down to the part of the window that lies on the image. Its upper limits
  // are exclusive, so columns 2 to 5 are reported as 2 and 6.
  RECTL box;
  EXPECT_EQ(GpiQueryClipBox(ps, &box), RGN_RECT);
  EXPECT_EQ(box.xLeft, 2);
  EXPECT_EQ(box.xRight, 6);
  EXPECT_EQ(box.yBottom, 1);
  EXPECT_EQ(box.yTop, 4);
  EXPECT_TRUE(vornGpiDestroySurfacePS(ps));
}

TEST(GpiSurface, WindowDeviceContextFollowsItsWindow) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The flush is inside the helper because it is called between drawing steps, and the pending
  // output must reach memory before each direct read.
  auto pel = [&](int x, int yUp) {
    cairo_surface_flush(s);
    unsigned char* d = cairo_image_surface_get_data(s);
    return reinterpret_cast<uint32_t*>(d + (199 - yUp) * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
  };
  RECTL window{10, 10, 160, 110};
  HDC dc = vornGpiCreateSurfaceDC(s, &window, nullptr, 0);
  ASSERT_NE(dc, NULLHANDLE);
  LONG caps[2];
  // Two values are read starting at CAPS_HEIGHT, and the width follows the height in that order.
  ASSERT_TRUE(DevQueryCaps(dc, CAPS_HEIGHT, 2, caps));
  EXPECT_EQ(caps[0], 100);
  EXPECT_EQ(caps[1], 150);
  SIZEL zero{0, 0};
  // A page size of zero takes the size of the device context, converted to the units of the PS.
  HPS ps = GpiCreatePS(0, dc, &zero, PU_TWIPS | GPIF_LONG | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps, NULLHANDLE);
  SIZEL page;
  GpiQueryPS(ps, &page);
  EXPECT_EQ(page.cx, 150 * 15);  // 15 twips a pel at 96 per inch
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  GpiSetColor(ps, kRed);
  // 150 twips are pel 10, and the corner is included, so the box covers 11 pels: surface columns
  // 10 to 20.
  POINTL a{0, 0}, b{150, 150};  // ten pels
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
  EXPECT_EQ(pel(10, 10), kRed);
  EXPECT_EQ(pel(20, 20), kRed);
  EXPECT_EQ(pel(21, 10), kWhite);
  // The window moves and only its left half shows.
  RECTL moved{100, 50, 250, 150};
  RECTL left{0, 0, 75, 100};
  // The PS stays associated and is not created again; its next drawing goes to the new place. The
  // visible part is 75 pels wide, so the box of about 100 pels is cut after surface column 174.
  ASSERT_TRUE(vornGpiUpdateSurfaceDC(dc, s, &moved, &left, 1));
  GpiSetColor(ps, kBlue);
  POINTL c{0, 0}, e{1500, 150};  // 100 x 10 pels
  GpiMove(ps, &c);
  GpiBox(ps, DRO_FILL, &e, 0, 0);
  EXPECT_EQ(pel(100, 50), kBlue);
  EXPECT_EQ(pel(174, 55), kBlue);
  EXPECT_EQ(pel(176, 55), kWhite);  // outside the visible part
  EXPECT_EQ(pel(10, 10), kRed);      // the old place is not touched again
  // No surface: nothing is drawn.
  ASSERT_TRUE(vornGpiUpdateSurfaceDC(dc, nullptr, &moved, nullptr, 0));
  GpiSetColor(ps, kBlack);
  GpiMove(ps, &c);
  EXPECT_EQ(GpiBox(ps, DRO_FILL, &e, 0, 0), GPI_OK);
  EXPECT_EQ(pel(100, 50), kBlue);
  // A surface without a window rectangle is refused.
  EXPECT_FALSE(vornGpiUpdateSurfaceDC(dc, s, nullptr, nullptr, 0));
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  EXPECT_EQ(DevCloseDC(dc), DEV_OK);
  cairo_surface_destroy(s);
}

// The buffered-drawing pattern: draw into an off-screen bitmap under clip rectangles, collect
// each clip region into a dirty region of the window PS, then copy exactly those rectangles.
TEST(GpiSurface, DirtyRegionsCopyOnlyWhatWasDrawnUnderAClip) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 80);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  RECTL window{0, 0, 120, 80};
  HPS win = vornGpiCreateSurfacePS(s, &window, nullptr, 0);
  Canvas buffer(120, 80);
  // A region with no rectangles is the neutral start for collecting others with CRGN_OR.
  HRGN dirty = GpiCreateRegion(win, 0, nullptr);
  auto drawUnder = [&](RECTL clip, uint32_t colour) {
    // Saving and restoring around each pass undoes its clip rectangle. Otherwise the second
    // rectangle would be intersected with the first, which it does not touch, and nothing would be
    // drawn.
    GpiSavePS(buffer.ps);
    GpiIntersectClipRectangle(buffer.ps, &clip);
    GpiSetColor(buffer.ps, colour);
    POINTL a{0, 0}, b{119, 79};
    GpiMove(buffer.ps, &a);
    GpiBox(buffer.ps, DRO_FILL, &b, 0, 0);
    HRGN clipRgn = GpiQueryClipRegion(buffer.ps);
    RGNRECT ctl{1, 100, 0, RECTDIR_LFRT_TOPBOT};
    RECTL rects[100];
    ASSERT_TRUE(GpiQueryRegionRects(buffer.ps, clipRgn, nullptr, &ctl, rects));
    // The region is rebuilt for the window PS from plain rectangles, and the clip region has to be
    // read before the restore puts the old clip back. The numbers need no shift because the buffer
    // and the window have the same size and origin.
    HRGN part = GpiCreateRegion(win, static_cast<LONG>(ctl.crcReturned), rects);
    GpiCombineRegion(win, dirty, dirty, part, CRGN_OR);
    GpiDestroyRegion(win, part);
    GpiRestorePS(buffer.ps, -1);
  };
  drawUnder({10, 10, 30, 30}, kRed);
  drawUnder({50, 20, 70, 60}, kBlue);
  // Drawn without a clip: stays in the buffer only.
  GpiSetColor(buffer.ps, kBlack);
  POINTL a{90, 5}, b{110, 15};
  GpiMove(buffer.ps, &a);
  GpiBox(buffer.ps, DRO_FILL, &b, 0, 0);

  RGNRECT ctl{1, 100, 0, RECTDIR_LFRT_TOPBOT};
  RECTL rects[100];
  ASSERT_TRUE(GpiQueryRegionRects(win, dirty, nullptr, &ctl, rects));
  // The two areas come back as non-overlapping bands covering exactly 20 x 20 + 20 x 40 pels.
  LONG area = 0;
  for (ULONG i = 0; i < ctl.crcReturned; ++i)
    area += (rects[i].xRight - rects[i].xLeft) * (rects[i].yTop - rects[i].yBottom);
  // The total does not depend on how the areas are cut into bands. Both areas include y from 20 to
  // 30, so they may be split there, but 400 + 800 = 1200 must remain, and an overlap would raise
  // it.
  EXPECT_EQ(area, 20 * 20 + 20 * 40);
  for (ULONG i = 0; i < ctl.crcReturned; ++i) {
    // Source and target positions are equal, so each rectangle is copied to the place it has in
    // the buffer.
    POINTL p[] = {{rects[i].xLeft, rects[i].yBottom}, {rects[i].xRight, rects[i].yTop},
                  {rects[i].xLeft, rects[i].yBottom}};
    ASSERT_EQ(GpiBitBlt(win, buffer.ps, 3, p, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  }
  GpiDestroyRegion(win, dirty);
  // The point (29, 29) is the last pel of the red area and (30, 30) the first beyond it. At (100,
  // 10) the buffer is black, and white in the window proves that this part was not copied.
  POINTL q[] = {{15, 15}, {29, 29}, {30, 30}, {55, 40}, {100, 10}, {5, 5}};
  LONG want[] = {LONG(kRed), LONG(kRed), LONG(kWhite), LONG(kBlue), LONG(kWhite), LONG(kWhite)};
  // The RGB mode is needed for reading: GpiQueryPel then returns the colour itself and not an
  // index. The blits above ran without it.
  GpiCreateLogColorTable(win, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(GpiQueryPel(win, &q[i]), want[i]) << q[i].x << "," << q[i].y;
  vornGpiDestroySurfacePS(win);
  cairo_surface_destroy(s);
}

}  // namespace
