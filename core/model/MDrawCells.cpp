// MModel::drawCells: paints a rectangle of one layer (corner box, headings, background, grid,
// fills, texts with spill and overflow, borders, the grey beyond the layer) into a drawing
// whose y grows downward from the top of the view.
//
// Painters run on several threads at once (the screen and a page being printed) under the
// reader lock, so this code writes nothing shared except the cells' cached spill bytes, text
// widths and display texts, which the cell record publishes atomically.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "base/colCellStr.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "formula/MNational.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MFormatTable.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

namespace {

constexpr uint32_t GREY_LINE = 0x555555;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t RED = 0xFF0000;
constexpr uint32_t BEYOND_LAYER = 0x808080;
// How far the walk for a label spilling in from outside the view looks: a label covers at
// most this many neighbouring columns.
constexpr int SPILL_WALK = 254;

MColor rgbColor(uint32_t rgb) {
  MColor c;
  c.init(rgb);
  return c;
}

// A pair list from MRuler::collectVisible: n entries and a closing one.
struct Visible {
  // Pairs of offset and item number, owned by this struct and freed with it.
  int* list = nullptr;
  int n = 0;
  ~Visible() { MFree(list); }
  // Valid up to i equal to n: the closing pair holds the end of the last item. With offsets 0, 20
  // and 50 and n 2, the sizes are 20 and 30.
  int offset(int i) const { return list[2 * i]; }
  int item(int i) const { return list[2 * i + 1]; }
};

// The cell currently drawn in: its rectangle (relative to the cell area) and its spill.
struct Entry {
  MCell* cell = nullptr;
  int visibleCol = -1;  // index into the visible columns; -1 left source, -2 right source
  bool hasSpill = false;
  MRect spill{0, 0, 0, 0};
};

// Draws the state of one pass: the drawing, the model and what the pass remembers across
// cells (font and colour in use).
class CellPainter {
 public:
  CellPainter(MModel* m, MDraw* d, MLayer* l) : model(m), draw(d), layer(l) {}

  void useFont(int fontIndex) {
    // The drawing is touched only when the index changes. Code that selects a font past the
    // painter must call forgetFont, or the next text with the remembered index is drawn in the
    // wrong font.
    if (fontIndex == currentFont) return;
    draw->setFont(modelTables::fontAt(model, fontIndex), 1);
    currentFont = fontIndex;
  }
  // Something else (a measurement) selected its own font.
  void forgetFont() { currentFont = -1; }
  void useColor(MColor c) {
    // colorSet marks whether lastColor means anything, so the first call sets the colour even when
    // it is 0, black.
    if (colorSet && c.rgb == lastColor) return;
    draw->setColor(c);
    lastColor = c.rgb;
    colorSet = true;
  }
  void forgetColor() { colorSet = false; }

  MModel* model;
  MDraw* draw;
  MLayer* layer;

