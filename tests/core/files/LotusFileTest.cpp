// Lotus files: hand-made records for the readers, our files read back, and the corpus opened
// (and compared with an independent reader when one is installed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FileTestSupport.h"
#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "files/LotusFile.h"
#include "files/LotusFormula.h"
#include "model/MLabelList.h"
#include "formula/FormulaCode.h"

namespace fs = std::filesystem;
using namespace filetest;

namespace {

std::string u16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string dbl(double v) {
  uint8_t b[8];
  writeCodeDouble(b, v);
  return std::string(reinterpret_cast<char*>(b), 8);
}
std::string rec(int type, const std::string& body) { return u16(type) + u16(static_cast<int>(body.size())) + body; }
std::string wk1Cell(int type, int col, int row, const std::string& rest) {
  return rec(type, std::string(1, '\x02') + u16(col) + u16(row) + rest);
}

using Writer = void (*)(MModel*, MStream*, MException*);

std::string writeWith(Book& b, Writer w, MException* warnings = nullptr) {
  MMemoryStream s;
  MLocalException e;
  w(b.model, &s, &e);
  if (warnings != nullptr)
    for (int i = 0; i < e.getWarningCnt(); ++i) warnings->addWarning(e.getWarning(i), e.getWarningDetail(i));
  EXPECT_EQ(e.getErrorCode(), 0);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

bool hasWarning(const MException& e, int code) {
  for (int i = 0; i < e.getWarningCnt(); ++i)
    if (e.getWarning(i) == code) return true;
  return false;
}

// Waits until the model thread has handled everything posted so far (a waited request after
// them), so that the test reads the cells after the model's work.
void sync(Book& b) {
  MMemoryStream sink;
  b->writeNativeFile(&sink, nullptr, nullptr);
}

// Recalculates until no formula is pending, as wbdump --recalc does.
void settle(Book& b) {
  MAddress start(0, 0, 0);
  for (int round = 0; round < 1000; ++round) {
    b->recalc(&start, 0);
    sync(b);
    MReadLocked lock(b.model->lock);
    if (b.model->formulaListDirty == 0 &&
        !b.model->store.anyPending(MAddress(0, 0, 0), MAddress(theMAXROW, theMAXCOL, theMAXLAYER)))
      return;
  }
}

MCell* cell(Book& b, int row, int col, int layer = 0) { return b.model->findCell(MAddress(row, col, layer)); }

std::string formulaOf(Book& b, int row, int col, int layer = 0) {
  MAddress a(row, col, layer);
  char* t = b.model->getCellEditText(&a, 0);
  std::string s = t != nullptr ? t : "";
  MFree(t);
  return s;
}

}  // namespace

TEST(LotusWK1, ReaderRecords) {
  // A WKS file: rows masked to 11 bits; CALCMODE 0xFF is automatic; a cell beyond RANGE grows
  // the layer; a formula's NaN cache is no number and its STRING record is its text.
  std::string f = rec(0, u16(0x0404)) + rec(2, std::string(1, '\0')) + rec(6, u16(0) + u16(0) + u16(1) + u16(1)) +
                  rec(8, u16(3) + "\x05") +
                  wk1Cell(0x0E, 0, 2048, dbl(1.5)) + wk1Cell(0x0E, 6, 1, dbl(HUGE_VAL)) + wk1Cell(0x0D, 5, 40, u16(static_cast<uint16_t>(-7))) +
                  wk1Cell(0x0F, 1, 0, "'hello" + std::string(1, '\0')) +
                  wk1Cell(0x10, 2, 0, dbl(std::nan("")) + u16(4) + std::string("\x05\x02\x00\x03", 4)) +
                  wk1Cell(0x33, 2, 0, std::string("x") + '\0') +
                  wk1Cell(0x10, 3, 0, dbl(9) + u16(3) + "\x05\x02\x00") +  // no end opcode
                  rec(1, "");
  Book b;
  MLocalException warnings;
  ASSERT_EQ(readBytes(b, f, nullptr, &warnings), 0);
  sync(b);
  ASSERT_NE(cell(b, 0, 0), nullptr);
  EXPECT_EQ(cell(b, 0, 0)->getNumber(), 1.5);
  EXPECT_EQ(cell(b, 40, 5)->getNumber(), -7);
  // A stored infinity is no number: an error value, as the other readers show it.
  EXPECT_EQ(cell(b, 1, 6)->getKind(), MCell::KIND_ERROR);
  EXPECT_EQ(cell(b, 1, 6)->getErrorCode(), MERR_GENERAL);
  EXPECT_STREQ(cell(b, 0, 1)->getString(), "hello");
  EXPECT_TRUE(cell(b, 0, 2)->hasFormula());
  EXPECT_EQ(cell(b, 0, 2)->getKind(), MCell::KIND_STRING);
  EXPECT_STREQ(cell(b, 0, 2)->getString(), "x");
  // The untranslated formula keeps its value and is counted.
  EXPECT_FALSE(cell(b, 0, 3)->hasFormula());
  EXPECT_EQ(cell(b, 0, 3)->getNumber(), 9);
  EXPECT_TRUE(hasWarning(warnings, MERR_FORMULA_NOT_TRANSLATED));
  EXPECT_EQ(b.model->autoRecalc, 0);
  EXPECT_GE(b.model->layers[0].rows, 41);
  EXPECT_EQ(b.model->layers[0].getColSize(3), 50);
}

TEST(LotusWK1, CalcModeByteFFIsAutomatic) {
  Book b;
  b.model->autoRecalc = 0;
  ASSERT_EQ(readBytes(b, rec(0, u16(0x0406)) + rec(2, std::string(1, '\xFF')) + rec(1, "")), 0);
  sync(b);
  EXPECT_EQ(b.model->autoRecalc, 1);
}

TEST(LotusWK1, OurFileReadsBack) {
  Book b;
  type(b, MAddress(0, 0, 0), "12.5");
  type(b, MAddress(1, 0, 0), "'text");
  type(b, MAddress(2, 0, 0), "=A1*2+@SUM(A1:A2)");
  type(b, MAddress(3, 0, 0), "=@IF(A1>1,\"big\",\"small\")");
  type(b, MAddress(4, 0, 0), "=IF(A1,2)");  // no WK1 form: written as its value
  type(b, MAddress(5, 0, 0), std::string(300, 'y').c_str());
  b.model->addLayer(-1, nullptr, nullptr, nullptr);
  type(b, MAddress(0, 0, 1), "1");  // layer 1 is not written
  b.model->layers[0].setColSize(2, 5, nullptr, nullptr);  // under one character: written as 1
  b.model->layers[0].setColSize(3, 120, nullptr, nullptr);
  settle(b);
  MLocalException warnings;
  std::string file = writeWith(b, lotus::writeWK1File, &warnings);
  EXPECT_TRUE(hasWarning(warnings, MERR_FORMULA_NOT_TRANSLATED));
  EXPECT_TRUE(hasWarning(warnings, MERR_BEYOND_SHEET));
  EXPECT_TRUE(hasWarning(warnings, MERR_LABEL_TRUNCATED));
  // BOF, then the RANGE record.
  EXPECT_EQ(file.substr(0, 6), rec(0, u16(0x0406)));
  EXPECT_EQ(file.substr(6, 2), u16(6));

  Book c;
  ASSERT_EQ(readBytes(c, file), 0);
  sync(c);
  EXPECT_EQ(cell(c, 0, 0)->getNumber(), 12.5);
  EXPECT_STREQ(cell(c, 1, 0)->getString(), "text");
  EXPECT_EQ(formulaOf(c, 2, 0), formulaOf(b, 2, 0));
  EXPECT_EQ(formulaOf(c, 3, 0), formulaOf(b, 3, 0));
  EXPECT_STREQ(cell(c, 3, 0)->getString(), "big");
  EXPECT_FALSE(cell(c, 4, 0)->hasFormula());
  EXPECT_EQ(cell(c, 4, 0)->getNumber(), cell(b, 4, 0)->getNumber());
  EXPECT_EQ(std::strlen(cell(c, 5, 0)->getString()), 238u);  // 239 with the prefix
  EXPECT_EQ(cell(c, 0, 0, 1), nullptr);
  EXPECT_EQ(c.model->layers[0].getColSize(2), 10);
  EXPECT_EQ(c.model->layers[0].getColSize(3), 120);
}

TEST(LotusWK3, OurFileReadsBackWithLayersNamesAndWidths) {
  Book b;
  b.model->addLayer(-1, nullptr, nullptr, nullptr);
  b.model->addLayer(-1, nullptr, nullptr, nullptr);
  type(b, MAddress(0, 0, 0), "3");
  type(b, MAddress(1, 1, 1), "=[A]A1*2");
  type(b, MAddress(2, 1, 1), "=@CHAR(65)&\"b\"");
  type(b, MAddress(0, 2, 2), "'right");
  type(b, MAddress(3, 3, 2), "=SUM(B2:B3,1)");
  {
    MRange r;
    MAddress lo(0, 0, 0), hi(2, 1, 0);
    r.set(&lo, &hi);
    b.model->defineLabel("ANAMELONGERTHANFIFTEEN", &r, -1, nullptr, nullptr);
    r._free();
  }
  b.model->layers[1].setColSize(4, 150, nullptr, nullptr);
  b.model->layers[2].setColHidden(5, 1);
  b.model->calcMode = 1;
  settle(b);
  MLocalException warnings;
  std::string file = writeWith(b, lotus::writeWK3File, &warnings);
  EXPECT_TRUE(hasWarning(warnings, MERR_LABEL_TRUNCATED));  // the long name
  EXPECT_TRUE(hasWarning(warnings, MERR_NO_FM3_FILE));      // no file name, no companion

  Book c;
  MLocalException read;
  ASSERT_EQ(readBytes(c, file, nullptr, &read), 0);
  sync(c);
  EXPECT_GE(c.model->layerCount, 3);
  EXPECT_EQ(cell(c, 0, 0)->getNumber(), 3);
  for (auto [r, col, l] : {std::tuple{1, 1, 1}, {2, 1, 1}}) EXPECT_EQ(formulaOf(c, r, col, l), formulaOf(b, r, col, l));
  // SUM( shares its Lotus opcode with @SUM(, whose spelling comes back.
  EXPECT_EQ(formulaOf(c, 3, 3, 2), "=@SUM(B2:B3,1)");
  EXPECT_EQ(cell(c, 1, 1, 1)->getNumber(), 6);  // the cached value came along
  EXPECT_STREQ(cell(c, 2, 1, 1)->getString(), "Ab");
  EXPECT_STREQ(cell(c, 0, 2, 2)->getString(), "right");
  EXPECT_EQ(c.model->layers[1].getColSize(4), 150);
  EXPECT_TRUE(c.model->layers[2].isColHidden(5));
  EXPECT_EQ(c.model->calcMode, 1);
  ASSERT_NE(c.model->labels, nullptr);
  EXPECT_NE(c.model->labels->getRange("ANAMELONGERTHAN"), nullptr);
}

namespace {

std::string u32s(uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)) + u16(static_cast<int>(v >> 16)); }
std::string wk3Address(int row, int layer, int col) { return u16(row) + static_cast<char>(layer) + static_cast<char>(col); }
std::string wk3Bof(int lastLayer) {
  return rec(0, u16(0x1000) + u16(4) + wk3Address(0, 0, 0) + wk3Address(0, lastLayer, 0) + std::string(14, '\0'));
}

}  // namespace

