// Presentation spaces: creation, device geometry, drawing state, transforms, colours, mixes,
// patterns, clipping and regions.
#include <cmath>
#include <cstring>

#include "GpiInternal.h"
#include "pm/internal/surface.h"

namespace vorn::gpi {

namespace {
// Each thread keeps its own last error. setError overwrites it, so a later failure replaces an
// earlier one, and GpiQueryLastError reads and clears it without taking the family lock.
thread_local ERRORID tlsError = 0;

// Entries are 0xRRGGBB, indexed by logical colour number. resetState and LCOL_RESET copy this
// table with a literal length of 16, so its size and those two places have to change together.
const LONG kDefaultTable[16] = {0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF,
                                0xFFFF00, 0x000000, 0x808080, 0x000080, 0x800000, 0x800080,
                                0x008000, 0x008080, 0x808000, 0xCCCCCC};
// Exclusive upper bound for a table index, so 0 to 255 can be set. It also limits how far
// createLogColorTable can grow the table.
constexpr size_t kMaxColorIndex = 256;
}  // namespace

// One mutex covers the handle tables and the objects behind them. It is not recursive: code
// already running under LOCK must use the impl functions or helpers, since calling a public Gpi
// function that locks would deadlock.
std::mutex& familyLock() {
  static std::mutex m;
  return m;
}
void setError(ERRORID e) { tlsError = e; }

// The tables are function-local statics, so they come into being on first use whatever the order
// in which other static objects are built.
HandleTable<Ps, Kind::Ps>& psTable() {
  static HandleTable<Ps, Kind::Ps> t;
  return t;
}
HandleTable<Dc, Kind::Dc>& dcTable() {
  static HandleTable<Dc, Kind::Dc> t;
  return t;
}
HandleTable<Bitmap, Kind::Bitmap>& bitmapTable() {
  static HandleTable<Bitmap, Kind::Bitmap> t;
  return t;
}
HandleTable<Region, Kind::Region>& regionTable() {
  static HandleTable<Region, Kind::Region> t;
  return t;
}

// The pointer belongs to the table and is to be used only while the family lock is held. A failed
// lookup has already set the error, so callers just return their own failure value.
Ps* getPs(HPS h) {
  Ps* p = psTable().get(h);
  if (!p) setError(PMERR_INV_HPS);
  return p;
}
Bitmap* getBitmap(HBITMAP h) {
  Bitmap* b = bitmapTable().get(h);
  if (!b) setError(PMERR_INV_HBITMAP);
  return b;
}
Region* getRegion(HRGN h) {
  Region* r = regionTable().get(h);
  if (!r) setError(PMERR_INV_HRGN);
  return r;
}
Dc* getDc(HDC h) {
  Dc* d = dcTable().get(h);
  if (!d) setError(PMERR_INV_HDC);
  return d;
}

// ---- State copies ------------------------------------------------------------------------
PsState::PsState(const PsState& o)
    : pos(o.pos), color(o.color), backColor(o.backColor), mix(o.mix), backMix(o.backMix),
      pattern(o.pattern), lineWidthGeom(o.lineWidthGeom), lineJoin(o.lineJoin),
      lineEnd(o.lineEnd), lineType(o.lineType), matrix(o.matrix), arc(o.arc),
      marker(o.marker), markerBox(o.markerBox), charBox(o.charBox), charBoxSet(o.charBoxSet),
      charSet(o.charSet),
      rgbMode(o.rgbMode), colorTable(o.colorTable),
      clip(o.clip ? cairo_region_copy(o.clip) : nullptr) {}
// The copy constructor and this operator both list the fields by hand. A new PsState field must go
// into both, or GpiSavePS and GpiRestorePS will lose it without any error.
PsState& PsState::operator=(const PsState& o) {
  if (this == &o) return *this;
  // Each state owns its clip region, so the region is copied instead of shared. Otherwise a later
  // clip change would alter the saved states, and two destructors would free the same region.
  cairo_region_t* c = o.clip ? cairo_region_copy(o.clip) : nullptr;
  if (clip) cairo_region_destroy(clip);
  pos = o.pos;
  color = o.color;
  backColor = o.backColor;
  mix = o.mix;
  backMix = o.backMix;
  pattern = o.pattern;
  lineWidthGeom = o.lineWidthGeom;
  lineJoin = o.lineJoin;
  lineEnd = o.lineEnd;
  lineType = o.lineType;
  matrix = o.matrix;
  arc = o.arc;
  marker = o.marker;
  markerBox = o.markerBox;
  charBox = o.charBox;
  charBoxSet = o.charBoxSet;
  charSet = o.charSet;
  rgbMode = o.rgbMode;
  colorTable = o.colorTable;
  clip = c;
  return *this;
}
PsState::~PsState() {
  if (clip) cairo_region_destroy(clip);
}

// The associated Dc is not touched here. Whoever removes a Ps must first clear the back pointer
// dc->ps, as GpiDestroyPS does, or the Dc would point at freed memory.
Ps::~Ps() {
  if (solid) cairo_pattern_destroy(solid);
  if (cr) cairo_destroy(cr);
  if (visible) cairo_region_destroy(visible);
  if (hostSurface) cairo_surface_destroy(hostSurface);
}

Dc::~Dc() {
  if (doc) cairo_surface_destroy(doc);
  if (rec) destroyRecorder(rec);
  if (host) cairo_surface_destroy(host);
  if (visible) cairo_region_destroy(visible);
}

// ---- Regions -----------------------------------------------------------------------------
cairo_region_t* regionFromRects(const RECTL* r, LONG n) {
  // The caller owns the returned region. With n of 0 it is empty, and r is then not read.
  cairo_region_t* g = cairo_region_create();
  for (LONG i = 0; i < n; ++i) {
    // Corners may come in either order. {10, 20, 4, 5} becomes x 4 to 10 and y 5 to 20, a
    // rectangle 6 wide and 15 high; one without width or height is skipped.
    LONG x0 = std::min(r[i].xLeft, r[i].xRight), x1 = std::max(r[i].xLeft, r[i].xRight);
    LONG y0 = std::min(r[i].yBottom, r[i].yTop), y1 = std::max(r[i].yBottom, r[i].yTop);
    if (x1 <= x0 || y1 <= y0) continue;
    cairo_rectangle_int_t c{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(g, &c);
  }
  return g;
}

LONG regionComplexity(const cairo_region_t* r) {
  // cairo keeps a region as non-overlapping rectangles, so the count describes the shape and not
  // how it was built: two abutting rectangles of equal height count as one, while an L shape needs
  // at least two and is complex.
  int n = cairo_region_num_rectangles(r);
  return n == 0 ? RGN_NULL : n == 1 ? RGN_RECT : RGN_COMPLEX;
}

// ---- Device geometry ---------------------------------------------------------------------
Device deviceOf(const Ps* ps) {
  // Looks for a target in order: the PS's own host surface, the surface of a Surface DC, then the
  // other DC types. A null d.surf means there is nothing to draw on, though the sizes may still be
  // filled in for queries and clipping.
  Device d;
  cairo_surface_t* host = ps->hostSurface;
  const RECTL* win = &ps->window;
  if (!host && ps->dc && ps->dc->type == DcType::Surface) {
    host = ps->dc->host;
    win = &ps->dc->window;
  }
  if (host) {
    d.surf = host;
    // ox and oy place the window's lower left corner in the host image, counted upwards. d.height
    // is the height of the whole image, needed to turn y over for cairo, while heightPels is the
    // height of the window alone.
    d.ox = win->xLeft;
    d.oy = win->yBottom;
    d.height = cairo_image_surface_get_height(host);
    d.width = win->xRight - win->xLeft;
    d.heightPels = win->yTop - win->yBottom;
    return d;
  }
  Dc* dc = ps->dc;
  if (!dc) return d;
  switch (dc->type) {
    case DcType::Memory:
      if (dc->bitmap) {
        d.surf = dc->bitmap->surf;
        d.height = dc->bitmap->cy;
        d.width = dc->bitmap->cx;
        d.heightPels = dc->bitmap->cy;
      }
      break;
    case DcType::Printer:
    case DcType::Info: {
      // Paper sizes are in points of 1/72 inch. A width of 612 at 300 dpi gives 612 * 300 / 72 =
      // 2550 pels.
      d.width = static_cast<LONG>(std::lround(dc->paperW * dc->dpi / 72.0));
      d.heightPels = static_cast<LONG>(std::lround(dc->paperH * dc->dpi / 72.0));
      d.height = d.heightPels;
      // The printer surface is measured in points while drawing is done in pels, so prepare scales
      // by this factor: 0.24 at 300 dpi.
      d.pelScale = 72.0 / dc->dpi;
      d.raster = false;
      // A printer has a surface only between the start and end of a document, and an Info DC has
      // none. Both still report their size, so layout can be computed before printing.
      if (dc->type == DcType::Printer && dc->inDoc) d.surf = dc->doc;
      break;
    }
    case DcType::Metafile:
      // A metafile has no real device, so a large fixed extent stands in for its bounds and keeps
      // the device rectangle from cutting off ordinary clip results.
      d.width = 0x7FFF;
      d.heightPels = 0x7FFF;
      break;
    case DcType::Surface: break;  // not on a surface at the moment
  }
  return d;
}

// Only printer and Info DCs carry a resolution of their own. Everything else, including a PS
// without a device, counts as 96 dpi.
LONG deviceDpi(const Ps* ps) {
  if (ps->dc && (ps->dc->type == DcType::Printer || ps->dc->type == DcType::Info))
    return ps->dc->dpi;
  return 96;
}

// Pels per page unit, from the number of units in an inch. At 96 dpi, 1440 twips make 96 pels, so
// one pel is 15 twips. PU_PELS and PU_ARBITRARY take the default of one to one.
double unitsToPels(const Ps* ps) {
  double dpi = deviceDpi(ps);
  switch (ps->units) {
    case PU_TWIPS: return dpi / 1440.0;
    case PU_LOMETRIC: return dpi / 254.0;
    case PU_HIMETRIC: return dpi / 2540.0;
    case PU_LOENGLISH: return dpi / 100.0;
    case PU_HIENGLISH: return dpi / 1000.0;
    default: return 1.0;
  }
}

// Points are row vectors. The four factors are 16.16 fixed point, but lM31 and lM32 are whole page
// units, added before the scale to pels. With fxM11 = 131072 (2.0), lM31 = 10 and PU_PELS, x = 5
// gives 20. The inputs are passed by value, so GpiConvert may name the same variables as outputs.
void worldToDevice(const Ps* ps, double x, double y, double* dx, double* dy) {
  const MATRIXLF& m = ps->st.matrix;
  double u = unitsToPels(ps);
  double px = x * (m.fxM11 / 65536.0) + y * (m.fxM21 / 65536.0) + m.lM31;
  double py = x * (m.fxM12 / 65536.0) + y * (m.fxM22 / 65536.0) + m.lM32;
  *dx = px * u;
  *dy = py * u;
}

// Undoes worldToDevice in reverse order: divide by the unit scale, take off the translation, then
// apply the inverse of the 2 x 2 part.
void deviceToWorld(const Ps* ps, double dx, double dy, double* x, double* y) {
  const MATRIXLF& m = ps->st.matrix;
  double u = unitsToPels(ps);
  double a = m.fxM11 / 65536.0, b = m.fxM12 / 65536.0, c = m.fxM21 / 65536.0,
         d = m.fxM22 / 65536.0;
  double det = a * d - b * c;
  double px = dx / u - m.lM31, py = dy / u - m.lM32;
  // A matrix that flattens the plane to a line or point has no inverse. The origin is returned
  // instead of dividing by zero, and no error is set.
  if (det == 0) {
    *x = *y = 0;
    return;
  }
  *x = (px * d - py * c) / det;
  *y = (py * a - px * b) / det;
}

// All four corners are transformed because rotation or shear can make any of them the outermost.
// The result is the upright bounding box: a quarter turn to the left takes (0,0)-(10,5) to x from
// -5 to 0 and y from 0 to 10.
cairo_rectangle_int_t worldRectToDevice(const Ps* ps, const RECTL& r) {
  double xs[4], ys[4];
  worldToDevice(ps, r.xLeft, r.yBottom, &xs[0], &ys[0]);
  worldToDevice(ps, r.xRight, r.yTop, &xs[1], &ys[1]);
  worldToDevice(ps, r.xLeft, r.yTop, &xs[2], &ys[2]);
  worldToDevice(ps, r.xRight, r.yBottom, &xs[3], &ys[3]);
  // The clamp keeps the later subtractions inside int. Each edge is rounded on its own and the
  // size taken as a difference, so rectangles that share an edge in world space still share it in
  // pels.
  auto cl = [](double v) { return static_cast<int>(std::lround(std::max(-1e7, std::min(1e7, v)))); };
  int l = cl(std::min({xs[0], xs[1], xs[2], xs[3]})), rr = cl(std::max({xs[0], xs[1], xs[2], xs[3]}));
  int b = cl(std::min({ys[0], ys[1], ys[2], ys[3]})), t = cl(std::max({ys[0], ys[1], ys[2], ys[3]}));
  return {l, b, rr - l, t - b};
}

// The transform without its translation, for directions and sizes, which must not move when the
// origin does.
void worldLinear(const Ps* ps, double m4[4]) {
  const MATRIXLF& m = ps->st.matrix;
  double u = unitsToPels(ps);
  m4[0] = m.fxM11 / 65536.0 * u;  // x -> X
  m4[1] = m.fxM12 / 65536.0 * u;  // x -> Y
  m4[2] = m.fxM21 / 65536.0 * u;  // y -> X
  m4[3] = m.fxM22 / 65536.0 * u;  // y -> Y
}

bool recording(const Ps* ps) { return ps->dc && ps->dc->type == DcType::Metafile && ps->dc->rec; }

void markChanged(Ps* ps) {
  if (ps->dc && ps->dc->type == DcType::Printer) ps->dc->pageDirty = true;
}

// Intersects each limit on drawing into a new region, in device pels counted from the PS's lower
// left corner with y upwards. The caller must destroy it.
cairo_region_t* effectiveClip(const Ps* ps) {
  Device d = deviceOf(ps);
  cairo_rectangle_int_t all{0, 0, d.width, d.heightPels};
  cairo_region_t* r = cairo_region_create_rectangle(&all);
  if (d.surf && cairo_surface_get_type(d.surf) == CAIRO_SURFACE_TYPE_IMAGE) {
    // Never past the image itself, whatever rectangle the PS was given on it.
    int sw = cairo_image_surface_get_width(d.surf), sh = cairo_image_surface_get_height(d.surf);
    // Expresses the whole image in the PS's coordinates. For a 640 x 480 image and a window whose
    // corner is at (100, 50), x is -100 and y is 480 - 50 - 480 = -50.
    cairo_rectangle_int_t img{static_cast<int>(-d.ox), static_cast<int>(d.height - d.oy - sh), sw, sh};
    cairo_region_intersect_rectangle(r, &img);
  }
  if (ps->visible) cairo_region_intersect(r, ps->visible);
  if (ps->dc && ps->dc->type == DcType::Surface && ps->dc->visible)
    cairo_region_intersect(r, ps->dc->visible);
  if (ps->st.clip) cairo_region_intersect(r, ps->st.clip);
  return r;
}

// Drawing code calls this first. It gives the PS's cached context, which stays owned by the Ps, or
// null when there is no surface, which GpiPaintRegion treats as success with nothing drawn.
cairo_t* prepare(Ps* ps) {
  Device d = deviceOf(ps);
  if (!d.surf) return nullptr;
  // The context holds a reference to its surface, so the old surface cannot be freed and its
  // address reused while the context exists. That is what makes comparing the two pointers enough.
  if (!ps->cr || ps->crTarget != d.surf) {
    if (ps->cr) cairo_destroy(ps->cr);
    ps->cr = cairo_create(d.surf);
    ps->crTarget = d.surf;
    // A new context starts with cairo's default matrix, antialiasing and clip, so the setup below
    // must run again.
    ps->clipDirty = true;
  }
  cairo_t* cr = ps->cr;
  if (ps->clipDirty) {
    // The matrix (pels to user units) and the shape antialiasing are set here only; code
    // that changes either for a moment puts it back, so that cairo keeps its cached state.
    cairo_identity_matrix(cr);
    cairo_scale(cr, d.pelScale, d.pelScale);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // cairo_clip can only narrow the present clip. Without this reset a clip that was widened or
    // removed would keep its old limits.
    cairo_reset_clip(cr);
    cairo_region_t* r = effectiveClip(ps);
    int n = cairo_region_num_rectangles(r);
    // A clip that is the whole image is left out: cairo draws faster without one.
    bool whole = false;
    if (n == 1 && cairo_surface_get_type(d.surf) == CAIRO_SURFACE_TYPE_IMAGE) {
      cairo_rectangle_int_t c;
      cairo_region_get_rectangle(r, 0, &c);
      double x, y;
      // cairo rectangles start at the upper left corner and grow downwards, while device
      // rectangles start at the bottom. The top edge c.y + c.height is therefore the one
      // converted.
      toCairo(d, c.x, c.y + c.height, &x, &y);
      whole = x == 0 && y == 0 && c.width == cairo_image_surface_get_width(d.surf) &&
              c.height == cairo_image_surface_get_height(d.surf);
    }
    for (int i = 0; i < n && !whole; ++i) {
      cairo_rectangle_int_t c;
      cairo_region_get_rectangle(r, i, &c);
      double x, y;
      toCairo(d, c.x, c.y + c.height, &x, &y);
      cairo_rectangle(cr, x, y, c.width, c.height);
    }
    // When nothing is left to draw in, a rectangle of no size makes the clip empty, so that
    // drawing has no effect.
    if (n == 0) cairo_rectangle(cr, 0, 0, 0, 0);
    // cairo_clip also clears the current path, so the rectangles added above do not leak into the
    // next fill.
    if (!whole) cairo_clip(cr);
    cairo_region_destroy(r);
    ps->clipDirty = false;
  }
  return cr;
}

// Resolves a colour attribute to 0xRRGGBB at the time of drawing. The background flag decides what
// CLR_DEFAULT stands for, and whether CLR_BACKGROUND means white in RGB mode.
uint32_t colorRgb(const Ps* ps, LONG c, bool background) {
  if (c == CLR_DEFAULT) c = background ? CLR_BACKGROUND : CLR_NEUTRAL;
  switch (c) {
    case CLR_WHITE:
    case CLR_TRUE: return 0xFFFFFF;
    case CLR_BLACK:
    case CLR_FALSE: return 0;
    default: break;
  }
  if (ps->st.rgbMode) {
    // In RGB mode a value is its own colour, so CLR_BACKGROUND would be read as a plain colour
    // number. It is singled out only when a background is asked for.
    if (c == CLR_BACKGROUND && background) return 0xFFFFFF;
    return static_cast<uint32_t>(c) & 0xFFFFFF;
  }
  // An index chosen earlier can lie outside the table later: set colour 100 in a table of 256,
  // then reset the table to 16 entries. Such an index, like an unhandled negative value, gives
  // black.
  if (c >= 0 && static_cast<size_t>(c) < ps->st.colorTable.size())
    return static_cast<uint32_t>(ps->st.colorTable[c]) & 0xFFFFFF;
  return 0;
}

bool mixInverts(const Ps* ps) { return ps->st.mix == FM_INVERT; }

namespace {
bool patternBit(LONG pat, LONG x, LONG y) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // The halftone is a checkerboard. Masking with & also works for negative coordinates, so the
  // pattern runs on without a break across the origin.
  if (pat == PATSYM_HALFTONE) return ((x + y) & 1) == 0;
  if (pat >= PATSYM_DENSE1 && pat <= PATSYM_DENSE8) {
    // The matrix holds 0 to 15 once each, so exactly level pels of every 16 are set. A pattern
    // value of 3 gives 16 - 6 + 1 = 11, and each higher value sets two pels fewer.
    int level = 16 - 2 * static_cast<int>(pat) + 1;
    return bayer[y & 3][x & 3] < level;
  }
  return true;
}
}  // namespace

// Tells whether a device pel takes the foreground colour. The result repeats every 4 pels both
// ways, which setSource relies on for its 4 x 4 tile; a pattern with a longer period would need a
// larger tile there.
bool vornPatternBit(const Ps* ps, LONG x, LONG y) {
  LONG p = ps->st.pattern;
  if (p == PATSYM_DEFAULT || p == PATSYM_SOLID) return true;
  if (p == PATSYM_NOSHADE || p == PATSYM_BLANK) return false;
  return patternBit(p, x, y);
}

// Sets both operator and source on a context that came from prepare. With area false the pattern
// is ignored and the plain colour is used.
void setSource(Ps* ps, cairo_t* cr, bool area) {
  bool inv = mixInverts(ps);
  LONG mix = ps->st.mix;
  // The difference with white inverts the target: a channel of 0x30 becomes 0xFF - 0x30 = 0xCF,
  // and drawing the same shape again brings 0x30 back. This is why the inverting mix ignores the
  // current colour and uses 0xFFFFFF.
  cairo_set_operator(cr, inv                    ? CAIRO_OPERATOR_DIFFERENCE
                         : mix == FM_LEAVEALONE ? CAIRO_OPERATOR_DEST
                                                : CAIRO_OPERATOR_OVER);
  uint32_t rgb = inv ? 0xFFFFFF : colorRgb(ps, ps->st.color, false);
  double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0,
         b = (rgb & 0xFF) / 255.0;
  LONG p = ps->st.pattern;
  if (!area || p == PATSYM_DEFAULT || p == PATSYM_SOLID) {
    // The solid pattern is kept between calls and rebuilt only when the colour changes.
    if (!ps->solid || ps->solidRgb != rgb) {
      if (ps->solid) cairo_pattern_destroy(ps->solid);
      ps->solid = cairo_pattern_create_rgb(r, g, b);
      ps->solidRgb = rgb;
    }
    cairo_set_source(cr, ps->solid);
    return;
  }
  // A 4 x 4 tile aligned to the PS's device pels.
  bool back = ps->st.backMix == BM_OVERPAINT && !inv;
  // Background pels are painted only for BM_OVERPAINT, and not while inverting. Otherwise the gaps
  // of the pattern stay transparent and show the target.
  uint32_t brgb = colorRgb(ps, ps->st.backColor, true);
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  cairo_surface_flush(tile);
  unsigned char* data = cairo_image_surface_get_data(tile);
  int stride = cairo_image_surface_get_stride(tile);
  for (int ty = 0; ty < 4; ++ty) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + ty * stride);
    for (int tx = 0; tx < 4; ++tx) {
      // Tile pel (tx, ty) in cairo space is device pel (tx, 3 - ty) modulo 4 once aligned.
      bool on = vornPatternBit(ps, tx, 3 - ty);
      // ARGB32 pels are premultiplied by alpha. Only full or zero alpha occurs here, so the colour
      // can be stored unchanged and a gap is simply 0.
      row[tx] = on ? (0xFF000000u | rgb) : back ? (0xFF000000u | brgb) : 0u;
    }
  }
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
  Device d = deviceOf(ps);
  // Cairo pel (cx, cy) is device pel (cx - ox, height - oy - 1 - cy); the tile row ty holds
  // device row 3 - ty, so align cairo row cy with tile row (cy - (height - oy - 1) + 3) & 3.
  double shiftY = std::fmod(d.height - d.oy - 4.0, 4.0);
  // As an example for y, with height 480 and oy 50 the shift is 426 mod 4 = 2. Cairo row 2 then
  // uses tile row 0, which holds device row 3, and its device row is 480 - 50 - 1 - 2 = 427, also
  // 3 modulo 4.
  double shiftX = std::fmod(d.ox, 4.0);
  cairo_matrix_t m;
  // A cairo pattern matrix maps from user space to the pattern, not the other way round, hence the
  // negative shifts.
  cairo_matrix_init_translate(&m, -shiftX, -shiftY);
  cairo_pattern_set_matrix(pat, &m);
  cairo_set_source(cr, pat);
  // The context keeps its own reference to the pattern, and the pattern to the tile, so both local
  // references can be dropped here.
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(tile);
}

