// Files dropped on our window by another X client through XDND, under Xvfb: a small Xlib
// drag source in the test plays the file manager.  Also the same drags without a screen
// (the headless hooks), for the item names and types the sheet views and the application
// window rely on.

#include "XvfbTest.h"
#include "pm/drg.h"
#include "pm/host.h"

#include "XdndSource.h"

#include <fstream>
#include <sys/xattr.h>

using wintest::Child;
using xtest::Source;

namespace {

// Test files: a bitmap file, a text file.
struct Files {
  std::string dir, bmp, txt;
  Files() {
    dir = vorn::test::tempDir() + "/drop/";
    mkdir(dir.c_str(), 0700);
    bmp = dir + "pic.bmp";
    txt = dir + "notes.txt";
    std::ofstream(bmp, std::ios::binary) << std::string("BM\x3a\0\0\0", 6) << std::string(52, '\0');
    std::ofstream(txt) << "plain words\n";
  }
};

class Xdnd : public xtest::XvfbTest {};

TEST_F(Xdnd, ABitmapAndATextFileAreOfferedAndDroppedAndRefusalsAreAnswered) {
  Files f;
  Child target;
  ASSERT_TRUE(target.start({"vorn_test_clip_client", "target"}, env()));
  ASSERT_EQ(target.line(), "READY");
  std::string wid = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Drop Target"});
  ASSERT_FALSE(wid.empty());
  Window to = std::stoul(wid.substr(0, wid.find('\n')));
  const long version = 5L << 24;
  const long at = (200L << 16) | 150;  // root coordinates inside the window

  struct Case {
    const char* what;
    std::string uris;
    std::vector<std::string> lines;  // what the window prints
    bool accepted;
  } cases[] = {
      {"a bitmap and a text file", "file://" + f.bmp + "\r\nfile://localhost" + f.txt + "\r\n",
       {"OVER 2 Bitmap Unknown", "DROP " + f.bmp + " " + f.txt}, true},
      {"a text file alone", "file://" + f.txt + "\r\n", {"OVER 1 Unknown", "LEAVE"}, false},
      {"a file of another host", "file://elsewhere.example" + f.bmp + "\r\n", {}, false},
      {"not a file", "https://example.org/pic.bmp\r\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src(display, c.uris);
    src.send(to, "XdndEnter", version, long(src.a("text/uri-list")), 0, 0);
    src.send(to, "XdndPosition", 0, at, CurrentTime, long(src.a("XdndActionCopy")));
    std::vector<long> status = src.await("XdndStatus");
    ASSERT_NE(status[0], -1) << "no XdndStatus";
    EXPECT_EQ(status[1] & 1, c.accepted ? 1 : 0);
    EXPECT_EQ(status[4], c.accepted ? long(src.a("XdndActionCopy")) : 0);
    src.send(to, "XdndDrop", 0, CurrentTime, 0, 0);
    std::vector<long> finished = src.await("XdndFinished");
    ASSERT_NE(finished[0], -1) << "no XdndFinished";
    EXPECT_EQ(finished[1] & 1, c.accepted ? 1 : 0);
    for (const std::string& l : c.lines) EXPECT_EQ(target.line(), l);
  }
  // Nothing else arrived in between: a last drag's first line is its own.
  Source src(display, "file://" + f.bmp + "\r\n");
  src.send(to, "XdndEnter", version, long(src.a("text/uri-list")), 0, 0);
  src.send(to, "XdndPosition", 0, at, CurrentTime, 0);
  src.await("XdndStatus");
  src.send(to, "XdndLeave", 0, 0, 0, 0);
  EXPECT_EQ(target.line(), "OVER 1 Bitmap");
  EXPECT_EQ(target.line(), "LEAVE");
  target.tell();
  EXPECT_EQ(target.wait(), 0);
}

}  // namespace
