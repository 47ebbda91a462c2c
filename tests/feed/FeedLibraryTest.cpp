// The feed library between processes: the shared block's bytes, values seen across
// processes, the change time, the full table, the block's lifetime (also after a crash)
// and a library that could not get a table.  The library is loaded only in helper
// processes and, for one test, with dlopen, never by this test program itself.

#include "FeedRaw.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <dlfcn.h>
#include <memory>
#include <pm/dos.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace feedtest;

namespace {

// Longer than a hundredth of a second, so that a new stamp differs from the last one.
void passHundredth() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

std::string timeOf(Helper& h) { return h.ask("time"); }

}  // namespace

TEST(FeedLibrary, BlockLayoutAsAnotherProgramSeesIt) {
  ASSERT_FALSE(readRaw().present) << "no table before any process attached";
  Helper a;
  ASSERT_TRUE(a.ready());
  RawTable fresh = readRaw();
  ASSERT_TRUE(fresh.present);
  EXPECT_EQ(fresh.mode, 0600);
  EXPECT_GE(fresh.size, static_cast<off_t>(kRawBlockSize));
  EXPECT_EQ(fresh.count(), 0);
  EXPECT_EQ(fresh.attachCount(), 1);
  EXPECT_NE(fresh.mutexWord(), 0u);
  // The creation time is stamped: a plausible month, day and year.
  std::vector<unsigned char> t = fresh.time();
  EXPECT_GE(t[4], 1);
  EXPECT_LE(t[4], 31);
  EXPECT_GE(t[5], 1);
  EXPECT_LE(t[5], 12);
  EXPECT_GE(t[6] | (t[7] << 8), 2000);
  // The entries of a new block are zero-filled.
  for (size_t i = 24; i < kRawBlockSize; ++i) ASSERT_EQ(fresh.bytes[i], 0) << i;

  ASSERT_EQ(a.ask("set B k 1.5"), "1");
  ASSERT_EQ(a.ask("set C k -2"), "1");
  ASSERT_EQ(a.ask("set A k 3"), "1");
  const std::string k28(28, 'Q');
  ASSERT_EQ(a.ask("set " + k28 + " " + k28 + "xyz 4"), "1");

  RawTable t1 = readRaw();
  ASSERT_TRUE(t1.present);
  EXPECT_EQ(t1.count(), 4);
  EXPECT_EQ(t1.key1s(), (std::vector<std::string>{k28, "C", "B", "A"}));
  EXPECT_EQ(t1.entry(1).value, -2);
  EXPECT_EQ(t1.entry(1).key2, "k");
  EXPECT_EQ(t1.entry(3).value, 3);
  // Value as IEEE little-endian double at offset 0 of entry 2 (at byte 24 + 128).
  const unsigned char onePointFive[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(std::memcmp(&t1.bytes[24 + 128], onePointFive, 8), 0);
  // Key fields are zero-filled after the key; a 28-character key has no terminator and the
  // next field follows at once.
  EXPECT_EQ(t1.bytes[24 + 128 + 8], 'B');
  for (size_t i = 24 + 128 + 9; i < 24 + 128 + 36; ++i) EXPECT_EQ(t1.bytes[i], 0) << i;
  EXPECT_EQ(std::memcmp(&t1.bytes[24 + 8], k28.data(), 28), 0);
  EXPECT_EQ(std::memcmp(&t1.bytes[24 + 36], k28.data(), 28), 0);
  // Unused entries stay zero.
  for (size_t i = 24 + 4 * 64; i < kRawBlockSize; ++i) ASSERT_EQ(t1.bytes[i], 0) << i;
  // The time in the header is the time that getRTFTime reports.
  std::string reported = timeOf(a);
  char hex[40];
  std::string fromBytes = "0";
  for (unsigned char c : t1.time()) {
    std::snprintf(hex, sizeof hex, " %02x", c);
    fromBytes += hex;
  }
  EXPECT_EQ(reported, fromBytes);

  // Same key1: key2 decides, and a key that is a prefix of another sorts after it.
  ASSERT_EQ(a.ask("set a KK 5"), "1");
  ASSERT_EQ(a.ask("set a KKK 6"), "1");
  RawTable t2 = readRaw();
  ASSERT_EQ(t2.count(), 6);
  EXPECT_EQ(t2.entry(3).key2, "KKK");
  EXPECT_EQ(t2.entry(4).key2, "KK");
  EXPECT_EQ(t2.entry(5).key2, "k");
  EXPECT_EQ(t2.entry(5).key1, "A");
  EXPECT_EQ(t2.entry(5).value, 3);
}

TEST(FeedLibrary, ProcessesShareValuesAndTheFirstSpelling) {
  Helper a;
  ASSERT_TRUE(a.ready());
  ASSERT_EQ(a.ask("set bid stone 35"), "1");
  const std::string long1 = std::string(28, 'p') + "AA";
  const std::string long2 = std::string(28, 'P') + "ZZ";
  ASSERT_EQ(a.ask("set " + long1 + " k 1"), "1");

  Helper b;
  ASSERT_TRUE(b.ready());
  EXPECT_EQ(b.ask("get BID STONE"), "1 35");
  EXPECT_EQ(b.ask("set BID STONE 36.25"), "1");
  EXPECT_EQ(b.ask("set " + long2 + " K 2"), "1");
  EXPECT_EQ(a.ask("get bid stone"), "1 36.25");
  EXPECT_EQ(a.ask("get " + long1 + " k"), "1 2");
  EXPECT_EQ(b.ask("get ~ ~"), "0");
  EXPECT_EQ(b.ask("version"), "1");

  RawTable raw = readRaw();
  ASSERT_TRUE(raw.present);
  EXPECT_EQ(raw.count(), 2);
  EXPECT_EQ(raw.attachCount(), 2);
  // One entry each, with the spelling of the first insertion.
  EXPECT_EQ(raw.entry(0).key1, std::string(28, 'p'));
  EXPECT_EQ(raw.entry(0).key2, "k");
  EXPECT_EQ(raw.entry(1).key1, "bid");
  EXPECT_EQ(raw.entry(1).key2, "stone");
}

TEST(FeedLibrary, ChangeTimeFollowsRealChangesOnly) {
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(a.ask("set A B 1"), "1");
  std::string t1 = timeOf(b);
  ASSERT_EQ(t1.substr(0, 2), "0 ");

  passHundredth();
  EXPECT_EQ(b.ask("set a b 1"), "1");  // equal: success, no change
  EXPECT_EQ(timeOf(a), t1);
  EXPECT_EQ(a.ask("get A B"), "1 1");

  EXPECT_EQ(b.ask("set a b nan"), "1");  // a NaN always changes
  std::string t2 = timeOf(a);
  EXPECT_NE(t2, t1);
  passHundredth();
  EXPECT_EQ(a.ask("set A B nan"), "1");
  std::string t3 = timeOf(b);
  EXPECT_NE(t3, t2);
  EXPECT_EQ(b.ask("get A B").substr(0, 2), "1 ");
  EXPECT_TRUE(std::isnan(std::strtod(b.ask("get A B").substr(2).c_str(), nullptr)));

  passHundredth();
  EXPECT_EQ(a.ask("set A C 0"), "1");  // a new pair stamps it too
  EXPECT_NE(timeOf(b), t3);
}

TEST(FeedLibrary, FullTableRefusesNewPairsAndStillUpdates) {
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(a.ask("fill 2500 K"), "2500");
  std::string full = timeOf(b);
  passHundredth();
  EXPECT_EQ(b.ask("set new pair 1"), "0");
  EXPECT_EQ(b.ask("get new pair"), "0");
  EXPECT_EQ(timeOf(a), full);
  EXPECT_EQ(readRaw().count(), 2500);

  EXPECT_EQ(b.ask("set k1234 X 0.5"), "1");
  EXPECT_NE(timeOf(a), full);
  EXPECT_EQ(a.ask("get K1234 x"), "1 0.5");
  EXPECT_EQ(a.ask("get K2499 x"), "1 2499");
  EXPECT_EQ(readRaw().count(), 2500);
}

TEST(FeedLibrary, BlockEndsWithTheLastDetach) {
  {
    Helper a;
    ASSERT_TRUE(a.ready());
    ASSERT_EQ(a.ask("set A B 7"), "1");
    {
      Helper b;
      ASSERT_TRUE(b.ready());
      EXPECT_EQ(readRaw().attachCount(), 2);
      ASSERT_EQ(a.ask("quit"), "");
      EXPECT_EQ(a.wait(), 0);
      // The values outlive the process that wrote them while another one is attached.
      EXPECT_EQ(b.ask("get A B"), "1 7");
      RawTable raw = readRaw();
      EXPECT_EQ(raw.attachCount(), 1);
      EXPECT_EQ(raw.count(), 1);
      ASSERT_EQ(b.ask("quit"), "");
      EXPECT_EQ(b.wait(), 0);
    }
  }
  EXPECT_FALSE(readRaw().present) << "the object is removed with the last detach";
  Helper c;
  ASSERT_TRUE(c.ready());
  EXPECT_EQ(c.ask("get A B"), "0");
  RawTable raw = readRaw();
  EXPECT_EQ(raw.count(), 0);
  EXPECT_EQ(raw.attachCount(), 1);
}

TEST(FeedLibrary, KilledProcessDoesNotKeepTheTableAlive) {
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(a.ask("set A B 7"), "1");
  a.kill(SIGKILL);
  EXPECT_EQ(a.wait(), 128 + SIGKILL);
  EXPECT_EQ(b.ask("get A B"), "1 7");
  {
    // The next attacher takes the dead process out of the count.
    Helper c;
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(readRaw().attachCount(), 2);
    ASSERT_EQ(c.ask("quit"), "");
    EXPECT_EQ(c.wait(), 0);
  }
  EXPECT_EQ(readRaw().attachCount(), 1);
  ASSERT_EQ(b.ask("quit"), "");
  EXPECT_EQ(b.wait(), 0);
  EXPECT_FALSE(readRaw().present);

  Helper d;
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.ask("get A B"), "0");
  EXPECT_EQ(readRaw().count(), 0);

  // A crash of the only remaining process: the next attach starts afresh.
  d.kill(SIGKILL);
  EXPECT_EQ(d.wait(), 128 + SIGKILL);
  Helper e;
  ASSERT_TRUE(e.ready());
  EXPECT_EQ(e.ask("get A B"), "0");
  EXPECT_EQ(readRaw().attachCount(), 1);
}

