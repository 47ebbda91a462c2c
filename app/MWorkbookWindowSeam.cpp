// The application window's calls into the workbook windows and the bars (MAppWorkbooks.h).
#include <cstring>

#include "MAppWindow.h"
#include "MAppWorkbooks.h"
#include "MEntryBar.h"
#include "MStatusBar.h"
#include "MToolBar.h"
#include "MWorkbookWindow.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "model/MPosition.h"
#include "model/MVornModel.h"
#include "views/MEditView.h"
#include "views/MVornView.h"

namespace appworkbooks {

// Gives the application window plain functions for the workbook windows and the three bars, with
// null allowed in place of a window or bar. A frame handle becomes a workbook window through
// fromFrame, which gives null for other windows. Opening goes through create and then bringUp;
// createSaved does both for each stored window. The bars come from createBars and createToolBar,
// follow the active window through showActiveWindow, and end in destroyBars.
MWorkbookWindow* fromFrame(HWND frame) {
  if (!frame || !MWindow::isVornWindow(frame)) return nullptr;
  return dynamic_cast<MWorkbookWindow*>(static_cast<MView*>(WinQueryWindowPtr(frame, 0)));
}

HWND frameOf(MWorkbookWindow* w) { return w ? w->getFrameWindow() : NULLHANDLE; }
MVornModel* modelOf(MWorkbookWindow* w) { return w ? w->getModel() : nullptr; }

// Gives the frame of the topmost window showing the model, as the children are gone through from
// the top down, or a null handle when there is none.
HWND frameShowing(MAppWindow*, MVornModel* model) {
  HWND client = theController ? theController->getAppClientWindow() : NULLHANDLE;
  if (!client || !model) return NULLHANDLE;
  HWND found = NULLHANDLE;
  HENUM e = WinBeginEnumWindows(client);
  for (HWND child = WinGetNextWindow(e); child; child = WinGetNextWindow(e)) {
    MWorkbookWindow* w = fromFrame(child);
    if (w && w->getModel() == model) {
      found = child;
      // Leaves the loop rather than the function, so that the enumeration is ended on this path
      // too.
      break;
    }
  }
  WinEndEnumWindows(e);
  return found;
}

MWorkbookWindow* create(MVornModel* model, const MRect* rect) {
  auto* w = new MWorkbookWindow(model);
  w->setUp(rect, 0, 0);
  return w;
}

// Rebuilds the windows that writeFile stored with the workbook, or opens a single one when none
// are stored. The object from getPosition is this function's to delete, on both ways out.
void createSaved(MAppWindow* app, MVornModel* model) {
  if (!model) return;
  MPosition* saved = model->getPosition();
  float scales[32];
  for (float& s : scales) s = 1.0f;
  model->getWindowScales(scales);
  int n = saved ? saved->getCount() : 0;
  // scales holds 32 values, the most that writeFile stores; a larger count would run past the
  // array.
  if (n > 32) n = 32;
  if (n <= 0) {
    MRect r;
    r.set(0, 0, 0, 0);
    if (app) app->placeNewWindow(&r);
    bringUp(create(model, &r), 1.0f, 1);
    delete saved;
    return;
  }
  if (theController && theController->getAppClientWindow()) {
    SWP swp{};
    WinQueryWindowPos(theController->getAppClientWindow(), &swp);
    MRect now;
    now.set(0, 0, static_cast<float>(swp.cx), static_cast<float>(swp.cy));
    // saved is not null here, since n is above 0 only with one. The present client size becomes
    // the counterpart of the base size that writeFile stored.
    saved->setTargetRect(&now);
  }
  // The entries run from the top window down: the last is made first, so that each next one
  // comes above it and the first ends on top, active.
  for (int i = n - 1; i >= 0; --i) {
    MRect r = saved->getWindowRect(i, 1);
    MWorkbookWindow* w = create(model, &r);
    if (MSelection* sel = saved->getSelection(i)) w->setSelection(sel);
    MFont font;
    int shown = 1;
    if (saved->getTabInfo(i, &font, shown)) w->setTabInfo(&font, shown);
    w->arrangeViews(-1);
    // With n = 3 the windows are made in the order 2, 1, 0 and only 0 is activated. A stored scale
    // of 0 or less is replaced by 1.
    bringUp(w, scales[i] > 0 ? scales[i] : 1.0f, i == 0);
  }
  delete saved;
}

// A scale of 0 or less keeps the present one. With activate set, the application window is told as
// well, so that both agree on the active window.
void bringUp(MWorkbookWindow* w, float scale, int activate) {
  if (!w) return;
  if (scale > 0 && scale != w->getViewScale()) w->setViewScale(scale);
  if (activate) {
    w->makeActive();
    if (theAppWindow) theAppWindow->setActiveWorkbookWindow(w);
  }
}

void closeNow(MWorkbookWindow* w) {
  if (w) w->closeNow();
}

// With no window the answer is 0, and state and handled stay as the caller set them.
int canExecute(MWorkbookWindow* w, int command, int* state) { return w ? w->canExecute(command, state) : 0; }
int command(MWorkbookWindow* w, int id, int& handled) { return w ? w->command(static_cast<unsigned>(id), handled) : 0; }
int isEditing(MWorkbookWindow* w) { return w ? w->isEditing() : 0; }
int isEditingFormula(MWorkbookWindow* w) { return w ? w->isEditingFormula() : 0; }
int isSheetSelected(MWorkbookWindow* w) { return w ? w->isSheetSelected() : 0; }
void terminateEditing(MWorkbookWindow* w) {
  if (w) w->terminateEditing();
}
int goToName(MWorkbookWindow* w, const char* text) { return w ? w->goToName(text) : 0; }

int currentCell(MWorkbookWindow* w, MAddress* out) {
  MSelection* sel = w ? w->getCurSelection() : nullptr;
  if (!sel || !out) return 0;
  *out = sel->current;
  return 1;
}

// A selection only on a sheet layer and with at least one area; a script page or an empty
// range answers 0 and leaves the output as it was.
int currentSelection(MWorkbookWindow* w, MRange* out) {
  MSelection* sel = w ? w->getCurSelection() : nullptr;
  if (!sel || !out || !sel->hasSelection()) return 0;
  out->makeEmpty();
  *out = sel->range;
  return 1;
}

// The caller frees the result, so the case without a window gives an allocated empty string, not a
// literal.
char* directory(MWorkbookWindow* w) { return w ? w->getDirectory() : copyOfString(""); }
void insertTextAndSelectArgs(MWorkbookWindow* w, const char* text) {
  if (w) w->insertTextAndSelectArgs(text);
}
void insertOperator(MWorkbookWindow* w, const char* text) {
  if (w) w->insertOperator(text);
}
int contextHelpPanel(MWorkbookWindow*) { return 3851; }
MRESULT respondToInitiate(MWorkbookWindow*, HWND, MPARAM) { return 0; }

// ---- The bars ------------------------------------------------------------------------------

void createBars(MAppWindow* app, MEntryBar** entry, MStatusBar** status) {
  // A bar is made only where the caller gave a place for its pointer. It starts with an empty
  // rectangle, and the frame's handle is set before setUp runs.
  HWND frame = app ? app->getFrameWindow() : NULLHANDLE;
  MRect zero;
  zero.set(0, 0, 0, 0);
  if (entry) {
    *entry = new MEntryBar(nullptr);
    (*entry)->setHWND(frame);
    (*entry)->setUp(&zero, 0, 0);
  }
  if (status) {
    *status = new MStatusBar(nullptr);
    (*status)->setHWND(frame);
    (*status)->setUp(&zero, 0, 0);
  }
}

MToolBar* createToolBar(MAppWindow* app, const void* data, int length) {
  auto* bar = new MToolBar(nullptr);
  bar->setHWND(app ? app->getFrameWindow() : NULLHANDLE);
  MRect zero;
  zero.set(0, 0, 0, 0);
  bar->setUp(&zero, 0, 0);
  // Bytes saved by toolBarData are read back into the bar; without them it gets the default
  // buttons. The stream's constructor takes a plain char pointer, hence the cast.
  if (data && length > 0) {
    MMemoryStream in(static_cast<char*>(const_cast<void*>(data)), length);
    bar->read(&in);
  } else {
    bar->setDefaultButtons();
  }
  return bar;
}

HWND barWindow(MEntryBar* bar) { return bar ? bar->getView() : NULLHANDLE; }
HWND barWindow(MStatusBar* bar) { return bar ? bar->getView() : NULLHANDLE; }
HWND barWindow(MToolBar* bar) { return bar ? bar->getView() : NULLHANDLE; }
int toolBarHeight(MToolBar* bar) { return bar ? bar->getHeight() : 0; }

// Gives the bar's written form as a block the caller has to free. One byte is allocated even for
// empty output, so null means no bar or no memory, and length is 0 in both of these cases.
void* toolBarData(MToolBar* bar, int* length) {
  if (length) *length = 0;
  if (!bar) return nullptr;
  MMemoryStream out;
  bar->write(&out);
  int n = out.getStreamLen();
  void* copy = MMalloc(n > 0 ? n : 1);
  if (copy && n > 0) std::memcpy(copy, out.getBuffer(), static_cast<size_t>(n));
  if (length) *length = copy ? n : 0;
  return copy;
}

void destroyBars(MEntryBar* entry, MStatusBar* status, MToolBar* tool) {
  MView* bars[3] = {entry, status, tool};
  for (MView* b : bars) {
    if (!b) continue;
    // The object first: a bar's destructor ends its children (the tool buttons) itself,
    // which destroying the window first would end behind its back.
    HWND w = b->getView();
    b->cleanUp();
    delete b;
    // The handle was read before the delete, as the object can no longer be asked for it.
    if (w) WinDestroyWindow(w);
  }
}

// When w is null, the entry bar's texts are cleared, while the status bar keeps what it last
// showed, as updateStatusView returns at once.
void showActiveWindow(MAppWindow*, MWorkbookWindow* w, MEntryBar* entry, MStatusBar* status, MToolBar* tool) {
  if (entry) {
    entry->setWorkbookWindow(w);
    entry->updateLocationWidth();
  }
  if (tool) tool->workbookActivated(w);
  updateFormulaView(w, entry);
  updateStatusView(w, status);
}

void updateFormulaView(MWorkbookWindow* w, MEntryBar* entry) {
  if (!entry) return;
  if (!w) {
    entry->setLocationText(nullptr);
    entry->setContentsText(nullptr);
    return;
  }
  char* location = w->getSelectionName();
  char* contents = w->getSelectionContents();
  entry->setLocationText(location);
  entry->setContentsText(contents);
  // Both strings are freed here, so the setters above must not hold on to the pointers.
  if (location) MFree(location);
  if (contents) MFree(contents);
}

void updateStatusView(MWorkbookWindow* w, MStatusBar* status) {
  if (!status || !w) return;
  MFont font;
  font.init();
  MFormat format;
  format.init();
  w->getSelectionFont(&font);
  w->getSelectionFormat(&format);
  status->setFontName(&font);
  status->setAlignment(&format);
}

void entrySetContents(MEntryBar* entry, const char* text) {
  if (entry) entry->setContentsText(text);
}
void entryResize(MEntryBar* entry) {
  if (entry) entry->updateLocationWidth();
}
void entryRemoveEdit(MEntryBar* entry) {
  if (entry) entry->endEdit();
}
MView* entryEditView(MEntryBar* entry) { return entry ? entry->getEditView() : nullptr; }
int entryHook(MEntryBar* entry, int value) { return entry ? entry->setState(value) : 0; }

void startEntryBarEdit(MAppWindow* app, void* edit) {
  MEntryBar* entry = app ? app->getEntryBar() : nullptr;
  // edit has to point to an MEditString: the cast from void* cannot check it.
  if (entry) entry->startEdit(static_cast<MEditString*>(edit));
}

void statusText(MStatusBar* status, const char* text) {
  if (status) status->setMessage(text);
}
void statusProgress(MStatusBar* status, int percent) {
  if (status) status->setProgress(percent);
}
void statusFinishProgress(MStatusBar* status) {
  if (status) status->endProgress();
}
void statusAnimate(MStatusBar* status) {
  if (status) status->animateStep();
}
void statusKeyStates(MStatusBar* status, int states) {
  // The address is that of the parameter, good only until this function returns.
  if (status) status->setKeyStates(&states);
}

}  // namespace appworkbooks
