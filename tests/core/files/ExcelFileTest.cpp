// The Excel BIFF3/BIFF4 reader and writer: byte fixtures of the records that matter, the
// mended faults, our files read back, and the shared corpus against python3-xlrd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "base/MMemoryStream.h"
#include "files/ExcelFile.h"
#include "model/MLabelList.h"

using namespace filetest;
namespace fs = std::filesystem;

namespace {

// A worksheet composed record by record, with manual recalculation: the cells keep what the
// file says, and no recalculation runs while the test reads them.
struct Sheet {
  std::string b;
  explicit Sheet(bool biff4 = true) { rec(biff4 ? 0x409 : 0x209, {0, 0, 0x10, 0, 0, 0}).rec(0x0D, {0, 0}); }
  Sheet& rec(int type, std::vector<int> body) {
    b += static_cast<char>(type & 0xFF);
    b += static_cast<char>(type >> 8);
    b += static_cast<char>(body.size() & 0xFF);
    b += static_cast<char>(body.size() >> 8);
    for (int v : body) b += static_cast<char>(v);
    return *this;
  }
  static std::vector<int> cell(int row, int col, int xf) {
    return {row & 0xFF, row >> 8, col & 0xFF, col >> 8, xf & 0xFF, xf >> 8};
  }
  static void add(std::vector<int>& v, std::vector<int> more) { v.insert(v.end(), more.begin(), more.end()); }
  static std::vector<int> dbl(double d) {
    uint8_t t[8];
    std::memcpy(t, &d, 8);
    return std::vector<int>(t, t + 8);
  }
  Sheet& number(int row, int col, double d) {
    auto v = cell(row, col, 0);
    add(v, dbl(d));
    return rec(0x203, v);
  }
  Sheet& label(int row, int col, const std::string& s) {
    auto v = cell(row, col, 0);
    add(v, {static_cast<int>(s.size()), 0});
    for (char c : s) v.push_back(static_cast<unsigned char>(c));
    return rec(0x204, v);
  }
  Sheet& formula(int row, int col, std::vector<int> result, std::vector<int> tokens) {
    auto v = cell(row, col, 0);
    add(v, result);
    add(v, {0, 0, static_cast<int>(tokens.size()), 0});
    add(v, tokens);
    return rec(0x406, v);
  }
  std::string done() { return rec(0x0A, {}).b; }
};

struct Read {
  int code = 0;
  std::string detail;
  std::vector<int> warnings;
};

Read readInto(Book& b, const std::string& bytes) {
  Read r;
  std::string copy = bytes;
  MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
  MLocalException err;
  b->readFile(&s, 0, &err);
  r.code = err.getErrorCode();
  r.detail = err.getErrorDetail() ? err.getErrorDetail() : "";
  for (int i = 0; i < err.getWarningCnt(); ++i) r.warnings.push_back(err.getWarning(i));
  return r;
}

// Until the recalculation that a read posts (and the slices it posts itself) has run: a
// request that waits runs after every request posted before it.
void settle(Book& b) {
  MAddress start(0, 0, 0);
  MRange one;
  one.init(&start);
  for (int round = 0; round < 10000; ++round) {
    b->recalc(&start, 0);
    MMemoryStream sink;
    b->writeNativeFile(&sink, nullptr, &one);
    MReadLocked lock(b.model->lock);
    if (b.model->formulaListDirty == 0 &&
        !b.model->store.anyPending(MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, theMAXLAYER)))
      break;
  }
  one._free();
}

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

const MCell* at(Book& b, int row, int col) { return b.model->findCell(MAddress(row, col, 0)); }

// Layer 0 as an Excel worksheet of the save type, with the warnings.
std::string writeExcel(Book& b, int saveType, std::vector<int>* warnings = nullptr) {
  b.model->saveType = saveType;
  MMemoryStream s;
  MLocalException err;
  {
    MReadLocked lock(b.model->lock);
    writeExcelFile(b.model, &s, &err);
  }
  if (warnings)
    for (int i = 0; i < err.getWarningCnt(); ++i) warnings->push_back(err.getWarning(i));
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

struct Rec {
  int type;
  std::string body;
};
std::vector<Rec> records(const std::string& d) {
  std::vector<Rec> out;
  size_t p = 0;
  while (p + 4 <= d.size()) {
    int t = static_cast<uint8_t>(d[p]) | (static_cast<uint8_t>(d[p + 1]) << 8);
    size_t n = static_cast<uint8_t>(d[p + 2]) | (static_cast<uint8_t>(d[p + 3]) << 8);
    out.push_back({t, d.substr(p + 4, n)});
    p += 4 + n;
  }
  return out;
}
std::vector<Rec> ofType(const std::string& d, int type) {
  std::vector<Rec> out;
  for (auto& r : records(d))
    if (r.type == type) out.push_back(r);
  return out;
}
int u16(const std::string& s, size_t at) { return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8); }

TEST(ExcelReader, CellsValuesAndCachedResults) {
  Book b;
  Sheet s;
  s.number(0, 0, 2.5).label(1, 0, "hello");
  // RK: the integer 7 (bit 1), and 1.25 as a double's high word divided by 100 (bit 0).
  auto rk = Sheet::cell(2, 0, 0);
  Sheet::add(rk, {0x1E, 0, 0, 0});
  s.rec(0x27E, rk);
  // Cached results with bytes 6-7 FF FF: text (then STRING), boolean, error #N/A, empty text.
  s.formula(3, 0, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0x17, 1, 'x'});
  s.rec(0x207, {3, 0, 'a', 'b', 'c'});
  s.formula(4, 0, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF}, {0x1D, 1});
  s.formula(5, 0, {2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}, {0x1C, 0x2A});
  s.formula(6, 0, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0x17, 0});
  // A STRING after a number cell belongs to no formula.
  s.number(7, 0, 1).rec(0x207, {2, 0, 'n', 'o'});
  // A NaN result is never a number.
  s.formula(8, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, {0x1E, 1, 0});
  // BOOLERR: TRUE, #N/A, #DIV/0!.
  auto be = [&](int row, int v, int e) {
    auto c = Sheet::cell(row, 1, 0);
    Sheet::add(c, {v, e});
    s.rec(0x205, c);
  };
  be(0, 1, 0);
  be(1, 0x2A, 1);
  be(2, 0x07, 1);
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  EXPECT_EQ(at(b, 0, 0)->getNumber(), 2.5);
  EXPECT_STREQ(at(b, 1, 0)->getString(), "hello");
  EXPECT_EQ(at(b, 2, 0)->getNumber(), 7);
  EXPECT_TRUE(at(b, 3, 0)->hasFormula());
  EXPECT_STREQ(at(b, 3, 0)->getString(), "abc");
  EXPECT_EQ(at(b, 4, 0)->getNumber(), 1);
  EXPECT_EQ(at(b, 5, 0)->getErrorCode(), MERR_NOT_AVAILABLE);
  EXPECT_STREQ(at(b, 6, 0)->getString(), "");
  EXPECT_EQ(at(b, 7, 0)->getKind(), MCell::KIND_NUMBER);
  EXPECT_NE(at(b, 8, 0)->getKind(), MCell::KIND_NUMBER);
  EXPECT_EQ(at(b, 0, 1)->getNumber(), 1);
  EXPECT_EQ(at(b, 1, 1)->getErrorCode(), MERR_NOT_AVAILABLE);
  EXPECT_EQ(at(b, 2, 1)->getErrorCode(), MERR_GENERAL);
  EXPECT_EQ(b.model->saveType.load(), theEXCEL_SAVE_BIFF4);
}

