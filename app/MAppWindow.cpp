// The application window: construction, the message loop and first files, the frame and its
// bars, painting, closing, deferred destruction, the busy pump and the forwarded hooks.
#include "MAppWindow.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "MAppController.h"
#include "MAppNames.h"
#include "MAppWorkbooks.h"
#include "base/MDefaults.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "draw/MDraw.h"
#include "formula/EditSupport.h"
#include "model/MVornModel.h"
#include "pm/gpi.h"
#include "pm/hlp.h"
#include "pm/res.h"
#include "pm/win.h"
#include "pm/winctl.h"
#include "views/MScriptText.h"
#include "views/MSheetView.h"

// Runs the program from its frame window to its last message. initApplication builds the frame and
// bars from the settings, run dispatches messages and does a little waiting work after each, close
// settles unsaved models and shuts the workbook windows, and cleanUp writes the settings before it
// takes the bars down. Workbook frames to be destroyed wait in deferred until the loop, the busy
// pump, close or cleanUp removes them. The pump also shares running and the saved title with the
// loop, while activeWindow decides which workbook feeds the bars.
MAppWindow* theAppWindow = nullptr;

namespace {

// Copies with the terminator into memory from MMalloc, because callers release the text with
// MFree. Gives null when there is no memory.
char* newText(const std::string& s) {
  char* t = static_cast<char*>(MMalloc(static_cast<int>(s.size()) + 1));
  if (t != nullptr) std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

// Relaxed order is enough: the tick is just compared with other ticks, and no other data is read
// on the strength of it.
uint32_t ticksNow() { return curTickTime.load(std::memory_order_relaxed); }

}  // namespace

MAppWindow::MAppWindow(int count, char** vector) : argc(count), argv(vector) {
  messageQueue = WinCreateMsgQueue(theHAB, 256);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Discards up to 4095 numbers, the count taken from the clock, so the starting point depends on
  // the time as well as the seed.
  for (long n = std::time(nullptr) % 4096; n > 0; --n) (void)std::rand();
  deferred.reserve(DEFERRED_CAPACITY);
  theAppWindow = this;
}

MAppWindow::~MAppWindow() {
  settings.writeBackgroundAndCurrency();
  std::free(savedTitle);
  savedTitle = nullptr;
  // The models end on threads of their own once their last window went; wait for them
  // instead of for a fixed time.
  if (theAppController != nullptr) theAppController->waitForModels(10000);
  if (messageQueue != NULLHANDLE) WinDestroyMsgQueue(messageQueue);
  messageQueue = NULLHANDLE;
  // Cleared just when it still names this object, so a window constructed later keeps its entry.
  if (theAppWindow == this) theAppWindow = nullptr;
}

// ---- The message loop and the first files ----------------------------------------------


int MAppWindow::run() {
  QMSG q;
  while (running != 0 && WinGetMsg(theHAB, &q, NULLHANDLE, 0, 0)) {
    WinDispatchMsg(theHAB, &q);
    // One waiting window goes per message, after the dispatch has returned, so a frame is not
    // destroyed inside its own message handler.
    destroyOneDeferred();
    if (theAppController != nullptr) theAppController->runMacros(nullptr, nullptr);
    if (statusBar != nullptr) appworkbooks::statusFinishProgress(statusBar);
    // The busy pump leaves its wait title standing; it is taken down here, once control is back in
    // the loop.
    restorePendingTitle();
    if (activeWindow == nullptr) activateFirstWorkbookWindow();
  }
  return 0;
}

bool MAppWindow::destroyOneDeferred() {
  if (deferred.empty()) return false;
  // Taken off the list before it is destroyed, since destroying sends messages that may queue
  // another window or come back here. The newest entry goes first, and the result lets callers
  // drain the list in a loop.
  HWND w = deferred.back();
  deferred.pop_back();
  WinDestroyWindow(w);
  return true;
}

void MAppWindow::restorePendingTitle() {
  if (titlePending == 0) return;
  if (savedTitle != nullptr) setWindowTitle(savedTitle);
  std::free(savedTitle);
  savedTitle = nullptr;
  // Cleared even when no title was saved, so the next busy spell can put up its wait title again.
  titlePending = 0;
}

void MAppWindow::activateFirstWorkbookWindow() {
  std::vector<HWND> views = childWindows(true);
  if (views.empty()) return;
  activateWorkbookFrame(views[0]);
}

void MAppWindow::activateWorkbookFrame(HWND frame) {
  if (frame == NULLHANDLE) return;
  // The zeros are ignored, because neither SWP_MOVE nor SWP_SIZE is given: just the order and the
  // activation change.
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
  WinSetFocus(HWND_DESKTOP, frame);
}

// openFirstFiles keeps its own flag, so a repeated ping opens nothing.
int MAppWindow::winPing(MPARAM, MPARAM) { return openFirstFiles(); }

// Turns a UTF-8 name from outside into the whole code page 850 name used inside. It can fail
// twice: on characters that do not convert, and in wholeName on a resolved folder that does not.
bool MAppWindow::nameFromOutside(const char* utf8, std::string& out, MException* error) {
  std::string cp;
  if (!appnames::utf8ToCp850(utf8, cp)) {
    // The name cannot be held inside: refused whole, shown as it came (the box shows what
    // of it code page 850 can show).
    if (error != nullptr && error->getErrorCode() == 0) {
      std::string shown;
      for (const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8 != nullptr ? utf8 : ""); *s; ++s)
        shown += *s < 0x80 ? static_cast<char>(*s) : '?';
      error->setError(MERR_FILENAME_RANGE, shown.c_str());
    }
    return false;
  }
  // Relative names start from the active workbook's folder when it has one, else from the
  // process's directory.
  char* dir = getWorkingDirectory();
  bool ok = appnames::wholeName(cp.c_str(), dir != nullptr ? dir : "", out, error);
  MFree(dir);
  return ok;
}

