// The facade's painting passes, checked on the pels of a memory bitmap: frames drawn lowest
// order first and clipped around the opaque frames above them, the flag bits, the opaque
// frames cut out of the clip before the cells, and the cell under in-place edit with its
// caret and selection inverted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../platform/gpi/GpiTestSupport.h"
#include "FrameTestSupport.h"
#include "base/MReadWriteLock.h"
#include "base/MSelection.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MGraphSettings.h"
#include "model/MCellEditorOps.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

using frametest::FakeFrame;
using vorn::test::gpi::Canvas;

namespace {

constexpr LONG W = 400, H = 200;
constexpr uint32_t WHITE = 0xFFFFFF, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;

struct Book {
  static MModel* make(MVornModel* owner) {
    made() = new MModel(owner);
    return made();
  }
  static MModel*& made() {
    static MModel* m = nullptr;
    return m;
  }
  // The fonts are pinned (an environment setting) before the model's thread starts.
  Book() : pinned(vorn::test::gpi::pinFonts()), facade(new MVornModel(&make)), model(made()) {
    facade->setUp(nullptr);
  }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  // Adds a test frame through the model's requests, then gives it its name and order.
  FakeFrame* place(const char* name, int kind, MAddress anchor, float x, float y, float w, float h, int order,
                   uint32_t color) {
    auto* f = new FakeFrame(model, kind);
    MRect r;
    r.set(x, y, w, h);
    f->setRect(&r);
    f->color = color;
    MPoint at{x, y};
    char* given = facade->addFrame(&at, &anchor, f, 0, nullptr);
    EXPECT_NE(given, nullptr);
    MGraphSettings s;
    s.setName(name);
    s.setOrder(order);
    facade->setFrameSettings(given, &s, 0, nullptr);
    MFree(given);
    return f;
  }
  bool pinned;
  MVornModel* facade;
  MModel* model;
};

// A view of W x H units with y down from the top, as the sheet views draw.
struct View {
  View() : canvas(W, H) { canvas.clear(WHITE); }
  std::vector<uint32_t> pels() const { return canvas.pels(); }
  static uint32_t at(const std::vector<uint32_t>& p, int x, int y) {
    return p[static_cast<size_t>(H - 1 - y) * W + x];
  }
  Canvas canvas;
};

struct Draw {
  explicit Draw(View& v) : d(v.canvas.ps, 1, 1.0f, 0) { d.flip(static_cast<float>(H)); }
  ~Draw() { d.rectFill(0, 0, 0, 0); }
  MDraw d;
};

MRect rect(float x, float y, float w, float h) {
  MRect r;
  r.set(x, y, w, h);
  return r;
}

std::vector<frametest::DrawCall> takeLog() {
  std::lock_guard<std::mutex> g(frametest::drawLogLock());
  auto out = frametest::drawLog();
  frametest::drawLog().clear();
  return out;
}

std::string names(const std::vector<frametest::DrawCall>& log) {
  std::string s;
  for (const auto& c : log) s += (s.empty() ? "" : " ") + c.name;
  return s;
}

}  // namespace

