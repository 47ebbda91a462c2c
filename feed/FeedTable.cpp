#include "FeedTable.h"

#include <cstring>

namespace vornfeed {

namespace {

inline int fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

int MStrCmpCI(const char* a, const char* b, int n) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  for (int i = 0; i < n; ++i) {
    int ca = fold(static_cast<unsigned char>(a[i]));
    int cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;  // also covers one text ending before the other
    if (ca == 0) return 0;         // both ended together
  }
  return 0;
}

void RFeed::set(const char* k1, const char* k2, double v) {
  value = v;
  std::memset(key1, 0, sizeof key1);
  std::memset(key2, 0, sizeof key2);
  // strnlen, not strncpy's habit of reading on: a key is read no further than it counts.
  std::memcpy(key1, k1, strnlen(k1, kKeyLength));
  std::memcpy(key2, k2, strnlen(k2, kKeyLength));
}

int RFeed::compare(const char* k1, const char* k2) const {
  int c = MStrCmpCI(k1, key1, kKeyLength);
  if (c == 0) c = MStrCmpCI(k2, key2, kKeyLength);
  return c;
}

FeedTable::FeedTable(void* block)
    : header_(static_cast<FeedTableHeader*>(block)),
      entries_(reinterpret_cast<RFeed*>(static_cast<unsigned char*>(block) + kEntryOffset)) {}

int FeedTable::usedCount() const {
  int32_t n = header_->count;
  if (n < 0) return 0;
  if (n > kMaxEntries) return kMaxEntries;
  return n;
}

int FeedTable::findRTFValue(const char* key1, const char* key2) const {
  int lo = 0;
  int hi = usedCount() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = entries_[mid].compare(key1, key2);
    if (c > 0)
      hi = mid - 1;  // greater pairs lie at lower indices
    else if (c < 0)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

namespace {
void copyTime(void* ctx, uint8_t* out) { std::memcpy(out, ctx, kTimeBytes); }
}  // namespace

int FeedTable::setValue(const char* key1, const char* key2, double value,
                        const uint8_t (&now)[kTimeBytes]) {
  return setValue(key1, key2, value, copyTime, const_cast<uint8_t*>(now));
}

int FeedTable::setValue(const char* key1, const char* key2, double value, Clock clock,
                        void* ctx) {
  bool changed = false;
  int found = findRTFValue(key1, key2);
  if (found >= 0) {
    // A NaN never equals anything, so storing a NaN always counts as a change.
    if (!(entries_[found].value == value)) {
      entries_[found].value = value;
      changed = true;
    }
  } else {
    RFeed fresh;
    fresh.set(key1, key2, value);
    int count = usedCount();
    if (count == kMaxEntries) return 0;
    int i = count - 1;
    while (i >= 0 && entries_[i].compare(fresh.key1, fresh.key2) > 0) {
      // The new pair is greater than entry i: entry i moves up one slot.
      std::memcpy(&entries_[i + 1], &entries_[i], sizeof(RFeed));
      --i;
    }
    std::memcpy(&entries_[i + 1], &fresh, sizeof(RFeed));
    header_->count = count + 1;
    changed = true;
  }
  if (changed) clock(ctx, header_->time);
  return 1;
}

int FeedTable::getValue(const char* key1, const char* key2, double* value) const {
  int found = findRTFValue(key1, key2);
  if (found < 0) return 0;
  std::memcpy(value, &entries_[found].value, sizeof(double));
  return 1;
}

void FeedTable::initialise(const uint8_t (&now)[kTimeBytes]) {
  header_->count = 0;
  header_->attachCount = 0;
  std::memcpy(header_->time, now, kTimeBytes);
}

bool FeedTable::repair() {
  int count = usedCount();
  bool clamped = count != header_->count;
  header_->count = count;
  if (count >= kMaxEntries) return clamped;
  static const RFeed kEmpty{};
  if (std::memcmp(&entries_[count], &kEmpty, sizeof(RFeed)) == 0) return clamped;
  // Slots 0..count hold the interrupted insert; keep each distinct entry once.
  int kept = 0;
  for (int i = 0; i <= count; ++i) {
    if (kept > 0 && entries_[kept - 1].compare(entries_[i].key1, entries_[i].key2) == 0) continue;
    if (kept != i) std::memcpy(&entries_[kept], &entries_[i], sizeof(RFeed));
    ++kept;
  }
  for (int i = kept; i <= count; ++i) std::memset(&entries_[i], 0, sizeof(RFeed));
  header_->count = kept;
  return true;
}

}  // namespace vornfeed
