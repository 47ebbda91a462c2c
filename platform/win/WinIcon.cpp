// Icons: ICON resources (bitmap files whose first pel's colour is transparent) loaded as
// pointer handles, drawn in inner frames' system-menu buttons and minimized frames, and
// handed to the host for top-level windows.

#include "WinInternal.h"
#include "pm/bmpfile.h"
#include "pm/gpi.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vorn::wm {

namespace {

struct Icon {
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> argb;  // top-down
};

std::mutex gMu;
std::map<HPOINTER, Icon>& icons() {
  static auto* m = new std::map<HPOINTER, Icon>;
  return *m;
}
HPOINTER gNext = 0x100;

// Decodes a checked bitmap file; the first pel (bottom-left) gives the transparent colour.
bool decode(const BYTE* p, size_t n, Icon* out) {
  VornBmpLayout l;
  if (vornBmpCheck(p, n, &l) || l.cx == 0 || l.cy == 0 || l.cx > 1024 || l.cy > 1024) return false;
  auto colour = [&](ULONG x, ULONG row) -> uint32_t {
    const BYTE* r = p + l.bitsOffset + static_cast<size_t>(row) * l.rowBytes;
    if (l.bitCount == 24) return (uint32_t(r[x * 3 + 2]) << 16) | (uint32_t(r[x * 3 + 1]) << 8) | r[x * 3];
    ULONG index;
    if (l.bitCount == 8) index = r[x];
    else if (l.bitCount == 4) index = (r[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF;
    else index = (r[x / 8] >> (7 - x % 8)) & 1;
    if (index >= l.tableEntries) return 0;
    const BYTE* e = p + l.tableOffset + static_cast<size_t>(index) * l.tableEntrySize;
    return (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
  };
  uint32_t clear = colour(0, 0);
  out->cx = static_cast<LONG>(l.cx);
  out->cy = static_cast<LONG>(l.cy);
  out->argb.resize(static_cast<size_t>(l.cx) * l.cy);
  for (ULONG y = 0; y < l.cy; ++y)
    for (ULONG x = 0; x < l.cx; ++x) {
      uint32_t c = colour(x, y);
      // File rows are bottom-up; ours top-down.
      out->argb[static_cast<size_t>(l.cy - 1 - y) * l.cx + x] = c == clear ? 0 : (0xFF000000u | c);
    }
  return true;
}

}  // namespace

bool iconPixels(HPOINTER icon, LONG* cx, LONG* cy, std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> lk(gMu);
  auto it = icons().find(icon);
  if (it == icons().end()) return false;
  *cx = it->second.cx;
  *cy = it->second.cy;
  if (argb) *argb = it->second.argb;
  return true;
}

void drawIcon(HPS hps, HPOINTER icon, const RECTL& r) {
  LONG cx, cy;
  std::vector<uint32_t> px;
  if (!iconPixels(icon, &cx, &cy, &px)) return;
  LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
  LONG side = std::min(w, h);
  if (side <= 0) return;
  LONG x0 = r.xLeft + (w - side) / 2, y0 = r.yBottom + (h - side) / 2;
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  // Nearest pel, so the icon stays crisp at any size.
  for (LONG ty = 0; ty < side; ++ty) {
    LONG sy = ty * cy / side;  // from the top
    for (LONG tx = 0; tx < side; ++tx) {
      uint32_t c = px[static_cast<size_t>(sy) * cx + tx * cx / side];
      if (!(c >> 24)) continue;
      GpiSetColor(hps, static_cast<LONG>(c & 0xFFFFFF));
      POINTL pt{x0 + tx, y0 + side - 1 - ty};
      GpiSetPel(hps, &pt);
    }
  }
}

}  // namespace vorn::wm

using namespace vorn::wm;

HPOINTER WinLoadPointer(HWND, HMODULE hmod, ULONG idres) {
  const VornResIcon* res = vornResFindIcon(hmod, idres);
  Icon icon;
  if (!res || !decode(res->data, res->length, &icon)) {
    setError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  std::lock_guard<std::mutex> lk(gMu);
  HPOINTER h = gNext++;
  icons()[h] = std::move(icon);
  return h;
}

BOOL WinDestroyPointer(HPOINTER hptr) {
  std::lock_guard<std::mutex> lk(gMu);
  return icons().erase(hptr) ? TRUE : FALSE;
}

HPOINTER WinQuerySysPointer(HWND, LONG iptr, BOOL) {
  return iptr >= SPTR_ARROW && iptr <= SPTR_MOVE ? static_cast<HPOINTER>(iptr) : 0;
}

BOOL WinSetPointer(HWND, HPOINTER hptr) {
  if (hptr < SPTR_ARROW || hptr > SPTR_MOVE) return FALSE;
  vorn::host::Host* h;
  vorn::host::HostWindow* hw = nullptr;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    State& s = st();
    h = s.host;
    // The top-level window under the pointer (or holding the capture).
    Window* t = nullptr;
    if (Window* c = lookupLocked(s.capture)) t = topLevelLocked(c);
    if (!t) t = topLevelLocked(lookupLocked(windowFromScreenPointLocked(s.pointer)));
    if (t) hw = t->host;
  }
  if (h && hw) h->setPointer(hw, static_cast<LONG>(hptr));
  return TRUE;
}
