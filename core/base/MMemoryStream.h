// A stream in memory: read-only over a caller's buffer, or a growable buffer of its own.
#pragma once

#include "base/MStream.h"

class MMemoryStream : public MStream {
 public:
  static constexpr int FIRST_CAPACITY = 8196;
  // Spare bytes a growable buffer always keeps beyond the data.
  static constexpr int SPARE = 100;

  // Reading over the caller's buffer, which stays the caller's.
  MMemoryStream(char* buffer, int length);
  // Writing into a buffer of its own, growing by doubling.
  MMemoryStream();
  ~MMemoryStream() override;
  MMemoryStream(const MMemoryStream&) = delete;
  MMemoryStream& operator=(const MMemoryStream&) = delete;

  int getPos() override { return position; }
  int getStreamLen() override { return length; }
  // Lands within 0..length.
  int seek(int pos) override;
  int write(const void* data, int n) override;
  int read(void* dst, int n) override;
  int atEnd() override { return position >= length; }
  virtual char* getBuffer() { return buffer; }

  int getCapacity() const { return capacity; }
  // Makes room for at least bytes more behind the current position in one growth (a writer
  // that knows roughly how much it will write saves the doublings); false when the buffer
  // could not grow, which is not an error: writing still grows it as needed.
  bool reserve(int64_t bytes);

 private:
  int position = 0;
  int capacity = 0;
  int length = 0;
  char* buffer = nullptr;
};
