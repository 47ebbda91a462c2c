// The readers of pictures from outside: BMP files (the picture a user inserts) and
// metafiles (a picture's stored form), the first byte of an input choosing which.  A BMP file
// that reads without error is written in the picture's stored form, read again and written
// again to the same bytes.  A metafile is read in the stored form, played into a small
// bitmap (its records are decoded only when played), written back, read again and written
// again to the same bytes.
#include "FuzzSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "draw/MImage.h"
#include "pm/gpi.h"

namespace {

enum Reader { BMP_FILE, METAFILE, READER_COUNT };

std::string bytesOf(MMemoryStream& s) { return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen())); }

// Reads the stored form and writes it again; false when the read fails.
bool storedRoundTrip(const std::string& stored, std::string* out, bool play) {
  std::string copy = stored;
  MMemoryStream in(copy.data(), static_cast<int>(copy.size()));
  MImage* image = MImage::init(&in);
  if (image == nullptr || in.isError()) {
    delete image;
    return false;
  }
  if (play && image->getKind() == MImage::KIND_METAFILE) {
    HMF mf = static_cast<MMetafileImage*>(image)->getMetafile();
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL size{0, 0};
    HPS ps = GpiCreatePS(0, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 h{};
    h.cbFix = sizeof h;
    h.cx = 16;
    h.cy = 16;
    h.cPlanes = 1;
    h.cBitCount = 24;
    HBITMAP bm = GpiCreateBitmap(ps, &h, 0, nullptr, nullptr);
    GpiSetBitmap(ps, bm);
    LONG options[PMF_OPTIONS_COUNT] = {0};
    options[PMF_SUPPRESS] = SUP_NOSUPPRESS;
    LONG segments = 0;
    if (mf != NULLHANDLE) GpiPlayMetaFile(ps, mf, PMF_OPTIONS_COUNT, options, &segments, 0, nullptr);
    GpiSetBitmap(ps, NULLHANDLE);
    GpiDeleteBitmap(bm);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
  }
  MMemoryStream w;
  image->write(&w);
  delete image;
  if (w.isError()) vornfuzz::broken("a picture read without error cannot be written");
  *out = bytesOf(w);
  return true;
}

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  for (uint16_t bits : {1, 4, 8, 24}) seeds.push_back(std::string(1, BMP_FILE) + vornfuzz::bmpFile(5, 3, bits));
  // A metafile recorded by the graphics layer: lines, a box, an arc and colours.
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 0, nullptr, NULLHANDLE);
  SIZEL size{0, 0};
  HPS ps = GpiCreatePS(0, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  POINTL a{1, 1}, b{12, 9}, c{4, 14};
  GpiSetColor(ps, 0xFF0000);
  GpiMove(ps, &a);
  GpiLine(ps, &b);
  GpiSetColor(ps, 0x00FF00);
  GpiBox(ps, DRO_OUTLINEFILL, &c, 2, 2);
  GpiMove(ps, &b);
  GpiFullArc(ps, DRO_OUTLINE, MAKEFIXED(3, 0));
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  HMF mf = DevCloseDC(dc);
  if (mf != NULLHANDLE && mf != static_cast<HMF>(DEV_ERROR)) {
    LONG length = GpiQueryMetaFileLength(mf);
    std::vector<uint8_t> bits(length > 0 ? static_cast<size_t>(length) : 0);
    if (length > 0 && GpiQueryMetaFileBits(mf, 0, length, bits.data())) {
      std::string s(1, METAFILE);
      s.append(reinterpret_cast<const char*>(bits.data()), bits.size());
      seeds.push_back(s);
    }
    GpiDeleteMetaFile(mf);
  }
  return seeds;
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  int reader = data[0] % READER_COUNT;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string stored;
  if (reader == BMP_FILE) {
    MBitmapImage image;
    MException error;
    error._init();
    MMemoryStream in(rest.data(), static_cast<int>(rest.size()));
    image.readBitmapFile(&in, &error);
    bool refused = error.getErrorCode() != 0;
    error._destroy();
    if (refused || !image.isValid()) return 0;
    MMemoryStream w;
    image.write(&w);
    stored = bytesOf(w);
  } else {
    // The stored form of a metafile picture: its kind, the length, the bytes.
    put32(stored, MImage::KIND_METAFILE);
    put32(stored, static_cast<uint32_t>(rest.size()));
    stored += rest;
  }
  std::string first;
  if (!storedRoundTrip(stored, &first, reader == METAFILE)) {
    if (reader == BMP_FILE) vornfuzz::broken("a BMP file's picture, written, is refused when read again");
    return 0;
  }
  std::string second;
  if (!storedRoundTrip(first, &second, false)) vornfuzz::broken("a picture written back is refused when read again");
  if (first != second) vornfuzz::broken("a picture written back reads again to other bytes");
  return 0;
}
