// The user profile: values round-trip through the file, other processes see writes at
// once, a writer killed mid-write leaves the old file whole, concurrent writers in several
// processes keep every key, a damaged file is kept and never silently replaced.

#include "pm/prf.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps CR and other bytes as stored, so callers compare exact contents. A file that
// cannot be opened gives an empty string, just like an empty file.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The initial -1 stays when no pipe could be made, a value that matches no expected exit code. A
// helper killed by SIGKILL, signal 9, shows as 128 + 9 = 137.
struct HelperRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
};

// Runs the helper with args and waits for it.
HelperRun runHelper(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // The helper's standard output becomes the pipe. Both original descriptors are closed
    // afterwards, so descriptor 1 is the child's only hold on the write end and the parent sees
    // end of file when the helper ends.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::string exe = vorn::test::binPath("vorn_prf_helper");
    // The pointers borrow the characters of exe and args, which both live until execv replaces the
    // process. execv finds the end of the list by the null pointer added last.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers inherited
    // from the test program, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent has to give up its own copy of the write end, or the read loop below would never
  // see end of file.
  close(fds[1]);
  HelperRun r;
  char buf[4096];
  // The output is drained before waitpid. In the other order, a helper that prints more than the
  // pipe can hold would block on its write while the parent waits for it to exit.
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Lists the names without the folder part. Names starting with a dot are skipped, which drops "."
// and ".." but also hidden files. A folder that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The returned count includes the NUL, so a stored empty text gives 1 and comes back as "". Only a
// count of 0 becomes "<missing>", which keeps the two cases apart. Texts longer than 255
// characters would be cut.
std::string readText(const char* app, const char* key) {
  char buf[256];
  ULONG n = PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, buf, sizeof buf);
  return n == 0 ? std::string("<missing>") : std::string(buf);
}

// Each test has a profile file of its own in a folder of its own.
class Prf : public ::testing::Test {
 protected:
  // Runs before each test. The folder is named after the test, and the profile file itself is not
  // created here, so a test starts without one.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = vorn::test::tempDir() + "/" + info->name();
    mkdir(dir_.c_str(), 0700);
    path_ = dir_ + "/profile.ini";
    // The environment is passed on through fork and exec, so helper processes work on the same
    // file as the test without being told its path.
    setenv("VORN_PROFILE", path_.c_str(), 1);
  }
  std::string dir_;
  std::string path_;
};

// Each value is checked twice: through the calls in this process, and through a helper that starts
// with nothing in memory and so must find it in the file.
TEST_F(Prf, TextsRoundTripWithSizesIncludingTheNul) {
  struct Case {
    const char* app;
    const char* key;
    const char* text;
  };
  // The names and texts contain characters that a line-based file could take for its own syntax:
  // brackets, equals signs, a leading #, quotes, backslashes, outer spaces, line breaks, control
  // bytes and bytes above 0x7F.
  const Case cases[] = {
      {"Vorn2", "lastFile 0", "/home/user/work book.vrn"},
      {"Vorn2", "FONTFORM", "10.Helv"},
      {"Vorn2", "empty", ""},
      {"Vorn2", "quote\"and\\back", "say \"hi\" \\ bye"},
      {"[odd]=app", "#not a comment", "=[x]="},
      {" spaced ", " k ", "  lead and trail  "},
      {"cp850", "\x82t\x82", "caf\x82 \x9C\x01\x7F\x1B"},
      {"lines", "k", "one\ntwo\r\nthree"},
  };
  // All values are written before the first is read, so a write that harmed an earlier entry would
  // show up below.
  for (const Case& c : cases) ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, c.app, c.key, c.text)) << c.key;
  // Another process reads every value back from the file itself.
  for (const Case& c : cases) {
    ULONG size = 0;
    ASSERT_TRUE(PrfQueryProfileSize(HINI_USERPROFILE, c.app, c.key, &size)) << c.key;
    // The size counts the NUL: "10.Helv" gives 7 + 1 = 8, and the empty text gives 1, not 0.
    EXPECT_EQ(size, std::strlen(c.text) + 1) << c.key;
    char buf[256];
    std::memset(buf, 'Z', sizeof buf);
    // The room is one byte more than needed, so the result must be the number of bytes placed and
    // not simply the room passed in.
    EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, c.app, c.key, "dflt", buf, size + 1), size) << c.key;
    EXPECT_STREQ(buf, c.text);
    HelperRun r = runHelper({"read", c.app, c.key});
    EXPECT_EQ(r.status, 0) << c.key;
    EXPECT_EQ(r.out, c.text) << c.key;
  }
  // The file is plain text a person can read.
  std::string file = readFileText(path_);
  EXPECT_NE(file.find("[Vorn2]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nlastFile 0=\"/home/user/work book.vrn\"\n"), std::string::npos) << file;
  // Bytes such as 0x82, 0x01 or CR must therefore be stored in an escaped form. The test holds
  // whether char is signed or not: 0x82 is either negative or above 0x7E.
  for (char c : file) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

