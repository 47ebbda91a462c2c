/*
 * Holds the payload bytes of file records by tag and writes them back, each in its own frame, in
 * the order they were kept.
 */
#include "model/MKeptRecords.h"

#include <algorithm>

#include "base/MStream.h"

bool MKeptRecords::keep(int tag, MStream* s) {
  int64_t n = s->bytesLeft();
  Record r{tag, std::vector<uint8_t>(static_cast<size_t>(n))};
  // A record without payload skips the read but is still stored, so its frame is written again
  // later.
  if (n > 0 && s->read(r.payload.data(), static_cast<int>(n)) != static_cast<int>(n)) {
    s->setDamaged();
    return false;
  }
  records.push_back(std::move(r));
  return true;
}

void MKeptRecords::drop(int tag) {
  records.erase(std::remove_if(records.begin(), records.end(), [tag](const Record& r) { return r.tag == tag; }),
                records.end());
}

void MKeptRecords::write(int tag, MStream* s, int otherTag) const {
  for (const Record& r : records) {
    if (r.tag != tag && r.tag != otherTag) continue;
    // Tested before each frame is opened, so nothing more is started after a failure.
    if (s->isError()) return;
    s->setupWrite(r.tag);
    if (!r.payload.empty()) s->write(r.payload.data(), static_cast<int>(r.payload.size()));
    s->endWrite();
  }
}

bool MKeptRecords::has(int tag) const {
  return std::any_of(records.begin(), records.end(), [tag](const Record& r) { return r.tag == tag; });
}
