// Printing through the drawing layer the way the print code does: a printer DC with a fine
// resolution factor, one drawing unit one point, showpage after each page; the PDF is
// rendered back with pdftoppm and looked at.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DrawTestSupport.h"
#include "TestSupport.h"
#include "draw/MDraw.h"

namespace {

HDC openPdfJob() {
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = const_cast<PSZ>("PDF");
  dop.pszDriverName = const_cast<PSZ>("VORNPDF");
  dop.pszDataType = const_cast<PSZ>("PM_Q_RAW");
  return DevOpenDC(0, OD_QUEUED, "*", 4, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
}

struct Page {
  cairo_surface_t* s = nullptr;
  explicit Page(const std::string& png) { s = cairo_image_surface_create_from_png(png.c_str()); }
  ~Page() { cairo_surface_destroy(s); }
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int height() const { return cairo_image_surface_get_height(s); }
  // The colour at (x, y) points from the page's bottom-left corner.
  uint32_t pel(int x, int y) const {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int row = height() - 1 - y;
    return reinterpret_cast<const uint32_t*>(d + row * cairo_image_surface_get_stride(s))[x] &
           0xFFFFFF;
  }
};

}  // namespace

TEST(MDrawPrint, PagesEndWithShowpageAndKeepTheirSizeAtAFineResolution) {
  vorn::test::gpi::pinFonts();
  std::string pdf = vorn::test::tempDir() + "/draw-job.pdf";
  setenv("VORN_PRINT_FILE", pdf.c_str(), 1);
  HDC dc = openPdfJob();
  ASSERT_NE(dc, NULLHANDLE);
  SIZEL zero{0, 0};
  HPS ps = GpiCreatePS(0, dc, &zero, PU_TWIPS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(ps, NULLHANDLE);
  ASSERT_EQ(DevEscape(dc, DEVESC_STARTDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  {
    MDraw d(ps, 1, 32.0f, 0);
    d.setDC(static_cast<int>(dc));
    d.scale(20.0f, 20.0f);  // twips: one drawing unit is one point
    MFont helv;
    helv.init("24.Helvetica");
    d.setColor(0xFF0000);
    d.rectFill(72, 72, 72, 72);  // one inch square, one inch from the corner
    d.setFont(&helv, 0);
    d.setColor(0x000000);
    d.showAt("Page one", 72, 720);
    d.showpage();
    d.setColor(0x0000FF);
    d.rectFill(288, 72, 72, 144);
    d.setFont(&helv, 0);  // fonts are made again on the new page
    d.setColor(0x000000);
    d.showAt("Page two", 72, 720);
    d.showpage();
    d.setDC(0);
  }
  ASSERT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  unsetenv("VORN_PRINT_FILE");

  std::string prefix = vorn::test::tempDir() + "/draw-page";
  std::string cmd = "pdftoppm -r 72 -png '" + pdf + "' '" + prefix + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Page one(prefix + "-1.png"), two(prefix + "-2.png");
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  Page three(prefix + "-3.png");
  EXPECT_FALSE(three.ok());  // two pages, no empty third
  EXPECT_EQ(one.pel(74, 74), 0xFF0000u);
  EXPECT_EQ(one.pel(142, 142), 0xFF0000u);
  EXPECT_EQ(one.pel(146, 108), 0xFFFFFFu);
  EXPECT_EQ(one.pel(300, 100), 0xFFFFFFu);
  EXPECT_EQ(two.pel(300, 100), 0x0000FFu);
  EXPECT_EQ(two.pel(300, 214), 0x0000FFu);
  EXPECT_EQ(two.pel(108, 108), 0xFFFFFFu);
  // Some ink of the text on each page, on its baseline's line of 24 points.
  auto inked = [](const Page& p) {
    int dark = 0;
    for (int x = 72; x < 220; ++x)
      for (int y = 720; y < 740; ++y) dark += (p.pel(x, y) & 0xFF) < 0x80;
    return dark;
  };
  EXPECT_GT(inked(one), 50);
  EXPECT_GT(inked(two), 50);
}
