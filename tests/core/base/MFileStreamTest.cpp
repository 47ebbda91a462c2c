/*
 * These tests drive a file stream class against real files in a temporary directory and compare
 * return codes, positions and the bytes on disk. Streams opened with 2 write and those opened with
 * 1 read. The helpers fill and read files with standard streams, so the class is not checked
 * against itself. Contents are compared after close, because small writes may still sit in the
 * cache until then. Two tests fork, one to have a second process hold a file and one to confine a
 * resource limit.
 */
#include "base/MFileStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "base/MMemory.h"

namespace {

std::string path(const std::string& name) { return vorn::test::tempDir() + "/" + name; }

std::string contents(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

std::string pattern(int n, int seed) {
  std::string s(static_cast<size_t>(n), '\0');
  // Since 7 is odd, the bytes repeat only after 256 positions, so most misplaced blocks show up.
  // Seed 1 starts 1, 8, 15, and different seeds tell neighbouring blocks apart.
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

TEST(MFileStream, LargeWriteBypassesTheCacheButKeepsTheOrder) {
  std::string p = path("order.bin");
  std::string head = pattern(100, 1), big = pattern(10000, 2), tail = pattern(50, 3);
  {
    MFileStream s(2, p.c_str());
    ASSERT_EQ(s.isError(), 0);
    EXPECT_EQ(s.write(head.data(), 100), 100);
    // The first 100 bytes may still be cached here, so they must reach the file before this block
    // does.
    EXPECT_EQ(s.write(big.data(), 10000), 10000);
    EXPECT_EQ(s.write(tail.data(), 50), 50);
    // Position and length count cached bytes too: 100 + 10000 + 50, before anything is closed.
    EXPECT_EQ(s.getPos(), 10150);
    EXPECT_EQ(s.getStreamLen(), 10150);
    EXPECT_EQ(s.close(), 0);
  }
  EXPECT_EQ(contents(p), head + big + tail);
}

TEST(MFileStream, RecordPatchReachesAWindowAlreadyWritten) {
  std::string p = path("records.bin");
  {
    MFileStream s(2, p.c_str());
    s.setupWrite(9);
    // Enough small writes to push the record's start out of the cache window.
    for (int i = 0; i < 3000; ++i) s.writeLong(static_cast<uint32_t>(i));
    // The record is complete only now, when its start has long left the cache, so finishing it
    // must reach back into the file itself.
    s.endWrite();
    s.setupWrite(3);
    s.writeString("end");
    s.endWrite();
    EXPECT_EQ(s.close(), 0);
  }
  MFileStream in(1, p.c_str());
  ASSERT_EQ(in.isError(), 0);
  EXPECT_EQ(in.setupRead(), 9);
  EXPECT_EQ(in.readLong(), 0u);
  EXPECT_EQ(in.readLong(), 1u);
  in.endRead();
  // Only 8 payload bytes were read, so endRead has to skip the rest. A 5 byte header and 3000
  // values of 4 bytes put the next record at 12005.
  EXPECT_EQ(in.getPos(), 5 + 12000);
  EXPECT_EQ(in.setupRead(), 3);
  char* text = static_cast<char*>(in.readPtr());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "end");
  // The caller owns the block readPtr returns and frees it with MFree.
  MFree(text);
  in.endRead();
  EXPECT_EQ(in.atEnd(), 1);
  // With no record left, setupRead answers 2 and sets no error, so a read loop can end on it.
  EXPECT_EQ(in.setupRead(), 2);
  EXPECT_EQ(in.isError(), 0);
}

TEST(MFileStream, ReadsThroughTheWindowAndAroundIt) {
  std::string p = path("read.bin");
  std::string data = pattern(20000, 5);
  put(p, data);
  MFileStream s(1, p.c_str());
  ASSERT_EQ(s.isError(), 0);
  EXPECT_EQ(s.getStreamLen(), 20000);
  std::string got(20000, '\0');
  EXPECT_EQ(s.read(&got[0], 10), 10);
  // This read starts at 10 and ends at 8200. The next two end at 17200 and 17300, which leaves
  // 20000 - 17300 = 2700 bytes for the 5000 asked for.
  EXPECT_EQ(s.read(&got[10], 8190), 8190);
  EXPECT_EQ(s.read(&got[8200], 9000), 9000);  // bypasses the cache
  EXPECT_EQ(s.read(&got[17200], 100), 100);
  // Near the end a read delivers what is left, then 0, without an error.
  EXPECT_EQ(s.read(&got[17300], 5000), 2700);
  EXPECT_EQ(s.read(&got[0], 10), 0);
  EXPECT_EQ(s.isError(), 0);
  // The read at the end of the file was handed the start of got as its buffer, so those ten bytes
  // are set again before the comparison.
  got.replace(0, 10, data, 0, 10);
  EXPECT_EQ(got, data);
  // Seeking back inside the window and out of it.
  s.seek(5);
  char c = 0;
  EXPECT_EQ(s.read(&c, 1), 1);
  EXPECT_EQ(c, data[5]);
  s.seek(19999);
  EXPECT_EQ(s.read(&c, 1), 1);
  EXPECT_EQ(c, data[19999]);
  EXPECT_EQ(s.atEnd(), 1);
  // A reading stream does not write.
  EXPECT_EQ(s.write("x", 1), -1);
  // The refused write does not make close fail.
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(contents(p), data);
}

TEST(MFileStream, MissingFileIsAnError) {
  MFileStream s(1, path("no-such-file").c_str());
  EXPECT_EQ(s.isError(), MERR_FILE_NOT_FOUND);
  EXPECT_EQ(s.isOpen(), 0);
  char b[4];
  EXPECT_EQ(s.read(b, 4), -1);
  // A missing folder is told apart from a missing file by its own error code.
  MFileStream t(2, path("no-such-dir/file").c_str());
  EXPECT_EQ(t.isError(), MERR_PATH_NOT_FOUND);
  EXPECT_EQ(t.write("x", 1), -1);
}

TEST(MFileStream, FileHeldByAnotherProcessIsNotTouched) {
  std::string p = path("held.vrn");
  put(p, "precious");
  // The child reports on ready once it has tried to open the file, and keeps it open until release
  // reaches end of file. This fixes the order without sleeping.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // The child must drop its own copy of the write end, or its read loop below would never see
    // end of file.
    close(release[1]);
    int code = 0;
    {
      MFileStream holder(1, p.c_str());  // deny read and write to everybody else
      char ok = holder.isError() ? 'e' : 'h';
      if (write(ready[1], &ok, 1) != 1) code = 2;
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      if (holder.close() != 0) code = 3;
    }
    // _exit keeps the child from running the test program's exit handlers or flushing output
    // buffers copied by fork. It runs no destructors, hence the inner scope around holder.
    _exit(code);
  }
  // With this copy closed, a child that dies early gives the read below an end of file instead of
  // a hang.
  close(ready[1]);
  close(release[0]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'h');
  {
    // Opening for writing must fail before the file is emptied, which the last check of the test
    // proves.
    MFileStream s(2, p.c_str());
    EXPECT_EQ(s.isError(), MERR_SHARING_VIOLATION);
    EXPECT_EQ(s.write("overwrite", 9), -1);
    std::string big(10000, 'z');
    // The small write and this large one take different ways through the stream, and both must be
    // refused.
    EXPECT_EQ(s.write(big.data(), 10000), -1);
    s.writeString("framed");
    // Close still returns the error from opening, so a caller that ignored the results above
    // learns of it here.
    EXPECT_EQ(s.close(), MERR_SHARING_VIOLATION);
  }
  // Closing the last write end ends the child's read loop, and it lets go of the file.
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(ready[0]);
  EXPECT_EQ(contents(p), "precious");
}

TEST(MFileStream, FailedFinalFlushReachesTheWriter) {
  std::string p = path("full.vrn");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered as well, and an ordinary process cannot raise it again, so this
    // happens only in the child.
    struct rlimit rl {
      1000, 1000
    };
    setrlimit(RLIMIT_FSIZE, &rl);
    MFileStream s(2, p.c_str());
    // Each exit code names the step that failed, since a gtest failure recorded in the child would
    // not reach the parent.
    if (s.isError()) _exit(10);
    std::string data(3000, 'd');
    // Small writes sit in the cache: nothing fails yet.
    for (int i = 0; i < 3; ++i)
      if (s.write(data.data(), 1000) != 1000) _exit(11);
    if (s.isError()) _exit(12);
    // Close must push out 3000 bytes where 1000 are allowed, so the failure first appears here and
    // has to be returned.
    int rc = s.close();
    if (rc != MERR_DISK_FULL) _exit(13);
    if (s.write("x", 1) != -1) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MFileStream, WritesAfterCloseFail) {
  std::string p = path("closed.bin");
  MFileStream s(2, p.c_str());
  s.write("abc", 3);
  EXPECT_EQ(s.close(), 0);
  // Closing twice is harmless, and only the write that follows sets an error.
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.write("def", 3), -1);
  EXPECT_EQ(s.isError(), MERR_INVALID_HANDLE);
  EXPECT_EQ(contents(p), "abc");
}

