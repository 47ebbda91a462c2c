// Inside of the graphics family: the objects behind the handles and the helpers the source
// files of platform/gpi share.  Every function here expects the family lock to be held.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pm/dev.h"
#include "pm/gpi.h"

namespace vorn::gpi {

// ---- Lock and errors ---------------------------------------------------------------------
std::mutex& familyLock();
void setError(ERRORID e);

// Runs f; a failed allocation (the large buffers of blits and metafiles) becomes the error
// PMERR_INSUFFICIENT_MEMORY and the failure value instead of leaving the C interface.
template <class R, class F>
R guarded(R failure, F f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    setError(0x203E);  // PMERR_INSUFFICIENT_MEMORY
    return failure;
  }
}

// ---- Handle tables -----------------------------------------------------------------------
// A handle: kind (4 bits) | generation (12 bits) | slot index + 1 (16 bits).
enum class Kind : ULONG { Ps = 1, Dc = 2, Bitmap = 3, Region = 4, Metafile = 5 };

template <class T, Kind K>
class HandleTable {
 public:
  LHANDLE add(std::unique_ptr<T> obj) {
    size_t i = 0;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= 0xFFFF) return NULLHANDLE;
      i = slots_.size();
      slots_.emplace_back();
    }
    Slot& s = slots_[i];
    s.obj = std::move(obj);
    s.gen = (s.gen + 1) & 0xFFF;
    if (s.gen == 0) s.gen = 1;
    LHANDLE h = (static_cast<ULONG>(K) << 28) | (static_cast<ULONG>(s.gen) << 16) |
                static_cast<ULONG>(i + 1);
    s.obj->handle = h;
    return h;
  }
  T* get(LHANDLE h) const {
    if ((h >> 28) != static_cast<ULONG>(K)) return nullptr;
    size_t i = (h & 0xFFFF);
    if (i == 0 || i > slots_.size()) return nullptr;
    const Slot& s = slots_[i - 1];
    if (!s.obj || s.gen != ((h >> 16) & 0xFFF)) return nullptr;
    return s.obj.get();
  }
  std::unique_ptr<T> remove(LHANDLE h) {
    if (!get(h)) return nullptr;
    size_t i = (h & 0xFFFF) - 1;
    free_.push_back(i);
    return std::move(slots_[i].obj);
  }

 private:
  struct Slot {
    std::unique_ptr<T> obj;
    uint16_t gen = 0;
  };
  std::vector<Slot> slots_;
  std::vector<size_t> free_;
};

// ---- Regions -----------------------------------------------------------------------------
// A set of device pels in PM orientation (y up), kept as a cairo region whose rectangles
// are (x, y-bottom, width, height).
struct Region {
  LHANDLE handle = 0;
  cairo_region_t* rgn = nullptr;
  bool ownedByPs = false;  // the clip region handle of a PS
  Region() : rgn(cairo_region_create()) {}
  ~Region() { cairo_region_destroy(rgn); }
};

cairo_region_t* regionFromRects(const RECTL* r, LONG n);  // normalises each rectangle
LONG regionComplexity(const cairo_region_t* r);

// ---- Bitmaps -----------------------------------------------------------------------------
struct Dc;
struct Bitmap {
  LHANDLE handle = 0;
  cairo_surface_t* surf = nullptr;  // CAIRO_FORMAT_RGB24
  LONG cx = 0, cy = 0;
  USHORT planes = 1, bitCount = 24;
  std::vector<RGB2> palette;  // for 1, 4 and 8 bits
  Dc* selectedIn = nullptr;
  ~Bitmap() {
    if (surf) cairo_surface_destroy(surf);
  }
};

// ---- Fonts -------------------------------------------------------------------------------
struct FontFace;  // loaded face (Font.cpp); lives for the process
struct LogFont {
  FATTRS attrs{};
  const FontFace* face = nullptr;
  bool outline = true;
  double bitmapPoints = 0;  // bitmap faces: the size, drawn at the device's resolution
  std::string faceName;  // the face name reported in metrics
  bool matched = true;
};

// ---- Metafile recording ------------------------------------------------------------------
struct Recorder;  // Metafile.cpp
void destroyRecorder(Recorder* r);

// ---- Device contexts ---------------------------------------------------------------------
enum class DcType { Memory, Metafile, Printer, Info, Surface };
struct Ps;
struct Dc {
  LHANDLE handle = 0;
  DcType type = DcType::Memory;
  Ps* ps = nullptr;  // associated PS
  Bitmap* bitmap = nullptr;
  // Printer and information contexts.
  std::string queue;
  std::string outPath;  // final destination file (PDF queue) or spool file (CUPS)
  bool cups = false;
  std::string cupsDest;
  bool postscript = false;
  double paperW = 0, paperH = 0;  // points
  LONG dpi = 96;
  cairo_surface_t* doc = nullptr;
  std::string docName;
  bool inDoc = false;
  bool pageDirty = false;
  int pages = 0;
  Recorder* rec = nullptr;  // metafile DC
  // Window DC: part of a host surface (referenced), as for a window PS.
  cairo_surface_t* host = nullptr;
  RECTL window{0, 0, 0, 0};
  cairo_region_t* visible = nullptr;
  ~Dc();
};

