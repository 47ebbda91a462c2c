// The clipboard stream: one buffer per clipboard format, bounded reads, giveable write
// buffers handed to the clipboard by pointer.
#include "model/MClipStream.h"

#include <algorithm>
#include <cstring>

#include "base/MErrorCodes.h"
#include "base/MMemory.h"
#include "base/MRect.h"
#include "draw/MDraw.h"
#include "draw/MFrameSeam.h"
#include "draw/MImage.h"
#include "model/MLayerGeometry.h"
#include "model/MLayerOps.h"
#include "pm/dev.h"
#include "pm/gpi.h"
#include "pm/dos.h"
#include "pm/win.h"

namespace {

// grow doubles a buffer from this size while it is below SLOWER_GROWTH and adds half from then on.
// A write ending at byte 5000 takes a fresh buffer from 4096 to 8192; ten doublings reach 4194304,
// and the next step is 6291456.
constexpr int FIRST_CAPACITY = 4096;
constexpr int64_t SLOWER_GROWTH = 4000000;
int bufferLimit = 0;

char* allocBlock(int64_t size) {
  // The size comes in as 64 bits so that a growth step past the int range is refused here;
  // capacity and length can then stay ints.
  if (size <= 0 || size > 0x7FFFFFFF || (bufferLimit > 0 && size > bufferLimit)) return nullptr;
  void* p = nullptr;
  // The destructor passes these blocks to the clipboard with CFI_POINTER, which needs shared
  // memory that can be given to another process. Plain heap memory would not do.
  if (DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(size), PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) !=
      NO_ERROR)
    return nullptr;
  return static_cast<char*>(p);
}

unsigned long atomOf(const char* name) {
  HATOMTBL table = WinQuerySystemAtomTable();
  ATOM a = WinFindAtom(table, name);
  // WinFindAtom finds a name that is already registered, so only a missing one is added.
  if (a == 0) a = WinAddAtom(table, name);
  return a;
}

// The size of a block the clipboard handed out, 0 when it cannot be told (then the data is
// treated as absent: it cannot be read safely).
int64_t blockSize(const void* p) {
  ULONG size = 0;
  if (p == nullptr || VornQuerySharedMemSize(const_cast<void*>(p), &size) != NO_ERROR) return 0;
  return size;
}

}  // namespace

unsigned long MClipStream::privateFormat() { return atomOf("Vorn2"); }
unsigned long MClipStream::linkFormat() { return atomOf("Link"); }
unsigned long MClipStream::richTextFormat() { return atomOf("Rich Text Format"); }
void MClipStream::setBufferLimitForTest(int bytes) { bufferLimit = bytes; }

MClipStream::MClipStream(unsigned long anchor) : hab(anchor) {
  mode = READING;
  opened = WinOpenClipbrd(hab) != FALSE;
  if (!opened) return;
  // Indexed by the format enum. The zeros stand for the bitmap and metafile entries, which the
  // loop below never asks for, so a stream that reads the clipboard reports neither.
  const unsigned long ids[FORMATS] = {CF_TEXT, 0, 0, privateFormat(), richTextFormat(), linkFormat()};
  for (int f : {TEXT, PRIVATE, RICH, LINK}) {
    auto* p = reinterpret_cast<char*>(WinQueryClipbrdData(hab, ids[f]));
    int64_t size = blockSize(p);
    if (size <= 0) continue;
    // owned stays false: the block belongs to the clipboard, must not be freed here, and is usable
    // only until the destructor closes the clipboard.
    formats[f].data = p;
    formats[f].size = size;
  }
}

MClipStream::MClipStream(Carrier, const char* text) {
  mode = READING;
  // Together with opened staying false, this keeps the destructor from emptying, filling or
  // closing the clipboard.
  dontStuff = 1;
  if (text == nullptr) return;
  // The text never goes anywhere: plain memory, not a shared block (a DDE link makes one
  // carrier per update).
  size_t n = std::strlen(text) + 1;
  char* p = n <= 0x7FFFFFFF ? static_cast<char*>(MMalloc(static_cast<int>(n))) : nullptr;
  if (p == nullptr) {
    error.setError(MERR_GENERAL, nullptr);
    return;
  }
  std::memcpy(p, text, n);
  // The heap flag makes freeOwned release the copy with MFree; DosFreeMem would be the wrong call
  // for it.
  formats[TEXT] = Format{p, static_cast<int64_t>(n), true, true};
}

