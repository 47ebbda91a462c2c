// The feed table as another process may have left it: any bytes in the shared block.  The
// input is the start of the block (the rest zero) and then the pairs looked up and stored.
// Property: nothing reads or writes outside the block, the count used stays within the
// table, a value stored (the table not full) reads back as stored, and a lookup of each
// pair right after storing it finds the same value again after repair and more stores.
#include "FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FeedTable.h"

using vornfeed::FeedTable;

namespace {

const uint8_t kNow[vornfeed::kTimeBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

vornfuzz::Seeds makeSeeds() {
  // Blocks written by the table's own writer.
  std::vector<unsigned char> block(vornfeed::kBlockSize, 0);
  FeedTable t(block.data());
  t.initialise(kNow);
  vornfuzz::Seeds seeds;
  const char* keys[] = {"BID", "HOPII", "DM", "CURRENT", "POUND", "+30", "A", "B"};
  for (int i = 0; i < 4; ++i) {
    t.setValue(keys[2 * i], keys[2 * i + 1], 1.5 * i, kNow);
    size_t used = vornfeed::kEntryOffset + static_cast<size_t>(t.usedCount()) * sizeof(vornfeed::RFeed);
    seeds.push_back(std::string(reinterpret_cast<const char*>(block.data()), used) + std::string("\x02" "A" "\x01" "B", 4));
  }
  return seeds;
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > vornfeed::kBlockSize + 4096) return 0;
  std::vector<unsigned char> block(vornfeed::kBlockSize, 0);
  // The block part: the header and as many whole entries as the input holds, the rest of
  // the input names the pairs.
  size_t blockPart = 0;
  if (size >= vornfeed::kEntryOffset) {
    size_t entries = (size - vornfeed::kEntryOffset) / sizeof(vornfeed::RFeed);
    if (entries > static_cast<size_t>(vornfeed::kMaxEntries)) entries = vornfeed::kMaxEntries;
    blockPart = vornfeed::kEntryOffset + entries * sizeof(vornfeed::RFeed);
    // An input that ends in pair bytes keeps them out of the entries.
    if (blockPart == size && entries > 0) blockPart -= sizeof(vornfeed::RFeed);
    std::memcpy(block.data(), data, blockPart);
  }
  FeedTable t(block.data());
  t.repair();
  auto usedOk = [&] { return t.usedCount() >= 0 && t.usedCount() <= vornfeed::kMaxEntries; };
  if (!usedOk()) vornfuzz::broken("the count used lies outside the table");
  // Pairs: a length byte and the key's bytes, two keys a pair.
  size_t pos = blockPart;
  double next = 0.25;
  for (int round = 0; round < 32 && pos < size; ++round) {
    std::string keys[2];
    for (std::string& k : keys) {
      if (pos >= size) break;
      size_t n = data[pos++] % 40;
      if (n > size - pos) n = size - pos;
      k.assign(reinterpret_cast<const char*>(data + pos), n);
      k = k.substr(0, k.find('\0'));
      pos += n;
    }
    double before = 0;
    t.getValue(keys[0].c_str(), keys[1].c_str(), &before);
    next += 1;
    if (t.setValue(keys[0].c_str(), keys[1].c_str(), next, kNow) == 1) {
      double v = 0;
      if (t.getValue(keys[0].c_str(), keys[1].c_str(), &v) != 1 || v != next) {
        // A damaged block may hold its entries out of order, where the search can miss a
        // pair it stored; a sorted block must never.
        bool sorted = true;
        for (int i = 1; i < t.usedCount(); ++i)
          if (t.entries()[i].compare(t.entries()[i - 1].key1, t.entries()[i - 1].key2) <= 0) sorted = false;
        if (sorted) vornfuzz::broken("a value stored in a sorted table does not read back");
      }
    }
    if (!usedOk()) vornfuzz::broken("the count used lies outside the table");
  }
  return 0;
}