// ---- Presentation spaces -----------------------------------------------------------------
struct PathSeg {
  double x, y;  // device continuous coordinates
  bool move;
};
struct Figure {
  std::vector<PathSeg> pts;
  bool closed = false;
};

struct PsState {
  POINTL pos{0, 0};
  LONG color = CLR_DEFAULT, backColor = CLR_DEFAULT;
  LONG mix = FM_DEFAULT, backMix = BM_DEFAULT;
  LONG pattern = PATSYM_DEFAULT;
  LONG lineWidthGeom = 1, lineJoin = LINEJOIN_DEFAULT, lineEnd = LINEEND_DEFAULT;
  LONG lineType = LINETYPE_DEFAULT;
  MATRIXLF matrix{65536, 0, 0, 0, 65536, 0, 0, 0, 1};
  ARCPARAMS arc{1, 1, 0, 0};
  LONG marker = MARKSYM_DEFAULT;
  SIZEF markerBox{0, 0};  // 0: the default box
  SIZEF charBox{0, 0};
  bool charBoxSet = false;  // false: the default box (12 points at the device)
  LONG charSet = LCID_DEFAULT;
  bool rgbMode = false;
  std::vector<LONG> colorTable;  // index -> 0xRRGGBB
  cairo_region_t* clip = nullptr;  // device region; nullptr = none
  PsState() = default;
  PsState(const PsState& o);
  PsState& operator=(const PsState& o);
  ~PsState();
};

struct Ps {
  LHANDLE handle = 0;
  Dc* dc = nullptr;
  ULONG options = 0;
  LONG units = PU_PELS;
  SIZEL pageSize{0, 0};
  // Direct surface (window PS): not owned.
  cairo_surface_t* hostSurface = nullptr;
  RECTL window{0, 0, 0, 0};
  cairo_region_t* visible = nullptr;  // window PS: pels it may touch, PS device coordinates
  // Drawing target.
  cairo_t* cr = nullptr;
  cairo_surface_t* crTarget = nullptr;
  bool clipDirty = true;
  PsState st;
  std::vector<PsState> saved;
  std::map<LONG, LogFont> fonts;
  bool inPath = false;
  bool pathReady = false;
  std::vector<Figure> path;
  Region* clipHandle = nullptr;  // owned by the PS (GpiQueryClipRegion)
  cairo_pattern_t* solid = nullptr;  // the last solid source made, reused while its colour holds
  uint32_t solidRgb = 0;
  int playDepth = 0;
  ~Ps();
};

// Tables (Handles.cpp).
HandleTable<Ps, Kind::Ps>& psTable();
HandleTable<Dc, Kind::Dc>& dcTable();
HandleTable<Bitmap, Kind::Bitmap>& bitmapTable();
HandleTable<Region, Kind::Region>& regionTable();

Ps* getPs(HPS h);  // sets PMERR_INV_HPS when invalid
Bitmap* getBitmap(HBITMAP h);
Region* getRegion(HRGN h);
Dc* getDc(HDC h);

// ---- Device geometry (Ps.cpp) --------------------------------------------------------------
struct Device {
  cairo_surface_t* surf = nullptr;  // nullptr: nothing to draw on
  double ox = 0, oy = 0;            // PS device origin in surface pels (PM orientation)
  double height = 0;                // surface height in pels
  LONG width = 0, heightPels = 0;   // PS device extent (for clipping to the device)
  double pelScale = 1;              // cairo user units per pel (PDF: points per pel)
  bool raster = true;               // an image surface we may read back
};
Device deviceOf(const Ps* ps);
LONG deviceDpi(const Ps* ps);
double unitsToPels(const Ps* ps);  // page unit -> device pels
// World (LONG or double) to PS device continuous coordinates.
void worldToDevice(const Ps* ps, double x, double y, double* dx, double* dy);
void deviceToWorld(const Ps* ps, double dx, double dy, double* x, double* y);
// A world rectangle (inclusive-exclusive) as the device rectangle of its transformed corners.
cairo_rectangle_int_t worldRectToDevice(const Ps* ps, const RECTL& r);
// The linear part of world -> device (for stroke widths and glyphs).
void worldLinear(const Ps* ps, double m[4]);
// cairo context ready to draw (target, clip); nullptr when the PS has no surface.
cairo_t* prepare(Ps* ps);
// Converts PS device coordinates to cairo user coordinates of the context.
inline void toCairo(const Device& d, double x, double y, double* cx, double* cy) {
  *cx = d.ox + x;
  *cy = d.height - (d.oy + y);
}
// Effective clip of the PS in device coordinates (PS clip, window visibility, device
// bounds); caller destroys.
cairo_region_t* effectiveClip(const Ps* ps);
// RGB of a colour value in the PS's current mode.
uint32_t colorRgb(const Ps* ps, LONG color, bool background);
void setSource(Ps* ps, cairo_t* cr, bool area);  // foreground colour, pattern, mix
bool mixInverts(const Ps* ps);
bool recording(const Ps* ps);
void resetState(Ps* ps);
void markChanged(Ps* ps);  // page has content (printer)

