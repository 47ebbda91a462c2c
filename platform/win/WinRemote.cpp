// Messages to windows of the user's other processes of this system.
//
// Every process that has windows listens on a datagram socket in the per-user runtime
// folder, named after its process id ("win.<pid>"); a window handle's top bits name the
// process slot, and the shared slot table gives that slot's process id.  A post is one
// datagram sent without waiting: when the other side is gone or its socket is full the post
// fails, it never blocks.  The receiving side appends the message to the queue of the thread
// that owns the window, as a post from inside the process would.  Message parameters cross
// as plain 64-bit values: only handles and values mean the same in both processes.  DDE
// data never crosses as a value: WinDdePostMsg gives its block to the receiver and sends
// the block's token (kRemotePostDde), which the receiver maps and checks before it posts;
// the DDEINIT of an initiate crosses as a block of offsets (kRemoteSendInit/InitAck).
// Nothing is trusted: the socket passes the sender's credentials (SO_PASSCRED), records of
// other users are dropped, and a DDE message whose mp1 is not a window of the sending
// process is dropped.
//
// A listener thread receives from the socket, so that window checks are answered and the
// socket never fills while every thread is busy.  A thread of this process that waits for
// its queue also waits on the socket and takes what arrives itself (one such thread at a
// time): a post to its own window is then queued by the thread it is for, where the
// listener had to wake first and then wake the owner.  Records are received and delivered
// under one lock, so they reach the queues in the order they were sent, whichever thread
// takes them.
//
// A request that wants an answer (is this window alive; a sent message) carries one end of
// a fresh socket pair with it.  The receiving process writes the answer on it: a window
// check at once from its listener, a sent message once the owner thread has served it while
// pumping (or waiting in a send of its own).  The asking thread waits on the other end for a
// bounded time; when the other process dies the pair's far end closes with it, so a dead
// target ends the wait at once instead of at the deadline.

#include "WinInternal.h"
#include "pm/vornenv.h"

#include "pm/dos.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

namespace vorn::wm {

int32_t slotProcess(uint32_t slot);  // WinAtom.cpp: the live process in a slot, or 0

namespace {

constexpr uint32_t kWireMagic = 0x564e504d;  // "VNPM"

constexpr uint32_t kReplyMagic = 0x564e5250;  // "VNRP"

constexpr uint32_t kPost = kRemotePost, kIsWindow = kRemoteIsWindow, kSend = kRemoteSend,
                   kPostDde = kRemotePostDde, kSendInit = kRemoteSendInit,
                   kSendInitAck = kRemoteSendInitAck, kList = kRemoteList;
constexpr size_t kMaxListed = 1024;  // top-level windows a process lists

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
  // Finding the runtime folder checks it (made, ours, private) with two system calls; a
  // process's socket path never changes, so each is found once.
  static std::mutex mu;
  static std::unordered_map<int32_t, sockaddr_un> known;
  {
    std::lock_guard<std::mutex> lk(mu);
    auto it = known.find(pid);
    if (it != known.end()) {
      *a = it->second;
      return true;
    }
  }
  std::string path;
  if (vorn::env::runtimePath("win." + std::to_string(pid), path) != 0) return false;
  if (path.size() >= sizeof a->sun_path) return false;
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path, path.c_str(), path.size() + 1);
  std::lock_guard<std::mutex> lk(mu);
  if (known.size() >= 1024) known.clear();
  known[pid] = *a;
  return true;
}

bool isDde(ULONG msg) { return msg >= WM_DDE_FIRST && msg <= WM_QUERYCONVERTPOS; }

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

// One datagram, the descriptor that came with it (-1: none) and the sender's credentials
// (false when the kernel gave none).  Any further descriptors are closed: only one is ever
// expected.
ssize_t receiveOne(int fd, Wire* w, int* passed, ucred* cred, bool* haveCred) {
  // Never blocks: the receiving thread has seen the socket readable, and another thread may
  // have taken the record first.
  *passed = -1;
  *haveCred = false;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4) + CMSG_SPACE(sizeof(ucred))];
  iovec iov{w, sizeof *w};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      memcpy(cred, CMSG_DATA(c), sizeof *cred);
      *haveCred = true;
      continue;
    }
    if (c->cmsg_type != SCM_RIGHTS) continue;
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

// The process's top-level windows (at most kMaxListed), written on the asker's socket.
void writeList(int fd) {
  std::vector<uint32_t> hwnds;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    for (HWND h : st().desktopChildren) {
      Window* win = lookupLocked(h);
      if (win && !win->destroying && hwnds.size() < kMaxListed) hwnds.push_back(h);
    }
  }
  std::vector<char> buf(sizeof(Reply) + hwnds.size() * sizeof(uint32_t));
  Reply r{kReplyMagic, static_cast<uint32_t>(hwnds.size()), 0};
  memcpy(buf.data(), &r, sizeof r);
  if (!hwnds.empty()) memcpy(buf.data() + sizeof r, hwnds.data(), hwnds.size() * sizeof(uint32_t));
  ssize_t n = send(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)n;
  close(fd);
}

