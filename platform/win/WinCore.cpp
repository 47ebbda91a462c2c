// Anchor blocks, message queues, sending and posting, classes, window creation and
// destruction, window words, text and the window tree.

#include "WinInternal.h"
#include "WinCtl.h"
#include "pm/dos.h"
#include "pm/gpi.h"
#include "pm/internal/surface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vorn::wm {

uint32_t processSlot();            // WinAtom.cpp
int32_t slotProcess(uint32_t slot);
void startRemoteListener();         // WinRemote.cpp
void activateNext(HWND gone);       // WinPos.cpp
bool postRemote(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
bool remoteMessageAllowed(ULONG msg);
int remoteRequest(HWND hwnd, int kind, ULONG msg, MPARAM mp1, MPARAM mp2);
int remoteReadReply(int fd, MRESULT* result);
bool openHostOnce();               // host/Host.cpp
void releaseProcessSlot();

// The one State of the process, built on the first call; C++ guarantees that this happens once
// even when several threads arrive together. Its mu guards the window tree and the queues, and
// functions ending in Locked expect the caller to hold it.
State& st() {
  // Never destroyed: threads may still look at it while static destructors run.
  static State* s = new State;
  return *s;
}

namespace {

// What one thread owns of the window manager: its queue, its anchor block and its last error. The
// destructor runs at thread exit and tears down a queue that the thread left behind.
struct ThreadState {
  Queue* queue = nullptr;
  HAB hab = 0;
  ERRORID error = 0;
  ~ThreadState();
};
thread_local ThreadState t_state;

TID threadNumber() { return VornQueryThreadNumber(); }

}  // namespace

Queue* currentQueue() { return t_state.queue; }
HAB currentHab() { return t_state.hab; }
// The thread has one last error for both families: a window manager error recorded after a
// graphics one replaces it, so the graphics family's pending code is dropped here, and a
// graphics code still pending when WinGetLastError asks is the newer of the two.
void setError(ERRORID e) {
  GpiQueryLastError();
  t_state.error = e;
}

// Milliseconds of Clock cut down to a ULONG, so the value can wrap; compare two times by their
// difference, not by their order.
ULONG nowMs() {
  using namespace std::chrono;
  return static_cast<ULONG>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// ---- Regions ----------------------------------------------------------------------------

bool rectEmpty(const RECTL& r) { return r.xRight <= r.xLeft || r.yTop <= r.yBottom; }

// The right and top edges lie outside a rectangle, so two that only touch do not intersect.
// {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; every empty result is turned into all zeros, so
// callers never see an inverted rectangle.
RECTL rectIntersect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
          std::min(a.yTop, b.yTop)};
  if (rectEmpty(r)) r = RECTL{0, 0, 0, 0};
  return r;
}

namespace {
// a minus b as up to four disjoint rectangles.
void rectSubtract(const RECTL& a, const RECTL& b, std::vector<RECTL>& out) {
  RECTL i = rectIntersect(a, b);
  if (rectEmpty(i)) {
    // Nothing of b lies inside a, so a survives whole as a single piece.
    out.push_back(a);
    return;
  }
  // The strips above and below take the full width of a, and the left and right ones only the
  // height of the overlap, so no two pieces share a point. {0,0,10,10} minus {3,4,6,8} gives
  // {0,8,10,10}, {0,0,10,4}, {0,4,3,8} and {6,4,10,8}: 20 + 40 + 12 + 16 = 88, which is 100 less
  // the 12 removed.
  if (a.yTop > i.yTop) out.push_back(RECTL{a.xLeft, i.yTop, a.xRight, a.yTop});
  if (i.yBottom > a.yBottom) out.push_back(RECTL{a.xLeft, a.yBottom, a.xRight, i.yBottom});
  if (i.xLeft > a.xLeft) out.push_back(RECTL{a.xLeft, i.yBottom, i.xLeft, i.yTop});
  if (a.xRight > i.xRight) out.push_back(RECTL{i.xRight, i.yBottom, a.xRight, i.yTop});
}
}  // namespace

