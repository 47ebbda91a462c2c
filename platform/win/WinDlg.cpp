// The dialog manager: templates laid out at load time from the dialog font's metrics, the
// modal loop, dismissal, the default dialog procedure with the keyboard interface (Tab and
// Shift+Tab in template order, arrows inside a group, Enter for the default or focused push
// button, Esc as WM_COMMAND DID_CANCEL, mnemonics), and the dialog item helpers.
//
// A dialog is a frame window without a client: its controls are the frame's own children,
// created in template order (so z-order is tab order), owned by the dialog.  The frame is
// subclassed with the dialog's procedure; WinDefDlgProc hands what is not a dialog's matter
// to the frame procedure.

#include "WinCtl.h"

#include <algorithm>
#include <cstring>

namespace vorn::wm {

namespace {

using ctl::Font;

// ---- Layout -----------------------------------------------------------------------------

struct Node {
  // Points into the caller's template and owns nothing, so the template must outlive the layout
  // pass.
  const VornDlgItem* it = nullptr;
  std::vector<Node> kids;
  LONG w = 0, h = 0;
  LONG base = -1;           // baseline from the top, -1: no text line to align
  LONG x = 0, y = 0;        // top-left, top-down, in the dialog's client area
  bool stretch = false;     // takes the width its column offers
  bool buttonRow = false;   // a row of push buttons: right-aligned in its column
  // Width of the text without its mnemonic mark; for wrapped text, the width of its longest line.
  // The layout report hands it out as textWidth.
  LONG textW = 0;
};

// Compares the class string exactly and gives false for a null class, which rows, columns and
// other containers may have.
bool isClass(const VornDlgItem* it, const char* cls) { return it->cls && std::strcmp(it->cls, cls) == 0; }
bool isPush(const VornDlgItem* it) {
  if (!isClass(it, "#3")) return false;
  ULONG k = it->style & BS_PRIMARYSTYLES;
  return k == BS_PUSHBUTTON || k == BS_USERBUTTON;
}

// Template sizes count average character widths. A zero means "not given" and takes def: with aveW
// 6, n = 0 and def = 20 give 120 pixels.
LONG chars(const Font& f, USHORT n, USHORT def) { return (n ? n : def) * f.aveW; }

// Works in two passes: measure goes bottom-up and gives each node its natural size and an offset
// inside its parent, then place goes top-down, turns offsets into absolute positions and widens
// what may stretch. place needs the sizes from measure, so the order is fixed.
struct Layout {
  const Font& f;
  // All spacing grows with the font but has a floor: aveW 6 gives 9 pixels, while aveW 3 would
  // give 4 and is raised to 6.
  LONG gapX() const { return std::max<LONG>(6, f.aveW * 3 / 2); }
  LONG gapY() const { return std::max<LONG>(4, f.lineH / 2); }
  LONG groupPad() const { return std::max<LONG>(6, f.aveW * 3 / 2); }
  LONG groupTop() const { return f.lineH + gapY() / 2; }

  // The children are all added and measured before the node itself, because a container's size is
  // computed from theirs. A plain control has no further step after its class branch but finding a
  // baseline.
  void measure(Node& n) {
    const VornDlgItem* it = n.it;
    for (ULONG i = 0; i < it->count; ++i) {
      Node k;
      k.it = &it->children[i];
      n.kids.push_back(k);
    }
    for (Node& k : n.kids) measure(k);
    std::string plain = ctl::stripMnemonic(it->text ? it->text : "", nullptr);
    n.textW = ctl::textWidth(f, plain);
    switch (it->kind) {
      case VORN_DLG_ROW: measureRow(n); return;
      case VORN_DLG_COLUMN: measureColumn(n); return;
      case VORN_DLG_GRID: measureGrid(n); return;
      case VORN_DLG_GROUPBOX: {
        measureColumn(n);
        // The frame must hold both the padded contents and its title. With padding 9, contents 100
        // wide and a title of 120, the widths compared are 118 and 156, so the title decides.
        n.w = std::max(n.w + 2 * groupPad(), n.textW + 4 * groupPad());
        if (it->cx) n.w = std::max(n.w, chars(f, it->cx, 0));
        n.h += groupTop() + groupPad();
        n.base = -1;
        n.stretch = true;
        return;
      }
      default: break;
    }
    LONG fh = ctl::fieldHeight(f);
    if (isClass(it, "#3")) {
      if (isPush(it)) {
        // A push button is as wide as its padded text, the width asked for, or seven average
        // characters, whichever is largest, so a short "OK" still gets a usable button. measureRow
        // may widen it again.
        n.w = std::max(n.textW + 2 * ctl::padX(f), std::max<LONG>(chars(f, it->cx, 0), 7 * f.aveW));
        n.h = ctl::buttonHeight(f);
      } else {
        n.w = ctl::checkSize(f) + f.aveW + n.textW + 4;
        n.h = std::max(ctl::checkSize(f), f.lineH) + 4;
      }
    } else if (isClass(it, "#5")) {
      ULONG k = it->style & SS_PRIMARYSTYLES;
      if (k == SS_TEXT) {
        if ((it->style & DT_WORDBREAK) && it->cx) {
          n.w = chars(f, it->cx, 0);
          // Height follows from wrapping at the requested width, and cy acts as a minimum: text
          // that wraps to three lines with cy = 2 gets three lines, with cy = 5 it gets five.
          // Without cx there is no width to wrap at, so the other branch keeps the text's own
          // width.
          std::vector<std::string> lines = ctl::wrapText(f, plain, n.w);
          n.h = std::max<LONG>(static_cast<LONG>(lines.size()), it->cy) * f.lineH;
          n.textW = 0;
          for (const std::string& ln : lines) n.textW = std::max(n.textW, ctl::textWidth(f, ln));
        } else {
          n.w = std::max(n.textW, chars(f, it->cx, 0));
          n.h = std::max<LONG>(it->cy, 1) * f.lineH;
        }
      } else {
        n.w = chars(f, it->cx, 10);
        n.h = (it->cy ? it->cy : 4) * f.lineH;
        n.stretch = true;
      }
    } else if (isClass(it, "#6")) {
      n.w = chars(f, it->cx, 20) + 2 * ctl::padX(f) / 2;
      n.h = fh;
      n.stretch = true;
    } else if (isClass(it, "#2")) {
      n.w = chars(f, it->cx, 16) + fh;
      n.h = fh;
      if (it->style & CBS_SIMPLE) n.h += (it->cy ? it->cy : 5) * (f.lineH + 4);
      n.stretch = true;
    } else if (isClass(it, "#32")) {
      n.w = chars(f, it->cx, 6) + 2 * ctl::padX(f) / 2 + fh * 2 / 3 + 2;
      n.h = fh;
    } else if (isClass(it, "#7")) {
      n.w = chars(f, it->cx, 20);
      n.h = (it->cy ? it->cy : 6) * (f.lineH + 4) + 4;
      n.stretch = true;
    } else if (isClass(it, "#10")) {
      n.w = chars(f, it->cx, 40);
      n.h = (it->cy ? it->cy : 6) * f.lineH + 8;
      n.stretch = true;
    } else if (isClass(it, "#8")) {
      if (it->style & SBS_VERT) {
        n.w = ctl::scrollBarSize();
        n.h = (it->cy ? it->cy : 6) * f.lineH;
      } else {
        n.w = chars(f, it->cx, 20);
        n.h = ctl::scrollBarSize();
        n.stretch = true;
      }
    } else if (isClass(it, "#40")) {
      n.w = chars(f, it->cx, 60);
      n.h = (it->cy ? it->cy : 20) * f.lineH;
      n.stretch = true;
    } else {
      n.w = chars(f, it->cx, 10);
      n.h = (it->cy ? it->cy : 1) * f.lineH;
    }
    // Entry fields, combo boxes and spin buttons get a baseline even when empty, so that a label
    // beside them still lines up with the text to come. Other controls without text keep -1 and
    // are put at the top of their row.
    if (n.textW > 0 || isClass(it, "#6") || isClass(it, "#2") || isClass(it, "#32")) {
      LONG tx;
      ctl::textPlacement(it->cls, it->style, n.w, n.h, f, n.textW, &tx, &n.base);
    }
  }

