// Bitmaps (kept as 24-bit cairo images whatever their declared format) and blits.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "GpiInternal.h"
#include "pm/bmpfile.h"
#include "pm/res.h"
#include "pm/win.h"

namespace vorn::gpi {

// Converts between packed bitmap memory of 1, 4, 8, 24 or 32 bits a pel and 32-bit cairo images,
// and combines pel rectangles with raster operations. The public functions take the family lock,
// check their arguments and then move bits or blit. A blit reads its source into a Pixels buffer
// and hands it to blitTo, which mixes it with pattern and target; a plain unstretched copy first
// tries the row copy in copyUnstretched. Coordinates count from the bottom row while cairo images
// are stored from the top, so each access to image memory turns the row number over.
bool vornPatternBit(const Ps* ps, LONG x, LONG y);

namespace {

// Planes and bits count by their product, so 4 planes of 1 bit pass just as 1 plane of 4 bits
// does. Holding each factor to 32 also keeps out large values whose product wraps round to an
// accepted number.
bool validFormat(ULONG planes, ULONG bits) {
  if (planes < 1) return false;
  ULONG t = planes * bits;
  return planes <= 32 && bits <= 32 && (t == 1 || t == 4 || t == 8 || t == 24 || t == 32);
}

// Reads the fields of a header whose cbFix says how many are present.
struct Fmt {
  // After readFmt succeeds, cbFix is also the offset from the header to its colour table, which
  // readTable and writeTable depend on.
  ULONG cx = 0, cy = 0, bits = 0, planes = 0, clrUsed = 0, compression = 0, cbFix = 0;
  bool core = false;  // the 12-byte header, whose colour table has 3-byte entries
};
// Fills f from either header form and returns false for a bad size, format or compression; setting
// the error is left to the caller. needSize is for headers that create a bitmap. Headers that
// merely describe a buffer pass false, so their cx and cy may be zero.
bool readFmt(const void* hdr, Fmt* f, bool needSize) {
  if (!hdr) return false;
  ULONG cbFix;
  std::memcpy(&cbFix, hdr, sizeof cbFix);
  f->cbFix = cbFix;
  if (cbFix == sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, hdr, sizeof h);
    f->core = true;
    f->cx = h.cx;
    f->cy = h.cy;
    f->planes = h.cPlanes;
    f->bits = h.cBitCount;
    f->compression = 0;
    f->clrUsed = 0;
  } else {
    // 16 bytes is the shortest form that still reaches cBitCount. The upper limit keeps the copy
    // below from running past h.
    if (cbFix < 16 || cbFix > sizeof(BITMAPINFOHEADER2)) return false;
    BITMAPINFOHEADER2 h{};
    // Only the bytes the caller declares are read; the fields after them keep the zeros h was
    // initialised with.
    std::memcpy(&h, hdr, cbFix);
    f->cx = h.cx;
    f->cy = h.cy;
    f->planes = h.cPlanes;
    f->bits = h.cBitCount;
    // A field counts only when cbFix covers it completely: compression ends at byte 20 and the
    // colour count at byte 36.
    f->compression = cbFix >= 20 ? h.ulCompression : 0;
    f->clrUsed = cbFix >= 36 ? h.cclrUsed : 0;
  }
  if (!validFormat(f->planes, f->bits) || f->compression != BCA_UNCOMP) return false;
  ULONG total = f->planes * f->bits;
  // A table may not have more entries than an index can reach: 16 for 4 bits, 256 for 8. This also
  // bounds the memory that readTable allocates and reads.
  if (total <= 8 && f->clrUsed > (1u << total)) return false;
  if (total > 8 && f->clrUsed > 256) return false;
  if (needSize) {
    if (f->cx < 1 || f->cy < 1 || f->cx > VORN_BITMAP_MAX_SIDE || f->cy > VORN_BITMAP_MAX_SIDE)
      return false;
    // Two sides that each pass their own limit can still give too large an area, and the 64-bit
    // product keeps that test from wrapping.
    if (static_cast<uint64_t>(f->cx) * f->cy > static_cast<uint64_t>(VORN_BITMAP_MAX_PELS))
      return false;
  }
  return true;
}

// A colour count of zero means a full table. A 4-bit header with clrUsed 0 has 16 entries and one
// with clrUsed 10 has 10; above 8 bits there is no table to read or write.
ULONG tableEntries(const Fmt& f) {
  ULONG total = f.planes * f.bits;
  if (total > 8) return 0;
  return f.clrUsed ? f.clrUsed : (1u << total);
}

// The colour table that follows a header (cbFix bytes after its start).
std::vector<RGB2> readTable(const void* info, const Fmt& f) {
  ULONG n = tableEntries(f);
  // The caller's block must be long enough for the header and all n entries, as no length is
  // passed along to check. A 12-byte header with 4 bits a pel needs 12 + 16 * 3 = 60 bytes.
  const BYTE* t = static_cast<const BYTE*>(info) + f.cbFix;
  std::vector<RGB2> out(n);
  for (ULONG i = 0; i < n; ++i) {
    const BYTE* e = t + i * (f.core ? 3 : 4);
    out[i] = {e[0], e[1], e[2], 0};
  }
  return out;
}
// Entries are stored blue, green, red, as readTable expects them. When pal is shorter than the
// table the header announces, the remaining entries are written as black.
void writeTable(void* info, const Fmt& f, const std::vector<RGB2>& pal) {
  ULONG n = tableEntries(f);
  BYTE* t = static_cast<BYTE*>(info) + f.cbFix;
  for (ULONG i = 0; i < n; ++i) {
    RGB2 c = i < pal.size() ? pal[i] : RGB2{0, 0, 0, 0};
    BYTE* e = t + i * (f.core ? 3 : 4);
    e[0] = c.bBlue;
    e[1] = c.bGreen;
    e[2] = c.bRed;
    if (!f.core) e[3] = 0;
  }
}

// Rows are padded to a multiple of four bytes. 5 pels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes; 33 pels of 1 bit take 8 bytes.
size_t rowBytes(ULONG bits, ULONG cx) { return ((static_cast<size_t>(bits) * cx + 31) / 32) * 4; }

// Gives a full table for 1, 4 and 8 bits and an empty one for other depths.
std::vector<RGB2> defaultPalette(ULONG bits) {
  std::vector<RGB2> p;
  if (bits == 1) {
    p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (bits == 4) {
    static const uint32_t v[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                   0x008080, 0x808080, 0xCCCCCC, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    // The constants are written as red, green, blue from the high byte down, and RGB2 starts with
    // blue, so the low byte goes first: 0x800000 becomes a dark red.
    for (uint32_t c : v) p.push_back({BYTE(c & 0xFF), BYTE((c >> 8) & 0xFF), BYTE(c >> 16), 0});
  } else if (bits == 8) {
    // A cube of six levels per colour with blue changing fastest: entry 7 has blue 51, green 51
    // and red 0, and entry 215 is white. The 40 greys after it bring the table to 256, so black
    // and white each occur twice.
    for (int i = 0; i < 216; ++i)
      p.push_back({BYTE((i % 6) * 51), BYTE(((i / 6) % 6) * 51), BYTE((i / 36) * 51), 0});
    for (int i = 0; i < 40; ++i) {
      BYTE g = static_cast<BYTE>(i * 255 / 39);
      p.push_back({g, g, g, 0});
    }
  }
  return p;
}

uint32_t rgbOf(const RGB2& c) { return (uint32_t(c.bRed) << 16) | (uint32_t(c.bGreen) << 8) | c.bBlue; }

// With cy 10, y 0 is the last image row, 9. The caller keeps y within 0 to cy - 1 and flushes the
// surface before touching its memory.
uint32_t* row(cairo_surface_t* s, LONG cy, LONG y) {  // y counted from the bottom
  unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  return reinterpret_cast<uint32_t*>(d + static_cast<size_t>(cy - 1 - y) * stride);
}

// Stores rows from buf into the bitmap and returns how many were stored, which is fewer than scans
// when the range passes the top: start 8 and scans 5 on a bitmap 10 high store 2. The width in
// info must equal the bitmap's, while its height is not looked at.
LONG setBits(Bitmap* bm, LONG start, LONG scans, const BYTE* buf, const BITMAPINFO2* info) {
  Fmt f;
  if (!readFmt(info, &f, false) || f.cx != static_cast<ULONG>(bm->cx))
    return setError(PMERR_INV_INFO_TABLE), GPI_ALTERROR;
  if (start < 0 || scans < 0 || (scans > 0 && !buf)) return setError(PMERR_INV_PARAMETER), GPI_ALTERROR;
  ULONG bits = f.planes * f.bits;
  ULONG n = tableEntries(f);
  std::vector<RGB2> table = readTable(info, f);
  std::vector<uint32_t> pal(n);
  for (ULONG i = 0; i < n; ++i) pal[i] = rgbOf(table[i]);
  // Pels are stored as full colours, so the palette does not affect what is shown. It is
  // remembered so that queryBits can give back the same table and indexes when asked for the
  // bitmap's own depth.
  if (bits <= 8 && bits == static_cast<ULONG>(bm->planes * bm->bitCount)) bm->palette = table;
  size_t rb = rowBytes(bits, f.cx);
  cairo_surface_flush(bm->surf);
  LONG done = 0;
  for (LONG r = 0; r < scans && start + r < bm->cy; ++r, ++done) {
    const BYTE* src = buf + rb * r;
    uint32_t* dst = row(bm->surf, bm->cy, start + r);
    for (LONG x = 0; x < bm->cx; ++x) {
      uint32_t c = 0;
      switch (bits) {
        case 1: {
          // The leftmost pel is the highest bit: x 10 is bit 5 of byte 1.
          ULONG i = (src[x >> 3] >> (7 - (x & 7))) & 1;
          // A table shorter than the index range is allowed, so an index past its end gives black
          // and does not read beyond pal.
          c = i < n ? pal[i] : 0;
          break;
        }
        case 4: {
          // The even pel of each pair is in the high half of the byte.
          ULONG i = (x & 1) ? (src[x >> 1] & 0xF) : (src[x >> 1] >> 4);
          c = i < n ? pal[i] : 0;
          break;
        }
        case 8: {
          ULONG i = src[x];
          c = i < n ? pal[i] : 0;
          break;
        }
        case 24: c = (uint32_t(src[3 * x + 2]) << 16) | (uint32_t(src[3 * x + 1]) << 8) | src[3 * x]; break;
        case 32: c = (uint32_t(src[4 * x + 2]) << 16) | (uint32_t(src[4 * x + 1]) << 8) | src[4 * x]; break;
      }
      dst[x] = 0xFF000000u | c;
    }
  }
  // Cairo has to be told about pels written behind its back, or it may go on using what it cached
  // from the surface.
  cairo_surface_mark_dirty(bm->surf);
  return done;
}

// The reverse of setBits: it fills in the header's size and colour table, then writes the rows.
// Row length comes from the bitmap's width and not from the width the caller passed, so buf must
// hold rowBytes(bits, bm->cx) bytes for each row returned.
LONG queryBits(Bitmap* bm, LONG start, LONG scans, BYTE* buf, BITMAPINFO2* info) {
  Fmt f;
  if (!readFmt(info, &f, false)) return setError(PMERR_INV_INFO_TABLE), GPI_ALTERROR;
  if (start < 0 || scans < 0 || (scans > 0 && !buf)) return setError(PMERR_INV_PARAMETER), GPI_ALTERROR;
  ULONG bits = f.planes * f.bits;
  // The width of the rows written is the bitmap's.
  if (f.core) {
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(info);
    h->cx = static_cast<USHORT>(bm->cx);
    h->cy = static_cast<USHORT>(bm->cy);
  } else {
    info->cx = bm->cx;
    info->cy = bm->cy;
  }
  std::vector<RGB2> pal;
  if (bits <= 8) {
    // The remembered palette is used only when the requested depth is the bitmap's own; a request
    // for another depth gets the default colours.
    pal = (bits == static_cast<ULONG>(bm->planes * bm->bitCount) && !bm->palette.empty())
              ? bm->palette
              : defaultPalette(bits);
    // The remembered palette may be short, for example 10 colours at 4 bits. Padding it with black
    // to 16 gives the search below a complete, non-empty index range.
    pal.resize(1u << bits, RGB2{0, 0, 0, 0});
    writeTable(info, f, pal);
  }
  std::unordered_map<uint32_t, ULONG> exact;
  // Walking downwards lets the lowest index win when a colour occurs twice: white in the default
  // 8-bit table maps to 215 and not to 255.
  for (size_t i = pal.size(); i-- > 0;) exact[rgbOf(pal[i])] = static_cast<ULONG>(i);
  auto nearest = [&](uint32_t c) -> ULONG {
    // The map starts with the palette's own colours and also collects each colour matched by
    // distance, so the full search runs once per distinct colour and not once per pel.
    auto it = exact.find(c);
    if (it != exact.end()) return it->second;
    long best = -1;
    ULONG bi = 0;
    for (size_t i = 0; i < pal.size(); ++i) {
      long dr = long((c >> 16) & 0xFF) - pal[i].bRed, dg = long((c >> 8) & 0xFF) - pal[i].bGreen,
           db = long(c & 0xFF) - pal[i].bBlue;
      long d = dr * dr + dg * dg + db * db;
      // The negative start value makes the first entry a candidate, and the strict comparison
      // keeps the lower index on a tie.
      if (best < 0 || d < best) best = d, bi = static_cast<ULONG>(i);
    }
    exact[c] = bi;
    return bi;
  };
  size_t rb = rowBytes(bits, bm->cx);
  cairo_surface_flush(bm->surf);
  LONG done = 0;
  for (LONG r = 0; r < scans && start + r < bm->cy; ++r, ++done) {
    BYTE* dst = buf + rb * r;
    // The 1-bit and 4-bit cases below OR their pels into the row, so it must start out as zeros.
    // This also clears the padding bytes at its end.
    std::memset(dst, 0, rb);
    const uint32_t* src = row(bm->surf, bm->cy, start + r);
    for (LONG x = 0; x < bm->cx; ++x) {
      uint32_t c = src[x] & 0xFFFFFF;
      switch (bits) {
        case 1: dst[x >> 3] |= static_cast<BYTE>((nearest(c) & 1) << (7 - (x & 7))); break;
        case 4: dst[x >> 1] |= static_cast<BYTE>((x & 1) ? (nearest(c) & 0xF) : (nearest(c) << 4)); break;
        case 8: dst[x] = static_cast<BYTE>(nearest(c)); break;
        case 24:
          dst[3 * x] = c & 0xFF;
          dst[3 * x + 1] = (c >> 8) & 0xFF;
          dst[3 * x + 2] = (c >> 16) & 0xFF;
          break;
        case 32:
          dst[4 * x] = c & 0xFF;
          dst[4 * x + 1] = (c >> 8) & 0xFF;
          dst[4 * x + 2] = (c >> 16) & 0xFF;
          dst[4 * x + 3] = 0;
          break;
      }
    }
  }
  return done;
}

// ---- Blits -------------------------------------------------------------------------------
// Source pels, row 0 at the bottom, 0xAARRGGBB: alpha 0 marks a pel outside the source
// (outside its bitmap or image), which leaves the target pel as it is.
struct Pixels {
  LONG w = 0, h = 0;
  std::vector<uint32_t> px;
  bool valid(LONG x, LONG y) const {
    // The bounds come first because the alpha test indexes px.
    return x >= 0 && y >= 0 && x < w && y < h && (px[static_cast<size_t>(y) * w + x] >> 24) != 0;
  }
};

// Reads a device rectangle of a PS whose device is an image.
bool readDevice(Ps* ps, const cairo_rectangle_int_t& r, Pixels* out) {
  Device d = deviceOf(ps);
  if (!d.surf || !d.raster) return false;
  if (ps->cr) cairo_surface_flush(d.surf);
  cairo_surface_flush(d.surf);
  LONG sw = cairo_image_surface_get_width(d.surf), sh = cairo_image_surface_get_height(d.surf);
  out->w = r.width;
  out->h = r.height;
  // Zero is the mark for outside, so pels skipped by the tests below need no further handling.
  out->px.assign(static_cast<size_t>(r.width) * r.height, 0u);
  unsigned char* data = cairo_image_surface_get_data(d.surf);
  int stride = cairo_image_surface_get_stride(d.surf);
  for (LONG y = 0; y < r.height; ++y) {
    LONG dy = r.y + y;
    if (dy < 0 || dy >= d.heightPels) continue;
    // Turns a device row counted from the bottom into an image row. With height 100 and oy 0,
    // device row 0 is image row 99; with oy 10 it is row 89.
    LONG cy = static_cast<LONG>(d.height - d.oy) - 1 - dy;
    if (cy < 0 || cy >= sh) continue;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(cy) * stride);
    for (LONG x = 0; x < r.width; ++x) {
      LONG dx = r.x + x;
      LONG cx = static_cast<LONG>(d.ox) + dx;
      if (dx < 0 || dx >= d.width || cx < 0 || cx >= sw) continue;
      // The top byte of an RGB24 image is undefined, so it is set here; otherwise a pel that was
      // read could pass for one outside.
      out->px[static_cast<size_t>(y) * r.width + x] = src[cx] | 0xFF000000u;
    }
  }
  return true;
}

// Bit i of rop is the result for pattern, source and target bits taken from i as 4, 2 and 1.
// Shifting by 2 sets the entries with source 1 against those with source 0, and any difference
// means the source matters. 0xCC leaves 0x33, so yes; 0xF0 leaves 0, so no.
bool ropUsesSource(LONG rop) { return ((rop >> 2) ^ rop) & 0x33; }
// The same test for the target, whose entries are one bit apart: 0x55 leaves 0x55, so yes; 0xCC
// leaves 0, so no.
bool ropUsesDest(LONG rop) { return ((rop >> 1) ^ rop) & 0x55; }

// Works on all 32 bits at once, so the top byte of the result has no meaning and callers mask it
// off. The cases in the switch are shortcuts for common operations.
inline uint32_t applyRop(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {
    case ROP_SRCCOPY: return s;
    case ROP_MERGECOPY: return p & s;
    case ROP_PATCOPY: return p;
    case ROP_DSTINVERT: return ~d;
    default: break;
  }
  // Each set bit of rop adds the combination of p, s and d it stands for. 0x66 has bits 1, 2, 5
  // and 6, which together give s XOR d whatever p is.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (rop & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// Blits src (stretched to the target device rectangle) with rop onto the PS.
LONG blitTo(Ps* ps, const cairo_rectangle_int_t& t, const Pixels* src, LONG rop,
            const RECTL* worldTarget) {
  // An empty target is a success with nothing to do, and this keeps the divisions in sample away
  // from zero.
  if (t.width <= 0 || t.height <= 0) return GPI_OK;
  uint32_t fg = colorRgb(ps, ps->st.color, false), bg = colorRgb(ps, ps->st.backColor, true);
  auto sample = [&](LONG x, LONG y, bool* ok) -> uint32_t {
    if (!src) return 0;
    // Takes the source pel under the centre of the target pel. Stretching 2 pels to 4, x 1 gives
    // 1.5 * 2 / 4 = 0.75, so pel 0, and x 2 gives 1.25, so pel 1.
    LONG sx = static_cast<LONG>((x + 0.5) * src->w / t.width);
    LONG sy = static_cast<LONG>((y + 0.5) * src->h / t.height);
    *ok = src->valid(sx, sy);
    return *ok ? src->px[static_cast<size_t>(sy) * src->w + sx] : 0;
  };
  if (recording(ps) || !deviceOf(ps).raster) {
    // A recording or a device without pel memory has no target pels to read back, so an operation
    // that depends on them is refused. This is why applyRop can be given 0 as the target below.
    if (ropUsesDest(rop)) return setError(PMERR_INV_ROP), GPI_ERROR;
    Pixels out;
    out.w = t.width;
    out.h = t.height;
    out.px.resize(static_cast<size_t>(t.width) * t.height);
    for (LONG y = 0; y < t.height; ++y)
      for (LONG x = 0; x < t.width; ++x) {
        bool ok = true;
        uint32_t s = sample(x, y, &ok);
        uint32_t p = vornPatternBit(ps, t.x + x, t.y + y) ? fg : bg;
        bool keep = src && !ok;
        out.px[static_cast<size_t>(y) * t.width + x] =
            keep ? 0u : 0xFF000000u | (applyRop(rop, p, s, 0) & 0xFFFFFF);
      }
    if (recording(ps)) {
      // worldTarget is read only while recording, and callers must then supply it. The record
      // keeps world coordinates, with the pels already combined with the pattern and stretched to
      // the target's size.
      RECTL wr = *worldTarget;
      std::vector<uint8_t> bgra;
      bgra.reserve(out.px.size() * 4);
      for (uint32_t c : out.px) {
        bgra.push_back(c & 0xFF);
        bgra.push_back((c >> 8) & 0xFF);
        bgra.push_back((c >> 16) & 0xFF);
        bgra.push_back(c >> 24);
      }
      // While recording, drawImage just writes the record and does not call blitTo again, so the
      // two functions do not recurse.
      return impl::drawImage(ps, wr, out.w, out.h, bgra.data());
    }
    cairo_t* cr = prepare(ps);
    if (!cr) return GPI_OK;
    Device d = deviceOf(ps);
    // Pels are fully opaque or fully transparent (left alone), so OVER copies exactly.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, t.width, t.height);
    cairo_surface_flush(img);
    for (LONG y = 0; y < t.height; ++y) {
      uint32_t* r = row(img, t.height, y);
      for (LONG x = 0; x < t.width; ++x) r[x] = out.px[static_cast<size_t>(y) * t.width + x];
    }
    cairo_surface_mark_dirty(img);
    double cx, cy;
    // An image is placed by its upper left corner, which in coordinates counted from the bottom is
    // t.y + t.height.
    toCairo(d, t.x, t.y + t.height, &cx, &cy);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, img, cx, cy);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, cx, cy, t.width, t.height);
    cairo_fill(cr);
    cairo_surface_destroy(img);
    markChanged(ps);
    return GPI_OK;
  }
  Device d = deviceOf(ps);
  if (!d.surf) return GPI_OK;
  if (ps->cr) cairo_surface_flush(d.surf);
  cairo_surface_flush(d.surf);
  cairo_region_t* clip = effectiveClip(ps);
  // The region is narrowed in place and destroyed at the end, so effectiveClip has to hand over
  // one that belongs to this call. After this step every pel visited lies in both the clip and the
  // target.
  cairo_region_intersect_rectangle(clip, &t);
  unsigned char* data = cairo_image_surface_get_data(d.surf);
  int stride = cairo_image_surface_get_stride(d.surf);
  int n = cairo_region_num_rectangles(clip);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(clip, i, &c);
    for (LONG y = c.y; y < c.y + c.height; ++y) {
      LONG cyRow = static_cast<LONG>(d.height - d.oy) - 1 - y;
      uint32_t* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(cyRow) * stride);
      for (LONG x = c.x; x < c.x + c.width; ++x) {
        bool ok = true;
        // Sampling is relative to the whole target and not to the clip rectangle, so clipping does
        // not shift a stretched picture.
        uint32_t s = sample(x - t.x, y - t.y, &ok);
        if (!ok) continue;
        uint32_t& px = dst[static_cast<LONG>(d.ox) + x];
        uint32_t p = vornPatternBit(ps, x, y) ? fg : bg;
        // px is a reference into the image: its old value is the target operand, read before the
        // result replaces it.
        px = 0xFF000000u | (applyRop(static_cast<uint32_t>(rop), p, s, px) & 0xFFFFFF);
      }
    }
    // Cairo wants the rectangle from its upper edge. With height 100, oy 0, c.y 10 and c.height
    // 20, the rows written are 70 to 89, so the rectangle starts at 70.
    cairo_rectangle_int_t dirty{static_cast<int>(d.ox) + c.x,
                                static_cast<int>(d.height - d.oy) - (c.y + c.height), c.width,
                                c.height};
    cairo_surface_mark_dirty_rectangle(d.surf, dirty.x, dirty.y, dirty.width, dirty.height);
  }
  cairo_region_destroy(clip);
  return GPI_OK;
}

