// The own workbook format: what the writer puts down, what the reader rebuilds from it, and
// how the reader refuses damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "FileTestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "files/MNativeFile.h"
#include "model/MDDEClientItem.h"
#include "model/MKeptRecords.h"
#include "model/MPosition.h"

using namespace filetest;
namespace nf = nativeFile;

namespace {

// The record of a DDE link as its owner writes it.
std::string linkRecord(const char* item) {
  MDDEClientItem link(nullptr);
  link.setLink("Feed", "Prices", item);
  link.setName("Mine");
  MAddress at(1, 2, 0);
  MRange target;
  target.init(&at);
  link.setTarget(&target);
  target._free();
  MMemoryStream s;
  link.write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

// A workbook with every cell kind: numbers of each stored width, a text, an error result,
// formulas, a format other than the default, and a three-window view state.
void fill(Book& b) {
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);        // 16-bit integer
  ASSERT_EQ(type(b, MAddress(0, 1, 0), "100000"), 0);   // 32-bit integer
  ASSERT_EQ(type(b, MAddress(0, 2, 0), "0.5"), 0);      // float
  ASSERT_EQ(type(b, MAddress(0, 3, 0), "0.1"), 0);      // double
  ASSERT_EQ(type(b, MAddress(1, 0, 0), "hello world"), 0);
  ASSERT_EQ(type(b, MAddress(1, 1, 0), "=1/0"), 0);     // an error result
  ASSERT_EQ(type(b, MAddress(2, 0, 0), "=A1*2+SIN(A1)"), 0);
  ASSERT_EQ(type(b, MAddress(2, 1, 0), "12%"), 0);      // a number style: a second format
  ASSERT_EQ(type(b, MAddress(40, 7, 0), "far"), 0);
  MPosition view;
  view.setCount(3);
  for (int i = 0; i < 3; ++i) {
    MRect r;
    r.set(10.0f * i, 20.0f * i, 300, 200);
    view.setWindowRect(i, &r);
    MSelection sel = selectionAt(MAddress(i, i, 0));
    view.setSelection(i, &sel);
    sel.free();
    MFont f;
    f.init("9.Courier");
    view.setTabInfo(i, &f, 7 + i);
  }
  b->setPosition(&view);
}

TEST(NativeFile, EveryKindReadsBackToTheSameCellsAndWritesTheSameBytes) {
  std::string first, dumped;
  {
    Book b;
    fill(b);
    first = writeBytes(b);
    dumped = dump(b.model);
    EXPECT_EQ(b->isModified(), 1) << "writing to a stream is no save";
  }
  // A link's record comes back unchanged; a frame of a kind not built is kept as it was.
  std::string link = linkRecord("IBM"), frame = "\x07\x00\x00\x00" "FRAME";
  std::string crafted = withBeforeEnd(first, {{nf::DDE_LINK, link}, {nf::FRAME, frame}});
  std::string second;
  {
    Book b;
    ASSERT_EQ(readBytes(b, crafted), 0);
    EXPECT_EQ(dump(b.model), dumped);
    EXPECT_EQ(b->isModified(), 0);
    std::unique_ptr<MPosition> view(b->getPosition());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getCount(), 3);
    MRect r = view->getWindowRect(2, 0);
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.y, 40);
    MFont f;
    int value = 0;
    view->getTabInfo(1, &f, value);
    EXPECT_STREQ(f.getName(), "Courier");
    EXPECT_EQ(value, 8);
    EXPECT_EQ(view->getSelection(2)->current.getRow(), 2);
    second = writeBytes(b);
  }
  for (const std::string& kept : {link, frame})
    EXPECT_NE(second.find(kept), std::string::npos) << kept;
  {
    Book b;
    ASSERT_EQ(readBytes(b, second), 0);
    EXPECT_EQ(dump(b.model), dumped);
    EXPECT_EQ(writeBytes(b), second);
  }
}

