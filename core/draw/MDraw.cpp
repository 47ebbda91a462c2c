/*
 * Draws in floating-point user coordinates on a GPI presentation space, calling GPI through a
 * replaceable function table. Filled rectangles and unclipped texts are queued in rects and texts;
 * methods that draw directly or change the drawing state call _flushRect first, so queued items
 * appear in call order and under the state they were queued with. With a zoom, coordinates are
 * multiplied by factor while the transform shrinks by the same amount, which gives finer integer
 * positions. A buffered drawing goes to an off-screen space, and the destructor copies the areas
 * recorded in dirty to the window.
 */
#include "draw/MDraw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "draw/MImage.h"
#include "pm/win.h"

// ---- The GPI table ---------------------------------------------------------------------

namespace {

// The entries are matched to the fields of MDrawGpi by position, so their order must stay that of
// its declaration.
const MDrawGpi kRealGpi = {
    GpiSavePS,
    GpiRestorePS,
    GpiResetPS,
    GpiQueryModelTransformMatrix,
    GpiSetModelTransformMatrix,
    GpiBeginPath,
    GpiEndPath,
    GpiCloseFigure,
    GpiStrokePath,
    GpiFillPath,
    GpiMove,
    GpiLine,
    GpiPolyLine,
    GpiPolygons,
    GpiBox,
    GpiSetArcParams,
    GpiFullArc,
    GpiPartialArc,
    GpiSetMarker,
    GpiSetMarkerBox,
    GpiMarker,
    GpiSetLineWidthGeom,
    GpiSetLineJoin,
    GpiSetLineEnd,
    GpiSetColor,
    GpiQueryColorIndex,
    GpiCreateLogColorTable,
    GpiSetMix,
    GpiSetPattern,
    GpiIntersectClipRectangle,
    GpiExcludeClipRectangle,
    GpiQueryClipRegion,
    GpiQueryRegionRects,
    GpiCreateRegion,
    GpiCombineRegion,
    GpiDestroyRegion,
    GpiCreateLogFont,
    GpiSetCharSet,
    GpiDeleteSetId,
    GpiSetCharBox,
    GpiQueryFontMetrics,
    GpiQueryFonts,
    GpiQueryTextBox,
    GpiCharStringPosAt,
    GpiQueryCharStringPosAt,
    GpiBitBlt,
    GpiWCBitBlt,
    GpiSetBitmap,
    GpiQueryDevice,
    DevQueryCaps,
    DevEscape,
    WinGetPS,
    WinReleasePS,
    WinQuerySysColor,
};

// Null means that the real table is in use.
std::atomic<const MDrawGpi*> installedGpi{nullptr};

// Converts to 16.16 fixed point with rounding, so 0.25 becomes 16384. Values out of range are held
// at the LONG limits; the negated comparison also catches NaN, which becomes INT32_MIN.
FIXED toFixed(double v) {
  double f = std::round(v * 65536.0);
  if (!(f > -2147483648.0)) return INT32_MIN;
  if (!(f < 2147483647.0)) return INT32_MAX;
  return static_cast<FIXED>(f);
}

// Whole device units: truncation toward zero, held inside the LONG range.
LONG toLong(double v) {
  // NaN fails every comparison, so it lands here and is told apart by v != v; it becomes 0.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<LONG>(v);
}

// A face name into a FATTRS face field, cut to fit and always terminated.
void copyFace(char* dst, const char* src) {
  // The source is scanned for at most FACE_SIZE characters, so a face that fills its field without
  // a terminator is not read past its end.
  size_t n = strnlen(src, MFont::FACE_SIZE);
  if (n > FACESIZE - 1) n = FACESIZE - 1;
  std::memset(dst, 0, FACESIZE);
  std::memcpy(dst, src, n);
}

// The 2x2 part is 16.16 fixed point (65536 is 1.0), while the translation and the last element are
// plain integers.
MATRIXLF identity() { return MATRIXLF{65536, 0, 0, 0, 65536, 0, 0, 0, 1}; }

// How far invertRectFrames pulls the far corner in at the view scales the sheet offers.
LONG cornerPull(float viewScale) {
  // The scale is compared in rounded hundredths, so that 0.25f and close neighbours both give 25.
  // A scale not listed pulls nothing in.
  switch (std::lround(viewScale * 100.0f)) {
    case 25: return 191;
    case 50: return 95;
    case 150: return 21;
    case 200: return 16;
    case 300: return 10;
    case 500: return 7;
    case 1000: return 2;
    default: return 0;
  }
}

}  // namespace

const MDrawGpi& MDrawGpi::real() { return kRealGpi; }

// Each MDraw takes this pointer once, at construction; a table installed later affects only
// drawings made after it.
const MDrawGpi& MDrawGpi::current() {
  const MDrawGpi* t = installedGpi.load(std::memory_order_acquire);
  return t ? *t : kRealGpi;
}

// Only the pointer is kept, so the table must outlive its installation and every drawing made with
// it. Null brings back the real table.
void MDrawGpi::install(const MDrawGpi* table) {
  installedGpi.store(table, std::memory_order_release);
}

// ---- Construction ------------------------------------------------------------------------

MDraw::MDraw(unsigned long ps, int rgb, float zoom, int buffered)
    : gpi(&MDrawGpi::current()), services(theDrawServices()) {
  // A space passed in stays the caller's, and rgb tells whether it is in RGB mode. With 0 a
  // desktop space is obtained, its colour mode is decided here whatever rgb said, and the
  // destructor releases it.
  bool obtained = false;
  if (ps == 0) {
    ps = gpi->WinGetPS(HWND_DESKTOP);
    window = 1;
    obtained = true;
    rgb = services->useRGBColors();
    if (rgb) gpi->CreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  }
  construct(ps, rgb, zoom, buffered, obtained);
}

// The two unnamed int parameters only select this overload, which draws in a space obtained for
// the given window.
MDraw::MDraw(unsigned long hwnd, int, int, float zoom, int buffered)
    : gpi(&MDrawGpi::current()), services(theDrawServices()) {
  window = hwnd;
  HPS ps = gpi->WinGetPS(hwnd);
  int rgb = services->useRGBColors();
  if (rgb) gpi->CreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  construct(ps, rgb, zoom, buffered, true);
}

