// Menus as windows of class "#4": menu bars (MS_ACTIONBAR), title-bar buttons
// (MS_TITLEBUTTON) and popup menus, with the MM_* messages, WM_INITMENU, WM_MENUSELECT,
// WM_MENUEND and WM_COMMAND (WM_SYSCOMMAND for MIS_SYSCOMMAND items) to the owner, and
// WinPopupMenu.
//
// While a popup is open it holds the mouse capture, so a click anywhere reaches it: a click
// outside every open menu closes them all.

#include "WinInternal.h"

#include <algorithm>
#include <cstring>

namespace vorn::wm {

namespace {

// Lays out, paints and runs menus, and turns a chosen item into a message to the owner. Most
// functions copy a menu into a MenuSnapshot under State::mu, then measure, hit-test, draw or send
// messages from the copy with the mutex free. Open popups form a chain, with openSub pointing down
// and parentMenu pointing up, and owner messages for a choice go to the owner of the menu at the
// top. openSubmenu and showPopupAt build the chain and give the newest popup the capture; closeSub
// takes down one branch, and dismissMenus takes down everything and restores the focus. menuProc
// dispatches input and the MM_* messages to these helpers, and the Win* functions at the end
// create, load and pop up menus.
constexpr LONG kPopupItemHeight = 20;
constexpr LONG kSeparatorHeight = 8;
constexpr LONG kBarPadding = 8;

// Splits an item's text at the first tab into label and accelerator text and drops each '~' from
// the label. "~Open\tCtrl+O" gives "Open" and, when accel is not null, "Ctrl+O". Without a tab the
// accelerator text is empty.
std::string displayText(const std::string& t, std::string* accel) {
  std::string out;
  size_t tab = t.find('\t');
  std::string main = tab == std::string::npos ? t : t.substr(0, tab);
  if (accel) *accel = tab == std::string::npos ? "" : t.substr(tab + 1);
  for (char c : main)
    if (c != '~') out += c;
  return out;
}

// A copy of what is needed to measure, draw and act on a menu without the mutex. It does not
// follow later changes, so an index taken from it has to be checked again before it is used on the
// live items.
struct MenuSnapshot {
  std::vector<MenuItemData> items;
  bool bar = false;
  bool titleButtons = false;
  int hilite = -1;
  LONG cx = 0, cy = 0;
  HWND owner = 0;
  USHORT id = 0;
  HWND parentMenu = 0;
  ULONG popupFlags = 0;
  bool tracking = false;
};

// Takes State::mu itself, so the caller must not hold it. Returns false, leaving out untouched,
// when the window is gone or is not a menu.
bool snapshot(HWND hwnd, MenuSnapshot* out) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w || !w->menu) return false;
  out->items = w->menu->items;
  out->bar = w->menu->bar;
  out->titleButtons = (w->style & MS_TITLEBUTTON) != 0;
  out->hilite = w->menu->hilite;
  out->cx = w->cx;
  out->cy = w->cy;
  out->owner = w->owner;
  out->id = w->id;
  out->parentMenu = w->menu->parentMenu;
  out->popupFlags = w->menu->popupFlags;
  out->tracking = w->menu->tracking;
  return true;
}

// Locks State::mu itself, so despite its name it must be called without the mutex, which is not
// recursive.
bool isMenuWindowLocked(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  return w && w->menu;
}

// Item rectangles in the menu's own coordinates.
std::vector<RECTL> layout(const MenuSnapshot& m) {
  std::vector<RECTL> r;
  if (m.titleButtons) {
    // Counting at least one item keeps the division below from dividing by zero in an empty menu.
    LONG n = std::max<LONG>(static_cast<LONG>(m.items.size()), 1);
    // All buttons get the same whole width. With cx 50 and three items each is 16 wide, and the
    // last 2 pels at the right belong to no item.
    LONG w = m.cx / n;
    for (size_t i = 0; i < m.items.size(); ++i)
      r.push_back(RECTL{static_cast<LONG>(i) * w, 0, static_cast<LONG>(i + 1) * w, m.cy});
    return r;
  }
  if (m.bar) {
    LONG x = 2;
    for (const MenuItemData& it : m.items) {
      // The width follows the label without its '~', plus padding on both sides: a label of 30
      // pels gives an item 46 wide.
      LONG w = uiTextWidth(displayText(it.text, nullptr)) + 2 * kBarPadding;
      r.push_back(RECTL{x, 0, x + w, m.cy});
      x += w;
    }
    return r;
  }
  // The y axis points up, so the first item starts at the top, just inside the one-pel frame, and
  // y goes down from there. In a popup 70 high holding item, item, separator, item, the rectangles
  // span 49 to 69, 29 to 49, 21 to 29 and 1 to 21.
  LONG y = m.cy - 1;
  for (const MenuItemData& it : m.items) {
    LONG h = (it.style & MIS_SEPARATOR) ? kSeparatorHeight : kPopupItemHeight;
    r.push_back(RECTL{1, y - h, m.cx - 1, y});
    y -= h;
  }
  return r;
}

// Computes the outer size from the items alone; cx and cy of the snapshot play no part. The height
// starts at 2 for the frame's top and bottom pel and must add the same item heights that layout()
// subtracts: three items and a separator give 2 + 60 + 8 = 70.
SIZEL popupSize(const MenuSnapshot& m) {
  LONG wMain = 0, wAccel = 0;
  LONG h = 2;
  for (const MenuItemData& it : m.items) {
    std::string accel;
    std::string t = displayText(it.text, &accel);
    wMain = std::max(wMain, uiTextWidth(t));
    wAccel = std::max(wAccel, uiTextWidth(accel));
    h += (it.style & MIS_SEPARATOR) ? kSeparatorHeight : kPopupItemHeight;
  }
  // Label and accelerator text are separate columns, so the widest of each counts even when they
  // belong to different items. The 48 covers the 20 pels paintMenu leaves before the label, the 8
  // after the accelerator and the gap between them.
  LONG w = wMain + wAccel + 48;
  return SIZEL{std::max<LONG>(w, 60), h};
}

