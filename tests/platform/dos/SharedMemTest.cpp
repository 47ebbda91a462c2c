// Private memory, named shared memory across processes, giveable memory.
#include "ChildProcess.h"
#include "TestSupport.h"
#include "pm/dos.h"
#include "pm/vornenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using vorn::test::ChildProcess;
using vorn::test::mappingAt;

namespace {

constexpr ULONG kRW = PAG_READ | PAG_WRITE | PAG_COMMIT;

bool objectExists(const std::string& layerName) {
  std::string obj;
  if (vorn::env::shmObjectName(layerName, obj) != NO_ERROR) return false;
  struct stat st;
  return stat(("/dev/shm" + obj).c_str(), &st) == 0;
}

TEST(PrivateMem, AllocIsPageAlignedZeroedAndFreedOnceAtItsBase) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocMem(&p, 65536, kRW), NO_ERROR);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 65536; i += 997) EXPECT_EQ(b[i], 0);
  std::memset(p, 0xAB, 65536);
  ULONG cb = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(b + 5000, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 65536u - 4096u);  // from the page of the address to the end
  EXPECT_EQ(flags & PAG_BASE, 0u);
  EXPECT_NE(flags & PAG_COMMIT, 0u);
  // Not the base: refused and nothing freed.
  EXPECT_EQ(DosFreeMem(b + 4096), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(b[100], 0xAB);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosQueryMem(p, &cb, &flags), ERROR_INVALID_ADDRESS);

  struct Case {
    ULONG cb, flags;
  };
  for (Case c : {Case{0, kRW}, Case{100, PAG_COMMIT}, Case{100, 0}}) {
    PVOID q = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(DosAllocMem(&q, c.cb, c.flags), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(q, nullptr);
  }
  EXPECT_EQ(DosAllocMem(nullptr, 10, kRW), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeMem(nullptr), ERROR_INVALID_ADDRESS);
}

TEST(NamedSharedMem, BadNamesAreRefused) {
  struct Case {
    const char* name;
    APIRET rc;
  };
  const std::string longName = "\\sharemem\\" + std::string(101, 'A');
  const Case cases[] = {
      {"", ERROR_INVALID_NAME},
      {"\\sharemem\\", ERROR_INVALID_NAME},
      {"\\sharemem\\..", ERROR_INVALID_NAME},
      {"\\sharemem\\a/b", ERROR_INVALID_NAME},
      {"\\sharemem\\a\\b", ERROR_INVALID_NAME},
      {"\\sharemem\\a b", ERROR_INVALID_NAME},
      {"\\other\\abc", ERROR_INVALID_NAME},
      {longName.c_str(), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    PVOID p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, c.name, 4096, kRW), c.rc) << (c.name ? c.name : "(null)");
    EXPECT_EQ(DosGetNamedSharedMem(&p, c.name, kRW), c.rc) << (c.name ? c.name : "(null)");
    EXPECT_EQ(p, nullptr);
  }
  PVOID p = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&p, nullptr, kRW), ERROR_INVALID_NAME);  // (no name: giveable, for Alloc)
  EXPECT_EQ(DosGetNamedSharedMem(nullptr, "\\sharemem\\x", kRW), ERROR_INVALID_PARAMETER);
}