// Shared end of both constructors. The switch to the buffer comes first, since the arc parameters,
// font, zoom and saved state below must all be set in the space that is drawn on.
void MDraw::construct(unsigned long ps, int rgb, float zoom, int buffered, bool obtained) {
  hps = ps;
  useRGB = rgb;
  ownsPS = obtained ? 1 : 0;
  if (buffered && services->getBufferRedraw()) {
    HPS buffer = services->getBufferHPS();
    if (buffer) {
      windowPS = hps;
      hps = buffer;
      // The buffer is shared between drawings, so what the last user left is reset; that also
      // drops the RGB colour table, which is therefore created again.
      gpi->ResetPS(hps, GRES_ALL);
      useRGB = services->useRGBColors();
      if (useRGB) gpi->CreateLogColorTable(hps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
      // Starts empty, and belongs to windowPS because the final copy goes there.
      dirty = gpi->CreateRegion(windowPS, 0, nullptr);
    }
  }
  // piePiece computes its arc multiplier for these parameters of 64.
  ARCPARAMS arc{64, 64, 0, 0};
  gpi->SetArcParams(hps, &arc);

  FATTRS fa{};
  fa.usRecordLength = sizeof(FATTRS);
  std::strcpy(fa.szFacename, "Helvetica");
  fa.usCodePage = 850;
  fa.fsFontUse = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE;
  gpi->CreateLogFont(hps, nullptr, 1, &fa);
  gpi->SetCharSet(hps, 1);
  // Id 1 now holds a font that setFont knows nothing of; the flag makes createFont delete it
  // before giving the id to another font.
  defaultFontInId1 = true;

  curFont = 0;
  std::memset(created, 0, sizeof created);
  // No real character box has size 0, so the setFontSize call below is sure to send one.
  lastBoxW = lastBoxH = 0;
  rects.reserve(RECT_BATCH_FIRST);
  texts.reserve(TEXT_BATCH_MAX);

  // A zoom that is not a positive number is taken as no zoom.
  if (zoom == 1.0f || !(zoom > 0.0f) || std::isinf(zoom)) {
    factor = 1.0f;
    scaling = 0;
    viewScale = 1.0f;
  } else {
    // With zoom 4, user x 10.3 becomes world unit 41, which the scale of 1/4 shows at 10.25;
    // without the factor it would be cut to 10.
    factor = zoom;
    scaling = 1;
    scale(1.0f / zoom);
  }
  setFontSize(12, 0);
  refreshMetrics();
  // Balanced by the grestore in the destructor. It comes last so that the zoom, font and size set
  // above belong to the saved state.
  gsave();
}

MDraw::~MDraw() {
  // Sends out what is still queued and, for a buffered drawing, adds the last clip region to
  // dirty. It must run before the fonts go, as queued text still needs them.
  grestore();
  points.clear();
  points.shrink_to_fit();
  // The default set is selected first so that no logical font is in use when the ids are deleted.
  gpi->SetCharSet(hps, LCID_DEFAULT);
  gpi->DeleteSetId(hps, LCID_ALL);
  polyPoints.clear();
  polygons.clear();
  if (windowPS) {
    RGNRECT ctl{1, DIRTY_RECTS_MAX, 0, RECTDIR_LFRT_TOPBOT};
    RECTL rc[DIRTY_RECTS_MAX];
    ULONG n = 0;
    if (dirty && gpi->QueryRegionRects(windowPS, dirty, nullptr, &ctl, rc))
      n = std::min<ULONG>(ctl.crcReturned, DIRTY_RECTS_MAX);
    // Both spaces lose their transform and clip region, because the rectangles in rc are device
    // coordinates and have to be copied one to one.
    gpi->ResetPS(hps, GRES_ALL);
    gpi->ResetPS(windowPS, GRES_ALL);
    for (ULONG i = 0; i < n; ++i) {
      // Target corners, then the source corner at the same place: three points make a copy without
      // stretching.
      POINTL p[3] = {{rc[i].xLeft, rc[i].yBottom}, {rc[i].xRight, rc[i].yTop},
                     {rc[i].xLeft, rc[i].yBottom}};
      gpi->BitBlt(windowPS, hps, 3, p, ROP_SRCCOPY, BBO_IGNORE);
    }
    if (dirty) gpi->DestroyRegion(windowPS, dirty);
    dirty = 0;
    services->releaseBufferHPS();
    // The space released below must be the window's, not the buffer, which has already been given
    // back to the services.
    hps = windowPS;
    windowPS = 0;
    gpi->SetCharSet(hps, LCID_DEFAULT);
    gpi->DeleteSetId(hps, LCID_ALL);
  }
  rects.clear();
  if (ownsPS) gpi->WinReleasePS(hps);
}

// ---- State -------------------------------------------------------------------------------

void MDraw::setHPS(unsigned long ps) {
  // Queued items belong to the old space and have to leave before the handle changes.
  _flushRect();
  hps = ps;
}

void MDraw::setUseRGB(int on) {
  _flushRect();
  useRGB = on;
}

void MDraw::setDC(int hdc) {
  _flushRect();
  printerDC = hdc;
}

// Ends the page. The logical fonts are deleted, so all that is remembered about them is cleared
// too; otherwise setFont would select ids that no longer exist.
void MDraw::showpage() {
  _flushRect();
  gpi->DeleteSetId(hps, LCID_ALL);
  std::memset(created, 0, sizeof created);
  defaultFontInId1 = false;
  scratchFont = false;
  curFont = 0;
  lastBoxW = lastBoxH = 0;
  gpi->DevEscape(static_cast<HDC>(printerDC), DEVESC_NEWFRAME, 0, nullptr, nullptr, nullptr);
}

// ---- Graphics state and transforms -------------------------------------------------------

void MDraw::gsave() {
  _flushRect();
  gpi->SavePS(hps);
}

// Restoring brings back an older font and character box that this object does not track, so both
// are forgotten and sent again on next use. The created flags stay, because logical fonts are not
// part of the saved state.
void MDraw::grestore() {
  _flushRect();
  curFont = 0;
  lastBoxW = lastBoxH = 0;
  // Has to precede the restore, which replaces the clip region being recorded.
  if (windowPS) addClipToDirty();
  gpi->RestorePS(hps, -1);
}

// Buffered output reaches the window only through the regions collected here, that is, where a
// clip region was in force at a grestore. Without one, nothing is added.
void MDraw::addClipToDirty() {
  HRGN clip = gpi->QueryClipRegion(hps);
  if (!clip || clip == HRGN_ERROR) return;
  RGNRECT ctl{1, DIRTY_RECTS_MAX, 0, RECTDIR_LFRT_TOPBOT};
  RECTL rc[DIRTY_RECTS_MAX];
  if (!gpi->QueryRegionRects(hps, clip, nullptr, &ctl, rc)) return;
  LONG n = static_cast<LONG>(std::min<ULONG>(ctl.crcReturned, DIRTY_RECTS_MAX));
  if (n <= 0) return;
  // The clip region belongs to the buffer's space and dirty to the window's, so the rectangles are
  // carried over into a temporary region of windowPS before the two are combined.
  HRGN part = gpi->CreateRegion(windowPS, n, rc);
  if (!part) return;
  gpi->CombineRegion(windowPS, dirty, dirty, part, CRGN_OR);
  gpi->DestroyRegion(windowPS, part);
}

// Sets m to t times m, so that t acts on a point before the transform already in m.
void MDraw::matrixMult(MATRIXLF* m, MATRIXLF* t) {
  // Each operand of a product of two FIXED values loses its low 8 bits (truncated toward
  // zero), so the product is again a FIXED 16.16 value.
  auto mul = [](FIXED p, FIXED q) -> int64_t {
    // For example 0.25 times 2.0 is (16384 / 256) * (131072 / 256) = 64 * 512 = 32768, which is
    // 0.5.
    return static_cast<int64_t>(p / 256) * static_cast<int64_t>(q / 256);
  };
  auto tr = [](LONG v, FIXED q) -> int64_t { return static_cast<int64_t>(v) * q / 65536; };
  auto clamp = [](int64_t v) -> LONG {
    return static_cast<LONG>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  };
  // Collected apart, because each element of m is needed for several results.
  MATRIXLF r;
  r.fxM11 = clamp(mul(t->fxM11, m->fxM11) + mul(t->fxM12, m->fxM21));
  r.fxM12 = clamp(mul(t->fxM11, m->fxM12) + mul(t->fxM12, m->fxM22));
  r.lM13 = 0;
  r.fxM21 = clamp(mul(t->fxM21, m->fxM11) + mul(t->fxM22, m->fxM21));
  r.fxM22 = clamp(mul(t->fxM21, m->fxM12) + mul(t->fxM22, m->fxM22));
  r.lM23 = 0;
  r.lM31 = clamp(tr(t->lM31, m->fxM11) + tr(t->lM32, m->fxM21) + m->lM31);
  r.lM32 = clamp(tr(t->lM31, m->fxM12) + tr(t->lM32, m->fxM22) + m->lM32);
  r.lM33 = 1;
  *m = r;
}

// The new transform acts in the coordinates set up so far, so the call made last is applied to
// points first.
void MDraw::concat(const MATRIXLF& t) {
  _flushRect();
  MATRIXLF m = identity();
  gpi->QueryModelTransformMatrix(hps, 9, &m);
  MATRIXLF tt = t;
  matrixMult(&m, &tt);
  gpi->SetModelTransformMatrix(hps, 9, &m, TRANSFORM_REPLACE);
}

void MDraw::translate(float dx, float dy) {
  MATRIXLF t = identity();
  // The offset is in user units and has to grow by factor like every coordinate: with factor 4, a
  // shift of 10 is 40 world units.
  t.lM31 = toLong(static_cast<double>(dx) * (scaling ? factor : 1.0f));
  t.lM32 = toLong(static_cast<double>(dy) * (scaling ? factor : 1.0f));
  concat(t);
}

void MDraw::scale(float s) {
  // Keeps the latest uniform scale, not the product of several, for invertRectFrames.
  viewScale = s;
  MATRIXLF t = identity();
  t.fxM11 = t.fxM22 = toFixed(s);
  concat(t);
}

void MDraw::scale(float sx, float sy) {
  // Two separate scales have no single view scale; 1 makes cornerPull return 0.
  viewScale = 1.0f;
  MATRIXLF t = identity();
  t.fxM11 = toFixed(sx);
  t.fxM22 = toFixed(sy);
  concat(t);
}

void MDraw::rotate(float degrees) {
  // Brings angles down to -360 into the range from 0, so -90 becomes 270.
  if (degrees < 0) degrees += 360.0f;
  double a = static_cast<double>(degrees) * M_PI / 180.0;
  MATRIXLF t = identity();
  t.fxM11 = toFixed(std::cos(a));
  t.fxM12 = toFixed(std::sin(a));
  t.fxM21 = toFixed(-std::sin(a));
  t.fxM22 = toFixed(std::cos(a));
  concat(t);
}

// Maps y to height - y. As the later call acts first, y is negated and then shifted: with height
// 100, 30 becomes -30 and then 70. In the other order it would become -130.
void MDraw::flip(float height) {
  translate(0, height);
  scale(1.0f, -1.0f);
}

// ---- Coordinates -------------------------------------------------------------------------

POINTL MDraw::pt(float x, float y) const {
  if (!scaling) return POINTL{toLong(x), toLong(y)};
  return POINTL{toLong(static_cast<double>(x) * factor), toLong(static_cast<double>(y) * factor)};
}

void MDraw::scaledRect(const MRect* r, RECTL* out) const {
  // Works on a copy, which leaves the caller's rectangle unscaled.
  MRect c = *r;
  if (scaling) c.scaleUp(factor);
  c.copyToRECTLNorm(out);
}

// ---- Paths and lines ---------------------------------------------------------------------

void MDraw::beginPath() {
  // Rectangles still queued would otherwise become part of the path.
  _flushRect();
  gpi->BeginPath(hps, 1);
}

void MDraw::endPath() {
  _flushRect();
  gpi->EndPath(hps);
}

void MDraw::stroke() {
  _flushRect();
  gpi->StrokePath(hps, 1, 0);
}

void MDraw::fill() {
  _flushRect();
  gpi->FillPath(hps, 1, FPATH_ALTERNATE);
}

void MDraw::moveTo(float x, float y) {
  _flushRect();
  POINTL p = pt(x, y);
  gpi->Move(hps, &p);
}

void MDraw::lineTo(float x, float y) {
  _flushRect();
  POINTL p = pt(x, y);
  gpi->Line(hps, &p);
}

// A stroked line goes through a path because the geometric width, join and end set by the
// attribute methods apply to stroked paths; the plain form draws a cosmetic line.
void MDraw::line(float x1, float y1, float x2, float y2, int stroked) {
  if (stroked) beginPath();
  moveTo(x1, y1);
  lineTo(x2, y2);
  if (stroked) {
    endPath();
    stroke();
  }
}

// Takes count pairs of x and y and starts from the current position, so a moveTo normally comes
// before it. The points buffer only grows and is reused by later calls.
void MDraw::linesto(float* pts, int count) {
  _flushRect();
  if (!pts || count <= 0) return;
  if (points.size() < static_cast<size_t>(count)) points.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) points[static_cast<size_t>(i)] = pt(pts[2 * i], pts[2 * i + 1]);
  gpi->PolyLine(hps, count, points.data());
}

