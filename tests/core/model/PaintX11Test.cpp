// Painting under the X11 host, end to end: a window painting frames and the cell under edit
// (vorn_test_paint_client) on Xvfb, shot with xwd; a repaint forced with xdotool (a resize
// and back) gives the same screenshot.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XvfbTest.h"

using wintest::Child;

namespace {

class PaintX11 : public xtest::XvfbTest {
 protected:
  // The window's pels as 0xRRGGBB, row by row from the top, or empty when the shot failed.
  std::vector<uint32_t> shot(const std::string& wid, int* w, int* h) {
    std::string xwd = vorn::test::tempDir() + "/paint.xwd", png = vorn::test::tempDir() + "/paint.png";
    run({"sh", "-c", "xwd -silent -id " + wid + " > " + xwd});
    run({"convert", "xwd:" + xwd, png});
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    std::vector<uint32_t> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_flush(s);
      *w = cairo_image_surface_get_width(s);
      *h = cairo_image_surface_get_height(s);
      const unsigned char* d = cairo_image_surface_get_data(s);
      int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) out.push_back(*reinterpret_cast<const uint32_t*>(d + y * stride + x * 4) & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return out;
  }
  // Reads the client's lines until it reports a paint numbered above n; that number, or -1.
  int paintedAfter(Child& c, int n) {
    for (;;) {
      std::string l = c.line(15000);
      if (l.empty()) return -1;
      int k = 0;
      if (std::sscanf(l.c_str(), "PAINTED %d", &k) == 1 && k > n) return k;
    }
  }
};

TEST_F(PaintX11, ARepaintForcedFromOutsideGivesTheSameScreenshot) {
  ASSERT_TRUE(xtest::onPath("xdotool"));
  ASSERT_TRUE(xtest::onPath("xwd"));
  Child client;
  ASSERT_TRUE(client.start({"vorn_test_paint_client"}, env()));
  int painted = 0;
  for (std::string l = client.line(15000); l != "READY"; l = client.line(15000)) {
    ASSERT_FALSE(l.empty()) << "the client did not come up";
    std::sscanf(l.c_str(), "PAINTED %d", &painted);
  }
  std::string wid = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Paint E2E"});
  wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  int w = 0, h = 0;
  std::vector<uint32_t> first;
  auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[static_cast<size_t>(y) * w + x]; };
  // The client lies below the title bar: the sheet's top is found by the green frame's
  // corner, once the first paint has reached the screen.
  int top = -1;
  for (int i = 0; i < 200 && top < 0; ++i) {
    first = shot(wid, &w, &h);
    ASSERT_EQ(first.size(), static_cast<size_t>(w) * h);
    for (int y = 0; y < h && top < 0; ++y)
      if (at(first, 25, y) == 0x00C000) top = y - 20;
    if (top < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(w, 320);
  if (top < 0) {
    std::map<uint32_t, int> seen;
    for (uint32_t p : first) ++seen[p];
    std::string colours;
    for (const auto& [c, n] : seen)
      if (n > 50) colours += std::to_string(c) + ":" + std::to_string(n) + " ";
    FAIL() << "no frame on the screen; colours " << colours;
  }
  EXPECT_EQ(at(first, 30, top + 30), 0x00C000u);   // the order-2 frame
  EXPECT_EQ(at(first, 100, top + 70), 0xFF0000u);  // the opaque order-5 frame on top of it
  EXPECT_EQ(at(first, 200, top + 30), 0xFFFFFFu);

  // Resized and back: the window is painted again from the model.
  run({"xdotool", "windowsize", "--sync", wid, "200", "150"});
  painted = paintedAfter(client, painted);
  ASSERT_GT(painted, 0);
  run({"xdotool", "windowsize", "--sync", wid, "320", "240"});
  ASSERT_GT(paintedAfter(client, painted), 0);
  std::vector<uint32_t> again;
  int w2 = 0, h2 = 0;
  // The last paint reaches the screen shortly after the client reports it.
  for (int i = 0; i < 100; ++i) {
    again = shot(wid, &w2, &h2);
    if (again == first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(w2, w);
  EXPECT_EQ(h2, h);
  EXPECT_TRUE(again == first) << "the repaint differs from the first paint";
  client.tell();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
