/*
 * Builds typed values, length-prefixed blocks and record frames on top of the getPos, seek, read
 * and write that a concrete stream overrides. Numbers pass through small byte arrays in
 * little-endian order, and reading them goes through readExact, which turns a short read into
 * zeros plus an error. Both framings write a placeholder, keep its position in recordMark and
 * patch it at the end, so a record must be ended before the next one begins. While reading,
 * recordMark holds the open record's end instead, and bytesLeft uses it to bound lengths found in
 * the data.
 */
#include "base/MStream.h"

#include <cstring>

#include "base/MMemory.h"
#include "base/MStrings.h"

MStream::MStream() { error._init(); }

MStream::~MStream() { error._destroy(); }

// The base versions act as an empty stream: read delivers nothing and atEnd is 1, so a value read
// through them becomes 0 and marks damage.
void MStream::setTypeEA() {}
void MStream::setTypeEA(const char*) {}
int MStream::getPos() { return 0; }
int MStream::getStreamLen() { return 0; }
int MStream::seek(int) { return 0; }
int MStream::write(const void*, int) { return 0; }
int MStream::read(void*, int) { return 0; }
int MStream::atEnd() { return 1; }

int64_t MStream::bytesLeft() {
  int64_t pos = getPos();
  int64_t limit = getStreamLen();
  // The record bounds the reader only while the position is before its end. With a stream of 100
  // bytes and a record ending at 40, position 30 gives 10, but position 40 gives 60.
  if (recordOpen && pos < recordMark && recordMark < limit) limit = recordMark;
  return limit > pos ? limit - pos : 0;
}

void MStream::setDamaged() {
  // The first error is kept, so a later consequence cannot hide the original cause.
  if (!isError()) error.setError(DAMAGED, nullptr);
}

bool MStream::canRead(int64_t count, int64_t itemBytes) {
  if (count < 0 || itemBytes < 0) return false;
  return count * itemBytes <= bytesLeft();
}

bool MStream::readExact(void* dst, int n) {
  if (n <= 0) return true;
  if (read(dst, n) == n) return true;
  // A value cut off by the end of the stream reads as 0, and the stream is damaged: the
  // reader would otherwise carry on with made-up fields.
  std::memset(dst, 0, static_cast<size_t>(n));
  setDamaged();
  return false;
}

// ---- values ----

void MStream::writeByte(int v) {
  uint8_t b = static_cast<uint8_t>(v);
  write(&b, 1);
}

void MStream::writeShort(int v) {
  // Only the low 16 bits are stored, so -2 becomes FE FF and readShort restores the sign.
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  write(b, 2);
}

void MStream::writeLong(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  write(b, 4);
}

void MStream::writeDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  write(b, 8);
}

int MStream::readByte() {
  uint8_t b = 0;
  readExact(&b, 1);
  return b;
}

int MStream::readUShort() {
  uint8_t b[2];
  readExact(b, 2);
  return b[0] | (b[1] << 8);
}

