#include "model/MInterest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "pm/win.h"

using namespace modeltest;

namespace {

class CountingInterest : public MInterest {
 public:
  void redisplay(MChange* c) override { got.push_back(c); }
  std::vector<MChange*> got;
};

TEST(MInterestList, AddIgnoresDuplicatesAndRemoveKeepsOrder) {
  MInterestList list;
  CountingInterest a, b, c, stranger;
  list.add(&a);
  list.add(&a);
  EXPECT_EQ(list.getCount(), 1);
  list.add(&b);
  list.add(&c);
  EXPECT_EQ(list.remove(&stranger), 3);
  EXPECT_EQ(list.remove(&a), 2);
  // Order kept: b then c receive the broadcast in that order.
  MChange change;
  list.redisplay(&change);
  ASSERT_EQ(b.got.size(), 1u);
  ASSERT_EQ(c.got.size(), 1u);
  EXPECT_TRUE(a.got.empty());
  EXPECT_EQ(list.remove(&b), 1);
  EXPECT_EQ(list.remove(&c), 0);
  EXPECT_EQ(list.remove(&c), 0);
  for (MChange* p : b.got) delete p;
  for (MChange* p : c.got) delete p;
}

TEST(MInterestList, GrowsPastItsFirstCapacity) {
  MInterestList list;
  std::vector<CountingInterest> many(40);
  for (auto& i : many) list.add(&i);
  EXPECT_EQ(list.getCount(), 40);
  MChange change;
  list.redisplay(&change);
  for (auto& i : many) {
    ASSERT_EQ(i.got.size(), 1u);
    delete i.got[0];
  }
}

TEST(MInterestList, EachInterestGetsItsOwnCopy) {
  MInterestList list;
  CountingInterest a, b, c;
  list.add(&a);
  list.add(&b);
  list.add(&c);
  MChange change;
  MAddress at(4, 5, 20);  // heap entries, so the copies must not share an array
  change.add(&at);
  list.redisplay(&change);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_NE(a.got[0], &change);
  EXPECT_NE(a.got[0], b.got[0]);
  EXPECT_NE(b.got[0], c.got[0]);
  delete a.got[0];
  for (CountingInterest* i : {&b, &c}) {
    MAddress min, max;
    i->got[0]->getItem(20, min, max);
    EXPECT_EQ(min, at);
    delete i->got[0];
  }
}

// ---- MDisplayInterest on a headless window ----

struct Received {
  ULONG msg;
  int row;
};
std::vector<Received> g_received;

MRESULT sheetWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case 0x1001: case 0x1003: case 0x1005: case 0x1006: case 0x100B: {
      auto* change = static_cast<MChange*>(PVOIDFROMMP(mp1));
      MAddress min, max;
      if (change != nullptr) change->getItem(0, min, max);
      g_received.push_back({msg, change != nullptr ? min.getRow() : -1});
      delete change;  // the window owns the change it was given
      return 0;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

TEST(MDisplayInterest, ModelNotificationsArriveAsWindowMessagesWithOwnedChanges) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, NULLHANDLE);
  ASSERT_TRUE(WinRegisterClass(hab, "VornModelTestSheet", sheetWindowProc, 0, 0));
  HWND window = WinCreateWindow(HWND_OBJECT, "VornModelTestSheet", "", 0, 0, 0, 0, 0, NULLHANDLE, NULLHANDLE, 1,
                                nullptr, nullptr);
  ASSERT_NE(window, NULLHANDLE);

  auto* model = new TestModel();
  model->setUp(nullptr);
  MDisplayInterest interest(static_cast<unsigned long>(window));
  RecordingInterest second;
  model->addInterest(&interest);
  model->addInterest(&second);

  struct Case {
    int mask;
    std::vector<ULONG> messages;
  } cases[] = {
      {0x10, {0x1001}},
      {0x100, {0x1003}},
      {0x10000, {0x1005}},
      {0x1000, {0x1006}},
      {0x100000, {0x100B}},
      {0x111010, {0x1001, 0x1006, 0x1005, 0x100B}},
  };
  for (const Case& k : cases) {
    g_received.clear();
    model->change(k.mask, 0);
    // The window's thread serves its queue after the request returned.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QMSG q;
    while (g_received.size() < k.messages.size() && std::chrono::steady_clock::now() < deadline) {
      while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
      releaseThread();
    }
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    ASSERT_EQ(g_received.size(), k.messages.size()) << "mask " << std::hex << k.mask;
    for (size_t i = 0; i < k.messages.size(); ++i) {
      EXPECT_EQ(g_received[i].msg, k.messages[i]) << "mask " << std::hex << k.mask;
      EXPECT_EQ(g_received[i].row, 3) << "the change carries the changed cell";
    }
    // The other observer got copies of its own.
    EXPECT_EQ(second.take().size(), k.messages.size());
  }

  model->removeInterest(&second);
  model->removeInterest(&interest);  // the last one: the model ends on its own
  // A post to a window that is gone fails; the interest frees the change itself (ASan
  // would report the leak otherwise).
  WinDestroyWindow(window);
  MDisplayInterest orphan(static_cast<unsigned long>(window));
  orphan.redisplay(new MChange());
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  // Give the ending thread time to finish before the process's leak check.
  USleep(200);
}

}  // namespace
