// The active object: its own thread serves posted messages in order, a poster with a
// completion event wakes after its message ran, repeats are cancelled, a post from the
// object's own thread runs inline, stopping drains the queue and closes it.

#include "base/MBaseObject.h"

#include "base/MMessage.h"
#include "base/MThread.h"
#include "model/MRequestArgs.h"

#include "pm/dos.h"
#include "pm/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kGate = 2000;     // blocks the object's thread until the test opens the gate
constexpr int kNested = 2001;   // posts kInner from inside its own dispatch
constexpr int kInner = 2002;

struct Record {
  int code;
  int intArg;
  int thread;
  bool operator==(const Record& o) const { return code == o.code && intArg == o.intArg; }
};

class TestObject : public MBaseObject {
 public:
  void nts_dispatchMessage(MMessage* m) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back({m->code, m->intArg, getMyThreadNum()});
    }
    if (m->code == kGate) {
      std::unique_lock<std::mutex> lock(mutex_);
      inGate_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return gateOpen_; });
    } else if (m->code == kNested) {
      nestedResult_ = postMessage(new MMessage(m->intArg, kInner), nullptr);
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back({-kNested, m->intArg, getMyThreadNum()});  // end of the outer one
    }
    MBaseObject::nts_dispatchMessage(m);
  }
  void idle() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++idles_;
  }

  // Posts the gate message without waiting and returns once the thread sits in it.
  void closeGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gateOpen_ = false;
      inGate_ = false;
    }
    postMessage(new MMessage(0, kGate), nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return inGate_; });
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  std::vector<Record> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  int idles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idles_;
  }
  int nestedResult_ = -1;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  bool inGate_ = false;
  std::vector<Record> records_;
  int idles_ = 0;
};

// A completion event owned by the test.
struct Event {
  Event() { DosCreateEventSem(nullptr, &cond.hev, 0, FALSE); }
  ~Event() { DosCloseEventSem(cond.hev); }
  MCondition cond;
};

TEST(MBaseObject, WaitingPostRunsOnTheObjectsThreadBeforeReturning) {
  TestObject obj;
  obj.setUp(nullptr);
  int objThread = obj.getThreadNum();
  EXPECT_GT(objThread, 0);
  EXPECT_NE(objThread, getMyThreadNum());
  for (int i = 0; i < 20; ++i) {
    Event done;
    ASSERT_EQ(obj.postMessage(new MMessage(i, 1000, &done.cond), nullptr), 1);
    std::vector<Record> r = obj.records();
    ASSERT_EQ(r.size(), size_t(i + 1)) << "the post returned before its message ran";
    EXPECT_EQ(r.back().intArg, i);
    EXPECT_EQ(r.back().thread, objThread);
  }
  obj.cleanUp(nullptr);
  EXPECT_GT(obj.idles(), 0);
}

TEST(MBaseObject, PostsFromSeveralThreadsRunInOrderPerPoster) {
  TestObject obj;
  obj.setUp(nullptr);
  constexpr int kThreads = 3, kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&obj, t] {
      for (int i = 0; i < kEach; ++i) obj.postMessage(new MMessage(t * kEach + i, 1000), nullptr);
    });
  for (auto& p : posters) p.join();
  obj.cleanUp(nullptr);
  std::vector<int> last(kThreads, -1);
  int n = 0;
  for (const Record& r : obj.records()) {
    if (r.code != 1000) continue;
    ++n;
    int t = r.intArg / kEach;
    EXPECT_GT(r.intArg, last[t]);
    last[t] = r.intArg;
  }
  EXPECT_EQ(n, kThreads * kEach);
}

TEST(MBaseObject, PostFromTheObjectsOwnThreadRunsInline) {
  TestObject obj;
  obj.setUp(nullptr);
  Event done;
  ASSERT_EQ(obj.postMessage(new MMessage(4, kNested, &done.cond), nullptr), 1);
  obj.cleanUp(nullptr);
  std::vector<Record> r = obj.records();
  ASSERT_GE(r.size(), 3u);
  // The inner message ran inside the outer one's dispatch, not after it.
  EXPECT_EQ(r[0], (Record{kNested, 4, 0}));
  EXPECT_EQ(r[1], (Record{kInner, 4, 0}));
  EXPECT_EQ(r[2], (Record{-kNested, 4, 0}));
  EXPECT_EQ(r[1].thread, r[0].thread);
  EXPECT_EQ(obj.nestedResult_, 1);
}