TEST(LotusWK3, FormatRecordsStylesAndFontDefinitions) {
  std::string font = u16(1) + u16(0) + u16(0) + u16(0) + u16(20) + std::string(6, '\0') + "\x05" +
                     std::string(2, '\0') + std::string("Courier\0", 8) + u16(140);
  std::string style = u16(0) + u16(7) + std::string(16, '\0') + u16(303) + std::string(2, '\0') +
                      std::string(5, '\0') + "\x03" + u32s(0xFF0000) + u32s(0) + u32s(0xFFFFFFFF) +
                      u32s(0xFFFFFFFF) + u32s(0) + u32s(0xFFFFFFFF) + u32s(0) + u32s(0xFFFFFFFF) +
                      std::string(1, '\0') + u16(5) + "\x20" + std::string(2, '\0') + std::string(1, '\0');
  std::string cells;
  for (int c = 0; c < 7; ++c) cells += rec(0x17, wk3Address(0, 0, c) + std::string(10, '\0'));
  // Fixed, 2 decimals, repeated 4 more times; then the style reference of style 7.
  std::string formats = rec(0x13, std::string("\x00\x00", 2) + u16(0) + std::string("\x02\x00\x00\x80\x04", 5) +
                                      std::string("\x00\x00\xC0\x41", 4));
  std::string f = wk3Bof(0) + rec(0x1B, u16(3)) + rec(0x1B, font) + rec(0x1B, style) + cells + formats + rec(1, "");
  Book b;
  MLocalException warnings;
  ASSERT_EQ(readBytes(b, f, nullptr, &warnings), 0);
  sync(b);
  EXPECT_FALSE(hasWarning(warnings, MERR_NO_FM3_FILE)) << "a file with styles has no companion";
  for (int c = 0; c < 5; ++c) EXPECT_EQ(b.model->formatTable.get(cell(b, 0, c)->getFormat())->code, 0x202) << c;
  const MFormat* styled = b.model->formatTable.get(cell(b, 0, 5)->getFormat());
  EXPECT_EQ(styled->code, 0x402);
  EXPECT_EQ((styled->attributes & MFormat::HALIGN) >> 8, 2u);
  EXPECT_EQ(styled->textColor.rgb, 0xFF0000u);
  EXPECT_EQ(styled->attributes & MFormat::LEFT_BORDER, 1u);
  EXPECT_EQ(styled->attributes & MFormat::RIGHT_BORDER, 0u);
  EXPECT_NE(styled->attributes & MFormat::PROTECTED, 0u);
  const MFont* ft = b.model->fontTable.get(styled->fontIndex);
  EXPECT_EQ(ft->getSize(), 14);
  EXPECT_NE(std::string(ft->getName()).find("Courier"), std::string::npos);
  EXPECT_TRUE(ft->isBold());
  EXPECT_EQ(cell(b, 0, 6)->getFormat(), 0) << "the format record ended before this cell";
}

