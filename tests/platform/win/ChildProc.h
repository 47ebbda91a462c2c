// A child process of a test, its stdin written and its stdout read line by line with a time
// limit (a missing line fails the test instead of hanging it).
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wintest {

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string buffered;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(SIGKILL); }

  // argv[0] is a program of the build's bin folder, or a program on PATH when it has no
  // folder; env adds "NAME=value" entries.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             bool ownBinary = true) {
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    std::string exe = ownBinary ? vorn::test::binPath(argv[0]) : argv[0];
    std::vector<char*> a{const_cast<char*>(exe.c_str())};
    for (size_t i = 1; i < argv.size(); ++i) a.push_back(const_cast<char*>(argv[i].c_str()));
    a.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const auto& x : env)
        if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
      if (!replaced) envs.push_back(s);
    }
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> ep;
    for (auto& e : envs) ep.push_back(const_cast<char*>(e.c_str()));
    ep.push_back(nullptr);
    int rc = ownBinary ? posix_spawn(&pid, exe.c_str(), &fa, nullptr, a.data(), ep.data())
                       : posix_spawnp(&pid, exe.c_str(), &fa, nullptr, a.data(), ep.data());
    posix_spawn_file_actions_destroy(&fa);
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    if (rc != 0) pid = -1;
    return rc == 0;
  }

  // The next line, or "" after timeoutMs or at the end of the output.
  std::string line(int timeoutMs = 15000) {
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
      if (left <= 0 || out < 0) return "";
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return "";
      buffered.append(buf, static_cast<size_t>(n));
    }
  }

  void tell(const std::string& s = "go") {
    std::string l = s + "\n";
    ssize_t n = write(in, l.data(), l.size());
    (void)n;
  }

  int wait() {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    in = out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill(int sig = SIGTERM) {
    if (pid > 0) ::kill(pid, sig);
    wait();
  }
};

}  // namespace wintest
