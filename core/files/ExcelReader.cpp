// The Excel BIFF3 and BIFF4 worksheet reader.
//
// The stream is taken into memory whole and walked record by record (u16 type, u16 length,
// body); each record is handled from its own body only, so a field that a record's length
// does not cover is never read, and the walk moves to the next record whatever was read of
// this one.  A file that ends inside a record or before its EOF record keeps what was read
// and says so in a warning.
#include <iconv.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "files/ExcelFile.h"
#include "files/ExcelFormat.h"
#include "files/ExcelFormula.h"
#include "files/MWorkbookFile.h"
#include "formula/FormulaCode.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRowStore.h"

namespace {

enum : int {
  REC_EOF = 0x0A,
  REC_CALCCOUNT = 0x0C,
  REC_CALCMODE = 0x0D,
  REC_PROTECT = 0x12,
  REC_VPAGEBREAKS = 0x1A,
  REC_HPAGEBREAKS = 0x1B,
  REC_FORMAT3 = 0x1E,
  REC_DATEMODE = 0x22,
  REC_FILEPASS = 0x2F,
  REC_CONTINUE = 0x3C,
  REC_CODEPAGE = 0x42,
  REC_DEFCOLWIDTH = 0x55,
  REC_COLINFO = 0x7D,
  REC_GRIDSET = 0x82,
  REC_PALETTE = 0x92,
  REC_DIMENSIONS = 0x200,
  REC_BLANK = 0x201,
  REC_NUMBER = 0x203,
  REC_LABEL = 0x204,
  REC_BOOLERR = 0x205,
  REC_FORMULA3 = 0x206,
  REC_STRING = 0x207,
  REC_ROW = 0x208,
  REC_NAME = 0x218,
  REC_DEFAULTROWHEIGHT = 0x225,
  REC_FONT = 0x231,
  REC_XF3 = 0x243,
  REC_RK = 0x27E,
  REC_FORMULA4 = 0x406,
  REC_FORMAT4 = 0x41E,
  REC_XF4 = 0x443
};

// The last column an Excel BIFF3/BIFF4 worksheet addresses.
constexpr int kExcelLastCol = 255;
// Excel's error value "#N/A"; every other error value reads as a general error.
constexpr int kExcelNA = 0x2A;

constexpr uint32_t kDefaultPalette[16] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                          0xFF00FF, 0x00FFFF, 0x008000, 0x800000, 0x000080, 0xBE5300,
                                          0xCF4090, 0x008080, 0xAAAAAA, 0x808080};
// Excel's colour indexes 0-7 are fixed colours, whatever a PALETTE record says.
constexpr uint32_t kFixedColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                       0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

// A record body: bounded little-endian reads (a field past the end reads as 0 and marks
// the body short).
struct Body {
  const uint8_t* p;
  int n;
  int pos = 0;
  bool shortRead = false;
  bool has(int k) const { return k >= 0 && pos + k <= n; }
  int u8() {
    if (!has(1)) return shortRead = true, 0;
    return p[pos++];
  }
  int u16() {
    if (!has(2)) return shortRead = true, pos = n, 0;
    int v = p[pos] | (p[pos + 1] << 8);
    pos += 2;
    return v;
  }
  int s16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    uint32_t lo = static_cast<uint32_t>(u16());
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  double dbl() {
    if (!has(8)) return shortRead = true, pos = n, 0.0;
    double d;
    std::memcpy(&d, p + pos, 8);
    pos += 8;
    return d;
  }
  const uint8_t* bytes(int k) {
    if (!has(k)) return shortRead = true, pos = n, nullptr;
    const uint8_t* q = p + pos;
    pos += k;
    return q;
  }
  int left() const { return n - pos; }
};

