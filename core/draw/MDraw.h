// MDraw: the one drawing context of the system, a small PostScript-like layer over a
// presentation space (screen, window, memory bitmap or printer).
//
// Drawing coordinates are floats.  A resolution factor (the zoom of the constructors)
// multiplies coordinates before they become GPI integers, and the model transform is
// pre-scaled by its inverse, so a picture keeps its size while GPI works at a finer grain.
// Rectangle fills and texts on one baseline are batched into few GPI calls; every operation
// that draws or changes state flushes the batches first, so queued items are drawn in the
// state in which they were queued.  A buffered drawing draws into the controller's
// off-screen buffer and copies back, when it ends, only the areas that were clipped while
// it drew (each grestore adds the clip region in force to the dirty region).
//
// The GPI calls go through a table of function pointers (MDrawGpi), taken when the drawing
// is made; tests install a table that records the calls before building a drawing.
//
// An MDraw belongs to the thread that made it and lives for one drawing pass.  A buffered
// drawing holds the off-screen buffer's lock from construction to destruction: drawings on
// two threads take turns, and a thread must not make a second buffered drawing while it
// holds one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/MRect.h"
#include "draw/MColor.h"
#include "draw/MDrawServices.h"
#include "draw/MFont.h"
#include "pm/dev.h"
#include "pm/gpi.h"

class MBitmapImage;

// The GPI, device and window calls the drawing layer makes.
struct MDrawGpi {
  LONG (*SavePS)(HPS);
  BOOL (*RestorePS)(HPS, LONG);
  BOOL (*ResetPS)(HPS, ULONG);
  BOOL (*QueryModelTransformMatrix)(HPS, LONG, PMATRIXLF);
  BOOL (*SetModelTransformMatrix)(HPS, LONG, PMATRIXLF, LONG);
  BOOL (*BeginPath)(HPS, LONG);
  BOOL (*EndPath)(HPS);
  BOOL (*CloseFigure)(HPS);
  LONG (*StrokePath)(HPS, LONG, ULONG);
  LONG (*FillPath)(HPS, LONG, LONG);
  BOOL (*Move)(HPS, PPOINTL);
  LONG (*Line)(HPS, PPOINTL);
  LONG (*PolyLine)(HPS, LONG, PPOINTL);
  LONG (*Polygons)(HPS, ULONG, PPOLYGON, ULONG, ULONG);
  LONG (*Box)(HPS, LONG, PPOINTL, LONG, LONG);
  BOOL (*SetArcParams)(HPS, PARCPARAMS);
  LONG (*FullArc)(HPS, LONG, FIXED);
  LONG (*PartialArc)(HPS, PPOINTL, FIXED, FIXED, FIXED);
  BOOL (*SetMarker)(HPS, LONG);
  BOOL (*SetMarkerBox)(HPS, PSIZEF);
  LONG (*Marker)(HPS, PPOINTL);
  BOOL (*SetLineWidthGeom)(HPS, LONG);
  BOOL (*SetLineJoin)(HPS, LONG);
  BOOL (*SetLineEnd)(HPS, LONG);
  BOOL (*SetColor)(HPS, LONG);
  LONG (*QueryColorIndex)(HPS, ULONG, LONG);
  BOOL (*CreateLogColorTable)(HPS, ULONG, LONG, LONG, LONG, PLONG);
  BOOL (*SetMix)(HPS, LONG);
  BOOL (*SetPattern)(HPS, LONG);
  LONG (*IntersectClipRectangle)(HPS, PRECTL);
  LONG (*ExcludeClipRectangle)(HPS, PRECTL);
  HRGN (*QueryClipRegion)(HPS);
  BOOL (*QueryRegionRects)(HPS, HRGN, PRECTL, PRGNRECT, PRECTL);
  HRGN (*CreateRegion)(HPS, LONG, PRECTL);
  LONG (*CombineRegion)(HPS, HRGN, HRGN, HRGN, LONG);
  BOOL (*DestroyRegion)(HPS, HRGN);
  LONG (*CreateLogFont)(HPS, PSTR8, LONG, PFATTRS);
  BOOL (*SetCharSet)(HPS, LONG);
  BOOL (*DeleteSetId)(HPS, LONG);
  BOOL (*SetCharBox)(HPS, PSIZEF);
  BOOL (*QueryFontMetrics)(HPS, LONG, PFONTMETRICS);
  LONG (*QueryFonts)(HPS, ULONG, PCSZ, PLONG, LONG, PFONTMETRICS);
  BOOL (*QueryTextBox)(HPS, LONG, PCH, LONG, PPOINTL);
  LONG (*CharStringPosAt)(HPS, PPOINTL, PRECTL, ULONG, LONG, PCH, PLONG);
  BOOL (*QueryCharStringPosAt)(HPS, PPOINTL, ULONG, LONG, PCH, PLONG, PPOINTL);
  LONG (*BitBlt)(HPS, HPS, LONG, PPOINTL, LONG, ULONG);
  LONG (*WCBitBlt)(HPS, HBITMAP, LONG, PPOINTL, LONG, ULONG);
  HBITMAP (*SetBitmap)(HPS, HBITMAP);
  HDC (*QueryDevice)(HPS);
  BOOL (*DevQueryCaps)(HDC, LONG, LONG, PLONG);
  LONG (*DevEscape)(HDC, LONG, LONG, PBYTE, PLONG, PBYTE);
  HPS (*WinGetPS)(HWND);
  BOOL (*WinReleasePS)(HPS);
  LONG (*WinQuerySysColor)(HWND, LONG, LONG);

