// MVornView: the view of one workbook window.  Its window fills the client area of a
// workbook window of the front end; inside sit the sheet view and two scroll bars.  It holds
// the workbook's model and registers a display interest with it, so that model changes arrive
// as window messages; it lays out its children, turns scroll-bar actions into moves of the
// sheet's top-left cell, keeps the bars in step, repaints what a change touched, executes and
// enables the workbook commands, and passes most of its other operations to the sheet view
// (sheet operations) or to the controller's edit-line hooks (edit-line operations).
#pragma once

#include "views/MView.h"

class MAddress;
class MClipStream;
class MDisplayInterest;
class MEditString;
class MException;
class MRange;
class MScrollView;
class MSelection;
class MSheetView;
class MVornModel;

class MVornView : public MView {
 public:
  MVornView(MView* parent, MVornModel* model);
  ~MVornView() override;

  void setUp(const MRect* rect, int id, int sheetArg) override;
  void cleanUp() override;
  void aboutToDestroy() override;
  int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled) override;
  int command(unsigned id, int& handled) override;
  int vertScroll(int id, int position, int scrollCommand, int& handled) override;
  int horizScroll(int id, int position, int scrollCommand, int& handled) override;
  int changedSize(MChange* change) override;
  int resetView(MChange* change) override;
  void contentsChanged(MChange* change) override;
  int canExecute(int command, int* state) override;
  int handleChar(int keyCode, int modifierFlags, int& handled) override;
  int winUpdateSheet(MChange* change) override;

  virtual void arrangeViews();
  virtual MVornModel* getModel();
  virtual const MAddress* getCurAdPtr();
  virtual void setCurAd(const MAddress* address);
  virtual int getCurLayer();
  virtual void setCurRange(const MRange* range);
  virtual void setAddressAndRange(const MAddress* address, const MRange* range);
  virtual MSelection* getCurSelection();
  virtual const char* getLayerName();
  virtual int getLayerNumber();
  virtual int canEditContents();
  virtual int isScriptSelected();
  virtual int isSheetSelected();
  virtual void setLayer(int layer);
  virtual void scrollToVisible(const MAddress* address, int flag);
  virtual void scrollFrom(int row, int column);
  // The workbook file's folder without its last "/" and what follows; "" without one.  The
  // caller frees the text.
  virtual char* getDirectory();
  // The window procedure's form (WM_USER+8 to this view) stays the base's.
  using MView::aboutToChangeToLayer;
  virtual void aboutToChangeToLayer(int a, int b);
  virtual void updateScrollers();
  virtual void updateSpecScroller(int vertical, int horizontal);
  virtual void select(const MSelection* selection);
  virtual void setSelection(const MSelection* selection);
  virtual int isEditingFormula();
  virtual int isEditing();
  virtual MView* getEditView();
  virtual MEditString* getEditString();
  virtual void terminateEditing();
  virtual void removeEdit();
  virtual void updateFormulaView();
  virtual void updateStatusView();
  virtual void resizeFormulaView();
  virtual void setFormulaView(const char* text);
  virtual int handleKey(int key, int flags);
  virtual int copyFromEditView(MClipStream* clip);
  virtual int cutFromEditView(MClipStream* clip);
  virtual int pasteIntoEditView(MClipStream* clip);
  virtual char* getSelectionName();
  virtual char* getSelectionContents();
  virtual char* getSelectionRange();
  virtual int getSelectionFont(MFont* font);
  virtual int getSelectionFormat(MFormat* format);
  virtual int doesFrameExist(const char* name);
  virtual char* getFrameName(int i);
  virtual MSheetView* getSheetView();
  virtual int newShape(int kind, const char* name, int x, int y, int width, int height, int flags, int extra);
  virtual float getViewScale();
  virtual void setViewScale(float scale);
  virtual void insertTextAndSelectArgs(const char* text);
  virtual void insertOperator(const char* text);
  virtual void makeEditStr();
  virtual void selectAll(int flag);
  virtual void clear();
  virtual HWND getPopupMenu(int kind);

  void scriptColorString(const char* colourName, int background);
  void scriptFormatString(const char* keyword, int decimals);

  MScrollView* getVertScroller() const { return vertScroller; }
  MScrollView* getHorzScroller() const { return horzScroller; }
  MDisplayInterest* getInterest() const { return interest; }

 protected:
  // Removes the interest from the model (once) and frees the display messages it posted to
  // this view's window that are still queued, so no change set is left behind when the
  // window goes.
  void dropInterest();
  // The command's statement and model calls (command has checked canExecute).
  void runCommand(unsigned id, MException* e);
  void runPaste(int mode, const char* keyword);
  void runMoveCells(unsigned id);
  void runChart(int kind);
  void runFormat(unsigned id, MException* e);
  void recordTemplate(int id, const char* argument);
  void recordSize(const char* templ, const char* keyword, const MRange* range);

  MVornModel* model = nullptr;
  MSheetView* sheetView = nullptr;
  MScrollView* vertScroller = nullptr;
  MScrollView* horzScroller = nullptr;
  MDisplayInterest* interest = nullptr;
  int interestRegistered = 0;
  HWND interestWindow = NULLHANDLE;
};
