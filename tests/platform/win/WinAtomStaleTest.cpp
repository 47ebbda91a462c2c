// The shared atom table left behind under its name by a killed process (a block of another
// layout or version, or one whose creator died before setting it up) is replaced: processes
// started after it get a working table, all of them the same one, and nothing is printed.

#include "TestSupport.h"
#include "pm/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string blockName(const std::string& prefix) {
  return "/vorn-" + std::to_string(geteuid()) + "-" + prefix + "~winatoms";
}

// The size of a block of this build: the one of this test process.
off_t ourBlockSize() {
  if (!WinQuerySystemAtomTable()) return -1;
  const char* prefix = getenv("VORN_PREFIX");
  int fd = shm_open(blockName(prefix ? prefix : "").c_str(), O_RDONLY, 0600);
  if (fd < 0) return -1;
  struct stat sb;
  off_t size = fstat(fd, &sb) == 0 ? sb.st_size : -1;
  close(fd);
  return size;
}

struct Helper {
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* in = nullptr;
  std::string errFile;
};

// "add NAME" under the given prefix; stderr goes to a file of its own.
Helper startAdd(const std::string& prefix, const std::string& name, int n) {
  signal(SIGPIPE, SIG_IGN);
  Helper h;
  h.errFile = vorn::test::tempDir() + "/stale-err-" + prefix + std::to_string(n);
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return h;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, h.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&fa, toChild[1]);
  posix_spawn_file_actions_addclose(&fa, fromChild[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "VORN_PREFIX=", 12) != 0) env.emplace_back(*e);
  env.push_back("VORN_PREFIX=" + prefix);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = vorn::test::binPath("vorn_test_atom_helper");
  std::string verb = "add";
  std::string arg = name;
  char* argv[] = {exe.data(), verb.data(), arg.data(), nullptr};
  int rc = posix_spawn(&h.pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    h.pid = -1;
    close(toChild[1]);
    close(fromChild[0]);
    return h;
  }
  h.out = fdopen(fromChild[0], "r");
  h.in = fdopen(toChild[1], "w");
  return h;
}

std::string readAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// What a killed process can leave under the name.
struct Leftover {
  const char* what;
  off_t sizeDelta;  // from the size of our block; a size of 0 stays 0
  bool zeroSize;
  uint32_t magic;
  uint32_t version;
};

const Leftover kLeftovers[] = {
    {"a block of an older layout (smaller)", -2632, false, 0x564e4154, 2},
    {"a block of another version", 0, false, 0x564e4154, 1},
    {"a creator that died before sizing it", 0, true, 0, 0},
    {"a creator that died before setting it up", 0, false, 0, 0},
};

TEST(AtomStale, ALeftoverBlockIsReplacedAndEveryLaterProcessSharesTheNewOne) {
  off_t size = ourBlockSize();
  ASSERT_GT(size, 4096);
  static std::atomic<int> runs{0};
  for (const Leftover& c : kLeftovers) {
    SCOPED_TRACE(c.what);
    std::string prefix = "stale" + std::to_string(getpid()) + "x" + std::to_string(runs++) + "-";
    std::string name = blockName(prefix);
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    if (!c.zeroSize) {
      ASSERT_EQ(ftruncate(fd, size + c.sizeDelta), 0);
      uint32_t head[2] = {c.magic, c.version};
      ASSERT_EQ(pwrite(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    }
    close(fd);

    // Three at once, each adding a name of its own: whichever replaces the leftover, the
    // others must join its table, so the three get three different atoms (tables of their
    // own would each hand out the same first atom).
    std::vector<Helper> helpers;
    for (int i = 0; i < 3; ++i) helpers.push_back(startAdd(prefix, "Stale" + std::to_string(i), i));
    std::vector<unsigned> atoms;
    for (Helper& h : helpers) {
      ASSERT_GT(h.pid, 0);
      unsigned v = 0;
      EXPECT_EQ(fscanf(h.out, "%u", &v), 1);
      atoms.push_back(v);
    }
    // While all three hold it, the name names a block of our size.
    int now = shm_open(name.c_str(), O_RDONLY, 0600);
    EXPECT_GE(now, 0);
    if (now >= 0) {
      struct stat sb;
      ASSERT_EQ(fstat(now, &sb), 0);
      EXPECT_EQ(sb.st_size, size);
      close(now);
    }
    for (Helper& h : helpers) {
      fputs("go\n", h.in);
      fclose(h.in);
      fclose(h.out);
      int status = 0;
      waitpid(h.pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(readAll(h.errFile), "") << "nothing printed";
    }
    ASSERT_EQ(atoms.size(), 3u);
    for (unsigned a : atoms) EXPECT_GE(a, 0xC000u);
    EXPECT_NE(atoms[0], atoms[1]);
    EXPECT_NE(atoms[0], atoms[2]);
    EXPECT_NE(atoms[1], atoms[2]);
    // The last one to leave removed the name.
    EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0600), 0);
    shm_unlink(name.c_str());
  }
}

}  // namespace