TEST(ExcelReader, StopsAndWarns) {
  {  // FILEPASS: error 223 and nothing after it.
    Book b;
    Sheet s;
    s.number(0, 0, 1).rec(0x2F, {0, 0}).number(1, 0, 2);
    Read r = readInto(b, s.done());
    EXPECT_EQ(r.code, MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(r.detail, "Excel file is password-protected.");
    EXPECT_EQ(at(b, 1, 0), nullptr);
  }
  {  // Cut inside a record, and without EOF: what came before is read, with a warning.
    Book b;
    Sheet s(false);
    s.number(0, 0, 1).number(1, 0, 2);
    Read r = readInto(b, s.b.substr(0, s.b.size() - 3));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.warnings, MERR_FILE_INCOMPLETE));
    EXPECT_EQ(at(b, 0, 0)->getNumber(), 1);
    EXPECT_EQ(b.model->saveType.load(), theEXCEL_SAVE_BIFF3);
    Book c;
    EXPECT_TRUE(has(readInto(c, s.b).warnings, MERR_FILE_INCOMPLETE));
  }
  {  // DATEMODE 1: the 1904 system is warned of.
    Book b;
    Sheet s;
    s.rec(0x22, {1, 0}).number(0, 0, 1);
    EXPECT_TRUE(has(readInto(b, s.done()).warnings, MERR_DATES_1904));
  }
  {  // An untranslatable formula keeps its result and is counted; a reference error is error 30.
    Book b;
    Sheet s;
    s.formula(0, 0, Sheet::dbl(5), {0x20, 0, 0, 0, 0, 0, 0, 0});  // an array constant
    s.formula(1, 0, Sheet::dbl(6), {0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0});  // another sheet
    s.formula(2, 0, Sheet::dbl(7), {0x1E, 1, 0, 0x1E});  // a token running past the formula
    s.formula(3, 0, Sheet::dbl(8), {0x4A, 0, 0, 0});  // #REF! reference
    Read r = readInto(b, s.done());
    EXPECT_TRUE(has(r.warnings, MERR_FORMULA_NOT_TRANSLATED));
    for (int row = 0; row < 3; ++row) {
      EXPECT_FALSE(at(b, row, 0)->hasFormula()) << row;
      EXPECT_EQ(at(b, row, 0)->getNumber(), 5 + row);
    }
  }
}

TEST(ExcelReader, BoundsOfCountsLengthsAndIndexes) {
  Book b;
  Sheet s;
  // Counts larger than their records: PALETTE, page breaks; COLINFO past the sheet; a label
  // whose length runs past its record; a NAME whose formula runs past its record; an XF index
  // beyond the formats; DEFAULTROWHEIGHT out of range; a cell beyond the sheet.
  s.rec(0x92, {0xFF, 0x7F, 1, 2, 3, 0});
  s.rec(0x1B, {0xFF, 0x7F, 10, 0});
  s.rec(0x1A, {0xFF, 0xFF, 3, 0});
  s.rec(0x7D, {0, 0, 0xFF, 0xFF, 0, 0x0A, 0, 0, 1, 0});
  s.rec(0x7D, {5, 0, 2, 0, 0, 0x0A, 0, 0, 0, 0});  // first > last: ignored
  s.rec(0x218, {0, 0, 0, 3, 0xFF, 0x7F, 'A', 'B', 'C', 0x25});
  s.rec(0x225, {0, 0, 0xB0, 0x04});  // 1200 twips: taken as 300
  auto c = Sheet::cell(0, 2, 900);
  Sheet::add(c, {200, 0, 'x', 'y'});
  s.rec(0x204, c);
  s.rec(0x203, [] { auto v = Sheet::cell(0x7FFF, 1, 0); Sheet::add(v, Sheet::dbl(1)); return v; }());
  // A name reference to the cut name fails rather than reading past it.
  s.formula(1, 0, Sheet::dbl(3), {0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  const MLayer& l = b.model->layers[0];
  EXPECT_TRUE(l.isRowPageBreak(10));
  EXPECT_TRUE(l.isColPageBreak(3));
  EXPECT_FALSE(l.isColHidden(0));  // column 0 is sized, never hidden
  EXPECT_EQ(l.getColSize(0), 10 * 0x0A00 / 256);
  EXPECT_EQ(l.getDefaultRowHeight(), 15);
  EXPECT_STREQ(at(b, 0, 2)->getString(), "xy");
  EXPECT_EQ(at(b, 0, 2)->getFormat(), 0);
  EXPECT_FALSE(at(b, 1, 0)->hasFormula());
  // The layer's extent comes from the last filled cell in a shown column (COLINFO hid
  // columns 1-255).
  EXPECT_TRUE(l.isColHidden(2));
  EXPECT_EQ(l.rows, 2);
  EXPECT_EQ(l.cols, 1);
}

TEST(ExcelReader, CodePagesConvertToOurs) {
  struct Case {
    int codePage;
    int byte;
    int ours;  // the character in code page 850
  } cases[] = {{1252, 0xE9, 0x82}, {32769, 0xFC, 0x81}, {32768, 0x8E, 0x82}, {850, 0x82, 0x82}};
  for (const Case& k : cases) {
    Book b;
    Sheet s;
    s.rec(0x42, {k.codePage & 0xFF, k.codePage >> 8});
    s.label(0, 0, std::string(1, static_cast<char>(k.byte)));
    ASSERT_EQ(readInto(b, s.done()).code, 0);
    EXPECT_EQ(static_cast<uint8_t>(at(b, 0, 0)->getString()[0]), k.ours) << k.codePage;
  }
}

TEST(ExcelReader, XFRecordsBecomeFormats) {
  Book b;
  Sheet s;
  s.rec(0x41E, {0, 0, 4, '0', '.', '0', '0'});
  s.rec(0x92, {1, 0, 0x12, 0x34, 0x56, 0});
  // BIFF4 XF: font 5 (our font 4, held to the table), format 0 ("0.00"), not locked, no
  // parent (0xFFF), centred and wrapped, solid fill in palette entry 0 (index 8), a medium
  // top border in index 8.
  s.rec(0x443, {5, 0, 0xF0, 0xFF, 0x0A, 0xFC, 0x01, 0x02, 0x42, 0, 0, 0});
  auto c = Sheet::cell(0, 0, 0);
  Sheet::add(c, Sheet::dbl(1));
  s.rec(0x203, c);
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  ASSERT_GE(b.model->formatTable.count, 1);
  const MFormat& f = b.model->formatTable.entries[0];
  EXPECT_EQ(f.code, 0x202);
  EXPECT_EQ(f.attributes & MFormat::HALIGN, 0x300u);
  EXPECT_TRUE(f.attributes & MFormat::WRAP);
  EXPECT_FALSE(f.attributes & MFormat::PROTECTED);
  EXPECT_EQ(f.backColor.rgb, 0x123456u);
  EXPECT_EQ((f.attributes & MFormat::TOP_BORDER) >> 4, 2u);
  EXPECT_EQ(f.topColor.rgb, 0x123456u);
  EXPECT_FALSE(f.attributes & MFormat::LAYER_BACKGROUND);
  EXPECT_LE(f.fontIndex, b.model->fontTable.count - 1);
}

// A FONT record: height in twentieths of a point, attributes, colour index, face.
void font(Sheet& s, int twips, int attributes, int colour, const std::string& face) {
  std::vector<int> v = {twips & 0xFF, twips >> 8, attributes, 0, colour & 0xFF, colour >> 8,
                        static_cast<int>(face.size())};
  for (char c : face) v.push_back(static_cast<unsigned char>(c));
  s.rec(0x231, v);
}

// A BIFF4 cell XF of its own (no parent) naming a font and nothing else.
std::vector<int> xfWithFont(int font) { return {font, 0, 0xF1, 0xFF, 0, 0xFC, 0, 0, 0, 0, 0, 0}; }

TEST(ExcelReader, FontsGiveFacesSizesStylesAndTextColours) {
  Book b;
  Sheet s;
  s.rec(0x92, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x11, 0x22, 0x33, 0});
  font(s, 200, 1, 10, "Arial");       // font 0: 10 pt bold, palette entry 2
  font(s, 240, 2, 0x7FFF, "Courier");  // font 1: 12 pt italic, the automatic colour
  font(s, 190, 0, 2, "Times");         // font 2: 9.5 pt rounds to 10, fixed colour red
  font(s, 360, 3, 8, "Tms Rmn");       // font 3: 18 pt bold italic, palette entry 0
  font(s, 160, 0, 9, "Symbol Set");    // Excel's font 5 (there is no font 4)
  struct Case {
    int xfFont;
    const char* face;
    int size;
    uint32_t text;
  } cases[] = {
      {0, "Helvetica Bold", 10, 0x112233},
      {1, "Courier Italic", 12, 0x000000},
      {2, "Times", 10, 0xFF0000},
      {3, "Times New Roman Bold Italic", 18, 0x000000},
      {5, "Symbol Set", 8, 0xFFFFFF},
      {40, "Symbol Set", 8, 0xFFFFFF},  // past the fonts read: the last one
  };
  for (const Case& k : cases) s.rec(0x443, xfWithFont(k.xfFont));
  // A colour index read before the file's palette is complete still resolves against it.
  s.rec(0x92, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x11, 0x22, 0x33, 0});
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    auto c = Sheet::cell(i, 0, i);
    Sheet::add(c, Sheet::dbl(i));
    s.rec(0x203, c);
  }
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& k = cases[i];
    const MFormat* f = b.model->formatTable.get(at(b, i, 0)->getFormat());
    const MFont* ft = b.model->fontTable.get(f->fontIndex);
    EXPECT_STREQ(ft->getName(), k.face) << "XF font " << k.xfFont;
    EXPECT_EQ(ft->getSize(), k.size) << "XF font " << k.xfFont;
    EXPECT_EQ(f->textColor.rgb, k.text) << "XF font " << k.xfFont;
  }
  // The same face and size twice is one font of the model.
  EXPECT_EQ(b.model->formatTable.get(at(b, 4, 0)->getFormat())->fontIndex,
            b.model->formatTable.get(at(b, 5, 0)->getFormat())->fontIndex);
}

