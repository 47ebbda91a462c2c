// MSheetView: painting, invalidation and the selection shown by inverting the screen, the
// conversions between window and sheet units, scrolling and paging.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/MMemory.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "model/MVornModel.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

// p less o: up to four pieces that together cover p outside o.
void subtractRect(const MRect& p, const MRect& o, std::vector<MRect>& out) {
  // Touching edges count as no overlap, and p then comes back whole. Otherwise the side pieces
  // take p's full height and the other two only the shared width, so no piece overlaps another.
  // With p = {0,0,10,10} and o = {4,4,2,2} the pieces cover 40 + 40 + 4·2 + 4·2 = 96, which is 100
  // less the 4 of o.
  float pr = p.x + p.width, pt = p.y + p.height, orr = o.x + o.width, ot = o.y + o.height;
  if (o.x >= pr || orr <= p.x || o.y >= pt || ot <= p.y) {
    out.push_back(p);
    return;
  }
  if (o.x > p.x) out.push_back(MRect{p.x, p.y, o.x - p.x, p.height});
  if (orr < pr) out.push_back(MRect{orr, p.y, pr - orr, p.height});
  float l = std::max(p.x, o.x), r = std::min(pr, orr);
  if (o.y > p.y) out.push_back(MRect{l, p.y, r - l, o.y - p.y});
  if (ot < pt) out.push_back(MRect{l, ot, r - l, pt - ot});
}

bool hasArea(const MRect& r) { return !r.isEmpty() && r.width > 0 && r.height > 0; }

// Works on a copy, so the selection itself stays as it is. The current cell may lie outside the
// range and still has to show as marked.
MLocalRange withCurrent(const MSelection* s) {
  MLocalRange r(*s->getRange());
  if (!s->getCurrent()->isEmpty() && !r.inRange(s->getCurrent())) r.addRange(s->getCurrent());
  return r;
}

// Whether a row or column is absolute does not count here: two addresses of the same place are the
// same cell.
bool differentCell(const MAddress& a, const MAddress& b) {
  return a.getRow() != b.getRow() || a.getCol() != b.getCol() || a.getLayer() != b.getLayer() ||
         a.isEmpty() != b.isEmpty();
}

}  // namespace

float MSheetView::saneZoom(float zoom) {
  // NaN is the one value that differs from itself. It would fail both limit tests below and be
  // returned unchanged.
  if (!(zoom == zoom)) return 1.0f;
  if (zoom < 0.25f) return 0.25f;
  if (zoom > 10.0f) return 10.0f;
  return zoom;
}

// ---- Coordinates ----

void MSheetView::windowToSheetPoint(MPoint* p) { windowToSheetPoint(p, nullptr); }
void MSheetView::sheetToWindowRect(MRect* r) { sheetToWindowRect(r, nullptr); }
void MSheetView::windowToSheetRect(MRect* r) { windowToSheetRect(r, nullptr); }

// Window y runs upward and sheet y downward, so y is flipped in window units before the zoom is
// taken out. The result still counts from the window's corner, headings included.
void MSheetView::windowToSheetPoint(MPoint* p, const MRect* viewIn) {
  if (p == nullptr) return;
  MRect v;
  if (viewIn != nullptr) v = *viewIn; else getViewRect(&v);
  p->y = v.height - (p->y + v.y);
  p->scaleDown(viewScale);
}

void MSheetView::windowToSheetRect(MRect* r, const MRect* viewIn) {
  if (r == nullptr) return;
  MRect v;
  if (viewIn != nullptr) v = *viewIn; else getViewRect(&v);
  // The flip starts from the rectangle's upper edge, because y must end as the edge nearest the
  // top. In a view 400 high, y 100 with height 50 gives 250. The headings are not taken off here;
  // drawSelf does that itself for cellArea.
  r->y = v.height - (r->y + r->height);
  r->scaleDown(viewScale);
}

void MSheetView::sheetToWindowRect(MRect* r, const MRect* viewIn) {
  if (r == nullptr) return;
  MRect v;
  if (viewIn != nullptr) v = *viewIn; else getViewRect(&v);
  // The order matters: headings are in sheet units and go in before scaling, while the view height
  // is in window units and is used after it. With a heading of 20, y 30, height 10, zoom 2 and a
  // view 400 high: 50 becomes 100, the height 20, and y ends at 400 - 120 = 280.
  r->x += rowHeadingWidth;
  r->y += colHeadingHeight;
  r->scaleUp(viewScale);
  r->y = v.height - (r->y + r->height);
}

