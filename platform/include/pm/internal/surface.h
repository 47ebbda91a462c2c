// Layer-internal seam between the window manager and the graphics family: a presentation
// space that draws on part of a host surface (a top-level window's backing image).
// The window manager calls it from WinGetPS and WinBeginPaint; the graphics family
// implements it.  Not for use outside platform/.
#pragma once

#include "pm/types.h"

typedef struct _cairo_surface cairo_surface_t;

// surface:  the backing image of the top-level window (a cairo image surface of format
//           RGB24 or ARGB32; other formats are refused).
// window:   the window's rectangle in surface pels, PM orientation (origin at the surface's
//           bottom-left corner, y up); the PS's origin is the window's bottom-left corner.
// clip:     count rectangles in window coordinates that drawing is limited to (the visible
//           part, minus clipped children, intersected with the update region); count 0 means
//           the whole window.
//
// The PS is a micro PS in pels with the default state (index colour mode, default font);
// WinBeginPaint callers that want RGB colours call GpiCreateLogColorTable as for any PS.
// It holds a reference on the surface until vornGpiDestroySurfacePS, so the window manager
// may drop its own reference at any time.  GpiDestroyPS refuses such a PS: it is released
// only through vornGpiDestroySurfacePS, which also flushes cairo's pending drawing into the
// image so the host can copy it to the screen.  A window manager that reads the image
// while a PS is still in use calls cairo_surface_flush first.
// Returns NULLHANDLE (PMERR_INV_PARAMETER) when surface is not an image surface or window
// is missing.
HPS vornGpiCreateSurfacePS(cairo_surface_t* surface, const RECTL* window, const RECTL* clip,
                           ULONG count);
BOOL vornGpiDestroySurfacePS(HPS hps);

// A window device context (for WinOpenWindowDC): a DC whose device is, like a window PS's,
// the window's part of its host surface.  Any PS may be created on it (GpiCreatePS with
// GPIA_ASSOC, in pels or twips ...); it draws where the DC says at the time of drawing.  The
// window manager calls vornGpiUpdateSurfaceDC when the window moves, is resized, gets a new
// backing image or changes what is visible (surface NULL: nothing is drawn until the next
// update).  DevCloseDC closes it.  Both return NULLHANDLE / FALSE with PMERR_INV_PARAMETER
// for a surface that is not an image or a missing window rectangle.
HDC vornGpiCreateSurfaceDC(cairo_surface_t* surface, const RECTL* window, const RECTL* clip,
                           ULONG count);
BOOL vornGpiUpdateSurfaceDC(HDC hdc, cairo_surface_t* surface, const RECTL* window,
                            const RECTL* clip, ULONG count);