 private:
  int currentFont = -1;
  uint32_t lastColor = 0;
  bool colorSet = false;
};

float textWidth(MDraw* draw, const char* s) {
  float advance = 0;
  float w = draw->widthOf(s, nullptr, &advance);
  // The larger of the two widths counts, so the fit tests below hold for both: a width of 7 with
  // an advance of 8 gives 8.
  return advance > w ? advance : w;
}

// A row of "#" that fits cellW: one, and another while the row plus one more plus 3 stays
// below the width.  Counted, so a tiny "#" width never loops.
std::string hashRow(MDraw* draw, float cellW) {
  // Rounded down and held to at least 1, which also keeps the division below from dividing by 0.
  float w1 = std::floor(textWidth(draw, "#"));
  if (w1 < 1) w1 = 1;
  double room = (static_cast<double>(cellW) - 3.0) / w1;
  // The limit itself is excluded. With "#" 7 wide, a cell of 40 gives 37 / 7 = 5.29, so 5 signs; a
  // cell of exactly 38 gives 35 / 7 = 5, so 4. A cell too narrow for one still gets one.
  long n = static_cast<long>(std::ceil(room)) - 1;
  if (n < 1) n = 1;
  if (n > 65535) n = 65535;
  return std::string(static_cast<size_t>(n), '#');
}

// The mantissa text with `places` decimals, in the national separator.
std::string fixedText(double v, int places, char sep) {
  // The largest double has 309 digits before the separator, so 400 leaves room for the sign, the
  // separator and the decimals; snprintf cuts what would go beyond.
  char out[400];
  std::snprintf(out, sizeof out, "%.*f", places, v);
  std::string s(out);
  if (sep != '.')
    for (char& c : s)
      if (c == '.') c = sep;
  return s;
}

int decimalsIn(const std::string& s, char sep) {
  // "12.345" gives 3, and a text without the separator gives 0.
  size_t p = s.find(sep);
  return p == std::string::npos ? 0 : static_cast<int>(s.size() - p - 1);
}

double parseNumber(std::string s, char sep) {
  // Works on its own copy of the text: strtod is given a point whatever the national separator is.
  for (char& c : s)
    if (c == sep) c = '.';
  return std::strtod(s.c_str(), nullptr);
}

// A General number too wide for its cell, shown with fewer digits, rounded (never cut: a
// cut 1.99999 would read 1.9), or a row of "#" when no rounding fits.
std::string overflowGeneral(MDraw* draw, const std::string& text, float cellW, char sep, bool* fitted) {
  // The same margin of 3 as the overflow test in drawCellArea, so a text accepted here would not
  // count as too wide there.
  auto fits = [&](const std::string& s) { return cellW > textWidth(draw, s.c_str()) + 3; };
  *fitted = true;
  size_t e = text.find_first_of("Ee");
  if (e == std::string::npos) {
    // A whole number has no decimals to give up. It goes straight to the row of "#", since
    // dropping digits would change its value.
    if (text.find(sep) != std::string::npos) {
      double v = parseNumber(text, sep);
      // Starts one decimal below the text that did not fit. Each try rounds v afresh and not the
      // previous try, so errors do not add up: 1.23456 gives 1.2346, 1.235, 1.23, 1.2 and 1.
      for (int places = decimalsIn(text, sep) - 1; places >= 0; --places) {
        std::string s = fixedText(v, places, sep);
        if (fits(s)) return s;
      }
    }
  } else if (e > 0) {
    std::string mant = text.substr(0, e);
    char letter = text[e];
    std::string exp = text.substr(e + 1);
    int expo = std::atoi(exp.c_str());
    // The sign and digit count of the exponent as written.
    bool plus = !exp.empty() && exp[0] == '+';
    // "+03" has 2 digits. The width is kept when the exponent is written again, so E+03 does not
    // shrink to E+3.
    size_t digits = exp.size() - (!exp.empty() && (exp[0] == '+' || exp[0] == '-') ? 1 : 0);
    double m = parseNumber(mant, sep);
    // A mantissa without decimals starts this loop at -1, so it is not entered and the result is
    // the row of "#".
    for (int places = decimalsIn(mant, sep) - 1; places >= 0; --places) {
      double scale = std::pow(10.0, places);
      // Rounded here rather than left to snprintf, because a carry to 10 must be seen and moved
      // into the exponent. The work is done on the absolute value; the sign returns with the text.
      double r = std::round(std::fabs(m) * scale) / scale;
      int ex = expo;
      if (r >= 10.0 && std::fabs(m) < 10.0) {  // 9.96E+3 rounds to 1.0E+4
        r /= 10.0;
        ++ex;
      }
      std::string s = fixedText(m < 0 ? -r : r, places, sep);
      char eb[32];
      // Zero-padded to the original digit count, which is a minimum: 9.96E+99 with one decimal
      // becomes 1.0E+100.
      std::snprintf(eb, sizeof eb, "%c%s%0*d", letter, ex < 0 ? "-" : (plus ? "+" : ""), static_cast<int>(digits),
                    ex < 0 ? -ex : ex);
      s += eb;
      if (fits(s)) return s;
    }
  }
  *fitted = false;
  return hashRow(draw, cellW);
}

void drawCellArea(MModel* model, MDraw* draw, MLayer* layer, const MAddress* origin, const int* rowList, int nRows,
                  const int* colList, int nCols, int right, int bottom, int flags, const MAddress* editAddress,
                  const MRect* area);

}  // namespace