// Keeps the rectangles of the region disjoint: r is cut by each one already there and only what is
// left over is appended. With {0,0,10,10} present, adding {5,0,15,10} stores just {10,0,15,10}.
void Region::add(const RECTL& r) {
  if (rectEmpty(r)) return;
  std::vector<RECTL> pieces{r};
  for (const RECTL& e : rects_) {
    std::vector<RECTL> next;
    for (const RECTL& p : pieces) rectSubtract(p, e, next);
    pieces.swap(next);
    // The region already covers all of r, so it stays as it was.
    if (pieces.empty()) return;
  }
  rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void Region::add(const Region& other) {
  for (const RECTL& r : other.rects_) add(r);
}

// Each stored rectangle is replaced by its pieces outside r. Pieces of disjoint rectangles are
// disjoint too, so the rule that add keeps still holds.
void Region::subtract(const RECTL& r) {
  if (rectEmpty(r)) return;
  std::vector<RECTL> next;
  for (const RECTL& e : rects_) rectSubtract(e, r, next);
  rects_.swap(next);
}

// The other region must not be this one: each step replaces rects_, which the loop would then be
// walking.
void Region::subtract(const Region& other) {
  for (const RECTL& r : other.rects_) subtract(r);
}

// An empty r leaves no overlap with anything and so empties the region.
void Region::intersect(const RECTL& r) {
  std::vector<RECTL> next;
  for (const RECTL& e : rects_) {
    RECTL i = rectIntersect(e, r);
    if (!rectEmpty(i)) next.push_back(i);
  }
  rects_.swap(next);
}

void Region::offset(LONG dx, LONG dy) {
  for (RECTL& e : rects_) {
    e.xLeft += dx;
    e.xRight += dx;
    e.yBottom += dy;
    e.yTop += dy;
  }
}

// The smallest rectangle around all parts, which can also cover gaps between them; an empty region
// gives all zeros.
RECTL Region::bounds() const {
  if (rects_.empty()) return RECTL{0, 0, 0, 0};
  RECTL b = rects_[0];
  for (const RECTL& e : rects_) {
    b.xLeft = std::min(b.xLeft, e.xLeft);
    b.yBottom = std::min(b.yBottom, e.yBottom);
    b.xRight = std::max(b.xRight, e.xRight);
    b.yTop = std::max(b.yTop, e.yTop);
  }
  return b;
}

// ---- Handles ----------------------------------------------------------------------------

Window* lookupLocked(HWND hwnd) {
  // A handle packs the process slot in its top 8 bits, a generation in the next 8 and the table
  // index in the low 16: 0x03A20005 is slot 3, generation 0xA2, index 5. Handles of other
  // processes fail at the slot test. The pointer is good only while the lock is held.
  State& s = st();
  if ((hwnd >> 24) != s.procSlot || s.procSlot == 0) return nullptr;
  uint32_t idx = hwnd & 0xffff;
  uint32_t gen = (hwnd >> 16) & 0xff;
  if (idx == 0 || idx >= s.slots.size()) return nullptr;
  const State::Slot& slot = s.slots[idx];
  // The generation differs when the slot was freed and given to a newer window, so a stale handle
  // is refused instead of naming that window.
  if (slot.w == nullptr || slot.gen != gen) return nullptr;
  return slot.w;
}

// Takes no lock itself, despite lacking the suffix: the caller must already hold the state's
// mutex.
Window* lookup(HWND hwnd) { return lookupLocked(hwnd); }

namespace {

// Gives the window a table slot and builds its handle, or returns 0 when the table is full. The
// process asks for its slot and starts listening to other processes only when its first window is
// made.
HWND allocHandleLocked(Window* w) {
  State& s = st();
  if (s.procSlot == 0) {
    s.procSlot = processSlot();
    startRemoteListener();
  }
  // Index 0 is a placeholder that no window gets; lookupLocked refuses it and the scans over the
  // table start at 1.
  if (s.slots.empty()) s.slots.resize(1);
  uint16_t idx;
  if (!s.freeSlots.empty()) {
    idx = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    // The index must fit the 16 bits it has in the handle; the highest one given out is 0xfffe.
    if (s.slots.size() >= 0xffff) return 0;
    idx = static_cast<uint16_t>(s.slots.size());
    s.slots.emplace_back();
    // Generations start where this process's slot epoch puts them (see WinAtom.cpp).
    s.slots.back().gen = static_cast<uint8_t>(1 + (processSlotEpoch() * 97u) % 255u);
  }
  State::Slot& slot = s.slots[idx];
  slot.w = w;
  return (s.procSlot << 24) | (static_cast<uint32_t>(slot.gen) << 16) | idx;
}

// Clears the slot and moves its generation on, so that lookupLocked refuses the old handle once
// the index is used again. Freed indexes are reused last in, first out, which makes quick reuse
// the normal case.
void freeHandleLocked(HWND hwnd) {
  State& s = st();
  uint16_t idx = hwnd & 0xffff;
  State::Slot& slot = s.slots[idx];
  slot.w = nullptr;
  slot.gen = static_cast<uint8_t>(slot.gen + 1 == 0 ? 1 : slot.gen + 1);
  s.freeSlots.push_back(idx);
}

// Walks up the parents, so a window does not count as its own descendant. The ancestor is compared
// as a handle before it is looked up, which lets the desktop and object windows serve as ancestors
// although they have no Window.
bool isDescendantLocked(HWND hwnd, HWND ancestor) {
  Window* w = lookupLocked(hwnd);
  while (w) {
    if (w->parent == ancestor) return true;
    w = lookupLocked(w->parent);
  }
  return false;
}

}  // namespace

// The child list in stacking order, topmost first. It is the live list, not a copy: use it only
// under the lock, and expect null for a parent that does not exist.
std::vector<HWND>* childListLocked(HWND parent) {
  State& s = st();
  if (parent == HWND_DESKTOP) return &s.desktopChildren;
  if (parent == HWND_OBJECT) return &s.objectChildren;
  Window* p = lookupLocked(parent);
  return p ? &p->children : nullptr;
}

// Null for a window below the object window, since its chain of parents ends without reaching the
// desktop.
Window* topLevelLocked(Window* w) {
  while (w && w->parent != HWND_DESKTOP) w = lookupLocked(w->parent);
  return w;
}

// ---- Queues -----------------------------------------------------------------------------

void wakeLocked(Queue* q) {
  // Two signals are given because waitOn looks in two places: it spins on the count first and then
  // sleeps in poll on the descriptor. The count goes up first, and the write that follows ends the
  // poll of a thread that has just left the spin.
  if (q) q->wakeSeq.fetch_add(1, std::memory_order_release);
  if (q && q->wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t n = write(q->wakeFd, &one, sizeof one);
    (void)n;
  }
}

void postLocked(Queue* q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The time and the pointer position are those of the moment of posting, not of the moment the
  // message is fetched.
  QMSG m{hwnd, msg, mp1, mp2, nowMs(), st().pointer, 0};
  q->posted.push_back(m);
  wakeLocked(q);
}

namespace {

// Ends a sent message by whichever way its sender waits: a reply to another process, the sender's
// queue, or a condition variable. A local SentMsg lies on the stack of WinSendMsg, so it must not
// be touched once done is set and the lock is released.
void replyLocked(SentMsg* s, MRESULT r, bool served = true) {
  if (s->remoteFd >= 0) {
    replyRemoteLocked(s, served, r);
    return;
  }
  s->result = r;
  s->done = true;
  // A sender with a queue sleeps in waitOn and has to be woken through its descriptor; one without
  // a queue waits on the condition variable.
  if (s->sender)
    wakeLocked(s->sender);
  else if (s->cv)
    s->cv->notify_all();
}

void destroyQueue(Queue* q);

// Waits until the queue's wake descriptor (or the host's event source) has something, or
// timeoutMs passes (-1: no limit).  seen is the queue's wake count when the caller last
// looked: a reply or message usually follows within microseconds (a send to another
// thread), so the thread first spins briefly on the count before it sleeps in poll.
void waitOn(Queue* q, int timeoutMs, uint32_t seen) {
  // A caller that does not want to wait also skips the spin and goes straight to a poll that
  // returns at once.
  if (timeoutMs != 0) {
    auto until = Clock::now() + std::chrono::microseconds(30);
    for (int i = 0;; ++i) {
      if (q->wakeSeq.load(std::memory_order_acquire) != seen) break;
      // Reading the clock costs far more than reading the count, so it is done only on every 64th
      // round.
      if ((i & 63) == 63 && Clock::now() >= until) break;
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
  }
  pollfd fds[3];
  int n = 0;
  fds[n++] = pollfd{q->wakeFd, POLLIN, 0};
  int hostFd = -1;
  // Only the queue of the main anchor block watches the host. The pointer to the host is read
  // under the lock, which is given up again before the sleep.
  if (q->pollsHost) {
    std::lock_guard<std::mutex> lk(st().mu);
    if (st().host) hostFd = st().host->eventFd();
  }
  if (hostFd >= 0) {
    fds[n++] = pollfd{hostFd, POLLIN, 0};
    // Xlib may have read events into its own buffer; never sleep long on the host thread.
    if (timeoutMs < 0 || timeoutMs > 50) timeoutMs = 50;
  }
  int remoteFd = remoteWaitBegin();
  // The remote descriptor has no fixed place, as the host's entry may or may not come before it;
  // its index is kept for the test after the poll.
  int remoteAt = n;
  if (remoteFd >= 0) fds[n++] = pollfd{remoteFd, POLLIN, 0};
  int r = poll(fds, n, timeoutMs);
  // Must follow each remoteWaitBegin, also when the poll timed out or failed; the flag says
  // whether the remote descriptor had something to read.
  remoteWaitEnd(remoteFd, r > 0 && remoteFd >= 0 && (fds[remoteAt].revents & POLLIN));
  if (r > 0 && (fds[0].revents & POLLIN)) {
    // Reading an eventfd sets its counter back to zero, however many wakes were added to it.
    // Without this the next poll would return at once.
    uint64_t v;
    ssize_t got = read(q->wakeFd, &v, sizeof v);
    (void)got;
  }
}

// Runs the window's procedure on the calling thread. The procedure is read under the lock but
// called without it, because it will call back into functions that take the same mutex, and that
// mutex is not recursive.
MRESULT callProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc = nullptr;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    if (!w) return nullptr;
    proc = w->proc;
  }
  // The request of WinDestroyWindow from another thread is caught here and never reaches the
  // window's own procedure.
  if (msg == WM_VORN_DESTROY) return MRFROMLONG(WinDestroyWindow(hwnd));
  return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

// Runs a message that another thread or process sent and then answers it. The caller must have
// taken it off the list and released the lock. A window that has gone meanwhile yields a null
// result, so the sender is still released.
void serveSent(Queue* q, SentMsg* s) {
  bool exists;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    exists = lookupLocked(s->hwnd) != nullptr;
  }
  // WinInSendMsg reads this depth; it is a count because a procedure can serve a further sent
  // message while it waits for a send of its own.
  q->sendDepth++;
  MRESULT r = exists ? callProc(s->hwnd, s->msg, s->mp1, s->mp2) : nullptr;
  q->sendDepth--;
  std::lock_guard<std::mutex> lk(st().mu);
  // Another process is told when the window went before its message could be served.
  replyLocked(s, r, exists);
}

// How long a thread waits for another process to answer: it serves what is sent to it
// meanwhile, so a process that sends back while serving is answered; one that is stopped or
// never pumps costs the asker this long, never more.
constexpr int kRemoteReplyMs = 5000;

// A window of another process of this user (its slot is not this process's).
bool foreignWindow(HWND hwnd) {
  uint32_t slot = hwnd >> 24;
  // The low special handles belong to no process and count as local. While this process has no
  // slot yet it has no windows either, so any handle with a slot is then foreign.
  if (hwnd <= HWND_THREADCAPTURE || slot == 0) return false;
  std::lock_guard<std::mutex> lk(st().mu);
  return slot != st().procSlot || st().procSlot == 0;
}

// Asks the other process and waits for its answer; the status (0 served, 1 no such window,
// 2 refused), -1 when the process is gone, -2 when it did not answer in time.
int askRemote(HWND hwnd, bool isWindowQuery, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result,
              int kind = -1) {
  *result = nullptr;
  if (kind < 0) kind = isWindowQuery ? kRemoteIsWindow : kRemoteSend;
  int fd = remoteRequest(hwnd, kind, msg, mp1, mp2);
  if (fd < 0) return -1;
  // A mere question about a handle waits without serving sent messages, so no window procedure of
  // this thread runs inside WinIsWindow.
  Queue* me = isWindowQuery ? nullptr : t_state.queue;
  auto deadline = Clock::now() + std::chrono::milliseconds(kRemoteReplyMs);
  int status = -2;
  for (;;) {
    // Messages sent to this thread come before the wait. If two processes send to each other at
    // the same time, each serves the other's message here and neither waits out the limit.
    if (me) {
      std::unique_lock<std::mutex> lk(st().mu);
      if (!me->sent.empty()) {
        SentMsg* other = me->sent.front();
        me->sent.pop_front();
        lk.unlock();
        serveSent(me, other);
        continue;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One deadline covers the whole wait, the time spent serving others included; status is still
    // -2 here, the mark for no answer in time.
    if (left.count() <= 0) break;
    pollfd fds[3] = {{fd, POLLIN, 0}, {me ? me->wakeFd : -1, POLLIN, 0}, {-1, POLLIN, 0}};
    int remoteFd = me ? remoteWaitBegin() : -1;
    fds[2].fd = remoteFd;
    // The remaining time was cut to whole milliseconds; one more keeps the last fraction from
    // becoming a row of polls that return at once. A thread without a queue passes only the reply
    // descriptor.
    int r = poll(fds, remoteFd >= 0 ? 3 : me ? 2 : 1, static_cast<int>(left.count()) + 1);
    remoteWaitEnd(remoteFd, r > 0 && remoteFd >= 0 && (fds[2].revents & POLLIN));
    if (r < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    // Any event counts, a hang-up too: reading the reply then tells an answer from a process that
    // has ended.
    if (fds[0].revents) {
      status = remoteReadReply(fd, result);
      break;
    }
    if (me && (fds[1].revents & POLLIN)) {
      uint64_t v;
      ssize_t got = read(me->wakeFd, &v, sizeof v);
      (void)got;
    }
  }
  close(fd);
  return status;
}

bool filterMatchLocked(HWND hwnd, ULONG msg, HWND hf, ULONG first, ULONG last) {
  // Both limits 0 mean no filter on the message number.
  if (first != 0 || last != 0) {
    if (first <= last) {
      if (msg < first || msg > last) return false;
    } else if (msg > last && msg < first) {
      return false;
    }
  }
  // A window filter also lets through messages for the windows below it.
  if (hf != 0 && hwnd != hf && !isDescendantLocked(hwnd, hf)) return false;
  return true;
}

// A window of q that needs WM_PAINT (parents before children), or 0.
HWND findPaintLocked(Queue* q, const std::vector<HWND>& list, HWND hf) {
  // Goes depth first through the list in stacking order. A window that is hidden or has updating
  // disabled hides its whole subtree from the search.
  for (HWND h : list) {
    Window* w = lookupLocked(h);
    if (!w || !(w->style & WS_VISIBLE) || w->updateDisabled) continue;
    // A minimized window is not drawn, unless it is a frame that shows its icon.
    bool minimized = (w->style & WS_MINIMIZED) != 0;
    if (minimized && !(w->frame && w->frame->icon && w->parent != HWND_DESKTOP)) continue;
    if (w->q == q && !w->update.empty() && (hf == 0 || h == hf || isDescendantLocked(h, hf)))
      return h;
    if (minimized) continue;
    // The search also goes down through windows of other threads, since a child can belong to a
    // different queue than its parent.
    HWND c = findPaintLocked(q, w->children, hf);
    if (c) return c;
  }
  return 0;
}

void translateAccelIfChar(QMSG* m) {
  if (m->msg != WM_CHAR || m->hwnd == 0) return;
  // Shift+F10 asks the focus window for its context menu, at its middle, before any
  // accelerator sees the key.
  USHORT fs = CHARMSG_FS(m->mp1);
  if ((fs & KC_VIRTUALKEY) && CHARMSG_VKEY(m->mp2) == VK_F10 &&
      (fs & (KC_SHIFT | KC_CTRL | KC_ALT)) == KC_SHIFT) {
    if (!(fs & KC_KEYUP)) {
      RECTL r{0, 0, 0, 0};
      WinQueryWindowRect(m->hwnd, &r);
      WinSendMsg(m->hwnd, WM_CONTEXTMENU, MPFROM2SHORT(r.xRight / 2, r.yTop / 2), MPFROM2SHORT(0, FALSE));
    }
    // The key is used up on the press and on the release alike; the program gets an empty message
    // in its place.
    m->msg = WM_NULL;
    return;
  }
  // The message goes along by pointer, so the receiver can change it in place before the program
  // sees it.
  WinSendMsg(m->hwnd, WM_TRANSLATEACCEL, MPFROMP(m), 0);
}

// The common part of WinGetMsg and WinPeekMsg: TRUE when a message was found.
bool fetch(Queue* q, QMSG* out, HWND hf, ULONG first, ULONG last, bool remove, bool wait) {
  // Each round looks in a fixed order: host events, messages sent by others, posted messages,
  // input, painting, timers. Sent messages are served here and not returned, and the filter does
  // not hold them back. The lock is free whenever foreign code runs.
  State& s = st();
  for (;;) {
    if (q->pollsHost) {
      host::Host* h;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        h = s.host;
      }
      if (h) h->processEvents();
    }
    std::unique_lock<std::mutex> lk(s.mu);
    if (!q->sent.empty()) {
      // Taken off the list before the lock is released, so that a nested fetch inside the
      // procedure cannot serve it again. Afterwards the round starts anew, because that procedure
      // may have changed any of the lists.
      SentMsg* sm = q->sent.front();
      q->sent.pop_front();
      lk.unlock();
      serveSent(q, sm);
      continue;
    }
    for (auto* list : {&q->posted, &q->input}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        // A message that does not match stays where it is, so later calls with another filter
        // still find the messages in their order.
        if (!filterMatchLocked(it->hwnd, it->msg, hf, first, last)) continue;
        *out = *it;
        if (remove) list->erase(it);
        lk.unlock();
        // Only done when the message is taken, so a peek that leaves the key in the queue does not
        // run the accelerators. It sends messages and therefore needs the lock released.
        if (remove) translateAccelIfChar(out);
        return true;
      }
    }
    // Paint messages are in no queue: one is made up for as long as a window has an update region,
    // whether or not the caller asked for removal. A program that never clears the region gets the
    // message again and again. The window filter is left to findPaintLocked.
    if (filterMatchLocked(0, WM_PAINT, 0, first, last)) {
      HWND h = findPaintLocked(q, s.desktopChildren, hf);
      if (h) {
        *out = QMSG{h, WM_PAINT, 0, 0, nowMs(), s.pointer, 0};
        return true;
      }
    }
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Timer& t : q->timers) {
      if (t.due <= now && filterMatchLocked(t.hwnd, WM_TIMER, hf, first, last)) {
        *out = QMSG{t.hwnd, WM_TIMER, MPFROMLONG(t.id), 0, nowMs(), s.pointer, 0};
        if (remove) {
          // The next time follows from the last due time, so small delays do not add up; missed
          // ticks are not made up for. With interval 100 and due time 1000, a fetch at 1030 sets
          // 1100, while one at 1250 finds 1100 already past and sets 1350.
          t.due += std::chrono::milliseconds(t.interval);
          if (t.due <= now) t.due = now + std::chrono::milliseconds(t.interval);
        }
        return true;
      }
      next = std::min(next, t.due);
    }
    if (!wait) return false;
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Cutting to whole milliseconds would wake the thread just before a timer is due; the extra
      // one rounds up, so 2.4 ms ahead becomes 3.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      // The cap keeps the value within an int. Waking early does no harm, as the loop works out
      // the time again.
      timeout = static_cast<int>(std::min<long long>(ms, 1000000));
    }
    // Read while the lock is still held: a message added right after the unlock raises the count,
    // and waitOn then sees a difference instead of sleeping past it.
    uint32_t seen = q->wakeSeq.load(std::memory_order_acquire);
    lk.unlock();
    waitOn(q, timeout, seen);
  }
}

