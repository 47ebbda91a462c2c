// Graphics: presentation spaces, drawing state, shapes, paths, clipping and regions, logical
// fonts and text, bitmaps and blits, metafiles.
//
// Coordinates follow the presentation-space model: world coordinates (LONG) go through the
// model transform (a FIXED 16.16 matrix) and the page units (pels, twips, ...) to device pels,
// whose origin is the bottom-left corner of the device with y growing upward.  Device pel
// (x, y) is the square [x, x + 1) x [y, y + 1).
//
// Text is single-byte code page 850 everywhere in this interface.
//
// Errors: a call that fails returns its failure value (FALSE, GPI_ERROR, NULLHANDLE, ...) and
// records an error code (PMERR_*) for the calling thread; GpiQueryLastError returns and clears
// it (0 when no error happened since the last query).  Handles are checked: a stale, forged or
// wrong-kind handle fails with PMERR_INV_HPS / PMERR_INV_HBITMAP / ... and is never used.
//
// Thread use: every call may be made from any thread; calls are serialised inside the layer.
#pragma once

#include "pm/types.h"

typedef CHAR* PCH;
typedef ULONG ERRORID;
typedef LONG COLOR;
typedef ULONG* PERRORID;
typedef HBITMAP* PHBITMAP;
typedef HRGN* PHRGN;

// ---- Results -----------------------------------------------------------------------------
#define GPI_ERROR 0L
#define GPI_OK 1L
#define GPI_ALTERROR (-1L)
#define HBM_ERROR ((HBITMAP)0xFFFFFFFFu)
#define HDC_ERROR ((HDC)0xFFFFFFFFu)
#define HRGN_ERROR ((HRGN)0xFFFFFFFFu)
#define RGN_ERROR 0L
#define RGN_NULL 1L
#define RGN_RECT 2L
#define RGN_COMPLEX 3L

// ---- Error codes -------------------------------------------------------------------------
#define PMERR_OK 0x0000
#define PMERR_INV_HPS 0x207F
#define PMERR_INV_HDC 0x2080
#define PMERR_INV_HBITMAP 0x2064
#define PMERR_INV_HRGN 0x2090
#define PMERR_INV_HMF 0x2082
#define PMERR_INV_PARAMETER 0x2007
#define PMERR_INV_LENGTH_OR_COUNT 0x2092
#define PMERR_INV_COORDINATE 0x205B
#define PMERR_INV_COLOR_ATTR 0x205D
#define PMERR_INV_MIX_ATTR 0x208D
#define PMERR_INV_PATTERN_ATTR 0x2097
#define PMERR_INV_LINE_WIDTH_ATTR 0x208A
#define PMERR_INV_INFO_TABLE 0x2086
#define PMERR_INV_BITMAP_DIMENSION 0x2063
#define PMERR_INV_SETID 0x20A3
#define PMERR_INV_FONT_ATTRS 0x206E
#define PMERR_FONT_NOT_LOADED 0x20D0
#define PMERR_SETID_IN_USE 0x20E6
#define PMERR_SETID_NOT_FOUND 0x20E7
#define PMERR_BITMAP_IS_SELECTED 0x2031
#define PMERR_BITMAP_NOT_SELECTED 0x2033
#define PMERR_INCOMPATIBLE_BITMAP 0x2066
#define PMERR_INV_METAFILE 0x2088
#define PMERR_INV_MICROPS_FUNCTION 0x208E
#define PMERR_INV_IN_PATH 0x2085
#define PMERR_PATH_UNKNOWN 0x20BF
#define PMERR_NOT_IN_PATH 0x20B9
#define PMERR_INV_DC_TYPE 0x2068
#define PMERR_INV_ROP 0x20A1
#define PMERR_REGION_IS_CLIP_RGN 0x20DD
#define PMERR_PS_BUSY 0x20C2
#define PMERR_INSUFFICIENT_MEMORY 0x203E
#define PMERR_NO_SURFACE 0x20F1
#define PMERR_FILE_ERROR 0x20F2
#define PMERR_INV_TRANSFORM_TYPE 0x20AD

// Returns the last error recorded for the calling thread by this family and clears it.
ERRORID GpiQueryLastError(void);

// ---- Presentation spaces -----------------------------------------------------------------
#define PU_ARBITRARY 0x0004L
#define PU_PELS 0x0008L
#define PU_LOMETRIC 0x000CL
#define PU_HIMETRIC 0x0010L
#define PU_LOENGLISH 0x0014L
#define PU_HIENGLISH 0x0018L
#define PU_TWIPS 0x001CL
#define GPIF_DEFAULT 0L
#define GPIF_SHORT 0x0100L
#define GPIF_LONG 0x0200L
#define GPIT_NORMAL 0L
#define GPIT_MICRO 0x1000L
#define GPIA_NOASSOC 0L
#define GPIA_ASSOC 0x4000L

