// The feed table's shared block and the operations on it.
//
// The block is a fixed, little-endian byte layout that every process of the system (and any
// other program that maps it) reads the same way: a 24-byte header, then 2500 entries of
// 64 bytes, sorted in descending key order.  Nothing here locks: the caller holds the
// table's mutex around every call.  Nothing here trusts the block either: another process
// may have written anything into it, so the entry count is clamped before it indexes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornfeed {

constexpr int kKeyLength = 28;
constexpr int kMaxEntries = 2500;
constexpr std::size_t kTimeBytes = 12;

// Header at offset 0 of the block.
struct FeedTableHeader {
  int32_t count;          // entries in use, 0 to 2500
  uint32_t mutexHandle;   // token of the mutex that guards the block
  int32_t attachCount;    // processes that have the library attached
  uint8_t time[kTimeBytes];  // date and time of the last change (DATETIME layout)
};

// One entry; entry i lies at offset 24 + 64 * i.
struct RFeed {
  double value;
  char key1[kKeyLength];  // zero-filled; no terminator when the key has 28 characters
  char key2[kKeyLength];

  // Fills the entry: the value, then both keys cut to 28 characters, zero-filled.
  void set(const char* k1, const char* k2, double v);
  // Positive when the pair (k1, k2) sorts after (is greater than) this entry.
  int compare(const char* k1, const char* k2) const;
};

static_assert(sizeof(FeedTableHeader) == 24);
static_assert(offsetof(FeedTableHeader, attachCount) == 8);
static_assert(offsetof(FeedTableHeader, time) == 12);
static_assert(sizeof(RFeed) == 64);
static_assert(offsetof(RFeed, key1) == 8);
static_assert(offsetof(RFeed, key2) == 36);

constexpr std::size_t kEntryOffset = sizeof(FeedTableHeader);
constexpr std::size_t kBlockSize = kEntryOffset + kMaxEntries * sizeof(RFeed);
static_assert(kBlockSize == 160024);

// Case-insensitive comparison of at most n characters, folding only a-z onto A-Z; the
// difference of the first differing folded characters (a string that ends first is the
// smaller); a null text is smaller than any other and equal to another null.
int MStrCmpCI(const char* a, const char* b, int n);

// A view of one mapped block (at least kBlockSize bytes).
class FeedTable {
 public:
  explicit FeedTable(void* block);

  FeedTableHeader* header() const { return header_; }
  RFeed* entries() const { return entries_; }

  // The entry count as far as it can be used: a count outside 0..2500 is damage and is
  // clamped, so it never indexes past the table.
  int usedCount() const;

  // Binary search of the entries in use: index of the pair, or -1.
  int findRTFValue(const char* key1, const char* key2) const;

  // Stores the value of the pair, inserting the pair in order when it is new.  now is the
  // 12-byte time stamped into the header when anything changed.  Returns 1 when the value
  // is stored or was already equal, 0 when the pair is new and the table is full.
  int setValue(const char* key1, const char* key2, double value,
               const uint8_t (&now)[kTimeBytes]);
  // The same, asking clock(ctx, out) for the time only when something changed.
  using Clock = void (*)(void* ctx, uint8_t* out);
  int setValue(const char* key1, const char* key2, double value, Clock clock, void* ctx);

  // 1 and the value when the pair is present, else 0 and value untouched.
  int getValue(const char* key1, const char* key2, double* value) const;

  // Zero count and attach count and stamp the creation time: a new block.
  void initialise(const uint8_t (&now)[kTimeBytes]);

  // Undoes or completes an insert that a process left half done when it died holding the
  // mutex.  Inserting moves entries up one slot from the end and then raises the count, and
  // the slots past the count are otherwise never written, so a used slot just past the
  // count means an interrupted insert: the entries up to and including that slot hold every
  // old entry, one of them possibly twice (the move was cut short) and the new one possibly
  // (it was stored, the count not yet raised).  Dropping the duplicate restores the table.
  // Returns true when anything was repaired.
  bool repair();

 private:
  FeedTableHeader* header_;
  RFeed* entries_;
};

}  // namespace vornfeed