// Destroys the calling thread's windows, answers those who still wait for it, and frees the queue.
// The queue pointer must not be used afterwards.
void destroyQueue(Queue* q) {
  State& s = st();
  // The windows are destroyed as this thread's own (their procedures run here).
  t_state.queue = q;
  // Windows of the thread go with its queue: top-most ones first, their children with them.
  for (;;) {
    HWND victim = 0;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      // The search starts afresh after each destruction, since destroying one window can take many
      // others with it and change the table.
      for (size_t i = 1; i < s.slots.size() && !victim; ++i) {
        Window* w = s.slots[i].w;
        if (w && w->q == q && !w->destroying) {
          Window* p = lookupLocked(w->parent);
          // Only a window whose parent is not of this queue is picked; its children go with it
          // inside WinDestroyWindow.
          if (!p || p->q != q) victim = w->hwnd;
        }
      }
    }
    if (!victim) break;
    WinDestroyWindow(victim);
  }
  t_state.queue = nullptr;
  std::lock_guard<std::mutex> lk(s.mu);
  // Senders whose message was not served get a null result, as they would otherwise wait for a
  // thread that is no longer listening.
  for (SentMsg* sm : q->sent) replyLocked(sm, nullptr, false);
  q->sent.clear();
  // Taken out of the list and deleted under one hold of the lock, so no other thread can find the
  // queue by its handle and post to it after it is gone.
  s.queues.erase(std::remove(s.queues.begin(), s.queues.end(), q), s.queues.end());
  close(q->wakeFd);
  delete q;
}

