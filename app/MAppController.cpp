// The program's controller: the hooks of the core answered by the application window, the
// progress throttle, the macro queue, the untitled names and the workbook-code prompt.
#include "MAppController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MAppNames.h"
#include "MAppWindow.h"
#include "MAppWorkbooks.h"
#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/win.h"

// Set by the constructor and cleared by the destructor, so it is null outside the controller's
// lifetime and users test it first.
MAppController* theAppController = nullptr;

namespace {

// Room for the first texts; queueMacro() doubles it when full, and also falls back on it when the
// first allocation failed.
constexpr int kFirstQueueCapacity = 64;
constexpr uint32_t kProgressTicks = 35;

// The default prompt: a message box owned by the workbook's window, No the default button.
int askWithMessageBox(MVornModel* model, const char* fileName, const char* what) {
  // The box belongs to the frame showing the model, then to the application frame, and to the
  // desktop if there is no application window.
  HWND owner = HWND_DESKTOP;
  if (theAppWindow != nullptr) {
    owner = appworkbooks::frameShowing(theAppWindow, model);
    if (owner == NULLHANDLE) owner = theAppWindow->getFrameWindow();
  }
  std::string text = "The workbook \"";
  text += fileName != nullptr ? fileName : "";
  text += "\" holds ";
  text += what != nullptr ? what : "code";
  text += ", which would run on this computer.\n\nAllow it to run for this session?";
  ULONG answer = WinMessageBox(HWND_DESKTOP, owner, text.c_str(), "Workbook code", 0,
                               MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_MOVEABLE);
  // Anything but Yes counts as a refusal, including a box that could not be shown.
  return answer == MBID_YES ? 1 : 0;
}

}  // namespace

MAppController::MAppController(const char* name, int& status, unsigned long anchorBlock, int useRGB)
    : MGController(name, status, anchorBlock, useRGB) {
  queueCapacity = kFirstQueueCapacity;
  queue = static_cast<char**>(MMalloc(sizeof(char*) * static_cast<size_t>(queueCapacity)));
  // A capacity of 0 records that there is no queue yet; queueMacro() then tries the allocation
  // again.
  if (queue == nullptr) queueCapacity = 0;
  // The prompt is a replaceable function; this is its default.
  consentAsker = askWithMessageBox;
  theAppController = this;
}

MAppController::~MAppController() {
  // The queue owns its texts, so those that never ran are freed with it.
  for (int i = 0; i < queueCount; ++i) MFree(queue[i]);
  MFree(queue);
  queue = nullptr;
  queueCount = 0;
  if (theAppController == this) theAppController = nullptr;
}

// ---- Models ----------------------------------------------------------------------------

int MAppController::addModel(MVornModel* model) {
  // Adds a second register to that of the base class, with a count waitForModels() can read
  // without the lock. The search keeps a model added twice from being counted twice, since
  // removeModel() takes out one entry.
  int r = MGController::addModel(model);
  if (r != 0) {
    MSpinHeld held(&registryLock);
    if (std::find(registered.begin(), registered.end(), model) == registered.end()) registered.push_back(model);
    modelsOpen.store(static_cast<int32_t>(registered.size()));
  }
  return r;
}

void MAppController::removeModel(MVornModel* model) {
  MGController::removeModel(model);
  MSpinHeld held(&registryLock);
  auto it = std::find(registered.begin(), registered.end(), model);
  if (it != registered.end()) registered.erase(it);
  modelsOpen.store(static_cast<int32_t>(registered.size()));
}

// Waits until no model is registered and returns 1, or returns 0 once the time is up. Ticks are
// multiplied by 10 to get milliseconds, so a timeout of 500 ends after 50 ticks.
int MAppController::waitForModels(int timeoutMs) {
  const uint32_t start = controllerClock();
  QMSG q;
  while (modelsOpen.load() > 0) {
    // The unsigned difference stays right when the clock wraps past its largest value.
    if (static_cast<int>((controllerClock() - start) * 10) >= timeoutMs) return 0;
    // A model ending may still send to this thread's windows; serve it while waiting.
    if (getMyThreadNum() == getMainThreadNum() && WinPeekMsg(theHAB, &q, NULLHANDLE, 0, 0, PM_REMOVE)) {
      // WM_QUIT is taken out of the queue but not dispatched. After a message the loop goes round
      // without sleeping, so a full queue is worked off quickly.
      if (q.msg != WM_QUIT) WinDispatchMsg(theHAB, &q);
      continue;
    }
    USleep(1);
  }
  return 1;
}