MClipStream::~MClipStream() {
  // A capacity of 0 or more marks current as a write buffer of its own. While reading it is -1 and
  // current only points at data held in formats, which freeOwned deals with.
  if (current != nullptr && capacity >= 0) DosFreeMem(current);  // a buffer never filed
  current = nullptr;
  // A stream whose writing failed leaves the clipboard as it was.
  if (!dontStuff && opened && writing && getError() == 0) {
    // Emptying has to come before the first WinSetClipbrdData, or it would throw away the new
    // data. beginWrite has already dropped the old blocks' pointers from formats.
    WinEmptyClipbrd(hab);
    const unsigned long ids[FORMATS] = {CF_TEXT, CF_BITMAP, CF_METAFILE, privateFormat(), richTextFormat(),
                                        linkFormat()};
    // The pictures are offered in the private format's turn, ahead of the test that skips an empty
    // entry, so they go out even when no private data was filed.
    for (int f : {TEXT, BITMAP, METAFILE, PRIVATE, RICH, LINK}) {
      if (f == PRIVATE) {
        // The rendered pictures go by handle; the clipboard owns what it took.
        if (bitmapHandle != 0 && WinSetClipbrdData(hab, bitmapHandle, CF_BITMAP, CFI_HANDLE) != FALSE)
          bitmapHandle = 0;
        if (metafileHandle != 0 && WinSetClipbrdData(hab, metafileHandle, CF_METAFILE, CFI_HANDLE) != FALSE)
          metafileHandle = 0;
      }
      Format& d = formats[f];
      if (d.data == nullptr || !d.owned) continue;
      // The clipboard takes the block over; one it refused is still ours to free.
      if (WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(d.data), ids[f], CFI_POINTER) != FALSE) {
        // Forgetting the block keeps freeOwned from freeing memory that is now the clipboard's.
        d.owned = false;
        d.data = nullptr;
      }
    }
  }
  // A handle still set here was never offered or was refused, so it is deleted.
  if (bitmapHandle != 0) GpiDeleteBitmap(static_cast<HBITMAP>(bitmapHandle));
  if (metafileHandle != 0) GpiDeleteMetaFile(static_cast<HMF>(metafileHandle));
  freeOwned();
  if (opened) WinCloseClipbrd(hab);
}

// Frees only blocks the stream allocated, but resets each entry, so data picked up from the
// clipboard reads as absent afterwards too.
void MClipStream::freeOwned() {
  for (Format& d : formats) {
    if (d.owned && d.data != nullptr) {
      if (d.heap)
        MFree(d.data);
      else
        DosFreeMem(d.data);
    }
    d = Format{};
  }
}

int MClipStream::getStreamLen() {
  if (capacity >= 0) return length;
  return static_cast<int>(currentSize);
}

int MClipStream::atEnd() { return position >= getStreamLen(); }

// Writing cannot leave a gap: with 10 bytes written, seek(50) lands on 10. Reading accepts 50;
// atEnd is then true and the next read delivers nothing but zeros.
int MClipStream::seek(int p) {
  if (p < 0) p = 0;
  if (capacity < 0) {
    position = p;
    if (p > length) length = p;
  } else {
    position = p < length ? p : length;
  }
  return position;
}

// Makes capacity strictly greater than need. On failure current and capacity are untouched, so
// what was written so far stays valid.
bool MClipStream::grow(int64_t need) {
  int64_t size = capacity;
  while (size <= need) size = size < SLOWER_GROWTH ? size * 2 : size + size / 2;
  char* bigger = allocBlock(size);
  if (bigger == nullptr) {
    DosBeep(100, 100);
    DosBeep(200, 100);
    return false;
  }
  std::memcpy(bigger, current, static_cast<size_t>(capacity));
  DosFreeMem(current);
  current = bigger;
  capacity = static_cast<int>(size);
  return true;
}

// Writes at position, so after a seek back it overwrites in place: with length 100, seek(10) and 4
// bytes leave position at 14 and length at 100. Returns -1 after an error or without a write
// buffer.
int MClipStream::write(const void* data, int n) {
  if (getError() != 0 || current == nullptr || capacity < 0) return -1;
  if (n <= 0) return 0;
  int64_t end = static_cast<int64_t>(position) + n;
  // At least one byte stays free behind the data.
  if (end >= capacity && !grow(end)) {
    // The old buffer stays; the copy this stream is part of fails.
    error.setError(MERR_GENERAL, "The clipboard data could not grow");
    return -1;
  }
  std::memcpy(current + position, data, static_cast<size_t>(n));
  position = static_cast<int>(end);
  if (position > length) length = position;
  return n;
}

