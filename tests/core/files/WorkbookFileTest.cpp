// Opening and saving whole workbooks: the sniffer's table, backup names, the save that
// never loses the old file, and the save types without a writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileTestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MFileStream.h"
#include "files/MWorkbookFile.h"
#include "pm/dos.h"

using namespace filetest;
namespace wf = workbookFile;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/vorn-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
  // The names are sorted because directory_iterator promises no order. Comparing the full list
  // lets a test notice a leftover temporary as well as a missing file.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Sniffer, EachSignatureToItsReaderOrError) {
  // Building the string byte by byte keeps zero bytes, at which a plain C string would end, and
  // allows values above 127.
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
  };
  struct Case {
    std::string head;
    wf::Format format;
  } cases[] = {
      {bytes({1, 0, 0, 0, 2, 0, 0, 0}), wf::OLD_HEADER},
      {bytes({1, 0, 0, 0, 3, 0, 0, 0}), wf::OLD_HEADER},
      {bytes({1, 0, 0, 0, 2, 0, 0}), wf::UNKNOWN},  // only bytes that were read compare
      {bytes({0, 0, 2, 0, 4, 4}), wf::LOTUS_WK1},
      {bytes({0, 0, 2, 0, 6, 4}), wf::LOTUS_WK1},
      {bytes({9, 2, 6, 0, 0, 0, 0x10, 0}), wf::EXCEL_BIFF34},
      {bytes({9, 4, 6, 0, 7, 7, 0x10, 0}), wf::EXCEL_BIFF34},
      {bytes({0xD0, 0xCF, 0x11}), wf::EXCEL5},
      {bytes({9, 8, 8}), wf::EXCEL5},
      {bytes({0, 0, 0x1A, 0, 0, 0x10, 4, 0}), wf::LOTUS_WK3},
      {bytes({0, 0, 0x1A, 0, 2, 0x10, 4, 0}), wf::LOTUS_WK4},
      {bytes({0, 0, 2, 0, 1, 0x10}), wf::LOTUS_1001},
      {bytes({0, 0, 0x1A, 0, 3, 0x10, 4, 0}), wf::LOTUS_OTHER},
      {bytes({0, 0, 0x1A, 0, 5, 0x10, 4, 0}), wf::LOTUS_OTHER},
      {bytes({9, 0, 4, 0}), wf::EXCEL_BIFF2},
      {bytes({0xFF, 0, 2, 0}), wf::WORKS},
      {"Vorn2DPP", wf::NATIVE_WIDE},
      {"Vorn DPP", wf::NATIVE},
      {"Vorn DP", wf::UNKNOWN},
      {"plain text", wf::UNKNOWN},
  };
  // The length goes along with the bytes, so a signature cut short does not match: "Vorn DP" lacks
  // one byte of "Vorn DPP" and stays UNKNOWN.
  for (const Case& c : cases)
    EXPECT_EQ(wf::sniff(reinterpret_cast<const unsigned char*>(c.head.data()), static_cast<int>(c.head.size())),
              c.format)
        << wf::formatName(c.format);

  // Through request 1079: formats without a reader in this build give error 223 naming the
  // format and leave the workbook empty; unknown data gives 222; Excel 5 gives 58.
  struct Read {
    std::string head;
    int code;
    const char* named;
  } reads[] = {
      {bytes({1, 0, 0, 0, 2, 0, 0, 0, 9, 9}), MERR_UNSUPPORTED_FORMAT, "older"},
      {bytes({0, 0, 0x1A, 0, 3, 0x10, 4, 0}), MERR_UNSUPPORTED_FORMAT, "Lotus"},
      {bytes({9, 0, 4, 0, 1, 1}), MERR_UNSUPPORTED_FORMAT, "BIFF2"},
      {bytes({0xFF, 0, 2, 0}), MERR_UNSUPPORTED_FORMAT, "Works"},
      {bytes({0xD0, 0xCF, 0x11, 0xE0}), MERR_EXCEL5_UNSUPPORTED, ""},
      {"hello, world", MERR_UNKNOWN_FILE_TYPE, ""},
      {"", 0, ""},
  };
  for (const Read& r : reads) {
    Book b;
    // Typing also marks the workbook as modified. After the read the flag must be 0, while this
    // cell must still be in the dump.
    ASSERT_EQ(type(b, MAddress(0, 0, 0), "5"), 0);
    std::string detail;
    EXPECT_EQ(readBytes(b, r.head, &detail), r.code) << r.named;
    EXPECT_NE(detail.find(r.named), std::string::npos) << detail;
    EXPECT_EQ(b->isModified(), 0);
    EXPECT_NE(dump(b.model).find("0/0/0 k2"), std::string::npos) << "nothing was read over the workbook";
  }
}

