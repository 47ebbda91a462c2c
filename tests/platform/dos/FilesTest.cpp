// Files: open actions, access and share modes (also across processes), reading, writing,
// seeking, short writes, deleting, moving, extended attributes.
#include "ChildProcess.h"
#include "TestSupport.h"
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using vorn::test::ChildProcess;

namespace {

constexpr ULONG kCreate = OPEN_ACTION_CREATE_IF_NEW;
constexpr ULONG kOpen = OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG kReplace = OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG kFail = OPEN_ACTION_FAIL_IF_EXISTS;

// Puts a test's file in the temporary directory; tests use distinct names so that they do not meet
// each other's files.
std::string path(const std::string& name) { return vorn::test::tempDir() + "/" + name; }

// The stream is a temporary, so the file is flushed and closed before this returns and holds no
// handle that a later open could meet. Existing content is replaced.
void put(const std::string& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Reads through a plain stream, not DosOpen, so the content can be checked even while a holder
// denies sharing. A missing file also gives "", which is why tests that care about the difference
// call exists().
std::string get(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// stat follows links and also succeeds for directories.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Each row opens one file with one combination of actions and checks the return code, the reported
// action and what is left on disk.
TEST(Files, OpenActions) {
  struct Case {
    const char* what;
    bool existsBefore;
    ULONG flags;
    APIRET rc;
    ULONG action;
    const char* contentAfter;  // null: no file
  };
  const Case cases[] = {
      {"missing, open only", false, kOpen, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {"missing, create", false, kCreate | kFail, NO_ERROR, FILE_CREATED, ""},
      {"missing, create or replace", false, kCreate | kReplace, NO_ERROR, FILE_CREATED, ""},
      {"exists, fail", true, kCreate | kFail, ERROR_OPEN_FAILED, 0, "old"},
      {"exists, open", true, kOpen, NO_ERROR, FILE_EXISTED, "old"},
      {"exists, open or create", true, kOpen | kCreate, NO_ERROR, FILE_EXISTED, "old"},
      {"exists, replace", true, kReplace, NO_ERROR, FILE_TRUNCATED, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A fresh name for each row, act0, act1 and so on, so no row finds the file of an earlier one.
    std::string p = path("act" + std::to_string(i++));
    if (c.existsBefore) put(p, "old");
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(p.c_str(), &h, &action, 0, FILE_NORMAL, c.flags,
                        OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_FAIL_ON_ERROR, nullptr);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc == NO_ERROR) {
      EXPECT_EQ(action, c.action) << c.what;
      EXPECT_EQ(DosClose(h), NO_ERROR);
    } else {
      // A refused open must leave no handle behind; ShareModesBetweenOpeners relies on this to
      // decide what to close.
      EXPECT_EQ(h, 0u) << c.what;
    }
    if (c.contentAfter) {
      EXPECT_EQ(get(p), c.contentAfter) << c.what;
    } else {
      EXPECT_FALSE(exists(p)) << c.what;
    }
  }
  // A missing directory gets another code than a missing file, even when creation is asked for,
  // and a directory itself cannot be opened as a file.
  HFILE h = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen(path("no/such/dir/f").c_str(), &h, &action, 0, 0, kCreate, OPEN_SHARE_DENYNONE, nullptr),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosOpen(vorn::test::tempDir().c_str(), &h, &action, 0, 0, kOpen, OPEN_SHARE_DENYNONE, nullptr),
            ERROR_ACCESS_DENIED);
}

// Works on an 11-byte file, so the expected positions can be worked out by hand: "world" starts at
// 6 and the end is 11.
TEST(Files, ReadWriteSeek) {
  std::string p = path("rw");
  HFILE h = 0;
  ULONG action = 0, n = 0, pos = 0;
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kCreate | kReplace, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE,
                    nullptr),
            NO_ERROR);
  ASSERT_EQ(DosWrite(h, "hello world", 11, &n), NO_ERROR);
  EXPECT_EQ(n, 11u);
  char buf[32] = {};
  struct Seek {
    LONG off;
    ULONG method;
    APIRET rc;
    ULONG pos;
    const char* read5;  // what 5 bytes read from there give
  };
  // The rows depend on their order. The first two each read 5 bytes from 6 and end at 11, from
  // where the third goes back 11 to 0. The refused ones would land before the start: -12 from the
  // end is 11 - 12 = -1.
  const Seek seeks[] = {
      {6, FILE_BEGIN, NO_ERROR, 6, "world"},
      {-5, FILE_END, NO_ERROR, 6, "world"},
      {-11, FILE_CURRENT, NO_ERROR, 0, "hello"},  // after the read above: 11 - 11
      {-1, FILE_BEGIN, ERROR_NEGATIVE_SEEK, 0, nullptr},
      {-12, FILE_END, ERROR_NEGATIVE_SEEK, 0, nullptr},
      {0, 7, ERROR_INVALID_FUNCTION, 0, nullptr},
  };
  for (const Seek& s : seeks) {
    APIRET rc = DosSetFilePtr(h, s.off, s.method, &pos);
    EXPECT_EQ(rc, s.rc) << s.off << "/" << s.method;
    // After a refused seek neither the position nor the data is checked, so the pos and read5 of
    // those rows are only fillers.
    if (rc != NO_ERROR) continue;
    EXPECT_EQ(pos, s.pos);
    ASSERT_EQ(DosRead(h, buf, 5, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), s.read5);
    if (s.method == FILE_END) DosSetFilePtr(h, 0, FILE_END, &pos);  // set up the FILE_CURRENT case
  }
  ASSERT_EQ(DosSetFilePtr(h, 0, FILE_END, &pos), NO_ERROR);
  EXPECT_EQ(pos, 11u);
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(n, 0u);  // at the end: nothing, no error
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(get(p), "hello world");

  // Access modes are kept.
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr), NO_ERROR);
  EXPECT_EQ(DosWrite(h, "x", 1, &n), ERROR_ACCESS_DENIED);
  DosClose(h);
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr), NO_ERROR);
  EXPECT_EQ(DosRead(h, buf, 1, &n), ERROR_ACCESS_DENIED);
  DosClose(h);
  // The refused write left the content alone, and opening for writing without a replace action did
  // not truncate it.
  EXPECT_EQ(get(p), "hello world");
}

