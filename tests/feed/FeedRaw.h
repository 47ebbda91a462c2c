// The feed table's shared block read as raw bytes, the way a program that knows nothing of
// the library would get it (the platform layer's named shared memory), and the helper
// process that holds the table.
#pragma once

#include "FeedProcess.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

namespace feedtest {

constexpr size_t kRawBlockSize = 160024;

struct RawEntry {
  double value;
  std::string key1;  // up to 28 bytes
  std::string key2;
};

struct RawTable {
  bool present = false;
  mode_t mode = 0;      // permission bits of the object behind the name
  off_t size = 0;       // size of the block (whole pages)
  std::vector<unsigned char> bytes;  // the first 160024 bytes

  int32_t i32(size_t off) const {
    int32_t v;
    std::memcpy(&v, &bytes[off], 4);
    return v;
  }
  int32_t count() const { return i32(0); }
  uint32_t mutexWord() const { return static_cast<uint32_t>(i32(4)); }
  int32_t attachCount() const { return i32(8); }
  std::vector<unsigned char> time() const {
    return std::vector<unsigned char>(bytes.begin() + 12, bytes.begin() + 24);
  }
  RawEntry entry(int i) const;
  // Key1 of the entries in use, in order.
  std::vector<std::string> key1s() const;
};

// The POSIX name of the table's object for this process's prefix ("" when unavailable).
std::string tableObjectName();

// Reads the block; present is false when it does not exist.
RawTable readRaw();

// Starts the helper and waits for it to report that it has attached.
class Helper : public Child {
 public:
  explicit Helper(const std::vector<std::string>& extraEnv = {});
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

}  // namespace feedtest