// ---- Rectangles --------------------------------------------------------------------------

void MDraw::rectFill(const MRect* r, int count) {
  if (!r) return;
  for (int i = 0; i < count; ++i) rectFill(r[i].x, r[i].y, r[i].width, r[i].height);
}

// Queues the rectangle without its colour: it is filled with the colour current at the flush,
// which is the right one because setColor flushes before it changes anything.
void MDraw::rectFill(float x, float y, float w, float h) {
  if (static_cast<int>(rects.size()) >= RECT_BATCH_MAX) _flushRect();
  if (rects.size() == rects.capacity()) rects.reserve(std::max<size_t>(RECT_BATCH_FIRST, 2 * rects.capacity()));
  MRect r;
  r.set(x, y, w, h);
  rects.push_back(r);
}

// One GpiPolygons call for the rectangles: a four-point polygon each, the current position
// first moved to the first point, where GPI starts the first polygon.
static void polygonsFor(const MDrawGpi* gpi, HPS hps, const MRect* r, size_t n, bool scaling,
                        float factor, std::vector<POINTL>& pts, std::vector<POLYGON>& polys) {
  if (n == 0) return;
  // The polygons hold pointers into pts, so it gets its full size before the first address is
  // taken.
  pts.resize(4 * n);
  polys.resize(n);
  double f = scaling ? factor : 1.0;
  for (size_t i = 0; i < n; ++i) {
    LONG x0 = toLong(r[i].x * f), y0 = toLong(r[i].y * f);
    // The far edge is the scaled sum, not a truncated width added to x0, so touching rectangles
    // share an edge. With x 1.5 and width 1.5 it falls on 3, where a neighbour at 3 starts;
    // cutting both parts first would give 2 and leave a gap.
    LONG x1 = toLong((static_cast<double>(r[i].x) + r[i].width) * f);
    LONG y1 = toLong((static_cast<double>(r[i].y) + r[i].height) * f);
    POINTL* p = &pts[4 * i];
    p[0] = POINTL{x0, y0};
    p[1] = POINTL{x0, y1};
    p[2] = POINTL{x1, y1};
    p[3] = POINTL{x1, y0};
    polys[i] = POLYGON{4, p};
  }
  POINTL first = pts[0];
  gpi->Move(hps, &first);
  gpi->Polygons(hps, static_cast<ULONG>(n), polys.data(), POLYGON_WINDING, POLYGON_EXCL);
}

