// The application window's arrangement of workbook windows, its menus, file drops and DDE
// initiation.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MAppController.h"
#include "MAppWindow.h"
#include "MAppWorkbooks.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "model/MVornModel.h"
#include "pm/drg.h"
#include "pm/win.h"
#include "views/MScriptText.h"

// ---- The arithmetic --------------------------------------------------------------------

namespace arrange {

// Finds the place of window n in the cascade. With height 600, width 800, client origin 0, dx 20
// and dy 24, k is trunc(600 / 72) = 8, so windows are 640 by 408 and there are 9 positions. Window
// 2 gets x 40 and y 600 - 408 - 48 = 144, which puts its top edge 48 below the client's top, since
// y grows upward in Presentation Manager.
MRect cascadeRect(int n, const MRect& client, int cxButton, int cxBorder, int cyButton, int cyBorder) {
  const int dx = cxButton / 2 + cxBorder;
  const int dy = cyButton + cyBorder;
  // The steps may use up about a third of the height, which keeps the windows at roughly two
  // thirds of it. A dy of zero or less gives k = 0 instead of a division by zero.
  int k = dy > 0 ? static_cast<int>(std::trunc(client.height / (3.0f * static_cast<float>(dy)))) : 0;
  if (k < 0) k = 0;
  float w = std::trunc(client.x + client.width - static_cast<float>(k * dx));
  float h = std::trunc(client.height - static_cast<float>(k * dy));
  // The remainder starts the cascade again at the first position. With k = 8, windows 0 and 9
  // share one place, and k + 1 is at least 1, so the remainder is defined.
  int m = n % (k + 1);
  MRect r;
  r.set(static_cast<float>(m * dx), client.y + client.height - h - static_cast<float>(m * dy), w, h);
  return r;
}

// Computes one window's place among n equal strips. The client rectangle must start at 0,0, as
// WinQueryWindowRect delivers it, because xRight and yTop are used as width and height.
Slot tileSlot(bool horizontal, int i, int n, const RECTL& client) {
  Slot r;
  // With nothing to divide by, the slot goes back just as it was constructed.
  if (n <= 0) return r;
  if (horizontal) {
    // One above the other, the first at the top.
    r.x = client.xLeft;
    r.cx = client.xRight;
    // Counts strips from the bottom because y grows upward. With yTop 600 and n = 3, window 0 gets
    // y = 2 * 600 / 3 = 400 and window 2 gets y = 0. Multiplying before dividing keeps the
    // rounding error from adding up over the strips.
    r.y = (n - (i + 1)) * client.yTop / n;
    // One unit less than the strip leaves a gap between neighbours: 600 / 3 - 1 = 199.
    r.cy = client.yTop / n - 1;
  } else {
    // Side by side, the first at the left.
    r.y = client.yBottom;
    r.cy = client.yTop;
    // With xRight 800 and n = 3 the windows start at 0, 266 and 533, each 265 wide.
    r.x = i * client.xRight / n;
    r.cx = client.xRight / n - 1;
  }
  return r;
}

// Returns the folder part of the title up to and including its last slash, so "/a/b/x.vrn" gives
// "/a/b/". A null title or one without a slash gives an empty prefix, which windowItemText() takes
// as nothing to strip.
std::string windowPrefix(const char* firstTitle) {
  if (firstTitle == nullptr) return std::string();
  const char* slash = std::strrchr(firstTitle, '/');
  if (slash == nullptr) return std::string();
  return std::string(firstTitle, static_cast<size_t>(slash - firstTitle + 1));
}

// Builds one entry of the window list. The tilde marks the digit after it as the menu mnemonic.
std::string windowItemText(int k, const char* title, const std::string& prefix) {
  std::string t = title != nullptr ? title : "";
  // A title from another folder does not begin with the prefix and keeps its full path.
  if (!prefix.empty() && t.compare(0, prefix.size(), prefix) == 0) t = t.substr(prefix.size());
  char number[16];
  // The tenth entry (k = 9) becomes "~0 - ", so the mnemonic stays a single digit.
  std::snprintf(number, sizeof number, "~%d - ", (k + 1) % 10);
  return number + t;
}

}  // namespace arrange

// ---- The window operations -------------------------------------------------------------

