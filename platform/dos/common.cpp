// Helpers shared by the control-program family: errno mapping, process identity, clocks.
#include "internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vorn::dos {

APIRET fromErrno(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EINTR: return ERROR_INTERRUPT;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case EAGAIN: return ERROR_PIPE_BUSY;
    case EXDEV: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_WRITE_FAULT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_OPEN_FAILED;
  }
}

namespace {
// Reads the state letter and start time of a process; false when it does not exist.
bool readStat(pid_t pid, char* state, uint64_t* start) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  // The command name (field 2) may hold spaces and parentheses: fields count from the
  // last ')'.
  char* p = std::strrchr(buf, ')');
  if (!p) return false;
  p++;
  while (*p == ' ') p++;
  *state = *p;
  // From field 3 (state) to field 22 (start time).
  for (int field = 3; field < 22; field++) {
    while (*p && *p != ' ') p++;
    while (*p == ' ') p++;
    if (!*p) return false;
  }
  *start = std::strtoull(p, nullptr, 10);
  return true;
}
}  // namespace

uint64_t processStartTime(pid_t pid) {
  char state;
  uint64_t start;
  return readStat(pid, &state, &start) ? start : 0;
}

namespace {
std::atomic<pid_t> g_selfPid{0};
void noteChildPid() { g_selfPid.store(getpid(), std::memory_order_relaxed); }
}  // namespace

pid_t selfPid() {
  pid_t p = g_selfPid.load(std::memory_order_relaxed);
  if (p == 0) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, noteChildPid); });
    p = getpid();
    g_selfPid.store(p, std::memory_order_relaxed);
  }
  return p;
}

uint64_t ownStartTime() {
  // Not cached across fork: a child has its own start time.
  static thread_local pid_t cachedPid = 0;
  static thread_local uint64_t cached = 0;
  pid_t me = selfPid();
  if (cachedPid != me) {
    cached = processStartTime(me);
    cachedPid = me;
  }
  return cached;
}

bool processAlive(pid_t pid, uint64_t start) { return processAliveSince(pid, start, nullptr); }

bool processAliveSince(pid_t pid, uint64_t start, uint64_t* seenStart) {
  if (seenStart) *seenStart = 0;
  if (pid <= 0) return false;
  if (pid == selfPid()) {
    // This process: alive, and its start time is known without asking the system.
    uint64_t mine = ownStartTime();
    if (seenStart) *seenStart = mine;
    return start == 0 || mine == 0 || start == mine;
  }
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // Every give, claim and leave of a shared block asks this about each process in its
  // table: what /proc said of a process that still exists is taken for 20 ms (a process
  // that ended and was reaped fails the kill above at once; only an unreaped one may pass).
  struct Seen {
    pid_t pid;
    uint64_t start;
    uint64_t at;
  };
  static std::mutex m;
  static Seen seen[64] = {};
  uint64_t t = monotonicMs();
  Seen& slot = seen[static_cast<unsigned>(pid) % 64];
  {
    std::lock_guard<std::mutex> g(m);
    if (slot.pid == pid && t - slot.at < 20) {
      if (seenStart) *seenStart = slot.start;
      return start == 0 || slot.start == start;
    }
  }
  char state;
  uint64_t now;
  if (!readStat(pid, &state, &now)) return true;  // no /proc: trust kill
  // A zombie has ended; a changed start time means the pid was reused.
  if (state == 'Z' || state == 'X') return false;
  {
    std::lock_guard<std::mutex> g(m);
    slot = Seen{pid, now, t};
  }
  if (seenStart) *seenStart = now;
  return start == 0 || now == start;
}

uint64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

struct timespec monotonicDeadline(ULONG ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace vorn::dos