// Returns the index of the item under p (menu coordinates), or -1. Left and bottom edges belong to
// an item and right and top edges do not, so a point on a shared edge hits just one item.
// Separators and disabled items are hit too; callers sort them out.
int hitItem(const MenuSnapshot& m, POINTL p) {
  std::vector<RECTL> r = layout(m);
  for (size_t i = 0; i < r.size(); ++i)
    if (p.x >= r[i].xLeft && p.x < r[i].xRight && p.y >= r[i].yBottom && p.y < r[i].yTop)
      return static_cast<int>(i);
  return -1;
}

// Finds the item with the id in the menu (and, with search, its submenus); returns the menu
// holding it and its position.
bool findItemLocked(HWND menu, USHORT id, bool search, HWND* holder, int* pos, int depth = 0) {
  Window* w = lookupLocked(menu);
  // The depth limit ends the search even if submenu handles were to form a loop.
  if (!w || !w->menu || depth > 16) return false;
  // The menu's own items are all tried before any submenu, so with duplicate ids the one at this
  // level wins. On failure holder and pos stay unset, and callers must not read them.
  for (size_t i = 0; i < w->menu->items.size(); ++i) {
    if (w->menu->items[i].id == id) {
      *holder = menu;
      *pos = static_cast<int>(i);
      return true;
    }
  }
  if (!search) return false;
  for (const MenuItemData& it : w->menu->items)
    if (it.sub && findItemLocked(it.sub, id, true, holder, pos, depth + 1)) return true;
  return false;
}

// The pointer goes into the live item vector: it is good only while State::mu stays held and no
// item is inserted or erased.
MenuItemData* itemLocked(HWND holder, int pos) {
  Window* w = lookupLocked(holder);
  if (!w || !w->menu || pos < 0 || pos >= static_cast<int>(w->menu->items.size())) return nullptr;
  return &w->menu->items[pos];
}

void paintMenu(HWND hwnd) {
  MenuSnapshot m;
  RECTL b;
  // Painting starts before the snapshot is taken, so the early return below still has to end it.
  HPS hps = WinBeginPaint(hwnd, 0, &b);
  if (!hps) return;
  if (!snapshot(hwnd, &m)) {
    WinEndPaint(hps);
    return;
  }
  auto clr = [](LONG c) { return WinQuerySysColor(HWND_DESKTOP, c, 0); };
  uiPrepare(hps);
  uiFill(hps, RECTL{0, 0, m.cx, m.cy}, clr(SYSCLR_MENU));
  std::vector<RECTL> rects = layout(m);
  LONG ascent = uiTextAscent();
  for (size_t i = 0; i < m.items.size(); ++i) {
    const MenuItemData& it = m.items[i];
    const RECTL& r = rects[i];
    LONG h = r.yTop - r.yBottom, midY = r.yBottom + h / 2;
    if (it.style & MIS_SEPARATOR) {
      uiFill(hps, RECTL{r.xLeft + 2, midY, r.xRight - 2, midY + 1}, clr(SYSCLR_BUTTONDARK));
      continue;
    }
    // An item shows as highlighted either because it is the menu's current one or because its own
    // MIA_HILITED attribute is set.
    bool hil = static_cast<int>(i) == m.hilite || (it.attr & MIA_HILITED);
    bool dis = (it.attr & MIA_DISABLED) != 0;
    if (m.titleButtons) {
      RECTL in{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1};
      uiFill(hps, in, clr(SYSCLR_BUTTONMIDDLE));
      uiFrame(hps, in, clr(SYSCLR_BUTTONDARK));
    } else if (hil) {
      uiFill(hps, r, clr(SYSCLR_MENUHILITEBGND));
    }
    LONG fg = clr(dis ? SYSCLR_MENUDISABLEDTEXT
                      : (hil && !m.titleButtons) ? SYSCLR_MENUHILITE : SYSCLR_MENUTEXT);
    std::string accel;
    std::string text = displayText(it.text, &accel);
    // Centres the capitals on the item's middle. An item from 1 to 21 has midY 11; with an ascent
    // of 12 the baseline is 11 - 6 + 1 = 6.
    LONG baseline = midY - ascent / 2 + 1;
    // The system-menu button of a frame with an icon shows the icon.
    if (m.titleButtons && it.id == SC_SYSMENU) {
      // This sends a message to the parent window in the middle of painting, which is possible
      // because the items come from the snapshot and the mutex is not held. Without an icon the
      // button falls through to its text.
      HPOINTER icon = LONGFROMMR(WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), WM_QUERYICON, 0, 0));
      if (icon) {
        drawIcon(hps, icon, RECTL{r.xLeft + 2, r.yBottom + 2, r.xRight - 2, r.yTop - 2});
        continue;
      }
    }
    if (m.bar || m.titleButtons) {
      LONG tw = uiTextWidth(text);
      uiText(hps, r.xLeft + (r.xRight - r.xLeft - tw) / 2, baseline, text, fg);
    } else {
      uiText(hps, r.xLeft + 20, baseline, text, fg);
      if (!accel.empty()) uiText(hps, r.xRight - 8 - uiTextWidth(accel), baseline, accel, fg);
      if (it.attr & MIA_CHECKED) {
        uiLine(hps, POINTL{r.xLeft + 5, midY}, POINTL{r.xLeft + 9, midY - 4}, fg);
        uiLine(hps, POINTL{r.xLeft + 9, midY - 4}, POINTL{r.xLeft + 15, midY + 5}, fg);
      }
      if (it.style & MIS_SUBMENU) {
        uiLine(hps, POINTL{r.xRight - 10, midY + 4}, POINTL{r.xRight - 5, midY}, fg);
        uiLine(hps, POINTL{r.xRight - 5, midY}, POINTL{r.xRight - 10, midY - 4}, fg);
      }
    }
  }
  if (!m.bar && !m.titleButtons) uiFrame(hps, RECTL{0, 0, m.cx, m.cy}, clr(SYSCLR_BUTTONDARK));
  WinEndPaint(hps);
}

