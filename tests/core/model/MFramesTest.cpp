// The workbook's frames through the facade: naming and ordering of new frames, the handle
// hit test, the changing requests with their undo and redo (compared as byte dumps of the
// frame list), copy, paste and clearing of selected frames, and the bitmap and metafile
// renderings for the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/gpi/GpiTestSupport.h"
#include "FrameTestSupport.h"
#include "ModelTestSupport.h"
#include "base/MMemoryStream.h"
#include "base/MReadWriteLock.h"
#include "base/MSelection.h"
#include "draw/MDraw.h"
#include "draw/MGraphSettings.h"
#include "draw/MImage.h"
#include "draw/MImageFrame.h"
#include "model/MClipStream.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/MRequestCodes.h"
#include "model/MVornModel.h"
#include "pm/win.h"

using frametest::FakeFrame;
using Bytes = std::vector<uint8_t>;

namespace {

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
  Book()
      : pinned(vorn::test::gpi::pinFonts()),
        facade(new MVornModel(&make)),
        model(made()),
        sel(modeltest::sheetSelection(0, 0)) {
    facade->setUp(nullptr);
  }
  ~Book() {
    sel.free();
    facade->cleanUp(nullptr);
    delete facade;
  }
  std::string add(int kind, float x = 10, float y = 10, float w = 40, float h = 30, MAddress anchor = MAddress(0, 0, 0)) {
    MRect r;
    r.set(x, y, w, h);
    char* name = facade->newFrame(&r, &anchor, kind, nullptr, 0, &sel);
    std::string s = name != nullptr ? name : "<none>";
    if (name != nullptr) MFree(name);
    return s;
  }
  // A frame of that name and order, made through the requests (not journaled).
  void place(const char* name, int order) {
    auto* f = new FakeFrame(model, FakeFrame::PLAIN);
    MAddress a(0, 0, 0);
    MPoint at{0, 0};
    char* given = facade->addFrame(&at, &a, f, 0, nullptr);
    ASSERT_NE(given, nullptr);
    MGraphSettings s;
    s.setName(name);
    s.setOrder(order);
    facade->setFrameSettings(given, &s, 0, nullptr);
    MFree(given);
  }
  // Every frame's record, by name (an undone deletion puts the frame back at the end of the
  // list).
  Bytes dump() {
    MReadLocked held(model->lock);
    std::vector<std::pair<std::string, Bytes>> records;
    for (int i = 0; i < model->frameCount; ++i) {
      MMemoryStream s;
      model->frames[i]->write(&s);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(s.getBuffer());
      records.emplace_back(model->frames[i]->getName(), Bytes(p, p + s.getStreamLen()));
    }
    std::sort(records.begin(), records.end());
    Bytes out;
    for (auto& r : records) out.insert(out.end(), r.second.begin(), r.second.end());
    return out;
  }
  int order(const char* name) {
    MReadLocked held(model->lock);
    MFrame* f = model->findFrame(name);
    return f != nullptr ? f->getOrder() : -999;
  }
  FakeFrame* fake(const char* name) {
    MReadLocked held(model->lock);
    return dynamic_cast<FakeFrame*>(model->findFrame(name));
  }
  // A waiting request that changes nothing: the queue has run up to here.
  void drain() { facade->frameToFront("<no such frame>", 1, 0, &sel); }
  void undo() {
    MSelection out;
    facade->undo(&sel, 0, &out);
    out.free();
  }
  void redo() {
    MSelection out;
    facade->redo(&sel, 0, &out);
    out.free();
  }
  bool pinned;
  MVornModel* facade;
  MModel* model;
  MSelection sel;
};

MSelection frameSelection(const char* name) {
  MSelection s = modeltest::sheetSelection(0, 0);
  s.setFrameSelection(name);
  return s;
}

}  // namespace

