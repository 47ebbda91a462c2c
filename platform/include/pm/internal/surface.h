// Layer-internal seam between the window manager and the graphics family: a presentation
// space that draws on part of a host surface (a top-level window's backing image).
// The window manager calls it from WinGetPS and WinBeginPaint; the graphics family
// implements it.  Not for use outside platform/.
#pragma once

#include "pm/types.h"

typedef struct _cairo_surface cairo_surface_t;

// surface:  the backing image of the top-level window (cairo image surface).
// window:   the window's rectangle in surface pels, PM orientation (origin at the surface's
//           bottom-left corner, y up); the PS's origin is the window's bottom-left corner.
// clip:     count rectangles in window coordinates that drawing is limited to (the visible
//           part, minus clipped children, intersected with the update region); count 0 means
//           the whole window.
HPS vornGpiCreateSurfacePS(cairo_surface_t* surface, const RECTL* window, const RECTL* clip,
                           ULONG count);
BOOL vornGpiDestroySurfacePS(HPS hps);