  // Lays the children side by side at their natural widths. The push buttons are made equal before
  // the x offsets are summed, since those offsets depend on the final widths.
  void measureRow(Node& n) {
    LONG pushW = 0;
    bool allPush = !n.kids.empty();
    for (Node& k : n.kids) {
      if (k.it->kind == VORN_DLG_CONTROL && isPush(k.it)) pushW = std::max(pushW, k.w);
      else allPush = false;
    }
    // Push buttons of one row are equally wide.
    for (Node& k : n.kids)
      if (k.it->kind == VORN_DLG_CONTROL && isPush(k.it)) k.w = pushW;
    // True when the row holds nothing but push buttons; an empty row does not count. place reads
    // it in a column or group box to move the whole row to the right edge.
    n.buttonRow = allPush;
    alignRow(n.kids, 0, n.kids.size(), &n.h, &n.base);
    LONG x = 0;
    for (Node& k : n.kids) {
      k.x = x;
      x += k.w + gapX();
    }
    // Each child added a gap after itself, so the last gap is taken off again. Without children
    // there is none to remove.
    n.w = n.kids.empty() ? 0 : x - gapX();
  }

  // Baselines of kids [from, to) aligned: sets their y offsets; returns the height and the
  // shared baseline.
  void alignRow(std::vector<Node>& kids, size_t from, size_t to, LONG* h, LONG* base) {
    // The deepest baseline wins and the others move down to it. A label with baseline 12 and
    // height 16 beside a field with baseline 17 and height 24 gets y = 5, and the row is max(21,
    // 24) = 24 high. If no child has a baseline, b stays -1 and all sit at the top.
    LONG b = -1;
    for (size_t i = from; i < to; ++i) b = std::max(b, kids[i].base);
    LONG height = 0;
    for (size_t i = from; i < to; ++i) {
      Node& k = kids[i];
      k.y = (b >= 0 && k.base >= 0) ? b - k.base : 0;
      height = std::max(height, k.y + k.h);
    }
    *h = height;
    *base = b;
  }

  // Also serves group boxes, which add their padding and title space to the result. The column
  // takes its first child's baseline, so a column inside a row lines up by its top line.
  void measureColumn(Node& n) {
    LONG y = 0, w = 0;
    for (Node& k : n.kids) {
      k.y = y;
      k.x = 0;
      y += k.h + gapY();
      w = std::max(w, k.w);
    }
    n.w = w;
    n.h = n.kids.empty() ? 0 : y - gapY();
    n.base = n.kids.empty() ? -1 : n.kids[0].base;
    n.stretch = true;
  }

  void measureGrid(Node& n) {
    // At least one column, because the count is used as a divisor below. Children fill the grid
    // row by row: with 3 columns, child 4 lands in row 1, column 1.
    size_t cols = std::max<USHORT>(n.it->columns, 1);
    std::vector<LONG> colW(cols, 0);
    // Column widths need all rows first, as a wide cell in the last row also moves the x offsets
    // of the first.
    for (size_t i = 0; i < n.kids.size(); ++i) colW[i % cols] = std::max(colW[i % cols], n.kids[i].w);
    LONG y = 0;
    n.base = -1;
    for (size_t r = 0; r * cols < n.kids.size(); ++r) {
      size_t from = r * cols, to = std::min(n.kids.size(), from + cols);
      LONG h, b;
      alignRow(n.kids, from, to, &h, &b);
      if (r == 0) n.base = b;
      LONG x = 0;
      for (size_t i = from; i < to; ++i) {
        // alignRow left an offset inside the row, so the row's top is added to it, not assigned
        // over it.
        n.kids[i].y += y;
        n.kids[i].x = x;
        x += colW[i - from] + gapX() * 2;
      }
      y += h + gapY();
    }
    n.h = n.kids.empty() ? 0 : y - gapY();
    LONG w = 0;
    for (LONG c : colW) w += c + gapX() * 2;
    // Takes off the gap after the last column. Columns of 80 and 120 with gapX 9 sum to 98 + 138 =
    // 236, less 18 is 218.
    n.w = cols ? w - gapX() * 2 : 0;
    // Stretchable cells take their column's width, so fields of a column end together.
    for (size_t i = 0; i < n.kids.size(); ++i)
      if (n.kids[i].stretch && n.kids[i].it->kind != VORN_DLG_GROUPBOX) n.kids[i].w = colW[i % cols];
    n.stretch = false;
  }

