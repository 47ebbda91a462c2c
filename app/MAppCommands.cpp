// The application window's commands: dispatch and enabling, New, Open, opening a file into
// workbook windows, Revert to Saved, the bars, palettes and help commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "MAppController.h"
#include "MAppNames.h"
#include "MAppWindow.h"
#include "MAppWorkbooks.h"
#include "MWorkbookWindow.h"
#include "base/MSelection.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "model/MModel.h"
#include "model/MPassword.h"
#include "model/MVornModel.h"
#include "pm/hlp.h"
#include "pm/win.h"
#include "pm/winctl.h"
#include "views/MScriptText.h"
#include "views/MSheetView.h"

namespace {

// Despite its name this counts all children of the view window, and gives 0 while there is no
// application window.
int workbookWindowCount() {
  if (theAppWindow == nullptr) return 0;
  return theAppWindow->countChildWindows();
}

// An error that is already set is kept, so the first cause is the one reported.
void setTooMany(MException* error) {
  if (error != nullptr && error->getErrorCode() == 0) error->setError(MERR_TOO_MANY_WINDOWS, nullptr);
}

}  // namespace

// Sorts the id by range first: add-ins, document commands, recent files and window entries, and
// then the application's own commands. A command run by the switches returns 1, while the ranges
// before them return 0, apart from document commands, which return the workbook window's answer.
int MAppWindow::command(unsigned id, int& handled) {
  int cmd = static_cast<int>(id);
  if (cmd >= CMD_ADDIN_FIRST && cmd <= CMD_ADDIN_LAST) {
    if (theController != nullptr) theController->doAddInMenuFunction(cmd, 0);
    return 0;
  }
  if (cmd >= CMD_FIRST_DOCUMENT) {
    if (activeWindow == nullptr) return 0;
    // The workbook window sets handled itself for its commands.
    return appworkbooks::command(activeWindow, cmd, handled);
  }
  if (cmd >= CMD_LAST_FILE_FIRST && cmd <= CMD_LAST_FILE_LAST) {
    MException error;
    error._init();
    const char* name = getLastFile(cmd - CMD_LAST_FILE_FIRST);
    if (name != nullptr) {
      // The name is copied because opening the file calls noteFileUsed(), and a pointer into the
      // list would depend on that list staying unchanged.
      std::string copy = name;
      openWorkbook(copy.c_str(), &error, 0);
    }
    showError(&error);
    error._destroy();
    handled = 1;
    return 0;
  }
  if (cmd >= CMD_WINDOW_FIRST && cmd <= CMD_WINDOW_LAST) {
    handled = 1;
    std::vector<HWND> views = childWindows(true);
    size_t k = static_cast<size_t>(cmd - CMD_WINDOW_FIRST);
    // A window may have closed since the menu was filled; a position past the end of the list then
    // does nothing.
    if (k < views.size()) {
      SWP swp{};
      swp.hwnd = views[k];
      swp.hwndInsertBehind = HWND_TOP;
      // SWP_ZORDER makes hwndInsertBehind count, so the window rises to the top as well as
      // becoming active.
      swp.fl = SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER;
      if (MWindow::isWindowMinimized(views[k])) swp.fl |= SWP_RESTORE;
      WinSetMultWindowPos(theHAB, &swp, 1);
    }
    return 0;
  }
  int state = 0;
  // A command can arrive without passing through a menu, for example from an accelerator key, so
  // its availability is tested again before it runs.
  if (canExecute(cmd, &state) == 0) return 0;
  // Set ahead for all the cases below, and taken back at the end if neither switch knows the
  // command.
  handled = 1;
  switch (cmd) {
    case CMD_NEW: newWorkbook(); return 1;
    case CMD_OPEN: openFileDialog(); return 1;
    case CMD_EXIT: requestClose(); return 1;
    case CMD_REVERT: revertToSaved(); return 1;
    case CMD_HELP_INDEX: showHelpIndex(); return 1;
    case CMD_HELP_CONTENTS: showHelpContents(); return 1;
    case CMD_HELP_FOR_HELP: showHelpForHelp(); return 1;
    case CMD_ABOUT: showAbout(); return 1;
    case CMD_PREFERENCES: showPreferences(); return 1;
    case CMD_HELP_CONTEXT: {
      int panel = contextHelpPanel();
      // Panel 0 stands for "nothing particular selected" and leads to the contents.
      if (panel == 0)
        showHelpContents();
      else
        showHelpPanel(panel);
      return 1;
    }
    case CMD_FONT_PALETTE:
    case CMD_COLOR_PALETTE: {
      HOBJECT object = 0;
      if (cmd == CMD_FONT_PALETTE) {
        object = WinQueryObject("<WP_FNTPAL>");
      } else {
        object = WinQueryObject("<WP_LORESCLRPAL>");
        // The second object id is tried only when the first is not found on the desktop. If
        // neither exists, the command ends without opening anything.
        if (object == 0) object = WinQueryObject("<WP_CLRPAL>");
      }
      if (object != 0) WinOpenObject(object, OPEN_DEFAULT, TRUE);
      return 1;
    }
    case CMD_TILE_HORIZONTAL: tileHorizontal(); return 1;
    case CMD_CASCADE: cascade(); return 1;
    case CMD_TILE_VERTICAL: tileVertical(); return 1;
    case CMD_CLOSE_ALL:
      // WM_CLOSE is posted, not sent, so this command returns before the windows handle it.
      // revertToSaved() sends instead because it needs them closed before going on.
      for (HWND w : childWindows(false))
        if (theController != nullptr) theController->postMsg(w, WM_CLOSE, nullptr, nullptr);
      return 1;
    case CMD_TOGGLE_TOOLBAR:
      // A bar that does not exist passes NULLHANDLE; toggleBar() then still flips the setting and
      // lays out the frame again.
      toggleBar(&settings.showTool, toolBar != nullptr ? appworkbooks::barWindow(toolBar) : NULLHANDLE);
      return 1;
    case CMD_TOGGLE_STATUSBAR:
      toggleBar(&settings.showStat, statusBar != nullptr ? appworkbooks::barWindow(statusBar) : NULLHANDLE);
      return 1;
    default:
      break;
  }
  // The help topics carry their panel's number.
  switch (cmd) {
    case 3844: case 3846: case 3847: case 3849: case 3850: case 3858: case 4482: case 4514: case 4515:
    case 4545: case 4609: case 4610: case 4673: case 4705: case 4742: case 4769:
      showHelpPanel(cmd);
      return 1;
    default:
      break;
  }
  // Reached by a command that canExecute() allows but neither switch runs. A new command therefore
  // needs an entry in both methods.
  handled = 0;
  return 0;
}