bool fourBytesAPel(cairo_surface_t* s) {
  if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  cairo_format_t f = cairo_image_surface_get_format(s);
  return f == CAIRO_FORMAT_RGB24 || f == CAIRO_FORMAT_ARGB32;
}

// The pels of a device a source may be read from, in its device coordinates: the device's
// extent cut to the image under it (what readDevice treats as inside).
cairo_rectangle_int_t readableArea(const Device& d) {
  cairo_rectangle_int_t all{0, 0, d.width, d.heightPels};
  int sw = cairo_image_surface_get_width(d.surf), sh = cairo_image_surface_get_height(d.surf);
  // The image's lowest row seen in device coordinates: with height 100, oy 0 and an image 80 high,
  // it covers device rows 20 to 99.
  cairo_rectangle_int_t img{-static_cast<int>(d.ox), static_cast<int>(d.height - d.oy) - sh, sw, sh};
  int x0 = std::max(all.x, img.x), y0 = std::max(all.y, img.y);
  int x1 = std::min(all.x + all.width, img.x + img.width);
  int y1 = std::min(all.y + all.height, img.y + img.height);
  // Areas that do not meet would give a negative size; zero makes the result an empty rectangle.
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Pels to the right follow in memory, so one call per row is enough. Nothing is checked here:
// callers first cut their rectangle to the image.
inline uint32_t* pelAt(unsigned char* data, int stride, const Device& d, LONG x, LONG y) {
  LONG cy = static_cast<LONG>(d.height - d.oy) - 1 - y;
  return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(cy) * stride) + (static_cast<LONG>(d.ox) + x);
}

