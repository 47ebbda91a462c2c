// Call-level behaviour of the drawing layer: the GPI calls it makes, seen through a recording
// table that forwards every call to the real graphics layer on a memory bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"

#include <cmath>

using namespace drawtest;

namespace {

// Where a world point lands on the device (pels of the memory bitmap).
POINTL toModel(HPS ps, LONG x, LONG y) {
  // GpiConvert overwrites the points it is given, so the result is read back from p. It uses the
  // transform in force at the moment of the call, which is why the tests call it after the
  // translate, scale or flip they check.
  POINTL p{x, y};
  GpiConvert(ps, CVTC_WORLD, CVTC_DEVICE, 1, &p);
  return p;
}

// The width is the concatenation point, where a following string would start, less the left edge
// of the text box. It depends on the font and transform now set in ps. The count is passed on its
// own, so s may point into the middle of a longer text, as the long text test does.
LONG advanceOf(HPS ps, const char* s, LONG n) {
  POINTL box[TXTBOX_COUNT];
  GpiQueryTextBox(ps, n, const_cast<PCH>(s), TXTBOX_COUNT, box);
  return box[TXTBOX_CONCAT].x - box[TXTBOX_BOTTOMLEFT].x;
}

// The period of 26 does not divide the 500 character piece length used below: 500 % 26 is 6 and
// 1000 % 26 is 12, so the pieces of a long text start with 'a', 'g' and 'm'. A piece taken from
// the wrong offset therefore shows in a text comparison.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

// The operation issued last is applied to a point first: (1, 1) doubles to (2, 2) and then moves
// by (10, 20) to (12, 22). In the opposite order the point would land on (22, 42).
TEST(MDrawTransform, TranslateThenScaleMapsPointsAsPostScriptDoes) {
  Canvas c(200, 200);
  c.clear();
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    d.translate(10, 20);
    d.scale(2);
    POINTL p = toModel(c.ps, 1, 1);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 22);
    EXPECT_FLOAT_EQ(d.getViewScale(), 2.0f);
    d.setColor(0x000000);
    d.rectFill(1, 1, 1, 1);  // lands on pels 12..13 x 22..23
    d.setColor(0xFF0000);    // flushes
  }
  // The first two pels are opposite corners of the 2 x 2 square; the last two lie just left and
  // right of it, so a fill one pel too wide on either side fails.
  EXPECT_EQ(c.pel(12, 22), 0x000000u);
  EXPECT_EQ(c.pel(13, 23), 0x000000u);
  EXPECT_EQ(c.pel(11, 22), 0xFFFFFFu);
  EXPECT_EQ(c.pel(14, 22), 0xFFFFFFu);
}

// flip(100) maps y to 100 - y, so 10 becomes 90. The last point comes out at 110, above the
// bitmap's top row, which does no harm because only the conversion is checked and nothing is
// drawn.
TEST(MDrawTransform, FlipMakesYGrowDownFromTheTop) {
  Canvas c(100, 100);
  MDraw d(c.ps, 1, 1.0f, 0);
  d.flip(100);
  POINTL p = toModel(c.ps, 5, 10);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 90);
  d.rotate(-90);  // -90 is taken as 270: (10, 0) turns to (0, -10) before the flip
  p = toModel(c.ps, 10, 0);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 110);
}

TEST(MDrawTransform, ConcatenationTruncatesEachFixedOperand) {
  // m is the matrix in force and t the new operation; the six longs are the expected product.
  // Dividing both 16.16 operands by 256 before multiplying leaves a product that is 16.16 again:
  // 0x180 x 0x200 = 0x30000, that is 1.5 x 2 = 3.
  struct Case {
    MATRIXLF m, t;
    LONG r11, r12, r21, r22, r31, r32;
  };
  const Case cases[] = {
      // 0x100FF / 256 and 0x10080 / 256 both lose their low byte: exactly 1.0.
      {{0x100FF, 0, 0, 0, 0x10000, 0, 0, 0, 1}, {0x10080, 0, 0, 0, 0x10000, 0, 0, 0, 1},
       0x10000, 0, 0, 0x10000, 0, 0},
      // Negative operands truncate toward zero: -0x100FF / 256 is -0x100, not -0x101.
      {{-0x100FF, 0, 0, 0, 0x18000, 0, 0, 0, 1}, {0x100FF, 0, 0, 0, 0x20000, 0, 0, 0, 1},
       -0x10000, 0, 0, 0x30000, 0, 0},
      // The new translation goes through the old 2 x 2 part, each product truncated,
      // then the old translation is added: 10 x 1.5 = 15, -3 x 1.5 = -4.5 -> -4.
      {{0x18000, 0, 0, 0, 0x18000, 0, 100, 200, 1}, {0x10000, 0, 0, 0, 0x10000, 0, 10, -3, 1},
       0x18000, 0, 0, 0x18000, 115, 196},
      // Rotation-like off-diagonal parts mix into both coordinates.
      {{0, 0x10000, 0, -0x10000, 0, 0, 7, 9, 1}, {0x20000, 0, 0, 0, 0x20000, 0, 3, 5, 1},
       0, 0x20000, -0x20000, 0, 7 - 5, 9 + 3},
  };
  for (const Case& c : cases) {
    // matrixMult writes the product into its first argument, so the constant table row is copied
    // before the call.
    MATRIXLF m = c.m, t = c.t;
    MDraw::matrixMult(&m, &t);
    EXPECT_EQ(m.fxM11, c.r11);
    EXPECT_EQ(m.fxM12, c.r12);
    EXPECT_EQ(m.fxM21, c.r21);
    EXPECT_EQ(m.fxM22, c.r22);
    EXPECT_EQ(m.lM31, c.r31);
    EXPECT_EQ(m.lM32, c.r32);
    // The third column has to stay 0, 0, 1, or the result would no longer be a plain
    // two-dimensional transform for the next concatenation.
    EXPECT_EQ(m.lM13, 0);
    EXPECT_EQ(m.lM23, 0);
    EXPECT_EQ(m.lM33, 1);
  }
}