void MDraw::_flushRect() {
  // Texts go first: showAt flushes waiting rectangles before it queues a text, so when both queues
  // are filled the texts are the older ones.
  if (!texts.empty()) _flushText();
  if (rects.empty()) return;
  polygonsFor(gpi, hps, rects.data(), rects.size(), scaling, factor, polyPoints, polygons);
  rects.clear();
}

// Draws at once instead of queueing, after anything queued earlier.
void MDraw::fillRects(MRect* r, int count) {
  _flushRect();
  if (!r || count <= 0) return;
  polygonsFor(gpi, hps, r, static_cast<size_t>(count), scaling, factor, polyPoints, polygons);
}

// Neighbours of equal colour share one polygon call, so colours A, A, B, A take three calls. The
// last colour stays set afterwards.
void MDraw::fillRects(MRect* r, MColor* colours, int count) {
  _flushRect();
  if (!r || !colours || count <= 0) return;
  int i = 0;
  while (i < count) {
    int j = i + 1;
    while (j < count && colours[j].rgb == colours[i].rgb && colours[j].extra == colours[i].extra)
      ++j;
    setColor(colours[i]);
    polygonsFor(gpi, hps, r + i, static_cast<size_t>(j - i), scaling, factor, polyPoints,
                polygons);
    i = j;
  }
}

void MDraw::rectFrame(const MRect* r, int asPath) {
  _flushRect();
  if (!r) return;
  if (asPath) {
    gpi->BeginPath(hps, 1);
    POINTL p = pt(r->x, r->y);
    gpi->Move(hps, &p);
    p = pt(r->x, r->y + r->height);
    gpi->Line(hps, &p);
    p = pt(r->x + r->width, r->y + r->height);
    gpi->Line(hps, &p);
    p = pt(r->x + r->width, r->y);
    gpi->Line(hps, &p);
    gpi->CloseFigure(hps);
    gpi->EndPath(hps);
    gpi->StrokePath(hps, 1, 0);
  } else {
    // GpiBox includes both corners, hence the 1 taken off: x 10 with width 5 runs from 10 to 14.
    POINTL p = pt(r->x, r->y);
    gpi->Move(hps, &p);
    POINTL q = pt(r->x + r->width - 1, r->y + r->height - 1);
    gpi->Box(hps, DRO_OUTLINE, &q, 0, 0);
  }
}

// Fills in the current colour, then draws one-unit edges, light along y and the far x side, dark
// along the other two. The gsave and grestore pair keeps the caller's colour and also flushes the
// fill before the colour changes and the edges before it returns.
void MDraw::bezelFill(const MRect* r, int) {
  if (!r) return;
  float x = r->x, y = r->y, w = r->width, h = r->height;
  rectFill(x, y, w, h);
  gsave();
  setColor(static_cast<int>(gpi->WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONLIGHT, 0)));
  rectFill(x, y, w - 1, 1);
  rectFill(x + w - 1, y, 1, h - 1);
  setColor(static_cast<int>(gpi->WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONDARK, 0)));
  rectFill(x, y + 1, 1, h - 1);
  rectFill(x, y + h - 1, w - 1, 1);
  grestore();
}

// Like bezelFill with light and dark exchanged. The light column at x is drawn after the dark row
// at y, so it takes their common corner.
void MDraw::buttonFill(const MRect* r, int) {
  if (!r) return;
  float x = r->x, y = r->y, w = r->width, h = r->height;
  rectFill(x, y, w, h);
  gsave();
  setColor(static_cast<int>(gpi->WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONDARK, 0)));
  rectFill(x, y, w - 1, 1);
  rectFill(x + w - 1, y, 1, h);
  setColor(static_cast<int>(gpi->WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONLIGHT, 0)));
  rectFill(x, y, 1, h - 1);
  rectFill(x, y + h - 1, w - 2, 1);
  grestore();
}