// GpiCreatePS: size 0 x 0 means the device's size in page units.  Only micro PS are made
// (GPIT_NORMAL is taken as micro as well: this layer keeps no retained segments).
HPS GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizlSize, ULONG flOptions);
BOOL GpiDestroyPS(HPS hps);
BOOL GpiAssociate(HPS hps, HDC hdc);  // hdc NULLHANDLE disassociates
HDC GpiQueryDevice(HPS hps);  // NULLHANDLE when not associated, HDC_ERROR on error
ULONG GpiQueryPS(HPS hps, PSIZEL psizl);  // page size in page units; returns the options

#define GRES_ATTRS 0x0001L
#define GRES_SEGMENTS 0x0002L
#define GRES_ALL 0x0004L
BOOL GpiResetPS(HPS hps, ULONG flOptions);
LONG GpiSavePS(HPS hps);                // returns the new save level, GPI_ERROR on failure
BOOL GpiRestorePS(HPS hps, LONG lPSid);  // lPSid > 0: that level; < 0: relative (-1 the last)

// ---- Transforms --------------------------------------------------------------------------
// Row-vector convention: (x', y') = (x, y) * [fxM11 fxM12; fxM21 fxM22] + (lM31, lM32).
struct MATRIXLF {
  FIXED fxM11;
  FIXED fxM12;
  LONG lM13;
  FIXED fxM21;
  FIXED fxM22;
  LONG lM23;
  LONG lM31;
  LONG lM32;
  LONG lM33;
};
typedef MATRIXLF* PMATRIXLF;
#define TRANSFORM_REPLACE 0L
#define TRANSFORM_ADD 1L      // new := current x given (the given one applies after)
#define TRANSFORM_PREEMPT 2L  // new := given x current (the given one applies first)
// The matrix is stored exactly as given (lM13 = lM23 = 0, lM33 = 1 are required); reading
// it back gives the same nine numbers.
BOOL GpiSetModelTransformMatrix(HPS hps, LONG lCount, PMATRIXLF pmatlf, LONG lOptions);
BOOL GpiQueryModelTransformMatrix(HPS hps, LONG lCount, PMATRIXLF pmatlf);
// World coordinates to device pels and back (through model transform and page units).
BOOL GpiConvert(HPS hps, LONG lSrc, LONG lTarg, LONG lCount, PPOINTL aptl);
#define CVTC_WORLD 1L
#define CVTC_MODEL 2L
#define CVTC_DEFAULTPAGE 3L
#define CVTC_PAGE 4L
#define CVTC_DEVICE 5L

// ---- Colour ------------------------------------------------------------------------------
#define CLR_FALSE (-5L)
#define CLR_TRUE (-4L)
#define CLR_DEFAULT (-3L)
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L

#define LCOL_RESET 0x0001L
#define LCOL_REALIZABLE 0x0002L
#define LCOL_PURECOLOR 0x0004L
#define LCOLF_DEFAULT 0L
#define LCOLF_INDRGB 1L    // table of (index, rgb) pairs
#define LCOLF_CONSECRGB 2L // rgb values for consecutive indexes from lStart
#define LCOLF_RGB 3L       // colours are given as 0xRRGGBB; no table
// RGB mode stays in force until LCOL_RESET with another format or GpiResetPS.
BOOL GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount,
                            PLONG alTable);
// The index whose colour is exactly lRgbColor in the current logical colour table (index
// mode), or lRgbColor itself in RGB mode; GPI_ALTERROR when no index has that colour.
LONG GpiQueryColorIndex(HPS hps, ULONG flOptions, LONG lRgbColor);
LONG GpiQueryRGBColor(HPS hps, ULONG flOptions, LONG lColorIndex);
BOOL GpiSetColor(HPS hps, LONG lColor);
LONG GpiQueryColor(HPS hps);
BOOL GpiSetBackColor(HPS hps, LONG lColor);
LONG GpiQueryBackColor(HPS hps);

// ---- Mixes and patterns -------------------------------------------------------------------
#define FM_DEFAULT 0L
#define FM_OVERPAINT 2L
#define FM_LEAVEALONE 5L
#define FM_INVERT 12L  // the destination is inverted; doing it twice restores it
#define BM_DEFAULT 0L
#define BM_OVERPAINT 2L
#define BM_LEAVEALONE 5L
BOOL GpiSetMix(HPS hps, LONG lMixMode);
LONG GpiQueryMix(HPS hps);
BOOL GpiSetBackMix(HPS hps, LONG lMixMode);
LONG GpiQueryBackMix(HPS hps);

