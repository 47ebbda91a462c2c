// The views' test host: a standard window (resource id -1) whose client holds an edit line
// above a workbook view on a new workbook, under a controller that overrides only the front
// end's hooks.  It is what the front end's workbook window, entry bar and controller fill in
// later; the views tests drive it under Xvfb (or headless) through a line protocol.
//
//   vorn_test_views_host [INCELLEDIT DEFENT DEFZOOM]
//
// Out: "READY" once the window is painted; "SCRIPT text" for each recorded statement;
// "ERROR code" for each error shown; replies to the commands below.
// In (one command a line):
//   dump               "STATE anchor R C current R C layer L scale S vpos P hpos Q size W H"
//   set R C TEXT       the cell's text, entered from another thread; "SET R C" once done
//   rows N             the first layer made N rows long; "ROWS error" after it (0: done)
//   command ID         WM_COMMAND ID to the workbook view; "COMMAND ID" after it
//   size W H           the workbook view resized to W x H; "SIZE W H" after it
//   menu               the cell popup menu's items: "MENU id 1|0" (enabled) each, "MENUEND"
//   edit               "EDIT text" of the edit line's string, or "EDIT" without one
//   where              "WHERE name x y cx cy" of sheet, hscroll, vscroll and edit, in the
//                      top-level window's coordinates with y down (as X and xdotool count)
//   quit               ends the program
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"
#include "pm/win.h"
#include "views/MEditString.h"
#include "views/MEditView.h"
#include "views/MScrollView.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"
#include "views/MWindow.h"

namespace {

constexpr ULONG WM_HOST_LINE = WM_USER + 100;  // mp1: a heap copy of one input line

int g_inCellEdit = 1;
int g_defaultEntry = 0;
float g_defaultZoom = 1.0f;

void say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

class HostWindow;
HostWindow* g_window = nullptr;

class HostController : public MGController {
 public:
  using MGController::MGController;
  MEditView* editView = nullptr;
  int handleKey(int, int) override { return 0; }
  void updateFormulaView() override {
    if (editView != nullptr) editView->update();
  }
  void updateStatusView() override {}
  void setFormulaView(const char*) override {
    if (editView != nullptr) editView->update();
  }
  void resizeFormulaView() override {}
  void removeEdit() override {
    if (editView != nullptr) {
      editView->setEditString(nullptr);
      editView->update();
    }
  }
  MView* getEditView() override { return editView; }
  void startEntryBarEdit(void* edit) override {
    if (editView != nullptr) {
      editView->setEditString(static_cast<MEditString*>(edit));
      editView->update();
    }
  }
  int getInCellEdit() override { return g_inCellEdit; }
  int getDefaultEntryMode() override { return g_defaultEntry; }
  void getDefaultZoom(float* zoom) override { *zoom = g_defaultZoom; }
  void recordScript(const char* statement) override { say(std::string("SCRIPT ") + (statement ? statement : "")); }
  void showError(MException* e) override {
    if (e != nullptr && e->getErrorCode() != 0) say("ERROR " + std::to_string(e->getErrorCode()));
  }
  int isAppActive() override { return 1; }
  POINTL getDropPoint() override { return POINTL{0, 0}; }
  int isCommandBlocked() override { return 0; }
};

class HostWindow : public MWindow {
 public:
  MVornModel* model = nullptr;
  MEditView* edit = nullptr;
  MVornView* book = nullptr;
  bool painted = false;

  void layout() {
    MRect r{};
    getViewRect(&r);
    MRect e{0, r.height - 24 < 0 ? 0 : r.height - 24, r.width, 24};
    if (edit != nullptr) edit->setViewPos(&e);
    MRect b{0, 0, r.width, r.height - 24 < 0 ? 0 : r.height - 24};
    if (book != nullptr) book->setViewPos(&b);
  }
  int size(int, int, int, int, int&) override {
    layout();
    return 0;
  }
  int close(ULONG, int& handled) override {
    handled = 1;
    WinPostMsg(getClientWindow(), WM_QUIT, nullptr, nullptr);
    return 0;
  }
  MRESULT winOther(HWND, ULONG msg, MPARAM mp1, MPARAM, int& handled) override {
    if (msg != WM_HOST_LINE) return nullptr;
    handled = 1;
    char* line = static_cast<char*>(mp1);
    run(line);
    std::free(line);
    return nullptr;
  }
  int usesDrawSelf() override { return 1; }
  int drawSelf(MDraw*, const MRect*) override {
    if (!painted) {
      painted = true;
      say("READY");
    }
    return 1;
  }