// RK number: a 30-bit integer or the high 30 bits of a double, optionally divided by 100.
double rkValue(uint32_t v) {
  double d;
  if (v & 2) {
    d = static_cast<double>(static_cast<int32_t>(v) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(v & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  if (v & 1) d /= 100;
  return d;
}

// Bytes of the file's code page mapped to code page 850, one table per file.
struct CodePage {
  uint8_t map[256];
  CodePage() { identity(); }
  void identity() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  }
  // Builds the table from a Windows or Mac code page number; 850 (ours) and an unknown
  // number keep the bytes as they are.
  void set(int codePage) {
    identity();
    const char* from = nullptr;
    char name[16];
    switch (codePage) {
      case 850: return;
      case 1252: case 32769: case 1200: from = "CP1252"; break;
      case 32768: case 10000: from = "MACINTOSH"; break;
      default:
        std::snprintf(name, sizeof name, "CP%d", codePage);
        from = name;
        break;
    }
    iconv_t cd = iconv_open("CP850//TRANSLIT", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int i = 0x80; i < 256; ++i) {
      char in = static_cast<char>(i), out[8];
      char* ip = &in;
      char* op = out;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A character code page 850 lacks becomes its nearest one there, else "?".
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op != out + 1)
        map[i] = '?';
      else
        map[i] = static_cast<uint8_t>(out[0]);
    }
    iconv_close(cd);
  }
  std::string convert(const uint8_t* s, int n) const {
    std::string out(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<char>(map[s[i]]);
    // A NUL inside a text would end it early in the cell: it reads as a space.
    for (char& c : out)
      if (c == '\0') c = ' ';
    return out;
  }
};

// Column letters of a cell address (A, B, ..., AA).
std::string columnName(int col) {
  std::string s;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

struct NumberFormat {
  int code;
  int decimals;
};

struct Name {
  std::string text;
  std::vector<uint8_t> formula;
  int options = 0;
};

bool namedBlock(const Name& nm, MAddress* first, MAddress* last);

// A FONT record of the file: the model's font it became and its Excel colour index.
struct FileFont {
  int model;
  int colour;
};

// Excel's colour index for the window's text colour: no colour of its own.
constexpr int kAutomaticColour = 0x7FFF;
// More FONT records than a sheet's XF records can name (one byte) are not kept.
constexpr int kMaxFileFonts = 256;

class ExcelReader {
 public:
  ExcelReader(MModel* model, MException* error, bool biff4) : m(model), e(error), biff4(biff4) {
    for (uint32_t c : kDefaultPalette) palette.push_back(c);
  }
  void run(const std::vector<uint8_t>& data);
  // Gives the formats read their colours from the palette as the file left it.
  void resolveColours();
  bool hadCellsBeforeFormats() const { return cellsBeforeXF; }
  // The extent that the rows and columns read need beyond the last filled cell: the last
  // column and row given a size or hidden, -1 where none was.
  int lastSizedRow() const { return sizedRow; }
  int lastSizedCol() const { return sizedCol; }
  // Defines the file's plain names of one cell or block as named ranges (outside the
  // writer lock: the definition takes it).
  void defineNames();

 private:
  void record(int type, Body& b);
  MCell* cellHeader(Body& b);
  void readFormula(int type, Body& b);
  void readXF(Body& b);
  void readColInfo(Body& b);
  void readRow(Body& b);
  void readPageBreaks(Body& b, bool rows);
  void readFormat(int type, Body& b);
  void readName(Body& b);
  void readFont(Body& b);
  void readPalette(Body& b);
  std::string text8(Body& b);
  std::string text16(Body& b);
  MColor colour(int index) const;
  MLayer* layer() { return &m->layers[0]; }
  void countUntranslated(const MAddress& at);

  MModel* m;
  MException* e;
  bool biff4;
  CodePage codePage;
  std::vector<uint32_t> palette;
  std::vector<NumberFormat> formats;
  std::vector<Name> names;
  std::vector<FileFont> fonts;
  std::vector<uint8_t> joined;
  int sizedRow = -1, sizedCol = -1;
  // Per format read: the Excel colour indexes of its background, its left, right, top and
  // bottom borders and its text, -1 where it has none.
  using XFColours = std::array<int, 6>;
  std::vector<XFColours> xfColours;
  bool xfSeen = false;
  bool cellsBeforeXF = false;
  // The formula cell whose string result a STRING record may carry (the last cell record
  // read, when it was a formula with a text result).
  MCell* stringTarget = nullptr;
  int untranslated = 0;
  MAddress firstUntranslated;
  // Reused buffers of the formula decoder.
  std::vector<const char*> nameTexts;
  std::vector<const uint8_t*> nameFormulas;
  std::vector<int> nameLengths;
  bool namesDirty = true;
};

MColor ExcelReader::colour(int i) const {
  MColor c;
  uint32_t rgb = 0;
  if (i >= 0 && i < 8)
    rgb = kFixedColours[i];
  else if (i >= 8 && i <= 23)
    rgb = palette[static_cast<size_t>(i - 8)];
  else if (i >= 24 && i <= 31)
    rgb = palette[static_cast<size_t>(i - 24)];
  c.init(rgb);
  return c;
}

std::string ExcelReader::text8(Body& b) {
  int n = b.u8();
  if (n > b.left()) n = b.left();
  return codePage.convert(b.bytes(n), n);
}

std::string ExcelReader::text16(Body& b) {
  int n = b.u16();
  if (n > b.left()) n = b.left();
  return codePage.convert(b.bytes(n), n);
}

MCell* ExcelReader::cellHeader(Body& b) {
  stringTarget = nullptr;
  if (!b.has(6)) return nullptr;
  int row = b.u16(), col = b.u16();
  int xf = b.u16();
  if (row > theMAXROW || col > theMAXCOL) return nullptr;
  MAddress at(row, col, 0);
  MCell* c = m->getOrCreateCell(&at, nullptr, 1);
  if (c == nullptr) return nullptr;
  if (!xfSeen) cellsBeforeXF = true;
  c->setFormat(static_cast<uint16_t>(xf < m->formatTable.count ? xf : 0));
  c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  c->freeDisplayText();
  return c;
}

void ExcelReader::countUntranslated(const MAddress& at) {
  if (untranslated++ == 0) firstUntranslated = at;
}

void ExcelReader::readFormula(int type, Body& b) {
  MCell* c = cellHeader(b);
  if (c == nullptr) return;
  const uint8_t* result = b.bytes(8);
  b.u16();  // options
  int n = b.u16();
  if (result == nullptr) return;
  if (c->hasFormula()) c->dropFormula(nullptr);
  // The cached result: a double, or with bytes 6-7 FF FF a kind in byte 0.
  if (result[6] == 0xFF && result[7] == 0xFF) {
    switch (result[0]) {
      case 0:  // text, in the STRING record that follows
        c->setStringValue("");
        stringTarget = c;
        break;
      case 1: c->setNumberValue(result[2] != 0 ? 1 : 0); break;
      case 2: c->setErrorValue(result[2] == kExcelNA ? MERR_NOT_AVAILABLE : MERR_GENERAL); break;
      case 3: c->setStringValue(""); break;
      default: c->setErrorValue(MERR_GENERAL); break;
    }
  } else {
    double d;
    std::memcpy(&d, result, 8);
    if (std::isfinite(d))
      c->setNumberValue(d);
    else
      c->setErrorValue(MERR_GENERAL);
  }
  if (n > b.left()) n = -1;  // tokens running past the record: not translated
  const uint8_t* tokens = n > 0 ? b.bytes(n) : nullptr;
  if (namesDirty) {
    nameTexts.clear();
    nameFormulas.clear();
    nameLengths.clear();
    MAddress a, z;
    for (const Name& nm : names) {
      // Named ranges are referred to by name; other names decode in place.
      nameTexts.push_back(namedBlock(nm, &a, &z) ? nm.text.c_str() : nullptr);
      nameFormulas.push_back(nm.formula.data());
      nameLengths.push_back(static_cast<int>(nm.formula.size()));
    }
    namesDirty = false;
  }
  int capacity = 32, used = 2;
  auto* code = static_cast<uint8_t*>(MMalloc(capacity));
  if (code != nullptr && tokens != nullptr)
    decodeExcelFormula(&code, &used, &capacity, tokens, n, type, static_cast<int>(names.size()),
                       nameTexts.data(), nameFormulas.data(), nameLengths.data(), c->address);
  else
    used = -1;
  if (used <= 2 || used > 0xFFFF) {
    MFree(code);
    countUntranslated(c->address);
    return;
  }
  // The decoder leaves room to grow: keep only what the code uses.
  if (void* shrunk = MRealloc(code, used)) code = static_cast<uint8_t*>(shrunk);
  writeCodeU16(code, used);
  c->setFormulaCode(code);
}

void ExcelReader::readXF(Body& b) {
  MFormatTable& t = m->formatTable;
  if (!xfSeen) {
    xfSeen = true;
    t.count = 0;
    t.lastFound = 0;
  }
  if (t.count >= 65536) return;
  if (!MGrowArray(t.entries, t.capacity, t.count + 1)) return;
  MFormat x;
  x.init();
  if (!b.has(12)) {
    // A record too short to describe a format still holds its index.
    t.entries[t.count] = x;
    t.count = t.count + 1;
    xfColours.push_back(XFColours{{-1, -1, -1, -1, -1, -1}});
    return;
  }
  int f = b.u8(), fmt = b.u8();
  int A = b.u16(), B = b.u16(), C = b.u16(), D = b.u16(), E = b.u16();
  int used = biff4 ? B : A;
  int parent = biff4 ? (A >> 4) & 0xFFF : (B >> 4) & 0xFFF;
  bool hasParent = parent < t.count;
  if (hasParent) x = t.entries[parent];
  auto take = [&](int bit) { return !hasParent || (used & bit) != 0; };
  // The colour indexes of this format (a parent's where it takes none of its own), resolved
  // against the palette when the file has been read: a PALETTE record may follow the XFs.
  XFColours indexes = hasParent ? xfColours[static_cast<size_t>(parent)] : XFColours{{-1, -1, -1, -1, -1, -1}};
  if (take(0x800)) {
    int font = f > 3 ? f - 1 : f;
    if (font < 0) font = 0;
    if (!fonts.empty()) {
      // The file's own FONT records: face, size, style and the text colour they carry.
      if (font > static_cast<int>(fonts.size()) - 1) font = static_cast<int>(fonts.size()) - 1;
      const FileFont& ff = fonts[static_cast<size_t>(font)];
      x.fontIndex = static_cast<uint16_t>(ff.model);
      indexes[5] = ff.colour;
    } else {
      if (font > m->fontTable.count - 1) font = m->fontTable.count - 1;
      x.fontIndex = static_cast<uint16_t>(font < 0 ? 0 : font);
    }
  }
  if (take(0x400) && fmt < static_cast<int>(formats.size())) {
    const NumberFormat& nf = formats[static_cast<size_t>(fmt)];
    int code = nf.code;
    int family = code & MFormat::FAMILY_MASK;
    if (family == MFormat::FAMILY_FIXED || family == MFormat::FAMILY_CURRENCY) code = (code & ~0xF) | (nf.decimals & 0xF);
    x.code = static_cast<uint16_t>(code);
  }
  if (take(0x1000)) {
    x.attributes &= ~MFormat::HALIGN;
    switch (B & 7) {
      case 0: break;
      case 1: x.attributes |= 0x100; break;
      case 2: x.attributes |= 0x300; break;
      default: x.attributes |= 0x200; break;
    }
    if (B & 8)
      x.attributes |= MFormat::WRAP;
    else
      x.attributes &= ~MFormat::WRAP;
    if (biff4) {
      switch ((B >> 4) & 3) {
        case 0: x.attributes = (x.attributes & ~MFormat::VALIGN) | 0x100000; break;
        case 1: x.attributes = (x.attributes & ~MFormat::VALIGN) | 0x200000; break;
        case 2: x.attributes &= ~MFormat::VALIGN; break;
        default: break;
      }
    }
  }
  if (take(0x4000)) {
    // Pattern 0 is no fill: the cell shows the layer's background, as ours without a fill do.
    if ((C & 0x3F) == 0) {
      indexes[0] = (C >> 11) & 0x1F;
      x.attributes |= MFormat::LAYER_BACKGROUND;
    } else {
      indexes[0] = (C >> 6) & 0x1F;
      x.attributes &= ~MFormat::LAYER_BACKGROUND;
    }
  }
  if (take(0x2000)) {
    // Excel's medium line reads as our thick one, its thick and double lines as our very
    // thick one (the writer's mapping backwards); the other lines are thin.
    auto style = [](int s) { return s == 2 ? 2u : (s == 5 || s == 6) ? 3u : 1u; };
    int top = D & 7, left = (D >> 8) & 7, bottom = E & 7, right = (E >> 8) & 7;
    if (top) {
      x.attributes = (x.attributes & ~MFormat::TOP_BORDER) | (style(top) << 4);
      indexes[3] = (D >> 3) & 0x1F;
    }
    if (left) {
      x.attributes = (x.attributes & ~MFormat::LEFT_BORDER) | style(left);
      indexes[1] = (D >> 11) & 0x1F;
    }
    if (bottom) {
      x.attributes = (x.attributes & ~MFormat::BOTTOM_BORDER) | (style(bottom) << 6);
      indexes[4] = (E >> 3) & 0x1F;
    }
    if (right) {
      x.attributes = (x.attributes & ~MFormat::RIGHT_BORDER) | (style(right) << 2);
      indexes[2] = (E >> 11) & 0x1F;
    }
  }
  if (take(0x8000)) {
    if (A & 1)
      x.attributes |= MFormat::PROTECTED;
    else
      x.attributes &= ~MFormat::PROTECTED;
    if (A & 2)
      x.attributes |= MFormat::HIDE_ZERO;
    else
      x.attributes &= ~MFormat::HIDE_ZERO;
  }
  t.entries[t.count] = x;
  t.count = t.count + 1;
  xfColours.push_back(indexes);
}

void ExcelReader::resolveColours() {
  MFormatTable& t = m->formatTable;
  for (size_t i = 0; i < xfColours.size() && static_cast<int>(i) < t.count; ++i) {
    MFormat& f = t.entries[i];
    MColor* targets[6] = {&f.backColor, &f.leftColor, &f.rightColor, &f.topColor, &f.bottomColor, &f.textColor};
    for (int k = 0; k < 6; ++k)
      if (xfColours[i][static_cast<size_t>(k)] >= 0) *targets[k] = colour(xfColours[i][static_cast<size_t>(k)]);
  }
}

void ExcelReader::readColInfo(Body& b) {
  if (!b.has(6)) return;
  int first = b.u16(), last = b.u16(), width = b.u16();
  b.u16();
  int options = b.u16();
  if (first > last || first > kExcelLastCol || first > theMAXCOL) return;
  if (last > kExcelLastCol) last = kExcelLastCol;
  if (last > theMAXCOL) last = theMAXCOL;
  int w = width * 10 / 256;
  for (int c = first; c <= last; ++c)
    if ((options & 1) && c != 0) layer()->setColHidden(c, 1);
  layer()->setColSizes(first, last, w, nullptr, nullptr);
  // A record of several columns that reaches the sheet's last column describes all the
  // remaining columns, not columns of the sheet's own.
  if ((last < kExcelLastCol || first == last) && last > sizedCol) sizedCol = last;
}

void ExcelReader::readRow(Body& b) {
  if (!b.has(8)) return;
  int row = b.u16();
  b.u16();
  b.u16();
  int height = b.u16();
  b.u16();
  b.u16();
  int options = b.u16();
  if (row > theMAXROW) return;
  bool hidden = (options & 0x20) && row != 0;
  if (hidden) layer()->setRowHidden(row, 1);
  if (!(height & 0x8000)) layer()->setRowSize(row, height / 20, nullptr, nullptr);
  if ((hidden || !(height & 0x8000)) && row > sizedRow) sizedRow = row;
}

void ExcelReader::readPageBreaks(Body& b, bool rows) {
  int count = b.u16();
  if (count > b.left() / 2) count = b.left() / 2;
  for (int i = 0; i < count; ++i) {
    int at = b.u16();
    if (rows && at <= theMAXROW)
      layer()->setRowPageBreak(at, 1);
    else if (!rows && at <= theMAXCOL)
      layer()->setColPageBreak(at, 1);
  }
}

void ExcelReader::readFormat(int type, Body& b) {
  if (type == REC_FORMAT4) b.u16();  // the index, given by the order of the records
  std::string s = text8(b);
  NumberFormat nf{0, 0};
  parseExcelFormat(s.c_str(), &nf.code, &nf.decimals);
  formats.push_back(nf);
}

void ExcelReader::readName(Body& b) {
  int options = b.u16();
  b.u8();
  int nameLength = b.u8();
  int formulaLength = b.u16();
  Name nm;
  nm.options = options;
  if (nameLength > b.left()) nameLength = b.left();
  nm.text = codePage.convert(b.bytes(nameLength), nameLength);
  // A formula running past its record is kept empty: a reference to the name is then not
  // translated.
  if (formulaLength <= b.left()) {
    const uint8_t* f = b.bytes(formulaLength);
    if (f != nullptr) nm.formula.assign(f, f + formulaLength);
  }
  names.push_back(std::move(nm));
  namesDirty = true;
}

void ExcelReader::readFont(Body& b) {
  if (!b.has(6) || fonts.size() >= static_cast<size_t>(kMaxFileFonts)) return;
  int height = b.u16(), attributes = b.u16(), colour = b.u16();
  std::string face = text8(b);
  MFont font;
  font.init();
  if (!face.empty()) font.setName(face.c_str());
  // Heights in twentieths of a point, to whole points (at least 1).
  int points = (height + 10) / 20;
  font.setSize(points < 1 ? 1 : points > 999 ? 999 : points);
  font.makeBold(attributes & 0x01 ? 1 : 0);
  font.makeItalic(attributes & 0x02 ? 1 : 0);
  int index = m->fontTable.find(&font);
  if (index < 0) index = m->addFont(&font, nullptr, 1);
  if (index < 0) index = 0;
  fonts.push_back(FileFont{index, colour == kAutomaticColour || colour > 31 ? -1 : colour});
}

// The block of a name that the workbook holds as a named range: a name of the user's (not
// built in, hidden, a function or a macro), a word a formula can use, whose formula is one
// cell (ptgRef) or one block (ptgArea) in any token class, or their offset forms (ptgRefN,
// ptgAreaN) with no part relative, which then hold positions too.  A name of anything else
// (a constant, an expression, a reference relative to where it is used) is used by
// formulas only, its tokens in place.
bool namedBlock(const Name& nm, MAddress* first, MAddress* last) {
  if ((nm.options & 0x3F) != 0 || nm.text.empty() || nm.text.size() > 255) return false;
  for (unsigned char ch : nm.text)
    if (ch <= ' ') return false;
  const std::vector<uint8_t>& f = nm.formula;
  if (f.empty()) return false;
  int kind = f[0] & 0x1F;  // the token without its class bits
  bool offsets = kind == 0x0C || kind == 0x0D;
  if (f[0] > 0x7F || (kind != 0x04 && kind != 0x05 && !offsets) || (f[0] & 0x60) == 0) return false;
  int r1, r2, c1, c2, flags;
  if (f.size() == 4 && (kind == 0x04 || kind == 0x0C)) {
    flags = f[2] & 0xC0;
    r1 = r2 = (f[1] | (f[2] << 8)) & 0x3FFF;
    c1 = c2 = f[3];
  } else if (f.size() == 7 && (kind == 0x05 || kind == 0x0D)) {
    flags = (f[2] | f[4]) & 0xC0;
    r1 = (f[1] | (f[2] << 8)) & 0x3FFF;
    r2 = (f[3] | (f[4] << 8)) & 0x3FFF;
    c1 = f[5];
    c2 = f[6];
  } else {
    return false;
  }
  if (offsets && flags != 0) return false;
  if (r1 > theMAXROW || r2 > theMAXROW || c1 > theMAXCOL || c2 > theMAXCOL) return false;
  *first = MAddress(r1, c1, 0);
  *last = MAddress(r2, c2, 0);
  return true;
}

void ExcelReader::defineNames() {
  for (const Name& nm : names) {
    MAddress a, z;
    if (!namedBlock(nm, &a, &z)) continue;
    MRange range;
    range.setAndSort(&a, &z);
    m->defineLabel(nm.text.c_str(), &range, -1, nullptr, nullptr);
    range._free();
  }
}

void ExcelReader::readPalette(Body& b) {
  int count = b.u16();
  if (count > b.left() / 4) count = b.left() / 4;
  if (count > static_cast<int>(palette.size())) palette.resize(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    int r = b.u8(), g = b.u8(), bl = b.u8();
    b.u8();
    palette[static_cast<size_t>(i)] = static_cast<uint32_t>((r << 16) | (g << 8) | bl);
  }
}

void ExcelReader::record(int type, Body& b) {
  switch (type) {
    case REC_CALCCOUNT:
      // Held to the 1-256 the settings allow, as a count set through the model is.
      if (b.has(2)) {
        int count = b.s16();
        m->iterations = count < 1 ? 1 : count > 256 ? 256 : count;
      }
      return;
    case REC_CALCMODE: m->autoRecalc = b.s16() != 0 ? 1 : 0; return;
    case REC_PROTECT: layer()->protection = b.s16() != 0 ? 1 : 0; return;
    case REC_VPAGEBREAKS: return readPageBreaks(b, false);
    case REC_HPAGEBREAKS: return readPageBreaks(b, true);
    case REC_FORMAT3:
    case REC_FORMAT4: return readFormat(type, b);
    case REC_CODEPAGE:
      if (b.has(2)) codePage.set(b.u16());
      return;
    case REC_DATEMODE:
      if (b.has(2) && b.u16() == 1)
        MException::addWarning(e, MERR_DATES_1904, nullptr);
      return;
    case REC_DEFCOLWIDTH:
      if (b.has(2)) {
        int w = b.s16();
        if (w >= 0 && w <= 255) layer()->setDefaultColWidth(w * 10);
      }
      return;
    case REC_COLINFO: return readColInfo(b);
    case REC_GRIDSET:
      if (b.has(2)) layer()->showGrid = b.s16() == 0 ? 1 : 0;
      return;
    case REC_PALETTE: return readPalette(b);
    case REC_BLANK: cellHeader(b); return;
    case REC_NUMBER: {
      MCell* c = cellHeader(b);
      if (c == nullptr || !b.has(8)) return;
      double d = b.dbl();
      if (c->hasFormula()) c->dropFormula(nullptr);
      if (std::isfinite(d))
        c->setNumberValue(d);
      else
        c->setErrorValue(MERR_GENERAL);
      return;
    }
    case REC_RK: {
      MCell* c = cellHeader(b);
      if (c == nullptr || !b.has(4)) return;
      if (c->hasFormula()) c->dropFormula(nullptr);
      c->setNumberValue(rkValue(b.u32()));
      return;
    }
    case REC_LABEL: {
      MCell* c = cellHeader(b);
      if (c == nullptr) return;
      std::string s = text16(b);
      if (c->hasFormula()) c->dropFormula(nullptr);
      c->setStringValue(s.c_str());
      return;
    }
    case REC_BOOLERR: {
      MCell* c = cellHeader(b);
      if (c == nullptr || !b.has(2)) return;
      int value = b.u8(), isError = b.u8();
      if (c->hasFormula()) c->dropFormula(nullptr);
      if (isError == 0)
        c->setNumberValue(value != 0 ? 1 : 0);
      else
        c->setErrorValue(value == kExcelNA ? MERR_NOT_AVAILABLE : MERR_GENERAL);
      return;
    }
    case REC_FORMULA3:
    case REC_FORMULA4: return readFormula(type, b);
    case REC_STRING:
      if (stringTarget != nullptr) {
        std::string s = text16(b);
        stringTarget->setStringValue(s.c_str());
        stringTarget = nullptr;
      }
      return;
    case REC_ROW: return readRow(b);
    case REC_NAME: return readName(b);
    case REC_FONT: return readFont(b);
    case REC_DEFAULTROWHEIGHT: {
      if (!b.has(4)) return;
      b.u16();
      int h = b.s16();
      if (h < 0 || h > 1000) h = 300;
      layer()->setDefaultRowHeight(h / 20);
      return;
    }
    case REC_XF3:
    case REC_XF4: return readXF(b);
    default: return;
  }
}

void ExcelReader::run(const std::vector<uint8_t>& data) {
  int length = static_cast<int>(data.size());
  int step = length / 100;
  bool ended = false, cut = false;
  size_t p = 0;
  int lastPercent = -1;
  while (p + 4 <= data.size()) {
    int type = data[p] | (data[p + 1] << 8);
    int n = data[p + 2] | (data[p + 3] << 8);
    if (p + 4 + static_cast<size_t>(n) > data.size()) {
      cut = true;
      break;
    }
    Body b{data.data() + p + 4, n};
    p += 4 + static_cast<size_t>(n);
    // A record longer than one record holds goes on in the CONTINUE records that follow it:
    // the body is their bodies joined.
    if (p + 4 <= data.size() && (data[p] | (data[p + 1] << 8)) == REC_CONTINUE) {
      joined.assign(b.p, b.p + b.n);
      while (p + 4 <= data.size() && (data[p] | (data[p + 1] << 8)) == REC_CONTINUE) {
        size_t k = data[p + 2] | (data[p + 3] << 8);
        if (p + 4 + k > data.size()) break;  // cut: the walk stops at it below
        joined.insert(joined.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 4),
                      data.begin() + static_cast<std::ptrdiff_t>(p + 4 + k));
        p += 4 + k;
      }
      b = Body{joined.data(), static_cast<int>(joined.size())};
    }
    if (step > 10) {
      int percent = static_cast<int>(p / static_cast<size_t>(step));
      if (percent != lastPercent) {
        lastPercent = percent;
        modelHost::setProgress(percent);
      }
    }
    if (type == REC_EOF) {
      ended = true;
      break;
    }
    if (type == REC_FILEPASS) {
      if (e != nullptr) e->setError(MERR_UNSUPPORTED_FORMAT, "Excel file is password-protected.");
      return;
    }
    record(type, b);
  }
  if (untranslated > 0) {
    char text[120];
    std::snprintf(text, sizeof text, "%d formula%s kept as %s stored result%s, the first in %s%d", untranslated,
                  untranslated == 1 ? "" : "s", untranslated == 1 ? "its" : "their", untranslated == 1 ? "" : "s",
                  columnName(firstUntranslated.getCol()).c_str(), firstUntranslated.getRow() + 1);
    MException::addWarning(e, MERR_FORMULA_NOT_TRANSLATED, text);
  }
  if (!ended)
    MException::addWarning(e, MERR_FILE_INCOMPLETE,
                           cut || p != data.size() ? "The file ends inside a record; what came before it was read."
                                                   : "The file ends without its end record; what came before it was read.");
}

}  // namespace

MAddress readExcelCellAddress(MStream* s) {
  int row = s->readUShort();
  int col = s->readUShort();
  return MAddress(row, col, 0);
}

MCell* readExcelCellFormat(MModel* m, MStream* s, const MAddress& at) {
  int xf = s->readUShort();
  if (at.getRow() > theMAXROW || at.getCol() > theMAXCOL) return nullptr;
  MCell* c = m->getOrCreateCell(&at, nullptr, 1);
  if (c == nullptr) return nullptr;
  c->setFormat(static_cast<uint16_t>(xf < m->formatTable.count ? xf : 0));
  c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  c->freeDisplayText();
  return c;
}

void readExcelFile(MModel* m, MStream* s, MException* error, const unsigned char* head) {
  if (m == nullptr || s == nullptr) return;
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  modelHost::setProgress(0);
  // The whole stream into memory: records are then read from bounded bodies.
  std::vector<uint8_t> data;
  s->seek(0);
  int total = s->getStreamLen();
  if (total > 0) {
    data.resize(static_cast<size_t>(total));
    int got = s->read(data.data(), total);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (s->isError()) {
    e->setError(s->getError(), nullptr);
    return;
  }
  int version = head != nullptr ? head[1] : (data.size() > 1 ? data[1] : 0);
  bool biff4 = version == 4;
  if (m->layerCount < 1) {
    e->setError(MERR_GENERAL, "The workbook has no layer to read the worksheet into.");
    return;
  }
  ExcelReader reader(m, e, biff4);
  {
    MWriteLocked guard(m->lock);
    reader.run(data);
    reader.resolveColours();
    MFormatTable& t = m->formatTable;
    if (t.count == 0) {
      t.entries[0].init();
      t.count = 1;
    }
    // Cells read before the file's formats may name formats it did not define.
    if (reader.hadCellsBeforeFormats()) {
      MRowStore& store = m->store;
      for (int r = store.rowTableLength(0) - 1; r >= 0; --r) {
        MCell* cells = store.rowFirstCell(r, 0);
        for (int c = store.rowCount(r, 0) - 1; c >= 0; --c)
          if (cells[c].getFormat() >= t.count) cells[c].setFormat(0);
      }
    }
    t.pinned = t.count;
    MAddress lastCell(0, 0, 0);
    m->getLastCell(&lastCell);
    // Rows and columns the file sized or hid stay inside the layer too.
    int rows = lastCell.getRow() + 1, cols = lastCell.getCol() + 1;
    if (reader.lastSizedRow() + 1 > rows) rows = reader.lastSizedRow() + 1;
    if (reader.lastSizedCol() + 1 > cols) cols = reader.lastSizedCol() + 1;
    m->setLayerSize(0, rows, cols, 0, nullptr, nullptr, nullptr, 1);
    MFont font;
    font.init("12.Helvetica");
    int index = m->addFont(&font, nullptr, 1);
    if (index >= 0) m->layers[0].font = index;
    m->fontTable.pinned = m->fontTable.count;
    m->formulaListDirty = 1;
  }
  if (e->getErrorCode() == 0) reader.defineNames();
  m->saveType = biff4 ? theEXCEL_SAVE_BIFF4 : theEXCEL_SAVE_BIFF3;
  modelHost::setProgress(100);
}

namespace {

void readExcel(MModel* model, MStream* stream, const unsigned char* head, int n, MException* error) {
  readExcelFile(model, stream, error, n >= 2 ? head : nullptr);
}

// Installed when the library loads: the sniffer's BIFF3/BIFF4 row opens with this reader.
struct InstallReader {
  InstallReader() { workbookFile::setReader(workbookFile::EXCEL_BIFF34, readExcel); }
} installedReader;

}  // namespace