// The top of the chain of open menus this one belongs to, and the owner of that chain.
HWND chainRoot(HWND menu) {
  std::lock_guard<std::mutex> lk(st().mu);
  HWND h = menu;
  // At most 16 links are followed, so a loop of parentMenu handles cannot hang the thread while it
  // has the mutex.
  for (int i = 0; i < 16; ++i) {
    Window* w = lookupLocked(h);
    if (!w || !w->menu || !w->menu->parentMenu) break;
    h = w->menu->parentMenu;
  }
  return h;
}

// A submenu opened from a bar leads back to the bar, so the bar's owner is found however deep the
// menu is. This works only while the parentMenu links stand, so ask before dismissMenus cuts them.
HWND ownerOf(HWND menu) {
  HWND root = chainRoot(menu);
  return WinQueryWindow(root, QW_OWNER);
}

// Makes index the current item, -1 for none. It repaints only on a real change, so moving the
// mouse within one item costs nothing; the index is not checked against the item count here.
void setHilite(HWND menu, int index) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(menu);
    if (w && w->menu && w->menu->hilite != index) {
      w->menu->hilite = index;
      changed = true;
    }
  }
  if (changed) WinInvalidateRect(menu, nullptr, FALSE);
}

// Closes the submenu opened from this menu and everything opened below it; the menu itself stays
// open.
void closeSub(HWND menu) {
  HWND sub = 0;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(menu);
    if (w && w->menu) {
      sub = w->menu->openSub;
      // The link is cut before the recursion, so coming back to the same menu finds nothing left
      // to close.
      w->menu->openSub = 0;
    }
  }
  if (!sub) return;
  // The deepest popup is hidden first, and the mutex is free again before each window is hidden.
  closeSub(sub);
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(sub);
    if (w && w->menu) {
      w->menu->tracking = false;
      w->menu->hilite = -1;
      w->menu->parentMenu = 0;
    }
  }
  WinShowWindow(sub, FALSE);
}

// Sizes, places and shows a popup with its bottom-left corner at screen point x, y, and records it
// as open. It clears the highlight, so a caller that wants an item selected must set it
// afterwards.
void showPopupAt(HWND popup, HWND parentMenu, LONG x, LONG y, ULONG flags) {
  MenuSnapshot m;
  if (!snapshot(popup, &m)) return;
  SIZEL sz = popupSize(m);
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // The inner max keeps the upper bound from falling below 0 when the popup is wider than the
  // screen, since std::clamp needs ordered bounds. On a 1024 wide screen a popup 168 wide asked
  // for at x 900 moves to 856. The vertical case works alike.
  if (flags & PU_HCONSTRAIN) x = std::clamp<LONG>(x, 0, std::max<LONG>(sw - sz.cx, 0));
  if (flags & PU_VCONSTRAIN) y = std::clamp<LONG>(y, 0, std::max<LONG>(sh - sz.cy, 0));
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(popup);
    if (!w || !w->menu) return;
    // The open state is recorded before the window is shown; tracking is what dismissMenus, the
    // mouse code and the key code go by.
    w->menu->tracking = true;
    st().menusOpen = true;
    w->menu->parentMenu = parentMenu;
    w->menu->popupFlags = flags;
    w->menu->hilite = -1;
  }
  // The coordinates below are screen coordinates, so the popup has to be a child of the desktop
  // first.
  if (WinQueryWindow(popup, QW_PARENT) != HWND_DESKTOP) WinSetParent(popup, HWND_DESKTOP, FALSE);
  WinSetWindowPos(popup, HWND_TOP, x, y, sz.cx, sz.cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
  // The newest popup takes the capture from the one before it. mouseInMenu relies on this: it
  // looks only up the chain from the window that got the message.
  WinSetCapture(HWND_DESKTOP, popup);
}

// Opens the submenu of an item, closing another one open from the same menu. With keyboard it also
// moves the focus into the submenu and highlights its first selectable item. Does nothing for a
// bad index, a disabled item or one without a submenu.
void openSubmenu(HWND menu, int index, bool keyboard = false) {
  MenuSnapshot m;
  if (!snapshot(menu, &m) || index < 0 || index >= static_cast<int>(m.items.size())) return;
  const MenuItemData& it = m.items[index];
  if (!it.sub || (it.attr & MIA_DISABLED)) return;
  HWND current;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(menu);
    current = w && w->menu ? w->menu->openSub : 0;
  }
  // Already open: returning here keeps each mouse move over the item from closing and reopening
  // the submenu.
  if (current == it.sub) return;
  closeSub(menu);
  setHilite(menu, index);
  // The owner may change the submenu in answer to this, so the submenu is copied and measured only
  // afterwards.
  WinSendMsg(ownerOf(menu), WM_INITMENU, MPFROMSHORT(it.id), MPFROMLONG(it.sub));
  RECTL r = layout(m)[index];
  POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
  WinMapWindowPoints(menu, HWND_DESKTOP, p, 2);
  MenuSnapshot sm;
  if (!snapshot(it.sub, &sm)) return;
  SIZEL sz = popupSize(sm);
  LONG x, y;
  // Under a bar or title button the popup hangs below the item: with the item's bottom at screen y
  // 500 and a popup 70 high, y is 430. From another popup it opens to the right with the tops
  // aligned.
  if (m.bar || m.titleButtons) {
    x = p[0].x;
    y = p[0].y - sz.cy;
  } else {
    x = p[1].x;
    y = p[1].y - sz.cy;
  }
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(menu);
    // This is the downward link; showPopupAt sets the upward one. The submenu also gets this
    // menu's owner, the window dismissMenus later sends WM_MENUEND to.
    if (w && w->menu) w->menu->openSub = it.sub;
    Window* s = lookupLocked(it.sub);
    if (s) s->owner = w ? w->owner : 0;
  }
  // The parent's flags are passed on, so a popup that accepts button 2 or 3 has submenus that
  // accept it too.
  showPopupAt(it.sub, menu, x, y, PU_HCONSTRAIN | PU_VCONSTRAIN | m.popupFlags);
  if (keyboard) {
    // The keys go to the open menu; the focus comes back when the menus close.
    HWND before = WinQueryFocus(HWND_DESKTOP);
    // When the focus is already in a menu it is not saved, as the window to return to is the one
    // that had it before the menus.
    bool fromMenu = isMenuWindowLocked(before);
    {
      std::lock_guard<std::mutex> lk(st().mu);
      Window* s = lookupLocked(it.sub);
      if (s && s->menu && !fromMenu) s->menu->focusBefore = before;
      if (s && s->menu)
        for (size_t k = 0; k < s->menu->items.size(); ++k)
          if (!(s->menu->items[k].style & (MIS_SEPARATOR | MIS_STATIC)) &&
              !(s->menu->items[k].attr & MIA_DISABLED)) {
            // This has to come after showPopupAt, which resets the highlight to none.
            s->menu->hilite = static_cast<int>(k);
            break;
          }
    }
    setFocusInternal(it.sub, false);
  }
}

