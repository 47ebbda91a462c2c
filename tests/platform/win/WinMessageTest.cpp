// Message queues: creation order of messages, posted and sent messages, filters, WM_QUIT,
// sends across threads (while the target pumps, both ways at once, to a dying window).

#include "WinTestUtil.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace wintest;

namespace {

// The tests work through the fixture's hab and hmq, which belong to the thread running the test. A
// queue belongs to one thread, so a helper thread that creates windows first makes its own anchor
// block and queue. Helper threads are joined before the test returns, because most of them use its
// locals by reference.
class Message : public WinTest {};

TEST_F(Message, CreateComesFirstThenSentAndPostedInTheirOrder) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 7, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(WinPostMsg(h, WM_USER + 1, MPFROMLONG(1), 0));
  EXPECT_TRUE(WinPostMsg(h, WM_USER + 2, MPFROMLONG(2), 0));
  WinSendMsg(h, WM_USER + 3, MPFROMLONG(3), 0);  // sent: handled at once, before the posts
  pump(hab);
  std::vector<ULONG> msgs = recordedMsgs(h);
  // WM_CREATE plus the three user messages make at least four. Other messages may be recorded too,
  // so the loop below picks out the user range before the order is compared.
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ(msgs[0], static_cast<ULONG>(WM_CREATE));
  std::vector<ULONG> user;
  for (ULONG m : msgs)
    if (m > WM_USER) user.push_back(m);
  EXPECT_EQ(user, (std::vector<ULONG>{WM_USER + 3, WM_USER + 1, WM_USER + 2}));
  EXPECT_TRUE(WinDestroyWindow(h));
  // The records are looked up by handle value, so they can still be read after the window is gone.
  EXPECT_EQ(recordedMsgs(h).back(), static_cast<ULONG>(WM_DESTROY));
}

TEST_F(Message, CreateRefusedByTheProcedureGivesNoWindow) {
  // Returning TRUE from WM_CREATE refuses the window, and WinCreateWindow then gives 0. The lambda
  // captures nothing, so it converts to the plain function pointer that the registration takes.
  auto refuse = [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
    if (msg == WM_CREATE) return MRFROMLONG(TRUE);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  };
  ASSERT_TRUE(WinRegisterClass(hab, "Refuse", refuse, 0, 0));
  EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "Refuse", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                            nullptr),
            0u);
  EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                            nullptr),
            0u);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_CLASS));
}

TEST_F(Message, PeekFiltersAndNoRemove) {
  HWND a = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND b = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr);
  // The queue now holds, oldest first, a:+1, b:+2, a:+5. Each peek below depends on what the
  // earlier ones left there.
  WinPostMsg(a, WM_USER + 1, 0, 0);
  WinPostMsg(b, WM_USER + 2, 0, 0);
  WinPostMsg(a, WM_USER + 5, 0, 0);
  QMSG q;
  // A window filter skips the other window's message.
  ASSERT_TRUE(WinPeekMsg(hab, &q, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 2));
  // A range filter skips messages outside it; NOREMOVE leaves it there.
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER + 4, WM_USER + 6, PM_NOREMOVE));
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 5));
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER + 4, WM_USER + 6, PM_REMOVE));
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 5));
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, WM_USER + 4, WM_USER + 6, PM_REMOVE));
  // First > last means everything outside (last, first).
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER + 2, WM_USER + 1, PM_REMOVE));
  // With first +2 and last +1 nothing lies strictly between the two, so both remaining messages
  // pass and the older one, +1, is taken.
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 1));
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 2));
  EXPECT_EQ(q.hwnd, b);
  // The three posts are used up: +5 and +1 by the removing peeks, +2 by WinGetMsg.
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
}

TEST_F(Message, QuitEndsGetMsgAndWmCloseDefaultPostsQuit) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  WinPostMsg(h, WM_USER, 0, 0);
  WinPostMsg(h, WM_CLOSE, 0, 0);
  QMSG q;
  int loops = 0;
  // WinGetMsg returns FALSE on WM_QUIT but still fills q, which is why q.msg can be checked after
  // the loop. Dispatching WM_CLOSE is what puts WM_QUIT in the queue, so without the dispatch the
  // loop would wait for ever.
  while (WinGetMsg(hab, &q, 0, 0, 0)) {
    WinDispatchMsg(hab, &q);
    ASSERT_LT(++loops, 10);
  }
  EXPECT_EQ(q.msg, static_cast<ULONG>(WM_QUIT));
  EXPECT_EQ(recorded(h, WM_CLOSE).size(), 1u);
}