// A copy without stretch and without raster operation between two images of four bytes a
// pel, done a row at a time: the same pels the general loop writes (the source pel made
// opaque wherever the target clip and the readable part of the source allow, the target
// left as it is elsewhere) at the cost of a memory copy.  Returns false, having done
// nothing, when the case is not one it covers; the caller then takes the general path.
bool copyUnstretched(Ps* t, const cairo_rectangle_int_t& tr, const Device& sd,
                     const cairo_rectangle_int_t& sr) {
  if (tr.width != sr.width || tr.height != sr.height) return false;
  if (recording(t)) return false;
  Device d = deviceOf(t);
  if (!d.surf || !d.raster || !fourBytesAPel(d.surf) || !sd.surf || !sd.raster || !fourBytesAPel(sd.surf))
    return false;
  if (t->cr) cairo_surface_flush(d.surf);
  cairo_surface_flush(d.surf);
  cairo_surface_flush(sd.surf);
  const LONG shx = tr.x - sr.x, shy = tr.y - sr.y;  // source device -> target device
  cairo_region_t* clip = effectiveClip(t);
  cairo_region_intersect_rectangle(clip, &tr);
  cairo_rectangle_int_t from = readableArea(sd);
  // The readable source area is moved into target coordinates and cut from the clip, so the loops
  // need no test per pel. With a source at x 5 and a target at x 20 the shift is 15, and a
  // readable range of 0 to 50 becomes 15 to 65.
  from.x += shx;
  from.y += shy;
  cairo_region_intersect_rectangle(clip, &from);
  int n = cairo_region_num_rectangles(clip);
  unsigned char* dData = cairo_image_surface_get_data(d.surf);
  int dStride = cairo_image_surface_get_stride(d.surf);
  unsigned char* sData = cairo_image_surface_get_data(sd.surf);
  int sStride = cairo_image_surface_get_stride(sd.surf);
  Device sdev = sd;
  // Within one image (a scroll) the source may overlap the target: the pels are read out
  // first, as the general path does.
  std::vector<uint32_t> held;
  if (sd.surf == d.surf && n > 0) {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(clip, &e);
    // The extents lie inside both the target rectangle and the shifted source area, so reading all
    // of them stays within the image even where the clip has holes.
    held.resize(static_cast<size_t>(e.width) * e.height);
    for (LONG y = 0; y < e.height; ++y)
      std::memcpy(&held[static_cast<size_t>(e.height - 1 - y) * e.width],
                  pelAt(sData, sStride, sd, e.x - shx, e.y + y - shy), sizeof(uint32_t) * e.width);
    // From here the source is the held copy: a device of its own whose pel (0, 0) is
    // target pel (e.x, e.y) less the shift.
    sData = reinterpret_cast<unsigned char*>(held.data());
    sStride = static_cast<int>(sizeof(uint32_t) * e.width);
    // These values make pelAt work on the held copy unchanged. With e.y 40, e.height 5 and no
    // shift the height is 45, so row 40 is found at image row 4 and row 44 at row 0, the order in
    // which the loop above stored them.
    sdev.ox = -(e.x - shx);
    sdev.oy = 0;
    sdev.height = e.height + (e.y - shy);
  }
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(clip, i, &c);
    for (LONG y = c.y; y < c.y + c.height; ++y) {
      uint32_t* dst = pelAt(dData, dStride, d, c.x, y);
      const uint32_t* src = pelAt(sData, sStride, sdev, c.x - shx, y - shy);
      for (LONG x = 0; x < c.width; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    cairo_surface_mark_dirty_rectangle(d.surf, static_cast<int>(d.ox) + c.x,
                                       static_cast<int>(d.height - d.oy) - (c.y + c.height), c.width,
                                       c.height);
  }
  cairo_region_destroy(clip);
  return true;
}

// Corners may come in any order, and the right and top edges are exclusive: (10, 20) and (4, 25)
// give x 4, y 20, width 6, height 5.
cairo_rectangle_int_t normRect(LONG x0, LONG y0, LONG x1, LONG y1) {
  LONG l = std::min(x0, x1), r = std::max(x0, x1), b = std::min(y0, y1), t = std::max(y0, y1);
  return {l, b, r - l, t - b};
}

// Bounds the buffers a blit allocates for its rectangles. Empty rectangles pass and are dealt with
// by the callers.
bool sizeOk(const cairo_rectangle_int_t& r) {
  return static_cast<int64_t>(r.width) * r.height <= VORN_BITMAP_MAX_PELS;
}

}  // namespace

