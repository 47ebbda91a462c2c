/*
 * Holds rectangle and point geometry in floats and turns it into whole numbers only at the edges,
 * in the RECTL and POINTL conversions and in the stream record. Most rectangle operations work in
 * place: they derive right and top from position plus size, pick new edges, and store position and
 * size again. A rectangle with all four values -1 is the empty marker, which the overlap, union
 * and equality tests check before using the numbers. Edge rules differ between the operations:
 * point tests include all four edges, while overlap tests do not count rectangles that merely
 * touch.
 */
#include "base/MRect.h"

#include <cmath>

#include "base/MMaskedMath.h"
#include "base/MStrings.h"
#include "base/MStream.h"

namespace {
const double kPi = 3.14159265358979323846;

LONG roundToLong(double v) { return static_cast<LONG>(MRoundInt(v)); }

// Truncates toward zero into an int32; values beyond its range saturate instead of
// overflowing.
int32_t truncToInt(float v) {
  // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
  if (std::isnan(v)) return 0;
  // As a float this constant is 2147483648, so >= catches exactly the values too large for the
  // cast; the next smaller float, 2147483520, still fits.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

void MPoint::copyFromPOINTL(const POINTL* p) {
  x = static_cast<float>(p->x);
  y = static_cast<float>(p->y);
}

void MPoint::copyToPOINTL(POINTL* p) const {
  p->x = roundToLong(x);
  p->y = roundToLong(y);
}

void MPoint::scaleUp(float f) {
  if (f == 1.0f) return;
  x *= f;
  y *= f;
}

void MPoint::scaleDown(float f) {
  if (f == 1.0f) return;
  x /= f;
  y /= f;
}

// Positive angles turn counterclockwise, as y points up. Both results are computed before either
// is stored, since ny needs the old x. Example: (10, 0) turned by 45 degrees gives about 7.07 for
// each coordinate, stored as (7, 7).
void MPoint::rotate(double degrees) {
  double r = degrees / 180.0 * kPi;
  double c = my_masked_cos(r), s = my_masked_sin(r);
  double nx = x * c - y * s;
  double ny = x * s + y * c;
  x = static_cast<float>(std::trunc(nx));
  y = static_cast<float>(std::trunc(ny));
}

void MRect::copyFromRECTLNorm(const void* p) {
  const RECTL* r = static_cast<const RECTL*>(p);
  x = static_cast<float>(r->xLeft);
  y = static_cast<float>(r->yBottom);
  // The subtraction is done in double, so edges far apart cannot overflow the integer type.
  width = static_cast<float>(static_cast<double>(r->xRight) - r->xLeft);
  height = static_cast<float>(static_cast<double>(r->yTop) - r->yBottom);
}

// Here xRight and yTop belong to the rectangle, hence the extra 1: xLeft 10 and xRight 19 give
// width 10, where the Norm form gives 9.
void MRect::copyFromRECTLInc(const void* p) {
  copyFromRECTLNorm(p);
  width += 1.0f;
  height += 1.0f;
}

void MRect::copyToRECTLNorm(void* p) const {
  RECTL* r = static_cast<RECTL*>(p);
  r->xLeft = roundToLong(x);
  r->yBottom = roundToLong(y);
  // The far edge is rounded from the sum, not from a rounded width, so two rectangles meeting at
  // the same edge value get the same integer edge.
  r->xRight = roundToLong(static_cast<double>(x) + width);
  r->yTop = roundToLong(static_cast<double>(y) + height);
}

void MRect::copyToRECTLInc(void* p) const {
  RECTL* r = static_cast<RECTL*>(p);
  r->xLeft = roundToLong(x);
  r->yBottom = roundToLong(y);
  // Undoes the extra 1 of copyFromRECTLInc: x 10 and width 10 give xRight 19.
  r->xRight = roundToLong(static_cast<double>(x) + width - 1.0);
  r->yTop = roundToLong(static_cast<double>(y) + height - 1.0);
}

// The empty rectangle contains no point, because its right edge (-2) lies left of its x (-1).
int MRect::pointIn(const MPoint* p) const {
  return x <= p->x && p->x <= x + width && y <= p->y && p->y <= y + height ? 1 : 0;
}

int MRect::pointIn(const void* p) const {
  const POINTL* q = static_cast<const POINTL*>(p);
  MPoint m;
  m.copyFromPOINTL(q);
  return pointIn(&m);
}

void MRect::scaleUp(float f) {
  if (f == 1.0f) return;
  x *= f;
  y *= f;
  width *= f;
  height *= f;
}

void MRect::scaleDown(float f) {
  if (f == 1.0f) return;
  x /= f;
  y /= f;
  width /= f;
  height /= f;
}

// Negative amounts grow the rectangle. Nothing stops the size at zero: width 10 with dx 6 becomes
// -2.
void MRect::insetRect(float dx, float dy) {
  x += dx;
  y += dy;
  width -= 2 * dx;
  height -= 2 * dy;
}

// Each axis asks whether one rectangle's start lies within the other's half-open span. Spans 0 to
// 10 and 10 to 20 therefore do not intersect, while a zero-width rectangle at 5 does intersect the
// first.
int MRect::doesIntersect(const MRect* o) const {
  if (isEmpty() || o->isEmpty()) return 0;
  bool h = (x <= o->x && o->x < x + width) || (o->x <= x && x < o->x + o->width);
  bool v = (y <= o->y && o->y < y + height) || (o->y <= y && y < o->y + o->height);
  return h && v ? 1 : 0;
}

// Unlike intersectWith, a result of 0 leaves this rectangle as it was. The covering test comes
// first, so a zero-size rectangle lying within the other still yields 1.
int MRect::intersectRect(const MRect* o) {
  float right = x + width, top = y + height;
  float oRight = o->x + o->width, oTop = o->y + o->height;
  if (o->x <= x && o->y <= y && oRight >= right && oTop >= top) return 1;
  if ((o->x <= x && oRight <= x) || (o->y <= y && oTop <= y) || o->y >= top || o->x >= right) return 0;
  if (width == 0 || height == 0 || o->width == 0 || o->height == 0) return 0;
  if (x <= o->x && y <= o->y && right >= oRight && top >= oTop) {
    *this = *o;
    return 1;
  }
  float nx = x > o->x ? x : o->x;
  float ny = y > o->y ? y : o->y;
  float nr = right < oRight ? right : oRight;
  float nt = top < oTop ? top : oTop;
  set(nx, ny, nr - nx, nt - ny);
  return 1;
}

// The empty rectangle equals nothing, not even another empty one.
int MRect::operator==(const MRect& o) const {
  return !isEmpty() && x == o.x && y == o.y && width == o.width && height == o.height ? 1 : 0;
}

// Fractions are lost toward zero: 12.75 is stored as 12 and -12.75 as -12. The order of the four
// values must match init(MStream*).
void MRect::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(truncToInt(x)));
  s->writeLong(static_cast<uint32_t>(truncToInt(y)));
  s->writeLong(static_cast<uint32_t>(truncToInt(width)));
  s->writeLong(static_cast<uint32_t>(truncToInt(height)));
}

