// The hosts from outside: choosing one (and refusing without a display), and the X11 host
// end to end under Xvfb, driven with xdotool and checked with an independent screenshot.

#include "TestSupport.h"
#include "XvfbLock.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A child process with its stdout and stderr read back.
struct Proc {
  pid_t pid = -1;
  int out = -1;
  std::string buffered;

  // env: "NAME=value" to set, "NAME" alone to remove.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             bool captureStderr = true) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool drop = false;
      for (const std::string& c : env) {
        std::string name = c.substr(0, c.find('='));
        if (s.compare(0, name.size() + 1, name + "=") == 0) drop = true;
      }
      if (!drop) envs.push_back(s);
    }
    for (const std::string& c : env)
      if (c.find('=') != std::string::npos) envs.push_back(c);
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (captureStderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
    return rc == 0;
  }

  // The next line, or "" after timeoutMs (or at the end of the output).
  std::string line(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return "";
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[512];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return "";
      buffered.append(buf, static_cast<size_t>(n));
    }
  }

  std::string all(int timeoutMs) {
    std::string s, l;
    while (!(l = line(timeoutMs)).empty() || !buffered.empty()) s += l + "\n";
    return s;
  }

  int wait() {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill() {
    if (pid > 0) ::kill(pid, SIGTERM);
    wait();
  }
};

// Runs a command to its end; its output.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int* rc = nullptr) {
  Proc p;
  if (!p.start(argv, env, false)) return "";
  std::string s = p.all(10000);
  int r = p.wait();
  if (rc) *rc = r;
  return s;
}

bool onPath(const std::string& prog) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + prog).c_str(), X_OK) == 0) return true;
  return false;
}