TEST_F(Message, BadHandlesAreRefused) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_TRUE(WinDestroyWindow(h));
  EXPECT_FALSE(WinIsWindow(hab, h));
  EXPECT_FALSE(WinPostMsg(h, WM_USER, 0, 0));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
  EXPECT_EQ(WinSendMsg(h, WM_USER, 0, 0), nullptr);
  EXPECT_FALSE(WinDestroyWindow(h));
  // A new window in the freed slot gets another handle.
  HWND h2 = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  // A stale handle must not start to name the new window, so h stays invalid even after its slot
  // is used again.
  EXPECT_NE(h2, h);
  EXPECT_FALSE(WinIsWindow(hab, h));
  EXPECT_FALSE(WinIsWindow(hab, 0x12345678));
  EXPECT_TRUE(WinIsWindow(hab, HWND_DESKTOP));
}

// ---- Across threads ---------------------------------------------------------------------

std::atomic<HWND> g_peer{0};

// WM_USER + 10 answers with twice its argument. WM_USER + 11 asks g_peer for that double and adds
// one, so 7 gives 7 * 2 + 1 = 15. g_peer has to be set before + 11 is sent.
MRESULT answerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER + 10) return MRFROMLONG(LONGFROMMP(mp1) * 2);
  if (msg == WM_USER + 11) {
    // Sends back to the other thread while that one is waiting for this reply.
    return MRFROMLONG(LONGFROMMR(WinSendMsg(g_peer.load(), WM_USER + 10, mp1, 0)) + 1);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Message, SendFromAnotherThreadIsServedWhileTheOwnerPumps) {
  ASSERT_TRUE(WinRegisterClass(hab, "Answer", answerProc, 0, 8));
  HWND h = WinCreateWindow(HWND_OBJECT, "Answer", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  std::atomic<ULONG> got{0};
  std::atomic<bool> done{false};
  std::thread b([&] {
    HAB hb = WinInitialize(0);
    HMQ qb = WinCreateMsgQueue(hb, 0);
    got = LONGFROMMR(WinSendMsg(h, WM_USER + 10, MPFROMLONG(21), 0));
    // A thread without a queue can send too.
    WinDestroyMsgQueue(qb);
    got = got + LONGFROMMR(WinSendMsg(h, WM_USER + 10, MPFROMLONG(1), 0));
    WinTerminate(hb);
    done = true;
    // Posted after the last send, this wakes the owner if it is already waiting in WinGetMsg; done
    // alone could not end that wait.
    WinPostMsg(h, WM_USER + 20, 0, 0);
  });
  QMSG q;
  // The loop ends on WM_USER + 20, or when done is set and the queue is empty. Until then this
  // thread must stay in the queue calls, since the sends from b are answered there.
  while (!done || WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE)) {
    if (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    if (q.msg == WM_USER + 20) break;
  }
  b.join();
  // 21 * 2 from the send with a queue plus 1 * 2 from the one without gives 44.
  EXPECT_EQ(got.load(), 44u);
}

TEST_F(Message, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  ASSERT_TRUE(WinRegisterClass(hab, "Answer", answerProc, 0, 8));
  HWND a = WinCreateWindow(HWND_OBJECT, "Answer", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  // Set before b starts, so answerProc finds a valid peer whenever WM_USER + 11 arrives.
  g_peer = a;
  std::atomic<HWND> bw{0};
  std::atomic<bool> stop{false};
  std::thread b([&] {
    HAB hb = WinInitialize(0);
    HMQ qb = WinCreateMsgQueue(hb, 0);
    bw = WinCreateWindow(HWND_OBJECT, "Answer", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr,
                         nullptr);
    // B sends to A at the same time as A sends to B.
    ULONG r = LONGFROMMR(WinSendMsg(a, WM_USER + 10, MPFROMLONG(5), 0));
    // A does not pump while it waits for bw, so this reply comes once A is inside its own
    // WinSendMsg, which serves incoming sends while it waits.
    EXPECT_EQ(r, 10u);
    QMSG q;
    // B stays at its queue until A has its answer. The peek also serves sends from A, even when it
    // finds no posted message to return.
    while (!stop) {
      if (WinPeekMsg(hb, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hb, &q);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WinDestroyMsgQueue(qb);
    WinTerminate(hb);
  });
  while (!bw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A asks B, and B's procedure sends back to A before it answers.
  ULONG r = LONGFROMMR(WinSendMsg(bw, WM_USER + 11, MPFROMLONG(7), 0));
  EXPECT_EQ(r, 15u);
  // Only set after A's send has returned; earlier, B could leave its loop and destroy its queue
  // with the request unanswered.
  stop = true;
  b.join();
}

TEST_F(Message, PostFromManyThreadsNeverBlocksAndKeepsEachThreadsOrder) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([=] {
      // The thread number is in the message and the counter in mp1, so each sender's sequence can
      // be checked by itself. Nothing is pumped before the joins, so the queue has to take all 4 *
      // 2000 = 8000 posts without making a sender wait.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(WinPostMsg(h, WM_USER + t, MPFROMLONG(i), 0));
    });
  for (auto& t : ts) t.join();
  pump(hab);
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const Rec& r : recorded(h)) {
    if (r.msg < WM_USER || r.msg >= WM_USER + kThreads) continue;
    int t = static_cast<int>(r.msg - WM_USER);
    // next[t] is the counter expected from thread t. A lost, repeated or overtaken message breaks
    // the match; the order between different threads is left open.
    EXPECT_EQ(static_cast<int>(LONGFROMMP(r.mp1)), next[t]);
    next[t]++;
    total++;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST_F(Message, DestroyFromAnotherThreadRunsOnTheOwnersThread) {
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  std::atomic<BOOL> ok{FALSE};
  std::atomic<bool> done{false};
  std::thread b([&] {
    ok = WinDestroyWindow(h);
    done = true;
  });
  QMSG q;
  // The destroy is carried out by this thread, so it has to keep serving its queue until b's call
  // returns. Joining b first would leave both threads waiting for each other.
  while (!done) {
    if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  b.join();
  EXPECT_TRUE(ok.load());
  EXPECT_FALSE(WinIsWindow(hab, h));
  EXPECT_EQ(recorded(h, WM_DESTROY).size(), 1u);
}

TEST_F(Message, SendToAQueueThatGoesAwayReturnsZero) {
  std::atomic<HWND> bw{0};
  std::atomic<bool> go{false};
  std::thread b([&] {
    HAB hb = WinInitialize(0);
    HMQ qb = WinCreateMsgQueue(hb, 0);
    bw = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr);
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the main thread time to get into WinSendMsg, so that the queue normally goes away with
    // the send still waiting. If the send comes later it meets a dead handle, and the result is
    // null as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WinDestroyMsgQueue(qb);  // never pumped: the pending send must be released
    WinTerminate(hb);
  });
  while (!bw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go = true;
  EXPECT_EQ(WinSendMsg(bw, WM_USER, 0, 0), nullptr);
  b.join();
  // Destroying the queue took its window along, although b never called WinDestroyWindow.
  EXPECT_FALSE(WinIsWindow(hab, bw));
}

TEST_F(Message, QueueRulesPerThread) {
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u);  // one per thread
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_MSG_QUEUE_ALREADY_EXISTS));
  std::thread b([] {
    // Without a queue a thread cannot create windows.
    EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                              nullptr),
              0u);
    QMSG q;
    // Peeking without a queue returns FALSE at once instead of waiting.
    EXPECT_FALSE(WinPeekMsg(0, &q, 0, 0, 0, PM_REMOVE));
  });
  b.join();
  TID tid = 0;
  PID pid = 0;
  HWND h = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  EXPECT_TRUE(WinQueryWindowProcess(h, &pid, &tid));
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  // The ids reported for the window lead back to this thread's own queue.
  EXPECT_EQ(WinQueueFromID(hab, pid, tid), hmq);
  EXPECT_EQ(WinQueryCp(hmq), 850u);
  EXPECT_EQ(WinQueryCp(hmq + 1000), 0u);
  EXPECT_EQ(WinQueryAnchorBlock(h), hab);
}

}  // namespace
