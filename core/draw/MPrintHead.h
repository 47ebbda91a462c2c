// MPrintHead: the page setup of a workbook: what to print (a print range, or the used area
// of one layer), how (scale, orientation, page order, margins, grid lines, headings) and the
// eight header and footer texts with their fonts.
//
// It lives with the drawing types because the model keeps one and copies, writes and reads
// it, and the model may not see the frames and printing code that paginate and print it.
//
// Record (write/read), integers little-endian: the spare text and the texts of parts 0-7 as
// pointer blocks (u32 length with the terminator, 0xFFFFFFFF for a null text), the print
// range (MRange record), then i32 layer, grid, reserved, headings, page order, the scale
// truncated to an i32, landscape, the four margins, and the fonts of parts 0-7 (MFont form).
#pragma once

#include <cstdint>

#include "base/MObject.h"
#include "base/MRange.h"
#include "draw/MFont.h"

class MStream;

class MPrintHead : public MObject {
 public:
  enum { PARTS = 8, SIDES = 4 };

  // Empty texts and range, headings on, scale 100, margins 72, 12 point Helvetica.
  MPrintHead();
  ~MPrintHead() override;
  MPrintHead(const MPrintHead&) = delete;
  MPrintHead& operator=(const MPrintHead&) = delete;

  // Replaces every field from the record.  A damaged record leaves the stream damaged and
  // the fields it could read.
  virtual void read(MStream* s);
  virtual void copyFrom(const MPrintHead* other);
  virtual void write(MStream* s) const;
  virtual void assign(const MPrintHead* other) { copyFrom(other); }
  // Empties the print range, then copies the given one (null leaves it empty).
  virtual void setPrintRange(const MRange* range);
  virtual const MRange* getPrintRange() const { return &printRange; }
  virtual void setLayer(int l) { layer = l; }
  virtual int getLayer() const { return layer; }
  // Sides 0 left, 1 right, 2 top, 3 bottom; another side reads 0 and is not stored.
  virtual int getMargin(int side) const;
  virtual void setMargin(int side, int points);
  // The stored text of a part 0-7 (not a copy; may be null); another part reads null.
  virtual const char* getText(int part) const;
  virtual void setText(int part, const char* text);
  virtual int getShowGrid() const { return grid; }
  virtual void setShowGrid(int on) { grid = on; }
  virtual int getHeadings() const { return headings; }
  virtual void setHeadings(int on) { headings = on; }
  virtual float getScale() const { return scale; }
  virtual void setScale(float s) { scale = s; }
  virtual int getLandscape() const { return landscape; }
  virtual void setLandscape(int on) { landscape = on; }
  virtual int getPageOrder() const { return pageOrder; }
  virtual void setPageOrder(int order) { pageOrder = order; }
  // The font of a part 0-7, changeable in place; another part gives part 0's.
  virtual MFont* getFont(int part);

  const char* getSpareText() const { return spare; }

 private:
  void freeTexts();
  char* spare;
  char* texts[PARTS];
  MRange printRange;
  int32_t layer;
  int32_t grid;
  int32_t headings;
  int32_t reserved;
  float scale;
  int32_t pageOrder;
  int32_t landscape;
  int32_t margins[SIDES];
  MFont fonts[PARTS];
};