TEST(LotusWK3, SheetsAndTheirNames) {
  std::string names;
  for (const char* n : {"Alpha", "Beta", "Gamma"}) names += rec(0x1B, u16(14000) + u16(0) + n + std::string(1, '\0'));
  std::string f = wk3Bof(2) + names + rec(0x17, wk3Address(4, 2, 1) + std::string(10, '\0')) + rec(1, "");
  Book b;
  ASSERT_EQ(readBytes(b, f), 0);
  sync(b);
  ASSERT_GE(b.model->layerCount, 3);
  const char* want[] = {"Alpha", "Beta", "Gamma"};
  for (int l = 0; l < 3; ++l) {
    char* name = b.model->getLayerName(l);
    EXPECT_STREQ(name, want[l]);
    MFree(name);
  }
  EXPECT_NE(cell(b, 4, 1, 2), nullptr);
}

TEST(LotusWK3, EmptyModelBofAndFm3FontSlots) {
  Book b;
  std::string file = writeWith(b, lotus::writeWK3File);
  // First address: row 0x7FFF, layer and column 0xFF; last address zeros.
  EXPECT_EQ(file.substr(8, 8), u16(0x7FFF) + std::string("\xFF\xFF", 2) + u16(0) + std::string(2, '\0'));
  MMemoryStream fm3;
  lotus::writeFM3Records(b.model, &fm3);
  std::string bytes(fm3.getBuffer(), static_cast<size_t>(fm3.getStreamLen()));
  std::vector<std::string> faces;
  size_t at = 0;
  std::string sizes;
  while (at + 4 <= bytes.size()) {
    int type = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    int length = static_cast<unsigned char>(bytes[at + 2]) | (static_cast<unsigned char>(bytes[at + 3]) << 8);
    if (type == 174) faces.push_back(bytes.substr(at + 5, static_cast<size_t>(length) - 2));
    if (type == 175) sizes = bytes.substr(at + 4, static_cast<size_t>(length));
    at += 4 + static_cast<size_t>(length);
  }
  ASSERT_EQ(faces.size(), 8u);
  ASSERT_EQ(sizes.size(), 16u);
  int u = std::min(static_cast<int>(b.model->fontTable.count), 8);
  for (int slot = 0; slot < 8; ++slot) {
    // Every slot below the model's font count holds that font (the last one too).
    std::string want = slot < u ? b.model->fontTable.get(slot)->getName() : "Helvetica";
    int size = slot < u ? b.model->fontTable.get(slot)->getSize() : 12;
    EXPECT_EQ(faces[static_cast<size_t>(slot)], want.substr(0, 15)) << slot;
    EXPECT_EQ(sizes.substr(static_cast<size_t>(slot) * 2, 2), u16(size)) << slot;
  }
}