// Joins as code page 850 without resolving the folder. "/home/x" and "autoload.vrn" give
// "/home/x/autoload.vrn"; an empty folder stands for the root and gives "/autoload.vrn".
std::string MAppWindow::autoloadName(const char* value, const char* workingDir) {
  std::string v = value != nullptr ? value : "";
  if (!v.empty() && v[0] == '/') return v;
  std::string out = workingDir != nullptr ? workingDir : "";
  out += '/';
  out += v;
  return out;
}

int MAppWindow::openFirstFiles() {
  if (firstFilesDone != 0) return 0;
  // Set before any file is opened, so a call arriving during the opening returns at once.
  firstFilesDone = 1;
  bool opened = false;
  for (int i = 1; i < argc; ++i) {
    // A new error for each argument: an old code would keep nameFromOutside from setting its own
    // and would be shown for the wrong file.
    MException error;
    error._init();
    std::string name;
    MVornModel* m = nullptr;
    if (nameFromOutside(argv[i], name, &error)) m = openWorkbook(name.c_str(), &error, 0);
    // A file named on the command line that does not open says why.
    if (m == nullptr && error.getErrorCode() != 0) showError(&error);
    if (m != nullptr) opened = true;
    error._destroy();
  }
  // Reached when no argument gave a workbook, also when all of them failed. The autoload name is
  // inside text and is turned into UTF-8 for the access test; if no model comes of it, a new
  // workbook is made.
  if (!opened) {
    char* dir = getWorkingDirectory();
    char* value = getDefault("AUTOLOAD", "autoload.vrn", MAppSettings::APP);
    std::string name = autoloadName(value, dir);
    MFree(value);
    MFree(dir);
    MException error;
    error._init();
    MVornModel* m = nullptr;
    // A missing autoload file is the usual case and says nothing.
    if (access(appnames::cp850ToUtf8(name.c_str()).c_str(), F_OK) == 0) {
      m = openWorkbook(name.c_str(), &error, 0);
      if (m == nullptr && error.getErrorCode() != 0) showError(&error);
    }
    error._destroy();
    if (m == nullptr) newWorkbook();
  }
  return 1;
}

// ---- The frame, its bars and the settings ----------------------------------------------

void MAppWindow::initApplication() {
  settings.prepareCurrencyDefaults();
  settings.readLastFiles();
  // The flags are read before the window exists, because laying out the frame looks at showTool
  // and showStat.
  settings.readFlags();
  char title[256] = "Vorn";
  if (WinLoadString(theHAB, NULLHANDLE, 1000, sizeof title, title) == 0) std::snprintf(title, sizeof title, "Vorn");
  // Created without a size; the bars are made next, so the placement set further down lays them
  // out with the frame.
  createWindow(HWND_DESKTOP, title, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1000);
  appworkbooks::createBars(this, &entryBar, &statusBar);
  settings.readPlacement();
  MRect desk;
  getDesktopRect(&desk);
  int x, y, w, h;
  settings.placeFrame(static_cast<int>(desk.x), static_cast<int>(desk.y), static_cast<int>(desk.width),
                      static_cast<int>(desk.height), &x, &y, &w, &h);
  MRect place;
  place.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
  setWindowPosition(&place, 1, 1, settings.appWinMax != 0 ? 1 : 0);
  settings.readCurrencyTable();
  settings.readWorkbookDefaults();
  int length = 0;
  void* data = getDefaultData("Toolbar", &length, MAppSettings::APP);
  // Without stored data the tool bar gets null, not a pointer to nothing. The block is released
  // right after the call.
  toolBar = appworkbooks::createToolBar(this, length > 0 ? data : nullptr, length);
  MFree(data);
  menuWindow = WinWindowFromID(frameWindow, FID_MENU);
  // Tells the frame that its menu is to be taken into the layout.
  WinSendMsg(frameWindow, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), nullptr);
  settings.readBackgroundAndBackup();
  if (theController != nullptr) theController->ping(250, frameWindow, 0, 0);
}

