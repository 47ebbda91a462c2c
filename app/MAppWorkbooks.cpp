// The application window's calls into the workbook windows and the bars: see
// MAppWorkbooks.h.
#include "MAppWorkbooks.h"

#include <cstring>

#include "MAppWindow.h"

#if __has_include("MWorkbookWindow.h")
#include "MEntryBar.h"
#include "MStatusBar.h"
#include "MToolBar.h"
#include "MWorkbookWindow.h"
#include "base/MAddress.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MPosition.h"
#include "model/MVornModel.h"
#include "pm/win.h"
#include "views/MEditString.h"
#include "views/MEditView.h"

namespace appworkbooks {

// Turns a frame handle into its workbook window through the object pointer in window word 0.
// isVornWindow must come first, because the word is cast to MView without a check. The
// dynamic_cast then gives null for a view of another class and for an empty word, so callers need
// only test for null.
MWorkbookWindow* fromFrame(HWND frame) {
  if (frame == NULLHANDLE || !MWindow::isVornWindow(frame)) return nullptr;
  auto* view = static_cast<MView*>(WinQueryWindowPtr(frame, 0));
  return dynamic_cast<MWorkbookWindow*>(view);
}

HWND frameOf(MWorkbookWindow* w) { return w != nullptr ? w->getFrameWindow() : NULLHANDLE; }
MVornModel* modelOf(MWorkbookWindow* w) { return w != nullptr ? w->getModel() : nullptr; }

// Walks the view-carrying children from the top of the z-order down, so a model shown in several
// windows yields the topmost frame. NULLHANDLE means that no window shows it.
HWND frameShowing(MAppWindow* app, MVornModel* model) {
  if (app == nullptr || model == nullptr) return NULLHANDLE;
  for (HWND f : app->childWindows(true)) {
    MWorkbookWindow* w = fromFrame(f);
    if (w != nullptr && w->getModel() == model) return f;
  }
  return NULLHANDLE;
}

MWorkbookWindow* create(MVornModel* model, const MRect* rect) {
  auto* w = new MWorkbookWindow(model);
  // The parent is the application's client window and not its frame, and it is set before setUp
  // runs.
  if (theAppWindow != nullptr) w->setParentHWND(theAppWindow->getClientWindow());
  w->setUp(rect, 0, 1);
  return w;
}

// Opens one window for each position saved with the model, or a single window with default
// placement when none is saved. The object from getPosition belongs to this function, which
// deletes it at the end.
void createSaved(MAppWindow* app, MVornModel* model) {
  float scales[32];
  // Filled with 1.0 first, so an entry that getWindowScales leaves alone means unscaled.
  for (float& s : scales) s = 1.0f;
  model->getWindowScales(scales);
  MPosition* saved = model->getPosition();
  int count = saved != nullptr ? saved->getCount() : 0;
  // A model without a position object and one with an empty list both come here.
  if (count <= 0) {
    MRect place;
    app->placeNewWindow(&place);
    MWorkbookWindow* w = create(model, &place);
    MFont tabs;
    tabs.init("8. Helv");
    w->setTabInfo(&tabs, 1);
    MSelection* sel = w->getCurSelection();
    if (sel != nullptr) w->selectLayer(sel->getLayer());
  } else {
    MRect client;
    app->getClientWindowViewRect(&client);
    // The target rectangle is handed over before the loop asks for window rectangles, so they are
    // requested against the present client area and not an earlier one.
    saved->setTargetRect(&client);
    // Runs backwards: with three saved windows the order is 2, 1, 0, so entry 0 is created last.
    for (int i = count - 1; i >= 0; --i) {
      MRect r = saved->getWindowRect(i, 1);
      MWorkbookWindow* w = create(model, &r);
      const MSelection* sel = saved->getSelection(i);
      if (sel != nullptr) w->setSelection(sel);
      // The array holds 32 scales; a window with index 32 or above gets 1.0 instead of a read past
      // the end.
      w->setViewScale(i < 32 ? scales[i] : 1.0f);
      // Asked of the window again and not taken from sel, so a layer is selected even when no
      // selection was saved for this entry.
      MSelection* cur = w->getCurSelection();
      if (cur != nullptr) w->selectLayer(cur->getLayer());
      MFont tabs;
      // Font and visibility get defaults before getTabInfo, which may then leave either one
      // unchanged.
      tabs.init();
      int visible = 1;
      saved->getTabInfo(i, &tabs, visible);
      w->setTabInfo(&tabs, visible);
      w->arrangeViews(-1);
    }
  }
  // Also reached with a null pointer when the model had no position, where delete does nothing.
  delete saved;
}

// Sets the scale in every case, but touches z-order, visibility and activation only when activate
// is nonzero.
void bringUp(MWorkbookWindow* w, float scale, int activate) {
  if (w == nullptr) return;
  w->setViewScale(scale);
  if (activate == 0) return;
  // Zeroed coordinates do no harm: without SWP_MOVE and SWP_SIZE in fl the system ignores them.
  SWP swp{};
  swp.hwnd = w->getFrameWindow();
  swp.hwndInsertBehind = HWND_TOP;
  swp.fl = SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER;
  // A minimized window needs SWP_RESTORE as well, or it would become active while still an icon.
  if (MWindow::isWindowMinimized(swp.hwnd)) swp.fl |= SWP_RESTORE;
  WinSetMultWindowPos(theHAB, &swp, 1);
}

// Without a window the answer is 0 and state is not written.
int canExecute(MWorkbookWindow* w, int command, int* state) { return w != nullptr ? w->canExecute(command, state) : 0; }

// Without a window handled keeps the caller's value, so the caller must have set it beforehand.
int command(MWorkbookWindow* w, int cmd, int& handled) {
  return w != nullptr ? w->command(static_cast<unsigned>(cmd), handled) : 0;
}

int isEditing(MWorkbookWindow* w) { return w != nullptr ? w->isEditing() : 0; }
int isEditingFormula(MWorkbookWindow* w) { return w != nullptr ? w->isEditingFormula() : 0; }
int isSheetSelected(MWorkbookWindow* w) { return w != nullptr ? w->isSheetSelected() : 0; }

void terminateEditing(MWorkbookWindow* w) {
  if (w != nullptr) w->terminateEditing();
}

int goToName(MWorkbookWindow* w, const char* text) { return w != nullptr ? w->goToName(text) : 0; }

// Succeeds only on a sheet layer. On 0 the output is untouched, so callers must test the result
// before using it.
int currentCell(MWorkbookWindow* w, MAddress* out) {
  MSelection* sel = w != nullptr ? w->getCurSelection() : nullptr;
  if (sel == nullptr || sel->isSheetLayer() == 0) return 0;
  *out = *sel->getCurrent();
  return 1;
}

// Stricter than currentCell: an empty range also gives 0, again leaving the output as it was.
int currentSelection(MWorkbookWindow* w, MRange* out) {
  MSelection* sel = w != nullptr ? w->getCurSelection() : nullptr;
  if (sel == nullptr || sel->isSheetLayer() == 0 || sel->getRange()->isEmpty()) return 0;
  out->makeEmpty();
  *out = *sel->getRange();
  return 1;
}

// Null without a window, which lets the caller fall back to another folder.
char* directory(MWorkbookWindow* w) { return w != nullptr ? w->getDirectory() : nullptr; }

void insertTextAndSelectArgs(MWorkbookWindow* w, const char* text) {
  if (w != nullptr) w->insertTextAndSelectArgs(text);
}

void insertOperator(MWorkbookWindow* w, const char* text) {
  if (w != nullptr) w->insertOperator(text);
}

// The first match wins, so the order of the tests matters. A formula being edited while a range is
// selected gives 3853, not 3858, and isEditingFormula is asked before the more general isEditing.
// 0 means that no panel fits. The window must not be null.
int contextHelpPanel(MWorkbookWindow* w) {
  MSelection* sel = w->getCurSelection();
  if (sel != nullptr && sel->isScriptLayer()) return 4515;
  if (w->isEditingFormula()) return 3853;
  if (w->isEditing()) return 3854;
  if (sel != nullptr && sel->isFrameSelected()) return 3857;
  if (sel != nullptr && !sel->getRange()->isEmpty()) return 3858;
  return 0;
}

// The DDE server of the workbook windows is not part of this build: nobody answers.
MRESULT respondToInitiate(MWorkbookWindow*, HWND, MPARAM) { return nullptr; }

// ---- Bars ------------------------------------------------------------------------------

void createBars(MAppWindow* app, MEntryBar** entry, MStatusBar** status) {
  // Both bars start from the same small rectangle; the application window lays them out around the
  // client later.
  MRect r;
  r.set(20, 20, 20, 20);
  auto* e = new MEntryBar(app);
  // The bars get the frame and not the client, since they lie outside the client area.
  e->setHWND(app->getFrameWindow());
  e->setUp(&r, 0, 0);
  auto* s = new MStatusBar(app);
  s->setHWND(app->getFrameWindow());
  s->setUp(&r, 0, 0);
  *entry = e;
  *status = s;
}

// Counterpart of toolBarData: a block written there rebuilds the same bar here. Null or empty data
// gives the default buttons.
MToolBar* createToolBar(MAppWindow* app, const void* data, int length) {
  MRect r;
  r.set(20, 20, 20, 20);
  auto* t = new MToolBar(app);
  t->setHWND(app->getFrameWindow());
  t->setUp(&r, 0, 0);
  if (data != nullptr && length > 0) {
    // The cast only satisfies the stream's constructor; the block is used for reading and stays
    // the caller's.
    MMemoryStream in(static_cast<char*>(const_cast<void*>(data)), length);
    t->read(&in);
  } else {
    t->setDefaultButtons();
  }
  return t;
}

HWND barWindow(MEntryBar* bar) { return bar != nullptr ? bar->getView() : NULLHANDLE; }
HWND barWindow(MStatusBar* bar) { return bar != nullptr ? bar->getView() : NULLHANDLE; }
HWND barWindow(MToolBar* bar) { return bar != nullptr ? bar->getView() : NULLHANDLE; }
int toolBarHeight(MToolBar* bar) { return bar != nullptr ? bar->getHeight() : 0; }

// Serializes the bar into a new MMalloc block that the caller must free. The length is cleared
// first, so each early null return also reports 0.
void* toolBarData(MToolBar* bar, int* length) {
  *length = 0;
  if (bar == nullptr) return nullptr;
  MMemoryStream out;
  bar->write(&out);
  int n = out.getStreamLen();
  if (n <= 0) return nullptr;
  // The stream and its buffer end with this function, so the bytes have to be copied out.
  void* copy = MMalloc(n);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, out.getBuffer(), static_cast<size_t>(n));
  *length = n;
  return copy;
}

