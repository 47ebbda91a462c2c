// MGController: the core library's application object, one per process.
//
// It owns what no single workbook owns (the open models, the system atoms, the off-screen
// drawing buffer, the font cache, the keyboard state word, the error-text caches, the
// national settings, the add-in registry, the timed messages and the two watcher threads),
// and its virtual operations are the hooks through which the core asks a front end for what
// only a user interface can give.  Every hook has a neutral default, so the core library runs
// without any front end.
//
// Life: construct (on the process's window thread, after MGController::setupFuncs), setUp
// (watcher threads), setupAddIns, ... , cleanUp (add-ins unloaded, watchers ended), delete.
// A subclass must call cleanUp before it is destroyed: the watchers call virtual operations,
// which must not run while the subclass part is being torn down.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/MObject.h"
#include "base/MThread.h"
#include "controller/MModelLink.h"
#include "controller/VornAddIn.h"
#include "draw/MFont.h"
#include "formula/MNational.h"
#include "pm/dos.h"
#include "pm/types.h"
#include "pm/win.h"

class MAddress;
class MException;
class MRange;
class MStack;
class MView;
class MAddIn;
class MFuncAddIn;
class MGController;

// One timed message.
struct PingRecord {
  int32_t delay;
  HWND window;
  int32_t mp1;
  int32_t mp2;
  uint32_t due;  // hundredths of the controller clock
};

// The process's controller (null before construction and after destruction) and the anchor
// block given to it.
extern MGController* theController;
extern HAB theHAB;

// Hundredths of a second of the controller clock at the timed-message watcher's last turn
// (every 40 ms); 0 until its first turn.  One aligned 32-bit word written by the watcher
// alone; readers load it (relaxed is enough) and tolerate a value up to 40 ms old.
extern std::atomic<uint32_t> curTickTime;

extern "C" {
// The controller clock now: hundredths of a second since the start of a year of 31-day
// months (the year itself is ignored).
uint32_t controllerClock(void);
uint32_t controllerClockOf(const DATETIME* time);

// Thread body of a pipe message: args is an MMalloc block of two MMalloc texts (pipe name,
// message); the thread owns and frees all three.
void doPortThing(void* args);

// Writes one 256-byte message block to the pipe "\pipe\<name>" as doPortThing does: 0 when
// written; ERROR_INVALID_NAME for a name the platform layer refuses (nothing is opened);
// the open error when the pipe is missing; ERROR_INTERRUPT when the controller stopped
// while the pipe was busy.
int writePipeMessage(const char* pipeName, const char* message);
}

class MGController : public MObject {
 public:
  MGController(const char* name, int& status, unsigned long hab, int useRGB);
  ~MGController() override;