// With 10 bytes of data and position 8, a read of 4 copies two bytes, zeroes two, marks the stream
// damaged, leaves position at 10 and returns 2. On -1 dst is not touched.
int MClipStream::read(void* dst, int n) {
  if (getError() != 0 || capacity >= 0 || current == nullptr) return -1;
  if (n <= 0) return 0;
  int64_t left = currentSize - position;
  // A seek may have gone past the end; a negative count would make the memset below start ahead of
  // dst.
  if (left < 0) left = 0;
  int got = left < n ? static_cast<int>(left) : n;
  if (got > 0) std::memcpy(dst, current + position, static_cast<size_t>(got));
  if (got < n) {
    std::memset(static_cast<char*>(dst) + got, 0, static_cast<size_t>(n - got));
    setDamaged();
  }
  position += got;
  if (position > length) length = position;
  return got;
}

// Drops a write buffer that was not filed, then points current at the format's data without
// copying it. For an absent format atEnd is true at once and read returns -1.
void MClipStream::startReading(int format) {
  if (capacity >= 0 && current != nullptr) DosFreeMem(current);
  mode = READING;
  current = formats[format].data;
  currentSize = current != nullptr ? formats[format].size : 0;
  position = 0;
  length = -1;
  capacity = -1;
  recordOpen = false;
}

void MClipStream::beginWrite() {
  // Only this flag lets the destructor replace the clipboard. After beginWrite, each format is
  // written as newBuffer, the writes, then its end call.
  writing = true;
  mode = WRITING;
  freeOwned();
  privateLength = 0;
}

void MClipStream::newBuffer() {
  if (capacity >= 0 && current != nullptr) DosFreeMem(current);
  mode = WRITING;
  position = 0;
  length = 0;
  current = allocBlock(FIRST_CAPACITY);
  // After a failed allocation capacity is -1 and the error is set, so later writes return -1 and
  // the clipboard keeps its contents.
  capacity = current != nullptr ? FIRST_CAPACITY : -1;
  if (current == nullptr) error.setError(MERR_GENERAL, "The clipboard data could not be allocated");
}

// Moves ownership of the write buffer from current to the format's entry, replacing a block filed
// there earlier. Further writes return -1 until the next newBuffer.
void MClipStream::file(int format) {
  Format& d = formats[format];
  if (d.owned && d.data != nullptr) DosFreeMem(d.data);
  d = Format{};
  if (current != nullptr && capacity >= 0) {
    d.data = current;
    // The written length, not the capacity, so the unused tail of the block does not count as
    // data.
    d.size = length;
    d.owned = true;
    if (format == PRIVATE) privateLength = length;
  }
  current = nullptr;
  position = 0;
  length = -1;
  capacity = -1;
}

void MClipStream::endText() { file(TEXT); }
void MClipStream::endBitmapData() { file(BITMAP); }
void MClipStream::endMetafileData() { file(METAFILE); }
void MClipStream::endPrivate() { file(PRIVATE); }
void MClipStream::endLink() { file(LINK); }
void MClipStream::endRichText() { file(RICH); }

const char* MClipStream::textOf(int format) const {
  const Format& d = formats[format];
  if (d.data == nullptr) return nullptr;
  // A text is used only when its zero lies within its data.
  if (std::memchr(d.data, 0, static_cast<size_t>(d.size)) == nullptr) return nullptr;
  return d.data;
}

const char* MClipStream::getPrivate(int& n) const {
  const Format& d = formats[PRIVATE];
  // Data written by this stream reports the bytes written; data from the clipboard reports the
  // size of its whole block.
  n = d.owned ? privateLength : static_cast<int>(d.size);
  return d.data;
}