TEST(LotusWK4, FormatRecordLimits) {
  // Row records past the layer's rows are skipped; repeats stop at the last column; font names
  // are cut to 15 characters and a 17th name record is ignored.
  Book b;
  {
    MWriteLocked lock(b.model->lock);
    b.model->setLayerSize(0, 10, 6, -1, nullptr, nullptr, nullptr, 1);
  }
  std::string names;
  names += rec(174, std::string("\x00", 1) + "AVeryLongFaceNameIndeed" + std::string(1, '\0'));
  for (int i = 1; i < 17; ++i) names += rec(174, std::string(1, static_cast<char>(i)) + "Times" + std::string(1, '\0'));
  std::string f = names + rec(177, u16(11) + u16(12) + std::string(12, '\0')) + rec(195, u16(0) + std::string(32, '\0')) +
                  rec(197, u16(3) + std::string("\x0f\x00\x08\x04\x00\x00\x09", 7)) +
                  rec(197, u16(10) + std::string("\x0f\x00\x00\x04\x00\x00\x00", 7)) +
                  rec(1, "");
  MMemoryStream s(f.data(), static_cast<int>(f.size()));
  MLocalException e;
  lotus::readWK4Formats(b.model, &s, &e);
  sync(b);
  EXPECT_EQ(e.getErrorCode(), 0);
  MReadLocked lock(b.model->lock);
  EXPECT_EQ(b.model->layers[0].rows, 10);
  EXPECT_EQ(b.model->layers[0].cols, 6);
  for (int c = 0; c < 6; ++c) {
    ASSERT_NE(cell(b, 3, c), nullptr) << c;
    const MFormat* fmt = b.model->formatTable.get(cell(b, 3, c)->getFormat());
    EXPECT_EQ(fmt->textColor.rgb, 0xFF0000u) << c;
    EXPECT_STREQ(b.model->fontTable.get(fmt->fontIndex)->getName(), "AVeryLongFaceNa Bold") << c;
  }
  EXPECT_EQ(b.model->findCell(MAddress(3, 6, 0)), nullptr);
  EXPECT_EQ(b.model->findCell(MAddress(10, 0, 0)), nullptr);
  EXPECT_EQ(b.model->layers[0].getRowSize(3), 15);
}