void MAppWindow::cleanUp() {
  if (helpCreated != 0 && helpInstance != NULLHANDLE) WinDestroyHelpInstance(helpInstance);
  helpInstance = NULLHANDLE;
  helpCreated = 0;
  settings.writeEndSettings();
  // The placement: the frame's own when it is neither maximized nor minimized, else the
  // place it is restored to.
  if (frameWindow != NULLHANDLE) {
    SWP swp{};
    WinQueryWindowPos(frameWindow, &swp);
    int maximized = (swp.fl & SWP_MAXIMIZE) != 0 ? 1 : 0;
    int x = swp.x, y = swp.y, w = swp.cx, h = swp.cy;
    // In these states the queried rectangle is not the normal one, so the restore position kept in
    // the window words is used.
    if ((swp.fl & (SWP_MAXIMIZE | SWP_MINIMIZE)) != 0) {
      // The words are unsigned; the cast to SHORT brings back negative positions, so 65516 is read
      // as -20.
      x = static_cast<SHORT>(WinQueryWindowUShort(frameWindow, QWS_XRESTORE));
      y = static_cast<SHORT>(WinQueryWindowUShort(frameWindow, QWS_YRESTORE));
      w = static_cast<SHORT>(WinQueryWindowUShort(frameWindow, QWS_CXRESTORE));
      h = static_cast<SHORT>(WinQueryWindowUShort(frameWindow, QWS_CYRESTORE));
    }
    MRect desk;
    getDesktopRect(&desk);
    settings.writePlacement(maximized, static_cast<int>(desk.width), static_cast<int>(desk.height), x, y, w, h);
  }
  if (toolBar != nullptr) {
    // The tool bar's data must be fetched before destroyBars below. An empty result leaves the
    // stored entry as it was.
    int length = 0;
    void* data = appworkbooks::toolBarData(toolBar, &length);
    if (data != nullptr && length > 0) setDefaultData("Toolbar", data, length, MAppSettings::APP);
    MFree(data);
  }
  // Workbook windows still open here were not closed through the review: the loop ended
  // without it (the display went away). They are closed now so their models end with them.
  for (HWND frame : childWindows(true))
    if (MWorkbookWindow* w = appworkbooks::fromFrame(frame)) appworkbooks::closeNow(w);
  appworkbooks::destroyBars(entryBar, statusBar, toolBar);
  // Set to null at once, since the layout and the forwarding methods test these pointers and can
  // still be called while the remaining windows go.
  entryBar = nullptr;
  statusBar = nullptr;
  toolBar = nullptr;
  // The windows still waiting go now, while the window system is up.
  while (destroyOneDeferred()) {
  }
  MWindow::cleanUp();
}