  // Positions are relative to the parent; this makes them absolute and applies the widths a
  // column offers.
  void place(Node& n, LONG ox, LONG oy, LONG width) {
    n.x += ox;
    n.y += oy;
    // Widths grow and never shrink here. Offering 0, as a row does, leaves the natural width
    // alone.
    if (n.stretch && width > n.w) n.w = width;
    switch (n.it->kind) {
      case VORN_DLG_COLUMN:
        for (Node& k : n.kids) {
          LONG kx = 0;
          if (k.buttonRow) kx = n.w - k.w;  // buttons sit at the column's right edge
          k.x = kx;
          place(k, n.x, n.y, n.w);
        }
        break;
      case VORN_DLG_GROUPBOX: {
        LONG inner = n.w - 2 * groupPad();
        for (Node& k : n.kids) {
          k.x = k.buttonRow ? inner - k.w : 0;
          place(k, n.x + groupPad(), n.y + groupTop(), inner);
        }
        break;
      }
      case VORN_DLG_ROW:
        for (Node& k : n.kids) place(k, n.x, n.y, 0);
        break;
      case VORN_DLG_GRID:
        // Cells already have their final widths from measureGrid, so each is offered just its own
        // width.
        for (Node& k : n.kids) place(k, n.x, n.y, k.w);
        break;
      default: break;
    }
  }
};

// ---- Dialog state -----------------------------------------------------------------------

struct Loop {
  // One running WinProcessDlg call. It lives on that call's stack, and DlgState points to it, so
  // it must be unlinked before the call returns. The result starts as DID_ERROR, which is what a
  // dialog destroyed without dismissal gives.
  bool dismissed = false;
  bool destroyed = false;
  ULONG result = DID_ERROR;
  // The loop that was already running on the same dialog, or null. Dismissal ends the innermost
  // loop; destruction ends the whole chain.
  Loop* outer = nullptr;
};

// Per-dialog data, from loadDialog until WM_DESTROY. userProc is the caller's procedure and may be
// null; frameProc is what the subclassing replaced.
struct DlgState {
  PFNWP userProc = nullptr;
  PFNWP frameProc = nullptr;
  Loop* loop = nullptr;
  std::vector<VornDlgLayoutItem> layout;
};

// Guards the dialog map and the loop flags set through it. It is not recursive, so it must not be
// held while a message is sent or a window procedure called: dlgWindowProc takes it again.
std::mutex gMu;
std::map<HWND, DlgState>& dialogs() {
  // Allocated once and never freed, so windows destroyed late in process exit still find a live
  // map.
  static auto* m = new std::map<HWND, DlgState>;
  return *m;
}

// The caller must hold gMu, and the pointer is good just while it does: a WM_DESTROY elsewhere can
// erase the entry once the lock is released.
DlgState* findLocked(HWND h) {
  auto it = dialogs().find(h);
  return it == dialogs().end() ? nullptr : &it->second;
}

// Stands in front of the frame procedure after subclassing. It copies the procedure pointer under
// the lock and calls it outside, so the procedure may freely call WinDismissDlg or WinDefDlgProc,
// which lock gMu themselves.
MRESULT dlgWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP user = nullptr;
  {
    std::lock_guard<std::mutex> lk(gMu);
    if (DlgState* d = findLocked(hwnd)) user = d->userProc;
  }
  MRESULT r = user ? user(hwnd, msg, mp1, mp2) : WinDefDlgProc(hwnd, msg, mp1, mp2);
  // Cleanup comes after the procedure has seen WM_DESTROY, so that WinDefDlgProc can still find
  // the frame procedure for it. Flagging the loops lets a running WinProcessDlg stop although
  // nobody dismissed the dialog.
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> lk(gMu);
    if (DlgState* d = findLocked(hwnd)) {
      for (Loop* l = d->loop; l; l = l->outer) l->destroyed = true;
      dialogs().erase(hwnd);
    }
  }
  return r;
}

// The controls of a dialog in tab order (its children but the frame controls).
std::vector<HWND> itemsOf(HWND dlg) {
  std::vector<HWND> out;
  // The handles are copied out under the window lock and the lock ends here, so callers can send
  // messages to the controls while walking the list. A window can be gone by then.
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(dlg);
  if (!w) return out;
  for (HWND c : w->children) {
    Window* k = lookupLocked(c);
    if (!k) continue;
    // Skips the title bar, menus and the like by their reserved id range. Items without an id of
    // their own carry VORN_DLG_NOID and are kept wherever that value lies.
    if (k->id >= FID_SYSMENU && k->id <= FID_CLIENT && k->id != VORN_DLG_NOID) continue;
    out.push_back(c);
  }
  return out;
}

