// Paste (request 1026): text and private data into a target in each paste mode, the shape
// and edge checks that refuse before any change, damaged private data, and undo.
#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#include "ClipboardTestSupport.h"
#include "MoveTestSupport.h"
#include "draw/MFont.h"
#include "base/MMemory.h"
#include "model/MClipStream.h"
#include "model/MDDEClientItem.h"
#include "model/MFormatTable.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"
#include "pm/win.h"

using namespace movetest;
using namespace cliptest;

namespace {

// Copies the range into a carrier, which then serves as the paste's source.
struct Copy {
  Copy(Sheet& s, const char* where) : clip(MClipStream::Carrier{}, nullptr) {
    EXPECT_EQ(request(s, 1025, where, 0, &clip), 0);
  }
  MClipStream clip;
};

class Paste : public cliptest::ClipboardTest {
 protected:
  int pasteClipboard(Sheet& s, const char* where, int mode) {
    MClipStream clip(hab);
    return request(s, 1026, where, mode, &clip);
  }
};

int pasteText(Sheet& s, const char* where, int mode, const std::string& text) {
  MClipStream clip(MClipStream::Carrier{}, text.c_str());
  return request(s, 1026, where, mode, &clip);
}

TEST_F(Paste, TextFieldsBecomeCellsAsTypedInput) {
  struct Case {
    const char* text;
    const char* where;
    const char* cells;
  } cases[] = {
      {"a\tb", "A1", "A1=\"a\" B1=\"b\""},
      {"1\r\n2\n3\n\r4\r5", "B2", "B2=1 B3=2 B4=3 B5=4 B6=5"},
      {"'7\t=A1\t1e3", "A1", "A1=\"7\" B1=\"=A1\" C1=1000/1"},
      {"x\ty\r\nz\r\n", "C3..F4", "C3=\"x\" D3=\"y\" E3=\"x\" F3=\"y\" C4=\"z\" E4=\"z\""},
  };
  for (const Case& c : cases) {
    Sheet s;
    EXPECT_EQ(pasteText(s, c.where, 0, c.text), 0) << c.text;
    EXPECT_EQ(s.show(), c.cells) << c.text;
  }
  // A field longer than 1020 characters keeps its first 1020.
  Sheet s;
  ASSERT_EQ(pasteText(s, "A1", 0, std::string(1500, 'q') + "\tend"), 0);
  s.m->lock.readLock();
  EXPECT_EQ(std::strlen(s.m->findCell(at("A1"))->getString()), 1020u);
  EXPECT_STREQ(s.m->findCell(at("B1"))->getString(), "end");
  s.m->lock.readUnlock();
}

TEST_F(Paste, TheLayerGrowsToThePastedCellsAndUndoTakesItBack) {
  // Targets just past the new layer's edge (dr, dc from its size), to the target's last cell
  // when the target is a block; the layer grows to the last cell written.
  struct Case {
    const char* text;
    int dr, dc;
    int toRow, toCol;  // the block's last cell from the edge, or -1 for a single target
    int rows, cols;    // the layer's growth
  } cases[] = {
      {"1\t2\t3\r\n4\t5\t6", 2, 1, -1, -1, 4, 4},
      {"1\r\n2\r\n3\r\n4", 0, 0, -1, -1, 4, 1},
      {"1\t2\t3\t4\t5", -3, 2, -1, -1, 0, 7},
      // Tiled: the last copies start on the target's last row and column, so the layer
      // reaches them but not the tile's second row or column beyond.
      {"x\ty\r\nz\tw\r\n", 0, 0, 4, 6, 5, 7},
  };
  for (const Case& c : cases) {
    Sheet s;
    int rows0 = 0, cols0 = 0;
    s.m->getLayerSize(0, &rows0, &cols0);
    std::string where = name(MAddress(rows0 + c.dr, cols0 + c.dc, 0));
    if (c.toRow >= 0) where += ".." + name(MAddress(rows0 + c.toRow, cols0 + c.toCol, 0));
    ASSERT_EQ(pasteText(s, where.c_str(), 0, c.text), 0) << c.text;
    int rows = 0, cols = 0;
    s.m->getLayerSize(0, &rows, &cols);
    EXPECT_EQ(rows, rows0 + c.rows) << c.text;
    EXPECT_EQ(cols, cols0 + c.cols) << c.text;
    s.undo();
    s.m->getLayerSize(0, &rows, &cols);
    EXPECT_EQ(rows, rows0) << c.text;
    EXPECT_EQ(cols, cols0) << c.text;
  }
}

TEST_F(Paste, RefusedPastesChangeNothing) {
  struct Case {
    const char* name;
    const char* where;
    int mode;
    int error;
  } cases[] = {
      {"transpose of text", "A1", 3, MERR_CLIP_NEEDS_OWN_FORMAT},
      {"formats of text", "A1", 2, MERR_CLIP_SPECIAL_PASTE},
      {"move of text", "A1", 6, MERR_MOVE_OTHER_MODEL},
      {"insert down of a cell into a cell", "A1", 4, MERR_CLIP_SHAPE},
  };
  for (const Case& c : cases) {
    Sheet s;
    s.set("A1", "5");
    std::string before = s.dump();
    EXPECT_EQ(pasteText(s, c.where, c.mode, "x"), c.error) << c.name;
    EXPECT_EQ(s.dump(), before) << c.name;
  }
  Sheet s;
  s.set("A1", "5");
  std::string before = s.dump();
  MClipStream empty(MClipStream::Carrier{}, nullptr);
  EXPECT_EQ(request(s, 1026, "A1", 0, &empty), MERR_CLIP_NO_FORMAT);
  // 40,000 rows do not fit below A1: refused whole, nothing changed.
  std::string rows;
  for (int i = 0; i < 40000; ++i) rows += "r\r\n";
  EXPECT_EQ(pasteText(s, "A1", 0, rows), MERR_BEYOND_SHEET);
  EXPECT_EQ(s.dump(), before);
  s.m->readOnly = 1;
  EXPECT_EQ(pasteText(s, "A1", 0, "x"), MERR_MODEL_READ_ONLY);
  EXPECT_EQ(s.dump(), before);
}

TEST_F(Paste, PrivateDataInEachMode) {
  struct Case {
    const char* name;
    const char* from;
    const char* where;
    int mode;
    int error;
    const char* cells;
  } cases[] = {
      {"one cell fills a block", "A1", "D1..F3", 0, 0,
       "A1=1 B1=2 D1=1 E1=1 F1=1 A2=3 B2=4 D2=1 E2=1 F2=1 D3=1 E3=1 F3=1"},
      {"2 by 2 tiles a 3 by 5 block", "A1..B2", "D1..H3", 0, 0,
       "A1=1 B1=2 D1=1 E1=2 F1=1 G1=2 H1=1 A2=3 B2=4 D2=3 E2=4 F2=3 G2=4 H2=3 D3=1 E3=2 F3=1 G3=2 H3=1"},
      {"transpose onto a cell", "A1..B2", "D5", 3, 0, "A1=1 B1=2 A2=3 B2=4 D5=1 E5=3 D6=2 E6=4"},
      {"transpose onto a block", "A1..B2", "D5..F7", 3, MERR_CLIP_SHAPE, "A1=1 B1=2 A2=3 B2=4"},
      {"values keep the target's format", "A1..B1", "A4", 1, 0, "A1=1 B1=2 A2=3 B2=4 A4=1 B4=2"},
      {"insert down pushes the block", "A1..B1", "A2", 4, 0, "A1=1 B1=2 A2=1 B2=2 A3=3 B3=4"},
      {"insert right pushes the block", "A2..A2", "A2..A2", 5, MERR_CLIP_SHAPE, "A1=1 B1=2 A2=3 B2=4"},
      {"move within the model", "A1..B1", "D4", 6, 0, "A2=3 B2=4 D4=1 E4=2"},
  };
  for (const Case& c : cases) {
    Sheet s;
    s.set("A1", "1");
    s.set("B1", "2");
    s.set("A2", "3");
    s.set("B2", "4");
    Copy copy(s, c.from);
    EXPECT_EQ(request(s, 1026, c.where, c.mode, &copy.clip), c.error) << c.name;
    EXPECT_EQ(s.show(), c.cells) << c.name;
  }
}

TEST_F(Paste, AnotherWorkbooksCopyPastesButDoesNotMove) {
  Sheet a, b;
  a.set("A1", "\"x\"");
  Copy copy(a, "A1");
  EXPECT_EQ(request(b, 1026, "C3", 6, &copy.clip), MERR_MOVE_OTHER_MODEL);
  EXPECT_EQ(b.show(), "");
  EXPECT_EQ(request(b, 1026, "C3", 0, &copy.clip), 0);
  EXPECT_EQ(b.show(), "C3=\"x\"");
}

TEST_F(Paste, PasteUndoesAndRedoesToTheSameCells) {
  Sheet s;
  s.set("A1", "1");
  s.set("B1", "=A1+1");
  s.set("D1", "9");
  Copy copy(s, "A1..B1");
  std::string before = s.dump();
  ASSERT_EQ(request(s, 1026, "C1", 4, &copy.clip), 0);
  std::string after = s.dump();
  EXPECT_NE(after, before);
  for (int round = 0; round < 2; ++round) {
    s.undo();
    EXPECT_EQ(s.dump(), before) << round;
    s.redo();
    EXPECT_EQ(s.dump(), after) << round;
  }
}

// Each rule the private data must meet, broken once: error 222 and nothing changed.
TEST_F(Paste, DamagedPrivateDataIsRefusedWhole) {
  Sheet src;
  src.set("A1", "1");
  src.set("B1", "\"t\"");
  Copy copy(src, "A1..B1");
  int n = 0;
  const char* data = copy.clip.getPrivate(n);
  const std::vector<Section> good = sectionsOf(data, n);
  ASSERT_EQ(good.back().tag, 2);
  auto without = [&](int tag) {
    std::vector<Section> v;
    for (const Section& s : good)
      if (s.tag != tag) v.push_back(s);
    return bytesOf(v);
  };
  std::string sound = bytesOf(good);
  std::string version3 = sound;
  version3[5] = 3;
  std::string endBeyond = sound;
  endBeyond[1] = static_cast<char>(0xFF);
  endBeyond[2] = static_cast<char>(0xFF);
  std::string endBefore = sound;
  std::memset(&endBefore[1], 0, 4);
  std::vector<Section> cellCut = good;
  for (Section& s : cellCut)
    if (s.tag == 3) s.payload.resize(s.payload.size() / 2);
  std::vector<Section> tagged = good;
  tagged.front().tag = 7;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not version 2", version3},
      {"first section not the version", bytesOf(tagged)},
      {"an end beyond the data", endBeyond},
      {"an end before its own fields", endBefore},
      {"no end section", sound.substr(0, sound.size() - 5)},
      {"a cell record cut short", bytesOf(cellCut)},
      {"no source section", without(6)},
  };
  for (const Case& c : cases) {
    Sheet s;
    s.set("A1", "5");
    std::string before = s.dump();
    putPrivate(c.bytes);
    EXPECT_EQ(pasteClipboard(s, "C1", 0), MERR_UNKNOWN_FILE_TYPE) << c.name;
    EXPECT_EQ(s.dump(), before) << c.name;
  }
  // Without the copied tables the cells take format 0 and the default font.
  Sheet s;
  std::vector<Section> bare;
  for (const Section& sec : good)
    if (sec.tag != 4 && sec.tag != 7) bare.push_back(sec);
  putPrivate(bytesOf(bare));
  EXPECT_EQ(pasteClipboard(s, "C1", 0), 0);
  // Format 0 with the default font (12-point Helvetica, not the workbook's font 0).
  EXPECT_EQ(s.show(), "C1=1/1 D1=\"t\"/1");
  s.m->lock.readLock();
  const MFormat* f = modelTables::formatAt(s.m, 1);
  MFormat expected = *modelTables::formatAt(s.m, 0);
  expected.fontIndex = f->fontIndex;
  EXPECT_EQ(std::memcmp(f, &expected, sizeof expected), 0);
  MFont defaultFont;
  defaultFont.init();
  EXPECT_EQ(modelTables::fontAt(s.m, f->fontIndex)->size, defaultFont.size);
  EXPECT_STREQ(modelTables::fontAt(s.m, f->fontIndex)->face, defaultFont.face);
  s.m->lock.readUnlock();
}

}  // namespace

