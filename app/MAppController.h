// MAppController: the program's controller, the one subclass of MGController in vorn2.
//
// The core asks the front end through the controller's hooks; most of them are answered by
// the application window (MAppWindow) or its active workbook window.  The controller itself
// keeps the progress throttle, the macro queue and the per-file answers of the workbook-code
// prompt, and forms the names of untitled workbooks.
//
// Life (main.cpp): constructed after MGController::setupFuncs, setUp, ..., cleanUp, delete.
// Every hook that touches windows runs on the main thread; setProgress, setProgressInRange,
// queueMacro and allowWorkbookCode may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/MThread.h"
#include "controller/MGController.h"

class MAppWindow;
class MException;
class MVornModel;

class MAppController : public MGController {
 public:
  MAppController(const char* name, int& status, unsigned long anchorBlock, int useRGB);
  ~MAppController() override;

  // The hooks, in the base's order.
  int addModel(MVornModel* model) override;
  void removeModel(MVornModel* model) override;
  void showError(MException* error) override;
  void frameWindowClosed(HWND frame) override;
  int pumpMessages() override;
  int isCommandBlocked() override;
  void setProgress(int percent) override;
  void setProgressInRange(int from, int to, int percent) override;
  HWND getAppFrameWindow() override;
  HWND getAppClientWindow() override;
  void showStatusText(const char* text) override;
  int getBufferRedraw() override;
  POINTL getDropPoint() override;
  int isEditingFormula() override;
  int isEditing() override;
  int handleKey(int a, int b) override;
  void updateFormulaView() override;
  void updateStatusView() override;
  void setFormulaView(const char* text) override;
  void resizeFormulaView() override;
  void removeEdit() override;
  MView* getEditView() override;
  void startEntryBarEdit(void* editObject) override;
  int getMakeBackup() override;
  // The keyboard-state word changed: the status bar shows it.
  void emptyIntHook(int state) override;
  const char* getCurrencyChars(int set, int part) override;
  void getDefaultUndoAndLayers(int* undoLevels, int* layers) override;
  void getDefaultLayerSize(int* rows, int* columns) override;
  void getDefaultFont(MFont* font) override;
  void getDefaultZoom(float* zoom) override;
  int getInCellEdit() override;
  int getDefaultEntryMode() override;
  void postRecalcState() override;
  void runMacros(const char* text, MException* error) override;
  void queueMacro(const char* text) override;
  int allowWorkbookCode(MVornModel* model, const char* fileName) override;
  int isCommandEnabled(int command, int* state, MView* view) override;
  HWND getAppMenuWindow() override;
  HWND getMainFrameWindow() override;
  HWND getActiveWorkbookWindow() override;
  MVornModel* getActiveModel() override;
  MVornModel* openWorkbook(const char* fileName) override;
  void selectRange(const char* rangeText) override;
  int getCurrentCell(MAddress* cell) override;
  int getCurrentSelection(MRange* range) override;
  MVornModel* newWorkbook() override;
  void recordScript(const char* statement) override;
  int isAppActive() override;

  // Added operations.
  // Forms the full name of a new untitled workbook: "<dir>/BlankN.vrn" with the first N no
  // open model bears.  out holds size bytes; returns 0 (and "" in out) when the name does not
  // fit.
  virtual int makeUntitledName(char* out, int size);
  virtual void haltMacro();
  virtual int getMacroThread();
  virtual int isRedisplayOff();
  virtual void setRedisplayOff(int off);

  // The window the hooks answer through; null before the window exists and after it went.
  void setAppWindow(MAppWindow* window) { appWindow = window; }
  MAppWindow* getAppWindow() const { return appWindow; }

  // The setting "WORKBOOKCODE": 1 ask (the default), 0 never run workbook code.
  void setWorkbookCodeSetting(int ask) { workbookCodeAsk.store(ask != 0 ? 1 : 0); }
  int getWorkbookCodeSetting() const { return workbookCodeAsk.load(); }

  // How the consent prompt asks the user: a function given the model, the file name (code
  // page 850) and what would run; 1 for yes.  The program's default shows a message box
  // owned by the workbook's window; tests put their own answer here.
  using ConsentAsker = int (*)(MVornModel* model, const char* fileName, const char* what);
  void setConsentAsker(ConsentAsker asker) { consentAsker = asker; }
  // Asks once for a workbook just opened (main thread, windows up): when it brought code
  // (hasCode), asks the user and keeps the answer for that file and its model; a yes starts
  // its stored links.  Returns the answer (1 allowed, 0 refused); 1 when there is nothing to
  // ask.
  int askWorkbookCode(MVornModel* model, const char* what);

  // Waits until no model is registered any more (each ends on a thread of its own once its
  // last window went), dispatching the main thread's messages meanwhile; at most timeoutMs.
  // 1 when none is left.
  int waitForModels(int timeoutMs);
  int getModelCount() const { return modelsOpen.load(); }

  // The macro queue's capacity and count (for tests).
  int getQueueCapacity();
  int getQueueCount();

  // The progress throttle's clock: the tick counter, replaceable for tests.
  using TickSource = uint32_t (*)();
  void setTickSource(TickSource source) { tickSource = source; }

 private:
  uint32_t now() const;
  void postProgress(int percent);
  int askUser(MVornModel* model, const char* fileName, const char* what);

  MAppWindow* appWindow = nullptr;
  std::atomic<int32_t> modelsOpen{0};
  MSpinWord registryLock = 0;
  std::vector<MVornModel*> registered;
  // Progress throttle.
  std::atomic<uint32_t> lastProgressTick{0};
  std::atomic<int32_t> lastProgressPercent{100};
  TickSource tickSource = nullptr;
  // Macro queue.
  std::atomic<int32_t> macroThread{0};
  MSpinWord queueLock = 0;
  int32_t queueCount = 0;
  int32_t queueCapacity = 0;
  char** queue = nullptr;
  std::atomic<int32_t> redisplayOff{0};
  // Workbook code consent.
  std::atomic<int32_t> workbookCodeAsk{1};
  ConsentAsker consentAsker = nullptr;
  MSpinWord consentLock = 0;
  std::vector<std::pair<std::string, int>> consentAnswers;  // file name, 1 yes / 0 no
};

// The program's controller and window (null outside their lives).
extern MAppController* theAppController;
