// The workbook window: creation, layout, page changes, model notifications, closing with its
// review, going to a place and the forwards to the sheet view.  Commands are in
// MWorkbookWindowCommands.cpp, saving, imports and dialogs in MWorkbookWindowFiles.cpp.
#include "MWorkbookWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MAppWindow.h"
#include "MEntryBar.h"
#include "MLayerTabBar.h"
#include "MWorkbookWindowSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "model/MInterest.h"
#include "model/MVornModel.h"
#include "views/MVornView.h"

namespace {

// Every workbook window of the process, in construction order.
std::vector<MWorkbookWindow*>& allWindows() {
  // Function-local, so the list is built on first use and exists before the first constructor
  // pushes into it, whatever the order in which globals are initialised.
  static std::vector<MWorkbookWindow*> w;
  return w;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

char* MWorkbookWindow::shortenTitle(const char* fileName) {
  // A null name counts as empty. `c` is the "/" in front of the component under test and `d` the
  // one behind it. The last component has no "/" behind it and ends the loop, so the file's own
  // name is never replaced by dots, and neither is text before the first "/".
  std::string name = fileName ? fileName : "";
  size_t c = name.find('/');
  while (name.size() > static_cast<size_t>(TITLE_MAX) && c != std::string::npos) {
    size_t d = name.find('/', c + 1);
    if (d == std::string::npos) break;
    // Components of five or more characters become three dots. With `c` at 0, "/alpha/x" turns
    // into "/.../x" and `c` moves to 4, the slash before "x". Shorter components stay, as dots
    // would save at most one character.
    if (d - c - 1 >= 5) {
      name = name.substr(0, c + 1) + "..." + name.substr(d);
      c = c + 4;  // the "/" that now follows the dots
    } else {
      c = d;
    }
  }
  // Reached still too long when the remaining components are short or the file name itself is
  // long; the tail is then cut off.
  if (name.size() > static_cast<size_t>(TITLE_MAX)) name.resize(TITLE_MAX);
  return copyOfString(name.c_str());
}

// "/a/b.x" gives "/a". A file directly under the root, "/b.x", gives "", the same answer as a name
// with no slash, so callers cannot tell the two apart.
char* MWorkbookWindow::directoryOf(const char* fileName) {
  std::string name = fileName ? fileName : "";
  size_t slash = name.rfind('/');
  // The temporary from `substr` lives until the whole expression ends, so its `c_str()` is still
  // valid while `copyOfString` reads it. Storing that pointer in a variable first would leave it
  // dangling.
  return copyOfString(slash == std::string::npos ? "" : name.substr(0, slash).c_str());
}

char* MWorkbookWindow::saveAsName(const char* name, int chosen, int current, const char* const extensions[6],
                                  int* saveType) {
  std::string n = name ? name : "";
  // A choice outside 0 to 5 becomes -1, which below means that nothing is appended and
  // `extensions` is not indexed with it.
  int k = chosen >= 0 && chosen <= 5 ? chosen : -1;
  *saveType = current;
  // Backwards from the end to the first "/" or ".".
  size_t at = n.find_last_of("/.");
  // Searching for "/" and "." together keeps a dot in a folder name from counting as an extension:
  // in "/dir.d/book" the last hit is the slash, so "book" has none.
  if (at == std::string::npos || n[at] == '/') {
    // No extension: the chosen type's (none when the dialog chose no type).
    if (k >= 0) {
      n += ".";
      n += extensions[k];
      *saveType = k;
    }
  } else if (at + 1 == n.size()) {
    // The name already ends in its dot, so just the extension is added. The entries of
    // `extensions` must therefore carry no dot of their own.
    if (k >= 0) {
      n += extensions[k];
      *saveType = k;
    }
  } else {
    // An extension the user typed is left as it is, and it decides the type even against the
    // chosen one. If no entry matches, ignoring case, `*saveType` keeps `current`.
    std::string ext = n.substr(at + 1);
    for (int j = 0; j < 6; ++j) {
      if (MStrCmpCI(ext.c_str(), extensions[j]) != 0) continue;
      // A match on entry 4 or 5 does not settle which of the two is meant. The user's choice
      // decides if it was one of them, otherwise 5: chosen 4 gives 4, chosen 2 gives 5.
      if (j == 4 || j == 5)
        *saveType = k == 4 || k == 5 ? k : 5;
      else
        *saveType = j;
      break;
    }
  }
  return copyOfString(n.c_str());
}

// ---- Construction --------------------------------------------------------------------------

MWorkbookWindow::MWorkbookWindow(MVornModel* m) : model(m) { allWindows().push_back(this); }

MWorkbookWindow::~MWorkbookWindow() {
  // Leaves the process list first, so neither count sees a window that is half torn down.
  auto& all = allWindows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  // The child views first: their interests stop posting before this window's drain.
  delete sheetView;
  // After `aboutToDestroy` both child pointers are already null and these deletes do nothing; they
  // matter for a window destroyed without that call.
  sheetView = nullptr;
  delete layerTabBar;
  layerTabBar = nullptr;
  dropInterest();
  // Must follow `dropInterest`, which still reads the interest's window handle.
  delete displayInterest;
}

// Runs from `cleanUp`, `aboutToDestroy`, `winDestroy` and the destructor, so it must bear repeated
// calls: the flag lets the removal happen once. While the flag is set the model has to be alive.
void MWorkbookWindow::dropInterest() {
  if (interestRegistered && model && displayInterest) model->removeInterest(displayInterest);
  interestRegistered = 0;
  // The drain comes after the removal; the other way round, a change posted in between would stay
  // queued for a window that is going away. It is not tied to the flag and runs on each call.
  if (displayInterest) wbsupport::dropPostedChanges(displayInterest->getWindow());
}

// Includes windows that are closing but not yet deleted, unlike `countWindowsOn`.
int MWorkbookWindow::getWindowCount() { return static_cast<int>(allWindows().size()); }

// A closing window stays in the list until its destructor runs. Skipping it lets the other of two
// windows on a model count as the last one, and so ask about unsaved changes, even while the first
// still awaits deletion.
int MWorkbookWindow::countWindowsOn(MVornModel* m) {
  int n = 0;
  for (MWorkbookWindow* w : allWindows())
    if (w->model == m && !w->closing) ++n;
  return n;
}

// The order matters: the frame must exist before `getView()` can serve as parent for the children,
// and the children must exist before they are arranged and a layer is selected.
void MWorkbookWindow::setUp(const MRect* rect, int, int) {
  char* name = model ? model->getFileName() : nullptr;
  char* title = shortenTitle(name);
  HWND parentHwnd = theController ? theController->getAppClientWindow() : NULLHANDLE;
  if (!parentHwnd) parentHwnd = HWND_DESKTOP;
  // Created with no size; `setWindowPosition` at the end gives the real place once the contents
  // are ready.
  HWND frame = createWindow(parentHwnd, title, 0, 0, 0, 0, 0, 0, 0, -1);
  setFrameWindow(frame);

  // A provisional rectangle for creating the children. `arrangeViews` replaces it below.
  MRect place;
  place.set(20, 20, 16, 16);
  sheetView = new MVornView(nullptr, model);
  sheetView->setHWND(getView());
  sheetView->setUp(&place, 0, 0);

  layerTabBar = new MLayerTabBar(nullptr, this, model);
  layerTabBar->setHWND(getView());
  layerTabBar->setUp(&place, 0, 0);

  displayInterest = new MDisplayInterest(getView());
  // Without a model the interest exists but is registered nowhere, and the flag stays 0 so that
  // `dropInterest` does not try to remove it.
  if (model) {
    model->addInterest(displayInterest);
    interestRegistered = 1;
  }
  arrangeViews(-1);
  MSelection* sel = getCurSelection();
  // Goes through `selectLayer`, so setting up a window also records a selection statement.
  selectLayer(sel ? sel->layerWord : 0);
  setWindowPosition(rect, 1, 1, 0);
  if (name) MFree(name);
  MFree(title);
}

// The children are cleaned up but not released here; their pointers stay valid for
// `aboutToDestroy` or the destructor.
void MWorkbookWindow::cleanUp() {
  if (sheetView) sheetView->cleanUp();
  if (layerTabBar) layerTabBar->cleanUp();
  dropInterest();
  MWindow::cleanUp();
}

void MWorkbookWindow::aboutToDestroy() {
  // An open edit is ended while the sheet view is still reachable.
  if (getEditView()) removeEdit();
  if (sheetView) {
    // The member is cleared before the view is told to go, so that anything calling back into this
    // window meanwhile finds no sheet view and takes the null branch of the forwards. It also
    // keeps the destructor from deleting the view a second time.
    MVornView* v = sheetView;
    sheetView = nullptr;
    v->aboutToDestroy();
  }
  if (layerTabBar) {
    MLayerTabBar* t = layerTabBar;
    layerTabBar = nullptr;
    t->aboutToDestroy();
  }
  dropInterest();
  MView::aboutToDestroy();
}

MRESULT MWorkbookWindow::winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  // The view window goes: the interest stops posting to it before anything else.
  if (hwnd == getView()) dropInterest();
  return MWindow::winDestroy(hwnd, msg, mp1, mp2, handled);
}

// ---- Layout and pages ----------------------------------------------------------------------

void MWorkbookWindow::arrangeViews(int page) {
  // `page` is the page about to be shown, or -1 for the one on show now. `t` is the height kept
  // for the tabs: 0 when they are off, 32 when they are on but the bar does not exist.
  int t = 0;
  if (showLayerTabs) t = layerTabBar ? layerTabBar->getBarHeight(nullptr) : 32;
  MRect R;
  getClientWindowViewRect(&R);
  MRect S;
  // The sheet takes what the tabs leave, cut to a whole number: a client area at y 0 with height
  // 500.5 and tabs of 32 gives 468.
  S.set(0, static_cast<float>(t), R.width, static_cast<float>(static_cast<int>(R.y + R.height - static_cast<float>(t))));
  if (sheetView) {
    // -1 has all its bits set, including `SCRIPT_PAGE`, so it must be ruled out before the bit is
    // tested; otherwise a plain relayout would hide the sheet.
    bool hidden = (page == -1 && sheetView->isScriptSelected()) || (page != -1 && (page & SCRIPT_PAGE));
    // A hidden sheet keeps its size and is moved out of sight to the left. The focus is set just
    // for a sheet on show in the active window, as laying out a background window must not pull
    // the keyboard away from the user.
    if (hidden)
      S.x = PARKED_X;
    else if (isActive() && sheetView->getView())
      WinSetFocus(HWND_DESKTOP, sheetView->getView());
    sheetView->setViewPos(&S);
  }
  if (showLayerTabs && layerTabBar) {
    MRect tabs;
    // Starts one unit below the edge and is one unit taller, so the bar still ends where the sheet
    // begins: with `t` 32 it runs from -1 to 32.
    tabs.set(R.x, -1, R.width, static_cast<float>(t + 1));
    layerTabBar->setViewPos(&tabs);
    layerTabBar->update();
  }
  // A smaller window may have left the current cell outside the visible part, so it is scrolled
  // back in after the new positions are set.
  if (sheetView && model && isSheetSelected()) sheetView->scrollToVisible(sheetView->getCurAdPtr(), 1);
}

void MWorkbookWindow::showScriptPage(int page) {
  arrangeViews(page);
  update();
}

void MWorkbookWindow::showSheetPage(int page) {
  arrangeViews(page);
  update();
}

void MWorkbookWindow::saveScriptText() {
  // Script pages come with the script text view; until then no script text is edited here.
}

void MWorkbookWindow::aboutToChangeToLayer(MPARAM mp1, MPARAM mp2) {
  // The page numbers travel as integers inside the two message parameters, new page first. Going
  // from sheet to sheet or from script to script needs no new layout; just a change of kind does.
  int newPage = static_cast<int>(reinterpret_cast<intptr_t>(mp1));
  int oldPage = static_cast<int>(reinterpret_cast<intptr_t>(mp2));
  if (newPage != oldPage) {
    if (oldPage & SCRIPT_PAGE) saveScriptText();
    if ((newPage & SCRIPT_PAGE) && !(oldPage & SCRIPT_PAGE)) showScriptPage(newPage);
    if (!(newPage & SCRIPT_PAGE) && (oldPage & SCRIPT_PAGE)) showSheetPage(newPage);
  }
  if (layerTabBar) {
    // Done even when the page is unchanged, which brings the marked tab back in line with the
    // page.
    layerTabBar->selectTab(newPage);
    layerTabBar->update();
  }
}

void MWorkbookWindow::selectLayer(int page) {
  if (!sheetView) return;
  if (page & SCRIPT_PAGE) {
    // Script pages are listed but cannot be shown yet: choosing one only beeps.
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  sheetView->setLayer(page);
  // Read after `setLayer`, so the recorded text describes the selection on the new layer. The text
  // belongs to this method and is freed after recording.
  char* text = getSelectionRange();
  recordStatement(9040, text ? text : "");
  if (text) MFree(text);
}

int MWorkbookWindow::size(int, int, int, int, int&) {
  arrangeViews(-1);
  return 0;
}

// ---- Activation ----------------------------------------------------------------------------

int MWorkbookWindow::activate(ULONG otherWindow, int activeFlag, int&) {
  // Reacts to this window's own frame becoming active; losing activation changes nothing here.
  if (otherWindow == getFrameWindow() && activeFlag) {
    if (theAppWindow) theAppWindow->setActiveWorkbookWindow(this);
    if (sheetView && theController) theController->resizeFormulaView();
  }
  return 0;
}

int MWorkbookWindow::focusChange(ULONG hwnd, ULONG, int gainingFlag, int& handled) {
  // Set for a loss of focus too, so no further handling follows in either direction.
  handled = 1;
  if (hwnd == getFrameWindow() && gainingFlag && theAppWindow) {
    theAppWindow->setActiveWorkbookWindow(this);
    // The keyboard goes on to the sheet (a frame takes no keys): typing after New or an
    // open reaches the current cell without a click first.
    if (sheetView && sheetView->getView() && !sheetView->isScriptSelected())
      WinSetFocus(HWND_DESKTOP, sheetView->getView());
  }
  return 0;
}

int MWorkbookWindow::isActive() {
  // The application window's record decides when there is one. Without it the controller is asked,
  // which knows the active window by its frame handle, so a window that has no frame yet is never
  // active.
  if (theAppWindow) return theAppWindow->getActiveWorkbookWindow() == this ? 1 : 0;
  return theController && getFrameWindow() && theController->getActiveWorkbookWindow() == getFrameWindow() ? 1 : 0;
}

int MWorkbookWindow::MHelp(unsigned, int& handled) {
  // Posted rather than sent, so the command is carried out after this handler has returned.
  if (theController) theController->postMsg(theController->getAppFrameWindow(), WM_COMMAND, MPFROMSHORT(3851), 0);
  handled = 1;
  return 0;
}

MRESULT MWorkbookWindow::winContextHelp(HWND, ULONG, MPARAM, MPARAM, int& handled) {
  // The application's context help, never a command of the cells.
  if (theController) theController->postMsg(theController->getAppFrameWindow(), WM_COMMAND, MPFROMSHORT(3851), 0);
  handled = 1;
  return 0;
}

// The keys no view of the window took reach its frame last; the accelerator table is the
// application frame's, so they go on to it (its commands come back here as document commands).
MRESULT MWorkbookWindow::winTranslateAccel(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  HWND app = theController ? theController->getAppFrameWindow() : NULLHANDLE;
  // Leaves `handled` alone when the key is not for this frame. The last test stops a frame that is
  // itself the application frame from sending the message to itself without end.
  if (hwnd != getFrameWindow() || app == NULLHANDLE || app == hwnd) return nullptr;
  handled = 1;
  // Sent, not posted, because the application frame's reply is returned as this handler's own.
  return WinSendMsg(app, msg, mp1, mp2);
}

int MWorkbookWindow::sysCommand(int command, int, int, int&) {
  const char* what = command == SC_MINIMIZE ? "MINIMIZE" : command == SC_MAXIMIZE ? "MAXIMIZE"
                     : command == SC_RESTORE ? "RESTORE" : nullptr;
  // Other system commands are not recorded. `handled` is untouched, so recording does not replace
  // the normal treatment of the command.
  if (what) recordStatement(9046, what);
  return 0;
}

int MWorkbookWindow::windowPosChanged(int flags, int&) {
  if ((flags & 1) && getEditView()) removeEdit();
  return 0;
}

// ---- Model notifications -------------------------------------------------------------------

int MWorkbookWindow::changedSize(MChange*) {
  const int quiet = 0;
  // The title is made anew here as well, so a change of the workbook's file name shows up through
  // this notification.
  char* name = model ? model->getFileName() : nullptr;
  char* title = shortenTitle(name);
  HWND bar = WinWindowFromID(getFrameWindow(), FID_TITLEBAR);
  // With a title bar both it and the frame get the text; without one the frame alone does.
  WinSetWindowText(bar ? bar : getFrameWindow(), title);
  if (bar) WinSetWindowText(getFrameWindow(), title);
  if (name) MFree(name);
  MFree(title);
  arrangeViews(-1);
  update();
  if (!quiet) {
    if (sheetView) sheetView->changedSize(nullptr);
    updateFormulaView();
    updateStatusView();
  }
  if (theController) theController->resizeFormulaView();
  return 0;
}

int MWorkbookWindow::resetView(MChange*) {
  if (sheetView) {
    sheetView->setLayer(0);
    // Back to the first cell of the first layer with no range selected, since the old selection
    // may point at cells that are gone.
    MAddress a1(0, 0, 0);
    MRange none;
    sheetView->setAddressAndRange(&a1, &none);
    none._free();
  }
  update();
  return 0;
}

void MWorkbookWindow::formatsChanged(MChange*) {
  // The status bar is shared by the workbook windows; a background window on a changed model must
  // not write its own state into it. `contentsChanged` guards the formula view in the same way.
  if (isActive()) updateStatusView();
}

void MWorkbookWindow::contentsChanged(MChange*) {
  if (isActive()) updateFormulaView();
}

int MWorkbookWindow::handleChar(int keyCode, int modifierFlags, int& handled) {
  if (sheetView && isSheetSelected()) return sheetView->handleChar(keyCode, modifierFlags, handled);
  return 0;
}

// ---- Closing -------------------------------------------------------------------------------

MWorkbookWindow::CloseStep MWorkbookWindow::reviewClose() {
  // The last window is the last workbook window on the model, whatever else observes it.
  int last = countWindowsOn(model) <= 1;
  // The add-ins are asked before the user and can veto the close with a nonzero answer. A window
  // that is not the last on its model skips both questions, because the changes stay reachable
  // through the others.
  if (last && theController && theController->addInAboutToClose(model)) return CLOSE_STAY;
  if (last && model && model->isModified()) {
    char* name = model->getFileName();
    int answer = wbsupport::askClosing(this, name);
    if (name) MFree(name);
    if (answer == wbsupport::CLOSE_CANCEL) return CLOSE_STAY;
    if (answer == wbsupport::CLOSE_SAVE) {
      save();
      // `save` returns no result, so the modified flag tells whether it worked. If it is still
      // set, the window stays open and the changes are kept.
      if (model->isModified()) return CLOSE_STAY;
    }
  }
  return CLOSE_GO;
}

int MWorkbookWindow::close(ULONG hwnd, int& handled) {
  handled = 1;
  saveScriptText();
  // An edit in progress blocks the close. The edit view is the controller's, so one opened in
  // another window counts too.
  if (getEditView()) return 0;
  // Restored before the review, so the user sees the workbook that the question is about.
  if (isWindowMinimized(getFrameWindow())) restoreWindow(getFrameWindow());
  if (hwnd != getFrameWindow() && hwnd != getClientWindow()) return 0;
  // Close scripts would run here once scripts run (after the user's consent); the close
  // then goes on with its review.
  if (reviewClose() != CLOSE_GO) return 0;
  // Recorded once the review has let the close through, so a cancelled close leaves no statement,
  // and before `closeNow` takes the window apart.
  recordStatement(9034, nullptr);
  closeNow();
  return 0;
}

void MWorkbookWindow::closeNow() {
  // Fetched before the teardown, as the handle is still needed after `aboutToDestroy`.
  HWND frame = getFrameWindow();
  if (isWindowMinimized(frame)) restoreWindow(frame);
  // Set before anything else learns of the close, so that `countWindowsOn` no longer counts this
  // window while it waits for its destruction.
  closing = 1;
  if (theAppWindow) {
    theAppWindow->workbookWindowDeactivated(this, 0);
    // A closed window is left neither active nor shown by the entry bar, whether or not the
    // program is the active one just now: both would hold it after it is freed.
    if (theAppWindow->getActiveWorkbookWindow() == this) theAppWindow->setActiveWorkbookWindow(nullptr);
    MEntryBar* entry = theAppWindow->getEntryBar();
    if (entry && entry->getWorkbookWindow() == this) entry->setWorkbookWindow(nullptr);
  }
  // The contents go now, but the frame is handed over for later: this method can be running inside
  // a message of that very frame, through `close`, and the callers still have to return through
  // this object.
  aboutToDestroy();
  if (theAppWindow)
    theAppWindow->deferDestroy(frame);
  else if (theController)
    theController->frameWindowClosed(frame);
}

// ---- Going to a place ----------------------------------------------------------------------

void MWorkbookWindow::selectRange(const MRange* range) {
  if (!range || range->isEmpty() || !sheetView || !model) return;
  MAddress first, second;
  range->getItem(0, first, second);
  // The first area decides the layer for the whole selection: areas on layers 2 and 3 both end up
  // on 2. A layer beyond the model's last falls back to the one on show.
  int L = first.getLayer();
  if (L >= model->getLayerCount()) L = sheetView->getCurLayer();
  if (sheetView->getCurLayer() != L) selectLayer(L);
  auto onLayer = [L](MAddress a) {
    // Swaps the layer number and keeps the row and column absolute flags, which share the same
    // word; any other bits are dropped.
    a.layer = static_cast<uint16_t>((a.layer & (MAddress::ROW_ABS | MAddress::COL_ABS)) | (L & MAddress::LAYER_MASK));
    return a;
  };
  MRange out;
  for (int i = 0; i < range->getCount(); ++i) {
    MAddress a, b;
    range->getItem(i, a, b);
    MAddress a2 = onLayer(a);
    // An empty second address marks a single cell, not an area with two corners.
    if (b.isEmpty()) {
      out.addRange(&a2);
    } else {
      MAddress b2 = onLayer(b);
      out.addAndSortRange(&a2, &b2);
    }
  }
  MAddress anchor = onLayer(first);
  if (sheetView->getCurLayer() != L) sheetView->setCurAd(&anchor);
  sheetView->setAddressAndRange(&anchor, &out);
  out._free();
}

void MWorkbookWindow::goToAddress(MAddress address) {
  if (!sheetView) return;
  // The layer changes first, because the selection examined next must be the one on the target
  // layer.
  if (address.getLayer() != getLayerNumber()) selectLayer(address.getLayer());
  MSelection* sel = getCurSelection();
  // Inside the selected range just the current cell moves and the range survives: with B2:D4
  // selected, C3 keeps it, while F9 replaces it with a single cell and scrolls there.
  if (!sel || sel->range.isEmpty() || sel->range.inRange(&address)) {
    sheetView->setCurAd(&address);
    return;
  }
  MRange one;
  one.set(&address);
  sheetView->setAddressAndRange(&address, &one);
  one._free();
  sheetView->scrollToVisible(&address, 0);
}

int MWorkbookWindow::goToName(const char* text) {
  // Recorded before the text is tried, so a name that leads nowhere is recorded as well.
  recordStatement(9040, text ? text : "");
  if (!text || !model || !sheetView) return 0;
  MRange r;
  // The text is tried as a label, then as a range list, then as a frame name; the first that fits
  // wins, so a label hides a frame of the same name.
  if (model->getLabelRange(text, &r) && !r.isEmpty()) {
    selectRange(&r);
    r._free();
    return 1;
  }
  r._free();
  // Relative parts of the text are counted from the first cell of the layer on show, or of layer 0
  // when no sheet is selected.
  MAddress base(0, 0, isSheetSelected() ? sheetView->getCurLayer() : 0);
  int length = 0;
  MRange parsed;
  if (model->parseRangeList(text, &base, &parsed, &length) && !parsed.isEmpty()) {
    // The layer of the range: its first address's (as given when absolute, else relative to
    // the base's layer); every area then lies on it.
    MAddress a, b;
    parsed.getItem(0, a, b);
    // With the base on layer 3, a relative layer of 1 means 4, while an absolute 1 stays 1. The
    // mask keeps the sum within the bits of a layer number, negative offsets included.
    int L = a.isLayerAbs() ? a.getLayer() : (a.getLayer() + base.getLayer()) & MAddress::LAYER_MASK;
    MRange on;
    for (int i = 0; i < parsed.getCount(); ++i) {
      MAddress p, q;
      parsed.getItem(i, p, q);
      p.layer = static_cast<uint16_t>((p.layer & (MAddress::ROW_ABS | MAddress::COL_ABS)) | L);
      if (q.isEmpty()) {
        on.addRange(&p);
      } else {
        q.layer = static_cast<uint16_t>((q.layer & (MAddress::ROW_ABS | MAddress::COL_ABS)) | L);
        on.addRange(&p, &q);
      }
    }
    selectRange(&on);
    on._free();
    parsed._free();
    return 1;
  }
  parsed._free();
  int frame = doesFrameExist(text);
  // The test is against -1 because 0 is a valid frame index. A frame can be found just with a
  // sheet view present, so the selection copied here comes from that view.
  if (frame != -1) {
    MSelection copy(*getCurSelection());
    char* frameName = sheetView->getFrameName(frame);
    copy.setFrameSelection(frameName);
    if (frameName) MFree(frameName);
    // The frame is put into a copy, so the live selection changes in one step through `select`.
    // The copy's contents are freed by hand afterwards.
    sheetView->select(&copy);
    copy.free();
    return 1;
  }
  return 0;
}

// ---- Statements ----------------------------------------------------------------------------

void MWorkbookWindow::recordStatement(int formatId, const char* argument) {
  if (!theController) return;
  // The resource text is a printf format. One recorded with an argument must take exactly one
  // string; one recorded without is copied unformatted, so a percent sign in it stays literal.
  char* format = theController->getCharRes(formatId);
  if (!format) return;
  std::string out;
  if (argument) {
    // The statement is formatted whole, however long the argument (no fixed buffer).
    int n = std::snprintf(nullptr, 0, format, argument);
    if (n > 0) {
      // `snprintf` returns the length without the terminator, hence one byte more: a statement of
      // 12 characters needs 13. If formatting fails or yields nothing, an empty statement is
      // recorded.
      std::vector<char> buf(static_cast<size_t>(n) + 1);
      std::snprintf(buf.data(), buf.size(), format, argument);
      out = buf.data();
    }
  } else {
    out = format;
  }
  MFree(format);
  if (theAppWindow)
    theAppWindow->recordStatement(out.c_str());
  else
    theController->recordScript(out.c_str());
}

// ---- Forwards ------------------------------------------------------------------------------

MVornModel* MWorkbookWindow::getModel() { return model; }
// The sheet view is null before `setUp` and after `aboutToDestroy`, so these forwards answer with
// neutral values then. Callers of the ones returning pointers must expect null.
int MWorkbookWindow::isSheetSelected() { return sheetView ? sheetView->isSheetSelected() : 0; }
int MWorkbookWindow::isScriptSelected() { return sheetView ? sheetView->isScriptSelected() : 0; }
// "Not found" is -1, which `goToName` relies on; 0 would name the first frame.
int MWorkbookWindow::doesFrameExist(const char* name) { return sheetView ? sheetView->doesFrameExist(name) : -1; }
char* MWorkbookWindow::getSelectionName() { return sheetView ? sheetView->getSelectionName() : nullptr; }
char* MWorkbookWindow::getSelectionContents() { return sheetView ? sheetView->getSelectionContents() : nullptr; }
void MWorkbookWindow::getSelectionFont(MFont* f) {
  if (sheetView) sheetView->getSelectionFont(f);
}
void MWorkbookWindow::getSelectionFormat(MFormat* f) {
  if (sheetView) sheetView->getSelectionFormat(f);
}
char* MWorkbookWindow::getSelectionRange() { return sheetView ? sheetView->getSelectionRange() : nullptr; }
int MWorkbookWindow::getLayerNumber() { return sheetView ? sheetView->getLayerNumber() : 0; }
MSelection* MWorkbookWindow::getCurSelection() { return sheetView ? sheetView->getCurSelection() : nullptr; }
void MWorkbookWindow::setSelection(const MSelection* s) {
  if (sheetView) sheetView->setSelection(s);
}
MColor MWorkbookWindow::getDefaultColor() {
  MColor c;
  c.init(0xCCCCCC);
  return c;
}
int MWorkbookWindow::isEditingFormula() { return sheetView ? sheetView->isEditingFormula() : 0; }
int MWorkbookWindow::isEditing() { return sheetView ? sheetView->isEditing() : 0; }
// One edit view serves the whole application and belongs to the controller, so this can report an
// edit that was started in another window.
MView* MWorkbookWindow::getEditView() { return theController ? theController->getEditView() : nullptr; }
void MWorkbookWindow::removeEdit() {
  if (theController) theController->removeEdit();
}
void MWorkbookWindow::terminateEditing() {
  if (sheetView) sheetView->terminateEditing();
}
void MWorkbookWindow::updateFormulaView() {
  if (theController) theController->updateFormulaView();
}
void MWorkbookWindow::updateStatusView() {
  if (theController) theController->updateStatusView();
}
int MWorkbookWindow::handleKey(int key, int flags) { return theController ? theController->handleKey(key, flags) : 0; }
int MWorkbookWindow::canEditContents() { return sheetView ? sheetView->canEditContents() : 0; }
// Without a sheet the scale is 1, not 0, so callers can multiply or divide by it.
float MWorkbookWindow::getViewScale() { return sheetView ? sheetView->getViewScale() : 1.0f; }
void MWorkbookWindow::setViewScale(float s) {
  if (sheetView) sheetView->setViewScale(s);
}
void MWorkbookWindow::insertTextAndSelectArgs(const char* text) {
  if (sheetView) sheetView->insertTextAndSelectArgs(text);
}
void MWorkbookWindow::insertOperator(const char* text) {
  if (sheetView) sheetView->insertOperator(text);
}
void MWorkbookWindow::makeEditStr() {
  if (sheetView) sheetView->makeEditStr();
}
int MWorkbookWindow::getShowLayerTabs() { return showLayerTabs; }

void MWorkbookWindow::getTabFont(MFont* out) {
  if (!out) return;
  if (layerTabBar)
    *out = *layerTabBar->getFont();
  else
    out->init("12. Helvetica");
}

void MWorkbookWindow::parkTabBar(int shown) {
  // Hiding the bar moves its window under the object window, where it is not displayed but keeps
  // its font and state for the next time. The owner moves along with the parent in both
  // directions.
  if (!layerTabBar || !layerTabBar->getView()) return;
  HWND w = layerTabBar->getView();
  if (shown) {
    WinSetParent(w, getView(), TRUE);
    WinSetOwner(w, getView());
  } else {
    WinSetParent(w, HWND_OBJECT, FALSE);
    WinSetOwner(w, HWND_OBJECT);
  }
}

void MWorkbookWindow::setTabInfo(const MFont* f, int shown) {
  // Stored even when there is no bar, since `arrangeViews` goes by this flag when it reserves the
  // height. A null font leaves the present one in place.
  showLayerTabs = shown ? 1 : 0;
  if (!layerTabBar) return;
  if (f) layerTabBar->setFont(f);
  parkTabBar(showLayerTabs);
  layerTabBar->refresh();
}

void MWorkbookWindow::toggleTabs() {
  showLayerTabs = !showLayerTabs;
  // The bar gets its parent back before the layout positions it, as its coordinates are relative
  // to that parent.
  parkTabBar(showLayerTabs);
  arrangeViews(-1);
}

char* MWorkbookWindow::getDirectory() {
  char* name = model ? model->getFileName() : nullptr;
  char* dir = directoryOf(name);
  if (name) MFree(name);
  return dir;
}

void MWorkbookWindow::getLayerRange(MRange* out) {
  if (!out || !model) return;
  MSelection* sel = getCurSelection();
  int layer = sel ? sel->current.getLayer() : 0;
  int rows = 0, cols = 0;
  model->getLayerSize(layer, &rows, &cols);
  // Sizes are counts and addresses start at 0, so 100 rows by 26 columns end at row 99, column 25.
  MAddress a(0, 0, layer), b(rows - 1, cols - 1, layer);
  out->set(&a, &b);
}

void MWorkbookWindow::getWorkbookRange(MRange* out) {
  if (!out || !model) return;
  int n = model->getLayerCount();
  int maxRows = 0, maxCols = 0;
  for (int i = 0; i < n; ++i) {
    int r = 0, c = 0;
    model->getLayerSize(i, &r, &c);
    // The largest row count and the largest column count may come from different layers: 10 by 5
    // and 4 by 20 give a block ending at row 9, column 19 on layer 1, which covers both.
    maxRows = std::max(maxRows, r);
    maxCols = std::max(maxCols, c);
  }
  MAddress a(0, 0, 0), b(maxRows - 1, maxCols - 1, n - 1);
  out->set(&a, &b);
}

int MWorkbookWindow::undo() {
  if (!model || model->getUndoCount() <= 0) return 0;
  MSelection filled;
  // The model fills in the selection that belongs to the undone step, and it is shown when the
  // model reports success. The result of 1 says that there was a step to undo, not that undoing it
  // succeeded. `redo` follows the same rule.
  if (model->undo(getCurSelection(), 0, &filled) && sheetView) sheetView->select(&filled);
  filled.free();
  return 1;
}

int MWorkbookWindow::redo() {
  if (!model || model->getRedoCount() <= 0) return 0;
  MSelection filled;
  if (model->redo(getCurSelection(), 0, &filled) && sheetView) sheetView->select(&filled);
  filled.free();
  return 1;
}

namespace {
// Failures give an empty text instead of null, so callers have a text to free in either case. A
// null `address` means the current cell.
char* cellText(MWorkbookWindow* w, MVornModel* model, const char* address, bool value) {
  if (!model) return copyOfString("");
  MAddress cell;
  if (address) {
    // A given address is read relative to the first cell of layer 0, not to the current cell, so
    // the same text finds the same cell wherever the user is.
    MAddress base(0, 0, 0);
    int length = 0;
    if (!model->parseAddress(address, &base, &cell, &length)) return copyOfString("");
  } else {
    // Sheet layers stay far below this limit, while script pages carry the 0x10000 bit; a script
    // page has no current cell to read.
    if (w->getLayerNumber() > 0xFFFF) return copyOfString("");
    MSelection* sel = w->getCurSelection();
    if (!sel) return copyOfString("");
    cell = sel->current;
  }
  char* t = value ? model->getCellDisplayText(&cell) : model->getCellEditText(&cell, 0);
  return t ? t : copyOfString("");
}
}  // namespace

char* MWorkbookWindow::getCellContents(const char* address) { return cellText(this, model, address, false); }
char* MWorkbookWindow::getCellValue(const char* address) { return cellText(this, model, address, true); }