// Answers for the application's own commands, for the menus as well as for command(). State is
// cleared and otherwise left alone; it may be null.
int MAppWindow::canExecute(int cmd, int* state) {
  if (state != nullptr) *state = 0;
  // While an operation is running, each command here is unavailable, help included.
  if (busyDepth != 0) return 0;
  switch (cmd) {
    case CMD_NEW:
    case CMD_OPEN:
    case CMD_EXIT:
    case CMD_PREFERENCES:
      return isEditing() == 0 ? 1 : 0;
    case CMD_REVERT: {
      MView* top = getTopView();
      // Uses the topmost window, as revertToSaved() does, and not activeWindow. The model must
      // have changes to drop and a real file name to read from; a workbook from newWorkbook() is
      // marked as not named.
      auto* w = top != nullptr ? workbookWindowOf(WinQueryWindow(viewWindow, QW_TOP)) : nullptr;
      MVornModel* m = w != nullptr ? appworkbooks::modelOf(w) : nullptr;
      return m != nullptr && m->isModified() != 0 && m->isNamed() != 0 ? 1 : 0;
    }
    case CMD_HELP_INDEX: case CMD_HELP_CONTENTS: case CMD_HELP_FOR_HELP: case 3844: case CMD_ABOUT: case 3846:
    case 3847: case 3849: case 3850: case CMD_HELP_CONTEXT: case 3858: case CMD_FONT_PALETTE:
    case CMD_COLOR_PALETTE: case CMD_TOGGLE_TOOLBAR: case CMD_TOGGLE_STATUSBAR: case 4482: case 4514:
    case 4515: case 4545: case 4609: case 4610: case 4673: case 4705: case 4742: case 4769:
      return 1;
    case CMD_TILE_HORIZONTAL:
    case CMD_CASCADE:
    case CMD_TILE_VERTICAL:
    case CMD_CLOSE_ALL:
      // Minimized windows count too, so these commands stay enabled when there is nothing but
      // icons.
      return countChildWindows() > 0 ? 1 : 0;
    // The Selection Manager, the Formula Builder and the script recorder are not part of
    // this build: their commands stay disabled.
    case CMD_SELECTION_MANAGER_OLD:
    case CMD_SELECTION_MANAGER:
    case CMD_SCRIPT_RECORDER:
    case CMD_FORMULA_BUILDER:
      return 0;
    default:
      return 0;
  }
}

