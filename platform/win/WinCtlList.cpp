// The list box ("#7": items with handles, sorted insertion, searching, single and multiple
// selection) and the combo box ("#2": an entry field over a list, simple, drop-down or
// drop-down list; it answers the list box messages itself).

#include "WinCtl.h"

#include <algorithm>
#include <cstring>

namespace vorn::wm::ctl {

namespace {

// One row of a list. The handle is a program's own value that LM_SETITEMHANDLE stores and
// LM_QUERYITEMHANDLE returns; the list code does not interpret it.
struct Item {
  std::string text;
  ULONG_PTR handle = 0;
  bool selected = false;
  bool disabled = false;  // shown greyed, never selected
};

// The state of one list window, allocated in WM_CREATE and deleted in WM_DESTROY of listProc. The
// combo box code also reaches into it directly through stateOf, so a change here affects both
// controls.
struct List {
  std::vector<Item> items;
  // Index of the item drawn in the first row; 0 when the list is empty.
  LONG top = 0;
  // The item that keyboard movement starts from in a multiple selection list; -1 means none. With
  // single selection, listKey starts from the selected item and falls back to this.
  LONG cursor = -1;
  bool multi = false;
  bool dropDown = false;  // the drop-down of a combo box: clicks choose and close
  // Owning combo box, or 0 for a list of its own. It is set for the CBS_SIMPLE list too, so it
  // does not tell a drop-down from a child list; dropDown does.
  HWND combo = 0;
};

LONG itemHeight(const Font& f) { return f.lineH + 4; }

// Counts whole rows after taking off a 2 pixel border at top and bottom. With lineH 16 a row is 20
// high, so cy 104 gives 100 / 20 = 5. The minimum of 1 keeps paging and scrolling arithmetic
// meaningful in a window too small for a row.
LONG visibleRows(HWND hwnd) {
  const Font& f = fontOf(hwnd);
  Info i = infoOf(hwnd);
  return std::max<LONG>(1, (i.cy - 4) / itemHeight(f));
}

bool validIndex(const List* l, LONG i) { return i >= 0 && i < static_cast<LONG>(l->items.size()); }

// Folds only the ASCII letters, so the result does not depend on a locale; other bytes stay as
// they are and must match exactly.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The list scrolled: its owner hears LN_SCROLL.
void scrolled(HWND hwnd, List* l, LONG oldTop) {
  if (l->top != oldTop) notify(hwnd, LN_SCROLL);
}

// Scrolls by the least amount that brings item i into view. With 10 items, 5 rows and top 0,
// asking for item 7 gives top 7 - 5 + 1 = 3. The final clamp, here to at most 5, also pulls top
// back after items were deleted, so no blank rows stay at the end.
void ensureVisible(HWND hwnd, List* l, LONG i) {
  LONG rows = visibleRows(hwnd), old = l->top;
  if (i < l->top) l->top = i;
  if (i >= l->top + rows) l->top = i - rows + 1;
  LONG maxTop = std::max<LONG>(0, static_cast<LONG>(l->items.size()) - rows);
  l->top = std::clamp<LONG>(l->top, 0, maxTop);
  scrolled(hwnd, l, old);
}

// Makes i the sole selected item; an index outside the list, such as -1, clears the selection and
// leaves the cursor alone. A disabled target changes nothing, so the former selection stays.
void selectOnly(HWND hwnd, List* l, LONG i, bool notifyOwner) {
  if (validIndex(l, i) && l->items[static_cast<size_t>(i)].disabled) return;
  bool changed = false;
  for (LONG k = 0; k < static_cast<LONG>(l->items.size()); ++k) {
    bool want = k == i;
    if (l->items[static_cast<size_t>(k)].selected != want) changed = true;
    l->items[static_cast<size_t>(k)].selected = want;
  }
  if (validIndex(l, i)) {
    l->cursor = i;
    ensureVisible(hwnd, l, i);
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  // The owner is told last, when selection, cursor and top already agree, because it may query the
  // list from its handler. Choosing the item that was already the only one selected sends nothing.
  if (changed && notifyOwner) notify(hwnd, LN_SELECT);
}

// Looks through the list once, starting after start and wrapping round, so start itself is tried
// last. With 4 items and start 2 the order is 3, 0, 1, 2. An empty list gives LIT_NONE, as the
// loop, and with it the division by n, is not entered.
LONG search(const List* l, USHORT flags, SHORT start, const char* text) {
  if (!text) return LIT_ERROR;
  std::string want = (flags & LSS_CASESENSITIVE) ? std::string(text) : lower(text);
  LONG n = static_cast<LONG>(l->items.size());
  LONG from = start == LIT_FIRST ? 0 : start + 1;
  for (LONG k = 0; k < n; ++k) {
    LONG i = (from + k) % n;
    std::string t = (flags & LSS_CASESENSITIVE) ? l->items[static_cast<size_t>(i)].text
                                                : lower(l->items[static_cast<size_t>(i)].text);
    bool hit;
    // LSS_SUBSTRING wins if both flags are given; with neither, the whole text must match. An
    // empty search text matches any item in the substring and prefix modes.
    if (flags & LSS_SUBSTRING) hit = t.find(want) != std::string::npos;
    else if (flags & LSS_PREFIX) hit = t.compare(0, want.size(), want) == 0;
    else hit = t == want;
    if (hit) return i;
  }
  return LIT_NONE;
}

// The list box messages, shared by the list box and the combo box (which keeps a list).
bool listMessage(HWND hwnd, List* l, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* out) {
  LONG n = static_cast<LONG>(l->items.size());
  // Taken as signed so that the negative LIT_ constants can be compared with it and validIndex can
  // reject negative positions.
  SHORT i = static_cast<SHORT>(SHORT1FROMMP(mp1));
  switch (msg) {
    case LM_QUERYITEMCOUNT:
      *out = MRFROMLONG(n);
      return true;
    case LM_INSERTITEM: {
      const char* t = static_cast<const char*>(PVOIDFROMMP(mp2));
      Item it;
      it.text = t ? t : "";
      LONG at;
      if (i == LIT_SORTASCENDING || i == LIT_SORTDESCENDING) {
        bool asc = i == LIT_SORTASCENDING;
        // upper_bound puts a new item behind those with equal text: adding "b" to "a", "b", "b",
        // "c" in ascending order gives index 3. It relies on the list being in that order already,
        // and the comparison is case-sensitive.
        auto pos = std::upper_bound(l->items.begin(), l->items.end(), it.text,
                                    [asc](const std::string& v, const Item& e) {
                                      return asc ? v < e.text : v > e.text;
                                    });
        at = static_cast<LONG>(pos - l->items.begin());
      } else if (i == LIT_END || i >= n) {
        at = n;
      } else if (i < 0) {
        *out = MRFROMLONG(static_cast<ULONG>(LIT_ERROR));
        return true;
      } else {
        at = i;
      }
      l->items.insert(l->items.begin() + at, std::move(it));
      // Items from at onwards moved down by one, so the cursor follows its item. A cursor of -1
      // stays -1, since at is never negative.
      if (l->cursor >= at) ++l->cursor;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(at);
      return true;
    }
    case LM_DELETEITEM:
      if (!validIndex(l, i)) {
        *out = MRFROMLONG(n);
        return true;
      }
      l->items.erase(l->items.begin() + i);
      // Keeps the cursor inside the shortened list; deleting the last remaining item makes it -1.
      if (l->cursor >= static_cast<LONG>(l->items.size())) l->cursor = static_cast<LONG>(l->items.size()) - 1;
      // Asking for the present top item does not scroll by itself; the call is made for its clamp
      // to the new item count, so it has to come after the erase.
      ensureVisible(hwnd, l, std::max<LONG>(0, l->top));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(l->items.size());
      return true;
    case LM_DELETEALL:
      l->items.clear();
      l->top = 0;
      l->cursor = -1;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(TRUE);
      return true;
    case LM_SELECTITEM: {
      bool on = SHORT1FROMMP(mp2) != 0;
      // LIT_NONE clears the whole selection, in a multiple selection list as well.
      if (i == LIT_NONE) {
        selectOnly(hwnd, l, -1, true);
        *out = MRFROMLONG(TRUE);
        return true;
      }
      if (!validIndex(l, i)) {
        *out = MRFROMLONG(FALSE);
        return true;
      }
      if (l->items[static_cast<size_t>(i)].disabled) {
        *out = MRFROMLONG(FALSE);
        return true;
      }
      // With multiple selection the other items keep their state. LN_SELECT goes out only if this
      // item really changed, though the cursor moves to it either way.
      if (l->multi) {
        bool changed = l->items[static_cast<size_t>(i)].selected != on;
        l->items[static_cast<size_t>(i)].selected = on;
        l->cursor = i;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        if (changed) notify(hwnd, LN_SELECT);
      } else if (on) {
        selectOnly(hwnd, l, i, true);
      } else if (l->items[static_cast<size_t>(i)].selected) {
        l->items[static_cast<size_t>(i)].selected = false;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        notify(hwnd, LN_SELECT);
      }
      *out = MRFROMLONG(TRUE);
      return true;
    }
    case LM_QUERYSELECTION: {
      // Passing the previous answer back walks through a multiple selection. With items 1 and 4
      // selected, LIT_FIRST gives 1, then 1 gives 4, then 4 gives LIT_NONE.
      LONG from = i == LIT_FIRST ? 0 : i + 1;
      for (LONG k = std::max<LONG>(from, 0); k < n; ++k)
        if (l->items[static_cast<size_t>(k)].selected) {
          *out = MRFROMLONG(k);
          return true;
        }
      *out = MRFROMLONG(static_cast<ULONG>(LIT_NONE));
      return true;
    }
    case LM_SETITEMTEXT:
      if (!validIndex(l, i) || !PVOIDFROMMP(mp2)) {
        *out = MRFROMLONG(FALSE);
        return true;
      }
      l->items[static_cast<size_t>(i)].text = static_cast<const char*>(PVOIDFROMMP(mp2));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(TRUE);
      return true;
    case LM_QUERYITEMTEXTLENGTH:
      *out = MRFROMLONG(validIndex(l, i) ? static_cast<ULONG>(l->items[static_cast<size_t>(i)].text.size())
                                         : static_cast<ULONG>(LIT_ERROR));
      return true;
    case LM_QUERYITEMTEXT: {
      USHORT cb = SHORT2FROMMP(mp1);
      char* buf = static_cast<char*>(PVOIDFROMMP(mp2));
      if (!validIndex(l, i) || !buf || cb == 0) {
        // A caller that ignores the zero length still finds an empty string in its buffer,
        // provided there is room for the terminator.
        if (buf && cb) buf[0] = 0;
        *out = 0;
        return true;
      }
      const std::string& t = l->items[static_cast<size_t>(i)].text;
      // The buffer size counts the terminating zero: with cb 4, "hello" is copied as "hel" and the
      // reply is 3. The check above that cb is not 0 keeps cb - 1u from wrapping round.
      size_t k = std::min<size_t>(t.size(), cb - 1u);
      std::memcpy(buf, t.data(), k);
      buf[k] = 0;
      *out = MRFROMLONG(k);
      return true;
    }
    case LM_SETITEMHANDLE:
      if (!validIndex(l, i)) {
        *out = MRFROMLONG(FALSE);
        return true;
      }
      l->items[static_cast<size_t>(i)].handle = reinterpret_cast<ULONG_PTR>(mp2);
      *out = MRFROMLONG(TRUE);
      return true;
    case LM_QUERYITEMHANDLE:
      *out = validIndex(l, i) ? reinterpret_cast<MRESULT>(l->items[static_cast<size_t>(i)].handle) : nullptr;
      return true;
    case LM_SEARCHSTRING:
      *out = MRFROMLONG(static_cast<ULONG>(search(l, SHORT1FROMMP(mp1), static_cast<SHORT>(SHORT2FROMMP(mp1)),
                                                  static_cast<const char*>(PVOIDFROMMP(mp2)))));
      return true;
    case LM_SETTOPINDEX: {
      LONG old = l->top;
      l->top = std::clamp<LONG>(i, 0, std::max<LONG>(0, n - 1));
      scrolled(hwnd, l, old);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(TRUE);
      return true;
    }
    case LM_QUERYTOPINDEX:
      *out = MRFROMLONG(n ? l->top : static_cast<ULONG>(LIT_NONE));
      return true;
    // Accepted but without effect, as the row height comes from the font through itemHeight.
    case LM_SETITEMHEIGHT:
      *out = MRFROMLONG(TRUE);
      return true;
    case LM_VORN_DISABLEITEM:
      if (!validIndex(l, i)) {
        *out = MRFROMLONG(FALSE);
        return true;
      }
      l->items[static_cast<size_t>(i)].disabled = LONGFROMMP(mp2) != 0;
      // Keeps the rule that a disabled item is not selected. The owner gets no LN_SELECT for this,
      // and enabling the item again does not bring its selection back.
      if (l->items[static_cast<size_t>(i)].disabled) l->items[static_cast<size_t>(i)].selected = false;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      *out = MRFROMLONG(TRUE);
      return true;
    default:
      return false;
  }
}

// Turns a y coordinate, which counts up from the bottom of the window, into an item index, or -1
// if no item is there. With cy 104, rows of 20, top 3 and y 60, fromTop is 42, so the result is 3
// + 42 / 20 = 5.
LONG rowAt(HWND hwnd, const List* l, LONG y) {
  const Font& f = fontOf(hwnd);
  Info i = infoOf(hwnd);
  LONG fromTop = i.cy - 2 - y;
  // Must be tested before the division: a small negative value would be rounded to 0 and count as
  // the first row.
  if (fromTop < 0) return -1;
  LONG r = l->top + fromTop / itemHeight(f);
  return validIndex(l, r) ? r : -1;
}

// Draws the rows from top downwards, then the position indicator and the frame. Colours are
// settled per row: a disabled item's grey replaces the normal text colour, and a selected row in a
// focused list replaces it again.
void paintList(HWND hwnd, List* l) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  // An open drop-down does not take the focus, which stays with the entry field, so it is drawn as
  // if it had it; otherwise its selection would look inactive.
  bool focus = hasFocus(hwnd) || (l->combo && l->dropDown);
  fill(hps, r, i.enabled ? colorOf(hwnd, PP_BACKGROUNDCOLOR, kFace) : kFaceDisabled);
  LONG ih = itemHeight(*f), rows = visibleRows(hwnd), n = static_cast<LONG>(l->items.size());
  bool bar = n > rows;
  LONG right = r.xRight - 2 - (bar ? 6 : 0);
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  for (LONG k = 0; k < rows && l->top + k < n; ++k) {
    const Item& it = l->items[static_cast<size_t>(l->top + k)];
    LONG yTop = r.yTop - 2 - k * ih;
    RECTL row{2, yTop - ih, right, yTop};
    LONG tc = it.disabled ? kTextDisabled : fg;
    if (it.selected) {
      fill(hps, row, focus ? kSelection : kFacePressed);
      if (focus) tc = kSelectionText;
    }
    RECTL clip{row.xLeft + 2, row.yBottom, row.xRight - 2, row.yTop};
    text(hps, *f, row.xLeft + 4, yTop - 2 - f->ascent, it.text, tc, -1, &clip);
    // In a single selection list the selected row already shows the position; with multiple
    // selection the cursor can stand on an unselected row and needs its own frame.
    if (l->multi && focus && l->top + k == l->cursor) outline(hps, row, kAccent);
  }
  if (bar) {
    // A slim position indicator.
    LONG trackH = r.yTop - 4;
    // The thumb's share of the track is the visible share of the items, at least 8 high. A track
    // of 100 with 5 of 20 rows visible gives 25. At top 15, the last position, the line below
    // moves it down by 75 * 15 / 15 = 75, exactly to the end of the track.
    LONG th = std::max<LONG>(8, trackH * rows / n);
    LONG ty = r.yTop - 2 - (trackH - th) * l->top / std::max<LONG>(1, n - rows) - th;
    fill(hps, RECTL{r.xRight - 7, 2, r.xRight - 3, r.yTop - 2}, kTrack);
    fill(hps, RECTL{r.xRight - 7, ty, r.xRight - 3, ty + th}, kThumb);
  }
  if (focus && !l->dropDown) outline(hps, r, kAccent, 2);
  else outline(hps, r, i.enabled ? kBorder : kBorderDisabled);
  WinEndPaint(hps);
}

// Callers may pass an index beyond either end; it is clamped here. With multiple selection only
// the cursor moves and VK_SPACE toggles the item, while with single selection moving also selects
// and so notifies the owner.
void moveCursor(HWND hwnd, List* l, LONG to) {
  LONG n = static_cast<LONG>(l->items.size());
  if (n == 0) return;
  to = std::clamp<LONG>(to, 0, n - 1);
  if (l->multi) {
    l->cursor = to;
    ensureVisible(hwnd, l, to);
    WinInvalidateRect(hwnd, nullptr, FALSE);
  } else {
    selectOnly(hwnd, l, to, true);
  }
}

// Returns true if the key was used up, which keeps the caller from passing it on. comboKey calls
// this as well, with the list's window and state, to move the selection for the combo box.
bool listKey(HWND hwnd, List* l, const Key& k) {
  if (k.up()) return false;
  LONG rows = visibleRows(hwnd);
  LONG cur = l->cursor;
  // The selection can differ from the cursor, for example after LIT_NONE cleared it; the selected
  // item, if there is one, is the better starting point.
  if (!l->multi) {
    for (size_t i = 0; i < l->items.size(); ++i)
      if (l->items[i].selected) cur = static_cast<LONG>(i);
  }
  if (k.vkey() && !(k.fs & KC_ALT)) {
    switch (k.vk) {
      case VK_UP: moveCursor(hwnd, l, cur < 0 ? 0 : cur - 1); return true;
      case VK_DOWN: moveCursor(hwnd, l, cur + 1); return true;
      // A page keeps one row in common with the last: with 5 visible rows, item 7 goes to 7 - 5 +
      // 1 = 3.
      case VK_PAGEUP: moveCursor(hwnd, l, cur - rows + 1); return true;
      case VK_PAGEDOWN: moveCursor(hwnd, l, cur + rows - 1); return true;
      case VK_HOME: moveCursor(hwnd, l, 0); return true;
      case VK_END: moveCursor(hwnd, l, static_cast<LONG>(l->items.size()) - 1); return true;
      case VK_SPACE:
        if (l->multi && validIndex(l, l->cursor)) {
          Item& it = l->items[static_cast<size_t>(l->cursor)];
          it.selected = !it.selected;
          WinInvalidateRect(hwnd, nullptr, FALSE);
          notify(hwnd, LN_SELECT);
          return true;
        }
        break;
      case VK_ENTER:
      case VK_NEWLINE:
        notify(hwnd, LN_ENTER);
        return true;
      default: break;
    }
  }
  if (k.chr() && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch > ' ') {
    char c[2] = {static_cast<char>(k.ch), 0};
    // Searching from the current item makes repeated presses of one letter step through the items
    // that begin with it, wrapping at the end. The comparison ignores ASCII case.
    LONG hit = search(l, LSS_PREFIX, static_cast<SHORT>(cur), c);
    if (hit >= 0) moveCursor(hwnd, l, hit);
    return true;
  }
  return false;
}

// Declared here because listProc calls it, while its body needs Combo, which is defined further
// down.
void closeDropDown(HWND list, bool choose);

}  // namespace

MRESULT listProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  List* l = stateOf<List>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      auto* n = new List;
      n->multi = (WinQueryWindowULong(hwnd, QWL_STYLE) & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0;
      setState(hwnd, n);
      return 0;
    }
    case WM_DESTROY:
      delete l;
      setState<List>(hwnd, nullptr);
      return 0;
    default: break;
  }
  // Messages can arrive before WM_CREATE has set the state or after WM_DESTROY has removed it.
  if (!l) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  MRESULT r = nullptr;
  if (listMessage(hwnd, l, msg, mp1, mp2, &r)) return r;
  switch (msg) {
    case WM_PAINT:
      paintList(hwnd, l);
      return 0;
    case WM_QUERYDLGCODE:
      return MRFROMLONG(0);
    case WM_SETFOCUS:
      notify(hwnd, LONGFROMMP(mp2) ? LN_SETFOCUS : LN_KILLFOCUS);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
      // The signed casts matter for a drop-down: it holds the mouse capture, so positions left of
      // or below it arrive as negative numbers.
      LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
      Info i = infoOf(hwnd);
      if (l->dropDown) {
        // A press outside dismisses the drop-down without choosing. A press inside does nothing
        // yet; the choice is made on release, in WM_BUTTON1UP.
        if (x < 0 || y < 0 || x >= i.cx || y >= i.cy) closeDropDown(hwnd, false);
        return MRFROMLONG(TRUE);
      }
      if (!i.enabled) return MRFROMLONG(TRUE);
      WinSetFocus(HWND_DESKTOP, hwnd);
      LONG row = rowAt(hwnd, l, y);
      LONG rows = visibleRows(hwnd);
      if (static_cast<LONG>(l->items.size()) > rows && x >= i.cx - 8) {
        // The position indicator pages.
        LONG old = l->top;
        // A click in the upper half of the rows pages up, one further down or below the last item
        // pages down. With top 0 and 5 rows, row 1 is above 0 + 5 / 2 = 2 and pages up, row 3
        // pages down. The upper limit is positive, since this branch runs only with more items
        // than rows.
        l->top = std::clamp<LONG>(l->top + (row < 0 || row >= l->top + rows / 2 ? rows : -rows), 0,
                                  static_cast<LONG>(l->items.size()) - rows);
        scrolled(hwnd, l, old);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
      }
      if (row >= 0) {
        if (l->items[static_cast<size_t>(row)].disabled) {
          // greyed: not chosen
        } else if (l->multi) {
          Item& it = l->items[static_cast<size_t>(row)];
          it.selected = !it.selected;
          l->cursor = row;
          WinInvalidateRect(hwnd, nullptr, FALSE);
          notify(hwnd, LN_SELECT);
        } else {
          selectOnly(hwnd, l, row, true);
        }
        // A double click also enters the item.
        if (msg == WM_BUTTON1DBLCLK && !l->items[static_cast<size_t>(row)].disabled) notify(hwnd, LN_ENTER);
      }
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      if (l->dropDown) {
        LONG row = rowAt(hwnd, l, static_cast<SHORT>(SHORT2FROMMP(mp1)));
        // The highlight follows the pointer without notifying, because nothing is chosen until the
        // drop-down closes. Skipping an item that is already selected saves a repaint for each
        // small movement.
        if (row >= 0 && !l->items[static_cast<size_t>(row)].selected) selectOnly(hwnd, l, row, false);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP:
      if (l->dropDown) {
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        Info i = infoOf(hwnd);
        // The release of the click that opened the drop-down also arrives here through the
        // capture; it lies outside the list, so it leaves the list open.
        if (x >= 0 && y >= 0 && x < i.cx && y < i.cy) closeDropDown(hwnd, true);
      }
      return MRFROMLONG(TRUE);
    case WM_CHAR:
      if (listKey(hwnd, l, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
    case WM_SIZE:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Combo box --------------------------------------------------------------------------

namespace {

// The state of one combo box window. The items and the selection live in the List of its list
// window, and the text in its entry field; this only ties the two together.
struct Combo {
  HWND entry = 0;
  HWND list = 0;   // the drop-down (a popup on the desktop) or, for CBS_SIMPLE, a child
  bool open = false;
  bool hilite = false;
};

// CBS_SIMPLE is tested first, and a style with neither of the two bits counts as CBS_DROPDOWN.
ULONG comboKind(HWND hwnd) {
  ULONG s = WinQueryWindowULong(hwnd, QWL_STYLE);
  if (s & CBS_SIMPLE) return CBS_SIMPLE;
  if (s & CBS_DROPDOWNLIST) return CBS_DROPDOWNLIST;
  return CBS_DROPDOWN;
}

LONG buttonWidth(HWND hwnd) { return fieldHeight(fontOf(hwnd)); }

// The entry field shows the selected item's text.
void showSelection(HWND combo, Combo* c) {
  LONG sel = LONGFROMMR(WinSendMsg(c->list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
  // The cast recovers the sign of LIT_NONE. With nothing selected the entry field keeps its text,
  // so typed text is not wiped.
  if (static_cast<SHORT>(sel) < 0) return;
  char buf[1024];
  WinSendMsg(c->list, LM_QUERYITEMTEXT, MPFROM2SHORT(sel, sizeof buf), MPFROMP(buf));
  WinSetWindowText(c->entry, buf);
  (void)combo;
}

// Places the entry field along the top edge and, for CBS_SIMPLE, the list below it with a gap of
// 2. With cy 200 and a field height of 24 the entry starts at y 176 and the list is 174 high. The
// other kinds leave room for the button on the right instead.
void layoutCombo(HWND hwnd, Combo* c) {
  Info i = infoOf(hwnd);
  const Font& f = fontOf(hwnd);
  LONG fh = std::min<LONG>(fieldHeight(f), i.cy);
  ULONG kind = comboKind(hwnd);
  LONG bw = kind == CBS_SIMPLE ? 0 : buttonWidth(hwnd);
  WinSetWindowPos(c->entry, 0, 0, i.cy - fh, std::max<LONG>(1, i.cx - bw), fh, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  if (kind == CBS_SIMPLE)
    WinSetWindowPos(c->list, 0, 0, 0, i.cx, std::max<LONG>(1, i.cy - fh - 2), SWP_MOVE | SWP_SIZE | SWP_SHOW);
}

void openDropDown(HWND hwnd, Combo* c) {
  if (c->open || comboKind(hwnd) == CBS_SIMPLE) return;
  Info i = infoOf(hwnd);
  const Font& f = fontOf(hwnd);
  LONG n = LONGFROMMR(WinSendMsg(c->list, LM_QUERYITEMCOUNT, 0, 0));
  // One to eight rows are shown; an empty list still opens with one blank row.
  LONG rows = std::clamp<LONG>(n, 1, 8);
  LONG h = rows * itemHeight(f) + 4;
  POINTL p{0, 0};
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
  // The y axis points up, so below means a smaller y, often negative within the combo box. With cy
  // and field height both 24 and three rows of 20, h is 64 and y is -64. If the combo box sits at
  // desktop y 40, that maps to -24, and the list goes above it, at 40 + 24 = 64.
  LONG y = i.cy - fieldHeight(f) - h;
  POINTL below{0, y};
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &below, 1);
  if (below.y < 0) below.y = p.y + i.cy;  // no room below: above
  WinSetPresParam(c->list, PP_FONTNAMESIZE, static_cast<ULONG>(f.spec.size() + 1), const_cast<char*>(f.spec.c_str()));
  WinSetWindowPos(c->list, HWND_TOP, p.x, below.y, i.cx, h, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  c->open = true;
  // Done after the resize, because ensureVisible works out the row count from the window's present
  // height.
  if (List* l = stateOf<List>(c->list)) {
    for (size_t k = 0; k < l->items.size(); ++k)
      if (l->items[k].selected) ensureVisible(c->list, l, static_cast<LONG>(k));
  }
  // The capture brings clicks outside the drop-down to listProc, which closes it on them.
  WinSetCapture(HWND_DESKTOP, c->list);
  notify(hwnd, CBN_SHOWLIST);
  WinInvalidateRect(hwnd, nullptr, TRUE);
}

void closeCombo(HWND hwnd, Combo* c, bool choose) {
  if (!c->open) return;
  // Cleared before the capture is released and the list hidden, so that messages caused by those
  // steps find the combo box closed and do not close it a second time.
  c->open = false;
  if (WinQueryCapture(HWND_DESKTOP) == c->list) WinSetCapture(HWND_DESKTOP, 0);
  WinShowWindow(c->list, FALSE);
  if (choose) {
    // Only a choice copies the item to the entry field and notifies; a cancelled drop-down leaves
    // the text as it was. The text is set first, so that the owner can read it on CBN_LBSELECT.
    showSelection(hwnd, c);
    notify(hwnd, CBN_LBSELECT);
  }
  WinInvalidateRect(hwnd, nullptr, TRUE);
}

void closeDropDown(HWND list, bool choose) {
  List* l = stateOf<List>(list);
  if (!l || !l->combo) return;
  Combo* c = stateOf<Combo>(l->combo);
  if (c) closeCombo(l->combo, c, choose);
}

void paintCombo(HWND hwnd, Combo* c) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  fill(hps, r, colorOf(hwnd, PP_BACKGROUNDCOLOR, kDialogBg));
  if (comboKind(hwnd) != CBS_SIMPLE) {
    LONG fh = std::min<LONG>(fieldHeight(*f), r.yTop);
    LONG bw = buttonWidth(hwnd);
    RECTL b{r.xRight - bw, r.yTop - fh, r.xRight, r.yTop};
    fill(hps, b, !i.enabled ? kFaceDisabled : c->open ? kFacePressed : kFace);
    outline(hps, b, i.enabled ? kBorder : kBorderDisabled);
    arrow(hps, b, 1, i.enabled ? kText : kTextDisabled);
  }
  WinEndPaint(hps);
}

// Keys of the combo box and of its entry field.
bool comboKey(HWND hwnd, Combo* c, const Key& k) {
  if (k.up() || !k.vkey()) return false;
  List* l = stateOf<List>(c->list);
  if (!l) return false;
  bool dropList = comboKind(hwnd) == CBS_DROPDOWNLIST;
  if ((k.vk == VK_DOWN && (k.fs & KC_ALT)) || k.vk == VK_F4) {
    if (c->open) closeCombo(hwnd, c, true);
    else openDropDown(hwnd, c);
    return true;
  }
  // Used up here, so that confirming or cancelling an open drop-down does not also reach the
  // dialog.
  if (c->open && (k.vk == VK_ENTER || k.vk == VK_NEWLINE)) {
    closeCombo(hwnd, c, true);
    return true;
  }
  if (c->open && k.vk == VK_ESC) {
    closeCombo(hwnd, c, false);
    return true;
  }
  // Home and End go to the list only for CBS_DROPDOWNLIST; in the other kinds they remain with the
  // entry field.
  if (k.vk == VK_UP || k.vk == VK_DOWN || k.vk == VK_PAGEUP || k.vk == VK_PAGEDOWN ||
      (dropList && (k.vk == VK_HOME || k.vk == VK_END))) {
    listKey(c->list, l, k);
    // With the drop-down closed, moving through the list is itself a choice and shows at once.
    // While it is open, the text and CBN_LBSELECT wait for closeCombo.
    if (!c->open) {
      showSelection(hwnd, c);
      notify(hwnd, CBN_LBSELECT);
    }
    return true;
  }
  if ((k.vk == VK_ENTER || k.vk == VK_NEWLINE) && !c->open) {
    notify(hwnd, CBN_ENTER);
    return false;  // and the dialog's default button
  }
  return false;
}

MRESULT comboEntryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

}  // namespace

MRESULT comboProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Combo* c = stateOf<Combo>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      auto* n = new Combo;
      setState(hwnd, n);
      ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
      ULONG es = WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN;
      if (style & CBS_DROPDOWNLIST) es |= ES_READONLY;
      auto* cs = static_cast<PCREATESTRUCT>(mp2);
      n->entry = WinCreateWindow(hwnd, "#6", cs && cs->pszText ? cs->pszText : "", es, 0, 0, 1, 1, hwnd,
                                 HWND_TOP, CBID_EDIT, nullptr, nullptr);
      if (style & CBS_SIMPLE) {
        n->list = WinCreateWindow(hwnd, "#7", "", WS_VISIBLE, 0, 0, 1, 1, hwnd, HWND_TOP, CBID_LIST, nullptr, nullptr);
      } else {
        // The drop-down is a child of the desktop so that it can reach beyond the combo box, but
        // is owned by the combo box, which therefore gets its WM_CONTROL messages.
        n->list = WinCreateWindow(HWND_DESKTOP, "#7", "", 0, 0, 0, 1, 1, hwnd, HWND_TOP, CBID_LIST, nullptr, nullptr);
        if (List* l = stateOf<List>(n->list)) {
          l->dropDown = true;
          l->combo = hwnd;
        }
      }
      if (List* l = stateOf<List>(n->list)) l->combo = hwnd;
      // The entry field's keys come here first; a program may subclass it further.
      WinSetWindowPtr(n->entry, kChainWord, reinterpret_cast<PVOID>(WinSubclassWindow(n->entry, comboEntryProc)));
      layoutCombo(hwnd, n);
      return 0;
    }
    case WM_DESTROY:
      if (c) {
        // A CBS_SIMPLE list is a child window and goes with the combo box; the drop-down hangs
        // under the desktop and has to be destroyed here.
        if (c->list && WinQueryWindow(c->list, QW_PARENT) == HWND_DESKTOP) WinDestroyWindow(c->list);
        delete c;
      }
      setState<Combo>(hwnd, nullptr);
      return 0;
    default: break;
  }
  if (!c) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  // List messages sent to the combo box are passed to its list by number range, so a program can
  // treat it like a list box. A selection made this way shows in the entry field at once unless
  // the drop-down is open.
  if (msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL) {
    MRESULT r = WinSendMsg(c->list, msg, mp1, mp2);
    if (msg == LM_SELECTITEM && !c->open) showSelection(hwnd, c);
    return r;
  }
  switch (msg) {
    case WM_SIZE:
      layoutCombo(hwnd, c);
      return 0;
    case WM_PAINT:
      paintCombo(hwnd, c);
      return 0;
    case CBM_SHOWLIST:
      if (SHORT1FROMMP(mp1)) openDropDown(hwnd, c);
      else closeCombo(hwnd, c, false);
      return MRFROMLONG(TRUE);
    case CBM_ISLISTSHOWING:
      return MRFROMLONG(c->open || comboKind(hwnd) == CBS_SIMPLE ? TRUE : FALSE);
    case CBM_HILITE:
      c->hilite = SHORT1FROMMP(mp1) != 0;
      return MRFROMLONG(TRUE);
    case EM_SETTEXTLIMIT:
    case EM_QUERYCHANGED:
    case EM_QUERYSEL:
    case EM_SETSEL:
    case EM_CUT:
    case EM_COPY:
    case EM_CLEAR:
    case EM_PASTE:
      return WinSendMsg(c->entry, msg, mp1, mp2);
    case WM_VORN_TEXTCHANGED: {
      // The combo box's text is its entry field's.
      Info i = infoOf(hwnd);
      WinSetWindowText(c->entry, i.text.c_str());
      return 0;
    }
    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (id == CBID_EDIT) {
        // The opposite direction to WM_VORN_TEXTCHANGED: typed text is copied into the combo box's
        // own text, before the owner hears of it and may query it.
        if (code == EN_CHANGE) {
          char buf[1024];
          WinQueryWindowText(c->entry, sizeof buf, buf);
          setTextQuietly(hwnd, buf);
          notify(hwnd, CBN_EFCHANGE);
        }
      } else if (id == CBID_LIST) {
        // Only the simple kind reacts to LN_SELECT. For a drop-down, closeCombo and comboKey copy
        // the text and notify themselves.
        if (code == LN_SELECT && comboKind(hwnd) == CBS_SIMPLE) {
          showSelection(hwnd, c);
          notify(hwnd, CBN_LBSELECT);
        } else if (code == LN_ENTER) {
          // Closing comes first, so the owner gets CBN_LBSELECT with the new text in place and
          // then CBN_ENTER.
          if (c->open) closeCombo(hwnd, c, true);
          notify(hwnd, CBN_ENTER);
        }
      }
      return 0;
    }
    case WM_SETFOCUS:
      if (LONGFROMMP(mp2)) WinSetFocus(HWND_DESKTOP, c->entry);
      return 0;
    case WM_QUERYDLGCODE:
      return MRFROMLONG(comboKind(hwnd) == CBS_DROPDOWNLIST ? 0 : DLGC_ENTRYFIELD);
    // A click on the button toggles the drop-down; closing it this way chooses nothing. For
    // CBS_SIMPLE openDropDown returns at once, so only the focus moves.
    case WM_BUTTON1DOWN: {
      if (!infoOf(hwnd).enabled) return MRFROMLONG(TRUE);
      WinSetFocus(HWND_DESKTOP, c->entry);
      if (c->open) closeCombo(hwnd, c, false);
      else openDropDown(hwnd, c);
      return MRFROMLONG(TRUE);
    }
    case WM_CHAR:
      if (comboKey(hwnd, c, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_MATCHMNEMONIC:
      return 0;
    case WM_ENABLE:
      WinEnableWindow(c->entry, LONGFROMMP(mp1));
      WinInvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

namespace {

// Stands in front of the entry field's own procedure to give the combo box first pick of keys,
// clicks and focus changes. What it does not use up goes on to the procedure saved in kChainWord.
MRESULT comboEntryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto old = reinterpret_cast<PFNWP>(WinQueryWindowPtr(hwnd, kChainWord));
  // The word is still empty between WinSubclassWindow taking effect and its result being stored in
  // WM_CREATE; entryProc serves until then.
  if (!old) old = entryProc;
  HWND combo = WinQueryWindow(hwnd, QW_PARENT);
  Combo* c = stateOf<Combo>(combo);
  if (c) {
    if (msg == WM_CHAR && comboKey(combo, c, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
    // In a drop-down list the field is read-only, so a click anywhere on it works like the button.
    if (msg == WM_BUTTON1DOWN && comboKind(combo) == CBS_DROPDOWNLIST) {
      WinSetFocus(HWND_DESKTOP, hwnd);
      if (c->open) closeCombo(combo, c, false);
      else openDropDown(combo, c);
      return MRFROMLONG(TRUE);
    }
    // Losing the focus to another window closes the drop-down without choosing. The message is
    // still passed on below, so the entry field can react to the loss too.
    if (msg == WM_SETFOCUS && !LONGFROMMP(mp2) && c->open &&
        static_cast<HWND>(LONGFROMMP(mp1)) != c->list)
      closeCombo(combo, c, false);
  }
  return old(hwnd, msg, mp1, mp2);
}

}  // namespace

}  // namespace vorn::wm::ctl