TEST(LotusWK3, PasswordStopsTheRead) {
  std::string f = rec(0, u16(0x1000) + u16(4) + std::string(22, '\0')) + rec(2, "xx") + rec(1, "");
  Book b;
  std::string detail;
  EXPECT_EQ(readBytes(b, f, &detail), MERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(detail, lotus::theLOTUS_PASSWORD_TEXT);
}

TEST(LotusWK3, CalculationOrderBothWays) {
  for (int mode : {0, 1, 2, 3}) {
    Book b;
    b.model->calcMode = mode;
    b.model->iterations = mode == 3 ? 5 : 1;
    std::string file = writeWith(b, lotus::writeWK3File);
    Book c;
    ASSERT_EQ(readBytes(c, file), 0);
  sync(c);
    EXPECT_EQ(c.model->calcMode, mode);
  }
}

TEST(LotusWK4, OurFileReadsBackWithFontsAndColours) {
  Book b;
  type(b, MAddress(0, 0, 0), "1");
  type(b, MAddress(0, 3, 0), "=A1+1");
  type(b, MAddress(2, 1, 0), "'x");
  {
    MFormat f = *b.model->formatTable.get(cell(b, 0, 0)->getFormat());
    f.textColor.rgb = 0xFF0000;
    f.backColor.rgb = 0x7F7F7F;
    f.attributes &= ~MFormat::LAYER_BACKGROUND;
    f.attributes |= 0x1;  // left border
    MWriteLocked lock(b.model->lock);
    cell(b, 0, 0)->setFormat(static_cast<uint16_t>(b.model->addFormat(&f, nullptr, 1)));
  }
  MLocalException warnings;
  std::string file = writeWith(b, lotus::writeWK4File, &warnings);
  // The trailer block: 264 bytes at a multiple of 4, its own position at offsets 47 and 256.
  ASSERT_GE(file.size(), 264u);
  size_t block = file.size() - 264;
  EXPECT_EQ(block % 4, 0u);
  EXPECT_EQ(get32(file, block + 47), block);
  EXPECT_EQ(get32(file, block + 256), block);
  uint32_t W = get32(file, block + 110);
  EXPECT_EQ(get32(file, block + 182), W);
  EXPECT_EQ(file.substr(W, 2), u16(0));
  EXPECT_EQ(file.substr(W + 4, 2), u16(0x8007));

  Book c;
  ASSERT_EQ(readBytes(c, file), 0);
  sync(c);
  EXPECT_EQ(formulaOf(c, 0, 3), formulaOf(b, 0, 3));
  const MFormat* f = c.model->formatTable.get(cell(c, 0, 0)->getFormat());
  EXPECT_EQ(f->textColor.rgb, 0xFF0000u);
  EXPECT_EQ(f->backColor.rgb, 0x7F7F7Fu);  // grey stays grey
  EXPECT_EQ(f->attributes & MFormat::LEFT_BORDER, 1u);
  // Positions without a cell get no format of their own.
  EXPECT_TRUE(cell(c, 0, 1) == nullptr || cell(c, 0, 1)->getFormat() == cell(c, 2, 1)->getFormat());
}

TEST(Lotus1001, MadeUpFiles) {
  auto cellRec = [](int type, int col, int row, int word, const std::string& rest) {
    return rec(type, std::string(1, static_cast<char>(col)) + '\0' + u16(row) + u16(word) + rest);
  };
  std::string style = rec(0xCE, std::string("\x1A\x60\x40\x30", 4) + std::string(4, '\0')) +
                      rec(0xCE, std::string("\x23\x00\x00\x00", 4) + std::string(4, '\0'));
  std::string f = rec(0, u16(0x1001)) + style + rec(0xCA, "") + cellRec(0x0E, 7, 99, 8, dbl(4)) + rec(0xCB, "") +
                  rec(0xCC, "First") + rec(0xD6, u16(3) + u16(0x80F0)) + rec(0xCA, "") +
                  cellRec(0x0F, 0, 0, 16, std::string("\0hi\0", 4)) + cellRec(0x0D, 1, 0xFFFF, 8, u16(5)) +
                  rec(0xCA, "") +
                  cellRec(0x10, 0, 1, 8, dbl(2) + u16(0) + u16(4) + u16(4) + std::string("\x05\x02\x00\x03", 4)) +
                  cellRec(0x10, 0, 2, 8, dbl(7) + u16(0) + u16(2) + u16(2) + std::string("\xF0\x03", 2));
  Book b;
  MLocalException warnings;
  ASSERT_EQ(readBytes(b, f, nullptr, &warnings), 0);
  sync(b);
  EXPECT_EQ(b.model->layerCount, 3);  // layers 0-2, none added beyond
  EXPECT_EQ(cell(b, 99, 7)->getNumber(), 4);
  EXPECT_EQ(b.model->layers[0].rows, 100);
  EXPECT_EQ(b.model->layers[0].cols, 8);
  EXPECT_EQ(b.model->layers[0].getRowSize(3), 12);
  char* name = b.model->getLayerName(0);
  EXPECT_STREQ(name, "First");
  MFree(name);
  EXPECT_STREQ(cell(b, 0, 0, 1)->getString(), "hi");
  EXPECT_EQ(b.model->findCell(MAddress(32767, 1, 1)), nullptr);  // a negative row is skipped
  EXPECT_EQ(formulaOf(b, 1, 0, 2), "=2");
  EXPECT_EQ(cell(b, 2, 0, 2)->getNumber(), 7);
  EXPECT_FALSE(cell(b, 2, 0, 2)->hasFormula());
  EXPECT_TRUE(hasWarning(warnings, MERR_FORMULA_NOT_TRANSLATED));
  // The styles replaced the formats: fixed with decimals 10 reads 0; scientific 3.
  EXPECT_EQ(b.model->formatTable.get(0)->code, 0x200);
  EXPECT_EQ(b.model->formatTable.get(1)->code, 0x243);
  EXPECT_EQ(cell(b, 0, 0, 1)->getFormat(), 1);
  // Short and truncated files read without harm.
  for (size_t cut : {size_t{3}, size_t{10}, f.size() / 2, f.size() - 1}) {
    Book t;
    readBytes(t, f.substr(0, cut));
    sync(t);
  }
}

TEST(LotusFM3, CompanionName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/BOOK.WK3", "/a/BOOK.FM3"}, {"/a/book.wk3", "/a/book.fm3"}, {"/a.b/book", "/a.b/book.FM3"}, {"x.W", "x.FM3"}};
  for (auto [in, want] : cases) {
    char out[64];
    lotus::fm3Name(in, out, sizeof out);
    EXPECT_STREQ(out, want) << in;
  }
}

TEST(LotusFM3, WrittenBesideTheWorkbookAndReadBack) {
  fs::path dir = fs::temp_directory_path() / ("lotusfm3." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string name = (dir / "book.wk3").string();
  Book b;
  type(b, MAddress(0, 0, 0), "5");
  MFont big;
  big.init("20.Times");
  int fi = b.model->addFont(&big, nullptr, 0);
  {
    MFormat f = *b.model->formatTable.get(0);
    f.fontIndex = static_cast<uint16_t>(fi);
    MWriteLocked lock(b.model->lock);
    cell(b, 0, 0)->setFormat(static_cast<uint16_t>(b.model->addFormat(&f, nullptr, 1)));
  }
  b->setFileName(name.c_str(), 0);
  b.model->saveType = 2;
  MLocalException e;
  b->saveFile(&e, nullptr);
  ASSERT_EQ(e.getErrorCode(), 0);
  EXPECT_TRUE(fs::exists(dir / "book.fm3"));
  Book c;
  MLocalException r;
  c->openFile(name.c_str(), &r);
  sync(c);
  EXPECT_EQ(r.getErrorCode(), 0);
  EXPECT_FALSE(hasWarning(r, MERR_NO_FM3_FILE));
  const MFormat* f = c.model->formatTable.get(cell(c, 0, 0)->getFormat());
  const MFont* font = c.model->fontTable.get(f->fontIndex);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->getSize(), 20);
  EXPECT_STREQ(font->getName(), "Times");
  fs::remove_all(dir);
}

namespace {

fs::path corpusDir() {
  const char* env = std::getenv("VORN_LOTUS_CORPUS");
  return env ? fs::path(env) : fs::path("/work/shared/corpus/lotus");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A CSV line split by an independent reader's rules (quotes, doubled quotes).
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (ch == '"') quoted = false;
      else field += ch;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (ch == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else if (ch != '\r') {
      field += ch;
    }
  }
  if (!field.empty()) rows.back().push_back(field);
  return rows;
}

}  // namespace

TEST(LotusCorpus, EveryFileOpensSafely) {
  fs::path dir = corpusDir();
  if (!fs::exists(dir)) GTEST_SKIP() << "no Lotus corpus at " << dir;
  int opened = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string ext = lower(entry.path().extension().string());
    std::string bytes = slurp(entry.path());
    Book b;
    int code = readBytes(b, bytes);
    sync(b);
    if (ext == ".123" || ext == ".fm3") {
      EXPECT_NE(code, 0) << entry.path();
    } else if (ext == ".wks" && bytes.size() > 1 && static_cast<unsigned char>(bytes[0]) == 0xFF) {
      EXPECT_EQ(code, MERR_UNSUPPORTED_FORMAT) << entry.path();  // a Works file
    } else {
      EXPECT_EQ(code, 0) << entry.path();
      ++opened;
    }
    // Every file passes through the WK3 reader's WK4 mode without harm.
    Book t;
    MMemoryStream s(bytes.data(), static_cast<int>(bytes.size()));
    MLocalException e;
    lotus::readWK3File(t.model, &s, &e, 1);
  }
  EXPECT_GE(opened, 20);
}