// Goes through the controller, which passes document commands on to the active workbook window.
int MAppWindow::isCommandAvailable(int cmd) {
  int state = 0;
  return theController != nullptr ? theController->isCommandEnabled(cmd, &state, this) : 0;
}

// The panel for F1: from the active workbook window and what it has selected; 0 asks for
// the help contents.
int MAppWindow::contextHelpPanel() {
  // The tests run from the most specific state to the least, and the first that holds decides.
  // While a formula is being edited, for example, 3853 is given even if isEditing() holds too.
  if (activeWindow == nullptr) return 3852;
  MSelection* sel = activeWindow->getCurSelection();
  if (sel != nullptr && sel->isScriptLayer()) return 4515;
  if (activeWindow->isEditingFormula()) return 3853;
  if (activeWindow->isEditing()) return 3854;
  if (sel != nullptr && sel->isFrameSelected()) return 3857;
  if (sel != nullptr && !sel->getRange()->isEmpty()) return 3858;
  return 0;
}

// Flips the stored setting and then attaches or detaches the bar. Without a frame window just the
// setting changes.
void MAppWindow::toggleBar(int* shown, HWND bar) {
  *shown = *shown != 0 ? 0 : 1;
  if (frameWindow == NULLHANDLE) return;
  // Redrawing is off while the bar changes parent and the frame is laid out again, so the steps in
  // between are not painted.
  WinEnableWindowUpdate(frameWindow, FALSE);
  if (bar != NULLHANDLE) {
    if (*shown != 0) {
      WinSetParent(bar, frameWindow, TRUE);
      WinSetOwner(bar, frameWindow);
    } else {
      // A hidden bar is parked under HWND_OBJECT, not destroyed, so the same window can come back
      // on the next toggle.
      WinSetParent(bar, HWND_OBJECT, FALSE);
      WinSetOwner(bar, HWND_OBJECT);
    }
  }
  reformatFrame();
  WinEnableWindowUpdate(frameWindow, TRUE);
  update();
}

// ---- New, Open and opening a file -------------------------------------------------------

MVornModel* MAppWindow::newWorkbook() {
  // The limit is checked before a model or a name is made, so nothing has to be undone.
  if (workbookWindowCount() >= MAX_WORKBOOK_WINDOWS) {
    MException error;
    error._init();
    setTooMany(&error);
    showError(&error);
    error._destroy();
    return nullptr;
  }
  char name[4096];
  // Without a free name no workbook is made; the caller sees null and no message appears.
  if (theAppController == nullptr || theAppController->makeUntitledName(name, sizeof name) == 0) return nullptr;
  auto* model = new MVornModel();
  model->setUp(theController);
  model->setFileName(name, 0);
  // The made-up name refers to no saved file. This mark is what keeps Revert disabled for the
  // workbook.
  model->setNamed(0);
  MRect place;
  // Has to come before the window is created, since the position follows from the number of
  // windows there are now.
  placeNewWindow(&place);
  // The new window becomes the active one, with the keyboard.
  activateWorkbookFrame(appworkbooks::frameOf(appworkbooks::create(model, &place)));
  resizeFormulaView();
  return model;
}

void MAppWindow::openFileDialog() {
  // Tested before the dialog, so that the user does not pick files that could not be opened.
  if (workbookWindowCount() >= MAX_WORKBOOK_WINDOWS) {
    MException error;
    error._init();
    setTooMany(&error);
    showError(&error);
    error._destroy();
    return;
  }
  FILEDLG dlg;
  std::memset(&dlg, 0, sizeof dlg);
  dlg.cbSize = sizeof dlg;
  dlg.fl = FDS_OPEN_DIALOG | FDS_CENTER | FDS_MULTIPLESEL;
  char* dir = getWorkingDirectory();
  // The pattern lists workbook files by extension when useEA is 0. Otherwise it lists all files
  // and the file type set in pszIType does the filtering.
  std::snprintf(dlg.szFullFile, sizeof dlg.szFullFile, "%s/%s", dir != nullptr ? dir : "",
                settings.useEA == 0 ? "*.vrn" : "*");
  MFree(dir);
  char* title = theController != nullptr ? theController->getCharRes(9002) : nullptr;
  dlg.pszTitle = title;
  static char vorn[] = "Vorn Workbook File";
  static char lotus[] = "123 DOS Spreadsheet";
  static char binary[] = "Binary Data";
  static char plain[] = "Plain Text";
  // Types and extensions are matched by index: entry 1 pairs "123 DOS Spreadsheet" with the four
  // wk extensions. The null at index 2 of the extensions means that binary data has none, so it
  // must not be taken for the end of the list.
  PSZ types[] = {vorn, lotus, binary, plain, nullptr};
  static const char* extensions[] = {"vrn", "wk1,wks,wk3,wk4", nullptr, "txt,csv", nullptr};
  dlg.papszITypeList = types;
  dlg.papszITypeExtensions = extensions;
  dlg.pszIType = settings.useEA != 0 ? vorn : nullptr;
  HWND ran = WinFileDlg(HWND_DESKTOP, frameWindow, &dlg);
  // The dialog has finished with the title here, so it is freed before the outcome is looked at;
  // both ways out are then covered.
  MFree(title);
  if (ran == NULLHANDLE || dlg.lReturn != DID_OK) {
    // The name list belongs to the caller even if the dialog did not end with OK.
    if (dlg.papszFQFilename != nullptr) WinFreeFileDlgList(dlg.papszFQFilename);
    return;
  }
  MException error;
  error._init();
  // With one file the name is taken from szFullFile, with several from the list.
  if (dlg.ulFQFCount <= 1 || dlg.papszFQFilename == nullptr) {
    openWorkbook(dlg.szFullFile, &error, 0);
  } else {
    // The first file that does not open ends the loop; workbooks opened before it stay open.
    for (ULONG i = 0; i < dlg.ulFQFCount; ++i)
      if (openWorkbook(dlg.papszFQFilename[i], &error, 0) == nullptr) break;
  }
  showError(&error);
  error._destroy();
  if (dlg.papszFQFilename != nullptr) WinFreeFileDlgList(dlg.papszFQFilename);
}