#define PATSYM_DEFAULT 0L
#define PATSYM_DENSE1 1L
#define PATSYM_DENSE2 2L
#define PATSYM_DENSE3 3L
#define PATSYM_DENSE4 4L
#define PATSYM_DENSE5 5L
#define PATSYM_DENSE6 6L
#define PATSYM_DENSE7 7L
#define PATSYM_DENSE8 8L
#define PATSYM_NOSHADE 15L
#define PATSYM_SOLID 16L
#define PATSYM_HALFTONE 17L  // every other pel, in a checkerboard
#define PATSYM_BLANK 64L
BOOL GpiSetPattern(HPS hps, LONG lPatternSymbol);
LONG GpiQueryPattern(HPS hps);

// ---- Lines -------------------------------------------------------------------------------
#define LINEJOIN_DEFAULT 0L
#define LINEJOIN_BEVEL 1L
#define LINEJOIN_ROUND 2L
#define LINEJOIN_MITRE 3L
#define LINEEND_DEFAULT 0L
#define LINEEND_FLAT 1L
#define LINEEND_SQUARE 2L
#define LINEEND_ROUND 3L
#define LINETYPE_DEFAULT 0L
#define LINETYPE_DOT 1L
#define LINETYPE_SHORTDASH 2L
#define LINETYPE_DASHDOT 3L
#define LINETYPE_DOUBLEDOT 4L
#define LINETYPE_LONGDASH 5L
#define LINETYPE_DASHDOUBLEDOT 6L
#define LINETYPE_SOLID 7L
#define LINETYPE_INVISIBLE 8L
#define LINETYPE_ALTERNATE 9L
BOOL GpiSetLineWidthGeom(HPS hps, LONG lLineWidth);  // world units, used by GpiStrokePath
LONG GpiQueryLineWidthGeom(HPS hps);
BOOL GpiSetLineJoin(HPS hps, LONG lLineJoin);
LONG GpiQueryLineJoin(HPS hps);
BOOL GpiSetLineEnd(HPS hps, LONG lLineEnd);
LONG GpiQueryLineEnd(HPS hps);
BOOL GpiSetLineType(HPS hps, LONG lLineType);
LONG GpiQueryLineType(HPS hps);

// ---- Lines and areas ---------------------------------------------------------------------
BOOL GpiMove(HPS hps, PPOINTL pptlPoint);
BOOL GpiSetCurrentPosition(HPS hps, PPOINTL pptlPoint);
BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint);
LONG GpiLine(HPS hps, PPOINTL pptlEndPoint);  // GPI_OK / GPI_ERROR
LONG GpiPolyLine(HPS hps, LONG lCount, PPOINTL aptlPoints);

struct POLYGON {
  ULONG ulPoints;
  PPOINTL aPointl;
};
typedef POLYGON* PPOLYGON;
#define POLYGON_NOBOUNDARY 0L
#define POLYGON_BOUNDARY 1L
#define POLYGON_ALTERNATE 0L
#define POLYGON_WINDING 2L
#define POLYGON_INCL 0L  // boundary pels are part of the area
#define POLYGON_EXCL 8L  // the top and right boundary pels are not
// The first polygon starts at the current position; each polygon is closed.  All polygons of
// one call are filled together with the fill rule given.  At most 16 Mi points a call (the
// same for GpiPolyLine).
LONG GpiPolygons(HPS hps, ULONG ulCount, PPOLYGON paplgn, ULONG flOptions, ULONG flModel);

#define DRO_FILL 1L
#define DRO_OUTLINE 2L
#define DRO_OUTLINEFILL 3L
// A box from the current position to pptlPoint, both corners included.
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);

// ---- Arcs --------------------------------------------------------------------------------
struct ARCPARAMS {
  LONG lP;
  LONG lQ;
  LONG lR;
  LONG lS;
};
typedef ARCPARAMS* PARCPARAMS;
// The point at angle t of the unit arc is (P cos t + R sin t, S cos t + Q sin t) times the
// multiplier, relative to the centre.  Default 1, 1, 0, 0.
BOOL GpiSetArcParams(HPS hps, PARCPARAMS parcpArcParams);
BOOL GpiQueryArcParams(HPS hps, PARCPARAMS parcpArcParams);
// Full arc around the current position (which does not change).
LONG GpiFullArc(HPS hps, LONG lControl, FIXED fxMultiplier);
// Line from the current position to the arc's start, then the arc counter-clockwise from
// start through sweep degrees; the current position ends at the arc's end.
LONG GpiPartialArc(HPS hps, PPOINTL pptlCenter, FIXED fxMultiplier, FIXED fxStartAngle,
                   FIXED fxSweepAngle);

