// The Excel BIFF3 and BIFF4 worksheet writer: layer 0 of a model as one worksheet.
//
// The records are composed in memory and written to the stream at the end, in the order
// Excel reads them: BOF, CODEPAGE (our texts are code page 850), the calculation settings,
// the default row height, FONT, the number formats, 16 style XF records and one cell XF per
// format of the model, STYLE, PALETTE, the default column width, DIMENSIONS of the cells
// written, page breaks, NAME, COLINFO (widths and hidden columns), ROW (heights and hidden
// rows), the cells and EOF.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "files/ExcelFile.h"
#include "files/ExcelFormat.h"
#include "files/ExcelFormula.h"
#include "files/MWorkbookFile.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRowStore.h"

namespace {

// Composes the worksheet as a run of records in a byte buffer, Out, and hands it to a stream.
// ExcelWriter holds the buffer, the palette, the font list, the number-format map and the loss
// counters, and its run method fills them in a fixed order, because later records refer to earlier
// ones by position. Colours are settled first, then fonts, number formats and XF records, and
// names come before the cells whose formulas use them. The functions outside the class either run
// the whole sequence or drive one step of it on a fresh writer. What the format cannot hold is cut
// or left out, and comes back as warnings, not as a failure of the save.
constexpr int kExcelRows = 16384;
constexpr int kExcelCols = 256;
constexpr int kLabelMax = 255;
constexpr int kStringMax = 255;
// Cell XF indexes past this format index are not written (the cell takes format 0's).
constexpr int kHighestXFFormat = 245;
// The error byte for MERR_NOT_AVAILABLE, which Excel shows as #N/A; other error codes are written
// as 0.
constexpr int kExcelNA = 0x2A;

// The file as it is composed.
struct Out {
  std::vector<uint8_t> b;
  // Offset of the open record's header. There is only one, so records cannot be nested: each begin
  // needs its end before the next begin.
  size_t recordStart = 0;
  void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  // Low byte first, as BIFF wants it; bits above the sixteenth are dropped, so callers clamp their
  // values beforehand.
  void u16(int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  // The eight bytes go out in the host's own order, which agrees with u16 only on a little-endian
  // machine.
  void dbl(double d) {
    uint8_t t[8];
    std::memcpy(t, &d, 8);
    b.insert(b.end(), t, t + 8);
  }
  void bytes(const void* p, size_t n) {
    const auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  }
  // Writes the type and a length of 0, which end fills in once the body is known.
  void begin(int type) {
    recordStart = b.size();
    u16(type);
    u16(0);
  }
  void end() {
    // The length leaves out the 4 header bytes: a CODEPAGE record takes 6 bytes in the buffer and
    // gets length 2.
    size_t n = b.size() - recordStart - 4;
    b[recordStart + 2] = static_cast<uint8_t>(n & 0xFF);
    b[recordStart + 3] = static_cast<uint8_t>((n >> 8) & 0xFF);
  }
  // Hands what was composed to the stream and starts again.
  void flush(MStream* s) {
    // Call this only between records: clearing the buffer makes recordStart stale, and a later end
    // would patch the wrong bytes. After a stream error the bytes are dropped without a write, so
    // composing can go on without checks.
    if (!b.empty() && !s->isError()) s->write(b.data(), static_cast<int>(b.size()));
    b.clear();
  }
};

// The size a row or column has when shown: a hidden one keeps it in its ruler's run.
int shownSize(const MRuler& r, int item) {
  // The run found counts only if it belongs to this very item; otherwise the item has the ruler's
  // default size. A run can also say "default" itself, through DEFAULT_SIZE_WORD.
  const MRun* run = r.findNum(item);
  if (run == nullptr || run->item != item) return r.defaultSize;
  int size = run->sizeWord & MRun::SIZE_MASK;
  return size == MRun::DEFAULT_SIZE_WORD ? r.defaultSize : size;
}

// Every save type other than BIFF3 is written as BIFF4.
bool isBiff3(const MModel* m) { return m->saveType == theEXCEL_SAVE_BIFF3; }

// The number-format code of a format as an index of the 2048 codes.
int codeIndex(const MFormat& f) { return f.code < theXLFMT_CODES ? f.code : 0; }

std::string cellName(const MAddress& a) {
  std::string s;
  // Column letters are base 26 without a zero, hence the c - 1 in both places. Column 26 starts as
  // c = 27, gives 'A', goes on with c = 1 and gives 'A' again: "AA".
  for (int c = a.getCol() + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s + std::to_string(a.getRow() + 1);
}

// Excel's 2-bit border field from ours: none, thin, medium, thick.
int borderStyle(uint32_t field) {
  static const int map[4] = {0, 1, 2, 5};
  return map[field & 3];
}

// The face name without the style words our faces carry.
std::string plainFace(const MFont& f) {
  // Erases each word wherever it occurs, so "Times Bold Italic" becomes "Times". Nothing is lost,
  // since the FONT record carries bold and italic as option bits.
  std::string face = f.face;
  for (const char* word : {" Bold", " Italic"}) {
    size_t at;
    while ((at = face.find(word)) != std::string::npos) face.erase(at, std::strlen(word));
  }
  return face;
}

// Counts of what a save could not keep, told once each at the end.
struct Losses {
  // Each count has the address of its first case beside it, stored when the count is still 0
  // before the increment. The address means nothing while its count is 0.
  int cellsBeyond = 0;
  MAddress firstBeyond;
  int labelsCut = 0;
  MAddress firstCut;
  int formulas = 0;
  MAddress firstFormula;
  int formats = 0;
  MAddress firstFormat;
};

// One writer serves one save or one step of it. The model, stream, exception and filter are
// borrowed and must outlive it. Nothing is flushed on destruction, so whoever drives a step must
// flush out afterwards.
class ExcelWriter {
 public:
  // The model must not be null, as its save type is read here and fixes the record variants for
  // the writer's lifetime. A null filter means every cell is taken.
  ExcelWriter(MModel* m, MStream* s, MException* e, const MRange* filter)
      : m(m), s(s), e(e), filter(filter), biff3(isBiff3(m)) {}
  void run();
  void styleXFs(const MColor* palette);
  void names(char*** list, int* count, int* capacity);
  void cells(char** list, int count);
  void label(const MCell* c);
  int formats(int* codeMap);
  void finish();

  Out out;

 private:
  // Reads the writer's own palette, so it is meaningful only after buildPalette.
  int nearest(const MColor& c) const { return c.nearestIndex(palette, 16); }
  // A cell XF past the highest one a cell may name gives the cell format 0's XF (XF 0 is
  // the Normal style, which no cell names), counted into a warning.
  int xfOf(const MCell* c) {
    // The 16 style XF records come first in the file, so format 3 is XF 19.
    if (c->getFormat() <= kHighestXFFormat) return c->getFormat() + 16;
    if (losses.formats++ == 0) losses.firstFormat = c->address;
    return 16;
  }
  void cellHeader(int type, const MCell* c) {
    out.begin(type);
    out.u16(c->address.getRow());
    out.u16(c->address.getCol());
    out.u16(xfOf(c));
  }
  void valueCell(const MCell* c);
  void buildPalette();
  void buildFonts();
  void cellXF(const MFormat& f);
  void dimensions();
  void pageBreaks(bool rows);
  void rowRecords();

  MModel* m;
  MStream* s;
  MException* e;
  const MRange* filter;
  bool biff3;
  // Filled by buildPalette; a position here becomes Excel colour index position + 8, because
  // indexes 0 to 7 are fixed colours.
  MColor palette[16];
  // (font index, palette position) of each FONT record.
  std::vector<std::pair<int, int>> fonts;
  // Filled by formats during run and read by cellXF, which turns a format's code into the index of
  // its number-format record.
  int codeMap[theXLFMT_CODES];
  Losses losses;
};

void ExcelWriter::buildPalette() {
  int n = 0;
  // Adds a colour unless it is already there, comparing both rgb and extra. Once 16 are held,
  // further colours are ignored and later matched to the nearest one.
  auto add = [&](const MColor& c) {
    for (int i = 0; i < n; ++i)
      if (palette[i].rgb == c.rgb && palette[i].extra == c.extra) return;
    if (n < 16) palette[n++] = c;
  };
  MColor black, white;
  black.init(0x000000);
  white.init(0xFFFFFF);
  // Black and white take positions 0 and 1 whatever the formats use; the other 14 go to the first
  // distinct colours in format order.
  add(black);
  add(white);
  for (int i = 0; i < m->formatTable.count && n < 16; ++i) {
    const MFormat& f = m->formatTable.entries[i];
    for (const MColor* c : {&f.textColor, &f.backColor, &f.leftColor, &f.rightColor, &f.topColor, &f.bottomColor})
      add(*c);
  }
  // The PALETTE record has exactly 16 entries, so unused ones must still hold a defined colour.
  for (; n < 16; ++n) palette[n] = black;
}

void ExcelWriter::buildFonts() {
  for (int i = 0; i < m->formatTable.count; ++i) {
    const MFormat& f = m->formatTable.entries[i];
    // A BIFF font carries its text colour, so one model font used in two colours needs two FONT
    // records. The pair holds the palette position, not the raw colour, so colours that fall on
    // the same entry share a record.
    std::pair<int, int> p{f.fontIndex, nearest(f.textColor)};
    bool present = false;
    for (const auto& q : fonts) present = present || q == p;
    if (!present) fonts.push_back(p);
  }
  for (const auto& p : fonts) {
    const MFont* font = m->fontTable.get(p.first);
    std::string face = plainFace(*font);
    // The length is stored in one byte.
    if (face.size() > 255) face.resize(255);
    out.begin(0x231);
    // Heights are in twentieths of a point: 10 points become 200.
    out.u16(font->size * 20);
    out.u16((font->isBold() ? 0x01 : 0) | (font->isItalic() ? 0x02 : 0));
    out.u16(p.second + 8);
    out.u8(static_cast<int>(face.size()));
    out.bytes(face.data(), face.size());
    out.end();
  }
}

int ExcelWriter::formats(int* map) {
  static thread_local int inUse[theXLFMT_CODES];
  // The array keeps its contents between calls on a thread, so the counts of an earlier save must
  // be cleared.
  std::memset(inUse, 0, sizeof inUse);
  for (int i = 0; i < m->formatTable.count; ++i) ++inUse[codeIndex(m->formatTable.entries[i])];
  std::vector<uint8_t> records;
  // Fills map for the codes in use and returns how many formats did not fit; run turns that number
  // into a warning.
  int dropped = writeExcelFormatRecords(inUse, !biff3, records, map);
  out.bytes(records.data(), records.size());
  return dropped;
}

// The alignment and protection words and the fill and border words shared by both kinds.
void ExcelWriter::styleXFs(const MColor* pal) {
  // The 16 records are identical and built from format 0, so the format table must not be empty.
  // The palette is a parameter because writeExcelStyleXFs supplies its own and never builds the
  // member.
  const MFormat& f = m->formatTable.entries[0];
  // Excel has no font index 4: the fifth FONT record is number 5, so indexes from 4 on move up by
  // one.
  int font = f.fontIndex >= 4 ? f.fontIndex + 1 : f.fontIndex;
  if (font > 255) font = 0;
  int prot = ((f.attributes & MFormat::PROTECTED) ? 0x01 : 0) | ((f.attributes & MFormat::HIDE_ZERO) ? 0x02 : 0);
  int fill = (f.textColor.nearestIndex(pal, 16) << 6) | (f.backColor.nearestIndex(pal, 16) << 11);
  for (int i = 0; i < 16; ++i) {
    out.begin(biff3 ? 0x243 : 0x443);
    out.u8(font);
    out.u8(0);
    if (biff3) {
      // A style XF has no parent, which is written as 0xFFF in the upper twelve bits. BIFF3 keeps
      // that field in the alignment word, BIFF4 in this first word; bit 0x04 marks the record as a
      // style.
      out.u16(prot | 0x04);
      out.u16(0xFFF0);
    } else {
      out.u16(prot | 0xFFFC);
      out.u16(0x20);
    }
    out.u16(fill);
    out.u16(0);
    out.u16(0);
    out.end();
  }
}

void ExcelWriter::cellXF(const MFormat& f) {
  int pos = -1;
  // Must build the same pair as buildFonts to find its record. The pairs are distinct, so at most
  // one matches.
  for (size_t i = 0; i < fonts.size(); ++i)
    if (fonts[i].first == f.fontIndex && fonts[i].second == nearest(f.textColor)) pos = static_cast<int>(i);
  if (pos < 0) pos = 0;
  int font = pos >= 4 ? pos + 1 : pos;
  if (font > 255) font = 0;
  int fmt = codeMap[codeIndex(f)];
  // The field is one byte; a code without a usable index falls back to 0, the General format.
  if (fmt < 0 || fmt > 255) fmt = 0;
  int prot = ((f.attributes & MFormat::PROTECTED) ? 0x01 : 0) | ((f.attributes & MFormat::HIDE_ZERO) ? 0x02 : 0);
  int align = 0;
  // With 0x400 set, align stays 0, Excel's general alignment. Otherwise the codes are translated
  // and not copied, as Excel numbers left 1, centre 2 and right 3: 0x300 gives 2, while 0x200
  // gives 3.
  if (!(f.attributes & 0x400)) {
    switch (f.attributes & 0x300) {
      case 0x100: align = 1; break;
      case 0x200: align = 3; break;
      case 0x300: align = 2; break;
      default: break;
    }
  }
  if (f.attributes & MFormat::WRAP) align |= 0x08;
  if (!biff3) {
    // BIFF3 has no vertical alignment, so this applies to BIFF4 alone. No bits set means bottom
    // (0x20), 0x200000 means centred (0x10), and other values leave 0, which is top.
    switch (f.attributes & MFormat::VALIGN) {
      case 0: align |= 0x20; break;
      case 0x200000: align |= 0x10; break;
      default: break;
    }
    // The upper six bits say which attribute groups this XF sets itself and does not take from its
    // style. BIFF4 has them here, BIFF3 in the protection word below.
    align |= 0xFC00;
  }
  // Solid in the nearest palette colour; a format that shows the layer's background has no
  // fill at all.
  int back = nearest(f.backColor) + 8;
  int fill = (f.attributes & MFormat::LAYER_BACKGROUND) ? (back << 11) : (1 | (back << 6));
  // The attributes keep two bits a side: left in bits 0-1, right in 2-3, top in 4-5 and bottom in
  // 6-7.
  int top = borderStyle(f.attributes >> 4), left = borderStyle(f.attributes), bottom = borderStyle(f.attributes >> 6),
      right = borderStyle(f.attributes >> 2);
  int border1 = top | left << 8, border2 = bottom | right << 8;
  // Each side takes one byte: three bits of line style and five of colour index. A thin black top
  // line gives 1 | 8 << 3 = 65. The largest index, 15 + 8 = 23, still fits the five bits, and a
  // side without a line keeps colour 0.
  if (top) border1 |= (nearest(f.topColor) + 8) << 3;
  if (left) border1 |= (nearest(f.leftColor) + 8) << 11;
  if (bottom) border2 |= (nearest(f.bottomColor) + 8) << 3;
  if (right) border2 |= (nearest(f.rightColor) + 8) << 11;
  out.begin(biff3 ? 0x243 : 0x443);
  out.u8(font);
  out.u8(fmt);
  out.u16(biff3 ? (prot | 0xFC00) : (prot | 0x08));
  out.u16(align);
  out.u16(fill);
  out.u16(border1);
  out.u16(border2);
  out.end();
}

void ExcelWriter::dimensions() {
  // Finds the smallest rectangle round the cells that will be written, so the tests on emptiness,
  // filter and sheet limits must agree with those in cells.
  int firstRow = -1, lastRow = -1, firstCol = -1, lastCol = -1;
  MRowStore& store = m->store;
  int rows = store.rowTableLength(0);
  for (int r = 0; r < rows && r < kExcelRows; ++r) {
    const MCell* cells = store.rowFirstCell(r, 0);
    int n = store.rowCount(r, 0);
    for (int c = 0; c < n && c < kExcelCols; ++c) {
      if (cells[c].isEmpty() || (filter != nullptr && !cells[c].isInRange(filter))) continue;
      if (firstRow < 0) firstRow = r;
      lastRow = r;
      if (firstCol < 0 || c < firstCol) firstCol = c;
      if (c > lastCol) lastCol = c;
    }
  }
  out.begin(0x200);
  // First row and column are inclusive, last ones exclusive: cells in A1 to C5 give 0, 5, 0, 3.
  // Without any cell the -1 start values turn into four zeros.
  out.u16(firstRow < 0 ? 0 : firstRow);
  out.u16(lastRow + 1);
  out.u16(firstCol < 0 ? 0 : firstCol);
  out.u16(lastCol + 1);
  out.u16(0);
  out.end();
}

void ExcelWriter::pageBreaks(bool rows) {
  const MLayer& l = m->layers[0];
  std::vector<int> at;
  // Breaks past Excel's sheet size are left out without a warning.
  int limit = rows ? (l.rows < kExcelRows ? l.rows : kExcelRows) : (l.cols < kExcelCols ? l.cols : kExcelCols);
  for (int i = 0; i < limit; ++i)
    if (rows ? l.isRowPageBreak(i) : l.isColPageBreak(i)) at.push_back(i);
  // A sheet without breaks gets no record at all, not one with a count of 0.
  if (at.empty()) return;
  out.begin(rows ? 0x1B : 0x1A);
  out.u16(static_cast<int>(at.size()));
  for (int i : at) out.u16(i);
  out.end();
}

// A ROW record for every row whose height differs from the default or which is hidden: the
// height in twentieths of a point, options 0x40 (its own height) and 0x20 (hidden); the
// column span is left 0-0, as cells of the row need no ROW record to be read.
void ExcelWriter::rowRecords() {
  const MLayer& l = m->layers[0];
  int defaultHeight = l.getDefaultRowHeight();
  int limit = l.rows < kExcelRows ? l.rows : kExcelRows;
  for (int r = 0; r < limit; ++r) {
    bool hidden = l.isRowHidden(r) != 0;
    // A hidden row is written with the height it has when shown, so that it can be unhidden in
    // Excel at its old size.
    int h = hidden ? shownSize(l.rowRuler, r) : l.getRowSize(r);
    if (h == defaultHeight && !hidden) continue;
    int twips = h * 20;
    // Bit 15 of the height word is a flag, so the value must stay below it. The largest height
    // kept exactly is 1638 points, or 32760 twips.
    if (twips > 0x7FFF) twips = 0x7FFF;
    if (twips < 0) twips = 0;
    out.begin(0x208);
    out.u16(r);
    out.u16(0);
    out.u16(0);
    out.u16(twips);
    out.u16(0);
    out.u16(0);
    out.u16(0x40 | (hidden ? 0x20 : 0));
    out.u16(0);  // no row format (option 0x80 clear)
    out.end();
  }
}

// Writes a NAME record per usable label and appends a copy of its name to the list. The formula
// encoder is given that list, so its order must follow the records: a skipped label enters
// neither. The caller owns the list and the copies and releases both with MFree.
void ExcelWriter::names(char*** list, int* count, int* capacity) {
  const MLabelList* labels = m->labels;
  if (labels == nullptr) return;
  bool warnedLayer = false, warnedMulti = false;
  for (int i = 0; i < labels->getCount(); ++i) {
    const char* name = labels->nameAt(i);
    const MRange* range = labels->rangeAt(i);
    if (name == nullptr || range == nullptr || range->isEmpty()) continue;
    MAddress a, b;
    range->getItem(0, a, b);
    // A single-cell range has no second corner.
    if (b.isEmpty()) b = a;
    if (a.getLayer() != 0 || b.getLayer() != 0 || a.getRow() >= kExcelRows || b.getRow() >= kExcelRows ||
        a.getCol() >= kExcelCols || b.getCol() >= kExcelCols) {
      if (!warnedLayer)
        MException::addWarning(e, MERR_BEYOND_SHEET,
                               "The range refers to cells on a different layer from that being saved.");
      warnedLayer = true;
      continue;
    }
    // The label is still written, with its first range; each of the two warnings is given once per
    // call, however many labels it concerns.
    if (range->getCount() > 1) {
      if (!warnedMulti)
        MException::addWarning(e, MERR_RANGES_SAVED_AS_ONE, "Only the first range in a discontinuous range was saved.");
      warnedMulti = true;
    }
    int length = MStrLen(name);
    if (length > 255) length = 255;
    out.begin(0x218);
    out.u16(0);
    out.u8(0);
    out.u8(length);
    // Size of the token that follows: one byte 0x25 (area reference), two rows of two bytes and
    // two columns of one byte, 1 + 4 + 2 = 7.
    out.u16(7);
    out.bytes(name, static_cast<size_t>(length));
    out.u8(0x25);
    // The limit check above keeps rows below 16384, so the two upper bits, which mark relative
    // references, stay clear and the reference is absolute.
    out.u16(a.getRow());
    out.u16(b.getRow());
    out.u8(a.getCol());
    out.u8(b.getCol());
    out.end();
    // When memory runs out the remaining labels are given up. Going on would leave a gap and shift
    // later names against their records.
    if (*count >= *capacity && !MGrowArray(*list, *capacity, *count + 1)) return;
    char* copy = static_cast<char*>(MMalloc(length + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, name, static_cast<size_t>(length));
    copy[length] = '\0';
    (*list)[(*count)++] = copy;
  }
}

void ExcelWriter::label(const MCell* c) {
  // A null string is written as an empty label. A longer text is cut at 255 and counted, with the
  // first such cell kept for the warning.
  const char* text = c->getString();
  if (text == nullptr) text = "";
  int n = MStrLen(text);
  if (n > kLabelMax) {
    if (losses.labelsCut++ == 0) losses.firstCut = c->address;
    n = kLabelMax;
  }
  cellHeader(0x204, c);
  out.u16(n);
  out.bytes(text, static_cast<size_t>(n));
  out.end();
}

// Writes a cell's plain value, both for cells without a formula and for those whose formula could
// not be encoded. Kinds not listed write nothing.
void ExcelWriter::valueCell(const MCell* c) {
  switch (c->getKind()) {
    case MCell::KIND_STRING: label(c); return;
    case MCell::KIND_NUMBER:
      cellHeader(0x203, c);
      out.dbl(c->getNumber());
      out.end();
      return;
    case MCell::KIND_ERROR:
      cellHeader(0x205, c);
      out.u8(c->getErrorCode() == MERR_NOT_AVAILABLE ? kExcelNA : 0);
      // The record serves booleans and errors alike; 1 says that the byte before is an error code.
      out.u8(1);
      out.end();
      return;
    default: return;
  }
}

void ExcelWriter::cells(char** list, int count) {
  MRowStore& store = m->store;
  // Walks every layer although only layer 0 is written, so that the cells of the others are
  // counted as left out. The filter is applied first, so cells outside it are not counted as
  // losses.
  for (int layer = 0; layer < MRowStore::LAYERS; ++layer) {
    int rows = store.rowTableLength(layer);
    for (int r = 0; r < rows; ++r) {
      const MCell* row = store.rowFirstCell(r, layer);
      int n = store.rowCount(r, layer);
      for (int k = 0; k < n; ++k) {
        const MCell* c = &row[k];
        if (c->isEmpty() || (filter != nullptr && !c->isInRange(filter))) continue;
        if (layer != 0 || r >= kExcelRows || k >= kExcelCols) {
          if (losses.cellsBeyond++ == 0) losses.firstBeyond = c->address;
          continue;
        }
        if (!c->hasFormula()) {
          // An error cell with code 0 has no value to show; a BLANK record keeps its format.
          if (c->getKind() == MCell::KIND_ERROR && c->getErrorCode() == 0) {
            cellHeader(0x201, c);
            out.end();
          } else {
            valueCell(c);
          }
          continue;
        }
        int length = 0;
        uint8_t* tokens = encodeExcelFormula(m, c, &length, list, count);
        // Formulas that cannot be encoded or reach 2064 bytes are replaced by their last value and
        // counted. The tokens belong to this loop and are freed on both paths.
        if (tokens == nullptr || length >= 2064) {
          MFree(tokens);
          if (losses.formulas++ == 0) losses.firstFormula = c->address;
          valueCell(c);
          continue;
        }
        cellHeader(biff3 ? 0x206 : 0x406, c);
        switch (c->getKind()) {
          case MCell::KIND_NUMBER: out.dbl(c->getNumber()); break;
          case MCell::KIND_STRING: {
            // The result field is eight bytes, normally a double. 0xFFFF at its end marks another
            // kind, told by byte 0: 0 for a string, 2 for an error with its code in byte 2.
            static const uint8_t text[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            out.bytes(text, 8);
            break;
          }
          case MCell::KIND_ERROR: {
            uint8_t error[8] = {2, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            error[2] = c->getErrorCode() == MERR_NOT_AVAILABLE ? kExcelNA : 0;
            out.bytes(error, 8);
            break;
          }
          default: out.dbl(0); break;
        }
        out.u16(0);
        out.u16(length);
        out.bytes(tokens, static_cast<size_t>(length));
        out.end();
        MFree(tokens);
        // The text of a string result has no room in the formula record, so a STRING record must
        // follow directly, before any other cell. It is written even when the text is empty.
        if (c->getKind() == MCell::KIND_STRING) {
          const char* text = c->getString();
          int t = text != nullptr ? MStrLen(text) : 0;
          if (t > kStringMax) {
            if (losses.labelsCut++ == 0) losses.firstCut = c->address;
            t = kStringMax;
          }
          out.begin(0x207);
          out.u16(t);
          out.bytes(text, static_cast<size_t>(t));
          out.end();
        }
      }
      // Long sheets go to the stream as they are composed.
      if (out.b.size() > (1u << 20)) out.flush(s);
    }
  }
}

// Turns the counters into at most four warnings. Call it once, after the last cell, since it does
// not reset them.
void ExcelWriter::finish() {
  char text[160];
  if (losses.cellsBeyond > 0) {
    std::snprintf(text, sizeof text,
                  "Vorn sheet contained a cell which the Excel format could not handle. (%d cells left out, "
                  "the first %s on layer %d)",
                  losses.cellsBeyond, cellName(losses.firstBeyond).c_str(), losses.firstBeyond.getLayer() + 1);
    MException::addWarning(e, MERR_BEYOND_SHEET, text);
  }
  if (losses.labelsCut > 0) {
    std::snprintf(text, sizeof text, "%d texts cut to 255 characters, the first in %s", losses.labelsCut,
                  cellName(losses.firstCut).c_str());
    MException::addWarning(e, MERR_LABEL_TRUNCATED, text);
  }
  if (losses.formats > 0) {
    std::snprintf(text, sizeof text, "%d cells of formats past the first %d written in the default format, the first %s",
                  losses.formats, kHighestXFFormat + 1, cellName(losses.firstFormat).c_str());
    MException::addWarning(e, MERR_FORMATS_DROPPED, text);
  }
  if (losses.formulas > 0) {
    std::snprintf(text, sizeof text, "%d formulas written as their values, the first in %s", losses.formulas,
                  cellName(losses.firstFormula).c_str());
    MException::addWarning(e, MERR_FORMULA_NOT_TRANSLATED, text);
  }
}

void ExcelWriter::run() {
  const MLayer& l = m->layers[0];
  // The record type carries the version, 0x0209 for BIFF3 and 0x0409 for BIFF4; 0x0010 says the
  // stream is a worksheet.
  out.begin(biff3 ? 0x0209 : 0x0409);
  out.u16(0);
  out.u16(0x0010);
  out.u16(0);
  out.end();
  out.begin(0x42);  // CODEPAGE: ours
  out.u16(850);
  out.end();
  out.begin(0x0C);
  out.u16(m->iterations.load());
  out.end();
  out.begin(0x0D);
  out.u16(m->autoRecalc.load() != 0 ? 1 : 0);
  out.end();
  out.begin(0x225);
  out.u16(0);
  out.u16(l.getDefaultRowHeight() * 20);
  out.end();
  // The order matters: fonts need the palette, and the XF records need palette, fonts and codeMap.
  buildPalette();
  buildFonts();
  int dropped = formats(codeMap);
  if (dropped > 0) {
    char text[120];
    std::snprintf(text, sizeof text, "%d number formats past the 256 a sheet holds were saved as General", dropped);
    MException::addWarning(e, MERR_FORMATS_DROPPED, text);
  }
  styleXFs(palette);
  // Written in table order with none skipped, because xfOf derives a cell's XF from its format
  // number alone.
  for (int i = 0; i < m->formatTable.count; ++i) cellXF(m->formatTable.entries[i]);
  out.begin(0x293);  // STYLE: the built-in Normal style on style XF 0
  out.u16(0x8000);
  out.u8(0);
  out.u8(0xFF);
  out.end();
  out.begin(0x92);
  out.u16(16);
  for (const MColor& c : palette) {
    out.u8((c.rgb >> 16) & 0xFF);
    out.u8((c.rgb >> 8) & 0xFF);
    out.u8(c.rgb & 0xFF);
    out.u8(0);
  }
  out.end();
  out.begin(0x55);
  // Widths are in tenths of a character: 85 is stored as 8 and reads back as 80, so a column of 85
  // needs its own record below.
  out.u16(l.getDefaultColWidth() / 10);
  out.end();
  dimensions();
  pageBreaks(true);
  pageBreaks(false);
  char** list = nullptr;
  int count = 0, capacity = 0;
  // Must precede cells, whose formulas refer to names through this list.
  names(&list, &count, &capacity);
  // DEFCOLWIDTH holds whole characters: a column is written whenever its width differs
  // from what the file's default reads back as.
  int defaultWidth = l.getDefaultColWidth() / 10 * 10;
  for (int c = 0; c < kExcelCols && c < l.cols; ++c) {
    bool hidden = l.isColHidden(c) != 0;
    int w = hidden ? shownSize(l.colRuler, c) : l.getColSize(c);
    if (w == defaultWidth && !hidden) continue;
    // One record per column, with first and last the same. A width of 83 is stored as (21248 + 9)
    // / 10 = 2125 and reads back as 83; rounded down, 2124 would read back as 82.
    out.begin(0x7D);
    out.u16(c);
    out.u16(c);
    // Rounded up, so that the reader's width x 10 / 256, rounded down, gives w again.
    out.u16((w * 256 + 9) / 10);
    out.u16(0);
    out.u16(hidden ? 1 : 0);
    out.u8(0);
    out.end();
  }
  rowRecords();
  out.flush(s);
  cells(list, count);
  finish();
  // The list is needed until the last formula is encoded, and is released here.
  for (int i = 0; i < count; ++i) MFree(list[i]);
  MFree(list);
}

}  // namespace

// Returns a buffer the caller must free with MFree, or null when there is no model, cell or
// formula. The length is set to 0 first, so it is defined in those cases too.
uint8_t* encodeExcelFormula(MModel* model, const MCell* cell, int* outLength, char** names, int nameCount) {
  if (outLength != nullptr) *outLength = 0;
  const uint8_t* code = cell != nullptr ? cell->getFormula() : nullptr;
  if (model == nullptr || code == nullptr) return nullptr;
  int type = model->saveType == theEXCEL_SAVE_BIFF3 ? theEXCEL_BIFF3_FORMULA : 0x406;
  return encodeExcelFormulaCode(code, cell->address, type, names, nameCount, outLength);
}

// The map is filled in the caller's array, not the writer's member. The dropped count is only
// returned; the warning is left to the caller, as run does it.
int writeExcelFormats(MModel* model, MStream* stream, MException* error, int* codeMap) {
  ExcelWriter w(model, stream, error, nullptr);
  int dropped = w.formats(codeMap);
  w.out.flush(stream);
  return dropped;
}

void writeExcelStyleXFs(MModel* model, MStream* stream, MException* error, const MColor* palette) {
  ExcelWriter w(model, stream, error, nullptr);
  w.styleXFs(palette);
  w.out.flush(stream);
}

// The list may already hold entries: new names are appended after them, and the caller keeps
// ownership.
void writeExcelNames(MModel* model, MStream* stream, MException* error, char*** names, int* nameCount,
                     int* nameCapacity) {
  ExcelWriter w(model, stream, error, nullptr);
  w.names(names, nameCount, nameCapacity);
  w.out.flush(stream);
}

// The names must be in the order of the NAME records already written. Losses are reported here,
// because run is not involved.
void writeExcelCells(MModel* model, MStream* stream, MException* error, char** names, int nameCount) {
  ExcelWriter w(model, stream, error, nullptr);
  w.cells(names, nameCount);
  w.out.flush(stream);
  w.finish();
}

void writeExcelLabel(MModel* model, MStream* stream, MException* error, const MCell* cell) {
  ExcelWriter w(model, stream, error, nullptr);
  w.label(cell);
  w.out.flush(stream);
  w.finish();
}

namespace {

// A null model or stream ends the call silently, while a model without layers sets an error, as
// run reads layer 0 unconditionally.
void writeFiltered(MModel* m, MStream* s, MException* error, const MRange* filter) {
  if (m == nullptr || s == nullptr) return;
  if (m->layerCount < 1) {
    if (error != nullptr) error->setError(MERR_GENERAL, "The workbook has no layer to save.");
    return;
  }
  if (!s->isError()) {
    modelHost::setProgress(0);
    ExcelWriter w(m, s, error, filter);
    w.run();
    // The last cells, up to about a megabyte, are still in the buffer when run returns; without
    // this flush they would be missing before EOF.
    w.out.flush(s);
    modelHost::setProgress(100);
  }
  Out eof;
  eof.begin(0x0A);
  eof.end();
  eof.flush(s);
  // The stream's error is passed on only if no earlier error is recorded, so the first cause is
  // kept.
  if (error != nullptr && error->getErrorCode() == 0 && s->isError()) error->setError(s->getError(), nullptr);
}

// The save dispatch passes the save type in the model: 4 and 5 share the writer.
void writeExcel(MModel* m, MStream* s, MException* error, const MRange* filter) { writeFiltered(m, s, error, filter); }

// The static object registers the writer for both save types during static initialisation, before
// main, so setWriter has to work that early.
struct InstallWriter {
  InstallWriter() {
    workbookFile::setWriter(theEXCEL_SAVE_BIFF3, writeExcel);
    workbookFile::setWriter(theEXCEL_SAVE_BIFF4, writeExcel);
  }
} installedWriter;

}  // namespace

void writeExcelFile(MModel* model, MStream* stream, MException* error) { writeFiltered(model, stream, error, nullptr); }
