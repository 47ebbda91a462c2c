// The application controller: construction and destruction, the open models, atoms, the
// keyboard state word, the drawing buffer, the font cache, the fatal-error path and the
// neutral defaults of the front end's hooks.
#include "controller/MGController.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/MAddress.h"
#include "base/MCondition.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "controller/MAddIn.h"
#include "controller/MModelHost.h"
#include "controller/MViewDispatch.h"
#include "draw/MDrawServices.h"
#include "draw/MFont.h"
#include "formula/ErrorTag.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"
#include "formula/MNext.h"
#include "pm/dev.h"
#include "pm/gpi.h"
#include "pm/win.h"

MGController* theController = nullptr;
HAB theHAB = NULLHANDLE;

namespace {

// Guards the global controller pointer against the controller's destruction, so that a
// model leaving (detachModel) either finishes before the controller goes or finds none.
std::recursive_mutex g_controllerGate;

const MModelLink* g_modelLink = nullptr;

constexpr int kSeriousFormatId = 9901;
constexpr int kSeriousTitleId = 9902;

// The controller's string hook for MException texts: the controller's cached lookup.
void controllerErrorString(int code, char* buffer) {
  MGController* c = theController;
  if (c != nullptr)
    c->getErrorString(code, buffer);
  else
    MDefaultErrorString(code, buffer);
}

int controllerPump(MGController* controller) { return controller->pumpMessages(); }

// What the workbook model asks of the controller.  Model threads may outlive the controller,
// so each entry holds the gate while it uses it.
template <typename F>
void withController(F f) {
  std::lock_guard<std::recursive_mutex> gate(g_controllerGate);
  if (theController != nullptr) f(theController);
}

// The formula engine's short error tags (shown in cells, printed in formulas, read back
// when typed) come from the controller, which may cache or replace them.
void controllerShortErrorString(int code, char* buffer) {
  bool done = false;
  withController([&](MGController* c) {
    c->getShortErrorString(code, buffer);
    done = true;
  });
  if (!done) MDefaultShortErrorString(code, buffer);
}

int controllerMaxErrorNumber() {
  int n = MDefaultMaxErrorNumber();
  withController([&](MGController* c) { n = c->getMaxErrorNumber(); });
  return n;
}

// The drawing layer's services while the controller exists: its colour mode, off-screen
// buffer and font cache.  A static object, so that a drawing that got it just before the
// controller went finds no controller rather than a freed one.
class ControllerDrawServices : public MDrawServices {
 public:
  int useRGBColors() override {
    MGController* c = theController;
    return c != nullptr ? c->useRGBColors() : MDrawServices::useRGBColors();
  }
  int getBufferRedraw() override {
    MGController* c = theController;
    return c != nullptr ? c->getBufferRedraw() : MDrawServices::getBufferRedraw();
  }
  HPS getBufferHPS() override {
    MGController* c = theController;
    return c != nullptr ? c->getBufferHPS() : MDrawServices::getBufferHPS();
  }
  void releaseBufferHPS() override {
    if (MGController* c = theController) c->releaseBufferHPS();
  }
  void checkFontCache(const MFont* font) override {
    MGController* c = theController;
    if (font != nullptr && c != nullptr) c->checkFontCache(font);
    else MDrawServices::checkFontCache(font);
  }
};
ControllerDrawServices g_drawServices;

// The formula engine's add-in functions are the controller's function add-ins.
int controllerAddInFunction(const char* name, int count, int hint, MStack* stack, MVornModel* facade) {
  MGController* c = theController;
  return c != nullptr ? c->performAddInFunction(name, count, hint, stack, facade) : -1;
}

const MModelHost g_modelHost = {
    [](MVornModel* owner) {
      int added = 0;
      withController([&](MGController* c) { added = c->addModel(owner); });
      return added;
    },
    [](MVornModel* owner) { MGController::detachModel(owner); },
    [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> BOOL {
      BOOL posted = FALSE;
      withController([&](MGController* c) {
        posted = c->postMsg(hwnd, static_cast<int>(msg), mp1, mp2) != nullptr ? TRUE : FALSE;
      });
      return posted;
    },
    [](int percent) { withController([&](MGController* c) { c->setProgress(percent); }); },
    []() -> uint32_t {
      // The watcher's tick; the clock itself before the watcher's first turn.
      uint32_t tick = curTickTime.load(std::memory_order_relaxed);
      return tick != 0 ? tick : controllerClock();
    },
    [](int* undoLevels, int* layers) {
      *undoLevels = 32;
      *layers = 1;
      withController([&](MGController* c) { c->getDefaultUndoAndLayers(undoLevels, layers); });
    },
    [](int set, int part) -> const char* {
      // The texts stay owned by the controller, which outlives the models it made them for.
      const char* text = "";
      withController([&](MGController* c) { text = c->getCurrencyChars(set, part); });
      return text;
    },
    [](MFont* font) {
      font->init("12.Helvetica");
      withController([&](MGController* c) { c->getDefaultFont(font); });
    },
    nullptr,
    // The entries below are called without the gate: they may run a front end's or an
    // add-in's code, which may wait for a model that is itself waiting for the gate.
    [](int* rows, int* columns) {
      if (MGController* c = theController) c->getDefaultLayerSize(rows, columns);
      else *rows = *columns = 32;
    },
    []() {
      if (MGController* c = theController) c->postRecalcState();
    },
    [](const char* text) {
      if (MGController* c = theController) c->queueMacro(text);
    },
    [](MVornModel* owner, const MAddress* cell, const char* text) {
      MGController* c = theController;
      return c != nullptr ? c->addInDataAboutToBeEntered(owner, cell, text) : 0;
    },
    [](MVornModel* owner) {
      if (MGController* c = theController) c->addInOpened(owner);
    },
    [](MVornModel* owner) {
      MGController* c = theController;
      return c != nullptr ? c->addInAboutToSave(owner) : 0;
    },
    []() { return theController; },
    [](int from, int to, int percent) {
      if (MGController* c = theController) c->setProgressInRange(from, to, percent);
    },
    [](const char* text) {
      if (MGController* c = theController) c->showStatusText(text);
    },
    // A front end may prompt here: called without the gate like the entries above.
    [](MVornModel* owner, const char* fileName) {
      MGController* c = theController;
      return c != nullptr ? c->allowWorkbookCode(owner, fileName) : 0;
    },
};

}  // namespace

const MModelLink* setModelLink(const MModelLink* link) {
  return __atomic_exchange_n(&g_modelLink, link, __ATOMIC_ACQ_REL);
}

const MModelLink* modelLink() { return __atomic_load_n(&g_modelLink, __ATOMIC_ACQUIRE); }

// ---- Window procedure of "VornAW" -------------------------------------------------------

namespace {
MViewDispatch g_viewDispatch = nullptr;
MViewCanExecute g_viewCanExecute = nullptr;
}  // namespace

MViewCanExecute setViewCanExecute(MViewCanExecute canExecute) {
  return __atomic_exchange_n(&g_viewCanExecute, canExecute, __ATOMIC_ACQ_REL);
}

MViewCanExecute viewCanExecute() { return __atomic_load_n(&g_viewCanExecute, __ATOMIC_ACQUIRE); }

MViewDispatch setViewDispatch(MViewDispatch dispatch) {
  return __atomic_exchange_n(&g_viewDispatch, dispatch, __ATOMIC_ACQ_REL);
}

MViewDispatch viewDispatch() { return __atomic_load_n(&g_viewDispatch, __ATOMIC_ACQUIRE); }

MRESULT handleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  int handled = 0;
  if (MViewDispatch d = viewDispatch()) {
    MRESULT r = d(hwnd, msg, mp1, mp2, handled);
    if (handled != 0) return r;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- Construction and destruction -------------------------------------------------------

MGController::MGController(const char* /*name*/, int& status, unsigned long hab, int rgb) {
  status = 0;
  running.store(1);
  mainThread = getMyThreadNum();
  initNext();
  theHAB = static_cast<HAB>(hab);
  useRGB = rgb;
  {
    std::lock_guard<std::recursive_mutex> gate(g_controllerGate);
    theController = this;
  }
  WinRegisterClass(theHAB, "VornAW", handleWindowProc, CS_CLIPCHILDREN | CS_MOVENOTIFY, 40);
  atomTable = WinQuerySystemAtomTable();

  modelCapacity = 16;
  models = static_cast<MVornModel**>(MMalloc(modelCapacity * static_cast<int>(sizeof(MVornModel*))));
  DosGetDateTime(&lastFeedTime);
  pingSize = 32;
  pings = static_cast<PingRecord**>(MMalloc(pingSize * static_cast<int>(sizeof(PingRecord*))));
  for (int i = 0; i < pingSize; ++i) pings[i] = nullptr;

  readNationalSettings();

  addInCapacity = 16;
  addIns = static_cast<MAddIn**>(MMalloc(addInCapacity * static_cast<int>(sizeof(MAddIn*))));
  funcAddInCapacity = 16;
  funcAddIns =
      static_cast<MFuncAddIn**>(MMalloc(funcAddInCapacity * static_cast<int>(sizeof(MFuncAddIn*))));

  errorCacheSize = 64;
  errorTexts = static_cast<char**>(MMalloc(errorCacheSize * static_cast<int>(sizeof(char*))));
  errorTags = static_cast<char**>(MMalloc(errorCacheSize * static_cast<int>(sizeof(char*))));
  for (int i = 0; i < errorCacheSize; ++i) errorTexts[i] = errorTags[i] = nullptr;

  createBuffer();

  for (MFont& f : fontCache) f.init();
  fontCount.store(0);

  VornFpMaskAll();
  setErrorStringHook(controllerErrorString);
  setConditionPumpHook(controllerPump);
  setErrorTagHooks(controllerShortErrorString, controllerMaxErrorNumber);
  setModelHost(&g_modelHost);
  setControllerDrawServices(&g_drawServices);
  setAddInFunctionHook(controllerAddInFunction);
}

MGController::~MGController() {
  // The pointer goes first: a model leaving from now on finds no controller, and one that is
  // leaving now finishes first.
  {
    std::lock_guard<std::recursive_mutex> gate(g_controllerGate);
    if (theController == this) theController = nullptr;
  }
  setErrorStringHook(nullptr);
  setConditionPumpHook(nullptr);
  setErrorTagHooks(nullptr, nullptr);
  setModelHost(nullptr);
  setControllerDrawServices(nullptr);
  setAddInFunctionHook(nullptr);
  stopWatchers();
  for (int i = 0; i < errorCacheSize; ++i) {
    MFree(errorTexts[i]);
    MFree(errorTags[i]);
  }
  MFree(errorTexts);
  MFree(errorTags);
  MFree(models);
  destroyBuffer();
  freeNext();
  setNationalSettings(nullptr);
  MFree(timeSeparator);
  MFree(dateSeparator);
  MFree(amString);
  MFree(pmString);
  MFree(decimalSeparator);
  MFree(thousandsSeparator);
  MFree(currencySymbol);
  deleteAddInRecords();
  MFree(libraries);
  // The watcher freed what was pending when it ended; records left by a watcher that never
  // ran (setUp not called) are freed here.
  for (int i = 0; i < pingSize; ++i) MFree(pings[i]);
  MFree(pings);
}

void MGController::cleanUp() {
  unloadAddIns();
  stopWatchers();
}

void MGController::stopWatchers() {
  running.store(0);
  for (int32_t* tid : {&feedThread, &pingThread}) {
    if (*tid < 0) continue;
    TID t = static_cast<TID>(*tid);
    for (int i = 0; i < 100; ++i) {
      if (DosWaitThread(&t, DCWW_NOWAIT) != ERROR_THREAD_NOT_TERMINATED) break;
      DosSleep(20);
    }
    *tid = -1;
  }
}

void MGController::createBuffer() {
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = nullptr;
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  bufferDC = DevOpenDC(theHAB, OD_MEMORY, "*", 3, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (bufferDC == NULLHANDLE) return;
  SIZEL size{0, 0};
  bufferPS = GpiCreatePS(theHAB, bufferDC, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  if (bufferPS == NULLHANDLE) return;
  RECTL screen{0, 0, 0, 0};
  WinQueryWindowRect(HWND_DESKTOP, &screen);
  LONG formats[2] = {1, 32};
  GpiQueryDeviceBitmapFormats(bufferPS, 2, formats);
  BITMAPINFOHEADER2 header{};
  header.cbFix = 16;
  header.cx = static_cast<ULONG>(screen.xRight - screen.xLeft + 3);
  header.cy = static_cast<ULONG>(screen.yTop - screen.yBottom + 3);
  header.cPlanes = static_cast<USHORT>(formats[0]);
  header.cBitCount = static_cast<USHORT>(formats[1]);
  bufferBitmap = GpiCreateBitmap(bufferPS, &header, 0, nullptr, nullptr);
  if (bufferBitmap != NULLHANDLE && bufferBitmap != HBM_ERROR)
    GpiSetBitmap(bufferPS, bufferBitmap);
  else
    bufferBitmap = NULLHANDLE;
  if (useRGB != 0) GpiCreateLogColorTable(bufferPS, 0, LCOLF_RGB, 0, 0, nullptr);
}

void MGController::destroyBuffer() {
  if (bufferPS != NULLHANDLE) {
    GpiSetBitmap(bufferPS, NULLHANDLE);
    if (bufferBitmap != NULLHANDLE) GpiDeleteBitmap(bufferBitmap);
    GpiAssociate(bufferPS, NULLHANDLE);
    GpiDestroyPS(bufferPS);
  }
  if (bufferDC != NULLHANDLE) DevCloseDC(bufferDC);
  bufferPS = bufferDC = bufferBitmap = NULLHANDLE;
}

// ---- Open models ------------------------------------------------------------------------

MGController::ModelSnapshot* MGController::snapshotModels() {
  auto* s = new ModelSnapshot;
  MSpinHeld held(&modelsLock);
  s->models.assign(models, models + modelCount);
  modelLookups.fetch_add(1);
  return s;
}

void MGController::releaseSnapshot(ModelSnapshot* snapshot) {
  modelLookups.fetch_sub(1);
  delete snapshot;
}

MVornModel* MGController::findByName(ModelSnapshot* s, const char* fileName, int namedOnly,
                                     MVornModel* except) {
  const MModelLink* link = modelLink();
  if (link == nullptr || link->getFileName == nullptr || fileName == nullptr) return nullptr;
  for (MVornModel* m : s->models) {
    if (m == except) continue;
    char* name = link->getFileName(m);
    if (name == nullptr) continue;
    bool skip = namedOnly != 0 && (link->isNamed == nullptr || link->isNamed(m) == 0);
    // File names compare as the file system does: case matters.
    bool same = !skip && MStrCmp(name, fileName) == 0;
    MFree(name);
    if (same) return m;
  }
  return nullptr;
}

int MGController::addModel(MVornModel* model) {
  // One add at a time, so that two models of the same file cannot both pass the check; the
  // check itself asks the models without the models lock.
  std::lock_guard<std::mutex> adding(addModelLock);
  bool present;
  {
    MSpinHeld held(&modelsLock);
    present = findModel(model) >= 0;
  }
  if (present) return 1;
  const MModelLink* link = modelLink();
  char* name = link != nullptr && link->getFileName != nullptr ? link->getFileName(model) : nullptr;
  if (name != nullptr) {
    ModelSnapshot* s = snapshotModels();
    MVornModel* other = findByName(s, name, 1, model);
    releaseSnapshot(s);
    MFree(name);
    if (other != nullptr) return 0;
  }
  MSpinHeld held(&modelsLock);
  if (modelCount == modelCapacity) {
    int capacity = modelCapacity * 2;
    auto* grown = static_cast<MVornModel**>(
        MRealloc(models, capacity * static_cast<int>(sizeof(MVornModel*))));
    if (grown == nullptr) return 0;
    models = grown;
    modelCapacity = capacity;
  }
  models[modelCount++] = model;
  return 1;
}

void MGController::removeModel(MVornModel* model) {
  MSpinHeld held(&modelsLock);
  int i = findModel(model);
  if (i >= 0) {
    std::memmove(models + i, models + i + 1, static_cast<size_t>(modelCount - i - 1) * sizeof(MVornModel*));
    --modelCount;
  }
  held.release();
  // Lookups that copied the list before the removal may still ask this model: wait them out.
  while (i >= 0 && modelLookups.load() > 0) releaseThread();
}

void MGController::detachModel(MVornModel* model) {
  std::lock_guard<std::recursive_mutex> gate(g_controllerGate);
  if (theController != nullptr) theController->removeModel(model);
}

void MGController::setupFuncs() { sortFuncTables(); }

int MGController::processIsRunning() {
  std::lock_guard<std::recursive_mutex> gate(g_controllerGate);
  return theController != nullptr && theController->isRunning() ? 1 : 0;
}

int MGController::findModel(MVornModel* model) {
  for (int i = 0; i < modelCount; ++i)
    if (models[i] == model) return i;
  return -1;
}

MVornModel* MGController::_findModel(const char* fileName, int namedOnly) {
  ModelSnapshot s;
  s.models.assign(models, models + modelCount);
  return findByName(&s, fileName, namedOnly, nullptr);
}

MVornModel* MGController::findModelChar(const char* fileName, int namedOnly) {
  // The answer may go away as soon as the lookup ends; callers that use it hold a reference
  // of their own (the model facade's interests).
  ModelSnapshot* s = snapshotModels();
  MVornModel* m = findByName(s, fileName, namedOnly, nullptr);
  releaseSnapshot(s);
  return m;
}

int MGController::unsavedModel() {
  const MModelLink* link = modelLink();
  if (link == nullptr || link->isModified == nullptr) return 0;
  ModelSnapshot* s = snapshotModels();
  int result = 0;
  for (MVornModel* m : s->models)
    if (link->isModified(m) != 0) {
      result = 1;
      break;
    }
  releaseSnapshot(s);
  return result;
}

void MGController::setAllModelsToSaved() {
  const MModelLink* link = modelLink();
  if (link == nullptr || link->setModified == nullptr) return;
  ModelSnapshot* s = snapshotModels();
  for (MVornModel* m : s->models) link->setModified(m, 0);
  releaseSnapshot(s);
}

void MGController::lockModel() { takeSpinWord(&modelsLock); }
void MGController::unlockModel() { releaseSpinWord(&modelsLock); }

// ---- Atoms ------------------------------------------------------------------------------

char* MGController::getAtom(int atom) {
  if (atom <= 0 || atom > 0xFFFF) return nullptr;
  ULONG length = WinQueryAtomLength(atomTable, static_cast<ATOM>(atom));
  if (length == 0) return nullptr;
  char* name = static_cast<char*>(MMalloc(static_cast<int>(length) + 1));
  if (name == nullptr) return nullptr;
  WinQueryAtomName(atomTable, static_cast<ATOM>(atom), name, length + 1);
  return name;
}

int MGController::findAtom(const char* name) {
  ATOM a = WinFindAtom(atomTable, name);
  if (a == 0) a = WinAddAtom(atomTable, name);
  return a;
}

int MGController::getAtomForVorn() { return findAtom("Vorn2"); }

// ---- Keyboard state ---------------------------------------------------------------------

int MGController::checkKBDState() {
  int old = keyboardState;
  int word = old & 1;
  if (WinGetKeyState(HWND_DESKTOP, VK_CAPSLOCK) & 1) word |= 2;
  if (WinGetKeyState(HWND_DESKTOP, VK_NUMLOCK) & 1) word |= 4;
  if (WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) != 0) word |= 8;
  if (WinGetKeyState(HWND_DESKTOP, VK_SCRLLOCK) & 1) word |= 16;
  keyboardState = word;
  if (word != old) emptyIntHook(word);
  return word;
}

void MGController::setEndFlag(int on) {
  int old = keyboardState;
  keyboardState = on != 0 ? (old | 1) : (old & ~1);
  if (keyboardState != old) emptyIntHook(keyboardState);
}

// ---- Drawing buffer and font cache ------------------------------------------------------

HPS MGController::getBufferHPS() {
  takeSpinWord(&bufferLock);
  return bufferPS;
}

void MGController::releaseBufferHPS() { releaseSpinWord(&bufferLock); }

void MGController::checkFontCache(const MFont* font) {
  if (font->cacheNum != -1) return;
  // Entries are only appended and the count is raised after the entry is complete, so the
  // search needs no lock; the append does, and it looks again in case another thread has
  // just added the same face.
  int count = fontCount.load(std::memory_order_acquire);
  for (int i = 1; i <= count; ++i)
    if (MStrCmp(fontCache[i].face, font->face) == 0) {
      font->setCacheNum(i);
      return;
    }
  MSpinHeld held(&fontLock);
  int now = fontCount.load(std::memory_order_relaxed);
  for (int i = count + 1; i <= now; ++i)
    if (MStrCmp(fontCache[i].face, font->face) == 0) {
      held.release();
      font->setCacheNum(i);
      return;
    }
  if (now == 253) {
    held.release();
    font->setCacheNum(-2);
    return;
  }
  fontCache[now + 1] = *font;
  fontCache[now + 1].cacheNum = now + 1;
  fontCount.store(now + 1, std::memory_order_release);
  held.release();
  font->setCacheNum(now + 1);
}

// ---- Fatal errors -----------------------------------------------------------------------

void MGController::seriousError(const char* what) {
  int code = static_cast<int>(WinGetLastError(theHAB) & 0xFFFF);
  char format[500];
  char title[500];
  if (!loadResString(kSeriousFormatId, format)) std::snprintf(format, sizeof format, "%%s %%d %%x");
  if (!loadResString(kSeriousTitleId, title)) title[0] = 0;
  char text[2000];
  std::snprintf(text, sizeof text, format, what != nullptr ? what : "", code, code);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, title, 0, MB_OK | MB_ICONEXCLAMATION);
  deleteAddInRecords();
}

// ---- Simple operations and hooks --------------------------------------------------------

int MGController::getMaxErrorNumber() { return MERR_LAST_NUMBERED; }
void MGController::showError(MException*) {}
MRESULT MGController::postMsg(HWND hwnd, int message, MPARAM mp1, MPARAM mp2) {
  return reinterpret_cast<MRESULT>(
      static_cast<uintptr_t>(WinPostMsg(hwnd, static_cast<ULONG>(message), mp1, mp2)));
}
MRESULT MGController::sendMsg(HWND hwnd, int message, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(hwnd, static_cast<ULONG>(message), mp1, mp2);
}
void MGController::frameWindowClosed(HWND) {}
int MGController::pumpMessages() { return 1; }
int MGController::isCommandBlocked() { return 0; }
void MGController::setProgress(int) {}
void MGController::setProgressInRange(int, int, int) {}
HWND MGController::getAppFrameWindow() { return NULLHANDLE; }
HWND MGController::getAppClientWindow() { return NULLHANDLE; }
void MGController::showStatusText(const char*) {}
int MGController::useRGBColors() { return useRGB; }
int MGController::getBufferRedraw() { return 1; }
POINTL MGController::getDropPoint() { return POINTL{0, 0}; }
int MGController::isEditingFormula() { return 0; }
int MGController::isEditing() { return 0; }
int MGController::handleKey(int, int) { return 0; }
void MGController::updateFormulaView() {}
void MGController::updateStatusView() {}
void MGController::setFormulaView(const char*) {}
void MGController::resizeFormulaView() {}
void MGController::removeEdit() {}
MView* MGController::getEditView() { return nullptr; }
void MGController::startEntryBarEdit(void*) {}
int MGController::getMakeBackup() { return 0; }
void MGController::emptyIntHook(int) {}
void MGController::getDefaultUndoAndLayers(int* undoLevels, int* layers) {
  *undoLevels = 32;
  *layers = 1;
}
void MGController::getDefaultLayerSize(int* rows, int* columns) {
  *rows = 32;
  *columns = 32;
}
void MGController::getDefaultFont(MFont* font) { font->init("12.Helvetica"); }
void MGController::getDefaultZoom(float* zoom) { *zoom = 1.0f; }
int MGController::getInCellEdit() { return 1; }
int MGController::getDefaultEntryMode() { return 0; }
void MGController::postRecalcState() {}
void MGController::runMacros(const char* text, MException* error) {
  // The core has no macro runner (the program's controller brings one) and queues nothing,
  // so a text to run is refused through the caller's holder, never dropped silently.
  if (text == nullptr) return;
  const char* refusal = "Running macros is not available yet";
  if (error != nullptr)
    error->setError(MERR_GENERAL, refusal);
  else
    std::fprintf(stderr, "vorn: %s\n", refusal);
}
void MGController::queueMacro(const char*) {}
int MGController::allowWorkbookCode(MVornModel*, const char*) { return 0; }
int MGController::isCommandEnabled(int command, int* state, MView* view) {
  if (view == nullptr) {
    if (state != nullptr) *state = 0;
    return 0;
  }
  if (MViewCanExecute ask = viewCanExecute()) return ask(view, command, state);
  if (state != nullptr) *state = 0;
  return 0;
}
int MGController::isRunning() { return running.load(); }
HWND MGController::getAppMenuWindow() { return NULLHANDLE; }
HWND MGController::getMainFrameWindow() { return NULLHANDLE; }
HWND MGController::getActiveWorkbookWindow() { return NULLHANDLE; }
MVornModel* MGController::getActiveModel() { return nullptr; }
int MGController::openWorkbook(const char*) { return 0; }
void MGController::selectRange(const char*) {}
int MGController::getCurrentCell(MAddress*) { return 0; }
int MGController::getCurrentSelection(MRange*) { return 0; }
int MGController::newWorkbook() { return 0; }
void MGController::recordScript(const char*) {}
int MGController::isAppActive() { return 1; }
int MGController::getMainThreadNum() { return mainThread; }

// ---- The background-print controller ----------------------------------------------------

char* MBkgPrintController::getCharRes(int) {
  char* text = static_cast<char*>(MMalloc(500));
  if (text != nullptr) std::snprintf(text, 500, "Resource");
  return text;
}
HWND MBkgPrintController::getAppFrameWindow() { return HWND_DESKTOP; }
HWND MBkgPrintController::getAppClientWindow() { return HWND_DESKTOP; }