// Two opens agree only when neither denies an access the other has, and the check runs both ways.
// For example, RW with deny-none followed by R with deny-write fails because the first opener
// already writes, while R followed by the same second open succeeds.
TEST(Files, ShareModesBetweenOpeners) {
  const ULONG R = OPEN_ACCESS_READONLY, W = OPEN_ACCESS_WRITEONLY, RW = OPEN_ACCESS_READWRITE;
  const ULONG DRW = OPEN_SHARE_DENYREADWRITE, DW = OPEN_SHARE_DENYWRITE, DR = OPEN_SHARE_DENYREAD,
              DN = OPEN_SHARE_DENYNONE;
  struct Case {
    ULONG first, second;
    APIRET rc;
  };
  const Case cases[] = {
      {R | DRW, R | DN, ERROR_SHARING_VIOLATION},  {W | DRW, R | DN, ERROR_SHARING_VIOLATION},
      {R | DN, R | DRW, ERROR_SHARING_VIOLATION},  {R | DW, R | DN, NO_ERROR},
      {R | DW, W | DN, ERROR_SHARING_VIOLATION},   {RW | DN, R | DW, ERROR_SHARING_VIOLATION},
      {R | DN, R | DW, NO_ERROR},                  {R | DR, R | DN, ERROR_SHARING_VIOLATION},
      {R | DR, W | DN, NO_ERROR},                  {W | DN, R | DR, NO_ERROR},
      {RW | DN, RW | DN, NO_ERROR},                {R | DW, R | DW, NO_ERROR},
  };
  std::string p = path("share");
  put(p, "data");
  for (const Case& c : cases) {
    // Both handles start at 0 in each round, so b is closed only when the second open was granted.
    HFILE a = 0, b = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen(p.c_str(), &a, &action, 0, 0, kOpen, c.first, nullptr), NO_ERROR);
    EXPECT_EQ(DosOpen(p.c_str(), &b, &action, 0, 0, kOpen, c.second, nullptr), c.rc)
        << std::hex << c.first << " then " << c.second;
    if (b) DosClose(b);
    DosClose(a);
  }
  // Once the holder closed, the next opener gets in.
  HFILE a = 0;
  ULONG action = 0;
  // Deny-all succeeds only if no opener is left, so this also shows that the rounds above released
  // everything.
  ASSERT_EQ(DosOpen(p.c_str(), &a, &action, 0, 0, kOpen, R | DRW, nullptr), NO_ERROR);
  DosClose(a);
  EXPECT_EQ(get(p), "data");
}