// ---- Hooks forwarded to the application window ------------------------------------------

void MAppController::showError(MException* error) {
  if (error == nullptr || error->getErrorCode() == 0) return;
  if (appWindow != nullptr) appWindow->showError(error);
}

// The frame is handed to the application window, which destroys it later through its deferred
// list. Without that window there is no such list, and the frame is destroyed on the spot.
void MAppController::frameWindowClosed(HWND frame) {
  if (appWindow != nullptr)
    appWindow->deferDestroy(frame);
  else
    WinDestroyWindow(frame);
}

// Without an application window the answer is 1, and the running operation is not stopped for want
// of one.
int MAppController::pumpMessages() { return appWindow != nullptr ? appWindow->pumpMessagesWhileBusy() : 1; }

int MAppController::isCommandBlocked() { return appWindow != nullptr ? appWindow->getBusyDepth() : 0; }

// A tick source, if set, takes the place of the stored tick time.
uint32_t MAppController::now() const {
  return tickSource != nullptr ? tickSource() : curTickTime.load(std::memory_order_relaxed);
}

// Filters the progress calls and posts those that pass to the application frame. Posting lets the
// calculating thread go on without waiting for the bar to be drawn.
void MAppController::postProgress(int p) {
  int last = lastProgressPercent.load(std::memory_order_relaxed);
  // A repeated percentage is dropped, except 100, which has to arrive so that the bar ends.
  if (p == last && p != 100) return;
  uint32_t t = now();
  uint32_t lastTick = lastProgressTick.load(std::memory_order_relaxed);
  // A bar starts only on 0 (the status bar's rule), so 0 always goes out; otherwise at most
  // one message per 35 ticks, and 100 (the end) always.
  if (p != 100 && p != 0 && lastTick <= t && lastTick + kProgressTicks >= t) return;
  lastProgressTick.store(t, std::memory_order_relaxed);
  lastProgressPercent.store(p, std::memory_order_relaxed);
  HWND frame = getAppFrameWindow();
  if (frame != NULLHANDLE) postMsg(frame, VM_PROGRESS, reinterpret_cast<MPARAM>(static_cast<intptr_t>(p)), nullptr);
}

void MAppController::setProgress(int percent) { postProgress(percent); }

// Maps a partial step onto its share of the whole: from 20 to 60 at 50 percent gives 40. Fractions
// are cut off, so 0 to 33 at 50 percent gives 16.
void MAppController::setProgressInRange(int from, int to, int percent) {
  postProgress(static_cast<int>(from + (to - from) * percent / 100.0));
}

HWND MAppController::getAppFrameWindow() { return appWindow != nullptr ? appWindow->getFrameWindow() : NULLHANDLE; }
HWND MAppController::getAppClientWindow() { return appWindow != nullptr ? appWindow->getClientWindow() : NULLHANDLE; }

void MAppController::showStatusText(const char* text) {
  if (appWindow != nullptr) appWindow->showStatusText(text);
}

int MAppController::getBufferRedraw() { return appWindow != nullptr ? appWindow->getBufferRedraw() : 1; }

POINTL MAppController::getDropPoint() {
  if (appWindow != nullptr) return appWindow->getDropPoint();
  return POINTL{0, 0};
}

int MAppController::isEditingFormula() { return appWindow != nullptr ? appWindow->isEditingFormula() : 0; }
int MAppController::isEditing() { return appWindow != nullptr ? appWindow->isEditing() : 0; }
int MAppController::handleKey(int, int) { return 0; }

void MAppController::updateFormulaView() {
  if (appWindow != nullptr) appWindow->updateFormulaView();
}
void MAppController::updateStatusView() {
  if (appWindow != nullptr) appWindow->updateStatusView();
}
void MAppController::setFormulaView(const char* text) {
  if (appWindow != nullptr) appWindow->setFormulaView(text);
}
void MAppController::resizeFormulaView() {
  if (appWindow != nullptr) appWindow->resizeFormulaView();
}
void MAppController::removeEdit() {
  if (appWindow != nullptr) appWindow->removeEdit();
}
MView* MAppController::getEditView() { return appWindow != nullptr ? appWindow->getEditView() : nullptr; }

void MAppController::startEntryBarEdit(void* editObject) {
  if (appWindow != nullptr) appworkbooks::startEntryBarEdit(appWindow, editObject);
}

int MAppController::getMakeBackup() { return appWindow != nullptr ? appWindow->getMakeBackup() : 1; }