// ---- Painting ----

int MSheetView::drawSelf(MDraw* draw, const MRect* updateIn) {
  if (draw == nullptr || updateIn == nullptr || model == nullptr) return 1;
  MRect view;
  getViewRect(&view);
  MRect update = *updateIn;
  // One window unit more below and above. The grown rectangle serves both as the clip and as the
  // area the cells are drawn for, so the two must stay in step.
  update.y -= 1;
  update.height += 2;
  draw->clipRect(&update);
  draw->gsave();
  // Must be converted while view still holds window units; view itself is scaled down further on.
  MRect sheetUpdate = update;
  windowToSheetRect(&sheetUpdate, &view);

  MSelection* shown = &selection;
  // While a tracking selection is active it is shown in place of the real one. It takes over the
  // real anchor first, so both are measured from the same scroll position.
  if (!trackSelection.isZapped()) {
    trackSelection.anchor = selection.anchor;
    shown = &trackSelection;
  }
  // Flipped with the height in window units, so this comes before the scale, as in
  // makePrivateDraw.
  draw->flip(view.height);
  // Adds at least one window unit and at least one sheet unit after scaling: a height of 400
  // becomes 402 / 2 = 201 at zoom 2, and 401 / 0.5 = 802 at zoom 0.5.
  view.height += viewScale > 1.0f ? viewScale : 1.0f;
  view.scaleDown(viewScale);
  draw->scale(viewScale);
  draw->gsave();

  // The same area counted from the corner of the first visible cell, which is what the frame calls
  // use.
  MRect cellArea = sheetUpdate;
  cellArea.x -= rowHeadingWidth;
  cellArea.y -= colHeadingHeight;
  // Opaque frames are kept out of the cell painting when it goes straight to the screen, since
  // drawFrames paints them later. The shift is undone afterwards because drawCells gets the
  // heading sizes as arguments.
  if (!draw->isBuffered()) {
    draw->translate(rowHeadingWidth, colHeadingHeight);
    model->excludeOpaqueFrames(draw, &cellArea, &shown->anchor, 0);
    draw->translate(-rowHeadingWidth, -colHeadingHeight);
  }
  model->drawCells(draw, &view, &sheetUpdate, &shown->anchor, shown, 0x10, pointing ? &pointSelection : nullptr,
                   colHeadingHeight, rowHeadingWidth, columnTitleCount, const_cast<const char**>(columnTitles),
                   inCellEditing ? &editAddress : nullptr, editString, 0, 0);

  draw->setInvertColor();
  // While pointing, the marks follow the pointed cells. The range, current cell included, is
  // inverted first, then the inside of the current cell a second time. That restores its middle
  // and leaves an inverted border 2 units wide.
  const MSelection* marked = pointing ? static_cast<MSelection*>(&pointSelection) : shown;
  MLocalRange cells = withCurrent(marked);
  invertRange(&cells, 0, draw, nullptr);
  invertCursor(marked->getCurrent(), 0, draw, nullptr);
  draw->grestore();
  // The grestore has put the origin back at the headings' corner, so both heading bands can be
  // excluded in those terms before the shift. Without this a partly scrolled frame would paint
  // over the headings.
  MRect band{0, -1, view.width, colHeadingHeight};
  draw->clipExcludeRect(&band);
  band.set(-1, 0, rowHeadingWidth, view.height);
  draw->clipExcludeRect(&band);
  draw->translate(rowHeadingWidth, colHeadingHeight);
  // Frames come after the inverting, so they are not inverted along with the cells below them.
  model->drawFrames(draw, &cellArea, &selection.anchor, shown, 0);
  // The cell being edited is drawn last, so that it stays on top of frames that cover it.
  if (inCellEditing && editString != nullptr)
    model->drawCell(draw, &selection.anchor, 0, 0, 0, &editAddress, editString);
  draw->grestore();
  // What the mouse tracking shows over the grid is painted again where the grid was.
  redrawTracking(draw, &update);
  return 1;
}

