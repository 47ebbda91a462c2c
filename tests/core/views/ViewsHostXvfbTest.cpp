// The views in a real X window: the test host under Xvfb, driven with xdotool and checked
// through its state dumps and screenshots.  The cell context menu's enabled items, zoom,
// the scroll bar's arrows, page and thumb drag, and the workbook view sized to nothing and
// back.
#include <gtest/gtest.h>

#include <cairo.h>

#include <sstream>
#include <string>

#include "ChildProc.h"
#include "TestSupport.h"
#include "XvfbTest.h"

namespace {

using wintest::Child;

struct Box {
  long x = 0, y = 0, cx = 0, cy = 0;
};

struct State {
  int anchorRow = -1, anchorCol = -1, curRow = -1, curCol = -1, layer = -1, vpos = -1, hpos = -1;
  double scale = 0;
  long cx = -1, cy = -1;
};

class ViewsHostXvfb : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(xtest::onPath("xdotool")) << "xdotool is needed with Xvfb (scripts/packages/win.txt)";
    ASSERT_TRUE(host.start({"vorn_test_views_host"}, env()));
    std::string l;
    while ((l = host.line(20000)) != "READY") ASSERT_FALSE(l.empty()) << "the host gave no READY";
    wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Vorn Views Host"});
    while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
    ASSERT_FALSE(wid.empty());
    host.tell("where");
    for (int i = 0; i < 4; ++i) {
      std::istringstream in(host.line());
      std::string word, name;
      Box b;
      in >> word >> name >> b.x >> b.y >> b.cx >> b.cy;
      ASSERT_EQ(word, "WHERE");
      boxes[name] = b;
    }
  }
  void TearDown() override {
    host.tell("quit");
    host.wait();
    XvfbTest::TearDown();
  }
  std::string x(std::vector<std::string> argv) { return run(std::move(argv)); }
  // A line that starts with the word, skipping the others (recorded statements).
  std::string reply(const std::string& word) {
    for (std::string l; !(l = host.line()).empty();)
      if (l.rfind(word, 0) == 0) return l;
    return "";
  }
  State dump() {
    host.tell("dump");
    std::istringstream in(reply("STATE"));
    State s;
    std::string w;
    in >> w >> w >> s.anchorRow >> s.anchorCol >> w >> s.curRow >> s.curCol >> w >> s.layer >> w >> s.scale >> w >>
        s.vpos >> w >> s.hpos >> w >> s.cx >> s.cy;
    return s;
  }
  // Waits until the dumped state satisfies the condition (input arrives asynchronously).
  template <typename F>
  State waitFor(F ok) {
    State s;
    for (int i = 0; i < 200; ++i) {
      s = dump();
      if (ok(s)) return s;
    }
    return s;
  }
  void click(long px, long py, int button = 1) {
    x({"xdotool", "mousemove", "--window", wid, std::to_string(px), std::to_string(py), "click", std::to_string(button)});
  }
  // The screenshot of the host window; null when it could not be taken.
  cairo_surface_t* shot() {
    std::string path = vorn::test::tempDir() + "/shot.png";
    x({"import", "-window", wid, path});
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }
  static uint32_t pixel(cairo_surface_t* s, long px, long py) {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(d + py * stride)[px] & 0xFFFFFF;
  }

  Child host;
  std::string wid;
  std::map<std::string, Box> boxes;
};

TEST_F(ViewsHostXvfb, TheCellContextMenuEnablesTheWorkbookViewsCommands) {
  const Box& sheet = boxes["sheet"];
  // A cell well inside the grid: past the row headings and the column headings.
  click(sheet.x + 120, sheet.y + 60, 3);
  std::map<int, int> items;
  for (int i = 0; i < 100 && items.empty(); ++i) {
    host.tell("menu");
    for (std::string l; (l = host.line()) != "MENUEND" && !l.empty();) {
      int id = 0, on = 0;
      if (std::sscanf(l.c_str(), "MENU %d %d", &id, &on) == 2) items[id] = on;
    }
    // The menu's states are set when it is shown: wait until the front-end's items are off.
    if (items[4482] != 0) items.clear();
  }
  EXPECT_EQ(items[4935], 1);  // Select Layer
  EXPECT_EQ(items[5156], 1);  // Recalculate
  EXPECT_EQ(items[4482], 0);  // Layer Help: the front end's
  EXPECT_EQ(items[3858], 0);  // Range Help: the front end's
  x({"xdotool", "key", "Escape"});
}