namespace {

// An independent reader of Lotus files that writes the first sheet as CSV.
struct Peer {
  const char* program;
  // The command for a file (its extension lower case) into the CSV file.
  std::string (*command)(const std::string& file, const std::string& ext, const std::string& csv);
  // wks2csv writes a header line and starts at A1; ssconvert starts at the first used cell.
  bool fromA1;
  // Digits the peer prints: wks2csv six significant ones.
  double tolerance;
};

std::string ssconvertCommand(const std::string& file, const std::string& ext, const std::string& csv) {
  return "ssconvert " + std::string(ext == ".wk3" || ext == ".wk4" ? "-I Gnumeric_lotus:lotus " : "") + "'" + file +
         "' '" + csv + "' > /dev/null 2>&1";
}
std::string wks2csvCommand(const std::string& file, const std::string&, const std::string& csv) {
  return "wks2csv '" + file + "' > '" + csv + "' 2> /dev/null";
}

const Peer kPeers[] = {{"ssconvert", ssconvertCommand, false, 1e-9}, {"wks2csv", wks2csvCommand, true, 5e-6}};

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

struct Agreement {
  int same = 0, differ = 0;
  std::string first;
};

// Compares layer 0 of the workbook with a peer's CSV of a file.  Texts compare as they stand
// (those with control bytes, which each reader shows its own way, are skipped); numbers
// within the peer's precision; a number the peer shows as a date, or as "nan" (its reading
// of a text result), is skipped.
Agreement compareWithPeer(Book& b, const Peer& peer, const fs::path& file) {
  Agreement a;
  std::string ext = lower(file.extension().string());
  fs::path csv = fs::temp_directory_path() / ("lotuspeer." + std::to_string(getpid()) + ".csv");
  if (std::system(peer.command(file.string(), ext, csv.string()).c_str()) != 0) return a;
  auto rows = readCsv(slurp(csv));
  fs::remove(csv);
  if (peer.fromA1 && !rows.empty()) rows.erase(rows.begin());
  int minRow = 0, minCol = 0;
  if (!peer.fromA1) {
    minRow = minCol = 1 << 30;
    for (MCell* c = b.model->firstCellOfLayer(0); c != nullptr && c->address.getLayer() == 0; c = b.model->nextCell(c)) {
      if (c->isEmpty()) continue;
      minRow = std::min(minRow, c->address.getRow());
      minCol = std::min(minCol, static_cast<int>(c->address.getCol()));
    }
  }
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < rows[r].size(); ++k) {
      const std::string& v = rows[r][k];
      if (v.empty() || v == "nan") continue;
      MCell* c = cell(b, minRow + static_cast<int>(r), minCol + static_cast<int>(k));
      char* end = nullptr;
      double value = std::strtod(v.c_str(), &end);
      bool numeric = end != v.c_str() && *end == '\0';
      bool agree;
      if (c != nullptr && c->getKind() == MCell::KIND_NUMBER && numeric) {
        agree = std::fabs(value - c->getNumber()) <= peer.tolerance * std::max(1.0, std::fabs(value));
      } else if (c != nullptr && c->getKind() == MCell::KIND_STRING && c->hasFormula() && v == "0") {
        continue;  // ssconvert shows a WK1 text result as its stored number 0
      } else if (c != nullptr && c->getKind() == MCell::KIND_STRING) {
        bool control = false;
        for (const char* p = c->getString(); *p; ++p) control |= static_cast<unsigned char>(*p) < 32;
        if (control) continue;
        // wks2csv prints a WK3 text result behind the NaN that marks it.
        agree = v == c->getString() || (c->hasFormula() && v == "nan" + std::string(c->getString()));
      } else if (c != nullptr && c->getKind() == MCell::KIND_NUMBER && v.find('/') != std::string::npos) {
        continue;
      } else if (c != nullptr && c->getKind() == MCell::KIND_ERROR && c->getErrorCode() != 0) {
        agree = v[0] == '#';  // an error value, however the peer names it
      } else {
        agree = false;
      }
      if (agree) {
        ++a.same;
      } else if (a.differ++ == 0) {
        a.first = "row " + std::to_string(r) + " column " + std::to_string(k) + ": peer \"" + v + "\"";
      }
    }
  return a;
}

}  // namespace