// Runs when a thread ends without having destroyed its queue; window procedures can therefore
// still be called during thread exit.
ThreadState::~ThreadState() {
  if (queue) {
    Queue* q = queue;
    queue = nullptr;
    destroyQueue(q);
  }
}

}  // namespace

// Like an ordinary remote send, this serves messages sent to the thread while it waits, so window
// procedures can run inside the call. The kind must not be negative, as that would select the
// default.
int askRemoteKind(HWND hwnd, int kind, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result) {
  return askRemote(hwnd, false, msg, mp1, mp2, result, kind);
}

// Lets a thread that is busy without fetching messages answer its senders: it serves until the
// list is empty and leaves posted messages alone. Call it without the lock.
void serveWaitingSends() {
  Queue* me = t_state.queue;
  if (!me) return;
  int fd = remoteWaitBegin();
  remoteWaitEnd(fd, true);  // what other processes sent meanwhile, without waiting for it
  for (;;) {
    std::unique_lock<std::mutex> lk(st().mu);
    if (me->sent.empty()) return;
    SentMsg* other = me->sent.front();
    me->sent.pop_front();
    lk.unlock();
    serveSent(me, other);
  }
}

// Waits for several remote requests at once under a single deadline and ignores their results. It
// takes over the descriptors: each is closed, answered or not, and the list comes back empty.
void awaitRemoteReplies(std::vector<int>& fds) {
  Queue* me = t_state.queue;
  auto deadline = Clock::now() + std::chrono::milliseconds(kRemoteReplyMs);
  while (!fds.empty()) {
    if (me) {
      std::unique_lock<std::mutex> lk(st().mu);
      if (!me->sent.empty()) {
        SentMsg* other = me->sent.front();
        me->sent.pop_front();
        lk.unlock();
        serveSent(me, other);
        continue;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    // The reply descriptors come first, so p[i] belongs to fds[i]; the wake descriptor follows
    // them, and the remote one, if there is any, is last.
    size_t wakeAt = p.size();
    if (me) p.push_back(pollfd{me->wakeFd, POLLIN, 0});
    int remoteFd = me ? remoteWaitBegin() : -1;
    if (remoteFd >= 0) p.push_back(pollfd{remoteFd, POLLIN, 0});
    int r = poll(p.data(), p.size(), static_cast<int>(left.count()) + 1);
    remoteWaitEnd(remoteFd, r > 0 && remoteFd >= 0 && (p.back().revents & POLLIN));
    if (r < 0 && errno != EINTR) break;
    std::vector<int> still;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (p[i].revents) {
        MRESULT ignored;
        remoteReadReply(fds[i], &ignored);
        close(fds[i]);
      } else {
        still.push_back(fds[i]);
      }
    }
    fds.swap(still);
    if (me && (p[wakeAt].revents & POLLIN)) {
      uint64_t v;
      ssize_t got = read(me->wakeFd, &v, sizeof v);
      (void)got;
    }
  }
  // What remains here did not answer before the deadline or was left by a failed poll.
  for (int fd : fds) close(fd);
  fds.clear();
}

}  // namespace vorn::wm

using namespace vorn::wm;

// ---- Anchor blocks ----------------------------------------------------------------------

HAB WinInitialize(ULONG) {
  // A second call on the same thread returns the anchor block it already has.
  if (t_state.hab) return t_state.hab;
  if (!openHostOnce()) {
    setError(PMERR_HOST_UNAVAILABLE);
    return 0;
  }
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  t_state.hab = s.nextHab++;
  // The first thread to get here becomes the main one: WinCreateMsgQueue lets only its queue poll
  // the host for events.
  if (s.mainHab == 0) s.mainHab = t_state.hab;
  return t_state.hab;
}

// Only the thread's own anchor block can be ended. The queue goes first, so the window procedures
// that run during its destruction still find a valid anchor block.
BOOL WinTerminate(HAB hab) {
  if (hab == 0 || hab != t_state.hab) {
    setError(PMERR_INVALID_HAB);
    return FALSE;
  }
  if (t_state.queue) {
    Queue* q = t_state.queue;
    t_state.queue = nullptr;
    destroyQueue(q);
  }
  t_state.hab = 0;
  return TRUE;
}

ERRORID WinGetLastError(HAB) {
  // Both pending codes are cleared by this call, so a second call returns 0 unless something new
  // went wrong.
  ERRORID g = GpiQueryLastError();
  ERRORID e = t_state.error;
  t_state.error = 0;
  return g ? g : e;
}

ULONG WinGetCurrentTime(HAB) { return nowMs(); }

// A thread can have one queue at a time, and it needs its anchor block from WinInitialize first.
HMQ WinCreateMsgQueue(HAB hab, LONG) {
  if (hab == 0 || hab != t_state.hab) {
    setError(PMERR_INVALID_HAB);
    return 0;
  }
  if (t_state.queue) {
    setError(PMERR_MSG_QUEUE_ALREADY_EXISTS);
    return 0;
  }
  // Not blocking, so emptying the counter can never stall a thread when another read has already
  // emptied it.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  auto* q = new Queue;
  q->hab = hab;
  // Derived from the anchor block: anchor block 3 has the queue handle 0x10003.
  q->hmq = 0x10000 | hab;
  q->tid = threadNumber();
  q->wakeFd = fd;
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  q->pollsHost = hab == s.mainHab;
  s.queues.push_back(q);
  t_state.queue = q;
  return q->hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  Queue* q = t_state.queue;
  // Only the thread that made the queue can destroy it, because its windows' procedures have to
  // run on that thread.
  if (!q || q->hmq != hmq) {
    setError(PMERR_INVALID_HMQ);
    return FALSE;
  }
  t_state.queue = nullptr;
  destroyQueue(q);
  return TRUE;
}

HMQ WinQueueFromID(HAB, PID pid, TID tid) {
  if (pid != static_cast<PID>(getpid())) return 0;
  std::lock_guard<std::mutex> lk(st().mu);
  for (Queue* q : st().queues)
    if (q->tid == tid) return q->hmq;
  return 0;
}

// ---- Messages ---------------------------------------------------------------------------

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last) {
  Queue* q = t_state.queue;
  if (!q || hab != q->hab || !pqmsg) {
    setError(q ? PMERR_INVALID_HAB : PMERR_NO_MSG_QUEUE);
    // A program that loops until WM_QUIT ends also when it has no queue or passes the wrong anchor
    // block, instead of dispatching an old message forever.
    if (pqmsg) *pqmsg = QMSG{0, WM_QUIT, 0, 0, 0, {0, 0}, 0};
    return FALSE;
  }
  fetch(q, pqmsg, hwndFilter, first, last, true, true);
  // False only for WM_QUIT; the message itself has been filled in either way.
  return pqmsg->msg != WM_QUIT;
}

BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last, ULONG fl) {
  Queue* q = t_state.queue;
  if (!q || hab != q->hab || !pqmsg) {
    setError(q ? PMERR_INVALID_HAB : PMERR_NO_MSG_QUEUE);
    return FALSE;
  }
  // Does not wait for a message, yet it serves everything sent to the thread, so window procedures
  // can run inside a peek.
  return fetch(q, pqmsg, hwndFilter, first, last, (fl & PM_REMOVE) != 0, false);
}