TEST(HostChoice, WithoutADisplayOrHeadlessRequestInitialisationFailsClearly) {
  struct Case {
    std::vector<std::string> env;
    int rc;
    const char* says;
  } cases[] = {
      {{"DISPLAY", "VORN_HOST"}, 2, "no display"},
      {{"DISPLAY", "VORN_HOST=bogus"}, 2, "unknown host 'bogus'"},
      {{"DISPLAY=:32123", "VORN_HOST=x11"}, 2, "cannot open the X11 display"},
      {{"DISPLAY", "VORN_HOST=headless"}, 0, "headless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Proc p;
    ASSERT_TRUE(p.start({vorn::test::binPath("vorn_test_host_client"), "init"}, c.env));
    std::string out = p.all(10000);
    EXPECT_EQ(p.wait(), c.rc);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

class X11EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(onPath("xdotool")) << "xdotool is needed with Xvfb (scripts/packages/win.txt)";
    ASSERT_TRUE(onPath("xwd")) << "xwd (x11-apps) is needed with Xvfb";
    // A free display number: no socket and no lock file yet.  Tests running in parallel may
    // pick the same one; the Xvfb that loses exits at once and the next number is tried.
    for (int n = 100 + getpid() % 400, tries = 0; tries < 50 && display.empty(); ++n, ++tries) {
      std::string num = std::to_string(n);
      std::string sock = std::string("/tmp/.X11-unix/X").append(num);
      std::string lock = std::string("/tmp/.X").append(num).append("-lock");
      if (access(sock.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      std::string disp = std::string(":").append(num);
      ASSERT_TRUE(xvfb.start({"Xvfb", disp, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"}, {}));
      bool died = false;
      // Ours once the lock names our server and its socket is there.
      auto ours = [&] { return xtest::displayLockOwner(num) == xvfb.pid && access(sock.c_str(), F_OK) == 0; };
      for (int i = 0; i < 200 && !ours() && !died; ++i) {
        int status;
        died = waitpid(xvfb.pid, &status, WNOHANG) == xvfb.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (died) {
        xvfb.pid = -1;
        xvfb.wait();
        continue;
      }
      if (!ours()) {  // another test's server won this number
        kill(xvfb.pid, SIGKILL);
        xvfb.wait();
        xvfb.pid = -1;
        continue;
      }
      ASSERT_EQ(access(sock.c_str(), F_OK), 0) << "Xvfb did not start on " << disp;
      display = disp;
      socket = sock;
    }
    ASSERT_FALSE(display.empty()) << "no free display for Xvfb";
  }
  void TearDown() override {
    client.kill();
    xvfb.kill();
  }
  std::vector<std::string> xenv() { return {"DISPLAY=" + display, "VORN_HOST=x11"}; }
  // X tools run with a time limit, so that a missing window fails the test instead of
  // hanging it.
  std::string x(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "20"});
    return run(argv, xenv());
  }

  std::string display, socket;
  Proc xvfb, client;
};

TEST_F(X11EndToEnd, FrameWithChildTakesKeysAndClicksAndShowsOnTheScreen) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "window"}, xenv()));
  ASSERT_EQ(client.line(15000), "READY");
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "E2E Frame"});
  while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
  ASSERT_FALSE(wid.empty());
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));

  // The title and the frame's place and size on the screen.
  std::string geometry = x({"xdotool", "getwindowgeometry", wid});
  EXPECT_NE(geometry.find("Geometry: 320x240"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Position: 50,260"), std::string::npos) << geometry;

  // A key sent to the window reaches the focus window (the child) as WM_CHAR.
  x({"xdotool", "key", "--window", wid, "a"});
  std::string l = client.line(5000);
  unsigned fs = 0, ch = 0, vk = 0, scan = 0;
  ASSERT_EQ(sscanf(l.c_str(), "CHAR %u %u %u %u", &fs, &ch, &vk, &scan), 4) << l;
  EXPECT_EQ(ch, static_cast<unsigned>('a'));
  EXPECT_EQ(fs & 0x0001, 0x0001u);  // KC_CHAR
  EXPECT_EQ(fs & 0x0040, 0u);       // a press, not KC_KEYUP
  EXPECT_EQ(scan, 0x1eu);           // the "A" key
  l = client.line(5000);
  ASSERT_EQ(sscanf(l.c_str(), "CHAR %u %u %u %u", &fs, &ch, &vk, &scan), 4) << l;
  EXPECT_EQ(fs & 0x0040, 0x0040u);  // its release
  // Shift reports itself; Home reports a virtual key.
  x({"xdotool", "key", "--window", wid, "Home"});
  l = client.line(5000);
  ASSERT_EQ(sscanf(l.c_str(), "CHAR %u %u %u %u", &fs, &ch, &vk, &scan), 4) << l;
  EXPECT_EQ(vk, 0x14u);  // VK_HOME
  EXPECT_EQ(fs & 0x0002, 0x0002u);
  client.line(5000);

  // A click at X (90, 150) of the frame is the child's PM point (50, 239 - 150 - 30).
  x({"xdotool", "mousemove", "--window", wid, "90", "150", "click", "1"});
  l = client.line(5000);
  EXPECT_EQ(l, "DOWN child 50 59");
  x({"xdotool", "mousemove", "--window", wid, "10", "10", "click", "1"});
  l = client.line(5000);
  EXPECT_EQ(l, "DOWN client 10 229");

  // An independent screenshot: xwd of the window, converted by ImageMagick.
  std::string xwdFile = vorn::test::tempDir() + "/shot.xwd";
  std::string png = vorn::test::tempDir() + "/shot.png";
  x({"sh", "-c", "xwd -silent -id " + wid + " > " + xwdFile});
  int rc = -1;
  run({"/usr/bin/convert", "xwd:" + xwdFile, png}, {}, &rc);
  ASSERT_EQ(rc, 0);
  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 320);
  EXPECT_EQ(cairo_image_surface_get_height(shot), 240);
  cairo_surface_flush(shot);
  auto px = [&](int xx, int yy) {
    const unsigned char* d = cairo_image_surface_get_data(shot);
    int stride = cairo_image_surface_get_stride(shot);
    return *reinterpret_cast<const uint32_t*>(d + yy * stride + xx * 4) & 0xffffff;
  };
  // The child spans X columns 40..139 and rows 240-110..240-31.
  EXPECT_EQ(px(90, 170), 0x00C000u);
  EXPECT_EQ(px(40, 130), 0x00C000u);
  EXPECT_EQ(px(139, 209), 0x00C000u);
  EXPECT_EQ(px(39, 170), 0xFFFFFFu);
  EXPECT_EQ(px(140, 170), 0xFFFFFFu);
  EXPECT_EQ(px(90, 129), 0xFFFFFFu);
  EXPECT_EQ(px(300, 20), 0xFFFFFFu);
  cairo_surface_destroy(shot);

  // A Latin-1 key arrives in code page 850 (e acute is 0x82 there).
  x({"xdotool", "key", "--window", wid, "eacute"});
  l = client.line(5000);
  ASSERT_EQ(sscanf(l.c_str(), "CHAR %u %u %u %u", &fs, &ch, &vk, &scan), 4) << l;
  EXPECT_EQ(ch, 0x82u);
  client.line(5000);

  x({"xdotool", "key", "--window", wid, "q"});
  client.all(3000);
  EXPECT_EQ(client.wait(), 0);
}