TEST_F(Prf, MissingKeysDefaultsAndTruncation) {
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  ULONG size = 99;
  EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "PM_National", "sDecimal", &size));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_NOT_FOUND));
  // A null default acts like an empty one, but the count is 0 rather than 1. The buffer still gets
  // its NUL, so a caller that ignores the count reads an empty string.
  EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "PM_National", "sDecimal", nullptr, buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], '\0');
  // The default is counted like a stored text: one character and the NUL make 2.
  EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "PM_National", "sDecimal", ".", buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, ".");
  // A default is never written back.
  EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "PM_National", "sDecimal", &size));

  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "long", "0123456789"));
  struct Case {
    ULONG room;
    ULONG placed;
    const char* text;
  };
  // The stored text needs 11 bytes with its NUL. A room of 5 holds "0123" and the NUL and gives 5;
  // a room of 16 gives 11, because the count is what was placed.
  const Case cases[] = {{1, 1, ""}, {2, 2, "0"}, {5, 5, "0123"}, {11, 11, "0123456789"}, {16, 11, "0123456789"}};
  for (const Case& c : cases) {
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "Vorn2", "long", nullptr, buf, c.room), c.placed);
    EXPECT_STREQ(buf, c.text);
    // With a room of 16 the index would lie outside buf, so the guard byte is checked only for
    // smaller rooms.
    if (c.room < sizeof buf) {
      EXPECT_EQ(buf[c.room], 'Z') << "wrote past the room " << c.room;
    }
  }
  // The data call treats a short buffer differently from the string call: it fails, yet fills the
  // room with the first bytes. No NUL takes up one of the four, so all of "0123" arrives.
  ULONG room = 4;
  char data[8] = {};
  EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "Vorn2", "long", data, &room));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_BUFFER_TOO_SMALL));
  EXPECT_EQ(room, 4u);
  EXPECT_EQ(std::string(data, 4), "0123");
}

TEST_F(Prf, BinaryDataRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Appending the character makes a string of 4 bytes; a literal "abc\0" passed as a C string
  // would stop after 3.
  std::string endsInNul = std::string("abc") + '\0';  // looks like a text, is data
  // The explicit length keeps the bytes after the NUL, which the constructor without a length
  // would drop.
  std::string nulInside = std::string("a\0b", 3);
  struct Case {
    const char* key;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"all", all}, {"empty", ""}, {"endsInNul", endsInNul}, {"nulInside", nulInside}, {"quotes", "\"\\\"x"},
  };
  for (const Case& c : cases)
    ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "Bin", c.key, const_cast<char*>(c.bytes.data()),
                                    static_cast<ULONG>(c.bytes.size())))
        << c.key;
  for (const Case& c : cases) {
    std::string hex;
    // Taking each byte as unsigned matters for the hex form: a negative char would be widened and
    // 0x82 would print as ffffff82.
    for (unsigned char b : c.bytes) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", b);
      hex += h;
    }
    HelperRun r = runHelper({"dump", "Bin", c.key});
    EXPECT_EQ(r.status, 0) << c.key;
    EXPECT_EQ(r.out, hex) << c.key;
    // The four spare bytes show that size comes back as the true length: 256 bytes read into a
    // room of 260 must give 256. They also give the empty value a real buffer, as a null one is
    // refused.
    std::vector<char> buf(c.bytes.size() + 4);
    ULONG size = static_cast<ULONG>(buf.size());
    EXPECT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "Bin", c.key, buf.data(), &size)) << c.key;
    EXPECT_EQ(std::string(buf.data(), size), c.bytes) << c.key;
  }
}

