// The main of every test program.
//
// Each test process gets private per-user state before any test runs, so that tests running
// in parallel, and a user's own running programs, never share shared memory, pipes, sockets
// or the profile:
//   VORN_PREFIX   prefix of every per-user object of the platform layer
//   VORN_PROFILE  the profile file (inside a private temporary folder)
//   VORN_HOST     "headless": windows paint into images, never onto a display
// Child processes inherit the environment, so a two-process test shares its state with the
// helpers it starts.  A value already in the environment is kept: ctest starts every test
// through tests/support/private-state, which sets VORN_PREFIX before the libraries load.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace vorn::test {

namespace {
std::string g_tempDir;
pid_t g_owner = 0;

void removeTempDir() {
  // Only the process that made the folder removes it (not forked children).
  if (!g_tempDir.empty() && getpid() == g_owner) {
    std::error_code ec;
    std::filesystem::remove_all(g_tempDir, ec);
  }
}
}  // namespace

const std::string& tempDir() { return g_tempDir; }

std::string binPath(const std::string& name) {
  return std::string(VORN_TEST_BINARY_DIR) + "/bin/" + name;
}

std::string sourcePath(const std::string& relative) {
  return std::string(VORN_TEST_SOURCE_DIR) + "/" + relative;
}

std::string regressionInput(const std::string& harness, const std::string& name, bool skipReaderByte) {
  std::ifstream in(sourcePath("fuzz/regress/" + harness + "/" + name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (skipReaderByte && !bytes.empty()) bytes.erase(0, 1);
  return bytes;
}

MappingAt mappingAt(const void* p) {
  std::ifstream maps("/proc/self/maps");
  auto at = reinterpret_cast<uintptr_t>(p);
  for (std::string line; std::getline(maps, line);) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %llu", &lo, &hi, perms, &inode) != 4) continue;
    if (at >= lo && at < hi) return {perms, inode};
  }
  return {};
}

}  // namespace vorn::test

int main(int argc, char** argv) {
  using namespace vorn::test;
  std::string base = std::filesystem::temp_directory_path().string() + "/vorn-test-XXXXXX";
  if (char* made = mkdtemp(base.data())) {
    g_tempDir = made;
    g_owner = getpid();
    std::atexit(removeTempDir);
  }
  std::string prefix = "t" + std::to_string(getpid()) + "-";
  setenv("VORN_PREFIX", prefix.c_str(), 0);
  setenv("VORN_PROFILE", (g_tempDir + "/profile.ini").c_str(), 0);
  setenv("VORN_HOST", "headless", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