TEST(Files, DenyReadWriteHolderInAnotherProcessKeepsTheFileUntouched) {
  std::string p = path("held");
  put(p, "precious");
  ChildProcess holder("dos_helper", {"file-open", p, "1", "12"});  // open if exists, read-write, deny all
  // The helper prints these lines after its DosOpen returned, so reading them first guarantees
  // that the file is held before the opens below are tried.
  ASSERT_EQ(holder.readLine(), "rc 0");
  ASSERT_EQ(holder.readLine(), "open");
  HFILE h = 0;
  ULONG action = 0;
  // The refused opener asked to replace: nothing of the file may change.
  EXPECT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kCreate | kReplace, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE,
                    nullptr),
            ERROR_SHARING_VIOLATION);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            ERROR_SHARING_VIOLATION);
  // Deleting and moving need no handle of their own, but must respect another process's hold too.
  EXPECT_EQ(DosDelete(p.c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(DosMove(p.c_str(), path("held2").c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(get(p), "precious");
  // EOF on its stdin makes the helper close the file and exit. Waiting for that exit ensures that
  // the hold is gone before the next open.
  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kCreate | kReplace, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE,
                    nullptr),
            NO_ERROR);
  EXPECT_EQ(action, ULONG(FILE_TRUNCATED));
  DosClose(h);

  // And the other way round: our holder makes the helper's open fail.
  put(p, "mine");
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, nullptr),
            NO_ERROR);
  ChildProcess other("dos_helper", {"file-open", p, "12", "41"});  // replace, write-only, deny none
  // The helper prints the bare number; 32 is ERROR_SHARING_VIOLATION.
  EXPECT_EQ(other.readLine(), "rc 32");
  // The helper reports a refused open in its output and still exits with 0, so this only checks
  // that it ended normally.
  EXPECT_EQ(other.wait(), 0);
  DosClose(h);
  EXPECT_EQ(get(p), "mine");
}

TEST(Files, ShortWriteIsReportedAndAFullDiskIs112) {
  std::string p = path("short");
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // the test program keeps its own settings.
  pid_t child = fork();
  if (child == 0) {
    // A file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // Without the ignored SIGXFSZ, a write past this limit would kill the child instead of
    // returning an error.
    struct rlimit rl{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &rl);
    HFILE h = 0;
    ULONG action = 0, n = 0;
    // The child reports through exit codes rather than test macros: 10 for the open, 11 for the
    // short write, 12 for the full disk. _exit also skips the cleanup and buffered output
    // inherited from the parent.
    if (DosOpen(p.c_str(), &h, &action, 0, 0, kCreate | kReplace, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE,
                nullptr) != NO_ERROR)
      _exit(10);
    std::vector<char> data(4000, 'x');
    // Of 4000 bytes, 1000 fit: that is a success with a smaller count, so callers must compare n.
    // Only the next write, which can store nothing, gives ERROR_DISK_FULL.
    if (DosWrite(h, data.data(), 4000, &n) != NO_ERROR || n != 1000) _exit(11);
    if (DosWrite(h, data.data(), 10, &n) != ERROR_DISK_FULL || n != 0) _exit(12);
    DosClose(h);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get(p).size(), 1000u);
}