// A null text removes one key, a null key removes the whole application. The entries of "Other"
// show that neither reaches further than it should.
TEST_F(Prf, NullTextDeletesKeyAndNullKeyDeletesApplication) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "lastFile 0", "a.vrn"));
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "lastFile 1", "b.vrn"));
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Other", "k", "v"));
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "lastFile 1", nullptr));
  EXPECT_EQ(readText("Vorn2", "lastFile 1"), "<missing>");
  EXPECT_EQ(readText("Vorn2", "lastFile 0"), "a.vrn");
  // Deleting what is not there succeeds and changes nothing.
  EXPECT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "never", nullptr));
  // Null data deletes too, whatever length comes with it. The key "bin" was never written, so this
  // is again a delete of something absent that succeeds.
  ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "Vorn2", "bin", nullptr, 5));
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, "ignored"));
  EXPECT_EQ(readText("Vorn2", "lastFile 0"), "<missing>");
  EXPECT_EQ(readText("Other", "k"), "v");
  // Exit code 3 is the helper's answer for a missing key, so the delete has reached the file and
  // not just this process's view of it.
  EXPECT_EQ(runHelper({"read", "Vorn2", "lastFile 0"}).status, 3);
  // The section line goes along with the keys; no empty "[Vorn2]" stays behind.
  EXPECT_EQ(readFileText(path_).find("Vorn2"), std::string::npos);
}

// Covers null and empty names, an unknown profile handle, and missing output pointers. The error
// code is read right after the call it belongs to, since a later call may change it.
TEST_F(Prf, BadArgumentsAreRefused) {
  char buf[8];
  ULONG size = sizeof buf;
  EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, nullptr, "k", "v"));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_INVALID_PARAMETER));
  EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, "", "k", "v"));
  EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, "a", "", "v"));
  EXPECT_FALSE(PrfWriteProfileString(12345, "a", "k", "v"));
  EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "a", nullptr, &size));
  EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "a", "k", nullptr));
  // Without room not even the default "d" can be delivered, so the result is 0 and not the
  // default's length.
  EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "a", "k", "d", buf, 0), 0u);
  EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "a", "k", "d", nullptr, 8), 0u);
  EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, nullptr, "k", buf, &size));
  EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "a", "k", nullptr, &size));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_INVALID_PARAMETER));
  // This has to come before the first valid write below, which creates the profile.
  EXPECT_TRUE(filesIn(dir_).empty()) << "a refused call created files";
  // HINI_PROFILE names the same user profile.
  ASSERT_TRUE(PrfWriteProfileString(HINI_PROFILE, "a", "k", "v"));
  EXPECT_EQ(readText("a", "k"), "v");
}

TEST_F(Prf, WritesOfAnotherProcessAreSeenAtOnce) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "DEFZOOM", "10000"));
  EXPECT_EQ(readText("Vorn2", "DEFZOOM"), "10000");  // cached now
  // The first two values are as long as the one they replace, so the file's size alone would not
  // reveal the change. The last one is shorter and changes the size too.
  for (const char* v : {"20000", "30000", "5"}) {
    ASSERT_EQ(runHelper({"write", "Vorn2", "DEFZOOM", v}).status, 0);
    EXPECT_EQ(readText("Vorn2", "DEFZOOM"), v);
  }
  // This key did not exist when the profile was first read here, so it can be found only by
  // reading the file again.
  ASSERT_EQ(runHelper({"write", "Vorn2", "new", "x"}).status, 0);
  ULONG size = 0;
  EXPECT_TRUE(PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "new", &size));
  EXPECT_EQ(size, 2u);
}