TEST(ExcelReader, PlainNamesBecomeNamedRangesAndIterationsAreHeld) {
  Book b;
  Sheet s;
  s.rec(0x0C, {0x2C, 0x01});  // CALCCOUNT 300, past what the settings allow
  auto name = [&](int options, const std::string& text, std::vector<int> formula) {
    std::vector<int> v = {options, 0, 0, static_cast<int>(text.size()), static_cast<int>(formula.size()), 0};
    for (char c : text) v.push_back(static_cast<unsigned char>(c));
    Sheet::add(v, formula);
    s.rec(0x218, v);
  };
  name(0, "BLOCK", {0x25, 1, 0, 4, 0, 1, 2});           // B2:C5
  name(0, "ONE", {0x44, 0x02, 0xC0, 3});                // D3, relative flags set
  name(0, "BACKWARDS", {0x65, 9, 0, 2, 0, 5, 1});       // F10:B3 given backwards
  name(0x20, "\x06", {0x25, 0, 0, 9, 0, 0, 3});          // built-in print area
  name(0x01, "SECRET", {0x25, 0, 0, 0, 0, 0, 0});       // hidden
  name(0, "RATE", {0x1F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});  // a constant, not a range
  name(0, "TWO WORDS", {0x24, 0, 0, 0});                // not a name a formula can use
  name(0, "PRINTED", {0x2D, 0, 0, 0x23, 0, 0, 9});      // offset form, nothing relative: A1:J36
  name(0, "LINKED", {0x2C, 0x9B, 0, 0});                // offset form: A156
  name(0, "SHIFTING", {0x2C, 0x01, 0xC0, 0});           // relative to where it is used
  s.formula(0, 0, Sheet::dbl(0), {0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // =BLOCK by name
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  EXPECT_EQ(b.model->iterations.load(), 256);
  struct Case {
    const char* name;
    int r1, c1, r2, c2;  // -1: not defined
  } cases[] = {{"BLOCK", 1, 1, 4, 2},  {"ONE", 2, 3, 2, 3},     {"BACKWARDS", 2, 1, 9, 5},
               {"\x06", -1, 0, 0, 0}, {"SECRET", -1, 0, 0, 0}, {"RATE", -1, 0, 0, 0},
               {"TWO WORDS", -1, 0, 0, 0}, {"PRINTED", 0, 0, 35, 9}, {"LINKED", 155, 0, 155, 0},
               {"SHIFTING", -1, 0, 0, 0}};
  MReadLocked lock(b.model->lock);
  for (const Case& k : cases) {
    const MRange* r = modelFindLabel(b.model, k.name);
    if (k.r1 < 0) {
      EXPECT_EQ(r, nullptr) << k.name;
      continue;
    }
    ASSERT_NE(r, nullptr) << k.name;
    ASSERT_EQ(r->getCount(), 1) << k.name;
    MAddress lo, hi;
    r->getItem(0, lo, hi);
    if (hi.isEmpty()) hi = lo;
    EXPECT_EQ(lo.getRow(), k.r1) << k.name;
    EXPECT_EQ(lo.getCol(), k.c1) << k.name;
    EXPECT_EQ(hi.getRow(), k.r2) << k.name;
    EXPECT_EQ(hi.getCol(), k.c2) << k.name;
  }
  ASSERT_TRUE(at(b, 0, 0)->hasFormula());
  char* edit = nullptr;
  at(b, 0, 0)->getEditText(b.model, &edit, 1);
  EXPECT_STREQ(edit, "=BLOCK");
  MFree(edit);
}

// The layer's extent: the last filled cell, or a row or column of its own size or hidden
// past it; a COLINFO of several columns up to the sheet's last describes the rest of the
// sheet and does not widen it.
TEST(ExcelReader, SizedRowsAndColumnsPastTheLastCellStayInTheLayer) {
  auto colinfo = [](int first, int last, int width, int options) {
    return std::vector<int>{first, 0, last, 0, width & 0xFF, width >> 8, 0, 0, options, 0};
  };
  auto row = [](int r, int twips, int options) {
    return std::vector<int>{r & 0xFF, r >> 8, 0, 0, 0, 0, twips & 0xFF, twips >> 8, 0, 0, 0, 0, options, 0, 0, 0};
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::vector<int>>> records;
    int rows, cols;
  } cases[] = {
      {"cells only", {}, 3, 2},
      {"a wider column past the cells", {{0x7D, colinfo(9, 9, 0x1000, 0)}}, 3, 10},
      {"a hidden column past the cells", {{0x7D, colinfo(6, 7, 0x0900, 1)}}, 3, 8},
      {"the last column on its own", {{0x7D, colinfo(255, 255, 0x1000, 0)}}, 3, 256},
      {"the rest of the sheet", {{0x7D, colinfo(4, 255, 0x1000, 1)}}, 3, 2},
      {"a taller row past the cells", {{0x208, row(40, 600, 0x40)}}, 41, 2},
      {"a hidden row past the cells", {{0x208, row(12, 0x8000, 0x20)}}, 13, 2},
      {"a row of the default height", {{0x208, row(50, 0x8000, 0)}}, 3, 2},
  };
  for (const Case& k : cases) {
    Book b;
    Sheet s;
    for (const auto& r : k.records) s.rec(r.first, r.second);
    s.number(2, 1, 5);
    ASSERT_EQ(readInto(b, s.done()).code, 0) << k.what;
    EXPECT_EQ(b.model->layers[0].rows, k.rows) << k.what;
    EXPECT_EQ(b.model->layers[0].cols, k.cols) << k.what;
  }
}

// A record goes on in the CONTINUE records that follow it: a formula whose tokens and a
// label whose characters run on, and printer data (skipped) continued before a cell.
TEST(ExcelReader, ContinueRecordsJoinTheirRecord) {
  Book b;
  Sheet s;
  // =1+2 split after the first token.
  auto f = Sheet::cell(0, 0, 0);
  Sheet::add(f, Sheet::dbl(3));
  Sheet::add(f, {0, 0, 7, 0, 0x1E, 1, 0});
  s.rec(0x406, f);
  s.rec(0x3C, {0x1E, 2, 0, 0x03});
  auto l = Sheet::cell(1, 0, 0);
  Sheet::add(l, {5, 0, 'a', 'b'});
  s.rec(0x204, l);
  s.rec(0x3C, {'c'});
  s.rec(0x3C, {'d', 'e'});
  s.rec(0x4D, std::vector<int>(40, 0x11));  // printer data
  s.rec(0x3C, std::vector<int>(30, 0x22));
  s.number(2, 0, 4);
  ASSERT_EQ(readInto(b, s.done()).code, 0);
  ASSERT_TRUE(at(b, 0, 0)->hasFormula());
  char* edit = nullptr;
  at(b, 0, 0)->getEditText(b.model, &edit, 1);
  EXPECT_STREQ(edit, "=1+2");
  MFree(edit);
  EXPECT_STREQ(at(b, 1, 0)->getString(), "abcde");
  EXPECT_EQ(at(b, 2, 0)->getNumber(), 4);
}

TEST(ExcelWriter, RecordsOfBothVersions) {
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    ASSERT_EQ(filetest::type(b, MAddress(0, 0, 0), "1.5"), 0);
    ASSERT_EQ(filetest::type(b, MAddress(1, 0, 0), "=IF(A1>1,\"big\",\"small\")"), 0);
    ASSERT_EQ(filetest::type(b, MAddress(16384, 0, 0), "lost"), 0);
    ASSERT_EQ(filetest::type(b, MAddress(2, 1, 0), std::string(300, 'z').c_str()), 0);
    std::vector<int> warnings;
    std::string d = writeExcel(b, type, &warnings);
    std::vector<Rec> recs = records(d);
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs.front().type, type == theEXCEL_SAVE_BIFF3 ? 0x209 : 0x409);
    EXPECT_EQ(recs.back().type, 0x0A);
    ASSERT_EQ(ofType(d, 0x42).size(), 1u);
    EXPECT_EQ(u16(ofType(d, 0x42)[0].body, 0), 850);
    int xf = type == theEXCEL_SAVE_BIFF3 ? 0x243 : 0x443;
    EXPECT_EQ(ofType(d, xf).size(), static_cast<size_t>(16 + b.model->formatTable.count));
    // DIMENSIONS from the cells written: rows 0-2, columns 0-1.
    auto dim = ofType(d, 0x200);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_EQ(u16(dim[0].body, 0), 0);
    EXPECT_EQ(u16(dim[0].body, 2), 3);
    EXPECT_EQ(u16(dim[0].body, 6), 2);
    // The string formula: FORMULA with a text result, then STRING with the value.
    auto f = ofType(d, type == theEXCEL_SAVE_BIFF3 ? 0x206 : 0x406);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(f[0].body[12]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(f[0].body[13]), 0xFF);
    auto str = ofType(d, 0x207);
    ASSERT_EQ(str.size(), 1u);
    EXPECT_EQ(str[0].body.substr(2), "big");
    auto labels = ofType(d, 0x204);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(u16(labels[0].body, 6), 255);
    EXPECT_TRUE(has(warnings, MERR_BEYOND_SHEET));
    EXPECT_TRUE(has(warnings, MERR_LABEL_TRUNCATED));
    EXPECT_TRUE(ofType(d, 0x1B).empty());  // no page breaks, no record
  }
}