namespace impl {
// Draws, or records, an image whose rows run from the bottom up in blue, green, red, alpha order,
// stretched to a target in world coordinates.
LONG drawImage(Ps* ps, const RECTL& target, LONG w, LONG h, const uint8_t* bgra) {
  if (recording(ps)) {
    // The order and width of these fields are the stored form of an OpImage record, so whatever
    // reads such a record has to change along with them.
    Out o;
    o.i32(target.xLeft);
    o.i32(target.yBottom);
    o.i32(target.xRight);
    o.i32(target.yTop);
    o.i32(w);
    o.i32(h);
    o.bytes(bgra, static_cast<size_t>(w) * h * 4);
    record(ps, OpImage, o.b);
    return GPI_OK;
  }
  Pixels src;
  src.w = w;
  src.h = h;
  src.px.resize(static_cast<size_t>(w) * h);
  // Alpha is a switch here and not a degree: zero leaves the target pel alone, and any other value
  // makes the pel fully opaque.
  for (size_t i = 0; i < src.px.size(); ++i)
    src.px[i] = (bgra[4 * i + 3] ? 0xFF000000u : 0u) | (uint32_t(bgra[4 * i + 2]) << 16) |
                (uint32_t(bgra[4 * i + 1]) << 8) | bgra[4 * i];
  cairo_rectangle_int_t t = worldRectToDevice(ps, target);
  if (!sizeOk(t)) return setError(PMERR_INV_COORDINATE), GPI_ERROR;
  return blitTo(ps, t, &src, ROP_SRCCOPY, &target);
}
}  // namespace impl

}  // namespace vorn::gpi