TEST(FeedLibrary, InsertCutShortByADyingHolderIsRepaired) {
  Helper a;
  ASSERT_TRUE(a.ready());
  for (const char* k : {"E", "D", "B", "A"}) ASSERT_EQ(a.ask(std::string("set ") + k + " k 1"), "1");
  RawTable before = readRaw();
  ASSERT_TRUE(before.present);
  // The header's mutex word tells where the mutex lies in the block.
  const uint32_t mutexOffset = before.mutexWord();
  ASSERT_GE(mutexOffset, kRawBlockSize);

  // A process takes the mutex, starts inserting C (moves A and B up one slot) and dies.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PVOID base = nullptr;
    if (DosGetNamedSharedMem(&base, "\\sharemem\\vornfeed", PAG_READ | PAG_WRITE) != NO_ERROR)
      _exit(2);
    unsigned char* b = static_cast<unsigned char*>(base);
    auto* m = reinterpret_cast<pthread_mutex_t*>(b + mutexOffset);
    if (VornSharedMutexLock(m, SEM_INDEFINITE_WAIT) != NO_ERROR) _exit(3);
    std::memcpy(b + 24 + 4 * 64, b + 24 + 3 * 64, 64);
    std::memcpy(b + 24 + 3 * 64, b + 24 + 2 * 64, 64);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The next user of the table finds it as it was before the insert began.
  EXPECT_EQ(a.ask("get A k"), "1 1");
  RawTable repaired = readRaw();
  EXPECT_EQ(repaired.key1s(), (std::vector<std::string>{"E", "D", "B", "A"}));
  EXPECT_EQ(repaired.entry(4).key1, "");
  ASSERT_EQ(a.ask("set C k 2"), "1");
  EXPECT_EQ(readRaw().key1s(), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
  a.ask("quit");
  EXPECT_EQ(a.wait(), 0);
}

TEST(FeedLibrary, ManyProcessesAttachAtOnce) {
  // Started together, so that several of them find no table and race to make it: exactly
  // one makes it, and nobody works on a half-made block or without its mutex.
  constexpr int kProcesses = 8;
  std::vector<std::unique_ptr<Child>> children;
  // Each writes at once, so that a table made (or initialised) over again loses pairs.
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<Child>(vorn::test::binPath("feedhelper"),
                                               std::vector<std::string>{"--set", "S" + std::to_string(i)}));
  }
  for (auto& c : children) ASSERT_EQ(c->readLine(), "ready");
  for (int i = 0; i < kProcesses; ++i)
    ASSERT_TRUE(children[i]->send("fill 200 P" + std::to_string(i) + "-"));
  for (auto& c : children) EXPECT_EQ(c->readLine(), "200");
  RawTable raw = readRaw();
  ASSERT_TRUE(raw.present);
  EXPECT_EQ(raw.count(), kProcesses * 201);
  EXPECT_EQ(raw.attachCount(), kProcesses);
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(children[0]->ask("get s" + std::to_string(i) + " x"), "1 1");
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(children[i]->ask("get p" + std::to_string((i + 1) % kProcesses) + "-199 x"),
              "1 199");
  }
  for (auto& c : children) {
    c->ask("quit");
    EXPECT_EQ(c->wait(), 0);
  }
  EXPECT_FALSE(readRaw().present);
}