// What a window manager does when the user closes a window: WM_DELETE_WINDOW.
bool sendDelete(const std::string& display, unsigned long wid) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = wid;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, wid, False, NoEventMask, &ev);
  XCloseDisplay(d);
  return ok != 0;
}

TEST_F(X11EndToEnd, ResizeAndCloseFromTheServerReachTheProgram) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "window"}, xenv()));
  ASSERT_EQ(client.line(15000), "READY");
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "E2E Frame"});
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  x({"xdotool", "windowsize", wid, "400", "300"});
  std::string l = client.line(5000);
  EXPECT_EQ(l, "SIZE 400 300");
  ASSERT_TRUE(sendDelete(display, std::stoul(wid)));
  EXPECT_EQ(client.line(5000), "CLOSE");
  EXPECT_EQ(client.wait(), 0);  // the client's default WM_CLOSE ended the program
}

// What a window manager does when the user maximises, restores or minimises a window.
bool setNetWmState(const std::string& display, unsigned long wid, bool maximized) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom both[2] = {XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                  XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
  XChangeProperty(d, wid, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(both), maximized ? 2 : 0);
  if (maximized) XMoveResizeWindow(d, wid, 0, 0, 800, 600);
  XCloseDisplay(d);
  return true;
}

bool setIconic(const std::string& display, unsigned long wid) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  long data[2] = {IconicState, 0};
  XChangeProperty(d, wid, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data), 2);
  XCloseDisplay(d);
  return true;
}