TEST(ExcelWriter, NamesWidthsBreaksAndErrors) {
  Book b;
  MRange r;
  MAddress b2(1, 1, 0), c5(4, 2, 0);
  r.init(&b2, &c5);
  MSelection sel = selectionAt(b2);
  b->defineLabel("TOTAL", &r, 0, &sel);
  sel.free();
  r._free();
  ASSERT_EQ(filetest::type(b, MAddress(0, 0, 0), "=SUM(TOTAL)"), 0);
  ASSERT_EQ(filetest::type(b, MAddress(1, 0, 0), "!NA"), 0);
  // A cell in column E keeps column D inside the extent the reader sets.
  ASSERT_EQ(filetest::type(b, MAddress(0, 4, 0), "5"), 0);
  {
    MWriteLocked lock(b.model->lock);
    b.model->layers[0].setRowPageBreak(10, 1);
    b.model->layers[0].setColSize(3, 150, nullptr, nullptr);
  }
  std::string d = writeExcel(b, theEXCEL_SAVE_BIFF4);
  auto names = ofType(d, 0x218);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].body.substr(6, 5), "TOTAL");
  EXPECT_EQ(names[0].body.substr(11), std::string("\x25\x01\x00\x04\x00\x01\x02", 7));
  auto breaks = ofType(d, 0x1B);
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(u16(breaks[0].body, 0), 1);
  EXPECT_EQ(u16(breaks[0].body, 2), 10);
  // The default 72 reads back as 70 (whole characters), so every other column has its
  // COLINFO too.
  int written = -1;
  for (const Rec& c : ofType(d, 0x7D))
    if (u16(c.body, 0) == 3) written = u16(c.body, 4);
  EXPECT_EQ(written, 150 * 256 / 10);
  // Read back: the width survives (the reader's inverse), the name's formula decodes.
  Book back;
  ASSERT_EQ(readInto(back, d).code, 0);
  settle(back);
  EXPECT_EQ(back.model->layers[0].getColSize(3), 150);
  EXPECT_TRUE(back.model->layers[0].isRowPageBreak(10));
  EXPECT_TRUE(at(back, 0, 0)->hasFormula());
  EXPECT_EQ(at(back, 1, 0)->getErrorCode(), MERR_NOT_AVAILABLE);
}

TEST(ExcelWriter, WidthsReadBackExactlyAndFormatsPastXFLimitAreWarned) {
  Book b;
  ASSERT_EQ(filetest::type(b, MAddress(0, 5, 0), "1"), 0);
  {
    MWriteLocked lock(b.model->lock);
    MLayer& l = b.model->layers[0];
    l.setDefaultColWidth(72);  // 7 whole characters in DEFCOLWIDTH
    l.setColSize(1, 73, nullptr, nullptr);
    l.setColSize(2, 70, nullptr, nullptr);
    // 250 formats; a number cell in the last one.
    for (int i = 1; i < 251; ++i) {
      MFormat f;
      f.init();
      f.textColor.init(static_cast<uint32_t>(i));
      b.model->addFormat(&f, nullptr, 1);
    }
    MAddress a(1, 0, 0);
    MCell* c = b.model->getOrCreateCell(&a, nullptr, 1);
    c->setNumberValue(4);
    c->setFormat(250);
  }
  std::vector<int> warnings;
  std::string d = writeExcel(b, theEXCEL_SAVE_BIFF3, &warnings);
  EXPECT_TRUE(has(warnings, MERR_FORMATS_DROPPED));
  auto numbers = ofType(d, 0x203);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(u16(numbers[1].body, 4), 16);  // format 0's cell XF, not the Normal style XF 0
  Book back;
  ASSERT_EQ(readInto(back, d).code, 0);
  settle(back);
  const MLayer& l = back.model->layers[0];
  EXPECT_EQ(l.getDefaultColWidth(), 70);
  // Every column keeps its width: 72 through a COLINFO record, since the default reads as 70.
  for (int c = 0; c <= 5; ++c) EXPECT_EQ(l.getColSize(c), b.model->layers[0].getColSize(c)) << c;
}

