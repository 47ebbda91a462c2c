/*
 * Checks rectangle and point arithmetic: conversion to integer structures and back, hit tests,
 * overlap, union, clipping, scaling, dragging by a handle, rotation and the stream form. A
 * rectangle is an origin plus a width and height in floats, so its far edges are sums, and many
 * expected values follow from that. Small builders make filled or empty rectangles, tables of
 * cases feed the method under test, and expectRect compares the four fields. Methods such as
 * intersectRect and resizeByHandle change their receiver, so their loops build a fresh one for
 * each case.
 */
#include "base/MRect.h"

#include <gtest/gtest.h>

#include "StreamBytes.h"
#include "base/MMemoryStream.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

MRect rect(float x, float y, float w, float h) {
  MRect r;
  r.set(x, y, w, h);
  return r;
}

MRect empty() {
  MRect r;
  r.makeEmpty();
  return r;
}

void expectRect(const MRect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

TEST(MRect, ConversionsToAndFromRECTL) {
  RECTL in = {10, 20, 110, 70};
  MRect r;
  // The Norm form takes the width as 110 - 10 = 100; the Inc form counts both end columns and gets
  // 101.
  r.copyFromRECTLNorm(&in);
  expectRect(r, 10, 20, 100, 50);
  r.copyFromRECTLInc(&in);
  expectRect(r, 10, 20, 101, 51);

  RECTL out;
  // The far edges are 0.5 + 2.0 = 2.5 and 1.5 + 2.4 = 3.9, which round to 3 and 4.
  rect(0.5f, 1.5f, 2.0f, 2.4f).copyToRECTLNorm(&out);
  EXPECT_EQ(out.xLeft, 1);
  EXPECT_EQ(out.yBottom, 2);
  EXPECT_EQ(out.xRight, 3);
  EXPECT_EQ(out.yTop, 4);
  rect(0, 0, 10, 10).copyToRECTLInc(&out);
  EXPECT_EQ(out.xRight, 9);
  EXPECT_EQ(out.yTop, 9);
  // Half away from zero on the negative side too.
  rect(-2.5f, -0.5f, 1.0f, 1.0f).copyToRECTLNorm(&out);
  // The edge sum is rounded, not its parts: -0.5 + 1.0 = 0.5 gives 1, where rounding first would
  // give -1 + 1 = 0.
  EXPECT_EQ(out.xLeft, -3);
  EXPECT_EQ(out.yBottom, -1);
  EXPECT_EQ(out.xRight, -2);  // -1.5
  EXPECT_EQ(out.yTop, 1);     // 0.5

  MPoint p;
  p.x = -1.5f;
  p.y = 2.49f;
  POINTL q;
  p.copyToPOINTL(&q);
  EXPECT_EQ(q.x, -2);
  EXPECT_EQ(q.y, 2);
}

TEST(MRect, PointInIncludesEveryEdge) {
  MRect r = rect(0, 0, 10, 5);
  MPoint corner{10, 5}, origin{0, 0}, outside{10.01f, 0};
  EXPECT_EQ(r.pointIn(&corner), 1);
  EXPECT_EQ(r.pointIn(&origin), 1);
  EXPECT_EQ(r.pointIn(&outside), 0);
  POINTL in = {3, 5}, out = {-1, 2};
  // The cast selects the overload for an untyped pointer, which reads integer coordinates instead
  // of an MPoint's floats.
  EXPECT_EQ(r.pointIn(static_cast<const void*>(&in)), 1);
  EXPECT_EQ(r.pointIn(static_cast<const void*>(&out)), 0);
}

TEST(MRect, DoesIntersectTouchingIsNotOverlap) {
  struct Case {
    MRect a, b;
    int expected;
  } cases[] = {
      {rect(0, 0, 10, 10), rect(10, 0, 10, 10), 0},
      {rect(0, 0, 10, 10), rect(0, 10, 10, 10), 0},
      {rect(0, 0, 10, 10), rect(9.5f, 9.5f, 1, 1), 1},
      {rect(0, 0, 10, 10), rect(2, 2, 1, 1), 1},
      {rect(0, 0, 10, 10), empty(), 0},
      {empty(), empty(), 0},
  };
  // Both directions are asked because overlap must not depend on which rectangle is the receiver.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.doesIntersect(&c.b), c.expected);
    EXPECT_EQ(c.b.doesIntersect(&c.a), c.expected);
  }
}