// Looks at the control's own style bits, not at its parents. That lets loadDialog find the first
// tab stop while the dialog itself is still hidden.
bool usable(HWND h) {
  ULONG style = WinQueryWindowULong(h, QWL_STYLE);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

ULONG dlgCode(HWND h) { return LONGFROMMR(WinSendMsg(h, WM_QUERYDLGCODE, 0, 0)); }

// The control of the dialog that holds h (h itself, or the child of the dialog above h).
HWND itemOf(HWND dlg, HWND h) {
  while (h && WinQueryWindow(h, QW_PARENT) != dlg) {
    h = WinQueryWindow(h, QW_PARENT);
    if (h == HWND_DESKTOP) return 0;
  }
  return h;
}

HWND defaultButton(HWND dlg) {
  for (HWND h : itemsOf(dlg)) {
    if (!usable(h)) continue;
    if (dlgCode(h) & DLGC_DEFAULT) return h;
  }
  return 0;
}

void focusItem(HWND h) {
  WinSetFocus(HWND_DESKTOP, h);
}

// Tab, Shift+Tab, arrows, Enter, Esc and mnemonics.
bool dialogKey(HWND dlg, const ctl::Key& k) {
  if (k.up()) return false;
  HWND focus = itemOf(dlg, WinQueryFocus(HWND_DESKTOP));
  bool shift = (k.fs & KC_SHIFT) != 0;
  if (k.vkey()) {
    switch (k.vk) {
      case VK_TAB:
      case VK_BACKTAB: {
        bool back = k.vk == VK_BACKTAB || shift;
        HWND next = WinEnumDlgItem(dlg, focus, back ? EDI_PREVTABITEM : EDI_NEXTTABITEM);
        if (next) {
          // Into a group of radio buttons: to its checked one.
          if (dlgCode(next) & DLGC_RADIOBUTTON) {
            HWND g = next;
            // Walks the group until a checked button turns up or the walk is back at its start;
            // with none checked, the focus goes to the tab stop found first. The count bounds the
            // walk should it never return to the start.
            for (int i = 0; i < 256; ++i) {
              if (LONGFROMMR(WinSendMsg(g, BM_QUERYCHECK, 0, 0))) {
                next = g;
                break;
              }
              g = WinEnumDlgItem(dlg, g, EDI_NEXTGROUPITEM);
              if (!g || g == next) break;
            }
          }
          focusItem(next);
        }
        return true;
      }
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (!focus) return false;
        bool back = k.vk == VK_LEFT || k.vk == VK_UP;
        HWND next = WinEnumDlgItem(dlg, focus, back ? EDI_PREVGROUPITEM : EDI_NEXTGROUPITEM);
        if (next && next != focus) {
          focusItem(next);
          // Arrowing onto a radio button also selects it, by a click, so its owner hears of it as
          // with the mouse.
          if (dlgCode(next) & DLGC_RADIOBUTTON) WinSendMsg(next, BM_CLICK, 0, 0);
        }
        return true;
      }
      case VK_ENTER:
      case VK_NEWLINE: {
        // A focused push button wins over the default one, so Enter presses what the user sees
        // focused. From an entry field or list the default button is pressed.
        HWND b = (focus && (dlgCode(focus) & DLGC_PUSHBUTTON)) ? focus : defaultButton(dlg);
        if (b) WinSendMsg(b, BM_CLICK, 0, 0);
        return true;
      }
      case VK_ESC:
        // Sent to the dialog window, not handled here, so the dialog's own procedure sees the
        // cancel first and can refuse it.
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return true;
      default: break;
    }
  }
  if (k.chr() && k.ch > ' ' && !(k.fs & KC_CTRL)) {
    bool alt = (k.fs & KC_ALT) != 0;
    // In a text field a plain letter is input, so mnemonics need Alt there. Elsewhere the letter
    // alone is enough.
    if (!alt && focus && (dlgCode(focus) & (DLGC_ENTRYFIELD | DLGC_MLE))) return false;
    std::vector<HWND> items = itemsOf(dlg);
    size_t start = 0;
    // The search starts after the focused control and wraps, so pressing the same letter again
    // moves on to the next control sharing it. With five items and focus on index 1 the order is
    // 2, 3, 4, 0, 1.
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == focus) start = i + 1;
    for (size_t n = 0; n < items.size(); ++n) {
      HWND h = items[(start + n) % items.size()];
      if (!usable(h)) continue;
      if (!LONGFROMMR(WinSendMsg(h, WM_MATCHMNEMONIC, MPFROMSHORT(k.ch), 0))) continue;
      ULONG code = dlgCode(h);
      if (code & DLGC_STATIC) {
        // A label gives the focus to the control after it.
        size_t at = (start + n) % items.size();
        for (size_t m = at + 1; m < items.size(); ++m) {
          HWND t = items[m];
          if (usable(t) && !(dlgCode(t) & DLGC_STATIC)) {
            focusItem(t);
            break;
          }
        }
      } else {
        focusItem(h);
        if (code & DLGC_BUTTON) WinSendMsg(h, BM_CLICK, 0, 0);
      }
      return true;
    }
    // Nothing matched: an Alt combination is still used up, while a plain character is reported as
    // unused.
    return alt;
  }
  return false;
}

void paintDialog(HWND hwnd) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  if (!hps) return;
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  uiPrepare(hps);
  ctl::fill(hps, r, ctl::colorOf(hwnd, PP_BACKGROUNDCOLOR, ctl::kDialogBg));
  // A dialog inside another window has its edge drawn here; one on the desktop does not.
  if (WinQueryWindow(hwnd, QW_PARENT) != HWND_DESKTOP) ctl::outline(hps, r, ctl::kBorder);
  WinEndPaint(hps);
}

// Flattens the tree in template order, leaving out rows, columns and grids, which have no window.
// The pointers lead into the tree, so it must not be changed or moved while they are in use.
void collectLayout(const Node& n, std::vector<const Node*>& out) {
  if (n.it->kind == VORN_DLG_CONTROL || n.it->kind == VORN_DLG_GROUPBOX) out.push_back(&n);
  for (const Node& k : n.kids) collectLayout(k, out);
}

}  // namespace

}  // namespace vorn::wm

