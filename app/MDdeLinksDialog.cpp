// Dynamic Data Exchange (12400): the editor of the workbook's DDE client links.  The list
// shows the model's links; choosing one fills the five fields; the four link buttons change
// the model at once (each with its own error holder) and refill the list.  OK (or Esc) only
// ends the dialog: there is nothing left to apply.
//
// The dialog is modal, so its state lives in one static record set before it opens.
#include <cstdio>
#include <string>
#include <vector>

#include "MAppWindow.h"
#include "MWorkbookWindow.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "base/MAddress.h"
#include "model/MDDEClientItem.h"
#include "model/MVornModel.h"

namespace {

enum {
  ID_LIST = 12411,
  ID_NAME = 12412,
  ID_APPLICATION = 12418,
  ID_TOPIC = 12403,
  ID_ITEM = 12404,
  ID_TARGET = 12419,
  ID_CREATE = 12413,
  ID_REVISE = 12414,
  ID_DELETE = 12416,
  ID_DELETE_ALL = 12417,
  ID_HELP = 12409,
};

// The longest line of the list, as the model's links are listed.
constexpr size_t kLineLength = 127;

struct LinkTexts {
  std::string name, application, topic, item, target;
};

struct DialogState {
  MVornModel* model = nullptr;
  MSelection selection;  // the window's selection when the dialog opened, for every request
  std::vector<LinkTexts> links;
  int edited = 0;
};

DialogState* state = nullptr;

std::string take(char* text) {
  std::string s = text ? text : "";
  if (text) MFree(text);
  return s;
}

std::string fieldText(HWND dialog, ULONG id) {
  HWND field = WinWindowFromID(dialog, id);
  if (!field) return std::string();
  LONG n = WinQueryWindowTextLength(field);
  std::vector<char> text(static_cast<size_t>(n) + 1, 0);
  WinQueryWindowText(field, n + 1, text.data());
  return std::string(text.data());
}

LinkTexts readFields(HWND dialog) {
  return LinkTexts{fieldText(dialog, ID_NAME), fieldText(dialog, ID_APPLICATION), fieldText(dialog, ID_TOPIC),
                   fieldText(dialog, ID_ITEM), fieldText(dialog, ID_TARGET)};
}

void setFields(HWND dialog, const LinkTexts& t) {
  WinSetDlgItemText(dialog, ID_NAME, t.name.c_str());
  WinSetDlgItemText(dialog, ID_APPLICATION, t.application.c_str());
  WinSetDlgItemText(dialog, ID_TOPIC, t.topic.c_str());
  WinSetDlgItemText(dialog, ID_ITEM, t.item.c_str());
  WinSetDlgItemText(dialog, ID_TARGET, t.target.c_str());
}

LONG selectedLine(HWND dialog) {
  return LONGFROMMR(WinSendDlgItemMsg(dialog, ID_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
}

// Refills the stored texts and the list from the model's links.
void fillList(HWND dialog) {
  state->links.clear();
  HWND list = WinWindowFromID(dialog, ID_LIST);
  WinEnableWindowUpdate(list, FALSE);
  WinSendMsg(list, LM_DELETEALL, 0, 0);
  int count = state->model ? state->model->getDDEItemCount() : 0;
  for (int i = 0; i < count; ++i) {
    MDDEClientItem* link = state->model->getDDEItem(i);
    if (!link) continue;
    LinkTexts t{take(link->getName()), take(link->getApplication()), take(link->getTopic()), take(link->getItem()),
                take(link->getTargetText())};
    std::string line = t.name + " (" + t.application + ", " + t.topic + ", " + t.item + ")";
    if (line.size() > kLineLength) line.resize(kLineLength);
    state->links.push_back(std::move(t));
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
  }
  WinEnableWindowUpdate(list, TRUE);  // and repaint it
}

void clearFields(HWND dialog) {
  setFields(dialog, LinkTexts{});
  state->edited = 0;
}

void setButtons(HWND dialog) {
  if (state->edited) {
    LinkTexts t = readFields(dialog);
    if (t.application.empty() || t.topic.empty() || t.item.empty() || t.target.empty()) state->edited = 0;
  }
  LONG lines = LONGFROMMR(WinSendDlgItemMsg(dialog, ID_LIST, LM_QUERYITEMCOUNT, 0, 0));
  bool selected = selectedLine(dialog) != LIT_NONE;
  WinEnableWindow(WinWindowFromID(dialog, ID_DELETE_ALL), lines > 0);
  WinEnableWindow(WinWindowFromID(dialog, ID_CREATE), state->edited != 0);
  WinEnableWindow(WinWindowFromID(dialog, ID_REVISE), selected);
  WinEnableWindow(WinWindowFromID(dialog, ID_DELETE), selected);
}

// Whether the text names a cell (the base is A1 of the first layer, as the model reads it).
bool isCellAddress(const std::string& text) {
  MAddress base(0, 0, 0), out;
  int length = 0;
  return state->model && state->model->parseAddress(text.c_str(), &base, &out, &length) != 0;
}

void addLink(const LinkTexts& t, MException* error) {
  state->model->addDDEItem(t.name.c_str(), t.application.c_str(), t.topic.c_str(), t.item.c_str(), t.target.c_str(),
                           0, &state->selection, error);
}

void createLink(HWND dialog, MException* error) {
  LinkTexts t = readFields(dialog);
  if (!isCellAddress(t.target)) {
    error->setError(MERR_DDE_TARGET, nullptr);
    return;
  }
  addLink(t, error);
}

// The new definition is checked and added before the old one goes: a target that names no
// cell, or a link the model refuses, leaves the old link as it was.
void reviseLink(HWND dialog, MException* error) {
  LONG line = selectedLine(dialog);
  if (line == LIT_NONE) return;
  LinkTexts t = readFields(dialog);
  if (!isCellAddress(t.target)) {
    error->setError(MERR_DDE_TARGET, nullptr);
    return;
  }
  int before = state->model->getDDEItemCount();
  addLink(t, error);
  if (error->getErrorCode() || state->model->getDDEItemCount() <= before) return;
  state->model->removeDDEItem(static_cast<int>(line), 0, &state->selection, error);
}

void deleteLink(HWND dialog, MException* error) {
  LONG line = selectedLine(dialog);
  if (line == LIT_NONE) return;
  state->model->removeDDEItem(static_cast<int>(line), 0, &state->selection, error);
}

void deleteAll(MException* error) {
  // A removal that changes nothing ends the run as an error would: it would never end.
  for (int count = state->model->getDDEItemCount(); count > 0 && !error->getErrorCode();) {
    state->model->removeDDEItem(0, 0, &state->selection, error);
    int now = state->model->getDDEItemCount();
    if (now >= count) break;
    count = now;
  }
}

void showError(MException* error) {
  if (!error->getErrorCode()) return;
  if (theAppWindow)
    theAppWindow->showError(error);
  else if (theController)
    theController->showError(error);
}

void linkCommand(HWND dialog, int id) {
  MLocalException error;
  switch (id) {
    case ID_CREATE:
      createLink(dialog, &error);
      break;
    case ID_REVISE:
      reviseLink(dialog, &error);
      break;
    case ID_DELETE:
      deleteLink(dialog, &error);
      break;
    default:
      deleteAll(&error);
      break;
  }
  fillList(dialog);
  clearFields(dialog);
  setButtons(dialog);
  showError(&error);
}

MRESULT linksProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!state) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_INITDLG:
      fillList(hwnd);
      setButtons(hwnd);
      WinSetFocus(HWND_DESKTOP, hwnd);
      return MRFROMLONG(TRUE);
    case WM_CONTROL: {
      int id = SHORT1FROMMP(mp1);
      int code = SHORT2FROMMP(mp1);
      switch (id) {
        case ID_NAME:
        case ID_APPLICATION:
        case ID_TOPIC:
        case ID_ITEM:
        case ID_TARGET:
          if (code == EN_CHANGE) {
            state->edited = 1;
            setButtons(hwnd);
          }
          return 0;
        case ID_LIST:
          if (code == LN_SELECT || code == LN_ENTER) {
            LONG line = selectedLine(hwnd);
            if (line != LIT_NONE && static_cast<size_t>(line) < state->links.size())
              setFields(hwnd, state->links[static_cast<size_t>(line)]);
            state->edited = 0;
            setButtons(hwnd);
          }
          return 0;
        default:
          return WinDefDlgProc(hwnd, msg, mp1, mp2);
      }
    }
    case WM_COMMAND: {
      int id = SHORT1FROMMP(mp1);
      switch (id) {
        case ID_CREATE:
        case ID_REVISE:
        case ID_DELETE:
        case ID_DELETE_ALL:
          linkCommand(hwnd, id);
          return 0;
        case ID_HELP:
          if (theAppWindow) theAppWindow->showHelpPanel(ID_HELP);
          return 0;
        default:
          return WinDefDlgProc(hwnd, msg, mp1, mp2);
      }
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void MWorkbookWindow::showDDELinksDialog() {
  if (!model || state) return;
  DialogState s;
  s.model = model;
  if (MSelection* current = getCurSelection()) s.selection = *current;
  state = &s;
  // Owned by the application frame, which it disables while it runs: the error box of a
  // link button belongs to that frame too, and closing it must not bring the frame up over
  // the dialog (keys would then go to the sheet behind it).
  HWND owner = theController ? theController->getAppFrameWindow() : NULLHANDLE;
  WinDlgBox(HWND_DESKTOP, owner ? owner : getFrameWindow(), linksProc, NULLHANDLE, 12400, nullptr);
  state = nullptr;
  s.selection.free();
}