TEST(FeedLibrary, ThreadsOfOneProcessContend) {
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  // Each process runs threads that insert and read back their own pairs at the same time.
  // Keys of capitals and digits only, so that byte order and the table's order agree.
  ASSERT_TRUE(a.send("threads 4 150 A"));
  ASSERT_TRUE(b.send("threads 4 150 B"));
  std::string ra = a.readLine(), rb = b.readLine();
  EXPECT_EQ(ra, "0");
  EXPECT_EQ(rb, "0");
  // A clean end: under a sanitizer a race or leak found in a helper fails its exit code.
  a.ask("quit");
  EXPECT_EQ(a.wait(), 0);
  RawTable raw = readRaw();
  ASSERT_TRUE(raw.present);
  EXPECT_EQ(raw.count(), 2 * 4 * 150);
  // Still strictly descending.
  for (int i = 1; i < raw.count(); ++i) {
    RawEntry p = raw.entry(i - 1), q = raw.entry(i);
    ASSERT_TRUE(p.key1 > q.key1 || (p.key1 == q.key1 && p.key2 > q.key2)) << i;
  }
  b.ask("quit");
  EXPECT_EQ(b.wait(), 0);
}

TEST(FeedLibrary, EndingWhileOtherThreadsCallTheLibraryIsClean) {
  Helper holder;
  ASSERT_TRUE(holder.ready());
  for (int round = 0; round < 3; ++round) {
    Helper busy;
    ASSERT_TRUE(busy.ready());
    ASSERT_TRUE(busy.send("exitbusy 4"));
    EXPECT_EQ(busy.readAll(), "") << round;
    EXPECT_EQ(busy.wait(), 0) << round;
  }
  // The busy processes detached properly: only the holder is counted.
  EXPECT_EQ(holder.ask("get busy0 x").substr(0, 2), "1 ");
  EXPECT_EQ(readRaw().attachCount(), 1);
}