using namespace vorn::gpi;
// The guard lasts until the end of the enclosing function. std::mutex cannot be locked twice by
// one thread, so functions that use LOCK must not call each other; shared work belongs in helpers
// that expect the lock to be held.
#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

namespace {

// A new bitmap (not yet in the handle table), or nullptr with the error set.
std::unique_ptr<Bitmap> makeBitmap(const BITMAPINFOHEADER2* hdr, ULONG opts, const BYTE* init,
                                   const BITMAPINFO2* info) {
  Fmt f;
  if (!hdr) return setError(PMERR_INV_INFO_TABLE), nullptr;
  if (!readFmt(hdr, &f, true)) {
    // readFmt does not say why it refused. A header of acceptable length is reported as a
    // dimension error, which then also covers a bad format or compression, and a header of any
    // other length as a bad table.
    bool dims = hdr->cbFix == sizeof(BITMAPINFOHEADER) ||
                (hdr->cbFix >= 16 && hdr->cbFix <= sizeof(BITMAPINFOHEADER2));
    return setError(dims ? PMERR_INV_BITMAP_DIMENSION : PMERR_INV_INFO_TABLE), nullptr;
  }
  Fmt fi;
  if (info && !readFmt(info, &fi, false)) return setError(PMERR_INV_INFO_TABLE), nullptr;
  if ((opts & CBM_INIT) && (!init || !info)) return setError(PMERR_INV_PARAMETER), nullptr;
  auto bm = std::make_unique<Bitmap>();
  bm->cx = static_cast<LONG>(f.cx);
  bm->cy = static_cast<LONG>(f.cy);
  bm->planes = static_cast<USHORT>(f.planes);
  bm->bitCount = static_cast<USHORT>(f.bits);
  bm->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm->cx, bm->cy);
  if (cairo_surface_status(bm->surf) != CAIRO_STATUS_SUCCESS)
    return setError(PMERR_INSUFFICIENT_MEMORY), nullptr;
  ULONG total = f.planes * f.bits;
  if (total <= 8) bm->palette = defaultPalette(total);
  // The caller's colours replace the default ones only if they have the new bitmap's depth. This
  // happens even without CBM_INIT, which GpiLoadBitmap uses to pass colours without pels.
  if (info && total <= 8 && fi.planes * fi.bits == total) {
    bm->palette = readTable(info, fi);
  }
  // New bitmaps start white, like a fresh page.
  cairo_t* cr = cairo_create(bm->surf);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  if (opts & CBM_INIT) {
    if (fi.cx != f.cx) return setError(PMERR_INV_INFO_TABLE), nullptr;
    // A height of zero in info means the full bitmap. If info has 20 rows and the bitmap 50, the
    // lowest 20 are filled and the rest stay white.
    if (setBits(bm.get(), 0, static_cast<LONG>(std::min(fi.cy ? fi.cy : f.cy, f.cy)), init, info) < 0)
      return nullptr;
  }
  return bm;
}

