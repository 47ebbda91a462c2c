// Logical fonts, metrics, text boxes and text drawing.  The expected numbers were worked out
// from the tables of Liberation Sans (units per em 2048, ascender 1854, descender 434; the
// advances of "Hello, World" add up to 11153 units), which the tests' font configuration
// pins Helvetica to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GpiTestSupport.h"

using vorn::test::gpi::Canvas;

namespace {

FATTRS attrs(const char* face, USHORT use = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE) {
  FATTRS f{};
  f.usRecordLength = sizeof f;
  std::strncpy(f.szFacename, face, FACESIZE - 1);
  f.usCodePage = 850;
  f.fsFontUse = use;
  return f;
}

void selectFont(HPS ps, const char* face, LONG id, FIXED cx, FIXED cy) {
  FATTRS f = attrs(face);
  ASSERT_EQ(GpiCreateLogFont(ps, nullptr, id, &f), FONT_MATCH) << face;
  ASSERT_TRUE(GpiSetCharSet(ps, id));
  SIZEF box{cx, cy};
  ASSERT_TRUE(GpiSetCharBox(ps, &box));
}

const char kHello[] = "Hello, World";

TEST(GpiText, TwelvePointHelveticaMetricsMatchTheFace) {
  struct Case {
    ULONG units;
    LONG box;  // character box height and width in world units
    LONG ascender, descender, width;
  } cases[] = {
      {PU_PELS, 12, 11, 3, 65},       // 1854 * 12 / 2048 = 10.86; 434 * 12 / 2048 = 2.54
      {PU_PELS, 16, 14, 3, 87},       // 12 points at 96 pels per inch
      {PU_TWIPS, 240, 217, 51, 1307}, // 12 points in twips
  };
  for (const Case& k : cases) {
    Canvas c(64, 64, k.units);
    selectFont(c.ps, "Helvetica", 1, MAKEFIXED(k.box, 0), MAKEFIXED(k.box, 0));
    FONTMETRICS fm;
    ASSERT_TRUE(GpiQueryFontMetrics(c.ps, sizeof fm, &fm));
    EXPECT_STREQ(fm.szFamilyname, "Helvetica");
    EXPECT_EQ(fm.lMaxAscender, k.ascender) << k.box;
    EXPECT_EQ(fm.lMaxDescender, k.descender) << k.box;
    EXPECT_EQ(fm.lMaxBaselineExt, k.ascender + k.descender);
    EXPECT_EQ(fm.lEmHeight, k.box);
    EXPECT_EQ(fm.lInternalLeading, k.ascender + k.descender - k.box);
    EXPECT_EQ(fm.fsDefn & FM_DEFN_OUTLINE, FM_DEFN_OUTLINE);
    POINTL box[TXTBOX_COUNT];
    ASSERT_TRUE(GpiQueryTextBox(c.ps, std::strlen(kHello), const_cast<char*>(kHello), TXTBOX_COUNT, box));
    EXPECT_EQ(box[TXTBOX_TOPLEFT].x, 0);
    EXPECT_EQ(box[TXTBOX_TOPLEFT].y, k.ascender);
    EXPECT_EQ(box[TXTBOX_BOTTOMLEFT].y, -k.descender);
    EXPECT_EQ(box[TXTBOX_TOPRIGHT].x, k.width);
    EXPECT_EQ(box[TXTBOX_BOTTOMRIGHT].x, k.width);
    EXPECT_EQ(box[TXTBOX_CONCAT].x, k.width);
    EXPECT_EQ(box[TXTBOX_CONCAT].y, 0);
  }
}

TEST(GpiText, NegativeCharBoxHeightFlipsTheTextBox) {
  Canvas c(64, 64);
  selectFont(c.ps, "Helvetica", 3, MAKEFIXED(12, 0), MAKEFIXED(-12, 0));
  POINTL box[TXTBOX_COUNT];
  ASSERT_TRUE(GpiQueryTextBox(c.ps, std::strlen(kHello), const_cast<char*>(kHello), TXTBOX_COUNT, box));
  POINTL want[TXTBOX_COUNT] = {{0, -11}, {0, 3}, {65, -11}, {65, 3}, {65, 0}};
  for (int i = 0; i < TXTBOX_COUNT; ++i) {
    EXPECT_EQ(box[i].x, want[i].x) << i;
    EXPECT_EQ(box[i].y, want[i].y) << i;
  }
  SIZEF back;
  GpiQueryCharBox(c.ps, &back);
  EXPECT_EQ(back.cy, MAKEFIXED(-12, 0));
  // Metrics stay positive sizes.
  FONTMETRICS fm;
  GpiQueryFontMetrics(c.ps, sizeof fm, &fm);
  EXPECT_EQ(fm.lMaxAscender, 11);
}

TEST(GpiText, FaceNamesStylesAndMissingFaces) {
  Canvas c(8, 8);
  struct Case {
    const char* face;
    USHORT sel;
    const char* family;
    const char* faceName;
    USHORT fmSel;
  } cases[] = {
      {"Helvetica Bold", 0, "Helvetica", "Helvetica Bold", FM_SEL_BOLD},
      {"Helvetica", FATTR_SEL_ITALIC, "Helvetica", "Helvetica Italic", FM_SEL_ITALIC},
      {"Times New Roman Bold Italic", 0, "Times New Roman", "Times New Roman Bold Italic",
       FM_SEL_BOLD | FM_SEL_ITALIC},
      {"Times", 0, "Times New Roman", "Times New Roman", 0},
      {"Courier", 0, "Courier", "Courier", 0},
  };
  LONG id = 1;
  for (const Case& k : cases) {
    FATTRS f = attrs(k.face);
    f.fsSelection = k.sel;
    ASSERT_EQ(GpiCreateLogFont(c.ps, nullptr, id, &f), FONT_MATCH) << k.face;
    GpiSetCharSet(c.ps, id++);
    FONTMETRICS fm;
    GpiQueryFontMetrics(c.ps, sizeof fm, &fm);
    EXPECT_STREQ(fm.szFamilyname, k.family);
    EXPECT_STREQ(fm.szFacename, k.faceName);
    EXPECT_EQ(fm.fsSelection, k.fmSel) << k.face;
  }
  // An italic face's last glyph reaches past the concatenation point: the box says so.
  {
    FATTRS it = attrs("Helvetica Italic");
    ASSERT_EQ(GpiCreateLogFont(c.ps, nullptr, 40, &it), FONT_MATCH);
    GpiSetCharSet(c.ps, 40);
    SIZEF big{MAKEFIXED(100, 0), MAKEFIXED(100, 0)};
    GpiSetCharBox(c.ps, &big);
    POINTL ib[TXTBOX_COUNT];
    GpiQueryTextBox(c.ps, 1, const_cast<char*>("f"), TXTBOX_COUNT, ib);
    EXPECT_GT(ib[TXTBOX_BOTTOMRIGHT].x, ib[TXTBOX_CONCAT].x);
    GpiSetCharSet(c.ps, 5);
  }
  // Courier is fixed pitch: every character advances alike.
  FONTMETRICS fm;
  GpiQueryFontMetrics(c.ps, sizeof fm, &fm);
  EXPECT_EQ(fm.fsType & FM_TYPE_FIXED, FM_TYPE_FIXED);
  SIZEF box{MAKEFIXED(20, 0), MAKEFIXED(20, 0)};
  GpiSetCharBox(c.ps, &box);
  POINTL i5[TXTBOX_COUNT], w5[TXTBOX_COUNT];
  GpiQueryTextBox(c.ps, 5, const_cast<char*>("iiiii"), TXTBOX_COUNT, i5);
  GpiQueryTextBox(c.ps, 5, const_cast<char*>("WWWWW"), TXTBOX_COUNT, w5);
  EXPECT_EQ(i5[TXTBOX_CONCAT].x, w5[TXTBOX_CONCAT].x);

  // A face that is not installed: the default face stands in and the caller is told.
  FATTRS missing = attrs("No Such Face At All");
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 50, &missing), FONT_DEFAULT);
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_FONT_NOT_LOADED));
  GpiSetCharSet(c.ps, 50);
  GpiQueryFontMetrics(c.ps, sizeof fm, &fm);
  EXPECT_STREQ(fm.szFamilyname, "Helvetica");

  // Bad attributes and ids.
  FATTRS bad = attrs("Helvetica");
  bad.usRecordLength = 40;
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 60, &bad), GPI_ERROR);
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_FONT_ATTRS));
  FATTRS unterminated = attrs("Helvetica");
  std::memset(unterminated.szFacename, 'A', FACESIZE);
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 61, &unterminated), GPI_ERROR);
  FATTRS ok = attrs("Helvetica");
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 0, &ok), GPI_ERROR);
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 255, &ok), GPI_ERROR);
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 1, &ok), GPI_ERROR);  // in use
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_SETID_IN_USE));
  EXPECT_FALSE(GpiSetCharSet(c.ps, 77));

  // Deleting every id, the selected one included, leaves the default font selected.
  EXPECT_TRUE(GpiDeleteSetId(c.ps, LCID_ALL));
  EXPECT_EQ(GpiQueryCharSet(c.ps), LCID_DEFAULT);
  EXPECT_FALSE(GpiSetCharSet(c.ps, 1));
  EXPECT_EQ(GpiCreateLogFont(c.ps, nullptr, 1, &ok), FONT_MATCH);  // the id is free again
}