TEST(NativeFile, RecordsComeInTheWritersOrder) {
  Book b;
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);
  ASSERT_EQ(type(b, MAddress(0, 2, 0), "3"), 0);
  ASSERT_EQ(type(b, MAddress(3, 1, 0), "2"), 0);
  std::string file = writeBytes(b);
  ASSERT_EQ(file.substr(0, 8), "Vorn DPP");
  std::vector<int> tags;
  for (const auto& r : records(file)) tags.push_back(r.tag);
  // Version, no password, hints, calculation, view state, tab fonts, scales, one layer,
  // names, formats, fonts, currencies, then cells last row first and highest column first.
  std::vector<int> head = {1, 18, 21, 13, 15, 23, 19, 12, 11};
  ASSERT_GE(tags.size(), head.size());
  EXPECT_EQ(std::vector<int>(tags.begin(), tags.begin() + head.size()), head);
  EXPECT_EQ(tags.back(), 2);
  std::vector<std::pair<int, int>> cells;
  for (const auto& r : records(file))
    if (r.tag == nf::CELL)
      cells.push_back({static_cast<unsigned char>(file[r.offset + 5 + 2]) |
                           (static_cast<unsigned char>(file[r.offset + 5 + 3]) << 8),
                       static_cast<unsigned char>(file[r.offset + 5 + 1])});
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{3, 1}, {0, 2}, {0, 0}}));
  // A new workbook's password record says "none": word 0 and an empty counted string.
  auto pw = records(file)[1];
  EXPECT_EQ(file.substr(pw.offset + 5, pw.end - pw.offset - 5), std::string("\x00\x00\x01\x00\x00\x00\x00", 7));
}

TEST(NativeFile, TheCellFilterKeepsEveryOtherRecord) {
  Book b;
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);
  ASSERT_EQ(type(b, MAddress(5, 5, 0), "2"), 0);
  ASSERT_EQ(type(b, MAddress(9, 9, 0), "3"), 0);
  auto cellCount = [](const std::string& f) {
    int n = 0;
    for (const auto& r : records(f)) n += r.tag == nf::CELL;
    return n;
  };
  auto withoutCells = [](const std::string& f) {
    std::string tags;
    for (const auto& r : records(f))
      if (r.tag != nf::CELL) tags += std::to_string(r.tag) + ",";
    return tags;
  };
  std::string all = writeBytes(b);
  struct Case {
    MAddress first, second;
    int cells;
  } cases[] = {{MAddress(0, 0, 0), MAddress(5, 5, 0), 2},
               {MAddress(5, 5, 0), MAddress(5, 5, 0), 1},
               {MAddress(1, 1, 0), MAddress(4, 4, 0), 0}};
  for (const Case& c : cases) {
    MRange filter;
    filter.init(&c.first, &c.second);
    std::string part = writeBytes(b, &filter);
    EXPECT_EQ(cellCount(part), c.cells) << c.first.getRow();
    EXPECT_EQ(withoutCells(part), withoutCells(all));
    filter._free();
  }
}

TEST(NativeFile, SkippedTagsAndLongerPayloadsAreStepsOver) {
  std::string base, dumped;
  {
    Book b;
    ASSERT_EQ(type(b, MAddress(0, 0, 0), "42"), 0);
    base = writeBytes(b);
    dumped = dump(b.model);
  }
  for (int tag : {0, 6, 24, 200}) {
    Book b;
    EXPECT_EQ(readBytes(b, withBeforeEnd(base, {{tag, "whatever bytes"}})), 0) << tag;
    EXPECT_EQ(dump(b.model), dumped) << tag;
  }
  // A calculation record with more bytes than its reader takes.
  std::string calc;
  for (uint32_t v : {1u, 5u, 0u, 0u, 99u}) put32(calc, v);
  Book b;
  EXPECT_EQ(readBytes(b, withBeforeEnd(base, {{nf::CALC, calc}})), 0);
  EXPECT_EQ(b.model->iterations.load(), 5);
}

TEST(NativeFile, WideFormUntilTheVersionRecordSaysOtherwise) {
  // The older magic starts the wide form (u32 tags); a version record of 2 switches to
  // 1-byte tags from the next record on, one of 1 keeps the wide form.
  std::string narrow;
  int mode = 0;
  {
    Book b;
    ASSERT_EQ(type(b, MAddress(0, 0, 0), "7"), 0);
    narrow = writeBytes(b);
    mode = b.model->calcMode.load();
  }
  ASSERT_NE(mode, 3);
  auto recs = records(narrow);
  for (uint32_t version : {2u, 1u}) {
    std::string file = "Vorn2DPP";
    // The version record in the wide form.
    std::string v;
    put32(v, 1);
    put32(v, static_cast<uint32_t>(8 + 12));
    put32(v, version);
    file += v;
    for (size_t i = 1; i < recs.size(); ++i) {
      // Cells of the wide form use the older cell record: the wide file carries none.
      // Its selections (in the view state) take the older form as well.
      if (version == 1 && (recs[i].tag == nf::CELL || recs[i].tag == nf::VIEW_STATE || recs[i].tag == nf::TAB_FONTS))
        continue;
      std::string payload = narrow.substr(recs[i].offset + 5, recs[i].end - recs[i].offset - 5);
      if (version == 2) {
        file += record(recs[i].tag, payload, file.size());
      } else {
        std::string r;
        put32(r, static_cast<uint32_t>(recs[i].tag));
        put32(r, static_cast<uint32_t>(file.size() + 8 + payload.size()));
        file += r + payload;
      }
    }
    Book b;
    b.model->calcMode = 3;
    std::string detail;
    EXPECT_EQ(readBytes(b, file, &detail), 0) << version << ": " << detail;
    EXPECT_EQ(b.model->layerCount.load(), 1) << version;
    // The calculation record was found in either width.
    EXPECT_EQ(b.model->calcMode.load(), mode) << version;
    EXPECT_EQ(dump(b.model).find("0/0/0 k2") != std::string::npos, version == 2) << version;
  }
}