namespace {

// The table's object mapped as raw bytes: the platform layer's 4096-byte header page, then
// the table, then the table's mutex.
constexpr size_t kHeaderPage = 4096;
constexpr size_t kHeaderLockAt = 24;
constexpr size_t kTableMutexAt = kHeaderPage + kRawBlockSize;
// Far above any thread id the kernel gives (pid_max is at most 2^22).
constexpr int kNoSuchThread = 0x3FFFFFF0;

struct RawObject {
  unsigned char* base = nullptr;
  size_t size = 0;
  explicit RawObject(const std::string& name) {
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        base = static_cast<unsigned char*>(p);
        size = static_cast<size_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~RawObject() {
    if (base != nullptr) munmap(base, size);
  }
  // Marks the mutex at the offset as held by a thread that does not exist: glibc keeps the
  // holder's thread id in the lock word and in the owner word.
  void holdByNoThread(size_t at) {
    int id = kNoSuchThread;
    std::memcpy(base + at, &id, 4);
    std::memcpy(base + at + 8, &id, 4);
  }
};

bool objectExists() {
  int fd = shm_open(tableObjectName().c_str(), O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

// A table whose mutex, or whose header lock, is held by a thread that does not exist (an
// object another program damaged): a program loading the library waited for it forever,
// before its main.  The waits at load are bounded and the table is then not available; once
// the damaged object's last user has gone, the next load makes a sound table.
TEST(FeedLibrary, ALockNoLiveThreadHoldsDoesNotHangTheLoad) {
  for (size_t lockAt : {kTableMutexAt, kHeaderLockAt}) {
    SCOPED_TRACE(lockAt == kHeaderLockAt ? "header lock" : "table mutex");
    auto holder = std::make_unique<Helper>();
    ASSERT_TRUE(holder->ready());
    ASSERT_EQ(holder->ask("set A B 7"), "1");
    {
      RawObject raw(tableObjectName());
      ASSERT_NE(raw.base, nullptr);
      raw.holdByNoThread(lockAt);
    }
    Helper late;
    ASSERT_TRUE(late.ready());
    EXPECT_EQ(late.ask("get A B"), "0");
    EXPECT_EQ(late.ask("set A B 1"), "0");
    EXPECT_EQ(late.ask("quit"), "");
    EXPECT_EQ(late.wait(), 0);
    // The holder would wait for the lock as well: it goes the hard way.
    holder->kill(SIGKILL);
    EXPECT_EQ(holder->wait(), 128 + SIGKILL);
    holder.reset();
    Helper next;
    ASSERT_TRUE(next.ready());
    EXPECT_EQ(next.ask("get A B"), "0");
    EXPECT_EQ(next.ask("set A B 2"), "1");
    EXPECT_EQ(next.ask("get A B"), "1 2");
    EXPECT_EQ(next.ask("quit"), "");
    EXPECT_EQ(next.wait(), 0);
    EXPECT_FALSE(objectExists());
  }
}

// An object of the table's name that is not one of ours (wrong magic, or a size that
// disagrees with its header) kept the table unavailable until the user removed it by hand.
// It is replaced when it is the user's own and no process has it mapped; another user's
// object is left alone.
TEST(FeedLibrary, AForeignObjectOfTheNameIsReplacedWhenItIsTheUsersOwn) {
  struct Case {
    const char* name;
    size_t size;
    bool sound;       // a valid header of that size
    bool otherOwner;
  } cases[] = {
      {"zero bytes, no magic", kHeaderPage + 163840, false, false},
      {"header size disagrees", kHeaderPage + 8192, true, false},
      {"too small for a header", 100, false, false},
      {"another user's", kHeaderPage + 163840, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = tableObjectName();
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
    if (c.sound) {
      // "VSHM", version 1, a data size other than what the object holds.
      unsigned char h[16] = {'V', 'S', 'H', 'M', 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
      ASSERT_EQ(pwrite(fd, h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    }
    if (c.otherOwner && geteuid() == 0) {
      ASSERT_EQ(fchown(fd, 12345, 12345), 0);
    }
    close(fd);
    bool foreign = c.otherOwner && geteuid() == 0;
    Helper h;
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.ask("set A B 3"), foreign ? "0" : "1");
    EXPECT_EQ(h.ask("get A B"), foreign ? "0" : "1 3");
    EXPECT_EQ(h.ask("quit"), "");
    EXPECT_EQ(h.wait(), 0);
    EXPECT_EQ(objectExists(), foreign) << "only another user's object stays";
    shm_unlink(name.c_str());
  }
}

TEST(FeedLibrary, NoTableWhenTheBlockCannotBeHad) {
  // A prefix the platform layer refuses: no per-user object can be named, so the block can
  // be neither found nor made.  The library stays loaded and reports absence.
  Helper h({"VORN_PREFIX=bad/prefix"});
  ASSERT_TRUE(h.ready());
  EXPECT_EQ(h.ask("set A B 1"), "0");
  EXPECT_EQ(h.ask("get A B"), "0");
  EXPECT_EQ(h.ask("time"), "1 ab ab ab ab ab ab ab ab ab ab ab ab");
  EXPECT_EQ(h.ask("version"), "1");
  EXPECT_EQ(h.ask("quit"), "");
  EXPECT_EQ(h.wait(), 0);
}

TEST(FeedLibrary, LoadAndUnloadAttachAndDetach) {
  const std::string path = std::string(VORN_TEST_BINARY_DIR) + "/lib/libvornfeed.so";
  using SetFn = int (*)(const char*, const char*, double);
  using GetFn = int (*)(const char*, const char*, double*);
  for (int round = 0; round < 2; ++round) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto set = reinterpret_cast<SetFn>(dlsym(lib, "setRTFValue"));
    auto get = reinterpret_cast<GetFn>(dlsym(lib, "getRTFValue"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    // Only the four functions are visible.
    EXPECT_NE(dlsym(lib, "getRTFTime"), nullptr);
    EXPECT_NE(dlsym(lib, "RTFVersion"), nullptr);
    EXPECT_EQ(dlsym(lib, "findRTFValue"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN8vornfeed9MStrCmpCIEPKcS1_i"), nullptr);
    double v = -1;
    EXPECT_EQ(get("A", "B", &v), 0) << "round " << round << ": a fresh table each time";
    EXPECT_EQ(v, -1);
    EXPECT_EQ(set("A", "B", 2), 1);
    EXPECT_EQ(get("a", "b", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(readRaw().attachCount(), 1);
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_FALSE(readRaw().present);
  }
}

TEST(FeedLibrary, ExportsOnlyTheFourFunctions) {
  const std::string path = std::string(VORN_TEST_BINARY_DIR) + "/lib/libvornfeed.so";
  std::string cmd = "nm -D --defined-only '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t sp = l.rfind(' ');
    if (sp != std::string::npos) names.insert(l.substr(sp + 1));
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"getRTFValue", "setRTFValue", "getRTFTime", "RTFVersion"}));
}