// A move does not overwrite: the target must be deleted first, and until then both files stay as
// they were.
TEST(Files, DeleteAndMove) {
  std::string a = path("a"), b = path("b");
  put(a, "A");
  put(b, "B");
  EXPECT_EQ(DosMove(a.c_str(), b.c_str()), ERROR_ACCESS_DENIED);  // target exists
  EXPECT_EQ(get(b), "B");
  EXPECT_EQ(DosDelete(b.c_str()), NO_ERROR);
  EXPECT_EQ(DosMove(a.c_str(), b.c_str()), NO_ERROR);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(get(b), "A");
  struct Case {
    APIRET got, want;
  };
  // The calls run while this array is filled, in the order listed; the loop below only compares
  // results. At this point a is gone and b holds "A", and since each call is refused, b must still
  // hold it afterwards.
  const Case cases[] = {
      {DosDelete(a.c_str()), ERROR_FILE_NOT_FOUND},
      {DosDelete(path("none/x").c_str()), ERROR_PATH_NOT_FOUND},
      {DosDelete(nullptr), ERROR_INVALID_PARAMETER},
      {DosDelete(""), ERROR_INVALID_NAME},
      {DosDelete(vorn::test::tempDir().c_str()), ERROR_ACCESS_DENIED},
      {DosMove(a.c_str(), path("c").c_str()), ERROR_FILE_NOT_FOUND},
      {DosMove(b.c_str(), path("none/x").c_str()), ERROR_PATH_NOT_FOUND},
      {DosMove(nullptr, b.c_str()), ERROR_INVALID_PARAMETER},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  EXPECT_EQ(get(b), "A");
  // A file open without sharing cannot be deleted; once closed it can.
  HFILE h = 0;
  ULONG action = 0;
  // Even a holder that only denies writing blocks the delete.
  ASSERT_EQ(DosOpen(b.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr),
            NO_ERROR);
  EXPECT_EQ(DosDelete(b.c_str()), ERROR_SHARING_VIOLATION);
  DosClose(h);
  EXPECT_EQ(DosDelete(b.c_str()), NO_ERROR);
}

// An FEA2 list of the given (name, value) entries, each padded to 4 bytes.
std::vector<unsigned char> feaList(const std::vector<std::pair<std::string, std::string>>& eas) {
  // The first four bytes are kept for the total size, which is known only at the end.
  std::vector<unsigned char> out(4, 0);
  for (size_t i = 0; i < eas.size(); i++) {
    const auto& [name, value] = eas[i];
    size_t at = out.size();
    // An entry is 8 bytes of header, the name with its closing zero, and the value. For ATOPEN
    // with "yes" that is 8 + 6 + 1 + 3 = 18, padded to 20, and the whole list takes 24.
    size_t len = 8 + name.size() + 1 + value.size();
    size_t padded = (len + 3) & ~size_t(3);
    // The zero fill also supplies the byte at offset 4, the zero after the name and the padding,
    // none of which is written below.
    out.resize(at + padded, 0);
    // The distance from this entry to the next; 0 marks the last one.
    ULONG next = i + 1 < eas.size() ? ULONG(padded) : 0;
    std::memcpy(&out[at], &next, 4);
    // The name length has one byte and the value length two, so names may have at most 255 bytes
    // and values 65535.
    out[at + 5] = BYTE(name.size());
    USHORT cbValue = USHORT(value.size());
    std::memcpy(&out[at + 6], &cbValue, 2);
    std::memcpy(&out[at + 8], name.data(), name.size());
    std::memcpy(&out[at + 8 + name.size() + 1], value.data(), value.size());
  }
  // The total includes these four bytes themselves.
  ULONG cb = ULONG(out.size());
  std::memcpy(out.data(), &cb, 4);
  return out;
}

// Builds a text value: two marker bytes, the text length in two bytes in the machine's byte order,
// then the text without a closing zero. "Vorn Workbook File" has 18 characters and gives 22 bytes.
std::string typeValue(const std::string& text) {
  std::string v("\xFD\xFF", 2);
  USHORT n = USHORT(text.size());
  v.append(reinterpret_cast<const char*>(&n), 2);
  return v + text;
}

// Writes attributes through the Dos calls and reads them back both through the system's own
// getxattr and through VornQueryFileEA, so the stored name and bytes are checked independently.
TEST(Files, ExtendedAttributesAreUserXattrs) {
  std::string p = path("ea");
  HFILE h = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kCreate | kReplace, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE,
                    nullptr),
            NO_ERROR);
  std::string type = typeValue("Vorn Workbook File");
  auto list = feaList({{".TYPE", type}, {"OTHER", "x"}});
  EAOP2 op{nullptr, reinterpret_cast<PFEA2LIST>(list.data()), 0};
  ASSERT_EQ(DosSetFileInfo(h, FIL_QUERYEASIZE, &op, sizeof op), NO_ERROR);
  char buf[64];
  // The stored name is "user." followed by the attribute name, and .TYPE brings its own dot, hence
  // two dots.
  ssize_t n = getxattr(p.c_str(), "user..TYPE", buf, sizeof buf);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes on this file system";
  ASSERT_EQ(n, ssize_t(type.size()));
  EXPECT_EQ(std::string(buf, size_t(n)), type);
  ULONG cb = sizeof buf;
  ASSERT_EQ(VornQueryFileEA(h, "OTHER", buf, &cb), NO_ERROR);
  EXPECT_EQ(std::string(buf, cb), "x");
  // The size goes in as the room available and comes back as the size needed: 3 becomes 22, so a
  // caller can retry with a larger buffer.
  cb = 3;
  EXPECT_EQ(VornQueryFileEA(h, ".TYPE", buf, &cb), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(cb, ULONG(type.size()));
  cb = sizeof buf;
  EXPECT_EQ(VornQueryFileEA(h, "NONE", buf, &cb), ERROR_INVALID_EA_NAME);

  // A list whose sizes do not add up changes nothing.
  auto bad = feaList({{"NEW", "value"}});
  // The entry needs 8 + 3 + 1 + 5 = 17 bytes after the 4-byte total and so ends at 21, but the
  // list now claims to end at 20.
  ULONG cbList = ULONG(bad.size() - 4);  // says it ends inside the value
  std::memcpy(bad.data(), &cbList, 4);
  EAOP2 badOp{nullptr, reinterpret_cast<PFEA2LIST>(bad.data()), 0};
  EXPECT_EQ(DosSetFileInfo(h, FIL_QUERYEASIZE, &badOp, sizeof badOp), ERROR_EA_LIST_INCONSISTENT);
  // A negative result means that the attribute does not exist, so the list was refused before
  // anything was stored.
  EXPECT_LT(getxattr(p.c_str(), "user.NEW", buf, sizeof buf), 0);
  // The list in op is still a good one, so the refusal comes from the level alone.
  EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &op, sizeof op), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosSetFileInfo(h, FIL_QUERYEASIZE, nullptr, 0), ERROR_INVALID_PARAMETER);
  DosClose(h);
  EXPECT_EQ(DosSetFileInfo(h, FIL_QUERYEASIZE, &op, sizeof op), ERROR_INVALID_HANDLE);

  // EAs given to DosOpen are set on the file it opens.
  auto atOpen = feaList({{"ATOPEN", "yes"}});
  EAOP2 openOp{nullptr, reinterpret_cast<PFEA2LIST>(atOpen.data()), 0};
  // The file already exists and is opened read-only, and its attributes are set all the same.
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kOpen, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &openOp), NO_ERROR);
  cb = sizeof buf;
  ASSERT_EQ(VornQueryFileEA(h, "ATOPEN", buf, &cb), NO_ERROR);
  EXPECT_EQ(std::string(buf, cb), "yes");
  DosClose(h);
}