using namespace vorn::wm;

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  const VornDlgTemplate* t = vornResFindDialog(hmod, idDlg);
  if (!t || !t->root) {
    setError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  return ctl::loadDialog(t, hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
}

HWND vorn::wm::ctl::loadDialog(const VornDlgTemplate* t, HWND hwndParent, HWND hwndOwner,
                               PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams) {
  if (!hwndParent) hwndParent = HWND_DESKTOP;
  // The font: the template's, else what the owner draws with.
  const Font& f = t->font ? ctl::fontFor(t->font)
                          : (hwndOwner ? ctl::fontOf(hwndOwner) : ctl::fontFor(VORN_DIALOG_FONT));
  Node root;
  root.it = t->root;
  Layout lay{f};
  lay.measure(root);
  // The root is offered its own width, so nothing outgrows what measure found; children narrower
  // than the root may still widen to it.
  lay.place(root, 0, 0, root.w);
  const LONG margin = std::max<LONG>(10, f.lineH);
  const LONG clientW = root.w + 2 * margin, clientH = root.h + 2 * margin;

  ULONG fcf = t->fcf;
  // Created hidden whatever the template says, so the user does not see it at a wrong size or
  // without controls. The template's WS_VISIBLE is honoured at the end.
  HWND frame = WinCreateStdWindow(hwndParent, t->style & ~WS_VISIBLE, &fcf, nullptr, t->title, 0,
                                  hmod, idDlg, nullptr);
  if (!frame) return 0;
  if (hwndOwner) WinSetOwner(frame, hwndOwner);
  if (t->font) WinSetPresParam(frame, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(t->font) + 1),
                               const_cast<char*>(t->font));
  // The frame around a client area of the laid-out size.
  RECTL fr{0, 0, clientW, clientH};
  // Grows the client rectangle by the borders and title. With borders of 4 and a client width of
  // 300 the left becomes -4 and the right 304, so the frame is 308 wide and the client starts at
  // offX = 4.
  WinCalcFrameRect(frame, &fr, FALSE);
  const LONG frameW = fr.xRight - fr.xLeft, frameH = fr.yTop - fr.yBottom;
  const LONG offX = -fr.xLeft, offY = -fr.yBottom;  // client origin inside the frame

  std::vector<const Node*> nodes;
  collectLayout(root, nodes);
  std::vector<VornDlgLayoutItem> layout;
  // Controls first in template order (z-order is tab order); group boxes go below them so
  // they never cover what they hold.
  std::vector<std::pair<const Node*, HWND>> made;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Node* n : nodes) {
      bool group = n->it->kind == VORN_DLG_GROUPBOX;
      if ((pass == 0) == group) continue;
      const VornDlgItem* it = n->it;
      LONG x = offX + margin + n->x;
      // Layout counts from the top down, window coordinates from the bottom up. With root.h 200, a
      // control at y = 0 and 20 high lands 180 above the lower margin.
      LONG y = offY + margin + (root.h - n->y - n->h);
      ULONG style = it->style;
      const char* cls = it->cls ? it->cls : "#5";
      HWND h = WinCreateWindow(frame, cls, it->text ? it->text : "", style, x, y, n->w, n->h, frame,
                               HWND_BOTTOM, it->id, nullptr, nullptr);
      // A control that cannot be created is left out, and so is its layout entry; the rest of the
      // dialog still loads.
      if (!h) continue;
      if (it->limit && std::strcmp(cls, "#6") == 0) WinSendMsg(h, EM_SETTEXTLIMIT, MPFROMSHORT(it->limit), 0);
      if (it->limit && std::strcmp(cls, "#10") == 0) WinSendMsg(h, MLM_SETTEXTLIMIT, MPFROMLONG(it->limit), 0);
      made.emplace_back(n, h);
    }
  }
  // The controls were made in two passes, but the report is to follow template order, so each node
  // looks up its window again.
  for (const Node* n : nodes) {
    for (auto& [mn, h] : made) {
      if (mn != n) continue;
      VornDlgLayoutItem li{};
      li.hwnd = h;
      li.id = n->it->id;
      LONG x = offX + margin + n->x, y = offY + margin + (root.h - n->y - n->h);
      li.rect = RECTL{x, y, x + n->w, y + n->h};
      li.baseline = -1;
      li.textWidth = n->textW;
      li.ascent = f.ascent;
      li.descent = f.descent;
      if (n->it->kind == VORN_DLG_GROUPBOX) {
        li.textLeft = x + lay.groupPad();
        li.baseline = y + n->h - f.ascent;
      } else if (n->base >= 0) {
        LONG tx, b;
        // Computed anew because place may have widened the control since measure, which can shift
        // centred or right-aligned text. b counts from the top and is turned into a bottom-up
        // coordinate below.
        ctl::textPlacement(n->it->cls ? n->it->cls : "#5", n->it->style, n->w, n->h, f, n->textW, &tx, &b);
        li.textLeft = x + tx;
        li.baseline = y + n->h - b;
      }
      layout.push_back(li);
    }
  }

  // Centred over the owner's window, else on the parent.
  SWP over{};
  HWND ref = hwndOwner ? frameOf(hwndOwner) : 0;
  if (!ref) ref = hwndOwner;
  POINTL org{0, 0};
  LONG refW, refH;
  if (ref && hwndParent == HWND_DESKTOP && WinQueryWindowPos(ref, &over)) {
    org = POINTL{0, 0};
    // The owner's position is relative to its own parent, so its origin is mapped to the desktop
    // before centring. An owner at 100 and 800 wide with a 300 wide dialog gives x = 100 + 250 =
    // 350.
    WinMapWindowPoints(ref, HWND_DESKTOP, &org, 1);
    refW = over.cx;
    refH = over.cy;
  } else if (hwndParent == HWND_DESKTOP) {
    refW = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    refH = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  } else {
    RECTL pr;
    WinQueryWindowRect(hwndParent, &pr);
    refW = pr.xRight;
    refH = pr.yTop;
  }
  LONG x = org.x + (refW - frameW) / 2, y = org.y + (refH - frameH) / 2;
  // Keeps the lower left corner on the screen when the dialog is larger than its owner or the
  // owner hangs over the edge. A child dialog keeps the centred position, even a negative one.
  if (hwndParent == HWND_DESKTOP) {
    x = std::max<LONG>(0, x);
    y = std::max<LONG>(0, y);
  }
  WinSetWindowPos(frame, HWND_TOP, x, y, frameW, frameH, SWP_MOVE | SWP_SIZE);

  {
    // The entry must exist before the subclassing, since dlgWindowProc looks up the user's
    // procedure from its first message on. The controls already exist by then, so the procedure
    // does not see what they sent while being created.
    std::lock_guard<std::mutex> lk(gMu);
    DlgState& d = dialogs()[frame];
    d.userProc = pfnDlgProc;
    d.layout = std::move(layout);
  }
  PFNWP old = WinSubclassWindow(frame, dlgWindowProc);
  {
    std::lock_guard<std::mutex> lk(gMu);
    if (DlgState* d = findLocked(frame)) d->frameProc = old;
  }
  HWND first = WinEnumDlgItem(frame, 0, EDI_FIRSTTABITEM);
  // The procedure answers TRUE when it has set the focus itself; with FALSE the focus goes to the
  // first tab stop, or to the default button when there is none.
  MRESULT keep = WinSendMsg(frame, WM_INITDLG, MPFROMLONG(first), pCreateParams);
  if (!WinIsWindow(0, frame)) return 0;  // the procedure destroyed it
  if (!LONGFROMMR(keep)) {
    HWND to = first ? first : defaultButton(frame);
    if (to) WinSetFocus(HWND_DESKTOP, to);
  }
  if (t->style & WS_VISIBLE) WinShowWindow(frame, TRUE);
  return frame;
}