// The caller owns the result and must delete it; without a window it is null. The origin is set to
// the corner of the anchor cell, so sheet rectangles measured from the anchor can be drawn without
// adding the headings.
MDraw* MSheetView::makePrivateDraw(int buffered) {
  HWND w = getView();
  if (w == NULLHANDLE) return nullptr;
  int rgb = theController != nullptr ? theController->useRGBColors() : 1;
  MDraw* d = new MDraw(w, rgb, 0, viewScale == 1.0f ? 1.0f : 32.0f, buffered);
  MRect view;
  getViewRect(&view);
  d->flip(view.height);
  d->scale(viewScale);
  d->translate(rowHeadingWidth, colHeadingHeight);
  return d;
}

void MSheetView::drawEditCell() {
  if (!inCellEditing || editString == nullptr || model == nullptr) return;
  HWND w = getView();
  if (w == NULLHANDLE) return;
  MRect view;
  getViewRect(&view);
  // A repaint for the caret goes straight to the screen, whatever the view's buffering says.
  const int buffered = editString->getCaretRepaint() ? 0 : usesBufferedDraw();
  MDraw d(w, theController != nullptr ? theController->useRGBColors() : 1, 0, viewScale == 1.0f ? 1.0f : 32.0f,
          buffered);
  d.flip(view.height);
  d.scale(viewScale);
  // The origin is not shifted here, so the heading sizes are passed along. drawSelf shifts first
  // and passes zeros; doing both would count the headings twice.
  model->drawCell(&d, &selection.anchor, 0, colHeadingHeight, rowHeadingWidth, &editAddress, editString);
}

void MSheetView::invalidateCell(const MAddress* cell) {
  if (cell == nullptr || cell->isEmpty() || model == nullptr) return;
  const MAddress& anchor = selection.anchor;
  // Cells above or left of the anchor are scrolled out of view and have nothing to repaint.
  if (cell->getRow() < anchor.getRow() || cell->getCol() < anchor.getCol()) return;
  MRect r;
  model->getCellRectClamped(&anchor, cell, &r);
  // Grown by one sheet unit at both ends, so lines on the cell's upper and lower edges are
  // repainted too.
  r.y -= 1;
  r.height += 2;
  sheetToWindowRect(&r, nullptr);
  invalidateRect(&r);
}

void MSheetView::invalidateRange(const MRange* range) {
  if (range == nullptr || model == nullptr) return;
  const MAddress& anchor = selection.anchor;
  MRect view;
  getViewRect(&view);
  for (int i = 0; i < range->getCount(); ++i) {
    MAddress a, b;
    range->getItem(i, a, b);
    // An item without a second address stands for a single cell.
    if (b.isEmpty() || a == b) {
      invalidateCell(&a);
      continue;
    }
    // b is the far corner: if it lies before the anchor, so does the whole item.
    if (b.getRow() < anchor.getRow() || b.getCol() < anchor.getCol()) continue;
    // The hidden part is cut off in the local copy. With the anchor at row 10, rows 3 to 15 become
    // 10 to 15.
    if (a.getRow() < anchor.getRow()) {
      a.setRow(anchor.getRow());
      a.setRowAbs(false);
    }
    if (a.getCol() < anchor.getCol()) {
      a.setCol(anchor.getCol());
      a.setColAbs(false);
    }
    MRect r;
    model->getItemRect(&anchor, &a, &b, &r);
    r.y -= 1;
    r.height += 2;
    sheetToWindowRect(&r, nullptr);
    // The view is in window units, so this test has to follow the conversion.
    if (r.intersectWithMargin(&view)) invalidateRect(&r);
  }
}

void MSheetView::invalidateFrame(const char* name) {
  if (name == nullptr || model == nullptr) return;
  MRect r;
  if (!model->getFrameRect(&selection.anchor, name, &r)) return;
  r.y -= 1;
  r.height += 2;
  sheetToWindowRect(&r, nullptr);
  // One more unit on all sides, added after the conversion so that its width does not depend on
  // the zoom.
  r.insetRect(-1, -1);
  invalidateRect(&r);
}

// Expects draw to have its origin at the anchor cell's corner, as makePrivateDraw sets it, and
// area in sheet units from that corner.
void MSheetView::redrawFramesOver(MDraw* draw, const MRect* area) {
  if (draw == nullptr || area == nullptr || area->isEmpty() || model == nullptr) return;
  const MSelection* shown = trackSelection.isZapped() ? static_cast<const MSelection*>(&selection) : &trackSelection;
  draw->gsave();
  model->drawFrames(draw, area, &selection.anchor, shown, 0x800);
  draw->grestore();
}