BOOL WinWaitMsg(HAB hab, ULONG first, ULONG last) {
  QMSG m;
  Queue* q = t_state.queue;
  if (!q || hab != q->hab) return FALSE;
  // The message stays in its queue, and the copy in m is dropped; the program fetches it with a
  // later call.
  return fetch(q, &m, 0, first, last, false, true);
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
  // Messages without a window, such as those from WinPostQueueMsg, have no procedure to go to; the
  // program's own loop has to handle them.
  if (!pqmsg || pqmsg->hwnd == 0) return nullptr;
  return callProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

// Queues a message and returns without waiting for it to be handled. The handle decides the way:
// another process, the queue of the window's thread, or with handle 0 the caller's own queue.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = st();
  uint32_t slot = hwnd >> 24;
  if (hwnd > HWND_THREADCAPTURE && slot != 0) {
    bool foreign;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      foreign = slot != s.procSlot || s.procSlot == 0;
    }
    if (foreign) {
      // A window of another process of this user: one datagram, never waiting.
      if (!remoteParamsAllowed(msg, mp2)) {
        setError(PMERR_INVALID_PARAMETER);
        return FALSE;
      }
      if (postRemote(hwnd, msg, mp1, mp2)) return TRUE;
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
  }
  std::lock_guard<std::mutex> lk(s.mu);
  Queue* q;
  if (hwnd == 0) {
    q = t_state.queue;
  } else {
    Window* w = lookupLocked(hwnd);
    q = w ? w->q : nullptr;
  }
  if (!q) {
    setError(hwnd ? PMERR_INVALID_HWND : PMERR_NO_MSG_QUEUE);
    return FALSE;
  }
  postLocked(q, hwnd, msg, mp1, mp2);
  return TRUE;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::lock_guard<std::mutex> lk(st().mu);
  for (Queue* q : st().queues) {
    if (q->hmq == hmq) {
      // Posted with no window, so WinDispatchMsg will pass over it.
      postLocked(q, 0, msg, mp1, mp2);
      return TRUE;
    }
  }
  setError(PMERR_INVALID_HMQ);
  return FALSE;
}

// Returns only when the message has been handled. A window of the calling thread is called
// directly; another thread's gets the message in its sent list; another process is asked through
// askRemote, with a time limit that sends inside the process do not have.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = st();
  if (foreignWindow(hwnd)) {
    // Another process's window: only messages whose parameters are values can cross.
    if (!remoteMessageAllowed(msg) || !remoteParamsAllowed(msg, mp2)) {
      setError(PMERR_INVALID_PARAMETER);
      return nullptr;
    }
    MRESULT r;
    int status = askRemote(hwnd, false, msg, mp1, mp2, &r);
    if (status == 0) return r;
    setError(status == -2 ? PMERR_NO_REPLY : status == 2 ? PMERR_INVALID_PARAMETER
                                                         : PMERR_INVALID_HWND);
    return nullptr;
  }
  std::unique_lock<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return nullptr;
  }
  Queue* me = t_state.queue;
  // The lock has to go before the direct call, since the procedure will itself take it.
  Queue* target = w->q;
  if (target == me) {
    lk.unlock();
    return callProc(hwnd, msg, mp1, mp2);
  }
  // Lies on this stack while the other thread uses it, so no path below may return before done is
  // set.
  SentMsg sm{hwnd, msg, mp1, mp2};
  std::condition_variable cv;
  sm.sender = me;
  if (!me) sm.cv = &cv;
  target->sent.push_back(&sm);
  wakeLocked(target);
  if (!me) {
    // Without a queue nobody can send to this thread, so it has nothing to serve and can simply
    // sleep.
    cv.wait(lk, [&] { return sm.done; });
    return sm.result;
  }
  for (;;) {
    if (sm.done) return sm.result;
    // Serving while waiting keeps two threads that send to each other from blocking for good: each
    // runs the other's message and then finds its own answered.
    if (!me->sent.empty()) {
      SentMsg* other = me->sent.front();
      me->sent.pop_front();
      lk.unlock();
      serveSent(me, other);
      lk.lock();
      continue;
    }
    // Taken under the lock after done and the list were checked, so a reply that arrives after the
    // unlock changes the count and waitOn does not miss it.
    uint32_t seen = me->wakeSeq.load(std::memory_order_acquire);
    lk.unlock();
    waitOn(me, -1, seen);
    lk.lock();
  }
}

ULONG WinQueryCp(HMQ hmq) {
  std::lock_guard<std::mutex> lk(st().mu);
  for (Queue* q : st().queues)
    if (q->hmq == hmq) return 850;
  setError(PMERR_INVALID_HMQ);
  return 0;
}

BOOL WinInSendMsg(HAB) {
  Queue* q = t_state.queue;
  return q && q->sendDepth > 0;
}

ULONG WinQueryQueueStatus(HWND) {
  // Reports on the calling thread's queue, whatever window is passed. Due timers and pending
  // paints are not in these lists and do not show up.
  Queue* q = t_state.queue;
  if (!q) return 0;
  std::lock_guard<std::mutex> lk(st().mu);
  ULONG fl = 0;
  if (!q->posted.empty()) fl |= 0x0008;  // posted messages waiting
  if (!q->input.empty()) fl |= 0x0040;   // input waiting
  if (!q->sent.empty()) fl |= 0x0020;    // sent messages waiting
  return fl;
}

// ---- Timers -----------------------------------------------------------------------------

ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Queue* q = nullptr;
  if (hwnd) {
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return 0;
    }
    q = w->q;
  } else {
    q = t_state.queue;
    // Without a window the caller's id is replaced by a fresh one from 1 to 0xffff. When the low
    // 16 bits come round to 0, 1 is used instead, because 0 is the result for failure.
    idTimer = ++s.timerSeq & 0xffff;
    if (idTimer == 0) idTimer = 1;
  }
  if (!q || (hab != 0 && hab != q->hab && hwnd == 0)) {
    setError(PMERR_NO_MSG_QUEUE);
    return 0;
  }
  // At least 1 ms, so the due time moves forward with every tick.
  ULONG interval = std::max<ULONG>(dtTimeout, 1);
  auto due = Clock::now() + std::chrono::milliseconds(interval);
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == idTimer) {
      t.interval = interval;
      t.due = due;
      wakeLocked(q);
      return idTimer;
    }
  }
  q->timers.push_back(Timer{hwnd, idTimer, interval, due});
  // A thread already asleep worked out its timeout without this timer; waking it makes it do so
  // again.
  wakeLocked(q);
  return idTimer;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Queue* q = nullptr;
  if (hwnd) {
    Window* w = lookupLocked(hwnd);
    q = w ? w->q : nullptr;
  } else {
    q = t_state.queue;
  }
  if (!q) return FALSE;
  for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == idTimer) {
      // Timer messages are made at the moment of the fetch and not queued, so no tick of this
      // timer is left waiting afterwards.
      q->timers.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Classes ----------------------------------------------------------------------------

namespace vorn::wm {
Class* findClassLocked(const char* name) {
  State& s = st();
  // The built-in classes are entered on the first lookup, even one with a null name.
  // WinRegisterClass looks up before it inserts, so a program's own class cannot make the map
  // non-empty before they are there.
  if (s.classes.empty()) {
    auto add = [&](const char* n, PFNWP p, ULONG style, ULONG cb) {
      auto c = std::make_unique<Class>();
      c->name = n;
      c->proc = p;
      c->style = style;
      c->cbData = cb;
      s.classes[n] = std::move(c);
    };
    add("#1", frameProc, CS_FRAME | CS_CLIPCHILDREN | CS_CLIPSIBLINGS, 40);
    add("#4", menuProc, CS_CLIPSIBLINGS | CS_SAVEBITS, 8);
    add("#9", titleBarProc, CS_CLIPSIBLINGS, 8);
    ctl::addControlClassesLocked(s.classes);  // the standard controls (WinCtl*.cpp)
  }
  if (!name) return nullptr;
  auto it = s.classes.find(name);
  return it == s.classes.end() ? nullptr : it->second.get();
}
}  // namespace vorn::wm

BOOL WinRegisterClass(HAB, PCSZ name, PFNWP proc, ULONG style, ULONG cb) {
  if (!name || !*name || !proc) {
    setError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Class* c = findClassLocked(name);
  if (!c) {
    auto nc = std::make_unique<Class>();
    nc->name = name;
    c = nc.get();
    s.classes[name] = std::move(nc);
  }
  // An existing class is changed in place, so the pointers that windows hold to it stay valid.
  // Those windows keep the procedure and the window words they got when they were created.
  c->proc = proc;
  c->style = style;
  c->cbData = cb;
  return TRUE;
}

BOOL WinQueryClassInfo(HAB, PCSZ name, PCLASSINFO info) {
  std::lock_guard<std::mutex> lk(st().mu);
  Class* c = findClassLocked(name);
  if (!c || !info) {
    setError(PMERR_INVALID_CLASS);
    return FALSE;
  }
  info->flClassStyle = c->style;
  info->pfnWindowProc = c->proc;
  info->cbWindowData = c->cbData;
  return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w || !pch || cchMax <= 0) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  // One place is kept for the closing zero: a buffer of 2 for the name "#1" receives "#" and the
  // result is 1.
  LONG n = std::min<LONG>(static_cast<LONG>(w->cls->name.size()), cchMax - 1);
  memcpy(pch, w->cls->name.data(), n);
  pch[n] = 0;
  return n;
}

// ---- Windows ----------------------------------------------------------------------------

namespace vorn::wm {
namespace {

// Puts the handle in its place in the stacking order. It is removed first, so the same call also
// moves a window that is already listed. When the sibling to go behind is not in this list, the
// window goes on top.
void insertChildLocked(std::vector<HWND>& list, HWND hwnd, HWND behind) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
  if (behind == HWND_BOTTOM) {
    list.push_back(hwnd);
    return;
  }
  if (behind != HWND_TOP && behind != 0) {
    auto it = std::find(list.begin(), list.end(), behind);
    if (it != list.end()) {
      list.insert(it + 1, hwnd);
      return;
    }
  }
  list.insert(list.begin(), hwnd);
}

}  // namespace

POINTL screenOriginLocked(Window* w) {
  // Adds up positions from the window to its top-level window, that one's own position included,
  // which gives the lower left corner on the screen.
  POINTL p{0, 0};
  while (w) {
    p.x += w->x;
    p.y += w->y;
    if (w->parent == HWND_DESKTOP || w->parent == HWND_OBJECT) break;
    w = lookupLocked(w->parent);
  }
  return p;
}

// The window's rectangle in the coordinates of its top-level window, whose own position is left
// out. A window at (10,20) in a parent at (5,5), itself a child of the top-level window, starts at
// (15,25). Parents do not clip the result.
RECTL rectInTopLocked(Window* w) {
  RECTL r{0, 0, w->cx, w->cy};
  LONG ox = 0, oy = 0;
  for (Window* a = w; a && a->parent != HWND_DESKTOP; a = lookupLocked(a->parent)) {
    ox += a->x;
    oy += a->y;
  }
  r.xLeft += ox;
  r.xRight += ox;
  r.yBottom += oy;
  r.yTop += oy;
  return r;
}

// True only if every window up to the desktop is visible with updating enabled and the top one has
// a host window. A minimized parent hides its children, but the window asked about may itself be
// minimized. Below the object window nothing shows.
bool isShowingLocked(Window* w) {
  for (Window* a = w; a; a = lookupLocked(a->parent)) {
    if (!(a->style & WS_VISIBLE) || a->updateDisabled) return false;
    if (a != w && (a->style & WS_MINIMIZED)) return false;
    if (a->parent == HWND_DESKTOP) return a->host != nullptr;
    if (a->parent == HWND_OBJECT) return false;
  }
  return false;
}

void insertWindowLocked(Window* w, HWND behind) {
  std::vector<HWND>* list = childListLocked(w->parent);
  if (list) insertChildLocked(*list, w->hwnd, behind);
}

void removeWindowLocked(Window* w) {
  std::vector<HWND>* list = childListLocked(w->parent);
  if (list) list->erase(std::remove(list->begin(), list->end(), w->hwnd), list->end());
}

}  // namespace vorn::wm

