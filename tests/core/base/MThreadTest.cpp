/*
 * Exercises thread start, sleeping, spin words, the event-based condition and the read-write lock
 * with real threads. Workers report through atomics or lock-protected variables, and the main
 * thread checks the results after joining or waiting for them. The condition tests depend on
 * running on thread 1, because a wait pumps there when it has a controller; a counting hook stands
 * in for the pump. Tests that expect a thread to be blocked sleep briefly and then check that it
 * has made no progress.
 */
#include "base/MThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/MCondition.h"
#include "base/MReadWriteLock.h"
#include "pm/dos.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a started thread to end (it may have ended already).
void waitFor(TID tid) {
  // DosWaitThread takes the address of the thread number, so it gets a local copy.
  TID t = tid;
  APIRET rc = DosWaitThread(&t, DCWW_WAIT);
  EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
}

// Spins (with sleeps) until the condition holds, for at most ten seconds.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    USleep(1);
  }
  // One last check, so that a condition that became true during the final sleep still counts.
  return f();
}

TEST(Threads, ForkedThreadsRunWithTheirOwnNumberAndRuntime) {
  EXPECT_EQ(getMyThreadNum(), 1);
  EXPECT_EQ(getMyPID(), static_cast<int>(getpid()));
  // The thread writes its findings here. The object lives on this test's stack, so the test must
  // wait for the thread before it reads the fields or returns.
  struct Seen {
    std::atomic<int> number{0};
    std::atomic<int> pid{0};
    std::atomic<int> errnoKept{0};
    std::atomic<int> deepOk{0};
  } seen;
  int tid = forkThread(
      [](void* arg) {
        Seen* s = static_cast<Seen*>(arg);
        errno = 0;
        // The value is read back after the large stack write, to show that errno keeps it in a
        // forked thread.
        errno = ERANGE;
        // Uses most of a 256 KB stack.
        volatile char deep[200 * 1024];
        // Touches all 204800 bytes, so a stack that is too small fails here rather than going
        // unnoticed.
        std::memset(const_cast<char*>(deep), 1, sizeof deep);
        s->deepOk = deep[sizeof deep - 1] == 1;
        s->errnoKept = errno == ERANGE;
        s->pid = getMyPID();
        s->number = getMyThreadNum();
      },
      &seen);
  ASSERT_GT(tid, 1);
  waitFor(static_cast<TID>(tid));
  EXPECT_EQ(seen.number.load(), tid);
  EXPECT_EQ(seen.pid.load(), getMyPID());
  EXPECT_EQ(seen.errnoKept.load(), 1);
  EXPECT_EQ(seen.deepOk.load(), 1);
  // Without a function no thread is started, and the result is -1.
  EXPECT_EQ(forkThread(nullptr, nullptr), -1);
}

TEST(Threads, SleepsLastAtLeastTheirTime) {
  auto t0 = Clock::now();
  USleep(20);
  // One millisecond of slack below the 20 requested allows for timer granularity.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(19));
  t0 = Clock::now();
  releaseThread();
  // releaseThread has to sleep for about a millisecond; a bare yield could return much sooner and
  // fail this.
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(900));
}

TEST(Threads, SpinWordExcludes) {
  MSpinWord word = 0;
  // Deliberately not atomic: if two threads were inside at once, an update could get lost and the
  // total would fall short of 160000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        takeSpinWord(&word);
        counter = counter + 1;
        releaseSpinWord(&word);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(tryTakeSpinWord(&word), 1);
  // The word is not recursive: a second try fails even on the thread that already holds it.
  EXPECT_EQ(tryTakeSpinWord(&word), 0);
  releaseSpinWord(&word);
}