  virtual void setUp();
  virtual void setupAddIns();
  virtual void cleanUp();
  virtual int addModel(MVornModel* model);
  virtual void removeModel(MVornModel* model);
  virtual int unsavedModel();
  virtual void setAllModelsToSaved();
  virtual int setRealTimeValue(const char* key1, const char* key2, double value);
  virtual int getRealTimeValue(const char* key1, const char* key2, double& value);
  virtual void waitForData();
  virtual void recalcNeedFeeds();
  virtual int getMaxErrorNumber();
  virtual void showError(MException* error);
  virtual void seriousError(const char* what);
  virtual MRESULT postMsg(HWND hwnd, int message, MPARAM mp1, MPARAM mp2);
  virtual MRESULT sendMsg(HWND hwnd, int message, MPARAM mp1, MPARAM mp2);
  virtual void frameWindowClosed(HWND frame);
  virtual void ping(int delay, HWND window, int mp1, int mp2);
  virtual int pumpMessages();
  virtual int isCommandBlocked();
  virtual void setProgress(int percent);
  virtual void setProgressInRange(int from, int to, int percent);
  virtual HWND getAppFrameWindow();
  virtual HWND getAppClientWindow();
  virtual void showStatusText(const char* text);
  virtual int useRGBColors();
  virtual int getBufferRedraw();
  virtual POINTL getDropPoint();
  virtual int isEditingFormula();
  virtual int isEditing();
  virtual int handleKey(int a, int b);
  virtual void updateFormulaView();
  virtual void updateStatusView();
  virtual void setFormulaView(const char* text);
  virtual void resizeFormulaView();
  virtual void removeEdit();
  virtual MView* getEditView();
  virtual MVornModel* findModelChar(const char* fileName, int namedOnly);
  virtual void startEntryBarEdit(void* editObject);
  virtual char* getCharRes(int id);
  virtual int loadResString(int id, char* buffer);
  virtual void getErrorString(int code, char* buffer);
  virtual void getShortErrorString(int code, char* buffer);
  virtual int getMakeBackup();
  virtual void setEndFlag(int on);
  virtual int checkKBDState();
  virtual void emptyIntHook(int state);
  virtual const char* getCurrencyChars(int set, int part);
  virtual void getDefaultUndoAndLayers(int* undoLevels, int* layers);
  virtual void getDefaultLayerSize(int* rows, int* columns);
  virtual void getDefaultFont(MFont* font);
  virtual void getDefaultZoom(float* zoom);
  virtual int getInCellEdit();
  virtual int getDefaultEntryMode();
  virtual void postRecalcState();
  virtual int findModel(MVornModel* model);
  virtual MVornModel* _findModel(const char* fileName, int namedOnly);
  virtual void lockModel();
  virtual void unlockModel();
  virtual void runMacros(const char* text, MException* error);
  virtual void queueMacro(const char* text);
  // Whether the code that came with a workbook (its open and close scripts, RUNSCRIPT, stored
  // DDE links) may run.  The model asks once per workbook read from a file and keeps the
  // answer for the session; it is never written into the file.  A front end asks the user
  // (No by default, never off the main thread) and keeps the answer per file.  The base
  // controller asks nobody and answers 0 (no).
  virtual int allowWorkbookCode(MVornModel* model, const char* fileName);
  virtual int isCommandEnabled(int command, int* state, MView* view);
  virtual void watchPing();
  virtual char* getAtom(int atom);
  virtual int findAtom(const char* name);
  virtual int getAtomForVorn();
  virtual int isRunning();
  virtual const char* getTimeSeparator();
  virtual const char* getAMString();
  virtual const char* getPMString();
  virtual const char* getDateSeparator();
  virtual int getDateOrder();
  virtual int getDateFormat();
  virtual int getTimeFormat();
  virtual const char* getDecimalSeparator();
  virtual const char* getThousandsSeparator();
  virtual int isCurrencyPrefix();
  virtual const char* getCurrencySymbol();
  virtual HWND getAppMenuWindow();
  virtual int addInPMMessage(HWND hwnd, int message, MPARAM mp1, MPARAM mp2);
  virtual HWND getMainFrameWindow();
  virtual HWND getActiveWorkbookWindow();
  virtual void registerAddIn(void* owner, void* entry, int kind);
  virtual int doAddInMenuFunction(int command, int query);
  virtual MVornModel* getActiveModel();
  virtual MVornModel* openWorkbook(const char* fileName);
  virtual void selectRange(const char* rangeText);
  virtual int getCurrentCell(MAddress* cell);
  virtual int getCurrentSelection(MRange* range);
  virtual MVornModel* newWorkbook();
  virtual void addInDoubleClick(MVornModel* model, const MAddress* cell);
  virtual int addInAboutToSave(MVornModel* model);
  virtual void addInOpened(MVornModel* model);
  virtual int addInAboutToClose(MVornModel* model);
  virtual int addInDataAboutToBeEntered(MVornModel* model, const MAddress* cell, const char* text);
  virtual int performAddInFunction(const char* name, int count, int hint, MStack* stack,
                                   MVornModel* model);
  virtual void registerFunctionAddIn(const char* name, const char* fbName, const char* prototype,
                                     const char* description, const char* example, const int* types,
                                     void* entry);
  virtual int findFuncAddIns(const char* name, int hint);
  virtual int getFuncAddInCount();
  virtual const char* getFuncAddInName(int index);
  virtual const char* getFuncAddInFBName(int index);
  virtual const char* getFuncAddInFBPrototype(int index);
  virtual const char* getFuncAddInFBDescription(int index);
  virtual const char* getFuncAddInFBExample(int index);
  virtual const int* getFuncAddInFBMembers(int index);
  virtual void recordScript(const char* statement);
  virtual int isAppActive();
  virtual int getMainThreadNum();
  virtual HPS getBufferHPS();
  virtual void releaseBufferHPS();
  virtual void checkFontCache(const MFont* font);

  // One call of the formula engine's table sort; the host calls it once before it constructs
  // the controller.
  static void setupFuncs();
  void sortFuncAddIns();

