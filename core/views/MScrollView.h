// MScrollView: a scroll-bar control wrapped in a view, so that the workbook view places,
// sizes and drives its scroll bars like its other children.  The control paints and handles
// the mouse itself; its scroll messages go to its owner, the parent view's window.
#pragma once

#include "views/MView.h"

class MScrollView : public MView {
 public:
  // orientation 1: vertical; any other value: horizontal.
  MScrollView(MView* parent, int orientation);
  ~MScrollView() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  MRESULT winPaint(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  // Values are the control's 16-bit halves, 0 to 65535.
  virtual int getPosition();
  virtual void getRange(int& first, int& last);
  // The thumb's size as last set: the visible part and the total.
  virtual void getThumbSize(int& visible, int& total);
  virtual void setPosition(int position);
  virtual void setRange(int first, int last, int position);
  virtual void setThumbSize(int visible, int total);

  int getOrientation() const { return orientation; }

 protected:
  int orientation;
};
