// The clipboard bridge under Xvfb, checked with the independent X clipboard tools xclip and
// xsel: our text reaches them as UTF-8, theirs reaches us as code page 850 (large texts over
// INCR too), another of our processes keeps serving after the copier ended, and an owner
// announcing more than we accept is refused.

#include "XvfbTest.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using wintest::Child;
using xtest::hex;
using xtest::onPath;

namespace {

class ClipBridge : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ASSERT_TRUE(onPath("xclip") && onPath("xsel")) << "xclip and xsel: scripts/packages/win.txt";
  }
  std::string paste() {
    Child p;
    if (!p.start({"vorn_test_clip_client", "paste"}, env())) return "";
    return p.line(30000);
  }

};

TEST_F(ClipBridge, OurTextReachesXclipAndXselAsUtf8AndAnotherOfOursServesAfterTheCopierEnds) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_client", "copy"}, env()));
  ASSERT_EQ(a.line(), "COPIED");
  const std::string utf8 = "gr\xc3\xbcn \xc2\xa3" "5";
  EXPECT_EQ(readUntil({"xclip", "-o", "-selection", "clipboard"}, utf8), utf8);
  EXPECT_EQ(run({"xsel", "--clipboard", "--output"}), utf8);
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"}),
            "gr\xfcn \xa3" "5");  // Latin-1: only the encoding changes
  std::string targets = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                        "text/rtf", "application/x-vorn-Vorn2"})
    EXPECT_NE(targets.find(std::string(t) + "\n"), std::string::npos) << t << " in " << targets;
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "text/rtf"}),
            "{\\rtf1 gr\\'fcn}");
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "application/x-vorn-Vorn2"}),
            std::string("PRIVATE\0", 8));

  Child b;
  ASSERT_TRUE(b.start({"vorn_test_clip_client", "stay"}, env()));
  ASSERT_EQ(b.line(), "READY");
  a.tell();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(readUntil({"xclip", "-o", "-selection", "clipboard"}, utf8), utf8);
  b.tell();
}

