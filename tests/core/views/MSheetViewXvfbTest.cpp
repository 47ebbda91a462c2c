// The sheet view in a real X window: the views' test host under Xvfb, driven with xdotool
// and checked through its state dumps, recorded statements, edit line and screenshots.
// Entries with the cursor staying, Tab, arrows, pages, Home, End jumps (to row 30001),
// clicks and drags, in-cell editing in both modes, pointing into a formula, a column made
// wider (also with the model changed mid-drag), hidden columns, the strip Shift+Right
// inverts, a cell changed from another thread, and a 300-character entry.
#include <gtest/gtest.h>

#include <cairo.h>

#include <map>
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
  int anchorRow = -1, anchorCol = -1, curRow = -1, curCol = -1;
};

// Columns 72 and rows 18 units wide by default; the headings 36 and 18.
constexpr long kColW = 72, kRowH = 18, kHeadW = 36, kHeadH = 18;

class SheetXvfb : public xtest::XvfbTest {
 protected:
  // INCELLEDIT of the host: 1 the editor sits in the cell, 0 in the edit line.
  void startHost(const std::string& inCell) {
    ASSERT_TRUE(xtest::onPath("xdotool")) << "xdotool is needed with Xvfb (scripts/packages/win.txt)";
    ASSERT_TRUE(host.start({"vorn_test_views_host", inCell, "0", "10000"}, env()));  // zoom 1.0
    std::string l;
    while ((l = host.line(20000)) != "READY") ASSERT_FALSE(l.empty()) << "the host gave no READY";
    wid = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Vorn Views Host"});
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
    started = true;
  }
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startHost("1");
  }
  void TearDown() override {
    if (started) {
      host.tell("quit");
      host.wait();
    }
    XvfbTest::TearDown();
  }
  void restart(const std::string& inCell) {
    host.tell("quit");
    host.wait();
    started = false;
    startHost(inCell);
  }
  std::string x(std::vector<std::string> argv) { return run(std::move(argv)); }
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
    in >> w >> w >> s.anchorRow >> s.anchorCol >> w >> s.curRow >> s.curCol;
    return s;
  }
  template <typename F>
  State waitFor(F ok) {
    State s;
    for (int i = 0; i < 300; ++i) {
      s = dump();
      if (ok(s)) return s;
    }
    return s;
  }
  State waitAt(int row, int col) {
    return waitFor([&](const State& s) { return s.curRow == row && s.curCol == col; });
  }
  std::string editText() {
    host.tell("edit");
    std::string l = reply("EDIT");
    return l.size() > 5 ? l.substr(5) : "";
  }
  // Waits for the edit line to show the text.
  bool editShows(const std::string& text) {
    for (int i = 0; i < 300; ++i)
      if (editText() == text) return true;
    return false;
  }
  // A statement the host reported, waited for.
  bool recorded(const std::string& statement) {
    for (std::string l; !(l = host.line(5000)).empty();) {
      if (l == "SCRIPT " + statement) return true;
      seen.push_back(l);
    }
    ADD_FAILURE() << "lines seen: " << ::testing::PrintToString(seen);
    return false;
  }
  std::vector<std::string> seen;
  // The window point of a cell's middle, anchor at A1.
  long cellX(int col) const { return boxes.at("sheet").x + kHeadW + col * kColW + kColW / 2; }
  long cellY(int row) const { return boxes.at("sheet").y + kHeadH + row * kRowH + kRowH / 2; }
  void clickCell(int row, int col, const std::string& modifier = "") {
    std::vector<std::string> argv{"xdotool", "mousemove", "--window", wid, std::to_string(cellX(col)),
                                  std::to_string(cellY(row))};
    if (!modifier.empty()) argv.insert(argv.end(), {"keydown", modifier});
    argv.insert(argv.end(), {"click", "1"});
    if (!modifier.empty()) argv.insert(argv.end(), {"keyup", modifier});
    x(argv);
  }
  void key(const std::string& k) { x({"xdotool", "key", "--window", wid, k}); }
  void type(const std::string& t) { x({"xdotool", "type", "--window", wid, "--delay", "5", t}); }
  cairo_surface_t* shot() {
    std::string path = vorn::test::tempDir() + "/sheet-shot.png";
    x({"import", "-window", wid, path});
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }
  // Dark pixels (text) inside a cell of the screenshot.
  int darkIn(cairo_surface_t* s, int row, int col) {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int n = 0;
    const Box& b = boxes.at("sheet");
    for (long py = b.y + kHeadH + row * kRowH + 3; py < b.y + kHeadH + (row + 1) * kRowH - 3; ++py)
      for (long px = b.x + kHeadW + col * kColW + 3; px < b.x + kHeadW + (col + 1) * kColW - 3; ++px) {
        uint32_t p = reinterpret_cast<const uint32_t*>(d + py * stride)[px] & 0xFFFFFF;
        n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300 ? 1 : 0;
      }
    return n;
  }
  // Waits until the cell shows text (or, with want false, none).
  bool cellShowsText(int row, int col, bool want = true) {
    for (int i = 0; i < 100; ++i) {
      cairo_surface_t* s = shot();
      if (s == nullptr) continue;
      bool dark = darkIn(s, row, col) > 5;
      cairo_surface_destroy(s);
      if (dark == want) return true;
    }
    return false;
  }

  // Pels of the sheet's box in the screenshot (0xRRGGBB), row by row.
  std::vector<uint32_t> sheetPels(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    const Box& b = boxes.at("sheet");
    std::vector<uint32_t> out;
    for (long py = b.y; py < b.y + b.cy; ++py)
      for (long px = b.x; px < b.x + b.cx; ++px) out.push_back(reinterpret_cast<const uint32_t*>(d + py * stride)[px] & 0xFFFFFF);
    return out;
  }
  std::vector<uint32_t> sheetShot() {
    for (int i = 0; i < 20; ++i) {
      cairo_surface_t* s = shot();
      if (s == nullptr) continue;
      std::vector<uint32_t> p = sheetPels(s);
      cairo_surface_destroy(s);
      return p;
    }
    return {};
  }
  // Dark pels inside a cell, from a fresh screenshot.
  int darkNow(int row, int col) {
    for (int i = 0; i < 20; ++i) {
      cairo_surface_t* s = shot();
      if (s == nullptr) continue;
      int n = darkIn(s, row, col);
      cairo_surface_destroy(s);
      return n;
    }
    return -1;
  }
  // Dark pels in the row heading at screen row k.
  int darkInRowHeading(const std::vector<uint32_t>& sheet, int k) {
    const Box& b = boxes.at("sheet");
    int n = 0;
    for (long py = kHeadH + k * kRowH + 2; py < kHeadH + (k + 1) * kRowH - 2 && !sheet.empty(); ++py)
      for (long px = 2; px < kHeadW - 2; ++px) {
        uint32_t p = sheet[py * b.cx + px];
        n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300 ? 1 : 0;
      }
    return n;
  }
  // The pels of the column heading at screen column k (default widths), from a screenshot.
  std::vector<uint32_t> headingAt(const std::vector<uint32_t>& sheet, int k) {
    const Box& b = boxes.at("sheet");
    std::vector<uint32_t> out;
    for (long py = 0; py < kHeadH && !sheet.empty(); ++py)
      for (long px = kHeadW + k * kColW; px < kHeadW + (k + 1) * kColW; ++px) out.push_back(sheet[py * b.cx + px]);
    return out;
  }
  // The screen after a full repaint of the workbook view (resized one pel and back).
  std::vector<uint32_t> repaintedShot() {
    host.tell("dump");
    std::istringstream in(reply("STATE"));
    std::string w;
    long cx = 0, cy = 0;
    while (in >> w && w != "size") {
    }
    in >> cx >> cy;
    host.tell("size " + std::to_string(cx) + " " + std::to_string(cy - 1));
    reply("SIZE");
    host.tell("size " + std::to_string(cx) + " " + std::to_string(cy));
    reply("SIZE");
    return sheetShot();
  }

  Child host;
  std::string wid;
  std::map<std::string, Box> boxes;
  bool started = false;
};

