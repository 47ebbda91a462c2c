// Mutex semaphores (private and shared across processes, robust) and the robust mutex
// helper for caller memory.
#include "ChildProcess.h"
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

using vorn::test::ChildProcess;

namespace {

// Exercises mutex semaphores within one thread, between threads and against a second process, then
// the helper that places a robust mutex in shared memory. The second process is dos_helper, which
// receives a handle as hexadecimal text or the name of a block and prints a line when it reaches a
// step. Tests that kill it read that line first, so the kill lands while the mutex is held. The
// next lock then reports ERROR_SEM_OWNER_DIED but still grants ownership, and after one unlock the
// mutex behaves as before.
std::string hex(ULONG v) {
  // 0x, eight digits and the terminator take 11 bytes.
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

TEST(MutexSem, PrivateNestingOwnershipAndTimeout) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  ASSERT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);  // the owner may nest
  // 9999 is a start value that none of the checks expect, so a thread that stored nothing could
  // not pass.
  std::atomic<APIRET> other{9999}, otherRelease{9999};
  std::thread t([&] {
    otherRelease = DosReleaseMutexSem(h);
    other = DosRequestMutexSem(h, 30);
  });
  t.join();
  EXPECT_EQ(otherRelease.load(), ERROR_NOT_OWNER);
  EXPECT_EQ(other.load(), ERROR_TIMEOUT);
  // The refused close leaves the mutex intact: the two releases below still match the two requests
  // above.
  EXPECT_EQ(DosCloseMutexSem(h), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  std::thread t2([&] {
    other = DosRequestMutexSem(h, 1000);
    // Released before the thread ends; a thread that ended as owner would leave the mutex unusable
    // for the steps below.
    DosReleaseMutexSem(h);
  });
  t2.join();
  EXPECT_EQ(other.load(), NO_ERROR);
  // Opened again: it takes two closes.
  HMTX same = h;
  // With no name given, the handle already in same says which semaphore to open. That adds a
  // second open, so the request after the first close still succeeds.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &same), NO_ERROR);
  EXPECT_EQ(same, h);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  // h is in the list because the second close has just ended it; the others were never handed out.
  for (HMTX bad : {h, HMTX(0), HMTX(0x53FF0001), HMTX(0xDEADBEEF)}) {
    EXPECT_EQ(DosRequestMutexSem(bad, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(bad), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
}

TEST(MutexSem, ExclusionBetweenThreads) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, FALSE), NO_ERROR);
  long counter = 0;  // unguarded but for the mutex: a race here is a failure under TSan
  auto body = [&] {
    for (int i = 0; i < 2000; i++) {
      DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      counter++;
      DosReleaseMutexSem(h);
    }
  };
  std::thread a(body), b(body);
  a.join();
  b.join();
  // Two threads of 2000 rounds each make 4000; an update lost to overlapping increments would
  // leave less.
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, SharedHandleWorksInAnotherProcess) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, TRUE), NO_ERROR);  // created owned
  ChildProcess child("dos_helper", {"mutex-cycle", hex(h), "100"});
  // The child cannot finish while we own it.
  EXPECT_EQ(child.readLine(300), "");
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(child.readLine(), "done");
  // The child has ended by now, so the close below is the last one.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  // Closed by all: the handle is dead everywhere.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &h), ERROR_INVALID_HANDLE);
}

TEST(MutexSem, RecoveredAfterItsOwnerIsKilled) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem("\\sem32\\robust", &h, 0, FALSE), NO_ERROR);
  ChildProcess holder("dos_helper", {"mutex-hold", hex(h)});
  ASSERT_EQ(holder.readLine(), "owned");
  // The timeout shows that the other process really owns the mutex, so the result after the kill
  // comes from its death.
  EXPECT_EQ(DosRequestMutexSem(h, 50), ERROR_TIMEOUT);
  holder.kill(SIGKILL);
  // A child ended by a signal is reported as 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(DosRequestMutexSem(h, 5000), ERROR_SEM_OWNER_DIED);
  // The release succeeds, which shows that ERROR_SEM_OWNER_DIED came with ownership. A caller that
  // treats it as a failed request would keep the mutex locked.
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);  // an ordinary mutex again
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  // By name too, in this process.
  HMTX byName = 0;
  // The name was created in lower case, so names match without regard to case.
  EXPECT_EQ(DosOpenMutexSem("\\SEM32\\ROBUST", &byName), NO_ERROR);
  EXPECT_EQ(byName, h);
  EXPECT_EQ(DosCloseMutexSem(byName), NO_ERROR);
  HMTX dup = 0;
  EXPECT_EQ(DosCreateMutexSem("\\sem32\\robust", &dup, 0, FALSE), ERROR_DUPLICATE_NAME);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  // The creation and the open by name each had their close here. The killed holder closed nothing
  // itself, yet the name is free again.
  EXPECT_EQ(DosOpenMutexSem("\\sem32\\robust", &dup), ERROR_SEM_NOT_FOUND);
  // In turn: a slash, nothing after the prefix, no prefix at all, and a space.
  for (const char* bad : {"\\sem32\\a/b", "\\sem32\\", "robust", "\\sem32\\a b"})
    EXPECT_EQ(DosCreateMutexSem(bad, &dup, 0, FALSE), ERROR_INVALID_NAME) << bad;
}

// The feed table's way: a robust mutex inside a named block.
void initMutex(PVOID base, ULONG, PVOID) { VornSharedMutexInit(static_cast<pthread_mutex_t*>(base)); }

TEST(SharedMutexHelper, OwnerDeadIsReportedAndTheMutexWorksAgain) {
  PVOID p = nullptr;
  ASSERT_EQ(VornGetOrAllocSharedMem(&p, "\\sharemem\\rmtx", 4096, PAG_READ | PAG_WRITE, initMutex, nullptr, nullptr),
            NO_ERROR);
  auto* m = static_cast<pthread_mutex_t*>(p);
  ASSERT_EQ(VornSharedMutexLock(m, SEM_INDEFINITE_WAIT), NO_ERROR);
  // Even an indefinite wait has to return here, since the thread would otherwise wait for itself
  // for ever.
  EXPECT_EQ(VornSharedMutexLock(m, SEM_INDEFINITE_WAIT), ERROR_NOT_OWNER);  // not recursive
  EXPECT_EQ(VornSharedMutexUnlock(m), NO_ERROR);
  EXPECT_EQ(VornSharedMutexUnlock(m), ERROR_NOT_OWNER);

  // The helper gets the block's name rather than a handle, as this mutex is plain memory inside
  // the block.
  ChildProcess holder("dos_helper", {"robust-hold", "rmtx"});
  ASSERT_EQ(holder.readLine(), "locked");
  // A wait of 0 only tries the lock; 40 waits for a while first. Both end in the same timeout.
  EXPECT_EQ(VornSharedMutexLock(m, 0), ERROR_TIMEOUT);
  EXPECT_EQ(VornSharedMutexLock(m, 40), ERROR_TIMEOUT);
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(VornSharedMutexLock(m, 5000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(VornSharedMutexUnlock(m), NO_ERROR);
  EXPECT_EQ(VornSharedMutexLock(m, 0), NO_ERROR);
  EXPECT_EQ(VornSharedMutexUnlock(m), NO_ERROR);
  EXPECT_EQ(VornSharedMutexLock(nullptr, 0), ERROR_INVALID_PARAMETER);
  // m points into this block, so the block is freed only after the last use of the mutex.
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

}  // namespace