uint32_t MStream::readLong() {
  uint8_t b[4];
  readExact(b, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t MStream::readPointer() { return readLong(); }

// The cast to int16_t extends the sign: 0xFFFE from readUShort becomes -2.
int MStream::readShort() { return static_cast<int16_t>(static_cast<uint16_t>(readUShort())); }

double MStream::readDouble() {
  uint8_t b[8];
  readExact(b, 8);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Unpacks a number from 32 bits. Bit 1 selects a signed integer in the upper 30 bits, otherwise
// those bits are the top of a double whose remaining bits are zero; bit 0 then divides by 100. For
// example, 49383 is 12345 * 4 + 3, which gives 123.45, and 0x3FF00000 gives 1.0.
double MStream::readRK() {
  uint32_t v = readLong();
  double d;
  if (v & 2) {
    d = static_cast<double>(static_cast<int32_t>(v) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(v & ~3u) << 32;
    std::memcpy(&d, &bits, 8);
  }
  if (v & 1) d /= 100.0;
  return d;
}

// ---- record framing ----

void MStream::setupWrite(int tag) {
  // recordMark is about to become a write position, so it must stop bounding bytesLeft.
  recordOpen = false;
  writeByte(tag & 0xFF);
  // Remembers where the end offset belongs. With the tag at 10, the mark is 11 and the body starts
  // at 15; if the body ends at 40, endWrite stores 40 at 11.
  recordMark = getPos();
  writeLong(0);
}

void MStream::endWrite() {
  int p = getPos();
  seek(recordMark);
  writeLong(static_cast<uint32_t>(p));
  // Returns to the end of the body, or the next record would overwrite this one.
  seek(p);
}

int MStream::setupRead() {
  recordOpen = false;
  // Kept so that unsetRead can go back to the tag.
  recordStart = getPos();
  int tagBytes = fileVariant == 1 ? 4 : 1;
  // The record is closed at this point, so the header is measured against the whole stream.
  if (!canRead(1, tagBytes + 4)) return 2;
  int tag = fileVariant == 1 ? static_cast<int>(readLong()) : readByte();
  uint32_t end = readLong();
  int pos = getPos();
  // An end equal to pos is accepted as a record with an empty body. A header read that failed
  // gives end 0 and also leaves here.
  if (static_cast<int64_t>(end) < pos) return 2;
  if (static_cast<int64_t>(end) > getStreamLen()) {
    // The record claims to run past the end of the stream.
    setDamaged();
    return 2;
  }
  // Set only on success; after a return from the checks above, recordMark still has its earlier
  // value, so isRecordOpen tells whether endRead has a record to close.
  recordMark = static_cast<int>(end);
  recordOpen = true;
  return tag;
}

void MStream::endRead() {
  recordOpen = false;
  // Jumps to the end whatever was consumed, so fields the reader did not take are skipped.
  seek(recordMark);
}

void MStream::unsetRead() {
  recordOpen = false;
  seek(recordStart);
}

// ---- blocks and strings ----

void MStream::writePtr(const void* data, int n) {
  if (data == nullptr) {
    // Null has its own marker, which keeps it distinct from an empty block with length 0.
    writeLong(0xFFFFFFFFu);
    return;
  }
  if (n < 0) n = 0;
  writeLong(static_cast<uint32_t>(n));
  if (n > 0) write(data, n);
}

namespace {
// Skips n bytes forward from the position.
void skipBytes(MStream* s, int64_t n) {
  if (n > 0) s->seek(static_cast<int>(s->getPos() + n));
}
}  // namespace

void* MStream::readPtr() {
  // The bound is taken where the block starts, so a block opening inside a record is held
  // to the record even though its length field ends exactly at the record's end.
  int64_t left = bytesLeft() - 4;
  uint32_t n;
  {
    uint8_t b[4];
    if (!readExact(b, 4)) return nullptr;
    n = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
        (static_cast<uint32_t>(b[3]) << 24);
  }
  if (n == 0xFFFFFFFFu) return nullptr;
  // The second test keeps n + 1 within an int for the allocation below.
  if (static_cast<int64_t>(n) > left || n >= 0x7FFFFFFFu) {
    setDamaged();
    return nullptr;
  }
  char* block = static_cast<char*>(MMalloc(static_cast<int>(n) + 1));
  if (block == nullptr) {
    // Moves past the block so that the position is the same as after a successful read.
    skipBytes(this, n);
    if (!isError()) error.setError(MERR_GENERAL, nullptr);
    return nullptr;
  }
  if (n > 0 && read(block, static_cast<int>(n)) != static_cast<int>(n)) {
    MFree(block);
    setDamaged();
    return nullptr;
  }
  block[n] = '\0';
  return block;
}

namespace {
// Stores up to size - 1 of the n bytes at the position into dst, terminates dst and skips
// the rest.  n must already be known to lie within the stream.
int readBounded(MStream* s, char* dst, int size, int64_t n) {
  // With n = 10 and size = 4, three bytes and a zero are stored, seven are skipped and 10 is
  // returned. The result can therefore exceed what dst holds.
  int64_t keep = n;
  if (keep > size - 1) keep = size > 0 ? size - 1 : 0;
  int got = keep > 0 ? s->read(dst, static_cast<int>(keep)) : 0;
  if (got < 0) got = 0;
  if (size > 0) dst[got] = '\0';
  skipBytes(s, n - keep);
  if (got != keep) {
    s->setDamaged();
    return -1;
  }
  return static_cast<int>(n);
}
}  // namespace

int MStream::readPtrInto(char* dst, int size) {
  if (size > 0) dst[0] = '\0';
  int64_t left = bytesLeft() - 4;
  uint8_t b[4];
  if (!readExact(b, 4)) return -1;
  uint32_t n = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
               (static_cast<uint32_t>(b[3]) << 24);
  if (n == 0xFFFFFFFFu) return -1;
  if (static_cast<int64_t>(n) > left) {
    setDamaged();
    return -1;
  }
  return readBounded(this, dst, size, n);
}

void MStream::writeString(const char* text) {
  if (text == nullptr) {
    writePtr(nullptr, 0);
    return;
  }
  // The terminator counts as part of the block, so "ab" is stored with length 3.
  writePtr(text, MStrLen(text) + 1);
}

void MStream::writeText(const char* text) {
  int n = MStrLen(text);
  if (n > 0) write(text, n);
}

// Puts a backslash before each backslash and brace, and writes the text between them in runs.
// "a{b" goes out as "a", a backslash, then "{b".
void MStream::writeRTFString(const char* text) {
  if (text == nullptr) return;
  const char* run = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\' || *p == '{' || *p == '}') {
      if (p > run) write(run, static_cast<int>(p - run));
      write("\\", 1);
      run = p;  // the special character starts the next run
    }
  }
  int rest = MStrLen(run);
  if (rest > 0) write(run, rest);
}

// ---- 16-bit framing ----

void MStream::beginRecord16(int type) {
  recordOpen = false;
  writeShort(type);
  recordMark = getPos();
  writeShort(0);
}

void MStream::endRecord16() {
  int p = getPos();
  // The 2 leaves out the length field itself: a mark at 22 and an end at 34 give 10.
  int length = p - recordMark - 2;
  if (length < 0 || length > 0xFFFF) {
    // The length field cannot hold it: the record would be cut in the file.
    if (!isError()) error.setError(MERR_INVALID_PARAMETER, nullptr);
    return;
  }
  seek(recordMark);
  writeShort(length);
  seek(p);
}

int MStream::readString16(char* dst, int size) {
  if (size > 0) dst[0] = '\0';
  int64_t left = bytesLeft() - 2;
  int n = readShort();
  // If the length field is cut off, left is negative, so even a length that read as 0 is refused
  // here.
  if (n < 0 || n > left) {
    setDamaged();
    return -1;
  }
  return readBounded(this, dst, size, n);
}

void* MStream::readBlob16(int* length) {
  if (length) *length = 0;
  int64_t left = bytesLeft() - 2;
  int n = readUShort();
  if (n == 0) return nullptr;
  if (n > left) {
    setDamaged();
    return nullptr;
  }
  char* block = static_cast<char*>(MMalloc(n + 1));
  if (block == nullptr) {
    skipBytes(this, n);
    if (!isError()) error.setError(MERR_GENERAL, nullptr);
    return nullptr;
  }
  if (read(block, n) != n) {
    MFree(block);
    setDamaged();
    return nullptr;
  }
  block[n] = '\0';
  if (length) *length = n;
  return block;
}

void MStream::writeBlob16(const void* data, int n) {
  // Null data is stored as length 0, which readBlob16 returns as null again.
  if (data == nullptr || n < 0) n = 0;
  if (n > 0xFFFF) {
    // The length field cannot hold it.
    if (!isError()) error.setError(MERR_INVALID_PARAMETER, nullptr);
    return;
  }
  writeShort(n);
  if (n > 0) write(data, n);
}