TEST_F(Prf, WriterKilledBeforeRenameLeavesTheOldFile) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "keep", "old value"));
  const std::string before = readFileText(path_);
  // The helper's hook raises SIGKILL during the write. The status checked next proves that it ran,
  // because the helper would otherwise exit with 1.
  HelperRun r = runHelper({"crash", "Vorn2", "keep", "new value"});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  // The old state is checked in three ways: the file's bytes, this process's own read, and a fresh
  // process that has no earlier state.
  EXPECT_EQ(readFileText(path_), before);
  EXPECT_EQ(readText("Vorn2", "keep"), "old value");
  EXPECT_EQ(runHelper({"read", "Vorn2", "keep"}).out, "old value");
  // The next writer is not blocked by the dead one and clears its leftover.
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "other", "x"));
  EXPECT_EQ(readText("Vorn2", "keep"), "old value");
  for (const std::string& name : filesIn(dir_))
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Four helpers write 25 keys each while this process writes 25 more, 125 in all. A writer that
// saved a copy of the file read before another's write would drop that other key.
TEST_F(Prf, ConcurrentWritersInSeveralProcessesKeepEveryKey) {
  constexpr int kProcesses = 4;
  constexpr int kKeys = 25;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string exe = vorn::test::binPath("vorn_prf_helper");
      // A prefix per process keeps the names apart: p0-0 to p0-24, up to p3-24. No key is written
      // twice, so a missing one can only be a lost write.
      std::string prefix = "p" + std::to_string(p);
      std::string count = std::to_string(kKeys);
      execl(exe.c_str(), exe.c_str(), "many", prefix.c_str(), count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  // These writes run before any wait, so they compete with the helpers instead of following them.
  for (int i = 0; i < kKeys; ++i)
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Many", ("main-" + std::to_string(i)).c_str(), "m"));
  // The helpers must have ended before the keys are counted, or a key not yet written would look
  // lost. Waiting also collects the child processes.
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(readText("Many", ("p" + std::to_string(p) + "-" + std::to_string(i)).c_str()), std::to_string(i));
  for (int i = 0; i < kKeys; ++i) EXPECT_EQ(readText("Many", ("main-" + std::to_string(i)).c_str()), "m");
}

TEST_F(Prf, DamagedFileIsReportedReadsEmptyAndIsKeptBeforeTheFirstWrite) {
  // Each text breaks one rule: a line without a key, a key before any application, a missing
  // closing quote, an unknown escape, a repeated key, and a quote inside a value.
  const char* damaged[] = {
      "[Vorn2]\nFONTFORM=\"10.Helv\"\nthis line is broken\n",
      "key=\"outside an application\"\n",
      "[Vorn2]\nk=\"unterminated\n",
      "[Vorn2]\nk=\"bad \\q escape\"\n",
      "[Vorn2]\nk=\"a\"\nk=\"twice\"\n",
      "[Vorn2]\nk=\"stray \" quote\"\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // Each round starts with an empty folder, so the copy kept in the round before does not count
    // towards this one.
    for (const std::string& name : filesIn(dir_)) unlink((dir_ + "/" + name).c_str());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;

    ::testing::internal::CaptureStderr();
    ULONG size = 0;
    // Even though the first text has a well-formed FONTFORM line, the query fails: damage anywhere
    // makes the whole profile read as empty.
    EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "FONTFORM", &size));
    EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_CORRUPT));
    EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "k", &size));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    // Equal first and last positions mean a single occurrence, although two queries have met the
    // damaged file by now.
    EXPECT_EQ(err.find("damaged"), err.rfind("damaged")) << "reported more than once: " << err;
    EXPECT_EQ(readFileText(path_), text) << "a read changed the damaged file";

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "new", "v"));
    ::testing::internal::GetCapturedStderr();
    // The write sets the damaged file aside under a name starting with "profile.ini.corrupt-". The
    // copy must hold the exact damaged bytes, so that its contents can still be recovered by hand.
    std::vector<std::string> copies;
    for (const std::string& name : filesIn(dir_))
      if (name.rfind("profile.ini.corrupt-", 0) == 0) copies.push_back(name);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFileText(dir_ + "/" + copies[0]), text);
    EXPECT_EQ(readText("Vorn2", "new"), "v");
    // The successful read just above clears the earlier PRFERR_CORRUPT.
    EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_NONE));
    // The new file is sound: a second write keeps no further copy.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "more", "w"));
    int n = 0;
    for (const std::string& name : filesIn(dir_)) n += name.rfind("profile.ini.corrupt-", 0) == 0;
    EXPECT_EQ(n, 1);
  }
}

TEST_F(Prf, UnreadableProfileIsNeverReplaced) {
  // A folder where the file should be cannot be read as a profile (root may read any file,
  // so permissions would not show it).
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  ULONG size = 0;
  EXPECT_FALSE(PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "k", &size));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_IO));
  // Unlike a damaged file, one that cannot be read makes the write fail as well, so nothing is put
  // in its place.
  EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "k", "v"));
  EXPECT_EQ(vornPrfGetLastError(), ULONG(PRFERR_IO));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A FIFO at the profile's path: reads and writes fail at once as for any file that is not a
