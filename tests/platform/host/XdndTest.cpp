// Files dropped on our window by another X client through XDND, under Xvfb: a small Xlib
// drag source in the test plays the file manager.  Also the same drags without a screen
// (the headless hooks), for the item names and types the sheet views and the application
// window rely on.

#include "XvfbTest.h"
#include "pm/drg.h"
#include "pm/host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <sys/xattr.h>

using wintest::Child;

namespace {

// The drag source: owns XdndSelection and answers text/uri-list with its list.
class Source {
 public:
  Source(const std::string& display, std::string uris) : uris_(std::move(uris)) {
    d_ = XOpenDisplay(display.c_str());
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    for (auto& [name, atom] : atoms_) atom = XInternAtom(d_, name.c_str(), False);
    XSetSelectionOwner(d_, a("XdndSelection"), w_, CurrentTime);
    XFlush(d_);
  }
  ~Source() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }

  void send(Window to, const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = a(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(w_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d_, to, False, NoEventMask, &e);
    XFlush(d_);
  }

  // Serves selection requests until a client message of the type arrives (10 s at most);
  // its data, or all -1.
  std::vector<long> await(const char* type) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
        if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.message_type) == a(type))
          return std::vector<long>(ev.xclient.data.l, ev.xclient.data.l + 5);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return std::vector<long>(5, -1);
  }

  Atom a(const std::string& name) {
    auto it = atoms_.find(name);
    return it != atoms_.end() ? it->second : (atoms_[name] = XInternAtom(d_, name.c_str(), False));
  }

 private:
  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent s{};
    s.type = SelectionNotify;
    s.requestor = r.requestor;
    s.selection = r.selection;
    s.target = r.target;
    s.time = r.time;
    s.property = None;
    if (r.target == a("text/uri-list")) {
      XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris_.data()), int(uris_.size()));
      s.property = r.property;
    }
    XSendEvent(d_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&s));
    XFlush(d_);
  }

  Display* d_;
  Window w_;
  std::string uris_;
  std::map<std::string, Atom> atoms_{{"XdndSelection", 0}, {"text/uri-list", 0}};
};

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