// Carries out the choice of an item: a submenu is opened, a plain item is reported to the owner,
// and separators, static and disabled items are ignored.
void selectItem(HWND menu, int index) {
  MenuSnapshot m;
  if (!snapshot(menu, &m) || index < 0 || index >= static_cast<int>(m.items.size())) return;
  const MenuItemData it = m.items[index];
  if (it.style & (MIS_SEPARATOR | MIS_STATIC)) return;
  if (it.attr & MIA_DISABLED) return;
  if (it.sub) {
    openSubmenu(menu, index);
    return;
  }
  // Looked up before dismissMenus below, which clears the links that lead from a submenu to its
  // owner.
  HWND owner = ownerOf(menu);
  MRESULT post = owner ? WinSendMsg(owner, WM_MENUSELECT, MPFROM2SHORT(it.id, TRUE), MPFROMLONG(menu))
                       : MRFROMLONG(TRUE);
  // The menus close whatever the owner answered to WM_MENUSELECT; a FALSE answer only holds back
  // the command.
  if (!(it.attr & MIA_NODISMISS)) dismissMenus(0);
  if (owner && LONGFROMMR(post)) {
    ULONG msg = (it.style & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : (it.style & MIS_HELP) ? WM_HELP
                                                                                   : WM_COMMAND;
    // The command is posted, not sent, so this call does not wait for the owner to carry it out.
    WinPostMsg(owner, msg, MPFROMSHORT(it.id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  }
}

// The open menu (of the chain holding menu) under a screen point, or 0.
HWND openMenuAt(HWND menu, POINTL screen) {
  HWND h = menu;
  std::vector<HWND> chain;
  // Collects the menu and its ancestors, locking afresh for each step, because the coordinate
  // mapping below runs without the mutex.
  for (int i = 0; i < 16 && h; ++i) {
    chain.push_back(h);
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(h);
    h = w && w->menu ? w->menu->parentMenu : 0;
  }
  // The chain runs from the innermost menu outwards, so where two popups overlap the one opened
  // last wins.
  for (HWND c : chain) {
    POINTL p = screen;
    WinMapWindowPoints(HWND_DESKTOP, c, &p, 1);
    RECTL r;
    WinQueryWindowRect(c, &r);
    if (p.x >= 0 && p.y >= 0 && p.x < r.xRight && p.y < r.yTop) return c;
  }
  return 0;
}

// Handles a mouse message for the whole chain of open menus. The capture brings it to the newest
// popup, and it is handed on to whichever menu is really under the pointer.
MRESULT mouseInMenu(HWND hwnd, ULONG msg, MPARAM mp1) {
  // The coordinates go through SHORT because with the capture the pointer may be left of or below
  // the window, giving negative values.
  POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
  POINTL screen = p;
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &screen, 1);
  HWND under = openMenuAt(hwnd, screen);
  if (under && under != hwnd) {
    POINTL q = screen;
    WinMapWindowPoints(HWND_DESKTOP, under, &q, 1);
    // The message is repeated in the other menu's coordinates. That call starts its search at the
    // menu already found under the point, so it does not pass the message on again.
    return mouseInMenu(under, msg, MPFROM2SHORT(static_cast<SHORT>(q.x), static_cast<SHORT>(q.y)));
  }
  MenuSnapshot m;
  if (!snapshot(hwnd, &m)) return 0;
  if (!under) {
    // Outside every menu of the chain only a press closes them. Releases are let through because
    // the button that opened the popup may come up beside it.
    if (msg != WM_MOUSEMOVE && m.tracking && msg != WM_BUTTON1UP && msg != WM_BUTTON2UP &&
        msg != WM_BUTTON3UP)
      dismissMenus(0);
    return MRFROMLONG(TRUE);
  }
  int i = hitItem(m, p);
  // Button 1 always chooses; buttons 2 and 3 only when the popup was opened with the matching
  // flag.
  bool buttonOk = msg == WM_BUTTON1UP ||
                  (msg == WM_BUTTON2UP && (m.popupFlags & PU_MOUSEBUTTON2)) ||
                  (msg == WM_BUTTON3UP && (m.popupFlags & PU_MOUSEBUTTON3));
  switch (msg) {
    case WM_MOUSEMOVE:
      if (m.tracking || m.bar) {
        bool barOpen;
        {
          std::lock_guard<std::mutex> lk(st().mu);
          Window* w = lookupLocked(hwnd);
          barOpen = w && w->menu && w->menu->openSub;
        }
        if (m.tracking) setHilite(hwnd, i);
        // A bar opens submenus on mere movement only once one of its submenus is open; until then
        // a click is needed. In a popup, moving onto the item is enough.
        if (i >= 0 && m.items[i].sub && (m.tracking || barOpen)) openSubmenu(hwnd, i);
      }
      return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
      if (i >= 0 && m.items[i].sub) {
        HWND open;
        {
          std::lock_guard<std::mutex> lk(st().mu);
          Window* w = lookupLocked(hwnd);
          open = w && w->menu ? w->menu->openSub : 0;
        }
        // A second press on the same bar item or title button closes its menu. In a popup it
        // changes nothing, since openSubmenu sees the submenu is already open.
        if (open == m.items[i].sub && (m.bar || m.titleButtons))
          dismissMenus(0);
        else
          openSubmenu(hwnd, i);
      } else if (i >= 0 && !m.tracking) {
        // A plain item of a bar or button row is only highlighted on the press; the release over
        // an item does the choosing.
        setHilite(hwnd, i);
      }
      return MRFROMLONG(TRUE);
    default:
      if (buttonOk && i >= 0 && !m.items[i].sub) {
        selectItem(hwnd, i);
      } else if (buttonOk && !m.tracking) {
        setHilite(hwnd, -1);
      }
      return MRFROMLONG(TRUE);
  }
}

// Keyboard handling of an open popup. Once the menu is tracking, keys it has no use for are still
// answered TRUE.
MRESULT charInMenu(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  USHORT fs = CHARMSG_FS(mp1);
  if (fs & KC_KEYUP) return MRFROMLONG(TRUE);
  MenuSnapshot m;
  if (!snapshot(hwnd, &m) || !m.tracking) return 0;
  int n = static_cast<int>(m.items.size());
  auto usable = [&](int i) {
    return i >= 0 && i < n && !(m.items[i].style & (MIS_SEPARATOR | MIS_STATIC)) &&
           !(m.items[i].attr & MIA_DISABLED);
  };
  USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
  if (vk == VK_DOWN || vk == VK_UP) {
    int step = vk == VK_DOWN ? 1 : -1;
    int i = m.hilite;
    // Steps with wrap-around past separators, static and disabled items: with three items, Down
    // from 2 gives (2 + 1 + 3) % 3 = 0. From no highlight (-1) Down starts at item 0. After n
    // steps without a usable item the highlight stays as it is.
    for (int k = 0; k < n; ++k) {
      i = (i + step + n) % n;
      if (usable(i)) break;
    }
    if (usable(i)) setHilite(hwnd, i);
    return MRFROMLONG(TRUE);
  }
  if (vk == VK_ENTER || vk == VK_NEWLINE) {
    if (usable(m.hilite)) selectItem(hwnd, m.hilite);
    return MRFROMLONG(TRUE);
  }
  if (vk == VK_LEFT || vk == VK_RIGHT) {
    HWND parent = m.parentMenu;
    MenuSnapshot pm;
    if (vk == VK_RIGHT && usable(m.hilite) && m.items[m.hilite].sub) {
      openSubmenu(hwnd, m.hilite, true);
    } else if (parent && snapshot(parent, &pm) && (pm.bar || pm.titleButtons) && pm.hilite >= 0) {
      // Along the menu bar to the next menu.
      int n2 = static_cast<int>(pm.items.size());
      int i = pm.hilite;
      for (int k = 0; k < n2; ++k) {
        i = (i + (vk == VK_RIGHT ? 1 : -1) + n2) % n2;
        if (pm.items[i].sub && !(pm.items[i].attr & MIA_DISABLED)) break;
      }
      // When the walk comes back to the same item there is no other menu to go to. Otherwise
      // openSubmenu closes this popup as the bar's current submenu and opens the neighbour.
      if (i != pm.hilite) openSubmenu(parent, i, true);
    }
    return MRFROMLONG(TRUE);
  }
  if (vk == VK_ESC) {
    // Escape closes the whole chain, not just the innermost popup.
    dismissMenus(0);
    return MRFROMLONG(TRUE);
  }
  if (fs & KC_CHAR) {
    char c = static_cast<char>(CHARMSG_CHR(mp2));
    // Only a to z are folded, so other letters must match exactly. The character after the first
    // '~' is the mnemonic, and the first usable item that has it is chosen.
    auto up = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 32) : x; };
    for (int i = 0; i < n; ++i) {
      size_t t = m.items[i].text.find('~');
      if (t != std::string::npos && t + 1 < m.items[i].text.size() &&
          up(m.items[i].text[t + 1]) == up(c) && usable(i)) {
        selectItem(hwnd, i);
        return MRFROMLONG(TRUE);
      }
    }
  }
  return MRFROMLONG(TRUE);
}

}  // namespace

