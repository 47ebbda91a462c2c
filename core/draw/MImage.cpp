/*
 * Gives each image its own memory device context and presentation space, through which bitmaps and
 * metafiles are loaded, stored and painted. Bitmap loaders create a handle and adopt selects it
 * into the space; dropBitmap puts the previous bitmap back before deleting. MImage::init reads the
 * kind word that MImage::write puts first, then the chosen class reads the rest. Lengths found in
 * a stream are compared with the data's own header and the bytes left before GPI receives the
 * data. Loading can end without a picture, so callers need isValid.
 */
#include "draw/MImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/MException.h"
#include "base/MStream.h"
#include "draw/MDraw.h"
#include "draw/MDrawServices.h"
#include "pm/bmpfile.h"
#include "pm/win.h"

namespace {

constexpr uint32_t kHeaderBytes = 64;  // the BITMAPINFOHEADER2 of the bitmap data form
constexpr uint32_t kMetafileChunk = 2048;
// Bounds the buffer that MMetafileImage::read allocates from a length found in the stream.
constexpr uint32_t kMetafileMaxBytes = 256u * 1024 * 1024;
// The largest bitmap file: the largest headers and table and the bits of the largest bitmap.
constexpr uint64_t kBmpFileMaxBytes =
    14 + 124 + 256 * 4 + uint64_t(VORN_BMP_MAX_PELS) * 3 + uint64_t(VORN_BMP_MAX_SIDE) * 4;

// Built byte by byte, so neither alignment nor the host's byte order matters.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Rows are padded to whole 32-bit words: 5 pels of 24 bits are 120 bits, (120 + 31) / 32 is 4
// words, so 16 bytes. The 64-bit arguments keep the product from wrapping.
uint64_t rowBytes(uint64_t bits, uint64_t cx) { return ((bits * cx + 31) / 32) * 4; }

// The shape of a bitmap as its header gives it, checked against what this system can hold.
struct BitmapShape {
  uint32_t cbFix = 0;
  uint64_t cx = 0, cy = 0;
  uint32_t planes = 0, bits = 0;
  // Zero above 8 bits per pel, where no colour table follows the header.
  uint64_t tableEntries = 0;
  uint64_t bitsBytes = 0;
};

// Checks a header of cbFix bytes (16..64) at p; false for anything GPI could not make or
// whose sizes do not add up.
bool checkHeader(const uint8_t* p, uint32_t available, BitmapShape* out) {
  // The fields up to offset 15 are read from a header of any accepted size, so 16 bytes are the
  // least that will do.
  if (available < 16) return false;
  uint32_t cbFix = get32(p);
  if (cbFix < 16 || cbFix > kHeaderBytes || cbFix > available) return false;
  int32_t cx = static_cast<int32_t>(get32(p + 4));
  int32_t cy = static_cast<int32_t>(get32(p + 8));
  uint32_t planes = get16(p + 12);
  uint32_t bits = get16(p + 14);
  // A short header ends before the later fields. Each is read only when the header reaches past
  // it, and otherwise counts as zero.
  uint32_t compression = cbFix >= 20 ? get32(p + 16) : 0;
  uint32_t used = cbFix >= 36 ? get32(p + 32) : 0;
  if (cx < 1 || cy < 1 || cx > VORN_BITMAP_MAX_SIDE || cy > VORN_BITMAP_MAX_SIDE) return false;
  if (static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy) > VORN_BITMAP_MAX_PELS) return false;
  // Limiting both factors to 32 before they are multiplied keeps the total small and exact.
  if (planes < 1 || planes > 32 || bits > 32 || compression != BCA_UNCOMP) return false;
  uint32_t total = planes * bits;
  if (total != 1 && total != 4 && total != 8 && total != 24 && total != 32) return false;
  if (total > 8 && used > 256) return false;  // no table at these depths, and none that large
  uint64_t entries = 0;
  if (total <= 8) {
    uint64_t most = uint64_t(1) << total;
    if (used > most) return false;
    // A count of zero stands for a full table: at 8 bits, 0 gives 256 entries while 16 gives 16.
    entries = used ? used : most;
  }
  out->cbFix = cbFix;
  out->cx = static_cast<uint64_t>(cx);
  out->cy = static_cast<uint64_t>(cy);
  out->planes = planes;
  out->bits = bits;
  out->tableEntries = entries;
  // One plane of 10 rows, each 5 pels of 24 bits, gives 10 * 16 = 160 bytes. The callers compare
  // or allocate by this figure.
  out->bitsBytes = planes * out->cy * rowBytes(bits, out->cx);
  return true;
}