TEST(MDrawTransform, ResolutionFactorPreScalesTheModelTransform) {
  Canvas c(100, 100);
  Recording rec;
  MDraw d(c.ps, 1, 4.0f, 0);
  EXPECT_TRUE(d.isScaling());
  EXPECT_FLOAT_EQ(d.getViewScale(), 0.25f);
  // A drawing point becomes factor x point in world units, and the transform brings it
  // back: the picture keeps its size.
  d.translate(10, 10);
  // Drops the calls made by the constructor and by translate, so that the single Move asserted
  // below can only come from moveTo.
  rec.clear();
  d.moveTo(5, 6);
  ASSERT_EQ(named("Move").size(), 1u);
  // 5 x 4 = 20 and 6 x 4 = 24. The transform then divides by 4 and adds the translation: 20 / 4 +
  // 10 = 15 and 24 / 4 + 10 = 16.
  EXPECT_EQ(named("Move")[0].v, (std::vector<long>{20, 24}));
  POINTL p = toModel(c.ps, 20, 24);
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 16);
}

TEST(MDrawBatch, TextsOnOneBaselineGoAsOneCallWithTheirOwnStarts) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  rec.clear();
  d.showAt("Alpha", 10, 50);
  d.showAt("Be", 100, 50);
  d.showAt("Gamma", 250, 50);
  // Queued texts make no call until something forces them out; here that is the colour change,
  // because they must still be drawn in the old colour.
  EXPECT_TRUE(named("CharStringPosAt").empty());
  d.setColor(0x0000FF);
  std::vector<Call> t = named("CharStringPosAt");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "AlphaBeGamma");
  // The recorded values of a text call start with x, y, the options and the character count; extra
  // holds one increment per character, here 5 + 2 + 5 = 12.
  EXPECT_EQ(t[0].v[0], 10);
  EXPECT_EQ(t[0].v[1], 50);
  EXPECT_EQ(t[0].v[2], CHS_VECTOR);
  ASSERT_EQ(t[0].extra.size(), 12u);
  long x = 10;
  std::vector<long> starts;
  // Adding up the increments gives the x of each character. Indices 0, 5 and 7 are the first
  // letters of the three strings, so the last increment of a string must also span the gap to the
  // next one: the five of "Alpha" add up to 100 - 10 = 90.
  for (size_t i = 0; i < 12; ++i) {
    if (i == 0 || i == 5 || i == 7) starts.push_back(x);
    x += t[0].extra[i];
  }
  EXPECT_EQ(starts, (std::vector<long>{10, 100, 250}));
  // Inside a string the increments are the font's own.
  EXPECT_EQ(t[0].extra[0], advanceOf(c.ps, "A", 1));
  // The text call came before the colour change it was flushed by.
  size_t textAt = 0, colourAt = 0;
  // Each index ends up at the last call of its name. If neither were found both would stay 0 and
  // the strict comparison would fail.
  for (size_t i = 0; i < calls().size(); ++i) {
    if (calls()[i].name == "CharStringPosAt") textAt = i;
    if (calls()[i].name == "SetColor") colourAt = i;
  }
  EXPECT_LT(textAt, colourAt);
}

TEST(MDrawBatch, AnotherBaselineOrAFullQueueDrawsTheQueuedTextsFirst) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  rec.clear();
  d.showAt("one", 10, 50);
  // A batch has one start point and horizontal increments only, so a text at another y cannot join
  // it: "one" goes out and "two" begins a new queue.
  d.showAt("two", 10, 70);
  std::vector<Call> t = named("CharStringPosAt");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "one");
  rec.clear();
  for (int i = 0; i < MDraw::TEXT_BATCH_MAX; ++i) d.showAt("x", 10.0f + i, 70);
  // "two" and 31 "x" filled the queue of 32; the 32nd "x" flushed them.
  t = named("CharStringPosAt");
  ASSERT_EQ(t.size(), 1u);
  // The text that finds the queue full is not part of the flushed call. It stays queued itself,
  // which is why 31 and not 32 "x" are expected here.
  EXPECT_EQ(t[0].text, "two" + std::string(31, 'x'));
}

TEST(MDrawBatch, RectanglesFlushAtSixtyFourAsOnePolygonsCall) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  rec.clear();
  for (int i = 0; i < MDraw::RECT_BATCH_MAX; ++i) d.rectFill(static_cast<float>(i), 2, 1, 3);
  // Filling the last slot does not flush yet; the queue is emptied only when one more rectangle
  // needs room.
  EXPECT_TRUE(named("Polygons").empty());
  d.rectFill(100, 10, 5, 6);  // the 65th
  std::vector<Call> p = named("Polygons");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].v, (std::vector<long>{64, POLYGON_WINDING, POLYGON_EXCL}));
  // Each rectangle is a polygon of four points, so eight numbers. The first one, at (0, 2) with
  // size 1 x 3, runs (0, 2), (0, 5), (1, 5), (1, 2). The far edges are x + width and y + height
  // without subtracting one, and POLYGON_EXCL leaves those edges unpainted.
  ASSERT_EQ(p[0].extra.size(), 64u * 8);
  EXPECT_EQ(std::vector<long>(p[0].extra.begin(), p[0].extra.begin() + 8),
            (std::vector<long>{0, 2, 0, 5, 1, 5, 1, 2}));
  // The current position went to the first point before the call.
  ASSERT_FALSE(named("Move").empty());
  EXPECT_EQ(named("Move").back().v, (std::vector<long>{0, 2}));
  d.setColor(0);
  p = named("Polygons");
  ASSERT_EQ(p.size(), 2u);
  // The 65th rectangle was kept for the next batch and goes out alone with the colour change: 100
  // + 5 = 105 and 10 + 6 = 16.
  EXPECT_EQ(p[1].v[0], 1);
  EXPECT_EQ(p[1].extra, (std::vector<long>{100, 10, 100, 16, 105, 16, 105, 10}));
}

// Text and rectangles wait in separate queues, so queueing one kind must first empty the other.
// "B" shares the baseline of "A" and would have joined its call if the rectangle between them had
// not forced "A" out; the overlap of the two kinds would then come out differently.
TEST(MDrawBatch, DrawingOrderStaysAsIssuedBetweenTextAndRectangles) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  rec.clear();
  d.showAt("A", 10, 50);
  d.rectFill(0, 0, 5, 5);
  d.showAt("B", 20, 50);
  d.setColor(0);
  std::vector<std::string> order;
  for (const Call& k : calls())
    if (k.name == "CharStringPosAt" || k.name == "Polygons")
      order.push_back(k.name == "Polygons" ? "R" : k.text);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "R", "B"}));
}