bool isMenuWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  return w && w->menu;
}

// Alt+mnemonic opens (or chooses) the menu bar item with that mnemonic; F10 or Alt alone
// opens the first menu.  True when the key was the menu's.
bool menuBarKey(HWND bar, USHORT fs, USHORT ch, USHORT vk) {
  MenuSnapshot m;
  if (!bar || !snapshot(bar, &m) || m.items.empty()) return false;
  int index = -1;
  // F10 together with Shift, Ctrl or Alt is not the menu's key.
  bool alone = !(fs & (KC_SHIFT | KC_CTRL | KC_ALT));
  // Alt with a character, but not with Ctrl. When no enabled item has the mnemonic the result is
  // false, so the caller can still use the key.
  if (!(fs & KC_KEYUP) && (fs & KC_ALT) && !(fs & KC_CTRL) && (fs & KC_CHAR) && ch) {
    auto up = [](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    for (size_t i = 0; i < m.items.size() && index < 0; ++i) {
      size_t t = m.items[i].text.find('~');
      if (t != std::string::npos && t + 1 < m.items[i].text.size() &&
          up(static_cast<unsigned char>(m.items[i].text[t + 1])) == up(ch) &&
          !(m.items[i].attr & MIA_DISABLED))
        index = static_cast<int>(i);
    }
    if (index < 0) return false;
  } else if ((!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && vk == VK_F10 && alone) ||
             ((fs & KC_KEYUP) && (fs & KC_LONEKEY) && vk == VK_ALT)) {
    // The first enabled item that has a submenu; plain items of the bar are passed over.
    for (size_t i = 0; i < m.items.size() && index < 0; ++i)
      if (m.items[i].sub && !(m.items[i].attr & MIA_DISABLED)) index = static_cast<int>(i);
    if (index < 0) return false;
  } else {
    return false;
  }
  if (m.items[index].sub) {
    // Closing first clears openSub, without which openSubmenu would take the menu as already open
    // and return. It also gives the focus back, so the window saved for later is the one from
    // before the menus.
    dismissMenus(0);
    openSubmenu(bar, index, true);
  } else {
    selectItem(bar, index);
  }
  return true;
}

// Closes all open menus, whichever handle is passed. State is reset and handles are gathered under
// the mutex; hiding, messages and focus follow once it is free. A message handler that calls this
// again therefore finds the menus already marked closed.
void dismissMenus(HWND) {
  std::vector<HWND> open, hilited;
  HWND focusBack = 0;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    State& s = st();
    s.menusOpen = false;
    // All window slots are searched, since open popups are not listed anywhere; slot 0 is not in
    // use.
    for (size_t i = 1; i < s.slots.size(); ++i) {
      Window* w = s.slots[i].w;
      if (!w || !w->menu || w->destroying) continue;
      if (w->menu->tracking) {
        open.push_back(w->hwnd);
        // The saved focus is taken once and cleared, so a later dismissal does not bring back an
        // old window.
        if (w->menu->focusBefore) focusBack = w->menu->focusBefore;
        w->menu->focusBefore = 0;
      }
      if (w->menu->hilite >= 0 || w->menu->openSub) hilited.push_back(w->hwnd);
      w->menu->tracking = false;
      w->menu->openSub = 0;
      w->menu->parentMenu = 0;
      w->menu->hilite = -1;
    }
    // Only a capture held by one of the menus being closed is released; another window's capture
    // is left alone.
    if (s.capture && std::find(open.begin(), open.end(), s.capture) != open.end()) s.capture = 0;
  }
  for (HWND h : open) {
    HWND owner = WinQueryWindow(h, QW_OWNER);
    WinShowWindow(h, FALSE);
    if (owner)
      WinSendMsg(owner, WM_MENUEND, MPFROMSHORT(WinQueryWindowUShort(h, QWS_ID)), MPFROMLONG(h));
  }
  for (HWND h : hilited) WinInvalidateRect(h, nullptr, FALSE);
  // Comes last, after the popups are hidden, and only if the window still exists after the
  // messages sent above.
  if (focusBack && WinIsWindow(0, focusBack)) WinSetFocus(HWND_DESKTOP, focusBack);
}