// regular one (the open used to block, waiting for a writer that never comes).  They run
// in a child so that a hang shows as a failure rather than stopping the test program.
TEST_F(Prf, AFifoAtTheProfilesPathIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  // The child is forked without exec and makes the profile calls itself. It reports through its
  // exit code alone, because test failures recorded in a child do not reach the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ULONG size = 0;
    bool queried = PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "k", &size);
    // The error is saved before the write call, which sets an error of its own.
    bool queryError = vornPrfGetLastError() == PRFERR_IO;
    bool written = PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "k", "v");
    bool writeError = vornPrfGetLastError() == PRFERR_IO;
    // _exit keeps the child from returning into the test runner and running the remaining tests a
    // second time.
    _exit(!queried && queryError && !written && writeError ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 2000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);  // polls the child's end for at most 20 s
  }
  // The child is still running after the last poll. It is killed and collected first, because FAIL
  // leaves the test at once.
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the profile calls wait on the FIFO";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  // lstat only looks at the path and does not open it, so this check cannot itself block on the
  // FIFO.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays as it was";
}

// A profile that is a symbolic link stays one: a write replaces the file it leads to (as
// editors do), which keeps its other keys.
TEST_F(Prf, AProfileThatIsALinkIsWrittenThroughTheLink) {
  // A relative target counts from the link's folder, so "real.ini" leads to dir_/real.ini. In the
  // last case the path leads to hop.ini, itself a link to far.ini, and both links have to be
  // followed.
  struct Case {
    const char* name;
    std::string target;  // what the link holds
    std::string file;    // the file it leads to
    bool existing;
  } cases[] = {
      {"relative", "real.ini", dir_ + "/real.ini", true},
      {"absolute", dir_ + "/elsewhere/abs.ini", dir_ + "/elsewhere/abs.ini", true},
      {"dangling", "new.ini", dir_ + "/new.ini", false},
      {"two hops", "hop.ini", dir_ + "/far.ini", true},
  };
  mkdir((dir_ + "/elsewhere").c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // unlink removes the link from the round before and not the file it leads to, which has its
    // own unlink.
    unlink(path_.c_str());
    unlink(c.file.c_str());
    if (std::string(c.name) == "two hops") {
      unlink((dir_ + "/hop.ini").c_str());
      ASSERT_EQ(symlink("far.ini", (dir_ + "/hop.ini").c_str()), 0);
    }
    // The dangling case skips this step: the link leads to no file yet, and the write has to
    // create it there.
    if (c.existing) {
      std::ofstream(c.file) << "[Vorn2]\nold=\"kept\"\n";
    }
    ASSERT_EQ(symlink(c.target.c_str(), path_.c_str()), 0);
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "new", "written"));
    struct stat st;
    // lstat describes the link itself. stat would follow it and report a regular file even when
    // the link is intact.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
    std::string contents = readFileText(c.file);
    EXPECT_NE(contents.find("new=\"written\""), std::string::npos) << contents;
    if (c.existing) {
      EXPECT_NE(contents.find("old=\"kept\""), std::string::npos) << contents;
    }
    EXPECT_EQ(readText("Vorn2", "new"), "written");
  }
}

TEST_F(Prf, ProfilePathFollowsTheEnvironment) {
  // The flag is kept beside the value because an unset variable and an empty one both give "" here
  // but must be restored differently.
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* n : {"VORN_PROFILE", "XDG_CONFIG_HOME", "HOME"}) {
    // The value is copied into a string, since the pointer from getenv may become invalid once the
    // variable is changed below.
    const char* v = std::getenv(n);
    saved.push_back({n, v ? v : "", v != nullptr});
  }
  char buf[512];
  ASSERT_GT(vornPrfQueryProfilePath(buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), path_);
  // Variables are taken away one at a time to show the order: VORN_PROFILE names the file itself,
  // then XDG_CONFIG_HOME gives the base folder, then HOME with .config added.
  unsetenv("VORN_PROFILE");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ASSERT_GT(vornPrfQueryProfilePath(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "/cfg/vorn/profile.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  ASSERT_GT(vornPrfQueryProfilePath(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "/home/someone/.config/vorn/profile.ini");
  // A path that does not fit gives 0 instead of a shortened path, which could name some other
  // file.
  EXPECT_EQ(vornPrfQueryProfilePath(buf, 5), 0u);
  for (const Saved& s : saved) {
    if (s.set) setenv(s.name, s.value.c_str(), 1);
    else unsetenv(s.name);
  }
}

}  // namespace