// Creates a window for the calling thread, which then runs its procedure. The window is in the
// tree and has its handle before WM_CREATE; it is painted and shown only after WM_CREATE and
// WM_SIZE have returned.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams) {
  State& s = st();
  Queue* q = t_state.queue;
  if (!q) {
    setError(PMERR_NO_MSG_QUEUE);
    return 0;
  }
  HWND hwnd;
  PFNWP proc;
  bool visible;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    // The parent, and below it the owner, must be a window of this process: lookupLocked knows no
    // others.
    if (hwndParent != HWND_DESKTOP && hwndParent != HWND_OBJECT && !lookupLocked(hwndParent)) {
      setError(PMERR_INVALID_HWND);
      return 0;
    }
    if (hwndOwner && hwndOwner != HWND_DESKTOP && hwndOwner != HWND_OBJECT &&
        !lookupLocked(hwndOwner)) {
      setError(PMERR_INVALID_HWND);
      return 0;
    }
    Class* c = findClassLocked(pszClass);
    if (!c || !c->proc) {
      setError(PMERR_INVALID_CLASS);
      return 0;
    }
    auto* w = new Window;
    w->cls = c;
    w->proc = c->proc;
    w->style = flStyle | (c->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP |
                                      CS_SAVEBITS | CS_SYNCPAINT));
    w->id = static_cast<USHORT>(id);
    w->text = pszName ? pszName : "";
    w->parent = hwndParent;
    w->owner = (hwndOwner == HWND_DESKTOP || hwndOwner == HWND_OBJECT) ? 0 : hwndOwner;
    w->x = x;
    w->y = y;
    w->cx = std::max<LONG>(cx, 0);
    w->cy = std::max<LONG>(cy, 0);
    // A class that asks for any window words gets at least 8 bytes, so one that asked for 4 still
    // has room for a 64-bit pointer at index 0.
    w->words.assign(c->cbData ? std::max<ULONG>(c->cbData, 8) : 0, 0);
    w->q = q;
    hwnd = allocHandleLocked(w);
    if (!hwnd) {
      delete w;
      setError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
    }
    w->hwnd = hwnd;
    insertWindowLocked(w, hwndInsertBehind ? hwndInsertBehind : HWND_TOP);
    if (hwndParent == HWND_DESKTOP && s.host) {
      // Menus and a combo box's drop-down list (a list box on the desktop) are popups.
      bool popup = std::string(c->name) == "#4" || std::string(c->name) == "#7";
      // The host window is at least 1 by 1 even when the window itself has no size.
      w->host = s.host->createWindow(hwnd, x, y, std::max<LONG>(w->cx, 1), std::max<LONG>(w->cy, 1),
                                     popup);
      if (w->host && !w->text.empty()) s.host->setTitle(w->host, w->text.c_str());
    }
    proc = w->proc;
    visible = (flStyle & WS_VISIBLE) != 0;
  }
  CREATESTRUCT cs{pPresParams, pCtlData,  id, hwndInsertBehind, hwndOwner, cy,       cx,
                  y,           x,         flStyle, pszName,     pszClass,  hwndParent};
  // Called without the lock. A result other than zero means that the window refuses to be created,
  // and it is destroyed again.
  MRESULT r = proc(hwnd, WM_CREATE, MPFROMP(pCtlData), MPFROMP(&cs));
  if (LONGFROMMR(r)) {
    WinDestroyWindow(hwnd);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* w = lookupLocked(hwnd);
    // The procedure may have destroyed the window during WM_CREATE, so it is looked up again
    // instead of being reused from above.
    if (!w) return 0;
    w->created = true;
  }
  if (cx > 0 || cy > 0) WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
  if (visible) {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* w = lookupLocked(hwnd);
    if (w) {
      Region r;
      r.add(RECTL{0, 0, w->cx, w->cy});
      invalidateLocked(w, r, true);
      if (w->host) s.host->showWindow(w->host, true, false);
    }
  }
  return hwnd;
}

