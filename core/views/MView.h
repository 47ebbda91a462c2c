// MView: the base of every window object of the system.
//
// An object owns the handles of its windows (its view window, and for a standard window also
// the frame), its popup menu, a default font and format, and the window procedure that it
// replaced when it subclassed a window.  The window procedures (MWindowProc.h) find the object
// in window word 0 and call its virtual operations: a raw operation (named win + the message)
// with the message as it came, then, unless that one marked the message handled, a cooked
// operation with decoded arguments.  Every raw operation of the base returns 0 and leaves the
// message unhandled except winChar (key decoding), winPresParamChanged (dropped colours and
// fonts) and winDestroy.
//
// All operations run on the thread that owns the windows (the main thread).
#pragma once

#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "draw/MColor.h"
#include "base/MObject.h"
#include "base/MRect.h"
#include "pm/types.h"
#include "pm/win.h"

class MChange;
class MDraw;

// The raw message operations, in their declared groups.  Each takes the message as it came
// and the handled flag, and returns the message result.
#define VORN_RAW_OPS_A(X)                                                                        \
  X(winButton1Up) X(winButton2Up) X(winButton3Up) X(winButton3DoubleClick) X(winButton2DoubleClick) \
  X(winButton1DoubleClick) X(winButton1Down) X(winButton2Down) X(winButton3Down) X(winVScroll)      \
  X(winHScroll) X(winSize) X(winHelp) X(winCommand) X(winControl)

#define VORN_RAW_OPS_B1(X)                                                                         \
  X(winAdjustWindowPos) X(winCalcFrameRect) X(winCalcValidRects) X(winCreate)

#define VORN_RAW_OPS_B2(X)                                                                          \
  X(winEnable) X(winMove) X(winPaint) X(winQueryWindowParams) X(winSetWindowParams) X(winShow)      \
  X(winWindowPosChanged) X(winEraseBackground) X(winMenuSelect) X(winInitMenu) X(winControlPointer) \
  X(winDrawItem) X(winFocusChange) X(winMeasureItem) X(winMenuEnd) X(winNextMenu)                   \
  X(winQueryConvertPos) X(winNull) X(winHitTest) X(winSetSelection) X(winPPaint) X(winPSetFocus)    \
  X(winPSysColorChange) X(winPSize) X(winPActivate) X(winPControl) X(winTimer) X(winSemaphore1)     \
  X(winSemaphore2) X(winSemaphore3) X(winSemaphore4) X(winQuit) X(winSysColorChange)                \
  X(winSysValueChanged) X(winAppTerminateNotify) X(winQueryDlgCode) X(winInitDlg)                   \
  X(winSubstituteString) X(winMatchMnemonic) X(winSaveApplication) X(winSingleSelect) X(winOpen)    \
  X(winTextEdit) X(winBeginSelect) X(winContextHelp)

#define VORN_RAW_OPS_B3(X)                                                                          \
  X(winVioChar) X(winBeginDrag)       \
  X(winDDEAck) X(winDDEAdvise) X(winDDEData) X(winDDEExecute) X(winDDEInitiate)                     \
  X(winDDEInitiateAck) X(winDDEPoke) X(winDDERequest) X(winDDETerminate) X(winDDEUnadvise)          \
  X(winDestroyClipboard) X(winDrawClipboard) X(winFlashWindow) X(winFormatFrame)                    \
  X(winHScrollClipboard) X(winJournalNotify) X(winMinMaxFrame) X(winPaintClipboard)                 \
  X(winQueryAccelTable) X(winQueryFocusChain) X(winQueryFrameCtlCount) X(winQueryFrameInfo)         \
  X(winQueryIcon) X(winQueryTrackInfo) X(winRenderAllFmts) X(winRenderFmt) X(winSetAccelTable)      \
  X(winSetBorderSize) X(winSetIcon) X(winSizeClipboard) X(winTrackFrame) X(winTranslateAccel)       \
  X(winUpdateFrame) X(winVScrollClipboard) X(winOther) X(winEndSelect) X(winEndDrag)

