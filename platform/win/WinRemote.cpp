// Messages to windows of the user's other processes of this system.
//
// Every process that has windows listens on a datagram socket in the per-user runtime
// folder, named after its process id ("win.<pid>"); a window handle's top bits name the
// process slot, and the shared slot table gives that slot's process id.  A post is one
// datagram sent without waiting: when the other side is gone or its socket is full the post
// fails, it never blocks.  The receiving side appends the message to the queue of the thread
// that owns the window, as a post from inside the process would.  Message parameters cross
// as plain 64-bit values: only handles and values mean the same in both processes (shared
// memory given to the other process travels as such a value).
//
// A request that wants an answer (is this window alive; a sent message) carries one end of
// a fresh socket pair with it.  The receiving process writes the answer on it: a window
// check at once from its listener, a sent message once the owner thread has served it while
// pumping (or waiting in a send of its own).  The asking thread waits on the other end for a
// bounded time; when the other process dies the pair's far end closes with it, so a dead
// target ends the wait at once instead of at the deadline.

#include "WinInternal.h"
#include "pm/vornenv.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::wm {

int32_t slotProcess(uint32_t slot);  // WinAtom.cpp: the live process in a slot, or 0

namespace {

constexpr uint32_t kWireMagic = 0x564e504d;  // "VNPM"

constexpr uint32_t kReplyMagic = 0x564e5250;  // "VNRP"

enum Kind : uint32_t { kPost = 0, kIsWindow = 1, kSend = 2 };

struct Wire {
  uint32_t magic;
  uint32_t hwnd;
  uint32_t msg;
  uint32_t kind;
  uint64_t mp1;
  uint64_t mp2;
};

enum Status : uint32_t { kServed = 0, kNoWindow = 1, kRefused = 2 };

struct Reply {
  uint32_t magic;
  uint32_t status;
  uint64_t result;
};

void writeReply(int fd, Status status, uint64_t result) {
  Reply r{kReplyMagic, status, result};
  // The asker may have given up (its end is closed): nothing to do then, and never a wait.
  ssize_t n = send(fd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)n;
  close(fd);
}

bool socketPath(int32_t pid, sockaddr_un* a) {
  std::string path;
  if (vorn::env::runtimePath("win." + std::to_string(pid), path) != 0) return false;
  if (path.size() >= sizeof a->sun_path) return false;
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Messages another process may post here: its own (WM_USER and up), the DDE messages, and
// system messages whose parameters are plain values.  A system message whose parameter is
// a pointer (WM_FORMATFRAME, WM_CREATE ...) would point into the sender's memory: dropped.
bool remoteAllowed(ULONG msg) {
  if (msg >= WM_USER) return true;
  if (msg >= 0x00A0 && msg <= 0x00B0) return true;  // WM_DDE_*
  switch (msg) {
    case WM_NULL:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HELP:
    case WM_CLOSE:
    case WM_QUIT:
    case WM_TIMER:
    case WM_DESTROYCLIPBOARD:
    case WM_DRAWCLIPBOARD:
      return true;
    default:
      return false;
  }
}

// One datagram and the descriptor that came with it (-1: none).  Any further descriptors
// are closed: only one is ever expected.
ssize_t receiveOne(int fd, Wire* w, int* passed) {
  *passed = -1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  iovec iov{w, sizeof *w};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int d;
      memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
      if (*passed < 0)
        *passed = d;
      else
        close(d);
    }
  }
  return n;
}