// ---- Markers -----------------------------------------------------------------------------
#define MARKSYM_DEFAULT 0L
#define MARKSYM_CROSS 1L
#define MARKSYM_PLUS 2L
#define MARKSYM_DIAMOND 3L
#define MARKSYM_SQUARE 4L
#define MARKSYM_SIXPOINTSTAR 5L
#define MARKSYM_EIGHTPOINTSTAR 6L
#define MARKSYM_SOLIDDIAMOND 7L
#define MARKSYM_SOLIDSQUARE 8L
#define MARKSYM_DOT 9L
#define MARKSYM_SMALLCIRCLE 10L
#define MARKSYM_BLANK 64L
struct SIZEF {
  FIXED cx;
  FIXED cy;
};
typedef SIZEF* PSIZEF;
BOOL GpiSetMarker(HPS hps, LONG lSymbol);
LONG GpiQueryMarker(HPS hps);
BOOL GpiSetMarkerBox(HPS hps, PSIZEF psizfxBox);  // world units (FIXED); default 8 x 8 pels
BOOL GpiQueryMarkerBox(HPS hps, PSIZEF psizfxBox);
LONG GpiMarker(HPS hps, PPOINTL pptlPoint);  // the current position moves to the point
LONG GpiPolyMarker(HPS hps, LONG lCount, PPOINTL aptlPoint);

// ---- Paths -------------------------------------------------------------------------------
// Between GpiBeginPath and GpiEndPath, lines, boxes, arcs and polygons add figures to the
// path instead of drawing.
#define FPATH_ALTERNATE 0L
#define FPATH_WINDING 2L
BOOL GpiBeginPath(HPS hps, LONG lPath);  // lPath must be 1
BOOL GpiEndPath(HPS hps);
BOOL GpiCloseFigure(HPS hps);
LONG GpiStrokePath(HPS hps, LONG lPath, ULONG flOptions);  // geometric width, join, end
LONG GpiFillPath(HPS hps, LONG lPath, LONG lOptions);
LONG GpiOutlinePath(HPS hps, LONG lPath, LONG lOptions);  // cosmetic one-pel outline

// ---- Regions and clipping ----------------------------------------------------------------
// Regions are sets of device pels (rectangles in device coordinates, inclusive-exclusive).
struct RGNRECT {
  ULONG ircStart;  // 1-based index of the first rectangle wanted
  ULONG crc;       // number of rectangles wanted (the cap)
  ULONG crcReturned;
  ULONG ulDirection;
};
typedef RGNRECT* PRGNRECT;
#define RECTDIR_LFRT_TOPBOT 1L
#define RECTDIR_RTLF_TOPBOT 2L
#define RECTDIR_LFRT_BOTTOP 3L
#define RECTDIR_RTLF_BOTTOP 4L
#define CRGN_OR 1L
#define CRGN_COPY 2L
#define CRGN_XOR 4L
#define CRGN_AND 6L
#define CRGN_DIFF 7L
HRGN GpiCreateRegion(HPS hps, LONG lCount, PRECTL arclRectangles);
BOOL GpiDestroyRegion(HPS hps, HRGN hrgn);
BOOL GpiSetRegion(HPS hps, HRGN hrgn, LONG lCount, PRECTL arclRectangles);
// hrgnDest := hrgnSrc1 op hrgnSrc2; returns RGN_NULL/RGN_RECT/RGN_COMPLEX, RGN_ERROR.
LONG GpiCombineRegion(HPS hps, HRGN hrgnDest, HRGN hrgnSrc1, HRGN hrgnSrc2, LONG lMode);
LONG GpiQueryRegionBox(HPS hps, HRGN hrgn, PRECTL prclBound);
// Fills at most prgnrcControl->crc rectangles starting at ircStart; crcReturned tells how
// many were written.  arclRect NULL only counts (crcReturned = the total).
BOOL GpiQueryRegionRects(HPS hps, HRGN hrgn, PRECTL prclBound, PRGNRECT prgnrcControl,
                         PRECTL arclRect);
LONG GpiPaintRegion(HPS hps, HRGN hrgn);

