// The entry field ("#6"): one line of text with a limit, selection, automatic scrolling,
// read-only and unreadable (password) forms.  Its text is the window text.

#include "WinCtl.h"

#include <algorithm>

namespace vorn::wm::ctl {

namespace {

// Edits and paints one line of text that is held by the window itself, while Entry holds only
// offsets into it and the modes. entryProc creates the Entry and passes keys, mouse and clipboard
// messages to the helpers, which read the text afresh. Typing, deleting, cutting and pasting meet
// in replaceSel, which applies the limit, places the cursor and hands over to setText to store,
// scroll, repaint and send EN_CHANGE. A text set from outside arrives as WM_VORN_TEXTCHANGED and
// resets the offsets.
struct Entry {
  // Either may be the larger one, as a selection can be extended both ways; code that needs a
  // range takes the minimum and maximum. Equal values mean no selection.
  size_t anchor = 0, cursor = 0;  // selection from anchor to cursor
  size_t first = 0;               // first character shown
  // Applied in replaceSel only; a text set from outside may be longer.
  USHORT limit = 32;
  // Set by edits and by a new window text, and cleared when EM_QUERYCHANGED reads it.
  bool changed = false;
  bool readOnly = false;
  bool overwrite = false;
};

std::string textOf(HWND hwnd) { return infoOf(hwnd).text; }

// What the field shows: the text, or as many '*' for an unreadable field.
std::string shown(HWND hwnd, const std::string& t) {
  // One star for each character keeps the offsets valid for both forms, so measuring, painting and
  // hit testing need no password case.
  if (WinQueryWindowULong(hwnd, QWL_STYLE) & ES_UNREADABLE) return std::string(t.size(), '*');
  return t;
}

// Must stay equal to the x that textPlacement gives for "#6", or the layout and the field would
// disagree about where the text starts.
LONG margin(const Font& f) { return 1 + std::max<LONG>(3, f.aveW / 2); }

void scrollToCursor(HWND hwnd, Entry* e) {
  const Font& f = fontOf(hwnd);
  Info i = infoOf(hwnd);
  std::string s = shown(hwnd, i.text);
  // At least 1, even in a window narrower than its margins.
  LONG room = std::max<LONG>(1, i.cx - 2 * margin(f));
  // A cursor left of the view pulls the view back to it; otherwise first advances until the text
  // up to the cursor fits. With room 50 and characters 10 wide, first 0 and cursor 7 end with
  // first 2.
  if (e->cursor < e->first) e->first = e->cursor;
  while (e->first < e->cursor && textWidth(f, s.substr(e->first, e->cursor - e->first)) > room) ++e->first;
  if (e->first > s.size()) e->first = s.size();
}

// The caller sets the cursor beforehand, because the scrolling here depends on it. EN_CHANGE goes
// out last, when the owner can already read the new text.
void setText(HWND hwnd, Entry* e, const std::string& t) {
  setTextQuietly(hwnd, t);
  e->changed = true;
  scrollToCursor(hwnd, e);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  notify(hwnd, EN_CHANGE);
}

bool hasSel(const Entry* e) { return e->anchor != e->cursor; }

// Replaces the selection with ins (bounded by the limit); FALSE when nothing fitted.
bool replaceSel(HWND hwnd, Entry* e, const std::string& ins) {
  // Does not look at readOnly; the callers check that before they get here.
  std::string t = textOf(hwnd);
  size_t a = std::min(e->anchor, e->cursor), b = std::max(e->anchor, e->cursor);
  a = std::min(a, t.size());
  b = std::min(b, t.size());
  // Room is what the limit leaves beside the text that stays: limit 10, 8 characters and 3
  // selected leave 10 - 5 = 5. The values are unsigned, so they are compared before subtracting,
  // and a text already over the limit gives 0.
  size_t room = e->limit > t.size() - (b - a) ? e->limit - (t.size() - (b - a)) : 0;
  std::string put = ins.substr(0, std::min(ins.size(), room));
  // The part that fits is still inserted; EN_OVERFLOW tells the owner that the rest was dropped.
  if (put.size() < ins.size()) notify(hwnd, EN_OVERFLOW);
  // With a selection the work goes on even if nothing is inserted, which is how callers delete:
  // they pass an empty string.
  if (put.empty() && a == b) return false;
  t.replace(a, b - a, put);
  e->anchor = e->cursor = a + put.size();
  setText(hwnd, e, t);
  return true;
}

std::string selText(HWND hwnd, const Entry* e) {
  std::string t = textOf(hwnd);
  size_t a = std::min(std::min(e->anchor, e->cursor), t.size()), b = std::min(std::max(e->anchor, e->cursor), t.size());
  return t.substr(a, b - a);
}

// The clipboard messages; the clipboard itself is reached through the hooks.
MRESULT clipboardMsg(HWND hwnd, Entry* e, ULONG msg) {
  // Either hook may be null until it has been filled in, so each is loaded once and tested before
  // use.
  auto put = clipboardHooks().putText.load();
  auto get = clipboardHooks().getText.load();
  bool unreadable = (WinQueryWindowULong(hwnd, QWL_STYLE) & ES_UNREADABLE) != 0;
  switch (msg) {
    case EM_COPY:
      // An unreadable field gives out neither its text nor stars. Copying from a read-only field
      // is allowed.
      if (!hasSel(e) || unreadable || !put) return MRFROMLONG(FALSE);
      return MRFROMLONG(put(hwnd, selText(hwnd, e)));
    case EM_CUT:
      if (!hasSel(e) || e->readOnly || unreadable || !put) return MRFROMLONG(FALSE);
      // The selection is deleted only after the clipboard has taken it, so a failed cut loses no
      // text.
      if (!put(hwnd, selText(hwnd, e))) return MRFROMLONG(FALSE);
      replaceSel(hwnd, e, "");
      return MRFROMLONG(TRUE);
    case EM_CLEAR:
      if (!hasSel(e) || e->readOnly) return MRFROMLONG(FALSE);
      replaceSel(hwnd, e, "");
      return MRFROMLONG(TRUE);
    case EM_PASTE: {
      std::string t;
      if (e->readOnly || !get || !get(hwnd, &t)) return MRFROMLONG(FALSE);
      // The field has one line, so a paste ends at the first line break: "ab\r\ncd" inserts "ab".
      // Without a break the search gives npos and the whole text is kept.
      t = t.substr(0, t.find_first_of("\r\n"));
      return MRFROMLONG(replaceSel(hwnd, e, t) ? TRUE : FALSE);
    }
    default:
      return MRFROMLONG(FALSE);
  }
}

size_t posFromX(HWND hwnd, const Entry* e, LONG x) {
  const Font& f = fontOf(hwnd);
  std::string s = shown(hwnd, textOf(hwnd));
  LONG at = margin(f);
  for (size_t i = e->first; i < s.size(); ++i) {
    LONG w = textWidth(f, s.substr(i, 1));
    // The nearer edge wins: on a character 10 wide that starts at 5, x below 10 puts the cursor
    // before it and from 10 on after it. An x left of the text gives the first visible character.
    if (x < at + w / 2) return i;
    at += w;
  }
  return s.size();
}

// Returns true when the key has been used up, even if it changed nothing; on false entryProc
// passes it to the default procedure.
bool key(HWND hwnd, Entry* e, const Key& k) {
  if (k.up()) return false;
  std::string t = textOf(hwnd);
  bool shift = (k.fs & KC_SHIFT) != 0;
  auto move = [&](size_t to) {
    e->cursor = std::min(to, t.size());
    // With Shift the anchor stays where it is, so the movement extends the selection.
    if (!shift) e->anchor = e->cursor;
    scrollToCursor(hwnd, e);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return true;
  };
  if (k.vkey() && !(k.fs & KC_ALT)) {
    switch (k.vk) {
      case VK_LEFT:
        // Without Shift an arrow key first collapses a selection to its end on that side and moves
        // no further.
        if (hasSel(e) && !shift) return move(std::min(e->anchor, e->cursor));
        return move(e->cursor > 0 ? e->cursor - 1 : 0);
      case VK_RIGHT:
        if (hasSel(e) && !shift) return move(std::max(e->anchor, e->cursor));
        return move(e->cursor + 1);
      case VK_HOME: return move(0);
      case VK_END: return move(t.size());
      case VK_BACKSPACE:
        if (e->readOnly) return true;
        if (!hasSel(e)) {
          if (e->cursor == 0) return true;
          // Deletes by selecting the one character before the cursor: in "abcd" with cursor 2 the
          // range is 1 to 2, leaving "acd" with the cursor at 1.
          e->anchor = e->cursor - 1;
        }
        replaceSel(hwnd, e, "");
        return true;
      case VK_DELETE:
        if (e->readOnly || (k.fs & (KC_SHIFT | KC_CTRL))) return false;  // clipboard keys
        if (!hasSel(e)) {
          if (e->cursor >= t.size()) return true;
          e->anchor = e->cursor + 1;
        }
        replaceSel(hwnd, e, "");
        return true;
      case VK_INSERT:
        if (k.fs & (KC_SHIFT | KC_CTRL)) return false;
        e->overwrite = !e->overwrite;
        return true;
      default: break;
    }
  }
  if (k.chr() && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch >= 0x20 && k.ch < 0x100 && k.ch != 0x7F) {
    if (e->readOnly) return true;
    // Overwriting selects the next character so that replaceSel swaps it. This also works in a
    // full field: limit 32 and 32 characters leave room for one. At the end of the text, or with a
    // selection, typing inserts as usual.
    if (e->overwrite && !hasSel(e) && e->cursor < t.size()) e->anchor = e->cursor + 1;
    if (!replaceSel(hwnd, e, std::string(1, static_cast<char>(k.ch)))) WinAlarm(HWND_DESKTOP, WA_WARNING);
    return true;
  }
  return false;
}

void paint(HWND hwnd, Entry* e) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  bool focus = hasFocus(hwnd);
  LONG bg = !i.enabled ? kFaceDisabled : colorOf(hwnd, PP_BACKGROUNDCOLOR, kFace);
  fill(hps, r, bg);
  if (focus) {
    outline(hps, r, kAccent, 2);
  } else {
    outline(hps, r, i.enabled ? kBorder : kBorderDisabled);
  }
  std::string s = shown(hwnd, i.text);
  size_t first = std::min(e->first, s.size());
  LONG m = margin(*f);
  LONG base = r.yTop - centredBaselineFromTop(*f, r.yTop);
  RECTL clip{m - 1, 2, r.xRight - m + 1, r.yTop - 2};
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  size_t a = std::min(e->anchor, e->cursor), b = std::max(e->anchor, e->cursor);
  // The part of the selection scrolled out on the left is cut off. This also keeps a - first and b
  // - first from going below zero in the substr calls.
  a = std::clamp(a, first, s.size());
  b = std::clamp(b, first, s.size());
  LONG xa = m + textWidth(*f, s.substr(first, a - first));
  // The selection shows only with the focus, though the offsets survive without it. The text is
  // then drawn in three pieces, since the middle one has its own colour.
  if (focus && b > a) {
    LONG xb = m + textWidth(*f, s.substr(first, b - first));
    // fill takes no clip rectangle, so the right edge is limited here.
    RECTL sel{xa, base - f->descent, std::min(xb, clip.xRight), base + f->ascent};
    fill(hps, sel, kSelection);
    text(hps, *f, m, base, s.substr(first, a - first), fg, -1, &clip);
    text(hps, *f, xa, base, s.substr(a, b - a), kSelectionText, -1, &clip);
    text(hps, *f, xb, base, s.substr(b), fg, -1, &clip);
  } else {
    text(hps, *f, m, base, s.substr(first), fg, -1, &clip);
  }
  if (focus && !e->readOnly) {
    size_t c = std::clamp(e->cursor, first, s.size());
    LONG xc = m + textWidth(*f, s.substr(first, c - first));
    // scrollToCursor keeps the caret inside this bound: with width 100 and margin 5 the room is
    // 90, so the caret is at most at 95, and the clip ends at 96.
    if (xc < clip.xRight) line(hps, POINTL{xc, base - f->descent}, POINTL{xc, base + f->ascent - 1}, kText);
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT entryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Entry* e = stateOf<Entry>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      auto* n = new Entry;
      n->readOnly = (WinQueryWindowULong(hwnd, QWL_STYLE) & ES_READONLY) != 0;
      auto* cs = static_cast<PCREATESTRUCT>(mp2);
      // An initial text longer than 32 raises the limit to its own length, so a start text of 50
      // characters can be edited in full.
      if (cs && cs->pszText) n->limit = static_cast<USHORT>(std::max<size_t>(32, std::string(cs->pszText).size()));
      setState(hwnd, n);
      return 0;
    }
    case WM_DESTROY:
      delete e;
      setState<Entry>(hwnd, nullptr);
      return 0;
    default: break;
  }
  // Creation and destruction are dealt with above, so the cases below can use e without testing
  // it.
  if (!e) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, e);
      return 0;
    case EM_SETTEXTLIMIT:
      // Leaves the present text alone, even when it is longer than the new limit.
      e->limit = SHORT1FROMMP(mp1);
      return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: {
      bool c = e->changed;
      e->changed = false;
      return MRFROMLONG(c ? TRUE : FALSE);
    }
    case EM_QUERYSEL:
      return MRFROM2SHORT(static_cast<USHORT>(std::min(e->anchor, e->cursor)),
                          static_cast<USHORT>(std::max(e->anchor, e->cursor)));
    case EM_SETSEL: {
      size_t n = textOf(hwnd).size();
      e->anchor = std::min<size_t>(SHORT1FROMMP(mp1), n);
      // Clamped to the length, so a large end value such as 0xFFFF selects to the end of the text.
      e->cursor = std::min<size_t>(SHORT2FROMMP(mp1), n);
      scrollToCursor(hwnd, e);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case EM_CUT:
    case EM_COPY:
    case EM_CLEAR:
    case EM_PASTE:
      return clipboardMsg(hwnd, e, msg);
    case EM_QUERYREADONLY:
      return MRFROMLONG(e->readOnly ? TRUE : FALSE);
    case EM_SETREADONLY: {
      bool old = e->readOnly;
      e->readOnly = SHORT1FROMMP(mp1) != 0;
      // The caret is not drawn in a read-only field, so the change is visible.
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(old ? TRUE : FALSE);
    }
    case EM_QUERYFIRSTCHAR:
      return MRFROMSHORT(static_cast<USHORT>(e->first));
    case EM_SETFIRSTCHAR:
      e->first = std::min<size_t>(SHORT1FROMMP(mp1), textOf(hwnd).size());
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case EM_SETINSERTMODE: {
      // The message speaks of insert mode and the field stores the opposite, so both the old and
      // the new value are inverted.
      bool old = !e->overwrite;
      e->overwrite = SHORT1FROMMP(mp1) == 0;
      return MRFROMLONG(old ? TRUE : FALSE);
    }
    case WM_VORN_TEXTCHANGED: {
      // The old offsets may lie beyond the end of the new text, so the cursor and the view go back
      // to the start.
      e->anchor = e->cursor = 0;
      e->first = 0;
      e->changed = true;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      notify(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_ENTRYFIELD);
    case WM_SETFOCUS:
      if (LONGFROMMP(mp2)) {
        // Coming in, the whole text is selected, as users expect.
        e->anchor = 0;
        e->cursor = textOf(hwnd).size();
        scrollToCursor(hwnd, e);
        notify(hwnd, EN_SETFOCUS);
      } else {
        notify(hwnd, EN_KILLFOCUS);
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN: {
      Info i = infoOf(hwnd);
      if (!i.enabled) return MRFROMLONG(TRUE);
      // The focus comes before the cursor: gaining it selects the whole text, and the position set
      // below replaces that selection.
      WinSetFocus(HWND_DESKTOP, hwnd);
      size_t p = posFromX(hwnd, e, static_cast<SHORT>(SHORT1FROMMP(mp1)));
      e->cursor = e->anchor = p;
      WinSetCapture(HWND_DESKTOP, hwnd);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      // Holding the capture marks a drag. The anchor stays at the pressed position and only the
      // cursor follows the pointer.
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) {
        e->cursor = posFromX(hwnd, e, static_cast<SHORT>(SHORT1FROMMP(mp1)));
        scrollToCursor(hwnd, e);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      WinSetPointer(HWND_DESKTOP, SPTR_TEXT);  // text is edited here
      return MRFROMLONG(TRUE);
    case WM_BUTTON1UP:
      // The capture is released only if it is this field's own, so another window's drag is not
      // ended.
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) WinSetCapture(HWND_DESKTOP, 0);
      return MRFROMLONG(TRUE);
    case WM_BUTTON1DBLCLK:
      e->anchor = 0;
      e->cursor = textOf(hwnd).size();
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case WM_CHAR:
      if (key(hwnd, e, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
