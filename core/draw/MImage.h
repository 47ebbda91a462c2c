// Images: a bitmap (MBitmapImage), an off-screen bitmap made to be drawn into (MDrawImage)
// or a metafile (MMetafileImage).  Each image owns a memory device context and a micro
// presentation space on it, so it can be drawn from, drawn into and written to a stream.
//
// Stream forms (little-endian):
//   image          u32 kind (0 bitmap, 1 metafile), then the kind's data
//   bitmap data    u32 header length H, u32 bits length B, H bytes: a 64-byte
//                  BITMAPINFOHEADER2 followed by its colour table (4 bytes an entry: blue,
//                  green, red, 0; cclrUsed entries, or 2^(planes x bits) when cclrUsed is 0,
//                  none at 24 bits), then B bytes of bits: planes x height rows of
//                  ((bits x width + 31) / 32) x 4 bytes
//   metafile data  u32 length L, then L bytes of metafile data
//
// Readers check every length against the header it describes and against what the stream
// holds: damaged data puts the stream in its damaged state and leaves the image invalid; a
// damaged BMP file is refused with error 47.
#pragma once

#include "base/MErrorCodes.h"
#include "base/MObject.h"
#include "base/MRect.h"
#include "pm/dev.h"
#include "pm/gpi.h"

class MDraw;
class MException;
class MStream;

class MImage : public MObject {
 public:
  enum { KIND_NONE = -1, KIND_BITMAP = 0, KIND_METAFILE = 1 };
  // The error a BMP file that is not one (or is damaged) gives.

  MImage();
  ~MImage() override;
  MImage(const MImage&) = delete;
  MImage& operator=(const MImage&) = delete;

  // Reads a u32 kind and the image of that kind; null for another kind.
  static MImage* init(MStream* s);

  virtual void read(MStream* s);
  virtual void drawTo(MDraw* draw, const MRect* dst, int sx, int sy);
  virtual void draw(MDraw* draw, const MRect* dst, const MRect* src);
  virtual int isValid();
  virtual void getBounds(MRect* out);
  virtual int getKind();
  virtual void write(MStream* s);
  virtual HPS getHPS();

 protected:
  HDC dc = NULLHANDLE;
  HPS ps = NULLHANDLE;
};

class MBitmapImage : public MImage {
 public:
  MBitmapImage();
  ~MBitmapImage() override;

  void read(MStream* s) override;
  void drawTo(MDraw* draw, const MRect* dst, int sx, int sy) override;
  void draw(MDraw* draw, const MRect* dst, const MRect* src) override;
  int isValid() override;
  void getBounds(MRect* out) override;
  int getKind() override;
  void write(MStream* s) override;
  HPS getHPS() override;

  virtual void loadResource(int id);
  virtual void loadSystemRes(int id);
  virtual void readBitmapFile(MStream* s, MException* e);
  virtual void copyFromDraw(MDraw* draw, const MRect* area, int ix, int iy);
  virtual void copyFromDrawScaled(MDraw* draw, const MRect* src, const MRect* dst);
  virtual void drawHalftoneTo(MDraw* draw, const MRect* dst, int sx, int sy);
  virtual void setBitmap(HBITMAP h);
  virtual void setSavedBitmap(HBITMAP h);
  virtual HBITMAP getBitmap();
  virtual HBITMAP getSavedBitmap();

 protected:
  // Deletes the bitmap held (putting the saved one back first).
  void dropBitmap();
  // Selects a new bitmap into the PS, remembering the one it displaces.
  void adopt(HBITMAP h);
  void blitTo(MDraw* draw, const MRect* dst, int sx, int sy, LONG rop);

  HBITMAP bitmap = NULLHANDLE;
  HBITMAP savedBitmap = NULLHANDLE;
};

class MDrawImage : public MBitmapImage {
 public:
  // A bitmap of (width + 1) x (height + 1) pels (truncated) in the screen's format.
  explicit MDrawImage(const MRect* r);
  ~MDrawImage() override;
  int isValid() override;
  int getKind() override;
  HPS getHPS() override;
};

class MMetafileImage : public MImage {
 public:
  MMetafileImage();
  ~MMetafileImage() override;

  void read(MStream* s) override;
  void drawTo(MDraw* draw, const MRect* dst, int sx, int sy) override;
  void draw(MDraw* draw, const MRect* dst, const MRect* src) override;
  int isValid() override;
  void getBounds(MRect* out) override;
  int getKind() override;
  void write(MStream* s) override;
  HPS getHPS() override;

  virtual void loadFile(const char* fileName);

  HMF getMetafile() const { return metafile; }

 private:
  HMF metafile = NULLHANDLE;
};
