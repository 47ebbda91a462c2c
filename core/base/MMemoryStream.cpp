/*
 * Serves reads and writes from one block of memory, with a single position that reading, writing
 * and seek all move. The mode fixed at construction decides whether the block may grow and whether
 * the destructor frees it. A capacity of 0 doubles as the sign of no usable buffer: read and write
 * then return -1 and reserve returns false.
 */
#include "base/MMemoryStream.h"

#include <cstring>

#include "base/MMemory.h"

MMemoryStream::MMemoryStream(char* buf, int len) {
  mode = READING;
  if (buf == nullptr || len < 0) len = 0;
  buffer = buf;
  capacity = len;
  length = len;
}

MMemoryStream::MMemoryStream() {
  mode = WRITING;
  buffer = static_cast<char*>(MMalloc(FIRST_CAPACITY));
  capacity = buffer ? FIRST_CAPACITY : 0;
}

MMemoryStream::~MMemoryStream() {
  if (mode == WRITING) MFree(buffer);
}

int MMemoryStream::seek(int p) {
  if (p > length) p = length;
  if (p < 0) p = 0;
  position = p;
  return p;
}

int MMemoryStream::read(void* dst, int n) {
  if (isError() || capacity == 0) return -1;
  if (n < 0) n = 0;
  if (n > length - position) n = length - position;
  if (n > 0) std::memcpy(dst, buffer + position, static_cast<size_t>(n));
  position += n;
  return n;
}

bool MMemoryStream::reserve(int64_t bytes) {
  if (isError() || capacity == 0 || mode != WRITING || bytes <= 0) return false;
  int64_t need = static_cast<int64_t>(position) + bytes + SPARE;
  if (need < capacity) return true;
  if (need > 0x7FFFFFFF) return false;
  char* grown = static_cast<char*>(MRealloc(buffer, static_cast<int>(need)));
  if (grown == nullptr) return false;
  buffer = grown;
  capacity = static_cast<int>(need);
  return true;
}

int MMemoryStream::write(const void* src, int n) {
  if (isError() || capacity == 0) return -1;
  // A stream over a caller's buffer is only ever read.
  if (mode != WRITING) return -1;
  if (n <= 0) return 0;
  // Worked out in 64 bits so that position + n cannot overflow. With capacity 8196 at position 0,
  // writing 8095 bytes needs 8195 and fits, while 8096 needs 8196 and doubles the capacity to
  // 16392.
  int64_t need = static_cast<int64_t>(position) + n + SPARE;
  if (need >= capacity) {
    int64_t cap = capacity;
    while (need >= cap) cap *= 2;
    char* grown = cap <= 0x7FFFFFFF ? static_cast<char*>(MRealloc(buffer, static_cast<int>(cap))) : nullptr;
    if (grown == nullptr) {
      error.setError(MERR_GENERAL, nullptr);
      return -1;
    }
    buffer = grown;
    capacity = static_cast<int>(cap);
  }
  std::memcpy(buffer + position, src, static_cast<size_t>(n));
  position += n;
  if (position > length) length = position;
  return n;
}