namespace {

// Mode 7 turns the copied "Link" text into a DDE client link to the copied source, with the
// paste's target; it is an undo step of its own.  Without "Link" data nothing happens, and a
// text cut off by the end of the data is absent.
TEST(PasteLink, TheLinkTextBecomesALinkWithThePastesTarget) {
  Sheet source;
  source.m->setNamed(1);
  source.m->fileName = MRequestCopyText("/home/u/book.vrn");
  source.set("A1", "1");
  Copy copied(source, "A1..B2");
  ASSERT_NE(copied.clip.getLink(), nullptr);

  Sheet s;
  EXPECT_EQ(request(s, 1026, "C3..D4", 7, &copied.clip), 0);
  ASSERT_EQ(s.m->linkCount, 1);
  MDDEClientItem* link = s.m->links[0];
  auto text = [](char* t) {
    std::string out = t != nullptr ? t : "<null>";
    if (t != nullptr) MFree(t);
    return out;
  };
  EXPECT_EQ(text(link->getApplication()), "Vorn2");
  EXPECT_EQ(text(link->getTopic()), "/home/u/book.vrn");
  EXPECT_EQ(text(link->getItem()), "A1:B2");
  EXPECT_EQ(text(link->getName()), "Paste  0");
  EXPECT_TRUE(link->getTarget()->range == block("C3..D4"));
  EXPECT_TRUE(link->getTarget()->current.sameCell(at("C3")));
  EXPECT_EQ(s.m->undoCount, 1);
  s.undo();
  EXPECT_EQ(s.m->linkCount, 0);

  // Plain text: no link.
  EXPECT_EQ(pasteText(s, "A1", 7, "x"), 0);
  EXPECT_EQ(s.m->linkCount, 0);

  // Link data whose second text runs to the end of the data without its zero.
  MClipStream cut(MClipStream::Carrier{}, nullptr);
  cut.beginWrite();
  cut.newBuffer();
  cut.write("Vorn2\0book", 10);
  cut.endLink();
  ASSERT_TRUE(cut.hasLink());
  EXPECT_EQ(request(s, 1026, "E5", 7, &cut), 0);
  ASSERT_EQ(s.m->linkCount, 1);
  EXPECT_EQ(text(s.m->links[0]->getApplication()), "Vorn2");
  EXPECT_EQ(text(s.m->links[0]->getTopic()), "<null>");
  EXPECT_EQ(text(s.m->links[0]->getItem()), "<null>");
}

}  // namespace
