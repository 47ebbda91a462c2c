/*
 * Checks how a journal lays out its elements, replays them and reports progress. The tests append
 * elements with beginElement, a payload write and endElement, then call undo, which walks from the
 * newest element to the oldest and hands payloads to the owning model's replayElement. ReplayModel
 * notes what arrives and, given a second journal, writes an altered inverse into it, so undoing
 * that journal shows the redo direction.
 */
#include "model/MJournal.h"

#include <gtest/gtest.h>

#include <vector>

#include "ModelTestSupport.h"
#include "model/MJournalKinds.h"
#include "model/MModelHost.h"

using namespace modeltest;

namespace {

// Records the replayed elements: kind and the first payload word.
class ReplayModel : public MModel {
 public:
  ReplayModel() : MModel(nullptr) {}
  void replayElement(int kind, MJournal* in, MChange* change, MJournal* other) override {
    if (kind == 4) {
      MModel::replayElement(kind, in, change, other);
      return;
    }
    // The payload is one word, so a single readLong takes it all. The inverse gets the word plus
    // 100, which tells a redo's output from the first replay: 5 comes back as 105.
    uint32_t word = in->readLong();
    replayed.push_back({kind, static_cast<int>(word)});
    if (other != nullptr) {
      other->beginElement(this, kind);
      other->writeLong(word + 100);
    }
  }
  std::vector<std::pair<int, int>> replayed;
};

void element(MJournal& j, MModel* m, int kind, uint32_t word) {
  j.beginElement(m, kind);
  j.writeLong(word);
  j.endElement();
}

TEST(MJournal, HeaderLayoutAndTheChainOfPreviousOffsets) {
  ReplayModel m;
  MJournal j(&m, nullptr);
  EXPECT_FALSE(j.hasElements());
  element(j, &m, 10, 7);
  element(j, &m, 11, 8);
  EXPECT_TRUE(j.hasElements());
  // Each element takes 16 bytes: previous offset, model id and kind at 4 bytes each, then the
  // 4-byte payload.
  ASSERT_EQ(j.getStreamLen(), 32);
  const auto* b = reinterpret_cast<const unsigned char*>(j.getBuffer());
  auto u32 = [&](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; };
  EXPECT_EQ(u32(0), 0xFFFFFFFFu);
  EXPECT_EQ(u32(4), MJournal::modelId(&m));
  EXPECT_NE(u32(4), 0u);
  EXPECT_EQ(u32(8), 10u);
  EXPECT_EQ(u32(12), 7u);
  EXPECT_EQ(u32(16), 0u);  // the second element points back to the first at offset 0
  EXPECT_EQ(u32(24), 11u);
}

TEST(MJournal, ReplaysNewestFirstAndWritesTheInverse) {
  ReplayModel m;
  MJournal j(&m, nullptr);
  for (int i = 0; i < 4; ++i) element(j, &m, 10 + i, static_cast<uint32_t>(i));
  // Kinds above the last are skipped; replay goes on with the element before.
  element(j, &m, MJournalKind::last + 1, 99);
  element(j, &m, 12, 5);
  MJournal redo(&m, nullptr);
  MChange change;
  j.undo(&change, &redo);
  EXPECT_EQ(m.replayed, (std::vector<std::pair<int, int>>{{12, 5}, {13, 3}, {12, 2}, {11, 1}, {10, 0}}));
  m.replayed.clear();
  // The inverse journal replays in the opposite order again.
  redo.undo(&change, nullptr);
  // Undo wrote the inverses in the order 12, 13, 12, 11, 10, so 10, written last, is replayed
  // first.
  EXPECT_EQ(m.replayed, (std::vector<std::pair<int, int>>{{10, 100}, {11, 101}, {12, 102}, {13, 103}, {12, 105}}));
}

TEST(MJournal, ElementsOfAModelThatIsGoneAreNotReplayed) {
  ReplayModel m;
  MJournal j(&m, nullptr);
  {
    // An element names its model by id, so the undo below can pass over this one instead of
    // calling into a destroyed object.
    ReplayModel gone;
    element(j, &gone, 10, 1);
  }
  element(j, &m, 11, 2);
  MChange change;
  j.undo(&change, nullptr);
  EXPECT_EQ(m.replayed, (std::vector<std::pair<int, int>>{{11, 2}}));
}

TEST(MJournal, KeepsACopyOfTheSelection) {
  MModel m(nullptr);
  MSelection s = sheetSelection(5, 6);
  auto* j = new MJournal(&m, &s);
  // Freed first, so the address checked next can only come from the journal's own copy.
  s.free();
  EXPECT_EQ(j->getSelection()->current, MAddress(5, 6, 0));
  j->addMask(0x10);
  j->addMask(0x1000);
  EXPECT_EQ(j->getMask(), 0x1010);
  delete j;
}

std::vector<int> g_progress;

TEST(MJournal, ProgressIsReportedForLargeJournalsOnly) {
  MModelHost host{};
  host.setProgress = [](int percent) { g_progress.push_back(percent); };
  const MModelHost* old = setModelHost(&host);
  struct Case {
    int bytes;
    bool between;
  } cases[] = {{20000, true}, {10000, false}};
  for (const Case& k : cases) {
    MModel m(nullptr);
    m.setUndoDepth(3);
    MSelection s = sheetSelection(0, 0);
    auto* j = new MJournal(&m, &s);
    // Element 4 is 28 bytes; pad the last one's payload so the journal is exactly k.bytes.
    int elements = k.bytes / 28;
    // 20000 bytes hold 714 elements plus 8 bytes of padding, 10000 hold 357 plus 4.
    for (int i = 0; i < elements; ++i) m.setAutoRecalcQuiet(i % 2, j);
    while (j->getStreamLen() < k.bytes) j->writeByte(0);
    ASSERT_EQ(j->getStreamLen(), k.bytes);
    m.pushJournal(j, 0);
    g_progress.clear();
    MSelection out;
    MChange change;
    ASSERT_EQ(m.undo(&out, -1, &change, nullptr), 1);
    ASSERT_GE(g_progress.size(), 2u);
    EXPECT_EQ(g_progress.front(), 0);
    EXPECT_EQ(g_progress.back(), 100);
    // 0 and 100 are reported in both cases, so more than two entries means steps in between.
    bool between = g_progress.size() > 2;
    EXPECT_EQ(between, k.between) << k.bytes;
    if (between) {
      for (size_t i = 1; i + 1 < g_progress.size(); ++i) {
        EXPECT_GE(g_progress[i], 0);
        EXPECT_LE(g_progress[i], 100);
        EXPECT_GE(g_progress[i], g_progress[i - 1]);
      }
    }
    // The undo put the first recorded value back.
    EXPECT_EQ(m.autoRecalc, 1);
    out.free();
    s.free();
  }
  setModelHost(old);
}

}  // namespace
