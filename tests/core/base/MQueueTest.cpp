// The active object's queue on its own: growth keeps order (also when wrapped), repeats are
// cancelled, other-code queries, closing, and deletion of what is left.

#include "base/MQueue.h"

#include "base/MMessage.h"
#include "model/MRequestArgs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An argument record that counts its deletions.
struct CountedArgs : MRequestArgs {
  explicit CountedArgs(std::atomic<int>* deleted) : deleted(deleted) {}
  ~CountedArgs() override { ++*deleted; }
  std::atomic<int>* deleted;
};

// Takes every queued message and returns their int arguments in order (deleting them).
std::vector<int> drain(MQueue& q) {
  std::vector<int> out;
  while (!q.isEmpty()) {
    MMessage* m = q.getNextMessage();
    if (m == nullptr) break;
    out.push_back(m->intArg);
    delete m;
  }
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(MQueue, SixteenthPostGrowsToThirtyTwoInOrder) {
  MQueue q;
  EXPECT_EQ(q.getCapacity(), 16);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(q.addMessage(new MMessage(i, 1000)), 1);
  EXPECT_EQ(q.getCapacity(), 16);
  EXPECT_EQ(q.pendingCount(), 15);
  ASSERT_EQ(q.addMessage(new MMessage(15, 1000)), 1);
  EXPECT_EQ(q.getCapacity(), 32);
  EXPECT_EQ(drain(q), range(0, 16));
  EXPECT_EQ(q.getNextMessage(), nullptr);
}

TEST(MQueue, GrowthWhileWrappedKeepsOrder) {
  // Read index in the middle, messages wrapped past the end, at several offsets.
  for (int taken : {1, 7, 14}) {
    SCOPED_TRACE(taken);
    MQueue q;
    int next = 0;
    std::vector<int> expected;
    for (int i = 0; i < 15; ++i) q.addMessage(new MMessage(next++, 1000));
    for (int i = 0; i < taken; ++i) delete q.getNextMessage();
    for (int i = taken; i < 15; ++i) expected.push_back(i);
    // Fill up to full again (wrapping), then one more grows it.
    while (q.getCapacity() == 16) {
      expected.push_back(next);
      q.addMessage(new MMessage(next++, 1000));
    }
    EXPECT_EQ(q.getCapacity(), 32);
    // Later takes and posts go on normally.
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
      MMessage* m = q.getNextMessage();
      got.push_back(m->intArg);
      delete m;
    }
    for (int i = 0; i < 40; ++i) {
      expected.push_back(next);
      q.addMessage(new MMessage(next++, 1000));
    }
    EXPECT_EQ(q.getCapacity(), 64);
    for (int v : drain(q)) got.push_back(v);
    EXPECT_EQ(got, expected);
  }
}

TEST(MQueue, AddAndClearCancelsRepeatsOfCodeAndIntArgument) {
  MQueue q;
  q.addMessage(new MMessage(7, 1006));  // repeat
  q.addMessage(new MMessage(8, 1006));  // same code, other int argument
  q.addMessage(new MMessage(7, 1061));  // other code, same int argument
  q.addMessage(new MMessage(7, 1006));  // repeat
  q.addAndClearMessage(new MMessage(7, 1006));
  struct Out {
    int code;
    int intArg;
  };
  const Out expected[] = {{0, 7}, {1006, 8}, {1061, 7}, {0, 7}, {1006, 7}};
  for (const Out& e : expected) {
    MMessage* m = q.getNextMessage();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, e.code);
    EXPECT_EQ(m->intArg, e.intArg);
    delete m;
  }
  EXPECT_TRUE(q.isEmpty());
}

TEST(MQueue, HasOtherMessageAlsoWhenWrapped) {
  MQueue q;
  EXPECT_EQ(q.hasOtherMessage(5), 0);  // empty
  // Move the indices near the end so the next messages wrap.
  for (int i = 0; i < 14; ++i) q.addMessage(new MMessage(0, 9));
  for (int i = 0; i < 14; ++i) delete q.getNextMessage();
  for (int i = 0; i < 5; ++i) q.addMessage(new MMessage(i, 5));
  EXPECT_EQ(q.hasOtherMessage(5), 0);
  EXPECT_EQ(q.hasOtherMessage(6), 1);
  q.addMessage(new MMessage(0, 6));
  EXPECT_EQ(q.hasOtherMessage(5), 1);
  EXPECT_EQ(q.pendingCount() != 0, true);
  drain(q);

  // A cancelled message counts as another code and as a waiting message.
  q.addMessage(new MMessage(1, 5));
  q.addAndClearMessage(new MMessage(1, 5));
  EXPECT_EQ(q.hasOtherMessage(5), 1);
  delete q.getNextMessage();
  EXPECT_EQ(q.hasOtherMessage(5), 0);
  EXPECT_NE(q.pendingCount(), 0);
  drain(q);
}

TEST(MQueue, ClosedQueueRefusesAndDestructorDeletesQueued) {
  std::atomic<int> deleted{0};
  {
    MQueue q;
    q.addMessage(new MMessage(0, 1000, new CountedArgs(&deleted)));
    q.addMessage(new MMessage(0, 1000, new CountedArgs(&deleted)));
    q.close();
    MMessage* refused = new MMessage(0, 1000, new CountedArgs(&deleted));
    EXPECT_EQ(q.addMessage(refused), 0);
    EXPECT_EQ(q.addAndClearMessage(refused), 0);
    EXPECT_EQ(q.pendingCount(), 2);
    delete refused;
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 3);
}

TEST(MQueue, EmptyQueueGivesNullAndAMessagePostedDuringTheWaitIsTaken) {
  MQueue q;
  EXPECT_EQ(q.getNextMessage(), nullptr);
  // A poster on another thread while the taker waits.
  for (int round = 0; round < 20; ++round) {
    std::thread poster([&] { q.addMessage(new MMessage(round, 1000)); });
    MMessage* m = nullptr;
    while (m == nullptr) m = q.getNextMessage();
    EXPECT_EQ(m->intArg, round);
    delete m;
    poster.join();
  }
}

TEST(MQueue, ManyPostersOneTakerLoseNothing) {
  MQueue q;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.addMessage(new MMessage(t * kEach + i, 1000));
    });
  std::vector<int> lastOf(kThreads, -1);
  int taken = 0;
  while (taken < kThreads * kEach) {
    MMessage* m = q.getNextMessage();
    if (m == nullptr) continue;
    int t = m->intArg / kEach;
    EXPECT_GT(m->intArg, lastOf[t]) << "messages of one poster out of order";
    lastOf[t] = m->intArg;
    delete m;
    ++taken;
  }
  for (auto& p : posters) p.join();
  EXPECT_TRUE(q.isEmpty());
}

}  // namespace