  // What a model facade calls when it goes away: removes it from the controller's list if a
  // controller exists, synchronised with the controller's destruction (the controller cannot
  // be destroyed during the call, and a model removed after that finds no controller).  The
  // facade calls it before it takes its own model lock for destruction.
  static void detachModel(MVornModel* model);
  // Whether a controller exists and runs, asked safely from threads that may outlive it.
  static int processIsRunning();

  // Loaded add-in libraries (for tests and diagnostics).
  int getAddInLibraryCount();
  int getAddInCount();

  // The keyboard state word.
  int getKeyboardState() const { return keyboardState; }
  // Slots of the timed-message table (it only grows).
  int getPingTableSize();
  // Looks the feed watcher has taken at the feed table's change time so far.
  int getFeedLookCount() const { return feedLooks.load(); }
  // Entries in use of the error-text caches.
  int getErrorCacheSize();

 protected:
  // The national settings read from the profile (at construction).
  void readNationalSettings();
  void loadAddIns();
  void unloadAddIns();
  void deleteAddInRecords();
  // Ends both watcher threads (running flag 0, then waits at most 2 s for each).
  void stopWatchers();

 private:
  // A copy of the models list taken under the models lock; the models in it stay registered
  // (removeModel waits) until the snapshot is released, so they can be asked without the lock.
  struct ModelSnapshot {
    std::vector<MVornModel*> models;
  };
  ModelSnapshot* snapshotModels();
  void releaseSnapshot(ModelSnapshot* snapshot);
  MVornModel* findByName(ModelSnapshot* snapshot, const char* fileName, int namedOnly,
                         MVornModel* except);
  int callHooks(int kind, int combine, const intptr_t* args, int argc);
  // One turn of the timed-message watcher at controller clock `now`.
  void postDuePings(uint32_t now);
  bool growErrorCaches(int code);
  void createBuffer();
  void destroyBuffer();

  // Drawing buffer.
  HDC bufferDC = NULLHANDLE;
  HPS bufferPS = NULLHANDLE;
  HBITMAP bufferBitmap = NULLHANDLE;
  MSpinWord bufferLock = 0;
  HATOMTBL atomTable = 0;
  DATETIME lastFeedTime{};
  // Font cache: entry 0 is never used.
  MFont fontCache[254];
  std::atomic<int32_t> fontCount{0};
  MSpinWord fontLock = 0;
  // Open models.
  int32_t modelCount = 0;
  int32_t modelCapacity = 0;
  MVornModel** models = nullptr;
  MSpinWord modelsLock = 0;
  std::atomic<int32_t> modelLookups{0};
  std::mutex addModelLock;
  int32_t feedThread = -1;
  std::atomic<int32_t> feedLooks{0};
  int32_t useRGB = 0;
  // Timed messages.
  int32_t pingSize = 0;
  PingRecord** pings = nullptr;
  MSpinWord pingLock = 0;
  int32_t pingThread = -1;
  std::atomic<int32_t> running{0};
  // National settings.
  char* timeSeparator = nullptr;
  char* dateSeparator = nullptr;
  char* amString = nullptr;
  char* pmString = nullptr;
  int32_t dateOrder = 0;
  int32_t timeFlag = 0;
  int32_t dateStyle = 3;
  int32_t timeStyle = 1;
  char* decimalSeparator = nullptr;
  char* thousandsSeparator = nullptr;
  int32_t currencyPrefix = 1;
  char* currencySymbol = nullptr;
  MNationalSettings national{};
  // Add-ins.
  int32_t addInCount = 0;
  int32_t addInCapacity = 0;
  MAddIn** addIns = nullptr;
  int32_t funcAddInCapacity = 0;
  int32_t funcAddInCount = 0;
  MFuncAddIn** funcAddIns = nullptr;
  MSpinWord addInLock = 0;
  std::atomic<int32_t> addInCalls{0};
  int32_t libraryCount = 0;
  int32_t libraryCapacity = 0;
  HMODULE* libraries = nullptr;
  // Error-text caches.
  MSpinWord errorLock = 0;
  char** errorTexts = nullptr;
  char** errorTags = nullptr;
  int32_t errorCacheSize = 0;
  int32_t mainThread = 0;
  int32_t keyboardState = 0;
};

// Background printing of a workbook without a user interface: the controller it runs under.
class MBkgPrintController : public MGController {
 public:
  using MGController::MGController;
  char* getCharRes(int id) override;
  HWND getAppFrameWindow() override;
  HWND getAppClientWindow() override;
};
