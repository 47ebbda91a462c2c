// The notebook ("#40"): pages with major and minor tabs and a page window each; one page is
// on top and its window fills the page area.  Tabs stand at the right (BKS_MAJORTABRIGHT)
// or along the top.

#include "WinCtl.h"

#include <algorithm>
#include <cstring>

namespace vorn::wm::ctl {

namespace {

// One page's record. The window is only referred to: deleting the page hides it but does not
// destroy it.
struct Page {
  ULONG id;
  USHORT style;  // BKA_MAJOR / BKA_MINOR / BKA_AUTOPAGESIZE ...
  std::string tab;
  std::string status;
  HWND window = 0;
  ULONG data = 0;
};

// pages is kept in tab order. Pages are named by id, since an index shifts when others are
// inserted or deleted.
struct Notebook {
  std::vector<Page> pages;
  // Starts at 1, which leaves 0 free to mean no page, in top as well as in replies.
  ULONG nextId = 1;
  ULONG top = 0;  // page id on top, 0: none
  // 0 until BKM_SETDIMENSIONS. majorW and majorH are lower bounds: tabW and tabH go above them
  // when the font or the text needs more.
  LONG majorW = 0, majorH = 0, minorW = 0, minorH = 0;
};

bool tabsRight(HWND hwnd) { return (WinQueryWindowULong(hwnd, QWL_STYLE) & BKS_MAJORTABRIGHT) != 0; }

// -1 for an unknown id, so callers test the result before using it as an index.
int indexOf(const Notebook* b, ULONG id) {
  for (size_t i = 0; i < b->pages.size(); ++i)
    if (b->pages[i].id == id) return static_cast<int>(i);
  return -1;
}

// One width for the whole column of right-hand tabs: the widest text with its padding, but no less
// than majorW or eight average characters.
LONG tabW(HWND hwnd, const Notebook* b) {
  const Font& f = fontOf(hwnd);
  LONG w = std::max<LONG>(b->majorW, 8 * f.aveW);
  for (const Page& p : b->pages) w = std::max(w, textWidth(f, stripMnemonic(p.tab, nullptr)) + 2 * padX(f));
  return w;
}
LONG tabH(HWND hwnd, const Notebook* b) {
  const Font& f = fontOf(hwnd);
  return std::max<LONG>(b->majorH, f.lineH + 8);
}

// The page area inside the notebook.
RECTL pageRect(HWND hwnd, const Notebook* b) {
  Info i = infoOf(hwnd);
  // The lower bound keeps the rectangle from turning inside out in a narrow window. At width 400
  // with tabs of 90 the right side is 309.
  if (tabsRight(hwnd)) return RECTL{1, 1, std::max<LONG>(1, i.cx - tabW(hwnd, b) - 1), i.cy - 1};
  return RECTL{1, 1, i.cx - 1, std::max<LONG>(1, i.cy - tabH(hwnd, b) - 1)};
}

// The tab rectangle of page index k.
RECTL tabRect(HWND hwnd, const Notebook* b, size_t k) {
  Info i = infoOf(hwnd);
  LONG tw = tabW(hwnd, b), th = tabH(hwnd, b);
  if (tabsRight(hwnd)) {
    // Right-hand tabs are stacked downwards from 4 pixels below the top: height 300, tabs of 20, k
    // = 2 gives the strip from 236 to 256.
    LONG top = i.cy - 4 - static_cast<LONG>(k) * th;
    return RECTL{i.cx - tw - 1, top - th, i.cx, top};
  }
  LONG x = 4;
  const Font& f = fontOf(hwnd);
  // Along the top each tab is as wide as its own text, so its place is the sum of those before it.
  // paint and the mouse test both use this rectangle, which keeps clicks in step with what is
  // drawn.
  for (size_t n = 0; n < k; ++n) x += textWidth(f, stripMnemonic(b->pages[n].tab, nullptr)) + 2 * padX(f);
  LONG w = textWidth(f, stripMnemonic(b->pages[k].tab, nullptr)) + 2 * padX(f);
  return RECTL{x, i.cy - th - 1, x + w, i.cy};
}

// Shows the page's window fitted into the page area, or hides it. The area is worked out at each
// call, so a hidden page needs no refit until it is turned to. Pages without a window, or whose
// window is gone, are passed over.
void placePage(HWND hwnd, const Notebook* b, const Page& p, bool show) {
  if (!p.window || !WinIsWindow(0, p.window)) return;
  RECTL r = pageRect(hwnd, b);
  if (show) {
    // 4 pixels are left free on each side; width and height stay at least 1 however small the
    // notebook is.
    WinSetWindowPos(p.window, HWND_TOP, r.xLeft + 4, r.yBottom + 4, std::max<LONG>(1, r.xRight - r.xLeft - 8),
                    std::max<LONG>(1, r.yTop - r.yBottom - 8), SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  } else {
    WinShowWindow(p.window, FALSE);
  }
}

// The order matters to the program: BKN_PAGESELECTEDPENDING comes while the old page is still on
// top, BKN_PAGESELECTED once the new one shows. Both carry the old and the new id.
void turnTo(HWND hwnd, Notebook* b, ULONG id) {
  int k = indexOf(b, id);
  // Turning to the page already on top, or to an unknown id, sends nothing.
  if (k < 0 || b->top == id) return;
  ULONG old = b->top;
  PAGESELECTNOTIFY n{hwnd, old, id};
  notify(hwnd, BKN_PAGESELECTEDPENDING, MPFROMP(&n));
  // The old page may be none, as after the top page was deleted; there is then nothing to hide.
  int ko = indexOf(b, old);
  if (ko >= 0) placePage(hwnd, b, b->pages[static_cast<size_t>(ko)], false);
  b->top = id;
  placePage(hwnd, b, b->pages[static_cast<size_t>(k)], true);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  notify(hwnd, BKN_PAGESELECTED, MPFROMP(&n));
}

void paint(HWND hwnd, Notebook* b) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  fill(hps, r, colorOf(hwnd, PP_BACKGROUNDCOLOR, kDialogBg));
  RECTL pr = pageRect(hwnd, b);
  bool focus = hasFocus(hwnd);
  // The page first, then the tabs; the top page's tab opens into the page.
  RECTL page{pr.xLeft - 1, pr.yBottom - 1, pr.xRight + 1, pr.yTop + 1};
  fill(hps, RECTL{page.xLeft + 1, page.yBottom + 1, page.xRight - 1, page.yTop - 1}, kFace);
  outline(hps, page, kBorder);
  for (size_t k = 0; k < b->pages.size(); ++k) {
    const Page& p = b->pages[k];
    RECTL t = tabRect(hwnd, b, k);
    bool on = p.id == b->top;
    bool minor = (p.style & BKA_MINOR) != 0;
    // Only the top page's tab takes the page's colour and a border; the others are plain text on
    // the notebook's background.
    fill(hps, t, on ? kFace : kDialogBg);
    if (on) {
      outline(hps, t, kBorder);
      // Open towards the page.
      if (tabsRight(hwnd)) line(hps, POINTL{t.xLeft, t.yBottom + 1}, POINTL{t.xLeft, t.yTop - 2}, kFace);
      else line(hps, POINTL{t.xLeft + 1, t.yBottom}, POINTL{t.xRight - 2, t.yBottom}, kFace);
    }
    if (on && focus) focusRing(hps, RECTL{t.xLeft + 2, t.yBottom + 2, t.xRight - 2, t.yTop - 2});
    int mn;
    std::string plain = stripMnemonic(p.tab, &mn);
    // Minor tabs stand indented under their major tab.
    LONG tx = t.xLeft + padX(*f) + (minor && tabsRight(hwnd) ? f->aveW : 0);
    LONG base = t.yTop - centredBaselineFromTop(*f, t.yTop - t.yBottom);
    LONG fg = !i.enabled ? kTextDisabled : on ? kAccentDark : kText;
    text(hps, *f, tx, base, plain, fg, mn, &t);
  }
  WinEndPaint(hps);
}

}  // namespace

// The state exists from WM_CREATE to WM_DESTROY; outside that time messages go to the default
// procedure.
MRESULT notebookProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Notebook* b = stateOf<Notebook>(hwnd);
  switch (msg) {
    case WM_CREATE:
      setState(hwnd, new Notebook);
      return 0;
    case WM_DESTROY:
      // Frees the page records only; the page windows are not touched.
      delete b;
      setState<Notebook>(hwnd, nullptr);
      return 0;
    default: break;
  }
  if (!b) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, b);
      return 0;
    case BKM_INSERTPAGE: {
      ULONG after = LONGFROMMP(mp1);
      USHORT style = SHORT1FROMMP(mp2), order = SHORT2FROMMP(mp2);
      Page p{b->nextId++, style, "", "", 0, 0};
      // The end is the fallback, also when BKA_NEXT or BKA_PREV names an unknown page. With pages
      // A and B, next to A and previous to B both give position 1.
      size_t at = b->pages.size();
      int ka = indexOf(b, after);
      if (order == BKA_FIRST) at = 0;
      else if (order == BKA_NEXT && ka >= 0) at = static_cast<size_t>(ka) + 1;
      else if (order == BKA_PREV && ka >= 0) at = static_cast<size_t>(ka);
      b->pages.insert(b->pages.begin() + static_cast<long>(at), p);
      // The first page comes on top at once and without notification. It has no window yet;
      // BKM_SETPAGEWINDOWHWND shows that when it is attached.
      if (!b->top) b->top = p.id;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(p.id);
    }
    case BKM_DELETEPAGE: {
      int k = indexOf(b, LONGFROMMP(mp1));
      if (SHORT1FROMMP(mp2) == BKA_ALL) {
        // The windows outlive their records, so they are hidden while the records still name them.
        for (Page& p : b->pages) placePage(hwnd, b, p, false);
        b->pages.clear();
        b->top = 0;
      } else if (k >= 0) {
        placePage(hwnd, b, b->pages[static_cast<size_t>(k)], false);
        // Has to be read before the erase, after which index k holds the following page or
        // nothing.
        bool wasTop = b->top == b->pages[static_cast<size_t>(k)].id;
        b->pages.erase(b->pages.begin() + k);
        if (wasTop) {
          // Cleared first, so that turnTo reports 0 as the old page and does not look for the
          // deleted one.
          b->top = 0;
          // The page that moved into the gap comes on top, or the new last one: deleting index 2
          // of three pages turns to index 1.
          if (!b->pages.empty()) turnTo(hwnd, b, b->pages[std::min<size_t>(static_cast<size_t>(k), b->pages.size() - 1)].id);
        }
      } else {
        return MRFROMLONG(FALSE);
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case BKM_TURNTOPAGE: {
      ULONG id = LONGFROMMP(mp1);
      if (indexOf(b, id) < 0) return MRFROMLONG(FALSE);
      if (b->top == id) {
        // Already on top: its window shows (it may have been attached after the turn).
        placePage(hwnd, b, b->pages[static_cast<size_t>(indexOf(b, id))], true);
        return MRFROMLONG(TRUE);
      }
      turnTo(hwnd, b, id);
      return MRFROMLONG(TRUE);
    }
    case BKM_QUERYPAGECOUNT:
      return MRFROMLONG(b->pages.size());
    case BKM_QUERYPAGEID: {
      int k = indexOf(b, LONGFROMMP(mp1));
      USHORT how = SHORT1FROMMP(mp2);
      if (b->pages.empty()) return 0;
      switch (how) {
        case BKA_TOP: return MRFROMLONG(b->top);
        case BKA_FIRST: return MRFROMLONG(b->pages.front().id);
        case BKA_LAST: return MRFROMLONG(b->pages.back().id);
        // 0 when there is no further page or the given id is unknown. k > 0 below covers both the
        // first page and -1.
        case BKA_NEXT: return MRFROMLONG(k >= 0 && static_cast<size_t>(k) + 1 < b->pages.size() ? b->pages[static_cast<size_t>(k) + 1].id : 0);
        case BKA_PREV: return MRFROMLONG(k > 0 ? b->pages[static_cast<size_t>(k) - 1].id : 0);
        default: return 0;
      }
    }
    case BKM_SETTABTEXT:
    case BKM_SETSTATUSLINETEXT: {
      int k = indexOf(b, LONGFROMMP(mp1));
      if (k < 0) return MRFROMLONG(FALSE);
      // A null pointer clears the text.
      const char* t = static_cast<const char*>(PVOIDFROMMP(mp2));
      (msg == BKM_SETTABTEXT ? b->pages[static_cast<size_t>(k)].tab : b->pages[static_cast<size_t>(k)].status) = t ? t : "";
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case BKM_QUERYTABTEXT: {
      // mp2: a BOOKTEXT with the buffer and its size.
      int k = indexOf(b, LONGFROMMP(mp1));
      auto* bt = static_cast<BOOKTEXT*>(PVOIDFROMMP(mp2));
      if (k < 0 || !bt) return 0;
      const std::string& t = b->pages[static_cast<size_t>(k)].tab;
      // The text is cut to fit with its closing zero, yet the full length is returned: "Printer"
      // into 5 bytes gives "Prin" and 7. Without a buffer the call just asks for the length.
      if (bt->pString && bt->textLen > 0) {
        size_t n = std::min<size_t>(t.size(), bt->textLen - 1);
        std::memcpy(bt->pString, t.data(), n);
        bt->pString[n] = 0;
      }
      return MRFROMLONG(t.size());
    }
    case BKM_SETPAGEWINDOWHWND: {
      int k = indexOf(b, LONGFROMMP(mp1));
      if (k < 0) return MRFROMLONG(FALSE);
      Page& p = b->pages[static_cast<size_t>(k)];
      HWND w = LONGFROMMP(mp2);
      // The former window is hidden, not destroyed; left showing, it would stay in the page area
      // with no page to hide it.
      if (p.window && p.window != w && WinIsWindow(0, p.window)) WinShowWindow(p.window, FALSE);
      p.window = w;
      if (w) {
        // The parent is set before placing, because the position is counted from the parent's
        // corner.
        WinSetParent(w, hwnd, FALSE);
        placePage(hwnd, b, p, p.id == b->top);
      }
      return MRFROMLONG(TRUE);
    }
    case BKM_QUERYPAGEWINDOWHWND: {
      int k = indexOf(b, LONGFROMMP(mp1));
      return MRFROMLONG(k >= 0 ? b->pages[static_cast<size_t>(k)].window : 0);
    }
    case BKM_SETPAGEDATA:
    case BKM_QUERYPAGEDATA: {
      int k = indexOf(b, LONGFROMMP(mp1));
      if (k < 0) return 0;
      if (msg == BKM_SETPAGEDATA) {
        b->pages[static_cast<size_t>(k)].data = LONGFROMMP(mp2);
        return MRFROMLONG(TRUE);
      }
      return MRFROMLONG(b->pages[static_cast<size_t>(k)].data);
    }
    case BKM_SETDIMENSIONS: {
      LONG w = SHORT1FROMMP(mp1), h = SHORT2FROMMP(mp1);
      if (SHORT1FROMMP(mp2) == BKA_MAJORTAB) {
        b->majorW = w;
        b->majorH = h;
      } else if (SHORT1FROMMP(mp2) == BKA_MINORTAB) {
        b->minorW = w;
        b->minorH = h;
      }
      // Tab sizes change the page area, so the top page's window is fitted anew; the others are
      // fitted when they are turned to.
      for (const Page& p : b->pages)
        if (p.id == b->top) placePage(hwnd, b, p, true);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case BKM_CALCPAGERECT: {
      auto* r = static_cast<PRECTL>(PVOIDFROMMP(mp1));
      if (!r) return MRFROMLONG(FALSE);
      RECTL pr = pageRect(hwnd, b);
      if (LONGFROMMP(mp2)) {
        // From the notebook's rectangle to the page's.
        r->xLeft += pr.xLeft + 4;
        r->yBottom += pr.yBottom + 4;
        Info i = infoOf(hwnd);
        r->xRight -= (i.cx - pr.xRight) + 4;
        r->yTop -= (i.cy - pr.yTop) + 4;
      }
      return MRFROMLONG(TRUE);
    }
    case BKM_INVALIDATETABS:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case WM_SIZE:
      for (const Page& p : b->pages)
        if (p.id == b->top) placePage(hwnd, b, p, true);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN: {
      if (!infoOf(hwnd).enabled) return MRFROMLONG(TRUE);
      POINTL pt{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      for (size_t k = 0; k < b->pages.size(); ++k) {
        RECTL t = tabRect(hwnd, b, k);
        // The upper bounds are left out, so a point on the edge between two tabs belongs to one of
        // them only.
        if (pt.x >= t.xLeft && pt.x < t.xRight && pt.y >= t.yBottom && pt.y < t.yTop) {
          // A click on the top page's own tab still takes the focus, though turnTo then does
          // nothing.
          WinSetFocus(HWND_DESKTOP, hwnd);
          turnTo(hwnd, b, b->pages[k].id);
          break;
        }
      }
      return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
      Key k = keyOf(mp1, mp2);
      if (k.up() || !k.vkey()) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      // -1 in an empty notebook; the range test below then lets no turn through.
      int at = indexOf(b, b->top);
      int to = -1;
      // The page keys turn pages only with Ctrl or Alt, while the arrow keys need neither.
      bool page = (k.fs & (KC_CTRL | KC_ALT)) != 0;
      if ((k.vk == VK_PAGEDOWN && page) || k.vk == VK_DOWN || k.vk == VK_RIGHT) to = at + 1;
      else if ((k.vk == VK_PAGEUP && page) || k.vk == VK_UP || k.vk == VK_LEFT) to = at - 1;
      // There is no wrapping round: at the first or last page the key goes to the default
      // procedure.
      if (to >= 0 && to < static_cast<int>(b->pages.size())) {
        turnTo(hwnd, b, b->pages[static_cast<size_t>(to)].id);
        return MRFROMLONG(TRUE);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_QUERYDLGCODE:
      return 0;
    case WM_SETFOCUS:
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
