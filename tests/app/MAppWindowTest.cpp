// The application window on the headless host: its frame and menus, the File menu's last
// files, deferred destruction, the busy state, the error box, the Preferences dialog and
// the help library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MAppController.h"
#include "MAppWindow.h"
#include "TestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "model/MPassword.h"
#include "model/MVornModel.h"
#include "pm/hlp.h"
#include "pm/host.h"
#include "pm/prf.h"
#include "pm/win.h"
#include "pm/winctl.h"

namespace {

const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

// Modal dialogs are driven by steps run from a timer on a helper window: one step per tick,
// after the input of the step before was handled.  A dialog still up when the steps ran out
// is ended with kStuck, so a wrong expectation fails instead of hanging.
constexpr ULONG kStuck = 0xEEEE;
std::vector<std::function<void()>> g_steps;
size_t g_next = 0;

HWND activeDialog();

MRESULT feederProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    // A step runs only while a dialog is up (on a loaded machine a tick may come before).
    if (activeDialog() == NULLHANDLE) return nullptr;
    if (g_next < g_steps.size()) {
      auto f = g_steps[g_next++];
      f();
    } else if (HWND a = activeDialog(); a != NULLHANDLE) {
      WinDismissDlg(a, kStuck);
    }
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The dialog up: the active window, or (before the window system has activated it) the
// dialog found by its id among the desktop's windows.
HWND activeDialog() {
  HWND a = WinQueryActiveWindow(HWND_DESKTOP);
  if (a != NULLHANDLE && (theAppWindow == nullptr || a != theAppWindow->getFrameWindow())) return a;
  for (ULONG id : {12300u, 3040u, 10116u}) {
    HWND d = WinWindowFromID(HWND_DESKTOP, id);
    if (d != NULLHANDLE && WinIsWindowVisible(d)) return d;
  }
  return NULLHANDLE;
}

std::string dialogText(HWND dlg, ULONG id) {
  char buffer[2000] = "";
  WinQueryDlgItemText(dlg, id, sizeof buffer, buffer);
  return buffer;
}

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFontsPinned);
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
    hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    MGController::setupFuncs();
    int status = 0;
    controller = new MAppController(nullptr, status, hab, 1);
    controller->setUp();
    char arg0[] = "vorn2";
    args[0] = arg0;
    window = new MAppWindow(1, args);
    controller->setAppWindow(window);
    window->initApplication();
    ASSERT_TRUE(WinRegisterClass(hab, "AppFeeder", feederProc, 0, 0));
    feeder = WinCreateWindow(HWND_OBJECT, "AppFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    WinStartTimer(hab, feeder, 1, 20);
    g_steps.clear();
    g_next = 0;
  }
  void TearDown() override {
    WinStopTimer(hab, feeder, 1);
    WinDestroyWindow(feeder);
    // On a loaded machine the first files' timer (a quarter of a second after start-up) may
    // have opened the untitled workbook during a test: close it as the program's exit does.
    if (window->countChildWindows() > 0) {
      int handled = 0;
      window->close(window->getClientWindow(), handled);
      controller->waitForModels(10000);
    }
    window->cleanUp();
    controller->cleanUp();
    controller->setAppWindow(nullptr);
    delete window;
    delete controller;
    WinTerminate(hab);
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
  }
  void steps(std::vector<std::function<void()>> s) {
    g_steps = std::move(s);
    g_next = 0;
  }
  // The menu items of a submenu of the main menu, after WM_INITMENU: (id, text, disabled).
  struct Item {
    int id;
    std::string text;
    bool disabled;
  };
  std::vector<Item> openMenu(int menuId) {
    HWND bar = window->getMenuWindow();
    MENUITEM sub{};
    WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(menuId, TRUE), MPFROMP(&sub));
    HWND menu = sub.hwndSubMenu;
    WinSendMsg(window->getFrameWindow(), WM_INITMENU, MPFROMSHORT(menuId), MPFROMP(reinterpret_cast<void*>(static_cast<uintptr_t>(menu))));
    std::vector<Item> out;
    auto n = static_cast<int>(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)));
    for (int i = 0; i < n; ++i) {
      auto id = static_cast<int>(SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
      char text[300] = "";
      WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
      auto attr = static_cast<int>(
          SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, FALSE), MPFROMSHORT(MIA_DISABLED))));
      out.push_back({id, text, (attr & MIA_DISABLED) != 0});
    }
    return out;
  }
  HAB hab = NULLHANDLE;
  MAppController* controller = nullptr;
  MAppWindow* window = nullptr;
  HWND feeder = NULLHANDLE;
  char* args[2] = {nullptr, nullptr};
};

