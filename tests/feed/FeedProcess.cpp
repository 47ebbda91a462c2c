/*
 * Starts a program with its standard input and output on pipes and exchanges newline-ended text
 * with it. Reads go through buffer_, so bytes that arrive beyond one line are kept for the next
 * readLine or readAll. Closing in_ tells the child that its input has ended; readAll, wait and the
 * destructor do this. reaped_ marks the exit status as collected, after which pid_ is neither
 * signalled nor waited for again.
 */
#include "FeedProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace feedtest {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv) {
  // A child that ended must show up as a failed write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The compared part includes the '=', so "AB=1" replaces "AB=2" but leaves "ABC=2" alone.
    for (const std::string& x : extraEnv)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& x : extraEnv) env.push_back(x);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicates at 0 and 1 do not inherit close-on-exec, so they survive into the program.
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While this process held outPipe[1], reads from out_ would never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return;
  }
  pid_ = pid;
  in_ = inPipe[1];
  out_ = outPipe[0];
}

Child::~Child() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ > 0 && !reaped_) {
    // A helper ends by itself when its input closes; give it a few seconds to detach
    // normally before it is killed.
    for (int i = 0; i < 500 && !reaped_; ++i) {
      pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) reaped_ = true;
      else usleep(10000);
    }
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  // Closed only after the child is gone, so its last output does not meet a broken pipe.
  if (out_ >= 0) close(out_);
}

std::string Child::readLine() {
  for (;;) {
    // With "ab\ncd" buffered, this call returns "ab" and keeps "cd", which comes back unterminated
    // if the output then ends.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

bool Child::send(const std::string& line) {
  if (in_ < 0) return false;
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
    ssize_t n = write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string Child::ask(const std::string& line) {
  if (!send(line)) return std::string();
  return readLine();
}

std::string Child::readAll() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  std::string all;
  all.swap(buffer_);
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

void Child::kill(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  // Later calls skip the wait and decode the saved status_ again.
  if (!reaped_) {
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv) {
  Child c(program, args, extraEnv);
  if (!c.started()) return {-1, std::string()};
  // Output is drained before waiting, because a child blocked on a full pipe would never exit.
  std::string out = c.readAll();
  return {c.wait(), out};
}

}  // namespace feedtest