  // The table of the real calls.
  static const MDrawGpi& real();
  // The table drawings made from now on use.
  static const MDrawGpi& current();
  // Installs a table (null restores the real one); the table must outlive every drawing
  // made while it is installed.
  static void install(const MDrawGpi* table);
};

class MDraw {
 public:
  static constexpr int RECT_BATCH_FIRST = 32;
  static constexpr int RECT_BATCH_MAX = 64;
  static constexpr int TEXT_BATCH_MAX = 32;
  static constexpr int TEXT_CHUNK = 500;
  static constexpr int SCRATCH_FONT_ID = 254;
  static constexpr int DIRTY_RECTS_MAX = 100;

  // Draws on hps; hps 0 draws on the screen (desktop) PS, which this drawing obtains and
  // releases.
  MDraw(unsigned long hps, int useRGB, float zoom, int buffered);
  // Draws on the PS of a window, obtained here and released at the end; the third argument
  // has no effect.
  MDraw(unsigned long hwnd, int useRGB, int unused, float zoom, int buffered);
  ~MDraw();
  MDraw(const MDraw&) = delete;
  MDraw& operator=(const MDraw&) = delete;

  // ---- State ----
  unsigned long getHPS() const { return hps; }
  void setHPS(unsigned long ps);
  int getUseRGB() const { return useRGB; }
  void setUseRGB(int on);
  void setDC(int hdc);
  void showpage();
  void flush() {}
  float getFactor() const { return factor; }
  int isScaling() const { return scaling; }
  int isBuffered() const { return windowPS != NULLHANDLE; }
  unsigned long getWindowHPS() const { return windowPS; }
  float getViewScale() const { return viewScale; }

  // ---- Graphics state and transforms ----
  void gsave();
  void grestore();
  void translate(float dx, float dy);
  void scale(float s);
  void scale(float sx, float sy);
  void rotate(float degrees);
  void flip(float height);
  // m := t x m with the FIXED truncation rule.
  static void matrixMult(MATRIXLF* m, MATRIXLF* t);