// Takes four floats a rectangle: x, y, width, height. Inverting the same area a second time brings
// back what was there.
void MDraw::invertRects(float* r, int count) {
  _flushRect();
  gsave();
  gpi->SetMix(hps, FM_INVERT);
  if (r)
    for (int i = 0; i < count; ++i) rectFill(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
  // Flushes the queued rectangles while the mix still inverts, then restores the mix.
  grestore();
}

void MDraw::invertRectFrames(float* r, int count) {
  _flushRect();
  gsave();
  gpi->SetMix(hps, FM_INVERT);
  // The box takes both corners inclusive, so one corner is pulled in (by one unit without
  // scaling, by the view scale's amount with it).  The pulled corner is the one at the far
  // side in device space: on an axis the transform turns round (a flipped drawing) that is
  // the rectangle's near edge, so the box covers the pels a fill of the rectangle covers.
  const LONG d = scaling ? cornerPull(viewScale) : 1;
  // Only the signs on the diagonal matter, to see which axes are turned round; identity stands in
  // if the query gives nothing.
  MATRIXLF m = identity();
  gpi->QueryModelTransformMatrix(hps, 9, &m);
  const bool turnedX = m.fxM11 < 0, turnedY = m.fxM22 < 0;
  const double f = scaling ? factor : 1.0;
  auto corners = [&](float from, float length, bool turned, LONG& a, LONG& b) {
    // With scaling the far edge is rounded to a whole user unit first: from 10.4 with length 5.3
    // and factor 4, a is 41 and b is 16 * 4 = 64 before the pull. Without scaling b is 15, pulled
    // in to 14.
    a = toLong(static_cast<double>(from) * f);
    b = scaling ? toLong(static_cast<double>(std::lround(static_cast<double>(from) + length)) * f)
                : toLong(static_cast<double>(from) + length);
    if (turned)
      a += d;
    else
      b -= d;
  };
  for (int i = 0; r && i < count; ++i) {
    float x = r[4 * i], y = r[4 * i + 1], w = r[4 * i + 2], h = r[4 * i + 3];
    POINTL start, end;
    corners(x, w, turnedX, start.x, end.x);
    corners(y, h, turnedY, start.y, end.y);
    gpi->Move(hps, &start);
    // DRO_FILL inverts the interior of the box, not just its outline.
    gpi->Box(hps, DRO_FILL, &end, 0, 0);
  }
  grestore();
}

void MDraw::oval(float cx, float cy, float rx, float ry) {
  _flushRect();
  double f = scaling ? factor : 1.0;
  // The radii themselves are the arc parameters, so the full arc is drawn with multiplier 1.0
  // (65536) round the current position.
  ARCPARAMS a{toLong(rx * f), toLong(ry * f), 0, 0};
  gpi->SetArcParams(hps, &a);
  POINTL c = pt(cx, cy);
  gpi->Move(hps, &c);
  gpi->FullArc(hps, DRO_OUTLINE, 65536);
}

void MDraw::piePiece(float cx, float cy, float diameter, float startDeg, float endDeg) {
  _flushRect();
  double f = scaling ? factor : 1.0;
  POINTL c = pt(cx, cy);
  // The multiplier is 16.16 fixed point and applies to arc parameters of 64: diameter 100 gives
  // 51200, or 0.78125, and 64 times that is the radius 50.
  FIXED mult = toLong(static_cast<double>(diameter) * f * 512.0);
  // GPI first draws a line from the current position to the start of the arc, so the caller moves
  // to the centre beforehand; the line back to the centre below closes the piece.
  gpi->PartialArc(hps, &c, mult, toFixed(startDeg), toFixed(static_cast<double>(endDeg) - startDeg));
  gpi->Line(hps, &c);
}

void MDraw::setMarker(int m) {
  _flushRect();
  // Any integer is folded into symbols 1 to 10: 13 gives 4, and -3 gives 8, since the added 10
  // undoes the negative remainder.
  int sym = ((m % 10) + 10) % 10 + 1;
  gpi->SetMarker(hps, sym);
  LONG side = toLong(12.0 * (scaling ? factor : 1.0f));
  SIZEF box{side * 65536, side * 65536};
  gpi->SetMarkerBox(hps, &box);
}

void MDraw::doMarker(float x, float y) {
  _flushRect();
  POINTL p = pt(x, y);
  gpi->Marker(hps, &p);
}

// ---- Attributes --------------------------------------------------------------------------

void MDraw::setLineWidth(float w) {
  _flushRect();
  // This geometric width affects stroked paths, not lines drawn directly.
  gpi->SetLineWidthGeom(hps, toLong(static_cast<double>(w) * (scaling ? factor : 1.0f)));
}

void MDraw::setLineJoin(int j) {
  _flushRect();
  static const LONG joins[] = {LINEJOIN_MITRE, LINEJOIN_ROUND, LINEJOIN_BEVEL};
  // Values outside the table select the device default.
  gpi->SetLineJoin(hps, j >= 0 && j < 3 ? joins[j] : LINEJOIN_DEFAULT);
}

void MDraw::setLineCap(int c) {
  _flushRect();
  static const LONG ends[] = {LINEEND_FLAT, LINEEND_ROUND, LINEEND_SQUARE};
  gpi->SetLineEnd(hps, c >= 0 && c < 3 ? ends[c] : LINEEND_DEFAULT);
}

void MDraw::setColor(int c) {
  _flushRect();
  if (useRGB)
    gpi->SetColor(hps, c);
  else
    gpi->SetColor(hps, gpi->QueryColorIndex(hps, 0, c));
}

// Sets an RGB value directly or through the colour index lookup. With fallback, a failed lookup
// for a colour other than black becomes pale grey.
void MDraw::mapAndSetColor(LONG rgb, bool fallback) {
  if (useRGB) {
    gpi->SetColor(hps, rgb);
    return;
  }
  LONG index = gpi->QueryColorIndex(hps, 0, rgb);
  if (index == GPI_ALTERROR && fallback && rgb != 0) index = CLR_PALEGRAY;
  gpi->SetColor(hps, index);
}

void MDraw::setColor(MColor c) {
  _flushRect();
  // A non-zero top byte asks for the colour without the pale grey fallback. Both paths mask that
  // byte off before GPI sees the value.
  if ((c.rgb >> 24) != 0) {
    _setColor(c);
    return;
  }
  mapAndSetColor(static_cast<LONG>(c.rgb & 0xFFFFFF), true);
}

void MDraw::_setColor(MColor c) {
  _flushRect();
  mapAndSetColor(static_cast<LONG>(c.rgb & 0xFFFFFF), false);
}

// The mix stays inverting until a grestore brings back the earlier one, so callers enclose it in
// gsave and grestore.
void MDraw::setInvertColor() {
  _flushRect();
  gpi->SetMix(hps, FM_INVERT);
}

// Can only narrow the clip region; a grestore is what widens it again.
void MDraw::clipRect(const MRect* r) {
  _flushRect();
  if (!r) return;
  RECTL rc;
  scaledRect(r, &rc);
  gpi->IntersectClipRectangle(hps, &rc);
}

void MDraw::clipExcludeRect(const MRect* r) {
  _flushRect();
  if (!r) return;
  RECTL rc;
  scaledRect(r, &rc);
  gpi->ExcludeClipRectangle(hps, &rc);
}

// ---- Fonts -------------------------------------------------------------------------------

void MDraw::refreshMetrics() {
  // The getters and the text layout read this stored copy, so it must be refreshed after every
  // change of font or character box.
  gpi->QueryFontMetrics(hps, sizeof(FONTMETRICS), &metrics);
}

// The character box is 16.16 fixed point in world units: 12 points at factor 1 is 786432. With
// flipY the height is negative, which keeps letters upright in a drawing whose y axis is turned.
void MDraw::setFontSize(float points, int flipY) {
  float w = points * 65536.0f * (scaling ? factor : 1.0f);
  float h = flipY ? -w : w;
  // An unchanged box is not sent again, except on a printer, where setFont makes a new font each
  // time.
  if (w == lastBoxW && h == lastBoxH && !printerDC) return;
  _flushRect();
  SIZEF box{toLong(w), toLong(h)};
  gpi->SetCharBox(hps, &box);
  lastBoxW = w;
  lastBoxH = h;
  refreshMetrics();
}

// Makes f the logical font id and selects it. The id must be free, apart from id 1 while it holds
// the constructor's font.
void MDraw::createFont(const MFont* f, LONG id, int flipY) {
  if (id == 1 && defaultFontInId1) {
    // The constructor's font still holds id 1: make room for the one asked for.
    gpi->DeleteSetId(hps, 1);
    defaultFontInId1 = false;
  }
  if (id == SCRATCH_FONT_ID) scratchFont = true;
  FATTRS fa{};
  fa.usRecordLength = sizeof(FATTRS);
  copyFace(fa.szFacename, f->face);
  fa.usCodePage = 850;
  fa.fsFontUse = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE;
  // A bitmap font is asked for by its plain face, with italic and bold as selection flags, and
  // needs the exact character size of an installed font made for this device resolution.
  if (f->bitmap) {
    fa.fsFontUse = FATTR_FONTUSE_NOMIX;
    if (f->isItalic()) fa.fsSelection |= FATTR_SEL_ITALIC;
    if (f->isBold()) fa.fsSelection |= FATTR_SEL_BOLD;
    MFont plain = *f;
    plain.makePlain(0);
    copyFace(fa.szFacename, plain.face);
    LONG caps[2] = {0, 0};
    gpi->DevQueryCaps(gpi->QueryDevice(hps), CAPS_HORIZONTAL_FONT_RES, 2, caps);
    LONG want = 0;
    // Asking for 0 fonts fetches none and returns how many there are, which sizes the buffer for
    // the second call. A negative result is an error and skips the search.
    LONG left = gpi->QueryFonts(hps, QF_PUBLIC, fa.szFacename, &want, sizeof(FONTMETRICS), nullptr);
    bool matched = false;
    if (left > 0 && left < 10000) {
      std::vector<FONTMETRICS> all(static_cast<size_t>(left));
      want = left;
      gpi->QueryFonts(hps, QF_PUBLIC, fa.szFacename, &want, sizeof(FONTMETRICS), all.data());
      for (LONG i = 0; i < want && i < left; ++i) {
        const FONTMETRICS& m = all[static_cast<size_t>(i)];
        // The nominal size is in tenths of a point, so size 10 looks for 100. If several fonts
        // match, the last one is used.
        if (m.sNominalPointSize == f->size * 10 && m.sXDeviceRes == caps[0] &&
            m.sYDeviceRes == caps[1]) {
          fa.lAveCharWidth = m.lAveCharWidth;
          fa.lMaxBaselineExt = m.lMaxBaselineExt;
          matched = true;
        }
      }
    }
    // No bitmap font fits, so the request is turned back into the outline font it would have been
    // without the bitmap flag.
    if (!matched) {
      fa.fsSelection = 0;
      std::memset(fa.szFacename, 0, sizeof fa.szFacename);
      copyFace(fa.szFacename, f->face);
      fa.fsFontUse = FATTR_FONTUSE_OUTLINE | FATTR_FONTUSE_TRANSFORMABLE;
    }
  }
  gpi->CreateLogFont(hps, nullptr, id, &fa);
  gpi->SetCharSet(hps, id);
  curFont = id;
  setFontSize(static_cast<float>(f->size), flipY);
  // setFontSize returns early when the box is unchanged, but the new font still has other metrics.
  refreshMetrics();
}

void MDraw::setFont(const MFont* f, int flipY) {
  if (!f) return;
  // Printer output keeps a single font under id 1 and replaces it at every call, bypassing the
  // cache.
  if (printerDC) {
    _flushRect();
    gpi->DeleteSetId(hps, 1);
    defaultFontInId1 = false;
    createFont(f, 1, flipY);
    return;
  }
  // -1 means the font has not been looked up yet; the number is read again after the services have
  // checked it.
  if (f->getCacheNum() == -1) services->checkFontCache(f);
  int num = f->getCacheNum();
  // Number 0 is left out because it names no cached font, and curFont 0 means that the current
  // font is unknown.
  if (num != 0 && curFont == num) {
    setFontSize(static_cast<float>(f->size), flipY);
    return;
  }
  _flushRect();
  if (curFont == SCRATCH_FONT_ID || scratchFont) {
    // The scratch id may still hold a font after grestore forgot the current id.
    gpi->DeleteSetId(hps, SCRATCH_FONT_ID);
    scratchFont = false;
    if (curFont == SCRATCH_FONT_ID) curFont = 0;
  }
  // A font made earlier under this number is just selected again. The constructor's font never
  // sets created[1], so number 1 goes on to createFont the first time.
  if (num >= 1 && num <= 253 && created[num]) {
    gpi->SetCharSet(hps, num);
    curFont = num;
    setFontSize(static_cast<float>(f->size), flipY);
    refreshMetrics();
    return;
  }
  // Fonts without a number from 1 to 253 share the scratch id, which is emptied above before each
  // new use.
  LONG id = SCRATCH_FONT_ID;
  if (num >= 1 && num <= 253) {
    id = num;
    created[num] = 1;
  }
  createFont(f, id, flipY);
}

float MDraw::getAscent() const {
  // Metrics are in world units; dividing by factor gives user units. The absolute value hides the
  // sign a flipped character box gives.
  return static_cast<float>(std::labs(metrics.lMaxAscender)) / factor;
}
float MDraw::getDescent() const {
  return static_cast<float>(std::labs(metrics.lMaxDescender)) / factor;
}
float MDraw::getFontHi() const {
  return static_cast<float>(std::labs(metrics.lMaxBaselineExt)) / factor;
}
float MDraw::getInternalLeading() const {
  return static_cast<float>(std::labs(metrics.lInternalLeading)) / factor;
}

// ---- Text --------------------------------------------------------------------------------

float MDraw::widthOf(const char* s, float* height, float* advance) {
  POINTL box[TXTBOX_COUNT] = {};
  LONG n = s ? static_cast<LONG>(std::strlen(s)) : 0;
  if (n > 0) gpi->QueryTextBox(hps, n, const_cast<PCH>(s), TXTBOX_COUNT, box);
  if (height) *height = static_cast<float>(box[TXTBOX_BOTTOMRIGHT].y - box[TXTBOX_TOPRIGHT].y) / factor;
  if (advance) *advance = static_cast<float>(box[TXTBOX_CONCAT].x - box[TXTBOX_BOTTOMLEFT].x) / factor;
  return static_cast<float>(box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x) / factor;
}

float MDraw::widthOf(const char* s, int n, float* height, float* overhang) {
  if (!s || n <= 0) {
    if (height) *height = 0;
    if (overhang) *overhang = 0;
    return 0;
  }
  if (n > TEXT_CHUNK) {
    // Longer texts are copied to get a terminated string for the other overload. Its width less
    // its advance equals the overhang computed below, and this path rounds the width to a whole
    // unit.
    std::string cut(s, strnlen(s, static_cast<size_t>(n)));
    float advance = 0;
    float w = widthOf(cut.c_str(), height, &advance);
    if (overhang) *overhang = w - advance;
    return std::round(w);
  }
  n = static_cast<int>(strnlen(s, static_cast<size_t>(n)));  // never past the text's end
  POINTL box[TXTBOX_COUNT] = {};
  gpi->QueryTextBox(hps, n, const_cast<PCH>(s), TXTBOX_COUNT, box);
  if (height) *height = static_cast<float>(box[TXTBOX_BOTTOMRIGHT].y - box[TXTBOX_TOPRIGHT].y) / factor;
  if (overhang) *overhang = static_cast<float>(box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_CONCAT].x) / factor;
  return static_cast<float>(box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x) / factor;
}