// Lets the frame's own procedure lay out first, then cuts the bars out of the client's rectangle,
// with y counted from the bottom. A client at y 0 and 500 high with a tool bar of 40 gives the
// entry bar y 468, the tool bar y 428 and the status bar y 0, and leaves the client at y 32, 396
// high.
MRESULT MAppWindow::winFormatFrame(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  if (hwnd != frameWindow || savedWinProc == nullptr) return nullptr;
  handled = 1;
  auto count = static_cast<int>(LONGFROMMR(savedWinProc(hwnd, msg, mp1, mp2)));
  auto* swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
  if (swp == nullptr || count <= 0) return MRFROMLONG(count);
  // A copy, not a reference: the first bar's entry takes the client's slot, and the bars'
  // width must come from the client as the frame laid it out.
  SWP clientCopy = swp[count - 1];
  const LONG barX = clientCopy.x, barWidth = clientCopy.cx;
  // Writes past the entries the frame procedure filled, so the array must have the room that
  // winQueryFrameCtlCount asked for.
  auto add = [&](HWND bar, LONG y, LONG height) {
    SWP& s = swp[count++];
    s = SWP{};
    s.fl = SWP_SIZE | SWP_MOVE;
    s.x = barX;
    s.cx = barWidth;
    s.y = y;
    s.cy = height;
    s.hwnd = bar;
  };
  // The new entries go in front of the client's, which stays last.
  count -= 1;
  HWND entry = entryBar != nullptr ? appworkbooks::barWindow(entryBar) : NULLHANDLE;
  if (entry != NULLHANDLE) {
    clientCopy.cy -= 32;
    add(entry, clientCopy.y + clientCopy.cy, 32);
  }
  HWND tool = toolBar != nullptr ? appworkbooks::barWindow(toolBar) : NULLHANDLE;
  if (tool != NULLHANDLE) {
    if (settings.showTool != 0) {
      int h = appworkbooks::toolBarHeight(toolBar);
      clientCopy.cy -= h;
      add(tool, clientCopy.y + clientCopy.cy, h);
      WinSetParent(tool, frameWindow, FALSE);
      WinSetOwner(tool, frameWindow);
    } else {
      // A hidden tool bar is moved under the object window instead of being destroyed: it keeps
      // its state and comes back when the flag is set and the frame laid out again.
      WinSetParent(tool, HWND_OBJECT, FALSE);
      WinSetOwner(tool, HWND_OBJECT);
    }
  }
  HWND status = statusBar != nullptr ? appworkbooks::barWindow(statusBar) : NULLHANDLE;
  if (status != NULLHANDLE) {
    if (settings.showStat != 0) {
      add(status, clientCopy.y, 32);
      // The status bar stands at the bottom, so the client's origin moves up as well; for the bars
      // at the top a smaller height was enough.
      clientCopy.y += 32;
      clientCopy.cy -= 32;
      WinSetParent(status, frameWindow, FALSE);
      WinSetOwner(status, frameWindow);
    } else {
      WinSetParent(status, HWND_OBJECT, FALSE);
      WinSetOwner(status, HWND_OBJECT);
    }
  }
  swp[count++] = clientCopy;
  return MRFROMLONG(count);
}

// The frame takes the size of its SWP array from this count. The conditions must follow those in
// winFormatFrame: a bar added there but not counted here would be written past the end.
MRESULT MAppWindow::winQueryFrameCtlCount(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) {
  if (hwnd != frameWindow || savedWinProc == nullptr) return nullptr;
  handled = 1;
  auto count = static_cast<int>(LONGFROMMR(savedWinProc(hwnd, msg, mp1, mp2)));
  if (entryBar != nullptr) ++count;
  if (toolBar != nullptr && settings.showTool != 0) ++count;
  if (statusBar != nullptr && settings.showStat != 0) ++count;
  return MRFROMLONG(count);
}

// Setting the same size again would cause no new layout, so the frame is made one unit larger and
// then put back. Needed after a bar is shown or hidden.
void MAppWindow::reformatFrame() {
  if (frameWindow == NULLHANDLE) return;
  SWP swp{};
  WinQueryWindowPos(frameWindow, &swp);
  WinSetWindowPos(frameWindow, NULLHANDLE, 0, 0, swp.cx + 1, swp.cy + 1, SWP_SIZE);
  WinSetWindowPos(frameWindow, NULLHANDLE, 0, 0, swp.cx, swp.cy, SWP_SIZE);
}

MRESULT MAppWindow::winPaint(HWND hwnd, ULONG, MPARAM, MPARAM, int& handled) {
  if (hwnd != viewWindow) return nullptr;
  handled = 1;
  RECTL update{};
  HPS ps = WinBeginPaint(hwnd, NULLHANDLE, &update);
  if (ps == NULLHANDLE) return nullptr;
  // Switches the presentation space to RGB values before a colour is set; otherwise they would be
  // taken as indexes into the colour table.
  if (theController != nullptr && theController->useRGBColors()) GpiCreateLogColorTable(ps, 0, LCOLF_RGB, 0, 0, nullptr);
  MRect r;
  // Reaches past the update rectangle: from yBottom 10 to yTop 50 it starts at 8 and is 44 high,
  // so it ends at 52.
  r.set(static_cast<float>(update.xLeft), static_cast<float>(update.yBottom - 2),
        static_cast<float>(update.xRight - update.xLeft + 1), static_cast<float>(update.yTop - update.yBottom + 4));
  {
    // Lives in an inner block so that it is gone before WinEndPaint gives up the presentation
    // space it draws on.
    MDraw draw(ps, theController != nullptr ? theController->useRGBColors() : 1, 1.0f, 0);
    MColor c;
    c.init(settings.background);
    draw.setColor(c);
    draw.clipRect(&r);
    draw.rectFill(&r, 1);
  }
  WinEndPaint(ps);
  return nullptr;
}