TEST(NamedSharedMem, CreateGetFreeInOneProcess) {
  PVOID p = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&p, "\\sharemem\\one", kRW), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosAllocSharedMem(&p, "\\sharemem\\one", 10000, kRW), NO_ERROR);
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 10000; i += 333) EXPECT_EQ(b[i], 0);
  b[0] = 42;
  PVOID again = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&again, "\\SHAREMEM\\ONE", 10000, kRW), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(DosGetNamedSharedMem(&again, "\\ShareMem\\One", kRW), NO_ERROR);  // names ignore case
  EXPECT_EQ(again, p);
  ULONG n = 0;
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);
  ULONG cb = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(p, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 12288u);
  ASSERT_EQ(VornQuerySharedMemSize(p, &cb), NO_ERROR);
  EXPECT_EQ(cb, 10000u);
  EXPECT_EQ(VornQuerySharedMemSize(b + 1, &cb), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(flags & (PAG_SHARED | PAG_BASE), ULONG(PAG_SHARED | PAG_BASE));
  EXPECT_TRUE(objectExists("ONE"));
  EXPECT_EQ(DosFreeMem(b + 8), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(again), NO_ERROR);
  EXPECT_EQ(b[0], 42);  // still mapped: one reference left
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(objectExists("ONE"));
  ASSERT_EQ(DosAllocSharedMem(&p, "\\sharemem\\one", 10000, kRW), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0);  // made anew, empty
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

TEST(NamedSharedMem, ObjectIsPrivateToTheUser) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, "\\sharemem\\mode", 4096, kRW), NO_ERROR);
  std::string obj;
  ASSERT_EQ(vorn::env::shmObjectName("MODE", obj), NO_ERROR);
  EXPECT_NE(obj.find("/vorn-" + std::to_string(geteuid()) + "-"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm" + obj).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  DosFreeMem(p);
}

struct InitRecord {
  int calls = 0;
};
void initBlock(PVOID base, ULONG cb, PVOID ctx) {
  static_cast<InitRecord*>(ctx)->calls++;
  // The creator fills it before anyone can see it.
  std::memset(base, 0x77, cb);
}

TEST(NamedSharedMem, InitRunsOnceBeforeTheBlockIsVisible) {
  InitRecord rec;
  PVOID p = nullptr;
  BOOL created = FALSE;
  ASSERT_EQ(VornGetOrAllocSharedMem(&p, "\\sharemem\\init", 8192, kRW, initBlock, &rec, &created), NO_ERROR);
  EXPECT_TRUE(created);
  EXPECT_EQ(rec.calls, 1);
  // Another process that gets it sees the finished bytes.
  ChildProcess reader("dos_helper", {"shm-read", "init"});
  EXPECT_EQ(reader.readLine(), "119");
  EXPECT_EQ(reader.wait(), 0);
  PVOID q = nullptr;
  ASSERT_EQ(VornGetOrAllocSharedMem(&q, "\\sharemem\\init", 8192, kRW, initBlock, &rec, &created), NO_ERROR);
  EXPECT_FALSE(created);
  EXPECT_EQ(rec.calls, 1);
  DosFreeMem(q);
  // Asking for more bytes than the block has is refused, in this process and in others.
  EXPECT_EQ(VornGetOrAllocSharedMem(&q, "\\sharemem\\init", 20000, kRW, initBlock, &rec, &created),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(q, nullptr);
  ChildProcess bigger("dos_helper", {"shm-write", "init", "20000", "1"});
  EXPECT_EQ(bigger.readLine(), "rc " + std::to_string(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bigger.wait(), 1);
  EXPECT_EQ(static_cast<unsigned char*>(p)[8191], 0x77);
  ULONG n = 0;
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);
  DosFreeMem(p);
}

TEST(NamedSharedMem, TwoProcessesShareItAndTheLastOneFreesIt) {
  ChildProcess writer("dos_helper", {"shm-write", "pair", "5000", "9"});
  ASSERT_EQ(writer.readLine(), "ready");
  PVOID p = nullptr;
  ASSERT_EQ(DosGetNamedSharedMem(&p, "\\sharemem\\pair", kRW), NO_ERROR);
  auto* b = static_cast<volatile unsigned char*>(p);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[4999], 9);
  ULONG n = 0;
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 2u);
  b[1] = 200;  // seen by the other process: a third reads what both left
  ChildProcess reader("dos_helper", {"shm-read", "pair"});
  EXPECT_EQ(reader.readLine(), "9");
  EXPECT_EQ(reader.wait(), 0);
  writer.closeInput();
  EXPECT_EQ(writer.readLine(), "freed");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(b[1], 200);  // still ours
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(objectExists("PAIR"));
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(objectExists("PAIR"));
  // After both left it is gone; the next one makes it anew, zero-filled.
  ChildProcess after("dos_helper", {"shm-read", "pair"});
  EXPECT_EQ(after.readLine(), "missing");
  EXPECT_EQ(after.wait(), 0);
  ASSERT_EQ(DosAllocSharedMem(&p, "\\sharemem\\pair", 5000, kRW), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0);
  EXPECT_EQ(static_cast<unsigned char*>(p)[1], 0);
  DosFreeMem(p);
}