  void run(const char* line) {
    char word[32] = {0};
    std::sscanf(line, "%31s", word);
    std::string w = word;
    MSheetView* sheet = book != nullptr ? book->getSheetView() : nullptr;
    if (w == "dump" && sheet != nullptr) {
      const MAddress* a = sheet->getAnchorAdPtr();
      const MAddress* c = sheet->getCurAdPtr();
      SWP swp{};
      WinQueryWindowPos(book->getView(), &swp);
      char out[256];
      std::snprintf(out, sizeof out, "STATE anchor %d %d current %d %d layer %d scale %g vpos %d hpos %d size %ld %ld",
                    a->getRow(), a->getCol(), c->getRow(), c->getCol(), sheet->getCurLayer(),
                    static_cast<double>(sheet->getViewScale()), book->getVertScroller()->getPosition(),
                    book->getHorzScroller()->getPosition(), static_cast<long>(swp.cx), static_cast<long>(swp.cy));
      say(out);
    } else if (w == "set") {
      int row = 0, col = 0, n = 0;
      if (std::sscanf(line, "set %d %d %n", &row, &col, &n) >= 2) {
        std::string text = line + n;
        MVornModel* m = model;
        MSelection sel;
        sel.init();
        // A change from another thread: the display interest brings it to the window.
        std::thread t([m, row, col, text] {
          MAddress at(row, col, 0);
          MException e;
          e._init();
          m->setCellText(&at, text.c_str(), 0, 0, &e, nullptr);
          e._destroy();
        });
        t.join();
        sel.free();
        say("SET " + std::to_string(row) + " " + std::to_string(col));
      }
    } else if (w == "rows" && sheet != nullptr) {
      // The layer made that many rows long (as a file with far rows would make it).
      int rows = 0;
      std::sscanf(line, "rows %d", &rows);
      int r = 0, c = 0;
      model->getLayerSize(0, &r, &c);
      MException e;
      e._init();
      model->setLayerSize(0, rows, c, 0, sheet->getCurSelection(), &e);
      say("ROWS " + std::to_string(e.getErrorCode()));
      e._destroy();
    } else if (w == "command") {
      int id = 0;
      std::sscanf(line, "command %d", &id);
      WinSendMsg(book->getView(), WM_COMMAND, MPFROMSHORT(id), nullptr);
      say("COMMAND " + std::to_string(id));
    } else if (w == "size") {
      int cx = 0, cy = 0;
      std::sscanf(line, "size %d %d", &cx, &cy);
      WinSetWindowPos(book->getView(), HWND_TOP, 0, 0, cx, cy, SWP_SIZE);
      WinUpdateWindow(getClientWindow());
      say("SIZE " + std::to_string(cx) + " " + std::to_string(cy));
    } else if (w == "menu" && sheet != nullptr) {
      HWND menu = sheet->getPopupMenu(0);
      int count = static_cast<int>(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)));
      for (int pos = 0; pos < count; ++pos) {
        int id = static_cast<short>(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(pos), nullptr)));
        MENUITEM item{};
        if (id == MIT_ERROR || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&item))) continue;
        if ((item.afStyle & (MIS_SUBMENU | MIS_SEPARATOR)) != 0) continue;
        ULONG attr = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED)));
        say("MENU " + std::to_string(id) + ((attr & MIA_DISABLED) != 0 ? " 0" : " 1"));
      }
      say("MENUEND");
    } else if (w == "edit") {
      MEditString* s = edit != nullptr ? edit->getEditString() : nullptr;
      say(s != nullptr ? std::string("EDIT ") + s->getText() : std::string("EDIT"));
    } else if (w == "where") {
      SWP top{};
      WinQueryWindowPos(getFrameWindow(), &top);
      struct Named {
        const char* name;
        MView* view;
      };
      const Named parts[] = {{"sheet", sheet}, {"hscroll", book->getHorzScroller()},
                             {"vscroll", book->getVertScroller()}, {"edit", edit}};
      for (const Named& n : parts) {
        SWP swp{};
        WinQueryWindowPos(n.view->getView(), &swp);
        POINTL p{0, 0};
        WinMapWindowPoints(n.view->getView(), getFrameWindow(), &p, 1);
        long yDown = static_cast<long>(top.cy) - (p.y + swp.cy);
        char out[160];
        std::snprintf(out, sizeof out, "WHERE %s %ld %ld %ld %ld", n.name, static_cast<long>(p.x), yDown,
                      static_cast<long>(swp.cx), static_cast<long>(swp.cy));
        say(out);
      }
    } else if (w == "quit") {
      WinPostMsg(getClientWindow(), WM_QUIT, nullptr, nullptr);
    }
  }
};

void readInput(HWND target) {
  char buf[4096];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    char* copy = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(copy, buf, n + 1);
    if (!WinPostMsg(target, WM_HOST_LINE, MPFROMP(copy), nullptr)) {
      std::free(copy);
      return;
    }
  }
  WinPostMsg(target, WM_QUIT, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) {
    g_inCellEdit = std::atoi(argv[1]);
    g_defaultEntry = std::atoi(argv[2]);
    g_defaultZoom = static_cast<float>(std::atof(argv[3])) / 10000.0f;
  }
  MGController::setupFuncs();
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (hab == NULLHANDLE || hmq == NULLHANDLE) return 2;
  int status = 0;
  auto* controller = new HostController("views-host", status, hab, 1);
  controller->setUp();

  auto* model = new MVornModel();
  model->setUp(controller);

  auto* window = new HostWindow;
  g_window = window;
  window->model = model;
  HWND frame = window->createWindow(HWND_DESKTOP, const_cast<char*>("Vorn Views Host"), 0, 0, 0, 0, 0, 0, 0, -1);
  MRect where{40, 40, 560, 400};
  window->setWindowPosition(&where, 1, 1, 0);
  window->edit = new MEditView(window, 0, 0);
  MRect tmp{0, 0, 10, 10};
  window->edit->setUp(&tmp, 0, 0);
  controller->editView = window->edit;
  window->book = new MVornView(window, model);
  window->book->setUp(&tmp, 0, 0);
  window->layout();
  WinInvalidateRect(window->getClientWindow(), nullptr, TRUE);

  std::thread input(readInput, window->getClientWindow());
  input.detach();

  QMSG q;
  while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);

  controller->editView = nullptr;
  WinDestroyWindow(frame);  // ends the window object, the views and, with the last interest, the model
  controller->cleanUp();
  delete controller;
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  std::_Exit(0);
}