// Runs messages until the dialog is dismissed or destroyed, or WM_QUIT arrives. It does not
// destroy the dialog: after a dismissal the window is hidden but alive, and its controls can still
// be read.
ULONG WinProcessDlg(HWND hwndDlg) {
  Loop loop;
  {
    std::lock_guard<std::mutex> lk(gMu);
    DlgState* d = findLocked(hwndDlg);
    if (!d) {
      setError(PMERR_INVALID_HWND);
      return DID_ERROR;
    }
    loop.outer = d->loop;
    d->loop = &loop;
  }
  // The owner (its frame) takes no input while the dialog runs.
  HWND owner = WinQueryWindow(hwndDlg, QW_OWNER);
  HWND ownerFrame = owner ? frameOf(owner) : 0;
  if (!ownerFrame) ownerFrame = owner;
  bool disabled = false;
  // Remembers whether this call did the disabling. An owner that was disabled already, say by
  // another dialog, must stay so when this one ends.
  if (ownerFrame && WinIsWindowEnabled(ownerFrame)) {
    WinEnableWindow(ownerFrame, FALSE);
    disabled = true;
  }
  // Showing and activating the dialog can move the focus, so a focus already set on one of its
  // controls, as by WM_INITDLG, is noted first and put back afterwards.
  HWND focus = WinQueryFocus(HWND_DESKTOP);
  WinShowWindow(hwndDlg, TRUE);
  WinSetActiveWindow(HWND_DESKTOP, hwndDlg);
  if (focus && itemOf(hwndDlg, focus) && focus != WinQueryFocus(HWND_DESKTOP) && WinIsWindow(0, focus))
    WinSetFocus(HWND_DESKTOP, focus);
  HAB hab = WinQueryAnchorBlock(hwndDlg);
  QMSG q;
  bool quit = false;
  // The flags are read between messages, so a handler that dismisses the dialog runs to its end
  // before the loop stops.
  while (!loop.dismissed && !loop.destroyed) {
    if (!WinGetMsg(hab, &q, 0, 0, 0)) {
      quit = true;
      break;
    }
    WinDispatchMsg(hab, &q);
  }
  if (quit) {
    // The application's own loop ends too.
    std::lock_guard<std::mutex> lk(st().mu);
    if (Queue* cq = currentQueue()) postLocked(cq, 0, WM_QUIT, 0, 0);
  }
  {
    std::lock_guard<std::mutex> lk(gMu);
    // Unlinks the stack-based Loop before it goes away. The entry is looked up again, since a
    // destroyed dialog has none left.
    if (DlgState* d = findLocked(hwndDlg)) d->loop = loop.outer;
  }
  if (disabled && WinIsWindow(0, ownerFrame)) {
    WinEnableWindow(ownerFrame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, ownerFrame);
  }
  return loop.dismissed ? loop.result : DID_ERROR;
}

// Loads, runs and destroys in one call. The window check covers a procedure that destroyed the
// dialog itself.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  HWND d = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!d) return DID_ERROR;
  ULONG r = WinProcessDlg(d);
  if (WinIsWindow(0, d)) WinDestroyWindow(d);
  return r;
}

// Records the result and hides the window; WinProcessDlg then returns on its own. For a dialog
// without a running loop the result is not kept and the call just hides it.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  {
    std::lock_guard<std::mutex> lk(gMu);
    DlgState* d = findLocked(hwndDlg);
    if (!d) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (d->loop) {
      d->loop->dismissed = true;
      d->loop->result = usResult;
    }
  }
  // Outside the lock, because messages sent while hiding reach dlgWindowProc, which locks gMu
  // again.
  WinShowWindow(hwndDlg, FALSE);
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP fp = nullptr;
  {
    std::lock_guard<std::mutex> lk(gMu);
    if (DlgState* d = findLocked(hwnd)) fp = d->frameProc;
  }
  // frameProc is still empty for messages that arrive between the subclassing and the storing of
  // the old procedure; the standard frame procedure serves them.
  if (!fp) fp = frameProc;
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      // Any command that the dialog's procedure passes on ends the dialog, with the command id as
      // the result. A procedure that wants to stay open must handle the command itself.
      WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      // Takes the same form as Esc, so a dialog has one cancel path for both. It is posted, so
      // WM_CLOSE returns before the cancel is handled.
      WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return 0;
    case WM_CHAR:
      if (dialogKey(hwnd, ctl::keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return MRFROMLONG(FALSE);
    case WM_TRANSLATEACCEL:
      // A dialog's keys are its own: the owner's accelerators do not see them.
      return MRFROMLONG(FALSE);
    case WM_PAINT:
      paintDialog(hwnd);
      return 0;
    case WM_SETFOCUS:
      // A nonzero mp2 means the dialog itself gains the focus; it passes it on to a control, as
      // the keyboard interface works from the focused one.
      if (LONGFROMMP(mp2)) {
        HWND to = WinEnumDlgItem(hwnd, 0, EDI_FIRSTTABITEM);
        if (to) WinSetFocus(HWND_DESKTOP, to);
      }
      return 0;
    case WM_CONTROL:
    case WM_HELP:
    case WM_MATCHMNEMONIC:
    case WM_QUERYDLGCODE:
      return 0;
    default:
      return fp(hwnd, msg, mp1, mp2);
  }
}

