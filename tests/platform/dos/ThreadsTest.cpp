// Thread numbers, the thread start, waiting for threads, sleeping, the information blocks
// and the per-thread random generator.
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A thread body that blocks until its gate is posted and records its own number.
struct Gate {
  HEV go = 0;
  std::atomic<TID> seen{0};
  Gate() { DosCreateEventSem(nullptr, &go, 0, FALSE); }
  ~Gate() { DosCloseEventSem(go); }
};

// Waits for thread t to end; a thread may also have ended before the wait began, when its
// number has no thread any more.  Either way it is gone afterwards.
::testing::AssertionResult waitGone(int t) {
  TID w = TID(t);
  APIRET rc = DosWaitThread(&w, DCWW_WAIT);
  if (rc != NO_ERROR && rc != ERROR_INVALID_THREADID) return ::testing::AssertionFailure() << "wait gave " << rc;
  rc = DosWaitThread(&w, DCWW_NOWAIT);
  if (rc != ERROR_INVALID_THREADID) return ::testing::AssertionFailure() << "after the wait: " << rc;
  return ::testing::AssertionSuccess();
}

void gatedBody(void* p) {
  Gate* g = static_cast<Gate*>(p);
  g->seen = VornQueryThreadNumber();
  DosWaitEventSem(g->go, SEM_INDEFINITE_WAIT);
}

TEST(Threads, MainThreadIsOneAndInfoBlocksAgree) {
  EXPECT_EQ(VornQueryThreadNumber(), 1u);
  PTIB tib = nullptr;
  PPIB pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  ASSERT_NE(tib, nullptr);
  ASSERT_NE(pib, nullptr);
  EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u);
  EXPECT_EQ(pib->pib_ulpid, PID(getpid()));
  EXPECT_EQ(DosGetInfoBlocks(nullptr, nullptr), NO_ERROR);
}

TEST(Threads, NumbersAreLowestFreeAndReused) {
  Gate a, b, c;
  int ta = _beginthread(gatedBody, nullptr, VORN_THREAD_STACK, &a);
  int tb = _beginthread(gatedBody, nullptr, VORN_THREAD_STACK, &b);
  ASSERT_GT(ta, 1);
  ASSERT_GT(tb, ta);
  // Free the lower number: the next thread gets it again.
  DosPostEventSem(a.go);
  ASSERT_TRUE(waitGone(ta));
  int tc = _beginthread(gatedBody, nullptr, 0, &c);
  EXPECT_EQ(tc, ta);
  DosPostEventSem(b.go);
  DosPostEventSem(c.go);
  EXPECT_TRUE(waitGone(tb));
  EXPECT_TRUE(waitGone(tc));
  while (a.seen == 0 || b.seen == 0 || c.seen == 0) DosSleep(1);
  EXPECT_EQ(a.seen, TID(ta));
  EXPECT_EQ(b.seen, TID(tb));
  EXPECT_EQ(c.seen, TID(tc));
}

void quickBody(void*) {}

TEST(Threads, ManyShortLivedThreadsStayBelowHundred) {
  for (int i = 0; i < 300; i++) {
    int t = _beginthread(quickBody, nullptr, 0, nullptr);
    ASSERT_GT(t, 1);
    ASSERT_LT(t, 100);
    ASSERT_TRUE(waitGone(t));
  }
}

TEST(Threads, WaitCodes) {
  Gate g;
  TID t = 0;
  ASSERT_EQ(DosCreateThread(&t, [](ULONG_PTR p) { gatedBody(reinterpret_cast<void*>(p)); },
                            reinterpret_cast<ULONG_PTR>(&g), CREATE_READY, 0),
            NO_ERROR);
  TID w = t;
  EXPECT_EQ(DosWaitThread(&w, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  // The thread is let go only after the wait has begun: a thread that has already ended has
  // no number any more, and waiting for it then gives ERROR_INVALID_THREADID instead.
  std::thread releaser([&g] {
    DosSleep(200);
    DosPostEventSem(g.go);
  });
  EXPECT_EQ(DosWaitThread(&w, DCWW_WAIT), NO_ERROR);
  releaser.join();
  // Once ended, the number has no thread.
  EXPECT_EQ(DosWaitThread(&w, DCWW_NOWAIT), ERROR_INVALID_THREADID);

  struct Case {
    TID tid;
    ULONG option;
    APIRET rc;
  };
  const Case cases[] = {
      {0, DCWW_WAIT, ERROR_INVALID_THREADID},   // "any thread" is not offered
      {1, DCWW_NOWAIT, ERROR_INVALID_THREADID}, // the caller itself
      {77, DCWW_WAIT, ERROR_INVALID_THREADID},  // no such thread: at once
      {98, DCWW_NOWAIT, ERROR_INVALID_THREADID},
      {5, 7, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    TID x = c.tid;
    EXPECT_EQ(DosWaitThread(&x, c.option), c.rc) << "tid " << c.tid;
  }
  EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateThread(nullptr, [](ULONG_PTR) {}, 0, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(_beginthread(nullptr, nullptr, 0, nullptr), -1);
}

TEST(Threads, ForeignThreadsGetANumberAndGiveItBack) {
  TID inThread = 0;
  std::thread th([&] { inThread = VornQueryThreadNumber(); });
  th.join();
  EXPECT_GT(inThread, 1u);
  std::thread th2([&] { EXPECT_EQ(VornQueryThreadNumber(), inThread); });
  th2.join();
}

TEST(Threads, StartedThreadHasTheStandardStack) {
  static std::atomic<size_t> stack{0};
  auto body = [](void*) {
    pthread_attr_t a;
    pthread_getattr_np(pthread_self(), &a);
    size_t s = 0;
    pthread_attr_getstacksize(&a, &s);
    pthread_attr_destroy(&a);
    stack = s;
  };
  int t = _beginthread(body, nullptr, 0, nullptr);
  ASSERT_TRUE(waitGone(t));
  EXPECT_GE(stack.load(), size_t(VORN_THREAD_STACK));
}

TEST(Threads, RandomGeneratorIsPerThreadAndRepeatable) {
  // Two fresh threads draw the same sequence; drawing on one does not move the other's.
  static std::vector<int> first, second;
  auto draw = [](void* out) {
    auto* v = static_cast<std::vector<int>*>(out);
    for (int i = 0; i < 5; i++) v->push_back(VornRand());
  };
  ASSERT_TRUE(waitGone(_beginthread(draw, nullptr, 0, &first)));
  ASSERT_TRUE(waitGone(_beginthread(draw, nullptr, 0, &second)));
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first, second);
  for (int v : first) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, VORN_RAND_MAX);
  }
  VornSRand(1);
  int a = VornRand();
  VornSRand(1);
  EXPECT_EQ(VornRand(), a);
  EXPECT_EQ(a, first[0]);  // unseeded is seeded with 1
}

TEST(Threads, SleepWaitsAtLeastItsTime) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  EXPECT_EQ(DosSleep(20), NO_ERROR);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  EXPECT_GE(ms, 20);
  EXPECT_EQ(DosSleep(0), NO_ERROR);
  EXPECT_EQ(DosSleep(1), NO_ERROR);
}

}  // namespace