TEST_F(SheetXvfb, TwelveAndEnterInB2IsShownAndTheCursorStays) {
  clickCell(1, 1);
  waitAt(1, 1);
  type("12");
  bool shown = cellShowsText(1, 1);
  if (!shown) x({"import", "-window", wid, "/tmp/sheet-xvfb-typing.png"});
  EXPECT_TRUE(shown) << "the in-cell editor shows the text";
  key("Return");
  EXPECT_TRUE(recorded("PUTCELLCONTENTS(\"12\")"));
  State s = waitAt(1, 1);
  EXPECT_EQ(s.curRow, 1);
  EXPECT_EQ(s.curCol, 1);
  EXPECT_TRUE(cellShowsText(1, 1));
  key("Tab");
  EXPECT_EQ(waitAt(1, 2).curCol, 2);
}

TEST_F(SheetXvfb, ArrowsPagesHomeAndEnd) {
  clickCell(0, 0);
  waitAt(0, 0);
  key("Down");
  key("Right");
  EXPECT_EQ(waitAt(1, 1).curRow, 1);
  key("Next");  // PgDn: one view down
  State s = waitFor([](const State& st) { return st.curRow > 5; });
  EXPECT_GT(s.curRow, 5);
  EXPECT_GT(s.anchorRow, 0);
  key("ctrl+Next");  // Ctrl+PgDn: one view right
  s = waitFor([](const State& st) { return st.curCol > 3; });
  EXPECT_GT(s.curCol, 3);
  key("Home");
  s = waitAt(0, 0);
  EXPECT_EQ(s.anchorRow, 0);
  EXPECT_EQ(s.anchorCol, 0);
  clickCell(3, 3);
  waitAt(3, 3);
  key("ctrl+Home");
  key("Down");
  EXPECT_EQ(waitAt(4, 3).curRow, 4) << "Ctrl+Home did nothing";
  // End, then Down: to the data edge.
  host.tell("set 9 3 edge");
  ASSERT_FALSE(reply("SET").empty());
  key("End");
  key("Down");
  EXPECT_EQ(waitAt(9, 3).curRow, 9);
}