// Takes ownership in every case; a result of zero means the table did not accept the bitmap and
// the error is set.
HBITMAP addBitmap(std::unique_ptr<Bitmap> bm) {
  HBITMAP h = bitmapTable().add(std::move(bm));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

}  // namespace

HBITMAP GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 hdr, ULONG opts, PBYTE init, PBITMAPINFO2 info) {
  LOCK;
  if (!getPs(hps)) return NULLHANDLE;
  std::unique_ptr<Bitmap> bm = makeBitmap(hdr, opts, init, info);
  return bm ? addBitmap(std::move(bm)) : NULLHANDLE;
}

BOOL GpiDeleteBitmap(HBITMAP hbm) {
  LOCK;
  Bitmap* bm = getBitmap(hbm);
  if (!bm) return FALSE;
  // The device context keeps a plain pointer to its selected bitmap, which would dangle if the
  // bitmap were removed now.
  if (bm->selectedIn) return setError(PMERR_BITMAP_IS_SELECTED), FALSE;
  bitmapTable().remove(hbm);
  return TRUE;
}

HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return HBM_ERROR;
  if (!ps->dc || ps->dc->type != DcType::Memory) return setError(PMERR_INV_DC_TYPE), HBM_ERROR;
  Bitmap* bm = nullptr;
  if (hbm != NULLHANDLE) {
    bm = getBitmap(hbm);
    if (!bm) return HBM_ERROR;
    // Selecting a bitmap again into the context that already holds it is allowed.
    if (bm->selectedIn && bm->selectedIn != ps->dc) return setError(PMERR_BITMAP_IS_SELECTED), HBM_ERROR;
  }
  Dc* dc = ps->dc;
  HBITMAP old = dc->bitmap ? dc->bitmap->handle : NULLHANDLE;
  if (dc->bitmap) {
    if (ps->cr) cairo_surface_flush(dc->bitmap->surf);
    // The old link is cleared before the new one is set. When both are the same bitmap, the other
    // order would leave it selected but marked free.
    dc->bitmap->selectedIn = nullptr;
  }
  dc->bitmap = bm;
  if (bm) bm->selectedIn = dc;
  if (ps->cr) {
    // The cairo context still draws on the old bitmap's surface, so it is dropped here and the
    // clip is marked for renewal.
    cairo_destroy(ps->cr);
    ps->cr = nullptr;
    ps->crTarget = nullptr;
  }
  ps->clipDirty = true;
  return old;
}

HBITMAP GpiQueryBitmapHandle(HPS hps, LONG lcid) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return HBM_ERROR;
  if (lcid != 0) return setError(PMERR_INV_SETID), HBM_ERROR;
  return ps->dc && ps->dc->bitmap ? ps->dc->bitmap->handle : NULLHANDLE;
}

BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 out) {
  LOCK;
  Bitmap* bm = getBitmap(hbm);
  if (!bm) return FALSE;
  // cbFix is an input: the caller states how much room its structure has.
  if (!out || out->cbFix < 16 || out->cbFix > sizeof(BITMAPINFOHEADER2))
    return setError(PMERR_INV_INFO_TABLE), FALSE;
  BITMAPINFOHEADER2 h{};
  h.cbFix = out->cbFix;
  h.cx = bm->cx;
  h.cy = bm->cy;
  h.cPlanes = bm->planes;
  h.cBitCount = bm->bitCount;
  h.ulCompression = BCA_UNCOMP;
  h.cbImage = static_cast<ULONG>(rowBytes(bm->planes * bm->bitCount, bm->cx) * bm->cy);
  h.cxResolution = h.cyResolution = 3780;
  h.cclrUsed = 0;
  // The header is built in full, then cut to the caller's length, so a 16-byte request gets the
  // fields up to cBitCount and nothing beyond it is overwritten.
  std::memcpy(out, &h, out->cbFix);
  return TRUE;
}