// The corpus's WKS, WK1, WK3 and WK4 files against every independent reader installed: the
// bulk of the cells agree (what differs is listed in the closing note: the peers' faults with
// control bytes in labels and with text results).
TEST(LotusCorpus, ValuesMatchIndependentReaders) {
  fs::path dir = corpusDir();
  if (!fs::exists(dir)) GTEST_SKIP() << "no Lotus corpus at " << dir;
  int peers = 0;
  for (const Peer& peer : kPeers) {
    if (!installed(peer.program)) {
      std::printf("%s is not installed: no comparison with it\n", peer.program);
      continue;
    }
    ++peers;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string ext = lower(entry.path().extension().string());
      if (ext != ".wk1" && ext != ".wk3" && ext != ".wk4" && ext != ".wks") continue;
      Book b;
      if (readBytes(b, slurp(entry.path())) != 0) continue;  // the Works file
      sync(b);
      settle(b);
      Agreement a = compareWithPeer(b, peer, entry.path());
      EXPECT_GE(a.same, 2) << peer.program << " " << entry.path();
      EXPECT_LE(a.differ * 20, a.same + a.differ + 20)
          << peer.program << " " << entry.path() << ": " << a.differ << " of " << a.same + a.differ << ", " << a.first;
    }
  }
  if (peers == 0) GTEST_SKIP() << "neither ssconvert (gnumeric) nor wks2csv (libwps-tools) is installed";
}