// Used for new spaces and for GpiResetPS. Emptying the saved stack makes ids from earlier
// GpiSavePS calls invalid, and an open or finished path is dropped.
void resetState(Ps* ps) {
  ps->st = PsState();
  ps->st.colorTable.assign(kDefaultTable, kDefaultTable + 16);
  ps->saved.clear();
  ps->inPath = ps->pathReady = false;
  ps->path.clear();
  ps->clipDirty = true;
}

// ---- Implementation of the state calls ----------------------------------------------------
namespace impl {

namespace {
bool validColor(const Ps* ps, LONG c) {
  // The negative values from CLR_FALSE up to -1 are the special colours and are valid in both
  // modes. Other values must be a 24-bit colour or an index inside the present table.
  if (c >= CLR_FALSE && c < 0) return true;
  if (ps->st.rgbMode) return c >= 0 && c <= 0xFFFFFF;
  return c >= 0 && static_cast<size_t>(c) < ps->st.colorTable.size();
}
// Records a call whose only argument is one number. It does nothing unless the PS is on a metafile
// DC with a recorder.
void rec1(Ps* ps, uint16_t op, LONG v) {
  if (!recording(ps)) return;
  Out o;
  o.i32(v);
  record(ps, op, o.b);
}
}  // namespace

// The setters here share one order: check, record, store. A rejected value therefore reaches
// neither the metafile nor the state. The colour is stored as given and resolved when drawing, so
// a later change of the colour table also changes what it paints.
BOOL setColor(Ps* ps, LONG c) {
  if (!validColor(ps, c)) return setError(PMERR_INV_COLOR_ATTR), FALSE;
  rec1(ps, OpSetColor, c);
  ps->st.color = c;
  return TRUE;
}
BOOL setBackColor(Ps* ps, LONG c) {
  if (!validColor(ps, c)) return setError(PMERR_INV_COLOR_ATTR), FALSE;
  rec1(ps, OpSetBackColor, c);
  ps->st.backColor = c;
  return TRUE;
}
BOOL setMix(Ps* ps, LONG m) {
  if (m != FM_DEFAULT && m != FM_OVERPAINT && m != FM_LEAVEALONE && m != FM_INVERT)
    return setError(PMERR_INV_MIX_ATTR), FALSE;
  rec1(ps, OpSetMix, m);
  ps->st.mix = m;
  return TRUE;
}
BOOL setBackMix(Ps* ps, LONG m) {
  if (m != BM_DEFAULT && m != BM_OVERPAINT && m != BM_LEAVEALONE)
    return setError(PMERR_INV_MIX_ATTR), FALSE;
  rec1(ps, OpSetBackMix, m);
  ps->st.backMix = m;
  return TRUE;
}
BOOL setPattern(Ps* ps, LONG p) {
  // The valid pattern numbers are not one continuous range, so the separate symbols are tested one
  // by one.
  bool ok = (p >= PATSYM_DEFAULT && p <= PATSYM_DENSE8) || p == PATSYM_NOSHADE ||
            p == PATSYM_SOLID || p == PATSYM_HALFTONE || p == PATSYM_BLANK;
  if (!ok) return setError(PMERR_INV_PATTERN_ATTR), FALSE;
  rec1(ps, OpSetPattern, p);
  ps->st.pattern = p;
  return TRUE;
}
BOOL setLineWidthGeom(Ps* ps, LONG w) {
  if (w < 0) return setError(PMERR_INV_LINE_WIDTH_ATTR), FALSE;
  rec1(ps, OpSetLineWidthGeom, w);
  ps->st.lineWidthGeom = w;
  return TRUE;
}
BOOL setLineJoin(Ps* ps, LONG j) {
  if (j < LINEJOIN_DEFAULT || j > LINEJOIN_MITRE) return setError(PMERR_INV_PARAMETER), FALSE;
  rec1(ps, OpSetLineJoin, j);
  ps->st.lineJoin = j;
  return TRUE;
}
BOOL setLineEnd(Ps* ps, LONG e) {
  if (e < LINEEND_DEFAULT || e > LINEEND_ROUND) return setError(PMERR_INV_PARAMETER), FALSE;
  rec1(ps, OpSetLineEnd, e);
  ps->st.lineEnd = e;
  return TRUE;
}
BOOL setLineType(Ps* ps, LONG t) {
  if (t < LINETYPE_DEFAULT || t > LINETYPE_ALTERNATE) return setError(PMERR_INV_PARAMETER), FALSE;
  rec1(ps, OpSetLineType, t);
  ps->st.lineType = t;
  return TRUE;
}

BOOL setModelTransform(Ps* ps, const MATRIXLF& m, LONG opts) {
  // The third column must be 0, 0, 1, as the transform is affine. lM33 is a whole number, so 1 is
  // expected there and 65536 is refused.
  if (m.lM13 != 0 || m.lM23 != 0 || m.lM33 != 1) return setError(PMERR_INV_PARAMETER), FALSE;
  if (opts != TRANSFORM_REPLACE && opts != TRANSFORM_ADD && opts != TRANSFORM_PREEMPT)
    return setError(PMERR_INV_TRANSFORM_TYPE), FALSE;
  if (recording(ps)) {
    Out o;
    o.i32(opts);
    o.bytes(&m, 0);
    // Only the six free elements are recorded, since the check above fixes the other three. The
    // matrix is stored as passed together with its option, not the combined product.
    for (LONG v : {m.fxM11, m.fxM12, m.fxM21, m.fxM22, m.lM31, m.lM32}) o.i32(v);
    record(ps, OpSetModelTransform, o.b);
  }
  if (opts == TRANSFORM_REPLACE) {
    ps->st.matrix = m;
    return TRUE;
  }
  // Products in double precision, rounded to the nearest FIXED / whole unit.
  auto mul = [](const MATRIXLF& a, const MATRIXLF& b) {  // a applies first
    double a11 = a.fxM11 / 65536.0, a12 = a.fxM12 / 65536.0, a21 = a.fxM21 / 65536.0,
           a22 = a.fxM22 / 65536.0;
    double b11 = b.fxM11 / 65536.0, b12 = b.fxM12 / 65536.0, b21 = b.fxM21 / 65536.0,
           b22 = b.fxM22 / 65536.0;
    MATRIXLF r{};
    r.fxM11 = static_cast<FIXED>(std::lround((a11 * b11 + a12 * b21) * 65536.0));
    r.fxM12 = static_cast<FIXED>(std::lround((a11 * b12 + a12 * b22) * 65536.0));
    r.fxM21 = static_cast<FIXED>(std::lround((a21 * b11 + a22 * b21) * 65536.0));
    r.fxM22 = static_cast<FIXED>(std::lround((a21 * b12 + a22 * b22) * 65536.0));
    r.lM31 = static_cast<LONG>(std::lround(a.lM31 * b11 + a.lM32 * b21 + b.lM31));
    r.lM32 = static_cast<LONG>(std::lround(a.lM31 * b12 + a.lM32 * b22 + b.lM32));
    r.lM33 = 1;
    return r;
  };
  // ADD applies the new matrix after the present one, PREEMPT before it. With a present scale of 2
  // and a new shift of 10, x = 5 becomes 5 * 2 + 10 = 20 under ADD, but (5 + 10) * 2 = 30 under
  // PREEMPT.
  ps->st.matrix = opts == TRANSFORM_ADD ? mul(ps->st.matrix, m) : mul(m, ps->st.matrix);
  return TRUE;
}

// All checks come before recording and before any change, so a failing call leaves the table and
// the mode as they were. LCOLF_INDRGB data comes in pairs of index and colour, which is why count
// must be even.
BOOL createLogColorTable(Ps* ps, ULONG opts, LONG fmt, LONG start, LONG count, const LONG* t) {
  if (fmt < LCOLF_DEFAULT || fmt > LCOLF_RGB || count < 0 || (count > 0 && !t) ||
      (fmt == LCOLF_INDRGB && (count & 1)))
    return setError(PMERR_INV_PARAMETER), FALSE;
  if (fmt == LCOLF_CONSECRGB &&
      (start < 0 || static_cast<size_t>(start) + static_cast<size_t>(count) > kMaxColorIndex))
    return setError(PMERR_INV_PARAMETER), FALSE;
  if (fmt == LCOLF_INDRGB)
    for (LONG i = 0; i < count; i += 2)
      if (t[i] < 0 || static_cast<size_t>(t[i]) >= kMaxColorIndex)
        return setError(PMERR_INV_PARAMETER), FALSE;
  if (recording(ps)) {
    Out o;
    o.u32(opts);
    o.i32(fmt);
    o.i32(start);
    o.i32(count);
    for (LONG i = 0; i < count; ++i) o.i32(t[i]);
    record(ps, OpCreateLogColorTable, o.b);
  }
  // The reset runs before the new entries are applied, so one call can restore the defaults and
  // then override some of them.
  if (opts & LCOL_RESET) {
    ps->st.rgbMode = false;
    ps->st.colorTable.assign(kDefaultTable, kDefaultTable + 16);
  }
  if (fmt == LCOLF_RGB) {
    // The table is kept in RGB mode and is used again once a call with another format turns the
    // mode off.
    ps->st.rgbMode = true;
    return TRUE;
  }
  ps->st.rgbMode = false;
  if (fmt == LCOLF_CONSECRGB) {
    // The table grows when needed and new entries start out black. A start of 20 with a count of 4
    // on 16 entries gives 24, leaving 16 to 19 black.
    if (ps->st.colorTable.size() < static_cast<size_t>(start + count))
      ps->st.colorTable.resize(start + count, 0);
    for (LONG i = 0; i < count; ++i) ps->st.colorTable[start + i] = t[i] & 0xFFFFFF;
  } else if (fmt == LCOLF_INDRGB) {
    for (LONG i = 0; i < count; i += 2) {
      if (ps->st.colorTable.size() <= static_cast<size_t>(t[i]))
        ps->st.colorTable.resize(t[i] + 1, 0);
      ps->st.colorTable[t[i]] = t[i + 1] & 0xFFFFFF;
    }
  }
  return TRUE;
}

// Returns the depth after the push as the id, so the first save gives 1. Saving is refused inside
// an open path, and the limit on the depth keeps the stack from growing without end.
LONG savePS(Ps* ps) {
  if (ps->inPath) return setError(PMERR_INV_IN_PATH), GPI_ERROR;
  if (ps->saved.size() >= 10000) return setError(PMERR_INSUFFICIENT_MEMORY), GPI_ERROR;
  if (recording(ps)) record(ps, OpSavePS, {});
  ps->saved.push_back(ps->st);
  return static_cast<LONG>(ps->saved.size());
}

BOOL restorePS(Ps* ps, LONG id) {
  LONG depth = static_cast<LONG>(ps->saved.size());
  // A positive id names a level, a negative one counts back from the top. At depth 3, -1 gives
  // level 3 and -3 gives level 1; 0, -4 and 4 are refused.
  LONG target = id > 0 ? id : depth + id + 1;  // level to pop back to (its saved state)
  if (id == 0 || target < 1 || target > depth) return setError(PMERR_INV_PARAMETER), FALSE;
  if (recording(ps)) rec1(ps, OpRestorePS, id);
  ps->st = ps->saved[target - 1];
  // The restored level is removed too, along with those above it, so the same id cannot be
  // restored twice without a new save.
  ps->saved.resize(target - 1);
  // The clip may differ in the restored state, so prepare has to rebuild it. The fonts are
  // selected again for the same reason: the whole state was replaced.
  ps->clipDirty = true;
  selectFontsAfterReset(ps);
  return TRUE;
}

namespace {
cairo_rectangle_int_t deviceRect(const Ps* ps, const RECTL& r) { return worldRectToDevice(ps, r); }
LONG clipResult(Ps* ps) {
  // Callers get the complexity of everything that limits drawing, so a simple clip rectangle can
  // still report RGN_COMPLEX when the window is partly covered.
  cairo_region_t* r = effectiveClip(ps);
  LONG c = regionComplexity(r);
  cairo_region_destroy(r);
  return c;
}
void recRect(Ps* ps, uint16_t op, const RECTL& r) {
  if (!recording(ps)) return;
  Out o;
  o.i32(r.xLeft);
  o.i32(r.yBottom);
  o.i32(r.xRight);
  o.i32(r.yTop);
  record(ps, op, o.b);
}
}  // namespace

// The clip is kept in device pels, so later changes of the matrix do not move it, and under
// rotation the bounding box is used. The rectangle is recorded in world coordinates, before the
// transform.
LONG intersectClip(Ps* ps, const RECTL& r) {
  recRect(ps, OpIntersectClip, r);
  cairo_rectangle_int_t d = deviceRect(ps, r);
  // No clip region means no limit, so the first rectangle becomes the clip itself.
  if (!ps->st.clip) {
    ps->st.clip = cairo_region_create_rectangle(&d);
  } else {
    cairo_region_intersect_rectangle(ps->st.clip, &d);
  }
  ps->clipDirty = true;
  return clipResult(ps);
}

LONG excludeClip(Ps* ps, const RECTL& r) {
  recRect(ps, OpExcludeClip, r);
  cairo_rectangle_int_t d = deviceRect(ps, r);
  // Something must exist to subtract from, so an unlimited clip is first turned into the full
  // device rectangle.
  if (!ps->st.clip) {
    Device dv = deviceOf(ps);
    cairo_rectangle_int_t all{0, 0, dv.width, dv.heightPels};
    ps->st.clip = cairo_region_create_rectangle(&all);
  }
  cairo_region_subtract_rectangle(ps->st.clip, &d);
  ps->clipDirty = true;
  return clipResult(ps);
}

}  // namespace impl
}  // namespace vorn::gpi