TEST(MDrawBatch, FillRectsGroupsRunsOfEqualColours) {
  Canvas c(100, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  MRect r[4];
  for (int i = 0; i < 4; ++i) r[i].set(static_cast<float>(10 * i), 0, 5, 5);
  MColor col[4];
  // The last colour equals the first but is not next to it. Only neighbours may share a call,
  // since merging across the green rectangle would change the drawing order: runs of 2, 1 and 1.
  col[0].init(0xFF0000);
  col[1].init(0xFF0000);
  col[2].init(0x00FF00);
  col[3].init(0xFF0000);
  rec.clear();
  d.fillRects(r, col, 4);
  // All three calls are already recorded before flush() is called, so fillRects sends its last run
  // itself and leaves no rectangle waiting under a colour the caller may change.
  std::vector<Call> p = named("Polygons");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].v[0], 2);
  EXPECT_EQ(p[1].v[0], 1);
  EXPECT_EQ(p[2].v[0], 1);
  std::vector<Call> s = named("SetColor");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].v[0], 0xFF0000);
  EXPECT_EQ(s[1].v[0], 0x00FF00);
  EXPECT_EQ(s[2].v[0], 0xFF0000);
  d.flush();
  EXPECT_EQ(c.pel(2, 2), 0xFF0000u);
  EXPECT_EQ(c.pel(22, 2), 0x00FF00u);
  // Pel 7 lies in the gap between the first rectangle, pels 0 to 4, and the second, which starts
  // at 10.
  EXPECT_EQ(c.pel(7, 2), 0xFFFFFFu);
}

TEST(MDrawText, LongBatchedTextGoesAsWholePiecesAndAQueuedRest) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  std::string s = letters(1200);
  rec.clear();
  d.showAt(s.c_str(), 10, 50);
  d.setColor(0);
  std::vector<Call> t = named("CharStringPosAt");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].v[3], 500);
  EXPECT_EQ(t[1].v[3], 500);
  EXPECT_EQ(t[2].v[3], 200);
  // The full 500 character pieces are drawn at once with the font's own spacing and carry no
  // increments. Only the rest of 200 goes through the queue and gets its increment vector when the
  // colour change flushes it.
  EXPECT_EQ(t[0].v[2] & CHS_VECTOR, 0);
  EXPECT_EQ(t[1].v[2] & CHS_VECTOR, 0);
  EXPECT_EQ(t[2].v[2], CHS_VECTOR);
  EXPECT_EQ(t[0].text, s.substr(0, 500));
  EXPECT_EQ(t[1].text, s.substr(500, 500));
  EXPECT_EQ(t[2].text, s.substr(1000));
  // Each piece has to start where the one before it ended, so the measured advances are added up.
  // An error in one start would shift everything after it.
  long x1 = 10 + advanceOf(c.ps, s.data(), 500);
  long x2 = x1 + advanceOf(c.ps, s.data() + 500, 500);
  EXPECT_EQ(t[0].v[0], 10);
  EXPECT_EQ(t[1].v[0], x1);
  EXPECT_EQ(t[2].v[0], x2);
}

// Both texts share a baseline and two entries are far below the queue's limit of texts, but 300 +
// 250 = 550 characters exceed what one call may carry. The second text therefore gets a call of
// its own. Its x of 5000 is outside the bitmap, which the recording does not mind.
TEST(MDrawText, ChunksOfQueuedTextsHoldAtMostFiveHundredCharacters) {
  Canvas c(400, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  std::string a = letters(300), b = letters(250);
  rec.clear();
  d.showAt(a.c_str(), 0, 50);
  d.showAt(b.c_str(), 5000, 50);
  d.setColor(0);
  std::vector<Call> t = named("CharStringPosAt");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].v[3], 300);
  EXPECT_EQ(t[1].v[3], 250);
  EXPECT_EQ(t[1].v[0], 5000);  // a new chunk starts at that string's x
}

TEST(MDrawText, ClippedTextStopsOncePastTheClipsRightEdge) {
  Canvas c(400, 100);
  std::string s = letters(1200);
  struct Case {
    float clipWidth;
    std::vector<long> counts;
  };
  // The right edge is tested between pieces, not between characters. With a width of 50 the first
  // piece of 500 still goes out whole, and as it ends far beyond the edge the other 700 characters
  // are skipped.
  const Case cases[] = {{100000.0f, {500, 500, 200}}, {50.0f, {500}}};
  for (const Case& k : cases) {
    Recording rec;
    MDraw d(c.ps, 1, 1.0f, 0);
    MRect clip;
    clip.set(0, 0, k.clipWidth, 100);
    rec.clear();
    // Text with a clip rectangle is not queued: the calls are read right after this line, with no
    // colour change to flush them.
    d.showAt(s.c_str(), 10, 50, &clip);
    std::vector<Call> t = named("CharStringPosAt");
    std::vector<long> counts;
    for (const Call& x : t) {
      counts.push_back(x.v[3]);
      EXPECT_EQ(x.v[2], CHS_CLIP | CHS_LEAVEPOS);
      // The four values after the character count are the clip rectangle as left, bottom, right
      // and top, so index 6 is the right edge, here 0 + clipWidth.
      ASSERT_EQ(x.v.size(), 8u);
      EXPECT_EQ(x.v[6], static_cast<long>(k.clipWidth));
    }
    EXPECT_EQ(counts, k.counts) << "clip width " << k.clipWidth;
  }
}

