// Floating-point rectangles and points in window coordinates (origin lower left, y upward),
// converted to and from the integer RECTL and POINTL at the edges of the system.
#pragma once

#include "pm/types.h"

class MStream;

class MPoint {
 public:
  float x;
  float y;

  void copyFromPOINTL(const POINTL* p);
  void copyToPOINTL(POINTL* p) const;
  void scaleUp(float f);
  void scaleDown(float f);
  // Rotates about the origin; each coordinate is truncated toward zero to a whole number.
  void rotate(double degrees);
};

class MRect {
 public:
  // The smallest width and height resizeByHandle leaves.
  static constexpr float MIN_SIZE = 10.0f;
  // How far intersectWithMargin grows the other rectangle on every side.
  static constexpr float MARGIN = 2.0f;

  float x;
  float y;
  float width;
  float height;

  // All four -1: the empty rectangle.
  void makeEmpty() { x = y = width = height = -1.0f; }
  bool isEmpty() const { return x == -1.0f && y == -1.0f && width == -1.0f && height == -1.0f; }
  void set(float nx, float ny, float w, float h) { x = nx; y = ny; width = w; height = h; }

  void copyFromRECTLNorm(const void* r);
  void copyFromRECTLInc(const void* r);
  void copyToRECTLNorm(void* r) const;
  void copyToRECTLInc(void* r) const;
  int pointIn(const MPoint* p) const;
  int pointIn(const void* p) const;
  void scaleUp(float f);
  void scaleDown(float f);
  void insetRect(float dx, float dy);
  int doesIntersect(const MRect* other) const;
  int intersectRect(const MRect* other);
  int operator==(const MRect& other) const;
  void write(MStream* s) const;
  void init(MStream* s);
  int isInsideRect(const MRect* other) const;
  void resizeByHandle(int handle, float dx, float dy);
  void intersectWith(const MRect* other);
  int intersectWithMargin(const MRect* other);
  void unionRect(const MRect* other);
  int clipExtent(const MRect* other);
  void roundRect();
};