MRESULT menuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = st();
  switch (msg) {
    case WM_CREATE: {
      std::lock_guard<std::mutex> lk(s.mu);
      Window* w = lookupLocked(hwnd);
      // TRUE from WM_CREATE refuses the creation. Otherwise MenuData is made here, and its
      // presence is what marks a window as a menu elsewhere.
      if (!w) return MRFROMLONG(TRUE);
      w->menu = std::make_unique<MenuData>();
      w->menu->bar = (w->style & MS_ACTIONBAR) != 0;
      return 0;
    }
    case WM_DESTROY: {
      std::vector<HWND> subs;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        Window* w = lookupLocked(hwnd);
        if (w && w->menu)
          for (const MenuItemData& it : w->menu->items)
            if (it.sub) subs.push_back(it.sub);
      }
      // Submenus are windows of their own, not always children of this menu, so they are destroyed
      // explicitly. The handles were copied first because this has to run without the mutex.
      for (HWND h : subs) WinDestroyWindow(h);
      return 0;
    }
    case WM_PAINT:
      paintMenu(hwnd);
      return 0;
    case WM_MOUSEMOVE:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON3DOWN:
    case WM_BUTTON3UP:
      return mouseInMenu(hwnd, msg, mp1);
    case WM_CHAR:
      return charInMenu(hwnd, mp1, mp2);
    case MM_INSERTITEM: {
      auto* mi = static_cast<PMENUITEM>(mp1);
      if (!mi) return MRFROMLONG(static_cast<ULONG>(MIT_ERROR));
      LONG pos;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        Window* w = lookupLocked(hwnd);
        if (!w || !w->menu) return MRFROMLONG(static_cast<ULONG>(MIT_ERROR));
        MenuItemData d;
        d.id = mi->id;
        d.style = mi->afStyle;
        d.attr = mi->afAttribute;
        d.sub = mi->hwndSubMenu;
        d.handle = mi->hItem;
        // mp2 is read as a string only for text items; for separators, bitmaps and owner-drawn
        // items it is not touched.
        if (mp2 && !(d.style & (MIS_SEPARATOR | MIS_BITMAP | MIS_OWNERDRAW)))
          d.text = static_cast<const char*>(mp2);
        auto& items = w->menu->items;
        // A negative position, such as MIT_END, or one past the end appends: with three items,
        // position 5 becomes 3. The position actually used is returned.
        pos = (mi->iPosition < 0 || mi->iPosition > static_cast<SHORT>(items.size()))
                  ? static_cast<LONG>(items.size())
                  : mi->iPosition;
        items.insert(items.begin() + pos, d);
        // The submenu takes over this menu's owner.
        if (Window* sub = lookupLocked(d.sub)) sub->owner = w->owner;
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(pos);
    }
    case MM_DELETEITEM:
    case MM_REMOVEITEM: {
      HWND sub = 0;
      LONG remaining = 0;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        HWND holder;
        int pos;
        if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos)) return 0;
        Window* w = lookupLocked(holder);
        sub = w->menu->items[pos].sub;
        w->menu->items.erase(w->menu->items.begin() + pos);
        // Items after the removed one move up, so a highlight at or beyond it would point to the
        // wrong item or past the end.
        if (w->menu->hilite >= pos) w->menu->hilite = -1;
        remaining = static_cast<LONG>(w->menu->items.size());
      }
      // MM_REMOVEITEM leaves the submenu window alive for the caller; only MM_DELETEITEM destroys
      // it.
      if (msg == MM_DELETEITEM && sub) WinDestroyWindow(sub);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(remaining);
    }
    case MM_QUERYITEM:
    case MM_SETITEM: {
      auto* mi = static_cast<PMENUITEM>(mp2);
      if (!mi) return 0;
      std::lock_guard<std::mutex> lk(s.mu);
      HWND holder;
      int pos;
      // A query names the item in mp1, while a change names it in the structure. In both, the high
      // half of mp1 says whether to search submenus.
      USHORT id = msg == MM_QUERYITEM ? SHORT1FROMMP(mp1) : mi->id;
      if (!findItemLocked(hwnd, id, SHORT2FROMMP(mp1), &holder, &pos)) return 0;
      MenuItemData* d = itemLocked(holder, pos);
      if (msg == MM_QUERYITEM) {
        *mi = MENUITEM{static_cast<SHORT>(pos), d->style, d->attr, d->id, d->sub, d->handle};
      } else {
        d->style = mi->afStyle;
        d->attr = mi->afAttribute;
        d->sub = mi->hwndSubMenu;
        d->handle = mi->hItem;
      }
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMCOUNT: {
      std::lock_guard<std::mutex> lk(s.mu);
      Window* w = lookupLocked(hwnd);
      return MRFROMLONG(w && w->menu ? w->menu->items.size() : 0);
    }
    case MM_ITEMIDFROMPOSITION: {
      std::lock_guard<std::mutex> lk(s.mu);
      // Looks only in this menu. The cast to SHORT lets itemLocked refuse a negative position,
      // which gives MIT_ERROR.
      MenuItemData* d = itemLocked(hwnd, static_cast<SHORT>(SHORT1FROMMP(mp1)));
      return MRFROMLONG(d ? d->id : static_cast<ULONG>(MIT_ERROR));
    }
    case MM_ITEMPOSITIONFROMID: {
      std::lock_guard<std::mutex> lk(s.mu);
      HWND holder;
      int pos;
      if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos))
        return MRFROMLONG(static_cast<ULONG>(MIT_NONE));
      return MRFROMLONG(pos);
    }
    case MM_QUERYITEMATTR:
    case MM_SETITEMATTR: {
      ULONG result = 0;
      HWND holder = 0;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        int pos;
        if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos)) return 0;
        MenuItemData* d = itemLocked(holder, pos);
        if (msg == MM_QUERYITEMATTR) return MRFROMLONG(d->attr & SHORT1FROMMP(mp2));
        USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
        // Only the bits in mask change. With attr 1100, mask 0110 and data 0010 (binary) the
        // result is 1000 | 0010 = 1010.
        d->attr = static_cast<USHORT>((d->attr & ~mask) | (data & mask));
        result = TRUE;
      }
      WinInvalidateRect(holder, nullptr, FALSE);
      return MRFROMLONG(result);
    }
    case MM_QUERYITEMTEXT: {
      auto* buf = static_cast<char*>(mp2);
      // The length counts the terminating zero, so a text of 10 characters with max 5 yields 4
      // characters and a zero. The text is the stored one, with '~' and tab still in it.
      LONG max = static_cast<SHORT>(SHORT2FROMMP(mp1));
      if (!buf || max <= 0) return 0;
      std::lock_guard<std::mutex> lk(s.mu);
      HWND holder;
      int pos;
      if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), TRUE, &holder, &pos)) {
        // An unknown item leaves an empty string in the buffer, not its old contents.
        buf[0] = 0;
        return 0;
      }
      const std::string& t = itemLocked(holder, pos)->text;
      LONG n = std::min<LONG>(static_cast<LONG>(t.size()), max - 1);
      memcpy(buf, t.data(), n);
      buf[n] = 0;
      return MRFROMLONG(n);
    }
    case MM_QUERYITEMTEXTLENGTH: {
      std::lock_guard<std::mutex> lk(s.mu);
      HWND holder;
      int pos;
      if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), TRUE, &holder, &pos)) return 0;
      return MRFROMLONG(itemLocked(holder, pos)->text.size());
    }
    case MM_SETITEMTEXT:
    case MM_SETITEMHANDLE: {
      HWND holder;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        int pos;
        if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), TRUE, &holder, &pos)) return 0;
        MenuItemData* d = itemLocked(holder, pos);
        if (msg == MM_SETITEMTEXT)
          d->text = mp2 ? static_cast<const char*>(mp2) : "";
        else
          d->handle = reinterpret_cast<ULONG_PTR>(mp2);
      }
      WinInvalidateRect(holder, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case MM_ISITEMVALID: {
      std::lock_guard<std::mutex> lk(s.mu);
      HWND holder;
      int pos;
      if (!findItemLocked(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos)) return 0;
      return MRFROMLONG(itemLocked(holder, pos)->attr & MIA_DISABLED ? FALSE : TRUE);
    }
    case MM_QUERYITEMRECT: {
      auto* r = static_cast<PRECTL>(mp2);
      HWND holder;
      int pos;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        if (!r || !findItemLocked(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos))
          return 0;
      }
      // snapshot locks the mutex, so the search above had to release it first. The rectangle is in
      // the coordinates of the menu holding the item, which may be a submenu of hwnd.
      MenuSnapshot m;
      if (!snapshot(holder, &m)) return 0;
      *r = layout(m)[pos];
      return MRFROMLONG(TRUE);
    }
    case MM_SELECTITEM: {
      SHORT id = static_cast<SHORT>(SHORT1FROMMP(mp1));
      if (id == MIT_NONE) {
        setHilite(hwnd, -1);
        return MRFROMLONG(TRUE);
      }
      HWND holder;
      int pos;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        if (!findItemLocked(hwnd, static_cast<USHORT>(id), SHORT2FROMMP(mp1), &holder, &pos))
          return 0;
      }
      // Only moves the highlight, in whichever menu holds the item; no submenu opens and the owner
      // is not told.
      setHilite(holder, pos);
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYSELITEMID: {
      std::lock_guard<std::mutex> lk(s.mu);
      Window* w = lookupLocked(hwnd);
      if (!w || !w->menu || w->menu->hilite < 0) return MRFROMLONG(static_cast<ULONG>(MIT_NONE));
      return MRFROMLONG(w->menu->items[w->menu->hilite].id);
    }
    case MM_STARTMENUMODE:
      return MRFROMLONG(TRUE);
    case MM_ENDMENUMODE:
      dismissMenus(0);
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm

