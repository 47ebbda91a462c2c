// Shared pieces of the drawing-layer tests: a GPI table that records the calls a drawing
// makes (and forwards them to the real layer, so queries still answer), and services that
// stand where the controller will: an off-screen buffer with its lock and a font cache.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../platform/gpi/GpiTestSupport.h"
#include "draw/MDraw.h"
#include "draw/MDrawServices.h"
#include "draw/MFont.h"

namespace drawtest {

using vorn::test::gpi::Canvas;

// Numbers are widened to long, so one vector type holds handles, coordinates and flags alike.
// Which arguments are kept, and in what order, is decided by each r... function below.
struct Call {
  std::string name;
  std::vector<long> v;      // the call's numbers in argument order
  std::string text;         // texts and face names
  std::vector<long> extra;  // increments, points and the like
};

// One list for the whole test program, because an inline function's static is shared by all files
// that include it. It has no lock, so recorded drawing belongs on one thread.
inline std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

inline void log(const char* name, std::vector<long> v, std::string text = {},
                std::vector<long> extra = {}) {
  calls().push_back(Call{name, std::move(v), std::move(text), std::move(extra)});
}

// Returns copies in call order, so the result stays valid after the list is cleared or grows.
inline std::vector<Call> named(const char* name) {
  std::vector<Call> out;
  for (const Call& c : calls())
    if (c.name == name) out.push_back(c);
  return out;
}

// Like the other recorders, this logs before forwarding, so a call is on the list even when the
// real layer fails it.
inline LONG rSavePS(HPS h) { log("SavePS", {}); return GpiSavePS(h); }
inline BOOL rRestorePS(HPS h, LONG id) { log("RestorePS", {id}); return GpiRestorePS(h, id); }
// Keeps the six entries that scale, rotate and move, leaving out the third column. The matrix is
// read before forwarding, so it must not be null.
inline BOOL rSetModelTransformMatrix(HPS h, LONG n, PMATRIXLF m, LONG o) {
  log("SetModelTransformMatrix", {m->fxM11, m->fxM12, m->fxM21, m->fxM22, m->lM31, m->lM32});
  return GpiSetModelTransformMatrix(h, n, m, o);
}
inline BOOL rMove(HPS h, PPOINTL p) { log("Move", {p->x, p->y}); return GpiMove(h, p); }
inline LONG rLine(HPS h, PPOINTL p) { log("Line", {p->x, p->y}); return GpiLine(h, p); }
// Points of all polygons run together as x, y pairs: two triangles give n = 2 and 12 numbers, with
// no mark where the second begins.
inline LONG rPolygons(HPS h, ULONG n, PPOLYGON pg, ULONG o, ULONG m) {
  std::vector<long> pts;
  for (ULONG i = 0; i < n; ++i)
    for (ULONG k = 0; k < pg[i].ulPoints; ++k) {
      pts.push_back(pg[i].aPointl[k].x);
      pts.push_back(pg[i].aPointl[k].y);
    }
  log("Polygons", {static_cast<long>(n), static_cast<long>(o), static_cast<long>(m)}, {}, pts);
  return GpiPolygons(h, n, pg, o, m);
}
// The corner roundings a and b are forwarded but not recorded.
inline LONG rBox(HPS h, LONG c, PPOINTL p, LONG a, LONG b) {
  log("Box", {c, p->x, p->y});
  return GpiBox(h, c, p, a, b);
}
inline BOOL rSetColor(HPS h, LONG c) { log("SetColor", {c}); return GpiSetColor(h, c); }
inline BOOL rSetMix(HPS h, LONG m) { log("SetMix", {m}); return GpiSetMix(h, m); }
inline LONG rIntersectClip(HPS h, PRECTL r) {
  log("IntersectClipRectangle", {r->xLeft, r->yBottom, r->xRight, r->yTop});
  return GpiIntersectClipRectangle(h, r);
}
inline LONG rCreateLogFont(HPS h, PSTR8 n, LONG id, PFATTRS fa) {
  log("CreateLogFont", {id, fa->fsFontUse, fa->fsSelection, fa->lMaxBaselineExt, fa->lAveCharWidth},
      fa->szFacename);
  return GpiCreateLogFont(h, n, id, fa);
}
inline BOOL rSetCharSet(HPS h, LONG id) { log("SetCharSet", {id}); return GpiSetCharSet(h, id); }
inline BOOL rDeleteSetId(HPS h, LONG id) { log("DeleteSetId", {id}); return GpiDeleteSetId(h, id); }
inline BOOL rSetCharBox(HPS h, PSIZEF b) { log("SetCharBox", {b->cx, b->cy}); return GpiSetCharBox(h, b); }
// The rectangle is optional, so v holds 4 numbers without one and 8 with one, xLeft then being
// v[4]. The text is taken by length n and needs no terminator; adx, when given, must hold n
// increments.
inline LONG rCharStringPosAt(HPS h, PPOINTL p, PRECTL r, ULONG o, LONG n, PCH s, PLONG adx) {
  std::vector<long> v{p->x, p->y, static_cast<long>(o), n};
  if (r) {
    v.push_back(r->xLeft);
    v.push_back(r->yBottom);
    v.push_back(r->xRight);
    v.push_back(r->yTop);
  }
  std::vector<long> incs;
  if (adx)
    for (LONG i = 0; i < n; ++i) incs.push_back(adx[i]);
  log("CharStringPosAt", v, std::string(s, static_cast<size_t>(n)), incs);
  return GpiCharStringPosAt(h, p, r, o, n, s, adx);
}
inline LONG rBitBlt(HPS t, HPS s, LONG n, PPOINTL p, LONG rop, ULONG o) {
  std::vector<long> pts;
  for (LONG i = 0; i < n; ++i) {
    pts.push_back(p[i].x);
    pts.push_back(p[i].y);
  }
  log("BitBlt", {n, rop}, {}, pts);
  return GpiBitBlt(t, s, n, p, rop, o);
}
inline LONG rDevEscape(HDC d, LONG c, LONG a, PBYTE b, PLONG e, PBYTE f) {
  log("DevEscape", {c});
  return DevEscape(d, c, a, b, e, f);
}

// Installs the recording table for the life of the object.
struct Recording {
  // Starting from the real table keeps every entry that the constructor does not replace working,
  // though unrecorded.
  MDrawGpi table = MDrawGpi::real();
  Recording() {
    table.SavePS = rSavePS;
    table.RestorePS = rRestorePS;
    table.SetModelTransformMatrix = rSetModelTransformMatrix;
    table.Move = rMove;
    table.Line = rLine;
    table.Polygons = rPolygons;
    table.Box = rBox;
    table.SetColor = rSetColor;
    table.SetMix = rSetMix;
    table.IntersectClipRectangle = rIntersectClip;
    table.CreateLogFont = rCreateLogFont;
    table.SetCharSet = rSetCharSet;
    table.DeleteSetId = rDeleteSetId;
    table.SetCharBox = rSetCharBox;
    table.CharStringPosAt = rCharStringPosAt;
    table.BitBlt = rBitBlt;
    table.DevEscape = rDevEscape;
    calls().clear();
    // The layer is handed the address of a member, so this object must stay in place while
    // installed; that is why copying is deleted.
    MDrawGpi::install(&table);
  }
  ~Recording() { MDrawGpi::install(nullptr); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  void clear() { calls().clear(); }
};

// Stands where the controller will: a screen-sized off-screen bitmap with a lock around it,
// and a font cache that numbers faces 1, 2, 3 ... in the order they are first seen.
class TestServices : public MDrawServices {
 public:
  explicit TestServices(LONG w = 640, LONG h = 480, int rgb = 1) : buffer(w, h), rgb(rgb) {
    // Remembers the services that were in place, so nested objects must be destroyed in reverse
    // order for the destructor to put the right ones back.
    previous = setDrawServices(this);
  }
  ~TestServices() override { setDrawServices(previous); }
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  int useRGBColors() override { return rgb; }
  int getBufferRedraw() override { return 1; }
  // The lock stays held after the return, until releaseBufferHPS. Each call needs its release on
  // the same thread, and a thread must not ask twice in between, since the mutex is not recursive.
  HPS getBufferHPS() override {
    lock.lock();
    ++taken;
    return buffer.ps;
  }
  void releaseBufferHPS() override {
    // Counted before unlocking, so the lock guards this counter as it does taken.
    ++released;
    lock.unlock();
  }
  // Only a font still at -1 gets a number. The key is the face alone, so two sizes of one face
  // share a number.
  void checkFontCache(const MFont* f) override {
    if (f->cacheNum != -1) return;
    std::lock_guard<std::mutex> g(fontLock);
    auto it = faces.find(f->face);
    // The size is read before the insertion: an empty map gives the first face 1, the next new
    // face gets 2.
    if (it == faces.end()) it = faces.emplace(f->face, static_cast<int>(faces.size()) + 1).first;
    f->setCacheNum(it->second);
  }

  Canvas buffer;
  int rgb;
  int taken = 0;
  int released = 0;

 private:
  MDrawServices* previous = nullptr;
  std::mutex lock;
  std::mutex fontLock;
  std::map<std::string, int> faces;
};

}  // namespace drawtest
