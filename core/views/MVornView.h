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
  // The window is going: the interest is removed at once and the display messages it had
  // already posted to the window are taken off the queue and freed.
  MRESULT winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  virtual void arrangeViews();
  virtual MVornModel* getModel();
  virtual MAddress* getCurAdPtr();
  virtual void setCurAd(const MAddress* address);
  virtual int getCurLayer();
  virtual void setCurRange(const MRange* range);
  virtual void setAddressAndRange(const MAddress* address, const MRange* range);
  virtual MSelection* getCurSelection();
  virtual char* getLayerName();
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
  virtual void copyFromEditView(MClipStream* clip);
  virtual void cutFromEditView(MClipStream* clip);
  virtual void pasteIntoEditView(MClipStream* clip);
  virtual char* getSelectionName();
  virtual char* getSelectionContents();
  virtual char* getSelectionRange();
  virtual void getSelectionFont(MFont* font);
  virtual void getSelectionFormat(MFormat* format);
  virtual int doesFrameExist(const char* name);
  virtual char* getFrameName(int i);
  virtual MSheetView* getSheetView();
  virtual void newShape(int kind, const char* text, int a, int b, int c, int d, int e, int f);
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
  // this view's window that are still queued.
  void dropInterest();

  MVornModel* model = nullptr;
  MSheetView* sheetView = nullptr;
  MScrollView* vertScroller = nullptr;
  MScrollView* horzScroller = nullptr;
  MDisplayInterest* interest = nullptr;
  int interestRegistered = 0;
};