TEST(MBaseObject, RepeatsAreCancelledAndTheirPostersStillWake) {
  TestObject obj;
  obj.setUp(nullptr);
  obj.closeGate();
  obj.postMessage(new MMessage(5, 1006), nullptr);
  obj.postMessage(new MMessage(6, 1006), nullptr);
  // A waiting poster whose message is then cancelled.
  Event done;
  std::thread waiter([&] { EXPECT_EQ(obj.postMessage(new MMessage(5, 1006, &done.cond), nullptr), 1); });
  while (obj.pendingMessages() != 3) releaseThread();
  EXPECT_EQ(obj.hasOtherMessage(1006), 0);
  obj.postAndClearMessage(new MMessage(5, 1006), nullptr);
  EXPECT_EQ(obj.hasOtherMessage(1006), 1);  // the cancelled ones now have code 0
  EXPECT_EQ(obj.pendingMessages(), 4);
  obj.openGate();
  waiter.join();  // woke although its request was cancelled
  obj.cleanUp(nullptr);
  std::vector<Record> r = obj.records();
  const std::vector<Record> expected = {{kGate, 0, 0}, {0, 5, 0}, {1006, 6, 0}, {0, 5, 0}, {1006, 5, 0}, {1, 0, 0}};
  EXPECT_EQ(r, expected);
}

TEST(MBaseObject, StopDrainsMessagesQueuedBehindItThenRefusesPosts) {
  TestObject obj;
  obj.setUp(nullptr);
  obj.closeGate();
  obj.postMessage(new MMessage(1, 1000), nullptr);
  std::thread stopper([&] { obj.cleanUp(nullptr); });
  while (obj.pendingMessages() != 2) releaseThread();  // 1000 and the stop message
  obj.postMessage(new MMessage(2, 1000), nullptr);      // behind the stop message
  Event done;
  std::thread waiter([&] { EXPECT_EQ(obj.postMessage(new MMessage(3, 1000, &done.cond), nullptr), 1); });
  while (obj.pendingMessages() != 4) releaseThread();
  obj.openGate();
  stopper.join();
  waiter.join();
  // Everything queued ran before cleanUp returned.
  const std::vector<Record> expected = {{kGate, 0, 0}, {1000, 1, 0}, {1, 0, 0}, {1000, 2, 0}, {1000, 3, 0}};
  EXPECT_EQ(obj.records(), expected);
  // The queue is closed now: posts are refused at once, waiting or not.
  Event late;
  EXPECT_EQ(obj.postMessage(new MMessage(4, 1000, &late.cond), nullptr), 0);
  EXPECT_EQ(obj.postAndClearMessage(new MMessage(5, 1000), nullptr), 0);
  EXPECT_EQ(obj.enqueueAndClearMessage(new MMessage(6, 1000), nullptr), 0);
  obj.cleanUp(nullptr);  // a second stop returns at once
  EXPECT_EQ(obj.records().size(), expected.size());
}

TEST(MBaseObject, EnqueueFromOwnThreadRunsAfterTheCurrentMessage) {
  class Requeuer : public TestObject {
   public:
    void nts_dispatchMessage(MMessage* m) override {
      TestObject::nts_dispatchMessage(m);
      if (m->code == 3000) enqueueAndClearMessage(new MMessage(m->intArg + 1, 1006), nullptr);
    }
  };
  Requeuer obj;
  obj.setUp(nullptr);
  Event done;
  obj.postMessage(new MMessage(0, 3000, &done.cond), nullptr);
  obj.cleanUp(nullptr);
  std::vector<Record> r = obj.records();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0], (Record{3000, 0, 0}));
  EXPECT_EQ(r[1], (Record{1006, 1, 0}));
}

// Window messages for windows of the object's thread are served between requests.
std::atomic<int> g_windowThread{0};
std::atomic<int> g_windowValue{0};

