// Cell drawing: what MModel::drawCells puts on a memory bitmap (known pixels) and which texts
// it hands to the graphics layer (a recording call table): headings, grid, print look, the
// grey beyond the layer, spill, number overflow, "#" rows, wrap, borders, hidden rows, column
// titles, the edited cell, texts of any length, painters on two threads at once, and whole
// paintings against reference images that were looked at (pinned test fonts).
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../draw/DrawTestSupport.h"
#include "TestSupport.h"
#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "model/MCell.h"
#include "model/MFormatTable.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

using vorn::test::gpi::Canvas;

namespace {

constexpr uint32_t ALIGN_RIGHT = 2u << 8;
constexpr float HEAD_H = 18, HEAD_W = 36;

struct Sheet {
  MModel m{nullptr};
  MLayer* layer() { return layerWorkers::layerAt(&m, 0); }
  int format(int code = 0, uint32_t attributes = MFormat::DEFAULT_ATTRIBUTES, uint32_t fill = 0xFFFFFF) {
    MFormat f;
    f.init();
    f.code = static_cast<uint16_t>(code);
    f.attributes = attributes;
    f.backColor.init(fill);
    return m.addFormat(&f, nullptr, 0);
  }
  MCell* cell(int row, int col, int formatIndex = 0) {
    MAddress a(row, col, 0);
    MCell* c = m.getOrCreateCell(&a, nullptr, 0);
    c->setFormat(static_cast<uint16_t>(formatIndex));
    c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
    c->setTextWidth(MCell::UNMEASURED);
    return c;
  }
  MCell* label(int row, int col, const std::string& text, int formatIndex = 0) {
    MCell* c = cell(row, col, formatIndex);
    c->setStringValue(text.c_str());
    return c;
  }
  MCell* number(int row, int col, double v, int formatIndex = 0) {
    MCell* c = cell(row, col, formatIndex);
    c->setNumberValue(v);
    return c;
  }
};

// Paints the sheet into the canvas with y downward, as the sheet view sets it up.
struct Painting {
  MAddress origin{0, 0, 0};
  int flags = 0x10;
  int titleCount = -1;
  const char** titles = nullptr;
  const MAddress* edited = nullptr;
  void paint(Sheet& s, Canvas& canvas) const {
    MDraw draw(canvas.ps, 1, 1.0f, 0);
    draw.flip(static_cast<float>(canvas.h));
    MRect view{0, 0, static_cast<float>(canvas.w), static_cast<float>(canvas.h)};
    draw.gsave();
    s.m.drawCells(&draw, &view, &view, &origin, nullptr, flags, nullptr, HEAD_H, HEAD_W, titleCount, titles, edited,
                  nullptr, 0, 0);
    draw.grestore();
  }
};

// The pel at (x, y) counted from the top-left corner.
uint32_t at(const Canvas& c, int x, int y) { return c.pel(x, c.h - 1 - y); }

std::vector<std::string> textsDrawn() {
  std::vector<std::string> out;
  for (const drawtest::Call& c : drawtest::named("CharStringPosAt")) out.push_back(c.text);
  return out;
}

bool drawn(const std::vector<std::string>& texts, const std::string& piece) {
  for (const std::string& t : texts)
    if (t.find(piece) != std::string::npos) return true;
  return false;
}

bool drawnExactly(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts)
    if (t == text) return true;
  return false;
}

// Width of a text in the cells' font (font 0) as drawCells measures it.
float widthInCellFont(Sheet& s, const char* text) {
  Canvas c(16, 16);
  MDraw draw(c.ps, 1, 1.0f, 0);
  draw.setFont(modelTables::fontAt(&s.m, 0), 1);
  float advance = 0;
  float w = draw.widthOf(text, nullptr, &advance);
  return advance > w ? advance : w;
}

int columnFor(Sheet& s, const char* text) { return static_cast<int>(std::ceil(widthInCellFont(s, text))) + 4; }

}  // namespace