std::vector<HWND> MAppWindow::childWindows(bool viewsOnly) {
  // The handles come back in z-order, topmost first; cascade() and the window menu rely on that.
  // The list is a snapshot, so callers may close or reorder windows while walking it.
  std::vector<HWND> out;
  if (viewWindow == NULLHANDLE) return out;
  HENUM e = WinBeginEnumWindows(viewWindow);
  for (HWND w = WinGetNextWindow(e); w != NULLHANDLE; w = WinGetNextWindow(e))
    if (!viewsOnly || MWindow::isVornWindow(w)) out.push_back(w);
  // The enumeration handle is a system resource and has to be given back before the return.
  WinEndEnumWindows(e);
  return out;
}

// Counts minimized windows and children that are not workbook windows too. The limit on open
// windows is checked against this number.
int MAppWindow::countChildWindows() { return static_cast<int>(childWindows(false).size()); }

void MAppWindow::cascadeRect(int n, MRect* out) {
  MRect client;
  getClientWindowViewRect(&client);
  *out = arrange::cascadeRect(n, client, static_cast<int>(WinQuerySysValue(HWND_DESKTOP, SV_CXMINMAXBUTTON)),
                              static_cast<int>(WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER)),
                              static_cast<int>(WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON)),
                              static_cast<int>(WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER)));
}

// The count of existing children serves as the index of the next one, so this has to be called
// before the new window is created.
void MAppWindow::placeNewWindow(MRect* out) { cascadeRect(countChildWindows(), out); }

void MAppWindow::cascade() {
  std::vector<HWND> all = childWindows(false);
  std::vector<SWP> place;
  int i = 0;
  // From the bottom of the z-order up: the topmost ends in the last position.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // A minimized window keeps its place and uses up no cascade position, because i advances for
    // placed windows alone.
    if (MWindow::isWindowMinimized(*it)) continue;
    MRect r;
    cascadeRect(i++, &r);
    SWP s{};
    s.hwnd = *it;
    s.x = static_cast<LONG>(r.x);
    s.y = static_cast<LONG>(r.y);
    s.cx = static_cast<LONG>(r.width);
    s.cy = static_cast<LONG>(r.height);
    s.fl = SWP_SIZE | SWP_MOVE | SWP_SHOW;
    // A maximized window has to be restored as well, or it would stay marked as maximized at its
    // new size.
    if (MWindow::isWindowMaximized(*it)) s.fl |= SWP_RESTORE;
    place.push_back(s);
  }
  // All windows move in one call, which spares a separate repositioning for each.
  if (!place.empty()) WinSetMultWindowPos(theHAB, place.data(), static_cast<ULONG>(place.size()));
}

void MAppWindow::placeWindows(bool horizontal) {
  // The statement for the script is formatted from resource 9046 and recorded before a window
  // moves. Without the resource the tiling still goes ahead, unrecorded.
  char* format = theController != nullptr ? theController->getCharRes(9046) : nullptr;
  if (format != nullptr) {
    char* statement = formatStatement(format, horizontal ? "HORIZONTAL" : "VERTICAL");
    recordStatement(statement);
    MFree(statement);
  }
  MFree(format);
  std::vector<HWND> all = childWindows(false);
  int n = static_cast<int>(all.size());
  RECTL client{};
  WinQueryWindowRect(viewWindow, &client);
  std::vector<SWP> place;
  int i = 0;
  for (HWND w : all) {
    if (MWindow::isWindowMinimized(w)) continue;
    arrange::Slot r = arrange::tileSlot(horizontal, i++, n, client);
    SWP s{};
    s.hwnd = w;
    s.x = r.x;
    s.y = r.y;
    s.cx = r.cx;
    s.cy = r.cy;
    s.fl = SWP_SIZE | SWP_MOVE | SWP_SHOW;
    if (MWindow::isWindowMaximized(w)) s.fl |= SWP_RESTORE;
    place.push_back(s);
  }
  if (!place.empty()) WinSetMultWindowPos(theHAB, place.data(), static_cast<ULONG>(place.size()));
}

void MAppWindow::tileHorizontal() { placeWindows(true); }
void MAppWindow::tileVertical() { placeWindows(false); }

// ---- Menus -----------------------------------------------------------------------------

