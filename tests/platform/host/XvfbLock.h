// Whose X server holds a display: tests running in parallel may start an Xvfb on the same
// free-looking number; the loser exits, but only after the winner's socket appeared, so the
// socket alone does not tell a test that the display is its own.  The lock file names the
// server's process.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace xtest {

// The process id written in /tmp/.X<num>-lock, or -1 while there is none.
inline pid_t displayLockOwner(const std::string& num) {
  std::ifstream in("/tmp/.X" + num + "-lock");
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

}  // namespace xtest