using namespace vorn::wm;

HWND WinCreateMenu(HWND hwndParent, PVOID) {
  // The menu is created hidden and with no size; showPopupAt computes the size from the items when
  // it is shown.
  return WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_MENU, nullptr, 0, 0, 0, 0, 0, 0,
                         HWND_BOTTOM, 0, nullptr, nullptr);
}

// Shows hwndMenu as a popup with its bottom-left corner at x, y in hwndParent's coordinates, or
// the desktop's when that is 0. It returns once the menu is up, without waiting for a choice,
// which arrives later as a message to hwndOwner.
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem,
                  ULONG fs) {
  if (!isMenuWindow(hwndMenu)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  // Menus still open are closed first, before this one gets its new owner and becomes the top of
  // its own chain.
  dismissMenus(0);
  WinSetOwner(hwndMenu, hwndOwner);
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwndMenu);
    if (w && w->menu) w->menu->parentMenu = 0;
  }
  if (hwndOwner)
    WinSendMsg(hwndOwner, WM_INITMENU, MPFROMSHORT(WinQueryWindowUShort(hwndMenu, QWS_ID)),
               MPFROMLONG(hwndMenu));
  POINTL p{x, y};
  WinMapWindowPoints(hwndParent ? hwndParent : HWND_DESKTOP, HWND_DESKTOP, &p, 1);
  // Copied only after WM_INITMENU, so items the owner changed in answer are counted.
  MenuSnapshot m;
  snapshot(hwndMenu, &m);
  SIZEL sz = popupSize(m);
  // The window still has its old size, and layout() works from cx and cy, so the size it is about
  // to get is put into the copy.
  m.cx = sz.cx;
  m.cy = sz.cy;
  int sel = -1;
  if (idItem != MIT_NONE) {
    for (size_t i = 0; i < m.items.size(); ++i)
      if (m.items[i].id == idItem) sel = static_cast<int>(i);
  }
  if ((fs & PU_POSITIONONITEM) && sel >= 0) {
    RECTL r = layout(m)[sel];
    // Lowers the popup so that the item's middle lies on the given point: for an item from 1 to 21
    // and y 300 the popup goes to 289, and 289 + 11 is 300 again. The limits to the screen are
    // applied after this.
    p.y -= (r.yBottom + r.yTop) / 2;
  }
  showPopupAt(hwndMenu, 0, p.x, p.y, fs);
  // Must follow showPopupAt, which clears the highlight.
  if ((fs & PU_SELECTITEM) && sel >= 0) setHilite(hwndMenu, sel);
  if (fs & PU_KEYBOARD) {
    HWND before = WinQueryFocus(HWND_DESKTOP);
    {
      std::lock_guard<std::mutex> lk(st().mu);
      Window* w = lookupLocked(hwndMenu);
      // dismissMenus gives the focus back to this window.
      if (w && w->menu) w->menu->focusBefore = before;
    }
    setFocusInternal(hwndMenu, false);
  }
  return TRUE;
}