// Receives and delivers one record; false when none was waiting (or the socket failed).
bool receiveAndDeliver(int fd) {
  Wire w;
  int replyFd;
  ucred cred{};
  bool haveCred;
  ssize_t n = receiveOne(fd, &w, &replyFd, &cred, &haveCred);
  if (n < 0) return errno == EINTR;
  // Anything that is not exactly one record of ours from this user is dropped (closing its
  // descriptor ends the asker's wait).
  bool wellFormed = n == static_cast<ssize_t>(sizeof w) && w.magic == kWireMagic &&
                    haveCred && cred.uid == geteuid() && w.kind <= kList;
  bool wantsReply = w.kind != kPost && w.kind != kPostDde;
  if (!wellFormed || (wantsReply && replyFd < 0)) {
    if (replyFd >= 0) close(replyFd);
    return true;
  }
  if (!wantsReply && replyFd >= 0) {
    close(replyFd);
    replyFd = -1;
  }
  if (w.kind == kList) {
    writeList(replyFd);
    return true;
  }
  auto refuse = [&] {
    if (replyFd >= 0) writeReply(replyFd, kRefused, 0);
  };
  bool dde = isDde(w.msg) || w.kind == kPostDde || w.kind == kSendInit || w.kind == kSendInitAck;
  if (w.kind != kIsWindow && dde) {
    // The partner named in mp1 must be the sender's own window; DDE data comes only as a
    // block of the kinds made for it.
    bool plain = w.kind == kPost || w.kind == kSend;
    if (slotProcess(static_cast<uint32_t>(w.mp1) >> 24) != cred.pid || (plain && w.mp2 != 0) ||
        !isDde(w.msg) || (w.kind == kPostDde && w.msg == WM_DDE_INITIATE) ||
        (w.kind == kSendInit && w.msg != WM_DDE_INITIATE) ||
        (w.kind == kSendInitAck && w.msg != WM_DDE_INITIATEACK)) {
      refuse();
      return true;
    }
  }
  // Blocks are mapped and checked before the window is looked at.
  PVOID block = nullptr;
  if (w.kind == kPostDde && w.mp2 != 0) {
    block = ddeReceiveStruct(w.mp2);
    if (!block) return true;
  } else if (w.kind == kSendInit || w.kind == kSendInitAck) {
    block = ddeReceiveInit(w.mp2);
    if (!block) {
      refuse();
      return true;
    }
  }
  std::unique_lock<std::mutex> lk(st().mu);
  Window* win = lookupLocked(w.hwnd);
  bool alive = win && !win->destroying;
  if (w.kind == kIsWindow) {
    writeReply(replyFd, alive ? kServed : kNoWindow, 0);
    return true;
  }
  if (!remoteAllowed(w.msg)) {
    lk.unlock();
    if (block) DosFreeMem(block);
    refuse();
    return true;
  }
  if (!alive) {
    lk.unlock();
    if (block) DosFreeMem(block);
    if (replyFd >= 0) writeReply(replyFd, kNoWindow, 0);
    return true;
  }
  MPARAM mp1 = reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp1));
  MPARAM mp2 = block ? block : reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp2));
  if (w.kind == kPost || w.kind == kPostDde) {
    postLocked(win->q, w.hwnd, w.msg, mp1, mp2);
    return true;
  }
  // A sent message: served by the owner thread like one from another thread of this
  // process; the record lives until its reply is written.  An initiate's DDEINIT goes with
  // it; an acknowledgement's becomes the receiver's.
  auto* sm = new SentMsg{w.hwnd, w.msg, mp1, mp2};
  sm->remoteFd = replyFd;
  if (w.kind == kSendInit) sm->freeAfter = block;
  win->q->sent.push_back(sm);
  wakeLocked(win->q);
  return true;
}

std::atomic<int> g_listenFd{-1};  // the socket, once the listener is started (never closed)
std::mutex g_receiveMu;
std::atomic<bool> g_helperWaiting{false};  // a queue thread waits on the socket

// Takes every record waiting on the socket.
void drain(int fd) {
  std::lock_guard<std::mutex> lk(g_receiveMu);
  while (receiveAndDeliver(fd)) {
  }
}

void receiveLoop(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r < 0 && errno != EINTR) return;
    if (p.revents & POLLNVAL) return;
    if (r > 0) drain(fd);
  }
}

int g_sendFd = -1;

}  // namespace

// Starts this process's listener (once, when its first window handle is made).
void startRemoteListener() {
  static std::once_flag once;
  std::call_once(once, [] {
    sweepDeadListeners();
    sockaddr_un a;
    if (!socketPath(getpid(), &a)) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    unlink(a.sun_path);  // a stale socket of an earlier process with this id
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return;
    }
    std::string path = a.sun_path;
    static std::string s_path = path;
    static pid_t s_owner = getpid();  // a forked child's exit leaves the parent's socket
    std::atexit([] {
      if (getpid() == s_owner) unlink(s_path.c_str());
    });
    g_listenFd.store(fd, std::memory_order_release);
    std::thread(receiveLoop, fd).detach();
  });
}