BOOL GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER out) {
  LOCK;
  Bitmap* bm = getBitmap(hbm);
  if (!bm) return FALSE;
  if (!out) return setError(PMERR_INV_PARAMETER), FALSE;
  out->cbFix = sizeof(BITMAPINFOHEADER);
  out->cx = static_cast<USHORT>(bm->cx);
  out->cy = static_cast<USHORT>(bm->cy);
  out->cPlanes = bm->planes;
  out->cBitCount = bm->bitCount;
  return TRUE;
}

LONG GpiQueryBitmapBits(HPS hps, LONG start, LONG scans, PBYTE buf, PBITMAPINFO2 info) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  if (!ps->dc || !ps->dc->bitmap) return setError(PMERR_BITMAP_NOT_SELECTED), GPI_ALTERROR;
  return queryBits(ps->dc->bitmap, start, scans, buf, info);
}

LONG GpiSetBitmapBits(HPS hps, LONG start, LONG scans, PBYTE buf, PBITMAPINFO2 info) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  if (!ps->dc || !ps->dc->bitmap) return setError(PMERR_BITMAP_NOT_SELECTED), GPI_ALTERROR;
  // Drawing still pending in the cairo context must reach the image first, or it could land on top
  // of the new bits later.
  if (ps->cr) cairo_surface_flush(ps->dc->bitmap->surf);
  return setBits(ps->dc->bitmap, start, scans, buf, info);
}

BOOL GpiQueryDeviceBitmapFormats(HPS hps, LONG n, PLONG out) {
  LOCK;
  if (!getPs(hps)) return FALSE;
  if (n < 0 || (n > 0 && !out) || (n & 1)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  static const LONG formats[] = {1, 24, 1, 1, 1, 4, 1, 8, 1, 32};
  // The list holds five pairs of planes and bits, which is why n must be even; places beyond the
  // tenth value are set to zero.
  for (LONG i = 0; i < n; ++i) out[i] = i < 10 ? formats[i] : 0;
  return TRUE;
}

HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG width, LONG height) {
  // The registry has a lock of its own and never calls back into this family.
  const VornResBitmap* res = vornResFindBitmap(hmod, id);
  LOCK;
  if (!getPs(hps)) return NULLHANDLE;
  if (width < 0 || height < 0) return setError(PMERR_INV_PARAMETER), NULLHANDLE;
  if (!res) return setError(PMERR_RESOURCE_NOT_FOUND), NULLHANDLE;
  VornBmpLayout l;
  if (vornBmpCheck(res->data, res->length, &l) != nullptr) return setError(PMERR_INV_INFO_TABLE), NULLHANDLE;
  // The file's header and colour table, in the full header form with 4-byte entries.
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  h.cx = l.cx;
  h.cy = l.cy;
  h.cPlanes = 1;
  h.cBitCount = l.bitCount;
  h.cclrUsed = l.bitCount <= 8 ? l.tableEntries : 0;
  // Sized for the header plus exactly the entries cclrUsed announces, as readTable will look for
  // them directly after the header.
  std::vector<BYTE> info(sizeof h + 4 * static_cast<size_t>(h.cclrUsed));
  std::memcpy(info.data(), &h, sizeof h);
  for (ULONG i = 0; i < h.cclrUsed; ++i) {
    const BYTE* e = res->data + l.tableOffset + static_cast<size_t>(i) * l.tableEntrySize;
    BYTE* t = info.data() + sizeof h + 4 * static_cast<size_t>(i);
    t[0] = e[0];
    t[1] = e[1];
    t[2] = e[2];
    t[3] = 0;
  }
  const BITMAPINFO2* table = reinterpret_cast<const BITMAPINFO2*>(info.data());
  std::unique_ptr<Bitmap> natural = makeBitmap(&h, CBM_INIT, res->data + l.bitsOffset, table);
  if (!natural) return NULLHANDLE;
  // A width or height of zero keeps the natural one, each independently of the other.
  const ULONG cx = width > 0 ? static_cast<ULONG>(width) : l.cx;
  const ULONG cy = height > 0 ? static_cast<ULONG>(height) : l.cy;
  if (cx == l.cx && cy == l.cy) return addBitmap(std::move(natural));
  // Stretched: same format and colours, each pel the nearest one of the natural size.
  BITMAPINFOHEADER2 sh = h;
  sh.cx = cx;
  sh.cy = cy;
  // The table is passed for its colours alone. Going through makeBitmap also puts the requested
  // size through the same limits as any new bitmap.
  std::unique_ptr<Bitmap> stretched = makeBitmap(&sh, 0, nullptr, table);
  if (!stretched) return NULLHANDLE;
  cairo_surface_flush(natural->surf);
  cairo_surface_flush(stretched->surf);
  for (LONG y = 0; y < stretched->cy; ++y) {
    // The same centre rule as in blitTo, which cannot leave the source: going from 2 rows to 4,
    // the last row gives 3.5 * 2 / 4 = 1.75, so row 1.
    const LONG sy = static_cast<LONG>((y + 0.5) * natural->cy / stretched->cy);
    const uint32_t* src = row(natural->surf, natural->cy, sy);
    uint32_t* dst = row(stretched->surf, stretched->cy, y);
    for (LONG x = 0; x < stretched->cx; ++x)
      dst[x] = src[static_cast<LONG>((x + 0.5) * natural->cx / stretched->cx)];
  }
  cairo_surface_mark_dirty(stretched->surf);
  return addBitmap(std::move(stretched));
}