// Clip rectangles are in world coordinates (transformed to device pels when given).
LONG GpiIntersectClipRectangle(HPS hps, PRECTL prclRectangle);  // RGN_* result
LONG GpiExcludeClipRectangle(HPS hps, PRECTL prclRectangle);
// The region's rectangles become the clip region (the caller keeps its region; hrgn
// NULLHANDLE removes the clip region).  phrgnOld, when given, receives NULLHANDLE.
LONG GpiSetClipRegion(HPS hps, HRGN hrgn, PHRGN phrgnOld);
// A region owned by the PS that holds the current clip region (valid until the clip
// changes; it cannot be destroyed by the caller); NULLHANDLE when there is none, HRGN_ERROR
// on error.
HRGN GpiQueryClipRegion(HPS hps);
LONG GpiQueryClipBox(HPS hps, PRECTL prclBound);  // device coordinates of the PS

// ---- Logical fonts and text --------------------------------------------------------------
#define FACESIZE 32
struct FATTRS {
  USHORT usRecordLength;  // 56
  USHORT fsSelection;
  LONG lMatch;
  CHAR szFacename[FACESIZE];
  USHORT idRegistry;
  USHORT usCodePage;
  LONG lMaxBaselineExt;
  LONG lAveCharWidth;
  USHORT fsType;
  USHORT fsFontUse;
};
typedef FATTRS* PFATTRS;
#define FATTR_SEL_ITALIC 0x0001
#define FATTR_SEL_UNDERSCORE 0x0002
#define FATTR_SEL_OUTLINE 0x0008
#define FATTR_SEL_STRIKEOUT 0x0010
#define FATTR_SEL_BOLD 0x0020
#define FATTR_FONTUSE_NOMIX 0x0002
#define FATTR_FONTUSE_OUTLINE 0x0004
#define FATTR_FONTUSE_TRANSFORMABLE 0x0008

struct PANOSE {
  BYTE bFamilyType;
  BYTE bSerifStyle;
  BYTE bWeight;
  BYTE bProportion;
  BYTE bContrast;
  BYTE bStrokeVariation;
  BYTE bArmStyle;
  BYTE bLetterform;
  BYTE bMidline;
  BYTE bXHeight;
  BYTE fbPassedISO;
  BYTE fbFailedISO;
};

// Font metrics (228 bytes).  Sizes are in world units of the PS: for outline faces at the
// current character box, for bitmap faces at their fixed device size.
struct FONTMETRICS {
  CHAR szFamilyname[FACESIZE];
  CHAR szFacename[FACESIZE];
  USHORT idRegistry;
  USHORT usCodePage;
  LONG lEmHeight;
  LONG lXHeight;
  LONG lMaxAscender;
  LONG lMaxDescender;
  LONG lLowerCaseAscent;
  LONG lLowerCaseDescent;
  LONG lInternalLeading;
  LONG lExternalLeading;
  LONG lAveCharWidth;
  LONG lMaxCharInc;
  LONG lEmInc;
  LONG lMaxBaselineExt;
  SHORT sCharSlope;
  SHORT sInlineDir;
  SHORT sCharRot;
  USHORT usWeightClass;
  USHORT usWidthClass;
  SHORT sXDeviceRes;
  SHORT sYDeviceRes;
  SHORT sFirstChar;
  SHORT sLastChar;
  SHORT sDefaultChar;
  SHORT sBreakChar;
  SHORT sNominalPointSize;  // decipoints
  SHORT sMinimumPointSize;
  SHORT sMaximumPointSize;
  USHORT fsType;
  USHORT fsDefn;
  USHORT fsSelection;
  USHORT fsCapabilities;
  LONG lSubscriptXSize;
  LONG lSubscriptYSize;
  LONG lSubscriptXOffset;
  LONG lSubscriptYOffset;
  LONG lSuperscriptXSize;
  LONG lSuperscriptYSize;
  LONG lSuperscriptXOffset;
  LONG lSuperscriptYOffset;
  LONG lUnderscoreSize;
  LONG lUnderscorePosition;
  LONG lStrikeoutSize;
  LONG lStrikeoutPosition;
  SHORT sKerningPairs;
  SHORT sFamilyClass;
  LONG lMatch;
  LONG FamilyNameAtom;
  LONG FaceNameAtom;
  PANOSE panose;
};
typedef FONTMETRICS* PFONTMETRICS;
#define FM_DEFN_OUTLINE 0x0001
#define FM_DEFN_IFI 0x0002
#define FM_DEFN_WIN 0x0004
#define FM_DEFN_GENERIC 0x8000
#define FM_SEL_ITALIC 0x0001
#define FM_SEL_BOLD 0x0020
#define FM_TYPE_FIXED 0x0001