TEST(MDrawColour, IndexModeMapsColoursAndFallsBackToFifteen) {
  // A PS in index mode: the default colour table.
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  SIZEL sz{0, 0};
  HPS ps = GpiCreatePS(0, dc, &sz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  LONG red = GpiQueryColorIndex(ps, 0, 0xFF0000);
  LONG black = GpiQueryColorIndex(ps, 0, 0x000000);
  // Both colours must be in the table, or the expected values below would be the error value
  // itself and the rows for found and missing colours could not be told apart.
  ASSERT_NE(red, GPI_ALTERROR);
  ASSERT_NE(black, GPI_ALTERROR);
  struct Case {
    uint32_t rgb;
    bool raw;  // through _setColor
    LONG expected;
  };
  const Case cases[] = {
      {0xFF0000, false, red},
      {0x123456, false, 15},             // no index: the fallback
      {0x000000, false, black},
      {0x123456, true, GPI_ALTERROR},    // _setColor has no fallback
      {0x01123456, false, GPI_ALTERROR}, // a marked colour goes through _setColor
      {0x01FF0000, false, red},
  };
  for (const Case& k : cases) {
    Recording rec;
    // The second constructor argument chooses the mode: 0 looks up an index for a colour, 1 hands
    // the RGB value on unchanged.
    MDraw d(ps, 0, 1.0f, 0);
    MColor c;
    c.init(k.rgb);
    rec.clear();
    if (k.raw)
      d._setColor(c);
    else
      d.setColor(c);
    std::vector<Call> s = named("SetColor");
    ASSERT_EQ(s.size(), 1u);
    // The last table row shows that the mark in the top byte does not hinder the lookup:
    // 0x01FF0000 still yields the index of red. What the mark changes is the failing case, which
    // gives the error value instead of 15.
    EXPECT_EQ(s[0].v[0], k.expected) << std::hex << k.rgb;
  }
  {
    Recording rec;
    MDraw d(ps, 1, 1.0f, 0);  // RGB mode passes the value
    MColor c;
    c.init(0x123456);
    rec.clear();
    d.setColor(c);
    d.setColor(0x654321);
    ASSERT_EQ(named("SetColor").size(), 2u);
    EXPECT_EQ(named("SetColor")[0].v[0], 0x123456);
    EXPECT_EQ(named("SetColor")[1].v[0], 0x654321);
  }
  {
    // A table without black: black gets no index and no fallback either.
    LONG table[16];
    // The operators bind as multiply, modulo, then or. The final or keeps the lowest bit set, so
    // that no entry can be black: the first is 0x101011, and the last wraps from 0x1010100 to
    // 0x010100 and becomes 0x010101.
    for (LONG i = 0; i < 16; ++i) table[i] = 0x101010 * (i + 1) % 0x1000000 | 0x000001;
    ASSERT_TRUE(GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_CONSECRGB, 0, 16, table));
    ASSERT_EQ(GpiQueryColorIndex(ps, 0, 0x000000), GPI_ALTERROR);
    Recording rec;
    MDraw d(ps, 0, 1.0f, 0);
    MColor black, other;
    black.init(0x000000);
    other.init(0x777778);
    rec.clear();
    d.setColor(black);
    // 0x777778 is missing from this table just as black is, so the two calls differ only in the
    // colour asked for, and the differing results come from the special treatment of black.
    d.setColor(other);
    ASSERT_EQ(named("SetColor").size(), 2u);
    EXPECT_EQ(named("SetColor")[0].v[0], GPI_ALTERROR);
    EXPECT_EQ(named("SetColor")[1].v[0], 15);
  }
  // The drawing objects above live in inner blocks and are gone by now. The presentation space
  // goes before the device context it is associated with.
  GpiDestroyPS(ps);
  DevCloseDC(dc);
}

TEST(MDrawInvert, RectFramesPullTheFarCornerInByTheViewScale) {
  Canvas c(400, 400);
  struct Case {
    float zoom, view;
    std::vector<long> move, box;
  };
  // The rectangle is x, y, width, height = 10, 20, 30, 40. With a factor of 4 the near corner is
  // (40, 80) and the far one (10 + 30) x 4 = 160 and (20 + 40) x 4 = 240, less an amount that
  // depends on the view scale. Without scaling the far corner is 10 + 30 - 1 = 39 and 20 + 40 - 1
  // = 59.
  const Case cases[] = {
      {4.0f, 2.0f, {40, 80}, {DRO_FILL, 160 - 16, 240 - 16}},
      {4.0f, 1.75f, {40, 80}, {DRO_FILL, 160, 240}},
      {4.0f, 0.5f, {40, 80}, {DRO_FILL, 160 - 95, 240 - 95}},
      {1.0f, 1.0f, {10, 20}, {DRO_FILL, 39, 59}},  // no scaling: inclusive far corner
  };
  for (const Case& k : cases) {
    Recording rec;
    MDraw d(c.ps, 1, k.zoom, 0);
    // scale() is left out in the last row, so that the object stays in its unscaled state and
    // takes the branch for whole pels.
    if (k.zoom != 1.0f) d.scale(k.view);
    float r[4] = {10, 20, 30, 40};
    rec.clear();
    d.invertRectFrames(r, 1);
    ASSERT_EQ(named("Box").size(), 1u);
    // The box is drawn from the current position to the corner given in the Box call, so the last
    // Move before it has to be the near corner.
    EXPECT_EQ(named("Move").back().v, k.move);
    EXPECT_EQ(named("Box")[0].v, k.box) << "view " << k.view;
    ASSERT_FALSE(named("SetMix").empty());
    EXPECT_EQ(named("SetMix")[0].v[0], FM_INVERT);
  }
}

// Drawn as the sheet view draws (y turned downward from the top, the view scale on a
// resolution of 32 units when it is not 1.0), an inverted box covers exactly the pels a fill
// of the same rectangle covers: no row or column more, none fewer, at every zoom.
TEST(MDrawInvert, RectFramesCoverWhatAFillCoversFlippedOrNot) {
  const float zooms[] = {0.5f, 1.0f, 2.0f};
  // Edges on whole pels at every zoom here (even units), the smallest one pel at 0.5.
  const float rects[][4] = {{10, 20, 30, 40}, {0, 0, 12, 8}, {42, 4, 2, 2}, {50, 2, 8, 56}};
  for (float zoom : zooms)
    for (bool flipped : {true, false})
      for (const auto& rc : rects) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom << (flipped ? " flipped" : "") << " rect " << rc[0]
                                          << "," << rc[1] << " " << rc[2] << "x" << rc[3]);
        // Both start white, because inverting white gives the same black as the fill. The two
        // bitmaps can then be compared pel by pel.
        Canvas inverted(120, 120), filled(120, 120);
        inverted.clear(0xFFFFFF);
        filled.clear(0xFFFFFF);
        for (Canvas* c : {&inverted, &filled}) {
          MDraw d(c->ps, 1, zoom == 1.0f ? 1.0f : 32.0f, 0);
          // The flip comes before the scale, so that it works on the unscaled height of 120 pels;
          // the zoom is then applied to a drawing point first.
          if (flipped) d.flip(120.0f);
          d.scale(zoom);
          float r[4] = {rc[0], rc[1], rc[2], rc[3]};
          if (c == &inverted) {
            d.invertRectFrames(r, 1);
          } else {
            d.setColor(0x000000);
            // No flush follows the fill. It has to reach the bitmap by the time d goes out of
            // scope at the end of this pass, since the pels are read after the loop.
            d.rectFill(r[0], r[1], r[2], r[3]);
          }
        }
        std::vector<uint32_t> a = inverted.pels(), b = filled.pels();
        ASSERT_EQ(a.size(), b.size());
        size_t covered = 0, differ = 0, first = a.size();
        for (size_t i = 0; i < a.size(); ++i) {
          covered += b[i] == 0;
          if (a[i] != b[i] && differ++ == 0) first = i;
        }
        // Counting the filled pels keeps two blank bitmaps from passing as equal. For 30 x 40 at
        // zoom 0.5 it must be 15 x 20 = 300.
        EXPECT_EQ(covered, static_cast<size_t>(std::lround(rc[2] * zoom) * std::lround(rc[3] * zoom)));
        EXPECT_EQ(differ, 0u) << "first at " << first % 120 << "," << first / 120 << " (from the bottom)";
      }
}

