// The controls' common style: fonts and metrics, colours, drawing helpers, notifications.

#include "WinCtl.h"
#include "pm/gpi.h"
#include "pm/internal/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>

namespace vorn::wm::ctl {

namespace {

// Gives the controls their shared fonts, sizes, colours, drawing helpers and window facts, and
// registers their window classes. Fonts are cached by their "points.face" text, each with a
// presentation space of its own for measuring, so text can be measured without a window. A
// control's painting starts with beginPaint, which selects the font that the text helpers then
// count on. infoOf copies a window's data under the lock, so that callers can send messages after
// it is released.
constexpr double kScreenDpi = 96.0;

// A scratch pel for the PSs that measure text.
cairo_surface_t* scratchSurface() {
  // Made on first use and never destroyed, because the cached fonts go on measuring with
  // presentation spaces on it.
  static cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  return s;
}

bool parseSpec(const std::string& spec, double* points, std::string* face) {
  size_t dot = spec.find('.');
  // Both sides of the first dot must have something: 12.Courier passes, while .Courier, 12. and
  // Courier do not.
  if (dot == 0 || dot == std::string::npos || dot + 1 >= spec.size()) return false;
  double p = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (spec[i] < '0' || spec[i] > '9') return false;
    p = p * 10 + (spec[i] - '0');
    // Checked at each digit, so a long row of digits stops early.
    if (p > 500) return false;
  }
  if (p < 1) return false;
  *points = p;
  *face = spec.substr(dot + 1);
  // The name must leave room for its terminating zero in szFacename.
  return face->size() < FACESIZE;
}

void applyFont(HPS hps, const std::string& face, double points) {
  FATTRS fa{};
  fa.usRecordLength = sizeof fa;
  std::strncpy(fa.szFacename, face.c_str(), FACESIZE - 1);
  fa.fsFontUse = FATTR_FONTUSE_OUTLINE;
  fa.usCodePage = 850;
  GpiCreateLogFont(hps, nullptr, 1, &fa);
  GpiSetCharSet(hps, 1);
  // An outline font is sized by the character box, in 16.16 fixed point: 10 points are 13.33 pels
  // at 96 dpi, stored as 873813.
  FIXED em = static_cast<FIXED>(std::lround(points * kScreenDpi / 72.0 * 65536.0));
  SIZEF box{em, em};
  GpiSetCharBox(hps, &box);
}

}  // namespace

const Font& fontFor(const std::string& specIn) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Font>> cache;
  // Held to the end, so two threads cannot build the same font twice. Entries are never removed
  // and live behind pointers, so the returned references stay valid as the map grows.
  std::lock_guard<std::mutex> lk(mu);
  auto it = cache.find(specIn);
  if (it != cache.end()) return *it->second;
  double points;
  std::string face;
  std::string spec = specIn;
  if (!parseSpec(spec, &points, &face)) {
    spec = VORN_DIALOG_FONT;
    parseSpec(spec, &points, &face);
    // A text that is no font falls back to the dialog font, sharing its entry if there is one.
    auto d = cache.find(spec);
    if (d != cache.end()) return *d->second;
  }
  auto f = std::make_unique<Font>();
  f->spec = spec;
  f->face = face;
  f->points = points;
  RECTL r{0, 0, 1, 1};
  f->measure = vornGpiCreateSurfacePS(scratchSurface(), &r, nullptr, 0);
  applyFont(f->measure, face, points);
  FONTMETRICS fm{};
  GpiQueryFontMetrics(f->measure, sizeof fm, &fm);
  // The floors keep lineH and aveW at 1 or more even if the metrics query yields nothing.
  f->ascent = std::max<LONG>(fm.lMaxAscender, 1);
  f->descent = std::max<LONG>(fm.lMaxDescender, 0);
  f->lineH = f->ascent + f->descent;
  f->aveW = std::max<LONG>(fm.lAveCharWidth, 1);
  // Needs f->measure with its font already applied, since textWidth measures there.
  if (fm.lAveCharWidth <= 0) f->aveW = std::max<LONG>(textWidth(*f, "x"), 1);
  Font* out = f.get();
  cache[specIn] = std::move(f);
  return *out;
}

const Font& fontOf(HWND hwnd) {
  char buf[64] = {};
  ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, sizeof buf - 1, buf, 0);
  if (n == 0) return fontFor(VORN_DIALOG_FONT);
  buf[std::min<ULONG>(n, sizeof buf - 1)] = 0;
  return fontFor(buf);
}

