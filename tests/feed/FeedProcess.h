// A child process for two-process tests: started with pipes on its standard input and
// output, so that a test can talk to it line by line.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace feedtest {

class Child {
 public:
  // Starts program (a path) with the given arguments; extraEnv entries ("NAME=value")
  // are added to or replace the inherited environment.
  explicit Child(const std::string& program, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& extraEnv = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends one line and returns the next line of output (without its newline); an empty
  // text when the child ended first.
  std::string ask(const std::string& line);
  // Sends one line without waiting for an answer; false when the child's input is closed.
  bool send(const std::string& line);
  // The next line of output.
  std::string readLine();
  // Closes the child's input and collects the rest of its output.
  std::string readAll();
  // Sends a signal.
  void kill(int sig);
  // Waits for the child; its exit code, or 128 + signal number when a signal ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;    // our end of the child's stdin
  int out_ = -1;   // our end of the child's stdout
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a program to its end and returns its exit code and standard output.
struct RunResult {
  int code;
  std::string output;
};
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv = {});

}  // namespace feedtest
