// The frame base that the model reaches frames through: placement relative to the anchor and
// to an origin cell with hidden rows and columns, hit and overlap tests, the property set,
// the frame point conversion and the factory hook for kinds made above the drawing layer.
#include <gtest/gtest.h>

#include "base/MMemoryStream.h"
#include "draw/MFrameSeam.h"
#include "draw/MGraphSettings.h"

namespace {

// Columns 64 units wide and rows 20 high; column 0 and row 3 hidden.
class Grid : public MFrameGeometry {
 public:
  float getColStart(int col) override { return 64.0f * col; }
  float getRowStart(int row) override { return 20.0f * row; }
  int isColHidden(int col) override { return col == 0 ? hideA : 0; }
  int isRowHidden(int row) override { return row == 3 ? 1 : 0; }
  int hideA = 0;
};

class Plain : public MFrame {
 public:
  explicit Plain(MModel* m, int k = 777) : MFrame(m), kind(k) {}
  Plain(MModel* m, MStream* s, int k) : MFrame(m, s), kind(k) {}
  int canSetFont() override { return 0; }
  int canSetColor() override { return 1; }
  int getSubclassNumber() override { return kind; }
  int kind;
};

void place(MFrame& f, MAddress anchor, float x, float y, float w, float h) {
  f.setAnchor(&anchor);
  MRect r;
  r.set(x, y, w, h);
  f.setRect(&r);
}

}  // namespace

TEST(MFrameSeam, PlacementHitAndOverlapWithHiddenRowsAndColumns) {
  Grid g;
  Plain f(nullptr);
  EXPECT_STREQ(f.getName(), "Dogs");
  MAddress b2(1, 1, 0);
  f.setAnchor(&b2);
  MRect r;
  r.set(4, 6, 30, 10);
  f.setRect(&r);
  MRect out;
  f.getRealCoordinates(&out, &g);
  EXPECT_EQ(out, (MRect{68, 26, 30, 10}));
  MAddress c3(2, 2, 0);
  f.getCoordinatesFrom(&out, &g, &c3);  // the anchor lies before the origin: negative
  EXPECT_EQ(out, (MRect{4 - 64, 6 - 20, 30, 10}));
  // Inside and on the edge; another layer never.
  struct Case {
    float x, y;
    int in;
  } cases[] = {{68, 26, 1}, {98, 36, 1}, {98.5f, 30, 0}, {80, 25.5f, 0}, {80, 30, 1}};
  for (const Case& c : cases) {
    MPoint p{c.x, c.y};
    EXPECT_EQ(f.containsPoint(0, &p, &g), c.in) << c.x << ", " << c.y;
    EXPECT_EQ(f.containsPoint(1, &p, &g), 0);
  }
  MRect touching;
  touching.set(97, 35, 10, 10);
  EXPECT_EQ(f.intersects(0, &touching, &g), 1);
  touching.set(98, 36, 10, 10);
  EXPECT_EQ(f.intersects(0, &touching, &g), 0);

  // Anchored in a hidden row: empty everywhere, hit by nothing, meets nothing.
  Plain hidden(nullptr);
  place(hidden, MAddress(3, 1, 0), 0, 0, 50, 50);
  hidden.getRealCoordinates(&out, &g);
  EXPECT_TRUE(out.isEmpty());
  MAddress a1(0, 0, 0);
  hidden.getCoordinatesFrom(&out, &g, &a1);
  EXPECT_TRUE(out.isEmpty());
  MPoint p{70, 70};
  EXPECT_EQ(hidden.containsPoint(0, &p, &g), 0);
  MRect all;
  all.set(0, 0, 1000, 1000);
  EXPECT_EQ(hidden.intersects(0, &all, &g), 0);
  // Anchored at A1 with column A hidden: the real rectangle stays, the one from an origin
  // is empty.
  g.hideA = 1;
  Plain first(nullptr);
  place(first, a1, 5, 5, 10, 10);
  first.getRealCoordinates(&out, &g);
  EXPECT_EQ(out, (MRect{5, 5, 10, 10}));
  first.getCoordinatesFrom(&out, &g, &a1);
  EXPECT_TRUE(out.isEmpty());
}

TEST(MFrameSeam, FramePointsSettingsAndTheFactoryHook) {
  Grid g;
  Plain f(nullptr);
  place(f, MAddress(1, 1, 0), 10, 20, 40, 30);
  // A point relative to origin A1 in frame coordinates (from the bottom-left, y up).
  MAddress a1(0, 0, 0);
  MPoint p{64 + 10 + 5, 20 + 20 + 25}, q{0, 0};
  f.toFramePoint(&q, &p, &a1, &g);
  EXPECT_EQ(q.x, 5);
  EXPECT_EQ(q.y, 5);

  // The property set carries kind, anchor, rectangle, order, name and script; only what is
  // flagged is taken.
  f.setName("Chart");
  f.setOrder(4);
  f.setScript("Go");
  MGraphSettings s;
  f.getSettings(&s);
  EXPECT_EQ(s.getKind(), 777);
  EXPECT_STREQ(s.getName(), "Chart");
  Plain g2(nullptr);
  g2.setSettings(&s);
  EXPECT_STREQ(g2.getName(), "Chart");
  EXPECT_STREQ(g2.getScript(), "Go");
  EXPECT_EQ(g2.getOrder(), 4);
  EXPECT_EQ(*g2.getRect(), *f.getRect());
  MGraphSettings only;
  only.setOrder(9);
  only.setScript(nullptr);  // a null script clears it
  g2.setSettings(&only);
  EXPECT_EQ(g2.getOrder(), 9);
  EXPECT_EQ(g2.getScript(), nullptr);
  EXPECT_STREQ(g2.getName(), "Chart");

  // Kinds the factory does not know give null; a registered table makes its kinds, new and
  // from a record.
  EXPECT_EQ(MFrame::init(nullptr, 15), nullptr);
  EXPECT_EQ(MFrame::init(nullptr, 99), nullptr);
  static const MFrameKinds kinds = {
      [](MModel* m, int k) -> MFrame* { return k == 777 ? new Plain(m) : nullptr; },
      [](MModel* m, MStream* s, int k) -> MFrame* { return k == 777 ? new Plain(m, s, k) : nullptr; }};
  const MFrameKinds* before = MFrame::setFrameKinds(&kinds);
  MFrame* made = MFrame::init(nullptr, 777);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getSubclassNumber(), 777);
  delete made;
  EXPECT_EQ(MFrame::init(nullptr, 15), nullptr);
  MMemoryStream out;
  f.write(&out);
  out.seek(0);
  MFrame* read = MFrame::init(nullptr, &out);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->getName(), "Chart");
  EXPECT_EQ(read->getOrder(), 4);
  delete read;
  MFrame::setFrameKinds(before);
  out.seek(0);
  EXPECT_EQ(MFrame::init(nullptr, &out), nullptr);
}
