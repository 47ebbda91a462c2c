// The spin button ("#32"): a numeric value between limits (or one of an array of texts) in
// a field with up and down arrows; typing edits it unless it is read-only.

#include "WinCtl.h"

#include <algorithm>
#include <cstdlib>

namespace vorn::wm::ctl {

namespace {

// Holds a number between limits, or an index into a list of texts, and shows it in a field with
// two arrows. Each change of the value goes through setValue, which clamps it, shows it and can
// notify the owner. Typed characters gather in a separate string until a spin, an updating query
// or the loss of focus has parseTyped turn them into a value. A step sets spinning, and endSpin
// closes it with one SPBN_ENDSPIN.
struct Spin {
  LONG value = 0;
  LONG lower = 0, upper = 100;
  std::vector<std::string> array;  // array mode when not empty: value is the index
  std::string typed;               // the text while the user types
  bool typing = false;
  // Bounds what the keyboard can add, not texts set from outside. 11 characters are enough for
  // -2147483648.
  USHORT limit = 11;
  bool spinning = false;
};

bool readOnly(HWND hwnd) { return (WinQueryWindowULong(hwnd, QWL_STYLE) & SPBS_READONLY) != 0; }
bool numericOnly(HWND hwnd) { return (WinQueryWindowULong(hwnd, QWL_STYLE) & SPBS_NUMERICONLY) != 0; }

std::string valueText(HWND hwnd, const Spin* s) {
  if (!s->array.empty())
    return s->value >= 0 && s->value < static_cast<LONG>(s->array.size()) ? s->array[static_cast<size_t>(s->value)] : "";
  std::string t = std::to_string(s->value);
  if (WinQueryWindowULong(hwnd, QWL_STYLE) & SPBS_PADWITHZEROS) {
    // The width comes from the limit with the larger magnitude, and the sign is not counted: with
    // limits -5 and 100, 7 shows as 007 and -5 as -005.
    std::string up = std::to_string(std::max(std::labs(s->upper), std::labs(s->lower)));
    bool neg = s->value < 0;
    std::string digits = std::to_string(std::labs(s->value));
    while (digits.size() < up.size()) digits = "0" + digits;
    t = (neg ? "-" : "") + digits;
  }
  return t;
}

void showValue(HWND hwnd, Spin* s) {
  // Typing must end here, or paint would go on drawing the typed text instead of the value.
  s->typing = false;
  s->typed.clear();
  setTextQuietly(hwnd, valueText(hwnd, s));
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

void setValue(HWND hwnd, Spin* s, LONG v, bool tell) {
  LONG lo = s->array.empty() ? s->lower : 0;
  LONG hi = s->array.empty() ? s->upper : static_cast<LONG>(s->array.size()) - 1;
  // The inner max keeps the bounds in order, as std::clamp requires.
  v = std::clamp(v, lo, std::max(lo, hi));
  // Must be worked out before showValue clears typing. Finished typing counts as a change even
  // when the number is the same, since the shown text may differ: a typed 007 turns into 7.
  bool changed = v != s->value || s->typing;
  s->value = v;
  showValue(hwnd, s);
  if (changed && tell) notify(hwnd, SPBN_CHANGE);
}

// The typed text as a value: FALSE when it is none or outside the limits.
bool parseTyped(const Spin* s, LONG* v) {
  // A value not being edited is accepted without a limit check, even when SPBM_OVERRIDESETLIMITS
  // has left it outside.
  if (!s->typing) {
    *v = s->value;
    return true;
  }
  if (!s->array.empty()) {
    // The whole text must match, case included; among duplicates the first index wins.
    for (size_t i = 0; i < s->array.size(); ++i)
      if (s->array[i] == s->typed) {
        *v = static_cast<LONG>(i);
        return true;
      }
    return false;
  }
  // strtol would read an empty text as 0 and leave end at its terminator, so it has to be refused
  // beforehand.
  if (s->typed.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(s->typed.c_str(), &end, 10);
  // Anything left after the number refuses the text, such as 12- or 1-2.
  if (*end != 0) return false;
  *v = static_cast<LONG>(n);
  return n >= s->lower && n <= s->upper;
}

// A valid typed text is the starting point: value 5, typed 20, one step up gives 21. An invalid
// one is dropped and the step starts from the old value.
void spin(HWND hwnd, Spin* s, LONG by) {
  LONG v;
  if (!parseTyped(s, &v)) v = s->value;
  setValue(hwnd, s, v + by, true);
  // Sent even when the clamp kept the value at its limit; there is no wrapping round to the other
  // end.
  notify(hwnd, by > 0 ? SPBN_UPARROW : SPBN_DOWNARROW, MPFROMLONG(s->value));
  s->spinning = true;
}

// Both paint and the button handler use this width, so what looks like an arrow also acts as one.
LONG arrowWidth(HWND hwnd) { return fieldHeight(fontOf(hwnd)) * 2 / 3 + 2; }

void paint(HWND hwnd, Spin* s) {
  RECTL r;
  const Font* f;
  HPS hps = beginPaint(hwnd, &r, &f);
  if (!hps) return;
  Info i = infoOf(hwnd);
  bool focus = hasFocus(hwnd);
  fill(hps, r, i.enabled ? colorOf(hwnd, PP_BACKGROUNDCOLOR, kFace) : kFaceDisabled);
  LONG aw = arrowWidth(hwnd);
  RECTL up{r.xRight - aw, r.yTop / 2, r.xRight, r.yTop}, down{r.xRight - aw, 0, r.xRight, r.yTop / 2};
  fill(hps, RECTL{up.xLeft, 0, r.xRight, r.yTop}, i.enabled ? kFacePressed : kFaceDisabled);
  line(hps, POINTL{up.xLeft, 0}, POINTL{up.xLeft, r.yTop - 1}, kBorder);
  line(hps, POINTL{up.xLeft, r.yTop / 2}, POINTL{r.xRight - 1, r.yTop / 2}, kBorder);
  LONG ac = i.enabled ? kText : kTextDisabled;
  arrow(hps, up, 0, ac);
  arrow(hps, down, 1, ac);
  std::string t = s->typing ? s->typed : valueText(hwnd, s);
  LONG tw = textWidth(*f, t), tx, base;
  textPlacement("#32", i.style, r.xRight, r.yTop, *f, tw, &tx, &base);
  // textPlacement was given the full width, so right-justified text is placed again to end 4 pels
  // before the arrows.
  if (i.style & SPBS_JUSTRIGHT) tx = up.xLeft - 4 - tw;
  RECTL clip{2, 2, up.xLeft - 2, r.yTop - 2};
  LONG fg = i.enabled ? colorOf(hwnd, PP_FOREGROUNDCOLOR, kText) : kTextDisabled;
  text(hps, *f, tx, r.yTop - base, t, fg, -1, &clip);
  // The caret stands after the text because editing happens only there: characters are appended
  // and backspace takes the last one.
  if (focus && !readOnly(hwnd)) {
    LONG xc = tx + tw;
    LONG b = r.yTop - base;
    line(hps, POINTL{xc, b - f->descent}, POINTL{xc, b + f->ascent - 1}, kText);
  }
  if (focus) outline(hps, r, kAccent, 2);
  else outline(hps, r, i.enabled ? kBorder : kBorderDisabled);
  WinEndPaint(hps);
}

void endSpin(HWND hwnd, Spin* s) {
  // A release that follows no step, such as a click in the text part, sends nothing.
  if (!s->spinning) return;
  s->spinning = false;
  notify(hwnd, SPBN_ENDSPIN, MPFROMLONG(s->value));
}

bool key(HWND hwnd, Spin* s, const Key& k) {
  if (k.up()) {
    // These are the keys that spin on the way down, so their release ends the spin; other releases
    // are left to the caller.
    if (k.vkey() && (k.vk == VK_UP || k.vk == VK_DOWN || k.vk == VK_PAGEUP || k.vk == VK_PAGEDOWN)) {
      endSpin(hwnd, s);
      return true;
    }
    return false;
  }
  if (k.vkey() && !(k.fs & KC_ALT)) {
    switch (k.vk) {
      case VK_UP: spin(hwnd, s, 1); return true;
      case VK_DOWN: spin(hwnd, s, -1); return true;
      case VK_PAGEUP: spin(hwnd, s, 10); return true;
      case VK_PAGEDOWN: spin(hwnd, s, -10); return true;
      case VK_BACKSPACE:
        if (readOnly(hwnd)) return true;
        // Backspace edits the shown value, so 125 becomes 12, whereas a first character replaces
        // it.
        if (!s->typing) {
          s->typing = true;
          s->typed = valueText(hwnd, s);
        }
        if (!s->typed.empty()) s->typed.pop_back();
        setTextQuietly(hwnd, s->typed);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return true;
      default: break;
    }
  }
  if (k.chr() && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch >= ' ') {
    if (readOnly(hwnd)) return true;
    char c = static_cast<char>(k.ch);
    // A minus passes at any place here; parseTyped refuses the text later if it makes no number.
    bool digit = (c >= '0' && c <= '9') || c == '-';
    if (numericOnly(hwnd) && !digit) {
      WinAlarm(HWND_DESKTOP, WA_WARNING);
      return true;
    }
    if (!s->typing) {
      // The first key typed replaces the value.
      s->typing = true;
      s->typed.clear();
    }
    if (s->typed.size() < s->limit) s->typed += c;
    setTextQuietly(hwnd, s->typed);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return true;
  }
  return false;
}

}  // namespace

MRESULT spinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Spin* s = stateOf<Spin>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      auto* n = new Spin;
      setState(hwnd, n);
      showValue(hwnd, n);
      return 0;
    }
    case WM_DESTROY:
      delete s;
      setState<Spin>(hwnd, nullptr);
      return 0;
    default: break;
  }
  if (!s) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case SPBM_SETLIMITS:
      // Setting limits leaves array mode, because a non-empty array would take precedence over
      // them.
      s->array.clear();
      s->upper = static_cast<LONG>(LONGFROMMP(mp1));
      s->lower = static_cast<LONG>(LONGFROMMP(mp2));
      if (s->lower > s->upper) std::swap(s->lower, s->upper);
      // Clamps the present value to the new limits without SPBN_CHANGE.
      setValue(hwnd, s, s->value, false);
      return MRFROMLONG(TRUE);
    case SPBM_OVERRIDESETLIMITS:
      s->array.clear();
      s->upper = static_cast<LONG>(LONGFROMMP(mp1));
      s->lower = static_cast<LONG>(LONGFROMMP(mp2));
      if (s->lower > s->upper) std::swap(s->lower, s->upper);
      // Unlike SPBM_SETLIMITS the value stays as it is, even outside the new limits, until the
      // next setValue clamps it.
      return MRFROMLONG(TRUE);
    case SPBM_QUERYLIMITS: {
      auto* up = static_cast<LONG*>(PVOIDFROMMP(mp1));
      auto* lo = static_cast<LONG*>(PVOIDFROMMP(mp2));
      if (up) *up = s->array.empty() ? s->upper : static_cast<LONG>(s->array.size()) - 1;
      if (lo) *lo = s->array.empty() ? s->lower : 0;
      return MRFROMLONG(TRUE);
    }
    case SPBM_SETCURRENTVALUE:
      setValue(hwnd, s, static_cast<LONG>(LONGFROMMP(mp1)), true);
      return MRFROMLONG(TRUE);
    case SPBM_QUERYVALUE: {
      auto* out = static_cast<LONG*>(PVOIDFROMMP(mp1));
      USHORT how = SHORT2FROMMP(mp2);
      LONG v;
      bool ok = parseTyped(s, &v);
      // The typed text is replaced even if invalid. With limits 0 to 100, a typed 250 is clamped
      // to 100, which is stored and returned, but the result is still FALSE. In array mode a text
      // that matches no entry gives way to the old value.
      if (how == SPBQ_ALWAYSUPDATE && s->typing) {
        LONG raw = v;
        if (!ok && s->array.empty()) raw = std::strtol(s->typed.c_str(), nullptr, 10);
        if (ok || s->array.empty()) setValue(hwnd, s, raw, true);
        else showValue(hwnd, s);
        v = s->value;
      } else if (how == SPBQ_UPDATEIFVALID && ok && s->typing) {
        setValue(hwnd, s, v, true);
      } else if (!ok) {
        // Without a usable text the caller gets the last value, and FALSE tells it so.
        v = s->value;
      }
      if (out) *out = v;
      return MRFROMLONG(ok ? TRUE : FALSE);
    }
    case SPBM_SPINUP:
      // A count of 0 still moves by one. The whole count is a single step, so it ends at once with
      // one SPBN_ENDSPIN.
      spin(hwnd, s, std::max<LONG>(1, static_cast<LONG>(LONGFROMMP(mp1))));
      endSpin(hwnd, s);
      return MRFROMLONG(TRUE);
    case SPBM_SPINDOWN:
      spin(hwnd, s, -std::max<LONG>(1, static_cast<LONG>(LONGFROMMP(mp1))));
      endSpin(hwnd, s);
      return MRFROMLONG(TRUE);
    case SPBM_SETARRAY: {
      auto** arr = static_cast<const char**>(PVOIDFROMMP(mp1));
      ULONG n = LONGFROMMP(mp2);
      s->array.clear();
      // The texts are copied, so the caller keeps its array. Null entries become empty texts,
      // which keeps the later indexes in place.
      for (ULONG i = 0; arr && i < n && i < 65535; ++i) s->array.push_back(arr[i] ? arr[i] : "");
      // Starts at the first entry. With an empty array the button is numeric again, and 0 is
      // clamped to the limits.
      setValue(hwnd, s, 0, false);
      return MRFROMLONG(TRUE);
    }
    case SPBM_SETTEXTLIMIT:
      s->limit = std::max<USHORT>(1, SHORT1FROMMP(mp1));
      return MRFROMLONG(TRUE);
    case SPBM_SETMASTER:
      return MRFROMLONG(TRUE);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(readOnly(hwnd) ? 0 : DLGC_ENTRYFIELD);
    case WM_SETFOCUS:
      if (LONGFROMMP(mp2)) {
        notify(hwnd, SPBN_SETFOCUS, MPFROMLONG(s->value));
      } else {
        // Leaving, a valid typed value is taken, anything else shows the value again.
        LONG v;
        if (parseTyped(s, &v)) setValue(hwnd, s, v, true);
        else showValue(hwnd, s);
        notify(hwnd, SPBN_KILLFOCUS, MPFROMLONG(s->value));
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
      Info i = infoOf(hwnd);
      if (!i.enabled) return MRFROMLONG(TRUE);
      WinSetFocus(HWND_DESKTOP, hwnd);
      LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
      if (x >= i.cx - arrowWidth(hwnd)) {
        spin(hwnd, s, y >= i.cy / 2 ? 1 : -1);
        // Lets the release arrive outside the window too, so that the spin gets its end.
        WinSetCapture(HWND_DESKTOP, hwnd);
      }
      return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP:
      if (WinQueryCapture(HWND_DESKTOP) == hwnd) WinSetCapture(HWND_DESKTOP, 0);
      endSpin(hwnd, s);
      return MRFROMLONG(TRUE);
    case WM_CHAR:
      if (key(hwnd, s, keyOf(mp1, mp2))) return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_VORN_TEXTCHANGED: {
      // A text set from outside is typed text: it counts once it is a value.
      s->typing = true;
      s->typed = infoOf(hwnd).text;
      LONG v;
      if (parseTyped(s, &v)) setValue(hwnd, s, v, true);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace vorn::wm::ctl