TEST_F(SheetXvfb, ClickDragAndShiftClick) {
  // (A click just before a press on the same cell would make it a double click.)
  x({"xdotool", "mousemove", "--window", wid, std::to_string(cellX(1)), std::to_string(cellY(1)), "mousedown", "1",
     "mousemove", "--window", wid, std::to_string(cellX(3)), std::to_string(cellY(4)), "mouseup", "1"});
  EXPECT_TRUE(recorded("SEL(\"B2:D5\")"));
  EXPECT_EQ(waitAt(1, 1).curCol, 1) << "the cell where the drag started is current";
  clickCell(5, 4, "shift");
  EXPECT_TRUE(recorded("SEL(\"B2:E6\")"));
  // A click on another cell alone.
  clickCell(7, 2);
  EXPECT_EQ(waitAt(7, 2).curRow, 7);
}

TEST_F(SheetXvfb, InCellEditingInBothModes) {
  for (const char* mode : {"1", "0"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "0") restart("0");
    clickCell(2, 1);
    waitAt(2, 1);
    type("abc");
    if (std::string(mode) == "0")
      EXPECT_TRUE(editShows("abc")) << "the edit line holds the entry";
    else
      EXPECT_TRUE(cellShowsText(2, 1)) << "the cell shows the entry";
    key("Return");
    EXPECT_TRUE(recorded("PUTCELLCONTENTS(\"abc\")"));
    EXPECT_TRUE(cellShowsText(2, 1));
  }
}

TEST_F(SheetXvfb, ShiftClickExtends) {
  clickCell(1, 1);
  waitAt(1, 1);
  clickCell(5, 4, "shift");
  EXPECT_TRUE(recorded("SEL(\"B2:E6\")"));
  EXPECT_EQ(waitAt(1, 1).curCol, 1) << "B2 stays current";
}

TEST_F(SheetXvfb, PointingBuildsAFormulaInCellAndEditLine) {
  for (const char* mode : {"1", "0"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "0") restart("0");
    clickCell(0, 0);
    waitAt(0, 0);
    type("=");
    key("Right");
    key("Right");
    key("shift+Right");
    type("+");
    clickCell(4, 4);
    if (std::string(mode) == "0") {
      EXPECT_TRUE(editShows("=C1:D1+E5"));
    }
    key("Escape");
    EXPECT_EQ(waitAt(0, 0).curRow, 0) << "the cursor stayed on the edited cell";
  }
}

TEST_F(SheetXvfb, ColumnBDraggedTwentyWider) {
  const Box& b = boxes["sheet"];
  long edge = b.x + kHeadW + 2 * kColW - 1;  // just left of the border between B and C
  long y = b.y + kHeadH / 2;
  x({"xdotool", "mousemove", "--window", wid, std::to_string(edge), std::to_string(y), "mousedown", "1",
     "mousemove", "--window", wid, std::to_string(edge + 20), std::to_string(y), "mouseup", "1"});
  EXPECT_TRUE(recorded("SIZECOL( 92, \"B1\" )"));
}

TEST_F(SheetXvfb, ACellChangedFromAnotherThreadRepaints) {
  EXPECT_TRUE(cellShowsText(2, 2, false));
  host.tell("set 2 2 999");
  ASSERT_FALSE(reply("SET").empty());
  EXPECT_TRUE(cellShowsText(2, 2));
}