// A colour dropped on the window arrives as a presentation parameter. Foreground and background
// are both taken as the workspace colour, which the destructor writes to the profile.
MRESULT MAppWindow::winPresParamChanged(HWND hwnd, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  ULONG id = LONGFROMMP(mp1);
  if (id != PP_FOREGROUNDCOLOR && id != PP_BACKGROUNDCOLOR) return nullptr;
  ULONG found = 0;
  ULONG rgb = 0;
  // QPF_NOINHERIT asks for the window's own colour, so one set on an owner does not count.
  if (WinQueryPresParam(hwnd, id, 0, &found, sizeof rgb, &rgb, QPF_NOINHERIT) == 0) return nullptr;
  settings.background = rgb & 0xFFFFFFu;
  if (viewWindow != NULLHANDLE) WinInvalidateRect(viewWindow, nullptr, FALSE);
  return nullptr;
}

// Notes the pointer's place for getDropPoint and leaves handled alone, so the usual hit test goes
// on. The SHORT casts keep negative coordinates negative.
MRESULT MAppWindow::winHitTest(HWND hwnd, ULONG, MPARAM mp1, MPARAM, int&) {
  if (hwnd == frameWindow) {
    hitX = static_cast<float>(static_cast<SHORT>(SHORT1FROMMP(mp1)));
    hitY = static_cast<float>(static_cast<SHORT>(SHORT2FROMMP(mp1)));
  }
  return nullptr;
}

POINTL MAppWindow::getDropPoint() { return POINTL{static_cast<LONG>(hitX), static_cast<LONG>(hitY)}; }

int MAppWindow::activate(ULONG, int activeFlag, int&) {
  // workbookWindowDeactivated depends on this to tell a change of workbook from a change of
  // program.
  applicationActive = activeFlag != 0 ? 1 : 0;
  return 0;
}

MRESULT MAppWindow::winSize(HWND hwnd, ULONG, MPARAM, MPARAM, int&) {
  // Posted, not sent, so the workbook frames react after this size change is finished.
  if (hwnd == viewWindow && theController != nullptr) theController->postMsg(viewWindow, VM_REMAXIMIZE, nullptr, nullptr);
  return nullptr;
}

int MAppWindow::MHelp(unsigned, int& handled) {
  handled = 1;
  if (theController != nullptr)
    theController->postMsg(frameWindow, WM_COMMAND, MPFROMSHORT(CMD_HELP_CONTEXT), nullptr);
  return 0;
}

// Context help asks for the help of the current context (F1's command); the alignment
// command that shares the old number would change the selected cells instead.
MRESULT MAppWindow::winContextHelp(HWND, ULONG, MPARAM, MPARAM, int& handled) {
  handled = 1;
  if (theController != nullptr)
    theController->postMsg(frameWindow, WM_COMMAND, MPFROMSHORT(CMD_HELP_CONTEXT), nullptr);
  return nullptr;
}

void MAppWindow::requestClose() {
  // Goes through the message queue, so the caller returns before the review and the closing begin.
  if (viewWindow != NULLHANDLE) WinPostMsg(viewWindow, WM_CLOSE, nullptr, nullptr);
}

int MAppWindow::close(ULONG hwnd, int& handled) {
  if (hwnd != viewWindow) return 0;
  // While the pump runs, an operation is still on the stack and using its windows; closing them
  // now would pull them from under it. An open edit refuses the close as well.
  if (busyDepth != 0 || isEditing() != 0) {
    handled = 1;
    return 0;
  }
  if (theController != nullptr && theController->unsavedModel() != 0) {
    // Answer 101 marks all models as saved and goes on, 1 goes on with the models as they are, and
    // any other answer keeps the program open.
    ULONG answer = WinDlgBox(HWND_DESKTOP, frameWindow, nullptr, NULLHANDLE, 3200, nullptr);
    if (answer == 101) {
      theController->setAllModelsToSaved();
    } else if (answer != 1) {
      handled = 1;
      return 0;
    }
  }
  HWND previous = NULLHANDLE;
  for (;;) {
    HWND top = WinQueryWindow(viewWindow, QW_TOP);
    // The same window still on top after WM_CLOSE has refused to go. Without this test the loop
    // would ask it forever.
    if (top == NULLHANDLE || top == previous) break;
    previous = top;
    WinSendMsg(top, WM_CLOSE, nullptr, nullptr);
    // A closed workbook frame may just have been queued. It must go now, or QW_TOP would find it
    // again and the loop would take it for a refusal.
    while (destroyOneDeferred()) {
    }
  }
  // A child that is left refused its close, so the application window stays too.
  if (WinQueryWindow(viewWindow, QW_TOP) != NULLHANDLE) handled = 1;
  return 0;
}

// Just notes the handle, so a window can ask for its own end from inside a message. Queue a frame
// once: the list does not look for duplicates.
void MAppWindow::deferDestroy(HWND frame) {
  if (frame == NULLHANDLE) return;
  deferred.push_back(frame);
}

// ---- The busy pump ---------------------------------------------------------------------

