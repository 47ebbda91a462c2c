// Execute Script (4878): on a script page the page's own text runs at once; on a sheet page
// the Run Script dialog (11800) lists the workbook's scripts and the chosen one runs.  A
// script runs through the controller with one error holder, shown once afterwards.
#include <cstring>
#include <string>
#include <vector>

#include "MAppWindow.h"
#include "MWorkbookWindow.h"
#include "MWorkbookWindowSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"

namespace {

enum { ID_LIST = 11801, ID_HELP = 11802 };

// The longest script name the dialog reads back from its list.
constexpr LONG kNameLength = 200;

MVornModel* dialogModel = nullptr;
// The name chosen with OK; empty when the dialog ended otherwise or nothing was selected.
std::string chosenName;

MRESULT runScriptProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      int count = 0;
      char** names = dialogModel ? dialogModel->getScriptNames(&count) : nullptr;
      if (names) {
        for (int i = 0; i < count; ++i) {
          if (!names[i]) continue;
          WinSendDlgItemMsg(hwnd, ID_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(names[i]));
          MFree(names[i]);
        }
        MFree(names);
      }
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
          LONG line =
              LONGFROMMR(WinSendDlgItemMsg(hwnd, ID_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
          if (line != LIT_NONE) {
            char name[kNameLength + 1] = {};
            WinSendDlgItemMsg(hwnd, ID_LIST, LM_QUERYITEMTEXT, MPFROM2SHORT(line, sizeof name), MPFROMP(name));
            chosenName = name;
          }
          WinDismissDlg(hwnd, DID_OK);
          return 0;
        }
        case DID_CANCEL:
          WinDismissDlg(hwnd, DID_CANCEL);
          return 0;
        case ID_HELP:
          if (theAppWindow) theAppWindow->showHelpPanel(ID_HELP);
          return 0;
        default:
          return WinDefDlgProc(hwnd, msg, mp1, mp2);
      }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void wbsupport::runNamedScript(MVornModel* model, const char* name, MException* error) {
  if (!model || !name || !*name || !theController) return;
  char* text = model->loadScriptText(name);
  if (!text) return;
  std::string run = text;
  MFree(text);
  run += '\r';
  theController->runMacros(run.c_str(), error);
}

void MWorkbookWindow::runScript(MException* error) {
  if (!model) return;
  if (isScriptSelected()) {
    saveScriptText();
    // The page's script by its index: the name the model has for it now.
    char* name = model->getScriptName(getLayerNumber() & 0xFFFF);
    wbsupport::runNamedScript(model, name, error);
    if (name) MFree(name);
    return;
  }
  if (dialogModel) return;  // the dialog is already up (it is modal)
  dialogModel = model;
  chosenName.clear();
  ULONG r = WinDlgBox(HWND_DESKTOP, getFrameWindow(), runScriptProc, NULLHANDLE, 11800, nullptr);
  dialogModel = nullptr;
  std::string name;
  name.swap(chosenName);
  // The dialog is gone before the script runs: a long run holds no dialog open.
  if (r == DID_OK) wbsupport::runNamedScript(model, name.c_str(), error);
}