TEST_F(SheetXvfb, AThreeHundredCharacterEntry) {
  clickCell(3, 0);
  waitAt(3, 0);
  type(std::string(300, 'w'));
  key("Return");
  EXPECT_TRUE(recorded("PUTCELLCONTENTS(\"" + std::string(300, 'w') + "\")"));
  EXPECT_TRUE(cellShowsText(3, 0));
  EXPECT_TRUE(cellShowsText(3, 3)) << "the label spills over the empty cells to its right";
}

// C and D hidden: the screen shows E where C was, and Right from B goes to E.
TEST_F(SheetXvfb, HiddenColumnsAreSkippedOnTheScreenAndByTheKeys) {
  host.tell("set 0 4 east");
  ASSERT_FALSE(reply("SET").empty());
  EXPECT_TRUE(cellShowsText(0, 2, false)) << "C1 is empty";
  const std::vector<uint32_t> shown = sheetShot();
  ASSERT_FALSE(shown.empty());
  clickCell(0, 2);
  waitAt(0, 2);
  clickCell(0, 3, "shift");
  ASSERT_TRUE(recorded("SEL(\"C1:D1\")"));
  host.tell("command 5346");  // Hide Columns
  EXPECT_TRUE(recorded("SIZECOL( HIDE, \"C1:D1\" )"));
  ASSERT_FALSE(reply("COMMAND").empty());
  waitAt(0, 0);
  EXPECT_TRUE(cellShowsText(0, 2)) << "E1's text in the third column of the screen";
  // The headings jump: E's and F's headings now stand where C's and D's stood.
  const std::vector<uint32_t> hidden = sheetShot();
  EXPECT_TRUE(headingAt(hidden, 2) == headingAt(shown, 4)) << "E's heading third";
  EXPECT_TRUE(headingAt(hidden, 3) == headingAt(shown, 5)) << "F's heading fourth";
  EXPECT_FALSE(headingAt(hidden, 2) == headingAt(shown, 2)) << "C's heading gone";
  key("Right");
  waitAt(0, 1);
  key("Right");
  EXPECT_EQ(waitAt(0, 4).curCol, 4) << "from B straight to E";
  key("Left");
  EXPECT_EQ(waitAt(0, 1).curCol, 1) << "and back";
}

// One End jump down to row 30001 brings it into view and shows its text.
TEST_F(SheetXvfb, EndThenDownReachesRow30001) {
  host.tell("rows 30010");
  ASSERT_EQ(reply("ROWS"), "ROWS 0");
  host.tell("set 30000 0 far");
  ASSERT_FALSE(reply("SET").empty());
  clickCell(0, 0);
  waitAt(0, 0);
  const int oneDigit = darkInRowHeading(sheetShot(), 0);
  ASSERT_GT(oneDigit, 0);
  key("End");
  key("Down");
  State s = waitAt(30000, 0);
  ASSERT_EQ(s.curRow, 30000);
  EXPECT_GT(s.anchorRow, 29900);
  EXPECT_LE(s.anchorRow, 30000);
  key("Right");  // the cursor off the cell, so that only its text is dark
  s = waitAt(30000, 1);
  EXPECT_TRUE(cellShowsText(30000 - s.anchorRow, 0)) << "the far cell's text on the screen";
  // Its heading reads 30001: five digits where row 1 had one.
  EXPECT_GT(darkInRowHeading(sheetShot(), 30000 - s.anchorRow), 3 * oneDigit);
}

// A cell changed while a column border is dragged: the line and the changed cell both show,
// the drop sizes the column, and the screen ends as a full repaint shows it.
TEST_F(SheetXvfb, AModelChangeMidDragLeavesNoTrace) {
  const Box& b = boxes["sheet"];
  long edge = b.x + kHeadW + 2 * kColW - 1;  // just left of the border between B and C
  long y = b.y + kHeadH / 2;
  x({"xdotool", "mousemove", "--window", wid, std::to_string(edge), std::to_string(y), "mousedown", "1",
     "mousemove", "--window", wid, std::to_string(edge + 10), std::to_string(y)});
  host.tell("set 1 1 changed meanwhile");
  ASSERT_FALSE(reply("SET").empty());
  EXPECT_TRUE(cellShowsText(1, 1)) << "the change is painted during the drag";
  x({"xdotool", "mousemove", "--window", wid, std::to_string(edge + 20), std::to_string(y), "mouseup", "1"});
  EXPECT_TRUE(recorded("SIZECOL( 92, \"B1\" )"));
  // Once the screen has settled (two shots alike), it is compared with a full repaint: no
  // line or outline is left behind.
  std::vector<uint32_t> now = sheetShot(), before;
  for (int i = 0; i < 100 && (now.empty() || now != before); ++i) {
    before = now;
    now = sheetShot();
  }
  ASSERT_FALSE(now.empty());
  std::vector<uint32_t> fresh = repaintedShot();
  ASSERT_EQ(fresh.size(), now.size());
  size_t diff = 0, first = now.size();
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != fresh[i] && diff++ == 0) first = i;
  const long w = boxes["sheet"].cx;
  EXPECT_EQ(diff, 0u) << "pels that differ from a full repaint, the first at " << static_cast<long>(first) % w << ","
                      << static_cast<long>(first) / w << " in the sheet: " << std::hex
                      << (first < now.size() ? now[first] : 0) << " for " << (first < now.size() ? fresh[first] : 0);
}

