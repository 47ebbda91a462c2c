// The controller clock, timed messages, the feed watcher, feed values and pipe messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "base/MThread.h"
#include "pm/dos.h"
#include "vornfeed.h"

#include <cstdlib>
#include <unistd.h>

using ctrltest::ControllerTest;
using ctrltest::StandInModel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ULONG kPing = WM_USER + 2;

HWND makeWindow() {
  return WinCreateWindow(HWND_OBJECT, "VornAW", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr,
                         nullptr);
}

struct Received {
  HWND hwnd;
  intptr_t mp1;
  intptr_t mp2;
  Clock::time_point at;
};

// Collects timed messages of the test thread's windows until `count` arrived or the time ran out.
std::vector<Received> collectPings(HAB hab, size_t count, std::chrono::milliseconds limit) {
  std::vector<Received> got;
  auto end = Clock::now() + limit;
  while (got.size() < count && Clock::now() < end) {
    QMSG q{};
    if (WinPeekMsg(hab, &q, NULLHANDLE, kPing, kPing, PM_REMOVE)) {
      got.push_back({q.hwnd, reinterpret_cast<intptr_t>(q.mp1), reinterpret_cast<intptr_t>(q.mp2), Clock::now()});
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got;
}

template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the feed watcher has taken a whole look at the table that began after the call.
bool anotherWholeLook(MGController* c) {
  int seen = c->getFeedLookCount();
  return waitFor([&] { return c->getFeedLookCount() >= seen + 2; }, std::chrono::milliseconds(5000));
}

char* copyText(const std::string& s) { return ctrltest::copyOf(s); }

// The feed table is attached when the feed library loads, before this program could give it
// a private prefix.  A test that uses the table runs again in a child that has its prefix
// from the start, so that no other process shares (or changes) its table.  True in the
// child, which then runs the test's body; the parent checks the child's verdict.
bool inPrivateFeedChild(const char* test) {
  if (std::getenv("VORN_CTRL_FEED_CHILD") != nullptr) return true;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  if (n <= 0) return false;
  self[n] = 0;
  std::string command = "VORN_CTRL_FEED_CHILD=1 VORN_PREFIX=feed" + std::to_string(getpid()) + "- '" + self +
                        "' --gtest_filter=" + test;
  EXPECT_EQ(std::system(command.c_str()), 0) << test;
  return false;
}

}  // namespace

TEST(ControllerClock, CountsHundredthsOfAYearOfLongMonths) {
  struct Case {
    UCHAR month, day, hours, minutes, seconds, hundredths;
    uint32_t clock;
  } cases[] = {{1, 1, 0, 0, 0, 0, 0u},
               {1, 1, 0, 0, 1, 5, 105u},
               {3, 1, 10, 20, 30, 40, 539403040u},
               {12, 31, 23, 59, 59, 99, 3214079999u},
               // 30 February does not exist, 1 March lies three days of clock after 28 February.
               {2, 28, 0, 0, 0, 0, (31u + 27u) * 8640000u}};
  for (const Case& k : cases) {
    DATETIME t{};
    t.month = k.month;
    t.day = k.day;
    t.hours = k.hours;
    t.minutes = k.minutes;
    t.seconds = k.seconds;
    t.hundredths = k.hundredths;
    t.year = 2026;
    EXPECT_EQ(controllerClockOf(&t), k.clock) << int(k.month) << "/" << int(k.day);
    t.year = 1999;
    EXPECT_EQ(controllerClockOf(&t), k.clock) << "the year does not count";
  }
}

class TimersTest : public ControllerTest {};

TEST_F(TimersTest, PingPostsItsMessageAfterTheDelay) {
  MGController* c = makeController();
  c->setUp();
  HWND w = makeWindow();
  ASSERT_NE(w, NULLHANDLE);
  auto start = Clock::now();
  c->ping(100, w, 11, -22);
  auto got = collectPings(hab, 1, std::chrono::milliseconds(3000));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(got[0].mp1, 11);
  EXPECT_EQ(got[0].mp2, -22);
  // Never before its time.
  EXPECT_GE(got[0].at - start, std::chrono::milliseconds(95));

  // The clock ticks for every reader.
  uint32_t tick = curTickTime.load();
  EXPECT_NE(tick, 0u);
  EXPECT_LE(controllerClock() - tick, 100u);

  WinDestroyWindow(w);
}

namespace {

// The controller clock read from a value the test sets.  Reads by threads other than the
// test's own (the watcher's, once per turn) are counted: a turn that read a value has posted
// what was due at it once the next turn reads the clock.
struct InjectedClock {
  static std::atomic<uint32_t> now;
  static std::atomic<int> watcherReads;
  static std::thread::id testThread;

  explicit InjectedClock(uint32_t start) {
    now = start;
    testThread = std::this_thread::get_id();
    VornSetDateTimeSource(read);
  }
  ~InjectedClock() { VornSetDateTimeSource(nullptr); }

  static void read(PDATETIME t) {
    if (std::this_thread::get_id() != testThread) watcherReads++;
    uint32_t c = now.load();
    t->hundredths = static_cast<UCHAR>(c % 100);
    c /= 100;
    t->seconds = static_cast<UCHAR>(c % 60);
    c /= 60;
    t->minutes = static_cast<UCHAR>(c % 60);
    c /= 60;
    t->hours = static_cast<UCHAR>(c % 24);
    c /= 24;
    t->month = static_cast<UCHAR>(c / 31 + 1);
    t->day = static_cast<UCHAR>(c % 31 + 1);
    t->year = 2026;
  }

  // Moves the clock and waits until the watcher has finished a whole turn at the new time.
  static bool moveTo(uint32_t clock) {
    now = clock;
    int seen = watcherReads.load();
    return waitFor([&] { return watcherReads.load() >= seen + 2; }, std::chrono::milliseconds(5000));
  }
};
std::atomic<uint32_t> InjectedClock::now{0};
std::atomic<int> InjectedClock::watcherReads{0};
std::thread::id InjectedClock::testThread;

// Records what the watcher posts, and whether the timed-message table's lock could be taken
// by another thread while it posted.
class RecordingController : public MGController {
 public:
  using MGController::MGController;

  MRESULT postMsg(HWND hwnd, int message, MPARAM mp1, MPARAM mp2) override {
    auto probe = std::async(std::launch::async, [this] { return getPingTableSize(); });
    if (probe.wait_for(std::chrono::seconds(2)) != std::future_status::ready) postedUnderLock = true;
    probes.push_back(std::move(probe));  // a probe that waits ends when the lock is free
    {
      std::lock_guard<std::mutex> g(mu);
      posted.push_back(reinterpret_cast<intptr_t>(mp1));
    }
    return MGController::postMsg(hwnd, message, mp1, mp2);
  }
  std::vector<intptr_t> postedSoFar() {
    std::lock_guard<std::mutex> g(mu);
    return posted;
  }

  std::atomic<bool> postedUnderLock{false};

 private:
  std::mutex mu;
  std::vector<intptr_t> posted;
  std::vector<std::future<int>> probes;
};

}  // namespace

TEST_F(TimersTest, DueMessagesArePostedInDueOrderWithoutTheTableLock) {
  const uint32_t t = 10u * 8640000u + 12345u;
  InjectedClock clock(t);
  int status = -1;
  auto* c = new RecordingController("test", status, hab, 1);
  controller = c;
  ASSERT_EQ(status, 0);
  HWND w = makeWindow();
  ASSERT_NE(w, NULLHANDLE);
  // Slots 0-4 in this order; due (in hundredths) at t+30, t, t-4, t+12, t+12.
  c->ping(300, w, 1, 0);
  c->ping(5, w, 2, 0);
  c->ping(-40, w, 3, 0);
  c->ping(120, w, 4, 0);
  c->ping(120, w, 5, 0);
  // The watcher starts at a time before all of them.
  InjectedClock::now = t - 10;
  c->setUp();
  struct Step {
    uint32_t clock;
    std::vector<intptr_t> posted;
  } steps[] = {
      // A record is due once the clock has passed its time: t+12 itself is not yet.
      {t - 10, {}},
      {t + 12, {3, 2}},
      // A late turn that finds several due posts them by due time, equal times in the order
      // they were made.
      {t + 31, {3, 2, 4, 5, 1}},
  };
  for (const Step& k : steps) {
    ASSERT_TRUE(InjectedClock::moveTo(k.clock)) << "the watcher took no turn";
    EXPECT_EQ(c->postedSoFar(), k.posted) << "at t" << static_cast<int32_t>(k.clock - t);
  }
  EXPECT_FALSE(c->postedUnderLock.load()) << "posted while holding the table's lock";
  // All arrived in the window's queue in the same order.
  auto got = collectPings(hab, 5, std::chrono::milliseconds(3000));
  ASSERT_EQ(got.size(), 5u);
  std::vector<intptr_t> order;
  for (const Received& r : got) order.push_back(r.mp1);
  EXPECT_EQ(order, (std::vector<intptr_t>{3, 2, 4, 5, 1}));
  WinDestroyWindow(w);
}

TEST_F(TimersTest, TableDoublesAndReusesItsSlots) {
  MGController* c = makeController();
  HWND w = makeWindow();
  // Without the watcher nothing is posted: 33 pending messages need a second half.
  for (int i = 0; i < 33; ++i) c->ping(0, w, i, 0);
  EXPECT_EQ(c->getPingTableSize(), 64);
  c->setUp();
  auto got = collectPings(hab, 33, std::chrono::milliseconds(3000));
  ASSERT_EQ(got.size(), 33u);
  // Once posted, their slots are free again: 64 new ones still fit.
  for (int i = 0; i < 64; ++i) c->ping(600000, w, i, 0);
  EXPECT_EQ(c->getPingTableSize(), 64);
  c->ping(600000, w, 64, 0);
  EXPECT_EQ(c->getPingTableSize(), 128);
  // The pending ones are freed when the watcher ends (the leak check sees to that).
  WinDestroyWindow(w);
}

TEST_F(TimersTest, MessagesForDestroyedWindowsAreDropped) {
  MGController* c = makeController();
  c->setUp();
  HWND gone = makeWindow();
  HWND kept = makeWindow();
  c->ping(60, gone, 1, 0);
  c->ping(120, kept, 2, 0);
  WinDestroyWindow(gone);
  auto got = collectPings(hab, 2, std::chrono::milliseconds(800));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, kept);
  EXPECT_EQ(got[0].mp1, 2);
  WinDestroyWindow(kept);
}

