/*
 * Runs a helper program with its stdin and stdout on two pipes, so that a test can talk to it line
 * by line. The constructor forks and hands over the descriptors only when every step worked;
 * otherwise pid_ stays 0 and the other calls give up at once. Reading is bounded by a deadline,
 * with bytes beyond the current line kept in buffer_ for the next call. reaped_ records that the
 * process was collected, after which its number is not signalled again.
 */
#include "ChildProcess.h"

#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  std::string path = binPath(program);
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t p = fork();
  if (p == 0) {
    // The copies on 0 and 1 lack O_CLOEXEC, so they survive execv while the original pipe ends
    // close.
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    execv(path.c_str(), argv.data());
    // When execv fails, wait() reports 127.
    _exit(127);
  }
  // The parent must drop the child's ends, or readLine() would not see EOF when the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  if (p < 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return;
  }
  pid_ = p;
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string ChildProcess::readLine(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Recomputed each round, so output arriving in small pieces cannot stretch the timeout.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || out_ < 0) return "";
    struct pollfd pfd{out_, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    char buf[256];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    buffer_.append(buf, size_t(n));
  }
}

bool ChildProcess::writeLine(const std::string& line) {
  std::string s = line + "\n";
  return in_ >= 0 && write(in_, s.data(), s.size()) == ssize_t(s.size());
}

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

}  // namespace vorn::test
