// The scroll bar ("#8"): a range, a position and a thumb size; the arrows, the track and the
// thumb send WM_VSCROLL / WM_HSCROLL (mp1 = id, mp2 = MPFROM2SHORT(position, SB_*)) to the
// owner, who moves the position with SBM_SETPOS.  Also the frames' FID_VERTSCROLL and
// FID_HORZSCROLL.

#include "WinCtl.h"

#include <algorithm>

namespace vorn::wm::ctl {

namespace {

// Keeps a scroll bar's range, position and thumb size and turns mouse and key input into commands
// for the owner. Arrow, track and key commands carry the current position and leave it alone, so
// the bar moves when the owner answers; a thumb dragged with SBS_AUTOTRACK moves by itself.
// Painting and hit testing take their places from the same geometry, and posAt inverts it for a
// drag. A press sets dragging and takes the capture, moves report new positions, and the release
// clears both before it sends the closing commands.
struct Scroll {
  SHORT pos = 0, first = 0, last = 0;
  USHORT visible = 0, total = 0;  // thumb size (0 total: a default thumb)
  int dragging = 0;               // 0 none, 1 arrow/track, 2 thumb
  LONG grab = 0;                  // pel offset of the pointer in the thumb
  // Last position reported in a thumb drag. pos stays behind it unless SBS_AUTOTRACK is set, and
  // the release reports this one.
  SHORT trackPos = 0;
};

bool vertical(HWND hwnd) { return (WinQueryWindowULong(hwnd, QWL_STYLE) & SBS_VERT) != 0; }

struct Geometry {
  LONG len;      // along the bar
  LONG arrow;    // each arrow's length
  LONG track0;   // where the track starts (after the first arrow)
  LONG trackLen;
  LONG thumb0;   // thumb start along the bar
  LONG thumbLen;
};

// Along the bar, 0 is the top of a vertical bar and the left of a horizontal one.
Geometry geometry(HWND hwnd, const Scroll* s) {
  Info i = infoOf(hwnd);
  bool v = vertical(hwnd);
  Geometry g{};
  g.len = v ? i.cy : i.cx;
  LONG breadth = v ? i.cx : i.cy;
  // Arrows are square unless the bar is short: 14 by 214 gives arrows of 14 and a track of 186,
  // while 14 by 30 gives 10 for each arrow and 10 for the track.
  g.arrow = std::min(breadth, g.len / 3);
  g.track0 = g.arrow;
  g.trackLen = std::max<LONG>(0, g.len - 2 * g.arrow);
  LONG range = s->last - s->first;
  // With nothing to scroll the thumb fills the track. Leaving here also keeps the division by
  // range below from dividing by zero.
  if (range <= 0) {
    g.thumb0 = g.track0;
    g.thumbLen = g.trackLen;
    return g;
  }
  // The thumb gets the visible share of the track, but at least 12 pels where the track has them:
  // on a track of 186, 20 of 100 gives 37 and 1 of 100 gives 12.
  if (s->total > 0 && s->visible > 0)
    g.thumbLen = std::clamp<LONG>(g.trackLen * s->visible / s->total, std::min<LONG>(12, g.trackLen), g.trackLen);
  else
    g.thumbLen = std::min<LONG>(g.trackLen, std::max<LONG>(12, breadth));
  // The thumb travels the track less its own length, so at the last position it ends where the
  // track ends. Track 186 from 14, thumb 37, position 50 of 0 to 100: 14 + 149 * 50 / 100 = 88.
  g.thumb0 = g.track0 + (g.trackLen - g.thumbLen) * (s->pos - s->first) / range;
  return g;
}

// Window y grows upwards, so a vertical bar is flipped: at height 214, y 213 becomes 0. The SHORT
// casts keep the sign, because under capture the pointer can be left of or below the window.
LONG along(HWND hwnd, MPARAM mp1) {
  LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
  if (!vertical(hwnd)) return x;
  return infoOf(hwnd).cy - 1 - y;
}

void tellOwner(HWND hwnd, SHORT pos, USHORT cmd) {
  Info i = infoOf(hwnd);
  if (!i.owner) return;
  // Sent, not posted: the owner may already have changed pos through SBM_SETPOS when this returns.
  WinSendMsg(i.owner, vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(i.id),
             MPFROM2SHORT(pos, cmd));
}

SHORT posAt(HWND hwnd, const Scroll* s, LONG thumbStart) {
  Geometry g = geometry(hwnd, s);
  LONG room = g.trackLen - g.thumbLen;
  // A thumb as long as the track cannot move, and room would be a zero divisor.
  if (room <= 0) return s->first;
  LONG p = s->first + (thumbStart - g.track0) * (s->last - s->first) / room;
  // The pointer can be dragged past either end. With track 186 from 14, thumb 37 and range 0 to
  // 100, a start of 163 gives 100 and a start of 200 gives 124, cut to 100.
  return static_cast<SHORT>(std::clamp<LONG>(p, s->first, s->last));
}

void paint(HWND hwnd, Scroll* s) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  bool v = vertical(hwnd);
  Geometry g = geometry(hwnd, s);
  fill(hps, r, kTrack);
  // A rectangle along the bar from a to b (0 at the top or left).
  auto part = [&](LONG a, LONG b) {
    return v ? RECTL{0, r.yTop - b, r.xRight, r.yTop - a} : RECTL{a, 0, b, r.yTop};
  };
  // An empty range is drawn as disabled and without a thumb, which matches the button handler
  // ignoring presses then.
  bool enabled = i.enabled && s->last > s->first;
  LONG ac = enabled ? kText : kTextDisabled;
  RECTL a1 = part(0, g.arrow), a2 = part(g.len - g.arrow, g.len);
  fill(hps, a1, kDialogBg);
  fill(hps, a2, kDialogBg);
  arrow(hps, a1, v ? 0 : 2, ac);
  arrow(hps, a2, v ? 1 : 3, ac);
  if (enabled) {
    RECTL t = part(s->dragging == 2 ? g.thumb0 : g.thumb0, g.thumb0 + g.thumbLen);
    // A slim rounded-looking thumb: inset from the bar's sides.
    LONG inset = std::max<LONG>(2, (v ? r.xRight : r.yTop) / 5);
    if (v) {
      t.xLeft += inset;
      t.xRight -= inset;
    } else {
      t.yBottom += inset;
      t.yTop -= inset;
    }
    t.yBottom = std::max(t.yBottom, r.yBottom);
    fill(hps, t, s->dragging == 2 ? kAccent : kThumb);
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT scrollProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Scroll* s = stateOf<Scroll>(hwnd);
  switch (msg) {
    case WM_CREATE:
      setState(hwnd, new Scroll);
      return 0;
    case WM_DESTROY:
      delete s;
      setState<Scroll>(hwnd, nullptr);
      return 0;
    default: break;
  }
  // Before WM_CREATE and after WM_DESTROY there is no state, so the cases below can rely on s.
  if (!s) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case SBM_SETSCROLLBAR:
      s->first = static_cast<SHORT>(SHORT1FROMMP(mp2));
      s->last = static_cast<SHORT>(SHORT2FROMMP(mp2));
      // std::clamp needs its lower bound first, here and in SBM_SETPOS.
      if (s->last < s->first) std::swap(s->first, s->last);
      s->pos = static_cast<SHORT>(std::clamp<LONG>(static_cast<SHORT>(SHORT1FROMMP(mp1)), s->first, s->last));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case SBM_SETPOS:
      // The owner is not told, so it can set the position from inside its own scroll handler
      // without starting a loop.
      s->pos = static_cast<SHORT>(std::clamp<LONG>(static_cast<SHORT>(SHORT1FROMMP(mp1)), s->first, s->last));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case SBM_QUERYPOS:
      return MRFROMSHORT(static_cast<USHORT>(s->pos));
    case SBM_QUERYRANGE:
      return MRFROM2SHORT(static_cast<USHORT>(s->first), static_cast<USHORT>(s->last));
    case SBM_SETTHUMBSIZE:
      s->visible = SHORT1FROMMP(mp1);
      s->total = SHORT2FROMMP(mp1);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case SBM_QUERYTHUMBSIZE:
      return MRFROM2SHORT(s->visible, s->total);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_SCROLLBAR);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
      Info i = infoOf(hwnd);
      if (!i.enabled || s->last <= s->first) return MRFROMLONG(TRUE);
      Geometry g = geometry(hwnd, s);
      LONG a = along(hwnd, mp1);
      // With the capture the release arrives even outside the bar; otherwise dragging would stay
      // set and SB_ENDSCROLL would be missing.
      WinSetCapture(HWND_DESKTOP, hwnd);
      if (a < g.arrow) {
        s->dragging = 1;
        tellOwner(hwnd, s->pos, SB_LINEUP);
      } else if (a >= g.len - g.arrow) {
        s->dragging = 1;
        tellOwner(hwnd, s->pos, SB_LINEDOWN);
      } else if (a < g.thumb0) {
        s->dragging = 1;
        tellOwner(hwnd, s->pos, SB_PAGEUP);
      } else if (a >= g.thumb0 + g.thumbLen) {
        s->dragging = 1;
        tellOwner(hwnd, s->pos, SB_PAGEDOWN);
      } else {
        s->dragging = 2;
        // Remembering where the thumb was gripped keeps it from jumping to the pointer: a press at
        // 95 on a thumb starting at 88 stores 7.
        s->grab = a - g.thumb0;
        s->trackPos = s->pos;
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      if (s->dragging == 2) {
        SHORT p = posAt(hwnd, s, along(hwnd, mp1) - s->grab);
        // Small moves often map to the same position; the owner hears only of a different one.
        if (p != s->trackPos) {
          s->trackPos = p;
          if (WinQueryWindowULong(hwnd, QWL_STYLE) & SBS_AUTOTRACK) {
            s->pos = p;
            WinInvalidateRect(hwnd, nullptr, FALSE);
          }
          tellOwner(hwnd, p, SB_SLIDERTRACK);
        }
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP: {
      int was = s->dragging;
      // Cleared before the sends, so the owner's handler meets a bar that is no longer dragging.
      s->dragging = 0;
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) WinSetCapture(HWND_DESKTOP, 0);
      // The owner gets the final thumb position first and can store it with SBM_SETPOS;
      // SB_ENDSCROLL then carries the updated pos.
      if (was == 2) tellOwner(hwnd, s->trackPos, SB_SLIDERPOSITION);
      if (was) tellOwner(hwnd, s->pos, SB_ENDSCROLL);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
      Key k = keyOf(mp1, mp2);
      if (!k.vkey()) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      bool v = vertical(hwnd);
      // Zero means no command: arrow keys across the bar's direction go to the default handling,
      // while the page keys work for both directions.
      USHORT cmd = 0;
      switch (k.vk) {
        case VK_UP: cmd = v ? SB_LINEUP : 0; break;
        case VK_DOWN: cmd = v ? SB_LINEDOWN : 0; break;
        case VK_LEFT: cmd = v ? 0 : SB_LINELEFT; break;
        case VK_RIGHT: cmd = v ? 0 : SB_LINERIGHT; break;
        case VK_PAGEUP: cmd = SB_PAGEUP; break;
        case VK_PAGEDOWN: cmd = SB_PAGEDOWN; break;
        default: break;
      }
      if (!cmd) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      tellOwner(hwnd, s->pos, k.up() ? static_cast<USHORT>(SB_ENDSCROLL) : cmd);
      return MRFROMLONG(TRUE);
    }
    case WM_ENABLE:
    case WM_SIZE:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