// The result stays in world units, so callers divide by factor before adding it to a user x.
LONG MDraw::advanceOf(const char* s, int n) {
  POINTL box[TXTBOX_COUNT] = {};
  gpi->QueryTextBox(hps, n, const_cast<PCH>(s), TXTBOX_COUNT, box);
  return box[TXTBOX_CONCAT].x - box[TXTBOX_BOTTOMLEFT].x;
}

void MDraw::showAt(const char* s, float x, float y) {
  if (!s) return;
  showAt(s, static_cast<int>(std::strlen(s)), x, y);
}

void MDraw::showAt(const char* s, int n, float x, float y) {
  if (!s || n <= 0) return;
  n = static_cast<int>(strnlen(s, static_cast<size_t>(n)));
  if (n == 0) return;
  // Older rectangles must be drawn beneath this text.
  if (!rects.empty()) _flushRect();
  // A flush draws all its texts on one baseline, so another y starts a new batch.
  if (!texts.empty() && (y != textY || static_cast<int>(texts.size()) >= TEXT_BATCH_MAX))
    _flushText();
  // The characters are copied, so the caller's buffer may change before the flush.
  texts.push_back(TextEntry{x, std::string(s, static_cast<size_t>(n)), n});
  textY = y;
}

// Draws the gathered characters with one distance for each and empties both buffers for the next
// chunk.
void MDraw::drawTextChunk(float x, LONG y, std::vector<char>& chars, std::vector<LONG>& incs) {
  if (chars.empty()) return;
  POINTL start{pt(x, 0).x, y};
  gpi->CharStringPosAt(hps, &start, nullptr, CHS_VECTOR, static_cast<LONG>(chars.size()),
                       chars.data(), incs.data());
  chars.clear();
  incs.clear();
}