TEST(FrameNames, FirstFreeGraphNameAndOrdersAboveAll) {
  frametest::FakeKinds kinds;
  {
    Book b;
    EXPECT_EQ(b.add(FakeFrame::PLAIN), "Graph01");
    EXPECT_EQ(b.order("Graph01"), 1);
    EXPECT_EQ(b.add(FakeFrame::OPAQUE), "Graph02");
    EXPECT_EQ(b.order("graph02"), 2);
  }
  {
    // A frame named GRAPH01 (any case) takes that name.
    Book b;
    b.place("GRAPH01", 0);
    EXPECT_EQ(b.add(FakeFrame::PLAIN), "Graph02");
  }
  {
    // With orders 3 and 7 the next frame gets 8; Graph99 is followed by Graph100.
    Book b;
    char name[16];
    for (int n = 1; n <= 99; ++n) {
      std::snprintf(name, sizeof name, "Graph%02d", n);
      b.place(name, n == 1 ? 3 : n == 2 ? 7 : -n);
    }
    EXPECT_EQ(b.add(FakeFrame::PLAIN), "Graph100");
    EXPECT_EQ(b.order("Graph100"), 8);
  }
  {
    // Only negative orders: the new frame gets 1.
    Book b;
    b.place("Low", -4);
    EXPECT_EQ(b.add(FakeFrame::PLAIN), "Graph01");
    EXPECT_EQ(b.order("Graph01"), 1);
  }
}

TEST(FrameNames, AKindTheFactoryDoesNotKnowChangesNothing) {
  frametest::FakeKinds kinds;
  Book b;
  b.facade->setModified(0);
  int undos = b.facade->getUndoCount();
  EXPECT_EQ(b.add(15), "<none>");
  EXPECT_EQ(b.add(99), "<none>");
  EXPECT_EQ(b.model->frameCount, 0);
  EXPECT_EQ(b.facade->isModified(), 0);
  EXPECT_EQ(b.facade->getUndoCount(), undos);
  // Nor does changing a frame to such a kind.
  std::string name = b.add(FakeFrame::PLAIN);
  Bytes before = b.dump();
  undos = b.facade->getUndoCount();
  b.facade->setModified(0);
  b.facade->changeFrameKind(name.c_str(), 777, 0, &b.sel);
  EXPECT_EQ(b.dump(), before);
  EXPECT_EQ(b.facade->isModified(), 0);
  EXPECT_EQ(b.facade->getUndoCount(), undos);
}

TEST(FrameOrder, ToFrontAndToBack) {
  frametest::FakeKinds kinds;
  Book b;
  for (int i = 0; i < 5; ++i) b.add(FakeFrame::PLAIN);
  b.facade->frameToFront("Graph03", -1, 0, &b.sel);
  EXPECT_EQ(b.order("Graph03"), -1);
  b.facade->frameToFront("Graph03", 1, 0, &b.sel);
  EXPECT_EQ(b.order("Graph03"), 6);
  b.facade->frameToFront("Graph01", 0, 0, &b.sel);  // zero counts as to the front
  EXPECT_EQ(b.order("Graph01"), 7);
}

TEST(FrameHitPart, TheBandTable) {
  frametest::FakeKinds kinds;
  Book b;
  // A 40 x 30 frame at (100, 50) relative to its anchor cell A1; the origin is A1.
  std::string big = b.add(FakeFrame::PLAIN, 100, 50, 40, 30);
  const MAddress origin(0, 0, 0);
  struct Case {
    float x, y;
    int code;
  } cases[] = {
      {100, 50, 1}, {105, 55, 1}, {139, 50, 2}, {120, 50, 3}, {123, 52, 3}, {100, 79, 4},  {139, 79, 5},
      {117, 74, 6}, {100, 65, 7}, {134, 62, 8}, {120, 65, -1}, {110, 60, -1}, {99, 50, -1}, {140, 50, -1},
      {120, 80, -1},
  };
  for (const Case& c : cases) {
    MPoint p{c.x, c.y};
    EXPECT_EQ(b.facade->frameHitPart(big.c_str(), &origin, &p), c.code) << c.x << ", " << c.y;
  }
  // A frame 10 units wide: the low band wins although the point is also within 6 units of
  // the right edge.
  std::string narrow = b.add(FakeFrame::PLAIN, 300, 50, 10, 30);
  MPoint p{305, 50};
  EXPECT_EQ(b.facade->frameHitPart(narrow.c_str(), &origin, &p), 1);
  MPoint q{308, 50};
  EXPECT_EQ(b.facade->frameHitPart(narrow.c_str(), &origin, &q), 2);
  // From origin B2 the frame's rectangle moves by the column and row starts.
  const MAddress b2(1, 1, 0);
  MRect r;
  ASSERT_EQ(b.facade->getFrameRect(&b2, big.c_str(), &r), 1);
  EXPECT_EQ(r.x, 100 - 72);
  MPoint corner{r.x, r.y};
  EXPECT_EQ(b.facade->frameHitPart(big.c_str(), &b2, &corner), 1);
  // A frame on another layer than the origin's, or no such frame: -1.
  const MAddress otherLayer(0, 0, 1);
  MPoint c{100, 50};
  EXPECT_EQ(b.facade->frameHitPart(big.c_str(), &otherLayer, &c), -1);
  EXPECT_EQ(b.facade->frameHitPart("Nothing", &origin, &c), -1);
  EXPECT_EQ(b.facade->getFrameRect(&otherLayer, big.c_str(), &r), 0);
}