// The window gets the address of this call's own copy, which is gone after the return.
void MAppController::emptyIntHook(int state) {
  if (appWindow != nullptr) appWindow->showKeyStates(&state);
}

// Part -1 means that set is already a flat index; otherwise there are four parts to a set, so set
// 2, part 3 is index 11. The window gets the flat index, the base class the original pair.
const char* MAppController::getCurrencyChars(int set, int part) {
  int index = part == -1 ? set : set * 4 + part;
  if (appWindow != nullptr) return appWindow->getCurrencyChars(index, -1);
  return MGController::getCurrencyChars(set, part);
}

// As with the layer size, font and zoom below, the user's settings come from the window, and the
// base class answers when there is none.
void MAppController::getDefaultUndoAndLayers(int* undoLevels, int* layers) {
  if (appWindow != nullptr)
    appWindow->getDefaultUndoAndLayers(undoLevels, layers);
  else
    MGController::getDefaultUndoAndLayers(undoLevels, layers);
}

void MAppController::getDefaultLayerSize(int* rows, int* columns) {
  if (appWindow != nullptr)
    appWindow->getDefaultLayerSize(rows, columns);
  else
    MGController::getDefaultLayerSize(rows, columns);
}

void MAppController::getDefaultFont(MFont* font) {
  if (appWindow != nullptr)
    appWindow->getDefaultFont(font);
  else
    MGController::getDefaultFont(font);
}

void MAppController::getDefaultZoom(float* zoom) {
  if (appWindow != nullptr)
    appWindow->getDefaultZoom(zoom);
  else
    MGController::getDefaultZoom(zoom);
}

int MAppController::getInCellEdit() { return appWindow != nullptr ? appWindow->getInCellEdit() : 1; }
int MAppController::getDefaultEntryMode() { return appWindow != nullptr ? appWindow->getDefaultEntryMode() : 0; }

// Posted, so it can be called from a calculating thread without waiting for the window.
void MAppController::postRecalcState() {
  HWND frame = getAppFrameWindow();
  if (frame != NULLHANDLE) postMsg(frame, VM_ANIMATE, nullptr, nullptr);
}

// ---- Macros -----------------------------------------------------------------------------

void MAppController::queueMacro(const char* text) {
  // Keeps a copy, so the caller may free its text. An empty text, or one for which memory runs
  // out, is dropped without notice.
  if (text == nullptr || text[0] == 0) return;
  char* copy = copyOfString(text);
  if (copy == nullptr) return;
  // Taken after the copy is made, which keeps the allocation of the text outside the spin lock.
  MSpinHeld held(&queueLock);
  if (queueCount == queueCapacity) {
    int capacity = queueCapacity > 0 ? queueCapacity * 2 : kFirstQueueCapacity;
    // The result goes to a separate variable, so on failure the queue and its texts stay as they
    // were.
    auto* grown = static_cast<char**>(MRealloc(queue, static_cast<int>(sizeof(char*)) * capacity));
    if (grown == nullptr) {
      // The lock is let go before the unused copy is freed, as that needs no protection.
      held.release();
      MFree(copy);
      return;
    }
    queue = grown;
    queueCapacity = capacity;
  }
  queue[queueCount++] = copy;
}

int MAppController::getQueueCapacity() {
  MSpinHeld held(&queueLock);
  return queueCapacity;
}

int MAppController::getQueueCount() {
  MSpinHeld held(&queueLock);
  return queueCount;
}

// The macro interpreter is not part of this build: a text to run (given or queued) is kept
// from running and the caller learns so through error 30; the queue is emptied as a run
// would empty it, so that the loop does not meet the same texts after every message.
void MAppController::runMacros(const char* text, MException* error) {
  MException local;
  local._init();
  MException* holder = error != nullptr ? error : &local;
  bool any = text != nullptr && text[0] != 0;
  // Takes one text at a time under the lock and frees it outside, so other threads can add texts
  // in between; those are removed as well before the loop ends.
  for (;;) {
    char* next = nullptr;
    {
      MSpinHeld held(&queueLock);
      if (queueCount > 0) {
        next = queue[0];
        // Moves the remaining texts down so that the oldest is always at index 0. queueCount - 1
        // is 0 for the last text, and nothing is moved.
        std::memmove(queue, queue + 1, sizeof(char*) * static_cast<size_t>(queueCount - 1));
        --queueCount;
      }
    }
    if (next == nullptr) break;
    any = true;
    MFree(next);
  }
  macroThread.store(0);
  // An error the caller already holds is kept. Without a text, given or queued, no error is set.
  if (any && holder->getErrorCode() == 0) holder->setError(MERR_GENERAL, "Running scripts is not available yet.");
  // Shown here only if the caller passed no error to receive it.
  if (error == nullptr && holder->getErrorCode() != 0) showError(holder);
  local._destroy();
}