void MAppWindow::fillMenuItems(HWND menu, int blocked) {
  // Walks the items by position, turns each position into an id and sets the item's disabled state
  // by asking whoever owns that command.
  auto count = static_cast<int>(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)));
  for (int i = 0; i < count; ++i) {
    auto id = static_cast<int>(SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
    MENUITEM item{};
    // The FALSE in the second half of the id keeps the query to this menu and out of its submenus.
    if (!WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&item))) continue;
    if (item.hwndSubMenu != NULLHANDLE || (item.afStyle & MIS_SEPARATOR) != 0) continue;
    int enabled;
    // The add-in range is tested before the document range, in the same order as command() does
    // it, so that enabling and running an id follow the same path. Bit 0 of the add-in's answer
    // means enabled.
    if (id >= CMD_ADDIN_FIRST && id <= CMD_ADDIN_LAST)
      enabled = blocked == 0 && theController != nullptr ? theController->doAddInMenuFunction(id, 1) & 1 : 0;
    else if (id >= CMD_FIRST_DOCUMENT)
      enabled = busyDepth == 0 && activeWindow != nullptr ? isCommandAvailable(id) : 0;
    else {
      int state = 0;
      enabled = canExecute(id, &state);
    }
    // The first half of the last parameter is the mask and the second the new value, so other
    // attributes such as a check mark stay as they are.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, FALSE), MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
  }
}

MRESULT MAppWindow::winInitMenu(HWND, ULONG, MPARAM mp1, MPARAM mp2, int& handled) {
  int id = SHORT1FROMMP(mp1);
  HWND menu = static_cast<HWND>(reinterpret_cast<uintptr_t>(mp2));
  if (id < 0 || id > 32768 || menu == NULLHANDLE) return nullptr;
  handled = 1;
  fillMenuItems(menu, busyDepth);
  // The file and window entries inserted below come after fillMenuItems() has run, so they need
  // their disabled state worked out here.
  const int blocked = busyDepth != 0 || isEditing() != 0 ? MIA_DISABLED : 0;
  if (id == MENU_FILE) {
    // The entries of the previous opening are removed first; otherwise the list would grow each
    // time the menu opens.
    for (int c = CMD_LAST_FILE_FIRST; c <= CMD_LAST_FILE_LAST; ++c)
      WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(c, FALSE), nullptr);
    for (int i = 0; i < MAppSettings::LAST_FILES; ++i) {
      const char* f = getLastFile(i);
      // An empty slot is skipped but its number is not reused: if slot 1 is empty, the entries
      // read 1 and 3. The id therefore still leads command() back to the right slot.
      if (f == nullptr || f[0] == 0) continue;
      std::string text = "~" + std::to_string(i + 1) + " - " + f;
      MENUITEM item{};
      item.iPosition = MIT_END;
      item.afStyle = MIS_TEXT;
      item.afAttribute = static_cast<USHORT>(blocked);
      item.id = static_cast<USHORT>(CMD_LAST_FILE_FIRST + i);
      WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text.c_str()));
    }
  } else if (id == MENU_WINDOW) {
    for (int c = CMD_WINDOW_FIRST; c <= CMD_WINDOW_LAST; ++c)
      WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(c, FALSE), nullptr);
    // The id stores just a position in this z-order. command() lists the windows again and takes
    // the one at the same position.
    std::vector<HWND> views = childWindows(true);
    std::string prefix;
    for (size_t k = 0; k < views.size() && k < 10; ++k) {
      char title[1001] = "";
      // The text is read from the title bar control where there is one, otherwise from the frame
      // itself.
      HWND bar = WinWindowFromID(views[k], FID_TITLEBAR);
      WinQueryWindowText(bar != NULLHANDLE ? bar : views[k], sizeof title, title);
      // The topmost window's folder is the one left out of the entries.
      if (k == 0) prefix = arrange::windowPrefix(title);
      std::string text = arrange::windowItemText(static_cast<int>(k), title, prefix);
      MENUITEM item{};
      item.iPosition = MIT_END;
      item.afStyle = MIS_TEXT;
      item.afAttribute = static_cast<USHORT>(blocked);
      item.id = static_cast<USHORT>(CMD_WINDOW_FIRST + static_cast<int>(k));
      WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text.c_str()));
    }
  }
  return nullptr;
}

// ---- Drops -----------------------------------------------------------------------------

MRESULT MAppWindow::winDragOver(HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  auto* info = static_cast<PDRAGINFO>(PVOIDFROMMP(mp1));
  // Access to the drag structure has to be gained before it is used. After a failure there is
  // nothing to free, so the refusal returns at once.
  if (info == nullptr || !DrgAccessDraginfo(info)) return MRFROM2SHORT(DOR_NEVERDROP, 0);
  DrgFreeDraginfo(info);
  // The items are not examined here; whether a file can be opened is decided in winDrop().
  return MRFROM2SHORT(DOR_DROP, DO_COPY);
}