// The extension is looked for in the last path component and just its final part is replaced:
// BOOK.WK1.TMP becomes BOOK.WK1.VRB, and the dot in the folder /a.d is left alone.
TEST(Backup, NamesFollowTheLastComponent) {
  struct Case {
    const char* name;
    const char* backup;
  } cases[] = {
      {"book.vrn", "book.VRB"},   {"/a/b/book.vrn", "/a/b/book.VRB"},
      {"BOOK.WK1", ""},           {"book.wk1", ""},
      {"BOOK.WK1.TMP", "BOOK.WK1.VRB"}, {"book", ""},
      {"/a.d/book", ""},          {"/a.d/b.x", "/a.d/b.VRB"},
      {"book.VRB", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    wf::backupName(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.backup) << c.name;
  }
}

// A controller-free backup switch: the save asks the controller, which tests lack, so the
// safe save is driven directly with the model's writer here.
void writeModel(MStream* s, void* context, MException* error) {
  // The context must be the MModel handed to safeSave, since the cast cannot check it. The save's
  // own exception is passed on, so an error raised while writing reaches the save.
  static_cast<MModel*>(context)->writeNativeFile(s, error, nullptr);
}

TEST(SafeSave, ReplacesTheFileKeepsItsModeAndMakesTheBackup) {
  Folder dir;
  fs::path file = dir.path / "book.vrn";
  std::ofstream(file) << "old contents";
  // Under the common umask 022 a new file would get 0644, so finding 0640 after the save shows
  // that the mode was carried over.
  chmod(file.c_str(), 0640);
  Book b;
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);
  MLocalException err;
  ASSERT_EQ(wf::safeSave(file.c_str(), 1, writeModel, b.model, &err), 1) << err.getErrorCode();
  EXPECT_EQ(readAll(file).substr(0, 8), "Vorn DPP");
  EXPECT_EQ(readAll(dir.path / "book.VRB"), "old contents");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask removes the file type bits that stat keeps in the same field.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  char type[64] = {0};
  ssize_t n = getxattr(file.c_str(), "user..TYPE", type, sizeof type);
  // getxattr returns -1 where attributes are not supported, which leads to the log branch.
  // Otherwise the text starts after four leading bytes and is taken by length, since an attribute
  // value need not end in a zero.
  if (n > 4) {
    EXPECT_EQ(std::string(type + 4, static_cast<size_t>(n - 4)), "Vorn Workbook File");
  } else {
    GTEST_LOG_(INFO) << "extended attributes refused here: .TYPE not checked";
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"book.VRB", "book.vrn"}));

  // A symbolic link stays a link: its target gets the new file.
  fs::path real = dir.path / "real.vrn", link = dir.path / "link.vrn";
  std::ofstream(real) << "x";
  fs::create_symlink(real, link);
  // Renaming a new file onto the link's own name would replace the link, so the save has to work
  // on the target. The 0 asks for no backup.
  ASSERT_EQ(wf::safeSave(link.c_str(), 0, writeModel, b.model, &err), 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readAll(real).substr(0, 8), "Vorn DPP");
}

// The forked children below start no thread (a workbook has its own): they save given bytes.
struct Bytes {
  std::string data;
};
// The context must be a Bytes. The exception is left untouched, so a failed write has to be
// noticed by the save and not by this callback.
void writeBytesOf(MStream* s, void* context, MException*) {
  const std::string& d = static_cast<Bytes*>(context)->data;
  s->write(d.data(), static_cast<int>(d.size()));
}

TEST(SafeSave, AFailingWriteLeavesFileAndBackupAsTheyWere) {
  Folder dir;
  fs::path file = dir.path / "book.vrn";
  fs::path backup = dir.path / "book.VRB";
  std::ofstream(file) << "old contents";
  std::ofstream(backup) << "older backup";
  Bytes big{std::string(200000, 'x')};
  // In a child whose file size limit is far below the content: the write fails with the
  // disk full, and the save reports it (root ignores permissions, not this limit).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process when a write passes the size limit. Ignored, it lets
    // the write return an error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    // The limit is set in the child alone, because a lowered hard limit would stay in force for
    // the tests that follow. With 4096 bytes allowed, the 200000 byte content cannot fit.
    setrlimit(RLIMIT_FSIZE, &lim);
    MLocalException err;
    int saved = wf::safeSave(file.c_str(), 1, writeBytesOf, &big, &err);
    // _exit runs no destructors, so the child does not remove the folder that the parent still has
    // to inspect. The result travels back as the exit code, 0 for the expected failure.
    _exit(saved == 0 && err.getErrorCode() == MERR_DISK_FULL ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The older backup must survive too: it may not be replaced before the new content has been
  // written completely.
  EXPECT_EQ(readAll(file), "old contents");
  EXPECT_EQ(readAll(backup), "older backup");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"book.VRB", "book.vrn"})) << "no temporary left";
}