#define LCID_DEFAULT 0L
#define LCID_ALL (-1L)
#define FONT_DEFAULT 1L  // the face was not found: the default face stands in
#define FONT_MATCH 2L
struct STR8 {
  CHAR str[8];
};
typedef STR8* PSTR8;
#define QF_PUBLIC 0x0001L
#define QF_PRIVATE 0x0002L

// Logical font ids are 1-254; LCID_DEFAULT (0) is the device default font, the bitmap face
// "System Proportional" at 10 points.  An outline face (fsFontUse with FATTR_FONTUSE_OUTLINE) is
// scaled to the character box; a bitmap face takes the device size whose lMaxBaselineExt
// (or, when 0, whose nominal size) matches.  Face names may carry the style words "Bold"
// and "Italic" ("Helvetica Bold Italic").
LONG GpiCreateLogFont(HPS hps, PSTR8 pName, LONG lLcid, PFATTRS pfatAttrs);
BOOL GpiSetCharSet(HPS hps, LONG llcid);
LONG GpiQueryCharSet(HPS hps);
// Deleting the selected id leaves the default font selected.
BOOL GpiDeleteSetId(HPS hps, LONG lLcid);
BOOL GpiSetCharBox(HPS hps, PSIZEF psizfxBox);  // a negative height turns glyphs upside down
BOOL GpiQueryCharBox(HPS hps, PSIZEF psizfxSize);
BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics);
// The fonts this layer offers: outline faces of the families Helvetica, Times New Roman and
// Courier (plain, Bold, Italic, Bold Italic), and bitmap faces "Helv", "Tms Rmn", "Courier"
// and "System Proportional" at 8, 10, 12, 14, 18 and 24 points for the device's font
// resolution.  pszFacename NULL lists all.  *plReqFonts in: how many wanted, out: how many
// written; the result is the number of fonts not returned.
LONG GpiQueryFonts(HPS hps, ULONG flOptions, PCSZ pszFacename, PLONG plReqFonts,
                   LONG lMetricsLength, PFONTMETRICS afmMetrics);

#define TXTBOX_TOPLEFT 0L
#define TXTBOX_BOTTOMLEFT 1L
#define TXTBOX_TOPRIGHT 2L
#define TXTBOX_BOTTOMRIGHT 3L
#define TXTBOX_CONCAT 4L
#define TXTBOX_COUNT 5L
// The five points of the string's box relative to its start, in world coordinates (at most
// VORN_TEXTBOX_MAXCHARS characters).  Top and bottom are the font's ascender and descender;
// the right edge is the concatenation point, or the last glyph's ink where it reaches further
// (an italic overhang of an outline face).
#define VORN_TEXTBOX_MAXCHARS (1L << 20)
BOOL GpiQueryTextBox(HPS hps, LONG lCount1, PCH pchString, LONG lCount2, PPOINTL aptlPoints);

#define CHS_OPAQUE 0x0001L
#define CHS_VECTOR 0x0002L
#define CHS_LEAVEPOS 0x0008L
#define CHS_CLIP 0x0010L
#define CHS_UNDERSCORE 0x0200L
#define CHS_STRIKEOUT 0x0400L
#define CHS_MAXCHARS 512L
// At most 512 characters a call.  With CHS_VECTOR, alAdx[i] is the distance (world units,
// along the baseline) from character i to character i + 1.  CHS_CLIP clips to prclRect,
// CHS_OPAQUE fills it with the background colour first.  The current position moves to the
// end of the string unless CHS_LEAVEPOS is given.
LONG GpiCharStringPosAt(HPS hps, PPOINTL pptlStart, PRECTL prclRect, ULONG flOptions,
                        LONG lCount, PCH pchString, PLONG alAdx);
LONG GpiCharStringAt(HPS hps, PPOINTL pptlStart, LONG lCount, PCH pchString);
LONG GpiCharString(HPS hps, LONG lCount, PCH pchString);
// Positions of each character's origin (lCount + 1 points: the last is where the next
// character would go).
BOOL GpiQueryCharStringPosAt(HPS hps, PPOINTL pptlStart, ULONG flOptions, LONG lCount,
                             PCH pchString, PLONG alXincrements, PPOINTL aptlPositions);