TEST(Files, BadArgumentsAndHandles) {
  HFILE h = 0;
  ULONG action = 0, n = 0, pos = 0;
  char buf[4];
  std::string p = path("bad");
  // Longer than the 4096 bytes Linux allows for a path.
  const std::string tooLong(5000, 'a');
  struct Case {
    const char* name;
    ULONG flags, mode;
    APIRET rc;
  };
  // Each row breaks one rule and is otherwise acceptable, so its code can be traced to that
  // argument.
  const Case cases[] = {
      {nullptr, kOpen, OPEN_SHARE_DENYNONE, ERROR_INVALID_PARAMETER},
      {"", kOpen, OPEN_SHARE_DENYNONE, ERROR_INVALID_NAME},
      {tooLong.c_str(), kOpen, OPEN_SHARE_DENYNONE, ERROR_FILENAME_EXCED_RANGE},
      {p.c_str(), kCreate, 3 | OPEN_SHARE_DENYNONE, ERROR_INVALID_ACCESS},
      {p.c_str(), kCreate, OPEN_ACCESS_READONLY, ERROR_INVALID_PARAMETER},  // no share mode
      {p.c_str(), 0, OPEN_SHARE_DENYNONE, ERROR_INVALID_PARAMETER},          // neither action
      {p.c_str(), 0x25, OPEN_SHARE_DENYNONE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosOpen(c.name, &h, &action, 0, 0, c.flags, c.mode, nullptr), c.rc) << (c.name ? c.name : "(null)");
  // Some of the refused calls asked for creation; bad arguments must be found before the file is
  // made.
  EXPECT_FALSE(exists(p));
  EXPECT_EQ(DosOpen(p.c_str(), nullptr, &action, 0, 0, kCreate, OPEN_SHARE_DENYNONE, nullptr), ERROR_INVALID_PARAMETER);
  // Numbers that were not handed out as handles must be refused by each call rather than looked up
  // blindly.
  for (HFILE bad : {HFILE(0), HFILE(0x46010001), HFILE(0xFFFFFFFF)}) {
    EXPECT_EQ(DosRead(bad, buf, 4, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWrite(bad, buf, 4, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosSetFilePtr(bad, 0, FILE_BEGIN, &pos), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosClose(bad), ERROR_INVALID_HANDLE);
  }
  // From here the handle is good, so the next two refusals come from the null pointers.
  ASSERT_EQ(DosOpen(p.c_str(), &h, &action, 0, 0, kCreate, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr), NO_ERROR);
  EXPECT_EQ(DosRead(h, nullptr, 4, &n), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWrite(h, buf, 4, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  // A second close is refused like a handle that never existed, and so is a read after it.
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(h, buf, 4, &n), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// File names are code page 850 inside and UTF-8 on the file system; a name on the file
// system that the code page cannot hold is refused, never turned into another name.
TEST(Files, NamesAreCodePage850InsideAndUtf8OnDisk) {
  // The same name in both encodings: é is the single byte 82 in code page 850 and the pair C3 A9
  // in UTF-8. The dot that follows also ends the hex escape.
  const std::string cafe850 = path("caf\x82.vrn"), cafeUtf8 = path("caf\xC3\xA9.vrn");
  HFILE h = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(cafe850.c_str(), &h, &action, 0, FILE_NORMAL, kCreate | OPEN_ACTION_FAIL_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr),
            0u);
  ULONG wrote = 0;
  ASSERT_EQ(DosWrite(h, "x", 1, &wrote), 0u);
  DosClose(h);
  EXPECT_EQ(get(cafeUtf8), "x");  // the name on disk is UTF-8

  const std::string moved850 = path("\x9C\xBE.vrn"), movedUtf8 = path("\xC2\xA3\xC2\xA5.vrn");  // £¥
  // Both names of a move are translated: the old one is found under its UTF-8 form and the new one
  // is stored as UTF-8.
  ASSERT_EQ(DosMove(cafe850.c_str(), moved850.c_str()), 0u);
  EXPECT_EQ(get(movedUtf8), "x");

  // Links resolve to code page 850 names ...
  ASSERT_EQ(symlink(movedUtf8.c_str(), path("link1").c_str()), 0);
  char out[4096];
  ASSERT_EQ(VornResolveLinks(path("link1").c_str(), out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), moved850);
  // ... and one to a name the code page lacks (the euro sign) is refused.
  put(path("\xE2\x82\xAC.vrn"), "euro");
  // This file is made with put(), which passes the bytes on untranslated; no code page 850 name
  // could produce it.
  ASSERT_EQ(symlink(path("\xE2\x82\xAC.vrn").c_str(), path("link2").c_str()), 0);
  EXPECT_EQ(VornResolveLinks(path("link2").c_str(), out, sizeof out), ULONG(ERROR_FILENAME_EXCED_RANGE));

  ASSERT_EQ(DosDelete(moved850.c_str()), 0u);
  // access gives nonzero once the file is gone, so the delete reached the UTF-8 name too.
  EXPECT_NE(access(movedUtf8.c_str(), F_OK), 0);
}

}  // namespace