HAB anchor() { return WinQueryAnchorBlock(HWND_DESKTOP); }

// Reads exactly n bytes into a vector; false (the stream marked damaged) when they are not
// all there.
bool readBytes(MStream* s, uint64_t n, std::vector<uint8_t>* out) {
  // Compared before the resize, so that a false length costs no memory.
  if (static_cast<int64_t>(n) > s->bytesLeft()) {
    s->setDamaged();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  if (n == 0) return true;
  if (s->read(out->data(), static_cast<int>(n)) != static_cast<int>(n)) {
    s->setDamaged();
    return false;
  }
  return true;
}

}  // namespace

// ---- MImage ------------------------------------------------------------------------------

MImage::MImage() {
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = nullptr;
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  dop.pdriv = nullptr;
  // The 3 is the number of leading fields of the structure that are supplied.
  dc = DevOpenDC(anchor(), OD_MEMORY, "*", 3, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  SIZEL size{0, 0};
  // With PU_PELS, coordinates in this space are pels. A micro space has to be associated with its
  // device context when it is created, so the context is opened first.
  ps = GpiCreatePS(anchor(), dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
}

MImage::~MImage() {
  // The space goes before the context it is associated with. Derived destructors have run by now,
  // so dropBitmap could still use the space.
  if (ps) GpiDestroyPS(ps);
  if (dc) DevCloseDC(dc);
}

MImage* MImage::init(MStream* s) {
  if (!s) return nullptr;
  uint32_t kind = s->readLong();
  if (s->isError()) return nullptr;
  MImage* img = nullptr;
  if (kind == KIND_BITMAP)
    img = new MBitmapImage();
  else if (kind == KIND_METAFILE)
    img = new MMetafileImage();
  // An unknown kind gives null and leaves the rest of its record unread. A known kind gives an
  // image even when its read failed, so the caller must ask isValid.
  if (img) img->read(s);
  return img;
}

void MImage::read(MStream*) {}
void MImage::drawTo(MDraw*, const MRect*, int, int) {}
void MImage::draw(MDraw*, const MRect*, const MRect*) {}
int MImage::isValid() { return 0; }
void MImage::getBounds(MRect*) {}
int MImage::getKind() { return KIND_NONE; }
void MImage::write(MStream* s) {
  if (s) s->writeLong(static_cast<uint32_t>(getKind()));
}
HPS MImage::getHPS() { return ps; }

// ---- MBitmapImage ------------------------------------------------------------------------

MBitmapImage::MBitmapImage() = default;

MBitmapImage::~MBitmapImage() { dropBitmap(); }

void MBitmapImage::dropBitmap() {
  if (bitmap) {
    // GPI does not delete a bitmap that is selected into a space, so the one that was there before
    // is put back first.
    GpiSetBitmap(ps, savedBitmap);
    GpiDeleteBitmap(bitmap);
  }
  bitmap = NULLHANDLE;
  savedBitmap = NULLHANDLE;
}

// Takes ownership of h in either case: it is selected and kept, or deleted when it cannot be
// selected. Callers drop the current bitmap first or have none yet, because the fields are simply
// overwritten. A null h, from a failed load or creation, leaves the image without a bitmap.
void MBitmapImage::adopt(HBITMAP h) {
  if (!h) return;
  HBITMAP old = GpiSetBitmap(ps, h);
  if (old == HBM_ERROR) {
    GpiDeleteBitmap(h);
    return;
  }
  savedBitmap = old;
  bitmap = h;
}

// Replaces the field only; selecting h into the space and disposing of the former handle stay with
// the caller.
void MBitmapImage::setBitmap(HBITMAP h) { bitmap = h; }
void MBitmapImage::setSavedBitmap(HBITMAP h) { savedBitmap = h; }
HBITMAP MBitmapImage::getBitmap() { return bitmap; }
HBITMAP MBitmapImage::getSavedBitmap() { return savedBitmap; }
int MBitmapImage::isValid() { return bitmap != NULLHANDLE; }
int MBitmapImage::getKind() { return KIND_BITMAP; }
HPS MBitmapImage::getHPS() { return ps; }

void MBitmapImage::getBounds(MRect* out) {
  if (!out) return;
  BITMAPINFOHEADER p{};
  if (bitmap && GpiQueryBitmapParameters(bitmap, &p))
    out->set(0, 0, p.cx, p.cy);
  else
    out->set(0, 0, 0, 0);
}

void MBitmapImage::loadResource(int id) {
  dropBitmap();
  // The zeros mean the program's own resources and the bitmap's own size, without stretching.
  adopt(GpiLoadBitmap(ps, 0, static_cast<ULONG>(id), 0, 0));
}

void MBitmapImage::loadSystemRes(int id) {
  dropBitmap();
  adopt(WinGetSysBitmap(HWND_DESKTOP, static_cast<ULONG>(id)));
}

void MBitmapImage::read(MStream* s) {
  dropBitmap();
  if (!s) return;
  // The first length covers header and colour table, the second the pel data.
  uint32_t h = s->readLong();
  uint32_t b = s->readLong();
  if (s->isError()) return;
  if (h == 0 && b == 0) return;  // an image that held no bitmap when it was written
  std::vector<uint8_t> info;
  BitmapShape shape;
  // The order matters: the length is bounded before it is read, and the bytes are present before
  // the header is parsed. Then the header must yield both stored lengths. An 8-bit bitmap of 10 by
  // 4 with a full table needs 64 + 4 * 256 = 1088 bytes, and 4 rows of 12 bytes, 48.
  if (h < kHeaderBytes || h > kHeaderBytes + 256 * 4 || !readBytes(s, h, &info) ||
      get32(info.data()) != kHeaderBytes || !checkHeader(info.data(), h, &shape) ||
      h != kHeaderBytes + 4 * shape.tableEntries || b != shape.bitsBytes) {
    s->setDamaged();
    return;
  }
  std::vector<uint8_t> bits;
  if (!readBytes(s, b, &bits)) return;
  PBITMAPINFOHEADER2 hdr = reinterpret_cast<PBITMAPINFOHEADER2>(info.data());
  HBITMAP hbm = GpiCreateBitmap(ps, hdr, 0, nullptr, nullptr);
  // The record has been consumed by now, so a failure of GPI leaves an invalid image but an
  // undamaged stream.
  if (!hbm) return;
  adopt(hbm);
  // Tests the field and not hbm, since adopt deletes the handle when it cannot select it. The bits
  // are set only now because GpiSetBitmapBits works on the bitmap selected into the space.
  if (bitmap)
    GpiSetBitmapBits(ps, 0, static_cast<LONG>(shape.cy), bits.data(),
                     reinterpret_cast<PBITMAPINFO2>(info.data()));
}

void MBitmapImage::write(MStream* s) {
  if (!s) return;
  MImage::write(s);
  BITMAPINFOHEADER2 hdr{};
  // The query needs the size filled in beforehand, as it says how much of the header to return.
  hdr.cbFix = kHeaderBytes;
  if (!bitmap || !GpiQueryBitmapInfoHeader(bitmap, &hdr)) {
    // Two zero lengths are the form that read accepts as an image without a bitmap.
    s->writeLong(0);
    s->writeLong(0);
    return;
  }
  uint32_t total = static_cast<uint32_t>(hdr.cPlanes) * hdr.cBitCount;
  uint64_t entries = total <= 8 ? (hdr.cclrUsed ? hdr.cclrUsed : (uint64_t(1) << total)) : 0;
  std::vector<uint8_t> info(kHeaderBytes + 4 * entries);
  // The header must be in place before the bits are queried, because GPI takes the wanted format
  // from it.
  std::memcpy(info.data(), &hdr, kHeaderBytes);
  // The same formula as in checkHeader, so read finds the length it expects.
  uint64_t bytes = hdr.cPlanes * static_cast<uint64_t>(hdr.cy) * rowBytes(hdr.cBitCount, hdr.cx);
  std::vector<uint8_t> bits(static_cast<size_t>(bytes));
  // Also fills the colour table behind the header, so info may be written only after this call.
  GpiQueryBitmapBits(ps, 0, static_cast<LONG>(hdr.cy), bits.data(),
                     reinterpret_cast<PBITMAPINFO2>(info.data()));
  s->writeLong(static_cast<uint32_t>(info.size()));
  s->writeLong(static_cast<uint32_t>(bits.size()));
  s->write(info.data(), static_cast<int>(info.size()));
  s->write(bits.data(), static_cast<int>(bits.size()));
}

// The current bitmap is dropped first, so a refused file leaves the image empty. Refusals are
// reported through e when it is given.
void MBitmapImage::readBitmapFile(MStream* s, MException* e) {
  dropBitmap();
  auto refuse = [e] {
    if (e) e->setError(MERR_NOT_BITMAP, nullptr);
  };
  if (!s) return refuse();
  // The letters BM read as a little-endian word.
  if (s->readUShort() != 0x4D42 || s->isError()) return refuse();
  // The file is the signature and the rest of the stream; the shared checker of bitmap files
  // looks at every size in it against the bytes present before anything is made of them.
  int64_t rest = s->bytesLeft();
  // Twelve bytes are what remains of the 14-byte file header after the signature.
  if (rest < 12 || rest > static_cast<int64_t>(kBmpFileMaxBytes)) return refuse();
  std::vector<uint8_t> file(2);
  // The signature has been consumed already; putting it back makes the offsets in the layout count
  // from the start of the file.
  file[0] = 'B';
  file[1] = 'M';
  std::vector<uint8_t> tail;
  if (!readBytes(s, static_cast<uint64_t>(rest), &tail)) return refuse();
  file.insert(file.end(), tail.begin(), tail.end());
  tail.clear();
  VornBmpLayout l;
  // A null result means the file was accepted; only then are the offsets and counts in the layout
  // used.
  if (vornBmpCheck(file.data(), file.size(), &l) != nullptr) return refuse();
  // The graphics layer takes the bitmap as a full-size header with a table of 4-byte entries,
  // whatever header and entry size the file has.
  uint32_t entries = l.bitCount <= 8 ? l.tableEntries : 0;
  std::vector<uint8_t> info(kHeaderBytes + 4 * static_cast<size_t>(entries), 0);
  BITMAPINFOHEADER2 h{};
  h.cbFix = kHeaderBytes;
  h.cx = l.cx;
  h.cy = l.cy;
  h.cPlanes = 1;
  h.cBitCount = l.bitCount;
  h.cclrUsed = entries;
  std::memcpy(info.data(), &h, sizeof h);
  for (uint32_t i = 0; i < entries; ++i) {
    // Source entries are tableEntrySize bytes apart, target entries 4. With 3-byte entries, entry
    // 2 is copied from tableOffset + 6 to byte 64 + 8 = 72 of info.
    const uint8_t* from = &file[l.tableOffset + static_cast<size_t>(i) * l.tableEntrySize];
    uint8_t* to = &info[kHeaderBytes + 4 * static_cast<size_t>(i)];
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0;
  }
  // CBM_INIT fills the bitmap while it is created, straight from the file buffer, so no separate
  // setting of bits is needed.
  HBITMAP hbm = GpiCreateBitmap(ps, reinterpret_cast<PBITMAPINFOHEADER2>(info.data()), CBM_INIT,
                                &file[l.bitsOffset], reinterpret_cast<PBITMAPINFO2>(info.data()));
  adopt(hbm);
}

void MBitmapImage::blitTo(MDraw* draw, const MRect* dst, int sx, int sy, LONG rop) {
  if (!draw || !dst || !bitmap) return;
  draw->_flushRect();
  float f = draw->isScaling() ? draw->getFactor() : 1.0f;
  // Two target corners and one source corner: with three points GPI copies without stretching, and
  // the source area takes its size from the target. Only the source corner is scaled here, so sx
  // 10 at factor 1.5 becomes 15; dst is used as given.
  POINTL p[3] = {{static_cast<LONG>(dst->x), static_cast<LONG>(dst->y)},
                 {static_cast<LONG>(dst->x + dst->width), static_cast<LONG>(dst->y + dst->height)},
                 {static_cast<LONG>(static_cast<float>(sx) * f),
                  static_cast<LONG>(static_cast<float>(sy) * f)}};
  GpiBitBlt(draw->getHPS(), ps, 3, p, rop, BBO_IGNORE);
}

void MBitmapImage::drawTo(MDraw* draw, const MRect* dst, int sx, int sy) {
  blitTo(draw, dst, sx, sy, ROP_SRCCOPY);
}

void MBitmapImage::draw(MDraw* draw, const MRect* dst, const MRect* src) {
  if (draw) draw->drawBitmap(this, src, dst);
}

void MBitmapImage::drawHalftoneTo(MDraw* draw, const MRect* dst, int sx, int sy) {
  if (!draw || !bitmap) return;
  draw->_flushRect();
  // ROP_MERGECOPY combines source and pattern with AND, so the halftone must be the target's
  // pattern before the blit; it lets only part of the pels through.
  GpiSetPattern(draw->getHPS(), PATSYM_HALFTONE);
  blitTo(draw, dst, sx, sy, ROP_MERGECOPY);
}

void MBitmapImage::copyFromDraw(MDraw* draw, const MRect* area, int ix, int iy) {
  if (!draw || !area || !bitmap) return;
  draw->_flushRect();
  float f = draw->isScaling() ? draw->getFactor() : 1.0f;
  POINTL p[3] = {{static_cast<LONG>(static_cast<float>(ix) * f),
                  static_cast<LONG>(static_cast<float>(iy) * f)},
                 {static_cast<LONG>(area->width), static_cast<LONG>(area->height)},
                 {static_cast<LONG>(area->x), static_cast<LONG>(area->y)}};
  // The direction is reversed from blitTo: this image's space is the target and the drawing's
  // space the source.
  GpiBitBlt(ps, draw->getHPS(), 3, p, ROP_SRCCOPY, BBO_IGNORE);
}

void MBitmapImage::copyFromDrawScaled(MDraw* draw, const MRect* src, const MRect* dst) {
  if (!draw || !src || !dst || !bitmap) return;
  draw->_flushRect();
  float f = draw->isScaling() ? draw->getFactor() : 1.0f;
  // The fourth point gives the source its own size, so GPI stretches or shrinks to fit. Only the
  // target corners are scaled: with factor 2, a dst from 10 to 60 fills 20 to 120.
  POINTL p[4] = {{static_cast<LONG>(dst->x * f), static_cast<LONG>(dst->y * f)},
                 {static_cast<LONG>((dst->x + dst->width) * f),
                  static_cast<LONG>((dst->y + dst->height) * f)},
                 {static_cast<LONG>(src->x), static_cast<LONG>(src->y)},
                 {static_cast<LONG>(src->x + src->width), static_cast<LONG>(src->y + src->height)}};
  GpiBitBlt(ps, draw->getHPS(), 4, p, ROP_SRCCOPY, BBO_IGNORE);
}

// ---- MDrawImage --------------------------------------------------------------------------

MDrawImage::MDrawImage(const MRect* r) {
  // One extra pel makes room for the far edge: a width of 99 gives a bitmap 100 wide. A null or
  // negative rectangle still gives at least 1 by 1.
  LONG w = r ? static_cast<LONG>(r->width + 1) : 1;
  LONG h = r ? static_cast<LONG>(r->height + 1) : 1;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // Planes and bits per pel, used as they stand if neither query below succeeds. Otherwise the
  // first pair returned, the one closest to the device, replaces them.
  LONG formats[2] = {1, 24};
  HPS desktop = WinGetPS(HWND_DESKTOP);
  if (!desktop || !GpiQueryDeviceBitmapFormats(desktop, 2, formats))
    GpiQueryDeviceBitmapFormats(ps, 2, formats);
  if (desktop) WinReleasePS(desktop);
  BITMAPINFOHEADER2 hdr{};
  hdr.cbFix = sizeof hdr;
  hdr.cx = static_cast<ULONG>(w);
  hdr.cy = static_cast<ULONG>(h);
  hdr.cPlanes = static_cast<USHORT>(formats[0]);
  hdr.cBitCount = static_cast<USHORT>(formats[1]);
  adopt(GpiCreateBitmap(ps, &hdr, 0, nullptr, nullptr));
  // Makes this space take colours as RGB values instead of table indexes when the drawing services
  // work that way.
  if (theDrawServices()->useRGBColors())
    GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
}

MDrawImage::~MDrawImage() = default;
int MDrawImage::isValid() { return bitmap != NULLHANDLE; }
int MDrawImage::getKind() { return KIND_BITMAP; }
HPS MDrawImage::getHPS() { return ps; }

// ---- MMetafileImage ----------------------------------------------------------------------

MMetafileImage::MMetafileImage() = default;

MMetafileImage::~MMetafileImage() {
  if (metafile) GpiDeleteMetaFile(metafile);
}

int MMetafileImage::isValid() { return metafile != NULLHANDLE; }
int MMetafileImage::getKind() { return KIND_METAFILE; }
HPS MMetafileImage::getHPS() { return ps; }
void MMetafileImage::drawTo(MDraw*, const MRect*, int, int) {}
// Leaves the caller's rectangle as it was.
void MMetafileImage::getBounds(MRect*) {}

// The current metafile is deleted first, so a null name simply unloads it.
void MMetafileImage::loadFile(const char* fileName) {
  if (metafile) GpiDeleteMetaFile(metafile);
  metafile = fileName ? GpiLoadMetaFile(anchor(), fileName) : NULLHANDLE;
}

void MMetafileImage::read(MStream* s) {
  if (metafile) GpiDeleteMetaFile(metafile);
  metafile = NULLHANDLE;
  if (!s) return;
  uint32_t length = s->readLong();
  // Length zero is how write records an image without a metafile.
  if (s->isError() || length == 0) return;
  if (length > kMetafileMaxBytes || static_cast<int64_t>(length) > s->bytesLeft()) {
    s->setDamaged();
    return;
  }
  std::vector<uint8_t> bytes(length);
  // A length of 5000 is read as 2048, 2048 and 904 bytes.
  for (uint32_t at = 0; at < length; at += kMetafileChunk) {
    int n = static_cast<int>(std::min(kMetafileChunk, length - at));
    if (s->read(bytes.data() + at, n) != n) {
      s->setDamaged();
      return;
    }
  }
  // The data's own header must give the same length: a length that lies about its data
  // is refused here instead of when the picture is played.
  static const uint8_t magic[4] = {'V', 'G', 'M', 'F'};
  // The length test comes first so that the later offsets exist. The header size at offset 6 and
  // the data size at offset 12 must add up to the whole: 16 and 84 fit a length of 100. The sum is
  // formed in 64 bits, so it cannot wrap.
  if (length < 16 || std::memcmp(bytes.data(), magic, 4) != 0 || get16(&bytes[6]) < 16 ||
      static_cast<uint64_t>(get16(&bytes[6])) + get32(&bytes[12]) != length) {
    s->setDamaged();
    return;
  }
  // A metafile to receive the data: what an empty recording closes into.
  HDC mdc = DevOpenDC(anchor(), OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  HMF h = mdc ? DevCloseDC(mdc) : NULLHANDLE;
  // Failures from here on belong to GPI, so the image stays empty and the stream is not marked
  // damaged.
  if (!h || h == static_cast<HMF>(DEV_ERROR)) return;
  for (uint32_t at = 0; at < length; at += kMetafileChunk) {
    LONG n = static_cast<LONG>(std::min(kMetafileChunk, length - at));
    if (!GpiSetMetaFileBits(h, static_cast<LONG>(at), n, bytes.data() + at)) {
      GpiDeleteMetaFile(h);
      return;
    }
  }
  // Stored only after the last chunk is in, so isValid does not report a half-filled metafile.
  metafile = h;
}

void MMetafileImage::write(MStream* s) {
  if (!s) return;
  MImage::write(s);
  LONG length = metafile ? GpiQueryMetaFileLength(metafile) : 0;
  // A failed length query is negative and is written as an empty metafile.
  if (length < 0) length = 0;
  s->writeLong(static_cast<uint32_t>(length));
  uint8_t chunk[kMetafileChunk];
  for (LONG at = 0; at < length; at += static_cast<LONG>(kMetafileChunk)) {
    LONG n = std::min<LONG>(static_cast<LONG>(kMetafileChunk), length - at);
    // The length has already been written, so a chunk that cannot be fetched goes out as zeros;
    // skipping it would shift whatever follows in the stream.
    if (!GpiQueryMetaFileBits(metafile, at, n, chunk)) std::memset(chunk, 0, sizeof chunk);
    s->write(chunk, static_cast<int>(n));
  }
}

// Both rectangles are ignored: the picture is played where its own orders and the target's
// transforms put it.
void MMetafileImage::draw(MDraw* draw, const MRect*, const MRect*) {
  if (!draw || !metafile) return;
  draw->_flushRect();
  LONG options[PMF_OPTIONS_COUNT] = {};
  options[PMF_SUPPRESS] = SUP_NOSUPPRESS;
  LONG segments = 0;
  GpiPlayMetaFile(draw->getHPS(), metafile, PMF_OPTIONS_COUNT, options, &segments, 0, nullptr);
}