TEST(MDrawInvert, InvertedRectanglesRestoreWhenDoneTwice) {
  Canvas c(50, 50);
  c.clear(0x336699);
  MDraw d(c.ps, 1, 1.0f, 0);
  // Two rectangles of four values each: 10 x 10 at (5, 5) and 5 x 5 at (30, 30).
  float r[8] = {5, 5, 10, 10, 30, 30, 5, 5};
  d.invertRects(r, 2);
  // Each colour byte becomes 255 less itself: 0x33 to 0xCC, 0x66 to 0x99 and 0x99 to 0x66. Doing
  // it again gives the old value back, which is how a highlight is removed without redrawing what
  // lies below it.
  EXPECT_EQ(c.pel(6, 6), 0xCC9966u);
  EXPECT_EQ(c.pel(31, 31), 0xCC9966u);
  EXPECT_EQ(c.pel(20, 20), 0x336699u);
  d.invertRects(r, 2);
  EXPECT_EQ(c.pel(6, 6), 0x336699u);
  // The mix was restored: a plain fill paints again.
  d.setColor(0x000000);
  d.rectFill(40, 40, 2, 2);
  d.setColor(0x000000);
  EXPECT_EQ(c.pel(40, 40), 0u);
}

TEST(MDrawFont, CachedFontsAreCreatedOnceAndReselectedById) {
  vorn::test::gpi::pinFonts();
  TestServices services;
  Canvas c(200, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  MFont times, helv;
  times.init("12.Times");
  helv.init("10.Helvetica");
  rec.clear();
  d.setFont(&times, 0);
  // The cache number is stored in the font object and serves as the logical font id, which is what
  // lets a later setFont find the font already created.
  EXPECT_EQ(times.cacheNum, 1);
  EXPECT_EQ(named("CreateLogFont").size(), 1u);
  EXPECT_EQ(named("CreateLogFont")[0].v[0], 1);
  EXPECT_EQ(named("CreateLogFont")[0].text, "Times");
  // The constructor's Helvetica under id 1 made room for it: the font in use is Times.
  EXPECT_NE(std::string(d.getFontMetrics().szFamilyname).find("Times"), std::string::npos)
      << d.getFontMetrics().szFamilyname;
  rec.clear();
  // Writing the size field directly leaves cacheNum alone, so the object still names the same
  // cached face and only the character box has to change.
  times.size = 20;
  d.setFont(&times, 0);  // same font again: only the size
  EXPECT_TRUE(named("CreateLogFont").empty());
  EXPECT_TRUE(named("SetCharSet").empty());
  ASSERT_EQ(named("SetCharBox").size(), 1u);
  // The character box is in 16.16 fixed point, hence size x 65536. A flipped font has a negative
  // height, which keeps the glyphs upright when the y axis is turned over.
  EXPECT_EQ(named("SetCharBox")[0].v, (std::vector<long>{20 * 65536, 20 * 65536}));
  rec.clear();
  d.setFont(&helv, 1);  // a second face gets id 2, flipped
  ASSERT_EQ(named("CreateLogFont").size(), 1u);
  EXPECT_EQ(named("CreateLogFont")[0].v[0], 2);
  EXPECT_EQ(named("SetCharBox").back().v, (std::vector<long>{10 * 65536, -10 * 65536}));
  rec.clear();
  d.setFont(&times, 0);  // back to the first: selected by id, not created again
  EXPECT_TRUE(named("CreateLogFont").empty());
  ASSERT_EQ(named("SetCharSet").size(), 1u);
  EXPECT_EQ(named("SetCharSet")[0].v[0], 1);
  EXPECT_EQ(d.getCurrentFontId(), 1);
}

TEST(MDrawFont, UncachedFontsUseTheScratchIdEvenAfterGrestore) {
  vorn::test::gpi::pinFonts();
  Canvas c(200, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);  // the neutral services cache nothing
  MFont courier, times;
  courier.init("12.Courier");
  times.init("12.Times");
  d.gsave();
  d.setFont(&courier, 0);
  EXPECT_EQ(courier.cacheNum, -2);
  EXPECT_EQ(d.getCurrentFontId(), MDraw::SCRATCH_FONT_ID);
  // After this the object no longer knows which font is selected, although the scratch id is still
  // taken by Courier. The next setFont must replace that font under the same id; the metrics check
  // below would find Courier if the old one survived.
  d.grestore();  // forgets the current id; the scratch font still exists
  rec.clear();
  d.setFont(&times, 0);
  ASSERT_EQ(named("CreateLogFont").size(), 1u);
  EXPECT_EQ(named("CreateLogFont")[0].v[0], MDraw::SCRATCH_FONT_ID);
  EXPECT_NE(std::string(d.getFontMetrics().szFamilyname).find("Times"), std::string::npos)
      << d.getFontMetrics().szFamilyname;
}

TEST(MDrawFont, APrinterDCRecreatesFontOneEveryTimeAndShowpageEndsThePage) {
  vorn::test::gpi::pinFonts();
  TestServices services;
  Canvas c(200, 100);
  HDC info = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  // A device context set here changes how fonts are handled: the cache is bypassed, and each
  // setFont deletes id 1 and creates it again, even for the font already in use.
  d.setDC(static_cast<int>(info));
  MFont times;
  times.init("12.Times");
  rec.clear();
  d.setFont(&times, 0);
  d.setFont(&times, 0);
  std::vector<Call> made = named("CreateLogFont");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].v[0], 1);
  EXPECT_EQ(made[1].v[0], 1);
  EXPECT_EQ(times.cacheNum, -1);  // the cache was not asked
  int deletes = 0;
  // Only deletions of id 1 are counted; the comparison adds 1 or 0.
  for (const Call& k : named("DeleteSetId")) deletes += k.v[0] == 1;
  EXPECT_EQ(deletes, 2);
  rec.clear();
  d.showAt("page", 10, 10);
  d.showpage();
  ASSERT_EQ(named("CharStringPosAt").size(), 1u);  // flushed before the page ended
  ASSERT_EQ(named("DevEscape").size(), 1u);
  EXPECT_EQ(named("DevEscape")[0].v[0], DEVESC_NEWFRAME);
  // The new page drops all logical fonts together. The current id returns to 0, so that the next
  // setFont cannot take a deleted font for the selected one.
  ASSERT_EQ(named("DeleteSetId").size(), 1u);
  EXPECT_EQ(named("DeleteSetId")[0].v[0], LCID_ALL);
  EXPECT_EQ(d.getCurrentFontId(), 0);
  // The handle is taken back before it is closed, because d lives until the end of the test and
  // would otherwise still hold a closed device context.
  d.setDC(0);
  DevCloseDC(info);
}