// Joins the queued strings into as few GPI calls as possible, each with a vector of character
// distances that also bridges the gaps between strings. All of them share one font and colour,
// since changing either flushes first.
void MDraw::_flushText() {
  if (texts.empty()) return;
  LONG y = pt(0, textY).y;
  // Scratch buffers of the drawing, reused from flush to flush.
  std::vector<char>& chars = textChars;
  std::vector<LONG>& incs = textIncs;
  std::vector<POINTL>& pos = textPos;
  chars.clear();
  incs.clear();
  chars.reserve(CHS_MAXCHARS);
  incs.reserve(CHS_MAXCHARS);
  // GPI returns one position more than there are characters: the end of the last one.
  if (pos.size() < TEXT_CHUNK + 1) pos.resize(TEXT_CHUNK + 1);
  float chunkX = 0;
  LONG prevLastX = 0;  // world x of the previous string's last character in the chunk
  for (TextEntry& e : texts) {
    const char* s = e.text.data();
    int n = e.count;
    float x = e.x;
    while (n > TEXT_CHUNK) {
      // Longer texts go out in whole pieces at their own position first.
      drawTextChunk(chunkX, y, chars, incs);
      POINTL at{pt(x, 0).x, y};
      gpi->CharStringPosAt(hps, &at, nullptr, 0, TEXT_CHUNK, const_cast<PCH>(s), nullptr);
      x += static_cast<float>(advanceOf(s, TEXT_CHUNK)) / (scaling ? factor : 1.0f);
      s += TEXT_CHUNK;
      n -= TEXT_CHUNK;
    }
    if (!chars.empty() && static_cast<int>(chars.size()) + n > TEXT_CHUNK)
      drawTextChunk(chunkX, y, chars, incs);
    POINTL at{pt(x, 0).x, y};
    if (chars.empty()) {
      chunkX = x;
    } else {
      // The previous string's last increment reaches exactly this string's start.
      incs.back() = at.x - prevLastX;
    }
    gpi->QueryCharStringPosAt(hps, &at, 0, n, const_cast<PCH>(s), nullptr, pos.data());
    for (int i = 0; i < n; ++i) {
      chars.push_back(s[i]);
      incs.push_back(pos[static_cast<size_t>(i) + 1].x - pos[static_cast<size_t>(i)].x);
    }
    // n is at least 1 here: showAt queues no empty text, and the loop above always leaves a rest.
    prevLastX = pos[static_cast<size_t>(n) - 1].x;
  }
  drawTextChunk(chunkX, y, chars, incs);
  texts.clear();
}

void MDraw::showAt(const char* s, float x, float y, const MRect* clip) {
  if (!s) return;
  showAt(s, static_cast<int>(std::strlen(s)), x, y, clip);
}