LONG textWidth(const Font& f, const std::string& t) {
  if (t.empty()) return 0;
  POINTL box[TXTBOX_COUNT];
  std::string s = t;
  if (!GpiQueryTextBox(f.measure, static_cast<LONG>(s.size()), s.data(), TXTBOX_COUNT, box)) return 0;
  // The concatenation point is where a following string would start, so widths of successive
  // pieces can be added, as text does.
  return box[TXTBOX_CONCAT].x;
}

void selectFont(HPS hps, const Font& f) { applyFont(hps, f.face, f.points); }

// Only the first mark sets pos, which is an index into the stripped text. The character after a
// mark is kept whatever it is: ~File gives File with pos 0, and A~~B gives A~B with pos 1. A mark
// at the very end is dropped.
std::string stripMnemonic(const std::string& t, int* pos) {
  std::string out;
  if (pos) *pos = -1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '~' && i + 1 < t.size()) {
      if (pos && *pos < 0) *pos = static_cast<int>(out.size());
      out += t[++i];
      continue;
    }
    if (t[i] != '~') out += t[i];
  }
  return out;
}

unsigned char mnemonicOf(const std::string& t) {
  int pos;
  std::string plain = stripMnemonic(t, &pos);
  if (pos < 0) return 0;
  unsigned char c = static_cast<unsigned char>(plain[static_cast<size_t>(pos)]);
  // Only A to Z are folded to lower case, so callers have to compare with a lower-case letter.
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

LONG colorOf(HWND hwnd, ULONG ppId, LONG def) {
  LONG v = 0;
  // A value of any other size is not taken as a colour; the top byte is masked off to leave plain
  // RGB.
  if (WinQueryPresParam(hwnd, ppId, 0, nullptr, sizeof v, &v, 0) == sizeof v) return v & 0xFFFFFF;
  return def;
}

void fill(HPS hps, const RECTL& r, LONG rgb) { uiFill(hps, r, rgb); }

void outline(HPS hps, const RECTL& r, LONG rgb, LONG width) {
  for (LONG i = 0; i < width; ++i) {
    RECTL k{r.xLeft + i, r.yBottom + i, r.xRight - i, r.yTop - i};
    // Each pass draws one pel further in; a small rectangle runs out before width does.
    if (rectEmpty(k)) break;
    uiFrame(hps, k, rgb);
  }
}

void line(HPS hps, POINTL a, POINTL b, LONG rgb) { uiLine(hps, a, b, rgb); }

void text(HPS hps, const Font& f, LONG x, LONG baseline, const std::string& plain, LONG rgb,
          int mnemonic, const RECTL* clip) {
  if (plain.empty()) return;
  GpiSetColor(hps, rgb);
  POINTL p{x, baseline};
  std::string s = plain;
  // One call takes at most CHS_MAXCHARS characters, so longer text goes out in pieces, each
  // starting at the measured end of the one before. The widths fit only if f is the font selected
  // in hps.
  for (size_t at = 0; at < s.size(); at += CHS_MAXCHARS) {
    LONG n = static_cast<LONG>(std::min<size_t>(CHS_MAXCHARS, s.size() - at));
    if (clip) {
      RECTL c = *clip;
      GpiCharStringPosAt(hps, &p, &c, CHS_CLIP, n, s.data() + at, nullptr);
    } else {
      GpiCharStringAt(hps, &p, n, s.data() + at);
    }
    p.x += textWidth(f, s.substr(at, static_cast<size_t>(n)));
  }
  // mnemonic indexes the text without marks, as stripMnemonic reports it; -1 asks for no
  // underline.
  if (mnemonic >= 0 && static_cast<size_t>(mnemonic) < plain.size()) {
    LONG x0 = x + textWidth(f, plain.substr(0, static_cast<size_t>(mnemonic)));
    LONG x1 = x + textWidth(f, plain.substr(0, static_cast<size_t>(mnemonic) + 1)) - 1;
    LONG y = baseline - std::max<LONG>(1, f.descent / 3);
    uiLine(hps, POINTL{x0, y}, POINTL{x1, y}, rgb);
  }
}

void focusRing(HPS hps, const RECTL& r) { outline(hps, r, kAccent, 2); }

// dir points the tip: 0 up, 1 down, 2 left, anything else right. In a 14 by 14 box s is 2, so
// three rows reach 0, 1 and 2 pels to each side of the centre.
void arrow(HPS hps, const RECTL& r, int dir, LONG rgb) {
  LONG cx = (r.xLeft + r.xRight) / 2, cy = (r.yBottom + r.yTop) / 2;
  LONG s = std::max<LONG>(2, std::min(r.xRight - r.xLeft, r.yTop - r.yBottom) / 5);
  GpiSetColor(hps, rgb);
  for (LONG i = 0; i <= s; ++i) {
    // Rows of a triangle, the tip first.
    switch (dir) {
      case 0: uiLine(hps, POINTL{cx - i, cy + s / 2 - i}, POINTL{cx + i, cy + s / 2 - i}, rgb); break;
      case 1: uiLine(hps, POINTL{cx - i, cy - s / 2 + i}, POINTL{cx + i, cy - s / 2 + i}, rgb); break;
      case 2: uiLine(hps, POINTL{cx - s / 2 + i, cy - i}, POINTL{cx - s / 2 + i, cy + i}, rgb); break;
      default: uiLine(hps, POINTL{cx + s / 2 - i, cy - i}, POINTL{cx + s / 2 - i, cy + i}, rgb); break;
    }
  }
}

HPS beginPaint(HWND hwnd, RECTL* rect, const Font** font) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  // On failure rect and font stay unset and there is nothing to end, so the caller must return at
  // once.
  if (!hps) return 0;
  uiPrepare(hps);
  WinQueryWindowRect(hwnd, rect);
  *font = &fontOf(hwnd);
  selectFont(hps, **font);
  return hps;
}