// A cell changed while button 2 drags B2 away: the drop moves B2 to D4 and the screen ends
// as a full repaint shows it (no picture of the dragged cell left behind).
TEST_F(SheetXvfb, AModelChangeDuringAButtonTwoDragLeavesNoTrace) {
  host.tell("set 1 1 dragged");
  ASSERT_FALSE(reply("SET").empty());
  clickCell(1, 1);
  waitAt(1, 1);
  ASSERT_TRUE(cellShowsText(1, 1));
  x({"xdotool", "mousemove", "--window", wid, std::to_string(cellX(1)), std::to_string(cellY(1)), "mousedown", "3",
     "mousemove", "--window", wid, std::to_string(cellX(2)), std::to_string(cellY(2))});
  host.tell("set 6 5 meanwhile");
  ASSERT_FALSE(reply("SET").empty());
  EXPECT_TRUE(cellShowsText(6, 5)) << "the change is painted during the drag";
  x({"xdotool", "mousemove", "--window", wid, std::to_string(cellX(3)), std::to_string(cellY(3)), "mouseup", "3"});
  EXPECT_TRUE(recorded("PASTE(\"MOVE\")"));
  EXPECT_TRUE(cellShowsText(1, 1, false)) << "B2 moved away";
  std::vector<uint32_t> now = sheetShot(), before;
  for (int i = 0; i < 100 && (now.empty() || now != before); ++i) {
    before = now;
    now = sheetShot();
  }
  ASSERT_FALSE(now.empty());
  std::vector<uint32_t> fresh = repaintedShot();
  ASSERT_EQ(fresh.size(), now.size());
  size_t diff = 0;
  for (size_t i = 0; i < now.size(); ++i) diff += now[i] != fresh[i];
  EXPECT_EQ(diff, 0u) << "pels that differ from a full repaint";
  EXPECT_TRUE(cellShowsText(3, 3)) << "D4 shows the moved text";
}

// Shift+arrows from B2: each step inverts the strip it adds; the cell under the cursor box
// shows normal inside its frame, and the cells around stay untouched.
TEST_F(SheetXvfb, ShiftArrowsInvertTheirStrips) {
  clickCell(1, 1);
  waitAt(1, 1);
  struct Cell {
    int row, col;
  };
  const struct {
    const char* key;
    const char* statement;
    std::vector<Cell> inverted, cursorBox, untouched;
  } steps[] = {
      {"shift+Right", "SEL(\"B2:C2\")", {{1, 1}}, {{1, 2}}, {{1, 3}, {2, 1}, {2, 2}, {0, 2}, {1, 0}}},
      {"shift+Down", "SEL(\"B2:C3\")", {{1, 1}, {1, 2}, {2, 1}}, {{2, 2}}, {{1, 3}, {2, 3}, {3, 1}, {3, 2}}},
      {"shift+Right", "SEL(\"B2:D3\")", {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 3}}, {{2, 3}}, {{1, 4}, {2, 4}, {3, 3}}},
  };
  const int cellInside = static_cast<int>((kColW - 6) * (kRowH - 6));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.statement);
    key(step.key);
    EXPECT_TRUE(recorded(step.statement));
    // Wait for the last inverted cell of the step, then read them all.
    const Cell& last = step.inverted.back();
    int dark = 0;
    for (int i = 0; i < 100 && dark < cellInside; ++i) dark = darkNow(last.row, last.col);
    for (const Cell& c : step.inverted) EXPECT_EQ(darkNow(c.row, c.col), cellInside) << c.row << "," << c.col;
    for (const Cell& c : step.cursorBox) EXPECT_LT(darkNow(c.row, c.col), cellInside / 2) << c.row << "," << c.col;
    for (const Cell& c : step.untouched) EXPECT_EQ(darkNow(c.row, c.col), 0) << c.row << "," << c.col;
  }
}

}  // namespace