TEST(MDrawCells, HeadingsGridAndTheGreyBeyondTheLayer) {
  Sheet s;
  s.layer()->rows = 10;
  Canvas canvas(300, 300);
  canvas.clear(0x123456);
  Painting p;
  p.paint(s, canvas);
  const int rowH = s.layer()->getRowSize(0), colW = s.layer()->getColSize(0);
  const uint32_t grid = s.layer()->getColor(2).rgb, heading = s.layer()->getColor(1).rgb;
  const int below = static_cast<int>(HEAD_H) + 10 * rowH;
  struct {
    const char* what;
    int x, y;
    uint32_t rgb;
  } cases[] = {
      {"corner fill", 10, 10, heading},
      {"corner relief, white", 0, 5, 0xFFFFFF},
      // The last row and column of the box are its own, painted every time.
      {"corner relief, grey bottom", 10, 17, 0x555555},
      {"corner relief, grey right", 35, 10, 0x555555},
      {"corner relief, grey corner", 35, 17, 0x555555},
      {"row heading right edge", 35, 60, 0x000000},
      {"column heading bottom edge", 100, 17, 0x000000},
      {"cell background", 36 + 20, 18 + 5, 0xFFFFFF},
      {"vertical grid line", 36 + colW, 18 + 5, grid},
      {"horizontal grid line", 36 + 20, 18 + rowH, grid},
      {"grey below the tenth row", 100, below + 5, 0x808080},
      {"no grid below the layer", 36 + colW, below + 5, 0x808080},
      {"grey below the row headings too", 10, below + 5, 0x808080},
  };
  for (const auto& c : cases) EXPECT_EQ(at(canvas, c.x, c.y), c.rgb) << c.what;
}

TEST(MDrawCells, PrintLookDropsGridReliefAndGreyUnlessAsked) {
  Sheet s;
  s.layer()->rows = 10;
  s.layer()->setRowPageBreak(2, 1);
  const int rowH = s.layer()->getRowSize(0), colW = s.layer()->getColSize(0);
  const uint32_t grid = s.layer()->getColor(2).rgb;
  struct {
    int flags;
    uint32_t gridLine, leftEdge, belowLayer, pageBreakLine;  // belowLayer: background in print look
  } cases[] = {
      {0x10, grid, 0xFFFFFF, 0x808080, 0xFF0000},
      {0x120, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x555555},
      {0x1a0, grid, 0x000000, 0xFFFFFF, 0x555555},
  };
  for (const auto& c : cases) {
    Canvas canvas(300, 300);
    canvas.clear(0x123456);
    Painting p;
    p.flags = c.flags;
    if (c.flags & 0x100) s.m.lock.readLock();
    p.paint(s, canvas);
    if (c.flags & 0x100) s.m.lock.readUnlock();
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(at(canvas, 36 + colW, 18 + 5), c.gridLine);
    EXPECT_EQ(at(canvas, 0, 18 + 5), c.leftEdge);
    EXPECT_EQ(at(canvas, 100, 18 + 10 * rowH + 5), c.belowLayer);
    // The bottom line of row 3's heading (the row with the page break).
    EXPECT_EQ(at(canvas, 10, 18 + 3 * rowH - 1), c.pageBreakLine);
  }
}

TEST(MDrawCells, HiddenRowsAndColumnTitlesInTheHeadings) {
  Sheet s;
  s.layer()->setRowHidden(1, 1);
  const char* titles[] = {"Alpha", "Beta", "Gamma"};
  drawtest::Recording rec;
  Canvas canvas(500, 120);
  Painting p;
  p.titleCount = 3;
  p.titles = titles;
  p.paint(s, canvas);
  std::vector<std::string> t = textsDrawn();
  EXPECT_TRUE(drawnExactly(t, "1"));
  EXPECT_FALSE(drawnExactly(t, "2")) << "row 2 is hidden";
  EXPECT_TRUE(drawnExactly(t, "3"));
  for (const char* title : titles) EXPECT_TRUE(drawn(t, title)) << title;
  for (const char* letters : {"A", "B", "C"}) EXPECT_FALSE(drawnExactly(t, letters)) << letters;
  EXPECT_TRUE(drawnExactly(t, "D"));
}

