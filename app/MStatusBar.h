// MStatusBar: the strip at the bottom of the application window, with five panes from left to
// right: a busy indicator (nine animation bitmaps), a message pane (status texts or a
// progress bar), the font of the current selection, its horizontal alignment, and the
// keyboard states "INS", "NUM", "CAP" and "END".  The bar keeps no model data: the
// application window pushes every value into it.  The text panes keep their fonts in the
// profile (application "Vorn2").
//
// Main thread only.
#pragma once

#include "draw/MFont.h"
#include "views/MView.h"

class MBitmapImage;
class MFormat;

class MStatusPane : public MView {
 public:
  MStatusPane(MView* parent, int menuId, ULONG owner);
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  int usesDrawSelf() override;
  int usesBufferedDraw() override;
};

class MStatusBitmapPane : public MStatusPane {
 public:
  static constexpr int FRAMES = 9;
  static constexpr int FIRST_BITMAP = 2050;

  MStatusBitmapPane(MView* parent, int menuId, ULONG owner);
  ~MStatusBitmapPane() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void animateStep() override;
  int usesBufferedDraw() override;
  // The pane covers the bar's corner that recalculates: a release on it is the bar's.
  int mouse1Up(const MPoint* point, int flags, int& handled) override;

  int getFrameIndex() const { return frameIndex; }
  MBitmapImage* getImage(int i) const { return i >= 0 && i < FRAMES ? images[i] : nullptr; }

 private:
  int frameIndex = 0;
  MBitmapImage* images[FRAMES] = {};
};

class MStatusTextPane : public MStatusPane {
 public:
  // An empty key gives "FONTSTAT"; a longer key is cut to 19 characters.
  MStatusTextPane(MView* parent, int menuId, const char* key, ULONG owner);
  ~MStatusTextPane() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void dropFont(MFont* font, int x, int y) override;

  virtual void setText(const char* text);

  const char* getText() const { return text; }
  const char* getKey() const { return key; }
  const MFont& getPaneFont() const { return paneFont; }

 protected:
  // The text's baseline in the inset rectangle r, for the pane's font selected in draw.
  static float baseline(MDraw* draw, const MRect& r);
  // The bezel of every text pane; returns the rectangle it was drawn on.
  MRect drawBezel(MDraw* draw, const MRect* updateRect);

  MFont paneFont;
  char* text = nullptr;
  char key[20] = {};
};

class MKeyStatePane : public MStatusTextPane {
 public:
  MKeyStatePane(MView* parent, int menuId, const char* key, ULONG owner);
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  virtual void setKeyStates(const int* states);

  int getKeyStates() const { return keyStates; }

 private:
  int keyStates = 0;
};

class MStatusMessagePane : public MStatusTextPane {
 public:
  MStatusMessagePane(MView* parent, int menuId, const char* key, ULONG owner);
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  virtual void setProgress(int percent);
  virtual void endProgress();

  int getProgress() const { return progress; }

 private:
  int progress = 100;
};

class MStatusBar : public MView {
 public:
  // The keyboard-state bits the key-state pane shows, left to right.
  enum { KEY_END = 1, KEY_CAPS = 2, KEY_NUM = 4, KEY_INSERT = 8, KEY_SCROLL = 16 };
  static constexpr int HEIGHT = 32;
  // The command a click on the busy indicator posts to the active workbook window.
  static constexpr int RECALCULATE = 5155;

  explicit MStatusBar(MView* parent);
  ~MStatusBar() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  int usesDrawSelf() override;
  int mouse1Up(const MPoint* point, int flags, int& handled) override;
  int usesBufferedDraw() override;
  void animateStep() override;
  MRESULT winSize(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  virtual void setMessage(const char* text);
  virtual void setProgress(int percent);
  virtual void endProgress();
  virtual void setFontName(const MFont* font);
  virtual void setKeyStates(const int* states);
  virtual void setAlignment(const MFormat* format);

  // Places the panes in the bar's view rectangle.
  void layoutPanes();

  // The alignment pane's text for a format's attribute bits, or null when bits 8 to 10 hold
  // a value the pane does not name (its text then stays).
  static const char* alignmentText(uint32_t attributes);
  // The five panes' rectangles for the bar's view rectangle R: indicator, message, font,
  // alignment and key states.
  static void paneRects(const MRect& R, MRect out[5]);

  MStatusBitmapPane* getBitmapPane() const { return bitmapPane; }
  MStatusTextPane* getFontPane() const { return fontPane; }
  MStatusTextPane* getAlignmentPane() const { return alignmentPane; }
  MKeyStatePane* getKeyStatePane() const { return keyStatePane; }
  MStatusMessagePane* getMessagePane() const { return messagePane; }

 private:
  MStatusBitmapPane* bitmapPane = nullptr;
  MStatusTextPane* fontPane = nullptr;
  MStatusTextPane* alignmentPane = nullptr;
  MKeyStatePane* keyStatePane = nullptr;
  MStatusMessagePane* messagePane = nullptr;
};