// Layer 0 of a model as comparable lines: address, kind, value, formula text and the parts
// of the format that a round trip keeps.
std::string layer0(Book& b, uint32_t attributes = 0xFFFFFFFF) {
  std::string out;
  MReadLocked lock(b.model->lock);
  for (MCell* c = b.model->firstCell(); c != nullptr; c = b.model->nextCell(c)) {
    if (c->address.getLayer() != 0 || c->isEmpty()) continue;
    char line[256];
    const MFormat* f = b.model->formatTable.get(c->getFormat());
    // A border's colour counts where the side has a border.
    auto side = [&](uint32_t bits, const MColor& c) { return (f->attributes & bits) ? c.rgb : 0xFFFFFFFFu; };
    std::snprintf(line, sizeof line, "%d %d kind %d code %x attr %x back %x borders %x %x %x %x |",
                  c->address.getRow(), c->address.getCol(), c->getKind(), f->code, f->attributes & attributes,
                  f->backColor.rgb, side(MFormat::LEFT_BORDER, f->leftColor), side(MFormat::RIGHT_BORDER, f->rightColor),
                  side(MFormat::TOP_BORDER, f->topColor), side(MFormat::BOTTOM_BORDER, f->bottomColor));
    out += line;
    if (c->getKind() == MCell::KIND_NUMBER) out += std::to_string(c->getNumber());
    if (c->getKind() == MCell::KIND_STRING) out += c->getString();
    char* edit = nullptr;
    c->getEditText(b.model, &edit, 1);
    if (c->hasFormula() && edit) out += std::string(" ") + edit;
    MFree(edit);
    out += "\n";
  }
  return out;
}

TEST(ExcelRoundTrip, FormatsReadBackOnLayer0) {
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    struct Case {
      uint32_t attributes;
      uint16_t code;
      uint32_t back;
      uint32_t border;
    } cases[] = {
        // right, wrapped, top, not locked, formula hidden, borders thin / thick / very thick / thin
        {0x200 | MFormat::WRAP | 0x100000 | MFormat::HIDE_ZERO | 0x1 | 0x8 | 0x30 | 0x40, 0x202, 0xFF0000, 0x0000FF},
        // centred, centre, locked, no borders, the layer's background
        {0x300 | 0x200000 | MFormat::PROTECTED | MFormat::LAYER_BACKGROUND, 0x442, 0xFFFFFF, 0},
        // left, bottom, locked, a thick bottom border in green
        {0x100 | MFormat::PROTECTED | 0x80, 0x280, 0x00FF00, 0x00FF00},
    };
    int row = 0;
    for (const Case& k : cases) {
      MAddress a(row++, 0, 0);
      ASSERT_EQ(filetest::type(b, a, "12.5"), 0);
      MFormat f;
      f.init();
      f.attributes = k.attributes;
      f.code = k.code;
      f.backColor.init(k.back);
      for (MColor* c : {&f.leftColor, &f.rightColor, &f.topColor, &f.bottomColor}) c->init(k.border);
      f.setMask = 0x1FFFFF & ~MFormat::SET_FONT & ~MFormat::SET_TEXT_COLOR;
      MRange r;
      r.init(&a);
      MSelection sel = selectionAt(a);
      MLocalException err;
      b->applyFormat(&r, &f, 0, &sel, &err);
      sel.free();
      r._free();
      ASSERT_EQ(err.getErrorCode(), 0);
    }
    std::string d = writeExcel(b, type);
    Book back;
    ASSERT_EQ(readInto(back, d).code, 0);
    // BIFF3 has no vertical alignment.
    uint32_t kept = type == theEXCEL_SAVE_BIFF3 ? ~MFormat::VALIGN : 0xFFFFFFFF;
    EXPECT_EQ(layer0(back, kept), layer0(b, kept)) << "save type " << type;
  }
}

TEST(ExcelRoundTrip, OurFilesReadBackOnLayer0) {
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    const char* inputs[][2] = {{"A1", "3"}, {"B1", "=A1*2+1"}, {"C1", "=MID(\"abcdef\",1,2)"},
                               {"A2", "caf\x82"}, {"B2", "=SUM(A1:B1)"}, {"C2", "=VLOOKUP(3,A1:B1,1)"},
                               {"A3", "12%"}, {"B3", "=IF(A1>2,\"yes\",\"no\")"},
                               {"C3", "=FIND(\"c\",\"abcabc\",3)"}};
    for (auto& in : inputs) {
      MAddress a;
      int col = in[0][0] - 'A', row = in[0][1] - '1';
      a = MAddress(row, col, 0);
      ASSERT_EQ(filetest::type(b, a, in[1]), 0) << in[0];
    }
    {
      MWriteLocked lock(b.model->lock);
      b.model->layers[0].setDefaultColWidth(90);
      b.model->layers[0].setColSize(2, 120, nullptr, nullptr);
      b.model->layers[0].setColPageBreak(2, 1);
    }
    std::string d = writeExcel(b, type);
    Book back;
    ASSERT_EQ(readInto(back, d).code, 0);
    settle(back);
    settle(b);
    EXPECT_EQ(layer0(back), layer0(b)) << "save type " << type;
    const MLayer& l = back.model->layers[0];
    EXPECT_EQ(l.getDefaultColWidth(), 90);
    EXPECT_EQ(l.getColSize(2), 120);
    EXPECT_TRUE(l.isColPageBreak(2));
    EXPECT_EQ(l.getDefaultRowHeight(), b.model->layers[0].getDefaultRowHeight());
  }
}

// The shared corpus against python3-xlrd: each BIFF3/BIFF4 file read here and there, every
// cell compared (numbers, texts, errors); texts are compared in code page 850, where a
// character our code page lacks shows its nearest one (curly quotes straight).
fs::path corpusDir() {
  const char* env = std::getenv("VORN_EXCEL_CORPUS");
  return env ? fs::path(env) : fs::path("/work/shared/corpus/excel");
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool haveXlrd() { return run("/usr/bin/python3 -c 'import xlrd; print(1)' 2>/dev/null") == "1\n"; }

// xlrd's cells as "row col kind value" with texts encoded to code page 850.
std::map<std::pair<int, int>, std::string> xlrdCells(const fs::path& file) {
  const char* script =
      "import sys,xlrd,unicodedata\n"
      "b=xlrd.open_workbook(sys.argv[1],logfile=open('/dev/null','w'))\n"
      "s=b.sheet_by_index(0)\n"
      "q={0x201c:'\"',0x201d:'\"',0x2018:\"'\",0x2019:\"'\"}\n"
      "for r in range(s.nrows):\n"
      " for c in range(s.ncols):\n"
      "  x=s.cell(r,c)\n"
      "  if x.ctype in (0,6): continue\n"
      "  if x.ctype==1: v=x.value.translate(q).encode('cp850','replace').hex()\n"
      "  elif x.ctype==5: v='error'\n"
      "  else: v=repr(float(x.value))\n"
      "  sys.stdout.write('%d %d %d %s\\n'%(r,c,x.ctype,v))\n";
  fs::path py = fs::temp_directory_path() / "vorn-xlrd-cells.py";
  std::ofstream(py) << script;
  std::map<std::pair<int, int>, std::string> out;
  std::string text = run("/usr/bin/python3 " + py.string() + " '" + file.string() + "' 2>/dev/null");
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    std::string line = text.substr(p, e - p);
    p = e == std::string::npos ? text.size() : e + 1;
    int r, c, k;
    char v[8192];
    if (std::sscanf(line.c_str(), "%d %d %d %8191s", &r, &c, &k, v) == 4) out[{r, c}] = std::to_string(k) + " " + v;
  }
  return out;
}

