// The colour and font palettes: small windows of the layer from which a colour or a font is
// dragged onto a window, which receives it as a presentation parameter (see pm/win.h).

#include "WinInternal.h"

#include <cstring>

namespace vorn::wm {

namespace {

// Two small windows, one of colour swatches and one of font names, share a single window procedure
// that paints the entries and lets one be dragged onto another window. The object handle doubles
// as the index into g_frames, and the procedure tells the two kinds apart by comparing its parent
// with the stored font frame. A press notes the entry in g_dragging and takes the capture, so the
// release comes back here even over another window; drop then finds the target and sets the
// presentation parameter. WinOpenObject and the setup string both reach open, which reuses a frame
// that still exists.
constexpr HOBJECT kColorPalette = 1;
constexpr HOBJECT kFontPalette = 2;
constexpr LONG kSwatch = 32;  // a colour swatch's side
constexpr LONG kColumns = 4;
constexpr LONG kFontRow = 20;

const LONG kColors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                        0x000000, 0xFFFFFF, 0x800000, 0x008000, 0x000080, 0x808000,
                        0x800080, 0x008080, 0x808080, 0xC0C0C0};
const char* const kFonts[] = {"8.Helv",           "10.Helv",           "12.Helvetica",
                              "14.Helvetica",     "10.Times New Roman", "12.Times New Roman",
                              "10.Courier",       "12.Courier"};
constexpr LONG kColorCount = sizeof kColors / sizeof kColors[0];
constexpr LONG kFontCount = sizeof kFonts / sizeof kFonts[0];

// The palettes live on the thread that opened them, like any window; these are that thread's.
HWND g_frames[3] = {0, 0, 0};  // by object
int g_dragging = -1;           // the entry being dragged, -1: none

// The test for a stored frame comes first so that a parent of 0 cannot match the empty slot of a
// font palette that is not open.
bool isFontPalette(HWND client) {
  return g_frames[kFontPalette] && WinQueryWindow(client, QW_PARENT) == g_frames[kFontPalette];
}

// The entry under a point of the client (-1: none).
int entryAt(HWND client, POINTL p) {
  RECTL r;
  WinQueryWindowRect(client, &r);
  // PM counts y upwards from the bottom, while entries are numbered from the top. In a client 128
  // high, y = 90 gives 128 - 1 - 90 = 37, which is swatch row 1.
  LONG fromTop = r.yTop - 1 - p.y;
  // Negative values must go before the divisions: these round towards zero, so x = -5 would land
  // in column 0.
  if (p.x < 0 || fromTop < 0) return -1;
  if (isFontPalette(client)) {
    LONG i = fromTop / kFontRow;
    return i < kFontCount && p.x < r.xRight ? static_cast<int>(i) : -1;
  }
  LONG col = p.x / kSwatch, row = fromTop / kSwatch;
  LONG i = row * kColumns + col;
  // The column needs its own check, because column 4 of row 0 would otherwise give index 4, the
  // first swatch of the next row.
  return col < kColumns && i < kColorCount ? static_cast<int>(i) : -1;
}

HWND topLevelOf(HWND h) {
  while (h) {
    HWND parent = WinQueryWindow(h, QW_PARENT);
    if (parent == HWND_DESKTOP || parent == 0) return h;
    h = parent;
  }
  return 0;
}

void drop(HWND client, int entry, POINTL at, bool ctrl) {
  POINTL desk = at;
  WinMapWindowPoints(client, HWND_DESKTOP, &desk, 1);
  POINTL p = desk;
  HWND target = WinWindowFromPoint(HWND_DESKTOP, &p, TRUE);
  // A release over the bare desktop or over the palette itself changes nothing.
  if (!target || target == HWND_DESKTOP || topLevelOf(target) == topLevelOf(client)) return;
  // The frame learns where the drop is, then the window gets the value.
  HWND top = topLevelOf(target);
  POINTL inTop = desk;
  WinMapWindowPoints(HWND_DESKTOP, top, &inTop, 1);
  WinSendMsg(top, WM_HITTEST, MPFROM2SHORT(static_cast<USHORT>(inTop.x), static_cast<USHORT>(inTop.y)),
             0);
  if (isFontPalette(client)) {
    const char* f = kFonts[entry];
    WinSetPresParam(target, PP_FONTNAMESIZE, static_cast<ULONG>(strlen(f) + 1), const_cast<char*>(f));
  } else {
    LONG rgb = kColors[entry];
    WinSetPresParam(target, ctrl ? PP_FOREGROUNDCOLOR : PP_BACKGROUNDCOLOR, sizeof rgb, &rgb);
  }
}

MRESULT paletteProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      uiPrepare(hps);
      WinQueryWindowRect(hwnd, &r);
      uiFill(hps, r, 0xE0E0E0);
      if (isFontPalette(hwnd)) {
        for (LONG i = 0; i < kFontCount; ++i)
          uiText(hps, 4, r.yTop - (i + 1) * kFontRow + 5, kFonts[i], 0x000000);
      } else {
        for (LONG i = 0; i < kColorCount; ++i) {
          // This layout must agree with entryAt. Entry 6 in a client 128 high has x = 64 and top =
          // 96, and is filled from 66 to 94 both ways, leaving a gap of 2 on each side.
          LONG x = (i % kColumns) * kSwatch, top = r.yTop - (i / kColumns) * kSwatch;
          uiFill(hps, RECTL{x + 2, top - kSwatch + 2, x + kSwatch - 2, top - 2}, kColors[i]);
        }
      }
      WinEndPaint(hps);
      return 0;
    }
    case WM_BUTTON1DOWN: {
      // The halves are read as signed, since under capture the pointer can be left of or below the
      // client: 0xFFFB has to become -5.
      POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      g_dragging = entryAt(hwnd, p);
      if (g_dragging >= 0) WinSetCapture(HWND_DESKTOP, hwnd);
      return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP: {
      if (g_dragging < 0) return MRFROMLONG(TRUE);
      int entry = g_dragging;
      // The drag is ended before drop sends messages, so that whatever their handlers set off does
      // not find it still running.
      g_dragging = -1;
      WinSetCapture(HWND_DESKTOP, 0);
      POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      drop(hwnd, entry, p, (SHORT2FROMMP(mp2) & KC_CTRL) != 0);
      return MRFROMLONG(TRUE);
    }
    case WM_CLOSE:
      for (HWND& f : g_frames)
        if (f == WinQueryWindow(hwnd, QW_PARENT)) {
          WinDestroyWindow(f);
          f = 0;
        }
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

bool open(HOBJECT obj) {
  if (obj != kColorPalette && obj != kFontPalette) {
    setError(PMERR_INVALID_PARAMETER);
    return false;
  }
  HWND& frame = g_frames[obj];
  // The stored handle can outlive its window, so it is checked before the frame is raised again.
  if (frame && WinIsWindow(0, frame)) {
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    return true;
  }
  HAB hab = currentHab();
  static bool registered = false;
  if (!registered) registered = WinRegisterClass(hab, "VornPalette", paletteProc, CS_SIZEREDRAW, 0);
  if (!registered) return false;
  ULONG fcf = 0;
  HWND client = 0;
  bool fonts = obj == kFontPalette;
  frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "VornPalette", fonts ? "Font Palette" : "Color Palette",
                             0, 0, 0, &client);
  if (!frame) return false;
  LONG cx = fonts ? 160 : kColumns * kSwatch;
  // The row count rounds up so that a partly filled last row still gets its height; 16 colours in
  // 4 columns give 19 / 4 = 4 rows, 128 high.
  LONG cy = fonts ? kFontCount * kFontRow : ((kColorCount + kColumns - 1) / kColumns) * kSwatch;
  LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // Near the top-left corner of the screen, the font palette right of the colours.
  WinSetWindowPos(frame, HWND_TOP, fonts ? 20 + kColumns * kSwatch + 20 : 20, sh - 20 - cy, cx, cy,
                  SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
  return true;
}

}  // namespace

}  // namespace vorn::wm

using namespace vorn::wm;

HOBJECT WinQueryObject(PCSZ id) {
  if (!id) return 0;
  if (strcmp(id, "<WP_CLRPAL>") == 0) return kColorPalette;
  if (strcmp(id, "<WP_FNTPAL>") == 0) return kFontPalette;
  return 0;
}

BOOL WinOpenObject(HOBJECT obj, ULONG, BOOL) { return open(obj) ? TRUE : FALSE; }

BOOL WinSetObjectData(HOBJECT obj, PCSZ setup) {
  if (obj != kColorPalette && obj != kFontPalette) {
    setError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string s = setup ? setup : "";
  size_t at = 0;
  bool ok = true;
  while (at <= s.size()) {
    size_t end = s.find(';', at);
    std::string item = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (char& c : item)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // open stands before && so that it runs even after an earlier item failed. Items other than
    // this one are skipped without affecting the result, and a null setup succeeds.
    if (item == "OPEN=DEFAULT") ok = open(obj) && ok;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ok ? TRUE : FALSE;
}
