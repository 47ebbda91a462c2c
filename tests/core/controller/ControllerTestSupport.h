// Shared pieces of the controller tests: the window manager of the test's main thread, a
// controller per test, and a stand-in for the workbook model facade (tests only) reached
// through the controller's model link.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "controller/MModelLink.h"
#include "pm/prf.h"
#include "pm/win.h"

namespace ctrltest {

// The window manager on the test's main thread, made once per process.
inline HAB mainAnchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

// A workbook as far as the controller asks about it.
struct StandInModel {
  std::string fileName;  // empty: untitled
  int named = 0;
  int modified = 0;
  int usesFeeds = 0;
  int autoRecalc = 1;
  std::atomic<int> recalcs{0};
  std::atomic<int> nameQueries{0};

  MVornModel* facade() { return reinterpret_cast<MVornModel*>(this); }
  static StandInModel* of(MVornModel* m) { return reinterpret_cast<StandInModel*>(m); }
};

inline char* copyOf(const std::string& s) {
  char* t = static_cast<char*>(MMalloc(static_cast<int>(s.size()) + 1));
  MStrNCpy(t, s.c_str(), static_cast<int>(s.size()));
  t[s.size()] = 0;
  return t;
}

inline const MModelLink* standInLink() {
  static const MModelLink link = [] {
    MModelLink l{};
    l.getFileName = [](MVornModel* m) -> char* {
      StandInModel* s = StandInModel::of(m);
      s->nameQueries++;
      return s->fileName.empty() ? nullptr : copyOf(s->fileName);
    };
    l.isNamed = [](MVornModel* m) { return StandInModel::of(m)->named; };
    l.isModified = [](MVornModel* m) { return StandInModel::of(m)->modified; };
    l.setModified = [](MVornModel* m, int v) { StandInModel::of(m)->modified = v; };
    l.usesRealTimeData = [](MVornModel* m) { return StandInModel::of(m)->usesFeeds; };
    l.isAutoRecalc = [](MVornModel* m) { return StandInModel::of(m)->autoRecalc; };
    l.recalc = [](MVornModel* m) { StandInModel::of(m)->recalcs++; };
    return l;
  }();
  return &link;
}

// Voluntary context switches of kernel thread `tid` of this process so far; -1 once it has
// ended.
inline long voluntarySwitches(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  long n = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  std::fclose(f);
  return n;
}

// A thread that calls something that must wait, and tells when it is seen waiting: every
// wait of the core gives up the processor between attempts, so a waiting thread's count of
// voluntary switches grows while one that got through at once ends.
struct Waiter {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> through{false};
  std::thread thread;

  template <typename F>
  explicit Waiter(F call) {
    thread = std::thread([this, call] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      call();
      through = true;
    });
  }
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  // True once the thread has given up the processor a few times without getting through.
  bool seenWaiting() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tid.load() == 0) std::this_thread::yield();
    long first = voluntarySwitches(tid.load());
    while (!through.load() && std::chrono::steady_clock::now() < end) {
      if (voluntarySwitches(tid.load()) >= first + 3) return !through.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// A controller for one test, with the stand-in link installed; cleaned up and deleted at
// the end of the test.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = mainAnchor();
    ASSERT_NE(hab, NULLHANDLE);
    previousLink = setModelLink(standInLink());
  }
  void TearDown() override {
    destroyController();
    setModelLink(previousLink);
  }
  MGController* makeController(int useRGB = 1) {
    int status = -1;
    controller = new MGController("test", status, hab, useRGB);
    EXPECT_EQ(status, 0);
    return controller;
  }
  void destroyController() {
    if (controller == nullptr) return;
    controller->cleanUp();
    delete controller;
    controller = nullptr;
  }
  // Removes a whole profile application.
  static void clearApplication(const char* app) {
    PrfWriteProfileString(HINI_USERPROFILE, app, nullptr, nullptr);
  }

  HAB hab = NULLHANDLE;
  MGController* controller = nullptr;
  const MModelLink* previousLink = nullptr;
};

}  // namespace ctrltest