TEST(NamedSharedMem, ADeadAttacherDoesNotKeepItAlive) {
  ChildProcess holder("dos_helper", {"shm-hold", "crash"});
  ASSERT_EQ(holder.readLine(), "ready");
  PVOID p = nullptr;
  ASSERT_EQ(DosGetNamedSharedMem(&p, "\\sharemem\\crash", kRW), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0x5A);
  ULONG n = 0;
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 2u);
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);  // the dead one is dropped
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(objectExists("CRASH"));

  // When every process that had it died, the block counts as gone.
  ChildProcess lone("dos_helper", {"shm-hold", "crash"});
  ASSERT_EQ(lone.readLine(), "ready");
  lone.kill(SIGKILL);
  EXPECT_EQ(lone.wait(), 128 + SIGKILL);
  // (Any process of the user that starts using shared memory may remove it from here on.)
  EXPECT_EQ(DosGetNamedSharedMem(&p, "\\sharemem\\crash", kRW), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(objectExists("CRASH"));
  ASSERT_EQ(DosAllocSharedMem(&p, "\\sharemem\\crash", 4096, kRW), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0);
  DosFreeMem(p);
}

TEST(NamedSharedMem, ProcessesComingAndGoingNeverSeeItHalfMade) {
  // Four processes make, get and free the same block over and over: each one that gets it
  // must find its maker's stamp, and at the end nothing is left.
  std::vector<std::unique_ptr<ChildProcess>> kids;
  for (int i = 0; i < 4; i++) kids.push_back(std::make_unique<ChildProcess>("dos_helper", std::vector<std::string>{"shm-churn", "churn", "300"}));
  for (auto& k : kids) EXPECT_EQ(k->readLine(60000), "ok");
  for (auto& k : kids) EXPECT_EQ(k->wait(), 0);
  EXPECT_FALSE(objectExists("CHURN"));
}

