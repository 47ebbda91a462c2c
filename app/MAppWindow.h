// MAppWindow: the single application window of vorn2.
//
// A standard frame with the main menu, accelerators and icon of resource 1000, whose client
// area is the parent of every workbook window.  Between menu and client it places the entry
// bar and the tool bar, below the client the status bar.  It keeps the active workbook
// window, destroys closed windows later (one per message of the loop), arranges and lists
// the workbook windows, opens the files given on the command line, dropped on it or asked
// for by DDE partners, and answers the controller's forwarded hooks.
//
// All of it runs on the main thread.  Other threads reach it only through posted messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MAppSettings.h"
#include "base/MRect.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "views/MWindow.h"

class MEntryBar;
class MException;
class MFormat;
class MStatusBar;
class MToolBar;
class MVornModel;
class MWorkbookWindow;

// Window messages of the system's own range that the frame handles.
enum : ULONG {
  VM_PING = WM_USER + 2,
  VM_PROGRESS = WM_USER + 4,
  VM_REMAXIMIZE = WM_USER + 7,
  VM_MACROCALL = WM_USER + 9,
  VM_REOPEN = WM_USER + 12,
  VM_ANIMATE = WM_USER + 13,
};

// The application's commands (below 4864) and menus.
enum {
  CMD_NEW = 3585,
  CMD_OPEN = 3586,
  CMD_EXIT = 3592,
  CMD_REVERT = 3599,
  CMD_LAST_FILE_FIRST = 3674,
  CMD_LAST_FILE_LAST = 3677,
  CMD_HELP_INDEX = 3841,
  CMD_HELP_CONTENTS = 3842,
  CMD_HELP_FOR_HELP = 3843,
  CMD_HELP_KEYS = 3844,
  CMD_ABOUT = 3845,
  CMD_PREFERENCES = 3848,
  CMD_HELP_CONTEXT = 3851,
  CMD_SELECTION_MANAGER_OLD = 3877,
  CMD_FONT_PALETTE = 3909,
  CMD_COLOR_PALETTE = 4009,
  CMD_SELECTION_MANAGER = 4321,
  CMD_TILE_HORIZONTAL = 4353,
  CMD_CASCADE = 4354,
  CMD_TILE_VERTICAL = 4357,
  CMD_CLOSE_ALL = 4359,
  CMD_TOGGLE_TOOLBAR = 4385,
  CMD_TOGGLE_STATUSBAR = 4386,
  CMD_SCRIPT_RECORDER = 4387,
  CMD_WINDOW_FIRST = 4402,
  CMD_WINDOW_LAST = 4411,
  CMD_FORMULA_BUILDER = 4832,
  CMD_FIRST_DOCUMENT = 4864,
  CMD_ADDIN_FIRST = 27000,
  CMD_ADDIN_LAST = 32767,
  MENU_FILE = 3584,
  MENU_WINDOW = 4352,
  MAX_WORKBOOK_WINDOWS = 32,
  DEFERRED_CAPACITY = 128,
};

// The arrangement of workbook windows as plain arithmetic (the window operations apply it).
namespace arrange {
// Cascade position n in a client view rectangle (x, y, w, h), with the system's min/max
// button and sizing border sizes.
MRect cascadeRect(int n, const MRect& client, int cxButton, int cxBorder, int cyButton, int cyBorder);
// Tile slot i (counted over the windows placed, from 0) of n windows in the client
// rectangle (left, bottom, right, top): one above the other (horizontal) or side by side.
struct Slot {
  LONG x = 0, y = 0, cx = 0, cy = 0;
};
Slot tileSlot(bool horizontal, int i, int n, const RECTL& client);
// The common prefix of the Window menu: the first title up to and including its last "/",
// or "" when it has none.
std::string windowPrefix(const char* firstTitle);
// A Window menu item's text: "~<(k + 1) mod 10> - <title without the prefix>".
std::string windowItemText(int k, const char* title, const std::string& prefix);
}  // namespace arrange

class MAppWindow : public MWindow {
 public:
  MAppWindow(int argc, char** argv);
  ~MAppWindow() override;