int MAppWindow::pumpMessagesWhileBusy() {
  // A depth and not a flag, because a dispatched message can start another long operation that
  // pumps in turn.
  ++busyDepth;
  // Done once per busy spell. Without the titlePending test a second call would save the wait
  // title as the real one.
  if (titlePending == 0 && frameWindow != NULLHANDLE) {
    titlePending = 1;
    LONG length = WinQueryWindowTextLength(frameWindow);
    std::free(savedTitle);
    savedTitle = static_cast<char*>(std::calloc(static_cast<size_t>((length + 1) * 2 + 10), 1));
    if (savedTitle != nullptr) WinQueryWindowText(frameWindow, (length + 1) * 2 + 10, savedTitle);
    char* busy = theController != nullptr ? theController->getCharRes(9007) : nullptr;
    setWindowTitle(busy != nullptr ? busy : "Vorn is Working, please wait...");
    MFree(busy);
  }
  destroyOneDeferred();
  QMSG q;
  if (theAppController != nullptr && theAppController->getMacroThread() != 0) {
    // During a macro the queue is emptied on every call, keys included and without the tick limit
    // below. Peeking first keeps WinGetMsg from blocking, and its false result, the quit message,
    // stops the program's loop through running.
    while (running != 0 && WinPeekMsg(theHAB, &q, NULLHANDLE, 0, 0, PM_NOREMOVE)) {
      if (!WinGetMsg(theHAB, &q, NULLHANDLE, 0, 0)) {
        running = 0;
        break;
      }
      WinDispatchMsg(theHAB, &q);
    }
  } else if (ticksNow() > nextPumpTick) {
    // Keys typed meanwhile are kept and handled after the long operation, in order.
    std::vector<QMSG> typed;
    typed.reserve(16);
    while (running != 0 && WinPeekMsg(theHAB, &q, NULLHANDLE, 0, 0, PM_NOREMOVE)) {
      if (!WinGetMsg(theHAB, &q, NULLHANDLE, 0, 0)) {
        running = 0;
        break;
      }
      if (q.msg == WM_CHAR)
        typed.push_back(q);
      else
        WinDispatchMsg(theHAB, &q);
    }
    // Posted back after the queue is empty; inside the loop above they would be met again and it
    // would not end.
    for (const QMSG& k : typed) WinPostMsg(k.hwnd, k.msg, k.mp1, k.mp2);
  }
  if (activeWindow == nullptr) activateFirstWorkbookWindow();
  uint32_t t = ticksNow();
  // Spaces out the pumping: at tick 100 the limit becomes 109, and messages are next handled from
  // tick 110 on.
  if (nextPumpTick < t) nextPumpTick = t + 9;
  --busyDepth;
  return running;
}

// Hands over the depth and sets it to 0, after which close no longer refuses because of a busy
// operation.
int MAppWindow::takeBusyDepth() {
  int d = busyDepth;
  busyDepth = 0;
  return d;
}

// ---- Active workbook window, bars and forwarded hooks ----------------------------------

void MAppWindow::setActiveWorkbookWindow(MWorkbookWindow* window) {
  if (activeWindow != nullptr && activeWindow != window) {
    HWND oldFrame = appworkbooks::frameOf(activeWindow);
    // The old frame may already be gone, so the handle is tested before the edit in it is ended.
    if (oldFrame != NULLHANDLE && MWindow::isVornWindow(oldFrame) && appworkbooks::isEditing(activeWindow))
      appworkbooks::terminateEditing(activeWindow);
  }
  // The statement is formed on a real change to another window. The quotes in the file name are
  // doubled, since the name stands inside a quoted script text.
  if (window != nullptr && window != activeWindow) {
    char* name = appworkbooks::modelOf(window) != nullptr ? appworkbooks::modelOf(window)->getFileName() : nullptr;
    char* format = theController != nullptr ? theController->getCharRes(9047) : nullptr;
    if (format != nullptr && name != nullptr) {
      std::string quoted = MSheetView::doubleQuotes(name);
      char* statement = formatStatement(format, quoted.c_str());
      recordStatement(statement);
      MFree(statement);
    }
    MFree(format);
    MFree(name);
  }
  // Set before the updates below, which read activeWindow. They also run for the same window
  // again, so a repeated call refreshes the bars.
  activeWindow = window;
  appworkbooks::showActiveWindow(this, window, entryBar, statusBar, toolBar);
  updateFormulaView();
  updateStatusView();
}

void MAppWindow::workbookWindowDeactivated(MWorkbookWindow* window, int) {
  // When the whole program loses activation the workbook is kept, so it is still the active one on
  // return.
  if (applicationActive != 0 && window == activeWindow) activeWindow = nullptr;
}