TEST(Threads, SpinHolderGivesTheWordBackOnEveryWayOutAndOnlyOnce) {
  MSpinWord word = 0;
  // Leaves the holder's scope in one of three ways: by return, by exception, or after an explicit
  // release. In the third the word is taken again before the scope ends, so it must still be 1
  // afterwards.
  auto guarded = [&](int way) -> int {
    MSpinHeld held(&word);
    if (way == 0) return 0;  // an early return
    if (way == 1) throw 1;   // an exception
    held.release();
    // Someone else holds the word now: the holder's end must not give it back for them.
    EXPECT_EQ(tryTakeSpinWord(&word), 1);
    return 2;
  };
  EXPECT_EQ(guarded(0), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_THROW(guarded(1), int);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(guarded(2), 2);
  EXPECT_EQ(word, 1u) << "the holder released a word it no longer held";
  releaseSpinWord(&word);
}

// Gives each test a fresh, unposted event semaphore and installs the counting pump hook. The hook
// is global to the process, so the previous one is saved in SetUp and put back in TearDown, or
// later tests would pump through this one.
class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DosCreateEventSem(nullptr, &cond_.hev, 0, FALSE), static_cast<APIRET>(NO_ERROR));
    pumpCalls = 0;
    pumpResult = 1;
    previous_ = setConditionPumpHook(countingPump);
  }
  void TearDown() override {
    setConditionPumpHook(previous_);
    DosCloseEventSem(cond_.hev);
  }
  ULONG posts() {
    // Starts from a count no test expects, so a failed query cannot pass for 0 or 1 posts.
    ULONG n = 99;
    EXPECT_EQ(DosQueryEventSem(cond_.hev, &n), static_cast<APIRET>(NO_ERROR));
    return n;
  }
  static int countingPump(MGController*) {
    ++pumpCalls;
    return pumpResult;
  }
  // Just a non-null address that makes the wait choose pumping. Nothing may use it as a real
  // controller; countingPump ignores its argument.
  MGController* controller() { return reinterpret_cast<MGController*>(&fakeController_); }

  // Static because the hook is a plain function pointer without a context argument, and atomic
  // because forked threads read the count while thread 1 pumps.
  static std::atomic<int> pumpCalls;
  static std::atomic<int> pumpResult;
  MCondition cond_{};
  MConditionPumpHook previous_ = nullptr;
  int fakeController_ = 0;
};
std::atomic<int> ConditionTest::pumpCalls{0};
std::atomic<int> ConditionTest::pumpResult{1};

TEST_F(ConditionTest, KeepsAtMostOnePost) {
  cond_.signal(0);  // not posted: nothing happens
  EXPECT_EQ(posts(), 0u);
  cond_.signal(1);
  cond_.signal(1);
  EXPECT_EQ(posts(), 1u);
  // With a timeout of 0 the wait returns at once, and repeating it shows that a post satisfies any
  // number of waits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cond_.wait(nullptr, 0), MCONDITION_POSTED);
  EXPECT_EQ(posts(), 1u);  // waiting does not reset it
  cond_.signal(0);
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(cond_.wait(nullptr, 10), static_cast<ULONG>(ERROR_TIMEOUT));
  // A plain handle stands for an MCondition.
  MCondition* alias = reinterpret_cast<MCondition*>(&cond_.hev);
  // Posting through the alias reaches the same semaphore, which requires hev to stay at the very
  // start of MCondition.
  alias->signal(1);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(ConditionTest, WaitsWithoutPumpingOffThreadOneOrWithoutController) {
  auto t0 = Clock::now();
  // First case: on thread 1 but without a controller, so the wait is a plain timed one.
  EXPECT_EQ(cond_.wait(nullptr, 30), static_cast<ULONG>(ERROR_TIMEOUT));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(25));
  EXPECT_EQ(pumpCalls.load(), 0);

  // Second case: a controller is given, but the wait runs on a forked thread. The timeout must
  // still apply and the hook must stay uncalled.
  struct Args {
    MCondition* cond;
    MGController* controller;
    std::atomic<ULONG> rc{0};
  } args{&cond_, controller()};
  int tid = forkThread(
      [](void* p) {
        Args* a = static_cast<Args*>(p);
        a->rc = a->cond->wait(a->controller, 30);
      },
      &args);
  ASSERT_GT(tid, 1);
  waitFor(static_cast<TID>(tid));
  EXPECT_EQ(args.rc.load(), static_cast<ULONG>(ERROR_TIMEOUT));
  EXPECT_EQ(pumpCalls.load(), 0);
}