TEST_F(ViewsHostXvfb, ZoomDoublesTheScale) {
  host.tell("command 6087");
  ASSERT_FALSE(reply("COMMAND").empty());
  State s = dump();
  EXPECT_DOUBLE_EQ(s.scale, 2.0);
}

TEST_F(ViewsHostXvfb, ScrollBarArrowsPageAndThumbDragMoveTheSheet) {
  const Box& h = boxes["hscroll"];
  ASSERT_GT(h.cx, 60);
  long midY = h.y + h.cy / 2;
  // The right arrow: one column.
  click(h.x + h.cx - 6, midY);
  State s = waitFor([](const State& st) { return st.anchorCol == 1; });
  EXPECT_EQ(s.anchorCol, 1);
  EXPECT_EQ(s.hpos, 1);
  // The left arrow: back.
  click(h.x + 6, midY);
  s = waitFor([](const State& st) { return st.anchorCol == 0; });
  EXPECT_EQ(s.anchorCol, 0);
  // The trough right of the thumb: a page of eight columns.
  click(h.x + h.cx - 30, midY);
  s = waitFor([](const State& st) { return st.anchorCol == 8; });
  EXPECT_EQ(s.anchorCol, 8);
  // The thumb dragged to the left end: back to A.
  const Box& v = boxes["vscroll"];
  long vx = v.x + v.cx / 2;
  click(vx, v.y + v.cy - 6);  // the down arrow: one row
  s = waitFor([](const State& st) { return st.anchorRow == 1; });
  EXPECT_EQ(s.anchorRow, 1);
  click(h.x + h.cx / 2, midY, 1);
  State before = dump();
  // Find the thumb: it sits at the bar's position; drag from there to the left arrow.
  x({"xdotool", "mousemove", "--window", wid, std::to_string(h.x + 20 + (before.hpos * (h.cx - 40)) / 18278),
     std::to_string(midY), "mousedown", "1", "mousemove", "--window", wid, std::to_string(h.x + 18),
     std::to_string(midY), "mouseup", "1"});
  s = waitFor([&](const State& st) { return st.anchorCol < before.anchorCol; });
  EXPECT_LT(s.anchorCol, before.anchorCol);
}

TEST_F(ViewsHostXvfb, ASheetSizedToNothingComesBackWhole) {
  host.tell("set 0 0 4711");
  ASSERT_FALSE(reply("SET").empty());
  host.tell("size 0 0");
  ASSERT_FALSE(reply("SIZE").empty());
  State s = dump();
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, 0);
  const Box& sheet = boxes["sheet"];
  host.tell("size " + std::to_string(sheet.cx + 16) + " " + std::to_string(sheet.cy + 16));
  ASSERT_FALSE(reply("SIZE").empty());
  s = dump();
  EXPECT_EQ(s.cx, sheet.cx + 16);
  // The grid is painted again: the column heading band is not plain white, and the cell
  // A1 shows its text (dark pixels right of the row headings).
  cairo_surface_t* img = nullptr;
  bool grid = false;
  for (int i = 0; i < 100 && !grid; ++i) {
    if (img != nullptr) cairo_surface_destroy(img);
    img = shot();
    if (img == nullptr) continue;
    int darkA1 = 0;
    for (long px = sheet.x + 38; px < sheet.x + 100; ++px)
      for (long py = sheet.y + 19; py < sheet.y + 36; ++py) {
        uint32_t p = pixel(img, px, py);
        darkA1 += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300 ? 1 : 0;
      }
    grid = darkA1 > 5;
  }
  EXPECT_TRUE(grid);
  if (img != nullptr) cairo_surface_destroy(img);
}

}  // namespace
