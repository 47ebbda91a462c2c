// What the user's processes leave in shared memory: a process that ends normally takes its
// atom table and clipboard blocks with it; one that was killed leaves them, and the next
// process to start (of any prefix) removes them unless a live process still has a slot in
// the table.  A process id the system has given to a later process does not count.

#include "ChildProc.h"
#include "TestSupport.h"
#include "pm/vornenv.h"
#include "pm/win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string stem() { return "vorn-" + std::to_string(geteuid()) + "-"; }

// The shared-memory objects of a prefix.
std::vector<std::string> objectsOf(const std::string& prefix) {
  std::vector<std::string> out;
  std::string head = stem() + prefix;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, head.c_str(), head.size()) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Polls the condition until it holds or the time is up.
template <typename F>
bool waitUntil(F done, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string tableOf(const std::string& prefix) { return stem() + prefix + "~winatoms"; }

bool exists(const std::string& object) {
  struct stat st;
  return stat(("/dev/shm/" + object).c_str(), &st) == 0;
}

std::string uniquePrefix(const char* what) {
  static int n = 0;
  return std::string("lo") + std::to_string(getpid()) + what + std::to_string(n++) + "-";
}

// A process of the atom helper that looks a name up under the prefix and ends.
int runFind(const std::string& prefix) {
  wintest::Child c;
  if (!c.start({"vorn_test_atom_helper", "find", "Nothing"}, {"VORN_PREFIX=" + prefix})) return -1;
  c.line();
  return c.wait();
}

uint64_t ownStartTime() {
  FILE* f = fopen("/proc/self/stat", "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  for (int field = 0; p && field < 20; ++field) {
    p = strchr(p + 1, ' ');
  }
  return p ? strtoull(p + 1, nullptr, 10) : 0;
}

// Also one that wrote a large text over another: the first one's pages wait in the process
// for its next block, and the second is on the clipboard as the process ends.
TEST(AtomLeftovers, AProcessThatEndsNormallyLeavesNothing) {
  const struct {
    std::vector<std::string> argv;
    int writes;
  } cases[] = {{{"vorn_test_clip_helper", "write"}, 1},
               {{"vorn_test_clip_helper", "bigtext", "1048576"}, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.argv[1]);
    std::string prefix = uniquePrefix("n");
    wintest::Child c;
    ASSERT_TRUE(c.start(k.argv, {"VORN_PREFIX=" + prefix}));
    for (int i = 0; i < k.writes; ++i) {
      if (i > 0) c.tell("next");
      ASSERT_EQ(c.line(), "WROTE");
    }
    // While it runs: its table and the kept blocks of what it put on the clipboard.
    EXPECT_TRUE(exists(tableOf(prefix)));
    EXPECT_GT(objectsOf(prefix).size(), 1u);
    close(c.in);  // it ends
    c.in = -1;
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(objectsOf(prefix), std::vector<std::string>{});
  }
}

TEST(AtomLeftovers, AKilledProcessesBlocksGoWithTheNextStartUnlessItsIdIsStillItsOwn) {
  std::string killed = uniquePrefix("k");
  wintest::Child c;
  ASSERT_TRUE(c.start({"vorn_test_clip_helper", "write"}, {"VORN_PREFIX=" + killed}));
  ASSERT_EQ(c.line(), "WROTE");
  pid_t helper = c.pid;
  ASSERT_GT(objectsOf(killed).size(), 1u) << "its table and clipboard blocks";

  // Copies of its table whose slot names a live process once it is killed: this test
  // process, with the start time of the killed one (its id was reused) or with its own.
  int fd = shm_open(("/" + tableOf(killed)).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
  ASSERT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // The slot of the killed process: its id in the process table after the header and lock,
  // its start time in the table of start times that ends the block.
  const size_t procs = 8 + sizeof(pthread_mutex_t), starts = bytes.size() - 256 * 8;
  int slot = -1;
  for (int i = 1; i < 256 && slot < 0; ++i) {
    int32_t pid;
    memcpy(&pid, &bytes[procs + 4 * i], 4);
    if (pid == helper) slot = i;
  }
  ASSERT_GT(slot, 0);
  uint64_t helperStart;
  memcpy(&helperStart, &bytes[starts + 8 * slot], 8);
  ASSERT_NE(helperStart, 0u);
  ASSERT_NE(helperStart, ownStartTime());
  c.kill(SIGKILL);

  struct Copy {
    const char* what;
    uint64_t start;
    bool kept;
  };
  const Copy copies[] = {
      {"a live process with the id and another start time (the id was reused)", helperStart, false},
      {"a live process with the id and its start time", ownStartTime(), true},
  };
  std::vector<std::string> copyPrefixes;
  for (const Copy& k : copies) {
    std::string prefix = uniquePrefix("c");
    copyPrefixes.push_back(prefix);
    std::vector<unsigned char> b = bytes;
    int32_t me = getpid();
    memcpy(&b[procs + 4 * slot], &me, 4);
    memcpy(&b[starts + 8 * slot], &k.start, 8);
    int out = shm_open(("/" + tableOf(prefix)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(pwrite(out, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    close(out);
  }

  // Any later start sweeps: here a process of a prefix of its own that ends normally.  (A
  // process of a parallel test starting meanwhile may be the one that does it, and may still
  // be at it when this one ends.)
  std::string next = uniquePrefix("s");
  EXPECT_EQ(runFind(next), 0);
  EXPECT_TRUE(waitUntil([&] { return objectsOf(killed).empty(); }, 10000))
      << "table and clipboard blocks of the killed process removed";
  EXPECT_EQ(objectsOf(next), std::vector<std::string>{});
  for (size_t i = 0; i < copyPrefixes.size(); ++i) {
    SCOPED_TRACE(copies[i].what);
    EXPECT_EQ(exists(tableOf(copyPrefixes[i])), copies[i].kept);
    shm_unlink(("/" + tableOf(copyPrefixes[i])).c_str());
  }
}

TEST(AtomLeftovers, ALaterProcessOfTheSamePrefixStartsAFreshTable) {
  // As a test process given the id of a killed one gets its prefix.
  std::string prefix = uniquePrefix("p");
  wintest::Child c;
  ASSERT_TRUE(c.start({"vorn_test_atom_helper", "add", "Left Behind"}, {"VORN_PREFIX=" + prefix}));
  ASSERT_NE(c.line(), "");
  c.kill(SIGKILL);
  wintest::Child d;
  ASSERT_TRUE(d.start({"vorn_test_atom_helper", "find", "Left Behind"}, {"VORN_PREFIX=" + prefix}));
  EXPECT_EQ(d.line(), "0") << "the ended session's atoms are not in the new table";
  EXPECT_EQ(d.wait(), 0);
  EXPECT_TRUE(waitUntil([&] { return objectsOf(prefix).empty(); }, 10000));
}

TEST(AtomLeftovers, AKilledProcessesSocketGoesWhenTheNextProcessStartsListening) {
  std::string dir;
  ASSERT_EQ(vorn::env::runtimeDir(dir), 0u);
  std::string killed = uniquePrefix("w");
  wintest::Child c;
  ASSERT_TRUE(c.start({"vorn_test_atom_helper", "hwnd", "-"}, {"VORN_PREFIX=" + killed}));
  ASSERT_NE(c.line(), "");
  std::string socket = dir + "/" + killed + "win." + std::to_string(c.pid);
  struct stat st;
  ASSERT_EQ(stat(socket.c_str(), &st), 0) << socket;
  c.kill(SIGKILL);  // it leaves its socket (which a parallel test's process may remove)
  // A process with a window of its own (under a prefix of its own) that ends normally.
  std::string next = uniquePrefix("v");
  wintest::Child d;
  ASSERT_TRUE(d.start({"vorn_test_clip_helper", "hwnd"}, {"VORN_PREFIX=" + next}));
  ASSERT_NE(d.line(), "");
  std::string own = dir + "/" + next + "win." + std::to_string(d.pid);
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "removed before the next one listens";
  EXPECT_EQ(stat(own.c_str(), &st), 0);
  d.tell();
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(stat(own.c_str(), &st), 0) << "a process that ends normally takes its socket";
}

TEST(AtomLeftovers, AForkedChildEndingLeavesTheParentsTableInPlace) {
  HATOMTBL t = WinQuerySystemAtomTable();
  ASSERT_NE(t, 0u);
  ATOM a = WinAddAtom(t, "Kept By The Parent");
  ASSERT_NE(a, 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(0);  // runs the exit handlers it inherited
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Another process of the prefix still shares this process's table.
  wintest::Child c;
  ASSERT_TRUE(c.start({"vorn_test_atom_helper", "find", "Kept By The Parent"}));
  EXPECT_EQ(c.line(), std::to_string(a));
  EXPECT_EQ(c.wait(), 0);
  WinDeleteAtom(t, a);
}

}  // namespace
