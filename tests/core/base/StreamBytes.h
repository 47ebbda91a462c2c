// Test helpers: the bytes a memory stream holds, and a reading stream over given bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/MMemoryStream.h"

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(MMemoryStream& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.getBuffer());
  return Bytes(p, p + s.getStreamLen());
}

// Holds a copy of the bytes for as long as the stream lives.
struct ReadStream {
  explicit ReadStream(const Bytes& b) : data(b), stream(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())) {}
  Bytes data;
  MMemoryStream stream;
  MMemoryStream* operator->() { return &stream; }
  MMemoryStream* get() { return &stream; }
};

}  // namespace vorn::test