TEST(NativeFile, AnEmptyFontTableGetsTheDefaultFont) {
  std::string file;
  {
    Book b;
    file = writeBytes(b);
  }
  std::string noFonts = "Vorn DPP";
  for (const auto& r : records(file)) {
    if (r.tag == nf::FONT) continue;
    noFonts += record(r.tag, file.substr(r.offset + 5, r.end - r.offset - 5), noFonts.size());
  }
  // The layer names font 1, which the empty table does not hold: only a table with that
  // font is sound, so the layer is pointed at font 0 first.
  auto recs = records(noFonts);
  for (const auto& r : recs)
    if (r.tag == nf::LAYER) noFonts[r.offset + 5 + 32] = 0;
  Book b;
  std::string detail;
  EXPECT_EQ(readBytes(b, noFonts, &detail), 0) << detail;
  EXPECT_EQ(b.model->fontTable.count, 1);
}

// ---- damage ------------------------------------------------------------------------------

std::string sampleFile() {
  Book b;
  fill(b);
  return writeBytes(b);
}

struct Damaged {
  int code;
  std::string detail;
};
Damaged readDamaged(const std::string& bytes) {
  Book b;
  Damaged d;
  d.code = readBytes(b, bytes, &d.detail);
  // The model stays usable after a refused file.
  EXPECT_GE(b.model->layerCount.load(), 1);
  EXPECT_GE(b.model->formatTable.count, 1);
  EXPECT_GE(b.model->fontTable.count, 1);
  return d;
}

// The offset a damage text names ("record N at offset M: ..."), -1 when it names none.
long namedOffset(const std::string& detail) {
  size_t p = detail.find(" at offset ");
  return p == std::string::npos ? -1 : std::stol(detail.substr(p + 11));
}

TEST(NativeFileDamage, CutAtAndInsideEveryRecordNamesIt) {
  std::string file = sampleFile();
  auto recs = records(file);
  ASSERT_GT(recs.size(), 12u);
  for (const auto& r : recs) {
    // Cut where the record starts, inside its header and inside its payload.  The reader
    // names the record it stopped at: this one (its end past the file, or the end record
    // missing here), or an earlier one whose check saw that the file is too short for it
    // (the table sizes).
    for (size_t cut : {r.offset, r.offset + 3, r.end - 1}) {
      if (cut <= r.offset + 3 && cut != r.offset && r.tag == nf::END) continue;
      Damaged d = readDamaged(file.substr(0, cut));
      EXPECT_EQ(d.code, MERR_INVALID_ACCESS) << r.tag << " cut at " << cut;
      long named = namedOffset(d.detail);
      EXPECT_GE(named, 8) << d.detail;
      EXPECT_LE(named, static_cast<long>(r.offset)) << d.detail;
      bool here = named == static_cast<long>(r.offset);
      if (here && cut < r.offset + 5)
        EXPECT_NE(d.detail.find("record 2 at"), std::string::npos) << d.detail;
      else if (here)
        EXPECT_NE(d.detail.find("record " + std::to_string(r.tag) + " at"), std::string::npos) << d.detail;
      else
        EXPECT_NE(d.detail.find("record 21 at"), std::string::npos) << d.detail;
    }
  }
}