TEST(MDrawCells, GeneralNumbersTooWideAreRoundedToTheDigitsThatFit) {
  struct {
    double v;
    const char* fits;    // the text the column is made wide enough for
    const char* expect;  // what is drawn
  } cases[] = {
      {123.456, "123.46", "123.46"},
      {123.456, "123.5", "123.5"},
      {123.456, "123", "123"},
      {1.99999, "1.99", "2.00"},
      {1.5e15, "2E+15", "2E+15"},
      {9.96e20, "1.0E+21", "1.0E+21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    Sheet s;
    s.number(0, 0, c.v);
    s.layer()->setColSize(0, columnFor(s, c.fits), nullptr, nullptr);
    drawtest::Recording rec;
    Canvas canvas(300, 60);
    Painting().paint(s, canvas);
    std::vector<std::string> t = textsDrawn();
    EXPECT_TRUE(drawnExactly(t, c.expect)) << ::testing::PrintToString(t);
  }
}

TEST(MDrawCells, NumbersThatCannotFitShowARowOfHashes) {
  Sheet s;
  float w1 = std::floor(widthInCellFont(s, "#"));
  // The count the rule gives: one, then another while the row plus one more plus 3 is less
  // than the cell's width.
  auto expected = [&](int cellW) {
    float cur = w1;
    std::string row = "#";
    while (cur + w1 + 3 < cellW) {
      row += "#";
      cur += w1;
    }
    return row;
  };
  struct {
    double v;
    int code;
    int width;
  } cases[] = {
      {123456789, 0, 30},      // General without decimals to give up
      {123.456, 0, 12},        // General, not even "123" fits
      {1.5e15, 0, 14},         // General with an exponent, nothing fits
      {12.5, 0x202, 20},       // Fixed two places
      {12345.678, 0x202, 40},  // Fixed, wider cell, more hashes
      {12.5, 0x202, 1},        // a cell narrower than one "#"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Sheet s2;
    s2.number(0, 0, c.v, c.code == 0 ? 0 : s2.format(c.code));
    s2.layer()->setColSize(0, c.width, nullptr, nullptr);
    drawtest::Recording rec;
    Canvas canvas(300, 60);
    Painting().paint(s2, canvas);
    std::vector<std::string> t = textsDrawn();
    EXPECT_TRUE(drawnExactly(t, expected(c.width))) << ::testing::PrintToString(t);
  }
}

TEST(MDrawCells, LabelsSpillInFromLeftOfTheViewOverBlankEmptyOrMissingCells) {
  const std::string text = "a label that runs well past its own column";
  enum { FORMATTED_BLANK, EMPTY_RECORD, NO_RECORD };
  for (int kind : {FORMATTED_BLANK, EMPTY_RECORD, NO_RECORD}) {
    SCOPED_TRACE(kind);
    Sheet s;
    s.label(0, 0, text);
    if (kind == FORMATTED_BLANK) s.cell(0, 1, s.format(0, 0, 0x00FF00));
    if (kind == EMPTY_RECORD) s.label(0, 9, "far");  // makes B1 an empty record
    drawtest::Recording rec;
    Canvas canvas(300, 60);
    Painting p;
    p.origin = MAddress(0, 1, 0);  // column B first
    p.paint(s, canvas);
    EXPECT_TRUE(drawn(textsDrawn(), text.substr(0, 10)));
    MCell* a1 = s.m.findCell(MAddress(0, 0, 0));
    EXPECT_GE(a1->getSpillRight(), 1);
  }
}

TEST(MDrawCells, LabelSpillsLeftFromBeyondTheView) {
  Sheet s;
  // A right-aligned label in E1 that reaches back over D1 and C1; the view shows A to C.
  s.label(0, 4, "a right aligned label reaching left", s.format(0, MFormat::DEFAULT_ATTRIBUTES | ALIGN_RIGHT));
  drawtest::Recording rec;
  Canvas canvas(36 + 72 * 3 - 10, 60);
  Painting().paint(s, canvas);
  EXPECT_TRUE(drawn(textsDrawn(), "right aligned"));
}

TEST(MDrawCells, TheEditedCellKeepsItsFillButLosesItsText) {
  Sheet s;
  s.label(0, 0, "shown in A1", s.format(0, MFormat::DEFAULT_ATTRIBUTES & ~MFormat::LAYER_BACKGROUND, 0xFF0000));
  s.label(1, 0, "not edited");
  MAddress edited(0, 0, 0);
  drawtest::Recording rec;
  Canvas canvas(300, 80);
  Painting p;
  p.edited = &edited;
  p.paint(s, canvas);
  std::vector<std::string> t = textsDrawn();
  EXPECT_FALSE(drawn(t, "shown in A1"));
  EXPECT_TRUE(drawn(t, "not edited"));
  EXPECT_EQ(at(canvas, 36 + 5, 18 + 5), 0xFF0000u);
  // The empty address matches no cell.
  MAddress none;
  rec.clear();
  p.edited = &none;
  p.paint(s, canvas);
  EXPECT_TRUE(drawn(textsDrawn(), "shown in A1"));
}

TEST(MDrawCells, BordersFillsAndWrap) {
  Sheet s;
  const uint32_t bottomTwo = 2u << 6, leftOne = 1u;
  int bordered = s.format(0, (MFormat::DEFAULT_ATTRIBUTES & ~MFormat::LAYER_BACKGROUND) | bottomTwo | leftOne,
                          0x00FF00);
  {
    MFormat f = *modelTables::formatAt(&s.m, bordered);
    f.bottomColor.init(0x0000FF);
    f.leftColor.init(0xFF00FF);
    bordered = s.m.addFormat(&f, nullptr, 0);
  }
  s.number(1, 1, 5, bordered);
  s.label(0, 3, "one two three four five", s.format(0, MFormat::DEFAULT_ATTRIBUTES | MFormat::WRAP));
  s.layer()->setRowSize(0, 80, nullptr, nullptr);
  drawtest::Recording rec;
  Canvas canvas(400, 200);
  Painting().paint(s, canvas);
  const int x0 = 36 + 72, y0 = 18 + 80, rowH = s.layer()->getRowSize(1);
  EXPECT_EQ(at(canvas, x0 + 30, y0 + rowH - 1), 0x0000FFu) << "bottom border";
  EXPECT_EQ(at(canvas, x0 + 30, y0 + rowH - 2), 0x0000FFu) << "bottom border, second unit";
  EXPECT_EQ(at(canvas, x0, y0 + 5), 0xFF00FFu) << "left border";
  EXPECT_EQ(at(canvas, x0 + 3, y0 + 3), 0x00FF00u) << "fill";
  std::vector<std::string> t = textsDrawn();
  EXPECT_FALSE(drawn(t, "one two three four five")) << "wrapped onto several lines";
  EXPECT_TRUE(drawn(t, "one"));
  EXPECT_TRUE(drawn(t, "five"));
}

TEST(MDrawCells, TextsOfAnyLengthDraw) {
  Sheet s;
  s.label(0, 0, std::string(100000, 'x'));
  s.label(1, 0, "after");
  drawtest::Recording rec;
  Canvas canvas(400, 80);
  Painting().paint(s, canvas);
  std::vector<std::string> t = textsDrawn();
  EXPECT_TRUE(drawn(t, "xxxxxxxxxx"));
  EXPECT_TRUE(drawn(t, "after"));
}

TEST(MDrawCells, AFormatIndexPastTheTableDrawsWithFormatZero) {
  Sheet s;
  s.label(0, 0, "stray")->setFormat(60000);
  drawtest::Recording rec;
  Canvas canvas(300, 60);
  Painting().paint(s, canvas);
  EXPECT_TRUE(drawn(textsDrawn(), "stray"));
}

// The screen and a page being printed draw the same cells at once: the spill bytes and text
// widths they fill in, and the display texts they publish, race without harm (TSan).
TEST(MDrawCells, TwoPaintersAtOnce) {
  Sheet s;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 6; c += 2) {
      if (c == 0)
        s.label(r, c, "label spilling to the right " + std::to_string(r));
      else
        s.number(r, c, r * 1.25 + c);
    }
  for (int round = 0; round < 4; ++round) {
    s.m.lock.writeLock();
    for (int r = 0; r < 30; ++r)
      for (int c = 0; c < 6; c += 2) {
        MCell* cell = s.m.findCell(MAddress(r, c, 0));
        cell->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
        cell->setTextWidth(MCell::UNMEASURED);
      }
    s.m.lock.writeUnlock();
    std::atomic<bool> go{false};
    std::thread printer([&] {
      Canvas page(400, 600);
      while (!go.load()) std::this_thread::yield();
      s.m.lock.readLock();
      Painting p;
      p.flags = 0x100 | 0x20 | 0x08 | 0x04;
      p.paint(s, page);
      s.m.lock.readUnlock();
    });
    Canvas screen(400, 600);
    go.store(true);
    Painting().paint(s, screen);
    printer.join();
  }
  MCell* a1 = s.m.findCell(MAddress(0, 0, 0));
  EXPECT_EQ(a1->getSpillRight(), 1);
}