using namespace vorn::gpi;

#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

ERRORID GpiQueryLastError(void) {
  ERRORID e = 0;
  // The swap leaves 0 behind, so a second query without a new failure returns 0.
  std::swap(e, vorn::gpi::tlsError);
  return e;
}

// ---- Presentation spaces -----------------------------------------------------------------
HPS GpiCreatePS(HAB, HDC hdc, PSIZEL psizl, ULONG opts) {
  LOCK;
  Dc* dc = nullptr;
  if (hdc != NULLHANDLE) {
    dc = getDc(hdc);
    if (!dc) return NULLHANDLE;
  }
  // An hdc passed without GPIA_ASSOC is checked but not attached. With the flag, a DC can serve
  // one PS at a time, and one in use gives PMERR_PS_BUSY.
  bool assoc = (opts & GPIA_ASSOC) != 0;
  if (assoc && !dc) return setError(PMERR_INV_HDC), NULLHANDLE;
  if (assoc && dc->ps) return setError(PMERR_PS_BUSY), NULLHANDLE;
  // The page units are a bit field within the options. Leaving them at zero selects pels.
  LONG units = opts & 0xFC;
  if (units == 0) units = PU_PELS;
  if (units != PU_ARBITRARY && units != PU_PELS && units != PU_LOMETRIC && units != PU_HIMETRIC &&
      units != PU_LOENGLISH && units != PU_HIENGLISH && units != PU_TWIPS)
    return setError(PMERR_INV_PARAMETER), NULLHANDLE;
  auto ps = std::make_unique<Ps>();
  ps->options = opts;
  ps->units = units;
  if (psizl) ps->pageSize = *psizl;
  ps->dc = assoc ? dc : nullptr;
  resetState(ps.get());
  // The table takes ownership at add, so the raw pointer is kept for the link from the DC. The
  // link is made only after add succeeds, so a failure leaves the DC free for another PS.
  Ps* raw = ps.get();
  HPS h = psTable().add(std::move(ps));
  if (!h) return setError(PMERR_INSUFFICIENT_MEMORY), NULLHANDLE;
  if (assoc) dc->ps = raw;
  return h;
}

