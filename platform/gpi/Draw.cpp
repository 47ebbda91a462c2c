// Lines, areas, boxes, arcs, markers and paths.
//
// Pel conventions: a point names a device pel; cosmetic lines run through pel centres and
// include both ends; inclusive areas (boxes, default polygons, filled paths and arcs) cover
// their boundary pels; exclusive polygons (POLYGON_EXCL) have their vertices on pel corners,
// so that (x, y) .. (x + w, y + h) covers exactly w x h pels.
#include <cmath>

#include "GpiInternal.h"

namespace vorn::gpi {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Device coordinates with fractions. Rounding to a pel is left to the drawing step, because it
// differs between centres and corners.
struct DPt {
  double x, y;
};

// Figures to fill: a run of point lists that belong to the caller.
struct Figs {
  const std::vector<DPt>* first;
  size_t count;
  Figs(const std::vector<std::vector<DPt>>& all) : first(all.data()), count(all.size()) {}
  Figs(const std::vector<DPt>& one) : first(&one), count(1) {}
  Figs(const std::vector<DPt>* f, size_t n) : first(f), count(n) {}
  const std::vector<DPt>* begin() const { return first; }
  const std::vector<DPt>* end() const { return first + count; }
  bool empty() const { return count == 0; }
};

DPt dev(const Ps* ps, double x, double y) {
  DPt p;
  worldToDevice(ps, x, y, &p.x, &p.y);
  return p;
}

// Pel centre of a device point, in cairo coordinates.
void centre(const Device& d, DPt p, double* cx, double* cy) {
  // Rounds to the nearest pel and then steps to its middle: 10.4 becomes pel 10 and centre 10.5. A
  // one-wide stroke through that centre covers exactly 10 to 11 instead of smearing over two pels.
  toCairo(d, std::floor(p.x + 0.5) + 0.5, std::floor(p.y + 0.5) + 0.5, cx, cy);
}

// Each array alternates drawn and skipped lengths. An unlisted type clears the dash, which gives a
// solid line.
void dashFor(cairo_t* cr, LONG type) {
  static const double dot[] = {1, 2}, shortDash[] = {4, 3}, dashDot[] = {6, 2, 1, 2},
                      dblDot[] = {1, 2, 1, 4}, longDash[] = {9, 3},
                      dashDblDot[] = {6, 2, 1, 2, 1, 2}, alt[] = {1, 1};
  switch (type) {
    case LINETYPE_DOT: cairo_set_dash(cr, dot, 2, 0); break;
    case LINETYPE_SHORTDASH: cairo_set_dash(cr, shortDash, 2, 0); break;
    case LINETYPE_DASHDOT: cairo_set_dash(cr, dashDot, 4, 0); break;
    case LINETYPE_DOUBLEDOT: cairo_set_dash(cr, dblDot, 4, 0); break;
    case LINETYPE_LONGDASH: cairo_set_dash(cr, longDash, 2, 0); break;
    case LINETYPE_DASHDOUBLEDOT: cairo_set_dash(cr, dashDblDot, 6, 0); break;
    case LINETYPE_ALTERNATE: cairo_set_dash(cr, alt, 2, 0); break;
    default: cairo_set_dash(cr, nullptr, 0, 0); break;
  }
}

// One-pel line through the points (device coordinates).
void cosmetic(Ps* ps, const std::vector<DPt>& pts, bool closed) {
  // Invisible lines stop here, before anything is prepared or marked as changed. Callers that must
  // paint regardless, such as setPel, switch the line type first.
  if (pts.empty() || ps->st.lineType == LINETYPE_INVISIBLE) return;
  cairo_t* cr = prepare(ps);
  if (!cr) return;
  Device d = deviceOf(ps);
  setSource(ps, cr, false);
  // If every point rounds to the same pel, that pel is filled as a square. A path of a single
  // point has no segment, so a stroke would leave setPel without a result.
  bool single = true;
  for (const DPt& p : pts)
    if (std::floor(p.x + 0.5) != std::floor(pts[0].x + 0.5) ||
        std::floor(p.y + 0.5) != std::floor(pts[0].y + 0.5))
      single = false;
  if (single) {
    double x, y;
    centre(d, pts[0], &x, &y);
    // Steps back from the centre to the corner: centre 10.5 gives the square from 10 to 11.
    cairo_rectangle(cr, x - 0.5, y - 0.5, 1, 1);
    cairo_fill(cr);
    markChanged(ps);
    return;
  }
  for (size_t i = 0; i < pts.size(); ++i) {
    double x, y;
    centre(d, pts[i], &x, &y);
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  if (closed) cairo_close_path(cr);
  cairo_set_line_width(cr, 1.0);
  // Square caps add half a pel at each end, so a line from pel 10 to pel 12 runs from 10 to 13 and
  // includes both end pels.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  dashFor(cr, ps->st.lineType);
  cairo_stroke(cr);
  // The context is shared with later drawing. fillArea strokes its edges without setting a dash,
  // so one left here would break up those edges.
  cairo_set_dash(cr, nullptr, 0, 0);
  markChanged(ps);
}

// Adds each figure as a closed subpath without painting it. With corners set, vertices round to
// pel corners, otherwise to pel centres; fillArea picks the one that suits its boundary rule.
void addFigures(cairo_t* cr, const Device& d, Figs figs,
                bool corners) {
  for (const auto& f : figs) {
    for (size_t i = 0; i < f.size(); ++i) {
      double x, y;
      if (corners)
        toCairo(d, std::floor(f[i].x + 0.5), std::floor(f[i].y + 0.5), &x, &y);
      else
        centre(d, f[i], &x, &y);
      if (i == 0)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
    }
    if (!f.empty()) cairo_close_path(cr);
  }
}

// Patterns that leave the interior untouched. Callers test this before preparing a context.
bool fillsNothing(const Ps* ps) {
  return ps->st.pattern == PATSYM_NOSHADE || ps->st.pattern == PATSYM_BLANK;
}

// Fills closed figures.  Inclusive: the pels on the boundary belong to the area.  Under an
// inverting mix the area is formed first as one mask so that no pel is inverted twice.
void fillArea(Ps* ps, Figs figs, bool winding, bool inclusive) {
  if (figs.empty() || fillsNothing(ps)) return;
  cairo_t* cr = prepare(ps);
  if (!cr) return;
  Device d = deviceOf(ps);
  cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  // With vertices on pel corners the fill alone gives the exact size: x from 10 to 13 covers pels
  // 10, 11 and 12.
  if (!inclusive) {
    setSource(ps, cr, true);
    addFigures(cr, d, figs, true);
    cairo_fill(cr);
    markChanged(ps);
    return;
  }
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // Filling and then stroking paints the inner half of the edge twice, which does no harm under a
  // mix that simply overwrites. The vertices sit on pel centres, and the stroke adds the outer
  // half: 10 to 12 fills 10.5 to 12.5 and grows to 10 to 13.
  if (!mixInverts(ps) && ps->st.mix != FM_LEAVEALONE) {
    setSource(ps, cr, true);
    addFigures(cr, d, figs, false);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
  } else {
    // The group gathers fill and edge as coverage only. Popping it restores the earlier operator
    // and source, and setSource then applies the real colour and mix once through the finished
    // mask.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    addFigures(cr, d, figs, false);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    cairo_pattern_t* mask = cairo_pop_group(cr);
    setSource(ps, cr, true);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  markChanged(ps);
}

// Geometric stroke of figures with the PS's width, join and end.
void geometric(Ps* ps, const std::vector<Figure>& figs) {
  cairo_t* cr = prepare(ps);
  if (!cr || figs.empty()) return;
  Device d = deviceOf(ps);
  setSource(ps, cr, false);
  for (const Figure& f : figs) {
    for (size_t i = 0; i < f.pts.size(); ++i) {
      double x, y;
      // The half moves the point to the pel centre but, unlike centre(), does not round, so wide
      // strokes keep their exact geometry.
      toCairo(d, f.pts[i].x + 0.5, f.pts[i].y + 0.5, &x, &y);
      if (f.pts[i].move || i == 0)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
    }
    if (f.closed) cairo_close_path(cr);
  }
  double m[4];
  worldLinear(ps, m);
  // User space for the pen: world units through the linear part, then the y flip of cairo.
  cairo_matrix_t pen;
  cairo_matrix_init(&pen, m[0] * d.pelScale, -m[1] * d.pelScale, m[2] * d.pelScale,
                    -m[3] * d.pelScale, 0, 0);
  double det = pen.xx * pen.yy - pen.xy * pen.yx;
  LONG w = ps->st.lineWidthGeom;
  // Cairo goes into an error state when given a matrix without an inverse, so a collapsed
  // transform falls back to a plain one-pel line, as do widths of 1 or less.
  bool thin = w <= 1 || std::fabs(det) < 1e-12;
  if (!thin) {
    cairo_save(cr);
    cairo_set_matrix(cr, &pen);
    cairo_set_line_width(cr, w);
  } else {
    cairo_set_line_width(cr, 1.0);
  }
  switch (ps->st.lineJoin) {
    case LINEJOIN_ROUND: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
    case LINEJOIN_MITRE: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
    default: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
  }
  switch (ps->st.lineEnd) {
    case LINEEND_SQUARE: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
    case LINEEND_ROUND: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
    // A thin line gets square caps by default so that its end pels are covered, as with cosmetic
    // lines. A wide one stops flat at its end point.
    default: cairo_set_line_cap(cr, thin ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT); break;
  }
  cairo_stroke(cr);
  // Undoes the pen matrix, so that later drawing on the same context is not scaled by it.
  if (!thin) cairo_restore(cr);
  markChanged(ps);
}

// ---- Path building -------------------------------------------------------------------------
void pathMoveTo(Ps* ps, DPt p) {
  Figure f;
  f.pts.push_back({p.x, p.y, true});
  ps->path.push_back(std::move(f));
}
// Normally extends the last figure and ignores from. If there is no figure, or the last one is
// closed, a new figure starts at from, which is how drawing goes on after closeFigure.
void pathLineTo(Ps* ps, DPt from, DPt p) {
  if (ps->path.empty() || ps->path.back().closed) pathMoveTo(ps, from);
  ps->path.back().pts.push_back({p.x, p.y, false});
}
// Adds a complete closed figure, as used by polygons, boxes and full arcs. Being closed, it is not
// extended by the next line, which opens a figure of its own.
void pathFigure(Ps* ps, const std::vector<DPt>& pts) {
  if (pts.empty()) return;
  Figure f;
  for (size_t i = 0; i < pts.size(); ++i) f.pts.push_back({pts[i].x, pts[i].y, i == 0});
  f.closed = true;
  ps->path.push_back(std::move(f));
}

// Strips the figures down to bare point lists for fillArea, which closes each list itself, so the
// closed flag can be dropped.
std::vector<std::vector<DPt>> figuresOf(const std::vector<Figure>& path) {
  std::vector<std::vector<DPt>> out;
  for (const Figure& f : path) {
    std::vector<DPt> v;
    for (const PathSeg& s : f.pts) v.push_back({s.x, s.y});
    if (v.size() >= 2) out.push_back(std::move(v));
  }
  return out;
}

// Points of an arc in world space (centre, multiplier, start and sweep in degrees).
std::vector<DPt> arcPoints(const Ps* ps, double cx, double cy, double mult, double start,
                           double sweep) {
  const ARCPARAMS& a = ps->st.arc;
  double m[4];
  worldLinear(ps, m);
  // Device lengths of the two arc vectors (lP, lS) and (lR, lQ) after the transform. The longer
  // one sets how finely the curve is divided.
  double rx = std::hypot(a.lP * m[0] + a.lS * m[2], a.lP * m[1] + a.lS * m[3]) * std::fabs(mult);
  double ry = std::hypot(a.lR * m[0] + a.lQ * m[2], a.lR * m[1] + a.lQ * m[3]) * std::fabs(mult);
  double r = std::max(rx, ry);
  // Held to 4096 points before it becomes an int: a huge radius or sweep (a damaged
  // metafile) must not overflow the conversion.
  double wanted = std::ceil(std::fabs(sweep) / 360.0 * std::max(16.0, r * 2.0));
  int n = !(wanted < 4096.0) ? 4096 : static_cast<int>(wanted);
  // A full circle takes about two segments per pel of radius and at least 16: radius 100 gives 200
  // segments. A tiny sweep could round down to one segment, so two is the floor.
  n = std::max(2, n);
  std::vector<DPt> pts;
  pts.reserve(n + 1);
  // Runs through n inclusive, so both ends of the sweep are in the list. A full turn thus repeats
  // its first point, which fullArc removes.
  for (int i = 0; i <= n; ++i) {
    double t = (start + sweep * i / n) * kPi / 180.0;
    double ux = std::cos(t), uy = std::sin(t);
    // The point is formed in world space and then transformed, so scaling, rotation and shear
    // apply to the whole ellipse.
    double wx = cx + mult * (a.lP * ux + a.lR * uy);
    double wy = cy + mult * (a.lS * ux + a.lQ * uy);
    pts.push_back(dev(ps, wx, wy));
  }
  return pts;
}

// Shared by the operations whose only recorded argument is one point. Without an active recording
// it does nothing.
void recPoint(Ps* ps, uint16_t op, const POINTL& p) {
  if (!recording(ps)) return;
  Out o;
  o.pt(p);
  record(ps, op, o.b);
}

}  // namespace

namespace impl {

BOOL move(Ps* ps, const POINTL& p) {
  recPoint(ps, OpMove, p);
  // The current position is kept in world coordinates. Drawing calls transform it when they use
  // it, so it follows later changes of transform.
  ps->st.pos = p;
  if (ps->inPath) pathMoveTo(ps, dev(ps, p.x, p.y));
  return TRUE;
}

LONG line(Ps* ps, const POINTL& p) {
  recPoint(ps, OpLine, p);
  // The start is taken from the old position, so it has to be computed before the position is
  // replaced.
  DPt a = dev(ps, ps->st.pos.x, ps->st.pos.y), b = dev(ps, p.x, p.y);
  ps->st.pos = p;
  if (ps->inPath)
    pathLineTo(ps, a, b);
  else
    cosmetic(ps, {a, b}, false);
  return GPI_OK;
}

LONG polyLine(Ps* ps, LONG n, const POINTL* p) {
  if (recording(ps)) {
    Out o;
    o.i32(n);
    for (LONG i = 0; i < n; ++i) o.pt(p[i]);
    record(ps, OpPolyLine, o.b);
  }
  // An empty call is still recorded, but it leaves the position as it is. The return also protects
  // the access to p[n - 1] below.
  if (n == 0) return GPI_OK;
  std::vector<DPt> pts;
  pts.reserve(n + 1);
  DPt from = dev(ps, ps->st.pos.x, ps->st.pos.y);
  pts.push_back(from);
  for (LONG i = 0; i < n; ++i) pts.push_back(dev(ps, p[i].x, p[i].y));
  ps->st.pos = p[n - 1];
  if (ps->inPath) {
    // Segments go through pathLineTo one by one so that they continue an open figure, or open one
    // at the old position.
    for (size_t i = 1; i < pts.size(); ++i) pathLineTo(ps, pts[i - 1], pts[i]);
  } else {
    cosmetic(ps, pts, false);
  }
  return GPI_OK;
}

LONG polygons(Ps* ps, ULONG n, const POLYGON* pg, ULONG opts, ULONG model) {
  if (recording(ps)) {
    Out o;
    o.u32(opts);
    o.u32(model);
    o.u32(n);
    for (ULONG i = 0; i < n; ++i) {
      o.u32(pg[i].ulPoints);
      for (ULONG k = 0; k < pg[i].ulPoints; ++k) o.pt(pg[i].aPointl[k]);
    }
    record(ps, OpPolygons, o.b);
  }
  // The point lists are kept by the thread with their capacity: callers fill many small
  // polygons (cells) a batch at a time.  Nothing below comes back here.
  thread_local std::vector<std::vector<DPt>> pool;
  size_t used = 0;
  for (ULONG i = 0; i < n; ++i) {
    // The pool grows before the reference is taken, as growing it could move the lists and leave
    // the reference dangling.
    if (used == pool.size()) pool.emplace_back();
    std::vector<DPt>& f = pool[used];
    f.clear();
    // A list grown for one very large polygon is let go when the next is small.
    if (f.capacity() > 4096 && pg[i].ulPoints < 4096) std::vector<DPt>().swap(f);
    f.reserve(pg[i].ulPoints + 1);
    // The first polygon starts at the current position, so its own list holds only the remaining
    // vertices. Later polygons are complete in themselves. The current position is not changed.
    if (i == 0) f.push_back(dev(ps, ps->st.pos.x, ps->st.pos.y));
    for (ULONG k = 0; k < pg[i].ulPoints; ++k)
      f.push_back(dev(ps, pg[i].aPointl[k].x, pg[i].aPointl[k].y));
    // A list of fewer than two points is not counted, and its slot is reused for the next polygon.
    // The lists to draw are therefore the first ones in the pool, without gaps.
    if (f.size() >= 2) ++used;
  }
  Figs figs(pool.data(), used);
  if (ps->inPath) {
    for (const auto& f : figs) pathFigure(ps, f);
    return GPI_OK;
  }
  bool winding = (opts & POLYGON_WINDING) != 0;
  // All polygons are filled in one call, so overlapping ones interact under the fill rule: with
  // even-odd, a polygon inside another becomes a hole.
  fillArea(ps, figs, winding, (model & POLYGON_EXCL) == 0);
  if (opts & POLYGON_BOUNDARY)
    for (auto& f : figs) cosmetic(ps, f, true);
  return GPI_OK;
}

// The box spans from the current position to p, in whichever order the corners lie, and does not
// move the position. Positive hr or vr asks for rounded corners.
LONG box(Ps* ps, LONG control, const POINTL& p, LONG hr, LONG vr) {
  if (recording(ps)) {
    Out o;
    o.i32(control);
    o.pt(p);
    o.i32(hr);
    o.i32(vr);
    record(ps, OpBox, o.b);
  }
  POINTL a = ps->st.pos;
  std::vector<DPt> corners;
  double x0 = std::min(a.x, p.x), x1 = std::max(a.x, p.x);
  double y0 = std::min(a.y, p.y), y1 = std::max(a.y, p.y);
  if (hr > 0 || vr > 0) {
    // Rounded corners: quarter ellipses of half the rounding sizes.
    double rx = std::min(std::fabs(hr) / 2.0, (x1 - x0) / 2.0);
    // Each radius is at most half the side: on a side of 100, a rounding of 20 gives radius 10 and
    // one of 300 gives 50, where the two arcs meet.
    double ry = std::min(std::fabs(vr) / 2.0, (y1 - y0) / 2.0);
    const double cxs[4] = {x1 - rx, x0 + rx, x0 + rx, x1 - rx};
    const double cys[4] = {y1 - ry, y1 - ry, y0 + ry, y0 + ry};
    // Four quarter turns of nine points each, anticlockwise from the upper right corner. The
    // straight sides come from joining the end of one quarter to the start of the next.
    for (int q = 0; q < 4; ++q)
      for (int i = 0; i <= 8; ++i) {
        double t = (q * 90 + i * 90.0 / 8) * kPi / 180.0;
        corners.push_back(dev(ps, cxs[q] + rx * std::cos(t), cys[q] + ry * std::sin(t)));
      }
  } else {
    corners = {dev(ps, x0, y0), dev(ps, x0, y1), dev(ps, x1, y1), dev(ps, x1, y0)};
  }
  if (ps->inPath) {
    pathFigure(ps, corners);
    return GPI_OK;
  }
  double m[4];
  worldLinear(ps, m);
  // With no rotation or shear, a sharp-cornered box stays a rectangle on the device and can be
  // filled directly in one operation. That suits inverting mixes too, since each pel is touched
  // once.
  bool axis = m[1] == 0 && m[2] == 0 && hr <= 0 && vr <= 0;
  if ((control & DRO_FILL) && !fillsNothing(ps)) {
    if (axis) {
      cairo_t* cr = prepare(ps);
      if (cr) {
        Device d = deviceOf(ps);
        double l = std::floor(std::min(corners[0].x, corners[2].x) + 0.5);
        // The far edge takes one more so that the boundary pel is included: corners at 10 and 12
        // give 10 to 13, three pels.
        double r = std::floor(std::max(corners[0].x, corners[2].x) + 0.5) + 1;
        double b = std::floor(std::min(corners[0].y, corners[2].y) + 0.5);
        double t = std::floor(std::max(corners[0].y, corners[2].y) + 0.5) + 1;
        double cx, cy;
        // Device y grows upwards and cairo's downwards, so the left top corner in device terms is
        // the origin of cairo's rectangle.
        toCairo(d, l, t, &cx, &cy);
        setSource(ps, cr, true);
        cairo_rectangle(cr, cx, cy, r - l, t - b);
        cairo_fill(cr);
        markChanged(ps);
      }
    } else {
      fillArea(ps, {corners}, false, true);
    }
  }
  // An inverting outline on top of an inverting fill would invert the border pels twice and bring
  // back what was there.
  if ((control & DRO_OUTLINE) && !(control & DRO_FILL && mixInverts(ps)))
    cosmetic(ps, corners, true);
  return GPI_OK;
}

BOOL setArcParams(Ps* ps, const ARCPARAMS& a) {
  if (recording(ps)) {
    Out o;
    for (LONG v : {a.lP, a.lQ, a.lR, a.lS}) o.i32(v);
    record(ps, OpSetArcParams, o.b);
  }
  ps->st.arc = a;
  return TRUE;
}

LONG fullArc(Ps* ps, LONG control, FIXED mult) {
  if (recording(ps)) {
    Out o;
    o.i32(control);
    o.i32(mult);
    record(ps, OpFullArc, o.b);
  }
  std::vector<DPt> pts =
      arcPoints(ps, ps->st.pos.x, ps->st.pos.y, mult / 65536.0, 0, 360);
  // The point at 360 degrees repeats the one at 0. The figure is closed by its consumers, so the
  // duplicate is dropped.
  pts.pop_back();
  if (ps->inPath) {
    pathFigure(ps, pts);
    return GPI_OK;
  }
  if (control & DRO_FILL) fillArea(ps, {pts}, false, true);
  if ((control & DRO_OUTLINE) && !(control & DRO_FILL && mixInverts(ps))) cosmetic(ps, pts, true);
  return GPI_OK;
}

// Draws a straight line from the current position to the start of the arc and then the arc itself.
// A negative sweep runs the other way round.
LONG partialArc(Ps* ps, const POINTL& c, FIXED mult, FIXED start, FIXED sweep) {
  if (recording(ps)) {
    Out o;
    o.pt(c);
    o.i32(mult);
    o.i32(start);
    o.i32(sweep);
    record(ps, OpPartialArc, o.b);
  }
  std::vector<DPt> pts = arcPoints(ps, c.x, c.y, mult / 65536.0, start / 65536.0, sweep / 65536.0);
  DPt from = dev(ps, ps->st.pos.x, ps->st.pos.y);
  // The end point becomes the current position (in world coordinates, rounded).
  const ARCPARAMS& a = ps->st.arc;
  // The sum is formed in double because two large FIXED angles could overflow as integers. With lP
  // = lQ = 100, lR = lS = 0, centre (0, 0), mult 1.0, start 0 and sweep 90, the new position is
  // (0, 100).
  double t = (start + static_cast<double>(sweep)) / 65536.0 * kPi / 180.0, mu = mult / 65536.0;
  ps->st.pos = {static_cast<LONG>(std::lround(c.x + mu * (a.lP * std::cos(t) + a.lR * std::sin(t)))),
                static_cast<LONG>(std::lround(c.y + mu * (a.lS * std::cos(t) + a.lQ * std::sin(t))))};
  std::vector<DPt> all;
  all.reserve(pts.size() + 1);
  all.push_back(from);
  all.insert(all.end(), pts.begin(), pts.end());
  if (ps->inPath) {
    for (size_t i = 1; i < all.size(); ++i) pathLineTo(ps, all[i - 1], all[i]);
  } else {
    cosmetic(ps, all, false);
  }
  return GPI_OK;
}

BOOL setMarker(Ps* ps, LONG s) {
  // Checked before recording, so a refused symbol does not get into the metafile.
  if (!((s >= MARKSYM_DEFAULT && s <= MARKSYM_SMALLCIRCLE) || s == MARKSYM_BLANK))
    return setError(PMERR_INV_PARAMETER), FALSE;
  if (recording(ps)) {
    Out o;
    o.i32(s);
    record(ps, OpSetMarker, o.b);
  }
  ps->st.marker = s;
  return TRUE;
}

BOOL setMarkerBox(Ps* ps, const SIZEF& s) {
  if (recording(ps)) {
    Out o;
    o.i32(s.cx);
    o.i32(s.cy);
    record(ps, OpSetMarkerBox, o.b);
  }
  ps->st.markerBox = s;
  return TRUE;
}

LONG marker(Ps* ps, const POINTL& p) {
  recPoint(ps, OpMarker, p);
  ps->st.pos = p;
  // Inside a path bracket a marker adds no figure, but it has been recorded and has moved the
  // current position.
  if (ps->inPath) return GPI_OK;
  double m[4];
  worldLinear(ps, m);
  double w, h;  // half sizes in device pels
  if (ps->st.markerBox.cx == 0 && ps->st.markerBox.cy == 0) {
    // A zero box means the default size: four pels to each side of the centre, independent of the
    // transform.
    w = h = 4;
  } else {
    w = std::hypot(m[0], m[1]) * std::fabs(ps->st.markerBox.cx / 65536.0) / 2;
    h = std::hypot(m[2], m[3]) * std::fabs(ps->st.markerBox.cy / 65536.0) / 2;
  }
  DPt c = dev(ps, p.x, p.y);
  // The centre is rounded to a pel before the offsets are added, so a marker keeps the same shape
  // wherever it falls.
  c.x = std::floor(c.x + 0.5);
  c.y = std::floor(c.y + 0.5);
  auto P = [&](double dx, double dy) { return DPt{c.x + dx * w, c.y + dy * h}; };
  LONG sym = ps->st.marker == MARKSYM_DEFAULT ? MARKSYM_CROSS : ps->st.marker;
  // Markers are drawn solid and overpainted regardless of the area pattern.
  LONG savedPattern = ps->st.pattern, savedType = ps->st.lineType;
  ps->st.pattern = PATSYM_SOLID;
  ps->st.lineType = LINETYPE_SOLID;
  auto star = [&](int spokes) {
    for (int i = 0; i < spokes; ++i) {
      // Each spoke is a full line through the centre, so three spokes make six points. The first
      // stands upright, and the others follow at equal angles.
      double t = kPi * i / spokes + kPi / 2;
      cosmetic(ps, {P(std::cos(t), std::sin(t)), P(-std::cos(t), -std::sin(t))}, false);
    }
  };
  switch (sym) {
    case MARKSYM_CROSS:
      cosmetic(ps, {P(-1, -1), P(1, 1)}, false);
      cosmetic(ps, {P(-1, 1), P(1, -1)}, false);
      break;
    case MARKSYM_PLUS:
      cosmetic(ps, {P(-1, 0), P(1, 0)}, false);
      cosmetic(ps, {P(0, -1), P(0, 1)}, false);
      break;
    case MARKSYM_DIAMOND: cosmetic(ps, {P(0, -1), P(1, 0), P(0, 1), P(-1, 0)}, true); break;
    case MARKSYM_SQUARE: cosmetic(ps, {P(-1, -1), P(-1, 1), P(1, 1), P(1, -1)}, true); break;
    case MARKSYM_SIXPOINTSTAR: star(3); break;
    case MARKSYM_EIGHTPOINTSTAR: star(4); break;
    case MARKSYM_SOLIDDIAMOND: fillArea(ps, {{P(0, -1), P(1, 0), P(0, 1), P(-1, 0)}}, false, true); break;
    case MARKSYM_SOLIDSQUARE: fillArea(ps, {{P(-1, -1), P(-1, 1), P(1, 1), P(1, -1)}}, false, true); break;
    // A quarter of the half size: by default one pel to each side, which the inclusive fill makes
    // a 3 by 3 square.
    case MARKSYM_DOT: fillArea(ps, {{P(-0.25, -0.25), P(-0.25, 0.25), P(0.25, 0.25), P(0.25, -0.25)}}, false, true); break;
    case MARKSYM_SMALLCIRCLE: {
      std::vector<DPt> circ;
      for (int i = 0; i < 24; ++i)
        circ.push_back(P(0.5 * std::cos(2 * kPi * i / 24), 0.5 * std::sin(2 * kPi * i / 24)));
      cosmetic(ps, circ, true);
      break;
    }
    default: break;  // blank
  }
  ps->st.pattern = savedPattern;
  ps->st.lineType = savedType;
  return GPI_OK;
}

// Only path 1 exists, and brackets do not nest. A path that was finished but not yet used is
// discarded.
BOOL beginPath(Ps* ps, LONG id) {
  if (id != 1) return setError(PMERR_PATH_UNKNOWN), FALSE;
  if (ps->inPath) return setError(PMERR_INV_IN_PATH), FALSE;
  if (recording(ps)) record(ps, OpBeginPath, {});
  ps->inPath = true;
  ps->pathReady = false;
  ps->path.clear();
  // Opens a figure at the current position so the first line has a start. If a move follows
  // instead, this single point is left over and takePath removes it.
  pathMoveTo(ps, dev(ps, ps->st.pos.x, ps->st.pos.y));
  return TRUE;
}

BOOL endPath(Ps* ps) {
  if (!ps->inPath) return setError(PMERR_NOT_IN_PATH), FALSE;
  if (recording(ps)) record(ps, OpEndPath, {});
  ps->inPath = false;
  ps->pathReady = true;
  return TRUE;
}

BOOL closeFigure(Ps* ps) {
  if (!ps->inPath) return setError(PMERR_NOT_IN_PATH), FALSE;
  if (recording(ps)) record(ps, OpCloseFigure, {});
  // The current position stays where the last line ended, and it does not return to the start of
  // the figure. The next line begins a new figure from there.
  if (!ps->path.empty()) ps->path.back().closed = true;
  return TRUE;
}

namespace {
// Hands the finished path over and empties the presentation space's copy, so a path can be used
// once. A second stroke or fill fails with PMERR_PATH_UNKNOWN until a new path is built.
bool takePath(Ps* ps, LONG id, std::vector<Figure>* out) {
  if (id != 1) return setError(PMERR_PATH_UNKNOWN), false;
  if (ps->inPath) return setError(PMERR_INV_IN_PATH), false;
  if (!ps->pathReady) return setError(PMERR_PATH_UNKNOWN), false;
  out->swap(ps->path);
  ps->path.clear();
  ps->pathReady = false;
  // Figures of a single point come from moves with no line after them and have nothing to draw.
  out->erase(std::remove_if(out->begin(), out->end(),
                            [](const Figure& f) { return f.pts.size() < 2; }),
             out->end());
  return true;
}
void recPath(Ps* ps, uint16_t op, LONG id, LONG opts) {
  if (!recording(ps)) return;
  Out o;
  o.i32(id);
  o.i32(opts);
  record(ps, op, o.b);
}
}  // namespace

LONG strokePath(Ps* ps, LONG id, ULONG opts) {
  std::vector<Figure> figs;
  if (!takePath(ps, id, &figs)) return GPI_ERROR;
  // Recorded after takePath has succeeded, so that a call that fails leaves no trace in the
  // metafile. The options are recorded but do not affect the stroke.
  recPath(ps, OpStrokePath, id, static_cast<LONG>(opts));
  geometric(ps, figs);
  return GPI_OK;
}

LONG fillPath(Ps* ps, LONG id, LONG opts) {
  std::vector<Figure> figs;
  if (!takePath(ps, id, &figs)) return GPI_ERROR;
  recPath(ps, OpFillPath, id, opts);
  // Without FPATH_WINDING the even-odd rule applies. The fill is inclusive, so the boundary pels
  // belong to it.
  fillArea(ps, figuresOf(figs), (opts & FPATH_WINDING) != 0, true);
  return GPI_OK;
}

LONG outlinePath(Ps* ps, LONG id, LONG opts) {
  std::vector<Figure> figs;
  if (!takePath(ps, id, &figs)) return GPI_ERROR;
  recPath(ps, OpOutlinePath, id, opts);
  // One-pel lines in the current line type, whatever the geometric width. Open figures stay open
  // here, whereas filling closes them.
  for (const Figure& f : figs) {
    std::vector<DPt> v;
    for (const PathSeg& s : f.pts) v.push_back({s.x, s.y});
    cosmetic(ps, v, f.closed);
  }
  return GPI_OK;
}

LONG setPel(Ps* ps, const POINTL& p) {
  recPoint(ps, OpSetPel, p);
  DPt d = dev(ps, p.x, p.y);
  LONG savedType = ps->st.lineType;
  // cosmetic draws nothing for an invisible line type, so the type is made solid for this one pel.
  // The current position is not moved.
  ps->st.lineType = LINETYPE_SOLID;
  cosmetic(ps, {d}, false);
  ps->st.lineType = savedType;
  return GPI_OK;
}

}  // namespace impl
}  // namespace vorn::gpi

using namespace vorn::gpi;
// The guard lives until the end of the enclosing function, so looking up the handle and drawing
// happen under one lock. The impl functions do not take it themselves.
#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

namespace {
// Most points one call takes (all polygons of a call together).
constexpr ULONG kMaxPoints = 16u * 1024 * 1024;
}  // namespace

BOOL GpiMove(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!p) return setError(PMERR_INV_PARAMETER), FALSE;
  return impl::move(ps, *p);
}
// Takes no lock of its own: GpiMove locks, and a std::mutex must not be locked twice by one
// thread.
BOOL GpiSetCurrentPosition(HPS hps, PPOINTL p) { return GpiMove(hps, p); }
BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!p) return setError(PMERR_INV_PARAMETER), FALSE;
  *p = ps->st.pos;
  return TRUE;
}
LONG GpiLine(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!p) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::line(ps, *p);
}
LONG GpiPolyLine(HPS hps, LONG n, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  // The negative test comes before the cast, since a negative count would turn into a huge
  // unsigned one.
  if (n < 0 || (n > 0 && !p) || static_cast<ULONG>(n) > kMaxPoints)
    return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  return impl::polyLine(ps, n, p);
}
LONG GpiPolygons(HPS hps, ULONG n, PPOLYGON pg, ULONG opts, ULONG model) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (n > 0 && !pg) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  // The number of polygons is limited separately, because empty polygons add nothing to the point
  // total.
  if (n > kMaxPoints) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  // Sixty-four bits, so that the sum of many permitted counts cannot wrap round and slip under the
  // limit. The whole call is checked before anything is recorded or drawn.
  uint64_t total = 0;
  for (ULONG i = 0; i < n; ++i) {
    if ((pg[i].ulPoints > 0 && !pg[i].aPointl) || pg[i].ulPoints > kMaxPoints)
      return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
    total += pg[i].ulPoints;
  }
  if (total > kMaxPoints) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  if (opts & ~(POLYGON_BOUNDARY | POLYGON_WINDING)) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  if (model & ~POLYGON_EXCL) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::polygons(ps, n, pg, opts, model);
}
LONG GpiBox(HPS hps, LONG control, PPOINTL p, LONG hr, LONG vr) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!p || control < DRO_FILL || control > DRO_OUTLINEFILL)
    return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::box(ps, control, *p, hr, vr);
}
BOOL GpiSetArcParams(HPS hps, PARCPARAMS a) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!a) return setError(PMERR_INV_PARAMETER), FALSE;
  return impl::setArcParams(ps, *a);
}
BOOL GpiQueryArcParams(HPS hps, PARCPARAMS a) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!a) return setError(PMERR_INV_PARAMETER), FALSE;
  *a = ps->st.arc;
  return TRUE;
}
LONG GpiFullArc(HPS hps, LONG control, FIXED mult) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  // A multiplier of zero is accepted and shrinks the arc to its centre, which outlines as a single
  // pel.
  if (control < DRO_FILL || control > DRO_OUTLINEFILL || mult < 0)
    return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::fullArc(ps, control, mult);
}
LONG GpiPartialArc(HPS hps, PPOINTL c, FIXED mult, FIXED start, FIXED sweep) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!c || mult < 0) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::partialArc(ps, *c, mult, start, sweep);
}
BOOL GpiSetMarker(HPS hps, LONG s) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::setMarker(ps, s) : FALSE;
}
LONG GpiQueryMarker(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  // Returns the stored symbol, so MARKSYM_DEFAULT comes back as such although it is drawn as a
  // cross.
  return ps ? ps->st.marker : GPI_ALTERROR;
}
BOOL GpiSetMarkerBox(HPS hps, PSIZEF s) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!s) return setError(PMERR_INV_PARAMETER), FALSE;
  return impl::setMarkerBox(ps, *s);
}
BOOL GpiQueryMarkerBox(HPS hps, PSIZEF s) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!s) return setError(PMERR_INV_PARAMETER), FALSE;
  *s = ps->st.markerBox;
  // A zero box stands for the default size, so the caller gets the world size that corresponds to
  // 8 pels. With u = 2 that is 4.0, or 262144 as FIXED.
  if (s->cx == 0 && s->cy == 0) {
    double u = unitsToPels(ps);
    s->cx = s->cy = static_cast<FIXED>(std::lround(8.0 / u * 65536.0));
  }
  return TRUE;
}
LONG GpiMarker(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!p) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::marker(ps, *p);
}
LONG GpiPolyMarker(HPS hps, LONG n, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (n < 0 || (n > 0 && !p)) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  // Each marker is recorded as its own operation, and the last one leaves the current position at
  // its point.
  for (LONG i = 0; i < n; ++i) impl::marker(ps, p[i]);
  return GPI_OK;
}
BOOL GpiBeginPath(HPS hps, LONG id) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::beginPath(ps, id) : FALSE;
}
BOOL GpiEndPath(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::endPath(ps) : FALSE;
}
BOOL GpiCloseFigure(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::closeFigure(ps) : FALSE;
}
LONG GpiStrokePath(HPS hps, LONG id, ULONG opts) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::strokePath(ps, id, opts) : GPI_ERROR;
}
LONG GpiFillPath(HPS hps, LONG id, LONG opts) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::fillPath(ps, id, opts) : GPI_ERROR;
}
LONG GpiOutlinePath(HPS hps, LONG id, LONG opts) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::outlinePath(ps, id, opts) : GPI_ERROR;
}
LONG GpiSetPel(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!p) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
  return impl::setPel(ps, *p);
}
