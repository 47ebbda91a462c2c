// Frame windows and their controls (title bar, system menu, min/max buttons, menu bar,
// client), WinCreateStdWindow, frame formatting through WM_QUERYFRAMECTLCOUNT and
// WM_FORMATFRAME, and accelerator tables.
//
// A top-level frame gets its decorations (title, border, minimise/maximise/close) from the
// host, so its own title bar, system menu and min/max controls exist but stay hidden; a
// frame inside another window draws them itself.

#include "WinInternal.h"

#include <algorithm>
#include <cctype>

namespace vorn::wm {

namespace {

// The first match wins, in the order sizing, dialog, plain, so a frame with both FCF_SIZEBORDER
// and FCF_BORDER gets the sizing width. Either the creation flag or the matching FS_ style is
// enough. Callers hold st().mu, which is why the values come from sysValueLocked.
LONG borderOf(ULONG fcf, ULONG style, bool topLevel) {
  if (topLevel) return 0;
  if ((fcf & FCF_SIZEBORDER) || (style & FS_SIZEBORDER)) return sysValueLocked(SV_CXSIZEBORDER);
  if ((fcf & FCF_DLGBORDER) || (style & FS_DLGBORDER)) return sysValueLocked(SV_CXDLGFRAME);
  if ((fcf & FCF_BORDER) || (style & FS_BORDER)) return sysValueLocked(SV_CXBORDER);
  return 0;
}

// A snapshot taken under the lock by readFrame, so that formatInto can compute and call other
// functions without holding st().mu. A handle of 0 means the frame has no such control.
struct FrameLayoutInput {
  LONG cx, cy, border;
  bool topLevel;
  HWND sysmenu, title, minmax, menu, vscroll, hscroll, client;
  int minmaxButtons;
  bool iconic = false;  // minimized to its icon: no controls show
};

// Returns false and leaves the output untouched when the window is gone or has no FrameData. It
// locks st().mu itself, so a caller must not hold that mutex: std::mutex cannot be locked twice by
// one thread.
bool readFrame(HWND hwnd, FrameLayoutInput* in) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w || !w->frame) return false;
  *in = FrameLayoutInput{w->cx, w->cy, 0, w->parent == HWND_DESKTOP, 0, 0, 0, 0, 0, 0, 0, 0};
  in->border = borderOf(w->frame->fcf, w->style, in->topLevel);
  // A minimized frame without an icon does not count as iconic and keeps its normal layout.
  in->iconic = !in->topLevel && (w->style & WS_MINIMIZED) && w->frame->icon;
  for (HWND c : w->children) {
    Window* k = lookupLocked(c);
    if (!k) continue;
    // Children are recognised by window id, not by class. If two children share an id, the later
    // one in the list wins and the other gets no position.
    switch (k->id) {
      case FID_SYSMENU: in->sysmenu = c; break;
      case FID_TITLEBAR: in->title = c; break;
      case FID_MINMAX:
        in->minmax = c;
        // The min/max control is a menu with one item per button, so its item count gives the
        // width to reserve. Without menu data two buttons are assumed.
        in->minmaxButtons = k->menu ? static_cast<int>(k->menu->items.size()) : 2;
        break;
      case FID_MENU: in->menu = c; break;
      case FID_VERTSCROLL: in->vscroll = c; break;
      case FID_HORZSCROLL: in->hscroll = c; break;
      case FID_CLIENT: in->client = c; break;
      default: break;
    }
  }
  return true;
}