TEST(GiveableMem, GivenToAnotherProcessAndFreedByIt) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 100, OBJ_GIVEABLE | kRW), NO_ERROR);
  std::strcpy(static_cast<char*>(p), "hello");
  ULONGLONG token = 0;
  ASSERT_EQ(VornQuerySharedMemToken(p, &token), NO_ERROR);
  ULONG cb = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(p, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 4096u);

  // Not given yet: the other process may not map it.
  {
    ChildProcess early("dos_helper", {"give-read", std::to_string(token)});
    ASSERT_EQ(early.readLine(), "waiting");
    early.writeLine("go");
    EXPECT_EQ(early.readLine(), "rc " + std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(early.wait(), 0);
  }
  // Given, and freed here before the receiver maps it: the receiver still gets it, and
  // its free is the last.
  ChildProcess receiver("dos_helper", {"give-read", std::to_string(token)});
  ASSERT_EQ(receiver.readLine(), "waiting");
  ASSERT_EQ(DosGiveSharedMem(p, PID(receiver.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
  ASSERT_EQ(DosFreeMem(p), NO_ERROR);
  receiver.writeLine("go");
  EXPECT_EQ(receiver.readLine(), "hello 4096 100");  // pages, and the exact size
  EXPECT_EQ(receiver.readLine(), "freed");
  EXPECT_EQ(receiver.wait(), 0);
  // Gone now: nobody can map it any more.
  PVOID q = nullptr;
  EXPECT_EQ(DosGetGivenSharedMem(token, &q), ERROR_INVALID_PARAMETER);
}

TEST(GiveableMem, AReceiverThatDiesBeforeMappingDoesNotKeepIt) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 100, OBJ_GIVEABLE | kRW), NO_ERROR);
  ULONGLONG token = 0;
  ASSERT_EQ(VornQuerySharedMemToken(p, &token), NO_ERROR);
  ChildProcess receiver("dos_helper", {"give-read", std::to_string(token)});
  ASSERT_EQ(receiver.readLine(), "waiting");
  ASSERT_EQ(DosGiveSharedMem(p, PID(receiver.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
  ULONG n = 0;
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 2u);  // the pending receiver counts
  receiver.kill(SIGKILL);
  receiver.wait();
  ASSERT_EQ(VornQuerySharedMemAttach(p, &n), NO_ERROR);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  PVOID q = nullptr;
  EXPECT_EQ(DosGetGivenSharedMem(token, &q), ERROR_INVALID_PARAMETER);
}

// A small block freed by its maker is made again from the same object once no other process
// holds it: never while a receiver still reads it, and then zeroed with its new exact size.
TEST(GiveableMem, AFreedBlockServesAgainOnlyOnceNoOtherProcessHoldsIt) {
  PVOID a = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&a, nullptr, 100, OBJ_GIVEABLE | kRW), NO_ERROR);
  std::strcpy(static_cast<char*>(a), "first");
  ULONGLONG tokenA = 0;
  ASSERT_EQ(VornQuerySharedMemToken(a, &tokenA), NO_ERROR);
  ChildProcess holder("dos_helper", {"give-hold", std::to_string(tokenA)});
  ASSERT_EQ(holder.readLine(), "waiting");
  ASSERT_EQ(DosGiveSharedMem(a, PID(holder.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
  ASSERT_EQ(DosFreeMem(a), NO_ERROR);
  // Freed here: its token names nothing for this process, whatever the holder does.
  PVOID q = nullptr;
  EXPECT_EQ(DosGetGivenSharedMem(tokenA, &q), ERROR_INVALID_PARAMETER);
  holder.writeLine("go");
  ASSERT_EQ(holder.readLine(), "first 4096 100");
  // Blocks made while the holder maps it are other objects: what it reads stays.
  std::vector<PVOID> meanwhile;
  for (int i = 0; i < 3; ++i) {
    PVOID b = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&b, nullptr, 100, OBJ_GIVEABLE | kRW), NO_ERROR);
    std::strcpy(static_cast<char*>(b), "second");
    ULONGLONG t = 0;
    ASSERT_EQ(VornQuerySharedMemToken(b, &t), NO_ERROR);
    EXPECT_NE(t, tokenA);
    meanwhile.push_back(b);
  }
  holder.writeLine("again");
  EXPECT_EQ(holder.readLine(), "first");
  EXPECT_EQ(holder.readLine(), "freed");
  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
  for (PVOID b : meanwhile) EXPECT_EQ(DosFreeMem(b), NO_ERROR);
  // Now any of them may come back: zeroed, of the size asked for, and given afresh.
  for (ULONG size : {200u, 4096u, 1u}) {
    SCOPED_TRACE(size);
    PVOID c = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&c, nullptr, size, OBJ_GIVEABLE | kRW), NO_ERROR);
    const auto* bytes = static_cast<const unsigned char*>(c);
    size_t nonzero = 0;
    for (size_t i = 0; i < 4096; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    ULONG exact = 0;
    ASSERT_EQ(VornQuerySharedMemSize(c, &exact), NO_ERROR);
    EXPECT_EQ(exact, size);
    if (size > 1) std::strcpy(static_cast<char*>(c), "third");
    ULONGLONG tokenC = 0;
    ASSERT_EQ(VornQuerySharedMemToken(c, &tokenC), NO_ERROR);
    ChildProcess reader("dos_helper", {"give-read", std::to_string(tokenC)});
    ASSERT_EQ(reader.readLine(), "waiting");
    ASSERT_EQ(DosGiveSharedMem(c, PID(reader.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
    ASSERT_EQ(DosFreeMem(c), NO_ERROR);
    reader.writeLine("go");
    EXPECT_EQ(reader.readLine(), std::string(size > 1 ? "third" : "") + " 4096 " + std::to_string(size));
    EXPECT_EQ(reader.readLine(), "freed");
    EXPECT_EQ(reader.wait(), 0);
  }
}

// The same object given to one receiver again and again (its maker makes its blocks again
// from it): each time the receiver sees what it holds now, at its new size, and only while it
// is given.
TEST(GiveableMem, AReceiverGivenTheSameObjectAgainSeesItsNewContentsAndSize) {
  ChildProcess receiver("dos_helper", {"give-each"});
  ASSERT_EQ(receiver.readLine(), "waiting");
  struct Message {
    const char* text;
    ULONG size;
  } messages[] = {{"one", 100}, {"two", 3000}, {"three", 10}, {"four", 4096}};
  std::vector<ULONGLONG> tokens;
  for (const Message& m : messages) {
    SCOPED_TRACE(m.text);
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, nullptr, m.size, OBJ_GIVEABLE | kRW), NO_ERROR);
    std::strcpy(static_cast<char*>(p), m.text);
    ULONGLONG token = 0;
    ASSERT_EQ(VornQuerySharedMemToken(p, &token), NO_ERROR);
    tokens.push_back(token);
    ASSERT_EQ(DosGiveSharedMem(p, PID(receiver.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
    ASSERT_EQ(DosFreeMem(p), NO_ERROR);
    receiver.writeLine(std::to_string(token));
    EXPECT_EQ(receiver.readLine(), std::string(m.text) + " 4096 " + std::to_string(m.size));
    EXPECT_EQ(receiver.readLine(), "freed");
  }
  // Each block was made again from the one object the receiver had just left.
  for (ULONGLONG t : tokens) EXPECT_EQ(t, tokens.front());
  // Not given again: the receiver cannot map it, though it mapped it before.
  receiver.writeLine(std::to_string(tokens.back()));
  EXPECT_EQ(receiver.readLine(), "rc " + std::to_string(ERROR_ACCESS_DENIED));
  receiver.closeInput();
  EXPECT_EQ(receiver.wait(), 0);
}

size_t countOf(const void* p, size_t n, char c) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k += static_cast<const char*>(p)[i] == c;
  return k;
}

// A large block freed serves its maker's next block of as many pages, zeroed, but not while
// a process it was given to still maps it.
TEST(GiveableMem, ALargeFreedBlockServesAgainOnlyOnceNoOtherProcessHoldsIt) {
  constexpr ULONG kSize = 1 << 20;
  PVOID a = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&a, nullptr, kSize, OBJ_GIVEABLE | kRW), NO_ERROR);
  std::strcpy(static_cast<char*>(a), "first");
  const unsigned long long inodeA = mappingAt(a).inode;
  ULONGLONG tokenA = 0;
  ASSERT_EQ(VornQuerySharedMemToken(a, &tokenA), NO_ERROR);
  ChildProcess holder("dos_helper", {"give-hold", std::to_string(tokenA)});
  ASSERT_EQ(holder.readLine(), "waiting");
  ASSERT_EQ(DosGiveSharedMem(a, PID(holder.pid()), PAG_READ | PAG_WRITE), NO_ERROR);
  holder.writeLine("go");
  ASSERT_EQ(holder.readLine(), "first 1048576 1048576");
  ASSERT_EQ(DosFreeMem(a), NO_ERROR);
  PVOID b = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&b, nullptr, kSize, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_NE(mappingAt(b).inode, inodeA);
  std::strcpy(static_cast<char*>(b), "second");
  holder.writeLine("again");
  EXPECT_EQ(holder.readLine(), "first");
  EXPECT_EQ(holder.readLine(), "freed");
  EXPECT_EQ(holder.wait(), 0);
  // Its holder gone, the first serves the next block of as many pages, zeroed.
  PVOID c = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&c, nullptr, kSize - 1, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_EQ(mappingAt(c).inode, inodeA);
  EXPECT_EQ(countOf(c, kSize, 0), kSize);
  EXPECT_EQ(DosFreeMem(b), NO_ERROR);
  EXPECT_EQ(DosFreeMem(c), NO_ERROR);
}

// A large block handed to the system and let go again serves its maker's next block of as
// many pages, but only once no process maps it: one that still does goes on reading what it
// mapped.  Until then the maker's old address is no way to write into it.
TEST(KeptMem, ALargeBlockLetGoIsMadeAgainFromItsPagesOnlyOnceNoProcessMapsIt) {
  constexpr ULONG kSize = 1 << 20;
  PVOID a = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&a, nullptr, kSize, OBJ_GIVEABLE | kRW), NO_ERROR);
  std::memset(a, 'a', kSize);
  const unsigned long long inodeA = mappingAt(a).inode;
  ULONGLONG idA = 0;
  ASSERT_EQ(VornKeepSharedMem(a, &idA), NO_ERROR);
  EXPECT_TRUE(mappingAt(a).inaccessible());

  ChildProcess holder("dos_helper", {"kept-hold", std::to_string(idA)});
  ASSERT_EQ(holder.readLine(), "a 1048576 1048576");
  EXPECT_EQ(VornDropKeptSharedMem(idA), NO_ERROR);
  PVOID gone = nullptr;
  EXPECT_EQ(VornMapKeptSharedMem(idA, &gone), ERROR_INVALID_PARAMETER);
  PVOID b = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&b, nullptr, kSize, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_NE(mappingAt(b).inode, inodeA);
  EXPECT_EQ(countOf(b, kSize, 0), kSize);
  std::memset(b, 'b', kSize);
  holder.writeLine("again");
  EXPECT_EQ(holder.readLine(), "a 1048576 1048576");
  EXPECT_EQ(holder.readLine(), "freed");
  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);

  // Let go with nobody mapping it: the next block of as many pages is this one, zeroed and of
  // the size asked for, and the kept block is no more.
  const unsigned long long inodeB = mappingAt(b).inode;
  ULONGLONG idB = 0;
  ASSERT_EQ(VornKeepSharedMem(b, &idB), NO_ERROR);
  EXPECT_EQ(VornDropKeptSharedMem(idB), NO_ERROR);
  EXPECT_EQ(VornMapKeptSharedMem(idB, &gone), ERROR_INVALID_PARAMETER);
  PVOID c = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&c, nullptr, kSize - 100, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_EQ(mappingAt(c).inode, inodeB);
  EXPECT_EQ(mappingAt(c).perms.substr(0, 3), "rw-");
  EXPECT_EQ(countOf(c, kSize, 0), kSize);
  ULONG exact = 0;
  ASSERT_EQ(VornQuerySharedMemSize(c, &exact), NO_ERROR);
  EXPECT_EQ(exact, kSize - 100);
  // Made anew, it is kept and read like any block; once its reader has left it, it serves
  // again.
  std::memset(c, 'c', kSize - 100);
  const unsigned long long inodeC = mappingAt(c).inode;
  ULONGLONG idC = 0;
  ASSERT_EQ(VornKeepSharedMem(c, &idC), NO_ERROR);
  ChildProcess reader("dos_helper", {"kept-hold", std::to_string(idC)});
  ASSERT_EQ(reader.readLine(), "c 1048476 1048476");
  reader.writeLine("done");
  EXPECT_EQ(reader.readLine(), "c 1048476 1048476");
  EXPECT_EQ(reader.readLine(), "freed");
  EXPECT_EQ(VornDropKeptSharedMem(idC), NO_ERROR);
  PVOID d = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&d, nullptr, kSize, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_EQ(mappingAt(d).inode, inodeC);
  EXPECT_EQ(DosFreeMem(d), NO_ERROR);
  reader.closeInput();
  EXPECT_EQ(reader.wait(), 0);
}

