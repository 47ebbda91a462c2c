// The model with the process's real controller: defaults, the models list, notifications.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "controller/MGController.h"
#include "pm/win.h"

using namespace modeltest;

namespace {

HAB mainAnchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

TEST(MModelWithController, TakesItsDefaultsAndJoinsAndLeavesItsList) {
  HAB hab = mainAnchor();
  ASSERT_NE(hab, NULLHANDLE);
  int status = -1;
  auto* controller = new MGController("test", status, hab, 1);
  ASSERT_EQ(status, 0);
  {
    auto* m = new TestModel();
    EXPECT_EQ(m->undoDepth, 32);
    EXPECT_EQ(m->layerCount, 1);
    EXPECT_EQ(m->fontTable.entries[0].getSize(), 12);
    EXPECT_STREQ(m->fontTable.entries[0].getName(), "Helvetica");
    // A stand-in owner: the controller only keeps the pointer.
    auto* owner = reinterpret_cast<MVornModel*>(m);
    m->owner = owner;
    m->setUp(nullptr);
    EXPECT_GE(controller->findModel(owner), 0);
    m->cleanUp(nullptr);
    delete m;
    EXPECT_LT(controller->findModel(owner), 0);
  }
  controller->cleanUp();
  delete controller;
}

}  // namespace