void receiveLoop(int fd) {
  for (;;) {
    Wire w;
    int replyFd;
    ssize_t n = receiveOne(fd, &w, &replyFd);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Anything that is not exactly one record of ours is dropped (closing its descriptor
    // ends the asker's wait).
    bool wellFormed = n == static_cast<ssize_t>(sizeof w) && w.magic == kWireMagic;
    if (!wellFormed || (w.kind != kPost && replyFd < 0) || w.kind > kSend) {
      if (replyFd >= 0) close(replyFd);
      continue;
    }
    if (w.kind == kPost && replyFd >= 0) {
      close(replyFd);
      replyFd = -1;
    }
    std::lock_guard<std::mutex> lk(st().mu);
    Window* win = lookupLocked(w.hwnd);
    bool alive = win && !win->destroying;
    if (w.kind == kIsWindow) {
      writeReply(replyFd, alive ? kServed : kNoWindow, 0);
      continue;
    }
    if (!remoteAllowed(w.msg)) {
      if (replyFd >= 0) writeReply(replyFd, kRefused, 0);
      continue;
    }
    if (!alive) {
      if (replyFd >= 0) writeReply(replyFd, kNoWindow, 0);
      continue;
    }
    MPARAM mp1 = reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp1));
    MPARAM mp2 = reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp2));
    if (w.kind == kPost) {
      postLocked(win->q, w.hwnd, w.msg, mp1, mp2);
      continue;
    }
    // A sent message: served by the owner thread like one from another thread of this
    // process; the record lives until its reply is written.
    auto* sm = new SentMsg{w.hwnd, w.msg, mp1, mp2};
    sm->remoteFd = replyFd;
    win->q->sent.push_back(sm);
    wakeLocked(win->q);
  }
}

int g_sendFd = -1;

}  // namespace

// Starts this process's listener (once, when its first window handle is made).
void startRemoteListener() {
  static std::once_flag once;
  std::call_once(once, [] {
    sockaddr_un a;
    if (!socketPath(getpid(), &a)) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(a.sun_path);  // a stale socket of an earlier process with this id
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return;
    }
    std::string path = a.sun_path;
    static std::string s_path = path;
    std::atexit([] { unlink(s_path.c_str()); });
    std::thread(receiveLoop, fd).detach();
  });
}

void replyRemoteLocked(SentMsg* s, bool served, MRESULT r) {
  writeReply(s->remoteFd, served ? kServed : kNoWindow,
             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r)));
  delete s;
}

namespace {

bool sendRecord(HWND hwnd, const Wire& w, int passFd) {
  int32_t pid = slotProcess(hwnd >> 24);
  if (pid <= 0) return false;
  sockaddr_un a;
  if (!socketPath(pid, &a)) return false;
  static std::once_flag once;
  std::call_once(once, [] { g_sendFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  if (g_sendFd < 0) return false;
  iovec iov{const_cast<Wire*>(&w), sizeof w};
  msghdr mh{};
  mh.msg_name = &a;
  mh.msg_namelen = sizeof a;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (passFd >= 0) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
  }
  ssize_t n = sendmsg(g_sendFd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(sizeof w);
}

Wire makeWire(HWND hwnd, ULONG msg, Kind kind, MPARAM mp1, MPARAM mp2) {
  return Wire{kWireMagic, hwnd, msg, kind, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp1)),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp2))};
}

}  // namespace

bool postRemote(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return sendRecord(hwnd, makeWire(hwnd, msg, kPost, mp1, mp2), -1);
}

bool remoteMessageAllowed(ULONG msg) { return remoteAllowed(msg); }

int remoteRequest(HWND hwnd, bool isWindowQuery, ULONG msg, MPARAM mp1, MPARAM mp2) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  bool ok = sendRecord(hwnd, makeWire(hwnd, msg, isWindowQuery ? kIsWindow : kSend, mp1, mp2),
                       sv[1]);
  close(sv[1]);  // the other process holds its own copy now (or nobody does)
  if (!ok) {
    close(sv[0]);
    return -1;
  }
  return sv[0];
}

int remoteReadReply(int fd, MRESULT* result) {
  Reply r{};
  ssize_t n = recv(fd, &r, sizeof r, MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(sizeof r) || r.magic != kReplyMagic) return -1;  // gone
  *result = reinterpret_cast<MRESULT>(static_cast<uintptr_t>(r.result));
  return static_cast<int>(r.status);
}

}  // namespace vorn::wm