TEST_F(TimersTest, FeedValuesComeFromTheFeedTable) {
  if (!inPrivateFeedChild("TimersTest.FeedValuesComeFromTheFeedTable")) return;
  MGController* c = makeController();
  double v = -1;
  EXPECT_EQ(c->getRealTimeValue("CTRL", "absent", v), 13);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(c->setRealTimeValue("CTRL", "present", 4.25), 1);
  EXPECT_EQ(c->getRealTimeValue("ctrl", "PRESENT", v), 0);
  EXPECT_EQ(v, 4.25);
}

TEST_F(TimersTest, FeedWatcherRecalculatesFeedUsersOnChangesOnly) {
  if (!inPrivateFeedChild("TimersTest.FeedWatcherRecalculatesFeedUsersOnChangesOnly")) return;
  // The table's last change lies before the controller begins.
  ASSERT_EQ(setRTFValue("CTRL", "before", 1.0), 1);
  DATETIME changed{};
  ASSERT_EQ(getRTFTime(&changed), 0);
  ASSERT_TRUE(waitFor(
      [&] {
        DATETIME now{};
        DosGetDateTime(&now);
        return std::memcmp(&now, &changed, 8) != 0;
      },
      std::chrono::milliseconds(2000)));
  MGController* c = makeController();
  StandInModel feeds, manual, plain;
  feeds.usesFeeds = 1;
  manual.usesFeeds = 1;
  manual.autoRecalc = 0;
  ASSERT_EQ(c->addModel(feeds.facade()), 1);
  ASSERT_EQ(c->addModel(manual.facade()), 1);
  ASSERT_EQ(c->addModel(plain.facade()), 1);
  c->setUp();
  // The first look, a second after setUp, finds the table changed since the controller began.
  ASSERT_TRUE(waitFor([&] { return feeds.recalcs.load() == 1; }, std::chrono::milliseconds(4000)))
      << feeds.recalcs.load();
  // A whole look after that one finds nothing new.
  ASSERT_TRUE(anotherWholeLook(c));
  EXPECT_EQ(feeds.recalcs.load(), 1);

  ASSERT_EQ(c->setRealTimeValue("CTRL", "watched", 1.5), 1);
  EXPECT_TRUE(waitFor([&] { return feeds.recalcs.load() == 2; }, std::chrono::milliseconds(3000)));
  // The same value again leaves the table's change time alone: no recalculation.
  ASSERT_EQ(c->setRealTimeValue("CTRL", "watched", 1.5), 1);
  ASSERT_TRUE(anotherWholeLook(c));
  EXPECT_EQ(feeds.recalcs.load(), 2);
  EXPECT_EQ(manual.recalcs.load(), 0);
  EXPECT_EQ(plain.recalcs.load(), 0);
  c->cleanUp();
  c->removeModel(feeds.facade());
  c->removeModel(manual.facade());
  c->removeModel(plain.facade());
}