MRESULT MAppWindow::winDrop(HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  auto* info = static_cast<PDRAGINFO>(PVOIDFROMMP(mp1));
  if (info == nullptr || !DrgAccessDraginfo(info)) return nullptr;
  MException error;
  error._init();
  ULONG n = DrgQueryDragitemCount(info);
  // Opens the items in order with one shared error and stops at the first that fails, so one
  // message is shown for the drop.
  for (ULONG i = 0; i < n; ++i) {
    PDRAGITEM item = DrgQueryDragitemPtr(info, i);
    if (item == nullptr) continue;
    ULONG cl = DrgQueryStrNameLen(item->hstrContainerName);
    ULONG sl = DrgQueryStrNameLen(item->hstrSourceName);
    // The queried lengths leave out the terminating zero. The extra byte makes room for it, and
    // the resize below cuts it off again so that the two parts join without a zero between them.
    std::string container(cl + 1, '\0'), source(sl + 1, '\0');
    DrgQueryStrName(item->hstrContainerName, cl + 1, container.data());
    DrgQueryStrName(item->hstrSourceName, sl + 1, source.data());
    container.resize(cl);
    source.resize(sl);
    std::string full = container + source;
    MVornModel* m = nullptr;
    if ((item->fsControl & DC_VORNFOREIGNNAME) != 0) {
      // The names came as UTF-8 that code page 850 cannot hold: refused, never guessed.
      std::string shown;
      for (unsigned char c : full) shown += c < 0x80 ? static_cast<char>(c) : '?';
      error.setError(MERR_FILENAME_RANGE, shown.c_str());
    } else {
      m = openWorkbook(full.c_str(), &error, 0);
    }
    if (m == nullptr) {
      // openWorkbook() can return null and leave the error clear, and showError() of the
      // controller ignores an error with code zero.
      if (error.getErrorCode() == 0) error.setError(MERR_INVALID_ACCESS, full.c_str());
      if (theController != nullptr) theController->showError(&error);
      break;
    }
  }
  error._destroy();
  DrgFreeDraginfo(info);
  return nullptr;
}

// ---- DDE initiation --------------------------------------------------------------------

// A partner asking for a workbook by its file name gets it opened; a partner asking who
// serves what hears of every workbook window.  The conversations themselves belong to the
// DDE server of the workbook windows, which this build does not hold yet: a request for a
// file opens it and answers nothing.
MRESULT MAppWindow::winDDEInitiate(HWND, ULONG, MPARAM mp1, MPARAM mp2, int& handled) {
  handled = 1;
  HWND partner = static_cast<HWND>(reinterpret_cast<uintptr_t>(mp1));
  auto* init = static_cast<PDDEINIT>(PVOIDFROMMP(mp2));
  if (init == nullptr) return nullptr;
  const char* app = init->pszAppName != nullptr ? init->pszAppName : "";
  const char* topic = init->pszTopic != nullptr ? init->pszTopic : "";
  if (strcasecmp(app, "Vorn2") == 0) {
    MException error;
    error._init();
    // The last argument keeps a workbook that is already open from being activated by a partner's
    // request.
    MVornModel* m = openWorkbook(topic, &error, 1);
    MRESULT r = nullptr;
    if (m == nullptr) {
      showError(&error);
    } else {
      HWND frame = appworkbooks::frameShowing(this, m);
      MWorkbookWindow* w = frame != NULLHANDLE ? workbookWindowOf(frame) : nullptr;
      // The answer is given through the window now showing the model; without such a frame the
      // result stays null.
      if (w != nullptr) r = appworkbooks::respondToInitiate(w, partner, mp2);
    }
    error._destroy();
    return r;
  }
  // Empty application and topic names are the DDE wildcard. Each workbook window with a model
  // responds for itself, so a model shown in two windows is announced twice.
  if (app[0] == 0 && topic[0] == 0) {
    for (HWND f : childWindows(true)) {
      MWorkbookWindow* w = workbookWindowOf(f);
      MVornModel* m = w != nullptr ? appworkbooks::modelOf(w) : nullptr;
      if (m == nullptr) continue;
      // getFileName() hands over a string that the caller frees, here after the response has gone
      // out.
      char* name = m->getFileName();
      CONVCONTEXT context{};
      context.cb = sizeof context;
      context.idCountry = 1;
      context.usCodepage = WinQueryCp(messageQueue);
      WinDdeRespond(partner, f, "Vorn2", name != nullptr ? name : "", &context);
      MFree(name);
    }
    return MRFROMLONG(1);
  }
  return nullptr;
}