TEST(MDrawFont, MetricsAndWidthsFollowTheResolutionFactor) {
  vorn::test::gpi::pinFonts();
  Canvas c(200, 100);
  MDraw plain(c.ps, 1, 1.0f, 0);
  float h1 = 0, a1 = 0;
  float w1 = plain.widthOf("Width", &h1, &a1);
  float asc1 = plain.getAscent(), hi1 = plain.getFontHi();
  EXPECT_GT(w1, 20.0f);
  EXPECT_GT(asc1, 5.0f);
  EXPECT_GT(hi1, asc1);
  Canvas c2(200, 100);
  // With a factor of 8 the font is measured in units eight times finer and the result divided
  // back, so the values may differ from the plain ones only by rounding.
  MDraw fine(c2.ps, 1, 8.0f, 0);
  float h8 = 0, a8 = 0;
  float w8 = fine.widthOf("Width", &h8, &a8);
  // The same text measures the same in drawing units, within the rounding of one pel.
  EXPECT_NEAR(w8, w1, 1.0f);
  EXPECT_NEAR(a8, a1, 1.0f);
  EXPECT_NEAR(fine.getAscent(), asc1, 1.0f);
  EXPECT_NEAR(fine.getFontHi(), hi1, 1.0f);
  // The counted form measures a prefix.
  EXPECT_LT(plain.widthOf("Width", 2, nullptr, nullptr), w1);
  EXPECT_EQ(plain.widthOf("Width", 0, nullptr, nullptr), 0.0f);
}

namespace {

struct SpillLine {
  std::string text;
  long x, y;
};

// One text call counts as one line. That holds for spilled text because each line has its own
// baseline and texts on different baselines are not merged.
std::vector<SpillLine> drawnLines() {
  std::vector<SpillLine> out;
  for (const Call& k : named("CharStringPosAt")) out.push_back(SpillLine{k.text, k.v[0], k.v[1]});
  return out;
}

}  // namespace

TEST(MDrawSpill, CountsLinesForThePinnedFont) {
  vorn::test::gpi::pinFonts();
  Canvas c(600, 400);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  MFont helv;
  helv.init("12.Helvetica");
  d.setFont(&helv, 0);
  const char* sentence = "The quick brown fox jumps over the lazy dog";
  struct Case {
    const char* text;
    float width;
    float lines;
  };
  const Case cases[] = {
      {sentence, 10, 0},  // available width 4 is below 5: nothing
      {"", 300, 0},
      {"Hello", 300, 1},
      {sentence, 1000, 1},
      {sentence, 100, 3},
      {sentence, 60, 5},
      {"WWWWWWWWWWWWWWWWWWWW", 60, 5},  // one long word is split where it overflows
  };
  for (const Case& k : cases) {
    MRect r;
    r.set(0, 0, k.width, 300);
    // Starts at a value no count can have, so a call that returns without writing the result fails
    // even where 0 lines are expected.
    float n = -1;
    rec.clear();
    // A non-null count pointer selects counting; with nullptr the same call draws. The usable
    // width is 6 less than the rectangle's, so a width of 10 leaves 4.
    d.spillTextInto(k.text, &r, 1, 1, 0, &n, 1.0f);
    EXPECT_EQ(n, k.lines) << k.text << " in " << k.width;
    EXPECT_TRUE(named("CharStringPosAt").empty()) << "counting mode draws nothing";
  }
}