  // ---- Overrides of the view operations ----
  void cleanUp() override;
  MRESULT winPresParamChanged(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  int activate(ULONG otherWindow, int activeFlag, int& handled) override;
  int MHelp(unsigned id, int& handled) override;
  int command(unsigned id, int& handled) override;
  int close(ULONG hwnd, int& handled) override;
  int winPing(MPARAM mp1, MPARAM mp2) override;
  void showProgress(MPARAM mp1) override;
  void openPendingFile(int& handled) override;
  int canExecute(int command, int* state) override;
  void animateStep() override;
  void runPendingMacroCommand() override;
  MRESULT winSize(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winPaint(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winInitMenu(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winHitTest(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winContextHelp(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDDEInitiate(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winFormatFrame(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winQueryFrameCtlCount(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDragOver(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDrop(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  // ---- Operations of the application window ----
  virtual int run();
  // Brings a workbook window to the top, active and with the keyboard.
  void activateWorkbookFrame(HWND frame);
  virtual void initApplication();
  virtual const char* getApplicationName() { return "Vorn"; }
  virtual POINTL getDropPoint();
  virtual void applyPreferences(HWND dialog);
  virtual HMQ getMessageQueue() { return messageQueue; }
  virtual HWND getMenuWindow() { return menuWindow; }
  virtual void cascadeRect(int n, MRect* out);
  virtual void deferDestroy(HWND frame);
  virtual void reformatFrame();
  virtual int isCommandAvailable(int command);
  virtual MWorkbookWindow* getActiveWorkbookWindow() { return activeWindow; }
  virtual void setActiveWorkbookWindow(MWorkbookWindow* window);
  virtual void workbookWindowDeactivated(MWorkbookWindow* window, int flag);
  virtual const char* getLastFile(int i);
  virtual void addLastFile(const char* name);
  // A new MMalloc text: the active workbook window's folder, else the current directory;
  // the root is "" so that callers append "/name".
  virtual char* getWorkingDirectory();
  virtual int handleKey() { return 0; }
  virtual void removeEdit();
  virtual MView* getEditView();
  virtual int entryBarHook(int value);
  virtual void placeNewWindow(MRect* out);
  virtual void updateFormulaView();
  virtual void resizeFormulaView();
  virtual void setFormulaView(const char* text);
  virtual void updateStatusView();
  virtual int getBufferRedraw() { return settings.bufferRedraw; }
  virtual MView* getTopView();
  virtual void revertToSaved();
  virtual const char* getVersionText() { return "Vorn Release 2.1.1"; }
  virtual int getRevision() { return 200; }
  virtual int isApplicationActive() { return applicationActive; }
  virtual void showError(MException* error);
  // The About box (3000) and the Preferences dialog (12300).
  void showAbout();
  void showPreferences();
  // The error box (dialog 3040) with a text of its own.
  void showErrorText(const char* text);
  virtual void showStatusText(const char* text);
  virtual void showKeyStates(const int* states);
  virtual int pumpMessagesWhileBusy();
  virtual int getBusyDepth() { return busyDepth; }
  virtual int takeBusyDepth();
  virtual void setBusyDepth(int depth) { busyDepth = depth; }
  virtual void tileHorizontal();
  virtual void tileVertical();
  virtual void cascade();
  virtual int countChildWindows();
  virtual void noteFileUsed(MVornModel* model);
  virtual int isEditingFormula();
  virtual int isEditing();
  virtual int isSheetSelected();
  virtual MVornModel* newWorkbook();
  virtual void openFileDialog();
  // Opens a file (code page 850 name) into workbook windows; the model shown, or null with
  // the error in the holder.
  virtual MVornModel* openWorkbook(const char* fileName, MException* error, int noActivate);
  virtual int getMakeBackup() { return settings.makeBackup; }
  virtual int askFilePassword(MVornModel* model, MException* error);
  virtual int changeFilePassword(MVornModel* model, MException* error);
  virtual void getDesktopRect(MRect* out);
  virtual void showSelectionManager(int page);
  virtual void clearSelectionManager() {}
  virtual const char* getCurrencyChars(int entry, int part);
  virtual void getDefaultUndoAndLayers(int* undo, int* layers);
  virtual void getDefaultLayerSize(int* rows, int* cols);
  virtual void getDefaultFont(MFont* font);
  virtual void getDefaultZoom(float* zoom);
  virtual int getDefaultEntryMode() { return settings.defEnt; }
  virtual int getUseEA() { return settings.useEA; }
  virtual int getUseSystemCurrency() { return settings.useCurSys; }
  virtual int getManagerOnTop() { return settings.mgrOnTop; }
  virtual int getInCellEdit() { return settings.inCellEdit; }
  virtual void showFormulaBuilder() {}
  virtual void clearFormulaBuilder() {}
  virtual void showHistoryWindow() {}
  virtual void clearHistoryWindow() {}
  virtual void recordStatement(const char* statement);
  virtual int hasRecording() { return 0; }
  virtual MEntryBar* getEntryBar() { return entryBar; }
  virtual int isAppActive();
  virtual void insertTextAndSelectArgs(const char* text);
  virtual void insertOperator(const char* text);
  virtual void createHelpInstance();
  virtual HWND getHelpInstance();
  virtual void showHelpContents();
  virtual void showHelpForHelp();
  virtual void showKeysHelp();
  virtual void showHelpIndex();
  virtual void showHelpPanel(int id);

  // The settings as read (the Preferences dialog and tests read and change them).
  MAppSettings& getSettings() { return settings; }
  // The deferred-destruction stack (for tests).
  int getDeferredCount() const { return static_cast<int>(deferred.size()); }
  int isRunning() const { return running; }
  void stopRunning() { running = 0; }
  // A request to close the window (a signal, the Exit command): WM_CLOSE to the client.
  void requestClose();
  // The bars, set by the workbook window's code once they exist.
  MStatusBar* getStatusBar() { return statusBar; }
  MToolBar* getToolBar() { return toolBar; }
  // Opens the first files (on the timed message after start-up); see winPing.
  int openFirstFiles();
  // The name a command-line argument or a dropped file opens: UTF-8 from outside to code
  // page 850, made whole; false with error 214 when it cannot be held.
  bool nameFromOutside(const char* utf8, std::string& out, MException* error);
  // The autoload file's whole name for the setting's value and the working directory.
  static std::string autoloadName(const char* value, const char* workingDir);
  // Destroys one deferred window (the newest); false when none waits.
  bool destroyOneDeferred();
  // The frame's title restored after a busy turn, when one was replaced.
  void restorePendingTitle();

 private:
  MVornModel* openNewModel(const char* name, MException* error);
  void showWorkbook(MVornModel* model, int noActivate, bool wasOpen);
  void activateFirstWorkbookWindow();

 public:
  // The client's child windows in z-order (top first); viewsOnly keeps those carrying a
  // view object.
  std::vector<HWND> childWindows(bool viewsOnly);

 private:
  void toggleBar(int* shown, HWND bar);
  void fillMenuItems(HWND menu, int busyOrEditing);
  void placeWindows(bool horizontal);
  MWorkbookWindow* workbookWindowOf(HWND frame);
  int contextHelpPanel();

  int argc;
  char** argv;
  int running = 1;
  MWorkbookWindow* activeWindow = nullptr;
  HWND helpInstance = NULLHANDLE;
  int helpCreated = 0;
  HMQ messageQueue = NULLHANDLE;
  float hitX = 0, hitY = 0;
  std::vector<HWND> deferred;
  HWND menuWindow = NULLHANDLE;
  int applicationActive = 0;
  MEntryBar* entryBar = nullptr;
  MStatusBar* statusBar = nullptr;
  MToolBar* toolBar = nullptr;
  int busyDepth = 0;
  int firstFilesDone = 0;
  MAppSettings settings;
  char* savedTitle = nullptr;
  int titlePending = 0;
  std::string reopenFile;
  uint32_t nextPumpTick = 0;
};

extern MAppWindow* theAppWindow;
