// Buttons ("#3": push, default, check box, radio button, automatic or not) and statics ("#5":
// texts, word-wrapped texts, group boxes, frames and rectangles).

#include "WinCtl.h"
#include "pm/gpi.h"

#include <algorithm>

namespace vorn::wm::ctl {

// Draws buttons and static controls and turns mouse and keyboard input on a button into clicks.
// buttonProc keeps a Button in the window's state word from WM_CREATE to WM_DESTROY. A press
// highlights the button through BM_SETHILITE, and a release while it is still highlighted calls
// click, which posts a command for push styles or updates the check and notifies the owner. State
// changes invalidate the window, and painting reads the state back. Statics keep no such state and
// paint from style, text and colours. textPlacement measures baselines from the top, so the
// painters subtract them from the height, as y runs upward.
void textPlacement(const std::string& cls, ULONG style, LONG w, LONG h, const Font& f, LONG tw,
                   LONG* x, LONG* baseFromTop) {
  *x = 0;
  *baseFromTop = centredBaselineFromTop(f, h);
  if (cls == "#3") {
    ULONG k = style & BS_PRIMARYSTYLES;
    // A push button 80 wide with a text 30 wide starts it at (80 - 30) / 2 = 25. The other kinds
    // start it one average character after the check box width, whatever the text width.
    if (k == BS_PUSHBUTTON || k == BS_USERBUTTON) *x = (w - tw) / 2;
    else *x = checkSize(f) + f.aveW;
  } else if (cls == "#5") {
    // A group box title ignores the alignment flags. It is indented by one and a half average
    // characters but at least 6, so aveW 8 gives 12 and aveW 3 gives 6.
    if ((style & SS_PRIMARYSTYLES) == SS_GROUPBOX) {
      *x = std::max<LONG>(6, f.aveW * 3 / 2);
      *baseFromTop = f.ascent;
      return;
    }
    if (style & DT_CENTER) *x = (w - tw) / 2;
    else if (style & DT_RIGHT) *x = w - tw;
    // For wrapped text this is the baseline of the first line; paintStatic steps down from there
    // itself and uses only x from here. Word wrap therefore takes precedence over the vertical
    // alignment flags.
    if (style & DT_WORDBREAK) *baseFromTop = f.ascent;
    else if (style & DT_VCENTER) *baseFromTop = centredBaselineFromTop(f, h);
    else if (style & DT_BOTTOM) *baseFromTop = h - f.descent;
    else *baseFromTop = f.ascent;
  } else if (cls == "#6" || cls == "#2" || cls == "#32") {
    *x = 1 + std::max<LONG>(3, f.aveW / 2);
  }
}

// Takes the state lock itself, so a caller must not already hold it. An unknown window is ignored.
// The entry field depends on the silence: a WM_VORN_TEXTCHANGED after each of its own edits would
// put its cursor back to 0.
void setTextQuietly(HWND hwnd, const std::string& text) {
  std::lock_guard<std::mutex> lk(st().mu);
  if (Window* w = lookupLocked(hwnd)) w->text = text;
}

namespace {

struct Button {
  // 0 unchecked, 1 checked, 2 the third state; BM_SETCHECK keeps it in this range.
  USHORT check = 0;
  // Drawn as pressed on push buttons. For all kinds it also decides whether a release counts as a
  // click.
  bool hilite = false;
  // True from the mouse press until its release, while the button holds the capture.
  bool tracking = false;
};

ULONG kindOf(ULONG style) { return style & BS_PRIMARYSTYLES; }
bool isPushStyle(ULONG style) {
  ULONG k = kindOf(style);
  return k == BS_PUSHBUTTON || k == BS_USERBUTTON;
}
bool isRadio(ULONG style) {
  ULONG k = kindOf(style);
  return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON;
}

// mnemonicOf already gives lower case, so only the typed character is folded, and only A to Z: 'F'
// (0x46) becomes 'f' (0x66). The test for 0 keeps a text without a mnemonic from matching
// character 0.
bool matchesMnemonic(const std::string& text, USHORT ch) {
  unsigned char m = mnemonicOf(text);
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  return m != 0 && m == c;
}

// The radio buttons of the group around hwnd (siblings between WS_GROUP marks).
std::vector<HWND> radioGroup(HWND hwnd) {
  std::vector<HWND> sibs;
  {
    // The lock covers only the copy of the child list; the window queries below work on the copy
    // after it is released.
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    Window* p = w ? lookupLocked(w->parent) : nullptr;
    // Without a parent, or when missing from its child list, the button counts as a group of its
    // own, so callers need no special case.
    if (!p) return {hwnd};
    sibs = p->children;
  }
  auto it = std::find(sibs.begin(), sibs.end(), hwnd);
  if (it == sibs.end()) return {hwnd};
  // The range grows back to the nearest sibling with WS_GROUP, which belongs to the group, and
  // forward to just before the next one, which starts another. With A(group) B C D(group) and hwnd
  // C, first goes from 2 to 0 and last stays 2, giving A to C.
  size_t at = static_cast<size_t>(it - sibs.begin()), first = at, last = at;
  while (first > 0 && !(WinQueryWindowULong(sibs[first], QWL_STYLE) & WS_GROUP)) --first;
  while (last + 1 < sibs.size() && !(WinQueryWindowULong(sibs[last + 1], QWL_STYLE) & WS_GROUP)) ++last;
  std::vector<HWND> out;
  char cls[8];
  for (size_t i = first; i <= last; ++i) {
    WinQueryClassName(sibs[i], sizeof cls, cls);
    // Other controls inside the range are left out but do not end the group, so an index into the
    // result counts radio buttons only.
    if (std::string(cls) == "#3" && isRadio(WinQueryWindowULong(sibs[i], QWL_STYLE))) out.push_back(sibs[i]);
  }
  return out;
}

// Shared end of mouse, space key and BM_CLICK. The checks for a disabled window and for missing
// state sit here, so BM_CLICK cannot bypass them.
void click(HWND hwnd) {
  Info i = infoOf(hwnd);
  if (!i.enabled) return;
  Button* b = stateOf<Button>(hwnd);
  if (!b) return;
  ULONG k = kindOf(i.style);
  if (isPushStyle(i.style)) {
    // Push buttons post their message, so the owner handles it after this call has returned, and
    // they send no BN_CLICKED. BS_HELP wins when BS_SYSCOMMAND is set as well.
    if (i.style & BS_HELP) WinPostMsg(i.owner, WM_HELP, MPFROMSHORT(i.id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    else if (i.style & BS_SYSCOMMAND) WinPostMsg(i.owner, WM_SYSCOMMAND, MPFROMSHORT(i.id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    else WinPostMsg(i.owner, WM_COMMAND, MPFROMSHORT(i.id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    return;
  }
  // Only the automatic styles change their own check. For a plain check box or radio button the
  // owner just gets BN_CLICKED and decides about the check itself.
  if (k == BS_AUTOCHECKBOX) {
    WinSendMsg(hwnd, BM_SETCHECK, MPFROMSHORT(b->check ? 0 : 1), 0);
  } else if (k == BS_AUTO3STATE) {
    // Cycles 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0.
    WinSendMsg(hwnd, BM_SETCHECK, MPFROMSHORT((b->check + 1) % 3), 0);
  } else if (k == BS_AUTORADIOBUTTON) {
    // The others are cleared before this one is set, so two buttons of the group are not checked
    // at once along the way.
    for (HWND r : radioGroup(hwnd))
      if (r != hwnd) WinSendMsg(r, BM_SETCHECK, 0, 0);
    WinSendMsg(hwnd, BM_SETCHECK, MPFROMSHORT(1), 0);
  }
  // Comes after the check has changed, so an owner that queries the button while handling
  // BN_CLICKED reads the new state.
  notify(hwnd, BN_CLICKED);
}

void roundBox(HPS hps, const RECTL& r, LONG radius, LONG rgb, bool filled) {
  if (rectEmpty(r)) return;
  GpiSetColor(hps, rgb);
  // GpiBox includes both corners while r excludes its right and top edge, hence the - 1: a width
  // of 20 runs from 0 to 19. It takes the full axes of the corner ellipse, so the radius is
  // doubled.
  POINTL a{r.xLeft, r.yBottom}, b{r.xRight - 1, r.yTop - 1};
  GpiMove(hps, &a);
  GpiBox(hps, filled ? DRO_FILL : DRO_OUTLINE, &b, radius * 2, radius * 2);
}

void paintButton(HWND hwnd) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  Button* b = stateOf<Button>(hwnd);
  USHORT check = b ? b->check : 0;
  bool hilite = b && b->hilite;
  bool focus = hasFocus(hwnd);
  LONG bg = colorOf(hwnd, PP_BACKGROUNDCOLOR, kDialogBg);
  fill(hps, r, bg);
  int mn;
  std::string plain = stripMnemonic(i.text, &mn);
  LONG tw = textWidth(*f, plain), tx, base;
  textPlacement("#3", i.style, r.xRight, r.yTop, *f, tw, &tx, &base);
  // Turns the distance from the top into a y coordinate: a height of 30 and a distance of 19 give
  // baseline 11.
  LONG baseline = r.yTop - base;
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  if (isPushStyle(i.style)) {
    bool def = (i.style & BS_DEFAULT) != 0;
    // Disabled wins over pressed, and pressed over default, so a disabled default button shows no
    // accent face.
    LONG face = !i.enabled ? kFaceDisabled : hilite ? (def ? kAccentDark : kFacePressed) : def ? kAccent : kFace;
    LONG border = !i.enabled ? kBorderDisabled : def ? kAccentDark : kBorder;
    roundBox(hps, r, 3, face, true);
    roundBox(hps, r, 3, border, false);
    // The default button has an accent face, so its text takes the matching light colour even when
    // the window has its own foreground colour.
    if (def && i.enabled) fg = kAccentText;
    if (!(i.style & BS_NOBORDER) && focus) {
      RECTL ring{r.xLeft + 2, r.yBottom + 2, r.xRight - 2, r.yTop - 2};
      outline(hps, ring, def ? kAccentText : kAccent, def ? 1 : 2);
    }
    // Keeps a text that is wider than the button off the border.
    RECTL clip{r.xLeft + 2, r.yBottom + 1, r.xRight - 2, r.yTop - 1};
    text(hps, *f, tx, baseline, plain, fg, mn, &clip);
  } else {
    LONG s = checkSize(*f);
    // The box is centred vertically and starts at x 1, which leaves one pel on the left for the
    // focus ring. With s 13 and a height of 20 it spans y 3 to 16 and x 1 to 14.
    RECTL box{1, (r.yTop - s) / 2, 1 + s, (r.yTop - s) / 2 + s};
    bool on = check != 0;
    LONG faceC = !i.enabled ? kFaceDisabled : on ? kAccent : kFace;
    LONG borderC = !i.enabled ? kBorderDisabled : on ? kAccentDark : kBorder;
    if (isRadio(i.style)) {
      roundBox(hps, box, s / 2, faceC, true);
      roundBox(hps, box, s / 2, borderC, false);
      if (on) {
        LONG d = std::max<LONG>(2, s / 4);
        // With s 12, d is 3 and the dot runs from 4 to 8 within the box, which is 4 pels centred
        // on 6.
        RECTL dot{box.xLeft + s / 2 - d / 2 - 1, box.yBottom + s / 2 - d / 2 - 1, box.xLeft + s / 2 + d / 2 + 1, box.yBottom + s / 2 + d / 2 + 1};
        roundBox(hps, dot, d / 2 + 1, kAccentText, true);
      }
    } else {
      roundBox(hps, box, 2, faceC, true);
      roundBox(hps, box, 2, borderC, false);
      if (check == 1) {
        // A tick, two pels thick.
        LONG x0 = box.xLeft + s / 5, y0 = box.yBottom + s / 2;
        // The middle point is the lowest since y grows upward. For s 10 the tick goes from (2, 5)
        // down to (4, 2) and up to (8, 7), relative to the box.
        LONG x1 = box.xLeft + s * 2 / 5, y1 = box.yBottom + s / 4;
        LONG x2 = box.xLeft + s * 4 / 5, y2 = box.yBottom + s * 3 / 4;
        for (LONG d = 0; d < 2; ++d) {
          line(hps, POINTL{x0, y0 + d}, POINTL{x1, y1 + d}, kAccentText);
          line(hps, POINTL{x1, y1 + d}, POINTL{x2, y2 + d}, kAccentText);
        }
      } else if (check == 2) {
        fill(hps, RECTL{box.xLeft + s / 4, box.yBottom + s / 2 - 1, box.xRight - s / 4, box.yBottom + s / 2 + 1},
             i.enabled ? kAccent : kTextDisabled);
      }
    }
    if (focus) {
      RECTL ring{box.xLeft - 1, box.yBottom - 1, box.xRight + 1, box.yTop + 1};
      ring.xLeft = std::max<LONG>(0, ring.xLeft);
      // When the window is just as high as the box, the box starts at 0 and the ring would start
      // at -1, outside the window.
      ring.yBottom = std::max<LONG>(0, ring.yBottom);
      outline(hps, ring, kAccent, 2);
    }
    text(hps, *f, tx, baseline, plain, fg, mn, &r);
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT buttonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
      setState(hwnd, new Button);
      return 0;
    case WM_DESTROY:
      delete stateOf<Button>(hwnd);
      // Cleared after the delete so that a message arriving later finds null, which the handlers
      // test for, and not a freed Button.
      setState<Button>(hwnd, nullptr);
      return 0;
    case WM_PAINT:
      paintButton(hwnd);
      return 0;
    case BM_CLICK:
      click(hwnd);
      return 0;
    case BM_QUERYCHECK: {
      Button* b = stateOf<Button>(hwnd);
      return MRFROMSHORT(b ? b->check : 0);
    }
    case BM_QUERYCHECKINDEX: {
      ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
      // 0xFFFF is the answer both for a button that is not a radio button and for a group with
      // nothing checked, because 0 is a valid index.
      if (!isRadio(style)) return MRFROMSHORT(0xFFFF);
      std::vector<HWND> g = radioGroup(hwnd);
      for (size_t i = 0; i < g.size(); ++i)
        if (LONGFROMMR(WinSendMsg(g[i], BM_QUERYCHECK, 0, 0))) return MRFROMSHORT(static_cast<USHORT>(i));
      return MRFROMSHORT(0xFFFF);
    }
    case BM_SETCHECK: {
      Button* b = stateOf<Button>(hwnd);
      if (!b) return 0;
      USHORT old = b->check;
      // Values above 2 become 2. The message neither notifies the owner nor touches the rest of a
      // radio group; click does both.
      b->check = static_cast<USHORT>(std::min<ULONG>(SHORT1FROMMP(mp1), 2));
      if (old != b->check) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(old);
    }
    case BM_QUERYHILITE: {
      Button* b = stateOf<Button>(hwnd);
      return MRFROMLONG(b && b->hilite ? TRUE : FALSE);
    }
    case BM_SETHILITE: {
      Button* b = stateOf<Button>(hwnd);
      if (!b) return 0;
      bool old = b->hilite;
      b->hilite = SHORT1FROMMP(mp1) != 0;
      if (old != b->hilite) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(old ? TRUE : FALSE);
    }
    case BM_SETDEFAULT:
      // The mask limits the change to the BS_DEFAULT bit. The default state lives in the style
      // alone, where painting and WM_QUERYDLGCODE read it.
      WinSetWindowBits(hwnd, QWL_STYLE, SHORT1FROMMP(mp1) ? BS_DEFAULT : 0, BS_DEFAULT);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(TRUE);
    case WM_QUERYDLGCODE: {
      ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
      if (isPushStyle(style)) return MRFROMLONG(DLGC_BUTTON | DLGC_PUSHBUTTON | ((style & BS_DEFAULT) ? DLGC_DEFAULT : 0));
      if (isRadio(style)) return MRFROMLONG(DLGC_BUTTON | DLGC_RADIOBUTTON);
      return MRFROMLONG(DLGC_BUTTON | DLGC_CHECKBOX);
    }
    case WM_MATCHMNEMONIC:
      return MRFROMLONG(matchesMnemonic(infoOf(hwnd).text, SHORT1FROMMP(mp1)) ? TRUE : FALSE);
    case WM_BUTTON1DOWN:
    // The second press of a double click is handled as an ordinary press, so fast clicking loses
    // no clicks.
    case WM_BUTTON1DBLCLK: {
      Info i = infoOf(hwnd);
      Button* b = stateOf<Button>(hwnd);
      if (!i.enabled || !b) return MRFROMLONG(TRUE);
      if (!(i.style & BS_NOPOINTERFOCUS)) WinSetFocus(HWND_DESKTOP, hwnd);
      b->tracking = true;
      // With the capture, moves and the release arrive here even when the pointer has left the
      // button.
      WinSetCapture(HWND_DESKTOP, hwnd);
      WinSendMsg(hwnd, BM_SETHILITE, MPFROMSHORT(TRUE), 0);
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE: {
      Button* b = stateOf<Button>(hwnd);
      if (b && b->tracking) {
        Info i = infoOf(hwnd);
        // The coordinates must be read as signed: left of or below the window they are negative,
        // and 0xFFFB has to compare as -5.
        SHORT x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        bool inside = x >= 0 && y >= 0 && x < i.cx && y < i.cy;
        // Dragging off the button releases the highlight and dragging back restores it, which lets
        // the user cancel a click.
        WinSendMsg(hwnd, BM_SETHILITE, MPFROMSHORT(inside), 0);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_BUTTON1UP: {
      Button* b = stateOf<Button>(hwnd);
      if (!b || !b->tracking) return MRFROMLONG(TRUE);
      b->tracking = false;
      WinSetCapture(HWND_DESKTOP, 0);
      // Saved first, because the next message clears it. click comes last and b is not used
      // afterwards, so the owner may react freely to the notification.
      bool was = b->hilite;
      WinSendMsg(hwnd, BM_SETHILITE, MPFROMSHORT(FALSE), 0);
      if (was) click(hwnd);
      return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
      Key k = keyOf(mp1, mp2);
      if (k.vkey() && k.vk == VK_SPACE && !(k.fs & (KC_ALT | KC_CTRL))) {
        if (!k.up()) {
          WinSendMsg(hwnd, BM_SETHILITE, MPFROMSHORT(TRUE), 0);
        } else {
          Button* b = stateOf<Button>(hwnd);
          // Space clicks on release, and only if the press was seen here too. A release whose
          // press went to another window finds no highlight and does nothing.
          bool was = b && b->hilite;
          WinSendMsg(hwnd, BM_SETHILITE, MPFROMSHORT(FALSE), 0);
          if (was) click(hwnd);
        }
        return MRFROMLONG(TRUE);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_SETFOCUS:
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
    case WM_VORN_TEXTCHANGED:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Lines of a word-wrapped text that fit a width (explicit line ends break too).
std::vector<std::string> wrapText(const Font& f, const std::string& t, LONG width) {
  std::vector<std::string> out;
  size_t i = 0;
  // The test is <= so that an empty text, and one ending in a line end, still gives a final empty
  // line.
  while (i <= t.size()) {
    size_t nl = t.find('\n', i);
    std::string para = t.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
    size_t p = 0;
    if (para.empty()) out.push_back("");
    while (p < para.size()) {
      size_t end = p, best = std::string::npos;
      for (;;) {
        size_t sp = para.find(' ', end);
        if (sp == std::string::npos) sp = para.size();
        // Breaks only once some word has been accepted, so a single word wider than the width gets
        // its own line uncut. If "aa bb" fits but "aa bb cc" does not, best stays 5, the line is
        // "aa bb" and the next starts at "cc".
        if (textWidth(f, para.substr(p, sp - p)) > width && best != std::string::npos) break;
        best = sp;
        end = sp + 1;
        if (sp >= para.size()) break;
      }
      if (best == std::string::npos) best = para.size();
      out.push_back(para.substr(p, best - p));
      p = best;
      while (p < para.size() && para[p] == ' ') ++p;
    }
    if (nl == std::string::npos) break;
    i = nl + 1;
  }
  return out;
}

namespace {

void paintStatic(HWND hwnd) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  ULONG kind = i.style & SS_PRIMARYSTYLES;
  LONG bg = colorOf(hwnd, PP_BACKGROUNDCOLOR, kDialogBg);
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  int mn = -1;
  // A "~" counts as a mnemonic mark even without DT_MNEMONIC. It is removed before measuring and
  // wrapping, so it takes up no width.
  std::string plain = (i.style & DT_MNEMONIC) || i.text.find('~') != std::string::npos
                          ? stripMnemonic(i.text, &mn)
                          : i.text;
  switch (kind) {
    case SS_TEXT: {
      fill(hps, r, bg);
      LONG tx, base;
      if (i.style & DT_WORDBREAK) {
        std::vector<std::string> lines = wrapText(*f, plain, r.xRight);
        LONG y = r.yTop - f->ascent;
        // Stops once the top of a line reaches the bottom of the window. With height 40, ascent 12
        // and line height 16 the baselines are 28, 12 and -4; the third line is still partly
        // visible, a fourth is not drawn.
        for (size_t n = 0; n < lines.size() && y + f->ascent > 0; ++n) {
          LONG tw = textWidth(*f, lines[n]);
          textPlacement("#5", i.style, r.xRight, r.yTop, *f, tw, &tx, &base);
          // mn counts from the start of the whole text, so it can only be applied to the first
          // line.
          text(hps, *f, tx, y, lines[n], fg, n == 0 ? mn : -1, &r);
          y -= f->lineH;
        }
      } else {
        LONG tw = textWidth(*f, plain);
        textPlacement("#5", i.style, r.xRight, r.yTop, *f, tw, &tx, &base);
        text(hps, *f, tx, r.yTop - base, plain, fg, mn, &r);
      }
      break;
    }
    case SS_GROUPBOX: {
      fill(hps, r, bg);
      // The frame's top edge lies half a line down, so that it runs through the middle of the
      // title.
      LONG top = r.yTop - f->lineH / 2;
      outline(hps, RECTL{0, 0, r.xRight, top}, kBorder);
      LONG tw = textWidth(*f, plain), tx, base;
      textPlacement("#5", i.style, r.xRight, r.yTop, *f, tw, &tx, &base);
      // Clears a gap in the frame for the title, 3 pels wider on both sides. It starts at top - 1,
      // the row the top edge is drawn in. Without a title the frame stays closed.
      if (tw > 0) fill(hps, RECTL{tx - 3, top - 1, tx + tw + 3, r.yTop}, bg);
      text(hps, *f, tx, r.yTop - base, plain, fg, mn, &r);
      break;
    }
    case SS_FGNDFRAME:
      fill(hps, r, bg);
      outline(hps, r, colorOf(hwnd, PP_FOREGROUNDCOLOR, kBorder));
      break;
    case SS_HALFTONEFRAME:
      fill(hps, r, bg);
      outline(hps, r, kBorderDisabled);
      break;
    case SS_BKGNDFRAME:
      fill(hps, r, bg);
      outline(hps, r, bg);
      break;
    case SS_FGNDRECT:
      fill(hps, r, colorOf(hwnd, PP_FOREGROUNDCOLOR, kText));
      break;
    case SS_HALFTONERECT:
      fill(hps, r, kBorder);
      break;
    default:
      fill(hps, r, bg);
      break;
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT staticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT:
      paintStatic(hwnd);
      return 0;
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_STATIC);
    case WM_MATCHMNEMONIC: {
      Info i = infoOf(hwnd);
      // Frames and rectangles show no text, so they do not answer to a mnemonic even if their
      // window text has one.
      if ((i.style & SS_PRIMARYSTYLES) != SS_TEXT && (i.style & SS_PRIMARYSTYLES) != SS_GROUPBOX) return 0;
      return MRFROMLONG(matchesMnemonic(i.text, SHORT1FROMMP(mp1)) ? TRUE : FALSE);
    }
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
    case WM_VORN_TEXTCHANGED:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
