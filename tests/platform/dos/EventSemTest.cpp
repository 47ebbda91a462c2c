// Event semaphores: post counts, reset, query, timed waits, interrupts, bad handles.
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 50.9 ms counts as 50, so a lower bound checked with this is
// met only once that time has really passed.
long msSince(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Follows the count through its life: a repeated post answers ERROR_ALREADY_POSTED but is still
// counted, so three posts give 3.
TEST(EventSem, PostCountResetAndQuery) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  // Starts at a value the query cannot leave by accident, so the 0 below must have been written by
  // the call.
  ULONG n = 99;
  EXPECT_EQ(DosQueryEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosQueryEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 3u);
  // Waiting does not consume posts.
  EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosQueryEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(DosResetEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 3u);
  // Resetting twice is reported, yet the count is still stored: n goes from 3 to 0.
  EXPECT_EQ(DosResetEventSem(h, &n), ERROR_ALREADY_RESET);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DosResetEventSem(h, nullptr), ERROR_ALREADY_RESET);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);

  HEV posted = 0;
  // The last argument creates the semaphore already posted, which counts as one post.
  ASSERT_EQ(DosCreateEventSem(nullptr, &posted, 0, TRUE), NO_ERROR);
  EXPECT_EQ(DosQueryEventSem(posted, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(DosCloseEventSem(posted), NO_ERROR);
}

TEST(EventSem, TimeoutsZeroAndPositive) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  auto t0 = Clock::now();
  EXPECT_EQ(DosWaitEventSem(h, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  // A generous upper bound, so a busy machine does not fail the test; it only rules out a real
  // wait.
  EXPECT_LT(msSince(t0), 1000);
  t0 = Clock::now();
  EXPECT_EQ(DosWaitEventSem(h, 50), ERROR_TIMEOUT);
  EXPECT_GE(msSince(t0), 50);
  DosCloseEventSem(h);
}

TEST(EventSem, PostFromAnotherThreadEndsTheWait) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  // Covers both the endless and the timed wait. The 60 s are far longer than the 20 ms before the
  // post, so a pass means that the post ended the wait.
  for (ULONG timeout : {SEM_INDEFINITE_WAIT, ULONG(60000)}) {
    // Clears the post left by the previous round, which would otherwise end the next wait at once.
    // In the first round there is nothing to clear, so the result is ignored.
    DosResetEventSem(h, nullptr);
    std::thread poster([h] {
      DosSleep(20);
      DosPostEventSem(h);
    });
    EXPECT_EQ(DosWaitEventSem(h, timeout), NO_ERROR);
    poster.join();
  }
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, InterruptEndsTheWaitWithCode95) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  std::atomic<TID> waiter{0};
  // 9999 marks a result not yet stored, so it cannot be mistaken for the expected code.
  std::atomic<APIRET> rc{9999};
  std::thread t([&] {
    waiter = VornQueryThreadNumber();
    rc = DosWaitEventSem(h, SEM_INDEFINITE_WAIT);
  });
  while (waiter == 0) DosSleep(1);
  // Gives the thread time to enter the wait after publishing its number. An interrupt that came
  // earlier would still end that wait, as the second half shows.
  DosSleep(20);
  EXPECT_EQ(VornInterruptThread(waiter), NO_ERROR);
  t.join();
  EXPECT_EQ(rc.load(), ERROR_INTERRUPT);
  // An interrupt that comes before the wait ends the next wait; it is used up then.
  EXPECT_EQ(VornInterruptThread(VornQueryThreadNumber()), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(h, 1000), ERROR_INTERRUPT);
  // ERROR_TIMEOUT rather than ERROR_INTERRUPT proves that one interrupt ends one wait only.
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  EXPECT_EQ(VornInterruptThread(4000), ERROR_INVALID_THREADID);
  DosCloseEventSem(h);
}

TEST(EventSem, CloseWhileWaitedOnIsRefused) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  std::atomic<bool> started{false};
  std::atomic<APIRET> waitRc{9999};
  std::thread t([&] {
    started = true;
    waitRc = DosWaitEventSem(h, SEM_INDEFINITE_WAIT);
  });
  while (!started) DosSleep(1);
  // Makes it likely, not certain, that the thread is waiting by now; hence the two branches below,
  // each of which joins the thread.
  DosSleep(50);
  APIRET rc = DosCloseEventSem(h);
  if (rc == ERROR_SEM_BUSY) {
    // The usual case: the waiter is inside the wait.
    EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
    t.join();
    EXPECT_EQ(waitRc.load(), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  } else {
    // The waiter was slow to get there: it must find the handle closed, not hang.
    EXPECT_EQ(rc, NO_ERROR);
    t.join();
    EXPECT_EQ(waitRc.load(), ERROR_INVALID_HANDLE);
  }
}

TEST(EventSem, BadHandlesAndArguments) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCloseEventSem(h), NO_ERROR);
  ULONG n = 0;
  // A closed handle, a forged one and 0 are all refused, whatever the call.
  for (HEV bad : {h, HEV(0), HEV(0x12345678), h + 1}) {
    EXPECT_EQ(DosPostEventSem(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosResetEventSem(bad, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryEventSem(bad, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(bad, 10), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(bad), ERROR_INVALID_HANDLE);
  }
  // A new semaphore in the old slot has a different handle.
  HEV again = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &again, 0, FALSE), NO_ERROR);
  EXPECT_NE(again, h);
  EXPECT_EQ(DosPostEventSem(h), ERROR_INVALID_HANDLE);
  DosCloseEventSem(again);
  EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateEventSem("\\sem32\\x", &h, 0, FALSE), ERROR_NOT_SUPPORTED);
  // The handle is closed by now as well, so this also fixes the order of the checks: the null
  // pointer is reported before the bad handle.
  EXPECT_EQ(DosQueryEventSem(again, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