LONG GpiBitBlt(HPS hpsT, HPS hpsS, LONG n, PPOINTL p, LONG rop, ULONG opts) {
  LOCK;
  return guarded(LONG(GPI_ERROR), [&]() -> LONG {
    Ps* t = getPs(hpsT);
    if (!t) return GPI_ERROR;
    if (rop < 0 || rop > 0xFF) return setError(PMERR_INV_ROP), GPI_ERROR;
    bool needSrc = ropUsesSource(rop);
    // Two points give the target, the third the source corner and a fourth the opposite corner for
    // stretching. Without a source two points are enough, and further ones are accepted but not
    // used.
    if (!p || (needSrc ? (n != 3 && n != 4) : (n < 2 || n > 4))) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
    if (opts > BBO_IGNORE) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
    cairo_rectangle_int_t tr = normRect(p[0].x, p[0].y, p[1].x, p[1].y);
    if (!sizeOk(tr)) return setError(PMERR_INV_COORDINATE), GPI_ERROR;
    Pixels src;
    if (needSrc) {
      Ps* s = getPs(hpsS);
      if (!s) return GPI_ERROR;
      cairo_rectangle_int_t sr = n == 4 ? normRect(p[2].x, p[2].y, p[3].x, p[3].y)
                                        : cairo_rectangle_int_t{p[2].x, p[2].y, tr.width, tr.height};
      if (!sizeOk(sr)) return setError(PMERR_INV_COORDINATE), GPI_ERROR;
      if (sr.width <= 0 || sr.height <= 0) return GPI_OK;
      // A refusal here has changed nothing, so the general path can start afresh.
      if (rop == ROP_SRCCOPY && copyUnstretched(t, tr, deviceOf(s), sr)) return GPI_OK;
      if (!readDevice(s, sr, &src)) return setError(PMERR_INV_DC_TYPE), GPI_ERROR;
    }
    double wx0, wy0, wx1, wy1;
    deviceToWorld(t, tr.x, tr.y, &wx0, &wy0);
    deviceToWorld(t, tr.x + tr.width, tr.y + tr.height, &wx1, &wy1);
    // Both rectangles are in device coordinates here, but a recording stores world coordinates, so
    // the target is converted back and rounded to whole units.
    RECTL world{static_cast<LONG>(std::lround(wx0)), static_cast<LONG>(std::lround(wy0)),
                static_cast<LONG>(std::lround(wx1)), static_cast<LONG>(std::lround(wy1))};
    return blitTo(t, tr, needSrc ? &src : nullptr, rop, &world);
  });
}

LONG GpiWCBitBlt(HPS hpsT, HBITMAP hbm, LONG n, PPOINTL p, LONG rop, ULONG opts) {
  LOCK;
  return guarded(LONG(GPI_ERROR), [&]() -> LONG {
    Ps* t = getPs(hpsT);
    if (!t) return GPI_ERROR;
    Bitmap* bm = getBitmap(hbm);
    if (!bm) return GPI_ERROR;
    if (rop < 0 || rop > 0xFF) return setError(PMERR_INV_ROP), GPI_ERROR;
    if (!p || (n != 3 && n != 4)) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
    if (opts > BBO_IGNORE) return setError(PMERR_INV_PARAMETER), GPI_ERROR;
    // Unlike in GpiBitBlt the target points are world coordinates; the source points are pels of
    // the bitmap.
    RECTL world{p[0].x, p[0].y, p[1].x, p[1].y};
    cairo_rectangle_int_t tr = worldRectToDevice(t, world);
    if (!sizeOk(tr)) return setError(PMERR_INV_COORDINATE), GPI_ERROR;
    cairo_rectangle_int_t sr = n == 4 ? normRect(p[2].x, p[2].y, p[3].x, p[3].y)
                                      : cairo_rectangle_int_t{p[2].x, p[2].y, tr.width, tr.height};
    if (!sizeOk(sr)) return setError(PMERR_INV_COORDINATE), GPI_ERROR;
    if (sr.width <= 0 || sr.height <= 0) return GPI_OK;
    // Turned or sheared targets are left to the general path.
    if (rop == ROP_SRCCOPY && t->st.matrix.fxM12 == 0 && t->st.matrix.fxM21 == 0) {
      Device bd;  // the bitmap as a source device
      bd.surf = bm->surf;
      bd.height = bm->cy;
      bd.width = bm->cx;
      bd.heightPels = bm->cy;
      // If the bitmap is selected somewhere, that presentation space may have drawing pending on
      // it, which has to be finished before the pels are read.
      Ps* holder = bm->selectedIn ? bm->selectedIn->ps : nullptr;
      if (holder && holder->cr) cairo_surface_flush(bm->surf);
      if (copyUnstretched(t, tr, bd, sr)) return GPI_OK;
    }
    Pixels src;
    src.w = sr.width;
    src.h = sr.height;
    // Parts of the source rectangle beyond the bitmap stay zero, so blitTo leaves the target pels
    // there untouched.
    src.px.assign(static_cast<size_t>(sr.width) * sr.height, 0u);
    Ps* holder = bm->selectedIn ? bm->selectedIn->ps : nullptr;
    if (holder && holder->cr) cairo_surface_flush(bm->surf);
    cairo_surface_flush(bm->surf);
    for (LONG y = 0; y < sr.height; ++y) {
      LONG by = sr.y + y;
      if (by < 0 || by >= bm->cy) continue;
      const uint32_t* r = row(bm->surf, bm->cy, by);
      for (LONG x = 0; x < sr.width; ++x) {
        LONG bx = sr.x + x;
        if (bx >= 0 && bx < bm->cx) src.px[static_cast<size_t>(y) * sr.width + x] = r[bx] | 0xFF000000u;
      }
    }
    return blitTo(t, tr, &src, rop, &world);
  });
}

LONG GpiQueryPel(HPS hps, PPOINTL p) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  if (!p) return setError(PMERR_INV_PARAMETER), GPI_ALTERROR;
  double dx, dy;
  worldToDevice(ps, p->x, p->y, &dx, &dy);
  Device d = deviceOf(ps);
  // Rounds to the nearest pel with halves going up: 2.5 gives 3 and -0.5 gives 0.
  LONG x = static_cast<LONG>(std::floor(dx + 0.5)), y = static_cast<LONG>(std::floor(dy + 0.5));
  if (!d.surf || !d.raster || x < 0 || y < 0 || x >= d.width || y >= d.heightPels)
    return setError(PMERR_INV_COORDINATE), GPI_ALTERROR;
  LONG cx = static_cast<LONG>(d.ox) + x, cy = static_cast<LONG>(d.height - d.oy) - 1 - y;
  // Tested here because readDevice succeeds for a pel outside the image and leaves it zero, which
  // would be reported as black.
  if (cx < 0 || cy < 0 || cx >= cairo_image_surface_get_width(d.surf) ||
      cy >= cairo_image_surface_get_height(d.surf))
    return setError(PMERR_INV_COORDINATE), GPI_ALTERROR;
  Pixels px;
  if (!readDevice(ps, {x, y, 1, 1}, &px)) return setError(PMERR_INV_COORDINATE), GPI_ALTERROR;
  LONG rgb = static_cast<LONG>(px.px[0] & 0xFFFFFF);
  if (ps->st.rgbMode) return rgb;
  // Outside RGB mode the answer is a colour index. The first exact match wins, and a colour
  // missing from the table gives CLR_NOINDEX, not the nearest entry.
  for (size_t i = 0; i < ps->st.colorTable.size(); ++i)
    if (ps->st.colorTable[i] == rgb) return static_cast<LONG>(i);
  return CLR_NOINDEX;
}