TEST_F(ConditionTest, PumpHookThatReturnsZeroEndsTheWaitDistinguishably) {
  ASSERT_EQ(getMyThreadNum(), 1);
  // The hook answers 0 on its first call. Nobody posts the semaphore, so that answer is the one
  // thing that can end this indefinite wait.
  pumpResult = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(cond_.wait(controller(), SEM_INDEFINITE_WAIT), MCONDITION_ENDED_BY_PUMP);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(pumpCalls.load(), 1);
  // No post took place, which is why the wait needs a result of its own instead of
  // MCONDITION_POSTED.
  EXPECT_EQ(posts(), 0u);
}

TEST_F(ConditionTest, PumpingWaitEndsWithThePost) {
  ASSERT_EQ(getMyThreadNum(), 1);
  int tid = forkThread(
      [](void* p) {
        // Post only once the waiter has pumped a few times.
        while (pumpCalls < 3) USleep(1);
        static_cast<MCondition*>(p)->signal(1);
      },
      &cond_);
  ASSERT_GT(tid, 1);
  // The timeout is not used when pumping.
  EXPECT_EQ(cond_.wait(controller(), 0), MCONDITION_POSTED);
  // The poster holds back until three pumps have happened, so a smaller count would mean the wait
  // ended without the post.
  EXPECT_GE(pumpCalls.load(), 3);
  waitFor(static_cast<TID>(tid));
}

TEST_F(ConditionTest, InterruptEndsAPumpingWait) {
  ASSERT_EQ(getMyThreadNum(), 1);
  int tid = forkThread(
      [](void*) {
        while (pumpCalls < 2) USleep(1);
        // Targets thread 1, the one inside the wait. The semaphore stays unposted, so the wait has
        // to report the interrupt and not a post.
        VornInterruptThread(1);
      },
      nullptr);
  ASSERT_GT(tid, 1);
  EXPECT_EQ(cond_.wait(controller(), 0), static_cast<ULONG>(ERROR_INTERRUPT));
  waitFor(static_cast<TID>(tid));
}

TEST_F(ConditionTest, DefaultPumpHookKeepsWaiting) {
  // Null removes the counting hook. The wait must then go on until the post about 20 ms later, and
  // the count stays 0. TearDown still restores the hook saved in SetUp.
  setConditionPumpHook(nullptr);
  int tid = forkThread(
      [](void* p) {
        USleep(20);
        static_cast<MCondition*>(p)->signal(1);
      },
      &cond_);
  EXPECT_EQ(cond_.wait(controller(), 0), MCONDITION_POSTED);
  waitFor(static_cast<TID>(tid));
  EXPECT_EQ(pumpCalls.load(), 0);
}

TEST(ReadWriteLock, ReadersShareAndNest) {
  MReadWriteLock lock;
  std::atomic<int> inside{0}, maxInside{0}, arrived{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      lock.readLock();
      lock.readLock();  // nested
      int now = ++inside;
      ++arrived;
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // the stored maximum is at least this thread's count.
      int seen = maxInside.load();
      while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
      }
      // Stay until every reader is in: readers never wait for readers.
      eventually([&] { return arrived.load() == 4; });
      lock.readUnlock();
      // Counted down while the outer read lock is still held, so inside never includes a thread
      // that has left the lock.
      --inside;
      lock.readUnlock();
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(maxInside.load(), 4);
}