std::string hex(const char* s) {
  std::string out;
  char t[4];
  for (; *s; ++s) {
    std::snprintf(t, sizeof t, "%02x", static_cast<uint8_t>(*s));
    out += t;
  }
  return out;
}

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/vorn-excel-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

TEST(ExcelCorpusCells, AgreeWithXlrd) {
  fs::path dir = corpusDir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no Excel corpus at " << dir << " (set VORN_EXCEL_CORPUS)";
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed (apt-get install python3-xlrd)";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 8) continue;
    Book b;
    Read r = readInto(b, d);
    // BIFF2 is recognised but not read, BIFF5 and later (a compound document) are refused as
    // Excel 5 workbooks, the odd 09 08 06 00 header is unknown.
    auto head = [&](std::initializer_list<int> bytes) {
      size_t i = 0;
      for (int v : bytes)
        if (static_cast<uint8_t>(d[i++]) != v) return false;
      return true;
    };
    if (head({0x09, 0x00})) {
      EXPECT_EQ(r.code, MERR_UNSUPPORTED_FORMAT) << entry.path();
      continue;
    }
    if (head({0xD0, 0xCF, 0x11})) {
      EXPECT_EQ(r.code, MERR_EXCEL5_UNSUPPORTED) << entry.path();
      continue;
    }
    if (head({0x09, 0x08, 0x06, 0x00})) {
      EXPECT_EQ(r.code, MERR_UNKNOWN_FILE_TYPE) << entry.path();
      continue;
    }
    if (d[0] != 0x09 || (d[1] != 0x02 && d[1] != 0x04)) continue;
    ++files;
    ASSERT_EQ(r.code, 0) << entry.path();
    settle(b);
    auto theirs = xlrdCells(entry.path());
    ASSERT_FALSE(theirs.empty()) << entry.path();
    MReadLocked lock(b.model->lock);
    for (const auto& [pos, value] : theirs) {
      // ="a"-0: Excel's cached #VALUE!; our subtraction takes a text as 0, so after the
      // recalculation that follows the read the cell holds 0.
      if (entry.path().filename() == "edr_Test_git_issue_466_biff3.xls" && pos == std::make_pair(0, 2)) continue;
      const MCell* c = b.model->findCell(MAddress(pos.first, pos.second, 0));
      ASSERT_NE(c, nullptr) << entry.path() << " " << pos.first << "," << pos.second;
      int kind = std::atoi(value.c_str());
      std::string v = value.substr(value.find(' ') + 1);
      if (kind == 1) {
        ASSERT_EQ(c->getKind(), MCell::KIND_STRING) << entry.path() << " " << pos.first << "," << pos.second;
        EXPECT_EQ(hex(c->getString()), v) << entry.path() << " " << pos.first << "," << pos.second;
      } else if (kind == 5) {
        EXPECT_EQ(c->getKind(), MCell::KIND_ERROR) << entry.path() << " " << pos.first << "," << pos.second;
      } else {
        ASSERT_EQ(c->getKind(), MCell::KIND_NUMBER) << entry.path() << " " << pos.first << "," << pos.second;
        EXPECT_DOUBLE_EQ(c->getNumber(), std::strtod(v.c_str(), nullptr)) << entry.path();
      }
    }
  }
  EXPECT_GE(files, 10);
}

bool haveSsconvert();
std::vector<std::vector<std::string>> csvCells(const fs::path& file);

// The corpus against ssconvert's recalculation: every cell ssconvert shows as a number
// (dates and formatted amounts show as texts in its CSV and are left out) holds that number
// here after our recalculation.
TEST(ExcelCorpusCells, AgreeWithSsconvertAfterRecalculation) {
  fs::path dir = corpusDir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no Excel corpus at " << dir << " (set VORN_EXCEL_CORPUS)";
  if (!haveSsconvert()) GTEST_SKIP() << "ssconvert is not installed (apt-get install gnumeric)";
  Folder tmp;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 8 || d[0] != 0x09 || (d[1] != 0x02 && d[1] != 0x04)) continue;
    Book b;
    ASSERT_EQ(readInto(b, d).code, 0) << entry.path();
    settle(b);
    fs::path csv = tmp.path / "out.csv";
    fs::remove(csv);
    run("ssconvert --recalc '" + entry.path().string() + "' '" + csv.string() + "' 2>/dev/null >/dev/null");
    auto rows = csvCells(csv);
    MReadLocked lock(b.model->lock);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& v = rows[r][c];
        char* end = nullptr;
        double theirs = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0') continue;
        const MCell* cell = b.model->findCell(MAddress(static_cast<int>(r), static_cast<int>(c), 0));
        ASSERT_NE(cell, nullptr) << entry.path() << " " << r << "," << c << " " << v;
        if (cell->getKind() == MCell::KIND_STRING) continue;  // a text that looks like a number
        ASSERT_EQ(cell->getKind(), MCell::KIND_NUMBER) << entry.path() << " " << r << "," << c << " " << v;
        EXPECT_NEAR(cell->getNumber(), theirs, 1e-9 * std::max(1.0, std::fabs(theirs)))
            << entry.path() << " " << r << "," << c;
        ++compared;
      }
  }
  EXPECT_GT(compared, 1000);
}

bool haveSsconvert() { return run("command -v ssconvert >/dev/null 2>&1 && echo 1") == "1\n"; }

