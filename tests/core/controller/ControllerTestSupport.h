// Shared pieces of the controller tests: the window manager of the test's main thread, a
// controller per test, and a stand-in for the workbook model facade (tests only) reached
// through the controller's model link.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