// Works inwards from the frame rectangle: the border comes off first, then title row, menu bar and
// scroll bars, and the client gets what is left. Coordinates have their origin at the bottom left,
// so the top shrinks downwards. Returns the number of entries written, which is 0 when the window
// is no frame. Nothing is moved here; formatFrame applies the result.
ULONG formatInto(HWND hwnd, PSWP out, ULONG max, PRECTL clientOut) {
  FrameLayoutInput f;
  if (!readFrame(hwnd, &f)) return 0;
  ULONG n = 0;
  auto put = [&](HWND h, LONG x, LONG y, LONG cx, LONG cy, bool show) {
    // Absent controls take no entry, and entries past the caller's limit are dropped, so out never
    // receives more than max.
    if (!h || n >= max) return;
    // SWP lists height before width and y before x, hence the swapped order. A frame too small for
    // its controls would give negative sizes, which are raised to 0.
    out[n++] = SWP{static_cast<ULONG>(SWP_SIZE | SWP_MOVE | (show ? SWP_SHOW : SWP_HIDE)),
                   std::max<LONG>(cy, 0), std::max<LONG>(cx, 0), y, x, HWND_TOP, h, 0, 0};
  };
  // From here on these four edges bound the free area, and each control placed below moves one of
  // them.
  LONG left = f.border, bottom = f.border, right = f.cx - f.border, top = f.cy - f.border;
  if (f.iconic) {
    // Controls still get entries, marked hidden, so that applying the layout takes them off the
    // icon.
    for (HWND h : {f.sysmenu, f.title, f.minmax, f.menu, f.vscroll, f.hscroll, f.client}) put(h, 0, 0, 0, 0, false);
    if (clientOut) *clientOut = RECTL{0, 0, 0, 0};
    return n;
  }
  if (f.topLevel) {
    put(f.sysmenu, 0, 0, 0, 0, false);
    put(f.title, 0, 0, 0, 0, false);
    put(f.minmax, 0, 0, 0, 0, false);
  } else if (f.sysmenu || f.title || f.minmax) {
    // For example, a 400 by 300 frame with border 4, title height 20 and two buttons 20 wide: the
    // row starts at y 276, the system menu covers x 4 to 24, the buttons 356 to 396, and the title
    // gets x 24 with width 332.
    LONG h = sysValue(SV_CYTITLEBAR);
    LONG y = top - h;
    LONG x0 = left, x1 = right;
    if (f.sysmenu) {
      put(f.sysmenu, x0, y, h, h, true);
      x0 += h;
    }
    if (f.minmax) {
      // At least one button's width is reserved, even for an empty min/max menu.
      LONG w = sysValue(SV_CXMINMAXBUTTON) * std::max(f.minmaxButtons, 1);
      put(f.minmax, x1 - w, y, w, h, true);
      x1 -= w;
    }
    put(f.title, x0, y, x1 - x0, h, true);
    // This stands for the whole title row, so the menu bar goes directly beneath it, or at the top
    // edge if there is no row.
    top = y;
  }
  if (f.menu) {
    LONG h = sysValue(SV_CYMENU);
    put(f.menu, left, top - h, right - left, h, true);
    top -= h;
  }
  if (f.hscroll) {
    LONG h = sysValue(SV_CYHSCROLL);
    // The horizontal bar stops short of the vertical one, leaving the bottom right corner free. It
    // has to be placed first, because the vertical bar starts at the raised bottom edge.
    put(f.hscroll, left, bottom, right - left - (f.vscroll ? sysValue(SV_CXVSCROLL) : 0), h, true);
    bottom += h;
  }
  if (f.vscroll) {
    LONG w = sysValue(SV_CXVSCROLL);
    put(f.vscroll, right - w, bottom, w, top - bottom, true);
    right -= w;
  }
  // The maxima keep the rectangle from turning inside out when the decorations need more room than
  // the frame has; it then collapses to zero width or height.
  RECTL client{left, bottom, std::max(right, left), std::max(top, bottom)};
  put(f.client, client.xLeft, client.yBottom, client.xRight - client.xLeft,
      client.yTop - client.yBottom, true);
  if (clientOut) *clientOut = client;
  return n;
}

// Asks the frame for its control count and its layout, then applies all positions in one call.
// Both questions go out as messages and not as direct calls, so a procedure that subclasses the
// frame can take part in the layout.
void formatFrame(HWND frame) {
  LONG count = static_cast<LONG>(LONGFROMMR(WinSendMsg(frame, WM_QUERYFRAMECTLCOUNT, 0, 0)));
  if (count <= 0) return;
  std::vector<SWP> swp(static_cast<size_t>(count) + 1);
  ULONG used = LONGFROMMR(WinSendMsg(frame, WM_FORMATFRAME, MPFROMP(swp.data()), 0));
  // The reply comes from a window procedure, so it is cut to the buffer's size before the array is
  // read.
  used = std::min<ULONG>(used, static_cast<ULONG>(swp.size()));
  WinSetMultWindowPos(0, swp.data(), used);
}

HWND childById(HWND parent, USHORT id) { return WinWindowFromID(parent, id); }

// Paints the dialog background and then either the icon or the border. Title bar, menus and client
// are windows of their own and paint themselves.
void paintFrame(HWND hwnd) {
  RECTL b;
  HPS hps = WinBeginPaint(hwnd, 0, &b);
  if (!hps) return;
  LONG cx, cy, border;
  bool active;
  {
    // Size, border and active state are copied out under the lock, and the drawing and the
    // WM_QUERYICON message below run without it. Sending a message under the lock would deadlock,
    // since frameProc locks the same mutex to answer.
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    cx = w ? w->cx : 0;
    cy = w ? w->cy : 0;
    border = w && w->frame ? borderOf(w->frame->fcf, w->style, w->parent == HWND_DESKTOP) : 0;
    active = frameActiveLocked(w);
  }
  uiPrepare(hps);
  uiFill(hps, RECTL{0, 0, cx, cy}, WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0));
  HPOINTER icon = LONGFROMMR(WinSendMsg(hwnd, WM_QUERYICON, 0, 0));
  if (icon && (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_MINIMIZED)) {
    // Minimized, a frame is its icon.
    drawIcon(hps, icon, RECTL{border, border, cx - border, cy - border});
    WinEndPaint(hps);
    return;
  }
  // Four strips in the active or inactive colour make up the border, and a line around the outer
  // edge goes on last so that the strips do not cover it.
  if (border > 0) {
    LONG c = WinQuerySysColor(HWND_DESKTOP, active ? SYSCLR_ACTIVEBORDER : SYSCLR_INACTIVEBORDER, 0);
    uiFill(hps, RECTL{0, 0, cx, border}, c);
    uiFill(hps, RECTL{0, cy - border, cx, cy}, c);
    uiFill(hps, RECTL{0, 0, border, cy}, c);
    uiFill(hps, RECTL{cx - border, 0, cx, cy}, c);
    uiFrame(hps, RECTL{0, 0, cx, cy}, WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWFRAME, 0));
  }
  WinEndPaint(hps);
}