TEST(GpiText, DefaultFontIsTenPointSystemProportionalWhateverTheCharBox) {
  struct Case {
    ULONG units;
    LONG em;  // 10 points in world units: 13.3 pels at 96 per inch, 200 twips
  } cases[] = {{PU_PELS, 13}, {PU_TWIPS, 200}};
  for (const Case& k : cases) {
    Canvas c(8, 8, k.units);
    FONTMETRICS a, b;
    ASSERT_TRUE(GpiQueryFontMetrics(c.ps, sizeof a, &a));
    EXPECT_STREQ(a.szFacename, "System Proportional");
    EXPECT_EQ(a.fsDefn & FM_DEFN_OUTLINE, 0);
    EXPECT_EQ(a.sNominalPointSize, 100);
    EXPECT_EQ(a.lEmHeight, k.em);
    SIZEF big{MAKEFIXED(50, 0), MAKEFIXED(50, 0)};
    GpiSetCharBox(c.ps, &big);
    GpiQueryFontMetrics(c.ps, sizeof b, &b);
    EXPECT_EQ(b.lMaxBaselineExt, a.lMaxBaselineExt);
  }
}

TEST(GpiText, QueryFontsListsOutlineAndBitmapFaces) {
  Canvas c(8, 8);
  LONG want = 0;
  LONG total = GpiQueryFonts(c.ps, QF_PUBLIC, nullptr, &want, sizeof(FONTMETRICS), nullptr);
  ASSERT_GT(total, 0);
  std::vector<FONTMETRICS> all(total);
  want = total;
  EXPECT_EQ(GpiQueryFonts(c.ps, QF_PUBLIC, nullptr, &want, sizeof(FONTMETRICS), all.data()), 0);
  EXPECT_EQ(want, total);
  bool helvOutline = false, helv10 = false, tmsRmn = false;
  FONTMETRICS helv{};
  for (const FONTMETRICS& f : all) {
    if (!std::strcmp(f.szFacename, "Helvetica") && (f.fsDefn & FM_DEFN_OUTLINE)) helvOutline = true;
    if (!std::strcmp(f.szFacename, "Helv") && f.sNominalPointSize == 100) {
      helv10 = true;
      helv = f;
      EXPECT_EQ(f.sXDeviceRes, 96);
      EXPECT_EQ(f.fsDefn & FM_DEFN_OUTLINE, 0);
    }
    if (!std::strcmp(f.szFamilyname, "Tms Rmn")) tmsRmn = true;
  }
  EXPECT_TRUE(helvOutline);
  EXPECT_TRUE(helv10);
  EXPECT_TRUE(tmsRmn);
  // Asking for fewer returns how many were left out.
  want = 2;
  FONTMETRICS two[2];
  EXPECT_EQ(GpiQueryFonts(c.ps, QF_PUBLIC, nullptr, &want, sizeof(FONTMETRICS), two), total - 2);
  // Only one face by name.
  want = 100;
  std::vector<FONTMETRICS> some(100);
  EXPECT_EQ(GpiQueryFonts(c.ps, QF_PUBLIC, "Helv", &want, sizeof(FONTMETRICS), some.data()), 0);
  EXPECT_EQ(want, 6);

  // A bitmap face chosen by its baseline extent keeps its size whatever the character box.
  FATTRS f = attrs("Helv", 0);
  f.lMaxBaselineExt = helv.lMaxBaselineExt;
  f.lAveCharWidth = helv.lAveCharWidth;
  ASSERT_EQ(GpiCreateLogFont(c.ps, nullptr, 5, &f), FONT_MATCH);
  GpiSetCharSet(c.ps, 5);
  POINTL a[TXTBOX_COUNT], b[TXTBOX_COUNT];
  GpiQueryTextBox(c.ps, 5, const_cast<char*>("Hello"), TXTBOX_COUNT, a);
  SIZEF big{MAKEFIXED(40, 0), MAKEFIXED(40, 0)};
  GpiSetCharBox(c.ps, &big);
  GpiQueryTextBox(c.ps, 5, const_cast<char*>("Hello"), TXTBOX_COUNT, b);
  EXPECT_EQ(a[TXTBOX_CONCAT].x, b[TXTBOX_CONCAT].x);
  FONTMETRICS fm;
  GpiQueryFontMetrics(c.ps, sizeof fm, &fm);
  EXPECT_EQ(fm.lMaxBaselineExt, helv.lMaxBaselineExt);
}