TEST(FrameQueries, FrameAtHasFrameWithRectSettingsAndText) {
  frametest::FakeKinds kinds;
  Book b;
  // Anchored at C3: layer coordinates add 144 and the height of two rows.
  std::string name = b.add(FakeFrame::TEXT, 4, 6, 30, 20, MAddress(2, 2, 0));
  MRect cell;
  const MAddress origin(0, 0, 0), c3(2, 2, 0);
  b.facade->getCellRectClamped(&origin, &c3, &cell);
  MRect real;
  real.set(cell.x + 4, cell.y + 6, 30, 20);
  EXPECT_EQ(b.facade->hasFrameWithRect(0, &real), 1);
  MRect stored;
  stored.set(4, 6, 30, 20);
  EXPECT_EQ(b.facade->hasFrameWithRect(0, &stored), 0) << "layer coordinates, not the anchor's";
  EXPECT_EQ(b.facade->hasFrameWithRect(1, &real), 0);

  char* found = nullptr;
  MPoint inside{cell.x + 10, cell.y + 10};
  EXPECT_EQ(b.facade->frameAt(&origin, &inside, &found), 1);
  EXPECT_STREQ(found, name.c_str());
  MFree(found);
  MPoint edge{cell.x + 34, cell.y + 26};  // the edge counts
  EXPECT_EQ(b.facade->frameAt(&origin, &edge, &found), 1);
  MFree(found);
  MPoint outside{cell.x + 35, cell.y + 10};
  found = reinterpret_cast<char*>(1);
  EXPECT_EQ(b.facade->frameAt(&origin, &outside, &found), 0);
  EXPECT_EQ(found, nullptr);

  MGraphSettings* s = b.facade->getFrameSettings(name.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->getName(), name.c_str());
  EXPECT_EQ(s->getKind(), FakeFrame::TEXT);
  EXPECT_EQ(s->getAnchor()->getRow(), 2);
  delete s;
  EXPECT_EQ(b.facade->getFrameSettings("none"), nullptr);
  EXPECT_EQ(b.facade->isTextFrame(name.c_str()), 1);
  std::string plain = b.add(FakeFrame::PLAIN);
  EXPECT_EQ(b.facade->isTextFrame(plain.c_str()), 0);
}