// Destroys the window with all it owns and contains. The order is owned windows, WM_DESTROY to the
// window, its children, then the window itself, so its procedure can still reach its children.
// Since procedures run in between, the window is looked up again after each such step.
BOOL WinDestroyWindow(HWND hwnd) {
  State& s = st();
  std::vector<HWND> owned, children;
  PFNWP proc;
  bool menus = false;
  bool wasActive = false;
  {
    std::unique_lock<std::mutex> lk(s.mu);
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    // Already under way further up the stack, for instance when the procedure destroys its own
    // window in WM_DESTROY; the outer call finishes the work.
    if (w->destroying) return TRUE;
    if (w->q != t_state.queue) {
      // Only the owning thread runs the window's procedure: let it do the destruction.
      lk.unlock();
      // The send waits until the owning thread has done it; callProc turns the message there into
      // this same function.
      return LONGFROMMR(WinSendMsg(hwnd, WM_VORN_DESTROY, 0, 0)) ? TRUE : FALSE;
    }
    w->destroying = true;
    for (size_t i = 1; i < s.slots.size(); ++i) {
      Window* o = s.slots[i].w;
      // An owned window that also lies below this one is left to the pass over the children.
      if (o && o->owner == hwnd && !o->destroying && !isDescendantLocked(o->hwnd, hwnd))
        owned.push_back(o->hwnd);
    }
    // Its area in the parent is exposed.
    if ((w->style & WS_VISIBLE) && w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT) {
      Window* p = lookupLocked(w->parent);
      if (p) {
        Region r;
        r.add(RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy});
        // Cleared before the parent is invalidated, so the window no longer counts as showing when
        // its area is handed back.
        w->style &= ~WS_VISIBLE;
        invalidateLocked(p, r, true);
      }
    }
    // Focus and capture are also dropped when a window below this one has them, before any
    // procedure hears of the destruction.
    if (s.focus == hwnd || isDescendantLocked(s.focus, hwnd)) s.focus = 0;
    if (s.capture == hwnd || isDescendantLocked(s.capture, hwnd)) s.capture = 0;
    if (s.active == hwnd) {
      s.active = 0;
      wasActive = true;
    }
    proc = w->proc;
    menus = s.menusOpen;
  }
  if (menus) dismissMenus(0);
  for (HWND o : owned) WinDestroyWindow(o);
  if (proc) proc(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lk(s.mu);
    Window* w = lookupLocked(hwnd);
    // A copy, because each child destroyed removes itself from the original list.
    if (w) children = w->children;
  }
  for (HWND c : children) WinDestroyWindow(c);
  std::unique_lock<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) return TRUE;
  removeWindowLocked(w);
  Queue* q = w->q;
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [&](const Timer& t) { return t.hwnd == hwnd; }),
                  q->timers.end());
  // A paint still open for this window keeps its entry but no longer refers to the window.
  for (auto it = s.paints.begin(); it != s.paints.end(); ++it) {
    if (it->second.hwnd == hwnd) it->second.hwnd = 0;
  }
  if (w->dc) {
    // The DC stays the program's to close; it draws nothing from now on.
    s.openDCs--;
    RECTL none{0, 0, 0, 0};
    vornGpiUpdateSurfaceDC(w->dc, nullptr, &none, nullptr, 0);
  }
  if (w->host) s.host->destroyWindow(w->host);
  // The handle is made invalid before the memory is freed, both under the lock, so no lookup can
  // return the deleted window.
  freeHandleLocked(hwnd);
  delete w;
  refreshDCsLocked();
  lk.unlock();
  // Left until the lock is released and the window is gone from the tree, so it cannot be chosen
  // again.
  if (wasActive) activateNext(hwnd);
  return TRUE;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w || !pfnwp) {
    setError(PMERR_INVALID_HWND);
    return nullptr;
  }
  // The old procedure is returned so that the new one can pass on the messages it does not handle.
  PFNWP old = w->proc;
  w->proc = pfnwp;
  return old;
}

BOOL WinIsWindow(HAB, HWND hwnd) {
  if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return TRUE;
  if (foreignWindow(hwnd)) {
    // Only the owning process knows whether the handle still names one of its windows.
    MRESULT r;
    return askRemote(hwnd, true, 0, nullptr, nullptr, &r) == 0 ? TRUE : FALSE;
  }
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  // A window being destroyed no longer counts, although its handle still works for its own
  // procedure.
  return w && !w->destroying ? TRUE : FALSE;
}

HAB WinQueryAnchorBlock(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  // The desktop and object windows belong to no queue; the main thread's anchor block stands in
  // for them.
  if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return st().mainHab;
  Window* w = lookupLocked(hwnd);
  return w ? w->q->hab : 0;
}

BOOL WinQueryWindowProcess(HWND hwnd, PPID ppid, PTID ptid) {
  uint32_t slot = hwnd >> 24;
  bool own;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    own = slot == st().procSlot || slot == 0;
  }
  if (!own) {
    // Another process's window: its process from the slot table; its thread is not known.
    int32_t pid = slotProcess(slot);
    if (pid <= 0) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (ppid) *ppid = static_cast<PID>(pid);
    if (ptid) *ptid = 0;
    return TRUE;
  }
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (ppid) *ppid = static_cast<PID>(getpid());
  if (ptid) *ptid = w->q->tid;
  return TRUE;
}

HWND WinQueryDesktopWindow(HAB, HDC) { return HWND_DESKTOP; }
HWND WinQueryObjectWindow(HWND) { return HWND_OBJECT; }

// ---- The window tree --------------------------------------------------------------------

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  std::lock_guard<std::mutex> lk(st().mu);
  if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) {
    std::vector<HWND>* list = childListLocked(hwnd);
    if (cmd == QW_TOP) return list->empty() ? 0 : list->front();
    if (cmd == QW_BOTTOM) return list->empty() ? 0 : list->back();
    return 0;
  }
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  std::vector<HWND>* siblings = childListLocked(w->parent);
  auto pos = siblings ? std::find(siblings->begin(), siblings->end(), hwnd) : siblings->end();
  switch (cmd) {
    case QW_NEXT:
    case QW_NEXTTOP:
      if (siblings && pos != siblings->end() && pos + 1 != siblings->end()) return *(pos + 1);
      return 0;
    case QW_PREV:
    case QW_PREVTOP:
      if (siblings && pos != siblings->end() && pos != siblings->begin()) return *(pos - 1);
      return 0;
    case QW_TOP:
      return w->children.empty() ? 0 : w->children.front();
    case QW_BOTTOM:
      return w->children.empty() ? 0 : w->children.back();
    case QW_OWNER:
      return w->owner;
    case QW_PARENT:
      return w->parent;
    case QW_FRAMEOWNER: {
      // Starts at the owner, not at the window itself, and climbs that owner's parents to the
      // first frame.
      Window* o = lookupLocked(w->owner);
      while (o && !(o->cls->style & CS_FRAME)) o = lookupLocked(o->parent);
      return o ? o->hwnd : 0;
    }
    default:
      setError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  std::lock_guard<std::mutex> lk(st().mu);
  std::vector<HWND>* list = childListLocked(hwndParent);
  if (!list) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  // Looks only at direct children, topmost first, so among equal ids the topmost window wins.
  for (HWND h : *list) {
    Window* c = lookupLocked(h);
    if (c && c->id == id) return h;
  }
  return 0;
}

BOOL WinIsChild(HWND hwnd, HWND hwndParent) {
  std::lock_guard<std::mutex> lk(st().mu);
  if (!lookupLocked(hwnd)) return FALSE;
  // A window counts as its own child here, unlike in isDescendantLocked.
  return hwnd == hwndParent || isDescendantLocked(hwnd, hwndParent);
}

BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  // Neither the window itself nor one below it can become its parent, as the chain of parents
  // would then run in a circle and the loops that climb it would not end.
  if (!w || !childListLocked(hwndNewParent) || hwndNewParent == hwnd ||
      isDescendantLocked(hwndNewParent, hwnd)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (w->parent == hwndNewParent) return TRUE;
  Window* oldParent = lookupLocked(w->parent);
  // The area in the old parent is exposed while x and y still refer to that parent.
  if (oldParent && (w->style & WS_VISIBLE) && fRedraw) {
    Region r;
    r.add(RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy});
    invalidateLocked(oldParent, r, true);
  }
  // Must come before the parent changes, because the list to remove it from is found through
  // w->parent.
  removeWindowLocked(w);
  // Only children of the desktop have a host window, so it is given up on leaving the desktop and
  // made on arriving there.
  if (w->host && hwndNewParent != HWND_DESKTOP) {
    s.host->destroyWindow(w->host);
    w->host = nullptr;
  }
  w->parent = hwndNewParent;
  insertWindowLocked(w, HWND_TOP);
  if (hwndNewParent == HWND_DESKTOP && !w->host && s.host) {
    POINTL o{w->x, w->y};
    w->host = s.host->createWindow(hwnd, o.x, o.y, std::max<LONG>(w->cx, 1),
                                   std::max<LONG>(w->cy, 1),
                                   std::string(w->cls->name) == "#4" || std::string(w->cls->name) == "#7");
    if (w->style & WS_VISIBLE) s.host->showWindow(w->host, true, false);
  }
  Region all;
  all.add(RECTL{0, 0, w->cx, w->cy});
  if (fRedraw) invalidateLocked(w, all, true);
  refreshDCsLocked();
  return TRUE;
}

BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  w->owner = (hwndNewOwner == HWND_DESKTOP || hwndNewOwner == HWND_OBJECT) ? 0 : hwndNewOwner;
  return TRUE;
}

HENUM WinBeginEnumWindows(HWND hwnd) {
  State& s = st();
  // The desktop's children include the top-level windows of the user's other processes.
  std::vector<HWND> others;
  if (hwnd == HWND_DESKTOP) others = remoteTopLevels();
  std::lock_guard<std::mutex> lk(s.mu);
  std::vector<HWND>* list = childListLocked(hwnd);
  if (!list) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  HENUM h = s.nextEnum++;
  // A snapshot: windows created, destroyed or restacked later do not disturb the enumeration.
  s.enums[h] = *list;
  s.enums[h].insert(s.enums[h].end(), others.begin(), others.end());
  return h;
}