TEST(GpiText, PositionsIncrementsAndLimits) {
  Canvas c(200, 40);
  selectFont(c.ps, "Helvetica", 1, MAKEFIXED(12, 0), MAKEFIXED(12, 0));
  POINTL start{10, 10};
  POINTL pos[13];
  ASSERT_TRUE(GpiQueryCharStringPosAt(c.ps, &start, 0, 12, const_cast<char*>(kHello), nullptr, pos));
  EXPECT_EQ(pos[0].x, 10);
  EXPECT_EQ(pos[12].x, 10 + 65);
  EXPECT_EQ(pos[12].y, 10);
  LONG inc[3] = {20, 30, 5};
  ASSERT_TRUE(GpiQueryCharStringPosAt(c.ps, &start, CHS_VECTOR, 3, const_cast<char*>("abc"), inc, pos));
  EXPECT_EQ(pos[1].x, 30);
  EXPECT_EQ(pos[2].x, 60);
  EXPECT_EQ(pos[3].x, 65);

  // The current position moves to the end unless CHS_LEAVEPOS is given.
  POINTL cur;
  ASSERT_EQ(GpiCharStringPosAt(c.ps, &start, nullptr, CHS_VECTOR, 3, const_cast<char*>("abc"), inc), GPI_OK);
  GpiQueryCurrentPosition(c.ps, &cur);
  EXPECT_EQ(cur.x, 65);
  POINTL other{100, 20};
  ASSERT_EQ(GpiCharStringPosAt(c.ps, &other, nullptr, CHS_LEAVEPOS, 3, const_cast<char*>("abc"), nullptr), GPI_OK);
  GpiQueryCurrentPosition(c.ps, &cur);
  EXPECT_EQ(cur.x, 65);

  std::string longText(513, 'x');
  EXPECT_EQ(GpiCharStringPosAt(c.ps, &start, nullptr, 0, 513, longText.data(), nullptr), GPI_ERROR);
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_LENGTH_OR_COUNT));
  EXPECT_EQ(GpiCharStringPosAt(c.ps, &start, nullptr, 0, 512, longText.data(), nullptr), GPI_OK);
  EXPECT_EQ(GpiCharStringPosAt(c.ps, &start, nullptr, CHS_VECTOR, 3, const_cast<char*>("abc"), nullptr), GPI_ERROR);
  EXPECT_EQ(GpiCharStringPosAt(c.ps, &start, nullptr, CHS_CLIP, 3, const_cast<char*>("abc"), nullptr), GPI_ERROR);
}

