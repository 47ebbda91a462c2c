// MClipStream: the stream through which the system talks to the clipboard.
//
// One buffer per clipboard format (plain text, the private "Vorn2" format, "Link", "Rich
// Text Format", bitmap data and metafile data).  Creating a clip stream opens the clipboard
// and picks up what it holds; destroying it closes the clipboard and, when something was
// written without error, replaces the clipboard's contents with what was written.  Between
// the two the caller reads one format at a time (paste) or writes one after the other (copy).
//
// Reading is bounded by the size of the data: a read past its end delivers what is left,
// zero-fills the rest and puts the stream in its damaged state, so private data from any
// program can never make a reader run past it.  A write buffer that cannot grow puts the
// stream in error; such a stream leaves the clipboard as it was.
//
// A carrier (the constructor with a text) never touches the clipboard: it holds a copy of
// the text as its CF_TEXT data and nothing else, for code that pastes text it got elsewhere
// (a DDE link's data) without reaching the clipboard's private data.
#pragma once

#include <cstdint>

#include "base/MStream.h"

class MFrame;

class MClipStream : public MStream {
 public:
  // Opens the clipboard (waiting while another holder has it, up to the platform's limit;
  // a clipboard that cannot be opened reads as empty and is never written).
  explicit MClipStream(unsigned long hab);
  // A carrier of text (null for none) that never opens the clipboard.
  struct Carrier {};
  MClipStream(Carrier, const char* text);
  ~MClipStream() override;

  void setTypeEA() override {}
  void setTypeEA(const char*) override {}
  int getPos() override { return position; }
  // While writing the written length; while reading the size of the data being read.
  int getStreamLen() override;
  int seek(int pos) override;
  int write(const void* data, int n) override;
  int read(void* dst, int n) override;
  int atEnd() override;

  virtual void newBuffer();
  virtual void endText();
  virtual void endBitmapData();
  virtual void endMetafileData();
  virtual void endPrivate();
  virtual void endLink();
  virtual void endRichText();
  int hasText() const { return formats[TEXT].data != nullptr; }
  int hasBitmapData() const { return formats[BITMAP].data != nullptr; }
  int hasMetafileData() const { return formats[METAFILE].data != nullptr; }
  int hasPrivate() const { return formats[PRIVATE].data != nullptr; }
  int hasRichText() const { return formats[RICH].data != nullptr; }
  int hasLink() const { return formats[LINK].data != nullptr; }
  virtual void beginWrite();
  virtual void readText() { startReading(TEXT); }
  // The data of the format, or null; texts are zero-terminated within their data (a text
  // from the clipboard without its zero reads as absent).
  const char* getText() const { return textOf(TEXT); }
  const char* getRichText() const { return textOf(RICH); }
  const char* getLink() const { return textOf(LINK); }
  // The private data and its size in bytes.
  const char* getPrivate(int& length) const;
  virtual void readBitmapData() { startReading(BITMAP); }
  virtual void readMetafileData() { startReading(METAFILE); }
  virtual void readPrivate() { startReading(PRIVATE); }
  virtual void readRichText() { startReading(RICH); }
  virtual void readLink() { startReading(LINK); }
  virtual void endReading() {}
  void setDontStuff(int on) { dontStuff = on; }
  // The pictures of a frame, put on the clipboard by handle when the stream ends: a copy of
  // its image's bitmap without the image's right-most column and bottom row (nothing for a
  // frame without an image), and a metafile of the frame's drawing.
  virtual void renderPictures(MFrame* frame);
  virtual void renderMetafile(MFrame* frame);
  virtual void renderBitmap(MFrame* frame);

  // The clipboard format numbers of the private data, "Link" and "Rich Text Format" (atoms
  // of the system atom table, the same in every process).
  static unsigned long privateFormat();
  static unsigned long linkFormat();
  static unsigned long richTextFormat();

  // Test hook: write buffers larger than this many bytes cannot be allocated (0: no limit).
  static void setBufferLimitForTest(int bytes);
  int getCapacity() const { return capacity; }

 private:
  enum { TEXT, BITMAP, METAFILE, PRIVATE, RICH, LINK, FORMATS };
  struct Format {
    char* data = nullptr;
    int64_t size = 0;    // bytes the data holds
    bool owned = false;  // a block this stream allocated (not the clipboard's)
    bool heap = false;   // owned and from MMalloc (a carrier's text), not a shared block
  };
  void startReading(int format);
  void file(int format);
  bool grow(int64_t need);
  const char* textOf(int format) const;
  void freeOwned();

  int position = 0;
  int length = 0;
  int capacity = -1;
  char* current = nullptr;
  int64_t currentSize = 0;  // bounds reads of the current data
  unsigned long hab = 0;
  Format formats[FORMATS];
  int privateLength = 0;
  bool writing = false;
  int dontStuff = 0;
  bool opened = false;  // the clipboard is open and must be closed
  unsigned long bitmapHandle = 0;    // rendered by renderBitmap; 0 when none
  unsigned long metafileHandle = 0;  // rendered by renderMetafile; 0 when none
};