// Accepts null for any bar. The pointers are passed by value, so the caller has to clear its own
// copies.
void destroyBars(MEntryBar* entry, MStatusBar* status, MToolBar* tool) {
  if (entry != nullptr) entry->aboutToDestroy();
  if (tool != nullptr) tool->aboutToDestroy();
  if (status != nullptr) status->aboutToDestroy();
}

// A null window is passed on as well, which tells the entry bar and tool bar that none is active.
void showActiveWindow(MAppWindow*, MWorkbookWindow* w, MEntryBar* entry, MStatusBar*, MToolBar* tool) {
  if (entry != nullptr) entry->setWorkbookWindow(w);
  if (tool != nullptr) tool->workbookActivated(w);
}

// Both texts are owned here and freed once the entry bar has been given them, so it must not keep
// the pointers. Neither argument may be null.
void updateFormulaView(MWorkbookWindow* w, MEntryBar* entry) {
  char* name = w->getSelectionName();
  char* contents = w->getSelectionContents();
  entry->setLocationText(name);
  entry->setContentsText(contents);
  MFree(name);
  MFree(contents);
}

void updateStatusView(MWorkbookWindow* w, MStatusBar* status) {
  MFormat format;
  MFont font;
  // Initialized before the query, whereas the format is used as constructed.
  font.init();
  w->getSelectionFormat(&format);
  w->getSelectionFont(&font);
  status->setFontName(&font);
  status->setAlignment(&format);
}