MRESULT objectWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER + 7) {
    g_windowThread = getMyThreadNum();
    g_windowValue = static_cast<int>(LONGFROMMP(mp1));
    return MRFROMLONG(1);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(MBaseObject, ServesWindowMessagesOfItsThreadBetweenRequests) {
  class WindowOwner : public TestObject {
   public:
    void nts_dispatchMessage(MMessage* m) override {
      if (m->code == 4000) {
        HAB hab = WinInitialize(0);
        WinRegisterClass(hab, "VornObjectTestWindow", objectWindowProc, 0, 0);
        window = WinCreateWindow(HWND_OBJECT, "VornObjectTestWindow", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                 NULLHANDLE, 1, nullptr, nullptr);
      } else if (m->code == 4001) {
        WinDestroyWindow(window);
      }
      TestObject::nts_dispatchMessage(m);
    }
    std::atomic<HWND> window{NULLHANDLE};
  };
  WindowOwner obj;
  obj.setUp(nullptr);
  Event made;
  obj.postMessage(new MMessage(0, 4000, &made.cond), nullptr);
  ASSERT_NE(obj.window.load(), NULLHANDLE);
  for (int value : {11, 12, 13}) {
    g_windowValue = 0;
    ASSERT_TRUE(WinPostMsg(obj.window, WM_USER + 7, MPFROMLONG(value), MPVOID));
    // No request is queued meanwhile; the bound only keeps a broken loop from hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_windowValue != value && std::chrono::steady_clock::now() < deadline) releaseThread();
    ASSERT_EQ(g_windowValue, value) << "the window message was never served";
    EXPECT_EQ(g_windowThread, obj.getThreadNum());
  }
  Event gone;
  obj.postMessage(new MMessage(0, 4001, &gone.cond), nullptr);
  obj.cleanUp(nullptr);
}

TEST(MBaseObject, ThreadStartsWithMaskedFloatingPointAndItsOwnRandomSequence) {
  class Prober : public TestObject {
   public:
    void nts_dispatchMessage(MMessage* m) override {
      if (m->code == 5000) {
        VornFpSave(&fp);
        for (int& r : draws) r = VornRand();
      }
      TestObject::nts_dispatchMessage(m);
    }
    VORNFPSTATE fp{};
    int draws[4] = {};
  };
  // A thread that never seeds its generator draws the fixed default sequence.
  int unseeded[4];
  std::thread fresh([&] {
    for (int& r : unseeded) r = VornRand();
  });
  fresh.join();

  // Unmask some exceptions on the starting thread: the object's thread masks all six itself.
  VORNFPSTATE saved;
  VornFpSave(&saved);
  VornFpControl(0, 0x000D);  // invalid, zero-divide and overflow unmasked
  Prober obj;
  obj.setUp(nullptr);
  VornFpRestore(&saved);
  Event done;
  obj.postMessage(new MMessage(0, 5000, &done.cond), nullptr);
  obj.cleanUp(nullptr);
  EXPECT_EQ(obj.fp.x87 & VORN_FP_EXCEPTION_MASKS, VORN_FP_EXCEPTION_MASKS);
  EXPECT_EQ(obj.fp.mxcsr & 0x1F80u, 0x1F80u);
  EXPECT_FALSE(std::equal(std::begin(unseeded), std::end(unseeded), std::begin(obj.draws)))
      << "the object's thread draws the unseeded sequence";
}

TEST(MBaseObject, DestroyingAnObjectThatNeverStartedDeletesItsQueue) {
  TestObject obj;
  EXPECT_EQ(obj.getQueue()->addMessage(new MMessage(0, 1000, new MRequestArgs(1))), 1);
  EXPECT_EQ(obj.pendingMessages(), 1);
  // The destructor deletes the queued message and its record (the leak checker watches).
}

TEST(MBaseObject, CleanUpOfAnObjectThatNeverStartedReturnsAndClosesIt) {
  TestObject obj;
  obj.cleanUp(nullptr);
  EXPECT_EQ(obj.postMessage(new MMessage(0, 1000), nullptr), 0);
  EXPECT_EQ(obj.pendingMessages(), 0);
}

}  // namespace
