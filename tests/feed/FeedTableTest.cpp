// The table logic on a private block: comparison, order, the 28-character cut, the full
// table, the change time and a damaged count.

#include "FeedTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vornfeed;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

struct Block {
  // Exactly the block's size on the heap, so that any read past it is caught by ASan.
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[kBlockSize]()};
  FeedTable table{bytes.get()};
};

const uint8_t kT0[kTimeBytes] = {10, 20, 30, 40, 21, 12, 0xEA, 0x07, 0, 0, 1, 0};
const uint8_t kT1[kTimeBytes] = {11, 21, 31, 41, 21, 12, 0xEA, 0x07, 0, 0, 1, 0};
const uint8_t kT2[kTimeBytes] = {12, 22, 32, 42, 21, 12, 0xEA, 0x07, 0, 0, 1, 0};

std::string key(const RFeed& e, int which) {
  const char* k = which == 1 ? e.key1 : e.key2;
  return std::string(k, strnlen(k, kKeyLength));
}

std::vector<std::string> key1s(const FeedTable& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.usedCount(); ++i) out.push_back(key(t.entries()[i], 1));
  return out;
}

}  // namespace

TEST(MStrCmpCI, CasesOfTheComparison) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, 28, 0},
      {nullptr, "", 28, -1},
      {"", nullptr, 28, 1},
      {"abc", "ABC", 28, 0},
      {"aBc", "AbC", 3, 0},
      {"abc", "abd", 28, 'C' - 'D'},
      {"abd", "ABC", 28, 'D' - 'C'},
      {"ab", "abc", 28, 0 - 'C'},   // the shorter is the smaller, by its terminator
      {"abc", "ab", 28, 'C' - 0},
      {"", "a", 28, 0 - 'A'},
      {"", "", 28, 0},
      {"abcX", "abcY", 3, 0},       // only n characters count
      {"abcX", "abcY", 4, 'X' - 'Y'},
      {"x", "y", 0, 0},
      {"{", "[", 28, '{' - '['},    // only a-z fold; { and [ stay apart
      {"`", "@", 28, '`' - '@'},
      {"\xe9", "\xc9", 28, 0xE9 - 0xC9},  // no folding beyond ASCII letters
      {"\xff", "a", 28, 0xFF - 'A'},      // bytes compare unsigned
      {"z", "Z", 28, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MStrCmpCI(c.a, c.b, c.n), c.expected)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " n=" << c.n;
  }
}

TEST(MStrCmpCI, ReadsNoFurtherThanNCharacters) {
  // Two unterminated 28-character fields at the very end of an allocation.
  std::unique_ptr<char[]> a(new char[kKeyLength]);
  std::unique_ptr<char[]> b(new char[kKeyLength]);
  std::memset(a.get(), 'q', kKeyLength);
  std::memset(b.get(), 'Q', kKeyLength);
  EXPECT_EQ(MStrCmpCI(a.get(), b.get(), kKeyLength), 0);
}

TEST(RFeed, SetCutsKeysAndZeroFills) {
  RFeed e;
  std::memset(&e, 0x5A, sizeof e);
  const std::string k28(28, 'K');
  const std::string k30 = std::string(28, 'L') + "XY";
  e.set(k28.c_str(), "ab", 2.5);
  EXPECT_EQ(e.value, 2.5);
  EXPECT_EQ(std::memcmp(e.key1, k28.data(), 28), 0);  // no room, no terminator
  EXPECT_EQ(e.key2[0], 'a');
  EXPECT_EQ(e.key2[1], 'b');
  for (int i = 2; i < kKeyLength; ++i) EXPECT_EQ(e.key2[i], 0) << i;

  e.set(k30.c_str(), "", -1.0);
  EXPECT_EQ(std::memcmp(e.key1, k30.data(), 28), 0);
  for (int i = 0; i < kKeyLength; ++i) EXPECT_EQ(e.key2[i], 0) << i;
  EXPECT_EQ(e.compare(k30.c_str(), ""), 0);
  EXPECT_EQ(e.compare((std::string(28, 'L') + "ZZZZ").c_str(), ""), 0);
  EXPECT_GT(e.compare(k30.c_str(), "a"), 0);   // key2 breaks the tie
  EXPECT_LT(e.compare("LL", "zzz"), 0);        // key1 decides
}