// ---- Fonts (Font.cpp) ---------------------------------------------------------------------
void fontsOnPsDestroy(Ps* ps);
void selectFontsAfterReset(Ps* ps);

// ---- Metafile hooks (Metafile.cpp) --------------------------------------------------------
// Record a call made on a metafile PS: opcode and payload bytes.
void record(Ps* ps, uint16_t op, const std::vector<uint8_t>& payload);
HMF closeMetafileDc(Dc* dc);

// Writers for payloads.
struct Out {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void pt(const POINTL& p) {
    i32(p.x);
    i32(p.y);
  }
  void bytes(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  }
};

// Codes of recorded calls.
enum Op : uint16_t {
  OpSetColor = 1,
  OpSetBackColor,
  OpSetMix,
  OpSetBackMix,
  OpSetPattern,
  OpSetLineWidthGeom,
  OpSetLineJoin,
  OpSetLineEnd,
  OpSetLineType,
  OpMove,
  OpLine,
  OpPolyLine,
  OpPolygons,
  OpBox,
  OpSetArcParams,
  OpFullArc,
  OpPartialArc,
  OpSetMarker,
  OpSetMarkerBox,
  OpMarker,
  OpBeginPath,
  OpEndPath,
  OpCloseFigure,
  OpStrokePath,
  OpFillPath,
  OpOutlinePath,
  OpSetModelTransform,
  OpCreateLogColorTable,
  OpCreateLogFont,
  OpSetCharSet,
  OpDeleteSetId,
  OpSetCharBox,
  OpCharStringPosAt,
  OpSavePS,
  OpRestorePS,
  OpIntersectClip,
  OpExcludeClip,
  OpImage,  // a blit of pels into the metafile: target rectangle and 32-bit pels
  OpSetPel,
  OpCount
};

// Implementation entry points shared with the metafile player (lock held, ps valid).
namespace impl {
BOOL setColor(Ps* ps, LONG c);
BOOL setBackColor(Ps* ps, LONG c);
BOOL setMix(Ps* ps, LONG m);
BOOL setBackMix(Ps* ps, LONG m);
BOOL setPattern(Ps* ps, LONG p);
BOOL setLineWidthGeom(Ps* ps, LONG w);
BOOL setLineJoin(Ps* ps, LONG j);
BOOL setLineEnd(Ps* ps, LONG e);
BOOL setLineType(Ps* ps, LONG t);
BOOL move(Ps* ps, const POINTL& p);
LONG line(Ps* ps, const POINTL& p);
LONG polyLine(Ps* ps, LONG n, const POINTL* p);
LONG polygons(Ps* ps, ULONG n, const POLYGON* pg, ULONG opts, ULONG model);
LONG box(Ps* ps, LONG control, const POINTL& p, LONG hr, LONG vr);
BOOL setArcParams(Ps* ps, const ARCPARAMS& a);
LONG fullArc(Ps* ps, LONG control, FIXED mult);
LONG partialArc(Ps* ps, const POINTL& c, FIXED mult, FIXED start, FIXED sweep);
BOOL setMarker(Ps* ps, LONG s);
BOOL setMarkerBox(Ps* ps, const SIZEF& s);
LONG marker(Ps* ps, const POINTL& p);
BOOL beginPath(Ps* ps, LONG id);
BOOL endPath(Ps* ps);
BOOL closeFigure(Ps* ps);
LONG strokePath(Ps* ps, LONG id, ULONG opts);
LONG fillPath(Ps* ps, LONG id, LONG opts);
LONG outlinePath(Ps* ps, LONG id, LONG opts);
BOOL setModelTransform(Ps* ps, const MATRIXLF& m, LONG opts);
BOOL createLogColorTable(Ps* ps, ULONG opts, LONG fmt, LONG start, LONG count, const LONG* t);
LONG createLogFont(Ps* ps, const char* name8, LONG lcid, const FATTRS& fa);
BOOL setCharSet(Ps* ps, LONG lcid);
BOOL deleteSetId(Ps* ps, LONG lcid);
BOOL setCharBox(Ps* ps, const SIZEF& s);
LONG charStringPosAt(Ps* ps, const POINTL& start, const RECTL* rect, ULONG opts, LONG n,
                     const char* s, const LONG* adx);
LONG savePS(Ps* ps);
BOOL restorePS(Ps* ps, LONG id);
LONG intersectClip(Ps* ps, const RECTL& r);
LONG excludeClip(Ps* ps, const RECTL& r);
LONG drawImage(Ps* ps, const RECTL& target, LONG w, LONG h, const uint8_t* bgra);
LONG setPel(Ps* ps, const POINTL& p);
}  // namespace impl

// Code page 850 to Unicode.
uint32_t cp850ToUnicode(uint8_t c);
std::string cp850ToUtf8(const char* s, size_t n);

}  // namespace vorn::gpi
