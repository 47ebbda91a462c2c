// File names at the program's edges: UTF-8 from outside to code page 850 and back, whole
// names, and which kinds of file may be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "MAppNames.h"
#include "MAppWindow.h"
#include "TestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"

namespace {

// Runs fixed tables of names through the appnames functions and MAppWindow::autoloadName,
// comparing the result and, where it matters, the error left behind. Where an error is checked,
// each case makes its own Holder, which pairs _init with _destroy, so an error set by one case
// cannot show up in the next. The tests that need real files make their own folder under tempDir,
// because mkdir fails when the folder already exists.
struct Holder {
  MException e;
  Holder() { e._init(); }
  ~Holder() { e._destroy(); }
};

TEST(AppNames, Utf8NamesComeInWhenCodePage850HoldsThem) {
  // A hex escape swallows every hex digit that follows it, so the literals are split before
  // "cher": unsplit, the c would become part of the escape.
  struct Case {
    const char* utf8;
    bool ok;
    const char* cp850;
  } cases[] = {
      {"plain.vrn", true, "plain.vrn"},
      {"\xC3\x86r\xC3\xB8-B\xC3\xBC" "cher.vrn", true, "\x92r\x9B-B\x81" "cher.vrn"},  // Ærø-Bücher
      {"\xE8\xA1\xA8.vrn", false, nullptr},                                           // 表
      {"caf\xC3", false, nullptr},                                                     // cut short
      {"\xC0\xAF", false, nullptr},                                                    // overlong "/"
      {"\xED\xA0\x80", false, nullptr},                                                // a surrogate
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(appnames::utf8ToCp850(c.utf8, out), c.ok) << c.utf8;
    // After a refused name the content of out is not checked, so callers should go by the result
    // alone.
    if (c.ok) {
      EXPECT_EQ(out, c.cp850);
      EXPECT_EQ(appnames::cp850ToUtf8(out.c_str()), c.utf8) << "back to the same bytes";
    }
  }
}

TEST(AppNames, WholeNamesAreAbsoluteWithTheirFolderResolved) {
  const std::string dir = vorn::test::tempDir() + "/names";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/link").c_str()), 0);
  std::string real;
  ASSERT_TRUE(appnames::wholeName(dir.c_str(), "", real, nullptr));
  // tempDir may itself lie behind a symbolic link, so the expected names are built from the
  // resolved folder and not from dir.
  const std::string base = appnames::folderOf(real.c_str()) + "/names";
  struct Case {
    const char* name;
    const char* dir;
    std::string expected;
  } cases[] = {
      {"book.vrn", dir.c_str(), base + "/book.vrn"},
      {"sub/../book.vrn", dir.c_str(), base + "/book.vrn"},
      {"link/book.vrn", dir.c_str(), base + "/sub/book.vrn"},
      {"/nowhere/at/all.vrn", "", "/nowhere/at/all.vrn"},  // a missing folder stays as given
      {"root.vrn", "", "/root.vrn"},                       // "" is the root
  };
  for (const Case& c : cases) {
    std::string out;
    Holder h;
    EXPECT_TRUE(appnames::wholeName(c.name, c.dir, out, &h.e)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
    // A folder that does not exist is no error here: /nowhere/at/all.vrn also leaves the code at
    // 0.
    EXPECT_EQ(h.e.getErrorCode(), 0);
  }
}

// A missing name passes with code 0, so a true result does not mean that the file exists, only
// that nothing of a refused kind was found.
TEST(AppNames, OnlyRegularFilesMayBeRead) {
  const std::string dir = vorn::test::tempDir() + "/kinds";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/book.vrn", fifo = dir + "/pipe.vrn";
  std::ofstream(file) << "x";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool readable;
  } cases[] = {{file, true}, {dir + "/missing.vrn", true}, {dir, false}, {fifo, false}, {"/dev/null", false}};
  for (const Case& c : cases) {
    Holder h;
    // A FIFO without a writer would block an ordinary open: this returns at once.
    EXPECT_EQ(appnames::isReadableKind(c.name.c_str(), &h.e), c.readable) << c.name;
    EXPECT_EQ(h.e.getErrorCode(), c.readable ? 0 : MERR_INVALID_ACCESS) << c.name;
    if (!c.readable) {
      EXPECT_STREQ(h.e.getErrorDetail(), c.name.c_str()) << "the error names the file";
    }
  }
}

TEST(AppNames, TheAutoloadNameIsAbsoluteOrJoinedToTheWorkingDirectory) {
  EXPECT_EQ(MAppWindow::autoloadName("/etc/start.vrn", "/home/u"), "/etc/start.vrn");
  EXPECT_EQ(MAppWindow::autoloadName("autoload.vrn", "/home/u"), "/home/u/autoload.vrn");
  // An empty working directory still gives one slash, so the name lands in the root.
  EXPECT_EQ(MAppWindow::autoloadName("autoload.vrn", ""), "/autoload.vrn");
  EXPECT_EQ(MAppWindow::autoloadName("books/a.vrn", "/w"), "/w/books/a.vrn");
}

}  // namespace