TEST(MFileStream, TypeAttribute) {
  std::string p = path("typed.vrn");
  {
    MFileStream s(2, p.c_str());
    s.write("data", 4);
    s.setTypeEA();
    EXPECT_EQ(s.close(), 0);
  }
  HFILE h = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  unsigned char value[64] = {};
  // Holds the buffer's capacity going in and the length of the value coming out.
  ULONG size = sizeof value;
  APIRET rc = VornQueryFileEA(h, ".TYPE", value, &size);
  DosClose(h);
  if (rc == ERROR_EAS_NOT_SUPPORTED) GTEST_SKIP() << "the file system has no extended attributes";
  ASSERT_EQ(rc, NO_ERROR);
  // The explicit length 4 keeps the zero byte, where a plain C string would end. The bytes 12 00
  // match the text's 18 characters, low byte first.
  std::string expected = std::string("\xFD\xFF\x12\x00", 4) + "Vorn Workbook File";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value), size), expected);
  EXPECT_EQ(contents(p), "data");
}

TEST(MFileStream, BackupNames) {
  // The full stop in the folder name is deliberate: for dir.x/book, a search of the whole path
  // would wrongly find an extension and yield dir.VRB.
  std::string dir = path("dir.x");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Only the part after the last full stop is replaced, so two.dots.vrn becomes two.dots.VRB.
  // Backslash and colon count as ordinary characters, and a file that already bears the backup's
  // name is left alone.
  struct Case {
    std::string file;
    std::string backup;  // empty: no backup is made
  } cases[] = {
      {dir + "/book", ""},
      {dir + "/book.vrn", dir + "/book.VRB"},
      {dir + "/two.dots.vrn", dir + "/two.dots.VRB"},
      {dir + "/trail.", dir + "/trail.VRB"},
      {dir + "/odd\\name:x.wk1", dir + "/odd\\name:x.VRB"},
      {dir + "/same.VRB", ""},
  };
  for (const Case& c : cases) {
    put(c.file, "current");
    // An older backup is in place, so success means replacing it.
    if (!c.backup.empty()) put(c.backup, "older backup");
    int made = makeBackupFile(c.file.c_str(), "VRB");
    if (c.backup.empty()) {
      EXPECT_EQ(made, 0) << c.file;
      EXPECT_EQ(contents(c.file), "current") << c.file;
    } else {
      EXPECT_EQ(made, 1) << c.file;
      // The file is moved, not copied: its old name is gone afterwards.
      EXPECT_FALSE(exists(c.file)) << c.file;
      EXPECT_EQ(contents(c.backup), "current") << c.file;
    }
  }
  EXPECT_FALSE(exists(path("dir.VRB"))) << "the folder's full stop makes no backup name";
  put(path("missing.VRB"), "the only copy");
  EXPECT_EQ(makeBackupFile(path("missing.vrn").c_str(), "VRB"), 0);
  EXPECT_EQ(contents(path("missing.VRB")), "the only copy") << "no file: the older backup stays";
}

}  // namespace