TEST(NativeFileDamage, LyingOffsetsAndValuesAreRefused) {
  const std::string file = sampleFile();
  auto recs = records(file);
  auto first = [&](int tag) {
    for (const auto& r : recs)
      if (r.tag == tag) return r;
    ADD_FAILURE() << "no record " << tag;
    return recs[0];
  };
  auto patched32 = [&](int tag, size_t into, uint32_t v) {
    std::string f = file;
    size_t p = first(tag).offset + 5 + into;
    for (int i = 0; i < 4; ++i) f[p + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return f;
  };
  auto patchedDouble = [&](int tag, size_t into, double v) {
    std::string f = file;
    std::memcpy(&f[first(tag).offset + 5 + into], &v, 8);
    return f;
  };
  auto endAt = [&](int tag, uint32_t end) {
    std::string f = file;
    size_t p = first(tag).offset + 1;
    for (int i = 0; i < 4; ++i) f[p + i] = static_cast<char>((end >> (8 * i)) & 0xFF);
    return f;
  };
  // A cell record whose row is beyond the sheet, and one naming a format the table lacks.
  std::string farCell = file, badFormat = file;
  size_t cell = first(nf::CELL).offset + 5;
  farCell[cell + 2] = farCell[cell + 3] = static_cast<char>(0xFF);
  badFormat[cell + 4 + 2] = 0x40;
  std::string badFont = patched32(nf::LAYER, 32, 77);
  // A font record cut so that its face runs past it.
  std::string shortFont = endAt(nf::FONT, static_cast<uint32_t>(first(nf::FONT).offset + 5 + 6));
  std::string noLayer = "Vorn DPP";
  for (const auto& r : recs)
    if (r.tag != nf::LAYER) noLayer += record(r.tag, file.substr(r.offset + 5, r.end - r.offset - 5), noLayer.size());
  std::string longData;
  put32(longData, 2);
  longData += std::string("n\0", 2);
  put32(longData, 1000);
  longData += "abc";
  struct Case {
    const char* what;
    std::string bytes;
    int tag;
  } cases[] = {
      {"end before the header", endAt(nf::CALC, static_cast<uint32_t>(first(nf::CALC).offset + 2)), nf::CALC},
      {"end past the file", endAt(nf::CALC, static_cast<uint32_t>(file.size() + 10)), nf::CALC},
      {"format hint beyond the file", patched32(nf::SIZES, 4, 1000000), nf::SIZES},
      {"layer hint beyond the table", patched32(nf::SIZES, 12, 703), nf::SIZES},
      {"calculation mode 7", patched32(nf::CALC, 0, 7), nf::CALC},
      {"view-state count 33", patched32(nf::VIEW_STATE, 0, 33), nf::VIEW_STATE},
      {"negative view-state count", patched32(nf::VIEW_STATE, 0, 0xFFFFFFFF), nf::VIEW_STATE},
      {"a scale of NaN", patchedDouble(nf::SCALES, 8, std::nan("")), nf::SCALES},
      {"a scale of 0", patchedDouble(nf::SCALES, 0, 0.0), nf::SCALES},
      {"a scale too small for a float", patchedDouble(nf::SCALES, 16, 1e-300), nf::SCALES},
      {"a separator of two bytes", patched32(nf::CURRENCY, 0, 0x2C2C), nf::CURRENCY},
      {"a cell beyond the sheet", farCell, nf::CELL},
      {"a cell format outside the table", badFormat, nf::CELL},
      {"a layer font outside the table", badFont, nf::LAYER},
      {"a font running past its record", shortFont, nf::FONT},
      {"no layer", noLayer, nf::LAYER},
      {"named data longer than its record", withBeforeEnd(file, {{nf::NAMED_DATA, longData}}), nf::NAMED_DATA},
  };
  for (const Case& c : cases) {
    Damaged d = readDamaged(c.bytes);
    EXPECT_EQ(d.code, MERR_INVALID_ACCESS) << c.what;
    EXPECT_NE(d.detail.find("record " + std::to_string(c.tag) + " at offset"), std::string::npos)
        << c.what << ": " << d.detail;
  }
}

TEST(NativeFile, MatchesTheGoldenFile) {
  Book b;
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);
  ASSERT_EQ(type(b, MAddress(0, 1, 0), "2.5"), 0);
  ASSERT_EQ(type(b, MAddress(1, 0, 0), "label"), 0);
  ASSERT_EQ(type(b, MAddress(1, 1, 0), "=A1+B1*2"), 0);
  std::string bytes = writeBytes(b);
  std::string path = std::string(VORN_TEST_SOURCE_DIR) + "/core/files/data/small.vrn";
  if (std::getenv("VORN_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << bytes;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(bytes, golden.str());
  Book again;
  ASSERT_EQ(readBytes(again, golden.str()), 0);
  EXPECT_EQ(dump(again.model), dump(b.model));
}

}  // namespace