namespace vorn::wm {
// Builds a menu window and, depth first, its submenus from a template. Returns 0 when the window
// cannot be created.
HWND menuFromTemplate(HWND parent, HWND owner, ULONG id, const void* tp, bool bar) {
  auto* t = static_cast<const VornMenuTemplate*>(tp);
  // Only a bar is visible from the start; other menus stay hidden until they are popped up.
  HWND menu = WinCreateWindow(parent, WC_MENU, nullptr, bar ? (MS_ACTIONBAR | WS_VISIBLE) : 0, 0, 0,
                              0, 0, owner, HWND_BOTTOM, id, nullptr, nullptr);
  if (!menu) return 0;
  for (USHORT i = 0; i < t->count; ++i) {
    const VornMenuItem& it = t->items[i];
    HWND sub = 0;
    if ((it.style & MIS_SUBMENU) && it.submenu)
      sub = menuFromTemplate(HWND_DESKTOP, owner, it.id, it.submenu, false);
    // MIT_END appends each item, which keeps the order of the template.
    MENUITEM mi{MIT_END, it.style, it.attribute, it.id, sub, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(it.text));
  }
  return menu;
}
}  // namespace vorn::wm

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
  const VornMenuTemplate* t = vornResFindMenu(hmod, idMenu);
  if (!t) {
    setError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  bool frame = false;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwndFrame);
    frame = w && w->frame;
  }
  if (frame) {
    // A frame has one menu bar, found by FID_MENU, so an earlier one is destroyed before the new
    // one takes that id in place of idMenu.
    if (HWND old = WinWindowFromID(hwndFrame, FID_MENU)) WinDestroyWindow(old);
    return menuFromTemplate(hwndFrame, hwndFrame, FID_MENU, t, true);
  }
  // For other windows the menu is a hidden popup without an owner; WinPopupMenu gives it one.
  return menuFromTemplate(hwndFrame ? hwndFrame : HWND_DESKTOP, 0, idMenu, t, false);
}

HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG id) {
  const VornAccelTable* t = vornResFindAccelTable(hmod, id);
  if (!t) {
    setError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  // One block holds the table header followed by the entries, the layout WinCreateAccelTable is
  // given; cAccel has to match the number of entries filled in.
  std::vector<unsigned char> buf(sizeof(ACCELTABLE) + sizeof(ACCEL) * t->count);
  auto* at = reinterpret_cast<PACCELTABLE>(buf.data());
  at->cAccel = t->count;
  at->codepage = t->codepage;
  for (USHORT i = 0; i < t->count; ++i)
    at->aaccel[i] = ACCEL{t->accels[i].fs, t->accels[i].key, t->accels[i].cmd};
  return WinCreateAccelTable(hab, at);
}