// With a clip rectangle the text is drawn at once, in pieces of at most TEXT_CHUNK characters,
// each placed by the advance of the one before.
void MDraw::showAt(const char* s, int n, float x, float y, const MRect* clip) {
  if (!clip) {
    showAt(s, n, x, y);
    return;
  }
  _flushRect();
  if (!s || n <= 0) return;
  n = static_cast<int>(strnlen(s, static_cast<size_t>(n)));
  RECTL rc;
  scaledRect(clip, &rc);
  float right = clip->x + clip->width;
  while (n > 0) {
    int piece = std::min(n, static_cast<int>(TEXT_CHUNK));
    POINTL at = pt(x, y);
    gpi->CharStringPosAt(hps, &at, &rc, CHS_CLIP | CHS_LEAVEPOS, piece, const_cast<PCH>(s), nullptr);
    n -= piece;
    if (n == 0) break;
    x += static_cast<float>(advanceOf(s, piece)) / (scaling ? factor : 1.0f);
    s += piece;
    // The next piece would start beyond the clip rectangle, so nothing more can show.
    if (x > right) break;
  }
}

// Splits s into lines no wider than avail; each line is (start, end) with end exclusive.
void MDraw::spillLines(const char* s, float avail, std::vector<std::pair<int, int>>* lines) {
  int len = static_cast<int>(std::strlen(s));
  int p = 0;
  while (p < len) {
    // k stops at the first character that no longer fits. The width is measured from the start of
    // the line each time and must stay below avail, not equal it.
    int k = p;
    int blanks = 0;
    while (k < len && widthOf(s + p, k - p + 1, nullptr, nullptr) < avail) {
      if (s[k] == ' ') ++blanks;
      ++k;
    }
    int end;
    if (k >= len) {
      end = len;
    } else if (k == p) {
      // Not even one character fits; taking it anyway keeps the loop moving forward.
      end = p + 1;
    } else if (s[k] != ' ' && blanks > 0) {
      end = k;  // falls back to a split before the overflowing character
      // Goes back to the end of the last whole word. In "ab cd ef" with room for 7 characters, k
      // is 7 at the f; j stops at 5, so the lines are "ab cd" and "ef".
      for (int j = k - 1; j > p; --j)
        if (s[j - 1] != ' ' && s[j] == ' ') {
          end = j;
          break;
        }
    } else {
      // The overflowing character is a blank, or the line has no blank and the word itself is
      // split.
      end = k;
    }
    lines->emplace_back(p, end);
    // Blanks at the break belong to neither line, so the next line starts with a letter.
    p = end;
    while (p < len && s[p] == ' ') ++p;
  }
}

// Breaks s into lines and draws them in r, or, when lineCount is given, only counts them and draws
// nothing. Empty text, or less than 5 units of room after the margins, counts as 0 lines.
void MDraw::spillTextInto(const char* s, MRect* r, int hAlign, int vAlign, int underline,
                          float* lineCount, float spacing) {
  if (lineCount) *lineCount = 0;
  if (!s || !r) return;
  // Leaves room for the margins used below, 2 on the left and 4 on the right.
  float avail = r->width - 6;
  if (avail < 5 || *s == 0) return;
  std::vector<std::pair<int, int>> lines;
  spillLines(s, avail, &lines);
  if (lineCount) {
    *lineCount = static_cast<float>(lines.size());
    return;
  }
  float lineHeight = getFontHi() * spacing;
  float ascent = getAscent() * spacing;
  int n = static_cast<int>(lines.size());
  for (int i = 0; i < n; ++i) {
    const char* text = s + lines[static_cast<size_t>(i)].first;
    int count = lines[static_cast<size_t>(i)].second - lines[static_cast<size_t>(i)].first;
    float lineWidth = widthOf(text, count, nullptr, nullptr);
    float x = 0;
    if (hAlign == 1)
      x = r->x + 2;
    else if (hAlign == 2)
      x = r->x + r->width - lineWidth - 4;
    else if (hAlign == 3)
      x = r->x + (r->width - lineWidth) / 2;
    // These are baselines, and y grows from line to line. With three lines of height 10 in a
    // rectangle 100 high, the centred case puts them at r->y + ascent + 40, 50 and 60, since n / 2
    // is the integer 1.
    float y;
    if (vAlign == 1)
      y = r->y + ascent + static_cast<float>(i) * lineHeight;
    else if (vAlign == 0)
      y = r->y + r->height - 3 - static_cast<float>(n - i - 1) * lineHeight;
    else
      y = r->y + ascent + r->height / 2 - static_cast<float>(n / 2 - i) * lineHeight;
    showAt(text, count, x, y, r);
    // The underline waits in the rectangle queue and is drawn by the next flush.
    if (underline) rectFill(x, y, lineWidth, static_cast<float>(underline));
  }
}

// ---- Bitmaps -----------------------------------------------------------------------------

void MDraw::drawBitmap(MBitmapImage* img, const MRect* src, const MRect* dst) {
  _flushRect();
  if (!img || !src || !dst) return;
  HBITMAP bm = img->getBitmap();
  if (!bm) return;
  HPS ips = img->getHPS();
  // A bitmap selected in a DC cannot be a blit's source bitmap: lend it out for the call.
  gpi->SetBitmap(ips, img->getSavedBitmap());
  // The target corners are world coordinates and take the factor; the source corners count pels of
  // the bitmap and do not.
  POINTL p[4] = {pt(dst->x, dst->y), pt(dst->x + dst->width, dst->y + dst->height),
                 {toLong(src->x), toLong(src->y)},
                 {toLong(static_cast<double>(src->x) + src->width),
                  toLong(static_cast<double>(src->y) + src->height)}};
  gpi->WCBitBlt(hps, bm, 4, p, ROP_SRCCOPY, BBO_IGNORE);
  // Puts the bitmap back, so that the image's own space can be drawn on again.
  gpi->SetBitmap(ips, bm);
}

void MDraw::drawBitmap(MBitmapImage* img, const MRect* dst, int sx, int sy) {
  _flushRect();
  if (!img || !dst || !img->getBitmap()) return;
  // GpiBitBlt takes its target in device coordinates, so the factor is not applied to dst. Three
  // points mean a copy without stretching.
  POINTL p[3] = {{toLong(dst->x), toLong(dst->y)},
                 {toLong(static_cast<double>(dst->x) + dst->width),
                  toLong(static_cast<double>(dst->y) + dst->height)},
                 pt(static_cast<float>(sx), static_cast<float>(sy))};
  if (sx == 0 && sy == 0 && p[0].y < -1) p[0].y = 0;
  gpi->BitBlt(hps, img->getHPS(), 3, p, ROP_SRCCOPY, BBO_IGNORE);
}