// Reads the file into a model of its own. The error must be non-null and clear on entry, because a
// code already set would make a good model count as failed. On success the caller owns the model.
MVornModel* MAppWindow::openNewModel(const char* name, MException* error) {
  auto* model = new MVornModel();
  model->setUp(theController);
  model->setFileName(name, 0);
  model->openFile(name, error);
  // A nonzero password word means the file is protected. The question comes after reading, as the
  // word is known only then, and a refusal arrives through the same error.
  if (error->getErrorCode() == 0 && model->getPassword() != nullptr && model->getPassword()->getWord() != 0)
    askFilePassword(model, error);
  if (error->getErrorCode() != 0) {
    // cleanUp() takes back what setUp() did with the controller and has to run before the delete.
    model->cleanUp(theController);
    delete model;
    return nullptr;
  }
  return model;
}

// Opens a file, or brings up the workbook if it is already open. Returns the model, or null on
// failure. The last argument matters only for a workbook that is already open.
MVornModel* MAppWindow::openWorkbook(const char* fileName, MException* error, int noActivate) {
  MException local;
  local._init();
  // Callers may pass no error; the local one then stands in, so the code below need not test for
  // null.
  if (error == nullptr) error = &local;
  MVornModel* result = nullptr;
  std::string name;
  // This limit is shown at once through an error of its own, so the caller gets null with its own
  // error still clear. It applies even if the file is already open.
  if (workbookWindowCount() >= MAX_WORKBOOK_WINDOWS) {
    MException too;
    too._init();
    setTooMany(&too);
    showError(&too);
    too._destroy();
  } else if (fileName == nullptr || fileName[0] == 0) {
    error->setError(MERR_INVALID_ACCESS, nullptr);
  } else {
    char* dir = getWorkingDirectory();
    bool whole = appnames::wholeName(fileName, dir != nullptr ? dir : "", name, error);
    MFree(dir);
    // The search uses the completed name, so a relative and a full spelling of one file find the
    // same model.
    MVornModel* open = whole && theController != nullptr ? theController->findModelChar(name.c_str(), 1) : nullptr;
    // The statement is recorded before the file is read, so an open that fails later is recorded
    // too. A name ending in a slash is a folder and is left out.
    if (whole && name.back() != '/') {
      char* format = theController != nullptr ? theController->getCharRes(9033) : nullptr;
      if (format != nullptr) {
        // Quotes inside the name are doubled so that the name stays one string in the recorded
        // statement.
        std::string quoted = MSheetView::doubleQuotes(name.c_str());
        char* statement = formatStatement(format, quoted.c_str());
        recordStatement(statement);
        MFree(statement);
      }
      MFree(format);
    }
    if (open != nullptr) {
      float scales[32];
      // Filled with 1.0 first, so that an entry getWindowScales() leaves alone still holds a
      // usable scale.
      for (float& s : scales) s = 1.0f;
      open->getWindowScales(scales);
      HWND frame = appworkbooks::frameShowing(this, open);
      MWorkbookWindow* w = frame != NULLHANDLE ? workbookWindowOf(frame) : nullptr;
      if (w != nullptr) appworkbooks::bringUp(w, scales[0], noActivate == 0 ? 1 : 0);
      resizeFormulaView();
      result = open;
    } else if (whole && appnames::isReadableKind(name.c_str(), error)) {
      MVornModel* model = openNewModel(name.c_str(), error);
      // The message names the file when the reader did not.
      if (model == nullptr && error->getErrorCode() != 0 &&
          (error->getErrorDetail() == nullptr || error->getErrorDetail()[0] == 0)) {
        // The code is saved first because the error is destroyed and set up afresh before the name
        // goes in.
        int code = error->getErrorCode();
        error->_destroy();
        error->_init();
        error->setError(code, name.c_str());
      }
      if (model != nullptr) {
        appworkbooks::createSaved(this, model);
        noteFileUsed(model);
        resizeFormulaView();
        // Asked once the windows are up: the workbook's own code runs only when allowed.
        if (theAppController != nullptr) theAppController->askWorkbookCode(model, nullptr);
        // Has to follow askWorkbookCode(), which stores on the model whether its code may run.
        model->runOpenScripts();
        result = model;
      }
    }
  }
  local._destroy();
  return result;
}

