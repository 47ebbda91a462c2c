// An Xvfb display of its own for a test, and the commands tests run against it.
#pragma once

#include "ChildProc.h"
#include "XvfbLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

namespace xtest {

using wintest::Child;

inline bool onPath(const std::string& prog) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + prog).c_str(), X_OK) == 0) return true;
  return false;
}

inline std::string hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Whether a connection to the local socket succeeds.
inline bool accepts(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    close(fd);
    return false;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    for (int n = 500 + getpid() % 400, tries = 0; tries < 50 && display.empty(); ++n, ++tries) {
      std::string num = std::to_string(n);
      std::string sock = "/tmp/.X11-unix/X" + num;
      std::string lock = "/tmp/.X" + num + "-lock";
      if (access(sock.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      xvfb = std::make_unique<Child>();
      // Without -noreset the server starts over each time its last client leaves (an xclip
      // or xdotool the test ran, the probe below), and a program connecting meanwhile is
      // refused.
      ASSERT_TRUE(xvfb->start({"Xvfb", ":" + num, "-screen", "0", "640x480x24", "-nolisten", "tcp",
                               "-noreset"},
                              {}, false));
      bool died = false;
      // Ours once the lock names our server and its socket takes connections (a socket file
      // left by an earlier server that died is there before ours replaces it).
      auto ours = [&] { return displayLockOwner(num) == xvfb->pid && accepts(sock); };
      for (int i = 0; i < 400 && !ours() && !died; ++i) {
        int status;
        died = waitpid(xvfb->pid, &status, WNOHANG) == xvfb->pid;
        if (died) xvfb->pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (died) continue;
      if (!ours()) {  // another test's server won this number
        xvfb->kill();
        xvfb.reset();
        continue;
      }
      display = ":" + num;
    }
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
  }
  void TearDown() override {
    if (xvfb) xvfb->kill();
  }
  std::vector<std::string> env() { return {"DISPLAY=" + display, "VORN_HOST=x11"}; }

  // Output of a command (at most 20 s).
  std::string run(std::vector<std::string> argv, const std::string& input = "") {
    argv.insert(argv.begin(), {"timeout", "20"});
    Child c;
    if (!c.start(argv, env(), false)) return "";
    if (!input.empty()) {
      size_t off = 0;
      while (off < input.size()) {
        ssize_t n = write(c.in, input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += size_t(n);
      }
    }
    close(c.in);
    c.in = -1;
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{c.out, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    c.wait();
    return out;
  }

  // xclip's reading until it gives what is expected (the bridge claims asynchronously).
  std::string readUntil(const std::vector<std::string>& argv, const std::string& want) {
    std::string got;
    for (int i = 0; i < 100 && got != want; ++i) {
      got = run(argv);
      if (got != want) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

  std::string display;
  std::unique_ptr<Child> xvfb;
};

}  // namespace xtest