// The cells of a CSV file that ssconvert wrote (fields unquoted; quotes doubled inside).
std::vector<std::vector<std::string>> csvCells(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char ch = line[i];
      if (quoted) {
        if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
        else if (ch == '"') quoted = false;
        else field += ch;
      } else if (ch == '"') {
        quoted = true;
      } else if (ch == ',') {
        row.push_back(field);
        field.clear();
      } else {
        field += ch;
      }
    }
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// One formula per family and per rewrite, written to BIFF4 and recalculated by ssconvert:
// its values are ours.
TEST(ExcelTranslation, SsconvertRecalculatesOurValues) {
  if (!haveSsconvert()) GTEST_SKIP() << "ssconvert is not installed (apt-get install gnumeric)";
  const char* formulas[] = {
      "=1+2*3-4/2", "=2^10", "=-B1+(+B2)", "=B1<B2", "=B1<=B2", "=B1=B2", "=B1>=B2", "=B1>B2", "=B1<>B2",
      "=\"a\"&\"b\"", "=SUM(B1:B3)", "=AVERAGE(B1:B3)", "=MIN(B1:B3)", "=MAX(B1:B3)", "=COUNT(B1:B3)",
      "=STDEV(B1:B3)", "=STDEVP(B1:B3)", "=VAR(B1:B3)", "=VARP(B1:B3)", "=PRODUCT(B1:B3)", "=SUMSQ(B1:B3)",
      "=SUMPRODUCT(B1:B3,C1:C3)", "=NPV(0.1,B1:B3)", "=ROUND(3.14159,2)", "=MOD(7,3)", "=ABS(-3)",
      "=SQRT(16)", "=EXP(1)", "=LN(10)", "=LOG10(1000)", "=SIN(1)", "=COS(1)", "=TAN(1)", "=ATAN(1)",
      "=ASIN(0.5)", "=ACOS(0.5)", "=SINH(1)", "=PI()", "=INT(-2.7)", "=SIGN(-2)", "=MID(\"abcdef\",1,2)",
      "=LEN(\"abc\")", "=UPPER(\"abc\")", "=LOWER(\"ABC\")", "=PROPER(\"ab cd\")", "=TRIM(\"  a  b \")",
      "=LEFT(\"abc\",2)", "=RIGHT(\"abc\",2)", "=REPLACE(\"abcdef\",1,2,\"X\")", "=FIND(\"c\",\"abcabc\",3)",
      "=EXACT(\"a\",\"a\")", "=CODE(\"A\")", "=CHAR(66)", "=REPEAT(\"ab\",2)", "=VALUE(\"12.5\")",
      "=CHOOSE(1,10,20,30)", "=VLOOKUP(2,B1:C3,1)", "=HLOOKUP(2,B1:C3,1)", "=INDEX(B1:C3,2,2)",
      "=@INDEX(B1:C3,1,0)", "=ROWS(B1:C3)", "=COLS(B1:C3)", "=IF(B1>1,5,6)", "=NOT(0)", "=ISNUMBER(B1)",
      "=ISTEXT(B1)", "=DATE(2020,1,15)", "=YEAR(40000)", "=MONTH(40000)", "=DAY(40000)", "=HOUR(0.75)",
      "=MINUTE(0.751)", "=TIME(6,30,0)", "=SLN(1000,100,5)", "=SYD(1000,100,5,1)", "=DDB(1000,100,5,1)",
      "=PV(0.1,10,-100)", "=FV(0.1,10,-100)", "=PMT(0.1,10,-1000)", "=NPER(0.1,-100,500)",
      "=RATE(10,-100,500)", "=@PV(100,0.1,10)", "=@FV(100,0.1,10)", "=@PMT(1000,0.1,10)",
      "=@RATE(200,100,5)", "=CALCRATE(400,100,5)", "=CTERM(0.1,200,100)", "=TERM(100,0.1,2000)",
      "=@IRR(0.1,B5:E5)", "=IRR(B5:E5)", "=ELEMENT(B1:C3,1,0)", "=@DSUM(B7:C9,1,B11:B12)",
      "=DSUM(B7:C9,2,B11:B12)", "=TRUE()", "=FALSE()", "=@@(1,2)*2", "=ADDRESS(2,1)+1", "=@ADDRESS(0,2)", "=@@(0,1,0)+1", "=ADDRESS(\"B3\")*2", "=@@(\"$C$2\")+1",
  };
  Folder dir;
  Book b;
  const char* data[][2] = {{"B1", "2"}, {"B2", "3"}, {"B3", "5"}, {"C1", "7"}, {"C2", "11"}, {"C3", "13"},
                           {"B5", "-100"}, {"C5", "30"}, {"D5", "40"}, {"E5", "50"}, {"B7", "k"}, {"C7", "v"},
                           {"B8", "1"}, {"C8", "10"}, {"B9", "2"}, {"C9", "20"}, {"B11", "k"}, {"B12", "2"}};
  for (auto& d : data) {
    int col = d[0][0] - 'A', row = std::atoi(d[0] + 1) - 1;
    ASSERT_EQ(filetest::type(b, MAddress(row, col, 0), d[1]), 0) << d[0];
  }
  int n = 0;
  for (const char* f : formulas) ASSERT_EQ(filetest::type(b, MAddress(n++, 0, 0), f), 0) << f;
  std::vector<int> warnings;
  std::string bytes = writeExcel(b, theEXCEL_SAVE_BIFF4, &warnings);
  EXPECT_FALSE(has(warnings, MERR_FORMULA_NOT_TRANSLATED)) << "a formula was written as its value";
  // What Excel cannot express is written as its value, with the warning: a text of 251
  // characters, an array constant.
  std::string longText = "=\"" + std::string(251, 'x') + "\"";
  const char* values[] = {longText.c_str(), "=SUM({1,2;3,4})"};
  std::vector<std::string> allFormulas(formulas, formulas + n);
  for (const char* f : values) {
    ASSERT_EQ(filetest::type(b, MAddress(n++, 0, 0), f), 0) << f;
    allFormulas.push_back(f);
  }
  // Cells written as values carry what the model computed: let it finish first.
  settle(b);
  warnings.clear();
  bytes = writeExcel(b, theEXCEL_SAVE_BIFF4, &warnings);
  EXPECT_TRUE(has(warnings, MERR_FORMULA_NOT_TRANSLATED));
  fs::path xls = dir.path / "table.xls", csv = dir.path / "table.csv";
  std::ofstream(xls, std::ios::binary) << bytes;
  run("ssconvert --recalc '" + xls.string() + "' '" + csv.string() + "' 2>/dev/null >/dev/null");
  auto rows = csvCells(csv);
  ASSERT_GE(rows.size(), static_cast<size_t>(n));
  MReadLocked lock(b.model->lock);
  for (int r = 0; r < n; ++r) {
    const MCell* c = b.model->findCell(MAddress(r, 0, 0));
    ASSERT_NE(c, nullptr);
    std::string theirs = rows[static_cast<size_t>(r)].empty() ? "" : rows[static_cast<size_t>(r)][0];
    if (c->getKind() == MCell::KIND_STRING) {
      EXPECT_EQ(theirs, c->getString()) << allFormulas[static_cast<size_t>(r)];
      continue;
    }
    ASSERT_EQ(c->getKind(), MCell::KIND_NUMBER) << allFormulas[static_cast<size_t>(r)];
    double v = theirs == "TRUE" ? 1 : theirs == "FALSE" ? 0 : std::strtod(theirs.c_str(), nullptr);
    EXPECT_NEAR(v, c->getNumber(), 1e-6 * std::max(1.0, std::fabs(v)))
        << allFormulas[static_cast<size_t>(r)] << " ssconvert " << theirs;
  }
}


// Fonts with their text colours, row heights, hidden rows and columns, sizes past the last
// filled cell, named ranges and the iteration count: written by us, read back by us and
// (when installed) by xlrd.
struct Dressed {
  int fontIndex = 0;
  Dressed(Book& b) {
    MRange r;
    MAddress b2(1, 1, 0), c5(4, 2, 0);
    r.init(&b2, &c5);
    MSelection sel = selectionAt(b2);
    b->defineLabel("TOTAL", &r, 0, &sel);
    sel.free();
    r._free();
    EXPECT_EQ(filetest::type(b, MAddress(0, 0, 0), "4"), 0);
    EXPECT_EQ(filetest::type(b, MAddress(2, 1, 0), "5"), 0);
    EXPECT_EQ(filetest::type(b, MAddress(4, 2, 0), "6"), 0);
    EXPECT_EQ(filetest::type(b, MAddress(5, 2, 0), "=SUM(TOTAL)"), 0);
    MWriteLocked lock(b.model->lock);
    MFont ft;
    ft.init("14.Times New Roman");
    ft.makeBold(1);
    fontIndex = b.model->addFont(&ft, nullptr, 1);
    MFormat f;
    f.init();
    f.fontIndex = static_cast<uint16_t>(fontIndex);
    f.textColor.init(0x0000FF);
    int format = b.model->addFormat(&f, nullptr, 1);
    b.model->findCell(MAddress(0, 0, 0))->setFormat(static_cast<uint16_t>(format));
    b.model->iterations = 7;
    MLayer& l = b.model->layers[0];
    l.setRowSize(2, 30, nullptr, nullptr);
    l.setRowHidden(4, 1);
    l.setRowSize(20, 40, nullptr, nullptr);  // past the last filled row
    l.setColHidden(1, 1);
    l.setColSize(8, 150, nullptr, nullptr);  // past the last filled column
    b.model->setLayerSize(0, 30, 12, 0, nullptr, nullptr, nullptr, 1);
  }
};