// Walks the controls by tab order or inside a group. hwnd may be a window deep inside a control;
// null is enough for the tab codes, while the group codes need a starting control and give 0
// without one.
HWND WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code) {
  std::vector<HWND> items = itemsOf(hwndDlg);
  if (items.empty()) return 0;
  HWND cur = hwnd ? itemOf(hwndDlg, hwnd) : 0;
  auto styleOf = [](HWND h) { return WinQueryWindowULong(h, QWL_STYLE); };
  auto tabbable = [&](HWND h) { return usable(h) && (styleOf(h) & WS_TABSTOP); };
  const long n = static_cast<long>(items.size());
  long at = -1;
  for (long i = 0; i < n; ++i)
    if (items[static_cast<size_t>(i)] == cur) at = i;
  switch (code) {
    case EDI_FIRSTTABITEM:
      for (HWND h : items)
        if (tabbable(h)) return h;
      return 0;
    case EDI_LASTTABITEM:
      for (long i = n - 1; i >= 0; --i)
        if (tabbable(items[static_cast<size_t>(i)])) return items[static_cast<size_t>(i)];
      return 0;
    case EDI_NEXTTABITEM:
    case EDI_PREVTABITEM: {
      long step = code == EDI_NEXTTABITEM ? 1 : -1;
      // Without a current item the walk starts just outside the list: at -1 going forward, so
      // index 0 is tried first, or at n going back, so n - 1 is.
      long i = at < 0 ? (step > 0 ? -1 : n) : at;
      for (long k = 0; k < n; ++k) {
        // The added n keeps the index positive, as % keeps the sign in C++: from 0 back among 5
        // items, (-1 % 5 + 5) % 5 = 4. After n steps the walk is back at the start, so a lone tab
        // stop finds itself.
        i = ((i + step) % n + n) % n;
        HWND h = items[static_cast<size_t>(i)];
        if (tabbable(h)) {
          // Into a group: its first control that can take the focus is the one to go to.
          return h;
        }
      }
      return cur;
    }
    default: break;
  }
  // Groups: from a WS_GROUP control up to the next one.
  if (at < 0) return 0;
  // The group runs from the nearest WS_GROUP at or before the item to just before the next one.
  // With WS_GROUP on 0, 2 and 5, item 3 lies in the group 2 to 4.
  long first = at;
  while (first > 0 && !(styleOf(items[static_cast<size_t>(first)]) & WS_GROUP)) --first;
  long last = at;
  while (last + 1 < n && !(styleOf(items[static_cast<size_t>(last + 1)]) & WS_GROUP)) ++last;
  auto ok = [&](long i) {
    HWND h = items[static_cast<size_t>(i)];
    return usable(h) && !(dlgCode(h) & DLGC_STATIC);
  };
  switch (code) {
    case EDI_FIRSTGROUPITEM:
      for (long i = first; i <= last; ++i)
        if (ok(i)) return items[static_cast<size_t>(i)];
      return 0;
    case EDI_LASTGROUPITEM:
      for (long i = last; i >= first; --i)
        if (ok(i)) return items[static_cast<size_t>(i)];
      return 0;
    case EDI_NEXTGROUPITEM:
    case EDI_PREVGROUPITEM: {
      long step = code == EDI_NEXTGROUPITEM ? 1 : -1, len = last - first + 1;
      long i = at;
      for (long k = 0; k < len; ++k) {
        // Wraps inside the group, by offsets from its first item. In the group 2 to 4, the step
        // after 4 is 2 + (2 + 1) % 3 = 2.
        i = first + (((i - first) + step) % len + len) % len;
        if (ok(i)) return items[static_cast<size_t>(i)];
      }
      return cur;
    }
    default:
      setError(PMERR_INVALID_FLAG);
      return 0;
  }
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND h = WinWindowFromID(hwndDlg, idItem);
  return h ? WinSendMsg(h, msg, mp1, mp2) : nullptr;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  HWND h = WinWindowFromID(hwndDlg, idItem);
  return h ? WinSetWindowText(h, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText) {
  HWND h = WinWindowFromID(hwndDlg, idItem);
  if (!h) {
    if (pszText && lMaxText > 0) pszText[0] = 0;
    return 0;
  }
  return static_cast<ULONG>(WinQueryWindowText(h, lMaxText, pszText));
}

BOOL WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned) {
  char buf[16];
  // The same 16 bits read two ways: 65535 is shown as "-1" when signed and as "65535" when not.
  if (fSigned) std::snprintf(buf, sizeof buf, "%d", static_cast<SHORT>(usValue));
  else std::snprintf(buf, sizeof buf, "%u", usValue);
  return WinSetDlgItemText(hwndDlg, idItem, buf);
}

// Succeeds when the whole text is one decimal number in range; otherwise *pResult is untouched. An
// empty field or an unknown id leaves no digits and fails. An unsigned 40000 is stored as its bit
// pattern, -25536 as a SHORT, and the caller has to cast it back.
BOOL WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned) {
  char buf[32];
  WinQueryDlgItemText(hwndDlg, idItem, sizeof buf, buf);
  char* end = nullptr;
  long v = std::strtol(buf, &end, 10);
  if (!pResult || end == buf || *end != 0) return FALSE;
  if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
  *pResult = static_cast<SHORT>(v);
  return TRUE;
}