BOOL GpiDestroyPS(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (ps->hostSurface) return setError(PMERR_INV_HPS), FALSE;  // window PS: released by its owner
  // Unlinks the DC first, so that it can be associated again and does not keep a pointer to a
  // freed Ps.
  if (ps->dc) ps->dc->ps = nullptr;
  fontsOnPsDestroy(ps);
  // The region handed out by GpiQueryClipRegion belongs to the PS. GpiDestroyRegion refuses it, so
  // it has to be removed here.
  if (ps->clipHandle) regionTable().remove(ps->clipHandle->handle);
  psTable().remove(hps);
  return TRUE;
}

BOOL GpiAssociate(HPS hps, HDC hdc) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps || ps->hostSurface) return ps ? (setError(PMERR_INV_HPS), FALSE) : FALSE;
  // A null hdc detaches the device. A PS must be detached this way before it can take another DC,
  // as the busy check below shows.
  if (hdc == NULLHANDLE) {
    if (ps->dc) ps->dc->ps = nullptr;
    ps->dc = nullptr;
    ps->clipDirty = true;
    return TRUE;
  }
  Dc* dc = getDc(hdc);
  if (!dc) return FALSE;
  if (ps->dc || dc->ps) return setError(PMERR_PS_BUSY), FALSE;
  ps->dc = dc;
  dc->ps = ps;
  ps->clipDirty = true;
  return TRUE;
}

