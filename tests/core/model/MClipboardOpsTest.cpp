// Copy, cut and clearing the selection: what a copied range writes into the clip stream's
// formats, byte for byte, and what cut leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClipboardTestSupport.h"
#include "MoveTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MFont.h"
#include "model/MClipStream.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/win.h"

using namespace movetest;
using namespace cliptest;

namespace {

// A carrier stream the request writes into; nothing reaches the clipboard.
struct Copied {
  Copied() : clip(MClipStream::Carrier{}, nullptr) {}
  std::string text() const { return clip.getText() != nullptr ? clip.getText() : "<none>"; }
  std::string rich() const { return clip.getRichText() != nullptr ? clip.getRichText() : "<none>"; }
  // The link format is several zero-terminated strings laid end to end, so strlen plus one steps
  // to the next. The loop reads exactly three parts, so a filed link must hold at least three, or
  // the walk would run past its data.
  std::string link() const {
    const char* l = clip.getLink();
    if (l == nullptr) return "<none>";
    std::string s;
    for (int i = 0; i < 3; ++i) {
      s += l;
      s += '|';
      l += std::strlen(l) + 1;
    }
    return s;
  }
  MClipStream clip;
};

// Runs one request synchronously and returns its error code, 0 for success. The arguments carry a
// pointer to the local selection, so it is freed only after the post has returned.
int post(Sheet& s, int code, const char* where, MClipStream* clip) {
  MSelection sel = selecting(where);
  int e = s.post(code, new MClipArgs(&sel, 0, clip));
  sel.free();
  return e;
}

// The fixture block with a label holding rich text's special characters in C2.
void fixture(Sheet& s) { fixtureBlock(s, "\"{a\\b}\""); }

TEST(MClipboardOps, CopyWritesTextRichTextAndNoLinkForAnUnnamedWorkbook) {
  Sheet s;
  fixture(s);
  // The read lock covers both the lookup and the use of the cell pointer, and is released before
  // the request is posted.
  s.m->lock.readLock();
  MCell* a1 = s.m->findCell(at("A1"));
  char buffer[MCell::DISPLAY_BUFFER];
  // The number shows with a trailing blank. The plain text expected below drops it, while the rich
  // text keeps it.
  ASSERT_STREQ(a1->getDisplayText(s.m, buffer, nullptr), "12 ");
  s.m->lock.readUnlock();
  Copied c;
  ASSERT_EQ(post(s, 1025, "A1..C2", &c.clip), 0);
  // Tabs separate the columns and CR LF ends each row, the last one too. Empty C1 and B2 still
  // count as columns, so each row has two tabs.
  EXPECT_EQ(c.text(), "12\t24\t\r\nbig\t\t{a\\b}\r\n");
  std::string fonts;
  for (int i = 0; i < s.m->fontTable.count; ++i)
    fonts += "\\f" + std::to_string(i) + "\\fswiss " + s.m->fontTable.get(i)->face + ";";
  int boldFont = modelTables::formatAt(s.m, s.m->findCell(at("A2"))->getFormat())->fontIndex;
  // Rich text gives font sizes in half points, hence the doubling; the 28 expected for A2 is 14
  // points.
  int plainSize = 2 * s.m->fontTable.get(0)->size;
  std::string plain = "\n\\f0 \\fs" + std::to_string(plainSize) + " ";
  // A stored cell opens with its own font and size, even the empty B2; C1 is not stored and adds
  // nothing after its tab. A backslash before the CR LF ends a row, and braces and backslashes
  // within a label are escaped.
  EXPECT_EQ(c.rich(), "{\\rtf0\\pca{\\fonttbl" + fonts + "}" + plain + "12 \t" + plain + "24\t\\\r\n" + "\n\\f" +
                          std::to_string(boldFont) + " \\fs28 big\t" + plain + "\t" + plain + "\\{a\\\\b\\}\\\r\n}");
  EXPECT_EQ(c.link(), "<none>");
  // Copy leaves the undo history alone.
  EXPECT_EQ(s.m->undoCount, 0);
}

TEST(MClipboardOps, ANamedWorkbookAlsoWritesTheLinkText) {
  Sheet s;
  fixture(s);
  s.m->setNamed(1);
  s.m->fileName = copyOfString("/home/u/book.vrn");
  Copied c;
  ASSERT_EQ(post(s, 1025, "A1..C2", &c.clip), 0);
  EXPECT_EQ(c.link(), "Vorn2|/home/u/book.vrn|A1:C2|");
}

TEST(MClipboardOps, PrivateDataHoldsTheTablesAndTheCellsInSections) {
  Sheet s;
  fixture(s);
  Copied c;
  ASSERT_EQ(post(s, 1025, "A1..C2", &c.clip), 0);
  int length = 0;
  const char* data = c.clip.getPrivate(length);
  ASSERT_NE(data, nullptr);
  std::vector<int> tags;
  c.clip.readPrivate();
  // Tag 2 closes the data, so the loop leaves before endRead. Sections whose contents are not read
  // here, such as 3, 4 and 7, rely on endRead to skip to the next one.
  for (;;) {
    int tag = c.clip.setupRead();
    tags.push_back(tag);
    if (tag == 2) break;
    if (tag == 1) {
      EXPECT_EQ(c.clip.readLong(), 2u);
    }
    if (tag == 6) {
      EXPECT_EQ(c.clip.readLong(), MModel::clipIdentity(s.m));
      EXPECT_EQ(c.clip.readLong(), 0u);
      MRange r;
      r.init(&c.clip);
      EXPECT_TRUE(r == block("A1..C2"));
      r._free();
    }
    c.clip.endRead();
  }
  EXPECT_EQ(c.clip.getError(), 0);
  // With the closing tag consumed, the position must equal the filed length: nothing may follow
  // it.
  EXPECT_EQ(c.clip.getPos(), length);
  std::vector<int> expected = {1, 6};
  for (int i = 0; i < s.m->formatTable.count; ++i) expected.push_back(4);
  for (int i = 0; i < s.m->fontTable.count; ++i) expected.push_back(7);
  // Four filled cells and the stored empty B2 between A2 and C2.
  for (int i = 0; i < 5; ++i) expected.push_back(3);
  expected.push_back(2);
  EXPECT_EQ(tags, expected);
  // The identity is this program's own: another model's differs.
  Sheet other;
  EXPECT_NE(MModel::clipIdentity(other.m), MModel::clipIdentity(s.m));
}

TEST(MClipboardOps, CopyOfAnEmptyRangeWritesNothing) {
  Sheet s;
  Copied c;
  MSelection sel;
  sel.init();
  sel.range.makeEmpty();
  MRange none;
  // This calls the model directly instead of posting a request.
  s.m->copyRange(&none, &c.clip);
  EXPECT_FALSE(c.clip.hasText());
  EXPECT_FALSE(c.clip.hasPrivate());
  sel.free();
}

TEST(MClipboardOps, CutEmptiesTheCellsKeepingFormatsAndUndoesToTheSameCells) {
  Sheet s;
  fixture(s);
  std::string before = s.dump();
  Copied c;
  ASSERT_EQ(post(s, 1024, "A1..B1", &c.clip), 0);
  EXPECT_EQ(c.text(), "12\t24\r\n");
  std::string shown = s.show();
  EXPECT_EQ(shown.find("B1="), std::string::npos) << shown;
  // A1 is still listed, with nothing between the equals sign and the slash, while B1 is gone from
  // the listing.
  EXPECT_NE(shown.find("A1=/"), std::string::npos) << shown;  // the format stays
  std::string after = s.dump();
  s.undo();
  EXPECT_EQ(s.dump(), before);
  s.redo();
  EXPECT_EQ(s.dump(), after);
}

TEST(MClipboardOps, ACutWhoseCopyFailedKeepsTheCells) {
  Sheet s;
  fixture(s);
  std::string before = s.dump();
  // A first buffer holds 4096 bytes, so the short cells fit and only growing is refused. The limit
  // is shared by all streams and must be reset before the test ends.
  MClipStream::setBufferLimitForTest(4096);
  // One cell's display text longer than the limit makes the text buffer's growth fail.
  s.set("D1", ("\"" + std::string(5000, 'x') + "\"").c_str());
  before = s.dump();
  Copied c;
  EXPECT_NE(post(s, 1024, "A1..D1", &c.clip), 0);
  MClipStream::setBufferLimitForTest(0);
  EXPECT_EQ(s.dump(), before);
}

TEST(MClipboardOps, ClearingASelectionRefusedByProtectionChangesNothing) {
  Sheet s;
  fixture(s);
  // Set only after the fixture has filled the sheet, since a read-only model refuses changes.
  s.m->readOnly = 1;
  std::string before = s.dump();
  MSelection sel = selecting("A1..C2");
  EXPECT_EQ(s.post(1057, new MSelectionArgs(&sel)), MERR_MODEL_READ_ONLY);
  sel.free();
  EXPECT_EQ(s.dump(), before);
}

}  // namespace