TEST(ReadWriteLock, WriterWaitsForEveryReadLock) {
  MReadWriteLock lock;
  std::atomic<int> writing{0};
  // Two read locks on one thread need two unlocks: the writer must still be out after the first
  // and get in after the second.
  lock.readLock();
  lock.readLock();
  std::thread writer([&] {
    lock.writeLock();
    writing = 1;
    lock.writeUnlock();
  });
  // The pause gives the writer time to enter wrongly. A writer that starts late can only make the
  // check pass, not fail it.
  USleep(30);
  EXPECT_EQ(writing.load(), 0);
  lock.readUnlock();
  USleep(30);
  EXPECT_EQ(writing.load(), 0);
  lock.readUnlock();
  EXPECT_TRUE(eventually([&] { return writing.load() == 1; }));
  writer.join();
}

TEST(ReadWriteLock, WriterExcludesReadersAndWriters) {
  MReadWriteLock lock;
  std::atomic<int> readerIn{0};
  lock.writeLock();
  std::thread reader([&] {
    lock.readLock();
    readerIn = 1;
    lock.readUnlock();
  });
  USleep(30);
  EXPECT_EQ(readerIn.load(), 0);
  lock.writeUnlock();
  EXPECT_TRUE(eventually([&] { return readerIn.load() == 1; }));
  reader.join();

  // Two writers that wait while a reader holds the lock: one at a time once it leaves.
  std::atomic<int> writersIn{0}, overlap{0}, done{0};
  lock.readLock();
  auto writer = [&] {
    lock.writeLock();
    // The count includes this writer, so anything above 1 means both were inside. The sleep that
    // follows widens the window for such an overlap.
    if (++writersIn > 1) overlap = 1;
    USleep(10);
    --writersIn;
    lock.writeUnlock();
    ++done;
  };
  std::thread w1(writer), w2(writer);
  USleep(30);
  EXPECT_EQ(done.load(), 0);
  lock.readUnlock();
  w1.join();
  w2.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(overlap.load(), 0);
}

// A waiting writer gets its turn before readers that arrive after it, while a thread that
// already reads may nest further reads (turning it away would deadlock: the writer waits
// for it).  Without the writer's turn, readers that keep coming keep the model's thread out.
TEST(ReadWriteLock, WaitingWriterGoesBeforeNewReadersButNestedReadsPass) {
  MReadWriteLock lock;
  // order hands out rising numbers as threads get the lock, so the writer must receive 1 and the
  // late reader 2.
  std::atomic<int> order{0}, writerAt{0}, lateReaderAt{0}, nestedIn{0};
  lock.readLock();
  std::thread writer([&] {
    lock.writeLock();
    writerAt = ++order;
    lock.writeUnlock();
  });
  USleep(30);  // the writer now waits for this thread's read lock
  std::thread lateReader([&] {
    lock.readLock();
    lateReaderAt = ++order;
    lock.readUnlock();
  });
  USleep(30);
  EXPECT_EQ(lateReaderAt.load(), 0) << "a new reader waits behind the waiting writer";
  lock.readLock();  // nested: must not wait
  nestedIn = 1;
  lock.readUnlock();
  EXPECT_EQ(nestedIn.load(), 1);
  EXPECT_EQ(writerAt.load(), 0);
  // Gives up this thread's last read lock, which lets the writer in first and the late reader
  // after it.
  lock.readUnlock();
  writer.join();
  lateReader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(lateReaderAt.load(), 2);
}

// Readers see the two halves of a pair always equal; writers change both under the lock.
TEST(ReadWriteLock, Stress) {
  MReadWriteLock lock;
  // Plain variables on purpose: the lock alone must keep readers from seeing one updated without
  // the other.
  long a = 0, b = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        lock.writeLock();
        a = a + 1;
        b = b + 1;
        lock.writeUnlock();
      }
    });
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        lock.readLock();
        // A mismatch is noted in a flag and checked once all threads have joined.
        if (a != b) torn = 1;
        lock.readUnlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  // Two writers with 300 rounds each; a smaller total would mean that writers overlapped and lost
  // an update.
  EXPECT_EQ(a, 600);
}

}  // namespace