TEST(FrameUndo, EveryChangeUndoesAndRedoesToTheSameBytes) {
  frametest::FakeKinds kinds;
  Book b;
  b.facade->setUndoDepth(50);
  b.add(FakeFrame::PLAIN);
  b.add(FakeFrame::TEXT, 200, 20, 50, 20);
  struct Step {
    const char* what;
    void (*run)(Book&);
  } steps[] = {
      {"new", [](Book& k) { k.add(FakeFrame::OPAQUE, 60, 60, 20, 20); }},
      {"delete", [](Book& k) {
         MSelection s = frameSelection("graph03");
         k.facade->clearSelection(&s, &k.sel, 0, nullptr);
         s.free();
       }},
      {"duplicate", [](Book& k) {
         MPoint at{5, 7};
         k.facade->duplicateFrame("Graph02", &at, nullptr, 0, &k.sel);
         k.drain();
       }},
      {"change kind", [](Book& k) { k.facade->changeFrameKind("Graph01", FakeFrame::OPAQUE, 0, &k.sel); }},
      {"reorder", [](Book& k) { k.facade->frameToFront("Graph01", -1, 0, &k.sel); }},
      {"settings", [](Book& k) {
         MGraphSettings s;
         s.setLineWidth(0x123456);
         MRect r;
         r.set(1, 2, 3, 4);
         s.setRect(&r);
         k.facade->setFrameSettings("Graph02", &s, 0, &k.sel);
       }},
      {"text", [](Book& k) { k.facade->setFrameText("Graph02", "hello", 0, &k.sel); }},
      {"colour", [](Book& k) {
         MColor c;
         c.init(0x0000FF);
         MAddress o(0, 0, 0);
         MPoint p{210, 25};
         k.facade->setFrameColor(c, "Graph02", &o, &p, &k.sel, 0);
       }},
      {"fill", [](Book& k) {
         MColor c;
         c.init(0x00FFFF);
         MAddress o(0, 0, 0);
         MPoint p{210, 25};
         k.facade->setFrameFillColor(c, "Graph02", &o, &p, &k.sel, 0);
       }},
      {"font", [](Book& k) {
         MFont f;
         f.init("24.Times");
         MAddress o(0, 0, 0);
         MPoint p{210, 25};
         k.facade->setFrameFont(&f, "Graph02", &o, &p, &k.sel, 0);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Bytes before = b.dump();
    int undos = b.facade->getUndoCount();
    b.facade->setModified(0);
    s.run(b);
    Bytes after = b.dump();
    EXPECT_NE(after, before);
    EXPECT_EQ(b.facade->isModified(), 1);
    EXPECT_EQ(b.facade->getUndoCount(), undos + 1);
    b.undo();
    EXPECT_EQ(b.dump(), before);
    b.redo();
    EXPECT_EQ(b.dump(), after);
  }
  // What the steps left: the copy took the next free name at the point, the text box its
  // text, colours and font at a frame point measured from its bottom-left corner.
  FakeFrame* copy = b.fake("Graph03");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getRect()->x, 5);
  EXPECT_EQ(copy->getRect()->y, 7);
  FakeFrame* box = b.fake("Graph02");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text, "hello");
  EXPECT_EQ(box->color, 0x0000FFu);
  EXPECT_EQ(box->fill, 0x00FFFFu);
  EXPECT_EQ(box->fontSize, 24);
  // The point reaches the frame in its own coordinates, from its bottom-left corner: with
  // the rectangle (1, 2, 3, 4) of the settings step, x' = 210 - 1 and y' = 4 - (25 - 2).
  MColor c;
  c.init(0x00FF00);
  MAddress o(0, 0, 0);
  MPoint p{210, 25};
  b.facade->setFrameColor(c, "Graph02", &o, &p, &b.sel, 0);
  box = b.fake("Graph02");
  EXPECT_EQ(box->lastPoint.x, 209);
  EXPECT_EQ(box->lastPoint.y, -19);
  // From origin B1 the same place is 72 units further left.
  MAddress b1(0, 1, 0);
  MPoint p1{210 - 72, 25};
  b.facade->setFrameColor(c, "Graph02", &b1, &p1, &b.sel, 0);
  EXPECT_EQ(b.fake("Graph02")->lastPoint.x, 209);
}

TEST(FrameChanges, WhatAFrameCannotTakeChangesNothing) {
  frametest::FakeKinds kinds;
  Book b;
  MRect r;
  r.set(0, 0, 10, 10);
  MDrawImage* img = new MDrawImage(&r);
  MPoint at{3, 4};
  MAddress anchor(0, 0, 0);
  MRect bounds;
  img->getBounds(&bounds);
  char* name = b.facade->newPictureFrame(&at, &anchor, img, 0, &b.sel);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Graph01");
  std::string plain = b.add(FakeFrame::PLAIN);
  Bytes before = b.dump();
  int undos = b.facade->getUndoCount();
  b.facade->setModified(0);
  MColor c;
  c.init(0xFF0000);
  MPoint p{5, 5};
  b.facade->setFrameColor(c, name, &anchor, &p, &b.sel, 0);      // a picture takes no colour
  b.facade->setFrameFillColor(c, name, &anchor, &p, &b.sel, 0);
  MFont f;
  f.init("12.Courier");
  b.facade->setFrameFont(&f, plain.c_str(), &anchor, &p, &b.sel, 0);  // nor does this kind a font
  b.facade->setFrameText(plain.c_str(), "x", 0, &b.sel);             // nor text
  b.facade->setFrameText("nothing", "x", 0, &b.sel);
  EXPECT_EQ(b.dump(), before);
  EXPECT_EQ(b.facade->isModified(), 0);
  EXPECT_EQ(b.facade->getUndoCount(), undos);
  MRect placed;
  ASSERT_EQ(b.facade->getFrameRect(&anchor, name, &placed), 1);
  EXPECT_EQ(placed.x, 3);
  EXPECT_EQ(placed.y, 4);
  EXPECT_EQ(placed.width, bounds.width);
  EXPECT_EQ(placed.height, bounds.height);
  MFree(name);
}