// Our files as the peers read them: every value the same.
TEST(LotusCorpus, OurFilesReadTheSameInIndependentReaders) {
  fs::path dir = fs::temp_directory_path() / ("lotusours." + std::to_string(getpid()));
  fs::create_directories(dir);
  Book b;
  const char* texts[] = {"1", "2.5", "'label", "=A1+B1", "=@SUM(A1:B1)*2", "-7", "=@IF(A1>0,\"pos\",\"neg\")", "1e10"};
  for (int i = 0; i < 8; ++i) type(b, MAddress(i / 4, i % 4, 0), texts[i]);
  settle(b);
  int peers = 0;
  const std::pair<const char*, int> types[] = {{"ours.wk1", 1}, {"ours.wk3", 2}, {"ours.wk4", 3}};
  for (auto [name, type] : types) {
    fs::path file = dir / name;
    b->setFileName(file.string().c_str(), 0);
    b.model->saveType = type;
    MLocalException e;
    b->saveFile(&e, nullptr);
    ASSERT_EQ(e.getErrorCode(), 0) << name;
    for (const Peer& peer : kPeers) {
      if (!installed(peer.program)) continue;
      ++peers;
      Agreement a = compareWithPeer(b, peer, file);
      EXPECT_GE(a.same, 7) << peer.program << " " << name;
      EXPECT_EQ(a.differ, 0) << peer.program << " " << name << ": " << a.first;
    }
  }
  fs::remove_all(dir);
  if (peers == 0) GTEST_SKIP() << "neither ssconvert (gnumeric) nor wks2csv (libwps-tools) is installed";
}