HDC GpiQueryDevice(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return HDC_ERROR;
  return ps->dc ? ps->dc->handle : NULLHANDLE;
}

ULONG GpiQueryPS(HPS hps, PSIZEL psizl) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps || !psizl) return ps ? (setError(PMERR_INV_PARAMETER), GPI_ERROR) : GPI_ERROR;
  // Without a page size positive both ways, the device size in page units is given. At 96 dpi in
  // PU_LOMETRIC, 960 pels become 960 / (96 / 254) = 2540.
  if (ps->pageSize.cx > 0 && ps->pageSize.cy > 0) {
    *psizl = ps->pageSize;
  } else {
    Device d = deviceOf(ps);
    double u = unitsToPels(ps);
    psizl->cx = static_cast<LONG>(std::lround(d.width / u));
    psizl->cy = static_cast<LONG>(std::lround(d.heightPels / u));
  }
  return ps->options;
}

BOOL GpiResetPS(HPS hps, ULONG opts) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  // At least one of these bits must be set, but which one makes no difference: each leads to the
  // same full reset.
  if (!(opts & (GRES_ATTRS | GRES_SEGMENTS | GRES_ALL))) return setError(PMERR_INV_PARAMETER), FALSE;
  resetState(ps);
  selectFontsAfterReset(ps);
  return TRUE;
}

