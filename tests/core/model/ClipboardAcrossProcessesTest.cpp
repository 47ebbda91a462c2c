// The model's clipboard between processes: cells copied in one process paste in another
// (also after the copier died), another process's copy is never taken for this model's own,
// and under Xvfb the copied text reaches xclip as UTF-8 and xclip's text pastes into cells.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ClipboardTestSupport.h"
#include "MoveTestSupport.h"
#include "XvfbTest.h"
#include "model/MClipStream.h"
#include "model/MRequestArgs.h"
#include "pm/win.h"

using namespace movetest;
using namespace cliptest;
using wintest::Child;

namespace {

// What the peer's copy puts on the clipboard as text: code page 850, CR LF, a zero.
const std::string kCopiedText = "12\tgr\x81n \x9c" "5\r\n24\tx\r\n";
// The cells it pastes as, at D1.
const std::string kPastedAtD1 = "D1=12 E1=\"gr\x81n \x9c" "5\" D2==D1*2 E2=\"x\"";

class ClipboardAcrossProcesses : public ClipboardTest {
 protected:
  int paste(Sheet& s, const char* where, int mode) {
    MClipStream clip(hab);
    return request(s, 1026, where, mode, &clip);
  }
};

TEST_F(ClipboardAcrossProcesses, CellsCopiedInOneProcessPasteInAnotherAlsoAfterItDied) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_peer", "copy"}, {"VORN_HOST=headless"}));
  ASSERT_EQ(a.line(30000), "COPIED");
  {
    MClipStream clip(hab);
    ASSERT_NE(clip.getText(), nullptr);
    EXPECT_EQ(clip.getText(), kCopiedText);
    EXPECT_TRUE(clip.hasPrivate());
    EXPECT_TRUE(clip.hasRichText());
  }
  Sheet b;
  b.set("A1", "\"mine\"");
  b.set("B2", "7");
  // A move of another process's copy would take this workbook's A1..B2 away: refused.
  std::string before = b.dump();
  EXPECT_EQ(paste(b, "D1", 6), MERR_MOVE_OTHER_MODEL);
  EXPECT_EQ(b.dump(), before);
  // The private data pastes: the formula follows its cell, texts keep their bytes.
  EXPECT_EQ(paste(b, "D1", 0), 0);
  EXPECT_EQ(b.show(), "A1=\"mine\" D1=12 E1=\"gr\x81n \x9c" "5\" B2=7 D2==D1*2 E2=\"x\"");
  // Values only: the formula's value, no formula.
  Sheet c;
  EXPECT_EQ(paste(c, "A1", 1), 0);
  EXPECT_EQ(c.show(), "A1=12 B1=\"gr\x81n \x9c" "5\" A2=24 B2=\"x\"");

  a.kill(SIGKILL);
  Sheet d;
  EXPECT_EQ(paste(d, "D1", 0), 0);
  EXPECT_EQ(d.show(), kPastedAtD1);
}

class ClipboardOnTheScreen : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(xtest::onPath("xclip")) << "xclip: scripts/packages/win.txt";
  }
};

TEST_F(ClipboardOnTheScreen, CopiedCellsReachXclipAsUtf8AndXclipsTextPastesIntoCells) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_peer", "copy"}, env()));
  ASSERT_EQ(a.line(30000), "COPIED");
  const std::string utf8 = "12\tgr\xc3\xbcn \xc2\xa3" "5\r\n24\tx\r\n";
  EXPECT_EQ(readUntil({"xclip", "-o", "-selection", "clipboard"}, utf8), utf8);
  // Another of ours reads the private data through the shared clipboard, not the screen's.
  {
    Child b;
    ASSERT_TRUE(b.start({"vorn_test_clip_peer", "paste", "0", "D1"}, env()));
    EXPECT_EQ(b.line(30000), "PASTED 0 " + kPastedAtD1);
  }

  // Text of another program: UTF-8 with LF line ends, a character code page 850 lacks.
  struct Case {
    const char* what;
    std::string in;
    std::string cells;
  } cases[] = {
      {"umlaut and pound, LF line ends", "7\t\xc3\x84pfel\n8\t\xc2\xa3\n", "A1=7 B1=\"\x8epfel\" A2=8 B2=\"\x9c\""},
      {"a euro sign becomes ?, CR LF", "\xe2\x82\xac" "5\r\n", "A1=\"?5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = vorn::test::tempDir() + "/cells.txt";
    std::ofstream(file, std::ios::binary) << c.in;
    Child xclip;
    ASSERT_TRUE(xclip.start({"xclip", "-quiet", "-i", "-selection", "clipboard", file}, env(), false));
    ASSERT_EQ(readUntil({"xclip", "-o", "-selection", "clipboard"}, c.in), c.in);
    Child b;
    ASSERT_TRUE(b.start({"vorn_test_clip_peer", "paste", "0", "A1"}, env()));
    EXPECT_EQ(b.line(30000), "PASTED 0 " + c.cells);
    xclip.kill();
  }
  a.tell();
  EXPECT_EQ(a.wait(), 0);
}

}  // namespace
