// MWorkbookWindow: the document window of one open workbook, inside the application
// window's client area.  It holds the workbook's model and arranges three child views: the
// sheet view (MVornView), the script text view and the layer tab bar (MLayerTabBar) along its
// bottom edge.  It answers the model's change notifications, keeps the entry bar and the
// status bar current while it is the active workbook window, records the user's window
// actions as statements, reviews unsaved changes when it closes, carries out its document
// commands (4864 and up, after the view on show), and runs its own dialogs: Workbook Closing
// (3050), Go To (3100), Overwrite Existing File (3250), Run Script (11800), Dynamic Data
// Exchange (12400), and the text import options (13000, MAsciiImportDialog).
//
// Several windows may show one model (New View); each has its own views, selection, zoom and
// tab-bar state and registers its own display interest.  A workbook window's "last window"
// question counts the workbook windows on the model, never the model's interests.
//
// Pages: a sheet layer by its index (0-701), a script by 0x10000 plus its index.
//
// Every operation runs on the main thread, except the queries the macro functions use
// (getCellContents, getCellValue, getCurSelection, selectRange, goToName, undo, redo and
// the forwards to the sheet view).
#pragma once

#include "draw/MColor.h"
#include "views/MWindow.h"

class MAddress;
class MDisplayInterest;
class MException;
class MFont;
class MFormat;
class MLayerTabBar;
class MPosition;
class MRange;
class MSelection;
class MVornModel;
class MVornView;

class MWorkbookWindow : public MWindow {
 public:
  // Page-number bit of a script page.
  static constexpr int SCRIPT_PAGE = 0x10000;
  // Longest window title.
  static constexpr int TITLE_MAX = 58;
  // New View refuses a window once this many exist.
  static constexpr int MAX_WINDOWS = 32;
  // Where a view that is not on show is parked.
  static constexpr float PARKED_X = -2000;

  explicit MWorkbookWindow(MVornModel* model);
  ~MWorkbookWindow() override;

  // Overrides of MView and MWindow.
  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  void aboutToDestroy() override;
  int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled) override;
  int activate(ULONG otherWindow, int activeFlag, int& handled) override;
  int MHelp(unsigned id, int& handled) override;
  int command(unsigned id, int& handled) override;
  int focusChange(ULONG hwnd, ULONG otherWindow, int gainingFlag, int& handled) override;
  int sysCommand(int command, int source, int pointerFlag, int& handled) override;
  int close(ULONG hwnd, int& handled) override;
  int windowPosChanged(int flags, int& handled) override;
  int changedSize(MChange* change) override;
  int resetView(MChange* change) override;
  void aboutToChangeToLayer(MPARAM mp1, MPARAM mp2) override;
  void formatsChanged(MChange* change) override;
  void contentsChanged(MChange* change) override;
  int canExecute(int command, int* state) override;
  int handleChar(int keyCode, int modifierFlags, int& handled) override;
  MRESULT winContextHelp(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winTranslateAccel(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  // Layout, model and saving.
  virtual void arrangeViews(int page);
  virtual MVornModel* getModel();
  virtual void save();
  virtual void writeFile(MException* error);
  virtual void saveAs();
  virtual void saveToFile(const char* name, MException* error);

  // Going to a place.
  virtual void goToAddress(MAddress address);
  virtual void selectRange(const MRange* range);
  virtual int goToName(const char* text);

  // Forwards to the sheet view.
  virtual int isSheetSelected();
  virtual int isScriptSelected();
  virtual int doesFrameExist(const char* name);
  virtual char* getSelectionName();
  virtual char* getSelectionContents();
  virtual void getSelectionFont(MFont* font);
  virtual void getSelectionFormat(MFormat* format);
  virtual char* getSelectionRange();
  virtual int getLayerNumber();
  virtual MSelection* getCurSelection();
  virtual void setSelection(const MSelection* selection);
  virtual MColor getDefaultColor();

  // Imports.
  virtual void importText();
  virtual int askTextImportOptions();
  virtual void importGraphic();
  virtual void importTextFile(const char* file, MException* error);
  virtual void importPictureFile(const char* file, MException* error);

  virtual int isActive();
  virtual void getLayerRange(MRange* out);
  virtual void getWorkbookRange(MRange* out);
  virtual void selectLayer(int page);
  // The folder of the workbook's file name (a new MMalloc text, "" when it has none).
  virtual char* getDirectory();
  virtual void showGotoDialog();
  virtual void saveScriptText();
  virtual int isEditingFormula();
  virtual int isEditing();
  virtual MView* getEditView();
  virtual void removeEdit();
  virtual void terminateEditing();
  virtual void updateFormulaView();
  virtual void updateStatusView();
  virtual int handleKey(int key, int flags);
  virtual void showScriptPage(int page);
  virtual void showSheetPage(int page);
  virtual int canEditContents();
  virtual int undo();
  virtual int redo();
  virtual char* getCellContents(const char* address);
  virtual char* getCellValue(const char* address);
  virtual void closeNow();
  virtual void showDDELinksDialog();
  virtual float getViewScale();
  virtual void setViewScale(float scale);
  virtual void insertTextAndSelectArgs(const char* text);
  virtual void insertOperator(const char* text);
  virtual void makeEditStr();
  virtual int getShowLayerTabs();
  virtual void getTabFont(MFont* out);
  virtual void setTabInfo(const MFont* font, int shown);

  MVornView* getSheetView() const { return sheetView; }
  MLayerTabBar* getLayerTabBar() const { return layerTabBar; }
  MDisplayInterest* getDisplayInterest() const { return displayInterest; }

  // The number of workbook windows of the process.
  static int getWindowCount();
  // The number of workbook windows showing the model (the "last window" question).
  static int countWindowsOn(MVornModel* model);

  // The title for a file name: components longer than 4 characters replaced by "..." from
  // the left until the name fits TITLE_MAX, then cut.  A new MMalloc text.
  static char* shortenTitle(const char* fileName);
  // The folder part of a file name: up to its last "/" (removed); "" when it has none.
  static char* directoryOf(const char* fileName);
  // Save As: the name with the extension of type `chosen` added where it has none, and the
  // save type the name gives (`current` when its extension names no type).  The extensions
  // are those of the six save types in order.  A new MMalloc text.
  static char* saveAsName(const char* name, int chosen, int current, const char* const extensions[6],
                          int* saveType);

 private:
  enum CloseStep { CLOSE_STAY, CLOSE_GO };
  // The review of closing (dialog 3050 on the last window of a modified workbook); CLOSE_GO
  // when the window may close.
  CloseStep reviewClose();
  void recordStatement(int formatId, const char* argument);
  // Removes the display interest (once) and frees what it posted that is still queued.
  void dropInterest();
  void addLayer(MException* error);
  void addScript();
  void runScript(MException* error);
  void deletePage(MException* error);
  void newView(MException* error);
  void toggleTabs();
  void parkTabBar(int shown);
  int ownCommand(int id);
  int ownEnabled(int id);
  void showSelectionManager(int page);
  void showHelpPanel(int id);
  int pasteLinkEnabled();

  MVornModel* model = nullptr;
  MVornView* sheetView = nullptr;
  MLayerTabBar* layerTabBar = nullptr;
  MDisplayInterest* displayInterest = nullptr;
  int interestRegistered = 0;
  int showLayerTabs = 1;
  int closing = 0;
};