TEST(MRect, IntersectRectRules) {
  struct Case {
    MRect other;
    int result;
    MRect after;
  } cases[] = {
      {rect(5, 5, 10, 10), 1, rect(5, 5, 5, 5)},
      {rect(20, 20, 5, 5), 0, rect(0, 0, 10, 10)},
      {rect(2, 2, 3, 3), 1, rect(2, 2, 3, 3)},
      {rect(-5, -5, 50, 50), 1, rect(0, 0, 10, 10)},
      {rect(-5, -5, 5, 50), 0, rect(0, 0, 10, 10)},  // touching on the left
      {rect(2, 2, 0, 3), 0, rect(0, 0, 10, 10)},     // zero width
      {rect(-5, 3, 8, 20), 1, rect(0, 3, 3, 7)},
  };
  // When intersectRect returns 0 the receiver must keep its old value. In the last row x runs from
  // 0 to min(10, -5 + 8) = 3 and y from 3 to min(10, 23) = 10, hence 3 by 7.
  for (const Case& c : cases) {
    MRect r = rect(0, 0, 10, 10);
    EXPECT_EQ(r.intersectRect(&c.other), c.result);
    expectRect(r, c.after.x, c.after.y, c.after.width, c.after.height);
  }
}

TEST(MRect, IntersectWithAndMargin) {
  MRect r = rect(0, 0, 10, 10);
  MRect far = rect(20, 20, 1, 1);
  // Unlike intersectRect, intersectWith empties the receiver when nothing overlaps.
  r.intersectWith(&far);
  EXPECT_TRUE(r.isEmpty());

  r = rect(0, 0, 10, 10);
  MRect half = rect(5, -5, 10, 10);
  r.intersectWith(&half);
  expectRect(r, 5, 0, 5, 5);

  r = rect(0, 0, 10, 10);
  MRect near = rect(11, 0, 5, 5);
  // The result matches the other rectangle grown by 2 on each side: 9 to 18 across and -2 to 7 up,
  // cut to 0..10, leaves (9, 0, 1, 7). At x = 12 the grown edge lies at 10 and merely touches, so
  // the answer is 0.
  EXPECT_EQ(r.intersectWithMargin(&near), 1);
  expectRect(r, 9, 0, 1, 7);

  r = rect(0, 0, 10, 10);
  MRect tooFar = rect(12, 0, 5, 5);
  EXPECT_EQ(r.intersectWithMargin(&tooFar), 0);
  EXPECT_TRUE(r.isEmpty());
}

TEST(MRect, UnionEqualityInsideAndClip) {
  MRect r = rect(0, 0, 1, 1);
  MRect other = rect(5, 5, 1, 1);
  r.unionRect(&other);
  expectRect(r, 0, 0, 6, 6);
  // An empty rectangle adds nothing to a union, whichever side it is on; its stored coordinates
  // must not pull the result towards them.
  MRect e = empty();
  e.unionRect(&other);
  expectRect(e, 5, 5, 1, 1);
  MRect none = empty();
  r.unionRect(&none);
  expectRect(r, 0, 0, 6, 6);

  // Two empty rectangles do not compare equal, so equality cannot serve as a test for emptiness.
  EXPECT_EQ(empty() == empty(), 0);
  EXPECT_EQ(rect(1, 2, 3, 4) == rect(1, 2, 3, 4), 1);
  EXPECT_EQ(rect(1, 2, 3, 4) == rect(1, 2, 3, 5), 0);

  MRect big = rect(0, 0, 10, 10);
  // Shared edges count as inside: 1 + 9 = 10 still fits, 1 + 10 = 11 does not.
  EXPECT_EQ(rect(1, 1, 9, 9).isInsideRect(&big), 1);
  EXPECT_EQ(rect(1, 1, 10, 9).isInsideRect(&big), 0);

  MRect c = rect(5, 5, 10, 10);
  EXPECT_EQ(c.clipExtent(&big), 1);
  expectRect(c, 5, 5, 5, 5);
}