void MAppController::haltMacro() {}
int MAppController::getMacroThread() { return macroThread.load(); }
int MAppController::isRedisplayOff() { return redisplayOff.load(); }
void MAppController::setRedisplayOff(int off) { redisplayOff.store(off); }

// ---- Workbook code ----------------------------------------------------------------------

int MAppController::askUser(MVornModel* model, const char* fileName, const char* what) {
  // Turns any nonzero answer into 1. If no prompt is installed, the answer is no.
  ConsentAsker asker = consentAsker;
  return asker != nullptr ? (asker(model, fileName, what) != 0 ? 1 : 0) : 0;
}

int MAppController::allowWorkbookCode(MVornModel* model, const char* fileName) {
  // With asking switched off the answer is no, and it is not remembered, so switching it on later
  // still leads to a question.
  if (workbookCodeAsk.load() == 0) return 0;
  std::string name = fileName != nullptr ? fileName : "";
  {
    // Answers are kept by file name for as long as the controller lives, so a file is not asked
    // about twice.
    MSpinHeld held(&consentLock);
    for (const auto& a : consentAnswers)
      if (a.first == name) return a.second;
  }
  // Off the main thread nobody is asked: not asked counts as no until the user answered.
  if (getMyThreadNum() != getMainThreadNum()) return 0;
  int yes = askUser(model, fileName, "scripts or links");
  // The lock is taken again only after the prompt. The box runs its own message loop for as long
  // as the user thinks, and other threads would spin all that time.
  MSpinHeld held(&consentLock);
  consentAnswers.emplace_back(name, yes);
  return yes;
}

// Decides whether the model's own code may run, and stores the decision on the model. A decision
// made earlier is returned without asking.
int MAppController::askWorkbookCode(MVornModel* model, const char* what) {
  if (model == nullptr) return 1;
  if (model->getCodeConsent() != MModel::CODE_NOT_ASKED) return model->getCodeConsent() == MModel::CODE_ALLOWED;
  int kinds = model->getWorkbookCodeKinds();
  // A workbook without code of its own is allowed, but the model stays "not asked", so code found
  // at a later call still leads to the question.
  if (kinds == 0) return 1;
  char* name = model->getFileName();
  int yes;
  if (workbookCodeAsk.load() == 0) {
    yes = 0;
  } else {
    std::string found;
    // -1 means no answer yet, as 0 is a remembered no. The list is shared with
    // allowWorkbookCode(), so an answer given there counts here.
    int known = -1;
    {
      MSpinHeld held(&consentLock);
      for (const auto& a : consentAnswers)
        if (name != nullptr && a.first == name) known = a.second;
    }
    if (known >= 0) {
      yes = known;
    } else {
      std::string text = what != nullptr ? what : "";
      if (text.empty()) {
        // "scripts, frame-button scripts and DDE links": each kind the file brought, listed.
        static const struct {
          int kind;
          const char* name;
        } names[] = {{MVornModel::WORKBOOK_CODE_SCRIPTS, "open or close scripts"},
                     {MVornModel::WORKBOOK_CODE_FORMULAS, "RUNSCRIPT or SIGNAL formulas"},
                     {MVornModel::WORKBOOK_CODE_BUTTONS, "scripts behind frame buttons"},
                     {MVornModel::WORKBOOK_CODE_LINKS, "DDE links"}};
        std::vector<const char*> listed;
        // Kinds is a set of bits, so several entries can apply to one workbook.
        for (const auto& n : names)
          if ((kinds & n.kind) != 0) listed.push_back(n.name);
        for (size_t i = 0; i < listed.size(); ++i) {
          // Three entries read "a, b and c": at i = 1 a comma goes in, at i = 2 the " and ". Two
          // entries are joined by " and " alone.
          if (i > 0) text += i + 1 == listed.size() ? " and " : ", ";
          text += listed[i];
        }
      }
      yes = askUser(model, name, text.c_str());
      MSpinHeld held(&consentLock);
      consentAnswers.emplace_back(name != nullptr ? name : "", yes);
    }
  }
  MFree(name);
  model->setCodeConsent(yes ? MModel::CODE_ALLOWED : MModel::CODE_REFUSED);
  // Links wait until consent is stored; a refusal leaves them unstarted.
  if (yes) model->startStoredLinks();
  return yes;
}