// ---- Pipe messages ----------------------------------------------------------------------

namespace {

// One pipe server instance that reads one message after an optional delay before it starts
// waiting for a client.
struct PipeServer {
  std::string name;
  HPIPE pipe = 0;
  std::thread thread;
  std::vector<char> message;
  APIRET created = 1;

  explicit PipeServer(const std::string& n, int delayMs = 0) : name("\\pipe\\" + n) {
    created = DosCreateNPipe(name.c_str(), &pipe, NP_ACCESS_INBOUND,
                             NP_WAIT | NP_TYPE_MESSAGE | NP_READMODE_MESSAGE | 1, 1024, 1024, 0);
    if (created != NO_ERROR) return;
    thread = std::thread([this, delayMs] {
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      if (DosConnectNPipe(pipe) != NO_ERROR) return;
      char buffer[1024];
      ULONG n = 0;
      if (DosRead(pipe, buffer, sizeof buffer, &n) == NO_ERROR) message.assign(buffer, buffer + n);
      DosDisConnectNPipe(pipe);
    });
  }
  ~PipeServer() {
    if (thread.joinable()) thread.join();
    if (created == NO_ERROR) DosClose(pipe);
  }
};

// Starts the pipe writer's thread form; its thread number (-1 when none started).
int startPortThread(const std::string& pipe, const std::string& text) {
  char** args = static_cast<char**>(MMalloc(2 * sizeof(char*)));
  args[0] = copyText(pipe);
  args[1] = copyText(text);
  int tid = forkThread(doPortThing, args);
  EXPECT_GT(tid, 0);
  return tid;
}

void waitForThread(int tid) {
  TID t = static_cast<TID>(tid);
  if (tid > 0) DosWaitThread(&t, DCWW_WAIT);
}

}  // namespace