LONG GpiSavePS(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::savePS(ps) : GPI_ERROR;
}

BOOL GpiRestorePS(HPS hps, LONG id) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::restorePS(ps, id) : FALSE;
}

// ---- Transforms --------------------------------------------------------------------------
BOOL GpiSetModelTransformMatrix(HPS hps, LONG n, PMATRIXLF m, LONG opts) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (n < 0 || n > 9 || (n > 0 && !m)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  // Elements the caller leaves out keep their identity values, where 65536 is 1.0 and the last
  // element is a plain 1. With n = 2 only fxM11 and fxM12 are taken from m, and n = 0 gives the
  // identity.
  MATRIXLF full{65536, 0, 0, 0, 65536, 0, 0, 0, 1};
  if (n > 0) std::memcpy(&full, m, sizeof(LONG) * n);
  return impl::setModelTransform(ps, full, opts);
}

BOOL GpiQueryModelTransformMatrix(HPS hps, LONG n, PMATRIXLF m) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (n < 0 || n > 9 || (n > 0 && !m)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  std::memcpy(m, &ps->st.matrix, sizeof(LONG) * n);
  return TRUE;
}

BOOL GpiConvert(HPS hps, LONG src, LONG dst, LONG n, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (n < 0 || (n > 0 && !p)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  // Stages: world (= model: there are no segment transforms), page, device.
  auto stage = [](LONG s) {
    // World and model space are stage 0, both page spaces stage 1 and device space stage 2. An
    // unknown code gives -1, which is refused before any point is changed.
    return s == CVTC_WORLD || s == CVTC_MODEL ? 0 : s == CVTC_PAGE || s == CVTC_DEFAULTPAGE ? 1 : s == CVTC_DEVICE ? 2 : -1;
  };
  int from = stage(src), to = stage(dst);
  if (from < 0 || to < 0) return setError(PMERR_INV_PARAMETER), FALSE;
  double u = unitsToPels(ps);
  for (LONG i = 0; i < n; ++i) {
    double x = p[i].x, y = p[i].y;
    // Up to device first, then down to the target stage.
    if (from == 0) worldToDevice(ps, x, y, &x, &y);
    // A point already in device space skips both steps up. Going from page to world, for instance,
    // multiplies by u here, and deviceToWorld then undoes the units and the matrix.
    if (from == 1) x *= u, y *= u;
    if (to == 0) deviceToWorld(ps, x, y, &x, &y);
    if (to == 1) x /= u, y /= u;
    // The clamp keeps the result inside a 32-bit LONG. Points are converted in place and rounded
    // to whole units, so a conversion there and back may not give the exact start.
    auto R = [](double v) { return static_cast<LONG>(std::lround(std::max(-2e9, std::min(2e9, v)))); };
    p[i].x = R(x);
    p[i].y = R(y);
  }
  return TRUE;
}

// ---- Colour and attributes ---------------------------------------------------------------
BOOL GpiCreateLogColorTable(HPS hps, ULONG opts, LONG fmt, LONG start, LONG count, PLONG t) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::createLogColorTable(ps, opts, fmt, start, count, t) : FALSE;
}

LONG GpiQueryColorIndex(HPS hps, ULONG, LONG rgb) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  if (rgb < 0 || rgb > 0xFFFFFF) return setError(PMERR_INV_COLOR_ATTR), GPI_ALTERROR;
  // In RGB mode the colour is its own index. Otherwise the first exact match wins, so of two equal
  // entries the lower index is returned; there is no search for the nearest colour.
  if (ps->st.rgbMode) return rgb;
  for (size_t i = 0; i < ps->st.colorTable.size(); ++i)
    if (ps->st.colorTable[i] == rgb) return static_cast<LONG>(i);
  return GPI_ALTERROR;
}

LONG GpiQueryRGBColor(HPS hps, ULONG, LONG c) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  // The same rule as validColor, so whatever the colour setters accept can be queried. Special
  // values are resolved as foreground colours.
  if (!(c >= CLR_FALSE && c < 0) &&
      !(ps->st.rgbMode ? (c >= 0 && c <= 0xFFFFFF)
                       : (c >= 0 && static_cast<size_t>(c) < ps->st.colorTable.size())))
    return setError(PMERR_INV_COLOR_ATTR), GPI_ALTERROR;
  return static_cast<LONG>(colorRgb(ps, c, false));
}