// ---- Bitmaps -----------------------------------------------------------------------------
struct BITMAPINFOHEADER2 {
  ULONG cbFix;  // 16..64: the fields present
  ULONG cx;
  ULONG cy;
  USHORT cPlanes;
  USHORT cBitCount;
  ULONG ulCompression;
  ULONG cbImage;
  ULONG cxResolution;
  ULONG cyResolution;
  ULONG cclrUsed;
  ULONG cclrImportant;
  USHORT usUnits;
  USHORT usReserved;
  USHORT usRecording;
  USHORT usRendering;
  ULONG cSize1;
  ULONG cSize2;
  ULONG ulColorEncoding;
  ULONG ulIdentifier;
};
typedef BITMAPINFOHEADER2* PBITMAPINFOHEADER2;
struct RGB2 {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
  BYTE fcOptions;
};
typedef RGB2* PRGB2;
// The header followed by its colour table (cclrUsed entries, or 2^(planes x bits) when 0,
// none at 24 bits).  The table starts cbFix bytes after the header's start.  Headers of 16
// to 64 bytes are read up to cbFix (the fields after it count as 0); a 12-byte header is the
// short form.  The 40-byte prefix has the layout of the common BMP file header, so a BMP
// file's information header and table can be passed as they are.
struct BITMAPINFO2 {
  ULONG cbFix;
  ULONG cx;
  ULONG cy;
  USHORT cPlanes;
  USHORT cBitCount;
  ULONG ulCompression;
  ULONG cbImage;
  ULONG cxResolution;
  ULONG cyResolution;
  ULONG cclrUsed;
  ULONG cclrImportant;
  USHORT usUnits;
  USHORT usReserved;
  USHORT usRecording;
  USHORT usRendering;
  ULONG cSize1;
  ULONG cSize2;
  ULONG ulColorEncoding;
  ULONG ulIdentifier;
  RGB2 argbColor[1];
};
typedef BITMAPINFO2* PBITMAPINFO2;
// The short header (GpiQueryBitmapParameters; also accepted wherever a header is read, with
// a colour table of 3-byte RGB entries after it).
struct BITMAPINFOHEADER {
  ULONG cbFix;  // 12
  USHORT cx;
  USHORT cy;
  USHORT cPlanes;
  USHORT cBitCount;
};
typedef BITMAPINFOHEADER* PBITMAPINFOHEADER;
struct RGB {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
};
static_assert(sizeof(BITMAPINFOHEADER) == 12, "short bitmap header");
static_assert(sizeof(BITMAPINFOHEADER2) == 64, "bitmap header as stored in files");
static_assert(sizeof(FATTRS) == 56, "font attributes");
static_assert(sizeof(FONTMETRICS) == 228, "font metrics");
#define BCA_UNCOMP 0L
#define CBM_INIT 0x0004L
// Largest bitmap side and pel count accepted.
#define VORN_BITMAP_MAX_SIDE 32767L
#define VORN_BITMAP_MAX_PELS (64L * 1024 * 1024)

// Rows are bottom-up, each ((bits x cx + 31) / 32) x 4 bytes; 1, 4, 8, 24 and 32 bits per
// pel with one plane (or planes x bits of one of those).  An impossible header (sizes 0 or
// too large, bad planes or bit count, a colour table larger than the format allows, a
// compression) fails with PMERR_INV_INFO_TABLE or PMERR_INV_BITMAP_DIMENSION.
HBITMAP GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions, PBYTE pbInitData,
                        PBITMAPINFO2 pbmiInfoTable);
BOOL GpiDeleteBitmap(HBITMAP hbm);
// Selects into the PS's memory DC; returns the bitmap selected before (NULLHANDLE when none)
// or HBM_ERROR.  A bitmap is selected in at most one DC.
HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm);
HBITMAP GpiQueryBitmapHandle(HPS hps, LONG lLcid);  // lLcid 0: the selected bitmap
BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 pbmpData);  // cbFix says how much
BOOL GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER pbmpData);
// Bits of the bitmap selected in the PS, in the format pbmi gives (its colour table is
// filled for 1, 4 and 8 bits when the format equals the bitmap's, else used for mapping);
// returns the number of rows copied.
LONG GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer,
                        PBITMAPINFO2 pbmiInfoTable);
LONG GpiSetBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer,
                      PBITMAPINFO2 pbmiInfoTable);
// (planes, bits per pel) pairs the device supports; the first is its own format.
BOOL GpiQueryDeviceBitmapFormats(HPS hps, LONG lCount, PLONG alArray);
// Makes a bitmap of bitmap resource idBitmap of a module (NULLHANDLE = the program; pm/res.h)
// in the file's own format and colours.  lWidth and lHeight 0 keep the natural size; a
// positive value stretches that side (nearest pel).  Fails with PMERR_RESOURCE_NOT_FOUND
// (pm/win.h) when the module has no such bitmap, PMERR_INV_PARAMETER for a negative size,
// PMERR_INV_BITMAP_DIMENSION for a stretched size beyond the limits, PMERR_INV_INFO_TABLE
// when the resource's bytes are not a sound bitmap file (pm/bmpfile.h).
HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmodResource, ULONG idBitmap, LONG lWidth, LONG lHeight);