// ---- Commands, windows and the active workbook -----------------------------------------

int MAppController::isCommandEnabled(int command, int* state, MView*) {
  int dummy = 0;
  // Lets the code below write through state without testing it each time.
  if (state == nullptr) state = &dummy;
  *state = 0;
  if (appWindow == nullptr) return 0;
  if (command >= CMD_ADDIN_FIRST && command <= CMD_ADDIN_LAST) {
    if (appWindow->getBusyDepth() != 0) return 0;
    return doAddInMenuFunction(command, 1) & 1;
  }
  // Document commands go to the active workbook window, and without one they are disabled. Lower
  // ids return to the application window's canExecute(), which tests the busy state itself.
  if (command >= CMD_FIRST_DOCUMENT) {
    if (appWindow->getBusyDepth() != 0) return 0;
    MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
    if (w == nullptr) return 0;
    return appworkbooks::canExecute(w, command, state);
  }
  return appWindow->canExecute(command, state);
}

HWND MAppController::getAppMenuWindow() { return appWindow != nullptr ? appWindow->getMenuWindow() : NULLHANDLE; }
HWND MAppController::getMainFrameWindow() { return getAppFrameWindow(); }

// Gives the frame's handle, not the window object.
HWND MAppController::getActiveWorkbookWindow() {
  if (appWindow == nullptr) return NULLHANDLE;
  MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
  return w != nullptr ? appworkbooks::frameOf(w) : NULLHANDLE;
}

MVornModel* MAppController::getActiveModel() {
  if (appWindow == nullptr) return nullptr;
  MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
  return w != nullptr ? appworkbooks::modelOf(w) : nullptr;
}

MVornModel* MAppController::openWorkbook(const char* fileName) {
  if (appWindow == nullptr) return nullptr;
  MException error;
  error._init();
  MVornModel* m = appWindow->openWorkbook(fileName, &error, 0);
  // The error ends here, so null is the caller's only sign of failure.
  error._destroy();
  return m;
}

void MAppController::selectRange(const char* rangeText) {
  if (appWindow == nullptr) return;
  MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
  if (w != nullptr) appworkbooks::goToName(w, rangeText);
}

int MAppController::getCurrentCell(MAddress* cell) {
  if (appWindow == nullptr) return 0;
  MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
  return w != nullptr ? appworkbooks::currentCell(w, cell) : 0;
}

int MAppController::getCurrentSelection(MRange* range) {
  if (appWindow == nullptr) return 0;
  MWorkbookWindow* w = appWindow->getActiveWorkbookWindow();
  return w != nullptr ? appworkbooks::currentSelection(w, range) : 0;
}

MVornModel* MAppController::newWorkbook() { return appWindow != nullptr ? appWindow->newWorkbook() : nullptr; }

void MAppController::recordScript(const char* statement) {
  if (appWindow != nullptr) appWindow->recordStatement(statement);
}

int MAppController::isAppActive() { return appWindow != nullptr ? appWindow->isAppActive() : 0; }

// Finds the first number whose name no open model bears and writes the full name to out. With
// Blank1.vrn open in the folder, the built-in format yields Blank2.vrn. Only open models are
// compared, not files on disk.
int MAppController::makeUntitledName(char* out, int size) {
  if (out == nullptr || size <= 0) return 0;
  out[0] = 0;
  char* dir = appWindow != nullptr ? appWindow->getWorkingDirectory() : nullptr;
  std::string folder;
  if (dir != nullptr) {
    folder = dir;
    MFree(dir);
  } else {
    appnames::currentDirectory(folder);
  }
  int made = 0;
  // Held over the whole search, so the list of models does not change between tries; _findModel()
  // is called with the lock already taken.
  lockModel();
  for (int n = 1; n < 1000000; ++n) {
    char* format = getCharRes(9003);
    int len = std::snprintf(out, static_cast<size_t>(size), format != nullptr ? format : "%s%cBlank%d.vrn",
                            folder.c_str(), '/', n);
    MFree(format);
    // A length of size or more means the name was cut off. Higher numbers get no shorter, so the
    // search gives up and leaves out empty.
    if (len < 0 || len >= size) {
      out[0] = 0;
      break;
    }
    if (_findModel(out, 0) == nullptr) {
      made = 1;
      break;
    }
  }
  unlockModel();
  return made;
}