TEST(FrameClipboard, CopyPasteAndADamagedFrameRecord) {
  frametest::FakeKinds kinds;
  Book b;
  std::string name = b.add(FakeFrame::TEXT, 70, 80, 50, 25);
  b.facade->setFrameText(name.c_str(), "note", 0, &b.sel);
  MClipStream clip(MClipStream::Carrier{}, nullptr);
  MSelection s = frameSelection(name.c_str());
  b.facade->copy(&s, 0, &clip);
  s.free();
  ASSERT_TRUE(clip.hasPrivate());
  ASSERT_NE(clip.getLink(), nullptr);
  const char* link = clip.getLink();
  EXPECT_STREQ(link, "Vorn2");
  EXPECT_STREQ(link + 6 + std::strlen(link + 6) + 1, "Graph01");

  // Pasted at D5: the next free name, at 20, 20 anchored there, on top, the text with it.
  MSelection target = modeltest::sheetSelection(4, 3);
  MException err;
  err._init();
  b.facade->paste(&target, 0, &clip, &b.sel, 0, &err);
  EXPECT_EQ(err.getErrorCode(), 0);
  FakeFrame* pasted = b.fake("Graph02");
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->getRect()->x, 20);
  EXPECT_EQ(pasted->getRect()->y, 20);
  EXPECT_EQ(pasted->getRect()->width, 50);
  EXPECT_EQ(pasted->getAnchor()->getRow(), 4);
  EXPECT_EQ(pasted->getAnchor()->getCol(), 3);
  EXPECT_EQ(pasted->getOrder(), 2);
  EXPECT_EQ(pasted->text, "note");
  b.undo();
  EXPECT_EQ(b.fake("Graph02"), nullptr);

  // A frame record cut short inside its section pastes nothing and reads nothing past it.
  int length = 0;
  const char* data = clip.getPrivate(length);
  Bytes priv(data, data + length);
  // Sections: tag byte, u32 end offset, payload.  Find the frame section (tag 9) and cut its
  // end to just after the kind.
  size_t at = 0;
  size_t frameAt = 0;
  while (at + 5 <= priv.size()) {
    uint32_t end = priv[at + 1] | (priv[at + 2] << 8) | (priv[at + 3] << 16) | (uint32_t(priv[at + 4]) << 24);
    if (priv[at] == 9) frameAt = at;
    if (priv[at] == 2 || end <= at) break;
    at = end;
  }
  ASSERT_NE(frameAt, 0u);
  {
    // The kind says "text box" but the section ends after 20 bytes of the record.
    Bytes damaged(priv.begin(), priv.begin() + static_cast<long>(frameAt));
    size_t head = damaged.size();
    damaged.insert(damaged.end(), priv.begin() + static_cast<long>(frameAt), priv.begin() + static_cast<long>(frameAt + 5 + 20));
    uint32_t newEnd = static_cast<uint32_t>(damaged.size());
    for (int i = 0; i < 4; ++i) damaged[head + 1 + i] = static_cast<uint8_t>(newEnd >> (8 * i));
    damaged.push_back(2);
    uint32_t last = static_cast<uint32_t>(damaged.size() + 4);
    for (int i = 0; i < 4; ++i) damaged.push_back(static_cast<uint8_t>(last >> (8 * i)));
    MClipStream bad(MClipStream::Carrier{}, nullptr);
    bad.beginWrite();
    bad.newBuffer();
    bad.write(damaged.data(), static_cast<int>(damaged.size()));
    bad.endPrivate();
    Bytes before = b.dump();
    err._init();
    b.facade->paste(&target, 0, &bad, &b.sel, 0, &err);
    EXPECT_NE(err.getErrorCode(), 0);
    EXPECT_EQ(b.dump(), before);
  }
  target.free();
}

// ---- Renderings ----

