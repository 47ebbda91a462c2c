// MPosition: how the windows of one workbook were arranged, so that reopening the workbook
// brings them back.  The front end fills one before saving and hands it to the model, which
// keeps it and stores it in the workbook file as two records: the position record (count,
// base and target rectangles, 32 window rectangles and selections) and the tab-font record
// (count fonts and tab values).  The tab-font record needs the count of the position record,
// so it follows it in the file.
//
// Slots are 0-31; a slot outside them is refused (setters change nothing, getters answer the
// empty value or null).
//
// Window rectangles scale in fixed point of 1/512: with base width bw and target width tw,
// sx = trunc(trunc(tw * 512) / bw) (512 when bw is 0), and x and width are multiplied by
// sx / 512; heights likewise.
#pragma once

#include "base/MObject.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "draw/MFont.h"

class MStream;

class MPosition : public MObject {
 public:
  enum { SLOTS = 32 };

  // Count 0, zero rectangles, empty selections, "8. Helvetica" tab fonts, tab values 1.
  MPosition();
  ~MPosition() override;
  MPosition(const MPosition&) = delete;
  MPosition& operator=(const MPosition&) = delete;

  // The position record.  A damaged record (a count outside 0-32, a selection that does not
  // read) leaves the stream in its damaged state; what was read stays.
  virtual void read(MStream* s);
  virtual void copyFrom(const MPosition* other);
  virtual void write(MStream* s) const;
  virtual void setBaseRect(const MRect* r);
  virtual MRect getBaseRect() const;
  virtual void setTargetRect(const MRect* r);
  virtual MRect getTargetRect() const;
  // Counts outside 0-32 are refused.
  virtual void setCount(int n);
  virtual int getCount() const;
  virtual void setWindowRect(int i, const MRect* r);
  virtual MRect getWindowRect(int i, int scaled) const;
  virtual void setSelection(int i, const MSelection* s);
  virtual MSelection* getSelection(int i);
  virtual void setTabInfo(int i, const MFont* font, int value);
  // False (font and value untouched) for a slot outside 0-31.
  virtual bool getTabInfo(int i, MFont* font, int& value) const;
  virtual void readTabFonts(MStream* s);
  virtual void writeTabFonts(MStream* s) const;

 private:
  static bool inSlots(int i) { return i >= 0 && i < SLOTS; }

  int count;
  MRect baseRect;
  MRect targetRect;
  MRect windowRects[SLOTS];
  MSelection selections[SLOTS];
  MFont tabFonts[SLOTS];
  int tabValues[SLOTS];
};