void MSheetView::invertRects(std::vector<MRect>& rects, MDraw* draw, MRect* area, bool redrawFrames) {
  // Limits the work to the view plus a margin of 2 window units, so a range of whole columns does
  // not produce huge rectangles.
  MRect grown;
  getViewRect(&grown);
  grown.insetRect(-2, -2);
  grown.scaleDown(viewScale);
  // Overlapping rectangles of one selection are cut into disjoint pieces, so every cell is
  // inverted once and shows selected.
  std::vector<MRect> pieces;
  for (MRect r : rects) {
    r.intersectWith(&grown);
    if (!hasArea(r)) continue;
    std::vector<MRect> parts{r};
    // A new rectangle loses whatever earlier pieces already cover. After {0,0,10,10}, the
    // rectangle {5,0,10,10} leaves just {10,0,5,10}.
    for (const MRect& done : pieces) {
      std::vector<MRect> next;
      for (const MRect& p : parts) subtractRect(p, done, next);
      parts.swap(next);
    }
    for (const MRect& p : parts)
      if (hasArea(p)) pieces.push_back(p);
  }
  if (pieces.empty()) return;
  std::vector<float> flat;
  flat.reserve(pieces.size() * 4);
  for (const MRect& p : pieces) {
    flat.insert(flat.end(), {p.x, p.y, p.width, p.height});
    // The area grows over several calls, so a caller must empty it before the first one.
    if (area != nullptr) {
      if (area->isEmpty())
        *area = p;
      else
        area->unionRect(&p);
    }
  }
  // With a draw from the caller, neither the frames are repainted nor the draw deleted here; both
  // stay the caller's task.
  bool own = draw == nullptr;
  if (own) draw = makePrivateDraw(0);
  if (draw == nullptr) return;
  // Inverting works on what is already on the screen, so drawing still held back has to go out
  // first, and the inversion itself before whatever follows.
  draw->_flushRect();
  draw->invertRectFrames(flat.data(), static_cast<int>(pieces.size()));
  draw->_flushRect();
  if (own) {
    // Frames lying over the cells were inverted with them, so they are painted again across the
    // box around the pieces.
    if (redrawFrames) {
      MRect touched = pieces[0];
      for (const MRect& p : pieces) touched.unionRect(&p);
      redrawFramesOver(draw, &touched);
    }
    delete draw;
  }
}

void MSheetView::invertCursor(const MAddress* cell, int, MDraw* draw, MRect* area) {
  if (cell == nullptr || cell->isEmpty() || model == nullptr) return;
  const MAddress& anchor = selection.anchor;
  if (cell->getRow() < anchor.getRow() || cell->getCol() < anchor.getCol()) return;
  MRect r;
  model->getCellRectClamped(&anchor, cell, &r);
  // Leaves a border of 2 units untouched. A cell no more than 4 units wide or high has no inside
  // left, and invertRects drops it.
  r.insetRect(2, 2);
  std::vector<MRect> one{r};
  invertRects(one, draw, area, false);
}

void MSheetView::invertCell(const MAddress* cell, int, MDraw* draw, MRect* area) {
  if (cell == nullptr || cell->isEmpty() || model == nullptr) return;
  const MAddress& anchor = selection.anchor;
  if (cell->getRow() < anchor.getRow() || cell->getCol() < anchor.getCol()) return;
  MRect r;
  model->getCellRectClamped(&anchor, cell, &r);
  std::vector<MRect> one{r};
  invertRects(one, draw, area, true);
}

void MSheetView::invertRange(const MRange* range, int, MDraw* draw, MRect* area) {
  if (range == nullptr || model == nullptr) return;
  const MAddress& anchor = selection.anchor;
  // The rectangles are gathered and inverted in one call. Item by item, a cell covered by two
  // items would be inverted twice and look unselected.
  std::vector<MRect> rects;
  for (int i = 0; i < range->getCount(); ++i) {
    MAddress a, b;
    range->getItem(i, a, b);
    if (b.isEmpty()) {
      if (a.isEmpty() || a.getRow() < anchor.getRow() || a.getCol() < anchor.getCol()) continue;
      MRect r;
      model->getCellRectClamped(&anchor, &a, &r);
      rects.push_back(r);
      continue;
    }
    if (b.getRow() < anchor.getRow() || b.getCol() < anchor.getCol()) continue;
    if (a.getRow() < anchor.getRow()) {
      a.setRow(anchor.getRow());
      a.setRowAbs(false);
    }
    if (a.getCol() < anchor.getCol()) {
      a.setCol(anchor.getCol());
      a.setColAbs(false);
    }
    MRect r;
    model->getItemRect(&anchor, &a, &b, &r);
    rects.push_back(r);
  }
  invertRects(rects, draw, area, true);
}