// From here on the entry and status forwarders do not test for null; the caller must know that the
// bar exists.
void entrySetContents(MEntryBar* entry, const char* text) { entry->setContentsText(text); }
void entryResize(MEntryBar* entry) { entry->updateLocationWidth(); }
void entryRemoveEdit(MEntryBar* entry) { entry->endEdit(); }
MView* entryEditView(MEntryBar* entry) { return entry->getEditView(); }
int entryHook(MEntryBar* entry, int value) { return entry->setState(value); }

// The cast from void* is unchecked, so the caller must pass a pointer that was an MEditString*
// before.
void startEntryBarEdit(MAppWindow* app, void* edit) {
  MEntryBar* entry = app->getEntryBar();
  if (entry != nullptr) entry->startEdit(static_cast<MEditString*>(edit));
}

void statusText(MStatusBar* status, const char* text) { status->setMessage(text); }
void statusProgress(MStatusBar* status, int percent) { status->setProgress(percent); }
void statusFinishProgress(MStatusBar* status) { status->endProgress(); }
void statusAnimate(MStatusBar* status) { status->animateStep(); }
// Passes the address of the parameter, which is valid only during this call.
void statusKeyStates(MStatusBar* status, int states) { status->setKeyStates(&states); }

}  // namespace appworkbooks

