// MEditView: the one-line text view of the entry bar.  It shows the MEditString that the
// front end hands to it (not owned), paints its visible part with a blinking caret or the
// inverted selection, keeps the caret in sight, and turns mouse presses, drags and double
// clicks into caret moves and selections.  Keys do not arrive here: the front end passes
// them to the sheet view, which drives the same edit string.  The blink and drag steps come
// as timed WM_USER+2 messages (MGController::ping).
#pragma once

#include "views/MView.h"

class MEditString;

class MEditView : public MView {
 public:
  MEditView(MView* parent, int menuId, unsigned long owner);
  ~MEditView() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void setFont(const MFont* font) override;
  int comboButton(int& handled) override;
  int mouseMove(const MPoint* point, int flags, int& handled) override;
  int usesDrawSelf() override;
  int mouse1Down(const MPoint* point, int flags, int& handled) override;
  int mouse1Up(const MPoint* point, int flags, int& handled) override;
  int mouse1MotionStart(int& handled) override;
  int mouse1MotionEnd(int& handled) override;
  int winPing(MPARAM mp1, MPARAM mp2) override;
  int usesBufferedDraw() override;
  MRESULT winButton1DoubleClick(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  virtual void setEditString(MEditString* editString);
  virtual void scrollToVisible(int position);
  virtual int findChar(int x);

  MEditString* getEditString() const { return editString; }
  int isCaretVisible() const { return caretVisible; }
  int isDragging() const { return dragging; }
  const MFont* getViewFont() const { return &font; }

 protected:
  MEditString* editString = nullptr;
  int caretVisible = 0;
  MPoint lastPoint{};
  MFont font;  // the text's font ("12.Helvetica"); the view's own font stays MView's
  int dragging = 0;
  int dragIndex = 0;
};