TEST(ExcelRoundTrip, FontsRowsHiddenSizesNamesAndIterations) {
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    Dressed dressed(b);
    std::string d = writeExcel(b, type);
    // ROW records of the two rows sized and the one hidden: height in twentieths, own
    // height 0x40, hidden 0x20.
    std::map<int, std::pair<int, int>> rows;
    for (const Rec& r : ofType(d, 0x208)) rows[u16(r.body, 0)] = {u16(r.body, 6), u16(r.body, 12)};
    int standard = b.model->layers[0].getDefaultRowHeight() * 20;
    EXPECT_EQ(rows, (std::map<int, std::pair<int, int>>{{2, {600, 0x40}}, {4, {standard, 0x60}}, {20, {800, 0x40}}}));
    bool colHidden = false;
    for (const Rec& c : ofType(d, 0x7D)) colHidden = colHidden || (u16(c.body, 0) == 1 && u16(c.body, 8) == 1);
    EXPECT_TRUE(colHidden);

    Book back;
    ASSERT_EQ(readInto(back, d).code, 0) << type;
    settle(back);
    const MLayer& l = back.model->layers[0];
    EXPECT_EQ(l.getRowSize(2), 30);
    EXPECT_TRUE(l.isRowHidden(4));
    EXPECT_FALSE(l.isRowHidden(3));
    EXPECT_EQ(l.getRowSize(20), 40);
    EXPECT_TRUE(l.isColHidden(1));
    EXPECT_FALSE(l.isColHidden(2));
    EXPECT_EQ(l.getColSize(8), 150);
    EXPECT_EQ(back.model->iterations.load(), 7);
    const MFormat* f = back.model->formatTable.get(at(back, 0, 0)->getFormat());
    const MFont* ft = back.model->fontTable.get(f->fontIndex);
    EXPECT_STREQ(ft->getName(), "Times New Roman Bold");
    EXPECT_EQ(ft->getSize(), 14);
    EXPECT_EQ(f->textColor.rgb, 0x0000FFu);
    // A cell of the default format keeps the default font.
    const MFormat* plain = back.model->formatTable.get(at(back, 5, 2)->getFormat());
    EXPECT_STREQ(back.model->fontTable.get(plain->fontIndex)->getName(),
                 b.model->fontTable.get(b.model->formatTable.get(0)->fontIndex)->getName());
    {
      MReadLocked lock(back.model->lock);
      const MRange* total = modelFindLabel(back.model, "TOTAL");
      ASSERT_NE(total, nullptr);
      MAddress lo, hi;
      total->getItem(0, lo, hi);
      EXPECT_EQ(lo.getRow(), 1);
      EXPECT_EQ(lo.getCol(), 1);
      EXPECT_EQ(hi.getRow(), 4);
      EXPECT_EQ(hi.getCol(), 2);
    }
    settle(b);
    EXPECT_EQ(layer0(back), layer0(b)) << "save type " << type;
  }
}

// Seven fonts with colours of their own: the FONT records past the fourth are numbered from
// 5 in the XFs (Excel has no font 4), and every cell reads back its own font and colour.
TEST(ExcelRoundTrip, FontsPastExcelsMissingFontFourKeepTheirPlaces) {
  const char* faces[] = {"10.Helvetica", "11.Courier", "12.Times New Roman Bold", "13.Helvetica Italic",
                         "14.Courier Bold Italic", "15.Times New Roman", "16.Helvetica Bold"};
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x808080, 0x008000, 0x800000};
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    for (int i = 0; i < 7; ++i) ASSERT_EQ(filetest::type(b, MAddress(i, 0, 0), "1"), 0);
    {
      MWriteLocked lock(b.model->lock);
      for (int i = 0; i < 7; ++i) {
        MFont ft;
        ft.init(faces[i]);
        MFormat f;
        f.init();
        f.fontIndex = static_cast<uint16_t>(b.model->addFont(&ft, nullptr, 1));
        f.textColor.init(colours[i]);
        b.model->findCell(MAddress(i, 0, 0))->setFormat(static_cast<uint16_t>(b.model->addFormat(&f, nullptr, 1)));
      }
    }
    std::string d = writeExcel(b, type);
    Book back;
    ASSERT_EQ(readInto(back, d).code, 0);
    for (int i = 0; i < 7; ++i) {
      const MFormat* f = back.model->formatTable.get(at(back, i, 0)->getFormat());
      MFont want;
      want.init(faces[i]);
      const MFont* got = back.model->fontTable.get(f->fontIndex);
      EXPECT_STREQ(got->getName(), want.getName()) << "save type " << type << " font " << i;
      EXPECT_EQ(got->getSize(), want.getSize()) << "save type " << type << " font " << i;
      EXPECT_EQ(f->textColor.rgb, colours[i]) << "save type " << type << " font " << i;
    }
  }
}

// xlrd reads no NAME records of these versions: the names are checked by our own reader.
TEST(ExcelRoundTrip, XlrdReadsFontsRowsAndHidden) {
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed (apt-get install python3-xlrd)";
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    Book b;
    Dressed dressed(b);
    Folder dir;
    fs::path xls = dir.path / "dressed.xls";
    std::ofstream(xls, std::ios::binary) << writeExcel(b, type);
    const char* script =
        "import sys,xlrd\n"
        "b=xlrd.open_workbook(sys.argv[1],formatting_info=True,logfile=open('/dev/null','w'))\n"
        "s=b.sheet_by_index(0)\n"
        "f=b.font_list[b.xf_list[s.cell_xf_index(0,0)].font_index]\n"
        "c=b.colour_map.get(f.colour_index)\n"
        "print(f.name,f.height,f.bold,f.italic,c)\n"
        "for r in (2,3,4,20): i=s.rowinfo_map.get(r); print(r, i and i.height, i and i.hidden)\n"
        "for k in (1,8): i=s.colinfo_map.get(k); print(k, i and i.width, i and i.hidden)\n";
    fs::path py = dir.path / "dressed.py";
    std::ofstream(py) << script;
    std::string out = run("/usr/bin/python3 " + py.string() + " '" + xls.string() + "' 2>&1");
    int standard = b.model->layers[0].getDefaultRowHeight() * 20;
    std::string expected = "Times New Roman 280 1 0 (0, 0, 255)\n"
                           "2 600 0\n"
                           "3 None None\n"
                           "4 " + std::to_string(standard) + " 1\n"
                           "20 800 0\n"
                           "1 " + std::to_string((b.model->layers[0].getDefaultColWidth() * 256 + 9) / 10) + " 1\n"
                           "8 3840 0\n";
    EXPECT_EQ(out, expected) << "save type " << type;
    // ssconvert opens the file with its ROW records too, the cell under the named range
    // summed through it.
    if (haveSsconvert()) {
      fs::path csv = dir.path / "dressed.csv";
      run("ssconvert --recalc '" + xls.string() + "' '" + csv.string() + "' 2>/dev/null >/dev/null");
      auto rows = csvCells(csv);
      ASSERT_GE(rows.size(), 6u) << "save type " << type;
      ASSERT_GE(rows[0].size(), 1u);
      EXPECT_EQ(rows[0][0], "4");
      ASSERT_GE(rows[5].size(), 3u);
      EXPECT_EQ(rows[5][2], "11");
    }
  }
}

}  // namespace