TEST_F(ClipBridge, TextOfXclipArrivesAsCodePage850AlsoOverIncr) {
  struct Case {
    const char* what;
    std::string in;
    std::string cp850;  // what we read, without the zero
  } cases[] = {
      {"umlaut, pound, euro (not in 850), a bad byte", "gr\xc3\xbcn \xc2\xa3 \xe2\x82\xac \xff!",
       "gr\x81n \x9c ? ?!"},
      {"five megabytes", std::string(5 * 1024 * 1024, 'k'), std::string(5 * 1024 * 1024, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = vorn::test::tempDir() + "/in.txt";
    std::ofstream(file, std::ios::binary) << c.in;
    Child xclip;
    ASSERT_TRUE(xclip.start({"xclip", "-quiet", "-i", "-selection", "clipboard", file}, env(),
                            false));
    // Until xclip owns it, our clipboard is still what it was.
    std::string want = "TEXT " + std::to_string(c.cp850.size() + 1) + " " +
                       hex((c.cp850 + std::string(1, '\0')).substr(0, 64));
    std::string got;
    for (int i = 0; i < 100 && got != want; ++i) {
      got = paste();
      if (got != want) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(got, want);
    xclip.kill();
  }
}

// The clipboard keys of a dialog's entry field and MLE, typed by xdotool, against xclip.
TEST_F(ClipBridge, ClipboardKeysOfADialogsEntryFieldAndMleReachXclipAndBack) {
  ASSERT_TRUE(onPath("xdotool")) << "xdotool: scripts/packages/win.txt";
  Child c;
  ASSERT_TRUE(c.start({"vorn_test_clip_client", "keys"}, env()));
  ASSERT_EQ(c.line(30000), "READY");
  std::string wid = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Clip Keys"});
  wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  auto keys = [&](std::vector<std::string> k) {
    k.insert(k.begin(), {"xdotool", "key", "--window", wid});
    run(k);
  };
  const std::vector<std::string> out = {"xclip", "-o", "-selection", "clipboard"};
  // The entry field's text is all selected: Ctrl+C.
  keys({"ctrl+c"});
  EXPECT_EQ(readUntil(out, "gr\xc3\xbcn \xc2\xa3" "5"), "gr\xc3\xbcn \xc2\xa3" "5");
  // xclip's text, pasted at the end with Ctrl+V (its first line) and into the MLE with
  // Shift+Insert (all of it).
  std::string file = vorn::test::tempDir() + "/keys.txt";
  std::ofstream(file, std::ios::binary) << "Gr\xc3\xbc\xc3\x9f" "e\n2";
  Child xclip;
  ASSERT_TRUE(xclip.start({"xclip", "-quiet", "-i", "-selection", "clipboard", file}, env(), false));
  ASSERT_EQ(readUntil(out, "Gr\xc3\xbc\xc3\x9f" "e\n2"), "Gr\xc3\xbc\xc3\x9f" "e\n2");
  keys({"End", "ctrl+v", "Tab"});
  ASSERT_EQ(c.line(10000), "FOCUS 502");  // keys go where the focus is as they arrive
  keys({"ctrl+End", "shift+Insert"});
  // Shift+Delete cuts the MLE's first line: ours again, for xclip.
  keys({"ctrl+Home", "shift+End", "shift+Delete"});
  EXPECT_EQ(readUntil(out, "one"), "one");
  xclip.kill();
  // Ctrl+Insert copies across a line end, which reaches X as it stands (CR LF).
  keys({"shift+Down", "shift+End", "ctrl+Insert"});
  const std::string copied = "\r\ntwoGr\xc3\xbc\xc3\x9f" "e";
  EXPECT_EQ(readUntil(out, copied), copied);
  // Ctrl+X cuts the MLE's last character.
  keys({"ctrl+End", "shift+Left", "ctrl+x"});
  EXPECT_EQ(readUntil(out, "2"), "2");
  c.tell();
  EXPECT_EQ(c.line(10000), "ENTRY " + hex("gr\x81n \x9c" "5" "Gr\x81\xe1" "e"));
  EXPECT_EQ(c.line(10000), "MLE " + hex("\r\ntwoGr\x81\xe1" "e\r\n"));
  EXPECT_EQ(c.wait(), 0);
}

// An X client that owns CLIPBOARD and answers a text request in one of three ways: a sound
// text, INCR announcing 2 GiB, or a property of 72 MiB (built up in pieces): only the first
// is taken, the others are refused before anything of them is fetched, and the text the
// earlier owner gave is not pasted in their place (it is no longer the clipboard's).
TEST_F(ClipBridge, ForeignOwnersOfferingMoreThanWeAcceptAreRefused) {
  enum Answer { kSound, kIncrTwoGigabytes, kPlainSeventyTwoMegabytes };
  struct Case {
    const char* what;
    Answer answer;
    std::string pasted;
  } cases[] = {
      {"a sound text", kSound, "TEXT 4 " + hex(std::string("ok!\0", 4))},
      {"INCR announcing 2 GiB", kIncrTwoGigabytes, "NOTEXT"},
      {"72 MiB in one property", kPlainSeventyTwoMegabytes, "NOTEXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom incr = XInternAtom(d, "INCR", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XFlush(d);
    ASSERT_EQ(XGetSelectionOwner(d, clipboard), w);
    std::atomic<bool> stop{false};
    std::atomic<int> textAnswers{0};
    std::thread owner([&] {
      const std::string piece(8 * 1024 * 1024, 'm');
      while (!stop) {
        while (XPending(d)) {
          XEvent ev;
          XNextEvent(d, &ev);
          if (ev.type != SelectionRequest) continue;
          XSelectionRequestEvent& r = ev.xselectionrequest;
          XSelectionEvent s{};
          s.type = SelectionNotify;
          s.requestor = r.requestor;
          s.selection = r.selection;
          s.target = r.target;
          s.time = r.time;
          s.property = r.property;
          if (r.target == targets) {
            Atom list[] = {targets, utf8};
            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
          } else if (r.target == utf8 && c.answer == kSound) {
            XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("ok!"), 3);
            textAnswers++;
          } else if (r.target == utf8 && c.answer == kIncrTwoGigabytes) {
            long size = 2L * 1024 * 1024 * 1024;
            XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            textAnswers++;
          } else if (r.target == utf8) {
            for (int i = 0; i < 9; ++i)
              XChangeProperty(d, r.requestor, r.property, utf8, 8, i == 0 ? PropModeReplace : PropModeAppend,
                              reinterpret_cast<const unsigned char*>(piece.data()), int(piece.size()));
            textAnswers++;
          } else {
            s.property = None;
          }
          XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&s));
          XFlush(d);
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 50);
      }
    });
    EXPECT_EQ(paste(), c.pasted);
    EXPECT_GE(textAnswers.load(), 1);
    stop = true;
    owner.join();
    XCloseDisplay(d);
  }
}

}  // namespace