// Bits of flags tested here: 0x01 and 0x02 leave out the row and column headings, 0x20 selects
// print colours without corner box and grey, 0x80 lets a print show the grid, 0x100 says the lock
// is not to be taken, 0x200 leaves out headings and cells. Rulers and rectangles share one scheme:
// view coordinates first, then a translation by W, H that makes the cell area's corner the origin.
void MModel::drawCells(MDraw* draw, const MRect* viewIn, const MRect* updateIn, const MAddress* origin,
                       const MSelection* selection, int flags, const MSelection* pointSel, float colHeadingHeight,
                       float rowHeadingWidth, int columnTitleCount, const char** columnTitles,
                       const MAddress* editAddress, MEditString* editString, int, int) {
  (void)selection;
  (void)pointSel;
  (void)editString;
  if (draw == nullptr || viewIn == nullptr || updateIn == nullptr || origin == nullptr) return;
  MRect view = *viewIn;
  MRect update = *updateIn;
  view.roundRect();
  update.roundRect();

  // With 0x100 the lock is left alone, so the caller must hold it for the whole call: cells and
  // formats are read by pointer throughout.
  const bool locked = (flags & 0x100) == 0;
  if (locked) lock.readLock();
  // Releases the lock on the early returns too. It is declared before the visible lists, so it is
  // destroyed after them.
  struct Unlock {
    MModel* m;
    bool on;
    ~Unlock() {
      if (on) m->lock.readUnlock();
    }
  } unlock{this, locked};

  if (update.intersectWithMargin(&view) == 0) return;
  MLayer* layer = layerWorkers::layerAt(this, origin->getLayer());
  if (layer == nullptr) return;

  // The update grows by one unit on the sides that have room, so lines on its edge are repainted.
  // In a view 100 wide, x 10 and width 20 become x 9 and width 22.
  if (update.x != 0) {
    update.x -= 1;
    update.width += 1;
  }
  if (update.y != 0) {
    update.y -= 1;
    update.height += 1;
  }
  if (update.width < view.width) update.width += 1;
  if (update.height < view.height) update.height += 1;
  // Set outside a gsave pair, so this clip holds for everything below and is still in force on
  // return.
  draw->clipRect(&update);

  const bool print = (flags & 0x20) != 0;
  const bool framesOnly = (flags & 0x200) != 0;
  // A hidden heading gets size 0, which moves the cell area to the view's edge without special
  // cases further down.
  const float H = (flags & 0x02) != 0 ? 0.0f : colHeadingHeight;
  const float W = (flags & 0x01) != 0 ? 0.0f : rowHeadingWidth;
  // Rectangles in view coordinates. For a view of 640 by 480 at 0, 0 with W 40 and H 20, the cell
  // area starts at 40, 20 and measures 600 by 460.
  const MRect corner{0, 0, W, H};
  const MRect colStrip{W, 0, view.x + view.width - W, H};
  const MRect rowStrip{0, H, W, view.y + view.height - H};
  const MRect cellArea{W, H, view.x + view.width - W, view.y + view.height - H};

  CellPainter painter(this, draw, layer);
  painter.useFont(layer->font);
  const MFont* layerFont = modelTables::fontAt(this, layer->font);

  const int originRow = origin->getRow();
  const int originCol = origin->getCol();
  // In cell-area units (the cell area's top-left corner is 0, 0).
  int bottom = static_cast<int>(update.y + update.height - H);
  int right = static_cast<int>(update.x + update.width - W);
  bool layerEndsAbove = false, layerEndsLeft = false;
  int rowsHeight = layer->getRowStart(originRow, layer->rows);
  int colsWidth = layer->getColStart(originCol, layer->cols);
  // The flag means that the layer ends inside the updated part. With 300 units of rows left from
  // the origin and an update reaching to 400, bottom becomes 300 and the rest is painted grey at
  // the end. Columns work the same way.
  if (bottom > rowsHeight) {
    bottom = rowsHeight;
    layerEndsAbove = true;
  }
  if (right > colsWidth) {
    right = colsWidth;
    layerEndsLeft = true;
  }

  const MColor background = layer->getColor(0);
  const MColor headingColor = layer->getColor(1);

  // Corner box.
  if (!print && !framesOnly && W > 0 && H > 0 && corner.doesIntersect(&update)) {
    draw->gsave();
    // The whole box: its last row and column hold the grey relief lines and are painted on
    // every paint (clipped out, they kept whatever was there before).
    MRect clip{0, 0, W, H};
    draw->clipRect(&clip);
    draw->setColor(headingColor);
    draw->rectFill(0, 0, W, H);
    draw->setColor(rgbColor(WHITE));
    draw->rectFill(0, 0, 1, H);
    draw->rectFill(0, 0, W, 1);
    draw->rectFill(1, 1, 1, H);
    draw->rectFill(1, 1, W, 1);
    // Painted after the white lines, so the grey wins where they meet at the lower left and upper
    // right.
    draw->setColor(rgbColor(GREY_LINE));
    draw->rectFill(1, H - 1, W - 1, 1);
    draw->rectFill(W - 1, 1, 1, H - 1);
    draw->grestore();
  }

  Visible rows, cols;
  // H is taken off because the ruler measures from the cell area's top, while update is in view
  // coordinates.
  layer->rowRuler.collectVisible(static_cast<int>(update.y - H), static_cast<int>(update.y + update.height - H),
                                 originRow, layer->rows, &rows.list, &rows.n);
  layer->colRuler.collectVisible(static_cast<int>(update.x - W), static_cast<int>(update.x + update.width - W),
                                 originCol, layer->cols, &cols.list, &cols.n);
  if (rows.n <= 0 && cols.n <= 0) return;

  char number[32];
  // Row headings.
  if (!framesOnly && W > 0 && rows.n > 0 && rowStrip.doesIntersect(&update)) {
    draw->gsave();
    draw->clipRect(&rowStrip);
    // After this shift the ruler's offsets can be used as y without adding H.
    draw->translate(0, H);
    float sh = rowStrip.height;
    draw->setColor(print ? background : headingColor);
    draw->rectFill(0, 0, W, sh);
    draw->setFontSize(static_cast<float>(layerFont->size), 1);
    draw->setColor(rgbColor(BLACK));
    draw->rectFill(W - 1, 0, 1, sh);
    if (print) draw->rectFill(0, 0, W, 1);
    draw->setColor(rgbColor(print ? BLACK : WHITE));
    draw->rectFill(0, 0, 1, sh);
    if (!print)
      for (int i = 0; i < rows.n; ++i) draw->rectFill(0, static_cast<float>(rows.offset(i)), W - 1, 1);
    for (int i = 0; i < rows.n; ++i) {
      // Page breaks are marked in red on the screen only; on paper they get the ordinary grey.
      bool pageBreak = !print && layer->isRowPageBreak(rows.item(i)) != 0;
      draw->setColor(rgbColor(pageBreak ? RED : GREY_LINE));
      // The line takes the last unit of the row. A row from 20 to 45 has its light line at 20 and
      // this one at 44.
      draw->rectFill(1, static_cast<float>(rows.offset(i + 1) - 1), W - 2, 1);
    }
    draw->setColor(rgbColor(BLACK));
    for (int i = 0; i < rows.n; ++i) {
      // Row items count from 0, the numbers shown from 1.
      std::snprintf(number, sizeof number, "%d", rows.item(i) + 1);
      float w = textWidth(draw, number);
      float y0 = static_cast<float>(rows.offset(i)), y1 = static_cast<float>(rows.offset(i + 1));
      MRect clip{0, y0, W, y1 - y0};
      // Centred, with the baseline 4 above the row's lower edge, and clipped to its own row so
      // that a low row does not write into its neighbours.
      draw->showAt(number, W / 2 - w / 2, y1 - 4, &clip);
    }
    draw->grestore();
    // The size was changed behind the painter's back, so what it remembers no longer counts.
    painter.forgetFont();
  }

  // Column headings.
  if (!framesOnly && H > 0 && cols.n > 0 && colStrip.doesIntersect(&update)) {
    draw->gsave();
    draw->clipRect(&colStrip);
    // The counterpart of the shift for the row headings: column offsets now serve as x directly.
    draw->translate(W, 0);
    float sw = colStrip.width;
    draw->setColor(print ? background : headingColor);
    draw->rectFill(0, 0, sw, H);
    draw->setFontSize(static_cast<float>(layerFont->size), 1);
    draw->setColor(rgbColor(BLACK));
    draw->rectFill(0, H - 1, sw, 1);
    if (print) draw->rectFill(0, 0, 1, H);
    draw->setColor(rgbColor(print ? BLACK : WHITE));
    draw->rectFill(0, 0, sw, 1);
    if (!print)
      for (int j = 0; j < cols.n; ++j) draw->rectFill(static_cast<float>(cols.offset(j)), 0, 1, H - 1);
    for (int j = 0; j < cols.n; ++j) {
      bool pageBreak = !print && layer->isColPageBreak(cols.item(j)) != 0;
      draw->setColor(rgbColor(pageBreak ? RED : GREY_LINE));
      draw->rectFill(static_cast<float>(cols.offset(j + 1) - 1), 1, 1, H - 2);
    }
    draw->setColor(rgbColor(BLACK));
    char letters[16];
    for (int j = 0; j < cols.n; ++j) {
      int x0 = cols.offset(j), x1 = cols.offset(j + 1);
      int c = cols.item(j);
      // Columns below columnTitleCount show the caller's title, an empty one if its pointer is
      // null; later columns fall back to letters.
      if (c < columnTitleCount && columnTitles != nullptr) {
        MRect box{static_cast<float>(x0), 0, static_cast<float>(x1 - x0), H};
        draw->spillTextInto(columnTitles[c] != nullptr ? columnTitles[c] : "", &box, 3, 2, 0, nullptr, 1.1f);
      } else {
        colCellStr(c, letters, theMAXCOL);
        float w = textWidth(draw, letters);
        // One unit narrower than the column, which keeps the letters off the separating line.
        MRect clip{static_cast<float>(x0), 0, static_cast<float>(x1 - x0 - 1), H};
        draw->showAt(letters, static_cast<float>((x0 + x1) / 2) - w / 2, H - 4, &clip);
      }
    }
    draw->grestore();
    painter.forgetFont();
  }

  if (rows.n > 0 && cols.n > 0 && cellArea.doesIntersect(&update)) {
    // Done before gsave so that it outlives the grestore: the grey strips below rely on it, and it
    // is still in force on return. The other branch makes the same shift.
    draw->translate(W, H);
    draw->gsave();
    MRect area{0, 0, cellArea.width, cellArea.height};
    draw->clipRect(&area);
    if (!framesOnly) drawCellArea(this, draw, layer, origin, rows.list, rows.n, cols.list, cols.n, right, bottom, flags,
                                  editAddress, &area);
    draw->grestore();
  } else {
    draw->translate(W, H);
  }

  // Beyond the layer.
  if (!print) {
    draw->setColor(rgbColor(BEYOND_LAYER));
    // The view's corner in the shifted coordinates. With a view 640 wide, W 40 and the layer
    // ending at 500, the grey strip is 100 wide. It comes after the cells because their background
    // fills the whole area, including the part beyond the layer.
    float vx = view.x - W, vy = view.y - H;
    if (layerEndsLeft)
      draw->rectFill(static_cast<float>(right), vy, view.x + view.width - W - static_cast<float>(right), view.height);
    if (layerEndsAbove)
      draw->rectFill(vx, static_cast<float>(bottom), view.width, view.y + view.height - H - static_cast<float>(bottom));
  }
}