namespace {

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The stream form of a cx x cy bitmap image of the depth, with distinct bits.
Bytes imageForm(uint32_t cx, uint32_t cy, uint32_t bits, Bytes* bitsOut) {
  uint32_t row = ((bits * cx + 31) / 32) * 4;
  Bytes table;
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      table.push_back(static_cast<uint8_t>(i));
      table.push_back(static_cast<uint8_t>(255 - i));
      table.push_back(static_cast<uint8_t>(i * 37));
      table.push_back(0);
    }
  Bytes data(row * cy);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // Bytes past the last pel of a row and the unused fourth byte of 32-bit pels come back as
  // the platform keeps them: hold them at zero.
  for (uint32_t y = 0; y < cy; ++y)
    for (uint32_t x = 0; x < row; ++x) {
      bool pad = x * 8 >= bits * cx || (bits == 32 && x % 4 == 3);
      if (pad) data[y * row + x] = 0;
      // The unused low bits of a row's last partly used byte.
      if (x * 8 < bits * cx && (x + 1) * 8 > bits * cx)
        data[y * row + x] &= static_cast<uint8_t>(0xFF << (8 - (bits * cx) % 8));
    }
  *bitsOut = data;
  Bytes b;
  put32(b, 0);
  put32(b, 64 + static_cast<uint32_t>(table.size()));
  put32(b, static_cast<uint32_t>(data.size()));
  put32(b, 64);
  put32(b, cx);
  put32(b, cy);
  b.push_back(1);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(bits));
  b.push_back(0);
  while (b.size() < 12 + 64) b.push_back(0);
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