void MClipStream::renderPictures(MFrame* frame) {
  renderBitmap(frame);
  renderMetafile(frame);
}
// Draws the frame into a metafile device context, which records the drawing; closing that context
// yields the metafile's handle.
void MClipStream::renderMetafile(MFrame* frame) {
  if (frame == nullptr) return;
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC dc = DevOpenDC(0, OD_METAFILE, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (dc == NULLHANDLE) return;
  MModel* model = frame->getModel();
  LayerGeometry geometry(model != nullptr ? layerWorkers::layerAt(model, frame->getLayer()) : nullptr);
  MRect r;
  r.set(0, 0, 0, 0);
  frame->getRealCoordinates(&r, &geometry);
  // At least 1 each way, since GpiCreatePS takes a zero extent as a request for the device's own
  // size.
  SIZEL size{std::max<LONG>(static_cast<LONG>(r.width), 1), std::max<LONG>(static_cast<LONG>(r.height + 1), 1)};
  HPS ps = GpiCreatePS(0, dc, &size, PU_PELS | GPIA_ASSOC);
  if (ps != NULLHANDLE) {
    MDraw d(ps, 0, 1.0f, 0);
    d.flip(r.height);
    frame->draw(&d, static_cast<int>(r.x), static_cast<int>(r.y), &geometry, -1, 0, 0, 0, 0, 0);
    d.rectFill(0, 0, 0, 0);
    // The context cannot be closed while a presentation space is still associated with it, so this
    // comes before DevCloseDC.
    GpiAssociate(ps, NULLHANDLE);
  }
  HMF mf = DevCloseDC(dc);
  if (ps != NULLHANDLE) GpiDestroyPS(ps);
  if (mf == NULLHANDLE) return;
  if (metafileHandle != 0) GpiDeleteMetaFile(static_cast<HMF>(metafileHandle));
  metafileHandle = mf;
}

void MClipStream::renderBitmap(MFrame* frame) {
  if (frame == nullptr) return;
  // The frame's image itself decides: the picture frame answers hasImage with 0 although it
  // shows one, and its copy must still carry the bitmap.
  MImage* img = frame->lockImage();
  HPS source = img != nullptr && img->isValid() ? img->getHPS() : NULLHANDLE;
  // GpiSetBitmap returns the bitmap that was selected, so taking it out and putting it back below
  // is how its handle is learned.
  HBITMAP hbm = source != NULLHANDLE ? GpiSetBitmap(source, NULLHANDLE) : NULLHANDLE;
  if (hbm == HBM_ERROR) hbm = NULLHANDLE;
  if (source != NULLHANDLE) GpiSetBitmap(source, hbm);
  BITMAPINFOHEADER2 header{};
  header.cbFix = 64;
  // Below 2 either way, nothing would be left once a column and a row are taken off.
  if (hbm == NULLHANDLE || !GpiQueryBitmapInfoHeader(hbm, &header) || header.cx < 2 || header.cy < 2) {
    frame->unlockImage();
    return;
  }
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 3, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  SIZEL none{0, 0};
  HPS ps = dc != NULLHANDLE ? GpiCreatePS(0, dc, &none, PU_PELS | GPIT_MICRO | GPIA_ASSOC) : NULLHANDLE;
  if (ps != NULLHANDLE) {
    // One column and one row smaller: the image's right-most column and bottom row are left
    // out.
    header.cx -= 1;
    header.cy -= 1;
    HBITMAP copy = GpiCreateBitmap(ps, &header, 0, nullptr, nullptr);
    if (copy != NULLHANDLE) {
      GpiSetBitmap(ps, copy);
      // Target corners, then the source's lower left corner. GPI counts rows from the bottom, so
      // starting at row 1 skips the bottom one: a 100 by 50 image gives a 99 by 49 copy of columns
      // 0 to 98 and rows 1 to 49.
      POINTL pts[3] = {{0, 0}, {static_cast<LONG>(header.cx), static_cast<LONG>(header.cy)}, {0, 1}};
      GpiBitBlt(ps, source, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
      // The copy must not stay selected in a presentation space when its handle goes to the
      // clipboard or is deleted.
      GpiSetBitmap(ps, NULLHANDLE);
      if (bitmapHandle != 0) GpiDeleteBitmap(static_cast<HBITMAP>(bitmapHandle));
      bitmapHandle = copy;
    }
    GpiAssociate(ps, NULLHANDLE);
    GpiDestroyPS(ps);
  }
  if (dc != NULLHANDLE) DevCloseDC(dc);
  // The source space belongs to the frame's image, so the lock is held until the blit is done; the
  // early return above unlocks as well.
  frame->unlockImage();
}