// Turns an empty slot into null. The pointer leads into the settings and can go stale when
// addLastFile shifts the list.
const char* MAppWindow::getLastFile(int i) {
  const std::string& f = settings.getLastFile(i);
  return f.empty() ? nullptr : f.c_str();
}

void MAppWindow::addLastFile(const char* name) { settings.addLastFile(name); }

// The caller releases the result with MFree, and it may be null when memory runs out.
char* MAppWindow::getWorkingDirectory() {
  if (activeWindow != nullptr) {
    char* dir = appworkbooks::directory(activeWindow);
    if (dir != nullptr) return dir;
  }
  std::string cwd;
  // On failure cwd is left empty, the same text that stands for the root.
  appnames::currentDirectory(cwd);
  return newText(cwd);
}

// Like the other bar methods it tests the pointer, which is null before initApplication and again
// after cleanUp.
void MAppWindow::removeEdit() {
  if (entryBar != nullptr) appworkbooks::entryRemoveEdit(entryBar);
}

MView* MAppWindow::getEditView() { return entryBar != nullptr ? appworkbooks::entryEditView(entryBar) : nullptr; }

int MAppWindow::entryBarHook(int value) { return entryBar != nullptr ? appworkbooks::entryHook(entryBar, value) : 0; }

void MAppWindow::updateFormulaView() {
  if (activeWindow != nullptr && entryBar != nullptr) appworkbooks::updateFormulaView(activeWindow, entryBar);
}

void MAppWindow::resizeFormulaView() {
  if (entryBar != nullptr) appworkbooks::entryResize(entryBar);
}

void MAppWindow::setFormulaView(const char* text) {
  if (entryBar != nullptr) appworkbooks::entrySetContents(entryBar, text);
}

void MAppWindow::updateStatusView() {
  if (activeWindow != nullptr && statusBar != nullptr) appworkbooks::updateStatusView(activeWindow, statusBar);
}

// Takes the view from the window pointer of the topmost child, whichever window activeWindow
// names.
MView* MAppWindow::getTopView() {
  if (viewWindow == NULLHANDLE) return nullptr;
  HWND top = WinQueryWindow(viewWindow, QW_TOP);
  if (top == NULLHANDLE) return nullptr;
  return static_cast<MView*>(WinQueryWindowPtr(top, 0));
}

void MAppWindow::showStatusText(const char* text) {
  if (statusBar != nullptr) appworkbooks::statusText(statusBar, text);
}

void MAppWindow::showKeyStates(const int* states) {
  if (statusBar != nullptr && states != nullptr) appworkbooks::statusKeyStates(statusBar, *states);
}

void MAppWindow::showProgress(MPARAM mp1) {
  if (statusBar != nullptr) appworkbooks::statusProgress(statusBar, static_cast<int>(LONGFROMMP(mp1)));
}

void MAppWindow::animateStep() {
  if (statusBar != nullptr) appworkbooks::statusAnimate(statusBar);
}

void MAppWindow::runPendingMacroCommand() {}

int MAppWindow::isEditingFormula() {
  // Asks the topmost workbook frame, not activeWindow, which can be null between a deactivation
  // and the next activation.
  auto* w = workbookWindowOf(viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE);
  return w != nullptr ? appworkbooks::isEditingFormula(w) : 0;
}

int MAppWindow::isEditing() {
  auto* w = workbookWindowOf(viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE);
  return w != nullptr ? appworkbooks::isEditing(w) : 0;
}

int MAppWindow::isSheetSelected() {
  auto* w = workbookWindowOf(viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE);
  return w != nullptr && appworkbooks::isSheetSelected(w) != 0 ? 1 : 0;
}

MWorkbookWindow* MAppWindow::workbookWindowOf(HWND frame) {
  return frame != NULLHANDLE ? appworkbooks::fromFrame(frame) : nullptr;
}

void MAppWindow::noteFileUsed(MVornModel* model) {
  // A workbook without a name has no file to list.
  if (model == nullptr || model->isNamed() == 0) return;
  char* name = model->getFileName();
  addLastFile(name);
  MFree(name);
}

// The origin is at the bottom left, so the height is yTop less yBottom.
void MAppWindow::getDesktopRect(MRect* out) {
  RECTL r{};
  WinQueryWindowRect(HWND_DESKTOP, &r);
  out->set(static_cast<float>(r.xLeft), static_cast<float>(r.yBottom), static_cast<float>(r.xRight - r.xLeft),
           static_cast<float>(r.yTop - r.yBottom));
}

void MAppWindow::showSelectionManager(int) {}

const char* MAppWindow::getCurrencyChars(int entry, int part) {
  // With part -1, entry is already the index from 0 to 15; otherwise it is the group, so entry 2
  // and part 1 give 9. An index outside the table gives null.
  int index = part == -1 ? entry : entry * 4 + part;
  return settings.getCurrencyText(index);
}

