// The application window's calls into the workbook windows and their bars.
//
// Everything the application side asks of a workbook window (MWorkbookWindow), the entry
// bar, the status bar and the tool bar goes through these few functions, so that the
// application window, its commands and the controller depend on one narrow seam.
#pragma once

#include "pm/types.h"

class MAddress;
class MAppWindow;
class MEntryBar;
class MFont;
class MFormat;
class MRange;
class MSelection;
class MStatusBar;
class MToolBar;
class MView;
class MVornModel;
class MWorkbookWindow;
class MRect;

namespace appworkbooks {

// The workbook window whose view is in window word 0 of the frame, or null.
MWorkbookWindow* fromFrame(HWND frame);
HWND frameOf(MWorkbookWindow* w);
MVornModel* modelOf(MWorkbookWindow* w);
// The frame of the first workbook window (in z-order) that shows the model, or 0.
HWND frameShowing(MAppWindow* app, MVornModel* model);

// A new workbook window for the model, set up at the rectangle.
MWorkbookWindow* create(MVornModel* model, const MRect* rect);
// Windows read from a file's saved positions (or one at the cascade place when none was
// saved); scales are the model's saved zooms.
void createSaved(MAppWindow* app, MVornModel* model);
void bringUp(MWorkbookWindow* w, float scale, int activate);
// Closes the window at once, without asking about unsaved work (the program is ending and
// cannot ask any more).
void closeNow(MWorkbookWindow* w);

int canExecute(MWorkbookWindow* w, int command, int* state);
int command(MWorkbookWindow* w, int command, int& handled);
int isEditing(MWorkbookWindow* w);
int isEditingFormula(MWorkbookWindow* w);
int isSheetSelected(MWorkbookWindow* w);
void terminateEditing(MWorkbookWindow* w);
int goToName(MWorkbookWindow* w, const char* text);
int currentCell(MWorkbookWindow* w, MAddress* out);
int currentSelection(MWorkbookWindow* w, MRange* out);
// A new MMalloc text: the folder of the workbook's file ("" for the root).
char* directory(MWorkbookWindow* w);
void insertTextAndSelectArgs(MWorkbookWindow* w, const char* text);
void insertOperator(MWorkbookWindow* w, const char* text);
// The help panel for F1 with this window active.
int contextHelpPanel(MWorkbookWindow* w);
MRESULT respondToInitiate(MWorkbookWindow* w, HWND partner, MPARAM initInfo);

// The bars of the application frame.
void createBars(MAppWindow* app, MEntryBar** entry, MStatusBar** status);
// The tool bar, read from its stored form when data is given (else its default buttons).
MToolBar* createToolBar(MAppWindow* app, const void* data, int length);
HWND barWindow(MEntryBar* bar);
HWND barWindow(MStatusBar* bar);
HWND barWindow(MToolBar* bar);
int toolBarHeight(MToolBar* bar);
// The tool bar's stored form as a new MMalloc block (length in *length).
void* toolBarData(MToolBar* bar, int* length);
void destroyBars(MEntryBar* entry, MStatusBar* status, MToolBar* tool);
void showActiveWindow(MAppWindow* app, MWorkbookWindow* w, MEntryBar* entry, MStatusBar* status, MToolBar* tool);
void updateFormulaView(MWorkbookWindow* w, MEntryBar* entry);
void updateStatusView(MWorkbookWindow* w, MStatusBar* status);
void entrySetContents(MEntryBar* entry, const char* text);
void entryResize(MEntryBar* entry);
void entryRemoveEdit(MEntryBar* entry);
MView* entryEditView(MEntryBar* entry);
int entryHook(MEntryBar* entry, int value);
void startEntryBarEdit(MAppWindow* app, void* edit);
void statusText(MStatusBar* status, const char* text);
void statusProgress(MStatusBar* status, int percent);
void statusFinishProgress(MStatusBar* status);
void statusAnimate(MStatusBar* status);
void statusKeyStates(MStatusBar* status, int states);

}  // namespace appworkbooks