TEST(MDrawSpill, DrawnLinesAreGreedyAndKeepEveryWord) {
  vorn::test::gpi::pinFonts();
  Canvas c(600, 400);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (float width : {60.0f, 100.0f, 160.0f}) {
    MRect r;
    r.set(20, 30, width, 300);
    float n = 0;
    d.spillTextInto(text.c_str(), &r, 1, 1, 0, &n, 1.0f);
    rec.clear();
    d.spillTextInto(text.c_str(), &r, 1, 1, 0, nullptr, 1.0f);
    std::vector<SpillLine> lines = drawnLines();
    ASSERT_EQ(static_cast<float>(lines.size()), n);
    std::string joined;
    // The 6 units are the margins seen in the alignment test: 2 on the left and 4 on the right.
    float avail = width - 6;
    float lineHeight = d.getFontHi();
    for (size_t i = 0; i < lines.size(); ++i) {
      // A break replaces the space between two words, so joining the lines with single spaces must
      // give the original text back, with no word lost or doubled.
      joined += (i ? " " : "") + lines[i].text;
      float w = d.widthOf(lines[i].text.c_str(), static_cast<int>(lines[i].text.size()), nullptr,
                          nullptr);
      EXPECT_LT(w, avail) << lines[i].text;
      if (i + 1 < lines.size()) {
        // The next word would not have fitted on this line.
        std::string next = lines[i + 1].text.substr(0, lines[i + 1].text.find(' '));
        std::string longer = lines[i].text + " " + next;
        EXPECT_GE(d.widthOf(longer.c_str(), static_cast<int>(longer.size()), nullptr, nullptr),
                  avail);
      }
      EXPECT_EQ(lines[i].x, 22);  // left aligned: r.x + 2
      // The first baseline is one ascent below the rectangle's top and each further line one font
      // height lower, with y growing downward. The cast drops the fraction after the sum is made.
      EXPECT_EQ(lines[i].y, static_cast<long>(30 + d.getAscent() + i * lineHeight));
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(MDrawSpill, AlignmentsAndUnderline) {
  vorn::test::gpi::pinFonts();
  Canvas c(600, 400);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  MRect r;
  r.set(10, 20, 200, 100);
  float w = d.widthOf("Hi", 2, nullptr, nullptr);
  struct Case {
    int h, v;
    float x, y;
  };
  const float asc = d.getAscent();
  // Left and top give 10 + 2 and one ascent below 20. Right and bottom keep 4 units from the right
  // edge and 3 from the bottom. Centred text takes half of the free width, (200 - w) / 2, and half
  // of the height, 50.
  const Case cases[] = {
      {1, 1, 12, 20 + asc},
      {2, 0, 10 + 200 - w - 4, 20 + 100 - 3},
      {3, 2, 10 + (200 - w) / 2, 20 + asc + 50},
  };
  for (const Case& k : cases) {
    rec.clear();
    d.spillTextInto("Hi", &r, k.h, k.v, 2, nullptr, 1.0f);
    // The lines are read before the flush below, so spillTextInto has already sent its text and
    // left only the underline waiting.
    std::vector<SpillLine> lines = drawnLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, static_cast<long>(k.x));
    EXPECT_EQ(lines[0].y, static_cast<long>(k.y));
    d.flush();
    d.setColor(0);  // draws the queued underline
    std::vector<Call> p = named("Polygons");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].extra[0], static_cast<long>(k.x));
    // Indices 1 and 3 are the y values of the polygon's first two corners, which lie on opposite
    // long edges of the underline.
    EXPECT_EQ(p[0].extra[3] - p[0].extra[1], 2);  // the underline's thickness
  }
}

TEST(MDrawShapes, OvalPieAndMarkersUseTheirArcAndMarkerSettings) {
  Canvas c(200, 200);
  c.clear();
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    d.setColor(0x000000);
    // The last two arguments are radii, not a width and height: the ellipse spans 50 - 20 to 50 +
    // 20 across, so its right end is at x = 70.
    d.oval(50, 50, 20, 10);
    ARCPARAMS a{};
    GpiQueryArcParams(c.ps, &a);
    EXPECT_EQ(a.lP, 20);
    EXPECT_EQ(a.lQ, 10);
    d.setMarker(13);
    EXPECT_EQ(GpiQueryMarker(c.ps), 4);  // (13 mod 10) + 1
    SIZEF box{};
    GpiQueryMarkerBox(c.ps, &box);
    EXPECT_EQ(box.cx, 12 * 65536);
    d.setLineJoin(1);
    EXPECT_EQ(GpiQueryLineJoin(c.ps), LINEJOIN_ROUND);
    d.setLineCap(2);
    EXPECT_EQ(GpiQueryLineEnd(c.ps), LINEEND_SQUARE);
    d.setLineWidth(3);
    EXPECT_EQ(GpiQueryLineWidthGeom(c.ps), 3);
  }
  EXPECT_EQ(c.pel(70, 50), 0x000000u);  // right end of the ellipse
  EXPECT_EQ(c.pel(50, 50), 0xFFFFFFu);  // an outline only
  Canvas p(200, 200);
  p.clear();
  {
    MDraw d(p.ps, 1, 1.0f, 0);
    d.setColor(0x000000);
    d.beginPath();
    // Starting the path at the centre makes the closed figure a wedge. The area between the arc
    // and its chord alone would miss (120, 120), because 20 + 20 is less than the radius of 50.
    d.moveTo(100, 100);
    d.piePiece(100, 100, 100, 0, 90);  // a quarter of radius 50 around (100, 100)
    d.endPath();
    d.fill();
  }
  // (120, 120) is about 28 from the centre and inside the quarter. (80, 120) is as near but left
  // of it, and (160, 110) is about 61 away, beyond the arc.
  EXPECT_EQ(p.pel(120, 120), 0x000000u);
  EXPECT_EQ(p.pel(80, 120), 0xFFFFFFu);
  EXPECT_EQ(p.pel(160, 110), 0xFFFFFFu);
}

TEST(MDrawShapes, FramesAndPolylines) {
  Canvas c(100, 100);
  c.clear();
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    d.setColor(0x000000);
    MRect r;
    r.set(10, 10, 20, 10);
    // The far corner is inclusive, 10 + 20 - 1 = 29 and 10 + 10 - 1 = 19, so pels 30 and 20 just
    // outside must stay white.
    d.rectFrame(&r, 0);  // one pel, (10, 10) .. (29, 19) inclusive
    float pts[4] = {60, 10, 60, 40};
    d.moveTo(50, 10);
    d.linesto(pts, 2);
    d.setLineWidth(5);
    r.set(10, 50, 30, 30);
    d.rectFrame(&r, 1);  // stroked path: the geometric width applies
  }
  EXPECT_EQ(c.pel(10, 10), 0x000000u);
  EXPECT_EQ(c.pel(29, 19), 0x000000u);
  EXPECT_EQ(c.pel(30, 19), 0xFFFFFFu);
  EXPECT_EQ(c.pel(29, 20), 0xFFFFFFu);
  EXPECT_EQ(c.pel(20, 15), 0xFFFFFFu);
  EXPECT_EQ(c.pel(55, 10), 0x000000u);
  EXPECT_EQ(c.pel(60, 30), 0x000000u);
  // A stroke of width 5 is centred on the edge x = 10 and reaches about 2.5 to either side, so it
  // covers x = 12. The pel at (25, 65) is in the middle of the frame and shows that it is not
  // filled.
  EXPECT_EQ(c.pel(12, 65), 0x000000u);  // 2 pels off the left edge, inside the wide stroke
  EXPECT_EQ(c.pel(25, 65), 0xFFFFFFu);
}