TEST_F(X11EndToEnd, MinimiseAndMaximiseByTheWindowManagerReachTheFrame) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "window"}, xenv()));
  ASSERT_EQ(client.line(15000), "READY");
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "E2E Frame"});
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  unsigned long w = std::stoul(wid);
  ASSERT_TRUE(setNetWmState(display, w, true));
  std::vector<std::string> got;
  for (std::string l; got.size() < 2 && !(l = client.line(5000)).empty();) got.push_back(l);
  EXPECT_NE(std::find(got.begin(), got.end(), "FRAME 131072"), got.end());  // AWP_MAXIMIZED
  EXPECT_NE(std::find(got.begin(), got.end(), "SIZE 800 600"), got.end());
  got.clear();
  ASSERT_TRUE(setNetWmState(display, w, false));
  for (std::string l; got.size() < 2 && !(l = client.line(5000)).empty();) got.push_back(l);
  EXPECT_NE(std::find(got.begin(), got.end(), "FRAME 262144"), got.end());  // AWP_RESTORED
  EXPECT_NE(std::find(got.begin(), got.end(), "SIZE 320 240"), got.end());
  ASSERT_TRUE(setIconic(display, w));
  EXPECT_EQ(client.line(5000), "FRAME 65536");  // AWP_MINIMIZED
  x({"xdotool", "key", "--window", wid, "q"});
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(X11EndToEnd, PopupMenuChoosesWithTheMouseAndClosesOnAClickOutside) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "window"}, xenv()));
  ASSERT_EQ(client.line(15000), "READY");
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "E2E Frame"});
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  // The right button on the client (X 200, 100) opens the menu with its bottom-left corner
  // there: the items lie above the point, the last one lowest.
  x({"xdotool", "mousemove", "--window", wid, "200", "100", "click", "3"});
  EXPECT_EQ(client.line(5000), "POPUP");
  // Cut is the lowest item, just above the point.
  x({"xdotool", "mousemove", "--window", wid, "230", "90", "click", "1"});
  std::vector<std::string> got;
  for (std::string l; got.size() < 2 && !(l = client.line(5000)).empty();) got.push_back(l);
  EXPECT_NE(std::find(got.begin(), got.end(), "COMMAND 403"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "MENUEND"), got.end());
  // Open again and click far outside every window of ours: closed, no command.
  x({"xdotool", "mousemove", "--window", wid, "200", "100", "click", "3"});
  EXPECT_EQ(client.line(5000), "POPUP");
  x({"xdotool", "mousemove", "700", "20", "click", "1"});
  EXPECT_EQ(client.line(5000), "MENUEND");
  x({"xdotool", "key", "--window", wid, "q"});
  std::string rest = client.all(3000);
  EXPECT_EQ(rest.find("COMMAND"), std::string::npos) << rest;
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(X11EndToEnd, MessageBoxIsARealModalWindow) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "msgbox"}, xenv()));
  struct {
    const char* key;
    const char* answer;
  } steps[] = {{"Return", "ANSWER 7"},   // the default button: No
               {"Escape", "ANSWER 2"}};  // Cancel
  for (auto& s : steps) {
    SCOPED_TRACE(s.key);
    std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Vorn Question"});
    if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
    ASSERT_FALSE(wid.empty());
    x({"xdotool", "key", "--window", wid, s.key});
    EXPECT_EQ(client.line(5000), s.answer);
    // The box is gone before the next one opens.
    for (int i = 0; i < 100; ++i) {
      std::string still = x({"xdotool", "search", "--onlyvisible", "--name", "Vorn Question"});
      if (still.find(wid) == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(client.wait(), 0);
}

// A window's screenshot, taken by xwd and converted by ImageMagick; nullptr when it failed.
cairo_surface_t* screenshot(const std::string& display, const std::string& wid) {
  std::string xwdFile = vorn::test::tempDir() + "/dlg.xwd";
  std::string png = vorn::test::tempDir() + "/dlg.png";
  run({"timeout", "20", "sh", "-c", "xwd -silent -id " + wid + " > " + xwdFile}, {"DISPLAY=" + display});
  int rc = -1;
  run({"/usr/bin/convert", "xwd:" + xwdFile, png}, {}, &rc);
  if (rc != 0) return nullptr;
  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(shot);
    return nullptr;
  }
  cairo_surface_flush(shot);
  return shot;
}

uint32_t pel(cairo_surface_t* s, int x, int y) {
  const unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4) & 0xffffff;
}