// ---- Reference images ----

namespace {

// The canvas as a PNG file, top row first.
bool writePng(const Canvas& c, const std::string& path) {
  std::vector<uint32_t> p = c.pels();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.w, c.h);
  unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      reinterpret_cast<uint32_t*>(d + y * stride)[x] = p[static_cast<size_t>(c.h - 1 - y) * c.w + x];
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// Pels of the painting that differ from the reference by more than 48 in a channel (the
// text's antialiasing may differ in a few edge pels); -1 when the reference cannot be read
// or has another size.  VORN_UPDATE_REFERENCES=1 writes the reference anew (look at it).
long differsFromReference(const Canvas& c, const char* name) {
  const std::string reference = std::string(VORN_TEST_SOURCE_DIR) + "/core/model/reference/" + name;
  const std::string got = vorn::test::tempDir() + "/" + name;
  if (!writePng(c, got)) return -1;
  const char* update = std::getenv("VORN_UPDATE_REFERENCES");
  if (update != nullptr && std::string(update) == "1" && !writePng(c, reference)) return -1;
  cairo_surface_t* a = cairo_image_surface_create_from_png(reference.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(got.c_str());
  long differing = -1;
  if (cairo_surface_status(a) == CAIRO_STATUS_SUCCESS && cairo_surface_status(b) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(a) == c.w && cairo_image_surface_get_height(a) == c.h) {
    differing = 0;
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a))[x];
        uint32_t q = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b))[x];
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > 48) {
            ++differing;
            break;
          }
      }
  }
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
  return differing;
}