namespace {

// Works in passes whose order decides what covers what: the background, the table of cells to
// draw, grid lines, spill fills, cell fills, then texts with borders. Spill fills hide the grid
// lines inside a label's area, and texts come after the fills so that a label can run across its
// neighbours. The caller holds the lock and has set origin and clip; nRows and nCols must be above
// 0.
void drawCellArea(MModel* model, MDraw* draw, MLayer* layer, const MAddress* origin, const int* rowList, int nRows,
                  const int* colList, int nCols, int right, int bottom, int flags, const MAddress* editAddress,
                  const MRect* area) {
  using cellSupport::alignmentOf;
  using cellSupport::formatOfCell;
  using cellSupport::isFilled;
  const bool print = (flags & 0x20) != 0;
  const int layerIndex = origin->getLayer();
  const int originCol = origin->getCol();
  auto y = [&](int i) { return static_cast<float>(rowList[2 * i]); };
  auto x = [&](int j) { return static_cast<float>(colList[2 * j]); };
  auto rowOf = [&](int i) { return rowList[2 * i + 1]; };
  auto colOf = [&](int j) { return colList[2 * j + 1]; };
  // A new painter with nothing remembered, so the first text selects its font and colour whatever
  // the headings left behind.
  CellPainter painter(model, draw, layer);

  draw->setColor(layer->getColor(0));
  draw->rectFill(0, 0, area->width, area->height);
  const bool grid = layer->showGrid != 0 && (!print || (flags & 0x80) != 0);
  // The thickness of a grid line, which the fills leave free at the top and left of a cell.
  const float g = grid ? 1.0f : 0.0f;

  // The cell table: nCols + 2 slots per row, the first and last for labels spilling in.
  const int stride = nCols + 2;
  // Visible column j sits in slot j + 1. With 5 columns the stride is 7: slot 0 is a label from
  // the left, slot 6 one from the right. The pointers are borrowed from the store and hold while
  // the lock does.
  std::vector<MCell*> table(static_cast<size_t>(nRows) * stride, nullptr);
  const int firstCol = colOf(0), lastCol = colOf(nCols - 1);
  // Spill extents are cached in the cell, so later paints skip the work. Computing them measures
  // texts, hence the forgotten font.
  auto computeSpill = [&](MCell* c) {
    if (c->getSpillLeft() == MCell::SPILL_UNKNOWN || c->getSpillRight() == MCell::SPILL_UNKNOWN) {
      c->computeSpill(model, draw);
      painter.forgetFont();
    }
  };
  for (int i = 0; i < nRows; ++i) {
    int row = rowOf(i);
    MCell* first = model->rowFirstCell(row, layerIndex);
    // A row without cells gets count 0, which keeps every index below off the null pointer, the
    // walks for spilling labels included.
    int count = first != nullptr ? model->store.rowCount(row, layerIndex) : 0;
    MCell** slots = &table[static_cast<size_t>(i) * stride];
    for (int j = 0; j < nCols; ++j) {
      int c = colOf(j);
      if (c >= count) continue;
      MCell* cell = first + c;
      if (cell->isEmpty()) continue;
      computeSpill(cell);
      slots[j + 1] = cell;
    }
    // Labels spilling in from outside the view: looked for whenever the first (last) cell
    // shown holds nothing, be it formatted, empty or missing.
    MCell* f = firstCol < count ? first + firstCol : nullptr;
    if (f == nullptr || !isFilled(f)) {
      int stop = std::max(0, firstCol - SPILL_WALK);
      // The walk starts at the last cell that exists: with firstCol 10 and 4 cells in the row, at
      // column 3. It ends at the first filled cell, because that one would block a label from
      // further away.
      for (int c = std::min(firstCol, count) - 1; c >= stop; --c) {
        MCell* n = first + c;
        if (!isFilled(n)) continue;
        computeSpill(n);
        // A label in column 3 that spills 8 to the right reaches column 11, so it shows in a view
        // starting at column 10; with a spill of 6 it ends at 9 and is left out.
        if (c + n->getSpillRight() >= firstCol) slots[0] = n;
        break;
      }
    }
    MCell* l = lastCol < count ? first + lastCol : nullptr;
    if (l == nullptr || !isFilled(l)) {
      int stop = std::min(count, lastCol + 1 + SPILL_WALK);
      for (int c = lastCol + 1; c < stop; ++c) {
        MCell* n = first + c;
        if (!isFilled(n)) continue;
        computeSpill(n);
        // The mirror case: a label in column 12 spilling 3 to the left reaches column 9 and shows
        // if the last visible column is 9 or later.
        if (c - n->getSpillLeft() <= lastCol) slots[nCols + 1] = n;
        break;
      }
    }
  }

  // Grid lines.
  if (grid) {
    draw->setColor(layer->getColor(2));
    // One line more than there are rows, for the closing edge. The length stops at right, so no
    // grid line runs on beyond the layer.
    for (int i = 0; i <= nRows; ++i) draw->rectFill(0, y(i), static_cast<float>(right), 1);
    for (int j = 0; j <= nCols; ++j) draw->rectFill(x(j), 0, 1, static_cast<float>(bottom));
  }

  // Fills: spill areas, then cell fills, each batch in one call.
  const float originX = static_cast<float>(layer->getColStart(0, originCol));
  const float viewRight = area->width;
  auto spillRect = [&](const MCell* c, int slot, int i, MRect* out) {
    int col = c->address.getCol();
    float top = y(i) + g, height = y(i + 1) - top;
    if (slot == 0) {
      float r = static_cast<float>(layer->getColStart(0, col + c->getSpillRight() + 1)) - originX;
      // A label from the left starts at the area's edge, wherever its own cell lies.
      out->set(0, top, r - 1 - g, height);
    } else if (slot == stride - 1) {
      float l = static_cast<float>(layer->getColStart(0, col - c->getSpillLeft())) - originX + g;
      out->set(l, top, viewRight - l, height);
    } else {
      float l = static_cast<float>(layer->getColStart(0, col - c->getSpillLeft())) - originX + g;
      float r = static_cast<float>(layer->getColStart(0, col + c->getSpillRight() + 1)) - originX - 1;
      // For columns 80 wide, origin column 0 and grid on, a label in column 2 spilling one to the
      // right gets x 161 and width 158: it covers the line between its columns and leaves the
      // outer ones.
      out->set(l, top, r - l, height);
    }
  };
  // A spill area needs a colour even if its format has no background of its own, because the grid
  // lines below it must be covered.
  auto fillOf = [&](const MFormat* f) {
    return (f->attributes & MFormat::LAYER_BACKGROUND) != 0 ? layer->getColor(0) : f->backColor;
  };
  {
    std::vector<MRect> rects;
    std::vector<MColor> colours;
    for (int i = 0; i < nRows; ++i)
      for (int s = 0; s < stride; ++s) {
        MCell* c = table[static_cast<size_t>(i) * stride + s];
        if (c == nullptr || (c->getSpillLeft() == 0 && c->getSpillRight() == 0)) continue;
        MRect r;
        spillRect(c, s, i, &r);
        rects.push_back(r);
        colours.push_back(fillOf(formatOfCell(c, model)));
      }
    // The two vectors run in step, one colour per rectangle.
    if (!rects.empty()) draw->fillRects(rects.data(), colours.data(), static_cast<int>(rects.size()));
    rects.clear();
    colours.clear();
    for (int i = 0; i < nRows; ++i)
      for (int j = 0; j < nCols; ++j) {
        MCell* c = table[static_cast<size_t>(i) * stride + j + 1];
        if (c == nullptr) continue;
        const MFormat* f = formatOfCell(c, model);
        // Already covered by the background fill at the start. Filling again would wipe out the
        // spill area of a neighbour's label that runs across this formatted cell.
        if ((f->attributes & MFormat::LAYER_BACKGROUND) != 0) continue;
        rects.push_back(MRect{x(j) + g, y(i) + g, x(j + 1) - x(j) - g, y(i + 1) - y(i) - g});
        colours.push_back(f->backColor);
      }
    if (!rects.empty()) draw->fillRects(rects.data(), colours.data(), static_cast<int>(rects.size()));
  }

  // Texts and borders.
  char* buffer = static_cast<char*>(MMalloc(MCell::DISPLAY_BUFFER));
  const char sep = nationalDecimalChar();
  for (int i = 0; i < nRows; ++i)
    for (int s = 0; s < stride; ++s) {
      MCell* c = table[static_cast<size_t>(i) * stride + s];
      if (c == nullptr) continue;
      const bool outside = s == 0 || s == stride - 1;
      const MFormat* f = formatOfCell(c, model);
      float x0, x1;
      if (outside) {
        // Outside cells have no entry in colList. One on the left gets a negative x0: starting at
        // 240 with originX 800 gives -560, and the clip later shows just the part inside.
        x0 = static_cast<float>(layer->getColStart(0, c->address.getCol())) - originX;
        x1 = x0 + static_cast<float>(layer->getColSize(c->address.getCol()));
      } else {
        x0 = x(s - 1);
        x1 = x(s);
      }
      const float y0 = y(i), y1 = y(i + 1);
      const float cellW = x1 - x0, cellH = y1 - y0;
      const bool spills = c->getSpillLeft() != 0 || c->getSpillRight() != 0;
      MRect spill{0, 0, 0, 0};
      if (spills) spillRect(c, s, i, &spill);
      // The text of the cell being edited is left out; its fill and borders are still drawn.
      const bool edited = editAddress != nullptr && !editAddress->isEmpty() && !outside &&
                          editAddress->getLayer() == layerIndex && editAddress->getCol() == c->address.getCol() &&
                          editAddress->getRow() == c->address.getRow();

      if (!edited) {
        painter.useFont(f->fontIndex);
        int isNumber = 0;
        const char* shown = c->getDisplayText(model, buffer, &isNumber);
        float w = 0;
        if (c->getTextWidth() == MCell::UNMEASURED) {
          c->measureText(model, draw);
          // Measuring selects its own font, so the cell's font is set again before drawing. The
          // width is cached, so this happens once until it becomes unmeasured again.
          painter.forgetFont();
          painter.useFont(f->fontIndex);
        }
        w = static_cast<float>(c->getTextWidth());
        if (shown != nullptr && shown[0] != '\0' && w > 0) {
          int align = alignmentOf(f);
          // Alignment 0 depends on the content: numbers go right, everything else left.
          if (align == 0) align = isNumber ? 2 : 1;
          int valign = static_cast<int>((f->attributes & MFormat::VALIGN) >> 20);
          int underline = static_cast<int>((f->attributes & MFormat::UNDERLINE) >> 16);
          painter.useColor(f->textColor);
          if ((f->attributes & MFormat::WRAP) != 0) {
            // Wrapped text stays in its own cell: neither the spill area nor the "#" row applies
            // to it.
            MRect box{x0 + g, y0 + g, cellW - g, cellH - g};
            draw->spillTextInto(shown, &box, align, valign, underline, nullptr, 1.1f);
          } else {
            std::string text;
            const char* t = shown;
            // A cut number would read as another number, so it is replaced: with w 60, a cell of
            // 62 is too narrow and one of 64 is not. Texts are clipped instead. A format with code
            // 0 may lose decimals; others go straight to "#".
            if (!outside && isNumber && cellW <= w + 3) {
              bool fitted = false;
              if (f->code == 0)
                text = overflowGeneral(draw, shown, cellW, sep, &fitted);
              else
                text = hashRow(draw, cellW);
              // t points into text, which therefore has to live until showAt is done. The width is
              // taken again because the alignment below needs that of the replacement.
              t = text.c_str();
              w = textWidth(draw, t);
            }
            float ascent = draw->getAscent(), descent = draw->getDescent();
            float tx;
            switch (align) {
              case 2: tx = x1 - (w + 2); break;
              case 3: tx = (x0 + x1) / 2 - w / 2; break;
              case 1: tx = x0 + 2; break;
              // Alignments 4 to 7 nothing sets: drawn as left.
              default: tx = x0 + 2; break;
            }
            // The baseline, with y growing downward. For a cell from 100 to 140, ascent 10 and
            // descent 3: top gives 111, middle 122 and bottom 136.
            float ty;
            switch (valign) {
              case 1: ty = y0 + ascent + 1; break;
              case 2: ty = (y0 + y1) / 2 + ascent / 2 - descent; break;
              default: ty = y1 - (descent + 1); break;
            }
            MRect clip{x0 + g, y0 + g, cellW - g, cellH - g};
            // A spilling label may use its whole spill area, not just its own cell.
            if (spills) clip = spill;
            bool clipped;
            if (outside) {
              clipped = true;
              clip = spill;
            } else if (cellW > w + 3 && cellH > ascent + 1) {
              clipped = false;
            } else {
              // Reached when the text is wider or taller than the cell allows. A label 100 wide at
              // x 2, in a spill area from 1 to 159, ends at 105 with its margin and needs no clip.
              clipped = ascent + 1 > clip.height || tx + 2 < clip.x || tx + w + 3 > clip.x + clip.width;
            }
            draw->showAt(t, tx, ty, clipped ? &clip : nullptr);
            if (underline > 0) {
              // rectFill takes no clip, so the underline is cut to the clip by hand. A part wholly
              // outside comes out with a width of 0 or less and is not drawn.
              MRect u{tx, ty, w, static_cast<float>(underline)};
              if (clipped) {
                float l = std::max(u.x, clip.x), r = std::min(u.x + u.width, clip.x + clip.width);
                u.x = l;
                u.width = r - l;
              }
              if (u.width > 0) draw->rectFill(u.x, u.y, u.width, u.height);
            }
          }
        }
      }

      if (!outside) {
        const uint32_t a = f->attributes;
        // Two bits per side, each a thickness from 0 to 3, in the order left, right, top, bottom:
        // 0x41 means 1 on the left and 1 at the bottom.
        const int lw = static_cast<int>(a & 3), rw = static_cast<int>((a >> 2) & 3);
        const int tw = static_cast<int>((a >> 4) & 3), bw = static_cast<int>((a >> 6) & 3);
        if (lw) {
          painter.useColor(f->leftColor);
          draw->rectFill(x0, y0, static_cast<float>(lw), cellH);
        }
        if (rw) {
          painter.useColor(f->rightColor);
          // Right and bottom borders are set back by their thickness, so borders lie inside the
          // cell. Where sides meet, the later one wins, the bottom last.
          draw->rectFill(x1 - static_cast<float>(rw), y0, static_cast<float>(rw), cellH);
        }
        if (tw) {
          painter.useColor(f->topColor);
          draw->rectFill(x0, y0, cellW, static_cast<float>(tw));
        }
        if (bw) {
          painter.useColor(f->bottomColor);
          draw->rectFill(x0, y1 - static_cast<float>(bw), cellW, static_cast<float>(bw));
        }
      }
    }
  MFree(buffer);
}

}  // namespace