TEST(FrameRender, BitmapBlocksAtEveryDepth) {
  Book b;
  struct Case {
    uint32_t bits, table;
  } cases[] = {{1, 8}, {4, 64}, {8, 1024}, {24, 0}, {32, 0}};
  const uint32_t cx = 13, cy = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Bytes bits;
    Bytes form = imageForm(cx, cy, c.bits, &bits);
    MMemoryStream in(reinterpret_cast<char*>(form.data()), static_cast<int>(form.size()));
    MImage* img = MImage::init(&in);
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(img->isValid());
    MPoint at{0, 0};
    MAddress anchor(0, 0, 0);
    char* name = b.facade->newPictureFrame(&at, &anchor, img, 0, &b.sel);
    ASSERT_NE(name, nullptr);
    int size = 0;
    auto* block = static_cast<uint8_t*>(b.facade->renderFrameBitmap(name, &size));
    ASSERT_NE(block, nullptr);
    uint32_t row = ((c.bits * cx + 31) / 32) * 4;
    EXPECT_EQ(size, static_cast<int>(64 + c.table + row * cy));
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER2*>(block);
    EXPECT_EQ(h->cbFix, 64u);
    EXPECT_EQ(h->cx, cx);
    EXPECT_EQ(h->cy, cy);
    EXPECT_EQ(h->cBitCount, c.bits);
    EXPECT_EQ(Bytes(block + 64 + c.table, block + size), bits);
    if (c.table > 0) {
      EXPECT_EQ(block[64 + 4 + 1], 254) << "the image's colour table";
    }
    MFree(block);
    MFree(name);
  }
  // A frame without a bitmap, and no frame, give none.
  frametest::FakeKinds kinds;
  std::string plain = b.add(FakeFrame::PLAIN);
  int size = -1;
  EXPECT_EQ(b.facade->renderFrameBitmap(plain.c_str(), &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(b.facade->renderFrameBitmap("none", &size), nullptr);
}

TEST(FrameRender, TheMetafilePlayedGivesThePelsOfDrawingTheFrame) {
  frametest::FakeKinds kinds;
  Book b;
  // Anchored at B2, 30 x 20 at (5, 6) from it, in red.
  std::string name = b.add(FakeFrame::PLAIN, 5, 6, 30, 20, MAddress(1, 1, 0));
  b.fake(name.c_str())->color = 0xFF0000;
  int size = 0;
  auto* bytes = static_cast<uint8_t*>(b.facade->renderFrameMetafile(name.c_str(), &size));
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(size, 0);

  // An empty metafile to load the bytes into.
  HDC mdc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  HMF mf = DevCloseDC(mdc);
  ASSERT_NE(mf, NULLHANDLE);
  ASSERT_TRUE(GpiSetMetaFileBits(mf, 0, size, bytes));
  MFree(bytes);
  vorn::test::gpi::Canvas played(40, 30), direct(40, 30);
  played.clear(0xFFFFFF);
  direct.clear(0xFFFFFF);
  // The recording drew in the default colour table's indexes: play it into one.
  GpiCreateLogColorTable(played.ps, LCOL_RESET, LCOLF_CONSECRGB, 0, 0, nullptr);
  LONG opts[PMF_OPTIONS_COUNT] = {};
  ASSERT_EQ(GpiPlayMetaFile(played.ps, mf, PMF_OPTIONS_COUNT, opts, nullptr, 0, nullptr), GPI_OK);
  GpiDeleteMetaFile(mf);
  {
    // The frame drawn at its place with its own position as the origin offsets.
    MDraw d(direct.ps, 0, 1.0f, 0);
    d.flip(20);
    MRect real;
    MFrame* f = b.fake(name.c_str());
    b.model->lock.readLock();
    MAddress a1(0, 0, 0);
    MRect cell;
    b.model->getCellRect(&a1, f->getAnchor(), &cell);
    b.model->lock.readUnlock();
    real.set(cell.x + 5, cell.y + 6, 30, 20);
    d.setColor(0xFF0000);
    d.rectFill(0, 0, 30, 20);
  }
  auto p = played.pels(), q = direct.pels();
  EXPECT_EQ(p, q);
  int red = 0;
  for (uint32_t pel : p) red += pel == 0xFF0000 ? 1 : 0;
  EXPECT_EQ(red, 30 * 20);
}

TEST(FrameCycle, FramesHearOfChangesAndRefreshWhileTheModelIsIdle) {
  frametest::FakeKinds kinds;
  modeltest::RecordingInterest seen;  // outlives the model that tells it
  Book b;
  b.facade->addInterest(&seen);
  std::string name = b.add(FakeFrame::PLAIN);
  FakeFrame* f = b.fake(name.c_str());
  ASSERT_NE(f, nullptr);
  int before = f->notes;
  MSelection cell = modeltest::sheetSelection(0, 0);
  MAddress a1(0, 0, 0);
  MLocalException err;
  b.facade->setCellText(&a1, "5", 0, 0, &err, &cell);
  cell.free();
  EXPECT_GT(f->notes, before) << "every change reaches every frame";
  b.drain();  // behind the recalculation the entry queued
  seen.take();
  // A frame that has something to refresh does so between requests, and the views are
  // told to redisplay.
  f->refreshPending = 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (f->refreshPending == 1 && std::chrono::steady_clock::now() < deadline) b.drain();
  bool told = false;
  while (!told && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& s : seen.take()) told = told || s == "redisplay";
    if (!told) std::this_thread::yield();
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(f->refreshPending, 0);
  EXPECT_GT(f->idlePasses, 0);
}

TEST(FrameClipboard, ACopiedPictureLeavesItsBitmapAndMetafileOnTheClipboard) {
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, 0u);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  {
    Book b;
    MRect r;
    r.set(0, 0, 99, 49);  // a 100 x 50 image
    MDrawImage* img = new MDrawImage(&r);
    MRect bounds;
    img->getBounds(&bounds);
    ASSERT_EQ(bounds.width, 100);
    MPoint at{0, 0};
    MAddress anchor(0, 0, 0);
    char* name = b.facade->newPictureFrame(&at, &anchor, img, 0, &b.sel);
    ASSERT_NE(name, nullptr);
    MSelection s = frameSelection(name);
    {
      MClipStream clip(hab);
      b.facade->copy(&s, 0, &clip);
    }
    s.free();
    MFree(name);
  }
  ASSERT_TRUE(WinOpenClipbrd(hab));
  ULONG info = 0;
  ASSERT_TRUE(WinQueryClipbrdFmtInfo(hab, CF_BITMAP, &info));
  EXPECT_NE(info & CFI_HANDLE, 0u);
  auto hbm = static_cast<HBITMAP>(WinQueryClipbrdData(hab, CF_BITMAP));
  ASSERT_NE(hbm, NULLHANDLE);
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &h));
  // One column and one row less than the image.
  EXPECT_EQ(h.cx, 99u);
  EXPECT_EQ(h.cy, 49u);
  EXPECT_NE(WinQueryClipbrdData(hab, CF_METAFILE), 0u);
  EXPECT_NE(WinQueryClipbrdData(hab, MClipStream::privateFormat()), 0u);
  WinCloseClipbrd(hab);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}