TEST(FeedTable, InsertionKeepsDescendingOrder) {
  Block b;
  FeedTable& t = b.table;
  ASSERT_EQ(t.setValue("B", "x", 1, kT0), 1);
  ASSERT_EQ(t.setValue("C", "x", 2, kT0), 1);
  ASSERT_EQ(t.setValue("A", "x", 3, kT0), 1);
  EXPECT_EQ(key1s(t), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(b.table.header()->count, 3);

  // Same key1: key2 decides, and a prefix sorts after the longer key.
  Block p;
  ASSERT_EQ(p.table.setValue("K", "AB", 1, kT0), 1);
  ASSERT_EQ(p.table.setValue("K", "ABC", 2, kT0), 1);
  ASSERT_EQ(p.table.setValue("K", "A", 3, kT0), 1);
  ASSERT_EQ(p.table.setValue("KA", "", 4, kT0), 1);
  ASSERT_EQ(p.table.setValue("", "ZZ", 5, kT0), 1);
  ASSERT_EQ(p.table.usedCount(), 5);
  const RFeed* e = p.table.entries();
  EXPECT_EQ(key(e[0], 1), "KA");
  EXPECT_EQ(key(e[1], 2), "ABC");
  EXPECT_EQ(key(e[2], 2), "AB");
  EXPECT_EQ(key(e[3], 2), "A");
  EXPECT_EQ(key(e[4], 1), "");
  double v = 0;
  ASSERT_EQ(p.table.getValue("", "zz", &v), 1);
  EXPECT_EQ(v, 5);
}

TEST(FeedTable, CaseInsensitiveKeysKeepTheirFirstSpelling) {
  Block b;
  FeedTable& t = b.table;
  ASSERT_EQ(t.setValue("bid", "stone", 35, kT0), 1);
  ASSERT_EQ(t.setValue("BID", "STONE", 36, kT1), 1);
  ASSERT_EQ(t.usedCount(), 1);
  EXPECT_EQ(key(t.entries()[0], 1), "bid");
  EXPECT_EQ(key(t.entries()[0], 2), "stone");
  double v = 0;
  ASSERT_EQ(t.getValue("Bid", "sTONE", &v), 1);
  EXPECT_EQ(v, 36);

  // Two 30-character key1 texts that differ only in their last two characters.
  const std::string a = std::string(28, 'm') + "AA";
  const std::string c = std::string(28, 'M') + "ZZ";
  ASSERT_EQ(t.setValue(a.c_str(), "k", 1, kT0), 1);
  ASSERT_EQ(t.setValue(c.c_str(), "k", 2, kT0), 1);
  EXPECT_EQ(t.usedCount(), 2);
  ASSERT_EQ(t.getValue(std::string(28, 'm').c_str(), "K", &v), 1);
  EXPECT_EQ(v, 2);
}

TEST(FeedTable, AbsentPairsLeaveTheOutputAlone) {
  Block b;
  double v = 7.25;
  EXPECT_EQ(b.table.getValue("", "", &v), 0);
  EXPECT_EQ(v, 7.25);
  ASSERT_EQ(b.table.setValue("A", "B", 1, kT0), 1);
  EXPECT_EQ(b.table.getValue("A", "", &v), 0);
  EXPECT_EQ(b.table.getValue("", "B", &v), 0);
  EXPECT_EQ(b.table.getValue("AB", "", &v), 0);
  EXPECT_EQ(v, 7.25);
  EXPECT_EQ(b.table.findRTFValue("a", "b"), 0);
  EXPECT_EQ(b.table.findRTFValue("a", "bb"), -1);
}

TEST(FeedTable, ChangeTimeMovesOnlyWithAChange) {
  Block b;
  FeedTable& t = b.table;
  t.initialise(kT0);
  ASSERT_EQ(t.setValue("A", "B", 1.5, kT1), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT1, kTimeBytes), 0);

  // An equal value succeeds and leaves the time.
  EXPECT_EQ(t.setValue("a", "b", 1.5, kT2), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT1, kTimeBytes), 0);

  // A new value stamps it.
  EXPECT_EQ(t.setValue("a", "b", 2.5, kT2), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT2, kTimeBytes), 0);

  // A NaN is never equal, not even to a stored NaN.
  EXPECT_EQ(t.setValue("a", "b", std::nan(""), kT0), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT0, kTimeBytes), 0);
  EXPECT_EQ(t.setValue("a", "b", std::nan(""), kT1), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT1, kTimeBytes), 0);
  double v = 0;
  ASSERT_EQ(t.getValue("A", "B", &v), 1);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(t.usedCount(), 1);
}