#define SETTER(Name, fn)            \
  BOOL Name(HPS hps, LONG v) {      \
    LOCK;                           \
    Ps* ps = getPs(hps);            \
    return ps ? impl::fn(ps, v) : FALSE; \
  }
// Returns the attribute as it was set, so a default constant comes back as that constant and not
// as the value it stands for. A bad handle gives GPI_ALTERROR.
#define GETTER(Name, field)              \
  LONG Name(HPS hps) {                   \
    LOCK;                                \
    Ps* ps = getPs(hps);                 \
    return ps ? ps->st.field : GPI_ALTERROR; \
  }
SETTER(GpiSetColor, setColor)
SETTER(GpiSetBackColor, setBackColor)
SETTER(GpiSetMix, setMix)
SETTER(GpiSetBackMix, setBackMix)
SETTER(GpiSetPattern, setPattern)
SETTER(GpiSetLineWidthGeom, setLineWidthGeom)
SETTER(GpiSetLineJoin, setLineJoin)
SETTER(GpiSetLineEnd, setLineEnd)
SETTER(GpiSetLineType, setLineType)
GETTER(GpiQueryColor, color)
GETTER(GpiQueryBackColor, backColor)
GETTER(GpiQueryMix, mix)
GETTER(GpiQueryBackMix, backMix)
GETTER(GpiQueryPattern, pattern)
GETTER(GpiQueryLineWidthGeom, lineWidthGeom)
GETTER(GpiQueryLineJoin, lineJoin)
GETTER(GpiQueryLineEnd, lineEnd)
GETTER(GpiQueryLineType, lineType)

// ---- Regions -----------------------------------------------------------------------------
HRGN GpiCreateRegion(HPS hps, LONG n, PRECTL r) {
  LOCK;
  // The hps is only checked for being valid. The region is not tied to it and can be used with
  // other spaces.
  if (!getPs(hps)) return NULLHANDLE;
  if (n < 0 || (n > 0 && !r)) return setError(PMERR_INV_LENGTH_OR_COUNT), NULLHANDLE;
  auto g = std::make_unique<Region>();
  cairo_region_destroy(g->rgn);
  g->rgn = regionFromRects(r, n);
  HRGN h = regionTable().add(std::move(g));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

BOOL GpiDestroyRegion(HPS hps, HRGN h) {
  LOCK;
  if (!getPs(hps)) return FALSE;
  Region* g = getRegion(h);
  if (!g) return FALSE;
  // A region owned by a PS holds a copy of its clip and is refreshed by GpiQueryClipRegion, so
  // callers may read it but not change or destroy it.
  if (g->ownedByPs) return setError(PMERR_REGION_IS_CLIP_RGN), FALSE;
  regionTable().remove(h);
  return TRUE;
}

BOOL GpiSetRegion(HPS hps, HRGN h, LONG n, PRECTL r) {
  LOCK;
  if (!getPs(hps)) return FALSE;
  Region* g = getRegion(h);
  if (!g) return FALSE;
  if (g->ownedByPs) return setError(PMERR_REGION_IS_CLIP_RGN), FALSE;
  if (n < 0 || (n > 0 && !r)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  cairo_region_destroy(g->rgn);
  g->rgn = regionFromRects(r, n);
  return TRUE;
}

LONG GpiCombineRegion(HPS hps, HRGN dst, HRGN s1, HRGN s2, LONG mode) {
  LOCK;
  if (!getPs(hps)) return RGN_ERROR;
  Region* d = getRegion(dst);
  Region* a = getRegion(s1);
  if (!d || !a) return RGN_ERROR;
  if (d->ownedByPs) return setError(PMERR_REGION_IS_CLIP_RGN), RGN_ERROR;
  Region* b = nullptr;
  // s2 is not looked up for CRGN_COPY, so it may be null or stale in that mode.
  if (mode != CRGN_COPY) {
    b = getRegion(s2);
    if (!b) return RGN_ERROR;
  }
  // The result is built in a copy and replaces the target only at the end. The target may
  // therefore also be one of the sources, and an unknown mode leaves it unchanged.
  cairo_region_t* res = cairo_region_copy(a->rgn);
  switch (mode) {
    case CRGN_OR: cairo_region_union(res, b->rgn); break;
    case CRGN_AND: cairo_region_intersect(res, b->rgn); break;
    case CRGN_XOR: cairo_region_xor(res, b->rgn); break;
    case CRGN_DIFF: cairo_region_subtract(res, b->rgn); break;
    case CRGN_COPY: break;
    default:
      cairo_region_destroy(res);
      return setError(PMERR_INV_PARAMETER), RGN_ERROR;
  }
  cairo_region_destroy(d->rgn);
  d->rgn = res;
  return regionComplexity(res);
}

LONG GpiQueryRegionBox(HPS hps, HRGN h, PRECTL box) {
  LOCK;
  if (!getPs(hps)) return RGN_ERROR;
  Region* g = getRegion(h);
  if (!g) return RGN_ERROR;
  if (!box) return setError(PMERR_INV_PARAMETER), RGN_ERROR;
  cairo_rectangle_int_t e;
  cairo_region_get_extents(g->rgn, &e);
  *box = {e.x, e.y, e.x + e.width, e.y + e.height};
  return regionComplexity(g->rgn);
}

BOOL GpiQueryRegionRects(HPS hps, HRGN h, PRECTL bound, PRGNRECT ctl, PRECTL out) {
  LOCK;
  if (!getPs(hps)) return FALSE;
  Region* g = getRegion(h);
  if (!g) return FALSE;
  // ircStart counts from 1, so 0 is refused; it would wrap round when 1 is subtracted below.
  if (!ctl || ctl->ircStart < 1) return setError(PMERR_INV_PARAMETER), FALSE;
  int total = cairo_region_num_rectangles(g->rgn);
  // cairo keeps rectangles sorted by y then x, i.e. bottom to top in PM orientation.
  std::vector<RECTL> rects(total);
  for (int i = 0; i < total; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(g->rgn, i, &c);
    rects[i] = {c.x, c.y, c.x + c.width, c.y + c.height};
  }
  bool topDown = ctl->ulDirection == RECTDIR_LFRT_TOPBOT || ctl->ulDirection == RECTDIR_RTLF_TOPBOT;
  bool rightLeft = ctl->ulDirection == RECTDIR_RTLF_TOPBOT || ctl->ulDirection == RECTDIR_RTLF_BOTTOP;
  // Sorts by row first and then within the row, each in the direction asked for. Rectangles of one
  // row share the same yBottom in a cairo region, which is what makes the comparison by x take
  // effect.
  std::stable_sort(rects.begin(), rects.end(), [&](const RECTL& a, const RECTL& b) {
    if (a.yBottom != b.yBottom) return topDown ? a.yBottom > b.yBottom : a.yBottom < b.yBottom;
    return rightLeft ? a.xLeft > b.xLeft : a.xLeft < b.xLeft;
  });
  if (bound) {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(g->rgn, &e);
    *bound = {e.x, e.y, e.x + e.width, e.y + e.height};
  }
  // Without an output array the call only reports how many rectangles there are, so that the
  // caller can allocate enough.
  if (!out) {
    ctl->crcReturned = static_cast<ULONG>(total);
    return TRUE;
  }
  ULONG n = 0;
  // Allows reading in portions: with 5 rectangles, ircStart 3 and crc 2, the third and fourth are
  // returned and crcReturned is 2. A start past the end returns 0.
  for (ULONG i = ctl->ircStart - 1; i < static_cast<ULONG>(total) && n < ctl->crc; ++i)
    out[n++] = rects[i];
  ctl->crcReturned = n;
  return TRUE;
}

LONG GpiPaintRegion(HPS hps, HRGN h) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  Region* g = getRegion(h);
  if (!g) return GPI_ERROR;
  cairo_t* cr = prepare(ps);
  if (!cr) return GPI_OK;
  Device d = deviceOf(ps);
  setSource(ps, cr, true);
  int n = cairo_region_num_rectangles(g->rgn);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(g->rgn, i, &c);
    double x, y;
    // Region rectangles are already in device pels, so the model transform and page units are not
    // applied, only the turn to cairo's downward y.
    toCairo(d, c.x, c.y + c.height, &x, &y);
    cairo_rectangle(cr, x, y, c.width, c.height);
  }
  // The rectangles are filled as one path in a single operation, with the pattern and mix from
  // setSource.
  cairo_fill(cr);
  markChanged(ps);
  return GPI_OK;
}

