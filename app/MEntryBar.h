// MEntryBar: the strip under the application window's menu.  On the left the location box
// shows the selection's name (the current cell's address); on the right the contents area
// shows the selection's contents and, while the user edits an entry there, hosts the edit line
// (an MEditView showing the sheet view's MEditString).  There is one bar, owned by the
// application window, which pushes the texts into it and tells it the active workbook window.
//
// Fonts: the contents font under "FONTFORM", the location font under "FONTLOCA" (application
// "Vorn2", "10.Helv" by default).  Main thread only.
#pragma once

#include "draw/MFont.h"
#include "views/MView.h"

class MEditString;
class MEditView;
class MFormulaBuilder;
class MWorkbookWindow;

class MEntryBar : public MView {
 public:
  static constexpr int MENU_ID = 4768;
  static constexpr int HEIGHT = 32;

  explicit MEntryBar(MView* parent);
  ~MEntryBar() override;

  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void dropFont(MFont* font, int x, int y) override;
  int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled) override;
  MRESULT winChord(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  int usesDrawSelf() override;
  int mouse1Down(const MPoint* point, int flags, int& handled) override;
  int mouse1Click(const MPoint* point, int flags, int& handled) override;
  int usesBufferedDraw() override;

  virtual void setWorkbookWindow(MWorkbookWindow* window);
  virtual void endEdit();
  virtual MEditView* getEditView();
  virtual int setState(int state);
  virtual void updateLocationWidth();
  virtual void setFormulaBuilder(MFormulaBuilder* builder);
  virtual void startEdit(MEditString* edit);
  virtual void setLocationText(const char* text);
  virtual void setContentsText(const char* text);
  virtual void getContentsRect(MRect* out, const MRect* viewRect);
  virtual void getLocationRect(MRect* out);

  // The text the location width is measured on: "[" name "]WWW99999" for a layer, "[" name
  // "]" for a script.  A new MMalloc text.
  static char* locationSample(const char* name, int script);

  MWorkbookWindow* getWorkbookWindow() const { return workbookWindow; }
  MFormulaBuilder* getFormulaBuilder() const { return formulaBuilder; }
  const char* getLocationText() const { return locationText; }
  const char* getContentsText() const { return contentsText; }
  int getLocationWidth() const { return locationWidth; }
  const MFont& getContentsFont() const { return contentsFont; }
  const MFont& getLocationFont() const { return locationFont; }

 private:
  char* locationText = nullptr;
  char* contentsText = nullptr;
  MWorkbookWindow* workbookWindow = nullptr;
  MEditView* editView = nullptr;
  MFormulaBuilder* formulaBuilder = nullptr;
  MFont contentsFont;
  MFont locationFont;
  int locationWidth = 64;
};
