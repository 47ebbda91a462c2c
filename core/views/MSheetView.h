// MSheetView: the grid of one workbook window.
//
// The workbook view (MVornView) creates and owns it and forwards most of its own operations
// to it.  It shows one layer of the workbook model at a time, holds the window's selection,
// and turns keyboard, mouse, drops and presentation-parameter changes into model requests,
// repaints and statements for the script recorder.  Everything runs on the main thread.
#pragma once

#include "base/MAddress.h"
#include "base/MRange.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "views/MView.h"

#include <string>
#include <vector>

class MClipStream;
class MDraw;
class MDrawImage;
class MEditString;
class MVornModel;
class MVornView;

class MSheetView : public MView {
 public:
  // Entries of popupMenus: 0 cells, 1 row headings, 2 column headings, 3 frames.
  static constexpr int POPUP_MENU_COUNT = 10;
  // Milliseconds between caret timer ticks: normal, and while text is selected with the mouse.
  static constexpr int CARET_INTERVAL = 400;
  static constexpr int CARET_INTERVAL_SELECTING = 100;

  MSheetView(MView* parent, MVornModel* model, MVornView* owner);

  // Overrides of MView, in slot order.
  ~MSheetView() override;
  void setUp(const MRect* rect, int style, int takeFocus) override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void dropBackgroundColor(MColor color, int x, int y) override;
  void dropForegroundColor(MColor color, int x, int y) override;
  void dropFont(MFont* font, int x, int y) override;
  int comboButton(int& handled) override;
  int contextMenu(const MPoint* point, int& handled) override;
  int mouseMove(const MPoint* point, int flags, int& handled) override;
  int usesDrawSelf() override;
  double getDrawScale() override;
  int mouse1Down(const MPoint* point, int flags, int& handled) override;
  int mouse2Down(const MPoint* point, int flags, int& handled) override;
  int mouse1Up(const MPoint* point, int flags, int& handled) override;
  int mouse2Up(const MPoint* point, int flags, int& handled) override;
  int mouse1DoubleClick(const MPoint* point, int flags, int& handled) override;
  int mouse2MotionStart(int& handled) override;
  int mouse2MotionEnd(int& handled) override;
  int winPing(MPARAM mp1, MPARAM mp2) override;
  int changedSize(MChange* change) override;
  int usesBufferedDraw() override;
  int canExecute(int command, int* state) override;
  int handleChar(int keyCode, int modifierFlags, int& handled) override;
  MRESULT winDragOver(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDrop(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  // New operations, in slot order.
  virtual const MAddress* getCurAdPtr();                                                     // 1
  virtual void setCurAd(const MAddress* address, int unused);                                // 2
  virtual void setAddressAndRange(const MAddress* address, const MRange* range, int unused); // 3
  virtual void invalidateCell(const MAddress* address);                                      // 4
  virtual void invalidateRange(const MRange* range);                                         // 5
  virtual void redrawSelectionChange(const MSelection* oldSel, const MSelection* newSel);    // 6
  virtual void invalidateRangeDelta(const MRange* oldRange, const MRange* newRange);         // 7
  virtual void invertCursor(const MAddress* address, int flags, MDraw* draw, MRect* clip);   // 8
  virtual void invertCell(const MAddress* address, int flags, MDraw* draw, MRect* clip);     // 9
  virtual void invertRange(const MRange* range, int flags, MDraw* draw, MRect* clip);        // 10
  virtual void invertRangeChange(const MRange* oldRange, const MRange* newRange, int flags, MDraw* draw,
                                 MRect* clip);                                               // 11
  virtual void drawSelectionChange(const MSelection* oldSel, const MSelection* newSel, int flags, MDraw* draw,
                                   MRect* clip);                                             // 12
  virtual const MRange* getCurRangePtr();                                                    // 13
  virtual MRange* copyCurRange();                                                            // 14
  virtual MVornView* getVornView();                                                          // 15
  virtual void windowToSheetPoint(MPoint* point);                                            // 16
  virtual void sheetToWindowRect(MRect* rect);                                               // 17
  virtual void windowToSheetRect(MRect* rect);                                               // 18
  virtual int dragOutline(const MPoint* point, int flags, int& handled);                     // 19
  virtual int reservedQuery();                                                               // 20
  virtual void collapseSelection();                                                          // 21
  virtual int isEditingFormula();                                                            // 22
  virtual int isEditing();                                                                   // 23
  virtual char* getSelectionContents();                                                      // 24
  virtual char* getSelectionName();                                                          // 25
  virtual char* getSelectionRange();                                                         // 26
  virtual int getSelectionFont(MFont* font);                                                 // 27
  virtual int getSelectionFormat(MFormat* format);                                           // 28
  virtual void setCurRange(const MRange* range);                                             // 29
  virtual void select(const MSelection* s);                                                  // 30
  virtual void setSelection(const MSelection* s);                                            // 31
  virtual void selectAll(int record);                                                        // 32
  virtual void selectFrame(const char* name);                                                // 33
  virtual void deselectFrames();                                                             // 34
  virtual MSelection* getCurSelection();                                                     // 35
  virtual void scrollToVisible(const MAddress* address, int force);                          // 36
  virtual void setLayer(int layer);                                                          // 37
  virtual int getCurLayer();                                                                 // 38
  virtual const MAddress* getAnchorAdPtr();                                                  // 39
  virtual int getAnchorColumn();                                                             // 40
  virtual int getAnchorRow();                                                                // 41
  virtual void setAnchorRow(int row);                                                        // 42
  virtual void setAnchorColumn(int column);                                                  // 43
  virtual int isSheetSelected();                                                             // 44
  virtual int isScriptSelected();                                                            // 45
  virtual void scrollFrom(int oldAnchorRow, int oldAnchorColumn);                            // 46
  virtual const char* getLayerName();                                                        // 47
  virtual int getLayerNumber();                                                              // 48
  virtual int canEditContents();                                                             // 49
  virtual int newShape(int kind, const char* name, int x, int y, int width, int height, int flags,
                       int extra);                                                           // 50
  virtual float getViewScale();                                                              // 51
  virtual void setViewScale(float scale);                                                    // 52
  virtual void extendSelection(const MAddress* to);                                          // 53
  virtual void setColumnTitles(const char** titles, int count);                              // 54
  virtual void setColumnHeadingHeight(int height);                                           // 55
  virtual void setRowHeadingWidth(int width);                                                // 56
  virtual void drawEditCell();                                                               // 57
  virtual void insertTextAndSelectArgs(const char* text);                                    // 58
  virtual void insertOperator(const char* op);                                               // 59
  virtual MEditString* getEditString();                                                      // 60
  virtual void startEditing(int toEntryBar);                                                 // 61
  virtual void terminateEditing();                                                           // 62
  virtual void makeEditStr();                                                                // 63
  virtual int copyFromEditView(MClipStream* stream);                                         // 64
  virtual int cutFromEditView(MClipStream* stream);                                          // 65
  virtual int pasteIntoEditView(MClipStream* stream);                                        // 66
  virtual int isCursorKey(int key);                                                          // 67
  virtual int moveByKey(MAddress* address, int key, int flags);                              // 68

  // Invalidates a frame's outline (non-virtual).
  void invalidateFrame(const char* name);
  // Moves the address by one page for PgUp, PgDn, Ctrl+PgUp and Ctrl+PgDn (non-virtual).
  void pageStep(MAddress* address, int key, int flags);
  // The conversions with an explicit view rectangle (null: the view's own).
  void windowToSheetPoint(MPoint* point, const MRect* view);
  void sheetToWindowRect(MRect* rect, const MRect* view);
  void windowToSheetRect(MRect* rect, const MRect* view);
  // A text with every double quote doubled, for statements that quote it.
  static std::string doubleQuotes(const char* text);
  // A zoom the view can use: 0.25 to 10, 1.0 for what is not a number.
  static float saneZoom(float zoom);

  // Key codes: the cursor and editing keys are their scan codes shifted left by 8 with 224 in
  // the low byte; Esc is scan code 1 with the character 27.
  enum {
    KEY_TAB = 9, KEY_LINEFEED = 10, KEY_ENTER = 13, KEY_ESC = 283,
    KEY_HOME = 0x47E0, KEY_UP = 0x48E0, KEY_PGUP = 0x49E0, KEY_LEFT = 0x4BE0, KEY_RIGHT = 0x4DE0,
    KEY_END = 0x4FE0, KEY_DOWN = 0x50E0, KEY_PGDN = 0x51E0, KEY_INSERT = 0x52E0, KEY_DELETE = 0x53E0,
    KEY_CTRL_LEFT = 0x73E0, KEY_CTRL_RIGHT = 0x74E0, KEY_CTRL_PGDN = 0x76E0, KEY_CTRL_PGUP = 0x84E0,
    KEY_F2 = 60 << 16, KEY_NUMLOCK = 29 << 16
  };
  // The first ping word of a mouse repeat (the caret timer's is -1).
  static constexpr long PING_MOUSE_REPEAT = 2;
  // Modifier bits of a key or a press.
  enum { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_CURSOR = 8, MOD_KEYPAD = 16 };

  // Ids of the statement templates in the core library's string table.
  enum { STMT_CLEAR = 9032, STMT_PUT_CELL_CONTENTS = 9039, STMT_SELECT = 9040, STMT_BACKGROUND_COLOR = 9041,
         STMT_TEXT_COLOR = 9042, STMT_SET_BASE_CELL = 9052 };
  // Menu resources of the popup menus.
  enum { MENU_CELLS = 4480, MENU_ROW_HEADINGS = 4544, MENU_COLUMN_HEADINGS = 4576, MENU_FRAMES = 4608 };

  // Read access for the workbook view and tests.
  float getColHeadingHeight() const { return colHeadingHeight; }
  float getRowHeadingWidth() const { return rowHeadingWidth; }
  int getColumnTitleCount() const { return columnTitleCount; }
  const char* const* getColumnTitles() const { return columnTitles; }
  HWND getPopupMenu(int i) const { return i >= 0 && i < POPUP_MENU_COUNT ? popupMenus[i] : NULLHANDLE; }
  const MSelection* getTrackSelection() const { return &trackSelection; }
  const MSelection* getPointSelection() const { return &pointSelection; }
  int isInCellEditing() const { return inCellEditing; }
  int isPointing() const { return pointing; }
  int isEndMode() const { return endMode; }
  int getMouseMode() const { return mouseMode; }
  int getCaretInterval() const { return caretInterval; }
  MVornModel* getModel() const { return model; }

 protected:
  // Clamps the address and range to the sheet's limits and grows the layer to hold them;
  // 0 when the layer could not grow (the error was shown).
  int clampAndGrow(MAddress* address, MRange* range);
  // Error 54 when the cell lies in a hidden row or column (shown); 1 then.
  int refuseHidden(const MAddress* address);
  // Records a statement made from the template with the string id and one argument.
  void recordStatement(int templateId, const char* argument);
  // "SEL" with the text given, its quotes doubled (layer and frame names may hold them).
  void recordSelect(const char* text);
  // Repaints the editor after a reference was put into the edited text.
  void repaintEditor();
  // Invalidates the block of cells (nothing when it is empty).
  void invalidateBox(int row0, int col0, int row1, int col1, int layer);
  // Commits the entry being edited (1) or leaves it open after a refused entry (0).
  virtual int commitEntry();
  // The private drawing context of the selection painting: on the view window, set up as the
  // paint sets up its own; the caller deletes it.
  MDraw* makePrivateDraw(int buffered);
  // Inverts the rectangles (cell-area units) cut to the grown view; adds them to area.
  void invertRects(std::vector<MRect>& rects, MDraw* draw, MRect* area, bool redrawFrames);
  // Draws the transparent frames over an area that an inversion painted over.
  void redrawFramesOver(MDraw* draw, const MRect* area);

  // Keys and movement.
  MSelection& working();  // pointSelection while pointing, else selection
  void setEndMode(int on);
  void recordAddress(int templateId, const MAddress* address);
  void recordFrameEscape();
  void endPointing();
  int navigate(int key, int flags);
  void postCommand(int command);
  void arrowStep(MAddress* address, int flags, int direction, int depth);
  void stepUp(MAddress* address, int flags);
  void stepDown(MAddress* address, int flags);
  void stepLeft(MAddress* address, int flags);
  void stepRight(MAddress* address, int flags);
  void homeStep(MAddress* address, int flags);
  void endJump(int key, MAddress* address);
  bool hiddenRow(int layer, int row);
  bool hiddenCol(int layer, int col);
  // Narrows the rectangle past its hidden edge rows and columns; false when all is hidden.
  bool trimRect(MAddress& first, MAddress& second);
  void pointByKey(int key, int flags);

  // Entries.
  void resetPointSelection();
  // Deletes the edit string, taking it from the entry bar's view first.
  void dropEditString();
  void newEditString(const char* text, int pointingFlag);
  void caretToEnd();
  void editCurrentWithCaretAtEnd();

  // Mouse.
  MAddress cellAt(float x, float y);  // the cell under a cell-area point
  MSelection trackBase() const;        // what a new track selection is painted from
  void resetTrack();
  void drawOutline(const MRect* windowRect);
  void drawResizeLine(int pos, int column, MDraw* draw);
  void armMouseRepeat(const MPoint* point, int flags);
  void headingPress(float x, float y, bool column);
  void rowHeadingPress(float x, float y);
  void columnHeadingPress(float x, float y);
  MRect frameResizeRect();
  void endFrameResize();
  void finishCellSelection(int flags);
  void endResize(bool column);
  void endColumnResize();
  void endRowResize();
  void clickFrame(const MAddress* anchor, const MPoint* point);
  int dragFrameOutline(const MPoint* point);
  void dropDragImages();
  MRect dragWindowRect(const MAddress& at);
  void showDragPicture(MDraw* window);
  // Drops.
  enum { DROP_CORNER, DROP_HEADINGS, DROP_CELLS };
  MPoint dropPointInCells(const MPoint* windowPoint);
  int dropArea(const MPoint* sheetPoint);
  void dropColor(MColor color, int x, int y, bool background);
  // Shows the resize line, outline or drag picture again over a repainted area.
  void redrawTracking(MDraw* draw, const MRect* update);

  MEditString* editString = nullptr;
  MVornModel* model = nullptr;
  float viewScale = 1.0f;
  MVornView* vornView = nullptr;
  MLocalSelection selection;
  MLocalSelection trackSelection;
  MLocalSelection pointSelection;
  int trackingActive = 0;
  char* pressedFrameName = nullptr;
  MPoint pressPoint{0, 0};
  MPoint lastMousePoint{0, 0};
  MAddress pressAnchor;
  int pressFlags = 0;
  MAddress extendAnchor;
  int frameHandle = 0;
  MRect frameStartRect{0, 0, 0, 0};
  int mouseMode = 0;
  int trackingButton = 0;
  int trackingCancelled = 0;
  MDrawImage* dragImage = nullptr;
  MDrawImage* dragBackground = nullptr;
  MRect dragImageRect{0, 0, 0, 0};
  MRect dragOutlineRect{0, 0, 0, 0};
  MLocalRange dragRange;
  int resizeLinePos = 0;
  int resizeStartPos = 0;
  MAddress resizeAddress;
  char** columnTitles = nullptr;
  int columnTitleCount = -1;
  float colHeadingHeight = 18.0f;
  float rowHeadingWidth = 36.0f;
  HWND popupMenus[POPUP_MENU_COUNT] = {};
  int endMode = 0;
  int pointing = 0;
  int pointRefStart = -1;
  int pointRefLength = 0;
  int textDragActive = 0;
  int headingDoubleClick = 0;
  int inCellEditing = 0;
  MAddress editAddress;
  int caretInterval = CARET_INTERVAL;
  int ignoreNextUp = 0;
  int editTextOrigin = 0;
  // A caret tick is pending (one chain per edit).
  int caretTimerArmed = 0;
  // A mouse repeat is pending (one per view, so auto-scroll keeps its pace).
  int mouseRepeatPending = 0;
  int repeatFlags = 0;
  int commitFailed = 0;
  // The popup menu the last context menu chose (0 cells, 1 rows, 2 columns, 3 frames).
  int lastContextMenu = -1;

 public:
  int getLastContextMenu() const { return lastContextMenu; }
  const MRange* getDragRange() const { return &dragRange; }
  int getResizeLinePos() const { return resizeLinePos; }
};