// Turns the marks of o into those of n, assuming o is what the screen shows now. The aim is to
// invert just the cells that differ, since a second inversion undoes the first.
void MSheetView::invertRangeChange(const MRange* o, const MRange* n, int flags, MDraw* draw, MRect* area) {
  if (o == nullptr || n == nullptr) return;
  if (*o == *n) return;
  if (o->isEmpty()) {
    invertRange(n, flags, draw, area);
    return;
  }
  if (n->isEmpty()) {
    invertRange(o, flags, draw, area);
    return;
  }
  bool own = draw == nullptr;
  if (own) draw = makePrivateDraw(0);
  // The fallback for any two ranges: cells in both are inverted twice and end as they were, those
  // in o alone are cleared and those in n alone marked. It needs two calls, because a single one
  // would merge the overlap.
  auto both = [&] {
    invertRange(o, flags, draw, area);
    if (draw != nullptr) draw->_flushRect();
    invertRange(n, flags, draw, area);
  };
  auto strip = [&](int r0, int c0, int r1, int c1, int layer) {
    // The corners are inclusive, so crossed bounds mean there is nothing to invert.
    if (r0 > r1 || c0 > c1) return;
    MAddress a(r0, c0, layer), b(r1, c1, layer);
    MLocalRange s;
    s.init(&a, &b);
    invertRange(&s, flags, draw, area);
  };
  if (o->getCount() > 1 || n->getCount() > 1) {
    both();
  } else {
    MAddress o1, o2, n1, n2;
    o->getItem(0, o1, o2);
    n->getItem(0, n1, n2);
    if (o2.isEmpty() && n2.isEmpty()) {
      invertCell(&o1, flags, draw, area);
      invertCell(&n1, flags, draw, area);
    } else if (o2.isEmpty() || n2.isEmpty()) {
      const MRange* rect = o2.isEmpty() ? n : o;
      const MAddress& single = o2.isEmpty() ? o1 : n1;
      // If the single cell lies inside the rectangle, it is inverted twice and keeps its mark.
      invertRange(rect, flags, draw, area);
      if (draw != nullptr) draw->_flushRect();
      invertCell(&single, flags, draw, area);
    } else {
      const bool firstSame = o1 == n1, secondSame = o2 == n2;
      const bool nested = rangeContainsRange(o, n) || rangeContainsRange(n, o);
      const int layer = o1.getLayer();
      // With a shared corner and one range inside the other, the difference is at most two strips.
      // A shared corner alone is not enough: A1:C2 and A1:B3 each have cells the other lacks, and
      // go through both().
      if ((firstSame || secondSame) && nested) {
        if (firstSame && secondSame) {
        } else if (firstSame) {
          int cLo = std::min(o2.getCol(), n2.getCol()), cHi = std::max(o2.getCol(), n2.getCol());
          int rLo = std::min(o2.getRow(), n2.getRow()), rHi = std::max(o2.getRow(), n2.getRow());
          if (o2.getRow() == n2.getRow()) {
            strip(o1.getRow(), cLo + 1, o2.getRow(), cHi, layer);
          } else if (o2.getCol() == n2.getCol()) {
            strip(rLo + 1, o1.getCol(), rHi, o2.getCol(), layer);
          } else {
            // The first strip takes the added columns over the larger height, the second the added
            // rows up to the smaller width, so the corner is inverted once. From rows 1-2, columns
            // 1-2 to rows 1-4, columns 1-3: column 3 in rows 1-4, then rows 3-4 in columns 1-2, 8
            // cells in all.
            strip(o1.getRow(), cLo + 1, rHi, cHi, layer);
            strip(rLo + 1, o1.getCol(), rHi, cLo, layer);
          }
        } else {
          int cLo = std::min(o1.getCol(), n1.getCol()), cHi = std::max(o1.getCol(), n1.getCol());
          int rLo = std::min(o1.getRow(), n1.getRow()), rHi = std::max(o1.getRow(), n1.getRow());
          if (o1.getRow() == n1.getRow()) {
            strip(o1.getRow(), cLo, o2.getRow(), cHi - 1, layer);
          } else if (o1.getCol() == n1.getCol()) {
            strip(rLo, o1.getCol(), rHi - 1, o2.getCol(), layer);
          } else {
            // The mirror case with the far corner fixed: the columns before cHi over the larger
            // height, then the rows before rHi from cHi onward.
            strip(rLo, cLo, o2.getRow(), cHi - 1, layer);
            strip(rLo, cHi, rHi - 1, o2.getCol(), layer);
          }
        }
      } else {
        both();
      }
    }
  }
  if (own) delete draw;
}

