// The workbook window's commands (4864 and up) and their enabling: each command goes first
// to the view on show; the window carries out its own document commands.
#include <cstring>

#include "MAppWindow.h"
#include "MLayerTabBar.h"
#include "MWorkbookWindow.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"
#include "views/MVornView.h"

namespace {

// Decides which of the window's commands are enabled and carries them out. A query enters at
// canExecute and a chosen command at command; both split ids by isOwnCommand, so the window's own
// ids are settled by ownEnabled and other ids go to the sheet view while a sheet is selected.
// Before running ownCommand, command asks ownEnabled again, and ownCommand counts on the
// conditions checked there. Operations that take an MException leave their error in ownCommand's
// one holder, which is shown at the end.
enum {
  CMD_SAVE = 4867,
  CMD_SAVE_AS = 4868,
  CMD_PRINT_OTHER = 4869,
  CMD_PRINT = 4871,
  CMD_IMPORT_TEXT = 4873,
  CMD_CLOSE = 4875,
  CMD_ADD_LAYER = 4876,
  CMD_ADD_SCRIPT = 4877,
  CMD_EXECUTE_SCRIPT = 4878,
  CMD_UNDO = 4929,
  CMD_REDO = 4930,
  CMD_FIND = 4940,
  CMD_DDE_LINKS = 4942,
  CMD_GOTO = 5153,
  CMD_LABELS = 5154,
  CMD_RANGE_PAGE = 5158,
  CMD_RANGE_SETTINGS = 5159,
  CMD_SORT = 5441,
  CMD_GRAPHIC_CREATE = 5506,
  CMD_IMPORT_GRAPHIC = 5509,
  CMD_GRAPHIC_SETTINGS = 5510,
  CMD_GRAPH_SETTINGS = 5552,
  CMD_3D_GRAPHS = 5553,
  CMD_X_AXIS = 5554,
  CMD_Y_AXIS = 5555,
  CMD_NEW_VIEW = 5635,
  CMD_CLOSE_WINDOW = 5636,
  CMD_TOGGLE_TABS = 5669,
  CMD_DELETE_PAGE = 5730,
  CMD_WORKBOOK_SETTINGS = 5731,
  CMD_WORKBOOK_DEFAULTS = 5732,
  CMD_PAGE_SETTINGS = 5733,
};

// The id itself is the number handed to showHelpPanel, so no mapping is needed. isOwnCommand
// counts these ids as the window's own, and they stay enabled during editing.
bool isHelpCommand(int id) {
  switch (id) {
    case 3858:
    case 4482:
    case 4514:
    case 4515:
    case 4545:
    case 4609:
    case 4610:
    case 5921:
      return true;
    default:
      return false;
  }
}

// Whether the id is one of the window's own commands.
bool isOwnCommand(int id) {
  if (isHelpCommand(id)) return true;
  switch (id) {
    case CMD_SAVE:
    case CMD_SAVE_AS:
    case CMD_PRINT_OTHER:
    case CMD_PRINT:
    case CMD_IMPORT_TEXT:
    case CMD_CLOSE:
    case CMD_ADD_LAYER:
    case CMD_ADD_SCRIPT:
    case CMD_EXECUTE_SCRIPT:
    case CMD_UNDO:
    case CMD_REDO:
    case CMD_FIND:
    case CMD_DDE_LINKS:
    case CMD_GOTO:
    case CMD_LABELS:
    case CMD_RANGE_PAGE:
    case CMD_RANGE_SETTINGS:
    case CMD_SORT:
    case CMD_GRAPHIC_CREATE:
    case CMD_IMPORT_GRAPHIC:
    case CMD_GRAPHIC_SETTINGS:
    case CMD_GRAPH_SETTINGS:
    case CMD_3D_GRAPHS:
    case CMD_X_AXIS:
    case CMD_Y_AXIS:
    case CMD_NEW_VIEW:
    case CMD_CLOSE_WINDOW:
    case CMD_TOGGLE_TABS:
    case CMD_DELETE_PAGE:
    case CMD_WORKBOOK_SETTINGS:
    case CMD_WORKBOOK_DEFAULTS:
    case CMD_PAGE_SETTINGS:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Answers 1 or 0 from the state of the window and the model at the moment of the call. A new
// command needs an entry in isOwnCommand, a case here and a case in ownCommand; without one here
// it falls to the default and stays disabled.
int MWorkbookWindow::ownEnabled(int id) {
  if (isHelpCommand(id)) return 1;
  int editing = isEditing();
  int sheet = isSheetSelected();
  switch (id) {
    case CMD_SAVE:
    case CMD_TOGGLE_TABS:
      return 1;
    case CMD_SAVE_AS:
    case CMD_CLOSE:
    case CMD_NEW_VIEW:
    case CMD_CLOSE_WINDOW:
      return !editing;
    case CMD_IMPORT_TEXT:
    case CMD_GOTO:
      return !editing && sheet;
    case CMD_ADD_LAYER:
      return !editing && model && model->getLayerCount() < theMAXLAYER;
    case CMD_EXECUTE_SCRIPT:
      return !editing && model && model->getScriptCount() > 0;
    case CMD_DDE_LINKS:
      return !editing;
    // Undo and redo do not look at editing. The test for a model matters to ownCommand, which uses
    // the model for them without checking it again.
    case CMD_UNDO:
      return model && model->getUndoCount() > 0;
    case CMD_REDO:
      return model && model->getRedoCount() > 0;
    case CMD_DELETE_PAGE: {
      if (editing || !model) return 0;
      MSelection* sel = getCurSelection();
      // The last sheet layer has to stay: with one layer, a selected sheet gives 0, and so does no
      // selection. A script page gives 1 even then, as deleting it leaves the layer in place.
      return !(model->getLayerCount() == 1 && (!sel || sel->isSheetLayer()));
    }
    default:
      // Printing, adding scripts, picture import and the Selection Manager's pages come
      // with their own parts of the program; until then they are not enabled.
      return 0;
  }
}

int MWorkbookWindow::canExecute(int id, int* state) {
  if (state) *state = 0;
  if (isOwnCommand(id)) return ownEnabled(id);
  if (sheetView && isSheetSelected()) return sheetView->canExecute(id, state);
  return 0;
}

int MWorkbookWindow::command(unsigned uid, int& handled) {
  int id = static_cast<int>(uid);
  if (sheetView && isSheetSelected()) {
    int state = 0;
    // The sheet view gets an id only when it is not the window's own and the view can execute it
    // now. If nobody takes the command, handled stays as the caller set it.
    if (!isOwnCommand(id) && sheetView->canExecute(id, &state)) {
      sheetView->command(uid, handled);
      return 0;
    }
  }
  if (!isOwnCommand(id) || !ownEnabled(id)) return 0;
  handled = 1;
  return ownCommand(id);
}

int MWorkbookWindow::ownCommand(int id) {
  MLocalException error;
  if (isHelpCommand(id)) {
    showHelpPanel(id);
    return 1;
  }
  switch (id) {
    case CMD_SAVE:
      // Recorded only for a named workbook: save turns to saveAs for an unnamed one, and saveAs
      // records its own statement with the chosen name.
      if (model && model->isNamed()) recordStatement(9044, nullptr);
      save();
      break;
    case CMD_SAVE_AS:
      saveAs();
      break;
    case CMD_IMPORT_TEXT:
      importText();
      break;
    case CMD_CLOSE:
    case CMD_CLOSE_WINDOW:
      if (theController) theController->postMsg(getFrameWindow(), WM_CLOSE, 0, 0);
      break;
    case CMD_ADD_LAYER:
      addLayer(&error);
      break;
    case CMD_UNDO:
    case CMD_REDO: {
      recordStatement(id == CMD_UNDO ? 9036 : 9037, nullptr);
      MSelection filled;
      int r = id == CMD_UNDO ? model->undo(getCurSelection(), 0, &filled) : model->redo(getCurSelection(), 0, &filled);
      // A nonzero result moves the sheet view's selection to what undo or redo put into filled,
      // which is freed only after that.
      if (r && sheetView) sheetView->select(&filled);
      filled.free();
      break;
    }
    case CMD_GOTO:
      showGotoDialog();
      break;
    case CMD_EXECUTE_SCRIPT:
      runScript(&error);
      break;
    case CMD_DDE_LINKS:
      showDDELinksDialog();
      break;
    case CMD_NEW_VIEW:
      newView(&error);
      break;
    case CMD_TOGGLE_TABS:
      toggleTabs();
      break;
    case CMD_DELETE_PAGE:
      deletePage(&error);
      break;
    default:
      break;
  }
  // Each error shows once: the operations above leave theirs in the holder.
  if (error.getErrorCode()) {
    if (theAppWindow)
      theAppWindow->showError(&error);
    else if (theController)
      theController->showError(&error);
  }
  return 1;
}

void MWorkbookWindow::showHelpPanel(int id) {
  if (theAppWindow) theAppWindow->showHelpPanel(id);
}

void MWorkbookWindow::showSelectionManager(int page) {
  if (theAppWindow) theAppWindow->showSelectionManager(page);
}

void MWorkbookWindow::addLayer(MException* error) {
  if (!model) return;
  int page = getLayerNumber();
  model->addLayer(0, error, getCurSelection());
  // When a script page was on show, page (read before the layer was added) takes the tab bar back
  // to it once the names are reloaded.
  if ((page & SCRIPT_PAGE) && layerTabBar) {
    layerTabBar->reloadNames();
    layerTabBar->selectTab(page);
    layerTabBar->update();
  }
}

void MWorkbookWindow::addScript() {
  if (!model) return;
  char* name = model->nextScriptName();
  model->setScript(name, "", -1, 0, getCurSelection());
  if (name) MFree(name);
}

void MWorkbookWindow::deletePage(MException* error) {
  if (!model) return;
  MSelection* sel = getCurSelection();
  // The page is noted before selectLayer(0) changes the selection; read afterwards, it would name
  // layer 0 and the wrong page would go.
  int page = sel ? sel->layerWord : 0;
  selectLayer(0);
  if (page & SCRIPT_PAGE) {
    char* name = model->getScriptName(page & 0xFFFF);
    if (name) {
      model->deleteScript(name, 0, getCurSelection());
      MFree(name);
    }
  } else if (model->getLayerCount() > 1) {
    model->deleteLayer(page, 0, error, getCurSelection());
  }
  if (layerTabBar) {
    layerTabBar->reloadNames();
    layerTabBar->refresh();
  }
}

void MWorkbookWindow::newView(MException* error) {
  if (getWindowCount() >= MAX_WINDOWS) {
    if (error) error->setError(MERR_TOO_MANY_WINDOWS, nullptr);
    return;
  }
  MRect r;
  r.set(0, 0, 0, 0);
  if (theAppWindow) theAppWindow->placeNewWindow(&r);
  if (r.width <= 0 || r.height <= 0) {
    MRect mine;
    getFrameRect(&mine);
    // Used when no place was given, that is, when width or height is still 0. PM counts y upwards,
    // so a frame at (100, 300) puts the new one at (120, 280), to the right and lower, with the
    // same size.
    r.set(mine.x + 20, mine.y - 20, mine.width, mine.height);
  }
  auto* w = new MWorkbookWindow(model);
  w->setUp(&r, 0, 0);
}

int MWorkbookWindow::pasteLinkEnabled() { return 0; }
