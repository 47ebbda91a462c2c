// Posting to windows of the user's other processes of this system.
//
// Every process that has windows listens on a datagram socket in the per-user runtime
// folder, named after its process id ("win.<pid>"); a window handle's top bits name the
// process slot, and the shared slot table gives that slot's process id.  A post is one
// datagram sent without waiting: when the other side is gone or its socket is full the post
// fails, it never blocks.  The receiving side appends the message to the queue of the thread
// that owns the window, as a post from inside the process would.  Message parameters cross
// as plain 64-bit values: only handles and values mean the same in both processes (shared
// memory given to the other process travels as such a value).

#include "WinInternal.h"
#include "pm/vornenv.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::wm {

int32_t slotProcess(uint32_t slot);  // WinAtom.cpp: the live process in a slot, or 0

namespace {

constexpr uint32_t kWireMagic = 0x564e504d;  // "VNPM"

struct Wire {
  uint32_t magic;
  uint32_t hwnd;
  uint32_t msg;
  uint32_t reserved;
  uint64_t mp1;
  uint64_t mp2;
};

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
      return true;
    default:
      return false;
  }
}

void receiveLoop(int fd) {
  for (;;) {
    Wire w;
    ssize_t n = recv(fd, &w, sizeof w, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Anything that is not exactly one record of ours is dropped.
    if (n != static_cast<ssize_t>(sizeof w) || w.magic != kWireMagic) continue;
    if (!remoteAllowed(w.msg)) continue;
    std::lock_guard<std::mutex> lk(st().mu);
    Window* win = lookupLocked(w.hwnd);
    if (!win || win->destroying) continue;
    postLocked(win->q, w.hwnd, w.msg, reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp1)),
               reinterpret_cast<MPARAM>(static_cast<uintptr_t>(w.mp2)));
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

bool postRemote(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  int32_t pid = slotProcess(hwnd >> 24);
  if (pid <= 0) return false;
  sockaddr_un a;
  if (!socketPath(pid, &a)) return false;
  static std::once_flag once;
  std::call_once(once, [] { g_sendFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  if (g_sendFd < 0) return false;
  Wire w{kWireMagic, hwnd, msg, 0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp1)),
         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mp2))};
  ssize_t n = sendto(g_sendFd, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n == static_cast<ssize_t>(sizeof w);
}

}  // namespace vorn::wm