void MAppWindow::getDefaultUndoAndLayers(int* undo, int* layers) {
  if (undo != nullptr) *undo = settings.defUndo;
  if (layers != nullptr) *layers = settings.defLay;
}

void MAppWindow::getDefaultLayerSize(int* rows, int* cols) {
  if (rows != nullptr) *rows = settings.defRow;
  if (cols != nullptr) *cols = settings.defCol;
}

void MAppWindow::getDefaultFont(MFont* font) {
  if (font != nullptr) *font = settings.defFont;
}

void MAppWindow::getDefaultZoom(float* zoom) {
  if (zoom != nullptr) *zoom = settings.defZoom;
}

// The script recorder is not part of this build: statements are formed by their callers
// and dropped here.
void MAppWindow::recordStatement(const char*) {}

// Compares with the desktop's active window directly instead of using applicationActive, which
// holds the last activation message.
int MAppWindow::isAppActive() {
  return frameWindow != NULLHANDLE && WinQueryActiveWindow(HWND_DESKTOP) == frameWindow ? 1 : 0;
}

void MAppWindow::insertTextAndSelectArgs(const char* text) {
  auto* w = workbookWindowOf(viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE);
  if (w != nullptr) appworkbooks::insertTextAndSelectArgs(w, text);
}

void MAppWindow::insertOperator(const char* text) {
  auto* w = workbookWindowOf(viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE);
  if (w != nullptr) appworkbooks::insertOperator(w, text);
}

// ---- Help ------------------------------------------------------------------------------

void MAppWindow::createHelpInstance() {
  if (helpCreated != 0) return;
  // Set before the attempt, so a failure is not repeated: it beeps once, and later calls find a
  // null handle.
  helpCreated = 1;
  HELPINIT init{};
  init.cb = sizeof init;
  init.phtHelpTable = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0xFFFF0000u));
  char* title = theController != nullptr ? theController->getCharRes(9004) : nullptr;
  init.pszHelpWindowTitle = title;
  init.fShowPanelId = CMIC_HIDE_PANEL_ID;
  // The library beside the program, else the one VORN_HELP_PATH finds.
  std::string library = "Vorn2.hlp";
  char self[4096];
  // readlink writes no terminator, so one byte is kept free for it. On failure the plain library
  // name stays.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    // A program at "/opt/v/app" looks for "/opt/v/Vorn2.hlp".
    std::string beside = appnames::folderOf(self) + "/Vorn2.hlp";
    if (access(beside.c_str(), R_OK) == 0) library = beside;
  }
  init.pszHelpLibraryName = const_cast<PSZ>(library.c_str());
  helpInstance = WinCreateHelpInstance(theHAB, &init);
  // The structure points at the title, so it is released after the instance has been created.
  MFree(title);
  if (helpInstance == NULLHANDLE || !WinAssociateHelpInstance(helpInstance, frameWindow)) MBeep(100, 100);
}

// Creates the instance at the first request, so a run that asks for no help loads no library.
HWND MAppWindow::getHelpInstance() {
  createHelpInstance();
  return helpInstance;
}

void MAppWindow::showHelpContents() {
  // The call must come first, since it is what fills helpInstance for the message.
  if (getHelpInstance() != NULLHANDLE) WinSendMsg(helpInstance, HM_HELP_CONTENTS, nullptr, nullptr);
}

void MAppWindow::showHelpForHelp() {
  if (getHelpInstance() != NULLHANDLE) WinSendMsg(helpInstance, HM_DISPLAY_HELP, nullptr, nullptr);
}

void MAppWindow::showKeysHelp() {
  if (getHelpInstance() != NULLHANDLE) WinSendMsg(helpInstance, HM_KEYS_HELP, nullptr, nullptr);
}

void MAppWindow::showHelpIndex() {
  if (getHelpInstance() != NULLHANDLE) WinSendMsg(helpInstance, HM_HELP_INDEX, nullptr, nullptr);
}

void MAppWindow::showHelpPanel(int id) {
  HWND help = getHelpInstance();
  // Without a help instance the result is set to 1, so it takes the same path as a panel the help
  // manager could not show; 0 means it was shown.
  MRESULT r = help != NULLHANDLE ? WinSendMsg(help, HM_DISPLAY_HELP, MPFROMLONG(id), MPFROMSHORT(HM_RESOURCEID))
                                 : MRFROMLONG(1);
  if (LONGFROMMR(r) == 0) return;
  char* format = theController != nullptr ? theController->getCharRes(9008) : nullptr;
  char text[600];
  std::snprintf(text, sizeof text, format != nullptr ? format : "Could not load help screen %d", id);
  MFree(format);
  showErrorText(text);
}
