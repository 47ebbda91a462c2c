// Printer device contexts: a queued job on the PDF file queue written through cairo, rendered
// back with pdftoppm and checked; PostScript to a named file; capabilities and job
// properties.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "GpiTestSupport.h"
#include "TestSupport.h"

namespace {

HDC openQueued(const char* queue, PDRIVDATA props = nullptr, LONG type = OD_QUEUED) {
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = const_cast<PSZ>(queue);
  dop.pszDriverName = const_cast<PSZ>("VORNPDF");
  dop.pdriv = props;
  dop.pszDataType = const_cast<PSZ>("PM_Q_RAW");
  dop.pszComment = const_cast<PSZ>("Vorn");
  return DevOpenDC(0, type, "*", 8, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Colour at (x, y) points from the top-left of a page rendered at 72 pels per inch.
uint32_t pngPel(const std::string& png, int x, int y, int* w = nullptr, int* h = nullptr) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  uint32_t v = 0xDEADBEEF;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    if (w) *w = cairo_image_surface_get_width(s);
    if (h) *h = cairo_image_surface_get_height(s);
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    v = reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
  }
  cairo_surface_destroy(s);
  return v;
}

void fill(HPS ps, LONG color, LONG x0, LONG y0, LONG x1, LONG y1) {
  GpiSetColor(ps, color);
  POINTL a{x0, y0}, b{x1, y1};
  GpiMove(ps, &a);
  GpiBox(ps, DRO_FILL, &b, 0, 0);
}

TEST(GpiPrint, QueuedJobWritesATwoPagePdf) {
  vorn::test::gpi::pinFonts();
  std::string pdf = vorn::test::tempDir() + "/job.pdf";
  setenv("VORN_PRINT_FILE", pdf.c_str(), 1);
  HDC dc = openQueued("PDF");
  ASSERT_NE(dc, NULLHANDLE);
  SIZEL zero{0, 0};
  HPS ps = GpiCreatePS(0, dc, &zero, PU_TWIPS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps, NULLHANDLE);
  SIZEL page;
  GpiQueryPS(ps, &page);
  EXPECT_EQ(page.cx, 11906);  // A4 in twips
  EXPECT_EQ(page.cy, 16838);
  LONG caps[CAPS_COUNT];
  ASSERT_TRUE(DevQueryCaps(dc, 0, CAPS_COUNT, caps));
  EXPECT_EQ(caps[CAPS_WIDTH], 4961);  // pels at 600 per inch
  EXPECT_EQ(caps[CAPS_HEIGHT], 7016);
  EXPECT_EQ(caps[CAPS_HORIZONTAL_FONT_RES], 600);
  EXPECT_EQ(caps[CAPS_VERTICAL_RESOLUTION], 23622);  // pels per metre
  EXPECT_FALSE(DevQueryCaps(dc, 30, 20, caps));
  LONG forms = DevQueryHardcopyCaps(dc, 0, 0, nullptr);
  ASSERT_GE(forms, 1);
  std::vector<HCINFO> hc(forms);
  EXPECT_EQ(DevQueryHardcopyCaps(dc, 0, forms, hc.data()), forms);
  EXPECT_STREQ(hc[0].szFormname, "A4");
  EXPECT_EQ(hc[0].cx, 210);
  EXPECT_EQ(hc[0].flAttributes & HCAPS_CURRENT, HCAPS_CURRENT);

  // Before the document starts nothing is drawn and no page can end.
  fill(ps, CLR_RED, 0, 0, 100, 100);
  EXPECT_EQ(DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  GpiQueryLastError();

  char name[] = "Vorn";
  ASSERT_EQ(DevEscape(dc, DEVESC_STARTDOC, 4, reinterpret_cast<PBYTE>(name), nullptr, nullptr), DEV_OK);
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  // Page 1: a red square one inch from the bottom-left corner, one inch wide, and a text.
  fill(ps, 0xFF0000, 1440, 1440, 2880, 2880);
  FATTRS f{};
  f.usRecordLength = sizeof f;
  std::strcpy(f.szFacename, "Helvetica");
  f.usCodePage = 850;
  f.fsFontUse = FATTR_FONTUSE_OUTLINE;
  ASSERT_EQ(GpiCreateLogFont(ps, nullptr, 1, &f), FONT_MATCH);
  GpiSetCharSet(ps, 1);
  SIZEF box{MAKEFIXED(240, 0), MAKEFIXED(240, 0)};
  GpiSetCharBox(ps, &box);
  GpiSetColor(ps, 0);
  POINTL at{1440, 14400};
  GpiCharStringAt(ps, &at, 11, const_cast<char*>("Page one \x9C" "1"));
  ASSERT_EQ(DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr, nullptr, nullptr), DEV_OK);
  // Page 2: blue, and a green bitmap blitted half an inch above it (world coordinates).
  fill(ps, 0x0000FF, 1440, 1440, 2880, 2880);
  {
    vorn::test::gpi::Canvas green(8, 8);
    green.clear(0x00FF00);
    GpiSetBitmap(green.ps, NULLHANDLE);
    POINTL to[] = {{1440, 3600}, {2880, 5040}, {0, 0}, {8, 8}};
    ASSERT_EQ(GpiWCBitBlt(ps, green.bm, 4, to, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    GpiSetBitmap(green.ps, green.bm);
  }
  ASSERT_EQ(DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr, nullptr, nullptr), DEV_OK);
  ASSERT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  EXPECT_EQ(DevCloseDC(dc), DEV_OK);
  unsetenv("VORN_PRINT_FILE");

  std::string text = slurp(pdf);
  ASSERT_EQ(text.compare(0, 5, "%PDF-"), 0);
  std::string prefix = vorn::test::tempDir() + "/page";
  std::string cmd = "pdftoppm -r 72 -png '" + pdf + "' '" + prefix + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int w = 0, h = 0;
  // The square spans 72..144 points from the left and from the bottom (page height 842).
  EXPECT_EQ(pngPel(prefix + "-1.png", 108, 842 - 108, &w, &h), 0xFF0000u);
  EXPECT_NEAR(w, 595.3, 1);  // A4 at 72 per inch, rounded either way by the renderer
  EXPECT_NEAR(h, 841.9, 1);
  EXPECT_EQ(pngPel(prefix + "-1.png", 60, 842 - 108), 0xFFFFFFu);
  EXPECT_EQ(pngPel(prefix + "-2.png", 108, 842 - 108), 0x0000FFu);
  // Images may come back a step off in a channel through the renderer.
  uint32_t g = pngPel(prefix + "-2.png", 108, 842 - 216);  // 3 inches up
  EXPECT_LE(g >> 16, 4u);
  EXPECT_GE((g >> 8) & 0xFF, 250u);
  EXPECT_LE(g & 0xFF, 4u);
  EXPECT_EQ(pngPel(prefix + "-2.png", 108, 842 - 170), 0xFFFFFFu);
  FILE* third = fopen((prefix + "-3.png").c_str(), "rb");
  EXPECT_EQ(third, nullptr);  // exactly two pages
  if (third) fclose(third);
  std::string info = vorn::test::tempDir() + "/info.txt";
  ASSERT_EQ(std::system(("pdfinfo '" + pdf + "' > '" + info + "'").c_str()), 0);
  std::string infoText = slurp(info);
  size_t pagesAt = infoText.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos);
  EXPECT_EQ(std::atoi(infoText.c_str() + pagesAt + 6), 2);
  std::string fontsOut = vorn::test::tempDir() + "/fonts.txt";
  ASSERT_EQ(std::system(("pdffonts '" + pdf + "' > '" + fontsOut + "'").c_str()), 0);
  EXPECT_NE(slurp(fontsOut).find("LiberationSans"), std::string::npos);  // the text is real text
}

TEST(GpiPrint, DirectFileInPostScriptAndLandscapeJobProperties) {
  LONG size = DevPostDeviceModes(0, nullptr, "VORNPDF", "PDF", "PDF", DPDM_POSTJOBPROP);
  ASSERT_GE(size, 44);
  std::vector<char> block(size);
  PDRIVDATA props = reinterpret_cast<PDRIVDATA>(block.data());
  props->cb = size;
  ASSERT_EQ(DevPostDeviceModes(0, props, "VORNPDF", "PDF", "PDF", DPDM_QUERYJOBPROP), DEV_OK);
  EXPECT_STREQ(props->szDeviceName, "PDF");
  // Landscape: the flags word of our job properties.
  uint32_t flags = 1;
  std::memcpy(props->abGeneralData + 12, &flags, 4);
  EXPECT_EQ(DevPostDeviceModes(0, props, "VORNPDF", "PDF", "PDF", DPDM_POSTJOBPROP), DEV_OK);
  uint32_t kept;
  std::memcpy(&kept, props->abGeneralData + 12, 4);
  EXPECT_EQ(kept, 1u);  // valid properties are kept

  std::string ps = vorn::test::tempDir() + "/job.ps";
  HDC dc = openQueued(ps.c_str(), props, OD_DIRECT);
  ASSERT_NE(dc, NULLHANDLE);
  SIZEL zero{0, 0};
  HPS hps = GpiCreatePS(0, dc, &zero, PU_TWIPS | GPIT_MICRO | GPIA_ASSOC);
  SIZEL page;
  GpiQueryPS(hps, &page);
  EXPECT_EQ(page.cx, 16838);
  EXPECT_EQ(page.cy, 11906);
  ASSERT_EQ(DevEscape(dc, DEVESC_STARTDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  fill(hps, CLR_BLUE, 0, 0, 1440, 1440);
  ASSERT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  GpiDestroyPS(hps);
  DevCloseDC(dc);
  EXPECT_EQ(slurp(ps).compare(0, 4, "%!PS"), 0);

  // An information context answers queries and prints nothing.
  HDC info = openQueued("PDF", nullptr, OD_INFO);
  ASSERT_NE(info, NULLHANDLE);
  LONG res[2];
  EXPECT_TRUE(DevQueryCaps(info, CAPS_HORIZONTAL_FONT_RES, 2, res));
  EXPECT_EQ(res[0], 600);
  EXPECT_EQ(DevEscape(info, DEVESC_STARTDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  DevCloseDC(info);
  EXPECT_EQ(openQueued("NOSUCHQ"), NULLHANDLE);
}

}  // namespace