TEST_F(TimersTest, PipeMessageIsOneBlockOf256Bytes) {
  makeController();
  struct Case {
    std::string text;
    std::string arrives;
  } cases[] = {{"Hello from a cell", "Hello from a cell"},
               {std::string(300, 'x') + "tail", std::string(255, 'x')},
               {"", ""}};
  int n = 0;
  for (const Case& k : cases) {
    std::string name = "ctrl-port-" + std::to_string(n++);
    PipeServer server(name);
    ASSERT_EQ(server.created, static_cast<APIRET>(NO_ERROR));
    startPortThread(name, k.text);
    server.thread.join();
    ASSERT_EQ(server.message.size(), 256u) << k.text.size();
    EXPECT_EQ(std::string(server.message.data()), k.arrives);
    for (size_t i = k.arrives.size(); i < 256; ++i) ASSERT_EQ(server.message[i], 0) << i;
  }
}

TEST_F(TimersTest, BusyPipeIsRetriedUntilItsServerListens) {
  makeController();
  PipeServer server("ctrl-busy", 400);
  ASSERT_EQ(server.created, static_cast<APIRET>(NO_ERROR));
  int rc = -1;
  std::thread writer([&] { rc = writePipeMessage("ctrl-busy", "late"); });
  writer.join();
  server.thread.join();
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(server.message.size(), 256u);
  EXPECT_STREQ(server.message.data(), "late");
}

TEST_F(TimersTest, BusyPipeIsGivenUpWhenTheApplicationStops) {
  makeController();
  HPIPE pipe = 0;
  ASSERT_EQ(DosCreateNPipe("\\pipe\\ctrl-never", &pipe, NP_ACCESS_INBOUND,
                           NP_WAIT | NP_TYPE_MESSAGE | NP_READMODE_MESSAGE | 1, 1024, 1024, 0),
            static_cast<APIRET>(NO_ERROR));
  std::atomic<int> rc{-1};
  ctrltest::Waiter writer([&] { rc = writePipeMessage("ctrl-never", "never read"); });
  // It goes on trying while the application runs ...
  EXPECT_TRUE(writer.seenWaiting()) << "the writer gave up at once: " << rc.load();
  EXPECT_EQ(rc.load(), -1);
  // ... and gives up when it stops.
  destroyController();
  writer.thread.join();
  EXPECT_EQ(rc.load(), ERROR_INTERRUPT);
  DosClose(pipe);
}

TEST_F(TimersTest, UnsafeOrMissingPipesGetNothing) {
  makeController();
  for (const char* bad : {"a/b", "..", "../profile.ini", "a\\b", "", "x/../../y"})
    EXPECT_EQ(writePipeMessage(bad, "text"), ERROR_INVALID_NAME) << bad;
  EXPECT_EQ(writePipeMessage(nullptr, "text"), ERROR_INVALID_NAME);
  EXPECT_EQ(writePipeMessage("ctrl-no-such-pipe", "text"), ERROR_FILE_NOT_FOUND);
  // The thread form frees its texts whatever happens (the leak check sees to that).
  waitForThread(startPortThread("a/b", "text"));
  waitForThread(startPortThread("ctrl-no-such-pipe", "text"));
}