TEST(FeedTable, FullTableRefusesNewPairsButUpdatesOldOnes) {
  Block b;
  FeedTable& t = b.table;
  t.initialise(kT0);
  for (int i = 0; i < kMaxEntries; ++i)
    ASSERT_EQ(t.setValue(("K" + std::to_string(i)).c_str(), "x", i, kT1), 1) << i;
  ASSERT_EQ(t.header()->count, kMaxEntries);

  EXPECT_EQ(t.setValue("new", "pair", 1, kT2), 0);
  EXPECT_EQ(t.header()->count, kMaxEntries);
  EXPECT_EQ(std::memcmp(t.header()->time, kT1, kTimeBytes), 0);
  double v = -1;
  EXPECT_EQ(t.getValue("new", "pair", &v), 0);

  EXPECT_EQ(t.setValue("k1234", "X", 0.5, kT2), 1);
  EXPECT_EQ(std::memcmp(t.header()->time, kT2, kTimeBytes), 0);
  ASSERT_EQ(t.getValue("K1234", "x", &v), 1);
  EXPECT_EQ(v, 0.5);
  // Every pair is still there with its value.
  for (int i = 0; i < kMaxEntries; i += 97) {
    ASSERT_EQ(t.getValue(("k" + std::to_string(i)).c_str(), "X", &v), 1) << i;
    EXPECT_EQ(v, i == 1234 ? 0.5 : i);
  }
}

TEST(FeedTable, DamagedCountNeverIndexesPastTheTable) {
  struct Case {
    int32_t count;
    int usable;
  };
  for (Case c : {Case{kMaxEntries + 1, kMaxEntries}, Case{INT32_MAX, kMaxEntries},
                 Case{-1, 0}, Case{INT32_MIN, 0}}) {
    Block b;
    FeedTable& t = b.table;
    for (int i = 0; i < kMaxEntries; ++i)
      ASSERT_EQ(t.setValue(("K" + std::to_string(i)).c_str(), "x", i, kT1), 1) << i;
    b.table.header()->count = c.count;
    EXPECT_EQ(t.usedCount(), c.usable) << c.count;
    double v = 3;
    // Searches that run off either end stay within the 2500 slots of the block (ASan sees
    // any over-read).
    EXPECT_EQ(t.getValue("\xff\xff", "", &v), 0);
    EXPECT_EQ(t.getValue("A", "", &v), 0);
    EXPECT_EQ(v, 3);
    if (c.usable == kMaxEntries) {
      EXPECT_EQ(t.setValue("A", "B", 1, kT1), 0) << "a damaged count reads as full";
    } else {
      EXPECT_EQ(t.setValue("A", "B", 1, kT1), 1);
      EXPECT_EQ(t.header()->count, 1);
      ASSERT_EQ(t.getValue("a", "b", &v), 1);
      EXPECT_EQ(v, 1);
    }
  }
}