// ---- Blits -------------------------------------------------------------------------------
#define ROP_SRCCOPY 0x00CCL
#define ROP_SRCPAINT 0x00EEL
#define ROP_SRCAND 0x0088L
#define ROP_SRCINVERT 0x0066L
#define ROP_SRCERASE 0x0044L
#define ROP_NOTSRCCOPY 0x0033L
#define ROP_NOTSRCERASE 0x0011L
#define ROP_MERGECOPY 0x00C0L  // pattern AND source
#define ROP_MERGEPAINT 0x00BBL
#define ROP_PATCOPY 0x00F0L
#define ROP_PATPAINT 0x00FBL
#define ROP_PATINVERT 0x005AL
#define ROP_DSTINVERT 0x0055L
#define ROP_ZERO 0x0000L
#define ROP_ONE 0x00FFL
#define BBO_OR 0L
#define BBO_AND 1L
#define BBO_IGNORE 2L
// aptlPoints: target lower-left, target upper-right (exclusive), source lower-left, and for
// stretching (lCount 4) source upper-right (exclusive); with lCount 3 the source has the
// target's size.  GpiBitBlt takes device coordinates for both, GpiWCBitBlt world coordinates
// of the target.  Stretching samples the nearest source pel.  The raster operation is any of
// the 256 boolean combinations of pattern, source and destination; on a printer or metafile
// only those that do not read the destination.  hpsSource may be NULLHANDLE when the
// operation does not use the source.
LONG GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptlPoints, LONG lRop,
               ULONG flOptions);
// Source is a bitmap (not selected anywhere), target in world coordinates.
LONG GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG lCount, PPOINTL aptlPoints, LONG lRop,
                 ULONG flOptions);
// Pel colour at a point (RGB in RGB mode, else the exact index or CLR_NOINDEX); GPI_ALTERROR
// when the point is outside the device.
#define CLR_NOINDEX (-254L)
LONG GpiQueryPel(HPS hps, PPOINTL pptlPoint);
LONG GpiSetPel(HPS hps, PPOINTL pptlPoint);

// ---- Metafiles ---------------------------------------------------------------------------
// A metafile is the list of drawing calls made on a PS associated with a metafile DC
// (DevOpenDC OD_METAFILE), closed into an HMF by DevCloseDC.  Its bytes (GpiQueryMetaFileBits)
// are this layer's own format, described in platform/gpi/Metafile.h.
HMF GpiLoadMetaFile(HAB hab, PCSZ pszFilename);
BOOL GpiSaveMetaFile(HMF hmf, PCSZ pszFilename);  // writes the bytes to a file
BOOL GpiDeleteMetaFile(HMF hmf);
LONG GpiQueryMetaFileLength(HMF hmf);
BOOL GpiQueryMetaFileBits(HMF hmf, LONG lOffset, LONG lLength, PBYTE pbData);
// Writes bytes at an offset, growing the metafile (at most 256 MiB); writing at offset 0
// starts a new image, so a stream is read back chunk by chunk in order into any metafile
// (an empty one comes from closing a metafile DC on which nothing was drawn).  The bytes are
// checked when played.
BOOL GpiSetMetaFileBits(HMF hmf, LONG lOffset, LONG lLength, PBYTE pbBuffer);
HMF GpiCopyMetaFile(HMF hmf);
#define PMF_SEGBASE 0
#define PMF_LOADTYPE 1
#define PMF_RESOLVE 2
#define PMF_LCIDS 3
#define PMF_RESET 4
#define PMF_SUPPRESS 5
#define PMF_COLORTABLES 6
#define PMF_COLORREALIZABLE 7
#define PMF_DEFAULTS 8
#define PMF_OPTIONS_COUNT 9
#define SUP_DEFAULT 0L
#define SUP_NOSUPPRESS 1L
#define SUP_SUPPRESS 2L
// Plays the recorded calls into hps under its current transform and clip; the PS's state is
// the same afterwards.  A damaged metafile fails with PMERR_INV_METAFILE (nothing past its
// bytes is read; records before the damage may have been drawn).  Returns GPI_OK/GPI_ERROR.
LONG GpiPlayMetaFile(HPS hps, HMF hmf, LONG lCount1, PLONG alOptarray, PLONG plSegCount,
                     LONG lCount2, PSZ pszDesc);
