// The multi-line edit control ("#10"): text with line ends counted as one character each
// (the control's own form), while its window text has carriage return and line feed; import
// and export through a buffer the program gives, selection, a text limit, read-only form.

#include "WinCtl.h"

#include <algorithm>
#include <cstring>

namespace vorn::wm::ctl {

namespace {

// State of one control, made on WM_CREATE and deleted on WM_DESTROY. anchor and cursor are offsets
// into text; when equal there is no selection, and either may be the larger, so ranges go through
// selMin and selMax.
struct Mle {
  std::string text;  // '\n' ends a line
  size_t anchor = 0, cursor = 0;
  // Counted in the control's own form: a line end costs one here though it takes two bytes in the
  // window text.
  LONG limit = 65535;
  bool changed = false;
  bool readOnly = false;
  // A nesting count, not a flag: repaints are held back until each disable has been matched by an
  // enable.
  int refreshOff = 0;
  // Belongs to the program and is never freed here; it must stay valid for as long as imports and
  // exports are sent.
  char* buffer = nullptr;  // import/export buffer
  ULONG bufferSize = 0;
  // Only MLFIE_NOTRANS is told apart; with any other value line ends are translated.
  ULONG format = MLFIE_CFTEXT;
  // Scroll position: the zero-based line painted first, and the pixels by which the text is
  // shifted left.
  LONG topLine = 0;
  LONG leftPel = 0;
  // Column that up and down movement aims for; npos means it is taken afresh from the cursor at
  // the next vertical move.
  size_t goalCol = std::string::npos;
};

// Carriage return and line feed, a lone line feed or a lone carriage return: one line end.
std::string fromExternal(const char* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    // "a\r\nb\rc" becomes "a\nb\nc": the pair is used up in one step, so it does not count as two
    // lines.
    if (c == '\r') {
      out += '\n';
      if (i + 1 < n && p[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string toExternal(const std::string& t) {
  std::string out;
  // Room for about one line end in sixteen characters; it only saves reallocation, and text with
  // more line ends still grows as needed.
  out.reserve(t.size() + t.size() / 16 + 8);
  for (char c : t) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// Common last step of every edit of text. The window text is rebuilt and the changed flag set
// before MLN_CHANGE goes out, so a program that asks for either in its handler gets the new state.
void changedText(HWND hwnd, Mle* m) {
  setTextQuietly(hwnd, toExternal(m->text));
  m->changed = true;
  if (!m->refreshOff) WinInvalidateRect(hwnd, nullptr, FALSE);
  notify(hwnd, MLN_CHANGE);
}

void redraw(HWND hwnd, Mle* m) {
  if (!m->refreshOff) WinInvalidateRect(hwnd, nullptr, FALSE);
}

size_t selMin(const Mle* m) { return std::min(m->anchor, m->cursor); }
size_t selMax(const Mle* m) { return std::max(m->anchor, m->cursor); }

// Replaces the selection; refuses what would pass the limit.  The count inserted.
size_t replaceSel(HWND hwnd, Mle* m, const std::string& ins) {
  // Clamped because std::string::replace throws when its start lies past the end.
  size_t a = std::min(selMin(m), m->text.size()), b = std::min(selMax(m), m->text.size());
  size_t after = m->text.size() - (b - a);
  // The limit is held against what remains once the selection is gone: limit 10, 9 characters, 3
  // of them selected leaves 6, so 4 fit. The comparison comes first because the unsigned
  // difference would wrap when the text is already longer than the limit.
  size_t room = static_cast<size_t>(m->limit) > after ? static_cast<size_t>(m->limit) - after : 0;
  std::string put = ins.substr(0, std::min(ins.size(), room));
  // What does not fit is dropped and reported, but the part that fits still goes in.
  if (put.size() < ins.size()) notify(hwnd, MLN_OVERFLOW);
  // With a selection an empty string is a plain deletion and must go on; without one nothing
  // changes, so no MLN_CHANGE is sent.
  if (put.empty() && a == b) return 0;
  m->text.replace(a, b - a, put);
  m->anchor = m->cursor = a + put.size();
  m->goalCol = std::string::npos;
  changedText(hwnd, m);
  // Also 0 when a selection was only deleted, so 0 does not prove that the text is unchanged.
  return put.size();
}

// Looks back from p - 1, so a line end at p itself still belongs to the line it closes: in
// "ab\ncd" p = 2 gives 0 and p = 3 gives 3. p = 0 is answered apart, since a text starting with
// '\n' would otherwise give 1.
size_t lineStart(const std::string& t, size_t p) {
  size_t s = t.rfind('\n', p == 0 ? 0 : p - 1);
  if (p == 0) return 0;
  return s == std::string::npos ? 0 : s + 1;
}
// The offset of the line end itself, or the text's size on the last line; a p that stands on '\n'
// is returned as it is.
size_t lineEnd(const std::string& t, size_t p) {
  size_t e = t.find('\n', p);
  return e == std::string::npos ? t.size() : e;
}
LONG lineOf(const std::string& t, size_t p) {
  return static_cast<LONG>(std::count(t.begin(), t.begin() + static_cast<long>(std::min(p, t.size())), '\n'));
}
// Walks from the top, one line end per line. A line past the last gives the text's size, which
// callers cannot tell from an empty last line without lineOf.
size_t startOfLine(const std::string& t, LONG line) {
  size_t p = 0;
  for (LONG l = 0; l < line; ++l) {
    size_t e = t.find('\n', p);
    if (e == std::string::npos) return t.size();
    p = e + 1;
  }
  return p;
}

LONG rowsShown(HWND hwnd) {
  const Font& f = fontOf(hwnd);
  // The 6 is the margin of 3 pixels above and below that paint keeps. At least 1, so that the page
  // keys move even in a very low window.
  return std::max<LONG>(1, (infoOf(hwnd).cy - 6) / f.lineH);
}

void keepCursorVisible(HWND hwnd, Mle* m) {
  LONG line = lineOf(m->text, m->cursor), rows = rowsShown(hwnd);
  if (line < m->topLine) m->topLine = line;
  if (line >= m->topLine + rows) m->topLine = line - rows + 1;
  const Font& f = fontOf(hwnd);
  size_t ls = lineStart(m->text, m->cursor);
  LONG x = textWidth(f, m->text.substr(ls, m->cursor - ls));
  LONG room = std::max<LONG>(10, infoOf(hwnd).cx - 16);
  // Sideways scrolling jumps, so that typing at the edge does not scroll at each character. With
  // room 200 and leftPel 0, a cursor at 230 sets leftPel to 80 and stands 150 pixels in, a quarter
  // of the room short of the right end.
  if (x < m->leftPel) m->leftPel = std::max<LONG>(0, x - room / 4);
  if (x > m->leftPel + room) m->leftPel = x - room * 3 / 4;
}

// Text offset nearest to a window point. y grows upwards, so rows are counted down from the top
// edge. A point above the text counts as the first shown line; one below the last line gives the
// end of the text.
size_t posAt(HWND hwnd, const Mle* m, LONG x, LONG y) {
  const Font& f = fontOf(hwnd);
  Info i = infoOf(hwnd);
  LONG row = (i.cy - 3 - y) / f.lineH;
  LONG line = m->topLine + std::max<LONG>(0, row);
  size_t s = startOfLine(m->text, line), e = lineEnd(m->text, s);
  // The same left margin and shift as in paint; the two must change together or clicks miss the
  // characters.
  LONG at = 4 - m->leftPel;
  for (size_t p = s; p < e; ++p) {
    LONG w = textWidth(f, m->text.substr(p, 1));
    // The middle of a character decides: one drawn from 4 to 12 puts the cursor before it for x
    // below 8, otherwise after it.
    if (x < at + w / 2) return p;
    at += w;
  }
  return e;
}

MRESULT clipboardMsg(HWND hwnd, Mle* m, ULONG msg) {
  // Each hook is loaded once, so the null test and the call below use the same function even if
  // the hook is changed meanwhile.
  auto put = clipboardHooks().putText.load();
  auto get = clipboardHooks().getText.load();
  bool sel = m->anchor != m->cursor;
  std::string selected = sel ? toExternal(m->text.substr(selMin(m), selMax(m) - selMin(m))) : "";
  switch (msg) {
    case MLM_COPY:
      if (!sel || !put) return MRFROMLONG(FALSE);
      return MRFROMLONG(put(hwnd, selected));
    case MLM_CUT:
      // The text is deleted only after the clipboard has taken it; in the other order a failed put
      // would lose it.
      if (!sel || m->readOnly || !put || !put(hwnd, selected)) return MRFROMLONG(FALSE);
      replaceSel(hwnd, m, "");
      return MRFROMLONG(TRUE);
    case MLM_CLEAR:
      if (!sel || m->readOnly) return MRFROMLONG(FALSE);
      replaceSel(hwnd, m, "");
      return MRFROMLONG(TRUE);
    case MLM_PASTE: {
      std::string t;
      if (m->readOnly || !get || !get(hwnd, &t)) return MRFROMLONG(FALSE);
      // TRUE follows even if the limit cut the pasted text; MLN_OVERFLOW is then the only sign of
      // it.
      replaceSel(hwnd, m, fromExternal(t.data(), t.size()));
      return MRFROMLONG(TRUE);
    }
    default:
      return MRFROMLONG(FALSE);
  }
}

// True means the key is used up; false lets mleProc hand it to WinDefWindowProc. Editing goes
// through replaceSel, so the limit and the notifications hold for typing too.
bool key(HWND hwnd, Mle* m, const Key& k) {
  if (k.up()) return false;
  bool shift = (k.fs & KC_SHIFT) != 0, ctrl = (k.fs & KC_CTRL) != 0;
  const std::string& t = m->text;
  // With Shift the anchor stays and the selection grows; without it both ends meet at the new
  // place. The clamp lets callers pass cursor + 1 at the end of the text.
  auto move = [&](size_t to, bool keepGoal = false) {
    m->cursor = std::min(to, t.size());
    if (!shift) m->anchor = m->cursor;
    if (!keepGoal) m->goalCol = std::string::npos;
    keepCursorVisible(hwnd, m);
    redraw(hwnd, m);
    return true;
  };
  // Keeps the goal column over short lines: from column 10 through a line of 3 characters the
  // cursor stops at its end, then returns to 10 on the next long line. Each other move clears the
  // goal.
  auto vertical = [&](LONG dl) {
    LONG line = lineOf(t, m->cursor);
    size_t ls = lineStart(t, m->cursor);
    if (m->goalCol == std::string::npos) m->goalCol = m->cursor - ls;
    LONG target = std::max<LONG>(0, line + dl);
    size_t s = startOfLine(t, target);
    if (target > lineOf(t, t.size())) return move(t.size(), true);
    return move(std::min(s + m->goalCol, lineEnd(t, s)), true);
  };
  if (k.vkey() && !(k.fs & KC_ALT)) {
    switch (k.vk) {
      case VK_LEFT: return move(m->cursor > 0 ? m->cursor - 1 : 0);
      case VK_RIGHT: return move(m->cursor + 1);
      case VK_UP: return vertical(-1);
      case VK_DOWN: return vertical(1);
      case VK_PAGEUP: return vertical(-rowsShown(hwnd));
      case VK_PAGEDOWN: return vertical(rowsShown(hwnd));
      case VK_HOME: return move(ctrl ? 0 : lineStart(t, m->cursor));
      case VK_END: return move(ctrl ? t.size() : lineEnd(t, m->cursor));
      case VK_BACKSPACE:
        if (m->readOnly) return true;
        if (m->anchor == m->cursor) {
          if (m->cursor == 0) return true;
          // With nothing selected, the character before the cursor is made the selection, so one
          // deletion path serves both cases.
          m->anchor = m->cursor - 1;
        }
        replaceSel(hwnd, m, "");
        keepCursorVisible(hwnd, m);
        return true;
      case VK_DELETE:
        if (k.fs & (KC_SHIFT | KC_CTRL)) return false;  // clipboard keys
        if (m->readOnly) return true;
        if (m->anchor == m->cursor) {
          if (m->cursor >= t.size()) return true;
          m->anchor = m->cursor + 1;
        }
        replaceSel(hwnd, m, "");
        return true;
      case VK_ENTER:
      case VK_NEWLINE:
        // Unlike Backspace, which a read-only control swallows, Enter is passed on here.
        if (m->readOnly) return false;
        // Nothing inserted means the limit left no room, hence the alarm.
        if (!replaceSel(hwnd, m, "\n")) WinAlarm(HWND_DESKTOP, WA_WARNING);
        keepCursorVisible(hwnd, m);
        return true;
      case VK_TAB:
        if ((WinQueryWindowULong(hwnd, QWL_STYLE) & MLS_IGNORETAB) || m->readOnly || shift) return false;
        if (!replaceSel(hwnd, m, "\t")) WinAlarm(HWND_DESKTOP, WA_WARNING);
        return true;
      case VK_BACKTAB:
        return false;
      default: break;
    }
  }
  // One-byte characters only, without control codes; Enter and Tab have been dealt with as virtual
  // keys above.
  if (k.chr() && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch >= 0x20 && k.ch < 0x100 && k.ch != 0x7F) {
    if (m->readOnly) return true;
    if (!replaceSel(hwnd, m, std::string(1, static_cast<char>(k.ch)))) WinAlarm(HWND_DESKTOP, WA_WARNING);
    keepCursorVisible(hwnd, m);
    return true;
  }
  return false;
}

// Drawn in layers: background, then for each line the selection bar, the text, the selected part
// again in its own colour and the cursor; scroll bar and border come last. Selection and cursor
// show only with the focus.
void paint(HWND hwnd, Mle* m) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  bool focus = hasFocus(hwnd);
  fill(hps, r, !i.enabled ? kFaceDisabled : colorOf(hwnd, PP_BACKGROUNDCOLOR, kFace));
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  bool vbar = (i.style & MLS_VSCROLL) != 0;
  RECTL clip{3, 3, r.xRight - 3 - (vbar ? 6 : 0), r.yTop - 3};
  LONG rows = rowsShown(hwnd);
  size_t p = startOfLine(m->text, m->topLine);
  size_t a = selMin(m), b = selMax(m);
  // One row more than rowsShown, for a line only partly in view. p may equal the size, so that an
  // empty text or the empty line after a final '\n' still gets its cursor.
  for (LONG row = 0; row <= rows && p <= m->text.size(); ++row) {
    size_t e = lineEnd(m->text, p);
    LONG base = r.yTop - 3 - row * f->lineH - f->ascent;
    LONG x0 = 4 - m->leftPel;
    std::string ln = m->text.substr(p, e - p);
    // One space for one tab keeps the offsets in ln equal to those in text.
    for (char& c : ln)
      if (c == '\t') c = ' ';
    if (focus && b > a && b > p && a <= e) {
      size_t sa = std::max(a, p), sb = std::min(b, e);
      LONG xa = x0 + textWidth(*f, ln.substr(0, sa - p)), xb = x0 + textWidth(*f, ln.substr(0, sb - p));
      // A selected line end has no character to mark, so the bar runs on by half an average width;
      // this also makes selected empty lines visible.
      if (b > e) xb += f->aveW / 2;
      RECTL sel{std::max(xa, clip.xLeft), std::max(base - f->descent, clip.yBottom), std::min(xb, clip.xRight),
                std::min(base + f->ascent, clip.yTop)};
      fill(hps, sel, kSelection);
    }
    text(hps, *f, x0, base, ln, fg, -1, &clip);
    if (focus && b > a) {
      size_t sa = std::max(a, p), sb = std::min(b, e);
      // Also keeps substr from throwing: on lines outside the selection sa can lie past the end of
      // ln.
      if (sb > sa) {
        LONG xa = x0 + textWidth(*f, ln.substr(0, sa - p));
        text(hps, *f, xa, base, ln.substr(sa - p, sb - sa), kSelectionText, -1, &clip);
      }
    }
    // Both bounds count: a cursor on the line end is drawn here, and not twice, since the next
    // line starts at e + 1.
    if (focus && !m->readOnly && m->cursor >= p && m->cursor <= e) {
      LONG xc = x0 + textWidth(*f, ln.substr(0, m->cursor - p));
      if (xc >= clip.xLeft && xc < clip.xRight)
        line(hps, POINTL{xc, base - f->descent}, POINTL{xc, base + f->ascent - 1}, kText);
    }
    if (e >= m->text.size()) break;
    p = e + 1;
  }
  if (vbar) {
    LONG lines = lineOf(m->text, m->text.size()) + 1;
    fill(hps, RECTL{r.xRight - 8, 3, r.xRight - 4, r.yTop - 3}, kTrack);
    if (lines > rows) {
      // The thumb is to the track as the rows are to the lines: track 200, 10 rows, 40 lines give
      // 50. topLine then spreads the other 150 over 30 steps, so at topLine 30 the thumb touches
      // the bottom.
      LONG track = r.yTop - 6, th = std::max<LONG>(8, track * rows / lines);
      LONG ty = r.yTop - 3 - (track - th) * m->topLine / std::max<LONG>(1, lines - rows) - th;
      fill(hps, RECTL{r.xRight - 8, ty, r.xRight - 4, ty + th}, kThumb);
    }
  }
  if (i.style & MLS_BORDER) {
    if (focus) outline(hps, r, kAccent, 2);
    else outline(hps, r, i.enabled ? kBorder : kBorderDisabled);
  }
  WinEndPaint(hps);
}

}  // namespace

// Creation and destruction come first because they make and remove the state; the messages after
// them may rely on m not being null.
MRESULT mleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Mle* m = stateOf<Mle>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      auto* n = new Mle;
      n->readOnly = (WinQueryWindowULong(hwnd, QWL_STYLE) & MLS_READONLY) != 0;
      auto* cs = static_cast<PCREATESTRUCT>(mp2);
      if (cs && cs->pszText) n->text = fromExternal(cs->pszText, std::strlen(cs->pszText));
      setState(hwnd, n);
      // Written back so that the window text has the same line ends as after an edit.
      setTextQuietly(hwnd, toExternal(n->text));
      return 0;
    }
    case WM_DESTROY:
      delete m;
      setState<Mle>(hwnd, nullptr);
      return 0;
    default: break;
  }
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, m);
      return 0;
    case MLM_SETTEXTLIMIT:
      // Negative counts as 0. Text already longer is not cut here; it just takes no more
      // insertions.
      m->limit = std::max<LONG>(0, static_cast<LONG>(LONGFROMMP(mp1)));
      return MRFROMLONG(TRUE);
    case MLM_QUERYTEXTLIMIT:
      return MRFROMLONG(m->limit);
    case MLM_QUERYREADONLY:
      return MRFROMLONG(m->readOnly ? TRUE : FALSE);
    case MLM_SETREADONLY: {
      bool old = m->readOnly;
      m->readOnly = LONGFROMMP(mp1) != 0;
      redraw(hwnd, m);
      return MRFROMLONG(old ? TRUE : FALSE);
    }
    case MLM_QUERYCHANGED:
      return MRFROMLONG(m->changed ? TRUE : FALSE);
    case MLM_SETCHANGED: {
      bool old = m->changed;
      m->changed = LONGFROMMP(mp1) != 0;
      return MRFROMLONG(old ? TRUE : FALSE);
    }
    case MLM_QUERYTEXTLENGTH:
      return MRFROMLONG(m->text.size());
    case MLM_QUERYFORMATTEXTLENGTH: {
      LONG from = static_cast<LONG>(LONGFROMMP(mp1)), count = static_cast<LONG>(LONGFROMMP(mp2));
      if (from < 0 || static_cast<size_t>(from) > m->text.size()) return 0;
      // A negative count means up to the end of the text. For "ab\ncd" from 0 the answer is 6, or
      // 5 with MLFIE_NOTRANS.
      size_t n = std::min<size_t>(count < 0 ? m->text.size() : static_cast<size_t>(count), m->text.size() - from);
      std::string part = m->text.substr(static_cast<size_t>(from), n);
      return MRFROMLONG(m->format == MLFIE_NOTRANS ? part.size() : toExternal(part).size());
    }
    case MLM_QUERYLINECOUNT:
      return MRFROMLONG(lineOf(m->text, m->text.size()) + 1);
    case MLM_CHARFROMLINE: {
      LONG line = static_cast<LONG>(LONGFROMMP(mp1));
      // A negative line asks for the start of the line the cursor is on.
      if (line < 0) line = lineOf(m->text, m->cursor);
      return MRFROMLONG(startOfLine(m->text, line));
    }
    case MLM_SETIMPORTEXPORT:
      m->buffer = static_cast<char*>(PVOIDFROMMP(mp1));
      m->bufferSize = LONGFROMMP(mp2);
      return MRFROMLONG(m->buffer != nullptr ? TRUE : FALSE);
    case MLM_FORMAT:
      m->format = LONGFROMMP(mp1);
      return MRFROMLONG(TRUE);
    case MLM_IMPORT: {
      // Never more than the count given, never past the buffer set.
      auto* at = static_cast<LONG*>(PVOIDFROMMP(mp1));
      ULONG count = std::min<ULONG>(LONGFROMMP(mp2), m->bufferSize);
      if (!m->buffer || !at || *at < 0) return 0;
      size_t pos = std::min<size_t>(static_cast<size_t>(*at), m->text.size());
      const char* src = m->buffer;
      // A zero byte ends the import before the count does.
      size_t n = strnlen(src, count);
      std::string ins = m->format == MLFIE_NOTRANS ? std::string(src, n) : fromExternal(src, n);
      // Import inserts and replaces no selection, so the whole present text counts against the
      // limit.
      size_t room = static_cast<size_t>(m->limit) > m->text.size() ? static_cast<size_t>(m->limit) - m->text.size() : 0;
      if (ins.size() > room) {
        ins.resize(room);
        notify(hwnd, MLN_OVERFLOW);
      }
      // The program's offset is then moved behind the inserted text, so that repeated imports
      // follow one another.
      m->text.insert(pos, ins);
      *at = static_cast<LONG>(pos + ins.size());
      changedText(hwnd, m);
      // Characters as stored, not bytes read: a translated "\r\n" counts as one.
      return MRFROMLONG(ins.size());
    }
    case MLM_EXPORT: {
      auto* from = static_cast<LONG*>(PVOIDFROMMP(mp1));
      auto* count = static_cast<LONG*>(PVOIDFROMMP(mp2));
      if (!m->buffer || !from || !count || *from < 0 || *count < 0) return 0;
      size_t start = std::min<size_t>(static_cast<size_t>(*from), m->text.size());
      size_t n = std::min<size_t>(static_cast<size_t>(*count), m->text.size() - start);
      std::string out;
      size_t used = 0;
      for (; used < n; ++used) {
        char c = m->text[start + used];
        std::string piece = (c == '\n' && m->format != MLFIE_NOTRANS) ? std::string("\r\n") : std::string(1, c);
        // A line end goes out whole or not at all. With a buffer of 4, "abc\nd" exports "abc" and
        // stops; the next call starts at the line end.
        if (out.size() + piece.size() > m->bufferSize) break;
        out += piece;
      }
      // No closing zero is written; the program has to go by the returned length.
      std::memcpy(m->buffer, out.data(), out.size());
      *from = static_cast<LONG>(start + used);
      *count -= static_cast<LONG>(used);
      // Bytes in the buffer, while the program's offset and count have moved by stored characters;
      // the two differ by one for each translated line end.
      return MRFROMLONG(out.size());
    }
    case MLM_DELETE: {
      LONG from = static_cast<LONG>(LONGFROMMP(mp1)), count = static_cast<LONG>(LONGFROMMP(mp2));
      if (from < 0 || count <= 0 || static_cast<size_t>(from) >= m->text.size()) return 0;
      size_t n = std::min<size_t>(static_cast<size_t>(count), m->text.size() - static_cast<size_t>(from));
      m->text.erase(static_cast<size_t>(from), n);
      // Both ends must stay inside the shorter text, since substr and the line helpers take them
      // as valid offsets.
      m->anchor = std::min(m->anchor, m->text.size());
      m->cursor = std::min(m->cursor, m->text.size());
      changedText(hwnd, m);
      return MRFROMLONG(n);
    }
    case MLM_INSERT: {
      const char* t = static_cast<const char*>(PVOIDFROMMP(mp1));
      if (!t) return 0;
      return MRFROMLONG(replaceSel(hwnd, m, fromExternal(t, std::strlen(t))) ? TRUE : FALSE);
    }
    case MLM_SETSEL: {
      // Values below 0 become 0 and those past the end become the end; anchor and cursor keep the
      // order given.
      m->anchor = std::min<size_t>(static_cast<size_t>(std::max<LONG>(0, static_cast<LONG>(LONGFROMMP(mp1)))), m->text.size());
      m->cursor = std::min<size_t>(static_cast<size_t>(std::max<LONG>(0, static_cast<LONG>(LONGFROMMP(mp2)))), m->text.size());
      keepCursorVisible(hwnd, m);
      redraw(hwnd, m);
      return MRFROMLONG(TRUE);
    }
    case MLM_QUERYSEL:
      switch (LONGFROMMP(mp1)) {
        case MLFQS_MINSEL: return MRFROMLONG(selMin(m));
        case MLFQS_MAXSEL: return MRFROMLONG(selMax(m));
        case MLFQS_ANCHORSEL: return MRFROMLONG(m->anchor);
        case MLFQS_CURSORSEL: return MRFROMLONG(m->cursor);
        // Each half holds 16 bits, enough for offsets up to 65535; the single queries above give
        // the full value.
        default: return MRFROM2SHORT(static_cast<USHORT>(selMin(m)), static_cast<USHORT>(selMax(m)));
      }
    case MLM_CUT:
    case MLM_COPY:
    case MLM_PASTE:
    case MLM_CLEAR:
      return clipboardMsg(hwnd, m, msg);
    case MLM_DISABLEREFRESH:
      ++m->refreshOff;
      return MRFROMLONG(TRUE);
    case MLM_ENABLEREFRESH:
      // A surplus enable is ignored, so it cannot cancel a later disable. The last one repaints,
      // to show the edits made while refresh was off.
      if (m->refreshOff > 0) --m->refreshOff;
      if (!m->refreshOff) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    // Here the window text is the source and the control's text follows. It is cut to the limit
    // without MLN_OVERFLOW, then changedText writes the result back, so the two agree again.
    case WM_VORN_TEXTCHANGED: {
      std::string t = infoOf(hwnd).text;
      m->text = fromExternal(t.data(), t.size());
      if (m->text.size() > static_cast<size_t>(m->limit)) m->text.resize(static_cast<size_t>(m->limit));
      m->anchor = m->cursor = 0;
      m->topLine = 0;
      m->leftPel = 0;
      changedText(hwnd, m);
      return 0;
    }
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_MLE);
    case WM_SETFOCUS:
      notify(hwnd, LONGFROMMP(mp2) ? MLN_SETFOCUS : MLN_KILLFOCUS);
      redraw(hwnd, m);
      return 0;
    case WM_BUTTON1DOWN: {
      if (!infoOf(hwnd).enabled) return MRFROMLONG(TRUE);
      WinSetFocus(HWND_DESKTOP, hwnd);
      m->cursor = m->anchor = posAt(hwnd, m, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
      // With the capture, moves outside the window still arrive and the selection can be drawn on
      // until the button is let go.
      WinSetCapture(HWND_DESKTOP, hwnd);
      redraw(hwnd, m);
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) {
        // Only the cursor follows the mouse; the anchor stays where the button went down.
        // Coordinates are read as signed, since outside the window they can be negative.
        m->cursor = posAt(hwnd, m, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
        keepCursorVisible(hwnd, m);
        redraw(hwnd, m);
      }
      WinSetPointer(HWND_DESKTOP, SPTR_TEXT);  // text is edited here
      return MRFROMLONG(TRUE);
    case WM_BUTTON1UP:
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) WinSetCapture(HWND_DESKTOP, 0);
      return MRFROMLONG(TRUE);
    case WM_CHAR:
      if (key(hwnd, m, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
    case WM_SIZE:
      redraw(hwnd, m);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