#define VORN_RAW_OPS_C(X)                                                                        \
  X(winActivate) X(winMouseMove) X(winSetFocus) X(winSysCommand) X(winClose) X(winChord)          \
  X(winContextMenu) X(winButton1Click) X(winButton1MotionStart) X(winButton1MotionEnd)            \
  X(winButton3Click) X(winButton2MotionStart) X(winButton2MotionEnd) X(winButton2Click)           \
  X(winRenderPrepare) X(winDiscardObject) X(winDragError) X(winDragFileComplete) X(winDragLeave)  \
  X(winDragOver) X(winDragOverNotify) X(winDrop) X(winDropHelp) X(winEmphasizeTarget)             \
  X(winEndConversation) X(winFileRendered) X(winPrintObject) X(winRender) X(winRenderComplete)    \
  X(winRenderFile)

#define VORN_DECLARE_RAW_OP(name) \
  virtual MRESULT name(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled);

class MView : public MObject {
 public:
  // The object whose window createWindow is creating; null at all other times.  One
  // process-wide slot: windows are created on one thread, one at a time.
  static MView* windowInProcess;

  // menuId > 0 loads that popup menu from the core library's resources; 0 or -1 loads none.
  MView(MView* parent, int menuId, ULONG ownerWindow);
  MView(const MView&) = delete;
  MView& operator=(const MView&) = delete;

