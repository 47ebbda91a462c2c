// Named pipes "\pipe\NAME": local message sockets in the user's runtime folder.
//
// A client counts as connected only after a handshake: the server, when it accepts, sends
// one byte; the client answers with one byte.  A client whose connection is not accepted
// at once (the server's one instance is serving someone) gets ERROR_PIPE_BUSY, which is what
// the busy-and-retry loops of the callers expect.
#include "files.h"
#include "pm/vornenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::dos {

bool pipeName(const char* path, std::string& name) {
  static const char kHead[] = "\\PIPE\\";
  for (size_t i = 0; i < sizeof kHead - 1; i++) {
    char c = path[i];
    if (c == 0) return false;
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != kHead[i]) return false;
  }
  name = path + sizeof kHead - 1;
  return true;
}

}  // namespace vorn::dos

using namespace vorn::dos;

namespace {

constexpr int kAckWaitMs = 250;      // a client waits this long for the server's byte
constexpr int kConfirmWaitMs = 2000;  // a server waits this long for the client's answer
constexpr char kHello = 1;

APIRET socketPath(const std::string& name, std::string& path) {
  if (!vorn::env::validName(name)) return ERROR_INVALID_NAME;
  return vorn::env::runtimePath("pipe." + name, path);
}

// Waits for a one-byte message; true when it came.
bool waitByte(int fd, int ms) {
  uint64_t end = monotonicMs() + uint64_t(ms < 0 ? 0 : ms);
  for (;;) {
    int left = int(end - monotonicMs());
    if (int64_t(end) - int64_t(monotonicMs()) <= 0) left = 0;
    struct pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char b = 0;
    ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1 && b == kHello;
  }
}

// Connects to the pipe; *fd is the connection when NO_ERROR.
APIRET connectPipe(const std::string& path, int* fd) {
  *fd = -1;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return fromErrno(errno);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    close(s);
    if (err == EAGAIN) return ERROR_PIPE_BUSY;
    if (err == ENOENT || err == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
    return fromErrno(err);
  }
  *fd = s;
  return NO_ERROR;
}

}  // namespace

namespace vorn::dos {

APIRET openPipeClient(const std::string& name, PHFILE phf, PULONG pulAction) {
  std::string path;
  APIRET rc = socketPath(name, path);
  if (rc != NO_ERROR) return rc;
  int s = -1;
  rc = connectPipe(path, &s);
  if (rc != NO_ERROR) return rc;
  if (!waitByte(s, kAckWaitMs)) {
    close(s);
    return ERROR_PIPE_BUSY;
  }
  if (send(s, &kHello, 1, MSG_NOSIGNAL) != 1) {
    close(s);
    return ERROR_PIPE_BUSY;
  }
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  auto f = std::make_shared<OpenFile>();
  f->kind = OpenFile::Kind::PipeClient;
  f->fd = s;
  HFILE h = fileTable().add(f);
  if (!h) return ERROR_TOO_MANY_OPEN_FILES;
  *phf = h;
  *pulAction = FILE_EXISTED;
  return NO_ERROR;
}

}  // namespace vorn::dos

APIRET DosWaitNPipe(PCSZ pszName, ULONG ulTimeout) {
  if (!pszName) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (strnlen(pszName, 512) >= 512 || !pipeName(pszName, name)) return ERROR_INVALID_NAME;
  std::string path;
  APIRET rc = socketPath(name, path);
  if (rc != NO_ERROR) return rc;
  ULONG timeout = ulTimeout == 0 ? NP_DEFAULT_WAIT : ulTimeout;
  uint64_t end = timeout == SEM_INDEFINITE_WAIT ? UINT64_MAX : monotonicMs() + timeout;
  for (;;) {
    int s = -1;
    rc = connectPipe(path, &s);
    if (rc == NO_ERROR) {
      // A probe: the server's byte says an instance is free.  The probe then goes away
      // unanswered, and the server goes back to waiting.
      uint64_t now = monotonicMs();
      int left = end == UINT64_MAX ? 1000 : (now >= end ? 0 : int(end - now));
      bool free = waitByte(s, left);
      close(s);
      if (free) return NO_ERROR;
    } else if (rc != ERROR_PIPE_BUSY) {
      return rc;
    } else {
      DosSleep(5);
    }
    if (monotonicMs() >= end) return ERROR_SEM_TIMEOUT;
  }
}

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openMode, ULONG pipeMode, ULONG cbOutbuf, ULONG cbInbuf,
                      ULONG msec) {
  (void)openMode;
  (void)cbOutbuf;
  (void)cbInbuf;
  (void)msec;
  if (!pszName || !pHpipe) return ERROR_INVALID_PARAMETER;
  *pHpipe = 0;
  std::string name;
  if (strnlen(pszName, 512) >= 512 || !pipeName(pszName, name)) return ERROR_INVALID_NAME;
  std::string path;
  APIRET rc = socketPath(name, path);
  if (rc != NO_ERROR) return rc;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return fromErrno(errno);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EADDRINUSE) {
      int err = errno;
      close(s);
      return fromErrno(err);
    }
    // Taken: by a live server, or left by one that died.
    int probe = -1;
    APIRET prc = connectPipe(path, &probe);
    if (probe >= 0) close(probe);
    if (prc == NO_ERROR || prc == ERROR_PIPE_BUSY) {
      close(s);
      return ERROR_PIPE_BUSY;
    }
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return ERROR_PIPE_BUSY;
    }
  }
  ULONG instances = pipeMode & 0xFF;
  if (listen(s, instances == 0 || instances == NP_UNLIMITED_INSTANCES ? 8 : int(instances)) != 0) {
    int err = errno;
    close(s);
    unlink(path.c_str());
    return fromErrno(err);
  }
  auto f = std::make_shared<OpenFile>();
  f->kind = OpenFile::Kind::PipeServer;
  f->listenFd = s;
  f->path = path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    f->dev = st.st_dev;
    f->ino = st.st_ino;
  }
  HPIPE h = fileTable().add(f);
  if (!h) return ERROR_TOO_MANY_OPEN_FILES;
  *pHpipe = h;
  return NO_ERROR;
}

APIRET DosConnectNPipe(HPIPE hpipe) {
  auto f = fileTable().get(hpipe);
  if (!f || f->kind != OpenFile::Kind::PipeServer) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> g(f->m);
    if (f->fd >= 0) return NO_ERROR;
  }
  for (;;) {
    int c = accept4(f->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return ERROR_BROKEN_PIPE;
    }
    if (send(c, &kHello, 1, MSG_NOSIGNAL) == 1 && waitByte(c, kConfirmWaitMs)) {
      std::lock_guard<std::mutex> g(f->m);
      f->fd = c;
      return NO_ERROR;
    }
    close(c);  // a client that gave up, or a probe of DosWaitNPipe
  }
}

APIRET DosDisConnectNPipe(HPIPE hpipe) {
  auto f = fileTable().get(hpipe);
  if (!f || f->kind != OpenFile::Kind::PipeServer) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(f->m);
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
  return NO_ERROR;
}