TEST(GiveableMem, BadArguments) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocMem(&p, 4096, kRW), NO_ERROR);
  ULONGLONG token = 0;
  EXPECT_EQ(DosGiveSharedMem(p, PID(getppid()), PAG_READ), ERROR_INVALID_ADDRESS);  // not giveable
  EXPECT_EQ(VornQuerySharedMemToken(p, &token), ERROR_INVALID_ADDRESS);
  DosFreeMem(p);
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 100, OBJ_GIVEABLE | kRW), NO_ERROR);
  EXPECT_EQ(DosGiveSharedMem(p, 0x7FFFFFF0, PAG_READ), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosGiveSharedMem(p, PID(getppid()), 0), ERROR_INVALID_PARAMETER);
  PVOID q = nullptr;
  EXPECT_EQ(DosGetGivenSharedMem(0, &q), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosGetGivenSharedMem((ULONGLONG(getpid()) << 32) | 0xFFFFFF, &q), ERROR_INVALID_PARAMETER);
  // The creator's own token gives its own mapping.
  ASSERT_EQ(VornQuerySharedMemToken(p, &token), NO_ERROR);
  ASSERT_EQ(DosGetGivenSharedMem(token, &q), NO_ERROR);
  EXPECT_EQ(q, p);
  EXPECT_EQ(DosFreeMem(q), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

}  // namespace