TEST_F(AppWindowTest, TheFrameCarriesTheMainMenuAndTheTitle) {
  HWND frame = window->getFrameWindow();
  ASSERT_NE(frame, NULLHANDLE);
  char title[100] = "";
  WinQueryWindowText(frame, sizeof title, title);
  EXPECT_STREQ(title, "Vorn");
  ASSERT_NE(window->getMenuWindow(), NULLHANDLE);
  EXPECT_EQ(controller->getAppFrameWindow(), frame);
  EXPECT_EQ(controller->getAppMenuWindow(), window->getMenuWindow());
  std::vector<int> tops;
  auto n = static_cast<int>(LONGFROMMR(WinSendMsg(window->getMenuWindow(), MM_QUERYITEMCOUNT, nullptr, nullptr)));
  for (int i = 0; i < n; ++i)
    tops.push_back(SHORT1FROMMR(WinSendMsg(window->getMenuWindow(), MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
  EXPECT_EQ(tops, (std::vector<int>{3584, 3648, 3872, 4224, 4384, 4352, 3840}));
}

TEST_F(AppWindowTest, TheFileMenuListsTheLastFilesAndTheCommandsFollowTheirRules) {
  window->addLastFile("/books/a.vrn");
  window->addLastFile("/books/b.vrn");
  std::vector<Item> items = openMenu(MENU_FILE);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2].id, CMD_LAST_FILE_FIRST);
  EXPECT_EQ(items[items.size() - 2].text, "~1 - /books/b.vrn");
  EXPECT_EQ(items.back().text, "~2 - /books/a.vrn");
  auto find = [&](int id) {
    for (const Item& i : items)
      if (i.id == id) return i;
    return Item{0, "", true};
  };
  EXPECT_FALSE(find(CMD_NEW).disabled);
  EXPECT_FALSE(find(CMD_EXIT).disabled);
  EXPECT_TRUE(find(CMD_REVERT).disabled) << "nothing to revert";
  // Opened again the list is rebuilt, not doubled.
  items = openMenu(MENU_FILE);
  int listed = 0;
  for (const Item& i : items) listed += i.id >= CMD_LAST_FILE_FIRST && i.id <= CMD_LAST_FILE_LAST;
  EXPECT_EQ(listed, 2);
  // While busy every command is off, the last files too.
  window->setBusyDepth(1);
  items = openMenu(MENU_FILE);
  for (const Item& i : items) {
    // Separators and submenus keep their state.
    if (!i.text.empty() && i.id != 3600) {
      EXPECT_TRUE(i.disabled) << i.text;
    }
  }
  window->setBusyDepth(0);
  // The tool windows that are not part of this build stay disabled.
  int state = 0;
  for (int id : {CMD_SELECTION_MANAGER, CMD_SELECTION_MANAGER_OLD, CMD_FORMULA_BUILDER, CMD_SCRIPT_RECORDER})
    EXPECT_EQ(window->canExecute(id, &state), 0) << id;
  EXPECT_EQ(window->canExecute(CMD_TILE_HORIZONTAL, &state), 0) << "no workbook window to tile";
}

TEST_F(AppWindowTest, DeferredWindowsAreDestroyedNewestFirstOnePerMessage) {
  HWND a = WinCreateWindow(HWND_OBJECT, "AppFeeder", "a", 0, 0, 0, 1, 1, 0, HWND_TOP, 2, nullptr, nullptr);
  HWND b = WinCreateWindow(HWND_OBJECT, "AppFeeder", "b", 0, 0, 0, 1, 1, 0, HWND_TOP, 3, nullptr, nullptr);
  controller->frameWindowClosed(a);
  controller->frameWindowClosed(b);
  EXPECT_EQ(window->getDeferredCount(), 2);
  EXPECT_TRUE(window->destroyOneDeferred());
  EXPECT_FALSE(WinIsWindow(hab, b)) << "the newest first";
  EXPECT_TRUE(WinIsWindow(hab, a));
  EXPECT_TRUE(window->destroyOneDeferred());
  EXPECT_FALSE(WinIsWindow(hab, a));
  EXPECT_FALSE(window->destroyOneDeferred());
  // More than the old fixed 128 wait: the stack grows.
  for (int i = 0; i < 200; ++i)
    window->deferDestroy(WinCreateWindow(HWND_OBJECT, "AppFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 4, nullptr, nullptr));
  EXPECT_EQ(window->getDeferredCount(), 200);
  while (window->destroyOneDeferred()) {
  }
}

TEST_F(AppWindowTest, CloseIsRefusedWhileBusyAndTheBusyPumpRestoresTheTitle) {
  int handled = 0;
  window->setBusyDepth(1);
  window->close(window->getClientWindow(), handled);
  EXPECT_EQ(handled, 1) << "the application does not close while busy";
  EXPECT_EQ(controller->isCommandBlocked(), 1);
  window->setBusyDepth(0);
  controller->pumpMessages();
  char title[100] = "";
  WinQueryWindowText(window->getFrameWindow(), sizeof title, title);
  EXPECT_STREQ(title, "Vorn is Working, please wait...");
  window->restorePendingTitle();
  WinQueryWindowText(window->getFrameWindow(), sizeof title, title);
  EXPECT_STREQ(title, "Vorn");
  // Nothing unsaved and no workbook windows: the close goes through to the frame.
  handled = 0;
  window->close(window->getClientWindow(), handled);
  EXPECT_EQ(handled, 0);
}

TEST_F(AppWindowTest, TheErrorBoxShowsTheMessageAndTheDetailAndIgnoresEsc) {
  std::string shown;
  bool stillUp = false;
  steps({[&] { shown = dialogText(activeDialog(), 3041); },
         [&] { vornTestTypeKey(0, VK_ESC, 0, 0); },
         [&] { stillUp = WinIsWindowVisible(activeDialog()) && activeDialog() != window->getFrameWindow(); },
         [&] { vornTestTypeKey(0, VK_NEWLINE, 0, 0); }});
  MException e;
  e._init();
  e.setError(MERR_INVALID_ACCESS, "/books/folder");
  controller->showError(&e);
  e._destroy();
  EXPECT_NE(shown.find("Attempt made to access an invalid file."), std::string::npos) << shown;
  EXPECT_NE(shown.find("/books/folder"), std::string::npos) << "the detail names the file: " << shown;
  EXPECT_TRUE(stillUp) << "Esc does not end the error box";
  // A holder without an error shows nothing.
  MException none;
  none._init();
  size_t before = g_next;
  controller->showError(&none);
  controller->showError(nullptr);
  EXPECT_EQ(g_next, before);
  none._destroy();
}

TEST_F(AppWindowTest, PreferencesOkStoresTheDialogsValues) {
  MAppSettings& s = window->getSettings();
  std::string zoomShown;
  steps({[&] {
           HWND d = activeDialog();
           zoomShown = dialogText(d, 12354);
           WinSendDlgItemMsg(d, 12306, SPBM_SETCURRENTVALUE, MPFROMLONG(50), nullptr);
           WinSendDlgItemMsg(d, 12346, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
           WinSetDlgItemText(d, 12342, "/books/start.vrn");
           WinSetDlgItemText(d, 12353, "2");
         },
         [&] { WinSendMsg(activeDialog(), WM_COMMAND, MPFROMSHORT(DID_OK), nullptr); }});
  int first = 0;
  window->command(CMD_PREFERENCES, first);
  EXPECT_EQ(zoomShown, "100%");
  EXPECT_EQ(s.defRow, 50);
  EXPECT_EQ(s.defEnt, 1);
  EXPECT_EQ(s.defFont.getSize(), 4) << "a size below 4 becomes 4";
  int rows = 0, cols = 0;
  controller->getDefaultLayerSize(&rows, &cols);
  EXPECT_EQ(rows, 50);
  EXPECT_EQ(controller->getDefaultEntryMode(), 1);
  char value[100] = "";
  PrfQueryProfileString(HINI_USERPROFILE, "Vorn2", "AUTOLOAD", nullptr, value, sizeof value);
  EXPECT_STREQ(value, "/books/start.vrn") << "written at once";
  // Cancel keeps everything.
  steps({[&] {
           WinSendDlgItemMsg(activeDialog(), 12306, SPBM_SETCURRENTVALUE, MPFROMLONG(70), nullptr);
         },
         [&] { WinSendMsg(activeDialog(), WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr); }});
  int handled = 0;
  window->command(CMD_PREFERENCES, handled);
  EXPECT_EQ(s.defRow, 50);
}

TEST(AppHelp, TheHelpLibraryIsReadAndHoldsEveryPanelTheProgramShows) {
  std::ifstream in(std::string(VORN_TEST_SOURCE_DIR) + "/../resources/app/Vorn2.hlp", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  std::string error;
  ASSERT_TRUE(vornHelpCheckLibrary(text.data(), static_cast<ULONG>(text.size()), &error)) << error;
  for (int id : {3844, 3846, 3847, 3848, 3849, 3850, 3852, 3853, 3854, 3855, 3856, 3857, 3858, 4482, 4514, 4515,
                 4545, 4609, 4610, 4673, 4705, 4742, 4769, 5921, 12503})
    EXPECT_NE(text.find(":panel " + std::to_string(id) + " "), std::string::npos) << id;
}

}  // namespace

namespace {

// The file password (10116): a new one is set only when both entries agree, the typed text
// does not stay in the field, a mismatch says so and asks again, Cancel changes nothing,
// and Delete removes the password and marks the workbook modified.
class PasswordTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    model = new MVornModel();
    model->setUp(controller);
    model->setModified(0);
  }
  void TearDown() override {
    model->cleanUp(controller);
    delete model;
    AppWindowTest::TearDown();
  }
  // A step that types the text into the dialog's entry and presses OK; it records what the
  // field held right after OK.
  std::function<void()> enter(const char* text) {
    return [this, text] {
      HWND d = activeDialog();
      WinSetDlgItemText(d, 12501, text);
      WinSendMsg(d, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
      leftInField.push_back(dialogText(d, 12501));
    };
  }
  std::function<void()> press(ULONG id) {
    return [this, id] {
      HWND d = activeDialog();
      pressedIn.push_back(WinQueryWindowUShort(d, QWS_ID));
      WinSendMsg(d, WM_COMMAND, MPFROMSHORT(id), nullptr);
    };
  }
  int change() {
    MException e;
    e._init();
    int r = window->changeFilePassword(model, &e);
    e._destroy();
    return r;
  }
  MVornModel* model = nullptr;
  std::vector<std::string> leftInField;
  std::vector<int> pressedIn;  // the id of each dialog a button was pressed in
};

TEST_F(PasswordTest, ANewPasswordIsSetOnlyWhenBothEntriesAgree) {
  steps({enter("Sesame"), enter("Sesame")});
  EXPECT_EQ(change(), 1);
  EXPECT_EQ(model->getPassword()->hasPassword(), 1);
  EXPECT_EQ(model->getPassword()->checkPassword("Sesame"), 1);
  EXPECT_EQ(model->getPassword()->getWord(), 1);
  EXPECT_EQ(model->isModified(), 1);
  EXPECT_EQ(leftInField, (std::vector<std::string>{"", ""})) << "the typed text is taken out of the field";

  // Entries that differ: the error box (3040), then the question again, and only the pair
  // that agrees is kept.
  model->setModified(0);
  pressedIn.clear();
  steps({enter("Open"), enter("Opne"), press(DID_OK), enter("Door"), enter("Door")});
  EXPECT_EQ(change(), 1);
  EXPECT_EQ(g_next, 5u);
  EXPECT_EQ(pressedIn, (std::vector<int>{3040})) << "the mismatch is told in the error box";
  EXPECT_EQ(model->getPassword()->checkPassword("Door"), 1);
  for (const char* no : {"Sesame", "Open", "Opne"}) EXPECT_EQ(model->getPassword()->checkPassword(no), 0) << no;
  EXPECT_EQ(model->isModified(), 1);
}

TEST_F(PasswordTest, DeleteRemovesThePasswordAndMarksTheWorkbookModified) {
  ASSERT_EQ(model->getPassword()->setPassword("Sesame"), 1);
  model->getPassword()->setWord(1);
  model->setModified(0);
  int deleteEnabled = -1;
  steps({[&] {
           deleteEnabled = WinIsWindowEnabled(WinWindowFromID(activeDialog(), 12504)) ? 1 : 0;
           WinPostMsg(activeDialog(), WM_COMMAND, MPFROMSHORT(12504), nullptr);
         },
         press(MBID_YES)});
  EXPECT_EQ(change(), 1);
  EXPECT_EQ(deleteEnabled, 1) << "Delete is offered when there is a password";
  EXPECT_EQ(model->getPassword()->hasPassword(), 0);
  EXPECT_EQ(model->getPassword()->getWord(), 0);
  EXPECT_EQ(model->isModified(), 1) << "removing the password is a change to save";
}

}  // namespace