// Dragging a frame inside another window: by its title bar (move) or its border (size).
constexpr ULONG kTrackLeft = 1, kTrackRight = 2, kTrackBottom = 4, kTrackTop = 8,
                kTrackMove = 16;

// Starts a drag by recording the edges, the pointer position and the frame's position. The capture
// goes to captureTo, the window that took the button press: the frame itself for a border, the
// title bar for a move. Without the capture, mouse messages would stop once the pointer left that
// window.
void beginTrack(HWND frame, HWND captureTo, ULONG edges) {
  POINTL p;
  WinQueryPointerPos(HWND_DESKTOP, &p);
  SWP swp;
  // An edge mask of 0 means the press was not on a draggable part, so nothing starts.
  if (!edges || !WinQueryWindowPos(frame, &swp)) return;
  if (WinQueryWindow(frame, QW_PARENT) == HWND_DESKTOP) return;  // the host moves those
  // A maximized or minimized frame stays where it is until it is restored.
  if (swp.fl & (SWP_MAXIMIZE | SWP_MINIMIZE)) return;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(frame);
    if (!w || !w->frame) return;
    w->frame->track = edges;
    w->frame->trackStart = p;
    w->frame->trackFrom = swp;
  }
  WinSetCapture(HWND_DESKTOP, captureTo);
}

// Moves or sizes the frame to follow the pointer and returns false when no drag is running, so
// that callers can treat the mouse move as an ordinary one.
bool trackTo(HWND frame) {
  ULONG edges;
  POINTL start;
  SWP from;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(frame);
    if (!w || !w->frame || !w->frame->track) return false;
    edges = w->frame->track;
    start = w->frame->trackStart;
    from = w->frame->trackFrom;
  }
  POINTL p;
  WinQueryPointerPos(HWND_DESKTOP, &p);
  // Offsets are measured from the start of the drag and applied to the starting position, not to
  // the last one. A pointer that overshoots the minimum size and comes back therefore finds the
  // edge under it again.
  LONG dx = p.x - start.x, dy = p.y - start.y;
  LONG x = from.x, y = from.y, cx = from.cx, cy = from.cy;
  const LONG minSize = 2 * sysValue(SV_CYTITLEBAR);
  if (edges & kTrackMove) {
    x += dx;
    y += dy;
  }
  if (edges & kTrackLeft) {
    // Moving the left edge changes x and cx together so that the right edge stands still. With cx
    // 100, minSize 40 and dx 90, d is cut to 60: x grows by 60 and cx becomes 40. The bottom edge
    // below works alike.
    LONG d = std::min(dx, cx - minSize);
    x += d;
    cx -= d;
  }
  if (edges & kTrackRight) cx = std::max(cx + dx, minSize);
  if (edges & kTrackBottom) {
    LONG d = std::min(dy, cy - minSize);
    y += d;
    cy -= d;
  }
  if (edges & kTrackTop) cy = std::max(cy + dy, minSize);
  WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
  return true;
}

// Clears the drag and releases the capture. The capture is left alone when no drag was running,
// because it may then belong to another window.
void endTrack(HWND frame) {
  bool was = false;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(frame);
    if (w && w->frame) {
      was = w->frame->track != 0;
      w->frame->track = 0;
    }
  }
  if (was) WinSetCapture(HWND_DESKTOP, 0);
}

// The border edges under a point of the frame (only a sizing border can be dragged).
ULONG borderEdges(HWND frame, POINTL p) {
  FrameLayoutInput f;
  // readFrame locks the mutex and lets it go again, so it has to run before the lock taken below.
  if (!readFrame(frame, &f) || f.topLevel) return 0;
  ULONG style = WinQueryWindowULong(frame, QWL_STYLE);
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(frame);
  if (!w || !w->frame) return 0;
  if (!((w->frame->fcf & FCF_SIZEBORDER) || (style & FS_SIZEBORDER))) return 0;
  // A border of 0 still counts as one pel wide here. The corner zone reaches two title bar heights
  // along the edge.
  LONG b = std::max<LONG>(f.border, 1), corner = 2 * sysValueLocked(SV_CYTITLEBAR);
  ULONG e = 0;
  if (p.x < b) e |= kTrackLeft;
  if (p.x >= f.cx - b) e |= kTrackRight;
  if (p.y < b) e |= kTrackBottom;
  if (p.y >= f.cy - b) e |= kTrackTop;
  // Near a corner the border sizes both ways.
  if (e & (kTrackLeft | kTrackRight)) {
    // With a 400 by 300 frame, border 4 and title height 20, corner is 40. A press at (2, 290)
    // hits the left border, and since 290 is at least 260 the top edge is added.
    if (p.y < corner) e |= kTrackBottom;
    if (p.y >= f.cy - corner) e |= kTrackTop;
  }
  if (e & (kTrackBottom | kTrackTop)) {
    if (p.x < corner) e |= kTrackLeft;
    if (p.x >= f.cx - corner) e |= kTrackRight;
  }
  return e;
}

}  // namespace