int remoteWaitBegin() {
  int fd = g_listenFd.load(std::memory_order_acquire);
  bool expected = false;
  if (fd < 0 || !g_helperWaiting.compare_exchange_strong(expected, true)) return -1;
  return fd;
}

void remoteWaitEnd(int fd, bool readable) {
  if (fd < 0) return;
  if (readable) drain(fd);
  g_helperWaiting.store(false);
}

void replyRemoteLocked(SentMsg* s, bool served, MRESULT r) {
  writeReply(s->remoteFd, served ? kServed : kNoWindow,
             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r)));
  if (s->freeAfter) DosFreeMem(s->freeAfter);
  delete s;
}

namespace {

bool sendToPid(int32_t pid, const Wire& w, int passFd) {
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

bool sendRecord(HWND hwnd, const Wire& w, int passFd) {
  int32_t pid = slotProcess(hwnd >> 24);
  if (pid <= 0) return false;
  return sendToPid(pid, w, passFd);
}

Wire makeWire(HWND hwnd, ULONG msg, uint32_t kind, MPARAM mp1, MPARAM mp2) {
  return Wire{kWireMagic, hwnd, msg, kind, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp1)),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp2))};
}

}  // namespace

bool postRemote(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return sendRecord(hwnd, makeWire(hwnd, msg, kPost, mp1, mp2), -1);
}

bool remoteMessageAllowed(ULONG msg) { return remoteAllowed(msg); }

bool remoteParamsAllowed(ULONG msg, MPARAM mp2) { return !isDde(msg) || mp2 == nullptr; }

bool postRemoteDde(HWND hwnd, ULONG msg, HWND from, uint64_t token) {
  Wire w{kWireMagic, hwnd, msg, kPostDde, from, token};
  return sendRecord(hwnd, w, -1);
}

int remoteRequest(HWND hwnd, int kind, ULONG msg, MPARAM mp1, MPARAM mp2) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  Wire w = makeWire(hwnd, msg, static_cast<uint32_t>(kind), mp1, mp2);
  bool ok = sendRecord(hwnd, w, sv[1]);
  // The asker waits for the answer anyway: a full queue there (several processes answering
  // at once) is tried again for up to a second instead of losing the request.
  for (int i = 0; !ok && (errno == EAGAIN || errno == ENOBUFS) && i < 1000; ++i) {
    usleep(i < 10 ? 100 : 1000);
    ok = sendRecord(hwnd, w, sv[1]);
  }
  close(sv[1]);  // the other process holds its own copy now (or nobody does)
  if (!ok) {
    close(sv[0]);
    return -1;
  }
  return sv[0];
}

// Every other live process is asked at once; what has not answered within 500 ms is left
// out (a stopped process costs that, never more).  A live process on a loaded machine can
// take more than a tenth of a second to be scheduled: a shorter bound dropped it.
std::vector<HWND> remoteTopLevels() {
  std::vector<HWND> out;
  std::vector<int> fds;
  const int32_t me = getpid();
  for (int32_t pid : liveProcesses()) {
    if (pid == me) continue;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) continue;
    Wire w{kWireMagic, 0, 0, kList, 0, 0};
    bool ok = sendToPid(pid, w, sv[1]);
    close(sv[1]);
    if (ok)
      fds.push_back(sv[0]);
    else
      close(sv[0]);
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(500);
  std::vector<char> buf(sizeof(Reply) + kMaxListed * sizeof(uint32_t) + 1);
  while (!fds.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    if (poll(p.data(), p.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    std::vector<int> still;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!p[i].revents) {
        still.push_back(fds[i]);
        continue;
      }
      ssize_t n = recv(fds[i], buf.data(), buf.size(), MSG_DONTWAIT);
      Reply r{};
      if (n >= static_cast<ssize_t>(sizeof r)) memcpy(&r, buf.data(), sizeof r);
      size_t count = (static_cast<size_t>(n) - sizeof r) / sizeof(uint32_t);
      if (n >= static_cast<ssize_t>(sizeof r) && r.magic == kReplyMagic && r.status == count &&
          count <= kMaxListed) {
        for (size_t k = 0; k < count; ++k) {
          uint32_t h;
          memcpy(&h, buf.data() + sizeof r + k * sizeof h, sizeof h);
          out.push_back(h);
        }
      }
      close(fds[i]);
    }
    fds.swap(still);
  }
  for (int fd : fds) close(fd);
  return out;
}

int remoteReadReply(int fd, MRESULT* result) {
  Reply r{};
  ssize_t n = recv(fd, &r, sizeof r, MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(sizeof r) || r.magic != kReplyMagic) return -1;  // gone
  *result = reinterpret_cast<MRESULT>(static_cast<uintptr_t>(r.result));
  return static_cast<int>(r.status);
}

}  // namespace vorn::wm