LONG padX(const Font& f) { return std::max<LONG>(6, f.aveW * 3 / 2); }
// The padding grows with the font: a line height of 16 gives 16 + 2 * 4 + 2 = 26.
LONG fieldHeight(const Font& f) { return f.lineH + 2 * std::max<LONG>(3, f.lineH / 4) + 2; }
LONG buttonHeight(const Font& f) { return f.lineH + 2 * std::max<LONG>(4, f.lineH / 3) + 2; }
LONG checkSize(const Font& f) { return std::max<LONG>(10, f.ascent); }
LONG scrollBarSize() { return 14; }
// Counted down from the top: in a height of 26, line height 16 and ascent 13 give 5 + 13 = 18.
// Drawing needs it subtracted from yTop.
LONG centredBaselineFromTop(const Font& f, LONG h) { return (h - f.lineH) / 2 + f.ascent; }

Info infoOf(HWND hwnd) {
  Info i;
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  // An unknown window yields the default Info, without an owner, so notify sends nothing for it.
  if (!w) return i;
  i.style = w->style;
  i.id = w->id;
  i.cx = w->cx;
  i.cy = w->cy;
  i.owner = w->owner;
  i.text = w->text;
  // Disabled when the control or a window it sits in is.
  for (Window* k = w; k; k = lookupLocked(k->parent)) {
    if (k->style & WS_DISABLED) {
      // A disabled top-level dialog (its owner runs a nested modal dialog) keeps its look.
      if (k == w || k->parent != HWND_DESKTOP) i.enabled = false;
      break;
    }
    if (k->parent == HWND_DESKTOP) break;
  }
  return i;
}

MRESULT notify(HWND hwnd, USHORT code, MPARAM mp2) {
  Info i = infoOf(hwnd);
  if (!i.owner) return 0;
  // A zero mp2 is replaced by the control's own handle.
  return WinSendMsg(i.owner, WM_CONTROL, MPFROM2SHORT(i.id, code), mp2 ? mp2 : MPFROMLONG(hwnd));
}

bool hasFocus(HWND hwnd) { return WinQueryFocus(HWND_DESKTOP) == hwnd; }

Key keyOf(MPARAM mp1, MPARAM mp2) {
  return Key{CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)};
}

ClipboardHooks& clipboardHooks() {
  // One object for the whole process, shared by the controls and vornSetControlClipboard.
  static ClipboardHooks hooks;
  return hooks;
}

void addControlClassesLocked(std::map<std::string, std::unique_ptr<Class>>& classes) {
  auto add = [&](const char* n, PFNWP p, ULONG style) {
    auto c = std::make_unique<Class>();
    c->name = n;
    c->proc = p;
    c->style = style;
    c->cbData = kControlWords;
    // A class already in the map under this name is replaced.
    classes[n] = std::move(c);
  };
  add("#2", comboProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#3", buttonProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#5", staticProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#6", entryProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#7", listProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#8", scrollProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#10", mleProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  add("#32", spinProc, CS_CLIPSIBLINGS | CS_PARENTCLIP);
  // Only the notebook also clips its children, which keeps its painting off the windows inside it.
  add("#40", notebookProc, CS_CLIPSIBLINGS | CS_PARENTCLIP | CS_CLIPCHILDREN);
}

}  // namespace vorn::wm::ctl

void vornSetControlClipboard(PFNVORNCLIPPUT put, PFNVORNCLIPGET get) {
  vorn::wm::ctl::ClipboardHooks& h = vorn::wm::ctl::clipboardHooks();
  h.putText = put;
  h.getText = get;
}
