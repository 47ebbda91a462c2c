// A helper process for two-process tests: started from bin/ with arguments, its stdin and
// stdout connected to the test by pipes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorn::test {

class ChildProcess {
 public:
  // Starts bin/<program> with the arguments; pid() is 0 when that failed.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  // The next line the child printed (without the newline); "" after timeoutMs or at EOF.
  std::string readLine(int timeoutMs = 20000);
  // Sends a line to the child's stdin.
  bool writeLine(const std::string& line);
  // Closes the child's stdin (helpers treat EOF as "finish").
  void closeInput();
  // Waits for the child to end; its exit status (128 + signal when killed), -1 on timeout.
  int wait(int timeoutMs = 20000);
  void kill(int sig);

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

}  // namespace vorn::test