TEST(DrawFrames, LowerOrdersFirstAndAnOpaqueFrameAboveIsNeverPaintedOver) {
  Book book;
  const MAddress origin(0, 0, 0);
  // The plain green frame of order 2 is listed first; the opaque red one of order 5 lies on it.
  book.place("Low", FakeFrame::PLAIN, origin, 30, 30, 60, 60, 2, GREEN);
  book.place("High", FakeFrame::OPAQUE, origin, 10, 10, 40, 40, 5, RED);
  book.place("Far", FakeFrame::PLAIN, origin, 300, 150, 20, 20, 9, BLUE);        // outside the update
  book.place("Other", FakeFrame::PLAIN, MAddress(0, 0, 1), 0, 0, 100, 100, 9, BLUE);  // another layer
  takeLog();
  const MRect update = rect(0, 0, 200, 120);

  View v;
  {
    Draw d(v);
    book.facade->drawFrames(&d.d, &update, &origin, nullptr, 0);
  }
  auto log = takeLog();
  EXPECT_EQ(names(log), "Low High");
  for (const auto& c : log) {
    EXPECT_EQ(c.flag, 0);
    EXPECT_EQ(c.noDraw, 0);
    EXPECT_EQ(c.selected, 0);
  }
  auto p = v.pels();
  EXPECT_EQ(View::at(p, 40, 40), RED);    // the overlap: the opaque order-5 frame on top
  EXPECT_EQ(View::at(p, 70, 70), GREEN);  // the order-2 frame outside it
  EXPECT_EQ(View::at(p, 15, 15), RED);
  EXPECT_EQ(View::at(p, 5, 5), WHITE);
  EXPECT_EQ(View::at(p, 305, 155), WHITE);

  // Flag 0x800 leaves the opaque frame out (the view draws it in its own pass), and the
  // order-2 frame stays clipped around it.
  View v2;
  {
    Draw d(v2);
    book.facade->drawFrames(&d.d, &update, &origin, nullptr, 0x800);
  }
  EXPECT_EQ(names(takeLog()), "Low");
  p = v2.pels();
  EXPECT_EQ(View::at(p, 40, 40), WHITE);
  EXPECT_EQ(View::at(p, 70, 70), GREEN);
  EXPECT_EQ(View::at(p, 15, 15), WHITE);

  // The update rectangle clips the drawing.
  View v3;
  const MRect small = rect(0, 0, 60, 60);
  {
    Draw d(v3);
    book.facade->drawFrames(&d.d, &small, &origin, nullptr, 0);
  }
  takeLog();
  p = v3.pels();
  EXPECT_EQ(View::at(p, 55, 55), GREEN);
  EXPECT_EQ(View::at(p, 70, 70), WHITE);
}

TEST(DrawFrames, FlagBitsSelectionAndTheOriginCell) {
  Book book;
  const MAddress origin(0, 0, 0);
  book.place("Graph01", FakeFrame::PLAIN, MAddress(0, 2, 0), 4, 4, 30, 30, 1, GREEN);
  takeLog();
  const MRect update = rect(0, 0, W, H);

  // 0x10: nothing is drawn.
  View v;
  {
    Draw d(v);
    book.facade->drawFrames(&d.d, &update, &origin, nullptr, 0x10);
  }
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(View::at(v.pels(), 150, 10), WHITE);

  // 0x400 hands the frame -1 as its flag; a selected frame is told so; 0x100 says the caller
  // holds the reader lock.
  MSelection sel;
  sel.init();
  sel.setFrameSelection("GRAPH01");
  book.model->lock.readLock();
  {
    Draw d(v);
    book.facade->drawFrames(&d.d, &update, &origin, &sel, 0x400 | 0x100);
  }
  book.model->lock.readUnlock();
  sel.free();
  auto log = takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].flag, -1);
  EXPECT_EQ(log[0].selected, 1);
  EXPECT_EQ(log[0].colStart, 0);
  // Column 2 starts at 144: the frame lies at 148.
  auto p = v.pels();
  EXPECT_EQ(View::at(p, 150, 10), GREEN);
  EXPECT_EQ(View::at(p, 146, 10), WHITE);

  // From origin column 1 the frame moves left by one column, and the frame gets that
  // column's start.
  const MAddress origin1(0, 1, 0);
  View v2;
  {
    Draw d(v2);
    book.facade->drawFrames(&d.d, &update, &origin1, nullptr, 0);
  }
  log = takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].colStart, 72);
  p = v2.pels();
  EXPECT_EQ(View::at(p, 78, 10), GREEN);
  EXPECT_EQ(View::at(p, 74, 10), WHITE);
}

TEST(DrawFrames, OfEqualOrdersTheFrameTheHitTestPicksIsDrawnLast) {
  Book book;
  const MAddress origin(0, 0, 0);
  book.place("Third", FakeFrame::PLAIN, origin, 30, 30, 40, 40, 1, BLUE);
  book.place("First", FakeFrame::PLAIN, origin, 10, 10, 40, 40, 3, RED);
  book.place("Second", FakeFrame::PLAIN, origin, 20, 20, 40, 40, 3, GREEN);
  takeLog();
  const MRect update = rect(0, 0, W, H);
  View v;
  {
    Draw d(v);
    book.facade->drawFrames(&d.d, &update, &origin, nullptr, 0);
  }
  EXPECT_EQ(names(takeLog()), "Third Second First");
  EXPECT_EQ(View::at(v.pels(), 35, 35), RED);
  MPoint pt{35, 35};
  char* name = nullptr;
  book.model->lock.readLock();
  int found = book.facade->frameAt(&origin, &pt, &name);
  book.model->lock.readUnlock();
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(name, "First");
  MFree(name);
}