// Window procedure of WC_FRAME. It keeps its state in the window's FrameData, which exists from
// WM_CREATE on, passes commands and notifications to the client, and turns size changes into a new
// layout. Cases that lock st().mu leave that scope before they send messages or call helpers that
// lock it again.
MRESULT frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      auto* fc = static_cast<PFRAMECDATA>(mp1);
      std::lock_guard<std::mutex> lk(st().mu);
      Window* w = lookupLocked(hwnd);
      // A non-zero reply to WM_CREATE makes the creation fail.
      if (!w) return MRFROMLONG(TRUE);
      w->frame = std::make_unique<FrameData>();
      // Without creation data the flags keep their defaults, and the border then follows from the
      // window's FS_ styles.
      if (fc) {
        w->frame->fcf = fc->flCreateFlags;
        w->frame->hmod = fc->hmodResources;
        w->frame->idRes = fc->idResources;
      }
      return 0;
    }
    case WM_QUERYFRAMECTLCOUNT: {
      FrameLayoutInput f;
      if (!readFrame(hwnd, &f)) return 0;
      ULONG n = 0;
      // This must count the same seven controls that formatInto places, since formatFrame sizes
      // its array by the answer.
      for (HWND h : {f.sysmenu, f.title, f.minmax, f.menu, f.vscroll, f.hscroll, f.client})
        if (h) ++n;
      return MRFROMLONG(n);
    }
    case WM_FORMATFRAME: {
      auto* swp = static_cast<PSWP>(mp1);
      if (!swp) return 0;
      // Seven is the number of control kinds a frame lays out, so the sender's array needs room
      // for as many entries as WM_QUERYFRAMECTLCOUNT reported. mp2 may be null if the client
      // rectangle is not wanted.
      return MRFROMLONG(formatInto(hwnd, swp, 7, static_cast<PRECTL>(mp2)));
    }
    case WM_UPDATEFRAME:
      formatFrame(hwnd);
      return 0;
    case WM_DDE_INITIATE: {
      // A frame lets its client answer who serves what.
      HWND client = WinWindowFromID(hwnd, FID_CLIENT);
      return client ? WinSendMsg(client, msg, mp1, mp2) : nullptr;
    }
    case WM_SIZE:
      formatFrame(hwnd);
      return 0;
    case WM_PAINT:
      paintFrame(hwnd);
      return 0;
    case WM_CALCFRAMERECT: {
      auto* r = static_cast<PRECTL>(mp1);
      if (!r) return 0;
      return MRFROMLONG(WinCalcFrameRect(hwnd, r, LONGFROMMP(mp2)));
    }
    case WM_QUERYBORDERSIZE: {
      auto* p = static_cast<PPOINTL>(mp1);
      FrameLayoutInput f;
      if (!p || !readFrame(hwnd, &f)) return 0;
      *p = POINTL{f.border, f.border};
      return MRFROMLONG(TRUE);
    }
    case WM_COMMAND:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_HELP:
    case WM_CONTROL:
    case WM_VSCROLL:  // from the frame's scroll bars
    case WM_HSCROLL:
    case WM_CLOSE: {
      // The client sees these as if they had been sent to it directly, and its answer is returned.
      // WM_CLOSE is among them, so the client decides whether the frame closes.
      HWND client = childById(hwnd, FID_CLIENT);
      if (client) return WinSendMsg(client, msg, mp1, mp2);
      // A frame without a client agrees to the selection, which lets the menu send its command.
      if (msg == WM_MENUSELECT) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_TRANSLATEACCEL: {
      HACCEL ha;
      {
        std::lock_guard<std::mutex> lk(st().mu);
        Window* w = lookupLocked(hwnd);
        ha = w && w->frame ? w->frame->accel : 0;
      }
      auto* q = static_cast<PQMSG>(mp1);
      // The accelerator table is asked before the menu bar, so an accelerator wins over a menu
      // mnemonic on the same key.
      if (ha && WinTranslateAccel(0, hwnd, ha, q)) return MRFROMLONG(TRUE);
      if (q && q->msg == WM_CHAR &&
          menuBarKey(childById(hwnd, FID_MENU), CHARMSG_FS(q->mp1), CHARMSG_CHR(q->mp2),
                     CHARMSG_VKEY(q->mp2))) {
        q->msg = WM_NULL;  // the menu took the key
        return MRFROMLONG(TRUE);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_SETACCELTABLE: {
      std::lock_guard<std::mutex> lk(st().mu);
      Window* w = lookupLocked(hwnd);
      if (w && w->frame) w->frame->accel = LONGFROMMP(mp1);
      return MRFROMLONG(TRUE);
    }
    case WM_QUERYACCELTABLE: {
      std::lock_guard<std::mutex> lk(st().mu);
      Window* w = lookupLocked(hwnd);
      return MRFROMLONG(w && w->frame ? w->frame->accel : 0);
    }
    case WM_SETFOCUS:
      // mp2 is non-zero when focus arrives. The frame hands it on to its client, so activating the
      // frame lets the client take the keys.
      if (LONGFROMMP(mp2)) {
        HWND client = childById(hwnd, FID_CLIENT);
        if (client) WinSetFocus(HWND_DESKTOP, client);
      }
      return 0;
    case WM_ACTIVATE: {
      HWND title = childById(hwnd, FID_TITLEBAR);
      // Title and border colours depend on the active state, so both windows are repainted.
      if (title) WinInvalidateRect(title, nullptr, FALSE);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_MINMAXFRAME:
      return 0;
    case WM_SETICON: {
      // The icon shows in the system-menu button, when minimized and, for a top-level
      // frame, as the host window's icon.
      HPOINTER icon = LONGFROMMP(mp1);
      host::HostWindow* hw = nullptr;
      host::Host* h = nullptr;
      {
        std::lock_guard<std::mutex> lk(st().mu);
        Window* w = lookupLocked(hwnd);
        if (!w || !w->frame) return MRFROMLONG(FALSE);
        w->frame->icon = icon;
        hw = w->host;
        h = st().host;
      }
      LONG cx, cy;
      std::vector<uint32_t> px;
      // The host is called after the lock is released. Frames without a host window skip this and
      // show the icon through their own painting.
      if (hw && h && iconPixels(icon, &cx, &cy, &px)) h->setIcon(hw, cx, cy, px.data());
      if (HWND sys = childById(hwnd, FID_SYSMENU)) WinInvalidateRect(sys, nullptr, FALSE);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case WM_QUERYICON: {
      std::lock_guard<std::mutex> lk(st().mu);
      Window* w = lookupLocked(hwnd);
      return MRFROMLONG(w && w->frame ? w->frame->icon : 0);
    }
    case WM_BUTTON1DOWN: {
      // The casts to SHORT keep the sign. While the mouse is captured it can be left of or below
      // the window, where a coordinate of -5 arrives as 0xFFFB.
      POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      WinSetActiveWindow(HWND_DESKTOP, hwnd);
      beginTrack(hwnd, hwnd, borderEdges(hwnd, p));
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE: {
      // A running drag takes the move first; the pointer shape is worked out when nothing is being
      // dragged.
      if (trackTo(hwnd)) return MRFROMLONG(TRUE);
      // Over a sizing border the pointer shows which way it sizes.
      POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      ULONG e = borderEdges(hwnd, p);
      if (!e) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      // A single edge gives the horizontal or vertical arrow. Top left and bottom right share one
      // diagonal, the other two corners the second.
      bool h = e & (kTrackLeft | kTrackRight), v = e & (kTrackBottom | kTrackTop);
      LONG shape = !v ? SPTR_SIZEWE : !h ? SPTR_SIZENS
                 : ((e & kTrackLeft) && (e & kTrackTop)) || ((e & kTrackRight) && (e & kTrackBottom)) ? SPTR_SIZENWSE
                                                                                                    : SPTR_SIZENESW;
      WinSetPointer(HWND_DESKTOP, static_cast<HPOINTER>(shape));
      return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP:
      endTrack(hwnd);
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Window procedure of WC_TITLEBAR. The bar keeps no drag state: it passes the parent frame to
// beginTrack, trackTo and endTrack, which store it in that frame's FrameData. The bar holds the
// mouse capture meanwhile, so moves and the release arrive here.
MRESULT titleBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: {
      RECTL b;
      HPS hps = WinBeginPaint(hwnd, 0, &b);
      if (!hps) return 0;
      std::string text;
      LONG cx, cy;
      bool active;
      {
        std::lock_guard<std::mutex> lk(st().mu);
        Window* w = lookupLocked(hwnd);
        text = w ? w->text : "";
        cx = w ? w->cx : 0;
        cy = w ? w->cy : 0;
        // The bar takes its active look from its parent frame.
        active = w && frameActiveLocked(lookupLocked(w->parent));
      }
      uiPrepare(hps);
      uiFill(hps, RECTL{0, 0, cx, cy},
             WinQuerySysColor(HWND_DESKTOP, active ? SYSCLR_ACTIVETITLE : SYSCLR_INACTIVETITLE, 0));
      LONG w = uiTextWidth(text);
      // Centred, but never less than 2 pels from the left, so a title wider than the bar loses its
      // end and not its beginning.
      uiText(hps, std::max<LONG>(2, (cx - w) / 2), (cy - uiTextAscent()) / 2 + 2, text,
             WinQuerySysColor(HWND_DESKTOP,
                              active ? SYSCLR_ACTIVETITLETEXT : SYSCLR_INACTIVETITLETEXT, 0));
      WinEndPaint(hps);
      return 0;
    }
    case WM_BUTTON1DBLCLK: {
      HWND frame = WinQueryWindow(hwnd, QW_PARENT);
      // A double click toggles: a maximized or minimized frame is restored, any other is
      // maximized. The command is posted, so it runs after this message has been handled.
      ULONG style = WinQueryWindowULong(frame, QWL_STYLE);
      WinPostMsg(frame, WM_SYSCOMMAND,
                 MPFROMSHORT((style & (WS_MAXIMIZED | WS_MINIMIZED)) ? SC_RESTORE : SC_MAXIMIZE),
                 MPFROM2SHORT(CMDSRC_OTHER, TRUE));
      return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1DOWN: {
      HWND frame = WinQueryWindow(hwnd, QW_PARENT);
      WinSetActiveWindow(HWND_DESKTOP, frame);
      beginTrack(frame, hwnd, kTrackMove);
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      if (trackTo(WinQueryWindow(hwnd, QW_PARENT))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP:
      endTrack(WinQueryWindow(hwnd, QW_PARENT));
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm

using namespace vorn::wm;

namespace {

// Builds the system menu or the min/max buttons as a menu window owned by the frame. With submenu
// set, the commands go into a popup opened by a single "-" item; otherwise each command is a
// button of its own.
HWND makeTitleMenu(HWND frame, USHORT id, const std::vector<std::pair<USHORT, const char*>>& items,
                   bool submenu) {
  HWND m = WinCreateWindow(frame, WC_MENU, nullptr, WS_VISIBLE | MS_TITLEBUTTON, 0, 0, 0, 0, frame,
                           HWND_TOP, id, nullptr, nullptr);
  if (!m) return 0;
  HWND target = m;
  if (submenu) {
    HWND pop = WinCreateWindow(HWND_OBJECT, WC_MENU, nullptr, 0, 0, 0, 0, 0, frame, HWND_BOTTOM,
                               SC_SYSMENU, nullptr, nullptr);
    MENUITEM mi{MIT_END, MIS_TEXT | MIS_SUBMENU, 0, SC_SYSMENU, pop, 0};
    WinSendMsg(m, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("-"));
    target = pop;
  }
  for (auto& [cmd, text] : items) {
    // MIS_SYSCOMMAND makes the item send WM_SYSCOMMAND and not WM_COMMAND, so these choices do not
    // mix with the application's command ids.
    MENUITEM mi{MIT_END, MIS_TEXT | MIS_SYSCOMMAND, 0, cmd, 0, 0};
    WinSendMsg(target, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
  }
  return m;
}

int g_shellCount = 0;

}  // namespace

// Creates the frame, then the controls the FCF_ flags ask for, then the client, and lays them out
// once at the end. A missing menu or accelerator table sets the error code but the window is still
// made; a client that cannot be created undoes everything and returns 0.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient) {
  if (phwndClient) *phwndClient = 0;
  ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  FRAMECDATA fc{sizeof(FRAMECDATA), fcf, hmod, static_cast<USHORT>(idResources)};
  // The frame stays hidden while its controls are added and is shown at the end, so the half-built
  // window never appears.
  ULONG style = flStyle & ~WS_VISIBLE;
  if (fcf & FCF_SIZEBORDER) style |= FS_SIZEBORDER;
  if (fcf & FCF_DLGBORDER) style |= FS_DLGBORDER;
  if (fcf & FCF_BORDER) style |= FS_BORDER;
  if (fcf & FCF_TASKLIST) style |= FS_TASKLIST;
  if (fcf & FCF_SHELLPOSITION) style |= FS_SHELLPOSITION;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  if (fcf & FCF_SHELLPOSITION) {
    RECTL r;
    WinQueryWindowRect(hwndParent == HWND_DESKTOP ? HWND_DESKTOP : hwndParent, &r);
    // Successive windows step 24 pels right and down and start over after eight. On a 1920 by 1080
    // parent a window is 1440 by 810, the first at (120, 203), the eighth at (288, 35).
    int n = g_shellCount++ % 8;
    cx = (r.xRight - r.xLeft) * 3 / 4;
    cy = (r.yTop - r.yBottom) * 3 / 4;
    x = (r.xRight - r.xLeft) / 16 + n * 24;
    y = (r.yTop - r.yBottom) - cy - (r.yTop - r.yBottom) / 16 - n * 24;
    // On a small parent the steps would run off the bottom. At 640 by 480 the fifth would get y 90
    // - 96 = -6, which becomes 0.
    if (y < 0) y = 0;
  }
  HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, style, x, y, cx, cy, 0, HWND_TOP,
                               idResources, &fc, nullptr);
  if (!frame) return 0;
  if (fcf & FCF_TITLEBAR)
    WinCreateWindow(frame, WC_TITLEBAR, pszTitle, WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP,
                    FID_TITLEBAR, nullptr, nullptr);
  if (fcf & FCF_SYSMENU)
    makeTitleMenu(frame, FID_SYSMENU,
                  {{SC_RESTORE, "~Restore"},
                   {SC_MINIMIZE, "Mi~nimize"},
                   {SC_MAXIMIZE, "Ma~ximize"},
                   {SC_CLOSE, "~Close"}},
                  true);
  if (fcf & (FCF_MINBUTTON | FCF_MAXBUTTON)) {
    std::vector<std::pair<USHORT, const char*>> items;
    if (fcf & FCF_MINBUTTON) items.push_back({SC_MINIMIZE, "_"});
    if (fcf & FCF_MAXBUTTON) items.push_back({SC_MAXIMIZE, "^"});
    makeTitleMenu(frame, FID_MINMAX, items, false);
  }
  if (fcf & FCF_MENU) {
    if (!WinLoadMenu(frame, hmod, idResources)) setError(PMERR_RESOURCE_NOT_FOUND);
  }
  if (fcf & FCF_ACCELTABLE) {
    HACCEL ha = WinLoadAccelTable(0, hmod, idResources);
    if (ha)
      WinSetAccelTable(0, ha, frame);
    else
      setError(PMERR_RESOURCE_NOT_FOUND);
  }
  if (fcf & FCF_VERTSCROLL)
    WinCreateWindow(frame, WC_SCROLLBAR, nullptr, WS_VISIBLE | 1 /* vertical */, 0, 0, 0, 0, frame,
                    HWND_TOP, FID_VERTSCROLL, nullptr, nullptr);
  if (fcf & FCF_HORZSCROLL)
    WinCreateWindow(frame, WC_SCROLLBAR, nullptr, WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP,
                    FID_HORZSCROLL, nullptr, nullptr);
  HWND client = 0;
  if (pszClientClass && *pszClientClass) {
    client = WinCreateWindow(frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, 0, 0, 0, 0,
                             frame, HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
    if (!client) {
      // The error is read before the frame is destroyed, since that call may change it, and is set
      // again afterwards.
      ERRORID e = WinGetLastError(0);
      WinDestroyWindow(frame);
      setError(e ? e : PMERR_INVALID_CLASS);
      return 0;
    }
  }
  if (fcf & FCF_ICON) {
    HPOINTER icon = WinLoadPointer(HWND_DESKTOP, hmod, idResources);
    if (icon) WinSendMsg(frame, WM_SETICON, MPFROMLONG(icon), 0);
  }
  // The controls were created with size zero; this gives them their places. It has to follow the
  // last control, because the layout covers the children present at that moment.
  formatFrame(frame);
  if (flStyle & WS_VISIBLE) WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);
  if (phwndClient) *phwndClient = client;
  return frame;
}

// Converts between frame and client rectangles by the margins of the frame's present layout. The
// result therefore depends on the controls it has now and not on its flags alone.
BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
  if (!prcl) return FALSE;
  FrameLayoutInput f;
  if (!readFrame(hwndFrame, &f)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  // Lay the frame out at its current size and compare the client area with the frame.
  SWP swp[8];
  RECTL client;
  formatInto(hwndFrame, swp, 8, &client);
  // The margin on each side. With border 4, title 20 and menu 20 they are 4 left, 4 bottom, 4
  // right and 44 top, so a 392 by 252 client belongs to a 400 by 300 frame.
  LONG l = client.xLeft, b = client.yBottom, r = f.cx - client.xRight, t = f.cy - client.yTop;
  if (fClient) {
    // prcl is the frame rectangle: give the client rectangle.
    prcl->xLeft += l;
    prcl->yBottom += b;
    prcl->xRight -= r;
    prcl->yTop -= t;
  } else {
    prcl->xLeft -= l;
    prcl->yBottom -= b;
    prcl->xRight += r;
    prcl->yTop += t;
  }
  return TRUE;
}

// Computes the layout into the caller's array without moving anything. At most cswpMax entries are
// written, and the result is FALSE when there are none.
BOOL WinFormatFrame(HWND hwndFrame, PRECTL, PSWP pswp, ULONG cswpMax, PRECTL prclClient) {
  if (!pswp) return FALSE;
  return formatInto(hwndFrame, pswp, cswpMax, prclClient) ? TRUE : FALSE;
}

// ---- Accelerators -----------------------------------------------------------------------

HACCEL WinCreateAccelTable(HAB, PACCELTABLE pAccelTable) {
  if (!pAccelTable) {
    setError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  HACCEL h = s.nextAccel++;
  // The entries are copied, so the caller may free its table once this returns.
  s.accels[h].assign(pAccelTable->aaccel, pAccelTable->aaccel + pAccelTable->cAccel);
  return h;
}

BOOL WinDestroyAccelTable(HACCEL haccel) {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().accels.erase(haccel) ? TRUE : FALSE;
}

BOOL WinSetAccelTable(HAB, HACCEL haccel, HWND hwndFrame) {
  if (!hwndFrame) return FALSE;
  // The handle is stored by the frame when it handles the message. A handle of 0 takes the table
  // away, since frameProc skips translation without one.
  return LONGFROMMR(WinSendMsg(hwndFrame, WM_SETACCELTABLE, MPFROMLONG(haccel), 0)) ? TRUE : FALSE;
}

HACCEL WinQueryAccelTable(HAB, HWND hwndFrame) {
  return LONGFROMMR(WinSendMsg(hwndFrame, WM_QUERYACCELTABLE, 0, 0));
}

// Rewrites a matching WM_CHAR in place as a command and returns TRUE; it sends nothing itself, so
// the caller still has to dispatch the changed message. The first table entry that matches
// decides.
BOOL WinTranslateAccel(HAB, HWND hwnd, HACCEL haccel, PQMSG pqmsg) {
  if (!pqmsg || pqmsg->msg != WM_CHAR) return FALSE;
  USHORT fs = CHARMSG_FS(pqmsg->mp1);
  // The key press is translated and the release is not, otherwise a stroke would give its command
  // twice.
  if (fs & KC_KEYUP) return FALSE;
  USHORT ch = CHARMSG_CHR(pqmsg->mp2);
  USHORT vk = CHARMSG_VKEY(pqmsg->mp2);
  UCHAR scan = CHARMSG_SCANCODE(pqmsg->mp1);
  std::vector<ACCEL> table;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    auto it = st().accels.find(haccel);
    // A frame may still hold the handle of a destroyed table. That simply means no translation.
    if (it == st().accels.end()) return FALSE;
    // A copy is searched, since the loop sends a message to the menu and cannot keep the lock
    // while doing so.
    table = it->second;
  }
  USHORT mods = fs & (KC_SHIFT | KC_CTRL | KC_ALT);
  for (const ACCEL& a : table) {
    USHORT want = static_cast<USHORT>((a.fs & AF_SHIFT ? KC_SHIFT : 0) |
                                      (a.fs & AF_CONTROL ? KC_CTRL : 0) |
                                      (a.fs & AF_ALT ? KC_ALT : 0));
    bool hit = false;
    if (a.fs & AF_VIRTUALKEY) {
      hit = (fs & KC_VIRTUALKEY) && vk == a.key;
    } else if (a.fs & AF_SCANCODE) {
      hit = (fs & KC_SCANCODE) && scan == a.key;
    } else {
      // Characters match without regard to the case of A-Z; Shift still has to agree when
      // the table asks for it.
      auto up = [](USHORT c) { return static_cast<USHORT>(c >= 'a' && c <= 'z' ? c - 32 : c); };
      // KC_CHAR may be missing when Ctrl or Alt is held, so those keys are accepted as well. A
      // character of 0 never matches.
      hit = (fs & KC_CHAR || mods & (KC_CTRL | KC_ALT)) && ch && up(ch) == up(a.key);
      // An entry for Ctrl+C without AF_SHIFT thus matches Ctrl+Shift+C too: want becomes Ctrl and
      // Shift, the same as mods. With AF_SHIFT set, Shift is required.
      if (hit && !(a.fs & AF_SHIFT)) want |= mods & KC_SHIFT;
    }
    // The modifiers must agree exactly, so a plain F3 entry does not fire on Alt+F3.
    if (!hit || mods != want) continue;
    ULONG msg = (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : (a.fs & AF_HELP) ? WM_HELP : WM_COMMAND;
    // A command whose menu item is disabled is not sent.
    HWND frame = frameOf(hwnd);
    HWND menu = frame ? WinWindowFromID(frame, FID_MENU) : 0;
    if (msg == WM_COMMAND && menu) {
      ULONG attr = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(a.cmd, TRUE),
                                         MPFROMSHORT(MIA_DISABLED)));
      if (attr & MIA_DISABLED) {
        // The key is swallowed: TRUE with WM_NULL keeps the keystroke from reaching the window as
        // ordinary input.
        pqmsg->msg = WM_NULL;
        return TRUE;
      }
    }
    // The command goes to the frame, which passes WM_COMMAND and WM_HELP on to its client. A
    // window outside a frame gets it directly.
    pqmsg->hwnd = frame ? frame : hwnd;
    pqmsg->msg = msg;
    pqmsg->mp1 = MPFROMSHORT(a.cmd);
    pqmsg->mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
    return TRUE;
  }
  return FALSE;
}