void MSheetView::drawSelectionChange(const MSelection* o, const MSelection* n, int flags, MDraw* draw, MRect* area) {
  if (o == nullptr || n == nullptr || getView() == NULLHANDLE) return;
  MRect collected;
  collected.makeEmpty();
  // An area is needed even if the caller wants none, as the frames repainted at the end are chosen
  // by it.
  if (area == nullptr) area = &collected;
  bool own = draw == nullptr;
  if (own) draw = makePrivateDraw(0);
  if (draw == nullptr) return;
  const bool cursorMoved = differentCell(*o->getCurrent(), *n->getCurrent());
  // Takes back the inner inversion of the old current cell, so the range step below finds it
  // plainly marked. The new cell gets its own after that step. An unmoved cursor needs neither.
  if (cursorMoved) invertCursor(o->getCurrent(), flags, draw, area);
  MLocalRange oc = withCurrent(o), nc = withCurrent(n);
  invertRangeChange(&oc, &nc, flags, draw, area);
  if (cursorMoved) invertCursor(n->getCurrent(), flags, draw, area);
  if (own) {
    redrawFramesOver(draw, area);
    delete draw;
  }
}

// ---- Scrolling and paging ----

void MSheetView::scrollFrom(int oldRow, int oldCol) {
  if (model == nullptr) return;
  HWND w = getView();
  MRect v;
  getViewRect(&v);
  v.scaleDown(viewScale);
  const int layer = selection.anchor.getLayer();
  // Called after the anchor has moved: the arguments are the old position, and the new one is read
  // here. Both are measured from one fixed cell, so the differences give the shift of the picture
  // in sheet units.
  MAddress a1(0, 0, layer), was(oldRow, oldCol, layer), now(getAnchorRow(), getAnchorColumn(), layer);
  MRect ro, rn;
  model->getCellRectClamped(&a1, &was, &ro);
  model->getCellRectClamped(&a1, &now, &rn);
  const float dx = ro.x - rn.x, dy = ro.y - rn.y;
  if (dx == 0 && dy == 0) return;
  // A shift of nearly a whole view leaves too little to keep, so everything is repainted. Written
  // as a negated test, it also sends NaN this way.
  if (!(std::fabs(dx) < v.x + v.width - 2 * rowHeadingWidth && std::fabs(dy) < v.y + v.height - 2 * colHeadingHeight)) {
    update();
    return;
  }
  if (w == NULLHANDLE) return;
  auto paintNow = [&](const MRect& windowRect) {
    // This draw is left unflipped and unscaled because drawSelf does both; one from
    // makePrivateDraw would have them applied twice.
    MDraw d(w, theController != nullptr ? theController->useRGBColors() : 1, 0, static_cast<float>(getDrawScale()),
            usesBufferedDraw());
    drawSelf(&d, &windowRect);
  };
  // Moves the band and answers the part the window manager left uncovered (window units).
  auto scrollBand = [&](MRect band, LONG sx, LONG sy) {
    band.scaleUp(viewScale);
    RECTL rc, upd{0, 0, 0, 0};
    band.copyToRECTLNorm(&rc);
    // With no flags the window manager does not invalidate what it uncovers, it just reports it in
    // upd. That part therefore has to be painted here.
    WinScrollWindow(w, sx, sy, &rc, nullptr, NULLHANDLE, &upd, 0);
    MRect u;
    u.copyFromRECTLNorm(&upd);
    return u;
  };
  // The uncovered part is painted at once.  When what stays is no wider (higher) than the
  // move, the uncovered strip widened by 2 on both sides is painted too: both in one paint
  // of the area that holds them, so a move of almost a view is not painted twice.
  auto paintUncovered = [&](MRect u, bool widen, MRect strip) {
    if (widen) {
      strip.scaleUp(viewScale);
      if (u.width > 0 && u.height > 0)
        u.unionRect(&strip);
      else
        u = strip;
    }
    if (u.width > 0 && u.height > 0) paintNow(u);
  };
  // The window manager moves the picture inside the rectangle it is given (what stays and
  // where it goes), so the rectangle is the whole band that scrolls: right of the row
  // headings for a horizontal move, below the column headings for a vertical one.
  if (dx != 0) {
    const float adx = std::fabs(dx);
    // For a view 300 wide with headings of 40, a shift of 50 leaves 210 and the reported part is
    // enough. A shift of 150 leaves 110, so the widened strip is painted as well.
    const float stayWidth = v.width - rowHeadingWidth - adx;
    MRect band{v.x + rowHeadingWidth, v.y, v.width - rowHeadingWidth, v.height};
    MRect u = scrollBand(band, std::lround(dx * viewScale), 0);
    // A picture moving right uncovers the columns beside the row headings; one moving left
    // uncovers the right edge.
    MRect strip{dx > 0 ? v.x + rowHeadingWidth - 2 : v.x + v.width - adx - 2, v.y, adx + 4, v.height};
    paintUncovered(u, stayWidth <= adx, strip);
  }
  if (dy != 0) {
    const float ady = std::fabs(dy);
    const float stayHeight = v.height - colHeadingHeight - ady;
    // Window y runs upward, so shortening the height takes the column headings off the top.
    MRect band{v.x, v.y, v.width, v.height - colHeadingHeight};
    // The sign turns because sheet y runs downward: with dy = -40 at zoom 2 the picture moves up
    // by 80.
    MRect u = scrollBand(band, 0, std::lround(-dy * viewScale));
    // The uncovered band in window terms: at the bottom when the picture moved up.
    MRect strip{v.x, dy > 0 ? v.y + v.height - colHeadingHeight - ady - 2 : v.y - 2, v.width, ady + 4};
    paintUncovered(u, stayHeight <= ady, strip);
  }
}