TEST(FeedTable, AgreesWithAnOrderedModel) {
  // Random keys from a small alphabet (with case and length variation so that folding,
  // prefixes and the cut all occur), checked against an ordered map with the same order.
  struct Less {
    bool operator()(const std::pair<std::string, std::string>& x,
                    const std::pair<std::string, std::string>& y) const {
      int c = MStrCmpCI(x.first.c_str(), y.first.c_str(), kKeyLength);
      if (c == 0) c = MStrCmpCI(x.second.c_str(), y.second.c_str(), kKeyLength);
      return c > 0;  // descending
    }
  };
  std::map<std::pair<std::string, std::string>, double, Less> model;
  std::mt19937 gen(12345);
  auto randomKey = [&] {
    static const char alphabet[] = "aAbB_";
    std::uniform_int_distribution<int> shortLen(0, 3), longLen(26, 32), ch(0, 4), pick(0, 9);
    int n = pick(gen) == 0 ? longLen(gen) : shortLen(gen);
    std::string k;
    for (int i = 0; i < n; ++i) k += alphabet[ch(gen)];
    return k;
  };
  Block b;
  FeedTable& t = b.table;
  for (int step = 0; step < 4000; ++step) {
    std::string k1 = randomKey(), k2 = randomKey();
    double v = step;
    int r = t.setValue(k1.c_str(), k2.c_str(), v, kT1);
    auto key = std::make_pair(k1, k2);
    auto it = model.find(key);
    if (it != model.end()) {
      ASSERT_EQ(r, 1);
      it->second = v;
    } else if (model.size() < static_cast<size_t>(kMaxEntries)) {
      ASSERT_EQ(r, 1);
      model.emplace(key, v);
    } else {
      ASSERT_EQ(r, 0);
    }
  }
  ASSERT_EQ(t.usedCount(), static_cast<int>(model.size()));
  int i = 0;
  for (const auto& [k, v] : model) {
    const RFeed& e = t.entries()[i];
    EXPECT_EQ(e.compare(k.first.c_str(), k.second.c_str()), 0) << i;
    EXPECT_EQ(e.value, v) << i;
    if (i > 0) {
      EXPECT_LT(sign(t.entries()[i - 1].compare(e.key1, e.key2)), 0) << i;
    }
    ++i;
  }
}

TEST(FeedTable, RepairUndoesOrCompletesAnInterruptedInsert) {
  // Entries E, D, B, A and then C inserted at index 2: the insert moves A, then B, up one
  // slot, stores C and raises the count.  A process that dies after any of these steps
  // leaves one of the states below.
  const std::vector<std::string> before = {"E", "D", "B", "A"};
  const std::vector<std::string> after = {"E", "D", "C", "B", "A"};
  for (int steps = 0; steps <= 4; ++steps) {
    Block b;
    FeedTable& t = b.table;
    for (const std::string& k : before) ASSERT_EQ(t.setValue(k.c_str(), "", 1, kT0), 1);
    RFeed* e = t.entries();
    RFeed fresh;
    fresh.set("C", "", 2);
    if (steps >= 1) e[4] = e[3];
    if (steps >= 2) e[3] = e[2];
    if (steps >= 3) e[2] = fresh;
    if (steps >= 4) t.header()->count = 5;
    bool repaired = t.repair();
    EXPECT_EQ(repaired, steps >= 1 && steps <= 3) << steps;
    EXPECT_EQ(key1s(t), steps >= 3 ? after : before) << steps;
    // Nothing is left past the count, so the next insert starts from a sound table.
    static const RFeed kEmpty{};
    EXPECT_EQ(std::memcmp(&e[t.usedCount()], &kEmpty, sizeof kEmpty), 0) << steps;
    ASSERT_EQ(t.setValue("F", "", 3, kT0), 1);
    EXPECT_EQ(key1s(t).front(), "F");
    EXPECT_EQ(t.usedCount(), static_cast<int>((steps >= 3 ? after : before).size()) + 1);
  }
  // A damaged count is written back clamped.
  Block d;
  d.table.header()->count = -7;
  EXPECT_TRUE(d.table.repair());
  EXPECT_EQ(d.table.header()->count, 0);
}