// Counts dark pels in a rectangle of the canvas.
int ink(const Canvas& c, LONG x0, LONG y0, LONG x1, LONG y1) {
  std::vector<uint32_t> p = c.pels();
  int n = 0;
  for (LONG y = y0; y < y1; ++y)
    for (LONG x = x0; x < x1; ++x)
      if ((p[y * c.w + x] & 0xFF) < 0x80) ++n;
  return n;
}

TEST(GpiText, DrawnTextIsClippedAndSitsOnItsBaseline) {
  Canvas c(120, 40);
  c.clear();
  selectFont(c.ps, "Helvetica", 1, MAKEFIXED(20, 0), MAKEFIXED(20, 0));
  GpiSetColor(c.ps, 0);
  POINTL start{5, 10};
  RECTL clip{0, 0, 40, 40};
  ASSERT_EQ(GpiCharStringPosAt(c.ps, &start, &clip, CHS_CLIP, 8, const_cast<char*>("HHHHHHHH"), nullptr), GPI_OK);
  EXPECT_GT(ink(c, 5, 10, 40, 25), 50);  // capitals stand on the baseline, about 14 pels high
  EXPECT_EQ(ink(c, 40, 0, 120, 40), 0);  // nothing right of the clip rectangle
  EXPECT_EQ(ink(c, 0, 0, 120, 9), 0);    // nothing below the baseline for capitals
  EXPECT_EQ(ink(c, 0, 26, 120, 40), 0);

  // Code page 850: 0x9C is the pound sign and draws; a blank draws nothing.
  c.clear();
  char pound[] = {static_cast<char>(0x9C)};
  GpiCharStringPosAt(c.ps, &start, nullptr, 0, 1, pound, nullptr);
  EXPECT_GT(ink(c, 0, 0, 40, 40), 10);
  c.clear();
  GpiCharStringPosAt(c.ps, &start, nullptr, 0, 1, const_cast<char*>(" "), nullptr);
  EXPECT_EQ(ink(c, 0, 0, 120, 40), 0);

  // Under a flip (y down from the top) with a negative box height the text is upright:
  // its ink is above the baseline on the device, as before.
  c.clear();
  MATRIXLF flip{65536, 0, 0, 0, -65536, 0, 0, 40, 1};
  GpiSetModelTransformMatrix(c.ps, 9, &flip, TRANSFORM_REPLACE);
  SIZEF box{MAKEFIXED(20, 0), MAKEFIXED(-20, 0)};
  GpiSetCharBox(c.ps, &box);
  POINTL top{5, 30};  // device y 10
  GpiCharStringPosAt(c.ps, &top, nullptr, 0, 2, const_cast<char*>("HH"), nullptr);
  EXPECT_GT(ink(c, 5, 10, 40, 25), 20);
  EXPECT_EQ(ink(c, 0, 0, 120, 9), 0);

  // An empty character box set on purpose draws and measures nothing.
  c.clear();
  SIZEF none{0, 0};
  GpiSetCharBox(c.ps, &none);
  EXPECT_EQ(GpiCharStringPosAt(c.ps, &top, nullptr, 0, 2, const_cast<char*>("HH"), nullptr), GPI_OK);
  EXPECT_EQ(ink(c, 0, 0, 120, 40), 0);
  POINTL tb[TXTBOX_COUNT];
  GpiQueryTextBox(c.ps, 2, const_cast<char*>("HH"), TXTBOX_COUNT, tb);
  EXPECT_EQ(tb[TXTBOX_CONCAT].x, 0);
}

}  // namespace