  // ---- Paths, lines and fills ----
  void beginPath();
  void endPath();
  void stroke();
  void fill();
  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void moveToNow(float x, float y) { moveTo(x, y); }
  void lineToNow(float x, float y) { lineTo(x, y); }
  void line(float x1, float y1, float x2, float y2, int stroked);
  void linesto(float* points, int count);
  void rectFill(const MRect* rects, int count);
  void rectFill(float x, float y, float w, float h);
  void _flushRect();
  void _flushText();
  void fillRects(MRect* rects, int count);
  void fillRects(MRect* rects, MColor* colours, int count);
  void rectFrame(const MRect* r, int asPath);
  void bezelFill(const MRect* r, int);
  void buttonFill(const MRect* r, int);
  void invertRects(float* rects, int count);
  void invertRectFrames(float* rects, int count);
  void oval(float cx, float cy, float rx, float ry);
  void piePiece(float cx, float cy, float diameter, float startDeg, float endDeg);
  void setMarker(int m);
  void doMarker(float x, float y);

  // ---- Attributes, colour and clip ----
  void setLineWidth(float w);
  void setLineJoin(int j);
  void setLineCap(int c);
  void setColor(int c);
  void setColor(MColor c);
  void _setColor(MColor c);
  void setInvertColor();
  void clipRect(const MRect* r);
  void clipExcludeRect(const MRect* r);

  // ---- Fonts and text ----
  void setFont(const MFont* f, int flipY);
  void setFontSize(float points, int flipY);
  float getAscent() const;
  float getDescent() const;
  float getFontHi() const;
  float getInternalLeading() const;
  const FONTMETRICS& getFontMetrics() const { return metrics; }
  int getCurrentFontId() const { return curFont; }
  float widthOf(const char* s, float* height, float* advance);
  float widthOf(const char* s, int n, float* height, float* overhang);
  void showAt(const char* s, float x, float y);
  void showAt(const char* s, int n, float x, float y);
  void showAt(const char* s, float x, float y, const MRect* clip);
  void showAt(const char* s, int n, float x, float y, const MRect* clip);
  void spillTextInto(const char* s, MRect* r, int hAlign, int vAlign, int underline,
                     float* lineCount, float spacing);

  // ---- Bitmaps ----
  void drawBitmap(MBitmapImage* img, const MRect* src, const MRect* dst);
  void drawBitmap(MBitmapImage* img, const MRect* dst, int sx, int sy);

 private:
  struct TextEntry {
    float x;
    std::string text;
    int count;
  };

  void construct(unsigned long ps, int rgb, float zoom, int buffered, bool obtained);
  void concat(const MATRIXLF& t);
  POINTL pt(float x, float y) const;
  void scaledRect(const MRect* r, RECTL* out) const;
  void refreshMetrics();
  void createFont(const MFont* f, LONG id, int flipY);
  void addClipToDirty();
  void drawTextChunk(float x, LONG y, std::vector<char>& chars, std::vector<LONG>& incs);
  LONG advanceOf(const char* s, int n);
  void mapAndSetColor(LONG rgb, bool fallback);
  void spillLines(const char* s, float avail, std::vector<std::pair<int, int>>* lines);

  const MDrawGpi* gpi;
  MDrawServices* services;
  int useRGB = 0;
  int curFont = 0;
  unsigned char created[254] = {};
  float lastBoxW = 0, lastBoxH = 0;
  unsigned long window = 0;
  std::vector<MRect> rects;
  float factor = 1.0f;
  int scaling = 0;
  std::vector<TextEntry> texts;
  float textY = 0;
  int ownsPS = 0;
  std::vector<POINTL> points;
  std::vector<POINTL> polyPoints;
  std::vector<POLYGON> polygons;
  std::vector<char> textChars;
  std::vector<LONG> textIncs;
  std::vector<POINTL> textPos;
  unsigned long hps = 0;
  int printerDC = 0;
  FONTMETRICS metrics{};
  unsigned long windowPS = 0;
  HRGN dirty = 0;
  float viewScale = 1.0f;
  // The font the constructor created under id 1 still occupies that id.
  bool defaultFontInId1 = false;
  // A font exists under the scratch id (it may outlive the current id after grestore).
  bool scratchFont = false;
};