  // 1.
  ~MView() override;
  virtual void setView(ULONG hwnd);
  virtual void setHWND(ULONG hwnd);
  virtual void setUp(const MRect* rect, int style, int takeFocus);
  virtual void cleanUp();
  virtual int drawSelf(MDraw* draw, const MRect* updateRect);
  virtual void setViewPos(const MRect* rect);
  virtual void setParent(MView* parent);
  virtual void setOwnerWindow(ULONG hwnd);
  virtual void setFocus();
  // 2.
  VORN_DECLARE_RAW_OP(winPresParamChanged)
  virtual void dropBackgroundColor(MColor color, int x, int y);
  virtual void dropForegroundColor(MColor color, int x, int y);
  virtual void dropFont(MFont* font, int x, int y);
  virtual MView* getParent();
  virtual ULONG getHWND();
  virtual void setParentHWND(ULONG hwnd);
  virtual int getObjectMenu();
  virtual MFont* getFont();
  virtual MFormat* getFormat();
  // 3.
  virtual void setFont(const MFont* font);
  virtual void setFormat(const MFormat* format);
  virtual void invalidateRect(const MRect* rect);
  virtual void validateRect(const MRect* rect);
  virtual void getInvalidRect(MRect* out);
  virtual ULONG getView();
  virtual void aboutToDestroy();
  virtual int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled);
  virtual void getViewRect(MRect* out);
  virtual void getClientWindowViewRect(MRect* out);
  // 4.
  virtual int activate(ULONG otherWindow, int activeFlag, int& handled);
  virtual int MHelp(unsigned id, int& handled);
  virtual int command(unsigned id, int& handled);
  virtual int comboButton(int& handled);
  virtual int contextMenu(const MPoint* point, int& handled);
  virtual int control(int id, int notifyCode, int& handled);
  virtual int mouseMove(const MPoint* point, int flags, int& handled);
  virtual int focusChange(ULONG hwnd, ULONG otherWindow, int gainingFlag, int& handled);
  virtual int sysCommand(int command, int source, int pointerFlag, int& handled);
  virtual int close(ULONG hwnd, int& handled);
  // 5.
  virtual int usesDrawSelf();
  virtual double getDrawScale();
  virtual int mouse1Down(const MPoint* point, int flags, int& handled);
  virtual int mouse2Down(const MPoint* point, int flags, int& handled);
  virtual int mouse3Down(const MPoint* point, int flags, int& handled);
  virtual int mouse1Up(const MPoint* point, int flags, int& handled);
  virtual int mouse2Up(const MPoint* point, int flags, int& handled);
  virtual int mouse3Up(const MPoint* point, int flags, int& handled);
  virtual int mouse1Click(const MPoint* point, int flags, int& handled);
  virtual int mouse2Click(const MPoint* point, int flags, int& handled);
  virtual int mouse3Click(const MPoint* point, int flags, int& handled);
  virtual int mouse1DoubleClick(const MPoint* point, int flags, int& handled);
  virtual int mouse2DoubleClick(const MPoint* point, int flags, int& handled);
  virtual int mouse3DoubleClick(const MPoint* point, int flags, int& handled);
  virtual int mouse1MotionStart(int& handled);
  virtual int mouse1MotionEnd(int& handled);
  virtual int mouse2MotionStart(int& handled);
  virtual int mouse2MotionEnd(int& handled);
  // 6.
  virtual int vertScroll(int id, int position, int scrollCommand, int& handled);
  virtual int horizScroll(int id, int position, int scrollCommand, int& handled);
  virtual int windowPosChanged(int flags, int& handled);
  virtual int winPing(MPARAM mp1, MPARAM mp2);
  virtual int changedSize(MChange* change);
  virtual int resetView(MChange* change);
  virtual void showProgress(MPARAM mp1);
  virtual int usesBufferedDraw();
  virtual void aboutToChangeToLayer(MPARAM mp1, MPARAM mp2);
  virtual void openPendingFile(int& handled);
  // 7.
  virtual void formatsChanged(MChange* change);
  virtual void contentsChanged(MChange* change);
  virtual void update();
  virtual int canExecute(int command, int* state);
  virtual int handleChar(int keyCode, int modifierFlags, int& handled);
  virtual void animateStep();
  virtual int winUpdateSheet(MChange* change);
  virtual void runPendingMacroCommand();
  virtual void enableDialogWindow(ULONG dialog, ULONG id, int enable);
  virtual ULONG getFrameWindow();
  // 8.
  virtual ULONG getClientWindow();
  virtual void getFrameRect(MRect* out);
  virtual void getClientRect(MRect* out);
  virtual void setFrameWindow(ULONG hwnd);
  virtual void setClientWindow(ULONG hwnd);
  virtual BOOL getFrameRectL(RECTL* out);
  // 9.
  VORN_RAW_OPS_A(VORN_DECLARE_RAW_OP)
  // 10.
  virtual void setCaptureOn(int on);
  // 11.
  VORN_RAW_OPS_B1(VORN_DECLARE_RAW_OP)
  VORN_DECLARE_RAW_OP(winDestroy)
  VORN_RAW_OPS_B2(VORN_DECLARE_RAW_OP)
  VORN_DECLARE_RAW_OP(winChar)
  VORN_RAW_OPS_B3(VORN_DECLARE_RAW_OP)
  // 12.
  virtual BOOL getClientWindowViewRectL(RECTL* out);
  virtual BOOL getClientRectL(RECTL* out);
  virtual ULONG createWindow(ULONG parent, char* title, ULONG style, long x, long y, long cx, long cy,
                             ULONG owner, ULONG insertBehind, int id);
  virtual PFNWP getWinProc();
  virtual void setWinProc(PFNWP proc);
  // Copies the control's text into text, which holds size bytes; the text is cut to fit and
  // always terminated.  Returns the number of characters copied.
  virtual int getItemText(int id, char* text, int size);
  virtual void setItemText(int id, const char* text);
  virtual double getItemValue(int id);
  virtual void setItemValue(int id, double value);
  virtual int getButtonValue(int id);
  virtual void setButtonValue(int id, int value);
  virtual int getSpinValue(int id);
  virtual void setSpinValue(int id, int value);
  virtual int getSelectValue(int id);
  virtual void setSelectValue(int id, int index);
  virtual int getRadioValue(int count, const int* ids);
  virtual void setRadioValue(int which, int count, const int* ids);
  virtual int itemNumFromList(int value, int count, const int* values);
  virtual ULONG getWindowFromControl(ULONG dialog, int id);
  virtual int getListItem(ULONG list);
  virtual void setListItem(ULONG list, int index);
  virtual int getListItemText(ULONG list, char* text);
  // 13.
  VORN_RAW_OPS_C(VORN_DECLARE_RAW_OP)

  // The popup menu loaded at construction (0 when none).
  HWND getMenu() const { return menu; }

 protected:
  // Puts the saved procedure back on w when this object's subclass is still in place.
  void restoreWinProc(HWND w);

  HWND menu = NULLHANDLE;
  MView* parent = nullptr;
  HWND parentWindow = NULLHANDLE;
  HWND ownerWindow = NULLHANDLE;
  MFormat format;
  MFont font;
  HWND viewWindow = NULLHANDLE;
  HWND frameWindow = NULLHANDLE;
  PFNWP savedWinProc = nullptr;
};