void MRect::init(MStream* s) {
  // Checked for all four values at once, so a short stream leaves the empty rectangle and not a
  // half-filled one.
  if (!s->canRead(4, 4)) {
    s->setDamaged();
    makeEmpty();
    return;
  }
  x = static_cast<float>(static_cast<int32_t>(s->readLong()));
  y = static_cast<float>(static_cast<int32_t>(s->readLong()));
  width = static_cast<float>(static_cast<int32_t>(s->readLong()));
  height = static_cast<float>(static_cast<int32_t>(s->readLong()));
}

int MRect::isInsideRect(const MRect* o) const {
  return o->x <= x && o->y <= y && o->x + o->width >= x + width && o->y + o->height >= y + height ? 1 : 0;
}

// Each helper moves one edge and limits the move so that MIN_SIZE remains; corner handles combine
// two of them. Bottom and left also shift the origin, which keeps the opposite edge in place.
// Example: height 30 with dy 25 at the bottom would leave 5, so d becomes 20, y rises by 20 and
// height ends at 10.
void MRect::resizeByHandle(int handle, float dx, float dy) {
  auto bottom = [&] {
    float d = dy;
    if (height - d < MIN_SIZE) d = height - MIN_SIZE;
    y += d;
    height -= d;
  };
  auto top = [&] {
    float d = dy;
    if (height + d < MIN_SIZE) d = MIN_SIZE - height;
    height += d;
  };
  auto left = [&] {
    float d = dx;
    if (width - d < MIN_SIZE) d = width - MIN_SIZE;
    x += d;
    width -= d;
  };
  auto right = [&] {
    float d = dx;
    if (width + d < MIN_SIZE) d = MIN_SIZE - width;
    width += d;
  };
  switch (handle) {
    case 1: bottom(); left(); break;
    case 2: bottom(); right(); break;
    case 3: bottom(); break;
    case 4: top(); left(); break;
    case 5: top(); right(); break;
    case 6: top(); break;
    case 7: left(); break;
    case 8: right(); break;
    default: break;
  }
}

void MRect::intersectWith(const MRect* o) {
  if (!doesIntersect(o)) {
    makeEmpty();
    return;
  }
  float right = x + width, top = y + height;
  float oRight = o->x + o->width, oTop = o->y + o->height;
  float nx = x > o->x ? x : o->x;
  float ny = y > o->y ? y : o->y;
  float nr = right < oRight ? right : oRight;
  float nt = top < oTop ? top : oTop;
  set(nx, ny, nr - nx, nt - ny);
}

// Works on a grown copy, so the other rectangle is untouched and the result may reach MARGIN
// beyond it. Example: if it ends at 100 and this one spans 101 to 111, the result spans 101 to
// 102.
int MRect::intersectWithMargin(const MRect* o) {
  MRect grown = *o;
  grown.insetRect(-MARGIN, -MARGIN);
  if (!doesIntersect(&grown)) {
    makeEmpty();
    return 0;
  }
  intersectWith(&grown);
  return 1;
}

void MRect::unionRect(const MRect* o) {
  // The marker must not enter the minimum and maximum below, or its -1 corner would stretch the
  // union.
  if (o->isEmpty()) return;
  if (isEmpty()) {
    *this = *o;
    return;
  }
  float right = x + width, top = y + height;
  float oRight = o->x + o->width, oTop = o->y + o->height;
  float nx = x < o->x ? x : o->x;
  float ny = y < o->y ? y : o->y;
  float nr = right > oRight ? right : oRight;
  float nt = top > oTop ? top : oTop;
  set(nx, ny, nr - nx, nt - ny);
}

// Trims only the right and top edges and leaves x and y alone. A rectangle starting beyond the
// other's right edge gets a negative width.
int MRect::clipExtent(const MRect* o) {
  float oRight = o->x + o->width, oTop = o->y + o->height;
  if (x + width > oRight) width = oRight - x;
  if (y + height > oTop) height = oTop - y;
  return 1;
}

// Rounds the size by itself, so the right edge can differ from the one copyToRECTLNorm derives
// from the sum.
void MRect::roundRect() {
  x = static_cast<float>(MRoundInt(x));
  y = static_cast<float>(MRoundInt(y));
  width = static_cast<float>(MRoundInt(width));
  height = static_cast<float>(MRoundInt(height));
}