TEST(ExcludeOpaqueFrames, CountsAndCutsTheVisiblePartOfEachOpaqueFrame) {
  Book book;
  const MAddress origin(0, 0, 0);
  book.place("Left", FakeFrame::OPAQUE, origin, -20, 10, 50, 20, 1, RED);
  book.place("Shape", FakeFrame::PLAIN, origin, 100, 10, 50, 20, 2, RED);          // not opaque
  book.place("Away", FakeFrame::OPAQUE, origin, 300, 150, 20, 20, 3, RED);         // outside
  book.place("Other", FakeFrame::OPAQUE, MAddress(0, 0, 1), 0, 0, 100, 100, 3, RED);  // other layer
  const MRect update = rect(0, 0, 200, 120);

  struct Case {
    int flags;
    int count;
    bool cut;
  } cases[] = {{0, 1, true}, {0x1000, 1, false}, {0x10, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    View v;
    int n;
    {
      Draw d(v);
      n = book.facade->excludeOpaqueFrames(&d.d, &update, &origin, c.flags);
      d.d.setColor(static_cast<int>(BLUE));
      d.d.rectFill(0, 0, W, H);
    }
    EXPECT_EQ(n, c.count);
    auto p = v.pels();
    // x -20 to 30 becomes 0 to 30: 0-29 excluded, 30 painted.
    EXPECT_EQ(View::at(p, 0, 15), c.cut ? WHITE : BLUE);
    EXPECT_EQ(View::at(p, 29, 29), c.cut ? WHITE : BLUE);
    EXPECT_EQ(View::at(p, 30, 15), BLUE);
    EXPECT_EQ(View::at(p, 10, 31), BLUE);
    EXPECT_EQ(View::at(p, 120, 15), BLUE);
  }
}

// ---- The cell under in-place edit ----

namespace {

struct FakeEditor {
  std::string text;
  int start = 0, end = 0, first = 0, caret = 1, noPaint = 0;
  int scrolled = 0;
};
FakeEditor* ed(MEditString* e) { return reinterpret_cast<FakeEditor*>(e); }

const MCellEditorOps kEditorOps = {
    [](MEditString* e) { return ed(e)->text.c_str(); },
    [](MEditString* e) { return ed(e)->start; },
    [](MEditString* e) { return ed(e)->end; },
    [](MEditString* e) { return ed(e)->first; },
    [](MEditString* e) { return ed(e)->caret; },
    [](MEditString* e) { return ed(e)->noPaint; },
    [](MEditString*, MFont* out) { out->init("10.Helvetica"); },
    [](MEditString* e, MDraw*, const MRect*) { ++ed(e)->scrolled; },
};

struct EditorOps {
  EditorOps() { previous = setCellEditorOps(&kEditorOps); }
  ~EditorOps() { setCellEditorOps(previous); }
  const MCellEditorOps* previous;
};

std::vector<uint32_t> paintCell(Book& book, FakeEditor& e, const MAddress& origin, const MAddress& cell,
                                uint32_t ground = 0x808080, int times = 1) {
  View v;
  v.canvas.clear(ground);
  for (int i = 0; i < times; ++i) {
    Draw d(v);
    book.facade->drawCell(&d.d, &origin, 0, 0, 0, &cell, reinterpret_cast<MEditString*>(&e));
  }
  return v.pels();
}

}  // namespace

TEST(DrawCell, BackgroundGridTextAndCaret) {
  EditorOps ops;
  Book book;
  const MAddress origin(0, 0, 0);
  const MAddress cell(1, 1, 0);
  MRect r;
  book.facade->getCellRectClamped(&origin, &cell, &r);
  ASSERT_EQ(r.x, 72);
  const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
  const int w = static_cast<int>(r.width), h = static_cast<int>(r.height);

  // A cell left of or above the origin draws nothing.
  FakeEditor e;
  e.text = "abc";
  const MAddress right(0, 2, 0);
  auto p = paintCell(book, e, right, cell);
  for (uint32_t pel : p) ASSERT_EQ(pel, 0x808080u);
  EXPECT_EQ(e.scrolled, 0);

  // The cell: its background over the whole cell but the neighbours' right and bottom lines,
  // the grid's top and left lines, dark text from x + 4, the caret scrolled into view.
  e.text = "";
  e.caret = 0;
  p = paintCell(book, e, origin, cell);
  EXPECT_EQ(e.scrolled, 1);
  EXPECT_EQ(View::at(p, x + 10, y + 8), WHITE);
  EXPECT_EQ(View::at(p, x + w - 2, y + h - 2), WHITE);
  EXPECT_EQ(View::at(p, x + w - 1, y + 8), 0x808080u);
  EXPECT_EQ(View::at(p, x + 10, y + h - 1), 0x808080u);
  EXPECT_EQ(View::at(p, x + 10, y), 0xCCCCCCu);
  EXPECT_EQ(View::at(p, x, y + 8), 0xCCCCCCu);
  EXPECT_EQ(View::at(p, x - 1, y + 8), 0x808080u);
  const std::vector<uint32_t> blank = p;  // empty text, caret clear: no caret

  // With the caret set: a one-unit bar at x + 4 from y + 2, inverted.
  e.caret = 1;
  p = paintCell(book, e, origin, cell);
  EXPECT_EQ(View::at(p, x + 4, y + 3), 0x000000u);
  EXPECT_EQ(View::at(p, x + 5, y + 3), WHITE);
  EXPECT_EQ(View::at(p, x + 3, y + 3), WHITE);
  EXPECT_EQ(View::at(p, x + 4, y + 1), WHITE);
  EXPECT_EQ(View::at(p, x + 4, y + h - 2), WHITE);  // ends a unit above the bottom edge

  // Text: dark pels appear right of x + 4 inside the cell.
  e.text = "Hello";
  e.caret = 0;
  p = paintCell(book, e, origin, cell);
  int dark = 0;
  for (int yy = y + 1; yy < y + h - 1; ++yy)
    for (int xx = x + 4; xx < x + w - 1; ++xx) dark += View::at(p, xx, yy) != WHITE ? 1 : 0;
  EXPECT_GT(dark, 10);
  for (int yy = y + 1; yy < y + h - 1; ++yy) EXPECT_EQ(View::at(p, x + 2, yy), WHITE);
}

TEST(DrawCell, SelectionIsInvertedAndNoPaintOnlyTogglesTheCaretBar) {
  EditorOps ops;
  Book book;
  const MAddress origin(0, 0, 0);
  const MAddress cell(1, 1, 0);
  MRect r;
  book.facade->getCellRectClamped(&origin, &cell, &r);
  const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
  const int w = static_cast<int>(r.width), h = static_cast<int>(r.height);

  FakeEditor e;
  e.text = "abc";
  e.caret = 0;
  auto plain = paintCell(book, e, origin, cell);
  e.start = 1;
  e.end = 3;
  auto selected = paintCell(book, e, origin, cell);
  // Within the cell, the selection is the plain paint inverted in one band, the rest equal.
  int inverted = 0, other = 0, minX = W, maxX = -1;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      uint32_t a = View::at(plain, xx, yy), b = View::at(selected, xx, yy);
      if (a == b) continue;
      if (b == (~a & 0xFFFFFFu)) {
        ++inverted;
        minX = std::min(minX, xx);
        maxX = std::max(maxX, xx);
      } else {
        ++other;
      }
    }
  EXPECT_GT(inverted, 20);
  EXPECT_EQ(other, 0);
  EXPECT_GT(minX, x + 4);  // after "a"
  EXPECT_LT(maxX, x + w - 1);

  // A selection reaching past the end of the text is measured to the end of the text.
  e.end = 10;
  EXPECT_EQ(paintCell(book, e, origin, cell), selected);

  // No-paint: the cell is left alone, only a one-unit bar is inverted; a second paint takes
  // it away again.
  e.noPaint = 1;
  e.start = e.end = 0;
  auto bar = paintCell(book, e, origin, cell, WHITE);
  EXPECT_EQ(View::at(bar, x + 4, y + 3), 0x000000u);
  EXPECT_EQ(View::at(bar, x + 10, y), WHITE);  // no grid line: the cell was not painted
  int changed = 0;
  for (uint32_t pel : bar) changed += pel != WHITE ? 1 : 0;
  EXPECT_GT(changed, 5);
  auto twice = paintCell(book, e, origin, cell, WHITE, 2);
  for (uint32_t pel : twice) ASSERT_EQ(pel, WHITE);
}