// The hook receives nothing but the step number, so the step to stop at is kept in a global. It is
// set in the child after the fork and stays 0 in the parent.
int stopStep = 0;
int exitAtStep(int step) {
  // Leaving with _exit in the middle of the save imitates a crash: no cleanup code runs. Code 0
  // tells the parent that the step was reached.
  if (step == stopStep) _exit(0);
  return 0;
}

TEST(SafeSave, StoppedAfterAnyStepTheFileIsOldOrNewAndWhole) {
  Bytes fresh{"new contents"};
  // Each step gets its own folder and child, since a stopped child cannot go on to the next step.
  for (int step = wf::STEP_WRITTEN; step <= wf::STEP_FOLDER_SYNCED; ++step) {
    Folder dir;
    fs::path file = dir.path / "book.vrn";
    std::ofstream(file) << "old contents";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      stopStep = step;
      wf::setSaveStepHook(exitAtStep);
      MLocalException err;
      wf::safeSave(file.c_str(), 1, writeBytesOf, &fresh, &err);
      // Reached only if the hook did not stop the save, so a step that is skipped fails the test.
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
    std::string now = readAll(file);
    // The rename is the moment of change. The hook runs after the step it names, so at
    // STEP_RENAMED the new contents are already in place.
    if (step < wf::STEP_RENAMED)
      EXPECT_EQ(now, "old contents") << step;
    else
      EXPECT_EQ(now, "new contents") << step;
  }
}

TEST(SafeSave, AHookFailureRemovesTheTemporaryAndReports) {
  Folder dir;
  fs::path file = dir.path / "book.vrn";
  std::ofstream(file) << "old contents";
  // Despite its name the hook fails at STEP_BACKUP_LINKED, not at STEP_WRITTEN. The folder check
  // below therefore also shows that no book.VRB remains from the abandoned save.
  auto failWritten = [](int step) { return step == wf::STEP_BACKUP_LINKED ? 1 : 0; };
  wf::SaveStepHook old = wf::setSaveStepHook(failWritten);
  Book b;
  MLocalException err;
  EXPECT_EQ(wf::safeSave(file.c_str(), 1, writeModel, b.model, &err), 0);
  // The hook is shared by every save in the process, so the previous one is put back before the
  // results are checked.
  wf::setSaveStepHook(old);
  EXPECT_NE(err.getErrorCode(), 0);
  EXPECT_EQ(readAll(file), "old contents");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.vrn"});
}

TEST(SaveFile, OnlyAnOwnFormatSaveClearsTheFlagAndTypesWithoutWriterTouchNothing) {
  Folder dir;
  fs::path file = dir.path / "book.vrn";
  Book b;
  ASSERT_EQ(type(b, MAddress(0, 0, 0), "1"), 0);
  b->setFileName(file.c_str(), 0);
  // Type 1 has a writer in this build: it is taken away for the test.
  workbookFile::Writer kept = workbookFile::setWriter(1, nullptr);
  for (int t : {1, 7}) {
    b->setSaveType(t);
    MLocalException err;
    b->saveFile(&err, nullptr);
    EXPECT_EQ(err.getErrorCode(), MERR_UNSUPPORTED_FORMAT) << t;
    // The missing writer must be noticed before the target is created, so not even an empty file
    // may appear.
    EXPECT_FALSE(fs::exists(file)) << t;
    EXPECT_EQ(b->isModified(), 1);
  }
  // The writer table outlives this test, so the entry for type 1 is restored for later saves.
  workbookFile::setWriter(1, kept);
  // A save that fails (no such folder) leaves the workbook modified.
  b->setSaveType(0);
  b->setFileName((dir.path / "missing" / "book.vrn").c_str(), 0);
  MLocalException failed;
  b->saveFile(&failed, nullptr);
  EXPECT_NE(failed.getErrorCode(), 0);
  EXPECT_EQ(b->isModified(), 1);
  b->setFileName(file.c_str(), 0);
  // A fresh exception is used, so the code of the failed save above cannot be mistaken for this
  // one's.
  MLocalException err;
  b->saveFile(&err, nullptr);
  EXPECT_EQ(err.getErrorCode(), 0);
  EXPECT_EQ(b->isModified(), 0);
  // Opening it again through request 1001 gives the same cells.
  Book again;
  MLocalException openErr;
  again->openFile(file.c_str(), &openErr);
  EXPECT_EQ(openErr.getErrorCode(), 0);
  // Cutting both dumps at "0/0/0" drops what is printed before the first cell, so the cells from
  // there on are compared. If that cell were absent, substr would throw and the test would fail.
  EXPECT_EQ(dump(again.model).substr(dump(again.model).find("0/0/0")), dump(b.model).substr(dump(b.model).find("0/0/0")));
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so an
// ordinary open would hang the test.
TEST(OpenFile, AFifoIsRefusedAtOnce) {
  Folder dir;
  fs::path fifo = dir.path / "pipe.vrn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Book b;
  MLocalException err;
  b->openFile(fifo.c_str(), &err);
  EXPECT_NE(err.getErrorCode(), 0);
}

}  // namespace
