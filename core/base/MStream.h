// Sequential byte streams and the record framing every persistent object writes itself with.
//
// All multi-byte values are little-endian.  A stream carries its own error state; the first
// error sticks, after which every read and write of the concrete streams returns -1 without
// touching data, so a writer can emit a whole file and test isError() once at the end.
//
// Readers are bounded: a length, count or offset read from the stream that points past the
// open record or past the end of the stream puts the stream in its error state (code
// MStream::DAMAGED) and the value is refused, so damaged data never makes a reader run past a
// buffer or lose its place silently.
#pragma once

#include <cstdint>

#include "base/MException.h"
#include "base/MObject.h"

class MStream : public MObject {
 public:
  enum { READING = 1, WRITING = 2 };
  // The error code a reader sets when the stream's data is damaged: a length, count or
  // offset pointing past the record or the stream, or a byte no writer produces.
  static constexpr int DAMAGED = MERR_INVALID_ACCESS;
  // The error code of a short write ("The disk is full.").
  static constexpr int DISK_FULL = MERR_DISK_FULL;

  MStream();
  ~MStream() override;
  MStream(const MStream&) = delete;
  MStream& operator=(const MStream&) = delete;

  virtual void setTypeEA();
  virtual void setTypeEA(const char* type);
  virtual int getPos();
  virtual int getStreamLen();
  virtual int seek(int pos);
  virtual int write(const void* data, int n);
  virtual int read(void* dst, int n);
  virtual int atEnd();

  // Own-format record framing: a 1-byte tag and the absolute end position as u32.
  void setupWrite(int tag);
  void endWrite();
  // The tag of the next record, or 2 (the end record) when the header cannot be read whole
  // or its end lies before its own fields.  An end beyond the stream is damage.
  int setupRead();
  void endRead();
  void unsetRead();
  // Whether the last setupRead opened a record (its header was whole and its end lies
  // between the header and the end of the stream), and that record's end offset.
  bool isRecordOpen() const { return recordOpen; }
  int getRecordEnd() const { return recordMark; }

  // Pointer blocks: u32 length (0xFFFFFFFF for null) then the bytes.
  void writePtr(const void* data, int n);
  // A new MMalloc block of the stored length, or null for the null block or damage.  The
  // block has one extra zero byte behind the stored bytes, so a damaged string never runs
  // past its block.
  void* readPtr();
  // Reads a pointer block into dst, which holds size bytes.  At most size - 1 bytes are
  // stored and dst is always terminated (when size > 0); the rest of a longer block is
  // skipped.  Returns the stored length, or -1 for the null block or damage (dst empty).
  int readPtrInto(char* dst, int size);
  void writeString(const char* text);
  // A raw u32, used unchanged.
  uint32_t readPointer();
  void writeText(const char* text);
  void writeRTFString(const char* text);

  // 16-bit framing of the foreign spreadsheet formats: u16 type, u16 length of what follows.
  void beginRecord16(int type);
  void endRecord16();
  void beginBiffRecord(int type) { beginRecord16(type); }
  void endBiffRecord() { endRecord16(); }
  int readShort();
  double readDouble();
  double readRK();
  // Counted text (i16 length, bytes) into dst, which holds size bytes: at most size - 1
  // bytes are stored, the rest skipped, and dst is always terminated (when size > 0).
  // Returns the stored length, or -1 on damage (a negative or too large length).
  int readString16(char* dst, int size);
  // A new MMalloc block of the stored bytes (with a zero byte behind them); null for n = 0
  // or damage.  *length, when given, receives n.
  void* readBlob16(int* length = nullptr);
  void writeBlob16(const void* data, int n);

  // Little-endian values.  A value the stream cannot deliver whole reads as 0 and puts the
  // stream in its damaged state.
  void writeByte(int v);
  void writeShort(int v);
  void writeLong(uint32_t v);
  void writeDouble(double v);
  int readByte();
  int readUShort();
  uint32_t readLong();

  int getError() const { return error.getErrorCode(); }
  int isError() const { return error.getErrorCode(); }
  MException* getException() { return &error; }

  // Bytes a reader may still take at the position: up to the end of the record opened by
  // setupRead (while the position lies inside it), else up to the end of the stream.
  int64_t bytesLeft();
  // Puts the stream in its damaged state unless it already holds an error.
  void setDamaged();
  // Whether `count` items of at least `itemBytes` bytes each can still be read.
  bool canRead(int64_t count, int64_t itemBytes);

  int getMode() const { return mode; }
  int getFileVariant() const { return fileVariant; }
  // The workbook reader sets 1 for the older files with the 8-byte "Vorn2DPP" signature.
  void setFileVariant(int v) { fileVariant = v; }

 protected:
  // Reads exactly n bytes, or fills dst with zeros, marks the stream damaged and returns
  // false.
  bool readExact(void* dst, int n);

  int mode = 0;
  MException error;
  int recordMark = 0;
  int recordStart = 0;
  int fileVariant = 0;
  // Set while the record last opened by setupRead bounds the readers.
  bool recordOpen = false;
};