TEST(MDrawBitmaps, DeviceCopiesRaiseALowTargetOnlyFromTheImageOrigin) {
  MRect r;
  r.set(0, 0, 9, 9);
  MDrawImage img(&r);
  Canvas c(50, 50);
  struct Case {
    float y;
    int sx;
    long bottom;
  };
  // A bottom of -5 is raised to 0 only when the copy starts at the image's column 0. One of -1 is
  // not low enough to be raised, and a positive bottom is left as it is.
  const Case cases[] = {{-5, 0, 0}, {-1, 0, -1}, {-5, 1, -5}, {7, 0, 7}};
  for (const Case& k : cases) {
    Recording rec;
    MDraw d(c.ps, 1, 1.0f, 0);
    MRect dst;
    dst.set(3, k.y, 10, 10);
    rec.clear();
    d.drawBitmap(&img, &dst, k.sx, 0);
    ASSERT_EQ(named("BitBlt").size(), 1u);
    const Call b = named("BitBlt")[0];
    // Three points mean a copy without stretching: two corners of the target and one of the
    // source.
    EXPECT_EQ(b.v, (std::vector<long>{3, ROP_SRCCOPY}));
    EXPECT_EQ(b.extra[1], k.bottom) << k.y << " " << k.sx;
    // The top edge stays at y + 10 even when the bottom was raised: with y = -5 the target runs
    // from 0 to 5 and is 5 rows high instead of 10.
    EXPECT_EQ(b.extra[3], static_cast<long>(k.y + 10));
    EXPECT_EQ(b.extra[4], k.sx);
  }
}

TEST(MDrawText, WidthOfLongCountedTextsIsWhole) {
  vorn::test::gpi::pinFonts();
  Canvas c(100, 100);
  MDraw d(c.ps, 1, 1.0f, 0);
  std::string s = letters(700);
  float w600 = d.widthOf(s.c_str(), 600, nullptr, nullptr);
  // 600 characters are more than the 500 that one text call may carry, and the sum must still be a
  // whole number of units with the factor at 1.
  EXPECT_EQ(w600, std::round(w600));
  std::string cut = s.substr(0, 600);
  EXPECT_NEAR(w600, d.widthOf(cut.c_str(), nullptr, nullptr), 0.5f);
  // A count past the text's end measures the text only.
  EXPECT_EQ(d.widthOf("abc", 50, nullptr, nullptr), d.widthOf("abc", 3, nullptr, nullptr));
}

TEST(MDrawFont, BitmapFacesTakeTheMatchingDeviceSizeOrFallBackToOutlines) {
  vorn::test::gpi::pinFonts();
  Canvas c(100, 100);
  Recording rec;
  MDraw d(c.ps, 1, 1.0f, 0);
  LONG res[2] = {0, 0};
  DevQueryCaps(GpiQueryDevice(c.ps), CAPS_HORIZONTAL_FONT_RES, 2, res);
  // The public bitmap font the layer should pick for 10-point "Helv" at this resolution.
  LONG want = 0;
  // With a count of 0 nothing is copied and the return value is the number of matching fonts,
  // which sizes the array for the second call. The count is both input and output, so it is set
  // again before that call.
  LONG n = GpiQueryFonts(c.ps, QF_PUBLIC, "Helv", &want, sizeof(FONTMETRICS), nullptr);
  ASSERT_GT(n, 0);
  std::vector<FONTMETRICS> all(static_cast<size_t>(n));
  want = n;
  GpiQueryFonts(c.ps, QF_PUBLIC, "Helv", &want, sizeof(FONTMETRICS), all.data());
  LONG ext = 0, ave = 0;
  for (const FONTMETRICS& m : all)
    if (m.sNominalPointSize == 100 && m.sXDeviceRes == res[0] && m.sYDeviceRes == res[1]) {
      ext = m.lMaxBaselineExt;
      ave = m.lAveCharWidth;
    }
  ASSERT_GT(ext, 0);
  MFont f;
  f.init("10.Helvetica Bold");
  ASSERT_TRUE(f.makeBitmap());
  rec.clear();
  d.setFont(&f, 0);
  ASSERT_EQ(named("CreateLogFont").size(), 1u);
  Call made = named("CreateLogFont")[0];
  EXPECT_EQ(made.text, "Helv");
  EXPECT_EQ(made.v[1], FATTR_FONTUSE_NOMIX);
  EXPECT_EQ(made.v[2], FATTR_SEL_BOLD);
  // A bitmap font cannot be scaled, so it is requested by its exact height and average width. The
  // style travels as a selection flag and not in the face name, which is "Helv" alone.
  EXPECT_EQ(made.v[3], ext);
  EXPECT_EQ(made.v[4], ave);
  // No 11-point bitmap size exists: the face as given, as an outline font.
  MFont odd;
  odd.init("11.Helvetica");
  ASSERT_TRUE(odd.makeBitmap());
  std::string given = odd.face;
  rec.clear();
  d.setFont(&odd, 0);
  ASSERT_EQ(named("CreateLogFont").size(), 1u);
  made = named("CreateLogFont")[0];
  EXPECT_EQ(made.text, given);
  EXPECT_EQ(made.v[1], FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE);
  EXPECT_EQ(made.v[2], 0);
}

TEST(MDrawBatch, BatchedTextKeepsItsSpacingUnderARotation) {
  Canvas c(400, 400);
  std::vector<long> plain, turned;
  for (float angle : {0.0f, 90.0f}) {
    Recording rec;
    MDraw d(c.ps, 1, 1.0f, 0);
    d.translate(200, 200);
    d.rotate(angle);
    rec.clear();
    d.showAt("Alpha", 10, 50);
    d.showAt("Be", 100, 50);
    d.setColor(0);
    ASSERT_EQ(named("CharStringPosAt").size(), 1u);
    (angle == 0.0f ? plain : turned) = named("CharStringPosAt")[0].extra;
  }
  // Increments run along the text's own baseline, whatever the transform does with it.
  EXPECT_EQ(turned, plain);
  long sum = 0;
  for (size_t i = 0; i < 5; ++i) sum += turned[i];
  // The first five increments lead from the start of "Alpha" at 10 to the start of "Be" at 100.
  EXPECT_EQ(10 + sum, 100);
}