// Returns the full number of entries even if cMax is smaller, so a first call with null items
// tells how much room is needed. Unknown dialogs give 0.
ULONG vornDlgQueryLayout(HWND hwndDlg, VornDlgLayoutItem* items, ULONG cMax) {
  std::lock_guard<std::mutex> lk(gMu);
  DlgState* d = findLocked(hwndDlg);
  if (!d) return 0;
  ULONG n = static_cast<ULONG>(d->layout.size());
  if (items)
    for (ULONG i = 0; i < std::min(n, cMax); ++i) items[i] = d->layout[i];
  return n;
}

// ---- Message boxes ------------------------------------------------------------------------
// On a screen, a message box is a dialog like any other, in the controls' style: the text,
// wrapped, over a row of equally wide buttons; the default button marked; Esc answers
// Cancel where there is one (and OK in a box with only OK).

namespace vorn::wm::ctl {

namespace {

struct BoxButton {
  USHORT id;
  const char* text;
};

// The low four bits choose the set, and their order is the order on screen, which the
// default-button number counts in. Values not listed get a single OK.
std::vector<BoxButton> boxButtons(ULONG style) {
  switch (style & 0x000F) {
    case MB_OKCANCEL: return {{MBID_OK, "~OK"}, {MBID_CANCEL, "~Cancel"}};
    case MB_RETRYCANCEL: return {{MBID_RETRY, "~Retry"}, {MBID_CANCEL, "~Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{MBID_ABORT, "~Abort"}, {MBID_RETRY, "~Retry"}, {MBID_IGNORE, "~Ignore"}};
    case MB_YESNO: return {{MBID_YES, "~Yes"}, {MBID_NO, "~No"}};
    case MB_YESNOCANCEL: return {{MBID_YES, "~Yes"}, {MBID_NO, "~No"}, {MBID_CANCEL, "~Cancel"}};
    case MB_CANCEL: return {{MBID_CANCEL, "~Cancel"}};
    case MB_ENTER: return {{MBID_ENTER, "~Enter"}};
    case MB_ENTERCANCEL: return {{MBID_ENTER, "~Enter"}, {MBID_CANCEL, "~Cancel"}};
    default: return {{MBID_OK, "~OK"}};
  }
}

// What boxProc needs to answer Esc. It lives on dialogMessageBox's stack, which stays until the
// box is gone.
struct BoxState {
  bool hasCancel = false;
  USHORT only = 0;  // the id of a box's single button
};

MRESULT boxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    WinSetWindowPtr(hwnd, QWL_USER, mp2);
    return MRFROMLONG(FALSE);
  }
  // CMDSRC_OTHER marks the cancel made by the keyboard interface or WM_CLOSE. It becomes Cancel or
  // the single button; in a Yes/No box neither applies, and the command is dropped so the user
  // must choose.
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_CANCEL && SHORT1FROMMP(mp2) == CMDSRC_OTHER) {
    // Esc, or the window closed.
    auto* b = static_cast<BoxState*>(WinQueryWindowPtr(hwnd, QWL_USER));
    if (b && b->hasCancel) WinDismissDlg(hwnd, MBID_CANCEL);
    else if (b && b->only) WinDismissDlg(hwnd, b->only);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

ULONG dialogMessageBox(HWND owner, const char* text, const char* caption, ULONG style) {
  std::vector<BoxButton> buttons = boxButtons(style);
  if (style & MB_HELP) buttons.push_back({MBID_HELP, "~Help"});
  // Bits 8 and 9 hold the default button's index, limited to the buttons there are: 2 in a box
  // with two buttons becomes 1.
  size_t def = std::min<size_t>((style >> 8) & 3, buttons.size() - 1);
  std::vector<VornDlgItem> row;
  BoxState b;
  for (size_t i = 0; i < buttons.size(); ++i) {
    ULONG st = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == def ? BS_DEFAULT : 0) |
               (buttons[i].id == MBID_HELP ? BS_HELP : 0);
    row.push_back(VornDlgItem{VORN_DLG_CONTROL, buttons[i].id, "#3", st, buttons[i].text, 0, 0, 0, 0, 0, nullptr});
    if (buttons[i].id == MBID_CANCEL) b.hasCancel = true;
  }
  if (buttons.size() == 1) b.only = buttons[0].id;
  std::string t = text ? text : "";
  size_t longest = 0, at = 0;
  // Finds the longest line, counted in bytes. A trailing newline leaves one last empty line, at
  // which the search fails and the loop ends.
  while (at <= t.size()) {
    size_t nl = t.find('\n', at);
    longest = std::max(longest, (nl == std::string::npos ? t.size() : nl) - at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // The text column fits the longest line within limits: 10 characters give 24, 40 give 42, and
  // 100 give 60 and wrap.
  USHORT cx = static_cast<USHORT>(std::clamp<size_t>(longest + 2, 24, 60));
  // The items point into t and row, so both must be complete before this and stay unchanged while
  // the dialog is loaded.
  VornDlgItem items[2] = {
      {VORN_DLG_CONTROL, VORN_DLG_NOID, "#5", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_WORDBREAK, t.c_str(), 0, cx, 0, 0, 0, nullptr},
      {VORN_DLG_ROW, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, static_cast<USHORT>(row.size()), row.data()},
  };
  VornDlgItem root{VORN_DLG_COLUMN, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 2, items};
  VornDlgTemplate tmpl{0, WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER,
                       caption ? caption : "", nullptr, &root};
  HWND dlg = loadDialog(&tmpl, HWND_DESKTOP, owner, boxProc, 0, 0, &b);
  if (!dlg) return MBID_ERROR;
  // loadDialog focused the first button, and Enter presses the focused one; without this, Enter
  // would ignore the chosen default. WinProcessDlg keeps this focus when it shows the box.
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, buttons[def].id));
  ULONG r = WinProcessDlg(dlg);
  if (WinIsWindow(0, dlg)) WinDestroyWindow(dlg);
  return r == DID_ERROR ? MBID_ERROR : r;
}

}  // namespace vorn::wm::ctl