// ---- Revert to Saved --------------------------------------------------------------------

// The saved file is read into a new model first; only when that worked are the old windows
// closed (without review) and the new model shown in their place.  A failed read shows its
// error and changes nothing.
void MAppWindow::revertToSaved() {
  // Works on the topmost workbook window. Without one, or without a model or name, nothing
  // happens.
  HWND topFrame = viewWindow != NULLHANDLE ? WinQueryWindow(viewWindow, QW_TOP) : NULLHANDLE;
  MWorkbookWindow* top = workbookWindowOf(topFrame);
  MVornModel* old = top != nullptr ? appworkbooks::modelOf(top) : nullptr;
  if (old == nullptr) return;
  char* name = old->getFileName();
  if (name == nullptr) return;
  // The member holds the name while dialog 3700 runs. Both ways out clear it, or a late reopen
  // message would make openPendingFile() open the file again.
  reopenFile = name;
  MFree(name);
  ULONG answer = WinDlgBox(HWND_DESKTOP, frameWindow, nullptr, NULLHANDLE, 3700, nullptr);
  if (answer != 1) {
    reopenFile.clear();
    return;
  }
  MException error;
  error._init();
  std::string file = reopenFile;
  reopenFile.clear();
  MVornModel* fresh = nullptr;
  // The open model holds the file's name: the new one reads it under that name once the old
  // one has let it go, so it is read as another name first and renamed.
  if (appnames::isReadableKind(file.c_str(), &error)) {
    fresh = new MVornModel();
    fresh->setUp(theController);
    fresh->openFile(file.c_str(), &error);
    if (error.getErrorCode() == 0 && fresh->getPassword() != nullptr && fresh->getPassword()->getWord() != 0)
      askFilePassword(fresh, &error);
    if (error.getErrorCode() != 0) {
      fresh->cleanUp(theController);
      delete fresh;
      fresh = nullptr;
    }
  }
  if (fresh == nullptr) {
    showError(&error);
    error._destroy();
    return;
  }
  // Marks the old model as unchanged before its windows are told to close.
  old->setModified(0);
  for (HWND w : childWindows(true)) {
    MWorkbookWindow* ww = workbookWindowOf(w);
    // Sent, not posted, so that each window has handled its closing before the next step. A model
    // can have several windows, and all of them have to go; from here on old is just compared as a
    // pointer.
    if (ww != nullptr && appworkbooks::modelOf(ww) == old) WinSendMsg(w, WM_CLOSE, nullptr, nullptr);
  }
  // Closed frames are put on a deferred list by frameWindowClosed(). Emptying it here finishes the
  // old windows before the new model takes over the file name.
  while (destroyOneDeferred()) {
  }
  fresh->setFileName(file.c_str(), 0);
  appworkbooks::createSaved(this, fresh);
  noteFileUsed(fresh);
  resizeFormulaView();
  if (theAppController != nullptr) theAppController->askWorkbookCode(fresh, nullptr);
  fresh->runOpenScripts();
  error._destroy();
}

// Revert no longer goes through a delayed reopen (it reads first); a reopen message that
// arrives anyway opens the remembered file.
void MAppWindow::openPendingFile(int& handled) {
  handled = 1;
  if (reopenFile.empty()) return;
  MException error;
  // The remembered name is copied and cleared before the open, so a second reopen message finds
  // nothing to do.
  error._init();
  std::string file = reopenFile;
  reopenFile.clear();
  openWorkbook(file.c_str(), &error, 0);
  error._destroy();
}