TEST(MRect, ScaleInsetRound) {
  MRect r = rect(1, 2, 3, 4);
  r.scaleUp(2);
  expectRect(r, 2, 4, 6, 8);
  r.scaleDown(2);
  expectRect(r, 1, 2, 3, 4);
  r.scaleDown(1);
  expectRect(r, 1, 2, 3, 4);
  // An inset moves both opposite edges, so the size changes by twice the amount: width 3 - 2 = 1,
  // height 4 + 2 = 6.
  r.insetRect(1, -1);
  expectRect(r, 2, 1, 1, 6);
  MRect f = rect(0.5f, -0.5f, 2.49f, -2.5f);
  // Each field is rounded by itself, half away from zero, so a height of -2.5 becomes -3 whatever
  // the origin does.
  f.roundRect();
  expectRect(f, 1, -1, 2, -3);
  MPoint p{3, 4};
  p.scaleUp(2);
  EXPECT_FLOAT_EQ(p.x, 6);
  p.scaleDown(3);
  EXPECT_FLOAT_EQ(p.y, 8.0f / 3);
}

TEST(MRect, ResizeByHandleKeepsTheMinimum) {
  struct Case {
    int handle;
    float dx, dy;
    MRect expected;
  } cases[] = {
      {7, 95, 0, rect(90, 0, 10, 50)},     // left edge stops 10 short of the right
      {7, -5, 0, rect(-5, 0, 105, 50)},
      {8, -200, 0, rect(0, 0, 10, 50)},
      {8, 5, 0, rect(0, 0, 105, 50)},
      {6, 0, -200, rect(0, 0, 100, 10)},
      {6, 0, 7, rect(0, 0, 100, 57)},
      {3, 0, 45, rect(0, 40, 100, 10)},
      {3, 0, -5, rect(0, -5, 100, 55)},
      {1, 95, 45, rect(90, 40, 10, 10)},
      {2, 5, 5, rect(0, 5, 105, 45)},
      {4, -5, 5, rect(-5, 0, 105, 55)},
      {5, 5, 5, rect(0, 0, 105, 55)},
      {9, 5, 5, rect(0, 0, 100, 50)},
      {0, 5, 5, rect(0, 0, 100, 50)},
  };
  for (const Case& c : cases) {
    MRect r = rect(0, 0, 100, 50);
    // The edge opposite the handle stays fixed and no side shrinks below 10. Handle 7 dragged by
    // 95 therefore stops at 100 - 10 = 90. Handles 1, 2, 4 and 5 move two edges at once, and 0 and
    // 9 move nothing.
    r.resizeByHandle(c.handle, c.dx, c.dy);
    SCOPED_TRACE(c.handle);
    expectRect(r, c.expected.x, c.expected.y, c.expected.width, c.expected.height);
  }
}

TEST(MPoint, RotateTruncatesTowardZero) {
  MPoint a{10, 0};
  a.rotate(90);
  EXPECT_FLOAT_EQ(a.x, 0);
  EXPECT_FLOAT_EQ(a.y, 10);
  MPoint b{1, 1};
  // The exact result is about (0, 1.414), and dropping the fraction gives (0, 1). Truncation also
  // removes the tiny residue that sine and cosine leave, which EXPECT_FLOAT_EQ would not accept as
  // 0.
  b.rotate(45);
  EXPECT_FLOAT_EQ(b.x, 0);
  EXPECT_FLOAT_EQ(b.y, 1);
  MPoint c{10, 0};
  c.rotate(180);
  EXPECT_FLOAT_EQ(c.x, -10);
  EXPECT_FLOAT_EQ(c.y, 0);
  MPoint d{0, 10};
  d.rotate(90);
  EXPECT_FLOAT_EQ(d.x, -10);
  EXPECT_FLOAT_EQ(d.y, 0);
}

TEST(MRect, StreamFormTruncates) {
  MMemoryStream out;
  rect(1.9f, -1.9f, 10.5f, 3.0f).write(&out);
  // Four little-endian 32-bit integers: x, y, width, height. Truncation makes -1.9 into -1, which
  // is four 0xFF bytes.
  Bytes expected = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(bytesOf(out), expected);
  ReadStream in(expected);
  MRect back;
  back.init(in.get());
  expectRect(back, 1, -1, 10, 3);
  EXPECT_EQ(in->isError(), 0);

  // Values beyond an int32 saturate rather than overflow.
  MMemoryStream big;
  rect(1e20f, -1e20f, 0, 0).write(&big);
  Bytes b = bytesOf(big);
  EXPECT_EQ((Bytes(b.begin(), b.begin() + 8)), (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}));

  // Six bytes hold one whole value and half of the next, so the read must end in an error.
  ReadStream shortIn(Bytes{1, 0, 0, 0, 2, 0});
  MRect r;
  r.init(shortIn.get());
  EXPECT_EQ(shortIn->isError(), MStream::DAMAGED);
}

}  // namespace