HWND WinGetNextWindow(HENUM henum) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.enums.find(henum);
  if (it == s.enums.end()) return 0;
  auto& list = it->second;
  while (!list.empty()) {
    HWND h = list.front();
    // Each handle is given out once, and windows of this process that have gone since the snapshot
    // are passed over. The empty list stays until WinEndEnumWindows removes it.
    list.erase(list.begin());
    if (lookupLocked(h) || (h >> 24) != s.procSlot) return h;  // another process's: listed
  }
  return 0;
}

BOOL WinEndEnumWindows(HENUM henum) {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().enums.erase(henum) ? TRUE : FALSE;
}

// ---- Window words -----------------------------------------------------------------------

namespace {

template <typename T>
bool readWord(Window* w, LONG index, T* out) {
  // The index counts bytes, and the whole value must fit: with 8 bytes of words a 4-byte value may
  // start at 4 but not at 5. A negative index fails here, so callers handle their special index
  // values first.
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > w->words.size()) return false;
  // Copied bytewise because the index need not be aligned for the type.
  memcpy(out, w->words.data() + index, sizeof(T));
  return true;
}

template <typename T>
bool writeWord(Window* w, LONG index, T v) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > w->words.size()) return false;
  memcpy(w->words.data() + index, &v, sizeof(T));
  return true;
}

}  // namespace

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  if (index == QWL_STYLE) return w->style;
  if (index == QWL_HMQ) return w->q->hmq;
  ULONG v = 0;
  // A failed read also returns 0, so only the recorded error tells it from a stored zero.
  if (!readWord(w, index, &v)) setError(PMERR_PARAMETER_OUT_OF_RANGE);
  return v;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWL_STYLE) {
    // Only the stored bits change: nothing is shown, hidden or repainted by this.
    w->style = ul;
    return TRUE;
  }
  if (!writeWord(w, index, ul)) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  return TRUE;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  switch (index) {
    case QWS_ID: return w->id;
    case QWS_FLAGS: return w->frameFlags;
    case QWS_XRESTORE: return static_cast<USHORT>(w->restore.x);
    case QWS_YRESTORE: return static_cast<USHORT>(w->restore.y);
    case QWS_CXRESTORE: return static_cast<USHORT>(w->restore.cx);
    case QWS_CYRESTORE: return static_cast<USHORT>(w->restore.cy);
    default: break;
  }
  USHORT v = 0;
  if (!readWord(w, index, &v)) setError(PMERR_PARAMETER_OUT_OF_RANGE);
  return v;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  switch (index) {
    case QWS_ID: w->id = us; return TRUE;
    case QWS_FLAGS: w->frameFlags = us; return TRUE;
    // The word is taken as signed, so a position left of the origin survives: 0xFFF6 becomes -10.
    case QWS_XRESTORE: w->restore.x = static_cast<SHORT>(us); return TRUE;
    case QWS_YRESTORE: w->restore.y = static_cast<SHORT>(us); return TRUE;
    case QWS_CXRESTORE: w->restore.cx = static_cast<SHORT>(us); return TRUE;
    case QWS_CYRESTORE: w->restore.cy = static_cast<SHORT>(us); return TRUE;
    default: break;
  }
  if (!writeWord(w, index, us)) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  return TRUE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return nullptr;
  }
  if (index == QWP_PFNWP) return reinterpret_cast<PVOID>(w->proc);
  PVOID v = nullptr;
  if (!readWord(w, index, &v)) setError(PMERR_PARAMETER_OUT_OF_RANGE);
  return v;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWP_PFNWP) {
    if (!p) return FALSE;
    w->proc = reinterpret_cast<PFNWP>(p);
    return TRUE;
  }
  if (!writeWord(w, index, p)) {
    setError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  return TRUE;
}

BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
  ULONG v = WinQueryWindowULong(hwnd, index);
  // Only bits in the mask change. From 0xF0, data 0x35 with mask 0x0F gives 0xF5; the 3 lies
  // outside the mask and is ignored.
  return WinSetWindowULong(hwnd, index, (v & ~flMask) | (flData & flMask));
}

// ---- Window text ------------------------------------------------------------------------

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  // Text that does not fit is cut, with one place kept for the closing zero; the result counts the
  // characters without it.
  LONG n = std::min<LONG>(static_cast<LONG>(w->text.size()), cchBufferMax - 1);
  memcpy(pchBuffer, w->text.data(), n);
  pchBuffer[n] = 0;
  return n;
}

LONG WinQueryWindowTextLength(HWND hwnd) {
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  return static_cast<LONG>(w->text.size());
}

namespace {
BOOL setWindowTextOnly(HWND hwnd, PCSZ pszText, bool* control);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  bool control = false;
  // The text is stored under the lock inside this call, and the message that tells the control is
  // sent after it, when its procedure is free to take the lock.
  BOOL ok = setWindowTextOnly(hwnd, pszText, &control);
  // Controls that keep their text in a form of their own take it from here.
  if (ok && control) WinSendMsg(hwnd, ctl::WM_VORN_TEXTCHANGED, 0, 0);
  return ok;
}

namespace {
BOOL setWindowTextOnly(HWND hwnd, PCSZ pszText, bool* control) {
  State& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  *control = !w->frame && w->cls && w->cls->name.size() > 1 && w->cls->name[0] == '#';
  w->text = pszText ? pszText : "";
  if (w->host && s.host) s.host->setTitle(w->host, w->text.c_str());
  Region all;
  all.add(RECTL{0, 0, w->cx, w->cy});
  // A frame passes its text on to its title bar, which has a copy of its own, and only the title
  // bar is repainted; any other window is repainted whole.
  if (w->frame) {
    // A frame's title lives in its title bar.
    for (HWND c : w->children) {
      Window* t = lookupLocked(c);
      if (t && t->id == FID_TITLEBAR) {
        t->text = w->text;
        Region tr;
        tr.add(RECTL{0, 0, t->cx, t->cy});
        invalidateLocked(t, tr, false);
      }
    }
  } else {
    invalidateLocked(w, all, false);
  }
  return TRUE;
}
}  // namespace

// ---- Presentation parameters ------------------------------------------------------------

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  // A null pointer is accepted only with length 0, and a value may be at most 65536 bytes long.
  if ((cbParam && !pbParam) || cbParam > 0x10000) {
    setError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    auto* b = static_cast<const unsigned char*>(pbParam);
    // The bytes are copied and replace an earlier value of the same id, so the caller keeps its
    // buffer.
    w->presParams[id].assign(b, b + cbParam);
  }
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), 0);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                        ULONG fs) {
  // Cleared first, so that 0 here together with the result 0 means that nothing was found.
  if (pulId) *pulId = 0;
  if (!pbBuf || cbBuf == 0) return 0;
  std::lock_guard<std::mutex> lk(st().mu);
  Window* w = lookupLocked(hwnd);
  if (!w) {
    setError(PMERR_INVALID_HWND);
    return 0;
  }
  // The window's own first, then (inheriting) its owner's and its parents'.
  for (int depth = 0; w && depth < 64; ++depth) {
    // The nearest window wins over the order of the ids: id2 on the window itself is taken before
    // id1 on its owner.
    for (ULONG id : {id1, id2}) {
      if (!id) continue;
      auto it = w->presParams.find(id);
      if (it == w->presParams.end()) continue;
      // A value larger than the buffer is cut, and the result is the number of bytes copied, not
      // the full length.
      ULONG n = std::min<ULONG>(cbBuf, static_cast<ULONG>(it->second.size()));
      memcpy(pbBuf, it->second.data(), n);
      if (pulId) *pulId = id;
      return n;
    }
    if (fs & QPF_NOINHERIT) break;
    Window* owner = lookupLocked(w->owner);
    // The owner comes before the parent; the parent is used only when there is no living owner.
    w = owner && owner != w ? owner : lookupLocked(w->parent);
  }
  return 0;
}

BOOL WinRemovePresParam(HWND hwnd, ULONG id) {
  bool had;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    Window* w = lookupLocked(hwnd);
    if (!w) {
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
    had = w->presParams.erase(id) > 0;
  }
  // The window is told only when there was something to remove, and after the lock is released.
  if (had) WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), 0);
  return had ? TRUE : FALSE;
}