// A small sheet with a bit of everything: aligned labels and numbers, a label spilling over
// its empty neighbours, underline, a number too wide for its column, wrap, borders, fills,
// a page break, and the layer ending after six rows and five columns.
void fillSample(Sheet& s) {
  s.layer()->rows = 6;
  s.layer()->cols = 5;
  s.layer()->setRowPageBreak(3, 1);
  const uint32_t a = MFormat::DEFAULT_ATTRIBUTES;
  s.label(0, 0, "Left");
  s.label(0, 1, "Right", s.format(0, (a & ~MFormat::HALIGN) | (2u << 8)));
  s.label(0, 2, "Centre", s.format(0, (a & ~MFormat::HALIGN) | (3u << 8)));
  s.number(1, 0, 1234.5, s.format(0x202));
  s.number(1, 1, 12345678901234.0, s.format(0x202));
  s.label(1, 2, "Underlined", s.format(0, a | (1u << 16)));
  s.label(2, 0, "A label that spills to the right");
  s.label(3, 3, "wrapped onto two lines", s.format(0, a | MFormat::WRAP));
  s.layer()->setRowSize(3, 40, nullptr, nullptr);
  int bordered = s.format(0, (a & ~MFormat::LAYER_BACKGROUND) | (2u << 6) | 1u | (1u << 2) | (1u << 4), 0xFFFF99);
  MFormat f = *modelTables::formatAt(&s.m, bordered);
  f.bottomColor.init(0x0000FF);
  f.leftColor.init(0xFF0000);
  f.rightColor.init(0x00AA00);
  f.topColor.init(0x000000);
  bordered = s.m.addFormat(&f, nullptr, 0);
  s.number(4, 1, 42, bordered);
  s.label(4, 3, "filled", s.format(0, a & ~MFormat::LAYER_BACKGROUND, 0x99CCFF));
}

}  // namespace

TEST(MDrawCells, PaintingsMatchTheReferenceImages) {
  const struct {
    const char* name;
    int flags;
    uint32_t paper;  // what the canvas holds first: the screen paints every pel, print no corner
  } shots[] = {{"drawcells-screen.png", 0x10, 0x123456}, {"drawcells-print.png", 0x1a0, 0xFFFFFF}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    Sheet s;
    fillSample(s);
    Canvas canvas(420, 200);
    canvas.clear(shot.paper);
    Painting p;
    p.flags = shot.flags;
    if (shot.flags & 0x100) s.m.lock.readLock();
    p.paint(s, canvas);
    if (shot.flags & 0x100) s.m.lock.readUnlock();
    const long differing = differsFromReference(canvas, shot.name);
    ASSERT_GE(differing, 0) << "no reference image of that size";
    // A few antialiased edge pels at most (a lost grid line alone is some 400).
    EXPECT_LE(differing, canvas.w * canvas.h / 1000);
  }
}