#else
// Until the workbook windows and the bars are built the application window has none.
namespace appworkbooks {
MWorkbookWindow* fromFrame(HWND) { return nullptr; }
HWND frameOf(MWorkbookWindow*) { return NULLHANDLE; }
MVornModel* modelOf(MWorkbookWindow*) { return nullptr; }
HWND frameShowing(MAppWindow*, MVornModel*) { return NULLHANDLE; }
MWorkbookWindow* create(MVornModel*, const MRect*) { return nullptr; }
void createSaved(MAppWindow*, MVornModel*) { }
void bringUp(MWorkbookWindow*, float, int) { }
int canExecute(MWorkbookWindow*, int, int*) { return 0; }
int command(MWorkbookWindow*, int, int&) { return 0; }
int isEditing(MWorkbookWindow*) { return 0; }
int isEditingFormula(MWorkbookWindow*) { return 0; }
int isSheetSelected(MWorkbookWindow*) { return 0; }
void terminateEditing(MWorkbookWindow*) { }
int goToName(MWorkbookWindow*, const char*) { return 0; }
int currentCell(MWorkbookWindow*, MAddress*) { return 0; }
int currentSelection(MWorkbookWindow*, MRange*) { return 0; }
char* directory(MWorkbookWindow*) { return nullptr; }
void insertTextAndSelectArgs(MWorkbookWindow*, const char*) { }
void insertOperator(MWorkbookWindow*, const char*) { }
int contextHelpPanel(MWorkbookWindow*) { return 0; }
MRESULT respondToInitiate(MWorkbookWindow*, HWND, MPARAM) { return nullptr; }
// Both outputs must still be written, or the caller would go on with whatever its pointers held.
void createBars(MAppWindow*, MEntryBar** entry, MStatusBar** status) { *entry = nullptr; *status = nullptr; }
MToolBar* createToolBar(MAppWindow*, const void*, int) { return nullptr; }
HWND barWindow(MEntryBar*) { return NULLHANDLE; }
HWND barWindow(MStatusBar*) { return NULLHANDLE; }
HWND barWindow(MToolBar*) { return NULLHANDLE; }
int toolBarHeight(MToolBar*) { return 0; }
// Keeps the rule of the full version: a null result comes with length 0.
void* toolBarData(MToolBar*, int* length) { *length = 0; return nullptr; }
void destroyBars(MEntryBar*, MStatusBar*, MToolBar*) { }
void showActiveWindow(MAppWindow*, MWorkbookWindow*, MEntryBar*, MStatusBar*, MToolBar*) { }
void updateFormulaView(MWorkbookWindow*, MEntryBar*) { }
void updateStatusView(MWorkbookWindow*, MStatusBar*) { }
void entrySetContents(MEntryBar*, const char*) { }
void entryResize(MEntryBar*) { }
void entryRemoveEdit(MEntryBar*) { }
MView* entryEditView(MEntryBar*) { return nullptr; }
int entryHook(MEntryBar*, int) { return 0; }
void startEntryBarEdit(MAppWindow*, void*) { }
void statusText(MStatusBar*, const char*) { }
void statusProgress(MStatusBar*, int) { }
void statusFinishProgress(MStatusBar*) { }
void statusAnimate(MStatusBar*) { }
void statusKeyStates(MStatusBar*, int) { }
}  // namespace appworkbooks
#endif