TEST_F(X11EndToEnd, PreferencesDialogTakesTabDigitsSpaceMnemonicsAndEnter) {
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "dialog"}, xenv()));
  std::map<int, std::vector<int>> rects;
  for (std::string l; (l = client.line(10000)) != "READY";) {
    ASSERT_FALSE(l.empty()) << "the client gave no READY";
    int id, x0, y0, w, h;
    if (sscanf(l.c_str(), "RECT %d %d %d %d %d", &id, &x0, &y0, &w, &h) == 5) rects[id] = {x0, y0, w, h};
  }
  ASSERT_EQ(rects.size(), 2u);
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Preferences"});
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  // The Rows spin button has the focus: digits replace its value.
  x({"xdotool", "key", "--window", wid, "1", "2"});
  // Its focus ring and the default button's border stand at the laid-out rectangles.
  const std::vector<int>& spin = rects[12306];
  const std::vector<int>& ok = rects[1];
  cairo_surface_t* shot = nullptr;
  for (int i = 0; i < 100; ++i) {
    if (shot) cairo_surface_destroy(shot);
    shot = screenshot(display, wid);
    ASSERT_NE(shot, nullptr);
    if (pel(shot, spin[0], spin[1] + spin[3] / 2) == 0x3584E4u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  cairo_surface_write_to_png(shot, (vorn::test::tempDir() + "/preferences.png").c_str());
  if (const char* keep = std::getenv("VORN_TEST_SNAPSHOTS"))
    cairo_surface_write_to_png(shot, (std::string(keep) + "/preferences-x11.png").c_str());
  // The spin button: two pels of accent just inside its edges; outside, the dialog.
  EXPECT_EQ(pel(shot, spin[0], spin[1] + spin[3] / 2), 0x3584E4u);
  EXPECT_EQ(pel(shot, spin[0] + 1, spin[1] + spin[3] / 2), 0x3584E4u);
  EXPECT_EQ(pel(shot, spin[0] + spin[2] / 3, spin[1]), 0x3584E4u);
  EXPECT_EQ(pel(shot, spin[0] - 1, spin[1] + spin[3] / 2), 0xF6F5F4u);
  // The default button: its darker border around the accent face.
  EXPECT_EQ(pel(shot, ok[0], ok[1] + ok[3] / 2), 0x1C71D8u);
  EXPECT_EQ(pel(shot, ok[0] + ok[2] - 1, ok[1] + ok[3] / 2), 0x1C71D8u);
  EXPECT_EQ(pel(shot, ok[0] + 4, ok[1] + ok[3] / 2), 0x3584E4u);
  EXPECT_EQ(pel(shot, ok[0] - 1, ok[1] + ok[3] / 2), 0xF6F5F4u);
  cairo_surface_destroy(shot);
  // Tab to Columns and type; Alt+R checks "~RGB colors", Space clears it again; Alt+B goes
  // to the next "b" mnemonic after it, "~Buffer Redraw"; Enter presses OK.
  x({"xdotool", "key", "--window", wid, "Tab", "4", "0", "alt+r", "space", "alt+b", "Return"});
  std::vector<std::string> got;
  for (int i = 0; i < 7; ++i) got.push_back(client.line(5000));
  EXPECT_EQ(got, (std::vector<std::string>{"RESULT 1", "ROWS 12", "COLUMNS 40", "RGB 0", "BUFFER 1", "BACKUP 0",
                                           "AUTOLOAD autoload.vrn"}));
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(X11EndToEnd, FrameIconBecomesTheWindowsNetWmIcon) {
  if (!onPath("xprop")) GTEST_SKIP() << "xprop (x11-utils) is not installed";
  ASSERT_TRUE(client.start({vorn::test::binPath("vorn_test_host_client"), "icon"}, xenv()));
  ASSERT_EQ(client.line(10000), "READY");
  std::string wid = x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "E2E Icon"});
  if (wid.find('\n') != std::string::npos) wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  // As numbers, not as xprop's picture of the icon.
  std::string prop = x({"xprop", "-id", wid, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
  size_t eq = prop.find('=');
  ASSERT_NE(eq, std::string::npos) << prop;
  std::vector<unsigned long> v;
  for (const char* p = prop.c_str() + eq + 1; *p;) {
    char* end;
    unsigned long n = std::strtoul(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    v.push_back(n);
    p = end;
  }
  ASSERT_EQ(v.size(), 2u + 16 * 16) << prop.substr(0, 200);
  EXPECT_EQ(v[0], 16u);
  EXPECT_EQ(v[1], 16u);
  EXPECT_EQ(v[2], 0u);                       // the white corner is transparent
  EXPECT_EQ(v[2 + 8 * 16 + 8], 0xFF0000FFu);  // the blue middle, opaque
  EXPECT_EQ(v[2 + 2 * 16 + 1], 0xFFDC0000u);  // the red ring
  x({"xdotool", "key", "--window", wid, "q"});
  client.all(3000);
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