void MSheetView::pageStep(MAddress* address, int key, int flags) {
  if (address == nullptr || model == nullptr) return;
  MSelection& s = pointing ? static_cast<MSelection&>(pointSelection) : static_cast<MSelection&>(selection);
  // This flag turns paging up and down into paging left and right.
  if ((flags & 4) != 0) {
    if (key == KEY_PGUP) key = KEY_CTRL_PGUP;
    if (key == KEY_PGDN) key = KEY_CTRL_PGDN;
  }
  MRect r;
  model->getCellRectClamped(&s.anchor, &s.current, &r);
  MRect v;
  getViewRect(&v);
  v.scaleDown(getViewScale());
  // The target is whatever cell lies one view size away from the current one, so the step follows
  // the real row heights and column widths. With a view 600 high from 0 and the cell at y 100, the
  // points lie at 700 and -500.
  MPoint down{v.x + v.width + r.x, v.y + v.height + r.y};
  MPoint up{r.x - (v.x + v.width), r.y - (v.y + v.height)};
  MAddress far = model->addressFromPoint(&s.anchor, &down, 1);
  MAddress near = model->addressFromPoint(&s.anchor, &up, 1);
  int downRow = far.getRow(), rightCol = far.getCol();
  int upRow = near.getRow(), leftCol = near.getCol();
  // Unless the selection is being extended, paging stops at the edge of the selected item that
  // holds the address: in rows 5 to 20, a target of row 32 becomes 20. Extending must not be held
  // back this way, or the selection could not grow.
  if (s.hasSelection() && (flags & 1) == 0) {
    MAddress lo, hi;
    if (s.range.inWhichRange(address, lo, hi) >= 0) {
      upRow = std::max(upRow, lo.getRow());
      leftCol = std::max(leftCol, lo.getCol());
      // A single-cell item leaves no room to move down or right.
      if (hi.isEmpty()) {
        downRow = lo.getRow();
        rightCol = lo.getCol();
      } else {
        downRow = std::min(downRow, hi.getRow());
        rightCol = std::min(rightCol, hi.getCol());
      }
    }
  }
  switch (key) {
    case KEY_PGDN: address->setRow(downRow); address->setRowAbs(false); break;
    case KEY_PGUP: address->setRow(upRow); address->setRowAbs(false); break;
    case KEY_CTRL_PGUP: address->setCol(leftCol); address->setColAbs(false); break;
    case KEY_CTRL_PGDN: address->setCol(rightCol); address->setColAbs(false); break;
    default: break;
  }
  // Comes last, because the selection is extended to the address as just moved.
  if ((flags & 1) != 0) extendSelection(address);
}