LONG GpiIntersectClipRectangle(HPS hps, PRECTL r) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return RGN_ERROR;
  if (!r) return setError(PMERR_INV_PARAMETER), RGN_ERROR;
  return impl::intersectClip(ps, *r);
}

LONG GpiExcludeClipRectangle(HPS hps, PRECTL r) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return RGN_ERROR;
  if (!r) return setError(PMERR_INV_PARAMETER), RGN_ERROR;
  return impl::excludeClip(ps, *r);
}

LONG GpiSetClipRegion(HPS hps, HRGN h, PHRGN old) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return RGN_ERROR;
  Region* g = nullptr;
  if (h != NULLHANDLE) {
    g = getRegion(h);
    if (!g) return RGN_ERROR;
  }
  if (old) *old = NULLHANDLE;
  if (ps->st.clip) cairo_region_destroy(ps->st.clip);
  // The clip is a copy, so changing or destroying the region afterwards does not affect it. A null
  // handle removes the clip. The previous clip is freed, and old receives NULLHANDLE.
  ps->st.clip = g ? cairo_region_copy(g->rgn) : nullptr;
  ps->clipDirty = true;
  cairo_region_t* e = effectiveClip(ps);
  LONG c = regionComplexity(e);
  cairo_region_destroy(e);
  return c;
}

HRGN GpiQueryClipRegion(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return HRGN_ERROR;
  if (!ps->st.clip) return NULLHANDLE;
  // One region handle per PS is made at the first query and reused. It is a snapshot: later clip
  // changes show in it only after another call here.
  if (!ps->clipHandle) {
    auto g = std::make_unique<Region>();
    // Marks the region so that the calls which change or destroy regions refuse it; its lifetime
    // follows the PS.
    g->ownedByPs = true;
    Region* raw = g.get();
    if (!regionTable().add(std::move(g))) return setError(PMERR_INSUFFICIENT_MEMORY), HRGN_ERROR;
    ps->clipHandle = raw;
  }
  cairo_region_destroy(ps->clipHandle->rgn);
  ps->clipHandle->rgn = cairo_region_copy(ps->st.clip);
  return ps->clipHandle->handle;
}

LONG GpiQueryClipBox(HPS hps, PRECTL box) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return RGN_ERROR;
  if (!box) return setError(PMERR_INV_PARAMETER), RGN_ERROR;
  cairo_region_t* e = effectiveClip(ps);
  cairo_rectangle_int_t c;
  cairo_region_get_extents(e, &c);
  *box = {c.x, c.y, c.x + c.width, c.y + c.height};
  LONG r = regionComplexity(e);
  cairo_region_destroy(e);
  return r;
}

// ---- Window presentation spaces ----------------------------------------------------------
namespace {
// Pels of a host image are read back and written as 32-bit words (blits, GpiQueryPel), so
// only images of four bytes a pel are taken.
bool hostImage(cairo_surface_t* s) {
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  cairo_format_t f = cairo_image_surface_get_format(s);
  return f == CAIRO_FORMAT_RGB24 || f == CAIRO_FORMAT_ARGB32;
}
}  // namespace

HPS vornGpiCreateSurfacePS(cairo_surface_t* surface, const RECTL* window, const RECTL* clip,
                           ULONG count) {
  LOCK;
  if (!surface || !window || !hostImage(surface) || (count > 0 && !clip))
    return setError(PMERR_INV_PARAMETER), NULLHANDLE;
  auto ps = std::make_unique<Ps>();
  ps->options = PU_PELS | GPIT_MICRO;
  ps->units = PU_PELS;
  // Takes its own reference, so the image stays alive until the Ps is destroyed even if the caller
  // releases it.
  ps->hostSurface = cairo_surface_reference(surface);
  ps->window = *window;
  // Clip rectangles count from the window's lower left corner, not the image's. A count of 0 means
  // the whole window is visible, so a fully covered window needs an empty rectangle instead.
  RECTL all{0, 0, window->xRight - window->xLeft, window->yTop - window->yBottom};
  ps->visible = count ? regionFromRects(clip, static_cast<LONG>(count)) : regionFromRects(&all, 1);
  resetState(ps.get());
  HPS h = psTable().add(std::move(ps));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

BOOL vornGpiDestroySurfacePS(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!ps->hostSurface) return setError(PMERR_INV_HPS), FALSE;
  // Finishes pending drawing before the PS goes, so that the owner can read the pels of the image
  // directly.
  if (ps->cr) cairo_surface_flush(ps->hostSurface);
  fontsOnPsDestroy(ps);
  if (ps->clipHandle) regionTable().remove(ps->clipHandle->handle);
  psTable().remove(hps);
  return TRUE;
}

// ---- Window device contexts ----------------------------------------------------------------
namespace {
bool setSurfaceDc(Dc* dc, cairo_surface_t* surface, const RECTL* window, const RECTL* clip, ULONG count) {
  // All checks come before the first change, so a refused update leaves the DC as it was. A null
  // surface is allowed and leaves the DC without a target until the next update.
  if (!window || (count > 0 && !clip) || (surface && !hostImage(surface))) return false;
  // The new surface is referenced before the old one is released. They may be the same, and the
  // reverse order could free it in between.
  if (surface) cairo_surface_reference(surface);
  if (dc->host) cairo_surface_destroy(dc->host);
  dc->host = surface;
  dc->window = *window;
  RECTL all{0, 0, window->xRight - window->xLeft, window->yTop - window->yBottom};
  if (dc->visible) cairo_region_destroy(dc->visible);
  dc->visible = count ? regionFromRects(clip, static_cast<LONG>(count)) : regionFromRects(&all, 1);
  if (dc->ps) {
    // The cached context would keep the old surface alive until the next drawing call, so it is
    // dropped at once. clipDirty is set even without a context, because the window or visible
    // region may have changed.
    if (dc->ps->cr) {
      cairo_destroy(dc->ps->cr);
      dc->ps->cr = nullptr;
      dc->ps->crTarget = nullptr;
    }
    dc->ps->clipDirty = true;
  }
  return true;
}
}  // namespace

HDC vornGpiCreateSurfaceDC(cairo_surface_t* surface, const RECTL* window, const RECTL* clip, ULONG count) {
  LOCK;
  auto dc = std::make_unique<Dc>();
  dc->type = DcType::Surface;
  if (!setSurfaceDc(dc.get(), surface, window, clip, count)) return setError(PMERR_INV_PARAMETER), NULLHANDLE;
  HDC h = dcTable().add(std::move(dc));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

BOOL vornGpiUpdateSurfaceDC(HDC hdc, cairo_surface_t* surface, const RECTL* window, const RECTL* clip,
                            ULONG count) {
  LOCK;
  Dc* dc = getDc(hdc);
  if (!dc) return FALSE;
  if (dc->type != DcType::Surface) return setError(PMERR_INV_DC_TYPE), FALSE;
  // The flush has to come before setSurfaceDc, which may release the old surface and drop the
  // context that drew on it.
  if (dc->ps && dc->ps->cr && dc->host) cairo_surface_flush(dc->host);
  if (!setSurfaceDc(dc, surface, window, clip, count)) return setError(PMERR_INV_PARAMETER), FALSE;
  return TRUE;
}
